/*
 * Hands each input from libFuzzer to FuzzExpression and returns its result.
 */
#include "fuzz/fuzz_expression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzExpression(data, size);
}
