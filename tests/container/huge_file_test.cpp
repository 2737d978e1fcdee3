/*
 * Tests the byte stream that containers are stored in: its split into part files, its buffering,
 * its search for a container behind other data, and its memory-only form. Each part file starts
 * with a 280-byte header, so a part size of N carries N - 280 stream bytes. Writes are held in
 * memory until a write-out, which is why the tests call Flush or Close before they look at part
 * counts or at files on disk.
 */
#include "engine/container/huge_file.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "engine/common/exception.h"

#include "tests/container/container_test_util.h"

namespace kestro::test {
namespace {

// The name of the next part sits at byte 16 of the part header, ended by a zero; the last part has
// an empty one.
std::string NextName(const std::string& path) {
  const auto b = ReadAll(path);
  return std::string(reinterpret_cast<const char*>(b.data() + 16));
}

TEST(HugeFile, SmallPartsSplitTheStreamIntoNamedParts) {
  TempDir dir;
  const std::string base = dir.Path("db.kvb");
  TVSFSHugeFile f(base, 1000, false, false, false);
  ASSERT_TRUE(f.Open(true));
  std::string data(2000, '\0');
  // The pattern repeats every 251 bytes, which does not divide the 720 bytes of a part, so parts
  // joined in the wrong order would show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i % 251);
  data.replace(0, 8, "VLSFSSGN");  // the stream must start as a container does
  ASSERT_EQ(f.Write(data.data(), 2000), 2000);
  f.Flush();  // a writable stream reaches its parts at a write-out
  // 720 stream bytes per part: 720 + 720 + 560.
  ASSERT_EQ(f.PartCount(), 3u);
  EXPECT_EQ(std::filesystem::file_size(base), 1000u);
  EXPECT_EQ(std::filesystem::file_size(base + "1"), 1000u);
  EXPECT_EQ(std::filesystem::file_size(base + "2"), 280u + 560u);
  EXPECT_EQ(NextName(base), "db.kvb1");
  EXPECT_EQ(NextName(base + "1"), "db.kvb2");
  EXPECT_EQ(NextName(base + "2"), "");
  f.Close();

  // Passing -1 takes the part size from the file itself: PartSize then reports the 1000 it was
  // created with.
  TVSFSHugeFile g(base, -1, false, false, false);
  ASSERT_TRUE(g.Open(false));
  EXPECT_EQ(g.PartSize(), 1000);
  EXPECT_EQ(g.Size(), 2000);
  std::string back(2000, '\0');
  g.Seek(0, 0);
  ASSERT_EQ(g.Read(back.data(), 2000), 2000);
  EXPECT_EQ(back, data);
  // Shrinking to 500 bytes drops the last two parts.
  ASSERT_TRUE(g.SetSize(500));
  g.Flush();
  EXPECT_EQ(g.PartCount(), 1u);
  EXPECT_FALSE(std::filesystem::exists(base + "1"));
  EXPECT_FALSE(std::filesystem::exists(base + "2"));
  EXPECT_EQ(NextName(base), "");
  EXPECT_EQ(std::filesystem::file_size(base), 780u);
  // Growing again adds parts.
  ASSERT_TRUE(g.SetSize(1500));
  g.Flush();
  EXPECT_EQ(g.PartCount(), 3u);
  EXPECT_EQ(g.Size(), 1500);
}

TEST(HugeFile, BlocksWrittenAfterAWriteOutShowNoBytesOfEarlierOnes) {
  // The buffers of written-out blocks are used again: a block changed in
  // part must show the file's bytes (or zeros past its end) around the change.
  TempDir dir;
  TVSFSHugeFile f(dir.Path("db.kvb"), -1, false, false, false);
  ASSERT_TRUE(f.Open(true));
  std::string data(3 * 4096, '\xAB');
  data.replace(0, 8, "VLSFSSGN");
  ASSERT_EQ(f.Write(data.data(), int64_t(data.size())), int64_t(data.size()));
  f.Flush();
  for (int round = 0; round < 2; ++round) {
    f.Seek(4096 + 10, 0);  // inside the data
    ASSERT_EQ(f.Write("x", 1), 1);
    f.Seek(5 * 4096 + 100, 0);  // past the end: the gap reads as zeros
    ASSERT_EQ(f.Write("y", 1), 1);
    std::string expected = data;
    expected[4096 + 10] = 'x';
    expected.resize(5 * 4096 + 100, '\0');
    expected += 'y';
    std::string back(expected.size(), '\0');
    // This read comes before the flush, so it must combine the changed blocks still in memory with
    // those already in the file.
    f.Seek(0, 0);
    ASSERT_EQ(f.Read(back.data(), int64_t(back.size())), int64_t(back.size()));
    EXPECT_EQ(back, expected) << "round " << round;
    f.Flush();
    // Cutting back to 12288 bytes makes the second round grow past the end again, where the gap
    // must read as zeros and not as bytes left from round one.
    ASSERT_TRUE(f.SetSize(int64_t(data.size())));
    f.Flush();
  }
}

// The smallest part, 380 bytes, carries 100 stream bytes, so the 251 bytes written here need three
// parts.
TEST(HugeFile, PartSizeLimitsAndSeeking) {
  TempDir dir;
  EXPECT_EQ(ErrorOf([&] { TVSFSHugeFile(dir.Path("a"), 379, false, false, false); }),
            "File part size is too small. Minimal part size is 380");
  TVSFSHugeFile f(dir.Path("a"), 380, false, false, false);
  ASSERT_TRUE(f.Open(true));
  EXPECT_EQ(ErrorOf([&] { f.Seek(-1, 0); }),
            "TVSFSHugeFile.Seek - Offset < 0 from file beginning.");
  EXPECT_EQ(f.Seek(250, 0), 250);  // past the end: the write fills the gap
  ASSERT_EQ(f.Write("z", 1), 1);
  EXPECT_EQ(f.Size(), 251);
  f.Flush();
  EXPECT_EQ(f.PartCount(), 3u);
  // Seeking past the end is allowed; it is the read there that throws, instead of returning 0.
  f.Seek(300, 0);
  char c;
  EXPECT_EQ(ErrorOf([&] { f.Read(&c, 1); }), "TVSFSHugeFile.Read - Stream read error.");
  EXPECT_EQ(ErrorOf([&] { f.Open(false); }), "TVSFSHugeFile.InternalOpen - File is already open.");
}

TEST(HugeFile, AContainerAfterOtherDataIsFoundAndOpens) {
  TempDir dir;
  const std::string plain = dir.Path("plain.kvb");
  {
    auto fs = NewContainer(plain);
    const int32_t h = fs->FileOpen("x", fmCreate);
    fs->FileWrite(h, "embedded", 8);
    fs->FileClose(h);
  }
  // The filler tries to mislead the search. "VLMV" at 100 matches half of the magic before it
  // fails, and the last filler byte is a 'V' directly before the real one at 5000.
  std::vector<uint8_t> bytes(5000, 'V');  // decoys: the magic's first bytes
  bytes[100] = 'V', bytes[101] = 'L', bytes[102] = 'M', bytes[103] = 'V';
  const auto container = ReadAll(plain);
  bytes.insert(bytes.end(), container.begin(), container.end());
  const std::string embedded = dir.Path("embedded.bin");
  WriteAll(embedded, bytes);

  TVSFSHugeFile f(embedded, -1, false, false, true);
  ASSERT_TRUE(f.Open(false));
  EXPECT_EQ(f.EmbeddingOffset(), 5000);
  f.Close();
  // Opening the container needs no offset from the caller: it finds the start at 5000 by itself.
  auto fs = OpenContainer(embedded);
  const int32_t h = fs->FileOpen("x", fmOpenRead);
  char buf[8];
  ASSERT_EQ(fs->FileRead(h, buf, 8), 8);
  EXPECT_EQ(std::string(buf, 8), "embedded");
  // Writes keep the data in front.
  fs->FileWrite(h, "!", 1);
  fs->FileClose(h);
  fs.reset();
  const auto after = ReadAll(embedded);
  EXPECT_EQ(after[100], 'V');
  EXPECT_EQ(after[4999], 'V');
}

// Close must not drop the parts of a memory stream: the same object opens again without creating
// and still has its 1500 bytes, while nothing appears on disk. A memory file that was never
// created has nothing to open and throws.
TEST(HugeFile, MemoryChainsKeepTheirDataUntilDestroyed) {
  TempDir dir;
  TVSFSHugeFile f(dir.Path("m"), 1000, true, false, false);
  ASSERT_TRUE(f.Open(true));
  ASSERT_EQ(f.Write(std::string(1500, 'm').data(), 1500), 1500);
  f.Close();
  EXPECT_FALSE(std::filesystem::exists(dir.Path("m")));
  ASSERT_TRUE(f.Open(false));
  EXPECT_EQ(f.Size(), 1500);
  EXPECT_EQ(ErrorOf([] { TVSFSMemoryFile("x").Open(false); }),
            "TVSFSMemoryFile.Open - File cannot be open, only creation is available.");
}

TEST(HugeFile, InMemoryContainersLoadAnExistingFile) {
  TempDir dir;
  const std::string path = dir.Path("disk.kvb");
  {
    auto fs = NewContainer(path);
    const int32_t h = fs->FileOpen("x", fmCreate);
    fs->FileWrite(h, "disk", 4);
    fs->FileClose(h);
  }
  const auto before = ReadAll(path);
  {
    // Although fmCreate is passed, the in-memory container starts with the content of the file on
    // disk, not empty.
    TVSingleFileSystem mem(path, -1, 8, 4096, "", true, fmCreate);
    const int32_t h = mem.FileOpen("x", fmOpenReadWrite);
    char buf[4];
    ASSERT_EQ(mem.FileRead(h, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "disk");
    // The read left the position at 4, so this adds to the file's end, in memory only. The block
    // closes the container before the comparison, so a write on closing would be noticed too.
    mem.FileWrite(h, "more", 4);
    mem.FileClose(h);
  }
  EXPECT_EQ(ReadAll(path), before);  // the disk file is untouched
}

}  // namespace
}  // namespace kestro::test
