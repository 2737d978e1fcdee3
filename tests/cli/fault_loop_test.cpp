// The organizer's work with a file operation going wrong at every point in
// turn: for N = 1, 2, 3, ... the N-th operation on the files fails (once,
// or from there on as a removed drive, or as a power cut) until a run goes
// by without reaching it. Every run must end with an error message, never
// with a crash or a success that did not happen; the file, reopened with
// the fault gone, must check clean and hold everything the commands that
// succeeded wrote, and the failing command as a whole or not at all.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/common/clock.h"
#include "engine/filestores/pfs_manager.h"
#include "engine/tables/integrity_check.h"

#include "cli/kestro_cli.h"
#include "cli/shell.h"
#include "tests/support/faulty_files.h"
#include "tests/support/temp_dir.h"

namespace kestro::test {
namespace {

using Mode = FaultyFiles::TMode;

constexpr mode_t kMode = 0600;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct Outcome {
  int status = 0;
  std::string out, err;
};

// Runs a program's Main in this process with its output captured.
template <class Program>
Outcome RunMain(const std::vector<std::string>& args) {
  Outcome o;
  char* outText = nullptr;
  char* errText = nullptr;
  size_t outSize = 0, errSize = 0;
  std::FILE* out = open_memstream(&outText, &outSize);
  std::FILE* err = open_memstream(&errText, &errSize);
  {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    Program program(out, err);
    o.status = program.Main(int(copy.size()), argv.data());
  }
  std::fclose(out);
  std::fclose(err);
  o.out.assign(outText, outSize);
  o.err.assign(errText, errSize);
  std::free(outText);
  std::free(errText);
  return o;
}

std::string Memo(const std::string& seed, size_t size) {
  std::string m;
  while (m.size() < size) m += seed + " " + std::to_string(m.size()) + "; ";
  return m;
}

// One command of the workload and the database's password before and
// after it.
struct Step {
  std::vector<std::string> args;
  std::string password, after;
};

// An organizer's day: the schema, a small tree, resources with memos of a
// few blocks, edits, marks, a subtree deleted; then a password given,
// changed and removed, with work between.
std::vector<Step> Workload() {
  std::vector<Step> steps;
  std::string password;
  auto step = [&](std::vector<std::string> args, std::string after) {
    steps.push_back({std::move(args), password, after});
    password = after;
  };
  for (auto& args : std::vector<std::vector<std::string>>{
           {"new", "@"},
           {"mkcat", "Tools", "--parent", "Common", "--comment", Memo("hand tools", 300)},
           {"mkcat", "Power", "--parent", "Common/Tools"},
           {"mkcat", "Reading"},
           {"add", "https://drills.example", "--title", "Drills", "--cat", "Common/Tools/Power",
            "--rating", "4", "--comment", Memo("cordless", 5000)},
           {"add", "https://saws.example", "--title", "Saws", "--cat", "Common/Tools", "--comment",
            Memo("saws", 2500)},
           {"add", "https://books.example", "--title", "Books", "--cat", "Reading", "--comment",
            Memo("books", 9000)},
           {"cp", "3", "--to", "Reading"},
           {"edit", "2", "--title", "Cordless drills", "--comment", Memo("edited", 7000)},
           {"mark", "3", "4"},
           {"rmcat", "Common/Tools"},
           {"unmark", "4"},
           {"rm-marked"},
       })
    step(args, "");
  step({"password", "set", "--new-password", "first"}, "first");
  step({"add", "https://locks.example", "--title", "Locks", "--cat", "Reading"}, "first");
  step({"password", "change", "--new-password", "second"}, "second");
  step({"edit", "4", "--comment", Memo("under the second password", 3000)}, "second");
  step({"password", "remove"}, "");
  step({"mkcat", "Open again"}, "");
  return steps;
}

class FaultLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock moves a millisecond a reading and starts again with each
    // command: write-outs happen where the commands close, not by the
    // clock, the same in every run, and a password check (a quarter of a
    // second of work) ends.
    SetTickCountForTesting([] { return ticks_++; });
  }
  static inline uint64_t ticks_ = 0;

  // Runs the workload on a new file at `db`; the index of the command that
  // failed (the rest are not run), or -1 when all succeeded.
  // Runs one step of the workload on `db`.
  static Outcome RunStep(const Step& step, const std::string& db) {
    std::vector<std::string> args = {"kestro", "--db", db, "--yes"};
    if (!step.password.empty()) args.insert(args.end(), {"--password", step.password});
    for (const std::string& a : step.args) args.push_back(a);
    if (step.args[0] == "new") args = {"kestro", "new", db};
    ticks_ = 1000;
    const Outcome o = RunMain<TKestroCli>(args);
    TPFSManager::Instance().Clear();
    // The file is private from the start: no step may widen its mode.
    if (step.args[0] == "new" && o.status == 0) ::chmod(db.c_str(), kMode);
    return o;
  }

  // Runs the workload on a new file at `db`; the index of the command that
  // failed (the rest are not run), or -1 when all succeeded.
  int RunWorkload(const std::string& db, std::string* message = nullptr) {
    const auto steps = Workload();
    for (size_t i = 0; i < steps.size(); ++i) {
      const Outcome o = RunStep(steps[i], db);
      if (o.status != 0) {
        if (message != nullptr) *message = o.err;
        return int(i);
      }
    }
    return -1;
  }

  // Everything the file holds, as SQL; empty when there is no file or the
  // password does not open it.
  std::optional<std::string> Dump(const std::string& db, const std::string& password) {
    if (!std::filesystem::exists(db)) return "";
    const Outcome o = RunMain<TKvbShell>({"kvbsql", "--password", password, db, ".dump"});
    TPFSManager::Instance().Clear();
    if (o.status != 0) return std::nullopt;
    return o.out;
  }
  // The integrity check's report; empty when it found no problem.
  std::string Check(const std::string& db, const std::string& password) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* report = open_memstream(&text, &size);
    const int problems = CheckDatabaseFile(db, password, report);
    std::fclose(report);
    std::string out(text, size);
    std::free(text);
    TPFSManager::Instance().Clear();
    return problems == 0 ? std::string() : out;
  }

  // The file after each command of a run without faults; [0] is no file.
  std::vector<std::string> Reference() {
    TempDir dir;
    const std::string db = dir.Path("day.kvb");
    std::vector<std::string> states = {""};
    for (const Step& step : Workload()) {
      const Outcome o = RunStep(step, db);
      EXPECT_EQ(o.status, 0) << step.args[0] << ": " << o.err;
      const std::optional<std::string> state = Dump(db, step.after);
      EXPECT_TRUE(state.has_value()) << step.args[0];
      states.push_back(state.value_or(""));
    }
    return states;
  }

  // Runs the cases N = shard + 1, shard + 1 + shards, ... (every
  // KESTRO_FAULT_STRIDE-th of them, for the slow sanitizer builds).
  void Loop(Mode mode, int error, int shard, int shards) {
    const std::vector<std::string> states = Reference();
    ASSERT_EQ(states.size(), Workload().size() + 1);
    // KESTRO_FAULT_AT=N runs the N-th case alone (with KESTRO_FAULT_TRACE
    // to see the operations).
    const char* only = std::getenv("KESTRO_FAULT_AT");
    const char* strideText = std::getenv("KESTRO_FAULT_STRIDE");
    const int64_t step =
        int64_t(shards) * std::max<int64_t>(1, strideText ? std::atoll(strideText) : 1);
    int64_t n = only != nullptr ? std::atoll(only) : shard + 1;
    for (;; n += step) {
      if (only != nullptr && n > std::atoll(only)) return;
      SCOPED_TRACE("operation " + std::to_string(n));
      TempDir dir;
      const std::string db = dir.Path("day.kvb");
      int failed = -1;
      std::string message;
      bool reached = false, beyond = false;
      {
        FaultyFiles files(n, mode, error);
        failed = RunWorkload(db, &message);
        reached = files.Reached();
        beyond = files.Operations() < n;
        if (mode == Mode::PowerLoss) files.PowerCut();
      }
      if (!reached) {
        ASSERT_EQ(failed, -1) << message;
        if (beyond) break;
        continue;  // the N-th was a removal, which does not fail
      }
      const auto steps = Workload();
      if (failed == -1) {
        // A success over a fault is no lie only when the engine got past it
        // (a failed open tried again): everything is there.
        ASSERT_EQ(Check(db, ""), "");
        ASSERT_EQ(Dump(db, ""), states.back())
            << "a command reported success over a failed operation";
        ASSERT_EQ(ModeOf(db), kMode);
        continue;
      }
      // The fault is reported by the command it hit, with the reason.
      EXPECT_EQ(message.rfind("kestro: ", 0), 0u) << message;
      EXPECT_GT(message.size(), std::string("kestro: \n").size());
      if (!std::filesystem::exists(db)) {
        // Only the command that makes the file may leave none.
        ASSERT_EQ(failed, 0) << message;
        continue;
      }
      // The file opens with the password it had before the failing command
      // or the one that command gave it, never with neither.
      const Step& step = steps[size_t(failed)];
      std::string password = step.password;
      std::optional<std::string> opened = Dump(db, password);
      if (!opened && step.after != step.password) opened = Dump(db, password = step.after);
      ASSERT_TRUE(opened) << "command " << failed << " left a file no password opens: " << message;
      const std::string& state = *opened;
      ASSERT_EQ(Check(db, password), "") << "after: " << message;
      EXPECT_TRUE(state == states[size_t(failed)] || state == states[size_t(failed) + 1])
          << "command " << failed << ": " << message << state.size() << " bytes";
      if (failed > 0) {
        EXPECT_EQ(ModeOf(db), kMode) << "command " << failed;
      }
    }
    EXPECT_GT(n, int64_t(1000));  // the faults reached well into the work
    RecordProperty("operations", std::to_string(n));
  }
};

// The cases of each kind of fault are shared out among a few tests that
// run side by side.
constexpr int kShards = 4;

struct FaultKind {
  const char* name;
  Mode mode;
  int error;
  friend void PrintTo(const FaultKind& k, std::ostream* os) { *os << k.name; }
};

class FaultLoopShard : public FaultLoopTest,
                       public ::testing::WithParamInterface<std::tuple<FaultKind, int>> {};

TEST_P(FaultLoopShard, EveryOperation) {
  const auto& [kind, shard] = GetParam();
  Loop(kind.mode, kind.error, shard, kShards);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultLoopShard,
    ::testing::Combine(::testing::Values(FaultKind{"FailingOnce", Mode::Once, EIO},
                                         FaultKind{"DiskFullFromThereOn", Mode::Persistent, ENOSPC},
                                         FaultKind{"PowerCut", Mode::PowerLoss, EIO}),
                       ::testing::Range(0, kShards)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" +
             std::to_string(std::get<1>(info.param));
    });

}  // namespace
}  // namespace kestro::test
