// The write-back log: what it hands out and writes is the newest copy of
// each slot, at the slot's place, whether its copies lie side by side in
// the log's memory or not.
#include "engine/tables/write_log.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/filestores/table_files.h"

namespace kestro {
namespace {

constexpr int64_t kHeader = 8;
constexpr size_t kRecord = 4;

std::vector<uint8_t> Record(char c) { return std::vector<uint8_t>(kRecord, uint8_t(c)); }

std::string Contents(TMemoryFile& f) {
  std::string bytes(size_t(f.Size()), '\0');
  f.Seek(0, 0);
  f.Read(bytes.data(), f.Size());
  return bytes;
}

TEST(WriteLog, WritesTheNewestCopyOfEachSlotAtItsPlace) {
  TMemoryFile dat("T.dat");
  ASSERT_TRUE(dat.Open(true));
  const std::string header(kHeader, 'h');
  dat.Write(header.data(), kHeader);
  TvlBufferLogArray log;
  // Slots 0-2 queued in order lie side by side; slot 1 queued again, slot
  // 5 alone, slot 4 after it: runs gathered from apart.
  for (char c : {'a', 'b', 'c'}) log.QueueRecord(c - 'a', Record(c).data(), kRecord);
  log.QueueRecord(1, Record('B').data(), kRecord);
  log.QueueRecord(5, Record('f').data(), kRecord);
  log.QueueRecord(4, Record('e').data(), kRecord);
  log.QueueRecord(7, Record('x').data(), kRecord);
  log.DropRecordsFrom(6);  // slot 7 deleted before it was written
  ASSERT_NE(log.NewestRecord(1), nullptr);
  EXPECT_EQ(log.NewestRecord(1)[0], 'B');
  EXPECT_EQ(log.NewestRecord(3), nullptr);
  EXPECT_EQ(log.NewestRecord(7), nullptr);
  std::vector<char> seen;
  log.ForEachRecordIn(1, 4, [&](int32_t, const uint8_t* bytes) { seen.push_back(char(bytes[0])); });
  EXPECT_EQ(std::string(seen.begin(), seen.end()), "Bce");

  log.WriteOut(dat, kHeader, int32_t(kRecord), nullptr);
  EXPECT_TRUE(log.Empty());
  EXPECT_EQ(Contents(dat), header + "aaaaBBBBcccc" + std::string(4, '\0') + "eeeeffff");

  // The log is used again after a write-out.
  log.QueueRecord(3, Record('d').data(), kRecord);
  log.WriteOut(dat, kHeader, int32_t(kRecord), nullptr);
  EXPECT_EQ(Contents(dat), header + "aaaaBBBBccccddddeeeeffff");
}

// A file whose first write makes another log write out first, as a
// write-out started from within a write would.
class TNestingFile : public TMemoryFile {
 public:
  TNestingFile(TvlBufferLogArray& other, TMemoryFile& otherFile)
      : TMemoryFile("T.dat"), other_(other), otherFile_(otherFile) {}
  int64_t Write(const void* buffer, int64_t count) override {
    if (!nested_) {
      nested_ = true;
      other_.WriteOut(otherFile_, 0, int32_t(kRecord), nullptr);
    }
    return TMemoryFile::Write(buffer, count);
  }

 private:
  TvlBufferLogArray& other_;
  TMemoryFile& otherFile_;
  bool nested_ = false;
};

TEST(WriteLog, AWriteOutWithinAWriteOutKeepsBothRuns) {
  // Both logs gather their runs (slots queued out of order).
  TvlBufferLogArray inner, outer;
  inner.QueueRecord(1, Record('y').data(), kRecord);
  inner.QueueRecord(0, Record('x').data(), kRecord);
  outer.QueueRecord(1, Record('b').data(), kRecord);
  outer.QueueRecord(0, Record('a').data(), kRecord);
  TMemoryFile innerFile("I.dat");
  ASSERT_TRUE(innerFile.Open(true));
  TNestingFile outerFile(inner, innerFile);
  ASSERT_TRUE(outerFile.Open(true));
  outer.WriteOut(outerFile, 0, int32_t(kRecord), nullptr);
  EXPECT_EQ(Contents(outerFile), "aaaabbbb");
  EXPECT_EQ(Contents(innerFile), "xxxxyyyy");
}

TEST(WriteLog, TakesRecordsLargerThanItsBlocks) {
  TMemoryFile dat("T.dat");
  ASSERT_TRUE(dat.Open(true));
  const size_t big = size_t(300) << 10;
  std::vector<uint8_t> first(big, 'p'), second(big, 'q');
  TvlBufferLogArray log;
  log.QueueRecord(0, first.data(), big);
  log.QueueRecord(1, second.data(), big);
  log.WriteOut(dat, 0, int32_t(big), nullptr);
  EXPECT_EQ(Contents(dat), std::string(big, 'p') + std::string(big, 'q'));
}

}  // namespace
}  // namespace kestro
