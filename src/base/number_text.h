// Small number and text conversions.
#ifndef BASE_NUMBER_TEXT_H
#define BASE_NUMBER_TEXT_H

#include <algorithm>
#include <climits>
#include <cstdint>
#include <sstream>
#include <string>

// Reads one value of type T from text as a formatted input stream reads it
// (leading white space skipped; reading stops at the first character that
// cannot continue the value; the rest is ignored).  False when no value can
// be read or it is out of range; *value is then unchanged.
template <typename T>
bool getval(const std::string& text, T* value) {
  std::istringstream in(text);
  T read{};
  if (!(in >> read)) return false;
  *value = read;
  return true;
}

// value as an int, held to the int's range rather than wrapped (a
// conversion out of range is undefined).
inline int SaturatedInt(double value) {
  return static_cast<int>(std::clamp(value, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// The decimal text of n ("-12").
std::string inttostr(int n);

// The four bytes of n, least significant first, as a text of four
// characters (zero bytes included).
std::string INT2STR(int32_t n);

// "0123456789ABCDEF".
extern const char hexletters[17];

#endif  // BASE_NUMBER_TEXT_H
