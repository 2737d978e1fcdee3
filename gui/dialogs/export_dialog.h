// TFExport: the export file's name and the marked-only switch.
#pragma once

#include <QDialog>

#include "tools/tool_ports.h"

class QCheckBox;
class QLineEdit;
class QToolButton;

namespace kestro {

// TFExport: the export file name and the marked-only switch.
class TExportDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TExportDialog(QWidget* parent);
  bool Execute(TExportForm& form);

 private:
  QLineEdit* LblEd;
  QToolButton* SBtnNew;
  QCheckBox* ChBoxMarked;
  void ChooseFile();
};

}  // namespace kestro
