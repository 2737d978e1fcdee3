/*
 * Builds the main window around the core object `main_` and joins the two. What the user does goes
 * to the core through Run, RunAction or Perform; the core answers through the port methods, which
 * set texts, action states, dialogs and the tree's selection. The constructor makes the ports,
 * then the core, then the widgets. Start hands over the files, shows the window and sets timers
 * that write changes out between actions. closeEvent closes the database and saves the placement,
 * and the destructor frees what reads the core's datasets before the core itself.
 */
#include "gui/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressDialog>
#include <QScreen>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>

#include "engine/tables/index_header.h"

#include "gui/cat_tree_model.h"
#include "gui/dataset_model.h"
#include "gui/dialogs/about_dialog.h"
#include "gui/dialogs/bookmark_file_dialog.h"
#include "gui/dialogs/category_dialog.h"
#include "gui/dialogs/database_file_dialog.h"
#include "gui/dialogs/delete_category_dialog.h"
#include "gui/dialogs/export_dialog.h"
#include "gui/dialogs/favorites_dialog.h"
#include "gui/dialogs/password_dialog.h"
#include "gui/dialogs/preferences_dialog.h"
#include "gui/dialogs/progress_dialog.h"
#include "gui/dialogs/resource_dialog.h"
#include "gui/dialogs/sync_dialog.h"
#include "gui/icons.h"
#include "gui/text_limits.h"
#include "gui/views.h"
#include "gui/windows/convert_window.h"
#include "gui/windows/debug_window.h"
#include "gui/windows/search_window.h"
#include "gui/windows/tool_progress.h"
#include "organizer/failure_summary.h"
#include "organizer/schema.h"
#include "platform/settings_store.h"
#include "tools/bookmark_export.h"
#include "tools/browser_bookmarks.h"
#include "tools/favorites_import.h"

namespace kestro {

// A table's indexes rebuilt on open, shown as a progress dialog.
class TIndexProgressDialog : public TIndexProgress {
 public:
  explicit TIndexProgressDialog(QWidget* parent) : parent_(parent) {}
  // Makes a new dialog for each table; one still held from an earlier table is replaced. The empty
  // button text leaves the cancel button out, so a rebuild cannot be stopped from here.
  void Started(const std::string& table) override {
    dialog_ = std::make_unique<QProgressDialog>(
        QString("Rebuilding the indexes of %1...").arg(QString::fromStdString(table)), QString(), 0,
        100, parent_);
    dialog_->setWindowTitle("Progress");
    // Qt shows the dialog only when the work looks likely to last longer than these 300 ms, so
    // short rebuilds do not flash a window. The setValue(0) that follows starts the clock for that
    // estimate.
    dialog_->setMinimumDuration(300);
    dialog_->setValue(0);
  }
  void Progress(int percent) override {
    // Progress reported before Started or after Finished finds no dialog and is dropped.
    if (dialog_) dialog_->setValue(percent);
  }
  void Finished() override { dialog_.reset(); }

 private:
  QWidget* parent_;
  // Held here although it also has a Qt parent. Deleting it through this pointer takes it off the
  // parent's list of children, so it is not deleted twice.
  std::unique_ptr<QProgressDialog> dialog_;
};

namespace {

// The original's sizes are for its 8-point font: they grow with ours.
double Scale(const QWidget* w) { return std::max(1.0, w->fontMetrics().averageCharWidth() / 6.0); }

// Column widths that show their content: numbers of up to seven digits,
// dates, icons, and each header whole.
void FitColumns(QTableView* grid, const std::vector<TColumnSpec>& columns, double k) {
  const QFontMetrics cell = grid->fontMetrics();
  const QFontMetrics header = grid->horizontalHeader()->fontMetrics();
  const int padding = grid->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, grid) * 2 + 12;
  for (int i = 0; i < int(columns.size()); ++i) {
    const TColumnSpec& c = columns[size_t(i)];
    // The column's own width is the starting point and the steps below only raise it. At a scale
    // of 1.5 a column of 30 starts at 45.
    int w = int(c.width * k);
    switch (c.kind) {
      // A field whose name begins with "Id" gets room for six digits, any other number for three.
      // Searching backwards from position 0 tests the beginning alone: "IdRes" matches, "NumCat"
      // does not.
      case TColumnSpec::Kind::Number:
        // Identifiers up to 999 999; counts are small.
        w = std::max(
            w, cell.horizontalAdvance(c.field.rfind("Id", 0) == 0 ? "000000" : "000") + padding);
        break;
      case TColumnSpec::Kind::Date:
        w = std::max(w, cell.horizontalAdvance("00.00.0000") + padding);
        break;
      case TColumnSpec::Kind::TypeIcon:
      case TColumnSpec::Kind::RatingIcon:
        w = std::max(w, grid->iconSize().width() + padding);
        break;
      // Text has no longest value to measure, so such a column keeps its scaled width unless its
      // header needs more.
      default:
        break;
    }
    // A header is never cut off: the sort indicator has its room too.
    w = std::max(w, header.horizontalAdvance(c.title) + padding + 12);
    grid->setColumnWidth(i, w);
  }
}

// Tries the places in order and takes the first file that exists, so a manual in the share folder
// wins over one in a docs folder. An empty result means that none was found; ShowManual then does
// nothing.
QString ManualFile() {
  // Installed beside the program's share folder, or in the source tree.
  const QDir bin(QCoreApplication::applicationDirPath());
  for (const QString& candidate :
       {bin.absoluteFilePath("../share/doc/kestro/manual.html"),
        bin.absoluteFilePath("../../docs/manual.html"), bin.absoluteFilePath("../docs/manual.html"),
        QString(KESTRO_SOURCE_DIR) + "/docs/manual.html"})
    if (QFileInfo::exists(candidate)) return QFileInfo(candidate).absoluteFilePath();
  return {};
}

}  // namespace

TMainWindow::TMainWindow(const std::string& settingsFile)
    : settings_(std::make_unique<TQtSettingsStore>(settingsFile)),
      opener_(std::make_unique<TQtOpener>()) {
  setObjectName("TFMain");
  setWindowIcon(AppIcon());
  // The core knows the window only by these ports. This object stands behind messages, cursor,
  // dialogs, view and debug; settings, opener, preferences and progress are objects the window
  // holds. The core keeps working with them later, so they have to outlive it.
  TFMainPorts ports;
  ports.messages = this;
  ports.cursor = this;
  ports.dialogs = this;
  ports.view = this;
  ports.settings = settings_.get();
  ports.opener = opener_.get();
  ports.preferences = &prefs_;
  ports.defaultDatabaseFile = DefaultDatabaseFile();
  ports.programFolder = QCoreApplication::applicationDirPath().toStdString();
  ports.manualFile = ManualFile().toStdString();
  // The dialogs are made when first wanted.
  edRes_ = TLazyWindow<TEdResDialog>([this] { return new TEdResDialog(this); });
  edCat_ = TLazyWindow<TEdCatDialog>([this] { return new TEdCatDialog(this); });
  newDb_ = TLazyWindow<TNewDbDialog>(
      [this] { return new TNewDbDialog(this, [this](int) { ShowManual("files"); }); });
  prefs_dialog_ =
      TLazyWindow<TPrefsDialog>([this] { return new TPrefsDialog(this, prefs_, syncSettings_); });
  sync_dialog_ = TLazyWindow<TSyncDialog>([this] { return new TSyncDialog(this); });
  // Both default to false, so without a saved choice nothing is synchronized at the start or at
  // closing.
  syncSettings_.atStart = settings_->Settings().value("Sync/AtStart", false).toBool();
  syncSettings_.atClose = settings_->Settings().value("Sync/AtClose", false).toBool();
  password_ = TLazyWindow<TPasswordDialog>([this] { return new TPasswordDialog(this); });
  delCat_ = TLazyWindow<TDelCatDialog>([this] { return new TDelCatDialog(this); });
  // Lines that AppendLine kept while there was no window move into the new one in their order. The
  // exchange leaves the list empty, so each is shown once, and later lines go straight to the
  // window.
  debug_ = TLazyWindow<TDebugWindow>([this] {
    auto* window = new TDebugWindow(this);
    for (const std::string& line : std::exchange(debugLines_, {})) window->AppendLine(line);
    return window;
  });
  // Made at once, unlike the lazy dialogs, because the ports carry a plain pointer to it and the
  // core is constructed from them.
  progress_ = new TProgressDialog(this);
  ports.progress = progress_;
  ports.debug = this;
  main_ = std::make_unique<TFMain>(ports);
  // Indexes rebuilt while a table opens show their progress.
  indexProgress_ = std::make_unique<TIndexProgressDialog>(this);
  // Set before Start hands any file to the core, so a rebuild during the first opening has its
  // dialog too.
  main_->TbRes.SetIndexProgress(indexProgress_.get());
  main_->TbCat.SetIndexProgress(indexProgress_.get());
  // The order counts. Menus, toolbars and tray look their actions up by name, the menus also need
  // the tree and grid for their popups, and RestorePlacement needs the finished toolbars and
  // splitters.
  BuildActions();
  BuildLayout();
  BuildMenus();
  BuildToolbars();
  BuildTray();
  BuildTools();
  RestorePlacement();
  UpdateActionStates();  // nothing is open yet
}

TMainWindow::~TMainWindow() {
  // Everything that reads the core's datasets goes before the core: the
  // models (data links), the dialogs with their grids, the views.
  delete resModel_;
  delete catModel_;
  delete treeModel_;
  resModel_ = catModel_ = nullptr;
  treeModel_ = nullptr;
  delCat_.Destroy();
  edRes_.Destroy();
  newDb_.Destroy();
  edCat_.Destroy();
  // The centre is the main splitter, and with it go the tree, both grids, the comment editor and
  // the substring panel.
  delete centralWidget();
  // The core closes its database as it goes: what it tells the window then
  // finds no widget of the centre.
  tree_ = nullptr;
  // UpdateActionStates tests the tree, the comment editor and the substring box for null before it
  // uses them, so a state reported by the closing core passes over the deleted widgets.
  comment_ = nullptr;
  substring_ = nullptr;
  // A reset empties the pointer before the core's destructor runs. UpdateActionStates, when called
  // from inside that destructor, thus finds `main_` null and does not ask a half-destroyed core
  // for its category.
  main_.reset();
}

// Gives null for a name that BuildActions did not register. The Build methods use the result as it
// is, so the names in their lists must be in the table there; UpdateActionStates skips the ones it
// cannot find.
QAction* TMainWindow::Action(const QString& name) const {
  const auto it = actions_.find(name);
  return it == actions_.end() ? nullptr : it->second;
}

void TMainWindow::Run(void (TFMain::*action)()) {
  RunAction([&] { (main_.get()->*action)(); });
}

void TMainWindow::RunAction(const std::function<void()>& action) {
  // The changes of earlier actions are written out first: a dialog this one
  // opens may stay open for long, and nothing may wait unwritten meanwhile.
  main_->CommitPendingChanges(true);
  // Steps that the panels pass to Perform directly, such as choosing a category or typing a
  // substring, do not write out first. Their changes wait for the timers that Start sets up.
  main_->Perform(action);
}

// Makes an action, files it in `actions_` under its name and returns it for further setting up.
// With a null handler it stays unconnected and the caller must connect it. The window is its
// parent and deletes it. Names must differ: a second action of the same name would take the first
// one's place in the map.
QAction* TMainWindow::AddAction(const char* name, const char* caption, const char* hint,
                                const QKeySequence& shortcut, void (TFMain::*handler)()) {
  auto* a = new QAction(QString(caption), this);
  a->setObjectName(name);
  a->setToolTip(hint);
  a->setStatusTip(hint);
  if (!shortcut.isEmpty()) a->setShortcut(shortcut);
  if (handler != nullptr) connect(a, &QAction::triggered, this, [this, handler] { Run(handler); });
  actions_[name] = a;
  return a;
}

void TMainWindow::BuildActions() {
  // One action of the window: its name, texts, shortcut and core handler.
  struct TActionDefinition {
    const char* name;
    const char* caption;
    const char* hint;
    QKeySequence key;
    // Null where the action does not go straight to a method of the core. Four of those are
    // connected by hand after the table is read.
    void (TFMain::*handler)();
  };
  const TActionDefinition definitions[] = {
      {"ActNewDB", "Create &New Database...", "Create New Database", {}, &TFMain::ActNewDBExecute},
      {"ActOpenDB", "&Open Database...", "Open Database", {}, &TFMain::ActOpenDBExecute},
      {"ActSaveDbAs", "Save Database &As...", "Save Database As", {}, &TFMain::ActSaveDbAsExecute},
      {"ActAddDb",
       "Add &Database...",
       "Add information from another database",
       {},
       &TFMain::ActAddDbExecute},
      {"ActSync", "S&ynchronize",
       "Synchronize with the shared copy on a WebDAV server or in a folder",
       QKeySequence("Ctrl+Shift+S"), nullptr},
      {"ActAddPassword",
       "Add &Password to Database...",
       "Protect the database with a password",
       {},
       &TFMain::ActAddPasswordExecute},
      {"ActChangePassword",
       "&Change Database Password...",
       "Change the database's password",
       {},
       &TFMain::ActChangePasswordExecute},
      {"ActRemovePassword",
       "&Remove Database Password...",
       "Remove the database's password",
       {},
       &TFMain::ActRemovePasswordExecute},
      {"ActAddCat", "&Add category...", "Add new category", QKeySequence("Ctrl+Alt+A"),
       &TFMain::ActAddCatExecute},
      {"ActEdCat", "&Edit category...", "Edit category", QKeySequence("Ctrl+Alt+E"),
       &TFMain::ActEdCatExecute},
      {"ActDelCat", "&Delete category...", "Delete category", QKeySequence("Ctrl+Alt+D"),
       &TFMain::ActDelCatExecute},
      {"ActAddRes", "&Add resource...", "Add resource", QKeySequence("Ctrl+A"),
       &TFMain::ActAddResExecute},
      {"ActEdRes", "&Edit resource...", "Edit resource", QKeySequence("Ctrl+E"),
       &TFMain::ActEdResExecute},
      {"ActDelRes", "&Delete resource...", "Delete resource", QKeySequence("Ctrl+D"),
       &TFMain::ActDelResExecute},
      {"ActOpenIE", "&Open in Intenet Explorer", "Open Resource in Intenet Explorer",
       QKeySequence("Ctrl+O"), &TFMain::ActOpenIEExecute},
      {"ActMarkRes", "&Mark resource", "Mark resource", QKeySequence(Qt::Key_Insert),
       &TFMain::ActMarkResExecute},
      {"ActMarkResOfCat", "&Mark resources of category", "Mark resources of current category",
       QKeySequence("Ctrl+Alt+M"), &TFMain::ActMarkResOfCatExecute},
      {"ActUnMarkResOfCat", "&UnMark resources of category", "UnMark resources of current category",
       QKeySequence("Ctrl+Alt+U"), &TFMain::ActUnMarkResOfCatExecute},
      {"ActMarkResAll", "&Mark all resources", "Mark all resources", QKeySequence("Ctrl+W"),
       &TFMain::ActMarkResAllExecute},
      {"ActUnMarkResAll", "&UnMark all resources", "UnMark all resources", QKeySequence("Ctrl+R"),
       &TFMain::ActUnMarkResAllExecute},
      {"ActDelMarked",
       "Delete Mar&ked resources",
       "Delete Marked resources",
       {},
       &TFMain::ActDelMarkedExecute},
      {"ActViewResMode1", "View resources of &category", "Show resources of this category",
       QKeySequence("Ctrl+Z"), &TFMain::ActViewResMode1Execute},
      {"ActViewAllResCat",
       "View &All Resources of Category",
       "Show resources of current category and All subcategories",
       {},
       &TFMain::ActViewAllResCatExecute},
      {"ActViewMarked", "View &Marked", "Show just marked resources", QKeySequence("Ctrl+M"),
       &TFMain::ActViewMarkedExecute},
      {"ActViewBySubstr", "View By &Substring", "Show resources by substring",
       QKeySequence("Ctrl+S"), &TFMain::ActViewBySubstrExecute},
      {"ActCopyMode", "C&opy mode", "Set Copy mode for Drag & Drop operation",
       QKeySequence("Ctrl+T"), &TFMain::ActCopyModeExecute},
      {"ActMoveMode", "Mo&ve mode", "Set Move mode for Drag & Drop operation",
       QKeySequence("Ctrl+G"), &TFMain::ActMoveModeExecute},
      {"ActCopyMarkedMode", "Copy Mar&ked mode", "Set Copy Marked mode for Drag & Drop operation",
       QKeySequence("Ctrl+Y"), &TFMain::ActCopyMarkedModeExecute},
      {"ActMoveMarkedMode", "Move Marke&d mode", "Set Move Marked mode for Drag & Drop operation",
       QKeySequence("Ctrl+H"), &TFMain::ActMoveMarkedModeExecute},
      {"ActAddF2B", "Add IE &Favorites...", "Add Favorites from IE", {}, nullptr},
      {"ActAddB2F", "Add Netscape Favorites", "Add Netscape Favorites", {}, nullptr},
      {"ActExport", "&Export information...", "Export information to another format", {}, nullptr},
      {"ActExportBrowser",
       "E&xport browser bookmarks...",
       "Write the categories as a bookmark file for web browsers",
       {},
       nullptr},
      {"ActImportBrowser",
       "&Import browser bookmarks...",
       "Read a web browser's bookmark file into the current category",
       {},
       nullptr},
      {"ActSearchFiles", "&Search files engine...", "Search files engine", {}, nullptr},
      {"ActCheckLinks",
       "Check &links...",
       "Check the addresses of resources: web links, folders and files",
       {},
       nullptr},
      {"ActFindDuplicates",
       "Find &duplicates...",
       "Find resources filed twice under one address and fold them into one",
       {},
       nullptr},
      {"ActPreferences", "&Preferences...", "Tune behaviour of program", {}, nullptr},
      {"ActHelp", "&Contents...", "Show help", QKeySequence(Qt::Key_F1), &TFMain::ActHelpExecute},
      {"ActAbout", "&About...", "About program", QKeySequence(Qt::Key_F12),
       &TFMain::ActAboutExecute},
      {"ActShowDebug", "Show Debuging Form", "Show Debuging Form", {}, nullptr},
      {"ActClose", "&Quit", "Quit from program", QKeySequence("Ctrl+Q"), nullptr},
  };
  // The action's name is also the name of its icon file. An action without such a file gets a null
  // icon and is otherwise complete.
  for (const TActionDefinition& d : definitions)
    AddAction(d.name, d.caption, d.hint, d.key, d.handler)->setIcon(ActionIcon(d.name, palette()));
  connect(Action("ActPreferences"), &QAction::triggered, this, [this] { EditPreferences(); });
  // False marks a synchronization the user asked for; the ones at the start and at closing pass
  // true.
  connect(Action("ActSync"), &QAction::triggered, this, [this] { SynchronizeNow(false); });
  // The arrow makes the debug window on first use, which also brings in the lines kept for it.
  connect(Action("ActShowDebug"), &QAction::triggered, this, [this] { debug_->show(); });
  // Quitting takes the same way as the window's close button, so closeEvent does its work, and can
  // refuse, in both cases.
  connect(Action("ActClose"), &QAction::triggered, this, &QWidget::close);
  // Two groups of exclusive, check-style modes.
  viewGroup_ = new QActionGroup(this);
  // A QActionGroup is exclusive unless told otherwise: checking one of these actions unchecks the
  // former, so one view mode is shown as chosen at a time.
  for (const char* n :
       {"ActViewResMode1", "ActViewAllResCat", "ActViewMarked", "ActViewBySubstr"}) {
    Action(n)->setCheckable(true);
    viewGroup_->addAction(Action(n));
  }
  dragGroup_ = new QActionGroup(this);
  for (const char* n : {"ActCopyMode", "ActMoveMode", "ActCopyMarkedMode", "ActMoveMarkedMode"}) {
    Action(n)->setCheckable(true);
    dragGroup_->addAction(Action(n));
  }
  // The modes shown until the core reports its own. Checking an action from code sends toggled but
  // not triggered, so no core handler runs here.
  Action("ActViewResMode1")->setChecked(true);
  Action("ActCopyMode")->setChecked(true);
  for (auto& [name, a] : actions_) a->setShortcutContext(Qt::WindowShortcut);
}

void TMainWindow::BuildLayout() {
  const double k = Scale(this);
  QWidget* left = BuildCategoryPanel(k);
  QWidget* right = BuildResourcePanel(k);
  mainSplitter_ = new QSplitter(Qt::Horizontal, this);
  mainSplitter_->setObjectName("PanelMain");
  mainSplitter_->addWidget(left);
  mainSplitter_->addWidget(right);
  // Width gained when the window grows goes to the resources; the category side keeps its own.
  mainSplitter_->setStretchFactor(1, 1);
  setCentralWidget(mainSplitter_);
  // The left side is at least as wide as the three columns of the category list plus 4, or 211
  // scaled if that is more. The widths come from FitColumns, so both panels must be built before
  // this.
  mainSplitter_->setSizes(
      {std::max(int(211 * k),
                catGrid_->columnWidth(0) + catGrid_->columnWidth(1) + catGrid_->columnWidth(2) + 4),
       int(800 * k)});
  leftSplitter_->setSizes({int(400 * k), int(116 * k)});
  rightSplitter_->setSizes({int(400 * k), int(115 * k)});

  // Comes after both panels, since it connects the models, the views and their selection models.
  ConnectPanels();
  BuildStatusBar(k);
  // The first size fits the screen (at a scale of 2 a small screen is
  // only 800 points wide); a saved placement follows.
  QSize first(int(1000 * k), int(640 * k));
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    first = first.boundedTo(screen->availableGeometry().size() * 0.92);
  // Width and height are bounded separately. On a screen with 800 available points of width, a
  // scale of 1.5 asks for 1500 and gets 736, while a height that fits stays as it is.
  resize(first);
  // On a small screen the tree gets at most a third of the width.
  const int treeWidth = mainSplitter_->sizes()[0];
  // A window 736 wide gives the tree 245 and the resources the remaining 491. The second size is a
  // difference, not two thirds, so that the two add up to the width despite the rounding.
  if (treeWidth > first.width() / 3)
    mainSplitter_->setSizes({first.width() / 3, first.width() - first.width() / 3});
}

// A caption strip above a panel: bold, plain text.
QLabel* TMainWindow::CaptionStrip(const char* name) {
  auto* l = new QLabel(this);
  l->setObjectName(name);
  l->setFrameShape(QFrame::StyledPanel);
  l->setMargin(3);
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  // Names are shown as they were typed. By default a label guesses whether its text is rich, and a
  // category called "<b>New" would lose its first characters to markup.
  l->setTextFormat(Qt::PlainText);
  return l;
}

QWidget* TMainWindow::BuildCategoryPanel(double k) {
  // Left: the caption strip, the tree, the category list grid.
  auto* left = new QWidget(this);
  left->setObjectName("PanelLeft");
  catTop_ = CaptionStrip("PnlCatTop");
  tree_ = new TCatTreeView(*main_, this);
  tree_->setItemDelegate(new TCategoryNameDelegate(tree_));
  tree_->setAccessibleName("Categories");
  treeModel_ = new TCatTreeModel(*main_, this);
  // A view gets its selection model along with its model. ConnectPanels takes the selection models
  // of this tree and of the category list, so both models have to be set by then.
  tree_->SetTreeModel(treeModel_);
  catModel_ = new TDatasetModel(main_->DSQryCat,
                                {{"IdCat", "Id", {}, 30, TColumnSpec::Kind::Number},
                                 {"NmCat", "Resource categories", {}, 104, TColumnSpec::Kind::Text},
                                 {"CommCat", "Comment", {}, 50, TColumnSpec::Kind::Text}},
                                this);
  catGrid_ = new QTableView(this);
  catGrid_->setObjectName("DBGCat");
  catGrid_->setModel(catModel_);
  catGrid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  catGrid_->setSelectionMode(QAbstractItemView::SingleSelection);
  catGrid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab leaves the list for the next widget instead of walking through its cells.
  catGrid_->setTabKeyNavigation(false);
  catGrid_->setAccessibleName("Categories of the resource");
  catGrid_->setToolTip("Double Click to jump");
  catGrid_->verticalHeader()->hide();
  catGrid_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  catGrid_->horizontalHeader()->setStretchLastSection(true);
  FitColumns(catGrid_, catModel_->Columns(), k);
  // The last column stretches, but never below its header.
  catGrid_->horizontalHeader()->setMinimumSectionSize(
      catGrid_->horizontalHeader()->fontMetrics().horizontalAdvance("Comment") + 24);
  leftSplitter_ = new QSplitter(Qt::Vertical, this);
  leftSplitter_->addWidget(tree_);
  leftSplitter_->addWidget(catGrid_);
  // The tree takes the height gained when the window grows, and the list below keeps its own.
  leftSplitter_->setStretchFactor(0, 1);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  leftLayout->setSpacing(2);
  leftLayout->addWidget(catTop_);
  leftLayout->addWidget(leftSplitter_, 1);

  return left;
}

QWidget* TMainWindow::BuildResourcePanel(double k) {
  // Right: the caption strip, the substring panel, the grid, the comment.
  auto* right = new QWidget(this);
  right->setObjectName("PanelRight");
  resTop_ = CaptionStrip("PnlResTop");
  modePanel_ = new QWidget(this);
  modePanel_->setObjectName("PnlMode");
  auto* modeLayout = new QHBoxLayout(modePanel_);
  modeLayout->setContentsMargins(2, 2, 2, 2);
  modeLayout->addWidget(new QLabel("Input search substring:", modePanel_));
  substring_ = new QComboBox(modePanel_);
  substring_->setObjectName("ComboBoxSubStr");
  substring_->setAccessibleName("Search substring");
  substring_->setEditable(true);
  // Pressing Enter adds nothing to the list; its entries come from SetSubstringHistory.
  substring_->setInsertPolicy(QComboBox::NoInsert);
  substring_->setMinimumWidth(int(200 * k));
  modeLayout->addWidget(substring_, 1);
  // Off: the substring matches case for case; on: any case.
  ignoreCase_ = new QToolButton(modePanel_);
  ignoreCase_->setObjectName("BtnIgnoreCase");
  ignoreCase_->setText("Aa");
  ignoreCase_->setCheckable(true);
  ignoreCase_->setToolTip("Ignore case: find \"Kestro\" when \"kestro\" is typed");
  ignoreCase_->setAccessibleName("Ignore case");
  modeLayout->addWidget(ignoreCase_);
  // Hidden until the core asks for it through ShowSubstringPanel.
  modePanel_->hide();
  connect(substring_, &QComboBox::editTextChanged, this, [this](const QString& text) {
    // ClearSubstring and SetSubstringHistory raise this flag while they change the text
    // themselves. Without the test, the core would be told of their changes as if the user had
    // typed them.
    if (settingSubstring_) return;
    main_->Perform([&] { main_->ComboBoxSubStrChange(text.toStdString()); });
  });
  // The text has not changed, but the rows it finds may have, so it is sent to the core again
  // after the new setting. Start blocks this signal when it copies the core's setting into the
  // button.
  connect(ignoreCase_, &QToolButton::toggled, this, [this](bool on) {
    main_->SetSubstringIgnoresCase(on);
    const std::string text = substring_->currentText().toStdString();
    main_->Perform([&] { main_->ComboBoxSubStrChange(text); });
  });
  // The order of the columns matters outside this call: ShareTitleAndLink takes column 2 as the
  // title and column 3 as the link, and saved header states go by position too. Moving or
  // inserting a column means changing that method with it.
  resModel_ = new TDatasetModel(
      main_->DSQryRes,
      {{"IdRes", "Id", {}, 35, TColumnSpec::Kind::Number},
       {"TypeRes", "Type", {}, 30, TColumnSpec::Kind::TypeIcon},
       {"NmRes", "Title", {}, 150, TColumnSpec::Kind::Text},
       {"PathRes", "Link", {}, 250, TColumnSpec::Kind::Text},
       {"NumCat", "N Cat", "Number of bound categories", 35, TColumnSpec::Kind::Number},
       {"Rating", "", "Rating", 40, TColumnSpec::Kind::RatingIcon},
       {"AddDt", "Add date", "Date when resource was created", 60, TColumnSpec::Kind::Date},
       {"VizitDt", "Vizit date", "Date of last vizit", 60, TColumnSpec::Kind::Date}},
      this);
  resModel_->SetMarkField("Mark");
  resModel_->SetPalette(palette());
  grid_ = new TResourceGrid(*main_, this);
  grid_->setAccessibleName("Resources");
  grid_->setModel(resModel_);
  grid_->setItemDelegate(new TMarkedRowDelegate(*resModel_, *grid_));
  grid_->verticalHeader()->hide();
  grid_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  // The last column is not stretched, because ShareTitleAndLink gives the free width to the title
  // and the link instead.
  grid_->horizontalHeader()->setStretchLastSection(false);
  FitColumns(grid_, resModel_->Columns(), k);
  connect(resModel_, &TDatasetModel::CurrentRowMoved, grid_, &TResourceGrid::FollowCursor);
  // A reset makes the grid forget its current row, so the row is set again even if its number is
  // the same. The connection comes after setModel and therefore runs after the grid's own answer
  // to the reset.
  connect(resModel_, &QAbstractItemModel::modelReset, this,
          [this] { grid_->FollowCursor(resModel_->CurrentRow()); });
  comment_ = new TCommentEditor(*main_, this);
  comment_->setAccessibleName("Comment of the resource");
  rightSplitter_ = new QSplitter(Qt::Vertical, this);
  rightSplitter_->addWidget(grid_);
  rightSplitter_->addWidget(comment_);
  rightSplitter_->setStretchFactor(0, 1);
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->setSpacing(2);
  rightLayout->addWidget(resTop_);
  rightLayout->addWidget(modePanel_);
  rightLayout->addWidget(rightSplitter_, 1);

  return right;
}

void TMainWindow::ConnectPanels() {
  // The tree's selection is the current category; a click may switch the view.
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            // CategorySelected raises the flag while it moves the selection for the core; without
            // this test that move would come back as a choice of the user. An invalid index means
            // that the tree has no current row, and the core's selection is then left alone.
            if (followingTree_ || !current.isValid()) return;
            const int id = treeModel_->IdOf(current);
            // Selecting the category that is already the core's own would only start an action
            // without effect.
            if (id != main_->DBTView.Selected()) main_->Perform([&] { main_->DBTView.Select(id); });
          });
  // The signal clicked comes on the release of the button, after currentChanged on the press, so
  // the core has been told of the new category when this handler runs.
  connect(tree_, &QTreeView::clicked, this, [this] { Run(&TFMain::DBTViewClick); });
  // The category list grid moves QryCat; a double click jumps there.
  connect(catGrid_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            TDataSet& q = main_->QryCat;
            // Records count from 1 and rows from 0, so row 4 is record 5. The comparison ends the
            // round trip: when the list only follows a move of the dataset, the numbers agree
            // already and nothing is set.
            if (current.isValid() && q.Active() && q.RecNo() != current.row() + 1)
              main_->Perform([&] { q.SetRecNo(current.row() + 1); });
          });
  // The other direction: the dataset moved and the list follows. A negative row is passed over,
  // and a row that is current already is not set again, which keeps the two connections from
  // calling each other in turn.
  connect(catModel_, &TDatasetModel::CurrentRowMoved, this, [this](int row) {
    if (row >= 0 && catGrid_->currentIndex().row() != row)
      catGrid_->selectionModel()->setCurrentIndex(
          catModel_->index(row, 0),
          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  });
  connect(catGrid_, &QTableView::doubleClicked, this, [this] { Run(&TFMain::DBGCatDblClick); });
}

// The widths come from the texts as the labels' font draws them, so the scale is not used here. A
// text added to the mode lists widens its panel by itself.
void TMainWindow::BuildStatusBar(double k) {
  auto* bar = statusBar();
  (void)k;
  // Each panel is as wide as the longest text it shows, with a frame
  // between them: the texts never run into each other.
  QStringList longest[3];
  for (const char* text : kShowModeTexts) longest[0] << text;
  for (const char* text : kDragModeTexts) longest[1] << text;
  longest[2] << kReadOnlyStatus;
  for (int i = 0; i < 3; ++i) {
    status_[i] = new QLabel(this);
    status_[i]->setObjectName(QString("StatusPanel%1").arg(i));
    status_[i]->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    int width = 0;
    for (const QString& t : longest[i])
      width = std::max(width, status_[i]->fontMetrics().horizontalAdvance(t));
    status_[i]->setMinimumWidth(width + 16);
    // Panel 0 takes the free width, while the other two stay as wide as their longest text and its
    // 16 points of margin.
    bar->addWidget(status_[i], i == 0 ? 1 : 0);
  }
  status_[0]->setText("Show mode");
}

void TMainWindow::BuildMenus() {
  // Takes the names in menu order. One that starts with "|" makes a separator; each other one must
  // be known to Action, whose result goes into the menu untested.
  auto add = [&](QMenu* menu, std::initializer_list<const char*> names) {
    for (const char* n : names) {
      if (*n == '|')
        menu->addSeparator();
      else
        menu->addAction(Action(n));
    }
  };
  QMenuBar* bar = menuBar();
  add(bar->addMenu("&Database"),
      {"ActNewDB", "ActOpenDB", "ActSaveDbAs", "ActMarkResAll", "ActUnMarkResAll", "ActAddDb", "|",
       "ActSync", "|", "ActAddPassword", "ActChangePassword", "ActRemovePassword", "|",
       "ActClose"});
  add(bar->addMenu("&Category"),
      {"ActAddCat", "ActEdCat", "ActDelCat", "ActMarkResOfCat", "ActUnMarkResOfCat"});
  add(bar->addMenu("&Resource"),
      {"ActAddRes", "ActEdRes", "ActDelRes", "ActMarkRes", "ActDelMarked", "ActOpenIE"});
  add(bar->addMenu("&Operation Modes"),
      {"ActViewResMode1", "ActViewAllResCat", "ActViewMarked", "ActViewBySubstr", "|",
       "ActCopyMode", "ActMoveMode", "ActCopyMarkedMode", "ActMoveMarkedMode"});
  add(bar->addMenu("&Tools"),
      {"ActAddF2B", "ActExport", "ActSearchFiles", "|", "ActCheckLinks", "ActFindDuplicates", "|",
       "ActImportBrowser", "ActExportBrowser", "|", "ActPreferences"});
  add(bar->addMenu("&Help"), {"ActHelp", "ActAbout"});
  // "Quit" with its caption and icon at the right end of the menu bar.
  auto* quit = new QToolBar(this);
  quit->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  quit->setIconSize(QSize(16, 16));
  quit->addAction(Action("ActClose"));
  bar->setCornerWidget(quit, Qt::TopRightCorner);
  // The popup menus of the grid and the tree.
  grid_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(grid_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // The menu lives for one request and is gone when exec returns. The actions belong to the
    // window, so they survive it and bring their current enabled state to the next one.
    QMenu menu(this);
    for (const char* n : {"ActMarkRes", "ActAddRes", "ActEdRes", "ActDelRes"})
      menu.addAction(Action(n));
    // The requested position counts from the grid's viewport, which begins below the header.
    // Mapping it from the grid itself would put the menu too high.
    menu.exec(grid_->viewport()->mapToGlobal(at));
  });
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(this);
    for (const char* n : {"ActAddCat", "ActEdCat", "ActDelCat", "ActMarkResOfCat",
                          "ActUnMarkResOfCat", "ActMarkResAll", "ActUnMarkResAll"})
      menu.addAction(Action(n));
    menu.exec(tree_->viewport()->mapToGlobal(at));
  });
}

void TMainWindow::AddToolbarItem(QToolBar* bar, QAction* action, bool visible) {
  // The toolbar's own button for the action: it can be hidden on this bar
  // alone, and it follows the action's state.
  auto* item = new QAction(action->icon(), action->text().remove('&'), bar);
  // SavePlacement writes these names into the list of shown buttons and RestorePlacement looks
  // them up there, so "ActNewDBButton" has to stay the same from one run to the next.
  item->setObjectName(action->objectName() + "Button");
  item->setToolTip(action->toolTip());
  item->setCheckable(action->isCheckable());
  item->setChecked(action->isChecked());
  item->setEnabled(action->isEnabled());
  item->setVisible(visible);
  // A click has already flipped a checkable item when triggered arrives. The item is put back to
  // the action's state first, and the action then moves it through toggled if its own state
  // changes. Otherwise a click on the mode already chosen, which the exclusive group keeps
  // checked, would leave its button unchecked, as the action sends no toggled then.
  connect(item, &QAction::triggered, action, [item, action] {
    if (action->isCheckable()) item->setChecked(action->isChecked());
    action->trigger();
  });
  // Runs from the action to the item and makes no circle: setting the item sends its toggled
  // signal, while only its triggered signal reaches back to the action.
  connect(action, &QAction::toggled, item, &QAction::setChecked);
  connect(action, &QAction::enabledChanged, item, &QAction::setEnabled);
  bar->addAction(item);
  // Kept by bar for the bar's popup menu and for saving and restoring which buttons are shown.
  toolbarItems_[bar].push_back(item);
}

void TMainWindow::BuildToolbars() {
  struct Bar {
    const char* name;
    const char* title;
    std::vector<const char*> items;  // "|" a separator, a leading "-" hidden
  };
  const Bar bars[] = {
      {"BarDatabase",
       "Database",
       {"ActNewDB", "ActOpenDB", "|", "ActSaveDbAs", "ActAddDb", "|", "ActMarkResAll",
        "ActUnMarkResAll"}},
      {"BarCategories",
       "Categories",
       {"ActAddCat", "ActEdCat", "ActDelCat", "|", "ActMarkResOfCat", "ActUnMarkResOfCat"}},
      {"BarModes",
       "Operation modes",
       {"ActViewResMode1", "ActViewAllResCat", "ActViewMarked", "ActViewBySubstr"}},
      {"BarDragDrop",
       "Drag & Drop mode",
       {"ActCopyMode", "ActMoveMode", "|", "ActCopyMarkedMode", "ActMoveMarkedMode"}},
      {"BarResources",
       "Resources",
       {"ActAddRes", "ActEdRes", "ActDelRes", "|", "ActMarkRes", "ActDelMarked", "ActOpenIE"}},
      {"BarUtils",
       "Utils",
       {"ActAddF2B", "-ActAddB2F", "ActExport", "-ActImportBrowser", "-ActExportBrowser",
        "-ActShowDebug", "ActSearchFiles"}},
  };
  for (const Bar& b : bars) {
    // Two rows: the files, categories and modes; then drag modes, resources, tools.
    if (toolbars_.size() == 3) addToolBarBreak();
    QToolBar* bar = addToolBar(b.title);
    bar->setObjectName(b.name);
    // A menu item's "&" is an accelerator: "Drag & Drop mode" shows its own.
    bar->toggleViewAction()->setText(QString(b.title).replace("&", "&&"));
    bar->setIconSize(QSize(20, 20));
    // A name after "-" loses that sign before it is looked up: "-ActAddB2F" finds ActAddB2F and
    // adds its button hidden. The bar's popup menu can show it later.
    for (const char* item : b.items) {
      if (*item == '|')
        bar->addSeparator();
      else if (*item == '-')
        AddToolbarItem(bar, Action(item + 1), false);
      else
        AddToolbarItem(bar, Action(item));
    }
    // With this policy a right click on the bar sends a signal to the window, so ToolbarMenu opens
    // in place of the standard list of toolbars.
    bar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(bar, &QWidget::customContextMenuRequested, this,
            [this, bar](const QPoint& at) { ToolbarMenu(bar, bar->mapToGlobal(at)); });
    toolbars_.push_back(bar);
  }
}

void TMainWindow::ToolbarMenu(QToolBar* bar, const QPoint& at) {
  // The toolbars, then this toolbar's items (hidden ones can be shown).
  QMenu menu(this);
  for (QToolBar* t : toolbars_) menu.addAction(t->toggleViewAction());
  menu.addSeparator();
  // Each entry shows or hides the button on this bar alone; the action stays in the menus and
  // keeps its shortcut. The entries belong to the popup, whereas the buttons' new state stays and
  // is saved by SavePlacement.
  for (QAction* item : toolbarItems_[bar]) {
    QAction* toggle = menu.addAction(item->icon(), item->text());
    toggle->setCheckable(true);
    toggle->setChecked(item->isVisible());
    connect(toggle, &QAction::toggled, item, &QAction::setVisible);
  }
  menu.exec(at);
}

void TMainWindow::BuildTray() {
  // Without a tray `tray_` stays null, and changeEvent tests for that: a minimised window must not
  // be hidden when there is no icon to bring it back.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  tray_ = new QSystemTrayIcon(AppIcon(), this);
  tray_->setToolTip("Quorvel Kestro");
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    // A request for the context menu also arrives as an activation. It is ignored here, or the
    // window would come up whenever the menu is opened.
    if (r != QSystemTrayIcon::Trigger && r != QSystemTrayIcon::DoubleClick) return;
    // The window can be both minimised and hidden by now. showNormal undoes the two together, and
    // the next calls bring it to the front and ask for the focus.
    showNormal();
    raise();
    activateWindow();
  });
  auto* menu = new QMenu(this);
  menu->addAction("Show Kestro", this, [this] {
    showNormal();
    raise();
    activateWindow();
  });
  menu->addAction(Action("ActClose"));
  tray_->setContextMenu(menu);
  tray_->show();
}

// Hiding goes through a timer of zero length, so it happens once the event in hand has been dealt
// with and not in the middle of the change of state.
void TMainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Minimised with a tray: the window leaves the task bar until the tray
  // icon is clicked.
  if (event->type() == QEvent::WindowStateChange && tray_ != nullptr && isMinimized())
    QTimer::singleShot(0, this, &QWidget::hide);
}

// ---- placement -------------------------------------------------------------------------------

void TMainWindow::RestorePlacement() {
  QSettings& s = settings_->Settings();
  // Each part is restored only if something was saved for it, so a first start keeps the sizes and
  // buttons that the Build methods have set.
  const QByteArray geometry = s.value("TFMain/Geometry").toByteArray();
  if (!geometry.isEmpty()) restoreGeometry(geometry);
  const QByteArray bars = s.value("KestroBars110/Layout").toByteArray();
  // Qt finds the toolbars in the saved layout by their object names. Renaming one in BuildToolbars
  // makes it lose its saved place.
  if (!bars.isEmpty()) restoreState(bars);
  for (QToolBar* bar : toolbars_) {
    const QStringList shown = s.value("KestroBars110/" + bar->objectName()).toStringList();
    if (shown.isEmpty()) continue;
    // The list names the shown buttons, so each button of the bar that is not in it gets hidden.
    for (QAction* item : toolbarItems_[bar]) item->setVisible(shown.contains(item->objectName()));
  }
  // Gives one part of a splitter its saved size and the other part what is left. With a total of
  // 1000 and a saved 300 at index 0 the sizes become 300 and 700. The other part is asked for at
  // least 1, so a saved size larger than the total gives no zero or negative size.
  auto size = [&](const char* key, QSplitter* splitter, int index) {
    bool ok = false;
    const int v = s.value(QString("TFMain/") + key).toInt(&ok);
    // A missing, unreadable or non-positive value leaves the splitter as BuildLayout set it.
    if (!ok || v <= 0) return;
    QList<int> sizes = splitter->sizes();
    const int total = sizes[0] + sizes[1];
    sizes[index] = v;
    sizes[1 - index] = std::max(total - v, 1);
    splitter->setSizes(sizes);
  };
  size("PanelLeft.Width", mainSplitter_, 0);
  size("DBGCat.Height", leftSplitter_, 1);
  size("DBREd.Height", rightSplitter_, 1);
  // Column widths the user set.
  const QByteArray columns = s.value("TFMain/DBG.Columns").toByteArray();
  // The result is kept for Start: when the header did not accept a saved state, the title and link
  // columns are still to be shared out.
  if (!columns.isEmpty()) columnsRestored_ = grid_->horizontalHeader()->restoreState(columns);
  const QByteArray catColumns = s.value("TFMain/DBGCat.Columns").toByteArray();
  if (!catColumns.isEmpty()) catGrid_->horizontalHeader()->restoreState(catColumns);
}

// Keys and indexes must match those in RestorePlacement. Index 0 is the left side of the main
// splitter; index 1 is the lower part of the other two, the category list and the comment.
void TMainWindow::SavePlacement() {
  QSettings& s = settings_->Settings();
  s.setValue("TFMain/Geometry", saveGeometry());
  s.setValue("TFMain/PanelMain.Width", mainSplitter_->width());
  s.setValue("TFMain/PanelLeft.Width", mainSplitter_->sizes()[0]);
  s.setValue("TFMain/DBGCat.Height", leftSplitter_->sizes()[1]);
  s.setValue("TFMain/DBREd.Height", rightSplitter_->sizes()[1]);
  s.setValue("TFMain/DBG.Columns", grid_->horizontalHeader()->saveState());
  s.setValue("TFMain/DBGCat.Columns", catGrid_->horizontalHeader()->saveState());
  s.setValue("KestroBars110/Layout", saveState());
  for (QToolBar* bar : toolbars_) {
    QStringList shown;
    // The visibility of an action is its own setting and does not depend on the bar being shown,
    // so a hidden toolbar still saves the right list.
    for (QAction* item : toolbarItems_[bar])
      if (item->isVisible()) shown << item->objectName();
    s.setValue("KestroBars110/" + bar->objectName(), shown);
  }
  // Writes the settings to storage now, not at some later turn of the event loop, which may not
  // come while the program is closing.
  s.sync();
}

// ---- start and end ---------------------------------------------------------------------------

void TMainWindow::ShareTitleAndLink() {
  // What the other columns leave goes to the title and the link, about
  // two to three; from then on the user sets them.
  QApplication::processEvents();
  // The events handled just before let the layout give the grid its real size. Without them the
  // viewport's width below could still be the one from before the window was shown.
  int others = 0;
  for (int i = 0; i < resModel_->columnCount(); ++i)
    if (i != 2 && i != 3) others += grid_->columnWidth(i);
  const int least = fontMetrics().averageCharWidth() * 12;
  // With a viewport of 1000 and 300 taken by the others, 700 is left: 280 for the title and 420
  // for the link. If less than twice the least width is left, both columns get the least width and
  // the grid scrolls sideways.
  const int room = std::max(grid_->viewport()->width() - others, 2 * least);
  const int title = std::max(least, room * 2 / 5);
  grid_->setColumnWidth(2, title);
  grid_->setColumnWidth(3, std::max(least, room - title));
}

// The core gets the file names before the window is shown and FormShow afterwards. The columns are
// shared out only after that, since they need the shown grid's width. The timers come last, so no
// idle work runs before this.
void TMainWindow::Start(const std::vector<std::string>& args) {
  main_->FormCreate(args);
  show();
  main_->FormShow();
  if (!columnsRestored_) ShareTitleAndLink();
  {
    // The button takes over the core's setting without its toggled signal, which would send the
    // setting and the substring back to the core as a change by the user.
    const QSignalBlocker quiet(ignoreCase_);
    ignoreCase_->setChecked(main_->SubstringIgnoresCase());
  }
  tree_->setFocus();
  // A last change waits at most about a second for its write-out; never in
  // the middle of an action (statements running, a dialog open).
  // Work ahead (the first substring search of a large collection) goes in
  // steps of a few milliseconds whenever nothing else waits, so that input
  // never does; each second looks for more.
  // (A dialog an action opens runs its own event loop: the action is not
  // over, whether or not the platform reports the dialog modal.)
  auto idle = [this] {
    // All three must hold: no busy section is open, the core is not inside an action, and no modal
    // dialog is up.
    return busyDepth_ == 0 && !main_->Performing() && QApplication::activeModalWidget() == nullptr;
  };
  workAhead_ = new QTimer(this);
  workAhead_->setInterval(0);
  connect(workAhead_, &QTimer::timeout, this, [this, idle] {
    // Stops when something else is going on or nothing is left to prepare. The one-second timer
    // starts it again, so a stop only puts the work off.
    if (!idle() || !main_->PrepareWhileIdle(TFMain::kIdleStepMillis)) workAhead_->stop();
  });
  // An action's changes go out as soon as its outcome is on the screen
  // (when their second is due; else with the timer below). What a large
  // write-out would do at once (deflate the comments' directory) is done
  // first in idle steps, so that input never waits for it.
  commitSoon_ = new QTimer(this);
  commitSoon_->setSingleShot(true);
  commitSoon_->setInterval(0);
  connect(commitSoon_, &QTimer::timeout, this, [this, idle] {
    // The attempt is dropped, not repeated at once, which would keep the event loop spinning
    // during a long action. The end of an action or the one-second timer sets it off again.
    if (!idle()) return;
    // True means that more steps remain: the single shot is set again and waiting input gets its
    // turn in between. The first false lets the changes be committed.
    if (main_->PrepareWriteOut(TFMain::kIdleStepMillis))
      commitSoon_->start();
    else
      main_->CommitPendingChanges();
  });
  auto* commit = new QTimer(this);
  connect(commit, &QTimer::timeout, this, [this, idle] {
    if (!idle()) return;
    // Takes up again what was dropped or stopped while the window was not idle. A timer that is
    // already running is left alone.
    if (!commitSoon_->isActive()) commitSoon_->start();
    if (!workAhead_->isActive()) workAhead_->start();
  });
  commit->start(1000);
  // Put off until the event loop runs, so the window can appear before a synchronization that may
  // take long. The state is tested when the timer fires: a closed or read-only database is not
  // synchronized.
  if (syncSettings_.atStart)
    QTimer::singleShot(0, this, [this] {
      if (dbState_ == TDatabaseState::Writable) SynchronizeNow(true);
    });
}

// Called with the arguments of a second start. The window comes to the front in each case, out of
// the tray too if need be. Only the first argument is used as a file, and one that is already open
// is not opened again.
void TMainWindow::OpenFromAnotherStart(const QStringList& args) {
  showNormal();
  raise();
  activateWindow();
  if (args.isEmpty()) return;
  const std::string file = QFileInfo(args.front()).absoluteFilePath().toStdString();
  if (file == main_->EDb.DatabaseFileName()) return;
  main_->Perform([&] { main_->OpenDatabaseFile(file); });
}

void TMainWindow::closeEvent(QCloseEvent* event) {
  // The tests go from cheap to costly and each depends on the one before: SynchronizeNow runs only
  // when the option is set and the database is writable, and the question comes only after it has
  // failed. Any answer but Yes keeps the window open, with nothing closed yet.
  if (syncSettings_.atClose && dbState_ == TDatabaseState::Writable && !SynchronizeNow(true) &&
      QMessageBox::question(this, "Quorvel Kestro",
                            "The synchronization failed. Close the program anyway?") !=
          QMessageBox::Yes) {
    event->ignore();
    return;
  }
  // The tool windows go first: a running file search stops.
  search_->close();
  convert_window_->close();
  // A comment typed in the editor is saved with everything else.
  if (comment_->hasFocus()) main_->Perform([&] { main_->DBREdExit(); });
  main_->FormClose();
  // The database is written out now, while its error can still be shown.
  closedCleanly_ = main_->Perform([&] { main_->CloseDb(); });
  // Reached whether or not the database closed well: its result is only kept, and the window
  // closes either way. The placement is read from the live widgets, so this belongs here and not
  // in the destructor, which deletes them.
  SavePlacement();
  // Otherwise the icon would stay in the tray until its object is destroyed, after the event loop
  // has ended.
  if (tray_ != nullptr) tray_->hide();
  event->accept();
}

// ---- ports -----------------------------------------------------------------------------------

void TMainWindow::ShowMessage(const std::string& text) {
  // Parented to the window and centred on it; an engine message follows a
  // first line in plain words, unchanged.
  QMessageBox box(QMessageBox::Warning, "Quorvel Kestro", QString(), QMessageBox::Ok, this);
  box.setObjectName("MessageBox");
  // An empty summary leaves the text to stand alone. Otherwise the summary becomes the main line
  // and the full text goes below it, so no detail is lost.
  const std::string summary = FailureSummary(text);
  if (summary.empty()) {
    box.setText(QString::fromStdString(text));
  } else {
    box.setText(QString::fromStdString(summary));
    box.setInformativeText(QString::fromStdString(text));
  }
  box.exec();
}

// Cancel is the default, so pressing Enter without reading, Escape, or closing the box all count
// as a refusal.
bool TMainWindow::Confirm(const std::string& text) {
  return QMessageBox::question(this, "Confirm", QString::fromStdString(text),
                               QMessageBox::Ok | QMessageBox::Cancel,
                               QMessageBox::Cancel) == QMessageBox::Ok;
}

// Calls must come in pairs, because Qt keeps override cursors on a stack. After two calls with
// true and one with false the depth is 1: the wait cursor still shows and the idle timers still
// hold back.
void TMainWindow::SetBusy(bool busy) {
  busyDepth_ += busy ? 1 : -1;
  if (busy)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

void TMainWindow::AppendLine(const std::string& line) {
  // Made gives the window without making it, so writing a line does not build a debug window
  // nobody has opened. Until then the lines are collected in order.
  if (TDebugWindow* window = debug_.Made())
    window->AppendLine(line);
  else
    debugLines_.push_back(line);
}

// The first call makes the dialog and later ones use it again, so Execute has to fill it from the
// form each time. The form can be changed by the dialog, and the result goes back to the core as
// it is.
bool TMainWindow::EditCategory(TEdCatForm& form) { return edCat_->Execute(form); }

bool TMainWindow::ConfirmDeleteCategory(const TDelCatForm& form) { return delCat_->Execute(form); }

bool TMainWindow::EditResource(TEdResForm& form) { return edRes_->Execute(form); }

bool TMainWindow::EditDatabaseFile(TNewDbForm& form) { return newDb_->Execute(form); }

bool TMainWindow::AskPassword(TPasswordForm& form) { return password_->Execute(form); }

// The topic becomes the fragment of the address and so picks a place within the page; an empty one
// opens the manual at its top.
void TMainWindow::ShowManual(const QString& topic) {
  const QString manual = ManualFile();
  if (manual.isEmpty()) return;
  QUrl url = QUrl::fromLocalFile(manual);
  if (!topic.isEmpty()) url.setFragment(topic);
  QDesktopServices::openUrl(url);
}

// Made for each showing and not kept like the other dialogs, as its text and address come with the
// call.
void TMainWindow::ShowAbout(const std::string& text, const std::string& webAddress) {
  TAboutDialog about(this, QString::fromStdString(text), QString::fromStdString(webAddress));
  about.exec();
}

void TMainWindow::SetCaption(const std::string& text) {
  setWindowTitle(QString::fromStdString(text));
}

void TMainWindow::SetStatusText(int panel, const std::string& text) {
  // Panels count from 0 to 2; any other number is ignored.
  if (panel >= 0 && panel < 3) status_[panel]->setText(QString::fromStdString(text));
}

void TMainWindow::SetCategoryCaption(const std::string& text) {
  catTop_->setText(QString::fromStdString(text));
  resTop_->setText(QString::fromStdString(text));
}

void TMainWindow::ShowSubstringPanel(bool visible) { modePanel_->setVisible(visible); }

// Empties the field without telling the core, since the flag silences the change, and puts the
// cursor there for typing.
void TMainWindow::ClearSubstring() {
  settingSubstring_ = true;
  substring_->setEditText(QString());
  settingSubstring_ = false;
  substring_->setFocus();
}

void TMainWindow::SetSubstringHistory(const std::vector<std::string>& entries) {
  settingSubstring_ = true;
  // Clearing the list empties the field too, and the first entry added would put its own text
  // there. What the user has typed is set aside and put back at the end, and the flag stays up
  // over all of these changes.
  const QString text = substring_->currentText();
  substring_->clear();
  for (const std::string& e : entries) substring_->addItem(QString::fromStdString(e));
  substring_->setEditText(text);
  settingSubstring_ = false;
}

void TMainWindow::SetCommentAvailable(bool available) { comment_->SetAvailable(available); }

void TMainWindow::SetViewModePressed(int32_t mode) {
  static const char* const names[] = {"ActViewResMode1", "ActViewAllResCat", "ActViewMarked",
                                      "ActViewBySubstr"};
  // Modes count from 1 in the order of the names: 2 checks ActViewAllResCat. Checking sends
  // toggled, which the toolbar buttons follow, but not triggered, so the core's report does not
  // start its handler again. Other numbers change nothing.
  if (mode >= 1 && mode <= 4) Action(names[mode - 1])->setChecked(true);
}

void TMainWindow::SetDragModePressed(int32_t mode) {
  static const char* const names[] = {"ActCopyMode", "ActMoveMode", "ActCopyMarkedMode",
                                      "ActMoveMarkedMode"};
  // Works like SetViewModePressed with its own list, so 3 checks ActCopyMarkedMode. The order of
  // the names is the meaning of the numbers and must not be changed by itself.
  if (mode >= 1 && mode <= 4) Action(names[mode - 1])->setChecked(true);
}

void TMainWindow::CategoryTreeChanged() {
  // The model has to be rebuilt first: the expanding and the search for the selected category both
  // work on its new indexes.
  treeModel_->Rebuilt();
  tree_->expandAll();
  CategorySelected(main_->DBTView.Selected());
}

void TMainWindow::ActionEnded() {
  // The timer is null until Start has made it, and the core can report the end of an action before
  // that. The one-second timer then picks up those changes.
  if (commitSoon_ != nullptr) commitSoon_->start();
}

void TMainWindow::CategorySelected(int32_t id) {
  // Marks the move below as the core's own, so that the tree's currentChanged handler does not
  // select the category a second time.
  followingTree_ = true;
  const QModelIndex at = treeModel_->IndexOf(id);
  if (at.isValid()) {
    tree_->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
    tree_->scrollTo(at);
  }
  followingTree_ = false;
  // Done even if the tree does not know the id, since some actions depend on there being a current
  // category and not on what the tree shows.
  UpdateActionStates();
}

void TMainWindow::SetDatabaseState(TDatabaseState state) {
  // Kept because closeEvent and the synchronization at the start ask for it too, long after this
  // call.
  dbState_ = state;
  UpdateActionStates();
}

void TMainWindow::UpdateActionStates() {
  // Open covers a read-only database as well, so viewing and exporting stay on there while what
  // changes it is off. Actions in none of the lists, such as New, Open, Preferences and Quit, are
  // on in every state.
  const bool open = dbState_ != TDatabaseState::Closed;
  const bool writable = dbState_ == TDatabaseState::Writable;
  // What reads the open database.
  for (const char* name :
       {"ActSaveDbAs", "ActOpenIE", "ActViewResMode1", "ActViewAllResCat", "ActViewMarked",
        "ActViewBySubstr", "ActCopyMode", "ActMoveMode", "ActCopyMarkedMode", "ActMoveMarkedMode",
        "ActExport", "ActExportBrowser"})
    if (QAction* a = Action(name)) a->setEnabled(open);
  // What changes it (marks are stored in it too).
  for (const char* name :
       {"ActAddDb",          "ActSync",        "ActAddPassword",  "ActChangePassword",
        "ActRemovePassword", "ActAddCat",      "ActEdCat",        "ActDelCat",
        "ActEdRes",          "ActDelRes",      "ActMarkRes",      "ActMarkResOfCat",
        "ActUnMarkResOfCat", "ActMarkResAll",  "ActUnMarkResAll", "ActDelMarked",
        "ActAddB2F",         "ActSearchFiles", "ActCheckLinks",   "ActFindDuplicates"})
    if (QAction* a = Action(name)) a->setEnabled(writable);
  // Nothing is ever filed in category 0: without a category the actions
  // that file resources in the current one are off.
  const bool category = writable && main_ != nullptr && main_->CurrentCategoryId() != 0;
  for (const char* name : {"ActAddRes", "ActAddF2B", "ActImportBrowser"})
    if (QAction* a = Action(name)) a->setEnabled(category);
  // The widgets are tested because this method can also run while the core is being destroyed,
  // when the destructor has already cleared these pointers.
  if (tree_ != nullptr) tree_->SetChangesAllowed(writable);
  if (comment_ != nullptr) comment_->SetWritable(writable);
  if (substring_ != nullptr) substring_->setEnabled(open);
}

QPlainTextEdit* TMainWindow::CommentEditor() const { return comment_; }

}  // namespace kestro
