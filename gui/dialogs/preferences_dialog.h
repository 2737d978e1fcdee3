// TFPrefs: the preferences' pages of switches, read live by the main window.
#pragma once

#include <QDialog>

#include "organizer/ports.h"

class QCheckBox;
class QLineEdit;
class QTabWidget;

namespace kestro {

// The Synchronize page: the shared copy of the open database (taken at OK)
// and when to synchronise without being asked.
struct TSyncSettings {
  QString remote;
  bool atStart = false, atClose = false;
};

// TFPrefs: the pages of switches, read live by the main window.
class TPrefsDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kSyncPage = 3;
  TPrefsDialog(QWidget* parent, TPreferences& prefs, TSyncSettings& sync);
  // Shows `page` (-1: the page last shown); the switches take effect at
  // once. True for OK.
  bool Execute(int page = -1);

 private:
  QTabWidget* Pages;
  QCheckBox* ChBoxCopy;
  QCheckBox* ChBoxMove;
  QCheckBox* ChBoxCopyMoveMarked;
  QCheckBox* CheckBoxAutoSwitch;
  QLineEdit* EdLang;
  QCheckBox* ChBoxUseLang;
  QLineEdit* LEdRemote;
  QCheckBox* ChBoxSyncAtStart;
  QCheckBox* ChBoxSyncAtClose;
  TPreferences& prefs_;
  TSyncSettings& sync_;
};

}  // namespace kestro
