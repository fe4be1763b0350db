// Planar to packed, RGB and BMP converters and back: the colour matrices'
// fixed points, round trips through the packed formats, and the preview
// bitmap read by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/converters.h"
#include "oracle_tools.h"
#include "picture_oracle.h"

using klv_test::ExactBuffer;
using klv_test::Planes;

namespace {

// Runs the packing, RGB and bitmap converters and checks their output against fixed values, the
// matching unpackers or outside tools. Round trips start from random planes, so a sample that is
// lost, moved or altered makes the returned planes differ. The colour tests use flat or tiny
// pictures whose results can be worked out by hand, and the preview bitmap is also compared with a
// floating-point matrix after ffmpeg has read it back. The fixture calls ConverterKernelsInit(0)
// before each test body.
class PlanarToPacked : public ::testing::Test {
 protected:
  void SetUp() override { ConverterKernelsInit(0); }
};

// Keeps the low eight bits of each draw. The generator is passed by reference and moves on, so
// planes filled in turn get different data, and a fixed seed repeats the same data in the same
// call order.
void FillRandom(ExactBuffer& buffer, std::mt19937& rng) {
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(rng());
}

TEST_F(PlanarToPacked, YuvToRgbFixedPoints) {
  struct Case {
    uint8_t y, u, v;
    uint8_t r, g, b;
  };
  // With the integer form used at the end of the file, Y 235 gives (297 * 235 - 4752) >> 8 = 254.
  // For Y 128 and U 255, blue is (33264 + 516 * 127) >> 8 = 385 before the clamp.
  const Case cases[] = {
      {16, 128, 128, 0, 0, 0},        {235, 128, 128, 254, 254, 254},  // 235 gives 254, not 255
      {255, 128, 128, 255, 255, 255},  // 277 clamped
      {128, 255, 128, 129, 80, 255},   // B 385 clamped
      {0, 128, 128, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // A 2 x 2 picture has a single U and V sample shared by its four pixels, so every pixel must
    // come out the same.
    Planes in = Planes::For420(2, 2);
    std::memset(in.y.data(), c.y, 4);
    in.u[0] = c.u;
    in.v[0] = c.v;
    // The 0x77 fill makes the check of byte 0 below meaningful: that byte must be written as 0,
    // not left alone.
    ExactBuffer rgb32(16, 0x77), bgr24(12), rgb24(12);
    C_YUV420ToRGB32(in.y.data(), in.u.data(), in.v.data(), rgb32.data(), 2, 2, 2, 2, 8);
    C_YUV420ToBMP24(in.y.data(), in.u.data(), in.v.data(), bgr24.data(), 2, 2, 2, 2, 6);
    C_YUV420ToRGB24(in.y.data(), in.u.data(), in.v.data(), rgb24.data(), 2, 2, 2, 2, 6);
    for (int p = 0; p < 4; ++p) {
      SCOPED_TRACE(testing::Message() << int(c.y) << "," << int(c.u) << "," << int(c.v) << " pixel " << p);
      EXPECT_EQ(rgb32[4 * p], 0);
      // RGB32 is a zero byte, then R, G, B in memory. BMP24 has blue first and RGB24 red first.
      EXPECT_EQ(rgb32[4 * p + 1], c.r);
      EXPECT_EQ(rgb32[4 * p + 2], c.g);
      EXPECT_EQ(rgb32[4 * p + 3], c.b);
      EXPECT_EQ(bgr24[3 * p], c.b);
      EXPECT_EQ(bgr24[3 * p + 2], c.r);
      EXPECT_EQ(rgb24[3 * p], c.r);
      EXPECT_EQ(rgb24[3 * p + 2], c.b);
    }
  }
}

TEST_F(PlanarToPacked, RgbToYuvFixedPointsAndBlockMeans) {
  struct Case {
    uint8_t b[4], g[4], r[4];  // 2x2 block in memory order
    uint8_t y0, u, v;
  };
  const Case cases[] = {
      {{255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}, 235, 128, 128},
      {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 16, 128, 128},
      {{0, 0, 0, 0}, {0, 0, 0, 0}, {255, 255, 255, 255}, 81, 90, 239},
      // avg2(avg2(0, 255), avg2(0, 0)) = 64, not the plain mean 63.75.
      {{0, 255, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 16, 156, 123},
  };
  for (const Case& c : cases) {
    // The fourth byte of each 32-bit pixel stays 0xEE, so the expected values hold only if the
    // converter leaves it out of the sums.
    ExactBuffer bmp24(12), bmp32(16, 0xEE);
    for (int p = 0; p < 4; ++p) {
      const uint8_t bgr[3] = {c.b[p], c.g[p], c.r[p]};
      std::memcpy(bmp24.data() + 3 * p, bgr, 3);
      std::memcpy(bmp32.data() + 4 * p, bgr, 3);
    }
    // The same picture goes through both pixel sizes and must give the same planes. Only the
    // source pointer and the stride, 8 or 6 bytes, change with the converter.
    for (bool wide : {false, true}) {
      Planes out = Planes::For420(2, 2);
      (wide ? C_BMP32ToYUV420 : C_BMP24ToYUV420)(wide ? bmp32.data() : bmp24.data(), out.y.data(), out.u.data(),
                                               out.v.data(), 2, 2, 2, 2, wide ? 8 : 6);
      // The first source line is the bottom row.
      EXPECT_EQ(out.Y(1, 0), c.y0);
      EXPECT_EQ(out.U(0, 0), c.u);
      EXPECT_EQ(out.V(0, 0), c.v);
    }
  }
}

TEST_F(PlanarToPacked, BottomUpSourcesFillTheLumaPlaneFromTheBottom) {
  const int w = 4, h = 6;
  ExactBuffer bmp(3 * static_cast<size_t>(w) * h);
  for (int line = 0; line < h; ++line)
    std::memset(bmp.data() + 3 * w * line, line * 40, static_cast<size_t>(3 * w));  // grey levels
  Planes out = Planes::For420(w, h);
  C_BMP24ToYUV420(bmp.data(), out.y.data(), out.u.data(), out.v.data(), w, h, w, h, 3 * w);
  for (int line = 0; line < h; ++line) {
    const int grey = line * 40;
    EXPECT_EQ(out.Y(h - 1 - line, 0), ((220 * grey) >> 8) + 16) << line;
  }
}

TEST_F(PlanarToPacked, PackingThenUnpackingIsTheIdentity) {
  std::mt19937 rng(103);
  const int w = 64, h = 32;
  {
    Planes in = Planes::For420(w, h);
    FillRandom(in.y, rng);
    FillRandom(in.u, rng);
    FillRandom(in.v, rng);
    ExactBuffer yuy2(2 * static_cast<size_t>(w) * h);
    C_YUV420ToYUY2(in.y.data(), in.u.data(), in.v.data(), yuy2.data(), w, h, w, h, 2 * w);
    Planes back = Planes::For420(w, h);
    // This unpacker keeps the lower line's chroma, so the round trip holds only if the packer
    // gives that line the chroma row unchanged.
    C_YUY2ToYUV420(yuy2.data(), back.y.data(), back.u.data(), back.v.data(), w, h, w, h, 2 * w);
    EXPECT_EQ(back.y.Copy(), in.y.Copy());
    EXPECT_EQ(back.u.Copy(), in.u.Copy());
    EXPECT_EQ(back.v.Copy(), in.v.Copy());
    ExactBuffer uyvy(yuy2.size());
    C_YUV420ToUYVY(in.y.data(), in.u.data(), in.v.data(), uyvy.data(), w, h, w, h, 2 * w);
    // Swapping in place turns the YUY2 picture into UYVY, so it has to follow the unpacking above.
    // Both packers must then agree byte for byte.
    C_YUY2ToUYVY(yuy2.data(), yuy2.data(), static_cast<int>(yuy2.size()));
    EXPECT_EQ(uyvy.Copy(), yuy2.Copy());
  }
  // A width of 64 also ends in a partial CrYCbY group, with four pixels over; 1280 and 20 leave
  // two.
  for (int width : {64, 1280, 20}) {
    // 4:2:2 through UYVY, YUY2 and CrYCbY (whose last group of a 1280 or
    // 20 pixel line is partial).
    Planes in = Planes::For422(width, 4);
    FillRandom(in.y, rng);
    FillRandom(in.u, rng);
    FillRandom(in.v, rng);
    ExactBuffer uyvy(2 * static_cast<size_t>(width) * 4);
    C_YUV422ToUYVY(in.y.data(), in.u.data(), in.v.data(), uyvy.data(), width, 4, width, 4, 2 * width);
    Planes back = Planes::For422(width, 4);
    C_UYVYToYUV422(uyvy.data(), back.y.data(), back.u.data(), back.v.data(), width, 4, width, 4, 2 * width);
    EXPECT_EQ(back.y.Copy(), in.y.Copy());
    EXPECT_EQ(back.u.Copy(), in.u.Copy());
    EXPECT_EQ(back.v.Copy(), in.v.Copy());
    // The UYVY buffer is reused, as both formats take two bytes per pixel. Its earlier content has
    // already been checked.
    C_YUV422ToYUY2(in.y.data(), in.u.data(), in.v.data(), uyvy.data(), width, 4, width, 4, 2 * width);
    Planes back2 = Planes::For422(width, 4);
    C_YUY2ToYUV422(uyvy.data(), back2.y.data(), back2.u.data(), back2.v.data(), width, 4, width, 4, 2 * width);
    EXPECT_EQ(back2.y.Copy(), in.y.Copy());
    EXPECT_EQ(back2.u.Copy(), in.u.Copy());

    // Lines are whole groups without further padding: 20 pixels take 4 groups, or 64 bytes, and
    // 1280 pixels take 3424.
    const int stride = 16 * ((width + 5) / 6);
    ExactBuffer v210(static_cast<size_t>(stride) * 4);
    C_YUV422ToCrYCbY(in.y.data(), in.u.data(), in.v.data(), v210.data(), width, 4, width, 4, stride);
    Planes back3 = Planes::For422(width, 4);
    C_CrYCbYToYUV422(v210.data(), back3.y.data(), back3.u.data(), back3.v.data(), width, 4, width, 4, stride);
    // A field holding four times the 8-bit sample reads back unchanged: for 200, luma gives (800 +
    // 2) >> 2 = 200 and chroma 800 >> 2 = 200.
    EXPECT_EQ(back3.y.Copy(), in.y.Copy()) << width;
    EXPECT_EQ(back3.u.Copy(), in.u.Copy()) << width;
    EXPECT_EQ(back3.v.Copy(), in.v.Copy()) << width;

    // Dithering sets the low bits of the fields to 1, 2, 1, 2, ...
    C_YUV422ToCrYCbYDither(in.y.data(), in.u.data(), in.v.data(), v210.data(), width, 4, width, 4, stride, 1);
    // Only the first group of the first line is examined. The dithered output overwrites v210, so
    // this must come after the round trip.
    for (int word = 0; word < 4; ++word) {
      const uint8_t* b = v210.data() + 4 * word;
      // The top byte is widened to unsigned before the shift, since shifting it by 24 as an int
      // could reach the sign bit.
      const uint32_t value = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
      // 3 * word + f is the field's number within the group. Even fields, the chroma, must end in
      // 1 and odd ones, the luma, in 2; word 1 starts with field 3 and so with 2.
      for (int f = 0; f < 3; ++f) EXPECT_EQ((value >> (10 * f)) & 3, ((3 * word + f) & 1) ? 2u : 1u);
    }
  }
}

// The quasi arrangement packed back: the upper line's pairs take the even
// chroma samples (pairs 0 and 1 sample 0), the lower line's the odd ones.
TEST_F(PlanarToPacked, QuasiPackingSpreadsTheAlternateChromaSamples) {
  const int w = 8;
  Planes in = Planes::For420(w, 2);
  const uint8_t u[4] = {10, 100, 30, 120};
  std::memcpy(in.u.data(), u, 4);
  std::memset(in.v.data(), 128, 4);
  ExactBuffer yuy2(4 * static_cast<size_t>(w));
  C_YUV420ToYUY2_Quasi(in.y.data(), in.u.data(), in.v.data(), yuy2.data(), w, 2, w, 2, 2 * w);
  // Pair 2 lies between two samples of its line and takes their mean: 10 and 30 give 20 above, 100
  // and 120 give 110 below. Pair 3 takes the later sample as it is.
  const uint8_t upper[4] = {10, 10, 20, 30}, lower[4] = {100, 100, 110, 120};
  for (int j = 0; j < 4; ++j) {
    // U is byte 1 of each four-byte YUY2 group, and the lower line begins 2 * w bytes on.
    EXPECT_EQ(yuy2[4 * j + 1], upper[j]) << j;
    EXPECT_EQ(yuy2[2 * w + 4 * j + 1], lower[j]) << j;
  }
}

TEST_F(PlanarToPacked, RgbSourcesNarrowerThanThePlaneFillTheRightColumns) {
  const int pw = 8, pixels = 4, h = 2;
  ExactBuffer rgb32(4 * static_cast<size_t>(pixels) * h, 200);
  Planes out = Planes::For420(pw, h, 0x55);
  C_RGB32ToYUV420(rgb32.data(), out.y.data(), out.u.data(), out.v.data(), pw, h, pixels, h, 4 * pixels);
  // Row 1 holds the first source line, as RGB sources are bottom-up. Columns 0 to 3 are converted,
  // (220 * 200 >> 8) + 16 = 187, and columns 4 to 7 must be cleared to 0 instead of keeping 0x55.
  for (int x = 0; x < pw; ++x) EXPECT_EQ(out.Y(1, x), x < pixels ? ((220 * 200) >> 8) + 16 : 0) << x;
  // Grey pixels give neutral chroma and cleared columns are set to the same 128, so the whole row
  // must match.
  for (int x = 0; x < pw / 2; ++x) EXPECT_EQ(out.U(0, x), 128) << x;
}

// BT.601 studio range in floating point.
void FloatBt601(int y, int u, int v, double rgb[3]) {
  // Stretches the 219 luma steps and, below, the 224 chroma steps to 255. Y 235 therefore gives
  // exactly 255 here, one more than the integer converters.
  const double c = 255.0 / 219.0 * (y - 16), d = u - 128.0, e = v - 128.0;
  rgb[0] = c + 255.0 / 224.0 * 1.402 * e;
  rgb[1] = c - 255.0 / 224.0 * (1.772 * 0.114 / 0.587) * d - 255.0 / 224.0 * (1.402 * 0.299 / 0.587) * e;
  rgb[2] = c + 255.0 / 224.0 * 1.772 * d;
  for (int i = 0; i < 3; ++i) rgb[i] = std::min(255.0, std::max(0.0, rgb[i]));
}

// Appends the lowest bytes first, as bitmap headers need on any host: 320 in four bytes becomes
// 64, 1, 0, 0.
void PutLE(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

TEST_F(PlanarToPacked, PreviewBitmapIsReadByFfprobeAndFfmpeg) {
  KLV_REQUIRE_TOOL("ffmpeg");
  KLV_REQUIRE_TOOL("ffprobe");
  // The picture shrinks by 2.25 across and 2 down. A bitmap row must fill a multiple of four
  // bytes, which 3 * 320 = 960 does without padding.
  const int sw = 720, sh = 480, dw = 320, dh = 240, stride = 3 * dw;
  const std::vector<uint8_t> uyvy = klv_test::TestPattern(sw, sh, "uyvy422");
  ASSERT_EQ(uyvy.size(), static_cast<size_t>(2 * sw * sh));
  ExactBuffer pixels(static_cast<size_t>(stride) * dh);
  // The destination size comes before the source size here, the reverse of the frame converters'
  // plane-first order.
  UYVYToBMP24S(uyvy.data(), pixels.data(), dw, dh, sw, sh, stride);

  // A BITMAPFILEHEADER and BITMAPINFOHEADER: 24 bits, bottom-up rows.
  std::vector<uint8_t> file = {'B', 'M'};
  PutLE(file, 54 + static_cast<uint32_t>(pixels.size()), 4);
  PutLE(file, 0, 4);
  PutLE(file, 54, 4);
  PutLE(file, 40, 4);
  PutLE(file, dw, 4);
  // A positive height tells readers that the rows are stored bottom-up.
  PutLE(file, dh, 4);
  PutLE(file, 1, 2);
  PutLE(file, 24, 2);
  // Six zero fields complete the 40-byte info header, among them the compression, where zero means
  // plain pixels. With the 14-byte file header that makes the 54 bytes checked next.
  for (int i = 0; i < 6; ++i) PutLE(file, 0, 4);
  ASSERT_EQ(file.size(), 54u);
  file.insert(file.end(), pixels.data(), pixels.data() + pixels.size());
  klv_test::TempFolder folder;
  const std::string path = folder.File("preview.bmp");
  ASSERT_TRUE(klv_test::WriteFile(path, file));

  const std::vector<uint8_t> probe = klv_test::CommandOutput(
      "ffprobe -v error -select_streams v:0 -show_entries stream=width,height,pix_fmt -of csv=p=0 '" + path + "'");
  EXPECT_EQ(std::string(probe.begin(), probe.end()), "320,240,bgr24\n");

  // ffmpeg returns the picture top row first: row r is source line 2r.
  const std::vector<uint8_t> rgb =
      klv_test::CommandOutput("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt rgb24 -");
  ASSERT_EQ(rgb.size(), static_cast<size_t>(3 * dw * dh));
  int worst = 0;
  for (int r = 0; r < dh; ++r)
    for (int c = 0; c < dw; ++c) {
      const size_t line = static_cast<size_t>(2 * r) * 2 * sw;
      // Maps the column to a byte offset in the 1440-byte source line. Setting bit 0 finds the
      // luma byte, and clearing the two low bits finds the group's U, with V two bytes later.
      // Column 3 gives offset 13: Y at 13, U at 12, V at 14.
      const int b = c * 2 * sw / dw;
      double expect[3];
      FloatBt601(uyvy[line + (b | 1)], uyvy[line + (b & ~3)], uyvy[line + (b & ~3) + 2], expect);
      for (int k = 0; k < 3; ++k) {
        const int got = rgb[3 * (static_cast<size_t>(r) * dw + c) + k];
        worst = std::max(worst, static_cast<int>(std::lround(std::fabs(got - expect[k]))));
      }
    }
  // The integer matrix truncates and stops at 254 for white, so an exact match with the
  // floating-point result cannot be asked for. Two levels is the allowance for any channel of any
  // pixel.
  EXPECT_LE(worst, 2);
}

// A tight UYVY line of odd width ends in half a pair (U and Y, no V): the
// last pixel takes neutral V, and nothing past the line is read.
TEST_F(PlanarToPacked, PreviewBitmapOfAnOddWidthSourceReadsOnlyItsLine) {
  const int sw = 3, sh = 1, dw = 3, dh = 1, stride = 3 * dw;
  // Three pixels take exactly six bytes, so fetching the absent V of the last pair would read
  // beyond the allocation.
  ExactBuffer uyvy(2 * sw);
  const uint8_t line[] = {100, 120, 160, 130, 90, 200};  // U, Y0, V, Y1 | U, Y0
  std::memcpy(uyvy.data(), line, sizeof line);
  ExactBuffer bgr(static_cast<size_t>(stride) * dh);
  C_UYVYToBMP24S(uyvy.data(), bgr.data(), dw, dh, sw, sh, stride);
  const uint8_t expect[3][3] = {{120, 100, 160}, {130, 100, 160}, {200, 90, 128}};  // Y, U, V per pixel
  for (int c = 0; c < dw; ++c) {
    SCOPED_TRACE(c);
    // For pixel 0, yy is 30888, u is -28 and v is 32, giving blue 16440 >> 8 = 64, green 27032 >>
    // 8 = 105 and red 43944 >> 8 = 171. In pixel 2 the neutral V makes v zero, so red is the luma
    // term alone, 213.
    const int yy = 297 * expect[c][0] - 4752, u = expect[c][1] - 128, v = expect[c][2] - 128;
    auto clip = [](int x) { return x < 0 ? 0 : (x > 255 ? 255 : x); };
    EXPECT_EQ(bgr[3 * c], clip((yy + 516 * u) >> 8));
    EXPECT_EQ(bgr[3 * c + 1], clip((yy - 100 * u - 208 * v) >> 8));
    EXPECT_EQ(bgr[3 * c + 2], clip((yy + 408 * v) >> 8));
  }
}

}  // namespace
