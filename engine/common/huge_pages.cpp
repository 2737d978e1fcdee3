/*
 * Obtains memory from the kernel in a form that transparent huge pages can back, and carves
 * fixed-size blocks out of slabs. Aligned mappings are made by over-mapping and trimming. The pool
 * serves a returned block first, then the unused end of its newest slab, and only then asks for a
 * new slab. The slab's recorded size decides how it is released.
 */
#include "engine/common/huge_pages.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace kestro {

// Rounds the start up and the end down, so neighbouring memory is not touched; a buffer holding no
// complete 2 MiB unit gets no advice.
void AdviseHugePages(void* p, size_t bytes) {
  const uintptr_t from =
      (reinterpret_cast<uintptr_t>(p) + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHugePageBytes - 1);
  // Only advice: a system without huge pages simply keeps small ones.
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// Freed, they go straight back to the system instead of leaving the heap
// in huge pages.
uint8_t* MapHugeAligned(size_t bytes) {
  // The extra 2 MiB guarantees an aligned start with `bytes` behind it wherever the mapping lands;
  // the slack on both sides is then unmapped.
  const size_t span = bytes + kHugePageBytes;
  void* m = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(m);
  const uintptr_t aligned = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  if (aligned > start) ::munmap(m, aligned - start);
  const uintptr_t tail = aligned + bytes, end = start + span;
  if (end > tail) ::munmap(reinterpret_cast<void*>(tail), end - tail);
  ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<uint8_t*>(aligned);
}

void UnmapHuge(uint8_t* p, size_t bytes) { ::munmap(p, bytes); }

void TBlockPool::FreeSlabs() {
  for (const Slab& s : slabs_) {
    // Must mirror the size test in Take, since mapped and heap slabs need different release calls.
    if (s.size >= kHugePageBytes)
      ::munmap(s.bytes, s.size);
    else
      std::free(s.bytes);
  }
  slabs_.clear();
}

void TBlockPool::Reset(size_t blockBytes) {
  Clear();
  blockBytes_ = blockBytes;
}

void TBlockPool::Clear() {
  free_.clear();
  free_.shrink_to_fit();
  FreeSlabs();
  next_ = end_ = nullptr;
  slabBytes_ = bytes_ = 0;
}

uint8_t* TBlockPool::Take() {
  if (!free_.empty()) {
    uint8_t* b = free_.back();
    free_.pop_back();
    return b;
  }
  if (next_ == nullptr || size_t(end_ - next_) < blockBytes_) {
    constexpr size_t kFirstSlab = size_t(64) << 10;
    // Slabs go 64 KiB, 128 KiB and on to 2 MiB, but are never smaller than one block.
    slabBytes_ = std::max(
        {slabBytes_ == 0 ? kFirstSlab : std::min(2 * slabBytes_, kHugePageBytes), blockBytes_});
    const size_t bytes = (slabBytes_ + 4095) & ~size_t(4095);
    uint8_t* p;
    if (bytes >= kHugePageBytes) {
      p = MapHugeAligned(bytes);
    } else {
      p = static_cast<uint8_t*>(std::aligned_alloc(4096, bytes));
      if (p == nullptr) throw std::bad_alloc();
    }
    slabs_.push_back({p, bytes});
    bytes_ += bytes;
    next_ = p;
    end_ = p + bytes;
  }
  uint8_t* b = next_;
  next_ += blockBytes_;
  return b;
}

}  // namespace kestro
