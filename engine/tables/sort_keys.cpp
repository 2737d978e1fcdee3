/*
 * Packs texts into keys whose integer order is the order of their ranks, and compares such keys.
 * SetText appends the ranks that do not fit in the key to the shared tails_ and stores their
 * offset, so keys can be compared only by the TSortKeys that filled them.
 */
#include "engine/tables/sort_keys.h"

#include <algorithm>
#include <cstring>

namespace kestro {

void TSortKeys::SetText(TSortKey& key, std::string_view text) {
  key.lead = key.next = 0;
  key.length = uint32_t(text.size());
  key.tail = uint32_t(tails_.size());
  const size_t head = std::min(text.size(), kInKey);
  for (size_t j = 0; j < head; ++j) {
    // The first byte goes into the highest bits: ranks 3 and 5 give a lead of 0x0305000000000000,
    // so one integer comparison decides as a byte by byte one would.
    const uint64_t ranked = rank_[static_cast<unsigned char>(text[j])];
    (j < 8 ? key.lead : key.next) |= ranked << (56 - 8 * (j & 7));
  }
  for (size_t j = kInKey; j < text.size(); ++j)
    tails_.push_back(rank_[static_cast<unsigned char>(text[j])]);
}

int TSortKeys::Compare(const TSortKey& a, const TSortKey& b) const {
  if (a.null || b.null) return a.null == b.null ? 0 : (a.null ? -1 : 1);
  if (a.lead != b.lead) return a.lead < b.lead ? -1 : 1;
  if (a.next != b.next) return a.next < b.next ? -1 : 1;
  // Equal heads: equal first ranks, a text shorter than sixteen padded with
  // zero ranks, so the rest and then the length decide.
  const uint32_t in = uint32_t(kInKey);
  const uint32_t ta = a.length > in ? a.length - in : 0, tb = b.length > in ? b.length - in : 0;
  const uint32_t both = std::min(ta, tb);
  const int c = both == 0 ? 0 : std::memcmp(tails_.data() + a.tail, tails_.data() + b.tail, both);
  if (c != 0) return c < 0 ? -1 : 1;
  return a.length == b.length ? 0 : (a.length < b.length ? -1 : 1);
}

}  // namespace kestro
