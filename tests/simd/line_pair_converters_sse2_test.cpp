// The alternative line-pair 4:2:0 converters (never installed) against a
// scalar model of their rule, written here: luma of both lines, chroma the
// rounded-up mean of the two lines, whole groups only, nothing else
// written. Random widths, strides of every sign, any pointer offset, every
// buffer at the end of its allocation and guard bytes around each plane;
// then the UYVY kernels against their portable twins where the two agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/converters.h"
#include "block_checks.h"
#include "simd/line_pair_converters_sse2.h"

namespace {

using checker::kGuard;
using checker::Rng;
using checker::TailBuffer;

int Avg(int a, int b) { return (a + b + 1) >> 1; }

// The model of a line pair: `lumaAt` is 1 for UYVY (luma in the odd
// bytes), 0 for YUY2.
void ModelLinePair(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int stride, int width, int lumaAt) {
  const int pixels = width / 16 * 16;
  const uint8_t* lower = source + stride;
  for (int x = 0; x < pixels; ++x) {
    y[x] = source[2 * x + lumaAt];
    y[width + x] = lower[2 * x + lumaAt];
  }
  for (int c = 0; c < pixels / 2; ++c) {
    u[c] = static_cast<uint8_t>(Avg(source[4 * c + 1 - lumaAt], lower[4 * c + 1 - lumaAt]));
    v[c] = static_cast<uint8_t>(Avg(source[4 * c + 3 - lumaAt], lower[4 * c + 3 - lumaAt]));
  }
}

// Two packed lines `stride` apart (stride of any sign, lines may overlap),
// at the end of their allocation, from byte offset `misalign`.
struct Lines {
  TailBuffer bytes;
  const uint8_t* upper;
  Lines(Rng& rng, int stride, int lineBytes, int misalign, int pattern)
      : bytes(static_cast<size_t>(std::abs(stride) + lineBytes + misalign)),
        upper(bytes.data() + misalign + (stride < 0 ? -stride : 0)) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      bytes.data()[i] = pattern < 0 ? rng.Byte() : checker::ExtremeSample(pattern, 0, static_cast<int>(i));
    }
  }
};

TEST(LinePairConverters, EqualTheModelOfTheirRule) {
  const struct {
    const char* name;
    LinePairSplitFn* kernel;
    int lumaAt;
  } kernels[] = {{"SSE2_UYVYToYUV420_line420", SSE2_UYVYToYUV420_line420, 1},
                 {"SSE2_YUY2ToYUV420_line420", SSE2_YUY2ToYUV420_line420, 0}};
  for (const auto& k : kernels) {
    Rng rng{std::string(k.name)};
    for (int i = 0; i < checker::kRandomCases + 64; ++i) {
      static const int kWidths[] = {8, 16, 32, 0, -16, 15, 17, 720, 1920, 31};
      const int width = i < 10 ? kWidths[i] : rng.Range(0, 3) == 0 ? 16 * rng.Range(1, 48) : rng.Range(0, 400);
      const int lineBytes = std::max(0, 2 * width);
      int stride = rng.Range(0, 1) ? 2 * std::max(width, 0) : rng.Range(lineBytes, lineBytes + 64);
      if (i % 7 == 3) stride = -stride;
      if (i % 11 == 5) stride = 4 * std::max(width, 0);  // two lines of one field
      Lines lines(rng, stride, lineBytes, i % 16, i < 64 ? i % checker::kExtremePatterns : -1);
      const size_t lumaBytes = static_cast<size_t>(2 * std::max(width, 0)) + 32,
                   chromaBytes = static_cast<size_t>(std::max(width, 0) / 2) + 16;
      TailBuffer wantY(lumaBytes), gotY(lumaBytes), wantU(chromaBytes), gotU(chromaBytes), wantV(chromaBytes),
          gotV(chromaBytes);
      // Guard bytes before each plane; the end of each allocation after it.
      const int m = (i / 3) % 16;
      ModelLinePair(lines.upper, wantY.data() + m, wantU.data() + m % 8, wantV.data() + m % 5, stride, width,
                    k.lumaAt);
      k.kernel(lines.upper, gotY.data() + m, gotU.data() + m % 8, gotV.data() + m % 5, stride, width);
      ASSERT_EQ(-1, checker::FirstDifference(wantY.data(), gotY.data(), lumaBytes))
          << k.name << " luma, case " << i << " width " << width << " stride " << stride;
      ASSERT_EQ(-1, checker::FirstDifference(wantU.data(), gotU.data(), chromaBytes)) << k.name << " U, case " << i;
      ASSERT_EQ(-1, checker::FirstDifference(wantV.data(), gotV.data(), chromaBytes)) << k.name << " V, case " << i;
    }
  }
}

TEST(LinePairConverters, UyvyEqualsItsTwinForAdjacentLinesOfWholeGroups) {
  Rng rng{std::string("SSE2_UYVYToYUV420_line420 twin")};
  for (int i = 0; i < checker::kRandomCases; ++i) {
    const int width = 16 * rng.Range(1, 60);
    Lines lines(rng, 2 * width, 2 * width, i % 16, i < 64 ? i % checker::kExtremePatterns : -1);
    TailBuffer wantY(2 * width), gotY(2 * width), wantU(width / 2), gotU(width / 2), wantV(width / 2),
        gotV(width / 2);
    C_UYVYToYUV420_line420(lines.upper, wantY.data(), wantU.data(), wantV.data(), 2 * width, width);
    SSE2_UYVYToYUV420_line420(lines.upper, gotY.data(), gotU.data(), gotV.data(), 2 * width, width);
    ASSERT_EQ(-1, checker::FirstDifference(wantY.data(), gotY.data(), wantY.size())) << "case " << i;
    ASSERT_EQ(-1, checker::FirstDifference(wantU.data(), gotU.data(), wantU.size())) << "case " << i;
    ASSERT_EQ(-1, checker::FirstDifference(wantV.data(), gotV.data(), wantV.size())) << "case " << i;
  }
}

TEST(LinePairConverters, Examples) {
  // Width 8 writes nothing; width 32 writes 32 luma samples a line and 16 U, 16 V.
  std::vector<uint8_t> source(4 * 64);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> y(80, kGuard), u(24, kGuard), v(24, kGuard);
  SSE2_UYVYToYUV420_line420(source.data(), y.data(), u.data(), v.data(), 64, 8);
  EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](uint8_t b) { return b == kGuard; }));
  EXPECT_TRUE(std::all_of(u.begin(), u.end(), [](uint8_t b) { return b == kGuard; }));
  SSE2_UYVYToYUV420_line420(source.data(), y.data(), u.data(), v.data(), 64, 32);
  EXPECT_EQ(std::count(y.begin(), y.end(), kGuard), 16);
  EXPECT_EQ(std::count(u.begin(), u.end(), kGuard), 8);
  EXPECT_EQ(std::count(v.begin(), v.end(), kGuard), 8);
  // Chroma rounding: 0 over 1 gives 1, 254 over 255 gives 255.
  std::vector<uint8_t> pair(64, 0);
  pair[32] = 1;       // lower line, first U
  pair[2] = 254;      // upper line, first V
  pair[32 + 2] = 255; // lower line, first V
  SSE2_UYVYToYUV420_line420(pair.data(), y.data(), u.data(), v.data(), 32, 16);
  EXPECT_EQ(u[0], 1);
  EXPECT_EQ(v[0], 255);
  // YUY2: luma from the even bytes, U and V from bytes 1 and 3.
  SSE2_YUY2ToYUV420_line420(source.data(), y.data(), u.data(), v.data(), 32, 16);
  EXPECT_EQ(y[0], 0);
  EXPECT_EQ(y[1], 2);
  EXPECT_EQ(y[16], 32);
  EXPECT_EQ(u[0], Avg(1, 33));
  EXPECT_EQ(v[0], Avg(3, 35));
}

// The frame kernel's model: min(sh, dh) / 2 pairs, min(dw, sw) / 32 groups.
void ModelFrame(const uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                int pitch) {
  const int pairs = std::min(sh, dh) / 2, pixels = std::min(dw, sw) / 32 * 32;
  if (pairs <= 0 || pixels <= 0) return;
  for (int p = 0; p < pairs; ++p) {
    const uint8_t* a = packed + static_cast<ptrdiff_t>(2 * p) * pitch;
    const uint8_t* b = a + pitch;
    for (int x = 0; x < pixels; ++x) {
      y[(2 * p) * sw + x] = a[2 * x + 1];
      y[(2 * p + 1) * sw + x] = b[2 * x + 1];
    }
    for (int c = 0; c < pixels / 2; ++c) {
      u[p * (sw / 2) + c] = static_cast<uint8_t>(Avg(a[4 * c], b[4 * c]));
      v[p * (sw / 2) + c] = static_cast<uint8_t>(Avg(a[4 * c + 2], b[4 * c + 2]));
    }
  }
}

TEST(LinePairConverters, FrameKernelEqualsTheModelOfItsRule) {
  Rng rng{std::string("SSE2_AMD_UYVYToYUV420")};
  for (int i = 0; i < checker::kRandomCases + 64; ++i) {
    const int sw = i % 5 == 0 ? rng.Range(0, 200) : 32 * rng.Range(1, 12);
    const int sh = rng.Range(0, 9), dh = i % 3 ? sh : rng.Range(0, 9);
    const int dw = i % 4 ? sw : rng.Range(0, sw + 64);
    const int pitch = 2 * sw + (i % 2 ? 0 : rng.Range(0, 40));
    const int rows = std::max(sh, 1);
    TailBuffer packed(static_cast<size_t>(pitch) * rows + 1);
    for (size_t k = 0; k < packed.size(); ++k) {
      packed.data()[k] =
          i < 64 ? checker::ExtremeSample(i % checker::kExtremePatterns, 0, static_cast<int>(k)) : rng.Byte();
    }
    const int planeRows = std::max(std::min(sh, dh), 1);
    const size_t lumaBytes = static_cast<size_t>(sw) * planeRows + 1;
    const size_t chromaBytes = static_cast<size_t>(sw / 2) * planeRows + 1;
    TailBuffer wantY(lumaBytes), gotY(lumaBytes), wantU(chromaBytes), gotU(chromaBytes), wantV(chromaBytes),
        gotV(chromaBytes);
    ModelFrame(packed.data() + 1, wantY.data() + 1, wantU.data() + 1, wantV.data() + 1, sw, sh, dw, dh, pitch);
    SSE2_AMD_UYVYToYUV420(packed.data() + 1, gotY.data() + 1, gotU.data() + 1, gotV.data() + 1, sw, sh, dw, dh,
                          pitch);
    ASSERT_EQ(-1, checker::FirstDifference(wantY.data(), gotY.data(), lumaBytes))
        << "case " << i << " " << sw << "x" << sh << " -> " << dw << "x" << dh;
    ASSERT_EQ(-1, checker::FirstDifference(wantU.data(), gotU.data(), chromaBytes)) << "case " << i;
    ASSERT_EQ(-1, checker::FirstDifference(wantV.data(), gotV.data(), chromaBytes)) << "case " << i;
  }
}

TEST(LinePairConverters, FrameKernelLumaEqualsItsTwinAtEqualSizes) {
  constexpr int kWidth = 96, kHeight = 6;
  Rng rng(44);
  std::vector<uint8_t> packed(2 * kWidth * kHeight);
  for (uint8_t& b : packed) b = rng.Byte();
  std::vector<uint8_t> wantY(kWidth * kHeight), gotY(kWidth * kHeight), u(kWidth * kHeight / 4),
      v(kWidth * kHeight / 4);
  C_UYVYToYUV420(packed.data(), wantY.data(), u.data(), v.data(), kWidth, kHeight, kWidth, kHeight, 2 * kWidth);
  SSE2_AMD_UYVYToYUV420(packed.data(), gotY.data(), u.data(), v.data(), kWidth, kHeight, kWidth, kHeight,
                        2 * kWidth);
  EXPECT_EQ(wantY, gotY);
}

TEST(LinePairConverters, FrameKernelExamples) {
  constexpr int kWidth = 32;
  std::vector<uint8_t> packed(2 * kWidth * 6, 9);
  std::vector<uint8_t> y(kWidth * 6, kGuard), u(kWidth / 2 * 3, kGuard), v(kWidth / 2 * 3, kGuard);
  // Source height 6, destination height 4: two pairs, four luma rows, two chroma rows.
  SSE2_AMD_UYVYToYUV420(packed.data(), y.data(), u.data(), v.data(), kWidth, 6, kWidth, 4, 2 * kWidth);
  EXPECT_EQ(std::count(y.begin(), y.end(), 9), 4 * kWidth);
  EXPECT_EQ(std::count(u.begin(), u.end(), 9), kWidth);
  EXPECT_EQ(std::count(y.begin(), y.end(), kGuard), 2 * kWidth);  // never filled
  // A destination width of 16 writes nothing.
  std::vector<uint8_t> y2(kWidth * 6, kGuard);
  SSE2_AMD_UYVYToYUV420(packed.data(), y2.data(), u.data(), v.data(), kWidth, 6, 16, 6, 2 * kWidth);
  EXPECT_TRUE(std::all_of(y2.begin(), y2.end(), [](uint8_t b) { return b == kGuard; }));
}

}  // namespace
