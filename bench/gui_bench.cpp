// The desktop window at scale (a timed program, run by hand under Xvfb or
// offscreen):
//
//   QT_QPA_PLATFORM=offscreen bench_gui [--resources N] [--categories C]
//                                       [--database FILE] [--start-only]
//
// Times, on the seeded database of the organizer benchmark, how long the
// window takes from start until its data is painted, the steps of work it
// does ahead while the user looks, and each action through the window's
// own actions and views, including the repaint:
// changing the category, marking, adding a resource, switching the view
// mode, a root in the subtree view, marking all, a keystroke in the
// substring box, and deleting a root category with its subtree. Targets:
// the window under 1 s, each action under 100 ms, the deletion under 1 s.
// --database opens FILE (a kept bench_organizer database, which the run
// changes) instead of loading one; --start-only stops after the start and
// the work ahead, for a profiler.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include <fcntl.h>
#include <unistd.h>

#include "engine/common/allocator_policy.h"
#include "engine/common/locale.h"
#include "engine/filestores/pfs_manager.h"
#include "engine/tables/blob_directory_cache.h"

#include "bench/organizer_data.h"
#include "gui/cat_tree_model.h"
#include "gui/dataset_model.h"
#include "gui/dialogs/delete_category_dialog.h"
#include "gui/dialogs/resource_dialog.h"
#include "gui/main_window.h"
#include "gui/views.h"

using namespace kestro;
using Clock = std::chrono::steady_clock;

namespace {

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The action and the repaint of the whole window.
double Timed(TMainWindow& w, const std::function<void()>& action) {
  const auto start = Clock::now();
  action();
  QApplication::processEvents();
  w.repaint();
  return Millis(Clock::now() - start);
}

void Report(const char* what, std::vector<double> ms, double target = 100) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-34s %4zu runs  median %7.1f ms  max %7.1f ms  %s\n", what, ms.size(),
              ms[ms.size() / 2], ms.back(), ms.back() < target ? "ok" : "OVER TARGET");
}

// The roots with their number of filings in the subtree, largest first.
std::vector<int> RootsByFilings(TFMain& m) {
  std::vector<std::pair<int, int>> roots;
  for (int id = 2; id <= 20; ++id) {
    const std::string ids = m.CollectCatTree(id);
    TVellQuery q;
    q.SetDatabaseName("Res");
    q.SetSQLText("Select Count(*) as N From Link Where IdCat IN (" + ids + ")");
    q.Open();
    roots.push_back({-int(q.FieldByName("N").AsInteger()), id});
  }
  std::sort(roots.begin(), roots.end());
  std::vector<int> out;
  for (auto& r : roots) out.push_back(r.second);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  KeepFreedMemoryForReuse();  // as the desktop program does
  QApplication app(argc, argv);
  int resources = 100000, categories = 1000;
  std::string database;
  bool startOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--start-only")) startOnly = true;
    if (i + 1 == argc) break;
    if (!std::strcmp(argv[i], "--resources")) resources = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--categories")) categories = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--database")) database = argv[i + 1];
  }
  TVellLocale::SetCurrent(TVellLocale::FromSystem());
  QTemporaryDir dir;
  std::string file = (dir.path() + "/bench.kvb").toStdString();
  std::mt19937 rng(7);
  // Kept blob directories, as the desktop program keeps them in the user's
  // cache folder.
  SetBlobDirectoryCacheFolder((database.empty()
                                   ? dir.path().toStdString()
                                   : std::filesystem::path(database).parent_path().string()) +
                              "/kestro-cache");
  if (database.empty())
    LoadOrganizerData(file, resources, categories, rng);
  else
    file = database;
  // The file goes to the disk before the program opens it, as a database
  // at rest is: else the first write-out waits for the whole load (or the
  // copy of a kept database) to reach the disk.
  if (const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  TPFSManager::Instance().Clear();

  auto start = Clock::now();
  TMainWindow w((dir.path() + "/settings.conf").toStdString());
  w.resize(1200, 760);
  w.Start({file});
  QApplication::processEvents();
  w.repaint();
  const double shown = Millis(Clock::now() - start);
  std::printf("%-34s %7.1f ms  %s\n", "start until the data is painted", shown,
              shown < 1000 ? "ok" : "OVER 1 s");
  // The user looks at the window for a moment: the work the program does
  // ahead while idle runs to its end, in its steps, as in bench_organizer.
  {
    std::vector<double> steps;
    bool more = true;
    while (more) {
      const auto s = Clock::now();
      more = w.Main().PrepareWhileIdle(TFMain::kIdleStepMillis);
      steps.push_back(Millis(Clock::now() - s));
    }
    Report("a step of work ahead while idle", steps, 50);
  }
  if (startOnly) return 0;

  if (!database.empty()) {
    // A kept database has the categories it was loaded with.
    TVellQuery q;
    q.SetDatabaseName("Res");
    q.SetSQLText("Select Max(IdCat) as N From Cat");
    q.Open();
    categories = q.FieldByName("N").AsInteger();
  }
  std::uniform_int_distribution<int> catOf(1, categories);
  std::vector<double> change, mark, add, view, key;
  for (int i = 0; i < 40; ++i)
    change.push_back(
        Timed(w, [&] { w.Tree()->setCurrentIndex(w.TreeModel()->IndexOf(catOf(rng))); }));
  Report("change the category", change);
  for (int i = 0; i < 40; ++i) {
    if (w.ResourceModel()->rowCount() == 0)
      w.Tree()->setCurrentIndex(w.TreeModel()->IndexOf(catOf(rng)));
    mark.push_back(Timed(w, [&] { w.Action("ActMarkRes")->trigger(); }));
  }
  Report("mark (Ins)", mark);
  for (int i = 0; i < 20; ++i) {
    QTimer::singleShot(0, [] {
      auto* d = qobject_cast<TEdResDialog*>(QApplication::activeModalWidget());
      if (d == nullptr) return;
      d->findChild<QLineEdit*>("EdNmRes")->setText("added");
      d->findChild<QLineEdit*>("EdPathRes")->setText("https://added.example");
      d->accept();
    });
    // The dialog's own time is the user's; the add is what follows OK.
    add.push_back(Timed(w, [&] { w.Action("ActAddRes")->trigger(); }));
  }
  Report("add a resource (with its dialog)", add);
  const char* modes[] = {"ActViewResMode1", "ActViewAllResCat", "ActViewMarked", "ActViewBySubstr"};
  for (int i = 0; i < 20; ++i) view.push_back(Timed(w, [&] { w.Action(modes[i % 4])->trigger(); }));
  Report("switch the view mode", view);
  w.Action("ActViewBySubstr")->trigger();
  QApplication::processEvents();
  for (int round = 0; round < 3; ++round) {
    w.SubstringBox()->setEditText(QString());
    for (const char* text : {"g", "ga", "gam", "gamm", "gamma"})
      key.push_back(Timed(w, [&] { w.SubstringBox()->setEditText(text); }));
  }
  Report("a keystroke in the substring box", key);

  std::vector<double> subtree, markAll, unmarkAll, remove;
  w.Action("ActViewAllResCat")->trigger();
  QApplication::processEvents();
  const std::vector<int> roots = RootsByFilings(w.Main());
  for (int i = 0; i < 10; ++i)
    subtree.push_back(Timed(w, [&] {
      w.Tree()->setCurrentIndex(w.TreeModel()->IndexOf(roots[size_t(i) % roots.size()]));
    }));
  Report("a root in the subtree view", subtree);
  w.Action("ActViewResMode1")->trigger();
  for (int i = 0; i < 5; ++i) {
    markAll.push_back(Timed(w, [&] { w.Action("ActMarkResAll")->trigger(); }));
    unmarkAll.push_back(Timed(w, [&] { w.Action("ActUnMarkResAll")->trigger(); }));
  }
  Report("mark all", markAll);
  Report("unmark all", unmarkAll);
  // The usual case: a few marked by hand, then all unmarked.
  std::vector<double> unmarkFew;
  for (int i = 0; i < 5; ++i) {
    for (int k = 0; k < 20; ++k) {
      w.Tree()->setCurrentIndex(w.TreeModel()->IndexOf(catOf(rng)));
      QApplication::processEvents();
      if (w.ResourceModel()->rowCount() > 0) w.Action("ActMarkRes")->trigger();
    }
    unmarkFew.push_back(Timed(w, [&] { w.Action("ActUnMarkResAll")->trigger(); }));
  }
  Report("unmark all (20 marked)", unmarkFew);
  // The largest subtrees go, one at a time, confirmed at once.
  for (int i = 0; i < 3; ++i) {
    const int root = roots[size_t(i)];
    w.Tree()->setCurrentIndex(w.TreeModel()->IndexOf(root));
    QApplication::processEvents();
    QTimer::singleShot(0, [] {
      if (auto* d = qobject_cast<TDelCatDialog*>(QApplication::activeModalWidget())) d->accept();
    });
    remove.push_back(Timed(w, [&] { w.Action("ActDelCat")->trigger(); }));
  }
  Report("delete a root and its subtree", remove, 1000);
  w.close();
  return 0;
}
