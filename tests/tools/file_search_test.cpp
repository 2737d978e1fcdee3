// The file search: masks, the text test, the walk, and the window's logic
// over a real folder tree.
#include "tools/file_search.h"

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/common/exception.h"

#include "tests/tools/tools_fixture.h"

namespace kestro::test {
namespace {

namespace fs = std::filesystem;

TEST(FileMaskTest, MatchesWithoutLetterCase) {
  const struct {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"a.TXT", "*.txt", true},   {"README", "*.*", true},      {"x.tar.gz", "*.gz", true},
      {"abc", "a?c", true},       {"ac", "a?c", false},         {"a.txt", "*.doc", false},
      {"ÉTÉ.txt", "été.*", true}, {"日本.txt", "??.txt", true}, {"report-2026.pdf", "*20??*", true},
      {"abc", "abc*", true},      {"abc", "*abd", false},       {"", "*", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " " << c.mask;
  EXPECT_EQ(SplitMasks(" *.txt; *.doc ;;"), (Strings{"*.txt", "*.doc"}));
}

TEST(FileContainsTextTest, ComparesWithoutCaseUpToTheFirstZeroByte) {
  TempDir dir;
  const std::string piece(1 << 20, 'a');  // the reading piece
  const struct {
    std::string content, text;
    bool contains;
  } cases[] = {
      {"Hello World", "WORLD", true},
      {std::string("abc\0budget", 10), "budget", false},
      {std::string("budget\0abc", 10), "BUDGET", true},
      {"", "x", false},
      {"Été à Paris", "ÉTÉ À", true},
      // across the boundary between two pieces
      {piece.substr(3) + "needle", "aneedle", true},
      {piece.substr(1) + "É" + "x", "aéx", true},
      {piece + std::string("\0needle", 7), "needle", false},
      {piece + "b", "ab", true},
  };
  for (const auto& c : cases) {
    WriteText(dir.Path("f"), c.content);
    EXPECT_EQ(FileContainsText(dir.Path("f"), c.text), c.contains) << c.text;
  }
  WriteText(dir.Path("f"), piece + piece + "needle");
  int asked = 0;
  EXPECT_FALSE(FileContainsText(dir.Path("f"), "needle", [&] { return ++asked < 2; }));
  EXPECT_EQ(asked, 2);
  EXPECT_THROW(FileContainsText(dir.Path("missing"), "x"), Exception);
}

struct RecordingSearchView : TSearchFileView {
  Strings statuses, lines, history;
  std::vector<bool> searching;
  bool optionsEnabled = false;
  std::function<void()> onPump;
  int pumps = 0;
  void SetStatus(const std::string& t) override { statuses.push_back(t); }
  void SetSearching(bool s) override { searching.push_back(s); }
  void SetTextOptionsEnabled(bool e) override { optionsEnabled = e; }
  void SetHistory(const std::vector<std::string>& e) override { history = e; }
  void ClearLines() override { lines.clear(); }
  void AppendLine(const std::string& l) override { lines.push_back(l); }
  void ProcessMessages() override {
    ++pumps;
    if (onPump) onPump();
  }
};

class FileSearchTest : public OrganizerTest {
 protected:
  void SetUp() override {
    Start();
    root_ = dir_.Path("files");
    WriteText(root_ + "/a.txt", "The budget plan");
    WriteText(root_ + "/B.TXT", "nothing here");
    WriteText(root_ + "/empty.txt", "");
    WriteText(root_ + "/sub/c.txt", "BUDGET");
    WriteText(root_ + "/sub/d.doc", "budget");
    WriteText(root_ + "/sub/deeper/e.txt", std::string("\0budget", 7));
    fs::create_directory_symlink(root_, root_ + "/sub/loop");  // leads back: not walked twice
    ::mkfifo((root_ + "/pipe.txt").c_str(), 0644);             // never read: not a regular file
    form_ = std::make_unique<TJvSearchFileMainForm>(M(), view_);
    form_->directory = root_;
    form_->fileMask = "*.txt";
  }
  Strings Under(Strings names) {
    for (std::string& n : names) n = root_ + "/" + n;
    return names;
  }

  std::string root_;
  RecordingSearchView view_;
  std::unique_ptr<TJvSearchFileMainForm> form_;
};

TEST_F(FileSearchTest, ByNameThenWithAndWithoutAText) {
  TJvSearchFileMainForm& f = *form_;
  f.btnSearchClick();
  EXPECT_EQ(f.Lines(), Under({"B.TXT", "a.txt", "empty.txt", "sub/c.txt", "sub/deeper/e.txt"}));
  EXPECT_EQ(view_.lines, f.Lines());
  EXPECT_EQ(view_.statuses.back(), "(5 matching items found)");
  EXPECT_NE(
      std::find(view_.statuses.begin(), view_.statuses.end(), "Searching in " + root_ + "/sub..."),
      view_.statuses.end());
  EXPECT_NE(std::find(view_.statuses.begin(), view_.statuses.end(),
                      "Searching in " + root_ + "/a.txt..."),
            view_.statuses.end());
  EXPECT_EQ(view_.searching, (std::vector<bool>{true, false}));

  f.text = "budget";
  f.OptionsChange();
  EXPECT_TRUE(view_.optionsEnabled);
  EXPECT_EQ(view_.statuses.back(), kSearchReady);
  f.btnSearchClick();
  // e.txt holds the text only after a zero byte.
  EXPECT_EQ(f.Lines(), Under({"a.txt", "sub/c.txt"}));

  f.include = false;
  f.btnSearchClick();
  EXPECT_EQ(f.Lines(), Under({"B.TXT", "empty.txt", "sub/deeper/e.txt"}));

  f.recursive = false;
  f.text = "BUDGET";  // the same text in other letters: not added to the history again
  f.btnSearchClick();
  EXPECT_EQ(f.Lines(), Under({"B.TXT", "empty.txt"}));
  EXPECT_EQ(f.History(), Strings{"budget"});
  EXPECT_EQ(view_.history, Strings{"budget"});
}

TEST_F(FileSearchTest, WithoutClearingASecondSearchAddsNoLineTwice) {
  TJvSearchFileMainForm& f = *form_;
  f.recursive = false;
  f.btnSearchClick();
  f.clearList = false;
  f.SetListText(root_ + "/A.TXT\ntyped by hand\n");
  f.recursive = true;
  f.btnSearchClick();
  // a.txt is there already (letter case ignored); the typed line counts.
  EXPECT_EQ(f.Lines(),
            (Strings{root_ + "/A.TXT", "typed by hand", root_ + "/B.TXT", root_ + "/empty.txt",
                     root_ + "/sub/c.txt", root_ + "/sub/deeper/e.txt"}));
  EXPECT_EQ(view_.statuses.back(), "(6 matching items found)");
}

TEST_F(FileSearchTest, StopAndClosingEndTheSearch) {
  for (int i = 0; i < 300; ++i) WriteText(root_ + "/many/f" + std::to_string(i) + ".txt", "x");
  TJvSearchFileMainForm& f = *form_;
  view_.onPump = [&] { f.btnCancelClick(); };
  f.btnSearchClick();
  EXPECT_FALSE(f.Searching());
  EXPECT_LT(f.Lines().size(), 10u);
  EXPECT_EQ(view_.searching.back(), false);

  // Closing asks the running search to stop, and the window may close.
  view_.onPump = [&] { EXPECT_TRUE(f.FormCloseQuery()); };
  f.btnSearchClick();
  EXPECT_LT(f.Lines().size(), 10u);
  // Stopping while a big file's text is read ends the reading too.
  view_.onPump = nullptr;
  f.directory = root_ + "/big";
  f.fileMask = "*";
  f.text = "never there";
  WriteText(root_ + "/big/big.bin", std::string(8 << 20, 'a'));
  int pumps = 0;
  view_.onPump = [&] {
    if (++pumps == 2) f.btnCancelClick();  // the first piece of the file is being read
  };
  f.btnSearchClick();
  // Not the eight pieces of the file: the reading ended at the stop.
  EXPECT_LE(pumps, 3);
  EXPECT_TRUE(f.Lines().empty());
}

TEST_F(FileSearchTest, WhatCannotBeReadIsSkippedAndCounted) {
  TJvSearchFileMainForm& f = *form_;
  f.directory = dir_.Path("no such folder");
  f.btnSearchClick();
  EXPECT_EQ(view_.statuses.back(), "(0 matching items found; 1 could not be read)");
  // A file that opens but cannot be read (reading a process's memory at 0
  // fails): skipped, counted, and the search goes on.
  fs::create_symlink("/proc/self/mem", root_ + "/mem.txt");
  f.directory = root_;
  f.text = "budget";
  f.btnSearchClick();
  EXPECT_EQ(f.Lines(), Under({"a.txt", "sub/c.txt"}));
  EXPECT_EQ(view_.statuses.back(), "(2 matching items found; 1 could not be read)");
  fs::remove(root_ + "/mem.txt");
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  ::chmod((root_ + "/a.txt").c_str(), 0);
  ::chmod((root_ + "/sub/deeper").c_str(), 0);
  f.btnSearchClick();
  ::chmod((root_ + "/sub/deeper").c_str(), 0755);
  EXPECT_EQ(f.Lines(), Under({"sub/c.txt"}));
  EXPECT_EQ(view_.statuses.back(), "(1 matching items found; 2 could not be read)");
}

TEST_F(FileSearchTest, TheListedPathsBecomeFileResourcesOfTheCurrentCategory) {
  TJvSearchFileMainForm& f = *form_;
  f.text = "budget";
  f.btnSearchClick();
  const std::string description = "Folder:" + root_ + "   File mask:*.txt with text budget";
  EXPECT_EQ(f.Description(), description);
  f.BtnAddFilesClick();
  f.BtnAddFilesClick();  // twice: every path again, with new identifiers
  const std::string title = description.substr(0, 50);
  EXPECT_EQ(
      Sql("Select IdRes, NmRes, PathRes, NumCat, Rating, TypeRes, AddDt From Res Where IdRes>1"),
      (Strings{"2|" + title + "|" + root_ + "/a.txt|1|1|3|11.12.2026 10:30:00",
               "3|" + title + "|" + root_ + "/sub/c.txt|1|1|3|11.12.2026 10:30:00",
               "4|" + title + "|" + root_ + "/a.txt|1|1|3|11.12.2026 10:30:00",
               "5|" + title + "|" + root_ + "/sub/c.txt|1|1|3|11.12.2026 10:30:00"}));
  EXPECT_EQ(Sql("Select IdCat, IdRes From Link Where IdRes>1"),
            (Strings{"1|2", "1|3", "1|4", "1|5"}));
  EXPECT_EQ(ListIds(), (Strings{"1", "2", "3", "4", "5"}));

  // Without the text option the description names no text; an empty list
  // adds nothing.
  f.include = false;
  EXPECT_EQ(f.Description(), "Folder:" + root_ + "   File mask:*.txt");
  f.SetListText("");
  f.BtnAddFilesClick();
  EXPECT_EQ(Sql("Select Count(*) From Res"), Strings{"5"});

  // A path too long for the address field is not filed cut.
  f.SetListText(root_ + "/" + std::string(250, 'x') + "\n/short/path");
  f.BtnAddFilesClick();
  EXPECT_EQ(Sql("Select PathRes From Res Where IdRes>5"), Strings{"/short/path"});
  EXPECT_EQ(f.Added(), 1);
  EXPECT_EQ(f.LeftOut(), Strings{root_ + "/" + std::string(250, 'x')});
  EXPECT_EQ(f.LeftOutText(), "1 paths longer than 200 bytes were not added.");
  EXPECT_EQ(cursor_.depth, 0);
}

}  // namespace
}  // namespace kestro::test
