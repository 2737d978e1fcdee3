// The three-way merge of a synchronisation: what this machine holds (local),
// what the server holds (remote) and what both held after their last
// synchronisation (base).
//
// Identity. After a synchronisation both sides hold the same file, so a row
// that was there then keeps its identifier on both sides whatever is done
// to it later: renames and moves are edits of one row. A resource is the
// base's resource of the same identifier unless that identifier was handed
// out again after a deletion (its add date differs); a category always is.
// Rows added since are matched across
// the sides by what they are: a category by its parent and name, a
// resource by its normalised address (with its title where the address is
// no link or path).
//
// Rules. A change on one side is taken; a field changed on both sides to
// different values keeps the local value and is reported (the later visit
// date wins without a report); an edit beats a deletion; filings merge as
// sets. The result keeps the remote's identifiers, so that the machine that
// wrote the remote file keeps its own; rows new here keep theirs where free.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/sync_snapshot.h"

namespace kestro {

struct TSyncChange {
  enum class TKind { Added, Changed, Removed };
  TKind kind = TKind::Added;
  bool category = false;  // else a resource
  std::string what;       // a category's path, a resource's title and address
};

struct TSyncCounts {
  int categoriesAdded = 0, categoriesChanged = 0, categoriesRemoved = 0;
  int resourcesAdded = 0, resourcesChanged = 0, resourcesRemoved = 0;
  bool Empty() const;
};

struct TSyncMergeResult {
  TSyncSnapshot merged;
  // What the merge changes on each side, and the conflicts it settled.
  std::vector<TSyncChange> localChanges, remoteChanges;
  std::vector<std::string> conflicts;
  TSyncCounts LocalCounts() const;
  TSyncCounts RemoteCounts() const;
};

// `base` is null before the first synchronisation: everything is then new
// on both sides and matched by what it is.
TSyncMergeResult MergeSnapshots(const TSyncSnapshot* base, const TSyncSnapshot& local,
                                const TSyncSnapshot& remote);

// The key under which resources added on two machines are one.
std::string SyncIdentity(const TSyncResource& resource);

}  // namespace kestro
