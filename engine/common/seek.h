// The position a stream's Seek moves to, shared by the engine's streams
// (files, memory, blobs).
#pragma once

#include <algorithm>
#include <cstdint>

namespace kestro {

// `offset` from `origin` (0 the start, 1 the current position, 2 the end),
// never before the start.
inline int64_t SeekTarget(int64_t position, int64_t size, int64_t offset, int origin) {
  const int64_t base = origin == 0 ? 0 : origin == 1 ? position : size;
  return std::max<int64_t>(0, base + offset);
}

}  // namespace kestro
