// INSERT, UPDATE and DELETE.
#include <algorithm>

#include "engine/common/scope_guard.h"
#include "engine/common/text.h"
#include "engine/common/vtbl_exception.h"
#include "engine/dataset/vell_table.h"
#include "engine/query/operators.h"
#include "engine/query/statement_helpers.h"
#include "engine/query/statements.h"

namespace kestro {

// ---- INSERT ----------------------------------------------------------------------------------

TVellSQLInsert::TVellSQLInsert(TVellLexer* lexer) : TVellSQLCommand(lexer) {
  CurrentToken();
  Parse();
}

void TVellSQLInsert::Parse() {
  AdvanceOrFail(2071);
  if (!Is(token_, rwINTO)) RaiseAtToken(2071);
  AdvanceOrFail(2072);
  table_ = ReadTableName(2072, 2150);
  if (token_.kind == tktNone) RaiseAtToken(2075);
  if (Is(token_, rwPASSWORD)) {
    AdvanceOrFail(2080);
    if (token_.kind != tktQuotedString) RaiseAtToken(2080);
    password_ = token_.text;
    AdvanceOrFail(2079);
  }
  // A parenthesis straight after the table (and its password) is read as the column list, so a
  // query in parentheses can only come after such a list.
  if (token_.kind == tktLeftParenthesis) {
    do {
      AdvanceOrFail(2156);
      if (!IsName(token_)) RaiseAtToken(2156);
      columns_.push_back(token_.text);
      AdvanceOrFail(2074);
    } while (token_.kind == tktComma);
    if (token_.kind != tktRightParenthesis) RaiseAtToken(2074);
    AdvanceOrFail(2076);
  }
  if (Is(token_, rwVALUES)) {
    AdvanceOrFail(2077);
    if (token_.kind != tktLeftParenthesis) RaiseAtToken(2077);
    do {
      AdvanceOrFail(2073);
      auto e = std::make_unique<TVTblExpression>(lexer_);
      e->ParseValue();
      // The expression has read ahead on the shared lexer, so token_ is stale until it is fetched
      // again; the checks for a comma or a closing parenthesis depend on that.
      CurrentToken();
      if (e->IsEmpty()) RaiseAtToken(1090);
      values_.push_back(std::move(e));
      if (token_.kind == tktNone) RaiseAtToken(2073);
    } while (token_.kind == tktComma);
    if (token_.kind != tktRightParenthesis) RaiseAtToken(2073);
    Advance();
  } else if (Is(token_, rwSELECT) || token_.kind == tktLeftParenthesis) {
    select_ = std::make_unique<TVellSQLUnion>(lexer_);
    CurrentToken();
  }
  if (token_.kind != tktNone) RaiseAtToken(2068);
}

// Appends either one row from values_ or one row for each result row of select_. Both ways go
// through fieldFor, which picks the target field, and store, which converts and checks the value;
// the table is saved once, after the last row.
void TVellSQLInsert::Execute(TVellSQLContext& query, bool) {
  auto t = MakeStatementTable(query, table_, inMemory_, password_);
  // Values that name no field read no row: the table needs neither field
  // objects nor a current row, only its cursor.
  const bool constants = !select_ && std::all_of(values_.begin(), values_.end(),
                                                 [](const auto& e) { return e->HasNoFields(); });
  if (constants)
    t->OpenCursor();
  else
    t->Open();
  const auto& defs = t->FieldDefs();
  // Maps the value at position i to a field number. With one column name for each value the name
  // decides, ignoring ASCII case. Without a column list the table's own field order decides: a
  // fourth value for a table of three fields has i = 3 and raises 33 with "4".
  auto fieldFor = [&](size_t i, size_t count) -> int32_t {
    if (columns_.size() == count) {
      for (const TFieldDef& d : defs)
        if (SameTextAscii(d.name, columns_[i])) return d.fieldNo;
      throw VTblException(33, {}, {columns_[i]});
    }
    if (i >= defs.size()) throw VTblException(33, {}, {std::to_string(i + 1)});
    return defs[i].fieldNo;
  };
  // The lookup by fieldNo - 1 relies on field numbers starting at 1 and following the order of
  // defs. Nulls and values for blob fields go in unconverted. An AutoInc target converts to a
  // plain integer, since the value given is a number and not a request for the next one.
  auto store = [&](int32_t fieldNo, TVTblValue v, int code) {
    const TFieldDef& d = defs[size_t(fieldNo - 1)];
    if (!v.isNull && v.type != d.dataType && !IsBlobType(d.dataType))
      ConvertValue(v, d.dataType == ftAutoInc ? uint8_t(ftInteger) : d.dataType);
    // A given AutoInc value must not belong to an existing record. The caller passes the error
    // number: 2158 for VALUES, 2159 for rows of a query.
    if (d.dataType == ftAutoInc && !v.isNull && t->RecordIdExists(int32_t(v.i)))
      throw VTblException(code, {}, {int32_t(v.i)});
    t->SetAppendValue(fieldNo, v);
  };
  if (!select_) {
    t->BeginAppend();
    for (size_t i = 0; i < values_.size(); ++i) {
      values_[i]->Bind(t.get());
      store(fieldFor(i, values_.size()), values_[i]->Evaluate(t.get()), 2158);
    }
    t->EndAppend();
  } else {
    select_->Execute(query, false);
    TVellAO* root = select_->ResultOperator();
    // Hidden columns of the result are left out here, so the count that fieldFor compares with the
    // column list is the number of selected columns.
    const std::vector<int> visible = root->VisibleColumns();
    auto readRow = [&] {
      std::vector<TVTblValue> row(visible.size());
      for (size_t i = 0; i < visible.size(); ++i) root->ReadValue(visible[i], row[i]);
      return row;
    };
    auto append = [&](const std::vector<TVTblValue>& row) {
      t->BeginAppend();
      for (size_t i = 0; i < row.size(); ++i) store(fieldFor(i, row.size()), row[i], 2159);
      t->EndAppend();
    };
    // A live scan of the target itself would see the rows being appended
    // and never end: its rows are taken first.
    auto* scan = dynamic_cast<TVellAOTable*>(root);
    if (scan != nullptr && scan->Dataset().TableHandle() == t->TableHandle()) {
      std::vector<std::vector<TVTblValue>> rows;
      for (bool ok = root->First(); ok; ok = root->Next()) rows.push_back(readRow());
      for (const auto& row : rows) append(row);
    } else {
      for (bool ok = root->First(); ok; ok = root->Next()) append(readRow());
    }
  }
  t->SaveChanges();
  t->Close();
}

// ---- UPDATE ----------------------------------------------------------------------------------

TVellSQLUpdate::TVellSQLUpdate(TVellLexer* lexer) : TVellSQLCommand(lexer) {
  CurrentToken();
  Parse();
}

void TVellSQLUpdate::Parse() {
  AdvanceOrFail(2083);
  table_ = ReadTableName(2083, 2151);
  if (Is(token_, rwPASSWORD)) {
    AdvanceOrFail(2084);
    if (token_.kind != tktQuotedString) RaiseAtToken(2084);
    password_ = token_.text;
    Advance();
  }
  if (!Is(token_, rwSET)) RaiseAtToken(2085);
  // Each round adds one name and one value, so columns_[i] is assigned values_[i]; Execute pairs
  // them by index. The list ends at WHERE or at the end of the text, and a comma starts the next
  // round.
  for (;;) {
    AdvanceOrFail(2087);
    if (!IsName(token_)) RaiseAtToken(2087);
    columns_.push_back(token_.text);
    AdvanceOrFail(2086);
    if (!IsSymbol(token_, "="))
      throw VTblException(2086, {}, {token_.text, token_.line, token_.column});
    AdvanceOrFail(2086);
    auto e = std::make_unique<TVTblExpression>(lexer_);
    e->ParseValue();
    CurrentToken();
    if (e->IsEmpty()) RaiseAtToken(1090);
    values_.push_back(std::move(e));
    if (token_.kind == tktNone || Is(token_, rwWHERE)) break;
    if (token_.kind != tktComma)
      throw VTblException(2088, {}, {",", token_.text, token_.line, token_.column});
  }
  if (Is(token_, rwWHERE)) {
    Advance();
    where_ = std::make_unique<TVTblExpression>(lexer_);
    where_->ParseCondition();
    CurrentToken();
  }
  if (token_.kind != tktNone) RaiseAtToken(2069);
}

// Changes the matching rows in place through the scan's dataset. The scan serves to bind and
// evaluate the expressions, while the dataset's own cursor does the walking and editing.
void TVellSQLUpdate::Execute(TVellSQLContext& query, bool) {
  TVellAOTable scan(query, {}, table_, {}, password_, inMemory_);
  if (where_ && !where_->IsEmpty()) {
    // As in a SELECT: a condition the table cannot answer (an unknown
    // column) is not applicable.
    for (const auto& c : SplitConjuncts(std::make_unique<TVTblExpression>(where_->Root()->Clone())))
      if (!c->CanEvaluateOn(scan)) throw VTblException(1069, {}, {c->SQLText()});
    scan.AddFilter(std::make_unique<TVTblExpression>(where_->Root()->Clone()));
    // The loop below moves the dataset's cursor and not the operator's, so the condition has to
    // reach the dataset itself, or every row would be updated.
    scan.Dataset().SetConstraint(scan.FilterCondition());
  }
  TVellTable& t = scan.Dataset();
  // All target columns are looked up before the loop, so an unknown name raises 33 while no row
  // has been touched.
  std::vector<TField*> fields;
  for (size_t i = 0; i < columns_.size(); ++i) {
    TField* f = t.FindField(columns_[i]);
    if (f == nullptr) throw VTblException(33, {}, {columns_[i]});
    fields.push_back(f);
    values_[i]->Bind(&scan);
  }
  const std::lock_guard<std::recursive_mutex> engine(EngineLock());
  int32_t rows = 0;
  // The rows to change are fixed before the first change.
  t.First();
  t.IncUpdateDepth();
  bool done = false;
  // Lowers the depth again when an exception leaves the loop. It swallows a second failure,
  // because throwing while the stack unwinds would end the program.
  ScopeExit depth{[&] {
    if (done) return;
    try {
      t.DecUpdateDepth();
    } catch (...) {
      // The statement's own failure is the one reported.
    }
  }};
  for (; !t.Eof(); t.Next()) {
    t.Edit();
    // All values are computed before the first field is set, so each expression sees the row as it
    // was. SET a = b, b = a on a row with a = 1, b = 2 computes 2 and 1 and swaps the two.
    std::vector<TVTblValue> computed;
    for (auto& v : values_) computed.push_back(v->Evaluate(&scan));
    for (size_t i = 0; i < fields.size(); ++i) {
      TVTblValue v = computed[i];
      if (fields[i]->DataType() == ftAutoInc) {
        if (!v.isNull) ConvertValue(v, ftInteger);
        // Giving a row the identifier it already has is allowed; without the comparison,
        // RecordIdExists would find the row itself and refuse it.
        if (!v.isNull && v.i != fields[i]->AsInteger() && t.RecordIdExists(int32_t(v.i))) {
          t.Cancel();
          query.SetRowsAffected(-1);
          throw VTblException(2157, {}, {int32_t(v.i)});
        }
        // The flag covers this one assignment; the guard clears it when the block is left, also
        // when SetValue throws.
        t.SetEngineFill(true);
        ScopeExit fillEnds{[&] { t.SetEngineFill(false); }};
        fields[i]->SetValue(v);
        continue;
      }
      fields[i]->SetValue(v);
    }
    t.Post();
    ++rows;
  }
  // Set before the call below: if that call throws, the guard must not lower the depth a second
  // time.
  done = true;
  t.DecUpdateDepth();  // saves the changes: a failure to write is the statement's
  query.SetRowsAffected(rows);
}

// ---- DELETE ----------------------------------------------------------------------------------

TVellSQLDelete::TVellSQLDelete(TVellLexer* lexer) : TVellSQLCommand(lexer) {
  CurrentToken();
  Parse();
}

void TVellSQLDelete::Parse() {
  // DELETE stands for "SELECT *": the rest is a SELECT's.
  Advance();
  select_ = std::make_unique<TVellSQLSelect>(lexer_, true);
  CurrentToken();
  if (token_.kind != tktNone) RaiseAtToken(2067);
}

void TVellSQLDelete::Execute(TVellSQLContext& query, bool) {
  std::unique_ptr<TVellAO> root = select_->BuildOperator(query);
  auto* scan = dynamic_cast<TVellAOTable*>(root.get());
  // Rows can only be deleted from a plain table scan; any other operator, such as a join, has no
  // single table to delete from.
  if (scan == nullptr) throw VTblException(1068);
  root->Open();
  // t belongs to the scan that root owns, so root has to live until the changes are saved.
  TVellTable& t = scan->Dataset();
  const std::lock_guard<std::recursive_mutex> engine(EngineLock());
  // The rows are collected first, then deleted by identifier: deleting
  // through the cursor would rebuild the filtered view after every row.
  const int32_t rows = t.DeleteByIds(t.VisibleIds());
  t.SaveChanges();
  query.SetRowsAffected(rows);
}

}  // namespace kestro
