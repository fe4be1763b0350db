// The three bit-level codes the ZUNL4 residual stream is made of: the
// split code of an integer whose upper bound both sides know, the bit-line
// code of a bit string whose number of ones both sides know, and the array
// code of non-negative integers whose bound and sum both sides know. The
// stream is a plain bit stream, filled from the least significant bit of
// each byte upwards.
//
// Readers never trust the stream: a reader stops at its end, and a count
// that cannot belong to a well-formed stream marks the reader failed; the
// caller then drops what it read.
#ifndef CODEC_ZUNL4_BIT_CODES_H
#define CODEC_ZUNL4_BIT_CODES_H

#include <cstdint>

// Writes bits into bytes [0, capacityBits / 8). Bits past the capacity are
// not stored; position still advances, so a caller sees the overrun and can
// rewind. Every bit is set or cleared explicitly: the buffer needs no
// clearing.
struct Zunl4BitWriter {
  uint8_t* data = nullptr;
  int64_t capacityBits = 0;
  int64_t position = 0;

  void Put(int bit) {
    if (position < capacityBits) {
      const uint8_t mask = static_cast<uint8_t>(1u << (position & 7));
      if (bit != 0) {
        data[position >> 3] |= mask;
      } else {
        data[position >> 3] &= static_cast<uint8_t>(~mask);
      }
    }
    ++position;
  }
};

// Reads bits from [0, endBits); reading past the end gives 0 bits and marks
// the reader failed.
struct Zunl4BitReader {
  const uint8_t* data = nullptr;
  int64_t endBits = 0;
  int64_t position = 0;
  bool failed = false;

  int Get() {
    if (position >= endBits) {
      failed = true;
      return 0;
    }
    const int bit = (data[position >> 3] >> (position & 7)) & 1;
    ++position;
    return bit;
  }
};

// Single bits of a byte array addressed as the stream addresses them.
inline int ZUNL4_GetBit(const uint8_t* bytes, int64_t index) { return (bytes[index >> 3] >> (index & 7)) & 1; }
inline void ZUNL4_SetBit(uint8_t* bytes, int64_t index) { bytes[index >> 3] |= static_cast<uint8_t>(1u << (index & 7)); }
inline void ZUNL4_ClrBit(uint8_t* bytes, int64_t index) {
  bytes[index >> 3] &= static_cast<uint8_t>(~(1u << (index & 7)));
}
inline void ZUNL4_VarBit(uint8_t* bytes, int64_t index, int value) {
  if (value != 0) {
    ZUNL4_SetBit(bytes, index);
  } else {
    ZUNL4_ClrBit(bytes, index);
  }
}

// Split code of value over 0..m (nothing for m <= 0; m = 2^j - 1 is value
// in j bits, most significant first).
void ZUNL4_Pack_Num(int64_t value, int64_t m, Zunl4BitWriter* writer);
int64_t ZUNL4_Unpack_Num(int64_t m, Zunl4BitReader* reader);

// Bit-line code of the n bits bits[0..n) (one byte per bit, 0 or 1) that
// hold k ones.
void ZUNL4_Pack_BitLine(const uint8_t* bits, int n, int k, Zunl4BitWriter* writer);
// Reads it into bits[0..n); false (and the reader failed) on a stream that
// cannot hold such a line.
bool ZUNL4_Unpack_BitLine(uint8_t* bits, int n, int k, Zunl4BitReader* reader);

// Array code of n non-negative values, each at most a, summing to s.
// The values must satisfy that (the coder relies on it).
void ZUNL4_Pack_Array(const int32_t* values, int n, int32_t a, int64_t s, Zunl4BitWriter* writer);
// Reads it into values[0..n); false (and the reader failed) when (n, a, s)
// cannot describe an array or the stream breaks off.
bool ZUNL4_Unpack_Array(int32_t* values, int n, int32_t a, int64_t s, Zunl4BitReader* reader);

#endif  // CODEC_ZUNL4_BIT_CODES_H
