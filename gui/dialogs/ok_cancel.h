// The OK and Cancel buttons every dialog ends with.
#pragma once

#include <QDialog>
#include <QDialogButtonBox>

namespace kestro {

// The OK and Cancel buttons of a dialog, wired to accept and reject.
QDialogButtonBox* OkCancel(QDialog* d);

}  // namespace kestro
