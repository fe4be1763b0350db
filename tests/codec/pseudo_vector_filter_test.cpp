// Smoothing of the flat blocks of the rolling refresh with pseudo vectors:
// the wave on one line, the running value at a picture edge, the modes
// that leave the planes alone, and the after-coding passes.
#include "codec/pseudo_vector_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "prediction_fixture.h"

namespace {

using klv_test::PredictionInstance;
using klv_test::TightPlane;

TEST(PseudoVectorFilterTest, WaveOnOneLine) {
  struct Case {
    int value, before, after, cap, halveAfter;
    std::vector<int> want;
  };
  const Case cases[] = {
      // The worked example: t = min(20, 20, 8, 80, 175) = 8, a half-cosine ramp.
      {80, 100, 60, 8, 0, {87, 86, 84, 82, 78, 76, 74, 73}},
      // halveAfter pulls 60 to 70: t = min(20, 10, 8) = 8, the same ramp.
      {80, 100, 60, 8, 1, {87, 86, 84, 82, 78, 76, 74, 73}},
      // Both neighbours above: a full cosine, up at both ends.
      {80, 100, 100, 8, 0, {86, 82, 78, 74, 74, 78, 82, 86}},
      {80, 60, 60, 8, 0, {74, 78, 82, 86, 86, 82, 78, 74}},
      // The mean equals a neighbour: left flat.
      {80, 80, 60, 8, 0, {80, 80, 80, 80, 80, 80, 80, 80}},
      // Neighbours only 1 away: t < 2, left flat.
      {80, 81, 79, 8, 0, {80, 80, 80, 80, 80, 80, 80, 80}},
      // 0 and 255 never move: t is bounded by lo and 255 - hi.
      {0, 100, 100, 8, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
      {255, 100, 10, 8, 0, {255, 255, 255, 255, 255, 255, 255, 255}},
      // Synthesised neighbours may lie outside 0..255.
      {80, -40, 300, 8, 0, {73, 74, 76, 78, 82, 84, 86, 87}},
  };
  for (const Case& c : cases) {
    // Every third byte of a 22-byte line: the step is honoured.
    TightPlane line(22, 0, 0, 0, 21);
    line.Fill(static_cast<unsigned char>(c.value));
    Filter_Pseudo_MV__Wave_Variable(line.origin(), 3, c.before, c.after, c.cap, c.halveAfter);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(line.at(0, 3 * i), c.want[static_cast<size_t>(i)]) << c.before << "," << c.after << " @" << i;
    EXPECT_EQ(line.at(0, 1), c.value);
  }
}

// At the top of the picture the missing upper neighbour of column k is the
// lower one reflected about a running value that carries every earlier
// column's: column 0 gets r = 80 (upper 60), column 1 r = 90 (upper 80, the
// mean itself: unchanged), column 2 r = 91 (upper 82, a small bump).
TEST(PseudoVectorFilterTest, TopEdgeReflectsAboutARunningValue) {
  TightPlane block(8, 0, 0, 8, 7);
  block.Fill(static_cast<unsigned char>(80));
  for (int c = 0; c < 8; ++c) block.at(8, c) = 100;
  Filter_Pseudo_MV__Wave_Y_Top(block.origin(), 8, 100, 0);
  const int want[3][8] = {{62, 64, 69, 74, 86, 91, 96, 98},
                          {80, 80, 80, 80, 80, 80, 80, 80},
                          {81, 80, 80, 79, 79, 80, 80, 81}};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 8; ++r) EXPECT_EQ(block.at(r, c), want[c][r]) << "column " << c << " row " << r;
}

TEST(PseudoVectorFilterTest, ModesOffLeaveThePlanesAlone) {
  for (int recycle : {0, 1}) {
    for (int pseudo : {0, 1}) {
      if (recycle == 1 && pseudo == 1) continue;
      PredictionInstance f(32, 32, 0);
      std::mt19937 rng(30);
      f.FillPredictions(rng);
      f.get()->recycleIntraBlock = recycle;
      f.get()->pseudoVectorMode = pseudo;
      for (MotionBlockStruct& r : f.records()) r.refSelect = 1;
      const std::vector<uint8_t> y = f.PredBytes(0), u = f.PredBytes(1), v = f.PredBytes(2);
      for (int after : {0, 1}) {
        EXPECT_EQ(Filter_Pseudo_MV_CurY(f.get(), f.predY(), after), 0);
        EXPECT_EQ(Filter_Pseudo_MV_CurUV(f.get(), f.predU(), after, 1), 0);
        EXPECT_EQ(Filter_Pseudo_MV_CurUV(f.get(), f.predV(), after, 0), 0);
      }
      EXPECT_EQ(f.PredBytes(0), y);
      EXPECT_EQ(f.PredBytes(1), u);
      EXPECT_EQ(f.PredBytes(2), v);
    }
  }
}

void Mix(uint8_t* a, uint8_t* b) {
  const uint8_t m = static_cast<uint8_t>((*a + *b + 1) >> 1);
  *a = *b = m;
}

// After coding, a coded flat block below an uncoded flat one changes only
// in its top row (the seam pair), while rows -1/-2, -2/-3 and -3/-4 of the
// uncoded block above are blended in turn.
TEST(PseudoVectorFilterTest, AfterCodingSeamOfACodedBlockBelowAnUncodedOne) {
  PredictionInstance f(16, 16, 0);
  std::mt19937 rng(31);
  f.FillPredictions(rng);
  _CodecInstanceStruct* inst = f.get();
  inst->recycleIntraBlock = 1;
  inst->pseudoVectorMode = 1;
  // Block (0, 0): flat value 0 (never reshaped by the wave), uncoded.
  f.record(0, 0).refSelect = 1;
  f.record(0, 0).vy = 0x1000;
  // Block (0, 1): flat, coded: the first pass leaves it.
  f.record(0, 1).refSelect = 1;
  f.record(0, 1).vy = 0x1000 | 200;
  f.markY(0, 1) = 1;
  std::vector<uint8_t> want = f.PredBytes(0);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) want[static_cast<size_t>(r * 16 + c)] = 0;
  for (int c = 0; c < 8; ++c) {
    auto at = [&](int row) { return &want[static_cast<size_t>(row * 16 + c)]; };
    Mix(at(7), at(8));
    Mix(at(7), at(6));
    Mix(at(6), at(5));
    Mix(at(5), at(4));
  }
  Filter_Pseudo_MV_CurY(inst, f.predY(), 1);
  EXPECT_EQ(f.PredBytes(0), want);
}

// The chroma first pass refills only the top row of a flat block; with
// every smoothing denied nothing else changes, before or after coding.
TEST(PseudoVectorFilterTest, ChromaFirstPassRefillsOnlyTheTopRow) {
  for (int after : {0, 1}) {
    PredictionInstance f(32, 32, 0);
    std::mt19937 rng(32);
    f.FillPredictions(rng);
    _CodecInstanceStruct* inst = f.get();
    inst->recycleIntraBlock = 1;
    inst->pseudoVectorMode = 1;
    f.mapEntry(0, 0) = 1;  // refreshed, beside normal macroblocks that are not flat
    f.record(0, 0).refSelect = 1;
    f.record(0, 0).vx2 = 0x1000 | 33;
    f.record(0, 0).vy2 = 0x1000 | 44;
    std::vector<uint8_t> u = f.PredBytes(1), v = f.PredBytes(2);
    for (int c = 0; c < 8; ++c) {
      u[static_cast<size_t>(c)] = 33;
      v[static_cast<size_t>(c)] = 44;
    }
    Filter_Pseudo_MV_CurUV(inst, f.predU(), after, 1);
    Filter_Pseudo_MV_CurUV(inst, f.predV(), after, 0);
    EXPECT_EQ(f.PredBytes(1), u) << after;
    EXPECT_EQ(f.PredBytes(2), v) << after;
  }
}

TEST(PseudoVectorFilterTest, MixAveragesPairsAtTheStride) {
  uint8_t a[16], b[16];
  for (int i = 0; i < 16; ++i) {
    a[i] = static_cast<uint8_t>(10 * i);
    b[i] = static_cast<uint8_t>(3 * i + 1);
  }
  Filter_Pseudo_MV__Mix(a, b, 2);
  for (int i = 0; i < 16; ++i) {
    const int want = i % 2 == 0 ? (10 * i + 3 * i + 1 + 1) >> 1 : -1;
    if (want < 0) {
      EXPECT_EQ(a[i], 10 * i);
      EXPECT_EQ(b[i], 3 * i + 1);
    } else {
      EXPECT_EQ(a[i], want);
      EXPECT_EQ(b[i], want);
    }
  }
}

}  // namespace
