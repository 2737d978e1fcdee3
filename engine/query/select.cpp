// SELECT: parsing, and the operator tree it runs with.
#include <algorithm>

#include "engine/common/text.h"
#include "engine/common/vtbl_exception.h"
#include "engine/dataset/vell_table.h"
#include "engine/query/operators.h"
#include "engine/query/statement_helpers.h"
#include "engine/query/statements.h"

namespace kestro {

namespace {

// Offers a condition to the operators, children first; never below an
// outer join. True when one took it.
bool Push(TVellAO& op, std::unique_ptr<TVTblExpression>& condition) {
  // Join types from 3 up are outer joins. A filter below one could turn a matched row into an
  // unmatched one padded with NULLs, so the condition stays above it. Below a GROUP BY it would
  // change which rows are aggregated, so the search stops there and at a union too.
  auto* join = dynamic_cast<TVellAOJoin*>(&op);
  const bool outer = join != nullptr && join->JoinType() >= 3;
  if (!outer && !dynamic_cast<TVellAOGroupBy*>(&op) && !dynamic_cast<TVellAOUnion*>(&op)) {
    if (op.Left() != nullptr && Push(*op.Left(), condition)) return true;
    if (op.Right() != nullptr && Push(*op.Right(), condition)) return true;
  }
  // Reached when no input took the condition. With inputs a and b, a.x > 5 ends up on the scan of
  // a, while a.x > b.y needs both and stays on the join. On true the condition has been moved away
  // and the caller's pointer is empty; on false it is untouched.
  if (!condition->CanEvaluateOn(op)) return false;
  op.AddFilter(std::move(condition));
  return true;
}

int ColumnOf(TVellAO& op, const TVTblExprNodeField& f) {
  std::vector<int> found;
  // Returns the first match, or -1 when the operator has no such column.
  if (op.FindColumns(f.Name(), f.Qualifier(), found) == 0) return -1;
  return found[0];
}

// Takes the equalities between `left` and `right` out of `conditions` as
// key column pairs.
void TakeJoinKeys(std::vector<std::unique_ptr<TVTblExpression>>& conditions, TVellAO& left,
                  TVellAO& right, std::vector<int>& leftKeys, std::vector<int>& rightKeys) {
  for (auto it = conditions.begin(); it != conditions.end();) {
    TVTblExprNode* root = (*it)->Root();
    // Passing this test is what allows the two children to be used below as field nodes without a
    // null check.
    if (root == nullptr || !root->IsJoinCondition(left, right)) {
      ++it;
      continue;
    }
    auto* a = dynamic_cast<TVTblExprNodeField*>(root->Children()[0].get());
    auto* b = dynamic_cast<TVTblExprNodeField*>(root->Children()[1].get());
    if (!a->CanEvaluateOn(left)) std::swap(a, b);  // written right to left
    leftKeys.push_back(ColumnOf(left, *a));
    rightKeys.push_back(ColumnOf(right, *b));
    // The equality is now enforced by the join keys, so it leaves the list and is not applied
    // again as a filter. For a.id = b.id, leftKeys and rightKeys each gain one position, and the
    // two lists stay the same length.
    it = conditions.erase(it);
  }
}

}  // namespace

// ---- SELECT ----------------------------------------------------------------------------------

TVellSQLSelect::TVellSQLSelect(TVellLexer* lexer, bool fromOnly)
    : TVellSQLCommand(lexer), fromOnly_(fromOnly) {
  CurrentToken();
  Parse();
}

std::unique_ptr<TVTblExpression> TVellSQLSelect::ParseExpression(bool condition) {
  auto e = std::make_unique<TVTblExpression>(lexer_);
  // The expression reads from the shared lexer on its own, so token_ has to be loaded again
  // afterwards.
  condition ? e->ParseCondition() : e->ParseValue();
  CurrentToken();
  return e;
}

void TVellSQLSelect::ParseSelectList() {
  if (IsSymbol(token_, "*")) {
    // A bare * leaves items empty, which is why later steps check star before they use the list.
    star = true;
    Advance();
    return;
  }
  bool first = true;
  for (;;) {
    if (token_.kind == tktNone) RaiseAtToken(first ? 1017 : 1021);
    TVTblSelectListItem item;
    // Looks two tokens ahead without moving, to tell t.* from a column such as t.name; the size
    // check keeps the lookahead inside the command.
    const auto& tokens = lexer_->Command(lexer_->CurrentCommandIndex()).tokens;
    const size_t at = size_t(lexer_->TokenPosition());
    if (IsName(token_) && at + 2 < tokens.size() && tokens[at + 1].kind == tktDot &&
        IsSymbol(tokens[at + 2], "*")) {
      item.qualifier = token_.text;
      item.allColumns = true;
      item.columnName = "*";
      Advance(), Advance(), Advance();
    } else {
      if (first && Is(token_, rwFROM)) RaiseAtToken(1017);
      const TToken start = token_;
      std::unique_ptr<TVTblExpression> e = ParseExpression(false);
      if (e->IsEmpty()) RaiseAtToken(1090);
      if (token_.kind != tktNone) {
        // Keeps the item as it was written, from its first token up to the token after it. In
        // "SELECT a + b  FROM t" the slice is "a + b" with two trailing blanks, which are then
        // cut. An item that ends the command gets no text.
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
        // After AS a reserved word is accepted as an alias too; without AS it has to pass
        // IsAliasToken, or it could be mistaken for the next clause.
        if (!IsAliasToken(token_) && token_.kind != tktReservedWord) RaiseAtToken(1010);
        item.alias = token_.text;
        Advance();
      } else if (IsAliasToken(token_)) {
        item.alias = token_.text;
        Advance();
      }
      // A plain field is kept as qualifier and name, and its expression is dropped. Anything else
      // counts as an expression, which makes BuildOperator look for aggregates and computed
      // columns.
      if (e->IsField()) {
        e->FieldNameOf(item.qualifier, item.columnName);
      } else {
        item.isExpression = true;
        item.expression = std::shared_ptr<TVTblExpression>(e.release());
      }
    }
    items.push_back(std::move(item));
    first = false;
    if (token_.kind != tktComma) return;
    AdvanceOrFail(1021);
  }
}

std::unique_ptr<TVTblTableReference> TVellSQLSelect::ParseSimpleReference() {
  // Parentheses hold a full table reference, so a join can be nested here, also as the right side
  // of another join.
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
    // After a dot, the name read first turns out to be the database and the second one the table.
    ref->database = ref->tableName;
    ref->tableName = token_.text;
    Advance();
  }
  if (Is(token_, rwAS)) {
    AdvanceOrFail(1018);
    if (!IsName(token_)) RaiseAtToken(1018);
    ref->alias = token_.text;
    Advance();
  } else if (IsAliasToken(token_)) {
    ref->alias = token_.text;
    Advance();
  }
  if (Is(token_, rwPASSWORD)) {
    AdvanceOrFail(1058);
    if (token_.kind != tktQuotedString) RaiseAtToken(1058);
    ref->password = token_.text;
    Advance();
  }
  return ref;
}

// Joins group from the left: a JOIN b JOIN c becomes join(join(a, b), c). Each pass wraps what has
// been read so far as the left side of a new node. Join types are 0 cross, 1 inner, 3 left, 4
// right and 5 full.
std::unique_ptr<TVTblTableReference> TVellSQLSelect::ParseTableReference() {
  std::unique_ptr<TVTblTableReference> ref = ParseSimpleReference();
  for (;;) {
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
      // OUTER is an optional word and is accepted after LEFT, RIGHT or FULL.
      if (type > 1 && Is(token_, rwOUTER)) AdvanceOrFail(1031);
      // JOIN without a type word means an inner join, also after NATURAL.
      if (type < 0 && Is(token_, rwJOIN)) type = 1;
      if (type < 0 && natural)
        throw VTblException(1024, {}, {"JOIN", token_.text, token_.line, token_.column});
    }
    // No join word follows, so the reference is complete and token_ stays on whatever comes next,
    // such as a comma or WHERE.
    if (type < 0) return ref;
    if (!Is(token_, rwJOIN))
      throw VTblException(1024, {}, {"JOIN", token_.text, token_.line, token_.column});
    AdvanceOrFail(1032);
    if (!IsName(token_) && token_.kind != tktLeftParenthesis) RaiseAtToken(1032);
    auto join = std::make_unique<TVTblTableReference>();
    join->kind = 1;
    join->joinType = type;
    join->natural = natural;
    join->left = std::move(ref);
    // The right side is a single table or a parenthesized reference; a further JOIN is left to the
    // next pass of the loop.
    join->right = ParseSimpleReference();
    if (Is(token_, rwON)) {
      Advance();
      join->on = ParseExpression(true);
    } else if (Is(token_, rwUSING)) {
      Advance();
      if (token_.kind != tktLeftParenthesis) RaiseAtToken(1033, {"("});
      do {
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

// Reads the clauses in their fixed order: select list, INTO, FROM, WHERE, GROUP BY, HAVING, ORDER
// BY. With fromOnly_ the text starts after the select list and all columns are taken. Tokens
// behind the last clause are left for the caller to judge.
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
      // The count comes first and the start second: TOP 10, 5 sets topCount to 10 and topStart to
      // 5.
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
    // Lets the condition use select-list aliases. With * there are no items to look them up in.
    if (!star) where->ResolveAliases(items);
  }
  if (Is(token_, rwGROUP)) {
    Advance();
    if (!Is(token_, rwBY))
      throw VTblException(1063, {}, {"BY", token_.text, token_.line, token_.column});
    AdvanceOrFail(1064);
    for (;;) {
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
    if (!star) having->ResolveAliases(items);
  }
  if (Is(token_, rwORDER)) {
    Advance();
    if (!Is(token_, rwBY))
      throw VTblException(1045, {}, {"BY", token_.text, token_.line, token_.column});
    AdvanceOrFail(1047);
    for (;;) {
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
        Advance();
      }
      orderBy.push_back(s);
      if (token_.kind != tktComma) break;
      AdvanceOrFail(1048);
    }
  }
}

// Turns the parsed clauses into an operator tree: inputs and joins first, then pushed conditions,
// grouping, the select list, and last order and limit. It moves the WHERE, ON and HAVING
// expressions out of the statement, so it can be called once.
std::unique_ptr<TVellAO> TVellSQLSelect::BuildOperator(TVellSQLContext& query) {
  // Splitting at AND lets each part find its own place: of a.id = b.id AND a.x > 5, the first can
  // become a join key and the second a filter on a. What no step takes stays in this list.
  std::vector<std::unique_ptr<TVTblExpression>> conditions = SplitConjuncts(std::move(where));
  // Inputs: each reference, joined left-deep.
  std::function<std::unique_ptr<TVellAO>(TVTblTableReference&)> build =
      [&](TVTblTableReference& r) {
        // The table is opened right here, so its columns are known when the joins above it look up
        // their keys.
        if (r.kind == 0)
          return std::unique_ptr<TVellAO>(std::make_unique<TVellAOTable>(
              query, r.database, r.tableName, r.alias, r.password, r.inMemory));
        std::unique_ptr<TVellAO> left = build(*r.left);
        std::unique_ptr<TVellAO> right = build(*r.right);
        std::vector<int> lk, rk;
        std::vector<std::unique_ptr<TVTblExpression>> on = SplitConjuncts(std::move(r.on));
        if (!r.usingColumns.empty() || r.natural) {
          std::vector<std::string> names = r.usingColumns;
          // NATURAL adds each name the two inputs share, ignoring case, and then goes the same way
          // as USING.
          if (r.natural)
            for (const auto& a : left->Columns())
              for (const auto& b : right->Columns())
                if (SameTextAscii(a.name, b.name)) names.push_back(a.name);
          for (const std::string& n : names) {
            std::vector<int> a, b;
            // A USING or NATURAL name must match exactly one column on each side; none and several
            // are both errors, and the count found goes into the message.
            if (left->FindColumns(n, {}, a) != 1)
              throw VTblException(20, {}, {left->Name(), n, 0, int(a.size())});
            if (right->FindColumns(n, {}, b) != 1)
              throw VTblException(21, {}, {right->Name(), n, 0, int(b.size())});
            lk.push_back(a[0]);
            rk.push_back(b[0]);
          }
        } else if (r.joinType != 0) {
          TakeJoinKeys(on, *left, *right, lk, rk);
          // The WHERE filters an outer join's result: it gives no keys to it.
          if (lk.empty() && r.joinType < 3) TakeJoinKeys(conditions, *left, *right, lk, rk);
        }
        const bool outer = r.joinType >= 3;
        // An inner join without keys runs as a cross join, with its ON condition as a filter on
        // top: a JOIN b ON a.x > b.y gets type 0. An outer join keeps its type, because it still
        // has to produce unmatched rows.
        const int type = lk.empty() && !outer ? 0 : r.joinType;
        auto join = std::make_unique<TVellAOJoin>(std::move(left), std::move(right), type, lk, rk);
        // Handles the ON parts that did not become keys. In an outer join they decide which rows
        // match; in an inner join they are ordinary filters and may sink into one of the inputs.
        for (auto& c : on) {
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
    // WHERE equalities serve as keys between comma-separated tables. For FROM a, b, c WHERE a.id =
    // b.id AND b.x = c.x, the first pass takes the a-b pair and the second finds b.x in the join
    // already built. Without such a pair the tables are crossed.
    TakeJoinKeys(conditions, *root, *right, lk, rk);
    root = std::make_unique<TVellAOJoin>(std::move(root), std::move(right), lk.empty() ? 0 : 1, lk,
                                         rk);
  }
  // Aggregates in the select list force grouping even without GROUP BY.
  const bool grouping =
      !groupBy.empty() ||
      (!star && std::any_of(items.begin(), items.end(), [](const TVTblSelectListItem& it) {
        return it.isExpression && it.expression->IsAggregate();
      }));
  // A table scan shows the stored table itself, so computed columns need an operator above it that
  // produces its own rows.
  if (!grouping && root->IsTableScan() && !star &&
      std::any_of(items.begin(), items.end(),
                  [](const TVTblSelectListItem& it) { return it.isExpression; }))
    root = std::make_unique<TVellAOTableExpr>(std::move(root));
  auto pushAll = [&] {
    for (auto it = conditions.begin(); it != conditions.end();)
      it = Push(*root, *it) ? conditions.erase(it) : it + 1;
  };
  // This has to run before the group operator is added: WHERE filters the rows that get grouped,
  // and Push does not go below a GROUP BY.
  pushAll();
  if (grouping) {
    std::vector<int> groupColumns;
    for (size_t i = 0; i < groupBy.size(); ++i) {
      std::vector<int> found;
      const int n = root->FindColumns(groupBy[i].name, groupBy[i].qualifier, found);
      // A GROUP BY name must match exactly one input column; a missing and an ambiguous one both
      // fail.
      if (n != 1) throw VTblException(46, {}, {root->Name(), groupBy[i].name, int(i), n});
      groupColumns.push_back(found[0]);
    }
    auto group = std::make_unique<TVellAOGroupBy>(std::move(root), groupColumns, groupBy.empty());
    if (having) group->SetHaving(std::move(having));
    root = std::move(group);
  }
  root->SetSelectList(items, star, distinct);
  // The select list may have added columns, so conditions that found no place before get a second
  // try. What is still left refers to something the query does not have and is raised below.
  pushAll();
  if (!conditions.empty()) throw VTblException(1069, {}, {conditions.front()->SQLText()});
  std::string fields, descending;
  for (const TVTblSortSpecification& s : orderBy) {
    std::vector<int> found;
    root->FindColumns(s.column, s.qualifier, found);
    // Without grouping, a hidden column cannot be sorted on, except in a table scan, where the
    // stored table still has it.
    if (!grouping)
      found.erase(std::remove_if(found.begin(), found.end(),
                                 [&](int p) {
                                   return root->Columns()[size_t(p)].hidden && !root->IsTableScan();
                                 }),
                  found.end());
    if (found.empty()) throw VTblException(1051, {}, {s.column});
    const std::string& name = root->Columns()[size_t(found[0])].name;
    // Builds two lists separated by semicolons: ORDER BY a DESC, b gives fields "a;b" and
    // descending "a".
    fields += (fields.empty() ? "" : ";") + name;
    if (s.descending) descending += (descending.empty() ? "" : ";") + name;
  }
  // Nothing is sorted here. The order is noted on the root, and for a materialized result
  // TVellSQLUnion::Execute asks the result table for a matching index.
  root->SetIndexWish(fields, descending);
  root->SetLimit(topStart, topCount);
  return root;
}

}  // namespace kestro
