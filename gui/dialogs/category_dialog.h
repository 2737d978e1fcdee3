// TFEdCat: a category's name and comment, and where a new one goes.
#pragma once

#include <QDialog>

#include "organizer/ports.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace kestro {

class TEdCatDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TEdCatDialog(QWidget* parent);
  bool Execute(TEdCatForm& form);
  void Load(const TEdCatForm& form);

 private:
  QLineEdit* LEdCat;
  QLineEdit* LEdCommCat;
  QCheckBox* ChBoxAddAsRoot;
  QCheckBox* ChBoxAddAsChild;
  QLabel* LblOther;
};

}  // namespace kestro
