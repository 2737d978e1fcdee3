#include "engine/common/allocator_policy.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/smaps.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kestro {
namespace {

TEST(AllocatorPolicy, LargeBlocksComeFromTheHeapAndStayForReuse) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
  GTEST_SKIP() << "not glibc's allocator";
#else
  KeepFreedMemoryForReuse();
  const size_t size = 8 << 20;  // mapped on its own by default, and unmapped when freed
  const struct mallinfo2 before = mallinfo2();
  char* p = static_cast<char*>(std::malloc(size));
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, size);
  asm volatile("" : : "r"(p) : "memory");
  EXPECT_EQ(mallinfo2().hblks, before.hblks);
  std::free(p);
  // The heap keeps what was freed: the next statement finds it in place.
  EXPECT_GE(mallinfo2().arena, before.arena + size);
#endif
}

TEST(AllocatorPolicy, TheGrowingHeapIsAskedForHugePages) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
  GTEST_SKIP() << "not glibc's allocator";
#else
  KeepFreedMemoryForReuse();
  // Past the heap's pad of 64 MiB: the heap grows again, and the next
  // advice covers the growth.
  std::vector<void*> pieces;
  for (int i = 0; i < 160; ++i) pieces.push_back(std::malloc(1 << 20));
  AdviseHeapHugePages();
  EXPECT_NE(test::SmapsLine(pieces[8], "VmFlags:").find(" hg"), std::string::npos);
  EXPECT_NE(test::SmapsLine(pieces.back(), "VmFlags:").find(" hg"), std::string::npos);
  for (void* p : pieces) std::free(p);
#endif
}

}  // namespace
}  // namespace kestro
