/*
 * Keeps a 64-bit position as two 32-bit words and converts it to and from hexadecimal, and to a
 * rounded-up size text. Arithmetic and comparisons mostly go through GetValue and SetValue, which
 * join and split the words. The count of additions is separate: setting or loading a position
 * leaves it alone.
 */
#include "base/file_position.h"

#include <cstdio>

#include "base/number_text.h"

namespace {

constexpr const char* kSizeUnits[] = {"bytes", "Kb", "Mb", "Gb", "Tb", "Pb", "Eb"};
constexpr size_t kMaxHexDigits = 16;
constexpr size_t kWordDigits = 8;

// Reads hexadecimal digits from the last backwards, 4 bits each.
bool ReadHexWord(const std::string& digits, uint32_t* word) {
  uint32_t value = 0;
  bool ok = true;
  for (size_t i = 0; i < digits.size(); ++i) {
    const int digit = CFilePos::GetFromHex(digits[digits.size() - 1 - i], ok);
    if (!ok) return false;
    value |= static_cast<uint32_t>(digit) << (4 * i);
  }
  *word = value;
  return true;
}

}  // namespace

uint64_t CFilePos::GetValue() const { return (static_cast<uint64_t>(high_) << 32) | low_; }

void CFilePos::SetValue(uint64_t value) {
  low_ = static_cast<uint32_t>(value);
  high_ = static_cast<uint32_t>(value >> 32);
}

void CFilePos::AddValue(uint32_t n) {
  SetValue(GetValue() + n);
  ++count_;
}

bool CFilePos::IsZero() const { return GetValue() == 0; }

bool CFilePos::GreaterThan(const CFilePos& other) const { return GetValue() > other.GetValue(); }

// The unsigned subtraction wraps, so crossing a 4 GiB boundary still works: low words 5 and
// 0xFFFFFFFB differ by 10. The result is the true distance only when that fits in 32 signed bits.
int32_t CFilePos::Difference(const CFilePos& other) const { return static_cast<int32_t>(low_ - other.low_); }

double CFilePos::DifferenceInMb(const CFilePos& other) const {
  // One step of the high word is 2^32 bytes, or 4096 units of 2^20 bytes.
  auto mebibytes = [](const CFilePos& p) { return p.high_ * 4096.0 + p.low_ / 1048576.0; };
  return mebibytes(*this) - mebibytes(other);
}

std::string CFilePos::GetStr() const {
  std::string text(kMaxHexDigits, '0');
  uint64_t value = GetValue();
  for (size_t i = 0; i < kMaxHexDigits; ++i, value >>= 4) text[kMaxHexDigits - 1 - i] = hexletters[value & 15];
  return text;
}

bool CFilePos::LoadFromString(const std::string& text) {
  if (text.empty() || text.size() > kMaxHexDigits) return false;
  // The last 8 digits form the low word and those before it the high word: 10 digits split after
  // the second.
  const size_t split = text.size() > kWordDigits ? text.size() - kWordDigits : 0;
  uint32_t low = 0;
  uint32_t high = 0;
  // Both words must parse before either member changes.
  if (!ReadHexWord(text.substr(split), &low) || !ReadHexWord(text.substr(0, split), &high)) return false;
  low_ = low;
  high_ = high;
  return true;
}

int CFilePos::GetFromHex(char c, bool& ok) {
  if (!ok) return 0;
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  ok = false;
  return -1;
}

std::string CFilePos::GetText() const {
  uint64_t quotient = GetValue();
  if (quotient < 1024) return std::to_string(quotient) + " " + kSizeUnits[0];
  int unit = 0;
  uint64_t remainder = 0;
  bool anyRemainder = false;
  // Ends at unit 6 at the latest, since 2^64 / 1024^6 is 16. Only the last remainder is kept;
  // anyRemainder remembers that smaller parts were lost.
  while (quotient >= 1024) {
    remainder = quotient % 1024;
    anyRemainder = anyRemainder || remainder != 0;
    quotient /= 1024;
    ++unit;
  }
  const uint64_t fraction = remainder + (anyRemainder ? 1 : 0);
  std::string decimals;
  if (fraction != 0) {
    if (quotient >= 100) {
      ++quotient;
    } else {
      // One decimal digit from 10 on, two below.
      const double scale = quotient >= 10 ? 10.0 : 100.0;
      // Rounds up: 1536 leaves 1 and 512, so y is 513 / 1024 * 100 + 1, about 51.1, giving "1.51
      // Kb".
      const auto y = static_cast<float>(static_cast<double>(fraction) / 1024 * scale + 1);
      // The fraction filled a whole unit: 2047 gives y = 101, hence "2 Kb".
      if (y >= scale) {
        ++quotient;
      } else {
        char digits[8];
        std::snprintf(digits, sizeof digits, quotient >= 10 ? ".%d" : ".%02d", static_cast<int>(y));
        decimals = digits;
      }
    }
  }
  return std::to_string(quotient) + decimals + " " + kSizeUnits[unit];
}
