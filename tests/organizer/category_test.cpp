// Category operations: adding, editing, renaming, deleting with the
// subtree, the change handling, the automatic switch and the jump.
#include "tests/organizer/organizer_fixture.h"

namespace kestro::test {
namespace {

using CategoryTest = OrganizerTest;

TEST_F(CategoryTest, AddingAsRootChildOrSiblingAndTheDialogsState) {
  TFMain& m = Start();
  const int32_t tools = AddCategory("Tools", false, "Hand tools");
  EXPECT_EQ(dialogs_.lastCategory.caption, "Add new category");
  EXPECT_EQ(dialogs_.lastCategory.asChildCaption, "Add as child of Category : \"Common\"");
  EXPECT_EQ(
      Sql("Select IdCat, IdPrCat, NmCat, CommCat From Cat Where IdCat=" + std::to_string(tools)),
      (Strings{"2|1|Tools|Hand tools"}));
  EXPECT_EQ(m.CurCatId, tools);
  EXPECT_EQ(view_.categoryCaption, "Hand tools");  // the comment stands for the name
  // A root ends with IdPrCat 0, not with its own identifier.
  const int32_t root = AddCategory("Archive", true);
  EXPECT_EQ(Sql("Select IdPrCat From Cat Where IdCat=" + std::to_string(root)), (Strings{"0"}));
  EXPECT_EQ(m.DBTView.Find(root)->parent, 0);
  // Neither box ticked: a sibling of the current one.
  dialogs_.category.push_back([](TEdCatForm& f) {
    f.name = "Beside";
    f.asRoot = f.asChild = false;
    return true;
  });
  m.DBTView.Select(tools);
  m.ActAddCatExecute();
  EXPECT_EQ(Sql("Select IdPrCat From Cat Where NmCat=\"Beside\""), (Strings{"1"}));
  // The dialog keeps its ticks: "Make root" shows ticked after an addition as root.
  AddCategory("Another root", true);
  dialogs_.category.push_back([](TEdCatForm& f) {
    EXPECT_TRUE(f.asRoot);
    EXPECT_EQ(f.asRootCaption, "Make root");
    EXPECT_FALSE(f.asChildVisible);
    return false;  // Cancel changes nothing
  });
  m.ActEdCatExecute();
  EXPECT_EQ(Sql("Select Count(*) From Cat"), (Strings{"5"}));
  // Cancel when adding changes nothing either.
  dialogs_.category.push_back([](TEdCatForm&) { return false; });
  m.ActAddCatExecute();
  EXPECT_EQ(Sql("Select Count(*) From Cat"), (Strings{"5"}));
  EXPECT_EQ(cursor_.depth, 0);
}

TEST_F(CategoryTest, AChildOfNothingIsARootAndTheFirstIdentifierIsOne) {
  TFMain& m = Start();
  Run("Delete From Link");
  Run("Delete From Res");
  Run("Delete From Cat");
  m.TbCat.Close();
  m.TbCat.Open();
  EXPECT_EQ(m.DBTView.Count(), 0u);
  const int32_t first = AddCategory("First");  // "Add as child" ticked, nothing selected
  EXPECT_EQ(first, 1);
  EXPECT_EQ(Sql("Select IdCat, IdPrCat, NmCat From Cat"), (Strings{"1|0|First"}));
}

TEST_F(CategoryTest, EditingRenamesAndMakesRoot) {
  TFMain& m = Start();
  const int32_t tools = AddCategory("Tools");
  dialogs_.category.push_back([](TEdCatForm& f) {
    EXPECT_EQ(f.name, "Tools");
    EXPECT_EQ(f.caption, "Edit category");
    f.name = "Gear";
    f.comment = "Now a root";
    f.asRoot = true;
    return true;
  });
  m.ActEdCatExecute();
  EXPECT_EQ(Sql("Select IdPrCat, NmCat, CommCat From Cat Where IdCat=" + std::to_string(tools)),
            (Strings{"0|Gear|Now a root"}));
  EXPECT_EQ(m.DBTView.Find(tools)->parent, 0);
  EXPECT_EQ(m.DBTView.Find(tools)->name, "Gear");
  // Renaming in place.
  m.DBTViewEdited("Gear & \"Tackle\"");
  EXPECT_EQ(Sql("Select NmCat From Cat Where IdCat=" + std::to_string(tools)),
            (Strings{"Gear & \"Tackle\""}));
  // The captions and the current resource's category list show the new
  // name at once.
  AddCategory("Plain");
  AddResource("In plain");
  m.DBTViewEdited("Renamed");
  EXPECT_EQ(view_.categoryCaption, "Renamed");
  ASSERT_TRUE(m.QryCat.Locate("IdCat", {TVTblValue::Integer(m.CurCatId)}, 0));
  EXPECT_EQ(m.QryCat.FieldByName("NmCat").AsString(), "Renamed");
}

TEST_F(CategoryTest, QuotesInNamesAndCommentsAreStoredAsTyped) {
  TFMain& m = Start();
  const int32_t id = AddCategory("Say \"hi\"", false, "a \"quoted\" comment");
  dialogs_.category.push_back([](TEdCatForm& f) {
    f.name = "\"Edited\"";
    f.comment = "\"";
    f.asRoot = false;
    return true;
  });
  m.ActEdCatExecute();
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_EQ(Sql("Select NmCat, CommCat From Cat Where IdCat=" + std::to_string(id)),
            (Strings{"\"Edited\"|\""}));
}

// Common(1) > A > A1 > A2, Common > B; resources in A, A1 and B.
TEST_F(CategoryTest, DeletingASubtreeCountsFilingsDown) {
  TFMain& m = Start();
  const int32_t a = AddCategory("A");
  const int32_t onlyA = AddResource("only in A");
  const int32_t a1 = AddCategory("A1");
  const int32_t inside = AddResource("twice inside");
  const int32_t a2 = AddCategory("A2");
  m.DBTView.Select(1);
  const int32_t b = AddCategory("B");
  const int32_t outside = AddResource("in B and A1");
  // File `inside` in A as well and `outside` in A1, as a copy drop does.
  Run("Insert Into Link (IdCat,IdRes) Values (" + std::to_string(a) + "," + std::to_string(inside) +
      ")");
  Run("Update Res Set NumCat=2 Where IdRes=" + std::to_string(inside));
  Run("Insert Into Link (IdCat,IdRes) Values (" + std::to_string(a1) + "," +
      std::to_string(outside) + ")");
  Run("Update Res Set NumCat=2 Where IdRes=" + std::to_string(outside));
  m.DBTView.Select(a);
  m.ActDelCatExecute();
  EXPECT_EQ(dialogs_.lastDeletion.lines,
            (Strings{"Are you sure?", "You want to delete category:", "\"A\"",
                     "all it subcategories and all resources belong to?"}));
  EXPECT_EQ(dialogs_.lastDeletionGrid, (Strings{"A1", "A2"}));
  EXPECT_EQ(dialogs_.lastDeletion.subcategoryCount, 2);
  EXPECT_EQ(dialogs_.lastDeletion.resourceCount, 2);  // "only in A", "twice inside"
  EXPECT_EQ(dialogs_.lastDeletion.filingCount, 4);
  EXPECT_TRUE(progress_.writing);
  EXPECT_EQ(progress_.categoryRange, 3);
  EXPECT_EQ(progress_.categorySteps, 3);
  EXPECT_FALSE(progress_.visible);
  EXPECT_EQ(Sql("Select IdCat From Cat"), (Strings{"1", std::to_string(b)}));
  EXPECT_EQ(Sql("Select IdRes, NumCat From Res"), (Strings{"1|1", std::to_string(outside) + "|1"}));
  EXPECT_EQ(Sql("Select IdCat, IdRes From Link"),
            (Strings{"1|1", std::to_string(b) + "|" + std::to_string(outside)}));
  (void)onlyA, (void)a2;
  // The parent is current again, the tree shows no deleted node.
  EXPECT_EQ(m.CurCatId, 1);
  EXPECT_EQ(m.DBTView.Find(a), nullptr);
  EXPECT_EQ(m.DBTView.Find(a2), nullptr);
  EXPECT_EQ(cursor_.depth, 0);
}

TEST_F(CategoryTest, CancellingTheCountingWritesNothing) {
  TFMain& m = Start();
  const int32_t a = AddCategory("A");
  AddResource("in A");
  AddCategory("A1");
  AddResource("in A1");
  m.DBTView.Select(a);
  progress_.cancelAfter = 1;
  int confirmations = 0;
  dialogs_.deletion.push_back([&](const TDelCatForm&) { return ++confirmations, true; });
  m.ActDelCatExecute();
  EXPECT_EQ(confirmations, 0);
  EXPECT_FALSE(progress_.writing);
  EXPECT_FALSE(progress_.visible);
  EXPECT_EQ(Sql("Select Count(*) From Cat"), (Strings{"3"}));
  EXPECT_EQ(Sql("Select Count(*) From Link"), (Strings{"3"}));
  EXPECT_EQ(Sql("Select Count(*) From Res"), (Strings{"3"}));
}

TEST_F(CategoryTest, DeletingARootAndCancelling) {
  TFMain& m = Start();
  const int32_t root = AddCategory("Root", true);
  AddResource("r");
  dialogs_.deletion.push_back([](const TDelCatForm&) { return false; });
  m.ActDelCatExecute();
  EXPECT_EQ(Sql("Select Count(*) From Cat"), (Strings{"2"}));
  EXPECT_TRUE(dialogs_.lastDeletionGrid.empty());  // a leaf: an empty grid
  m.DBTView.Select(root);
  m.ActDelCatExecute();
  EXPECT_EQ(Sql("Select Count(*) From Cat"), (Strings{"1"}));
  EXPECT_EQ(Sql("Select Count(*) From Res"), (Strings{"1"}));
  // After deleting a root the first row of the table is current.
  EXPECT_EQ(m.CurCatId, 1);
}

TEST_F(CategoryTest, CollectCatTreeListsLevelByLevelAndSurvivesACycle) {
  TFMain& m = Start();
  Run("Insert Into Cat (IdCat,IdPrCat,NmCat) Values (5,0,\"c5\")");
  Run("Insert Into Cat (IdCat,IdPrCat,NmCat) Values (7,5,\"c7\")");
  Run("Insert Into Cat (IdCat,IdPrCat,NmCat) Values (9,5,\"c9\")");
  Run("Insert Into Cat (IdCat,IdPrCat,NmCat) Values (12,7,\"c12\")");
  EXPECT_EQ(m.CollectCatTree(5), "5,7,9,12");
  // List, read through TbList (List is kept in memory while it is open).
  Strings list;
  for (m.TbList.First(); !m.TbList.Eof(); m.TbList.Next())
    list.push_back(m.TbList.FieldByName("IdItem").AsString());
  EXPECT_EQ(list, (Strings{"7", "9", "12", "5"}));
  // A damaged table: 20 and 21 are each other's parent.
  Run("Insert Into Cat (IdCat,IdPrCat,NmCat) Values (20,21,\"c20\")");
  Run("Insert Into Cat (IdCat,IdPrCat,NmCat) Values (21,20,\"c21\")");
  EXPECT_EQ(m.CollectCatTree(20, false), "20,21,20");
  // The tree shows both all the same.
  m.DBTView.Rebuild();
  EXPECT_NE(m.DBTView.Find(20), nullptr);
  EXPECT_NE(m.DBTView.Find(21), nullptr);
  EXPECT_FALSE(m.DBTView.IsInSubtree(20, 5));
}

TEST_F(CategoryTest, ClicksSwitchTheViewAndDoubleClicksJump) {
  TFMain& m = Start();
  const int32_t a = AddCategory("A");
  const int32_t r = AddResource("filed twice");
  m.DBTView.Select(1);
  const int32_t b = AddCategory("B");
  Run("Insert Into Link (IdCat,IdRes) Values (" + std::to_string(b) + "," + std::to_string(r) +
      ")");
  m.ActViewMarkedExecute();
  m.DBTViewClick();
  EXPECT_EQ(m.ShowMode, 1);
  m.ActViewAllResCatExecute();
  m.DBTViewClick();
  EXPECT_EQ(m.ShowMode, 2);  // never switches from the subtree view
  prefs_.autoSwitch = false;
  m.ActViewMarkedExecute();
  m.DBTViewClick();
  EXPECT_EQ(m.ShowMode, 3);
  // From B's list, the category list grid jumps to A with the same resource.
  m.ActViewResMode1Execute();
  m.DBTView.Select(b);
  EXPECT_EQ(CurrentRes(), r);
  ASSERT_TRUE(m.QryCat.Locate("IdCat", {TVTblValue::Integer(a)}, 0));
  m.DBGCatDblClick();
  EXPECT_EQ(m.CurCatId, a);
  EXPECT_EQ(CurrentRes(), r);
}

}  // namespace
}  // namespace kestro::test
