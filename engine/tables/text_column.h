// TTextColumn: one text field of a table, every record's value packed side
// by side in slot order. A search through the field (LIKE "%x%" on a
// million records) reads these bytes, a tenth of the records' or less,
// instead of walking whole records through the record cache.
//
// Values live in chunks of kChunkBytes and never cross one; a slot's span
// names its chunk and place. A value written again goes in place when it
// is no longer than before, else at the end; the column packs itself again
// once more than half its bytes are dead.
// Not thread-safe; the table's lock is held by its users.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace kestro {

class TTextColumn {
 public:
  static constexpr size_t kChunkBytes = size_t(2) << 20;  // one huge page

  TTextColumn() = default;
  TTextColumn(const TTextColumn&) = delete;
  TTextColumn& operator=(const TTextColumn&) = delete;

  int32_t Size() const { return int32_t(spans_.size()); }
  bool IsNull(int32_t slot) const { return spans_[size_t(slot)].length == kNull; }
  // The empty text for NULL.
  std::string_view Value(int32_t slot) const {
    const TSpan& s = spans_[size_t(slot)];
    if (s.length == kNull) return {};
    return {chunks_[s.at >> kChunkShift].get() + (s.at & (kChunkBytes - 1)), s.length};
  }
  // Slot `slot`, at most Size() (one past the end appends), holds `text`.
  // Requires: text.size() <= kChunkBytes. False when the column would pass
  // 4 GiB: it is then of no use and should be dropped.
  bool Set(int32_t slot, std::string_view text, bool null);
  // Room for `count` slots and some more: a column made of a whole table
  // takes its next records without moving every span.
  void Reserve(int32_t count) { spans_.reserve(size_t(count) + size_t(count) / 8); }
  void Truncate(int32_t count);
  // Sets `found[slot]` to 1 for each slot whose value holds the bytes of
  // `needle` (not empty), 0 for the others: one pass over the packed bytes,
  // not a search per value (a search of a million names as the user types).
  void FindAll(std::string_view needle, std::vector<uint8_t>& found) const;
  // Memory held, spans and chunks.
  size_t Bytes() const;

 private:
  static constexpr unsigned kChunkShift = 21;
  static constexpr uint32_t kNull = UINT32_MAX;
  struct TSpan {
    uint32_t at;  // chunk << kChunkShift | place in the chunk
    uint32_t length;
  };
  // Chunks fault in a huge page at a time: a column of a million names
  // fills tens of megabytes at once.
  struct TUnmapChunk {
    void operator()(char* chunk) const;
  };
  using TChunk = std::unique_ptr<char[], TUnmapChunk>;
  bool Place(std::string_view text, uint32_t& at);
  void Pack();

  std::vector<TSpan> spans_;
  std::vector<TChunk> chunks_;
  std::vector<uint32_t> fills_;  // bytes placed in each chunk, the rest never written
  size_t used_ = 0;              // of the last chunk
  size_t live_ = 0, dead_ = 0;
};

}  // namespace kestro
