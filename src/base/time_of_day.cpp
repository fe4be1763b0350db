/*
 * Reads a duration from text into seconds_ and writes it back as a plain number, a packed decimal
 * stamp or a clock text.
 */
#include "base/time_of_day.h"

#include <algorithm>
#include <sstream>

#include "base/number_text.h"
#include "base/text_utilities.h"

namespace {
constexpr int kMaxTimeFields = 3;
}

bool CTimeOfDay::LoadFromString(const std::string& text) {
  if (text.empty()) return false;
  if (text.find(':') == std::string::npos) {
    int seconds = 0;
    const bool read = getval(text, &seconds);
    seconds_ = read ? seconds : 0;
    return read;
  }
  std::string fields = text;
  std::replace(fields.begin(), fields.end(), ':', ' ');
  std::istringstream in(fields);
  int values[kMaxTimeFields];
  int count = 0;
  while (count < kMaxTimeFields && in >> values[count]) ++count;
  int64_t total = 0;
  int64_t weight = 1;
  // Works from the last field back, so seconds weigh 1 however many fields were read: "1:02:03"
  // sums 3 + 2 * 60 + 1 * 3600 = 3723.
  for (int i = count - 1; i >= 0; --i, weight *= 60) total += values[i] * weight;
  seconds_ = static_cast<int32_t>(total);
  return true;
}

std::string CTimeOfDay::GetSecondsString() const { return inttostr(seconds_); }

int64_t CTimeOfDay::GetStamp() const {
  // 3723 seconds give 1 * 10000 + 2 * 100 + 3 = 10203.
  return static_cast<int64_t>(seconds_ / 3600) * 10000 + seconds_ / 60 % 60 * 100 + seconds_ % 60;
}

std::string CTimeOfDay::GetStampString() const {
  return lz2(seconds_ / 3600) + ":" + lz2(seconds_ / 60 % 60) + ":" + lz2(seconds_ % 60);
}
