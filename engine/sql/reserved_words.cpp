// The 248 reserved words of the SQL dialect, in the order that gives their
// codes: the SQL-92 words alphabetically up to ZONE, then the dialect's own.
#include "engine/sql/reserved_words.h"

#include <cstring>

#include "engine/common/text.h"

namespace kestro {

// A word's index here is its code: ABSOLUTE is 0, ALL is 3, the last word 247. Inserting or moving
// a word shifts the codes after it. Words have to be in capitals, since the lookup upper-cases its
// input but compares with these as they stand.
const std::array<const char*, kReservedWordCount> kReservedWords = {{
    "ABSOLUTE", "ACTION", "ADD", "ALL", "ALLOCATE", "ALTER",
    "AND", "ANY", "ARE", "AS", "ASC", "ASSERTION",
    "AT", "AUTHORIZATION", "AVG", "BEGIN", "BETWEEN", "BIT",
    "BIT_LENGTH", "BOTH", "BY", "CASCADE", "CASCADED", "CASE",
    "CAST", "CATALOG", "CHAR", "CHARACTER", "CHAR_LENGTH", "CHARACTER_LENGTH",
    "CHECK", "CLOSE", "COALESCE", "COLLATE", "COLLATION", "COLUMN",
    "COMMIT", "CONNECT", "CONNECTION", "CONSTRAINT", "CONSTRAINTS", "CONTINUE",
    "CONVERT", "CORRESPONDING", "COUNT", "CREATE", "CROSS", "CURRENT",
    "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "CURSOR", "DATE",
    "DAY", "DEALLOCATE", "DEC", "DECIMAL", "DECLARE", "DEFAULT",
    "DEFERRABLE", "DEFERRED", "DELETE", "DESC", "DESCRIBE", "DESCRIPTOR",
    "DIAGNOSTICS", "DISCONNECT", "DISTINCT", "DOMAIN", "DOUBLE", "DROP",
    "ELSE", "END", "END-EXEC", "ESCAPE", "EXCEPT", "EXCEPTION",
    "EXEC", "EXECUTE", "EXISTS", "EXTERNAL", "EXTRACT", "FALSE",
    "FETCH", "FIRST", "FLOAT", "FOR", "FOREIGN", "FOUND",
    "FROM", "FULL", "GET", "GLOBAL", "GO", "GOTO",
    "GRANT", "GROUP", "HAVING", "HOUR", "IDENTITY", "IMMEDIATE",
    "IN", "INDICATOR", "INITIALLY", "INNER", "INPUT", "INSENSITIVE",
    "INSERT", "INT", "INTEGER", "INTERSECT", "INTERVAL", "INTO",
    "IS", "ISOLATION", "JOIN", "KEY", "LANGUAGE", "LAST",
    "LEADING", "LEFT", "LEVEL", "LIKE", "LOCAL", "LOWER",
    "MATCH", "MAX", "MEMORY", "MIN", "MINUS", "MINUTE",
    "MODULE", "MONTH", "NAMES", "NATIONAL", "NATURAL", "NCHAR",
    "NEXT", "NO", "NOT", "NULL", "NULLIF", "NUMERIC",
    "OCTET_LENGTH", "OF", "ON", "ONLY", "OPEN", "OPTION",
    "OR", "ORDER", "OUTER", "OUTPUT", "OVERLAPS", "PAD",
    "PARTIAL", "POSITION", "PRECISION", "PREPARE", "PRESERVE", "PRIMARY",
    "PRIOR", "PRIVILEGES", "PROCEDURE", "PUBLIC", "READ", "REAL",
    "REFERENCES", "RELATIVE", "RESTRICT", "REVOKE", "RIGHT", "ROLLBACK",
    "ROWS", "SCHEMA", "SCROLL", "SECOND", "SECTION", "SELECT",
    "SESSION", "SESSION_USER", "SET", "SIZE", "SMALLINT", "SOME",
    "SPACE", "SQL", "SQLCODE", "SQLERROR", "SQLSTATE", "SUBSTRING",
    "SUM", "SYSTEM_USER", "TABLE", "TEMPORARY", "THEN", "TIME",
    "TIMESTAMP", "TIMEZONE_HOUR", "TIMEZONE_MINUTE", "TO", "TOP", "TRAILING",
    "TRANSACTION", "TRANSLATE", "TRANSLATION", "TRIM", "TRUE", "UNION",
    "UNIQUE", "UNKNOWN", "UPDATE", "UPPER", "USAGE", "USER",
    "USING", "VALUE", "VALUES", "VARCHAR", "VARYING", "VIEW",
    "WHEN", "WHENEVER", "WHERE", "WITH", "WORK", "WRITE",
    "YEAR", "ZONE", "PASSWORD", "BLOBCOMPRESSIONLEVEL", "BLOBBLOCKSIZE", "LASTAUTOINC",
    "MODIFY", "NEW", "INDEX", "NOCASE", "LTRIM", "RTRIM",
    "POS", "LENGTH", "SYSDATE", "NOW", "TODATE", "TOSTRING",
    "AUTOINDEXES", "NOAUTOINDEXES",
}};

namespace {

// Words are hashed while they are upper-cased; an open table of twice as
// many slots as words finds one in about one probe.
constexpr size_t kSlots = 512;
// Also the size of the lookup's buffer: a longer word added to the list is never found unless this
// grows with it.
constexpr size_t kLongest = 20;  // CHARACTER_LENGTH, BLOBCOMPRESSIONLEVEL

// The cast matters where char is signed: a byte above 127 would otherwise be sign-extended and
// change the upper bits. Building and lookup have to hash alike, from the same starting value.
inline uint32_t Mix(uint32_t h, char c) { return (h ^ uint8_t(c)) * 16777619u; }

// Linear probing in a power-of-two table, so a mask replaces the remainder and a probe wraps from
// slot 511 to 0. With 248 words 264 slots stay empty, which is what ends the search for an unknown
// word.
struct TWordTable {
  std::array<uint8_t, kSlots> slot{};  // code + 1; 0 for an empty slot
  std::array<uint8_t, kReservedWordCount> length{};
  TWordTable() {
    for (size_t k = 0; k < kReservedWords.size(); ++k) {
      length[k] = uint8_t(std::strlen(kReservedWords[k]));
      uint32_t h = 2166136261u;
      for (const char* p = kReservedWords[k]; *p; ++p) h = Mix(h, *p);
      size_t i = h & (kSlots - 1);
      while (slot[i] != 0) i = (i + 1) & (kSlots - 1);
      // The largest entry is 248, so it still fits the byte.
      slot[i] = uint8_t(k + 1);
    }
  }
};

}  // namespace

// The first call builds the table; later calls only read it.
uint8_t ReservedWordCode(std::string_view text) {
  static const TWordTable table;
  // This test has to come first, because upper holds only kLongest characters.
  if (text.empty() || text.size() > kLongest) return kNotReservedWord;
  char upper[kLongest];
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < text.size(); ++i) h = Mix(h, upper[i] = AsciiUpper(text[i]));
  for (size_t i = h & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
    const uint8_t code = table.slot[i];
    if (code == 0) return kNotReservedWord;
    // Equal length is needed besides equal characters: without it "IN" would match the entry for
    // INT on its first two letters, and a longer text would be compared past a shorter word's end.
    if (table.length[code - 1] == text.size() &&
        std::memcmp(kReservedWords[code - 1], upper, text.size()) == 0)
      return uint8_t(code - 1);
  }
}

}  // namespace kestro
