/*
 * Runs SQL and dot commands against one database file, taken from the arguments, a piped input or
 * a prompt. Run parses the options, opens the database and sends each statement to RunScript and
 * each dot command to RunDotCommand; their false results become exit status 1. Queries and tables
 * reach the connection by the name "kvbsql", so it has to be open before any of them runs. Changes
 * are written out before the shell waits for more input and at the final close, where a failure
 * still changes the exit status.
 */
#include "cli/shell.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <histedit.h>
#include <termios.h>
#include <unistd.h>

#include "engine/common/field_types.h"
#include "engine/common/locale.h"
#include "engine/common/text.h"
#include "engine/common/vtbl_exception.h"
#include "engine/container/single_file_system.h"
#include "engine/dataset/database.h"
#include "engine/dataset/table_list.h"
#include "engine/dataset/vell_table.h"
#include "engine/query/vell_query.h"
#include "engine/sql/lexer.h"
#include "engine/tables/integrity_check.h"
#include "engine/tables/table_format.h"

#include "cli/line_reader.h"
#include "cli/terminal.h"
#include "cli/text_output.h"

namespace kestro {
namespace {

constexpr const char* kVersion = "kvbsql 0.1 (engine 5.40)";

// The casts matter: bytes of UTF-8 text can be negative as char, which isspace does not accept.
// Text of spaces only gives "".
std::string Trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An unknown name leaves the mode untouched, so a mistyped .mode keeps the current one.
bool ParseMode(const std::string& name, TOutputMode& mode) {
  const std::string n = Lower(name);
  if (n == "table")
    mode = TOutputMode::Table;
  else if (n == "list")
    mode = TOutputMode::List;
  else if (n == "csv")
    mode = TOutputMode::Csv;
  else if (n == "tsv")
    mode = TOutputMode::Tsv;
  else if (n == "json")
    mode = TOutputMode::Json;
  else
    return false;
  return true;
}

// An SQL literal that reads back as the same value.
std::string SqlLiteral(const TVTblValue& v) {
  if (v.isNull) return "NULL";
  // Apostrophes are doubled, so O'Brien becomes 'O''Brien'.
  auto quoted = [](const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  };
  switch (v.type) {
    case ftSmallInt:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
      return std::to_string(v.i);
    case ftLargeInt:
      return quoted(std::to_string(v.i));  // beyond a 32-bit literal
    case ftBoolean:
      return v.i ? "TRUE" : "FALSE";
    case ftFloat:
    case ftCurrency:
    case ftBCD: {
      char buf[40];
      // 17 significant digits bring a double back to exactly the same value; 0.1 is written as
      // 0.10000000000000001.
      std::snprintf(buf, sizeof buf, "%.17g", v.f);
      std::string s = buf;
      // A whole number prints without a point, so 3 becomes 3.0 and reads back as a float literal
      // instead of an integer. Forms with an exponent, such as 1e+20, are left as they are.
      if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
      return s;
    }
    case ftString:
    case ftWideString:
    case ftMemo:
    case ftFmtMemo:
      return quoted(v.type == ftWideString ? v.Text() : v.s);
    default:
      // The remaining types are written as quoted text in the form ValueToText gives them.
      return quoted(ValueToText(v));
  }
}

// Only string, byte and wide string types carry a size in their declaration. A type code missing
// from the table is declared as a STRING of the field's size.
std::string TypeText(uint8_t type, int32_t size) {
  for (const auto& t : kSqlTypeNames)
    if (t.code == type) {
      std::string name = t.sqlName;
      if (type == ftString || type == ftBytes || type == ftWideString)
        name += "(" + std::to_string(size) + ")";
      return name;
    }
  return "STRING(" + std::to_string(size) + ")";
}

// Plain names consist of letters, digits and underscores and do not begin with a digit; others are
// bracketed, so "Order no" becomes [Order no] and "2nd" becomes [2nd]. The test for an empty name
// comes first because n[0] is read later.
std::string Name(const std::string& n) {
  const bool plain = !n.empty() && std::all_of(n.begin(), n.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  }) && !std::isdigit(static_cast<unsigned char>(n[0]));
  return plain ? n : "[" + n + "]";
}

// The last command of a script starts with this keyword (upper-cased).
// The first word of the script's last command, upper-cased ("" when the
// text does not tokenize: running it then reports why). Comments are no
// words.
std::string LastKeyword(const std::string& sql) {
  try {
    TVellLexer lexer(sql);
    if (lexer.CommandCount() == 0) return {};
    const TSQLCommand& last = lexer.Command(lexer.CommandCount() - 1);
    if (last.tokens.empty()) return {};
    // A query may open with a parenthesis, as in (SELECT ...) UNION ..., and has to be run as one
    // that returns rows.
    if (last.tokens[0].kind == tktLeftParenthesis) return "SELECT";
    return Upper(last.tokens[0].text);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

TKvbShell::TKvbShell(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

TKvbShell::~TKvbShell() {
  if (db_) {
    // This close serves the paths that leave Run early. Its errors are swallowed because an
    // exception leaving a destructor would end the program; Run makes its own close and reports
    // what that throws.
    try {
      db_->Close();
    } catch (...) {
    }
  }
}

void TKvbShell::Error(const std::string& message) {
  std::fprintf(err_, "%s\n", message.c_str());
  std::fflush(err_);
}

void TKvbShell::PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "Usage: kvbsql [options] FILE [SQL ...]\n"
               "Runs SQL against a Kestro database file (.kvb); a missing file is created empty.\n"
               "Each SQL argument runs as one script; without any, statements are read from\n"
               "standard input, or from a prompt on a terminal.\n\n"
               "Options:\n"
               "  --password TEXT       password of an encrypted file (asked for when needed)\n"
               "  --new-password TEXT   encrypt a file that is being created\n"
               "  --read-only           open the file read-only\n"
               "  --mode MODE           table, list, csv, tsv or json output\n"
               "  --header, --no-header show or hide column names\n"
               "  --null TEXT           how NULL prints (empty by default)\n"
               "  --file-mode MODE      compact, normal or large pages for a new file\n"
               "  --check               check the file's integrity and exit\n"
               "  --version, --help\n"
               "  --                    the arguments after it are FILE and SQL\n");
}

void TKvbShell::PrintHelp() {
  std::fprintf(out_,
               ".check              check the integrity of the database file\n"
               ".dump ?TABLE?       SQL text that recreates the database (or one table)\n"
               ".headers on|off     show or hide column names\n"
               ".help               this text\n"
               ".indexes TABLE      the indexes of a table\n"
               ".mode MODE          table, list, csv, tsv or json\n"
               ".nullvalue TEXT     how NULL prints\n"
               ".quit               leave\n"
               ".read FILE          run the statements of a file\n"
               ".schema ?TABLE?     CREATE statements of the tables\n"
               ".tables             the tables of the database\n"
               ".timer on|off       time each statement\n");
}

// Returns false when the shell should end at once, with status set to 0 after --help and --version
// and to 2 after a mistake. Otherwise the first free argument is the database file and the rest
// are scripts.
bool TKvbShell::ParseOptions(int argc, char** argv, int& status) {
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (optionsEnded || a == "--") {
      // After "--" every argument is the file or SQL ("-- a comment", "-1").
      if (optionsEnded) positional.push_back(a);
      // The first "--" only flips the switch; a second one is kept as an ordinary argument.
      optionsEnded = true;
      continue;
    }
    if (a.size() > 2 && a[0] == '-' && a[1] != '-') a = "-" + a;  // -header works as --header
    // Takes the next argument as the value whatever it looks like and moves i past it, so "--null
    // --help" makes "--help" the text for NULL.
    auto value = [&](std::string& to) {
      if (i + 1 >= argc) {
        Error("kvbsql: " + a + " needs a value");
        status = 2;
        return false;
      }
      to = argv[++i];
      return true;
    };
    if (a == "--help") {
      PrintUsage(out_);
      status = 0;
      return false;
    } else if (a == "--version") {
      std::fprintf(out_, "%s\n", kVersion);
      status = 0;
      return false;
    } else if (a == "--password") {
      if (!value(password_)) return false;
      // Remembered apart from the text, so that an empty password given on purpose does not lead
      // to a prompt.
      passwordGiven_ = true;
    } else if (a == "--new-password") {
      if (!value(newPassword_)) return false;
    } else if (a == "--read-only" || a == "--readonly") {
      readOnly_ = true;
    } else if (a == "--mode") {
      std::string m;
      if (!value(m)) return false;
      if (!ParseMode(m, mode_)) {
        Error("kvbsql: unknown mode '" + m + "' (table, list, csv, tsv or json)");
        status = 2;
        return false;
      }
      modeGiven_ = true;
    } else if (a == "--header" || a == "--headers") {
      // 1 and 0 are an explicit choice; a negative header_ lets PrintResult decide by the output
      // mode.
      header_ = 1;
    } else if (a == "--no-header" || a == "--noheader") {
      header_ = 0;
    } else if (a == "--null" || a == "--nullvalue") {
      if (!value(null_)) return false;
    } else if (a == "--file-mode") {
      std::string m;
      if (!value(m)) return false;
      m = Lower(m);
      // The number is cast to TDatabaseFileMode when the file is opened, so it has to agree with
      // the order of that enumeration. -1 marks an unknown word.
      fileMode_ = m == "compact" ? 0 : m == "normal" ? 1 : m == "large" ? 2 : -1;
      if (fileMode_ < 0) {
        Error("kvbsql: unknown file mode '" + m + "' (compact, normal or large)");
        status = 2;
        return false;
      }
    } else if (a == "--check") {
      check_ = true;
    } else if (a == "--bail") {
      // Reading from a file or standard input always stops at the first failure.
    } else if (a.size() > 1 && a[0] == '-') {
      Error("kvbsql: unknown option " + a);
      PrintUsage(err_);
      status = 2;
      return false;
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (positional.empty()) {
    PrintUsage(err_);
    status = 2;
    return false;
  }
  file_ = positional[0];
  scripts_.assign(positional.begin() + 1, positional.end());
  return true;
}

bool TKvbShell::OpenDatabase() {
  const bool exists = std::filesystem::exists(file_);
  if (exists && std::filesystem::is_directory(file_)) {
    Error("kvbsql: " + file_ + " is a directory");
    return false;
  }
  try {
    // The file is examined before it is opened, so the prompt appears only for an existing
    // encrypted file whose password was not given. Without a terminal there is nobody to ask, and
    // the open fails with a hint instead of waiting.
    if (exists && !passwordGiven_ && TVSingleFileSystem::IsFileEncrypted(file_)) {
      if (::isatty(STDIN_FILENO)) {
        password_ = ReadSecret("Password: ");
      } else {
        Error("kvbsql: " + file_ + " is encrypted: give --password");
        return false;
      }
    }
    db_ = std::make_unique<TVellDatabase>("kvbsql");
    // The queries and tables in the shell look the database up by this name, so it must match the
    // one they set.
    db_->SetDatabaseName("kvbsql");
    db_->SetHandleShared(true);
    db_->SetDatabaseFileMode(TDatabaseFileMode(fileMode_));
    // The new password counts only for a file about to be created; for an existing file
    // --new-password has no effect.
    db_->SetPassword(exists ? password_ : newPassword_);
    db_->SetReadOnly(readOnly_);
    db_->SetDatabaseFileName(file_);
    // This is the step that opens the file, so the settings above have to be in place before it.
    db_->SetConnected(true);
  } catch (const std::exception& e) {
    Error(std::string("kvbsql: cannot open ") + file_ + ": " + e.what());
    return false;
  }
  return true;
}

// Gives the text of one field for the current row. NULL becomes the chosen null text, and binary
// values show only their size, since their bytes are not printable text.
std::string TKvbShell::Cell(TDataSet& ds, size_t i) {
  TField& f = ds.Fields(i);
  if (f.IsNull()) return null_;
  if (f.DataType() == ftBlob || f.DataType() == ftGraphic)
    return "(blob, " + std::to_string(f.Value().s.size()) + " bytes)";
  return f.AsString();
}

void TKvbShell::PrintResult(TDataSet& ds) {
  // Maps each output column to its index in the data set. Hidden fields are skipped, so the two
  // numbers can differ and names and widths go by the output column.
  std::vector<size_t> fields;
  for (size_t i = 0; i < ds.FieldCount(); ++i)
    if (ds.Fields(i).Visible()) fields.push_back(i);
  // An explicit choice wins; otherwise only the table mode shows column names.
  const bool header = header_ >= 0 ? header_ == 1 : mode_ == TOutputMode::Table;
  std::vector<std::string> names;
  // Unnamed expressions show their text, as in other SQL shells.
  for (size_t i : fields) names.push_back(ds.Fields(i).DisplayName());
  if (mode_ == TOutputMode::Table) {
    // The table keeps all rows in memory, because the widths are known only after the last one.
    // The other modes write each row as it is read.
    std::vector<std::vector<std::string>> rows;
    std::vector<size_t> width(fields.size(), 0);
    for (size_t k = 0; k < fields.size(); ++k) width[k] = header ? Utf8Length(names[k]) : 0;
    for (ds.First(); !ds.Eof(); ds.Next()) {
      std::vector<std::string> row;
      for (size_t k = 0; k < fields.size(); ++k) {
        row.push_back(Cell(ds, fields[k]));
        // Widths count characters, not bytes: "é" takes two bytes in UTF-8 but counts as one.
        width[k] = std::max(width[k], Utf8Length(row.back()));
      }
      rows.push_back(std::move(row));
    }
    std::string rule = "+";
    // Two more dashes than the width cover the space on either side of the cell: a width of 3
    // gives five.
    for (size_t w : width) rule += std::string(w + 2, '-') + "+";
    auto line = [&](const std::vector<std::string>& cells) {
      std::string s = "|";
      for (size_t k = 0; k < cells.size(); ++k)
        s += " " + cells[k] + std::string(width[k] - Utf8Length(cells[k]), ' ') + " |";
      std::fprintf(out_, "%s\n", s.c_str());
    };
    std::fprintf(out_, "%s\n", rule.c_str());
    if (header) {
      line(names);
      std::fprintf(out_, "%s\n", rule.c_str());
    }
    for (const auto& r : rows) line(r);
    // Without rows the rule already printed closes the table, and a second one would double it.
    if (!rows.empty()) std::fprintf(out_, "%s\n", rule.c_str());
    return;
  }
  if (mode_ == TOutputMode::Json) {
    std::fprintf(out_, "[");
    bool first = true;
    for (ds.First(); !ds.Eof(); ds.Next()) {
      std::string obj = "{";
      for (size_t k = 0; k < fields.size(); ++k) {
        TField& f = ds.Fields(fields[k]);
        obj += (k ? "," : "") + JsonString(names[k]) + ":";
        const TVTblValue v = f.Value();
        if (v.isNull)
          obj += "null";
        else if (IsIntegerType(v.type))
          obj += std::to_string(v.i);
        else if (v.type == ftBoolean)
          obj += v.i ? "true" : "false";
        else if ((v.type == ftFloat || v.type == ftCurrency) && std::isfinite(v.f)) {
          // Infinity and NaN have no number form in JSON, so they miss this branch and go out as
          // strings below.
          char buf[40];
          std::snprintf(buf, sizeof buf, "%.17g", v.f);
          obj += buf;
        } else {
          // NULL was handled above, so the text set for NULL cannot appear here. A binary value
          // becomes a string such as "(blob, 12 bytes)".
          obj += JsonString(Cell(ds, fields[k]));
        }
      }
      // The comma goes before each object but the first, so no comma is left before the closing
      // bracket.
      std::fprintf(out_, "%s%s", first ? "\n" : ",\n", (obj + "}").c_str());
      first = false;
    }
    std::fprintf(out_, "%s]\n", first ? "" : "\n");
    return;
  }
  // Only CSV cells are quoted; list and tab-separated cells are written as they are.
  const char* sep = mode_ == TOutputMode::Csv ? "," : mode_ == TOutputMode::Tsv ? "\t" : "|";
  auto emit = [&](const std::vector<std::string>& cells) {
    std::string s;
    for (size_t k = 0; k < cells.size(); ++k)
      s += (k ? sep : "") + (mode_ == TOutputMode::Csv ? CsvField(cells[k]) : cells[k]);
    std::fprintf(out_, "%s\n", s.c_str());
  };
  if (header) emit(names);
  for (ds.First(); !ds.Eof(); ds.Next()) {
    std::vector<std::string> row;
    for (size_t i : fields) row.push_back(Cell(ds, i));
    emit(row);
  }
}

// Runs a text of one or more commands as a whole; its last command decides whether rows are
// expected. A blank text succeeds without doing anything. Errors are printed here and returned as
// false, so the caller decides whether to go on.
bool TKvbShell::RunScript(const std::string& text) {
  if (Trim(text).empty()) return true;
  // Error positions count from the statement's own first line, not from
  // the blank lines left after the statement before it.
  std::string sql = text;
  // Cuts up to the last line break before the first visible character. From "\n\n  SELECT 1" the
  // text "  SELECT 1" is left: the indentation stays, so columns in error messages still match.
  if (const size_t nl = sql.rfind('\n', sql.find_first_not_of(" \t\r\n")); nl != std::string::npos)
    sql.erase(0, nl + 1);
  const auto start = std::chrono::steady_clock::now();
  TVellQuery q;
  q.SetDatabaseName("kvbsql");
  q.SetParamCheck(false);
  bool ok = true;
  try {
    q.SetSQLText(sql);
    const std::string keyword = LastKeyword(sql);
    // An empty keyword means the text could not be split into commands; running it as a query lets
    // the engine raise its own error, which is reported below.
    if (keyword == "SELECT" || keyword.empty()) {
      q.Open();
      PrintResult(q);
      q.Close();
    } else {
      q.ExecSQL();
      // The count is printed only when the last command is one of these two, so other statements
      // succeed silently.
      if (keyword == "UPDATE" || keyword == "DELETE")
        std::fprintf(out_, "%d row%s affected\n", q.RowsAffected(),
                     q.RowsAffected() == 1 ? "" : "s");
    }
  } catch (const std::exception& e) {
    Error(e.what());
    ok = false;
  }
  // Failed statements are timed too, and for queries the time includes printing the rows.
  if (timer_) {
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(out_, "Run Time: %.6f s\n", s);
  }
  std::fflush(out_);
  return ok;
}

// Returns false without a message when the database has no open handle or file store. The names
// are sorted without regard to case.
bool TKvbShell::Tables(std::vector<std::string>& names) {
  TAbstractPlainFileSystem* store =
      db_->Handle() != nullptr ? db_->Handle()->GetFileStore(0) : nullptr;
  if (store == nullptr) return false;
  names = store->ListTables(".dat");
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
  return true;
}

// Rebuilds a table's SQL from its open definition: columns, primary key and options inside CREATE
// TABLE, then one CREATE INDEX for each other index. The last autoincrement value is included for
// a dump, so the recreated table goes on counting from there; .schema leaves it out.
std::string TKvbShell::Schema(const std::string& table, bool withLastAutoInc) {
  TVellTable t;
  t.SetDatabaseName("kvbsql");
  t.SetTableName(table);
  t.SetReadOnly(true);
  t.Open();
  std::string text = "CREATE TABLE " + Name(table) + " (";
  bool first = true;
  for (const TFieldDef& d : t.FieldDefs()) {
    text +=
        std::string(first ? "\n  " : ",\n  ") + Name(d.name) + " " + TypeText(d.dataType, d.size);
    if (d.required) text += " NOT NULL";
    first = false;
  }
  std::vector<TVellIndexDef> others;
  for (const TVellIndexDef& ix : t.IndexDefs()) {
    // Indexes without a name, or with one that begins with @ or $, are not written out.
    if (ix.name.empty() || ix.name[0] == '@' || ix.name[0] == '$') continue;
    if ((ix.options & ixPrimary) != 0) {
      std::string fields, cur;
      // The added separator ends the last field as well, so "A;B" yields both A and B without
      // extra code after the loop. The loops below use the same device.
      for (char c : ix.fields + ";") {
        if (c == ';' || c == ',') {
          if (!Trim(cur).empty()) fields += (fields.empty() ? "" : ", ") + Name(Trim(cur));
          cur.clear();
        } else {
          cur += c;
        }
      }
      text += ",\n  PRIMARY KEY (" + fields + ")";
    } else {
      // Kept for later, because CREATE INDEX needs the table to exist first.
      others.push_back(ix);
    }
  }
  const int32_t last = t.TableHandle()->Header().lastAutoInc;
  const bool visibleAutoInc =
      std::any_of(t.FieldDefs().begin(), t.FieldDefs().end(),
                  [](const TFieldDef& d) { return d.dataType == ftAutoInc; });
  // Written only when a declared column is an autoincrement one and the counter has moved, so
  // other tables get no such clause.
  if (withLastAutoInc && visibleAutoInc && last > 0)
    text += ",\n  LASTAUTOINC " + std::to_string(last);
  // Table options that differ from a plain CREATE TABLE, so a dump makes
  // the same table again.
  static const char* const kLevels[] = {"NONE", "FASTEST", "DEFAULT", "MAX"};
  const int level = int(t.BLOBCompression());
  // Level 0 needs no clause, and the upper bound keeps the index inside the four names.
  if (level > 0 && level < 4) text += std::string(",\n  BLOBCOMPRESSIONLEVEL ") + kLevels[level];
  if (t.BLOBBlockSize() != 512) text += ",\n  BLOBBLOCKSIZE " + std::to_string(t.BLOBBlockSize());
  if (t.AutoIndexes()) text += ",\n  AUTOINDEXES";
  text += "\n);\n";
  for (const TVellIndexDef& ix : others) {
    text += std::string("CREATE ") + ((ix.options & ixUnique) ? "UNIQUE " : "") + "INDEX " +
            Name(ix.name) + " ON " + Name(table) + " (";
    std::string cur, cols;
    // Compares whole items without regard to ASCII case, so "Name" is found in "City;NAME" but not
    // in "FirstName;City".
    auto inList = [](const std::string& list, const std::string& name) {
      std::string item;
      for (char c : list + ";") {
        if (c == ';' || c == ',') {
          if (SameTextAscii(Trim(item), name)) return true;
          item.clear();
        } else {
          item += c;
        }
      }
      return false;
    };
    for (char c : ix.fields + ";") {
      if (c == ';' || c == ',') {
        const std::string f = Trim(cur);
        if (!f.empty()) {
          cols += (cols.empty() ? "" : ", ") + Name(f);
          // Direction and case are looked up per column: one that is in both lists becomes "Name
          // DESC NOCASE".
          if (inList(ix.descendingFields, f)) cols += " DESC";
          if (inList(ix.caseInsensitiveFields, f)) cols += " NOCASE";
        }
        cur.clear();
      } else {
        cur += c;
      }
    }
    text += cols + ");\n";
  }
  t.Close();
  return text;
}

// Writes each table's definition followed by its rows as INSERT statements, so running the output
// in order fills tables that already exist. An argument limits this to one table, matched without
// regard to ASCII case.
bool TKvbShell::Dump(const std::string& only) {
  std::vector<std::string> names;
  if (!Tables(names)) return false;
  for (const std::string& table : names) {
    if (!only.empty() && !SameTextAscii(table, only)) continue;
    std::fprintf(out_, "%s", Schema(table, true).c_str());
    TVellTable t;
    t.SetDatabaseName("kvbsql");
    t.SetTableName(table);
    t.SetReadOnly(true);
    t.Open();
    std::string columns;
    std::vector<size_t> fields;
    for (size_t i = 0; i < t.FieldCount(); ++i) {
      const uint8_t type = t.Fields(i).DataType();
      // Left out of the column list and of the values alike, so the two stay in step.
      if (type == ftBlob || type == ftGraphic) continue;  // binary values have no SQL literal
      columns += (columns.empty() ? "" : ", ") + Name(t.Fields(i).FieldName());
      fields.push_back(i);
    }
    for (t.First(); !t.Eof(); t.Next()) {
      std::string values;
      // The values follow the same index list as the column names, which keeps their order equal.
      for (size_t i : fields)
        values += (values.empty() ? "" : ", ") + SqlLiteral(t.Fields(i).Value());
      std::fprintf(out_, "INSERT INTO %s (%s) VALUES (%s);\n", Name(table).c_str(), columns.c_str(),
                   values.c_str());
    }
    t.Close();
  }
  return true;
}

// The first word is the command and the rest of the line, trimmed, its single argument, so a file
// name with spaces needs no quotes. False means the command failed; callers use it to stop or to
// set the exit status.
bool TKvbShell::RunDotCommand(const std::string& line) {
  std::istringstream in(line);
  std::string cmd, arg;
  in >> cmd;
  std::getline(in, arg);
  arg = Trim(arg);
  try {
    if (cmd == ".quit" || cmd == ".exit") {
      quit_ = true;
    } else if (cmd == ".help") {
      PrintHelp();
    } else if (cmd == ".tables") {
      std::vector<std::string> names;
      if (!Tables(names)) return false;
      for (const std::string& n : names) std::fprintf(out_, "%s\n", n.c_str());
    } else if (cmd == ".schema") {
      std::vector<std::string> names;
      if (!Tables(names)) return false;
      bool found = false;
      for (const std::string& n : names)
        if (arg.empty() || SameTextAscii(n, arg)) {
          std::fprintf(out_, "%s", Schema(n, false).c_str());
          found = true;
        }
      // Only a named table can be missing; .schema without an argument succeeds on an empty
      // database.
      if (!found && !arg.empty()) {
        Error("Error: no such table: " + arg);
        return false;
      }
    } else if (cmd == ".indexes" || cmd == ".indices") {
      if (arg.empty()) {
        Error("Usage: .indexes TABLE");
        return false;
      }
      TVellTable t;
      t.SetDatabaseName("kvbsql");
      t.SetTableName(arg);
      t.SetReadOnly(true);
      t.Open();
      for (const TVellIndexDef& ix : t.IndexDefs())
        std::fprintf(out_, "%s (%s)%s\n", ix.name.c_str(), ix.fields.c_str(),
                     (ix.options & ixPrimary)  ? " primary"
                     : (ix.options & ixUnique) ? " unique"
                                               : "");
      t.Close();
    } else if (cmd == ".mode") {
      if (!ParseMode(arg, mode_)) {
        Error("Error: mode should be one of: table list csv tsv json");
        return false;
      }
    } else if (cmd == ".headers" || cmd == ".header") {
      // Any word but "on" switches the names off, and so does a missing argument.
      header_ = Lower(arg) == "on" ? 1 : 0;
    } else if (cmd == ".nullvalue") {
      null_ = arg;
    } else if (cmd == ".timer") {
      timer_ = Lower(arg) == "on";
    } else if (cmd == ".read") {
      std::ifstream file(arg);
      if (!file) {
        Error("Error: cannot open \"" + arg + "\"");
        return false;
      }
      // The file runs through the same loop as piped input and stops at its first failure. A .quit
      // inside it ends the outer loop too, because both watch quit_.
      return RunStream([&](std::string& line) { return bool(std::getline(file, line)); }, true);
    } else if (cmd == ".dump") {
      return Dump(arg);
    } else if (cmd == ".check") {
      // The check goes to the file by its path, so the shell's own connection is closed for it and
      // opened again afterwards with the settings it already has.
      db_->Close();
      const int problems = CheckDatabaseFile(file_, password_, out_);
      db_->SetConnected(true);
      return problems == 0;
    } else {
      Error("Error: unknown command: " + cmd + " (.help lists them)");
      return false;
    }
  } catch (const std::exception& e) {
    Error(e.what());
    return false;
  }
  std::fflush(out_);
  return true;
}

// Reports a failure by its result instead of throwing, because one caller is the hook that runs in
// the middle of a read.
bool TKvbShell::WriteOutNow() {
  try {
    CommitDueTables(true);
    return true;
  } catch (const std::exception& e) {
    std::fprintf(err_, "kvbsql: %s\n", e.what());
    return false;
  }
}

// Collects lines until a statement is complete and then runs it; the buffer holds what no
// semicolon has ended yet. With bail the first failure ends the loop, otherwise it is remembered
// in the result.
bool TKvbShell::RunStream(const std::function<bool(std::string&)>& nextLine, bool bail) {
  std::string buffer, line;
  bool ok = true;
  while (!quit_ && nextLine(line)) {
    // The flag is set by the hook while nextLine waits, so it is looked at right after the call
    // and cleared to count once. With bail the line just read is not run.
    if (writeFailed_) {
      writeFailed_ = false;
      ok = false;
      if (bail) return false;
    }
    // A leading dot means a command only between statements; inside an unfinished one, a line such
    // as ".5)" is part of the SQL.
    if (Trim(buffer).empty() && !Trim(line).empty() && Trim(line)[0] == '.') {
      buffer.clear();
      if (!RunDotCommand(Trim(line))) {
        ok = false;
        if (bail) return false;
      }
      continue;
    }
    // The line break is put back so that a "--" comment ends with its line and errors count lines
    // correctly.
    buffer += line + "\n";
    const TVellLexer::TSplit split = TVellLexer::Split(buffer);
    if (split.semicolons.empty()) continue;
    size_t start = 0;
    // The positions refer to the uncut buffer, so it is shortened only after the loop. For "A;B;C"
    // they are 1 and 3: A and B run, and C stays for the next line.
    for (size_t end : split.semicolons) {
      const std::string statement = buffer.substr(start, end - start);
      start = end + 1;
      if (!RunScript(statement)) {
        ok = false;
        if (bail) return false;
      }
    }
    buffer.erase(0, start);
  }
  // The last statement of the input may lack its semicolon; it runs here unless .quit ended the
  // loop.
  if (!quit_ && !Trim(buffer).empty() && !RunScript(buffer)) ok = false;
  return ok;
}

bool TKvbShell::RunInteractive() {
  std::fprintf(out_, "%s. Enter \".help\" for instructions; end statements with \";\".\n",
               kVersion);
  // Without HOME the history lasts only for this session, as the name stays empty and both load
  // and save are skipped.
  const std::string historyFile = [] {
    const char* home = std::getenv("HOME");
    return home != nullptr ? std::string(home) + "/.kvbsql_history" : std::string();
  }();
  // The line editor reads multibyte characters only in the user's locale.
  std::setlocale(LC_CTYPE, "");
  EditLine* el = el_init("kvbsql", stdin, stdout, stderr);
  History* hist = history_init();
  HistEvent ev;
  history(hist, &ev, H_SETSIZE, 1000);
  if (!historyFile.empty()) history(hist, &ev, H_LOAD, historyFile.c_str());
  el_set(el, EL_HIST, history, hist);
  el_set(el, EL_EDITOR, "emacs");
  // Static because the editor takes a plain function for the prompt, and a lambda can become one
  // only if it captures nothing.
  static bool continuation = false;
  el_set(
      el, EL_PROMPT, +[](EditLine*) -> char* {
        static char main[] = "kvbsql> ", more[] = "   ...> ";
        return continuation ? more : main;
      });
  std::string buffer;
  bool ok = true;
  while (!quit_) {
    int count = 0;
    const char* got = el_gets(el, &count);
    // Nothing read means the end of the input, such as Ctrl-D on an empty line, and leaves the
    // prompt like .quit.
    if (got == nullptr || count <= 0) break;
    std::string line(got);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!Trim(line).empty()) history(hist, &ev, H_ENTER, line.c_str());
    if (Trim(buffer).empty() && !Trim(line).empty() && Trim(line)[0] == '.') {
      // The command stands before "&& ok", so it still runs after an earlier failure, while ok
      // stays false for the exit status.
      ok = RunDotCommand(Trim(line)) && ok;
      continue;
    }
    buffer += line + "\n";
    const TVellLexer::TSplit split = TVellLexer::Split(buffer);
    size_t start = 0;
    for (size_t end : split.semicolons) {
      ok = RunScript(buffer.substr(start, end - start)) && ok;  // a prompt goes on after a failure
      start = end + 1;
    }
    buffer.erase(0, start);
    // Chooses the prompt for the next line: text without its semicolon gets the continuation
    // prompt.
    continuation = !Trim(buffer).empty();
    // The user may leave the prompt for long: what ran is written out now.
    if (!WriteOutNow()) ok = false;
  }
  // The history has to be saved before history_end releases it.
  if (!historyFile.empty()) history(hist, &ev, H_SAVE, historyFile.c_str());
  history_end(hist);
  el_end(el);
  return ok;
}

int TKvbShell::Main(int argc, char** argv) {
  // No engine failure may end the shell without its message and a status.
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    Error(std::string("kvbsql: ") + e.what());
  } catch (...) {
    Error("kvbsql: unknown error");
  }
  return 2;
}

// Returns 0 when everything ran, 1 when a statement, a check or the final close failed, and 2 when
// the work could not begin.
int TKvbShell::Run(int argc, char** argv) {
  TVellLocale::SetCurrent(TVellLocale::FromSystem());
  int status = 0;
  if (!ParseOptions(argc, argv, status)) return status;
  if (check_) {
    // The check reports on an existing file only, so a missing one is an error here, whereas
    // opening it normally would create it.
    if (!std::filesystem::exists(file_)) {
      Error("kvbsql: " + file_ + " does not exist");
      return 2;
    }
    return CheckDatabaseFile(file_, password_, out_) == 0 ? 0 : 1;
  }
  // Without --mode, the standard output decides: a table on a terminal, plain lists for a pipe or
  // a file.
  if (!modeGiven_ && !::isatty(STDOUT_FILENO)) mode_ = TOutputMode::List;
  if (!modeGiven_ && ::isatty(STDOUT_FILENO)) mode_ = TOutputMode::Table;
  if (!OpenDatabase()) return 2;
  bool ok = true;
  if (!scripts_.empty()) {
    for (const std::string& s : scripts_) {
      if (!Trim(s).empty() && Trim(s)[0] == '.') {
        ok = RunDotCommand(Trim(s)) && ok;
      } else {
        ok = RunScript(s) && ok;
      }
      // The remaining arguments are skipped after a failure, since later scripts may build on
      // earlier ones.
      if (!ok) break;
    }
  } else if (!::isatty(STDIN_FILENO)) {
    // Whatever ran is written out before the shell waits on the input: a
    // pipe kept open by its writer holds nothing unwritten meanwhile.
    TLineReader input(STDIN_FILENO, [this] {
      std::fflush(out_);
      // The hook has no result to return, so the failure is left in a flag that RunStream picks up
      // after the read.
      if (!WriteOutNow()) writeFailed_ = true;
    });
    ok = RunStream([&](std::string& line) { return input.Next(line); }, true);
  } else {
    ok = RunInteractive();
  }
  // What the statements changed is written out at the close: a close that
  // cannot write fails the run.
  try {
    db_->Close();
  } catch (const std::exception& e) {
    Error(std::string("kvbsql: ") + e.what());
    return 1;
  }
  return ok ? 0 : 1;
}

}  // namespace kestro
