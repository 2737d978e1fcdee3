/*
 * Gives the file search its window: the widgets here, the search itself in form_, which gets this
 * window as its view. TakeFields copies the fields to the form before a search or an adding of
 * files, and the view methods further down bring status, found lines and history back. During a
 * search found lines and status text are held back and shown together in ProcessMessages, which
 * also lets Stop and closing get through. The list can be edited by hand, so two flags tell the
 * user's changes from the program's own, and only a list the user changed is copied back to the
 * form.
 */
#include "gui/windows/search_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "gui/file_chooser.h"
#include "gui/windows/window_placement.h"
#include "organizer/main_logic.h"

namespace kestro {

// The form is made before the widgets because its directory and file mask fill the first two
// edits.
TSearchFilesWindow::TSearchFilesWindow(QWidget* parent, TFMain& main, QSettings& settings)
    : QWidget(parent, Qt::Window),
      main_(main),
      settings_(settings),
      form_(std::make_unique<TJvSearchFileMainForm>(main, *this)) {
  setObjectName("TJvSearchFileMainForm");
  setWindowTitle("Search Files Engine");
  setMinimumSize(370, 343);

  JvDirectoryBox1 = new QLineEdit(QString::fromStdString(form_->directory), this);
  JvDirectoryBox1->setObjectName("JvDirectoryBox1");
  browse = new QToolButton(this);
  browse->setObjectName("JvDirectoryBox1Button");
  browse->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  browse->setToolTip("Choose the folder");
  browse->setAccessibleName("Choose the folder");
  connect(browse, &QToolButton::clicked, this, [this] {
    // The chooser can make a new folder, as the folder edit's could.
    const QString folder = ChooseFile(this, TChoose::Folder, "Choose the folder to search in",
                                      JvDirectoryBox1->text());
    if (!folder.isEmpty()) JvDirectoryBox1->setText(folder);
  });
  auto* dirLabel = new QLabel("&Directory:", this);
  dirLabel->setBuddy(JvDirectoryBox1);
  edFileMask = new QLineEdit(QString::fromStdString(form_->fileMask), this);
  edFileMask->setObjectName("edFileMask");
  auto* maskLabel = new QLabel("&File mask:", this);
  maskLabel->setBuddy(edFileMask);
  chkRecursive = new QCheckBox("&Recursive", this);
  chkRecursive->setObjectName("chkRecursive");
  chkRecursive->setChecked(true);
  rbInclude = new QRadioButton("&With text:", this);
  rbInclude->setObjectName("rbInclude");
  rbInclude->setChecked(true);
  rbExclude = new QRadioButton("With&out text:", this);
  rbExclude->setObjectName("rbExclude");
  cbContainText = new QComboBox(this);
  cbContainText->setObjectName("cbContainText");
  cbContainText->setAccessibleName("Text the files contain or not");
  cbContainText->setEditable(true);
  // Typed text is not added to the drop-down by itself; SetHistory alone fills it.
  cbContainText->setInsertPolicy(QComboBox::NoInsert);
  chkClearList = new QCheckBox("C&lear list before search", this);
  chkClearList->setObjectName("chkClearList");
  chkClearList->setChecked(true);
  chkNoDupes = new QCheckBox("Skip d&uplicates", this);
  chkNoDupes->setObjectName("chkNoDupes");
  chkNoDupes->setChecked(true);
  // Hidden but still checked, and TakeFields reads it all the same, so the form gets noDupes as
  // true.
  chkNoDupes->setVisible(false);

  btnSearch = new QPushButton("&Search", this);
  btnSearch->setObjectName("btnSearch");
  btnSearch->setToolTip("Start searching");
  btnSearch->setDefault(true);
  btnSearch->setAutoDefault(true);
  btnCancel = new QPushButton("S&top", this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setToolTip("Stop searching");
  btnCancel->setEnabled(false);
  BtnAddFiles = new QPushButton("&Add files", this);
  BtnAddFiles->setObjectName("BtnAddFiles");
  BtnAddFiles->setToolTip("Add found files to database");
  BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton), "Close", this);
  BitBtn1->setObjectName("BitBtn1");
  BitBtn1->setToolTip("Close Search engine");

  reFoundFiles = new QPlainTextEdit(this);
  reFoundFiles->setAccessibleName("Found files");
  reFoundFiles->setObjectName("reFoundFiles");
  reFoundFiles->setLineWrapMode(QPlainTextEdit::NoWrap);
  reFoundFiles->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  reFoundFiles->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName("StatusBar1");
  StatusBar1->setSizeGripEnabled(true);
  status = new QLabel(kSearchReady, this);
  status->setObjectName("StatusPanel");
  status->setTextFormat(Qt::PlainText);
  status->setMinimumWidth(1);  // a long path must not widen the window
  StatusBar1->addWidget(status, 1);

  auto* fields = new QGridLayout;
  fields->addWidget(dirLabel, 0, 0);
  auto* dir = new QHBoxLayout;
  dir->addWidget(JvDirectoryBox1, 1);
  dir->addWidget(browse);
  fields->addLayout(dir, 0, 1, 1, 2);
  fields->addWidget(maskLabel, 1, 0);
  fields->addWidget(edFileMask, 1, 1);
  fields->addWidget(chkRecursive, 1, 2);
  fields->addWidget(rbInclude, 2, 0);
  // Spans two rows, to stand beside both the with and the without button, as the one text serves
  // either.
  fields->addWidget(cbContainText, 2, 1, 2, 1, Qt::AlignVCenter);
  fields->addWidget(rbExclude, 3, 0);
  fields->addWidget(chkClearList, 4, 1);
  fields->setColumnStretch(1, 1);
  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {btnSearch, btnCancel, BtnAddFiles}) buttons->addWidget(b);
  buttons->addStretch();
  buttons->addWidget(BitBtn1);
  auto* top = new QHBoxLayout;
  top->addLayout(fields, 1);
  top->addLayout(buttons);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(reFoundFiles, 1);
  layout->addWidget(StatusBar1);
  layout->setContentsMargins(8, 8, 8, 0);

  connect(JvDirectoryBox1, &QLineEdit::textChanged, this, &TSearchFilesWindow::OptionsChange);
  connect(edFileMask, &QLineEdit::textChanged, this, &TSearchFilesWindow::OptionsChange);
  connect(cbContainText, &QComboBox::editTextChanged, this, &TSearchFilesWindow::OptionsChange);
  // Unlike toggled, clicked is not sent when code calls setChecked, so only the user's choice
  // leads to OptionsChange.
  for (QAbstractButton* b :
       std::initializer_list<QAbstractButton*>{chkRecursive, rbInclude, rbExclude})
    connect(b, &QAbstractButton::clicked, this, &TSearchFilesWindow::OptionsChange);
  // The form works from its own copies of the fields, so they have to be taken before the search
  // starts.
  connect(btnSearch, &QPushButton::clicked, this, [this] {
    TakeFields();
    form_->btnSearchClick();
  });
  // Disabled at once, as the request needs making only once; SetSearching sets the button again
  // when the search state changes.
  connect(btnCancel, &QPushButton::clicked, this, [this] {
    form_->btnCancelClick();
    btnCancel->setEnabled(false);
  });
  // TakeFields also hands over a list edited by hand, so the files added are those the user left
  // in it. Files left out are reported after the step is over.
  connect(BtnAddFiles, &QPushButton::clicked, this, [this] {
    TakeFields();
    main_.Perform([this] { form_->BtnAddFilesClick(); });
    if (!form_->LeftOut().empty()) main_.Messages().ShowMessage(form_->LeftOutText());
  });
  connect(BitBtn1, &QPushButton::clicked, this, &QWidget::close);
  // Esc is the window's cancel button; Enter (in a field) searches.
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // The button is enabled only during a search, so otherwise Esc does nothing here; it does not
  // close the window.
  connect(esc, &QShortcut::activated, this, [this] {
    if (btnCancel->isEnabled()) btnCancel->click();
  });
  // click does nothing on a disabled button, so Enter can't start a second search while one runs.
  connect(JvDirectoryBox1, &QLineEdit::returnPressed, btnSearch, &QPushButton::click);
  connect(edFileMask, &QLineEdit::returnPressed, btnSearch, &QPushButton::click);
  // Search is the window's default button: Enter in the text box too.
  connect(cbContainText->lineEdit(), &QLineEdit::returnPressed, btnSearch, &QPushButton::click);
  // textChanged comes for the program's writes too. ClearLines and FlushLines raise appending_
  // around theirs, so what is left counts as the user's edit.
  connect(reFoundFiles, &QPlainTextEdit::textChanged, this, [this] {
    if (!appending_) listEdited_ = true;
  });
  // The text box starts out empty, so the choice between with and without text starts disabled.
  SetTextOptionsEnabled(false);
  resize(QSize(560, 420));
}

TSearchFilesWindow::~TSearchFilesWindow() { form_->btnCancelClick(); }

void TSearchFilesWindow::ShowWindow() {
  ShowAtItsPlace(*this, settings_, "TJvSearchFileMainForm/Geometry");
}

// Copies each field to the form. The list goes back only when the user has changed it, since it
// may be long and unedited lines came in through AppendLine.
void TSearchFilesWindow::TakeFields() {
  form_->directory = JvDirectoryBox1->text().toStdString();
  form_->fileMask = edFileMask->text().toStdString();
  form_->recursive = chkRecursive->isChecked();
  form_->include = rbInclude->isChecked();
  form_->text = cbContainText->currentText().toStdString();
  form_->clearList = chkClearList->isChecked();
  form_->noDupes = chkNoDupes->isChecked();
  if (listEdited_) {
    // Lines still waiting have to be in the box before its text is read, or the form would get a
    // list without them.
    FlushLines();
    form_->SetListText(reFoundFiles->toPlainText().toStdString());
    listEdited_ = false;
  }
}

// Called at each keystroke, so it passes on only the text; the other fields wait for TakeFields.
void TSearchFilesWindow::OptionsChange() {
  form_->text = cbContainText->currentText().toStdString();
  form_->OptionsChange();
}

// ---- TSearchFileView ----------------------------------------------------------------------------

void TSearchFilesWindow::SetStatus(const std::string& text) {
  // Kept even when it is not shown now, since ProcessMessages and the end of the search take the
  // panel's text from here.
  statusText_ = text;
  // During a search the panel follows at each handling of input.
  if (!searching_) status->setText(QString::fromStdString(text));
}

// Calls have to come in pairs, true and then false: Qt stacks override cursors, and one left over
// would keep the wait cursor for the whole application.
void TSearchFilesWindow::SetSearching(bool searching) {
  searching_ = searching;
  btnSearch->setEnabled(!searching);
  btnCancel->setEnabled(searching);
  if (searching) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    // Lines and status text that came after the last ProcessMessages are still held back, and this
    // is where they get shown.
    FlushLines();
    status->setText(QString::fromStdString(statusText_));
    QApplication::restoreOverrideCursor();
  }
}

void TSearchFilesWindow::SetTextOptionsEnabled(bool enabled) {
  rbInclude->setEnabled(enabled);
  rbExclude->setEnabled(enabled);
}

// Refilling an editable combo box changes its edit text: clear empties it and the first item added
// is put into it. So the typed text is saved and restored, with signals blocked to keep
// OptionsChange from running on the states in between.
void TSearchFilesWindow::SetHistory(const std::vector<std::string>& entries) {
  const QString current = cbContainText->currentText();
  cbContainText->blockSignals(true);
  cbContainText->clear();
  for (const std::string& e : entries) cbContainText->addItem(QString::fromStdString(e));
  cbContainText->setEditText(current);
  cbContainText->blockSignals(false);
}

void TSearchFilesWindow::ClearLines() {
  // Waiting lines go as well, or the next flush would put lines from before the clearing into the
  // empty list.
  pending_.clear();
  appending_ = true;
  reFoundFiles->clear();
  appending_ = false;
  // Hand edits are gone with the text, so there is nothing left to copy back to the form.
  listEdited_ = false;
}

// Only stores the line; it shows at the next FlushLines.
void TSearchFilesWindow::AppendLine(const std::string& line) { pending_.push_back(line); }

// Adds all waiting lines in one go, so the box is updated once for the batch rather than for each
// line. Waiting lines a, b and c become one block with two newlines; appendPlainText starts it on
// a new line itself.
void TSearchFilesWindow::FlushLines() {
  if (pending_.empty()) return;
  QString block;
  for (const std::string& l : pending_) {
    if (!block.isEmpty()) block += '\n';
    block += QString::fromStdString(l);
  }
  pending_.clear();
  appending_ = true;
  reFoundFiles->appendPlainText(block);
  appending_ = false;
}

// Shows what has gathered, then handles input, so a press of Stop takes effect here. The 20 is a
// limit in milliseconds, which keeps a stream of events from holding up the search for long.
void TSearchFilesWindow::ProcessMessages() {
  FlushLines();
  status->setText(QString::fromStdString(statusText_));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void TSearchFilesWindow::closeEvent(QCloseEvent* event) {
  form_->FormCloseQuery();  // a running search is told to stop
  // The key has to be the one ShowWindow uses, or the kept place would not be found again.
  KeepPlace(*this, settings_, "TJvSearchFileMainForm/Geometry");
  event->accept();  // hidden, kept with its list and fields
}

}  // namespace kestro
