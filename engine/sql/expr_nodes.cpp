// The nodes of the expression tree: constants and fields, arithmetic,
// comparison, Boolean operators, CAST, aggregates and the string and date
// functions, with the type rules of each. It stays one file: every node is
// small, and their type and NULL rules, read side by side, are the
// dialect's.
#include "engine/sql/expr_nodes.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/common/clock.h"
#include "engine/common/exception.h"
#include "engine/common/locale.h"
#include "engine/common/text.h"
#include "engine/common/vtbl_exception.h"
#include "engine/sql/expression.h"

namespace kestro {

// These names go into the text a node writes back as SQL and into error messages and dumps.
// Operators without an entry, such as IN and BETWEEN, give "unknown" here; SQLText of their nodes
// spells them out itself.
const char* OperatorName(uint8_t op) {
  switch (op) {
    case opEqual:
      return "=";
    case opNotEqual:
      return "<>";
    case opGreater:
      return ">";
    case opLess:
      return "<";
    case opGreaterEqual:
      return ">=";
    case opLessEqual:
      return "<=";
    case opNot:
      return "NOT";
    case opAnd:
      return "AND";
    case opOr:
      return "OR";
    case opLike:
      return "LIKE";
    case opNotLike:
      return "NOT LIKE";
    case opIsNull:
      return "IS NULL";
    case opIsNotNull:
      return "IS NOT NULL";
    case opSum:
      return "+";
    case opNegate:
      return "-";
    case opMultiply:
      return "*";
    case opDivide:
      return "/";
    case opConcat:
      return "||";
    case opUpper:
      return "UPPER";
    case opLower:
      return "LOWER";
    case opTrim:
      return "TRIM";
    case opLTrim:
      return "LTRIM";
    case opRTrim:
      return "RTRIM";
    case opSumAgg:
      return "SUM";
    case opAvg:
      return "AVG";
    case opMin:
      return "MIN";
    case opMax:
      return "MAX";
    case opCount:
      return "COUNT";
    case opCountAll:
      return "COUNT(*)";
    default:
      return "unknown";
  }
}

namespace {

const TVellLocale& Loc() { return TVellLocale::Current(); }

// SUM and AVG accept just these types; dates, strings and Booleans are refused there.
bool IsNumericType(uint8_t t) { return IsIntegerType(t) || t == ftFloat || t == ftCurrency; }

// Boolean value of an operand for NOT/AND/OR; `null` when it is NULL.
bool AsBoolean(const TVTblValue& v, bool& null) {
  null = v.isNull;
  if (null) return false;
  if (v.type == ftBoolean) return v.i != 0;
  // The operand's value belongs to its own node, so the conversion works on a copy. A value that
  // is still not Boolean afterwards raises 2113.
  TVTblValue copy = v;
  ConvertValue(copy, ftBoolean);
  if (copy.type != ftBoolean) throw VTblException(2113);
  return copy.i != 0;
}

void SetBoolean(TVTblValue& out, bool value) {
  out.type = ftBoolean;
  out.isNull = false;
  out.i = value ? 1 : 0;
}

void SetNull(TVTblValue& out, uint8_t type) {
  // The type is kept because a NULL still has one: AddValues takes the common type from it.
  // Clearing the payload keeps an old number or string from showing through.
  out.type = type;
  out.isNull = true;
  out.i = 0;
  out.f = 0;
  out.s.clear();
  out.w.clear();
}

void Assign(TVTblValue& out, const TVTblValue& v) {
  if (&out != &v) out = v;
}

// Adds `b` to `a` (both already of type `t`), as the sum node does.
void AddSameType(TVTblValue& a, const TVTblValue& b, uint8_t t) {
  switch (t) {
    case ftString:
      a.s += b.s;
      break;
    case ftWideString:
      a.w += b.w;
      break;
    case ftSmallInt:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLargeInt:
      // Added as unsigned, where overflow wraps by definition; signed overflow would be undefined.
      // The largest 64-bit value plus 1 thus becomes the smallest before Int gets it.
      a = TVTblValue::Int(
          t, static_cast<int64_t>(static_cast<uint64_t>(a.i) + static_cast<uint64_t>(b.i)));
      break;
    case ftFloat:
    case ftCurrency:
      a.f += b.f;
      break;
    case ftDate:
    case ftTime:
    case ftDateTime:
      a = ValueFromDateTimeNumber(a.AsDateTimeNumber() + b.AsDateTimeNumber(), t);
      break;
    case ftBoolean:
      throw VTblException(2091, {}, {"+"});
    default:
      throw VTblException(2091, {}, {"+"});
  }
}

// a := a + b with the sum node's rules.
void AddValues(TVTblValue& a, const TVTblValue& b) {
  // NULL is settled before the type checks, so a NULL operand gives NULL even where the two types
  // could not be added. The result lands in a, which makes this usable as a running total: once
  // NULL, it stays NULL.
  if (a.isNull || b.isNull) {
    SetNull(a, CommonType(a.type, b.type));
    return;
  }
  const uint8_t t = CommonType(a.type, b.type);
  if (t == 0) throw VTblException(2092, {}, {ValueTypeName(b.type), "unknown"});
  if (t == ftBoolean) throw VTblException(2091, {}, {"+"});
  ConvertValue(a, t);
  // The other operand must stay as it is, so it is converted in a copy, and that copy is made only
  // when the types differ.
  if (b.type == t) {
    AddSameType(a, b, t);
  } else {
    TVTblValue bc = b;
    ConvertValue(bc, t);
    AddSameType(a, bc, t);
  }
}

// Result width of a string-typed sum, concatenation or cast.
int StringSizeOf(const TVTblExprNode& operand) {
  // The integer and Boolean figures are the longest texts: -32768 has 6 characters, -2147483648
  // has 11, 65535 and FALSE have 5, and -9223372036854775808 has 20.
  switch (operand.DataType()) {
    case ftString:
    case ftWideString:
    case ftBytes:
      return operand.DataSize();
    case ftSmallInt:
      return 6;
    case ftInteger:
    case ftAutoInc:
      return 11;
    case ftWord:
    case ftBoolean:
      return 5;
    case ftFloat:
    case ftDate:
    case ftTime:
    case ftDateTime:
      return 26;
    case ftCurrency:
      return 21;
    case ftLargeInt:
      return 20;
    default:
      return 0;
  }
}

// A String operand of size 10 joined to an Integer gives 10 + 11 = 21; a wide result doubles the
// sum. Types that are not strings report 0.
int SummedStringSize(const TVTblExprNode& node, uint8_t type) {
  if (type != ftString && type != ftWideString && type != ftBytes) return 0;
  int n = 0;
  for (const auto& c : node.Children()) n += StringSizeOf(*c);
  return type == ftWideString ? 2 * n : n;
}

bool Like(const TVTblValue& text, const TVTblValue& pattern) {
  // Strings are matched where they are; other values as their text.
  auto view = [](const TVTblValue& v, std::string& keep) -> std::string_view {
    if (v.isNull) return {};
    if (v.type == ftString) return v.s;
    keep = v.Text();
    return keep;
  };
  // These own the converted texts. The views point into them, so they have to live out here and
  // not inside the lambda. A NULL operand is matched as empty text.
  std::string t, p;
  return LikeMatchUtf8(view(text, t), view(pattern, p));
}

// Control characters count as blanks too. The unsigned parameter keeps the bytes of multi-byte
// UTF-8 characters, 0x80 and up, from comparing below the space.
bool IsTrimmed(unsigned char c) { return c <= ' '; }

std::string Trim(std::string_view s, bool left, bool right) {
  size_t b = 0, e = s.size();
  if (left)
    while (b < e && IsTrimmed(static_cast<unsigned char>(s[b]))) ++b;
  // The right end stops at b, so a string of nothing but blanks comes out empty instead of the two
  // ends crossing.
  if (right)
    while (e > b && IsTrimmed(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string QuoteSql(const std::string& s) {
  std::string out = "'";
  // A quote inside is doubled, so it's becomes 'it''s' and reads back as one literal.
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string Joined(const std::vector<TVTblNodePtr>& nodes, const char* sep) {
  std::string out;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i) out += sep;
    out += nodes[i]->SQLText();
  }
  return out;
}

}  // namespace

// ---- base -------------------------------------------------------------------

TVTblExprNode::~TVTblExprNode() {
  // Taken apart with a list instead of recursion: default destruction would nest calls level by
  // level, and a very deep tree could exhaust the stack. A node's children are moved to the list
  // before the node dies, so its own destructor finds nothing left to do.
  std::vector<TVTblNodePtr> pending = std::move(children_);
  while (!pending.empty()) {
    TVTblNodePtr node = std::move(pending.back());
    pending.pop_back();
    if (!node) continue;
    for (auto& c : node->children_) pending.push_back(std::move(c));
    node->children_.clear();
  }
}

// True for a node without children, since nothing below it needs a column; field nodes answer for
// themselves.
bool TVTblExprNode::CanEvaluateOn(const TVTblRowSource& input) const {
  return std::all_of(children_.begin(), children_.end(),
                     [&](const TVTblNodePtr& c) { return c->CanEvaluateOn(input); });
}

std::string TVTblExprNode::SQLText() const { return Joined(children_, " "); }

bool TVTblExprNode::IsJoinCondition(const TVTblRowSource&, const TVTblRowSource&) const {
  return false;
}

void TVTblExprNode::ResolveAliases(const std::vector<TVTblSelectListItem>& items) {
  for (auto& c : children_) c->ResolveAliases(items);
}

// Binding has to come before DataType and DataSize are asked, because a field node reports 0 for
// both until then.
void TVTblExprNode::Bind(TVTblRowSource* input) {
  for (auto& c : children_) c->Bind(input);
}

// Passed down so that aggregates inside a larger expression, such as SUM(A) + 1, are reached. The
// order is ResetAggregates at the start of a group, Accumulate for each row, then Evaluate.
void TVTblExprNode::ResetAggregates() {
  for (auto& c : children_) c->ResetAggregates();
}

void TVTblExprNode::Accumulate() {
  for (auto& c : children_) c->Accumulate();
}

int TVTblExprNode::DataSize() const {
  const uint8_t t = DataType();
  // The first operand's size stands for the whole node, so nodes that join several strings have to
  // override this.
  if ((t == ftString || t == ftWideString) && !children_.empty()) return children_[0]->DataSize();
  return 0;
}

uint8_t TVTblExprNode::DataType() const {
  // Type 0 stands for unknown. With operands, the common type is folded from left to right.
  if (children_.empty()) return 0;
  uint8_t t = children_[0]->DataType();
  for (size_t i = 1; i < children_.size(); ++i) t = CommonType(t, children_[i]->DataType());
  return t;
}

bool TVTblExprNode::IsAggregate() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const TVTblNodePtr& c) { return c->IsAggregate(); });
}

bool TVTblExprNode::HasNoFields() const {
  return std::all_of(children_.begin(), children_.end(),
                     [](const TVTblNodePtr& c) { return c->HasNoFields(); });
}

void TVTblExprNode::DumpLine(int level, const std::string& detail, std::string& out) const {
  out += std::string(2 * level, ' ') + "(" + OperatorName(op_) + ") " + ClassName();
  if (!detail.empty()) out += " " + detail;
  out += "\n";
}

void TVTblExprNode::Dump(int level, std::string& out) const {
  DumpLine(level, "", out);
  for (const auto& c : children_) c->Dump(level + 1, out);
}

TVTblNodePtr TVTblExprNode::CloneInto(std::unique_ptr<TVTblExprNode> copy) const {
  // The caller makes the bare node with its own data; the operator and deep copies of the children
  // are filled in here. The copy has to arrive without children, because these are appended.
  copy->op_ = op_;
  for (const auto& c : children_) copy->children_.push_back(c->Clone());
  return copy;
}

// ---- constants and fields -------------------------------------------------

std::string TVTblExprNodeConst::SQLText() const {
  if (value_.isNull) return "NULL";
  if (value_.type == ftString || value_.type == ftWideString) return QuoteSql(value_.Text());
  if (value_.type == ftBoolean) return value_.i ? "TRUE" : "FALSE";
  if (value_.type == ftFloat) return FloatToStrInvariant(value_.f);
  return ValueToText(value_);
}

int TVTblExprNodeConst::DataSize() const {
  // The size is in bytes for a String and in UTF-16 units for a wide string.
  if (value_.type == ftString) return static_cast<int>(value_.s.size());
  if (value_.type == ftWideString) return static_cast<int>(value_.w.size());
  return 0;
}

void TVTblExprNodeConst::Dump(int level, std::string& out) const {
  DumpLine(level, SQLText() + " " + ValueTypeName(value_.type) + " <const>", out);
}

TVTblNodePtr TVTblExprNodeConst::Clone() const {
  return CloneInto(std::make_unique<TVTblExprNodeConst>(value_));
}

bool TVTblExprNodeField::CanEvaluateOn(const TVTblRowSource& input) const {
  std::vector<int> positions;
  // One match exactly: a name the input does not have and a name that is ambiguous both count as
  // not evaluable.
  return input.FindColumns(name_, qualifier_, positions) == 1;
}

std::string TVTblExprNodeField::SQLText() const {
  return qualifier_.empty() ? name_ : qualifier_ + "." + name_;
}

void TVTblExprNodeField::ResolveAliases(const std::vector<TVTblSelectListItem>& items) {
  if (!qualifier_.empty()) return;  // a qualified name names a real column
  for (const auto& item : items) {
    // Just the alias of a plain column can be put back to its column: with SELECT A AS X, the name
    // X becomes A. Expressions, star items and items without an alias are passed over.
    if (item.isExpression || item.allColumns || item.alias.empty()) continue;
    if (SameTextAscii(item.alias, name_)) {
      name_ = item.columnName;
      qualifier_ = item.qualifier;
      return;
    }
  }
}

void TVTblExprNodeField::Bind(TVTblRowSource* input) {
  std::vector<int> positions;
  // Unknown and ambiguous names raise the same code. The binding is stored after the check, so a
  // failed Bind leaves the earlier one in place.
  if (input == nullptr || input->FindColumns(name_, qualifier_, positions) != 1)
    throw VTblException(2108, {}, {FullName()});
  input_ = input;
  column_ = positions[0];
}

const TVTblValue& TVTblExprNodeField::Evaluate(TVTblRowSource* dataset) {
  // A row source given by the caller replaces the bound one, but column_ stays, so its columns
  // have to stand at the same positions. The returned reference is to this node's value_ and
  // changes when the node is evaluated again.
  TVTblRowSource* source = dataset != nullptr ? dataset : input_;
  if (source == nullptr || column_ < 0) throw VTblException(2108, {}, {FullName()});
  source->ReadValue(column_, value_);
  return value_;
}

int TVTblExprNodeField::DataSize() const {
  return input_ != nullptr && column_ >= 0 ? input_->ColumnSize(column_) : 0;
}

uint8_t TVTblExprNodeField::DataType() const {
  return input_ != nullptr && column_ >= 0 ? input_->ColumnType(column_) : 0;
}

void TVTblExprNodeField::Dump(int level, std::string& out) const {
  out += std::string(2 * level, ' ') + "[" + SQLText() + "] " + ClassName() + "\n";
}

TVTblNodePtr TVTblExprNodeField::Clone() const {
  // The copy keeps the binding, so it can be evaluated without another Bind as long as the same
  // row source lives.
  auto copy = std::make_unique<TVTblExprNodeField>(qualifier_, name_);
  copy->input_ = input_;
  copy->column_ = column_;
  return CloneInto(std::move(copy));
}

// ---- arithmetic -------------------------------------------------------------

const TVTblValue& TVTblExprNodeArithmetic::Evaluate(TVTblRowSource* ds) {
  switch (op_) {
    case opSum: {
      // The running total lives in value_. For 1 + NULL + 2 it is NULL after the second operand,
      // and AddValues keeps it so; the last operand is still evaluated.
      Assign(value_, children_[0]->Evaluate(ds));
      for (size_t i = 1; i < children_.size(); ++i) AddValues(value_, children_[i]->Evaluate(ds));
      return value_;
    }
    case opNegate: {
      Assign(value_, children_[0]->Evaluate(ds));
      // A NULL passes with its type whatever that is; other operands that are not numbers raise
      // 2089 below.
      if (value_.isNull) return value_;
      switch (value_.type) {
        case ftSmallInt:
        case ftWord:
        case ftInteger:
        case ftAutoInc:
        case ftLargeInt:
          // Subtracted from 0 as unsigned, so the smallest 64-bit value wraps to itself instead of
          // overflowing.
          value_ = TVTblValue::Int(value_.type,
                                   static_cast<int64_t>(0 - static_cast<uint64_t>(value_.i)));
          break;
        case ftFloat:
        case ftCurrency:
          value_.f = -value_.f;
          break;
        default:
          throw VTblException(2089, {}, {"-"});
      }
      return value_;
    }
    case opMultiply: {
      const TVTblValue& a = children_[0]->Evaluate(ds);
      Assign(value_, a);
      const TVTblValue& b = children_[1]->Evaluate(ds);
      // Worked out before the NULL test, since a NULL product carries the common type too.
      const uint8_t t = CommonType(value_.type, b.type);
      if (value_.isNull || b.isNull) {
        SetNull(value_, t);
        return value_;
      }
      if (t == 0) throw VTblException(2092, {}, {ValueTypeName(b.type), "unknown"});
      TVTblValue bc = b;
      ConvertValue(value_, t);
      ConvertValue(bc, t);
      // Integers multiply as unsigned so that overflow wraps, as in AddSameType. Operands whose
      // common type is not a number raise 2091.
      if (IsIntegerType(t)) {
        value_ = TVTblValue::Int(
            t, static_cast<int64_t>(static_cast<uint64_t>(value_.i) * static_cast<uint64_t>(bc.i)));
      } else if (t == ftFloat || t == ftCurrency) {
        value_.f *= bc.f;
      } else {
        throw VTblException(2091, {}, {"*"});
      }
      return value_;
    }
    case opDivide: {
      // Division runs in Float even for two integers: 7 / 2 gives 3.5. NULL is settled before the
      // zero test, so NULL / 0 is NULL and not an error.
      Assign(value_, children_[0]->Evaluate(ds));
      const TVTblValue& b = children_[1]->Evaluate(ds);
      if (value_.isNull || b.isNull) {
        SetNull(value_, ftFloat);
        return value_;
      }
      TVTblValue bc = b;
      ConvertValue(value_, ftFloat);
      ConvertValue(bc, ftFloat);
      if (bc.f == 0) throw EZeroDivide();
      value_.f /= bc.f;
      return value_;
    }
    default:
      throw VTblException(1053, {}, {int(op_)});
  }
}

std::string TVTblExprNodeArithmetic::SQLText() const {
  switch (op_) {
    case opNegate:
      return "-" + children_[0]->SQLText();
    case opMultiply:
      return "(" + Joined(children_, " * ") + ")";
    case opDivide:
      return "(" + Joined(children_, " / ") + ")";
    default: {
      std::string out = "(";
      for (size_t i = 0; i < children_.size(); ++i) {
        const auto& c = children_[i];
        // A negated term after the first is written as a subtraction, so A plus -B reads (A - B).
        // A negated first term keeps its own sign.
        if (c->Op() == opNegate && i > 0)
          out += " - " + c->Children()[0]->SQLText();
        else
          out += (i ? " + " : "") + c->SQLText();
      }
      return out + ")";
    }
  }
}

int TVTblExprNodeArithmetic::DataSize() const {
  // The sum is the one operator of this node that can give a string, by joining its operands; the
  // others refuse strings or turn them into Float.
  return op_ == opSum ? SummedStringSize(*this, DataType()) : 0;
}

uint8_t TVTblExprNodeArithmetic::DataType() const {
  return op_ == opDivide ? uint8_t{ftFloat} : TVTblExprNode::DataType();
}

TVTblNodePtr TVTblExprNodeArithmetic::Clone() const {
  return CloneInto(std::make_unique<TVTblExprNodeArithmetic>(op_));
}

// ---- comparison -------------------------------------------------------------

const TVTblValue& TVTblExprNodeComparison::Evaluate(TVTblRowSource* ds) {
  // Each node keeps its own value, so both references stay valid.
  const TVTblValue& left = children_[0]->Evaluate(ds);
  const TVTblValue& right = children_[1]->Evaluate(ds);
  const TVTblCompareResult r = CompareValues(left, right);
  using R = TVTblCompareResult;
  // NULL on either side gives NULL and not FALSE, for <> as well. The switch below therefore sees
  // no NULL and can test >= as anything but Less.
  if (r == R::LeftNull || r == R::RightNull || r == R::BothNull) {
    SetNull(value_, ftBoolean);
    return value_;
  }
  bool result = false;
  switch (op_) {
    case opEqual:
      result = r == R::Equal;
      break;
    case opNotEqual:
      result = r != R::Equal;
      break;
    case opGreater:
      result = r == R::Greater;
      break;
    case opLess:
      result = r == R::Less;
      break;
    case opGreaterEqual:
      result = r != R::Less;
      break;
    case opLessEqual:
      result = r != R::Greater;
      break;
    default:
      throw VTblException(1053, {}, {int(op_)});
  }
  SetBoolean(value_, result);
  return value_;
}

std::string TVTblExprNodeComparison::SQLText() const {
  return children_[0]->SQLText() + " " + OperatorName(op_) + " " + children_[1]->SQLText();
}

bool TVTblExprNodeComparison::IsJoinCondition(const TVTblRowSource& left,
                                              const TVTblRowSource& right) const {
  // Accepts field = field with one side from each input, in either order: L.ID = R.ID qualifies,
  // L.ID = L.REF does not. A name found in both inputs is ambiguous and raises 1054 for the first
  // operand, 1055 for the second.
  if (op_ != opEqual) return false;
  const auto* a = dynamic_cast<const TVTblExprNodeField*>(children_[0].get());
  const auto* b = dynamic_cast<const TVTblExprNodeField*>(children_[1].get());
  if (a == nullptr || b == nullptr) return false;
  const bool aL = a->CanEvaluateOn(left), aR = a->CanEvaluateOn(right);
  const bool bL = b->CanEvaluateOn(left), bR = b->CanEvaluateOn(right);
  if (aL && aR) throw VTblException(1054, {}, {a->FullName()});
  if (bL && bR) throw VTblException(1055, {}, {b->FullName()});
  return (aL && bR) || (aR && bL);
}

TVTblNodePtr TVTblExprNodeComparison::Clone() const {
  return CloneInto(std::make_unique<TVTblExprNodeComparison>(op_));
}

// ---- Boolean operators ----------------------------------------------------------

bool TVTblExprNodeBoolean::PrepareIntegerList() {
  if (!listPrepared_) {
    // Worked out once per node, as the constants stay the same from row to row; the flag is set
    // first so that a list that does not qualify is not examined again. IN (5, 1, 3) becomes 1, 3,
    // 5 for the binary search. A single other item empties the list and leaves the work to the
    // loop in Evaluate.
    listPrepared_ = true;
    // Only non-NULL integer constants: a NULL in the list makes a miss
    // unknown, and other types compare by conversion.
    integerList_ = children_.size() > 1;
    for (size_t i = 1; i < children_.size() && integerList_; ++i) {
      const auto* c = dynamic_cast<const TVTblExprNodeConst*>(children_[i].get());
      integerList_ = c != nullptr && !c->Value().isNull && IsIntegerType(c->Value().type);
      if (integerList_) sortedList_.push_back(c->Value().i);
    }
    if (integerList_)
      std::sort(sortedList_.begin(), sortedList_.end());
    else
      sortedList_.clear();
  }
  return integerList_;
}

const TVTblValue& TVTblExprNodeBoolean::Evaluate(TVTblRowSource* ds) {
  bool null = false;
  switch (op_) {
    case opNot: {
      const bool v = AsBoolean(children_[0]->Evaluate(ds), null);
      if (null)
        SetNull(value_, ftBoolean);
      else
        SetBoolean(value_, !v);
      return value_;
    }
    case opAnd: {
      // Starts from TRUE; the first FALSE decides, and the operands after it are not evaluated.
      SetBoolean(value_, true);
      for (auto& c : children_) {
        const bool v = AsBoolean(c->Evaluate(ds), null);
        if (null) {
          SetNull(value_, ftBoolean);
          break;
        }
        if (!v) {
          SetBoolean(value_, false);
          break;
        }
      }
      return value_;
    }
    case opOr: {
      SetBoolean(value_, false);
      for (auto& c : children_) {
        const bool v = AsBoolean(c->Evaluate(ds), null);
        // A NULL is remembered, but the search goes on because a later TRUE still decides: NULL OR
        // TRUE is TRUE. A later FALSE leaves the NULL in place.
        if (null) {
          SetNull(value_, ftBoolean);
        } else if (v) {
          SetBoolean(value_, true);
          break;
        }
      }
      return value_;
    }
    case opIn:
    case opNotIn: {
      const TVTblValue& tested = children_[0]->Evaluate(ds);
      if (tested.isNull) {
        SetNull(value_, ftBoolean);
        return value_;
      }
      if (IsIntegerType(tested.type) && PrepareIntegerList()) {
        const bool found = std::binary_search(sortedList_.begin(), sortedList_.end(), tested.i);
        SetBoolean(value_, op_ == opIn ? found : !found);
        return value_;
      }
      // An equal item wins over a NULL seen earlier: 3 IN (1, NULL, 3) is TRUE, while 2 IN (1,
      // NULL) stays NULL.
      SetBoolean(value_, false);
      for (size_t i = 1; i < children_.size(); ++i) {
        const TVTblValue& item = children_[i]->Evaluate(ds);
        if (item.isNull) {
          SetNull(value_, ftBoolean);
          continue;
        }
        if (CompareValues(tested, item) == TVTblCompareResult::Equal) {
          SetBoolean(value_, true);
          break;
        }
      }
      // NOT IN turns a known answer round; an unknown one stays NULL.
      if (op_ == opNotIn && !value_.isNull) value_.i = !value_.i;
      return value_;
    }
    case opBetween:
    case opNotBetween: {
      const TVTblValue& tested = children_[0]->Evaluate(ds);
      if (tested.isNull) {
        SetNull(value_, ftBoolean);
        return value_;
      }
      // Both bounds belong to the range. A bound that fails decides even when the other is NULL: 5
      // BETWEEN 10 AND NULL is FALSE and its NOT BETWEEN is TRUE, but 5 BETWEEN 1 AND NULL is NULL
      // either way.
      bool result = true, boundNull = false;
      const TVTblValue& low = children_[1]->Evaluate(ds);
      if (low.isNull)
        boundNull = true;
      else if (CompareValues(tested, low) == TVTblCompareResult::Less)
        result = false;
      const TVTblValue& high = children_[2]->Evaluate(ds);
      if (high.isNull)
        boundNull = true;
      else if (CompareValues(tested, high) == TVTblCompareResult::Greater)
        result = false;
      if (result && boundNull)
        SetNull(value_, ftBoolean);
      else
        SetBoolean(value_, op_ == opNotBetween ? !result : result);
      return value_;
    }
    case opLike:
    case opNotLike: {
      const TVTblValue& text = children_[0]->Evaluate(ds);
      const TVTblValue& pattern = children_[1]->Evaluate(ds);
      const uint8_t t = CommonType(text.type, pattern.type);
      if (t != ftString && t != ftWideString) throw VTblException(2114, {}, {"LIKE"});
      bool match;
      // Operands that already share the type are matched without a copy. Otherwise copies are
      // converted, since the originals belong to the operand nodes.
      if (text.type == t && pattern.type == t) {
        match = Like(text, pattern);
      } else {
        TVTblValue tc = text, pc = pattern;
        ConvertValue(tc, t);
        ConvertValue(pc, t);
        match = Like(tc, pc);
      }
      SetBoolean(value_, op_ == opNotLike ? !match : match);
      return value_;
    }
    case opIsNull:
    case opIsNotNull: {
      // Looks at the flag alone, so the answer is TRUE or FALSE and not NULL, whatever the
      // operand's type.
      const bool isNull = children_[0]->Evaluate(ds).isNull;
      SetBoolean(value_, op_ == opIsNull ? isNull : !isNull);
      return value_;
    }
    default:
      throw VTblException(1053, {}, {int(op_)});
  }
}

std::string TVTblExprNodeBoolean::SQLText() const {
  const auto& c = children_;
  switch (op_) {
    case opNot:
      return "NOT (" + c[0]->SQLText() + ")";
    case opAnd:
      return "(" + Joined(c, " AND ") + ")";
    case opOr:
      return "(" + Joined(c, " OR ") + ")";
    case opIn:
    case opNotIn: {
      std::string out = c[0]->SQLText() + (op_ == opIn ? " IN (" : " NOT IN (");
      for (size_t i = 1; i < c.size(); ++i) out += (i > 1 ? ", " : "") + c[i]->SQLText();
      return out + ")";
    }
    case opBetween:
    case opNotBetween:
      return c[0]->SQLText() + (op_ == opBetween ? " BETWEEN " : " NOT BETWEEN ") +
             c[1]->SQLText() + " AND " + c[2]->SQLText();
    case opIsNull:
    case opIsNotNull:
      return c[0]->SQLText() + " " + OperatorName(op_);
    // LIKE and NOT LIKE are left for this branch, with two operands.
    default:
      return c[0]->SQLText() + " " + OperatorName(op_) + " " + c[1]->SQLText();
  }
}

TVTblNodePtr TVTblExprNodeBoolean::Clone() const {
  return CloneInto(std::make_unique<TVTblExprNodeBoolean>(op_));
}

// ---- CAST and LASTAUTOINC -------------------------------------------------------

const TVTblValue& TVTblExprNodeCast::Evaluate(TVTblRowSource* ds) {
  // Copied first because ConvertValue works in place and the operand's value has to stay
  // unchanged.
  Assign(value_, children_[0]->Evaluate(ds));
  ConvertValue(value_, target_);
  return value_;
}

std::string TVTblExprNodeCast::SQLText() const {
  const char* name = "";
  // The loop does not stop at a match, so with several entries for one code the last gives the
  // name.
  for (const auto& t : kSqlTypeNames)
    if (t.code == target_) name = t.sqlName;
  return "CAST(" + children_[0]->SQLText() + " AS " + name + ")";
}

// The width follows the source operand: casting an Integer to String gives 11.
int TVTblExprNodeCast::DataSize() const { return SummedStringSize(*this, target_); }

TVTblNodePtr TVTblExprNodeCast::Clone() const {
  return CloneInto(std::make_unique<TVTblExprNodeCast>(target_));
}

const TVTblValue& TVTblExprNodeSystem::Evaluate(TVTblRowSource* ds) {
  // The row source is asked again on each evaluation. Without a source, or when the source has no
  // answer, 1070 is raised.
  TVTblRowSource* source = ds != nullptr ? ds : input_;
  int32_t last = 0;
  if (source == nullptr || !source->LastAutoInc(table_, inMemory_, password_, last))
    throw VTblException(1070);
  value_ = TVTblValue::Integer(last);
  return value_;
}

std::string TVTblExprNodeSystem::SQLText() const {
  std::string out = "LASTAUTOINC(";
  if (inMemory_) out += "MEMORY ";
  out += table_;
  if (!password_.empty()) out += " PASSWORD " + QuoteSql(password_);
  return out + ")";
}

TVTblNodePtr TVTblExprNodeSystem::Clone() const {
  auto copy = std::make_unique<TVTblExprNodeSystem>(table_, inMemory_, password_);
  copy->input_ = input_;
  return CloneInto(std::move(copy));
}

// ---- aggregates -------------------------------------------------------------

void TVTblExprNodeAggregated::ResetAggregates() {
  count_ = 0;
  // For SUM, MIN and MAX the type of this NULL depends on the operand, so the tree has to be bound
  // before the reset. It stands until the first non-NULL value arrives.
  sum_ = TVTblValue::Null(DataType());
}

void TVTblExprNodeAggregated::Accumulate() {
  // COUNT(*) counts rows, so it returns before an operand is evaluated or tested for NULL.
  if (op_ == opCountAll) {
    ++count_;
    return;
  }
  // With no row source passed, the operand reads from the one it was bound to, which has to stand
  // on the row to be added. NULLs are left out: 2, NULL, 4 gives a COUNT of 2, a SUM of 6 and an
  // AVG of 3.
  const TVTblValue& v = children_[0]->Evaluate(nullptr);
  if (v.isNull) return;
  switch (op_) {
    case opCount:
      ++count_;
      return;
    case opSumAgg:
    case opAvg: {
      if (!IsNumericType(v.type)) throw VTblException(2109, {}, {op_ == opSumAgg ? "sum" : "avg"});
      // Summed in the result's own type (64-bit for the integer types).
      TVTblValue x = v;
      ConvertValue(x, op_ == opAvg ? uint8_t{ftFloat} : DataType());
      // The first value replaces the NULL from ResetAggregates. Added to it by AddValues, it would
      // give NULL, and the sum would stay NULL for the whole group.
      if (count_++ == 0)
        sum_ = std::move(x);
      else
        AddValues(sum_, x);
      return;
    }
    case opMin:
    case opMax: {
      if (count_++ == 0) {
        sum_ = v;
        return;
      }
      // An equal value leaves the earlier one in place.
      const TVTblCompareResult r = CompareValues(v, sum_);
      if ((op_ == opMin && r == TVTblCompareResult::Less) ||
          (op_ == opMax && r == TVTblCompareResult::Greater))
        sum_ = v;
      return;
    }
    default:
      return;
  }
}

const TVTblValue& TVTblExprNodeAggregated::Evaluate(TVTblRowSource*) {
  // Reads what Accumulate has gathered and ignores the row source. A group without rows gives 0
  // for the two counts and NULL for the rest.
  switch (op_) {
    case opCount:
    case opCountAll:
      value_ = TVTblValue::Integer(static_cast<int32_t>(count_));
      break;
    case opAvg:
      if (count_ == 0)
        SetNull(value_, ftFloat);
      else
        value_ = TVTblValue::Float(sum_.f / double(count_));
      break;
    default:
      value_ = sum_;
      if (count_ == 0) SetNull(value_, DataType());
      break;
  }
  return value_;
}

std::string TVTblExprNodeAggregated::SQLText() const {
  if (op_ == opCountAll) return "COUNT(*)";
  return std::string(OperatorName(op_)) + "(" + (distinct_ ? "DISTINCT " : "") +
         children_[0]->SQLText() + ")";
}

uint8_t TVTblExprNodeAggregated::DataType() const {
  switch (op_) {
    case opCount:
    case opCountAll:
      return ftInteger;
    case opAvg:
      return ftFloat;
    // Integers are summed as LargeInt, which leaves room beyond 32 bits. Accumulate converts to
    // this same type, so the declared type and the value agree.
    case opSumAgg: {
      const uint8_t t = children_[0]->DataType();
      return t == ftFloat || t == ftCurrency ? t : uint8_t{ftLargeInt};
    }
    default:
      return children_[0]->DataType();
  }
}

void TVTblExprNodeAggregated::Dump(int level, std::string& out) const {
  DumpLine(level, "<group function>", out);
  for (const auto& c : children_) c->Dump(level + 1, out);
}

TVTblNodePtr TVTblExprNodeAggregated::Clone() const {
  return CloneInto(std::make_unique<TVTblExprNodeAggregated>(op_, distinct_));
}

// ---- string functions -------------------------------------------------------------

namespace {

// The operand converted to String for UPPER..RTRIM; NULL gives "".
std::string StringOperand(const TVTblValue& v, int failCode, const char* fn) {
  if (v.isNull) return {};
  if (v.type == ftString) return v.s;
  // A failed conversion is reported under the calling function's own code and name instead of the
  // converter's.
  try {
    TVTblValue c = v;
    ConvertValue(c, ftString);
    return c.s;
  } catch (const Exception&) {
    throw VTblException(failCode, {}, {fn});
  }
}

int32_t IntegerArgument(const TVTblValue& v) {
  // Checks the type alone: a NULL of type Integer passes, and the caller has to test for NULL
  // itself.
  if (v.type != ftInteger && v.type != ftAutoInc) throw VTblException(2107);
  return static_cast<int32_t>(v.i);
}

}  // namespace

const TVTblValue& TVTblExprNodeStringFunction::Evaluate(TVTblRowSource* ds) {
  switch (op_) {
    case opConcat: {
      // Joining goes through AddValues, so one NULL operand makes the whole result NULL.
      Assign(value_, children_[0]->Evaluate(ds));
      for (size_t i = 1; i < children_.size(); ++i) AddValues(value_, children_[i]->Evaluate(ds));
      return value_;
    }
    case opUpper:
    case opLower:
    case opTrim:
    case opLTrim:
    case opRTrim: {
      // Indexed by the distance from opUpper, so the five operators have to stay next to each
      // other in the enum, in the order of these codes.
      static constexpr int kFail[] = {2098, 2099, 2100, 2101, 2102};
      const std::string s =
          StringOperand(children_[0]->Evaluate(ds), kFail[op_ - opUpper], OperatorName(op_));
      // LTRIM switches off the right side and RTRIM the left; TRIM works on both.
      std::string r = op_ == opUpper   ? Loc().Upper(s)
                      : op_ == opLower ? Loc().Lower(s)
                                       : Trim(s, op_ != opRTrim, op_ != opLTrim);
      value_ = TVTblValue::String(r);
      return value_;
    }
    case opLength: {
      const TVTblValue& v = children_[0]->Evaluate(ds);
      if (!IsStringType(v.type)) throw VTblException(2121, {}, {"LENGTH"});
      // Counted in characters for UTF-8 text and in UTF-16 units for wide text; NULL counts as 0.
      const size_t n = v.isNull ? 0 : v.type == ftWideString ? v.w.size() : Utf8Length(v.s);
      value_ = TVTblValue::Integer(static_cast<int32_t>(n));
      return value_;
    }
    case opPosition: {
      const TVTblValue sub = children_[0]->Evaluate(ds);
      const TVTblValue& str = children_[1]->Evaluate(ds);
      if (!IsStringType(str.type)) throw VTblException(2124, {}, {"POS"});
      if (!IsStringType(sub.type))
        throw VTblException(str.type == ftString ? 2122 : 2123, {}, {"POS"});
      // Positions count from 1, and 0 means not found. As soon as one side is wide, both are
      // searched as UTF-16.
      size_t pos = 0;
      if (str.type == ftWideString || sub.type == ftWideString) {
        const std::u16string hay = Utf8ToUtf16(str.Text()), needle = Utf8ToUtf16(sub.Text());
        const size_t at = hay.find(needle);
        pos = at == std::u16string::npos ? 0 : at + 1;
      } else {
        // The byte offset is turned into characters: for 'b' in 'éb' the match is at byte 2, one
        // character stands before it, and the answer is 2.
        const size_t at = str.s.find(sub.s);
        pos = at == std::string::npos ? 0 : Utf8Length(std::string_view(str.s).substr(0, at)) + 1;
      }
      value_ = TVTblValue::Integer(static_cast<int32_t>(pos));
      return value_;
    }
    case opSubstring: {
      const TVTblValue str = children_[0]->Evaluate(ds);
      const TVTblValue start = children_[1]->Evaluate(ds);
      const int32_t from = IntegerArgument(start);
      std::optional<int32_t> length;
      if (children_.size() > 2) length = IntegerArgument(children_[2]->Evaluate(ds));
      if (!IsStringType(str.type)) throw VTblException(2125, {}, {"SUBSTRING"});
      // A NULL text, start or length gives NULL in the type of the text. The types were checked
      // above, so a wrong type raises its error even when the value is NULL.
      if (str.isNull || start.isNull ||
          (children_.size() > 2 && children_[2]->Evaluate(ds).isNull)) {
        SetNull(value_, str.type);
        return value_;
      }
      // A start below 1 counts as 1, and first is zero-based. It is held in 64 bits because first
      // + n below could pass the 32-bit limit.
      const int64_t first = std::max<int64_t>(from, 1) - 1;
      if (str.type == ftWideString) {
        const int64_t n = std::max<int64_t>(0, length.value_or(int32_t(str.w.size())));
        // The start is tested first because substr throws when it lies past the end.
        value_ =
            TVTblValue::Wide(first < int64_t(str.w.size()) ? std::u16string(str.w.substr(first, n))
                                                           : std::u16string());
      } else {
        // Start and end are clamped to the character count and then mapped to byte offsets.
        // SUBSTRING('héllo' FROM 2 FOR 3) has first 1 and n 3; characters 1 and 4 begin at bytes 1
        // and 5, which cuts out 'éll'.
        const int64_t chars = static_cast<int64_t>(Utf8Length(str.s));
        const int64_t n = std::max<int64_t>(0, length.value_or(static_cast<int32_t>(chars)));
        const size_t b = Utf8Offset(str.s, static_cast<size_t>(std::min(first, chars)));
        const size_t e = Utf8Offset(str.s, static_cast<size_t>(std::min(first + n, chars)));
        value_ = TVTblValue::String(std::string_view(str.s).substr(b, e - b));
      }
      return value_;
    }
    default:
      throw VTblException(1053, {}, {int(op_)});
  }
}

std::string TVTblExprNodeStringFunction::SQLText() const {
  switch (op_) {
    case opConcat:
      return "(" + Joined(children_, " || ") + ")";
    case opLength:
      return "LENGTH(" + children_[0]->SQLText() + ")";
    case opPosition:
      return "POSITION(" + children_[0]->SQLText() + " IN " + children_[1]->SQLText() + ")";
    case opSubstring: {
      std::string out = "SUBSTRING(" + children_[0]->SQLText() + " FROM " + children_[1]->SQLText();
      if (children_.size() > 2) out += " FOR " + children_[2]->SQLText();
      return out + ")";
    }
    default:
      return std::string(OperatorName(op_)) + "(" + children_[0]->SQLText() + ")";
  }
}

int TVTblExprNodeStringFunction::DataSize() const {
  // Case changes, trims and SUBSTRING take the first operand's size as their own; the two integer
  // results report 0.
  switch (op_) {
    case opConcat:
      return SummedStringSize(*this, DataType());
    case opLength:
    case opPosition:
      return 0;
    default:
      return children_[0]->DataSize();
  }
}

uint8_t TVTblExprNodeStringFunction::DataType() const {
  switch (op_) {
    case opConcat:
      return TVTblExprNode::DataType();
    case opLength:
    case opPosition:
      return ftInteger;
    // A wide text stays wide here, while UPPER, LOWER and the trims go through StringOperand and
    // give a String.
    case opSubstring:
      return children_[0]->DataType();
    default:
      return ftString;
  }
}

void TVTblExprNodeStringFunction::Dump(int level, std::string& out) const {
  DumpLine(level, "<string function>", out);
  for (const auto& c : children_) c->Dump(level + 1, out);
}

TVTblNodePtr TVTblExprNodeStringFunction::Clone() const {
  return CloneInto(std::make_unique<TVTblExprNodeStringFunction>(op_));
}

// ---- date functions -------------------------------------------------------------

TVTblExprNodeDateFunction::TVTblExprNodeDateFunction(uint8_t op, std::string format)
    : TVTblExprNode(op), format_(std::move(format)) {
  // Built from format_, because the parameter has been moved from by now. The format is compiled
  // once here; the operators that use no format leave formater_ empty.
  if (op == opToDate || op == opToString) formater_ = std::make_unique<TDateFormater>(format_);
}

const TVTblValue& TVTblExprNodeDateFunction::Evaluate(TVTblRowSource* ds) {
  switch (op_) {
    case opNow:
      // The clock is read at each evaluation, so two rows, or two calls within one row, can give
      // different values.
      value_ = TVTblValue::DateTime(LocalNow());
      break;
    case opCurrentDate:
      value_ = TVTblValue::Date(LocalNow().date);
      break;
    case opCurrentTime:
      value_ = TVTblValue::Time(LocalNow().time);
      break;
    case opToDate: {
      // Copied, since the value is converted to String in place. NULL is answered before the
      // parser sees it.
      TVTblValue v = children_[0]->Evaluate(ds);
      if (v.isNull) {
        SetNull(value_, ftDateTime);
        break;
      }
      ConvertValue(v, ftString);
      value_ = ValueFromDateTimeNumber(formater_->ParseDate(v.s), ftDateTime);
      break;
    }
    case opToString: {
      const TVTblValue& v = children_[0]->Evaluate(ds);
      if (v.isNull) {
        SetNull(value_, ftString);
        break;
      }
      // A text is not turned into a date first: a value of another type raises 2140, while a NULL
      // of such a type has already been answered above.
      if (!IsDateTimeType(v.type)) throw VTblException(2140);
      value_ = TVTblValue::String(formater_->FormatDate(v.AsTimeStamp()));
      break;
    }
    default:
      throw VTblException(1053, {}, {int(op_)});
  }
  return value_;
}

std::string TVTblExprNodeDateFunction::SQLText() const {
  switch (op_) {
    case opNow:
      return "SYSDATE";
    case opCurrentDate:
      return "CURRENT_DATE";
    case opCurrentTime:
      return "CURRENT_TIME";
    case opToDate:
      return "TODATE(" + children_[0]->SQLText() + ", " + QuoteSql(format_) + ")";
    default:
      return "TOSTRING(" + children_[0]->SQLText() + ", " + QuoteSql(format_) + ")";
  }
}

int TVTblExprNodeDateFunction::DataSize() const {
  // formater_ exists for TOSTRING and TODATE alone, so the operator is tested before the pointer
  // is used. The width is the bound for the current locale, whose names can be of different
  // length.
  return op_ == opToString ? formater_->MaxLength() : 0;
}

uint8_t TVTblExprNodeDateFunction::DataType() const {
  switch (op_) {
    case opCurrentDate:
      return ftDate;
    case opCurrentTime:
      return ftTime;
    case opToString:
      return ftString;
    default:
      return ftDateTime;
  }
}

bool TVTblExprNodeDateFunction::HasNoFields() const {
  return children_.empty() || TVTblExprNode::HasNoFields();
}

TVTblNodePtr TVTblExprNodeDateFunction::Clone() const {
  // The constructor compiles the format again, so the copy has a formatter of its own.
  return CloneInto(std::make_unique<TVTblExprNodeDateFunction>(op_, format_));
}

}  // namespace kestro
