/*
 * Decodes the input into three snapshots, merges the second and third, and checks that the merged
 * rows agree with each other. The first byte decides whether the merge gets the base or a null
 * pointer; Build reads the rest as records. Finding reports the first broken rule and aborts.
 */
#include "fuzz/fuzz_sync.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "tools/sync_merge.h"

namespace {

using kestro::TSyncSnapshot;

// Each record is four bytes: an operation and its side, then three
// arguments, all small so that identifiers and names meet often. One
// operation copies the base to a side, so that sides share rows as they do
// after a synchronisation.
void Build(const uint8_t* data, size_t size, TSyncSnapshot (&sides)[3]) {
  static const char* const kNames[] = {"A", "B", "C", "Common"};
  static const char* const kAddresses[] = {"https://a.example/", "HTTPS://A.example",
                                           "mailto:x@Y.org", "note", "/home/x/../file"};
  for (size_t at = 0; at + 4 <= size; at += 4) {
    // A byte of 7 picks side 1 (7 % 3) and operation 2 (7 / 3 % 7), a filing. Fewer than four
    // bytes left at the end are ignored.
    TSyncSnapshot& s = sides[data[at] % 3];
    const int op = (data[at] / 3) % 7;
    const int32_t a = data[at + 1] % 8, b = data[at + 2] % 8, c = data[at + 3];
    switch (op) {
      case 0:
        // Identifiers run from 1 to 8 and parents from 0 to 7, so a category can sit at the top
        // (0), under itself or under a missing one.
        s.categories[a + 1] = {a + 1, b, kNames[c % 4], ""};
        break;
      case 1: {
        kestro::TSyncResource r;
        r.id = a + 1;
        r.name = kNames[c % 4];
        r.path = kAddresses[b % 5];
        r.added = double(c % 3);
        r.mark = c % 2;
        s.resources[r.id] = r;
        break;
      }
      case 2:
        s.filings.emplace(a + 1, b + 1);
        break;
      case 3:
        s.categories.erase(a + 1);
        break;
      case 4:
        s.resources.erase(a + 1);
        break;
      case 5:
        s.filings.erase({a + 1, b + 1});
        break;
      default:  // the side starts again from the base, as after a synchronisation
        // For side 0 this assigns the base to itself and changes nothing.
        s = sides[0];
        break;
    }
  }
  // The counts are taken from the filings once all records are applied, so each side goes into the
  // merge with a matching numCat; an unfiled resource gets 0.
  for (TSyncSnapshot& s : sides) {
    std::map<int32_t, int32_t> count;
    for (const auto& [r, cat] : s.filings) ++count[r];
    for (auto& [id, r] : s.resources) r.numCat = count[id];
  }
}

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "merge: %s\n", what.c_str());
  std::abort();
}

}  // namespace

int FuzzSync(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TSyncSnapshot sides[3];
  Build(data + 1, size - 1, sides);
  // Even when the base is not passed, it may have shaped the other sides through the copying
  // operation.
  const kestro::TSyncMergeResult m =
      kestro::MergeSnapshots(data[0] % 2 ? &sides[0] : nullptr, sides[1], sides[2]);
  const TSyncSnapshot& s = m.merged;
  std::map<int32_t, int32_t> count;
  for (const auto& [r, c] : s.filings) {
    if (s.resources.count(r) == 0) Finding("a filing of a missing resource");
    if (s.categories.count(c) == 0) Finding("a filing in a missing category");
    ++count[r];
  }
  for (const auto& [id, r] : s.resources)
    if (r.numCat != count[id]) Finding("NumCat differs from the filings");
  for (const auto& [id, c] : s.categories) {
    int32_t at = c.parent;
    for (size_t steps = 0; at != 0; ++steps) {
      // A path without a cycle meets each category at most once, so more steps than there are
      // categories prove a loop.
      if (steps > s.categories.size()) Finding("a category is its own ancestor");
      const auto it = s.categories.find(at);
      if (it == s.categories.end()) Finding("a missing parent");
      at = it->second.parent;
    }
  }
  return 0;
}
