/*
 * Drives the file stores through the process-wide TPFSManager: a test takes a store with
 * GetPFSHandle, opens files in it by name and reads contents back with ReadText. One sequence of
 * moves is first run on four stand-alone file classes, then the memory, directory, temporary and
 * container stores go through opening, closing, listing and their error texts. The registry of
 * stores outlives a test, so the fixture empties it after each one. The last test forks, to see
 * how a container held open by one process opens in another.
 */
#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/common/exception.h"
#include "engine/container/part_file.h"
#include "engine/filestores/pfs_manager.h"
#include "engine/filestores/table_files.h"

#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace kestro::test {
namespace {

// Takes the length from the file and rewinds first, so the whole content comes back wherever the
// position stood. The position has moved afterwards.
std::string ReadText(TAbstractFile& f) {
  std::string s(size_t(f.Size()), '\0');
  f.Seek(0, 0);
  f.ReadBuffer(s.data(), int64_t(s.size()));
  return s;
}

class FileStores : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the stores are let go while the directory in dir_
  // still exists.
  void TearDown() override { TPFSManager::Instance().Clear(); }
  TPFSManager& pfs_ = TPFSManager::Instance();
  TempDir dir_;
};

// The four kinds of file a table or a container part may live in answer
// the same moves the same way: a seek before the start stops at 0, a write
// of nothing cuts at the position, a shrink leaves the position.
TEST_F(FileStores, DiskAndMemoryFilesMoveAlike) {
  auto run = [](auto& f) {
    std::vector<int64_t> seen;
    f.Write("abcdef", 6);
    seen.push_back(f.Seek(-10, 1));
    seen.push_back(f.Seek(2, 0));
    f.Write("", 0);
    seen.push_back(f.Size());
    seen.push_back(f.Seek(0, 2));
    f.SetSize(1);
    seen.push_back(f.Seek(0, 1));
    char c = 0;
    seen.push_back(f.Seek(0, 0) + f.Read(&c, 1) + c);
    return seen;
  };
  // Six bytes written leave the position at 6, so going back 10 stops at 0. After the jump to 2,
  // the empty write cuts the file to 2 bytes, and its end is 2. SetSize(1) then leaves the
  // position at 2, beyond the new end.
  const std::vector<int64_t> expected = {0, 2, 2, 2, 2, 1 + 'a'};
  TVSFSMemoryFile part("part");
  part.Open(true);
  EXPECT_EQ(run(part), expected);
  TVSFSDiskFile diskPart(dir_.Path("part"));
  ASSERT_TRUE(diskPart.Open(true));
  EXPECT_EQ(run(diskPart), expected);
  TMemoryFile table("T.dat");
  table.Open(true);
  EXPECT_EQ(run(table), expected);
  TDiskFile diskTable(dir_.Path("T.dat"));
  ASSERT_TRUE(diskTable.Open(true));
  EXPECT_EQ(run(diskTable), expected);
}

TEST_F(FileStores, MemoryStoreKeepsFilesWhileItLives) {
  bool ro = false;
  TAbstractPlainFileSystem* mem = pfs_.GetPFSHandle("MEMORY", "", dfmNormal, true, ro, fsmMemory);
  ASSERT_NE(mem, nullptr);
  // The name is matched without regard to case, and a second request shares the first store.
  EXPECT_EQ(pfs_.GetPFSHandle("memory", "", dfmNormal, true, ro, fsmMemory), mem);
  EXPECT_EQ(ErrorOf([&] { mem->OpenFile("List.dat", false, false, false); }),
            "TMemoryFile.Open - File cannot be open, only creation is available.");
  TAbstractFile* f = mem->OpenFile("List.dat", true, false, false);
  f->WriteBuffer("abc", 3);
  mem->CloseFile(f);
  // CloseFile does not destroy a memory file: opening it again, in other letters, gives the same
  // object with its bytes.
  TAbstractFile* again = mem->OpenFile("LIST.DAT", false, false, false);
  EXPECT_EQ(again, f);
  EXPECT_EQ(ReadText(*again), "abc");
  EXPECT_EQ(mem->OpenFile("List.dat", true, false, false), f);  // created again: emptied
  EXPECT_EQ(f->Size(), 0);
  mem->OpenFile("List.idx", true, false, false);
  mem->OpenFile("Cat.dat", true, false, false);
  // The list is sorted, loses the extension and matches it in either case; List.idx is left out.
  EXPECT_EQ(mem->ListTables(".DAT"), (std::vector<std::string>{"Cat", "List"}));
  EXPECT_TRUE(mem->RenameFile("Cat.dat", "Dog.dat"));
  EXPECT_TRUE(mem->FileExists("dog.dat"));
  EXPECT_TRUE(mem->DeleteFile("Dog.dat"));
  EXPECT_FALSE(mem->FileExists("Dog.dat"));
}

TEST_F(FileStores, DirectoryStoreWorksOnDiskFiles) {
  bool ro = false;
  TAbstractPlainFileSystem* d =
      pfs_.GetPFSHandle(dir_.Dir().string(), "", dfmNormal, false, ro, fsmDirectory);
  ASSERT_NE(d, nullptr);
  TAbstractFile* f = d->OpenFile("T.dat", true, false, false);
  f->WriteBuffer("disk", 4);
  f->Seek(2, 0);
  f->Write("", 0);  // truncates at the position
  EXPECT_EQ(f->Size(), 2);
  // Unlike the memory store, this one refuses to open a file a second time until CloseFile has
  // been called.
  EXPECT_EQ(ErrorOf([&] { d->OpenFile("T.dat", false, false, false); }),
            "TDiskPlainFileSystem.OpenFile - File \"" + dir_.Path("T.dat") + "\" is already open.");
  d->CloseFile(f);
  EXPECT_TRUE(d->FileExists("T.dat"));
  EXPECT_EQ(d->ListTables(".dat"), std::vector<std::string>{"T"});
  EXPECT_EQ(ErrorOf([&] { d->OpenFile("none.dat", false, false, false); }),
            "Cannot open file \"" + dir_.Path("none.dat") + "\"");
  // A read-only file on disk opens read-only.
  ::chmod(dir_.Path("T.dat").c_str(), 0444);
  // Root may write whatever the mode bits say, so the check only means something for other users.
  if (::geteuid() != 0) {
    TAbstractFile* r = d->OpenFile("T.dat", false, false, false);
    EXPECT_TRUE(r->ReadOnly());
    d->CloseFile(r);
  }
  EXPECT_TRUE(d->RenameFile("T.dat", "U.dat"));
  EXPECT_TRUE(d->DeleteFile("U.dat"));
}

TEST_F(FileStores, TemporaryStoreFilesLeaveNothingOnDisk) {
  bool ro = false;
  TAbstractPlainFileSystem* t =
      pfs_.GetPFSHandle(dir_.Dir().string(), "", dfmNormal, false, ro, fsmTemporary);
  TAbstractFile* f = t->OpenFile("@TABLE1.dat", true, false, false);
  f->WriteBuffer("tmp", 3);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Dir()));  // unlinked at creation
  t->CloseFile(f);
  // No directory entry is left to find the bytes by, so the store itself keeps the file object
  // after CloseFile.
  EXPECT_EQ(t->OpenFile("@TABLE1.dat", false, false, false), f);
  EXPECT_EQ(ReadText(*f), "tmp");
  EXPECT_EQ(t->ListTables(".dat"), std::vector<std::string>{"@TABLE1"});
  EXPECT_TRUE(t->DeleteFile("@TABLE1.dat"));
  EXPECT_FALSE(t->FileExists("@TABLE1.dat"));
}

TEST_F(FileStores, ContainerStoreCreatesOpensAndReleases) {
  const std::string db = dir_.Path("Kestro.kvb");
  bool ro = false;
  EXPECT_EQ(pfs_.GetPFSHandle(db, "", dfmNormal, false, ro, fsmContainer), nullptr);  // no file
  ASSERT_TRUE(pfs_.CreateDatabase(db, "", dfmNormal, false));
  EXPECT_EQ(std::filesystem::file_size(db), 536u);
  TAbstractPlainFileSystem* s = pfs_.GetPFSHandle(db, "", dfmNormal, false, ro, fsmContainer);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(ro);
  EXPECT_EQ(pfs_.GetPFSHandle(db, "", dfmNormal, false, ro, fsmContainer), s);
  TAbstractFile* f = s->OpenFile("Res.dat", true, false, false);
  f->WriteBuffer("rows", 4);
  // The file was created as "Res.dat", so open files are compared without case, while the message
  // repeats the name as it was asked for.
  EXPECT_EQ(ErrorOf([&] { s->OpenFile("res.dat", false, false, false); }),
            "TVSFSPlainFileSystem.OpenFile - File \"res.dat\" is already open.");
  f->SetReadOnly(true);  // reopens at the same position
  EXPECT_EQ(f->Position(), 4);
  // A write to a read-only file reports 0 bytes written instead of throwing.
  EXPECT_EQ(f->Write("x", 1), 0);
  s->CloseFile(f);
  s->OpenFile("Res.idx", true, false, false);
  s->OpenFile("Cat.dat", true, false, false);
  EXPECT_EQ(s->ListTables(".dat"), (std::vector<std::string>{"Cat", "Res"}));
  // While the store is registered, GetPFSHandle hands back the same writable one. Only after
  // Release does the next request open the file anew and meet its changed mode.
  pfs_.Release(db);

  // Read-only on disk: the store opens read-only without error.
  ::chmod(db.c_str(), 0444);
  // Reset so that the true expected below can only have come from the call.
  ro = false;
  TAbstractPlainFileSystem* r = pfs_.GetPFSHandle(db, "", dfmNormal, false, ro, fsmContainer);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(ro);
  EXPECT_TRUE(r->ReadOnly());
  EXPECT_EQ(ReadText(*r->OpenFile("Res.dat", false, false, false)), "rows");
  EXPECT_EQ(ErrorOf([&] { pfs_.GetPFSHandle(db, "", dfmNormal, false, ro, TFileStoreMode(9)); }),
            "TPFSManager.GetPFSHandle - Unsuuported file store mode.");
}

TEST_F(FileStores, AFileInUseOpensReadOnlyInAnotherProcess) {
  const std::string db = dir_.Path("shared.kvb");
  ASSERT_TRUE(pfs_.CreateDatabase(db, "", dfmNormal, false));
  bool ro = false;
  TAbstractPlainFileSystem* s = pfs_.GetPFSHandle(db, "", dfmNormal, false, ro, fsmContainer);
  ASSERT_FALSE(ro);
  TAbstractFile* f = s->OpenFile("T.dat", true, false, false);
  f->WriteBuffer("mine", 4);
  // The child reads the container through a store of its own, so the bytes have to leave this one
  // first.
  f->Flush();
  const pid_t pid = fork();
  if (pid == 0) {
    // A failed expectation in the child would not reach the parent's results, so each outcome
    // becomes an exit code: 0 is success, 1 to 4 tell which step failed.
    int code = 0;
    try {
      TPFSManager::Instance().Clear();  // the child's copy of the registry
      bool childRo = false;
      TAbstractPlainFileSystem* c =
          TPFSManager::Instance().GetPFSHandle(db, "", dfmNormal, false, childRo, fsmContainer);
      if (c == nullptr)
        code = 1;
      else if (!childRo)
        code = 2;
      else if (ReadText(*c->OpenFile("T.dat", false, false, false)) != "mine")
        code = 3;
    } catch (...) {
      code = 4;
    }
    // Ends the child at once, without going back into the test runner or running exit handlers
    // inherited from the parent.
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Tells a child killed by a signal from one that ended with a code.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kestro::test
