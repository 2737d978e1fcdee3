// Resources that name one place, found group by group with their filings.
#include "tools/duplicates.h"

#include <filesystem>

#include "engine/dataset/table_list.h"
#include "engine/filestores/pfs_manager.h"

#include "tests/support/faulty_files.h"
#include "tests/tools/tools_fixture.h"

namespace kestro::test {
namespace {

using DuplicatesTest = OrganizerTest;

// Checks that FindDuplicates groups resources whose addresses share a key, and that FoldDuplicates
// merges such a group into its first copy. The tests build categories and resources through the
// fixture, adjust rows with SQL and compare the tables afterwards. The last one repeats a fold
// while file writes fail, reopening the database each time to see that it holds either the old
// state or the complete new one.
TEST_F(DuplicatesTest, CopiesOfOnePlaceAreGroupedWithTheirCategories) {
  TFMain& m = Start();
  const int32_t a = AddCategory("A", true);
  const int32_t first = AddResource("Example", "https://example.com/");
  const int32_t other = AddResource("Elsewhere", "https://elsewhere.example/");
  const int32_t b = AddCategory("B", true);
  const int32_t second = AddResource("Example again", "HTTPS://EXAMPLE.com:443#top");
  m.DBTView.Select(1);
  const int32_t third = AddResource("Example, third", "https://example.com");
  // The second copy is filed in A as well.
  Run("Insert Into Link (IdCat,IdRes) Values (" + std::to_string(a) + "," + std::to_string(second) +
      ")");
  const std::vector<TDuplicateGroup> groups = FindDuplicates("Res");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].key, "https://example.com/");
  ASSERT_EQ(groups[0].copies.size(), 3u);
  EXPECT_EQ(groups[0].copies[0].id, first);
  EXPECT_EQ(groups[0].copies[0].categories, (std::vector<int32_t>{a}));
  EXPECT_EQ(groups[0].copies[1].id, second);
  EXPECT_EQ(groups[0].copies[1].categories, (std::vector<int32_t>{a, b}));
  EXPECT_EQ(groups[0].copies[1].address, "HTTPS://EXAMPLE.com:443#top");
  EXPECT_EQ(groups[0].copies[2].id, third);
  EXPECT_EQ(groups[0].copies[2].categories, (std::vector<int32_t>{1}));
  (void)other;
}

// Two resources with empty addresses must not count as copies of each other.
TEST_F(DuplicatesTest, ADatabaseWithoutCopiesHasNoGroups) {
  Start();
  AddResource("One", "https://one.example/");
  AddResource("Two", "https://two.example/");
  AddResource("No address", "");
  AddResource("No address either", "");
  EXPECT_TRUE(FindDuplicates("Res").empty());
}

// The copies differ in each field a fold has to merge, so every merging rule shows in the result.
class FoldTest : public OrganizerTest {
 protected:
  // Three copies of one place in A, B and C; the second also in A,
  // marked, rated highest, visited; the third the oldest, its comment the
  // first's.
  void MakeCopies() {
    TFMain& m = Start();
    a_ = AddCategory("A", true);
    first_ = AddResource("Example", "https://example.com/", 2);
    b_ = AddCategory("B", true);
    second_ = AddResource("Example again", "https://EXAMPLE.com", 5);
    c_ = AddCategory("C", true);
    third_ = AddResource("Example", "https://example.com:443/#x", 1);
    Run("Insert Into Link (IdCat,IdRes) Values (" + std::to_string(a_) + "," +
        std::to_string(second_) + ")");
    // The extra filing in A was inserted directly, so NumCat is set by hand to match;
    // ExpectInvariants relies on that count.
    Run("Update Res Set NumCat=2, Mark=1, VizitDt='03.04.2025' Where IdRes=" +
        std::to_string(second_));
    Run("Update Res Set CommRes='first note' Where IdRes IN (" + std::to_string(first_) + "," +
        std::to_string(third_) + ")");
    Run("Update Res Set CommRes='second note' Where IdRes=" + std::to_string(second_));
    Run("Update Res Set AddDt='01.02.2020' Where IdRes=" + std::to_string(third_));
    m.DBTView.Select(1);
  }
  // Every filing names a resource and a category, and NumCat counts them.
  void ExpectInvariants() {
    // The joins drop filings whose resource or category is gone, so a dangling row makes the
    // counts differ.
    EXPECT_EQ(Sql("Select Count(*) From Link"),
              Sql("Select Count(*) From Link, Res Where Link.IdRes=Res.IdRes"));
    EXPECT_EQ(Sql("Select Count(*) From Link"),
              Sql("Select Count(*) From Link, Cat Where Link.IdCat=Cat.IdCat"));
    // A resource without filings has no row on the right, so it fails here too.
    EXPECT_EQ(Sql("Select IdRes, NumCat From Res Order By IdRes"),
              Sql("Select IdRes, Count(*) From Link Group By IdRes Order By IdRes"));
  }
  // Fixed sort orders make two snapshots comparable row by row.
  Strings Snapshot() {
    Strings rows = Sql("Select * From Res Order By IdRes");
    for (const std::string& r : Sql("Select IdCat, IdRes From Link Order By IdRes, IdCat"))
      rows.push_back(r);
    return rows;
  }
  int32_t a_ = 0, b_ = 0, c_ = 0, first_ = 0, second_ = 0, third_ = 0;
};

TEST_F(FoldTest, CopiesFoldIntoOneResourceFiledInAllTheirCategories) {
  MakeCopies();
  const std::vector<TDuplicateGroup> groups = FindDuplicates("Res");
  ASSERT_EQ(groups.size(), 1u);
  FoldDuplicates(M(), groups[0]);
  const std::string id = std::to_string(first_);
  // Resource 1 is the one a new database starts with.
  EXPECT_EQ(Sql("Select IdRes From Res Where IdRes<>1"), (Strings{id}));
  EXPECT_EQ(Sql("Select IdCat From Link Where IdRes=" + id + " Order By IdCat"),
            (Strings{std::to_string(a_), std::to_string(b_), std::to_string(c_)}));
  // The rating is the highest of 2, 5 and 1, and the mark comes from the second copy. Four filings
  // (A; B and A; C) become three, because A is shared.
  EXPECT_EQ(Sql("Select NmRes, Rating, Mark, NumCat From Res Where IdRes=" + id),
            (Strings{"Example|5|1|3"}));
  // The note shared by the first and third copies appears once, and only a title that differs from
  // the kept one is added.
  EXPECT_EQ(Sql("Select CommRes From Res Where IdRes=" + id),
            (Strings{"first note\n\nsecond note\nAlso titled: Example again"}));
  // The oldest AddDt, from the third copy, and the visit date of the second survive.
  EXPECT_EQ(Sql("Select AddDt, VizitDt From Res Where IdRes=" + id),
            Sql("Select AddDt, '' From Res Where IdRes=0 Union Select '01.02.2020', '03.04.2025' "
                "From Res Where IdRes=" +
                id));
  ExpectInvariants();
  EXPECT_TRUE(FindDuplicates("Res").empty());
}

TEST_F(FoldTest, AFoldCutOffByAFailingDiskIsWholeOrNotThereAtAll) {
  MakeCopies();
  Stop();
  TPFSManager::Instance().Clear();
  const std::string saved = dir_.Path("saved.kvb");
  std::filesystem::copy_file(File(), saved);
  Start();
  // The two permitted outcomes, taken from a fold with no failing writes.
  const Strings before = Snapshot();
  FoldDuplicates(M(), FindDuplicates("Res").at(0));
  const Strings after = Snapshot();
  // The N-th write to the file (or its journal) fails, and every one after.
  for (int64_t n = 1;; ++n) {
    Stop();
    TPFSManager::Instance().Clear();
    std::filesystem::copy_file(saved, File(), std::filesystem::copy_options::overwrite_existing);
    bool threw = false, reached = false;
    {
      FaultyFiles failing(n, FaultyFiles::TMode::Persistent, EIO);
      // The trailing * takes in the journal, whose name begins with the database's.
      failing.Only("write", File() + "*");
      Start();
      const std::vector<TDuplicateGroup> groups = FindDuplicates("Res");
      try {
        if (!groups.empty()) FoldDuplicates(M(), groups[0]);
      } catch (const std::exception&) {
        threw = true;
      }
      // Read before Stop, so it tells whether the failure came by the end of the fold.
      reached = failing.Reached();
      Stop();
    }
    TPFSManager::Instance().Clear();
    // Reopened with writes working again, after the block has ended the faults, so the snapshot
    // shows what the file really holds.
    Start();
    const Strings now = Snapshot();
    // A fold that threw must have left nothing behind; one that returned may show either whole
    // state, but no mixture.
    if (threw)
      EXPECT_EQ(now, before) << "write " << n;
    else
      EXPECT_TRUE(now == before || now == after) << "write " << n;
    ExpectInvariants();
    // Write n was never attempted, so there are no later ones to try; this last round was still
    // checked.
    if (!reached) break;
  }
}

}  // namespace
}  // namespace kestro::test
