// Quantiser tables regenerated from their formulas, the zig-zag of ITU-T
// T.81, the quantiser and keep rule, the DC divisors, level choice, and
// chunk 1 (the coefficient-use map) byte for byte and round trip.
#include "codec/quantiser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codec/chunk_coder.h"
#include "codec/codec_instance.h"
#include "codec/dct.h"
#include "codec/dct_block.h"
#include "codec/dispatch.h"

namespace {

// The tables are compile-time constants: nothing rebuilds them while slice
// threads quantise.
static_assert(LQM[15][63] == 42240 && LDQM[15][63] == 1);
static_assert(IQM[0][0] == 32 && iZigZag[63] == 63 && IDIV_Q[0] == 65536);

// Base matrices typed from the published tables, independent of the code.
const int kIntra[64] = {16, 14, 11, 11, 12, 16, 24,  41,  14, 12, 11, 11, 12, 14,  20,  34,
                        11, 11, 11, 12, 13, 16, 24,  40,  11, 11, 12, 13, 16, 21,  31,  53,
                        12, 12, 13, 16, 20, 29, 45,  78,  16, 14, 16, 21, 29, 44,  71,  121,
                        24, 20, 24, 31, 45, 71, 116, 197, 41, 34, 40, 53, 78, 121, 197, 330};
const int kQuant8[64] = {8,  8,  9,  10, 11, 12, 13, 16, 8,  9,  10, 11, 12, 13, 16, 16,
                         9,  10, 11, 12, 13, 16, 16, 16, 10, 11, 12, 13, 16, 16, 16, 16,
                         11, 12, 13, 16, 16, 16, 16, 16, 12, 13, 16, 16, 16, 16, 16, 32,
                         13, 16, 16, 16, 16, 16, 32, 48, 16, 16, 16, 16, 16, 32, 48, 48};
const int kScale[16] = {4, 8, 12, 16, 20, 24, 28, 32, 36, 39, 44, 47, 52, 57, 64, 128};

int Inter(int p) { return p == 0 ? 8 : 16; }

// family: 0 luma, 1 chroma, 2 inter.
int ExpectedStep(int family, int level, int p) {
  int base;
  if (family == 0)
    base = level == 0 ? kQuant8[p] : kIntra[p];
  else if (family == 1)
    base = kIntra[p];
  else
    base = level == 0 ? kQuant8[p] : level == 14 ? kIntra[p] : Inter(p);
  return std::max(base * kScale[level], 2);
}

TEST(QuantiserTest, StepAndReciprocalTablesFollowTheirFormula) {
  const uint16_t(*steps[3])[64] = {LQM, CQM, IQM};
  const uint16_t(*reciprocals[3])[64] = {LDQM, CDQM, IDQM};
  int above32767 = 0;
  for (int family = 0; family < 3; ++family) {
    for (int level = 0; level < 16; ++level) {
      for (int p = 0; p < 64; ++p) {
        const int step = ExpectedStep(family, level, p);
        ASSERT_EQ(steps[family][level][p], step) << family << "/" << level << "/" << p;
        ASSERT_EQ(reciprocals[family][level][p], 65536 / step)
            << family << "/" << level << "/" << p;
        if (step > 32767) {
          ++above32767;
          EXPECT_EQ(step, 42240);
          EXPECT_EQ(reciprocals[family][level][p], 1);
        }
      }
    }
  }
  EXPECT_EQ(above32767, 2);  // level 15, position 63 of LQM and CQM
  for (int i = 0; i < 16; ++i) EXPECT_EQ(t_QS[i], kScale[i]);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(IDIV_Q[i], 65536 / std::max(i, 1));
    EXPECT_EQ(IDIV_DQ[i], std::max(i, 1));
    EXPECT_EQ(intra_quant[i], kIntra[i]);
    EXPECT_EQ(intra_chroma[i], kIntra[i]);
    EXPECT_EQ(quant_8[i], kQuant8[i]);
    EXPECT_EQ(inter_quant[i], Inter(i));
    EXPECT_EQ(inter_quantEx[i], Inter(i));
  }
}

// The remote decoder builds level 0 of the luma and inter families from
// quant_8, not from their own base matrices.
TEST(QuantiserTest, LumaAndInterLevel0UseQuant8) {
  for (int p = 0; p < 64; ++p) {
    EXPECT_EQ(LQM[0][p], 4 * kQuant8[p]);
    EXPECT_EQ(IQM[0][p], 4 * kQuant8[p]);
    EXPECT_EQ(CQM[0][p], 4 * kIntra[p]);  // chroma keeps its own weights
  }
  EXPECT_NE(LQM[0][63], 4 * kIntra[63]);
  EXPECT_NE(IQM[0][1], 4 * Inter(1));
}

// Level 14 of the inter family takes the intra weights, between levels 13
// and 15 that take the flat inter ones.
TEST(QuantiserTest, InterLevel14UsesIntraWeights) {
  for (int p = 0; p < 64; ++p) {
    EXPECT_EQ(IQM[14][p], 64 * kIntra[p]);
    EXPECT_EQ(IQM[13][p], 57 * Inter(p));
    EXPECT_EQ(IQM[15][p], 128 * Inter(p));
  }
}

// ITU-T T.81 zig-zag: walk the anti-diagonals, alternating direction.
TEST(QuantiserTest, ZigZagIsTheT81Scan) {
  int scan = 0;
  int expected[64];
  for (int s = 0; s < 15; ++s) {
    for (int k = 0; k <= s; ++k) {
      const int row = s % 2 == 1 ? k : s - k;  // odd diagonals run downwards
      const int col = s - row;
      if (row < 8 && col < 8) expected[8 * row + col] = scan++;
    }
  }
  ASSERT_EQ(scan, 64);
  for (int p = 0; p < 64; ++p) {
    EXPECT_EQ(ZigZag[p], expected[p]) << p;
    EXPECT_EQ(iZigZag[ZigZag[p]], p);
  }
  // The first ten scan positions are the raster positions with u + v <= 3.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(i < 10, iZigZag[i] / 8 + iZigZag[i] % 8 <= 3) << i;
}

// A small instance with just the buffers the quantiser reads.
struct QuantFixture {
  _CodecInstanceStruct instance{};
  int16_t luma[64], chroma[64], inter[64];
  uint16_t useMap[64] = {};
  std::unique_ptr<CodecACState> acState = std::make_unique<CodecACState>();
  alignas(16) int16_t coefficients[64 * 4] = {};
  alignas(16) int16_t levels[64 * 4] = {};
  DCTBlockStruct records[4] = {};

  QuantFixture() {
    std::copy(intra_quant, intra_quant + 64, luma);
    std::copy(intra_chroma, intra_chroma + 64, chroma);
    std::copy(inter_quant, inter_quant + 64, inter);
    instance.quantIntraLuma = luma;
    instance.quantIntraChroma = chroma;
    instance.quantInter = inter;
    instance.coeffUseMap = useMap;
    instance.acState = acState.get();
    std::memset(acState.get(), 0, sizeof(CodecACState));
    instance.dctCoeffs = coefficients;
    instance.levelBlocks = levels;
    instance.blockRecords = records;
    instance.quant = 20;
    instance.frameType = kFrameP;
  }
  void SetDivisors(int l, int c, int i) {
    luma[0] = static_cast<int16_t>(l);
    chroma[0] = static_cast<int16_t>(c);
    inter[0] = static_cast<int16_t>(i);
  }
};

struct QuantCase {
  const char* name;
  uint8_t level, plane, intra;
  int position;  // one non-zero coefficient (0 = DC only)
  int16_t dc, value;
  int16_t expectedDc;
  uint16_t expectedLevel;  // at position
  int expectedResult;
};

TEST(QuantiserTest, QuantizeBlockCases) {
  // Divisors: luma 8, chroma 8, inter 16. Position 9 of LQM level 13 is
  // 12 * 52 = 624; position 1 of IQM level 7 is 16 * 32 = 512.
  const QuantCase cases[] = {
      {"level 16 drops everything", 16, 0, 1, 1, 900, 900, 0, 0, 0},
      {"inter DC below its divisor stays 0", 7, 0, 0, 0, 15, 0, 0, 0, 0},
      {"inter DC of -15 stays 0", 7, 0, 0, 0, -15, 0, 0, 0, 0},
      {"inter DC at its divisor", 7, 0, 0, 0, 16, 0, 1, 0, 1},
      {"inter DC level 256 still counts", 7, 0, 0, 0, 4096, 0, 256, 0, 1},
      {"chroma DC at 1024 is level 0", 3, 1, 1, 0, 1024, 0, 0, 0, 0},
      {"chroma DC 1024 + 84 rounds 10.5 down", 3, 2, 1, 0, 1108, 0, 10, 0, 1},
      {"chroma DC 1024 + 88", 3, 2, 1, 0, 1112, 0, 11, 0, 1},
      {"luma DC 0", 3, 0, 1, 0, 0, 0, 0, 0, 0},
      {"luma DC -100 rounds -12.5 to -12", 3, 0, 1, 0, -100, 0, -12, 0, 1},
      {"luma DC -110 (-13.75)", 3, 0, 1, 0, -110, 0, -14, 0, 1},
      {"AC kept with sign", 7, 0, 0, 1, 0, -64, 0, 0x8001, 1},
      {"AC below half a step", 7, 0, 0, 1, 0, 31, 0, 0, 0},
      {"AC two steps", 13, 0, 1, 9, 0, 160, 0, 2, 1},
  };
  for (const QuantCase& c : cases) {
    SCOPED_TRACE(c.name);
    QuantFixture f;
    f.SetDivisors(8, 8, 16);
    DCTBlockStruct record{};
    record.level = c.level;
    record.plane = c.plane;
    record.intra = c.intra;
    alignas(16) int16_t coefficients[64] = {};
    alignas(16) int16_t levels[64];
    std::fill(levels, levels + 64, int16_t{0x5555});
    coefficients[0] = c.dc;
    if (c.position != 0) coefficients[c.position] = c.value;
    const int result = QuantizeBlock(&f.instance, &record, coefficients, levels);
    EXPECT_EQ(result != 0, c.expectedResult != 0);
    EXPECT_EQ(levels[0], c.expectedDc);
    for (int i = 1; i < 64; ++i) {
      const uint16_t expected = i == c.position ? c.expectedLevel : 0;
      EXPECT_EQ(static_cast<uint16_t>(levels[i]), expected) << i;
    }
  }
}

// The dead zone rows, read by the vector quantiser in place of the keep
// rule, against the portable quantiser: for every level of every family
// and each magnitude up to 4095 (both signs), a position keeps a level
// exactly when the magnitude lies above its dead zone; a dead zone at or
// above 4096 (the steps near 42240) has no kept magnitude in it and the
// one above it is kept. Each span is twice its dead zone.
TEST(QuantiserTest, DeadZonesSplitTheKeptMagnitudesBelow4096) {
  for (const QuantMatrixFamily* family : {&kLumaQuantFamily, &kChromaQuantFamily, &kInterQuantFamily}) {
    for (int level = 0; level < kQuantLevels; ++level) {
      const uint16_t* deadZone = family->deadZone[level];
      int highest = 4095;
      for (int p = 1; p < 64; ++p) {
        highest = std::max<int>(highest, deadZone[p] + 1);
        // The span test of the vector quantiser needs dead zones below 32768.
        ASSERT_LT(deadZone[p], 32768);
        ASSERT_EQ(family->deadSpan[level][p], 2 * deadZone[p]);
      }
      for (int a = 0; a <= highest; ++a) {
        alignas(16) int16_t coefficients[64], levels[64];
        for (int p = 0; p < 64; ++p) coefficients[p] = static_cast<int16_t>(p % 2 ? -a : a);
        C_QuantData(coefficients, levels, family->step[level], family->reciprocal[level], deadZone,
                    family->deadSpan[level]);
        for (int p = 1; p < 64; ++p) {
          if (a > 4095 && a <= deadZone[p]) {
            ASSERT_EQ(levels[p], 0) << level << "/" << p << " a " << a;
          } else if (a <= 4095 || a == deadZone[p] + 1) {
            ASSERT_EQ(levels[p] != 0, a > deadZone[p]) << level << "/" << p << " a " << a;
          }
        }
      }
    }
  }
}

TEST(QuantiserTest, KeepRuleOnSingleCoefficients) {
  struct Case {
    int16_t coefficient;
    uint16_t step;
    uint16_t expected;
  } cases[] = {
      {100, 800, 1},        // q = 1, reconstruction 100: kept
      {40, 800, 0},         // q = 0
      {70, 1000, 0},        // q = 1, reconstruction 125, error 55 > 35: dropped
      {-100, 800, 0x8001},  // sign bit
      {4000, 32, 1000},     // reconstruction (32 * 1000 + 3) >> 3 = 4000
      {4095, 42240, 0},     // the reciprocal 1 yields no level below 4096
  };
  for (const Case& c : cases) {
    alignas(16) int16_t coefficients[64] = {};
    alignas(16) int16_t levels[64];
    uint16_t steps[64], reciprocals[64];
    std::fill(steps, steps + 64, c.step);
    std::fill(reciprocals, reciprocals + 64, static_cast<uint16_t>(65536 / c.step));
    coefficients[0] = 999;
    coefficients[5] = c.coefficient;
    levels[0] = 0x1234;
    const int kept = C_QuantData(coefficients, levels, steps, reciprocals, nullptr, nullptr);
    EXPECT_EQ(static_cast<uint16_t>(levels[5]), c.expected) << c.coefficient << "/" << c.step;
    EXPECT_EQ(kept, c.expected != 0);
    EXPECT_EQ(levels[0], 0x1234) << "entry 0 is never written";
  }
}

TEST(QuantiserTest, FastAndShortQuantisers) {
  alignas(16) int16_t coefficients[64] = {};
  alignas(16) int16_t out[64];
  uint16_t steps[64], reciprocals[64];
  std::fill(steps, steps + 64, uint16_t{1000});
  std::fill(reciprocals, reciprocals + 64, uint16_t{65});
  coefficients[1] = 70;     // (2*70*65 + 32767) >> 17 = 0
  coefficients[2] = -1000;  // (130000 + 32767) >> 17 = 1, no keep rule
  coefficients[3] = 2100;   // 2
  EXPECT_EQ(C_QuantDataFast(coefficients, out, reciprocals), 2);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(static_cast<uint16_t>(out[2]), 0x8001);
  EXPECT_EQ(out[3], 2);

  // Scan order out, positions 1..10 only.
  std::fill(coefficients, coefficients + 64, int16_t{0});
  coefficients[iZigZag[4]] = 1000;
  coefficients[iZigZag[11]] = 1000;
  EXPECT_EQ(C_QuantDataShort(coefficients, out, steps, reciprocals), 1);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], i == 4 ? 8 : 0) << i;
}

TEST(QuantiserTest, DcDivisorsFollowTheFrameQuantiser) {
  struct Case {
    int quant, frameType, luma, chroma, inter;
  } cases[] = {
      {4, kFrameI, 2, 8, 3},                              // the minimum of 8 applies only from 5 on
      {5, kFrameP, 8, 16, 8},    {0, kFrameP, 1, 16, 2},  // b < 2 becomes 2
      {30, kFrameI, 10, 8, 22},  {100, kFrameP, 34, 16, 46},  // b = 67; inter 74 clamped to 46
      {200, kFrameI, 46, 8, 46},
  };
  for (const Case& c : cases) {
    QuantFixture f;
    f.instance.quant = c.quant;
    f.instance.frameType = c.frameType;
    Optimal_QuantDC(&f.instance);
    EXPECT_EQ(f.luma[0], c.luma) << c.quant;
    EXPECT_EQ(f.chroma[0], c.chroma) << c.quant;
    EXPECT_EQ(f.inter[0], c.inter) << c.quant;
  }
}

TEST(QuantiserTest, FindQIndexPicksTheNearestLevelAndKeepsTheLowerOnTies) {
  QuantFixture f;
  struct Case {
    int64_t value;
    int quant, frameType, expected;
  } cases[] = {
      {0, 20, kFrameP, 0},
      {-5, 20, kFrameI, 1},  // candidate 0 becomes 1 in I frames from 16 on
      {-5, 15, kFrameI, 0},
      {32768, 20, kFrameI, 1},
      {6 * 8192, 20, kFrameP, 0},   // tie between 4 and 8
      {10 * 8192, 20, kFrameP, 1},  // tie between 8 and 12
      {10 * 8192 + 1, 20, kFrameP, 2},
      {24 * 8192, 20, kFrameP, 5},
      {96 * 8192, 20, kFrameP, 14},  // tie between 64 and 128
      {int64_t{1} << 40, 20, kFrameP, 15},
  };
  for (const Case& c : cases) {
    f.instance.quant = c.quant;
    f.instance.frameType = c.frameType;
    EXPECT_EQ(FindQIndex(&f.instance, c.value), c.expected) << c.value;
  }
}

// Against the rule itself: the level whose scale (times 8192) lies nearest,
// the lower one on a tie, found by trying every level; values around every
// midpoint and across the whole range of scales.
TEST(QuantiserTest, FindQIndexEqualsTheNearestLevelSearch) {
  QuantFixture f;
  f.instance.quant = 10;
  f.instance.frameType = kFrameP;
  auto nearest = [](int64_t value) {
    int best = 0;
    for (int i = 1; i < kQuantLevels; ++i) {
      if (std::llabs(t_QS[i] * int64_t{8192} - value) < std::llabs(t_QS[best] * int64_t{8192} - value)) best = i;
    }
    return value > 0 ? best : 0;
  };
  for (int i = 0; i + 1 < kQuantLevels; ++i) {
    const int64_t midpoint = (t_QS[i] + t_QS[i + 1]) * int64_t{4096};
    for (int64_t d = -3; d <= 3; ++d) {
      EXPECT_EQ(FindQIndex(&f.instance, midpoint + d), nearest(midpoint + d)) << midpoint + d;
    }
  }
  for (int64_t value = -8192; value <= 140 * 8192; value += 37) {
    ASSERT_EQ(FindQIndex(&f.instance, value), nearest(value)) << value;
  }
}

TEST(QuantiserTest, GetQuantAdaptsToActivity) {
  QuantFixture f;
  DCTBlockStruct record{};
  record.activity = 100;
  // b >= 82: N = 2b + S, D = b + 2S; with b = S the ratio is 1.
  EXPECT_EQ(GetQuant(&f.instance, &record, 100, 20), (20LL * 300 * 8192 + 149) / 300);
  record.activity = 10;
  // b < 82: N = 15b + 10S + 10 = 2160, D = 10b + 17S = 3500.
  EXPECT_EQ(GetQuant(&f.instance, &record, 200, 20), (20LL * 2160 * 8192 + 1749) / 3500);
  // No activity anywhere: the frame quantiser, not a division by zero.
  record.activity = 0;
  EXPECT_EQ(GetQuant(&f.instance, &record, 0, 20), 20 * 8192);
}

// Blocks quantised one call each or as one run.
void QuantiseBlocks(QuantFixture& f, bool asRun, int* acKept) {
  if (asRun) {
    const int blocks[4] = {0, 1, 2, 3};
    QuantBlockRun(&f.instance, blocks, 4, f.useMap, acKept);
  } else {
    for (int k = 0; k < 4; ++k) acKept[k] = QuantBlock(&f.instance, k, f.useMap);
  }
}

TEST(QuantiserTest, QuantBlockMaintainsRecordsAndUseMap) {
  for (const bool asRun : {false, true}) {
    SCOPED_TRACE(asRun ? "run" : "one at a time");
    QuantFixture f;
    f.SetDivisors(8, 8, 16);
    // Block 0: inter with a level; block 1: inter with nothing left; block 2:
    // intra with a zero DC; block 3: inter, not coded.
    for (DCTBlockStruct& r : f.records) r.level = 7, r.coded = 1;
    f.records[2].intra = 1;
    f.records[3].coded = 0;
    f.coefficients[0 * 64 + 1] = -64;
    f.coefficients[0 * 64 + 2] = 128;
    f.coefficients[1 * 64 + 1] = 10;
    f.coefficients[3 * 64 + 1] = 500;
    // What each call returns is the number of AC levels it wrote (the size
    // projection's count), -1 for the block it left alone.
    const int acKept[4] = {2, 0, 0, -1};
    int got[4];
    QuantiseBlocks(f, asRun, got);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], acKept[k]) << k;
    EXPECT_EQ(f.records[0].kept, 1);
    EXPECT_EQ(f.records[0].coded, 1);
    EXPECT_EQ(f.records[1].kept, 0);
    EXPECT_EQ(f.records[1].coded, 0);
    EXPECT_EQ(f.records[2].kept, 1);
    EXPECT_EQ(f.records[2].coded, 1);
    EXPECT_EQ(f.records[3].coded, 0);
    EXPECT_EQ(f.useMap[0], 1);
    EXPECT_EQ(f.useMap[1], 0x8001);
    EXPECT_EQ(f.useMap[2], 2);
    for (int i = 3; i < 64; ++i) EXPECT_EQ(f.useMap[i], 0);
    EXPECT_EQ(CountLumaLen(&f.instance), 3);
  }
}

// Blocks with a DC level and no AC level: the DC levels reach entry 0 of
// the use map (ORed, an intra block's 1 with them) and no other entry.
// Intra luma 40 / 8 = 5, intra chroma 1024 + 64 / 16 = 4 from the centre,
// inter -48 / 16 = -3 (0xFFFD); block 3 holds only an AC coefficient of
// 1, which quantises to 0.
TEST(QuantiserTest, QuantBlockPutsALoneDCLevelInTheUseMap) {
  for (const bool asRun : {false, true}) {
    SCOPED_TRACE(asRun ? "run" : "one at a time");
    QuantFixture f;
    f.SetDivisors(8, 16, 16);
    for (DCTBlockStruct& r : f.records) r.level = 7, r.coded = 1;
    f.records[0].intra = 1;
    f.records[1].intra = 1;
    f.records[1].plane = 1;
    f.coefficients[0 * 64] = 40;
    f.coefficients[1 * 64] = static_cast<int16_t>(chroma_center_dct + 64);
    f.coefficients[2 * 64] = -48;
    f.coefficients[3 * 64 + 5] = 1;
    int got[4];
    QuantiseBlocks(f, asRun, got);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], 0) << k;
    EXPECT_EQ(f.levels[0 * 64], 5);
    EXPECT_EQ(f.levels[1 * 64], 4);
    EXPECT_EQ(f.levels[2 * 64], -3);
    EXPECT_EQ(f.records[2].kept, 1);
    EXPECT_EQ(f.records[3].kept, 0);
    EXPECT_EQ(f.records[3].coded, 0);
    EXPECT_EQ(f.useMap[0], static_cast<uint16_t>(1 | 5 | 4 | 0xFFFD));
    for (int i = 1; i < 64; ++i) EXPECT_EQ(f.useMap[i], 0) << i;
  }
}

// Residual blocks that put the most into one coefficient for their energy:
// each basis function of the transform (and a flat block, the DC's), at
// every amplitude whose rounded samples stay below an energy.
std::vector<std::vector<int16_t>> HardestResiduals(int32_t energyBelow) {
  std::vector<std::vector<int16_t>> blocks;
  for (int v = 0; v < 8; ++v) {
    for (int u = 0; u < 8; ++u) {
      for (int sign : {1, -1}) {
        for (double amplitude = 0.25;; amplitude += 0.25) {
          std::vector<int16_t> block(64);
          int64_t energy = 0;
          for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
              const double basis = std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
              const int sample = static_cast<int>(std::lround(sign * amplitude * basis));
              block[8 * y + x] = static_cast<int16_t>(sample);
              energy += sample * sample;
            }
          }
          if (energy >= energyBelow || amplitude > 255) break;
          blocks.push_back(block);
        }
      }
    }
  }
  return blocks;
}

// A residual block through both forward transforms and the quantiser at
// the record's level: no level at all, not even the DC.
void ExpectNoLevel(QuantFixture& f, const DCTBlockStruct& record, const int16_t* block, int divisor,
                   int32_t energy) {
  alignas(16) int16_t spatial[64], coefficients[64], levels[64];
  std::copy(block, block + 64, spatial);
  for (TransformFn* transform : {C_IEEE_FDCT, FDCT}) {
    transform(spatial, coefficients);
    ASSERT_EQ(QuantizeBlock(&f.instance, &record, coefficients, levels), 0)
        << "level " << int{record.level} << " divisor " << divisor << " energy " << energy;
    for (int k = 0; k < 64; ++k) ASSERT_EQ(levels[k], 0) << "position " << k;
  }
}

// The test that lets an inter block skip its transform against the
// transform and quantiser themselves: every block it admits, from the
// blocks that concentrate their energy most and from random ones, gives no
// level at all; and it admits the small blocks a coded picture is full of.
TEST(QuantiserTest, InterBlockQuantisesToZeroOnlyWhenTheQuantiserGivesZeros) {
  QuantFixture f;
  std::mt19937 rng(45);
  DCTBlockStruct record{};
  record.coded = 1;
  record.plane = 0;
  record.intra = 0;
  for (int level = 0; level < kQuantLevels; ++level) {
    record.level = static_cast<uint8_t>(level);
    for (int divisor : {2, 3, 8, 9, 17, 30, 46}) {
      f.SetDivisors(8, 16, divisor);
      // The largest energy admitted (the test falls as energy rises).
      int32_t limit = 0;
      while (limit < kDeferredTransformEnergy && InterBlockQuantisesToZero(limit, level, divisor)) ++limit;
      for (int32_t e = limit; e < limit + 50; ++e) EXPECT_FALSE(InterBlockQuantisesToZero(e, level, divisor));
      std::vector<std::vector<int16_t>> blocks = HardestResiduals(limit);
      for (int i = 0; i < 200; ++i) {
        std::vector<int16_t> block(64);
        const int spread = 1 + static_cast<int>(rng() % 6);
        for (int16_t& s : block) s = static_cast<int16_t>(static_cast<int>(rng() % (2 * spread + 1)) - spread);
        blocks.push_back(block);
      }
      for (const std::vector<int16_t>& block : blocks) {
        int32_t energy = 0;
        for (int16_t s : block) energy += s * s;
        if (energy == 0 || !InterBlockQuantisesToZero(energy, level, divisor)) continue;
        ASSERT_NO_FATAL_FAILURE(ExpectNoLevel(f, record, block.data(), divisor, energy));
      }
    }
  }
  // Not a test that never passes: inter levels from 4 on with the divisor
  // of an ordinary quantiser admit every energy up to 48.
  for (int level = 4; level < kQuantLevels; ++level) EXPECT_TRUE(InterBlockQuantisesToZero(48, level, 8)) << level;
  EXPECT_FALSE(InterBlockQuantisesToZero(10, 16, 8));
  EXPECT_FALSE(InterBlockQuantisesToZero(10, -1, 8));
}

// Sparse residuals: count samples off zero, each of magnitude 1..largest,
// random signs.
std::vector<int16_t> SparseResidual(std::mt19937& rng, int count, int largest) {
  std::vector<int16_t> block(64, 0);
  for (int i = 0; i < count; ++i) {
    const int magnitude = 1 + static_cast<int>(rng() % static_cast<unsigned>(largest));
    block[rng() % 64] = static_cast<int16_t>(rng() % 2 ? magnitude : -magnitude);
  }
  return block;
}

// The residual test (energy or magnitude sum) against the transform and
// quantiser themselves, at every level and at divisors from 2 to 46: every
// block it admits gives no level at all. The blocks that put most into one
// coefficient for their magnitude sum are those whose samples all sit where
// one basis function peaks, with its signs: every sample alone at every
// value, every basis function's peak samples with its signs, flat blocks,
// and random sparse and dense blocks, each at sums across the limit.
TEST(QuantiserTest, InterResidualQuantisesToZeroOnlyWhenTheQuantiserGivesZeros) {
  QuantFixture f;
  std::mt19937 rng(4545);
  DCTBlockStruct record{};
  record.coded = 1;
  record.plane = 0;
  record.intra = 0;
  std::vector<std::vector<int16_t>> blocks;
  for (int p = 0; p < 64; ++p) {
    for (int value = 1; value <= 255; value += value < 40 ? 1 : 7) {
      for (int sign : {1, -1}) {
        std::vector<int16_t> block(64, 0);
        block[p] = static_cast<int16_t>(sign * value);
        blocks.push_back(block);
      }
    }
  }
  for (int v = 0; v < 8; ++v) {
    for (int u = 0; u < 8; ++u) {
      double peak = 0;
      double weight[64];
      for (int k = 0; k < 64; ++k) {
        weight[k] = std::cos((2 * (k % 8) + 1) * u * M_PI / 16) * std::cos((2 * (k / 8) + 1) * v * M_PI / 16);
        peak = std::max(peak, std::fabs(weight[k]));
      }
      for (int each = 1; each <= 40; ++each) {
        std::vector<int16_t> block(64, 0);
        for (int k = 0; k < 64; ++k) {
          if (std::fabs(weight[k]) > peak - 1e-9) block[k] = static_cast<int16_t>(weight[k] > 0 ? each : -each);
        }
        blocks.push_back(block);
      }
    }
  }
  for (int value = 1; value <= 20; ++value) {
    blocks.emplace_back(64, static_cast<int16_t>(value));
    blocks.emplace_back(64, static_cast<int16_t>(-value));
  }
  for (int i = 0; i < 3000; ++i) blocks.push_back(SparseResidual(rng, 1 + static_cast<int>(rng() % 24), 1 + static_cast<int>(rng() % 12)));
  for (int i = 0; i < 300; ++i) blocks.push_back(SparseResidual(rng, 64 + static_cast<int>(rng() % 64), 1 + static_cast<int>(rng() % 4)));
  blocks.emplace_back(64, int16_t{0});
  blocks.back()[0] = 255;
  blocks.back()[63] = -255;

  int admittedAtLevel0 = 0;
  for (int level = 0; level < kQuantLevels; ++level) {
    record.level = static_cast<uint8_t>(level);
    for (int divisor : {2, 3, 8, 9, 17, 30, 46}) {
      f.SetDivisors(8, 16, divisor);
      for (const std::vector<int16_t>& block : blocks) {
        int32_t energy = 0;
        for (int16_t s : block) energy += s * s;
        alignas(16) int16_t spatial[64];
        std::copy(block.begin(), block.end(), spatial);
        if (!InterResidualQuantisesToZero(spatial, energy, level, divisor)) continue;
        if (level == 0 && divisor == 8) ++admittedAtLevel0;
        ASSERT_NO_FATAL_FAILURE(ExpectNoLevel(f, record, block.data(), divisor, energy));
      }
    }
  }
  // Level 0, where the energy bound admits nothing, admits sparse blocks:
  // eight samples off by one, not nine.
  EXPECT_GT(admittedAtLevel0, 100);
  alignas(16) int16_t eight[64] = {1, -1, 1, 1, 0, 0, 0, 0, -1, 1, -1, 0, 0, 0, 0, 1};
  EXPECT_TRUE(InterResidualQuantisesToZero(eight, 8, 0, 8));
  eight[20] = 1;
  EXPECT_FALSE(InterResidualQuantisesToZero(eight, 9, 0, 8));
  EXPECT_FALSE(InterResidualQuantisesToZero(eight, 9, 16, 8));
  EXPECT_FALSE(InterResidualQuantisesToZero(eight, 9, -1, 8));
}

// A residual quantised at a level after its transform waited, and after
// it was transformed at once: the same return, records and use map, and
// where kept the same levels, where coded the same coefficients. A block
// settled as zeros without its transform keeps the levels it had (nothing
// reads them). Returns whether the block ended uncoded with its slot
// untouched, its residual never transformed.
bool ExpectWaitingAsReady(const int16_t* residual, int level, int divisor) {
  QuantFixture waiting, ready;
  for (QuantFixture* f : {&waiting, &ready}) f->SetDivisors(8, 16, divisor);
  int32_t energy = 0;
  for (int i = 0; i < 64; ++i) energy += residual[i] * residual[i];
  DCTBlockStruct record{};
  record.coded = 1;
  record.frameDCT = 1;
  record.energy = energy;
  record.level = static_cast<uint8_t>(level);
  waiting.records[0] = record;
  waiting.records[0].kept = kKeptTransformDeferred;
  ready.records[0] = record;
  std::copy(residual, residual + 64, waiting.coefficients);
  C_IEEE_FDCT(residual, ready.coefficients);
  std::fill(waiting.levels, waiting.levels + 64, int16_t{0x5555});
  std::fill(ready.levels, ready.levels + 64, int16_t{0x5555});
  const int got = QuantBlock(&waiting.instance, 0, waiting.useMap);
  const int want = QuantBlock(&ready.instance, 0, ready.useMap);
  const std::string where = "level " + std::to_string(level) + " divisor " + std::to_string(divisor) + " energy " +
                            std::to_string(energy);
  EXPECT_EQ(got, want) << where;
  EXPECT_EQ(waiting.records[0].kept, ready.records[0].kept) << where;
  EXPECT_EQ(waiting.records[0].coded, ready.records[0].coded) << where;
  EXPECT_EQ(std::memcmp(waiting.useMap, ready.useMap, sizeof waiting.useMap), 0) << where;
  if (ready.records[0].kept != 0) {
    EXPECT_EQ(std::memcmp(waiting.levels, ready.levels, 128), 0) << where;
  }
  if (waiting.records[0].coded != 0) {
    EXPECT_EQ(std::memcmp(waiting.coefficients, ready.coefficients, 128), 0) << where;
  }
  return ready.records[0].coded == 0 && std::memcmp(waiting.coefficients, residual, 128) == 0 &&
         std::memcmp(waiting.coefficients, ready.coefficients, 128) != 0;
}

// The waiting road at every level and at divisors from 2 to 46 (and at
// the edges a run's divisor bounds are looked up or worked out at: 1, 63
// and 64), past the energy and magnitude-sum bounds, where the transform's column pass
// settles a block (its row butterflies bound every coefficient): the
// blocks that put most of their energy into one coefficient, each basis
// function at amplitudes across every dead zone, and random residuals of a
// few units. Whatever the road, the result is the transform's and the
// quantiser's; and the column pass settles blocks the bounds do not.
TEST(QuantiserTest, WaitingBlocksSettledByTheColumnPassQuantiseAsTransformed) {
  std::mt19937 rng(4646);
  std::vector<std::vector<int16_t>> blocks = HardestResiduals(kDeferredTransformEnergy);
  for (int i = 0; i < 400; ++i) {
    std::vector<int16_t> block(64);
    const int spread = 1 + static_cast<int>(rng() % 5);
    for (int16_t& s : block) s = static_cast<int16_t>(static_cast<int>(rng() % (2 * spread + 1)) - spread);
    blocks.push_back(block);
  }
  int settledByTheColumnPass = 0;
  for (int level = 0; level < kQuantLevels; ++level) {
    for (int divisor : {1, 2, 9, 17, 46, 63, 64}) {
      for (const std::vector<int16_t>& block : blocks) {
        int32_t energy = 0;
        for (int16_t s : block) energy += s * s;
        if (energy == 0 || energy >= kDeferredTransformEnergy) continue;
        alignas(16) int16_t residual[64];
        std::copy(block.begin(), block.end(), residual);
        const bool bounded = InterResidualQuantisesToZero(residual, energy, level, divisor);
        const bool untransformed = ExpectWaitingAsReady(residual, level, divisor);
        if (::testing::Test::HasFailure()) return;
        settledByTheColumnPass += untransformed && !bounded;
      }
    }
  }
  EXPECT_GT(settledByTheColumnPass, 1000);
}

// A block whose transform waited: cleared and left uncoded when it is known
// to quantise to zeros, else transformed in place and quantised exactly as
// if its coefficients had been there from the start.
TEST(QuantiserTest, QuantBlockTransformsAWaitingBlockOnlyWhenItMustBeQuantised) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    const int divisor = 8 + static_cast<int>(rng() % 10);
    const int spread = 1 + static_cast<int>(rng() % 12);
    int32_t energy = 0;
    alignas(16) int16_t residual[64];
    for (int16_t& s : residual) s = static_cast<int16_t>(static_cast<int>(rng() % (2 * spread + 1)) - spread);
    // Every other round a sparse residual (a few samples off by one or
    // two), the kind the magnitude-sum bound lets wait at fine levels.
    if (round % 2 == 1) {
      const std::vector<int16_t> sparse = SparseResidual(rng, 1 + static_cast<int>(rng() % 12), 2);
      std::copy(sparse.begin(), sparse.end(), residual);
    }
    for (int16_t s : residual) energy += s * s;
    if (energy == 0 || energy >= kDeferredTransformEnergy) continue;
    ExpectWaitingAsReady(residual, static_cast<int>(rng() % 17), divisor);
    if (::testing::Test::HasFailure()) return;
  }
}

// A macroblock's run given its level by the run (the limits of the zero
// tests worked out once for it) against the blocks given the level in their
// records and quantised one call each: at every level, the one that leaves
// blocks out among them, and at divisors across the range, on waiting
// residuals (dense and sparse, below and above the bounds), a transformed
// inter block, and an intra chroma block or an uncoded one (kept from
// before or not). Records, levels, use map, slots and returns all agree
// (the run's return read with the record's kept flag, as the size
// projection reads it).
TEST(QuantiserTest, QuantBlockRunAtLevelEqualsBlocksQuantisedAtTheirRecordsLevel) {
  std::mt19937 rng(4747);
  for (int round = 0; round < 60; ++round) {
    QuantFixture run, single;
    DCTBlockStruct records[4] = {};
    alignas(16) int16_t slots[64 * 4];
    for (int k = 0; k < 2; ++k) {
      // Blocks 0 and 1 wait: a dense residual of a few units, a sparse one.
      std::vector<int16_t> residual(64);
      const int spread = 1 + static_cast<int>(rng() % 6);
      for (int16_t& s : residual) s = static_cast<int16_t>(static_cast<int>(rng() % (2 * spread + 1)) - spread);
      if (k == 1) residual = SparseResidual(rng, 1 + static_cast<int>(rng() % 16), 1 + static_cast<int>(rng() % 3));
      int32_t energy = 0;
      for (int16_t s : residual) energy += s * s;
      std::copy(residual.begin(), residual.end(), slots + 64 * k);
      records[k].coded = 1;
      records[k].frameDCT = 1;
      records[k].energy = energy;
      records[k].kept = energy > 0 && energy < kDeferredTransformEnergy ? kKeptTransformDeferred : 0;
      if (records[k].kept == 0) C_IEEE_FDCT(residual.data(), slots + 64 * k);
    }
    // Block 2: an inter block transformed at once.
    alignas(16) int16_t residual[64];
    for (int16_t& s : residual) s = static_cast<int16_t>(static_cast<int>(rng() % 121) - 60);
    C_IEEE_FDCT(residual, slots + 128);
    records[2].coded = 1;
    records[2].frameDCT = 1;
    // Block 3: intra chroma, or left uncoded.
    for (int16_t& s : residual) s = static_cast<int16_t>(rng() % 256);
    C_IEEE_FDCT(residual, slots + 192);
    records[3].plane = 1;
    records[3].coded = round % 3 != 0 ? 1 : 0;
    records[3].intra = round % 3 == 1 ? 1 : 0;
    // An uncoded block's kept flag is left from before: set in every other one.
    if (round % 3 == 0) records[3].kept = static_cast<uint8_t>((round / 3) % 2);
    const int divisors[] = {1, 2, 8, 17, 46};
    const int divisor = divisors[round % 5];
    for (int level = 0; level <= kBlockLevelNotQuantised; ++level) {
      for (QuantFixture* f : {&run, &single}) {
        f->SetDivisors(8, 16, divisor);
        std::copy(records, records + 4, f->records);
        std::copy(slots, slots + 256, f->coefficients);
        std::fill(f->levels, f->levels + 256, int16_t{0x5555});
        std::fill(f->useMap, f->useMap + 64, uint16_t{0});
      }
      const int blocks[4] = {0, 1, 2, 3};
      int got[4];
      QuantBlockRunAtLevel(LevelQuantiserOf(&run.instance), blocks, 4, level, run.useMap, got);
      for (int k = 0; k < 4; ++k) {
        single.records[k].level = static_cast<uint8_t>(level);
        int want = QuantBlock(&single.instance, k, single.useMap);
        // The run tells too whether the record ends kept, and marks a kept
        // block whose levels it did not count.
        if (single.records[k].kept == 0) {
          want = kRunBlockNotKept;
        } else if (want < 0) {
          want = kRunLevelsUncounted;
        }
        EXPECT_EQ(got[k], want) << "block " << k << " level " << level;
      }
      const std::string where = "round " + std::to_string(round) + " level " + std::to_string(level);
      EXPECT_EQ(std::memcmp(run.records, single.records, sizeof run.records), 0) << where;
      EXPECT_EQ(std::memcmp(run.levels, single.levels, sizeof run.levels), 0) << where;
      EXPECT_EQ(std::memcmp(run.coefficients, single.coefficients, sizeof run.coefficients), 0) << where;
      EXPECT_EQ(std::memcmp(run.useMap, single.useMap, sizeof run.useMap), 0) << where;
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(QuantiserTest, DequantisersReconstructLevels) {
  QuantFixture f;
  f.SetDivisors(8, 16, 12);
  alignas(16) int16_t rasterLevels[64] = {};
  alignas(16) int16_t scanLevels[64] = {};
  rasterLevels[0] = -3;
  scanLevels[0] = -3;
  rasterLevels[iZigZag[1]] = static_cast<int16_t>(0x8002);
  scanLevels[1] = -2;
  rasterLevels[iZigZag[5]] = 3;
  scanLevels[5] = 3;
  rasterLevels[iZigZag[40]] = 1;  // beyond count: ignored
  scanLevels[40] = 1;
  alignas(16) int16_t a[64], b[64];
  for (int intra = 0; intra < 2; ++intra) {
    for (int chroma = 0; chroma < 2; ++chroma) {
      DequantizeBlockF(&f.instance, 10, rasterLevels, a, 9, chroma, intra);
      DequantizeBlock(&f.instance, 10, scanLevels, b, 9, chroma, intra);
      const uint16_t* step = !intra ? IQM[9] : chroma ? CQM[9] : LQM[9];
      const int dc = !intra ? -3 * 12 : chroma ? -3 * 16 + 1024 : -3 * 8;
      EXPECT_EQ(a[0], dc);
      EXPECT_EQ(a[iZigZag[1]], -((2 * step[iZigZag[1]] + 3) >> 3));
      EXPECT_EQ(a[iZigZag[5]], (3 * step[iZigZag[5]] + 3) >> 3);
      EXPECT_EQ(a[iZigZag[40]], 0);
      EXPECT_EQ(0, std::memcmp(a, b, sizeof a)) << intra << chroma;
      // The DC alone, as the reconstruction of a DC-only block takes it.
      EXPECT_EQ(DequantizeDC(&f.instance, rasterLevels[0], chroma, intra), dc) << intra << chroma;
    }
  }
  // A count above 64 leaves only the cleared block.
  DequantizeBlockF(&f.instance, 65, rasterLevels, a, 9, 0, 1);
  for (int16_t v : a) EXPECT_EQ(v, 0);
  // A level outside 0..15 (a malformed stream) keeps the DC and no AC.
  DequantizeBlock(&f.instance, 10, scanLevels, b, 99, 0, 1);
  EXPECT_EQ(b[0], -24);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(b[i], 0);
}

// The reconstruction-side dequantiser as its rule reads: scan positions
// 1..count-1 in scan order, each (m s + 3) >> 3 in 64-bit arithmetic with
// the sign, kept in an int16_t; the DC from its divisor; the rest 0.
void DequantiseByScan(const _CodecInstanceStruct& instance, int count, const int16_t* levels, int16_t* out,
                      int level, int chroma, int intra) {
  std::fill(out, out + 64, int16_t{0});
  const uint16_t* step = !intra ? IQM[level] : chroma ? CQM[level] : LQM[level];
  const int divisor = !intra ? instance.quantInter[0] : chroma ? instance.quantIntraChroma[0] : instance.quantIntraLuma[0];
  out[0] = static_cast<int16_t>(levels[0] * divisor + (intra && chroma ? 1024 : 0));
  for (int i = 1; i < count; ++i) {
    const int p = iZigZag[i];
    const auto v = static_cast<uint16_t>(levels[p]);
    const int64_t y = ((v & 0x7FFF) * static_cast<int64_t>(step[p]) + 3) >> 3;
    out[p] = static_cast<int16_t>((v & 0x8000) != 0 ? -y : y);
  }
}

// Every count, level and family, on levels that fill whole blocks (random,
// the largest magnitudes either sign, the magnitudes whose 16-bit products
// wrap): the raster-order form gives what the scan-order rule gives.
TEST(QuantiserTest, DequantizeBlockFEqualsTheScanOrderRuleForEveryCountAndLevel) {
  QuantFixture f;
  f.SetDivisors(8, 16, 12);
  std::mt19937 random(45);
  struct Fill {
    const char* name;
    int (*make)(std::mt19937&, int p);
  };
  const Fill fills[] = {
      {"random 16-bit", [](std::mt19937& r, int) { return std::uniform_int_distribution<int>(0, 0xFFFF)(r); }},
      {"small magnitudes", [](std::mt19937& r, int p) {
         const int m = std::uniform_int_distribution<int>(0, 40)(r);
         return (p & 1) != 0 ? (0x8000 | m) : m;
       }},
      {"largest positive", [](std::mt19937&, int) { return 0x7FFF; }},
      {"largest negative", [](std::mt19937&, int) { return 0xFFFF; }},
      {"negative zero", [](std::mt19937&, int) { return 0x8000; }},
      {"low three bits all set", [](std::mt19937& r, int) {
         return (std::uniform_int_distribution<int>(0, 0xFFF)(r) << 3) | 7 | static_cast<int>(r() & 0x8000);
       }},
  };
  alignas(16) int16_t levels[64];
  alignas(16) int16_t got[64];
  alignas(16) int16_t want[64];
  for (const Fill& fill : fills) {
    for (int round = 0; round < 4; ++round) {
      for (int p = 0; p < 64; ++p) levels[p] = static_cast<int16_t>(fill.make(random, p));
      for (int family = 0; family < 3; ++family) {
        const int intra = family < 2 ? 1 : 0;
        const int chroma = family == 1 ? 1 : 0;
        for (int level = 0; level < kQuantLevels; ++level) {
          for (int count = 0; count <= 64; ++count) {
            std::fill(got, got + 64, int16_t{0x5A5A});
            DequantizeBlockF(&f.instance, count, levels, got, level, chroma, intra);
            DequantiseByScan(f.instance, count, levels, want, level, chroma, intra);
            ASSERT_EQ(std::memcmp(got, want, sizeof got), 0)
                << fill.name << " family " << family << " level " << level << " count " << count;
          }
        }
      }
    }
  }
}

std::vector<uint8_t> StoreChunk(QuantFixture& f) {
  uint8_t out[64];
  const int written = StoreQuantzatioMatrix(&f.instance, CountLumaLen(&f.instance), out);
  return std::vector<uint8_t>(out, out + written);
}

TEST(QuantiserTest, ChunkOneBytes) {
  {
    QuantFixture f;  // nothing used: payload 0, 0 stored raw
    EXPECT_EQ(StoreChunk(f), (std::vector<uint8_t>{0x01, 0x80, 0, 0}));
    EXPECT_EQ(f.acState->chunkBytes[1], 4);
  }
  {
    QuantFixture f;  // every used position holds large levels: no bit string
    f.SetDivisors(10, 8, 22);
    f.useMap[0] = 1;
    for (int i = 1; i < 5; ++i) f.useMap[i] = 0x8003;
    EXPECT_EQ(StoreChunk(f), (std::vector<uint8_t>{0x03, 0x80, 5, 10, 8, 22, 0, 0}));
    for (int i = 1; i < 5; ++i) EXPECT_EQ(f.useMap[i], 0xFFFF) << "normalised in place";
  }
  {
    QuantFixture f;  // positions 1: magnitude 1, 2: unused, 3: large
    f.SetDivisors(8, 16, 9);
    f.useMap[0] = 1;
    f.useMap[1] = 0x8001;
    f.useMap[3] = 2;
    // Bits 1 1 | 0 | 1 0, least significant first: 0b01011.
    EXPECT_EQ(StoreChunk(f), (std::vector<uint8_t>{0x03, 0x80, 4, 8, 16, 9, 2, 0x0B}));
  }
  {
    QuantFixture f;  // a single used position: no positions 1..n-1
    f.SetDivisors(8, 8, 8);
    f.useMap[0] = 1;
    EXPECT_EQ(StoreChunk(f), (std::vector<uint8_t>{0x03, 0x80, 1, 8, 8, 8, 0, 0}));
  }
}

TEST(QuantiserTest, RandomMapsRoundTripThroughStoreAndRead) {
  std::mt19937 rng(8);
  const uint16_t kinds[] = {0, 1, 0x8001, 2, 0x8003, 0x7FFF, 0xFFFF};
  for (int trial = 0; trial < 300; ++trial) {
    QuantFixture writer;
    writer.SetDivisors(1 + static_cast<int>(rng() % 46), 8 + 8 * static_cast<int>(rng() % 2),
                       1 + static_cast<int>(rng() % 46));
    const int used = static_cast<int>(rng() % 65);
    for (int i = 0; i < used; ++i) writer.useMap[i] = kinds[rng() % 7];
    if (used > 0 && writer.useMap[used - 1] == 0) writer.useMap[used - 1] = 1;
    const int n = CountLumaLen(&writer.instance);
    std::vector<uint8_t> chunk = StoreChunk(writer);
    ASSERT_FALSE(chunk.empty());

    QuantFixture reader;
    int readN = -1;
    ASSERT_EQ(ReadQuantzationMatrix(&reader.instance, &readN, chunk.data(),
                                    static_cast<int>(chunk.size())),
              static_cast<int>(chunk.size()))
        << trial;
    ASSERT_EQ(readN, n);
    if (n == 0) continue;
    EXPECT_EQ(reader.luma[0], writer.luma[0]);
    EXPECT_EQ(reader.chroma[0], writer.chroma[0]);
    EXPECT_EQ(reader.inter[0], writer.inter[0]);
    for (int i = 1; i < n; ++i) ASSERT_EQ(reader.useMap[i], writer.useMap[i]) << trial << "@" << i;
    for (int i = n; i < 64; ++i) ASSERT_EQ(reader.useMap[i], 0xFFFF) << trial << "@" << i;
  }
}

TEST(QuantiserTest, CodedChunkOneReadsBackWithoutCoderState) {
  QuantFixture writer;
  writer.SetDivisors(9, 8, 12);
  for (uint16_t& entry : writer.useMap) entry = 1;  // 126 set bits compress
  const std::vector<uint8_t> chunk = StoreChunk(writer);
  ASSERT_EQ(chunk[1] & 0x80, 0) << "expected a coded chunk";
  QuantFixture reader;
  reader.instance.acState = nullptr;
  int n = 0;
  EXPECT_EQ(ReadQuantzationMatrix(&reader.instance, &n, chunk.data(), static_cast<int>(chunk.size())),
            static_cast<int>(chunk.size()));
  EXPECT_EQ(n, 64);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(reader.useMap[i], 1) << i;
}

TEST(QuantiserTest, MalformedChunkOneIsRejected) {
  QuantFixture f;
  int n = 0;
  const uint8_t truncated[] = {0x03, 0x80, 4, 8};
  EXPECT_EQ(ReadQuantzationMatrix(&f.instance, &n, truncated, sizeof truncated), 0);
  const uint8_t tooMany[] = {0x03, 0x80, 65, 8, 8, 8, 0, 0};
  EXPECT_EQ(ReadQuantzationMatrix(&f.instance, &n, tooMany, sizeof tooMany), 0);
  // Bit string ends before position 63: 64 positions need up to 126 bits.
  const uint8_t shortBits[] = {0x03, 0x80, 64, 8, 8, 8, 5, 0xFF};
  EXPECT_EQ(ReadQuantzationMatrix(&f.instance, &n, shortBits, sizeof shortBits), 0);
  const uint8_t huge[] = {0xFF, 0x7F, 1, 2, 3, 4};
  EXPECT_EQ(ReadQuantzationMatrix(&f.instance, &n, huge, sizeof huge), 0);
  EXPECT_EQ(ReadQuantzationMatrix(&f.instance, &n, huge, 1), 0);
}

TEST(QuantiserTest, MakeQuantMatrixesIsSafeWhileOtherThreadsQuantise) {
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &mismatches] {
      for (int i = 0; i < 200; ++i) {
        if (t % 2 == 0) {
          MakeQuantMatrixes();
        } else if (LQM[i % 16][i % 64] !=
                   std::max(2, (i % 16 == 0 ? kQuant8[i % 64] : kIntra[i % 64]) * kScale[i % 16])) {
          ++mismatches;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
