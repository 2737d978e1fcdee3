// Database files through the main window's actions: new, open, save-as,
// the merge, and passwords, over real files with scripted dialogs.
#include <filesystem>
#include <set>

#include <sys/stat.h>

#include "engine/container/recode.h"
#include "engine/container/single_file_system.h"
#include "engine/dataset/table_list.h"
#include "engine/tables/integrity_check.h"

#include "tests/organizer/organizer_fixture.h"
#include "tests/support/faulty_files.h"

namespace kestro::test {
namespace {

// Adds what these tests share: queued answers for the file dialog, a second database built by the
// same start and stop, and a file's raw bytes for comparisons before and after. An answer is
// queued before the action that asks for it. A file is normally read once its database has been
// closed or the window stopped.
class DatabaseFilesTest : public OrganizerTest {
 protected:
  std::string Path(const std::string& name) { return dir_.Path(name); }
  // Answers the next database-file dialog with `name` (and the marked box).
  void Choose(const std::string& name, bool marked = false) {
    // The answer runs later, when the action opens its dialog, so name and marked are captured by
    // copy; references to them would dangle by then. Returning true accepts the dialog.
    dialogs_.file.push_back([=](TNewDbForm& f) {
      f.name = name;
      f.marked = marked;
      return true;
    });
  }
  // A second organizer database at `file`, made through its own window.
  void MakeOther(const std::string& file, const std::function<void()>& fill) {
    // Stops a window that is already running, so callers do not use an earlier TFMain reference
    // afterwards but call Start again.
    Stop();
    Start({file});
    fill();
    Stop();
    TPFSManager::Instance().Clear();
  }
  // A missing file reads as empty, so a comparison with expected contents fails as a plain
  // mismatch.
  std::vector<uint8_t> Bytes(const std::string& file) {
    return std::filesystem::exists(file) ? ReadAll(file) : std::vector<uint8_t>();
  }
  // Returns the number of problems found, 0 for a sound file, and sends the written report to
  // /dev/null. An empty password is for a file without encryption.
  int Check(const std::string& file, const std::string& password) {
    std::FILE* sink = std::fopen("/dev/null", "w");
    const int problems = CheckDatabaseFile(file, password, sink);
    std::fclose(sink);
    return problems;
  }
};

TEST_F(DatabaseFilesTest, NewDatabasesAndTheProposedName) {
  TFMain& m = Start();
  // Numbers 1 and 2 are taken, so the proposal is 3. The two files hold three bytes each and are
  // no databases.
  for (const char* n : {"Kestro1.kvb", "Kestro2.kvb"}) WriteAll(Path(n), {1, 2, 3});
  EXPECT_EQ(m.ProposedName(), Path("Kestro3.kvb"));
  AddCategory("Only in the first");
  // The open file's own name: in use.
  Choose(File());
  m.ActNewDBExecute();
  EXPECT_EQ(messages_.shown.back(),
            "Can not create new database with this file name because it is in use.");
  // A new one: the window switches to it and File0 follows.
  Choose(Path("Kestro3.kvb"));
  m.ActNewDBExecute();
  EXPECT_EQ(dialogs_.lastFile.caption, "Create new database");
  EXPECT_EQ(view_.caption, "Quorvel Kestro v 1.2 -  Manage \"" + Path("Kestro3.kvb") + "\"");
  // The new database has its one starting category and resource; the category added above stayed
  // in the first file.
  EXPECT_EQ(m.DBTView.Count(), 1u);
  EXPECT_EQ(ListIds(), (Strings{"1"}));
  EXPECT_EQ(settings_.ReadString(kMainKey, "File0"), Path("Kestro3.kvb"));
  // On the name of an existing organizer database: its error, and back.
  Stop();
  messages_.shown.clear();
  // The setting names Kestro3.kvb since the switch, so it is put back for the next start to begin
  // on the first database.
  settings_.WriteString(kMainKey, "File0", File());
  Start();
  TFMain& again = M();
  Choose(Path("Kestro3.kvb"));
  again.ActNewDBExecute();
  ASSERT_EQ(messages_.shown.size(), 1u);
  // The refusal comes from creating a table that is already there. The text is searched rather
  // than compared whole, so words around it do not matter.
  EXPECT_NE(messages_.shown[0].find("Table 'List' already exists"), std::string::npos)
      << messages_.shown[0];
  EXPECT_EQ(again.EDb.DatabaseFileName(), File());
  EXPECT_TRUE(again.EDb.Connected());
  EXPECT_TRUE(again.QryRes.Active());
}

TEST_F(DatabaseFilesTest, OpeningGoesBackWhenTheFileIsMissingOrForeign) {
  // Made before Start, because MakeOther stops the running window.
  MakeOther(Path("Other.kvb"), [this] { AddResource("in the other"); });
  TFMain& m = Start();
  const std::string before = m.EDb.DatabaseFileName();
  Choose(Path("Missing.kvb"));
  m.ActOpenDBExecute();
  EXPECT_FALSE(std::filesystem::exists(Path("Missing.kvb")));  // opening makes no file
  EXPECT_EQ(messages_.shown.back(),
            "Cannot open \"" + Path("Missing.kvb") + "\": the file does not exist.");
  // 600 equal bytes are no database. The contents are kept to show that the failed opening writes
  // nothing into the file.
  WriteAll(Path("Foreign.kvb"), std::vector<uint8_t>(600, 7));
  const std::vector<uint8_t> foreign = Bytes(Path("Foreign.kvb"));
  Choose(Path("Foreign.kvb"));
  m.ActOpenDBExecute();
  EXPECT_EQ(Bytes(Path("Foreign.kvb")), foreign);
  EXPECT_EQ(m.EDb.DatabaseFileName(), before);  // back on the database it had
  EXPECT_TRUE(m.QryRes.Active());
  EXPECT_EQ(settings_.ReadString(kMainKey, "File0"), File());
  // Another organizer database: its resources, File0 follows.
  Choose(Path("Other.kvb"));
  m.ActOpenDBExecute();
  EXPECT_EQ(m.EDb.DatabaseFileName(), Path("Other.kvb"));
  // Resource 1 comes with every new database; 2 is the one added through MakeOther.
  EXPECT_EQ(ListIds(), (Strings{"1", "2"}));
  EXPECT_EQ(settings_.ReadString(kMainKey, "File0"), Path("Other.kvb"));
}

TEST_F(DatabaseFilesTest, SaveAsMakesAByteIdenticalCopyAndGoesOnThere) {
  TFMain& m = Start();
  AddResource("before the copy");
  Choose(File());
  m.ActSaveDbAsExecute();
  EXPECT_EQ(messages_.shown.back(), "Can not copy to the same file.");
  // The copy is the file as it was when it was closed.
  m.CloseDb();
  // Read while the database is closed, so that the bytes are the final ones, and reopened for the
  // action that follows.
  const std::vector<uint8_t> original = Bytes(File());
  m.OpenDb();
  Choose(Path("Copy.kvb"));
  m.ActSaveDbAsExecute();
  EXPECT_EQ(Bytes(Path("Copy.kvb")), original);
  EXPECT_EQ(m.EDb.DatabaseFileName(), Path("Copy.kvb"));
  // This change has to land in the copy alone: below, the first file still equals its old bytes
  // and the copy no longer does.
  AddResource("only in the copy");
  Stop();
  TPFSManager::Instance().Clear();
  EXPECT_EQ(Bytes(File()), original);
  EXPECT_NE(Bytes(Path("Copy.kvb")), original);
  // A copy that cannot be made (a file stands where its folder should be):
  // no file under the target name, the original open again, the error
  // shown.
  WriteAll(Path("NotAFolder"), {1});
  TFMain& back = Start({File()});
  messages_.shown.clear();
  Choose(Path("NotAFolder/Failed.kvb"));
  back.ActSaveDbAsExecute();
  EXPECT_EQ(messages_.shown, (Strings{"Cannot create file \"" + Path("NotAFolder/Failed.kvb") +
                                      "\". Not a directory"}));
  EXPECT_EQ(back.EDb.DatabaseFileName(), File());
  EXPECT_TRUE(back.QryRes.Active());
  // The disk fills up after the copy's first write: nothing under the
  // target name, no temporary left, an existing target kept.
  WriteAll(Path("Full.kvb"), {1, 2, 3});
  messages_.shown.clear();
  Choose(Path("Full.kvb"));
  {
    // The fault strikes only writes to names such as .Full.kvb.*, the temporary beside the target.
    // Reached() proves that it did strike; without that the test could pass without meeting a full
    // disk. Leaving the block ends the fault before the checks.
    FaultyFiles full(1, FaultyFiles::TMode::Persistent, ENOSPC);
    full.Only("write", Path(".Full.kvb.*"));
    back.ActSaveDbAsExecute();
    EXPECT_TRUE(full.Reached());
  }
  EXPECT_EQ(Bytes(Path("Full.kvb")), (std::vector<uint8_t>{1, 2, 3}));
  // rfind with position 0 can match only at the start of the name, so npos means that the name
  // does not begin with the temporary's prefix.
  for (const auto& e : std::filesystem::directory_iterator(dir_.Dir()))
    EXPECT_EQ(e.path().filename().string().rfind(".Full.kvb.", 0), std::string::npos) << e.path();
  // The message names the target the user chose and not the temporary that failed.
  EXPECT_EQ(messages_.shown,
            (Strings{"Cannot write file \"" + Path("Full.kvb") + "\". No space left on device"}));
  EXPECT_EQ(back.EDb.DatabaseFileName(), File());
  EXPECT_TRUE(back.QryRes.Active());
  Stop();
  // A target folder without permission (not for root, who may write anywhere).
  if (::geteuid() != 0) {
    // Mode 0500 lets the folder be listed and entered but no file be created in it. The mode is
    // set back at the end so that the folder can be removed.
    std::filesystem::create_directory(Path("locked"));
    ::chmod(Path("locked").c_str(), 0500);
    TFMain& again = Start({File()});
    Choose(Path("locked/Copy.kvb"));
    again.ActSaveDbAsExecute();
    EXPECT_FALSE(std::filesystem::exists(Path("locked/Copy.kvb")));
    EXPECT_EQ(again.EDb.DatabaseFileName(), File());
    EXPECT_TRUE(again.QryRes.Active());
    ::chmod(Path("locked").c_str(), 0700);
  }
}

TEST_F(DatabaseFilesTest, CopyDbFileLeavesNoHalfFile) {
  WriteAll(Path("source.bin"), std::vector<uint8_t>(100000, 9));
  WriteAll(Path("target.bin"), {1, 2, 3});
  // An existing target is replaced whole: three bytes before, 100000 after. No window is needed
  // for the call.
  TFMain::CopyDbFile(Path("source.bin"), Path("target.bin"));
  EXPECT_EQ(Bytes(Path("target.bin")), Bytes(Path("source.bin")));
  // A target that cannot be written keeps what it held: a full disk, and
  // a read-only target, which is refused before anything is written.
  WriteAll(Path("target.bin"), {1, 2, 3});
  {
    FaultyFiles full(1, FaultyFiles::TMode::Persistent, ENOSPC);
    full.Only("write", Path(".target.bin.*"));
    EXPECT_THROW(TFMain::CopyDbFile(Path("source.bin"), Path("target.bin")), std::exception);
  }
  EXPECT_EQ(Bytes(Path("target.bin")), (std::vector<uint8_t>{1, 2, 3}));
  ::chmod(Path("target.bin").c_str(), 0444);
  // Renaming a temporary over the target would work in spite of mode 0444, since POSIX asks for
  // write permission on the folder and not on the file replaced. The refusal therefore has to come
  // from a look at the target itself.
  EXPECT_THROW(TFMain::CopyDbFile(Path("source.bin"), Path("target.bin")), std::exception);
  EXPECT_EQ(Bytes(Path("target.bin")), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(DatabaseFilesTest, AFullMergeShiftsEveryIdentifier) {
  MakeOther(Path("Other.kvb"), [this] {
    AddCategory("Child of Common");  // 2, child of 1
    AddResource("r2", "p2", 3, 2);   // 2, filed in 2
    Run("Update Res Set Mark=1, CommRes='note' Where IdRes=2");
  });
  TFMain& m = Start();
  // These rows set the highest identifiers to 7 and 40, with gaps below them, so the shift is 7
  // for categories and 40 for resources.
  Run("Insert Into Cat (IdCat,IdPrCat,NmCat) Values (7,0,\"seven\")");
  Run("Insert Into Res (IdRes,NmRes,NumCat) Values (40,\"forty\",1)");
  Run("Insert Into Link (IdCat,IdRes) Values (7,40)");
  // The rows above were written by SQL, past the window's table, which is reopened to take them
  // in.
  m.TbCat.Close();
  m.TbCat.Open();
  Choose(Path("Other.kvb"));
  m.ActAddDbExecute();
  EXPECT_EQ(messages_.asked.back(),
            "Are you sure you want to add resources from another database ");
  // 1 becomes 1 + 7 = 8 and 2 becomes 9. The parent moves along, from 1 to 8, while the 0 of a
  // root stays 0.
  EXPECT_EQ(Sql("Select IdCat, IdPrCat, NmCat From Cat Where IdCat>7"),
            (Strings{"8|0|Common", "9|8|Child of Common"}));
  // 1 and 2 become 41 and 42. The starting resource has no rating, type, mark or comment, and
  // those fields stay empty.
  EXPECT_EQ(
      Sql("Select IdRes, NmRes, PathRes, NumCat, Rating, TypeRes, Mark, CommRes From Res "
          "Where IdRes>40"),
      (Strings{"41|Quorvel Lab|https://quorvel.example/kestro|1||||", "42|r2|p2|1|3|2|1|note"}));
  // Both halves of a filing shift by their own amount: (1, 1) becomes (8, 41) and (2, 2) becomes
  // (9, 42).
  EXPECT_EQ(Sql("Select IdCat, IdRes From Link Where IdRes>40 Order By IdRes"),
            (Strings{"8|41", "9|42"}));
  EXPECT_EQ(settings_.ReadString(kAddDbKey, "File0"), Path("Other.kvb"));
  EXPECT_NE(m.DBTView.Find(9), nullptr);
  EXPECT_FALSE(m.EDb2.Connected());
}

TEST_F(DatabaseFilesTest, AMarkedOnlyMergeFilesThemInTheCurrentCategory) {
  MakeOther(Path("Other.kvb"), [this] {
    for (const char* n : {"m1", "m2", "m3", "not marked"}) AddResource(n);
    // In Like the underscore stands for exactly one character, so m1, m2 and m3 match and "not
    // marked" does not.
    Run("Update Res Set Mark=1 Where NmRes Like 'm_'");
  });
  TFMain& m = Start();
  const int32_t here = AddCategory("Here");
  // Taken before the merge, so that rows above it are the merged ones, numbered on from the
  // highest identifier.
  const int32_t maxRes = std::stoi(Sql("Select Max(IdRes) From Res").at(0));
  Choose(Path("Other.kvb"), true);
  m.ActAddDbExecute();
  EXPECT_EQ(dialogs_.lastFile.markedCaption, "Only marked resources to category: \"Here\"");
  const std::string r = std::to_string(maxRes);
  EXPECT_EQ(Sql("Select IdRes, NmRes, NumCat, Mark From Res Where IdRes>" + r),
            (Strings{std::to_string(maxRes + 1) + "|m1|1|1", std::to_string(maxRes + 2) + "|m2|1|1",
                     std::to_string(maxRes + 3) + "|m3|1|1"}));
  // Distinct shows that the current category is the only one used, and the count below that each
  // resource is filed once.
  EXPECT_EQ(Sql("Select Distinct IdCat From Link Where IdRes>" + r),
            (Strings{std::to_string(here)}));
  EXPECT_EQ(Sql("Select Count(*) From Link Where IdRes>" + r), (Strings{"3"}));
  EXPECT_EQ(m.CurCatId, here);
}

TEST_F(DatabaseFilesTest, AMergeThatCannotReadTheOtherFileChangesNothing) {
  TFMain& m = Start();
  // The next choice names this same file with "./" in its path, so the check has to recognise the
  // file and not just compare the names.
  const std::string self = File();
  // The open database under another spelling of its name.
  Choose(dir_.Path("./Kestro.kvb"));
  m.ActAddDbExecute();
  EXPECT_EQ(messages_.shown.back(), "Can not add information to the same database");
  m.CloseDb();
  const std::vector<uint8_t> before = Bytes(self);
  m.OpenDb();
  // Damaged, foreign and locked files.
  MakeOther(Path("Locked.kvb"), [this] { AddResource("secret"); });
  {
    Start({Path("Locked.kvb")});
    Stop();
  }
  TPFSManager::Instance().Clear();
  // Encrypts a file that had no password. The key "right" is not among the answers queued in the
  // loop, so the file stays shut.
  RecodeContainer(Path("Locked.kvb"), "", "right");
  WriteAll(Path("Damaged.kvb"), std::vector<uint8_t>(4096, 0x5A));
  {
    // A real database of the same engine whose Cat table lacks the organizer's columns. It opens,
    // unlike the damaged file, and so fails at a later point.
    TVellDatabase db("F");
    db.SetDatabaseName("F");
    db.SetDatabaseFileName(Path("Foreign.kvb"));
    db.SetConnected(true);
    TVellQuery q;
    q.SetDatabaseName("F");
    q.SetSQLText("Create Table Cat (X integer)");
    q.ExecSQL();
  }
  TPFSManager::Instance().Clear();
  TFMain& again = Start({self});
  for (const char* file : {"Damaged.kvb", "Foreign.kvb", "Locked.kvb"}) {
    messages_.shown.clear();
    // Two wrong answers for the locked file; once they are used up, the next prompt counts as
    // Cancel.
    dialogs_.passwords = {"wrong", "wrong again"};
    const std::vector<uint8_t> other = Bytes(Path(file));
    Choose(Path(file));
    again.Perform([&] { again.ActAddDbExecute(); });
    EXPECT_FALSE(messages_.shown.empty()) << file;
    EXPECT_FALSE(again.EDb2.Connected()) << file;
    // Releases this one file and not everything, as the window still has its own database open.
    TPFSManager::Instance().Release(Path(file));
    EXPECT_EQ(Bytes(Path(file)), other) << file;
  }
  Stop();
  TPFSManager::Instance().Clear();
  // Covers all three failed merges at once: the open database has the bytes it had before them.
  EXPECT_EQ(Bytes(self), before);
}

TEST_F(DatabaseFilesTest, APasswordIsAddedChangedAndRemoved) {
  TFMain& m = Start();
  AddResource("kept under lock");
  dialogs_.passwords = {"s3cret"};
  m.ActAddPasswordExecute();
  EXPECT_TRUE(m.Encrypted());
  // The window goes on with the encrypted database, its starting resource and the added one still
  // listed.
  EXPECT_EQ(ListIds().size(), 2u);
  Stop();
  TPFSManager::Instance().Clear();
  EXPECT_EQ(Check(File(), "s3cret"), 0);
  // Reopened: the right password opens it, a wrong one gets the engine's
  // message and a second try.
  dialogs_.passwordPrompts = 0;
  // One answer is used per prompt, so "nope" gives one message and "s3cret" opens the file at the
  // second prompt.
  dialogs_.passwords = {"nope", "s3cret"};
  TFMain& again = Start();
  EXPECT_EQ(dialogs_.passwordPrompts, 2);
  EXPECT_EQ(messages_.shown,
            (Strings{"TVellDatabase.Open - Invalid password or corrupted database file."}));
  EXPECT_EQ(Sql("Select NmRes From Res Where IdRes=2"), (Strings{"kept under lock"}));
  dialogs_.passwords = {"n3w"};
  again.ActChangePasswordExecute();
  Stop();
  TPFSManager::Instance().Clear();
  EXPECT_EQ(Check(File(), "n3w"), 0);
  // After the change the old password must no longer open the file.
  EXPECT_FALSE(TVSingleFileSystem::PasswordOpens(File(), "s3cret"));
  // Wrong answers get another try each until Cancel: nothing opens, the
  // window shows no database, nothing changes.
  messages_.shown.clear();
  dialogs_.passwordPrompts = 0;
  const std::vector<uint8_t> locked = Bytes(File());
  // Four wrong answers give four messages. The fifth prompt finds none left and counts as Cancel,
  // hence five prompts.
  dialogs_.passwords = {"a", "b", "c", "d"};
  TFMain& refused = Start();
  EXPECT_EQ(dialogs_.passwordPrompts, 5);
  EXPECT_EQ(messages_.shown.size(), 4u);
  EXPECT_FALSE(refused.QryRes.Active());
  EXPECT_EQ(view_.state, TDatabaseState::Closed);
  Stop();
  TPFSManager::Instance().Clear();
  EXPECT_EQ(Bytes(File()), locked);
  dialogs_.passwords = {"n3w"};
  TFMain& last = Start();
  last.ActRemovePasswordExecute();
  EXPECT_FALSE(last.Encrypted());
  Stop();
  TPFSManager::Instance().Clear();
  // The empty password passes the check, so the encryption is gone from the file and not just from
  // the window's state.
  EXPECT_EQ(Check(File(), ""), 0);
  Start();
  EXPECT_EQ(Sql("Select NmRes From Res Where IdRes=2"), (Strings{"kept under lock"}));
}

TEST_F(DatabaseFilesTest, AMergeChangesNoByteOfTheOtherFile) {
  MakeOther(Path("Other.kvb"), [this] {
    AddCategory("Theirs");
    AddResource("r2", "p2", 3, 2);
    Run("Update Res Set Mark=1");
  });
  const std::vector<uint8_t> other = Bytes(Path("Other.kvb"));
  TFMain& m = Start();
  // The full merge and the marked one are both tried, the second on top of what the first added.
  for (bool marked : {false, true}) {
    Choose(Path("Other.kvb"), marked);
    m.ActAddDbExecute();
    EXPECT_FALSE(m.EDb2.Connected());
    TPFSManager::Instance().Release(Path("Other.kvb"));
    EXPECT_EQ(Bytes(Path("Other.kvb")), other) << marked;
    // A journal left beside the other file would show that it had been opened for writing.
    EXPECT_FALSE(std::filesystem::exists(Path("Other.kvb-journal")));
  }
  // A merge that fails in the open database, after the other was read.
  {
    FaultyFiles failing(1, FaultyFiles::TMode::Persistent, EIO);
    // Only writes to the open database fail; the other file can still be read, so the merge gets
    // as far as writing.
    failing.Only("write", File());
    Choose(Path("Other.kvb"));
    m.Perform([&] {
      m.ActAddDbExecute();
      // Forces out table changes that are still held back, so that they meet the fault before this
      // block ends.
      CommitDueTables(true);
    });
  }
  TPFSManager::Instance().Release(Path("Other.kvb"));
  EXPECT_EQ(Bytes(Path("Other.kvb")), other);
}

TEST_F(DatabaseFilesTest, PasswordsKeepTheFilesModeLinksAndNeighbours) {
  // The database is reached through a link; beside it stand files named
  // as temporaries of other programs.
  std::filesystem::create_directory(Path("real"));
  for (const char* n : {"real/Kestro.kvb.recode", "real/Kestro.kvb.part"}) WriteAll(Path(n), {7});
  MakeOther(Path("real/Kestro.kvb"), [this] { AddResource("private"); });
  ::chmod(Path("real/Kestro.kvb").c_str(), 0600);
  // The link's target is relative and is resolved from the folder the link stands in.
  std::filesystem::create_symlink("real/Kestro.kvb", Path("link.kvb"));
  TFMain& m = Start({Path("link.kvb")});
  dialogs_.passwords = {"s3cret"};
  m.ActAddPasswordExecute();
  ASSERT_TRUE(m.Encrypted());
  // Putting a new file in place under the link's own name would have turned the link into a plain
  // file, so the real file behind it has to be the one replaced.
  EXPECT_TRUE(std::filesystem::is_symlink(Path("link.kvb")));
  EXPECT_TRUE(TVSingleFileSystem::IsFileEncrypted(Path("real/Kestro.kvb")));
  dialogs_.passwords = {"n3w"};
  m.ActChangePasswordExecute();
  // The third rewrite in a row: no password, s3cret, n3w and none again. The checks below see the
  // result of all three.
  m.ActRemovePasswordExecute();
  EXPECT_FALSE(m.Encrypted());
  EXPECT_EQ(Sql("Select NmRes From Res Where IdRes=2"), (Strings{"private"}));
  Stop();
  TPFSManager::Instance().Clear();
  EXPECT_TRUE(std::filesystem::is_symlink(Path("link.kvb")));
  EXPECT_FALSE(TVSingleFileSystem::IsFileEncrypted(Path("real/Kestro.kvb")));
  struct stat st {};
  ASSERT_EQ(::stat(Path("real/Kestro.kvb").c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type. A file made anew with default
  // permissions could be open to other users, so 0600 must be carried over.
  EXPECT_EQ(st.st_mode & 07777, mode_t(0600));
  for (const char* n : {"real/Kestro.kvb.recode", "real/Kestro.kvb.part"})
    EXPECT_EQ(Bytes(Path(n)), std::vector<uint8_t>{7}) << n;
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(Path("real")))
    names.insert(e.path().filename().string());
  // The exact set shows both that the neighbours survived and that no temporary was left behind.
  EXPECT_EQ(names, (std::set<std::string>{"Kestro.kvb", "Kestro.kvb.part", "Kestro.kvb.recode"}));
}

TEST_F(DatabaseFilesTest, TheLanguagePageIsKeptAndTheSwitchesAreNot) {
  TFMain& m = Start();
  prefs_.copy = true;
  prefs_.autoSwitch = false;
  prefs_.language = "/usr/share/kestro/de.lng";
  prefs_.useLanguage = true;
  m.SavePreferences();
  Stop();
  // Back to the defaults, so that the language found after the next start can only come from the
  // stored settings.
  prefs_ = TPreferences{};
  Start();
  EXPECT_EQ(prefs_.language, "/usr/share/kestro/de.lng");
  EXPECT_TRUE(prefs_.useLanguage);
  // Both switches were saved with the opposite values, so this fails if either one is stored and
  // read back.
  EXPECT_FALSE(prefs_.copy);
  EXPECT_TRUE(prefs_.autoSwitch);
}

}  // namespace
}  // namespace kestro::test
