// The main window's tools: the favorites import, the exports, browser
// bookmark files, the file search, link check and duplicates windows, and
// the tools' ports.
#include <QAction>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>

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
#include "gui/file_chooser.h"
#include "gui/main_window.h"
#include "gui/windows/convert_window.h"
#include "gui/windows/debug_window.h"
#include "gui/windows/duplicates_window.h"
#include "gui/windows/link_check_window.h"
#include "gui/windows/search_window.h"
#include "gui/windows/tool_progress.h"
#include "platform/settings_store.h"
#include "tools/bookmark_export.h"
#include "tools/browser_bookmarks.h"
#include "tools/favorites_import.h"
#include "tools/sync.h"

namespace kestro {

// Creates the tool windows and the logic objects behind them, wires the menu actions to both, and
// answers the questions the tools ask back through the window's ports. Most actions run a tool
// object inside RunAction; the tool then calls port methods such as EditExport or
// ChooseBookmarkFile, which show a dialog and report whether the user accepted. The core, the
// settings and the named actions must exist before the tools are built. Preferences and
// synchronisation share the remote remembered for the open database's file name.
void TMainWindow::BuildTools() {
  f2b_dialog_ = TLazyWindow<TF2BDialog>([this] { return new TF2BDialog(this); });
  export_dialog_ = TLazyWindow<TExportDialog>([this] { return new TExportDialog(this); });
  res2NetNav_ = TLazyWindow<TRes2NetNavDialog>([this] { return new TRes2NetNavDialog(this); });
  // Built at once, unlike the three dialogs above, which get only a factory: browser_ is handed
  // this object below, so it must already exist.
  toolProgress_ = std::make_unique<TToolProgressDialog>(this);
  f2b_ = std::make_unique<TFF2B>(*main_, *this);
  export_ = std::make_unique<TFExport>(*main_, *this);
  convert_ = std::make_unique<TFConvert>(*this);
  browser_ = std::make_unique<TBrowserBookmarkFiles>(*main_, *this, *toolProgress_);
  // The callback looks up convert_ when it is called, so it uses whatever object the member holds
  // then.
  convert_window_ = new TConvertWindow(this, [this] { convert_->SBtnRes2NetNavClick(); });
  search_ = new TSearchFilesWindow(this, *main_, settings_->Settings());
  linkCheck_ = new TLinkCheckWindow(this, *main_, settings_->Settings());
  duplicates_ = new TDuplicatesWindow(this, *main_, settings_->Settings());

  connect(Action("ActAddF2B"), &QAction::triggered, this,
          [this] { RunAction([this] { f2b_->ActAddF2BExecute(); }); });
  connect(Action("ActExport"), &QAction::triggered, this,
          [this] { RunAction([this] { export_->ActExportExecute(); }); });
  connect(Action("ActAddB2F"), &QAction::triggered, this, [this] {
    convert_window_->show();
    // Showing a window that is already visible does not bring it forward, so raise() is needed
    // when it lies behind others.
    convert_window_->raise();
  });
  connect(Action("ActExportBrowser"), &QAction::triggered, this,
          [this] { RunAction([this] { browser_->ActExportBrowserExecute(); }); });
  connect(Action("ActImportBrowser"), &QAction::triggered, this,
          [this] { RunAction([this] { browser_->ActImportBrowserExecute(); }); });
  connect(Action("ActSearchFiles"), &QAction::triggered, search_, &TSearchFilesWindow::ShowWindow);
  connect(Action("ActCheckLinks"), &QAction::triggered, linkCheck_, &TLinkCheckWindow::ShowWindow);
  connect(Action("ActFindDuplicates"), &QAction::triggered, duplicates_,
          &TDuplicatesWindow::ShowWindow);
}

// The remote belongs to the open database, so it is loaded into syncSettings_ before the dialog
// runs and compared with its old value afterwards.
bool TMainWindow::EditPreferences(int page) {
  QSettings& s = settings_->Settings();
  const QByteArray placed = s.value("TFPrefs/Geometry").toByteArray();
  if (!placed.isEmpty()) prefs_dialog_->restoreGeometry(placed);
  const std::string folder = DefaultSyncStateFolder(), db = main_->EDb.DatabaseFileName();
  syncSettings_.remote = QString::fromStdString(RememberedRemote(folder, db));
  const QString was = syncSettings_.remote;
  const bool ok = prefs_dialog_->Execute(page);
  // From here to the Sync values, everything is stored after Cancel as well; only the remote
  // depends on OK.
  s.setValue("TFPrefs/Geometry", prefs_dialog_->saveGeometry());
  main_->SavePreferences();
  s.setValue("Sync/AtStart", syncSettings_.atStart);
  s.setValue("Sync/AtClose", syncSettings_.atClose);
  // Clearing the box counts as a change too: an empty string is then passed on for this database.
  if (ok && syncSettings_.remote != was)
    main_->Perform([&] { RememberRemote(folder, db, syncSettings_.remote.toStdString()); });
  return ok;
}

// True means the synchronisation ran to its end, even with conflicts, or that an unattended call
// found no remote set. Cancelling and failing both give false.
bool TMainWindow::SynchronizeNow(bool unattended) {
  const std::string folder = DefaultSyncStateFolder();
  if (RememberedRemote(folder, main_->EDb.DatabaseFileName()).empty()) {
    if (unattended) return true;
    // The first time: where the shared copy lives.
    if (!EditPreferences(TPrefsDialog::kSyncPage) ||
        RememberedRemote(folder, main_->EDb.DatabaseFileName()).empty())
      return false;
  }
  // Pending edits are written out first, so that the merge starts from them.
  main_->CommitPendingChanges(true);
  TSyncOptions options;
  options.stateFolder = folder;
  // The remote is read again because EditPreferences may have just set it.
  sync_dialog_->Begin(
      QString::fromStdString(RememberedRemote(folder, main_->EDb.DatabaseFileName())));
  TSyncSummary summary;
  bool done = false, cancelled = false;
  QString failure;
  // Exceptions end here, so the dialog can show the outcome; after a cancel, the failure text
  // stays empty.
  try {
    summary = Synchronize(*main_, options, *sync_dialog_);
    done = true;
  } catch (const TUserCancelled&) {
    cancelled = true;
  } catch (const std::exception& e) {
    failure = QString::fromStdString(e.what());
  }
  if (done)
    sync_dialog_->ShowSummary(summary);
  else
    sync_dialog_->ShowFailure(failure, cancelled);
  // An unattended run with no conflicts and no local or remote changes closes silently; a single
  // remote change, or a failure, keeps the dialog open until the user dismisses it.
  const bool quiet = unattended && done && summary.merge.conflicts.empty() &&
                     summary.merge.LocalCounts().Empty() && summary.merge.RemoteCounts().Empty();
  if (quiet)
    sync_dialog_->hide();
  else
    sync_dialog_->exec();
  return done;
}

QString TMainWindow::DatabaseFolder() const {
  // For "/home/a/links.db" this gives "/home/a".
  return QFileInfo(QString::fromStdString(main_->EDb.DatabaseFileName())).absolutePath();
}

bool TMainWindow::ConfirmFavoritesImport() { return f2b_dialog_->exec() == QDialog::Accepted; }

std::optional<std::string> TMainWindow::ChooseFolder(const std::string& caption,
                                                     const std::string& start) {
  const QString folder = kestro::ChooseFile(this, TChoose::Folder, QString::fromStdString(caption),
                                            QString::fromStdString(start), {}, DatabaseFolder());
  // An empty path means no choice was made, so callers never receive an empty folder name.
  if (folder.isEmpty()) return std::nullopt;
  return folder.toStdString();
}

bool TMainWindow::EditExport(TExportForm& form) { return export_dialog_->Execute(form); }

bool TMainWindow::EditRes2NetNav(TRes2NetNavForm& form) { return res2NetNav_->Execute(form); }

bool TMainWindow::ChooseBookmarkFile(TBookmarkFileForm& form) {
  const QString file = kestro::ChooseFile(
      this, form.save ? TChoose::SaveFile : TChoose::OpenFile, QString::fromStdString(form.caption),
      QString::fromStdString(form.fileName), "Bookmark files (*.html *.htm);;All files (*)",
      DatabaseFolder(), form.save ? "html" : "");
  // On cancel the form keeps the file name it came with.
  if (file.isEmpty()) return false;
  form.fileName = file.toStdString();
  return true;
}

void TMainWindow::Information(const std::string& text) {
  QMessageBox::information(this, "Quorvel Kestro", QString::fromStdString(text));
}

void TMainWindow::Error(const std::string& text) {
  QMessageBox::critical(this, "Quorvel Kestro", QString::fromStdString(text));
}

}  // namespace kestro
