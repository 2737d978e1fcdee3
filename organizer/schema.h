// The organizer's database: its tables as the program creates them, the
// codes stored in them, the widths its datasets declare and the rules for
// new identifiers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestro {

class TVellDatabase;
class TVellQuery;

// The first resource of a new database points here.
inline constexpr std::string_view kMakerWebAddress = "https://quorvel.example/kestro";
// The default database file name.
inline constexpr std::string_view kDefaultDatabaseName = "Kestro.kvb";

// The twelve statements that make a new database, each as its lines;
// `today` is the current date in the locale's short date format.
std::vector<std::vector<std::string>> CreateDbStatements(const std::string& today);

// Connects `db` to `fileName` (an empty file is made when none exists) and
// runs the creation statements through `qry`, each on its own. On a file
// that already holds the tables the first statement fails with the engine's
// table-exists message and nothing changes.
void CreateDbTables(TVellDatabase& db, const std::string& fileName, TVellQuery& qry);

enum TRating : int32_t {
  rtEmpty = 0,
  rtSoSo = 1,
  rtGood = 2,
  rtExcelent = 3,
  rtBriliant = 4,
  rtSuper = 5
};
enum TResType : int32_t {
  trUndefined = 0,
  trWebLink = 1,
  trFolder = 2,
  trFile = 3,
  trEMail = 4,
  trAccount = 5
};

// Names of a code in the resource dialog and in the grid ("" when the grid
// shows it blank or the dialog does not offer it). Codes out of range and
// NULL read as 0.
std::string_view RatingDialogName(int32_t code);
std::string_view RatingGridName(int32_t code);
std::string_view TypeDialogName(int32_t code);
std::string_view TypeGridName(int32_t code);
// How many type codes the resource dialog offers (4: codes 0 to 3).
inline constexpr int32_t kDialogTypeCount = 4;

// String widths the main window's datasets declare where they differ from
// the table's.
struct TDeclaredWidth {
  std::string_view dataset, field;
  int32_t declared, table;
};
inline constexpr TDeclaredWidth kDeclaredWidths[] = {
    {"TbRes", "NmRes", 50, 70},  {"TbRes", "PathRes", 200, 200},
    {"QryRes", "NmRes", 50, 70}, {"QryRes", "PathRes", 100, 200},
    {"TbCat", "NmCat", 30, 30},  {"TbCat", "CommCat", 100, 100},
    {"QryCat", "NmCat", 30, 30}, {"QryCat", "CommCat", 100, 100},
};

// A text field as it is written: its width in bytes (UTF-8 text, so a
// character takes one to four of them) and its name in messages.
struct TTextLimit {
  std::string_view what;   // "title", "address", ...
  std::string_view field;  // the column
  size_t bytes;
};
inline constexpr TTextLimit kTitleAdded{"title", "NmRes", 50};   // through TbRes
inline constexpr TTextLimit kTitleEdited{"title", "NmRes", 70};  // by statement
inline constexpr TTextLimit kAddress{"address", "PathRes", 200};
inline constexpr TTextLimit kCategoryName{"category name", "NmCat", 30};
inline constexpr TTextLimit kCategoryComment{"category comment", "CommCat", 100};

// An address is never cut: "The address is 312 bytes long; PathRes holds
// at most 200 bytes." for one that does not fit, "" otherwise.
std::string TooLongMessage(const TTextLimit& limit, std::string_view value);
// Other texts are cut to fit, on a character boundary: "The title was cut
// to 25 characters (NmRes holds at most 50 bytes)." for one that does not
// fit, "" otherwise.
std::string CutMessage(const TTextLimit& limit, std::string_view value);

// "Select Max(IdRes) as IdMax From Res" + 1 (an empty table gives 1).
int32_t NextResourceId(TVellQuery& qry);
// A new category: one above the highest shown, never below 1.
inline int32_t NextCategoryId(int32_t highestShown) {
  return highestShown < 1 ? 1 : highestShown + 1;
}

}  // namespace kestro
