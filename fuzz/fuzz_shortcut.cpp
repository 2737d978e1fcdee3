/*
 * Parses the input as a shortcut and aborts if the address comes back empty, even for zero bytes.
 */
#include "fuzz/fuzz_shortcut.h"

#include <cstdlib>
#include <string_view>

#include "tools/favorites_import.h"

int FuzzShortcut(const uint8_t* data, size_t size) {
  const std::string url =
      kestro::ParseShortcutUrl(std::string_view(reinterpret_cast<const char*>(data), size));
  if (url.empty()) std::abort();
  return 0;
}
