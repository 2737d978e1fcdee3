// The login a WebDAV server asks for, kept for this run only.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;

namespace kestro {

class TLoginDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TLoginDialog(QWidget* parent);
  // False when the user gave none.
  bool Execute(const std::string& host, std::string& user, std::string& password);

 private:
  QLabel* LblHost;
  QLineEdit* LEdUser;
  QLineEdit* LEdPassword;
};

}  // namespace kestro
