// What every operator does: columns, the select list, filters and its rows.
#include <algorithm>

#include "engine/common/text.h"
#include "engine/common/vtbl_exception.h"
#include "engine/query/operator_keys.h"
#include "engine/query/operators.h"
#include "engine/query/statements.h"

namespace kestro {

TVellAO::~TVellAO() = default;

// The cursor is an index into rows_, and current_ == rows_.size() means "no current row". An empty
// result is in that state at once and gives false.
bool TVellAO::First() {
  current_ = 0;
  return current_ < rows_.size();
}

bool TVellAO::Next() {
  // The cursor stops one past the last row, so further calls keep giving false.
  if (current_ < rows_.size()) ++current_;
  return current_ < rows_.size();
}

void TVellAO::AddFilter(std::unique_ptr<TVTblExpression> condition) {
  condition->Bind(this);
  filters_.push_back(std::move(condition));
}

// Returns a copy that the caller owns, or null when there are no filters. Several filters become
// the children of one AND node; a single one is cloned as it is.
std::unique_ptr<TVTblExpression> TVellAO::FilterCondition() const {
  if (filters_.empty()) return nullptr;
  TVTblNodePtr root;
  if (filters_.size() == 1) {
    root = filters_[0]->Root()->Clone();
  } else {
    root = std::make_unique<TVTblExprNodeBoolean>(opAnd);
    for (const auto& f : filters_) root->Add(f->Root()->Clone());
  }
  return std::make_unique<TVTblExpression>(std::move(root));
}

// Appends the matches to positions without clearing it and returns how many it added. An empty
// qualifier fits every column, otherwise it must equal the column's table or alias. Hidden columns
// are found too.
int TVellAO::FindColumns(std::string_view name, std::string_view qualifier,
                         std::vector<int>& positions) const {
  int found = 0;
  for (size_t i = 0; i < columns_.size(); ++i) {
    const TVTblFieldLink& c = columns_[i];
    if (!qualifier.empty() && !SameTextAscii(qualifier, c.table) &&
        !(c.alias.size() && SameTextAscii(qualifier, c.alias)))
      continue;
    if (name == "*" || SameTextAscii(c.name, name) || SameTextAscii(c.displayName, name)) {
      positions.push_back(int(i));
      ++found;
    }
  }
  return found;
}

std::string TVellAO::ColumnName(int position) const {
  if (position < 0 || size_t(position) >= columns_.size())
    throw VTblException(11, {}, {name_, position});
  return columns_[size_t(position)].name;
}

uint8_t TVellAO::ColumnType(int position) const {
  if (position < 0 || size_t(position) >= columns_.size())
    throw VTblException(45, {}, {name_, position});
  return columns_[size_t(position)].type;
}

int TVellAO::ColumnSize(int position) const {
  if (position < 0 || size_t(position) >= columns_.size())
    throw VTblException(42, {}, {name_, position});
  return columns_[size_t(position)].size;
}

void TVellAO::ReadValue(int position, TVTblValue& value) {
  if (position < 0 || size_t(position) >= columns_.size())
    throw VTblException(41, {}, {name_, position});
  // With no current row, or a row shorter than the column list, the value is a null of the
  // column's type and not an error.
  if (current_ >= rows_.size() || size_t(position) >= rows_[current_].size()) {
    value = TVTblValue::Null(columns_[size_t(position)].type);
    return;
  }
  value = rows_[current_][size_t(position)];
}

// Follows the left inputs down to the operator that has none and asks its source; right inputs are
// not consulted.
bool TVellAO::LastAutoInc(std::string_view table, bool inMemory, std::string_view password,
                          int32_t& value) {
  if (left_) return left_->LastAutoInc(table, inMemory, password, value);
  return autoIncSource_ != nullptr && autoIncSource_->LastAutoInc(table, inMemory, password, value);
}

// Includes hidden columns, so an index into the row is also an index into columns_; the key
// positions of a join depend on this.
std::vector<TVTblValue> TVellAO::CurrentRow() {
  std::vector<TVTblValue> row(columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) ReadValue(int(i), row[i]);
  return row;
}

std::vector<int> TVellAO::VisibleColumns() const {
  std::vector<int> out;
  for (size_t i = 0; i < columns_.size(); ++i)
    if (!columns_[i].hidden) out.push_back(int(i));
  return out;
}

void TVellAO::SetSelectList(const std::vector<TVTblSelectListItem>& items, bool star,
                            bool distinct) {
  if (star) {
    for (auto& c : columns_) c.hidden = false;
  } else {
    for (auto& c : columns_) c.hidden = true;
    // Selected columns come in select-list order: computed columns are
    // appended, so the list order is kept by an explicit permutation.
    std::vector<int> order;
    for (const TVTblSelectListItem& item : items) {
      if (item.isExpression) {
        TVTblFieldLink link;
        link.name = !item.alias.empty() ? item.alias : "Expr" + std::to_string(RandomBelow(100000));
        link.displayName = link.name;
        if (item.alias.empty())
          link.label = item.text.empty() ? item.expression->SQLText() : item.text;
        link.computed = true;
        link.expression = item.expression;
        // Binding comes first, as the type, size and aggregate flag read below are those of the
        // bound expression.
        item.expression->Bind(this);
        link.type = item.expression->DataType();
        link.size = item.expression->DataSize();
        link.aggregate = item.expression->IsAggregate();
        columns_.push_back(std::move(link));
        order.push_back(int(columns_.size() - 1));
        continue;
      }
      for (int p : ColumnsOfItem(item)) {
        if (!item.allColumns)
          columns_[size_t(p)].displayName = item.alias.empty() ? item.columnName : item.alias;
        order.push_back(p);
      }
    }
    // Rebuild the column list in selected order, hidden columns after.
    std::vector<TVTblFieldLink> reordered;
    // Maps old positions to new ones, -1 meaning not placed yet. For columns a, b, c and the list
    // "c, a", order is {2, 0}, the new columns are c, a and hidden b, and the map ends as {1, 2,
    // 0}. A position listed twice is placed once.
    std::vector<int> map(columns_.size(), -1);
    for (int p : order) {
      if (map[size_t(p)] >= 0) continue;
      map[size_t(p)] = int(reordered.size());
      reordered.push_back(columns_[size_t(p)]);
      reordered.back().hidden = false;
      // From here on a renamed plain column goes by its alias, also in the distinct_ list built
      // below.
      if (!reordered.back().computed && reordered.back().displayName != reordered.back().name &&
          !reordered.back().displayName.empty())
        reordered.back().name = reordered.back().displayName;
    }
    for (size_t i = 0; i < columns_.size(); ++i)
      if (map[i] < 0) {
        map[i] = int(reordered.size());
        reordered.push_back(columns_[i]);
      }
    // Kept for PlaceRow, which moves the values of each produced row in the same way.
    columnMap_ = map;
    columns_ = std::move(reordered);
    // Expressions were bound to the old positions: bind them again.
    for (auto& c : columns_)
      if (c.computed) c.expression->Bind(this);
    RebindConditions();
  }
  if (distinct) {
    std::string names;
    for (int p : VisibleColumns()) names += (names.empty() ? "" : ";") + columns_[size_t(p)].name;
    distinct_ = names;
  }
}

void TVellAO::RebindConditions() {
  for (auto& f : filters_) f->Bind(this);
}

// "*" gives every column that fits the qualifier; a plain name gives the first match only, even
// when several columns share it.
std::vector<int> TVellAO::ColumnsOfItem(const TVTblSelectListItem& item) {
  std::vector<int> found;
  const std::string name = item.allColumns ? "*" : item.columnName;
  if (FindColumns(name, item.qualifier, found) == 0) throw VTblException(33, {}, {name});
  if (!item.allColumns) found.resize(1);
  return found;
}

// A null result counts as not true, as in SQL, and the first condition that fails ends the test.
// An empty list holds. Any non-null result that is not Boolean raises 47.
bool TVellAO::AllHold(const std::vector<std::unique_ptr<TVTblExpression>>& conditions) {
  for (auto& c : conditions) {
    const TVTblValue& r = c->Evaluate(this);
    if (!r.isNull && r.type != ftBoolean) throw VTblException(47, {}, {int(r.type)});
    if (r.isNull || r.i == 0) return false;
  }
  return true;
}

void TVellAO::FilterRows() {
  if (filters_.empty()) return;
  std::vector<std::vector<TVTblValue>> kept;
  // current_ itself is the loop variable because the conditions read their values through the
  // operator's cursor. A row is moved out only after its conditions were evaluated.
  for (current_ = 0; current_ < rows_.size(); ++current_)
    if (AllHold(filters_)) kept.push_back(std::move(rows_[current_]));
  rows_ = std::move(kept);
  current_ = 0;
}

void TVellAO::PlaceRow(std::vector<TVTblValue>& row) const {
  // Rows are produced in the input's column order; the select list may have
  // reordered the columns and added computed ones.
  if (columnMap_.empty()) {
    row.resize(columns_.size());
    return;
  }
  // With the map {1, 2, 0} the row (A, B, C) becomes (C, A, B). Places of computed columns stay at
  // their default until ComputeColumns fills them.
  std::vector<TVTblValue> placed(columns_.size());
  for (size_t i = 0; i < row.size() && i < columnMap_.size(); ++i)
    placed[size_t(columnMap_[i])] = std::move(row[i]);
  row = std::move(placed);
}

void TVellAO::PlaceRows() {
  for (auto& row : rows_) PlaceRow(row);
}

// Writes into places that PlaceRow has already made, so rows must be placed first. A join calls it
// after FilterRows, which spares the work for dropped rows. Aggregate columns are passed over.
void TVellAO::ComputeColumns() {
  std::vector<size_t> computed;
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i].computed && !columns_[i].aggregate) computed.push_back(i);
  for (current_ = 0; current_ < rows_.size(); ++current_)
    for (size_t i : computed) rows_[current_][i] = columns_[i].expression->Evaluate(this);
  current_ = 0;
}

}  // namespace kestro
