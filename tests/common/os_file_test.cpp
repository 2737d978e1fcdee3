#include "engine/common/os_file.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "engine/common/memory_probe.h"

#include "tests/support/smaps.h"
#include "tests/support/temp_dir.h"

namespace kestro {
namespace {

// Reads one byte of every 4 KiB page through the mapping; the mapping's
// resident kibibytes after.
long ReadEveryPage(TOsFile& file, int64_t size) {
  unsigned sum = 0;
  const uint8_t* base = file.Mapped(0, 1);
  for (int64_t at = 0; at < size; at += 4096) sum += *file.Mapped(at, 4096);
  EXPECT_EQ(sum, 0u);
  return test::SmapsKiB(base, "Rss:");
}

TEST(OsFile, MappedPagesStayWhileTheyFitAShareOfTheFreeMemory) {
  test::TempDir dir;
  const int64_t size = int64_t(160) << 20;  // past the least that is always allowed
  TOsFile file;
  ASSERT_TRUE(file.Open(dir.Path("big"), {.create = true}));
  ASSERT_TRUE(file.SetSize(size));
  struct Case {
    uint64_t freeMemory;
    bool stays;
  };
  for (const Case c : {Case{uint64_t(8) << 30, true}, Case{uint64_t(256) << 20, false}}) {
    SCOPED_TRACE(c.freeMemory);
    SetFreeMemoryForTesting([&] { return c.freeMemory; });
    file.Close();  // a fresh mapping takes the share anew
    ASSERT_TRUE(file.Open(dir.Path("big"), {}));
    const long first = ReadEveryPage(file, size);
    const long again = ReadEveryPage(file, size);
    if (c.stays) {
      // Read again at random or in order, the pages are where they were.
      EXPECT_GE(first, (size >> 10) * 9 / 10);
      EXPECT_GE(again, first);
    } else {
      EXPECT_LE(first, (int64_t(130) << 20) >> 10);
      EXPECT_LE(again, (int64_t(130) << 20) >> 10);
    }
  }
  SetFreeMemoryForTesting(nullptr);
}

}  // namespace
}  // namespace kestro
