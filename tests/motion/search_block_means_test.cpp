// The scaled 4x4 search, the 4x4 copy out of a 10x10 window and the block
// means of the pseudo vectors.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>

#include "motion/search_block_means.h"

namespace {

TEST(ScaledSearchTest, FirstBestPositionWins) {
  uint8_t window[100];
  for (uint8_t& v : window) v = 9;  // every position matches a flat block
  const uint8_t flat[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  c4x = c4y = 3;
  EXPECT_EQ(FindMVectorScaled(flat, nullptr, nullptr, window), 0);
  EXPECT_EQ(c4x, 0);
  EXPECT_EQ(c4y, 0);
}

TEST(ScaledSearchTest, FindsTheBlockAgainstABruteForceModel) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> sample(0, 255);
  std::uniform_int_distribution<int> offset(0, 5);
  for (int round = 0; round < 50; ++round) {
    uint8_t window[100];
    for (uint8_t& v : window) v = static_cast<uint8_t>(sample(rng));
    const int dx = offset(rng);
    const int dy = offset(rng);
    uint8_t block[16];
    for (int k = 0; k < 16; ++k) block[k] = static_cast<uint8_t>(window[10 * (dy + k / 4) + dx + k % 4] ^ (round % 3));
    int best = 1 << 30, bx = -1, by = -1;
    for (int y = 0; y <= 5; ++y) {
      for (int x = 0; x <= 5; ++x) {
        int e = 0;
        for (int k = 0; k < 16; ++k) e += std::abs(block[k] - window[10 * (y + k / 4) + x + k % 4]);
        if (e < best) {
          best = e;
          bx = x;
          by = y;
        }
      }
    }
    EXPECT_EQ(FindMVectorScaled(block, nullptr, nullptr, window), best);
    EXPECT_EQ(c4x, bx);
    EXPECT_EQ(c4y, by);
    EXPECT_EQ(Get4x4in10x10Error(block, window + 10 * by + bx), best);
  }
}

TEST(ScaledSearchTest, PutCopiesTheWindowCorner) {
  uint8_t window[100];
  for (int k = 0; k < 100; ++k) window[k] = static_cast<uint8_t>(k);
  uint8_t plane[4 * 7] = {};
  EXPECT_EQ(Put4x4in10x10(plane, window, 7), plane);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(plane[7 * r + c], 10 * r + c);
    for (int c = 4; c < 7; ++c) EXPECT_EQ(plane[7 * r + c], 0);
  }
}

TEST(BlockMeansTest, MeansRoundAsSpecified) {
  // Four rows of 4: a sum of 8 is a mean of 0.5, which rounds up to 1.
  uint8_t block[4 * 5] = {};
  block[0] = 8;
  int mean = -1;
  EXPECT_EQ(Get_Aver_4xh(&mean, block, 5, 4), 1);
  EXPECT_EQ(mean, 1);
  block[0] = 7;
  EXPECT_EQ(Get_Aver_4xh(&mean, block, 5, 4), 0);
  // An 8x8 block of 70 and 84 alternating: mean 77, every sample 7 away.
  uint8_t plane[8 * 12] = {};
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) plane[12 * y + x] = static_cast<uint8_t>((x + y) % 2 ? 70 : 84);
  }
  int deviation = -1;
  Get_Aver_Error_8x8(&mean, &deviation, plane, 12);
  EXPECT_EQ(mean, 77);
  EXPECT_EQ(deviation, 64 * 7);
  // (sum + 32) >> 6: a sum of 32 gives 1, 31 gives 0.
  uint8_t sparse[64] = {};
  sparse[5] = 32;
  Get_Aver_Error_8x8(&mean, &deviation, sparse, 8);
  EXPECT_EQ(mean, 1);
  EXPECT_EQ(deviation, 31 + 63);
}

}  // namespace
