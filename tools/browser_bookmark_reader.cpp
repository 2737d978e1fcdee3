// Reading a browser bookmark file: a small tag scanner and the folder
// structure it drives (see browser_bookmarks.h).
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "engine/common/text.h"

#include "tools/browser_bookmarks.h"
#include "tools/html_entities.h"

namespace kestro {

namespace {

// Windows-1252's characters for the bytes 0x80..0x9F (0: undefined).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void AppendUtf8(std::string& out, uint32_t cp) {
  // A character reference to nothing (or to a surrogate) reads as U+FFFD.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  Utf8Append(out, char32_t(cp));
}

void AppendCp1252(std::string& out, unsigned char c) {
  if (c >= 0x80 && c <= 0x9F)
    AppendUtf8(out, kCp1252High[c - 0x80] != 0 ? kCp1252High[c - 0x80] : c);
  else
    AppendUtf8(out, c);
}

// Raw file text to UTF-8, character references decoded (as in an
// attribute's value or in text).
std::string DecodeText(std::string_view raw, bool latin, bool attribute = false) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    if (c == '&') {
      const size_t taken = DecodeCharacterReference(raw, i, attribute, out);
      if (taken > 0) {
        i += taken;
        continue;
      }
      out += '&';
      ++i;
      continue;
    }
    if (latin) {
      AppendCp1252(out, static_cast<unsigned char>(c));
      ++i;
      continue;
    }
    bool valid = true;
    const size_t start = i;
    Utf8Decode(raw, i, valid);
    if (valid)
      out.append(raw.substr(start, i - start));
    else
      AppendCp1252(out, static_cast<unsigned char>(c));
  }
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

struct TToken {
  bool tag = false;
  bool closing = false;
  std::string name;       // upper case
  std::string_view text;  // the text, or the tag's attribute part
};

class TScanner {
 public:
  explicit TScanner(std::string_view s) : s_(s) {}

  bool Next(TToken& t) {
    while (pos_ < s_.size()) {
      if (s_[pos_] == '<') {
        if (s_.compare(pos_, 4, "<!--") == 0) {
          const size_t end = s_.find("-->", pos_ + 4);
          pos_ = end == std::string_view::npos ? s_.size() : end + 3;
          continue;
        }
        if (ReadTag(t)) return true;
      }
      // Text up to the next "<" that starts a tag.
      const size_t start = pos_;
      size_t next = s_.find('<', pos_ + 1);
      while (next != std::string_view::npos && !StartsTag(next)) next = s_.find('<', next + 1);
      pos_ = next == std::string_view::npos ? s_.size() : next;
      t = TToken{false, false, {}, s_.substr(start, pos_ - start)};
      return true;
    }
    return false;
  }

 private:
  bool StartsTag(size_t at) const {
    if (at + 1 >= s_.size()) return false;
    const char c = s_[at + 1];
    return std::isalpha(static_cast<unsigned char>(c)) || c == '/' || c == '!';
  }

  bool ReadTag(TToken& t) {
    if (!StartsTag(pos_)) return false;
    size_t i = pos_ + 1;
    const bool closing = s_[i] == '/';
    if (closing) ++i;
    const size_t nameStart = i;
    while (i < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i])) || s_[i] == '!')) ++i;
    if (i == nameStart) return false;
    const size_t attrStart = i;
    // The tag ends at the first ">" outside quotes.
    char quote = 0;
    for (; i < s_.size(); ++i) {
      const char c = s_[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        // A quote opens a value only after "=".
        size_t k = i;
        while (k > attrStart && (s_[k - 1] == ' ' || s_[k - 1] == '\t')) --k;
        if (k > attrStart && s_[k - 1] == '=') quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (i >= s_.size()) return false;
    t.tag = true;
    t.closing = closing;
    t.name = AsciiUpperCase(s_.substr(nameStart, attrStart - nameStart));
    t.text = s_.substr(attrStart, i - attrStart);
    pos_ = i + 1;
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// The raw value of the attribute `name` (upper case) in a tag's attributes.
std::string_view Attribute(std::string_view attrs, std::string_view name, bool& found) {
  found = false;
  size_t i = 0;
  const auto space = [&](size_t k) {
    return attrs[k] == ' ' || attrs[k] == '\t' || attrs[k] == '\r' || attrs[k] == '\n' ||
           attrs[k] == '/';
  };
  while (i < attrs.size()) {
    while (i < attrs.size() && space(i)) ++i;
    const size_t ns = i;
    while (i < attrs.size() && !space(i) && attrs[i] != '=') ++i;
    const std::string_view n = attrs.substr(ns, i - ns);
    while (i < attrs.size() && (attrs[i] == ' ' || attrs[i] == '\t')) ++i;
    std::string_view value;
    if (i < attrs.size() && attrs[i] == '=') {
      ++i;
      while (i < attrs.size() && (attrs[i] == ' ' || attrs[i] == '\t')) ++i;
      if (i < attrs.size() && (attrs[i] == '"' || attrs[i] == '\'')) {
        const char q = attrs[i++];
        const size_t end = attrs.find(q, i);
        value = attrs.substr(i, (end == std::string_view::npos ? attrs.size() : end) - i);
        i = end == std::string_view::npos ? attrs.size() : end + 1;
      } else {
        const size_t vs = i;
        while (i < attrs.size() && attrs[i] != ' ' && attrs[i] != '\t' && attrs[i] != '\r' &&
               attrs[i] != '\n')
          ++i;
        value = attrs.substr(vs, i - vs);
      }
    }
    if (!n.empty() && AsciiUpperCase(n) == name) {
      found = true;
      return value;
    }
    if (n.empty()) ++i;
  }
  return {};
}

int64_t Seconds(std::string_view attrs, std::string_view name) {
  bool found = false;
  const std::string v(TrimSpace(Attribute(attrs, name, found)));
  if (!found || v.empty()) return 0;
  errno = 0;
  char* end = nullptr;
  const long long n = std::strtoll(v.c_str(), &end, 10);
  if (end == nullptr || *end != '\0' || n <= 0 || errno == ERANGE) return 0;
  // Browsers wrote seconds, milliseconds or microseconds since 1970: each
  // is read at its own scale (seconds reach to the year 5138).
  if (n < 100'000'000'000LL) return n;
  if (n < 100'000'000'000'000LL) return n / 1'000;
  if (n < 100'000'000'000'000'000LL) return n / 1'000'000;
  return n / 1'000'000'000;
}

bool DeclaresOtherCharset(std::string_view html) {
  const std::string head = AsciiUpperCase(html.substr(0, 4096));
  const size_t at = head.find("CHARSET=");
  if (at == std::string::npos) return false;
  size_t i = at + 8;
  while (i < head.size() && (head[i] == '"' || head[i] == '\'' || head[i] == ' ')) ++i;
  return head.compare(i, 5, "UTF-8") != 0 && head.compare(i, 4, "UTF8") != 0;
}

}  // namespace

TBrowserBookmarks ParseBrowserBookmarks(std::string_view html) {
  if (html.substr(0, 3) == "\xEF\xBB\xBF") html.remove_prefix(3);
  const bool latin = DeclaresOtherCharset(html);
  TBrowserBookmarks result;
  // One frame per open <DL>: the folder its items go to, and that folder's
  // depth. A list without a heading before it stays in the folder around.
  struct TFrame {
    TBrowserFolder* folder;
    int depth;
  };
  std::vector<TFrame> frames;
  const auto top = [&]() -> TFrame {
    return frames.empty() ? TFrame{&result.root, 0} : frames.back();
  };
  // The heading just read, whose list is the next <DL>.
  TBrowserFolder* pendingFolder = nullptr;

  // An element whose text is being collected, and where it goes.
  enum class TIn { None, Link, Folder, Description, Heading } in = TIn::None;
  std::string raw;
  TBrowserLink link;
  std::string* description = nullptr;  // the comment a <DD> fills

  const auto finish = [&] {
    switch (in) {
      case TIn::Link: {
        link.title = DecodeText(raw, latin);
        TBrowserFolder& folder = *top().folder;
        folder.links.push_back(std::move(link));
        description = &folder.links.back().comment;
        break;
      }
      case TIn::Folder: {
        TBrowserFolder& folder = *top().folder;
        if (top().depth < kMaxFolderDepth) {
          folder.folders.push_back({});
          pendingFolder = &folder.folders.back();
          pendingFolder->title = DecodeText(raw, latin);
          description = &pendingFolder->comment;
        } else {
          ++result.flattened;
          pendingFolder = nullptr;
          description = nullptr;
        }
        break;
      }
      case TIn::Description:
        if (description != nullptr) *description = DecodeText(TrimSpace(raw), latin);
        description = nullptr;
        break;
      case TIn::Heading:
        result.title = DecodeText(TrimSpace(raw), latin);
        break;
      case TIn::None:
        break;
    }
    in = TIn::None;
    raw.clear();
    link = {};
  };

  TScanner scanner(html);
  TToken t;
  while (scanner.Next(t)) {
    if (!t.tag) {
      if (in != TIn::None) raw.append(t.text);
      continue;
    }
    const std::string& n = t.name;
    // Inline markup inside a title is dropped; its text is kept.
    if ((in == TIn::Link || in == TIn::Folder || in == TIn::Heading) &&
        (n == "B" || n == "I" || n == "EM" || n == "STRONG" || n == "SPAN" || n == "FONT" ||
         n == "BR" || n == "WBR"))
      continue;
    if (t.closing) {
      if ((n == "A" && in == TIn::Link) || (n == "H3" && in == TIn::Folder) ||
          (n == "H1" && in == TIn::Heading)) {
        finish();
      } else if (n == "DL") {
        finish();
        pendingFolder = nullptr;
        description = nullptr;
        if (!frames.empty()) frames.pop_back();
      } else if (n == "DD" || n == "DT") {
        if (in == TIn::Description) finish();
      }
      continue;
    }
    if (n == "A") {
      finish();
      pendingFolder = nullptr;
      bool found = false;
      link.url = DecodeText(TrimSpace(Attribute(t.text, "HREF", found)), latin, true);
      // A live bookmark of old browsers may carry only its feed's address.
      if (link.url.empty())
        link.url = DecodeText(TrimSpace(Attribute(t.text, "FEEDURL", found)), latin, true);
      link.addDate = Seconds(t.text, "ADD_DATE");
      link.lastVisit = Seconds(t.text, "LAST_VISIT");
      in = TIn::Link;
    } else if (n == "H3") {
      finish();
      in = TIn::Folder;
    } else if (n == "H1") {
      finish();
      in = TIn::Heading;
    } else if (n == "DD") {
      // A link or heading left open ends here and is what the <DD>
      // describes; a second <DD> describes nothing more.
      finish();
      in = TIn::Description;
    } else if (n == "DL") {
      finish();
      frames.push_back(pendingFolder != nullptr ? TFrame{pendingFolder, top().depth + 1} : top());
      pendingFolder = nullptr;
      description = nullptr;
    } else if (n == "DT" || n == "HR" || n == "H2" || n == "TITLE" || n == "META" || n == "P") {
      if (n == "P" && in != TIn::Description) continue;
      finish();
      // A heading's list follows it (after its description) or not at all.
      if (n == "DT" || n == "HR") pendingFolder = nullptr;
      if (n != "DT") description = nullptr;
    }
  }
  finish();
  return result;
}

}  // namespace kestro
