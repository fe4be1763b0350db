// Checker of the block-error and motion-search families' vector kernels
// against their portable twins through the installed pointers at each rung
// of the ladder, and the examples of their rules.
#include <gtest/gtest.h>

#include <cstring>

#include "block_checks.h"
#include "motion/block_error_kernels.h"
#include "motion/motion_search_kernels.h"
#include "simd/block_error_sse2.h"
#include "simd/motion_search_sse2.h"

namespace {

using checker::Rng;
using checker::TailBuffer;

// A contiguous byte block of n samples at the end of its allocation:
// random, or one of the extreme patterns (rows of 16).
TailBuffer Block(Rng& rng, int n, int pattern) {
  TailBuffer block(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) block.data()[i] = pattern < 0 ? rng.Byte() : checker::ExtremeSample(pattern, i / 16, i);
  return block;
}

// Random blocks of a few kinds: uniform, near a common level (small
// differences), and rows alternating between two levels (fields).
TailBuffer Textured(Rng& rng, int n, int kind, int level) {
  TailBuffer block(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    int v = rng.Byte();
    if (kind == 1) v = level + rng.Range(-3, 3);
    if (kind == 2) v = ((i / 16) & 1 ? level : 255 - level) + rng.Range(-2, 2);
    block.data()[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  return block;
}

void CheckInterpolated(const std::string& name, Rng& rng, InterpolatedErrorFn* kernel, InterpolatedErrorFn* portable) {
  for (int i = 0; i < checker::kRandomCases + 64; ++i) {
    const bool extreme = i < 64;
    TailBuffer target = extreme ? Block(rng, 256, i % 4) : Block(rng, 256, -1);
    TailBuffer first = extreme ? Block(rng, 256, (i / 4) % 4) : Block(rng, 256, -1);
    TailBuffer second = extreme ? Block(rng, 256, (i / 16) % 4) : Block(rng, 256, -1);
    ASSERT_EQ(portable(target.data(), first.data(), second.data()), kernel(target.data(), first.data(), second.data()))
        << checker::Context(name) << " case " << i;
  }
}

void CheckPair(const std::string& name, Rng& rng, BlockPairErrorFn* kernel, BlockPairErrorFn* portable) {
  for (int i = 0; i < checker::kRandomCases + 16; ++i) {
    TailBuffer a = Block(rng, 64, i < 16 ? i % 4 : -1), b = Block(rng, 64, i < 16 ? i / 4 : -1);
    ASSERT_EQ(portable(a.data(), b.data()), kernel(a.data(), b.data())) << checker::Context(name) << " case " << i;
  }
}

void CheckInterlaced(const std::string& name, Rng& rng, CheckBlockInterlacedFn* kernel,
                     CheckBlockInterlacedFn* portable) {
  for (int i = 0; i < checker::kRandomCases + 4; ++i) {
    TailBuffer block = i < 4 ? Block(rng, 256, i) : Textured(rng, 256, rng.Range(0, 2), rng.Range(0, 255));
    ASSERT_EQ(portable(block.data()), kernel(block.data())) << checker::Context(name) << " case " << i;
  }
}

void CheckMeanRemoval(const std::string& name, Rng& rng, GetDCAdjustedFn* kernel, GetDCAdjustedFn* portable) {
  for (int i = 0; i < checker::kRandomCases + 16; ++i) {
    const int kind = rng.Range(0, 1);
    TailBuffer want = i < 16 ? Block(rng, 256, i % 4) : Textured(rng, 256, kind, rng.Range(0, 255));
    TailBuffer prediction = i < 16 ? Block(rng, 256, i / 4) : Textured(rng, 256, kind, rng.Range(0, 255));
    TailBuffer got(256);
    std::memcpy(got.data(), want.data(), 256);
    portable(want.data(), prediction.data());
    kernel(got.data(), prediction.data());
    ASSERT_EQ(-1, checker::FirstDifference(want.data(), got.data(), 256)) << checker::Context(name) << " case " << i;
  }
}

// Kept out of the vector list (not 2x their twins), still checked.
TEST(BlockErrorSSE2, UninstalledKernelsEqualTheirPortableTwins) {
  if (!checker::Has(KLV_CPU_SSE2)) GTEST_SKIP() << "no SSE2 on this processor";
  checker::Rng rng{std::string("SSE2_Get8x8in8x8Error")};
  CheckPair("SSE2_Get8x8in8x8Error", rng, SSE2_Get8x8in8x8Error, C_Get8x8in8x8Error);
  checker::Rng pair{std::string("SSE2_GetInterpolatedError")};
  CheckInterpolated("SSE2_GetInterpolatedError", pair, SSE2_GetInterpolatedError, C_GetInterpolatedError);
}

TEST(MotionSearchSSE2, InstalledKernelsEqualTheirPortableTwins) {
  checker::RunLadder({KLV_POINTER_CHECK(CheckBlockInterlaced, C_CheckBlockInterlaced, CheckInterlaced),
                      KLV_POINTER_CHECK(GetDC_Ajusted16x16, C_GetDC_Ajusted16x16, CheckMeanRemoval)},
                     KLV_CPU_SSE2);
}

// With p1 = p2 the two-reference error is the plain error against p1.
TEST(BlockErrorSSE2, InterpolatedErrorOfEqualReferences) {
  Rng rng(1);
  TailBuffer target = Block(rng, 256, -1), reference = Block(rng, 256, -1);
  int plain = 0;
  for (int i = 0; i < 256; ++i) plain += std::abs(target.data()[i] - reference.data()[i]);
  EXPECT_EQ(SSE2_GetInterpolatedError(target.data(), reference.data(), reference.data()), plain);
}

// Even rows 200 and odd rows 50 are two fields; a flat block (A = B = 0)
// is not.
TEST(MotionSearchSSE2, InterlaceDecisionExamples) {
  alignas(16) uint8_t block[256];
  for (int i = 0; i < 256; ++i) block[i] = (i / 16) % 2 ? 50 : 200;
  EXPECT_EQ(SSE2_CheckBlockInterlaced(block), 1);
  std::memset(block, 77, sizeof block);
  EXPECT_EQ(SSE2_CheckBlockInterlaced(block), 0);
}

// S = sum(block - prediction): 127 -> d 0, 128 -> 1, -128 -> 0, -129 -> -1;
// the subtraction wraps (1 - 2 = 255); a block of prediction + 3 becomes the
// prediction.
TEST(MotionSearchSSE2, MeanRemovalRoundsHalvesUp) {
  struct Case {
    int sum;
    int d;
  };
  for (const Case c : {Case{127, 0}, Case{128, 1}, Case{-128, 0}, Case{-129, -1}, Case{256 * 2, 2}}) {
    alignas(16) uint8_t block[256], prediction[256];
    std::memset(prediction, 100, sizeof prediction);
    std::memset(block, 100, sizeof block);
    // Spread the sum over the samples.
    int left = c.sum;
    for (int i = 0; left != 0; i = (i + 1) % 256) {
      const int step = left > 0 ? 1 : -1;
      block[i] = static_cast<uint8_t>(block[i] + step);
      left -= step;
    }
    alignas(16) uint8_t expected[256];
    for (int i = 0; i < 256; ++i) expected[i] = static_cast<uint8_t>(block[i] - c.d);
    SSE2_GetDC_Ajusted16x16(block, prediction);
    EXPECT_EQ(0, std::memcmp(block, expected, 256)) << "S = " << c.sum;
  }
  alignas(16) uint8_t block[256], prediction[256];
  std::memset(prediction, 0, sizeof prediction);
  std::memset(block, 2, sizeof block);
  block[0] = 1;  // S = 511, d = 2: 1 - 2 wraps to 255.
  SSE2_GetDC_Ajusted16x16(block, prediction);
  EXPECT_EQ(block[0], 255);
  EXPECT_EQ(block[1], 0);
}

}  // namespace
