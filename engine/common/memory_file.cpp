/*
 * Serves a growable byte vector as a file. Read, Write and Seek share one position, while ReadAt
 * and WriteAt take an offset and leave the position alone. Writes that reach past the end go
 * through Grow first, which zeroes the gap before them and leaves the bytes about to be written
 * uninitialized. The position may lie past the end, where Read returns 0.
 */
#include "engine/common/memory_file.h"

#include <algorithm>
#include <cstring>

#include "engine/common/seek.h"

namespace kestro {

int64_t TMemoryBytes::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ >= Size()) return 0;
  const int64_t n = std::min(count, Size() - position_);
  std::memcpy(buffer, data_.data() + position_, size_t(n));
  position_ += n;
  return n;
}

int64_t TMemoryBytes::Write(const void* buffer, int64_t count) {
  if (count < 0) return 0;
  if (count == 0) {
    if (position_ < Size()) data_.resize(size_t(position_));
    return 0;
  }
  if (position_ + count > Size()) Grow(position_ + count, position_);
  std::memcpy(data_.data() + position_, buffer, size_t(count));
  position_ += count;
  return count;
}

int64_t TMemoryBytes::Seek(int64_t offset, int origin) {
  position_ = SeekTarget(position_, Size(), offset, origin);
  return position_;
}

bool TMemoryBytes::SetSize(int64_t size) {
  if (size < 0) return false;
  // Passing the size twice makes all the added bytes count as gap, so they read as zeros.
  if (size > Size())
    Grow(size, size);
  else
    data_.resize(size_t(size));
  return true;
}

void TMemoryBytes::Grow(int64_t size, int64_t written) {
  const int64_t old = Size();
  if (size_t(size) > data_.capacity()) {
    // The vector would move its bytes one by one (its allocator constructs
    // each); a fresh block of twice the room takes them with one copy.
    decltype(data_) fresh;
    fresh.reserve(std::max(size_t(size), 2 * data_.capacity()));
    fresh.resize(data_.size());
    if (!data_.empty()) std::memcpy(fresh.data(), data_.data(), data_.size());
    data_.swap(fresh);
  }
  data_.resize(size_t(size));
  // With 10 bytes held, a 5-byte write at 20 grows to 25 and clears bytes 10 to 19. A write
  // starting at or before the old end leaves no gap.
  if (written > old) std::memset(data_.data() + old, 0, size_t(written - old));
}

int64_t TMemoryBytes::ReadAt(int64_t offset, const iovec* iov, int count) const {
  int64_t done = 0;
  for (int i = 0; i < count && offset + done < Size(); ++i) {
    const int64_t n = std::min<int64_t>(int64_t(iov[i].iov_len), Size() - offset - done);
    std::memcpy(iov[i].iov_base, data_.data() + offset + done, size_t(n));
    done += n;
  }
  return done;
}

int64_t TMemoryBytes::WriteAt(int64_t offset, const iovec* iov, int count) {
  int64_t total = 0;
  for (int i = 0; i < count; ++i) total += int64_t(iov[i].iov_len);
  // Room for the whole list is made once, up front, so the copies below need no further growth.
  if (offset + total > Size()) Grow(offset + total, offset);
  int64_t done = 0;
  for (int i = 0; i < count; ++i) {
    std::memcpy(data_.data() + offset + done, iov[i].iov_base, iov[i].iov_len);
    done += int64_t(iov[i].iov_len);
  }
  return done;
}

}  // namespace kestro
