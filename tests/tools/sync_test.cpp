// Two machines' organizers synchronised through a real shared copy: a
// folder served by `rclone serve webdav` on a loopback port, and a plain
// folder. The machines take turns in one process (one main window at a
// time), each with its own database and state folder.
#include "tools/sync.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/container/single_file_system.h"

#include "tests/organizer/organizer_fixture.h"
#include "tests/support/webdav_server.h"
#include "tests/tools/sync_fixture.h"
#include "tests/tools/tools_fixture.h"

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

  // Both machines synchronised with a category "Shared", then each adds a
  // resource to it ("From A", "From B").
  void InStepThenOneAdditionEach() {
    Use(a_);
    AddCat("", "Shared");
    Sync(a_);
    Sync(b_);
    Sync(a_);
    Use(a_);
    AddRes("Shared", "From A", "https://a.example/");
    Use(b_);
    AddRes("Shared", "From B", "https://b.example/");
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
  InStepThenOneAdditionEach();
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

TEST_P(SyncTest, KeepsAProtectedDatabaseCodedOnTheServer) {
  auto protect = [&](const Machine& m, const std::string& password) {
    Use(m);
    dialogs_.passwords = {password};
    M().ActAddPasswordExecute();
    ASSERT_TRUE(M().Encrypted());
  };
  protect(a_, "correct horse");
  AddCat("", "Private");
  AddRes("Private", "Bank statements", "https://bank.example/statements");
  Sync(a_);
  // The server holds the coded pages: no title, no address in clear.
  TSyncPorts quiet;
  const std::string direct = server_ ? server_->Url("/organizer/") : remote_;
  ASSERT_TRUE(MakeSyncTarget(direct, quiet)->Fetch("", dir_.Path("seen.gz")).exists);
  ASSERT_EQ(
      std::system(
          ("gzip -dc '" + dir_.Path("seen.gz") + "' > '" + dir_.Path("seen.kvb") + "'").c_str()),
      0);
  EXPECT_TRUE(TVSingleFileSystem::IsFileEncrypted(dir_.Path("seen.kvb")));
  const std::string bytes = test::ReadText(dir_.Path("seen.kvb"));
  EXPECT_EQ(bytes.find("Bank statements"), std::string::npos);
  EXPECT_EQ(bytes.find("bank.example"), std::string::npos);

  // Another password cannot read it, and changes nothing.
  protect(b_, "wrong horse");
  const View before = Now();
  try {
    Sync(b_);
    ADD_FAILURE() << "merged a copy it cannot read";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "The shared copy at " + NormalisedRemote(remote_) +
                                         " does not open with this database's password.");
  }
  EXPECT_EQ(Now(), before);
  // The same password does.
  Stop();
  current_ = nullptr;
  fs::remove(b_.file);
  protect(b_, "correct horse");
  Sync(b_);
  EXPECT_EQ(Now().resources.count("https://bank.example/statements"), 1u);
}

TEST(SyncRemote, IsRememberedInOneFormAndNeverWithAPassword) {
  struct Case {
    const char* given;
    const char* remembered;  // empty: refused with `error`
    const char* error;
  };
  const Case cases[] = {
      {"https://Cloud.example.com/dav/Kestro", "https://Cloud.example.com/dav/Kestro/", ""},
      {"http://h:8080/x///", "http://h:8080/x/", ""},
      {"https://anna@h/x", "https://anna@h/x/", ""},
      {"file:///tmp/a/b/", "/tmp/a/b", ""},
      {"/tmp/a/../b/", "/tmp/b", ""},
      {"https://anna:pw@h/x", "",
       "Put the password of \"https://h\" in ~/.netrc or give it when asked, not in the "
       "address."},
      {"ftp://h/x", "", "\"ftp://h/x\" is no WebDAV address (http or https) and no folder."},
      {"file://elsewhere/x", "", "\"file://elsewhere/x\" names no folder on this machine."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    if (*c.remembered != 0) {
      EXPECT_EQ(NormalisedRemote(c.given), c.remembered);
      continue;
    }
    try {
      NormalisedRemote(c.given);
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

class SyncLoginTest : public test::OrganizerTest {};

TEST_F(SyncLoginTest, TakesTheLoginFromNetrcOrAsksAndNeverStoresIt) {
  if (!test::TWebDavServer::Available()) GTEST_SKIP() << "rclone is not installed";
  test::TWebDavServer server(dir_.Path("served"), "anna", "s3cret");
  struct Asking : TSyncPorts {
    std::string user, password;
    int asked = 0;
    bool AskLogin(const std::string& host, std::string& u, std::string& p) override {
      EXPECT_EQ(host, "127.0.0.1");
      ++asked;
      u = user;
      p = password;
      return !user.empty();
    }
  };
  Start({dir_.Path("a.kvb")});
  TSyncOptions o;
  o.remote = server.Url("/organizer/");
  o.stateFolder = dir_.Path("state");
  const char* home = std::getenv("HOME");
  const std::string savedHome = home != nullptr ? home : "";
  ::setenv("HOME", dir_.Path("home").c_str(), 1);
  fs::create_directories(dir_.Path("home"));
  struct TRestore {
    std::string home;
    ~TRestore() { ::setenv("HOME", home.c_str(), 1); }
  } restore{savedHome};
  auto failure = [&](Asking& ports) {
    try {
      Synchronize(M(), o, ports);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("none");
  };

  Asking none;  // no ~/.netrc, no answer
  EXPECT_EQ(failure(none), "The server 127.0.0.1 asks for a login.");
  Asking wrong;
  wrong.user = "anna";
  wrong.password = "guess";
  EXPECT_EQ(failure(wrong), "The server 127.0.0.1 refused to download (HTTP 401).");
  Asking right;
  right.user = "anna";
  right.password = "s3cret";
  EXPECT_TRUE(Synchronize(M(), o, right).uploaded);
  EXPECT_EQ(right.asked, 1);  // once for the whole run
  // With ~/.netrc nothing is asked.
  test::WriteText(dir_.Path("home/.netrc"), "machine 127.0.0.1 login anna password s3cret\n");
  Asking quiet;
  Synchronize(M(), o, quiet);
  EXPECT_EQ(quiet.asked, 0);
  // The login is in no file of the state.
  for (const auto& f : fs::recursive_directory_iterator(dir_.Path("state"))) {
    if (f.is_regular_file()) {
      EXPECT_EQ(test::ReadText(f.path().string()).find("s3cret"), std::string::npos) << f.path();
    }
  }
}

// The copy on the server as it stands, read past the proxy.
View RemoteView(const std::string& remote, const test::TempDir& dir) {
  TSyncPorts quiet;
  const TSyncTarget::TFetch f = MakeSyncTarget(remote, quiet)->Fetch("", dir.Path("seen.gz"));
  EXPECT_TRUE(f.exists);
  EXPECT_EQ(
      std::system(
          ("gzip -dc '" + dir.Path("seen.gz") + "' > '" + dir.Path("seen.kvb") + "'").c_str()),
      0);
  return ViewOf(ReadSyncSnapshotOfFile(dir.Path("seen.kvb"), ""));
}

TEST_P(SyncTest, LeavesBothSidesWholeWhereverASynchronisationStops) {
  InStepThenOneAdditionEach();
  Sync(b_);
  Stop();
  current_ = nullptr;
  // A's next synchronisation reads B's copy, merges, writes and pushes.
  const std::string direct = server_ ? server_->Url("/organizer/") : remote_;
  fs::copy_file(a_.file, dir_.Path("a.saved"));
  fs::copy(a_.state, dir_.Path("a-state.saved"), fs::copy_options::recursive);
  {
    TSyncPorts quiet;
    MakeSyncTarget(direct, quiet)->Fetch("", dir_.Path("remote.saved"));
  }
  const View remoteBefore = RemoteView(direct, dir_);
  auto restore = [&] {
    Stop();
    current_ = nullptr;
    fs::copy_file(dir_.Path("a.saved"), a_.file, fs::copy_options::overwrite_existing);
    fs::remove_all(a_.state);
    fs::copy(dir_.Path("a-state.saved"), a_.state, fs::copy_options::recursive);
    TSyncPorts quiet;
    std::unique_ptr<TSyncTarget> t = MakeSyncTarget(direct, quiet);
    // A lock whose release was cut off holds for its few seconds.
    for (int tries = 0; tries < 60; ++tries) {
      const TSyncTarget::TFetch now = t->Fetch("", dir_.Path("now.gz"));
      const TSyncTarget::TPut put = t->Put(dir_.Path("remote.saved"), now.tag);
      if (put.done) return;
      ASSERT_TRUE(put.busy);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    FAIL() << "the server's copy could not be put back";
  };
  Use(a_);
  const View localBefore = Now();
  Sync(a_);
  const View merged = Now();
  ASSERT_NE(merged, localBefore);
  ASSERT_NE(merged, remoteBefore);

  struct Stop {
    int step;  // cancel at the step-th step; 0: a fault of the connection
    int connection;
    test::TFaultProxy::TFault fault;
  };
  std::vector<Stop> stops;
  for (int step = 1; step <= 12; ++step) stops.push_back({step, 0, {}});
  if (proxy_)
    for (int c = 1; c <= 12; ++c)
      for (auto f :
           {test::TFaultProxy::TFault::CutBeforeRequest, test::TFaultProxy::TFault::CutAfterRequest,
            test::TFaultProxy::TFault::ServerError})
        stops.push_back({0, c, f});
  const char* strideText = std::getenv("KESTRO_FAULT_STRIDE");
  const size_t stride = strideText != nullptr ? size_t(std::max(1, std::atoi(strideText))) : 1;
  int failures = 0;
  for (size_t i = 0; i < stops.size(); i += stride) {
    const Stop& stop = stops[i];
    SCOPED_TRACE("step " + std::to_string(stop.step) + ", connection " +
                 std::to_string(stop.connection) + ", fault " + std::to_string(int(stop.fault)));
    restore();
    Use(a_);
    int steps = 0;
    std::string last;
    ports_.onStep = [&](const std::string& what) {
      if (what != last) ++steps;
      last = what;
      return stop.step == 0 || steps < stop.step;
    };
    if (stop.step == 0) proxy_->FailConnection(stop.connection, stop.fault);
    bool failed = false;
    try {
      Sync(a_);
    } catch (const std::exception& e) {
      failed = true;
      ++failures;
    }
    ports_.onStep = nullptr;
    if (stop.step == 0) proxy_->FailConnection(1 << 20, {});
    // This machine: before the merge or after it, and whole.
    const View here = Now();
    EXPECT_TRUE(here == localBefore || here == merged) << "A:" << here;
    EXPECT_FALSE(!failed && here != merged);
    // The server: the copy B left or the merge, whole.
    const View there = RemoteView(direct, dir_);
    EXPECT_TRUE(there == remoteBefore || there == merged) << "server:" << there;
    // And the next synchronisation ends where one without the stop ends.
    Sync(a_);
    EXPECT_EQ(Now(), merged);
    EXPECT_EQ(RemoteView(direct, dir_), merged);
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace kestro
