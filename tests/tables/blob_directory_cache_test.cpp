#include "engine/tables/blob_directory_cache.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/exception.h"
#include "engine/common/field_types.h"
#include "engine/crypto/checksums.h"
#include "engine/filestores/pfs_manager.h"
#include "engine/filestores/table_files.h"
#include "engine/tables/blob_store.h"
#include "engine/tables/data_manager.h"
#include "engine/tables/write_log.h"

#include "tests/support/faulty_files.h"
#include "tests/support/temp_dir.h"

namespace kestro::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Tables whose blob directories pass the size the cache keeps (two blob
// fields: 64 bytes of directory a record), in a folder store.
class BlobDirectoryCache : public ::testing::Test {
 protected:
  static constexpr int32_t kRecords = 17000;

  void SetUp() override {
    bool ro = false;
    store_ = TPFSManager::Instance().GetPFSHandle(dir_.Dir().string(), "", dfmNormal, false, ro,
                                                  fsmDirectory);
    SetBlobDirectoryCacheFolder(cache_);
  }
  void TearDown() override {
    SetBlobDirectoryCacheFolder("");
    TPFSManager::Instance().Clear();
  }

  // A table with a memo in every 97th record, closed.
  void Make(const std::string& name, const std::string& password = "") {
    TVellTableOptions o;
    o.password = password;
    TVellDataManager t(name, *store_);
    t.CreateTable(
        {{"Id", ftAutoInc, 0, false}, {"Comm", ftMemo, 0, false}, {"Note", ftMemo, 0, false}}, o);
    ASSERT_EQ(t.OpenTable(password, false), otOk);
    for (int32_t slot = 0; slot < kRecords; ++slot) {
      auto r = t.NewRecord();
      t.SetRecordID(r.data(), t.NextRecordID());
      t.AppendRecord(r.data());
      if (slot % 97 == 0) Put(t, 0, slot, name + " memo " + std::to_string(slot));
    }
    t.CloseTable();
  }
  // `field`: 0 the comment, 1 the note (the ID is the record's own).
  void Put(TVellDataManager& t, int32_t field, int32_t slot, const std::string& v) {
    auto rec = t.NewRecord();
    t.WriteBLOBValue(field, slot, reinterpret_cast<const uint8_t*>(v.data()), v.size(), rec.data());
    values_[{t.TableName(), field, slot}] = v;
  }
  // Opens the table and checks every value it holds.
  void ExpectValues(const std::string& name, const std::string& password = "") {
    TVellDataManager t(name, *store_);
    ASSERT_EQ(t.OpenTable(password, false), otOk);
    for (int32_t slot = 0; slot < kRecords; ++slot)
      for (int32_t field : {0, 1}) {
        const auto it = values_.find({name, field, slot});
        const auto v = t.ReadBLOBValue(field, slot);
        ASSERT_EQ(std::string(v.begin(), v.end()), it == values_.end() ? "" : it->second)
            << "field " << field << ", slot " << slot;
      }
  }
  std::vector<std::string> Copies() const {
    std::vector<std::string> names;
    if (fs::exists(cache_))
      for (const auto& e : fs::directory_iterator(cache_)) names.push_back(e.path().string());
    return names;
  }
  static TBlobDirectoryCache::TCounts Since(const TBlobDirectoryCache::TCounts& before) {
    const auto now = TBlobDirectoryCache::Counts();
    return {now.used - before.used, now.missed - before.missed, now.kept - before.kept};
  }

  TempDir dir_;
  const std::string cache_ = dir_.Path("cache");
  TAbstractPlainFileSystem* store_ = nullptr;
  std::map<std::tuple<std::string, int32_t, int32_t>, std::string> values_;
};

// The copy the last save left is what the next open maps; a change saves a
// new one, and both read back every value.
TEST_F(BlobDirectoryCache, TheNextOpenMapsTheCopyTheLastSaveKept) {
  auto before = TBlobDirectoryCache::Counts();
  Make("T");
  EXPECT_EQ(Since(before).kept, 1);
  ASSERT_EQ(Copies().size(), 1u);
  EXPECT_EQ(fs::status(cache_).permissions() & fs::perms::all, fs::perms::owner_all);

  before = TBlobDirectoryCache::Counts();
  ExpectValues("T");
  EXPECT_EQ(Since(before).used, 1);
  EXPECT_EQ(Since(before).missed, 0);

  {
    TVellDataManager t("T", *store_);
    ASSERT_EQ(t.OpenTable("", false), otOk);
    Put(t, 1, kRecords - 1, "a last note");
    Put(t, 0, 0, "");
  }
  EXPECT_EQ(Copies().size(), 2u);
  before = TBlobDirectoryCache::Counts();
  ExpectValues("T");
  EXPECT_EQ(Since(before).used, 1);
}

// A directory large enough to be deflated in pieces is made a range at a
// time as it is saved and as its copy is kept, never whole: both read back
// as the entries, part lists and free list that were saved, whether parsed
// at once or a step at a time. A change after the save keeps no copy.
TEST_F(BlobDirectoryCache, ALargeDirectoryMadeAPieceAtATimeReadsBackAsSaved) {
  TVellBlobStore store;
  store.Reset(64, 2);
  TMemoryFile bdf("T.bdf"), bif("T.bif");
  ASSERT_TRUE(bdf.Open(true));
  ASSERT_TRUE(bif.Open(true));
  TvlBufferLogArray log;
  auto write = [&](int32_t slot, int32_t field, size_t size) {
    store.Write(slot, field, std::vector<uint8_t>(size, uint8_t(slot)), int32_t(size) + 1,
                std::to_string(slot % 1000), log, &bdf);
  };
  constexpr int32_t kMany = 140000;  // 280 000 entries: about 9 MiB of image
  for (int32_t slot = 0; slot < kMany; ++slot) {
    store.AppendRecord();
    if (slot % 5 == 0) write(slot, slot % 2, size_t(1 + slot % 150));
  }
  for (int32_t slot = 0; slot < kMany; slot += 35) store.Free(slot, 0);
  for (int32_t slot = 1; slot < kMany; slot += 70) write(slot, 1, 600);   // several runs each
  for (int32_t slot = 0; slot < kMany; slot += 110) store.Free(slot, 0);  // runs left free
  auto expectSaved = [&](const TVellBlobStore& back) {
    ASSERT_EQ(back.RecordCount(), kMany);
    for (int32_t slot = 0; slot < kMany; ++slot)
      for (int32_t field : {0, 1}) {
        const TBLOBHeader& a = store.Header(slot, field);
        const TBLOBHeader& b = back.Header(slot, field);
        ASSERT_EQ(std::tie(a.storedSize, a.plainSize, a.runCount),
                  std::tie(b.storedSize, b.plainSize, b.runCount))
            << slot;
        ASSERT_EQ(a.Check(), b.Check()) << slot;
        const auto ra = store.Runs(a), rb = back.Runs(b);
        ASSERT_TRUE(std::equal(ra.begin(), ra.end(), rb.begin(), rb.end())) << slot;
      }
    EXPECT_EQ(back.FreeRuns(), store.FreeRuns());
  };
  size_t multiRun = 0;
  for (int32_t slot = 1; slot < kMany; slot += 70) multiRun += store.Header(slot, 1).runCount > 1;
  EXPECT_GT(multiRun, 100u);
  ASSERT_FALSE(store.FreeRuns().empty());

  store.Save(bif);
  auto before = TBlobDirectoryCache::Counts();
  store.KeepSavedCopy();
  EXPECT_EQ(Since(before).kept, 1);
  {
    TVellBlobStore inflated;
    ASSERT_TRUE(inflated.Load(bif, bdf.Size(), false));
    expectSaved(inflated);
  }
  {
    // Parsed ahead a few entries at a time, read between the steps, then
    // changed half way: the change parses the rest first.
    TVellBlobStore stepped;
    ASSERT_TRUE(stepped.Load(bif, bdf.Size(), false));
    int steps = 0;
    for (; steps < 15 && stepped.ParseSome(7000); ++steps)
      for (int32_t slot = 1; slot < kMany; slot += 7001) {
        const TBLOBHeader a = store.Header(slot, 1), b = stepped.Entry(slot, 1);
        ASSERT_EQ(std::tie(a.storedSize, a.runCount), std::tie(b.storedSize, b.runCount)) << slot;
      }
    EXPECT_EQ(steps, 15);
    stepped.AppendRecord();
    EXPECT_FALSE(stepped.ParseSome(7000));
    EXPECT_EQ(stepped.RecordCount(), kMany + 1);
    EXPECT_TRUE(stepped.Header(kMany, 0).Empty());
    for (int32_t slot = 0; slot < kMany; ++slot) {
      const auto ra = store.Runs(store.Header(slot, 1)), rb = stepped.Runs(stepped.Header(slot, 1));
      ASSERT_TRUE(std::equal(ra.begin(), ra.end(), rb.begin(), rb.end())) << slot;
    }
    EXPECT_EQ(stepped.FreeRuns(), store.FreeRuns());
  }
  before = TBlobDirectoryCache::Counts();
  TVellBlobStore mapped;
  ASSERT_TRUE(mapped.Load(bif, bdf.Size(), true));
  EXPECT_EQ(Since(before).used, 1);
  expectSaved(mapped);

  store.Free(2, 0);
  before = TBlobDirectoryCache::Counts();
  store.KeepSavedCopy();
  EXPECT_EQ(Since(before).kept, 0);

  // Deflated ahead a piece a step (each step's time long past), then
  // saved: the stream joined from those pieces reads back as the entries.
  // (Saved again with nothing changed, the directory is deflated at once,
  // in other pieces: other bytes.)
  auto bytesOf = [](TMemoryFile& f) {
    std::vector<uint8_t> bytes(size_t(f.Size()));
    f.Seek(0, 0);
    EXPECT_EQ(f.Read(bytes.data(), int64_t(bytes.size())), int64_t(bytes.size()));
    return bytes;
  };
  auto readBack = [&] {
    TVellBlobStore back;
    ASSERT_TRUE(back.Load(bif, bdf.Size(), false));
    expectSaved(back);
  };
  int steps = 1;
  while (store.PackAhead(0)) ++steps;
  EXPECT_EQ(steps, 4);  // 9 MiB in pieces of 2 MiB
  store.Save(bif);
  const std::vector<uint8_t> joined = bytesOf(bif);
  readBack();
  store.Save(bif);
  EXPECT_NE(bytesOf(bif), joined);
  readBack();
  // A change between the steps or after the last: the pieces are of
  // entries that are no more, and the save deflates the directory anew.
  EXPECT_TRUE(store.PackAhead(0));
  write(3, 0, 40);
  EXPECT_TRUE(store.PackAhead(0));
  while (store.PackAhead(0)) {
  }
  store.Free(3, 0);
  store.Save(bif);
  readBack();
}

// A copy that cannot be trusted is not read: the open inflates the
// directory as without a cache, and keeps a good copy again.
TEST_F(BlobDirectoryCache, ACopyThatDoesNotCheckIsInflatedAgainAndReplaced) {
  Make("T");
  Make("U");
  ASSERT_EQ(Copies().size(), 2u);
  std::string copyOfT, copyOfU;
  {
    TBlobDirectoryCache::TCounts before = TBlobDirectoryCache::Counts();
    ExpectValues("T");
    ASSERT_EQ(Since(before).used, 1);
  }
  // Which copy is T's: the one an open of T reads.
  for (const std::string& c : Copies()) {
    const auto bytes = ReadAll(c);
    fs::rename(c, c + ".aside");
    const auto before = TBlobDirectoryCache::Counts();
    { ExpectValues("T"); }
    (Since(before).used == 0 ? copyOfT : copyOfU) = c;
    fs::remove(c);
    fs::rename(c + ".aside", c);
  }
  ASSERT_FALSE(copyOfT.empty());
  ASSERT_FALSE(copyOfU.empty());
  const std::vector<uint8_t> good = ReadAll(copyOfT);
  // Where the image starts in a copy, and the checksums a forger makes again.
  auto imageAt = [](const std::vector<uint8_t>& b) {
    uint64_t imageSize = 0;
    std::memcpy(&imageSize, b.data() + 24, 8);
    return size_t(TBlobDirectoryCache::ImageOffset(imageSize));
  };
  auto sealAgain = [&](std::vector<uint8_t>& b, size_t changedAt) {
    const size_t at = imageAt(b), piece = (changedAt - at) / TBlobDirectoryCache::kPieceSize;
    const size_t from = at + piece * TBlobDirectoryCache::kPieceSize;
    const uint32_t crc = Crc32(b.data() + from, TBlobDirectoryCache::kPieceSize);
    std::memcpy(b.data() + TBlobDirectoryCache::kHeaderSize + piece * 4, &crc, 4);
    const size_t pieces =
        (b.size() - at + TBlobDirectoryCache::kPieceSize - 1) / TBlobDirectoryCache::kPieceSize;
    const uint32_t table = Crc32(b.data() + TBlobDirectoryCache::kHeaderSize, pieces * 4);
    std::memcpy(b.data() + 40, &table, 4);
    const uint32_t header = Crc32(b.data(), 44);
    std::memcpy(b.data() + 44, &header, 4);
  };
  struct Case {
    const char* what;
    bool foundWhenRead;  // else at the open
    std::function<std::vector<uint8_t>()> bytes;
  };
  const Case cases[] = {
      {"a byte of the image changed", true,
       [&] {
         auto b = good;
         b[b.size() / 2] ^= 0x40;
         return b;
       }},
      {"a byte of the piece table changed", false,
       [&] {
         auto b = good;
         b[TBlobDirectoryCache::kHeaderSize + 5] ^= 0x01;
         return b;
       }},
      {"the kept part-list total changed", false,
       [&] {
         auto b = good;
         b[32] ^= 0x01;
         return b;
       }},
      {"cut short", false, [&] { return std::vector<uint8_t>(good.begin(), good.end() - 4096); }},
      {"zeros where the image was (a write lost)", true,
       [&] {
         auto b = good;
         std::fill(b.begin() + std::ptrdiff_t(imageAt(b)), b.end(), 0);
         return b;
       }},
      {"another directory's copy under its name", false, [&] { return ReadAll(copyOfU); }},
      {"an entry's part list past the image, its checksums made again", true,
       [&] {
         auto b = good;
         const size_t at = imageAt(b);
         const int32_t past = int32_t(b.size() - at);
         std::memcpy(b.data() + at + 24 + 4, &past, 4);  // the first entry's offset
         sealAgain(b, at + 24 + 4);
         return b;
       }},
      {"an empty file", false, [] { return std::vector<uint8_t>(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(copyOfT, c.bytes());
    auto before = TBlobDirectoryCache::Counts();
    ExpectValues("T");
    EXPECT_EQ(Since(before).used, c.foundWhenRead ? 1 : 0);
    EXPECT_EQ(Since(before).missed, 1);
    EXPECT_EQ(Since(before).kept, 1);
    EXPECT_EQ(ReadAll(copyOfT), good);
    before = TBlobDirectoryCache::Counts();
    ExpectValues("T");
    EXPECT_EQ(Since(before).used, 1);
  }
  // Damage to the directory in the database is found at the open as
  // before: the good copy of what it held is not what it holds now.
  const std::string bif = dir_.Path("T.bif");
  auto damaged = ReadAll(bif);
  damaged[damaged.size() - 8] ^= 0xFF;
  WriteAll(bif, damaged);
  TVellDataManager t("T", *store_);
  EXPECT_THROW(t.OpenTable("", false), Exception);
}

// An open checks only the pieces of the copy it reads: damage elsewhere
// costs nothing until a value there is read, and then that value comes
// from the directory inflated again, as every later one does.
TEST_F(BlobDirectoryCache, AnOpenChecksOnlyThePiecesOfTheCopyItReads) {
  Make("T");
  ASSERT_EQ(Copies().size(), 1u);
  const std::string copy = Copies()[0];
  auto bytes = ReadAll(copy);
  uint64_t imageSize = 0;
  std::memcpy(&imageSize, bytes.data() + 24, 8);
  // A record with a memo half way: its entry lies in a piece of its own.
  const int32_t middle = kRecords / 2 / 97 * 97;
  const size_t entry =
      size_t(TBlobDirectoryCache::ImageOffset(imageSize)) + 24 + size_t(middle) * 2 * 32;
  bytes[entry + 8] ^= 0x04;  // its stored size
  WriteAll(copy, bytes);

  auto memo = [&](int32_t slot) { return values_[std::make_tuple("T", 0, slot)]; };
  TVellDataManager t("T", *store_);
  auto before = TBlobDirectoryCache::Counts();
  ASSERT_EQ(t.OpenTable("", false), otOk);
  const auto first = t.ReadBLOBValue(0, 0);
  EXPECT_EQ(std::string(first.begin(), first.end()), memo(0));
  EXPECT_EQ(Since(before).used, 1);
  EXPECT_EQ(Since(before).missed, 0);

  const auto v = t.ReadBLOBValue(0, middle);
  EXPECT_EQ(std::string(v.begin(), v.end()), memo(middle));
  EXPECT_EQ(Since(before).used, 1);
  EXPECT_EQ(Since(before).missed, 1);
  EXPECT_EQ(Since(before).kept, 1);
  for (int32_t slot = 0; slot < kRecords; slot += 97) {
    const auto w = t.ReadBLOBValue(0, slot);
    ASSERT_EQ(std::string(w.begin(), w.end()), memo(slot)) << slot;
  }
}

// Past the first few hundred pieces a walk checks a stretch at a time,
// never the whole image: damage far ahead is found when the walk gets
// there, and each read before it costs a stretch at most.
TEST_F(BlobDirectoryCache, AWalkChecksTheCopyAStretchAtATime) {
  constexpr size_t kPiece = TBlobDirectoryCache::kPieceSize, kPieces = 1024;
  std::vector<uint8_t> image(kPieces * kPiece);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + i / 4096);
  const std::vector<uint8_t> packed{1, 2, 3};
  const auto key = TBlobDirectoryCache::KeyOf(packed.data(), packed.size(), image.size());
  TBlobDirectoryCache::Keep(key, image.data(), 5);
  ASSERT_EQ(Copies().size(), 1u);
  auto bytes = ReadAll(Copies()[0]);
  const size_t imageAt = size_t(TBlobDirectoryCache::ImageOffset(image.size()));
  bytes[imageAt + (kPieces - 1) * kPiece + 9] ^= 0x10;  // the last piece
  WriteAll(Copies()[0], bytes);

  auto copy = TBlobDirectoryCache::Find(key);
  ASSERT_NE(copy, nullptr);
  std::vector<uint8_t> piece(kPiece);
  for (size_t p = 0; p + 64 < kPieces; ++p) {
    ASSERT_TRUE(copy->Read(p * kPiece, piece.data(), kPiece)) << p;
    ASSERT_EQ(0, std::memcmp(piece.data(), image.data() + p * kPiece, kPiece)) << p;
  }
  EXPECT_FALSE(copy->Read((kPieces - 1) * kPiece, piece.data(), kPiece));
  EXPECT_FALSE(copy->Read(0, piece.data(), kPiece)) << "a damaged copy is not read again";
}

// No copy of a directory that is small, encrypted, or when the folder is
// off; a folder that cannot be written costs the copy only.
TEST_F(BlobDirectoryCache, CopiesOnlyWhereTheyAreSafeAndWorthIt) {
  Make("Coded", "secret");
  ExpectValues("Coded", "secret");
  EXPECT_TRUE(Copies().empty());

  {
    TVellDataManager t("Small", *store_);
    t.CreateTable({{"Id", ftAutoInc, 0, false}, {"Comm", ftMemo, 0, false}}, {});
    ASSERT_EQ(t.OpenTable("", false), otOk);
    auto r = t.NewRecord();
    t.AppendRecord(r.data());
    Put(t, 0, 0, "small");
  }
  EXPECT_TRUE(Copies().empty());

  SetBlobDirectoryCacheFolder("");
  Make("Off");
  ExpectValues("Off");
  EXPECT_TRUE(Copies().empty());

  SetBlobDirectoryCacheFolder(cache_);
  {
    FaultyFiles files(1, FaultyFiles::TMode::Persistent, ENOSPC);
    files.Only("write", cache_ + "*");
    Make("Full");
    ExpectValues("Full");
    EXPECT_TRUE(files.Reached());
  }
  EXPECT_TRUE(Copies().empty());  // not even a temporary one left
}

// The folder keeps to its budget: the oldest copies go, the newest stays.
TEST_F(BlobDirectoryCache, TheOldestCopiesGoPastTheBudget) {
  SetBlobDirectoryCacheFolder(cache_, 2500 << 10);
  for (const char* name : {"A", "B", "C", "D"}) Make(name);
  uint64_t total = 0;
  for (const std::string& c : Copies()) total += fs::file_size(c);
  EXPECT_EQ(Copies().size(), 2u);
  EXPECT_LE(total, uint64_t(2500) << 10);
  auto before = TBlobDirectoryCache::Counts();
  ExpectValues("D");
  ExpectValues("C");
  ExpectValues("A");
  EXPECT_EQ(Since(before).used, 2);
  EXPECT_EQ(Since(before).missed, 1);
}

}  // namespace
}  // namespace kestro::test
