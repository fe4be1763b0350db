/*
 * Checks calendar time stamps, a keyed rate limiter and number-to-text helpers against fixed
 * values. The fixture forces Berlin rules around each time test, so expected local times hold on
 * any host that has the zone data, and the round-trip test also asks the system's date tool when
 * it is available. The limiter test replaces the calendar clock with two global counters, which
 * its steps move forward before calling the limiter. That replacement is process-wide, so it has
 * to be undone before other tests read the time.
 */
#include "base/time_stamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "base/number_text.h"
#include "base/only_once.h"
#include "base/temp_folder.h"
#include "oracle_tools.h"

namespace {

// Runs a test under the Berlin time-zone rules and restores TZ afterwards.
class BerlinTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string because the pointer from getenv may stop being valid once
    // setenv changes the variable.
    const char* tz = getenv("TZ");
    hadTz_ = tz != nullptr;
    if (tz) oldTz_ = tz;
    setenv("TZ", "Europe/Berlin", 1);
    // The C library may keep using the old zone rules until tzset rereads TZ, so each change of
    // the variable is followed by this call.
    tzset();
  }
  void TearDown() override {
    // An unset TZ and an empty one mean different things to the C library, so the flag decides
    // between restoring and removing the variable.
    if (hadTz_)
      setenv("TZ", oldTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  bool hadTz_ = false;
  std::string oldTz_;
};

// A default-built stamp holds the current time, so both fields are overwritten to make the result
// independent of the clock.
TheTime At(int64_t seconds, int32_t nanoseconds = 0) {
  TheTime t;
  t.seconds = seconds;
  t.nanoseconds = nanoseconds;
  return t;
}

TEST_F(BerlinTimeTest, TextFormsRoundTripAndAgreeWithDate) {
  // 2020-08-06 12:03:09 UTC is 14:03:09 summer time in Berlin.
  EXPECT_EQ(At(1596715389).SaveToString(), "20200806x140309");
  const bool haveDate = OracleToolAvailable("date");
  const int64_t cases[] = {
      1596715389,  // summer
      1577880000,  // winter, 2020-01-01 12:00 UTC
      1585443599,  // 2020-03-29 01:59:59 CET, the second before summer time
      1585443600,  // 2020-03-29 03:00:00 CEST
      1603582200,  // 2020-10-24 23:30 UTC, 01:30 CEST before the change back
      1603593000,  // 2020-10-25 02:30 UTC, 03:30 CET
      2209032000,  // 2040-01-01 11:00 UTC, beyond 32-bit seconds
  };
  for (int64_t seconds : cases) {
    TheTime stamp = At(seconds, 123);
    std::string text = stamp.SaveToString();
    // The text form has no fraction of a second. Starting from 123 ns shows that loading replaces
    // the seconds and leaves the nanoseconds alone.
    TheTime loaded = At(0, 123);
    loaded.LoadFromString(text);
    EXPECT_EQ(loaded.seconds, seconds) << text;
    EXPECT_EQ(loaded.nanoseconds, 123);
    if (haveDate) {
      std::string date = CommandOutput("TZ=Europe/Berlin date -d @" + std::to_string(seconds) +
                                       " +%Y%m%dx%H%M%S");
      EXPECT_EQ(date, text + "\n");
    }
  }
}

TEST_F(BerlinTimeTest, RepeatedHourLoadsToOneOfItsTwoInstants) {
  // 02:30 on 2020-10-25 happens at 00:30 UTC (summer) and 01:30 UTC (winter).
  TheTime loaded = At(0);
  loaded.LoadFromString("20201025x023000");
  // The text carries no summer-time mark, so either instant is a correct reading. They lie 3600 s
  // apart, and both must save back to the same text.
  EXPECT_TRUE(loaded.seconds == 1603585800 || loaded.seconds == 1603589400) << loaded.seconds;
  EXPECT_EQ(loaded.SaveToString(), "20201025x023000");
}

TEST_F(BerlinTimeTest, LoadFromStringReadsWhatItCanAndLeavesTheRest) {
  struct Case {
    const char* text;
    int64_t expected;  // -1: unchanged
  };
  // Local midnight is 1596664800. 14:03:09 adds 50589 s and gives 1596715389, while 01:03:09 adds
  // 3789 s and gives 1596668589.
  const Case cases[] = {
      {"20200806", 1596664800},         // midnight local time
      {"20200806x140309", 1596715389},  //
      {"20200806x1a0309", 1596668589},  // "1a" reads as 1: 01:03:09
      {"202", -1},                      // too short
      {"2020080", -1},                  //
      {"20200806x14030", -1},           // ends inside the seconds
      {"20200806x", -1},                //
      {"2020ab06x140309", -1},          // month unreadable
      {"", -1},
  };
  for (const Case& c : cases) {
    // 42 serves as a marker: a text that is refused must leave it in place, not zero it or store a
    // half-read date.
    TheTime t = At(42);
    t.LoadFromString(c.text);
    EXPECT_EQ(t.seconds, c.expected < 0 ? 42 : c.expected) << "\"" << c.text << "\"";
  }
}

TEST_F(BerlinTimeTest, LocalForms) {
  TheTime t = At(1596715389);
  EXPECT_EQ(t.GetStr(false), "2020.08.06 14:03:09");
  EXPECT_EQ(t.GetStr(true), "[2020.08.06 14:03:09] ");
  EXPECT_EQ(t.GetHumanStr(), "on 2020.08.06 at 14:03:09");
  EXPECT_EQ(t.GetDateStr(), "20200806");
  EXPECT_EQ(t.GetTimeStr(":"), "14:03:09");
  int32_t daySeconds = 0;
  // The return value 6 matches the day of the month, while the seconds since local midnight, here
  // 50589, come back through the pointer.
  EXPECT_EQ(t.GetDaySec(&daySeconds), 6);
  EXPECT_EQ(daySeconds, 14 * 3600 + 3 * 60 + 9);
  // 23:59:59 and 00:00:00 the next day, local time.
  EXPECT_TRUE(At(1596664800).DateChanged(At(1596664799)));
  // 1596751199 is 86399 s after midnight, the last second of the same local day.
  EXPECT_FALSE(At(1596664800).DateChanged(At(1596751199)));
}

TEST(TheTimeTest, DifferenceTruncatesTowardZero) {
  TheTime a = At(100, 100000000);
  TheTime b = At(102, 0);  // 1.9 s later
  EXPECT_EQ(b.Difference(a), 1);
  // The exact value is -1.9, so rounding down would give -2; cutting off the fraction gives -1 and
  // keeps the two directions symmetric.
  EXPECT_EQ(a.Difference(b), -1);
  EXPECT_NEAR(b.DifferenceFloat(a), 1.9, 1e-9);
  b.SetToPast(10);
  EXPECT_EQ(b.seconds, 92);
  // Stamps more than 68 years apart saturate instead of wrapping.
  TheTime far = At(int64_t{1} << 40);
  // 2^40 seconds is far above the 32-bit maximum of 2147483647, so a plain narrowing cast would
  // return an unrelated number.
  EXPECT_EQ(far.Difference(a), INT32_MAX);
  EXPECT_EQ(a.Difference(far), INT32_MIN);
  TheTime now;
  EXPECT_GT(now.seconds, 1577836800) << "the host clock reads calendar time";
}

// A clock the tests move by hand.
int64_t g_fakeSeconds = 0;
int32_t g_fakeNanoseconds = 0;
// Time stands still between calls to Advance, so a Start directly after an Update sees exactly
// zero elapsed time.
void FakeClock(int64_t* seconds, int32_t* nanoseconds) {
  *seconds = g_fakeSeconds;
  *nanoseconds = g_fakeNanoseconds;
}

void Advance(double seconds) {
  int64_t total = g_fakeSeconds * 1000000000LL + g_fakeNanoseconds + static_cast<int64_t>(seconds * 1e9);
  g_fakeSeconds = total / 1000000000LL;
  g_fakeNanoseconds = static_cast<int32_t>(total % 1000000000LL);
}

enum Op { kStart, kUpdate, kIgnore };
struct Step {
  double advanceBefore;
  Op op;
  bool expected;  // for kStart
  const char* why;
};
struct ModeCase {
  COnlyMode mode;
  double interval;
  std::vector<Step> steps;
};

// Mode 0 allows a start when more than the interval has passed since the last allowed one. Mode 1
// needs an Update first and fires once after the interval has run out. Mode 2 also needs an
// Update, but fires once inside the interval.
TEST(COnlyOnceTest, ModesFollowTheirDecisionTables) {
  const ModeCase cases[] = {
      {0, 1000, {{0, kStart, true, "first start"},
                 {0, kStart, false, "immediately again"},
                 {999.5, kStart, false, "within the interval"},
                 {1.5, kStart, true, "1001 s after the first"},
                 {1000, kStart, false, "exactly the interval is not more"},
                 {0.001, kStart, true, "just beyond"}}},
      {1, 0.5, {{0, kStart, false, "never stamped"},
                {0, kUpdate, false, ""},
                {0.6, kStart, true, "armed key after the interval"},
                {0, kStart, false, "fired"},
                {0, kIgnore, false, ""},
                {0.1, kStart, false, "ignored, within"},
                {0.5, kStart, false, "ignored, after: becomes fired"},
                {0, kUpdate, false, ""},
                {0.1, kStart, false, "within re-arms"},
                {0.5, kStart, true, "after fires again"}}},
      {2, 0.5, {{0, kStart, false, "never stamped"},
                {0, kUpdate, false, ""},
                {0.1, kStart, true, "first within the window"},
                {0.1, kStart, false, "second within"},
                {0.5, kStart, false, "after the window"},
                {0, kUpdate, false, "opens a new window"},
                {0.1, kStart, true, "first in the new window"}}},
  };
  SetCalendarClock(FakeClock);
  for (const ModeCase& c : cases) {
    // Each mode begins at the same instant with a new limiter, so no stamp from the previous table
    // can affect it.
    g_fakeSeconds = 1000000;
    g_fakeNanoseconds = 0;
    COnlyOnce limiter(c.mode);
    int index = 0;
    for (const Step& step : c.steps) {
      Advance(step.advanceBefore);
      if (step.op == kStart) {
        EXPECT_EQ(limiter.Start("key", c.interval), step.expected)
            << "mode " << c.mode << " step " << index << ": " << step.why;
      } else if (step.op == kUpdate) {
        limiter.Update("key");
      } else {
        limiter.IgnoreWave("key");
      }
      ++index;
    }
  }
  // Whole seconds and separate keys.
  COnlyOnce perKey(0);
  EXPECT_TRUE(perKey.Start("avfErr", 1000));
  EXPECT_TRUE(perKey.Start("other", 1000));
  EXPECT_FALSE(perKey.Start("avfErr", 1000));
  // IgnoreWave does nothing outside mode 1.
  COnlyOnce windowed(2);
  windowed.IgnoreWave("k");
  EXPECT_FALSE(windowed.Start("k", 0.5));
  // The EXPECT checks above do not end the test, so this line is reached even after a failed step.
  // An ASSERT in the loop could return early and leave the fake clock installed.
  SetCalendarClock(nullptr);
}

TEST(NumberTextTest, Conversions) {
  EXPECT_EQ(inttostr(-12), "-12");
  EXPECT_EQ(inttostr(0), "0");
  // The lowest byte comes first: 0x61 is 'a' and 0x64 is 'd'. The next case needs an explicit
  // length of 4 because its zero bytes belong to the result.
  EXPECT_EQ(INT2STR(0x64636261), "abcd");
  EXPECT_EQ(INT2STR(0x00000041), std::string("A\0\0\0", 4));
  EXPECT_STREQ(hexletters, "0123456789ABCDEF");
  struct Case {
    const char* text;
    bool ok;
    int value;
  };
  const Case cases[] = {{" 42x", true, 42}, {"-7", true, -7},       {"+3", true, 3},
                        {"abc", false, 99}, {"", false, 99},        {"99999999999", false, 99},
                        {"1a", true, 1},    {"\t\n5", true, 5}};
  for (const Case& c : cases) {
    // 99 shows whether a failed conversion wrote to the output; unreadable and overflowing texts
    // must leave it unchanged.
    int value = 99;
    EXPECT_EQ(getval(c.text, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

}  // namespace
