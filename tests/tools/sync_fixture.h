// Checks shared by the synchronisation tests: the organizer's invariants
// over a snapshot, and its categories and filings as paths of names.
#pragma once

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tools/sync_snapshot.h"

namespace kestro::test {

// "Work/Tools": the names from the root down.
inline std::string CategoryPath(const TSyncSnapshot& s, int32_t id) {
  std::string path;
  for (size_t depth = 0; id != 0 && depth <= s.categories.size(); ++depth) {
    const auto it = s.categories.find(id);
    if (it == s.categories.end()) return "<missing " + std::to_string(id) + ">/" + path;
    path = it->second.name + (path.empty() ? "" : "/" + path);
    id = it->second.parent;
  }
  return path;
}

inline std::set<std::string> PathsOf(const TSyncSnapshot& s) {
  std::set<std::string> paths;
  for (const auto& [id, c] : s.categories) paths.insert(CategoryPath(s, id));
  return paths;
}

// The categories resource `res` is filed in, as paths.
inline std::set<std::string> Filed(const TSyncSnapshot& s, int32_t res) {
  std::set<std::string> paths;
  for (const auto& [r, c] : s.filings)
    if (r == res) paths.insert(CategoryPath(s, c));
  return paths;
}

// NumCat counts the filings; every resource is filed; every filing names a
// resource and a category; every parent exists and no category is its own
// ancestor.
inline void CheckInvariants(const TSyncSnapshot& s) {
  std::map<int32_t, int32_t> count;
  for (const auto& [r, c] : s.filings) {
    EXPECT_EQ(s.resources.count(r), 1u) << "filing of missing resource " << r;
    EXPECT_EQ(s.categories.count(c), 1u) << "filing in missing category " << c;
    ++count[r];
  }
  for (const auto& [id, r] : s.resources) {
    EXPECT_GE(count[id], 1) << "resource " << id << " is filed nowhere";
    EXPECT_EQ(r.numCat, count[id]) << "NumCat of resource " << id;
  }
  for (const auto& [id, c] : s.categories) {
    int32_t at = c.parent;
    for (size_t steps = 0; at != 0; ++steps) {
      ASSERT_LE(steps, s.categories.size()) << "category " << id << " is its own ancestor";
      const auto it = s.categories.find(at);
      ASSERT_NE(it, s.categories.end()) << "category " << id << " has a missing ancestor " << at;
      at = it->second.parent;
    }
  }
}

}  // namespace kestro::test
