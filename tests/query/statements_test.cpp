#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "engine/common/vtbl_exception.h"
#include "engine/dataset/vell_table.h"

#include "tests/query/query_fixture.h"
#include "tests/support/error_of.h"

namespace kestro::test {
namespace {

// Link(IdCat, IdRes) and Res(IdRes, NmRes, NumCat) with a few rows.
class StatementTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    Exec("Create Table Link (IdCat integer, IdRes integer)");
    Exec("Create UNIQUE Index iCat ON Link(IdCat, IdRes)");
    Exec("Create Table Res (IdRes integer, NmRes string(20), NumCat integer, Primary Key (IdRes))");
    for (auto [c, r] : {std::pair{1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 4}})
      Exec("Insert Into Link (IdCat,IdRes) Values (" + std::to_string(c) + "," + std::to_string(r) +
           ")");
    for (int r = 1; r <= 4; ++r)
      Exec("Insert Into Res (IdRes,NmRes,NumCat) Values (" + std::to_string(r) + ",\"r" +
           std::to_string(r) + "\",1)");
  }
};

// The messages of failing statements: statement_messages_test.cpp.
TEST_F(StatementTest, SyntaxErrorsRunNothing) {
  // A syntax error in the second statement runs neither.
  EXPECT_EQ(ErrorOf([&] {
              Exec("Insert Into Res (IdRes,NmRes) Values (9,\"x\"); Insert Into Res Values (");
            }),
            "Missing right parenthesis at line 1, column 70 - Native error: 00001");
  EXPECT_EQ(Select("Select Count(*) From Res"), (Strings{"4"}));
  // A failing second statement keeps the first one's change.
  EXPECT_FALSE(ErrorOf([&] {
                 Exec("Insert Into Res (IdRes,NmRes) Values (9,\"x\"); Select Foo From Res");
               }).empty());
  EXPECT_EQ(Select("Select Count(*) From Res"), (Strings{"5"}));
}

TEST_F(StatementTest, SelectsJoinGroupOrderAndLimit) {
  struct Case {
    const char* sql;
    Strings rows;
  };
  const Case cases[] = {
      {"Select IdCat, Count(*) From Link Group By IdCat", {"1|2", "2|2", "3|1"}},
      {"Select Top 2, 3 * From Link, Res Where Link.IdRes=Res.IdRes", {"2|2|2|r2|1", "2|3|3|r3|1"}},
      {"Select IdRes From Link Where IdCat=2 Union Select IdRes From Link Where IdCat=1",
       {"2", "3", "1"}},
      {"Select IdRes From Link Where IdCat=2 Union All Select IdRes From Link Where IdCat=1",
       {"2", "3", "1", "2"}},
      {"Select IdRes From Res Intersect Select IdRes From Link Where IdCat=1", {"1", "2"}},
      {"Select IdRes From Res Except Select IdRes From Link", {}},
      {"Select NmRes From Res Order By NmRes Desc", {"r4", "r3", "r2", "r1"}},
      {"Select Top 2 NmRes From Res Order By NmRes Desc", {"r4", "r3"}},
      {"Select Distinct IdCat From Link", {"1", "2", "3"}},
      {"Select NmRes as N, IdRes+10 as Plus From Res Where IdRes<3", {"r1|11", "r2|12"}},
      {"Select l.IdCat, r.NmRes From Link l Join Res r On l.IdRes=r.IdRes Where l.IdCat=3",
       {"3|r4"}},
      {"Select Res.IdRes, IdCat From Res Left Join Link On Res.IdRes=Link.IdRes Where IdCat Is "
       "Null",
       {}},
      {"Select Count(*) From Link, Res", {"20"}},
      {"Select Max(IdRes) as M, Min(IdRes), Sum(IdCat) From Link", {"4|1|9"}},
      {"Select IdCat, Count(*) as N From Link Group By IdCat Having Count(*) > 1", {"1|2", "2|2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Select(c.sql), c.rows) << c.sql;
}

// A scan's condition over integer and string columns of the table is checked
// on the record's bytes; NULLs follow the rules of the expression itself.
TEST_F(StatementTest, ScanConditionsKeepTheRulesOfNulls) {
  Exec("Insert Into Res (IdRes,NumCat) Values (5,5)");       // NmRes NULL
  Exec("Insert Into Res (IdRes,NmRes) Values (6,\"xbz\")");  // NumCat NULL
  struct Case {
    const char* where;
    Strings ids;
  };
  const Case cases[] = {
      {"NmRes Like \"%b%\"", {"6"}},
      {"NmRes Like \"r%\" or NmRes Like \"%z\"", {"1", "2", "3", "4", "6"}},
      {"NmRes Not Like \"r%\"", {"5", "6"}},  // a NULL text matches as ""
      {"NmRes Like \"%\"", {"1", "2", "3", "4", "5", "6"}},
      {"NmRes Like \"r_\"", {"1", "2", "3", "4"}},
      {"Not (NumCat = 5)", {"1", "2", "3", "4"}},  // NOT NULL is NULL
      {"NumCat = 5 or NmRes Like \"x%\"", {"5", "6"}},
      {"Not (NumCat = 1 or NmRes Like \"q%\")", {"5"}},
      {"Not (NumCat = 5 and NmRes Like \"%\")", {"1", "2", "3", "4"}},
      {"NumCat > 1 and Not (NmRes Like \"r%\")", {"5"}},
      {"IdRes >= 4 and (NumCat <> 1 or NmRes = \"r4\")", {"4", "5"}},
      {"NumCat In (5, 7)", {"5"}},
      {"NumCat In (7, Null, 1)", {"1", "2", "3", "4"}},  // not found beside a NULL: NULL
      {"NumCat Not In (5)", {"1", "2", "3", "4"}},       // a NULL column is in nothing
      {"NumCat Not In (5, Null)", {}},
      {"Not (NumCat In (7, Null))", {}},
      {"IdRes In (2, 6, 9) or NumCat In (5)", {"2", "5", "6"}},
      {"IdRes Not In (3, 1, 2)", {"4", "5", "6"}},
      {"NumCat In (1.5, 5)", {"5"}},  // not all integers: the expression decides
  };
  for (const Case& c : cases)
    EXPECT_EQ(Select(std::string("Select IdRes From Res Where ") + c.where), c.ids) << c.where;
}

// An OR of comparisons and IS NULL on one indexed integer column (what
// unmarking every resource asks) takes its rows from the index's runs: the
// rows are those a scan of the same table without the index finds.
TEST_F(StatementTest, AnOrOnAnIndexedColumnFindsWhatAScanFinds) {
  Exec("Create Table Scan (Id integer, V integer, W integer)");
  Exec("Create Table Indexed (Id integer, V integer, W integer)");
  Exec("Create Index iV ON Indexed(V)");
  const char* values[] = {"Null", "-5", "0",           "0",          "1",    "Null", "2", "1",
                          "7",    "0",  "-2147483647", "2147483647", "Null", "1",    "3"};
  for (int id = 0; id < int(std::size(values)); ++id)
    for (const char* table : {"Scan", "Indexed"})
      Exec(std::string("Insert Into ") + table + " (Id,V,W) Values (" + std::to_string(id) + "," +
           values[id] + "," + std::to_string(id % 3) + ")");
  const char* wheres[] = {
      "V<>0 or V Is Null",  "V=1 or V=7",           "V<0 or V>2", "V<=0 or V>=7 or V Is Null",
      "0<V or V Is Null",    // the constant on the left
      "V=1 or V=1 or V<>0",  // overlapping runs
      "V Is Null or V=99",  "(V=0 or V=2) and W=1",
      "V<>0 or W=1",  // another column: a scan
      "V=1.5 or V=2",
  };
  for (const char* where : wheres) {
    const Strings scan = Select(std::string("Select Id From Scan Where ") + where + " Order By Id");
    EXPECT_EQ(Select(std::string("Select Id From Indexed Where ") + where + " Order By Id"), scan)
        << where;
  }
  EXPECT_EQ(Select("Select Id From Indexed Where V<>0 or V Is Null Order By Id"),
            (Strings{"0", "1", "4", "5", "6", "7", "8", "10", "11", "12", "13", "14"}))
      << "the oracle itself";
  Exec("Update Indexed Set V=0 Where V<>0 or V Is Null");
  EXPECT_EQ(rowsAffected_, 12);
  EXPECT_EQ(Select("Select Count(*) From Indexed Where V=0"), (Strings{"15"}));
}

// Over a table large enough to keep packed copies of its text columns,
// LIKE finds what the records say, before and after changes.
TEST_F(StatementTest, LikeOverALargeTableFindsWhatTheRecordsSay) {
  std::map<int, std::string> names = {{1, "r1"}, {2, "r2"}, {3, "r3"}, {4, "r4"}};
  std::set<int> nulls;
  {
    TVellTable res;
    res.SetDatabaseName("Res");
    res.SetTableName("Res");
    res.Open();
    for (int id = 5; id <= 6000; ++id) {
      res.Append();
      res.FieldByName("IdRes").SetAsInteger(id);
      if (id % 13 == 0) {
        nulls.insert(id);
      } else {
        names[id] = "name" + std::to_string(id * 7919 % 10007) + (id % 3 ? "" : "é");
        res.FieldByName("NmRes").SetAsString(names[id]);
      }
      res.Post();
    }
  }
  struct Case {
    const char* where;
    std::function<bool(const std::string&)> holds;  // on the name, "" for NULL
  };
  auto has = [](const char* part) {
    return [part](const std::string& s) { return s.find(part) != std::string::npos; };
  };
  const Case cases[] = {
      {"NmRes Like \"%12%\"", has("12")},
      {"NmRes Like \"%é\"", [](const std::string& s) { return s.ends_with("é"); }},
      {"NmRes Like \"name1_3%\"",
       [](const std::string& s) { return s.starts_with("name1") && s.size() > 6 && s[6] == '3'; }},
      {"NmRes Not Like \"%5%\"", [](const std::string& s) { return s.find('5') == s.npos; }},
      {"NmRes Like \"%77%\" or Not (NmRes Like \"%1%\")",
       [](const std::string& s) { return s.find("77") != s.npos || s.find('1') == s.npos; }},
      {"NmRes Like \"%12%\" and NmRes Like \"%é%\"",
       [](const std::string& s) { return s.find("12") != s.npos && s.find("é") != s.npos; }},
      {"NmRes Like \"%7%\" and NmRes Like \"name%\"",  // one side searched value by value
       [](const std::string& s) { return s.find('7') != s.npos && s.starts_with("name"); }},
  };
  auto check = [&](const std::string& when) {
    for (const Case& c : cases) {
      Strings expected;
      for (const auto& [id, name] : names)
        if (c.holds(name)) expected.push_back(std::to_string(id));
      for (int id : nulls)
        if (c.holds("")) expected.push_back(std::to_string(id));
      std::sort(expected.begin(), expected.end());
      Strings got = Select(std::string("Select IdRes From Res Where ") + c.where);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, expected) << c.where << ", " << when;
    }
  };
  check("as inserted");
  Exec("Update Res Set NmRes=\"x12é\" Where IdRes < 300");
  Exec("Update Res Set NmRes=Null Where IdRes > 5900");
  Exec("Delete From Res Where IdRes >= 1000 and IdRes < 1500");
  for (int id = 1; id < 300; ++id) names[id] = "x12é", nulls.erase(id);
  for (int id = 5901; id <= 6000; ++id)
    if (names.erase(id)) nulls.insert(id);
  for (int id = 1000; id < 1500; ++id) names.erase(id), nulls.erase(id);
  check("after changes");
}

TEST_F(StatementTest, DataStatementsFollowTheirRules) {
  Exec("Update Res Set NumCat=NumCat+1 Where IdRes=3");
  EXPECT_EQ(rowsAffected_, 1);
  EXPECT_EQ(Select("Select NumCat From Res Where IdRes=3"), (Strings{"2"}));
  Exec("Update Res Set NumCat=5");
  EXPECT_EQ(rowsAffected_, 4);
  // Rows leaving the WHERE while the update runs are each changed once.
  Exec("Update Res Set NumCat=NumCat+1 Where NumCat=5");
  EXPECT_EQ(rowsAffected_, 4);
  EXPECT_EQ(Select("Select Distinct NumCat From Res"), (Strings{"6"}));
  // One value for two columns goes to the first field.
  Exec("Create Table Cat (IdCat integer, NmCat string(10))");
  Exec("Insert Into Cat (IdCat,NmCat) Values (1)");
  EXPECT_EQ(Select("Select * From Cat"), (Strings{"1|"}));
  // A duplicate in a unique index.
  EXPECT_NE(
      ErrorOf([&] { Exec("Insert Into Link (IdCat,IdRes) Values (1,1)"); }).find("key violation"),
      std::string::npos);
  EXPECT_EQ(Select("Select Count(*) From Link Where IdCat=1 and IdRes=1"), (Strings{"1"}));
  Exec("Delete From Link Where IdCat=2");
  EXPECT_EQ(rowsAffected_, 2);
  Exec("Delete From Link");
  EXPECT_EQ(rowsAffected_, 3);
  EXPECT_EQ(Select("Select Count(*) From Link"), (Strings{"0"}));
  EXPECT_EQ(ErrorOf([&] { Exec("Drop Table Nope"); }),
            "Error dropping table: 'Table \"Nope\" does not exist.' - Native error: 02033");
  Exec("Drop Table Cat");
  EXPECT_EQ(ErrorOf([&] { Select("Select * From Cat"); }),
            "Cannot open table 'Cat'. DatabaseName = Res, DatabaseFileName = , InMemory = 0. - "
            "Native error: 00004");
}

TEST_F(StatementTest, AutoIncColumnsAndTableChanges) {
  Exec("Create Table A (Id autoinc, Name string(10), LastAutoInc 100)");
  Exec("Insert Into A (Name) Values (\"first\")");
  EXPECT_EQ(Select("Select Id, Name From A"), (Strings{"101|first"}));
  EXPECT_EQ(ErrorOf([&] { Exec("Insert Into A (Id, Name) Values (101, \"dup\")"); }),
            "AutoInc uniqueness violation. Update or insert of duplicate AutoInc value (101) "
            "failed  - Native error: 02158");
  Exec("Insert Into A (Id, Name) Values (200, \"set\")");
  EXPECT_EQ(Select("Select LastAutoInc(A) From A Where Id=200"), (Strings{"200"}));
  Exec("Alter Table A Add (Extra integer)");
  Exec("Update A Set Extra=7");
  Exec("Alter Table A Modify (Name string(30) not null)");
  EXPECT_EQ(Select("Select * From A"), (Strings{"first|7|101", "set|7|200"}));
  Exec("Create Table B (N integer, S string(10))");
  Exec("Insert Into B (N, S) Select Id, Name From A");
  EXPECT_EQ(Select("Select * From B"), (Strings{"101|first", "200|set"}));
  Exec("Alter Table A Drop (Extra)");
  EXPECT_EQ(Select("Select * From A"), (Strings{"first|101", "set|200"}));
  EXPECT_EQ(ErrorOf([&] { Exec("Alter Table A Modify (Nope integer)"); }),
            "Error dropping column(s): 'Field 'Nope' not found - Native error: 02048' - Native "
            "error: 02047");
  Exec("Create Index iName ON A (Name DESC NOCASE, Id)");
  auto t = MakeStatementTable(*queries_.emplace_back(std::make_unique<TVellQuery>()), "A", false,
                              "", "Res");
  t->Open();
  bool found = false;
  for (const TVellIndexDef& ix : t->IndexDefs())
    if (ix.name == "iName") {
      found = true;
      EXPECT_EQ(ix.fields, "Name;Id");
      EXPECT_EQ(ix.descendingFields, "Name");
      EXPECT_EQ(ix.caseInsensitiveFields, "Name");
    }
  EXPECT_TRUE(found);
  t->Close();
  Exec("Drop Index A.iName");
  EXPECT_FALSE(ErrorOf([&] { Exec("Drop Index A.iName"); }).empty());
}

TEST_F(StatementTest, OuterJoinsOnAConditionKeepTheirUnmatchedRows) {
  // Link has IdRes 1..4 under IdCat 1..3; Res has IdRes 1..4.
  Exec("Insert Into Link (IdCat,IdRes) Values (9,0)");
  struct Case {
    const char* sql;
    Strings rows;
  };
  const Case cases[] = {
      // No equality in ON: pairs by the condition, the unmatched left row kept.
      {"Select Link.IdRes, Res.IdRes From Link Left Join Res On Link.IdRes > Res.IdRes "
       "Where Link.IdCat = 9 or Link.IdCat = 1",
       {"1|", "2|1", "0|"}},
      {"Select Res.IdRes, Link.IdCat From Link Right Join Res On Link.IdRes < Res.IdRes and "
       "Link.IdCat = 3",
       {"1|", "2|", "3|", "4|"}},
      // An equality plus a condition: the condition decides the match, not the result.
      {"Select Link.IdCat, Res.NmRes From Link Left Join Res On Link.IdRes = Res.IdRes and "
       "Res.NmRes = 'r2' Where Link.IdCat < 3",
       {"1|", "1|r2", "2|r2", "2|"}},
      {"Select Link.IdCat, Res.IdRes From Link Full Join Res On Link.IdRes = Res.IdRes and "
       "Link.IdCat = 3",
       // (a row that starts with NULL prints without its first separator)
       {"9|", "1|", "1|", "2|", "2|", "3|4", "1", "2", "3"}},
  };
  for (const Case& c : cases) {
    Strings got = Select(c.sql), want = c.rows;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.sql;
  }
}

TEST_F(StatementTest, AJoinSeekingAUniqueKeyGivesTheRowsAMergeGives) {
  // Res's primary key is sought row by row; R2, without an index, is merged.
  Exec("Insert Into Link (IdCat,IdRes) Values (9,0)");
  Exec("Insert Into Link (IdCat) Values (8)");
  Exec("Insert Into Link (IdCat,IdRes) Values (7,2)");
  Exec("Create Table R2 (IdRes integer, NmRes string(30))");
  Exec("Insert Into R2 (IdRes, NmRes) Select IdRes, NmRes From Res");
  for (const char* join : {"Join", "Left Join"}) {
    const std::string sql = std::string("Select Link.IdCat, Link.IdRes, r.NmRes From Link ") + join;
    const Strings sought = Select(sql + " Res r On Link.IdRes = r.IdRes");
    EXPECT_EQ(sought, Select(sql + " R2 r On Link.IdRes = r.IdRes")) << join;
    EXPECT_EQ(sought.size(), std::string(join) == "Join" ? 6u : 8u) << join;
  }
}

TEST_F(StatementTest, AFewFilteredRowsOnTheRightAreSoughtInTheLeftTable) {
  // Big: 320 rows, IdCat i % 100 (each key three or four times) and one
  // NULL. The right side's filter leaves a few filings, so each is sought
  // in Big; a wide filter reads Big whole and merges. Both give the pairs
  // a model gives, in key order.
  Exec("Create Table Big (IdCat integer, X integer)");
  for (int i = 0; i < 320; ++i)
    Exec("Insert Into Big (IdCat, X) Values (" + std::to_string(i % 100) + "," + std::to_string(i) +
         ")");
  Exec("Insert Into Big (X) Values (999)");
  Exec("Insert Into Link (IdCat,IdRes) Values (5,9)");
  Exec("Insert Into Link (IdCat,IdRes) Values (3,9)");
  Exec("Insert Into Link (IdRes) Values (9)");
  Exec("Insert Into Link (IdCat,IdRes) Values (200,9)");
  Exec("Insert Into Link (IdCat,IdRes) Values (5,8)");
  struct Filing {
    int cat, res;
  };
  std::vector<Filing> links;
  for (auto [c, r] :
       {std::pair{1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 4}, {5, 9}, {3, 9}, {200, 9}, {5, 8}})
    links.push_back({c, r});
  struct Case {
    std::string where;
    std::function<bool(const Filing&, int x)> holds;
  };
  const Case cases[] = {
      {"l.IdRes = 9", [](const Filing& l, int) { return l.res == 9; }},
      {"l.IdRes = 9 and b.X < 150", [](const Filing& l, int x) { return l.res == 9 && x < 150; }},
      {"l.IdRes = 7", [](const Filing&, int) { return false; }},
      {"l.IdRes > 0", [](const Filing&, int) { return true; }},
  };
  for (const Case& c : cases) {
    Strings want;
    for (const Filing& l : links)
      for (int x = 0; x < 320; ++x)
        if (x % 100 == l.cat && c.holds(l, x))
          want.push_back(std::to_string(l.cat) + "|" + std::to_string(x) + "|" +
                         std::to_string(l.res));
    const Strings got = Select(
        "Select b.IdCat, b.X, l.IdRes From Big b, Link l Where b.IdCat = "
        "l.IdCat and " +
        c.where);
    EXPECT_TRUE(std::is_sorted(
        got.begin(), got.end(),
        [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); }))
        << c.where;
    Strings sorted = got;
    std::sort(sorted.begin(), sorted.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sorted, want) << c.where;
  }
}

TEST_F(StatementTest, AJoinedResultKeepsMemosOfEveryLength) {
  // The result table holds its memos in small blocks: values ending inside,
  // at and past a block's end, and spanning many, read back whole.
  Exec("Create Table M (Id integer, Body memo)");
  std::vector<std::string> bodies = {"", "a", std::string(15, 'b'), std::string(16, 'c'),
                                     std::string(17, 'd')};
  std::string longText;
  for (int i = 0; i < 700; ++i) longText += "\xC3\xA9t\xC3\xA9 " + std::to_string(i) + ";";
  bodies.push_back(longText);
  for (size_t i = 0; i < bodies.size(); ++i)
    Exec("Insert Into M (Id, Body) Values (" + std::to_string(i) + ", \"" + bodies[i] + "\")");
  Exec("Insert Into M (Id) Values (99)");
  Strings want;
  for (size_t i = 0; i < bodies.size(); ++i) want.push_back(std::to_string(i) + "|" + bodies[i]);
  want.push_back("99|");
  EXPECT_EQ(Select("Select a.Id, b.Body From M a, M b Where a.Id = b.Id Order By a.Id"), want);
}

TEST_F(StatementTest, InsertSelectFromItsOwnTableCopiesTheRowsOnce) {
  Exec("Insert Into Link (IdCat, IdRes) Select IdCat + 10, IdRes From Link");
  EXPECT_EQ(Select("Select Count(*) From Link"), (Strings{"10"}));
  Exec("Create Table L (a integer)");
  Exec("Insert Into L (a) Values (1)");
  for (int i = 0; i < 3; ++i) Exec("Insert Into L (a) Select a From L");
  EXPECT_EQ(Select("Select Count(*) From L"), (Strings{"8"}));
}

TEST_F(StatementTest, JoinColumnNamesNeverRepeat) {
  TVellQuery& q = Open("Select * From Link, Res, Link L2, Link L3 Where Link.IdCat = 3");
  EXPECT_EQ(FieldNames(q), (Strings{"IdCat", "IdRes", "IdRes_1", "NmRes", "NumCat", "IdCat_1",
                                    "IdRes_12", "IdCat_12", "IdRes_123"}));
  q.Close();
}

TEST_F(StatementTest, AlterTableAppliesItsTableOptions) {
  Exec("Create Table P (a integer, b string(10), PASSWORD 'old')");
  Exec("Insert Into P Password 'old' (a, b) Values (1, 'x')");
  Exec(
      "Alter Table P ADD (PASSWORD 'old', NEW PASSWORD 'new', BLOBCOMPRESSIONLEVEL FASTEST, "
      "BLOBBLOCKSIZE 1024, AUTOINDEXES, c memo)");
  EXPECT_EQ(Select("Select a, b From P Password 'new'"), (Strings{"1|x"}));
  EXPECT_NE(ErrorOf([&] { Select("Select a From P Password 'old'"); }), "<none>");
  auto t = MakeStatementTable(*queries_.emplace_back(std::make_unique<TVellQuery>()), "P", false,
                              "new", "Res");
  t->Open();
  EXPECT_TRUE(t->Encrypted());
  EXPECT_EQ(t->BLOBCompression(), clFastest);
  EXPECT_EQ(t->BLOBBlockSize(), 1024);
  EXPECT_TRUE(t->AutoIndexes());
  t->Close();
  // Options not written keep their values; NOAUTOINDEXES and an empty new
  // password take them away.
  Exec("Alter Table P DROP (PASSWORD 'new', NEW PASSWORD '', NOAUTOINDEXES, b)");
  t->SetPassword("");
  t->SetEncrypted(false);
  t->Open();
  EXPECT_FALSE(t->Encrypted());
  EXPECT_EQ(t->BLOBCompression(), clFastest);
  EXPECT_EQ(t->BLOBBlockSize(), 1024);
  EXPECT_FALSE(t->AutoIndexes());
  t->Close();
  EXPECT_EQ(Select("Select * From P"), (Strings{"1|"}));
}

TEST_F(StatementTest, ResultColumnsKeepWhatTheSelectListSays) {
  // An unnamed expression shows its text; its field keeps a generated name.
  TVellQuery& q = Open("Select Count(*), Max(IdRes) as M, NumCat + 1 From Res Group By NumCat");
  ASSERT_EQ(q.FieldCount(), 3u);
  EXPECT_EQ(q.Fields(0).DisplayName(), "Count(*)");
  EXPECT_EQ(q.Fields(0).FieldName().rfind("Expr", 0), 0u);
  EXPECT_EQ(q.Fields(1).DisplayName(), "M");
  EXPECT_EQ(q.Fields(2).DisplayName(), "NumCat + 1");
  q.Close();
  // ORDER BY may name a column that is not selected, as other SQL engines allow.
  EXPECT_EQ(Select("Select NmRes From Res Order By IdRes Desc"), (Strings{"r4", "r3", "r2", "r1"}));
  // A memo is read by conditions and copied into results.
  Exec("Create Table M (Id integer, Note memo)");
  Exec("Insert Into M (Id, Note) Values (1, 'first note')");
  Exec("Insert Into M (Id) Values (2)");
  EXPECT_EQ(Select("Select Id From M Where Note Like '%first%'"), (Strings{"1"}));
  EXPECT_EQ(Select("Select Id From M Where Note Is Null"), (Strings{"2"}));
  EXPECT_EQ(Select("Select M.Id, Note From M, Res Where M.Id = Res.IdRes"),
            (Strings{"1|first note", "2|"}));
}

TEST_F(StatementTest, QueriesOpenExecuteAndClose) {
  // A join's temporary result goes when the query closes.
  TVellQuery& join = Open("Select * From Link, Res Where Link.IdRes=Res.IdRes");
  const std::string temp = join.TableName();
  EXPECT_EQ(temp.rfind("@TABLE", 0), 0u);
  join.Close();
  TVellTable probe;
  probe.SetDatabaseName("MEMORY");
  probe.SetInMemory(true);
  probe.SetTableName(temp);
  EXPECT_FALSE(probe.Exists());

  // A statement that returns no rows runs, then Open says so.
  TVellQuery& q = Query();
  q.SetSQLText("Insert Into Res (IdRes,NmRes) Values (10,\"ten\")");
  EXPECT_EQ(ErrorOf([&] { q.Open(); }),
            "Error creating cursor handle. Try to use ExecSQL instead of Open method - Native "
            "error: 01088");
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(Select("Select NmRes From Res Where IdRes=10"), (Strings{"ten"}));
  // ExecSQL of a SELECT runs it and leaves the query closed, its database
  // binding (held while the statements ran) released, also after a failure.
  q.SetSQLText("Select * From Res");
  q.ExecSQL();
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.UsageBits(), 0);
  EXPECT_EQ(q.Database(), nullptr);
  q.SetSQLText("Select * From Nope");
  EXPECT_NE(ErrorOf([&] { q.ExecSQL(); }), "<none>");
  EXPECT_EQ(q.UsageBits(), 0);
  // Two statements: the first runs, the second is shown.
  q.SetSQLText("Update Res Set NumCat=9 Where IdRes=10; Select NumCat From Res Where IdRes=10");
  q.Open();
  EXPECT_EQ(q.FieldByName("NumCat").AsInteger(), 9);
  EXPECT_FALSE(q.CanModify());  // not asked to be live
  EXPECT_EQ(ErrorOf([&] { q.Edit(); }), "Cannot modify a read-only dataset");
  q.SetSQLText("Select * From Res");  // a new text closes the query
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.DatabaseName(), "Res");

  // Parameters, by hand and from a parameter source.
  q.SetSQLText("Select NmRes From Res Where IdRes = :IdRes");
  ASSERT_EQ(q.Params().Count(), 1u);
  q.Params()[0].value = TVTblValue::Integer(2);
  q.Open();
  EXPECT_EQ(q.FieldByName("NmRes").AsString(), "r2");
  q.Close();
  TVellQuery& master = Open("Select * From Res Where IdRes >= 3");
  TDataSource source(&master);
  q.Params()[0].value = TVTblValue();
  q.SetDataSource(&source);
  q.Open();
  EXPECT_EQ(q.FieldByName("NmRes").AsString(), "r3");
  master.Next();
  EXPECT_EQ(q.FieldByName("NmRes").AsString(), "r4");
  TDataSource back(&q);
  EXPECT_EQ(ErrorOf([&] { master.SetDataSource(&back); }),
            "Circular datalinks are not allowed - Native error: 01056");
  q.SetDataSource(nullptr);
  q.Close();
}

TEST_F(StatementTest, TextSplitsIntoLinesAndNamesItsParameters) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
    std::vector<std::string> params;
  };
  const Case cases[] = {
      {"", {""}, {}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}, {}},
      {"a\n", {"a"}, {}},
      {"a\n\nb\r\n\r\n", {"a", "", "b", ""}, {}},
      {"Select * From Res Where IdRes=:Id or NmRes=:Name_2 or IdRes=:Id",
       {"Select * From Res Where IdRes=:Id or NmRes=:Name_2 or IdRes=:Id"},
       {"Id", "Name_2"}},
      // Colons inside quotes (doubled quotes too) name nothing; a lone
      // colon neither.
      {"Select ':no', \":no\", 'it''s :no' From Res Where a=:yes and b=: and c=':no",
       {"Select ':no', \":no\", 'it''s :no' From Res Where a=:yes and b=: and c=':no"},
       {"yes"}},
      {"x=:one\ny=':two'\r\nz=:three:", {"x=:one", "y=':two'", "z=:three:"}, {"one", "three"}},
  };
  TVellQuery& q = Query();
  for (const Case& c : cases) {
    q.SetSQLText(c.text);
    EXPECT_EQ(q.SQL(), c.lines) << c.text;
    std::vector<std::string> names;
    for (size_t i = 0; i < q.Params().Count(); ++i) names.push_back(q.Params()[i].name);
    EXPECT_EQ(names, c.params) << c.text;
  }
}

}  // namespace
}  // namespace kestro::test
