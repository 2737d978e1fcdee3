/*
 * Measures and quotes text for output. Width counting and cell cutting both decode UTF-8 one
 * character at a time and share one width lookup, so their columns agree for printable text. The
 * CSV and JSON quoting works byte by byte instead, passing multi-byte sequences through unchanged.
 */
#include "cli/text_output.h"

#include <cstdio>

#include <locale.h>
#include <wchar.h>

#include "engine/common/text.h"

namespace kestro {
namespace {

// The C library's character widths, in its UTF-8 locale whatever the
// program's own locale is.
int CharWidth(char32_t c) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  if (utf8 == locale_t(0)) return 1;
  // uselocale changes the calling thread only, and its old locale goes back right after the
  // lookup.
  const locale_t previous = uselocale(utf8);
  const int w = wcwidth(wchar_t(c));
  uselocale(previous);
  // wcwidth gives -1 for a character it cannot print, which the callers' size_t cast would turn
  // into a huge width.
  return w < 0 ? 1 : w;
}

std::string Escaped(unsigned char c) {
  switch (c) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default: {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      return buf;
    }
  }
}

}  // namespace

size_t DisplayWidth(std::string_view text) {
  size_t width = 0;
  for (size_t at = 0; at < text.size();) {
    bool valid = true;
    const char32_t c = Utf8Decode(text, at, valid);
    width += valid ? size_t(CharWidth(c)) : 1;
  }
  return width;
}

std::string TerminalCell(std::string_view text, size_t maxColumns) {
  static const std::string kEllipsis = "\xE2\x80\xA6";
  std::string out;
  size_t width = 0;
  // With maxColumns 3, "abcd" stops at c, as 2 + 1 + 1 exceeds 3, and gives "ab…"; with 4 it fits
  // whole.
  for (size_t at = 0; at < text.size();) {
    const size_t start = at;
    bool valid = true;
    const char32_t c = Utf8Decode(text, at, valid);
    std::string piece;
    size_t w;
    if (c < 0x20 || c == 0x7F) {
      piece = Escaped(static_cast<unsigned char>(c));
      w = piece.size();
    } else {
      piece.assign(text.substr(start, at - start));
      w = valid ? size_t(CharWidth(c)) : 1;
    }
    // One column stays free for the ellipsis while more text follows.
    if (width + w + (at < text.size() ? 1 : 0) > maxColumns) return out + kEllipsis;
    out += piece;
    width += w;
  }
  return out;
}

std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  // A quote inside the field is doubled, so a"b becomes "a""b".
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  // Unsigned, because a UTF-8 byte above 0x7F in a signed char would be negative and pass the c <
  // 0x20 test below.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace kestro
