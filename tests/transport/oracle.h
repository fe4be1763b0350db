// Outside oracles for the transport tests: Debian tools and the Python
// models beside this file, run in a private temporary folder.
#ifndef TESTS_TRANSPORT_ORACLE_H
#define TESTS_TRANSPORT_ORACLE_H

#include <cstdio>
#include <string>
#include <vector>

#include "base/temp_folder.h"

// Turns bytes into lowercase hex text and back, writes and reads whole files, and makes repeatable
// test data. The helpers keep no state between calls, and FromHex undoes Hex.
inline std::string Hex(const unsigned char* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; i++) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}

inline std::string Hex(const std::vector<unsigned char>& data) { return Hex(data.data(), data.size()); }

inline std::vector<unsigned char> FromHex(const std::string& text) {
  std::vector<unsigned char> bytes;
  // Testing i + 1 drops an odd last digit, so "b6f" gives the single byte 0xb6; a pair such as
  // "zz" makes std::stoi throw.
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

inline bool WriteBytes(const std::string& path, const void* data, size_t n) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = fwrite(data, 1, n, file) == n;
  // fclose comes first so that the file is closed even after a short write; it also flushes, so a
  // write error may show only here.
  return fclose(file) == 0 && ok;
}

inline std::vector<unsigned char> ReadBytes(const std::string& path) {
  const std::string text = ReadFileText(path);
  return std::vector<unsigned char>(text.begin(), text.end());
}

// Deterministic test bytes (a small linear congruential generator).
inline std::vector<unsigned char> TestBytes(size_t n, unsigned seed) {
  std::vector<unsigned char> bytes(n);
  unsigned state = seed * 2654435761u + 12345u;
  for (auto& b : bytes) {
    state = state * 1103515245u + 12345u;
    // The lowest bits of such a generator repeat after a few steps, so bits 16 to 23 are used.
    b = static_cast<unsigned char>(state >> 16);
  }
  return bytes;
}

#endif  // TESTS_TRANSPORT_ORACLE_H
