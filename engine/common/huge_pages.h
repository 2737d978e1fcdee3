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
#include <utility>
#include <vector>

namespace kestro {

constexpr size_t kHugePageBytes = size_t(2) << 20;

// Asks for huge pages over the 2 MiB-aligned part of [p, p + bytes).
void AdviseHugePages(void* p, size_t bytes);

// Whole huge pages of their own, unmapped when freed; zero until written.
uint8_t* MapHugeAligned(size_t bytes);
void UnmapHuge(uint8_t* p, size_t bytes);

// A large scratch array of trivial values in huge pages: a sort's buffers
// of tens of megabytes fault in 2 MiB at a time, not 4 KiB.
template <typename T>
class THugeArray {
 public:
  explicit THugeArray(size_t n)
      : size_(n), data_(n == 0 ? nullptr : reinterpret_cast<T*>(MapHugeAligned(n * sizeof(T)))) {}
  ~THugeArray() {
    if (data_ != nullptr) UnmapHuge(reinterpret_cast<uint8_t*>(data_), size_ * sizeof(T));
  }
  THugeArray(const THugeArray&) = delete;
  THugeArray& operator=(const THugeArray&) = delete;
  THugeArray(THugeArray&& other) noexcept
      : size_(std::exchange(other.size_, 0)), data_(std::exchange(other.data_, nullptr)) {}
  void swap(THugeArray& other) noexcept {
    std::swap(size_, other.size_);
    std::swap(data_, other.data_);
  }
  size_t size() const { return size_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

 private:
  size_t size_;
  T* data_;
};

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
