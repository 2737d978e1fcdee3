// The organizer's work with a file operation going wrong at every point in
// turn: for N = 1, 2, 3, ... the N-th operation on the files fails (once,
// or from there on as a removed drive, or as a power cut) until a run goes
// by without reaching it. Every run must end with an error message, never
// with a crash or a success that did not happen; the file, reopened with
// the fault gone, must check clean and hold everything the commands that
// succeeded wrote, and the failing command as a whole or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "cli/kestro_cli.h"
#include "cli/shell.h"
#include "engine/common/clock.h"
#include "engine/filestores/pfs_manager.h"
#include "engine/tables/integrity_check.h"
#include "tests/support/faulty_files.h"
#include "tests/support/temp_dir.h"

namespace kestro::test {
namespace {

using Mode = FaultyFiles::TMode;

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

// An organizer's day: the schema, a small tree, resources with memos of a
// few blocks, edits, marks, a subtree deleted.
std::vector<std::vector<std::string>> Workload() {
  return {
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
  };
}

class FaultLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Write-outs happen where the commands close, not by the clock.
    SetTickCountForTesting([] { return uint64_t(1000); });
  }

  // Runs the workload on a new file at `db`; the index of the command that
  // failed (the rest are not run), or -1 when all succeeded.
  int RunWorkload(const std::string& db, std::string* message = nullptr) {
    const auto commands = Workload();
    for (size_t i = 0; i < commands.size(); ++i) {
      std::vector<std::string> args = {"kestro", "--db", db, "--yes"};
      for (const std::string& a : commands[i]) args.push_back(a == "@" ? db : a);
      if (commands[i][0] == "new") args = {"kestro", "new", db};
      const Outcome o = RunMain<TKestroCli>(args);
      TPFSManager::Instance().Clear();
      if (o.status != 0) {
        if (message != nullptr) *message = o.err;
        return int(i);
      }
    }
    return -1;
  }

  // Everything the file holds, as SQL; empty when there is no file.
  std::string Dump(const std::string& db) {
    if (!std::filesystem::exists(db)) return "";
    const Outcome o = RunMain<TKvbShell>({"kvbsql", db, ".dump"});
    TPFSManager::Instance().Clear();
    EXPECT_EQ(o.status, 0) << o.err;
    return o.out;
  }
  // The integrity check's report; empty when it found no problem.
  std::string Check(const std::string& db) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* report = open_memstream(&text, &size);
    const int problems = CheckDatabaseFile(db, "", report);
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
    const auto commands = Workload();
    for (size_t i = 0; i < commands.size(); ++i) {
      std::vector<std::string> args = {"kestro", "--db", db, "--yes"};
      for (const std::string& a : commands[i]) args.push_back(a);
      if (commands[i][0] == "new") args = {"kestro", "new", db};
      const Outcome o = RunMain<TKestroCli>(args);
      TPFSManager::Instance().Clear();
      EXPECT_EQ(o.status, 0) << commands[i][0] << ": " << o.err;
      states.push_back(Dump(db));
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
    const int64_t step = int64_t(shards) * std::max<int64_t>(1, strideText ? std::atoll(strideText) : 1);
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
      if (failed == -1) {
        // A success over a fault is no lie only when the engine got past it
        // (a failed open tried again): everything is there.
        ASSERT_EQ(Check(db), "");
        ASSERT_EQ(Dump(db), states.back()) << "a command reported success over a failed operation";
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
      ASSERT_EQ(Check(db), "") << "after: " << message;
      const std::string state = Dump(db);
      EXPECT_TRUE(state == states[size_t(failed)] || state == states[size_t(failed) + 1])
          << "command " << failed << ": " << message << state;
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
    ::testing::Combine(
        ::testing::Values(FaultKind{"FailingOnce", Mode::Once, EIO},
                          FaultKind{"DiskFullFromThereOn", Mode::Persistent, ENOSPC},
                          FaultKind{"PowerCut", Mode::PowerLoss, EIO}),
        ::testing::Range(0, kShards)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" +
             std::to_string(std::get<1>(info.param));
    });

}  // namespace
}  // namespace kestro::test
