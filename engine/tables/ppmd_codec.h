#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestro {

// The stored form of blob compression levels 2 and 3: the value cut into
// blocks, each an int32 length and that many bytes of one PPMd variant G
// stream (the 4-byte parameter word, the coded block, the coder's 4 flush
// bytes) from a model restarted for the block.
struct TPpmdLevel {
  unsigned order;
  unsigned megabytes;
  size_t blockSize;
  // ((megabytes - 1) << 4) | (order - 1) | 0x6000: variant G's mark.
  uint32_t ParameterWord() const { return ((megabytes - 1) << 4) | (order - 1) | 0x6000; }
};
inline constexpr TPpmdLevel kPpmdDefault{5, 20, 819200};
inline constexpr TPpmdLevel kPpmdMax{16, 50, 1638400};

// Throws Exception when the coded value outgrows its buffer (input / 20 +
// input + 50 bytes).
std::vector<uint8_t> PpmdCompress(const uint8_t* data, size_t size, const TPpmdLevel& level);
// False unless the bytes are exactly such blocks and decode to exactly
// `plainSize` bytes.
bool PpmdDecompress(const uint8_t* data, size_t size, const TPpmdLevel& level, size_t plainSize,
                    std::vector<uint8_t>& out);

}  // namespace kestro
