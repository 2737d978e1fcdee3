#include "engine/tables/text_column.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/clock.h"
#include "engine/common/field_types.h"
#include "engine/common/scope_guard.h"
#include "engine/filestores/pfs_manager.h"
#include "engine/tables/data_manager.h"

#include "tests/support/temp_dir.h"

namespace kestro::test {
namespace {

// Every slot of `column` against the model (nullopt: NULL).
void ExpectColumn(const TTextColumn& column, const std::vector<std::optional<std::string>>& model,
                  const std::string& when) {
  ASSERT_EQ(column.Size(), int32_t(model.size())) << when;
  for (size_t i = 0; i < model.size(); ++i) {
    ASSERT_EQ(column.IsNull(int32_t(i)), !model[i].has_value()) << when << ", slot " << i;
    ASSERT_EQ(column.Value(int32_t(i)), model[i].value_or("")) << when << ", slot " << i;
  }
}

// A column and the values it should hold, set together.
struct ModelledColumn {
  TTextColumn column;
  std::vector<std::optional<std::string>> model;
  void Set(size_t slot, std::optional<std::string> value) {
    ASSERT_TRUE(column.Set(int32_t(slot), value.value_or(""), !value.has_value()));
    if (slot == model.size()) model.emplace_back();
    model[slot] = std::move(value);
  }
};

TEST(TextColumn, KeepsEveryValueThroughRewritesTruncationsAndPacking) {
  ModelledColumn m;
  TTextColumn& column = m.column;
  std::vector<std::optional<std::string>>& model = m.model;
  auto set = [&](size_t slot, std::optional<std::string> value) { m.Set(slot, std::move(value)); };
  // Lengths at the edges: empty, NULL, one byte, a whole chunk (it starts
  // a chunk of its own), and one that no longer fits the chunk in use.
  const std::string whole(TTextColumn::kChunkBytes, 'w');
  const std::vector<std::optional<std::string>> edges = {
      "",
      std::nullopt,
      "a",
      "Grüße",
      whole,
      "after the whole chunk",
      std::string(TTextColumn::kChunkBytes - 10, 'x'),
      std::string(20, 'y')};
  for (const auto& value : edges) set(model.size(), value);
  ExpectColumn(column, model, "edges");
  // Shorter in place, longer moved, NULL and back.
  set(2, "");
  set(3, "Grü");
  set(5, "after the whole chunk, and longer");
  set(1, "was NULL");
  set(0, std::nullopt);
  ExpectColumn(column, model, "rewritten");
  column.Truncate(3);
  model.resize(3);
  ExpectColumn(column, model, "truncated");
  // Many rewrites that grow: the dead bytes are packed away on the way.
  std::mt19937 rnd(5);
  for (int i = 0; i < 4000; ++i) set(model.size(), "value " + std::to_string(i));
  for (int round = 0; round < 40; ++round)
    for (size_t slot = 3; slot < model.size(); slot += 1 + rnd() % 3)
      set(slot, std::string(10 + (round * 37 + slot) % 300, char('a' + round % 26)));
  ExpectColumn(column, model, "after packing");
  size_t live = 0;
  for (const auto& v : model) live += v.value_or("").size();
  EXPECT_LE(column.Bytes(), 2 * live + 2 * TTextColumn::kChunkBytes + model.size() * 16);
}

// One pass over the packed bytes finds the values that hold a text, as a
// search of each value does: over several chunks, with values rewritten in
// place and moved to the end, NULLs, matches at a value's edges, matches
// that only exist across two neighbouring values, and overlapping ones.
TEST(TextColumn, FindingATextInEveryValueAtOnceFindsWhatEachValueHolds) {
  ModelledColumn m;
  const TTextColumn& column = m.column;
  const std::vector<std::optional<std::string>>& model = m.model;
  auto set = [&](size_t slot, std::optional<std::string> value) { m.Set(slot, std::move(value)); };
  std::mt19937 rnd(11);
  const char* words[] = {"ga", "mma", "gamma", "ab", "ba", "aaa", "Grüße", "ß", "x", ""};
  for (int i = 0; i < 160000; ++i) {  // about 3 MiB: two chunks
    std::string v;
    for (int w = int(rnd() % 4); w >= 0; --w) v += words[rnd() % std::size(words)];
    set(model.size(), i % 97 == 0 ? std::nullopt : std::optional<std::string>(v));
  }
  for (size_t slot = 0; slot < model.size(); slot += 1 + rnd() % 50)
    set(slot, slot % 3 == 0 ? std::optional<std::string>("gamm") : std::nullopt);  // in place
  for (size_t slot = 1; slot < model.size(); slot += 1 + rnd() % 70)
    set(slot, "a longer value ending with ga");  // moved to the end
  for (const char* needle : {"ga", "amma", "gag", "aa", "aaaa", "ü", "üß", "ab", "g",
                             "a longer value ending with ga", "not there"}) {
    std::vector<uint8_t> found;
    column.FindAll(needle, found);
    ASSERT_EQ(found.size(), model.size()) << needle;
    size_t hits = 0;
    for (size_t slot = 0; slot < model.size(); ++slot) {
      const bool holds = model[slot] && model[slot]->find(needle) != std::string::npos;
      ASSERT_EQ(found[slot] != 0, holds) << needle << ", slot " << slot;
      hits += holds;
    }
    EXPECT_EQ(hits == 0, std::string(needle) == "not there") << needle;
  }
}

// Id AutoInc, Num Integer, Name String(12): enough records for the table
// to keep a packed column of Name.
class TableTextColumn : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    bool ro = false;
    store_ = TPFSManager::Instance().GetPFSHandle(dir_.Dir().string(), "", dfmNormal, false, ro,
                                                  fsmDirectory);
    ASSERT_NE(store_, nullptr);
    TVellDataManager t("T", *store_);
    TVellTableOptions options;
    options.password = GetParam();
    t.CreateTable(
        {{"Id", ftAutoInc, 0, false}, {"Num", ftInteger, 0, true}, {"Name", ftString, 12, false}},
        options, {{"ByNum", "Num", "", "", 0}});
  }
  void TearDown() override { TPFSManager::Instance().Clear(); }
  std::unique_ptr<TVellDataManager> Open() {
    auto t = std::make_unique<TVellDataManager>("T", *store_);
    EXPECT_EQ(t->OpenTable(GetParam(), false), otOk);
    return t;
  }
  // A record whose Name is `name`, cut at 12 bytes as the field holds it.
  static std::vector<uint8_t> Row(TVellDataManager& t, int32_t num,
                                  const std::optional<std::string>& name) {
    std::vector<uint8_t> r = t.NewRecord();
    t.SetRecordID(r.data(), t.NextRecordID());
    std::memcpy(r.data() + t.Fields()[0].offset, &num, 4);
    t.SetNull(r.data(), 0, false);
    if (name) {
      std::memcpy(r.data() + t.Fields()[1].offset, name->data(),
                  std::min<size_t>(name->size(), 12));
      t.SetNull(r.data(), 1, false);
    }
    return r;
  }
  // Name as the records say.
  static std::vector<std::optional<std::string>> Names(TVellDataManager& t) {
    std::vector<std::optional<std::string>> out;
    std::vector<uint8_t> r(size_t(t.Layout().recordSize));
    for (int32_t slot = 0; slot < t.RecordCount(); ++slot) {
      t.GetRecord(slot, r.data());
      const char* p = reinterpret_cast<const char*>(r.data() + t.Fields()[1].offset);
      out.push_back(t.IsNull(r.data(), 1)
                        ? std::nullopt
                        : std::optional<std::string>(std::string(p, strnlen(p, 12))));
    }
    return out;
  }

  TempDir dir_;
  TAbstractPlainFileSystem* store_ = nullptr;
};

TEST_P(TableTextColumn, FollowsEveryWriteAndIsMadePastTheRecordCache) {
  auto name = [](int i) -> std::optional<std::string> {
    if (i % 17 == 0) return std::nullopt;
    if (i % 5 == 0) return "twelve bytes";  // the field full: no NUL after it
    return "n" + std::to_string(i) + (i % 3 ? "é" : "");
  };
  {
    auto t = Open();
    for (int i = 0; i < 4095; ++i) t->AppendRecord(Row(*t, i, name(i)).data());
    EXPECT_EQ(t->TextColumn(1), nullptr);  // too few records to be worth it
    t->AppendRecord(Row(*t, 4095, name(4095)).data());
  }
  auto t = Open();
  EXPECT_EQ(t->TextColumn(0), nullptr);  // not text
  const TTextColumn* column = t->TextColumn(1);
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(t->RecordCacheBytes(), 0u);
  ExpectColumn(*column, Names(*t), "made");
  // Appends, updates to longer, shorter and NULL values, single and batched
  // deletions (the last record moves into the freed slot).
  std::mt19937 rnd(3);
  for (int round = 0; round < 30; ++round) {
    for (int k = 0; k < 20; ++k) t->AppendRecord(Row(*t, 5000 + k, name(int(rnd() % 100))).data());
    for (int k = 0; k < 20; ++k) {
      const int32_t slot = int32_t(rnd() % uint32_t(t->RecordCount()));
      t->UpdateRecord(Row(*t, k, name(int(rnd() % 100))).data(), slot);
    }
    t->DeleteRecord(int32_t(rnd() % uint32_t(t->RecordCount())));
    t->DeleteRecord(t->RecordCount() - 1);
    std::vector<int32_t> slots;
    for (int k = 0; k < 15; ++k) slots.push_back(int32_t(rnd() % uint32_t(t->RecordCount())));
    t->DeleteRecords(slots);
    ASSERT_EQ(t->TextColumn(1), column);  // kept up, not made again
    ExpectColumn(*column, Names(*t), "round " + std::to_string(round));
  }
  const std::vector<std::optional<std::string>> before = Names(*t);
  t.reset();
  t = Open();
  ExpectColumn(*t->TextColumn(1), before, "reopened");
}

// Orders over the one text field are sorted from its packed column: the
// same order as comparing the records, ties in slot order.
TEST_P(TableTextColumn, OrdersOverTheFieldSortAsTheRecordsCompare) {
  auto t = Open();
  const char* names[] = {"beta", "Alpha", "alpha", "", "Grüße", "gamma", "ALPHA", "twelve bytes"};
  for (int i = 0; i < 5000; ++i) {
    std::optional<std::string> name;
    if (i % 11) name = std::string(names[i % 8]) + (i % 7 ? "" : std::to_string(i % 50));
    t->AppendRecord(Row(*t, i, name).data());
  }
  t.reset();
  t = Open();
  std::vector<std::string> made;
  for (const char* descending : {"", "Name"})
    for (const char* noCase : {"", "Name"})
      made.push_back(t->CreateTemporaryIndex("Name", descending, noCase));
  EXPECT_EQ(t->RecordCacheBytes(), 0u);
  std::vector<std::vector<uint8_t>> records(size_t(t->RecordCount()));
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].resize(size_t(t->Layout().recordSize));
    t->GetRecord(int32_t(i), records[i].data());
  }
  for (const std::string& name : made) {
    const TIndexHeader& index = t->Indexes()[size_t(t->FindIndex(name))];
    std::vector<int32_t> expected(records.size());
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = int32_t(i);
    std::stable_sort(expected.begin(), expected.end(), [&](int32_t a, int32_t b) {
      return t->CompareKeys(index, records[size_t(a)].data(), records[size_t(b)].data()) < 0;
    });
    EXPECT_EQ(index.order, expected) << name;
  }
}

// An order prepared in steps, the table written between them, is the order
// the search would have built; the search then finds it.
TEST_P(TableTextColumn, AnOrderPreparedInStepsBetweenWritesIsTheOneASearchBuilds) {
  auto name = [](int i) -> std::optional<std::string> {
    if (i % 13 == 0) return std::nullopt;
    static const char* const words[] = {"beta", "Alpha", "alpha", "", "Grüße", "ALPHA"};
    return std::string(words[i % 6]) + (i % 4 ? "" : "twelve bytes" + std::to_string(i % 9));
  };
  {
    auto t = Open();
    for (int i = 0; i < 40000; ++i) t->AppendRecord(Row(*t, i, name(i)).data());
  }
  auto t = Open();
  SetTickCountForTesting([] { return uint64_t(1000); });  // one unit of work a step
  ScopeExit clock([] { SetTickCountForTesting(nullptr); });
  EXPECT_FALSE(t->PrepareOrder("Num", 0));      // an index of its own already
  EXPECT_FALSE(t->PrepareOrder("Missing", 0));  // no such field
  // Writes land while the columns are made, while keys are taken and while
  // they are sorted; then the steps run to the end.
  std::mt19937 rnd(11);
  int steps = 0;
  while (t->PrepareOrder("Name", 0)) {
    ASSERT_LT(++steps, 100000);
    if (steps > 120 || steps % 3 != 0) continue;
    const int32_t slot = int32_t(rnd() % uint32_t(t->RecordCount()));
    switch (steps % 4) {
      case 0:
        t->UpdateRecord(Row(*t, steps, name(int(rnd() % 100))).data(), slot);
        break;
      case 1:
        t->AppendRecord(Row(*t, steps, name(int(rnd() % 100))).data());
        break;
      case 2:
        t->DeleteRecord(slot);
        break;
      default:
        t->DeleteRecord(t->RecordCount() - 1);
        break;
    }
  }
  EXPECT_GT(steps, 60);  // in steps indeed
  ExpectColumn(*t->TextColumn(1), Names(*t), "prepared");
  const size_t indexes = t->Indexes().size();
  const TIndexHeader* prepared = nullptr;
  for (const TIndexHeader& ix : t->Indexes())
    if (ix.fields == std::vector<int32_t>{1} && ix.ascending[0] && !ix.caseInsensitive[0])
      prepared = &ix;
  ASSERT_NE(prepared, nullptr);
  EXPECT_TRUE(prepared->valid);
  std::vector<std::vector<uint8_t>> records(size_t(t->RecordCount()));
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].resize(size_t(t->Layout().recordSize));
    t->GetRecord(int32_t(i), records[i].data());
  }
  std::vector<int32_t> expected(records.size());
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = int32_t(i);
  std::stable_sort(expected.begin(), expected.end(), [&](int32_t a, int32_t b) {
    return t->CompareKeys(*prepared, records[size_t(a)].data(), records[size_t(b)].data()) < 0;
  });
  EXPECT_EQ(prepared->order, expected);
  EXPECT_FALSE(t->PrepareOrder("Name", 0));  // nothing more to do
  EXPECT_EQ(t->Indexes().size(), indexes);
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, TableTextColumn, ::testing::Values("", "secret"),
                         [](const auto& info) {
                           return std::string(*info.param ? "Encrypted" : "Plain");
                         });

}  // namespace
}  // namespace kestro::test
