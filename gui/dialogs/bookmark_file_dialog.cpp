/*
 * Asks for the path of a bookmark file in one text line, filled with the caller's proposal and
 * written back on OK.
 */
#include "gui/dialogs/bookmark_file_dialog.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "gui/dialogs/ok_cancel.h"

namespace kestro {

TRes2NetNavDialog::TRes2NetNavDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TFRes2NetNav");
  setWindowTitle("Convert Resources to Netscape Navigator Bookmarks");
  LblEd = new QLineEdit(this);
  LblEd->setObjectName("LblEd");
  LblEd->setMinimumWidth(fontMetrics().averageCharWidth() * 50);
  auto* label = new QLabel("New &bookmark file:", this);
  label->setBuddy(LblEd);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(LblEd);
  layout->addWidget(OkCancel(this));
}

// A cancel returns false and leaves form untouched. On OK, blanks at the ends are cut and a
// relative name is resolved against the current directory: marks.htm in /home/u becomes
// /home/u/marks.htm.
bool TRes2NetNavDialog::Execute(TRes2NetNavForm& form) {
  LblEd->setText(QString::fromStdString(form.fileName));
  LblEd->setFocus();
  LblEd->selectAll();
  if (exec() != QDialog::Accepted) return false;
  form.fileName = QFileInfo(LblEd->text().trimmed()).absoluteFilePath().toStdString();
  return true;
}

}  // namespace kestro
