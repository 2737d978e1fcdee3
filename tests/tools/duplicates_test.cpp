// Resources that name one place, found group by group with their filings.
#include "tools/duplicates.h"

#include "tests/tools/tools_fixture.h"

namespace kestro::test {
namespace {

using DuplicatesTest = OrganizerTest;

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

TEST_F(DuplicatesTest, ADatabaseWithoutCopiesHasNoGroups) {
  Start();
  AddResource("One", "https://one.example/");
  AddResource("Two", "https://two.example/");
  AddResource("No address", "");
  AddResource("No address either", "");
  EXPECT_TRUE(FindDuplicates("Res").empty());
}

}  // namespace
}  // namespace kestro::test
