// Start-up, OpenDb and closing of the main window.
#include <filesystem>

#include "tests/organizer/organizer_fixture.h"
#include "tests/support/error_of.h"

namespace kestro::test {
namespace {

using StartupTest = OrganizerTest;

TEST_F(StartupTest, AFirstStartMakesANewOrganizerDatabaseAndWritesEveryValueAtClose) {
  TFMain& m = Start();
  EXPECT_TRUE(messages_.shown.empty()) << messages_.shown.front();
  EXPECT_EQ(settings_.ReadString(kMainKey, "File0"), File());
  EXPECT_EQ(view_.caption, "Quorvel Kestro v 1.2 -  Manage \"" + File() + "\"");
  EXPECT_EQ(m.ShowMode, 1);
  EXPECT_EQ(m.CopyMoveMode, 1);
  EXPECT_EQ(view_.status[0], " Show resources of current category");
  EXPECT_EQ(view_.status[1], "Drag & Drop mode: Copy ");
  EXPECT_EQ(view_.viewPressed, 1);
  EXPECT_EQ(view_.dragPressed, 1);
  // A new user sees "Common" and its first resource.
  EXPECT_EQ(m.CurCatId, 1);
  EXPECT_EQ(view_.categoryCaption, "Common");
  EXPECT_EQ(ListIds(), (Strings{"1"}));
  EXPECT_EQ(m.QryRes.FieldByName("NmRes").AsString(), "Quorvel Lab");
  EXPECT_EQ(m.HelpFile(), dir_.Path("bin/Kestro.hlp"));
  EXPECT_EQ(cursor_.depth, 0);
  Stop();
  for (const char* name : {"File0", "LastCat", "LastRes", "ShowMode", "CopyMoveMode", "SortMode"})
    EXPECT_TRUE(settings_.Has(kMainKey, name)) << name;
  EXPECT_EQ(settings_.ReadInteger(kMainKey, "LastCat"), 1);
  EXPECT_EQ(settings_.ReadInteger(kMainKey, "LastRes"), 1);
  EXPECT_EQ(settings_.ReadInteger(kMainKey, "SortMode"), 0);
}

TEST_F(StartupTest, TheModesAndTheLastPositionComeBack) {
  TFMain& m = Start();
  const int32_t tools = AddCategory("Tools");
  AddResource("Hammer");
  const int32_t saw = AddResource("Saw");
  Stop();
  settings_.WriteInteger(kMainKey, "ShowMode", 2);
  settings_.WriteInteger(kMainKey, "CopyMoveMode", 4);
  EXPECT_EQ(settings_.ReadInteger(kMainKey, "LastCat"), tools);
  EXPECT_EQ(settings_.ReadInteger(kMainKey, "LastRes"), saw);
  Start();
  TFMain& again = M();
  (void)m;
  EXPECT_EQ(again.ShowMode, 2);
  EXPECT_EQ(view_.viewPressed, 2);
  EXPECT_EQ(view_.status[0], " Show resources of current category and all subcategories");
  EXPECT_EQ(again.CopyMoveMode, 4);
  EXPECT_EQ(view_.status[1], "Drag & Drop mode: Move Marked");
  EXPECT_EQ(again.CurCatId, tools);
  EXPECT_EQ(CurrentRes(), saw);
}

TEST_F(StartupTest, ALastCategoryThatIsGoneLeavesTheFirstRowCurrent) {
  Start();
  const int32_t gone = AddCategory("Gone", true);
  Stop();
  EXPECT_EQ(settings_.ReadInteger(kMainKey, "LastCat"), gone);
  Start();
  Run("Delete From Cat Where IdCat=" + std::to_string(gone));
  Stop();
  settings_.WriteInteger(kMainKey, "LastCat", gone);
  TFMain& m = Start();
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_EQ(m.CurCatId, 1);
  EXPECT_EQ(m.DBTView.Selected(), 1);
}

TEST_F(StartupTest, AnArgumentNamesTheFileAndLeavesFile0Alone) {
  const std::string other = dir_.Path("Other.kvb");
  Start({other});
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_EQ(view_.caption, "Quorvel Kestro v 1.2 -  Manage \"" + other + "\"");
  EXPECT_FALSE(settings_.Has(kMainKey, "File0"));
  Stop();
  Start({other});
  EXPECT_EQ(ListIds(), (Strings{"1"}));
}

TEST_F(StartupTest, AFileThatIsNoOrganizerDatabaseIsReportedAndNeverWritten) {
  const std::string foreign = dir_.Path("Foreign.kvb");
  {
    TVellDatabase db("Other");
    db.SetDatabaseName("Other");
    db.SetDatabaseFileName(foreign);
    db.SetConnected(true);
    TVellQuery q;
    q.SetDatabaseName("Other");
    q.SetSQLText("Create Table T (a integer)");
    q.ExecSQL();
  }
  TPFSManager::Instance().Clear();
  const std::vector<uint8_t> before = ReadAll(foreign);
  TFMain& m = Start({foreign});
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_EQ(messages_.shown[0], "TVellDataset.OpenTable - table \"Res\" does not exist.");
  EXPECT_FALSE(m.QryRes.Active());
  EXPECT_EQ(cursor_.depth, 0);
  Stop();
  TPFSManager::Instance().Clear();
  EXPECT_EQ(ReadAll(foreign), before);
}

TEST_F(StartupTest, ACommentBeingTypedIsStoredAtClose) {
  TFMain& m = Start();
  m.TbRes.Edit();
  m.TbRes.FieldByName("CommRes").SetAsString("typed, not yet saved");
  Stop();
  Start();
  EXPECT_EQ(Sql("Select CommRes From Res Where IdRes=1"), (Strings{"typed, not yet saved"}));
}

TEST_F(StartupTest, SettingsThatCannotBeOpenedAreNeitherReadNorWritten) {
  settings_.SetOpenable(false);
  TFMain& m = Start();
  EXPECT_EQ(m.ShowMode, 0);
  EXPECT_TRUE(messages_.shown.empty());
  Stop();
  EXPECT_FALSE(settings_.Has(kMainKey, "ShowMode"));
}

}  // namespace
}  // namespace kestro::test
