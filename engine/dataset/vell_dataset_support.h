// Small helpers that the files of TVellDataset share.
#pragma once

#include <climits>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/field_types.h"
#include "engine/common/value.h"

namespace kestro::dataset_support {

// A search value that a keyed index order can seek directly: a non-NULL
// integer (other types compare by their own rules).
inline bool IntegerKey(const TVTblValue& v, int64_t& key) {
  if (v.isNull || v.i == INT64_MIN) return false;
  switch (v.type) {
    case ftSmallInt:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeInt:
      key = v.i;
      return true;
    default:
      return false;
  }
}

inline std::string Trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return std::string(s.substr(a, b - a));
}

// Field lists separated by "," or ";" (runs count once); a list without
// names is one name.
inline std::vector<std::string> SplitFieldList(const std::string& list) {
  std::vector<std::string> names;
  std::string cur;
  for (char c : list) {
    if (c == ',' || c == ';') {
      if (!Trim(cur).empty()) names.push_back(Trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!Trim(cur).empty()) names.push_back(Trim(cur));
  if (names.empty()) names.push_back(Trim(list));
  return names;
}

inline bool IsNullDate(const TVTblValue& v) {
  if (v.isNull) return true;
  if (v.type == ftDate) return v.i == 0;
  if (v.type == ftDateTime) return std::floor(v.f / 86400000.0) == 0;
  return false;
}

}  // namespace kestro::dataset_support
