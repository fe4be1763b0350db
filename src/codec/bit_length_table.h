// The bit-length table of the compressor: Class2048[v] = floor(log2 v) for
// v = 1..8191, Class2048[0] = 0. A compile-time constant, complete before
// any code runs.
#ifndef CODEC_BIT_LENGTH_TABLE_H
#define CODEC_BIT_LENGTH_TABLE_H

#include <cstdint>

struct BitLengthTable {
  uint8_t entries[8192];
};

constexpr BitLengthTable MakeClass2048() {
  BitLengthTable table{};
  int bits = 0;
  for (int v = 1; v < 8192; ++v) {
    if (v >= (2 << bits)) ++bits;
    table.entries[v] = static_cast<uint8_t>(bits);
  }
  return table;
}

inline constexpr BitLengthTable kBitLengthTable = MakeClass2048();
inline constexpr const uint8_t (&Class2048)[8192] = kBitLengthTable.entries;

#endif  // CODEC_BIT_LENGTH_TABLE_H
