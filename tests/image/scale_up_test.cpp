// The resolution converters: the spline step and weight rule, the worked
// examples of the fixed-ratio scalers, horizontal = transposed vertical,
// the averaging chains of the down-scaler, the 720-line conversion, the
// doubler, field alignment and line operations; exactly sized planes at odd
// and extreme sizes (AddressSanitizer checks every access), and ffmpeg's
// bicubic scaling of the same frame as a quality baseline.
#include "image/scale_up.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "oracle_tools.h"
#include "picture_oracle.h"

namespace {

using Bytes = std::vector<uint8_t>;
using klv_test::ExactBuffer;

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (uint8_t& v : b) v = static_cast<uint8_t>(random());
  return b;
}

TEST(SplineWeights, RuleAndBuiltInTriples) {
  const SplineWeights half = SplineWeightsFor(1, 2);
  EXPECT_EQ(half.w0, 2456);
  EXPECT_EQ(half.w1, 16380);
  EXPECT_EQ(half.w2, -2457);
  const SplineWeights zero = SplineWeightsFor(0, 7);
  EXPECT_EQ(zero.w0 | zero.w1 | zero.w2, 0);
  // The built-in triples of the fixed-ratio scalers lie within a few units
  // of the rule at their fractions (they come from the exact factors
  // 32768/15, 32768/5, 32768/3 rather than the truncated ones).
  struct Triple {
    int r, n, w0, w1, w2;
  };
  const Triple listed[] = {{1, 4, 2354, 7168, -1331},   {3, 4, 1331, 25600, -2354},  {1, 6, 1870, 4449, -860},
                           {5, 6, 859, 28318, -1871},   {1, 8, 1523, 3200, -627},    {3, 8, 2624, 11648, -1983},
                           {5, 8, 1983, 21120, -2624},  {7, 8, 627, 29568, -1522},   {1, 16, 855, 1488, -296},
                           {7, 16, 2587, 14000, -2251}, {15, 16, 296, 31280, -856}};
  for (const Triple& t : listed) {
    const SplineWeights w = SplineWeightsFor(t.r, t.n);
    EXPECT_NEAR(w.w0, t.w0, 8) << t.r << "/" << t.n;
    EXPECT_NEAR(w.w1, t.w1, 8) << t.r << "/" << t.n;
    EXPECT_NEAR(w.w2, t.w2, 8) << t.r << "/" << t.n;
  }
  // Rounding halves away from zero, and clamping.
  EXPECT_EQ(CubicSplineStep(0, 255, 255, 255, {0, 0, 0}), 255);
  EXPECT_EQ(CubicSplineStep(0, 250, 255, 255, {0, 32768, 0}), 255);
  EXPECT_EQ(CubicSplineStep(255, 250, 0, 0, {32768, 32768, 0}), 0);
  EXPECT_EQ(CubicSplineStep(0, 10, 11, 11, {0, 16384, 0}), 11);  // +0.5 -> +1
  EXPECT_EQ(CubicSplineStep(0, 10, 9, 9, {0, 16384, 0}), 9);     // -0.5 -> -1
}

TEST(FixedRatioScalers, WorkedExamples) {
  ExactBuffer line(64, 0), out(128, 0x11);
  line[0] = 255;
  Super_Scale_Up_Line_21(out.data(), line.data(), 128, 64);
  EXPECT_EQ(out[0], 199);
  EXPECT_EQ(out[1], 56);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0);

  ExactBuffer ramp(64, 0), out32(96, 0x11);
  ramp[63] = 200;
  Super_Scale_Up_Line_32(out32.data(), ramp.data(), 96, 64);
  EXPECT_EQ(out32[92], 0);
  EXPECT_EQ(out32[93], 27);
  EXPECT_EQ(out32[94], 173);
  EXPECT_EQ(out32[95], 215);

  // Lengths that are not whole units: the edge rule completes the last one
  // and nothing past the destination is written (exact buffers).
  for (int length : {1, 7, 15, 17, 360}) {
    const Bytes src = Random(static_cast<size_t>(length), length);
    ExactBuffer a(2 * static_cast<size_t>(length)), b(static_cast<size_t>(length) * 3 / 2),
        c(static_cast<size_t>(length) * 4 / 3), d(static_cast<size_t>(length) * 8 / 5);
    Super_Scale_Up_Line_21(a.data(), src.data(), static_cast<int>(a.size()), length);
    Super_Scale_Up_Line_32(b.data(), src.data(), static_cast<int>(b.size()), length);
    Super_Scale_Up_Line_43(c.data(), src.data(), static_cast<int>(c.size()), length);
    Super_Scale_Up_Line_85(d.data(), src.data(), static_cast<int>(d.size()), length);
  }
}

TEST(CachedLineScalers, CacheIsRebuiltOnAGeometryChangeAndSharedWithHalfWidths) {
  const Bytes src = Random(1280, 1);
  ExactBuffer first(1920), again(1920), other(1000);
  xSuper_Scale_Down_Line_XX_CubicSpline_INTEL(first.data(), src.data(), 1000, 1280);
  xSuper_Scale_Down_Line_XX_CubicSpline_INTEL(first.data(), src.data(), 720, 1280);
  const int builds = LineCacheBuildCount().down;
  xSuper_Scale_Down_Line_XX_CubicSpline_INTEL(again.data(), src.data(), 720, 1280);
  EXPECT_EQ(LineCacheBuildCount().down, builds);
  EXPECT_EQ(0, std::memcmp(first.data(), again.data(), 720));
  // Chroma after luma: half widths reuse the tables.
  xSuper_Scale_Down_Line_XX_CubicSpline_INTEL(other.data(), src.data(), 360, 640);
  EXPECT_EQ(LineCacheBuildCount().down, builds);
  // A change and a change back give the first call's samples.
  xSuper_Scale_Down_Line_XX_CubicSpline_INTEL(other.data(), src.data(), 1000, 1280);
  xSuper_Scale_Down_Line_XX_CubicSpline_INTEL(again.data(), src.data(), 720, 1280);
  EXPECT_EQ(LineCacheBuildCount().down, builds + 2);
  EXPECT_EQ(0, std::memcmp(first.data(), again.data(), 720));

  // The up-scaler hands small ratios to its less4 form; same samples.
  ExactBuffer up(1920);
  // The caches are the process's: an earlier test may have left the less4
  // cache at 1920 from 1280, so another geometry goes first.
  Super_Scale_Up_Line_XX_CubicSpline_less4(up.data(), src.data(), 1600, 1280);
  const LineCacheBuilds before = LineCacheBuildCount();
  Super_Scale_Up_Line_XX_CubicSpline(up.data(), src.data(), 1920, 1280);
  EXPECT_EQ(LineCacheBuildCount().upLess4, before.upLess4 + 1);
  EXPECT_EQ(LineCacheBuildCount().up, before.up);
  // A constant line stays constant.
  const Bytes flat(1280, 77);
  Super_Scale_Up_Line_XX_CubicSpline(up.data(), flat.data(), 1920, 1280);
  EXPECT_EQ(up.Copy(), Bytes(1920, 77));
  // Wider than the caches: refused, nothing written.
  ExactBuffer wide(2400, 5);
  const Bytes wideSource(2400, 9);
  xSuper_Scale_Down_Line_XX_CubicSpline_INTEL(wide.data(), wideSource.data(), 2400, 2200);
  EXPECT_EQ(wide.Copy(), Bytes(2400, 5));
}

TEST(CachedLineScalers, StandardDefinitionMargins) {
  const Bytes src(352, 100);
  ExactBuffer out(720, 0x55);
  Super_Scale_Up_Line_XX(out.data(), src.data(), 720, 352);
  for (int i = 0; i < 704; ++i) ASSERT_EQ(out[i], 100) << i;
  for (int i = 704; i < 720; ++i) ASSERT_EQ(out[i], 0) << i;
  const Bytes chroma(176, 60);
  ExactBuffer cout(360, 0x55);
  Super_Scale_Up_Line_XX(cout.data(), chroma.data(), 360, 176);
  for (int i = 352; i < 360; ++i) ASSERT_EQ(cout[i], 128) << i;
  // Asked for 704 directly: no margin past the destination.
  ExactBuffer exact(704);
  Super_Scale_Up_Line_XX(exact.data(), src.data(), 704, 352);
}

// The vertical scaler along columns of the transposed plane.
Bytes HorizontalByTransposition(const Bytes& src, int sw, int dw, int height, int offset) {
  Bytes t(static_cast<size_t>(sw) * height), scaled(static_cast<size_t>(dw) * height), out(scaled.size());
  FlipBuffer(t.data(), src.data(), sw, height, height, sw);
  Vertical_Super_Scale_XX_CubicSpline(scaled.data(), t.data(), height, height, dw, sw, offset);
  FlipBuffer(out.data(), scaled.data(), height, dw, dw, height);
  return out;
}

TEST(FrameScalers, HorizontalEqualsTransposedVertical) {
  struct Case {
    int sw, dw, height, offset;
  };
  const Case cases[] = {{720, 1920, 17, 0}, {1920, 720, 9, 0}, {256, 16, 5, 0},
                        {37, 53, 3, 11},    {1000, 999, 4, 0}, {16, 256, 1, 0}};
  for (const Case& c : cases) {
    const Bytes src = Random(static_cast<size_t>(c.sw) * c.height, c.sw);
    ExactBuffer out(static_cast<size_t>(c.dw) * c.height);
    Horizontal_Super_Scale_XX_CubicSpline(out.data(), src.data(), c.dw, c.sw, c.offset, c.height, c.dw);
    EXPECT_EQ(out.Copy(), HorizontalByTransposition(src, c.sw, c.dw, c.height, c.offset)) << c.sw << "->" << c.dw;
  }
}

TEST(FrameScalers, VerticalRulesAtTheEdgesAndConstantPlanes) {
  const int w = 21, h = 13;
  const Bytes src = Random(static_cast<size_t>(w) * h, 3);
  ExactBuffer same(src.size());
  Vertical_Super_Scale_XX_CubicSpline(same.data(), src.data(), w, w, h, h, 0);
  EXPECT_EQ(same.Copy(), src);
  // Destination row 0 coincides with source row 0; the last rows repeat
  // the last source row for the taps past the picture.
  ExactBuffer up(static_cast<size_t>(w) * 40);
  Vertical_Super_Scale_XX_CubicSpline2(up.data(), src.data(), w, w, w, 40, h, 0);
  EXPECT_EQ(0, std::memcmp(up.data(), src.data(), w));
  // Constant planes stay constant at every ratio, every variant.
  const Bytes flat(static_cast<size_t>(64) * 48, 200);
  for (int dh : {1, 7, 48, 100}) {
    ExactBuffer out(static_cast<size_t>(64) * dh);
    Vertical_Super_Scale_XX_CubicSpline(out.data(), flat.data(), 64, 64, dh, 48, 0);
    EXPECT_EQ(out.Copy(), Bytes(out.size(), 200)) << dh;
    ExactBuffer hor(static_cast<size_t>(dh) * 48);
    Horizontal_Super_Scale_XX_CubicSpline(hor.data(), flat.data(), dh, 64, 0, 48, dh);
    EXPECT_EQ(hor.Copy(), Bytes(hor.size(), 200)) << dh;
  }
  // Clip: a destination already holding the bound's value keeps it.
  ExactBuffer clipped(static_cast<size_t>(w) * 20, 90);
  const Bytes bound(clipped.size(), 90);
  Vertical_Super_Scale_XX_CubicSpline_Clip(clipped.data(), src.data(), w, w, 20, h, 0, bound.data());
  EXPECT_EQ(clipped.Copy(), bound);
  // Quarter lines of a step edge.
  const Bytes l0(8, 0), l1(8, 0), l2(8, 255), l3(8, 255);
  ExactBuffer q1(8), q3(8);
  Vertical_Super_Scale_CubicSpline(q1.data(), q3.data(), l0.data(), l1.data(), l2.data(), l3.data(), 8);
  EXPECT_EQ(q1[0], (7165 * 255 + 16384) >> 15);
  EXPECT_EQ(q3[0], (25596 * 255 + 16384) >> 15);
}

TEST(FrameScalers, FlipBufferWritesOnlyTheTransposedRectangle) {
  const Bytes src = Random(16 * 5, 9);
  ExactBuffer out(5 * 16);
  FlipBuffer(out.data(), src.data(), 5, 16, 16, 5);
  for (int c = 0; c < 5; ++c) {
    for (int r = 0; r < 16; ++r) ASSERT_EQ(out[c * 16 + r], src[r * 5 + c]);
  }
}

TEST(Conversion720To1080, FieldRowsAndInterpolationPosition) {
  EXPECT_EQ(FieldRowsFor720(720), 540);
  EXPECT_EQ(FieldRowsFor720(360), 270);
  // Two 1280 x 720 pictures (a constant and one with rows = row index) into
  // one 1920 x 1080 interlaced picture, planes exactly sized.
  const int sw = 1280, sh = 720;
  Bytes ay(static_cast<size_t>(sw) * sh), au(static_cast<size_t>(sw / 2) * (sh / 2), 128), av(au);
  for (int r = 0; r < sh; ++r) std::memset(&ay[static_cast<size_t>(r) * sw], r / 3, sw);
  const Bytes by(ay.size(), 50);
  ExactBuffer dy(static_cast<size_t>(1920) * 1080), du(static_cast<size_t>(960) * 540), dv(du.size());
  Scale_x720_To_1920x1080(dy.data(), du.data(), dv.data(), 1920, 0, ay.data(), au.data(), av.data(), by.data(),
                          au.data(), av.data(), sw, sh, 0);
  for (int j = 0; j < 540; ++j) {
    ASSERT_EQ(dy[(2 * j + 1) * static_cast<size_t>(1920) + 77], 50) << j;
  }
  // The first field row lies 1/6 of the way from source row 0 to row 1.
  const SplineWeights sixth{1870, 4449, -860};
  EXPECT_EQ(dy[0], CubicSplineStep(ay[0], ay[0], ay[sw], ay[2 * sw], sixth));
  EXPECT_EQ(du[5], 128);
  // Unsupported widths do nothing.
  ExactBuffer untouched(static_cast<size_t>(1920) * 1080, 1);
  Scale_x720_To_1920x1080(untouched.data(), du.data(), dv.data(), 1920, 0, ay.data(), au.data(), av.data(),
                          by.data(), au.data(), av.data(), 1000, sh, 0);
  EXPECT_EQ(untouched[12345], 1);
}

TEST(HorizontalUpScaler, ChoosesTheFixedRatioOrTheGeneralScaler) {
  struct Case {
    int dw, sw;
    LineScalerFn* scaler;  // null: the general horizontal scaler
  };
  const Case cases[] = {{960, 720, Super_Scale_Up_Line_43},
                        {1920, 1280, Super_Scale_Up_Line_32},
                        {1280, 960, Super_Scale_Up_Line_43},
                        {1440, 720, Super_Scale_Up_Line_21},
                        {1000, 720, nullptr}};
  const int rows = 6;
  for (const Case& c : cases) {
    const Bytes sy = Random(static_cast<size_t>(c.sw) * rows, 1), su = Random(static_cast<size_t>(c.sw / 2) * rows / 2, 2);
    ExactBuffer dy(static_cast<size_t>(c.dw) * rows), du(static_cast<size_t>(c.dw / 2) * rows / 2), dv(du.size());
    EXPECT_EQ(1, Super_Scale_Up_Hor(dy.data(), du.data(), dv.data(), c.dw, 0, sy.data(), su.data(), su.data(), c.sw,
                                    rows, 0));
    ExactBuffer ey(dy.size()), eu(du.size());
    if (c.scaler != nullptr) {
      for (int r = 0; r < rows; ++r) c.scaler(ey.data() + r * c.dw, sy.data() + r * c.sw, c.dw, c.sw);
      for (int r = 0; r < rows / 2; ++r) c.scaler(eu.data() + r * (c.dw / 2), su.data() + r * (c.sw / 2), c.dw / 2, c.sw / 2);
    } else {
      Horizontal_Super_Scale_XX_CubicSpline(ey.data(), sy.data(), c.dw, c.sw, 0, rows, c.dw);
      Horizontal_Super_Scale_XX_CubicSpline(eu.data(), su.data(), c.dw / 2, c.sw / 2, 0, rows / 2, c.dw / 2);
    }
    EXPECT_EQ(dy.Copy(), ey.Copy()) << c.dw << " from " << c.sw;
    EXPECT_EQ(du.Copy(), eu.Copy()) << c.dw << " from " << c.sw;
    EXPECT_EQ(dv.Copy(), eu.Copy()) << c.dw << " from " << c.sw;
  }
}

// The test's own averaging passes.
Bytes AverageRows(const Bytes& p, int w, int h, int group) {
  Bytes out(static_cast<size_t>(w) * (h / group));
  for (int r = 0; r < h / group; ++r) {
    for (int x = 0; x < w; ++x) {
      int sum = 0;
      for (int k = 0; k < group; ++k) sum += p[static_cast<size_t>(group * r + k) * w + x];
      out[static_cast<size_t>(r) * w + x] =
          static_cast<uint8_t>(group == 4 ? (sum + 2) >> 2 : (sum + 1) >> 1);
    }
  }
  return out;
}

TEST(DownScaling, AveragingPassesBeforeTheSpline) {
  // 100 rows to 10: a 4:1 pass (25 rows), a 2:1 pass (12 rows), then the
  // spline from 12 to 10.
  const int w = 33;
  const Bytes src = Random(static_cast<size_t>(w) * 100, 4);
  ExactBuffer out(static_cast<size_t>(w) * 10);
  Vertical_Super_Scale_XX_CubicSpline2_Slide(out.data(), src.data(), w, w, w, 10, 100, 0);
  const Bytes twelve = AverageRows(AverageRows(src, w, 100, 4), w, 25, 2);
  ASSERT_EQ(twelve.size(), static_cast<size_t>(w) * 12);
  ExactBuffer expected(out.size());
  Vertical_Super_Scale_XX_CubicSpline2(expected.data(), twelve.data(), w, w, w, 10, 12, 0);
  EXPECT_EQ(out.Copy(), expected.Copy());
  // A ratio of exactly 2 does no averaging.
  ExactBuffer half(static_cast<size_t>(w) * 50), direct(half.size());
  Vertical_Super_Scale_XX_CubicSpline2_Slide(half.data(), src.data(), w, w, w, 50, 100, 0);
  Vertical_Super_Scale_XX_CubicSpline2(direct.data(), src.data(), w, w, w, 50, 100, 0);
  EXPECT_EQ(half.Copy(), direct.Copy());

  // The 2x2 average is the mean of the rounded horizontal means.
  const uint8_t quad[4] = {0, 0, 0, 1};
  uint8_t one = 9;
  ScaleDown_Average2x2(&one, quad, 2, 2, 2);
  EXPECT_EQ(one, 1);

  // 1920 x 540 to 720 x 243: one 2x2 pass to 960 x 270, then the splines.
  const Bytes field = Random(static_cast<size_t>(1920) * 540, 5);
  ExactBuffer sd(static_cast<size_t>(720) * 243);
  Super_Scale_HD_To_SD_Z_HorVerDown(nullptr, sd.data(), field.data(), 720, 243, 1920, 540, 1920, 720);
  Bytes quarter(static_cast<size_t>(960) * 270), rows243(static_cast<size_t>(960) * 243);
  ScaleDown_Average2x2(quarter.data(), field.data(), 1920, 540, 1920);
  Vertical_Super_Scale_XX_CubicSpline2(rows243.data(), quarter.data(), 960, 960, 960, 243, 270, 0);
  ExactBuffer manual(sd.size());
  Horizontal_Super_Scale_XX_CubicSpline(manual.data(), rows243.data(), 720, 960, 0, 243, 720);
  EXPECT_EQ(sd.Copy(), manual.Copy());
}

TEST(DownScaling, WholePicturesStayInsideTheirPlanes) {
  struct Case {
    int sw, sh, dw, dh, is422;
  };
  // 1280 x 720 to 720 x 576 needs a larger temporary than a fixed module
  // buffer held; odd and tiny sizes too.
  const Case cases[] = {{1280, 720, 720, 576, 0}, {1280, 720, 720, 576, 1}, {1920, 1080, 720, 480, 0},
                        {1920, 1080, 720, 576, 1}, {1920, 1080, 352, 240, 0}, {1920, 1080, 352, 240, 1},
                        {34, 22, 10, 6, 0},        {4, 4, 2, 2, 1}};
  for (const Case& c : cases) {
    const int chromaRows = c.is422 != 0 ? c.sh : c.sh / 2, chromaOut = c.is422 != 0 ? c.dh : c.dh / 2;
    const Bytes sy(static_cast<size_t>(c.sw) * c.sh, 16), su(static_cast<size_t>(c.sw / 2) * chromaRows, 128);
    ExactBuffer dy(static_cast<size_t>(c.dw) * c.dh, 1), du(static_cast<size_t>(c.dw / 2) * chromaOut, 1),
        dv(du.size(), 1);
    Super_Scale_HD_To_SD(dy.data(), du.data(), dv.data(), sy.data(), su.data(), su.data(), c.dw, c.dh, c.sw, c.sh,
                         c.is422);
    EXPECT_EQ(dy.Copy(), Bytes(dy.size(), 16)) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
    EXPECT_EQ(du.Copy(), Bytes(du.size(), 128)) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
  }
}

TEST(DownScaling, InterlacedPlanesAreScaledFieldByField) {
  // Even lines 50, odd lines 200, with a 16-sample crop at each side: the
  // fields stay apart (each is scaled on its own), whatever the ratio.
  const int sw = 1920, sh = 1080, dw = 720, dh = 576, crop = 16;
  Bytes src(static_cast<size_t>(sw) * sh);
  for (int r = 0; r < sh; ++r) std::memset(&src[static_cast<size_t>(r) * sw], (r & 1) ? 200 : 50, sw);
  ExactBuffer out(static_cast<size_t>(dw) * dh);
  Super_Scale_HD_To_SD_Z(nullptr, out.data(), src.data(), dw, dh, sw, sh, crop);
  for (int r = 0; r < dh; ++r) {
    ASSERT_EQ(out[static_cast<size_t>(r) * dw + 3], (r & 1) ? 200 : 50) << r;
    ASSERT_EQ(out[static_cast<size_t>(r) * dw + dw - 1], (r & 1) ? 200 : 50) << r;
  }
}

// Every plane scaler at tiny, thin, odd and large ratios with planes of
// exactly the stated sizes: AddressSanitizer reports any access outside.
TEST(ScalerBounds, ExtremeSizesStayInsideThePlanes) {
  struct Size {
    int w, h;
  };
  const Size sources[] = {{1, 1}, {1, 17}, {17, 1}, {3, 2}, {37, 29}, {1921, 5}, {64, 300}};
  const Size destinations[] = {{1, 1}, {2, 3}, {16, 9}, {45, 31}, {700, 2}, {5, 260}};
  for (const Size& s : sources) {
    const Bytes src = Random(static_cast<size_t>(s.w) * s.h, static_cast<uint32_t>(s.w * 31 + s.h));
    for (const Size& d : destinations) {
      const size_t n = static_cast<size_t>(d.w) * d.h;
      ExactBuffer v(static_cast<size_t>(s.w) * d.h), h(static_cast<size_t>(d.w) * s.h), out(n);
      Vertical_Super_Scale_XX_CubicSpline2(v.data(), src.data(), s.w, s.w, s.w, d.h, s.h, 0);
      Vertical_Super_Scale_XX_CubicSpline2_Slide(v.data(), src.data(), s.w, s.w, s.w, d.h, s.h, 0);
      Horizontal_Super_Scale_XX_CubicSpline(h.data(), src.data(), d.w, s.w, 0, s.h, d.w);
      Horizontal_Super_Scale_XX_CubicSpline_Slide(h.data(), src.data(), d.w, s.w, 0, s.h, d.w);
      Super_Scale_HD_To_SD_Z_HorVerDown(nullptr, out.data(), src.data(), d.w, d.h, s.w, s.h, s.w, d.w);
      Super_Scale_HD_To_SD_Z_Progress(nullptr, out.data(), src.data(), d.w, d.h, s.w, s.h, 0, s.w);
      ExactBuffer q(n);
      Scale_QVGA_Z(q.data(), src.data(), d.w, d.h, s.w, s.h, d.w);
    }
    ExactBuffer doubled(4 * src.size());
    Scale_2x2(doubled.data(), src.data(), s.w, s.h);
    Bytes pairs = src;
    ExactBuffer aligned(src.size());
    if (s.w % 2 == 0) {
      Vertical_Super_Scale_XX_CubicSpline_Progressive(aligned.data(), pairs.data(), s.w, s.w, s.h, s.h, 0);
    }
    ExactBuffer line(static_cast<size_t>(3 * s.w));
    Super_Scale_Up_Line_XX_CubicSpline(line.data(), src.data(), 3 * s.w, s.w);
    xSuper_Scale_Down_Line_XX_CubicSpline_INTEL(line.data(), src.data(), s.w / 2 + 1, s.w);
  }
  // A field of 1 to 6 rows into the 1080-line layout.
  for (int rows = 1; rows <= 6; ++rows) {
    const Bytes field = Random(static_cast<size_t>(960) * rows, rows);
    ExactBuffer out(static_cast<size_t>(1920) * 2 * FieldRowsFor720(rows));
    Scale_1280x720_To_1920x1080_Z(out.data(), 1920, field.data(), 960, rows, Super_Scale_Up_Line_21);
  }
}

double Psnr(const Bytes& a, const Bytes& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * static_cast<double>(a[i] - b[i]);
  return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * a.size() / se);
}

TEST(DownScaling, BicubicBaselineAgainstFfmpeg) {
  KLV_REQUIRE_TOOL("ffmpeg");
  const Bytes source = klv_test::CommandOutput(
      "ffmpeg -v error -f lavfi -i testsrc2=size=1280x720 -frames:v 1 -pix_fmt gray -f rawvideo -");
  const Bytes reference = klv_test::CommandOutput(
      "ffmpeg -v error -f lavfi -i testsrc2=size=1280x720 -frames:v 1 -vf scale=720:576:flags=bicubic "
      "-pix_fmt gray -f rawvideo -");
  ASSERT_EQ(source.size(), static_cast<size_t>(1280) * 720);
  ASSERT_EQ(reference.size(), static_cast<size_t>(720) * 576);
  ExactBuffer out(reference.size());
  Super_Scale_HD_To_SD_Z_Progress(nullptr, out.data(), source.data(), 720, 576, 1280, 720, 0, 1280);
  const double psnr = Psnr(out.Copy(), reference);
  RecordProperty("psnr_vs_ffmpeg_bicubic_db", std::to_string(psnr));
  std::printf("PSNR of 1280x720 -> 720x576 against ffmpeg bicubic: %.2f dB\n", psnr);
  // A baseline, not a target: the two bicubic kernels differ, but a
  // displaced or garbled picture would fall far below this.
  EXPECT_GT(psnr, 25.0);
}

TEST(BilinearDoubler, ConstantSinglesAndQvga) {
  const Bytes flat(7 * 5, 99);
  ExactBuffer out(14 * 10);
  Scale_2x2(out.data(), flat.data(), 7, 5);
  EXPECT_EQ(out.Copy(), Bytes(out.size(), 99));
  const uint8_t single = 42;
  ExactBuffer four(4);
  Scale_2x2(four.data(), &single, 1, 1);
  EXPECT_EQ(four.Copy(), Bytes(4, 42));
  // Quarter positions: between 0 and 64 along a row, 16 and 48.
  const uint8_t pair[2] = {0, 64};
  ExactBuffer row(8);
  Scale_2x2(row.data(), pair, 2, 1);
  EXPECT_EQ(row[0], 16);
  EXPECT_EQ(row[1], 48);

  const Bytes qvga = Random(320 * 240, 6);
  ExactBuffer doubled(640 * 480), vga(640 * 480);
  Scale_2x2(doubled.data(), qvga.data(), 320, 240);
  Scale_QVGA_Z(vga.data(), qvga.data(), 640, 480, 320, 240, 640);
  EXPECT_EQ(vga.Copy(), doubled.Copy());
  ExactBuffer odd(703 * 333);
  Scale_QVGA_Z(odd.data(), qvga.data(), 703, 333, 320, 240, 703);
}

TEST(FieldAlignment, RefusesWideRowsAndMedianFiltersAgainstTheKeptField) {
  std::vector<uint8_t> wide(3842 * 4, 7), dst(3842 * 4, 1);
  testing::internal::CaptureStdout();
  Vertical_Super_Scale_XX_CubicSpline_Progressive(dst.data(), wide.data(), 3842, 3842, 4, 4, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Vertical_Super_Scale_XX_CubicSpline_Progressive error, W=1921 max_w=1920\n");
  EXPECT_EQ(wide, Bytes(wide.size(), 7));
  EXPECT_EQ(dst, Bytes(dst.size(), 1));

  // The moved even lines become the median of the interpolated line, the
  // kept field of the previous call and the kept line. The history is
  // process-wide, so a first call on the same picture sets it to the kept
  // lines whatever other tests left there; the second call then gives the
  // kept odd lines.
  const int W = 1920, N = 6;
  Bytes picture(static_cast<size_t>(2 * W) * N);
  for (int i = 0; i < N; ++i) {
    std::memset(&picture[static_cast<size_t>(i) * 2 * W], 200, W);   // even line
    std::memset(&picture[static_cast<size_t>(i) * 2 * W + W], 60, W);  // odd line
  }
  ExactBuffer out(picture.size());
  Bytes primer = picture;
  Vertical_Super_Scale_XX_CubicSpline_Progressive(out.data(), primer.data(), 2 * W, 2 * W, N, N, 0);
  Vertical_Super_Scale_XX_CubicSpline_Progressive(out.data(), picture.data(), 2 * W, 2 * W, N, N, 0);
  for (int i = 0; i < N; ++i) {
    ASSERT_EQ(picture[static_cast<size_t>(i) * 2 * W + 5], 60) << i;
    ASSERT_EQ(out[static_cast<size_t>(i) * 2 * W + 5], 60) << i;
    ASSERT_EQ(out[static_cast<size_t>(i) * 2 * W + W + 5], 60) << i;
  }
}

TEST(LineOperations, MediansBlendAndSamples) {
  uint8_t p[3] = {10, 200, 50}, q[3] = {20, 100, 40};
  const uint8_t s[3] = {30, 0, 45};
  Clip_Line(p, q, s, 3);
  EXPECT_EQ(p[0], 20);
  EXPECT_EQ(p[1], 100);
  EXPECT_EQ(p[2], 45);
  EXPECT_EQ(q[0], 30);
  uint8_t m[3] = {10, 200, 50};
  const uint8_t mq[3] = {20, 100, 40};
  Pal2NTSC_Fix_memcpy(m, mq, s, 3);
  EXPECT_EQ(m[1], 100);
  Bytes a(20, 10), b(20, 21);
  MIX_Buffers(a.data(), b.data(), 20);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(a[i], 16);
  for (int i = 16; i < 20; ++i) EXPECT_EQ(a[i], 10);
  EXPECT_EQ(Filter(10, 50, 20), 21);
  EXPECT_EQ(Filter(10, 15, 20), 15);
  EXPECT_EQ(Filter(10, 0, 20), 9);
  EXPECT_EQ(Scale_One(1, 1, 1, 0), 1);
  EXPECT_EQ(Scale_One(255, 255, 255, 255), 255);
}

}  // namespace
