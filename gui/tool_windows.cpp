/*
 * Builds the small windows of the tools in code and carries values between them and the callers'
 * form structures. An Execute method fills the widgets from its form, runs the dialog modally and
 * writes the form back only after acceptance, so a cancelled dialog leaves the caller's values
 * alone. The converting window holds no conversion logic and only calls the function it was given.
 * The progress dialog maps 64-bit counts onto Qt's int range with a scale that Start sets and Step
 * reuses.
 */
#include "gui/tool_windows.h"
#include "gui/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestro {

// ---- TFF2B ------------------------------------------------------------------------------------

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
  // The layout now dictates the size, so the user cannot resize the dialog.
  layout->setSizeConstraint(QLayout::SetFixedSize);  // a fixed border
}

// ---- TFExport ---------------------------------------------------------------------------------

TExportDialog::TExportDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TFExport");
  setWindowTitle("Export information");
  LblEd = new QLineEdit(this);
  LblEd->setObjectName("LblEd");
  // Measured in characters of the current font, so the field grows with a larger font.
  LblEd->setMinimumWidth(fontMetrics().averageCharWidth() * 60);
  auto* label = new QLabel("File name for exported resources:", this);
  label->setBuddy(LblEd);
  SBtnNew = new QToolButton(this);
  SBtnNew->setObjectName("SBtnNew");
  SBtnNew->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
  SBtnNew->setToolTip("Choose folder and filename for new Database");
  connect(SBtnNew, &QToolButton::clicked, this, &TExportDialog::ChooseFile);
  ChBoxMarked = new QCheckBox("Only marked without categories", this);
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

void TExportDialog::ChooseFile() {
  // Starts beside the proposed file (the program's folder is not the
  // user's); asks before replacing a file.
  QFileDialog d(this, windowTitle(), LblEd->text(),
                "Explorer (*.htm or *.html) (*.htm *.html);;All files (*)");
  // Save mode brings the question before an existing file is replaced, and AnyFile lets the user
  // name a file that does not exist yet.
  d.setAcceptMode(QFileDialog::AcceptSave);
  d.setFileMode(QFileDialog::AnyFile);
  // Added only when the typed name has no suffix: "links" becomes "links.htm", while "links.html"
  // stays.
  d.setDefaultSuffix("htm");
  if (d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty())
    LblEd->setText(d.selectedFiles().front());
}

// Returns true only when the form holds a new, usable answer. The widgets are set anew on each
// call, so the same dialog object can be run again without showing old input.
bool TExportDialog::Execute(TExportForm& form) {
  LblEd->setText(QString::fromStdString(form.fileName));
  ChBoxMarked->setChecked(form.marked);
  LblEd->setFocus();
  adjustSize();
  // A name of nothing but spaces counts as a cancel, and the form is still untouched at this
  // point.
  if (exec() != QDialog::Accepted || LblEd->text().trimmed().isEmpty()) return false;
  // A relative name is resolved against the current directory: "out.htm" typed while that is /tmp
  // gives /tmp/out.htm.
  form.fileName = QFileInfo(LblEd->text().trimmed()).absoluteFilePath().toStdString();
  form.marked = ChBoxMarked->isChecked();
  return true;
}

// ---- TFRes2NetNav and TFConvert ---------------------------------------------------------------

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

bool TRes2NetNavDialog::Execute(TRes2NetNavForm& form) {
  LblEd->setText(QString::fromStdString(form.fileName));
  LblEd->setFocus();
  // The proposed name is selected as a whole, so typing replaces it at once.
  LblEd->selectAll();
  if (exec() != QDialog::Accepted) return false;
  form.fileName = QFileInfo(LblEd->text().trimmed()).absoluteFilePath().toStdString();
  return true;
}

// Qt::Window makes this a window of its own although it has a parent; the parent still deletes it.
TConvertWindow::TConvertWindow(QWidget* parent, std::function<void()> convert)
    : QWidget(parent, Qt::Window) {
  setObjectName("TFConvert");
  setWindowTitle("Converting Utility");
  SBtnRes2NetNav = new QToolButton(this);
  SBtnRes2NetNav->setObjectName("SBtnRes2NetNav");
  SBtnRes2NetNav->setText("Res2netNav");
  SBtnRes2NetNav->setToolTip("Resources 2 Netscape Bookmarks");
  SBtnRes2NetNav->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  SBtnRes2NetNav->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
  SBtnClose = new QToolButton(this);
  SBtnClose->setObjectName("SBtnClose");
  SBtnClose->setText("Close");
  SBtnClose->setToolTip("Close");
  SBtnClose->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  SBtnClose->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
  // The lambda keeps its own copy of the function, so the caller's may go out of scope. It must
  // not be empty, since calling an empty std::function throws.
  connect(SBtnRes2NetNav, &QToolButton::clicked, this, [convert] { convert(); });
  connect(SBtnClose, &QToolButton::clicked, this, &QWidget::close);
  StatusBar = new QStatusBar(this);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(SBtnRes2NetNav);
  buttons->addWidget(SBtnClose);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addStretch();
  layout->addWidget(StatusBar);
  // Opens at the size the layout wants, but no smaller than 320 by 120.
  resize(sizeHint().expandedTo(QSize(320, 120)));
}

// ---- the progress of an import ----------------------------------------------------------------

TToolProgressDialog::~TToolProgressDialog() { delete dialog_; }

// The first call creates the dialog and later calls reuse it with a new caption, scale and range.
// The dialog is a child of parent_ and is also deleted by the destructor here, so this object has
// to be destroyed before that parent.
void TToolProgressDialog::Start(const std::string& caption, int64_t total) {
  if (dialog_ == nullptr) {
    dialog_ = new QProgressDialog(parent_);
    dialog_->setObjectName("TToolProgress");
    dialog_->setCancelButton(nullptr);  // an import runs to its end
    dialog_->setWindowModality(Qt::ApplicationModal);
    // A run that Qt expects to end within 300 ms shows no dialog, which spares short imports a
    // flicker.
    dialog_->setMinimumDuration(300);
    dialog_->setAutoReset(false);
    dialog_->setAutoClose(false);
  }
  // QProgressDialog counts in int.
  scale_ = total > 1'000'000'000 ? double(total) / 1'000'000'000 : 1;
  dialog_->setWindowTitle(QString::fromStdString(caption));
  dialog_->setLabelText(QString::fromStdString(caption) + "...");
  // A total of 5,000,000,000 gives scale_ 5 and a range up to 1,000,000,000. Totals up to a
  // billion keep scale 1 and are shown unchanged.
  dialog_->setRange(0, int(double(total) / scale_));
  dialog_->setValue(0);
}

// Takes the absolute position, not an increment, in the unit of Start's total: with scale 5,
// 2,500,000,000 is shown as 500,000,000. Before the first Start it does nothing. As the dialog is
// modal, setValue may process events, so other slots can run inside this call.
void TToolProgressDialog::Step(int64_t done) {
  if (dialog_ != nullptr) dialog_->setValue(int(double(done) / scale_));
}

void TToolProgressDialog::Finish() {
  if (dialog_ != nullptr) dialog_->reset();
}

}  // namespace kestro
