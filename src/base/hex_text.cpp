/*
 * Converts bytes to fixed-length hex text and back; decoding checks the whole text before it
 * writes, so the output gets all n bytes or none.
 */
#include "base/hex_text.h"

namespace {

bool IsLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The value of a digit for which IsLowerHexDigit holds.
int DigitValue(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

}  // namespace

void BytesToHexText(char* out, const void* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; i++) {
    // Byte 0xAB gives 'a' (0xAB >> 4 = 10), then 'b' (0xAB & 0x0F = 11).
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  out[2 * n] = '\0';
}

// n counts bytes, so n = 2 asks for four digits.
bool IsHexText(const char* text, size_t n) {
  if (!text) return false;
  for (size_t i = 0; i < 2 * n; i++)
    if (!IsLowerHexDigit(text[i])) return false;  // also stops at the terminator
  return text[2 * n] == '\0';
}

bool HexTextToBytes(const char* text, void* out, size_t n) {
  if (!IsHexText(text, n)) return false;
  unsigned char* bytes = static_cast<unsigned char*>(out);
  for (size_t i = 0; i < n; i++)
    bytes[i] = static_cast<unsigned char>(DigitValue(text[2 * i]) * 16 + DigitValue(text[2 * i + 1]));
  return true;
}
