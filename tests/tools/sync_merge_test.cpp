// The three-way merge of two machines' organizers over their last common
// state, on snapshots written out by hand.
#include "tools/sync_merge.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/sync_fixture.h"

namespace kestro {
namespace {

using test::CheckInvariants;
using test::Filed;
using test::PathsOf;

struct Cat {
  int32_t id, parent;
  std::string name;
};
struct Res {
  int32_t id;
  std::string title, address;
  double added;
  std::vector<int32_t> cats;
};

TSyncSnapshot Snap(const std::vector<Cat>& cats, const std::vector<Res>& resources) {
  TSyncSnapshot s;
  for (const Cat& c : cats) s.categories[c.id] = {c.id, c.parent, c.name, ""};
  for (const Res& r : resources) {
    TSyncResource row;
    row.id = r.id;
    row.name = r.title;
    row.path = r.address;
    row.added = r.added;
    row.numCat = int32_t(r.cats.size());
    s.resources[r.id] = row;
    for (int32_t c : r.cats) s.filings.emplace(r.id, c);
  }
  return s;
}

// Two roots, a child, three resources, one of them filed twice.
const TSyncSnapshot kBase = Snap({{1, 0, "Common"}, {2, 0, "Work"}, {3, 2, "Tools"}},
                                 {{1, "Maker", "https://maker.example/", 10, {1}},
                                  {2, "Docs", "https://docs.example/", 11, {2, 3}},
                                  {3, "Mail", "mailto:me@example.org", 12, {1}}});

TEST(SyncMerge, TakesEachSidesOwnChangesAndTheRemotesIdentifiers) {
  TSyncSnapshot local = kBase, remote = kBase;
  local.resources[1].name = "Maker's site";  // edited here
  remote.categories[3].name = "Utilities";   // renamed there
  remote.categories[3].parent = 1;           // and moved
  local.resources[4] = {4, "News", "https://news.example/", "", {}, {}, {}, 20, {}, 1};
  local.filings.emplace(4, 2);
  remote.resources[4] = {4, "Blog", "https://blog.example/", "", {}, {}, {}, 21, {}, 1};
  remote.filings.emplace(4, 1);  // added there: also 4

  const TSyncMergeResult m = MergeSnapshots(&kBase, local, remote);
  CheckInvariants(m.merged);
  EXPECT_TRUE(m.conflicts.empty());
  EXPECT_EQ(m.merged.resources.at(1).name, "Maker's site");
  EXPECT_EQ(PathsOf(m.merged), (std::set<std::string>{"Common", "Common/Utilities", "Work"}));
  // The server's 4 keeps its number; this machine's is numbered above.
  EXPECT_EQ(m.merged.resources.at(4).name, "Blog");
  EXPECT_EQ(m.merged.resources.at(5).name, "News");
  EXPECT_EQ(Filed(m.merged, 5), (std::set<std::string>{"Work"}));
  // Renumbering this machine's 4 is no change of what it holds.
  EXPECT_EQ(m.LocalCounts().resourcesAdded, 1);
  EXPECT_EQ(m.LocalCounts().resourcesChanged, 0);
  EXPECT_EQ(m.LocalCounts().categoriesChanged, 1);
  EXPECT_EQ(m.RemoteCounts().resourcesAdded, 1);
  EXPECT_EQ(m.RemoteCounts().resourcesChanged, 1);
}

TEST(SyncMerge, MeetsWhatBothSidesAddedAsOne) {
  TSyncSnapshot local = kBase, remote = kBase;
  // The same link typed two ways, filed in the same new folder made on both.
  local.categories[4] = {4, 2, "Reading", ""};
  local.resources[4] = {4, "Paper", "HTTP://Papers.Example:80", "", {}, {}, {}, 30, {}, 1};
  local.filings.emplace(4, 4);
  remote.categories[7] = {7, 2, "Reading", ""};
  remote.resources[9] = {9, "A paper", "http://papers.example/#top", "", {}, {}, {}, 31, {}, 2};
  remote.filings.emplace(9, 7);
  remote.filings.emplace(9, 1);

  const TSyncMergeResult m = MergeSnapshots(&kBase, local, remote);
  CheckInvariants(m.merged);
  EXPECT_EQ(m.merged.categories.size(), 4u);
  EXPECT_EQ(m.merged.resources.size(), 4u);
  ASSERT_EQ(m.merged.resources.count(9), 1u);
  EXPECT_EQ(m.merged.resources.at(9).name, "Paper");  // both titled it: this machine's
  EXPECT_EQ(Filed(m.merged, 9), (std::set<std::string>{"Work/Reading", "Common"}));
  EXPECT_EQ(m.conflicts.size(), 1u);
}

TEST(SyncMerge, KeepsARenamedCategoryFilledOnTheOtherSideAsOne) {
  TSyncSnapshot local = kBase, remote = kBase;
  local.categories[2].name = "Job";
  remote.resources[4] = {4, "Wiki", "https://wiki.example/", "", {}, {}, {}, 40, {}, 1};
  remote.filings.emplace(4, 2);
  remote.categories[4] = {4, 2, "Plans", ""};

  const TSyncMergeResult m = MergeSnapshots(&kBase, local, remote);
  CheckInvariants(m.merged);
  EXPECT_EQ(PathsOf(m.merged), (std::set<std::string>{"Common", "Job", "Job/Tools", "Job/Plans"}));
  EXPECT_EQ(Filed(m.merged, 4), (std::set<std::string>{"Job"}));
  EXPECT_EQ(Filed(m.merged, 2), (std::set<std::string>{"Job", "Job/Tools"}));
}

TEST(SyncMerge, LetsAnEditBeatADeletion) {
  struct Case {
    const char* name;
    bool removedHere;  // else removed on the server
  };
  for (const Case& c : {Case{"removed here", true}, Case{"removed there", false}}) {
    SCOPED_TRACE(c.name);
    TSyncSnapshot remover = kBase, editor = kBase;
    // One side deletes Work with its subtree (Docs goes with it); the other
    // edits Docs and files a new resource in Tools.
    remover.categories.erase(2);
    remover.categories.erase(3);
    remover.resources.erase(2);
    remover.filings.erase({2, 2});
    remover.filings.erase({2, 3});
    editor.resources[2].comment = "read chapter 3";
    editor.resources[4] = {4, "Hammer", "https://hammer.example/", "", {}, {}, {}, 50, {}, 1};
    editor.filings.emplace(4, 3);
    const TSyncMergeResult m = c.removedHere ? MergeSnapshots(&kBase, remover, editor)
                                             : MergeSnapshots(&kBase, editor, remover);
    CheckInvariants(m.merged);
    EXPECT_EQ(m.merged.resources.at(2).comment, "read chapter 3");
    EXPECT_EQ(Filed(m.merged, 2), (std::set<std::string>{"Work", "Work/Tools"}));
    EXPECT_EQ(Filed(m.merged, 4), (std::set<std::string>{"Work/Tools"}));
    EXPECT_FALSE(m.conflicts.empty());
  }
  // A deletion against no change goes through.
  TSyncSnapshot remover = kBase;
  remover.resources.erase(3);
  remover.filings.erase({3, 1});
  const TSyncMergeResult m = MergeSnapshots(&kBase, kBase, remover);
  EXPECT_EQ(m.merged.resources.count(3), 0u);
  EXPECT_EQ(m.LocalCounts().resourcesRemoved, 1);
  EXPECT_TRUE(m.conflicts.empty());
}

TEST(SyncMerge, KeepsTheLocalValueOfAFieldEditedOnBothSides) {
  TSyncSnapshot local = kBase, remote = kBase;
  local.resources[2].name = "Docs (mine)";
  remote.resources[2].name = "Docs (theirs)";
  remote.resources[2].rating = 5;  // only there: taken
  local.resources[2].visited = 100;
  remote.resources[2].visited = 200;  // the later visit, no conflict
  const TSyncMergeResult m = MergeSnapshots(&kBase, local, remote);
  const TSyncResource& r = m.merged.resources.at(2);
  EXPECT_EQ(r.name, "Docs (mine)");
  EXPECT_EQ(r.rating, 5);
  EXPECT_EQ(r.visited, 200);
  ASSERT_EQ(m.conflicts.size(), 1u);
  EXPECT_NE(m.conflicts[0].find("title"), std::string::npos) << m.conflicts[0];
}

TEST(SyncMerge, MergesFilingsAsSets) {
  TSyncSnapshot local = kBase, remote = kBase;
  // Docs is in Work and Tools: here it is also filed in Common, there it
  // leaves Tools.
  local.filings.emplace(2, 1);
  remote.filings.erase({2, 3});
  // Both sides take Maker out of Common into different places.
  local.filings.erase({1, 1});
  local.filings.emplace(1, 2);
  remote.filings.erase({1, 1});
  remote.filings.emplace(1, 3);
  const TSyncMergeResult m = MergeSnapshots(&kBase, local, remote);
  CheckInvariants(m.merged);
  EXPECT_EQ(Filed(m.merged, 2), (std::set<std::string>{"Work", "Common"}));
  EXPECT_EQ(Filed(m.merged, 1), (std::set<std::string>{"Work", "Work/Tools"}));
}

TEST(SyncMerge, BreaksACycleMadeByMovesOnBothSides) {
  TSyncSnapshot base = kBase;
  base.categories[4] = {4, 0, "Home", ""};
  TSyncSnapshot local = base, remote = base;
  local.categories[4].parent = 2;   // Home under Work here
  remote.categories[2].parent = 4;  // Work under Home there
  const TSyncMergeResult m = MergeSnapshots(&base, local, remote);
  CheckInvariants(m.merged);
  EXPECT_EQ(m.merged.categories.at(4).parent, 2);  // this machine's move kept
  EXPECT_EQ(m.merged.categories.at(2).parent, 0);
  EXPECT_FALSE(m.conflicts.empty());
}

TEST(SyncMerge, MeetsTwoNewDatabasesWithoutABase) {
  const TSyncSnapshot a = Snap({{1, 0, "Common"}, {2, 1, "Links"}},
                               {{1, "Quorvel Lab", "https://quorvel.example/", 1, {1}},
                                {2, "Search", "https://search.example/", 2, {2}}});
  const TSyncSnapshot b = Snap({{1, 0, "Common"}, {2, 0, "Music"}},
                               {{1, "Quorvel Lab", "https://quorvel.example/", 1, {1}},
                                {2, "Radio", "https://radio.example/", 3, {2}}});
  const TSyncMergeResult m = MergeSnapshots(nullptr, a, b);
  CheckInvariants(m.merged);
  EXPECT_EQ(PathsOf(m.merged), (std::set<std::string>{"Common", "Common/Links", "Music"}));
  EXPECT_EQ(m.merged.resources.size(), 3u);
  EXPECT_TRUE(m.conflicts.empty());
}

TEST(SyncMerge, TellsAReusedIdentifierFromTheRowItOnceNamed) {
  // Here the highest resource was deleted and a new one took its number.
  TSyncSnapshot local = kBase, remote = kBase;
  local.resources[3] = {3, "Shop", "https://shop.example/", "", {}, {}, {}, 60, {}, 1};
  remote.resources[3].name = "Mail (work)";  // there the old one was edited
  const TSyncMergeResult m = MergeSnapshots(&kBase, local, remote);
  CheckInvariants(m.merged);
  EXPECT_EQ(m.merged.resources.size(), 4u);  // the edit beat the deletion
  EXPECT_EQ(m.merged.resources.at(3).name, "Mail (work)");
  EXPECT_EQ(m.merged.resources.at(4).name, "Shop");
}

}  // namespace
}  // namespace kestro
