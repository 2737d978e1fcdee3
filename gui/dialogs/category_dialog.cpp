/*
 * Edits a category's name and comment and asks where a new one goes: root, child or, with neither
 * box ticked, the same level. Load puts the whole form into the widgets before each run, since the
 * dialog is reused, and Execute copies the answers back. The boxes exclude each other through
 * their toggled signals, which also fire when Load sets them.
 */
#include "gui/dialogs/category_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "gui/dialogs/ok_cancel.h"
#include "gui/text_limits.h"
#include "organizer/schema.h"

namespace kestro {

TEdCatDialog::TEdCatDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TFEdCat");
  setWindowTitle("Edit category");
  LEdCat = new QLineEdit(this);
  LEdCat->setObjectName("LEdCat");
  LimitToBytes(LEdCat, int(kCategoryName.bytes));
  LEdCommCat = new QLineEdit(this);
  LEdCommCat->setObjectName("LEdCommCat");
  LimitToBytes(LEdCommCat, int(kCategoryComment.bytes));
  ChBoxAddAsRoot = new QCheckBox("Add as root", this);
  ChBoxAddAsRoot->setObjectName("ChBoxAddAsRoot");
  ChBoxAddAsChild = new QCheckBox("Add as child", this);
  ChBoxAddAsChild->setObjectName("ChBoxAddAsChild");
  LblOther = new QLabel("Otherwise create category at the same level", this);
  LblOther->setObjectName("LblOther");
  // Ticking either box unticks the other.
  connect(ChBoxAddAsRoot, &QCheckBox::toggled, this, [this](bool on) {
    // Acts on a tick alone: the untick it causes in the other box arrives there as false and
    // stops, so the two handlers cannot loop.
    if (on) ChBoxAddAsChild->setChecked(false);
  });
  connect(ChBoxAddAsChild, &QCheckBox::toggled, this, [this](bool on) {
    if (on) ChBoxAddAsRoot->setChecked(false);
  });
  auto* form = new QFormLayout;
  form->addRow("Category &name :", LEdCat);
  form->addRow("Category &comment :", LEdCommCat);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(ChBoxAddAsRoot);
  layout->addWidget(ChBoxAddAsChild);
  layout->addWidget(LblOther);
  layout->addWidget(OkCancel(this));
  LEdCat->setMinimumWidth(fontMetrics().averageCharWidth() * 40);
}

bool TEdCatDialog::Execute(TEdCatForm& form) {
  Load(form);
  const bool ok = exec() == QDialog::Accepted;
  // The boxes keep their ticks from use to use, whatever the result.
  form.asRoot = ChBoxAddAsRoot->isChecked();
  form.asChild = ChBoxAddAsChild->isChecked();
  if (ok) {
    form.name = LEdCat->text().toStdString();
    form.comment = LEdCommCat->text().toStdString();
  }
  return ok;
}

void TEdCatDialog::Load(const TEdCatForm& form) {
  setWindowTitle(QString::fromStdString(form.caption));
  // The captions come from the core; the accelerators are the window's.
  ChBoxAddAsRoot->setText("&" + QString::fromStdString(form.asRootCaption));
  // Doubling makes an & in the caption show as itself, while the leading one marks the
  // accelerator: R&D becomes &R&&D, shown as R&D with Alt+R.
  ChBoxAddAsChild->setText("&" + QString::fromStdString(form.asChildCaption).replace("&", "&&"));
  ChBoxAddAsChild->setVisible(form.asChildVisible);
  LblOther->setVisible(form.asChildVisible);
  LEdCat->setText(QString::fromStdString(form.name));
  LEdCommCat->setText(QString::fromStdString(form.comment));
  ChBoxAddAsRoot->setChecked(form.asRoot);
  // Set after the root box, so if the form asks for both, this tick clears the root and child
  // wins.
  ChBoxAddAsChild->setChecked(form.asChild);
  LEdCat->selectAll();
  LEdCat->setFocus();
  adjustSize();
}

}  // namespace kestro
