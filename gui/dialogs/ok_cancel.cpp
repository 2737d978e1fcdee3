/*
 * Makes a dialog's OK and Cancel row; the dialog is the row's parent, so Qt deletes the two
 * together.
 */
#include "gui/dialogs/ok_cancel.h"

#include <QDialog>
#include <QDialogButtonBox>

namespace kestro {
QDialogButtonBox* OkCancel(QDialog* d) {
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
  QObject::connect(box, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, d, &QDialog::reject);
  return box;
}

}  // namespace kestro
