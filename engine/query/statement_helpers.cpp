// The statements' shared parsing and the table datasets they run on.
#include "engine/query/statement_helpers.h"

#include <algorithm>

#include "engine/common/vtbl_exception.h"
#include "engine/dataset/vell_table.h"
#include "engine/query/statements.h"

namespace kestro {

// Takes the condition apart: its nodes move into the returned expressions, so where is used up. A
// null or empty condition gives an empty list.
std::vector<std::unique_ptr<TVTblExpression>> SplitConjuncts(
    std::unique_ptr<TVTblExpression> where) {
  std::vector<std::unique_ptr<TVTblExpression>> out;
  if (!where || where->IsEmpty()) return out;
  std::vector<TVTblNodePtr> stack;
  stack.push_back(where->TakeRoot());
  while (!stack.empty()) {
    TVTblNodePtr node = std::move(stack.back());
    stack.pop_back();
    if (node->Op() == opAnd && dynamic_cast<TVTblExprNodeBoolean*>(node.get()) != nullptr) {
      auto& kids = node->Children();
      // Pushing the operands in reverse makes the stack yield them left to right: (a AND b) AND c
      // comes out as a, b, c.
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(std::move(*it));
      continue;
    }
    out.push_back(std::make_unique<TVTblExpression>(std::move(node)));
  }
  return out;
}

// Returns the table unopened. The first location that applies wins: MEMORY, the database given,
// the context's database file, the context's database name.
std::unique_ptr<TVellTable> MakeStatementTable(TVellSQLContext& query, const std::string& table,
                                               bool inMemory, const std::string& password,
                                               const std::string& database) {
  auto t = std::make_unique<TVellTable>();
  t->SetSessionName(query.ContextSessionName());
  if (inMemory) {
    t->SetDatabaseName("MEMORY");
    t->SetInMemory(true);
  } else if (!database.empty()) {
    t->SetDatabaseName(database);
  } else if (!query.ContextDatabaseFileName().empty()) {
    t->SetDatabaseFileName(query.ContextDatabaseFileName());
  } else {
    t->SetDatabaseName(query.ContextDatabaseName());
  }
  if (!inMemory && query.ContextInMemory()) t->SetInMemory(true);
  t->SetTableName(table);
  t->SetPassword(password);
  if (!password.empty()) t->SetEncrypted(true);
  return t;
}

// MEMORY is tested first because IsName accepts reserved words and would take it for the name. The
// final Advance may reach the end of the command; callers test the token that follows with their
// own error codes.
std::string TVellSQLCommand::ReadTableName(int code, int afterMemoryCode) {
  if (Is(token_, rwMEMORY)) {
    inMemory_ = true;
    AdvanceOrFail(afterMemoryCode);
    if (!IsName(token_) || Is(token_, rwMEMORY)) RaiseAtToken(afterMemoryCode);
  } else if (!IsName(token_)) {
    RaiseAtToken(code);
  }
  std::string name = token_.text;
  Advance();
  return name;
}

}  // namespace kestro
