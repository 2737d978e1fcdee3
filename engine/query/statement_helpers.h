// What the statements' parsers share: token tests and the AND operands of
// a condition.
#pragma once

#include <memory>
#include <vector>

#include "engine/sql/expression.h"
#include "engine/sql/lexer.h"

namespace kestro {

inline bool Is(const TToken& t, uint8_t code) { return TVellLexer::IsReservedWord(t, code); }

inline bool IsSymbol(const TToken& t, const char* text) {
  return t.kind == tktString && t.text == text;
}

// A bare word: not an operator symbol.
inline bool IsBareWord(const TToken& t) {
  if (t.kind != tktString || t.text.empty()) return false;
  const unsigned char c = static_cast<unsigned char>(t.text[0]);
  return std::isalpha(c) || c == '_' || c >= 0x80;
}

inline bool IsName(const TToken& t) {
  return IsBareWord(t) || t.kind == tktQuotedString || t.kind == tktBracketedString ||
         t.kind == tktReservedWord;
}

// An alias written without AS: a word that is no keyword, or a quoted or
// bracketed name.
inline bool IsAliasToken(const TToken& t) {
  return IsBareWord(t) || t.kind == tktQuotedString || t.kind == tktBracketedString;
}

// The AND operands of a condition, each as its own expression.
std::vector<std::unique_ptr<TVTblExpression>> SplitConjuncts(
    std::unique_ptr<TVTblExpression> where);

}  // namespace kestro
