// Checker of the SSE2 scaling converters. They differ from the portable
// scaling converters on purpose, so each line scaler is compared with a
// scalar model of the interpolation rule written here (exact rational
// source positions, the phase weight tables, single-precision cubic
// weights, the cache's reuse of the doubled widths), on random and
// extreme rows of many widths, rows ending their allocation and
// destinations with guard bytes; then the worked examples, the scaler
// choice, the frame kernels' row choice and eight threads scaling bands
// at once against one thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "kernel_checker.h"
#include "simd/scaling_converters_sse2.h"

namespace {

using checker::kGuard;
using checker::Rng;
using checker::TailBuffer;

struct Weights {
  int num, den, w0, w1, w2;
};

const std::vector<Weights>& PhaseTable(LineScalerKind kind) {
  static const std::vector<Weights> half = {{1, 2, 2457, 16384, -2457}};
  static const std::vector<Weights> fiveEighths = {{1, 10, 1277, 2490, -491},
                                                   {3, 10, 2522, 8913, -1605},
                                                   {1, 2, 2457, 16384, -2457},
                                                   {7, 10, 1605, 23855, -2523},
                                                   {9, 10, 491, 30277, -1278}};
  static const std::vector<Weights> twoThirds = {{1, 4, 2354, 7168, -1331}, {3, 4, 1331, 25600, -2354}};
  static const std::vector<Weights> threeQuarters = {
      {1, 6, 1870, 4449, -860}, {1, 2, 2457, 16384, -2457}, {5, 6, 859, 28318, -1871}};
  switch (kind) {
    case LineScalerKind::kHalf:
      return half;
    case LineScalerKind::kFiveEighths:
      return fiveEighths;
    case LineScalerKind::kTwoThirds:
      return twoThirds;
    default:
      return threeQuarters;
  }
}

int Sample(const uint8_t* x, int s, int k) { return x[std::clamp(k, 0, s - 1)]; }
int Diff(const uint8_t* x, int s, int k) { return Sample(x, s, k) - Sample(x, s, k - 1); }

uint8_t Interpolate(const uint8_t* x, int s, int n, int w0, int w1, int w2) {
  const int v = w0 * Diff(x, s, n) + w1 * Diff(x, s, n + 1) + w2 * Diff(x, s, n + 2);
  const int r = (std::abs(v) + 16384) >> 15;
  return static_cast<uint8_t>(std::clamp(Sample(x, s, n) + (v < 0 ? -r : r), 0, 255));
}

std::vector<uint8_t> FixedModel(LineScalerKind kind, const uint8_t* x, int d, int s) {
  std::vector<uint8_t> out(d);
  for (int i = 0; i < d; ++i) {
    const int64_t num = 2LL * i * s + s - d, den = 2LL * d;
    const int64_t n = num / den, rem = num % den;
    const Weights* w = nullptr;
    for (const Weights& ph : PhaseTable(kind)) {
      if (rem * ph.den == ph.num * den) w = &ph;
    }
    EXPECT_NE(w, nullptr) << "phase " << rem << "/" << den;
    if (w == nullptr) return out;
    out[i] = Interpolate(x, s, static_cast<int>(n), w->w0, w->w1, w->w2);
  }
  return out;
}

// The cubic rule; (tableS, tableD) are the widths the weights were built
// for (the call's own, or their double when the cache holds that).
std::vector<uint8_t> CubicModel(const uint8_t* x, int d, int s, int tableD, int tableS) {
  std::vector<uint8_t> out(d);
  const int q = (tableS - tableD) / 2;
  for (int i = 0; i < d; ++i) {
    const int64_t t = q + static_cast<int64_t>(i) * tableS;
    const int n = static_cast<int>(t / tableD), r = static_cast<int>(t % tableD);
    const float f = static_cast<float>(r) / static_cast<float>(tableD);
    const int k1 = static_cast<int>(f * 2184.0f);
    const int k2 = static_cast<int>((f * f) * 6553.0f);
    const int k3 = static_cast<int>((f * (f * f)) * 10922.0f);
    out[i] = Interpolate(x, s, std::max(n, 0), 7 * k1 - 4 * k2 + k3, 10 * k1 + 5 * k2 - 2 * k3, -2 * k1 - k2 + k3);
  }
  return out;
}

// The model of this thread's cubic cache.
struct CacheModel {
  int s = 0, d = 0;
  std::pair<int, int> Use(int ds, int ss) {
    if (!((s == ss && d == ds) || (s == 2 * ss && d == 2 * ds))) s = ss, d = ds;
    return {d, s};
  }
};

void FillRow(Rng& rng, uint8_t* row, int s, int kind) {
  for (int k = 0; k < s; ++k) {
    switch (kind) {
      case 0:
        row[k] = 0;
        break;
      case 1:
        row[k] = 255;
        break;
      case 2:
        row[k] = (k & 1) ? 255 : 0;
        break;
      case 3:
        row[k] = (rng.Next() & 1) ? 255 : 0;
        break;
      default:
        row[k] = rng.Byte();
    }
  }
}

// Scales one row from a source at the end of its allocation (misaligned
// by `shift`) into a destination with guard bytes on both sides.
std::vector<uint8_t> ScaleRow(LineScalerFn* scaler, const std::vector<uint8_t>& row, int d, int shift) {
  const int s = static_cast<int>(row.size());
  TailBuffer source(static_cast<size_t>(s + shift));
  std::memcpy(source.data() + shift, row.data(), row.size());
  std::vector<uint8_t> out(static_cast<size_t>(d) + 64, kGuard);
  scaler(out.data() + 32, source.data() + shift, d, s);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(out[i], kGuard) << "wrote before the row";
    EXPECT_EQ(out[32 + d + i], kGuard) << "wrote past the row";
  }
  return {out.begin() + 32, out.begin() + 32 + d};
}

struct Ratio {
  LineScalerKind kind;
  int sourceUnit, destinationUnit;
};

TEST(ScalingConvertersSse2, FixedRatioScalersFollowTheRuleOnRandomAndExtremeRows) {
  const Ratio ratios[] = {{LineScalerKind::kHalf, 2, 1},
                          {LineScalerKind::kFiveEighths, 8, 5},
                          {LineScalerKind::kTwoThirds, 3, 2},
                          {LineScalerKind::kThreeQuarters, 4, 3}};
  for (const Ratio& ratio : ratios) {
    LineScalerFn* scaler = SSE2_LineScaler(ratio.kind);
    Rng rng(static_cast<uint64_t>(ratio.sourceUnit) * 131 + 7);
    for (int c = 0; c < 2600; ++c) {
      const int maxUnits = kScalingMaxWidth / ratio.sourceUnit;
      const int units = c < 8 ? (c < 4 ? 1 + c : maxUnits - c + 4) : rng.Range(1, c % 50 == 0 ? maxUnits : 300);
      const int s = units * ratio.sourceUnit, d = units * ratio.destinationUnit;
      std::vector<uint8_t> row(s);
      FillRow(rng, row.data(), s, c % 7);
      const std::vector<uint8_t> got = ScaleRow(scaler, row, d, c % 16);
      ASSERT_EQ(got, FixedModel(ratio.kind, row.data(), d, s)) << "S " << s << " D " << d << " case " << c;
    }
  }
}

TEST(ScalingConvertersSse2, CubicScalerFollowsTheRuleWithItsCache) {
  Rng rng(4401);
  CacheModel cache;
  LineScalerFn* scaler = Super_Scale_Down_Line_XX_CubicSpline_INTEL;
  for (int c = 0; c < 4000; ++c) {
    int s = c % 40 == 0 ? rng.Range(1, kScalingMaxWidth) : rng.Range(1, 1500);
    int d = rng.Range(1, s);
    if (c % 5 == 1) s = 720, d = rng.Range(1, 720);
    if (c % 11 == 3) d = s;
    std::vector<uint8_t> row(s);
    FillRow(rng, row.data(), s, c % 7);
    auto [td, ts] = cache.Use(d, s);
    ASSERT_EQ(ScaleRow(scaler, row, d, c % 16), CubicModel(row.data(), d, s, td, ts)) << "S " << s << " D " << d;
    if (s % 2 == 0 && d % 2 == 0 && c % 3 == 0) {
      // The chroma row after its luma row: the luma tables serve it.
      std::vector<uint8_t> half(row.begin(), row.begin() + s / 2);
      auto [hd, hs] = cache.Use(d / 2, s / 2);
      ASSERT_EQ(ScaleRow(scaler, half, d / 2, 3), CubicModel(half.data(), d / 2, s / 2, hd, hs)) << "S " << s;
    }
  }
}

TEST(ScalingConvertersSse2, ScalerChoiceTable) {
  const struct {
    int s, d;
    LineScalerKind kind;
  } cases[] = {{1920, 1280, LineScalerKind::kTwoThirds},  {1280, 640, LineScalerKind::kHalf},
               {1280, 800, LineScalerKind::kFiveEighths}, {1280, 960, LineScalerKind::kThreeQuarters},
               {1440, 720, LineScalerKind::kHalf},        {720, 640, LineScalerKind::kCubic},
               {720, 360, LineScalerKind::kCubic},        {1920, 1000, LineScalerKind::kCubic}};
  for (const auto& c : cases) EXPECT_EQ(SSE2_ChooseLineScaler(c.s, c.d), c.kind) << c.s << " to " << c.d;
}

TEST(ScalingConvertersSse2, WorkedExamples) {
  // A row alternating 0 and 255 halved: the edges repeat their end samples.
  std::vector<uint8_t> row(64);
  for (int k = 0; k < 64; ++k) row[k] = (k & 1) ? 255 : 0;
  const std::vector<uint8_t> got = ScaleRow(SSE2_Super_Scale_Down_Line_12, row, 32, 0);
  EXPECT_EQ(got[0], 147);
  for (int i = 1; i <= 30; ++i) EXPECT_EQ(got[i], 128) << i;
  EXPECT_EQ(got[31], 108);

  // A constant row stays constant through every scaler.
  for (int value : {0, 77, 255}) {
    const std::vector<uint8_t> flat(240, static_cast<uint8_t>(value));
    EXPECT_EQ(ScaleRow(SSE2_Super_Scale_Down_Line_12, flat, 120, 1), std::vector<uint8_t>(120, value));
    EXPECT_EQ(ScaleRow(SSE2_Super_Scale_Down_Line_58, flat, 150, 2), std::vector<uint8_t>(150, value));
    EXPECT_EQ(ScaleRow(SSE2_Super_Scale_Down_Line_23, flat, 160, 3), std::vector<uint8_t>(160, value));
    EXPECT_EQ(ScaleRow(SSE2_Super_Scale_Down_Line_34, flat, 180, 4), std::vector<uint8_t>(180, value));
    EXPECT_EQ(ScaleRow(Super_Scale_Down_Line_XX_CubicSpline_INTEL, flat, 203, 5), std::vector<uint8_t>(203, value));
  }

  // Equal widths copy the row.
  Rng rng(9);
  std::vector<uint8_t> random(720);
  FillRow(rng, random.data(), 720, 9);
  EXPECT_EQ(ScaleRow(Super_Scale_Down_Line_XX_CubicSpline_INTEL, random, 720, 0), random);
}

TEST(ScalingConvertersSse2, CubicCacheIsRebuiltOnlyForUnrelatedWidths) {
  std::vector<uint8_t> row(1000, 50), out(1000);
  Super_Scale_Down_Line_XX_CubicSpline_INTEL(out.data(), row.data(), 611, 997);
  const int before = SSE2_CubicCacheRebuilds();
  Super_Scale_Down_Line_XX_CubicSpline_INTEL(out.data(), row.data(), 640, 720);
  EXPECT_EQ(SSE2_CubicCacheRebuilds(), before + 1);
  Super_Scale_Down_Line_XX_CubicSpline_INTEL(out.data(), row.data(), 320, 360);
  Super_Scale_Down_Line_XX_CubicSpline_INTEL(out.data(), row.data(), 640, 720);
  EXPECT_EQ(SSE2_CubicCacheRebuilds(), before + 1) << "a chroma row after its luma row rebuilt the tables";
  Super_Scale_Down_Line_XX_CubicSpline_INTEL(out.data(), row.data(), 500, 720);
  EXPECT_EQ(SSE2_CubicCacheRebuilds(), before + 2);
}

// A UYVY frame whose luma in row k is k and whose chroma in row k is
// 2k (U) and 2k + 1 (V), so each output row names its source rows.
std::vector<uint8_t> NumberedFrame(int w, int h) {
  std::vector<uint8_t> f(static_cast<size_t>(2 * w) * h);
  for (int r = 0; r < h; ++r) {
    for (int p = 0; p < w / 2; ++p) {
      uint8_t* q = f.data() + static_cast<size_t>(r) * 2 * w + 4 * p;
      q[0] = static_cast<uint8_t>(2 * r), q[1] = static_cast<uint8_t>(r), q[2] = static_cast<uint8_t>(2 * r + 1),
      q[3] = static_cast<uint8_t>(r);
    }
  }
  return f;
}

TEST(ScalingConvertersSse2, FrameKernelsChooseTheirSourceRows) {
  const int w = 64;
  {  // Height halved: both rows of a pair come from one field.
    std::vector<uint8_t> f = NumberedFrame(w, 40);
    std::vector<uint8_t> y(w * 20), u(w / 2 * 10), v(w / 2 * 10);
    SSE2_UYVYToYUV420S(f.data(), y.data(), u.data(), v.data(), w, 40, w, 20, 2 * w);
    EXPECT_EQ(y[0], 0);
    EXPECT_EQ(y[w], 2);
    EXPECT_EQ(u[0], 2);  // mean of 0 and 4
    EXPECT_EQ(v[0], 3);  // mean of 1 and 5, rounded up
    EXPECT_EQ(y[2 * w], 4);
    EXPECT_EQ(y[3 * w], 6);
  }
  {  // 1080 rows to 720: rows 4 and 5 from source rows 6 and 7.
    std::vector<uint8_t> f = NumberedFrame(w, 108);
    std::vector<uint8_t> y(w * 72), u(w / 2 * 36), v(w / 2 * 36);
    SSE2_UYVYToYUV420S(f.data(), y.data(), u.data(), v.data(), w, 108, w, 72, 2 * w);
    EXPECT_EQ(y[4 * w], 6);
    EXPECT_EQ(y[5 * w], 7);
    std::vector<uint8_t> y2(w * 72), u2(w / 2 * 72), v2(w / 2 * 72);
    SSE2_UYVYToYUV422S(f.data(), y2.data(), u2.data(), v2.data(), w, 108, w, 72, 2 * w);
    for (int r = 0; r < 72; ++r) {
      EXPECT_EQ(y2[r * w], r * 108 / 72) << r;
      EXPECT_EQ(u2[r * w / 2], 2 * (r * 108 / 72)) << r;
    }
  }
}

// One frame scaled 1440x64 -> 720x48 (1/2 scaler) or 720x64 -> 640x64
// (cubic), whole in one call and in eight bands on eight threads.
TEST(ScalingConvertersSse2, EightThreadsScalingBandsEqualOneThread) {
  const struct {
    int sw, dw;
  } sizes[] = {{1440, 720}, {720, 640}};
  for (const auto& size : sizes) {
    const int h = 64;
    Rng rng(static_cast<uint64_t>(size.sw));
    std::vector<uint8_t> frame(static_cast<size_t>(2 * size.sw) * h);
    for (uint8_t& b : frame) b = rng.Byte();
    const size_t ySize = static_cast<size_t>(size.dw) * h, cSize = ySize / 4;
    std::vector<uint8_t> y1(ySize), u1(cSize), v1(cSize), y8(ySize), u8(cSize), v8(cSize);
    SSE2_UYVYToYUV420S(frame.data(), y1.data(), u1.data(), v1.data(), size.sw, h, size.dw, h, 2 * size.sw);
    std::vector<std::thread> threads;
    const int band = h / 8;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        const size_t row = static_cast<size_t>(t) * band;
        SSE2_UYVYToYUV420S(frame.data() + row * 2 * size.sw, y8.data() + row * size.dw,
                           u8.data() + row / 2 * (size.dw / 2), v8.data() + row / 2 * (size.dw / 2), size.sw, band,
                           size.dw, band, 2 * size.sw);
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(y8, y1);
    EXPECT_EQ(u8, u1);
    EXPECT_EQ(v8, v1);
  }
}

}  // namespace
