#include "engine/common/allocator_policy.h"

#include <atomic>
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
// Bulk builds run on worker threads too (file search, link checks).
std::atomic<bool> heapAdvised = false;
std::atomic<uintptr_t> advisedTo = 0;  // the heap is advised up to here

}  // namespace

void KeepFreedMemoryForReuse() {
#if defined(__GLIBC__)
  // Setting either turns glibc's own moving thresholds off: both are set.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  // The heap grows 64 MiB ahead of its use (address space, not memory),
  // and what lies ahead is asked for in huge pages (AdviseHeapHugePages).
  mallopt(M_TOP_PAD, 64 << 20);
  if (!heapAdvised.exchange(true)) advisedTo = reinterpret_cast<uintptr_t>(sbrk(0));
  std::free(std::malloc(256 << 10));  // grows the heap by the pad now
  AdviseHeapHugePages();
#endif
}

void AdviseHeapHugePages() {
#if defined(__GLIBC__)
  if (!heapAdvised) return;
  const uintptr_t top = reinterpret_cast<uintptr_t>(sbrk(0)) & ~(kHugePage - 1);
  uintptr_t done = advisedTo.load(std::memory_order_relaxed);
  // Advice given twice over one range is harmless: no lock.
  while (top > done && !advisedTo.compare_exchange_weak(done, top)) {
  }
  if (top <= done) return;
  const uintptr_t from = (done + kHugePage - 1) & ~(kHugePage - 1);
  if (top > from) ::madvise(reinterpret_cast<void*>(from), top - from, MADV_HUGEPAGE);
#endif
}

}  // namespace kestro
