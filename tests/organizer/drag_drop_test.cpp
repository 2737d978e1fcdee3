// Drag and drop: the four resource drop modes with the preference boxes
// ticked and not, and category node drags.
#include <algorithm>

#include "tests/organizer/organizer_fixture.h"

namespace kestro::test {
namespace {

// Common(1) > A, Common > B, Common > C; r1 filed in A, r2 in A and C.
class DragDropTest : public OrganizerTest {
 protected:
  void SetUp() override {
    OrganizerTest::SetUp();
    Start();
    a = AddCategory("A");
    r1 = AddResource("r1");
    r2 = AddResource("r2");
    M().DBTView.Select(1);
    b = AddCategory("B");
    M().DBTView.Select(1);
    c = AddCategory("C");
    Run("Insert Into Link (IdCat,IdRes) Values (" + S(c) + "," + S(r2) + ")");
    Run("Update Res Set NumCat=2 Where IdRes=" + S(r2));
    M().DBTView.Select(a);
  }
  static std::string S(int32_t v) { return std::to_string(v); }
  // Starts a drag of `resource` from the list and drops it on `target`.
  void Drag(int32_t resource, int32_t target) {
    ASSERT_TRUE(M().QryRes.Locate("IdRes", {TVTblValue::Integer(resource)}, 0));
    ASSERT_TRUE(M().DBGMouseDown(true));
    M().DBGStartDrag();
    M().DBTViewDragDrop(target);
  }
  Strings Filings(int32_t resource) {
    return Sql("Select IdCat From Link Where IdRes=" + S(resource) + " Order By IdCat");
  }
  std::string NumCat(int32_t resource) {
    return Sql("Select NumCat From Res Where IdRes=" + S(resource)).at(0);
  }
  int32_t a = 0, b = 0, c = 0, r1 = 0, r2 = 0;
};

TEST_F(DragDropTest, CopyReturnsToTheSourceUnlessTheBoxIsTicked) {
  TFMain& m = M();
  m.ActCopyModeExecute();
  EXPECT_EQ(view_.status[1], "Drag & Drop mode: Copy ");
  Drag(r1, b);
  EXPECT_EQ(Filings(r1), (Strings{S(a), S(b)}));
  EXPECT_EQ(NumCat(r1), "2");
  EXPECT_EQ(m.CurCatId, a);  // back on the source
  EXPECT_EQ(CurrentRes(), r1);
  // Onto a category that holds it already: nothing, no message.
  Drag(r1, b);
  EXPECT_EQ(Filings(r1), (Strings{S(a), S(b)}));
  EXPECT_EQ(NumCat(r1), "2");
  EXPECT_TRUE(messages_.shown.empty());
  prefs_.copy = true;
  Drag(r1, c);
  EXPECT_EQ(m.CurCatId, c);  // stays on the target
  EXPECT_EQ(NumCat(r1), "3");
  EXPECT_EQ(CurrentRes(), r1);
}

TEST_F(DragDropTest, MoveRePointsTheFilingAndKeepsNumCat) {
  TFMain& m = M();
  m.ActMoveModeExecute();
  EXPECT_EQ(view_.status[1], "Drag & Drop mode: Move ");
  Drag(r1, b);
  EXPECT_EQ(Filings(r1), (Strings{S(b)}));
  EXPECT_EQ(NumCat(r1), "1");
  EXPECT_EQ(m.CurCatId, a);
  prefs_.move = true;
  // In the marked view the filing moved is the one selected in the
  // category list grid.
  Run("Update Res Set Mark=1 Where IdRes=" + S(r2));
  m.ActViewMarkedExecute();
  ASSERT_TRUE(m.QryRes.Locate("IdRes", {TVTblValue::Integer(r2)}, 0));
  ASSERT_TRUE(m.QryCat.Locate("IdCat", {TVTblValue::Integer(c)}, 0));
  m.DBGMouseDown(true);
  m.DBGStartDrag();
  EXPECT_EQ(m.DragCatId, c);
  m.DBTViewDragDrop(b);
  EXPECT_EQ(Filings(r2), (Strings{S(a), S(b)}));
  EXPECT_EQ(m.CurCatId, b);
}

TEST_F(DragDropTest, CopyMarkedFilesEachMarkedResourceOnce) {
  TFMain& m = M();
  Run("Update Res Set Mark=1 Where IdRes In (" + S(r1) + "," + S(r2) + ")");
  m.ActCopyMarkedModeExecute();
  EXPECT_EQ(view_.status[1], "Drag & Drop mode: Copy Marked ");
  Drag(r1, b);
  EXPECT_EQ(Filings(r1), (Strings{S(a), S(b)}));
  EXPECT_EQ(Filings(r2), (Strings{S(a), S(b), S(c)}));
  EXPECT_EQ(NumCat(r1), "2");
  EXPECT_EQ(NumCat(r2), "3");
  EXPECT_EQ(m.CurCatId, a);
  prefs_.copyMoveMarked = true;
  Drag(r1, c);
  EXPECT_EQ(NumCat(r2), "3");  // filed in C already: unchanged
  EXPECT_EQ(m.CurCatId, c);
}

TEST_F(DragDropTest, MoveMarkedLeavesAResourceInTheTargetAndAllButOneOfItsCategories) {
  TFMain& m = M();
  Run("Update Res Set Mark=1 Where IdRes=" + S(r2));
  m.ActMoveMarkedModeExecute();
  EXPECT_EQ(view_.status[1], "Drag & Drop mode: Move Marked");
  Drag(r2, b);
  const Strings filings = Filings(r2);
  ASSERT_EQ(filings.size(), 2u);
  EXPECT_NE(std::find(filings.begin(), filings.end(), S(b)), filings.end());
  EXPECT_TRUE(filings[0] == S(a) || filings[0] == S(c) || filings[1] == S(a) || filings[1] == S(c));
  EXPECT_EQ(NumCat(r2), "2");
  EXPECT_EQ(Filings(r1), (Strings{S(a)}));  // not marked
  EXPECT_EQ(m.CurCatId, a);
}

TEST_F(DragDropTest, CategoryNodesMoveAndCopyButNeverIntoThemselves) {
  TFMain& m = M();
  const int32_t a1 = [&] {
    m.DBTView.Select(a);
    return AddCategory("A1");
  }();
  m.DBTView.Select(a);
  // Onto itself or its own child: nothing.
  EXPECT_FALSE(m.DBTViewNodeDrop(a, a, false));
  EXPECT_FALSE(m.DBTViewNodeDrop(a, a1, false));
  EXPECT_EQ(Sql("Select IdPrCat From Cat Where IdCat=" + S(a)), (Strings{"1"}));
  // X onto Y: X becomes Y's child, with its subtree.
  EXPECT_TRUE(m.DBTViewNodeDrop(a, b, false));
  EXPECT_EQ(Sql("Select IdPrCat From Cat Where IdCat=" + S(a)), (Strings{S(b)}));
  EXPECT_EQ(m.DBTView.Find(a)->parent, b);
  EXPECT_TRUE(m.DBTView.IsInSubtree(a1, b));
  // With Ctrl: copies with new identifiers and no filings.
  const int32_t before = m.DBTView.HighestId();
  EXPECT_TRUE(m.DBTViewNodeDrop(a, c, true));
  EXPECT_EQ(
      Sql("Select IdCat, IdPrCat, NmCat From Cat Where IdCat>" + S(before)),
      (Strings{S(before + 1) + "|" + S(c) + "|A", S(before + 2) + "|" + S(before + 1) + "|A1"}));
  EXPECT_EQ(Sql("Select Count(*) From Link Where IdCat>" + S(before)), (Strings{"0"}));
  EXPECT_TRUE(m.DBTView.IsInSubtree(before + 2, c));
}

}  // namespace
}  // namespace kestro::test
