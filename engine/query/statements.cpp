/*
 * Turns the text of a SQL script into statement objects and runs them in order.
 * TSQLScriptProcessor picks a class from a command's opening tokens, and that class's constructor
 * parses the command from the shared lexer, so the whole script is parsed before anything runs.
 * Queries become a tree of operators in BuildOperator, which must be opened before rows are read;
 * INSERT and the table and index statements work on tables from MakeStatementTable. token_ mirrors
 * the lexer's position, so CurrentToken has to follow a nested parser that moved the lexer.
 * Building moves conditions out of a parsed SELECT, so it can be built once.
 */
#include "engine/query/statements.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <random>

#include "engine/common/text.h"
#include "engine/common/vtbl_exception.h"
#include "engine/dataset/session.h"
#include "engine/dataset/vell_table.h"
#include "engine/query/operators.h"

namespace kestro {
namespace {

bool Is(const TToken& t, uint8_t code) { return TVellLexer::IsReservedWord(t, code); }

bool IsSymbol(const TToken& t, const char* text) { return t.kind == tktString && t.text == text; }

// A bare word: not an operator symbol.
bool IsBareWord(const TToken& t) {
  if (t.kind != tktString || t.text.empty()) return false;
  // Operator symbols share the kind tktString with words, so the first character decides. The cast
  // keeps std::isalpha defined for bytes from 0x80 up, which count as letters here so that names
  // outside ASCII pass.
  const unsigned char c = static_cast<unsigned char>(t.text[0]);
  return std::isalpha(c) || c == '_' || c >= 0x80;
}

// Reserved words pass as names, so a parser must test for a keyword that has a meaning at that
// place before it asks IsName.
bool IsName(const TToken& t) {
  return IsBareWord(t) || t.kind == tktQuotedString || t.kind == tktBracketedString ||
         t.kind == tktReservedWord;
}

// An alias written without AS: a word that is no keyword, or a quoted or
// bracketed name.
bool IsAliasToken(const TToken& t) {
  // Reserved words are left out on purpose: in FROM t WHERE the word WHERE must not become the
  // alias of t.
  return IsBareWord(t) || t.kind == tktQuotedString || t.kind == tktBracketedString;
}

// Gives a number from 0 to bound - 1, so 100000 yields 0 to 99999. The bound must be at least 1,
// because 0 - 1 wraps around in unsigned arithmetic. The generator is seeded once, on the first
// call.
uint32_t RandomBelow(uint32_t bound) {
  static std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<uint32_t>(0, bound - 1)(engine);
}

// The AND operands of a condition, each as its own expression.
std::vector<std::unique_ptr<TVTblExpression>> SplitConjuncts(
    std::unique_ptr<TVTblExpression> where) {
  std::vector<std::unique_ptr<TVTblExpression>> out;
  if (!where || where->IsEmpty()) return out;
  // An explicit stack flattens ANDs nested to any depth. The nodes are moved out of the condition,
  // which is empty afterwards.
  std::vector<TVTblNodePtr> stack;
  stack.push_back(where->TakeRoot());
  while (!stack.empty()) {
    TVTblNodePtr node = std::move(stack.back());
    stack.pop_back();
    if (node->Op() == opAnd && dynamic_cast<TVTblExprNodeBoolean*>(node.get()) != nullptr) {
      auto& kids = node->Children();
      // The last operand goes in first, so the leftmost is popped next and the conditions keep
      // their written order.
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(std::move(*it));
      continue;
    }
    out.push_back(std::make_unique<TVTblExpression>(std::move(node)));
  }
  return out;
}

// Offers a condition to the operators, children first; never below an
// outer join. True when one took it.
bool Push(TVellAO& op, std::unique_ptr<TVTblExpression>& condition) {
  auto* join = dynamic_cast<TVellAOJoin*>(&op);
  // Join types from 3 up are the outer joins: 3 left, 4 right, 5 full.
  const bool outer = join != nullptr && join->JoinType() >= 3;
  // Below these operators a filter would change the rows they form. Filtering the right table
  // before a LEFT JOIN, for example, turns matched rows into unmatched ones instead of removing
  // them from the result.
  if (!outer && !dynamic_cast<TVellAOGroupBy*>(&op) && !dynamic_cast<TVellAOUnion*>(&op)) {
    // The deepest operator that can evaluate the condition gets it, so rows are dropped early. A
    // condition that needs both sides of a join is refused by both and falls back to the join
    // itself.
    if (op.Left() != nullptr && Push(*op.Left(), condition)) return true;
    if (op.Right() != nullptr && Push(*op.Right(), condition)) return true;
  }
  // On false the condition has not been moved, so the caller can offer it elsewhere or quote its
  // text in an error.
  if (!condition->CanEvaluateOn(op)) return false;
  op.AddFilter(std::move(condition));
  return true;
}

// Gives the position of the first matching column, or -1 when the operator has none.
int ColumnOf(TVellAO& op, const TVTblExprNodeField& f) {
  std::vector<int> found;
  if (op.FindColumns(f.Name(), f.Qualifier(), found) == 0) return -1;
  return found[0];
}

// Takes the equalities between `left` and `right` out of `conditions` as
// key column pairs.
void TakeJoinKeys(std::vector<std::unique_ptr<TVTblExpression>>& conditions, TVellAO& left,
                  TVellAO& right, std::vector<int>& leftKeys, std::vector<int>& rightKeys) {
  for (auto it = conditions.begin(); it != conditions.end();) {
    TVTblExprNode* root = (*it)->Root();
    // Conditions that are not join equalities stay in the list for the caller to place as filters.
    if (root == nullptr || !root->IsJoinCondition(left, right)) {
      ++it;
      continue;
    }
    // The casts are used unchecked: the code relies on IsJoinCondition accepting only a comparison
    // whose two operands are both fields.
    auto* a = dynamic_cast<TVTblExprNodeField*>(root->Children()[0].get());
    auto* b = dynamic_cast<TVTblExprNodeField*>(root->Children()[1].get());
    // With left table x and right table y, the condition y.id = x.id first puts y.id in a. It
    // cannot be evaluated on x, so the two are swapped and the left key comes from x.
    if (!a->CanEvaluateOn(left)) std::swap(a, b);  // written right to left
    // The two key lists grow together: leftKeys[i] is compared with rightKeys[i].
    leftKeys.push_back(ColumnOf(left, *a));
    rightKeys.push_back(ColumnOf(right, *b));
    // The condition is now a key and must not be applied again as a filter. erase returns the next
    // element, so the iterator is not advanced here.
    it = conditions.erase(it);
  }
}

// Gives the type for a column that receives copied values: an AutoInc column becomes a plain
// integer, and a column without a type becomes a string.
uint8_t ResultType(uint8_t type) {
  if (type == ftAutoInc) return ftInteger;
  if (type == 0) return ftString;
  return type;
}

}  // namespace

// ---- helpers ---------------------------------------------------------------------------------

std::unique_ptr<TVellTable> MakeStatementTable(TVellSQLContext& query, const std::string& table,
                                               bool inMemory, const std::string& password,
                                               const std::string& database) {
  auto t = std::make_unique<TVellTable>();
  t->SetSessionName(query.ContextSessionName());
  // An explicit MEMORY overrides the other locations. After it come a database named in the
  // statement, the context's database file and, last, the context's database name.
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
  // A context that is itself in memory marks the table too, while the database chosen above stays
  // in force.
  if (!inMemory && query.ContextInMemory()) t->SetInMemory(true);
  t->SetTableName(table);
  t->SetPassword(password);
  // An empty password means none was given, so the table is not marked as encrypted.
  if (!password.empty()) t->SetEncrypted(true);
  return t;
}

std::string TVellSQLCommand::ReadTableName(int code, int afterMemoryCode) {
  if (Is(token_, rwMEMORY)) {
    inMemory_ = true;
    AdvanceOrFail(afterMemoryCode);
    // The second test rejects MEMORY MEMORY, which IsName alone would accept because MEMORY is a
    // reserved word.
    if (!IsName(token_) || Is(token_, rwMEMORY)) RaiseAtToken(afterMemoryCode);
  } else if (!IsName(token_)) {
    RaiseAtToken(code);
  }
  std::string name = token_.text;
  // Advance is used rather than AdvanceOrFail because the name may be the last token. INSERT and
  // DROP INDEX then report the end of the command with codes of their own.
  Advance();
  return name;
}

// ---- SELECT ----------------------------------------------------------------------------------

TVellSQLSelect::TVellSQLSelect(TVellLexer* lexer, bool fromOnly)
    : TVellSQLCommand(lexer), fromOnly_(fromOnly) {
  // The lexer is shared with the code that creates this statement, so token_ is first loaded from
  // the lexer's present position.
  CurrentToken();
  Parse();
}

std::unique_ptr<TVTblExpression> TVellSQLSelect::ParseExpression(bool condition) {
  auto e = std::make_unique<TVTblExpression>(lexer_);
  condition ? e->ParseCondition() : e->ParseValue();
  // The expression has read its tokens straight from the lexer, so token_ is stale until it is
  // loaded again.
  CurrentToken();
  return e;
}

void TVellSQLSelect::ParseSelectList() {
  if (IsSymbol(token_, "*")) {
    star = true;
    Advance();
    return;
  }
  bool first = true;
  for (;;) {
    if (token_.kind == tktNone) RaiseAtToken(first ? 1017 : 1021);
    TVTblSelectListItem item;
    // The form name.* is recognized by looking ahead in the command's tokens, before the
    // expression parser can read the name as a field. The bound at + 2 keeps the look-ahead inside
    // the command.
    const auto& tokens = lexer_->Command(lexer_->CurrentCommandIndex()).tokens;
    const size_t at = size_t(lexer_->TokenPosition());
    if (IsName(token_) && at + 2 < tokens.size() && tokens[at + 1].kind == tktDot &&
        IsSymbol(tokens[at + 2], "*")) {
      item.qualifier = token_.text;
      item.allColumns = true;
      item.columnName = "*";
      // One step for each of the three tokens: the name, the dot and the star.
      Advance(), Advance(), Advance();
    } else {
      // SELECT FROM t has no items. Without this test FROM would go on to the expression parser.
      if (first && Is(token_, rwFROM)) RaiseAtToken(1017);
      const TToken start = token_;
      std::unique_ptr<TVTblExpression> e = ParseExpression(false);
      if (e->IsEmpty()) RaiseAtToken(1090);
      if (token_.kind != tktNone) {
        // The item's text is the source from its first token up to the token after the expression,
        // less trailing blanks. For a + b AS c it is a + b.
        const size_t a = lexer_->OffsetOf(start.line, start.column),
                     b = lexer_->OffsetOf(token_.line, token_.column);
        if (a < b) {
          item.text = lexer_->Text().substr(a, b - a);
          while (!item.text.empty() && std::isspace(static_cast<unsigned char>(item.text.back())))
            item.text.pop_back();
        }
      }
      if (Is(token_, rwAS)) {
        AdvanceOrFail(1010);
        // After AS a reserved word is accepted, since it can only be a name there. Without AS it
        // is not, or the FROM that follows the list would become an alias.
        if (!IsAliasToken(token_) && token_.kind != tktReservedWord) RaiseAtToken(1010);
        item.alias = token_.text;
        Advance();
      } else if (IsAliasToken(token_)) {
        item.alias = token_.text;
        Advance();
      }
      // A plain column is kept as qualifier and name; other items keep the parsed expression,
      // which BuildOperator later inspects for aggregates.
      if (e->IsField()) {
        e->FieldNameOf(item.qualifier, item.columnName);
      } else {
        item.isExpression = true;
        item.expression = std::shared_ptr<TVTblExpression>(e.release());
      }
    }
    items.push_back(std::move(item));
    first = false;
    // Another token ends the list without an error here; Parse decides whether INTO or FROM may
    // follow.
    if (token_.kind != tktComma) return;
    AdvanceOrFail(1021);
  }
}

std::unique_ptr<TVTblTableReference> TVellSQLSelect::ParseSimpleReference() {
  // Parentheses hold a full reference, so a join can stand where a table name is expected. This is
  // how the right side of a join can itself be a join.
  if (token_.kind == tktLeftParenthesis) {
    AdvanceOrFail(1015);
    auto inner = ParseTableReference();
    if (token_.kind != tktRightParenthesis) RaiseAtToken(1022);
    Advance();
    return inner;
  }
  auto ref = std::make_unique<TVTblTableReference>();
  if (Is(token_, rwMEMORY)) {
    ref->inMemory = true;
    AdvanceOrFail(1019);
  }
  if (!IsName(token_)) RaiseAtToken(1015);
  ref->tableName = token_.text;
  Advance();
  if (token_.kind == tktDot) {
    AdvanceOrFail(1020);
    if (!IsName(token_)) RaiseAtToken(1020);
    // The name before the dot was the database, not the table: in d.t the first name moves to
    // database and t takes its place.
    ref->database = ref->tableName;
    ref->tableName = token_.text;
    Advance();
  }
  // An alias after AS may be a reserved word. Without AS it may not, so words such as JOIN, ON and
  // PASSWORD keep their meaning after a table name.
  if (Is(token_, rwAS)) {
    AdvanceOrFail(1018);
    if (!IsName(token_)) RaiseAtToken(1018);
    ref->alias = token_.text;
    Advance();
  } else if (IsAliasToken(token_)) {
    ref->alias = token_.text;
    Advance();
  }
  // The password comes after the alias and must be a quoted string.
  if (Is(token_, rwPASSWORD)) {
    AdvanceOrFail(1058);
    if (token_.kind != tktQuotedString) RaiseAtToken(1058);
    ref->password = token_.text;
    Advance();
  }
  return ref;
}

std::unique_ptr<TVTblTableReference> TVellSQLSelect::ParseTableReference() {
  std::unique_ptr<TVTblTableReference> ref = ParseSimpleReference();
  for (;;) {
    // Join types are 0 cross, 1 inner, 3 left, 4 right and 5 full; -1 means that no join word was
    // seen. BuildOperator treats values from 3 up as outer joins.
    int type = -1;
    bool natural = false;
    if (Is(token_, rwCROSS)) {
      type = 0;
      AdvanceOrFail(1025);
    } else {
      if (Is(token_, rwNATURAL)) {
        natural = true;
        AdvanceOrFail(1026);
      }
      if (Is(token_, rwINNER))
        type = 1, AdvanceOrFail(1027);
      else if (Is(token_, rwLEFT))
        type = 3, AdvanceOrFail(1028);
      else if (Is(token_, rwRIGHT))
        type = 4, AdvanceOrFail(1029);
      else if (Is(token_, rwFULL))
        type = 5, AdvanceOrFail(1030);
      // OUTER is optional and accepted only after LEFT, RIGHT or FULL. A bare JOIN counts as an
      // inner join.
      if (type > 1 && Is(token_, rwOUTER)) AdvanceOrFail(1031);
      if (type < 0 && Is(token_, rwJOIN)) type = 1;
      // NATURAL has already been consumed, so a join must follow; ending the reference here would
      // lose the word silently.
      if (type < 0 && natural)
        throw VTblException(1024, {}, {"JOIN", token_.text, token_.line, token_.column});
    }
    if (type < 0) return ref;
    if (!Is(token_, rwJOIN))
      throw VTblException(1024, {}, {"JOIN", token_.text, token_.line, token_.column});
    AdvanceOrFail(1032);
    if (!IsName(token_) && token_.kind != tktLeftParenthesis) RaiseAtToken(1032);
    auto join = std::make_unique<TVTblTableReference>();
    join->kind = 1;
    join->joinType = type;
    join->natural = natural;
    // The reference read so far becomes the left side, so a JOIN b JOIN c is built as (a JOIN b)
    // JOIN c.
    join->left = std::move(ref);
    join->right = ParseSimpleReference();
    // Both ON and USING may be absent. BuildOperator then looks for the keys of an inner join in
    // the WHERE clause.
    if (Is(token_, rwON)) {
      Advance();
      join->on = ParseExpression(true);
    } else if (Is(token_, rwUSING)) {
      Advance();
      if (token_.kind != tktLeftParenthesis) RaiseAtToken(1033, {"("});
      do {
        // This step passes the opening parenthesis the first time and a comma each time after
        // that.
        AdvanceOrFail(1033, {"("});
        if (!IsName(token_)) RaiseAtToken(1011);
        join->usingColumns.push_back(token_.text);
        Advance();
      } while (token_.kind == tktComma);
      if (token_.kind != tktRightParenthesis) RaiseAtToken(1033, {")"});
      Advance();
    }
    ref = std::move(join);
  }
}

// Reads the clauses in their fixed order and stops at the first token that belongs to none of
// them. The caller judges that token: it may be UNION, a closing parenthesis or the end of the
// command.
void TVellSQLSelect::Parse() {
  if (!fromOnly_) {
    if (!Is(token_, rwSELECT)) RaiseAtToken(1005);
    AdvanceOrFail(1017);
    if (Is(token_, rwALL)) {
      AdvanceOrFail(1017);
    } else if (Is(token_, rwDISTINCT)) {
      distinct = true;
      AdvanceOrFail(1017);
    }
    if (Is(token_, rwTOP)) {
      AdvanceOrFail(1091);
      if (token_.kind != tktInt) RaiseAtToken(1091);
      // The count is written first and the optional start second: TOP 10, 5 gives topCount 10 and
      // topStart 5.
      topCount = std::stoi(token_.text);
      AdvanceOrFail(1017);
      if (token_.kind == tktComma) {
        AdvanceOrFail(1092);
        if (token_.kind != tktInt) RaiseAtToken(1092);
        topStart = std::stoi(token_.text);
        AdvanceOrFail(1017);
      }
    }
    ParseSelectList();
  } else {
    // With fromOnly_ there is no select list. DELETE uses this, and its rows are those of SELECT *
    // with the same FROM and WHERE.
    star = true;
  }
  if (Is(token_, rwINTO)) {
    AdvanceOrFail(1015);
    if (Is(token_, rwMEMORY)) {
      intoMemory = true;
      AdvanceOrFail(1015);
    }
    if (!IsName(token_)) RaiseAtToken(1015);
    intoTable = token_.text;
    Advance();
    if (token_.kind == tktDot) {
      AdvanceOrFail(1015);
      // As in a table reference, a dot shows that the first name was the database.
      intoDatabase = intoTable;
      intoTable = token_.text;
      Advance();
    }
  }
  if (!Is(token_, rwFROM)) RaiseAtToken(1014);
  AdvanceOrFail(1015);
  from.push_back(ParseTableReference());
  while (token_.kind == tktComma) {
    AdvanceOrFail(1016);
    from.push_back(ParseTableReference());
  }
  if (Is(token_, rwWHERE)) {
    Advance();
    where = ParseExpression(true);
    // Names in the condition may be aliases from the select list, so the list must be parsed by
    // now. SELECT * has no items and so no aliases.
    if (!star) where->ResolveAliases(items);
  }
  if (Is(token_, rwGROUP)) {
    Advance();
    if (!Is(token_, rwBY))
      throw VTblException(1063, {}, {"BY", token_.text, token_.line, token_.column});
    AdvanceOrFail(1064);
    for (;;) {
      // GROUP BY takes column names, with or without a qualifier, but no expressions.
      if (!IsName(token_)) RaiseAtToken(1065);
      TVTblColumnName c{{}, token_.text};
      Advance();
      if (token_.kind == tktDot) {
        AdvanceOrFail(1066);
        if (!IsName(token_)) RaiseAtToken(1066);
        c.qualifier = c.name;
        c.name = token_.text;
        Advance();
      }
      groupBy.push_back(c);
      if (token_.kind != tktComma) break;
      AdvanceOrFail(1046);
    }
  }
  if (Is(token_, rwHAVING)) {
    Advance();
    having = ParseExpression(true);
    // Aliases work in HAVING as they do in WHERE.
    if (!star) having->ResolveAliases(items);
  }
  if (Is(token_, rwORDER)) {
    Advance();
    if (!Is(token_, rwBY))
      throw VTblException(1045, {}, {"BY", token_.text, token_.line, token_.column});
    AdvanceOrFail(1047);
    for (;;) {
      // ORDER BY takes column names too; BuildOperator looks them up in the finished operator.
      if (!IsName(token_)) RaiseAtToken(1049);
      TVTblSortSpecification s;
      s.column = token_.text;
      Advance();
      if (token_.kind == tktDot) {
        AdvanceOrFail(1049);
        if (!IsName(token_)) RaiseAtToken(1049);
        s.qualifier = s.column;
        s.column = token_.text;
        Advance();
      }
      if (Is(token_, rwDESC)) {
        s.descending = true;
        Advance();
      } else if (Is(token_, rwASC)) {
        // Ascending is the default, so ASC is only stepped over.
        Advance();
      }
      orderBy.push_back(s);
      if (token_.kind != tktComma) break;
      AdvanceOrFail(1048);
    }
  }
}

std::unique_ptr<TVellAO> TVellSQLSelect::BuildOperator(TVellSQLContext& query) {
  // The WHERE is moved out and cut into its AND operands. Each one must end up as a join key or as
  // a filter on some operator; what is left at the end is an error.
  std::vector<std::unique_ptr<TVTblExpression>> conditions = SplitConjuncts(std::move(where));
  // Inputs: each reference, joined left-deep.
  std::function<std::unique_ptr<TVellAO>(TVTblTableReference&)> build =
      [&](TVTblTableReference& r) {
        // Kind 0 is a single table, kind 1 a join whose two sides are built first by recursion.
        if (r.kind == 0)
          return std::unique_ptr<TVellAO>(std::make_unique<TVellAOTable>(
              query, r.database, r.tableName, r.alias, r.password, r.inMemory));
        std::unique_ptr<TVellAO> left = build(*r.left);
        std::unique_ptr<TVellAO> right = build(*r.right);
        std::vector<int> lk, rk;
        std::vector<std::unique_ptr<TVTblExpression>> on = SplitConjuncts(std::move(r.on));
        if (!r.usingColumns.empty() || r.natural) {
          // NATURAL works as a USING list made of the column names that both sides share.
          std::vector<std::string> names = r.usingColumns;
          if (r.natural)
            for (const auto& a : left->Columns())
              for (const auto& b : right->Columns())
                if (SameTextAscii(a.name, b.name)) names.push_back(a.name);
          for (const std::string& n : names) {
            std::vector<int> a, b;
            // The name must match exactly one column on each side. A name that occurs twice, as
            // may happen when the left side is itself a join, is ambiguous and raises the error
            // along with the number of matches.
            if (left->FindColumns(n, {}, a) != 1)
              throw VTblException(20, {}, {left->Name(), n, 0, int(a.size())});
            if (right->FindColumns(n, {}, b) != 1)
              throw VTblException(21, {}, {right->Name(), n, 0, int(b.size())});
            lk.push_back(a[0]);
            rk.push_back(b[0]);
          }
        } else if (r.joinType != 0) {
          // Equalities in ON become keys and leave the list; the other operands remain as
          // conditions.
          TakeJoinKeys(on, *left, *right, lk, rk);
          // The WHERE filters an outer join's result: it gives no keys to it.
          if (lk.empty() && r.joinType < 3) TakeJoinKeys(conditions, *left, *right, lk, rk);
        }
        const bool outer = r.joinType >= 3;
        // An inner join without keys is built as a cross join, type 0, and its conditions act as
        // filters. An outer join keeps its type even without keys, because its unmatched rows
        // still matter.
        const int type = lk.empty() && !outer ? 0 : r.joinType;
        auto join = std::make_unique<TVellAOJoin>(std::move(left), std::move(right), type, lk, rk);
        for (auto& c : on) {
          // The ON of an outer join decides which rows match and must not remove rows from the
          // result, so it is attached to the join. For the other joins it is equal to a filter and
          // can sink to a lower operator.
          if (outer) {
            if (!c->CanEvaluateOn(*join)) throw VTblException(1069, {}, {c->SQLText()});
            join->AddMatchCondition(std::move(c));
          } else if (!Push(*join, c)) {
            throw VTblException(1069, {}, {c->SQLText()});
          }
        }
        return std::unique_ptr<TVellAO>(std::move(join));
      };
  std::unique_ptr<TVellAO> root = build(*from[0]);
  for (size_t i = 1; i < from.size(); ++i) {
    std::unique_ptr<TVellAO> right = build(*from[i]);
    std::vector<int> lk, rk;
    // Comma references are joined through the WHERE: FROM a, b WHERE a.id = b.id becomes an inner
    // join on id. The left side is the whole tree so far, so a third table can be tied to either
    // of the first two.
    TakeJoinKeys(conditions, *root, *right, lk, rk);
    // Without a key the pair becomes a cross join.
    root = std::make_unique<TVellAOJoin>(std::move(root), std::move(right), lk.empty() ? 0 : 1, lk,
                                         rk);
  }
  const bool grouping =
      !groupBy.empty() ||
      (!star && std::any_of(items.begin(), items.end(), [](const TVTblSelectListItem& it) {
        // One aggregate in the select list is enough to make a query grouped, even without GROUP
        // BY.
        return it.isExpression && it.expression->IsAggregate();
      }));
  // A plain scan of one table gets a wrapping operator when its list holds computed items. Grouped
  // queries are left out, since the group operator is placed on top of them below.
  if (!grouping && root->IsTableScan() && !star &&
      std::any_of(items.begin(), items.end(),
                  [](const TVTblSelectListItem& it) { return it.isExpression; }))
    root = std::make_unique<TVellAOTableExpr>(std::move(root));
  auto pushAll = [&] {
    // A condition that some operator has taken is an empty pointer by now and is removed; the
    // others stay for the next attempt.
    for (auto it = conditions.begin(); it != conditions.end();)
      it = Push(*root, *it) ? conditions.erase(it) : it + 1;
  };
  // Conditions are offered before the group operator exists, so they filter the rows that go into
  // the groups. Push does not go below a group operator later on.
  pushAll();
  if (grouping) {
    std::vector<int> groupColumns;
    for (size_t i = 0; i < groupBy.size(); ++i) {
      std::vector<int> found;
      const int n = root->FindColumns(groupBy[i].name, groupBy[i].qualifier, found);
      // A grouping column must match exactly one input column; zero or several matches raise the
      // error with that number.
      if (n != 1) throw VTblException(46, {}, {root->Name(), groupBy[i].name, int(i), n});
      groupColumns.push_back(found[0]);
    }
    // The last argument is true for aggregates without GROUP BY, as in SELECT COUNT(*) FROM t.
    auto group = std::make_unique<TVellAOGroupBy>(std::move(root), groupColumns, groupBy.empty());
    if (having) group->SetHaving(std::move(having));
    root = std::move(group);
  }
  root->SetSelectList(items, star, distinct);
  // With the select list set, the remaining conditions are offered once more, now to the finished
  // root. One that still fits nowhere cannot be applied, and its text goes into error 1069.
  pushAll();
  if (!conditions.empty()) throw VTblException(1069, {}, {conditions.front()->SQLText()});
  std::string fields, descending;
  for (const TVTblSortSpecification& s : orderBy) {
    std::vector<int> found;
    root->FindColumns(s.column, s.qualifier, found);
    // Without grouping, a hidden column can serve for sorting only when the root is a table scan.
    // A join must therefore have the ORDER BY column among its visible ones.
    if (!grouping)
      found.erase(std::remove_if(found.begin(), found.end(),
                                 [&](int p) {
                                   return root->Columns()[size_t(p)].hidden && !root->IsTableScan();
                                 }),
                  found.end());
    if (found.empty()) throw VTblException(1051, {}, {s.column});
    const std::string& name = root->Columns()[size_t(found[0])].name;
    // Both lists use semicolons: ORDER BY a, b DESC gives the fields a;b and the descending list
    // b.
    fields += (fields.empty() ? "" : ";") + name;
    if (s.descending) descending += (descending.empty() ? "" : ";") + name;
  }
  root->SetIndexWish(fields, descending);
  // The order is reversed from the syntax: TOP 10, 5 becomes SetLimit(5, 10).
  root->SetLimit(topStart, topCount);
  return root;
}

// ---- query expressions -----------------------------------------------------------------------

TVellSQLCursorCommand::~TVellSQLCursorCommand() = default;

TVellSQLUnion::TVellSQLUnion(TVellLexer* lexer) : TVellSQLCursorCommand(lexer) {
  CurrentToken();
  Parse();
}

TVellSQLUnion::~TVellSQLUnion() {
  // The operators and the parse tree go first. A live result has no result_, so nothing remains to
  // delete for it.
  root_.reset();
  tree_.reset();
  if (!result_) return;
  // The temporary result table goes with the statement.
  try {
    // The names are copied out because result_ is closed and destroyed before the table is deleted
    // through a second table object.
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
  // The query has to reach the end of the command. This also holds for the SELECT inside an
  // INSERT.
  if (token_.kind != tktNone) RaiseAtToken(1006);
}

// Reads what may stand between a set operator and its right operand, in the order ALL,
// CORRESPONDING, BY and a list. Afterwards token_ is at the start of the right operand.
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
        AdvanceOrFail(1060, {")"});
        if (!IsName(token_)) RaiseAtToken(1011);
        // TVellAOUnion::Open uses a list that is not empty in place of the names common to both
        // sides.
        node.correspondingBy.push_back(token_.text);
        Advance();
      } while (token_.kind == tktComma);
      if (token_.kind != tktRightParenthesis) RaiseAtToken(1060, {")"});
      AdvanceOrFail(1061, {"SELECT"});
    }
  }
}

// Handles UNION, MINUS and EXCEPT, which share one precedence and group to the left: A EXCEPT B
// UNION C means (A EXCEPT B) UNION C.
std::unique_ptr<TVTblQueryExprNode> TVellSQLUnion::ParseQueryExpression() {
  std::unique_ptr<TVTblQueryExprNode> left = ParseQueryTerm();
  while (Is(token_, rwUNION) || Is(token_, rwMINUS) || Is(token_, rwEXCEPT)) {
    auto node = std::make_unique<TVTblQueryExprNode>();
    // MINUS is another word for EXCEPT, and both give kind 2.
    node->kind = Is(token_, rwUNION) ? 1 : 2;
    AdvanceOrFail(1061, {"SELECT"});
    ParseCorresponding(*node);
    node->left = std::move(left);
    node->right = ParseQueryTerm();
    left = std::move(node);
  }
  return left;
}

// INTERSECT is read one level below UNION and so binds tighter: A UNION B INTERSECT C means A
// UNION (B INTERSECT C).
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

std::unique_ptr<TVTblQueryExprNode> TVellSQLUnion::ParseQueryPrimary() {
  if (token_.kind == tktLeftParenthesis) {
    AdvanceOrFail(1061, {"SELECT"});
    // Parentheses restart at the lowest precedence, which lets a UNION be the operand of an
    // INTERSECT.
    std::unique_ptr<TVTblQueryExprNode> inner = ParseQueryExpression();
    if (token_.kind != tktRightParenthesis) RaiseAtToken(1006);
    Advance();
    return inner;
  }
  if (!Is(token_, rwSELECT))
    throw VTblException(1061, {}, {"SELECT", token_.text, token_.line, token_.column});
  auto node = std::make_unique<TVTblQueryExprNode>();
  node->select = std::make_unique<TVellSQLSelect>(lexer_);
  // The SELECT has moved the shared lexer, so token_ has to catch up before the caller looks for
  // the next set operator.
  CurrentToken();
  return node;
}

std::unique_ptr<TVellAO> TVellSQLUnion::Build(TVTblQueryExprNode& node, TVellSQLContext& query) {
  if (node.kind == 0) return node.select->BuildOperator(query);
  std::unique_ptr<TVellAO> left = Build(*node.left, query);
  std::unique_ptr<TVellAO> right = Build(*node.right, query);
  // Node kinds and operator types are numbered differently: kinds 1, 2 and 3 for UNION, EXCEPT and
  // INTERSECT become types 0, 2 and 1.
  const int type = node.kind == 1 ? 0 : node.kind == 3 ? 1 : 2;
  return std::make_unique<TVellAOUnion>(std::move(left), std::move(right), type, node.all,
                                        node.corresponding, node.correspondingBy);
}

std::unique_ptr<TVellAO> TVellSQLUnion::BuildOperator(TVellSQLContext& query) {
  return Build(*tree_, query);
}

void TVellSQLUnion::Execute(TVellSQLContext& query, bool requestCursor) {
  (void)requestCursor;
  root_ = BuildOperator(query);
  root_->Open();
  // A plain table scan is not copied: its rows are read from the table itself, and the operator
  // keeps its inputs open.
  if (root_->IsTableScan()) {
    live_ = true;
  } else {
    // The rows go to a temporary in-memory result table.
    const std::vector<int> visible = root_->VisibleColumns();
    // All rows are gathered before the table is defined, because the size of a string column
    // depends on its longest value.
    std::vector<std::vector<TVTblValue>> rows;
    for (bool ok = root_->First(); ok; ok = root_->Next()) {
      std::vector<TVTblValue> row;
      for (int p : visible) {
        TVTblValue v;
        root_->ReadValue(p, v);
        row.push_back(std::move(v));
      }
      rows.push_back(std::move(row));
    }
    std::vector<TVellFieldDef> defs;
    std::vector<std::string> names;
    for (size_t i = 0; i < visible.size(); ++i) {
      const TVTblFieldLink& c = root_->Columns()[size_t(visible[i])];
      TVellFieldDef d;
      // A column without a name gets EXPR and a random number. Names must be unique in the table,
      // so a repeated one is extended until it is free: id, id, id become id, id_1, id_1_1.
      d.name = c.name.empty() ? "EXPR" + std::to_string(RandomBelow(100000)) : c.name;
      while (std::any_of(names.begin(), names.end(),
                         [&](const std::string& n) { return SameTextAscii(n, d.name); }))
        d.name += "_1";
      names.push_back(d.name);
      // Labels are stored under the final name, after any suffix has been added.
      if (!c.label.empty()) labels_.emplace_back(d.name, c.label);
      d.type = ResultType(c.type);
      if (d.type == ftString) {
        // The declared size is a minimum of at least 1: a size of 10 with a longest value of 14
        // gives 14. Nulls do not count.
        int32_t longest = std::max(c.size, 1);
        for (const auto& row : rows)
          if (!row[i].isNull) longest = std::max<int32_t>(longest, int32_t(row[i].Text().size()));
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
    for (const auto& row : rows) {
      result_->BeginAppend();
      for (size_t i = 0; i < row.size(); ++i) {
        TVTblValue v = row[i];
        // Nulls need no conversion, and values for a blob column are stored as they came.
        if (!v.isNull && v.type != defs[i].type && !IsBlobType(defs[i].type))
          ConvertValue(v, defs[i].type);
        // Field numbers start at 1 while the row's values start at 0.
        result_->SetAppendValue(int32_t(i + 1), v);
      }
      result_->EndAppend();
    }
    if (!root_->IndexFields().empty()) {
      // The wish names the root's columns; the result names them the same.
      resultIndex_ = result_->IndexFor(root_->IndexFields(), root_->IndexDescending());
    }
  }
  TVTblQueryExprNode* single = tree_->kind == 0 ? tree_.get() : nullptr;
  // This has to come before FreeChildren, because CopyInto reads the rows from root_ a second
  // time.
  if (single != nullptr && !single->select->intoTable.empty()) CopyInto(query, *single->select);
  // A materialized result keeps no table of its inputs open.
  if (!live_) root_->FreeChildren();
}

void TVellSQLUnion::CopyInto(TVellSQLContext& query, const TVellSQLSelect& select) {
  try {
    auto target =
        MakeStatementTable(query, select.intoTable, select.intoMemory, {}, select.intoDatabase);
    const std::vector<int> visible = root_->VisibleColumns();
    std::vector<TFieldDef> defs;
    for (size_t i = 0; i < visible.size(); ++i) {
      const TVTblFieldLink& c = root_->Columns()[size_t(visible[i])];
      // A string column needs a size of at least 1; other types pass 0. No copied column is marked
      // as required, so nulls can be stored.
      defs.push_back({c.name, ResultType(c.type), c.type == ftString ? std::max(c.size, 1) : 0,
                      false, int32_t(i + 1)});
    }
    target->MutableFieldDefs() = defs;
    target->CreateTable();
    target->MutableFieldDefs().clear();
    target->Open();
    // First goes back to the beginning, since Execute may already have read root_ to its end.
    for (bool ok = root_->First(); ok; ok = root_->Next()) {
      target->BeginAppend();
      for (size_t i = 0; i < visible.size(); ++i) {
        TVTblValue v;
        root_->ReadValue(visible[i], v);
        target->SetAppendValue(int32_t(i + 1), v);
      }
      target->EndAppend();
    }
    target->Close();
  } catch (const std::exception& e) {
    // The caller gets a plain Exception that carries the message alone.
    throw Exception(e.what());
  }
}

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
  if (token_.kind == tktLeftParenthesis) {
    // Each round steps over the opening parenthesis or a comma, reads one name and moves on to the
    // token after it.
    do {
      AdvanceOrFail(2156);
      if (!IsName(token_)) RaiseAtToken(2156);
      columns_.push_back(token_.text);
      AdvanceOrFail(2074);
    } while (token_.kind == tktComma);
    if (token_.kind != tktRightParenthesis) RaiseAtToken(2074);
    AdvanceOrFail(2076);
  }
  // VALUES holds a single row; each value is an expression that is evaluated when the statement
  // runs.
  if (Is(token_, rwVALUES)) {
    AdvanceOrFail(2077);
    if (token_.kind != tktLeftParenthesis) RaiseAtToken(2077);
    do {
      AdvanceOrFail(2073);
      auto e = std::make_unique<TVTblExpression>(lexer_);
      e->ParseValue();
      CurrentToken();
      if (e->IsEmpty()) RaiseAtToken(1090);
      values_.push_back(std::move(e));
      if (token_.kind == tktNone) RaiseAtToken(2073);
    } while (token_.kind == tktComma);
    if (token_.kind != tktRightParenthesis) RaiseAtToken(2073);
    Advance();
  } else if (Is(token_, rwSELECT) || token_.kind == tktLeftParenthesis) {
    // The nested query parses itself up to the end of the command, so nothing can follow it.
    select_ = std::make_unique<TVellSQLUnion>(lexer_);
    CurrentToken();
  }
  if (token_.kind != tktNone) RaiseAtToken(2068);
}

void TVellSQLInsert::Execute(TVellSQLContext& query, bool) {
  auto t = MakeStatementTable(query, table_, inMemory_, password_);
  t->Open();
  const auto& defs = t->FieldDefs();
  auto fieldFor = [&](size_t i, size_t count) -> int32_t {
    // When the column list has as many names as there are values, value i goes to the field called
    // columns_[i]. Without a list it goes to the table's field at position i, and a value beyond
    // the last field raises error 33 with its position counted from 1.
    if (columns_.size() == count) {
      for (const TFieldDef& d : defs)
        if (SameTextAscii(d.name, columns_[i])) return d.fieldNo;
      throw VTblException(33, {}, {columns_[i]});
    }
    if (i >= defs.size()) throw VTblException(33, {}, {std::to_string(i + 1)});
    return defs[i].fieldNo;
  };
  auto store = [&](int32_t fieldNo, TVTblValue v, int code) {
    // This relies on field numbers running from 1 in the order of the definitions.
    const TFieldDef& d = defs[size_t(fieldNo - 1)];
    // AutoInc is no type to convert to, so a value for such a field is converted to an integer.
    if (!v.isNull && v.type != d.dataType && !IsBlobType(d.dataType))
      ConvertValue(v, d.dataType == ftAutoInc ? uint8_t(ftInteger) : d.dataType);
    // A given identifier that already exists is refused. The code tells the source: 2158 for
    // VALUES, 2159 for SELECT.
    if (d.dataType == ftAutoInc && !v.isNull && t->RecordIdExists(int32_t(v.i)))
      throw VTblException(code, {}, {int32_t(v.i)});
    t->SetAppendValue(fieldNo, v);
  };
  if (!select_) {
    t->BeginAppend();
    for (size_t i = 0; i < values_.size(); ++i) {
      // The expression must be bound to the table before it can be evaluated on it.
      values_[i]->Bind(t.get());
      store(fieldFor(i, values_.size()), values_[i]->Evaluate(t.get()), 2158);
    }
    t->EndAppend();
  } else {
    // Runs the query first: its result is either held in memory by now or is a live scan that is
    // read below.
    select_->Execute(query, false);
    TVellAO* root = select_->ResultOperator();
    const std::vector<int> visible = root->VisibleColumns();
    auto readRow = [&] {
      // Values are placed in the order of the visible columns, which is the order fieldFor counts
      // in.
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
      // Here the source is not a scan of the target, so rows can be read and appended in turn.
      for (bool ok = root->First(); ok; ok = root->Next()) append(readRow());
    }
  }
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
  for (;;) {
    // Steps over SET in the first round and over a comma in the later ones.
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
    // Kept in step with columns_: values_[i] is assigned to columns_[i].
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

void TVellSQLUpdate::Execute(TVellSQLContext& query, bool) {
  TVellAOTable scan(query, {}, table_, {}, password_, inMemory_);
  if (where_ && !where_->IsEmpty()) {
    // As in a SELECT: a condition the table cannot answer (an unknown
    // column) is not applicable.
    for (const auto& c : SplitConjuncts(std::make_unique<TVTblExpression>(where_->Root()->Clone())))
      if (!c->CanEvaluateOn(scan)) throw VTblException(1069, {}, {c->SQLText()});
    // The condition is cloned because AddFilter takes ownership, and the statement keeps its own
    // copy.
    scan.AddFilter(std::make_unique<TVTblExpression>(where_->Root()->Clone()));
    scan.Dataset().SetConstraint(scan.FilterCondition());
  }
  TVellTable& t = scan.Dataset();
  std::vector<TField*> fields;
  for (size_t i = 0; i < columns_.size(); ++i) {
    // The columns are resolved before the loop, so an unknown name fails before a row is changed.
    TField* f = t.FindField(columns_[i]);
    if (f == nullptr) throw VTblException(33, {}, {columns_[i]});
    fields.push_back(f);
    values_[i]->Bind(&scan);
  }
  // The lock is held until the last row is posted. It is recursive, so calls made below on the
  // same thread can take it again.
  const std::lock_guard<std::recursive_mutex> engine(EngineLock());
  int32_t rows = 0;
  // The rows to change are fixed before the first change.
  t.First();
  t.IncUpdateDepth();
  // This guard undoes IncUpdateDepth on each way out, exceptions included. It swallows errors
  // because a destructor that throws during unwinding ends the program.
  struct Depth {
    TVellTable& t;
    ~Depth() {
      try {
        t.DecUpdateDepth();
      } catch (...) {
      }
    }
  } depth{t};
  for (; !t.Eof(); t.Next()) {
    t.Edit();
    // All new values are computed before the first one is stored. With a = 1 and b = 2, SET a = b,
    // b = a therefore gives a = 2 and b = 1.
    std::vector<TVTblValue> computed;
    for (auto& v : values_) computed.push_back(v->Evaluate(&scan));
    for (size_t i = 0; i < fields.size(); ++i) {
      TVTblValue v = computed[i];
      if (fields[i]->DataType() == ftAutoInc) {
        if (!v.isNull) ConvertValue(v, ftInteger);
        // Assigning a row its present identifier is allowed; moving to one that exists already is
        // not. The open edit is cancelled before the error is raised, and the row count is set to
        // -1.
        if (!v.isNull && v.i != fields[i]->AsInteger() && t.RecordIdExists(int32_t(v.i))) {
          t.Cancel();
          query.SetRowsAffected(-1);
          throw VTblException(2157, {}, {int32_t(v.i)});
        }
        // The flag is set just for this assignment to the AutoInc field. It is reset on failure as
        // well, so that it does not outlast the assignment.
        t.SetEngineFill(true);
        try {
          fields[i]->SetValue(v);
        } catch (...) {
          t.SetEngineFill(false);
          throw;
        }
        t.SetEngineFill(false);
        continue;
      }
      fields[i]->SetValue(v);
    }
    t.Post();
    ++rows;
  }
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
  // The true argument makes the SELECT parser skip the select list and start at FROM.
  select_ = std::make_unique<TVellSQLSelect>(lexer_, true);
  CurrentToken();
  if (token_.kind != tktNone) RaiseAtToken(2067);
}

void TVellSQLDelete::Execute(TVellSQLContext& query, bool) {
  std::unique_ptr<TVellAO> root = select_->BuildOperator(query);
  auto* scan = dynamic_cast<TVellAOTable*>(root.get());
  // Rows can be deleted only from a plain scan of one table. A join has a different operator at
  // its root and ends here.
  if (scan == nullptr) throw VTblException(1068);
  root->Open();
  TVellTable& t = scan->Dataset();
  const std::lock_guard<std::recursive_mutex> engine(EngineLock());
  // The rows are collected first, then deleted by identifier: deleting
  // through the cursor would rebuild the filtered view after every row.
  int32_t rows = 0;
  // The list of identifiers is fetched once, before the first deletion. Only rows that DeleteById
  // reports as deleted are counted.
  for (int32_t id : t.VisibleIds()) rows += t.DeleteById(id) ? 1 : 0;
  query.SetRowsAffected(rows);
}

// ---- CREATE / DROP / ALTER TABLE ---------------------------------------------------------------

void TVellDDLTableManipulation::ExpectCommaOrClose(int code) {
  // Checks the token after an element without consuming it; the loop in ParseElements uses it to
  // continue or to stop.
  if (token_.kind != tktComma && token_.kind != tktRightParenthesis) RaiseAtToken(code);
}

void TVellDDLTableManipulation::ParsePrimaryKey() {
  // At KEY.
  AdvanceOrFail(2119);
  if (token_.kind != tktLeftParenthesis) RaiseAtToken(2119);
  do {
    AdvanceOrFail(2119);
    // Unlike IsName, this does not take a quoted string for a column name.
    if (!IsBareWord(token_) && token_.kind != tktReservedWord && token_.kind != tktBracketedString)
      RaiseAtToken(2119);
    primaryKey_.push_back(token_.text);
    AdvanceOrFail(2120);
  } while (token_.kind == tktComma);
  if (token_.kind != tktRightParenthesis) RaiseAtToken(2120);
  // Moves past the key's own closing parenthesis. A comma or the parenthesis that closes the whole
  // list must still follow.
  AdvanceOrFail(2120);
}

void TVellDDLTableManipulation::ParseColumn(bool alter) {
  Column c;
  c.name = token_.text;
  AdvanceOrFail(2006);
  bool typed = false;
  if (token_.kind != tktComma && token_.kind != tktRightParenthesis) {
    // ALTER may leave out the type: a column to drop is just a name, and MODIFY can give NULL or
    // NOT NULL alone. The type then stays 0, which Execute reads as unchanged.
    if (!alter || !(Is(token_, rwNULL) || Is(token_, rwNOT))) {
      if (!IsName(token_)) RaiseAtToken(2006);
      const uint8_t type = FieldTypeOfSqlName(token_.text);
      if (type == 0) throw VTblException(2007, {}, {token_.text, token_.line, token_.column});
      c.type = type;
      typed = true;
      AdvanceOrFail(2044);
      // These three types need a length in parentheses; the others take none here.
      if (type == ftString || type == ftBytes || type == ftWideString) {
        if (token_.kind != tktLeftParenthesis) RaiseAtToken(2008);
        AdvanceOrFail(2009);
        if (token_.kind != tktInt) RaiseAtToken(2009);
        c.size = std::stoi(token_.text);
        AdvanceOrFail(2010);
        if (token_.kind != tktRightParenthesis) RaiseAtToken(2010);
        AdvanceOrFail(2044);
      }
    }
  }
  (void)typed;
  while (token_.kind != tktComma && token_.kind != tktRightParenthesis) {
    if (Is(token_, rwNULL)) {
      // nullable becomes 1 for NULL and 0 for NOT NULL. CREATE makes a field required when it is
      // 0, and ALTER changes the setting only for values from 0 up.
      c.nullable = 1;
    } else if (Is(token_, rwNOT)) {
      AdvanceOrFail(2011);
      if (!Is(token_, rwNULL)) RaiseAtToken(2011);
      c.nullable = 0;
    } else if (!IsName(token_)) {
      RaiseAtToken(2044);
    }
    AdvanceOrFail(2044);
  }
  if (!alter && c.type == 0) RaiseAtToken(2006);
  columns_.push_back(c);
}

void TVellDDLTableManipulation::ParseElements(bool alter) {
  if (token_.kind != tktLeftParenthesis) RaiseAtToken(2004);
  do {
    AdvanceOrFail(2005);
    // The option words are tested before column names, because IsName would accept these reserved
    // words as columns.
    if (Is(token_, rwPASSWORD)) {
      AdvanceOrFail(2016);
      if (token_.kind != tktQuotedString) RaiseAtToken(2016);
      password_ = token_.text;
      AdvanceOrFail(2017);
      ExpectCommaOrClose(2017);
    } else if (alter && Is(token_, rwNEW)) {
      AdvanceOrFail(2016);
      if (!Is(token_, rwPASSWORD)) RaiseAtToken(2016);
      AdvanceOrFail(2016);
      if (token_.kind != tktQuotedString) RaiseAtToken(2016);
      newPassword_ = token_.text;
      // A flag is needed besides the text, because an empty new password is a valid request:
      // Execute then marks the table as not encrypted.
      newPasswordGiven_ = true;
      AdvanceOrFail(2017);
      ExpectCommaOrClose(2017);
    } else if (Is(token_, rwBLOBCOMPRESSIONLEVEL)) {
      AdvanceOrFail(2019);
      if (!IsBareWord(token_) && token_.kind != tktReservedWord) RaiseAtToken(2019);
      std::string level = token_.text;
      for (char& ch : level) ch = char(std::toupper(static_cast<unsigned char>(ch)));
      const char* names[] = {"NONE", "FASTEST", "DEFAULT", "MAX"};
      // The level is stored one higher than its index, so 0 can mean not given: FASTEST is index 1
      // and is stored as 2, and Execute subtracts 1 again.
      compression_ = 0;
      for (int i = 0; i < 4; ++i)
        if (level == names[i]) compression_ = i + 1;
      if (compression_ == 0)
        throw VTblException(2020, {}, {token_.text, token_.line, token_.column});
      AdvanceOrFail(2021);
      ExpectCommaOrClose(2021);
    } else if (Is(token_, rwBLOBBLOCKSIZE)) {
      AdvanceOrFail(2023);
      if (token_.kind != tktInt) RaiseAtToken(2023);
      blobBlockSize_ = std::stoi(token_.text);
      AdvanceOrFail(2024);
      ExpectCommaOrClose(2024);
    } else if (Is(token_, rwLASTAUTOINC)) {
      AdvanceOrFail(2026);
      if (token_.kind != tktInt) RaiseAtToken(2026);
      lastAutoInc_ = std::stoll(token_.text);
      AdvanceOrFail(2027);
      ExpectCommaOrClose(2027);
    } else if (Is(token_, rwAUTOINDEXES) || Is(token_, rwNOAUTOINDEXES)) {
      autoIndexes_ = Is(token_, rwAUTOINDEXES) ? 1 : 0;
      AdvanceOrFail(2017);
      ExpectCommaOrClose(2017);
    } else if (Is(token_, rwPRIMARY) && [&] {
                 // Peeking at the next token lets a column be called PRIMARY; only PRIMARY
                 // followed by KEY starts a key.
                 TToken next;
                 return lexer_->PeekToken(next) && Is(next, rwKEY);
               }()) {
      // Moves to KEY, the token at which ParsePrimaryKey expects to start.
      Advance();
      ParsePrimaryKey();
      ExpectCommaOrClose(2120);
    } else {
      if (!IsName(token_)) RaiseAtToken(2005);
      ParseColumn(alter);
    }
  } while (token_.kind == tktComma);
  if (token_.kind != tktRightParenthesis) RaiseAtToken(2044);
  Advance();
}

void TVellDDLTableManipulation::ApplyLastAutoInc(TVellTable& table) {
  // A negative value means that the statement set no counter. Otherwise the table must exist
  // already and is closed again on return.
  if (lastAutoInc_ < 0) return;
  table.Open();
  if (table.TableHandle()->Header().lastAutoInc != lastAutoInc_)
    table.TableHandle()->SetLastAutoInc(int32_t(lastAutoInc_));
  table.Close();
}

TVellDDLCreateTable::TVellDDLCreateTable(TVellLexer* lexer) : TVellDDLTableManipulation(lexer) {
  CurrentToken();
  Parse();
}

void TVellDDLCreateTable::Parse() {
  // Moves from CREATE to TABLE. The script processor has already checked that TABLE follows.
  Advance();  // TABLE
  if (!Advance()) throw VTblException(1004);
  if (Is(token_, rwMEMORY)) {
    inMemory_ = true;
    AdvanceOrFail(2003);
  }
  if (!IsBareWord(token_) && token_.kind != tktBracketedString && token_.kind != tktReservedWord)
    RaiseAtToken(2003);
  table_ = token_.text;
  AdvanceOrFail(2004);
  ParseElements(false);
  if (token_.kind != tktNone) RaiseAtToken(2015);
}

void TVellDDLCreateTable::Execute(TVellSQLContext& query, bool) {
  auto t = MakeStatementTable(query, table_, inMemory_, password_);
  // This check stays outside the try block so that the caller sees error 2117; inside, it would be
  // turned into 2014.
  if (t->Exists()) throw VTblException(2117, {}, {table_});
  try {
    std::vector<TFieldDef> defs;
    for (const Column& c : columns_)
      defs.push_back({c.name, c.type, c.size, c.nullable == 0, int32_t(defs.size() + 1)});
    t->MutableFieldDefs() = defs;
    if (!primaryKey_.empty()) {
      std::string fields;
      // For a key on id and code the fields are id,code, and the index is named PK_id followed by
      // a random number.
      for (const std::string& k : primaryKey_) fields += (fields.empty() ? "" : ",") + k;
      t->SetIndexDefs({{"PK_" + primaryKey_[0] + std::to_string(RandomBelow(100000)), fields, "",
                        "", uint8_t(ixPrimary | ixUnique)}});
    }
    // Options that the statement left out keep the table's own defaults: a negative autoIndexes_
    // or a zero in the other two means not given.
    if (autoIndexes_ >= 0) t->SetAutoIndexes(autoIndexes_ == 1);
    if (compression_ > 0) t->SetBLOBCompression(TCompressionLevel(compression_ - 1));
    if (blobBlockSize_ > 0) t->SetBLOBBlockSize(blobBlockSize_);
    t->CreateTable();
    t->MutableFieldDefs().clear();
    // Comes last because it opens the table, which has to exist by then.
    ApplyLastAutoInc(*t);
  } catch (const std::exception& e) {
    throw VTblException(2014, {}, {std::string(e.what())});
  }
}

TVellDDLDropTable::TVellDDLDropTable(TVellLexer* lexer) : TVellDDLTableManipulation(lexer) {
  CurrentToken();
  Parse();
}

void TVellDDLDropTable::Parse() {
  Advance();  // TABLE
  if (!Advance()) throw VTblException(2037);
  if (Is(token_, rwMEMORY)) {
    inMemory_ = true;
    AdvanceOrFail(2003);
  }
  if (!IsName(token_)) RaiseAtToken(2003);
  table_ = token_.text;
  Advance();
  if (token_.kind != tktNone) RaiseAtToken(2015);
}

void TVellDDLDropTable::Execute(TVellSQLContext& query, bool) {
  try {
    auto t = MakeStatementTable(query, table_, inMemory_, password_);
    // Thrown inside the try block on purpose of the common path: the caller gets error 2033 with
    // this text in it.
    if (!t->Exists()) throw Exception("Table \"" + table_ + "\" does not exist.");
    t->DeleteTable();
  } catch (const std::exception& e) {
    throw VTblException(2033, {}, {std::string(e.what())});
  }
}

TVellDDLAlterTable::TVellDDLAlterTable(TVellLexer* lexer) : TVellDDLTableManipulation(lexer) {
  CurrentToken();
  Parse();
}

void TVellDDLAlterTable::Parse() {
  Advance();  // TABLE
  if (!Advance()) throw VTblException(2039);
  if (Is(token_, rwMEMORY)) {
    inMemory_ = true;
    AdvanceOrFail(2003);
  }
  if (!IsName(token_)) RaiseAtToken(2003);
  table_ = token_.text;
  AdvanceOrFail(2042);
  // One mode holds for the whole list: ADD is 0, DROP is 1 and MODIFY is 2.
  if (Is(token_, rwADD))
    mode_ = 0;
  else if (Is(token_, rwDROP))
    mode_ = 1;
  else if (Is(token_, rwMODIFY))
    mode_ = 2;
  else
    RaiseAtToken(token_.kind == tktReservedWord ? 2040 : 2041);
  AdvanceOrFail(2042);
  ParseElements(true);
  if (token_.kind != tktNone) RaiseAtToken(2043);
}

void TVellDDLAlterTable::Execute(TVellSQLContext& query, bool) {
  try {
    auto t = MakeStatementTable(query, table_, inMemory_, password_);
    t->Open();
    // The changes are made on copies of the definitions and handed over together, so an error in
    // the list leaves the table as it was.
    std::vector<TFieldDef> defs = t->FieldDefs();
    std::vector<TVellIndexDef> indexes = t->IndexDefs();
    // The counter is saved so that it can be put back after the restructure.
    const int32_t last = t->TableHandle()->Header().lastAutoInc;
    t->Close();
    auto find = [&](const std::string& name) {
      return std::find_if(defs.begin(), defs.end(),
                          [&](const TFieldDef& d) { return SameTextAscii(d.name, name); });
    };
    for (const Column& c : columns_) {
      if (mode_ == 0) {
        defs.push_back({c.name, c.type, c.size, c.nullable == 0, int32_t(defs.size() + 1)});
      } else if (mode_ == 1) {
        if (auto it = find(c.name); it != defs.end()) defs.erase(it);
      } else {
        auto it = find(c.name);
        // A column to modify must exist, since there is nothing to apply the change to otherwise.
        if (it == defs.end()) throw VTblException(2048, {}, {c.name});
        // Only what the statement gave is changed: type 0 keeps the old type and size, and a
        // negative nullable keeps the old setting.
        if (c.type != 0) it->dataType = c.type, it->size = c.size;
        if (c.nullable >= 0) it->required = c.nullable == 0;
      }
    }
    // The AutoInc comes last in the definitions; the table wants it first.
    std::stable_partition(defs.begin(), defs.end(),
                          [](const TFieldDef& d) { return d.dataType == ftAutoInc; });
    // Indexes over dropped columns go with them.
    indexes.erase(std::remove_if(indexes.begin(), indexes.end(),
                                 [&](const TVellIndexDef& ix) {
                                   if ((ix.options & ixPrimary) != 0) return true;
                                   std::string f;
                                   // The added semicolon closes the last name, so it is checked
                                   // like the others: a;b is read as a;b; and tests both a and b.
                                   // Commas separate names as well, because primary key fields are
                                   // joined with them.
                                   for (char ch : ix.fields + ";") {
                                     if (ch == ';' || ch == ',') {
                                       if (!f.empty() && find(f) == defs.end()) return true;
                                       f.clear();
                                     } else if (ch != ' ') {
                                       f += ch;
                                     }
                                   }
                                   return false;
                                 }),
                  indexes.end());
    indexes.erase(std::remove_if(indexes.begin(), indexes.end(),
                                 [](const TVellIndexDef& ix) {
                                   return !ix.name.empty() && ix.name[0] == '@';
                                 }),
                  indexes.end());
    if (!primaryKey_.empty()) {
      std::string fields;
      for (const std::string& k : primaryKey_) fields += (fields.empty() ? "" : ",") + k;
      indexes.push_back({"PK_" + primaryKey_[0] + std::to_string(RandomBelow(100000)), fields, "",
                         "", uint8_t(ixPrimary | ixUnique)});
    }
    // Adding, dropping and reordering have left gaps or repeats, so the fields are numbered again
    // from 1.
    for (size_t i = 0; i < defs.size(); ++i) defs[i].fieldNo = int32_t(i + 1);
    TVellTable::TRestructureOptions changes;
    if (compression_ > 0) changes.compression = TCompressionLevel(compression_ - 1);
    if (blobBlockSize_ > 0) changes.blobBlockSize = blobBlockSize_;
    if (autoIndexes_ >= 0) changes.autoIndexes = autoIndexes_ == 1;
    if (newPasswordGiven_) changes.newPassword = newPassword_;
    t->InternalRestructureTable(defs, indexes, {}, changes);
    // The table now has the new password. ApplyLastAutoInc opens it again below, so the object
    // must carry the new one.
    if (newPasswordGiven_) {
      t->SetPassword(newPassword_);
      t->SetEncrypted(!newPassword_.empty());
    }
    // Without an explicit value, the counter from before the restructure is restored.
    if (lastAutoInc_ < 0) lastAutoInc_ = last;
    ApplyLastAutoInc(*t);
  } catch (const std::exception& e) {
    throw VTblException(2047, {}, {std::string(e.what())});
  }
}

// ---- indexes ---------------------------------------------------------------------------------

TVellDDLCreateIndex::TVellDDLCreateIndex(TVellLexer* lexer) : TVellSQLCommand(lexer) {
  CurrentToken();
  Parse();
}

void TVellDDLCreateIndex::Parse() {
  AdvanceOrFail(2052);
  if (Is(token_, rwUNIQUE)) {
    unique_ = true;
    AdvanceOrFail(2052);
    // After UNIQUE the word INDEX must follow. Without UNIQUE the current token is already INDEX,
    // as the script processor has checked.
    if (token_.kind != tktReservedWord || !Is(token_, rwINDEX)) RaiseAtToken(2052);
  }
  AdvanceOrFail(2053);
  if (!IsName(token_)) RaiseAtToken(2053);
  index_ = token_.text;
  AdvanceOrFail(2054);
  if (!Is(token_, rwON)) RaiseAtToken(2054);
  AdvanceOrFail(2055);
  table_ = ReadTableName(2055, 2055);
  if (token_.kind != tktLeftParenthesis) RaiseAtToken(2056);
  do {
    AdvanceOrFail(2058);
    if (Is(token_, rwPASSWORD)) {
      // The password stands inside the column list, as in (PASSWORD 'x', name). It adds no field,
      // and continue goes straight to the test for a comma.
      AdvanceOrFail(2059);
      if (token_.kind != tktQuotedString) RaiseAtToken(2059);
      password_ = token_.text;
      AdvanceOrFail(2058);
      continue;
    }
    if (!IsName(token_)) RaiseAtToken(2057);
    Field f{token_.text};
    AdvanceOrFail(2058);
    // Modifiers may come in any order, and the last of an opposing pair wins: DESC ASC sorts
    // ascending.
    while (token_.kind != tktComma && token_.kind != tktRightParenthesis) {
      if (Is(token_, rwDESC))
        f.descending = true;
      else if (Is(token_, rwASC))
        f.descending = false;
      else if (Is(token_, rwNOCASE))
        f.caseInsensitive = true;
      else if (Is(token_, rwCASE))
        f.caseInsensitive = false;
      AdvanceOrFail(2058);
    }
    fields_.push_back(f);
  } while (token_.kind == tktComma);
  Advance();
  if (token_.kind != tktNone) RaiseAtToken(2050);
}

void TVellDDLCreateIndex::Execute(TVellSQLContext& query, bool) {
  auto t = MakeStatementTable(query, table_, inMemory_, password_);
  std::string fields, ci, desc;
  for (const Field& f : fields_) {
    // The descending and NOCASE lists repeat names from the full list: (name DESC NOCASE, city)
    // gives fields name;city and name in the other two.
    fields += (fields.empty() ? "" : ";") + f.name;
    if (f.caseInsensitive) ci += (ci.empty() ? "" : ";") + f.name;
    if (f.descending) desc += (desc.empty() ? "" : ";") + f.name;
  }
  t->Open();
  t->InternalAddIndex(index_, fields, desc, ci, unique_ ? uint8_t(ixUnique) : uint8_t(0));
  t->Close();
}

TVellDDLDropIndex::TVellDDLDropIndex(TVellLexer* lexer) : TVellSQLCommand(lexer) {
  CurrentToken();
  Parse();
}

void TVellDDLDropIndex::Parse() {
  Advance();  // INDEX
  AdvanceOrFail(2060);
  table_ = ReadTableName(2060, 2060);
  if (token_.kind == tktNone) RaiseAtToken(2063);
  // The index is written as table.index, so the name read first is the table's.
  if (token_.kind != tktDot)
    throw VTblException(2064, {}, {".", token_.text, token_.line, token_.column});
  AdvanceOrFail(2065);
  if (!IsName(token_)) RaiseAtToken(2065);
  index_ = token_.text;
  Advance();
  // The password is optional here and follows the index name.
  if (Is(token_, rwPASSWORD)) {
    AdvanceOrFail(2066);
    if (token_.kind != tktQuotedString) RaiseAtToken(2066);
    password_ = token_.text;
    Advance();
  }
  if (token_.kind != tktNone) RaiseAtToken(2061);
}

void TVellDDLDropIndex::Execute(TVellSQLContext& query, bool) {
  auto t = MakeStatementTable(query, table_, inMemory_, password_);
  t->Open();
  t->InternalDeleteIndex(index_);
  t->Close();
}

// ---- the script ------------------------------------------------------------------------------

TSQLScriptProcessor::TSQLScriptProcessor(const std::string& text, const TVellParams* params)
    : lexer_(std::make_unique<TVellLexer>(text, params)) {
  // Every command is parsed here, before Execute is called, so a syntax error late in the script
  // keeps the earlier statements from running.
  while (lexer_->NextCommand()) {
    TToken t;
    if (!lexer_->CurrentToken(t)) continue;  // an empty command
    TToken next;
    // The second token is only peeked at. The statement's constructor starts at the first token
    // and does its own stepping.
    const bool hasNext = lexer_->PeekToken(next);
    std::unique_ptr<TVellSQLCommand> s;
    if (Is(t, rwCREATE)) {
      if (!hasNext) throw VTblException(2001, {}, {t.line});
      if (Is(next, rwTABLE))
        s = std::make_unique<TVellDDLCreateTable>(lexer_.get());
      else if (Is(next, rwUNIQUE) || Is(next, rwINDEX))
        s = std::make_unique<TVellDDLCreateIndex>(lexer_.get());
      else
        throw VTblException(2002, {}, {next.text, next.line, next.column});
    } else if (Is(t, rwDROP)) {
      if (!hasNext) throw VTblException(2036, {}, {t.line});
      if (Is(next, rwTABLE))
        s = std::make_unique<TVellDDLDropTable>(lexer_.get());
      else if (Is(next, rwINDEX))
        s = std::make_unique<TVellDDLDropIndex>(lexer_.get());
      else
        throw VTblException(2035, {}, {next.text, next.line, next.column});
    } else if (Is(t, rwALTER)) {
      if (!hasNext) throw VTblException(2036, {}, {t.line});
      if (!Is(next, rwTABLE)) throw VTblException(2035, {}, {next.text, next.line, next.column});
      s = std::make_unique<TVellDDLAlterTable>(lexer_.get());
    } else if (Is(t, rwINSERT)) {
      s = std::make_unique<TVellSQLInsert>(lexer_.get());
    } else if (Is(t, rwUPDATE)) {
      s = std::make_unique<TVellSQLUpdate>(lexer_.get());
    } else if (Is(t, rwDELETE)) {
      s = std::make_unique<TVellSQLDelete>(lexer_.get());
    } else if (Is(t, rwSELECT) || t.kind == tktLeftParenthesis) {
      // A single SELECT also goes through TVellSQLUnion, as a tree with one node of kind 0.
      s = std::make_unique<TVellSQLUnion>(lexer_.get());
    } else {
      throw VTblException(t.kind == tktReservedWord ? 1003 : 1059, {}, {t.text, t.line, t.column});
    }
    statements_.push_back(std::move(s));
  }
  if (statements_.empty()) throw VTblException(1001);
}

// Releases the statements from last to first while lexer_, which they were given as a plain
// pointer, still exists.
TSQLScriptProcessor::~TSQLScriptProcessor() {
  while (!statements_.empty()) statements_.pop_back();
}

void TSQLScriptProcessor::Execute(TVellSQLContext& query) {
  for (size_t i = 0; i < statements_.size(); ++i) {
    statements_[i]->Execute(query, true);
    // Finished statements are released at once, but the last one stays because its result is read
    // after Execute. The freed slots hold null pointers, so a script of several statements can run
    // only once.
    if (i + 1 < statements_.size()) statements_[i].reset();
  }
}

bool TSQLScriptProcessor::HasResult() const {
  return !statements_.empty() && statements_.back() &&
         statements_.back()->ResultOperator() != nullptr;
}

TVellAO* TSQLScriptProcessor::ResultOperator() const {
  // Callers should ask HasResult first; a script that ends in a statement without a result raises
  // error 1068 here.
  if (!HasResult()) throw VTblException(1068);
  return statements_.back()->ResultOperator();
}

// Gives null when the script is empty or its last statement is not a query.
TVellSQLUnion* TSQLScriptProcessor::LastQuery() const {
  return statements_.empty() ? nullptr : dynamic_cast<TVellSQLUnion*>(statements_.back().get());
}

}  // namespace kestro
