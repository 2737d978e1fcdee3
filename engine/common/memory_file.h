// The bytes of a file held in memory, with a position: what the container's
// memory parts and the memory stores' table files both are.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <sys/uio.h>

#include "engine/common/huge_pages.h"

namespace kestro {

// An allocator whose new elements are left uninitialized by resize: bytes
// about to be written over need no zeros first. Large buffers ask for huge
// pages.
template <typename T>
struct TUninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = TUninitializedAllocator<U>;
  };
  TUninitializedAllocator() = default;
  template <typename U>
  TUninitializedAllocator(const TUninitializedAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    T* p = std::allocator<T>::allocate(n);
    if (n * sizeof(T) >= 2 * kHugePageBytes) AdviseHugePages(p, n * sizeof(T));
    return p;
  }
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

class TMemoryBytes {
 public:
  void Clear() {
    data_.clear();
    position_ = 0;
  }
  int64_t Read(void* buffer, int64_t count);
  // A write of 0 bytes truncates at the position.
  int64_t Write(const void* buffer, int64_t count);
  // The position never goes below 0.
  int64_t Seek(int64_t offset, int origin);
  int64_t Position() const { return position_; }
  int64_t Size() const { return int64_t(data_.size()); }
  // The position stays, as a disk file's does.
  bool SetSize(int64_t size);
  // Scatter/gather at an absolute offset; the position stays.
  int64_t ReadAt(int64_t offset, const iovec* iov, int count) const;
  int64_t WriteAt(int64_t offset, const iovec* iov, int count);
  const uint8_t* Data() const { return data_.data(); }

 private:
  // Grows to `size` bytes, the new ones from `written` on about to be
  // written; those before it read as zeros.
  void Grow(int64_t size, int64_t written);
  std::vector<uint8_t, TUninitializedAllocator<uint8_t>> data_;
  int64_t position_ = 0;
};

}  // namespace kestro
