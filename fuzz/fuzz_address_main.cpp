/*
 * Hands each input from libFuzzer to FuzzAddress and returns its result.
 */
#include "fuzz/fuzz_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzAddress(data, size);
}
