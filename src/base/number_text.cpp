/*
 * Converts integers to decimal text or to raw bytes.
 */
#include "base/number_text.h"

const char hexletters[17] = "0123456789ABCDEF";

std::string inttostr(int n) { return std::to_string(n); }

std::string INT2STR(int32_t n) {
  // Unsigned shifts keep negatives simple: -2 gives FE FF FF FF.
  uint32_t bits = static_cast<uint32_t>(n);
  std::string text(4, '\0');
  for (int i = 0; i < 4; ++i) text[static_cast<size_t>(i)] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  return text;
}
