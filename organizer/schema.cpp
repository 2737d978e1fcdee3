/*
 * Sets up a new organizer database and supplies the small rules used when its rows are filled and
 * shown. Creation connects the database to a file and runs a fixed, ordered list of statements
 * through the caller's query. The code-to-name lookups share one range check, so a stored number
 * outside the tables still yields a name. The width messages only report: they return text, and
 * refusing or shortening the value is left to the caller.
 */
#include "organizer/schema.h"

#include "engine/common/clock.h"
#include "engine/common/locale.h"
#include "engine/common/os_files.h"
#include "engine/common/text.h"
#include "engine/container/journal.h"
#include "engine/dataset/database.h"
#include "engine/query/vell_query.h"

namespace kestro {

// Order matters: each table comes before the rows put into it. The seed rows agree with one
// another: category 1, resource 1 with NumCat 1, and the one link (1,1) that this count stands
// for. The unique index on Link keeps a resource from being filed twice in the same category.
// `today` goes between double quotes as it is, so it must hold none itself.
std::vector<std::vector<std::string>> CreateDbStatements(const std::string& today) {
  const std::string web(kMakerWebAddress);
  return {
      {"Create Table List (", "IdItem integer)"},
      {"Create Table Const (", "IdConst integer,", "NmConst string(30),", "TypeConst integer,",
       "ValueInt integer,", "ValueStr string(100),", "ValueDt DateTime,",
       " Primary Key (IdConst))"},
      {"Insert Into Const (IdConst,NmConst,TypeConst,ValueStr) ", "Values (1,\"dbname\",",
       "1,\"New Database\")"},
      {"Insert Into Const (IdConst,NmConst,TypeConst,ValueStr) ", "Values (2,\"password\",",
       "1,\"QJW\")"},
      {"Insert Into Const (IdConst,NmConst,TypeConst,ValueStr) ", "Values (3,\"CrDate\",",
       "1,\"" + today + "\")"},
      {"Create Table Cat (", "IdCat integer,", "IdPrCat integer,", "NmCat string(30),",
       "CommCat string(100),", "ImgCat Graphic,", "TypeCat integer,", "Mark integer,",
       " Primary Key (IdPrCat,IdCat))"},
      {"Create Table Link (", "IdCat integer,", "IdRes integer)"},
      {"Create UNIQUE Index iCat ON Link(", "IdCat,", "IdRes)"},
      {"Create Table Res (", "IdRes integer ,", "NmRes string(70),", "PathRes string(200),",
       "KeyRes string(100),", "TCPAdr string(15),", "CommRes Memo,", "ImgRes Graphic,",
       "NumCat integer,", "Rating integer,", "Status integer,", "TypeRes integer,",
       "AddDt DateTime,", "VizitDt DateTime,", "IdCat integer,", "Mark integer,",
       " Primary Key (IdRes))"},
      {"Insert Into Cat (IdCat,IdPrCat, NmCat) ", "Values (1,0,\"Common\")"},
      {"Insert Into Res (IdRes,PathRes,NmRes,NumCat,AddDt) ", "Values (1,\"" + web + "\",",
       "\"Quorvel Lab\",1,", "\"" + today + "\")"},
      {"Insert Into Link (IdCat,IdRes) ", "Values (1,1)"},
  };
}

void CreateDbTables(TVellDatabase& db, const std::string& fileName, TVellQuery& qry) {
  qry.Close();
  db.SetConnected(false);
  db.SetDatabaseFileName(fileName);
  // Taken before connecting, because connecting makes the file; asked later, the answer would no
  // longer tell a new file from one that was already there and must be kept.
  const bool made = !PathExists(fileName);
  try {
    db.SetConnected(true);
    const std::string today = TVellLocale::Current().DateToStr(LocalNow().date);
    for (const auto& lines : CreateDbStatements(today)) {
      qry.SetSQL(lines);
      qry.ExecSQL();
    }
  } catch (...) {
    // A new database that could not be made whole is no database: it goes,
    // rather than be found half made at the next start.
    if (made) {
      // An error while closing is swallowed here so that the files are still removed and the first
      // error is the one that reaches the caller.
      try {
        qry.Close();
        db.SetConnected(false);
      } catch (...) {
      }
      TOsFiles::Current().Unlink(fileName);
      TOsFiles::Current().Unlink(JournalPathOf(fileName));
    }
    throw;
  }
}

namespace {
// Codes 0 to 5 pass, while -1 or 6 becomes 0. Each name table indexed with the result therefore
// needs six entries.
int32_t Code(int32_t code) { return code < 0 || code > 5 ? 0 : code; }
}  // namespace

std::string_view RatingDialogName(int32_t code) {
  static constexpr std::string_view names[] = {"empty",    "So-so",    "Good",
                                               "Excelent", "Briliant", "Super"};
  return names[Code(code)];
}

// Codes 0 and 9 both give "" here, where the dialog's name for them is "empty".
std::string_view RatingGridName(int32_t code) {
  return Code(code) == 0 ? "" : RatingDialogName(code);
}

// Codes 4 and 5 are known but give "", while an unknown code such as 7 reads as 0 and gives the
// first name.
std::string_view TypeDialogName(int32_t code) {
  static constexpr std::string_view names[] = {"undefenite", "Web Link", "Folder", "File", "", ""};
  return names[Code(code)];
}

std::string_view TypeGridName(int32_t code) {
  static constexpr std::string_view names[] = {"",     "Web Link", "Folder",
                                               "File", "E-Mail",   "Account"};
  return names[Code(code)];
}

// A value of exactly the limit fits: with kAddress, 200 bytes give "" and 201 give the message.
std::string TooLongMessage(const TTextLimit& limit, std::string_view value) {
  if (value.size() <= limit.bytes) return {};
  std::string text = "The ";
  text.append(limit.what).append(" is ").append(std::to_string(value.size()));
  text.append(" bytes long; ").append(limit.field).append(" holds at most ");
  return text.append(std::to_string(limit.bytes)).append(" bytes.");
}

// The test is in bytes but the message counts whole characters: with a limit of 50, twenty
// three-byte characters (60 bytes) are reported as cut to 16, which take 48 bytes.
std::string CutMessage(const TTextLimit& limit, std::string_view value) {
  if (value.size() <= limit.bytes) return {};
  std::string text = "The ";
  text.append(limit.what).append(" was cut to ");
  text.append(std::to_string(Utf8Length(Utf8Prefix(value, limit.bytes)))).append(" characters (");
  text.append(limit.field).append(" holds at most ").append(std::to_string(limit.bytes));
  return text.append(" bytes).");
}

// Nothing is reserved: two calls with no insert between them give the same number, and deleting
// the highest row frees its number for the next one. Whatever `qry` had open is lost, and it is
// left closed.
int32_t NextResourceId(TVellQuery& qry) {
  qry.Close();
  qry.SetSQL({"Select Max(IdRes) as IdMax From Res"});
  qry.Open();
  const int32_t next = qry.FieldByName("IdMax").AsInteger() + 1;
  qry.Close();
  return next;
}

}  // namespace kestro
