/*
 * Hands each input from libFuzzer to FuzzSync and returns its result.
 */
#include "fuzz/fuzz_sync.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzSync(data, size);
}
