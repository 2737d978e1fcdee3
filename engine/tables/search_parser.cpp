/*
 * Turns the text of a condition into a list of postfix items and works out its truth for one
 * record or for a whole table. Parse reads by recursive descent, "or" binding loosest, then "and",
 * then "not", and an operator is pushed after its operands: "a = 1 or b = 2 and c = 3" leaves a,
 * b, c, and, or. Evaluate and Matches run that list over a stack, of bit arrays or of single truth
 * values. Parse must have succeeded before either is called, and the table passed to them must
 * have the fields it was parsed against, because the items hold field numbers.
 */
#include "engine/tables/search_parser.h"

#include <algorithm>
#include <cstring>

#include <strings.h>

#include "engine/common/exception.h"
#include "engine/common/field_types.h"
#include "engine/common/locale.h"
#include "engine/common/text.h"
#include "engine/tables/data_manager.h"

namespace kestro {

// Bytes past the shorter array keep their value. The operation works on whole bytes, so it is a
// logical one only while they are 0 or 1, as Set stores them; the same holds for Or.
void TBitsArray::And(const TBitsArray& o) {
  for (size_t i = 0; i < bits_.size() && i < o.bits_.size(); ++i) bits_[i] &= o.bits_[i];
}

void TBitsArray::Or(const TBitsArray& o) {
  for (size_t i = 0; i < bits_.size() && i < o.bits_.size(); ++i) bits_[i] |= o.bits_[i];
}

// Maps zero to 1 and everything else to 0. A bitwise complement would not do: ~1 is 254, which Get
// still reads as true.
void TBitsArray::Not() {
  for (auto& b : bits_) b = b ? 0 : 1;
}

// A reading position in the condition. It refers to the text without copying it, so the text must
// outlive it.
struct TSearchParser::Cursor {
  const std::string& text;
  size_t pos = 0;

  void Skip() {
    while (pos < text.size() &&
           (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n'))
      ++pos;
  }
  // substr throws for a position past the end, hence the clamp; at the end the message shows an
  // empty pair of quotes.
  std::string Rest() const { return "\"" + text.substr(std::min(pos, text.size())) + "\""; }
  bool AtEnd() {
    Skip();
    return pos >= text.size();
  }
  // Keywords are recognised by their letters alone; a blank in `word`
  // stands for any run of blanks.
  bool Keyword(const char* word) {
    // Blanks before the word are consumed even when it does not match. Beyond that pos moves only
    // on success, so callers can try one word after another. `word` must be in lower case, since
    // only the text is lowered.
    Skip();
    size_t p = pos;
    for (const char* w = word; *w; ++w) {
      if (*w == ' ') {
        if (p >= text.size() || text[p] != ' ') return false;
        while (p < text.size() && text[p] == ' ') ++p;
        continue;
      }
      if (p >= text.size() || AsciiLower(text[p]) != *w) return false;
      ++p;
    }
    pos = p;
    return true;
  }
};

void TSearchParser::Parse(const std::string& condition, const TVellDataManager& table,
                          TSearchOptions options) {
  table_ = &table;
  options_ = options;
  // Items are pushed while the text is read, so a Parse that throws can leave a partial list,
  // which must not be evaluated.
  items_.clear();
  Cursor c{condition};
  if (c.AtEnd()) throw Exception("TSearchParser.Parse - Expression is blank.");
  ParseCondition(c);
  if (!c.AtEnd()) throw Exception("End of line expected, but " + c.Rest() + " found");
}

void TSearchParser::ParseCondition(Cursor& c) {
  ParseTerm(c);
  while (c.Keyword("or")) {
    ParseTerm(c);
    items_.push_back({skOr, 0, "", soEqual, false, {}});
  }
}

void TSearchParser::ParseTerm(Cursor& c) {
  ParseFactor(c);
  while (c.Keyword("and")) {
    ParseFactor(c);
    items_.push_back({skAnd, 0, "", soEqual, false, {}});
  }
}

void TSearchParser::ParseFactor(Cursor& c) {
  if (c.AtEnd()) throw Exception("Unexpected meet of " + c.Rest() + "  found");
  // The blank or bracket belongs to the word, so that a field called notes is not taken for a
  // negation. A bracket is handed back, as it opens the group parsed next. "not" covers one factor
  // only: "not a = 1 and b = 2" negates just the first comparison.
  if (c.Keyword("not ") || c.Keyword("not(")) {
    if (c.text[c.pos - 1] == '(') --c.pos;
    ParseFactor(c);
    items_.push_back({skNot, 0, "", soEqual, false, {}});
    return;
  }
  if (c.text[c.pos] == '(') {
    ++c.pos;
    ParseCondition(c);  // a group of one comparison is that comparison
    c.Skip();
    if (c.pos >= c.text.size() || c.text[c.pos] != ')')
      throw Exception("Closing bracket \")\" expected, but " + c.Rest() + " found");
    ++c.pos;
    return;
  }
  ParseComparison(c);
}

void TSearchParser::ParseComparison(Cursor& c) {
  c.Skip();
  TSearchOperation op;
  if (c.text[c.pos] == '[') {
    const size_t end = c.text.find(']', c.pos);
    if (end == std::string::npos)
      throw Exception("Closing square bracket \"]\" expected, but not found in " + c.Rest());
    // The name runs to the first closing bracket and may hold inner blanks, as in [Add date];
    // blanks around it are cut.
    std::string name = c.text.substr(c.pos + 1, end - c.pos - 1);
    const size_t b = name.find_first_not_of(' '), e = name.find_last_not_of(' ');
    name = b == std::string::npos ? std::string() : name.substr(b, e - b + 1);
    if (name.empty())
      throw Exception("Invalid field name \"" + c.text.substr(c.pos, end - c.pos + 1) + "\"");
    op.fieldName = name;
    c.pos = end + 1;
  } else {
    const size_t start = c.pos;
    while (c.pos < c.text.size() &&
           (std::isalnum(static_cast<unsigned char>(c.text[c.pos])) || c.text[c.pos] == '_'))
      ++c.pos;
    if (c.pos == start) throw Exception("Unexpected meet of " + c.Rest() + "  found");
    op.fieldName = c.text.substr(start, c.pos - start);
  }
  if (strcasecmp(op.fieldName.c_str(), table_->AutoIncFieldName().c_str()) == 0) {
    op.field = kRecordIdField;
  } else {
    // -2 means not found until a field of that name turns up; names are compared without case.
    op.field = -2;
    for (size_t i = 0; i < table_->Fields().size(); ++i)
      if (strcasecmp(table_->Fields()[i].name.c_str(), op.fieldName.c_str()) == 0)
        op.field = int32_t(i);
    if (op.field == -2) throw Exception("Invalid field name \"" + op.fieldName + "\"");
  }
  // The order matters, because Keyword accepts a prefix: were "<" tried before "<=", "Rating <= 3"
  // would match it and leave "= 3" to be read as the value.
  static constexpr std::pair<const char*, TSearchOperator> kOperators[] = {
      {"=", soEqual},        {"<>", soNotEqual},
      {"<=", soLessEqual},   {">=", soGreaterEqual},
      {"<", soLess},         {">", soGreater},
      {"like", soLike},      {"not like", soNotLike},
      {"is null", soIsNull}, {"is not null", soIsNotNull}};
  bool found = false;
  for (auto [text, code] : kOperators) {
    if (c.Keyword(text)) {
      op.op = code;
      found = true;
      break;
    }
  }
  if (!found) throw Exception("Operator expected, but " + c.Rest() + "  found");
  const uint8_t type =
      op.field == kRecordIdField ? uint8_t(ftAutoInc) : table_->Fields()[size_t(op.field)].type;
  if (op.op != soIsNull && op.op != soIsNotNull) {
    c.Skip();
    TVTblValue v;
    // At the end of the text q is zero, which matches no quote, and the number branch then reports
    // the missing value.
    const char q = c.pos < c.text.size() ? c.text[c.pos] : '\0';
    if (q == '\'' || q == '"') {
      std::string s;
      size_t p = c.pos + 1;
      for (;;) {
        if (p >= c.text.size()) throw Exception("Unterminated string " + s + c.text.substr(c.pos));
        // A doubled quote stands for one quote inside the text, so 'it''s' gives it's; a single
        // one ends it. The other kind of quote needs no doubling.
        if (c.text[p] == q) {
          if (p + 1 < c.text.size() && c.text[p + 1] == q) {
            s += q;
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        s += c.text[p++];
      }
      c.pos = p;
      // On a text field a trailing star is cut off and noted in `partial`, which is handed on to
      // CompareValues: 'Ab*' is stored as Ab. An empty text after = or <> turns the comparison
      // into a null test.
      if (IsStringType(type) && !options_.noPartialCompare) {
        if (!s.empty() && s.back() == '*') {
          s.pop_back();
          op.partial = true;
        } else if (s.empty() && (op.op == soEqual || op.op == soNotEqual)) {
          op.op = op.op == soEqual ? soIsNull : soIsNotNull;
        }
      }
      v = TVTblValue::String(s);
    } else if (c.Keyword("true") || c.Keyword("false")) {
      // Told apart by the letters just consumed: "true" ends in u and e, "false" in s and e.
      v = TVTblValue::Boolean(AsciiLower(c.text[c.pos - 1]) == 'e' &&
                              AsciiLower(c.text[c.pos - 2]) == 'u');
    } else {
      const char sep = TVellLocale::Current().DecimalSeparator();
      const size_t start = c.pos;
      while (c.pos < c.text.size() &&
             (std::isdigit(static_cast<unsigned char>(c.text[c.pos])) || c.text[c.pos] == sep ||
              c.text[c.pos] == '+' || c.text[c.pos] == '-'))
        ++c.pos;
      if (c.pos == start) throw Exception("Number expected, but " + c.Rest() + "  found");
      // The digits are taken as text first. For a text field they stay so; otherwise they become a
      // float if the locale's decimal separator occurs in them, or else a large integer, before
      // the conversion to the field's own type.
      v = TVTblValue::String(c.text.substr(start, c.pos - start));
      if (!IsStringType(type))
        ConvertValue(v,
                     v.s.find(sep) != std::string::npos ? uint8_t(ftFloat) : uint8_t(ftLargeInt));
    }
    // LIKE works on the text of both sides, so its pattern keeps the form in which it was written.
    if (op.op != soLike && op.op != soNotLike && IsValueType(type) && v.type != type)
      ConvertValue(v, type);
    op.value = std::move(v);
  }
  items_.push_back(std::move(op));
}

bool TSearchParser::Test(const TSearchOperation& op, const TVellDataManager& table,
                         const uint8_t* record) const {
  // A null field satisfies no ordinary comparison, not even <>, and LIKE sees it as empty text. A
  // negation flips the finished result, so "not (Rating > 3)" accepts records with a null Rating
  // while "Rating <= 3" does not.
  const TVTblValue v = table.FieldValue(record, op.field);
  switch (op.op) {
    case soIsNull:
      return v.isNull;
    case soIsNotNull:
      return !v.isNull;
    case soLike:
    case soNotLike: {
      std::string text = v.isNull ? std::string() : ValueToText(v);
      std::string pattern = ValueToText(op.value);
      if (options_.caseInsensitive) {
        text = TVellLocale::Current().Upper(text);
        pattern = TVellLocale::Current().Upper(pattern);
      }
      return LikeMatchUtf8(text, pattern) == (op.op == soLike);
    }
    default:
      break;
  }
  if (v.isNull) return false;
  using R = TVTblCompareResult;
  const R r =
      CompareValues(v, op.value, {options_.caseInsensitive && IsStringType(v.type), op.partial});
  switch (op.op) {
    case soEqual:
      return r == R::Equal;
    case soNotEqual:
      return r != R::Equal;
    case soLess:
      return r == R::Less;
    case soLessEqual:
      return r != R::Greater;
    case soGreater:
      return r == R::Greater;
    default:
      return r != R::Less;  // soGreaterEqual
  }
}

TBitsArray TSearchParser::EvaluateComparison(const TSearchOperation& op,
                                             TVellDataManager& table) const {
  const int32_t n = table.RecordCount();
  TBitsArray bits(static_cast<size_t>(n));
  std::vector<uint8_t> rec(size_t(table.Layout().recordSize));
  // An index whose first key is the field, with the matching case rule.
  int32_t use = -1;
  // The bisection below needs keys that rise or fall under the very comparison it uses, so an
  // index on a text field serves only if its case rule is the one asked for.
  const bool text =
      op.field != kRecordIdField && IsStringType(table.Fields()[size_t(op.field)].type);
  if (op.op != soLike && op.op != soNotLike) {
    for (int32_t i = 0; i < int32_t(table.Indexes().size()) && use < 0; ++i) {
      const TIndexHeader& ix = table.Indexes()[size_t(i)];
      if (ix.fields[0] == op.field && (!text || ix.caseInsensitive[0] == options_.caseInsensitive))
        use = i;
    }
  }
  if (use < 0) {
    for (int32_t slot = 0; slot < n; ++slot) {
      table.GetRecord(slot, rec.data());
      bits.Set(size_t(slot), Test(op, table, rec.data()));
    }
    return bits;
  }
  const TIndexOrder& order = table.Ensure(use);
  const bool asc = table.Indexes()[size_t(use)].ascending[0];
  // Key against the value in index order: nulls first (last when descending).
  auto cmp = [&](int32_t slot) {
    table.GetRecord(slot, rec.data());
    const TVTblValue v = table.FieldValue(rec.data(), op.field);
    int c;
    if (v.isNull) {
      c = -1;
    } else {
      const auto r = CompareValues(v, op.value, {options_.caseInsensitive && text, op.partial});
      c = r == TVTblCompareResult::Equal ? 0 : r == TVTblCompareResult::Less ? -1 : 1;
    }
    return asc ? c : -c;
  };
  size_t lo = 0, hi = order.size();
  // Null tests and <> keep the full range, so they visit the whole order.
  if (op.op != soIsNull && op.op != soIsNotNull && op.op != soNotEqual) {
    size_t a = 0, b = order.size();
    while (a < b) {
      const size_t m = (a + b) / 2;
      (cmp(order[m]) < 0 ? a = m + 1 : b = m);
    }
    size_t c2 = a, d = order.size();
    while (c2 < d) {
      const size_t m = (c2 + d) / 2;
      (cmp(order[m]) <= 0 ? c2 = m + 1 : d = m);
    }
    // Positions eqLo up to but not including eqHi hold the equal keys. With ascending keys null,
    // 2, 5, 5, 8 and the value 5 they are 2 and 4, so "less" takes positions 0 and 1; a descending
    // order swaps the two sides.
    const size_t eqLo = a, eqHi = c2, all = order.size();
    switch (op.op) {
      case soEqual:
        lo = eqLo, hi = eqHi;
        break;
      case soLess:
        asc ? (lo = 0, hi = eqLo) : (lo = eqHi, hi = all);
        break;
      case soLessEqual:
        asc ? (lo = 0, hi = eqHi) : (lo = eqLo, hi = all);
        break;
      case soGreater:
        asc ? (lo = eqHi, hi = all) : (lo = 0, hi = eqLo);
        break;
      default:
        asc ? (lo = eqLo, hi = all) : (lo = 0, hi = eqHi);
        break;
    }
  }
  // The range can include nulls, as position 0 in that example, so the records in it are tested
  // once more and Test rejects them. Bits are set by slot, not by position in the index.
  for (size_t p = lo; p < hi; ++p) {
    table.GetRecord(order[p], rec.data());
    bits.Set(size_t(order[p]), Test(op, table, rec.data()));
  }
  return bits;
}

TBitsArray TSearchParser::Evaluate(TVellDataManager& table) const {
  if (items_.empty()) throw Exception("TSearchParser.Parse - Expression is blank.");
  std::vector<TBitsArray> stack;
  stack.reserve(5);
  for (const TSearchOperation& op : items_) {
    switch (op.kind) {
      case skComparison:
        stack.push_back(EvaluateComparison(op, table));
        break;
      case skNot:
        stack.back().Not();
        break;
      case skAnd:
      case skOr: {
        // The right operand was pushed last, so it comes off first and the result replaces the
        // left one in place.
        TBitsArray right = std::move(stack.back());
        stack.pop_back();
        op.kind == skAnd ? stack.back().And(right) : stack.back().Or(right);
        break;
      }
      default:
        break;
    }
  }
  // An element of a vector is not moved out by a plain return, so the move saves copying the whole
  // array.
  return std::move(stack.back());
}

bool TSearchParser::Matches(const TVellDataManager& table, const uint8_t* record) const {
  if (items_.empty()) throw Exception("TSearchParser.Parse - Expression is blank.");
  std::vector<bool> stack;
  for (const TSearchOperation& op : items_) {
    switch (op.kind) {
      case skComparison:
        stack.push_back(Test(op, table, record));
        break;
      case skNot:
        stack.back() = !stack.back();
        break;
      case skAnd:
      case skOr: {
        const bool right = stack.back();
        stack.pop_back();
        stack.back() = op.kind == skAnd ? (stack.back() && right) : (stack.back() || right);
        break;
      }
      default:
        break;
    }
  }
  return stack.back();
}

}  // namespace kestro
