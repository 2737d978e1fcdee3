// TMainWindow: the desktop window over the organizer core (TFMain). It
// builds the layout, the actions, menus, toolbars and popup menus, binds
// the tree, the grids and the comment editor to the core's datasets, and
// implements the core's ports with Qt: message boxes, the dialogs, the busy
// cursor, the window's texts, the tray icon and the settings.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/dialogs/preferences_dialog.h"
#include "gui/lazy_window.h"
#include "organizer/main_logic.h"
#include "organizer/ports.h"
#include "tools/tool_ports.h"

class QAction;
class QActionGroup;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QSplitter;
class QSystemTrayIcon;
class QTableView;
class QTimer;
class QToolBar;
class QToolButton;
class QTimer;
class QTreeView;

namespace kestro {

class TAboutDialog;
class TCatTreeModel;
class TCommentEditor;
class TDatasetModel;
class TDebugWindow;
class TDelCatDialog;
class TEdCatDialog;
class TEdResDialog;
class TExportDialog;
class TF2BDialog;
class TNewDbDialog;
class TPasswordDialog;
class TRes2NetNavDialog;
class TSyncDialog;
class TProgressDialog;
class TQtSettingsStore;
class TResourceGrid;
class TCatTreeView;

class TMainWindow : public QMainWindow,
                    public TMessagePort,
                    public TCursorPort,
                    public TDialogPort,
                    public TDebugPort,
                    public TMainView,
                    public TToolDialogs {
  Q_OBJECT

 public:
  // `settingsFile` empty: the user's settings.
  explicit TMainWindow(const std::string& settingsFile = {});
  ~TMainWindow() override;

  // Window creation (the file) and first showing (opening it, the modes).
  void Start(const std::vector<std::string>& args);
  TFMain& Main() { return *main_; }
  TPreferences& Preferences() { return prefs_; }
  QAction* Action(const QString& name) const;
  // Another start of the program handed over its arguments.
  void OpenFromAnotherStart(const QStringList& args);
  // False when closing could not write the database out (the user was told).
  bool ClosedCleanly() const { return closedCleanly_; }

  // ---- the core's ports ----
  void ShowMessage(const std::string& text) override;
  bool Confirm(const std::string& text) override;
  void SetBusy(bool busy) override;
  bool EditCategory(TEdCatForm& form) override;
  bool ConfirmDeleteCategory(const TDelCatForm& form) override;
  bool EditResource(TEdResForm& form) override;
  bool EditDatabaseFile(TNewDbForm& form) override;
  bool AskPassword(TPasswordForm& form) override;
  void ShowAbout(const std::string& text, const std::string& webAddress) override;
  void SetDatabaseState(TDatabaseState state) override;
  void SetCaption(const std::string& text) override;
  void SetStatusText(int panel, const std::string& text) override;
  void SetCategoryCaption(const std::string& text) override;
  void ShowSubstringPanel(bool visible) override;
  void ClearSubstring() override;
  void SetSubstringHistory(const std::vector<std::string>& entries) override;
  void SetCommentAvailable(bool available) override;
  void SetViewModePressed(int32_t mode) override;
  void SetDragModePressed(int32_t mode) override;
  void CategoryTreeChanged() override;
  void CategorySelected(int32_t id) override;
  void ActionEnded() override;
  // ---- the tools' ports ----
  bool ConfirmFavoritesImport() override;
  std::optional<std::string> ChooseFolder(const std::string& caption,
                                          const std::string& start) override;
  bool EditExport(TExportForm& form) override;
  bool EditRes2NetNav(TRes2NetNavForm& form) override;
  bool ChooseBookmarkFile(TBookmarkFileForm& form) override;
  void Information(const std::string& text) override;
  void Error(const std::string& text) override;

  // The widgets tests and screenshots look at.
  TCatTreeView* Tree() const { return tree_; }
  TResourceGrid* Grid() const { return grid_; }
  QTableView* CategoryGrid() const { return catGrid_; }
  QComboBox* SubstringBox() const { return substring_; }
  QPlainTextEdit* CommentEditor() const;
  TCatTreeModel* TreeModel() const { return treeModel_; }
  TDatasetModel* ResourceModel() const { return resModel_; }
  TDatasetModel* CategoryModel() const { return catModel_; }
  TEdCatDialog* EdCatDialog() const { return edCat_.get(); }
  TDelCatDialog* DelCatDialog() const { return delCat_.get(); }
  TEdResDialog* EdResDialog() const { return edRes_.get(); }
  class TNewDbDialog* NewDbDialog() const {
    return newDb_.get();
  }
  class TPrefsDialog* PrefsDialog() const {
    return prefs_dialog_.get();
  }
  class TSyncDialog* SyncDialog() const {
    return sync_dialog_.get();
  }
  // Synchronises the open database with its shared copy, showing the
  // progress and then the summary (`unattended`: at start or close, the
  // summary only when something changed or failed). False when it failed.
  bool SynchronizeNow(bool unattended);
  class TPasswordDialog* PasswordDialog() const {
    return password_.get();
  }
  // Opens the manual at a topic ("files", "views", ...; empty: the start).
  void ShowManual(const QString& topic);
  TDebugWindow* DebugWindow() const { return debug_.get(); }
  // The core's debugging lines: kept until the debugging window is made.
  void AppendLine(const std::string& line) override;
  class TF2BDialog* F2BDialog() const {
    return f2b_dialog_.get();
  }
  class TExportDialog* ExportDialog() const {
    return export_dialog_.get();
  }
  class TRes2NetNavDialog* Res2NetNavDialog() const {
    return res2NetNav_.get();
  }
  class TConvertWindow* ConvertWindow() const {
    return convert_window_;
  }
  class TSearchFilesWindow* SearchWindow() const {
    return search_;
  }
  class TLinkCheckWindow* LinkCheckWindow() const {
    return linkCheck_;
  }
  class TDuplicatesWindow* DuplicatesWindow() const {
    return duplicates_;
  }
  class TToolProgressDialog* ToolProgress() const {
    return toolProgress_.get();
  }
  QLabel* StatusPanel(int i) const { return status_[i]; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void BuildActions();
  void BuildLayout();
  // The steps of BuildLayout: the left panel (the tree and the category
  // list), the right one (the substring box, the resource grid and the
  // comment), the signals between them and the core, and the status bar.
  QLabel* CaptionStrip(const char* name);
  QWidget* BuildCategoryPanel(double k);
  QWidget* BuildResourcePanel(double k);
  void ConnectPanels();
  void BuildStatusBar(double k);
  void BuildMenus();
  void BuildToolbars();
  void BuildTray();
  void BuildTools();
  // The preferences at `page` (-1: the last one); the shared copy typed
  // there is remembered for the open database. True for OK.
  bool EditPreferences(int page = -1);
  void RestorePlacement();
  void SavePlacement();
  // Runs a core entry point as a user action.
  void Run(void (TFMain::*action)());
  // Runs a user's action (from a menu, a button or a key).
  void RunAction(const std::function<void()>& action);
  QAction* AddAction(const char* name, const char* caption, const char* hint,
                     const QKeySequence& shortcut, void (TFMain::*handler)());
  void AddToolbarItem(QToolBar* bar, QAction* action, bool visible = true);
  void ToolbarMenu(QToolBar* bar, const QPoint& at);

  std::unique_ptr<TQtSettingsStore> settings_;
  TPreferences prefs_;
  std::unique_ptr<class TQtOpener> opener_;
  std::unique_ptr<TFMain> main_;
  std::unique_ptr<class TIndexProgressDialog> indexProgress_;
  std::map<QString, QAction*> actions_;
  QActionGroup* viewGroup_ = nullptr;
  QActionGroup* dragGroup_ = nullptr;
  std::vector<QToolBar*> toolbars_;
  // Each toolbar's own buttons (mirrors of the actions), which the
  // toolbar's context menu shows and hides.
  std::map<QToolBar*, std::vector<QAction*>> toolbarItems_;

  QSplitter* mainSplitter_ = nullptr;
  QSplitter* leftSplitter_ = nullptr;
  QSplitter* rightSplitter_ = nullptr;
  QLabel* catTop_ = nullptr;
  QLabel* resTop_ = nullptr;
  QWidget* modePanel_ = nullptr;
  QComboBox* substring_ = nullptr;
  TCatTreeView* tree_ = nullptr;
  TResourceGrid* grid_ = nullptr;
  QTableView* catGrid_ = nullptr;
  TCommentEditor* comment_ = nullptr;
  QLabel* status_[3] = {};
  QToolButton* ignoreCase_ = nullptr;
  TCatTreeModel* treeModel_ = nullptr;
  TDatasetModel* resModel_ = nullptr;
  TDatasetModel* catModel_ = nullptr;

  TLazyWindow<TEdCatDialog> edCat_;
  TLazyWindow<TDelCatDialog> delCat_;
  TLazyWindow<TEdResDialog> edRes_;
  TLazyWindow<TNewDbDialog> newDb_;
  TLazyWindow<TPrefsDialog> prefs_dialog_;
  TLazyWindow<TSyncDialog> sync_dialog_;
  TSyncSettings syncSettings_;
  TLazyWindow<TPasswordDialog> password_;
  TProgressDialog* progress_ = nullptr;
  // The tools: their windows and their logic over the core.
  TLazyWindow<TF2BDialog> f2b_dialog_;
  TLazyWindow<TExportDialog> export_dialog_;
  TLazyWindow<TRes2NetNavDialog> res2NetNav_;
  class TConvertWindow* convert_window_ = nullptr;
  class TSearchFilesWindow* search_ = nullptr;
  class TLinkCheckWindow* linkCheck_ = nullptr;
  class TDuplicatesWindow* duplicates_ = nullptr;
  std::unique_ptr<class TToolProgressDialog> toolProgress_;
  std::unique_ptr<class TFF2B> f2b_;
  std::unique_ptr<class TFExport> export_;
  std::unique_ptr<class TFConvert> convert_;
  std::unique_ptr<class TBrowserBookmarkFiles> browser_;
  TLazyWindow<TDebugWindow> debug_;
  std::vector<std::string> debugLines_;
  QSystemTrayIcon* tray_ = nullptr;
  bool followingTree_ = false;
  TDatabaseState dbState_ = TDatabaseState::Closed;
  // The title and link columns share the grid's room at the first start.
  void ShareTitleAndLink();
  bool columnsRestored_ = false;
  // The open database's folder: where file choosers begin.
  QString DatabaseFolder() const;
  // Enables the actions for the database's state and the current category.
  void UpdateActionStates();
  bool settingSubstring_ = false;
  int busyDepth_ = 0;             // busy-cursor nesting: statements are running
  QTimer* workAhead_ = nullptr;   // steps of TFMain::PrepareWhileIdle, while there are any
  QTimer* commitSoon_ = nullptr;  // an action's write-out, once its outcome is shown
  bool closedCleanly_ = true;
};

}  // namespace kestro
