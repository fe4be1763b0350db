// Search windows, their errors and the 8x8 searches of the older search
// tools, against brute force and the worked examples.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "motion/block_error_kernels.h"
#include "motion/block_transfer_kernels.h"
#include "motion/motion_search_kernels.h"
#include "motion/search_window_kernels.h"

namespace {

// A 56x56 window of smooth random relief: random heights every 8 samples,
// bilinearly joined, so that every position looks different and the
// 2x2-averaged window still matches a block at an odd offset closely.
std::vector<uint8_t> TexturedWindow(unsigned seed) {
  std::mt19937 rng(seed);
  int knots[9][9];
  for (auto& row : knots) {
    for (int& k : row) k = static_cast<int>(rng() % 256);
  }
  std::vector<uint8_t> w(56 * 56);
  for (int y = 0; y < 56; ++y) {
    for (int x = 0; x < 56; ++x) {
      const int i = y / 8, j = x / 8, fy = y % 8, fx = x % 8;
      const int top = knots[i][j] * (8 - fx) + knots[i][j + 1] * fx;
      const int bottom = knots[i + 1][j] * (8 - fx) + knots[i + 1][j + 1] * fx;
      w[56 * y + x] = static_cast<uint8_t>((top * (8 - fy) + bottom * fy + 32) / 64);
    }
  }
  return w;
}

void BlockAt(const std::vector<uint8_t>& w, int x, int y, uint8_t* out) { C_Get8x8From56x56BlockNew(w.data(), out, x, y); }

int BruteForceBest(const uint8_t* block, const std::vector<uint8_t>& w, int* bx, int* by) {
  int best = INT_MAX;
  for (int y = 0; y <= 47; ++y) {
    for (int x = 0; x <= 47; ++x) {
      const int e = C_Get8x8in56x56Error(block, w.data() + 56 * y + x);
      if (e < best) {
        best = e;
        *bx = x;
        *by = y;
      }
    }
  }
  return best;
}

TEST(SearchWindowSearch, CentreMatchReturnsTheCentreWithoutScanning) {
  const auto w = TexturedWindow(1);
  uint8_t block[64];
  BlockAt(w, 24, 24, block);
  int x = -1, y = -1;
  EXPECT_EQ(C_FindMVector8x8(block, w.data(), &x, &y), 0);
  EXPECT_EQ(x, 24);
  EXPECT_EQ(y, 24);
}

// On a window of uniform noise, a block cut at any even offset is found
// where brute force finds it: the 2x2-averaged scan meets an exact match
// there and nothing close before it.
TEST(SearchWindowSearch, ShiftedWindowsAreFoundAsBruteForceFindsThem) {
  std::mt19937 rng(2);
  std::vector<uint8_t> w(56 * 56);
  for (auto& s : w) s = static_cast<uint8_t>(rng());
  for (int trial = 0; trial < 24; ++trial) {
    const int ox = 2 * static_cast<int>(rng() % 24), oy = 2 * static_cast<int>(rng() % 24);
    uint8_t block[64];
    BlockAt(w, ox, oy, block);
    int bx = 0, by = 0;
    const int brute = BruteForceBest(block, w, &bx, &by);
    int x = -1, y = -1;
    const int e = C_FindMVector8x8(block, w.data(), &x, &y);
    EXPECT_EQ(e, brute) << ox << "," << oy;
    EXPECT_EQ(x, bx);
    EXPECT_EQ(y, by);
  }
}

// On smooth relief, odd offsets too: the scan lands next to the match and
// the neighbour step reaches it; whatever it returns, the error is the
// error at the position it reports and never worse than the centre's.
TEST(SearchWindowSearch, OddShiftsOnSmoothReliefReachTheMatch) {
  const auto w = TexturedWindow(2);
  int found = 0;
  const int offsets[][2] = {{11, 31}, {25, 24}, {3, 41}, {37, 13}, {47, 47}, {0, 0}, {19, 5}};
  for (const auto& o : offsets) {
    uint8_t block[64], centre[64];
    BlockAt(w, o[0], o[1], block);
    BlockAt(w, 24, 24, centre);
    int x = -1, y = -1;
    const int e = C_FindMVector8x8(block, w.data(), &x, &y);
    ASSERT_GE(x, 0);
    ASSERT_LE(x, 47);
    EXPECT_EQ(C_Get8x8in56x56Error(block, w.data() + 56 * y + x), e);
    EXPECT_LE(e, C_Get8x8in8x8Error(block, centre));
    found += e == 0 ? 1 : 0;
  }
  EXPECT_GE(found, 4);
}

TEST(SearchWindowSearch, TwoReferenceSearchFindsTheAveragedMatch) {
  std::mt19937 rng(3);
  std::vector<uint8_t> w(56 * 56);
  for (auto& s : w) s = static_cast<uint8_t>(rng());
  uint8_t second[64], target[64], at[64];
  for (auto& s : second) s = static_cast<uint8_t>(rng());
  for (const auto& o : {std::pair{14, 20}, std::pair{30, 8}, std::pair{46, 0}}) {
    BlockAt(w, o.first, o.second, at);
    for (int i = 0; i < 64; ++i) target[i] = static_cast<uint8_t>((at[i] + second[i] + 1) >> 1);
    int x = -1, y = -1;
    EXPECT_EQ(C_FindMVector8x8B(target, w.data(), second, &x, &y), 0);
    EXPECT_EQ(x, o.first);
    EXPECT_EQ(y, o.second);
    // The refinement keeps an exact match; it first moves a position on the
    // window's outer ring (0 or 47) one step inward.
    EXPECT_EQ(FindMVectorB(target, w.data(), second, &x, &y), 0);
    EXPECT_EQ(x, 2 * std::clamp(o.first, 1, 46));
    EXPECT_EQ(y, 2 * std::clamp(o.second, 1, 46));
  }
}

TEST(SearchWindowSearch, HalfSampleRefinementFindsAHalfSampleMatch) {
  const auto w = TexturedWindow(4);
  // The block half a sample right of window position (20, 16): the grid's
  // odd row, even column entries.
  uint8_t grid[17 * 17], block[64];
  C_GetInterpolated17x17(w.data() + 56 * 16 + 20, grid, 56);
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) block[8 * r + c] = grid[17 * (1 + 2 * r) + 2 + 2 * c];
  }
  EXPECT_EQ(C_Get17x17in8x8Error(grid, block, 1, 0), 0);
  int x = -1, y = -1;
  const int e = FindMVector(block, w.data(), &x, &y);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(x, 41);
  EXPECT_EQ(y, 32);
}

TEST(SearchWindowGrid, ConstantRegionGivesAConstantGrid) {
  std::vector<uint8_t> plane(20 * 20, 77);
  uint8_t grid[17 * 17], block[64];
  C_GetInterpolated17x17(plane.data() + 20 * 5 + 5, grid, 20);
  for (uint8_t g : grid) ASSERT_EQ(g, 77);
  std::fill(block, block + 64, static_cast<uint8_t>(77));
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) EXPECT_EQ(C_Get17x17in8x8Error(grid, block, dx, dy), 0);
  }
  // 16x16 on a 33x33 grid: the whole-sample entries are the block.
  std::mt19937 rng(8);
  std::vector<uint8_t> g33(33 * 33), b16(256), second(256, 0);
  for (auto& s : g33) s = static_cast<uint8_t>(rng());
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) b16[16 * r + c] = g33[33 * (1 + 2 * r) + 1 + 2 * c];
  }
  EXPECT_EQ(C_Get33x33in16x16Error(g33.data(), b16.data(), 0, 0), 0);
  EXPECT_GT(C_Get33x33in16x16Error(g33.data(), b16.data(), 1, 1), 0);
  for (int i = 0; i < 256; ++i) second[i] = b16[i];
  EXPECT_EQ(C_Get33x33in16x16ErrorB(g33.data(), b16.data(), second.data(), 0, 0), 0);
}

TEST(SearchWindowGrid, GridMatchesTheHalfSampleRules) {
  std::mt19937 rng(12);
  constexpr int S = 24;
  std::vector<uint8_t> plane(S * S);
  for (auto& s : plane) s = static_cast<uint8_t>(rng());
  const uint8_t* p = plane.data() + S * 4 + 4;
  uint8_t grid[17 * 17];
  C_GetInterpolated17x17(p, grid, S);
  auto at = [&](int y, int x) { return static_cast<int>(p[y * S + x]); };
  EXPECT_EQ(grid[17 * 1 + 1], at(0, 0));
  EXPECT_EQ(grid[17 * 1 + 2], (at(0, 0) + at(0, 1) + 1) >> 1);
  EXPECT_EQ(grid[17 * 0 + 1], (at(-1, 0) + at(0, 0) + 1) >> 1);
  const int h0 = (at(-1, -1) + at(-1, 0) + 1) >> 1, h1 = (at(0, -1) + at(0, 0) + 1) >> 1;
  EXPECT_EQ(grid[0], (h0 + h1 + 1) >> 1);
  EXPECT_EQ(grid[17 * 16 + 16], (((at(7, 7) + at(7, 8) + 1) >> 1) + ((at(8, 7) + at(8, 8) + 1) >> 1) + 1) >> 1);
}

TEST(SixTap, WorkedExamples) {
  // Row with 0, 0, 100, 100, 0, 0 at c - 3 .. c + 2: the half value is 125.
  uint8_t row[16] = {0, 0, 100, 100, 0, 0};
  uint8_t ref[16 * 16] = {};
  for (int r = 0; r < 16; ++r) std::memcpy(ref + 16 * r, row, 16);
  uint8_t out[64];
  C_GetInter8x8_x6(ref + 16 * 4 + 3, out, 16, 8);
  EXPECT_EQ(out[0], 125);
  const uint8_t hard[6] = {255, 255, 0, 0, 255, 255};
  for (int r = 0; r < 16; ++r) std::memcpy(ref + 16 * r, hard, 6);
  C_GetInter8x8_x6(ref + 16 * 4 + 3, out, 16, 8);
  EXPECT_EQ(out[0], 0);  // (-2040 + 16) >> 5 = -64, clipped
  // Vertical: the same column-wise; flat planes give themselves everywhere.
  std::vector<uint8_t> flat(20 * 20, 93);
  uint8_t target[64];
  std::fill(target, target + 64, static_cast<uint8_t>(93));
  C_GetInter8x8_y6(flat.data() + 20 * 6 + 6, out, 20, 8);
  for (uint8_t v : out) EXPECT_EQ(v, 93);
  C_GetInter8x8_x_y6(flat.data() + 20 * 6 + 6, out, 20, 8);
  for (uint8_t v : out) EXPECT_EQ(v, 93);
  EXPECT_EQ(C_GetInter8x8_x_E6(flat.data() + 20 * 6 + 6, target, 20, 8), 0);
  EXPECT_EQ(C_GetInter8x8_y_E6(flat.data() + 20 * 6 + 6, target, 20, 8), 0);
  EXPECT_EQ(C_GetInter8x8_x_y_E6(flat.data() + 20 * 6 + 6, target, 20, 8), 0);
  target[0] = 90;
  EXPECT_EQ(C_GetInter8x8_x_y_E6(flat.data() + 20 * 6 + 6, target, 20, 8), 3);
}

TEST(WindowErrors, MeanCompensatedAndFrameQuality) {
  std::mt19937 rng(5);
  uint8_t a[64], b[64];
  for (int i = 0; i < 64; ++i) {
    a[i] = static_cast<uint8_t>(50 + rng() % 100);
    b[i] = static_cast<uint8_t>(a[i] + 10);
  }
  EXPECT_EQ(C_Get8x8in8x8ErrorHQ(a, b), 30);
  EXPECT_EQ(C_Get8x8in8x8ErrorHQ(a, a), 0);

  std::vector<uint8_t> p(40 * 30), q;
  for (auto& s : p) s = static_cast<uint8_t>(rng());
  q = p;
  EXPECT_EQ(C_GetFrameQuality(p.data(), nullptr, nullptr, q.data(), nullptr, nullptr, 40, 30), 0.0);
  const uint8_t p2[4] = {10, 20, 30, 40}, q2[4] = {10, 20, 30, 80};
  // One sample (1, 1): |(40-30)-(80-30)| + |(40-20)-(80-20)| + |(40-10)-(80-10)| = 120, over 4 samples.
  EXPECT_EQ(C_GetFrameQuality(p2, nullptr, nullptr, q2, nullptr, nullptr, 2, 2), 30.0);
  EXPECT_EQ(C_GetFrameQuality(p2, nullptr, nullptr, q2, nullptr, nullptr, 1, 4), 0.0);

  uint8_t window[56 * 8], block[64], second[64];
  for (auto& s : window) s = static_cast<uint8_t>(rng());
  for (int r = 0; r < 8; ++r) std::memcpy(block + 8 * r, window + 56 * r, 8);
  EXPECT_EQ(C_Get8x8in56x56Error(block, window), 0);
  std::memcpy(second, block, 64);
  EXPECT_EQ(C_Get8x8in56x56ErrorB(block, window, second), 0);
}

TEST(WindowErrors, GetMinNumber) {
  EXPECT_EQ(GetMinNumber(5, 5, 5, 5), 0);
  EXPECT_EQ(GetMinNumber(7, 6, 6, 9), 1);
  EXPECT_EQ(GetMinNumber(7, 8, 6, 6), 2);
  EXPECT_EQ(GetMinNumber(7, 8, 9, 1), 3);
}

// The lag buffers equal a window cut from the plane with its borders
// replicated, block column after block column.
TEST(VerticalLag, BuffersFollowTheBlockColumns) {
  constexpr int W = 40, R = 16;
  std::mt19937 rng(6);
  std::vector<uint8_t> plane(W * R);
  for (auto& s : plane) s = static_cast<uint8_t>(rng());
  auto sample = [&](int y, int x) { return plane[std::clamp(y, 0, R - 1) * W + std::clamp(x, 0, W - 1)]; };
  for (const auto& form : {std::pair{32, 12}, std::pair{56, 24}}) {
    const int width = form.first, margin = form.second;
    std::vector<uint8_t> lag(static_cast<size_t>(width) * (R + 2 * margin), 0xEE);
    const bool wide = width == 56;
    (wide ? C_FillVerticalLag56x56 : C_FillVerticalLag)(plane.data(), lag.data(), W, R);
    for (int column = 0; column < W / 8; ++column) {
      if (column > 0) (wide ? C_NextVerticalLag56x56 : C_NextVerticalLag)(column, plane.data(), lag.data(), W, R);
      for (int y = 0; y < R + 2 * margin; ++y) {
        for (int x = 0; x < width; ++x) {
          // The first margin columns of a row's first fill repeat sample 0;
          // after shifting, window column x is plane column 8 column - margin + x.
          const int px = 8 * column - margin + x;
          ASSERT_EQ(lag[static_cast<size_t>(y) * width + x], sample(y - margin, px))
              << width << " column " << column << " at " << y << "," << x;
        }
      }
    }
  }
  uint8_t window[32 * 32], out[64];
  for (int i = 0; i < 32 * 32; ++i) window[i] = static_cast<uint8_t>(i * 7);
  C_Get8x8From32x32BlockNew(window, out, 3, 5);
  EXPECT_EQ(out[0], window[5 * 32 + 3]);
  EXPECT_EQ(out[63], window[12 * 32 + 10]);
}

}  // namespace
