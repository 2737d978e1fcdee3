#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/exception.h"
#include "engine/common/field_types.h"
#include "engine/filestores/pfs_manager.h"
#include "engine/tables/blob_store.h"
#include "engine/tables/data_manager.h"

#include "tests/support/temp_dir.h"

namespace kestro::test {
namespace {

class Blobs : public ::testing::Test {
 protected:
  void SetUp() override {
    bool ro = false;
    store_ = TPFSManager::Instance().GetPFSHandle(dir_.Dir().string(), "", dfmNormal, false, ro,
                                                  fsmDirectory);
  }
  void TearDown() override { TPFSManager::Instance().Clear(); }

  // Id AutoInc, Title String(20), Comm Memo, Pic Graphic.
  std::unique_ptr<TVellDataManager> Make(const std::string& name, TVellTableOptions o = {}) {
    auto t = std::make_unique<TVellDataManager>(name, *store_);
    t->CreateTable({{"Id", ftAutoInc, 0, false},
                    {"Title", ftString, 20, false},
                    {"Comm", ftMemo, 0, false},
                    {"Pic", ftGraphic, 0, false}},
                   o);
    EXPECT_EQ(t->OpenTable(o.password, false), otOk);
    return t;
  }
  int32_t AddRow(TVellDataManager& t) {
    auto r = t.NewRecord();
    t.SetRecordID(r.data(), t.NextRecordID());
    return t.AppendRecord(r.data());
  }
  void Put(TVellDataManager& t, int32_t field, int32_t slot, const std::string& v) {
    auto rec = t.NewRecord();
    t.WriteBLOBValue(field, slot, reinterpret_cast<const uint8_t*>(v.data()), v.size(), rec.data());
    EXPECT_EQ(t.IsNull(rec.data(), field), v.empty());
  }
  std::string Get(TVellDataManager& t, int32_t field, int32_t slot) {
    const auto v = t.ReadBLOBValue(field, slot);
    return std::string(v.begin(), v.end());
  }

  // The block runs of a value.
  static std::vector<TBlobRun> Parts(TVellDataManager& t, int32_t slot, int32_t blobField) {
    const auto runs = t.Blobs().Runs(t.Blobs().Header(slot, blobField));
    return {runs.begin(), runs.end()};
  }

  TempDir dir_;
  TAbstractPlainFileSystem* store_ = nullptr;
};

TEST_F(Blobs, ValuesTakeWholeBlocksAndReadBack) {
  auto t = Make("B");
  AddRow(*t);
  Put(*t, 1, 0, "");
  EXPECT_TRUE(Parts(*t, 0, 0).empty());
  const std::string v(513, 'm');
  Put(*t, 1, 0, v);
  const TBLOBHeader& h = t->Blobs().Header(0, 0);
  ASSERT_EQ(Parts(*t, 0, 0).size(), 1u);
  EXPECT_EQ(Parts(*t, 0, 0)[0], std::make_pair(0, 2));  // 513 bytes: two 512-byte blocks
  EXPECT_EQ(h.storedSize, 513);
  EXPECT_EQ(h.plainSize, 513);
  EXPECT_EQ(h.Check().size(), 8u);
  EXPECT_EQ(Get(*t, 1, 0), v);
  t->CloseTable();
  TVellDataManager again("B", *store_);
  ASSERT_EQ(again.OpenTable("", false), otOk);
  EXPECT_EQ(Get(again, 1, 0), v);
  EXPECT_EQ(Get(again, 2, 0), "");
}

TEST_F(Blobs, GraphicHeaderIsDropped) {
  auto t = Make("G");
  AddRow(*t);
  std::string bmp =
      std::string("\x01\x00\x00\x01\x10\x20\x30\x40", 8) + "BM" + std::string(40, 'p');
  Put(*t, 2, 0, bmp);
  EXPECT_EQ(Get(*t, 2, 0), bmp.substr(8));
}

TEST_F(Blobs, FreedRunsAreReusedLastFirstAndSplit) {
  auto t = Make("F");
  for (int i = 0; i < 3; ++i) AddRow(*t);
  Put(*t, 1, 0, std::string(1024, 'a'));  // blocks 0-1
  Put(*t, 1, 1, std::string(1536, 'b'));  // blocks 2-4
  Put(*t, 1, 0, "");                      // frees 0-1
  Put(*t, 1, 1, "");                      // frees 2-4: free list (0,2) (2,3)
  ASSERT_EQ(t->Blobs().FreeRuns().size(), 2u);
  Put(*t, 1, 2, std::string(600, 'c'));  // 2 blocks from the last run (2,3)
  EXPECT_EQ(Parts(*t, 2, 0), (std::vector<std::pair<int32_t, int32_t>>{{2, 2}}));
  EXPECT_EQ(t->Blobs().FreeRuns().back(), std::make_pair(4, 1));
  Put(*t, 1, 0, std::string(2000, 'd'));  // 4 blocks: (4,1) then (0,2), then 1 appended
  EXPECT_EQ(Parts(*t, 0, 0), (std::vector<std::pair<int32_t, int32_t>>{{4, 1}, {0, 2}, {5, 1}}));
  EXPECT_EQ(Get(*t, 1, 0), std::string(2000, 'd'));
  EXPECT_EQ(Get(*t, 1, 2), std::string(600, 'c'));
  // Deleting a record frees its values and moves the last one's entries.
  t->DeleteRecord(0);
  EXPECT_EQ(Get(*t, 1, 0), std::string(600, 'c'));
  EXPECT_EQ(t->Blobs().RecordCount(), 2);
}

TEST_F(Blobs, ThousandsOfRewritesKeepEveryValueAndTheDirectory) {
  // Rewrites leave runs behind in the directory's pool until it is compacted.
  const std::string name = "Many";
  {
    auto t = Make(name);
    for (int i = 0; i < 50; ++i) AddRow(*t);
    for (int round = 0; round < 120; ++round)
      for (int32_t slot = 0; slot < 50; ++slot)
        Put(*t, 1, slot,
            std::string(size_t(100 + (round * 37 + slot * 11) % 1500), char('a' + slot % 26)));
    t->DeleteRecord(3);
    for (int32_t slot = 0; slot < 49; ++slot) {
      const int32_t was = slot == 3 ? 49 : slot;
      ASSERT_EQ(Get(*t, 1, slot),
                std::string(size_t(100 + (119 * 37 + was * 11) % 1500), char('a' + was % 26)));
    }
  }
  TVellDataManager t(name, *store_);
  ASSERT_EQ(t.OpenTable("", false), otOk);
  for (int32_t slot = 0; slot < 49; ++slot) {
    const int32_t was = slot == 3 ? 49 : slot;
    ASSERT_EQ(Get(t, 1, slot),
              std::string(size_t(100 + (119 * 37 + was * 11) % 1500), char('a' + was % 26)));
  }
}

TEST_F(Blobs, CompressionLevels) {
  TVellTableOptions fast;
  fast.compression = clFastest;
  auto t = Make("Z", fast);
  AddRow(*t);
  const std::string v(10000, 'z');
  Put(*t, 1, 0, v);
  EXPECT_LT(t->Blobs().Header(0, 0).storedSize, 200);
  EXPECT_EQ(Get(*t, 1, 0), v);
  // The PPMd levels: smaller than zlib's on text, read back whole.
  std::string text;
  for (int i = 0; i < 400; ++i) text += "Resource " + std::to_string(i * 7) + " filed twice. ";
  for (const TCompressionLevel level : {clDefault, clMax}) {
    TVellTableOptions ppmd;
    ppmd.compression = level;
    auto p = Make(level == clDefault ? "P2" : "P3", ppmd);
    AddRow(*p);
    Put(*p, 1, 0, text);
    EXPECT_LT(size_t(p->Blobs().Header(0, 0).storedSize),
              ZlibCompress(reinterpret_cast<const uint8_t*>(text.data()), text.size()).size());
    EXPECT_EQ(Get(*p, 1, 0), text);
  }
  std::vector<uint8_t> out;
  EXPECT_FALSE(DecompressBlob(reinterpret_cast<const uint8_t*>("x"), 1, clMax, 1, out));
}

TEST_F(Blobs, EncryptedBlobsAndTheDirectoryFile) {
  TVellTableOptions o;
  o.password = "pw";
  {
    auto t = Make("E", o);
    AddRow(*t);
    Put(*t, 1, 0, "confidential memo");
  }
  const auto bdf = ReadAll(dir_.Path("E.bdf"));
  EXPECT_EQ(std::string(bdf.begin(), bdf.end()).find("confidential"), std::string::npos);
  TVellDataManager t("E", *store_);
  ASSERT_EQ(t.OpenTable("pw", false), otOk);
  EXPECT_EQ(Get(t, 1, 0), "confidential memo");

  // T.bif: length, then a zlib stream of the image.
  const auto bif = ReadAll(dir_.Path("E.bif"));
  int32_t length;
  std::memcpy(&length, bif.data(), 4);
  EXPECT_EQ(length, 24 + 2 * 32 + 8);  // header, two blob fields, one part
  std::vector<uint8_t> image;
  ASSERT_TRUE(ZlibDecompress(bif.data() + 4, bif.size() - 4, size_t(length), image));
  int32_t fileHeader[4];
  std::memcpy(fileHeader, image.data(), 16);
  EXPECT_EQ(fileHeader[0], 512);  // block size
  EXPECT_EQ(fileHeader[1], 0);    // free runs
  EXPECT_EQ(fileHeader[2], 2);    // blob fields per record
  EXPECT_EQ(fileHeader[3], 1);    // records
  EXPECT_EQ(bif[4], 0x78);        // zlib header
}

TEST_F(Blobs, AnEmptyTableKeepsOnlyTheDirectoryHeader) {
  {
    auto t = Make("Empty");
    AddRow(*t);
    Put(*t, 1, 0, std::string(3000, 'x'));
    t->DeleteRecord(0);
  }
  EXPECT_EQ(ReadAll(dir_.Path("Empty.bdf")).size(), 0u);
  const auto bif = ReadAll(dir_.Path("Empty.bif"));
  int32_t length;
  std::memcpy(&length, bif.data(), 4);
  EXPECT_EQ(length, 24);
}

TEST_F(Blobs, DamagedDirectoryIsAnError) {
  Make("D").reset();
  auto bif = ReadAll(dir_.Path("D.bif"));
  bif.resize(bif.size() - 3);
  WriteAll(dir_.Path("D.bif"), bif);
  TVellDataManager t("D", *store_);
  EXPECT_THROW(t.OpenTable("", false), Exception);
  EXPECT_FALSE(t.IsOpen());
}

// A reopened directory is read in place; its first change turns it into
// entries that must say exactly what the file said (runs, free list).
TEST_F(Blobs, AReopenedDirectoryReadsInPlaceThenChangesFromWhatItSaid) {
  const std::vector<std::string> values = {std::string(1024, 'a'), std::string(1536, 'b'),
                                           std::string(600, 'c'), std::string(100, 'd')};
  {
    auto t = Make("R");
    for (size_t i = 0; i < values.size(); ++i) AddRow(*t);
    for (size_t i = 0; i < values.size(); ++i) Put(*t, 1, int32_t(i), values[i]);
    Put(*t, 1, 1, "");  // frees blocks 2-4
  }
  auto reopened = [&] {
    auto t = std::make_unique<TVellDataManager>("R", *store_);
    EXPECT_EQ(t->OpenTable("", false), otOk);
    return t;
  };
  {
    auto t = reopened();
    for (int32_t slot : {0, 2, 3}) EXPECT_EQ(Get(*t, 1, slot), values[size_t(slot)]);
    EXPECT_EQ(Get(*t, 1, 1), "");
    EXPECT_EQ(Get(*t, 2, 3), "");
    Put(*t, 2, 3, std::string(500, 'p'));  // one block, split from the freed run
    EXPECT_EQ(Parts(*t, 3, 1), (std::vector<TBlobRun>{{2, 1}}));
    EXPECT_EQ(t->Blobs().FreeRuns(), (std::vector<TBlobRun>{{3, 2}}));
    EXPECT_EQ(Parts(*t, 2, 0), (std::vector<TBlobRun>{{5, 2}}));
    for (int32_t slot : {0, 2, 3}) EXPECT_EQ(Get(*t, 1, slot), values[size_t(slot)]);
  }
  auto t = reopened();
  for (int32_t slot : {0, 2, 3}) EXPECT_EQ(Get(*t, 1, slot), values[size_t(slot)]);
  EXPECT_EQ(Get(*t, 2, 3), std::string(500, 'p'));
  EXPECT_EQ(Parts(*t, 0, 0), (std::vector<TBlobRun>{{0, 2}}));
  EXPECT_EQ(t->Blobs().FreeRuns(), (std::vector<TBlobRun>{{3, 2}}));
}

// A directory whose counts or offsets point past its image is damage, found
// at the open (not at the first read of a value).
TEST_F(Blobs, ADirectoryPointingPastItsImageIsAnError) {
  Make("Bad").reset();  // no rows: the image is the header alone
  {
    auto t = std::make_unique<TVellDataManager>("Bad", *store_);
    ASSERT_EQ(t->OpenTable("", false), otOk);
    AddRow(*t);
    Put(*t, 1, 0, std::string(700, 'v'));
  }
  const auto good = ReadAll(dir_.Path("Bad.bif"));
  int32_t length;
  std::memcpy(&length, good.data(), 4);
  std::vector<uint8_t> image;
  ASSERT_TRUE(ZlibDecompress(good.data() + 4, good.size() - 4, size_t(length), image));
  struct Case {
    const char* what;
    size_t at;
    int32_t value;
  };
  const Case cases[] = {
      {"free runs past the end", 4, 1000},
      {"more records than entries", 12, 5},
      {"a part list past the end", 24 + 4, 1 << 20},
      {"a negative part count", 24, -1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = image;
    std::memcpy(bad.data() + c.at, &c.value, 4);
    const std::vector<uint8_t> packed = ZlibCompress(bad.data(), bad.size());
    std::vector<uint8_t> bif(4 + packed.size());
    std::memcpy(bif.data(), &length, 4);
    std::memcpy(bif.data() + 4, packed.data(), packed.size());
    WriteAll(dir_.Path("Bad.bif"), bif);
    TVellDataManager t("Bad", *store_);
    EXPECT_THROW(t.OpenTable("", false), Exception) << c.what;
    EXPECT_FALSE(t.IsOpen()) << c.what;
  }
  WriteAll(dir_.Path("Bad.bif"), good);
  TVellDataManager t("Bad", *store_);
  ASSERT_EQ(t.OpenTable("", false), otOk);
  EXPECT_EQ(Get(t, 1, 0), std::string(700, 'v'));
}

// A memory table writes its records and memo values straight into its
// memory files: with the record cache kept to a few pages, records come
// back from those files, after updates and deletions (the last record
// moving into the freed slot), encrypted or not, and after a reopen.
TEST_F(Blobs, AMemoryTableWritesThroughToItsFiles) {
  struct MemoryClient : TVellTableClient {
    std::string password;
    bool InMemory() const override { return true; }
    bool Temporary() const override { return false; }
    std::string TablePassword() const override { return password; }
    bool ReadOnly() const override { return false; }
    void SetReadOnly(bool) override {}
    bool CacheEnabled() const override { return false; }
  };
  bool ro = false;
  TAbstractPlainFileSystem* memory =
      TPFSManager::Instance().GetPFSHandle("MEMORY", "", dfmNormal, true, ro, fsmMemory);
  for (const std::string password : {"", "pw"}) {
    SCOPED_TRACE(password);
    const std::string name = "Mem" + std::to_string(password.size());
    {
      TVellTableOptions o;
      o.password = password;
      TVellDataManager create(name, *memory);
      create.CreateTable(
          {{"Id", ftAutoInc, 0, false}, {"Title", ftString, 20, false}, {"Comm", ftMemo, 0, false}},
          o);
    }
    auto title = [](int k) { return "title " + std::to_string(k); };
    auto memo = [](int k) { return std::string(size_t(1 + k * 37 % 900), char('a' + k % 26)); };
    std::vector<int> rows;  // slot -> the k its values were made from
    auto check = [&](TVellDataManager& t) {
      ASSERT_EQ(t.RecordCount(), int32_t(rows.size()));
      auto rec = t.NewRecord();
      for (int32_t slot = 0; slot < t.RecordCount(); ++slot) {
        t.GetRecord(slot, rec.data());
        ASSERT_EQ(t.FieldValue(rec.data(), 0).Text(), title(rows[size_t(slot)])) << slot;
        ASSERT_EQ(Get(t, 1, slot), memo(rows[size_t(slot)])) << slot;
      }
    };
    MemoryClient client;
    client.password = password;
    {
      TVellDataManager t(name, *memory);
      ASSERT_EQ(t.ConnectDataset(&client), otOk);
      ASSERT_EQ(t.StoreMode(), tsmMemory);
      auto rec = t.NewRecord();
      for (int k = 0; k < 3000; ++k) {
        rec = t.NewRecord();
        t.SetRecordID(rec.data(), t.NextRecordID());
        t.SetFieldValue(rec.data(), 0, TVTblValue::String(title(k)));
        const int32_t slot = t.AppendRecord(rec.data());
        Put(t, 1, slot, memo(k));
        rows.push_back(k);
      }
      for (int32_t slot = 0; slot < 3000; slot += 7) {
        const int k = 5000 + slot;
        t.GetRecord(slot, rec.data());
        t.SetFieldValue(rec.data(), 0, TVTblValue::String(title(k)));
        t.UpdateRecord(rec.data(), slot);
        Put(t, 1, slot, memo(k));
        rows[size_t(slot)] = k;
      }
      for (int32_t slot = 2900; slot >= 0; slot -= 100) {
        t.DeleteRecord(slot);
        rows[size_t(slot)] = rows.back();
        rows.pop_back();
      }
      check(t);
      // An index built now sorts the records as they are.
      t.AddIndex("ById", "Id", "", "", 0);
      const std::vector<int32_t>& order = t.Ensure(t.FindIndex("ById"));
      ASSERT_EQ(order.size(), rows.size());
      std::vector<uint8_t> a(size_t(t.Layout().recordSize)), b(a.size());
      for (size_t p = 1; p < order.size(); ++p) {
        t.GetRecord(order[p - 1], a.data());
        t.GetRecord(order[p], b.data());
        ASSERT_LT(t.RecordID(a.data()), t.RecordID(b.data())) << p;
      }
      // Plain records are read where they are, with no copy in the record
      // cache; encrypted ones are decoded into it.
      EXPECT_EQ(t.RecordCacheBytes() == 0, password.empty());
      // No check text: nothing can damage the value between write and read.
      EXPECT_TRUE(t.Blobs().Header(0, 0).Check().empty());
      EXPECT_TRUE(t.DisconnectDataset(&client));
    }
    TVellDataManager again(name, *memory);
    ASSERT_EQ(again.ConnectDataset(&client), otOk);
    check(again);
    again.DisconnectDataset(&client);
  }
}

// A large directory is deflated in pieces side by side: whatever the
// number of pieces, the bytes are one zlib stream at level 1 of the same
// image, and one piece gives the single stream's bytes.
TEST(DirectoryStream, PiecesJoinIntoOneZlibStream) {
  std::vector<uint8_t> image(300000);
  std::mt19937 rng(9);
  for (size_t i = 0; i < image.size(); ++i)
    image[i] = i % 4096 < 2048 ? uint8_t(i / 7) : uint8_t(rng());  // runs to match, noise to store
  const std::vector<uint8_t> single = ZlibCompress(image.data(), image.size());
  for (size_t pieces : {size_t(1), size_t(2), size_t(3), size_t(7)}) {
    SCOPED_TRACE(pieces);
    const std::vector<uint8_t> packed = ZlibCompressInPieces(image.data(), image.size(), pieces);
    if (pieces == 1) {
      EXPECT_EQ(packed, single);
    }
    ASSERT_GE(packed.size(), 6u);
    EXPECT_EQ(packed[0], 0x78);
    EXPECT_EQ(packed[1], 0x01);
    std::vector<uint8_t> back;
    ASSERT_TRUE(ZlibDecompress(packed.data(), packed.size(), image.size(), back));
    EXPECT_EQ(back, image);
    // A primed window loses next to nothing at the joins.
    EXPECT_LT(packed.size(), single.size() + single.size() / 100 + 64 * pieces);
    // The trailer's checksum covers the whole image: a changed byte fails.
    std::vector<uint8_t> bad = packed;
    bad[bad.size() - 1] ^= 1;
    EXPECT_FALSE(ZlibDecompress(bad.data(), bad.size(), image.size(), back));
  }
}

}  // namespace
}  // namespace kestro::test
