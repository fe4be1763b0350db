// Dual-fisheye to equirectangular mapping: the projection, the lens map
// against an independent Python model, the sliced remap against the same
// model on ffmpeg's test pattern, the whole-frame remap and ShowParallax.
#include "image/fisheye_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "oracle_tools.h"
#include "picture_oracle.h"

namespace {

const std::string kModel = std::string(KLV_TEST_SOURCE_DIR) + "/fisheye_map_model.py";
constexpr int kW = 1920, kH = 1080;
constexpr size_t kLuma = static_cast<size_t>(kW) * kH, kChroma = kLuma / 4;

class FisheyeMap : public ::testing::Test {
 protected:
  void SetUp() override { FisheyeKernelsInit(0); }
};

TEST_F(FisheyeMap, LensCentreAndClamps) {
  int a = -1, b = -1;
  // lon = lat = pi / 2: theta = 0, so both land on W / 2 + 1.
  Fish2EquiPixel(960, 1080, a, b, 1920, 2160);
  EXPECT_EQ(a, 961);
  EXPECT_EQ(b, 961);
  // Every position of the sphere lies within one lens radius (8/9 of the
  // width) of the centre, so a 1920 x 2160 map stays inside 107..1814.
  int maxA = 0, maxB = 0, minA = 1 << 20, minB = 1 << 20;
  for (int y = 0; y < 2160; y += 7) {
    for (int x = 0; x < 1920; x += 5) {
      Fish2EquiPixel(x, y, a, b, 1920, 2160);
      maxA = std::max(maxA, a), maxB = std::max(maxB, b), minA = std::min(minA, a), minB = std::min(minB, b);
    }
  }
  EXPECT_EQ(minA, 107);
  EXPECT_EQ(minB, 107);
  EXPECT_LE(maxA, 1814);
  EXPECT_LE(maxB, 1814);
}

TEST_F(FisheyeMap, RoundingReachesThePastTheEdgeValueBeforeTheClamp) {
  // Column 0 of the middle row: lon = pi, lat = pi / 2, so theta = pi / 2,
  // phi = atan2(-0, -1) = -pi: a = round(-0.5 x 1920 x 8/9 + 960.5) = 107.
  // Column 1919 sits just before lon = 0: a = round(1812.8...) = 1813.
  int a = 0, b = 0;
  Fish2EquiPixel(0, 1080, a, b, 1920, 2160);
  EXPECT_EQ(a, 107);
  Fish2EquiPixel(1919, 1080, a, b, 1920, 2160);
  EXPECT_EQ(a, 1813);
  // y = 0 (lat 0): theta = pi / 2 and phi = atan2(-1, 0) = -pi / 2, so b =
  // round(-0.5 x 1706.67 + 960.5) = 107 whatever the column.
  Fish2EquiPixel(300, 0, a, b, 1920, 2160);
  EXPECT_EQ(b, 107);
  // A value past the last index after rounding is clamped to it: with
  // H = 1800 the bottom of the picture reaches b = 1814 before the clamp.
  int clamped = 0;
  for (int y = 1700; y < 1800; ++y) {
    Fish2EquiPixel(960, y, a, b, 1920, 1800);
    EXPECT_LE(b, 1799);
    clamped += b == 1799;
  }
  EXPECT_GT(clamped, 0);
  // With H smaller than the lens reach, b is clamped to H - 1.
  Fish2EquiPixel(960, 1000, a, b, 1920, 1000);
  EXPECT_EQ(b, 999);
}

TEST_F(FisheyeMap, MapIsBuiltOncePerSizeAndAgainOnAWidthChange) {
  Init_FY_2_EQUI(640, 360);
  const int builds = FisheyeMapBuildCount();
  EXPECT_EQ(YUV420_FY_2_EQUI_inted.load(), 360);
  Init_FY_2_EQUI(640, 360);
  EXPECT_EQ(FisheyeMapBuildCount(), builds);
  Init_FY_2_EQUI(720, 360);  // same height, another width
  EXPECT_EQ(FisheyeMapBuildCount(), builds + 1);
  const int16_t* e = FisheyeMapEntry(360, 360);
  ASSERT_NE(e, nullptr);
  int a = 0, b = 0;
  Fish2EquiPixel(360, 360, a, b, 720, 720);
  EXPECT_EQ(e[0], a);
  EXPECT_EQ(e[1], b);
  // Too large for the map: refused, the old map stays.
  LogCapture log;
  Init_FY_2_EQUI(5000, 360);
  Init_FY_2_EQUI(1920, 2200);
  EXPECT_EQ(FisheyeMapBuildCount(), builds + 1);
  EXPECT_EQ(YUV420_FY_2_EQUI_inted_width.load(), 720);
  EXPECT_NE(log.Stop().find("Fisheye map: 5000x360 is larger than the map holds, not built"), std::string::npos);
  // Nothing to build for an empty size.
  Init_FY_2_EQUI(1, 100);
  Init_FY_2_EQUI(100, 0);
  EXPECT_EQ(FisheyeMapBuildCount(), builds + 1);
}

TEST_F(FisheyeMap, PythonModelReproducesTheWholeMap) {
  KLV_REQUIRE_TOOL("python3");
  Init_FY_2_EQUI(1920, 1080);
  const std::vector<uint8_t> model = klv_test::CommandOutput("python3 '" + kModel + "' map 1920 2160");
  ASSERT_EQ(model.size(), static_cast<size_t>(1920) * 2160 * 4);
  int mismatches = 0;
  for (int row = 0; row < 2160; ++row) {
    const int16_t* e = FisheyeMapEntry(row, 0);
    ASSERT_NE(e, nullptr);
    for (int column = 0; column < 1920; ++column) {
      const uint8_t* m = &model[(static_cast<size_t>(row) * 1920 + column) * 4];
      const int a = static_cast<int16_t>(m[0] | (m[1] << 8));
      const int b = static_cast<int16_t>(m[2] | (m[3] << 8));
      if (a != e[2 * column] || b != e[2 * column + 1]) {
        if (++mismatches < 10) {
          ADD_FAILURE() << "entry (" << row << ", " << column << "): model " << a << "," << b << " map "
                        << e[2 * column] << "," << e[2 * column + 1];
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// A 1920 x 1080 4:2:0 picture of ffmpeg's test pattern, Y U V planes.
std::vector<uint8_t> Pattern420() { return klv_test::TestPattern(kW, kH, "yuv420p"); }

struct Equirect {
  Equirect() : y(kLuma, 0x33), u(kChroma, 0x44), v(kChroma, 0x55) {}
  klv_test::ExactBuffer y, u, v;
};

void RemapInSlices(const std::vector<uint8_t>& source, Equirect& out, int slices) {
  const uint8_t* sy = source.data();
  const uint8_t* su = sy + kLuma;
  const uint8_t* sv = su + kChroma;
  // Slices of an even number of rows (the last one takes the rest), so
  // that each starts on a chroma row.
  const int step = (kH / slices + 1) & ~1;
  for (int s = 0; s < slices; ++s) {
    const int first = s * step;
    const int rows = s + 1 == slices ? kH - first : step;
    YUV420_FY_2_EQUI_SLICED(sy, su, sv, out.y.data() + static_cast<size_t>(first) * kW,
                            out.u.data() + static_cast<size_t>(first / 2) * (kW / 2),
                            out.v.data() + static_cast<size_t>(first / 2) * (kW / 2), first, rows, 0, 0, 0, 0);
  }
}

TEST_F(FisheyeMap, SlicedRemapMatchesThePythonModel) {
  KLV_REQUIRE_TOOL("ffmpeg");
  KLV_REQUIRE_TOOL("python3");
  const std::vector<uint8_t> source = Pattern420();
  ASSERT_EQ(source.size(), kLuma + 2 * kChroma);
  klv_test::TempFolder folder;
  const std::string file = folder.File("source.yuv");
  ASSERT_TRUE(klv_test::WriteFile(file, source));

  Equirect whole, sliced;
  RemapInSlices(source, whole, 1);
  RemapInSlices(source, sliced, 8);
  EXPECT_EQ(whole.y.Copy(), sliced.y.Copy());
  EXPECT_EQ(whole.u.Copy(), sliced.u.Copy());
  EXPECT_EQ(whole.v.Copy(), sliced.v.Copy());

  // Rows at the top, at the middle (a slice starting at 540 reads map rows
  // 1080 and 1081) and at the bottom; odd rows carry their chroma row.
  const std::vector<int> rows = {1, 3, 539, 541, 777, 1079};
  std::string command = "python3 '" + kModel + "' remap '" + file + "'";
  for (int r : rows) command += " " + std::to_string(r);
  const std::vector<uint8_t> model = klv_test::CommandOutput(command);
  const size_t record = kW + kW;
  ASSERT_EQ(model.size(), rows.size() * record);
  for (size_t n = 0; n < rows.size(); ++n) {
    const int r = rows[n];
    const uint8_t* m = &model[n * record];
    EXPECT_EQ(0, std::memcmp(m, whole.y.data() + static_cast<size_t>(r) * kW, kW)) << "luma row " << r;
    EXPECT_EQ(0, std::memcmp(m + kW, whole.u.data() + static_cast<size_t>(r / 2) * (kW / 2), kW / 2))
        << "U row " << r / 2;
    EXPECT_EQ(0, std::memcmp(m + kW + kW / 2, whole.v.data() + static_cast<size_t>(r / 2) * (kW / 2), kW / 2))
        << "V row " << r / 2;
  }
  // A slice of two rows starting at 540 writes what the whole frame has there.
  Equirect two;
  YUV420_FY_2_EQUI_SLICED(source.data(), source.data() + kLuma, source.data() + kLuma + kChroma, two.y.data(),
                          two.u.data(), two.v.data(), 540, 2, 0, 0, 0, 0);
  EXPECT_EQ(0, std::memcmp(two.y.data(), whole.y.data() + 540 * kW, 2 * kW));
  EXPECT_EQ(0, std::memcmp(two.u.data(), whole.u.data() + 270 * (kW / 2), kW / 2));
}

// The slice threads race to the first remap: the map is built once and
// every slice sees it whole.
TEST_F(FisheyeMap, SlicesRacingToTheFirstRemapBuildTheMapOnce) {
  Init_FY_2_EQUI(640, 360);  // another size: the remap must rebuild
  const int builds = FisheyeMapBuildCount();
  std::vector<uint8_t> source(kLuma + 2 * kChroma);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
  Equirect racing, alone;
  std::vector<std::thread> slices;
  for (int s = 0; s < 8; ++s) {
    slices.emplace_back([&, s] {
      const int first = s * 136, rows = s == 7 ? kH - first : 136;
      YUV420_FY_2_EQUI_SLICED(source.data(), source.data() + kLuma, source.data() + kLuma + kChroma,
                              racing.y.data() + static_cast<size_t>(first) * kW,
                              racing.u.data() + static_cast<size_t>(first / 2) * (kW / 2),
                              racing.v.data() + static_cast<size_t>(first / 2) * (kW / 2), first, rows, 0, 0, 0, 0);
    });
  }
  for (std::thread& t : slices) t.join();
  EXPECT_EQ(FisheyeMapBuildCount(), builds + 1);
  RemapInSlices(source, alone, 1);
  EXPECT_EQ(racing.y.Copy(), alone.y.Copy());
  EXPECT_EQ(racing.u.Copy(), alone.u.Copy());
}

TEST_F(FisheyeMap, SliceOutsideThePictureIsRefused) {
  std::vector<uint8_t> source(kLuma + 2 * kChroma, 9);
  Equirect out;
  LogCapture log;
  YUV420_FY_2_EQUI_SLICED(source.data(), source.data() + kLuma, source.data() + kLuma + kChroma, out.y.data(),
                          out.u.data(), out.v.data(), 1000, 81, 0, 0, 0, 0);
  YUV420_FY_2_EQUI_SLICED(source.data(), source.data() + kLuma, source.data() + kLuma + kChroma, out.y.data(),
                          out.u.data(), out.v.data(), -2, 4, 0, 0, 0, 0);
  EXPECT_EQ(out.y.Copy(), std::vector<uint8_t>(kLuma, 0x33));
  EXPECT_NE(log.Stop().find("Fisheye remap: rows 1000..1080 lie outside the picture, not remapped"),
            std::string::npos);
  // A constant picture stays constant everywhere.
  YUV420_FY_2_EQUI_SLICED(source.data(), source.data() + kLuma, source.data() + kLuma + kChroma, out.y.data(),
                          out.u.data(), out.v.data(), 0, kH, 0, 0, 0, 0);
  EXPECT_EQ(out.y.Copy(), std::vector<uint8_t>(kLuma, 9));
  EXPECT_EQ(out.u.Copy(), std::vector<uint8_t>(kChroma, 9));
}

TEST_F(FisheyeMap, WholeFrameRemapStaysInsideItsPlanes) {
  struct Size {
    int w, h;
  };
  for (const Size s : {Size{1920, 1080}, Size{1000, 700}, Size{640, 160}, Size{4, 2}}) {
    const size_t luma = static_cast<size_t>(s.w) * s.h, chroma = luma / 4;
    klv_test::ExactBuffer sy(luma, 77), su(chroma, 88), sv(chroma, 99);
    klv_test::ExactBuffer dy(luma, 0), du(chroma, 0), dv(chroma, 0);
    YUV420_FY_2_EQUI(sy.data(), su.data(), sv.data(), dy.data(), du.data(), dv.data(), s.w, s.h, s.w);
    EXPECT_EQ(dy.Copy(), std::vector<uint8_t>(luma, 77)) << s.w << "x" << s.h;
    EXPECT_EQ(du.Copy(), std::vector<uint8_t>(chroma, 88)) << s.w << "x" << s.h;
    EXPECT_EQ(dv.Copy(), std::vector<uint8_t>(chroma, 99)) << s.w << "x" << s.h;
  }
}

TEST_F(FisheyeMap, ShowParallaxSuperimposesTheTwoViews) {
  KLV_REQUIRE_TOOL("ffmpeg");
  std::vector<uint8_t> picture = Pattern420();
  ASSERT_EQ(picture.size(), kLuma + 2 * kChroma);
  const std::vector<uint8_t> input(picture.begin(), picture.begin() + static_cast<long>(kLuma));
  klv_test::ExactBuffer y(kLuma), u(kChroma, 7), v(kChroma, 7);
  std::memcpy(y.data(), input.data(), kLuma);
  ShowParallax(y.data(), u.data(), v.data(), kW, kH, 0);
  EXPECT_EQ(u.Copy(), std::vector<uint8_t>(518400, 128));
  EXPECT_EQ(v.Copy(), std::vector<uint8_t>(518400, 128));
  for (int j = 0; j < kH / 2; ++j) {
    for (int x = 0; x < kW; ++x) {
      const int mean = (input[static_cast<size_t>(j) * kW + x] + input[static_cast<size_t>(540 + j) * kW + x]) >> 1;
      ASSERT_EQ(y[static_cast<size_t>(2 * j) * kW + x], mean) << "row " << 2 * j << " column " << x;
      ASSERT_EQ(y[static_cast<size_t>(2 * j + 1) * kW + x], mean) << "row " << 2 * j + 1 << " column " << x;
    }
  }
  // 4:2:2 chroma planes are twice as large and all of them are cleared.
  klv_test::ExactBuffer y2(64 * 4), u2(64 * 4 / 2, 1), v2(64 * 4 / 2, 1);
  ShowParallax(y2.data(), u2.data(), v2.data(), 64, 4, 1);
  EXPECT_EQ(u2.Copy(), std::vector<uint8_t>(128, 128));
}

}  // namespace
