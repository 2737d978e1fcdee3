// Whole files replaced without harm to them or their neighbours: modes and
// links kept, read-only targets refused, no file touched that the
// replacement did not make, and every failing step leaving the old file.
#include "engine/common/file_replacement.h"

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/faulty_files.h"
#include "tests/support/temp_dir.h"

namespace kestro::test {
namespace {

std::string Text(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadAll(path);
  return std::string(bytes.begin(), bytes.end());
}
void Put(const std::string& path, const std::string& text) {
  WriteAll(path, std::vector<uint8_t>(text.begin(), text.end()));
}
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}
std::set<std::string> Names(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Dir()))
    names.insert(e.path().filename().string());
  return names;
}
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(FileReplacement, KeepsTheModeOfWhatItReplaces) {
  TempDir dir;
  for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0755), mode_t(0604)}) {
    const std::string file = dir.Path("db.kvb");
    Put(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    WriteFileAtomically(file, "new");
    EXPECT_EQ(Text(file), "new");
    EXPECT_EQ(ModeOf(file), mode);
  }
  // Where the process may set it, the group goes along too.
  if (::geteuid() == 0) {
    const std::string file = dir.Path("grouped.kvb");
    Put(file, "old");
    ASSERT_EQ(::chown(file.c_str(), uid_t(-1), gid_t(4242)), 0);
    WriteFileAtomically(file, "new");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, gid_t(4242));
  }
}

TEST(FileReplacement, FollowsSymbolicLinksAndKeepsThem) {
  TempDir dir;
  std::filesystem::create_directory(dir.Path("real"));
  Put(dir.Path("real/db.kvb"), "old");
  ::chmod(dir.Path("real/db.kvb").c_str(), 0600);
  // A relative link, an absolute one, and a link to a link.
  std::filesystem::create_symlink("real/db.kvb", dir.Path("relative.kvb"));
  std::filesystem::create_symlink(dir.Path("relative.kvb"), dir.Path("twice.kvb"));
  for (const char* link : {"relative.kvb", "twice.kvb"}) {
    WriteFileAtomically(dir.Path(link), std::string("through ") + link);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Path(link)));
    EXPECT_EQ(Text(dir.Path("real/db.kvb")), std::string("through ") + link);
    EXPECT_EQ(ModeOf(dir.Path("real/db.kvb")), mode_t(0600));
  }
  EXPECT_EQ(TFileReplacement(dir.Path("twice.kvb")).FinalTarget(), dir.Path("real/db.kvb"));
  // A link to a file not made yet makes it where the link points.
  std::filesystem::create_symlink("real/new.htm", dir.Path("dangling.htm"));
  WriteFileAtomically(dir.Path("dangling.htm"), "made");
  EXPECT_EQ(Text(dir.Path("real/new.htm")), "made");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Path("dangling.htm")));
  // A loop of links is an error, not a hang.
  std::filesystem::create_symlink("loop-b", dir.Path("loop-a"));
  std::filesystem::create_symlink("loop-a", dir.Path("loop-b"));
  EXPECT_NE(ErrorOf([&] { WriteFileAtomically(dir.Path("loop-a"), "x"); }), "");
}

TEST(FileReplacement, RefusesWhatMayNotBeWrittenAndWritesNothing) {
  TempDir dir;
  Put(dir.Path("locked.kvb"), "keep");
  ::chmod(dir.Path("locked.kvb").c_str(), 0444);
  std::filesystem::create_directory(dir.Path("folder.kvb"));
  const std::set<std::string> before = Names(dir);
  struct Case {
    std::string target, error;
  };
  const Case cases[] = {
      {dir.Path("locked.kvb"),
       "Cannot write file \"" + dir.Path("locked.kvb") + "\". The file is read-only."},
      {dir.Path("folder.kvb"),
       "Cannot write file \"" + dir.Path("folder.kvb") + "\". It is not a regular file."},
      {dir.Path("missing/new.kvb"),
       "Cannot create file \"" + dir.Path("missing/new.kvb") + "\". No such file or directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { WriteFileAtomically(c.target, "new"); }), c.error);
    EXPECT_EQ(Names(dir), before) << c.target;
  }
  EXPECT_EQ(Text(dir.Path("locked.kvb")), "keep");
  EXPECT_EQ(ModeOf(dir.Path("locked.kvb")), mode_t(0444));
}

TEST(FileReplacement, NeverTouchesAFileItDidNotMake) {
  TempDir dir;
  // Names an earlier scheme used for its temporaries, and another
  // replacement's temporary in the middle of its work.
  for (const char* n : {"db.kvb.part", "db.kvb.recode", ".db.kvb.part", "db.kvb-journal"})
    Put(dir.Path(n), n);
  Put(dir.Path("db.kvb"), "old");
  TFileReplacement other(dir.Path("db.kvb"));
  other.Write("the other's");
  WriteFileAtomically(dir.Path("db.kvb"), "new");
  EXPECT_EQ(Text(dir.Path("db.kvb")), "new");
  for (const char* n : {"db.kvb.part", "db.kvb.recode", ".db.kvb.part", "db.kvb-journal"})
    EXPECT_EQ(Text(dir.Path(n)), n);
  EXPECT_EQ(Text(other.TemporaryPath()), "the other's");
  // A replacement abandoned before its commit leaves only what was there.
  const std::string temp = other.TemporaryPath();
  { TFileReplacement abandoned(dir.Path("db.kvb")); }
  EXPECT_TRUE(std::filesystem::exists(temp));
}

// Every file operation of a replacement failing in turn (once, and as a
// power cut from there on): the target holds the old bytes or the new
// ones, whole, with its mode, and no temporary stays behind but for the
// one a power cut catches.
TEST(FileReplacement, EveryFailingStepLeavesTheOldFileOrTheNew) {
  const std::string oldText(70000, 'o'), newText(90000, 'n');
  for (auto mode : {FaultyFiles::TMode::Once, FaultyFiles::TMode::PowerLoss}) {
    bool beyond = false;
    for (int64_t n = 1; !beyond; ++n) {
      SCOPED_TRACE("operation " + std::to_string(n));
      TempDir dir;
      const std::string file = dir.Path("db.kvb");
      Put(file, oldText);
      ::chmod(file.c_str(), 0600);
      bool failed = false;
      {
        FaultyFiles files(n, mode, EIO);
        failed = !ErrorOf([&] { WriteFileAtomically(file, newText); }).empty();
        beyond = !files.Reached();
        if (mode == FaultyFiles::TMode::PowerLoss) files.PowerCut();
      }
      const std::string text = Text(file);
      const std::string now = text == oldText ? "old" : text == newText ? "new" : "torn";
      EXPECT_NE(now, "torn") << text.size() << " bytes";
      if (!failed) {
        EXPECT_EQ(now, "new");
      }
      EXPECT_EQ(ModeOf(file), mode_t(0600));
      if (mode == FaultyFiles::TMode::Once) {
        EXPECT_EQ(Names(dir), std::set<std::string>{"db.kvb"});
      }
    }
  }
}

}  // namespace
}  // namespace kestro::test
