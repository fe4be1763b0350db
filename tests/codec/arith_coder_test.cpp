#include "codec/arith_coder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "codec/entropy_golden.h"
#include "oracle_tools.h"

namespace {

struct Encoded {
  std::vector<uint8_t> bytes;
  int doublings;  // total doublings of the encoder, derived from its state
};

Encoded EncodeArray(const std::vector<uint16_t>& values) {
  std::vector<uint8_t> buffer(values.size() * 2 + 16);
  CodecBitStream stream{0, 0, buffer.data()};
  ACBitCoder coder;
  AC_Init_Coder(&coder, &stream);
  AC_Code_BitArray(&coder, values.data(), static_cast<int>(values.size()));
  // Bytes out so far and the shift count give the doublings: 24 to the
  // first byte, 8 per further byte.
  const int emitted = stream.bytePos;
  const int doublings = emitted == 0 ? 24 + coder.shiftCount : 24 + 8 * emitted + coder.shiftCount;
  AC_Flush_Coder(&coder);
  buffer.resize(static_cast<size_t>(stream.bytePos));
  return {buffer, doublings};
}

// Decodes count decisions in the contexts of values; returns the bits and
// the bytes the decoder read.
std::vector<int> DecodeArray(const std::vector<uint8_t>& bytes, const std::vector<uint16_t>& values,
                             int* consumed) {
  CodecBitStream stream{0, 0, const_cast<uint8_t*>(bytes.data())};
  ACBitCoder coder;
  AC_Init_Decoder(&coder, &stream, bytes.data() + bytes.size());
  std::vector<int> bits;
  for (uint16_t v : values) bits.push_back(AC_Decode_Decision(&coder, v & kACContextMask));
  EXPECT_EQ(coder.overrun, 0);
  *consumed = stream.bytePos;
  return bits;
}

TEST(ArithCoderTables, MatchTheirFormulasAndTellingValues) {
  for (int k = 0; k < 512; ++k) ASSERT_EQ(xLog[k], std::floor(98.0 * std::log(k + 1.0))) << k;
  for (int j = 0; j < 545; ++j) ASSERT_EQ(xExp[j], std::floor(std::exp((j - 68) / 98.0)) + 1) << j;
  EXPECT_EQ(xLog[1], 67);
  EXPECT_EQ(xLog[254], 543);
  EXPECT_EQ(xLog[511], 611);
  EXPECT_EQ(xExp[67], 1);
  EXPECT_EQ(xExp[68], 2);
  EXPECT_EQ(xExp[544], 129);
  AC_Init();
  EXPECT_EQ(AC_DIV[0], 16384);
  EXPECT_EQ(AC_DIV[511], 32768 / 513);
}

// The row the coding step takes for the range it just chose: the range
// doubled back to 128 or more, and exp read at row + q for every q a
// summary can hold (its logarithm difference -543..-67 plus the bias),
// against xExp at the doubled range's logarithm, and 256 less it at
// row + kNegatedExp + q, with every read inside the padded copies.
TEST(ArithCoderTables, DoubledRowsReadExpAtTheDoubledRange) {
  const ACCodeTables& t = kACCodeTables;
  for (int r = 1; r < 256; ++r) {
    int doubled = r;
    while (doubled < 128) doubled *= 2;
    ASSERT_EQ(t.doubledRange[r], doubled) << r;
    const uint8_t* row = t.doubledExpRow[r];
    for (int q = kSummaryBias - 543; q <= kSummaryBias - 67; ++q) {
      const ptrdiff_t at = (row - t.paddedExp) + q;
      ASSERT_GE(at, 0) << r << " " << q;
      ASSERT_LT(at, kNegatedExp) << r << " " << q;
      ASSERT_LT(at + kNegatedExp, static_cast<ptrdiff_t>(sizeof(t.paddedExp))) << r << " " << q;
      const int exp = xExp[kRangeLogBias + xLog[doubled - 1] + q];
      ASSERT_EQ(row[q], exp) << r << " " << q;
      ASSERT_EQ(row[kNegatedExp + q], 256 - exp) << r << " " << q;
    }
  }
}

TEST(ArithCoder, EmptyRunWritesFourZeroBytes) {
  EXPECT_EQ(EncodeArray({}).bytes, std::vector<uint8_t>({0, 0, 0, 0}));
}

TEST(ArithCoder, FirstDecisionStates) {
  uint8_t buffer[16];
  CodecBitStream stream{0, 0, buffer};
  ACBitCoder coder;
  AC_Init_Coder(&coder, &stream);
  const uint16_t one = kACDecisionBit | 5;
  AC_Code_BitArray(&coder, &one, 1);
  EXPECT_EQ(coder.low, 126u);
  EXPECT_EQ(coder.range, 129);
  EXPECT_EQ(coder.contexts[5], 0x0001);  // one 1 seen

  AC_Init_Coder(&coder, &stream);
  const uint16_t zero = 5;
  AC_Code_BitArray(&coder, &zero, 1);
  EXPECT_EQ(coder.low, 0u);
  EXPECT_EQ(coder.range, 252);  // 126, doubled once
  EXPECT_EQ(coder.shiftCount, -23);
  EXPECT_EQ(coder.contexts[5], 0x0100);  // one 0 seen
}

TEST(ArithCoder, SaturatedCountHalvesBoth) {
  struct Case {
    uint16_t before;
    int bit;
    uint16_t after;
  };
  const Case cases[] = {
      {(255 << 8) | 10, 0, (127 << 8) | 5},  // zeros at 255, another 0: halve, add nothing
      {(10 << 8) | 255, 1, (5 << 8) | 127},
      {(255 << 8) | 10, 1, (255 << 8) | 11},  // the other symbol simply counts
      {(254 << 8) | 3, 0, (255 << 8) | 3},
  };
  uint8_t buffer[16];
  for (const Case& c : cases) {
    CodecBitStream stream{0, 0, buffer};
    ACBitCoder coder;
    AC_Init_Coder(&coder, &stream);
    uint16_t context = c.before;
    AC_Encode_Bit(&coder, &context, c.bit);
    EXPECT_EQ(context, c.after) << std::hex << c.before << " bit " << c.bit;
  }
}

TEST(ArithCoder, IgnoredValueBitsCodeTheSame) {
  std::mt19937 rng(3);
  std::vector<uint16_t> plain, noisy;
  for (int i = 0; i < 500; ++i) {
    const uint16_t v = static_cast<uint16_t>((rng() & 0x8000) | (rng() % 7));
    plain.push_back(v);
    noisy.push_back(static_cast<uint16_t>(v | ((rng() & 0x1F) << 10)));
  }
  EXPECT_EQ(EncodeArray(plain).bytes, EncodeArray(noisy).bytes);
}

TEST(ArithCoder, CallsBetweenStartAndFlushShareAdaptation) {
  std::vector<uint16_t> values(300);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint16_t>((i % 5 == 0) << 15 | (i % 3));
  std::vector<uint8_t> buffer(1024);
  CodecBitStream stream{0, 0, buffer.data()};
  ACBitCoder coder;
  AC_Init_Coder(&coder, &stream);
  AC_Code_BitArray(&coder, values.data(), 100);
  AC_Code_BitArray(&coder, values.data() + 100, 0);
  AC_Code_BitArray(&coder, values.data() + 100, -3);
  AC_Code_BitArray(&coder, values.data() + 100, 200);
  AC_Flush_Coder(&coder);
  buffer.resize(static_cast<size_t>(stream.bytePos));
  EXPECT_EQ(buffer, EncodeArray(values).bytes);
}

// Random arrays of many shapes: uniform, skewed (contexts saturate at 255
// and halve), few and many contexts. Every bit reads back, the decoder
// takes exactly the bytes written, and the length follows the doublings.
TEST(ArithCoder, RandomArraysRoundTrip) {
  std::mt19937 rng(20261214);
  for (int run = 0; run < 300; ++run) {
    const int count = static_cast<int>(rng() % 4000);
    const int contexts = 1 + static_cast<int>(rng() % (run % 3 == 0 ? 1024 : 8));
    const double pOne = (run % 4 == 0) ? 0.5 : (run % 4 == 1 ? 0.02 : (run % 4 == 2 ? 0.995 : 0.3));
    std::bernoulli_distribution bit(pOne);
    std::vector<uint16_t> values(static_cast<size_t>(count));
    for (auto& v : values) v = static_cast<uint16_t>((bit(rng) ? 0x8000 : 0) | (rng() % contexts));

    const Encoded e = EncodeArray(values);
    const int D = e.doublings;
    ASSERT_EQ(static_cast<int>(e.bytes.size()), 4 + std::max(0, (D - 16) / 8)) << run;
    int consumed = 0;
    const std::vector<int> bits = DecodeArray(e.bytes, values, &consumed);
    for (int i = 0; i < count; ++i) ASSERT_EQ(bits[static_cast<size_t>(i)], values[static_cast<size_t>(i)] >> 15) << run << " at " << i;
    // The decoder reads floor(D / 8) + 2 bytes: all of them once D >= 16.
    ASSERT_EQ(consumed, D / 8 + 2) << run;
    if (D >= 16) {
      ASSERT_EQ(consumed, static_cast<int>(e.bytes.size())) << run;
    }
  }
}

// The hot path (context words, registers held across a run, renormalisation
// inside a byte in one step) against the step-by-step coder on two-count
// contexts: the same bytes, the same contexts, and the same bounded output
// (bytes at or past the end counted, not written, overrun set).
TEST(ArithCoder, WordCoderEqualsTheStepByStepCoder) {
  std::mt19937 rng(4501);
  for (int run = 0; run < 200; ++run) {
    const int count = static_cast<int>(rng() % 5000);
    const int contexts = 1 + static_cast<int>(rng() % ((run / 2) % 2 == 0 ? 4 : 300));
    const double pOne = run % 3 == 0 ? 0.5 : (run % 3 == 1 ? 0.003 : 0.9);
    std::bernoulli_distribution bit(pOne);
    const int room = run % 5 == 0 ? static_cast<int>(rng() % 64) : 1 << 14;
    std::vector<uint8_t> wordOut(static_cast<size_t>(room) + 16, 0xAA);
    std::vector<uint8_t> stepOut(static_cast<size_t>(room) + 16, 0xAA);
    CodecBitStream wordStream{0, 0, wordOut.data()};
    CodecBitStream stepStream{0, 0, stepOut.data()};
    ACBitCoder word;
    ACBitCoder step;
    AC_Init_Coder(&word, &wordStream);
    AC_Init_Coder(&step, &stepStream);
    word.end = wordOut.data() + room;
    step.end = stepOut.data() + room;
    std::vector<uint8_t> zeros(static_cast<size_t>(contexts)), ones(static_cast<size_t>(contexts));
    std::vector<uint16_t> values;
    for (int i = 0; i < count; ++i) {
      const int c = static_cast<int>(rng() % static_cast<unsigned>(contexts));
      const int b = bit(rng) ? 1 : 0;
      values.push_back(static_cast<uint16_t>(c | (b ? kACDecisionBit : 0)));
      AC_Encode_Bit(&step, &zeros[static_cast<size_t>(c)], &ones[static_cast<size_t>(c)], b);
    }
    // One decision a call, or the whole array in one run of the registers.
    if (run % 2 == 0) {
      for (uint16_t v : values) AC_Encode_Bit(&word, &word.contexts[v & kACContextMask], v >> 15);
    } else {
      AC_Code_BitArray(&word, values.data(), count);
    }
    AC_Flush_Coder(&word);
    AC_Flush_Coder(&step);
    ASSERT_EQ(wordStream.bytePos, stepStream.bytePos) << run;
    ASSERT_EQ(word.overrun, step.overrun) << run;
    ASSERT_EQ(wordOut, stepOut) << run;
    for (int c = 0; c < contexts; ++c) {
      ASSERT_EQ(word.contexts[c], (zeros[static_cast<size_t>(c)] << 8) | ones[static_cast<size_t>(c)]) << run;
    }
  }
}

// Every context word (each pair of counts, those at 255 included), each
// bit, from varied registers: one decision of the hot path, its sub-range
// chosen by a branch or (for bits close to even odds) by masks, against the
// step-by-step coder working on the two counts. The random arrays above
// reach only the counts their streams happen to visit; this reaches all.
TEST(ArithCoder, EveryContextWordCodesLikeTheStepByStepCoder) {
  uint8_t wordOut[8];
  uint8_t stepOut[8];
  CodecBitStream wordStream{0, 0, wordOut};
  CodecBitStream stepStream{0, 0, stepOut};
  ACBitCoder word;
  ACBitCoder step;
  AC_Init_Coder(&word, &wordStream);
  AC_Init_Coder(&step, &stepStream);
  for (uint32_t w = 0; w < 65536; ++w) {
    for (int b = 0; b < 4; ++b) {
      const bool byMask = b >= 2;
      const int32_t range = 128 + static_cast<int32_t>((w * 7 + static_cast<uint32_t>(b) * 61) % 128);
      const uint32_t low = (w * 2654435761u) & 0xFFFF;
      // Now and then a single doubling is left before the byte boundary.
      const int32_t shiftCount = -1 - static_cast<int32_t>((w + static_cast<uint32_t>(b)) % 24);
      for (ACBitCoder* c : {&word, &step}) {
        c->range = range;
        c->low = low;
        c->shiftCount = shiftCount;
        c->stream->bytePos = 0;
      }
      uint16_t context = static_cast<uint16_t>(w);
      uint8_t zeros = static_cast<uint8_t>(w >> 8);
      uint8_t ones = static_cast<uint8_t>(w & 0xFF);
      if (byMask) {
        word.contexts[5] = context;
        ACEncoderRun run(&word);
        run.CodeEvenOdds(5, b & 1);
        run.Finish();
        context = word.contexts[5];
      } else {
        AC_Encode_Bit(&word, &context, b);
      }
      AC_Encode_Bit(&step, &zeros, &ones, b & 1);
      ASSERT_EQ(context, (zeros << 8) | ones) << std::hex << w << " bit " << b;
      ASSERT_EQ(word.range, step.range) << std::hex << w << " bit " << b;
      ASSERT_EQ(word.low, step.low) << std::hex << w << " bit " << b;
      ASSERT_EQ(word.shiftCount, step.shiftCount) << std::hex << w << " bit " << b;
      ASSERT_EQ(wordStream.bytePos, stepStream.bytePos) << std::hex << w << " bit " << b;
      for (int i = 0; i < wordStream.bytePos; ++i) {
        ASSERT_EQ(wordOut[i], stepOut[i]) << std::hex << w << " bit " << b << " byte " << i;
      }
    }
  }
}

// Two decisions in one run of the registers from every range 128..255 and
// a spread of context words: the first leaves each sub-range a decision
// can choose (1..253), the second starts from the doubled range the run
// carries over (the doubled range and its logarithm read from tables
// beside the doublings), against the step-by-step coder. The second
// context's counts vary with the first so that its split differs from run
// to run.
TEST(ArithCoder, SecondDecisionOfARunCodesLikeTheStepByStepCoder) {
  uint8_t wordOut[8];
  uint8_t stepOut[8];
  CodecBitStream wordStream{0, 0, wordOut};
  CodecBitStream stepStream{0, 0, stepOut};
  ACBitCoder word;
  ACBitCoder step;
  AC_Init_Coder(&word, &wordStream);
  AC_Init_Coder(&step, &stepStream);
  std::vector<bool> chosen(256, false);  // sub-ranges the first decision chose
  for (int32_t range = 128; range < 256; ++range) {
    for (uint32_t w = 0; w < 65536; w += 31) {
      for (int b = 0; b < 4; ++b) {
        const uint16_t second = static_cast<uint16_t>((w * 40503u) >> 3);
        const uint32_t low = (w * 2654435761u + static_cast<uint32_t>(range)) & 0xFFFF;
        const int32_t shiftCount = -1 - static_cast<int32_t>((w + static_cast<uint32_t>(range)) % 24);
        for (ACBitCoder* c : {&word, &step}) {
          c->range = range;
          c->low = low;
          c->shiftCount = shiftCount;
          c->stream->bytePos = 0;
        }
        word.contexts[0] = static_cast<uint16_t>(w);
        word.contexts[1] = second;
        uint8_t zeros[2] = {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(second >> 8)};
        uint8_t ones[2] = {static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(second & 0xFF)};
        const int first = b & 1;
        const int then = b >> 1;
        // The sub-range the first decision chooses, from the coder's rule.
        const int minorCount = zeros[0] < ones[0] ? zeros[0] : ones[0];
        const int s = xExp[68 + xLog[range - 1] - xLog[zeros[0] + ones[0] + 1] + xLog[minorCount]];
        chosen[static_cast<size_t>(first == (zeros[0] < ones[0] ? 0 : 1) ? s : range - s)] = true;
        const uint16_t values[2] = {static_cast<uint16_t>(first ? kACDecisionBit : 0),
                                    static_cast<uint16_t>(1 | (then ? kACDecisionBit : 0))};
        AC_Code_BitArray(&word, values, 2);
        AC_Encode_Bit(&step, &zeros[0], &ones[0], first);
        AC_Encode_Bit(&step, &zeros[1], &ones[1], then);
        const auto where = [&] { return ::testing::Message() << "range " << range << " word " << w << " bits " << b; };
        ASSERT_EQ(word.contexts[1], (zeros[1] << 8) | ones[1]) << where();
        ASSERT_EQ(word.range, step.range) << where();
        ASSERT_EQ(word.low, step.low) << where();
        ASSERT_EQ(word.shiftCount, step.shiftCount) << where();
        ASSERT_EQ(wordStream.bytePos, stepStream.bytePos) << where();
        for (int i = 0; i < wordStream.bytePos; ++i) ASSERT_EQ(wordOut[i], stepOut[i]) << where() << " byte " << i;
      }
    }
  }
  for (size_t r = 1; r <= 253; ++r) EXPECT_TRUE(chosen[r]) << "sub-range " << r << " never chosen";
}

// The renormalisation at a byte boundary against the rule taken one
// doubling at a time: double range and low, and each time the room runs
// out write the top byte, keep low's 24 bits, clip the range below the
// 24-bit top and start 8 doublings of room. Entry registers as the coding
// step hands them over: a range of 1..127 whose doublings reach the room.
TEST(ArithCoder, BoundaryRenormalisationDoublesLikeTheOneStepRule) {
  std::mt19937 rng(4502);
  for (int trial = 0; trial < 4000; ++trial) {
    const uint32_t range = static_cast<uint32_t>(1 + rng() % 127);
    int need = 0;
    while ((range << need) < 128) ++need;
    // Low near the 24-bit top in a quarter of the trials, so the clip acts.
    const uint32_t low = static_cast<uint32_t>(trial % 4 == 0 ? 0xFFFFFFu - rng() % 64 : rng() & 0xFFFFFFu);
    const ACEncoderRegisters in{range, low, static_cast<uint32_t>(1 + rng() % static_cast<uint32_t>(need))};

    uint8_t expectedBytes[4] = {};
    int expectedCount = 0;
    ACEncoderRegisters e = in;
    while (e.range < 128) {
      e.range <<= 1;
      e.low <<= 1;
      if (--e.room == 0) {
        expectedBytes[expectedCount++] = static_cast<uint8_t>(e.low >> 24);
        e.low &= 0xFFFFFFu;
        e.room = 8;
        if (0xFFFFFFu - e.low < e.range) e.range = 0xFFFFFFu - e.low;
      }
    }

    uint8_t bytes[4] = {};
    CodecBitStream stream{0, 0, bytes};
    ACBitCoder coder;
    AC_Init_Coder(&coder, &stream);
    const ACBoundaryResult got = AC_Encode_Boundary(&coder, in.range, in.low, in.room);
    ASSERT_EQ(stream.bytePos, expectedCount) << trial;
    ASSERT_EQ(got.range, e.range) << trial;
    ASSERT_EQ(got.logTerm, kRangeLogBias + xLog[e.range - 1]) << trial;
    ASSERT_EQ(coder.low, e.low) << trial;
    ASSERT_EQ(coder.shiftCount, -static_cast<int32_t>(e.room)) << trial;
    for (int i = 0; i < expectedCount; ++i) ASSERT_EQ(bytes[i], expectedBytes[i]) << trial;
  }
}

// A decision whose doublings reach the byte boundary, taken inside the run
// (branch and mask choice, bounded and unbounded output), against the
// step-by-step coder, with low placed so that once the doublings reach the
// boundary it lies close below the 24-bit top: the clip of the range acts
// and the range doubled back from it comes from the tables. A byte at the
// bound is counted, not written.
TEST(ArithCoder, ByteCrossingInsideARunClipsLikeTheStepByStepCoder) {
  std::mt19937 rng(4503);
  int clipped = 0;
  for (int trial = 0; trial < 200000; ++trial) {
    const uint32_t room = 1 + static_cast<uint32_t>(trial % 8);
    // low once shifted by room: its room lowest bits 0, the gap to the
    // 24-bit top small in most trials.
    const uint32_t gap = trial % 4 == 3 ? static_cast<uint32_t>(rng() & 0xFFFFFF) : static_cast<uint32_t>(rng() % 300);
    const uint32_t shifted = (0xFFFFFFu - gap) & ~((1u << room) - 1);
    const uint32_t low = (shifted >> room) | ((static_cast<uint32_t>(rng()) << (24 - room)) & 0xFFFFFFu);
    const int32_t range = 128 + static_cast<int32_t>(rng() % 128);
    // Counts with a minor symbol seen often, so that either sub-range needs
    // doublings up to the boundary now and then.
    const uint8_t zeros = static_cast<uint8_t>(rng() % 40);
    const uint8_t ones = static_cast<uint8_t>(rng() % 40);
    const int bit = static_cast<int>(rng() & 1);
    const bool byMask = (trial / 8) % 2 == 1;
    const bool bounded = trial % 5 == 0;

    uint8_t runOut[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    uint8_t stepOut[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    CodecBitStream runStream{0, 0, runOut};
    CodecBitStream stepStream{0, 0, stepOut};
    ACBitCoder coder;
    ACBitCoder step;
    AC_Init_Coder(&coder, &runStream);
    AC_Init_Coder(&step, &stepStream);
    for (ACBitCoder* c : {&coder, &step}) {
      c->range = range;
      c->low = low;
      c->shiftCount = -static_cast<int32_t>(room);
      c->end = bounded ? c->stream->buffer : nullptr;
    }
    coder.contexts[9] = static_cast<uint16_t>(zeros << 8 | ones);
    {
      ACEncoderRun run(&coder);
      if (byMask) {
        run.CodeEvenOdds(9, bit);
      } else {
        run.Code(9, bit);
      }
      run.Finish();
    }
    uint8_t stepZeros = zeros;
    uint8_t stepOnes = ones;
    AC_Encode_Bit(&step, &stepZeros, &stepOnes, bit);
    const auto where = [&] {
      return ::testing::Message() << "trial " << trial << " low " << std::hex << low << " range " << std::dec
                                  << range << " room " << room;
    };
    ASSERT_EQ(runStream.bytePos, stepStream.bytePos) << where();
    ASSERT_EQ(coder.overrun, step.overrun) << where();
    for (int i = 0; i < 4; ++i) ASSERT_EQ(runOut[i], stepOut[i]) << where() << " byte " << i;
    ASSERT_EQ(coder.range, step.range) << where();
    ASSERT_EQ(coder.low, step.low) << where();
    ASSERT_EQ(coder.shiftCount, step.shiftCount) << where();
    ASSERT_EQ(coder.contexts[9], (stepZeros << 8) | stepOnes) << where();
    if (stepStream.bytePos == 1) {
      // The clip acted when the range left is not the chosen sub-range
      // doubled to 128 or more.
      const int minorCount = zeros < ones ? zeros : ones;
      const int s = xExp[68 + xLog[range - 1] - xLog[zeros + ones + 1] + xLog[minorCount]];
      uint32_t unclipped = static_cast<uint32_t>(bit == (zeros < ones ? 0 : 1) ? s : range - s);
      while (unclipped < 128) unclipped <<= 1;
      if (static_cast<uint32_t>(step.range) != unclipped) ++clipped;
    }
  }
  EXPECT_GT(clipped, 1000);
}

TEST(ArithCoder, DecoderStopsAtTheEndOfItsInput) {
  std::vector<uint16_t> values(2000);
  std::mt19937 rng(9);
  for (auto& v : values) v = static_cast<uint16_t>((rng() & 0x8000) | (rng() & 3));
  Encoded e = EncodeArray(values);
  e.bytes.resize(e.bytes.size() / 2);  // exact-size buffer: any over-read trips the sanitizer
  CodecBitStream stream{0, 0, e.bytes.data()};
  ACBitCoder coder;
  AC_Init_Decoder(&coder, &stream, e.bytes.data() + e.bytes.size());
  for (uint16_t v : values) AC_Decode_Decision(&coder, v & kACContextMask);
  EXPECT_EQ(coder.overrun, 1);
}

TEST(ArithCoder, MatchesIndependentModel) {
  const auto cases = ReadGolden(GoldenPath(), "bits");
  ASSERT_GE(cases.size(), 5u);
  for (const GoldenCase& c : cases) {
    std::vector<uint16_t> values;
    for (size_t i = 0; i + 1 < c.input.size(); i += 2) values.push_back(static_cast<uint16_t>(c.input[i] << 8 | c.input[i + 1]));
    EXPECT_EQ(EncodeArray(values).bytes, c.output) << c.name;
  }
}

// The checked-in table is what the model produces today.
TEST(ArithCoder, GoldenTableIsCurrent) {
  KLV_REQUIRE_TOOL("python3");
  const std::string out = testing::TempDir() + "entropy_golden_" + std::to_string(getpid()) + ".txt";
  const std::string cmd = "python3 " + std::string(KLV_TEST_SOURCE_DIR) + "/entropy_model.py " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream a(GoldenPath()), b(out);
  std::stringstream sa, sb;
  sa << a.rdbuf();
  sb << b.rdbuf();
  EXPECT_EQ(sa.str(), sb.str());
  std::remove(out.c_str());
}

}  // namespace
