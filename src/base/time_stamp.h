// Calendar time stamps with their text forms.
#ifndef BASE_TIME_STAMP_H
#define BASE_TIME_STAMP_H

#include <cstdint>
#include <ctime>
#include <string>

// Reads the calendar clock: seconds since 1970-01-01 00:00 UTC and
// nanoseconds 0..999,999,999.
typedef void (*CalendarClockFunc)(int64_t* seconds, int32_t* nanoseconds);

// Replaces the calendar clock of TheTime and COnlyOnce (null restores the
// host's wall clock).  For tests that need to move time.
void SetCalendarClock(CalendarClockFunc clock);

// A calendar time stamp.  Seconds are kept in 64 bits, so stamps beyond
// 2038 stay right.  All local-time forms use the host's time-zone rules
// (TZ) on the whole seconds; nanoseconds play no part in them.
class TheTime {
 public:
  TheTime();  // the current time
  ~TheTime() = default;

  void Update();  // reads the clock again

  // (this - other) in seconds, nanoseconds included; Difference truncates
  // toward zero and saturates at the limits of its 32-bit result.
  int32_t Difference(const TheTime& other) const;
  double DifferenceFloat(const TheTime& other) const;

  void SetToPast(int64_t secondsBack);
  // True when the local day of the month differs from other's.
  bool DateChanged(const TheTime& other) const;
  // Stores the local seconds since midnight; returns the day of the month.
  int GetDaySec(int32_t* daySeconds) const;

  // "%04d%02d%02dx%02d%02d%02d" of the local time, 15 characters.
  std::string SaveToString() const;
  // Sets the seconds from SaveToString's form, or from an 8-character date
  // (midnight).  A text that cannot be read leaves the stamp unchanged.
  void LoadFromString(const std::string& text);

  // "%04d.%02d.%02d %02d:%02d:%02d", or "[...] " when bracketed.
  std::string GetStr(bool bracketed) const;
  std::string GetHumanStr() const;                       // "on 2020.08.06 at 14:03:09"
  std::string GetDateStr() const;                        // "20200806"
  std::string GetTimeStr(const char* separator) const;  // "14:03:09" for ":"

  // Sets the system clock to the stamp's whole seconds; false when refused.
  bool SetSystemTime() const;

  int64_t seconds = 0;
  int32_t nanoseconds = 0;

 private:
  std::tm Local() const;
};

#endif  // BASE_TIME_STAMP_H
