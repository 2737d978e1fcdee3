#include "engine/common/huge_pages.h"

#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace kestro::test {
namespace {

// Blocks never overlap, through the slabs' growth to 2 MiB, and a block
// given back is the next one taken.
TEST(BlockPool, HandsOutSeparateBlocksAndTakesGivenOnesFirst) {
  for (size_t size : {size_t(8192), size_t(1100 * 7), size_t(3 << 20)}) {
    TBlockPool pool(size);
    std::vector<uint8_t*> blocks;
    const size_t count = size > kHugePageBytes ? 3 : 600;  // past 4 MiB of slabs
    for (size_t i = 0; i < count; ++i) {
      blocks.push_back(pool.Take());
      std::memset(blocks.back(), int(i & 0xff), size);
    }
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* b = blocks[i];
      ASSERT_EQ(b[0], uint8_t(i & 0xff)) << size << " " << i;
      ASSERT_EQ(b[size - 1], uint8_t(i & 0xff)) << size << " " << i;
    }
    EXPECT_EQ(std::set<uint8_t*>(blocks.begin(), blocks.end()).size(), count);
    pool.Give(blocks[count / 2]);
    EXPECT_EQ(pool.Take(), blocks[count / 2]);
    pool.Reset(size / 2);
    EXPECT_EQ(pool.BlockBytes(), size / 2);
    std::memset(pool.Take(), 1, size / 2);
  }
}

}  // namespace
}  // namespace kestro::test
