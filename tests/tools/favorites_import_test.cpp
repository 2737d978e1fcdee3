// The favorites import over real folders of ".url" files.
#include "tools/favorites_import.h"

#include <filesystem>
#include <map>
#include <sstream>

#include <sys/stat.h>

#include "tests/tools/tools_fixture.h"

namespace kestro::test {
namespace {

// Runs the favorites import over real folders and reads the outcome back from the database. SetUp
// starts the organizer, makes an empty favorites folder and stores its path in the settings. A
// test then lays out files below it, calls Import, and compares the category tree and the filings
// with what it expects. Every Import builds a new TFF2B, so what carries over from one import to
// the next lies in the organizer, the settings and the scripted dialogs. The last test needs none
// of this and calls ReadShortcutUrl on single files.
class FavoritesImportTest : public OrganizerTest {
 protected:
  void SetUp() override {
    Start();
    favorites_ = dir_.Path("Favorites");
    std::filesystem::create_directories(favorites_);
    // With the path already in the settings the import does not ask for a folder; the test of that
    // question has to replace the settings first.
    settings_.WriteString(kMainKey, kFavoritesValue, favorites_);
  }
  // The relative path may name folders that do not exist yet: the tests count on WriteText to
  // create them.
  void Shortcut(const std::string& relative, const std::string& url) {
    WriteText(favorites_ + "/" + relative, "[InternetShortcut]\r\nURL=" + url + "\r\n");
  }
  void Folder(const std::string& relative) {
    std::filesystem::create_directories(favorites_ + "/" + relative);
  }
  void Import() {
    // A cancelled import also has to come back from Perform as true, because the cancelling tests
    // go through this same helper.
    TFF2B f2b(M(), tools_);
    ASSERT_TRUE(M().Perform([&] { f2b.ActAddF2BExecute(); })) << messages_.shown.back();
  }
  // Every category as "parent name/name" (roots as "/name"), by IdCat.
  Strings Tree() {
    // Names are collected for all rows before a parent is looked up, so the result does not depend
    // on parents having lower identifiers than their children.
    std::map<std::string, std::string> names;
    const Strings rows = Sql("Select IdCat, IdPrCat, NmCat From Cat Order By IdCat");
    std::vector<Strings> split;
    for (const std::string& row : rows) {
      Strings f;
      std::stringstream in(row);
      for (std::string part; std::getline(in, part, '|');) f.push_back(part);
      names[f[0]] = f[2];
      split.push_back(f);
    }
    Strings tree;
    // A root's parent has no entry in the map, so operator[] yields an empty name and the root
    // reads "|Common". The row "2|1|A" becomes "Common|A".
    for (const Strings& f : split) tree.push_back(names[f[1]] + "|" + f[2]);
    return tree;
  }
  // Every filing as "category name|title|address".
  Strings Filings() {
    Strings rows =
        Sql("Select Link.IdRes, NmCat, NmRes, PathRes From Link, Cat, Res "
            "Where Link.IdCat=Cat.IdCat and Link.IdRes=Res.IdRes Order By IdRes");
    for (std::string& row : rows) row.erase(0, row.find('|') + 1);
    return rows;
  }

  std::string favorites_;
  ScriptedToolDialogs tools_;
};

TEST_F(FavoritesImportTest, FoldersBecomeNestedCategoriesAndShortcutsWebLinks) {
  Shortcut("Top.url", "https://top.example/");
  // The extension is spelled .url, .URL and .Url across these files, and all three must be taken
  // as shortcuts.
  Shortcut("A/a1.URL", "https://a1.example/");
  Shortcut("A/Sub/s.url", "https://s.example/");
  Shortcut("B/Sub/b.Url", "https://b.example/");
  WriteText(favorites_ + "/B/readme.txt", "not a shortcut");
  // A shortcut without a URL line is still filed, with "no path" as its address, while readme.txt
  // leaves no trace.
  WriteText(favorites_ + "/B/Bare.url", "[InternetShortcut]\r\nIconIndex=0\r\n");
  // Double quotes in both title and address must reach the database unchanged, though the SQL in
  // these tests uses the same character to delimit strings.
  Shortcut("B/Say \"hi\".url", "https://q.example/?a=\"b\"");
  Import();

  // Two folders named Sub under different parents give two categories. In order of creation the
  // identifiers are Common 1, A 2, A's Sub 3, B 4 and B's Sub 5.
  EXPECT_EQ(Tree(), (Strings{"|Common", "Common|A", "A|Sub", "Common|B", "B|Sub"}));
  EXPECT_EQ(Filings(),
            (Strings{"Common|Quorvel Lab|" + std::string(kMakerWebAddress),
                     "Common|Top|https://top.example/", "A|a1|https://a1.example/",
                     "Sub|s|https://s.example/", "B|Bare|no path",
                     "B|Say \"hi\"|https://q.example/?a=\"b\"", "Sub|b|https://b.example/"}));
  // IdRes 1 is there before the import, so it is excluded. Distinct folds the six imported rows
  // into one, which proves that they share these four values.
  EXPECT_EQ(Sql("Select Distinct NumCat, TypeRes, Rating, AddDt From Res Where IdRes>1"),
            Strings{"1|1|0|11.12.2026"});
  EXPECT_EQ(tools_.information, Strings{kFavoritesDoneMessage});
  // The first folder's lines in the debugging window.
  ASSERT_GE(debug_.lines.size(), 4u);
  EXPECT_EQ(Strings(debug_.lines.begin(), debug_.lines.begin() + 4),
            (Strings{"F2BMain UrlRec.Level=1 A=A", "F2BMain Number of rec in List vIdNum=1",
                     "F2BMain New IdCat vIdNew=2", "F2BMain From List Parent vIdCat=1"}));
  // List: the start category, then the last folder of each depth.
  Strings list;
  M().ReopenList();
  for (; !M().TbList.Eof(); M().TbList.Next())
    list.push_back(M().TbList.FieldByName("IdItem").AsString());
  // B (4) has replaced A (2) at the first depth, and B's Sub (5) has replaced A's Sub (3) at the
  // second.
  EXPECT_EQ(list, (Strings{"1", "4", "5"}));
  EXPECT_EQ(cursor_.depth, 0);
}

TEST_F(FavoritesImportTest, EmptyFolderCreatesNothingAndStillReportsSuccess) {
  Import();
  EXPECT_EQ(Tree(), Strings{"|Common"});
  // The one resource is the one a fresh start already holds.
  EXPECT_EQ(Sql("Select Count(*) From Res"), Strings{"1"});
  EXPECT_EQ(tools_.information, Strings{kFavoritesDoneMessage});
}

TEST_F(FavoritesImportTest, ASubfolderGoesUnderItsOwnFolderWhateverTheNamesAround) {
  // "A B" sorts between "A" and "A/X" as whole paths; X still belongs to A.
  Folder("A");
  Folder("A B");
  // A space sorts before a slash, so whole paths would come as "A", "A B", "A/X". A walk in that
  // order that takes the last folder one level up as parent would put X under "A B".
  Shortcut("A/X/x.url", "https://x.example/");
  Shortcut("A B/ab.url", "https://ab.example/");
  Import();
  EXPECT_EQ(Tree(), (Strings{"|Common", "Common|A", "A|X", "Common|A B"}));
  // IdRes 2 is the first imported shortcut, x.url, since A is walked to its end before "A B".
  EXPECT_EQ(Sql("Select NmCat From Link, Cat Where Link.IdCat=Cat.IdCat and IdRes=2"),
            Strings{"X"});
}

TEST_F(FavoritesImportTest, AHiddenFolderGetsNoCategoryButItsContentsAreImported) {
  // "-" sorts before ".", so -A is visited first and is the latest category when .sys is reached.
  Shortcut("-A/a.url", "https://a.example/");
  Shortcut(".sys/in.url", "https://in.example/");
  Shortcut(".sys/Deep/d.url", "https://d.example/");
  Import();
  // The hidden folder's shortcut goes to the folder created last before it,
  // its subfolder is placed by its depth.
  EXPECT_EQ(Tree(), (Strings{"|Common", "Common|-A", "-A|Deep"}));
  EXPECT_EQ(Filings(), (Strings{"Common|Quorvel Lab|" + std::string(kMakerWebAddress),
                                "-A|a|https://a.example/", "-A|in|https://in.example/",
                                "Deep|d|https://d.example/"}));
}

TEST_F(FavoritesImportTest, TheFolderIsAskedForOnceAndKept) {
  TMemorySettingsStore empty;
  // Overwriting the settings removes the path stored by SetUp, which makes the import ask.
  settings_ = empty;
  Shortcut("One.url", "https://one.example/");
  tools_.folder = std::nullopt;  // cancelled: nothing happens, nothing is said
  Import();
  EXPECT_EQ(tools_.foldersAsked, 1);
  EXPECT_TRUE(tools_.information.empty());
  EXPECT_EQ(Sql("Select Count(*) From Res"), Strings{"1"});

  tools_.folder = favorites_;
  Import();
  // The cancelled first question stored nothing, so the second import asks again; the third finds
  // the path and does not.
  EXPECT_EQ(tools_.foldersAsked, 2);
  EXPECT_EQ(settings_.ReadString(kMainKey, kFavoritesValue), favorites_);
  Import();  // the kept folder; importing again files everything again
  EXPECT_EQ(tools_.foldersAsked, 2);
  EXPECT_EQ(Sql("Select Count(*) From Res Where PathRes=\"https://one.example/\""), Strings{"2"});
}

TEST_F(FavoritesImportTest, CancelImportsNothing) {
  Shortcut("One.url", "https://one.example/");
  tools_.confirmFavorites = false;
  Import();
  EXPECT_EQ(Sql("Select Count(*) From Res"), Strings{"1"});
  EXPECT_TRUE(tools_.information.empty());
}

TEST_F(FavoritesImportTest, ALinkBackIntoTheFolderDoesNotLoop) {
  Shortcut("A/a.url", "https://a.example/");
  // Following this link would lead through A/back/A/back and so on without end.
  std::filesystem::create_directory_symlink(favorites_, favorites_ + "/A/back");
  Import();
  EXPECT_EQ(Tree(), (Strings{"|Common", "Common|A"}));
}

// Links to folders are not followed: a real folder gets its category even
// when a link to it comes first, and a folder outside is not imported.
TEST_F(FavoritesImportTest, LinksToFoldersAreNotFollowed) {
  Shortcut("Zed/z.url", "https://z.example/");
  // Alias sorts before Zed, so the link is met before the folder it points to.
  std::filesystem::create_directory_symlink(favorites_ + "/Zed", favorites_ + "/Alias");
  std::filesystem::create_directories(dir_.Path("Outside"));
  WriteText(dir_.Path("Outside/o.url"), "[InternetShortcut]\r\nURL=https://o.example/\r\n");
  std::filesystem::create_directory_symlink(dir_.Path("Outside"), favorites_ + "/Elsewhere");
  Import();
  EXPECT_EQ(Tree(), (Strings{"|Common", "Common|Zed"}));
  EXPECT_EQ(Filings(), (Strings{"Common|Quorvel Lab|https://quorvel.example/kestro",
                                "Zed|z|https://z.example/"}));
}

// An address too long for PathRes is never cut: the shortcut is left out
// and counted; a long title is cut on a character boundary and counted.
TEST_F(FavoritesImportTest, TooLongAnAddressIsLeftOutAndCounted) {
  // The part before the x's is 21 bytes long, so the address has 201 bytes, one more than the
  // limit.
  Shortcut("long.url", "https://long.example/" + std::string(180, 'x'));
  std::string title;
  // Each of the 40 letters takes two bytes, which makes a title of 80 bytes.
  for (int i = 0; i < 40; ++i) title += "\xC3\xA9";
  Shortcut(title + ".url", "https://ok.example/");
  Import();
  EXPECT_EQ(tools_.information.back(),
            std::string(kFavoritesDoneMessage) +
                "\n1 shortcuts were left out: their addresses are longer than 200 bytes."
                "\n1 titles were cut to fit.");
  // 70 bytes hold exactly 35 of the two-byte letters, so none is split.
  EXPECT_EQ(Sql("Select NmRes From Res Where PathRes=\"https://ok.example/\""),
            Strings{title.substr(0, 70)});
  EXPECT_EQ(Sql("Select Count(*) From Res Where PathRes Like \"https://long%\""), Strings{"0"});
}

TEST(ShortcutUrlTest, ReadsTheUrlValueOfItsSection) {
  TempDir dir;
  // Covers a byte order mark, bare line feeds, other letter case with spaces around key and value,
  // and a URL key in a foreign section. BASEURL must not pass for URL, and a missing key or an
  // empty file gives "no path".
  const struct {
    std::string text, url;
  } cases[] = {
      {"[InternetShortcut]\r\nURL=https://a.example/\r\n", "https://a.example/"},
      {"\xEF\xBB\xBF[InternetShortcut]\nURL=https://bom.example/\n", "https://bom.example/"},
      {"[internetshortcut]\r\n url = https://case.example/ \r\n", "https://case.example/"},
      {"[DEFAULT]\r\nBASEURL=https://x/\r\nURL=https://other/\r\n[InternetShortcut]\r\n"
       "URL=https://right.example/\r\n",
       "https://right.example/"},
      {"[InternetShortcut]\r\nIconFile=x.ico\r\n", "no path"},
      {"", "no path"},
  };
  for (const auto& c : cases) {
    WriteText(dir.Path("s.url"), c.text);
    EXPECT_EQ(ReadShortcutUrl(dir.Path("s.url")), c.url) << c.text;
  }
  // A file that cannot be opened gives the same text as one without an address, not an exception.
  EXPECT_EQ(ReadShortcutUrl(dir.Path("missing.url")), "no path");
}

}  // namespace
}  // namespace kestro::test
