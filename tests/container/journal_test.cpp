#include "engine/container/journal.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/crypto/checksums.h"

#include "tests/container/container_test_util.h"

namespace kestro::test {
namespace {

// The journal's bytes: a 40-byte header that sums the body, then per entry
// its offset, length and bytes.
TEST(Journal, BytesOfAJournalWithTwoEntries) {
  TempDir dir;
  TRollbackJournal j(dir.Path("db.kvb"));
  TJournalImage image;
  image.originalSize = 8192;
  image.entries.push_back({4096, {'a', 'b', 'c'}});
  image.entries.push_back({100, {}});
  j.Write(image);
  const std::vector<uint8_t> bytes = ReadAll(j.Path());
  ASSERT_EQ(bytes.size(), 40u + 12 + 3 + 12);
  EXPECT_EQ(std::memcmp(bytes.data(), "KVBJRNL1", 8), 0);
  EXPECT_EQ(At<int64_t>(bytes, 8), 8192);
  EXPECT_EQ(At<int32_t>(bytes, 16), 2);
  EXPECT_EQ(At<int32_t>(bytes, 20), 0);
  EXPECT_EQ(At<int64_t>(bytes, 24), 27);
  const uint8_t body[] = {0,   0x10, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b',
                          'c', 100,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes.data() + 40, body, sizeof body), 0);
  EXPECT_EQ(At<uint32_t>(bytes, 32), Crc32(body, sizeof body));
  EXPECT_EQ(At<uint32_t>(bytes, 36), Crc32(bytes.data(), 36));
  const char check[] = "123456789";
  EXPECT_EQ(Crc32(check, 9), 0xCBF43926u);  // the common CRC-32

  TJournalImage back;
  ASSERT_TRUE(j.ReadHot(back));
  EXPECT_EQ(back.originalSize, 8192);
  ASSERT_EQ(back.entries.size(), 2u);
  EXPECT_EQ(back.entries[0].bytes, (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(back.entries[1].offset, 100);
  j.Commit();
  EXPECT_FALSE(j.ReadHot(back));
}

// Written entry by entry through one buffer reused after each Put, the
// journal holds what each entry had when it was added, in more entries than
// one batch; a journal begun and discarded is not hot.
TEST(Journal, EntriesStreamedThroughAReusedBufferReadBackWhole) {
  TempDir dir;
  TRollbackJournal j(dir.Path("db.kvb"));
  j.Begin();
  std::vector<uint8_t> buffer(4000);
  TJournalImage want;
  want.originalSize = 1 << 20;
  size_t used = 0;
  for (int e = 0; e < 700; ++e) {
    const size_t n = size_t(1 + (e * 37) % 900);
    if (used + n > buffer.size()) {
      j.Put();
      std::fill(buffer.begin(), buffer.end(), uint8_t(0xEE));  // reused
      used = 0;
    }
    for (size_t i = 0; i < n; ++i) buffer[used + i] = uint8_t(e + i);
    j.Add(int64_t(e) * 4096, buffer.data() + used, n);
    want.entries.push_back(
        {int64_t(e) * 4096,
         std::vector<uint8_t>(buffer.begin() + long(used), buffer.begin() + long(used + n))});
    used += n;
  }
  j.Finish(want.originalSize);
  TJournalImage back;
  ASSERT_TRUE(j.ReadHot(back));
  EXPECT_EQ(back.originalSize, want.originalSize);
  ASSERT_EQ(back.entries.size(), want.entries.size());
  for (size_t e = 0; e < want.entries.size(); ++e) {
    EXPECT_EQ(back.entries[e].offset, want.entries[e].offset);
    ASSERT_EQ(back.entries[e].bytes, want.entries[e].bytes) << "entry " << e;
  }
  // The same entries written whole make the same file.
  const std::vector<uint8_t> streamed = ReadAll(j.Path());
  j.Write(want);
  EXPECT_EQ(ReadAll(j.Path()), streamed);

  j.Begin();
  j.Add(0, buffer.data(), 10);
  j.Discard();
  EXPECT_FALSE(j.ReadHot(back));
}

}  // namespace
}  // namespace kestro::test
