/*
 * Asks for a database file, typed or picked in a file chooser. One dialog serves several commands:
 * Load takes the caption, the visible buttons and the help topic from the form, and the chooser
 * titles build on that caption. Both choosers just fill the name line, so Execute reads the path
 * from there whichever way it was entered.
 */
#include "gui/dialogs/database_file_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "gui/file_chooser.h"

namespace kestro {

TNewDbDialog::TNewDbDialog(QWidget* parent, std::function<void(int)> help)
    : QDialog(parent), help_(std::move(help)) {
  setObjectName("TFNewDb");
  setWindowTitle("Create new database");
  LblEd = new QLineEdit(this);
  LblEd->setObjectName("LblEd");
  LblEd->setMinimumWidth(fontMetrics().averageCharWidth() * 60);
  SBtnNew = new QToolButton(this);
  SBtnNew->setObjectName("SBtnNew");
  SBtnNew->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
  SBtnNew->setToolTip("Choose folder and filename for new Database");
  SBtnNew->setAccessibleName("Choose folder and filename for new Database");
  SBtnOpen = new QToolButton(this);
  SBtnOpen->setObjectName("SBtnOpen");
  SBtnOpen->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
  SBtnOpen->setToolTip("Click here to choose file");
  SBtnOpen->setAccessibleName("Click here to choose file");
  connect(SBtnNew, &QToolButton::clicked, this, &TNewDbDialog::ChooseNew);
  connect(SBtnOpen, &QToolButton::clicked, this, &TNewDbDialog::ChooseOpen);
  ChBoxMarked = new QCheckBox("Only marked to current category", this);
  ChBoxMarked->setObjectName("ChBoxMarked");
  auto* name = new QHBoxLayout;
  name->addWidget(LblEd, 1);
  name->addWidget(SBtnNew);
  name->addWidget(SBtnOpen);
  auto* box = new QDialogButtonBox(
      QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // helpContext_ is read at the click, not at the connection, so Help opens the topic of the
  // latest Load. With an empty function the button does nothing.
  connect(box, &QDialogButtonBox::helpRequested, this, [this] {
    if (help_) help_(helpContext_);
  });
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel("&Database file name:", this);
  label->setBuddy(LblEd);
  layout->addWidget(label);
  layout->addLayout(name);
  layout->addWidget(ChBoxMarked);
  layout->addWidget(box);
}

namespace {
// A double semicolon separates the entries of a Qt filter list; the brackets hold the patterns an
// entry matches.
const char* const kSaveFilter = "Quorvel database files (*.kvb);;All files (*)";
const char* const kOpenFilter = "Quorvel database files (*.kvb);;Any file (*)";
}  // namespace

// The current line is passed along as the chooser's starting point, and an empty answer leaves it
// as it was.
void TNewDbDialog::ChooseNew() {
  const QString file = ChooseFile(this, TChoose::SaveFile, windowTitle() + ": the new file",
                                  LblEd->text(), kSaveFilter, {}, "kvb");
  if (!file.isEmpty()) LblEd->setText(file);
}

void TNewDbDialog::ChooseOpen() {
  // With the caption Open database, the chooser is titled Open database: the file to open.
  const QString file = ChooseFile(this, TChoose::OpenFile, windowTitle() + ": the file to open",
                                  LblEd->text(), kOpenFilter);
  if (!file.isEmpty()) LblEd->setText(file);
}

void TNewDbDialog::Load(const TNewDbForm& form) {
  setWindowTitle(QString::fromStdString(form.caption));
  LblEd->setText(QString::fromStdString(form.name));
  SBtnNew->setVisible(form.newButton);
  SBtnOpen->setVisible(form.openButton);
  ChBoxMarked->setVisible(form.markedVisible);
  ChBoxMarked->setText("&" + QString::fromStdString(form.markedCaption).replace("&", "&&"));
  ChBoxMarked->setChecked(form.marked);
  helpContext_ = form.helpContext;
  LblEd->setFocus();
  // Hidden widgets give up their place in the layout, so the window is fitted after the visibility
  // changes.
  adjustSize();
}

// Returns true only for OK with a name that is not blank. A relative name is resolved against the
// current directory: sites.kvb in /home/u becomes /home/u/sites.kvb. form.name is written before
// the blank check, so it counts only when the result is true.
bool TNewDbDialog::Execute(TNewDbForm& form) {
  Load(form);
  if (exec() != QDialog::Accepted) return false;
  form.name = QFileInfo(LblEd->text().trimmed()).absoluteFilePath().toStdString();
  form.marked = ChBoxMarked->isVisible() && ChBoxMarked->isChecked();
  return !LblEd->text().trimmed().isEmpty();
}

}  // namespace kestro
