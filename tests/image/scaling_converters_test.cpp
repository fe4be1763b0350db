// Scaling converters and their line scalers: the cubic scaler against a
// float model of the same spline, the point sampler, the choice of source
// lines, rows past the source, and slice threads starting from cold tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "image/converters.h"
#include "image/line_scalers.h"
#include "picture_oracle.h"

using klv_test::ExactBuffer;
using klv_test::Planes;

namespace {

class Scaling : public ::testing::Test {
 protected:
  void SetUp() override { ConverterKernelsInit(0); }
};

// The spline in floating point: at the centre-aligned position
// x = (i + 0.5) sw / dw - 0.5, with k = floor(x), f = x - k and the four
// samples around it (edges repeated), p1 + f (7 d0 + 10 d1 - 2 d2) / 15 +
// f^2 (5 d1 - 4 d0 - d2) / 5 + f^3 (d0 - 2 d1 + d2) / 3, rounded.
int FloatCubic(const std::vector<uint8_t>& s, int i, int sw, int dw) {
  const double x = (i + 0.5) * sw / dw - 0.5;
  const int k = static_cast<int>(std::floor(x));
  const double f = x - k;
  auto at = [&](int j) { return static_cast<double>(s[static_cast<size_t>(std::min(std::max(j, 0), sw - 1))]); };
  const double p0 = at(k - 1), p1 = at(k), p2 = at(k + 1), p3 = k + 2 < sw ? at(k + 2) : p2;
  const double d0 = p1 - p0, d1 = p2 - p1, d2 = p3 - p2;
  const double v = p1 + f * (7 * d0 + 10 * d1 - 2 * d2) / 15 + f * f * (5 * d1 - 4 * d0 - d2) / 5 +
                   f * f * f * (d0 - 2 * d1 + d2) / 3;
  return std::min(255, std::max(0, static_cast<int>(std::lround(v))));
}

TEST_F(Scaling, CubicScalerAgreesWithAFloatSplineWithinOne) {
  const int pairs[][2] = {{1440, 720}, {1920, 720}, {1280, 640}, {720, 480}, {704, 352},
                          {720, 360},  {1000, 500}, {960, 540},  {800, 600}, {720, 640}};
  std::mt19937 rng(20);
  for (const auto& pair : pairs) {
    const int sw = pair[0], dw = pair[1];
    for (int trial = 0; trial < 4; ++trial) {
      std::vector<uint8_t> source(static_cast<size_t>(sw));
      // Random lines, and a smooth one whose spline stays inside 0..255.
      for (int j = 0; j < sw; ++j)
        source[static_cast<size_t>(j)] = static_cast<uint8_t>(
            trial == 0 ? 128 + 100 * std::sin(j * 0.05) : std::uniform_int_distribution<int>(0, 255)(rng));
      ExactBuffer destination(static_cast<size_t>(dw));
      Super_Scale_Down_Line_XX_CubicSpline(destination.data(), source.data(), dw, sw);
      for (int i = 0; i < dw; ++i)
        ASSERT_NEAR(destination[i], FloatCubic(source, i, sw, dw), 1) << sw << "->" << dw << " at " << i;
    }
  }
}

TEST_F(Scaling, EqualWidthsCopyAndWideDestinationsArePointSampled) {
  std::mt19937 rng(5);
  for (int width : {352, 720, 1920}) {
    std::vector<uint8_t> source(static_cast<size_t>(width));
    for (auto& s : source) s = static_cast<uint8_t>(rng());
    ExactBuffer destination(source.size());
    Super_Scale_Down_Line_XX_CubicSpline(destination.data(), source.data(), width, width);
    EXPECT_EQ(destination.Copy(), source) << width;
  }
  // 2560 -> 1920: every sample is the source sample at or left of its
  // centre-aligned position, no interpolated value.
  const int sw = 2560, dw = 1920;
  std::vector<uint8_t> source(static_cast<size_t>(sw));
  for (auto& s : source) s = static_cast<uint8_t>(rng());
  ExactBuffer destination(static_cast<size_t>(dw));
  Super_Scale_Down_Line_XX_CubicSpline(destination.data(), source.data(), dw, sw);
  for (int i = 0; i < dw; ++i) {
    const int k = static_cast<int>(std::floor((i + 0.5) * sw / dw - 0.5));
    ASSERT_EQ(destination[i], source[static_cast<size_t>(k)]) << i;
  }
}

TEST_F(Scaling, PointSamplerTakesTheHalfSampleShiftedLineAtEqualWidths) {
  const int w = 720;
  std::mt19937 rng(7);
  std::vector<uint8_t> y(w), u(w / 2), v(w / 2);
  for (auto* line : {&y, &u, &v})
    for (auto& s : *line) s = static_cast<uint8_t>(rng());
  ExactBuffer dy(w), du(w / 2), dv(w / 2);
  ScaleSingleLineYUV(y.data(), u.data(), v.data(), dy.data(), du.data(), dv.data(), w, w);
  for (int i = 0; i < w; ++i) ASSERT_EQ(dy[i], (y[static_cast<size_t>(std::max(i - 1, 0))] + y[i] + 1) >> 1) << i;
  for (int i = 0; i < w / 2; ++i) ASSERT_EQ(du[i], (u[static_cast<size_t>(std::max(i - 1, 0))] + u[i] + 1) >> 1) << i;
}

// The chroma lines of a conversion use the tables of its luma lines.
TEST_F(Scaling, ChromaCallsAfterLumaCallsDoNotRebuildTheTables) {
  std::vector<uint8_t> source(1440, 90);
  std::vector<uint8_t> out(720);
  // A thread of its own, so that the tables start cold.
  std::thread([&] {
    Super_Scale_Down_Line_XX_CubicSpline(out.data(), source.data(), 720, 1440);
    const LineScalerBuilds afterLuma = LineScalerTableBuilds();
    Super_Scale_Down_Line_XX_CubicSpline(out.data(), source.data(), 360, 720);
    Super_Scale_Down_Line_XX_CubicSpline(out.data(), source.data(), 720, 1440);
    EXPECT_EQ(afterLuma.cubic, 1);
    EXPECT_EQ(LineScalerTableBuilds().cubic, 1);
    Super_Scale_Down_Line_XX_CubicSpline(out.data(), source.data(), 480, 720);
    EXPECT_EQ(LineScalerTableBuilds().cubic, 2);

    std::vector<uint8_t> u(720, 128), du(360);
    ScaleSingleLineYUV(source.data(), u.data(), u.data(), out.data(), du.data(), du.data(), 720, 360);
    ScaleSingleLineYUV(source.data(), u.data(), u.data(), out.data(), du.data(), du.data(), 360, 180);
    EXPECT_EQ(LineScalerTableBuilds().pointSampling, 1);
    // A table sampled for a source wider than 720 does not serve one that
    // is interpolated first, even at half the widths.
    ScaleSingleLineYUV(source.data(), u.data(), u.data(), out.data(), du.data(), du.data(), 1440, 720);
    ScaleSingleLineYUV(source.data(), u.data(), u.data(), out.data(), du.data(), du.data(), 720, 360);
    EXPECT_EQ(LineScalerTableBuilds().pointSampling, 3);
  }).join();
}

// A packed UYVY picture whose line k has luma k % 251 and chroma
// (k * 3) % 256, so every destination row names its source lines.
ExactBuffer NumberedUYVY(int width, int height) {
  ExactBuffer picture(2 * static_cast<size_t>(width) * height);
  for (int k = 0; k < height; ++k)
    for (int j = 0; j < width / 2; ++j) {
      uint8_t* p = picture.data() + (2 * static_cast<size_t>(width) * k) + 4 * j;
      p[0] = p[2] = static_cast<uint8_t>((k * 3) % 256);
      p[1] = p[3] = static_cast<uint8_t>(k % 251);
    }
  return picture;
}

struct LineChoice {
  const char* name;
  UnpackFrameFn* kernel;
  bool chroma420;
  int sw, sh, dw, dh;
  // Source line of each destination luma row (-1: filled with 0 / 128).
  std::vector<int> expectedLines;
};

TEST_F(Scaling, DestinationRowsTakeTheChosenSourceLines) {
  std::vector<int> fill96(96, -1);
  std::vector<LineChoice> cases = {
      {"480 -> 240 lines, one field", C_UYVYToYUV420S, true, 640, 480, 640, 240, {0, 2, 4, 6, 8, 10}},
      {"1080 -> 720 lines", C_UYVYToYUV420S, true, 1920, 1080, 1280, 720, {0, 1, 3, 4, 6, 7, 9, 10}},
      {"600 -> 480 lines, 4:2:2", C_UYVYToYUV422S, false, 640, 600, 320, 480, {0, 1, 2, 3, 5, 6, 7, 8, 10}},
      {"1080 -> 540 lines, 4:2:2", C_UYVYToYUV422S, false, 640, 1080, 320, 540, {0, 2, 4, 6}},
      {"720 wide, 480 -> 576 lines", C_UYVYToYUV420S, true, 720, 480, 720, 576, {0, 1, 2, 3}},
      {"720 wide, 480 -> 576 lines, 4:2:2", C_UYVYToYUV422S, false, 720, 480, 720, 576, {0, 1, 2, 3}},
  };
  for (const LineChoice& c : cases) {
    SCOPED_TRACE(c.name);
    ExactBuffer source = NumberedUYVY(c.sw, c.sh);
    Planes out = c.chroma420 ? Planes::For420(c.dw, c.dh) : Planes::For422(c.dw, c.dh);
    c.kernel(source.data(), out.y.data(), out.u.data(), out.v.data(), c.sw, c.sh, c.dw, c.dh, 2 * c.sw);
    for (size_t r = 0; r < c.expectedLines.size(); ++r) {
      const int line = c.expectedLines[r];
      for (int x : {0, c.dw / 2, c.dw - 1}) EXPECT_EQ(out.Y(static_cast<int>(r), x), line % 251) << "row " << r;
    }
    if (c.sh < c.dh) {
      // Rows past the source: luma 0, chroma 128.
      for (int r = c.sh; r < c.dh; ++r) ASSERT_EQ(out.Y(r, c.dw - 1), 0) << r;
      const int firstChroma = c.chroma420 ? c.sh / 2 : c.sh;
      const int chromaRows = c.chroma420 ? c.dh / 2 : c.dh;
      for (int r = firstChroma; r < chromaRows; ++r) ASSERT_EQ(out.U(r, 0), 128) << r;
      EXPECT_EQ(out.Y(c.sh - 1, 0), (c.sh - 1) % 251);
    }
  }
}

// For 1080 -> 720 the chroma of destination pair r is the mean of the
// chroma of its two source lines.
TEST_F(Scaling, PairChromaIsTheMeanOfTheTwoSourceLines) {
  ExactBuffer source = NumberedUYVY(1920, 1080);
  Planes out = Planes::For420(1280, 720);
  C_UYVYToYUV420S(source.data(), out.y.data(), out.u.data(), out.v.data(), 1920, 1080, 1280, 720, 3840);
  for (int r = 0; r < 720; r += 2) {
    const int k = r * 1080 / 720;
    ASSERT_EQ(out.U(r / 2, 320), ((k * 3) % 256 + ((k + 1) * 3) % 256 + 1) / 2) << r;
  }
}

TEST_F(Scaling, PlanarRowsAreTakenOneForOneUnlessTheDestinationIsMuchTaller) {
  struct Case {
    int sh, dh;
    std::vector<int> expected;  // source row of luma rows 0, 1, 2, ...
    int lastRowSource;
  };
  const Case cases[] = {
      {576, 560, {0, 1, 2, 3, 4, 5}, 559},      // 576 + 16 is not below 560
      {560, 576, {0, 1, 2, 3}, 559},            // one for one, the last rows from the last source row
      {240, 576, {0, 0, 0, 1, 1, 2}, 239},      // nearest line
      {1152, 576, {0, 2, 4, 6}, 1150},          // one field
  };
  const int w = 64;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sh);
    Planes source = Planes::For420(w, c.sh);
    for (int r = 0; r < c.sh; ++r) std::memset(&source.Y(r, 0), r % 251, w);
    Planes out = Planes::For420(w, c.dh);
    C_YUV420ToYUV420H(source.y.data(), source.u.data(), source.v.data(), out.y.data(), out.u.data(), out.v.data(),
                      w, c.sh, w, c.dh, w);
    for (size_t r = 0; r < c.expected.size(); ++r) EXPECT_EQ(out.Y(static_cast<int>(r), 5), c.expected[r] % 251);
    EXPECT_EQ(out.Y(c.dh - 1, 5), c.lastRowSource % 251);
  }
}

// Odd destination heights and destinations of more than twice the source's
// lines: every buffer here is allocated to exactly its rows.
TEST_F(Scaling, NoRowIsWrittenOrReadBeyondThePictures) {
  struct Case {
    int sw, sh, dw, dh;
  };
  const Case cases[] = {{64, 10, 32, 5}, {64, 4, 32, 9}, {64, 3, 64, 7}, {720, 6, 704, 5}, {720, 4, 720, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    ExactBuffer source = NumberedUYVY(c.sw, c.sh);
    Planes out420 = Planes::For420(c.dw, c.dh);
    C_UYVYToYUV420S(source.data(), out420.y.data(), out420.u.data(), out420.v.data(), c.sw, c.sh, c.dw, c.dh,
                    2 * c.sw);
    // Without a field of twice the lines, the last row comes from the
    // source's last line at most.
    EXPECT_LE(out420.Y(c.dh - 1, 0), (c.sh - 1) % 251);
    Planes out422 = Planes::For422(c.dw, c.dh);
    C_UYVYToYUV422S(source.data(), out422.y.data(), out422.u.data(), out422.v.data(), c.sw, c.sh, c.dw, c.dh,
                    2 * c.sw);
    Planes planar = Planes::For420(c.sw, c.sh);
    Planes scaled = Planes::For420(c.dw, c.dh);
    C_YUV420ToYUV420S(planar.y.data(), planar.u.data(), planar.v.data(), scaled.y.data(), scaled.u.data(),
                      scaled.v.data(), c.sw, c.sh, c.dw, c.dh);
    C_YUV420ToYUV420H(planar.y.data(), planar.u.data(), planar.v.data(), scaled.y.data(), scaled.u.data(),
                      scaled.v.data(), c.sw, c.sh, c.dw, c.dh, c.sw);
    Planes planar422 = Planes::For422(c.sw, c.sh);
    Planes scaled422 = Planes::For422(c.dw, c.dh);
    C_YUV422ToYUV422S(planar422.y.data(), planar422.u.data(), planar422.v.data(), scaled422.y.data(),
                      scaled422.u.data(), scaled422.v.data(), c.sw, c.sh, c.dw, c.dh);
    C_YUV422ToYUV422H(planar422.y.data(), planar422.u.data(), planar422.v.data(), scaled422.y.data(),
                      scaled422.u.data(), scaled422.v.data(), c.sw, c.sh, c.dw, c.dh, c.sw);
  }
}

// Slice threads share nothing but the pictures: eight threads, each
// starting with cold tables, convert one band of rows each, and the frame
// equals the frame one thread converts.
TEST_F(Scaling, EightSliceThreadsFromColdTablesEqualOneThread) {
  const int sw = 1920, sh = 1080, dw = 1280, dh = 720, slices = 8;
  ExactBuffer source(2 * static_cast<size_t>(sw) * sh);
  std::mt19937 rng(8);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(rng());
  auto convert = [&](Planes& out, int slice, int count) {
    const int rows = dh / count, lines = sh / count;
    const size_t chromaRow = static_cast<size_t>(dw / 2) * (rows / 2) * slice;
    C_UYVYToYUV420S(source.data() + 2 * static_cast<size_t>(sw) * lines * slice,
                    out.y.data() + static_cast<size_t>(dw) * rows * slice, out.u.data() + chromaRow,
                    out.v.data() + chromaRow, sw, lines, dw, rows, 2 * sw);
  };
  Planes single = Planes::For420(dw, dh);
  std::thread([&] { convert(single, 0, 1); }).join();
  Planes sliced = Planes::For420(dw, dh);
  std::vector<std::thread> threads;
  for (int s = 0; s < slices; ++s) threads.emplace_back([&, s] { convert(sliced, s, slices); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(sliced.y.Copy(), single.y.Copy());
  EXPECT_EQ(sliced.u.Copy(), single.u.Copy());
  EXPECT_EQ(sliced.v.Copy(), single.v.Copy());
}

}  // namespace
