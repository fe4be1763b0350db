// The ZUNL4 rescale reconstruction: against zunl4_rescale_model.py, an
// independent model of its rule in exact fractions, on random region maps
// (luma and chroma planes, regions clipped by the plane's edges, skipped
// neighbours, refreshed blocks); and worked examples of the edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/temp_folder.h"
#include "codec/arena_instance.h"
#include "codec/codec_instance.h"
#include "codec/zunl4_plane_coder.h"
#include "codec/zunl4_region_map.h"
#include "codec/zunl4_rescale.h"
#include "oracle_tools.h"

namespace {

// A random region map: from the level-10 root down, each node inside the
// plane is a region (coded or, above level 3, skipped) or splits.
void RandomMap(std::mt19937& rng, std::vector<uint8_t>& map, int width, int height, int x, int y, int level) {
  if (x >= width || y >= height) return;
  std::uniform_int_distribution<int> pick(0, 9);
  const int roll = pick(rng);
  if (level == 3 || (level <= 7 && roll < 4)) {
    const bool skipped = level > 3 && roll == 0;
    map[static_cast<size_t>(y / 8) * (width / 8) + x / 8] = static_cast<uint8_t>(level | (skipped ? 0x80 : 0));
    return;
  }
  const int half = 1 << (level - 1);
  for (int k = 0; k < 4; ++k) RandomMap(rng, map, width, height, x + (k & 1) * half, y + (k >> 1) * half, level - 1);
}

struct Case {
  int width, height, luma;
  std::vector<uint8_t> map;
  std::vector<int16_t> coefficients;  // plane i at i * distance
  int distance = 0, K = 63;
  std::vector<uint8_t> plane;
};

int CodedRegions(const std::vector<uint8_t>& map, int width, int height) {
  int n = 0;
  ForEachZunl4Region(map.data(), width, height, [&](int, int, int, uint8_t byte) { n += Zunl4IsCoded(byte); });
  return n;
}

Case RandomCase(std::mt19937& rng, int width, int height, int luma, int coarsest) {
  Case c{width, height, luma, std::vector<uint8_t>(static_cast<size_t>(width / 8) * (height / 8), 0), {}, 0, 63, {}};
  // Sometimes one region over the whole plane (clipped), else a random tree.
  if (coarsest > 0) {
    c.map[0] = static_cast<uint8_t>(coarsest);
  } else {
    RandomMap(rng, c.map, width, height, 0, 0, 10);
  }
  c.distance = CodedRegions(c.map, width, height);
  c.coefficients.resize(64 * static_cast<size_t>(std::max(c.distance, 1)));
  std::uniform_int_distribution<int> coefficient(-400, 400), small(-40, 40);
  for (size_t i = 0; i < c.coefficients.size(); ++i) {
    c.coefficients[i] = static_cast<int16_t>(i < static_cast<size_t>(c.distance) * 3 ? coefficient(rng) : small(rng));
  }
  c.K = std::uniform_int_distribution<int>(0, 63)(rng);
  c.plane.resize(static_cast<size_t>(width) * height);
  std::uniform_int_distribution<int> byte(0, 255);
  for (uint8_t& p : c.plane) p = static_cast<uint8_t>(byte(rng));
  return c;
}

// The model's plane for a case, or an empty vector when it cannot run.
std::vector<uint8_t> ModelPlane(const Case& c, const _CodecInstanceStruct* inst) {
  TempFolder folder;
  {
    std::ofstream out(folder.File("case"));
    out << c.width << ' ' << c.height << ' ' << c.luma << ' ' << inst->colorFormat << ' ' << inst->width << ' '
        << inst->height << '\n';
    for (uint8_t b : c.map) out << int(b) << ' ';
    out << '\n';
    for (int i = 0; i < (inst->width / 16) * (inst->height / 16); ++i) out << int(inst->blockMap[i]) << ' ';
    out << '\n';
    for (int k = 0; k < c.distance; ++k) {
      int16_t values[64];
      CodeResidual_ZUNL4_Z_IDCT(c.coefficients.data() + k, c.distance, c.K, values, 8);
      for (int16_t v : values) out << v << ' ';
      out << '\n';
    }
    for (uint8_t p : c.plane) out << int(p) << ' ';
    out << '\n';
  }
  const std::string text = CommandOutput("python3 " + std::string(KLV_TEST_SOURCE_DIR) +
                                         "/zunl4_rescale_model.py < " + folder.File("case"));
  std::vector<uint8_t> plane;
  std::istringstream in(text);
  int v;
  while (in >> v) plane.push_back(static_cast<uint8_t>(v));
  return plane;
}

std::vector<uint8_t> Rescaled(const Case& c, const _CodecInstanceStruct* inst) {
  std::vector<uint8_t> plane = c.plane;
  std::vector<int16_t> work(2 * plane.size());
  CodeResidual_ZUNL4_Z_Rescale(inst, c.map.data(), c.coefficients.data(), c.distance, c.K, plane.data(), c.width,
                               c.height, c.luma, work.data());
  return plane;
}

TEST(Zunl4Rescale, EqualsTheIndependentModel) {
  KLV_REQUIRE_TOOL("python3");
  const int W = 96, H = 80;
  ArenaInstance instance(W, H);
  _CodecInstanceStruct* inst = instance.get();
  ASSERT_NE(inst, nullptr);
  std::mt19937 rng(77);
  for (int i = 0; i < 12; ++i) {
    // Mostly normal macroblocks, some refreshed or cleared.
    std::uniform_int_distribution<int> roll(0, 9);
    for (int b = 0; b < (W / 16) * (H / 16); ++b) {
      const int r = roll(rng);
      inst->blockMap[b] = static_cast<uint8_t>(i % 3 == 0 ? 3 : r < 7 ? 3 : r < 9 ? 1 : 0);
    }
    const int luma = i % 2 == 0;
    // Luma planes of the instance's size and smaller ones; chroma (4:2:0)
    // planes of half size; sizes that cut regions at the edges.
    const int sizes[][2] = {{W, H}, {W, H}, {40, 24}, {88, 72}};
    int width = luma ? sizes[i % 4][0] : W / 2, height = luma ? sizes[i % 4][1] : H / 2;
    const int coarsest = i % 6 == 5 ? 10 : i % 6 == 4 ? 6 : 0;
    const Case c = RandomCase(rng, width, height, luma, coarsest);
    const std::vector<uint8_t> want = ModelPlane(c, inst);
    ASSERT_EQ(want.size(), c.plane.size()) << "the model gave no plane, case " << i;
    const std::vector<uint8_t> got = Rescaled(c, inst);
    for (size_t k = 0; k < got.size(); ++k) {
      ASSERT_EQ(got[k], want[k]) << "case " << i << " (" << width << "x" << height << (luma ? " luma" : " chroma")
                                 << ", K " << c.K << "): sample " << k % width << "," << k / width;
    }
  }
}

// A flat residual of 40 in a 16x16 region at the top-left of a 32x16 plane
// whose right half is skipped: the split takes the plane's border (top,
// left, bottom) as the region's own values and the skipped neighbour's
// zeros on the right, so the last column gets 3/4 of 40 = 30 and the rest
// stays 40; the skipped half keeps its samples.
TEST(Zunl4Rescale, FlatRegionFadesTowardsASkippedNeighbourOnly) {
  ArenaInstance instance(32, 16);
  _CodecInstanceStruct* inst = instance.get();
  ASSERT_NE(inst, nullptr);
  std::fill_n(inst->blockMap, 2, uint8_t{3});
  Case c{32, 16, 1, std::vector<uint8_t>(8, 0), std::vector<int16_t>(64, 0), 1, 0, std::vector<uint8_t>(512, 100)};
  c.map[0] = 4;
  c.map[2] = 4 | 0x80;
  c.coefficients[0] = 8 * 40;  // DC of a flat block of 40
  const std::vector<uint8_t> got = Rescaled(c, inst);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 32; ++x) {
      const int expected = x < 15 ? 140 : x == 15 ? 130 : 100;
      ASSERT_EQ(got[static_cast<size_t>(y) * 32 + x], expected) << x << "," << y;
    }
  }
  // Towards a refreshed neighbour the region keeps its own values: with the
  // right half coded as well (flat 0) the last column is 30, but a region
  // whose own macroblock was refreshed takes its own samples at an edge
  // towards a normal one.
  c.map[2] = 4;
  c.coefficients.assign(128, 0);
  c.distance = 2;
  c.coefficients[0] = 8 * 40;
  EXPECT_EQ(Rescaled(c, inst)[15], 130);
  inst->blockMap[0] = 1;
  EXPECT_EQ(Rescaled(c, inst)[15], 140);
}

// The edges: means of the samples outside along each cell, the region's own
// at the plane's border.
TEST(Zunl4Rescale, EdgesAverageTheSamplesOutsideEachCell) {
  ArenaInstance instance(64, 64);
  _CodecInstanceStruct* inst = instance.get();
  ASSERT_NE(inst, nullptr);
  std::fill_n(inst->blockMap, 16, uint8_t{3});
  std::vector<int16_t> image(64 * 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) image[static_cast<size_t>(y) * 64 + x] = static_cast<int16_t>(x - 3 * y);
  }
  const Zunl4RescaleImage view{image.data(), 64, 64, inst, 1};
  Zunl4RescalePiece piece{16, 16, 32, 16, {}};  // cells of 4 x 2
  for (int k = 0; k < 64; ++k) piece.cells[k] = static_cast<int16_t>(1000 + k);
  int16_t left[8], right[8], top[8], bottom[8];
  CodeResidual_ZUNL4_Z_Rescale_Left_Edge(view, piece, left);
  CodeResidual_ZUNL4_Z_Rescale_Right_Edge(view, piece, right);
  CodeResidual_ZUNL4_Z_Rescale_Top_Edge(view, piece, top);
  CodeResidual_ZUNL4_Z_Rescale_Bottom_Edge(view, piece, bottom);
  for (int k = 0; k < 8; ++k) {
    // Column 15, rows 16 + 2k and 17 + 2k: 15 - 3 (16 + 2k) - 1.5, rounded up.
    EXPECT_EQ(left[k], 15 - 3 * (16 + 2 * k) - 1) << k;
    EXPECT_EQ(right[k], 48 - 3 * (16 + 2 * k) - 1) << k;
    // Row 15, columns 16 + 4k .. 19 + 4k: their mean is 17.5 + 4k less 45.
    EXPECT_EQ(top[k], 16 + 4 * k + 2 - 45) << k;
    EXPECT_EQ(bottom[k], 16 + 4 * k + 2 - 96) << k;
  }
  // At the plane's border: the piece's own outer cells.
  Zunl4RescalePiece corner{0, 0, 64, 64, {}};
  for (int k = 0; k < 64; ++k) corner.cells[k] = static_cast<int16_t>(k);
  CodeResidual_ZUNL4_Z_Rescale_Left_Edge(view, corner, left);
  CodeResidual_ZUNL4_Z_Rescale_Top_Edge(view, corner, top);
  CodeResidual_ZUNL4_Z_Rescale_Right_Edge(view, corner, right);
  CodeResidual_ZUNL4_Z_Rescale_Bottom_Edge(view, corner, bottom);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(left[k], 8 * k);
    EXPECT_EQ(right[k], 8 * k + 7);
    EXPECT_EQ(top[k], k);
    EXPECT_EQ(bottom[k], 56 + k);
  }
}

}  // namespace
