// The password of a protected database file (a new one is typed twice).
#pragma once

#include <QDialog>

#include "organizer/ports.h"

class QLabel;
class QLineEdit;

namespace kestro {

class TPasswordDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TPasswordDialog(QWidget* parent);
  bool Execute(TPasswordForm& form);
  void Load(const TPasswordForm& form);

 private:
  QLineEdit* Password;
  QLineEdit* Again;
  QLabel* file_;
  QLabel* againLabel_;
  QLabel* differ_;
};

}  // namespace kestro
