/*
 * Formats numbers, splits, trims and escapes text, and checks or cuts UTF-8 by the high bits of
 * its bytes. The short functions rest on fuller ones: lz2 and lz6 on the formatted sint,
 * DottedAddress on inet_ntoa, LimitUtf8Text on Utf8CutLength and isEqual on isSubSet. No call
 * leaves state behind for the next; tokenize and inet_ntoa fill storage the caller owns, and
 * memstr returns a pointer into the caller's memory.
 */
#include "base/text_utilities.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

std::string sint(int n, const char* format) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, n);
  return buffer;
}

std::string sint(uint64_t n) {
  // Cut into the part above 10^9 and three groups of three digits; the
  // highest non-zero part is written plainly, every lower group with its
  // leading zeros.
  const uint64_t parts[4] = {n / 1000000000u, n / 1000000u % 1000u, n / 1000u % 1000u, n % 1000u};
  std::string text;
  char group[32];
  for (uint64_t part : parts) {
    // The text stays empty until the first non-zero part: 5000042 splits into 0, 5, 0 and 42 and
    // is written as "5", "000", "042".
    if (text.empty()) {
      if (part == 0) continue;
      std::snprintf(group, sizeof group, "%" PRIu64, part);
    } else {
      std::snprintf(group, sizeof group, "%03" PRIu64, part);
    }
    text += group;
  }
  return text.empty() ? "0" : text;
}

void tokenize(const std::string& text, std::vector<std::string>& tokens, const std::string& delimiters) {
  tokens.clear();
  size_t start = text.find_first_not_of(delimiters);
  while (start != std::string::npos && start < text.size()) {
    const size_t end = text.find_first_of(delimiters, start);
    if (end == std::string::npos) {
      tokens.push_back(text.substr(start));
      break;
    }
    tokens.push_back(text.substr(start, end - start));
    // Steps over just one delimiter, so "a,,b" split at "," gives "a", "" and "b".
    start = end + 1;
  }
}

std::string unTrimString(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string strtolower(const std::string& text) {
  std::string out(text);
  // tolower is undefined for negative values other than EOF, so bytes from 0x80 up must pass
  // through unsigned char first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

char* inet_ntoa(uint32_t address, char* buffer) {
  unsigned char bytes[4];
  std::memcpy(bytes, &address, sizeof bytes);  // the address as it lies in memory
  std::snprintf(buffer, 16, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
  return buffer;
}

std::string DottedAddress(uint32_t address) {
  char text[16];
  return inet_ntoa(address, text);
}

std::string str_replace(const std::string& text, const std::string& search) {
  // An empty search would match even at the end of the text, and the loop would append forever.
  if (search.empty()) return text;
  static const std::string kQuote = "&quot;";
  std::string out(text);
  size_t at = out.find(search);
  while (at != std::string::npos) {
    out.replace(at, 1, kQuote);
    // Resumes behind the inserted entity; otherwise a search for "&" would find the one just
    // written and never finish.
    at = out.find(search, at + kQuote.size());
  }
  return out;
}

// A single pass over the source never sees its own output, so the ampersands of the entities are
// not escaped again. A null text gives an empty string.
std::string specialchars_encode(const char* text) {
  std::string out;
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += *p;
    }
  }
  return out;
}

const char* memstr(const char* memory, const char* text, size_t length) {
  const size_t n = std::strlen(text);
  if (memory == nullptr || n > length) return nullptr;
  // The bound keeps each comparison inside memory, which may contain zero bytes. An empty text
  // matches at the first byte.
  for (size_t i = 0; i + n <= length; ++i) {
    if (std::memcmp(memory + i, text, n) == 0) return memory + i;
  }
  return nullptr;
}

int is_utf8(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    int following;
    // The lead byte's high bits tell how many continuation bytes must follow: 0xE2 masked with
    // 0xF0 is 0xE0, so two.
    if (*p < 0x80) {
      following = 0;
    } else if ((*p & 0xE0) == 0xC0) {
      following = 1;
    } else if ((*p & 0xF0) == 0xE0) {
      following = 2;
    } else if ((*p & 0xF8) == 0xF0) {
      following = 3;
    } else {
      return 0;
    }
    ++p;
    for (int i = 0; i < following; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return 0;  // also stops at the terminating zero
    }
  }
  return 1;
}

size_t Utf8CutLength(const char* text, size_t length, size_t maxBytes) {
  if (length <= maxBytes) return length;
  // text[end] is the first byte left out, and it exists because length exceeds maxBytes. For the
  // bytes 61 C3 A9 cut to 2, A9 is a continuation byte, so the cut moves back to 1 and drops the
  // whole character.
  size_t end = maxBytes;
  // A continuation byte at the cut belongs to a character begun before it.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end--;
  return end;
}

std::string LimitUtf8Text(const std::string& text, size_t maxBytes) {
  return text.substr(0, Utf8CutLength(text.data(), text.size(), maxBytes));
}

// Order and repetition do not count: several equal values in a may match the same element of b.
int isSubSet(const std::vector<int>& a, const std::vector<int>& b) {
  if (a.size() > b.size()) return 0;
  for (int v : a) {
    if (std::find(b.begin(), b.end(), v) == b.end()) return 0;
  }
  return 1;
}

int isEqual(const std::vector<int>& a, const std::vector<int>& b) {
  return a.size() == b.size() && isSubSet(a, b) ? 1 : 0;
}

std::string MakeLower(const std::string& text) { return strtolower(text); }

std::string int2str(int32_t n) {
  // Shifting the unsigned value avoids sign extension; 0x01020304 gives the bytes 1, 2, 3, 4.
  const auto u = static_cast<uint32_t>(n);
  return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8), static_cast<char>(u)};
}

std::string lz2(int n) { return sint(n, "%02d"); }

std::string lz6(int n) { return sint(n, "%06d"); }

std::string DecTrim(const std::string& text, const std::string& characters) {
  // Characters outside the set survive between the two ends: "ab12c3d" with the digits as
  // characters gives "12c3".
  const size_t first = text.find_first_of(characters);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_of(characters) - first + 1);
}
