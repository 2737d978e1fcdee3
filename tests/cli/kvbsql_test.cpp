// kvbsql driven as a new user would: as a process, with arguments and
// standard input.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

#ifndef KVBSQL_PATH
#error "KVBSQL_PATH names the kvbsql binary"
#endif

namespace kestro::test {
namespace {

// Binary mode and stream buffer iterators keep each byte, whitespace included. A file that cannot
// be opened reads as an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream truncates the file and closes it at the end of the statement, so a kvbsql
// started next reads the whole text.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

using Result = TProcessResult;

// GoogleTest builds a new fixture for each test, so no test finds a database left by another.
class KvbsqlTest : public ::testing::Test {
 protected:
  // Runs kvbsql with `args` (shell-quoted by the caller) and `input` on
  // standard input, in a fixed locale.
  Result Run(const std::string& args, const std::string& input = {}) {
    // The string goes through a shell: the LC_ALL assignment holds for this one command, and the
    // paths stand unquoted, so they must be free of spaces and shell characters.
    return RunShellCommand("LC_ALL=C.UTF-8 " + std::string(KVBSQL_PATH) + " " + args, input);
  }
  std::string Db() { return dir_.Path("test.kvb"); }

  TempDir dir_;
};

TEST_F(KvbsqlTest, ANewUserCreatesInsertsAndSelects) {
  Result r =
      Run(Db() + " \"Create Table T (Id autoinc, Name string(20), N integer, Primary Key (Id))\"");
  EXPECT_EQ(r.status, 0) << r.err;
  r = Run(Db(),
          "Insert Into T (Name, N) Values ('first', 1);\nInsert Into T (Name, N) Values ('a,\"b', "
          "2);\n");
  EXPECT_EQ(r.status, 0) << r.err;
  r = Run(Db() + " \"Select * From T\"");
  EXPECT_EQ(r.out, "first|1|1\na,\"b|2|2\n");  // the table's own field order
  // A comma or a quote puts a CSV field in quotes and doubles the quotes inside it, while a plain
  // field such as first stays bare.
  r = Run("--mode csv --header " + Db() + " \"Select Name, N From T\"");
  EXPECT_EQ(r.out, "Name,N\nfirst,1\n\"a,\"\"b\",2\n");
  // A column is as wide as its longest text plus a space on both sides: first gives Name 5 + 2 = 7
  // dashes.
  r = Run("--mode table " + Db() + " \"Select Id, Name From T Where N=1\"");
  EXPECT_EQ(r.out,
            "+----+-------+\n| Id | Name  |\n+----+-------+\n| 1  | first |\n+----+-------+\n");
  r = Run("--mode json --null nil " + Db() + " \"Select Id, Name From T Where N=1\"");
  EXPECT_EQ(r.out, "[\n{\"Id\":1,\"Name\":\"first\"}\n]\n");
  // The shell would read bare angle brackets as redirections, hence the single quotes. The
  // statements run in argument order, so the select sees the update.
  r = Run("--null '<null>' " + Db() +
          " \"Update T Set Name=NULL Where N=2\" \"Select Name From T Where N=2\"");
  EXPECT_EQ(r.out, "1 row affected\n<null>\n");
}

TEST_F(KvbsqlTest, ErrorsGiveTheEnginesMessageAndStatus) {
  Run(Db() + " \"Create Table T (N integer)\"");
  Result r = Run(Db() + " \"Selec * From T\"");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "SQL token expected, but 'Selec' found at line 1, column 1 - Native error: 01059\n");
  // From standard input the first failure stops the script.
  r = Run(Db(),
          "Insert Into T (N) Values (1);\nSelect * From Nope;\nInsert Into T (N) Values (2);\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Native error: 00004"), std::string::npos);
  // A count of one shows that the first insert was kept and that the one after the failing select
  // did not run.
  EXPECT_EQ(Run(Db() + " \"Select Count(*) From T\"").out, "1\n");
  // Status 2 stands for a call that cannot start its work (an unknown option, no arguments, a
  // directory as the database), apart from status 1 for a failed statement.
  EXPECT_EQ(Run("--nope " + Db()).status, 2);
  EXPECT_EQ(Run("").status, 2);
  EXPECT_EQ(Run(dir_.Path("") + " \"Select 1\"").status, 2);  // a directory
  EXPECT_EQ(Run("--version").status, 0);
}

TEST_F(KvbsqlTest, StandardInputRunsStatementsAsTheyComplete) {
  // Semicolons inside a literal, a line comment and a block comment must not end a statement, and
  // the last select has to run at end of input without one.
  const std::string script =
      "Create Table T (N integer,\n  S string(10));\n"
      "Insert Into T (N, S) Values (1, 'a;b'); -- a comment; with a semicolon\n"
      "Insert Into T (N, S) /* ; */ Values (2, 'c');\n"
      ".mode csv\n"
      "Select S From T\n"
      "  Where N = 1;\n"
      "Select Count(*) From T";
  const Result r = Run(Db(), script);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a;b\n2\n");
}

TEST_F(KvbsqlTest, SchemaDumpAndCheck) {
  Run(Db() +
      " \"Create Table T (Id autoinc, S string(20) not null, F float, M memo, Primary Key (Id))\"" +
      " \"Create Index iS ON T (S DESC NOCASE)\"" +
      " \"Insert Into T (S, F, M) Values ('it''s', 0.5, 'two\nlines')\"");
  Result r = Run(Db() + " .schema");
  // The autoinc field is listed after the others although it was declared first.
  EXPECT_EQ(r.out,
            "CREATE TABLE T (\n  S STRING(20) NOT NULL,\n  F FLOAT,\n  M MEMO,\n  Id AUTOINC,\n  "
            "PRIMARY KEY (Id)\n);\n"
            "CREATE INDEX iS ON T (S DESC NOCASE);\n");
  EXPECT_EQ(Run(Db() + " .tables").out, "T\n");
  // Dump, load into a new file, dump again: the same text.
  const Result first = Run(Db() + " .dump");
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string copy = dir_.Path("copy.kvb");
  const Result load = Run(copy, first.out);
  ASSERT_EQ(load.status, 0) << load.err;
  // The line break in the memo and the doubled quote in the string must survive the dump script
  // for the two texts to match.
  EXPECT_EQ(Run(copy + " .dump").out, first.out);

  r = Run("--check " + Db());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ok\n");
  // A blob column never written leaves an empty blob file: nothing wrong.
  Run(Db() + " \"Create Table G (Id integer, Picture graphic)\" \"Insert Into G (Id) Values (1)\"");
  r = Run("--check " + Db());
  EXPECT_EQ(r.out, "ok\n");
  // Damage one data page of the table: the check names it.
  std::string bytes = ReadText(Db());
  bool damaged = false;
  // One reported byte is enough, so offsets from the middle on are tried 512 apart until the check
  // objects. Each try starts again from the intact bytes: a file of 4096 bytes would be damaged at
  // 2048, 2560, 3072 or 3584, one at a time.
  for (size_t at = bytes.size() / 2; at + 64 < bytes.size() && !damaged; at += 512) {
    std::string broken = bytes;
    // XOR with a non-zero value changes the byte whatever it held.
    broken[at] ^= 0x5A;
    WriteText(copy, broken);
    r = Run("--check " + copy);
    damaged = r.status == 1 && r.out.find("fails its check") != std::string::npos;
  }
  EXPECT_TRUE(damaged) << r.out;
}

TEST_F(KvbsqlTest, DamagedFilesAndRefusedCreatesGiveAMessageAndAStatus) {
  Run(Db() + " \"Create Table T (N integer)\"");
  std::string bytes = ReadText(Db());
  bytes.replace(0, 8, "XXXXXXXX");  // the container's signature
  WriteText(Db(), bytes);
  Result r = Run(Db() + " \"Select * From T\"");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kvbsql: cannot open " + Db() + ": File test.kvb has corrupted header.\n");
  r = Run("--check " + Db());
  // For the same file --check gives 1, its status for damage found, where running a statement gave
  // 2.
  EXPECT_EQ(r.status, 1);
  const std::string fresh = dir_.Path("fresh.kvb");
  r = Run("--new-password " + std::string(33, 'p') + " " + fresh +
          " \"Create Table T (N integer)\"");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "kvbsql: cannot open " + fresh + ": Password length should be shorter then 32\n");
  // A refused password must not leave a new database file behind.
  EXPECT_FALSE(std::filesystem::exists(fresh));
}

TEST_F(KvbsqlTest, ExpressionColumnsPrintUnderTheirText) {
  Run(Db() + " \"Create Table T (N integer)\" \"Insert Into T (N) Values (4)\"");
  // With N = 4 the single group gives a count of 1, 4 * 2 = 8 and 4 + 1 = 5. The alias M replaces
  // the expression text as heading.
  EXPECT_EQ(
      Run("--header " + Db() + " \"Select Count(*), N * 2, N + 1 as M From T Group By N\"").out,
      "Count(*)|N * 2|M\n1|8|5\n");
  // The lone -- ends the options, so the next argument, which itself starts with two dashes, is
  // taken as SQL.
  EXPECT_EQ(Run("--header " + Db() + " -- \"-- a comment first\nSelect N From T\"").out, "N\n4\n");
}

// The interactive prompt on a pseudo-terminal, typed ahead as a user would.
TEST_F(KvbsqlTest, ThePromptKeepsTypedTextAndCountsLinesPerStatement) {
  int master = -1;
  // The child gets the new terminal as its standard streams, and the parent types and reads
  // through master.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  // HOME leads to the test's directory, away from the user's own files. The _exit is reached only
  // when execl fails, and it skips the exit handlers inherited from the test process.
  if (pid == 0) {
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::setenv("HOME", dir_.Path("").c_str(), 1);
    ::setenv("TERM", "dumb", 1);
    ::execl(KVBSQL_PATH, "kvbsql", Db().c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The inserted text is 10 bytes but 7 characters, as one character takes two bytes and another
  // three. In the fourth statement From starts at column 10.
  const std::string typed =
      "Create Table U (S string(20));\n"
      "Insert Into U (S) Values ('H\xC3\xA9llo \xE2\x9C\x93');\n"
      "Select S, Length(S) as L From U;\n"
      "Select * From;\n"
      ".quit\n";
  ASSERT_EQ(::write(master, typed.data(), typed.size()), ssize_t(typed.size()));
  std::string screen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    // The wait of 200 ms lets the loop look at the deadline again when nothing arrives.
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    // Linux reports a terminal whose other side has closed as a read error, so a negative count
    // ends the loop as zero does.
    if (n <= 0) break;  // the shell ended
    screen.append(buf, size_t(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  // The stored text comes back whole: 7 characters, in UTF-8.
  EXPECT_NE(screen.find("| H\xC3\xA9llo \xE2\x9C\x93 | 7 |"), std::string::npos) << screen;
  // An error of a statement typed after others counts from its own line.
  EXPECT_NE(screen.find("Table name expected, but 'From' found at line 1, column 10"),
            std::string::npos)
      << screen;
}

// What ran at the prompt is on the disk while the prompt waits: another
// reader of the file sees it before the shell ends.
TEST_F(KvbsqlTest, WhatRanAtThePromptIsWrittenOutWhileItWaits) {
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("HOME", dir_.Path("").c_str(), 1);
    ::setenv("TERM", "dumb", 1);
    ::execl(KVBSQL_PATH, "kvbsql", Db().c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string typed = "Create Table W (N integer);\nInsert Into W (N) Values (7);\n";
  ASSERT_EQ(::write(master, typed.data(), typed.size()), ssize_t(typed.size()));
  // Waits for the third prompt: both statements ran.
  std::string screen;
  // Each call searches the whole screen again, so a prompt split between two reads still counts.
  auto prompts = [&] {
    size_t n = 0;
    for (size_t at = screen.find("kvbsql> "); at != std::string::npos;
         at = screen.find("kvbsql> ", at + 1))
      ++n;
    return n;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (prompts() < 3 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    screen.append(buf, size_t(n));
  }
  ASSERT_GE(prompts(), 3u) << screen;
  // The shell has not been told to quit yet, so this second process can only see what is already
  // in the file.
  EXPECT_EQ(Run("--read-only " + Db() + " \"Select N From W\"").out, "7\n");
  ASSERT_EQ(::write(master, ".quit\n", 6), 6);
  char buf[4096];
  // Reading until it fails keeps the shell from blocking on unread output before it exits.
  while (::read(master, buf, sizeof buf) > 0) {
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
}

// Statements fed through a pipe that its writer keeps open are on disk
// before the shell waits for more: another process reads them, and a kill
// loses none of them.
TEST_F(KvbsqlTest, WhatRanFromAnOpenPipeIsWrittenOutBeforeTheShellWaits) {
  Run(Db() + " \"Create Table P (N integer)\"");
  // The child reads from in and writes to out. The parent keeps out[0] open, so the child's writes
  // do not meet a broken pipe.
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(in[1]);
    ::close(out[0]);
    ::execl(KVBSQL_PATH, "kvbsql", Db().c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  constexpr int kRows = 2000;
  std::string script;
  for (int i = 1; i <= kRows; ++i)
    script += "Insert Into P (N) Values (" + std::to_string(i) + ");\n";
  // The script is 64893 bytes, just under the 65536 that a Linux pipe holds by default. With more
  // rows this write would have to wait for the child to read.
  ASSERT_EQ(::write(in[1], script.data(), script.size()), ssize_t(script.size()));
  // The pipe stays open: another process finds every row written out.
  const std::string all = std::to_string(kRows) + "\n";
  std::string count;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The count may fall short while the child is still inserting, so it is taken again about every
  // 100 ms until it is full or 30 seconds have passed.
  while (count != all && std::chrono::steady_clock::now() < deadline) {
    ::usleep(100000);
    count = Run("--read-only " + Db() + " \"Select Count(*) From P\"").out;
  }
  EXPECT_EQ(count, all);
  ::kill(pid, SIGKILL);
  // SIGKILL leaves the shell no chance to write anything on its way out. Waiting for it makes sure
  // it is gone before the file is opened again.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(in[1]);
  ::close(out[0]);
  // The sum would show a wrong or repeated value that the count alone misses: 2000 * 2001 / 2 =
  // 2001000.
  EXPECT_EQ(Run(Db() + " \"Select Count(*), Sum(N) From P\"").out,
            std::to_string(kRows) + "|" + std::to_string(kRows * (kRows + 1) / 2) + "\n");
}

}  // namespace
}  // namespace kestro::test
