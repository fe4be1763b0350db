// The table-driven and edge-directed up-scalers: the worked examples of the
// line doublers, the kr_scale paths, the edge-directed choice and trims, the
// line mappings of the two frame up-scalers, and exact buffers at odd sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "image/scale_up.h"
#include "picture_oracle.h"

namespace {

using Bytes = std::vector<uint8_t>;
using klv_test::ExactBuffer;

// Both slopes are gentle except the step from 0 to 255, so the interpolation is tried on smooth
// content and on one hard edge. Smaller counts in the same test read a prefix of these 16 samples.
const Bytes kLine = {10, 20, 40, 80, 160, 200, 100, 50, 0, 255, 128, 64, 32, 16, 8, 4};

// The generator's sequence is fixed by the standard, so a given size and seed yield the same bytes
// on every run and a failing case can be repeated.
Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (uint8_t& v : b) v = static_cast<uint8_t>(random());
  return b;
}

TEST(LineDoublers, WorkedExamples) {
  ExactBuffer cub(32), lin(32);
  // Odd outputs are the source samples and even ones lie between two of them. The expected values
  // fit weights -1, 9, 9, -1 over 16: between 50 and 0, with outer neighbours 100 and 255, (450 -
  // 355 + 8) >> 4 = 6. The last pair departs from this and is simply 4, 4.
  scale_x2_cub(kLine.data(), cub.data(), 16);
  EXPECT_EQ(cub.Copy(), Bytes({9, 10, 14, 20, 28, 40, 56, 80, 120, 160, 191, 200, 156, 100, 72, 50,
                               6,  0,  132, 255, 211, 128, 90, 64, 45, 32, 22, 16, 11, 8, 4, 4}));
  // The source samples sit at odd outputs here too, with plain means before them: 15 lies between
  // 10 and 20. The first sample has no left neighbour, so it fills outputs 0 and 1.
  scale_x2_lin(kLine.data(), lin.data(), 16);
  EXPECT_EQ(lin[0], 10);
  EXPECT_EQ(lin[1], 10);
  EXPECT_EQ(lin[2], 15);
  EXPECT_EQ(lin[3], 20);
  EXPECT_EQ(lin[4], 30);
  EXPECT_EQ(lin[5], 40);
  EXPECT_EQ(lin[30], 6);
  EXPECT_EQ(lin[31], 4);
  ExactBuffer simple(32);
  // This doubler has the opposite alignment: the source sample comes first, at the even output,
  // and the mean with its right neighbour follows.
  Scale_Line_x2_simple(kLine.data(), simple.data(), 16);
  EXPECT_EQ(simple[0], 10);
  EXPECT_EQ(simple[1], 15);
  EXPECT_EQ(simple[31], 4);  // the last sample pairs with itself
  // Counts that are not whole groups write exactly twice the count.
  for (int n : {1, 3, 9}) {
    // No value is compared for these counts; the buffers hold exactly 2n bytes, for instance 6 for
    // n = 3.
    ExactBuffer a(2 * static_cast<size_t>(n)), b(a.size()), c(a.size());
    scale_x2_cub(kLine.data(), a.data(), n);
    scale_x2_lin(kLine.data(), b.data(), n);
    Scale_Line_x2_simple(kLine.data(), c.data(), n);
  }
}

TEST(LineDoublers, KrScaleTakesTheQuadruplingPathBelow1024) {
  const int S = 300, D = 600;
  const Bytes src = Random(S, 1);
  std::vector<int32_t> table(D);
  // Positions index the quadrupled line: 1200 samples over 600 outputs is a step of 2, and the
  // last index, 1198, is still inside.
  for (int j = 0; j < D; ++j) table[j] = 2 * j;  // the position table of 600 from 300
  ExactBuffer out(D), doubled(2 * S), quadrupled(4 * S), direct(2 * S);
  kr_scale(table.data(), out.data(), src.data(), S, D, 0, 0);
  scale_x2_cub(src.data(), doubled.data(), S);
  scale_x2_cub(doubled.data(), quadrupled.data(), 2 * S);
  for (int j = 0; j < D; ++j) ASSERT_EQ(out[j], quadrupled[2 * j]) << j;
  scale_x2_cub(src.data(), direct.data(), S);
  // This proves which path ran. The second doubling keeps its input at odd positions, so the even
  // positions picked by the table hold interpolated samples, not those of a single doubling.
  EXPECT_NE(out.Copy(), direct.Copy());
  // Chroma lines of 600 take the doubling path (above 511).
  ExactBuffer chroma(D);
  // With 128 in place of 0 the same table and source give the plain doubled line, so output j
  // equals doubled sample j and not sample 2j of the longer line.
  kr_scale(table.data(), chroma.data(), src.data(), S, D, 128, 0);
  EXPECT_EQ(chroma.Copy(), direct.Copy());
  // Over 1920: nothing.
  ExactBuffer wide(1930, 3);
  std::vector<int32_t> wideTable(1930, 0);
  // The source value 9 differs from the fill value 3, so a single written sample would break the
  // comparison.
  const Bytes wideSource(1000, 9);
  kr_scale(wideTable.data(), wide.data(), wideSource.data(), 1000, 1930, 0, 0);
  EXPECT_EQ(wide.Copy(), Bytes(1930, 3));
}

TEST(EdgeDirected, ChoiceAndTrims) {
  const uint8_t current[2] = {10, 20};
  const uint8_t high[2] = {200, 200}, near[2] = {30, 30};
  uint8_t out[4];
  // The neighbouring lines are far from the current one and do not count: output 1 is the mean of
  // 10 and 20 alone.
  Scale_Line_x2(high, current, high, out, 2, 0);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], 15);
  // Close neighbours join the mean: (10 + 20 + 30 + 30 + 2) >> 2 = 23.
  Scale_Line_x2(near, current, near, out, 2, 0);
  EXPECT_EQ(out[1], 23);
  // Phase 1 moves the result one place to the right: the source sample 10 lands on output 1 and
  // the interpolated 23 on output 2.
  Scale_Line_x2(near, current, near, out, 2, 1);
  EXPECT_EQ(out[1], 10);
  EXPECT_EQ(out[2], 23);

  // 96 to 144, phase 0: of every four doubled samples the second is dropped.
  const Bytes line = Random(96, 2), above = Random(96, 3), below = Random(96, 4);
  ExactBuffer doubled(192), trimmed(144);
  // An all-zero position table still has to give the right line, because this size is built by
  // trimming the doubled line rather than by table positions.
  std::vector<int32_t> unused(144, 0);
  Scale_Line_x2(above.data(), line.data(), below.data(), doubled.data(), 96, 0);
  Scale_Line_xN(unused.data(), above.data(), line.data(), below.data(), trimmed.data(), 96, 144, 0);
  int out144 = 0;
  // The 192 doubled samples form 48 groups of four; keeping positions 0, 2 and 3 of each leaves
  // 144.
  for (int p = 0; p < 192; ++p) {
    if (p % 4 == 1) continue;
    ASSERT_EQ(trimmed[out144++], doubled[p]) << p;
  }
  EXPECT_EQ(out144, 144);
  // 528 keeps four of six (704 samples), here into exactly 704 bytes.
  const Bytes sd = Random(528, 5);
  ExactBuffer out704(704);
  // Doubling 528 gives 1056 samples, or 176 groups of six, and four from each make 704.
  Scale_Line_xN(unused.data(), sd.data(), sd.data(), sd.data(), out704.data(), 528, 704, 1);
  ExactBuffer kept(48);
  const Bytes sixtyFour = Random(64, 6);
  CHESS_SSE2_ScaleLine_3_4(sixtyFour.data(), kept.data(), 64);
  EXPECT_EQ(kept[0], sixtyFour[0]);
  EXPECT_EQ(kept[1], sixtyFour[2]);
  EXPECT_EQ(kept[2], sixtyFour[3]);
  EXPECT_EQ(kept[3], sixtyFour[4]);
  ExactBuffer four(64);
  const Bytes ninetySix = Random(96, 7);
  // Sample 4 ends the first group of four outputs and sample 6 opens the next, so sample 5 is
  // dropped.
  CHESS_SSE2_ScaleLine_4_6(ninetySix.data(), four.data(), 96);
  EXPECT_EQ(four[3], ninetySix[4]);
  EXPECT_EQ(four[4], ninetySix[6]);
}

TEST(FrameUpScalers, NyuvDoublesEveryLineOfAFieldSource) {
  const int Wo = 640, Ho = 240, W = 1280, H = 480;
  Bytes sy(static_cast<size_t>(Wo) * Ho);
  for (int r = 0; r < Ho; ++r) {
    // Neighbouring rows differ by 7 and neighbouring samples by 1, modulo 256, so a wrong row or a
    // shifted column changes the value.
    for (int x = 0; x < Wo; ++x) sy[static_cast<size_t>(r) * Wo + x] = static_cast<uint8_t>(r * 7 + x);
  }
  const Bytes su(static_cast<size_t>(Wo / 2) * (Ho / 2), 128);
  ExactBuffer dy(static_cast<size_t>(W) * H), du(static_cast<size_t>(W / 2) * (H / 2)), dv(du.size());
  NYUV_Scale_Up(sy.data(), su.data(), su.data(), dy.data(), du.data(), dv.data(), W, H, Wo, Ho, Wo, 0);
  for (int l = 0; l < Ho; ++l) {
    ASSERT_EQ(0, std::memcmp(&dy[static_cast<size_t>(2 * l) * W], &dy[static_cast<size_t>(2 * l + 1) * W], W)) << l;
    // Every source sample appears in its doubled line.
    const int phase = l & 1;
    for (int x = 0; x < Wo; ++x) {
      ASSERT_EQ(dy[static_cast<size_t>(2 * l) * W + 2 * x + (phase == 0 ? 0 : 1)], sy[static_cast<size_t>(l) * Wo + x]);
    }
  }
  EXPECT_EQ(du.Copy(), Bytes(du.size(), 128));
}

TEST(FrameUpScalers, YuvScaleUpLineMapping) {
  const int Wo = 640, Ho = 480, W = 1280, H = 1080;
  Bytes sy(static_cast<size_t>(Wo) * Ho);
  // Each row is constant, so horizontal scaling cannot change it and the output value names the
  // source row. The remainder keeps values within 20 to 219.
  for (int r = 0; r < Ho; ++r) std::memset(&sy[static_cast<size_t>(r) * Wo], r % 200 + 20, Wo);
  const Bytes su(static_cast<size_t>(Wo / 2) * (Ho / 2), 100);
  ExactBuffer dy(static_cast<size_t>(W) * H), du(static_cast<size_t>(W / 2) * (H / 2)), dv(du.size());
  YUV_Scale_Up(sy.data(), su.data(), su.data(), dy.data(), du.data(), dv.data(), W, H, Wo, Ho, Wo, 0);
  EXPECT_EQ(dy[0], 20);
  EXPECT_EQ(dy[static_cast<size_t>(W) + 100], 20);
  EXPECT_EQ(dy[static_cast<size_t>(3) * W + 100], 21);
  EXPECT_EQ(du[77], 100);
}

TEST(FrameUpScalers, OddAndExtremeSizesStayInsideThePlanes) {
  struct Case {
    int Wo, Ho, W, H, is422;
  };
  const Case cases[] = {{17, 9, 33, 20, 0},   {640, 288, 720, 576, 1}, {352, 288, 720, 576, 0},
                        {720, 480, 1920, 1080, 0}, {16, 4, 2000, 9, 1},  {1999, 3, 1999, 3, 0}};
  for (const Case& c : cases) {
    // Chroma keeps every line when is422 is set and otherwise half of them, rounded down: 9 luma
    // lines leave 4 chroma lines.
    const int cr = c.is422 != 0 ? c.Ho : c.Ho / 2, dcr = c.is422 != 0 ? c.H : c.H / 2;
    const Bytes sy = Random(static_cast<size_t>(c.Wo) * c.Ho, 1), su = Random(static_cast<size_t>(c.Wo / 2) * cr, 2);
    ExactBuffer dy(static_cast<size_t>(c.W) * c.H), du(static_cast<size_t>(c.W / 2) * dcr), dv(du.size());
    YUV_Scale_Up(sy.data(), su.data(), su.data(), dy.data(), du.data(), dv.data(), c.W, c.H, c.Wo, c.Ho, c.Wo,
                 c.is422);
    // Both scalers run into the same planes, and no sample is compared; what matters here is the
    // extent of their accesses.
    NYUV_Scale_Up(sy.data(), su.data(), su.data(), dy.data(), du.data(), dv.data(), c.W, c.H, c.Wo, c.Ho, c.Wo,
                  c.is422);
  }
}

}  // namespace
