// Duplicates: resources that name the same place (the same AddressKey),
// listed group by group with the categories each copy is filed in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestro {

class TFMain;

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

// Folds the copies of `group` into its first: filed in every category any
// copy was filed in, the first title (the others kept in the comment),
// the distinct comments joined, the highest rating, the earliest add date,
// the latest visit date, marked when any copy was. One step: it is written
// out whole, or on any failure nothing of it stays (the window's database
// is opened again as its file holds it) and the failure is raised.
void FoldDuplicates(TFMain& main, const TDuplicateGroup& group);

}  // namespace kestro
