/*
 * Checks the UTF-8 and ASCII text helpers on fixed strings, and LikeMatchUtf8 on random ones
 * against a simple recursive matcher.
 */
#include "engine/common/text.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace kestro {
namespace {

TEST(Utf8, PrefixNeverSplitsACharacter) {
  // Ten bytes: é takes bytes 1 and 2, € bytes 7 to 9. A limit of 9 therefore falls back to 7.
  const std::string s = "h\xC3\xA9llo \xE2\x82\xAC";  // "héllo €"
  EXPECT_EQ(Utf8Prefix(s, 1), "h");
  EXPECT_EQ(Utf8Prefix(s, 2), "h");  // é takes two bytes
  EXPECT_EQ(Utf8Prefix(s, 3), "h\xC3\xA9");
  EXPECT_EQ(Utf8Prefix(s, 9), "h\xC3\xA9llo ");  // € takes three
  EXPECT_EQ(Utf8Prefix(s, 100), s);
  // Bytes that are not UTF-8 are cut like 8-bit text.
  EXPECT_EQ(Utf8Prefix("ab\xFF\xFE", 3), "ab\xFF");
}

TEST(Utf8, LengthsAndOffsetsCountCharacters) {
  const std::string s = "h\xC3\xA9llo";
  EXPECT_EQ(Utf8Length(s), 5u);
  // Character 2 is the first l, after one byte of h and two of é.
  EXPECT_EQ(Utf8Offset(s, 2), 3u);
  EXPECT_EQ(Utf8Length("\xFF\xFF"), 2u);
}

TEST(Utf8, Utf16RoundTrip) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  const std::u16string w = Utf8ToUtf16(s);
  EXPECT_EQ(w.size(), 5u);  // the emoji is a surrogate pair
  EXPECT_EQ(Utf16ToUtf8(w), s);
}

TEST(Ascii, CaseHelpers) {
  EXPECT_EQ(AsciiUpperCase("Select x"), "SELECT X");
  EXPECT_TRUE(SameTextAscii("IdRes", "IDRES"));
  EXPECT_FALSE(SameTextAscii("IdRes", "IdRe"));
}

}  // namespace
}  // namespace kestro

namespace kestro::test {
namespace {

// Character-by-character LIKE: '%' any run, '_' one character.
bool ReferenceLike(const std::u32string& t, const std::u32string& p) {
  // A used-up pattern matches only a used-up text.
  if (p.empty()) return t.empty();
  // The run either ends here, or takes one character and keeps the '%' for more. The branching is
  // affordable because texts and patterns have at most five characters.
  if (p[0] == U'%')
    return ReferenceLike(t, p.substr(1)) || (!t.empty() && ReferenceLike(t.substr(1), p));
  return !t.empty() && (p[0] == U'_' || p[0] == t[0]) && ReferenceLike(t.substr(1), p.substr(1));
}

TEST(Like, MatchesCharactersWithAndWithoutUnderscores) {
  const char32_t alphabet[] = {U'a', U'b', U'é', U'%', U'_'};
  std::mt19937 rng(11);
  auto make = [&](bool wild) {
    std::u32string s;
    // Texts draw from the first three letters only, so wildcards appear just in patterns.
    for (int n = int(rng() % 6); n > 0; --n) s += alphabet[rng() % (wild ? 5 : 3)];
    return s;
  };
  auto utf8 = [](const std::u32string& s) {
    std::string out;
    for (char32_t c : s) out += c == U'é' ? std::string("\xC3\xA9") : std::string(1, char(c));
    // Apart from é the alphabet is ASCII, so one char holds each letter.
    return out;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::u32string t = make(false), p = make(true);
    EXPECT_EQ(LikeMatchUtf8(utf8(t), utf8(p)), ReferenceLike(t, p))
        << utf8(t) << " LIKE " << utf8(p);
  }
}

}  // namespace
}  // namespace kestro::test
