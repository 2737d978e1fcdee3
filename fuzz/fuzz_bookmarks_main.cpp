/*
 * Hands each input from libFuzzer to FuzzBookmarks and returns its result.
 */
#include "fuzz/fuzz_bookmarks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzBookmarks(data, size);
}
