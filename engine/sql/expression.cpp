/*
 * Turns SQL conditions and values into a node tree, then hands binding, evaluation and text output
 * to its root. Conditions descend from OR through AND, NOT and IS to single predicates, whose
 * operands come from the value rules; those try a numeric reading first, then a string one, then
 * dates and plain literals. The rules share the lexer position, the current token, a memo of
 * parsed values and a nesting counter. A rule that returns null may leave the position moved, so
 * its caller restores it, while a coded error ends the whole parse.
 */
#include "engine/sql/expression.h"

#include <cstring>

#include "engine/common/exception.h"
#include "engine/common/locale.h"
#include "engine/common/text.h"
#include "engine/common/vtbl_exception.h"

namespace kestro {
namespace {

// Limits that keep hostile input from exhausting the stack: nested rules
// (parentheses, function arguments) and the depth of the finished tree.
constexpr int kMaxNesting = 128;
constexpr int kMaxTreeDepth = 2000;

// Names and operators both arrive as tktString tokens, so only the text separates them. Rules that
// expect a name use this to refuse an operator.
bool IsOperatorSymbol(const std::string& t) {
  static constexpr const char* kSymbols[] = {"+",  "-",  "/",  "=",  "<", ">",
                                             "<=", ">=", "<>", "||", "|"};
  for (const char* s : kSymbols)
    if (t == s) return true;
  return false;
}

// Negation is an arithmetic node; the other operators passed here, such as opNot and opIsNull, are
// boolean nodes.
TVTblNodePtr Unary(uint8_t op, TVTblNodePtr child) {
  TVTblNodePtr node = op == opNegate ? TVTblNodePtr(new TVTblExprNodeArithmetic(op))
                                     : TVTblNodePtr(new TVTblExprNodeBoolean(op));
  node->Add(std::move(child));
  return node;
}

// The caller builds the node because its class differs by operator. The order of a and b becomes
// the order of the children, so 8 / 4 keeps 8 first.
TVTblNodePtr Binary(TVTblNodePtr node, TVTblNodePtr a, TVTblNodePtr b) {
  node->Add(std::move(a));
  node->Add(std::move(b));
  return node;
}

// Uses its own stack instead of recursion, so measuring a very deep tree can't itself exhaust the
// call stack. The root counts as 1. This catches chains the nesting counter doesn't see: in a * b
// * c, Term puts each result under the next operator, so a value of 2000 factors has depth 2000
// and passes, while 2001 factors are refused.
int TreeDepth(const TVTblExprNode* root) {
  std::vector<std::pair<const TVTblExprNode*, int>> stack{{root, 1}};
  int deepest = 0;
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    // Past the limit the exact depth no longer matters, so the result may be smaller than the true
    // depth.
    if (deepest > kMaxTreeDepth) break;
    for (const auto& c : node->Children()) stack.push_back({c.get(), depth + 1});
  }
  return deepest;
}

// Counts one level for as long as it lives, also when a rule leaves by exception. If the
// constructor itself throws, the destructor doesn't run and the count stays one too high, which is
// why both entry points first set depth_ to 0. Level 128 is accepted and level 129 refused.
struct NestingGuard {
  explicit NestingGuard(int& depth) : d(depth) {
    if (++d > kMaxNesting)
      throw Exception("Error in TVTblExpression.Parse - expression nested too deeply.");
  }
  ~NestingGuard() { --d; }
  int& d;
};

}  // namespace

// ---- entry points -------------------------------------------------------------

void TVTblExpression::Parse() { throw Exception("This Method is not supported"); }

// Text that isn't a condition raises an error. root_ is replaced only at the very end, so a failed
// parse leaves the former tree in place.
void TVTblExpression::ParseCondition() {
  CurrentToken();
  if (AtEnd()) {
    int32_t line, col;
    LastPosition(line, col);
    throw VTblException(1039, {}, {line});
  }
  // Memo keys are token positions, which mean something only for the text being parsed; entries
  // from an earlier parse could yield the wrong nodes. The second clear frees the clones once the
  // tree is built.
  valueMemo_.clear();
  depth_ = 0;
  TVTblNodePtr root = Condition();
  valueMemo_.clear();
  // Condition can't return null, so root needs no test. Only one level is merged: a AND (b AND (c
  // AND d)) ends as a, b and an AND over c and d.
  if (root->Op() == opAnd) {
    // WHERE a AND (b AND c) becomes one AND over a, b and c.
    std::vector<TVTblNodePtr> flat;
    for (auto& c : root->Children()) {
      if (c->Op() == opAnd) {
        for (auto& g : c->Children()) flat.push_back(std::move(g));
      } else {
        flat.push_back(std::move(c));
      }
    }
    // The emptied inner AND nodes still belong to the old child list and are destroyed by this
    // assignment.
    root->Children() = std::move(flat);
  }
  if (TreeDepth(root.get()) > kMaxTreeDepth)
    throw Exception("Error in TVTblExpression.Parse - expression nested too deeply.");
  root_ = std::move(root);
}

// Unlike in ParseCondition, text that no value rule accepts is not an error: the position goes
// back to the start and root_ becomes empty, so callers have to check IsEmpty. Coded errors, such
// as a missing closing parenthesis, are still raised.
void TVTblExpression::ParseValue() {
  CurrentToken();
  if (AtEnd()) {
    int32_t line, col;
    LastPosition(line, col);
    throw VTblException(1039, {}, {line});
  }
  valueMemo_.clear();
  depth_ = 0;
  const int start = Save();
  // The rule itself, not Value(): nothing parses this position again, so
  // its result needs no copy in the memo.
  TVTblNodePtr root;
  {
    // Stands in for the guard that Value would have set, so the limit counts the same by either
    // route.
    NestingGuard guard(depth_);
    root = ValueUncached();
  }
  valueMemo_.clear();
  if (root == nullptr) {
    Restore(start);
    root_.reset();
    return;
  }
  if (TreeDepth(root.get()) > kMaxTreeDepth)
    throw Exception("Error in TVTblExpression.Parse - expression nested too deeply.");
  root_ = std::move(root);
}

bool TVTblExpression::IsField() const {
  return dynamic_cast<const TVTblExprNodeField*>(root_.get()) != nullptr;
}

void TVTblExpression::FieldNameOf(std::string& qualifier, std::string& name) const {
  // The cast gives null for an empty expression as well as for another node type, so both end in
  // 1062.
  const auto* f = dynamic_cast<const TVTblExprNodeField*>(root_.get());
  if (f == nullptr) throw VTblException(1062);
  qualifier = f->Qualifier();
  name = f->Name();
}

void TVTblExpression::Bind(TVTblRowSource* input) {
  if (root_) root_->Bind(input);
}

// An empty expression passes this test for any input, although Evaluate still refuses it with
// 1070.
bool TVTblExpression::CanEvaluateOn(const TVTblRowSource& input) const {
  return root_ == nullptr || root_->CanEvaluateOn(input);
}

const TVTblValue& TVTblExpression::Evaluate(TVTblRowSource* dataset) {
  if (!root_) throw VTblException(1070);
  return root_->Evaluate(dataset);
}

// Stores the result in the caller's own variable, instead of returning a reference that the next
// evaluation may overwrite.
void TVTblExpression::Evaluate(TVTblRowSource* dataset, TVTblValue& value) {
  value = Evaluate(dataset);
}

// Without a root these queries give neutral answers: type 0, size 0, not an aggregate, no fields.
uint8_t TVTblExpression::DataType() const { return root_ ? root_->DataType() : 0; }
int TVTblExpression::DataSize() const { return root_ ? root_->DataSize() : 0; }
bool TVTblExpression::IsAggregate() const { return root_ && root_->IsAggregate(); }
bool TVTblExpression::HasNoFields() const { return !root_ || root_->HasNoFields(); }

void TVTblExpression::ResetAggregates() {
  if (root_) root_->ResetAggregates();
}

void TVTblExpression::Accumulate() {
  if (root_) root_->Accumulate();
}

void TVTblExpression::ResolveAliases(const std::vector<TVTblSelectListItem>& items) {
  if (root_) root_->ResolveAliases(items);
}

std::string TVTblExpression::SQLText() const { return root_ ? root_->SQLText() : std::string(); }

std::string TVTblExpression::Dump() const {
  std::string out;
  if (root_) root_->Dump(0, out);
  return out;
}

// ---- token helpers --------------------------------------------------------------

bool TVTblExpression::IsSymbol(const char* text) const {
  return token_.kind == tktString && token_.text == text;
}

// Moves the lexer and token_ together; moving only one would make the next test look at a token
// from another position.
void TVTblExpression::Restore(int position) { token_ = lexer_->SetTokenPosition(position); }

// Finds the last token of the current command, for errors raised once the tokens have run out.
// Both results are 0 when there is no current command or it has no tokens.
void TVTblExpression::LastPosition(int32_t& line, int32_t& column) const {
  line = column = 0;
  const int i = lexer_->CurrentCommandIndex();
  if (i >= 0 && i < lexer_->CommandCount() && !lexer_->Command(i).tokens.empty()) {
    line = lexer_->Command(i).tokens.back().line;
    column = lexer_->Command(i).tokens.back().column;
  }
}

// At the end there is no token to name, so the error carries an empty text and the position of the
// last one.
void TVTblExpression::Fail(int code) const {
  if (!AtEnd()) RaiseAtToken(code);
  int32_t line, col;
  LastPosition(line, col);
  throw VTblException(code, {}, {"", line, col});
}

void TVTblExpression::FailExpected(int code, const char* expected) const {
  int32_t line = token_.line, col = token_.column;
  if (AtEnd()) LastPosition(line, col);
  throw VTblException(code, {}, {expected, token_.text, line, col});
}

void TVTblExpression::FailFunction(int code, const char* function) const {
  int32_t line = token_.line, col = token_.column;
  if (AtEnd()) LastPosition(line, col);
  throw VTblException(code, {}, {function, line, col});
}

// ---- conditions -------------------------------------------------------------------

TVTblNodePtr TVTblExpression::Condition() {
  // Parentheses in a condition come back here through PrimaryCondition, so this guard is what
  // bounds them.
  NestingGuard guard(depth_);
  TVTblNodePtr left = OrOperand();
  if (!IsWord(rwOR)) return left;
  // One n-ary OR node: evaluation is the same as a left-to-right chain of
  // two-operand nodes, and long OR lists cannot nest the tree deeply.
  auto node = std::make_unique<TVTblExprNodeBoolean>(opOr);
  node->Add(std::move(left));
  while (IsWord(rwOR)) {
    Advance();
    // Gives a trailing OR its own code; without this test NotOperand would report 1040.
    if (AtEnd()) Fail(1037);
    node->Add(OrOperand());
  }
  return node;
}

// Predicate uses up the AND inside BETWEEN, so the ones seen here join conditions: a BETWEEN 1 AND
// 5 AND b = 2 gives an AND with two children.
TVTblNodePtr TVTblExpression::OrOperand() {
  TVTblNodePtr first = NotOperand();
  if (!IsWord(rwAND)) return first;
  auto node = std::make_unique<TVTblExprNodeBoolean>(opAnd);
  node->Add(std::move(first));
  while (IsWord(rwAND)) {
    Advance();
    if (AtEnd()) Fail(1038);
    node->Add(NotOperand());
  }
  return node;
}

// NOT covers the whole test after it, including a trailing IS: NOT a = 1 IS UNKNOWN negates the
// outcome of IS UNKNOWN. One NOT is taken; a second has to stand inside parentheses.
TVTblNodePtr TVTblExpression::NotOperand() {
  if (AtEnd()) Fail(1040);
  if (IsWord(rwNOT)) {
    Advance();
    if (AtEnd()) Fail(1040);
    return Unary(opNot, Test());
  }
  return Test();
}

// Handles IS after a complete condition, as in a = 1 IS UNKNOWN; the form a IS NULL is already
// used up by Predicate. This is also where a null from the rules below becomes an error, raised at
// the first token of the test.
TVTblNodePtr TVTblExpression::Test() {
  const int start = Save();
  TVTblNodePtr p = PrimaryCondition();
  if (!p) {
    Restore(start);
    Fail(1041);
  }
  if (!IsWord(rwIS)) return p;
  // Copied because Advance replaces token_, and the error for a missing word has to point at IS.
  const TToken isToken = token_;
  Advance();
  if (AtEnd()) throw VTblException(1042, {}, {isToken.text, isToken.line, isToken.column});
  bool negated = false;
  if (IsWord(rwNOT)) {
    const TToken notToken = token_;
    negated = true;
    Advance();
    if (AtEnd()) throw VTblException(1043, {}, {notToken.text, notToken.line, notToken.column});
  }
  TVTblNodePtr result;
  if (IsWord(rwTRUE))
    result = negated ? Unary(opNot, std::move(p)) : std::move(p);
  else if (IsWord(rwFALSE))
    result = negated ? std::move(p) : Unary(opNot, std::move(p));
  else if (IsWord(rwUNKNOWN))
    result = Unary(negated ? opIsNotNull : opIsNull, std::move(p));
  else
    FailExpected(1044, "TRUE, FALSE or UNKNOWN");
  Advance();
  return result;
}

TVTblNodePtr TVTblExpression::PrimaryCondition() {
  if (token_.kind != tktLeftParenthesis) return Predicate();
  // A parenthesis here always opens a nested condition.
  Advance();
  TVTblNodePtr c = Condition();
  // Returns null instead of raising its own error, so Test reports 1041 at the opening
  // parenthesis.
  if (token_.kind != tktRightParenthesis) return nullptr;
  Advance();
  return c;
}

TVTblNodePtr TVTblExpression::Predicate() {
  const int start = Save();
  if (IsWord(rwTRUE) || IsWord(rwFALSE)) {
    // Built before Advance, because IsWord reads the current token to tell TRUE from FALSE.
    auto c = std::make_unique<TVTblExprNodeConst>(TVTblValue::Boolean(IsWord(rwTRUE)));
    Advance();
    return c;
  }
  TVTblNodePtr left = Operand();
  if (!left) {
    Restore(start);
    return nullptr;
  }
  // Every alternative begins with the same operand; the token after it
  // chooses the one that can succeed.
  auto fail = [&]() -> TVTblNodePtr {
    Restore(start);
    return nullptr;
  };
  static constexpr std::pair<const char*, uint8_t> kComparisons[] = {
      {"=", opEqual},   {"<>", opNotEqual},  {"<", opLess},
      {">", opGreater}, {"<=", opLessEqual}, {">=", opGreaterEqual}};
  for (auto [symbol, op] : kComparisons) {
    if (!IsSymbol(symbol)) continue;
    Advance();
    TVTblNodePtr right = Operand();
    if (!right) return fail();
    return Binary(std::make_unique<TVTblExprNodeComparison>(op), std::move(left), std::move(right));
  }
  if (IsWord(rwIS)) {
    Advance();
    bool negated = false;
    if (IsWord(rwNOT)) {
      negated = true;
      Advance();
    }
    if (!IsWord(rwNULL)) return fail();
    Advance();
    return Unary(negated ? opIsNotNull : opIsNull, std::move(left));
  }
  // NOT has a meaning here only before LIKE, BETWEEN or IN; anything else falls through to the
  // final fail.
  bool negated = false;
  if (IsWord(rwNOT)) {
    negated = true;
    Advance();
  }
  if (IsWord(rwLIKE)) {
    Advance();
    TVTblNodePtr right = Operand();
    if (!right) return fail();
    return Binary(std::make_unique<TVTblExprNodeBoolean>(negated ? opNotLike : opLike),
                  std::move(left), std::move(right));
  }
  if (IsWord(rwBETWEEN)) {
    Advance();
    TVTblNodePtr low = Operand();
    // Operand reads a value and stops before AND, so the word can separate the two bounds.
    if (!low || !IsWord(rwAND)) return fail();
    Advance();
    TVTblNodePtr high = Operand();
    if (!high) return fail();
    auto node = std::make_unique<TVTblExprNodeBoolean>(negated ? opNotBetween : opBetween);
    node->Add(std::move(left));
    node->Add(std::move(low));
    node->Add(std::move(high));
    return node;
  }
  if (IsWord(rwIN)) {
    Advance();
    if (token_.kind != tktLeftParenthesis) return fail();
    Advance();
    // The tested value is the first child and the list follows, so a IN (1, 2, 3) has four
    // children. An empty list fails because Value finds nothing before the closing parenthesis.
    auto node = std::make_unique<TVTblExprNodeBoolean>(negated ? opNotIn : opIn);
    node->Add(std::move(left));
    for (;;) {
      TVTblNodePtr v = Value();
      if (!v) return fail();
      node->Add(std::move(v));
      if (token_.kind == tktComma) {
        Advance();
        continue;
      }
      if (token_.kind != tktRightParenthesis) return fail();
      Advance();
      return node;
    }
  }
  return fail();
}

// ---- values -------------------------------------------------------------------------

TVTblNodePtr TVTblExpression::Operand() {
  // A shortcut: Value accepts NULL too, but only after trying the numeric, string and date rules.
  if (IsWord(rwNULL)) {
    Advance();
    return std::make_unique<TVTblExprNodeConst>(TVTblValue::Null());
  }
  return Value();
}

// In ((a || b) || c) || d the numeric try fails at each ||, and the string try then rereads the
// parenthesis. Without the memo, 20 such levels would parse the innermost text about a million
// times (2 to the 20th). A hit costs a clone and a jump to the stored end.
TVTblNodePtr TVTblExpression::Value() {
  const int start = Save();
  if (auto it = valueMemo_.find(start); it != valueMemo_.end()) {
    Restore(it->second.end);
    return it->second.node ? it->second.node->Clone() : nullptr;
  }
  NestingGuard guard(depth_);
  TVTblNodePtr node = ValueUncached();
  if (!node) Restore(start);
  // The memo keeps a clone because the caller owns the returned node and may change or destroy it.
  // Failures are stored as well, with an end equal to the start, which is why the position has to
  // be restored before Save runs.
  valueMemo_[start] = Memo{Save(), node ? node->Clone() : nullptr};
  return node;
}

// The order decides how ambiguous text is read: a lone column or a + b goes to the numeric rule,
// while 'x' + b fails there and becomes a concatenation.
TVTblNodePtr TVTblExpression::ValueUncached() {
  const int start = Save();
  if (TVTblNodePtr n = NumericExpression()) return n;
  Restore(start);
  if (TVTblNodePtr n = StringExpression()) return n;
  Restore(start);
  if (TVTblNodePtr n = DateFunction()) return n;
  Restore(start);
  if (IsWord(rwTRUE) || IsWord(rwFALSE)) {
    auto c = std::make_unique<TVTblExprNodeConst>(TVTblValue::Boolean(IsWord(rwTRUE)));
    Advance();
    return c;
  }
  if (IsWord(rwNULL)) {
    Advance();
    return std::make_unique<TVTblExprNodeConst>(TVTblValue::Null());
  }
  return nullptr;
}

// Gathers the terms into one flat sum, which keeps long sums shallow: a - b + c becomes a sum of
// a, the negation of b, and c. A single term is returned without a sum node.
TVTblNodePtr TVTblExpression::NumericExpression() {
  TVTblNodePtr first = Term();
  if (!first) return nullptr;
  std::vector<TVTblNodePtr> terms;
  terms.push_back(std::move(first));
  while (IsSymbol("+") || IsSymbol("-")) {
    const bool minus = IsSymbol("-");
    Advance();
    TVTblNodePtr t = Term();
    // A term that isn't numeric gives up the whole expression, so a + 'x' can be read again as a
    // concatenation.
    if (!t) return nullptr;
    terms.push_back(minus ? Unary(opNegate, std::move(t)) : std::move(t));
  }
  if (IsSymbol("||")) return nullptr;  // concatenation: the string alternative
  if (terms.size() == 1) return std::move(terms[0]);
  auto sum = std::make_unique<TVTblExprNodeArithmetic>(opSum);
  for (auto& t : terms) sum->Add(std::move(t));
  return sum;
}

// Groups from the left, so 8 / 4 * 2 is (8 / 4) * 2 and not 8 / (4 * 2).
TVTblNodePtr TVTblExpression::Term() {
  TVTblNodePtr left = Factor();
  if (!left) return nullptr;
  while (IsSymbol("*") || IsSymbol("/")) {
    const uint8_t op = IsSymbol("*") ? opMultiply : opDivide;
    Advance();
    TVTblNodePtr right = Factor();
    if (!right) return nullptr;
    left = Binary(std::make_unique<TVTblExprNodeArithmetic>(op), std::move(left), std::move(right));
  }
  return left;
}

// A minus wraps only the primary after it, so -a * b is (-a) * b. A plus leaves no node.
TVTblNodePtr TVTblExpression::Factor() {
  bool minus = false;
  if (IsSymbol("+") || IsSymbol("-")) {
    minus = IsSymbol("-");
    Advance();
  }
  TVTblNodePtr p = NumericPrimary();
  if (!p) return nullptr;
  return minus ? Unary(opNegate, std::move(p)) : std::move(p);
}

TVTblNodePtr TVTblExpression::NumericPrimary() {
  // Literals that are not numbers go to the string alternative.
  if (token_.kind == tktQuotedString || IsWord(rwTRUE) || IsWord(rwFALSE)) return nullptr;
  const int start = Save();
  if (TVTblNodePtr p = Primary()) return p;
  Restore(start);
  if (IsWord(rwPOSITION) || IsWord(rwPOS)) return Position();
  if (IsWord(rwLENGTH)) return Length();
  if (IsWord(rwLASTAUTOINC)) return LastAutoInc();
  return nullptr;
}

TVTblNodePtr TVTblExpression::Primary() {
  switch (token_.kind) {
    case tktInt: {
      int64_t v;
      // A literal outside the 32-bit range, such as 2147483648, raises an error and isn't retried
      // as a float.
      if (!TryStrToInt64(token_.text, v) || v < INT32_MIN || v > INT32_MAX)
        throw EConvertError("'" + token_.text + "' is not a valid integer value");
      Advance();
      return std::make_unique<TVTblExprNodeConst>(TVTblValue::Integer(static_cast<int32_t>(v)));
    }
    case tktFloat: {
      double v;
      if (!TryStrToFloatInvariant(token_.text, v))
        throw EConvertError("'" + token_.text + "' is not a valid floating point value");
      Advance();
      return std::make_unique<TVTblExprNodeConst>(TVTblValue::Float(v));
    }
    case tktQuotedString: {
      TVTblValue v =
          token_.wide.empty() ? TVTblValue::String(token_.text) : TVTblValue::Wide(token_.wide);
      Advance();
      return std::make_unique<TVTblExprNodeConst>(std::move(v));
    }
    case tktLeftParenthesis: {
      const int start = Save();
      Advance();
      TVTblNodePtr v = Value();
      if (!v) {
        Restore(start);
        return nullptr;
      }
      // A value has been read by now, so a missing parenthesis is an error at once and no other
      // alternative is tried.
      if (token_.kind != tktRightParenthesis) Fail(2111);
      Advance();
      return v;
    }
    default:
      break;
  }
  if (TVTblNodePtr c = ColumnReference()) return c;
  if (TVTblNodePtr a = Aggregate()) return a;
  if (IsWord(rwCAST)) return Cast();
  return nullptr;
}

// Parts come from StringPrimary, which also takes numbers and columns, so 1 + 2 || 'x' is one
// concatenation of three parts, with no addition.
TVTblNodePtr TVTblExpression::StringExpression() {
  TVTblNodePtr first = StringPrimary();
  if (!first) return nullptr;
  if (!IsSymbol("||") && !IsSymbol("+")) return first;
  auto node = std::make_unique<TVTblExprNodeStringFunction>(opConcat);
  node->Add(std::move(first));
  while (IsSymbol("||") || IsSymbol("+")) {
    Advance();
    TVTblNodePtr next = StringPrimary();
    if (!next) return nullptr;
    node->Add(std::move(next));
  }
  return node;
}

TVTblNodePtr TVTblExpression::StringPrimary() {
  const int start = Save();
  if (TVTblNodePtr p = Primary()) return p;
  Restore(start);
  if (IsWord(rwUPPER) || IsWord(rwLOWER) || IsWord(rwTRIM) || IsWord(rwLTRIM) || IsWord(rwRTRIM))
    return StringFunction();
  if (IsWord(rwSUBSTRING)) return Substring();
  if (IsWord(rwTOSTRING)) return ToStringFunction();
  return nullptr;
}

TVTblNodePtr TVTblExpression::DateFunction() {
  uint8_t op = opNone;
  if (IsWord(rwSYSDATE) || IsWord(rwNOW) || IsWord(rwCURRENT_TIMESTAMP))
    op = opNow;
  else if (IsWord(rwCURRENT_DATE))
    op = opCurrentDate;
  else if (IsWord(rwCURRENT_TIME))
    op = opCurrentTime;
  else if (IsWord(rwTODATE))
    return ToDateFunction();
  else
    return nullptr;
  Advance();
  return std::make_unique<TVTblExprNodeDateFunction>(op);
}

TVTblNodePtr TVTblExpression::ColumnReference() {
  auto isName = [this] {
    return (token_.kind == tktString && !IsOperatorSymbol(token_.text)) ||
           token_.kind == tktBracketedString || token_.kind == tktReservedWord;
  };
  // Reserved words get through here so they can serve as a qualifier before a dot; the check
  // further down refuses them as the column name itself.
  if (!isName()) return nullptr;
  const int start = Save();
  TToken first = token_;
  Advance();
  std::string qualifier;
  TToken name = first;
  if (token_.kind == tktDot) {
    Advance();
    if (!isName()) {
      Restore(start);
      return nullptr;
    }
    qualifier = first.text;
    name = token_;
    Advance();
  }
  // Reserved words name columns only in brackets; a name before '(' is a
  // function.
  if (name.kind == tktReservedWord || token_.kind == tktLeftParenthesis) {
    Restore(start);
    return nullptr;
  }
  return std::make_unique<TVTblExprNodeField>(std::move(qualifier), name.text);
}

// ---- functions ----------------------------------------------------------------------

TVTblNodePtr TVTblExpression::Aggregate() {
  // Requiring the reserved-word kind keeps a bracketed name such as [COUNT] a column. Once a name
  // matches, a mismatch raises an error instead of letting another rule try.
  if (token_.kind != tktReservedWord) return nullptr;
  static constexpr std::pair<const char*, uint8_t> kNames[] = {
      {"COUNT", opCount}, {"AVG", opAvg}, {"MAX", opMax}, {"MIN", opMin}, {"SUM", opSumAgg}};
  uint8_t op = opNone;
  const char* name = nullptr;
  for (auto [n, o] : kNames)
    if (SameTextAscii(token_.text, n)) op = o, name = n;
  if (op == opNone) return nullptr;
  Advance();
  if (token_.kind != tktLeftParenthesis) Fail(2104);
  Advance();
  // COUNT(*) gets its own operator and has no child, so it is handled before the argument is
  // parsed.
  if (op == opCount && IsSymbol("*")) {
    Advance();
    if (token_.kind != tktRightParenthesis) Fail(2103);
    Advance();
    return std::make_unique<TVTblExprNodeAggregated>(opCountAll, false);
  }
  bool distinct = false;
  if (IsWord(rwDISTINCT)) {
    distinct = true;
    Advance();
  }
  TVTblNodePtr arg = Value();
  if (!arg) FailFunction(2105, name);
  if (token_.kind != tktRightParenthesis) Fail(2106);
  Advance();
  auto node = std::make_unique<TVTblExprNodeAggregated>(op, distinct);
  node->Add(std::move(arg));
  return node;
}

// Accepts both CAST(x AS type) and CAST(x, type).
TVTblNodePtr TVTblExpression::Cast() {
  Advance();
  if (token_.kind != tktLeftParenthesis) FailExpected(1024, "(");
  Advance();
  TVTblNodePtr arg = Operand();
  if (!arg) Fail(1090);
  if (token_.kind == tktComma || IsWord(rwAS))
    Advance();
  else
    FailExpected(1024, "AS");
  const std::string typeName = token_.text;
  const uint8_t type = AtEnd() ? 0 : FieldTypeOfSqlName(typeName);
  if (!IsValueType(type) || type == ftAutoInc) throw VTblException(2115, {}, {typeName});
  Advance();
  if (token_.kind != tktRightParenthesis) Fail(2116);
  Advance();
  auto node = std::make_unique<TVTblExprNodeCast>(type);
  node->Add(std::move(arg));
  return node;
}

TVTblNodePtr TVTblExpression::StringFunction() {
  // Chosen before Advance, while the function's word is still the current token. The last branch
  // takes RTRIM without testing for it, so a word added to the list in StringPrimary needs a
  // branch here too.
  uint8_t op = IsWord(rwUPPER)   ? opUpper
               : IsWord(rwLOWER) ? opLower
               : IsWord(rwTRIM)  ? opTrim
               : IsWord(rwLTRIM) ? opLTrim
                                 : opRTrim;
  const char* name = OperatorName(op);
  Advance();
  if (token_.kind != tktLeftParenthesis) Fail(2094);
  Advance();
  TVTblNodePtr arg = StringExpression();
  if (!arg) {
    int32_t line = token_.line, col = token_.column;
    if (AtEnd()) LastPosition(line, col);
    throw VTblException(2096, {}, {name, token_.text, line, col});
  }
  if (token_.kind != tktRightParenthesis) Fail(2095);
  Advance();
  auto node = std::make_unique<TVTblExprNodeStringFunction>(op);
  node->Add(std::move(arg));
  return node;
}

// SUBSTRING(s, 2, 3) and SUBSTRING(s FROM 2 FOR 3) both give the children s, 2 and 3. Without a
// length there are only two children.
TVTblNodePtr TVTblExpression::Substring() {
  Advance();
  if (token_.kind != tktLeftParenthesis) Fail(2126);
  Advance();
  auto node = std::make_unique<TVTblExprNodeStringFunction>(opSubstring);
  TVTblNodePtr str = StringExpression();
  if (!str) FailFunction(2127, "SUBSTRING");
  node->Add(std::move(str));
  if (token_.kind == tktComma || IsWord(rwFROM))
    Advance();
  else
    FailExpected(2128, ",' or 'from");
  TVTblNodePtr start = NumericExpression();
  if (!start) FailFunction(2129, "SUBSTRING");
  node->Add(std::move(start));
  if (token_.kind == tktComma || IsWord(rwFOR)) {
    Advance();
    TVTblNodePtr length = NumericExpression();
    if (!length) FailFunction(2129, "SUBSTRING");
    node->Add(std::move(length));
    if (token_.kind != tktRightParenthesis) Fail(2131);
  } else if (token_.kind != tktRightParenthesis) {
    FailExpected(2130, ")' or ',' or 'FOR");
  }
  Advance();
  return node;
}

// The text to look for is the first child: 'b' IN 'abc' and 'b', 'abc' give the same node.
// StringExpression stops before IN, so the word can act as a separator.
TVTblNodePtr TVTblExpression::Position() {
  Advance();
  if (token_.kind != tktLeftParenthesis) Fail(2132);
  Advance();
  auto node = std::make_unique<TVTblExprNodeStringFunction>(opPosition);
  TVTblNodePtr sub = StringExpression();
  if (!sub) FailFunction(2134, "POS");
  node->Add(std::move(sub));
  if (token_.kind == tktComma || IsWord(rwIN))
    Advance();
  else
    FailExpected(2135, ",' or 'IN");
  TVTblNodePtr str = StringExpression();
  if (!str) FailFunction(2136, "POS");
  node->Add(std::move(str));
  if (token_.kind != tktRightParenthesis) Fail(2133);
  Advance();
  return node;
}

TVTblNodePtr TVTblExpression::Length() {
  Advance();
  if (token_.kind != tktLeftParenthesis) Fail(2137);
  Advance();
  TVTblNodePtr arg = StringExpression();
  if (!arg) FailFunction(2138, "LENGTH");
  if (token_.kind != tktRightParenthesis) Fail(2139);
  Advance();
  auto node = std::make_unique<TVTblExprNodeStringFunction>(opLength);
  node->Add(std::move(arg));
  return node;
}

TVTblNodePtr TVTblExpression::ToStringFunction() {
  Advance();
  if (token_.kind != tktLeftParenthesis) Fail(2147);
  Advance();
  TVTblNodePtr arg = Value();
  if (!arg) FailFunction(2148, "TOSTRING");
  if (token_.kind == tktComma || IsWord(rwFROM))
    Advance();
  else
    FailExpected(2149, ",");
  // The format has to be a quoted literal, because it is stored in the node at parse time and
  // isn't a child expression.
  if (token_.kind != tktQuotedString) Fail(2144);
  const std::string format = token_.text;
  Advance();
  if (token_.kind != tktRightParenthesis) Fail(2131);
  Advance();
  auto node = std::make_unique<TVTblExprNodeDateFunction>(opToString, format);
  node->Add(std::move(arg));
  return node;
}

TVTblNodePtr TVTblExpression::ToDateFunction() {
  Advance();
  if (token_.kind != tktLeftParenthesis) Fail(2142);
  Advance();
  TVTblNodePtr arg = StringExpression();
  if (!arg) FailFunction(2141, "ToDate");
  // Only a comma separates the arguments here, while ToStringFunction also takes FROM.
  if (token_.kind == tktComma)
    Advance();
  else
    FailExpected(2143, ",");
  if (token_.kind != tktQuotedString) Fail(2144);
  const std::string format = token_.text;
  Advance();
  if (token_.kind != tktRightParenthesis) Fail(2145);
  Advance();
  auto node = std::make_unique<TVTblExprNodeDateFunction>(opToDate, format);
  node->Add(std::move(arg));
  return node;
}

// The argument is an optional MEMORY, the table, then an optional PASSWORD with a quoted string.
// The table is kept as text in the node and isn't parsed as a column reference.
TVTblNodePtr TVTblExpression::LastAutoInc() {
  Advance();
  if (token_.kind != tktLeftParenthesis) Fail(2155);
  Advance();
  bool inMemory = false;
  if (IsWord(rwMEMORY)) {
    inMemory = true;
    Advance();
  }
  const bool isTable = (token_.kind == tktString && !IsOperatorSymbol(token_.text)) ||
                       token_.kind == tktQuotedString || token_.kind == tktBracketedString;
  if (!isTable) Fail(2152);
  const std::string table = token_.text;
  Advance();
  std::string password;
  if (IsWord(rwPASSWORD)) {
    Advance();
    if (token_.kind != tktQuotedString) Fail(2153);
    password = token_.text;
    Advance();
  }
  if (token_.kind != tktRightParenthesis) Fail(2154);
  Advance();
  return std::make_unique<TVTblExprNodeSystem>(table, inMemory, password);
}

}  // namespace kestro
