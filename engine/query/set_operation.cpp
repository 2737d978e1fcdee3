// UNION, INTERSECT and EXCEPT.
#include <algorithm>

#include "engine/common/text.h"
#include "engine/common/vtbl_exception.h"
#include "engine/query/operator_keys.h"
#include "engine/query/operators.h"

namespace kestro {

// The type numbers are 0 for UNION, 1 for INTERSECT and 2 for EXCEPT, as TVellSQLUnion::Build
// passes them.
TVellAOUnion::TVellAOUnion(std::unique_ptr<TVellAO> left, std::unique_ptr<TVellAO> right, int type,
                           bool all, bool corresponding, std::vector<std::string> correspondingBy)
    : type_(type), all_(all), corresponding_(corresponding), by_(std::move(correspondingBy)) {
  left_ = std::move(left);
  right_ = std::move(right);
  name_ = left_->Name();
  if (type_ < 0 || type_ > 2) throw VTblException(40, {}, {type_});
}

void TVellAOUnion::Open() {
  left_->Open();
  right_->Open();
  const std::vector<int> lv = left_->VisibleColumns(), rv = right_->VisibleColumns();
  std::vector<std::pair<int, int>> pairs;
  // A BY list settles the output columns and their order. A listed name that is absent from either
  // side makes no pair, and the error comes only when no pair at all is left.
  if (!by_.empty()) {
    for (const std::string& n : by_) {
      int a = -1, b = -1;
      for (int p : lv)
        if (SameTextAscii(left_->Columns()[size_t(p)].name, n)) a = p;
      for (int p : rv)
        if (SameTextAscii(right_->Columns()[size_t(p)].name, n)) b = p;
      if (a >= 0 && b >= 0) pairs.emplace_back(a, b);
    }
  } else if (corresponding_) {
    // A left column takes the first right column of the same name; the break keeps it from pairing
    // twice.
    for (int p : lv)
      for (int q : rv)
        if (SameTextAscii(left_->Columns()[size_t(p)].name, right_->Columns()[size_t(q)].name)) {
          pairs.emplace_back(p, q);
          break;
        }
  } else {
    // Without CORRESPONDING, columns pair by position up to the shorter side: 3 columns against 2
    // give 2 pairs.
    for (size_t i = 0; i < lv.size() && i < rv.size(); ++i) pairs.emplace_back(lv[i], rv[i]);
  }
  if (pairs.empty()) throw VTblException(corresponding_ ? 37 : 36, {}, {0});
  columns_.clear();
  for (const auto& [a, b] : pairs) {
    TVTblFieldLink c = left_->Columns()[size_t(a)];
    // The output columns describe values already read into rows_, so the left column's expression
    // and flags must not be carried over.
    c.hidden = false;
    c.computed = false;
    c.expression.reset();
    columns_.push_back(std::move(c));
  }
  // Reads a whole side into memory with its values in the order of pairs, so value i of a left row
  // lines up with value i of a right row.
  auto take = [&](TVellAO& side, bool isLeft) {
    std::vector<std::vector<TVTblValue>> out;
    for (bool ok = side.First(); ok; ok = side.Next()) {
      std::vector<TVTblValue> row;
      for (const auto& [a, b] : pairs) {
        TVTblValue v;
        side.ReadValue(isLeft ? a : b, v);
        row.push_back(std::move(v));
      }
      out.push_back(std::move(row));
    }
    return out;
  };
  std::vector<std::vector<TVTblValue>> lrows = take(*left_, true), rrows = take(*right_, false);
  rows_.clear();
  if (type_ == 0) {
    rows_ = std::move(lrows);
    for (auto& r : rrows) rows_.push_back(std::move(r));
    // Both sides' rows stay in rows_ here; a UNION without ALL adds only the list of output column
    // names, such as a;b.
    if (!all_) {
      std::string names;
      for (const auto& c : columns_) names += (names.empty() ? "" : ";") + c.name;
      distinct_ = names;
    }
  } else {
    // Pairs whose types cannot be compared fail before any row is.
    for (const auto& [a, b] : pairs) {
      const TVTblFieldLink& l = left_->Columns()[size_t(a)];
      const TVTblFieldLink& r = right_->Columns()[size_t(b)];
      const TKeyTypes kt = KeyTypes(l.type, r.type);
      if (kt != TKeyTypes::Comparable)
        throw VTblException(kt == TKeyTypes::NoCast ? 38 : 39, {}, {l.name, r.name});
    }
    auto less = [](const auto& a, const auto& b) { return CompareKeyValues(a, b, true) < 0; };
    try {
      std::sort(rrows.begin(), rrows.end(), less);
      for (auto& l : lrows) {
        const bool found = std::binary_search(rrows.begin(), rrows.end(), l, less);
        // INTERSECT keeps a left row that was found, EXCEPT one that was not: left 1, 2, 3 against
        // right 2, 3, 4 gives 2, 3 or 1.
        if (found == (type_ == 1)) rows_.push_back(std::move(l));
      }
    } catch (const VTblException& e) {
      if (!IsTypeFailure(e)) throw;
      throw VTblException(e.NativeError() == 28 ? 39 : 38, {},
                          {left_->Columns()[size_t(pairs[0].first)].name,
                           right_->Columns()[size_t(pairs[0].second)].name});
    }
  }
  current_ = 0;
}

}  // namespace kestro
