// Work on a table done in steps, between which the table may be written:
// its text columns made a run of records at a time, an order over one
// text field sorted ahead of its first use, and the keys of an index.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/common/huge_pages.h"
#include "engine/common/stepped_sort.h"
#include "engine/tables/sort_keys.h"
#include "engine/tables/text_column.h"

namespace kestro {

// The text columns of fields `fields`, made for slots [0, next): kept up
// by writes there, the rest read later.
struct TTextColumnBuild {
  std::vector<int32_t> fields;
  std::vector<std::unique_ptr<TTextColumn>> columns;
  int32_t next = 0;
};

struct TOrderPreparation {
  struct Less {
    const TSortKeys* keys;
    bool operator()(const TSortKey& a, const TSortKey& b) const { return keys->Compare(a, b) < 0; }
  };
  TOrderPreparation(int32_t field, uint64_t writes, const std::array<uint8_t, 256>& rank)
      : field(field), writes(writes), keys(std::make_unique<TSortKeys>(rank)) {}

  int32_t field;
  uint64_t writes;  // the table's record writes when the keys were begun
  std::unique_ptr<TSortKeys> keys;
  THugeArray<TSortKey> items{0};  // keyed for slots [0, next)
  int32_t next = 0;
  std::unique_ptr<TSteppedSort<TSortKey, Less>> sort;  // once every slot is keyed
  THugeArray<uint64_t> packed{0};  // an integer field's: PackedKey of slots [0, next)
};

// The keys of the index over integer field `field`, read for slots
// [0, next) in slot order, to be placed along the index's order at the end.
struct TKeysPreparation {
  TKeysPreparation(int32_t field, uint64_t writes, size_t records)
      : field(field), writes(writes), bySlot(records) {}

  int32_t field;
  uint64_t writes;  // the table's record writes when the pass began
  THugeArray<int64_t> bySlot;
  int32_t next = 0;
};

}  // namespace kestro
