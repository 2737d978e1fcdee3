#include "fuzz/fuzz_address.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/address_key.h"

int FuzzAddress(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Folders and files are keyed by the disk; the fuzzer keeps to the
  // types that are keyed by their text alone.
  static const int32_t kTypes[] = {0, 1, 4, 5};
  const int32_t type = kTypes[data[0] % 4];
  const std::string address(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string key = kestro::AddressKey(address, type);
  if (key.rfind("file://", 0) == 0) return 0;  // a path: keyed by the disk
  const std::string again = kestro::AddressKey(key, type);
  if (again != key) {
    std::fprintf(stderr, "key of %s is %s, its own key %s\n", address.c_str(), key.c_str(),
                 again.c_str());
    std::abort();
  }
  return 0;
}
