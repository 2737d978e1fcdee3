/*
 * Asks for the password of a database file: one field for an existing password, two for a new one.
 * Execute has Load fill the dialog from the form, runs it modally and copies the typed password
 * back after OK. The form's confirm flag reaches the OK handler only as the visibility of the
 * second field.
 */
#include "gui/dialogs/password_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace kestro {

TPasswordDialog::TPasswordDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TFPassword");
  file_ = new QLabel(this);
  file_->setWordWrap(true);
  Password = new QLineEdit(this);
  Password->setObjectName("EdPassword");
  Password->setEchoMode(QLineEdit::Password);
  Again = new QLineEdit(this);
  Again->setObjectName("EdPasswordAgain");
  Again->setEchoMode(QLineEdit::Password);
  againLabel_ = new QLabel("&Again:", this);
  Again->setAccessibleName("Password again");
  differ_ = new QLabel("The two passwords differ.", this);
  differ_->setStyleSheet("color: #c00");
  differ_->hide();
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // A mismatch shows the red line and keeps the dialog open with both texts in place. Two empty
  // fields count as equal, so an empty new password is accepted.
  connect(box, &QDialogButtonBox::accepted, this, [this] {
    if (Again->isVisible() && Again->text() != Password->text()) {
      differ_->show();
      return;
    }
    accept();
  });
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* form = new QFormLayout;
  form->addRow(file_);
  form->addRow("&Password:", Password);
  form->addRow(againLabel_, Again);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(differ_);
  layout->addWidget(box);
  setMinimumWidth(fontMetrics().averageCharWidth() * 50);
}

void TPasswordDialog::Load(const TPasswordForm& form) {
  setWindowTitle(QString::fromStdString(form.caption));
  // The whole path, shortened in the middle where the window is too narrow
  // for it; the tooltip has it all.
  const QString path = QString::fromStdString(form.fileName);
  const QString shown =
      fontMetrics().elidedText(path, Qt::ElideMiddle, fontMetrics().averageCharWidth() * 60);
  file_->setText(form.confirm
                     ? QString("A new password for \"%1\":").arg(shown)
                     : QString("The database \"%1\" is protected by a password.").arg(shown));
  file_->setToolTip(path);
  // One dialog can be loaded several times, so what was typed for an earlier file must go before
  // it shows again.
  Password->clear();
  Again->clear();
  Again->setVisible(form.confirm);
  againLabel_->setVisible(form.confirm);
  differ_->hide();
  Password->setFocus();
  adjustSize();
}

bool TPasswordDialog::Execute(TPasswordForm& form) {
  Load(form);
  // After Cancel the form keeps the password it came with.
  if (exec() != QDialog::Accepted) return false;
  form.password = Password->text().toStdString();
  return true;
}

}  // namespace kestro
