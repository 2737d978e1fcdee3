// An index of a table: a complete sort order of its records, held as the
// array of physical record numbers in key order (in chunks, so a record
// filed in the middle of a long order moves one chunk).
//
// T.idx (saved whole):
//   header (16): int32 LastChangeCount, int32 number of saved indexes,
//                double 4.5
//   per saved index: 256-byte length-prefixed name; int32 key field count K;
//     K x int32 field numbers (-1 = record ID); ceil(K/8) bytes ascending
//     map; ceil(K/8) bytes case-insensitive map; 1 byte case-insensitive
//     for all; 1 byte descending for all; 1 byte options
//   then, when RecordCount > 0, RecordCount x int32 per saved index
// Temporary indexes ("$..." names) are never saved.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/common/chunked_array.h"

namespace kestro {

// Index option bits.
enum TIndexOption : uint8_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8
};

inline constexpr int32_t kRecordIdField = -1;

using TIndexOrder = TChunkedArray<int32_t>;
using TIndexKeys = TChunkedArray<int64_t>;

struct TIndexHeader {
  std::string name;
  std::vector<int32_t> fields;
  std::vector<bool> ascending;
  std::vector<bool> caseInsensitive;
  bool caseInsensitiveAll = false;
  bool descendingAll = false;
  uint8_t options = 0;
  TIndexOrder order;      // physical record numbers in key order
  bool valid = true;      // false while stale (in memory only)
  int64_t storedAt = -1;  // >= 0: the order is still in T.idx, from this offset
  // For an order over one or two small integer fields (or the record ID):
  // its keys in the order's sequence, so seeks touch no record. Built once
  // seeks have probed as many records as the table has, then kept through
  // changes.
  TIndexKeys keys;
  bool keyed = false;
  int64_t seekProbes = 0;
  // Until then, the keys that searches probed, by slot: every search of a
  // long order passes the same records near its middle, and both bounds of
  // a key take nearly one path. Valid while the table's change count is
  // `probedAt`.
  std::unordered_map<int32_t, int64_t> probedKeys;
  int64_t probedAt = -1;

  bool Temporary() const { return !name.empty() && name[0] == '$'; }
};

// The first position of an index order whose record does not come before
// the key: `before(slot)` holds for a leading run of the order only.
template <typename Before>
int32_t OrderBound(const TIndexOrder& order, Before before) {
  return int32_t(order.PartitionPoint(before));
}

// The first position in [lo, hi) whose key is at least `target`, for keys
// that never decrease along the positions, read by `keyAt(position)`.
// Integer keys (record IDs, counters, references to them) spread nearly
// evenly over their range, so a guess on the line through the keys around
// the gap lands on or next to the place: a search of a million keys reads
// three or four, not twenty. A guess that did not halve the gap (runs of
// equal keys, NULLs first) is followed by a halving, so a search never
// reads more than about twice a binary search's keys.
template <typename KeyAt>
int32_t InterpolatedBound(int32_t lo, int32_t hi, int64_t target, KeyAt keyAt) {
  if (lo >= hi) return lo;
  int64_t below = keyAt(lo);  // the key at lo - 1 once lo has moved
  if (below >= target) return lo;
  if (++lo == hi) return hi;
  int64_t above = keyAt(hi - 1);  // the key at hi
  if (above < target) return hi;
  --hi;
  for (bool halve = false; lo < hi;) {
    const int32_t gap = hi - lo;
    int32_t at = lo + gap / 2;
    if (!halve) {
      // Where the keys pass from below `target` to `target` (integers).
      const long double share = ((long double)target - 0.5L - (long double)below) /
                                ((long double)above - (long double)below);
      const long double guess = (long double)(lo - 1) + share * (long double)(gap + 1);
      at = std::clamp(int32_t(std::min<long double>(guess, (long double)hi)), lo, hi - 1);
    }
    const int64_t k = keyAt(at);
    if (k < target) {
      lo = at + 1, below = k;
    } else {
      hi = at, above = k;
    }
    halve = !halve && hi - lo > gap / 2;
  }
  return lo;
}

// Progress of a rebuild of all indexes: a start, a percentage after each
// index, and a finish.
class TIndexProgress {
 public:
  virtual ~TIndexProgress() = default;
  virtual void Started(const std::string& table) = 0;
  virtual void Progress(int percent) = 0;
  virtual void Finished() = 0;
};

}  // namespace kestro
