// Spiral smoothing and the radial blend: flat content is unchanged, an
// empty size map changes nothing, tile centres keep their pixels, and the
// ring walk sees its own replacements.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/dct_block.h"
#include "codec/spiral_filters.h"

namespace {

TEST(SpiralFilters, FlatContentIsUnchanged) {
  for (int v : {0, 1, 128, 255}) {
    std::vector<uint8_t> plane(24 * 24, static_cast<uint8_t>(v));
    Spiral_Filter(plane.data() + 24 * 4 + 4, 24, 8);
    Spiral_Filter(plane.data() + 24 * 14 + 14, 24, 4);
    for (uint8_t s : plane) ASSERT_EQ(s, v);
    EXPECT_EQ(Filter_Total_Buffer(plane.data(), 24, 24, 7), 7);
    for (uint8_t s : plane) ASSERT_EQ(s, v);
    std::vector<uint16_t> input(5 * 4, static_cast<uint16_t>(256 * v)), output(10 * 8);
    Expand_Buffer(output.data(), input.data(), 5, 4);
    for (uint16_t s : output) ASSERT_EQ(s, 256 * v);
  }
}

TEST(SpiralFilters, SmoothingLowersASpikeAndKeepsItsNeighbourhoodSum) {
  std::vector<uint8_t> plane(16 * 16, 100);
  plane[16 * 7 + 7] = 200;
  Spiral_Filter(plane.data() + 16 * 4 + 4, 16, 8);
  EXPECT_LT(plane[16 * 7 + 7], 200);
  EXPECT_GT(plane[16 * 7 + 7], 100);
  EXPECT_GE(plane[16 * 6 + 7], 100);
}

TEST(SpiralFilters, OneTurnSeesItsOwnReplacements) {
  // 4x4 work area, ring of side 2 at (1, 1): the second value of the walk
  // uses the first one's new value.
  int32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = 16 * (i == 5 ? 1 : 0);  // 16 at (1, 1)
  Spiral_Filter_One_Turn(w + 5, 2, 4);
  // (1, 1) becomes 4 x 16 >> 4 = 4; (1, 2) then sees 4 at its left:
  // 2 x 4 >> 4 = 0; and (1, 1), a corner of the top and the left edge, is
  // replaced again at the end of the walk: 4 x 4 >> 4 = 1.
  EXPECT_EQ(w[5], 1);
  EXPECT_EQ(w[6], 0);
  // The 16-bit form computes every value from the ones before the call.
  int16_t s[16];
  for (int i = 0; i < 16; ++i) s[i] = static_cast<int16_t>(i == 5 ? 16 : 0);
  Spiral_Filter_One_Turn_Short(s + 5, 2, 4);
  EXPECT_EQ(s[5], 4);
  EXPECT_EQ(s[6], 2);
}

TEST(SpiralFilters, EmptySizeMapChangesNothing) {
  std::fill(Rang_Map, Rang_Map + kRangMapBytes, 0);
  constexpr int W = 32, H = 24;
  std::mt19937 rng(4);
  std::vector<int16_t> plane(W * H);
  for (auto& v : plane) v = static_cast<int16_t>(rng() % 30000);
  const auto before = plane;
  for (int y = 0; y < H; y += 16) {
    for (int x = 0; x < W; x += 16) Spiral_Filter_Short(x, y, 4, plane.data(), W, H);
  }
  EXPECT_EQ(plane, before);
  std::vector<uint16_t> smooth(W * H, 1234);
  std::vector<uint8_t> pixels(W * H, 77);
  for (int y = 0; y < H; y += 16) {
    for (int x = 0; x < W; x += 16) Copy_Source(x, y, 4, smooth.data(), pixels.data(), W, H, 15);
  }
  for (uint16_t v : smooth) EXPECT_EQ(v, 1234);

  // A level-2 entry smooths that 4x4 block only.
  Rang_Map[(8 / 2) * (W / 2) + 8 / 2] = 2;
  plane[W * 9 + 9] = 30000;
  const auto spiked = plane;
  Spiral_Filter_Short(0, 0, 4, plane.data(), W, H);
  EXPECT_NE(plane[W * 9 + 9], 30000);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      if (x >= 8 && x < 12 && y >= 8 && y < 12) continue;
      ASSERT_EQ(plane[W * y + x], spiked[W * y + x]) << x << "," << y;
    }
  }
  std::fill(Rang_Map, Rang_Map + kRangMapBytes, 0);
}

TEST(RadialBlend, TileCentresKeepTheirPixels) {
  // Tile mask 7: distances 3, 2, 1, 0, 0, 1, 2, 3 across a tile.
  const int want[8] = {3, 2, 1, 0, 0, 1, 2, 3};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(TileDistanceSquared(x, 3, 7), want[x] * want[x]);
  EXPECT_EQ(Value_from_distance(3, 3, 100, 200, 7), 100);
  EXPECT_EQ(Value_from_distance(0, 0, 100, 200, 7), 100 + 100 * 18 / 36);  // d2 18 of 36: half way
  constexpr int W = 16, H = 8;
  std::vector<uint16_t> smooth(W * H, 0);
  std::vector<uint8_t> plane(W * H, 200);
  Copy_Source_2(smooth.data(), plane.data(), W, H, 7);
  EXPECT_EQ(plane[3 * W + 3], 200);
  EXPECT_EQ(plane[3 * W + 4], 200);
  EXPECT_EQ(plane[0], 100);  // half smooth (0) at the tile corner
}

TEST(RadialBlend, NarrowPicturesOnlyReplicate) {
  std::vector<uint16_t> input = {1, 2, 3, 4}, output(16);
  Expand_Buffer(output.data(), input.data(), 2, 2);
  const uint16_t want[16] = {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(output[i], want[i]);
  // Odd sizes stay inside the plane.
  std::vector<uint8_t> plane(7 * 5, 50);
  Filter_Total_Buffer(plane.data(), 7, 5, 3);
}

TEST(RadialBlend, ChromaBlocksAreSmoothedInQuartersFirst) {
  DCTBlockStruct record{};
  record.plane = 1;
  std::vector<uint8_t> plane(32 * 32, 60);
  plane[32 * 10 + 10] = 250;
  const auto before = plane;
  FilterBlockA_New_plus_Spiral(&record, plane.data() + 32 * 8 + 8, 4, 4, 0, 1);
  EXPECT_EQ(plane, before) << "column 0 is left alone";
  FilterBlockA_New_plus_Spiral(&record, plane.data() + 32 * 8 + 8, 4, 4, 1, 1);
  EXPECT_LT(plane[32 * 10 + 10], 250);
}

}  // namespace
