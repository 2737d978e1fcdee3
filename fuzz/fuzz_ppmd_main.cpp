/*
 * Hands each input from libFuzzer to FuzzPpmd and returns its result.
 */
#include "fuzz/fuzz_ppmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzPpmd(data, size);
}
