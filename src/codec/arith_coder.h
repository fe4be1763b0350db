// Adaptive binary arithmetic coder (carry-less range coder, 8-bit range,
// 24-bit low register) and its bit-array front end. Every step is part of
// the stream format: the remote decoder mirrors it bit for bit.
#ifndef CODEC_ARITH_CODER_H
#define CODEC_ARITH_CODER_H

#include <cstddef>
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

// The coder's constant tables in one record, so that the inlined coding
// step reaches every one of them from a single base address: as separate
// objects each costs an address computation per decision once the
// registers run short.
struct ACCodeTables {
  int16_t log[512];  // xLog below
  uint8_t exp[545];  // xExp below
  // Doublings that bring a range of 1..255 back to 128 or more; a range of
  // 0 (possible only after a clipped byte boundary) is marked 255 so that
  // it always takes the step-by-step path.
  uint8_t renormSteps[256];
  // Per range r = 1..255 just chosen, read beside renormSteps[r]: the
  // range its doublings give, r << renormSteps[r], and where the next
  // decision finds exp for it: a row of paddedExp that a summary's bits
  // 0..9 index directly, row[summary & 0x3FF] = exp[kRangeLogBias +
  // xLog[(r << renormSteps[r]) - 1] + (summary & 0x3FF)], and
  // row[kNegatedExp + q] = 256 - row[q] for the masked step. The row is an
  // address, so the next decision's exp read takes it as it comes, with no
  // addition of the tables' base. The decisions form one chain through the
  // range (exp read, subtraction, row read, exp read...), and this takes a
  // table read, a shift and two additions off each link. Entry 0 is unused.
  uint8_t doubledRange[256];
  const uint8_t* doubledExpRow[256];
  // exp again, behind kExpRowOffset entries that are never read: the rows
  // start at paddedExp + xLog[r - 1], r = 1..255; kNegatedExp entries on,
  // 256 - exp (the entries between are never read). Bytes, not wider
  // entries: a read through a scaled index waits a cycle longer.
  uint8_t paddedExp[2048 + 1088];
  // Per coded bit (0 or 1): the step of the context word that counts one
  // more of it, and the summary's mark of its count at 255.
  uint16_t seenStep[2];
  uint16_t fullMark[2];
  // Per coded bit: what turns the summary's bits 11 and 15 from those of
  // a 0 into those of the bit.
  uint16_t minorFlip[2];
  // Per context word (zeros seen in the high byte, ones in the low byte),
  // all that the coding step needs of its counts, in one read instead of
  // splitting the word, comparing the counts and two logarithm reads per
  // decision: bits 0..9 kSummaryBias + xLog[smaller count] - xLog[total + 1],
  // bit 11 not fewer zeros than ones (a 0 takes the major sub-range), bit
  // 12 + b the count of bit b at 255, bit 15 fewer zeros than ones.
  uint16_t summary[65536];
};
// The bias that keeps a summary's logarithm difference (-543..-67) positive.
constexpr int kSummaryBias = 611;
// exp's index is 68 + xLog[range - 1] + the difference: what is left of it
// once the summary's bias is taken out.
constexpr int kRangeLogBias = 68 - kSummaryBias;
// Where exp starts inside paddedExp.
constexpr int kExpRowOffset = -kRangeLogBias;
// Where a row's negated entries start: summary bit 11, so that flipping
// bits 11 and 15 together turns the summary of a 0 into that of a 1.
constexpr int kNegatedExp = 2048;
extern const ACCodeTables kACCodeTables;

// xLog[k] = floor(98 ln(k + 1)), k = 0..511.
inline constexpr const int16_t (&xLog)[512] = kACCodeTables.log;
// xExp[j] = floor(exp((j - 68) / 98)) + 1, j = 0..544.
inline constexpr const uint8_t (&xExp)[545] = kACCodeTables.exp;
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

// Halves both counts of a context word; the rare step of a count at 255.
[[gnu::cold]] void AC_HalveCounts(uint16_t* context);

// The encoder's three registers as plain values, so that a run of decisions
// keeps them in machine registers: room is -shiftCount, the doublings left
// before the next byte boundary (1..24).
struct ACEncoderRegisters {
  uint32_t range;
  uint32_t low;
  uint32_t room;
};

// The renormalisation of the encoder when the doublings the range needs
// reach the byte boundary (or the range is 0; the coding step itself takes
// the usual crossing and comes here only then): from the range just chosen
// (next), low and room, writes each completed byte and leaves the new
// registers, those of the step-by-step coder: low and room in the coder's
// low and shiftCount, the range and the term of its logarithm
// (kRangeLogBias + xLog[range - 1]) returned in registers. (As one record
// of the three registers, passed and returned, they went through memory
// both ways, two stores read back as one word.)
struct ACBoundaryResult {
  size_t range;
  ptrdiff_t logTerm;
};
ACBoundaryResult AC_Encode_Boundary(ACBitCoder* coder, uint32_t next, uint32_t low, uint32_t room);

// A run of decisions into one coder with its registers held in locals:
// construct, Code as often as needed, then Finish before the coder is used
// through any other call. The bytes are those of the step-by-step coder
// (the two-count AC_Encode_Bit) and of the independent model under tests.
class ACEncoderRun {
 public:
  explicit ACEncoderRun(ACBitCoder* coder)
      : coder_(coder),
        range_(static_cast<uint32_t>(coder->range)),
        low_(coder->low),
        room_(static_cast<uint32_t>(-coder->shiftCount)),
        expRow_(kACCodeTables.paddedExp + kACCodeTables.log[range_ - 1]) {}
  ACEncoderRun(const ACEncoderRun&) = delete;
  ACEncoderRun& operator=(const ACEncoderRun&) = delete;

  void Finish() {
    coder_->range = static_cast<int32_t>(range_);
    coder_->low = low_;
    coder_->shiftCount = -static_cast<int32_t>(room_);
  }

  // One decision in the coder's context number (0..1023).
  inline void Code(int context, int bit) { Code(&coder_->contexts[context & kACContextMask], bit); }

  // One decision in the context word *context; bit is 0 or 1. Only a
  // saturated count and a byte boundary, both rare, take a branch.
  inline void Code(uint16_t* context, int bit) { Step<false>(context, bit); }

  // The same decision for a bit close to even odds (a sign, a magnitude's
  // lower bits): the sub-range is chosen by masks, not by a branch that is
  // mispredicted about every other time (measured: the coefficient coder
  // 9% faster with its signs and magnitude bits coded so, though each such
  // decision takes three instructions more).
  inline void CodeEvenOdds(int context, int bit) {
    Step<true>(&coder_->contexts[context & kACContextMask], bit);
  }
  inline void CodeEvenOdds(uint16_t* context, int bit) { Step<true>(context, bit); }

 private:
  template <bool kByMask>
  [[gnu::always_inline]] inline void Step(uint16_t* context, int bit) {
    const uint32_t word = *context;
    const ACCodeTables& t = kACCodeTables;
    const uint32_t summary = t.summary[word];
    const uint32_t b = static_cast<uint32_t>(bit);
    // The minor symbol is 0 when fewer zeros than ones were seen, else 1;
    // the coder takes the minor sub-range when the bit differs from that
    // comparison. Left to itself the compiler makes the choice a branch; it
    // is taken as seldom as the minor symbol is coded, so it is mostly
    // predicted, and measured faster than the masks that chose without one
    // (fewer instructions, and the next decision's range waits on no mask)
    // except for bits close to even odds.
    size_t next;
    if constexpr (kByMask) {
      // The summary with bits 11 and 15 flipped for a 1: bit 15 then says
      // whether the minor sub-range is taken, and bit 11, set for the
      // major one, reads 256 - s instead of s. The sub-range chosen is that
      // entry plus 0 or the range less 256, so the next decision waits on
      // the read and one addition, as after a predicted branch (a select
      // on s put three more steps on that chain: measured 0.7% faster).
      const uint32_t flip = __builtin_constant_p(b) ? b * 0x8800u : t.minorFlip[b];
      const uint32_t chosen = summary ^ flip;
      const size_t entry = expRow_[chosen & 0xFFF];
      const size_t minorMask = size_t{0} - static_cast<size_t>(chosen >> 15);
      next = ((range_ - 256) & ~minorMask) + entry;
      low_ += static_cast<uint32_t>((range_ - entry) & minorMask);
    } else {
      const uint32_t fewerZeros = summary >> 15;
      const size_t s = static_cast<size_t>(expRow_[summary & 0x3FF]);
      const size_t major = range_ - s;
      const bool takeMinor = (b ^ fewerZeros) != 0;
      low_ += takeMinor ? static_cast<uint32_t>(major) : 0u;
      next = takeMinor ? s : major;
    }
    // One more of the coded bit (ones in the low byte, zeros in the high
    // one); a count at 255 halves both counts instead. The step comes from
    // the bit by table, not by arithmetic on it. The halving is out of
    // line: inline, the compiler turns the two stores into a select and
    // pays for the halving on every decision.
    // A bit known where the step is inlined tests its mark as a constant;
    // a bit that varies reads it (one test with the table entry, not a
    // shift of a constant and a test).
    const uint32_t fullMark = __builtin_constant_p(b) ? 0x1000u << b : t.fullMark[b];
    if (__builtin_expect((summary & fullMark) == 0, 1)) {
      *context = static_cast<uint16_t>(word + t.seenStep[b]);
    } else {
      AC_HalveCounts(context);
    }
    // Doublings back to 128 or more, in one step when they stay inside the
    // current byte; otherwise the step-by-step path.
    const uint32_t need = t.renormSteps[next];
    if (__builtin_expect(need < room_, 1)) {
      range_ = t.doubledRange[next];
      expRow_ = t.doubledExpRow[next];
      low_ <<= need;
      room_ -= need;
    } else {
      CrossByte(next);
    }
  }

  // The doublings that reach the byte boundary (one in eight decisions
  // close to even odds comes here). The usual crossing, one byte out and a
  // range of 1..255 left, is taken here; out of line (a call, and the
  // registers back through the coder's memory) it cost a quarter of the
  // coding step's instructions on busy blocks. A range of 0 goes on to the
  // next boundary out of line.
  [[gnu::always_inline]] inline void CrossByte(size_t next) {
    const ACCodeTables& t = kACCodeTables;
    // need >= room, so the range doubled up to the boundary stays below 256.
    uint32_t low = low_ << room_;
    uint32_t range = static_cast<uint32_t>(next) << room_;
    CodecBitStream* s = coder_->stream;
    uint8_t* at = s->buffer + s->bytePos;
    if (__builtin_expect(coder_->end == nullptr || at < coder_->end, 1)) {
      *at = static_cast<uint8_t>(low >> 24);
    } else {
      coder_->overrun = 1;  // over the caller's limit: count it, write nothing
    }
    ++s->bytePos;
    // No carry may reach the byte just written: low + range stays below 2^24.
    low &= 0xFFFFFFu;
    const uint32_t headroom = 0xFFFFFFu - low;
    if (headroom < range) range = headroom;
    const uint32_t need = t.renormSteps[range];
    if (__builtin_expect(need < 8, 1)) {
      range_ = t.doubledRange[range];
      expRow_ = t.doubledExpRow[range];
      low_ = low << need;
      room_ = 8 - need;
    } else {
      const ACBoundaryResult r = AC_Encode_Boundary(coder_, range, low, 8);
      range_ = r.range;
      expRow_ = t.paddedExp + kExpRowOffset + r.logTerm;
      low_ = coder_->low;
      room_ = static_cast<uint32_t>(-coder_->shiftCount);
    }
  }

  ACBitCoder* coder_;
  // The registers; the range kept as wide as an address, so it indexes
  // the tables without a widening step per decision.
  size_t range_;
  uint32_t low_;
  uint32_t room_;
  // The row of paddedExp for range_ (see doubledExpRow).
  const uint8_t* expRow_;
};

inline void AC_Encode_Bit(ACBitCoder* coder, uint16_t* context, int bit) {
  ACEncoderRun run(coder);
  run.Code(context, bit != 0 ? 1 : 0);
  run.Finish();
}

#endif  // CODEC_ARITH_CODER_H
