// Browser bookmark files: reading what browsers write, importing with
// multi-filing, writing, and the round trip through two databases.
#include "tools/browser_bookmarks.h"

#include <filesystem>
#include <map>
#include <sstream>

#include "tests/tools/tools_fixture.h"

namespace kestro::test {
namespace {

std::string Data(const std::string& name) { return std::string(KESTRO_TOOLS_DATA) + "/" + name; }

// A folder as text: "title{link,link,[sub{...}]}" with comments and dates.
std::string Describe(const TBrowserFolder& f) {
  std::string s = f.title;
  if (!f.comment.empty()) s += " (" + f.comment + ")";
  s += "{";
  for (const TBrowserLink& l : f.links) {
    s += l.title + "=" + l.url;
    if (!l.comment.empty()) s += " (" + l.comment + ")";
    s += ",";
  }
  for (const TBrowserFolder& sub : f.folders) s += "[" + Describe(sub) + "]";
  return s + "}";
}

struct NullProgress : TToolProgress {
  int64_t total = -1, last = 0;
  bool finished = false;
  void Start(const std::string&, int64_t t) override { total = t; }
  void Step(int64_t done) override { last = done; }
  void Finish() override { finished = true; }
};

class BrowserBookmarksTest : public OrganizerTest {
 protected:
  void SetUp() override { Start(); }
  // A new database whose tree is empty: imports make roots.
  void EmptyDatabase() {
    Stop();
    TPFSManager::Instance().Clear();
    std::filesystem::remove(File());
    Start();
    Run("Delete From Link");
    Run("Delete From Res");
    Run("Delete From Cat");
    M().TbCat.Close();
    M().TbCat.Open();
  }
  TBrowserBookmarkFiles Files() { return TBrowserBookmarkFiles(M(), tools_, progress_); }
  // Every category as "parent name/name", by IdCat.
  Strings Tree() {
    std::map<std::string, std::string> names;
    std::vector<Strings> rows;
    for (const std::string& row : Sql("Select IdCat, IdPrCat, NmCat From Cat Order By IdCat")) {
      Strings f;
      std::stringstream in(row);
      for (std::string part; std::getline(in, part, '|');) f.push_back(part);
      f.resize(3);
      names[f[0]] = f[2];
      rows.push_back(f);
    }
    Strings tree;
    for (const Strings& f : rows) tree.push_back(names[f[1]] + "/" + f[2]);
    return tree;
  }

  ScriptedToolDialogs tools_;
  NullProgress progress_;
};

TEST(BrowserBookmarkReaderTest, ReadsAFirefoxFile) {
  const TBrowserBookmarks b = ParseBrowserBookmarks(ReadText(Data("firefox_bookmarks.html")));
  EXPECT_EQ(b.title, "Bookmarks Menu");
  EXPECT_EQ(Describe(b.root),
            "{Getting Started=https://www.mozilla.org/en-US/firefox/central/,"
            "[Mozilla Firefox{Get Help=https://support.mozilla.org/en-US/products/firefox,"
            "About Us=https://www.mozilla.org/en-US/about/,}]"
            "[Bookmarks Toolbar (Add bookmarks to this folder to see them displayed on the "
            "Bookmarks Toolbar){News & Views=https://news.example/?a=1&b=2 (Daily reading),"
            "Debian=https://www.debian.org/,}]"
            "[Other Bookmarks{Café résumé — naïve=https://www.example.org/caf%C3%A9,"
            "Debian again=https://www.debian.org/,[Empty folder{}]}]}");
  EXPECT_EQ(b.root.links[0].addDate, 1700000000);
  EXPECT_EQ(b.root.folders[0].links[0].addDate, 1700000003);
}

TEST(BrowserBookmarkReaderTest, ToleratesWhatBrowsersAndHandsWrite) {
  const struct {
    const char* html;
    const char* tree;
  } cases[] = {
      // lower case, no </DT>, no <p>, single and unquoted attributes
      {"<dl><dt><h3>F</h3><dl><dt><a href='https://a/' add_date=1>A</a><dt><a "
       "HREF=https://b/>B</a></dl></dl>",
       "{[F{A=https://a/,B=https://b/,}]}"},
      // closing </DT> and </DD>, <HR>, comments holding tags
      {"<DL><p><DT><A HREF=\"https://a/\">A</A></DT><DD>note</DD><HR><!-- <DT><A "
       "HREF=\"https://hidden/\">no</A> --></DL><p>",
       "{A=https://a/ (note),}"},
      // entities, numeric and named; a bare "<" and "&" in a title
      {"<DL><DT><A HREF=\"https://a/?x=1&amp;y=2\">&lt;b&gt; &#233;&#x263A; &quot;q&quot; a < b & "
       "c&nbsp;d</A></DL>",
       "{<b> é☺ \"q\" a < b & c\xC2\xA0"
       "d=https://a/?x=1&y=2,}"},
      // inline markup inside titles keeps its text
      {"<DL><DT><H3><B>Bold</B> folder</H3><DL><DT><A "
       "HREF=\"https://a/\"><i>it</i>alic</A></DL></DL>",
       "{[Bold folder{italic=https://a/,}]}"},
      // bytes that are not UTF-8 are Windows-1252
      {"<DL><DT><A HREF=\"https://a/\">caf\xE9 \x93q\x94</A></DL>", "{café “q”=https://a/,}"},
      // a folder without its list, and a list without a heading
      {"<DL><DT><H3>Lone</H3><DT><A HREF=\"https://a/\">A</A><DL><DT><A "
       "HREF=\"https://b/\">B</A></DL></DL>",
       "{A=https://a/,B=https://b/,[Lone{}]}"},
      // unclosed elements at the end, stray closings
      {"</DL></DL><DL><DT><H3>F</H3><DL><DT><A HREF=\"https://a/\">A", "{[F{A=https://a/,}]}"},
      {"", "{}"},
      {"not a bookmark file at all", "{}"},
      // a description after a link or a heading left open describes it
      {"<DL><DT><A HREF=\"https://a/\">A<DD>of A<DT><A HREF=\"https://b/\">B<DD>of B</DL>",
       "{A=https://a/ (of A),B=https://b/ (of B),}"},
      {"<DL><DT><H3>F<DD>of F<DL><DT><A HREF=\"https://a/\">A<DD>of A<DD>again</DL></DL>",
       "{[F (of F){A=https://a/ (of A),}]}"},
      // links without an address stay links of their own; a feed's address
      // stands in for a missing one
      {"<DL><DT><A>none</A><DT><A HREF=\"\">empty</A><DT><A "
       "FEEDURL=\"https://f/rss\">feed</A></DL>",
       "{none=,empty=,feed=https://f/rss,}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Describe(ParseBrowserBookmarks(c.html).root), c.tree) << c.html;
  // A file that declares another character set is read in it.
  EXPECT_EQ(Describe(ParseBrowserBookmarks("<META CONTENT=\"text/html; charset=windows-1252\">"
                                           "<DL><DT><A HREF=\"https://a/\">\xC3\xA9</A></DL>")
                         .root),
            "{Ã©=https://a/,}");
}

// Character references as a browser reads them: the whole named set, and
// in attribute values a name without ";" before "=" or a letter or digit
// stays literal (query strings).
TEST(BrowserBookmarkReaderTest, CharacterReferencesFollowTheHtmlRules) {
  const struct {
    const char* href;
    const char* title;
    const char* url;
    const char* text;
  } cases[] = {
      {"https://a/?a=1&copy=2", "&copy=2", "https://a/?a=1&copy=2", "\xC2\xA9=2"},
      {"https://a/?a=1&copy;=2", "&copy;", "https://a/?a=1\xC2\xA9=2", "\xC2\xA9"},
      {"https://a/?x&notit;", "&notit;", "https://a/?x&notit;", "\xC2\xACit;"},
      {"https://a/?lang&amp=1", "&eacute;t&eacute &Eacute;", "https://a/?lang&amp=1",
       "\xC3\xA9t\xC3\xA9 \xC3\x89"},
      {"https://a/?x=&unknown;", "&NotEqualTilde; &#x80; &#0; &#xD800; &#1114112; &#65",
       "https://a/?x=&unknown;",
       "\xE2\x89\x82\xCC\xB8 \xE2\x82\xAC \xEF\xBF\xBD "
       "\xEF\xBF\xBD \xEF\xBF\xBD A"},
      {"https://a/&", "&# &#x; & &;", "https://a/&", "&# &#x; & &;"},
  };
  for (const auto& c : cases) {
    const TBrowserBookmarks b = ParseBrowserBookmarks(std::string("<DL><DT><A HREF=\"") + c.href +
                                                      "\">" + c.title + "</A></DL>");
    ASSERT_EQ(b.root.links.size(), 1u) << c.href;
    EXPECT_EQ(b.root.links[0].url, c.url) << c.href;
    EXPECT_EQ(b.root.links[0].title, c.text) << c.title;
  }
}

// Dates in seconds, milliseconds or microseconds since 1970 all read as
// seconds.
TEST(BrowserBookmarkReaderTest, DatesAreReadAtTheirScale) {
  for (const char* date :
       {"1700000000", "1700000000123", "1700000000123456", "1700000000123456789"}) {
    const TBrowserBookmarks b =
        ParseBrowserBookmarks(std::string("<DL><DT><A HREF=\"https://a/\" ADD_DATE=\"") + date +
                              "\" LAST_VISIT=\"" + date + "\">A</A></DL>");
    EXPECT_EQ(b.root.links[0].addDate, 1700000000) << date;
    EXPECT_EQ(b.root.links[0].lastVisit, 1700000000) << date;
  }
  for (const char* date : {"0", "-5", "soon", "99999999999999999999999"})
    EXPECT_EQ(ParseBrowserBookmarks(std::string("<DL><DT><A HREF=\"https://a/\" ADD_DATE=\"") +
                                    date + "\">A</A></DL>")
                  .root.links[0]
                  .addDate,
              0)
        << date;
}

TEST(BrowserBookmarkReaderTest, DeepNestingIsCutAtTheDepthLimit) {
  std::string html;
  for (int i = 0; i < 5000; ++i) html += "<DT><H3>F</H3><DL><p>";
  html += "<DT><A HREF=\"https://deep/\">deep</A>";
  for (int i = 0; i < 5000; ++i) html += "</DL><p>";
  const TBrowserBookmarks b = ParseBrowserBookmarks(html);
  int depth = 0;
  const TBrowserFolder* f = &b.root;
  while (!f->folders.empty()) {
    f = &f->folders[0];
    ++depth;
  }
  EXPECT_EQ(depth, kMaxFolderDepth);
  ASSERT_EQ(f->links.size(), 1u);
  EXPECT_EQ(f->links[0].url, "https://deep/");
  EXPECT_EQ(b.flattened, 5000 - kMaxFolderDepth);
}

TEST_F(BrowserBookmarksTest, AFirefoxFileImportsWithItsTreeUnderTheCurrentCategory) {
  const TBrowserImportSummary s = Files().ImportFrom(Data("firefox_bookmarks.html"), 1);
  EXPECT_EQ(s.Text(), "4 categories, 6 resources, 7 filings");
  EXPECT_EQ(Tree(), (Strings{"/Common", "Common/Mozilla Firefox", "Common/Bookmarks Toolbar",
                             "Common/Other Bookmarks", "Other Bookmarks/Empty folder"}));
  // The address in two folders is one resource filed twice, with the
  // first title; the loose link goes to the category imported under.
  EXPECT_EQ(Sql("Select NmRes, NumCat, TypeRes From Res Where PathRes=\"https://www.debian.org/\""),
            Strings{"Debian|2|1"});
  EXPECT_EQ(Sql("Select NmCat From Link, Cat, Res Where Link.IdCat=Cat.IdCat and "
                "Link.IdRes=Res.IdRes and NmRes=\"Getting Started\""),
            Strings{"Common"});
  EXPECT_EQ(Sql("Select CommRes From Res Where NmRes=\"News & Views\""), Strings{"Daily reading"});
  EXPECT_EQ(Sql("Select CommCat From Cat Where NmCat=\"Bookmarks Toolbar\""),
            Strings{"Add bookmarks to this folder to see them displayed on the Bookmarks Toolbar"});
  EXPECT_EQ(progress_.total, 4 + 6 + 7);
  EXPECT_TRUE(progress_.finished);
}

TEST_F(BrowserBookmarksTest, AChromiumFileImportsWithItsTreeAsRoots) {
  EmptyDatabase();
  const TBrowserImportSummary s = Files().ImportFrom(Data("chromium_bookmarks.html"), 0);
  EXPECT_EQ(s.Text(), "3 categories, 4 resources, 5 filings");
  EXPECT_EQ(Tree(), (Strings{"/Bookmarks bar", "Bookmarks bar/Work", "/Other bookmarks"}));
  EXPECT_EQ(Sql("Select NmRes, PathRes, NumCat, TypeRes From Res Order By IdRes"),
            (Strings{"Debian|https://www.debian.org/|2|1",
                     "Git \"repo\"|https://git.example/repo?x=<1>|1|1",
                     "Bookmarklet|javascript:void(0)|1|1",
                     "Write to someone|mailto:someone@example.org|1|4"}));
  EXPECT_EQ(Sql("Select AddDt From Res Where IdRes=1"), Strings{"14.11.2023 22:13:30"});
}

// Dates go through the database as instants: in a zone with summer time
// the repeated hour of autumn reads back as it was written.
TEST_F(BrowserBookmarksTest, DatesSurviveTheRoundTripInAnyZone) {
  setenv("TZ", "America/New_York", 1);
  tzset();
  // 01:30 in New York twice on 5 November 2023: summer time, then winter.
  WriteText(
      dir_.Path("dates.html"),
      "<DL><DT><A HREF=\"https://a/\" ADD_DATE=\"1699162200\">A</A>"
      "<DT><A HREF=\"https://b/\" ADD_DATE=\"1699165800\" LAST_VISIT=\"1688169600\">B</A></DL>");
  Files().ImportFrom(dir_.Path("dates.html"), 1);
  Files().ExportTo(dir_.Path("back.html"));
  const TBrowserBookmarks back = ParseBrowserBookmarks(ReadText(dir_.Path("back.html")));
  setenv("TZ", "UTC", 1);
  tzset();
  const TBrowserFolder& common = back.root.folders.at(0);
  ASSERT_EQ(common.links.size(), 3u);  // with the first resource of the database
  EXPECT_EQ(common.links[1].addDate, 1699162200);
  EXPECT_EQ(common.links[2].addDate, 1699165800);
  EXPECT_EQ(common.links[2].lastVisit, 1688169600);
}

// What cannot become a resource is left out and counted, never folded into
// another resource; what is kept loses nothing of the file.
TEST_F(BrowserBookmarksTest, WhatIsLeftOutIsCountedAndNothingIsFolded) {
  const std::string url = "https://long.example/" + std::string(180, 'x');
  std::string deep;
  for (int i = 0; i < kMaxFolderDepth + 3; ++i) deep += "<DT><H3>D</H3><DL>";
  WriteText(dir_.Path("mixed.html"),
            "<DL><DT><H3>F</H3><DL>"
            "<DT><A HREF=\"" +
                url +
                "\">long</A>"
                "<DT><A>no address</A><DT><A HREF=\" \">blank</A>"
                "<DT><A HREF=\"https://twice/\">First title</A><DD>first note"
                "<DT><A HREF=\"https://twice/\">Second title</A><DD>second note"
                "<DT><A HREF=\"https://ok/\">" +
                std::string(40, '\xC3') +
                "</A>"
                "</DL>" +
                deep + "</DL>");
  const TBrowserImportSummary s = Files().ImportFrom(dir_.Path("mixed.html"), 1);
  EXPECT_EQ(s.Text(),
            "201 categories, 2 resources, 2 filings; 2 bookmarks without an address left out; "
            "1 bookmarks left out: address longer than 200 bytes; 3 folders deeper than 200 levels "
            "read into the folder above them; 1 titles cut to fit");
  EXPECT_EQ(Sql("Select NmRes, CommRes From Res Where PathRes=\"https://twice/\""),
            Strings{"First title|first note\nAlso titled: Second title\nsecond note"});
}

TEST_F(BrowserBookmarksTest, TheActionsAskForTheFileAndReport) {
  tools_.bookmarkFiles.push_back([&](TBookmarkFileForm& f) {
    EXPECT_FALSE(f.save);
    f.fileName = Data("chromium_bookmarks.html");
    return true;
  });
  ASSERT_TRUE(M().Perform([&] { Files().ActImportBrowserExecute(); }));
  EXPECT_EQ(tools_.information, Strings{"3 categories, 4 resources, 5 filings"});
  const std::string out = dir_.Path("out.html");
  tools_.bookmarkFiles.push_back([&](TBookmarkFileForm& f) {
    EXPECT_TRUE(f.save);
    EXPECT_EQ(f.fileName, dir_.Path("bookmarks.html"));
    f.fileName = out;
    return true;
  });
  ASSERT_TRUE(M().Perform([&] { Files().ActExportBrowserExecute(); }));
  const std::string text = ReadText(out);
  EXPECT_EQ(text.rfind("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n", 0), 0u);
  EXPECT_NE(text.find("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"),
            std::string::npos);
  EXPECT_NE(text.find("            <DT><H3>Work</H3>\n            <DL><p>\n                <DT><A "
                      "HREF=\"https://git.example/repo?x=&lt;1&gt;\" ADD_DATE=\"1700000040\">Git "
                      "&quot;repo&quot;</A>\n"),
            std::string::npos)
      << text;
  // Cancel: nothing more.
  ASSERT_TRUE(M().Perform([&] { Files().ActImportBrowserExecute(); }));
  EXPECT_EQ(tools_.information.size(), 2u);
}

// 10 000 bookmarks in 300 nested folders, hostile and non-ASCII titles, one
// address in three folders: import, export, import into a new database,
// export again.
TEST_F(BrowserBookmarksTest, RoundTripThroughTwoDatabasesIsExact) {
  TBrowserBookmarks source;
  source.title = "Round trip";
  const char* hostile[] = {"<script>alert(1)</script>",
                           "Tom & \"Jerry\"",
                           "a < b > c",
                           "&amp; stays literal",
                           "Ünïcödé 日本語 🙂",
                           "Ж ж"};
  std::vector<TBrowserFolder*> all;
  int64_t date = 1600000000;
  // 300 folders: 20 roots and their subfolders, four to a folder.
  for (int r = 0; r < 20; ++r) {
    TBrowserFolder& root = source.root.folders.emplace_back();
    root.title = "Папка " + std::to_string(r);
    all.push_back(&root);
  }
  // Breadth-first (a deque's elements stay where they are as it grows).
  std::vector<TBrowserFolder*> frontier = all;
  int made = 20;
  while (made < 300) {
    std::vector<TBrowserFolder*> next;
    for (TBrowserFolder* f : frontier) {
      for (int c = 0; c < 4 && made < 300; ++c, ++made) {
        TBrowserFolder& sub = f->folders.emplace_back();
        sub.title = std::string(c % 2 ? "Sub " : "Ordner ") + std::to_string(made);
        if (made % 7 == 0) sub.comment = "folder note " + std::to_string(made);
        next.push_back(&sub);
      }
    }
    all.insert(all.end(), next.begin(), next.end());
    frontier = next;
  }
  ASSERT_EQ(all.size(), 300u);
  for (int i = 0; i < 10000; ++i) {
    TBrowserLink l;
    l.url = "https://site" + std::to_string(i) + ".example/path?q=" + std::to_string(i) + "&r=1";
    l.title = std::string(hostile[i % 6]) + " " + std::to_string(i);
    l.addDate = date + i * 61;
    if (i % 3 == 0) l.lastVisit = date + i * 97;
    if (i % 11 == 0) l.comment = "line one\nline two & <three>";
    all[size_t(i) % all.size()]->links.push_back(l);
  }
  TBrowserLink shared;
  shared.url = "https://shared.example/";
  shared.title = "Shared in three";
  shared.addDate = date;
  for (size_t f : {size_t(3), size_t(150), size_t(299)}) all[f]->links.push_back(shared);
  WriteText(dir_.Path("source.html"), WriteBrowserBookmarks(source));

  EmptyDatabase();
  EXPECT_EQ(Files().ImportFrom(dir_.Path("source.html"), 0).Text(),
            "300 categories, 10001 resources, 10003 filings");
  EXPECT_EQ(Sql("Select NumCat From Res Where PathRes=\"https://shared.example/\""), Strings{"3"});
  const std::string first = dir_.Path("first.html");
  Files().ExportTo(first);

  EmptyDatabase();
  Files().ImportFrom(first, 0);
  const std::string second = dir_.Path("second.html");
  Files().ExportTo(second);
  EXPECT_EQ(ReadText(first), ReadText(second));
  // The tree and the filings are the source's (the export names the
  // database's title).
  TBrowserBookmarks back = ParseBrowserBookmarks(ReadText(second));
  EXPECT_EQ(Describe(back.root), Describe(source.root));
  EXPECT_EQ(Sql("Select Count(*) From Res Where PathRes=\"https://shared.example/\""),
            Strings{"1"});
  EXPECT_EQ(Sql("Select NumCat From Res Where PathRes=\"https://shared.example/\""), Strings{"3"});
}

}  // namespace
}  // namespace kestro::test
