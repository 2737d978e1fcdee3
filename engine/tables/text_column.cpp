#include "engine/tables/text_column.h"

#include <cstring>

#include "engine/common/huge_pages.h"

namespace kestro {

void TTextColumn::TUnmapChunk::operator()(char* chunk) const {
  UnmapHuge(reinterpret_cast<uint8_t*>(chunk), kChunkBytes);
}

bool TTextColumn::Place(std::string_view text, uint32_t& at) {
  if (chunks_.empty() || used_ + text.size() > kChunkBytes) {
    if (chunks_.size() >= (size_t(1) << (32 - kChunkShift))) return false;
    chunks_.push_back(TChunk(reinterpret_cast<char*>(MapHugeAligned(kChunkBytes))));
    used_ = 0;
  }
  std::memcpy(chunks_.back().get() + used_, text.data(), text.size());
  at = uint32_t((chunks_.size() - 1) << kChunkShift | used_);
  used_ += text.size();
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
  used_ = 0;
  dead_ = 0;
  for (TSpan& span : spans_) {
    if (span.length == kNull) continue;
    const std::string_view text(old[span.at >> kChunkShift].get() + (span.at & (kChunkBytes - 1)),
                                span.length);
    Place(text, span.at);
  }
}

size_t TTextColumn::Bytes() const {
  return spans_.capacity() * sizeof(TSpan) + chunks_.size() * kChunkBytes;
}

}  // namespace kestro
