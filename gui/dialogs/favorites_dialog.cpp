/*
 * Asks for a plain yes or no before the favorites import; it has no data to hand over, so the
 * modal result is the whole answer.
 */
#include "gui/dialogs/favorites_dialog.h"

#include <QLabel>
#include <QVBoxLayout>

#include "gui/dialogs/ok_cancel.h"

namespace kestro {

TF2BDialog::TF2BDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TFF2B");
  setWindowTitle("Import IExplorer Favorites");
  auto* text = new QLabel("You are about to import IExplorer favorites, Are you sure?", this);
  QFont bold = text->font();
  bold.setBold(true);
  text->setFont(bold);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addWidget(OkCancel(this));
  layout->setSizeConstraint(QLayout::SetFixedSize);  // a fixed border
}

}  // namespace kestro
