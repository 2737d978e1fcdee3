/*
 * Exercises a container's file calls against real files in a temporary directory, looking at both
 * the results and the pages and directory items behind them. Each test starts from a new container
 * held in fs_, fills it through Put, and reads it back through Get or List, which open and close
 * their own handles. Tests that must see stored data destroy fs_ before opening the same path
 * again, or flush before reading the raw file. Expected numbers rest on 4096-byte pages with a
 * 32-byte header, which leaves 4064 bytes of file data per page.
 */
#include <numeric>

#include <gtest/gtest.h>

#include "engine/common/exception.h"

#include "tests/container/container_test_util.h"

namespace kestro::test {
namespace {

class ContainerFiles : public ::testing::Test {
 protected:
  void SetUp() override { fs_ = NewContainer(dir_.Path("db.kvb")); }

  // Creates or replaces the file. A failed ASSERT returns from Put alone, so the calling test
  // still goes on.
  void Put(const std::string& name, const std::string& data) {
    const int32_t h = fs_->FileOpen(name, fmCreate);
    ASSERT_GE(h, 0) << name;
    ASSERT_EQ(fs_->FileWrite(h, data.data(), int64_t(data.size())), int64_t(data.size()));
    fs_->FileClose(h);
  }
  // A negative handle becomes "<missing>", which keeps an absent file distinct from an empty one,
  // read as "". The checks are EXPECT because ASSERT needs a function that returns void.
  std::string Get(const std::string& name) {
    const int32_t h = fs_->FileOpen(name, fmOpenRead);
    if (h < 0) return "<missing>";
    std::string out(size_t(fs_->FileSize(h)), '\0');
    EXPECT_EQ(fs_->FileRead(h, out.data(), int64_t(out.size())), int64_t(out.size()));
    fs_->FileClose(h);
    return out;
  }
  // FindFirst and FindNext return 0 as long as they have filled rec. FindClose runs even when
  // nothing matched.
  std::vector<std::string> List(const std::string& pattern, int32_t attributes = 0) {
    std::vector<std::string> names;
    TVSFSSearchRec rec;
    for (int r = fs_->FindFirst(pattern, attributes, rec); r == 0; r = fs_->FindNext(rec))
      names.push_back(rec.name);
    fs_->FindClose(rec);
    return names;
  }

  // Members are destroyed in reverse order, so fs_ closes its container before dir_ goes; keep
  // dir_ declared first.
  TempDir dir_;
  std::unique_ptr<TVSingleFileSystem> fs_;
};

// 20000 bytes take five pages (4 * 4064 = 16256). The letters repeat every 26 bytes, which does
// not divide 4064, so pages read in the wrong order would show.
TEST_F(ContainerFiles, WriteReadSeekAcrossPages) {
  std::string big(20000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
  Put("big.dat", big);
  EXPECT_EQ(Get("big.dat"), big);
  const int32_t h = fs_->FileOpen("BIG.DAT", fmOpenReadWrite);  // names ignore case
  ASSERT_GE(h, 0);
  // Origin 2 counts from the end: 20000 - 5 = 19995, and the read of 10 that follows gets only the
  // 5 bytes left.
  EXPECT_EQ(fs_->FileSeek(h, -5, 2), 19995);
  char tail[10];
  EXPECT_EQ(fs_->FileRead(h, tail, 10), 5);
  // The first page's data ends at 4064, so writing 8 bytes at 4060 puts four in each of two pages.
  EXPECT_EQ(fs_->FileSeek(h, 4060, 0), 4060);
  EXPECT_EQ(fs_->FileWrite(h, "XXXXXXXX", 8), 8);  // across a page boundary
  // A move of 0 from origin 1 just reports the position, here 4060 + 8.
  EXPECT_EQ(fs_->FileSeek(h, 0, 1), 4068);
  fs_->FileClose(h);
  big.replace(4060, 8, "XXXXXXXX");
  EXPECT_EQ(Get("big.dat"), big);
  // Reopened from disk.
  fs_.reset();
  fs_ = OpenContainer(dir_.Path("db.kvb"));
  EXPECT_EQ(Get("big.dat"), big);
}

// A small read of a page comes by a call the first time and through the
// mapping from then on: each way must show every write, held in memory or
// written out.
TEST_F(ContainerFiles, SmallReadsSeeEveryWriteWhicheverWayThePageComes) {
  Put("f", std::string(12000, 'a'));
  // A new container object starts the reads, instead of the one that has just written the data.
  fs_.reset();
  fs_ = OpenContainer(dir_.Path("db.kvb"));
  const int32_t h = fs_->FileOpen("f", fmOpenReadWrite);
  ASSERT_GE(h, 0);
  auto readAt = [&](int64_t at, int64_t count) {
    std::string out(size_t(count), '\0');
    fs_->FileSeek(h, at, 0);
    EXPECT_EQ(fs_->FileRead(h, out.data(), count), count);
    return out;
  };
  auto writeAt = [&](int64_t at, const std::string& s) {
    fs_->FileSeek(h, at, 0);
    EXPECT_EQ(fs_->FileWrite(h, s.data(), int64_t(s.size())), int64_t(s.size()));
  };
  std::string expected(12000, 'a');
  // Each round reads the same bytes three times (a call, then the mapping
  // once written out), then changes them one way.
  const struct {
    int64_t at;
    std::string bytes;
    bool writeOut;
  } rounds[] = {{10, "bb", false}, {11, "cc", true}, {5000, "dd", true}, {5001, "ee", false}};
  // The rounds overlap on purpose. "bb" at 10 stays unflushed when round two reads from 11, and
  // "cc" then replaces its second byte, leaving "bcc" at 10. Offsets 5000 and 5001 do the same in
  // the second page, but with the flushed write first. The extra read 100 bytes further on stays
  // in the same page.
  for (const auto& r : rounds) {
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(readAt(r.at, 4), expected.substr(size_t(r.at), 4)) << r.bytes << " read " << i;
      EXPECT_EQ(readAt(r.at + 100, 1), expected.substr(size_t(r.at) + 100, 1));
    }
    writeAt(r.at, r.bytes);
    expected.replace(size_t(r.at), r.bytes.size(), r.bytes);
    if (r.writeOut) fs_->Flush();
    EXPECT_EQ(readAt(r.at, 4), expected.substr(size_t(r.at), 4)) << r.bytes;
  }
  fs_->FileClose(h);
  EXPECT_EQ(Get("f"), expected);
}

// Resizing moves the position to the new end, as the seek by 0 shows. At size 0 the item has no
// map chain left, marked by firstMapPageNo -1. A negative size returns -1, and a handle that was
// never given out returns vsfsInvalidHandle.
TEST_F(ContainerFiles, SetSizeGrowsWithZerosAndShrinksToNoPages) {
  const int32_t h = fs_->FileOpen("f", fmCreate);
  EXPECT_EQ(fs_->FileSetSize(h, 9000), 9000);
  EXPECT_EQ(fs_->FileSeek(h, 0, 1), 9000);
  EXPECT_EQ(fs_->Directory().ReadItem(0).firstMapPageNo != -1, true);
  EXPECT_EQ(fs_->FileSetSize(h, 0), 0);
  EXPECT_EQ(fs_->Directory().ReadItem(0).firstMapPageNo, -1);
  EXPECT_EQ(fs_->FileSetSize(h, -1), -1);
  EXPECT_EQ(fs_->FileSetSize(99, 10), vsfsInvalidHandle);
  fs_->FileClose(h);
  Put("g", std::string(5000, 'x'));
  const int32_t g = fs_->FileOpen("g", fmOpenReadWrite);
  // Cutting 5000 bytes to 100 goes from two data pages to one and must keep the bytes in front of
  // the cut.
  EXPECT_EQ(fs_->FileSetSize(g, 100), 100);
  fs_->FileClose(g);
  EXPECT_EQ(Get("g"), std::string(100, 'x'));
}

TEST_F(ContainerFiles, DeletedSlotsAreReusedAndOpenFilesAreKept) {
  Put("a", "1");
  Put("b", "2");
  const int32_t items = fs_->PageFile().Header().dirItemCount;
  EXPECT_TRUE(fs_->FileDelete("a"));
  EXPECT_FALSE(fs_->FileExists("a"));
  EXPECT_FALSE(fs_->FileDelete("a"));
  // "c" takes slot 0, which "a" had held, so the item count stays as it was before the delete.
  Put("c", "3");
  EXPECT_EQ(fs_->PageFile().Header().dirItemCount, items);
  EXPECT_EQ(TDIRArray::NameOf(fs_->Directory().ReadItem(0)), "c");

  // While a handle is open, the file can be neither replaced, deleted nor renamed. Only FileCreate
  // gives the reason, as vsfsFileIsOpen; the other two return false.
  const int32_t h = fs_->FileOpen("b", fmOpenReadWrite);
  EXPECT_EQ(fs_->FileCreate("b"), vsfsFileIsOpen);
  EXPECT_FALSE(fs_->FileDelete("b"));
  EXPECT_FALSE(fs_->FileRename("b", "z"));
  fs_->FileClose(h);
  EXPECT_EQ(Get("b"), "2");
  EXPECT_GE(fs_->FileCreate("b"), 0);  // replaces the closed file
  EXPECT_EQ(Get("b"), "");
}

// Nothing creates "sub" or "sub\dir" beforehand: the rename makes the missing directories itself.
// Either slash, a leading separator and any letter case lead to the same file.
TEST_F(ContainerFiles, RenameMovesAcrossDirectories) {
  Put("t.dat", "payload");
  EXPECT_TRUE(fs_->FileRename("t.dat", "sub\\dir\\T2.dat"));
  EXPECT_TRUE(fs_->DirExists("sub"));
  EXPECT_TRUE(fs_->DirExists("\\sub\\dir"));
  EXPECT_EQ(Get("/sub/dir/t2.dat"), "payload");
  EXPECT_FALSE(fs_->FileExists("t.dat"));
  Put("other", "x");
  EXPECT_FALSE(fs_->FileRename("other", "sub/dir/t2.dat"));          // exists
  // Since names ignore case, the target matches the file being renamed, and that must not count as
  // a clash the way it does for "other".
  EXPECT_TRUE(fs_->FileRename("sub/dir/t2.dat", "sub/dir/T2.DAT"));  // only the case changes
  EXPECT_FALSE(fs_->FileRename("missing", "x"));
}

TEST_F(ContainerFiles, DirectoriesAndSearch) {
  EXPECT_TRUE(fs_->CreateDir("docs"));
  EXPECT_FALSE(fs_->CreateDir("docs"));
  EXPECT_FALSE(fs_->CreateDir("\\"));
  fs_->ForceDirectories("a\\b\\c");
  EXPECT_TRUE(fs_->DirExists("a/b/c"));
  Put("Res.dat", "");
  Put("Res.idx", "");
  Put("Cat.dat", "");
  Put("docs\\readme.txt", "");
  // Results come back in name order, not creation order: Res.dat was made before Cat.dat.
  EXPECT_EQ(List("*.dat"), (std::vector<std::string>{"Cat.dat", "Res.dat"}));
  EXPECT_EQ(List("r?S.*"), (std::vector<std::string>{"Res.dat", "Res.idx"}));
  // A search stays in one directory, so readme.txt and the nested b and c are not counted. The
  // root holds three files, and "docs" and "a" make five; "*.*" also matches names without a dot.
  EXPECT_EQ(List("*.*").size(), 3u);  // attribute 0 skips directories
  EXPECT_EQ(List("*.*", kDirectoryAttribute).size(), 5u);
  EXPECT_EQ(List("docs\\*"), std::vector<std::string>{"readme.txt"});
  EXPECT_TRUE(fs_->DirExists("Res.dat"));  // a plain file counts
  EXPECT_TRUE(fs_->DirExists("."));
  EXPECT_FALSE(fs_->DirExists("nothing"));
  EXPECT_EQ(fs_->FileCreate("\\"), vsfsNotFound);
  EXPECT_EQ(fs_->FileCreate(""), vsfsNotFound);
  // Unlike FileRename, FileCreate does not make missing directories.
  EXPECT_EQ(fs_->FileCreate("no\\such\\dir\\f"), vsfsNotFound);
  EXPECT_EQ(fs_->FileOpen("docs", fmOpenRead), vsfsNotFound);
  EXPECT_EQ(fs_->FileCreate("a\\\\b"), vsfsNotFound);  // empty component
  // Long names keep their first 259 characters.
  const std::string longName(300, 'n');
  EXPECT_TRUE(fs_->CreateDir(longName));
  EXPECT_TRUE(fs_->DirExists(longName.substr(0, 259)));
  // The 300-character name was cut to 259 when stored, so a pattern of 259 characters matches it
  // exactly.
  EXPECT_EQ(List(std::string(259, 'n'), kDirectoryAttribute).size(), 1u);
}

// A compact page has 600 - 32 = 568 data bytes. An item's name starts at byte 224 and can hold 259
// characters, so two items cannot fit and five files need five directory pages.
TEST_F(ContainerFiles, CompactModeSpendsOnePagePerDirectoryItem) {
  fs_ = NewContainer(dir_.Path("compact.kvb"), dfmCompact);
  for (int i = 0; i < 5; ++i) Put("f" + std::to_string(i), "x");
  EXPECT_EQ(fs_->Directory().ItemsPerPage(), 1);
  EXPECT_EQ(fs_->PageFile().Header().dirPageCount, 5);
  fs_.reset();
  fs_ = OpenContainer(dir_.Path("compact.kvb"));
  EXPECT_EQ(Get("f4"), "x");
}

// Each write fills exactly one page, so 30 writes give 30 data pages. "small" takes directory item
// 0, which makes "large" item 1.
TEST_F(ContainerFiles, LargeFilesSwitchToWholeExtents) {
  Put("small", "s");
  const int32_t h = fs_->FileOpen("large", fmCreate);
  const std::string page(4064, 'L');
  for (int i = 0; i < 30; ++i) ASSERT_EQ(fs_->FileWrite(h, page.data(), 4064), 4064);
  fs_->FileClose(h);
  const TFileMaps& maps = fs_->PageMaps().GetMaps(fs_->Directory().ReadItem(1));
  ASSERT_EQ(maps.dataPages.size(), 30u);
  // Past the first extent's worth, pages come in whole extents: runs of 8
  // that start an extent.
  int runs = 0;
  // Extents start at pages 1, 9, 17 and so on, hence the test on page number minus 1. Only the
  // first page of a run passes it, so no run counts twice, and i + 8 <= size keeps the inner index
  // in range.
  for (size_t i = 9; i + 8 <= maps.dataPages.size(); ++i) {
    if ((maps.dataPages[i] - 1) % 8 != 0) continue;
    bool run = true;
    for (int k = 1; k < 8 && run; ++k) run = maps.dataPages[i + k] == maps.dataPages[i] + k;
    runs += run;
  }
  EXPECT_GE(runs, 1);
  EXPECT_EQ(Get("large"), std::string(30 * 4064, 'L'));
}

// 100000 bytes need 25 data pages, more than three extents of 8, so the delete must free whole
// extents. "b" has the same size and must fit in what "a" gave back.
TEST_F(ContainerFiles, FreedPagesAreReusedAndExtentsFreed) {
  Put("a", std::string(100000, 'a'));
  const int32_t pages = fs_->PageFile().PageCount();
  const int64_t freeExtents = fs_->FreeSpace().SetGAMBits();
  EXPECT_TRUE(fs_->FileDelete("a"));
  EXPECT_GT(fs_->FreeSpace().SetGAMBits(), freeExtents);  // whole extents freed
  Put("b", std::string(100000, 'b'));
  EXPECT_EQ(fs_->PageFile().PageCount(), pages);  // no growth
  EXPECT_EQ(Get("b"), std::string(100000, 'b'));
}

TEST_F(ContainerFiles, EncryptedContainersCodeDataAndDirectoryPages) {
  const std::string path = dir_.Path("enc.kvb");
  {
    auto fs = NewContainer(path, dfmNormal, "pw");
    const std::string page(4064, 'Q');
    const int32_t h = fs->FileOpen("secret.dat", fmCreate);
    // Two writes of one full page each give two data pages with the same plain bytes, which the
    // comparison below relies on.
    ASSERT_EQ(fs->FileWrite(h, page.data(), 4064), 4064);
    ASSERT_EQ(fs->FileWrite(h, page.data(), 4064), 4064);
    fs->FileClose(h);
  }
  const auto b = ReadAll(path);
  const std::string raw(b.begin(), b.end());
  EXPECT_EQ(raw.find("secret.dat"), std::string::npos);  // the directory is coded
  EXPECT_EQ(raw.find(std::string(64, 'Q')), std::string::npos);
  // Equal plain pages give equal cipher pages (6 and 7 hold the data).
  EXPECT_EQ(b[PageOffset(4096, 6) + 9], 1);
  // Compares 4064 bytes: from behind page 6's header up to where page 7 begins.
  EXPECT_TRUE(std::equal(b.begin() + long(PageOffset(4096, 6)) + 32,
                         b.begin() + long(PageOffset(4096, 7)),
                         b.begin() + long(PageOffset(4096, 7)) + 32));
  auto fs = OpenContainer(path, "pw");
  fs_ = std::move(fs);
  EXPECT_EQ(Get("secret.dat"), std::string(8128, 'Q'));
}

// Each refused change has its own result: vsfsNotFound from FileCreate, false from FileDelete and
// 0 bytes from FileWrite. None of them throws.
TEST_F(ContainerFiles, ReadOnlyContainersRefuseChanges) {
  Put("r", "data");
  fs_.reset();
  fs_ = OpenContainer(dir_.Path("db.kvb"), "", true);
  EXPECT_TRUE(fs_->ReadOnly());
  EXPECT_EQ(Get("r"), "data");
  EXPECT_EQ(fs_->FileCreate("new"), vsfsNotFound);
  EXPECT_FALSE(fs_->FileDelete("r"));
  const int32_t h = fs_->FileOpen("r", fmOpenRead);
  EXPECT_EQ(fs_->FileWrite(h, "x", 1), 0);
  fs_->FileClose(h);
}

// Rewrites a file's data page with checkType 1, then reads it back through the normal path. rec
// only points at the buffer, so data must outlive its use.
TEST_F(ContainerFiles, CheckTypeOneIsVerifiedWithCrc16) {
  Put("c", "crc");
  const int32_t page = fs_->PageMaps().GetMaps(fs_->Directory().ReadItem(0)).dataPages[0];
  std::vector<uint8_t> data(4064);
  TPageRecord rec;
  rec.data = data.data();
  ASSERT_TRUE(fs_->PageFile().ReadPage(rec, page, nullptr, -1));
  rec.header.checkType = 1;
  ASSERT_TRUE(fs_->PageFile().WritePage(rec, page, nullptr, -1));
  EXPECT_EQ(Get("c"), "crc");
  // The container is still open, so the page must be written out before the raw file is read.
  fs_->Flush();
  const auto b = ReadAll(dir_.Path("db.kvb"));
  EXPECT_EQ(b[PageOffset(4096, page) + 10], 1);
  // The checksum field has 32 bits, but a CRC-16 fills only the low 16, so its value stays below
  // 0x10000.
  EXPECT_LT(At<uint32_t>(b, PageOffset(4096, page) + 4), 0x10000u);
}

}  // namespace
}  // namespace kestro::test
