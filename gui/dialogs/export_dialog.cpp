/*
 * Asks for the name of an export file and whether to export only marked resources. Execute shows
 * the caller's values and, on OK with a name, writes both answers back. The name can be typed or
 * picked; the chooser changes nothing but the text line.
 */
#include "gui/dialogs/export_dialog.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "gui/dialogs/ok_cancel.h"
#include "gui/file_chooser.h"

namespace kestro {

TExportDialog::TExportDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TFExport");
  setWindowTitle("Export information");
  LblEd = new QLineEdit(this);
  LblEd->setObjectName("LblEd");
  LblEd->setMinimumWidth(fontMetrics().averageCharWidth() * 60);
  auto* label = new QLabel("&File name for exported resources:", this);
  label->setBuddy(LblEd);
  label->setBuddy(LblEd);
  SBtnNew = new QToolButton(this);
  SBtnNew->setObjectName("SBtnNew");
  SBtnNew->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
  SBtnNew->setToolTip("Choose folder and filename for new Database");
  SBtnNew->setAccessibleName("Choose folder and filename for new Database");
  connect(SBtnNew, &QToolButton::clicked, this, &TExportDialog::ChooseFile);
  ChBoxMarked = new QCheckBox("Only &marked without categories", this);
  ChBoxMarked->setObjectName("ChBoxMarked");
  auto* name = new QHBoxLayout;
  name->addWidget(label);
  name->addWidget(LblEd, 1);
  name->addWidget(SBtnNew);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(name);
  layout->addWidget(ChBoxMarked);
  layout->addWidget(OkCancel(this));
}

// The call below needs its kestro:: prefix, because inside the class the plain name finds this
// method and hides the free function. An empty answer keeps the name in the line.
void TExportDialog::ChooseFile() {
  // Starts beside the proposed file (the program's folder is not the
  // user's); asks before replacing a file.
  const QString file =
      kestro::ChooseFile(this, TChoose::SaveFile, "Export to the web page file", LblEd->text(),
                         "Explorer (*.htm or *.html) (*.htm *.html);;All files (*)", {}, "htm");
  if (!file.isEmpty()) LblEd->setText(file);
}

bool TExportDialog::Execute(TExportForm& form) {
  LblEd->setText(QString::fromStdString(form.fileName));
  ChBoxMarked->setChecked(form.marked);
  LblEd->setFocus();
  adjustSize();
  // A cancel and a blank name end alike, before form is touched, so the caller's values survive.
  // Otherwise the name is trimmed and made absolute against the current directory.
  if (exec() != QDialog::Accepted || LblEd->text().trimmed().isEmpty()) return false;
  form.fileName = QFileInfo(LblEd->text().trimmed()).absoluteFilePath().toStdString();
  form.marked = ChBoxMarked->isChecked();
  return true;
}

}  // namespace kestro
