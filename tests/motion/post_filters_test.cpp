// Adaptive smoothing tables and the post-filters of 10x10 blocks: table
// lengths, flat content left alone, the deblocking sign rules and Padd
// corrections on hand-made edges, deringing selection, and the dithering's
// carried remainders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "motion/edge_filter_kernels.h"
#include "motion/post_filters.h"

namespace {

TEST(AdaptiveSmoothingTable, LengthsAndFirstEntry) {
  std::vector<int32_t> table(kAdaptiveTableWords, -7);
  EXPECT_EQ(InitFilterAdaptiveBlock4x4Smooth(0.005, table.data()), 0);
  EXPECT_EQ(table[0], -7) << "a zero-length table is left untouched";
  const struct {
    double sigma;
    int length;
  } cases[] = {{10, 49}, {100, 481}, {208, 1000}, {209, 1000}, {500, 1000}};
  for (const auto& c : cases) EXPECT_EQ(InitFilterAdaptiveBlock4x4Smooth(c.sigma, table.data()), c.length) << c.sigma;
  EXPECT_EQ(table[0], 455);
  EXPECT_EQ(table[1], 455);
  EXPECT_EQ(table[2], 455);
  EXPECT_EQ(table[3], 0);
  EXPECT_EQ(GetMemSizeSmooth4x4Block8x8_Ex(), 16000);
  // The centre weight grows with the dispersion (less smoothing) and the
  // nine taps stay near 4096.
  for (int D = 1; D < 1000; ++D) {
    EXPECT_GE(table[4 * D + 2], table[4 * (D - 1) + 2]);
    const int sum = 4 * table[4 * D] + 4 * table[4 * D + 1] + table[4 * D + 2];
    EXPECT_NEAR(sum, 4096, 8) << D;
  }
}

TEST(AdaptiveSmoothing, FlatContentIsUnchanged) {
  std::vector<int32_t> table(kAdaptiveTableWords);
  const int length = InitFilterAdaptiveBlock4x4Smooth(100, table.data());
  for (int v : {0, 1, 77, 254, 255}) {
    for (const auto& size : {std::pair{16, 16}, std::pair{37, 21}, std::pair{3, 5}}) {
      std::vector<uint8_t> plane(static_cast<size_t>(size.first * size.second), static_cast<uint8_t>(v));
      const auto before = plane;
      ByBlock24DispSmoothCnannel(plane.data(), size.second, size.first, table.data(), length);
      EXPECT_EQ(plane, before) << v;
    }
    int16_t block[64];
    std::fill(block, block + 64, static_cast<int16_t>(v));
    Smooth4x4Block8x8_Ex(block, table.data(), length);
    for (int16_t s : block) EXPECT_EQ(s, v);
    uint8_t b10[100];
    std::fill(b10, b10 + 100, static_cast<uint8_t>(v));
    uint8_t before[100];
    std::memcpy(before, b10, 100);
    C_Smooth24BlockMsk(b10, table.data(), length, 3);
    C_Smooth24BlockMskDering(b10, table.data(), length, 0);
    C_Block10x10DeringingCombo(b10, 0, 1);
    C_Block10x10Deblocking(b10);
    C_Block10x10Deblocking4(b10);
    EXPECT_EQ(0, std::memcmp(b10, before, 100)) << v;
  }
}

TEST(AdaptiveSmoothing, NoisyPlaneLosesVarianceAndKeepsItsMean) {
  std::vector<int32_t> table(kAdaptiveTableWords);
  const int length = InitFilterAdaptiveBlock4x4Smooth(100, table.data());
  constexpr int W = 64, H = 48;
  std::mt19937 rng(5);
  std::vector<uint8_t> plane(W * H);
  for (auto& s : plane) s = static_cast<uint8_t>(120 + rng() % 9);
  const auto before = plane;
  ByBlock24DispSmoothCnannel(plane.data(), H, W, table.data(), length);
  auto moments = [](const std::vector<uint8_t>& p) {
    double s = 0, q = 0;
    for (uint8_t v : p) {
      s += v;
      q += v * v;
    }
    s /= p.size();
    return std::pair{s, q / p.size() - s * s};
  };
  EXPECT_NEAR(moments(plane).first, moments(before).first, 0.5);
  EXPECT_LT(moments(plane).second, moments(before).second / 2);
}

// A 10x10 block with the given rows (top edge rows 0..2) at columns c.
uint8_t* Grey(uint8_t* b, int v = 100) {
  std::fill(b, b + 100, static_cast<uint8_t>(v));
  return b;
}

TEST(Deblocking, PairsAreSmoothedOnlyWhenTheSecondDifferencesAgree) {
  struct Case {
    int outer[2], edge[2], inner[2];
    bool smoothed;
  };
  // d = outer - 2 edge + inner per column of the pair.
  const Case cases[] = {
      {{110, 110}, {100, 100}, {100, 100}, true},    // d 10, 10: product 100
      {{110, 90}, {100, 100}, {100, 100}, false},    // d 10, -10: opposite signs
      {{140, 140}, {100, 100}, {100, 100}, false},   // d 40, 40: product 1600 > 1023
      {{110, 100}, {100, 100}, {100, 100}, true},    // d 10, 0: product 0
      {{68, 68}, {100, 100}, {100, 100}, false},     // d -32, -32: product 1024 > 1023
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    uint8_t b[100];
    Grey(b);
    // Columns 3 and 4 of the top edge, clear of the left and right edges.
    for (int k = 0; k < 2; ++k) {
      b[3 + k] = static_cast<uint8_t>(c.outer[k]);
      b[13 + k] = static_cast<uint8_t>(c.edge[k]);
      b[23 + k] = static_cast<uint8_t>(c.inner[k]);
    }
    uint8_t other[100];
    std::memcpy(other, b, 100);
    C_Block10x10Deblocking(b);
    __C_Block10x10Deblocking(other);
    EXPECT_EQ(0, std::memcmp(b, other, 100)) << i;
    const int d0 = c.outer[0] - 2 * c.edge[0] + c.inner[0], d1 = c.outer[1] - 2 * c.edge[1] + c.inner[1];
    const bool expect = d0 * d1 >= 0 && d0 * d1 <= 1023;
    EXPECT_EQ(expect, c.smoothed) << i;
    for (int k = 0; k < 2; ++k) {
      const int want = expect ? (c.outer[k] + 2 * c.edge[k] + c.inner[k]) >> 2 : c.edge[k];
      EXPECT_EQ(b[13 + k], want) << i;
    }
  }
}

TEST(Deblocking, FourSampleFormMovesThreeSamplesByThePaddTables) {
  // Left edge, rows 3 and 4: columns 0, 1, 2, 3. d = B0 - 2 B1 + B2.
  const struct {
    int b0[2];
    bool corrected;
  } cases[] = {{{120, 125}, true}, {{80, 75}, true}, {{120, 80}, false}, {{100, 120}, false}, {{250, 250}, true}};
  for (const auto& c : cases) {
    uint8_t b[100];
    Grey(b);
    b[30] = static_cast<uint8_t>(c.b0[0]);
    b[40] = static_cast<uint8_t>(c.b0[1]);
    C_Block10x10Deblocking4(b);
    for (int k = 0; k < 2; ++k) {
      const int d = c.b0[k] - 100;
      const int m = std::min(std::abs(d), 30), sign = d > 0 ? 1 : -1;
      const int row = 10 * (3 + k);
      EXPECT_EQ(b[row + 1], c.corrected ? 100 + sign * Padd1[m] : 100) << c.b0[0] << "," << c.b0[1];
      EXPECT_EQ(b[row + 2], c.corrected ? 100 + sign * Padd2[m] : 100);
      EXPECT_EQ(b[row + 3], c.corrected ? 100 + sign * Padd3[m] : 100);
    }
  }
  EXPECT_EQ(Padd1[30], 13);
  EXPECT_EQ(Padd2[17], 4);
  EXPECT_EQ(Padd3[20], 2);
}

TEST(Deringing, SimilarQuadrantsAreLeftAlone) {
  std::vector<int32_t> table(kAdaptiveTableWords);
  const int length = InitFilterAdaptiveBlock4x4Smooth(100, table.data());
  std::mt19937 rng(9);
  uint8_t b[100];
  for (auto& s : b) s = static_cast<uint8_t>(rng() % 256);
  // Four quadrants of the same busy pattern: equal dispersions.
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const uint8_t v = b[10 * (1 + r) + 1 + c];
      b[10 * (1 + r) + 5 + c] = b[10 * (5 + r) + 1 + c] = b[10 * (5 + r) + 5 + c] = v;
    }
  }
  uint8_t before[100];
  std::memcpy(before, b, 100);
  C_Smooth24BlockMskDering(b, table.data(), length, 0);
  C_Block10x10DeringingCombo(b, 0, 0);
  EXPECT_EQ(0, std::memcmp(b, before, 100));

  // One quiet quadrant beside three busy ones is smoothed (outside the mask).
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) b[10 * (1 + r) + 1 + c] = static_cast<uint8_t>(100 + ((r + c) & 1) * 4);
  }
  std::memcpy(before, b, 100);
  C_Block10x10DeringingCombo(b, 0, 1);
  EXPECT_NE(0, std::memcmp(b, before, 100));
}

TEST(Dithering, LevelZeroClearsBitZeroOfEvenColumnsAndCarriesItDown) {
  std::fill(DitheringCarry, DitheringCarry + 8, 0);
  uint8_t blocks[4][100];
  for (auto& b : blocks) std::fill(b, b + 100, static_cast<uint8_t>(201));
  C_PostfilterDitheringHor(blocks[0], blocks[1], blocks[2], blocks[3], 0);
  for (int r = 1; r <= 8; ++r) {
    for (int c = 1; c <= 8; ++c) {
      if (c % 2 == 1) {
        EXPECT_EQ(blocks[0][10 * r + c], 201);
      } else {
        // 201 + carry: row 1 gives 200 (carry 1), row 2 202 (carry 0), ...
        EXPECT_EQ(blocks[0][10 * r + c], r % 2 == 1 ? 200 : 202) << r << "," << c;
      }
    }
  }
  // The carry goes on into the next block of the call and into the next call.
  EXPECT_EQ(blocks[1][12], 200);
  for (int c = 0; c < 8; ++c) EXPECT_EQ(DitheringCarry[c], 0) << "eight rows per block: the carry is even again";
  uint8_t one[100];
  std::fill(one, one + 100, static_cast<uint8_t>(1));
  uint8_t spare[3][100];
  for (auto& s : spare) std::fill(s, s + 100, static_cast<uint8_t>(3));
  C_PostfilterDitheringHor(one, spare[0], spare[1], spare[2], 1);
  EXPECT_EQ(one[12], 0);
  EXPECT_EQ(one[22], 2);
  // Borders untouched.
  EXPECT_EQ(one[0], 1);
  EXPECT_EQ(one[9], 1);
  EXPECT_EQ(one[99], 1);
}

TEST(Dithering, HigherLevelsKeepFewerBitsInBrightBlocks) {
  std::fill(DitheringCarry, DitheringCarry + 8, 0);
  uint8_t b[4][100];
  for (auto& x : b) std::fill(x, x + 100, static_cast<uint8_t>(199));
  C_PostfilterDitheringHor(b[0], b[1], b[2], b[3], 3);  // index 2, probes 8 x 199 >= 568: shift 2
  EXPECT_EQ(b[0][11], 199 & 0xFC);
  EXPECT_EQ(b[0][12], 199 & 0xF8);
  std::fill(DitheringCarry, DitheringCarry + 8, 0);
  for (auto& x : b) std::fill(x, x + 100, static_cast<uint8_t>(50));  // dark: shift 1
  C_PostfilterDitheringHor(b[0], b[1], b[2], b[3], 3);
  EXPECT_EQ(b[0][11], 50 & 0xFE);
  EXPECT_EQ(b[0][12], 50 & 0xFC);
}

// The brightness threshold by level: a block whose eight probe samples sum
// below ThresholdBrightness[index] keeps one bit more (shift index - 1);
// at the threshold it keeps the index's bits; level 0 and 1 (index 0)
// never lower the shift. Probes at B(1,1), B(1,8), B(3,3), B(3,6), B(6,3),
// B(6,6), B(8,1), B(8,8) carry the sum, every other sample is 255; odd
// columns keep 255 << shift, so B(2,1) = 255 shows the shift.
TEST(Dithering, ThresholdBrightnessLowersTheShiftOfDarkBlocks) {
  EXPECT_EQ(ThresholdBrightness[0], 0);
  EXPECT_EQ(ThresholdBrightness[1], 448);
  EXPECT_EQ(ThresholdBrightness[2], 568);
  const struct {
    int level, probeSum, shift;
  } cases[] = {{0, 0, 0},   {1, 0, 0},   {2, 447, 0}, {2, 448, 1}, {3, 567, 1},
               {3, 568, 2}, {9, 567, 1}, {9, 2040, 2}, {-4, 0, 0}};
  auto fill = [](uint8_t* b, int probeSum) {
    std::fill(b, b + 100, static_cast<uint8_t>(255));
    for (int at : {11, 18, 33, 36, 63, 66, 81, 88}) {
      b[at] = static_cast<uint8_t>(std::min(probeSum, 255));
      probeSum -= b[at];
    }
  };
  for (const auto& c : cases) {
    std::fill(DitheringCarry, DitheringCarry + 8, 0);
    uint8_t blocks[4][100];
    for (auto& b : blocks) fill(b, c.probeSum);
    C_PostfilterDitheringHor(blocks[0], blocks[1], blocks[2], blocks[3], c.level);
    for (auto& b : blocks) EXPECT_EQ(b[21], (255 << c.shift) & 255) << "level " << c.level << " probes " << c.probeSum;
    // The same through the one-block kernel at the level's index.
    std::fill(DitheringCarry, DitheringCarry + 8, 0);
    uint8_t one[100];
    fill(one, c.probeSum);
    C_Block10x10DitheringHor(one, c.level < 1 ? 0 : std::min(c.level - 1, 2));
    EXPECT_EQ(one[21], (255 << c.shift) & 255) << "level " << c.level << " probes " << c.probeSum;
  }
  std::fill(DitheringCarry, DitheringCarry + 8, 0);
}

TEST(DeringingMasks, EdgesAreMarked) {
  uint8_t b[100], mask[100];
  Grey(b, 50);
  for (int r = 0; r < 10; ++r) {
    for (int c = 5; c < 10; ++c) b[10 * r + c] = 200;  // a vertical edge between columns 4 and 5
  }
  Block10x10DeringingMakeMask(b, mask, 20);
  for (int r = 1; r <= 8; ++r) {
    EXPECT_EQ(mask[10 * r + 4], 1) << r;
    EXPECT_EQ(mask[10 * r + 5], 1) << r;
    EXPECT_EQ(mask[10 * r + 2], 0) << r;
  }
  Block10x10DeringingMakeMask2(b, mask);
  for (int r = 1; r <= 8; ++r) {
    EXPECT_EQ(mask[10 * r + 4], 1);
    EXPECT_EQ(mask[10 * r + 5], 1);
    EXPECT_EQ(mask[10 * r + 2], 0);
    EXPECT_EQ(mask[10 * r + 7], 0) << "all nine high";
  }
}

}  // namespace
