/*
 * Helps operators build, check and compare keys made of several column values. KeyOf picks the key
 * out of a row and CompareKeyValues orders two such keys, while KeyTypes tells beforehand whether
 * two column types can meet at all. IsTypeFailure recognises the errors that a join reports again
 * with its column names.
 */
#include "engine/query/operator_keys.h"

#include <algorithm>
#include <random>

#include "engine/common/field_types.h"
#include "engine/tables/table_format.h"

namespace kestro {

uint32_t RandomBelow(uint32_t bound) {
  static std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<uint32_t>(0, bound - 1)(engine);
}

// The first differing value decides: (1, 5) against (1, 7) gives -1. A null sorts before any
// value. b must be at least as long as a.
int CompareKeyValues(const std::vector<TVTblValue>& a, const std::vector<TVTblValue>& b,
                     bool nullsEqual) {
  for (size_t k = 0; k < a.size(); ++k) {
    if (a[k].isNull || b[k].isNull) {
      if (a[k].isNull && b[k].isNull) {
        if (nullsEqual) continue;
        return -1;
      }
      return a[k].isNull ? -1 : 1;
    }
    const TVTblCompareResult r = CompareValues(a[k], b[k]);
    if (r == TVTblCompareResult::Less) return -1;
    if (r == TVTblCompareResult::Greater) return 1;
  }
  return 0;
}

namespace {

// The types CompareValues orders.
bool IsComparableType(uint8_t t) {
  switch (t) {
    case ftSmallInt:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeInt:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftString:
    case ftWideString:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Blobs are tested first, so they give NoCompare whatever the other type is.
TKeyTypes KeyTypes(uint8_t a, uint8_t b) {
  if (IsBlobType(a) || IsBlobType(b)) return TKeyTypes::NoCompare;
  const uint8_t common = CommonType(a, b);
  if (common == 0) return TKeyTypes::NoCast;
  return IsComparableType(common) ? TKeyTypes::Comparable : TKeyTypes::NoCompare;
}

bool IsTypeFailure(const VTblException& e) {
  const int code = e.NativeError();
  return code == 25 || code == 28 || code == 2092 || code == 2093;
}

bool AnyNull(const std::vector<TVTblValue>& key) {
  return std::any_of(key.begin(), key.end(), [](const TVTblValue& v) { return v.isNull; });
}

// The key follows the order of columns, not that of the row.
std::vector<TVTblValue> KeyOf(const std::vector<TVTblValue>& row, const std::vector<int>& columns) {
  std::vector<TVTblValue> key;
  key.reserve(columns.size());
  for (int c : columns) key.push_back(row[size_t(c)]);
  return key;
}

}  // namespace kestro
