#include "base/time_stamp.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "base/number_text.h"
#include "host/host_clock.h"

namespace {

void HostCalendarClock(int64_t* seconds, int32_t* nanoseconds) {
  HostCalendarTime now = HostCalendarNow();
  *seconds = now.seconds;
  *nanoseconds = now.nanoseconds;
}

// Replaced only by tests (SetCalendarClock); read by every TheTime in any
// thread.  Atomic, no lock.
std::atomic<CalendarClockFunc> g_clock{HostCalendarClock};

// Formats the fields year, month, day, hour, minute, second in this order;
// a format may stop after any of them (extra arguments are ignored).
std::string Format(const char* format, const std::tm& t) {
  char text[96];
  snprintf(text, sizeof text, format, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
           t.tm_min, t.tm_sec);
  return text;
}

}  // namespace

void SetCalendarClock(CalendarClockFunc clock) {
  g_clock.store(clock ? clock : HostCalendarClock);
}

TheTime::TheTime() { Update(); }

void TheTime::Update() { g_clock.load()(&seconds, &nanoseconds); }

double TheTime::DifferenceFloat(const TheTime& other) const {
  double mine = static_cast<double>(seconds) + nanoseconds / 1e9;
  double theirs = static_cast<double>(other.seconds) + other.nanoseconds / 1e9;
  return mine - theirs;
}

int32_t TheTime::Difference(const TheTime& other) const {
  // Seconds are 64-bit: stamps far apart (a stored stamp that was never
  // set, say) must saturate rather than overflow the 32-bit result.
  double difference = DifferenceFloat(other);
  if (difference >= 2147483647.0) return INT32_MAX;
  if (difference <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(difference);
}

void TheTime::SetToPast(int64_t secondsBack) { seconds -= secondsBack; }

std::tm TheTime::Local() const {
  // A stamp the host cannot convert reads as all-zero fields.
  time_t t = static_cast<time_t>(seconds);
  std::tm out{};
  if (!localtime_r(&t, &out)) out = std::tm{};
  return out;
}

bool TheTime::DateChanged(const TheTime& other) const {
  return Local().tm_mday != other.Local().tm_mday;
}

int TheTime::GetDaySec(int32_t* daySeconds) const {
  std::tm t = Local();
  *daySeconds = t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
  return t.tm_mday;
}

std::string TheTime::SaveToString() const {
  return Format("%04d%02d%02dx%02d%02d%02d", Local());
}

void TheTime::LoadFromString(const std::string& text) {
  // Every field is read only when the text reaches that far.
  if (text.size() < 8) return;
  int year, month, day;
  if (!getval(text.substr(0, 4), &year) || !getval(text.substr(4, 2), &month) ||
      !getval(text.substr(6, 2), &day))
    return;
  int hour = 0, minute = 0, second = 0;
  if (text.size() != 8) {
    if (text.size() < 15) return;
    if (!getval(text.substr(9, 2), &hour) || !getval(text.substr(11, 2), &minute) ||
        !getval(text.substr(13, 2), &second))
      return;
  }
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;  // the time-zone rules decide whether summer time applies
  errno = 0;
  time_t converted = mktime(&t);
  if (converted == static_cast<time_t>(-1) && errno != 0) return;
  seconds = static_cast<int64_t>(converted);
}

std::string TheTime::GetStr(bool bracketed) const {
  return Format(bracketed ? "[%04d.%02d.%02d %02d:%02d:%02d] " : "%04d.%02d.%02d %02d:%02d:%02d",
                Local());
}

std::string TheTime::GetHumanStr() const {
  return Format("on %04d.%02d.%02d at %02d:%02d:%02d", Local());
}

std::string TheTime::GetDateStr() const { return Format("%04d%02d%02d", Local()); }

std::string TheTime::GetTimeStr(const char* separator) const {
  std::tm t = Local();
  char text[64];
  const char* s = separator ? separator : "";
  snprintf(text, sizeof text, "%02d%s%02d%s%02d", t.tm_hour, s, t.tm_min, s, t.tm_sec);
  return text;
}

bool TheTime::SetSystemTime() const {
  timespec value{};
  value.tv_sec = static_cast<time_t>(seconds);
  return clock_settime(CLOCK_REALTIME, &value) == 0;
}
