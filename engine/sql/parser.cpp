/*
 * Moves a parser through a lexer's tokens and builds the arguments of its syntax errors. Advancing
 * overwrites the parser's token copy, at the end with an empty one, so the steps that raise at the
 * end save the old token first.
 */
#include "engine/sql/parser.h"

#include <cstring>
#include <utility>

#include "engine/common/messages.h"
#include "engine/common/vtbl_exception.h"

namespace kestro {

std::vector<VArg> TokenMessageArgs(int code, const TToken& at,
                                   std::initializer_list<VArg> leading) {
  const char* text = MessageOfSlot(MessageSlotOfCode(code));
  std::vector<VArg> args;
  auto next = leading.begin();
  for (const char* p = text; *p; ++p) {
    if (p[0] != '%' || (p[1] != 's' && p[1] != 'd')) continue;
    const std::string_view before(text, size_t(p - text));
    if (p[1] == 'd' && before.size() >= 5 && before.substr(before.size() - 5) == "line ") {
      args.emplace_back(at.line);
    } else if (p[1] == 'd' && before.size() >= 7 && before.substr(before.size() - 7) == "column ") {
      args.emplace_back(at.column);
    } else if (p[1] == 's' && std::strncmp(p + 2, "' found", 7) == 0) {
      args.emplace_back(at.text);
    } else if (next != leading.end()) {
      args.push_back(*next++);
    } else {
      args.emplace_back(at.text);
    }
    ++p;
  }
  return args;
}

bool TVellParser::CurrentToken() { return lexer_->CurrentToken(token_); }

bool TVellParser::Advance() { return lexer_->NextToken(token_); }

// The lexer has already moved when this returns false, so a caller that wants the old token back
// must reset the position.
bool TVellParser::AdvanceExpecting(TTokenKinds kinds, int errorCode, bool mustExist) {
  const TToken last = token_;
  if (!Advance()) {
    if (mustExist) throw VTblException(1008, {}, {last.line});
    return false;
  }
  if (!kinds.Empty() && errorCode != -1 && !kinds.Has(token_.kind)) {
    if (mustExist) RaiseAtToken(errorCode);
    return false;
  }
  return true;
}

void TVellParser::AdvanceOrFail(int errorCode, std::initializer_list<VArg> leading) {
  // Advance assigns the token whatever it finds: the old one moves out.
  const TToken last = std::move(token_);
  if (!Advance()) throw VTblException(errorCode, {}, TokenMessageArgs(errorCode, last, leading));
}

void TVellParser::RaiseAtToken(int code, std::initializer_list<VArg> leading) const {
  throw VTblException(code, {}, TokenMessageArgs(code, token_, leading));
}

}  // namespace kestro
