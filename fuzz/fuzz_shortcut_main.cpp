/*
 * Hands each input from libFuzzer to FuzzShortcut and returns its result.
 */
#include "fuzz/fuzz_shortcut.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzShortcut(data, size);
}
