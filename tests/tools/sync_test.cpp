// Two machines' organizers synchronised through a real shared copy: a
// folder served by `rclone serve webdav` on a loopback port, and a plain
// folder. The machines take turns in one process (one main window at a
// time), each with its own database and state folder.
#include "tools/sync.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/organizer/organizer_fixture.h"
#include "tests/support/webdav_server.h"
#include "tests/tools/sync_fixture.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using test::CategoryPath;
using test::CheckInvariants;

struct Machine {
  std::string file, state;
};

// What a user sees: the category paths, and per address the title, mark,
// comment and the paths it is filed in.
struct View {
  std::set<std::string> categories;
  std::map<std::string, std::string> resources;
  bool operator==(const View&) const = default;
};

View ViewOf(const TSyncSnapshot& s) {
  View v;
  v.categories = test::PathsOf(s);
  for (const auto& [id, r] : s.resources) {
    std::string line =
        r.name + " | mark " + std::to_string(r.mark.value_or(0)) + " | " + r.comment + " |";
    for (const std::string& p : test::Filed(s, id)) line += " " + p;
    EXPECT_EQ(v.resources.count(r.path), 0u) << "twice: " << r.path;
    v.resources[r.path] = line;
  }
  return v;
}

std::ostream& operator<<(std::ostream& o, const View& v) {
  for (const std::string& c : v.categories) o << "\n  [" << c << "]";
  for (const auto& [a, line] : v.resources) o << "\n  " << a << " : " << line;
  return o;
}

struct Ports : TSyncPorts {
  std::function<bool(const std::string&)> onStep;
  bool Progress(const std::string& what, int64_t, int64_t) override {
    return !onStep || onStep(what);
  }
};

enum class Kind { Folder, WebDav };

class SyncTest : public test::OrganizerTest, public ::testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::WebDav) {
      if (!test::TWebDavServer::Available()) GTEST_SKIP() << "rclone is not installed";
      server_ = std::make_unique<test::TWebDavServer>(dir_.Path("served"));
      proxy_ = std::make_unique<test::TFaultProxy>(server_->Port());
      remote_ = proxy_->Url("/organizer/");
    } else {
      remote_ = dir_.Path("shared");
    }
    a_ = {dir_.Path("a.kvb"), dir_.Path("a-state")};
    b_ = {dir_.Path("b.kvb"), dir_.Path("b-state")};
  }

  void Use(const Machine& m) {
    if (current_ == &m && main_) return;
    Start({m.file});
    current_ = &m;
  }

  TSyncSummary Sync(const Machine& m, TSyncOptions::TMode mode = TSyncOptions::TMode::Merge) {
    Use(m);
    TSyncOptions o;
    o.remote = remote_;
    o.stateFolder = m.state;
    o.mode = mode;
    TSyncSummary s = Synchronize(M(), o, ports_);
    CheckInvariants(Snapshot());
    return s;
  }

  TSyncSnapshot Snapshot() { return ReadSyncSnapshot("Res"); }
  View Now() { return ViewOf(Snapshot()); }

  // ---- edits, as statements that keep the invariants ----

  int32_t Category(const std::string& path) {
    const TSyncSnapshot s = Snapshot();
    for (const auto& [id, c] : s.categories)
      if (CategoryPath(s, id) == path) return id;
    ADD_FAILURE() << "no category " << path;
    return 0;
  }
  int32_t Resource(const std::string& address) {
    for (const auto& [id, r] : Snapshot().resources)
      if (r.path == address) return id;
    ADD_FAILURE() << "no resource " << address;
    return 0;
  }
  int32_t Next(const char* id, const char* table) {
    const std::string max = Sql("Select Max(" + std::string(id) + ") as M From " + table)[0];
    return (max.empty() ? 0 : std::stoi(max)) + 1;
  }
  void AddCat(const std::string& parentPath, const std::string& name) {
    const int32_t parent = parentPath.empty() ? 0 : Category(parentPath);
    Run("Insert Into Cat (IdCat,IdPrCat,NmCat) Values (" + std::to_string(Next("IdCat", "Cat")) +
        "," + std::to_string(parent) + ",\"" + name + "\")");
    model_.categories.insert(parentPath.empty() ? name : parentPath + "/" + name);
  }
  void AddRes(const std::string& catPath, const std::string& title, const std::string& address,
              const std::string& modelAddress = {}) {
    const int32_t id = Next("IdRes", "Res");
    // Every addition at its own time, as the clock gives them.
    Run("Insert Into Res (IdRes,NmRes,PathRes,NumCat,AddDt,Mark) Values (" + std::to_string(id) +
        ",\"" + title + "\",\"" + address + "\",1," + std::to_string(40000 + ++clock_) + ",0)");
    Run("Insert Into Link (IdCat,IdRes) Values (" + std::to_string(Category(catPath)) + "," +
        std::to_string(id) + ")");
    model_.resources[modelAddress.empty() ? address : modelAddress] =
        title + " | mark 0 |  | " + catPath;
  }
  void RenameCat(const std::string& path, const std::string& name) {
    Run("Update Cat Set NmCat=\"" + name + "\" Where IdCat=" + std::to_string(Category(path)));
  }
  void MoveCat(const std::string& path, const std::string& newParent) {
    Run("Update Cat Set IdPrCat=" + std::to_string(Category(newParent)) +
        " Where IdCat=" + std::to_string(Category(path)));
  }
  void FileAlsoIn(const std::string& address, const std::string& catPath) {
    const int32_t id = Resource(address);
    Run("Insert Into Link (IdCat,IdRes) Values (" + std::to_string(Category(catPath)) + "," +
        std::to_string(id) + ")");
    Run("Update Res Set NumCat=NumCat+1 Where IdRes=" + std::to_string(id));
  }
  void Set(const std::string& address, const std::string& assignment) {
    Run("Update Res Set " + assignment + " Where IdRes=" + std::to_string(Resource(address)));
  }
  void RemoveRes(const std::string& address) {
    const int32_t id = Resource(address);
    Run("Delete From Link Where IdRes=" + std::to_string(id));
    Run("Delete From Res Where IdRes=" + std::to_string(id));
    model_.resources.erase(address);
  }

  std::string remote_;
  std::unique_ptr<test::TWebDavServer> server_;
  std::unique_ptr<test::TFaultProxy> proxy_;
  Machine a_, b_;
  const Machine* current_ = nullptr;
  Ports ports_;
  View model_;
  int clock_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Targets, SyncTest, ::testing::Values(Kind::Folder, Kind::WebDav),
                         [](const auto& info) {
                           return info.param == Kind::Folder ? "Folder" : "WebDav";
                         });

TEST_P(SyncTest, AWeekOfEditsOnTwoMachinesEndsTheSameOnBoth) {
  // The model starts as a new database: Common with the maker's resource.
  Use(a_);
  model_ = Now();

  // Monday: A files work, B (a new database of its own) files home things.
  AddCat("", "Work");
  AddCat("Work", "Projects");
  AddRes("Work", "Wiki", "https://wiki.example/");
  AddRes("Work/Projects", "Tracker", "https://tracker.example/");
  TSyncSummary s = Sync(a_);
  EXPECT_TRUE(s.uploaded);
  Use(b_);
  AddCat("", "Home");
  AddRes("Home", "Recipes", "https://recipes.example/");
  s = Sync(b_);  // no base yet: Common and the maker's resource meet
  EXPECT_EQ(s.merge.LocalCounts().resourcesAdded, 2);
  EXPECT_EQ(s.merge.RemoteCounts().resourcesAdded, 1);
  Sync(a_);
  EXPECT_EQ(Now(), model_) << "A:" << Now() << "\nmodel:" << model_;

  // Tuesday: A renames Work and files Tracker in Home too; B files into Work
  // (under its old name) and marks Wiki.
  Use(a_);
  RenameCat("Work", "Job");
  FileAlsoIn("https://tracker.example/", "Home");
  Use(b_);
  AddRes("Work", "Timesheet", "https://time.example/");
  Set("https://wiki.example/", "Mark=1");
  Sync(b_);
  Sync(a_);
  Sync(b_);
  {
    View m;
    m.categories = {"Common", "Job", "Job/Projects", "Home"};
    m.resources = model_.resources;
    m.resources["https://wiki.example/"] = "Wiki | mark 1 |  | Job";
    m.resources["https://tracker.example/"] = "Tracker | mark 0 |  | Home Job/Projects";
    m.resources["https://time.example/"] = "Timesheet | mark 0 |  | Job";
    model_ = m;
  }
  EXPECT_EQ(Now(), model_) << "B:" << Now() << "\nmodel:" << model_;

  // Wednesday: A moves Projects under Home and deletes Recipes; B retitles
  // Tracker and comments Recipes (an edit beats the deletion).
  Use(a_);
  MoveCat("Job/Projects", "Home");
  RemoveRes("https://recipes.example/");
  Use(b_);
  Set("https://tracker.example/", "NmRes=\"Issue tracker\"");
  Set("https://recipes.example/", "CommRes=\"try the soup\"");
  Sync(b_);
  s = Sync(a_);
  EXPECT_EQ(s.merge.conflicts.size(), 1u);
  Sync(b_);
  model_.categories = {"Common", "Job", "Home", "Home/Projects"};
  model_.resources["https://tracker.example/"] = "Issue tracker | mark 0 |  | Home Home/Projects";
  model_.resources["https://recipes.example/"] = "Recipes | mark 0 | try the soup | Home";
  EXPECT_EQ(Now(), model_) << "B:" << Now() << "\nmodel:" << model_;

  // Thursday: both add the same link, typed two ways, to Job; B removes the
  // timesheet, A adds a category of the same name as one B adds.
  Use(a_);
  AddRes("Job", "News", "https://News.example");
  AddCat("Home", "Garden");
  Use(b_);
  AddRes("Job", "News site", "https://news.example/#top");
  AddCat("Home", "Garden");
  RemoveRes("https://time.example/");
  // B merges second: where both typed it differently, B's values stay.
  model_.resources.erase("https://News.example");
  Sync(a_);
  Sync(b_);
  s = Sync(a_);
  EXPECT_FALSE(s.uploaded);  // nothing new on A: the copy is the result
  const View onA = Now();
  Use(b_);
  EXPECT_EQ(Now(), onA) << "B:" << Now() << "\nA:" << onA;
  EXPECT_EQ(onA, model_) << "A:" << onA << "\nmodel:" << model_;

  // Friday: nothing changed anywhere; a synchronisation moves no bytes.
  s = Sync(b_);
  EXPECT_FALSE(s.downloaded);
  EXPECT_FALSE(s.uploaded);
  EXPECT_EQ(s.bytesReceived + s.bytesSent, 0);
}

TEST_P(SyncTest, KeepsBothChangesWhenAnotherMachinePushesFirst) {
  Use(a_);
  AddCat("", "Shared");
  Sync(a_);
  Sync(b_);
  Sync(a_);
  Use(a_);
  AddRes("Shared", "From A", "https://a.example/");
  Use(b_);
  AddRes("Shared", "From B", "https://b.example/");
  Stop();
  current_ = nullptr;
  // A's database goes to the server while B is merging: B's first push
  // meets a copy newer than the one it merged with.
  ports_.onStep = [&, pushed = false](const std::string& what) mutable {
    if (what != "Sending this database" || pushed) return true;
    pushed = true;
    TSyncPorts quiet;
    std::unique_ptr<TSyncTarget> t = MakeSyncTarget(remote_, quiet);
    const TSyncTarget::TFetch now = t->Fetch("", dir_.Path("now.gz"));
    const std::string gz = dir_.Path("a-pushed.gz");
    EXPECT_EQ(std::system(("gzip -c '" + a_.file + "' > '" + gz + "'").c_str()), 0);
    EXPECT_TRUE(t->Put(gz, now.tag).done);
    return true;
  };
  const TSyncSummary s = Sync(b_);
  EXPECT_EQ(s.attempts, 2);
  ports_.onStep = nullptr;
  Sync(a_);
  const View onA = Now();
  EXPECT_EQ(onA.resources.count("https://a.example/"), 1u);
  EXPECT_EQ(onA.resources.count("https://b.example/"), 1u);
  Sync(b_);
  EXPECT_EQ(Now(), onA);
}

}  // namespace
}  // namespace kestro
