// Duplicates: resources that name the same place (the same AddressKey),
// listed group by group with the categories each copy is filed in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestro {

struct TDuplicateCopy {
  int32_t id = 0;
  std::string title, address;
  std::vector<int32_t> categories;  // ascending
};

struct TDuplicateGroup {
  std::string key;                     // the address all copies share
  std::vector<TDuplicateCopy> copies;  // by IdRes, two or more
};

// The groups in the organizer database open as `databaseName`, by key.
std::vector<TDuplicateGroup> FindDuplicates(const std::string& databaseName);

}  // namespace kestro
