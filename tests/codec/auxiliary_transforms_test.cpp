// The 4x4 pair, the quadrant 8x8 transform and the Hadamard transform,
// against their algebra and a double-precision reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "codec/auxiliary_transforms.h"
#include "codec/quantiser.h"

namespace {

// The rows are orthogonal with squared lengths 4, 10, 4 and 10. An integer inverse can weight them
// by 5, 2, 5 and 2, which gives 20 in each direction and 20 x 20 = 400 over both: the scale the
// pair is tested for.
constexpr double kM[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};

TEST(AuxiliaryTransforms, FourByFourPairScalesBy400) {
  int16_t flat[16], y[16], back[16];
  for (auto& v : flat) v = 7;
  dct_4x4(flat, y);
  EXPECT_EQ(y[0], 16 * 7);
  for (int i = 1; i < 16; ++i) EXPECT_EQ(y[i], 0);
  idct_4x4(y, back);
  for (int16_t v : back) EXPECT_EQ(v, 400 * 7);
  // 400 x 100 does not fit 16 bits: the low 16 bits are kept.
  for (auto& v : flat) v = 100;
  dct_4x4(flat, y);
  idct_4x4(y, back);
  EXPECT_EQ(back[5], static_cast<int16_t>(40000));

  std::mt19937 rng(1);
  for (int trial = 0; trial < 500; ++trial) {
    int16_t x[16], t[16];
    // Values run from -81 to 81, the widest symmetric range whose 400-fold still fits 16 bits: 400
    // x 81 = 32400, while 82 would give 32800. The cast to int comes first because rng() is
    // unsigned.
    for (auto& v : x) v = static_cast<int16_t>(static_cast<int>(rng() % 163) - 81);
    dct_4x4(x, t);
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        double v = 0;
        for (int a = 0; a < 4; ++a) {
          for (int b = 0; b < 4; ++b) v += kM[i][a] * x[4 * a + b] * kM[j][b];
        }
        ASSERT_EQ(t[4 * i + j], v);
      }
    }
    idct_4x4(t, t);  // in place
    for (int i = 0; i < 16; ++i) ASSERT_EQ(t[i], 400 * x[i]);
  }
}

// Exact quadrant transform in double: 4x4 transforms / 8, a 2x2 Hadamard
// on the DCs, scan orders as the codec's.
void ReferenceForward(const int16_t* x, double* out) {
  // Quadrants are numbered in raster order: 0 top left, 1 top right, 2 bottom left, 3 bottom
  // right.
  double Q[4][16];
  for (int q = 0; q < 4; ++q) {
    const int r0 = (q / 2) * 4, c0 = (q % 2) * 4;
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        double v = 0;
        for (int a = 0; a < 4; ++a) {
          for (int b = 0; b < 4; ++b) v += kM[i][a] * x[8 * (r0 + a) + c0 + b] * kM[j][b];
        }
        Q[q][4 * i + j] = v / 8;
      }
    }
  }
  double T[64];
  // The DCs are summed without further scaling. For a flat block of 40 each quadrant DC is 16 x 40
  // / 8 = 80, so T[0] is 320 and the three differences are 0.
  T[0] = Q[0][0] + Q[1][0] + Q[2][0] + Q[3][0];
  T[1] = Q[0][0] - Q[1][0] + Q[2][0] - Q[3][0];
  T[2] = Q[0][0] + Q[1][0] - Q[2][0] - Q[3][0];
  T[3] = Q[0][0] - Q[1][0] - Q[2][0] + Q[3][0];
  // Slots 0 to 3 already hold the mixed DCs, so the loop starts at 1. Coefficients of the same
  // frequency from the four quadrants sit side by side, at 4 times their scan position plus the
  // quadrant number.
  for (int raster = 1; raster < 16; ++raster) {
    for (int k = 0; k < 4; ++k) T[4 * zigzag4x4[raster] + k] = Q[k][raster];
  }
  for (int p = 0; p < 64; ++p) out[p] = T[ZigZag[p]];
}

TEST(AuxiliaryTransforms, QuadrantTransformAgainstADoubleReference) {
  std::mt19937 rng(2);
  int worstForward = 0, worstRound = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    int16_t x[64], t[64], back[64];
    const int span = trial % 2 == 0 ? 511 : 61;  // residuals, and small ones
    for (auto& v : x) v = static_cast<int16_t>(static_cast<int>(rng() % span) - span / 2);
    t_dct_8x8(x, t);
    double ref[64];
    ReferenceForward(x, ref);
    for (int p = 0; p < 64; ++p) {
      // Each coefficient is rounded once, the DC mixes four rounded values.
      const int err = static_cast<int>(std::ceil(std::fabs(t[p] - ref[p]) - 1e-9));
      worstForward = std::max(worstForward, err);
    }
    t_idct_8x8(t, back);
    for (int p = 0; p < 64; ++p) worstRound = std::max(worstRound, std::abs(back[p] - x[p]));
  }
  // Four roundings of up to a half each can add up to 2 in a mixed DC.
  EXPECT_LE(worstForward, 2);
  // The forward side keeps coefficients to 1/8 of their size: the way back
  // is close, not exact.
  EXPECT_LE(worstRound, 3);
  EXPECT_EQ(izigzag4x4[0], 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(izigzag4x4[zigzag4x4[i]], i);

  int16_t flat[64], t[64], back[64];
  for (auto& v : flat) v = 40;
  t_dct_8x8(flat, t);
  EXPECT_EQ(t[0], 4 * 80);
  for (int p = 1; p < 64; ++p) EXPECT_EQ(t[p], 0);
  t_idct_8x8(t, back);
  for (int16_t v : back) EXPECT_EQ(v, 40);
  t_null_gibs_8x8(flat, back);
  for (int16_t v : back) EXPECT_EQ(v, 40);
}

TEST(AuxiliaryTransforms, HadamardAgainstADoubleReference) {
  int16_t flat[64], y[64];
  for (auto& v : flat) v = 9;
  hdct_8x8(flat, y);
  // 64 samples of 9, divided by 8.
  EXPECT_EQ(y[0], 72);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(y[i], 0);
  std::mt19937 rng(3);
  for (int trial = 0; trial < 500; ++trial) {
    int16_t x[64], h[64], back[64];
    for (auto& v : x) v = static_cast<int16_t>(rng() % 256);
    hdct_8x8(x, h);
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) {
        double v = 0;
        for (int a = 0; a < 8; ++a) {
          for (int b = 0; b < 8; ++b) v += hadamar88[8 * r + a] * x[8 * a + b] * hadamar88[8 * b + c];
        }
        // The division drops the fraction towards zero: -9 / 8 gives -1, where an arithmetic right
        // shift would give -2.
        ASSERT_EQ(h[8 * r + c], std::trunc(v / 8));
      }
    }
    hidct_8x8(h, back);
    // With entries of 1 and -1, each of the 64 coefficients can have lost 7/8, which is at most 64
    // x 7/8 / 8 = 7 per sample on the way back; the last rounding adds less than 1.
    for (int i = 0; i < 64; ++i) ASSERT_LE(std::abs(back[i] - x[i]), 8);
  }
}

}  // namespace
