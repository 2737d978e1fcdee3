// Grouping and aggregates.
#include <algorithm>

#include "engine/common/text.h"
#include "engine/common/vtbl_exception.h"
#include "engine/dataset/vell_table.h"
#include "engine/query/operator_keys.h"
#include "engine/query/operators.h"

namespace kestro {

TVellAOGroupBy::TVellAOGroupBy(std::unique_ptr<TVellAO> child, std::vector<int> groupColumns,
                               bool noGroupList)
    : groupColumns_(std::move(groupColumns)), noGroupList_(noGroupList) {
  // The child is moved first, so everything below reads it through left_; the parameter is null
  // from here on.
  left_ = std::move(child);
  name_ = left_->Name();
  columns_ = left_->Columns();
  for (auto& c : columns_) c.hidden = true;
}

// Checks that plain columns in the select list are grouped ones: with GROUP BY a, selecting b
// raises 49, and an unknown name raises 48. Expressions are not checked here.
void TVellAOGroupBy::SetSelectList(const std::vector<TVTblSelectListItem>& items, bool star,
                                   bool distinct) {
  if (!star)
    for (const TVTblSelectListItem& item : items) {
      if (item.isExpression || item.allColumns) continue;
      std::vector<int> found;
      if (FindColumns(item.columnName, item.qualifier, found) == 0)
        throw VTblException(48, {}, {name_, item.columnName});
      if (std::find(groupColumns_.begin(), groupColumns_.end(), found[0]) == groupColumns_.end())
        throw VTblException(49, {},
                            {name_, item.columnName, found[0], columns_[size_t(found[0])].name});
    }
  // Comes after the check, which compares input positions, and before the remapping, which needs
  // columnMap_. If columnMap_[2] is 0, group column 2 becomes 0.
  TVellAO::SetSelectList(items, star, distinct);
  // The grouping reads its input's columns at their input positions.
  for (int& g : groupColumns_)
    if (!columnMap_.empty()) g = columnMap_[size_t(g)];
}

// Tries to build the single result row from the table's row count and IndexExtreme. The row is
// local until the end, so returning false at any point leaves rows_ untouched for the full pass in
// Open.
bool TVellAOGroupBy::OpenByIndex() {
  // Count(*), Max and Min over a whole table need no pass over its rows.
  auto* scan = dynamic_cast<TVellAOTable*>(left_.get());
  // HAVING, a filter or a child other than a plain table makes the table's own totals unusable.
  if (!noGroupList_ || having_ || scan == nullptr || scan->HasFilter()) return false;
  std::vector<TVTblValue> row(columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (!columns_[i].computed) continue;
    auto* agg = dynamic_cast<TVTblExprNodeAggregated*>(columns_[i].expression->Root());
    // The aggregate must be the whole expression: Max(a) qualifies, Max(a) + 1 has another root
    // and falls back to the full pass.
    if (agg == nullptr || agg->Distinct()) return false;
    if (agg->Op() == opCountAll) {
      row[i] = TVTblValue::Integer(int32_t(scan->RowCount()));
      continue;
    }
    if (agg->Op() != opMax && agg->Op() != opMin) return false;
    auto* field = dynamic_cast<TVTblExprNodeField*>(agg->Children()[0].get());
    if (field == nullptr) return false;
    std::vector<int> found;
    // The argument must be a bare field that matches exactly one column of the table.
    if (scan->FindColumns(field->Name(), field->Qualifier(), found) != 1) return false;
    row[i] = scan->Dataset().IndexExtreme(found[0], agg->Op() == opMax);
  }
  rows_.assign(1, std::move(row));
  current_ = 0;
  return true;
}

// Reads the whole input into memory, sorts it by the group columns so that equal keys lie
// together, then closes one group per run of equal keys.
void TVellAOGroupBy::Open() {
  // The child is opened first, as OpenByIndex asks it for counts and extremes.
  left_->Open();
  if (OpenByIndex()) return;
  std::vector<std::vector<TVTblValue>> input;
  for (bool ok = left_->First(); ok; ok = left_->Next()) input.push_back(left_->CurrentRow());
  // Place input values as this operator's columns.
  for (auto& row : input) PlaceRow(row);
  std::vector<std::shared_ptr<TVTblExpression>> computed;
  std::vector<size_t> computedAt;
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i].computed) computed.push_back(columns_[i].expression), computedAt.push_back(i);
  if (having_) having_->Bind(this);
  // Each type is compared with itself: one that cannot be compared raises 52 before the sort, even
  // when there are no rows.
  for (int g : groupColumns_)
    if (KeyTypes(columns_[size_t(g)].type, columns_[size_t(g)].type) != TKeyTypes::Comparable)
      throw VTblException(52);
  try {
    // Stability matters: the first row of a run is the first one read, and closeGroup takes the
    // group's plain column values from it.
    std::stable_sort(input.begin(), input.end(), [&](const auto& a, const auto& b) {
      return CompareKeyValues(KeyOf(a, groupColumns_), KeyOf(b, groupColumns_), true) < 0;
    });
  } catch (const VTblException& e) {
    // A type failure inside the comparison is reported as a grouping error, 52 for native error 28
    // and 51 otherwise; other exceptions pass unchanged.
    if (IsTypeFailure(e)) throw VTblException(e.NativeError() == 28 ? 52 : 51);
    throw;
  }
  rows_.clear();
  // Aggregates read the row being accumulated through this operator.
  std::vector<std::vector<TVTblValue>> output;
  size_t start = 0;
  auto closeGroup = [&](size_t from, size_t to) {
    // The same expression objects serve every group, so totals of the previous one must be
    // cleared.
    for (auto& e : computed) e->ResetAggregates();
    if (having_) having_->ResetAggregates();
    rows_ = {};
    for (size_t r = from; r < to; ++r) {
      rows_.assign(1, input[r]);
      current_ = 0;
      for (auto& e : computed) e->Accumulate();
      if (having_) having_->Accumulate();
    }
    std::vector<TVTblValue> out =
        from < to ? input[from] : std::vector<TVTblValue>(columns_.size(), TVTblValue());
    // rows_ gets a copy, so results written into out do not change what the remaining expressions
    // read.
    rows_.assign(1, out);
    current_ = 0;
    for (size_t k = 0; k < computed.size(); ++k) out[computedAt[k]] = computed[k]->Evaluate(this);
    if (having_) {
      // Placed again with the computed values filled in, so that HAVING can read them.
      rows_.assign(1, out);
      const TVTblValue& h = having_->Evaluate(this);
      // A NULL or zero condition drops the group.
      if (h.isNull || h.i == 0) return;
    }
    output.push_back(std::move(out));
  };
  if (noGroupList_) {
    // Called even for empty input, so an aggregate without GROUP BY still yields one row, unless
    // HAVING drops it.
    closeGroup(0, input.size());
  } else {
    // Runs one past the last row to close the final group. For keys 1, 1, 2: r = 1 continues, r =
    // 2 closes rows 0 to 1, r = 3 closes row 2. Empty input never enters the loop and gives no
    // groups.
    for (size_t r = 1; r <= input.size(); ++r) {
      if (r < input.size() && CompareKeyValues(KeyOf(input[r], groupColumns_),
                                               KeyOf(input[start], groupColumns_), true) == 0)
        continue;
      closeGroup(start, r);
      start = r;
    }
  }
  // Until here rows_ served as the one-row window for the aggregates; now it takes the results.
  rows_ = std::move(output);
  current_ = 0;
}

}  // namespace kestro
