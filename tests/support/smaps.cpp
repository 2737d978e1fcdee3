/*
 * Scans the process's own memory map for the entry around an address and picks one line from it.
 */
#include "tests/support/smaps.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kestro::test {

std::string SmapsLine(const void* p, std::string_view key) {
  std::ifstream smaps("/proc/self/smaps");
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream range(line);
    // Only a header such as "1000-3000 r--p" parses as a range; it holds 1000 but not 3000. Other
    // lines leave `inside` as it was.
    if (range >> std::hex >> from >> dash >> to && dash == '-') inside = from <= at && at < to;
    if (inside && line.rfind(key, 0) == 0) return line;
  }
  return "";
}

long SmapsKiB(const void* p, std::string_view key) {
  const std::string line = SmapsLine(p, key);
  // The key needs its colon, or the number would not parse.
  return line.empty() ? 0 : std::strtol(line.c_str() + key.size(), nullptr, 10);
}

}  // namespace kestro::test
