// CREATE INDEX and DROP INDEX.
#include <algorithm>

#include "engine/common/text.h"
#include "engine/common/vtbl_exception.h"
#include "engine/dataset/vell_table.h"
#include "engine/query/statement_helpers.h"
#include "engine/query/statements.h"

namespace kestro {

// ---- indexes ---------------------------------------------------------------------------------

TVellDDLCreateIndex::TVellDDLCreateIndex(TVellLexer* lexer) : TVellSQLCommand(lexer) {
  // Parsing happens in the constructor, so a syntax error raises before there is a command to
  // execute.
  CurrentToken();
  Parse();
}

void TVellDDLCreateIndex::Parse() {
  AdvanceOrFail(2052);
  if (Is(token_, rwUNIQUE)) {
    unique_ = true;
    AdvanceOrFail(2052);
    if (token_.kind != tktReservedWord || !Is(token_, rwINDEX)) RaiseAtToken(2052);
  }
  AdvanceOrFail(2053);
  if (!IsName(token_)) RaiseAtToken(2053);
  index_ = token_.text;
  AdvanceOrFail(2054);
  if (!Is(token_, rwON)) RaiseAtToken(2054);
  AdvanceOrFail(2055);
  table_ = ReadTableName(2055, 2055);
  // ReadTableName leaves token_ on what follows the name, so it is tested without another advance.
  if (token_.kind != tktLeftParenthesis) RaiseAtToken(2056);
  do {
    AdvanceOrFail(2058);
    // The password stands inside the parentheses as an entry of its own, as in (PASSWORD 'x', a,
    // b). The continue below jumps to the loop's test, so a comma must follow for fields to be
    // read.
    if (Is(token_, rwPASSWORD)) {
      AdvanceOrFail(2059);
      if (token_.kind != tktQuotedString) RaiseAtToken(2059);
      password_ = token_.text;
      AdvanceOrFail(2058);
      continue;
    }
    if (!IsName(token_)) RaiseAtToken(2057);
    Field f{token_.text};
    AdvanceOrFail(2058);
    // Options may come in any order and the last of a pair wins. In (a DESC NOCASE, b) a gets both
    // flags and b keeps its defaults.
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
  // A plain Advance, since the statement is expected to end here; any token left over raises 2050.
  Advance();
  if (token_.kind != tktNone) RaiseAtToken(2050);
}

// Turns the fields into three lists joined by semicolons: (a, b DESC, c NOCASE DESC) gives fields
// "a;b;c", desc "b;c" and ci "c". The order of fields_ is the order of the index columns.
void TVellDDLCreateIndex::Execute(TVellSQLContext& query, bool) {
  auto t = MakeStatementTable(query, table_, inMemory_, password_);
  std::string fields, ci, desc;
  for (const Field& f : fields_) {
    fields += (fields.empty() ? "" : ";") + f.name;
    if (f.caseInsensitive) ci += (ci.empty() ? "" : ";") + f.name;
    if (f.descending) desc += (desc.empty() ? "" : ";") + f.name;
  }
  t->Open();
  // The descending list goes before the case-insensitive one; both are strings, so the compiler
  // would not notice a swap.
  t->InternalAddIndex(index_, fields, desc, ci, unique_ ? uint8_t(ixUnique) : uint8_t(0));
  t->Close();
}

TVellDDLDropIndex::TVellDDLDropIndex(TVellLexer* lexer) : TVellSQLCommand(lexer) {
  CurrentToken();
  Parse();
}

// Reads the table and index as table.index, with an optional PASSWORD and quoted string after
// them.
void TVellDDLDropIndex::Parse() {
  Advance();  // INDEX
  AdvanceOrFail(2060);
  table_ = ReadTableName(2060, 2060);
  // Separates a statement that stops after the table name (2063) from one with something other
  // than a dot there (2064, which also names the token and its place).
  if (token_.kind == tktNone) RaiseAtToken(2063);
  if (token_.kind != tktDot)
    throw VTblException(2064, {}, {".", token_.text, token_.line, token_.column});
  AdvanceOrFail(2065);
  if (!IsName(token_)) RaiseAtToken(2065);
  index_ = token_.text;
  // The statement may end after the index name, so running out of tokens is no error here.
  Advance();
  if (Is(token_, rwPASSWORD)) {
    AdvanceOrFail(2066);
    if (token_.kind != tktQuotedString) RaiseAtToken(2066);
    password_ = token_.text;
    Advance();
  }
  if (token_.kind != tktNone) RaiseAtToken(2061);
}

// The index is deleted by name through the opened table, using the password read by Parse.
void TVellDDLDropIndex::Execute(TVellSQLContext& query, bool) {
  auto t = MakeStatementTable(query, table_, inMemory_, password_);
  t->Open();
  t->InternalDeleteIndex(index_);
  t->Close();
}

}  // namespace kestro
