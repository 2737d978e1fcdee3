// Joins of two inputs on key columns, and cross joins.
#include <algorithm>

#include "engine/common/text.h"
#include "engine/common/vtbl_exception.h"
#include "engine/dataset/vell_table.h"
#include "engine/query/operator_keys.h"
#include "engine/query/operators.h"

namespace kestro {

TVellAOJoin::TVellAOJoin(std::unique_ptr<TVellAO> left, std::unique_ptr<TVellAO> right,
                         int joinType, std::vector<int> leftKeys, std::vector<int> rightKeys)
    : joinType_(joinType), leftKeys_(std::move(leftKeys)), rightKeys_(std::move(rightKeys)) {
  left_ = std::move(left);
  right_ = std::move(right);
  name_ = left_->Name() + "_" + right_->Name();
  if (joinType_ != 0) {
    if (leftKeys_.size() != rightKeys_.size())
      throw VTblException(6, {}, {int(leftKeys_.size()), int(rightKeys_.size())});
    // An outer join may join on a condition alone (nested loops).
    if (leftKeys_.empty() && joinType_ < 3) throw VTblException(22, {}, {0});
  }
  // Keys whose types cannot be compared fail before any index is wished.
  for (size_t k = 0; k < leftKeys_.size() && k < rightKeys_.size(); ++k) {
    const TVTblFieldLink& a = left_->Columns().at(size_t(leftKeys_[k]));
    const TVTblFieldLink& b = right_->Columns().at(size_t(rightKeys_[k]));
    const TKeyTypes kt = KeyTypes(a.type, b.type);
    if (kt != TKeyTypes::Comparable)
      throw VTblException(kt == TKeyTypes::NoCast ? 26 : 29, {}, {a.name, b.name});
  }
  for (const auto& c : left_->Columns()) columns_.push_back(c);
  for (const auto& c : right_->Columns()) columns_.push_back(c);
  for (auto& c : columns_) c.hidden = false;
  MakeUniqueNames();
}

void TVellAOJoin::MakeUniqueNames() {
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].name.empty()) columns_[i].name = "EXPR" + std::to_string(RandomBelow(100000));
    auto taken = [&](const std::string& n) {
      for (size_t k = 0; k < i; ++k)
        if (SameTextAscii(columns_[k].name, n)) return true;
      return false;
    };
    if (!taken(columns_[i].name)) continue;
    // IdRes, IdRes_1, IdRes_12, IdRes_123, ...
    std::string candidate = columns_[i].name + "_1";
    for (int attempt = 2; taken(candidate); ++attempt) candidate += std::to_string(attempt);
    columns_[i].name = candidate;
  }
}

void TVellAOJoin::AddMatchCondition(std::unique_ptr<TVTblExpression> condition) {
  condition->Bind(this);
  match_.push_back(std::move(condition));
}

void TVellAOJoin::RebindConditions() {
  TVellAO::RebindConditions();
  for (auto& m : match_) m->Bind(this);
}

bool TVellAOJoin::Matches(std::vector<TVTblValue>& row) {
  if (match_.empty()) return true;
  rows_.push_back(std::move(row));
  current_ = rows_.size() - 1;
  const bool ok = AllHold(match_);
  row = std::move(rows_.back());
  rows_.pop_back();
  return ok;
}

[[noreturn]] void TVellAOJoin::RaiseKeyTypeFailure(const VTblException& e) const {
  // Name the first key pair whose types cannot meet; else the first pair.
  if (leftKeys_.empty()) throw e;
  const size_t k = 0;
  const int code = e.NativeError() == 28 ? 29 : 26;
  throw VTblException(
      code, {},
      {left_->Columns()[size_t(leftKeys_[k])].name, right_->Columns()[size_t(rightKeys_[k])].name});
}

void TVellAOJoin::Open() {
  left_->Open();
  right_->Open();
  try {
    Produce();
  } catch (const VTblException& e) {
    if (IsTypeFailure(e)) RaiseKeyTypeFailure(e);
    throw;
  }
  FilterRows();
  ComputeColumns();
}

bool TVellAOJoin::Keep(std::vector<TVTblValue>& row, bool paired) {
  PlaceRow(row);
  if (paired && !Matches(row)) return false;
  rows_.push_back(std::move(row));
  return true;
}

void TVellAOJoin::AddSide(std::vector<TVTblValue>& row, TRow* side, bool take,
                          const std::vector<TVTblFieldLink>& columns) {
  for (size_t i = 0; i < columns.size(); ++i)
    if (side == nullptr)
      row.push_back(TVTblValue::Null(columns[i].type));
    else if (take)
      row.push_back(std::move((*side)[i]));
    else
      row.push_back((*side)[i]);
}

bool TVellAOJoin::Emit(TRow* left, TRow* right, bool takeLeft, bool takeRight) {
  std::vector<TVTblValue> row;
  row.reserve(left_->Columns().size() + right_->Columns().size());
  AddSide(row, left, takeLeft, left_->Columns());
  AddSide(row, right, takeRight, right_->Columns());
  return Keep(row, left != nullptr && right != nullptr);
}

bool TVellAOJoin::EmitSeeked(TRow& row, TVellAOTable& scan, bool scanIsLeft, bool takeRow) {
  const size_t leftWidth = left_->Columns().size(), rightWidth = right_->Columns().size();
  std::vector<TVTblValue> joined;
  joined.reserve(leftWidth + rightWidth);
  if (!scanIsLeft) AddSide(joined, &row, takeRow, left_->Columns());
  const size_t from = joined.size(), width = scanIsLeft ? leftWidth : rightWidth;
  joined.resize(from + width);
  for (size_t i = 0; i < width; ++i) scan.ReadValue(int(i), joined[from + i]);
  if (scanIsLeft) AddSide(joined, &row, takeRow, right_->Columns());
  return Keep(joined, true);
}

bool TVellAOJoin::ReadRight(std::vector<TRow>& rows, bool resume, size_t most) {
  for (bool ok = resume || right_->First(); ok; ok = right_->Next()) {
    if (rows.size() >= most) return true;
    rows.push_back(right_->CurrentRow());
  }
  return false;
}

TVellAOJoin::TKeyed TVellAOJoin::InKeyOrder(std::vector<TRow>&& rows,
                                            const std::vector<int>& keys) {
  TKeyed side;
  side.rows = std::move(rows);
  side.order.resize(side.rows.size());
  for (size_t i = 0; i < side.rows.size(); ++i)
    side.order[i] = i, side.keys.push_back(KeyOf(side.rows[i], keys));
  std::stable_sort(side.order.begin(), side.order.end(), [&](size_t a, size_t b) {
    return CompareKeyValues(side.keys[a], side.keys[b]) < 0;
  });
  return side;
}

void TVellAOJoin::Produce() {
  rows_.clear();
  std::vector<TRow> rrows;
  bool resume = false;  // the right cursor is on a row not yet read
  // A right side that its filter leaves a few rows (the filings of one
  // resource) against a large table on the left: each right key is sought
  // in the left table, which is never read whole.
  auto* leftScan = dynamic_cast<TVellAOTable*>(left_.get());
  if (leftScan != nullptr && joinType_ == 1 && !leftKeys_.empty() && match_.empty()) {
    resume = ReadRight(rrows, false, size_t(leftScan->RowCount() / 16));
    if (!resume) {
      TKeyed right = InKeyOrder(std::move(rrows), rightKeys_);
      return SeekJoin(right, *leftScan, true);
    }
  }
  std::vector<TRow> lrows;
  for (bool ok = left_->First(); ok; ok = left_->Next()) lrows.push_back(left_->CurrentRow());
  if (leftKeys_.empty()) {
    ReadRight(rrows, resume);
    return NestedLoops(lrows, rrows);
  }
  // Both sides in ascending key order, as a merge join reads them.
  TKeyed left = InKeyOrder(std::move(lrows), leftKeys_);
  auto* scan = dynamic_cast<TVellAOTable*>(right_.get());
  // Seeking each left key in the right table's index pays while the left
  // side is small beside the right; a right side that its filter leaves
  // small is cheaper read whole and merged. Into a unique key a seek reads
  // one row for each left row, never more than a merge would read, and
  // gives the rows in the merge's order.
  if (scan != nullptr && (joinType_ == 1 || joinType_ == 3) &&
      (int64_t(left.rows.size()) * 16 < scan->RowCount() || scan->SeekIsUnique(rightKeys_)))
    return SeekJoin(left, *scan, false);
  ReadRight(rrows, resume);
  TKeyed right = InKeyOrder(std::move(rrows), rightKeys_);
  MergeJoin(left, right);
}

void TVellAOJoin::NestedLoops(std::vector<TRow>& lrows, std::vector<TRow>& rrows) {
  // A cross join, or an outer join on a condition without equalities.
  const bool leftOuter = joinType_ == 3 || joinType_ == 5,
             rightOuter = joinType_ == 4 || joinType_ == 5;
  std::vector<char> rightMatched(rrows.size(), 0);
  for (auto& l : lrows) {
    bool matched = false;
    for (size_t b = 0; b < rrows.size(); ++b)
      if (Emit(&l, &rrows[b])) matched = true, rightMatched[b] = 1;
    if (!matched && leftOuter) Emit(&l, nullptr);
  }
  for (size_t b = 0; rightOuter && b < rrows.size(); ++b)
    if (!rightMatched[b]) Emit(nullptr, &rrows[b]);
}

void TVellAOJoin::SeekJoin(TKeyed& keyed, TVellAOTable& scan, bool scanIsLeft) {
  // Each key sought in the other table's index: that side is read no
  // further than its matches. The pairs come out left side first, as a
  // merge would give them.
  const bool keyedOuter = !scanIsLeft && (joinType_ == 3 || joinType_ == 5);
  const std::vector<int>& scanKeys = scanIsLeft ? leftKeys_ : rightKeys_;
  const std::vector<size_t>& order = keyed.order;
  std::vector<int32_t> slots;
  for (size_t run = 0, end = 0; run < order.size(); run = end) {
    // A run of equal keys is sought once.
    const TRow& key = keyed.keys[order[run]];
    for (end = run + 1; end < order.size(); ++end)
      if (CompareKeyValues(keyed.keys[order[end]], key) != 0) break;
    slots.clear();
    if (!AnyNull(key)) scan.Seek(scanKeys, key, slots);
    if (scanIsLeft) {
      for (size_t k = 0; k < slots.size(); ++k) {
        scan.ReadSlot(slots[k]);
        for (size_t i = run; i < end; ++i)
          EmitSeeked(keyed.rows[order[i]], scan, true, k + 1 == slots.size());
      }
    } else {
      for (size_t i = run; i < end; ++i) {
        bool matched = false;
        for (size_t k = 0; k < slots.size(); ++k) {
          scan.ReadSlot(slots[k]);
          // The keyed row's last pairing takes its values, unless an ON
          // condition may refuse it (it may be emitted alone after).
          const bool last = k + 1 == slots.size() && match_.empty();
          if (EmitSeeked(keyed.rows[order[i]], scan, false, last)) matched = true;
        }
        if (!matched && keyedOuter) Emit(&keyed.rows[order[i]], nullptr);
      }
    }
    scan.ReadSlot(-1);
  }
}

void TVellAOJoin::MergeJoin(TKeyed& left, TKeyed& right) {
  const bool leftOuter = joinType_ == 3 || joinType_ == 5,
             rightOuter = joinType_ == 4 || joinType_ == 5;
  auto lrow = [&](size_t i) { return &left.rows[left.order[i]]; };
  auto rrow = [&](size_t j) { return &right.rows[right.order[j]]; };
  size_t i = 0, j = 0;
  while (i < left.order.size() && j < right.order.size()) {
    const auto& lk = left.keys[left.order[i]];
    const auto& rk = right.keys[right.order[j]];
    if (AnyNull(lk)) {
      if (leftOuter) Emit(lrow(i), nullptr);
      ++i;
      continue;
    }
    if (AnyNull(rk)) {
      if (rightOuter) Emit(nullptr, rrow(j));
      ++j;
      continue;
    }
    const int c = CompareKeyValues(lk, rk);
    if (c < 0) {
      if (leftOuter) Emit(lrow(i), nullptr);
      ++i;
    } else if (c > 0) {
      if (rightOuter) Emit(nullptr, rrow(j));
      ++j;
    } else {
      // The runs of equal keys on both sides pair with each other.
      size_t i2 = i, j2 = j;
      while (i2 < left.order.size() && CompareKeyValues(left.keys[left.order[i2]], lk) == 0) ++i2;
      while (j2 < right.order.size() && !AnyNull(right.keys[right.order[j2]]) &&
             CompareKeyValues(right.keys[right.order[j2]], rk) == 0)
        ++j2;
      std::vector<char> rightMatched(j2 - j, 0);
      for (size_t a = i; a < i2; ++a) {
        bool matched = false;
        for (size_t b = j; b < j2; ++b)
          if (Emit(lrow(a), rrow(b))) matched = true, rightMatched[b - j] = 1;
        if (!matched && leftOuter) Emit(lrow(a), nullptr);
      }
      for (size_t b = j; rightOuter && b < j2; ++b)
        if (!rightMatched[b - j]) Emit(nullptr, rrow(b));
      i = i2, j = j2;
    }
  }
  for (; leftOuter && i < left.order.size(); ++i) Emit(lrow(i), nullptr);
  for (; rightOuter && j < right.order.size(); ++j) Emit(nullptr, rrow(j));
}

}  // namespace kestro
