/*
 * Asks for the user name and password a server wants. The dialog keeps the user name between runs
 * but empties the password field before each run and after a successful one. Execute hands the
 * login back through its two string references.
 */
#include "gui/dialogs/login_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestro {

TLoginDialog::TLoginDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TFLogin");
  setWindowTitle("Server login");
  LblHost = new QLabel(this);
  LblHost->setWordWrap(true);
  LEdUser = new QLineEdit(this);
  LEdUser->setObjectName("LEdUser");
  LEdUser->setAccessibleName("User name");
  LEdPassword = new QLineEdit(this);
  LEdPassword->setObjectName("LEdPassword");
  LEdPassword->setAccessibleName("Password");
  LEdPassword->setEchoMode(QLineEdit::Password);
  auto* form = new QFormLayout;
  form->addRow("&User name:", LEdUser);
  form->addRow("&Password:", LEdPassword);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(LblHost);
  layout->addLayout(form);
  layout->addWidget(new QLabel("The login is kept only until the program ends.", this));
  layout->addWidget(box);
}

bool TLoginDialog::Execute(const std::string& host, std::string& user, std::string& password) {
  LblHost->setText(QString("The server %1 asks for a login.").arg(QString::fromStdString(host)));
  // Nothing from an earlier run may show up for this host. The focus then goes to the first field
  // to fill: the user name on the first run, the password once a name is there.
  LEdPassword->clear();
  (LEdUser->text().isEmpty() ? LEdUser : LEdPassword)->setFocus();
  // OK without a user name counts as a cancel and leaves both strings unchanged, while an empty
  // password is accepted.
  if (exec() != QDialog::Accepted || LEdUser->text().isEmpty()) return false;
  user = LEdUser->text().toStdString();
  password = LEdPassword->text().toStdString();
  LEdPassword->clear();
  return true;
}

}  // namespace kestro
