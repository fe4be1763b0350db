// The Wiener-type smoothing kernels of 8x8 blocks, against a small model of
// their rule written here in 64-bit arithmetic, and at the edges of a plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "motion/edge_filter_kernels.h"
#include "tight_plane.h"

namespace {

class WienerTest : public ::testing::Test {
 protected:
  void SetUp() override { InitWiener(); }
};

// The rule for one sample from its 3x3 neighbourhood: the mean rounded up,
// the correction (v - noise) / v x deviation rounded toward zero.
int ModelRule(const int n[9], int noise, bool chroma) {
  const int centre = chroma ? 128 : 0;
  long long S = 0, Q = 0;
  for (int i = 0; i < 9; ++i) {
    S += n[i] - centre;
    Q += static_cast<long long>(n[i] - centre) * (n[i] - centre);
  }
  const long long m = (S * 7282 + 65535) >> 16;
  const long long v = ((Q * 7282 + 65535) >> 16) - m * m;
  const long long g = std::max<long long>(v - noise, 0) * (n[4] - centre - m);
  const long long d = std::clamp<long long>(std::max<long long>(v, noise), 0, 65535);
  const long long t = (d == 0 ? 1 : (d == 65535 ? 0 : 16384 / d)) * g;
  const long long correction = g > 0 ? t / 16384 : -((-t) / 16384);
  return static_cast<int>(std::clamp<long long>(centre + m + correction, 0, 255));
}

void Neighbourhood(const uint8_t* b, int at, int stride, int n[9]) {
  int i = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) n[i++] = b[at + dy * stride + dx];
  }
}

TEST_F(WienerTest, FlatNeighbourhoodsWithoutNoiseGiveTheRoundedUpMean) {
  for (int v = 0; v < 256; ++v) {
    uint8_t in[100], out[100];
    std::fill(in, in + 100, static_cast<uint8_t>(v));
    std::fill(out, out + 100, 77);
    C_WienerFilter10x10_Luma(in, out, 0);
    const int want = v == 0 ? 0 : v == 255 ? 255 : v + 1;
    for (int r = 1; r <= 8; ++r) {
      for (int c = 1; c <= 8; ++c) ASSERT_EQ(out[10 * r + c], want) << v;
    }
    // The border of the output is left alone.
    for (int c = 0; c < 10; ++c) {
      EXPECT_EQ(out[c], 77);
      EXPECT_EQ(out[90 + c], 77);
      EXPECT_EQ(out[10 * c], 77);
      EXPECT_EQ(out[10 * c + 9], 77);
    }
  }
}

TEST_F(WienerTest, KernelsFollowTheRuleOnRandomAndExtremeBlocks) {
  std::mt19937 rng(41);
  for (int trial = 0; trial < 400; ++trial) {
    uint8_t in[100], luma[100] = {}, chroma[100] = {}, smooth[100] = {};
    const int kind = trial % 4;
    for (auto& s : in) {
      s = kind == 0 ? static_cast<uint8_t>(rng()) : kind == 1 ? static_cast<uint8_t>(200 + rng() % 56)
                    : kind == 2 ? static_cast<uint8_t>((rng() & 1) * 255) : static_cast<uint8_t>(120 + rng() % 16);
    }
    const int noises[] = {0, 30, 150, 5000, 70000, -50};
    const int noise = noises[trial % 6];
    C_WienerFilter10x10_Luma(in, luma, noise);
    C_WienerFilter10x10_Chroma(in, chroma, noise);
    C_F6_10x10(in, smooth);
    for (int r = 1; r <= 8; ++r) {
      for (int c = 1; c <= 8; ++c) {
        int n[9];
        Neighbourhood(in, 10 * r + c, 10, n);
        ASSERT_EQ(luma[10 * r + c], ModelRule(n, noise, false)) << trial << " " << r << "," << c;
        ASSERT_EQ(chroma[10 * r + c], ModelRule(n, noise, true)) << trial << " " << r << "," << c;
        int S8 = 0;
        for (int i = 0; i < 9; ++i) S8 += i == 4 ? 0 : n[i];
        // Weight-14 average, rounded.
        const int want = ((((S8 + 6 * n[4]) * 73) >> 9) + 1) >> 1;
        ASSERT_EQ(smooth[10 * r + c], std::min(want, 255)) << trial;
      }
    }
  }
}

TEST_F(WienerTest, NoiseAboveTheVarianceGivesTheLocalMean) {
  uint8_t in[100], out[100];
  for (int i = 0; i < 100; ++i) in[i] = static_cast<uint8_t>(100 + (i * 7) % 5);
  C_WienerFilter10x10_Luma(in, out, 100000);
  for (int r = 1; r <= 8; ++r) {
    for (int c = 1; c <= 8; ++c) {
      int S = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) S += in[10 * (r + dy) + c + dx];
      }
      EXPECT_EQ(out[10 * r + c], (S * 7282 + 65535) >> 16);
    }
  }
}

// The in-place member at the corners of a plane reads and writes only the
// plane (AddressSanitizer watches a plane allocated to the byte).
TEST_F(WienerTest, PostFilterStaysInsideThePlane) {
  for (const int width : {8, 13, 40}) {
    for (const int rows : {1, 5, 9, 24}) {
      klv_test::TightPlane plane(width, 0, 0, rows - 1, width - 1);
      std::mt19937 rng(static_cast<unsigned>(width * 100 + rows));
      for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < width; ++x) plane.at(y, x) = static_cast<uint8_t>(rng());
      }
      const int corners[][2] = {{0, 0}, {0, width - 1}, {rows - 1, 0}, {rows - 1, width - 1}, {rows / 2, width / 2}};
      for (const auto& c : corners) {
        uint8_t* base = plane.origin();
        C_WienerFilterPost(base + c[0] * width + c[1], width, 50, base, rows);
      }
    }
  }
  // Away from the edges it is the luma rule at the sheared positions:
  // row -4 + k, column -4k + j around the position.
  constexpr int W = 64, R = 32;
  std::vector<uint8_t> plane(W * R);
  std::mt19937 rng(7);
  for (auto& s : plane) s = static_cast<uint8_t>(rng() % 40 + 100);
  const std::vector<uint8_t> before = plane;
  const int y0 = 12, x0 = 40;
  C_WienerFilterPost(plane.data() + y0 * W + x0, W, 20, plane.data(), R);
  for (int k = 0; k < 8; ++k) {
    for (int j = 0; j < 8; ++j) {
      int n[9];
      const int at = (y0 - 4 + k) * W + x0 - 4 * k + j;
      Neighbourhood(before.data(), at, W, n);
      EXPECT_EQ(plane[at], ModelRule(n, 20, false)) << k << "," << j;
    }
  }
}

}  // namespace
