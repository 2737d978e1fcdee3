// TFEdRes: a resource's title, address, rating, type and comment.
#pragma once

#include <QDialog>

#include "organizer/ports.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace kestro {

class TEdResDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TEdResDialog(QWidget* parent);
  bool Execute(TEdResForm& form);
  void Load(const TEdResForm& form);
  // OK: refuses an address too long for the database, with a message.
  void accept() override;

 private:
  QLineEdit* EdNmRes;
  QLineEdit* EdPathRes;
  QComboBox* Rating;
  QComboBox* Type;
  QPlainTextEdit* Comment;
  void SelectDir();
  void SelectFile();
};

}  // namespace kestro
