// Overlapped-block prediction: the blend of five predictions, the choice
// of neighbour vectors, the decoder's build and the encoder's choice.
#include "codec/obmc_prediction.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/block_prediction.h"
#include "motion/obmc_kernels.h"
#include "prediction_fixture.h"

namespace {

using klv_test::PredictionInstance;

TEST(ObmcPredictionTest, WeightsSumToEight) {
  for (int i = 0; i < 64; ++i) EXPECT_EQ(_H0[i] + _H1[i] + _H2[i], 8) << i;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(H0[i] + H1[i] + H2[i], 8) << i;
}

TEST(ObmcPredictionTest, NeighbourVectors) {
  PredictionInstance f(32, 32, 0);
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx) {
      f.record(bx, by).vx = static_cast<int16_t>(4096 + bx);
      f.record(bx, by).vy = static_cast<int16_t>(4096 + by);
    }
  int v[5][2];
  // Top-left corner: its own vector above and to the left.
  ObmcNeighbourVectors(f.get(), 0, 0, v);
  const int corner[5][2] = {{4096, 4096}, {4096, 4096}, {4096, 4097}, {4096, 4096}, {4097, 4096}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(v[i][0], corner[i][0]) << i;
    EXPECT_EQ(v[i][1], corner[i][1]) << i;
  }
  // A neighbour using two vectors contributes the block's own vector.
  f.record(2, 1).secondVector = 1;
  ObmcNeighbourVectors(f.get(), 2, 2, v);
  const int inner[5][2] = {{4098, 4098}, {4098, 4098}, {4098, 4099}, {4097, 4098}, {4099, 4098}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(v[i][0], inner[i][0]) << i;
    EXPECT_EQ(v[i][1], inner[i][1]) << i;
  }
}

// With five equal vectors the blend is the plain prediction.
TEST(ObmcPredictionTest, EqualVectorsGiveThePlainPrediction) {
  PredictionInstance f(32, 32, 0);
  std::mt19937 rng(40);
  f.FillReferences(rng);
  f.SetAllVectors(4099, 4093);
  C_ConstrApprNewHalf(f.get(), 0, 4, f.predY(), f.predU(), f.predV());
  const std::vector<uint8_t> y = f.PredBytes(0), u = f.PredBytes(1), v = f.PredBytes(2);
  f.FillPredictions(rng);
  for (MotionBlockStruct& r : f.records()) r.obmcLuma = r.obmcChroma = 1;
  EXPECT_EQ(DecodeOBMCAppr(f.get(), f.predY(), f.predU(), f.predV()), 0);
  EXPECT_EQ(f.PredBytes(0), y);
  EXPECT_EQ(f.PredBytes(1), u);
  EXPECT_EQ(f.PredBytes(2), v);
}

TEST(ObmcPredictionTest, UnmarkedFrameIsLeftAlone) {
  PredictionInstance f(32, 32, 0);
  std::mt19937 rng(41);
  f.FillReferences(rng);
  f.FillPredictions(rng);
  const std::vector<uint8_t> y = f.PredBytes(0), u = f.PredBytes(1);
  EXPECT_EQ(DecodeOBMCAppr(f.get(), f.predY(), f.predU(), f.predV()), 0);
  EXPECT_EQ(f.PredBytes(0), y);
  EXPECT_EQ(f.PredBytes(1), u);
}

// A marked block with different whole-sample neighbour vectors: each
// sample is (own H0 + vertical H1 + horizontal H2 + 4) >> 3, the vertical
// term from the upper neighbour's vector in the top half and the lower
// one's in the bottom half, the horizontal from the left and right.
TEST(ObmcPredictionTest, BlendWeighsTheNearerNeighbours) {
  PredictionInstance f(32, 32, 0);
  std::mt19937 rng(42);
  f.FillReferences(rng);
  f.FillPredictions(rng);
  f.SetAllVectors(4096, 4096);
  f.record(1, 1).vx = 4098;   // own: one sample right
  f.record(1, 0).vy = 4092;   // above: two up
  f.record(1, 2).vy = 4100;   // below: two down
  f.record(0, 1).vx = 4090;   // left: three left
  f.record(2, 1).vx = 4104;   // right: four right
  f.record(1, 1).obmcLuma = 1;
  DecodeOBMCAppr(f.get(), f.predY(), f.predU(), f.predV());
  auto& ref = f.ref(0, 0);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      const int y = 8 + r, x = 8 + c;
      const int own = ref.at(y, x + 1);
      const int vertical = r < 4 ? ref.at(y - 2, x) : ref.at(y + 2, x);
      const int horizontal = c < 4 ? ref.at(y, x - 3) : ref.at(y, x + 4);
      const int want = (own * _H0[8 * r + c] + vertical * _H1[8 * r + c] + horizontal * _H2[8 * r + c] + 4) >> 3;
      ASSERT_EQ(f.predY()[y * 32 + x], want) << r << "," << c;
    }
}

// The encoder switches a block whose blend is much closer to the source,
// writes the blend and marks it; a block already matching keeps its
// prediction.
TEST(ObmcPredictionTest, EncoderChoosesBlocksThatGain) {
  PredictionInstance f(32, 32, 0);
  std::mt19937 rng(43);
  f.FillReferences(rng);
  f.SetAllVectors(4096, 4096);
  f.record(1, 0).vy = 4104;
  f.record(1, 2).vy = 4080;
  f.record(0, 1).vx = 4080;
  f.record(2, 1).vx = 4104;
  C_ConstrApprNewHalf(f.get(), 0, 4, f.predY(), f.predU(), f.predV());
  // The source is the prediction, except block (1, 1), which is its blend.
  std::vector<uint8_t> source = f.PredBytes(0);
  int v[5][2];
  ObmcNeighbourVectors(f.get(), 1, 1, v);
  uint8_t blended[64];
  CookBlockOBMC(f.get(), blended, f.get()->apprRefY, v[0][0], v[0][1], v[1][0], v[1][1], v[2][0], v[2][1],
                v[3][0], v[3][1], v[4][0], v[4][1], 8, 8);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) source[static_cast<size_t>((8 + r) * 32 + 8 + c)] = blended[8 * r + c];
  EXPECT_EQ(EncodeLumaAppr(f.get(), source.data(), f.predY()), 1);
  EXPECT_EQ(f.record(1, 1).obmcLuma, 1);
  EXPECT_EQ(f.PredBytes(0), source);
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx)
      if (bx != 1 || by != 1) {
        EXPECT_EQ(f.record(bx, by).obmcLuma, 0);
      }
  // Chroma sources equal to the prediction: nothing to gain.
  const std::vector<uint8_t> u = f.PredBytes(1), vv = f.PredBytes(2);
  EXPECT_EQ(EncodeChromaAppr(f.get(), u.data(), vv.data(), f.predU(), f.predV()), 0);
}

}  // namespace
