// The scan of one stored table through a table dataset.
#include <algorithm>

#include "engine/common/text.h"
#include "engine/common/vtbl_exception.h"
#include "engine/dataset/vell_table.h"
#include "engine/query/operators.h"
#include "engine/query/statements.h"

namespace kestro {

TVellAOTable::TVellAOTable(TVellSQLContext& query, const std::string& database,
                           const std::string& table, const std::string& alias,
                           const std::string& password, bool inMemory)
    : tableName_(table), alias_(alias) {
  name_ = table;
  table_ = MakeStatementTable(query, table, inMemory, password, database);
  table_->SetTableAlias(alias);
  // The table is opened during construction because the column list is built from its field
  // definitions. Any failure to open is reported as code 4 with the table and database names.
  try {
    table_->Open();
  } catch (const std::exception&) {
    throw VTblException(
        4, {},
        {table, table_->DatabaseName(), table_->DatabaseFileName(), int(table_->InMemory())});
  }
  autoIncSource_ = table_.get();
  for (const TFieldDef& d : table_->FieldDefs()) {
    TVTblFieldLink link;
    link.name = link.displayName = d.name;
    link.table = table;
    link.alias = alias;
    link.type = d.dataType;
    // One link is added per field, so the size of columns_ is the position of the field at hand.
    // This keeps positions in columns_ equal to those in the dataset, which ReadValue relies on.
    link.size = d.dataType == ftString ? d.size : table_->ColumnSize(int(columns_.size()));
    // Columns stay hidden until SetSelectList shows the ones asked for.
    link.hidden = true;
    columns_.push_back(std::move(link));
  }
}

TVellAOTable::~TVellAOTable() = default;

int TVellAOTable::FindColumns(std::string_view name, std::string_view qualifier,
                              std::vector<int>& positions) const {
  // A qualifier may be the table name or the alias, and one that is neither finds nothing. A match
  // is then dropped, so the base class searches by name alone.
  if (!qualifier.empty() && !SameTextAscii(qualifier, tableName_) &&
      (alias_.empty() || !SameTextAscii(qualifier, alias_)))
    return 0;
  return TVellAO::FindColumns(name, {}, positions);
}

void TVellAOTable::SetSelectList(const std::vector<TVTblSelectListItem>& items, bool star,
                                 bool distinct) {
  // All qualifiers are checked before any column is changed.
  for (const TVTblSelectListItem& item : items)
    if (!item.isExpression && !item.qualifier.empty() &&
        !SameTextAscii(item.qualifier, tableName_) && !SameTextAscii(item.qualifier, alias_))
      throw VTblException(14, {}, {tableName_, alias_, item.qualifier});
  // The scan keeps the table's own column order (its dataset shows the
  // table); selected columns are unhidden and take their aliases.
  for (auto& c : columns_) c.hidden = !star;
  plainSelect_ = true;
  selected_.clear();
  for (const TVTblSelectListItem& item : items) {
    if (item.isExpression) {
      plainSelect_ = false;
      continue;
    }
    for (int p : ColumnsOfItem(item)) {
      columns_[size_t(p)].hidden = false;
      // A column named twice is listed once: SELECT b, a, b on a table (a, b) gives positions 1,
      // 0.
      if (std::find(selected_.begin(), selected_.end(), p) == selected_.end())
        selected_.push_back(p);
      if (!item.allColumns && !item.alias.empty()) {
        renames_.emplace_back(columns_[size_t(p)].name, item.alias);
        columns_[size_t(p)].displayName = item.alias;
      }
    }
  }
  hidden_.clear();
  for (const auto& c : columns_)
    if (c.hidden) hidden_.push_back(c.name);
  if (distinct) {
    // Uses the stored names, not the aliases, joined with semicolons in the order of the visible
    // columns.
    std::string names;
    for (int p : VisibleColumns()) names += (names.empty() ? "" : ";") + columns_[size_t(p)].name;
    distinct_ = names;
  }
}

std::vector<int> TVellAOTable::VisibleColumns() const {
  // Selected columns come in the order of the select list. With none named, as for a bare star,
  // the base class decides.
  return selected_.empty() ? TVellAO::VisibleColumns() : selected_;
}

void TVellAOTable::Open() {
  // Filter and order are set up once; later calls do nothing, and First does the rewinding.
  if (opened_) return;
  opened_ = true;
  if (!readFirst_) {
    // Nothing reads the rows here: the order is set before the filter, so
    // that changing it filters no row.
    if (!indexFields_.empty()) table_->SetIndexName(WishedIndex());
    if (HasFilter()) table_->SetConstraint(FilterCondition());
    return;
  }
  if (HasFilter()) table_->SetConstraint(FilterCondition());
  if (!indexFields_.empty()) table_->SetIndexName(WishedIndex());
  table_->First();
}

std::string TVellAOTable::WishedIndex() { return table_->IndexFor(indexFields_, indexDescending_); }

bool TVellAOTable::First() {
  onSlot_ = false;
  // Leaves a record that ReadSlot may have put the table on, so that the values read next come
  // from the cursor's row.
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
  // The position counts from 0 over all columns, hidden ones included.
  if (position < 0 || size_t(position) >= columns_.size())
    throw VTblException(41, {}, {name_, position});
  table_->ReadValue(position, value);
}

// Fills slots with the records matching the key; the caller then visits them one at a time with
// ReadSlot.
void TVellAOTable::Seek(const std::vector<int>& columns, const std::vector<TVTblValue>& key,
                        std::vector<int32_t>& slots) {
  table_->KeySeek(columns, key, slots);
}

bool TVellAOTable::SeekIsUnique(const std::vector<int>& columns) const {
  return table_->UniqueKey(columns);
}

void TVellAOTable::ReadSlot(int32_t slot) {
  // A negative slot ends reading by slot, just as First does with -1.
  onSlot_ = slot >= 0;
  table_->ReadSlotRecord(slot);
}

}  // namespace kestro
