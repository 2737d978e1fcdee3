/*
 * Builds the program's dialogs in code and moves data between their widgets and plain form
 * structures. The category, delete, resource, database and password dialogs share one path:
 * Execute calls Load to fill the widgets, runs the dialog modally and, where the form takes
 * results, copies them back. Widgets are created once in the constructors, so Load has to set
 * again whatever an earlier use left behind. The preferences dialog differs by writing to the
 * shared preferences while the user clicks. The progress and debug windows are driven from outside
 * through small methods and return no result.
 */
#include "gui/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QTabWidget>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTextEdit>
#include <QToolButton>
#include <QMessageBox>
#include <QUrl>
#include <QVBoxLayout>

#include "engine/dataset/dataset_base.h"
#include "gui/dataset_model.h"
#include "gui/icons.h"
#include "gui/text_limits.h"
#include "organizer/schema.h"

namespace kestro {

// The slots are virtual, so a dialog that overrides accept gets its own version called by the OK
// button. The box belongs to the dialog and is deleted with it.
QDialogButtonBox* OkCancel(QDialog* d) {
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
  QObject::connect(box, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, d, &QDialog::reject);
  return box;
}

// ---- TFEdCat ---------------------------------------------------------------------------------

TEdCatDialog::TEdCatDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TFEdCat");
  setWindowTitle("Edit category");
  LEdCat = new QLineEdit(this);
  LEdCat->setObjectName("LEdCat");
  // The limit counts bytes, not characters: toStdString yields UTF-8, where a letter such as é
  // takes two bytes.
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
  connect(ChBoxAddAsRoot, &QCheckBox::toggled, this,
          [this](bool on) { if (on) ChBoxAddAsChild->setChecked(false); });
  // Unticking the other box fires its handler with false, which does nothing, so the two cannot
  // call each other endlessly. Both may be off, which is the case the label below describes.
  connect(ChBoxAddAsChild, &QCheckBox::toggled, this,
          [this](bool on) { if (on) ChBoxAddAsRoot->setChecked(false); });
  auto* form = new QFormLayout;
  form->addRow("Category name :", LEdCat);
  form->addRow("Category comment :", LEdCommCat);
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
  // After Cancel the name and comment in the form stay as the caller set them.
  if (ok) {
    form.name = LEdCat->text().toStdString();
    form.comment = LEdCommCat->text().toStdString();
  }
  return ok;
}

void TEdCatDialog::Load(const TEdCatForm& form) {
  setWindowTitle(QString::fromStdString(form.caption));
  ChBoxAddAsRoot->setText(QString::fromStdString(form.asRootCaption));
  ChBoxAddAsChild->setText(QString::fromStdString(form.asChildCaption));
  // The label explains the choice left when neither box is ticked, so it is shown and hidden
  // together with the child box.
  ChBoxAddAsChild->setVisible(form.asChildVisible);
  LblOther->setVisible(form.asChildVisible);
  LEdCat->setText(QString::fromStdString(form.name));
  LEdCommCat->setText(QString::fromStdString(form.comment));
  ChBoxAddAsRoot->setChecked(form.asRoot);
  // The order matters if the form asks for both: ticking the child box last unticks the root box
  // through the handler, so child wins.
  ChBoxAddAsChild->setChecked(form.asChild);
  // With the whole name selected, typing replaces it at once.
  LEdCat->selectAll();
  LEdCat->setFocus();
  // Hidden widgets and new captions change the space needed, so the size is computed again.
  adjustSize();
}

// ---- TFDelCat --------------------------------------------------------------------------------

TDelCatDialog::TDelCatDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TFDelCat");
  setWindowTitle("Delete category");
  REd = new QTextEdit(this);
  REd->setObjectName("REd");
  REd->setReadOnly(true);
  // Room for five lines plus a margin: with a line spacing of 16 the height is 16 * 5 + 12 = 92
  // pixels.
  REd->setFixedHeight(REd->fontMetrics().lineSpacing() * 5 + 12);
  Grid = new QTableView(this);
  Grid->setObjectName("DBGSubCat");
  Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  Grid->verticalHeader()->hide();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(REd);
  layout->addWidget(Grid, 1);
  layout->addWidget(OkCancel(this));
  resize(fontMetrics().averageCharWidth() * 60, fontMetrics().lineSpacing() * 22);
}

// The form is const: the answer is the return value alone, and the deletion itself is left to the
// caller.
bool TDelCatDialog::Execute(const TDelCatForm& form) {
  Load(form);
  return exec() == QDialog::Accepted;
}

// The lines are escaped before they are joined as HTML, so a category called A<B appears as
// written instead of being taken for a tag.
void TDelCatDialog::Load(const TDelCatForm& form) {
  QString text;
  for (const std::string& line : form.lines)
    text += QString::fromStdString(line).toHtmlEscaped() + "<br>";
  REd->setHtml(text);
  // The model is kept while the source stays the same, as its data link already follows changes of
  // the dataset. Another source needs a new model, because a model is bound to its source when
  // constructed.
  if (form.subcategories != source_) {
    // Deleting the model also detaches it from the old source. The view falls back to an empty
    // model by itself, so a null source leaves an empty grid.
    delete model_;
    model_ = nullptr;
    source_ = form.subcategories;
    if (source_ != nullptr) {
      model_ = new TDatasetModel(*source_,
                                 {{"IdCat", "Id", {}, 30, TColumnSpec::Kind::Number},
                                  {"NmCat", "Subcategories", {}, 151, TColumnSpec::Kind::Text},
                                  {"CommCat", "Comment", {}, 120, TColumnSpec::Kind::Text}},
                                 this);
      // The view does not take ownership; the dialog is the model's parent, and the next change of
      // source deletes the model.
      Grid->setModel(model_);
      // The column widths are meant for an average character width of 6 pixels. At 9 pixels the
      // scale is 1.5, and the widths 30, 151 and 120 become 45, 226 and 180, with fractions cut
      // off.
      const double scale = fontMetrics().averageCharWidth() / 6.0;
      for (int i = 0; i < 3; ++i)
        Grid->setColumnWidth(i, int(model_->Columns()[size_t(i)].width * scale));
    }
  }
}

// ---- TFEdRes ---------------------------------------------------------------------------------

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
  auto* file = new QToolButton(this);
  file->setObjectName("SBtnSelectFile");
  file->setIcon(TypeIcon(3, palette()));
  file->setToolTip("Select file as Resource");
  // Both buttons fill the same path field and differ in the type they select along with it.
  connect(dir, &QToolButton::clicked, this, &TEdResDialog::SelectDir);
  connect(file, &QToolButton::clicked, this, &TEdResDialog::SelectFile);
  Rating = new QComboBox(this);
  Rating->setObjectName("dxImageComboBoxRating");
  // Entries are added in the order of their codes, so the position in the list is the rating
  // itself. Load and Execute pass the index through without a table, and a reordered list would
  // change the meaning of stored values.
  for (int i = 0; i <= 5; ++i)
    Rating->addItem(RatingIcon(i, palette()), QString::fromUtf8(RatingDialogName(i).data()));
  Type = new QComboBox(this);
  Type->setObjectName("dxImageComboBoxType");
  // As with the ratings, the position is the type code. SelectDir and SelectFile depend on 2 and 3
  // being the entries whose icons their buttons show.
  for (int i = 0; i < kDialogTypeCount; ++i)
    Type->addItem(TypeIcon(i, palette()), QString::fromUtf8(TypeDialogName(i).data()));
  Comment = new QPlainTextEdit(this);
  Comment->setObjectName("DBREdComment");
  auto* path = new QHBoxLayout;
  path->addWidget(EdPathRes, 1);
  path->addWidget(dir);
  path->addWidget(file);
  auto* form = new QFormLayout;
  form->addRow("Name :", EdNmRes);
  form->addRow("Path :", path);
  form->addRow("Rating :", Rating);
  form->addRow("Type :", Type);
  form->addRow("Comments :", Comment);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(OkCancel(this));
  resize(fontMetrics().averageCharWidth() * 70, fontMetrics().lineSpacing() * 18);
}

void TEdResDialog::SelectDir() {
  const QString dir = QFileDialog::getExistingDirectory(this, "Choose Folder as resource",
                                                        EdPathRes->text());
  // An empty result means the user cancelled, and then both path and type stay as they were.
  if (dir.isEmpty()) return;
  EdPathRes->setText(dir);
  // Choosing a folder also sets the matching type, which the user can still change before pressing
  // OK.
  Type->setCurrentIndex(2);
}

void TEdResDialog::SelectFile() {
  // The current path is the starting point, so the chooser opens near the file already entered.
  const QString file = QFileDialog::getOpenFileName(this, QString(), EdPathRes->text(), QString(),
                                                    nullptr, QFileDialog::ReadOnly);
  if (file.isEmpty()) return;
  EdPathRes->setText(file);
  Type->setCurrentIndex(3);
}

// Cancel leaves both the form and the dataset's comment field untouched. On OK the fields are
// copied to the form, except the comment, which goes straight into the dataset.
bool TEdResDialog::Execute(TEdResForm& form) {
  Load(form);
  if (exec() != QDialog::Accepted) return false;
  form.name = EdNmRes->text().toStdString();
  form.path = EdPathRes->text().toStdString();
  form.rating = Rating->currentIndex();
  form.type = Type->currentIndex();
  // The comment editor is bound to CommRes of the row in insert or edit state.
  TField* comment = form.comment != nullptr && form.comment->DataSet() != nullptr
                        ? form.comment->DataSet()->FindField("CommRes")
                        : nullptr;
  // Only the field's value is set here; posting the row is up to the caller. Without a dataset or
  // a CommRes field the text is dropped silently.
  if (comment != nullptr) comment->SetAsString(Comment->toPlainText().toStdString());
  return true;
}

// Called for the OK button in place of the base version. Returning without calling QDialog::accept
// keeps exec running, so the user can correct the address with the other entries intact.
void TEdResDialog::accept() {
  // An address is never cut: one too long for the database is refused here,
  // before the dialog closes.
  const std::string tooLong = TooLongMessage(kAddress, EdPathRes->text().toStdString());
  if (!tooLong.empty()) {
    QMessageBox::warning(this, windowTitle(), QString::fromStdString(tooLong));
    EdPathRes->setFocus();
    return;
  }
  QDialog::accept();
}

// One dialog serves both adding (mode 1) and editing, so the title's limit and the first focus are
// chosen on every load and not in the constructor. Adding starts in the path, editing in the name.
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
  // Without a comment field the editor is cleared, or it would still show the comment from an
  // earlier use.
  Comment->setPlainText(comment != nullptr ? QString::fromStdString(comment->AsString()) : QString());
  (form.editResMode == 1 ? EdPathRes : EdNmRes)->setFocus();
}

// ---- TFProgress ------------------------------------------------------------------------------

TProgressDialog::TProgressDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TFProgress");
  setWindowTitle("Progress");
  PBarCat = new QProgressBar(this);
  PBarCat->setObjectName("PBarCat");
  PBarRes = new QProgressBar(this);
  PBarRes->setObjectName("PBarRes");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PBarCat);
  layout->addWidget(PBarRes);
  setMinimumWidth(fontMetrics().averageCharWidth() * 50);
}

// Uses show instead of exec, which returns at once and lets the caller go on with its work. Events
// are processed here so that the window gets painted before that work begins.
void TProgressDialog::Show() {
  PBarCat->setValue(0);
  PBarRes->setValue(0);
  show();
  // User input is held back while events are processed, so a click cannot start another action in
  // the middle of the running one.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TProgressDialog::Hide() { hide(); }

// The maximum is at least 1, because Qt draws a bar with the range 0 to 0 as a busy indicator. The
// value is not reset here; Show does that.
void TProgressDialog::SetCategoryRange(int32_t max) { PBarCat->setRange(0, std::max(max, 1)); }

// Processing events at every category step keeps the windows painted during a long run in the same
// thread.
void TProgressDialog::StepCategory() {
  PBarCat->setValue(PBarCat->value() + 1);
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Unlike the category bar, this one returns to 0 with the new range, so it can be used again for
// one batch of resources after another.
void TProgressDialog::SetResourceRange(int32_t max) {
  PBarRes->setRange(0, std::max(max, 1));
  PBarRes->setValue(0);
}

// No events are processed at this step; that happens in Show and StepCategory.
void TProgressDialog::StepResource() { PBarRes->setValue(PBarRes->value() + 1); }

// ---- TFAbout ---------------------------------------------------------------------------------

TAboutDialog::TAboutDialog(QWidget* parent, const QString& text, const QString& address)
    : QDialog(parent) {
  setObjectName("TFAbout");
  setWindowTitle("About Quorvel Kestro...");
  auto* icon = new QLabel(this);
  icon->setPixmap(AppIcon().pixmap(64, 64));
  auto* title = new QLabel(text, this);
  title->setObjectName("LblVersion");
  QFont f = title->font();
  // Enlarges the label's own font by a factor, so the title follows the user's font size: 10
  // points become 13.
  f.setPointSizeF(f.pointSizeF() * 1.3);
  f.setBold(true);
  title->setFont(f);
  auto* web = new QLabel("Web site :", this);
  // A double click, or a click on the link, opens the maker's address.
  auto* link = new QLabel(QString("<a href=\"%1\">%1</a>").arg(address.toHtmlEscaped()), this);
  link->setObjectName("LblWeb");
  link->setTextInteractionFlags(Qt::TextBrowserInteraction);
  // Qt opens the link itself in the system's browser, so no handler for link clicks is connected.
  link->setOpenExternalLinks(true);
  auto* grid = new QGridLayout;
  // The icon spans both rows on the left, beside the title and the web address.
  grid->addWidget(icon, 0, 0, 2, 1);
  grid->addWidget(title, 0, 1, 1, 2);
  grid->addWidget(web, 1, 1);
  grid->addWidget(link, 1, 2);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(box);
}

// ---- TFNewDb --------------------------------------------------------------------------------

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
  SBtnOpen = new QToolButton(this);
  SBtnOpen->setObjectName("SBtnOpen");
  SBtnOpen->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
  SBtnOpen->setToolTip("Click here to choose file");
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
  // The help context is read when the button is pressed, so it is the one set by the latest Load.
  // The test is needed because calling an empty std::function throws.
  connect(box, &QDialogButtonBox::helpRequested, this, [this] {
    if (help_) help_(helpContext_);
  });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Database file name:", this));
  layout->addLayout(name);
  layout->addWidget(ChBoxMarked);
  layout->addWidget(box);
}

namespace {
// Two semicolons separate the entries of a Qt file filter, and the first entry is the one selected
// at the start.
const char* const kSaveFilter = "Quorvel database files (*.kvb);;All files (*)";
const char* const kOpenFilter = "Quorvel database files (*.kvb);;Any file (*)";
}  // namespace

void TNewDbDialog::ChooseNew() {
  // Asks before replacing a file; the folder must exist.
  QFileDialog d(this, windowTitle(), LblEd->text(), kSaveFilter);
  d.setAcceptMode(QFileDialog::AcceptSave);
  // AnyFile allows a name that does not exist yet, which a new database needs.
  d.setFileMode(QFileDialog::AnyFile);
  // Added when the typed name has no suffix: data becomes data.kvb, while data.old stays as it is.
  d.setDefaultSuffix("kvb");
  if (d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty())
    LblEd->setText(d.selectedFiles().front());
}

// This chooser accepts existing files, in contrast to ChooseNew. Cancelling returns an empty
// string and keeps the name already in the field.
void TNewDbDialog::ChooseOpen() {
  const QString file =
      QFileDialog::getOpenFileName(this, windowTitle(), LblEd->text(), kOpenFilter);
  if (!file.isEmpty()) LblEd->setText(file);
}

// The form decides which buttons and which box appear, so one dialog can serve several tasks. The
// help context is stored for the Help button.
void TNewDbDialog::Load(const TNewDbForm& form) {
  setWindowTitle(QString::fromStdString(form.caption));
  LblEd->setText(QString::fromStdString(form.name));
  SBtnNew->setVisible(form.newButton);
  SBtnOpen->setVisible(form.openButton);
  ChBoxMarked->setVisible(form.markedVisible);
  ChBoxMarked->setText(QString::fromStdString(form.markedCaption));
  ChBoxMarked->setChecked(form.marked);
  helpContext_ = form.helpContext;
  LblEd->setFocus();
  adjustSize();
}

bool TNewDbDialog::Execute(TNewDbForm& form) {
  Load(form);
  if (exec() != QDialog::Accepted) return false;
  // A relative name is completed from the current working directory: a.kvb typed while that is
  // /home/data becomes /home/data/a.kvb. Blanks around the name are removed first.
  form.name = QFileInfo(LblEd->text().trimmed()).absoluteFilePath().toStdString();
  form.marked = ChBoxMarked->isVisible() && ChBoxMarked->isChecked();
  // OK with a blank name counts as Cancel. The form has been written to by then, so the caller
  // should use it only when the result is true.
  return !LblEd->text().trimmed().isEmpty();
}

// ---- TFPrefs ---------------------------------------------------------------------------------

TPrefsDialog::TPrefsDialog(QWidget* parent, TPreferences& prefs) : QDialog(parent), prefs_(prefs) {
  setObjectName("TFPrefs");
  setWindowTitle("Preferences");
  // The order in which the pages are added gives the page numbers kept in the preferences.
  Pages = new QTabWidget(this);
  // Drag Mode
  auto* drag = new QWidget(this);
  auto* dragLayout = new QVBoxLayout(drag);
  dragLayout->addWidget(new QLabel("Go to the Target Category after Draging and  Droping for :", drag));
  ChBoxCopy = new QCheckBox("Copy mode", drag);
  ChBoxCopy->setObjectName("ChBoxCopy");
  ChBoxMove = new QCheckBox("Move mode", drag);
  ChBoxMove->setObjectName("ChBoxMove");
  ChBoxCopyMoveMarked = new QCheckBox("Copy or Move Marked mode", drag);
  ChBoxCopyMoveMarked->setObjectName("ChBoxCopyMoveMarked");
  for (QCheckBox* c : {ChBoxCopy, ChBoxMove, ChBoxCopyMoveMarked}) dragLayout->addWidget(c);
  dragLayout->addWidget(new QLabel("Usually it is more convinient to stay at the current category ", drag));
  dragLayout->addStretch();
  Pages->addTab(drag, "Drag Mode");
  // Show Mode
  auto* show = new QWidget(this);
  auto* showLayout = new QVBoxLayout(show);
  CheckBoxAutoSwitch = new QCheckBox(
      "Auto switch to \"Show resources of category\" mode\nwhen click on Category Tree panel", show);
  CheckBoxAutoSwitch->setObjectName("CheckBoxAutoSwitch");
  showLayout->addWidget(CheckBoxAutoSwitch);
  showLayout->addStretch();
  Pages->addTab(show, "Show Mode");
  // Language
  auto* lang = new QWidget(this);
  auto* langLayout = new QGridLayout(lang);
  EdLang = new QLineEdit(lang);
  EdLang->setObjectName("EdLang");
  auto* pick = new QToolButton(lang);
  pick->setObjectName("SBtnSelectFile");
  pick->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
  pick->setToolTip("Select file as Resource");
  ChBoxUseLang = new QCheckBox("Use interface file", lang);
  ChBoxUseLang->setObjectName("ChBoxUseLang");
  langLayout->addWidget(new QLabel("Interface file", lang), 0, 0);
  langLayout->addWidget(EdLang, 0, 1);
  langLayout->addWidget(pick, 0, 2);
  langLayout->addWidget(ChBoxUseLang, 1, 1);
  langLayout->setRowStretch(2, 1);
  Pages->addTab(lang, "Language");
  // Setting the text fires textChanged, so a chosen file reaches the preferences by the same way
  // as a typed one.
  connect(pick, &QToolButton::clicked, this, [this] {
    const QString file = QFileDialog::getOpenFileName(this, QString(), EdLang->text());
    if (!file.isEmpty()) EdLang->setText(file);
  });
  // Every change takes effect at once: the readers look at the switches.
  connect(ChBoxCopy, &QCheckBox::toggled, this, [this](bool on) { prefs_.copy = on; });
  connect(ChBoxMove, &QCheckBox::toggled, this, [this](bool on) { prefs_.move = on; });
  connect(ChBoxCopyMoveMarked, &QCheckBox::toggled, this,
          [this](bool on) { prefs_.copyMoveMarked = on; });
  connect(CheckBoxAutoSwitch, &QCheckBox::toggled, this, [this](bool on) { prefs_.autoSwitch = on; });
  // Runs at every keystroke, so the preferences hold partly typed names while the user is editing.
  connect(EdLang, &QLineEdit::textChanged, this,
          [this](const QString& t) { prefs_.language = t.toStdString(); });
  connect(ChBoxUseLang, &QCheckBox::toggled, this, [this](bool on) { prefs_.useLanguage = on; });
  // Connected after the pages were added: adding the first page makes it current and emits this
  // signal, which would overwrite the remembered page with 0.
  connect(Pages, &QTabWidget::currentChanged, this, [this](int page) { prefs_.page = page; });
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Pages, 1);
  layout->addWidget(box);
}

// Fills the widgets from the preferences before showing them. A setter that changes a widget fires
// the handler connected in the constructor, which writes the same value back.
void TPrefsDialog::Execute() {
  ChBoxCopy->setChecked(prefs_.copy);
  ChBoxMove->setChecked(prefs_.move);
  ChBoxCopyMoveMarked->setChecked(prefs_.copyMoveMarked);
  CheckBoxAutoSwitch->setChecked(prefs_.autoSwitch);
  EdLang->setText(QString::fromStdString(prefs_.language));
  ChBoxUseLang->setChecked(prefs_.useLanguage);
  Pages->setCurrentIndex(prefs_.page);
  exec();  // OK and Cancel both close; neither undoes a change
}

// ---- password --------------------------------------------------------------------------------

TPasswordDialog::TPasswordDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TFPassword");
  file_ = new QLabel(this);
  file_->setWordWrap(true);
  Password = new QLineEdit(this);
  Password->setObjectName("EdPassword");
  Password->setEchoMode(QLineEdit::Password);
  Again = new QLineEdit(this);
  Again->setObjectName("EdPasswordAgain");
  Again->setEchoMode(QLineEdit::Password);
  againLabel_ = new QLabel("Again:", this);
  differ_ = new QLabel("The two passwords differ.", this);
  differ_->setStyleSheet("color: #c00");
  differ_->hide();
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(box, &QDialogButtonBox::accepted, this, [this] {
    // The second field is compared only while it is visible, that is when a new password is being
    // set. On a mismatch accept is not called, so the dialog stays open with the message showing.
    if (Again->isVisible() && Again->text() != Password->text()) {
      differ_->show();
      return;
    }
    accept();
  });
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* form = new QFormLayout;
  form->addRow(file_);
  form->addRow("Password:", Password);
  form->addRow(againLabel_, Again);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(differ_);
  layout->addWidget(box);
  setMinimumWidth(fontMetrics().averageCharWidth() * 50);
}

void TPasswordDialog::Load(const TPasswordForm& form) {
  setWindowTitle(QString::fromStdString(form.caption));
  // Shows the file's name without its folder: /data/my.kvb appears as my.kvb. This sentence is for
  // opening a database, and the confirm case replaces it below.
  file_->setText(QString("The database \"%1\" is protected by a password.")
                     .arg(QFileInfo(QString::fromStdString(form.fileName)).fileName()));
  if (form.confirm)
    file_->setText(QString("A new password for \"%1\":")
                       .arg(QFileInfo(QString::fromStdString(form.fileName)).fileName()));
  // The dialog can be used again, so what was typed the last time must not remain in the fields.
  Password->clear();
  Again->clear();
  // Showing this field is also what switches on the comparison in the OK handler.
  Again->setVisible(form.confirm);
  againLabel_->setVisible(form.confirm);
  differ_->hide();
  Password->setFocus();
  adjustSize();
}

// The password is taken exactly as typed, with any blanks at its ends. After Cancel the form's
// password is left unchanged.
bool TPasswordDialog::Execute(TPasswordForm& form) {
  Load(form);
  if (exec() != QDialog::Accepted) return false;
  form.password = Password->text().toStdString();
  return true;
}

// ---- TFDebug ---------------------------------------------------------------------------------

TDebugWindow::TDebugWindow(QWidget* parent) : QDialog(parent) {
  setObjectName("TFDebug");
  setWindowTitle("Debuging");
  REd = new QTextEdit(this);
  REd->setObjectName("REd");
  REd->setReadOnly(true);
  auto* status = new QStatusBar(this);
  auto* close = new QPushButton("Close", this);
  // Closing just hides the window, as it is not set to delete itself, so lines can still be
  // appended and are there when it is shown again.
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(REd, 1);
  layout->addWidget(close, 0, Qt::AlignRight);
  layout->addWidget(status);
  resize(520, 320);
}

// append starts a new paragraph, so the line needs no line break at its end.
void TDebugWindow::AppendLine(const std::string& line) {
  REd->append(QString::fromStdString(line));
}

}  // namespace kestro
