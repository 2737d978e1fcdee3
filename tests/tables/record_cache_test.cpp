#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/clock.h"
#include "engine/common/field_types.h"
#include "engine/common/memory_probe.h"
#include "engine/common/scope_guard.h"
#include "engine/filestores/pfs_manager.h"
#include "engine/tables/data_manager.h"
#include "engine/tables/record_pages.h"

#include "tests/support/temp_dir.h"

namespace kestro::test {
namespace {

// Id AutoInc, Num Integer, Name String(30); an index on Num.
class RecordCache : public ::testing::Test {
 protected:
  void SetUp() override {
    bool ro = false;
    store_ = TPFSManager::Instance().GetPFSHandle(dir_.Dir().string(), "", dfmNormal, false, ro,
                                                  fsmDirectory);
    ASSERT_NE(store_, nullptr);
  }
  void TearDown() override {
    SetFreeMemoryForTesting(nullptr);
    TPFSManager::Instance().Clear();
  }

  void Create(const std::string& password = "") {
    TVellDataManager t("T", *store_);
    TVellTableOptions options;
    options.password = password;
    t.CreateTable(
        {{"Id", ftAutoInc, 0, false}, {"Num", ftInteger, 0, true}, {"Name", ftString, 30, false}},
        options, {{"ByNum", "Num", "", "", 0}});
  }
  std::unique_ptr<TVellDataManager> Open(const std::string& password = "") {
    auto t = std::make_unique<TVellDataManager>("T", *store_);
    EXPECT_EQ(t->OpenTable(password, false), otOk);
    return t;
  }
  std::vector<uint8_t> Row(TVellDataManager& t, int32_t num, const std::string& name) {
    std::vector<uint8_t> r = t.NewRecord();
    t.SetRecordID(r.data(), t.NextRecordID());
    std::memcpy(r.data() + t.Fields()[0].offset, &num, 4);
    t.SetNull(r.data(), 0, false);
    std::strncpy(reinterpret_cast<char*>(r.data() + t.Fields()[1].offset), name.c_str(), 30);
    t.SetNull(r.data(), 1, false);
    return r;
  }
  std::string NameAt(TVellDataManager& t, int32_t slot) {
    std::vector<uint8_t> r(size_t(t.Layout().recordSize));
    t.GetRecord(slot, r.data());
    return reinterpret_cast<const char*>(r.data() + t.Fields()[1].offset);
  }
  static size_t PageBytes(int32_t recordSize) {
    return size_t(TRecordPages::RecordsPerPage(size_t(recordSize))) * size_t(recordSize);
  }
  // A cache of `pages` pages of records of `recordSize` bytes from the next open on.
  void LimitCacheTo(int32_t recordSize, size_t pages) {
    const size_t bytes = pages * PageBytes(recordSize);
    SetFreeMemoryForTesting([bytes] { return uint64_t(bytes) * 3; });
  }

  TempDir dir_;
  TAbstractPlainFileSystem* store_ = nullptr;
};

TEST_F(RecordCache, OpeningReadsNoRecordsAndALongWalkStaysWithinItsBudget) {
  Create();
  {
    auto t = Open();
    for (int i = 0; i < 5000; ++i) t->AppendRecord(Row(*t, i, "row" + std::to_string(i)).data());
  }
  auto t = Open();
  EXPECT_EQ(t->RecordCacheBytes(), 0u);
  const size_t page = PageBytes(t->Layout().recordSize);
  EXPECT_EQ(NameAt(*t, 4999), "row4999");
  EXPECT_LE(t->RecordCacheBytes(), page);

  LimitCacheTo(t->Layout().recordSize, 4);
  t.reset();
  auto again = Open();
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(NameAt(*again, i), "row" + std::to_string(i));
    ASSERT_LE(again->RecordCacheBytes(), 4 * page);
  }
  // The sort of an index rebuild larger than the cache reads every record right.
  again->AddIndex("ByName", "Name", "", "", 0);
  const std::vector<int32_t>& order = again->Ensure(again->FindIndex("ByName"));
  for (size_t p = 1; p < order.size(); ++p)
    ASSERT_LT(NameAt(*again, order[p - 1]), NameAt(*again, order[p]));
}

// Appends, updates and deletes (the last record moving into the freed slot)
// with a cache of two pages, saves and write-outs in between: every record
// reads back as the model has it, then again after a reopen.
class RecordCacheChanges : public RecordCache, public ::testing::WithParamInterface<const char*> {};

TEST_P(RecordCacheChanges, EvictedPagesComeBackWithEveryChange) {
  const std::string password = GetParam();
  Create(password);
  std::vector<std::string> model;
  std::mt19937 rng(11);
  {
    LimitCacheTo(Open(password)->Layout().recordSize, 2);
    auto u = Open(password);
    for (int step = 0; step < 6000; ++step) {
      const uint32_t op = rng() % 10;
      const int32_t n = int32_t(model.size());
      if (op < 5 || n == 0) {
        const std::string name = "r" + std::to_string(rng() % 100000);
        u->AppendRecord(Row(*u, int32_t(rng() % 1000), name).data());
        model.push_back(name);
      } else if (op < 7) {
        const int32_t slot = int32_t(rng() % uint32_t(n));
        const std::string name = "u" + std::to_string(rng() % 100000);
        std::vector<uint8_t> r(size_t(u->Layout().recordSize));
        u->GetRecord(slot, r.data());
        std::memset(r.data() + u->Fields()[1].offset, 0, 30);
        std::strncpy(reinterpret_cast<char*>(r.data() + u->Fields()[1].offset), name.c_str(), 30);
        u->UpdateRecord(r.data(), slot);
        model[size_t(slot)] = name;
      } else if (op < 8) {
        const int32_t slot = int32_t(rng() % uint32_t(n));
        u->DeleteRecord(slot);
        model[size_t(slot)] = model.back();
        model.pop_back();
      } else if (op < 9) {
        const int32_t slot = int32_t(rng() % uint32_t(n));
        ASSERT_EQ(NameAt(*u, slot), model[size_t(slot)]) << "step " << step;
      } else if (step % 50 == 0) {
        u->SaveChanges();
      }
    }
    for (size_t k = 0; k < model.size(); ++k) ASSERT_EQ(NameAt(*u, int32_t(k)), model[k]) << k;
  }
  SetFreeMemoryForTesting(nullptr);
  auto t = Open(password);
  ASSERT_EQ(size_t(t->RecordCount()), model.size());
  for (size_t k = 0; k < model.size(); ++k) ASSERT_EQ(NameAt(*t, int32_t(k)), model[k]) << k;
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, RecordCacheChanges, ::testing::Values("", "secret"),
                         [](const auto& info) {
                           return std::string(*info.param ? "Encrypted" : "Plain");
                         });

TEST_F(RecordCache, IndexOrdersAreReadWhenFirstUsedAndKeptAcrossChanges) {
  Create();
  {
    auto t = Open();
    for (int i = 0; i < 3000; ++i) t->AppendRecord(Row(*t, (i * 7919) % 3000, "n").data());
  }
  auto sortedByNum = [&](TVellDataManager& t) {
    const std::vector<int32_t>& order = t.Ensure(t.FindIndex("ByNum"));
    std::vector<int32_t> nums;
    std::vector<uint8_t> r(size_t(t.Layout().recordSize));
    for (int32_t slot : order) {
      t.GetRecord(slot, r.data());
      int32_t v = 0;
      std::memcpy(&v, r.data() + t.Fields()[0].offset, 4);
      nums.push_back(v);
    }
    return nums;
  };
  {
    auto t = Open();
    EXPECT_EQ(t->Indexes()[size_t(t->FindIndex("ByNum"))].order.size(), 0u);  // not read yet
    EXPECT_EQ(t->FindPosition(t->FindIndex("ByNum"), 0), 0);                  // slot 0 holds Num 0
    // A change first reads every order it keeps up.
    t->AppendRecord(Row(*t, 1500, "n").data());
    t->DeleteRecord(10);
    const std::vector<int32_t> nums = sortedByNum(*t);
    ASSERT_EQ(nums.size(), 3000u);
    EXPECT_TRUE(std::is_sorted(nums.begin(), nums.end()));
  }
  auto t = Open();
  const std::vector<int32_t> nums = sortedByNum(*t);
  ASSERT_EQ(nums.size(), 3000u);
  EXPECT_TRUE(std::is_sorted(nums.begin(), nums.end()));
  EXPECT_EQ(std::count(nums.begin(), nums.end(), 1500), 2);
}

// Orders over one integer field keep their keys once seeks have read enough
// records, then through every change anywhere in the order (several chunks
// long); every seek and change must find what the records say.
TEST_F(RecordCache, KeyedOrdersSeekAndChangeAsTheRecordsSay) {
  Create();
  auto t = Open();
  std::mt19937 rnd(11);
  auto withNum = [&](std::vector<uint8_t> r, int num) {
    std::memcpy(r.data() + t->Fields()[0].offset, &num, 4);
    t->SetNull(r.data(), 0, num < 0);  // negative numbers stand for NULL
    return r;
  };
  // Enough rows for orders of several chunks.
  for (int i = 0; i < 20000; ++i)
    t->AppendRecord(withNum(Row(*t, 0, "r"), int(rnd() % 60) - 6).data());
  const int32_t byNum = t->FindIndex("ByNum");
  ASSERT_GE(byNum, 0);
  auto numAt = [&](int32_t slot) {
    std::vector<uint8_t> r(size_t(t->Layout().recordSize));
    t->GetRecord(slot, r.data());
    int32_t n;
    std::memcpy(&n, r.data() + t->Fields()[0].offset, 4);
    return t->IsNull(r.data(), 0) ? -1 : n;
  };
  auto check = [&](int key) {
    int32_t lo = 0, hi = 0;
    for (int tries = 0; !t->SeekKey(byNum, key, lo, hi); ++tries) ASSERT_LT(tries, 6000);
    const std::vector<int32_t>& order = t->Ensure(byNum);
    int32_t want = 0;
    for (int32_t s = 0; s < t->RecordCount(); ++s) want += numAt(s) == key;
    EXPECT_EQ(hi - lo, want) << "key " << key;
    for (int32_t p = lo; p < hi; ++p) EXPECT_EQ(numAt(order[size_t(p)]), key);
    if (lo > 0) {
      EXPECT_LT(numAt(order[size_t(lo - 1)]), key);
    }
    const int32_t slot = int32_t(rnd() % uint32_t(t->RecordCount()));
    const int32_t at = t->FindPosition(byNum, slot);
    ASSERT_GE(at, 0);
    EXPECT_EQ(order[size_t(at)], slot);
  };
  // Before the keys exist a seek asks the caller to compare records.
  int32_t lo = 0, hi = 0;
  EXPECT_FALSE(t->SeekKey(byNum, 5, lo, hi));
  int seeks = 1;
  while (!t->SeekKey(byNum, 5, lo, hi)) ++seeks;
  EXPECT_GT(seeks, 10);
  EXPECT_LT(seeks, 6000);
  for (int k = 0; k < 60; k += 7) check(k);
  for (int step = 0; step < 3000; ++step) {
    const uint32_t what = rnd() % 4;
    const int num = int(rnd() % 60) - 6;
    if (what == 3) {
      // A key that changes between its neighbours: the order stays, the key not.
      const int32_t slot = int32_t(rnd() % uint32_t(t->RecordCount()));
      const int was = numAt(slot);
      if (was < 0) continue;
      std::vector<uint8_t> r(size_t(t->Layout().recordSize));
      t->GetRecord(slot, r.data());
      t->UpdateRecord(withNum(r, was + 1000).data(), slot);
      check(was + 1000);
      t->UpdateRecord(withNum(r, was).data(), slot);
      check(was);
    } else if (what == 0 || t->RecordCount() < 20) {
      t->AppendRecord(withNum(Row(*t, 0, "a"), num).data());
    } else if (what == 1) {
      const int32_t slot = int32_t(rnd() % uint32_t(t->RecordCount()));
      std::vector<uint8_t> r(size_t(t->Layout().recordSize));
      t->GetRecord(slot, r.data());
      t->UpdateRecord(withNum(r, num).data(), slot);
    } else {
      t->DeleteRecord(int32_t(rnd() % uint32_t(t->RecordCount())));
    }
    if (step % 50 == 0) check(int(rnd() % 60));
  }
  // The record-ID order seeks by ID.
  const int32_t byId = 0;
  std::vector<uint8_t> r(size_t(t->Layout().recordSize));
  for (int k = 0; k < 20; ++k) {
    const int32_t slot = int32_t(rnd() % uint32_t(t->RecordCount()));
    t->GetRecord(slot, r.data());
    int32_t from = 0, to = 0;
    for (int tries = 0; tries < 6000 && !t->SeekKey(byId, t->RecordID(r.data()), from, to);
         ++tries) {
    }
    ASSERT_EQ(to - from, 1);
    EXPECT_EQ(t->Ensure(byId)[size_t(from)], slot);
  }
}

// A seek in a long order that has no keys yet searches it by the key bytes
// of the records it probes: what the cache, the log and the file say, with
// changes not yet written out, without bringing record pages into the cache.
TEST_F(RecordCache, ProbedSeeksFindWhatTheRecordsSay) {
  for (const std::string password : {"", "secret"}) {
    SCOPED_TRACE(password);
    Create(password);
    std::mt19937 rnd(3);
    auto withNum = [&](TVellDataManager& t, std::vector<uint8_t> r, int num) {
      std::memcpy(r.data() + t.Fields()[0].offset, &num, 4);
      t.SetNull(r.data(), 0, num < -3);  // below -3 stands for NULL
      return r;
    };
    auto randomNum = [&] { return int(rnd() % 60) - 6; };
    {
      auto t = Open(password);
      for (int i = 0; i < 20000; ++i)
        t->AppendRecord(withNum(*t, Row(*t, 0, "r"), randomNum()).data());
    }
    LimitCacheTo(Open(password)->Layout().recordSize, 2);
    auto t = Open(password);
    const int32_t byNum = t->FindIndex("ByNum");
    std::vector<uint8_t> r(size_t(t->Layout().recordSize));
    auto numAt = [&](int32_t slot) {
      t->GetRecord(slot, r.data());
      int32_t n;
      std::memcpy(&n, r.data() + t->Fields()[0].offset, 4);
      return t->IsNull(r.data(), 0) ? -100 : n;
    };
    auto check = [&](const char* when) {
      const std::vector<int32_t>& order = t->Ensure(byNum);
      for (int key = -4; key < 56; ++key) {
        const size_t cached = t->RecordCacheBytes();
        int32_t lo = 0, hi = 0;
        ASSERT_TRUE(t->ProbeSeekKey(byNum, key, lo, hi)) << when;
        if (password.empty()) {
          ASSERT_EQ(t->RecordCacheBytes(), cached) << when;
        }
        int32_t want = 0;
        for (int32_t s = 0; s < t->RecordCount(); ++s) want += numAt(s) == key;
        ASSERT_EQ(hi - lo, want) << when << ", key " << key;
        for (int32_t p = lo; p < hi; ++p) ASSERT_EQ(numAt(order[size_t(p)]), key) << when;
        if (lo > 0) {
          ASSERT_LT(numAt(order[size_t(lo - 1)]), key) << when;
        }
        if (hi < int32_t(order.size())) {
          ASSERT_GT(numAt(order[size_t(hi)]), key) << when;
        }
      }
      // A record's place in the order, found the same way.
      for (int k = 0; k < 50; ++k) {
        const int32_t slot = int32_t(rnd() % uint32_t(t->RecordCount()));
        const int32_t at = t->FindPosition(byNum, slot);
        ASSERT_GE(at, 0) << when;
        ASSERT_EQ(order[size_t(at)], slot) << when;
      }
    };
    check("as written");
    // A key changed between two searches: what they probed before is not
    // trusted after it. The changed record is one at a run's edge, which
    // the searches probe.
    auto counts = [&] {
      std::map<int, int32_t> n;
      for (int32_t s = 0; s < t->RecordCount(); ++s) ++n[numAt(s)];
      return n;
    };
    for (int k = 0; k < 10; ++k) {
      int32_t lo = 0, hi = 0;
      for (int key = -3; key < 56; ++key) ASSERT_TRUE(t->ProbeSeekKey(byNum, key, lo, hi));
      ASSERT_TRUE(t->ProbeSeekKey(byNum, k, lo, hi));
      ASSERT_LT(lo, hi);
      const int32_t slot = t->Ensure(byNum)[size_t(k % 2 ? hi - 1 : lo)];
      t->GetRecord(slot, r.data());
      t->UpdateRecord(withNum(*t, r, k % 2 ? -2 : 55).data(), slot);
      std::map<int, int32_t> want = counts();
      for (int key = -3; key < 56; ++key) {
        ASSERT_TRUE(t->ProbeSeekKey(byNum, key, lo, hi));
        ASSERT_EQ(hi - lo, want[key]) << "change " << k << ", key " << key;
      }
    }
    // Changes queued in the log: updates in the file's records, appends
    // past its end, deletions moving the last record.
    for (int k = 0; k < 300; ++k) {
      const int32_t slot = int32_t(rnd() % uint32_t(t->RecordCount()));
      if (k % 3 == 0) {
        t->AppendRecord(withNum(*t, Row(*t, 0, "a"), randomNum()).data());
      } else if (k % 3 == 1) {
        t->GetRecord(slot, r.data());
        t->UpdateRecord(withNum(*t, r, randomNum()).data(), slot);
      } else {
        t->DeleteRecord(slot);
      }
    }
    check("with changes queued");
    t->SaveChanges();
    check("saved");
    int32_t lo = 0, hi = 0;
    EXPECT_FALSE(t->ProbeSeekKey(byNum, INT64_MIN, lo, hi));  // stands for NULL
    EXPECT_FALSE(t->Indexes()[size_t(byNum)].keyed);
    t.reset();
    SetFreeMemoryForTesting(nullptr);
  }
}

// Seeks by ID in a long order that has no keys read a few keys each (IDs
// spread evenly over their range), not twenty; the order keeps its keys
// once those reads add up to the table's size, and seeks stay right.
TEST_F(RecordCache, SeeksByIdReadAFewKeysEachUntilTheyEarnTheKeys) {
  constexpr int32_t kRows = 20000;
  Create();
  {
    auto t = Open();
    for (int i = 0; i < kRows; ++i) t->AppendRecord(Row(*t, i, "r").data());
    for (int32_t slot = kRows - 1; slot >= 0; slot -= 7) t->DeleteRecord(slot);  // gaps in the IDs
  }
  auto t = Open();
  const int32_t byId = 0;
  const int32_t n = t->RecordCount();
  std::mt19937 rnd(9);
  std::vector<uint8_t> r(size_t(t->Layout().recordSize));
  int64_t reads = 0;
  auto seek = [&](int32_t slot, bool probe) {
    t->GetRecord(slot, r.data());
    const int32_t id = t->RecordID(r.data());
    int32_t lo = 0, hi = 0;
    int64_t read = 0;
    ASSERT_TRUE(probe ? t->ProbeSeekKey(byId, id, lo, hi, &read)
                      : t->SeekOrProbeKey(byId, id, lo, hi));
    reads += read;
    ASSERT_EQ(hi - lo, 1);
    ASSERT_EQ(t->Ensure(byId)[size_t(lo)], slot);
    ASSERT_TRUE(t->SeekOrProbeKey(byId, id + 100000, lo, hi));
    ASSERT_EQ(lo, hi);
  };
  for (int k = 0; k < 1000; ++k) ASSERT_NO_FATAL_FAILURE(seek(int32_t(rnd() % uint32_t(n)), true));
  EXPECT_LE(reads, 4 * 1000);
  int seeks = 0;
  for (; !t->Indexes()[byId].keyed; ++seeks) {
    ASSERT_LT(seeks, n) << "the keys were never built";
    ASSERT_NO_FATAL_FAILURE(seek(int32_t(rnd() % uint32_t(n)), false));
    // A change forgets the keys probed so far.
    if (seeks % 20 == 0) {
      const int32_t slot = int32_t(rnd() % uint32_t(n));
      t->GetRecord(slot, r.data());
      t->UpdateRecord(r.data(), slot);
    }
  }
  EXPECT_GT(seeks, n / 12);
  for (int k = 0; k < 100; ++k) ASSERT_NO_FATAL_FAILURE(seek(int32_t(rnd() % uint32_t(n)), false));
}

// Orders over two integer fields keep both in one key: seeks by the first
// field and by a whole record, and every change, must find what the records
// say, NULLs and negative values included; a value the packed key cannot
// hold (INT32_MIN) drops the keys until no record holds it.
TEST_F(RecordCache, KeysOverTwoFieldsSeekAndChangeAsTheRecordsSay) {
  {
    TVellDataManager c("P", *store_);
    c.CreateTable(
        {{"Id", ftAutoInc, 0, false}, {"A", ftInteger, 0, false}, {"B", ftSmallInt, 0, false}},
        TVellTableOptions(), {{"ByAB", "A;B", "", "", 0}});
  }
  TVellDataManager t("P", *store_);
  ASSERT_EQ(t.OpenTable("", false), otOk);
  const int32_t byAB = t.FindIndex("ByAB");
  ASSERT_GE(byAB, 0);
  constexpr int kNull = INT32_MAX;  // stands for NULL in this test
  std::mt19937 rnd(5);
  const auto& f = t.Fields();
  auto make = [&](int a, int b) {
    std::vector<uint8_t> r = t.NewRecord();
    t.SetRecordID(r.data(), t.NextRecordID());
    const int16_t b16 = int16_t(b == kNull ? 0 : b);
    std::memcpy(r.data() + f[0].offset, &a, 4);
    std::memcpy(r.data() + f[1].offset, &b16, 2);
    t.SetNull(r.data(), 0, a == kNull);
    t.SetNull(r.data(), 1, b == kNull);
    return r;
  };
  auto field = [&](int32_t slot, int k) {
    std::vector<uint8_t> r(size_t(t.Layout().recordSize));
    t.GetRecord(slot, r.data());
    if (t.IsNull(r.data(), k)) return kNull;
    if (k == 0) {
      int32_t a;
      std::memcpy(&a, r.data() + f[0].offset, 4);
      return a;
    }
    int16_t b;
    std::memcpy(&b, r.data() + f[1].offset, 2);
    return int(b);
  };
  auto randomA = [&] { return rnd() % 17 == 0 ? kNull : int(rnd() % 40) - 8; };
  auto randomB = [&] { return rnd() % 13 == 0 ? kNull : int(rnd() % 65536) - 32768; };
  for (int i = 0; i < 20000; ++i) t.AppendRecord(make(randomA(), randomB()).data());
  auto check = [&] {
    const std::vector<int32_t> order = t.Ensure(byAB);
    // The order itself: NULL first in each field.
    auto rank = [](int v) { return v == kNull ? int64_t(INT32_MIN) - 1 : int64_t(v); };
    for (size_t p = 1; p < order.size(); ++p) {
      const auto x = std::pair(rank(field(order[p - 1], 0)), rank(field(order[p - 1], 1)));
      const auto y = std::pair(rank(field(order[p], 0)), rank(field(order[p], 1)));
      ASSERT_LE(x, y) << "at " << p;
    }
    const int a = int(rnd() % 40) - 8;
    int32_t lo = 0, hi = 0;
    if (t.SeekKey(byAB, a, lo, hi)) {
      int32_t want = 0;
      for (int32_t s = 0; s < t.RecordCount(); ++s) want += field(s, 0) == a;
      EXPECT_EQ(hi - lo, want) << "A = " << a;
      for (int32_t p = lo; p < hi; ++p) EXPECT_EQ(field(order[size_t(p)], 0), a);
    }
    const int32_t slot = int32_t(rnd() % uint32_t(t.RecordCount()));
    std::vector<uint8_t> r(size_t(t.Layout().recordSize));
    t.GetRecord(slot, r.data());
    if (t.SeekRecordKey(byAB, r.data(), lo, hi)) {
      bool found = false;
      for (int32_t p = lo; p < hi; ++p) {
        EXPECT_EQ(field(order[size_t(p)], 0), field(slot, 0));
        EXPECT_EQ(field(order[size_t(p)], 1), field(slot, 1));
        found = found || order[size_t(p)] == slot;
      }
      EXPECT_TRUE(found);
    }
    const int32_t at = t.FindPosition(byAB, slot);
    ASSERT_GE(at, 0);
    EXPECT_EQ(order[size_t(at)], slot);
    // A search by the records' key bytes finds the same run, keys or not.
    ASSERT_TRUE(t.ProbeSeekKey(byAB, a, lo, hi));
    for (int32_t p = lo; p < hi; ++p) ASSERT_EQ(field(order[size_t(p)], 0), a);
    if (lo > 0) {
      ASSERT_NE(field(order[size_t(lo - 1)], 0), a);
    }
    if (hi < int32_t(order.size())) {
      ASSERT_NE(field(order[size_t(hi)], 0), a);
    }
  };
  int32_t lo = 0, hi = 0;
  for (int tries = 0; !t.SeekKey(byAB, 3, lo, hi); ++tries) ASSERT_LT(tries, 6000);
  EXPECT_FALSE(t.SeekKey(byAB, INT32_MIN, lo, hi));  // would be NULL
  for (int step = 0; step < 3000; ++step) {
    const uint32_t what = rnd() % 3;
    if (what == 0 || t.RecordCount() < 20) {
      t.AppendRecord(make(randomA(), randomB()).data());
    } else if (what == 1) {
      const int32_t slot = int32_t(rnd() % uint32_t(t.RecordCount()));
      std::vector<uint8_t> r = make(randomA(), randomB());
      std::vector<uint8_t> was(size_t(t.Layout().recordSize));
      t.GetRecord(slot, was.data());
      t.SetRecordID(r.data(), t.RecordID(was.data()));
      t.UpdateRecord(r.data(), slot);
    } else {
      t.DeleteRecord(int32_t(rnd() % uint32_t(t.RecordCount())));
    }
    if (step % 50 == 0) check();
  }
  EXPECT_TRUE(t.Indexes()[size_t(byAB)].keyed);
  // INT32_MIN in A: no keys while it is stored, the order still right.
  t.AppendRecord(make(INT32_MIN, 7).data());
  EXPECT_FALSE(t.Indexes()[size_t(byAB)].keyed);
  for (int k = 0; k < 6000; ++k) EXPECT_FALSE(t.SeekKey(byAB, 3, lo, hi)) << k;
  check();
  t.DeleteRecord(t.RecordCount() - 1);
  for (int tries = 0; !t.SeekKey(byAB, 3, lo, hi); ++tries) ASSERT_LT(tries, 6000);
  check();
}

// A table that fits is brought into the cache in steps, around the pages a
// list read and the records written between steps; one that does not fit
// is not read at all.
TEST_F(RecordCache, RecordsComeInStepByStepWhenTheTableFits) {
  Create();
  {
    auto t = Open();
    for (int i = 0; i < 5000; ++i) t->AppendRecord(Row(*t, i, "row" + std::to_string(i)).data());
  }
  auto t = Open();
  const size_t whole = 5000 * size_t(t->Layout().recordSize);
  EXPECT_FALSE(t->PrepareRecords(0, whole / 2));
  EXPECT_EQ(t->RecordCacheBytes(), 0u);

  SetTickCountForTesting([] { return uint64_t(1000); });  // a run of pages a step
  ScopeExit clock([] { SetTickCountForTesting(nullptr); });
  EXPECT_EQ(NameAt(*t, 2500), "row2500");  // a list's page, already in
  int steps = 0;
  while (t->PrepareRecords(0, 2 * whole)) {
    ASSERT_LT(++steps, 1000);
    if (steps == 2) t->AppendRecord(Row(*t, 5000, "row5000").data());
    if (steps == 3) {
      std::vector<uint8_t> was(size_t(t->Layout().recordSize));
      t->GetRecord(7, was.data());
      std::vector<uint8_t> seven = Row(*t, 7, "seven");
      t->SetRecordID(seven.data(), t->RecordID(was.data()));
      t->UpdateRecord(seven.data(), 7);
    }
  }
  EXPECT_GT(steps, 2);
  const size_t brought = t->RecordCacheBytes();
  EXPECT_GE(brought, whole);
  for (int i = 0; i <= 5000; ++i)
    ASSERT_EQ(NameAt(*t, i), i == 7 ? "seven" : "row" + std::to_string(i)) << i;
  EXPECT_EQ(t->RecordCacheBytes(), brought);  // nothing more read
  EXPECT_FALSE(t->PrepareRecords(0, 2 * whole));
}

// A table closed before its deletion writes nothing of what it held; any
// other close writes it all.
TEST_F(RecordCache, AClosingBeforeADeletionWritesNothing) {
  Create();
  for (bool discard : {true, false}) {
    auto t = Open();
    for (int i = 0; i < 3; ++i) t->AppendRecord(Row(*t, i, "kept?").data());
    if (discard) t->DiscardChanges();
    t->CloseTable();
    EXPECT_EQ(Open()->RecordCount(), discard ? 0 : 3) << discard;
  }
}

// A walk through the table reads ahead in runs that double; seeks read single
// pages; every record is what the loader gave, within any budget, and a
// read that fails leaves no page behind.
TEST(RecordPages, AWalkReadsAheadSeeksReadOnePageAndEveryRecordIsRight) {
  constexpr size_t kSize = 100;
  const int32_t perPage = TRecordPages::RecordsPerPage(kSize);
  const int32_t count = perPage * 1000 + 17;  // the last page short
  std::vector<std::pair<int32_t, int32_t>> reads;
  bool fail = false;
  TRecordPages pages;
  pages.Reset(kSize, [&](int32_t first, int32_t n, uint8_t* out) {
    if (fail) throw std::runtime_error("read");
    reads.emplace_back(first, n);
    for (int32_t i = 0; i < n; ++i) {
      const int32_t slot = first + i;
      std::memset(out + size_t(i) * kSize, uint8_t(slot), kSize);
      std::memcpy(out + size_t(i) * kSize, &slot, 4);
    }
  });
  auto right = [&](int32_t slot) {
    const uint8_t* r = pages.Record(slot, count);
    int32_t stored;
    std::memcpy(&stored, r, 4);
    return stored == slot && r[kSize - 1] == uint8_t(slot);
  };
  for (const size_t budgetPages : {size_t(0), size_t(16)}) {
    SCOPED_TRACE(budgetPages);
    pages.Clear();
    pages.SetBudget(budgetPages == 0 ? SIZE_MAX : budgetPages * pages.PageBytes());
    reads.clear();
    for (int32_t slot = 0; slot < count; ++slot) ASSERT_TRUE(right(slot)) << slot;
    if (budgetPages == 0) {
      // Each record read once, in order, in far fewer reads than pages.
      int32_t next = 0;
      for (const auto& [first, n] : reads) {
        EXPECT_EQ(first, next);
        next = first + n;
      }
      EXPECT_EQ(next, count);
      EXPECT_LE(reads.size(), 20u);
    } else {
      // A page read ahead may leave before its turn; few do.
      int64_t read = 0;
      for (const auto& [first, n] : reads) read += n;
      EXPECT_LE(read, int64_t(count) * 11 / 10);
      EXPECT_LE(reads.size(), 500u);
      EXPECT_LE(pages.Bytes(), budgetPages * pages.PageBytes());
    }
  }
  // Seeks far apart: one page each.
  pages.Clear();
  pages.SetBudget(SIZE_MAX);
  reads.clear();
  for (int32_t k = 0; k < 50; ++k) ASSERT_TRUE(right((k * 37 % 50) * 20 * perPage));
  for (const auto& read : reads) EXPECT_EQ(read.second, perPage);
  // A walk whose read fails: nothing half read stays, and the walk goes on.
  pages.Clear();
  reads.clear();
  for (int32_t slot = 0; slot < 8 * perPage; ++slot) ASSERT_TRUE(right(slot));
  int32_t unread = 8 * perPage;
  while (pages.Resident(unread) != nullptr) unread += perPage;
  fail = true;
  EXPECT_THROW(pages.Record(unread, count), std::runtime_error);
  for (int32_t page = 0; page < 16; ++page)
    EXPECT_EQ(pages.Resident(unread + page * perPage), nullptr);
  fail = false;
  for (int32_t slot = 8 * perPage; slot < 40 * perPage; ++slot) ASSERT_TRUE(right(slot));
}

// In a large table a seek reads only its record, into a scratch record, at
// its page's first miss; the page is kept at its second; a walk and a
// bring-in keep pages at once. Two records handed out one after the other
// stay right, whether they come from scratch records or the cache, and a
// record written over a scratch record is read anew.
TEST(RecordPages, ASeekInALargeTableKeepsItsPageAtTheSecondMiss) {
  constexpr size_t kSize = 100;
  const int32_t perPage = TRecordPages::RecordsPerPage(kSize);
  const int32_t count = perPage * 100;
  std::vector<int32_t> reads;  // the first slot of each read
  std::vector<uint8_t> written(kSize, 0xEE);
  int32_t writtenSlot = -1;
  TRecordPages pages;
  TRecordPages::SetSeekAdmissionBytes(0);  // every table is large
  pages.Reset(kSize, [&](int32_t first, int32_t n, uint8_t* out) {
    reads.push_back(first);
    for (int32_t i = 0; i < n; ++i) {
      const int32_t slot = first + i;
      std::memset(out + size_t(i) * kSize, uint8_t(slot), kSize);
      std::memcpy(out + size_t(i) * kSize, &slot, 4);
      if (slot == writtenSlot) std::memcpy(out + size_t(i) * kSize, written.data(), kSize);
    }
  });
  TRecordPages::SetSeekAdmissionBytes(size_t(64) << 20);
  auto right = [&](const uint8_t* r, int32_t slot) {
    int32_t stored;
    std::memcpy(&stored, r, 4);
    return stored == slot && r[kSize - 1] == uint8_t(slot);
  };
  const std::vector<int32_t> seeks{10, 50, 30, 70, 90, 20};  // pages far apart
  for (int32_t page : seeks)
    ASSERT_TRUE(right(pages.Record(page * perPage + 3, count), page * perPage + 3));
  EXPECT_EQ(reads.size(), seeks.size());
  EXPECT_EQ(pages.PagesLoaded(), 0u);
  // The record just read, again: from its scratch record, no read.
  ASSERT_TRUE(right(pages.Record(20 * perPage + 3, count), 20 * perPage + 3));
  EXPECT_EQ(reads.size(), seeks.size());
  // Another record of each page, a second miss: the page is kept, and read
  // no more.
  for (int32_t page : seeks)
    ASSERT_TRUE(right(pages.Record(page * perPage, count), page * perPage));
  EXPECT_EQ(pages.PagesLoaded(), seeks.size());
  EXPECT_EQ(reads.size(), 2 * seeks.size());
  const size_t kept = reads.size();
  for (int32_t page : seeks)
    ASSERT_TRUE(right(pages.Record(page * perPage + 1, count), page * perPage + 1));
  EXPECT_EQ(reads.size(), kept);

  // Runs of three seeks in every mix of scratch and kept pages: the two
  // records handed out last stay right whatever the next one reads.
  const std::vector<std::vector<int32_t>> runs{{1, 3, 4},    {5, 10, 6},   {7, 50, 8},
                                               {30, 9, 12},  {14, 70, 16}, {17, 18, 90},
                                               {19, 21, 22}, {23, 10, 24}};
  for (const auto& run : runs) {
    const uint8_t* held[3];
    for (size_t k = 0; k < 3; ++k) {
      held[k] = pages.Record(run[k] * perPage + 2, count);
      for (size_t j = k == 0 ? 0 : k - 1; j <= k; ++j)
        EXPECT_TRUE(right(held[j], run[j] * perPage + 2)) << run[0] << " " << k << " " << j;
    }
  }
  // A seek, a kept record, a seek: one page read after the first, which
  // still holds.
  ASSERT_NE(pages.Resident(10 * perPage), nullptr);
  pages.Record(10 * perPage, count);
  const uint8_t* seek = pages.Record(40 * perPage + 2, count);
  const uint8_t* hit = pages.Record(10 * perPage + 2, count);
  const uint8_t* next = pages.Record(45 * perPage + 2, count);
  EXPECT_TRUE(right(seek, 40 * perPage + 2));
  EXPECT_TRUE(right(hit, 10 * perPage + 2));
  EXPECT_TRUE(right(next, 45 * perPage + 2));
  // A record written over a scratch record: read again as written.
  ASSERT_TRUE(right(pages.Record(60 * perPage, count), 60 * perPage));
  writtenSlot = 60 * perPage;
  pages.Put(writtenSlot, written.data());
  EXPECT_EQ(pages.Record(writtenSlot, count)[0], 0xEE);
  // A walk keeps its pages from the second on; a bring-in keeps its page.
  reads.clear();
  for (int32_t slot = 80 * perPage; slot < 84 * perPage; ++slot)
    ASSERT_TRUE(right(pages.Record(slot, count), slot));
  for (int32_t page = 81; page < 84; ++page) EXPECT_NE(pages.Resident(page * perPage), nullptr);
  ASSERT_TRUE(right(pages.Admitted(95 * perPage, count), 95 * perPage));
  EXPECT_NE(pages.Resident(95 * perPage), nullptr);
}

}  // namespace
}  // namespace kestro::test
