// TFNewDb: the file of New, Open, Save As and the merge.
#pragma once

#include <QDialog>

#include "organizer/ports.h"

class QCheckBox;
class QLineEdit;
class QToolButton;

namespace kestro {

class TNewDbDialog : public QDialog {
  Q_OBJECT
 public:
  TNewDbDialog(QWidget* parent, std::function<void(int)> help);
  bool Execute(TNewDbForm& form);
  void Load(const TNewDbForm& form);

 private:
  QLineEdit* LblEd;
  QToolButton* SBtnNew;
  QToolButton* SBtnOpen;
  QCheckBox* ChBoxMarked;
  void ChooseNew();
  void ChooseOpen();
  std::function<void(int)> help_;
  int helpContext_ = 5;
};

}  // namespace kestro
