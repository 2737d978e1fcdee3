// kestro driven as a process, as a user's script would: a short session,
// its tree and lists, and errors that change nothing.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/http_server.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

#ifndef KESTRO_PATH
#error "KESTRO_PATH names the kestro binary"
#endif

namespace kestro::test {
namespace {

using Result = TProcessResult;

// Runs the kestro binary through shell command lines and compares its exit status, standard output
// and standard error with expected text. SetUp makes a new database in a temporary folder, so a
// test starts from one known state: category 1, Common, holding resource 1. Run builds the command
// line, and State turns the visible content into one string to compare before and after a command
// that must change nothing. Steps inside a test build on each other: expected identifiers and
// counts come from the commands before them, so adding, removing or reordering one shifts the
// numbers further down.
class KestroTest : public ::testing::Test {
 protected:
  // The database is named by "new" itself, so withDb is false here; --db with a file that does not
  // exist yet would be an error. ASSERT makes a failure fatal, and googletest then skips the test
  // body.
  void SetUp() override { ASSERT_EQ(Run("new " + Db(), false).status, 0); }
  // Runs kestro on the test's database, with its own home and XDG places.
  Result Run(const std::string& args, bool withDb = true, const std::string& extraEnv = "") {
    // extraEnv stands first so that it can be more than a variable: one test passes "cd DIR &&",
    // another a PATH assignment. The home and XDG folders point into the temporary folder, which
    // keeps the default database and settings away from the user's own. The fixed locale keeps
    // UTF-8 handling independent of the machine.
    const std::string env = extraEnv + " LC_ALL=C.UTF-8 HOME=" + dir_.Path("home") +
                            " XDG_CONFIG_HOME=" + dir_.Path("config") +
                            " XDG_DATA_HOME=" + dir_.Path("data") +
                            " XDG_CACHE_HOME=" + dir_.Path("cache") + " ";
    // args is pasted in unquoted, so callers quote for the shell themselves. It may begin with
    // global options such as --csv or --yes, as it follows --db directly. Calls that name their
    // own --db must pass withDb as false, since giving it twice is refused.
    return RunShellCommand(env + KESTRO_PATH + (withDb ? " --db " + Db() : std::string()) + " " +
                           args);
  }
  std::string Db() { return dir_.Path("session.kvb"); }
  // Everything a user can see of the database.
  std::string State() {
    // CSV is used because its fields do not depend on column widths. Only the outputs are joined,
    // not the statuses, so a State comparison should stand beside checks of the commands
    // themselves.
    return Run("--csv tree").out + Run("--csv ls 1 --subtree").out + Run("--csv marked").out;
  }
  // googletest builds a new fixture object for each test, so databases and homes are not shared
  // between tests.
  TempDir dir_;
};

TEST_F(KestroTest, AShortSession) {
  // A --db file that does not exist is a mistake; "new" makes one.
  const std::string missing = dir_.Path("missing.kvb");
  Result r = Run("--db " + missing + " tree", false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kestro: no database " + missing + " (kestro new " + missing + " makes one)\n");
  EXPECT_FALSE(std::filesystem::exists(missing));
  r = Run("tree");
  ASSERT_EQ(r.status, 0) << r.err;
  // A new database is not empty: it has category 1 and resource 1. That is why the first category
  // and the first resource added below both get the number 2; the two kinds are counted
  // separately.
  EXPECT_EQ(r.out, "Category  Id  Resources\nCommon     1          1\n");
  EXPECT_EQ(Run("mkcat Tools --parent Common --comment 'Hand tools'").out, "2\n");
  // The single quotes are for the shell and keep the double quotes in the name. The parent is
  // given as a path here, while the next "add" names the same new category by its identifier, 3.
  EXPECT_EQ(Run("mkcat 'Power \"tools\"' --parent Common/Tools").out, "3\n");
  EXPECT_EQ(Run("mkcat Reading").out, "4\n");
  EXPECT_EQ(
      Run("add https://drills.example --title Drills --cat 3 --rating 4 --comment 'cordless'").out,
      "2\n");
  EXPECT_EQ(Run("add https://saws.example --title Saws --cat Common/Tools").out, "3\n");
  // The ampersand and the double quotes are there for the CSV check further down, where the quotes
  // must come out doubled.
  EXPECT_EQ(Run("add https://books.example --title 'Books & \"more\"' --cat Reading --type 1").out,
            "4\n");
  r = Run("tree");
  // Counts are of resources filed directly in a category, not in its subtree: Common shows 1
  // although three resources lie at or below it. Names are indented two spaces per level and the
  // column widens to the longest one.
  EXPECT_EQ(r.out,
            "Category           Id  Resources\n"
            "Common              1          1\n"
            "  Tools             2          1\n"
            "    Power \"tools\"   3          1\n"
            "Reading             4          1\n");
  // These steps prepare the deletions below. Resource 2 is now in categories 3 and 4, and resource
  // 3 has left Tools for Common, so removing Tools with its subtree must lose neither of them.
  EXPECT_EQ(Run("cp 2 --to Reading").status, 0);
  EXPECT_EQ(Run("mv 3 --from 2 --to 1").status, 0);
  EXPECT_EQ(Run("mark 2 4").status, 0);
  EXPECT_EQ(Run("edit 4 --rating 5").status, 0);
  // (the added dates are the machine's clock)
  r = Run("--csv ls Reading");
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
  EXPECT_EQ(r.out.rfind("category,id,type,title,path,numCat,rating,added,visited,marked\n", 0), 0u);
  // Category 4, resource 2, type 1, then title and path, numCat 2 because the copy gave it a
  // second category, and rating 4. The pattern stops before the added date.
  EXPECT_NE(r.out.find("4,2,1,Drills,https://drills.example,2,4,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("4,4,1,\"Books & \"\"more\"\"\",https://books.example,1,5,"),
            std::string::npos)
      << r.out;
  r = Run("--json find Saw");
  EXPECT_NE(r.out.find("\"id\": 3, \"type\": 1, \"title\": \"Saws\""), std::string::npos) << r.out;
  r = Run("--csv marked");
  // Three line ends: the header and the two marked resources, 2 and 4.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
  // Without --yes off a terminal a deletion is refused and changes nothing.
  const std::string before = State();
  r = Run("rmcat Common/Tools");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kestro: not confirmed, nothing changed (give --yes to confirm)\n");
  EXPECT_EQ(State(), before);
  EXPECT_EQ(Run("--yes rmcat Common/Tools").status, 0);
  // Category 3 went with its parent. Reading still has resources 2 and 4, so a resource with
  // another filing outlives the removed category.
  EXPECT_EQ(Run("tree").out,
            "Category  Id  Resources\n"
            "Common     1          2\n"
            "Reading    4          2\n");
  EXPECT_EQ(Run("--yes rm-marked").status, 0);
  // Both marked resources were in Reading, so it drops to 0 but stays as a category; Common keeps
  // resources 1 and 3.
  EXPECT_EQ(Run("--csv tree").out,
            "id,parent,depth,name,resources\n1,0,0,Common,2\n4,0,0,Reading,0\n");
}

TEST_F(KestroTest, BadArgumentsGiveAClearErrorAndChangeNothing) {
  // Category 2 is made as a child of 1 because the table needs it: as a category resource 1 is not
  // filed in, as a move target inside the moved subtree, and as a valid target when nothing is
  // marked.
  ASSERT_EQ(Run("mkcat Tools --parent 1").status, 0);
  const std::string before = State();
  struct Case {
    const char* args;
    int status;
    const char* err;
  };
  // Status 1 is for a well-formed command that cannot be carried out, status 2 for a wrong command
  // line, which also adds the hint to --help. In "mark 1 77" the first identifier is valid, yet
  // the State check below requires that it stays unmarked: one bad identifier stops the whole
  // command.
  const Case cases[] = {
      {"ls Common/Nope", 1, "kestro: no category 'Common/Nope'\n"},
      {"ls 99", 1, "kestro: no category with the identifier 99\n"},
      {"add https://x.example --cat Nope", 1, "kestro: no category 'Nope'\n"},
      {"add https://x.example --rating 9", 2,
       "kestro: --rating must be a number from 0 to 5, not '9'\nTry 'kestro --help'.\n"},
      {"edit 77 --title T", 1, "kestro: no resource with the identifier 77\n"},
      {"rm 1 --cat 2", 1, "kestro: resource 1 is not filed in category 2\n"},
      {"mark 1 77", 1, "kestro: no resource with the identifier 77\n"},
      {"mvcat 1 --to 2", 1, "kestro: a category cannot go into itself or its own subtree\n"},
      {"cp-marked --to 2", 1, "kestro: no resource is marked\n"},
      {"frobnicate", 2, "kestro: unknown command 'frobnicate'\nTry 'kestro --help'.\n"},
      {"ls", 2, "kestro: usage: kestro ls CAT [--subtree]\nTry 'kestro --help'.\n"},
      {"ls 1 --bogus", 2, "kestro: ls: unknown option --bogus\nTry 'kestro --help'.\n"},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
  }
  EXPECT_EQ(State(), before);
  // A file that is not a database is reported and left alone.
  const std::string junk = dir_.Path("junk.kvb");
  // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before kestro opens it.
  std::ofstream(junk) << "not a database";
  const Result r = Run("--db " + junk + " tree", false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kestro: File junk.kvb has corrupted header.\n");
  std::ifstream in(junk);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "not a database");
}

// Text is UTF-8 and widths count bytes: an address that does not fit is
// refused whole, other texts are cut on a character boundary and the cut
// is told.
TEST_F(KestroTest, NoTextIsCutSilently) {
  std::string japanese;
  // One three-byte character, so 30 of them are 30 characters but 90 bytes. A limit counted in
  // characters would let the addresses below through.
  for (int i = 0; i < 30; ++i) japanese += "\xE6\x97\xA5";                         // 90 bytes
  // 19 bytes of prefix, twice 90, and a closing slash make exactly 200, the longest address
  // accepted. The next "add" stores it as resource 2, which the refused edits then aim at.
  const std::string longPath = "https://example.jp/" + japanese + japanese + "/";  // 200 bytes
  ASSERT_EQ(longPath.size(), 200u);
  EXPECT_EQ(Run("add '" + longPath + "' --title fits").status, 0);
  const std::string before = State();
  struct Case {
    std::string args, err;
  };
  // One byte over is refused, and so is 200 + 90 = 290. The last case also gives a title that
  // would fit: since State must stay equal, a refused address has to stop the title change as
  // well.
  const Case refused[] = {
      {"add '" + longPath + "x'",
       "kestro: The address is 201 bytes long; PathRes holds at most 200 bytes.\n"},
      {"edit 2 --path '" + longPath + japanese + "'",
       "kestro: The address is 290 bytes long; PathRes holds at most 200 bytes.\n"},
      {"edit 2 --title other --path '" + longPath + "x'",
       "kestro: The address is 201 bytes long; PathRes holds at most 200 bytes.\n"},
  };
  for (const Case& c : refused) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
  }
  EXPECT_EQ(State(), before);
  std::string e60, a24;
  // Two bytes per character: e60 is 120 bytes and a24 is 48, both over the limits they are tried
  // against.
  for (int i = 0; i < 60; ++i) e60 += "\xC3\xA9";  // é
  for (int i = 0; i < 24; ++i) a24 += "\xC3\xA0";  // à
  // Half the byte limit gives the characters kept: 50 bytes are 25, 70 are 35, 30 are 15 and 100
  // are 50. The order matters, because the "add" creates resource 3, which the "edit" then
  // changes. Unlike a long address, a cut still ends with status 0 and a note on standard error.
  const Case cut[] = {
      {"add https://e.example --title " + e60,
       "kestro: note: The title was cut to 25 characters (NmRes holds at most 50 bytes).\n"},
      {"edit 3 --title " + e60,
       "kestro: note: The title was cut to 35 characters (NmRes holds at most 70 bytes).\n"},
      {"mkcat " + a24 + " --comment " + e60,
       "kestro: note: The category name was cut to 15 characters (NmCat holds at most 30 bytes).\n"
       "kestro: note: The category comment was cut to 50 characters (CommCat holds at most 100 "
       "bytes).\n"},
  };
  for (const Case& c : cut) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 0) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
  }
  // The stored title must be 70 bytes long exactly. A prefix of 71 bytes would end in the middle
  // of a character and must not appear; the one of 70 must fill the field from comma to comma.
  EXPECT_EQ(Run("--csv ls 1").out.find(e60.substr(0, 71)), std::string::npos);
  EXPECT_NE(Run("--csv ls 1").out.find("," + e60.substr(0, 70) + ","), std::string::npos);
  EXPECT_NE(Run("--csv tree").out.find("," + a24.substr(0, 30) + ","), std::string::npos);
  // The substring search wants two characters, not two bytes.
  EXPECT_EQ(Run("find \xC3\xA9").status, 2);
  EXPECT_EQ(Run("find \xC3\xA9\xC3\xA9").status, 0);
}

// Nothing a command does surprises: categories are found however they are
// named, each command says what it did not do, and what is printed is what
// is stored.
TEST_F(KestroTest, CommandsDoWhatTheySayAndSayWhatTheyDoNot) {
  // Names chosen to be awkward: one used twice, one made of digits that is not its own identifier,
  // and one containing the path separator. They get the identifiers 2 to 5.
  ASSERT_EQ(Run("mkcat Dup").out, "2\n");
  ASSERT_EQ(Run("mkcat Dup").out, "3\n");
  ASSERT_EQ(Run("mkcat 12").out, "4\n");
  ASSERT_EQ(Run("mkcat 'a/b'").out, "5\n");
  std::filesystem::create_directories(dir_.Path("work/docs"));
  const std::string here = dir_.Path("work");
  // The "cd" runs in the same shell command, so kestro starts inside "work" and "docs" is relative
  // to it. The quotes around #4 keep the shell from reading it as a comment.
  Result r = Run("add docs --cat '#4'", true, "cd " + here + " &&");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string before = State();
  struct Case {
    std::string args;
    int status;
    std::string out, err;
  };
  // "12" finds the category of that name, as no identifier 12 exists, while "#99" can only be an
  // identifier. The backslash in a\/b makes the slash part of the name instead of a step down the
  // path.
  const Case cases[] = {
      {"ls Dup", 1, "", "kestro: 'Dup' names 2 categories: #2, #3\n"},
      {"--csv ls 12", 0, "category,id,type,title,path,numCat,rating,added,visited,marked\n", ""},
      {"--json tree --db other", 2, "", "kestro: --db is given twice\nTry 'kestro --help'.\n"},
      {"edit 1 --title a --title b", 2, "",
       "kestro: --title is given twice\nTry 'kestro --help'.\n"},
      {"rm 99 --cat 1", 1, "", "kestro: no resource with the identifier 99\n"},
      {"mv 1 --from 1 --to Common", 1, "",
       "kestro: resource 1 is filed in category 1 already; nothing was moved\n"},
      {"ls 'a\\/b'", 0, "", ""},
      {"ls '#99'", 1, "", "kestro: no category with the identifier 99\n"},
  };
  for (const Case& c : cases) {
    r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
    // An empty expected output means it is not compared; otherwise only the beginning must match,
    // so a case can give just the header.
    if (!c.out.empty()) {
      EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.args;
    }
  }
  EXPECT_EQ(State(), before);
  // The folder named from "work" is stored by its absolute path.
  EXPECT_NE(Run("--csv ls '#4'").out.find("," + here + "/docs,"), std::string::npos);
  // "--" ends the options; --version.
  r = Run("find -- -nothing-");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Run("--version", false).out, "kestro 1.2.1\n");
  // Without a system opener nothing opens and the visit date stays.
  r = Run("open 1", true, "PATH=" + dir_.Path("nowhere"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "kestro: Cannot open \"https://quorvel.example/kestro\": no program on this system "
            "opens it.\n");
  EXPECT_NE(Run("--json ls 1").out.find("\"visited\": null"), std::string::npos);
  // Dates for scripts in ISO 8601.
  const std::string json = Run("--json ls 1").out;
  const size_t added = json.find("\"added\": \"");
  ASSERT_NE(added, std::string::npos) << json;
  // The searched text is 10 characters long and a date such as 2000-01-31 is another 10, so the
  // character at offset 20 is the T between date and time.
  EXPECT_EQ(json.substr(added + 20, 1), "T") << json;
  // The terminal table measures by columns, escapes controls and shortens.
  ASSERT_EQ(Run("add https://w.example --title '\xE6\x97\xA5\xE6\x9C\xAC' --cat 1").status, 0);
  // The shell's printf turns \t into a real tab, and the double quotes around it keep the title
  // one argument. The table must show it as a backslash and a "t", since a raw tab would upset the
  // columns.
  ASSERT_EQ(Run(std::string("add https://c.example --title \"$(printf 'a\\tb')\" --cat 1")).status,
            0);
  ASSERT_EQ(Run("add https://l.example/" + std::string(100, 'x') + " --title L --cat 1").status, 0);
  const std::string table = Run("ls 1").out;
  EXPECT_NE(table.find("a\\tb"), std::string::npos) << table;
  // The 100 letters are shortened: at least 40 remain, directly followed by the ellipsis
  // character.
  EXPECT_NE(table.find(std::string(40, 'x') + "\xE2\x80\xA6"), std::string::npos) << table;
  std::vector<size_t> linkColumn;
  for (size_t at = 0, end; (end = table.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = table.substr(at, end - at);
    // Width is counted in screen columns: UTF-8 continuation bytes add nothing, lead bytes from
    // 0xE0 add two and others one. The two-character Japanese title is 6 bytes but 4 columns. This
    // rough rule suits the titles used here, not Unicode in general.
    size_t width = 0, i = 0;
    // The column of "https" in each row: wide characters count twice.
    for (; i < line.size() && line.compare(i, 5, "https") != 0; ++i)
      if ((line[i] & 0xC0) != 0x80) width += (static_cast<unsigned char>(line[i]) >= 0xE0) ? 2 : 1;
    // Lines without an address, such as the header, are left out.
    if (i < line.size()) linkColumn.push_back(width);
  }
  // Resource 1 and the three just added give four rows; the lower bound keeps the loop below from
  // passing on an empty list.
  ASSERT_GE(linkColumn.size(), 4u) << table;
  for (size_t c : linkColumn) EXPECT_EQ(c, linkColumn[0]) << table;
}

// A database held by another program is read, and a change to it says
// why it cannot be made; so is a read-only one.
TEST_F(KestroTest, AHeldOrReadOnlyDatabaseIsStillRead) {
  ASSERT_EQ(Run("mkcat Sub --parent 1").status, 0);
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  // The child becomes a kvbsql process reading its statements from the pipe. It closes its copy of
  // the writing end, as otherwise it would never see the end of its input. If execl fails, _exit
  // leaves without running the test program's own exit handlers.
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::close(in[1]);
    // The query's result is of no interest, so it is kept out of the test output.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::execl(KVBSQL_PATH, "kvbsql", Db().c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  // Holds the file open for writing until its input ends.
  const std::string select = "Select Count(*) From Cat;\n";
  // The statement makes the holder work on the database, and the pipe stays open afterwards so
  // that it goes on waiting for input. The pause gives it time to open the file; nothing signals
  // that it has.
  ASSERT_EQ(::write(in[1], select.data(), select.size()), ssize_t(select.size()));
  ::usleep(300000);
  Result r = Run("ls 1 --subtree");
  EXPECT_EQ(r.status, 0) << r.err;
  r = Run("mkcat Other");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "kestro: \"" + Db() + "\" is in use by another program: it can only be read now.\n");
  ::close(in[1]);
  // Closing the pipe ends the holder, and waiting for it ensures the file is free before the
  // read-only case starts. Write permission is given back at the end.
  int status = 0;
  ::waitpid(holder, &status, 0);
  ::chmod(Db().c_str(), 0444);
  r = Run("ls 1 --subtree");
  EXPECT_EQ(r.status, 0) << r.err;
  ::chmod(Db().c_str(), 0644);
}

// With no category left nothing is added: it would be filed nowhere.
TEST_F(KestroTest, NothingIsFiledWithoutACategory) {
  ASSERT_EQ(Run("--yes rmcat 1").status, 0);
  const Result r = Run("add https://x.example");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kestro: There is no category to file resources in. Add a category first.\n");
  // The address of resource 1 contains "ex" too, so a bare header shows both that nothing was
  // added and that this resource went with its last category.
  EXPECT_EQ(Run("--csv find ex").out, "id,type,title,path,numCat,rating,added,visited,marked\n");
}

TEST_F(KestroTest, DatabaseFilesMergesAndPasswords) {
  // The other database gets its own category 2 and a marked resource 2, identifiers that mean
  // something different from those in the session database.
  const std::string other = dir_.Path("other.kvb");
  EXPECT_EQ(Run("new " + other, false).out, other + "\n");
  EXPECT_EQ(Run("new " + other, false).status, 1);  // exists already
  EXPECT_EQ(Run("--db " + other + " mkcat Imported", false).out, "2\n");
  EXPECT_EQ(Run("--db " + other + " add https://a.example --cat 2", false).out, "2\n");
  EXPECT_EQ(Run("--db " + other + " mark 2", false).status, 0);
  // The whole other database, then only its marked resources into Common.
  ASSERT_EQ(Run("merge " + other).status, 0);
  // Merging does not join categories by name: the second Common arrives beside the first as
  // category 2, and Imported, 2 in its own file, becomes 3.
  EXPECT_EQ(Run("--csv tree").out,
            "id,parent,depth,name,resources\n1,0,0,Common,1\n2,0,0,Common,1\n3,0,0,Imported,1\n");
  ASSERT_EQ(Run("merge " + other + " --marked-only --into 1").status, 0);
  // Filed only in Common (1), marked, with its type.
  const std::string common = Run("--csv ls 1").out;
  // No title was given, so the address stands in both fields. The numCat of 1 shows that this
  // resource does not share filings with the copy the first merge put in Imported.
  EXPECT_NE(common.find(",1,https://a.example,https://a.example,1,1,"), std::string::npos)
      << common;
  EXPECT_NE(common.find(",true\n"), std::string::npos) << common;
  EXPECT_EQ(Run("merge " + Db()).err, "kestro: Can not add information to the same database\n");
  // A copy, then a password set, used, changed and removed.
  const std::string copy = dir_.Path("copy.kvb");
  EXPECT_EQ(Run("copy-to " + copy).status, 0);
  EXPECT_TRUE(std::filesystem::exists(copy));
  // Only the copy is protected, so the session database still opens without a password for the
  // merge below.
  EXPECT_EQ(Run("--db " + copy + " password set --new-password s3cret", false).status, 0);
  // A password that is not given and one that is wrong are told apart: the first message names the
  // options to use, the second comes from opening the file.
  Result r = Run("--db " + copy + " tree", false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kestro: " + copy +
                       " is protected by a password; give it with --password (--other-password "
                       "for merge)\n");
  r = Run("--db " + copy + " --password wrong tree", false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kestro: TVellDatabase.Open - Invalid password or corrupted database file.\n");
  // Merging it without its password off a terminal fails too.
  r = Run("merge " + copy);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kestro: " + copy +
                       " is protected by a password; give it with --password (--other-password "
                       "for merge)\n");
  EXPECT_EQ(Run("--db " + copy + " --password s3cret tree", false).status, 0);
  EXPECT_EQ(
      Run("--db " + copy + " --password s3cret password change --new-password n3w", false).status,
      0);
  // Removing the password is among the actions that get --yes here; setting and changing it do
  // without. The plain "tree" that follows proves that the file opens without a password again.
  EXPECT_EQ(Run("--db " + copy + " --password n3w --yes password remove", false).status, 0);
  EXPECT_EQ(Run("--db " + copy + " tree", false).status, 0);
}

TEST_F(KestroTest, HelpAndTheDefaultDatabase) {
  Result r = Run("--help", false);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage: kestro [--db FILE]"), std::string::npos);
  // The two spaces put before each entry tie the match to the indented command list, so a mere
  // mention of "tree" in running text is not enough.
  for (const char* c : {"tree",
                        "ls CAT",
                        "marked",
                        "find TEXT",
                        "add PATH",
                        "edit ID",
                        "rm ID",
                        "cp ID",
                        "mv ID",
                        "cp-marked",
                        "mv-marked",
                        "mark ID",
                        "unmark ID",
                        "rm-marked",
                        "mkcat NAME",
                        "edcat CAT",
                        "rmcat CAT",
                        "mvcat CAT",
                        "cpcat CAT",
                        "open ID",
                        "import-favorites DIR",
                        "export FILE",
                        "export-html FILE",
                        "import-html FILE",
                        "find-files DIR MASK",
                        "check-links [CAT",
                        "dupes [--fold]"})
    EXPECT_NE(r.out.find(std::string("  ") + c), std::string::npos) << c;
  // Help for a single command needs no database, and its text must begin with the usage line.
  r = Run("add --help", false);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: kestro add PATH", 0), 0u);
  // Without --db: the desktop program's database, made in the XDG data folder.
  r = Run("tree", false);
  // The default database is created when needed, unlike a file named with --db. XDG_DATA_HOME from
  // Run decides where it lands.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir_.Path("data/Quorvel Lab/Kestro/Kestro.kvb")));
}

TEST_F(KestroTest, ImportsExportsAndTheFileSearch) {
  const std::string html = dir_.Path("in.html");
  // The same address stands in two folders under different titles, so the import has to give one
  // resource with two filings. With --root the folders become top-level categories, shown by
  // parent 0.
  std::ofstream(html)
      << "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n<DT><H3>News</H3>\n<DL><p>\n"
         "<DT><A HREF=\"https://a.example/\">A &amp; B</A>\n</DL><p>\n"
         "<DT><H3>Daily</H3>\n<DL><p>\n<DT><A HREF=\"https://a.example/\">A</A>\n"
         "</DL><p>\n</DL><p>\n";
  Result r = Run("import-html " + html + " --root");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2 categories, 1 resources, 2 filings\n");
  EXPECT_EQ(Run("--csv tree").out,
            "id,parent,depth,name,resources\n1,0,0,Common,1\n2,0,0,News,1\n3,0,0,Daily,1\n");
  std::filesystem::create_directories(dir_.Path("fav/Tools"));
  std::ofstream(dir_.Path("fav/Tools/Drill.url"))
      << "[InternetShortcut]\r\nURL=https://drill.example/\r\n";
  r = Run("import-favorites " + dir_.Path("fav") + " --cat News");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Your favorites have been copied to the database file successfully.\n");
  // The Tools folder becomes a child of News. The tree lists children right after their parent,
  // which puts identifier 4 before 3.
  EXPECT_EQ(Run("--csv tree").out,
            "id,parent,depth,name,resources\n1,0,0,Common,1\n2,0,0,News,1\n4,2,1,Tools,1\n3,0,0,"
            "Daily,1\n");

  EXPECT_EQ(Run("export " + dir_.Path("out.htm") + " --marked").status, 0);
  std::ifstream page(dir_.Path("out.htm"));
  // The empty braces make a default iterator, which marks the end of the stream, so the whole page
  // is read. Nothing is marked at this point, and the page still has its Marked heading.
  EXPECT_NE(
      std::string(std::istreambuf_iterator<char>(page), {}).find("<DT><H3>Marked</H3></DL> <P>"),
      std::string::npos);
  EXPECT_EQ(Run("export-html " + dir_.Path("out.html")).status, 0);
  std::ifstream book(dir_.Path("out.html"));
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(book), {}).find(">A &amp; B</A>"),
            std::string::npos);

  std::ofstream(dir_.Path("docs/a.txt")) << "";
  std::filesystem::create_directories(dir_.Path("docs/sub"));
  std::ofstream(dir_.Path("docs/a.txt")) << "Quarterly BUDGET";
  std::ofstream(dir_.Path("docs/sub/b.TXT")) << "nothing";
  r = Run("find-files " + dir_.Path("docs") + " '*.txt' --text budget");
  // Text is matched without regard to case, as "budget" finds "BUDGET". The b.TXT in the subfolder
  // lacks the text; the next search returns it, so folders are descended into and the mask ignores
  // case as well.
  EXPECT_EQ(r.out, dir_.Path("docs/a.txt") + "\n");
  EXPECT_EQ(r.err, "(1 matching items found)\n");
  r = Run("find-files " + dir_.Path("docs") + " '*.txt' --without budget --add --cat Daily");
  EXPECT_EQ(r.out, dir_.Path("docs/sub/b.TXT") + "\n");
  // Daily grows from 1 to 2: --add files what was found in the category given by --cat.
  EXPECT_EQ(Run("--csv tree").out,
            "id,parent,depth,name,resources\n1,0,0,Common,1\n2,0,0,News,1\n4,2,1,Tools,1\n3,0,0,"
            "Daily,2\n");
  // Status 2 for --text together with --without, and for --add with no --cat. A file that cannot
  // be found is status 1 instead.
  EXPECT_EQ(Run("find-files " + dir_.Path("docs") + " '*' --text a --without b").status, 2);
  EXPECT_EQ(Run("find-files " + dir_.Path("docs") + " '*' --add").status, 2);
  EXPECT_EQ(Run("import-html " + dir_.Path("missing.html")).status, 1);
}

TEST_F(KestroTest, LinkChecksAndDuplicates) {
  // A local server gives fixed answers: /old redirects permanently to /new, /new succeeds, and
  // other paths are not found. The results therefore do not depend on the network.
  THttpTestServer server([](const std::string&, const std::string& path) {
    if (path == "/old") return THttpTestServer::TReply{301, {{"Location", "/new"}}, "", false};
    if (path == "/new") return THttpTestServer::TReply{200, {}, "", false};
    return THttpTestServer::TReply{404, {}, "", false};
  });
  ASSERT_EQ(Run("mkcat Links").out, "2\n");
  ASSERT_EQ(Run("mkcat Sub --parent Links").out, "3\n");
  ASSERT_EQ(Run("add " + server.Url("/new") + " --title New --cat Links").out, "2\n");
  ASSERT_EQ(Run("add " + server.Url("/old") + " --title Old --cat Links").out, "3\n");
  ASSERT_EQ(Run("add " + server.Url("/gone") + " --title Gone --cat Links/Sub").out, "4\n");
  ASSERT_EQ(Run("add mailto:a@example.com --title Mail --cat Links --type 0").out, "5\n");
  Result r = Run("--csv check-links Links --jobs 4 --timeout 5");
  ASSERT_EQ(r.status, 0) << r.err;
  // Rows come in identifier order although up to four checks may run at once. For the moved
  // resource the code is that of the final address, 200 rather than 301, and the detail is where
  // it leads. Resource 4 is absent because it lies in Sub and --subtree was not given.
  EXPECT_EQ(r.out, "id,result,code,title,address,detail\n2,fine,200,New," + server.Url("/new") +
                       ",\n3,moved,200,Old," + server.Url("/old") + "," + server.Url("/new") +
                       "\n5,not checked,,Mail,mailto:a@example.com,\n");
  // The total of 3 includes the mail address, which is listed but not requested.
  EXPECT_EQ(r.err, "3 checked, 1 fine, 1 moved, 1 not checked; 0 newly marked\n");
  // The subtree takes the gone one in Sub too; it is marked, and the move applied.
  r = Run("--json check-links Links --subtree --apply-moves");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("{\"id\": 4, \"result\": \"gone\", \"code\": 404"), std::string::npos)
      << r.out;
  // Adding Sub brings the total to 4. The gone resource is marked by the check itself, which the
  // --marked run below relies on to find resource 4.
  EXPECT_EQ(r.err,
            "4 checked, 1 fine, 1 moved, 1 gone, 1 not checked; 1 newly marked; 1 addresses "
            "updated\n");
  EXPECT_EQ(Run("--csv marked").out.find("Gone") != std::string::npos, true);
  r = Run("--csv check-links --marked");
  EXPECT_EQ(r.out,
            "id,result,code,title,address,detail\n4,gone,404,Gone," + server.Url("/gone") + ",\n");
  // Resource 3 was rewritten to /new by --apply-moves, so a further check no longer reports a
  // move.
  EXPECT_EQ(Run("--csv check-links Links").out.find(",moved,"), std::string::npos);
  // Rejected as usage errors: two scopes at once, --subtree without a category, and a job count of
  // zero.
  EXPECT_EQ(Run("check-links --marked --all").status, 2);
  EXPECT_EQ(Run("check-links --subtree").status, 2);
  EXPECT_EQ(Run("check-links Links --jobs 0").status, 2);

  // Resource 3 now names /new too: a group of two, folded into the first.
  r = Run("--csv dupes");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "group,id,title,address,categories\n1,2,New," + server.Url("/new") +
                       ",Links\n1,3,Old," + server.Url("/new") + ",Links\n");
  EXPECT_EQ(r.err, "1 groups, 2 resources\n");
  // This gives resource 3 a filing that resource 2 lacks. Folding removes 3, so 2 must take over
  // its place in Sub; otherwise that filing would be lost.
  ASSERT_EQ(Run("cp 3 --to Links/Sub").status, 0);
  r = Run("dupes --fold");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "1 groups folded, 1 resources removed\n");
  EXPECT_EQ(Run("--csv dupes").out, "group,id,title,address,categories\n");
  // Resource 2 alone, in Links and in Sub.
  r = Run("--csv ls Links --subtree");
  const std::string kept = "2,2,1,New," + server.Url("/new") + ",2,";
  // Skips the header line and compares the start of the first row: category 2, resource 2, and
  // numCat 2 after the fold.
  EXPECT_EQ(r.out.substr(r.out.find('\n') + 1, kept.size()), kept) << r.out;
  EXPECT_EQ(r.out.find(",3,1,Old,"), std::string::npos) << r.out;
  // Links holds New and Mail, Sub holds New and Gone.
  EXPECT_EQ(Run("--csv tree").out,
            "id,parent,depth,name,resources\n1,0,0,Common,1\n2,0,0,Links,2\n3,2,1,Sub,2\n");
}

}  // namespace
}  // namespace kestro::test

namespace kestro::test {
namespace {

TEST_F(KestroTest, SynchronisesThroughASharedFolder) {
  const std::string shared = dir_.Path("shared");
  // Carries its own --db and a trailing space, so it goes in front of a command and needs withDb
  // false. The two databases play two machines sharing one folder.
  const std::string other = "--db " + dir_.Path("laptop.kvb") + " ";
  ASSERT_EQ(Run("new " + dir_.Path("laptop.kvb"), false).status, 0);
  // Without a remote, nothing to synchronise with.
  Result r = Run("sync");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("No remote is set"), std::string::npos) << r.err;
  // Each option declares the opposite side the winner, so together they are a usage error.
  EXPECT_EQ(Run("sync --overwrite-local --overwrite-remote").status, 2);

  Run("mkcat Work");
  Run("add https://wiki.example --title Wiki --cat Work");
  r = Run("sync --remote " + shared);
  ASSERT_EQ(r.status, 0) << r.err;
  // The first synchronisation sends everything: Common and Work, resource 1 and Wiki. Hence two of
  // each.
  EXPECT_EQ(r.out,
            "This machine: no changes.\n"
            "The server: 2 resources added, 0 changed, 0 removed; 2 categories added, 0 changed, "
            "0 removed.\n");
  // The laptop sees what it would get, then gets it (the remote given once).
  Run(other + "mkcat Home", false);
  r = Run(other + "--csv sync --dry-run --remote " + shared, false);
  // Common and resource 1 are in both new databases and are matched, so they are not listed as
  // changes. The tree check after this shows that --dry-run left the laptop as it was.
  EXPECT_EQ(r.out,
            "side,change,kind,what\n"
            "here,added,category,Work\n"
            "here,added,resource,\"\"\"Wiki\"\" <https://wiki.example>\"\n"
            "server,added,category,Home\n");
  EXPECT_EQ(Run(other + "--csv tree", false).out,
            "id,parent,depth,name,resources\n1,0,0,Common,1\n2,0,0,Home,0\n");
  ASSERT_EQ(Run(other + "sync --remote " + shared, false).status, 0);
  // The remote is now remembered by this database, and a repeated run finds nothing left to
  // exchange.
  EXPECT_EQ(Run(other + "sync", false).out, "This machine: no changes.\nThe server: no changes.\n");
  r = Run("sync");
  EXPECT_EQ(r.out,
            "This machine: 1 category added, 0 changed, 0 removed.\nThe server: no changes.\n");
  // Identifiers are part of this comparison. Home was made as 2 on the laptop, where Work is 2 on
  // the first machine, so the two must agree on numbers and not just on names.
  EXPECT_EQ(Run("--csv tree").out, Run(other + "--csv tree", false).out);

  // Take theirs: the laptop's own change goes.
  Run(other + "mkcat Scratch", false);
  r = Run(other + "sync --overwrite-local", false);
  ASSERT_EQ(r.status, 0) << r.err;
  // The first machine never had Scratch, so equal trees mean that the laptop dropped it.
  EXPECT_EQ(Run("--csv tree").out, Run(other + "--csv tree", false).out);
}

}  // namespace
}  // namespace kestro::test
