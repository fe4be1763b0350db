// The block-edge and ringing kernels against a literal model of their rules
// written here from the filter description, on hand vectors and on random
// neighbourhoods.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "motion/edge_filter_kernels.h"
#include "motion/tight_plane.h"

namespace {

using klv_test::TightPlane;

// Thresholds by strength, as the filter description tabulates them.
constexpr int kBeta[16] = {0, 0, 0, 0, 3, 3, 4, 6, 6, 8, 9, 10, 11, 12, 13, 14};
// Strength 4 already has a nonzero beta but still a tc of 0, so there p[0] and q[0] can move while
// the p[1] and q[1] corrections in ModelLine are limited to nothing.
constexpr int kTc[16] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 4, 5, 5, 8};

int Clip(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
int Limit(int v, int lo, int hi) { return std::max(lo, std::min(hi, v)); }

// One line: p[0..5] away from the edge on the near side, q[0..5] on the far
// side. Returns the filtered line.
void ModelLine(std::array<int, 6>& p, std::array<int, 6>& q, int a, bool luma) {
  // n is read only in the a >= 12 branch, where it is 5 for strengths 12 and 13 and 4 for 14 and
  // 15.
  const int beta = kBeta[a], tc = kTc[a], n = 11 - a / 2;
  if (std::abs(q[0] - q[1]) > beta || std::abs(p[0] - p[1]) > beta) return;
  // For flat sides of 100 and 110 this gives (-10 + 40 + 4) >> 3 = 4, moving the edge pair to 104
  // and 106.
  int d = (p[1] - q[1] + 4 * (q[0] - p[0]) + 4) >> 3;
  // Later formulas need the unfiltered samples after p and q have been overwritten, hence the
  // copies.
  const auto P = p;
  const auto Q = q;
  if (a >= 12) {
    int j = n, k = n;
    // Counting down leaves j and k at the failing index nearest the edge, or at n if none fails.
    // At strength 12 with both sides flat, D is (2 * 4 + 5 + 5) >> 1 = 9.
    for (int i = n - 1; i >= 2; --i) {
      if (std::abs(Q[0] - Q[i]) > beta) j = i;
      if (std::abs(P[0] - P[i]) > beta) k = i;
    }
    const int D = (2 * tc + j + k) >> 1;
    d = Limit(d, -D, D);
    p[0] = Clip(P[0] + d);
    q[0] = Clip(Q[0] - d);
    return;
  }
  int m = 2, u = 2;
  // The run stops at the first sample outside beta, so m and u range from 2 to 6, and 6 means the
  // whole side is flat.
  for (int i = 2; i <= 5 && std::abs(Q[i] - Q[0]) <= beta; ++i) m = i + 1;
  for (int i = 2; i <= 5 && std::abs(P[i] - P[0]) <= beta; ++i) u = i + 1;
  const int gap = std::abs(Q[0] - P[0]);
  // Strong smoothing needs both sides flat out to index 5. At strength 4 it takes gaps of 2 to 11.
  if (m + u == 12 && gap >= 2 && gap < 3 * a) {
    // The weights sum to 3 * 26 + 2 * 25 = 128, so a flat area keeps its value. P1 and Q1 build on
    // the new P0 and Q0, which fixes the order of these lines.
    const int P0 = (26 * (P[0] + Q[0] + P[1]) + 25 * (P[2] + Q[1]) + 64) >> 7;
    const int P1 = (26 * (P[1] + P[2] + P0) + 25 * (P[3] + Q[0]) + 64) >> 7;
    const int Q0 = (26 * (Q[0] + Q[1] + P[0]) + 25 * (P[1] + Q[2]) + 64) >> 7;
    const int Q1 = (26 * (Q[1] + Q[2] + Q0) + 25 * (P[0] + Q[3]) + 64) >> 7;
    p[0] = P0, p[1] = P1, q[0] = Q0, q[1] = Q1;
    if (luma) {
      p[2] = (26 * (P1 + P[3] + P[2]) + 25 * (P0 + P[2]) + 64) >> 7;
      q[2] = (26 * (Q1 + Q[3] + Q[2]) + 25 * (Q0 + Q[2]) + 64) >> 7;
    }
    return;
  }
  const int D = (2 * tc + m + u) >> 1;
  d = Limit(d, -D, D);
  p[0] = Clip(P[0] + d);
  q[0] = Clip(Q[0] - d);
  // This moves p[1] towards the mean of its unfiltered neighbours and never past it, so the result
  // stays within 0..255 without Clip.
  if (u == 6) p[1] = P[1] + Limit((P[0] + P[2] - 2 * P[1]) >> 1, -tc, tc);
  if (m == 6) q[1] = Q[1] + Limit((Q[0] + Q[2] - 2 * Q[1]) >> 1, -tc, tc);
}

// A 16-wide, 14-line area around a vertical edge at column 8, lines 3..10,
// or its transpose for a horizontal edge.
struct EdgeArea {
  static constexpr int kStride = 16;
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kStride * 16);
  // Points at q[0] of the first filtered line; offset -1 in along() is p[0].
  uint8_t* edge(bool vertical) { return pixels.data() + (vertical ? 3 * kStride + 8 : 8 * kStride + 3); }
  uint8_t& along(bool vertical, int line, int offset) {
    return vertical ? pixels[(3 + line) * kStride + 8 + offset] : pixels[(8 + offset) * kStride + 3 + line];
  }
};

// The area is taken by value, so the caller's input survives for the kernel run. Returning the
// whole buffer makes the comparison also catch writes outside the filtered lines.
std::vector<uint8_t> ModelEdge(EdgeArea area, bool vertical, int a, bool luma) {
  for (int line = 0; line < 8; ++line) {
    std::array<int, 6> p{}, q{};
    for (int i = 0; i < 6; ++i) {
      p[i] = area.along(vertical, line, -1 - i);
      q[i] = area.along(vertical, line, i);
    }
    ModelLine(p, q, a, luma);
    for (int i = 0; i < 6; ++i) {
      area.along(vertical, line, -1 - i) = static_cast<uint8_t>(p[i]);
      area.along(vertical, line, i) = static_cast<uint8_t>(q[i]);
    }
  }
  return area.pixels;
}

std::vector<uint8_t> KernelEdge(EdgeArea area, bool vertical, int a, bool luma) {
  (vertical ? C_FilterVert : C_FilterHoriz)(area.edge(vertical), EdgeArea::kStride, a, 0, 0, luma ? 1 : 0);
  return area.pixels;
}

// block is 10x10: the 8x8 output area plus a one-pixel border, which also counts towards the
// minimum and maximum.
std::vector<uint8_t> ModelDemosquito(const uint8_t* block, int T, std::vector<uint8_t> out, int stride) {
  const auto [lo, hi] = std::minmax_element(block, block + 100);
  if (*hi - *lo < T) return out;
  const int t = (*lo + *hi + 1) >> 1;
  for (int i = 1; i <= 8; ++i) {
    for (int j = 1; j <= 8; ++j) {
      int ones = 0;
      for (int di = -1; di <= 1; ++di)
        for (int dj = -1; dj <= 1; ++dj) ones += block[10 * (i + di) + j + dj] >= t;
      // A mix of samples below and at or above the midpoint marks an edge, and that output pixel
      // keeps its previous content.
      if (ones != 0 && ones != 9) continue;
      auto v = [&](int di, int dj) { return block[10 * (i + di) + j + dj]; };
      // The weights sum to 16. Adding 7 rather than 8 rounds exact halves down: a sum of 1608
      // gives 100, not 101.
      const int f = (v(-1, -1) + v(-1, 1) + v(1, -1) + v(1, 1) + 2 * (v(-1, 0) + v(0, -1) + v(0, 1) + v(1, 0)) +
                     4 * v(0, 0) + 7) >> 4;
      // The change is held to a quarter of T, so T below 4 writes the source pixel itself.
      out[(i - 1) * stride + j - 1] = static_cast<uint8_t>(Clip(Limit(f, v(0, 0) - (T >> 2), v(0, 0) + (T >> 2))));
    }
  }
  return out;
}

}  // namespace

TEST(EdgeFilters, StepEdgesByStrength) {
  // A flat step of height h: every strength 4..15, luma and chroma, both
  // directions; the step shrinks and stays monotonic.
  for (bool vertical : {true, false}) {
    for (bool luma : {true, false}) {
      for (int a = 4; a <= 15; ++a) {
        // The heights 3 * a - 1 and 3 * a fall on either side of the strong smoothing limit.
        for (int h : {1, 2, 3, 5, 3 * a - 1, 3 * a, 40}) {
          EdgeArea area;
          for (int line = 0; line < 8; ++line)
            for (int o = -6; o < 6; ++o) area.along(vertical, line, o) = static_cast<uint8_t>(o < 0 ? 100 : 100 + h);
          const std::vector<uint8_t> got = KernelEdge(area, vertical, a, luma);
          ASSERT_EQ(got, ModelEdge(area, vertical, a, luma)) << a << " " << h << " " << vertical << luma;
          EdgeArea out;
          out.pixels = got;
          for (int o = -6; o < 5; ++o) ASSERT_LE(out.along(vertical, 0, o), out.along(vertical, 0, o + 1));
        }
      }
    }
  }
}

TEST(EdgeFilters, NoOpCases) {
  EdgeArea area;
  std::mt19937 rng(5);
  for (uint8_t& v : area.pixels) v = static_cast<uint8_t>(rng());
  // Strengths 0..3 have beta 0 and tc 0: a textured edge is left alone.
  for (int a = 0; a < 4; ++a) EXPECT_EQ(KernelEdge(area, true, a, true), area.pixels) << a;
  // A step of 1 is never strongly smoothed; a step of 3a or more neither.
  EdgeArea flat;
  for (int line = 0; line < 8; ++line)
    for (int o = -6; o < 6; ++o) flat.along(true, line, o) = static_cast<uint8_t>(o < 0 ? 50 : 51);
  // Here d is (50 - 51 + 4 + 4) >> 3 = 0 and tc is 0, so the ordinary branch changes nothing.
  const std::vector<uint8_t> got = KernelEdge(flat, true, 4, true);
  EdgeArea out;
  out.pixels = got;
  EXPECT_EQ(out.along(true, 0, -2), 50);  // p1 untouched
  EXPECT_EQ(out.along(true, 0, 1), 51);   // q1 untouched
}

TEST(EdgeFilters, EqualTheModelOnRandomNeighbourhoods) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 100000; ++trial) {
    EdgeArea area;
    // Mostly smooth lines with small noise, so every branch is reached.
    const int base = static_cast<int>(rng() % 256);
    // Every third trial may draw noise up to 256 levels wide, which often exceeds beta; the others
    // stay within 12.
    const int spread = 1 + static_cast<int>(rng() % (trial % 3 == 0 ? 256 : 12));
    const int step = static_cast<int>(rng() % 64) - 32;
    for (int line = 0; line < 8; ++line)
      for (int o = -6; o < 6; ++o)
        area.along(true, line, o) =
            static_cast<uint8_t>(Clip(base + (o >= 0 ? step : 0) + static_cast<int>(rng() % spread) - spread / 2));
    const int a = static_cast<int>(rng() % 16);
    const bool luma = (rng() & 1) != 0;
    ASSERT_EQ(KernelEdge(area, true, a, luma), ModelEdge(area, true, a, luma)) << trial;
  }
}

TEST(Demosquito, EqualsTheModel) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 100000; ++trial) {
    alignas(16) uint8_t block[100];
    const int base = static_cast<int>(rng() % 200);
    const int spread = 1 + static_cast<int>(rng() % 64);
    const bool edge = (rng() & 3) == 0;
    for (int i = 0; i < 100; ++i) {
      // About a quarter of the blocks get a 50-level step between columns 4 and 5, giving mixed
      // neighbourhoods to skip.
      const int e = edge && (i % 10) >= 5 ? 50 : 0;
      block[i] = static_cast<uint8_t>(Clip(base + e + static_cast<int>(rng() % spread)));
    }
    const int T = static_cast<int>(rng() % 65);
    const int stride = 8 + static_cast<int>(rng() % 3);
    // Both buffers start as 7 because skipped pixels must keep their content; at strides 9 and 10
    // the padding also reveals writes past column 7.
    std::vector<uint8_t> out(8 * static_cast<size_t>(stride), 7);
    std::vector<uint8_t> got = out;
    C_FilterDemosquito(block, T, got.data(), stride);
    ASSERT_EQ(got, ModelDemosquito(block, T, out, stride)) << trial;
  }
}

TEST(Demosquito, FlatNeighbourhoodKeepsItsPixels) {
  alignas(16) uint8_t block[100];
  for (int i = 0; i < 100; ++i) block[i] = static_cast<uint8_t>(100 + i % 3);
  // The fill of 9 lies outside the block's 100..102, so any written pixel would show.
  std::vector<uint8_t> out(64, 9);
  C_FilterDemosquito(block, 4, out.data(), 8);  // spread 2 < 4
  EXPECT_EQ(out, std::vector<uint8_t>(64, 9));
}
