/*
 * Runs a query as a tree of operators: table scans at the leaves, and joins, projections, grouping
 * and set operations above them. A scan reads straight from its table, while the others do their
 * work in Open and leave finished rows in rows_, which First, Next and ReadValue walk with the
 * cursor current_. Expressions are evaluated against an operator's current row, so filtering and
 * computing move that cursor too. SetSelectList may reorder columns_, and columnMap_ then carries
 * input positions to the new ones. Select lists, filters and conditions must therefore be in place
 * before Open, which fills, filters and computes rows by final position.
 */
#include "engine/query/operators.h"

#include <algorithm>
#include <random>

#include "engine/common/text.h"
#include "engine/common/vtbl_exception.h"
#include "engine/dataset/vell_table.h"
#include "engine/query/statements.h"

namespace kestro {
namespace {

// The bound must be at least 1: the distribution includes both ends, hence bound - 1, and for 0
// that would wrap to the largest uint32_t. A bound of 100000 gives 0 to 99999.
uint32_t RandomBelow(uint32_t bound) {
  // Seeded once, on the first call, and then shared by later calls.
  static std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<uint32_t>(0, bound - 1)(engine);
}

// Orders two key vectors: NULL first; 0 when equal.
int CompareKeyValues(const std::vector<TVTblValue>& a, const std::vector<TVTblValue>& b,
                     bool nullsEqual = false) {
  // The first key part that differs decides, so (1, 5) against (1, 7) gives -1 from the second
  // part. The loop runs to the length of a, so b must have at least as many parts.
  for (size_t k = 0; k < a.size(); ++k) {
    if (a[k].isNull || b[k].isNull) {
      if (a[k].isNull && b[k].isNull) {
        // Grouping and set operations pass nullsEqual, so that NULL falls together with NULL.
        // Joins leave it false: two NULLs then give -1, not 0, and a NULL key equals nothing.
        if (nullsEqual) continue;
        return -1;
      }
      return a[k].isNull ? -1 : 1;
    }
    const TVTblCompareResult r = CompareValues(a[k], b[k]);
    if (r == TVTblCompareResult::Less) return -1;
    // Any result other than Less or Greater counts as equal for this part and moves on to the
    // next.
    if (r == TVTblCompareResult::Greater) return 1;
  }
  return 0;
}

// The types CompareValues orders.
bool IsComparableType(uint8_t t) {
  switch (t) {
    case ftSmallInt: case ftInteger: case ftWord: case ftAutoInc: case ftLargeInt:
    case ftBoolean: case ftFloat: case ftCurrency: case ftDate: case ftTime:
    case ftDateTime: case ftString: case ftWideString: return true;
    default: return false;
  }
}

enum class TKeyTypes { Comparable, NoCast, NoCompare };

// Whether values of two column types can be compared as keys.
TKeyTypes KeyTypes(uint8_t a, uint8_t b) {
  // Tested before the common type, so a pair with a blob in it reports NoCompare even where there
  // would be no cast either.
  if (IsBlobType(a) || IsBlobType(b)) return TKeyTypes::NoCompare;
  const uint8_t common = CommonType(a, b);
  if (common == 0) return TKeyTypes::NoCast;
  // The order is judged on the type both sides convert to, not on the two column types themselves.
  return IsComparableType(common) ? TKeyTypes::Comparable : TKeyTypes::NoCompare;
}

// A comparison that failed on the values' types (no common type, no order,
// or a conversion that does not go).
bool IsTypeFailure(const VTblException& e) {
  // Callers split these codes in two: 28 is reported like TKeyTypes::NoCompare, the other three
  // like NoCast. A code added here falls in the second group unless the callers change as well.
  const int code = e.NativeError();
  return code == 25 || code == 28 || code == 2092 || code == 2093;
}

// False for an empty key. Joins ask this first, because a key with a NULL in any part has no
// partner.
bool AnyNull(const std::vector<TVTblValue>& key) {
  return std::any_of(key.begin(), key.end(), [](const TVTblValue& v) { return v.isNull; });
}

// Values are copied in the order of columns, which is also their weight in a comparison. Positions
// are not checked against the row's width.
std::vector<TVTblValue> KeyOf(const std::vector<TVTblValue>& row, const std::vector<int>& columns) {
  std::vector<TVTblValue> key;
  key.reserve(columns.size());
  for (int c : columns) key.push_back(row[size_t(c)]);
  return key;
}

}  // namespace

// ---- base ------------------------------------------------------------------------------------

TVellAO::~TVellAO() = default;

bool TVellAO::First() {
  current_ = 0;
  return current_ < rows_.size();
}

bool TVellAO::Next() {
  // The cursor stops one past the last row, so further calls keep returning false and ReadValue
  // gives NULLs there.
  if (current_ < rows_.size()) ++current_;
  return current_ < rows_.size();
}

void TVellAO::AddFilter(std::unique_ptr<TVTblExpression> condition) {
  // Binding fixes the column positions the condition reads; SetSelectList has to bind again after
  // it moves columns.
  condition->Bind(this);
  filters_.push_back(std::move(condition));
}

// Builds a new expression from clones, so the caller owns the result and filters_ stays usable. A
// single filter is returned without an AND around it; no filter gives nullptr.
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

// Appends to positions without clearing it and returns how many were added. Hidden columns are
// found too, which lets conditions use columns that are not selected. The qualifier may be the
// table name or, if there is one, the alias.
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

// Positions count hidden columns as well. Outside the range, each reader throws a code of its own:
// 11 here, 45 for the type, 42 for the size and 41 for the value.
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
  // A cursor past the end, or a row narrower than columns_, reads as NULL of the column's type.
  // The range test above has to come first, since the type is looked up by position.
  if (current_ >= rows_.size() || size_t(position) >= rows_[current_].size()) {
    value = TVTblValue::Null(columns_[size_t(position)].type);
    return;
  }
  value = rows_[current_][size_t(position)];
}

bool TVellAO::LastAutoInc(std::string_view table, bool inMemory, std::string_view password,
                          int32_t& value) {
  // The question goes down the left inputs until an operator has none, and that one answers from
  // its own source. Right inputs are not asked.
  if (left_) return left_->LastAutoInc(table, inMemory, password, value);
  return autoIncSource_ != nullptr && autoIncSource_->LastAutoInc(table, inMemory, password, value);
}

std::vector<TVTblValue> TVellAO::CurrentRow() {
  // Hidden columns are included, so a parent can use its child's column positions directly as
  // indexes into the row.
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

// Call it once per operator, before Open: a second call would replace columnMap_ with a map that
// starts from the already moved positions, and input rows would no longer line up. With star the
// items are not looked at and the order stays.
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
        // Bound before its type and size are asked for; the positions are still the old ones here.
        item.expression->Bind(this);
        link.type = item.expression->DataType();
        link.size = item.expression->DataSize();
        link.aggregate = item.expression->IsAggregate();
        columns_.push_back(std::move(link));
        // With columns a, b, c and the list "c, a + 1", the expression lands at position 3 and
        // order becomes 2, 3.
        order.push_back(int(columns_.size() - 1));
        continue;
      }
      std::vector<int> found;
      const std::string name = item.allColumns ? "*" : item.columnName;
      if (FindColumns(name, item.qualifier, found) == 0) throw VTblException(33, {}, {name});
      // A name that matches several columns takes the leftmost one.
      if (!item.allColumns) found.resize(1);
      for (int p : found) {
        if (!item.allColumns)
          columns_[size_t(p)].displayName = item.alias.empty() ? item.columnName : item.alias;
        order.push_back(p);
      }
    }
    // Rebuild the column list in selected order, hidden columns after.
    std::vector<TVTblFieldLink> reordered;
    // Old position to new, -1 while not placed. For a, b, c and order 2, 3 it ends as 2, 3, 0, 1,
    // and the columns become c, the expression, a, b.
    std::vector<int> map(columns_.size(), -1);
    for (int p : order) {
      // A column selected twice keeps its first place.
      if (map[size_t(p)] >= 0) continue;
      map[size_t(p)] = int(reordered.size());
      reordered.push_back(columns_[size_t(p)]);
      reordered.back().hidden = false;
      // A renamed column takes the alias as its name too, which is how operators above this one
      // get to know it.
      if (!reordered.back().computed && reordered.back().displayName != reordered.back().name &&
          !reordered.back().displayName.empty())
        reordered.back().name = reordered.back().displayName;
    }
    // Columns that are not selected stay, hidden, because filters and expressions may still read
    // them.
    for (size_t i = 0; i < columns_.size(); ++i)
      if (map[i] < 0) {
        map[i] = int(reordered.size());
        reordered.push_back(columns_[i]);
      }
    columnMap_ = map;
    columns_ = std::move(reordered);
    // Expressions were bound to the old positions: bind them again.
    for (auto& c : columns_)
      if (c.computed) c.expression->Bind(this);
    RebindConditions();
  }
  if (distinct) {
    std::string names;
    // A list such as "a;b" of the visible names. It only records the wish; no duplicates are
    // removed at this point.
    for (int p : VisibleColumns()) names += (names.empty() ? "" : ";") + columns_[size_t(p)].name;
    distinct_ = names;
  }
}

// The join overrides this to bind its match conditions as well. A new kind of stored condition
// needs the same, or it keeps reading the old positions.
void TVellAO::RebindConditions() {
  for (auto& f : filters_) f->Bind(this);
}

// Needs rows already placed in the order of columns_. It runs before ComputeColumns, so refused
// rows cost no computing, but a filter cannot see computed values yet.
void TVellAO::FilterRows() {
  if (filters_.empty()) return;
  std::vector<std::vector<TVTblValue>> kept;
  // The loop runs on current_ itself, because the conditions read their columns through this
  // operator's cursor.
  for (current_ = 0; current_ < rows_.size(); ++current_) {
    bool ok = true;
    for (auto& f : filters_) {
      const TVTblValue& r = f->Evaluate(this);
      if (!r.isNull && r.type != ftBoolean) throw VTblException(47, {}, {int(r.type)});
      // NULL refuses a row just as false does, and the first refusing filter ends the test.
      if (r.isNull || r.i == 0) {
        ok = false;
        break;
      }
    }
    if (ok) kept.push_back(std::move(rows_[current_]));
  }
  rows_ = std::move(kept);
  current_ = 0;
}

void TVellAO::PlaceRows() {
  // Rows are produced in the input's column order; the select list may have
  // reordered the columns and added computed ones.
  for (auto& row : rows_) {
    if (!columnMap_.empty()) {
      // With columnMap_ 2, 3, 0, 1 and an input row of three values, the values go to positions 2,
      // 3 and 0. Position 1 stays empty for ComputeColumns.
      std::vector<TVTblValue> placed(columns_.size());
      for (size_t i = 0; i < row.size() && i < columnMap_.size(); ++i)
        placed[size_t(columnMap_[i])] = std::move(row[i]);
      row = std::move(placed);
    } else {
      row.resize(columns_.size());
    }
  }
}

void TVellAO::ComputeColumns() {
  std::vector<size_t> computed;
  // Aggregates are left out: they need a whole group, which only TVellAOGroupBy accumulates.
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i].computed && !columns_[i].aggregate) computed.push_back(i);
  // Writes into the current row by position, so rows must already have the full width of columns_.
  // A later expression can see the value an earlier one has just stored.
  for (current_ = 0; current_ < rows_.size(); ++current_)
    for (size_t i : computed) rows_[current_][i] = columns_[i].expression->Evaluate(this);
  current_ = 0;
}

// ---- table scan ------------------------------------------------------------------------------

TVellAOTable::TVellAOTable(TVellSQLContext& query, const std::string& database,
                           const std::string& table, const std::string& alias,
                           const std::string& password, bool inMemory)
    : tableName_(table), alias_(alias) {
  name_ = table;
  table_ = MakeStatementTable(query, table, inMemory, password, database);
  table_->SetTableAlias(alias);
  // Whatever standard exception the open raises is replaced by code 4, which names the table and
  // its database.
  try {
    table_->Open();
  } catch (const std::exception&) {
    throw VTblException(
        4, {},
        {table, table_->DatabaseName(), table_->DatabaseFileName(), int(table_->InMemory())});
  }
  // A plain pointer into table_, which this operator owns, so it must not outlive the scan.
  autoIncSource_ = table_.get();
  for (const TFieldDef& d : table_->FieldDefs()) {
    TVTblFieldLink link;
    link.name = link.displayName = d.name;
    link.table = table;
    link.alias = alias;
    link.type = d.dataType;
    // columns_.size() is the position of the field being added, as it is not pushed yet.
    link.size = d.dataType == ftString ? d.size : table_->ColumnSize(int(columns_.size()));
    // Nothing shows until SetSelectList runs.
    link.hidden = true;
    columns_.push_back(std::move(link));
  }
}

TVellAOTable::~TVellAOTable() = default;

int TVellAOTable::FindColumns(std::string_view name, std::string_view qualifier,
                              std::vector<int>& positions) const {
  if (!qualifier.empty() && !SameTextAscii(qualifier, tableName_) &&
      (alias_.empty() || !SameTextAscii(qualifier, alias_)))
    return 0;
  // The qualifier is settled above, so the base search gets an empty one.
  return TVellAO::FindColumns(name, {}, positions);
}

void TVellAOTable::SetSelectList(const std::vector<TVTblSelectListItem>& items, bool star,
                                 bool distinct) {
  for (const TVTblSelectListItem& item : items)
    if (!item.isExpression && !item.qualifier.empty() &&
        !SameTextAscii(item.qualifier, tableName_) && !SameTextAscii(item.qualifier, alias_))
      throw VTblException(14, {}, {tableName_, alias_, item.qualifier});
  // The scan keeps the table's own column order (its dataset shows the
  // table); selected columns are unhidden and take their aliases.
  for (auto& c : columns_) c.hidden = !star;
  // Becomes false as soon as the list holds an expression. The scan adds no computed column for
  // it.
  plainSelect_ = true;
  selected_.clear();
  for (const TVTblSelectListItem& item : items) {
    if (item.isExpression) {
      plainSelect_ = false;
      continue;
    }
    std::vector<int> found;
    const std::string name = item.allColumns ? "*" : item.columnName;
    if (FindColumns(name, item.qualifier, found) == 0) throw VTblException(33, {}, {name});
    if (!item.allColumns) found.resize(1);
    for (int p : found) {
      columns_[size_t(p)].hidden = false;
      // Selection order without repeats. For a table a, b, c and the list "c, a", selected_ is 2,
      // 0 while columns_ keeps a, b, c.
      if (std::find(selected_.begin(), selected_.end(), p) == selected_.end()) selected_.push_back(p);
      if (!item.allColumns && !item.alias.empty()) {
        renames_.emplace_back(columns_[size_t(p)].name, item.alias);
        // Only displayName changes; name stays the table's own field name, unlike in the base
        // version.
        columns_[size_t(p)].displayName = item.alias;
      }
    }
  }
  hidden_.clear();
  for (const auto& c : columns_)
    if (c.hidden) hidden_.push_back(c.name);
  if (distinct) {
    std::string names;
    for (int p : VisibleColumns()) names += (names.empty() ? "" : ";") + columns_[size_t(p)].name;
    distinct_ = names;
  }
}

std::vector<int> TVellAOTable::VisibleColumns() const {
  // Gives select-list order when columns were named, and table order otherwise, so a set operation
  // pairs the columns as the query wrote them.
  return selected_.empty() ? TVellAO::VisibleColumns() : selected_;
}

void TVellAOTable::Open() {
  if (opened_) return;
  opened_ = true;
  // The table itself applies the filters, so rows_ stays empty for a scan. A filter added after
  // the first Open has no effect, as opened_ returns early.
  if (HasFilter()) table_->SetConstraint(FilterCondition());
  if (!indexFields_.empty()) table_->SetIndexName(WishedIndex());
  table_->First();
}

std::string TVellAOTable::WishedIndex() { return table_->IndexFor(indexFields_, indexDescending_); }

bool TVellAOTable::First() {
  onSlot_ = false;
  // Drops a record read by slot, so that reading follows the table's own cursor again.
  table_->ReadSlotRecord(-1);
  table_->First();
  return !table_->Eof();
}

bool TVellAOTable::Next() {
  table_->Next();
  return !table_->Eof();
}

int64_t TVellAOTable::RowCount() const { return table_->RecordCount(); }

void TVellAOTable::ReadValue(int position, TVTblValue& value) {
  if (position < 0 || size_t(position) >= columns_.size())
    throw VTblException(41, {}, {name_, position});
  table_->ReadValue(position, value);
}

void TVellAOTable::Seek(const std::vector<int>& columns, const std::vector<TVTblValue>& key,
                        std::vector<int32_t>& slots) {
  table_->KeySeek(columns, key, slots);
}

void TVellAOTable::ReadSlot(int32_t slot) {
  // A negative slot ends reading by slot.
  onSlot_ = slot >= 0;
  table_->ReadSlotRecord(slot);
}

// ---- join ------------------------------------------------------------------------------------

TVellAOJoin::TVellAOJoin(std::unique_ptr<TVellAO> left, std::unique_ptr<TVellAO> right,
                         int joinType, std::vector<int> leftKeys, std::vector<int> rightKeys)
    : joinType_(joinType), leftKeys_(std::move(leftKeys)), rightKeys_(std::move(rightKeys)) {
  left_ = std::move(left);
  right_ = std::move(right);
  name_ = left_->Name() + "_" + right_->Name();
  // Types 3, 4 and 5 also keep unmatched rows of the left side, the right side and both; 1 and 2
  // keep matches only and need at least one key pair. Type 0 skips these checks.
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
  // Left columns first, then right: right column p sits at the left width plus p. Produce builds
  // its rows in the same order.
  for (const auto& c : left_->Columns()) columns_.push_back(c);
  for (const auto& c : right_->Columns()) columns_.push_back(c);
  for (auto& c : columns_) c.hidden = false;
  MakeUniqueNames();
}

void TVellAOJoin::MakeUniqueNames() {
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].name.empty()) columns_[i].name = "EXPR" + std::to_string(RandomBelow(100000));
    // Looks only at columns before i, so the first bearer of a name keeps it and later ones give
    // way. displayName is not touched, and FindColumns still finds a renamed column by it and its
    // qualifier.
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

// These conditions decide which pairs meet while rows are produced; AddFilter's run on finished
// rows. In a left outer join a refused pair still leaves the left row with NULLs, whereas a filter
// would remove it.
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
  // The condition reads through the cursor, so the row is lent to rows_ as its last entry and
  // moved back afterwards. It must already be in the order of columns_.
  rows_.push_back(std::move(row));
  current_ = rows_.size() - 1;
  bool ok = true;
  for (auto& m : match_) {
    const TVTblValue& r = m->Evaluate(this);
    if (!r.isNull && r.type != ftBoolean) throw VTblException(47, {}, {int(r.type)});
    if (r.isNull || r.i == 0) {
      ok = false;
      break;
    }
  }
  row = std::move(rows_.back());
  rows_.pop_back();
  return ok;
}

[[noreturn]] void TVellAOJoin::RaiseKeyTypeFailure(const VTblException& e) const {
  // Name the first key pair whose types cannot meet; else the first pair.
  if (leftKeys_.empty()) throw e;
  const size_t k = 0;
  // The same two codes the constructor throws: 29 where there is no order, 26 where there is no
  // cast.
  const int code = e.NativeError() == 28 ? 29 : 26;
  throw VTblException(code, {}, {left_->Columns()[size_t(leftKeys_[k])].name,
                                 right_->Columns()[size_t(rightKeys_[k])].name});
}

void TVellAOJoin::Open() {
  left_->Open();
  right_->Open();
  // The constructor compares declared column types only; a conversion can still fail on the
  // values, and that surfaces here.
  try {
    Produce();
  } catch (const VTblException& e) {
    if (IsTypeFailure(e)) RaiseKeyTypeFailure(e);
    throw;
  }
  // No PlaceRows call, because Produce has already placed each row.
  FilterRows();
  ComputeColumns();
}

void TVellAOJoin::Produce() {
  const size_t leftWidth = left_->Columns().size(), rightWidth = right_->Columns().size();
  const bool leftOuter = joinType_ == 3 || joinType_ == 5,
             rightOuter = joinType_ == 4 || joinType_ == 5;
  std::vector<std::vector<TVTblValue>> lrows;
  for (bool ok = left_->First(); ok; ok = left_->Next()) lrows.push_back(left_->CurrentRow());
  rows_.clear();
  // A joined row in this operator's column order; false when the ON
  // condition refuses the pair (an outer side is never refused).
  auto emit = [&](const std::vector<TVTblValue>* l, const std::vector<TVTblValue>* r) {
    std::vector<TVTblValue> row;
    row.reserve(leftWidth + rightWidth);
    for (size_t i = 0; i < leftWidth; ++i)
      row.push_back(l ? (*l)[i] : TVTblValue::Null(left_->Columns()[i].type));
    for (size_t i = 0; i < rightWidth; ++i)
      row.push_back(r ? (*r)[i] : TVTblValue::Null(right_->Columns()[i].type));
    // Placed before Matches runs, since the match conditions are bound to final positions.
    // Computed columns are still empty at that point.
    if (!columnMap_.empty()) {
      std::vector<TVTblValue> placed(columns_.size());
      for (size_t i = 0; i < row.size() && i < columnMap_.size(); ++i)
        placed[size_t(columnMap_[i])] = std::move(row[i]);
      row = std::move(placed);
    } else {
      row.resize(columns_.size());
    }
    // Only a real pair is tested; a row filled up with NULLs goes in as it is.
    if (l && r && !Matches(row)) return false;
    rows_.push_back(std::move(row));
    return true;
  };
  // Kept as a function so that the index path below can do without reading the whole right side.
  auto readRight = [&] {
    std::vector<std::vector<TVTblValue>> rrows;
    for (bool ok = right_->First(); ok; ok = right_->Next()) rrows.push_back(right_->CurrentRow());
    return rrows;
  };
  if (leftKeys_.empty()) {
    // Nested loops: a cross join, or an outer join on a condition without
    // equalities.
    const std::vector<std::vector<TVTblValue>> rrows = readRight();
    // An unmatched right row is known only after every left row has tried it, so those are added
    // last.
    std::vector<char> rightMatched(rrows.size(), 0);
    for (const auto& l : lrows) {
      bool matched = false;
      for (size_t b = 0; b < rrows.size(); ++b)
        if (emit(&l, &rrows[b])) matched = true, rightMatched[b] = 1;
      if (!matched && leftOuter) emit(&l, nullptr);
    }
    for (size_t b = 0; rightOuter && b < rrows.size(); ++b)
      if (!rightMatched[b]) emit(nullptr, &rrows[b]);
    return;
  }
  // Both sides in ascending key order, as a merge join reads them.
  std::vector<std::vector<TVTblValue>> lkeys;
  // Row numbers are sorted, not the rows; lrows and lkeys stay in reading order and share an
  // index.
  std::vector<size_t> lorder(lrows.size());
  for (size_t i = 0; i < lrows.size(); ++i)
    lorder[i] = i, lkeys.push_back(KeyOf(lrows[i], leftKeys_));
  std::stable_sort(lorder.begin(), lorder.end(),
                   [&](size_t a, size_t b) { return CompareKeyValues(lkeys[a], lkeys[b]) < 0; });
  // Only a direct table scan can be sought. Ten left rows need a right table of more than 160
  // rows, as 10 * 16 must be below the count; at 160 the sides are merged. Types 4 and 5 cannot
  // take this path, because finding unmatched right rows means reading them all.
  auto* scan = dynamic_cast<TVellAOTable*>(right_.get());
  // Seeking each left key in the right table's index pays while the left
  // side is small beside the right; a right side that its filter leaves
  // small is cheaper read whole and merged.
  if (scan != nullptr && (joinType_ == 1 || joinType_ == 3) &&
      int64_t(lrows.size()) * 16 < scan->RowCount()) {
    // Seek each left key in the right table's index: the right side is
    // read no further than its matches.
    std::vector<int32_t> slots;
    for (size_t li : lorder) {
      bool matched = false;
      // A NULL key matches nothing, so it skips the seek and can only come out as an unmatched
      // row.
      if (!AnyNull(lkeys[li])) {
        scan->Seek(rightKeys_, lkeys[li], slots);
        for (int32_t slot : slots) {
          scan->ReadSlot(slot);
          const std::vector<TVTblValue> r = scan->CurrentRow();
          if (emit(&lrows[li], &r)) matched = true;
        }
        // Leaves slot reading before the next key.
        scan->ReadSlot(-1);
      }
      if (!matched && leftOuter) emit(&lrows[li], nullptr);
    }
    return;
  }
  const std::vector<std::vector<TVTblValue>> rrows = readRight();
  std::vector<std::vector<TVTblValue>> rkeys;
  std::vector<size_t> rorder(rrows.size());
  for (size_t i = 0; i < rrows.size(); ++i)
    rorder[i] = i, rkeys.push_back(KeyOf(rrows[i], rightKeys_));
  std::stable_sort(rorder.begin(), rorder.end(),
                   [&](size_t a, size_t b) { return CompareKeyValues(rkeys[a], rkeys[b]) < 0; });
  size_t i = 0, j = 0;
  while (i < lorder.size() && j < rorder.size()) {
    const auto& lk = lkeys[lorder[i]];
    const auto& rk = rkeys[rorder[j]];
    // Rows with a NULL in the key are taken out before the comparison, which would otherwise rank
    // them against real keys.
    if (AnyNull(lk)) {
      if (leftOuter) emit(&lrows[lorder[i]], nullptr);
      ++i;
      continue;
    }
    if (AnyNull(rk)) {
      if (rightOuter) emit(nullptr, &rrows[rorder[j]]);
      ++j;
      continue;
    }
    const int c = CompareKeyValues(lk, rk);
    // Both sides ascend, so a smaller left key can have no partner further on; the branch below
    // mirrors this for the right.
    if (c < 0) {
      if (leftOuter) emit(&lrows[lorder[i]], nullptr);
      ++i;
    } else if (c > 0) {
      if (rightOuter) emit(nullptr, &rrows[rorder[j]]);
      ++j;
    } else {
      // Finds the run of equal keys on both sides. Left keys 1, 2, 2 against 2, 2, 3 first pass
      // the 1, then give a run of two by two, four pairs to test, and leave the 3 for the final
      // loops.
      size_t i2 = i, j2 = j;
      while (i2 < lorder.size() && CompareKeyValues(lkeys[lorder[i2]], lk) == 0) ++i2;
      while (j2 < rorder.size() && !AnyNull(rkeys[rorder[j2]]) &&
             CompareKeyValues(rkeys[rorder[j2]], rk) == 0)
        ++j2;
      // Indexed from the start of the run. Equal keys are not yet a match, as the ON condition may
      // refuse a pair, so right rows without a partner are settled after the whole run.
      std::vector<char> rightMatched(j2 - j, 0);
      for (size_t a = i; a < i2; ++a) {
        bool matched = false;
        for (size_t b = j; b < j2; ++b)
          if (emit(&lrows[lorder[a]], &rrows[rorder[b]])) matched = true, rightMatched[b - j] = 1;
        if (!matched && leftOuter) emit(&lrows[lorder[a]], nullptr);
      }
      for (size_t b = j; rightOuter && b < j2; ++b)
        if (!rightMatched[b - j]) emit(nullptr, &rrows[rorder[b]]);
      i = i2, j = j2;
    }
  }
  // One side has run out, so what remains on the other has no partner.
  for (; leftOuter && i < lorder.size(); ++i) emit(&lrows[lorder[i]], nullptr);
  for (; rightOuter && j < rorder.size(); ++j) emit(nullptr, &rrows[rorder[j]]);
}

// ---- projection ------------------------------------------------------------------------------

TVellAOTableExpr::TVellAOTableExpr(std::unique_ptr<TVellAO> child) {
  left_ = std::move(child);
  name_ = left_->Name();
  columns_ = left_->Columns();
}

void TVellAOTableExpr::Open() {
  left_->Open();
  rows_.clear();
  for (bool ok = left_->First(); ok; ok = left_->Next()) rows_.push_back(left_->CurrentRow());
  // The order of these three steps matters: filters and expressions are bound to placed positions,
  // and computing wants only the rows that were kept.
  PlaceRows();
  FilterRows();
  ComputeColumns();
}

// ---- grouping --------------------------------------------------------------------------------

TVellAOGroupBy::TVellAOGroupBy(std::unique_ptr<TVellAO> child, std::vector<int> groupColumns,
                               bool noGroupList)
    : groupColumns_(std::move(groupColumns)), noGroupList_(noGroupList) {
  left_ = std::move(child);
  name_ = left_->Name();
  columns_ = left_->Columns();
  for (auto& c : columns_) c.hidden = true;
}

void TVellAOGroupBy::SetSelectList(const std::vector<TVTblSelectListItem>& items, bool star,
                                   bool distinct) {
  if (!star)
    for (const TVTblSelectListItem& item : items) {
      if (item.isExpression || item.allColumns) continue;
      std::vector<int> found;
      if (FindColumns(item.columnName, item.qualifier, found) == 0)
        throw VTblException(48, {}, {name_, item.columnName});
      // A plain column must be one of the grouping columns, since other columns may differ within
      // a group. Expressions are not checked here, and both positions are still those of the
      // input.
      if (std::find(groupColumns_.begin(), groupColumns_.end(), found[0]) == groupColumns_.end())
        throw VTblException(49, {},
                            {name_, item.columnName, found[0], columns_[size_t(found[0])].name});
    }
  TVellAO::SetSelectList(items, star, distinct);
  // The grouping reads its input's columns at their input positions.
  std::vector<int> inverse(columnMap_.size());
  for (size_t i = 0; i < columnMap_.size(); ++i) inverse[size_t(columnMap_[i])] = int(i);
  // Open places its rows before it sorts them, so the grouping positions have to move along with
  // the columns.
  for (int& g : groupColumns_)
    if (!columnMap_.empty()) g = columnMap_[size_t(g)];
  (void)inverse;
}

bool TVellAOGroupBy::OpenByIndex() {
  // Count(*), Max and Min over a whole table need no pass over its rows.
  auto* scan = dynamic_cast<TVellAOTable*>(left_.get());
  // Grouping, HAVING or a filter each need the rows themselves. Returning false leaves rows_
  // untouched, and Open goes on to the full pass.
  if (!noGroupList_ || having_ || scan == nullptr || scan->HasFilter()) return false;
  std::vector<TVTblValue> row(columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (!columns_[i].computed) continue;
    // The aggregate must be the whole expression: Max(a) qualifies, Max(a) + 1 does not.
    auto* agg = dynamic_cast<TVTblExprNodeAggregated*>(columns_[i].expression->Root());
    if (agg == nullptr || agg->Distinct()) return false;
    if (agg->Op() == opCountAll) {
      row[i] = TVTblValue::Integer(int32_t(scan->RowCount()));
      continue;
    }
    if (agg->Op() != opMax && agg->Op() != opMin) return false;
    auto* field = dynamic_cast<TVTblExprNodeField*>(agg->Children()[0].get());
    if (field == nullptr) return false;
    std::vector<int> found;
    // The extreme is asked for by column position, so the field must name exactly one column of
    // the table.
    if (scan->FindColumns(field->Name(), field->Qualifier(), found) != 1) return false;
    row[i] = scan->Dataset().IndexExtreme(found[0], agg->Op() == opMax);
  }
  rows_.assign(1, std::move(row));
  current_ = 0;
  return true;
}

void TVellAOGroupBy::Open() {
  left_->Open();
  if (OpenByIndex()) return;
  std::vector<std::vector<TVTblValue>> input;
  for (bool ok = left_->First(); ok; ok = left_->Next()) input.push_back(left_->CurrentRow());
  // Place input values as this operator's columns.
  for (auto& row : input) {
    if (!columnMap_.empty()) {
      std::vector<TVTblValue> placed(columns_.size());
      for (size_t i = 0; i < row.size() && i < columnMap_.size(); ++i)
        placed[size_t(columnMap_[i])] = std::move(row[i]);
      row = std::move(placed);
    } else {
      row.resize(columns_.size());
    }
  }
  std::vector<std::shared_ptr<TVTblExpression>> computed;
  std::vector<size_t> computedAt;
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i].computed) computed.push_back(columns_[i].expression), computedAt.push_back(i);
  // Bound only now, when the select list has given the columns their final positions.
  if (having_) having_->Bind(this);
  for (int g : groupColumns_)
    if (KeyTypes(columns_[size_t(g)].type, columns_[size_t(g)].type) != TKeyTypes::Comparable)
      throw VTblException(52);
  try {
    // Sorting brings equal keys side by side, with NULLs as one group. Being stable, it keeps the
    // input order within a group, which decides the row that closeGroup takes its plain values
    // from.
    std::stable_sort(input.begin(), input.end(), [&](const auto& a, const auto& b) {
      return CompareKeyValues(KeyOf(a, groupColumns_), KeyOf(b, groupColumns_), true) < 0;
    });
  } catch (const VTblException& e) {
    if (IsTypeFailure(e)) throw VTblException(e.NativeError() == 28 ? 52 : 51);
    throw;
  }
  rows_.clear();
  // Aggregates read the row being accumulated through this operator.
  std::vector<std::vector<TVTblValue>> output;
  size_t start = 0;
  auto closeGroup = [&](size_t from, size_t to) {
    // The same expressions serve one group after another, so their totals start afresh each time.
    for (auto& e : computed) e->ResetAggregates();
    if (having_) having_->ResetAggregates();
    rows_ = {};
    for (size_t r = from; r < to; ++r) {
      rows_.assign(1, input[r]);
      current_ = 0;
      for (auto& e : computed) e->Accumulate();
      if (having_) having_->Accumulate();
    }
    // Plain columns come from the group's first row. An empty range, possible only without a group
    // list, still gives a row, so Count(*) over no rows has somewhere to appear.
    std::vector<TVTblValue> out =
        from < to ? input[from] : std::vector<TVTblValue>(columns_.size(), TVTblValue());
    rows_.assign(1, out);
    current_ = 0;
    // Expressions read the copy in rows_, not out, so they do not see each other's results.
    for (size_t k = 0; k < computed.size(); ++k) out[computedAt[k]] = computed[k]->Evaluate(this);
    if (having_) {
      // The row is put back with its computed values filled in, so that HAVING can read them.
      rows_.assign(1, out);
      const TVTblValue& h = having_->Evaluate(this);
      if (h.isNull || h.i == 0) return;
    }
    output.push_back(std::move(out));
  };
  if (noGroupList_) {
    closeGroup(0, input.size());
  } else {
    // Runs one step past the last row to close the final group. Keys 1, 1, 2 close rows 0 to 2 at
    // r = 2 and rows 2 to 3 at r = 3. No input rows give no groups.
    for (size_t r = 1; r <= input.size(); ++r) {
      if (r < input.size() && CompareKeyValues(KeyOf(input[r], groupColumns_),
                                               KeyOf(input[start], groupColumns_), true) == 0)
        continue;
      closeGroup(start, r);
      start = r;
    }
  }
  rows_ = std::move(output);
  current_ = 0;
}

// ---- set operations --------------------------------------------------------------------------

TVellAOUnion::TVellAOUnion(std::unique_ptr<TVellAO> left, std::unique_ptr<TVellAO> right, int type,
                           bool all, bool corresponding, std::vector<std::string> correspondingBy)
    : type_(type), all_(all), corresponding_(corresponding), by_(std::move(correspondingBy)) {
  left_ = std::move(left);
  right_ = std::move(right);
  name_ = left_->Name();
  // Type 0 appends the right rows to the left, 1 keeps left rows that are found on the right, and
  // 2 keeps those that are not.
  if (type_ < 0 || type_ > 2) throw VTblException(40, {}, {type_});
}

void TVellAOUnion::Open() {
  left_->Open();
  right_->Open();
  const std::vector<int> lv = left_->VisibleColumns(), rv = right_->VisibleColumns();
  // Left position and right position of each result column, in result order.
  std::vector<std::pair<int, int>> pairs;
  if (!by_.empty()) {
    // A name that either side lacks adds no pair.
    for (const std::string& n : by_) {
      int a = -1, b = -1;
      for (int p : lv)
        if (SameTextAscii(left_->Columns()[size_t(p)].name, n)) a = p;
      for (int p : rv)
        if (SameTextAscii(right_->Columns()[size_t(p)].name, n)) b = p;
      if (a >= 0 && b >= 0) pairs.emplace_back(a, b);
    }
  } else if (corresponding_) {
    for (int p : lv)
      for (int q : rv)
        if (SameTextAscii(left_->Columns()[size_t(p)].name, right_->Columns()[size_t(q)].name)) {
          pairs.emplace_back(p, q);
          break;
        }
  } else {
    // Without names the columns pair by place, as far as the shorter list goes.
    for (size_t i = 0; i < lv.size() && i < rv.size(); ++i) pairs.emplace_back(lv[i], rv[i]);
  }
  if (pairs.empty()) throw VTblException(corresponding_ ? 37 : 36, {}, {0});
  columns_.clear();
  for (const auto& [a, b] : pairs) {
    // Names and types come from the left side. The values are already computed in the inputs, so
    // the copy drops its expression; otherwise it would count as a column still to be computed.
    TVTblFieldLink c = left_->Columns()[size_t(a)];
    c.hidden = false;
    c.computed = false;
    c.expression.reset();
    columns_.push_back(std::move(c));
  }
  auto take = [&](TVellAO& side, bool isLeft) {
    std::vector<std::vector<TVTblValue>> out;
    for (bool ok = side.First(); ok; ok = side.Next()) {
      std::vector<TVTblValue> row;
      // Both sides are read in pair order, so value k of a left row and of a right row belong
      // together.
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
    if (!all_) {
      std::string names;
      for (const auto& c : columns_) names += (names.empty() ? "" : ";") + c.name;
      // Recorded only, as in SetSelectList; rows_ still holds the duplicates here.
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
    // NULLs count as equal, so a row with a NULL can be found on the other side, unlike in a join.
    auto less = [](const auto& a, const auto& b) { return CompareKeyValues(a, b, true) < 0; };
    try {
      std::sort(rrows.begin(), rrows.end(), less);
      for (auto& l : lrows) {
        const bool found = std::binary_search(rrows.begin(), rrows.end(), l, less);
        // Only the right side is sorted, so left rows keep their order. Left 3, 1, 2 against right
        // 2, 3 gives 3, 2 for type 1 and 1 for type 2.
        if (found == (type_ == 1)) rows_.push_back(std::move(l));
      }
    } catch (const VTblException& e) {
      if (!IsTypeFailure(e)) throw;
      // The failed comparison does not tell which pair it was, so the first pair's names are
      // reported.
      throw VTblException(e.NativeError() == 28 ? 39 : 38, {},
                          {left_->Columns()[size_t(pairs[0].first)].name,
                           right_->Columns()[size_t(pairs[0].second)].name});
    }
  }
  current_ = 0;
}

}  // namespace kestro
