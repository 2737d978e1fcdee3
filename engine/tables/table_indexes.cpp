// The index work of TVellDataManager: key order, building, upkeep on every
// change, and the index file.
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <random>
#include <utility>

#include <strings.h>

#include "engine/common/clock.h"
#include "engine/common/exception.h"
#include "engine/common/field_types.h"
#include "engine/common/huge_pages.h"
#include "engine/common/locale.h"
#include "engine/common/text.h"
#include "engine/common/vtbl_exception.h"
#include "engine/tables/data_manager.h"
#include "engine/tables/sort_keys.h"

namespace kestro {
namespace {

// Both limits serve MaintainedIndexes: a table of at most 10 records stops keeping its other
// indexes up to date once more than 100 changes follow each other quickly.
constexpr int32_t kSmallTable = 10;
constexpr int32_t kBurstChanges = 100;

// Fields stand at any offset in a record, so the value is copied out; reading through a cast
// pointer would need an aligned address.
template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The stored value of an integer-like field of `type` (a logical one as 0
// or 1) at `p`.
int64_t IntegerAt(const uint8_t* p, uint8_t type) {
  switch (type) {
    case ftSmallInt:
      return Load<int16_t>(p);
    case ftWord:
      return Load<uint16_t>(p);
    case ftBoolean:
      return Load<uint16_t>(p) != 0;
    case ftLargeInt:
      return Load<int64_t>(p);
    // Integer, date and time values come here. A date or time takes eight bytes in the record, but
    // its value is read from the first four, as CompareKeys does.
    default:
      return Load<int32_t>(p);
  }
}

// The run of `keys` equal to `key`.
std::pair<int32_t, int32_t> KeyRun(const TIndexKeys& keys, int64_t key) {
  // The run is half open. When the key is absent both ends are the position where it would be
  // inserted.
  return {int32_t(keys.LowerBound(key)), int32_t(keys.UpperBound(key))};
}

// Within a run of equal keys, the first position whose slot is above
// `slot`. Equal keys may stand in any order; builds leave them by slot and
// inserts keep it so, which makes finding a record of a long run (every
// unmarked resource under an index on Mark) a bisection, not a scan.
int32_t SlotBound(const TIndexOrder& order, int32_t lo, int32_t hi, int32_t slot) {
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    // With "at most", the result is one past the slot itself when it is present: for slots 2, 5, 9
    // and slot 5 it is position 2. FindPosition therefore takes one off.
    if (order[size_t(mid)] <= slot)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

template <typename T>
int Cmp(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> out;
  std::string cur;
  // The separator added at the end pushes out the last name. Names are trimmed and blank ones
  // dropped, so "Name; ;Rating," gives two names.
  for (char c : list + ";") {
    if (c == ';' || c == ',') {
      const size_t b = cur.find_first_not_of(' '), e = cur.find_last_not_of(' ');
      if (b != std::string::npos) out.push_back(cur.substr(b, e - b + 1));
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

bool Listed(const std::vector<std::string>& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) {
    return strcasecmp(s.c_str(), name.c_str()) == 0;
  });
}

}  // namespace

// ---- key order -------------------------------------------------------------------------

bool TVellDataManager::SameKeyBytes(const TIndexHeader& index, const uint8_t* a,
                                    const uint8_t* b) const {
  // Equal bytes mean equal keys, but different bytes do not prove different keys: texts may differ
  // only in case or behind their closing zero. Two nulls count as equal whatever bytes lie in
  // their fields.
  for (const int32_t f : index.fields) {
    if (f == kRecordIdField) {
      if (RecordID(a) != RecordID(b)) return false;
      continue;
    }
    const bool null = IsNull(a, f);
    if (null != IsNull(b, f)) return false;
    const TVellFieldInfo& info = fields_[size_t(f)];
    if (!null && std::memcmp(a + info.offset, b + info.offset, size_t(info.size)) != 0)
      return false;
  }
  return true;
}

// Compares field by field until one differs. The other ways to order records here (PackedKey,
// OrderKey and the keys of SortByLeadingKey) must agree with this method, because an order built
// by one is later searched or changed with another.
int TVellDataManager::CompareKeys(const TIndexHeader& index, const uint8_t* a,
                                  const uint8_t* b) const {
  const TVellLocale& loc = TVellLocale::Current();
  for (size_t k = 0; k < index.fields.size(); ++k) {
    const int32_t f = index.fields[k];
    int c;
    if (f == kRecordIdField) {
      // Record IDs are compared as unsigned numbers and returned before the direction is applied,
      // so a descending index does not turn them round.
      c = Cmp(uint32_t(RecordID(a)), uint32_t(RecordID(b)));  // always ascending
      if (c != 0) return c;
      continue;
    }
    const bool na = IsNull(a, f), nb = IsNull(b, f);
    if (na || nb) {
      c = na && nb ? 0 : (na ? -1 : 1);
    } else {
      const TVellFieldInfo& info = fields_[size_t(f)];
      const uint8_t* pa = a + info.offset;
      const uint8_t* pb = b + info.offset;
      switch (info.type) {
        case ftString: {
          // The text ends at its first zero byte, or at the field's end if there is none.
          const std::string_view sa(reinterpret_cast<const char*>(pa),
                                    strnlen(reinterpret_cast<const char*>(pa), size_t(info.size)));
          const std::string_view sb(reinterpret_cast<const char*>(pb),
                                    strnlen(reinterpret_cast<const char*>(pb), size_t(info.size)));
          c = index.caseInsensitive[k] ? loc.CompareText(sa, sb) : loc.CompareStr(sa, sb);
          break;
        }
        case ftWideString: {
          auto wide = [&](const uint8_t* p) {
            std::u16string w;
            for (int32_t i = 0; i + 1 < info.size; i += 2) {
              const char16_t ch = char16_t(p[i] | (p[i + 1] << 8));
              if (ch == 0) break;
              w += ch;
            }
            return w;
          };
          c = loc.CompareWide(wide(pa), wide(pb), index.caseInsensitive[k]);
          break;
        }
        case ftSmallInt:
          c = Cmp(Load<int16_t>(pa), Load<int16_t>(pb));
          break;
        case ftInteger:
          c = Cmp(Load<int32_t>(pa), Load<int32_t>(pb));
          break;
        case ftLargeInt:
          c = Cmp(Load<int64_t>(pa), Load<int64_t>(pb));
          break;
        case ftWord:
          c = Cmp(Load<uint16_t>(pa), Load<uint16_t>(pb));
          break;
        case ftBoolean:
          c = Cmp(Load<uint16_t>(pa) != 0, Load<uint16_t>(pb) != 0);
          break;
        case ftFloat:
        case ftCurrency:
        case ftDateTime:
          c = Cmp(Load<double>(pa), Load<double>(pb));
          break;
        case ftDate:
        case ftTime:
          c = Cmp(Load<int32_t>(pa), Load<int32_t>(pb));
          break;
        default:
          c = std::memcmp(pa, pb, size_t(info.size));
          // Reduced to -1, 0 or 1, since memcmp may return any number and the sign is turned below
          // for a descending field.
          c = (c > 0) - (c < 0);
          break;
      }
    }
    // This turns the null result as well, so nulls come first in an ascending field and last in a
    // descending one.
    if (!index.ascending[k]) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

// The vector is not filled: the pointer is the one InPlaceRecord or the page cache gives. A caller
// that reads further records while it still needs this one has to copy it, as FindPosition does.
const uint8_t* TVellDataManager::RecordPtr(int32_t slot, std::vector<uint8_t>&) {
  if (!open_ || slot < 0 || slot >= header_.recordCount)
    throw Exception("TRecordsPage.GetRecordPtr - Cannot find record");
  if (const uint8_t* record = InPlaceRecord(slot)) return record;
  return pages_.Record(slot, header_.recordCount);
}

// ---- building ---------------------------------------------------------------------------

void TVellDataManager::BuildIndex(TIndexHeader& index, bool withKeys) {
  // The keys belong to the old order, so they go first. Then the cheapest way that applies is
  // taken: packed integers, a text column, keys of the first field, and at last a comparison of
  // whole records. Each starts from ascending slots and is stable, so equal keys end up by slot,
  // which SlotBound relies on.
  DropKeys(index);
  if (BuildIntegerOrder(index, withKeys)) return;
  const size_t n = size_t(header_.recordCount), r = size_t(layout_.recordSize);
  std::vector<int32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = int32_t(i);
  // An order over one text field of a large table sorts the field's packed
  // column (which its searches read too): no record comes into the cache.
  if (const TTextColumn* column = index.fields.size() == 1 ? TextColumn(index.fields[0]) : nullptr;
      column != nullptr && SortByLeadingKey(index, {}, order, column)) {
    index.order.assign(std::move(order));
    index.valid = true;
    return;
  }
  // The sort compares from the cache while the table fits in it, from a
  // copy of every record otherwise (no page thrashing).
  std::vector<const uint8_t*> at(n);
  std::vector<uint8_t> copy;
  // If the last record is in place, the others are taken to be in place too.
  if (n > 0 && InPlaceRecord(int32_t(n - 1)) != nullptr) {
    for (size_t i = 0; i < n; ++i) at[i] = InPlaceRecord(int32_t(i));
  } else if (n * r + pages_.PageBytes() <= pages_.Budget()) {
    // Every page in first, then their records' places (a page read again
    // may move).
    for (size_t i = 0; i < n; i += size_t(pages_.PageRecords()))
      pages_.Admitted(int32_t(i), header_.recordCount);
    for (size_t i = 0; i < n; ++i) at[i] = pages_.Admitted(int32_t(i), header_.recordCount);
  } else {
    // Sized once before addresses are taken; growing the copy later would leave the pointers in
    // `at` dangling.
    copy.resize(n * r);
    for (size_t i = 0; i < n; ++i) {
      GetRecord(int32_t(i), copy.data() + i * r);
      at[i] = copy.data() + i * r;
    }
  }
  // On false SortByLeadingKey has not touched `order`, so the stable sort still starts from
  // ascending slots.
  if (!SortByLeadingKey(index, at, order))
    std::stable_sort(order.begin(), order.end(), [&](int32_t x, int32_t y) {
      return CompareKeys(index, at[size_t(x)], at[size_t(y)]) < 0;
    });
  index.order.assign(std::move(order));
  index.valid = true;
}

bool TVellDataManager::FitsInCache(size_t limit) const {
  // A page more than the records: the last page may be read whole.
  const size_t bytes =
      size_t(header_.recordCount) * size_t(layout_.recordSize) + pages_.PageBytes();
  return bytes <= std::min(limit, pages_.Budget());
}

void TVellDataManager::ForEachRecordRun(
    const std::function<void(int32_t first, int32_t count, const uint8_t* records)>& visit,
    bool bringIn) {
  ForEachRecordRun(0, header_.recordCount, visit, bringIn);
}

void TVellDataManager::ForEachRecordRun(
    int32_t from, int32_t to,
    const std::function<void(int32_t first, int32_t count, const uint8_t* records)>& visit,
    bool bringIn) {
  // The number of records in a page must be a power of two, because the batch is rounded down to
  // whole pages with a mask: with records of 200 bytes and pages of 64, 1 MB holds 5242 records
  // and the batch becomes 5184. The records given to `visit` may lie in `scratch`, which the next
  // batch overwrites, so they are good only during the call.
  const int32_t n = header_.recordCount, page = pages_.PageRecords();
  to = std::min(to, n);
  if (from >= to) return;
  if (InPlaceRecord(n - 1) != nullptr) return visit(from, to - from, InPlaceRecord(from));
  // Pages not in the cache are read together, up to about 1 MB at once.
  const int32_t batch =
      std::max<int32_t>(page, int32_t((1 << 20) / layout_.recordSize) & ~(page - 1));
  std::vector<uint8_t> scratch;
  int32_t pending = 0, pendingCount = 0;
  auto flush = [&] {
    if (pendingCount == 0) return;
    scratch.resize(size_t(pendingCount) * size_t(layout_.recordSize));
    ReadRecords(pending, pendingCount, scratch.data());
    visit(pending, pendingCount, scratch.data());
    pendingCount = 0;
  };
  // A small table that fits in the cache comes into it: the lists that
  // follow a build read its records again. A large one does not: a list
  // reads a few hundred of its records, and bringing in hundreds of
  // megabytes costs more than the pass itself.
  constexpr size_t kBringInBytes = size_t(64) << 20;
  const bool fits = bringIn && FitsInCache(kBringInBytes);
  for (int32_t first = from; first < to; first += page - first % page) {
    // A start inside a page first yields the rest of that page: from 70 with pages of 64 the first
    // run has 58 records and the next begins at 128.
    const int32_t count = std::min(page - first % page, to - first);
    if (fits) pages_.Admitted(first, n);
    const uint8_t* cached = pages_.Resident(first);
    if (cached != nullptr && pages_.Resident(first + count - 1) != nullptr) {
      // What is pending goes out before the cached run. This keeps the visits in ascending order,
      // and keeps the pending records adjacent, since they are read as one block from `pending`
      // on.
      flush();
      visit(first, count, cached);
      continue;
    }
    if (pendingCount == 0) pending = first;
    pendingCount += count;
    if (pendingCount >= batch) flush();
  }
  flush();
}

namespace {

// Sorts `items` stably by bits [low, 64) of `key(item)`, eleven bits a pass
// (a million identifiers are two passes; the counts stay in the cache); a
// pass where every item has the same digit is skipped, and items already
// in order (records stored in the order of the field, as filings added
// resource by resource are) are left as they are.
template <typename T, typename Key>
void RadixSort(THugeArray<T>& items, unsigned low, Key key) {
  constexpr unsigned kBits = 11;
  constexpr size_t kDigits = size_t(1) << kBits;
  // Rounded up: 33 bits above `low` = 31 take three passes, a full 64-bit key takes six.
  const unsigned passes = (64 - low + kBits - 1) / kBits;
  std::vector<std::array<size_t, kDigits>> counts(passes);
  for (auto& c : counts) c.fill(0);
  uint64_t last = 0;
  bool sorted = true;
  // One reading counts the digits for all passes. That is enough, because a pass moves items but
  // does not change how often a digit occurs. The same loop finds out whether the keys already
  // rise.
  for (const T& item : items) {
    const uint64_t k = key(item) >> low;
    sorted = sorted && last <= k;
    last = k;
    for (unsigned p = 0; p < passes; ++p) ++counts[p][(k >> (p * kBits)) & (kDigits - 1)];
  }
  if (sorted) return;
  THugeArray<T> other(items.size());
  for (unsigned p = 0; p < passes; ++p) {
    std::array<size_t, kDigits>& c = counts[p];
    // One bucket with all the items means that they share this digit, and the pass would only copy
    // them.
    if (std::find(c.begin(), c.end(), items.size()) != c.end()) continue;
    size_t at = 0;
    // Turns counts into starting places: 3, 0, 2 become 0, 3, 3.
    for (size_t& bucket : c) at += std::exchange(bucket, at);
    const unsigned shift = low + p * kBits;
    // Items are taken front to back and put at the next free place of their bucket, so equal
    // digits keep their order. The later passes need this, as they must not undo the order by
    // lower digits.
    for (const T& item : items) other[c[(key(item) >> shift) & (kDigits - 1)]++] = item;
    items.swap(other);
  }
}

}  // namespace

bool TVellDataManager::BuildIntegerOrder(TIndexHeader& index, bool withKeys) {
  // Two fields qualify only if Keyable accepts them, as both values must fit in one 64-bit key.
  // False tells BuildIndex to sort another way; the order has not been changed by then.
  const bool pair = index.fields.size() == 2 && Keyable(index);
  if (!pair && index.fields.size() != 1) return false;
  const int32_t f = index.fields[0];
  const uint8_t type = f == kRecordIdField ? uint8_t(ftInteger) : fields_[size_t(f)].type;
  // A large integer is left out: its 64 bits do not fit beside the slot.
  if (!pair && type != ftSmallInt && type != ftInteger && type != ftWord && type != ftDate &&
      type != ftTime && type != ftBoolean)
    return false;
  // Dates, times, logical values and descending fields can be sorted here, but get no keys beside
  // their order.
  withKeys = withKeys && Keyable(index);
  const size_t n = size_t(header_.recordCount);
  // One field: its value biased to 1..2^32 (0 for NULL) in the high 33 bits
  // over the slot, so one 64-bit number sorts by value, then slot. A pair:
  // its OrderKey made unsigned, beside the slot.
  struct PairItem {
    uint64_t key;
    int32_t slot;
  };
  THugeArray<uint64_t> packed(pair ? 0 : n);
  THugeArray<PairItem> pairs(pair ? n : 0);
  bool fits = true;
  ForEachRecordRun([&](int32_t first, int32_t count, const uint8_t* records) {
    const size_t r = size_t(layout_.recordSize);
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* record = records + size_t(i) * r;
      const int32_t slot = first + i;
      if (pair) {
        fits = fits && KeyFits(index, record);
        // Flipping the top bit makes signed keys sort as unsigned ones, which the radix sort
        // needs: -1 becomes 0x7FFFFFFFFFFFFFFF and 0 becomes 0x8000000000000000.
        pairs[size_t(slot)] = {uint64_t(OrderKey(index, record)) ^ (uint64_t(1) << 63), slot};
        continue;
      }
      packed[size_t(slot)] = PackedKey(index, record, slot);
    }
  });
  if (!fits) return false;  // an INT32_MIN beside NULLs: compared record by record
  if (!pair) {
    FinishPackedOrder(index, packed, withKeys);
    return true;
  }
  // The items were stored by slot and the sort is stable, so pairs with equal keys stay in slot
  // order without the slot being part of the key.
  RadixSort(pairs, 0, [](const PairItem& item) { return item.key; });
  size_t at = 0;
  // The order is filled in chunks, so `at` lives outside the callback and carries on from one
  // chunk to the next.
  index.order.assign(n, [&](int32_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = pairs[at++].slot;
  });
  if (withKeys) {
    at = 0;
    index.keys.assign(n, [&](int64_t* out, size_t count) {
      for (size_t i = 0; i < count; ++i) out[i] = int64_t(pairs[at++].key ^ (uint64_t(1) << 63));
    });
    index.keyed = true;
  }
  index.valid = true;
  return true;
}

// Packs one record for FinishPackedOrder: 33 bits of key above 31 bits of slot, which is enough
// since a slot is not negative. The key is 0 for NULL, otherwise the value plus 2^31 plus 1, so -5
// becomes 2147483644. A record ID is unsigned already and only has 1 added.
uint64_t TVellDataManager::PackedKey(const TIndexHeader& index, const uint8_t* record,
                                     int32_t slot) const {
  const int32_t f = index.fields[0];
  uint64_t key;
  if (f == kRecordIdField) {
    key = uint64_t(uint32_t(RecordID(record))) + 1;
  } else if (IsNull(record, f)) {
    key = 0;
  } else {
    const int64_t v = IntegerAt(record + fields_[size_t(f)].offset, fields_[size_t(f)].type);
    key = uint64_t(v + (int64_t(1) << 31)) + 1;
  }
  // Mirrors the key within its 33 bits, so larger values sort first and NULL, now the greatest,
  // last. The slot is not mirrored: equal keys still stand by ascending slot.
  if (f != kRecordIdField && !index.ascending[0]) key = (uint64_t(1) << 33) - 1 - key;
  return key << 31 | uint64_t(uint32_t(slot));
}

void TVellDataManager::FinishPackedOrder(TIndexHeader& index, THugeArray<uint64_t>& packed,
                                         bool withKeys) {
  // Expects `packed` filled by slot. Sorting starts at bit 31 and passes over the slot bits,
  // because a stable sort leaves equal keys in slot order anyway.
  const int32_t f = index.fields[0];
  const size_t n = packed.size();
  withKeys = withKeys && Keyable(index);
  RadixSort(packed, 31, [](uint64_t item) { return item; });
  // Undoes PackedKey and gives what OrderKey would: 2147483644 becomes -5 again and 0 becomes
  // INT64_MIN. A mirrored key would come out wrong, but Keyable refuses descending fields, and
  // record IDs are not mirrored.
  auto keyOf = [&](size_t i) -> int64_t {
    const uint64_t key = packed[i] >> 31;
    if (f == kRecordIdField) return int64_t(key - 1);
    return key == 0 ? INT64_MIN : int64_t(key - 1) - (int64_t(1) << 31);
  };
  size_t at = 0;
  index.order.assign(n, [&](int32_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = int32_t(packed[at++] & 0x7fffffff);
  });
  if (withKeys) {
    at = 0;
    index.keys.assign(n, [&](int64_t* out, size_t count) {
      for (size_t i = 0; i < count; ++i) out[i] = keyOf(at++);
    });
    index.keyed = true;
  }
  index.valid = true;
}

bool TVellDataManager::SortByLeadingKey(const TIndexHeader& index,
                                        const std::vector<const uint8_t*>& records,
                                        std::vector<int32_t>& order,
                                        const TTextColumn* column) const {
  // Sorts by a compact key of the first field and turns to the records only for ties. False means
  // that the field's type, or a collation without ranks, rules this out, and `order` is as it was.
  // With a column given, the values come from there and `records` may be empty; that requires an
  // index of a single text field.
  const int32_t f = index.fields.at(0);
  const uint8_t type = f == kRecordIdField ? uint8_t(ftInteger) : fields_[size_t(f)].type;
  const TVellLocale& loc = TVellLocale::Current();
  const bool text = type == ftString;
  if (text ? !loc.CollationIsRanked()
           : f != kRecordIdField && type != ftSmallInt && type != ftInteger && type != ftWord &&
                 type != ftLargeInt && type != ftDate && type != ftTime && type != ftBoolean)
    return false;
  const size_t n = order.size();
  THugeArray<TSortKey> keys(n);
  TSortKeys sortKeys(loc.CollationTable());
  const bool fold = index.caseInsensitive[0];
  // Counted only without folding, where the stored lengths are the lengths SetText receives. A
  // text of 20 bytes adds 4, one of 10 adds nothing; taking the larger value before subtracting
  // keeps the unsigned difference from wrapping.
  if (column != nullptr && !fold) {
    size_t past = 0;
    for (size_t i = 0; i < n; ++i)
      past += std::max(column->Value(order[i]).size(), TSortKeys::kInKey) - TSortKeys::kInKey;
    sortKeys.ReserveTails(past);
  }
  std::string upper;
  for (size_t i = 0; i < n; ++i) {
    TSortKey& k = keys[i];
    const uint8_t* record = column != nullptr ? nullptr : records[size_t(order[i])];
    k.slot = order[i];
    k.null =
        f != kRecordIdField && (column != nullptr ? column->IsNull(k.slot) : IsNull(record, f));
    if (k.null) continue;
    if (f == kRecordIdField) {
      k.lead = uint32_t(RecordID(record));
      continue;
    }
    const TVellFieldInfo& info = fields_[size_t(f)];
    const uint8_t* p = column != nullptr ? nullptr : record + info.offset;
    if (!text) {
      // The flipped top bit lets negative values sort below positive ones in an unsigned number.
      k.lead = uint64_t(IntegerAt(p, type)) ^ (uint64_t(1) << 63);
      continue;
    }
    std::string_view s =
        column != nullptr
            ? column->Value(k.slot)
            : std::string_view(reinterpret_cast<const char*>(p),
                               strnlen(reinterpret_cast<const char*>(p), size_t(info.size)));
    // Without case, texts compare as their upper case does (ASCII and
    // beyond alike).
    if (fold) {
      // `s` now views `upper`, which the next record overwrites. That is fine, as SetText takes
      // the ranks over at once.
      upper = loc.Upper(s);
      s = upper;
    }
    sortKeys.SetText(k, s);
  }
  const bool descending = f != kRecordIdField && !index.ascending[0];  // the ID sorts up always
  const bool more = index.fields.size() > 1;
  auto compare = [&](const TSortKey& a, const TSortKey& b) {
    int c = sortKeys.Compare(a, b);
    if (descending) c = -c;
    // CompareKeys goes through the first field again, finds it equal and decides by the others,
    // with their own directions and case rules. Records are looked up by slot, not by position.
    if (c == 0 && more)
      return CompareKeys(index, records[size_t(a.slot)], records[size_t(b.slot)]) < 0;
    return c < 0;
  };
  std::stable_sort(keys.begin(), keys.end(), compare);
  for (size_t i = 0; i < n; ++i) order[i] = keys[i].slot;
  return true;
}

const TIndexOrder& TVellDataManager::Ensure(int32_t index) {
  // Loading comes first, so that an order still waiting in the index file is fetched before
  // `valid` decides on a build. The mutex is recursive because the seek methods call this with the
  // lock held. The returned reference points into indexes_ and does not survive adding or deleting
  // an index.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  TIndexHeader& ix = indexes_.at(size_t(index));
  LoadOrder(ix);
  if (!ix.valid) BuildIndex(ix);
  return ix.order;
}

void TVellDataManager::RebuildAll(bool withProgress) {
  TIndexProgress* p = withProgress ? progress_ : nullptr;
  if (p) p->Started(name_);
  for (size_t i = 0; i < indexes_.size(); ++i) {
    BuildIndex(indexes_[i]);
    // Reported after each index as a share of their number: with four indexes 25, 50, 75 and 100.
    if (p) p->Progress(int((i + 1) * 100 / indexes_.size()));
  }
  if (p) p->Finished();
}

int32_t TVellDataManager::InsertPosition(const TIndexHeader& index, const uint8_t* record,
                                         int32_t slot, std::vector<uint8_t>& scratch) {
  // With keys the place is exact, by key and then by slot, so the run stays in slot order. Without
  // keys the record goes behind all those that compare equal. Either way `order` must not hold the
  // record yet.
  if (index.keyed) {
    const auto run = KeyRun(index.keys, OrderKey(index, record));
    return SlotBound(index.order, run.first, run.second, slot);
  }
  return OrderBound(index.order, [&](int32_t at) {
    return CompareKeys(index, RecordPtr(at, scratch), record) <= 0;
  });
}

bool TVellDataManager::StaysInPlace(const TIndexHeader& index, int32_t at, const uint8_t* record,
                                    std::vector<uint8_t>& scratch) {
  // Tells whether the entry at `at` may stay where it is once its record reads as `record`. Only
  // the two neighbours are looked at, which suffices because the rest of the order is sorted.
  const auto& order = index.order;
  const int32_t n = int32_t(order.size());
  if (index.keyed) {
    // Equal keys stand by slot, so a neighbour with the same key must
    // stay on its side of the slot.
    const int64_t key = OrderKey(index, record);
    const auto before = [&](int32_t p, int32_t q) {
      // The stored key at `at` is still the old one, so the new key stands in for it. With keys 3,
      // 5 and slots 9, 2, changing the 3 to 5 gives equal keys, and slot 9 may not stand before
      // slot 2: the entry has to move.
      const int64_t a = p == at ? key : index.keys[size_t(p)];
      const int64_t b = q == at ? key : index.keys[size_t(q)];
      return a < b || (a == b && order[size_t(p)] < order[size_t(q)]);
    };
    return (at == 0 || before(at - 1, at)) && (at + 1 >= n || before(at, at + 1));
  }
  return (at == 0 || CompareKeys(index, RecordPtr(order[size_t(at) - 1], scratch), record) <= 0) &&
         (at + 1 >= n ||
          CompareKeys(index, record, RecordPtr(order[size_t(at) + 1], scratch)) <= 0);
}

void TVellDataManager::PlaceBySlot(TIndexHeader& index, int32_t at) {
  // Moves one entry to its place by slot among equal keys. Orders without keys are left alone, as
  // their runs are not searched by slot.
  if (!index.keyed) return;
  const int32_t slot = index.order[size_t(at)];
  const int64_t key = index.keys[size_t(at)];
  // `order` and `keys` run in parallel, so an entry leaves and enters both at the same position.
  // Slot and key were copied beforehand, and the run is looked up after the removal, so that the
  // positions fit the shortened arrays.
  index.order.erase(size_t(at));
  index.keys.erase(size_t(at));
  const auto run = KeyRun(index.keys, key);
  const int32_t to = SlotBound(index.order, run.first, run.second, slot);
  index.order.insert(size_t(to), slot);
  index.keys.insert(size_t(to), key);
}

void TVellDataManager::SortRunsBySlot(TIndexHeader& index) {
  // Restores slot order within runs of equal keys; the keys must already be sorted. With keys 1,
  // 1, 2, 2 and slots 4, 3, 5, 8 only the first run is sorted, to 3, 4. The keys themselves need
  // no change, since they are equal throughout a run.
  if (!index.keyed || index.order.empty()) return;
  // One pass finds the runs out of slot order; only those are sorted.
  std::vector<std::pair<size_t, size_t>> unsorted;
  auto key = index.keys.begin();
  auto slot = index.order.begin();
  size_t start = 0;
  bool sorted = true;
  int64_t prevKey = *key;
  int32_t prevSlot = *slot;
  for (size_t p = 1; p < index.order.size(); ++p) {
    const int64_t k = *++key;
    const int32_t s = *++slot;
    if (k != prevKey) {
      if (!sorted) unsorted.emplace_back(start, p);
      start = p, sorted = true;
    } else if (s < prevSlot) {
      sorted = false;
    }
    prevKey = k, prevSlot = s;
  }
  // No further key closes the last run, so it is checked after the loop.
  if (!sorted) unsorted.emplace_back(start, index.order.size());
  std::vector<int32_t> run;
  for (const auto& [a, b] : unsorted) {
    run.assign(index.order.begin() + std::ptrdiff_t(a), index.order.begin() + std::ptrdiff_t(b));
    std::sort(run.begin(), run.end());
    for (size_t p = a; p < b; ++p) index.order[p] = run[p - a];
  }
}

// ---- keys beside an order ---------------------------------------------------------------

bool TVellDataManager::Keyable(const TIndexHeader& index) const {
  // A lone record ID qualifies whatever its direction flag says, because it sorts upwards in any
  // case. Otherwise one or two ascending fields are allowed, of types whose values fit in 32 bits,
  // so that a pair fits in one key.
  if (index.fields.size() == 1 && index.fields[0] == kRecordIdField) return true;
  if (index.fields.empty() || index.fields.size() > 2) return false;
  for (size_t k = 0; k < index.fields.size(); ++k) {
    const int32_t f = index.fields[k];
    if (f == kRecordIdField || !index.ascending[k]) return false;
    const uint8_t t = fields_[size_t(f)].type;
    if (t != ftSmallInt && t != ftInteger && t != ftWord) return false;
  }
  return true;
}

// A field of a two-field key in 32 bits: NULL sorts first as INT32_MIN.
int32_t TVellDataManager::KeyPart(const uint8_t* record, int32_t f) const {
  if (IsNull(record, f)) return INT32_MIN;
  const TVellFieldInfo& info = fields_[size_t(f)];
  return int32_t(IntegerAt(record + info.offset, info.type));  // SmallInt, Word or Integer
}

bool TVellDataManager::KeyFits(const TIndexHeader& index, const uint8_t* record) const {
  // A single field has no such clash: OrderKey gives NULL the value INT64_MIN, far below a stored
  // INT32_MIN.
  if (index.fields.size() == 1) return true;
  // A stored INT32_MIN would share its 32 bits with NULL.
  for (int32_t f : index.fields)
    if (fields_[size_t(f)].type == ftInteger && !IsNull(record, f) &&
        Load<int32_t>(record + fields_[size_t(f)].offset) == INT32_MIN)
      return false;
  return true;
}

int64_t TVellDataManager::OrderKey(const TIndexHeader& index, const uint8_t* record) const {
  const int32_t f = index.fields[0];
  if (index.fields.size() == 2) {
    // The first field in the high half, the second biased to unsigned in
    // the low half: integer order is the key order.
    const uint64_t high = uint64_t(int64_t(KeyPart(record, f))) << 32;
    // The flipped bit makes the low half sort unsigned. For the pair 1 and -2 the key is
    // 0x000000017FFFFFFE, for 1 and 3 it is 0x0000000180000003. A NULL second field becomes 0 and
    // so comes first within its group.
    const uint32_t low = uint32_t(KeyPart(record, index.fields[1])) ^ 0x80000000u;
    return int64_t(high | low);
  }
  if (f == kRecordIdField) return int64_t(uint32_t(RecordID(record)));  // sorted unsigned
  if (IsNull(record, f)) return INT64_MIN;
  return KeyPart(record, f);
}

void TVellDataManager::BuildKeys(TIndexHeader& index) {
  index.seekProbes = 0;  // a build that fails is earned again, not retried at once
  const size_t n = index.order.size();
  // An order that does not cover the table gets no keys; the index stays usable by comparing
  // records.
  if (n != size_t(header_.recordCount)) return;
  // Records in file order (pages in sequence), then placed by the order.
  THugeArray<int64_t> bySlot(n);
  std::vector<uint8_t> scratch;
  for (size_t s = 0; s < n; ++s) {
    const uint8_t* record = RecordPtr(int32_t(s), scratch);
    // One record whose key does not fit is enough to leave the whole index without keys.
    if (!KeyFits(index, record)) return;
    bySlot[s] = OrderKey(index, record);
  }
  PlaceKeys(index, bySlot);
}

void TVellDataManager::PlaceKeys(TIndexHeader& index, const THugeArray<int64_t>& bySlot) {
  // The iterator carries on over the chunks, so each key lands at the position of its slot.
  // `bySlot` needs an entry for every slot in the order.
  auto slot = index.order.begin();
  index.keys.assign(index.order.size(), [&](int64_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i, ++slot) out[i] = bySlot[size_t(*slot)];
  });
  index.keyed = true;
}

bool TVellDataManager::KeysFor(TIndexHeader& index) {
  // True means that keys are there to be searched. False is no error: the caller has to find the
  // record another way.
  if (index.keyed) return true;
  if (!index.valid || !Keyable(index)) return false;
  // A seek that compares records probes about log2(n) of them; once that
  // adds up to the table's size, one pass over it pays for itself.
  const int64_t n = int64_t(index.order.size());
  // For 1000 records each call adds 11, so the 91st call since the count was last reset builds the
  // keys.
  index.seekProbes += std::bit_width(uint64_t(n)) + 1;
  if (index.seekProbes < n) return false;
  BuildKeys(index);
  return index.keyed;
}

void TVellDataManager::DropKeys(TIndexHeader& index) {
  // The order itself is not touched. Keys read by probing go too, since they were remembered under
  // the same definition and count as stale after a rebuild.
  index.keyed = false;
  index.keys.clear();
  index.seekProbes = 0;
  index.probedKeys.clear();
  index.probedAt = -1;
}

bool TVellDataManager::SeekKey(int32_t i, int64_t key, int32_t& lo, int32_t& hi) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  TIndexHeader& index = indexes_.at(size_t(i));
  const bool pair = index.fields.size() == 2;
  // Refuses values that stand for NULL and, for a pair, those that a 32-bit half cannot hold.
  // False means not answered; a search that finds nothing returns true with lo equal to hi.
  if (pair ? key <= INT32_MIN || key > INT32_MAX : key == INT64_MIN) return false;
  Ensure(i);
  if (!KeysFor(index)) return false;
  if (pair) {
    // Every key whose high half is `key`.
    const int64_t first = int64_t(uint64_t(key) << 32);
    lo = int32_t(index.keys.LowerBound(first));
    hi = int32_t(index.keys.UpperBound(first | 0xFFFFFFFF));
    return true;
  }
  const auto range = KeyRun(index.keys, key);
  lo = range.first, hi = range.second;
  return true;
}

bool TVellDataManager::ProbeSeekKey(int32_t i, int64_t key, int32_t& lo, int32_t& hi,
                                    int64_t* keysRead) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  TIndexHeader& index = indexes_.at(size_t(i));
  const bool pair = index.fields.size() == 2;
  if (pair ? key <= INT32_MIN || key > INT32_MAX : key == INT64_MIN) return false;
  Ensure(i);
  if (!index.valid || !Keyable(index) || index.order.size() < kProbedOrderSize) return false;
  // Keys along an order never decrease (NULL and a stored INT32_MIN share
  // the least half of a packed key, and come first): a search by probed
  // keys reads a few keys, not as many pages of records.
  const int64_t least = pair ? int64_t(uint64_t(key) << 32) : key;
  const int64_t most = pair ? least | 0xFFFFFFFF : key;
  std::vector<uint8_t> scratch;
  // Remembered keys hold for one state of the table only, so a new change count discards them, as
  // does their growing past the limit.
  if (index.probedAt != header_.changeCount || index.probedKeys.size() > kProbedKeysKept) {
    index.probedKeys.clear();
    index.probedAt = header_.changeCount;
  }
  int64_t read = 0;
  auto keyAt = [&](int32_t position) {
    const int32_t slot = index.order[size_t(position)];
    const auto [it, added] = index.probedKeys.try_emplace(slot, 0);
    // Keys are remembered by slot, and only those really fetched are counted; SeekOrProbeKey
    // weighs that number against the cost of building all keys.
    if (added) it->second = ProbeKey(index, slot, scratch), ++read;
    return it->second;
  };
  const int32_t n = int32_t(index.order.size());
  lo = InterpolatedBound(0, n, least, keyAt);
  // Adding 1 to the greatest integer would overflow. This happens for a pair whose first value is
  // 2147483647, and as no key lies above it the run reaches to the end.
  if (most == INT64_MAX) {
    hi = n;
  } else {
    // The run of equal keys starts at lo (one key long in a unique order):
    // galloped over, then searched within the last stride.
    int32_t from = lo, to = lo;
    // Looks at lo, lo+1, lo+2, lo+4, lo+8 and so on. For a run of six, lo+4 still belongs to it
    // and lo+8 does not, so the end is sought from lo+5 to lo+8. If the key is absent the loop
    // does not start and the result is empty.
    for (int64_t stride = 1; to < n && keyAt(to) <= most; stride *= 2) {
      from = to + 1;
      to = int32_t(std::min<int64_t>(n, lo + stride));
    }
    hi = InterpolatedBound(from, to, most + 1, keyAt);
  }
  if (keysRead != nullptr) *keysRead = read;
  return true;
}

bool TVellDataManager::SeekOrProbeKey(int32_t i, int64_t key, int32_t& lo, int32_t& hi) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  TIndexHeader& index = indexes_.at(size_t(i));
  Ensure(i);
  int64_t read = 0;
  // Existing keys are the quickest, and a small order is not worth probing. SeekKey also takes
  // over when probing is refused, and its false then goes back to the caller.
  if (index.keyed || index.order.size() < kProbedOrderSize || !ProbeSeekKey(i, key, lo, hi, &read))
    return SeekKey(i, key, lo, hi);
  // The keys are built once the keys read add up to the table's size, as
  // KeysFor's estimate has it for searches that compare records.
  index.seekProbes += read;
  // Building keys leaves the order as it is, so lo and hi, found before, remain right.
  if (index.seekProbes >= int64_t(index.order.size())) BuildKeys(index);
  return true;
}

int64_t TVellDataManager::ProbeKey(const TIndexHeader& index, int32_t slot,
                                   std::vector<uint8_t>& scratch) {
  // Encrypted records are whole cipher blocks, and the log holds them as stored.
  if (header_.encrypted) return OrderKey(index, RecordPtr(slot, scratch));
  // The sources are asked in this order because the file may be behind: a record still queued in
  // the log is newer than its bytes on disk, and reading those would give an outdated key.
  if (const uint8_t* record = InPlaceRecord(slot)) return OrderKey(index, record);
  if (const uint8_t* record = pages_.Resident(slot)) return OrderKey(index, record);
  if (const uint8_t* queued = log_.NewestRecord(slot)) return OrderKey(index, queued);
  const int64_t r = layout_.recordSize;
  const int64_t at = layout_.headerSize + int64_t(slot) * r;
  // A record that does not lie wholly within the file cannot be read from it in part.
  if (at + r > dat_->Size()) return OrderKey(index, RecordPtr(slot, scratch));
  // Only the key's bytes and null flags are read, into a record otherwise
  // left as it was; a field's bytes and its flag in one read (a second read
  // of the same page would come through the mapping).
  scratch.resize(size_t(r));
  auto read = [&](int32_t from, int32_t to) {
    dat_->Seek(at + from, 0);
    dat_->ReadBuffer(scratch.data() + from, to - from);
  };
  for (int32_t f : index.fields) {
    if (f == kRecordIdField) {
      read(layout_.fieldBytes, layout_.fieldBytes + 4);
      continue;
    }
    // One read spans the null flag and the value, whichever comes first. With 40 field bytes,
    // field 9 has its flag in byte 45; a value of 4 bytes at offset 12 makes the read run from 12
    // up to 46.
    const int32_t flag = layout_.fieldBytes + 4 + f / 8, bytes = fields_[size_t(f)].offset;
    read(std::min(flag, bytes), std::max(flag + 1, bytes + fields_[size_t(f)].size));
  }
  // The rest of `scratch` holds leftovers, so nothing but the key may be taken from it.
  return OrderKey(index, scratch.data());
}

bool TVellDataManager::SeekRecordKey(int32_t i, const uint8_t* record, int32_t& lo, int32_t& hi) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  TIndexHeader& index = indexes_.at(size_t(i));
  // Looks for records with the same whole key, unlike SeekKey, which takes only the first value of
  // a pair. A NULL in a single field is turned down by SeekKey, while a pair with NULLs is
  // answered here.
  if (!Keyable(index) || !KeyFits(index, record)) return false;
  const int64_t key = OrderKey(index, record);
  if (index.fields.size() == 1) return SeekKey(i, key, lo, hi);
  Ensure(i);
  if (!KeysFor(index)) return false;
  const auto range = KeyRun(index.keys, key);
  lo = range.first, hi = range.second;
  return true;
}

int32_t TVellDataManager::FindPosition(int32_t i, int32_t slot) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  TIndexHeader& index = indexes_.at(size_t(i));
  LoadOrder(index);
  // Unlike Ensure this does not build a missing order; -1 stands for that, for a slot out of range
  // and for a slot not found.
  if (!index.valid || slot < 0 || slot >= header_.recordCount) return -1;
  // First: a build moves records in the cache.
  const bool keyed = KeysFor(index);
  std::vector<uint8_t> key, scratch;
  const uint8_t* rec = RecordPtr(slot, key);
  if (keyed) {
    const int64_t k = OrderKey(index, rec);
    const auto run = KeyRun(index.keys, k);
    const int32_t at = SlotBound(index.order, run.first, run.second, slot) - 1;
    if (at >= run.first && index.order[size_t(at)] == slot) return at;
    // If the run is not in slot order the bisection can miss, so the whole run is looked through
    // before records are compared.
    for (int32_t p = run.first; p < run.second; ++p)
      if (index.order[size_t(p)] == slot) return p;
  }
  // Reading other records may move or drop the page `rec` points into, so the record is copied
  // before the search goes on.
  std::vector<uint8_t> keep(rec, rec + layout_.recordSize);
  // The first position not before the key, then along the equal run.
  const int32_t lo = OrderBound(index.order, [&](int32_t at) {
    return CompareKeys(index, RecordPtr(at, scratch), keep.data()) < 0;
  });
  for (int32_t p = lo; p < int32_t(index.order.size()); ++p) {
    if (index.order[size_t(p)] == slot) return p;
    if (CompareKeys(index, RecordPtr(index.order[size_t(p)], scratch), keep.data()) != 0) break;
  }
  // Equal keys may be anywhere in a damaged order: fall back to a scan.
  const auto it = std::find(index.order.begin(), index.order.end(), slot);
  return it == index.order.end() ? -1 : int32_t(it - index.order.begin());
}

std::vector<bool> TVellDataManager::MaintainedIndexes() {
  // Tells for each index whether the coming change must be entered into its order. Orders still in
  // the file are loaded now, because they describe the table as it is before the change and are
  // read with its present record count.
  LoadIndexOrders();
  // Before a change, tables past 10 records rebuild what is stale.
  if (header_.recordCount > kSmallTable)
    for (auto& ix : indexes_)
      if (!ix.valid) BuildIndex(ix);
  const uint64_t now = TickCount();
  // A change counts towards the burst if it comes at most 1000 ticks after the one before; a
  // longer pause starts again at 1.
  burst_ = now - lastChangeTick_ > 1000 ? 1 : burst_ + 1;
  lastChangeTick_ = now;
  const bool all = header_.recordCount > kSmallTable || burst_ <= kBurstChanges;
  std::vector<bool> keep(indexes_.size());
  for (size_t i = 0; i < indexes_.size(); ++i) {
    // In a table of 10 records the 101st quick change leaves only the current index maintained.
    // The others are marked invalid and lose their keys, so that Ensure builds them afresh when
    // they are next used.
    keep[i] = indexes_[i].valid && (all || int32_t(i) == currentIndex_);
    if (!keep[i]) {
      indexes_[i].valid = false;
      DropKeys(indexes_[i]);
    }
  }
  return keep;
}

// ---- definitions ------------------------------------------------------------------------

int32_t TVellDataManager::FindIndex(const std::string& name) const {
  for (size_t i = 0; i < indexes_.size(); ++i)
    if (strcasecmp(indexes_[i].name.c_str(), name.c_str()) == 0) return int32_t(i);
  return -1;
}

std::vector<int32_t> TVellDataManager::ParseFieldList(const std::string& list) const {
  std::vector<int32_t> out;
  const std::string autoInc = AutoIncFieldName();
  for (const std::string& name : SplitList(list)) {
    if (strcasecmp(name.c_str(), autoInc.c_str()) == 0) {
      out.push_back(kRecordIdField);
      continue;
    }
    const int32_t found = FindFieldNo(name);
    if (found < 0) throw VTblException(1067, {}, {name});
    out.push_back(found);
  }
  return out;
}

void TVellDataManager::AddIndex(const std::string& name, const std::string& fields,
                                const std::string& caseInsensitiveFields,
                                const std::string& descendingFields, uint8_t options,
                                bool deferSave) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  TIndexHeader ix = DefineIndex(name, fields, caseInsensitiveFields, descendingFields, options);
  const bool temporary = ix.Temporary();
  // A temporary index gets its keys at once where its fields allow it; others earn them by being
  // searched. If the table is not open, only the definition is kept.
  if (open_) BuildIndex(ix, temporary);
  // Added only after the build, so a build that throws leaves the list of indexes as it was.
  indexes_.push_back(std::move(ix));
  if (open_ && !deferSave && !temporary && !readOnly_) SaveIndexesToDisk();
}

TIndexHeader TVellDataManager::DefineIndex(const std::string& name, const std::string& fields,
                                           const std::string& caseInsensitiveFields,
                                           const std::string& descendingFields,
                                           uint8_t options) const {
  if (name.empty()) throw Exception("Error in TVellDataManager.InternalAddIndex - name is empty.");
  if (name.size() > 255)
    throw Exception("Error in TVellDataManager.InternalAddIndex - name length > ." +
                    std::to_string(kMaxNameLength));
  if (SplitList(fields).empty())
    throw Exception("Error in TVellDataManager.InternalAddIndex - empty field name list");
  if (FindIndex(name) >= 0)
    throw Exception("Error in TVellDataManager.InternalAddIndex - index \"" + name +
                    "\" already exists!");
  TIndexHeader ix;
  ix.name = name;
  ix.fields = ParseFieldList(fields);
  ix.options = options;
  ix.descendingAll = options & ixDescending;
  ix.caseInsensitiveAll = options & ixCaseInsensitive;
  // The two lists only qualify fields of the index: a name in them that is not among its fields
  // has no effect.
  const auto ci = SplitList(caseInsensitiveFields), desc = SplitList(descendingFields);
  for (int32_t f : ix.fields) {
    const std::string fname = f == kRecordIdField ? AutoIncFieldName() : fields_[size_t(f)].name;
    if (f != kRecordIdField) {
      const uint8_t t = fields_[size_t(f)].type;
      if (!((t >= 1 && t <= 11) || t == ftWideString || t == ftLargeInt))
        throw Exception("Error in TVellDataManager.InternalAddIndex - unsupported field type!");
    }
    const bool text = f != kRecordIdField && IsStringType(fields_[size_t(f)].type);
    ix.ascending.push_back(!(ix.descendingAll || Listed(desc, fname)));
    // The case flag is recorded for text fields alone, even if the option asks for it throughout.
    ix.caseInsensitive.push_back(text && (ix.caseInsensitiveAll || Listed(ci, fname)));
  }
  return ix;
}

std::string TVellDataManager::FreeTemporaryIndexName() const {
  static std::mt19937 rng(std::random_device{}());
  std::string name;
  // A drawn number may be taken already, so this repeats until no index has the name.
  do name = "$_IDX_" + std::to_string(rng() % 100000);
  while (FindIndex(name) >= 0);
  return name;
}

std::string TVellDataManager::CreateTemporaryIndex(const std::string& fields,
                                                   const std::string& descendingFields,
                                                   const std::string& caseInsensitiveFields) {
  const std::string name = FreeTemporaryIndexName();
  AddIndex(name, fields, caseInsensitiveFields, descendingFields, 0, true);
  return name;
}

int32_t TVellDataManager::DeleteIndex(const std::string& name, bool deferSave) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!open_) throw Exception("Error in TVellDataManager.DeleteIndex - table is not opened.");
  if (name.empty()) throw Exception("Error in TVellDataManager.DeleteIndex - name is empty.");
  const int32_t i = FindIndex(name);
  if (i < 0)
    throw Exception("Error in TVellDataManager.DeleteIndex - index \"" + name +
                    "\" doesn't exist!");
  // At least one index has to remain, so the check comes before anything is removed.
  if (indexes_.size() == 1) throw Exception("TVellDataManager.DeleteIndex - last index deleted!");
  const bool temporary = indexes_[size_t(i)].Temporary();
  indexes_.erase(indexes_.begin() + i);
  if (currentIndex_ >= int32_t(indexes_.size())) currentIndex_ = 0;
  if (!deferSave && !temporary && !readOnly_) SaveIndexesToDisk();
  return i;
}

void TVellDataManager::CreateBuiltInIndexes(bool automatic) {
  // Saving is deferred for all of these, so that the file is not rewritten for each index; the
  // caller saves once.
  AddIndex("@" + AutoIncFieldName(), AutoIncFieldName(), "", "", ixUnique, true);
  if (!automatic) return;
  for (const TVellFieldInfo& f : fields_) {
    if (f.type == ftBytes || IsBlobType(f.type) || f.type == ftBCD) continue;
    // A text field gets two indexes, for Name "@@Name" without case and "@Name" with it, so a
    // search finds one under either case rule.
    if (IsStringType(f.type)) AddIndex("@@" + f.name, f.name, f.name, "", 0, true);
    AddIndex("@" + f.name, f.name, "", "", 0, true);
  }
}

// ---- the index file ---------------------------------------------------------------------

void TVellDataManager::SaveIndexesToDisk() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (idx_ == nullptr || readOnly_) return;
  LoadIndexOrders();  // before the file they wait in is rewritten
  // Everything is gathered in memory first, including orders that must still be built. If a build
  // throws, the file has not been touched.
  std::vector<uint8_t> out;
  auto put = [&](const void* p, size_t n) {
    out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  };
  int32_t saved = 0;
  for (const auto& ix : indexes_) saved += !ix.Temporary();
  const double version = kTableVersion;
  // The layout is the change count, the number of indexes, the version, then the definitions, and
  // after all of them the orders in the same sequence. LoadIndexes finds an order by that sequence
  // alone, so both loops must skip the same temporary indexes.
  put(&header_.changeCount, 4);
  put(&saved, 4);
  put(&version, 8);
  for (const auto& ix : indexes_) {
    if (ix.Temporary()) continue;
    uint8_t name[256];
    WriteShortString(name, ix.name);
    put(name, 256);
    const int32_t k = int32_t(ix.fields.size());
    put(&k, 4);
    put(ix.fields.data(), size_t(k) * 4);
    // One bit per field, lowest first: of three fields with the first and third ascending, the
    // byte is 5.
    std::vector<uint8_t> asc(size_t((k + 7) / 8)), ci(size_t((k + 7) / 8));
    for (int32_t i = 0; i < k; ++i) {
      if (ix.ascending[size_t(i)]) asc[size_t(i / 8)] |= uint8_t(1u << (i % 8));
      if (ix.caseInsensitive[size_t(i)]) ci[size_t(i / 8)] |= uint8_t(1u << (i % 8));
    }
    put(asc.data(), asc.size());
    put(ci.data(), ci.size());
    const uint8_t flags[3] = {uint8_t(ix.caseInsensitiveAll), uint8_t(ix.descendingAll),
                              ix.options};
    put(flags, 3);
  }
  if (header_.recordCount > 0)
    for (auto& ix : indexes_) {
      if (ix.Temporary()) continue;
      if (!ix.valid) BuildIndex(ix);
      ix.order.ForEachRun([&](const int32_t* slots, size_t count) { put(slots, count * 4); });
    }
  idx_->SetSize(0);
  idx_->Seek(0, 0);
  idx_->WriteBuffer(out.data(), int64_t(out.size()));
  // Notes which state of the table the file now describes.
  idxChangeCount_ = header_.changeCount;
}

void TVellDataManager::LoadIndexOrders() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (auto& ix : indexes_) LoadOrder(ix);
}

void TVellDataManager::LoadOrder(TIndexHeader& index) {
  // A negative storedAt means that no order waits in the file. It is reset before reading, so an
  // order is fetched once, and a failed read is not tried again.
  if (index.storedAt < 0) return;
  const size_t n = size_t(header_.recordCount);
  idx_->Seek(index.storedAt, 0);
  index.storedAt = -1;
  bool inRange = true;
  // Read in runs of 256 KiB, not a call through the container per chunk.
  std::vector<int32_t> run(std::min<size_t>(n, 65536));
  // These three outlive the callback, because the container's chunks and the runs read from the
  // file need not end together. For 100000 records the first read takes 65536 numbers and the
  // second the remaining 34464.
  size_t unread = n, have = 0, used = 0;
  try {
    index.order.assign(n, [&](int32_t* out, size_t count) {
      for (size_t done = 0; done < count;) {
        if (used == have) {
          have = std::min(run.size(), unread);
          idx_->ReadBuffer(run.data(), int64_t(have * 4));
          unread -= have;
          used = 0;
        }
        const size_t take = std::min(count - done, have - used);
        std::memcpy(out + done, run.data() + used, take * 4);
        done += take;
        used += take;
      }
      for (size_t i = 0; i < count; ++i)
        inRange = inRange && out[i] >= 0 && out[i] < header_.recordCount;
    });
  } catch (...) {
    // A half-read order is discarded with its keys, so that nothing searches it, and the error
    // goes on to the caller.
    index.order.clear();
    index.valid = false;
    DropKeys(index);
    throw;
  }
  // A slot outside the table would lead to a record that does not exist, so such an order is
  // replaced by a fresh build.
  if (!inRange) BuildIndex(index);
}

void TVellDataManager::LoadIndexes() {
  indexes_.clear();
  currentIndex_ = 0;
  // Only the definitions are read here; each order when first used.
  const int64_t size = idx_ == nullptr ? 0 : idx_->Size();
  if (size > 0) idx_->Seek(0, 0);
  int64_t pos = 0;
  // Returns false instead of reading past the end, which lets a shortened file be handled like one
  // with unusable definitions. `pos` follows the file position and later tells where the orders
  // begin.
  auto get = [&](void* p, size_t n) {
    if (n == 0) return true;
    if (pos + int64_t(n) > size) return false;
    idx_->ReadBuffer(p, int64_t(n));
    pos += int64_t(n);
    return true;
  };
  int32_t lastChange = 0, count = 0;
  double version = 0;
  bool ok = size < (int64_t(1) << 31) && get(&lastChange, 4) && get(&count, 4) &&
            get(&version, 8) && count > 0 && count < 100000;
  // Limits the field count of an index before memory is set aside for it, so a damaged number
  // cannot ask for a huge array. A table of four fields allows 250.
  const int64_t maxKeys = int64_t(header_.fieldCount + 1) * (header_.fieldCount + 1) * 10;
  for (int32_t n = 0; ok && n < count; ++n) {
    TIndexHeader ix;
    uint8_t name[256];
    int32_t k = 0;
    ok = get(name, 256) && get(&k, 4) && k > 0 && k <= maxKeys;
    if (!ok) break;
    ix.name = ReadShortString(name);
    ix.fields.resize(size_t(k));
    std::vector<uint8_t> asc(size_t((k + 7) / 8)), ci(size_t((k + 7) / 8));
    uint8_t flags[3];
    ok = get(ix.fields.data(), size_t(k) * 4) && get(asc.data(), asc.size()) &&
         get(ci.data(), ci.size()) && get(flags, 3);
    if (!ok) break;
    for (int32_t i = 0; i < k; ++i) {
      const int32_t f = ix.fields[size_t(i)];
      // A field number outside the table spoils the whole file: the loop ends and all definitions
      // read so far are dropped below.
      if (f < kRecordIdField || f >= header_.fieldCount) ok = false;
      ix.ascending.push_back((asc[size_t(i / 8)] >> (i % 8)) & 1);
      ix.caseInsensitive.push_back((ci[size_t(i / 8)] >> (i % 8)) & 1);
    }
    ix.caseInsensitiveAll = flags[0];
    ix.descendingAll = flags[1];
    ix.options = flags[2];
    indexes_.push_back(std::move(ix));
  }
  if (!ok || indexes_.empty()) {
    // No usable definitions: the built-in indexes anew, the file rewritten.
    indexes_.clear();
    CreateBuiltInIndexes(false);
    RebuildAll(true);
    if (!readOnly_) SaveIndexesToDisk();
    return;
  }
  // The stored orders are taken when the file matches the table.
  const int64_t n = header_.recordCount;
  // Both must hold: the change count shows that the orders belong to this state of the table, and
  // the size that they are all there, four bytes per record and index. Three indexes over 1000
  // records need 12000 bytes after the definitions.
  const bool current =
      lastChange == header_.changeCount && pos + int64_t(indexes_.size()) * n * 4 <= size;
  if (!current) {
    RebuildAll(true);
    if (!readOnly_) SaveIndexesToDisk();
    return;
  }
  for (auto& ix : indexes_) {
    // Only the place is noted, and LoadOrder reads it on first use. An empty table has no orders
    // to fetch.
    if (n > 0) ix.storedAt = pos;
    pos += n * 4;
  }
  idxChangeCount_ = lastChange;
}

}  // namespace kestro
