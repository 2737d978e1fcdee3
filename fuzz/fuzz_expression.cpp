/*
 * Parses each command of the input twice, as a condition and as a value, and evaluates what parses
 * against two fixed rows. An engine exception ends just the step it came from: a failed parse goes
 * on to the other mode, a failed evaluation drops that expression, and a lexer error ends the
 * input.
 */
#include "fuzz/fuzz_expression.h"

#include <string>

#include "engine/common/exception.h"

#include "tests/support/expression_harness.h"

using namespace kestro;

namespace {

void TryEvaluate(TVTblExpression& e, TVTblMemoryRowSource& src) {
  try {
    e.Bind(&src);
    for (size_t row = 0; row < src.RowCount(); ++row) {
      src.SetRow(row);
      // Resetting for each row makes every aggregate cover a group of one row.
      e.ResetAggregates();
      e.Accumulate();
      e.Evaluate();
    }
    (void)e.DataType();
    (void)e.DataSize();
    (void)e.SQLText();
    (void)e.Dump();
  } catch (const Exception&) {
  }
}

}  // namespace

int FuzzExpression(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Built once and shared by all inputs; TryEvaluate moves its current row but adds none.
  static TVTblMemoryRowSource src = [] {
    TVTblMemoryRowSource s = test::MakeResSource();
    test::AddResRow(s, TVTblValue::Integer(1), TVTblValue::String("My web page"),
                    TVTblValue::Integer(1), TVTblValue::Int(ftSmallInt, 5));
    test::AddResRow(s, TVTblValue::Integer(2), TVTblValue::Null(ftString));
    return s;
  }();
  try {
    TVellLexer lexer(text);
    while (lexer.NextCommand()) {
      for (bool condition : {true, false}) {
        // Back to the first token, as the parse as a condition has already moved the lexer on.
        lexer.SetTokenPosition(0);
        TVTblExpression e(&lexer);
        try {
          if (condition)
            e.ParseCondition();
          else
            e.ParseValue();
        } catch (const Exception&) {
          continue;
        }
        TryEvaluate(e, src);
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}
