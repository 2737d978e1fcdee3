#include "tools/duplicates.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "engine/query/vell_query.h"

#include "tools/address_key.h"

namespace kestro {

std::vector<TDuplicateGroup> FindDuplicates(const std::string& databaseName) {
  TVellQuery q;
  q.SetDatabaseName(databaseName);
  // One pass over the resources: each address's key, the copies under it.
  std::map<std::string, std::vector<TDuplicateCopy>> byKey;
  q.SetSQLText("Select IdRes, NmRes, PathRes, TypeRes From Res");
  q.Open();
  TField& id = q.FieldByName("IdRes");
  TField& title = q.FieldByName("NmRes");
  TField& path = q.FieldByName("PathRes");
  TField& type = q.FieldByName("TypeRes");
  for (q.First(); !q.Eof(); q.Next()) {
    const std::string address = path.AsString();
    if (address.empty()) continue;  // nothing to compare
    TDuplicateCopy copy;
    copy.id = id.AsInteger();
    copy.title = title.AsString();
    copy.address = address;
    byKey[AddressKey(address, type.AsInteger())].push_back(std::move(copy));
  }
  q.Close();
  std::vector<TDuplicateGroup> groups;
  std::unordered_map<int32_t, TDuplicateCopy*> copyOf;
  for (auto& [key, copies] : byKey) {
    if (copies.size() < 2) continue;
    std::sort(copies.begin(), copies.end(),
              [](const TDuplicateCopy& a, const TDuplicateCopy& b) { return a.id < b.id; });
    groups.push_back({key, std::move(copies)});
  }
  if (groups.empty()) return groups;
  for (TDuplicateGroup& g : groups)
    for (TDuplicateCopy& c : g.copies) copyOf[c.id] = &c;
  // One pass over the filings for the copies' categories.
  q.SetSQLText("Select IdCat, IdRes From Link");
  q.Open();
  TField& cat = q.FieldByName("IdCat");
  TField& res = q.FieldByName("IdRes");
  for (q.First(); !q.Eof(); q.Next())
    if (const auto it = copyOf.find(res.AsInteger()); it != copyOf.end())
      it->second->categories.push_back(cat.AsInteger());
  q.Close();
  for (auto& [resource, copy] : copyOf) std::sort(copy->categories.begin(), copy->categories.end());
  return groups;
}

}  // namespace kestro
