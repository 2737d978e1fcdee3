// A writer killed with SIGKILL at random moments never leaves a table that
// fails to open: the reopened table holds only records that were written,
// and its indexes are rebuilt when their file is stale. Memo values come
// back whole, old or new, and kills inside table creation and while the
// file grows leave a file that checks clean.
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/common/clock.h"
#include "engine/common/field_types.h"
#include "engine/common/memory_probe.h"
#include "engine/filestores/pfs_manager.h"
#include "engine/tables/data_manager.h"
#include "engine/tables/integrity_check.h"

#include "tests/support/temp_dir.h"

namespace kestro::test {
namespace {

constexpr int kRuns = 50;

// The container store of `db` (nullptr when it cannot be opened).
TAbstractPlainFileSystem* Store(const std::string& db) {
  bool ro = false;
  return TPFSManager::Instance().GetPFSHandle(db, "", dfmNormal, false, ro, fsmContainer);
}

// Starts `writer` in a child process and kills it 20 to 270 ms later; the
// writer must not have stopped by itself.
void RunAndKill(const std::function<void()>& writer, std::mt19937& rng) {
  const pid_t pid = fork();
  if (pid == 0) {
    writer();
    _exit(0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 250));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << WEXITSTATUS(status);
}

std::unique_ptr<TVellDataManager> OpenRes(TAbstractPlainFileSystem& store) {
  auto t = std::make_unique<TVellDataManager>("Res", store);
  if (t->OpenTable("", false) != otOk) return nullptr;
  return t;
}

// 50 ms a call: a save commits every twentieth time or so.
uint64_t FastClock() {
  static uint64_t now = 0;
  return now += 50;
}

// Appends and updates forever: Name "n<id>", Rating id * 7 or id * 7 + 1.
[[noreturn]] void Writer(const std::string& db) {
  // A small memory figure makes the log write itself out often; a clock
  // that runs fast makes saves commit often.
  SetFreeMemoryForTesting([] { return uint64_t(2) << 20; });
  SetTickCountForTesting(FastClock);
  TPFSManager::Instance().Clear();
  TAbstractPlainFileSystem* store = Store(db);
  if (store == nullptr) _exit(3);
  auto t = OpenRes(*store);
  if (!t) _exit(4);
  std::mt19937 rng(static_cast<uint32_t>(getpid()));
  for (;;) {
    auto r = t->NewRecord();
    const int32_t id = t->NextRecordID();
    t->SetRecordID(r.data(), id);
    const std::string name = "n" + std::to_string(id);
    std::strncpy(reinterpret_cast<char*>(r.data() + t->Fields()[0].offset), name.c_str(), 20);
    t->SetNull(r.data(), 0, false);
    const int32_t rating = id * 7;
    std::memcpy(r.data() + t->Fields()[1].offset, &rating, 4);
    t->SetNull(r.data(), 1, false);
    t->AppendRecord(r.data());
    t->SaveChanges();
    if (rng() % 3 == 0) {
      const int32_t slot = int32_t(rng() % uint32_t(t->RecordCount()));
      t->GetRecord(slot, r.data());
      const int32_t updated = t->RecordID(r.data()) * 7 + 1;
      std::memcpy(r.data() + t->Fields()[1].offset, &updated, 4);
      t->UpdateRecord(r.data(), slot);
      t->SaveChanges();
    }
  }
}

TEST(TableCrash, KilledWritersLeaveTablesThatOpen) {
  TempDir dir;
  const std::string db = dir.Path("crash.kvb");
  ASSERT_TRUE(TPFSManager::Instance().CreateDatabase(db, "", dfmNormal, false));
  {
    TAbstractPlainFileSystem* store = Store(db);
    ASSERT_NE(store, nullptr);
    TVellDataManager t("Res", *store);
    t.CreateTable({{"IdRes", ftAutoInc, 0, false},
                   {"NmRes", ftString, 20, false},
                   {"Rating", ftInteger, 0, false}},
                  {}, {}, true);
  }
  TPFSManager::Instance().Clear();
  std::mt19937 rng(2026);
  int grew = 0;
  int32_t previous = 0;
  for (int run = 0; run < kRuns; ++run) {
    RunAndKill([&] { Writer(db); }, rng);
    if (HasFatalFailure()) return;

    TAbstractPlainFileSystem* store = Store(db);
    ASSERT_NE(store, nullptr) << "run " << run;
    auto t = OpenRes(*store);
    ASSERT_NE(t, nullptr) << "run " << run;
    std::vector<uint8_t> r(size_t(t->Layout().recordSize));
    for (int32_t slot = 0; slot < t->RecordCount(); ++slot) {
      t->GetRecord(slot, r.data());
      const int32_t id = t->RecordID(r.data());
      int32_t rating;
      std::memcpy(&rating, r.data() + t->Fields()[1].offset, 4);
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(r.data() + t->Fields()[0].offset)),
                "n" + std::to_string(id));
      ASSERT_TRUE(rating == id * 7 || rating == id * 7 + 1) << id << " " << rating;
    }
    for (int32_t i = 0; i < int32_t(t->Indexes().size()); ++i)
      ASSERT_EQ(t->Ensure(i).size(), size_t(t->RecordCount()));
    grew += t->RecordCount() > previous;
    previous = t->RecordCount();
    t.reset();
    TPFSManager::Instance().Clear();
  }
  EXPECT_GT(grew, kRuns / 4);  // writes reached the file in many runs
}

// The memo of record `id` at version `v`: from a few bytes to several blob
// blocks, so values move, grow, shrink and the blob file grows.
std::string MemoOf(int32_t id, int32_t v) {
  std::string m = "memo " + std::to_string(id) + "." + std::to_string(v) + ":";
  const size_t size = size_t((id * 7919 + v * 104729) % 9000);
  while (m.size() < size) m += char('a' + (m.size() * 31 + size_t(id) + size_t(v)) % 26);
  return m;
}

int32_t IntField(TVellDataManager& t, const uint8_t* r, int32_t field) {
  int32_t v;
  std::memcpy(&v, r + t.Fields()[size_t(field)].offset, 4);
  return v;
}

void SetIntField(TVellDataManager& t, uint8_t* r, int32_t field, int32_t v) {
  std::memcpy(r + t.Fields()[size_t(field)].offset, &v, 4);
  t.SetNull(r, field, false);
}

void PutMemo(TVellDataManager& t, int32_t slot, uint8_t* r, const std::string& m) {
  t.WriteBLOBValue(1, slot, reinterpret_cast<const uint8_t*>(m.data()), m.size(), r);
}

const std::vector<TVellFieldDef> kNoteFields = {
    {"IdNote", ftAutoInc, 0, false}, {"Version", ftInteger, 0, false}, {"Comm", ftMemo, 0, false}};

// Adds notes and rewrites their memos forever; now and then makes a new
// table with a note of its own.
[[noreturn]] void MemoWriter(const std::string& db) {
  SetFreeMemoryForTesting([] { return uint64_t(2) << 20; });
  SetTickCountForTesting(FastClock);
  TPFSManager::Instance().Clear();
  TAbstractPlainFileSystem* store = Store(db);
  if (store == nullptr) _exit(3);
  std::mt19937 rng(static_cast<uint32_t>(getpid()));
  TVellDataManager t("Notes", *store);
  if (t.OpenTable("", false) != otOk) _exit(4);
  for (;;) {
    if (rng() % 40 == 0) {
      TVellDataManager side("Side" + std::to_string(rng() % 1000000), *store);
      side.CreateTable(kNoteFields, {});
      if (side.OpenTable("", false) != otOk) _exit(5);
      auto r = side.NewRecord();
      side.SetRecordID(r.data(), side.NextRecordID());
      SetIntField(side, r.data(), 0, 0);
      const int32_t slot = side.AppendRecord(r.data());
      PutMemo(side, slot, r.data(), MemoOf(side.RecordID(r.data()), 0));
      side.UpdateRecord(r.data(), slot);
      side.SaveChanges();
    }
    auto r = t.NewRecord();
    const int32_t id = t.NextRecordID();
    t.SetRecordID(r.data(), id);
    SetIntField(t, r.data(), 0, 0);
    const int32_t slot = t.AppendRecord(r.data());
    PutMemo(t, slot, r.data(), MemoOf(id, 0));
    t.UpdateRecord(r.data(), slot);
    t.SaveChanges();
    if (rng() % 2 == 0) {
      const int32_t at = int32_t(rng() % uint32_t(t.RecordCount()));
      t.GetRecord(at, r.data());
      const int32_t v = IntField(t, r.data(), 0) + 1;
      PutMemo(t, at, r.data(), MemoOf(t.RecordID(r.data()), v));
      SetIntField(t, r.data(), 0, v);
      t.UpdateRecord(r.data(), at);
      t.SaveChanges();
    }
  }
}

TEST(TableCrash, KilledWritersKeepEveryMemoWhole) {
  TempDir dir;
  const std::string db = dir.Path("memo.kvb");
  ASSERT_TRUE(TPFSManager::Instance().CreateDatabase(db, "", dfmNormal, false));
  {
    TAbstractPlainFileSystem* store = Store(db);
    ASSERT_NE(store, nullptr);
    TVellDataManager t("Notes", *store);
    t.CreateTable(kNoteFields, {});
  }
  TPFSManager::Instance().Clear();
  std::mt19937 rng(2027);
  int32_t most = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    RunAndKill([&] { MemoWriter(db); }, rng);
    if (HasFatalFailure()) return;

    // The file is whole: every table, blob and check text (the side tables
    // a kill cut short included).
    char* text = nullptr;
    size_t size = 0;
    std::FILE* report = open_memstream(&text, &size);
    const int problems = CheckDatabaseFile(db, "", report);
    std::fclose(report);
    const std::string reportText(text, size);
    std::free(text);
    TPFSManager::Instance().Clear();
    ASSERT_EQ(problems, 0) << reportText;

    TAbstractPlainFileSystem* store = Store(db);
    ASSERT_NE(store, nullptr);
    TVellDataManager t("Notes", *store);
    ASSERT_EQ(t.OpenTable("", false), otOk);
    std::vector<uint8_t> r(size_t(t.Layout().recordSize));
    for (int32_t slot = 0; slot < t.RecordCount(); ++slot) {
      t.GetRecord(slot, r.data());
      const int32_t id = t.RecordID(r.data());
      const int32_t v = IntField(t, r.data(), 0);
      const auto bytes = t.ReadBLOBValue(1, slot);
      const std::string memo(bytes.begin(), bytes.end());
      // A record and its memo are written out together.
      ASSERT_TRUE(memo == MemoOf(id, v))
          << "note " << id << " version " << v << ": " << memo.substr(0, 40);
    }
    most = std::max(most, t.RecordCount());
    t.CloseTable();
    TPFSManager::Instance().Clear();
  }
  EXPECT_GT(most, 100);  // the writers got well into their work
}

}  // namespace
}  // namespace kestro::test
