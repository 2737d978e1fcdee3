// Screenshots of the desktop program for the README and the manual:
//
//   kestro-screenshots DIR [--dark] [--suffix S]
//
// Makes a sample database in a temporary folder, opens it in the real main
// window and saves PNG pictures of the window (in several views) and of
// each dialog into DIR. Run it under Xvfb (scripts/screenshots.sh). With a
// suffix only the window's views and the deletion dialog are taken, named
// NAME-S.png: the dark palette (--dark) and a scale of 2 (QT_SCALE_FACTOR)
// are looked at that way.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include "engine/common/locale.h"
#include "engine/filestores/pfs_manager.h"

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
#include "gui/main_window.h"
#include "gui/views.h"
#include "gui/windows/convert_window.h"
#include "gui/windows/debug_window.h"
#include "gui/windows/duplicates_window.h"
#include "gui/windows/link_check_window.h"
#include "gui/windows/search_window.h"
#include "gui/windows/tool_progress.h"
#include "organizer/schema.h"
#include "tests/gui/sample_data.h"
#include "tests/support/http_server.h"
#include "tools/sync_merge.h"

using namespace kestro;

namespace {

// A synchronisation's summary as two machines' small changes give it.
TSyncSummary SampleSyncSummary() {
  // Sets numCat to 1, which fits the snapshots below, where a resource has exactly one filing.
  auto res = [](int32_t id, const char* title, const char* address, double added) {
    TSyncResource r;
    r.id = id;
    r.name = title;
    r.path = address;
    r.added = added;
    r.numCat = 1;
    return r;
  };
  // The common starting state. Both machines begin as copies of it, so a difference from it counts
  // as a change made on that machine.
  TSyncSnapshot base;
  base.categories = {{1, {1, 0, "Reading", ""}}, {2, {2, 0, "Tools", ""}}};
  base.resources = {{1, res(1, "Kestrel field guide", "https://birds.example/kestrel", 1)},
                    {2, res(2, "Hand planes", "https://tools.example/planes", 2)},
                    {3, res(3, "Old forum", "https://forum.example/", 3)}};
  // A filing is the resource first and the category second, so {3, 2} puts resource 3 in Tools.
  // The Link inserts in main name the category first.
  base.filings = {{1, 1}, {2, 2}, {3, 2}};
  TSyncSnapshot here = base, there = base;
  // Resource 1 is renamed here and, differently, on the other machine below, so the merge meets
  // one entry that both sides changed.
  here.resources[1].name = "Kestrel field guide (2nd ed.)";
  here.resources[4] = res(4, "Sharpening", "https://tools.example/sharpening", 4);
  here.filings.emplace(4, 2);
  there.resources[1].name = "The kestrel";
  there.categories[3] = {3, 1, "Poetry", ""};
  // Adds poems 5 to 7, whose addresses end in their own number, all filed in category 3, which
  // exists on this side alone.
  for (int32_t i = 5; i <= 7; ++i) {
    there.resources[i] = res(i, "Poem", "https://poems.example/", 5);
    there.resources[i].path += std::to_string(i);
    there.filings.emplace(i, 3);
  }
  // The resource and its filing go together; otherwise the snapshot would keep a filing for a
  // resource it no longer holds.
  there.resources.erase(3);
  there.filings.erase({3, 2});
  TSyncSummary s;
  s.remote = "https://cloud.example.com/remote.php/dav/files/anna/Kestro/";
  s.merge = MergeSnapshots(&base, here, there);
  return s;
}

// Runs the event queue several times, because handling a show or resize can post further layout
// and paint events.
void Settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Filled from the command line before the first Save. While it is empty, main also takes the full
// set of pictures.
QString suffix;  // "-dark", "-scale2": the variant being taken

// Lets pending events finish, then renders the widget itself into a file. With the suffix "-dark",
// the name "main-window" becomes DIR/main-window-dark.png. The widget should be shown and loaded
// before the call.
void Save(QWidget* w, const QString& dir, const QString& name) {
  Settle();
  w->grab().save(dir + "/" + name + suffix + ".png");
}

// A dark palette as desktops set it, on the Fusion style.
void UseDarkPalette() {
  // Fusion paints from the palette's roles, whereas a native desktop style may ignore some of
  // them.
  QApplication::setStyle("Fusion");
  QPalette p;
  const QColor window(0x2b, 0x2b, 0x2e), base(0x1e, 0x1e, 0x20), text(0xe6, 0xe6, 0xe6);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x29));
  p.setColor(QPalette::ToolTipBase, window);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, window);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::Highlight, QColor(0x35, 0x74, 0xc4));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, QColor(0x6c, 0xa8, 0xf0));
  // A setColor call without a group fills the active, inactive and disabled groups alike, so these
  // three must come after the general colours or they would be overwritten.
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
  QApplication::setPalette(p);
}

}  // namespace

// Walks one main window through its views and dialogs in a fixed order. The order matters, because
// later steps change the database: the duplicates step adds resources 14 and 15, and the link
// check rewrites the https addresses, so the pictures of the main window are taken before both.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName("Quorvel Lab");
  QApplication::setApplicationName("Kestro");
  // The folder has to be the first argument, as the options are read from the second one on.
  const QString out = argc > 1 ? argv[1] : QString("docs/screenshots");
  for (int i = 2; i < argc; ++i) {
    // The palette is set before the window is built, so its widgets start with these colours.
    if (QString(argv[i]) == "--dark") UseDarkPalette();
    // The value is consumed by the ++i: in "DIR --suffix dark" the loop stands on "--suffix",
    // takes "dark" and stores "-dark". A "--suffix" with nothing after it is ignored.
    if (QString(argv[i]) == "--suffix" && i + 1 < argc) suffix = QString("-") + argv[++i];
  }
  const bool all = suffix.isEmpty();
  QDir().mkpath(out);
  // Declared before the window so that it is destroyed after it; the folder holds the database and
  // the settings file the window works with.
  QTemporaryDir temp;
  const std::string file = (temp.path() + "/Kestro.kvb").toStdString();
  test::MakeSampleDatabase(file);
  TPFSManager::Instance().Clear();
  TMainWindow w((temp.path() + "/settings.conf").toStdString());
  w.Start({file});  // at its first size, fitted to the screen
  TFMain& m = w.Main();
  // The subtree of Tools with a marked row and the current row on another.
  m.DBTView.Select(2);
  // Mode 2 lists the subtree of the selected category, 4 the substring matches and 3 the marked
  // resources. The order follows the pictures, not the numbers.
  m.PressViewMode(2);
  m.QryRes.First();
  Save(&w, out, "main-window");
  m.PressViewMode(4);
  w.SubstringBox()->setEditText("ex");
  Save(&w, out, "substring-view");
  m.PressViewMode(3);
  Save(&w, out, "marked-view");
  // Reading becomes the current category, which the captions and the deletion below refer to by
  // name or by its identifier 4.
  m.DBTView.Select(4);
  m.PressViewMode(1);

  TEdCatForm cat;
  cat.caption = "Add new category";
  cat.asRootCaption = "Add as root";
  cat.asChildCaption = "Add as child of Category : \"Reading\"";
  cat.name = "New Category";
  cat.comment = "New Category Comment";
  cat.asChild = true;
  w.EdCatDialog()->Load(cat);
  // show() returns at once, so the picture can be taken; a modal exec() would wait here for
  // somebody to close the dialog. The other dialogs are handled the same way.
  w.EdCatDialog()->show();
  Save(w.EdCatDialog(), out, "dialog-category");
  w.EdCatDialog()->hide();

  TEdResForm res;
  res.caption = "Edit resource";
  res.name = "The Kestrel's Flight";
  res.path = "https://books.example/kestrel";
  res.rating = 5;
  res.type = 1;
  res.editResMode = 2;
  w.EdResDialog()->Load(res);
  w.EdResDialog()->show();
  Save(w.EdResDialog(), out, "dialog-resource");
  w.EdResDialog()->hide();

  // Fills the List table with category 4 and everything below it, which the query then joins with
  // Cat. It has to run before the query is opened.
  m.CollectCatTree(4);
  m.Qry2.Close();
  // List also holds the starting category, so 4 is excluded and the grid shows just Books and
  // Articles.
  m.Qry2.SetSQL({"Select * From List, Cat Where List.IdItem=IdCat and IdItem<>4"});
  m.Qry2.Open();
  TDelCatForm del;
  del.lines = {"Are you sure?", "You want to delete category:", "\"Reading\"",
               "all it subcategories and all resources belong to?"};
  // The form points at the data source over Qry2, so the query stays open while the dialog is on
  // screen.
  del.subcategories = &m.DSQry2;
  // Without a plan the counts keep the form's defaults.
  if (const auto plan = m.PlanSubtreeDeletion()) {
    // Reading itself is among the plan's categories, so one is taken off: Reading, Books and
    // Articles make 3 - 1 = 2 subcategories.
    del.subcategoryCount = int32_t(plan->categories.size()) - 1;
    del.resourceCount = int32_t(plan->resources.size());
    del.filingCount = plan->filings;
  }
  w.DelCatDialog()->Load(del);
  w.DelCatDialog()->show();
  Save(w.DelCatDialog(), out, "dialog-delete-category");
  w.DelCatDialog()->hide();

  // Two more copies of filed pages, under other spellings, for the
  // duplicates window.
  auto exec = [&m](const std::string& sql) {
    // A query of its own, bound by name to the database the window has open, so the new rows land
    // there and the window's queries are left alone.
    TVellQuery q;
    q.SetDatabaseName(m.EDb.DatabaseName());
    q.SetSQLText(sql);
    q.ExecSQL();
  };
  // The sample ends at 13, so 14 is free. The address is that of resource 2 with another letter
  // case, the default https port written out and a fragment added. NumCat 1 matches the single
  // Link row that follows.
  exec(
      "Insert Into Res (IdRes,NmRes,PathRes,TypeRes,Rating,Mark,NumCat) Values (14,\"Drills: a "
      "comparison\",\"HTTPS://Tools.example:443/drills#top\",1,3,0,1)");
  exec("Insert Into Link (IdCat,IdRes) Values (2,14)");
  // Resource 15 repeats the address of resource 5 exactly and differs in title, category and
  // rating.
  exec(
      "Insert Into Res (IdRes,NmRes,PathRes,TypeRes,Rating,Mark,NumCat) Values (15,\"Kestrel's "
      "Flight (novel)\",\"https://books.example/kestrel\",1,4,0,1)");
  exec("Insert Into Link (IdCat,IdRes) Values (4,15)");
  w.DuplicatesWindow()->ShowWindow();
  Save(w.DuplicatesWindow(), out, "window-duplicates");
  w.DuplicatesWindow()->hide();

  // The link check of every resource, the web links served on a loopback
  // port in plain HTTP (each host's connection made there).
  THttpTestServer server([](const std::string&, const std::string& path) {
    using R = THttpTestServer::TReply;
    // The whole path is compared, so the redirect's target /kestrels-flight does not match again
    // and falls through to the 200 below.
    if (path == "/kestrel")
      return R{301, {{"Location", "http://books.example/kestrels-flight"}}, "", false};
    if (path == "/weekly") return R{404, {}, "", false};
    if (path == "/bach") return R{410, {}, "", false};
    if (path == "/knives") return R{500, {}, "", false};
    return R{200, {}, "", false};
  });
  {
    // The addresses are collected and the query closed before the first update, so the loop never
    // walks a table that is changing under it.
    TVellQuery q;
    q.SetDatabaseName(m.EDb.DatabaseName());
    m.OpenQuery(q, {"Select IdRes, PathRes From Res"});
    std::vector<std::pair<int32_t, std::string>> links;
    for (q.First(); !q.Eof(); q.Next()) {
      const QString path = QString::fromStdString(q.FieldByName("PathRes").AsString());
      if (path.startsWith("https://", Qt::CaseInsensitive))
        links.emplace_back(q.FieldByName("IdRes").AsInteger(),
                           "http://" + path.mid(8).toStdString());
    }
    q.Close();
    // The address goes into the SQL text unescaped, which works because the web addresses stored
    // here hold no double quote.
    for (const auto& [id, path] : links)
      exec("Update Res Set PathRes=\"" + path + "\" Where IdRes=" + std::to_string(id));
  }
  TLinkCheckWindow& check = *w.LinkCheckWindow();
  TLinkCheckOptions options;
  // The host and port fields in front are empty, so the entry applies to every host, and to
  // resource 14 with its explicit port 443 too.
  options.connectTo = {"::127.0.0.1:" + std::to_string(server.Port())};
  check.SetBaseOptions(options);
  // findChild goes by the widget's object name and returns null when none fits, so renaming a
  // widget in a window must be followed here.
  check.findChild<QComboBox*>("scope")->setCurrentIndex(3);  // all resources
  check.ShowWindow();
  QEventLoop waiting;
  // Connected before Start so that no signal is missed. The check goes on while exec runs the
  // event loop, and Finished ends the wait.
  QObject::connect(&check, &TLinkCheckWindow::Finished, &waiting, &QEventLoop::quit);
  check.Start();
  waiting.exec();
  auto* results = check.findChild<QTableView*>("results");
  // Sorting before the selection keeps the picture independent of the order in which the answers
  // arrived.
  results->sortByColumn(0, Qt::AscendingOrder);
  results->selectRow(0);
  Save(&check, out, "window-check-links");
  check.hide();

  {
    const TSyncSummary summary = SampleSyncSummary();
    w.SyncDialog()->Begin(QString::fromStdString(summary.remote));
    w.SyncDialog()->ShowSummary(summary);
    Save(w.SyncDialog(), out, "dialog-sync");
    w.SyncDialog()->hide();
  }
  // A run with a suffix ends here, having also taken the category, resource, duplicates, link
  // check and sync pictures.
  if (!all) {
    w.close();
    return 0;
  }

  auto* progress = w.findChild<TProgressDialog*>();
  // The ranges are set before the steps, and the steps stop part way, at 4 of 6 categories and 3
  // of 10 resources, so both bars are partly filled.
  progress->SetCategoryRange(6);
  progress->Show();
  for (int i = 0; i < 4; ++i) progress->StepCategory();
  progress->SetResourceRange(10);
  for (int i = 0; i < 3; ++i) progress->StepResource();
  Save(progress, out, "dialog-progress");
  progress->Hide();

  w.DebugWindow()->AppendLine(kDebugKeyMessage);
  w.DebugWindow()->show();
  Save(w.DebugWindow(), out, "dialog-debug");
  w.DebugWindow()->hide();

  // One form serves three pictures, and what is set for one carries over to the next: the adding
  // dialog keeps the open button and the hidden new button.
  TNewDbForm chosen;
  chosen.caption = "Create new database";
  chosen.name = "/home/anna/Kestro/Kestro1.kvb";
  w.NewDbDialog()->Load(chosen);
  w.NewDbDialog()->show();
  Save(w.NewDbDialog(), out, "dialog-new-database");
  chosen.caption = "Open Database";
  chosen.name.clear();
  chosen.newButton = false;
  chosen.openButton = true;
  // The dialog is still on screen, so loading the form again is enough for the next picture.
  w.NewDbDialog()->Load(chosen);
  Save(w.NewDbDialog(), out, "dialog-open-database");
  chosen.caption = "Add information from another Database";
  chosen.markedVisible = true;
  chosen.markedCaption = "Only marked resources to category: \"Reading\"";
  chosen.name = "/home/anna/Kestro/Other.kvb";
  w.NewDbDialog()->Load(chosen);
  Save(w.NewDbDialog(), out, "dialog-add-database");
  w.NewDbDialog()->hide();

  w.PrefsDialog()->show();
  Save(w.PrefsDialog(), out, "dialog-preferences");
  auto* pages = w.PrefsDialog()->findChild<QTabWidget*>("Pages");
  pages->setCurrentIndex(TPrefsDialog::kSyncPage);
  w.PrefsDialog()
      ->findChild<QLineEdit*>("LEdRemote")
      ->setText("https://cloud.example.com/remote.php/dav/files/anna/Kestro/");
  Save(w.PrefsDialog(), out, "dialog-preferences-sync");
  // Back to the first page, so the dialog is not left on the one shown for the picture.
  pages->setCurrentIndex(0);
  w.PrefsDialog()->hide();

  TPasswordForm pw;
  pw.caption = "Database password";
  // The name is still the one of the last file form, /home/anna/Kestro/Other.kvb.
  pw.fileName = chosen.name;
  w.PasswordDialog()->Load(pw);
  w.PasswordDialog()->show();
  Save(w.PasswordDialog(), out, "dialog-password");
  w.PasswordDialog()->hide();

  // The dialog lives on the stack with the window as its parent. Being declared later it is
  // destroyed first and leaves the parent's child list, so the window does not delete it a second
  // time.
  TAboutDialog about(&w, kAboutText, QString::fromStdString(std::string(kMakerWebAddress)));
  about.show();
  Save(&about, out, "dialog-about");
  about.hide();

  // The tools.
  w.F2BDialog()->show();
  Save(w.F2BDialog(), out, "dialog-favorites");
  w.F2BDialog()->hide();
  w.ExportDialog()->findChild<QLineEdit*>("LblEd")->setText("/home/anna/Kestro/Kestro1.htm");
  w.ExportDialog()->show();
  Save(w.ExportDialog(), out, "dialog-export");
  w.ExportDialog()->hide();
  w.ConvertWindow()->show();
  Save(w.ConvertWindow(), out, "window-converting-utility");
  w.ConvertWindow()->hide();
  w.Res2NetNavDialog()->findChild<QLineEdit*>("LblEd")->setText("/home/anna/newbook.htm");
  w.Res2NetNavDialog()->show();
  Save(w.Res2NetNavDialog(), out, "dialog-res2netnav");
  w.Res2NetNavDialog()->hide();

  // The file search over a small tree of documents.
  const QString docs = temp.path() + "/Documents";
  // Every file gets the searched word, so the mask alone tells them apart: four of the six names
  // end in .txt.
  for (const char* f : {"Budget 2026.txt", "Notes/meeting.txt", "Notes/ideas.md",
                        "Letters/bank.txt", "Letters/old/insurance.txt", "Photos/kestrel.jpg"}) {
    const QString path = docs + "/" + f;
    // QFile creates the file but no folders, so Letters/old must exist before insurance.txt can be
    // opened.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("the budget for next year\n");
  }
  TSearchFilesWindow* search = w.SearchWindow();
  search->findChild<QLineEdit*>("JvDirectoryBox1")->setText(docs);
  search->findChild<QLineEdit*>("edFileMask")->setText("*.txt");
  search->findChild<QComboBox*>("cbContainText")->setEditText("budget");
  search->show();
  search->findChild<QPushButton*>("btnSearch")->click();
  Save(search, out, "window-search-files");
  search->hide();

  TToolProgressDialog& importing = *w.ToolProgress();
  importing.Start("Importing bookmarks", 10000);
  // 6400 of 10000 puts the bar at 64 percent.
  importing.Step(6400);
  importing.Dialog()->show();
  Save(importing.Dialog(), out, "dialog-import-progress");
  importing.Finish();
  w.close();
  return 0;
}
