// Start-up, OpenDb and closing of the main window.
#include <filesystem>
#include <fstream>

#include <unistd.h>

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
  EXPECT_EQ(view_.state, TDatabaseState::Writable);
  EXPECT_EQ(view_.status[2], "");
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
  EXPECT_EQ(view_.state, TDatabaseState::Closed);
  Stop();
  TPFSManager::Instance().Clear();
  EXPECT_EQ(ReadAll(foreign), before);
}

TEST_F(StartupTest, AFailedStartKeepsTheSavedViewModesAndPlaces) {
  Start();
  Stop();
  settings_.WriteInteger(kMainKey, "ShowMode", 3);
  settings_.WriteInteger(kMainKey, "CopyMoveMode", 2);
  settings_.WriteInteger(kMainKey, "LastCat", 1);
  settings_.WriteInteger(kMainKey, "LastRes", 1);
  std::ofstream(dir_.Path("Damaged.kvb")) << "not a database at all";
  Start({dir_.Path("Damaged.kvb")});
  EXPECT_FALSE(messages_.shown.empty());
  Stop();
  EXPECT_EQ(settings_.ReadInteger(kMainKey, "ShowMode"), 3);
  EXPECT_EQ(settings_.ReadInteger(kMainKey, "CopyMoveMode"), 2);
  EXPECT_EQ(settings_.ReadInteger(kMainKey, "LastCat"), 1);
  EXPECT_EQ(settings_.ReadInteger(kMainKey, "LastRes"), 1);
}

TEST_F(StartupTest, AFileOrFolderThatCannotBeWrittenOpensForReadingAndSaysSo) {
  Start();
  AddResource("kept");
  Stop();
  TPFSManager::Instance().Clear();
  const std::string readOnlyCaption =
      "Quorvel Kestro v 1.2 -  Manage \"" + File() + "\" (read-only)";
  struct Case {
    const char* what;
    std::filesystem::path path;
    std::filesystem::perms perms;
  } cases[] = {{"file", File(), std::filesystem::perms::owner_read},
               {"folder", dir_.Path(""),
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec}};
  for (const Case& c : cases) {
    const auto saved = std::filesystem::status(c.path).permissions();
    std::filesystem::permissions(c.path, c.perms);
    const std::vector<uint8_t> before = ReadAll(File());
    messages_.shown.clear();
    TFMain& m = Start();
    EXPECT_TRUE(messages_.shown.empty()) << c.what;
    EXPECT_EQ(view_.caption, readOnlyCaption) << c.what;
    EXPECT_EQ(view_.status[2], "read-only") << c.what;
    EXPECT_EQ(view_.state, TDatabaseState::ReadOnly) << c.what;
    EXPECT_EQ(ListIds().size(), 2u) << c.what;
    // A change that gets through anyway is refused in plain words, once.
    EXPECT_FALSE(m.Perform([&] { m.Exec(m.Qry, {"Delete From Res"}); })) << c.what;
    ASSERT_EQ(messages_.shown.size(), 1u) << c.what;
    EXPECT_EQ(messages_.shown[0],
              "\"" + File() + "\" can only be read: the file or its folder is read-only.")
        << c.what;
    Stop();
    TPFSManager::Instance().Clear();
    std::filesystem::permissions(c.path, saved);
    EXPECT_EQ(ReadAll(File()), before) << c.what;
    EXPECT_FALSE(std::filesystem::exists(File() + "-journal")) << c.what;
  }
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
