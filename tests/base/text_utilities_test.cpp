/*
 * Checks small helpers for text, file positions, times of day and calendar fields. Most tests walk
 * a table of inputs and expected results, while the number and address formatters are compared
 * with the C library on pseudo-random values from fixed seeds, so a failure repeats on the next
 * run. Several cases preload an object with a marker value to show whether a call replaces or
 * keeps what was there.
 */
#include "base/text_utilities.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <random>
#include <string>

#include "base/calendar_time.h"
#include "base/file_position.h"
#include "base/time_of_day.h"

// One delimiter at either end adds no token, but two in a row inside the text do: ",a,,b," gives
// "a", "" and "b". Text made only of delimiters gives none.
TEST(TextUtilities, TokenizeKeepsInnerEmptyTokensOnly) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  } cases[] = {
      {",a,,b,", {"a", "", "b"}},
      {"a", {"a"}},
      {"", {}},
      {",,,", {}},
      {"a;b,c", {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    // The old entry must vanish, since tokenize replaces the contents of the vector instead of
    // appending to them.
    std::vector<std::string> tokens = {"stale"};
    tokenize(c.text, tokens, ",;");
    EXPECT_EQ(tokens, c.tokens) << c.text;
  }
}

// The rejected texts are a continuation byte without a lead, sequences cut short, a five-byte
// form, and a lead byte followed by a plain letter.
TEST(TextUtilities, Utf8Validation) {
  struct Case {
    const char* text;
    int utf8;
  } cases[] = {
      {"", 1},           {"plain", 1},        {"\xC3\xA9", 1},  {"\xE2\x82\xAC", 1}, {"\xF0\x9F\x98\x80", 1},
      {"\x80", 0},       {"a\xE2\x82", 0},    {"\xC3", 0},      {"\xF8\x88\x80\x80\x80", 0},
      {"\xC3\x41", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(is_utf8(c.text), c.utf8) << c.text;
}

// The limit counts bytes, and a character that would cross it is dropped whole. In "a", a
// four-byte character and "z", that character ends at byte 5, so a limit of 4 keeps only "a" while
// 5 keeps both.
TEST(TextUtilities, Utf8CutsKeepWholeCharacters) {
  struct Case {
    std::string text;
    size_t maxBytes;
    std::string kept;
  } cases[] = {
      {"abcdef", 4, "abcd"},
      {"abc", 3, "abc"},
      {"abc", 9, "abc"},
      {"ab\xC3\xA9", 3, "ab"},
      {"ab\xC3\xA9", 4, "ab\xC3\xA9"},
      {"a\xE2\x82\xAC", 2, "a"},
      {"a\xE2\x82\xAC", 3, "a"},
      {"a\xF0\x9F\x98\x80z", 4, "a"},
      {"a\xF0\x9F\x98\x80z", 5, "a\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98\x80", 2, ""},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8CutLength(c.text.data(), c.text.size(), c.maxBytes), c.kept.size()) << c.text << " " << c.maxBytes;
    EXPECT_EQ(LimitUtf8Text(c.text, c.maxBytes), c.kept) << c.text << " " << c.maxBytes;
  }
}

TEST(TextUtilities, UnsignedDecimalMatchesPrintf) {
  std::mt19937_64 random(7);
  std::vector<uint64_t> values = {0, 1, 999, 1000, 1002003, 1000000000, 4294967296ull, UINT64_MAX};
  // The random shift of 0 to 63 bits spreads the values over short and long numbers; unshifted,
  // nearly all would have 19 or 20 digits.
  for (int i = 0; i < 100000; ++i) values.push_back(random() >> (random() % 64));
  for (uint64_t v : values) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%" PRIu64, v);
    ASSERT_EQ(sint(v), expected);
  }
  EXPECT_EQ(sint(42, "%05d"), "00042");
}

TEST(TextUtilities, OwnInetNtoaMatchesLibc) {
  std::mt19937 random(3);
  for (int i = 0; i < 1000; ++i) {
    in_addr address;
    address.s_addr = random();
    char buffer[16];
    ASSERT_STREQ(inet_ntoa(address.s_addr, buffer), ::inet_ntoa(address));
    ASSERT_EQ(DottedAddress(address.s_addr), ::inet_ntoa(address));
  }
}

TEST(TextUtilities, SmallTextFunctions) {
  // Only spaces go from the end here, so trimming stops at the tab and keeps it.
  EXPECT_EQ(unTrimString("  a b \t "), "a b \t");
  EXPECT_EQ(unTrimString("   "), "");
  EXPECT_EQ(strtolower("MiXeD 1"), "mixed 1");
  EXPECT_EQ(MakeLower("ABC"), "abc");
  EXPECT_EQ(str_replace("say \"hi\" x", "\""), "say &quot;hi&quot; x");
  EXPECT_EQ(specialchars_encode("<a & b>"), "&lt;a &amp; b&gt;");
  const char memory[] = "abc\0def";
  // The search runs past the embedded zero byte, because the length bounds it and not a
  // terminator. The match covers bytes 4 and 5, so a length of 5 cuts it off and gives null.
  EXPECT_EQ(memstr(memory, "de", sizeof memory), memory + 4);
  EXPECT_EQ(memstr(memory, "de", 5), nullptr);
  EXPECT_EQ(isSubSet({}, {1}), 1);
  EXPECT_EQ(isSubSet({1, 2}, {2, 1, 3}), 1);
  EXPECT_EQ(isSubSet({1, 4}, {2, 1, 3}), 0);
  EXPECT_EQ(isEqual({1, 2}, {2, 1}), 1);
  EXPECT_EQ(isEqual({1, 2}, {2, 1, 3}), 0);
  EXPECT_EQ(int2str(0x41424344), "ABCD");
  EXPECT_EQ(lz2(7), "07");
  EXPECT_EQ(lz6(42), "000042");
  EXPECT_EQ(DecTrim(" 42 ", "0123456789"), "42");
  // Characters outside the set are removed from the two ends only; the "b" between digits stays.
  EXPECT_EQ(DecTrim("a1b2c", "0123456789"), "1b2");
  EXPECT_EQ(DecTrim("none", "0123456789"), "");
}

TEST(FilePosition, HexadecimalForm) {
  CFilePos position;
  position.SetValue(255);
  EXPECT_EQ(position.GetStr(), "00000000000000FF");
  position.SetValue(0x00000001000000FFull);
  EXPECT_EQ(position.GetStr(), "00000001000000FF");
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"ff", true, 255}, {"FF", true, 255}, {"1000000FF", true, 0x1000000FFull},
      {"FFFFFFFFFFFFFFFF", true, UINT64_MAX}, {"xz", false, 7}, {"", false, 7},
      {"10000000000000000", false, 7},  // 17 digits would overflow
  };
  for (const Case& c : cases) {
    CFilePos p;
    // A marker value: text that fails to load must leave the position at 7.
    p.SetValue(7);
    EXPECT_EQ(p.LoadFromString(c.text), c.ok) << c.text;
    EXPECT_EQ(p.GetValue(), c.value) << c.text;
  }
  bool ok = false;
  // This single-digit helper refuses lower case, although LoadFromString accepts "ff".
  EXPECT_EQ(CFilePos::GetFromHex('a', ok), 0);
  EXPECT_FALSE(ok);
}

// Exact multiples print as whole numbers. Other sizes are cut to three digits and the last one is
// raised by one: 1025 bytes are 1.0009 Kb and print as 1.01, and 1.5 Kb prints as 1.51.
TEST(FilePosition, SizeTexts) {
  struct Case {
    uint64_t value;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},       {1023, "1023 bytes"},         {1024, "1 Kb"},
      {1025, "1.01 Kb"},    {1536, "1.51 Kb"},            {150 * 1024 + 1, "151 Kb"},
      {15 * 1024 + 512, "15.6 Kb"}, {1024 * 1024, "1 Mb"}, {1023ull << 50, "1023 Pb"},
      {1ull << 60, "1 Eb"},
  };
  for (const Case& c : cases) {
    CFilePos p;
    p.SetValue(c.value);
    EXPECT_EQ(p.GetText(), c.text) << c.value;
  }
}

// The values straddle the 32-bit limit, so a carry lost in the sum or the difference would show:
// 0x100000001 less 0xFFFFFFFD is 4.
TEST(FilePosition, Arithmetic) {
  CFilePos a;
  a.SetValue(0xFFFFFFFFull);
  a.AddValue(2);
  EXPECT_EQ(a.GetValue(), 0x100000001ull);
  EXPECT_EQ(a.Count(), 1);
  CFilePos b;
  b.SetValue(0x100000000ull - 3);
  EXPECT_TRUE(a.GreaterThan(b));
  EXPECT_EQ(a.Difference(b), 4);
  EXPECT_DOUBLE_EQ(a.DifferenceInMb(b), (4.0) / 1048576.0);
  EXPECT_FALSE(a.IsZero());
}

// Fields are read as hours, minutes and seconds, so "1:02:03" is 3600 + 120 + 3. Failure has two
// outcomes: "abc" returns false but sets the time to 0, while empty text leaves the old value.
TEST(TimeOfDay, ReadsAndStamps) {
  struct Case {
    const char* text;
    bool ok;
    int seconds;
  } cases[] = {{"1:02:03", true, 3723}, {"4:05", true, 245}, {"90", true, 90},
               {"abc", false, 0},        {"1:x", true, 1},   {":", true, 0}};
  for (const Case& c : cases) {
    CTimeOfDay t(99);
    EXPECT_EQ(t.LoadFromString(c.text), c.ok) << c.text;
    EXPECT_EQ(t.GetSeconds(), c.seconds) << c.text;
  }
  CTimeOfDay unchanged(99);
  EXPECT_FALSE(unchanged.LoadFromString(""));
  EXPECT_EQ(unchanged.GetSeconds(), 99);
  CTimeOfDay day(90061);
  // The stamp packs hours, minutes and seconds as decimal pairs, and hours do not wrap at 24:
  // 90061 seconds are 25:01:01, hence 250101.
  EXPECT_EQ(day.GetStamp(), 250101);
  EXPECT_EQ(day.GetStampString(), "25:01:01");
  EXPECT_EQ((day - CTimeOfDay(61)).GetSecondsString(), "90000");
  // The widest times a text can give: the stamp's hours run past what 32
  // bits hold, and sums wrap instead of overflowing.
  CTimeOfDay longest;
  ASSERT_TRUE(longest.LoadFromString("2147483647"));
  // 596523 hours leave 847 seconds, which are 14 minutes and 7 seconds.
  EXPECT_EQ(longest.GetStamp(), 596523LL * 10000 + 14 * 100 + 7);
  // The negative limit is one second further from zero, and its magnitude does not fit in 32 bits.
  EXPECT_EQ(CTimeOfDay(INT32_MIN).GetStamp(), -(596523LL * 10000 + 14 * 100 + 8));
  EXPECT_EQ((longest + CTimeOfDay(1)).GetSeconds(), INT32_MIN);
  EXPECT_EQ((CTimeOfDay(INT32_MIN) - CTimeOfDay(1)).GetSeconds(), INT32_MAX);
}

TEST(CalendarTime, FieldsAndTexts) {
  // The zone is fixed before any conversion, so the expected fields do not depend on the machine's
  // own setting.
  setenv("TZ", "UTC", 1);
  tzset();
  const time_t moment = 1596722589;  // 2020-08-06 14:03:09 UTC, a Thursday
  TimeGetTime t(&moment);
  EXPECT_EQ(t.getYear(), 2020);
  // Months count from 1, unlike tm_mon in the C library.
  EXPECT_EQ(t.getMonth(), 8);
  EXPECT_EQ(t.getMonthStr(), "Aug");
  EXPECT_EQ(t.getWeekDayStr(), "Thu");
  EXPECT_EQ(t.getDayStr(), "06");
  EXPECT_EQ(t.getHourStr() + t.getMinStr() + t.getSecStr(), "140309");
  // This text takes no moment as argument, so only its length and brackets are compared.
  const std::string stamp = strtime();
  ASSERT_EQ(stamp.size(), 22u);
  EXPECT_EQ(stamp.front(), '[');
  EXPECT_EQ(stamp.substr(stamp.size() - 2), "] ");
  EXPECT_EQ(strtimeonly().size(), 6u);
  EXPECT_EQ(strdateonly().size(), 8u);
}
