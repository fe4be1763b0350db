// Hadamard and HLBT lapped filters: the transform pairs round-trip, the
// HLBT's byte mapping saturates, flat planes stay flat and noisy ones lose
// noise, at odd sizes too.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/arena_instance.h"
#include "codec/horizontal_band_split.h"
#include "codec/lapped_filters.h"

namespace {

TEST(HadamardPair, RoundTripsEightBitBlocksExactly) {
  std::mt19937 rng(1);
  for (int trial = 0; trial < 1000; ++trial) {
    alignas(16) int16_t x[64], c[64], back[64], work[64];
    // Every third trial draws only 0 and 255, the extremes of a byte, and the others draw from the
    // full range. The largest coefficient, 64 * 255 = 16320 for a block of all 255, still fits
    // int16_t.
    for (auto& v : x) v = static_cast<int16_t>(trial % 3 == 0 ? 255 * (rng() & 1) : rng() % 256);
    PerformHadamardBlock(x, c, work);
    PerformIHadamardBlock(c, back, work);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(back[i], x[i]) << trial;
  }
  alignas(16) int16_t flat[64], c[64], work[64];
  for (auto& v : flat) v = 3;
  PerformHadamardBlock(flat, c, work);
  // The forward transform does not scale: 64 samples of 3 add up to 192 in the first coefficient,
  // so the division by 64 is left to the inverse.
  EXPECT_EQ(c[0], 192);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(c[i], 0);
  // The weights are read through the index table, so this pins the two tables together and not
  // either one alone.
  const int want[8] = {1, 8, 8, 5, 3, 5, 8, 8};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(HadamarWeigth[HadamarIndex[k]], want[k]);
}

TEST(Hlbt, VectorsRoundTripWithinOne) {
  std::mt19937 rng(2);
  for (int n : {8, 16, 32, 64}) {
    std::vector<float> A(n + 4), B(n + 4);
    for (int trial = 0; trial < 200; ++trial) {
      std::vector<int16_t> x(n), y(n);
      for (auto& v : x) v = static_cast<int16_t>(static_cast<int>(rng() % 2048) - 1024);
      // Both transforms overwrite their input, so x keeps the samples that the result is compared
      // with.
      y = x;
      hlbtvec_msk(y.data(), n, A.data(), B.data());
      ihlbtvec_msk(y.data(), n, A.data(), B.data());
      for (int i = 0; i < n; ++i) ASSERT_LE(std::abs(y[i] - x[i]), 1) << n << " at " << i;
    }
  }
}

TEST(Hlbt, BlocksRoundTripAndTheByteMappingSaturates) {
  ArenaInstance instance(176, 144);
  ASSERT_NE(instance.get(), nullptr);
  std::mt19937 rng(3);
  // Sizes are rows by columns. The unequal pairs would show a mix-up of the two dimensions, which
  // 8x8 cannot.
  for (const auto& size : {std::pair{8, 8}, std::pair{16, 8}, std::pair{24, 32}}) {
    const int rows = size.first, columns = size.second;
    std::vector<uint8_t> bytes(static_cast<size_t>(rows) * columns), back(bytes.size());
    for (auto& v : bytes) v = static_cast<uint8_t>(rng());
    std::vector<int16_t> coefficients(bytes.size());
    ASSERT_EQ(forward_hlbt_msk(instance.get(), bytes.data(), coefficients.data(), rows, columns), 1);
    ASSERT_EQ(inverse_hlbt_msk(instance.get(), coefficients.data(), back.data(), rows, columns), 1);
    for (size_t i = 0; i < bytes.size(); ++i) ASSERT_LE(std::abs(back[i] - bytes[i]), 1) << i;
  }
  // Coefficients of constant blocks of 1024, 2000, -1024 and -2000 (the
  // forward transform of the values themselves) map to 255, 255, 0, 0.
  std::vector<float> A(12), B(12);
  // Zero lands on the middle level 128, and 1024 and -1024 already reach the ends of the byte
  // range. The values of 2000 and -2000 lie beyond that, so they come out right only if the result
  // is clamped and not wrapped.
  for (const auto& c : {std::pair{1024, 255}, std::pair{2000, 255}, std::pair{-1024, 0}, std::pair{-2000, 0},
                        std::pair{0, 128}}) {
    int16_t block[64];
    for (auto& v : block) v = static_cast<int16_t>(c.first);
    for (int r = 0; r < 8; ++r) hlbtvec_msk(block + 8 * r, 8, A.data(), B.data());
    // The vector transform works on adjacent samples and takes no stride, so each column is copied
    // out, transformed and copied back after the rows are done.
    for (int col = 0; col < 8; ++col) {
      int16_t column[8];
      for (int r = 0; r < 8; ++r) column[r] = block[8 * r + col];
      hlbtvec_msk(column, 8, A.data(), B.data());
      for (int r = 0; r < 8; ++r) block[8 * r + col] = column[r];
    }
    uint8_t out[64];
    ASSERT_EQ(inverse_hlbt_msk(instance.get(), block, out, 8, 8), 1);
    for (uint8_t v : out) EXPECT_EQ(v, c.second) << c.first;
  }
}

// Population variance, as the mean of the squares less the square of the mean: samples 0 and 2
// give 4 / 2 - 1 * 1 = 1. The plane must not be empty, since both sums are divided by its size.
double Variance(const std::vector<uint8_t>& p) {
  double s = 0, q = 0;
  for (uint8_t v : p) {
    s += v;
    q += v * v;
  }
  s /= p.size();
  return q / p.size() - s * s;
}

TEST(LappedFilters, FlatPlanesStayAndNoisyPlanesLoseNoise) {
  ArenaInstance instance(176, 144);
  ASSERT_NE(instance.get(), nullptr);
  // Taken once the instance exists, so its own allocations are part of the baseline and only what
  // the filters fail to give back would show at the end.
  const int inUse = CodecArenaBytesInUse(instance.get()->arena);
  // Width comes first here, while the filters take height before width. 37x29 is no multiple of 8
  // either way, and 5x3 is smaller than a single 8x8 block.
  for (const auto& size : {std::pair{64, 48}, std::pair{37, 29}, std::pair{5, 3}}) {
    const int W = size.first, H = size.second;
    for (int v : {0, 90, 255}) {
      // The four filters run one after another on the same plane, so a change of one level by any
      // of them fails the comparison.
      std::vector<uint8_t> flat(static_cast<size_t>(W) * H, static_cast<uint8_t>(v));
      const auto before = flat;
      FilterCrossBorderLHadamard(instance.get(), flat.data(), H, W, 10, 0);
      FilterCrossBorderLHadamard(instance.get(), flat.data(), H, W, 10, 1);
      FilterCrossLHadamard(instance.get(), flat.data(), H, W, 10, 1);
      FilterCrossBorderHLBT(instance.get(), flat.data(), H, W, 10);
      EXPECT_EQ(flat, before) << W << "x" << H << " value " << v;
    }
    std::mt19937 rng(static_cast<unsigned>(W));
    std::vector<uint8_t> noisy(static_cast<size_t>(W) * H);
    // Levels run from 120 to 131, well away from 0 and 255, so clipping cannot be what lowers the
    // variance.
    for (auto& s : noisy) s = static_cast<uint8_t>(120 + rng() % 12);
    for (int kind = 0; kind < 4; ++kind) {
      // Each filter starts from a fresh copy of the noise, so its result does not depend on the
      // filters before it.
      auto p = noisy;
      // Without adaptation the strength divides 12000, not 300.
      if (kind == 0) FilterCrossBorderLHadamard(instance.get(), p.data(), H, W, 4000, 0);
      if (kind == 1) FilterCrossBorderLHadamard(instance.get(), p.data(), H, W, 40, 1);
      if (kind == 2) FilterCrossLHadamard(instance.get(), p.data(), H, W, 40, 1);
      if (kind == 3) FilterCrossBorderHLBT(instance.get(), p.data(), H, W, 40);
      // The 5x3 plane is still filtered, which exercises the tiny size and the return of working
      // memory, but its variance is not judged.
      if (W >= 16) {
        EXPECT_LT(Variance(p), Variance(noisy)) << "filter " << kind << " at " << W << "x" << H;
      }
    }
  }
  EXPECT_EQ(CodecArenaBytesInUse(instance.get()->arena), inUse) << "every working plane went back";
}

}  // namespace

namespace {

TEST(HorizontalBandSplit, RoundTripWithinOneLevelInPlace) {
  ArenaInstance instance(176, 144);
  ASSERT_NE(instance.get(), nullptr);
  std::mt19937 rng(7);
  for (int centred : {0, 1}) {
    for (const auto& size : {std::pair{16, 3}, std::pair{33, 5}}) {
      const int W = size.first, R = size.second;
      std::vector<uint8_t> plane(static_cast<size_t>(W) * R);
      for (auto& v : plane) v = static_cast<uint8_t>(rng());
      auto p = plane;
      // Source and destination are the same plane, so the split must not overwrite samples it has
      // yet to read.
      ASSERT_EQ(C_ScaleDownHor(instance.get(), p.data(), p.data(), W, R, centred), 1);
      EXPECT_EQ(p[0], plane[1]) << "the low band holds the odd samples";
      ASSERT_EQ(C_ScaleUpHor(instance.get(), p.data(), p.data(), W, R, centred), 1);
      for (int y = 0; y < R; ++y) {
        // Only whole pairs of samples are compared: at width 33 the loop covers columns 0 to 31
        // and leaves out the unpaired column 32.
        for (int x = 0; x < (W / 2) * 2; ++x) {
          ASSERT_LE(std::abs(p[y * W + x] - plane[y * W + x]), 1) << centred << " " << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
