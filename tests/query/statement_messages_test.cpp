// Failing statements and the whole text of what they raise: the message of
// the native code with every placeholder filled (the expected token, the
// token found, its line and column), never a placeholder left over.
#include <gtest/gtest.h>

#include "engine/common/messages.h"
#include "engine/common/vtbl_exception.h"

#include "tests/query/query_fixture.h"
#include "tests/support/error_of.h"

namespace kestro::test {
namespace {

// Checks error texts from two sides. The first test runs a table of bad statements through the
// parser and the engine and compares each message in full; the second builds exceptions directly
// from the native codes and a made-up token, and needs no database. The tables made in SetUp let
// well-formed statements get past opening a table and fail later, on a field, a type or a
// grouping. All cases share these tables within one test, so a case must fail without dropping or
// changing them.
class StatementMessageTest : public QueryTest {
 protected:
  void SetUp() override {
    // Has to come first: it connects the database that the statements below run in.
    QueryTest::SetUp();
    Exec("Create Table Link (IdCat integer, IdRes integer)");
    Exec("Create UNIQUE Index iCat ON Link(IdCat, IdRes)");
    // The memo column is here for the join that compares it with an integer, which must fail with
    // 00029.
    Exec(
        "Create Table Res (IdRes integer, NmRes string(20), NumCat integer, CommRes memo, "
        "Primary Key (IdRes))");
    // Column types that do not go together: B against D fails as a cast, in a join (00026) and in
    // INTERSECT (00038), and G cannot be compared even with itself, in EXCEPT (00039) or GROUP BY
    // (00052).
    Exec("Create Table Kinds (B boolean, D date, G graphic)");
    Exec("Insert Into Link (IdCat, IdRes) Values (1, 1)");
    Exec("Insert Into Res (IdRes, NmRes, CommRes) Values (1, 'r1', 'note')");
    Exec("Insert Into Kinds (B, D, G) Values (True, '01.01.2020', 'ab')");
    Exec("Insert Into Kinds (B, D, G) Values (False, '02.01.2020', 'cd')");
  }
};

// One statement and the exact text expected, including the native code at its end, so a shifted
// column or a changed code fails the case.
struct MessageCase {
  const char* sql;
  const char* message;
};

const MessageCase kCases[] = {
    {"-- only a comment", "Blank SQL command - Native error: 01001"},
    {"12 Select", "SQL token expected, but '12' found at line 1, column 1 - Native error: 01059"},
    {"Commit", "SQL token expected, but 'Commit' found at line 1, column 1 - Native error: 01003"},
    {"Create Table T (a string)",
     "'(' symbol expected, but ')' found at line 1, column 25 - Native error: 02008"},
    {"Create Table T (a string(20) not nul)",
     "'NULL' expected (for NOT NULL), but 'nul' found at line 1, column 34 - Native error: 02011"},
    {"Create Table T (a integer default 5)",
     "')' or ',' symbol expected, but '5' found at line 1, column 35 - Native error: 02044"},
    {"Create Table T (a nosuchtype)",
     "Unknown field type 'nosuchtype' at line 1, column 19 - Native error: 02007"},
    {"Create Something",
     "'TABLE' or 'INDEX' keyword expected, but 'Something' found at line 1, column 8 - Native "
     "error: 02002"},
    {"Create Table", "Blank SQL command - Native error: 01004"},
    {"Drop Index Link iCat",
     "Token '.' expected, but 'iCat' found at line 1, column 17 - Native error: 02064"},
    {"Drop Index", "Unexpected end of SQL command found at line 1 - Native error: 02060"},
    {"Drop Index Link", "Unexpected end of SQL command found at line 1 - Native error: 02063"},
    {"Drop Index Link.", "Unexpected end of SQL command found at line 1 - Native error: 02065"},
    {"Drop Table Link x", "Unexpected token 'x' found at line 1, column 17 - Native error: 02015"},
    {"Alter Table Link", "Unexpected end of SQL command found at line 1 - Native error: 02042"},
    {"Alter Table Link Rename (x)",
     "ADD, DROP or MODIFY keyword expected, but 'Rename' found at line 1, column 18 - Native "
     "error: 02041"},
    {"Insert Res Values (1)",
     "INTO keyword expected, but 'Res' found at line 1, column 8 - Native error: 02071"},
    {"Insert Into T (a)", "Unexpected end of SQL command found at line 1 - Native error: 02076"},
    {"Update Res NmRes=1",
     "'SET' keyword expected, but 'NmRes' found at line 1, column 12 - Native error: 02085"},
    {"Update Res Set NmRes='a' NumCat=1",
     "Token ',' expected, but 'NumCat' found at line 1, column 26 - Native error: 02088"},
    {"Update Res Set NmRes='a',",
     "Unexpected end of SQL command found at line 1 - Native error: 02087"},
    {"Select IdRes From Link Where",
     "Unexpected end of SQL command found at line 1 - Native error: 01039"},
    {"Select IdRes\nFrom Link\nWhere",
     "Unexpected end of SQL command found at line 3 - Native error: 01039"},
    {"Select IdRes Link", "FROM expected, but '' found at line 1, column 18 - Native error: 01014"},
    {"Select Top x * From Res",
     "Integer expected, but 'x' found at line 1, column 12 - Native error: 01091"},
    {"Select * From Res Group IdRes",
     "Token 'BY' expected, but 'IdRes' found at line 1, column 25 - Native error: 01063"},
    {"Select * From Res\n  Order IdRes",
     "Token 'BY' expected, but 'IdRes' found at line 2, column 9 - Native error: 01045"},
    {"Select * From Res; Select From",
     "Field list expected, but 'From' found at line 1, column 27 - Native error: 01017"},
    {"Select * From Link Join 5",
     "Table name expected, but '5' found at line 1, column 25 - Native error: 01032"},
    {"Select * From Link Natural Res",
     "Token 'JOIN' expected, but 'Res' found at line 1, column 28 - Native error: 01024"},
    {"Select * From Res Join Link Using Link",
     "Token '(' expected, but 'Link' found at line 1, column 35 - Native error: 01033"},
    {"Select IdRes From Res Union All 5",
     "Token 'SELECT' expected, but '5' found at line 1, column 33 - Native error: 01061"},
    {"Select IdRes From Res Union Corresponding By IdRes",
     "Token '(' expected, but 'IdRes' found at line 1, column 46 - Native error: 01060"},
    {"Select Substring(NmRes 1) From Res",
     "Token ',' or 'from' expected, but '1' found at line 1, column 24 - Native error: 02128"},
    {"Select * From Res Join Link Using (IdRes",
     "Missing right parenthesis at line 1, column 35 - Native error: 00001"},
    // Execution errors.
    {"Update Res Set zz=1", "Field 'zz' not found - Native error: 00033"},
    {"Update Res Set NmRes='q' Where zz=1",
     "Search condition 'zz = 1' is not applicable - Native error: 01069"},
    {"Delete From Res Where zz=1",
     "Search condition 'zz = 1' is not applicable - Native error: 01069"},
    {"Select IdRes From Link Where Foo=1",
     "Search condition 'Foo = 1' is not applicable - Native error: 01069"},
    {"Select Foo From Link", "Field 'Foo' not found - Native error: 00033"},
    {"Select * From Res Order By Foo",
     "Column 'Foo' from ORDER BY clause not found - Native error: 01051"},
    {"Select IdRes, Count(*) From Link Group By IdCat",
     "Field is not included in GROUP BY list. Table name = 'Link', Field name = 'IdRes', FieldNo "
     "= 1, Found field name = 'IdRes' - Native error: 00049"},
    {"Select * From Link Join Res On Link.IdRes = Res.CommRes",
     "Invalid type - compare is not supported. Field1 = 'IdRes', Field2 = 'CommRes'. - Native "
     "error: 00029"},
    {"Select * From Kinds K1 Join Kinds K2 On K1.B = K2.D",
     "Invalid type cast. Field1 = 'B', Field2 = 'D'. - Native error: 00026"},
    {"Select B From Kinds Intersect Select D From Kinds",
     "Invalid type cast. Field1 = 'B', Field2 = 'D'. - Native error: 00038"},
    {"Select G From Kinds Except Select G From Kinds",
     "Invalid type - compare is not supported. Field1 = 'G', Field2 = 'G'. - Native error: 00039"},
    {"Select G, Count(*) From Kinds Group By G",
     "Invalid type - compare is not supported. - Native error: 00052"},
    {"Select * From Nope",
     "Cannot open table 'Nope'. DatabaseName = Res, DatabaseFileName = , InMemory = 0. - Native "
     "error: 00004"},
};

TEST_F(StatementMessageTest, FailingStatementsRaiseTheirWholeMessage) {
  for (const MessageCase& c : kCases) {
    // Select opens the query, so an Update or Drop that succeeded by mistake would still raise an
    // error, 01088 for having no cursor, and would not match its expected text.
    const std::string got = ErrorOf([&] { Select(c.sql); });
    // A mismatch does not end the loop; the statement is printed to tell which case failed.
    EXPECT_EQ(got, c.message) << c.sql;
    // Whatever the text, no placeholder of the message table survives.
    EXPECT_EQ(got.find("%d"), std::string::npos) << c.sql;
    // Separate from the equality, so an expected text that itself held a placeholder would fail
    // too.
    EXPECT_EQ(got.find("%s"), std::string::npos) << c.sql;
  }
}

// Covers codes that no statement above raises, by asking TokenMessageArgs for the arguments of
// each code in the range.
TEST(TokenMessageArgs, FillEveryPlaceholderOfEveryCodeThatTakesAToken) {
  TToken at;
  at.text = "tok";
  at.line = 3;
  at.column = 7;
  // A code above 2161 is checked only once this bound is raised.
  for (int code = 1; code <= 2161; ++code) {
    // The exception is a temporary that dies at the end of this statement, so its text is copied
    // into a string.
    const std::string message = VTblException(code, {}, TokenMessageArgs(code, at, {"X"})).what();
    EXPECT_EQ(message.find("%d"), std::string::npos) << code;
    EXPECT_EQ(message.find("%s"), std::string::npos) << code;
    // The unfilled pattern of the same code decides which checks apply. A code whose pattern names
    // neither a position nor a token gets only the two placeholder checks above.
    const std::string pattern = MessageOfSlot(MessageSlotOfCode(code));
    if (pattern.find("line %d, column %d") != std::string::npos) {
      EXPECT_NE(message.find("line 3, column 7"), std::string::npos) << code;
    }
    // Searched anywhere in the pattern, since the words about what was expected come before it.
    if (pattern.find("'%s' found") != std::string::npos) {
      EXPECT_NE(message.find("'tok' found"), std::string::npos) << code;
    }
    // rfind from position 0 tests for a prefix. Such a pattern may hold two %s, the expected token
    // and then the found one, so X must land in the first: "Token 'X' expected", not "Token 'tok'
    // expected".
    if (pattern.rfind("Token '%s' expected", 0) == 0) {
      EXPECT_EQ(message.rfind("Token 'X' expected", 0), 0u) << code;
    }
  }
}

}  // namespace
}  // namespace kestro::test
