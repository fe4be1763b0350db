/*
 * Splits a moment into local calendar fields once, at construction, and builds names and
 * fixed-width texts from them. The free functions each construct their own object for the current
 * time, so two separate calls may see different seconds or days.
 */
#include "base/calendar_time.h"

#include <cstdio>

#include "base/text_utilities.h"

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Gives an empty text for an index outside the table. The negative test comes first because the
// cast to size_t would turn -1 into a huge number.
template <size_t N>
std::string NameOf(const char* const (&names)[N], int index) {
  return index >= 0 && static_cast<size_t>(index) < N ? names[index] : "";
}

}  // namespace

TimeGetTime::TimeGetTime(const time_t* seconds) {
  const time_t moment = seconds != nullptr ? *seconds : time(nullptr);
  localtime_r(&moment, &tm_);
}

// Uses the zero-based tm_mon, not getMonth(), which is one higher: 0 gives "Jan".
std::string TimeGetTime::getMonthStr() const { return NameOf(kMonths, tm_.tm_mon); }
std::string TimeGetTime::getWeekDayStr() const { return NameOf(kWeekDays, tm_.tm_wday); }
std::string TimeGetTime::getDayStr() const { return lz2(getDay()); }
std::string TimeGetTime::getHourStr() const { return lz2(getHour()); }
std::string TimeGetTime::getMinStr() const { return lz2(getMin()); }
std::string TimeGetTime::getSecStr() const { return lz2(getSec()); }

std::string strtime() {
  // One object supplies all six fields, so date and time belong to the same moment even at
  // midnight.
  const TimeGetTime now;
  char text[64];
  std::snprintf(text, sizeof text, "[%02d:%02d:%02d %02d:%02d:%02d] ", now.getYear(), now.getMonth(), now.getDay(),
                now.getHour(), now.getMin(), now.getSec());
  return text;
}

std::string strtimeonly() {
  const TimeGetTime now;
  return lz2(now.getHour()) + lz2(now.getMin()) + lz2(now.getSec());
}

std::string strdateonly() {
  const TimeGetTime now;
  return lz2(now.getYear()) + lz2(now.getMonth()) + lz2(now.getDay());
}

int intdayonly() { return TimeGetTime().getDay(); }
