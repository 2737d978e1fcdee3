// Sort keys taken out of records once, so that a sort compares a few
// cache lines instead of two records' scattered bytes per step: a number
// whose order is the value's, and for a text the ranks of its first sixteen
// bytes in two numbers, the rest in one shared array of tails.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kestro {

struct TSortKey {
  uint64_t lead = 0;
  uint64_t next = 0;    // ranks 8 to 15 of a text
  uint32_t tail = 0;    // the ranks past the first sixteen, in TSortKeys
  uint32_t length = 0;  // of the whole text
  int32_t slot = 0;
  bool null = false;
};

class TSortKeys {
 public:
  explicit TSortKeys(const std::array<uint8_t, 256>& rank) : rank_(rank) {}
  void ReserveTails(size_t bytes) { tails_.reserve(bytes); }
  // `key` ranks as `text` does.
  void SetText(TSortKey& key, std::string_view text);
  // Below zero when `a` sorts first; NULL first, then by value.
  int Compare(const TSortKey& a, const TSortKey& b) const;
  static constexpr size_t kInKey = 16;

 private:
  const std::array<uint8_t, 256>& rank_;
  std::vector<uint8_t> tails_;
};

}  // namespace kestro
