// Motion-search support: interlace test, mean-adjusted macroblock, vector
// vote and block mean.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <random>

#include "motion/motion_search_kernels.h"

namespace {

using Macroblock = std::array<unsigned char, 256>;

// Macroblock whose row n holds rowValue(n) in every column.
Macroblock Rows(int (*rowValue)(int)) {
  alignas(16) Macroblock block{};
  for (int k = 0; k < 256; ++k) block[k] = static_cast<unsigned char>(rowValue(k / 16));
  return block;
}

class MotionSearchKernelTest : public ::testing::Test {};

TEST_F(MotionSearchKernelTest, CheckBlockInterlaced) {
  struct Case {
    const char* what;
    int (*row)(int);
    int expected;
  };
  const Case cases[] = {
      {"even rows 0, odd rows 255", [](int n) { return (n & 1) ? 255 : 0; }, 1},
      {"rows 0,0,255,255,...", [](int n) { return (n & 2) ? 255 : 0; }, 0},
      {"constant (equal sums)", [](int) { return 77; }, 0},
      {"vertical ramp", [](int n) { return 10 * n; }, 0},
      {"weak comb on a ramp", [](int n) { return 4 * n + ((n & 1) ? 20 : 0); }, 1},
  };
  for (const Case& c : cases) {
    alignas(16) Macroblock block = Rows(c.row);
    EXPECT_EQ(C_CheckBlockInterlaced(block.data()), c.expected) << c.what;
  }
  // Against a direct count on random blocks.
  std::mt19937 rng(31);
  std::uniform_int_distribution<int> sample(0, 255);
  for (int trial = 0; trial < 500; ++trial) {
    alignas(16) Macroblock block;
    for (unsigned char& v : block) v = static_cast<unsigned char>(sample(rng) >> (trial % 8));
    int same = 0, adjacent = 0;
    for (int n = 0; n < 16; ++n) {
      for (int c = 0; c < 16; ++c) {
        if (n + 2 < 16 && (n % 4) < 2) same += std::abs(block[16 * n + c] - block[16 * (n + 2) + c]);
        if (n % 2 == 0) adjacent += std::abs(block[16 * n + c] - block[16 * (n + 1) + c]);
      }
    }
    ASSERT_EQ(C_CheckBlockInterlaced(block.data()), same < adjacent ? 1 : 0) << trial;
  }
}

TEST_F(MotionSearchKernelTest, GetDcAdjustedMovesTheMeanAndWraps) {
  struct Case {
    const char* what;
    int block, reference, expected;
  };
  const Case cases[] = {
      {"equal blocks", 50, 50, 50},
      {"block 100, reference 90: d = 10", 100, 90, 90},
      {"block 0, reference 1: d = -1", 0, 1, 1},
      {"block 250, reference 0: d = 250", 250, 0, 0},
  };
  for (const Case& c : cases) {
    alignas(16) Macroblock block;
    alignas(16) Macroblock reference;
    block.fill(static_cast<unsigned char>(c.block));
    reference.fill(static_cast<unsigned char>(c.reference));
    C_GetDC_Ajusted16x16(block.data(), reference.data());
    for (unsigned char v : block) ASSERT_EQ(v, c.expected) << c.what;
  }
  // Sum S of 128 (mean 0.5) gives d = 1; S = -128 gives d = 0.
  for (int sign : {1, -1}) {
    alignas(16) Macroblock block;
    alignas(16) Macroblock reference;
    block.fill(100);
    reference.fill(100);
    for (int k = 0; k < 128; ++k) block[2 * k] = static_cast<unsigned char>(100 + sign);
    const Macroblock before = block;
    C_GetDC_Ajusted16x16(block.data(), reference.data());
    const int d = (sign > 0) ? 1 : 0;
    for (int k = 0; k < 256; ++k) ASSERT_EQ(block[k], before[k] - d) << sign;
  }
  // Wrap-around, no clamp: samples 5 and 250 with d = 10 become 251 and 240.
  alignas(16) Macroblock block;
  alignas(16) Macroblock reference;
  for (int k = 0; k < 256; ++k) {
    // Differences alternate 5 and 15: S = 2560, d = 10.
    block[k] = (k & 1) ? 250 : 5;
    reference[k] = (k & 1) ? 235 : 0;
  }
  C_GetDC_Ajusted16x16(block.data(), reference.data());
  for (int k = 0; k < 256; ++k) ASSERT_EQ(block[k], (k & 1) ? 240 : 251) << k;
}

TEST_F(MotionSearchKernelTest, GetAverageMvVotes) {
  struct Case {
    int a, b, c, d, expected;
  };
  const Case cases[] = {
      {4100, 4100, 4100, 4090, 4100},  // three equal
      {4090, 4100, 4100, 4100, 4100},
      {4096, 4096, 4096, 4096, 4096},  // four equal
      {4100, 4090, 4100, 4094, 4100},  // one pair, two singles
      {4090, 4094, 4098, 4094, 4094},
      {4100, 4090, 4094, 4098, 4096},  // all differ: (16382 + 2) >> 2
      {4095, 4096, 4097, 4099, 4097},  // (16387 + 2) >> 2
      {4090, 4090, 4080, 4080, 4090},  // two pairs at or below 4096: the larger
      {4096, 4080, 4096, 4080, 4096},
      {4100, 4110, 4110, 4100, 4100},  // two pairs above: the one nearer to 4096
      {4090, 4102, 4102, 4090, 4102},  // equally near: the larger
  };
  for (const Case& c : cases) {
    EXPECT_EQ(C_GetAverageMV(c.a, c.b, c.c, c.d), c.expected)
        << c.a << " " << c.b << " " << c.c << " " << c.d;
  }
  // Extreme inputs do not overflow the mean.
  EXPECT_EQ(C_GetAverageMV(INT_MAX, INT_MAX - 1, INT_MAX - 2, INT_MAX - 3), INT_MAX - 1);
}

TEST_F(MotionSearchKernelTest, BlockMeanAndMeanError) {
  struct Case {
    int single, expected;  // 63 samples of 0 and one of `single`
  };
  const Case cases[] = {{32, 1}, {31, 0}, {255, 4}, {0, 0}};
  for (const Case& c : cases) {
    alignas(16) std::array<unsigned char, 64> block{};
    block[17] = static_cast<unsigned char>(c.single);
    EXPECT_EQ(C_GetAverage8x8(block.data()), c.expected) << c.single;
  }
  alignas(16) std::array<unsigned char, 64> block;
  block.fill(255);
  EXPECT_EQ(C_GetAverage8x8(block.data()), 255);
  for (int k = 0; k < 64; ++k) block[k] = static_cast<unsigned char>(k * 4);
  EXPECT_EQ(C_GetAverage8x8(block.data()), (64 * 63 * 2 + 32) >> 6);

  int want = 0;
  for (int k = 0; k < 64; ++k) want += std::abs(k * 4 - 100);
  EXPECT_EQ(MV_GetAvarageError8x8(block.data(), 100), want);
  EXPECT_EQ(MV_GetAvarageError8x8(block.data(), 0), 64 * 63 * 2);
  // A mean far outside the sample range saturates instead of overflowing.
  EXPECT_EQ(MV_GetAvarageError8x8(block.data(), INT_MIN), INT_MAX);
}

}  // namespace
