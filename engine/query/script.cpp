// A script of statements: every command parsed before any runs.
#include "engine/common/vtbl_exception.h"
#include "engine/query/statement_helpers.h"
#include "engine/query/statements.h"

namespace kestro {

// ---- the script ------------------------------------------------------------------------------

TSQLScriptProcessor::TSQLScriptProcessor(const std::string& text, const TVellParams* params)
    : lexer_(std::make_unique<TVellLexer>(text, params)) {
  // The constructors called below parse their statement from this shared lexer while it stands on
  // the command, so a syntax error anywhere in the script is raised before Execute can change any
  // data.
  while (lexer_->NextCommand()) {
    TToken t;
    if (!lexer_->CurrentToken(t)) continue;  // an empty command
    TToken next;
    // CREATE, DROP and ALTER are told apart by their second word, which is only peeked at, so the
    // statement still parses from its first token.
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
      // A plain SELECT goes through the set-operation class too and becomes a tree of one node. An
      // opening parenthesis can start a query as well.
      s = std::make_unique<TVellSQLUnion>(lexer_.get());
    } else {
      throw VTblException(t.kind == tktReservedWord ? 1003 : 1059, {}, {t.text, t.line, t.column});
    }
    statements_.push_back(std::move(s));
  }
  if (statements_.empty()) throw VTblException(1001);
}

// Frees the statements from last to first, while the lexer they were built with still exists.
TSQLScriptProcessor::~TSQLScriptProcessor() {
  while (!statements_.empty()) statements_.pop_back();
}

// Runs the statements in order and frees each one but the last as soon as it is done, which also
// drops its result table. The freed entries stay in the vector as null pointers, so a script can
// run once.
void TSQLScriptProcessor::Execute(TVellSQLContext& query) {
  for (size_t i = 0; i < statements_.size(); ++i) {
    statements_[i]->Execute(query, true);
    if (i + 1 < statements_.size()) statements_[i].reset();
  }
}

bool TSQLScriptProcessor::HasResult() const {
  return !statements_.empty() && statements_.back() &&
         statements_.back()->ResultOperator() != nullptr;
}

// Raises 1068 when the last statement gives no rows; call HasResult first to avoid that.
TVellAO* TSQLScriptProcessor::ResultOperator() const {
  if (!HasResult()) throw VTblException(1068);
  return statements_.back()->ResultOperator();
}

// Gives nullptr when the last statement is not a query.
TVellSQLUnion* TSQLScriptProcessor::LastQuery() const {
  return statements_.empty() ? nullptr : dynamic_cast<TVellSQLUnion*>(statements_.back().get());
}

}  // namespace kestro
