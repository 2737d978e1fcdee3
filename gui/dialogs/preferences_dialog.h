// TFPrefs: the preferences' pages of switches, read live by the main window.
#pragma once

#include <QDialog>

#include "organizer/ports.h"

class QCheckBox;
class QLineEdit;
class QTabWidget;

namespace kestro {

// TFPrefs: the three pages of switches, read live by the main window.
class TPrefsDialog : public QDialog {
  Q_OBJECT
 public:
  TPrefsDialog(QWidget* parent, TPreferences& prefs);
  // Shows the page last shown; the switches take effect at once.
  void Execute();

 private:
  QTabWidget* Pages;
  QCheckBox* ChBoxCopy;
  QCheckBox* ChBoxMove;
  QCheckBox* ChBoxCopyMoveMarked;
  QCheckBox* CheckBoxAutoSwitch;
  QLineEdit* EdLang;
  QCheckBox* ChBoxUseLang;
  TPreferences& prefs_;
};

}  // namespace kestro
