/*
 * Turns bytes into printable text and back. Base64 encoding packs up to three bytes into a 24-bit
 * group and cuts it into four 6-bit indexes; decoding rebuilds the group and splits it again. The
 * pointer overload of base64_decode hands its text to the string overload, so both end at the same
 * characters.
 */
#include "base/text_encodings.h"

#include <cstring>

const char abcd_chars[27] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char base64_chars[66] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

namespace {

// The value 0..63 of a Base64 character, or -1 ("=" and anything outside
// the alphabet end the text).
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// The byte 0x1F becomes "PB": 15 picks P, then 1 picks B.
std::string abcd_encode(const unsigned char* bytes, size_t length) {
  std::string text;
  text.reserve(2 * length);
  for (size_t i = 0; i < length; ++i) {
    text += abcd_chars[bytes[i] & 0x0F];
    text += abcd_chars[bytes[i] >> 4];
  }
  return text;
}

std::string base64_encode(const unsigned char* bytes, size_t length) {
  std::string text;
  text.reserve((length + 2) / 3 * 4);
  for (size_t i = 0; i < length; i += 3) {
    // Bytes beyond the end leave zero bits in the group and "=" in the text: the single byte 0x4D
    // gives indexes 19 and 16, hence "TQ==".
    const size_t n = length - i < 3 ? length - i : 3;
    uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
    if (n > 1) group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) group |= bytes[i + 2];
    text += base64_chars[(group >> 18) & 63];
    text += base64_chars[(group >> 12) & 63];
    text += n > 1 ? base64_chars[(group >> 6) & 63] : '=';
    text += n > 2 ? base64_chars[group & 63] : '=';
  }
  return text;
}

std::string base64_decode(const std::string& text) {
  std::string bytes;
  uint32_t group = 0;
  int count = 0;
  for (char c : text) {
    const int value = Base64Value(c);
    if (value < 0) break;
    group = (group << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      bytes += static_cast<char>(group >> 16);
      bytes += static_cast<char>(group >> 8);
      bytes += static_cast<char>(group);
      group = 0;
      count = 0;
    }
  }
  // Two characters carry 12 bits and three carry 18, so the shifts drop the 4 or 2 spare bits. One
  // leftover character holds too few bits for a byte and is ignored.
  if (count == 2) {
    bytes += static_cast<char>(group >> 4);
  } else if (count == 3) {
    bytes += static_cast<char>(group >> 10);
    bytes += static_cast<char>(group >> 2);
  }
  return bytes;
}

std::unique_ptr<unsigned char[]> base64_decode(const char* text, int* length) {
  const std::string bytes = base64_decode(std::string(text == nullptr ? "" : text));
  // The extra byte stays zero, as make_unique clears the array, so the result is terminated.
  auto out = std::make_unique<unsigned char[]>(bytes.size() + 1);
  std::memcpy(out.get(), bytes.data(), bytes.size());
  if (length != nullptr) *length = static_cast<int>(bytes.size());
  return out;
}
