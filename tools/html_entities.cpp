/*
 * Turns one character reference, starting at a given "&", into UTF-8 text and reports how many
 * bytes it took. DecodeCharacterReference passes "&#" on to Numeric and looks up anything else in
 * the sorted table kNamed, longest candidate first. A result of 0 leaves `out` untouched, so the
 * caller can copy the "&" as it stands.
 */
#include "tools/html_entities.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>

#include "engine/common/text.h"

namespace kestro {
namespace {

struct TNamedReference {
  std::string_view name, text;
};

// The binary search needs these entries in byte order of their names; a name is stored without "&"
// but with its ";" where it has one.
constexpr TNamedReference kNamed[] = {
#include "tools/html_entities_table.inc"
};
constexpr size_t kLongestName = 32;

// What the numeric references to 0x80..0x9F stand for (Windows-1252; 0:
// the code point itself).
constexpr char16_t kC1Replacements[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The returned length counts from the "&": "&#128;" has the value 0x80, is replaced by 0x20AC and
// returns 6.
size_t Numeric(std::string_view text, size_t at, std::string& out) {
  size_t i = at + 2;  // past "&#"
  const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
  if (hex) ++i;
  const size_t digits = i;
  uint32_t value = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && std::isxdigit(static_cast<unsigned char>(c)))
      d = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    else
      break;
    value = value * (hex ? 16 : 10) + uint32_t(d);
    // Holding value at 0x110000 keeps the next step, at most 0x110000 * 16 + 15, within 32 bits
    // however many digits follow.
    if (value > 0x10FFFF) overflow = true, value = 0x110000;
  }
  if (i == digits) return 0;  // "&#" or "&#x" without digits
  if (i < text.size() && text[i] == ';') ++i;
  char32_t cp = overflow ? 0xFFFD : char32_t(value);
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    cp = 0xFFFD;
  else if (cp >= 0x80 && cp <= 0x9F && kC1Replacements[cp - 0x80] != 0)
    cp = kC1Replacements[cp - 0x80];
  Utf8Append(out, cp);
  return i - at;
}

}  // namespace

size_t DecodeCharacterReference(std::string_view text, size_t at, bool inAttribute,
                                std::string& out) {
  if (at + 1 < text.size() && text[at + 1] == '#') return Numeric(text, at, out);
  // The longest name in the table that the text starts with.
  const std::string_view rest = text.substr(at + 1, kLongestName);
  size_t candidate = 0;
  while (candidate < rest.size() && IsAlnum(rest[candidate])) ++candidate;
  if (candidate < rest.size() && rest[candidate] == ';') ++candidate;
  // In running text "&notit;" finds nothing until the length is down to "not": that appends "¬",
  // returns 4 and leaves "it;" as text.
  for (size_t length = candidate; length > 0; --length) {
    const std::string_view name = rest.substr(0, length);
    const auto found =
        std::lower_bound(std::begin(kNamed), std::end(kNamed), name,
                         [](const TNamedReference& r, std::string_view n) { return r.name < n; });
    if (found == std::end(kNamed) || found->name != name) continue;
    // In an attribute, "&copy=2" or "&copyx" without ";" is no reference:
    // the text stays as written (query strings rely on it).
    const size_t after = at + 1 + length;
    // Only the longest match counts: once it is refused, no shorter name is tried.
    if (inAttribute && name.back() != ';' && after < text.size() &&
        (text[after] == '=' || IsAlnum(text[after])))
      return 0;
    out.append(found->text);
    return 1 + length;
  }
  return 0;
}

}  // namespace kestro
