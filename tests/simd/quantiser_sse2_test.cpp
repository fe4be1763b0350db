// Checker of the quantiser and perceptual families' vector kernels against
// their portable twins through the installed pointers at each rung of the
// ladder, and the examples of their rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "block_checks.h"
#include "codec/codec_instance.h"
#include "codec/dct.h"
#include "codec/perceptual.h"
#include "codec/quantiser.h"
#include "simd/perceptual_sse2.h"
#include "simd/quantiser_sse2.h"

namespace {

using checker::FillValues;
using checker::Rng;
using checker::TailBlock;

// The step, reciprocal and dead zone rows of one level of the system's
// tables.
struct QuantRows {
  const uint16_t* step;
  const uint16_t* reciprocal;
  const uint16_t* deadZone;
  const uint16_t* deadSpan;
};

QuantRows TableRows(Rng& rng) {
  const int level = rng.Range(0, kQuantLevels - 1);
  static const QuantMatrixFamily* const kFamilies[3] = {&kLumaQuantFamily, &kChromaQuantFamily, &kInterQuantFamily};
  const QuantMatrixFamily& family = *kFamilies[rng.Range(0, 2)];
  return {family.step[level], family.reciprocal[level], family.deadZone[level], family.deadSpan[level]};
}

// Coefficients: forward transforms of pixels or residuals (the codec's
// range), or, on every fourth block, any 16-bit values.
void Coefficients(Rng& rng, int16_t* block, int i) {
  if (i % 4 == 3) {
    FillValues(rng, block, i % 8 == 3 ? 0 : 3);
    return;
  }
  alignas(16) int16_t samples[64];
  FillValues(rng, samples, rng.Range(1, 2));
  C_IEEE_FDCT(samples, block);
}

// Rows 1..7 of a block thinned at random, each left, cleared or shrunk
// (most values then within their dead zones, a few not): the vector kernel
// writes a row that keeps no level without working its levels out, and
// such rows lie between rows that keep some.
void ThinRows(Rng& rng, int16_t* block) {
  for (int r = 1; r < 8; ++r) {
    const int kind = rng.Range(0, 2);
    for (int k = 8 * r; k < 8 * r + 8; ++k) {
      if (kind == 1) block[k] = 0;
      if (kind == 2) block[k] = static_cast<int16_t>(block[k] / 32);
    }
  }
}

void CheckQuant(const std::string& name, Rng& rng, QuantDataFn* kernel, QuantDataFn* portable) {
  for (int i = 0; i < checker::kRandomCases; ++i) {
    TailBlock coefficients, want(0), got(0);
    Coefficients(rng, coefficients.data(), i);
    if (i % 2 == 0) ThinRows(rng, coefficients.data());
    const QuantRows rows = TableRows(rng);
    // The caller clears the first level before the call.
    const int wantKept =
        portable(coefficients.data(), want.data(), rows.step, rows.reciprocal, rows.deadZone, rows.deadSpan);
    const int gotKept = kernel(coefficients.data(), got.data(), rows.step, rows.reciprocal, rows.deadZone, rows.deadSpan);
    ASSERT_EQ(wantKept, gotKept) << checker::Context(name) << " case " << i;
    ASSERT_TRUE(std::memcmp(want.data(), got.data(), 128) == 0) << checker::Context(name) << " case " << i;
  }
}

void CheckZeroMap(const std::string& name, Rng& rng, ApplyZeroMapFn* kernel, ApplyZeroMapFn* portable) {
  for (int i = 0; i < checker::kRandomCases; ++i) {
    TailBlock levels, want, got;
    FillValues(rng, levels.data(), rng.Range(0, 3));
    FillValues(rng, want.data(), rng.Range(0, 3));
    std::memcpy(got.data(), want.data(), 128);
    portable(levels.data(), reinterpret_cast<uint16_t*>(want.data()));
    kernel(levels.data(), reinterpret_cast<uint16_t*>(got.data()));
    ASSERT_EQ(0, std::memcmp(want.data(), got.data(), 128)) << checker::Context(name) << " case " << i;
  }
}

// Levels of every kind (small sign-magnitude levels, any 16-bit values,
// the extremes) with the steps of the system's tables or any 16-bit steps
// (the largest products), every count and a row count from 0 to 8; the
// output starts filled, so every entry must be written.
void CheckDequantize(const std::string& name, Rng& rng, DequantizeLevelsFn* kernel, DequantizeLevelsFn* portable) {
  for (int i = 0; i < checker::kRandomCases; ++i) {
    TailBlock levels, want, got;
    if (i % 3 == 0) {
      for (int k = 0; k < 64; ++k) {
        const int magnitude = rng.Range(0, 3) == 0 ? rng.Range(0, 40) : 0;
        levels[k] = static_cast<int16_t>(magnitude | (rng.Range(0, 1) != 0 ? kLevelSignBit : 0));
      }
    } else {
      FillValues(rng, levels.data(), i % 3 == 1 ? 0 : 3);
    }
    alignas(16) uint16_t anySteps[64];
    const uint16_t* steps = anySteps;
    if (i % 2 == 0) {
      steps = TableRows(rng).step;
    } else {
      for (uint16_t& step : anySteps) step = static_cast<uint16_t>(rng.Range(0, 3) == 0 ? 0xFFFF : rng.Next());
    }
    const int count = rng.Range(0, 64);
    const int rows = rng.Range(0, 8);
    portable(levels.data(), steps, ZigZag, count, rows, want.data());
    kernel(levels.data(), steps, ZigZag, count, rows, got.data());
    ASSERT_EQ(0, std::memcmp(want.data(), got.data(), 128)) << checker::Context(name) << " case " << i;
  }
}

void CheckFilter(const std::string& name, Rng& rng, FilterHVSDct2Fn* kernel, FilterHVSDct2Fn* portable) {
  _CodecInstanceStruct instance{};
  TailBlock thresholds;
  instance.hvsThresholds = thresholds.data();
  for (int i = 0; i < checker::kRandomCases; ++i) {
    TailBlock want, got;
    Coefficients(rng, want.data(), i);
    // Thresholds as the codec forms them (0..8096), or any 16-bit value.
    for (int k = 0; k < 64; ++k) {
      thresholds[k] = static_cast<int16_t>(i % 4 == 3 ? static_cast<int16_t>(rng.Next()) : rng.Range(0, 8096));
    }
    std::memcpy(got.data(), want.data(), 128);
    portable(&instance, want.data());
    kernel(&instance, got.data());
    ASSERT_EQ(0, std::memcmp(want.data(), got.data(), 128)) << checker::Context(name) << " case " << i;
  }
}

// Statistics: over their whole range (mean square) or the stated one
// (variance: values from -255 to 255).
void CheckMeasure(const std::string& name, Rng& rng, BlockMeasureFn* kernel, BlockMeasureFn* portable) {
  const bool fullRange = name == "GetMSE64";
  for (int i = 0; i < checker::kRandomCases + 64; ++i) {
    TailBlock block;
    if (i < 64) {
      static const int16_t kFlat[8] = {0, 255, -255, 1, -1, 128, 32767, -32768};
      for (int k = 0; k < 64; ++k) block[k] = kFlat[(i + (k & (i >> 3))) % (fullRange ? 8 : 6)];
    } else {
      FillValues(rng, block.data(), fullRange ? rng.Range(0, 3) : rng.Range(1, 2));
    }
    ASSERT_EQ(portable(block.data()), kernel(block.data())) << checker::Context(name) << " case " << i;
  }
}

TEST(QuantiserSSE2, InstalledKernelsEqualTheirPortableTwins) {
  checker::RunLadder({KLV_POINTER_CHECK(QuantData, C_QuantData, CheckQuant),
                      KLV_POINTER_CHECK(ApplyZeroMap, C_ApplyZeroMap, CheckZeroMap),
                      KLV_POINTER_CHECK(DequantizeLevels, C_DequantizeLevels, CheckDequantize)},
                     KLV_CPU_SSE2);
}

TEST(PerceptualSSE2, InstalledKernelsEqualTheirPortableTwins) {
  checker::RunLadder({KLV_POINTER_CHECK(FilterHVS_dct2, C_FilterHVS_dct2, CheckFilter),
                      KLV_POINTER_CHECK(GetMSE64, C_GetMSE64, CheckMeasure),
                      KLV_POINTER_CHECK(GetVariance, C_GetVariance, CheckMeasure)},
                     KLV_CPU_SSE2);
}

// The vector quantiser writes zeros where every coefficient lies within its
// dead zone, computes in 16 bits (the keep rule a compare with the dead
// zone) where every magnitude of the block is at most 4095, and in 32 bits
// elsewhere; all roads must give the portable kernel's levels for every
// coefficient value with every step of the system's tables (and its
// reciprocal and dead zone). Each step fills a whole row, so blocks of
// consecutive values cover the range: up to +-4095 on the 16-bit road, all
// 16-bit values on the 32-bit one (a 4096 at position 1 sends the block
// there unless it lies within the dead zone too).
TEST(QuantiserSSE2, EveryCoefficientWithEveryTableStepEqualsThePortableKernel) {
  std::vector<uint16_t> steps;
  for (const QuantMatrixFamily* family : {&kLumaQuantFamily, &kChromaQuantFamily, &kInterQuantFamily}) {
    for (const auto& row : family->step) steps.insert(steps.end(), row, row + 64);
  }
  std::sort(steps.begin(), steps.end());
  steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
  for (const uint16_t s : steps) {
    alignas(16) uint16_t step[64], reciprocal[64], deadZone[64], deadSpan[64];
    std::fill(step, step + 64, s);
    std::fill(reciprocal, reciprocal + 64, static_cast<uint16_t>(65536 / s));
    std::fill(deadZone, deadZone + 64, QuantDeadZone(s, reciprocal[0]));
    std::fill(deadSpan, deadSpan + 64, static_cast<uint16_t>(2 * deadZone[0]));
    for (int road = 0; road < 2; ++road) {
      const int low = road == 0 ? -4095 : -32768, high = road == 0 ? 4095 : 32767;
      const int firstPosition = road == 0 ? 1 : 2;
      for (int first = low; first <= high; first += 64 - firstPosition) {
        alignas(16) int16_t coefficients[64];
        coefficients[0] = -32768;  // the DC takes no part
        coefficients[1] = 4096;
        for (int i = firstPosition; i < 64; ++i) coefficients[i] = static_cast<int16_t>(std::min(first + i - firstPosition, high));
        alignas(16) int16_t want[64] = {}, got[64];
        const int wantKept = C_QuantData(coefficients, want, step, reciprocal, deadZone, deadSpan);
        const int gotKept = SSE2_AMD_QuantData(coefficients, got, step, reciprocal, deadZone, deadSpan);
        ASSERT_EQ(wantKept, gotKept) << "step " << s << " from " << first;
        ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << "step " << s << " from " << first;
      }
    }
  }
}

// c = 100 with step 64 (reciprocal 1024): q = 12 (the exact half rounds
// down), kept; -100 gives the sign bit with 12; 101 gives 13; 3 gives 0;
// 10 with step 150 (reciprocal 436) gives q = 1 but reconstructs 9 away,
// so 0. Position 0 is written 0 and takes no part in the result. A lone
// level past the first two rows (positions 20, 63) is found as well as one
// in them.
TEST(QuantiserSSE2, Examples) {
  struct Case {
    int16_t c;
    uint16_t step;
    uint16_t levelWanted;
    int position;
  };
  const Case cases[] = {{100, 64, 12, 5},  {-100, 64, 0x8000 | 12, 5}, {101, 64, 13, 5},
                        {3, 64, 0, 5},     {10, 150, 0, 5},            {101, 64, 13, 63},
                        {-100, 64, 0x8000 | 12, 20}, {3, 64, 0, 40}};
  for (const Case& c : cases) {
    alignas(16) int16_t coefficients[64] = {};
    alignas(16) uint16_t steps[64], reciprocals[64], deadZones[64], deadSpans[64];
    for (int i = 0; i < 64; ++i) {
      steps[i] = c.step;
      reciprocals[i] = static_cast<uint16_t>(65536 / c.step);
      deadZones[i] = QuantDeadZone(steps[i], reciprocals[i]);
      deadSpans[i] = static_cast<uint16_t>(2 * deadZones[i]);
    }
    coefficients[0] = 500;
    coefficients[c.position] = c.c;
    alignas(16) int16_t levels[64];
    std::memset(levels, 0x55, sizeof levels);
    const int any = SSE2_AMD_QuantData(coefficients, levels, steps, reciprocals, deadZones, deadSpans);
    EXPECT_EQ(static_cast<uint16_t>(levels[c.position]), c.levelWanted) << c.c << "/" << c.step << " at " << c.position;
    for (int i = 0; i < 64; ++i) {
      if (i != c.position) {
        EXPECT_EQ(levels[i], 0) << i;
      }
    }
    EXPECT_EQ(any, c.levelWanted != 0 ? 1 : 0);
  }
  alignas(16) int16_t zeros[64] = {}, levels[64];
  alignas(16) uint16_t steps[64], reciprocals[64], deadZones[64], deadSpans[64];
  for (int i = 0; i < 64; ++i) {
    steps[i] = 64, reciprocals[i] = 1024, deadZones[i] = QuantDeadZone(64, 1024);
    deadSpans[i] = static_cast<uint16_t>(2 * deadZones[i]);
  }
  EXPECT_EQ(SSE2_AMD_QuantData(zeros, levels, steps, reciprocals, deadZones, deadSpans), 0);
  for (int16_t v : levels) EXPECT_EQ(v, 0);
}

// A threshold of 80 keeps 10 (8 x 10 is not below 80) and zeroes 9; the DC
// stays whatever its threshold; -32768 is never removed by a 16-bit threshold.
TEST(PerceptualSSE2, ThresholdFilterExamples) {
  alignas(16) int16_t thresholds[64], c[64] = {};
  for (int16_t& t : thresholds) t = 80;
  thresholds[0] = 32767;
  c[0] = 1;
  c[1] = 10;
  c[2] = 9;
  c[3] = -10;
  c[4] = -9;
  c[5] = -32768;
  c[6] = 4096;
  SSE2_FilterHVSThresholds(thresholds, c);
  const int16_t want[7] = {1, 10, 0, -10, 0, -32768, 4096};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(c[i], want[i]) << i;
}

TEST(PerceptualSSE2, StatisticsExamples) {
  alignas(16) int16_t block[64];
  for (int16_t& v : block) v = 37;
  EXPECT_EQ(SSE2_GetVariance(block), 1);
  for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>(i % 2 ? 2 : 0);
  EXPECT_EQ(SSE2_GetVariance(block), 2);
  for (int16_t& v : block) v = 255;
  EXPECT_EQ(SSE2_GetMSE64(block), 64 * 65025);
  // 64 x 2^30 does not fit; like the portable statistic it saturates.
  for (int16_t& v : block) v = -32768;
  EXPECT_EQ(SSE2_GetMSE64(block), C_GetMSE64(block));
}

}  // namespace
