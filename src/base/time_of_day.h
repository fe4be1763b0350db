// A time of day or a duration in whole seconds, read from "h:m:s" texts.
#ifndef BASE_TIME_OF_DAY_H
#define BASE_TIME_OF_DAY_H

#include <cstdint>
#include <string>

class CTimeOfDay {
 public:
  CTimeOfDay() = default;
  explicit CTimeOfDay(int32_t seconds) : seconds_(seconds) {}

  // A number of seconds, or up to three ':'-separated numbers read as
  // (hours:)(minutes:)seconds ("1:02:03" -> 3723, "4:05" -> 245).  False for
  // an empty text (nothing changes) or a number that does not read.
  bool LoadFromString(const std::string& text);
  int32_t GetSeconds() const { return seconds_; }
  std::string GetSecondsString() const;
  // hours * 10000 + minutes * 100 + seconds, hours not wrapped at 24 (past
  // 59 hours of 32-bit seconds the stamp needs more than 32 bits).
  int64_t GetStamp() const;
  std::string GetStampString() const;  // "HH:MM:SS"

  // Sums and differences wrap at 32 bits rather than overflow.
  CTimeOfDay operator+(const CTimeOfDay& other) const {
    return CTimeOfDay(static_cast<int32_t>(static_cast<int64_t>(seconds_) + other.seconds_));
  }
  CTimeOfDay operator-(const CTimeOfDay& other) const {
    return CTimeOfDay(static_cast<int32_t>(static_cast<int64_t>(seconds_) - other.seconds_));
  }

 private:
  int32_t seconds_ = 0;
};

#endif  // BASE_TIME_OF_DAY_H
