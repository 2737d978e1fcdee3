// What a synchronisation compares: the categories, resources and filings of
// one organizer database, read whole into memory, and the writes that turn
// the open database into another snapshot.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace kestro {

class TFMain;

struct TSyncCategory {
  int32_t id = 0, parent = 0;
  std::string name, comment;
  bool operator==(const TSyncCategory&) const = default;
};

struct TSyncResource {
  int32_t id = 0;
  std::string name, path, comment;
  std::optional<int32_t> rating, type, mark;
  std::optional<double> added, visited;  // date-time numbers
  std::optional<int32_t> numCat;         // as stored; the filings count
  bool operator==(const TSyncResource&) const = default;
};

struct TSyncSnapshot {
  std::map<int32_t, TSyncCategory> categories;
  std::map<int32_t, TSyncResource> resources;
  std::set<std::pair<int32_t, int32_t>> filings;  // (IdRes, IdCat)
  bool operator==(const TSyncSnapshot&) const = default;
};

// The organizer database open (connected) under `databaseName`.
TSyncSnapshot ReadSyncSnapshot(const std::string& databaseName);

// The organizer database in `fileName`, opened for reading only (with
// `password` when it is protected).
TSyncSnapshot ReadSyncSnapshotOfFile(const std::string& fileName, const std::string& password);

// Writes into the window's open database what differs between `now` (what
// it holds) and `target`, row by row under the same identifiers, as one
// step: all of it reaches the file, or none. NumCat follows the filings.
void WriteSyncSnapshot(TFMain& main, const TSyncSnapshot& now, const TSyncSnapshot& target);

}  // namespace kestro
