#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestro {

// The carry-less range coder of PPMd (D. Subbotin's): 32-bit low and range,
// a byte out whenever the top byte is settled, and the range cut to the
// next 2^15 boundary of low when it gets too small to carry on. Its last
// four bytes are low's.
class TPpmdRangeEncoder {
 public:
  explicit TPpmdRangeEncoder(std::vector<uint8_t>& out) : out_(out) {}

  // False when the total is too large for the range (no consistent model
  // gets there; the caller fails rather than write bytes nobody can read).
  bool Encode(uint32_t start, uint32_t size, uint32_t total) {
    if (total == 0 || size == 0 || range_ < total) return false;
    range_ /= total;
    low_ += start * range_;
    range_ *= size;
    Normalize();
    return true;
  }
  void EncodeShift(uint32_t start, uint32_t size, unsigned totalBits) {
    range_ >>= totalBits;
    low_ += start * range_;
    range_ *= size;
    Normalize();
  }
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      out_.push_back(uint8_t(low_ >> 24));
      low_ <<= 8;
    }
  }

 private:
  static constexpr uint32_t kTop = 1u << 24, kBottom = 1u << 15;
  void Normalize() {
    while ((low_ ^ (low_ + range_)) < kTop ||
           (range_ < kBottom && ((range_ = (0u - low_) & (kBottom - 1)), true))) {
      out_.push_back(uint8_t(low_ >> 24));
      low_ <<= 8;
      range_ <<= 8;
    }
  }

  std::vector<uint8_t>& out_;
  uint32_t low_ = 0, range_ = 0xFFFFFFFFu;
};

// Reads what TPpmdRangeEncoder wrote. Reading past the end or a count
// outside the total marks the stream as broken instead of going on.
class TPpmdRangeDecoder {
 public:
  TPpmdRangeDecoder(const uint8_t* data, size_t size) : data_(data), end_(data + size) {
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | NextByte();
  }

  // The count of the next symbol within `total`; total when broken.
  uint32_t Count(uint32_t total) {
    if (total == 0 || range_ < total) {
      broken_ = true;
      return total;
    }
    range_ /= total;
    const uint32_t count = (code_ - low_) / range_;
    if (count >= total) broken_ = true;
    return count;
  }
  uint32_t CountShift(unsigned totalBits) {
    range_ >>= totalBits;
    const uint32_t count = (code_ - low_) / range_;
    if (count >> totalBits) broken_ = true;
    return count;
  }
  void Remove(uint32_t start, uint32_t size) {
    if (size == 0) {
      broken_ = true;
      return;
    }
    low_ += start * range_;
    range_ *= size;
    Normalize();
  }

  bool Broken() const { return broken_; }
  // Every byte read and none missing: what an intact stream ends with.
  bool AtEnd() const { return !broken_ && data_ == end_; }

 private:
  static constexpr uint32_t kTop = 1u << 24, kBottom = 1u << 15;
  uint8_t NextByte() {
    if (data_ == end_) {
      broken_ = true;
      return 0;
    }
    return *data_++;
  }
  void Normalize() {
    while ((low_ ^ (low_ + range_)) < kTop ||
           (range_ < kBottom && ((range_ = (0u - low_) & (kBottom - 1)), true))) {
      code_ = (code_ << 8) | NextByte();
      low_ <<= 8;
      range_ <<= 8;
    }
  }

  const uint8_t* data_;
  const uint8_t* end_;
  uint32_t low_ = 0, code_ = 0, range_ = 0xFFFFFFFFu;
  bool broken_ = false;
};

}  // namespace kestro
