// Query expressions: UNION, INTERSECT and EXCEPT of SELECTs, and running a cursor statement.
#include <algorithm>

#include "engine/common/scope_guard.h"
#include "engine/common/text.h"
#include "engine/common/vtbl_exception.h"
#include "engine/dataset/vell_table.h"
#include "engine/query/operator_keys.h"
#include "engine/query/operators.h"
#include "engine/query/statement_helpers.h"
#include "engine/query/statements.h"

namespace kestro {

namespace {

// Maps an operator's column type to the type a stored copy of it gets. An auto-increment column
// becomes a plain integer, and a column whose type is still 0 becomes a string. Execute and
// CopyInto both go through here, so a result table and an INTO table agree on their types.
uint8_t ResultType(uint8_t type) {
  if (type == ftAutoInc) return ftInteger;
  if (type == 0) return ftString;
  return type;
}

}  // namespace

// ---- query expressions -----------------------------------------------------------------------

TVellSQLCursorCommand::~TVellSQLCursorCommand() = default;

TVellSQLUnion::TVellSQLUnion(TVellLexer* lexer) : TVellSQLCursorCommand(lexer) {
  // Loads token_ from the lexer; Parse and its helpers test token_ before they advance.
  CurrentToken();
  Parse();
}

TVellSQLUnion::~TVellSQLUnion() {
  // The operators go before the parse tree they were built from, and both go before the result
  // table is dropped.
  root_.reset();
  tree_.reset();
  if (!result_) return;
  // The temporary result table goes with the statement.
  try {
    // Name and session are read while the dataset still exists. It is then closed and freed, so
    // that it no longer holds the table when a second table object deletes it from the MEMORY
    // database.
    const std::string name = result_->TableName();
    const std::string session = result_->SessionName();
    result_->Close();
    result_.reset();
    TVellTable t;
    t.SetSessionName(session);
    t.SetDatabaseName("MEMORY");
    t.SetInMemory(true);
    t.SetTableName(name);
    t.DeleteTable();
  } catch (...) {
    // Freeing a statement must not throw.
  }
}

void TVellSQLUnion::Parse() {
  tree_ = ParseQueryExpression();
  // The whole command must be one query expression, so a leftover token, such as an unmatched
  // closing parenthesis, is an error.
  if (token_.kind != tktNone) RaiseAtToken(1006);
}

// Reads what may stand between a set operator and its right-hand query: ALL, then CORRESPONDING,
// then BY with a column list. Each part is optional but the order is fixed. It starts with token_
// just past the operator and leaves it on the first token of the next query.
void TVellSQLUnion::ParseCorresponding(TVTblQueryExprNode& node) {
  if (Is(token_, rwALL)) {
    node.all = true;
    AdvanceOrFail(1061, {"SELECT"});
  }
  if (Is(token_, rwCORRESPONDING)) {
    node.corresponding = true;
    AdvanceOrFail(1061, {"SELECT"});
    if (Is(token_, rwBY)) {
      AdvanceOrFail(1060, {"("});
      if (token_.kind != tktLeftParenthesis) RaiseAtToken(1060, {"("});
      do {
        // Steps over the opening parenthesis on the first pass and over a comma on later ones, so
        // an empty list or a trailing comma fails as a missing name.
        AdvanceOrFail(1060, {")"});
        if (!IsName(token_)) RaiseAtToken(1011);
        node.correspondingBy.push_back(token_.text);
        Advance();
      } while (token_.kind == tktComma);
      if (token_.kind != tktRightParenthesis) RaiseAtToken(1060, {")"});
      AdvanceOrFail(1061, {"SELECT"});
    }
  }
}

// UNION, EXCEPT and MINUS share one level and group from the left: A UNION B EXCEPT C becomes
// EXCEPT(UNION(A, B), C). The operands come from ParseQueryTerm, so INTERSECT binds tighter: A
// UNION B INTERSECT C becomes UNION(A, INTERSECT(B, C)).
std::unique_ptr<TVTblQueryExprNode> TVellSQLUnion::ParseQueryExpression() {
  std::unique_ptr<TVTblQueryExprNode> left = ParseQueryTerm();
  while (Is(token_, rwUNION) || Is(token_, rwMINUS) || Is(token_, rwEXCEPT)) {
    auto node = std::make_unique<TVTblQueryExprNode>();
    node->kind = Is(token_, rwUNION) ? 1 : 2;
    AdvanceOrFail(1061, {"SELECT"});
    ParseCorresponding(*node);
    node->left = std::move(left);
    node->right = ParseQueryTerm();
    left = std::move(node);
  }
  return left;
}

std::unique_ptr<TVTblQueryExprNode> TVellSQLUnion::ParseQueryTerm() {
  std::unique_ptr<TVTblQueryExprNode> left = ParseQueryPrimary();
  while (Is(token_, rwINTERSECT)) {
    auto node = std::make_unique<TVTblQueryExprNode>();
    node->kind = 3;
    AdvanceOrFail(1061, {"SELECT"});
    ParseCorresponding(*node);
    node->left = std::move(left);
    node->right = ParseQueryPrimary();
    left = std::move(node);
  }
  return left;
}

// A parenthesized query restarts at the lowest level and returns the inner node itself, so
// parentheses shape the tree without adding a node to it.
std::unique_ptr<TVTblQueryExprNode> TVellSQLUnion::ParseQueryPrimary() {
  if (token_.kind == tktLeftParenthesis) {
    AdvanceOrFail(1061, {"SELECT"});
    std::unique_ptr<TVTblQueryExprNode> inner = ParseQueryExpression();
    if (token_.kind != tktRightParenthesis) RaiseAtToken(1006);
    Advance();
    return inner;
  }
  if (!Is(token_, rwSELECT))
    throw VTblException(1061, {}, {"SELECT", token_.text, token_.line, token_.column});
  auto node = std::make_unique<TVTblQueryExprNode>();
  node->select = std::make_unique<TVellSQLSelect>(lexer_);
  // The SELECT has parsed itself through the shared lexer, so token_ still holds the word SELECT
  // until it is read again here.
  CurrentToken();
  return node;
}

std::unique_ptr<TVellAO> TVellSQLUnion::Build(TVTblQueryExprNode& node, TVellSQLContext& query) {
  if (node.kind == 0) return node.select->BuildOperator(query);
  std::unique_ptr<TVellAO> left = Build(*node.left, query);
  std::unique_ptr<TVellAO> right = Build(*node.right, query);
  // The tree and the operator number the set operations differently: kind 1 (UNION) becomes 0,
  // kind 3 (INTERSECT) becomes 1, and kind 2 (EXCEPT, MINUS) stays 2.
  const int type = node.kind == 1 ? 0 : node.kind == 3 ? 1 : 2;
  return std::make_unique<TVellAOUnion>(std::move(left), std::move(right), type, node.all,
                                        node.corresponding, node.correspondingBy);
}

std::unique_ptr<TVellAO> TVellSQLUnion::BuildOperator(TVellSQLContext& query) {
  return Build(*tree_, query);
}

void TVellSQLUnion::Execute(TVellSQLContext& query, bool requestCursor) {
  root_ = BuildOperator(query);
  // Set when the statement is one SELECT without set operators; its node then supplies the INTO
  // target.
  TVTblQueryExprNode* single = tree_->kind == 0 ? tree_.get() : nullptr;
  const bool into = single != nullptr && !single->select->intoTable.empty();
  // A live result reads the table through the query's own view: the scan
  // need not build one too (a filter over every row, twice).
  if (requestCursor && !into && root_->IsTableScan())
    static_cast<TVellAOTable&>(*root_).OpenForView();
  root_->Open();
  if (root_->IsTableScan()) {
    live_ = true;
  } else if (requestCursor) {
    // The rows go to a temporary in-memory result table. Without an INTO
    // (which reads the operator again) they are taken over, not copied. A
    // statement reading the rows itself (INSERT ... SELECT) reads the operator.
    const std::vector<int> visible = root_->VisibleColumns();
    std::vector<std::vector<TVTblValue>> rows;
    // CopyInto walks the operator again later, so its rows are copied here. Each copy is as wide
    // as the full column list, with just the visible positions filled, so both branches index a
    // row by column position.
    if (into) {
      for (bool ok = root_->First(); ok; ok = root_->Next()) {
        std::vector<TVTblValue> row(root_->Columns().size());
        for (int p : visible) root_->ReadValue(p, row[size_t(p)]);
        rows.push_back(std::move(row));
      }
    } else {
      rows = root_->TakeRows();
    }
    // Rows taken from the operator may be shorter than its column list; a position past the end
    // counts as NULL.
    auto isNull = [&](const std::vector<TVTblValue>& row, int p) {
      return size_t(p) >= row.size() || row[size_t(p)].isNull;
    };
    std::vector<TVellFieldDef> defs;
    std::vector<std::string> names;
    for (size_t i = 0; i < visible.size(); ++i) {
      const int p = visible[i];
      const TVTblFieldLink& c = root_->Columns()[size_t(p)];
      TVellFieldDef d;
      // A column without a name gets a generated one. The loop below then adds "_1" until the name
      // is free, ignoring case: columns Id and ID come out as Id and ID_1.
      d.name = c.name.empty() ? "EXPR" + std::to_string(RandomBelow(100000)) : c.name;
      while (std::any_of(names.begin(), names.end(),
                         [&](const std::string& n) { return SameTextAscii(n, d.name); }))
        d.name += "_1";
      names.push_back(d.name);
      if (!c.label.empty()) labels_.emplace_back(d.name, c.label);
      d.type = ResultType(c.type);
      if (d.type == ftString) {
        // The field must hold the longest value present, not just the declared size: a column
        // declared 10 with a 14-byte value gets size 14. The minimum is 1, also when there are no
        // rows.
        int32_t longest = std::max(c.size, 1);
        for (const auto& row : rows) {
          if (isNull(row, p)) continue;
          const TVTblValue& v = row[size_t(p)];
          // The text's length without a copy of it (a wide text is measured as UTF-8).
          const size_t length = v.type == ftWideString ? v.Text().size() : v.s.size();
          longest = std::max<int32_t>(longest, int32_t(length));
        }
        d.size = longest;
      } else if (d.type == ftWideString || d.type == ftBytes) {
        d.size = std::max(c.size, 1);
      }
      defs.push_back(d);
    }
    result_ = std::make_unique<TVellDataset>();
    result_->SetSessionName(query.ContextSessionName());
    result_->MakeTemporaryTable(defs);
    result_->Open();
    for (auto& row : rows) {
      result_->BeginAppend();
      for (size_t i = 0; i < visible.size(); ++i) {
        const int p = visible[i];
        if (isNull(row, p)) {
          // Field numbers in the result start at 1 and follow the visible order, while p is the
          // column's position in the operator.
          result_->SetAppendValue(int32_t(i + 1),
                                  TVTblValue::Null(root_->Columns()[size_t(p)].type));
          continue;
        }
        TVTblValue& v = row[size_t(p)];
        // A computed value can differ in type from its column, so it is converted before it is
        // stored; blob fields take the value as it is.
        if (v.type != defs[i].type && !IsBlobType(defs[i].type)) ConvertValue(v, defs[i].type);
        result_->SetAppendValue(int32_t(i + 1), std::move(v));
      }
      result_->EndAppend();
      row = {};  // what is in the table is not held twice
    }
    if (!root_->IndexFields().empty()) {
      // The wish names the root's columns; the result names them the same.
      resultIndex_ = result_->IndexFor(root_->IndexFields(), root_->IndexDescending());
    }
  }
  // This must come before FreeChildren, and it works for a live scan as well, because CopyInto
  // reads the rows through root_.
  if (into) CopyInto(query, *single->select);
  // A materialized result keeps no table of its inputs open.
  if (!live_) root_->FreeChildren();
}

// Creates the INTO table from the visible columns and appends the operator's rows to it. A
// standard exception raised on the way leaves as an Exception built from its message text.
void TVellSQLUnion::CopyInto(TVellSQLContext& query, const TVellSQLSelect& select) {
  try {
    auto target =
        MakeStatementTable(query, select.intoTable, select.intoMemory, {}, select.intoDatabase);
    const std::vector<int> visible = root_->VisibleColumns();
    std::vector<TFieldDef> defs;
    for (size_t i = 0; i < visible.size(); ++i) {
      const TVTblFieldLink& c = root_->Columns()[size_t(visible[i])];
      defs.push_back({c.name, ResultType(c.type), c.type == ftString ? std::max(c.size, 1) : 0,
                      false, int32_t(i + 1)});
    }
    target->MutableFieldDefs() = defs;
    target->CreateTable();
    target->MutableFieldDefs().clear();
    target->Open();
    for (bool ok = root_->First(); ok; ok = root_->Next()) {
      target->BeginAppend();
      for (size_t i = 0; i < visible.size(); ++i) {
        TVTblValue v;
        root_->ReadValue(visible[i], v);
        target->SetAppendValue(int32_t(i + 1), v);
      }
      target->EndAppend();
    }
    target->SaveChanges();
    target->Close();
  } catch (const std::exception& e) {
    throw Exception(e.what());
  }
}

}  // namespace kestro
