// Coefficient coding: the decision lists of one block's AC levels, the DC
// prediction of intra and predicted frames, and the decisions of one DC
// value. Whole frames are checked against the independent model in
// dct_chunk_packer_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "codec/arith_coder.h"
#include "codec/dct_block.h"
#include "codec/dct_coefficient_coder.h"
#include "codec/quantiser.h"
#include "codec/stream_format.h"

namespace {

using Decisions = std::vector<std::pair<int, int>>;  // (context, bit)

constexpr uint16_t kLarge = 0xFFFF;

// One block's levels in scan order (sign-magnitude AC), placed in raster
// order as the coder reads them.
struct ScanBlock {
  int16_t raster[64] = {};
  void Set(int scan, int value) {
    const uint16_t magnitude = static_cast<uint16_t>(value < 0 ? -value : value);
    raster[iZigZag[scan]] = static_cast<int16_t>(magnitude | (value < 0 ? kLevelSignBit : 0));
  }
};

Decisions RunBlock(int a, int n, const ScanBlock& block, const uint16_t* use, int* count) {
  std::vector<uint16_t> buffer(kACBlockDecisionsMax + 8, 0);
  uint16_t* out = buffer.data();
  *count = C_Code_AC3(a, n, block.raster, &out, use);
  Decisions decisions;
  for (uint16_t* p = buffer.data(); p != out; ++p) {
    decisions.emplace_back(*p & kACContextMask, (*p & kACDecisionBit) ? 1 : 0);
  }
  return decisions;
}

struct ACCase {
  const char* name;
  int a;
  int n;
  std::vector<std::pair<int, uint16_t>> use;  // scan position, entry (others large)
  std::vector<std::pair<int, int>> levels;    // scan position, signed level
  Decisions expected;
  int count;
};

TEST(CodeAC3, DecisionListsOfTheWorkedCases) {
  const ACCase cases[] = {
      {"all AC zero: one end-of-block decision", 5, 10, {}, {}, {{5 + 128 + 1, 1}}, 1},
      {"magnitude 5 at position 3",
       0,
       10,
       {},
       {{3, 5}},
       {{129, 0}, {3, 0}, {5, 0}, {7, 1},  // not the end; two zeros run; run ends
        {280, 0}, {1000, 1}, {281, 0}, {1001, 0}, {282, 1},  // magnitude 5
        {1023, 0},                                          // positive
        {128 + 4, 1}},                                      // end of block after position 9
       4},
      {"last coefficient at n - 1: no run end, no end of block",
       0,
       4,
       {{3, 1}},
       {{3, -1}},
       {{129, 0}, {3, 0}, {5, 0}, {1023, 1}},
       4},
      {"magnitude 1 where the use entry is large", 0, 3, {}, {{1, 1}, {2, -1}},
       {{129, 0}, {3, 1}, {256 + 8, 1}, {1023, 0}, {130, 0}, {256 + 16, 1}, {1023, 1}}, 3},
      {"magnitude 1 where the use entry is 1 sends the sign alone", 0, 3, {{1, 1}}, {{1, 1}, {2, 2}},
       {{129, 0}, {3, 1}, {1023, 0}, {130, 0}, {256 + 16, 0}, {1000, 0}, {256 + 17, 1}, {1023, 0}}, 3},
      {"unused positions are passed over and do not count in the run",
       0,
       4,
       {{1, 0}},
       {{2, 2}},
       {{129, 0}, {3, 1}, {272, 0}, {1000, 0}, {273, 1}, {1023, 0}, {128 + 3, 1}},
       3},
      {"n >= 37: runs use the +1 context only for j < 2",
       0,
       40,
       {},
       {{4, 1}, {39, 1}},
       {{129, 0}, {3, 0}, {5, 0}, {6, 0}, {8, 1}, {288, 1}, {1023, 0}},  // run of 3 ends in 2 * 4 + 0
       0},
      {"end-of-block contexts wrap at 1024", 1000, 5, {}, {}, {{(1000 + 128 + 1) % 1024, 1}}, 1},
      {"n = 1: nothing at all", 3, 1, {}, {}, {}, 1},
  };
  for (const ACCase& c : cases) {
    uint16_t use[64];
    for (uint16_t& entry : use) entry = kLarge;
    for (const auto& [position, entry] : c.use) use[position] = entry;
    ScanBlock block;
    for (const auto& [position, value] : c.levels) block.Set(position, value);
    int count = 0;
    const Decisions got = RunBlock(c.a, c.n, block, use, &count);
    if (c.count == 0) {
      // The long-run case: its opening decisions, then a run of 34.
      ASSERT_GE(got.size(), 7u) << c.name;
      EXPECT_EQ(Decisions(got.begin(), got.begin() + 7), c.expected) << c.name;
      EXPECT_EQ(count, 40) << c.name;
      // Then 34 zeros in a run: j = 0, 1 take the +1 context, the rest not;
      // position 39 is n - 1, so no run end and no end of block.
      const Decisions tail(got.begin() + 7, got.end());
      Decisions expected = {{128 + 5, 0}};
      for (int j = 0; j < 34; ++j) expected.push_back({2 * (5 + j) + (j < 2 ? 1 : 0), 0});
      expected.push_back({256 + 8 * 39, 1});
      expected.push_back({1023, 0});
      EXPECT_EQ(tail, expected) << c.name;
      continue;
    }
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
  }
}

TEST(CodeAC3, LargestBlockStaysWithinTheBlockBound) {
  uint16_t use[64];
  for (uint16_t& entry : use) entry = kLarge;
  ScanBlock block;
  for (int i = 1; i < 64; ++i) block.Set(i, (i & 1) ? -0x7FFF : 0x7FFF);
  int count = 0;
  const Decisions got = RunBlock(0x7FFF, 64, block, use, &count);
  EXPECT_EQ(count, 64);
  EXPECT_LE(static_cast<int>(got.size()), kACBlockDecisionsMax);
}

// The coefficient rule walked position by position, as the decoder reads
// it: the reference for the coder, which finds the non-zero levels from a
// mask instead.
Decisions ReferenceBlock(int a, int n, const int16_t* raster, const uint16_t* use, int* count) {
  Decisions d;
  const int end = n < 37 ? 3 : 2;
  int last = 1;
  int run = 0;
  for (int i = 1; i < n; ++i) {
    const int entry = use[i] & kLevelMagnitudeMask;
    if (entry == 0) continue;
    const uint16_t v = static_cast<uint16_t>(raster[iZigZag[i]]);
    const int m = v & kLevelMagnitudeMask;
    if (m == 0) {
      ++run;
      if (i == n - 1) d.push_back({(a + 128 + last) & 1023, 1});
      continue;
    }
    d.push_back({(a + 128 + last) & 1023, 0});
    for (int j = 0; j < run; ++j) d.push_back({2 * (last + j) + (j < end ? 1 : 0), 0});
    if (i != n - 1) d.push_back({2 * (last + run) + (run < end ? 1 : 0), 1});
    if (entry != 1) {
      int top = 0;
      while ((m >> (top + 1)) != 0) ++top;
      for (int k = 0; k < top; ++k) {
        d.push_back({256 + 8 * i + k, 0});
        d.push_back({1000 + k, (m >> k) & 1});
      }
      d.push_back({256 + 8 * i + top, 1});
    }
    d.push_back({1023, (v & kLevelSignBit) ? 1 : 0});
    last = i + 1;
    run = 0;
  }
  *count = last;
  return d;
}

TEST(CodeAC3, RandomBlocksFollowThePositionByPositionRule) {
  std::mt19937 rng(45);
  // Level kinds: zero, a sign bit alone (magnitude 0: a zero), small, any
  // 15-bit magnitude, the largest.
  auto level = [&rng](int density) -> int16_t {
    if (static_cast<int>(rng() % 100) >= density) return (rng() % 8 == 0) ? static_cast<int16_t>(kLevelSignBit) : 0;
    const uint16_t sign = (rng() & 1) ? kLevelSignBit : 0;
    uint16_t magnitude;
    switch (rng() % 4) {
      case 0: magnitude = 1; break;
      case 1: magnitude = static_cast<uint16_t>(1 + rng() % 15); break;
      case 2: magnitude = static_cast<uint16_t>(1 + rng() % 0x7FFF); break;
      default: magnitude = 0x7FFF; break;
    }
    return static_cast<int16_t>(sign | magnitude);
  };
  for (int trial = 0; trial < 4000; ++trial) {
    const int n = (trial % 5 == 0) ? 64 : 1 + static_cast<int>(rng() % 64);
    uint16_t use[64];
    const int useKind = trial % 4;  // all sent, all magnitude 1, mixed with gaps, sparse
    for (int i = 0; i < 64; ++i) {
      const int r = static_cast<int>(rng() % 10);
      use[i] = useKind == 0   ? kLarge
               : useKind == 1 ? 1
               : useKind == 2 ? (r < 2 ? 0 : r < 3 ? kLevelSignBit : r < 5 ? 1 : static_cast<uint16_t>(2 + rng() % 200))
                              : (r < 7 ? 0 : kLarge);
    }
    const int density = trial % 3 == 0 ? 3 : trial % 3 == 1 ? 25 : 90;
    ScanBlock block;
    for (int16_t& v : block.raster) v = level(density);
    const int a = static_cast<int>(rng() % 1200);
    int count = 0;
    int expectedCount = 0;
    const Decisions got = RunBlock(a, n, block, use, &count);
    const Decisions expected = ReferenceBlock(a, n, block.raster, use, &expectedCount);
    ASSERT_EQ(got, expected) << "trial " << trial << " n " << n;
    ASSERT_EQ(count, expectedCount) << "trial " << trial;
  }
}

// A block whose only AC level sits at one scan position, each position in
// turn, beside a DC of either size and a sign bit alone (a zero) in every
// other position: the level is found wherever it lies, and a block with
// no AC level gives no decision but the explicit end.
TEST(CodeAC3, ASingleLevelIsFoundAtEveryPosition) {
  uint16_t use[64];
  for (uint16_t& entry : use) entry = kLarge;
  for (int dc : {0, 37, -1}) {
    for (int position = 0; position < 64; ++position) {
      ScanBlock block;
      for (int16_t& v : block.raster) v = static_cast<int16_t>(kLevelSignBit);
      block.Set(0, dc);
      if (position > 0) block.Set(position, position % 2 == 0 ? 3 : -1);
      int count = 0;
      int expectedCount = 0;
      const Decisions got = RunBlock(5, 64, block, use, &count);
      const Decisions expected = ReferenceBlock(5, 64, block.raster, use, &expectedCount);
      ASSERT_EQ(got, expected) << "dc " << dc << " position " << position;
      ASSERT_EQ(count, expectedCount) << "dc " << dc << " position " << position;
      if (position == 0) {
        EXPECT_EQ(got, Decisions({{5 + 128 + 1, 1}})) << "dc " << dc;
      }
    }
  }
}

// A column of records for the predictions, raster order.
struct Grid {
  static constexpr int kPerRow = 8;
  DCTBlockStruct records[kPerRow * kPerRow] = {};
  DCTBlockStruct& at(int column, int row) { return records[row * kPerRow + column]; }
  int Predict(int column, int row, int frameType) {
    return PredictDC(&at(column, row), column, row, kPerRow, frameType);
  }
};

TEST(PredictDC, IntraFramesAverageLeftAndUpper) {
  struct Case {
    const char* name;
    int column, row, left, up, expected;
  };
  const Case cases[] = {
      {"13 and 21 give 16", 1, 1, 13, 21, 16},
      {"-13 and -21 give -16", 1, 1, -13, -21, -16},
      {"truncated toward zero: 3 and 4 give 0", 1, 1, 3, 4, 0},
      {"first block of the plane gets 0", 0, 0, 99, 99, 0},
      {"first column takes the upper block twice", 0, 1, 99, 21, 20},
      {"first row takes the left block twice", 1, 0, 13, 99, 12},
  };
  for (const Case& c : cases) {
    Grid g;
    if (c.column > 0) g.at(c.column - 1, c.row).dcValue = static_cast<int16_t>(c.left);
    if (c.row > 0) g.at(c.column, c.row - 1).dcValue = static_cast<int16_t>(c.up);
    EXPECT_EQ(g.Predict(c.column, c.row, kFrameI), c.expected) << c.name;
  }
}

TEST(PredictDC, PredictedFramesWeighTheNearerNeighbour) {
  struct Case {
    const char* name;
    int leftDistance;  // 0: none coded of the same kind
    int upDistance;
    int left, up, expected;
  };
  // The block sits at column 5, row 5.
  const Case cases[] = {
      {"equal distances: mean", 1, 1, 100, 20, 60},
      {"left two nearer than up: still the mean", 1, 3, 100, 20, 60},
      {"left nearer by more than two: 3L + U", 1, 4, 100, 20, 80},
      {"up nearer by more than two: 3U + L", 5, 2, 100, 20, 40},
      {"no upper block: U = L", 2, 0, 100, 0, 100},
      {"no left block: L = U (distance column + 1 = 6)", 0, 5, 0, -36, -36},
      {"neither: 0", 0, 0, 0, 0, 0},
      {"negative sums truncate toward zero", 1, 1, -7, -2, -4},
  };
  for (const Case& c : cases) {
    Grid g;
    DCTBlockStruct& me = g.at(5, 5);
    me.intra = 1;
    // Nearer blocks that do not count: not coded, or of the other kind.
    for (int k = 1; k <= 5; ++k) {
      g.at(5 - k, 5) = {};
      g.at(5 - k, 5).dcValue = 999;
      g.at(5 - k, 5).coded = (k & 1);
      g.at(5 - k, 5).intra = 0;
      g.at(5, 5 - k) = g.at(5 - k, 5);
    }
    if (c.leftDistance > 0) {
      DCTBlockStruct& left = g.at(5 - c.leftDistance, 5);
      left.coded = 1;
      left.intra = 1;
      left.dcValue = static_cast<int16_t>(c.left);
    }
    if (c.upDistance > 0) {
      DCTBlockStruct& up = g.at(5, 5 - c.upDistance);
      up.coded = 1;
      up.intra = 1;
      up.dcValue = static_cast<int16_t>(c.up);
    }
    EXPECT_EQ(g.Predict(5, 5, kFrameP), c.expected) << c.name;
    EXPECT_EQ(g.Predict(5, 5, kFrameRefresh), c.expected) << c.name;
  }
}

// Every context starts with its own counts, so that coding a decision in
// another context than intended changes the bytes.
void PrimeContexts(ACBitCoder* coder) {
  for (int c = 0; c < kACBitContexts; ++c) {
    const int zeros = 1 + (c * 37) % 60;
    const int ones = 1 + (c * 11) % 53;
    coder->contexts[c] = static_cast<uint16_t>(zeros << 8 | ones);
  }
}

std::vector<uint8_t> CodeDC(int dc, int prediction, int intra) {
  std::vector<uint8_t> bytes(256, 0);
  CodecBitStream stream{0, 0, bytes.data()};
  ACBitCoder coder;
  AC_Init_Coder(&coder, &stream);
  PrimeContexts(&coder);
  AC3_CodeDC(dc, prediction, &coder, intra);
  AC_Flush_Coder(&coder);
  bytes.resize(static_cast<size_t>(stream.bytePos));
  return bytes;
}

std::vector<uint8_t> CodeList(const Decisions& decisions) {
  std::vector<uint8_t> bytes(256, 0);
  CodecBitStream stream{0, 0, bytes.data()};
  ACBitCoder coder;
  AC_Init_Coder(&coder, &stream);
  PrimeContexts(&coder);
  std::vector<uint16_t> values;
  for (const auto& [context, bit] : decisions) values.push_back(static_cast<uint16_t>(context | (bit << 15)));
  AC_Code_BitArray(&coder, values.data(), static_cast<int>(values.size()));
  AC_Flush_Coder(&coder);
  bytes.resize(static_cast<size_t>(stream.bytePos));
  return bytes;
}

TEST(CodeDC, DecisionsOfOneValue) {
  struct Case {
    const char* name;
    int dc, prediction, intra;
    Decisions expected;
  };
  const Case cases[] = {
      {"0 against 0: class and a single stop, no sign", 0, 0, 0, {{1023, 0}, {0, 1}}},
      {"0 against 0 in an intra block: group 4", 0, 0, 1, {{1023, 0}, {64, 1}}},
      {"difference 5 against a positive prediction",
       25,
       20,
       0,
       {{1023, 0}, {0, 0}, {1, 0}, {2, 1}, {512, 0}, {513, 1}, {1022, 0}}},
      {"far from the prediction: coded from 0 in class 1",
       3,
       40,
       0,
       {{1023, 1}, {16, 0}, {17, 0}, {18, 1}, {512, 0}, {513, 0}, {1021, 0}}},
      {"negative prediction, intra: group 6",
       -20,
       -16,
       1,
       {{1023, 0}, {96, 0}, {97, 0}, {98, 1}, {512, 1}, {513, 0}, {1016, 1}}},
      {"a value beyond the bit-length table", 9000, 0, 0,
       [] {
         Decisions d = {{1023, 0}};
         for (int k = 0; k < 13; ++k) d.push_back({k, 0});
         d.push_back({13, 1});
         for (int k = 0; k < 13; ++k) d.push_back({512 + k, (9001 >> k) & 1});
         d.push_back({1022, 0});
         return d;
       }()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeDC(c.dc, c.prediction, c.intra), CodeList(c.expected)) << c.name;
  }
  // The priming makes the context numbers count: a wrong list differs.
  EXPECT_NE(CodeDC(0, 0, 0), CodeList({{1023, 0}, {16, 1}}));
}

}  // namespace
