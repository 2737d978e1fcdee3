#include "engine/tables/text_column.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/common/huge_pages.h"

namespace kestro {

void TTextColumn::TUnmapChunk::operator()(char* chunk) const {
  UnmapHuge(reinterpret_cast<uint8_t*>(chunk), kChunkBytes);
}

bool TTextColumn::Place(std::string_view text, uint32_t& at) {
  if (chunks_.empty() || used_ + text.size() > kChunkBytes) {
    if (chunks_.size() >= (size_t(1) << (32 - kChunkShift))) return false;
    chunks_.push_back(TChunk(reinterpret_cast<char*>(MapHugeAligned(kChunkBytes))));
    fills_.push_back(0);
    used_ = 0;
  }
  std::memcpy(chunks_.back().get() + used_, text.data(), text.size());
  at = uint32_t((chunks_.size() - 1) << kChunkShift | used_);
  used_ += text.size();
  fills_.back() = uint32_t(used_);
  return true;
}

bool TTextColumn::Set(int32_t slot, std::string_view text, bool null) {
  const size_t i = size_t(slot);
  if (i == spans_.size()) spans_.push_back({0, kNull});
  TSpan& span = spans_[i];
  if (span.length != kNull) {
    live_ -= span.length;
    if (!null && text.size() <= span.length) {
      // In place: the old value's tail is dead.
      std::memcpy(chunks_[span.at >> kChunkShift].get() + (span.at & (kChunkBytes - 1)),
                  text.data(), text.size());
      dead_ += span.length - text.size();
      live_ += text.size();
      span.length = uint32_t(text.size());
      return true;
    }
    dead_ += span.length;
  }
  span.length = kNull;
  if (null) return true;
  if (!Place(text, span.at)) return false;
  span.length = uint32_t(text.size());
  live_ += text.size();
  if (dead_ > live_ && dead_ > kChunkBytes) Pack();
  return true;
}

void TTextColumn::Truncate(int32_t count) {
  for (size_t i = size_t(count); i < spans_.size(); ++i)
    if (spans_[i].length != kNull) {
      live_ -= spans_[i].length;
      dead_ += spans_[i].length;
    }
  spans_.resize(size_t(count));
}

void TTextColumn::Pack() {
  // The live values again, in slot order, in fresh chunks: never more
  // bytes than before, so the packing cannot run out of room.
  std::vector<TChunk> old = std::move(chunks_);
  chunks_.clear();
  fills_.clear();
  used_ = 0;
  dead_ = 0;
  for (TSpan& span : spans_) {
    if (span.length == kNull) continue;
    const std::string_view text(old[span.at >> kChunkShift].get() + (span.at & (kChunkBytes - 1)),
                                span.length);
    Place(text, span.at);
  }
}

namespace {

// Every place in `bytes` where `needle` (at least two bytes) starts, in
// order, overlapping ones too. Sixteen places a step: a place is compared
// whole only when its first and last bytes are the needle's.
void FindPlaces(const char* bytes, size_t size, std::string_view needle,
                std::vector<uint32_t>& places) {
  const size_t k = needle.size();
  if (size < k) return;
  const size_t last = size - k;  // the last place a match may start
  size_t at = 0;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(needle[0]), end = _mm_set1_epi8(needle[k - 1]);
  for (; at + 16 <= last + 1; at += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + k - 1));
    unsigned mask = unsigned(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, end))));
    while (mask != 0) {
      const size_t p = at + size_t(__builtin_ctz(mask));
      if (std::memcmp(bytes + p + 1, needle.data() + 1, k - 2) == 0) places.push_back(uint32_t(p));
      mask &= mask - 1;
    }
  }
#endif
  for (; at <= last; ++at)
    if (bytes[at] == needle[0] && std::memcmp(bytes + at + 1, needle.data() + 1, k - 1) == 0)
      places.push_back(uint32_t(at));
}

}  // namespace

void TTextColumn::FindAll(std::string_view needle, std::vector<uint8_t>& found) const {
  found.assign(spans_.size(), 0);
  if (needle.empty()) return;
  if (needle.size() == 1) {
    for (size_t i = 0; i < spans_.size(); ++i)
      found[i] =
          spans_[i].length != kNull && Value(int32_t(i)).find(needle[0]) != std::string_view::npos;
    return;
  }
  std::vector<std::vector<uint32_t>> places(chunks_.size());
  for (size_t c = 0; c < chunks_.size(); ++c)
    FindPlaces(chunks_[c].get(), fills_[c], needle, places[c]);
  // Values lie mostly in slot order: each chunk's search goes on from where
  // the last value of that chunk left it, and starts over for one that lies
  // before it (a value written again at the end of the column).
  std::vector<size_t> next(chunks_.size(), 0);
  std::vector<uint32_t> before(chunks_.size(), 0);
  for (size_t i = 0; i < spans_.size(); ++i) {
    const TSpan& s = spans_[i];
    if (s.length == kNull || s.length < needle.size()) continue;
    const size_t c = s.at >> kChunkShift;
    const uint32_t from = s.at & (kChunkBytes - 1);
    const std::vector<uint32_t>& p = places[c];
    size_t& at = next[c];
    if (from < before[c]) at = size_t(std::lower_bound(p.begin(), p.end(), from) - p.begin());
    while (at < p.size() && p[at] < from) ++at;
    before[c] = from;
    found[i] = at < p.size() && p[at] + needle.size() <= from + s.length;
  }
}

size_t TTextColumn::Bytes() const {
  return spans_.capacity() * sizeof(TSpan) + chunks_.size() * kChunkBytes;
}

}  // namespace kestro
