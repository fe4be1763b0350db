// Local calendar time of a moment, and the time texts of the current local
// time used in file names and log lines.
#ifndef BASE_CALENDAR_TIME_H
#define BASE_CALENDAR_TIME_H

#include <ctime>
#include <string>

class TimeGetTime {
 public:
  // The local calendar time of *seconds (since 1970), or of now when null.
  explicit TimeGetTime(const time_t* seconds = nullptr);

  int getYear() const { return tm_.tm_year + 1900; }
  int getMonth() const { return tm_.tm_mon + 1; }
  int getDay() const { return tm_.tm_mday; }
  int getWeekDay() const { return tm_.tm_wday; }  // 0 Sunday .. 6 Saturday
  int getHour() const { return tm_.tm_hour; }
  int getMin() const { return tm_.tm_min; }
  int getSec() const { return tm_.tm_sec; }
  std::string getMonthStr() const;    // "Jan" .. "Dec"
  std::string getWeekDayStr() const;  // "Sun" .. "Sat"
  std::string getDayStr() const;      // "%02d"
  std::string getHourStr() const;
  std::string getMinStr() const;
  std::string getSecStr() const;
  std::string getUSFormattedTime() const { return ""; }

 private:
  struct tm tm_ {};
};

// "[yyyy:mm:dd hh:mm:ss] " of the current local time.
std::string strtime();
std::string strtimeonly();  // "hhmmss"
std::string strdateonly();  // "yyyymmdd"
int intdayonly();           // the day of the month

#endif  // BASE_CALENDAR_TIME_H
