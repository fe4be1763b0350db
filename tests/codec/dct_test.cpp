// 8x8 forward and inverse DCT against outside references: a double-precision
// orthonormal DCT-II, the IEEE 1180-1990 accuracy procedure, and the
// constants regenerated from their defining formulas.
#include "codec/dct.h"
#include "codec/dispatch.h"
#include "codec/dispatch_testing.h"
#include "simd/transform_sse2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>

#include "dct_reference.h"

namespace {

using dct_reference::kBasis;
using dct_reference::kPi;
using dct_reference::ReferenceForward;
using dct_reference::ReferenceInverse;

// The random generator of IEEE Std 1180-1990 (32-bit state).
class Ieee1180Random {
 public:
  explicit Ieee1180Random(uint32_t seed) : randx_(seed) {}
  // A value in -low..high.
  int Next(int low, int high) {
    // Unsigned arithmetic makes the state step wrap modulo 2^32, as the generator requires; a
    // signed state would overflow with undefined behaviour.
    randx_ = randx_ * 1103515245u + 12345u;
    // The mask clears the top and the lowest bit, so i is at most 0x7ffffffe. That keeps the
    // quotient below 1, and j can never reach low + high + 1.
    const uint32_t i = randx_ & 0x7ffffffeu;
    double x = static_cast<double>(i) / static_cast<double>(0x7fffffff);
    // For low 256 and high 255 the factor is 512, so j falls in 0..511 and the result in
    // -256..255.
    x *= (low + high + 1);
    const int j = static_cast<int>(x);
    return j - low;
  }

 private:
  uint32_t randx_;
};

// Rounds halves upward, so 2.5 becomes 3 and -2.5 becomes -2. The conversion to int comes before
// the clamp, so v itself must fit an int.
int RoundClip(double v, int low, int high) {
  return std::clamp(static_cast<int>(std::floor(v + 0.5)), low, high);
}

// One input range of the accuracy procedure. low is a magnitude, the values drawn being
// -low..high, and sign multiplies each of them afterwards: {256, 255, -1} yields pixels in
// -255..256.
struct Ieee1180Case {
  int low;
  int high;
  int sign;
};

// For each range, random pixels go through the reference forward transform and are rounded to
// integer coefficients. Those are inverted both by the reference and by the unweighted inverse,
// and the pixel errors are gathered per block position.
TEST(DctTest, InverseWithoutWeightingMeetsIeee1180) {
  const Ieee1180Case cases[] = {{256, 255, 1},  {5, 5, 1},  {300, 300, 1},
                                {256, 255, -1}, {5, 5, -1}, {300, 300, -1}};
  constexpr int kBlocks = 10000;
  for (const Ieee1180Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "L=" << c.low << " H=" << c.high << " sign=" << c.sign);
    // Restarting from seed 1 gives a case the same pixels whatever cases run before it.
    Ieee1180Random random(1);
    // Errors are kept per position because two of the limits below apply to the worst single
    // position, which an overall average would hide.
    double errorSum[64] = {}, squareSum[64] = {};
    int peak = 0;
    for (int b = 0; b < kBlocks; ++b) {
      double pixels[64], coefficients[64], reference[64];
      for (int i = 0; i < 64; ++i) pixels[i] = c.sign * random.Next(c.low, c.high);
      ReferenceForward(pixels, coefficients);
      alignas(16) int16_t input[64];
      for (int i = 0; i < 64; ++i) {
        input[i] = static_cast<int16_t>(RoundClip(coefficients[i], -2048, 2047));
        // The reference must invert the same rounded integers as the kernel. With the exact
        // coefficients, the rounding and clipping of the input would be counted as error of the
        // inverse.
        coefficients[i] = input[i];
      }
      ReferenceInverse(coefficients, reference);
      alignas(16) int16_t output[64];
      C_IEEE_IDCT_NoAntiGibbs(input, output);
      // Both results are limited to -256..255 before they are subtracted, so overshoot beyond that
      // range does not count as error.
      for (int i = 0; i < 64; ++i) {
        const int error =
            std::clamp<int>(output[i], -256, 255) - RoundClip(reference[i], -256, 255);
        peak = std::max(peak, std::abs(error));
        errorSum[i] += error;
        squareSum[i] += error * error;
      }
    }
    double totalError = 0, totalSquare = 0, worstMse = 0, worstMean = 0;
    for (int i = 0; i < 64; ++i) {
      worstMse = std::max(worstMse, squareSum[i] / kBlocks);
      // The absolute value is taken after summing, so errors of opposite sign cancel: this
      // measures bias at a position, while the mean square measures the size of the errors.
      worstMean = std::max(worstMean, std::fabs(errorSum[i]) / kBlocks);
      totalError += errorSum[i];
      totalSquare += squareSum[i];
    }
    // With a peak error of 1, squared errors are plain counts. The limit 0.06 then allows 600
    // wrong values in 10000 blocks at one position, and 0.02 allows 12800 among all 640000 pixels.
    // The signed total may reach 960 in either direction.
    EXPECT_LE(peak, 1);
    EXPECT_LE(worstMse, 0.06);
    EXPECT_LE(totalSquare / (64.0 * kBlocks), 0.02);
    EXPECT_LE(worstMean, 0.015);
    EXPECT_LE(std::fabs(totalError) / (64.0 * kBlocks), 0.0015);
  }
}

TEST(DctTest, ZeroBlockGivesZeroThroughEveryInverse) {
  alignas(16) int16_t zero[64] = {};
  void (*inverses[])(const int16_t*, int16_t*) = {C_IEEE_IDCT, C_IEEE_IDCT_short,
                                                  C_IEEE_IDCT_NoAntiGibbs};
  for (auto inverse : inverses) {
    alignas(16) int16_t out[64];
    // The nonzero fill exposes an inverse that leaves part of its output unwritten, which a
    // cleared buffer would hide.
    std::fill(out, out + 64, int16_t{77});
    inverse(zero, out);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], 0) << i;
  }
}

// A constant 128 has the exact DC 8 * 128 = 1024 and no other coefficient, so no rounding
// tolerance is needed. The coefficients of C_IEEE_FDCT feed the inverses, including the weighted
// ones, which must return 128 too because the weighting leaves DC alone.
TEST(DctTest, FlatBlockRoundTripsThroughDc1024) {
  alignas(16) int16_t flat[64];
  alignas(16) int16_t coefficients[64];
  std::fill(flat, flat + 64, int16_t{128});
  C_IEEE_FDCT(flat, coefficients);
  EXPECT_EQ(coefficients[0], 1024);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(coefficients[i], 0) << i;

  void (*inverses[])(const int16_t*, int16_t*) = {C_IEEE_IDCT, C_IEEE_IDCT_short,
                                                  C_IEEE_IDCT_NoAntiGibbs};
  for (auto inverse : inverses) {
    alignas(16) int16_t out[64];
    inverse(coefficients, out);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], 128) << i;
  }

  alignas(16) int16_t second[64];
  C_FDCT(flat, second);
  EXPECT_EQ(second[0], 1024);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(second[i], 0) << i;
}

// Forward transform within 1 of the exact orthonormal DCT-II, on blocks of
// samples (0..255) and of differences (-255..255).
TEST(DctTest, ForwardWithinOneOfDoublePrecisionDct) {
  // The fixed seed repeats the same blocks on each run with a given standard library. The mapping
  // done by uniform_int_distribution is not standardised, so another library may draw different
  // ones.
  std::mt19937 rng(1180);
  for (int kind = 0; kind < 2; ++kind) {
    std::uniform_int_distribution<int> value(kind == 0 ? 0 : -255, 255);
    double worst = 0;
    for (int b = 0; b < 10000; ++b) {
      alignas(16) int16_t block[64];
      alignas(16) int16_t out[64];
      double in[64], reference[64];
      for (int i = 0; i < 64; ++i) in[i] = block[i] = static_cast<int16_t>(value(rng));
      C_IEEE_FDCT(block, out);
      ReferenceForward(in, reference);
      // The reference stays unrounded, so even a perfectly rounded output can be 0.5 away; the
      // limit of 1.0 leaves another 0.5 for the fixed-point arithmetic.
      for (int i = 0; i < 64; ++i) worst = std::max(worst, std::fabs(out[i] - reference[i]));
    }
    EXPECT_LE(worst, 1.0) << (kind == 0 ? "samples" : "differences");
  }
}

// The largest coefficients: blocks that follow the sign of one basis
// function at full scale, as samples (0/255) and as differences (-255/255).
TEST(DctTest, ForwardWithinOneOnFullScaleBasisPatterns) {
  double worst = 0;
  for (int v = 0; v < 8; ++v) {
    for (int u = 0; u < 8; ++u) {
      for (int kind = 0; kind < 2; ++kind) {
        alignas(16) int16_t block[64];
        alignas(16) int16_t out[64];
        double in[64], reference[64];
        for (int y = 0; y < 8; ++y) {
          for (int x = 0; x < 8; ++x) {
            // No basis entry is zero for frequencies 0 to 7, so the sign is well defined at each
            // pixel. Matching it makes all terms of coefficient (v, u) add up; for v = u = 0 the
            // block is all 255 and DC is 2040.
            const bool positive = kBasis.m[v][y] * kBasis.m[u][x] >= 0;
            const int value = positive ? 255 : (kind == 0 ? 0 : -255);
            in[8 * y + x] = block[8 * y + x] = static_cast<int16_t>(value);
          }
        }
        C_IEEE_FDCT(block, out);
        ReferenceForward(in, reference);
        for (int i = 0; i < 64; ++i) worst = std::max(worst, std::fabs(out[i] - reference[i]));
      }
    }
  }
  EXPECT_LE(worst, 1.0);
}

// The 11-bit second forward transform keeps the same scale; it is coarser.
TEST(DctTest, SecondForwardTransformTracksDoublePrecisionDct) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> value(-255, 255);
  double worst = 0;
  for (int b = 0; b < 2000; ++b) {
    alignas(16) int16_t block[64];
    alignas(16) int16_t out[64];
    double in[64], reference[64];
    for (int i = 0; i < 64; ++i) in[i] = block[i] = static_cast<int16_t>(value(rng));
    C_FDCT(block, out);
    ReferenceForward(in, reference);
    for (int i = 0; i < 64; ++i) worst = std::max(worst, std::fabs(out[i] - reference[i]));
  }
  EXPECT_LE(worst, 2.0);
}

// Regenerates the row constants from cosines, then checks that the inverse and forward
// multiply-add tables are arrangements of those constants, and last the tangent and cosine
// constants.
TEST(DctTest, RowConstantsAndLayoutsFollowTheirFormula) {
  // Angles in units of pi/16. Each row set carries an extra cosine factor besides the transform's
  // own: set 0, first entry, is 32768 * cos(pi/4)^2 = 16384.
  const int rowAngle[4] = {4, 1, 2, 3};
  const int columnAngle[7] = {4, 2, 6, 1, 3, 5, 7};  // c4 c2 c6 c1 c3 c5 c7
  for (int set = 0; set < 4; ++set) {
    for (int j = 0; j < 7; ++j) {
      const double exact =
          32768 * std::cos(rowAngle[set] * kPi / 16) * std::cos(columnAngle[j] * kPi / 16);
      EXPECT_EQ(kDctRowConstants[set][j], std::lround(exact)) << set << "," << j;
    }
  }
  // Rows r and 8 - r share a set (1 with 7, 2 with 6, 3 with 5), and rows 0 and 4 both use set 0.
  const uint8_t expectedSet[8] = {0, 1, 2, 3, 0, 3, 2, 1};
  for (int r = 0; r < 8; ++r) EXPECT_EQ(kDctRowSet[r], expectedSet[r]);

  // Each multiply-add table must give the row pass the same products: check
  // the inverse layout by evaluating a0..a3 and b0..b3 from it.
  const DctConstantGroup* inverse[4] = {&tab_i_04, &tab_i_17, &tab_i_26, &tab_i_35};
  std::mt19937 rng(3);
  // Inputs of 12 bits keep each sum of four products with 16-bit constants below 2^29, so the int
  // arithmetic cannot overflow.
  std::uniform_int_distribution<int> value(-2048, 2047);
  for (int set = 0; set < 4; ++set) {
    const int16_t* c = kDctRowConstants[set];
    // The unpacking order must match columnAngle above, c4 c2 c6 c1 c3 c5 c7.
    const int c4 = c[0], c2 = c[1], c6 = c[2], c1 = c[3], c3 = c[4], c5 = c[5], c7 = c[6];
    const DctConstantGroup& t = *inverse[set];
    for (int trial = 0; trial < 20; ++trial) {
      int x[8];
      for (int& v : x) v = value(rng);
      const int a[4] = {c4 * x[0] + c2 * x[2] + c4 * x[4] + c6 * x[6],
                        c4 * x[0] + c6 * x[2] - c4 * x[4] - c2 * x[6],
                        c4 * x[0] - c6 * x[2] - c4 * x[4] + c2 * x[6],
                        c4 * x[0] - c2 * x[2] + c4 * x[4] - c6 * x[6]};
      const int b[4] = {c1 * x[1] + c3 * x[3] + c5 * x[5] + c7 * x[7],
                        c3 * x[1] - c7 * x[3] - c1 * x[5] - c5 * x[7],
                        c5 * x[1] - c1 * x[3] + c7 * x[5] + c3 * x[7],
                        c7 * x[1] - c5 * x[3] + c3 * x[5] - c1 * x[7]};
      // The table interleaves constants in pairs: entries 0-7 multiply (x0, x2), 8-15 (x4, x6),
      // 16-23 (x1, x3) and 24-31 (x5, x7). For k = 1, a1 uses entries 2, 3, 10 and 11.
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(t[2 * k] * x[0] + t[2 * k + 1] * x[2] + t[8 + 2 * k] * x[4] + t[9 + 2 * k] * x[6],
                  a[k]);
        EXPECT_EQ(t[16 + 2 * k] * x[1] + t[17 + 2 * k] * x[3] + t[24 + 2 * k] * x[5] +
                      t[25 + 2 * k] * x[7],
                  b[k]);
      }
    }
  }
  // The forward tables are indexed by row, not by set, so row 7 must hold the constants of set 1.
  // Only the entries that form y0 and y1 are compared.
  for (int r = 0; r < 8; ++r) {
    const int16_t* c = kDctRowConstants[expectedSet[r]];
    const DctConstantGroup& t = tab_frw_01234567[r];
    // y0 = c4 (S07 + S34) + c4 (S16 + S25); y1 = c1 D07 + c3 D16 + c5 D25 + c7 D34.
    EXPECT_EQ(t[0], c[0]);
    EXPECT_EQ(t[1], c[0]);
    EXPECT_EQ(t[8], c[0]);
    EXPECT_EQ(t[9], c[0]);
    EXPECT_EQ(t[16], c[3]);
    EXPECT_EQ(t[17], c[4]);
    EXPECT_EQ(t[24], c[5]);
    EXPECT_EQ(t[25], c[6]);
  }
  EXPECT_EQ(tg_1_16, std::lround(65536 * std::tan(kPi / 16)));
  EXPECT_EQ(tg_2_16, std::lround(65536 * std::tan(2 * kPi / 16)));
  EXPECT_EQ(kTan3Over16, std::lround(65536 * std::tan(3 * kPi / 16)));
  // tan(3 pi/16) at scale 65536 is 43790, above the signed 16-bit maximum of 32767. Less 65536 it
  // is -21746, which fits, but a product with it is short by one whole multiplicand that the user
  // has to add back.
  EXPECT_EQ(tg_3_16, kTan3Over16 - 65536);
  // At half the scale the same tangent is 21895 and fits without the offset.
  EXPECT_EQ(otg_3_16, std::lround(32768 * std::tan(3 * kPi / 16)));
  EXPECT_EQ(ocos_4_16, std::lround(32768 * std::cos(kPi / 4)));
}

// The remote decoder weights position (6,6) with 20151, one below the
// rule's 20152; every other weight follows the rule.
TEST(DctTest, AntiGibbsW66Is20151NotTheFormulas20152) {
  // k = 0 is handled apart because sin(0)/0 would be NaN; the limit is 1. Position (0,0) therefore
  // has weight 32768, exactly one under the shift by 15.
  auto sigma = [](int k) { return k == 0 ? 1.0 : std::sin(k * kPi / 16) / (k * kPi / 16); };
  for (int v = 0; v < 8; ++v) {
    for (int u = 0; u < 8; ++u) {
      const long rule = static_cast<long>(std::floor(32768 * sigma(u) * sigma(v)));
      if (v == 6 && u == 6) {
        EXPECT_EQ(rule, 20152);
        EXPECT_EQ(IEEE_ANTI_GIBBS[8 * v + u], 20151);
      } else {
        EXPECT_EQ(IEEE_ANTI_GIBBS[8 * v + u], rule) << v << "," << u;
      }
    }
  }
}

// The weighted product is shifted right by 15, which rounds toward minus infinity. With a weight
// below 32768, +1 becomes 0 while -1 stays -1; replacing the shift by a division would turn -1
// into 0.
TEST(DctTest, WeightingDropsPlusOneKeepsMinusOneAndNeverTouchesDc) {
  alignas(16) int16_t in[64];
  alignas(16) int16_t out[64];
  std::fill(in, in + 64, int16_t{1});
  C_IEEE_ANTI_GIBS(in, out);
  EXPECT_EQ(out[0], 1);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(out[i], 0) << i;
  std::fill(in, in + 64, int16_t{-1});
  C_IEEE_ANTI_GIBS(in, out);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], -1) << i;
  for (int dc : {-32768, -2047, 1024, 32767}) {
    in[0] = static_cast<int16_t>(dc);
    C_IEEE_ANTI_GIBS(in, out);
    EXPECT_EQ(out[0], dc);
  }
  // (6,6) at 20151: 1000 * 20151 >> 15 = 614 (the rule's weight gives 615).
  std::fill(in, in + 64, int16_t{0});
  in[54] = 1000;
  C_IEEE_ANTI_GIBS(in, out);
  EXPECT_EQ(out[54], 614);
}

TEST(DctTest, ShortInverseMatchesFullOnSparseBlocksAndIgnoresTheRest) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> value(-600, 600);
  // The triangle v + u <= 3 in raster order: 17 is (2,1) and 24 is (3,0).
  const int sparse[10] = {0, 1, 2, 3, 8, 9, 10, 16, 17, 24};
  for (int trial = 0; trial < 500; ++trial) {
    alignas(16) int16_t block[64] = {};
    for (int p : sparse) block[p] = static_cast<int16_t>(value(rng));
    alignas(16) int16_t full[64], shortOut[64];
    C_IEEE_IDCT(block, full);
    C_IEEE_IDCT_short(block, shortOut);
    ASSERT_EQ(0, std::memcmp(full, shortOut, sizeof full)) << trial;

    alignas(16) int16_t noisy[64];
    std::memcpy(noisy, block, sizeof block);
    // Positions 4, 11, 18, 25 and 32 form the diagonal v + u = 4, just outside the triangle. The
    // result is still compared with the full inverse of the clean block, so reading any of these
    // values would show.
    for (int p : {4, 11, 18, 19, 25, 26, 27, 32, 63}) noisy[p] = static_cast<int16_t>(value(rng));
    C_IEEE_IDCT_short(noisy, shortOut);
    ASSERT_EQ(0, std::memcmp(full, shortOut, sizeof full)) << trial;
  }
  alignas(16) int16_t weights[64];
  alignas(16) int16_t all[64];
  std::fill(all, all + 64, int16_t{1000});
  C_IEEE_ANTI_GIBS_short(all, weights);
  for (int i = 0; i < 64; ++i) {
    const bool kept = std::find(sparse, sparse + 10, i) != sparse + 10;
    // Dropped positions must be written as 0, not skipped, since the output buffer starts
    // uninitialised.
    EXPECT_EQ(weights[i], kept ? (1000 * IEEE_ANTI_GIBBS[i]) >> 15 : 0) << i;
  }
}

// Intra blocks are reconstructed without the anti-Gibbs weighting (residual
// blocks with it): the remote decoder does the same.
TEST(DctTest, IntraReconstructionInvertsWithoutAntiGibbs) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> value(-60, 60);
  int differing = 0;
  for (int trial = 0; trial < 100; ++trial) {
    alignas(16) int16_t block[64];
    for (int16_t& v : block) v = static_cast<int16_t>(value(rng));
    // A DC of 1024 centres the pixels on 128, so that clamping to 0..255 does not hide the effect
    // of the weighting.
    block[0] = 1024;
    alignas(16) int16_t plain[64], weighted[64];
    C_IEEE_IDCT_NoAntiGibbs(block, plain);
    C_IEEE_IDCT(block, weighted);
    uint8_t bytes[8 * 12], bytesShort[8 * 12];
    IDCT_BYTE(5, block, bytes, 12);
    IDCT_BYTE_short(5, block, bytesShort, 12);
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) {
        const int expected = std::clamp<int>(plain[8 * r + c], 0, 255);
        ASSERT_EQ(bytes[r * 12 + c], expected);
        // The block has coefficients well outside the ten low positions, yet the short entry point
        // is held to the full unweighted result as well.
        ASSERT_EQ(bytesShort[r * 12 + c], expected);
        differing += std::clamp<int>(weighted[8 * r + c], 0, 255) != expected;
      }
    }
  }
  EXPECT_GT(differing, 0) << "the weighting must change these blocks";
}

// The DC-only intra inverse stands for the full one: every DC value, under
// the portable and the start-up kernel sets, and within its bound against
// the portable and the vector inverse called directly; at an odd stride
// whose gap stays untouched.
TEST(DctTest, DcOnlyIntraInverseEqualsFullInverseForEveryDc) {
  constexpr int kStride = 11;
  constexpr int kBytes = 8 * kStride;
  // Runs an inverse and a byte store directly, bypassing the installed kernels that IDCT_BYTE goes
  // through.
  auto bytesOf = [](TransformFn* inverse, Short2ByteFn* store, const int16_t* block, uint8_t* out) {
    alignas(16) int16_t pixels[64];
    inverse(block, pixels);
    store(pixels, out, kStride);
  };
  for (uint32_t mask : {0u, CodecGetProcessorFeatures().mask}) {
    CodecReinstallKernelsForTesting(mask);
    alignas(16) int16_t block[64] = {};
    // The counter is an int because an int16_t could never exceed 32767 and the loop would not
    // end.
    for (int dc = -32768; dc <= 32767; ++dc) {
      block[0] = static_cast<int16_t>(dc);
      uint8_t full[kBytes], fast[kBytes], portable[kBytes], vector[kBytes];
      // All four buffers get the same fill, so comparing all 88 bytes also checks the three gap
      // bytes after each row of eight.
      for (uint8_t* out : {full, fast, portable, vector}) std::fill(out, out + kBytes, uint8_t{0x5A});
      IDCT_BYTE(0, block, full, kStride);
      IDCT_BYTE_dc(static_cast<int16_t>(dc), fast, kStride);
      ASSERT_EQ(0, std::memcmp(full, fast, kBytes)) << "dc " << dc << " mask " << mask;
      // Beyond the bound only the two IDCT_BYTE entry points have to agree; the direct comparisons
      // below do not apply there.
      if (std::abs(dc) > kDcOnlyInverseBound) continue;
      bytesOf(C_IEEE_IDCT_NoAntiGibbs, C_SHORT2BYTE, block, portable);
      bytesOf(SSE2_IEEE_IDCT_NoAntiGibbs, SSE2_SHORT2BYTE, block, vector);
      ASSERT_EQ(0, std::memcmp(portable, fast, kBytes)) << "dc " << dc;
      ASSERT_EQ(0, std::memcmp(vector, fast, kBytes)) << "dc " << dc;
    }
  }
  // The installed kernels outlive this test, so it ends on the start-up set for whatever runs
  // next.
  CodecReinstallKernelsForTesting(CodecGetProcessorFeatures().mask);
}

// The DC-only inverse against every inverse kernel (portable and vector,
// weighted, sparse and unweighted) fed the DC-only block, value for value,
// for every DC of 16 bits: equal within the bound, and beyond it a refusal
// that leaves the output alone.
TEST(DctTest, DcOnlyInverseEqualsEveryInverseForEveryDc) {
  TransformFn* const inverses[] = {C_IEEE_IDCT_NoAntiGibbs, C_IEEE_IDCT,         C_IEEE_IDCT_short,
                                   SSE2_IEEE_IDCT_NoAntiGibbs, SSE2_IEEE_idct, SSE2_IEEE_idct_short};
  alignas(16) int16_t block[64] = {};
  for (int dc = -32768; dc <= 32767; ++dc) {
    block[0] = static_cast<int16_t>(dc);
    alignas(16) int16_t fast[64];
    // The fill serves the refusal check: when IDCT_dc returns false, all 64 values must still be
    // 0x5A5A.
    std::fill(fast, fast + 64, int16_t{0x5A5A});
    const bool within = IDCT_dc(static_cast<int16_t>(dc), fast);
    ASSERT_EQ(within, std::abs(dc) <= kDcOnlyInverseBound) << "dc " << dc;
    if (!within) {
      ASSERT_TRUE(std::all_of(fast, fast + 64, [](int16_t v) { return v == 0x5A5A; })) << "dc " << dc;
      continue;
    }
    // The weighted inverses belong in this list because weighting does not alter DC, the only
    // nonzero coefficient here.
    for (size_t k = 0; k < std::size(inverses); ++k) {
      alignas(16) int16_t full[64];
      inverses[k](block, full);
      ASSERT_EQ(0, std::memcmp(full, fast, sizeof full)) << "dc " << dc << " inverse " << k;
    }
  }
}

TEST(DctTest, Short2ByteClampsEveryValue) {
  alignas(16) int16_t in[64];
  // Values are chosen so that keeping just the low byte would fail: -513 would give 255 instead of
  // 0, and 640 would give 128 instead of 255.
  const int values[8] = {-32768, -513, -1, 0, 128, 255, 640, 32767};
  const int expected[8] = {0, 0, 0, 0, 128, 255, 255, 255};
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) in[8 * r + c] = static_cast<int16_t>(values[c]);
  uint8_t out[8 * 9];
  std::fill(out, out + sizeof out, uint8_t{0xAA});
  C_SHORT2BYTE(in, out, 9);
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) EXPECT_EQ(out[r * 9 + c], expected[c]);
    EXPECT_EQ(out[r * 9 + 8], 0xAA) << "stride gap untouched";
  }
}

// Out-of-range coefficients (a malformed stream) wrap in 16 bits like the
// vector kernels; they must never trap.
TEST(DctTest, ExtremeCoefficientsAreDefined) {
  alignas(16) int16_t block[64];
  alignas(16) int16_t out[64];
  // The inverses on the full block have no expected values; completing the calls is what is
  // tested. C_IEEE_FDCT must be the last to write out before the comparison, as the in-place form
  // is checked against it.
  for (int16_t fill : {int16_t{32767}, int16_t{-32768}}) {
    std::fill(block, block + 64, fill);
    C_IEEE_IDCT(block, out);
    C_IEEE_IDCT_short(block, out);
    C_IEEE_IDCT_NoAntiGibbs(block, out);
    C_IEEE_FDCT(block, out);
    alignas(16) int16_t inPlace[64];
    std::copy(block, block + 64, inPlace);
    C_IEEE_FDCT_inplace(inPlace);
    EXPECT_TRUE(std::equal(out, out + 64, inPlace)) << "fill " << fill;
    C_FDCT(block, out);

    // With only the ten low positions set, the sparse inverse must still
    // give the full inverse's result, even where intermediates wrap.
    alignas(16) int16_t sparse[64] = {};
    for (int p : {0, 1, 2, 3, 8, 9, 10, 16, 17, 24}) sparse[p] = fill;
    alignas(16) int16_t full[64];
    alignas(16) int16_t shortForm[64];
    C_IEEE_IDCT(sparse, full);
    C_IEEE_IDCT_short(sparse, shortForm);
    EXPECT_TRUE(std::equal(full, full + 64, shortForm)) << "fill " << fill;
  }
}

}  // namespace
