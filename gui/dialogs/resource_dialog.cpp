/*
 * Edits one resource: its title, address, rating, type and comment. Execute loads the dialog, runs
 * it and after OK copies the first four into the form, while the comment goes directly into the
 * CommRes field of the form's dataset. The two buttons beside the address fill it from a file
 * chooser and set the matching type. OK passes through accept, which can refuse and keep the
 * dialog open.
 */
#include "gui/dialogs/resource_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "engine/dataset/dataset_base.h"

#include "gui/dialogs/ok_cancel.h"
#include "gui/file_chooser.h"
#include "gui/icons.h"
#include "gui/tabbing_text_edit.h"
#include "gui/text_limits.h"
#include "organizer/schema.h"

namespace kestro {

TEdResDialog::TEdResDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TFEdRes");
  setWindowTitle("Resource");
  EdNmRes = new QLineEdit(this);
  EdNmRes->setObjectName("EdNmRes");
  EdPathRes = new QLineEdit(this);
  EdPathRes->setObjectName("EdPathRes");
  auto* dir = new QToolButton(this);
  dir->setObjectName("SBtnSelectDir");
  dir->setIcon(TypeIcon(2, palette()));
  dir->setToolTip("Select system folder as Resource");
  dir->setAccessibleName("Select system folder as Resource");
  auto* file = new QToolButton(this);
  file->setObjectName("SBtnSelectFile");
  file->setIcon(TypeIcon(3, palette()));
  file->setToolTip("Select file as Resource");
  file->setAccessibleName("Select file as Resource");
  connect(dir, &QToolButton::clicked, this, &TEdResDialog::SelectDir);
  connect(file, &QToolButton::clicked, this, &TEdResDialog::SelectFile);
  Rating = new QComboBox(this);
  Rating->setObjectName("dxImageComboBoxRating");
  // Entries go in by number from 0, so an entry's index is the rating itself; the type list below
  // works the same way. Load and Execute pass these indexes to and from the form without
  // converting them, so sorting or inserting entries would change what is stored.
  for (int i = 0; i <= 5; ++i)
    Rating->addItem(RatingIcon(i, palette()), QString::fromUtf8(RatingDialogName(i).data()));
  Type = new QComboBox(this);
  Type->setObjectName("dxImageComboBoxType");
  for (int i = 0; i < kDialogTypeCount; ++i)
    Type->addItem(TypeIcon(i, palette()), QString::fromUtf8(TypeDialogName(i).data()));
  Comment = new TTabbingTextEdit(this);
  Comment->setObjectName("DBREdComment");
  auto* path = new QHBoxLayout;
  path->addWidget(EdPathRes, 1);
  path->addWidget(dir);
  path->addWidget(file);
  auto* form = new QFormLayout;
  form->addRow("&Name :", EdNmRes);
  form->addRow("&Path :", path);
  // The path's label names its edit, not the row's buttons.
  if (auto* pathLabel = qobject_cast<QLabel*>(form->labelForField(path)))
    pathLabel->setBuddy(EdPathRes);
  form->addRow("&Rating :", Rating);
  form->addRow("&Type :", Type);
  form->addRow("&Comments :", Comment);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  // OkCancel connects to QDialog::accept, which is virtual, so the OK button still reaches the
  // length check in this class.
  layout->addWidget(OkCancel(this));
  resize(fontMetrics().averageCharWidth() * 70, fontMetrics().lineSpacing() * 18);
}

// The chooser starts from the address in the field: for the file /home/me/a.txt it opens /home/me,
// if that folder exists. An address that names no existing folder leads elsewhere, in the end to
// the home folder.
void TEdResDialog::SelectDir() {
  const QString dir =
      kestro::ChooseFile(this, TChoose::Folder, "Choose Folder as resource", EdPathRes->text());
  if (dir.isEmpty()) return;
  EdPathRes->setText(dir);
  // Index 2 is the type whose icon the folder button carries; SelectFile does the same with 3. The
  // type changes only once something was chosen, so cancelling leaves both address and type alone.
  Type->setCurrentIndex(2);
}

void TEdResDialog::SelectFile() {
  const QString file =
      kestro::ChooseFile(this, TChoose::OpenFile, "Choose File as resource", EdPathRes->text());
  if (file.isEmpty()) return;
  EdPathRes->setText(file);
  Type->setCurrentIndex(3);
}

bool TEdResDialog::Execute(TEdResForm& form) {
  Load(form);
  // After Cancel neither the form nor the dataset's comment has been touched.
  if (exec() != QDialog::Accepted) return false;
  form.name = EdNmRes->text().toStdString();
  form.path = EdPathRes->text().toStdString();
  form.rating = Rating->currentIndex();
  // This is -1 when no entry is selected, so a form loaded with type -1 gets -1 back unless the
  // user picks one.
  form.type = Type->currentIndex();
  // The comment editor is bound to CommRes of the row in insert or edit state.
  TField* comment = form.comment != nullptr && form.comment->DataSet() != nullptr
                        ? form.comment->DataSet()->FindField("CommRes")
                        : nullptr;
  // A form without a comment source, a dataset or a CommRes field loses the typed comment
  // silently; the other values are still returned.
  if (comment != nullptr) comment->SetAsString(Comment->toPlainText().toStdString());
  return true;
}

void TEdResDialog::accept() {
  // An address is never cut: one too long for the database is refused here,
  // before the dialog closes.
  const std::string tooLong = TooLongMessage(kAddress, EdPathRes->text().toStdString());
  if (!tooLong.empty()) {
    QMessageBox::warning(this, windowTitle(), QString::fromStdString(tooLong));
    EdPathRes->setFocus();
    // Returning without QDialog::accept keeps exec() running, so the user can shorten the address
    // with nothing typed lost.
    return;
  }
  QDialog::accept();
}

void TEdResDialog::Load(const TEdResForm& form) {
  setWindowTitle(QString::fromStdString(form.caption));
  // A new title goes through TbRes, an edited one by statement.
  LimitToBytes(EdNmRes, int((form.editResMode == 1 ? kTitleAdded : kTitleEdited).bytes));
  EdNmRes->setText(QString::fromStdString(form.name));
  EdPathRes->setText(QString::fromStdString(form.path));
  Rating->setCurrentIndex(form.rating);
  Type->setCurrentIndex(form.type);  // -1 shows no entry
  TField* comment = form.comment != nullptr && form.comment->DataSet() != nullptr
                        ? form.comment->DataSet()->FindField("CommRes")
                        : nullptr;
  Comment->setPlainText(comment != nullptr ? QString::fromStdString(comment->AsString())
                                           : QString());
  (form.editResMode == 1 ? EdPathRes : EdNmRes)->setFocus();
}

}  // namespace kestro
