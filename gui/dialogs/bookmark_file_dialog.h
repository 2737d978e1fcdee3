// TFRes2NetNav: the bookmark file of the Converting Utility.
#pragma once

#include <QDialog>

#include "tools/tool_ports.h"

class QLineEdit;

namespace kestro {

class TRes2NetNavDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TRes2NetNavDialog(QWidget* parent);
  bool Execute(TRes2NetNavForm& form);

 private:
  QLineEdit* LblEd;
};

}  // namespace kestro
