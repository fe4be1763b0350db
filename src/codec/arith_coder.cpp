#include "codec/arith_coder.h"

#include <cstring>

namespace {

// The tables are part of the stream format; they are held as constants
// (xLog[k] = floor(98 ln(k + 1)), xExp[j] = floor(exp((j - 68) / 98)) + 1,
// both evaluated in double precision) so no thread ever sees them unfilled.
constexpr int16_t kLog[512] = {
    0, 67, 107, 135, 157, 175, 190, 203, 215, 225, 234, 243, 251, 258, 265, 271,
    277, 283, 288, 293, 298, 302, 307, 311, 315, 319, 322, 326, 329, 333, 336, 339,
    342, 345, 348, 351, 353, 356, 359, 361, 363, 366, 368, 370, 373, 375, 377, 379,
    381, 383, 385, 387, 389, 390, 392, 394, 396, 397, 399, 401, 402, 404, 406, 407,
    409, 410, 412, 413, 414, 416, 417, 419, 420, 421, 423, 424, 425, 426, 428, 429,
    430, 431, 433, 434, 435, 436, 437, 438, 439, 440, 442, 443, 444, 445, 446, 447,
    448, 449, 450, 451, 452, 453, 454, 455, 456, 457, 457, 458, 459, 460, 461, 462,
    463, 464, 465, 465, 466, 467, 468, 469, 469, 470, 471, 472, 473, 473, 474, 475,
    476, 477, 477, 478, 479, 479, 480, 481, 482, 482, 483, 484, 484, 485, 486, 487,
    487, 488, 489, 489, 490, 491, 491, 492, 492, 493, 494, 494, 495, 496, 496, 497,
    497, 498, 499, 499, 500, 500, 501, 502, 502, 503, 503, 504, 505, 505, 506, 506,
    507, 507, 508, 508, 509, 509, 510, 511, 511, 512, 512, 513, 513, 514, 514, 515,
    515, 516, 516, 517, 517, 518, 518, 519, 519, 520, 520, 521, 521, 522, 522, 523,
    523, 524, 524, 524, 525, 525, 526, 526, 527, 527, 528, 528, 529, 529, 529, 530,
    530, 531, 531, 532, 532, 532, 533, 533, 534, 534, 535, 535, 535, 536, 536, 537,
    537, 537, 538, 538, 539, 539, 539, 540, 540, 541, 541, 541, 542, 542, 543, 543,
    543, 544, 544, 544, 545, 545, 546, 546, 546, 547, 547, 547, 548, 548, 549, 549,
    549, 550, 550, 550, 551, 551, 551, 552, 552, 552, 553, 553, 553, 554, 554, 554,
    555, 555, 555, 556, 556, 556, 557, 557, 557, 558, 558, 558, 559, 559, 559, 560,
    560, 560, 561, 561, 561, 562, 562, 562, 563, 563, 563, 564, 564, 564, 564, 565,
    565, 565, 566, 566, 566, 567, 567, 567, 568, 568, 568, 568, 569, 569, 569, 570,
    570, 570, 570, 571, 571, 571, 572, 572, 572, 572, 573, 573, 573, 574, 574, 574,
    574, 575, 575, 575, 576, 576, 576, 576, 577, 577, 577, 577, 578, 578, 578, 578,
    579, 579, 579, 580, 580, 580, 580, 581, 581, 581, 581, 582, 582, 582, 582, 583,
    583, 583, 583, 584, 584, 584, 584, 585, 585, 585, 585, 586, 586, 586, 586, 587,
    587, 587, 587, 588, 588, 588, 588, 589, 589, 589, 589, 590, 590, 590, 590, 591,
    591, 591, 591, 591, 592, 592, 592, 592, 593, 593, 593, 593, 594, 594, 594, 594,
    594, 595, 595, 595, 595, 596, 596, 596, 596, 596, 597, 597, 597, 597, 598, 598,
    598, 598, 598, 599, 599, 599, 599, 600, 600, 600, 600, 600, 601, 601, 601, 601,
    601, 602, 602, 602, 602, 602, 603, 603, 603, 603, 604, 604, 604, 604, 604, 605,
    605, 605, 605, 605, 606, 606, 606, 606, 606, 607, 607, 607, 607, 607, 608, 608,
    608, 608, 608, 609, 609, 609, 609, 609, 610, 610, 610, 610, 610, 610, 611, 611,
};

constexpr uint8_t kExp[545] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4,
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
    4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
    5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9,
    9, 9, 9, 9, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 11,
    11, 11, 11, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13,
    14, 14, 14, 14, 14, 14, 14, 15, 15, 15, 15, 15, 15, 15, 16, 16, 16, 16, 16, 16,
    17, 17, 17, 17, 17, 17, 18, 18, 18, 18, 18, 18, 19, 19, 19, 19, 19, 20, 20, 20,
    20, 20, 21, 21, 21, 21, 21, 22, 22, 22, 22, 23, 23, 23, 23, 23, 24, 24, 24, 24,
    25, 25, 25, 25, 26, 26, 26, 26, 27, 27, 27, 28, 28, 28, 28, 29, 29, 29, 30, 30,
    30, 30, 31, 31, 31, 32, 32, 32, 33, 33, 33, 34, 34, 34, 35, 35, 35, 36, 36, 36,
    37, 37, 38, 38, 38, 39, 39, 39, 40, 40, 41, 41, 42, 42, 42, 43, 43, 44, 44, 45,
    45, 45, 46, 46, 47, 47, 48, 48, 49, 49, 50, 50, 51, 51, 52, 52, 53, 53, 54, 55,
    55, 56, 56, 57, 57, 58, 59, 59, 60, 60, 61, 62, 62, 63, 63, 64, 65, 65, 66, 67,
    67, 68, 69, 70, 70, 71, 72, 72, 73, 74, 75, 75, 76, 77, 78, 79, 79, 80, 81, 82,
    83, 83, 84, 85, 86, 87, 88, 89, 90, 91, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100,
    101, 102, 103, 104, 105, 106, 108, 109, 110, 111, 112, 113, 114, 115, 117, 118, 119, 120, 122, 123,
    124, 125, 127, 128, 129,
};

// self: the object being filled, whose address the row addresses take.
constexpr ACCodeTables MakeACCodeTables(const ACCodeTables* self) {
  ACCodeTables tables{};
  for (int k = 0; k < 512; ++k) tables.log[k] = kLog[k];
  for (int j = 0; j < 545; ++j) tables.exp[j] = kExp[j];
  static_assert(kNegatedExp + kExpRowOffset + 545 == sizeof(tables.paddedExp) / sizeof(tables.paddedExp[0]));
  static_assert(kExpRowOffset + 545 <= kNegatedExp);
  for (int j = 0; j < 545; ++j) {
    tables.paddedExp[kExpRowOffset + j] = kExp[j];
    tables.paddedExp[kNegatedExp + kExpRowOffset + j] = static_cast<uint8_t>(256 - kExp[j]);
  }
  tables.doubledExpRow[0] = self->paddedExp;
  tables.renormSteps[0] = 255;
  for (int r = 1; r < 256; ++r) {
    int steps = 0;
    while ((r << steps) < 128) ++steps;
    tables.renormSteps[r] = static_cast<uint8_t>(steps);
    tables.doubledRange[r] = static_cast<uint8_t>(r << steps);
    tables.doubledExpRow[r] = self->paddedExp + kLog[(r << steps) - 1];
  }
  tables.seenStep[0] = 0x0100;
  tables.seenStep[1] = 0x0001;
  tables.fullMark[0] = 0x1000;
  tables.fullMark[1] = 0x2000;
  tables.minorFlip[0] = 0;
  tables.minorFlip[1] = 0x8800;
  for (int zeros = 0; zeros < 256; ++zeros) {
    for (int ones = 0; ones < 256; ++ones) {
      const bool fewerZeros = zeros < ones;
      const int minorCount = fewerZeros ? zeros : ones;
      tables.summary[zeros << 8 | ones] =
          static_cast<uint16_t>((kSummaryBias + kLog[minorCount] - kLog[zeros + ones + 1]) |
                                (zeros == 255 ? 0x1000 : 0) | (ones == 255 ? 0x2000 : 0) |
                                (fewerZeros ? 0x8000 : 0x0800));
    }
  }
  return tables;
}

}  // namespace

// Filled at compile time: no thread ever sees it unfilled.
constinit const ACCodeTables kACCodeTables = MakeACCodeTables(&kACCodeTables);

// AC_DIV[k] = 32768 / (k + 2). A constant, so it is filled before any
// thread runs and no coder start ever writes it.
const int32_t AC_DIV[512] = {
    16384, 10922, 8192, 6553, 5461, 4681, 4096, 3640, 3276, 2978, 2730, 2520, 2340, 2184, 2048, 1927,
    1820, 1724, 1638, 1560, 1489, 1424, 1365, 1310, 1260, 1213, 1170, 1129, 1092, 1057, 1024, 992,
    963, 936, 910, 885, 862, 840, 819, 799, 780, 762, 744, 728, 712, 697, 682, 668,
    655, 642, 630, 618, 606, 595, 585, 574, 564, 555, 546, 537, 528, 520, 512, 504,
    496, 489, 481, 474, 468, 461, 455, 448, 442, 436, 431, 425, 420, 414, 409, 404,
    399, 394, 390, 385, 381, 376, 372, 368, 364, 360, 356, 352, 348, 344, 341, 337,
    334, 330, 327, 324, 321, 318, 315, 312, 309, 306, 303, 300, 297, 295, 292, 289,
    287, 284, 282, 280, 277, 275, 273, 270, 268, 266, 264, 262, 260, 258, 256, 254,
    252, 250, 248, 246, 244, 242, 240, 239, 237, 235, 234, 232, 230, 229, 227, 225,
    224, 222, 221, 219, 218, 217, 215, 214, 212, 211, 210, 208, 207, 206, 204, 203,
    202, 201, 199, 198, 197, 196, 195, 193, 192, 191, 190, 189, 188, 187, 186, 185,
    184, 183, 182, 181, 180, 179, 178, 177, 176, 175, 174, 173, 172, 171, 170, 169,
    168, 168, 167, 166, 165, 164, 163, 163, 162, 161, 160, 159, 159, 158, 157, 156,
    156, 155, 154, 153, 153, 152, 151, 151, 150, 149, 148, 148, 147, 146, 146, 145,
    144, 144, 143, 143, 142, 141, 141, 140, 140, 139, 138, 138, 137, 137, 136, 135,
    135, 134, 134, 133, 133, 132, 132, 131, 131, 130, 130, 129, 129, 128, 128, 127,
    127, 126, 126, 125, 125, 124, 124, 123, 123, 122, 122, 121, 121, 120, 120, 120,
    119, 119, 118, 118, 117, 117, 117, 116, 116, 115, 115, 114, 114, 114, 113, 113,
    112, 112, 112, 111, 111, 111, 110, 110, 109, 109, 109, 108, 108, 108, 107, 107,
    107, 106, 106, 106, 105, 105, 105, 104, 104, 104, 103, 103, 103, 102, 102, 102,
    101, 101, 101, 100, 100, 100, 99, 99, 99, 98, 98, 98, 98, 97, 97, 97,
    96, 96, 96, 96, 95, 95, 95, 94, 94, 94, 94, 93, 93, 93, 93, 92,
    92, 92, 92, 91, 91, 91, 91, 90, 90, 90, 90, 89, 89, 89, 89, 88,
    88, 88, 88, 87, 87, 87, 87, 86, 86, 86, 86, 86, 85, 85, 85, 85,
    84, 84, 84, 84, 84, 83, 83, 83, 83, 82, 82, 82, 82, 82, 81, 81,
    81, 81, 81, 80, 80, 80, 80, 80, 79, 79, 79, 79, 79, 78, 78, 78,
    78, 78, 78, 77, 77, 77, 77, 77, 76, 76, 76, 76, 76, 76, 75, 75,
    75, 75, 75, 74, 74, 74, 74, 74, 74, 73, 73, 73, 73, 73, 73, 72,
    72, 72, 72, 72, 72, 72, 71, 71, 71, 71, 71, 71, 70, 70, 70, 70,
    70, 70, 70, 69, 69, 69, 69, 69, 69, 68, 68, 68, 68, 68, 68, 68,
    67, 67, 67, 67, 67, 67, 67, 67, 66, 66, 66, 66, 66, 66, 66, 65,
    65, 65, 65, 65, 65, 65, 65, 64, 64, 64, 64, 64, 64, 64, 64, 63,
};

// Nothing is left to set up: every table is a constant.
void AC_Init() {}

void AC_Init_Context_Linear() {}

namespace {

// Sub-range of the minor symbol: about range x (minor + 1) / (total + 2),
// from table reads alone.
inline int AC_MinorRange(int range, int zeros, int ones) {
  const int minorCount = zeros < ones ? zeros : ones;
  return xExp[68 + xLog[range - 1] - xLog[zeros + ones + 1] + xLog[minorCount]];
}

constexpr uint32_t kLowMask = 0xFFFFFF;

// Counts one more b; a count already at 255 halves both counts instead.
inline void Adapt(uint8_t& zeros, uint8_t& ones, int bit) {
  uint8_t& seen = bit ? ones : zeros;
  if (seen < 255) {
    ++seen;
  } else {
    zeros >>= 1;
    ones >>= 1;
  }
}

inline void PutByte(ACBitCoder* coder, uint8_t byte) {
  CodecBitStream* s = coder->stream;
  uint8_t* at = s->buffer + s->bytePos;
  if (coder->end != nullptr && at >= coder->end) {
    coder->overrun = 1;  // over the caller's limit: count it, write nothing
  } else {
    *at = byte;
  }
  ++s->bytePos;
}

inline uint32_t GetByte(ACBitCoder* coder) {
  CodecBitStream* s = coder->stream;
  const uint8_t* at = s->buffer + s->bytePos;
  ++s->bytePos;
  if (coder->end != nullptr && at >= coder->end) {
    coder->overrun = 1;  // past the input: malformed, read as zero
    return 0;
  }
  return *at;
}

// At a byte boundary, on both sides: drop the byte just passed from low and
// clip the range so that no carry can ever reach a byte already written
// (low + range stays below 2^24). A clipped range may be far below 128.
inline void StartNextByte(ACBitCoder* c) {
  c->low &= kLowMask;
  c->shiftCount = -8;
  if (kLowMask - c->low < static_cast<uint32_t>(c->range)) {
    c->range = static_cast<int32_t>(kLowMask - c->low);
  }
}

// The doublings that bring the range back to 128 or more, in one step from
// its count of leading zeros, but never past the next byte boundary (where
// the range may be clipped and need more). A range of 0 doubles once at a
// time, as a bit-by-bit loop would.
inline int RenormSteps(const ACBitCoder* c) {
  const int need = c->range > 0 ? __builtin_clz(static_cast<uint32_t>(c->range)) - 24 : 1;
  const int room = -c->shiftCount;
  return need < room ? need : room;
}

inline void EncodeBit(ACBitCoder* c, uint8_t& zeros, uint8_t& ones, int bit) {
  const int minor = zeros < ones ? 0 : 1;
  const int s = AC_MinorRange(c->range, zeros, ones);
  if (bit != minor) {
    c->range -= s;
  } else {
    c->low += static_cast<uint32_t>(c->range - s);
    c->range = s;
  }
  Adapt(zeros, ones, bit);
  while (c->range < 128) {
    const int steps = RenormSteps(c);
    c->range <<= steps;
    c->low <<= steps;
    c->shiftCount += steps;
    if (c->shiftCount == 0) {
      PutByte(c, static_cast<uint8_t>(c->low >> 24));
      StartNextByte(c);
    }
  }
}

inline int DecodeBit(ACBitCoder* c, uint8_t& zeros, uint8_t& ones) {
  const int minor = zeros < ones ? 0 : 1;
  const int s = AC_MinorRange(c->range, zeros, ones);
  const uint32_t split = c->low + static_cast<uint32_t>(c->range - s);
  int bit;
  if (c->value < split) {
    bit = 1 - minor;
    c->range -= s;
  } else {
    bit = minor;
    c->low = split;
    c->range = s;
  }
  Adapt(zeros, ones, bit);
  while (c->range < 128) {
    const int steps = RenormSteps(c);
    c->range <<= steps;
    c->low <<= steps;
    c->value = (c->value << steps) | (c->pending >> (8 - steps));
    c->pending = (c->pending << steps) & 0xFF;
    c->shiftCount += steps;
    if (c->shiftCount == 0) {
      c->pending = GetByte(c);
      c->value &= kLowMask;
      StartNextByte(c);
    }
  }
  return bit;
}

// A context word keeps the ones in its low byte and the zeros in its high byte.
inline void SplitWord(uint16_t word, uint8_t& zeros, uint8_t& ones) {
  zeros = static_cast<uint8_t>(word >> 8);
  ones = static_cast<uint8_t>(word & 0xFF);
}
inline uint16_t JoinWord(uint8_t zeros, uint8_t ones) {
  return static_cast<uint16_t>((zeros << 8) | ones);
}

}  // namespace

void AC_Init_Coder(ACBitCoder* coder, CodecBitStream* stream) {
  AC_Init();
  coder->range = 255;
  coder->low = 0;
  coder->shiftCount = -24;
  coder->pending = 0;
  coder->value = 0;
  std::memset(coder->contexts, 0, sizeof(coder->contexts));
  coder->stream = stream;
  coder->end = nullptr;
  coder->overrun = 0;
}

namespace {

inline ACEncoderRegisters RenormFrom(ACBitCoder* coder, ACEncoderRegisters r) {
  // The coding step comes here only when the doublings the range needs
  // reach the byte boundary (a range of 0 needs them all), so the doublings
  // up to the boundary are taken at once, as the step-by-step coder takes
  // them one by one.
  for (;;) {
    r.range <<= r.room;
    r.low <<= r.room;
    PutByte(coder, static_cast<uint8_t>(r.low >> 24));
    // StartNextByte on the registers.
    r.low &= kLowMask;
    if (kLowMask - r.low < r.range) r.range = kLowMask - r.low;
    // Inside the new byte a range of 1..255 needs at most 7 doublings. (The
    // clip cannot give 0: the doublings leave the last bit of low 0; a
    // range of 0 would go round to the next boundary.)
    const uint32_t need = kACCodeTables.renormSteps[r.range];
    if (need < 8) {
      r.range <<= need;
      r.low <<= need;
      r.room = 8 - need;
      return r;
    }
    r.room = 8;
  }
}

}  // namespace

ACBoundaryResult AC_Encode_Boundary(ACBitCoder* coder, uint32_t next, uint32_t low, uint32_t room) {
  const ACEncoderRegisters r = RenormFrom(coder, {next, low, room});
  coder->low = r.low;
  coder->shiftCount = -static_cast<int32_t>(r.room);
  return {r.range, kRangeLogBias + kACCodeTables.log[r.range - 1]};
}

void AC_HalveCounts(uint16_t* context) { *context = static_cast<uint16_t>((*context >> 1) & 0x7F7Fu); }

void AC_Encode_Bit(ACBitCoder* coder, uint8_t* zeros, uint8_t* ones, int bit) {
  EncodeBit(coder, *zeros, *ones, bit != 0);
}

void AC_Code_BitArray(ACBitCoder* coder, const uint16_t* values, int count) {
  ACEncoderRun run(coder);
  for (int i = 0; i < count; ++i) {
    const uint16_t v = values[i];
    run.Code(v, (v & kACDecisionBit) != 0 ? 1 : 0);
  }
  run.Finish();
}

void AC_Flush_Coder(ACBitCoder* coder) {
  const uint32_t out = coder->low << (-coder->shiftCount);
  for (int shift = 24; shift >= 0; shift -= 8) PutByte(coder, static_cast<uint8_t>(out >> shift));
}

void AC_Init_Decoder(ACBitCoder* coder, CodecBitStream* stream, const uint8_t* end) {
  AC_Init();
  coder->range = 255;
  coder->low = 0;
  coder->shiftCount = -8;
  std::memset(coder->contexts, 0, sizeof(coder->contexts));
  coder->stream = stream;
  coder->end = end;
  coder->overrun = 0;
  coder->value = GetByte(coder);
  coder->pending = GetByte(coder);
}

int AC_Decode_Bit(ACBitCoder* coder, uint16_t* context) {
  uint8_t zeros, ones;
  SplitWord(*context, zeros, ones);
  const int bit = DecodeBit(coder, zeros, ones);
  *context = JoinWord(zeros, ones);
  return bit;
}

int AC_Decode_Bit(ACBitCoder* coder, uint8_t* zeros, uint8_t* ones) {
  return DecodeBit(coder, *zeros, *ones);
}
