// TFDelCat: the confirmation of a category's deletion, with its subcategories.
#pragma once

#include <QDialog>

#include "organizer/ports.h"

class QPushButton;
class QTableView;
class QTextEdit;

namespace kestro {

class TDatasetModel;

class TDelCatDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TDelCatDialog(QWidget* parent);
  bool Execute(const TDelCatForm& form);
  void Load(const TDelCatForm& form);

 private:
  QTextEdit* REd;
  QTableView* Grid;
  QPushButton* cancel_;
  TDatasetModel* model_ = nullptr;
  TDataSource* source_ = nullptr;
};

}  // namespace kestro
