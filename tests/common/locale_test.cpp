/*
 * Checks how TVellLocale turns dates, times and numbers into text and back, and how it orders text
 * and maps its case. Expected dates are day numbers made by Day() and times are milliseconds since
 * midnight; a TTimeStamp carries the two together. Many cases run on the locale behind Fixed(),
 * the others on locales built from changed settings or from the environment. The Try functions
 * report unreadable text by returning false, where StrToDate throws EConvertError.
 */
#include "engine/common/locale.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "engine/common/exception.h"

namespace kestro {
namespace {

// The result of the encoding is not passed on, so callers give real calendar dates.
int32_t Day(int y, int m, int d) {
  int32_t n = 0;
  TryEncodeDate(y, m, d, n);
  return n;
}

const TVellLocale& Fixed() { return *TVellLocale::Fixed(); }

TEST(Locale, ShortDateRoundTripsWithFourDigitYears) {
  // Year 26 has to be written as 0026: two digits would go through the century window on the way
  // back and give another day.
  for (int32_t day : {Day(2026, 12, 11), Day(26, 1, 2), Day(1, 1, 1), Day(9999, 12, 31)}) {
    const std::string text = Fixed().DateToStr(day);
    int32_t back = 0;
    ASSERT_TRUE(Fixed().TryStrToDate(text, back)) << text;
    EXPECT_EQ(back, day) << text;
  }
  EXPECT_EQ(Fixed().DateToStr(Day(2026, 3, 5)), "05.03.2026");
  EXPECT_EQ(Fixed().DateToStr(Day(26, 3, 5)), "05.03.0026");
}

TEST(Locale, SystemShortDateFormatAlwaysCarriesAFourDigitYear) {
  // The C locale's own short date has a two-digit year ("%m/%d/%y").
  const char* old = getenv("LC_ALL");
  // Copied before setenv, which may invalidate the text that getenv pointed to; afterwards old
  // only tells whether the variable was set.
  const std::string saved = old ? old : "";
  setenv("LC_ALL", "C", 1);
  auto loc = TVellLocale::FromSystem();
  // The environment is put back before the checks, and an unset variable becomes unset again
  // rather than empty, so later tests see what they would have seen.
  if (old)
    setenv("LC_ALL", saved.c_str(), 1);
  else
    unsetenv("LC_ALL");
  EXPECT_EQ(loc->Settings().shortDateFormat, "mm/dd/yyyy");
  const int32_t day = Day(2026, 12, 11);
  EXPECT_EQ(loc->DateToStr(day), "12/11/2026");
  int32_t back = 0;
  ASSERT_TRUE(loc->TryStrToDate(loc->DateToStr(day), back));
  EXPECT_EQ(back, day);
}

TEST(Locale, ReadsDatesTimesAndDateTimes) {
  int32_t d = 0, t = 0;
  EXPECT_TRUE(Fixed().TryStrToDate(" 5.3.2004 ", d));
  EXPECT_EQ(d, Day(2004, 3, 5));
  EXPECT_TRUE(Fixed().TryStrToDate("05.03.04", d));  // two digits: century window
  EXPECT_EQ(d, Day(2004, 3, 5));
  EXPECT_FALSE(Fixed().TryStrToDate("31.02.2004", d));
  EXPECT_FALSE(Fixed().TryStrToDate("5.3", d));
  EXPECT_FALSE(Fixed().TryStrToDate("abc", d));

  EXPECT_TRUE(Fixed().TryStrToTime("07:30", t));
  // 7:30 is 450 minutes of 60000 ms, or 27000000.
  EXPECT_EQ(t, (7 * 60 + 30) * 60000);
  EXPECT_TRUE(Fixed().TryStrToTime("7:30:15 PM", t));
  // PM adds twelve hours: 19:30:15 is 70215 seconds.
  EXPECT_EQ(t, ((19 * 60 + 30) * 60 + 15) * 1000);
  EXPECT_FALSE(Fixed().TryStrToTime("25:00", t));
  EXPECT_FALSE(Fixed().TryStrToTime("7", t));

  TTimeStamp ts;
  EXPECT_TRUE(Fixed().TryStrToDateTime("11.12.2026 10:30:00", ts));
  EXPECT_EQ(ts.date, Day(2026, 12, 11));
  EXPECT_EQ(ts.time, 37800000);
  // A date alone is a full date-time at midnight; ts still holds 37800000 here, so the parser has
  // to overwrite it.
  EXPECT_TRUE(Fixed().TryStrToDateTime("11.12.2026", ts));
  EXPECT_EQ(ts.time, 0);
  EXPECT_EQ(Fixed().DateTimeToStr(TTimeStamp{Day(2026, 12, 11), 37800000}), "11.12.2026 10:30:00");
  // Midnight is left out of the text, and the reader above restores it as 0.
  EXPECT_EQ(Fixed().DateTimeToStr(TTimeStamp{Day(2026, 12, 11), 0}), "11.12.2026");
  EXPECT_THROW(Fixed().StrToDate("nope"), EConvertError);
}

TEST(Locale, FormatsWithNamesAndTwelveHourClock) {
  const TTimeStamp ts{Day(2026, 12, 11), (15 * 60 + 4) * 60000};
  // The length of a run picks the form: dddd and mmmm give full names, ddd and mmm short ones, d
  // the bare number.
  EXPECT_EQ(Fixed().FormatDateTime("dddd, d mmmm yyyy", ts), "Friday, 11 December 2026");
  EXPECT_EQ(Fixed().FormatDateTime("ddd d mmm yy", ts), "Fri 11 Dec 26");
  // ampm switches h to the twelve-hour clock, so 15 becomes 3. Minutes are nn, as mm means the
  // month.
  EXPECT_EQ(Fixed().FormatDateTime("h:nn ampm", ts), "3:04 PM");
  EXPECT_EQ(Fixed().FormatDateTime("hh:nn:ss.zzz", ts), "15:04:00.000");
  EXPECT_EQ(Fixed().FormatDateTime("'at' hh", ts), "at 15");
}

TEST(Locale, NumbersUseTheLocaleSeparatorAndShortestText) {
  EXPECT_EQ(Fixed().FloatToStr(1.5), "1.5");
  EXPECT_EQ(Fixed().FloatToStr(1e20), "1E20");
  EXPECT_EQ(Fixed().FloatToStr(1e-5), "1E-5");
  // The sum is 0.30000000000000004 as a double, so the text is rounded to fewer digits than an
  // exact round trip needs.
  EXPECT_EQ(Fixed().FloatToStr(0.1 + 0.2), "0.3");
  EXPECT_EQ(Fixed().FloatToStr(-3), "-3");

  TVellLocaleSettings s;
  s.decimalSeparator = ',';
  const TVellLocale comma(s);
  EXPECT_EQ(comma.FloatToStr(2.25), "2,25");
  double v = 0;
  EXPECT_TRUE(comma.TryStrToFloat(" 2,25 ", v));
  EXPECT_DOUBLE_EQ(v, 2.25);
  // Only the locale's own separator is read; a dot is not a fallback.
  EXPECT_FALSE(comma.TryStrToFloat("2.25", v));
  EXPECT_TRUE(comma.TryStrToFloat("-1,5E3", v));
  EXPECT_DOUBLE_EQ(v, -1500);
  // inf, nan and 0x10 are forms that strtod accepts, so a parser built on it has to refuse them
  // itself.
  for (const char* bad : {"", "e5", "1e", "1,2,3", "inf", "nan", "0x10", "1 2"})
    EXPECT_FALSE(comma.TryStrToFloat(bad, v)) << bad;
}

TEST(Locale, IntegersAcceptBlanksAndASignOnly) {
  int64_t v = 0;
  EXPECT_TRUE(TryStrToInt64(" -42 ", v));
  EXPECT_EQ(v, -42);
  EXPECT_TRUE(TryStrToInt64("+7", v));
  EXPECT_EQ(v, 7);
  // The last one has 20 digits, more than an int64_t can hold, and is refused instead of clamped.
  for (const char* bad : {"", "+", "+-5", "1.5", "12a", "99999999999999999999"})
    EXPECT_FALSE(TryStrToInt64(bad, v)) << bad;
}

TEST(Locale, LinguisticCollationIsAStrictTotalOrder) {
  const auto& table = Fixed().CollationTable();
  EXPECT_TRUE(Fixed().CollationIsStrict());
  // Each of the 256 bytes must get a weight of its own; with no weight used twice, two different
  // bytes never tie.
  std::vector<bool> seen(256);
  for (int c = 0; c < 256; ++c) {
    EXPECT_FALSE(seen[table[c]]) << c;
    seen[table[c]] = true;
  }
  // a < A < b < B, digits before letters, punctuation before digits.
  EXPECT_LT(Fixed().CompareStr("a", "A"), 0);
  EXPECT_LT(Fixed().CompareStr("A", "b"), 0);
  EXPECT_LT(Fixed().CompareStr("9", "a"), 0);
  EXPECT_LT(Fixed().CompareStr("-", "0"), 0);
  EXPECT_LT(Fixed().CompareStr("ab", "abc"), 0);
  EXPECT_EQ(Fixed().CompareStr("abc", "abc"), 0);
  // UTF-8 text after ASCII, in code point order.
  EXPECT_LT(Fixed().CompareStr("z", "\xC3\xA9"), 0);
}

TEST(Locale, CaseInsensitiveAndPrefixComparisons) {
  EXPECT_EQ(Fixed().CompareText("Quorvel", "QUORVEL"), 0);
  EXPECT_LT(Fixed().CompareText("apple", "Banana"), 0);
  EXPECT_EQ(Fixed().CompareText("\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"), 0);  // été / ÉTÉ
  // Only as much of the left text as the prefix covers is compared, so the trailing "def" does not
  // count.
  EXPECT_EQ(Fixed().ComparePrefix("Abcdef", "Abc", false), 0);
  EXPECT_NE(Fixed().ComparePrefix("Abcdef", "abc", false), 0);
  EXPECT_EQ(Fixed().ComparePrefix("Abcdef", "abc", true), 0);
  EXPECT_LT(Fixed().ComparePrefix("Ab", "Abc", false), 0);
}

TEST(Locale, CaseMappingCoversUtf8) {
  EXPECT_EQ(Fixed().Upper("caf\xC3\xA9 \xD0\xB4"), "CAF\xC3\x89 \xD0\x94");  // café д
  EXPECT_EQ(Fixed().Lower("CAF\xC3\x89"), "caf\xC3\xA9");
  EXPECT_EQ(Fixed().Upper("a\xFF"), "A\xFF");  // stray bytes stay
}

TEST(Locale, ByteCollationAndSystemCollation) {
  TVellLocaleSettings s;
  s.collation = TVellLocaleSettings::Collation::Bytes;
  const TVellLocale bytes(s);
  // By byte value B (0x42) comes before a (0x61), the reverse of the linguistic order.
  EXPECT_LT(bytes.CompareStr("B", "a"), 0);
  s.collation = TVellLocaleSettings::Collation::System;
  s.systemLocaleName = "C";
  const TVellLocale c(s);
  EXPECT_TRUE(c.CollationIsStrict());
  EXPECT_LT(c.CompareStr("B", "a"), 0);
}

}  // namespace
}  // namespace kestro
