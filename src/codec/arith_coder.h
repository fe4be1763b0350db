// Adaptive binary arithmetic coder (carry-less range coder, 8-bit range,
// 24-bit low register) and its bit-array front end. Every step is part of
// the stream format: the remote decoder mirrors it bit for bit.
#ifndef CODEC_ARITH_CODER_H
#define CODEC_ARITH_CODER_H

#include <cstdint>

// The codec's byte and bit work buffer. Bit fields are appended least
// significant bit first; the arithmetic coder appends whole bytes at bytePos.
// The buffer belongs to whoever set the record up.
struct CodecBitStream {
  int32_t bitPos;    // bit position inside the current byte (0..7)
  int32_t bytePos;   // next byte to write or read
  uint8_t* buffer;
};

// Number of context words of one bit-array coder.
constexpr int kACBitContexts = 1024;

// State of one bit-array coder or decoder. Lives in the caller's frame and
// owns nothing.
struct ACBitCoder {
  uint16_t contexts[kACBitContexts];  // low byte: ones seen, high byte: zeros seen
  int32_t range;                      // 128..255 between decisions
  uint32_t low;                       // 24-bit low register
  int32_t shiftCount;                 // doublings up to the next byte boundary
  uint32_t pending;                   // decoder: next input byte, bits taken MSB first
  uint32_t value;                     // decoder: code value
  CodecBitStream* stream;
  // Decoder: the end of the readable input; bytes at or past it read as 0
  // and set overrun, so malformed input is detected, never over-read.
  // Encoder: the end of the writable output; bytes at or past it are
  // counted but not written, and set overrun. Null: unbounded.
  const uint8_t* end;
  int32_t overrun;
};

// A decision value: bit 15 the bit to code, bits 0..9 the context number;
// bits 10..14 are ignored.
constexpr uint16_t kACDecisionBit = 0x8000;
constexpr uint16_t kACContextMask = 0x03FF;

// xLog[k] = floor(98 ln(k + 1)), k = 0..511.
extern const int16_t xLog[512];
// xExp[j] = floor(exp((j - 68) / 98)) + 1, j = 0..544.
extern const uint8_t xExp[545];
// AC_DIV[k] = 32768 / (k + 2); no coding step reads it.
extern const int32_t AC_DIV[512];

// Kept for the coder's interface: the tables are constants, complete before
// any thread runs, so coder starts on several threads never race on them.
void AC_Init();
// Kept for the coder's interface: there is nothing to set up.
void AC_Init_Context_Linear();

// Encoder: start, code one or more arrays, flush (4 bytes at least).
void AC_Init_Coder(ACBitCoder* coder, CodecBitStream* stream);
void AC_Code_BitArray(ACBitCoder* coder, const uint16_t* values, int count);
void AC_Flush_Coder(ACBitCoder* coder);
// Codes one decision in the context word *context (defined below: the hot
// path is inlined into the coders that call it per decision).
inline void AC_Encode_Bit(ACBitCoder* coder, uint16_t* context, int bit);
// Codes one decision in a context kept as two separate counts.
void AC_Encode_Bit(ACBitCoder* coder, uint8_t* zeros, uint8_t* ones, int bit);
// The renormalisation of the encoder when it reaches a byte boundary or the
// range is 0: doubles step by step, writing each completed byte.
void AC_Encode_RenormSlow(ACBitCoder* coder);

// Decoder: reads two bytes at the stream's position. end bounds the input
// (null: unbounded).
void AC_Init_Decoder(ACBitCoder* coder, CodecBitStream* stream, const uint8_t* end = nullptr);
// Decodes one decision in the context word *context and returns the bit.
int AC_Decode_Bit(ACBitCoder* coder, uint16_t* context);
// Decodes one decision in a context kept as two separate counts.
int AC_Decode_Bit(ACBitCoder* coder, uint8_t* zeros, uint8_t* ones);
// Decodes one decision in the coder's own context number (0..1023).
inline int AC_Decode_Decision(ACBitCoder* coder, int context) {
  return AC_Decode_Bit(coder, &coder->contexts[context & kACContextMask]);
}

// The encoder's hot path. The choice between the two sub-ranges, the count
// update and the renormalisation inside a byte are computed without a
// branch on the coded bit: the bit is unpredictable, the byte boundary and a
// saturated count are rare. The bytes are those of the step-by-step coder.
inline void AC_Encode_Bit(ACBitCoder* coder, uint16_t* context, int bit) {
  const uint32_t word = *context;
  const int zeros = static_cast<int>(word >> 8);
  const int ones = static_cast<int>(word & 0xFF);
  const int minorCount = zeros < ones ? zeros : ones;
  const int minor = zeros < ones ? 0 : 1;
  const int32_t range = coder->range;
  const int32_t s = xExp[68 + xLog[range - 1] - xLog[zeros + ones + 1] + xLog[minorCount]];
  const int32_t major = range - s;
  const uint32_t takeMinor = 0u - static_cast<uint32_t>((bit != 0) == (minor != 0));
  coder->low += static_cast<uint32_t>(major) & takeMinor;
  const int32_t next = static_cast<int32_t>((static_cast<uint32_t>(s) & takeMinor) |
                                            (static_cast<uint32_t>(major) & ~takeMinor));
  // One more of the coded bit; a count at 255 halves both counts instead.
  const int seen = bit ? ones : zeros;
  if (__builtin_expect(seen < 255, 1)) {
    *context = static_cast<uint16_t>(word + (bit ? 1u : 0x100u));
  } else {
    *context = static_cast<uint16_t>((word >> 1) & 0x7F7Fu);
  }
  // Doublings back to 128 or more (0 when it already is), when they stay
  // inside the current byte; otherwise the step-by-step path.
  const int need = __builtin_clz(static_cast<uint32_t>(next) | 1u) - 24;
  coder->range = next;
  if (__builtin_expect(need < -coder->shiftCount && next != 0, 1)) {
    coder->range = next << need;
    coder->low <<= need;
    coder->shiftCount += need;
  } else {
    AC_Encode_RenormSlow(coder);
  }
}

#endif  // CODEC_ARITH_CODER_H
