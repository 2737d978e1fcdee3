/*
 * Checks table indexes by setting each result beside one reached in a plainer way:
 * std::lower_bound, a stable sort with CompareKeys, a scan of the records, or a twin table changed
 * record by record. A test usually creates a table in the fixture's store, writes records through
 * raw record buffers, and then reads slot numbers in index order from Ensure. Field numbers leave
 * out the record ID, so the first field after Id is number 0. The random generators have fixed
 * seeds, so their number sequences repeat from run to run. Tests that prepare work in steps freeze
 * the tick count and write to the table between steps.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "engine/common/clock.h"
#include "engine/common/exception.h"
#include "engine/common/field_types.h"
#include "engine/common/scope_guard.h"
#include "engine/common/vtbl_exception.h"
#include "engine/filestores/pfs_manager.h"
#include "engine/tables/data_manager.h"

#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace kestro::test {
namespace {

// The store handle comes from the process-wide TPFSManager, which TearDown clears. Table managers
// are locals of the test bodies, so they are destroyed before that, while store_ is still in use.
class Indexes : public ::testing::Test {
 protected:
  void SetUp() override {
    bool ro = false;
    store_ = TPFSManager::Instance().GetPFSHandle(dir_.Dir().string(), "", dfmNormal, false, ro,
                                                  fsmDirectory);
  }
  void TearDown() override { TPFSManager::Instance().Clear(); }

  // Id AutoInc, Name String(20), Rating Integer.
  std::unique_ptr<TVellDataManager> Make(bool autoIndexes = false,
                                         std::vector<TVellIndexDef> defs = {}) {
    // Every table made here is called "T" in the one store, so a test that wants a second one lets
    // go of the first before calling again.
    auto t = std::make_unique<TVellDataManager>("T", *store_);
    t->CreateTable({{"Id", ftAutoInc, 0, false},
                    {"Name", ftString, 20, false},
                    {"Rating", ftInteger, 0, false}},
                   {}, defs, autoIndexes);
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot stand in a function
    // that returns one.
    EXPECT_EQ(t->OpenTable("", false), otOk);
    return t;
  }
  // Writes straight into the record buffer at the field offsets, then clears the field's NULL
  // flag; a field passed as nullptr or nullopt stays as NewRecord left it, which the tests read as
  // NULL. Field 0 is Name and field 1 is Rating. The result is what AppendRecord returns.
  int32_t Add(TVellDataManager& t, const char* name, std::optional<int32_t> rating) {
    auto r = t.NewRecord();
    t.SetRecordID(r.data(), t.NextRecordID());
    if (name) {
      // strncpy fills the rest of the 20 bytes with zeros. A name of the full 20 bytes would get
      // no terminator, and Names reads up to one, so the names used here are shorter.
      std::strncpy(reinterpret_cast<char*>(r.data() + t.Fields()[0].offset), name, 20);
      t.SetNull(r.data(), 0, false);
    }
    if (rating) {
      std::memcpy(r.data() + t.Fields()[1].offset, &*rating, 4);
      t.SetNull(r.data(), 1, false);
    }
    return t.AppendRecord(r.data());
  }
  // Walks the slots in index order and gives each record's name, with "-" for NULL. Two NULL
  // records look alike in the result, so it cannot tell their order.
  std::vector<std::string> Names(TVellDataManager& t, const std::string& index) {
    std::vector<std::string> out;
    std::vector<uint8_t> r(size_t(t.Layout().recordSize));
    for (int32_t slot : t.Ensure(t.FindIndex(index))) {
      t.GetRecord(slot, r.data());
      out.push_back(t.IsNull(r.data(), 0)
                        ? "-"
                        : reinterpret_cast<const char*>(r.data() + t.Fields()[0].offset));
    }
    return out;
  }

  TempDir dir_;
  TAbstractPlainFileSystem* store_ = nullptr;
};

// A search by interpolation finds what a binary search finds, for keys
// spread evenly (a few reads), bunched, repeated or NULL (never more than
// about twice a binary search's reads).
TEST(InterpolatedBound, FindsTheBinarySearchesPlaceInFewReads) {
  // Stands for NULL and sorts before every other key. The targets start one above it, so NULL
  // itself is never searched for.
  constexpr int64_t kNull = INT64_MIN;
  std::mt19937_64 rnd(5);
  auto sorted = [](std::vector<int64_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  auto make = [&](size_t n, std::function<int64_t(size_t)> key) {
    std::vector<int64_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = key(i);
    return sorted(v);
  };
  struct Case {
    const char* what;
    std::vector<int64_t> keys;
    double meanReads;  // at most, per search
  };
  // The bound is on the mean, not on each search. For the exponential keys a binary search over 62
  // positions takes at most 6 reads (62, 31, 15, 7, 3, 1), so 2 * 6 + 3 allows 15.
  const Case cases[] = {
      // The two ends, then one or two guesses.
      {"record IDs 1..n", make(100000, [](size_t i) { return int64_t(i) + 1; }), 4},
      {"IDs with gaps", make(100000, [&](size_t) { return int64_t(rnd() % 150000); }), 7},
      {"NULLs first, then IDs",
       make(100000, [](size_t i) { return i < 30000 ? kNull : int64_t(i); }), 10},
      {"runs of equal keys", make(100000, [](size_t i) { return int64_t(i / 500); }), 10},
      {"keys that grow exponentially", make(62, [](size_t i) { return int64_t(1) << i; }),
       2 * 6 + 3},
      {"one key", {42}, 1},
      {"no keys", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t n = int32_t(c.keys.size());
    int64_t reads = 0, searches = 0;
    // Counts each key the search looks at and checks that the position lies within the keys. With
    // no keys, a single read would break both this check and the bound of 0.
    auto keyAt = [&](int32_t p) {
      EXPECT_TRUE(p >= 0 && p < n);
      ++reads;
      return c.keys[size_t(p)];
    };
    // These four are searched in every case, the empty one included, so the division by searches
    // at the end never has a zero divisor.
    std::vector<int64_t> targets = {INT64_MIN + 1, INT64_MAX, 0, -1};
    for (int k = 0; k < 2000 && n > 0; ++k) {
      const int64_t at = c.keys[rnd() % c.keys.size()];
      // Aims at a key, one below it or one above it, so that hits and near misses both occur. Next
      // to a NULL key it takes kNull + 1, because kNull - 1 would overflow.
      targets.push_back(at == kNull ? kNull + 1 : at + int64_t(rnd() % 3) - 1);
    }
    for (int64_t target : targets) {
      const auto want = std::lower_bound(c.keys.begin(), c.keys.end(), target) - c.keys.begin();
      ASSERT_EQ(InterpolatedBound(0, n, target, keyAt), want) << "target " << target;
      ++searches;
      // A search within a part of the positions stays there.
      if (n > 10) {
        // The range is half-open and the result is a position in the whole array, not an offset
        // from lo. For 100000 keys it is 33333 to 50000; a target below the part must give 33333
        // and one above it 50000.
        const int32_t lo = n / 3, hi = n / 2;
        const auto part = std::lower_bound(c.keys.begin() + lo, c.keys.begin() + hi, target);
        ASSERT_EQ(InterpolatedBound(lo, hi, target, keyAt), part - c.keys.begin());
        ++searches;
      }
    }
    EXPECT_LE(double(reads) / double(searches), c.meanReads);
  }
}

TEST_F(Indexes, BuiltInAndAutomaticIndexes) {
  auto plain = Make();
  ASSERT_EQ(plain->Indexes().size(), 1u);
  EXPECT_EQ(plain->Indexes()[0].name, "@Id");
  EXPECT_EQ(plain->Indexes()[0].options, ixUnique);
  EXPECT_EQ(plain->Indexes()[0].fields, std::vector<int32_t>{kRecordIdField});
  // The next table has the same name in the same store, so this one must be gone first.
  plain.reset();
  auto autoIx = Make(true);
  std::vector<std::string> names;
  for (const auto& ix : autoIx->Indexes()) names.push_back(ix.name);
  EXPECT_EQ(names, (std::vector<std::string>{"@Id", "@@Name", "@Name", "@Rating"}));
  // A string field gets two automatic indexes, the "@@" one ignoring case, while the integer field
  // gets one. Position 1 is therefore "@@Name" and position 3 "@Rating".
  EXPECT_TRUE(autoIx->Indexes()[1].caseInsensitive[0]);
  EXPECT_FALSE(autoIx->Indexes()[3].caseInsensitive[0]);
}

TEST_F(Indexes, KeyOrderWithNullsDescendingAndCase) {
  // After the name and the indexed fields come the fields compared without case, then the
  // descending fields, then the options.
  auto t = Make(false, {{"ByName", "Name", "", "", 0},
                        {"ByNameDesc", "Name", "", "Name", 0},
                        {"ByNameCi", "Name", "Name", "", 0},
                        {"ByRatingCi", "Rating", "Rating", "", 0}});
  Add(*t, "b", 1);
  Add(*t, nullptr, 2);
  Add(*t, "ABC", 3);
  Add(*t, "abc", 4);
  Add(*t, nullptr, 5);
  // NULLs come first when ascending and last when descending. "abc" comes before "ABC", which is
  // not byte order, where capitals would come first.
  EXPECT_EQ(Names(*t, "ByName"), (std::vector<std::string>{"-", "-", "abc", "ABC", "b"}));
  EXPECT_EQ(Names(*t, "ByNameDesc"), (std::vector<std::string>{"b", "ABC", "abc", "-", "-"}));
  const auto ci = Names(*t, "ByNameCi");
  EXPECT_EQ(ci.back(), "b");  // "abc" and "ABC" are equal there
  const auto& cix = t->Indexes()[size_t(t->FindIndex("ByNameCi"))];
  std::vector<uint8_t> a(size_t(t->Layout().recordSize)), b(a.size());
  // Slots count from 0 in the order of adding, so 2 and 3 hold "ABC" and "abc".
  t->GetRecord(2, a.data());
  t->GetRecord(3, b.data());
  EXPECT_EQ(t->CompareKeys(cix, a.data(), b.data()), 0);
  // Ignoring case was asked for on an integer field, and the index does not take it up.
  EXPECT_FALSE(t->Indexes()[size_t(t->FindIndex("ByRatingCi"))].caseInsensitive[0]);
}

TEST_F(Indexes, UpkeepMatchesARebuildUnderRandomChanges) {
  auto t = Make(true);
  std::mt19937 rng(7);
  for (int step = 0; step < 600; ++step) {
    const int op = int(rng() % 10);
    // Of ten draws, six append, two update and two delete. An empty table always gets an append,
    // which also keeps the later remainders by RecordCount from dividing by zero.
    if (op < 6 || t->RecordCount() == 0) {
      const std::string name = std::string(1, char('a' + rng() % 26)) + std::to_string(rng() % 50);
      Add(*t, rng() % 7 ? name.c_str() : nullptr,
          rng() % 5 ? std::optional<int32_t>(int32_t(rng() % 100)) : std::nullopt);
    } else if (op < 8) {
      const int32_t slot = int32_t(rng() % uint32_t(t->RecordCount()));
      std::vector<uint8_t> r(size_t(t->Layout().recordSize));
      t->GetRecord(slot, r.data());
      // A new rating, a new name, or the same bytes again (no key moves).
      const int what = int(rng() % 3);
      if (what == 0) {
        const int32_t rating = int32_t(rng() % 100);
        std::memcpy(r.data() + t->Fields()[1].offset, &rating, 4);
        t->SetNull(r.data(), 1, false);
      } else if (what == 1) {
        const std::string name =
            std::string(1, char('a' + rng() % 26)) + std::to_string(rng() % 50);
        std::strncpy(reinterpret_cast<char*>(r.data() + t->Fields()[0].offset), name.c_str(), 20);
        // One time in five the flag is set over a name just written, so NULLs with text beneath
        // them occur too; otherwise a name that was NULL becomes a value.
        t->SetNull(r.data(), 0, rng() % 5 == 0);
      }
      t->UpdateRecord(r.data(), slot);
    } else {
      t->DeleteRecord(int32_t(rng() % uint32_t(t->RecordCount())));
    }
  }
  for (int32_t i = 0; i < int32_t(t->Indexes().size()); ++i) {
    // A copy, because it is compared with a sorted version further down. It holds the order as 600
    // changes left it, and comparing neighbours is enough to show that the whole of it ascends.
    const std::vector<int32_t> kept = t->Ensure(i);
    const TIndexHeader& index = t->Indexes()[size_t(i)];
    ASSERT_EQ(kept.size(), size_t(t->RecordCount()));
    std::vector<uint8_t> a(size_t(t->Layout().recordSize)), b(a.size());
    for (size_t p = 1; p < kept.size(); ++p) {
      t->GetRecord(kept[p - 1], a.data());
      t->GetRecord(kept[p], b.data());
      const int c = t->CompareKeys(index, a.data(), b.data());
      ASSERT_LE(c, 0) << index.name;
      // Equal integer keys stay by slot, as a build leaves them, so that
      // a record of a long run is found by bisection.
      if (index.keyed && c == 0) {
        ASSERT_LT(kept[p - 1], kept[p]) << index.name << " at " << p;
      }
    }
    // Sorted, the slots must read 0, 1, 2 and so on. Together with the size check this shows that
    // each record is in the index exactly once, with no slot left from a deleted one.
    std::vector<int32_t> sorted = kept;
    std::sort(sorted.begin(), sorted.end());
    for (size_t p = 0; p < sorted.size(); ++p) ASSERT_EQ(sorted[p], int32_t(p));
  }
}

// Deleting many records at once leaves the table as deleting them one by
// one does: the same record and memo in each slot, the same orders.
TEST_F(Indexes, DeletingManyAtOnceEqualsDeletingOneByOne) {
  // pick gets the record count and returns the slots to delete, numbered as they are before any
  // deletion.
  struct Case {
    const char* what;
    std::function<std::vector<int32_t>(int32_t, std::mt19937&)> pick;
  };
  const std::vector<Case> cases = {
      {"none", [](int32_t, std::mt19937&) { return std::vector<int32_t>{}; }},
      {"one in the middle", [](int32_t n, std::mt19937&) { return std::vector<int32_t>{n / 2}; }},
      {"the last", [](int32_t n, std::mt19937&) { return std::vector<int32_t>{n - 1}; }},
      {"all, first to last",
       [](int32_t n, std::mt19937&) {
         std::vector<int32_t> v(size_t(n), 0);
         for (int32_t s = 0; s < n; ++s) v[size_t(s)] = s;
         return v;
       }},
      {"the second half, last first (records that moved are named)",
       [](int32_t n, std::mt19937&) {
         std::vector<int32_t> v;
         for (int32_t s = n - 1; s >= n / 2; --s) v.push_back(s);
         return v;
       }},
      {"a random third, some named twice",
       [](int32_t n, std::mt19937& rng) {
         std::vector<int32_t> v;
         for (int32_t s = 0; s < n; ++s)
           if (rng() % 3 == 0) v.push_back(s);
         std::shuffle(v.begin(), v.end(), rng);
         // Names one slot twice, so the list is one longer than the number of records that go;
         // DeleteRecords must count that record once. front() needs a list that is not empty.
         v.push_back(v.front());
         return v;
       }},
  };
  const std::vector<TVellFieldDef> fields = {{"Id", ftAutoInc, 0, false},
                                             {"Name", ftString, 20, false},
                                             {"Rating", ftInteger, 0, false},
                                             {"Comm", ftMemo, 0, false}};
  // ByName ignores case; ByRating has Rating descending and then Name ascending, so one key mixes
  // both directions.
  const std::vector<TVellIndexDef> indexes = {{"ByName", "Name", "Name", "", 0},
                                              {"ByRating", "Rating;Name", "", "Rating", 0}};
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(cases[c].what);
    // t[0] takes the deletion in one call, t[1] the same deletion record by record. The case
    // number is part of the table name, as in "D2_0" and "D2_1", so tables of different cases do
    // not meet in the store.
    std::unique_ptr<TVellDataManager> t[2];
    for (int k = 0; k < 2; ++k) {
      const std::string name = "D" + std::to_string(c) + "_" + std::to_string(k);
      t[k] = std::make_unique<TVellDataManager>(name, *store_);
      t[k]->CreateTable(fields, {}, indexes, false);
      ASSERT_EQ(t[k]->OpenTable("", false), otOk);
      // Seeded afresh for each of the two tables, so both get the same 300 records and memos in
      // the same slots. Any difference at the end then comes from the deletion.
      std::mt19937 rng(5);
      for (int i = 0; i < 300; ++i) {
        auto r = t[k]->NewRecord();
        t[k]->SetRecordID(r.data(), t[k]->NextRecordID());
        // One in eight names stays NULL, and so does one in eight ratings. With five names and
        // nine ratings, equal keys are common, so the order among equals is tested as well.
        if (rng() % 8)
          t[k]->SetFieldValue(r.data(), 0,
                              TVTblValue::String(std::string(1, char('a' + rng() % 5))));
        if (rng() % 8) t[k]->SetFieldValue(r.data(), 1, TVTblValue::Integer(int32_t(rng() % 9)));
        const int32_t slot = t[k]->AppendRecord(r.data());
        // Between 1 and 700 bytes of one letter that changes with each record. The memo is written
        // after the append because it is addressed by slot; 2 is Comm, as Id is not counted.
        const std::string memo(size_t(1 + rng() % 700), char('A' + i % 26));
        t[k]->WriteBLOBValue(2, slot, reinterpret_cast<const uint8_t*>(memo.data()), memo.size());
      }
    }
    std::mt19937 rng(static_cast<unsigned>(c));
    const std::vector<int32_t> victims = cases[c].pick(t[0]->RecordCount(), rng);
    // One by one: each victim found again by its ID, after the moves before it.
    std::vector<int32_t> ids;
    auto rec = t[1]->NewRecord();
    // Reads all the IDs before the first deletion, while the picked slot numbers still hold. The
    // tables are filled alike, so these are the records t[0] is told to delete.
    for (const int32_t s : victims) {
      t[1]->GetRecord(s, rec.data());
      ids.push_back(t[1]->RecordID(rec.data()));
    }
    int32_t gone = 0;
    for (const int32_t id : ids)
      for (int32_t s = 0; s < t[1]->RecordCount(); ++s) {
        t[1]->GetRecord(s, rec.data());
        if (t[1]->RecordID(rec.data()) != id) continue;
        t[1]->DeleteRecord(s);
        ++gone;
        break;
      }
    // A slot named twice gave the same ID twice. The second search for it finds nothing, so gone
    // counts distinct records, and DeleteRecords must return the same number.
    EXPECT_EQ(t[0]->DeleteRecords(victims), gone);
    ASSERT_EQ(t[0]->RecordCount(), t[1]->RecordCount());
    std::vector<uint8_t> a(size_t(t[0]->Layout().recordSize)), b(a.size());
    for (int32_t s = 0; s < t[0]->RecordCount(); ++s) {
      t[0]->GetRecord(s, a.data());
      t[1]->GetRecord(s, b.data());
      ASSERT_EQ(a, b) << "slot " << s;
      ASSERT_EQ(t[0]->ReadBLOBValue(2, s), t[1]->ReadBLOBValue(2, s)) << "slot " << s;
    }
    for (int32_t i = 0; i < int32_t(t[0]->Indexes().size()); ++i) {
      // Looked at before Ensure is called for this index, so it shows the state in which
      // DeleteRecords left it.
      EXPECT_TRUE(t[0]->Indexes()[size_t(i)].valid);
      const std::vector<int32_t> x = t[0]->Ensure(i), y = t[1]->Ensure(i);
      // The slots must agree one by one, equal keys included, not merely sort correctly.
      EXPECT_EQ(x, y) << t[0]->Indexes()[size_t(i)].name;
    }
  }
}

// An index built over rows already there sorts exactly as its key
// comparison says, keeping equal keys in record order: texts alike in
// their first eight bytes or more, upper and lower case beyond ASCII,
// NULLs, descending and second fields.
TEST_F(Indexes, ABuiltOrderIsTheStableOrderOfTheKeyComparison) {
  auto t = Make();
  std::mt19937 rng(11);
  const char* const stems[] = {"",
                               "a",
                               "A",
                               "ab",
                               "abcdefgh",
                               "abcdefgh",
                               "abcdefghij",
                               "ABCDEFGHIJ",
                               "\xc3\xa9t\xc3\xa9",
                               "\xc3\x89T\xc3\x89",
                               "z"};
  for (int i = 0; i < 3000; ++i) {
    // The empty stem is a value and not NULL. Half the names get one more letter, so different
    // stems can meet: "a" with "b" added is the same key as the stem "ab".
    std::string name = stems[rng() % std::size(stems)];
    if (rng() % 2) name += char('a' + rng() % 3);
    if (name.size() > 20) name.resize(20);
    // Ratings run from -3 to 3, with one in six NULL. So few different values among 3000 records
    // give long runs of equal keys.
    Add(*t, rng() % 9 ? name.c_str() : nullptr,
        rng() % 6 ? std::optional<int32_t>(int32_t(rng() % 7) - 3) : std::nullopt);
  }
  // The indexes are added after the records, so each order comes from a build over existing rows
  // and not from upkeep during appends.
  t->AddIndex("ByName", "Name", "", "", 0);
  t->AddIndex("ByNameDesc", "Name", "", "Name", 0);
  t->AddIndex("ByNameCi", "Name", "Name", "", 0);
  t->AddIndex("ByNameRating", "Name;Rating", "", "Rating", 0);
  t->AddIndex("ByRatingName", "Rating;Name", "Name", "Rating", 0);
  t->AddIndex("ByIdDesc", "Id", "", "Id", 0);
  const size_t n = size_t(t->RecordCount());
  std::vector<std::vector<uint8_t>> records(n,
                                            std::vector<uint8_t>(size_t(t->Layout().recordSize)));
  // All records are copied out first, so the comparison used for sorting works on memory alone.
  for (size_t s = 0; s < n; ++s) t->GetRecord(int32_t(s), records[s].data());
  for (const char* name :
       {"ByName", "ByNameDesc", "ByNameCi", "ByNameRating", "ByRatingName", "ByIdDesc"}) {
    const int32_t i = t->FindIndex(name);
    const TIndexHeader& ix = t->Indexes()[size_t(i)];
    std::vector<int32_t> want(n);
    // Starts in slot order, which the stable sort keeps for equal keys. This holds for descending
    // fields too: CompareKeys turns the direction of the keys, but ties still go by ascending
    // slot.
    for (size_t s = 0; s < n; ++s) want[s] = int32_t(s);
    std::stable_sort(want.begin(), want.end(), [&](int32_t a, int32_t b) {
      return t->CompareKeys(ix, records[size_t(a)].data(), records[size_t(b)].data()) < 0;
    });
    const std::vector<int32_t> built = t->Ensure(i);
    EXPECT_EQ(built, want) << name;
  }
}

TEST_F(Indexes, AnIntegerOrderIsTheStableOrderOfTheKeyComparison) {
  // Orders over small integer fields are sorted by their keys, not by record
  // comparisons: the same order, extremes and NULLs included, with records
  // coming from the cache, the write log and the file.
  auto t = std::make_unique<TVellDataManager>("T", *store_);
  t->CreateTable({{"Id", ftAutoInc, 0, false},
                  {"S", ftSmallInt, 0, false},
                  {"I", ftInteger, 0, false},
                  {"W", ftWord, 0, false},
                  {"B", ftBoolean, 0, false},
                  {"D", ftDate, 0, false}},
                 {}, {}, false);
  ASSERT_EQ(t->OpenTable("", false), otOk);
  std::mt19937 rng(5);
  const int64_t values[] = {INT32_MIN, INT32_MIN + 1, -70000, -32768, -1,       0, 1,
                            2,         32767,         65535,  70000,  INT32_MAX};
  // Bytes per field in the order S, I, W, B, D; the Boolean takes two.
  const size_t sizes[] = {2, 4, 2, 2, 4};
  // A field that is skipped keeps what the record had: NULL in a new record, but the old value
  // when an existing record is filled again for an update.
  auto fill = [&](std::vector<uint8_t>& r) {
    for (int f = 0; f < 5; ++f) {
      if (rng() % 8 == 0) continue;  // NULL
      const int64_t v = values[rng() % std::size(values)];
      const int32_t v32 = int32_t(v);
      // Keeps the low 16 bits, so large values turn into other small ones: 70000 becomes 4464 and
      // 65535 becomes -1. The two-byte fields therefore hold more repeats than the list shows.
      const int16_t v16 = int16_t(v);
      std::memcpy(r.data() + t->Fields()[size_t(f)].offset,
                  sizes[f] == 4 ? (const void*)&v32 : &v16, sizes[f]);
      t->SetNull(r.data(), f, false);
    }
  };
  for (int i = 0; i < 6000; ++i) {
    auto r = t->NewRecord();
    t->SetRecordID(r.data(), t->NextRecordID());
    fill(r);
    t->AppendRecord(r.data());
  }
  // The old manager is destroyed before the new one is made; assigning directly would have both on
  // the same table for a moment.
  t.reset();
  t = std::make_unique<TVellDataManager>("T", *store_);
  ASSERT_EQ(t->OpenTable("", false), otOk);
  std::vector<uint8_t> scratch(size_t(t->Layout().recordSize));
  for (int i = 0; i < 200; ++i) {  // some pages in the cache, some records in the log
    const int32_t slot = int32_t(rng() % 6000);
    t->GetRecord(slot, scratch.data());
    // Every fourth of the 200 reads is followed by an update, which makes 50 updates.
    if (i % 4 == 0) {
      fill(scratch);
      t->UpdateRecord(scratch.data(), slot);
    }
  }
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"S", ""}, {"S", "S"}, {"I", ""},    {"I", "I"},  {"W", ""},   {"B", "B"},
      {"D", ""}, {"Id", ""}, {"Id", "Id"}, {"W;S", ""}, {"S;I", ""}, {"I;W", ""}};
  for (const auto& [fields, descending] : cases) {
    // The descending list is part of the name, so "S" gives "ByS" ascending and "BySS" descending,
    // and no two cases clash.
    const std::string name = std::string("By") + fields + descending;
    t->AddIndex(name, fields, "", descending, 0);
    const TIndexHeader& ix = t->Indexes()[size_t(t->FindIndex(name))];
    const size_t n = size_t(t->RecordCount());
    std::vector<std::vector<uint8_t>> records(n, scratch);
    for (size_t s = 0; s < n; ++s) t->GetRecord(int32_t(s), records[s].data());
    std::vector<int32_t> want(n);
    for (size_t s = 0; s < n; ++s) want[s] = int32_t(s);
    std::stable_sort(want.begin(), want.end(), [&](int32_t a, int32_t b) {
      return t->CompareKeys(ix, records[size_t(a)].data(), records[size_t(b)].data()) < 0;
    });
    EXPECT_EQ(t->Ensure(t->FindIndex(name)), want) << name << " " << descending;
  }
  // A temporary index keeps its keys from the start: every value's run is
  // found without probing a record.
  const std::string temporary = t->CreateTemporaryIndex("I", "", "");
  const int32_t i = t->FindIndex(temporary);
  ASSERT_TRUE(t->Indexes()[size_t(i)].keyed);
  const std::vector<int32_t> order = t->Ensure(i);
  for (int64_t v : values) {
    int32_t lo = 0, hi = 0;
    // lo and hi bound a half-open run of positions in the order, not slots; order translates a
    // position into a slot.
    ASSERT_TRUE(t->SeekKey(i, v, lo, hi));
    int32_t count = 0;
    for (int32_t p = lo; p < hi; ++p) {
      t->GetRecord(order[size_t(p)], scratch.data());
      int32_t got;
      std::memcpy(&got, scratch.data() + t->Fields()[1].offset, 4);
      EXPECT_TRUE(!t->IsNull(scratch.data(), 1) && got == v) << v;
      ++count;
    }
    int32_t all = 0;
    for (size_t s = 0; s < size_t(t->RecordCount()); ++s) {
      t->GetRecord(int32_t(s), scratch.data());
      int32_t got;
      std::memcpy(&got, scratch.data() + t->Fields()[1].offset, 4);
      // The NULL flag has to be tested as well, since the bytes beneath it could happen to equal a
      // value such as 0. Every record of the run holds v, and the run is as long as this count, so
      // it is complete.
      all += !t->IsNull(scratch.data(), 1) && got == v;
    }
    EXPECT_EQ(count, all) << v;
  }
}

// A write between the first twelve steps of work prepared ahead: an update,
// an append and a delete of a random slot in turn (`record(id)` makes the
// record written).
void WriteBetweenSteps(TVellDataManager& t, int step, std::mt19937& rng,
                       const std::function<std::vector<uint8_t>(int32_t)>& record) {
  // Callers count steps from 1, so the first write is an append, then a delete, then an update,
  // and step 12 is an update: four of each.
  if (step > 12) return;
  const int32_t slot = int32_t(rng() % uint32_t(t.RecordCount()));
  if (step % 3 == 0) {
    // The old record is read for its ID alone. The new one keeps that ID, so the update changes
    // the other fields without making it a different record.
    std::vector<uint8_t> was(size_t(t.Layout().recordSize));
    t.GetRecord(slot, was.data());
    t.UpdateRecord(record(t.RecordID(was.data())).data(), slot);
  }
  if (step % 3 == 1) t.AppendRecord(record(t.NextRecordID()).data());
  if (step % 3 == 2) t.DeleteRecord(slot);
}

// An order over an integer field prepared in steps, the table written
// between them, is the temporary index a search would have built.
TEST_F(Indexes, AnIntegerOrderPreparedInStepsBetweenWritesIsTheOneASearchBuilds) {
  auto t = std::make_unique<TVellDataManager>("T", *store_);
  t->CreateTable({{"Id", ftAutoInc, 0, false},
                  {"Mark", ftInteger, 0, false},
                  {"Padding", ftString, 1000, false}},
                 {}, {}, false);
  ASSERT_EQ(t->OpenTable("", false), otOk);
  std::mt19937 rng(9);
  // Marks are -1, 0, 1 or NULL, so the 9000 records form four long runs and most of the order is
  // decided by slot.
  auto record = [&](int32_t id) {
    auto r = t->NewRecord();
    t->SetRecordID(r.data(), id);
    if (rng() % 7 != 0) {  // else NULL
      const int32_t mark = int32_t(rng() % 3) - 1;
      std::memcpy(r.data() + t->Fields()[0].offset, &mark, 4);
      t->SetNull(r.data(), 0, false);
    }
    return r;
  };
  for (int i = 0; i < 9000; ++i) t->AppendRecord(record(t->NextRecordID()).data());
  SetTickCountForTesting([] { return uint64_t(1000); });  // one run of records a step
  // Gives the real clock back on every way out, including the early return of a failed ASSERT, so
  // that later tests do not run with a frozen one.
  ScopeExit clock([] { SetTickCountForTesting(nullptr); });
  EXPECT_FALSE(t->PrepareOrder("Id", 0));  // the record ID: its index is built in
  const size_t indexes = t->Indexes().size();
  int steps = 0;
  // Asked after one with nothing to prepare, as a caller of several does.
  while (t->PrepareOrder("Id", 0) || t->PrepareOrder("Mark", 0)) {
    // Makes a preparation that never finishes fail here instead of looping forever.
    ASSERT_LT(++steps, 1000);
    WriteBetweenSteps(*t, steps, rng, record);
  }
  // More than twelve steps means that all twelve writes fell while the order was still being
  // prepared.
  EXPECT_GT(steps, 12);
  ASSERT_EQ(t->Indexes().size(), indexes + 1);
  const TIndexHeader& ix = t->Indexes().back();
  EXPECT_TRUE(ix.Temporary());
  EXPECT_TRUE(ix.keyed);  // searched without probing records, as a search's own would be
  const size_t n = size_t(t->RecordCount());
  std::vector<std::vector<uint8_t>> records(n,
                                            std::vector<uint8_t>(size_t(t->Layout().recordSize)));
  for (size_t s = 0; s < n; ++s) t->GetRecord(int32_t(s), records[s].data());
  std::vector<int32_t> want(n);
  for (size_t s = 0; s < n; ++s) want[s] = int32_t(s);
  std::stable_sort(want.begin(), want.end(), [&](int32_t a, int32_t b) {
    return t->CompareKeys(ix, records[size_t(a)].data(), records[size_t(b)].data()) < 0;
  });
  // Reads the stored order directly and not through Ensure, so it is the prepared order itself
  // that must match.
  EXPECT_EQ(ix.order, want);
  EXPECT_FALSE(t->PrepareOrder("Mark", 0));
  EXPECT_EQ(t->Indexes().size(), indexes + 1);
}

// The keys of a primary key read ahead in steps, the table written between
// them, are its records' keys along its order: a seek by them finds what a
// look at every record finds, before and after later writes.
TEST_F(Indexes, KeysReadAheadInStepsBetweenWritesSeekWhatTheRecordsHold) {
  auto t = std::make_unique<TVellDataManager>("T", *store_);
  t->CreateTable({{"Id", ftAutoInc, 0, false},
                  {"Num", ftInteger, 0, false},
                  {"Padding", ftString, 1000, false}},
                 {}, {{"iNum", "Num", "", "", ixPrimary | ixUnique}}, false);
  ASSERT_EQ(t->OpenTable("", false), otOk);
  std::mt19937 rng(5);
  int32_t next = 0;
  auto record = [&](int32_t id) {
    auto r = t->NewRecord();
    t->SetRecordID(r.data(), id);
    // 7919 and 100003 have no common factor, so numbers repeat only after 100003 records, far more
    // than are made here. The first are -50000, -42081 and -34162. The counter never goes back, so
    // an updated record also gets an unused number, as the unique index and the map in expectSeeks
    // need.
    const int32_t num = (next++ * 7919) % 100003 - 50000;  // distinct, out of order
    std::memcpy(r.data() + t->Fields()[0].offset, &num, 4);
    t->SetNull(r.data(), 0, false);
    return r;
  };
  for (int i = 0; i < 9000; ++i) t->AppendRecord(record(t->NextRecordID()).data());
  SetTickCountForTesting([] { return uint64_t(1000); });  // one run of records a step
  ScopeExit clock([] { SetTickCountForTesting(nullptr); });
  const int32_t ix = t->FindIndex("iNum");
  ASSERT_GE(ix, 0);
  EXPECT_FALSE(t->PrepareKeys("Padding", 0));  // not an integer's index
  EXPECT_FALSE(t->PrepareKeys("Missing", 0));
  int steps = 0;
  while (t->PrepareKeys("Num", 0)) {
    ASSERT_LT(++steps, 1000);
    // As long as PrepareKeys returns true the index is not yet marked as keyed; partly read keys
    // are not put to use.
    EXPECT_FALSE(t->Indexes()[size_t(ix)].keyed);
    WriteBetweenSteps(*t, steps, rng, record);
  }
  EXPECT_GT(steps, 12);
  EXPECT_TRUE(t->Indexes()[size_t(ix)].keyed);
  EXPECT_FALSE(t->PrepareKeys("Num", 0));
  // Builds a map from number to slot by reading every record, then compares seeks with it. An
  // ASSERT that fails in here leaves only this lambda, not the test.
  auto expectSeeks = [&] {
    std::vector<uint8_t> scratch(size_t(t->Layout().recordSize));
    std::map<int32_t, int32_t> slotOf;
    for (int32_t s = 0; s < t->RecordCount(); ++s) {
      t->GetRecord(s, scratch.data());
      int32_t num;
      std::memcpy(&num, scratch.data() + t->Fields()[0].offset, 4);
      slotOf[num] = s;
    }
    const TIndexOrder& order = t->Ensure(ix);
    for (int32_t probe = 0; probe < 400; ++probe) {
      // Draws from -50000 to 50002, the full range of the numbers. About 9000 of 100003 are in the
      // table, so roughly one probe in eleven finds a record and the others must give an empty
      // run.
      const int32_t num = int32_t(rng() % 100003) - 50000;
      int32_t lo = 0, hi = 0;
      ASSERT_TRUE(t->SeekKey(ix, num, lo, hi)) << num;
      const auto it = slotOf.find(num);
      ASSERT_EQ(hi - lo, it == slotOf.end() ? 0 : 1) << num;
      if (hi > lo) {
        EXPECT_EQ(order[size_t(lo)], it->second) << num;
      }
    }
  };
  expectSeeks();
  // The index has its keys by now, so these writes test their upkeep. One append and one delete
  // per round leave the record count as it was.
  for (int i = 0; i < 50; ++i) {
    t->AppendRecord(record(t->NextRecordID()).data());
    t->DeleteRecord(int32_t(rng() % uint32_t(t->RecordCount())));
  }
  expectSeeks();
}

TEST_F(Indexes, DeletingTheLastSlotRenumbersNothing) {
  auto t = Make(true);
  for (const char* n : {"c", "a", "b"}) Add(*t, n, 1);
  // A copy, so the deletion cannot alter it. Slots 0, 1 and 2 hold "c", "a" and "b", which by name
  // is 1, 2, 0; without slot 2 the others keep their numbers and their order.
  const auto before = t->Ensure(t->FindIndex("@Name"));
  t->DeleteRecord(2);  // "b", in the last slot
  EXPECT_EQ(t->Ensure(t->FindIndex("@Name")), (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(before, (std::vector<int32_t>{1, 2, 0}));
}

TEST_F(Indexes, IndexFileBytesAndReload) {
  {
    auto t = Make(false, {{"ByRating", "Rating", "", "Rating", 0}});
    Add(*t, "x", 5);
    Add(*t, "y", 9);
  }
  // Read after the block above has destroyed the table manager, so the file is in its closed
  // state.
  const auto b = ReadAll(dir_.Path("T.idx"));
  int32_t head[2];
  std::memcpy(head, b.data(), 8);
  EXPECT_EQ(head[0], 2);  // LastChangeCount
  EXPECT_EQ(head[1], 2);  // two saved indexes
  double version;
  std::memcpy(&version, b.data() + 8, 8);
  EXPECT_EQ(version, 4.5);
  // A name is a length byte followed by its characters, in a field of 256 bytes, so the numbers
  // after it start at 256 within the definition.
  EXPECT_EQ(b[16], 3);
  EXPECT_EQ(std::string(b.begin() + 17, b.begin() + 20), "@Id");
  int32_t k, field;
  std::memcpy(&k, b.data() + 16 + 256, 4);
  std::memcpy(&field, b.data() + 16 + 260, 4);
  EXPECT_EQ(k, 1);
  EXPECT_EQ(field, -1);
  EXPECT_EQ(b[16 + 264], 1);  // ascending
  EXPECT_EQ(b[16 + 265], 0);  // case-sensitive
  EXPECT_EQ(b[16 + 268], ixUnique);
  // The header takes 16 bytes (two int32 and a double) and each definition 269, so the second
  // starts at 285 and the orders at 554.
  const size_t second = 16 + 269;
  EXPECT_EQ(std::string(b.begin() + long(second) + 1, b.begin() + long(second) + 9), "ByRating");
  EXPECT_EQ(b[second + 264], 0);  // descending
  const size_t orders = second + 269;
  // Two indexes of two slots at four bytes each add 16, for 570 bytes in all.
  ASSERT_EQ(b.size(), orders + 2 * 2 * 4);
  int32_t o[4];
  std::memcpy(o, b.data() + orders, 16);
  // The orders follow one another as the definitions do: 0, 1 for "@Id", then 1, 0 for "ByRating",
  // where the 9 in slot 1 comes before the 5 in slot 0.
  EXPECT_EQ(std::vector<int32_t>(o, o + 4), (std::vector<int32_t>{0, 1, 1, 0}));
  TVellDataManager again("T", *store_);
  ASSERT_EQ(again.OpenTable("", false), otOk);
  EXPECT_EQ(again.Indexes().size(), 2u);
  EXPECT_EQ(again.Ensure(1), (std::vector<int32_t>{1, 0}));
}

// Turns each progress call into a string, so one comparison checks the calls, their arguments and
// their order.
struct Recorder : TIndexProgress {
  std::vector<std::string> calls;
  void Started(const std::string& table) override { calls.push_back("start " + table); }
  void Progress(int percent) override { calls.push_back(std::to_string(percent)); }
  void Finished() override { calls.push_back("finish"); }
};

TEST_F(Indexes, AStaleIndexFileIsRebuiltWithProgress) {
  {
    auto t = Make(true);
    for (const char* n : {"q", "w", "e"}) Add(*t, n, 1);
  }
  auto b = ReadAll(dir_.Path("T.idx"));
  const int32_t old = 1;
  // The first four bytes hold the change count, and 1 is lower than three appends leave. The rest
  // of the file stays intact, so the definitions can still be read.
  std::memcpy(b.data(), &old, 4);  // older than the records
  WriteAll(dir_.Path("T.idx"), b);
  TVellDataManager t("T", *store_);
  Recorder progress;
  // Set before the table is opened, because the rebuild happens during OpenTable.
  t.SetIndexProgress(&progress);
  ASSERT_EQ(t.OpenTable("", false), otOk);
  // The table has four indexes, "@Id", "@@Name", "@Name" and "@Rating", so each one finished adds
  // 25 percent.
  EXPECT_EQ(progress.calls,
            (std::vector<std::string>{"start T", "25", "50", "75", "100", "finish"}));
  EXPECT_EQ(Names(t, "@Name"), (std::vector<std::string>{"e", "q", "w"}));
  // Damaged definitions: the built-in index is made anew.
  t.CloseTable();
  // Ten bytes are fewer than the 16 of the header, so no definition can be read. The automatic
  // indexes are lost with them, and only "@Id" comes back.
  WriteAll(dir_.Path("T.idx"), std::vector<uint8_t>(10, 0xEE));
  ASSERT_EQ(t.OpenTable("", false), otOk);
  ASSERT_EQ(t.Indexes().size(), 1u);
  EXPECT_EQ(t.Indexes()[0].name, "@Id");
}

TEST_F(Indexes, AddAndDeleteIndexMessages) {
  auto t = Make();
  EXPECT_EQ(ErrorOf([&] { t->AddIndex("", "Name", "", "", 0); }),
            "Error in TVellDataManager.InternalAddIndex - name is empty.");
  EXPECT_EQ(ErrorOf([&] { t->AddIndex("i", "", "", "", 0); }),
            "Error in TVellDataManager.InternalAddIndex - empty field name list");
  // Clashes with the built-in "@Id", so index names are compared without case; the message repeats
  // the name as it was passed.
  EXPECT_EQ(ErrorOf([&] { t->AddIndex("@id", "Name", "", "", 0); }),
            "Error in TVellDataManager.InternalAddIndex - index \"@id\" already exists!");
  EXPECT_EQ(ErrorOf([&] { t->AddIndex("i", "Nope", "", "", 0); }),
            "Cannot add index. Field 'Nope' not found - Native error: 01067");
  t->AddIndex("ByName", "Name;Rating", "", "", 0);
  // The fields are kept in the order of the list, by their numbers: Name is 0 and Rating is 1.
  EXPECT_EQ(t->Indexes().back().fields, (std::vector<int32_t>{0, 1}));
  const std::string tmp = t->CreateTemporaryIndex("Rating", "", "");
  EXPECT_EQ(tmp.rfind("$_IDX_", 0), 0u);
  EXPECT_EQ(ErrorOf([&] { t->DeleteIndex("none"); }),
            "Error in TVellDataManager.DeleteIndex - index \"none\" doesn't exist!");
  EXPECT_EQ(t->DeleteIndex("ByName"), 1);
  // The temporary index has to go as well, because the refusal tested next applies only when "@Id"
  // is the last one left.
  t->DeleteIndex(tmp);
  EXPECT_EQ(ErrorOf([&] { t->DeleteIndex("@Id"); }),
            "TVellDataManager.DeleteIndex - last index deleted!");
  t->CloseTable();
  // The same call as before, but on a closed table it gives the other message: being open is
  // checked ahead of being the last index.
  EXPECT_EQ(ErrorOf([&] { t->DeleteIndex("@Id"); }),
            "Error in TVellDataManager.DeleteIndex - table is not opened.");
}

}  // namespace
}  // namespace kestro::test
