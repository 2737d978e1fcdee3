// The export of the open database as an HTML bookmark list, and the
// Converting Utility.
#include "tools/bookmark_export.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <sys/wait.h>

#include "tests/tools/tools_fixture.h"

namespace kestro::test {
namespace {

// Checks the HTML bookmark export and the Converting Utility by comparing the written files with
// exact expected text. Answers are queued in the scripted dialogs first, then the action runs and
// takes them, and the test reads the file back along with the recorded messages, opened files and
// cursor depth. The expected text is put together from the frame, headings and entries. The last
// test loads an exported page in Chromium to see how a real parser takes hostile titles.
const std::string kFrame =
    "\xEF\xBB\xBF<HTML><Head><Title>Quorvel Kestro Export File</Title></Head><Body>"
    "<H2 ALIGN=center>Exported bookmarks</H2><P><HR width=\"80%\"><DL><P>";
const std::string kEnd = "</Body></HTML>";

// Adds no escaping: callers pass address and title as they should appear in the file.
std::string Entry(const std::string& address, const std::string& title) {
  return "<DT><A HREF=\"" + address + "\">" + title + "</A><BR>";
}

class BookmarkExportTest : public OrganizerTest {
 protected:
  void SetUp() override { Start(); }

  // Common > Child > Grand, Common > Sibling, and the root Root2.
  void MakeTree() {
    // A new category becomes the current one, so Child goes under Common and Grand under Child.
    // The ids run Common 1, Child 2, Grand 3, Sibling 4, Root2 5.
    AddCategory("Child");
    AddResource("Tom & \"Jerry\"", "example.com/a");
    AddCategory("Grand");
    AddResource("", "HTTP://Upper.example");
    // Back to Common; otherwise Sibling would be filed under Grand.
    M().DBTView.Select(1);
    AddCategory("Sibling");
    AddResource("<script>alert(1)</script>", "https://s.example/?a=1&b=2");
    AddResource("Mail", "mailto:me@x.example");
    AddResource("Home", "/home/me", 1, 2);
    AddResource("Empty", "");
    AddCategory("Root2", true);
  }
  // Runs ActExport, answering its dialog with `file` and `marked`.
  void Export(const std::string& file, bool marked = false) {
    // The answer is captured by value because it runs later, when the exporter shows its dialog.
    // Returning true accepts the dialog, false cancels it.
    tools_.exports.push_back([=](TExportForm& f) {
      f.fileName = file;
      f.marked = marked;
      return true;
    });
    TFExport exporter(M(), tools_);
    M().Perform([&] { exporter.ActExportExecute(); });
  }

  ScriptedToolDialogs tools_;
};

TEST_F(BookmarkExportTest, TheWholeTreeIsOneLineInTreeOrderWithItsEntries) {
  MakeTree();
  const std::string file = dir_.Path("out.htm");
  Export(file);
  // Lists follow the change of level between headings: one level deeper opens a list, while going
  // from level p to level q at or above it closes p-q+1 lists and opens one. From Grand (3) to
  // Sibling (2) that is two closings and one opening, and the same from Sibling (2) to Root2 (1).
  const std::string expected =
      kFrame + "<DT><H3>Common</H3>" + Entry(std::string(kMakerWebAddress), "Quorvel Lab") +
      "<DL> <P><DT><H3>Child</H3>" + Entry("http://example.com/a", "Tom &amp; &quot;Jerry&quot;") +
      "<DL> <P><DT><H3>Grand</H3>" + Entry("HTTP://Upper.example", "HTTP://Upper.example") +
      "</DL> <P></DL> <P><DL> <P><DT><H3>Sibling</H3>" +
      Entry("https://s.example/?a=1&amp;b=2", "&lt;script&gt;alert(1)&lt;/script&gt;") +
      Entry("mailto:me@x.example", "Mail") + Entry("/home/me", "Home") +
      Entry("http://empty path", "Empty") + "</DL> <P></DL> <P><DL> <P><DT><H3>Root2</H3>" + kEnd;
  EXPECT_EQ(ReadText(file), expected);
  EXPECT_EQ(ReadText(file).find('\n'), std::string::npos);
  // The window is left on the last category, its entries in the list.
  EXPECT_EQ(M().CurrentCategoryId(), 5);
  EXPECT_EQ(M().QryRes.SQL(),
            (Strings{"Select * From Link, Res Where Link.IdRes=Res.IdRes", " and Link.IdCat=5"}));
  EXPECT_EQ(opener_.opened, Strings{file});
  // Each change of the cursor during the export has been undone.
  EXPECT_EQ(cursor_.depth, 0);
}

TEST_F(BookmarkExportTest, MarkedOnlySwitchesToTheMarkedViewAndListsTheMarked) {
  MakeTree();
  const std::string none = dir_.Path("none.htm");
  // Nothing is marked yet, so the heading stands alone, and the window stays in the marked view
  // afterwards.
  Export(none, true);
  EXPECT_EQ(ReadText(none), kFrame + "<DT><H3>Marked</H3></DL> <P>" + kEnd);
  EXPECT_EQ(M().ShowMode, 3);

  // The two resources lie in different categories, Common and Sibling, yet come out under the
  // single Marked heading.
  Run("Update Res Set Mark=1 Where NmRes=\"Mail\" or NmRes=\"Quorvel Lab\"");
  const std::string some = dir_.Path("some.htm");
  Export(some, true);
  EXPECT_EQ(ReadText(some), kFrame + "<DT><H3>Marked</H3>" +
                                Entry(std::string(kMakerWebAddress), "Quorvel Lab") +
                                Entry("mailto:me@x.example", "Mail") + "</DL> <P>" + kEnd);
}

TEST_F(BookmarkExportTest, OneRootWithoutResourcesWritesTheFrameAndOneHeading) {
  // Filings go as well as resources; the category Common remains and still gets its heading.
  Run("Delete From Link");
  Run("Delete From Res");
  const std::string file = dir_.Path("one.htm");
  Export(file);
  EXPECT_EQ(ReadText(file), kFrame + "<DT><H3>Common</H3>" + kEnd);
}

TEST_F(BookmarkExportTest, TheProposedNameIsTheFirstFreeNumber) {
  WriteText(dir_.Path("Kestro1.htm"), "");
  WriteText(dir_.Path("Kestro2.htm"), "");
  // The dialog is cancelled, but the form has already been filled in, so lastExport still holds
  // the proposed name. With 1 and 2 taken, that is number 3.
  tools_.exports.push_back([](TExportForm&) { return false; });
  TFExport exporter(M(), tools_);
  exporter.ActExportExecute();
  EXPECT_EQ(tools_.lastExport.fileName, dir_.Path("Kestro3.htm"));
  // Cancel writes nothing and opens nothing.
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("Kestro3.htm")));
  EXPECT_TRUE(opener_.opened.empty());
}

TEST_F(BookmarkExportTest, AnAddressKeepsItsOwnScheme) {
  const struct {
    std::string path;
    int32_t type;
    std::string address;
  } cases[] = {
      {"example.com", 1, "http://example.com"},
      {"https://example.com", 1, "https://example.com"},
      {"ftp://files.example", 1, "ftp://files.example"},
      {"file:///etc/hosts", 1, "file:///etc/hosts"},
      {"mailto:a@b.example", 1, "mailto:a@b.example"},
      {"see http://x.example", 1, "see http://x.example"},
      {"localhost:8080/x", 1, "http://localhost:8080/x"},
      {"place:sort=8&maxResults=10", 1, "place:sort=8&amp;maxResults=10"},
      {"about:config", 1, "about:config"},
      {"data:text/plain,hi", 1, "data:text/plain,hi"},
      {"chrome-extension://abc/x", 1, "chrome-extension://abc/x"},
      {"x-my.app+v2:open", 1, "x-my.app+v2:open"},
      {"C:\\docs", 1, "http://C:\\docs"},
      {"example.com:443", 1, "http://example.com:443"},
      {"  ", 1, "http://empty path"},
      {"example.com", 3, "example.com"},
      {"", 0, "empty path"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExportEntry("t", c.path, c.type), Entry(c.address, "t")) << c.path;
  // A blank title is replaced by the address.
  EXPECT_EQ(ExportEntry(" ", "x.example", 3), Entry("x.example", "x.example"));
}

TEST_F(BookmarkExportTest, AFileThatCannotBeWrittenIsReportedAndLeavesNothing) {
  const std::string file = dir_.Path("no/such/folder/out.htm");
  Export(file);
  // Must stop the test when it fails, since back() on an empty list is undefined.
  ASSERT_FALSE(messages_.shown.empty());
  EXPECT_NE(messages_.shown.back().find("Cannot create file"), std::string::npos);
  EXPECT_TRUE(opener_.opened.empty());
}

TEST_F(BookmarkExportTest, TheConvertingUtilityWritesTheFrame) {
  TFConvert convert(tools_);
  const std::string file = dir_.Path("newbook.htm");
  // A name that cannot be written: the error, then the dialog again.
  tools_.res2NetNav.push_back([&](TRes2NetNavForm& f) {
    f.fileName = dir_.Path("missing/newbook.htm");
    return true;
  });
  tools_.res2NetNav.push_back([&](TRes2NetNavForm& f) {
    f.fileName = file;
    return true;
  });
  // One call uses up both queued answers: the first fails and reports an error, the second writes
  // the file.
  EXPECT_TRUE(convert.SBtnRes2NetNavClick());
  EXPECT_EQ(tools_.errors, Strings{kConvertBadFileMessage});
  EXPECT_EQ(tools_.information, Strings{kConvertDoneMessage});
  EXPECT_EQ(ReadText(file),
            "<!-- Made with Quorvel Kestro -->\r\n\r\n<TITLE>Converted Bookmarks</TITLE>\r\n"
            "<H1>Converted Bookmarks</H1>\r\n\r\n<DL><P>\r\n\r\n</DL><P>\r\n");
  // Cancel writes nothing.
  std::filesystem::remove(file);
  // No answer is queued any more, which the scripted dialogs treat as Cancel. The file was removed
  // first, so its absence shows that this call wrote nothing.
  EXPECT_FALSE(convert.SBtnRes2NetNavClick());
  EXPECT_FALSE(std::filesystem::exists(file));
}

// The exported page in a real browser engine: hostile titles stay text.
TEST_F(BookmarkExportTest, ABrowserShowsHostileTitlesAsTextAndRunsNoScript) {
  const char* candidates[] = {"/usr/bin/chromium", "/usr/bin/chromium-browser"};
  std::string browser;
  // When both paths exist the later one is used.
  for (const char* c : candidates)
    if (std::filesystem::exists(c)) browser = c;
  if (browser.empty()) GTEST_SKIP() << "no Chromium here";
  AddCategory("<script>alert(1)</script>");
  AddResource("<script>alert(1)</script>", "https://a.example/");
  AddResource("Tom & \"Jerry\"", "https://b.example/");
  AddResource("<img src=x onerror=\"document.title='owned'\">", "https://c.example/");
  const std::string file = dir_.Path("page.htm");
  Export(file);
  const std::string dom = dir_.Path("dom.txt");
  // The browser prints the DOM as it stands after parsing, and thus after any script has run. Its
  // profile lives in the temporary folder, and timeout ends a hanging browser with a non-zero
  // status, which fails the check below.
  const std::string command =
      "timeout 120 " + browser +
      " --headless --no-sandbox --disable-gpu --user-data-dir=" + dir_.Path("profile") +
      " --dump-dom file://" + file + " > " + dom + " 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string page = ReadText(dom);
  // Without this, an empty dump would pass the checks that look for missing elements.
  ASSERT_NE(page.find("Exported bookmarks"), std::string::npos) << page;
  // Shown as text (escaped again in the serialized DOM), never as elements.
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;</h3>"), std::string::npos) << page;
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;</a>"), std::string::npos) << page;
  // Serialized text escapes & but not quotation marks, so the quotes come back plain.
  EXPECT_NE(page.find("Tom &amp; \"Jerry\"</a>"), std::string::npos) << page;
  // The export frame has no script of its own, so any such element would have come from a title.
  EXPECT_EQ(page.find("<script"), std::string::npos) << page;
  EXPECT_EQ(page.find("<img"), std::string::npos) << page;
  // The onerror handler in the image title would have changed this title had it run.
  EXPECT_NE(page.find("<title>Quorvel Kestro Export File</title>"), std::string::npos) << page;
}

}  // namespace
}  // namespace kestro::test
