#include "engine/common/allocator_policy.h"

#include <cstdint>
#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kestro {
namespace {

constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
bool heapAdvised = false;
uintptr_t advisedTo = 0;  // the heap is advised up to here

}  // namespace

void KeepFreedMemoryForReuse() {
#if defined(__GLIBC__)
  // Setting either turns glibc's own moving thresholds off: both are set.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  // The heap grows 64 MiB ahead of its use (address space, not memory),
  // and what lies ahead is asked for in huge pages.
  mallopt(M_TOP_PAD, 64 << 20);
  if (!heapAdvised) advisedTo = reinterpret_cast<uintptr_t>(sbrk(0));
  heapAdvised = true;
  std::free(std::malloc(256 << 10));  // grows the heap by the pad now
  AdviseHeapHugePages();
#endif
}

void AdviseHeapHugePages() {
#if defined(__GLIBC__)
  if (!heapAdvised) return;
  const uintptr_t top = reinterpret_cast<uintptr_t>(sbrk(0)) & ~(kHugePage - 1);
  const uintptr_t from = (advisedTo + kHugePage - 1) & ~(kHugePage - 1);
  if (top <= from) return;
  ::madvise(reinterpret_cast<void*>(from), top - from, MADV_HUGEPAGE);
  advisedTo = top;
#endif
}

}  // namespace kestro
