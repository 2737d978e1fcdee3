// The organizer's actions at scale (a timed program, run by hand):
//
//   bench_organizer [--resources N] [--categories C] [--dir DIR] [--keep]
//                   [--reuse] [--only ACTION] [--no-directory-cache]
//
// A seeded database of C categories (a forest three levels deep) and N
// resources, each filed in 1 to 3 categories, opened by the main window's
// logic as the desktop program opens it. The work the program does ahead
// while the user is idle runs first, in its steps, each timed as an action.
// Then each action is timed on its own, as the program runs it: changing
// the category, toggling a mark, adding a resource, switching the view
// mode, a keystroke in the substring box; the write-out each leaves for
// the moment after it is timed apart. Then deleting a category that holds
// 1 000 filings.
// Targets: every single action under 50 ms, the deletion under 2 s. With
// --reuse an existing database (of a --keep run) is opened instead of
// loading a new one; --only runs one action (start, change, mark, add,
// view, substring, delete), for a profiler. The blob directories are kept
// in DIR/kestro-cache, as the programs keep them in the user's cache
// folder, unless --no-directory-cache.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "engine/common/allocator_policy.h"
#include "engine/common/locale.h"
#include "engine/tables/blob_directory_cache.h"

#include "bench/organizer_data.h"
#include "organizer/main_logic.h"
#include "organizer/schema.h"

namespace {

using namespace kestro;
using Clock = std::chrono::steady_clock;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Dialogs : TDialogPort {
  std::function<bool(TEdResForm&)> resource;
  bool EditResource(TEdResForm& f) override { return resource ? resource(f) : false; }
  bool ConfirmDeleteCategory(const TDelCatForm&) override { return true; }
};

struct Messages : TMessagePort {
  void ShowMessage(const std::string& text) override {
    std::fprintf(stderr, "message: %s\n", text.c_str());
  }
  bool Confirm(const std::string&) override { return true; }
};

struct Stats {
  std::vector<double> ms;
  void Add(double v) { ms.push_back(v); }
  double Median() {
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  }
  double Max() { return *std::max_element(ms.begin(), ms.end()); }
  void Print(const char* what) {
    const double median = Median(), worst = Max();
    std::printf("%-34s %6zu runs  median %8.2f ms  max %8.2f ms  %s\n", what, ms.size(), median,
                worst, worst < 50 ? "ok" : "OVER 50 ms");
  }
};

}  // namespace

int main(int argc, char** argv) {
  kestro::KeepFreedMemoryForReuse();  // as the programs do
  int resources = 100000, categories = 1000;
  std::string dir = std::filesystem::temp_directory_path().string();
  bool keep = false;   // --keep: leave the database for a look with kvbsql
  bool reuse = false;  // --reuse: open the database a --keep run left
  bool directoryCache = true;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--keep")) keep = true;
    if (!std::strcmp(argv[i], "--reuse")) reuse = keep = true;
    if (!std::strcmp(argv[i], "--no-directory-cache")) directoryCache = false;
  }
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
    if (!std::strcmp(argv[i], "--resources")) resources = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--categories")) categories = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
  }
  TVellLocale::SetCurrent(TVellLocale::FromSystem());
  if (directoryCache) SetBlobDirectoryCacheFolder(dir + "/kestro-cache");
  const std::string file = dir + "/bench_organizer.kvb";
  std::mt19937 rng(7);
  auto t0 = Clock::now();
  if (!reuse || !std::filesystem::exists(file)) {
    std::filesystem::remove(file);
    LoadOrganizerData(file, resources, categories, rng);
    std::printf("loaded %d resources in %d categories: %.1f s\n", resources, categories,
                Millis(Clock::now() - t0) / 1000);
  }
  auto run = [&only](const char* action) { return only.empty() || only == action; };
  // The file goes to the disk before the organizer opens it, as a database
  // at rest is: else the first action that commits writes the whole load.
  if (const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }

  Messages messages;
  Dialogs dialogs;
  TFMainPorts ports;
  ports.messages = &messages;
  ports.dialogs = &dialogs;
  ports.defaultDatabaseFile = file;
  t0 = Clock::now();
  TFMain m(ports);
  m.FormCreate({file});
  m.FormShow();
  std::printf("start (open the file, the tree, the first list): %.1f ms\n",
              Millis(Clock::now() - t0));

  auto time = [](const std::function<void()>& f) {
    const auto s = Clock::now();
    f();
    return Millis(Clock::now() - s);
  };
  // A user action as the desktop program runs it; the write-out it leaves
  // follows once its outcome is on the screen, made ready in idle steps
  // first, each step and the write-out timed on their own.
  Stats writeOut, writeOutSteps;
  auto act = [&](const std::function<void()>& f) {
    const double ms = time([&] { m.Perform(f); });
    bool more = true;
    while (more)
      writeOutSteps.Add(time([&] { more = m.PrepareWriteOut(TFMain::kIdleStepMillis); }));
    writeOut.Add(time([&] { m.CommitPendingChanges(); }));
    return ms;
  };
  // The desktop program works ahead in steps while the user is idle (as
  // they are when the window has just shown): each step is an action too.
  {
    Stats steps;
    const auto begun = Clock::now();
    bool more = true;
    while (more) steps.Add(time([&] { more = m.PrepareWhileIdle(TFMain::kIdleStepMillis); }));
    std::printf("%-34s %6zu steps median %8.2f ms  max %8.2f ms  (%.0f ms in all)\n",
                "work ahead while idle", steps.ms.size(), steps.Median(), steps.Max(),
                Millis(Clock::now() - begun));
  }
  std::uniform_int_distribution<int> catOf(1, categories);
  Stats change, mark, add, view, keystroke;
  if (run("change")) {
    for (int i = 0; i < 100; ++i) change.Add(act([&] { m.DBTView.Select(catOf(rng)); }));
    change.Print("change the category (mode 1)");
  }
  if (run("mark")) {
    for (int i = 0; i < 100; ++i) {
      if (m.QryRes.IsEmpty()) m.DBTView.Select(catOf(rng));
      mark.Add(act([&] { m.ActMarkResExecute(); }));
    }
    mark.Print("toggle a mark (Ins)");
  }
  dialogs.resource = [](TEdResForm& f) {
    f.name = "added";
    f.path = "https://added.example";
    return true;
  };
  if (run("add")) {
    for (int i = 0; i < 50; ++i) add.Add(act([&] { m.ActAddResExecute(); }));
    add.Print("add a resource");
  }
  if (run("view")) {
    for (int i = 0; i < 40; ++i) view.Add(act([&] { m.PressViewMode(1 + i % 4); }));
    view.Print("switch the view mode");
  }
  m.PressViewMode(4);
  const std::vector<std::string> typed{"ga",      "gam", "gamm", "gamma", "gamma ",
                                       "gamma b", "be",  "bet",  "beta"};
  if (run("substring")) {
    for (int round = 0; round < 5; ++round)
      for (const std::string& text : typed)
        keystroke.Add(act([&] { m.ComboBoxSubStrChange(text); }));
    keystroke.Print("a keystroke in the substring box");
  }
  if (!writeOut.ms.empty()) {
    writeOutSteps.Print("a step making a write-out ready");
    writeOut.Print("write-out after an action (idle)");
  }
  if (!run("delete")) {
    m.FormClose();
    return 0;
  }

  // A category holding 1 000 filings: resources 2..1001 filed there too.
  m.PressViewMode(1);
  {
    TVellQuery q;
    q.SetDatabaseName("Res");
    const int big = categories + 1;
    q.SetSQLText("Insert Into Cat (IdCat,IdPrCat,NmCat) Values (" + std::to_string(big) +
                 ",0,\"Big\")");
    q.ExecSQL();
    for (int r = 2; r <= 1001; ++r) {
      q.SetSQLText("Insert Into Link (IdCat,IdRes) Values (" + std::to_string(big) + "," +
                   std::to_string(r) + ")");
      q.ExecSQL();
      q.SetSQLText("Update Res Set NumCat=NumCat+1 Where IdRes=" + std::to_string(r));
      q.ExecSQL();
    }
    m.DBTView.Rebuild();
    m.DBTView.Select(big);
  }
  const double deletion = time([&] { m.ActDelCatExecute(); });
  std::printf("%-34s %8.1f ms  %s\n", "delete a category of 1 000 filings", deletion,
              deletion < 2000 ? "ok" : "OVER 2 s");
  m.FormClose();
  if (!keep) std::filesystem::remove(file);
  return 0;
}
