// Large memory in transparent huge pages. A table's record cache and its
// memory files fill hundreds of megabytes 4 KiB page fault by page fault,
// and their random reads miss the TLB; 2 MiB pages cut both. The system
// gives them only where asked (its usual "madvise" setting), so large
// buffers ask for them; small ones stay in ordinary pages, where a whole
// 2 MiB page would waste memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestro {

constexpr size_t kHugePageBytes = size_t(2) << 20;

// Asks for huge pages over the 2 MiB-aligned part of [p, p + bytes).
void AdviseHugePages(void* p, size_t bytes);

// Fixed-size blocks carved from slabs that double from 64 KiB up to
// 2 MiB (the large ones mapped apart from the heap, in huge pages); freed
// blocks are taken again first. Memory goes back to the system at Clear or
// destruction.
class TBlockPool {
 public:
  explicit TBlockPool(size_t blockBytes = 0) : blockBytes_(blockBytes) {}
  ~TBlockPool() { FreeSlabs(); }
  TBlockPool(const TBlockPool&) = delete;
  TBlockPool& operator=(const TBlockPool&) = delete;

  // Empties the pool for blocks of `blockBytes`; blocks handed out are void.
  void Reset(size_t blockBytes);
  void Clear();
  size_t BlockBytes() const { return blockBytes_; }
  // The slabs' bytes, blocks handed out or not.
  size_t Bytes() const { return bytes_; }
  uint8_t* Take();
  void Give(uint8_t* block) { free_.push_back(block); }

 private:
  struct Slab {
    uint8_t* bytes;
    size_t size;
  };
  void FreeSlabs();
  size_t blockBytes_;
  std::vector<Slab> slabs_;
  std::vector<uint8_t*> free_;
  uint8_t* next_ = nullptr;  // the last slab's first block never handed out
  uint8_t* end_ = nullptr;
  size_t slabBytes_ = 0;
  size_t bytes_ = 0;
};

}  // namespace kestro
