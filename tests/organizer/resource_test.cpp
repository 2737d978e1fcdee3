// Resource operations, view modes and marking.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "engine/tables/integrity_check.h"

#include "tests/organizer/organizer_fixture.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temp_dir.h"

namespace kestro::test {
namespace {

using ResourceTest = OrganizerTest;

TEST_F(ResourceTest, AddingWithTheDialogsDefaults) {
  TFMain& m = Start();
  dialogs_.resource.push_back([&](TEdResForm& f) {
    EXPECT_EQ(f.caption, "Add new resource");
    EXPECT_EQ(f.rating, 1);
    EXPECT_EQ(f.type, 1);
    EXPECT_EQ(f.editResMode, 1);
    EXPECT_EQ(m.TbRes.State(), dsInsert);
    f.name = std::string(60, 't');  // cut to the 50 of TbRes
    f.path = "https://a.example/\"q\"";
    f.comment->DataSet()->FieldByName("CommRes").SetAsString("typed in the dialog");
    return true;
  });
  m.ActAddResExecute();
  EXPECT_EQ(Sql("Select IdRes, NmRes, PathRes, NumCat, Rating, TypeRes, AddDt, VizitDt, Mark, "
                "CommRes From Res Where IdRes=2"),
            (Strings{"2|" + std::string(50, 't') +
                     "|https://a.example/\"q\"|1|1|1|11.12.2026 10:30:00|||typed in the dialog"}));
  EXPECT_EQ(Sql("Select * From Link Where IdRes=2"), (Strings{"1|2"}));
  EXPECT_EQ(CurrentRes(), 2);  // the new row is selected
  EXPECT_EQ(m.EditResMode, 1);
  // Cancel stores nothing, not even the comment.
  dialogs_.resource.push_back([](TEdResForm& f) {
    f.comment->DataSet()->FieldByName("CommRes").SetAsString("lost");
    return false;
  });
  m.ActAddResExecute();
  EXPECT_EQ(Sql("Select Count(*) From Res"), (Strings{"2"}));
  // In the marked view a new resource is marked, so it shows there.
  m.ActViewMarkedExecute();
  const int32_t marked = AddResource("marked at once");
  EXPECT_EQ(Sql("Select Mark From Res Where IdRes=" + std::to_string(marked)), (Strings{"1"}));
  EXPECT_EQ(ListIds(), (Strings{std::to_string(marked)}));
  EXPECT_EQ(cursor_.depth, 0);
}

TEST_F(ResourceTest, EditingKeepsAnEmptyRatingAndStoresWholeTitles) {
  TFMain& m = Start();
  const int32_t id = AddResource("old", "p", 3, 2);
  dialogs_.resource.push_back([](TEdResForm& f) {
    EXPECT_EQ(f.caption, "Edit resource");
    EXPECT_EQ(f.name, "old");
    EXPECT_EQ(f.rating, 3);
    EXPECT_EQ(f.type, 2);
    f.name = std::string(60, 'n') + "\"";  // a statement keeps up to 70
    f.path = "C:\\dir with \"quotes\"";
    f.rating = 0;  // "empty": the stored rating stays
    f.type = 3;
    return true;
  });
  m.ActEdResExecute();
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_EQ(
      Sql("Select NmRes, PathRes, Rating, TypeRes From Res Where IdRes=" + std::to_string(id)),
      (Strings{std::string(60, 'n') + "\"|C:\\dir with \"quotes\"|3|3"}));
  EXPECT_EQ(CurrentRes(), id);
  dialogs_.resource.push_back([](TEdResForm& f) {
    f.rating = 5;
    return true;
  });
  m.ActEdResExecute();
  EXPECT_EQ(Sql("Select Rating From Res Where IdRes=" + std::to_string(id)), (Strings{"5"}));
  // A type the dialog does not offer is not written back.
  Run("Update Res Set TypeRes=4 Where IdRes=" + std::to_string(id));
  m.RelocResId = id;
  m.RefreshResList();
  dialogs_.resource.push_back([](TEdResForm& f) {
    EXPECT_EQ(f.type, -1);
    return true;
  });
  m.ActEdResExecute();
  EXPECT_EQ(Sql("Select TypeRes From Res Where IdRes=" + std::to_string(id)), (Strings{"4"}));
}

TEST_F(ResourceTest, RemovingFromACategoryAndAtTheLastFiling) {
  TFMain& m = Start();
  const int32_t a = AddCategory("A");
  const int32_t twice = AddResource("twice");
  const int32_t once = AddResource("once");
  m.DBTView.Select(1);
  const int32_t b = AddCategory("B");
  Run("Insert Into Link (IdCat,IdRes) Values (" + std::to_string(b) + "," + std::to_string(twice) +
      ")");
  Run("Update Res Set NumCat=2 Where IdRes=" + std::to_string(twice));
  m.DBTView.Select(a);
  ASSERT_TRUE(m.QryRes.Locate("IdRes", {TVTblValue::Integer(twice)}, 0));
  messages_.answers.push_back(false);  // Cancel first
  m.ActDelResExecute();
  EXPECT_EQ(messages_.asked.back(),
            "Are you sure you want to delete resource: \"twice\" from category: A");
  EXPECT_EQ(Sql("Select Count(*) From Link"), (Strings{"4"}));
  m.ActDelResExecute();
  EXPECT_EQ(Sql("Select NumCat From Res Where IdRes=" + std::to_string(twice)), (Strings{"1"}));
  EXPECT_EQ(Sql("Select IdCat From Link Where IdRes=" + std::to_string(twice)),
            (Strings{std::to_string(b)}));
  // The last filing deletes the resource; the row above becomes current,
  // for the first row the first row of the new list.
  EXPECT_EQ(ListIds(), (Strings{std::to_string(once)}));
  m.ActDelResExecute();
  EXPECT_EQ(Sql("Select Count(*) From Res Where IdRes=" + std::to_string(once)), (Strings{"0"}));
  EXPECT_TRUE(ListIds().empty());
  // In the substring view the filing selected in the category list goes.
  m.ActViewBySubstrExecute();
  m.ComboBoxSubStrChange("twi");
  ASSERT_EQ(ListIds(), (Strings{std::to_string(twice)}));
  ASSERT_TRUE(m.QryCat.Locate("IdCat", {TVTblValue::Integer(b)}, 0));
  m.ActDelResExecute();
  EXPECT_EQ(Sql("Select Count(*) From Res Where IdRes=" + std::to_string(twice)), (Strings{"0"}));
  EXPECT_EQ(Sql("Select Count(*) From Link Where IdRes=" + std::to_string(twice)), (Strings{"0"}));
}

// A resource that nothing opens was not visited: the failure is shown and
// the visit date stays.
TEST_F(ResourceTest, OpeningSetsTheVisitDateOnlyWhenTheResourceOpens) {
  TFMain& m = Start();
  m.ActOpenIEExecute();
  EXPECT_EQ(opener_.opened, (Strings{std::string(kMakerWebAddress)}));
  EXPECT_EQ(messages_.shown, (Strings{"Cannot open \"" + std::string(kMakerWebAddress) +
                                      "\": no program on this system opens it."}));
  EXPECT_EQ(Sql("Select VizitDt From Res Where IdRes=1"), (Strings{""}));
  opener_.opens = true;
  m.ActOpenIEExecute();
  EXPECT_EQ(Sql("Select VizitDt From Res Where IdRes=1"), (Strings{"11.12.2026"}));
  EXPECT_TRUE(m.NoDragOnce);
  EXPECT_FALSE(m.DBGMouseDown(true));  // the double click's press starts no drag
  EXPECT_TRUE(m.DBGMouseDown(true));
  EXPECT_FALSE(m.DBGMouseDown(false));
}

TEST_F(ResourceTest, TheCommentAndTheCategoryListFollowTheCurrentRow) {
  TFMain& m = Start();
  const int32_t a = AddCategory("A");
  const int32_t first = AddResource("first");
  const int32_t second = AddResource("second");
  m.QryRes.First();
  EXPECT_EQ(m.TbRes.FieldByName("IdRes").AsInteger(), first);
  m.QryRes.Next();
  EXPECT_EQ(m.TbRes.FieldByName("IdRes").AsInteger(), second);
  EXPECT_TRUE(view_.commentAvailable);
  EXPECT_EQ(m.QryCat.FieldByName("IdCat").AsInteger(), a);
  // A comment typed in the main window is saved when the editor is left.
  m.TbRes.Edit();
  m.TbRes.FieldByName("CommRes").SetAsString("about the second");
  m.DBREdExit();
  EXPECT_EQ(Sql("Select CommRes From Res Where IdRes=" + std::to_string(second)),
            (Strings{"about the second"}));
  // A row whose resource cannot be found hides the comment.
  Run("Delete From Res Where IdRes=" + std::to_string(first));
  m.QryRes.First();
  EXPECT_FALSE(view_.commentAvailable);
}

TEST_F(ResourceTest, TheFourViewModes) {
  TFMain& m = Start();
  const int32_t a = AddCategory("A");
  const int32_t inA = AddResource("alpha in A");
  const int32_t a1 = AddCategory("A1");
  const int32_t inA1 = AddResource("beta in A1");
  AddCategory("A11");
  const int32_t inA11 = AddResource("gamma in A11");
  Run("Insert Into Link (IdCat,IdRes) Values (" + std::to_string(a1) + "," + std::to_string(inA) +
      ")");
  m.DBTView.Select(a);
  m.ActViewAllResCatExecute();
  Strings ids = ListIds();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (Strings{std::to_string(inA), std::to_string(inA), std::to_string(inA1),
                          std::to_string(inA11)}));  // filed twice, listed twice
  // On a leaf: the same rows as mode 1.
  m.DBTView.Select(a1);
  const Strings subtreeOfLeafParent = ListIds();
  m.ActViewResMode1Execute();
  EXPECT_EQ(ListIds().size(), 2u);
  EXPECT_EQ(subtreeOfLeafParent.size(), 3u);
  // The marked view after marking all: every resource once.
  m.ActMarkResAllExecute();
  m.ActViewMarkedExecute();
  EXPECT_EQ(view_.status[0], " Show all marked resources");
  EXPECT_EQ(ListIds().size(), 4u);
  m.ActUnMarkResAllExecute();
  EXPECT_TRUE(ListIds().empty());
  // The substring view: everything at once, then by the text typed.
  m.ActViewBySubstrExecute();
  EXPECT_TRUE(view_.substringPanel);
  EXPECT_EQ(view_.substringCleared, 1);
  EXPECT_EQ(ListIds().size(), 4u);
  m.ComboBoxSubStrChange("a");
  EXPECT_EQ(ListIds().size(), 4u);  // one character changes nothing
  EXPECT_TRUE(view_.history.empty());
  m.ComboBoxSubStrChange("in");
  EXPECT_EQ(ListIds(), (Strings{std::to_string(inA), std::to_string(inA1), std::to_string(inA11)}));
  m.ComboBoxSubStrChange("ga");
  EXPECT_EQ(ListIds(), (Strings{std::to_string(inA11)}));
  EXPECT_EQ(view_.history, (Strings{"ga", "in"}));
  // Case counts unless the user turns it off (the "Aa" toggle).
  m.ComboBoxSubStrChange("GA");
  EXPECT_TRUE(ListIds().empty());
  m.SetSubstringIgnoresCase(true);
  m.ComboBoxSubStrChange("GA");
  EXPECT_EQ(ListIds(), (Strings{std::to_string(inA11)}));
  m.SetSubstringIgnoresCase(false);
  // A quote now searches like any character.
  Run("Update Res Set NmRes='say \"hi\"' Where IdRes=" + std::to_string(inA1));
  m.ComboBoxSubStrChange("\"hi");
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_EQ(ListIds(), (Strings{std::to_string(inA1)}));
  // Changing the category does not change the substring list.
  m.DBTView.Select(1);
  EXPECT_EQ(ListIds(), (Strings{std::to_string(inA1)}));
  EXPECT_EQ(cursor_.depth, 0);
  // The choice is kept between runs.
  m.SetSubstringIgnoresCase(true);
  Stop();
  EXPECT_EQ(settings_.ReadInteger(kMainKey, "SubstrIgnoreCase"), 1);
  EXPECT_TRUE(Start().SubstringIgnoresCase());
}

TEST_F(ResourceTest, MarkingOneByOneAndByCategory) {
  TFMain& m = Start();
  const int32_t a = AddCategory("A");
  const int32_t r1 = AddResource("r1");
  const int32_t r2 = AddResource("r2");
  const int32_t r3 = AddResource("r3");
  AddCategory("A1");
  const int32_t below = AddResource("below");
  m.DBTView.Select(a);
  m.QryRes.First();
  m.ActMarkResExecute();  // Ins: marks and moves on
  EXPECT_EQ(CurrentRes(), r2);
  EXPECT_TRUE(m.QryRes.Locate("IdRes", {TVTblValue::Integer(r1)}, 0));
  EXPECT_TRUE(m.RowMarked());
  m.QryRes.Locate("IdRes", {TVTblValue::Integer(r2)}, 0);
  m.ActMarkResExecute();
  EXPECT_EQ(CurrentRes(), r3);
  // In the marked view the row leaves and the one above becomes current.
  m.ActViewMarkedExecute();
  ASSERT_EQ(ListIds(), (Strings{std::to_string(r1), std::to_string(r2)}));
  m.QryRes.Locate("IdRes", {TVTblValue::Integer(r2)}, 0);
  m.ActMarkResExecute();
  EXPECT_EQ(ListIds(), (Strings{std::to_string(r1)}));
  EXPECT_EQ(CurrentRes(), r1);
  // A category's resources, not those of its sub-categories.
  m.ActViewResMode1Execute();
  m.ActMarkResOfCatExecute();
  EXPECT_EQ(Sql("Select IdRes From Res Where Mark=1"),
            (Strings{std::to_string(r1), std::to_string(r2), std::to_string(r3)}));
  EXPECT_EQ(Sql("Select Mark From Res Where IdRes=" + std::to_string(below)), (Strings{""}));
  m.ActUnMarkResOfCatExecute();
  EXPECT_TRUE(Sql("Select IdRes From Res Where Mark=1").empty());
  // A category without filings: no mark changes, no message.
  AddCategory("empty");
  m.ActMarkResOfCatExecute();
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_TRUE(Sql("Select IdRes From Res Where Mark=1").empty());
}

TEST_F(ResourceTest, DeletingTheMarkedResources) {
  TFMain& m = Start();
  const int32_t a = AddCategory("A");
  const int32_t r1 = AddResource("r1");
  const int32_t r2 = AddResource("r2");
  const int32_t keep = AddResource("keep");
  m.DBTView.Select(1);
  const int32_t b = AddCategory("B");
  Run("Insert Into Link (IdCat,IdRes) Values (" + std::to_string(b) + "," + std::to_string(r2) +
      ")");
  Run("Update Res Set Mark=1 Where IdRes In (" + std::to_string(r1) + "," + std::to_string(r2) +
      ")");
  messages_.answers.push_back(false);
  m.ActDelMarkedExecute();
  EXPECT_EQ(messages_.asked.back(), "Are you sure you want to delete All marked resources ?");
  EXPECT_EQ(Sql("Select Count(*) From Res"), (Strings{"4"}));
  m.ActDelMarkedExecute();
  EXPECT_EQ(Sql("Select IdRes From Res"), (Strings{"1", std::to_string(keep)}));
  EXPECT_EQ(Sql("Select IdCat, IdRes From Link"),
            (Strings{"1|1", std::to_string(a) + "|" + std::to_string(keep)}));
  EXPECT_EQ(Sql("Select Count(*) From Cat"), (Strings{"3"}));
}

}  // namespace
}  // namespace kestro::test

namespace kestro::test {
namespace {

// A user action answers first: its changes wait, however long ago the last
// write-out was, until the view, told once that the action (with the ones
// it ran) ended, asks for them.
TEST_F(ResourceTest, AnActionsChangesGoOutWhenTheViewAsksAfterIt) {
  ManualClock clock;
  TFMain& m = Start();
  const int32_t r = AddResource("r");
  m.CommitPendingChanges(true);
  const std::vector<uint8_t> before = ReadAll(File());
  clock.Advance(5000);
  ASSERT_TRUE(m.QryRes.Locate("IdRes", {TVTblValue::Integer(r)}, 0));
  const int ended = view_.actionsEnded;
  EXPECT_TRUE(m.Perform([&] { m.Perform([&] { m.ActMarkResExecute(); }); }));
  EXPECT_EQ(view_.actionsEnded, ended + 1);
  EXPECT_EQ(ReadAll(File()), before);
  m.CommitPendingChanges();
  EXPECT_NE(ReadAll(File()), before);
  Stop();
  Start();
  EXPECT_EQ(Sql("Select Mark From Res Where IdRes=" + std::to_string(r)), (Strings{"1"}));
}

// Saves write out at most once a second; the idle timer's call takes out
// what a last change left waiting, so it never waits for the next change.
TEST_F(ResourceTest, ALastChangeReachesTheDiskWithinASecond) {
  ManualClock clock;
  TFMain& m = Start();
  const int32_t r = AddResource("r");
  clock.Advance(5000);
  m.CommitPendingChanges();
  const std::vector<uint8_t> before = ReadAll(File());
  ASSERT_TRUE(m.QryRes.Locate("IdRes", {TVTblValue::Integer(r)}, 0));
  m.ActMarkResExecute();
  EXPECT_EQ(ReadAll(File()), before);  // saved, waiting for its second
  clock.Advance(500);
  m.CommitPendingChanges();
  EXPECT_EQ(ReadAll(File()), before);
  clock.Advance(500);
  m.CommitPendingChanges();
  EXPECT_NE(ReadAll(File()), before);
  // What is on the disk now is whole and holds the mark.
  const std::string copy = dir_.Path("AtThatMoment.kvb");
  std::filesystem::copy_file(File(), copy);
  std::FILE* report = std::fopen("/dev/null", "w");
  EXPECT_EQ(CheckDatabaseFile(copy, "", report), 0);
  std::fclose(report);
  Stop();
  Start({copy});
  EXPECT_EQ(Sql("Select Mark From Res Where IdRes=" + std::to_string(r)), (Strings{"1"}));
}

}  // namespace
}  // namespace kestro::test
