// Cubic-spline scalers of any ratio, the line up-scalers and the 720-line
// to 1080-line conversion.
#include "image/scale_up.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/log.h"

// Weights for a point r / n of the way from the second tap to the third, scaled so that 32768 is
// one. The factors are formed in float, combined in double and truncated last: one half gives
// 2456, 16380 and -2457. A zero remainder gives zero weights, which reproduces the second tap
// exactly.
SplineWeights SplineWeightsFor(int r, int n) {
  if (n <= 0 || r == 0) return {0, 0, 0};
  const float f = static_cast<float>(r) / static_cast<float>(n);
  const float k1 = f * 2184.0f;
  const float k2 = (f * f) * 6553.0f;
  const float k3 = (f * (f * f)) * 10922.0f;
  const double K1 = k1, K2 = k2, K3 = k3;
  return {static_cast<int>(7.0 * K1 - 4.0 * K2 + K3), static_cast<int>(10.0 * K1 + 5.0 * K2 - 2.0 * K3),
          static_cast<int>(-2.0 * K1 - K2 + K3)};
}

// The weights act on differences between neighbours, so a flat area returns p1 whatever the
// weights are. Taps 0, 0, 100, 100 at one half give s = 1638000 and a delta of 50. The spline can
// overshoot, hence the clamp.
uint8_t CubicSplineStep(int p0, int p1, int p2, int p3, const SplineWeights& w) {
  const int32_t s = w.w0 * (p1 - p0) + w.w1 * (p2 - p1) + w.w2 * (p3 - p2);
  // The negative branch shifts a positive number, so halves round away from zero on both sides:
  // 16384 gives 1 and -16384 gives -1.
  const int delta = s >= 0 ? (s + 16384) >> 15 : -((16384 - s) >> 15);
  return static_cast<uint8_t>(std::clamp(p1 + delta, 0, 255));
}

namespace {

// The two limits may come in either order.
inline uint8_t Bound(int value, int a, int b) { return static_cast<uint8_t>(std::max(std::min(value, std::max(a, b)), std::min(a, b))); }
inline uint8_t Bound3(int value, int a, int b, int c) {
  const int lo = std::min({a, b, c}), hi = std::max({a, b, c});
  return static_cast<uint8_t>(std::max(std::min(value, hi), lo));
}

// The taps and weights of destination position g (position rule).
struct Taps {
  int t0, t1, t2, t3;
  SplineWeights w;
};
// Positions are counted in units of 1 / destinationCount of a source sample, so no error builds up
// along the line. From 720 to 1080, g = 2 gives t = 1440, hence sample 1 and remainder 360, one
// third of the way on. Negative positions stick to sample 0. Both counts must be at least 1, which
// the callers check.
Taps TapsFor(int g, int sourceCount, int destinationCount, int offset) {
  const int64_t t = static_cast<int64_t>(offset) + static_cast<int64_t>(sourceCount) * g;
  int64_t k = t >= 0 ? t / destinationCount : 0;
  int64_t r = t >= 0 ? t % destinationCount : 0;
  // With offset 0 the position stays inside the source; a positive offset can pass the end, where
  // the last sample is held with no fraction.
  if (k > sourceCount - 1) {
    k = sourceCount - 1;
    r = 0;
  }
  const int kk = static_cast<int>(k);
  // Taps beyond either edge repeat the edge sample, so no read leaves the source.
  return {std::max(kk - 1, 0), kk, std::min(kk + 1, sourceCount - 1), std::min(kk + 2, sourceCount - 1),
          SplineWeightsFor(static_cast<int>(r), destinationCount)};
}

// How a result is limited: not at all, by the old destination sample and p, or by those two and q.
enum class ClipMode { kNone, kOne, kTwo };

// Shared body of the plane scalers. Source and destination must be separate buffers, since rows
// already written would otherwise be read again as taps. In the clip modes the destination must
// hold a picture on entry, because its old samples are limits.
void VerticalPlane(uint8_t* destination, int destinationStride, const uint8_t* source, int sourceStride, int width,
                   int destinationHeight, int sourceHeight, int offset, ClipMode mode, const uint8_t* p,
                   const uint8_t* q) {
  if (width < 1 || destinationHeight < 1 || sourceHeight < 1) return;
  for (int g = 0; g < destinationHeight; ++g) {
    const Taps t = TapsFor(g, sourceHeight, destinationHeight, offset);
    const uint8_t* l0 = source + static_cast<ptrdiff_t>(t.t0) * sourceStride;
    const uint8_t* l1 = source + static_cast<ptrdiff_t>(t.t1) * sourceStride;
    const uint8_t* l2 = source + static_cast<ptrdiff_t>(t.t2) * sourceStride;
    const uint8_t* l3 = source + static_cast<ptrdiff_t>(t.t3) * sourceStride;
    uint8_t* out = destination + static_cast<ptrdiff_t>(g) * destinationStride;
    for (int x = 0; x < width; ++x) {
      const uint8_t v = CubicSplineStep(l0[x], l1[x], l2[x], l3[x], t.w);
      // p and q are indexed with the destination's stride, so they must have its layout. They are
      // not touched in mode kNone, which is why null is passed there.
      const ptrdiff_t b = static_cast<ptrdiff_t>(g) * destinationStride + x;
      if (mode == ClipMode::kNone) {
        out[x] = v;
      } else if (mode == ClipMode::kOne) {
        out[x] = Bound(v, out[x], p[b]);
      } else {
        out[x] = Bound3(v, out[x], p[b], q[b]);
      }
    }
  }
}

}  // namespace

// The caller chooses the four lines and the weights, so edge handling is up to the caller too; l1
// and l2 are the lines on either side of the wanted position.
void Vertical_Super_Scale_Line_XX_CubicSpline(uint8_t* destination, const uint8_t* l0, const uint8_t* l1,
                                              const uint8_t* l2, const uint8_t* l3, int count, int w0, int w1,
                                              int w2) {
  const SplineWeights w{w0, w1, w2};
  for (int i = 0; i < count; ++i) destination[i] = CubicSplineStep(l0[i], l1[i], l2[i], l3[i], w);
}

// The old contents of destination are one limit and x the other: a spline value of 130 with 90
// already there and 120 in x is stored as 120.
void Vertical_Super_Scale_Line_XX_CubicSpline_Clip(uint8_t* destination, const uint8_t* l0, const uint8_t* l1,
                                                   const uint8_t* l2, const uint8_t* l3, int count, int w0, int w1,
                                                   int w2, const uint8_t* x) {
  const SplineWeights w{w0, w1, w2};
  for (int i = 0; i < count; ++i) {
    destination[i] = Bound(CubicSplineStep(l0[i], l1[i], l2[i], l3[i], w), destination[i], x[i]);
  }
}

void Vertical_Super_Scale_Line_XX_CubicSpline_Clip3(uint8_t* destination, const uint8_t* l0, const uint8_t* l1,
                                                    const uint8_t* l2, const uint8_t* l3, int count, int w0,
                                                    int w1, int w2, const uint8_t* x, const uint8_t* y) {
  const SplineWeights w{w0, w1, w2};
  for (int i = 0; i < count; ++i) {
    destination[i] = Bound3(CubicSplineStep(l0[i], l1[i], l2[i], l3[i], w), destination[i], x[i], y[i]);
  }
}

// Produces two lines at once, one quarter and three quarters of the way from l1 to l2, as doubling
// the height requires.
void Vertical_Super_Scale_CubicSpline(uint8_t* first, uint8_t* second, const uint8_t* l0, const uint8_t* l1,
                                      const uint8_t* l2, const uint8_t* l3, int count) {
  // The factors of the quarter positions, truncated before they are combined.
  auto combine = [](int k1, int k2, int k3) {
    // Combining truncated factors gives slightly different weights from SplineWeightsFor: the
    // quarter comes out as 2356, 7165 and -1331 here, against 2354, 7166 and -1330 there.
    return SplineWeights{7 * k1 - 4 * k2 + k3, 10 * k1 + 5 * k2 - 2 * k3, -2 * k1 - k2 + k3};
  };
  const SplineWeights quarter = combine(546, 409, 170);
  const SplineWeights threeQuarters = combine(1638, 3686, 4607);
  for (int i = 0; i < count; ++i) {
    first[i] = CubicSplineStep(l0[i], l1[i], l2[i], l3[i], quarter);
    second[i] = CubicSplineStep(l0[i], l1[i], l2[i], l3[i], threeQuarters);
  }
}

void Vertical_Super_Scale_XX_CubicSpline(uint8_t* destination, const uint8_t* source, int width, int stride,
                                         int destinationHeight, int sourceHeight, int offset) {
  VerticalPlane(destination, stride, source, stride, width, destinationHeight, sourceHeight, offset, ClipMode::kNone,
                nullptr, nullptr);
}

// Differs from the version above only in taking separate strides, which lets it write into a
// packed temporary or to every second line.
void Vertical_Super_Scale_XX_CubicSpline2(uint8_t* destination, const uint8_t* source, int width,
                                          int destinationStride, int sourceStride, int destinationHeight,
                                          int sourceHeight, int offset) {
  VerticalPlane(destination, destinationStride, source, sourceStride, width, destinationHeight, sourceHeight, offset,
                ClipMode::kNone, nullptr, nullptr);
}

void Vertical_Super_Scale_XX_CubicSpline_Clip(uint8_t* destination, const uint8_t* source, int width, int stride,
                                              int destinationHeight, int sourceHeight, int offset,
                                              const uint8_t* p) {
  VerticalPlane(destination, stride, source, stride, width, destinationHeight, sourceHeight, offset, ClipMode::kOne,
                p, nullptr);
}

void Vertical_Super_Scale_XX_CubicSpline_Clip3(uint8_t* destination, const uint8_t* source, int width, int stride,
                                               int destinationHeight, int sourceHeight, int offset,
                                               const uint8_t* p, const uint8_t* q) {
  VerticalPlane(destination, stride, source, stride, width, destinationHeight, sourceHeight, offset, ClipMode::kTwo,
                p, q);
}

// Transposes without mirroring: the sample at row 2, column 5 goes to row 5, column 2. The
// destination therefore has as many rows as the source has columns, and its stride must be at
// least rows.
void FlipBuffer(uint8_t* destination, const uint8_t* source, int columns, int rows, int destinationStride,
                int sourceStride) {
  // 16 x 16 blocks keep both the reads and the writes within cache lines.
  for (int r0 = 0; r0 < rows; r0 += 16) {
    for (int c0 = 0; c0 < columns; c0 += 16) {
      const int rEnd = std::min(r0 + 16, rows), cEnd = std::min(c0 + 16, columns);
      for (int c = c0; c < cEnd; ++c) {
        for (int r = r0; r < rEnd; ++r) {
          destination[static_cast<ptrdiff_t>(c) * destinationStride + r] =
              source[static_cast<ptrdiff_t>(r) * sourceStride + c];
        }
      }
    }
  }
}

// Applies the position rule along each row directly: the same samples as a
// transposed vertical pass, at any ratio and height.
void Horizontal_Super_Scale_XX_CubicSpline(uint8_t* destination, const uint8_t* source, int destinationWidth,
                                           int sourceWidth, int offset, int height, int destinationStride) {
  if (destinationWidth < 1 || sourceWidth < 1 || height < 1) return;
  // Taps depend on the column alone, so they are worked out once and shared by all rows.
  std::vector<Taps> taps(static_cast<size_t>(destinationWidth));
  for (int h = 0; h < destinationWidth; ++h) taps[static_cast<size_t>(h)] = TapsFor(h, sourceWidth, destinationWidth, offset);
  for (int row = 0; row < height; ++row) {
    // Source rows are taken as packed at sourceWidth; only the destination has a stride of its
    // own.
    const uint8_t* s = source + static_cast<ptrdiff_t>(row) * sourceWidth;
    uint8_t* out = destination + static_cast<ptrdiff_t>(row) * destinationStride;
    for (int h = 0; h < destinationWidth; ++h) {
      const Taps& t = taps[static_cast<size_t>(h)];
      out[h] = CubicSplineStep(s[t.t0], s[t.t1], s[t.t2], s[t.t3], t.w);
    }
  }
}

// ---------------------------------------------------------------------------
// Cached line scalers.
// ---------------------------------------------------------------------------

namespace {

// Position table for one pair of widths, kept between calls. Src_Wo and Dst_Wo are its key, and
// the zeros they start with match no valid request, so the first use builds it. The fraction is
// below 1, which keeps the three factors within 16 bits.
struct LineCache {
  int Src_Wo = 0;
  int Dst_Wo = 0;
  int16_t uSrc_Index[kLineScalerMaxWidth] = {};
  int16_t uK1[kLineScalerMaxWidth] = {};
  int16_t uK2[kLineScalerMaxWidth] = {};
  int16_t uK3[kLineScalerMaxWidth] = {};
  uint16_t uCounter[kLineScalerMaxWidth] = {};
  int builds = 0;
};

// The key does not record the direction, and down-scaling starts from a different position, so it
// needs a table of its own.
LineCache upCache, upLess4Cache, downCache;

// Scales one line from the cached table, rebuilding it when the widths do not fit. Invalid widths
// return quietly and too wide ones are logged; in both cases the destination keeps its contents.
void CachedScale(LineCache& cache, bool down, uint8_t* destination, const uint8_t* source, int dw, int sw) {
  if (dw <= 0 || sw <= 0) return;
  if (dw > kLineScalerMaxWidth || sw > kLineScalerMaxWidth) {
    PrintLogEcho("Line scaler: %d to %d samples is wider than %d, not scaled", sw, dw, kLineScalerMaxWidth);
    return;
  }
  const bool same = cache.Src_Wo == sw && cache.Dst_Wo == dw;
  // A table for twice both widths also serves, since its first dw entries describe the same
  // positions. After luma 1440 to 1920, chroma 720 to 960 finds entry 1 at 2160 / 1920 = 1.125,
  // the same as 1080 / 960. Without this, alternating luma and chroma lines would rebuild the
  // table on each line.
  const bool half = cache.Src_Wo == 2 * sw && cache.Dst_Wo == 2 * dw;
  if (!same && !half) {
    cache.Src_Wo = sw;
    cache.Dst_Wo = dw;
    std::memset(cache.uCounter, 0, sizeof cache.uCounter);
    // Starting position in units of 1 / dw. Down from 1920 to 960 it is 480, so the first output
    // lies midway between samples 0 and 1. Up from 960 to 1920 it is also 480, which puts the
    // outputs at 0.25, 0.75, 1.25 and so on.
    const int t0 = down ? (sw - dw) / 2 : sw / 2;
    for (int i = 0; i < dw; ++i) {
      const int t = t0 + i * sw;
      cache.uSrc_Index[i] = static_cast<int16_t>(t / dw);
      const float f = static_cast<float>(t % dw) / static_cast<float>(dw);
      cache.uK1[i] = static_cast<int16_t>(static_cast<int>(f * 2184.0f));
      cache.uK2[i] = static_cast<int16_t>(static_cast<int>((f * f) * 6553.0f));
      cache.uK3[i] = static_cast<int16_t>(static_cast<int>((f * (f * f)) * 10922.0f));
      ++cache.uCounter[std::clamp<int>(cache.uSrc_Index[i], 0, kLineScalerMaxWidth - 1)];
    }
    ++cache.builds;
  }
  for (int i = 0; i < dw; ++i) {
    // The stored index is limited to the current source width, and missing neighbours repeat the
    // nearest sample there is.
    const int k = std::clamp<int>(cache.uSrc_Index[i], 0, sw - 1);
    const int p1 = source[k];
    const int p0 = k == 0 ? p1 : source[k - 1];
    const int p2 = k + 1 < sw ? source[k + 1] : p1;
    const int p3 = k + 2 < sw ? source[k + 2] : p2;
    const int K1 = cache.uK1[i], K2 = cache.uK2[i], K3 = cache.uK3[i];
    destination[i] =
        CubicSplineStep(p0, p1, p2, p3, {7 * K1 - 4 * K2 + K3, 10 * K1 + 5 * K2 - 2 * K3, -2 * K1 - K2 + K3});
  }
}

// Fixed-ratio scaler: destination sample j sits at source position
// (a j + b) / d; the weights of each fraction are built in.
struct FixedRatio {
  int a, b, d;
  SplineWeights weights[16];  // by the fraction's numerator over d
};

// Walks the line with integer steps instead of a division per sample. With the 3 to 2 table the
// positions are 1/6, 5/6 and 9/6; the last becomes k = 1, r = 3, and after three outputs k has
// advanced by two samples.
void ScaleFixed(const FixedRatio& ratio, uint8_t* destination, const uint8_t* source, int destinationLength,
                int sourceLength) {
  if (destinationLength <= 0 || sourceLength <= 0) return;
  auto at = [&](int i) { return static_cast<int>(source[std::clamp(i, 0, sourceLength - 1)]); };
  // The position's integer part k and fraction r / d, stepped by a / d.
  int k = ratio.b / ratio.d;
  int r = ratio.b % ratio.d;
  for (int j = 0; j < destinationLength; ++j) {
    // All four taps lie inside the line here and are read directly; near the ends each index is
    // clamped, which also covers a destination longer than the ratio accounts for.
    if (k >= 1 && k + 2 < sourceLength) {
      const uint8_t* p = source + k;
      destination[j] = CubicSplineStep(p[-1], p[0], p[1], p[2], ratio.weights[r]);
    } else {
      destination[j] = CubicSplineStep(at(k - 1), at(k), at(k + 1), at(k + 2), ratio.weights[r]);
    }
    r += ratio.a;
    while (r >= ratio.d) {
      r -= ratio.d;
      ++k;
    }
  }
}

// In all four tables a and d are even and b is odd, so the remainder is always odd and the empty
// even slots are never used. Here the remainders alternate between 1 and 3, which are positions
// 0.25 and 0.75.
const FixedRatio kUp21 = {2, 1, 4, {{}, {2354, 7168, -1331}, {}, {1331, 25600, -2354}}};
const FixedRatio kUp32 = {4, 1, 6, {{}, {1870, 4449, -860}, {}, {2457, 16384, -2457}, {}, {859, 28318, -1871}}};
// Remainders run 3, 1, 7, 5 and then repeat, giving four outputs for three source samples.
const FixedRatio kUp43 = {
    6, 3, 8, {{}, {1523, 3200, -627}, {}, {2624, 11648, -1983}, {}, {1983, 21120, -2624}, {}, {627, 29568, -1522}}};
const FixedRatio kUp85 = {10,
                          5,
                          16,
                          {{},
                           {855, 1488, -296},
                           {},
                           {2018, 5104, -977},
                           {},
                           {2551, 9360, -1672},
                           {},
                           {2587, 14000, -2251},
                           {},
                           {2251, 18768, -2586},
                           {},
                           {1672, 23408, -2551},
                           {},
                           {977, 27664, -2017},
                           {},
                           {296, 31280, -856}}};

}  // namespace

// The counters show whether a run of calls reuses its tables or keeps rebuilding them.
LineCacheBuilds LineCacheBuildCount() { return {upCache.builds, upLess4Cache.builds, downCache.builds}; }

void Super_Scale_Up_Line_XX_CubicSpline_less4(uint8_t* destination, const uint8_t* source, int destinationLength,
                                              int sourceLength) {
  CachedScale(upLess4Cache, false, destination, source, destinationLength, sourceLength);
}

// The division truncates, so any ratio below 4 goes to the less4 table: 1920 from 500 does, 1920
// from 480 does not. Both paths compute the same samples and differ only in the table they occupy.
// A source length of zero skips the division and is turned away by CachedScale.
void Super_Scale_Up_Line_XX_CubicSpline(uint8_t* destination, const uint8_t* source, int destinationLength,
                                        int sourceLength) {
  if (sourceLength > 0 && destinationLength / sourceLength <= 3) {
    Super_Scale_Up_Line_XX_CubicSpline_less4(destination, source, destinationLength, sourceLength);
    return;
  }
  CachedScale(upCache, false, destination, source, destinationLength, sourceLength);
}

void xSuper_Scale_Down_Line_XX_CubicSpline_INTEL(uint8_t* destination, const uint8_t* source, int destinationLength,
                                                 int sourceLength) {
  CachedScale(downCache, true, destination, source, destinationLength, sourceLength);
}

void Super_Scale_Up_Line_XX(uint8_t* destination, const uint8_t* source, int destinationLength, int sourceLength) {
  // A 352-sample line becomes 704 samples and a black right margin (a
  // 176-sample chroma line 352 and a neutral one) inside the destination
  // width the caller gave; the margins are written only then.
  int width = destinationLength;
  // 704 and 352 keep the ratio at exactly 2 to 1, leaving 16 margin samples of 0 or 8 of 128.
  if (width == 720 && sourceLength == 352) width = 704;
  if (width == 360 && sourceLength == 176) width = 352;
  Super_Scale_Up_Line_XX_CubicSpline(destination, source, width, sourceLength);
  if (width != destinationLength) std::memset(destination + width, width == 704 ? 0 : 128, destinationLength - width);
}

void Super_Scale_Up_Line_21(uint8_t* d, const uint8_t* s, int dl, int sl) { ScaleFixed(kUp21, d, s, dl, sl); }
void Super_Scale_Up_Line_32(uint8_t* d, const uint8_t* s, int dl, int sl) { ScaleFixed(kUp32, d, s, dl, sl); }
void Super_Scale_Up_Line_43(uint8_t* d, const uint8_t* s, int dl, int sl) { ScaleFixed(kUp43, d, s, dl, sl); }
void Super_Scale_Up_Line_85(uint8_t* d, const uint8_t* s, int dl, int sl) { ScaleFixed(kUp85, d, s, dl, sl); }

// Scales widths only, on packed planes, and returns 1 on both paths. The general scaler puts its
// first output exactly on source sample 0, while the fixed ones start a fraction in, such as 1/6
// for 3 to 2, so the choice of path also shifts the picture slightly.
int Super_Scale_Up_Hor(uint8_t* dy, uint8_t* du, uint8_t* dv, int dw, int, const uint8_t* sy, const uint8_t* su,
                       const uint8_t* sv, int sw, int lumaRows, int is422) {
  const int chromaRows = is422 != 0 ? lumaRows : lumaRows / 2;
  LineScalerFn* scaler = nullptr;
  // Ratios are compared by cross multiplication, so no truncated quotient can pass for a match:
  // 1152 to 1920 fails each test and goes to the general scaler. The 3 to 2 scaler is used for a
  // width of 1920 only.
  if (dw == 2 * sw) {
    scaler = Super_Scale_Up_Line_21;
  } else if (5 * dw == 8 * sw) {
    scaler = Super_Scale_Up_Line_85;
  } else if (2 * dw == 3 * sw && dw == 1920) {
    scaler = Super_Scale_Up_Line_32;
  } else if (3 * dw == 4 * sw) {
    scaler = Super_Scale_Up_Line_43;
  }
  if (scaler == nullptr) {
    Horizontal_Super_Scale_XX_CubicSpline(dy, sy, dw, sw, 0, lumaRows, dw);
    Horizontal_Super_Scale_XX_CubicSpline(du, su, dw / 2, sw / 2, 0, chromaRows, dw / 2);
    Horizontal_Super_Scale_XX_CubicSpline(dv, sv, dw / 2, sw / 2, 0, chromaRows, dw / 2);
    return 1;
  }
  for (int r = 0; r < lumaRows; ++r) {
    scaler(dy + static_cast<ptrdiff_t>(r) * dw, sy + static_cast<ptrdiff_t>(r) * sw, dw, sw);
  }
  for (uint8_t* plane : {du, dv}) {
    const uint8_t* source = plane == du ? su : sv;
    for (int r = 0; r < chromaRows; ++r) {
      scaler(plane + static_cast<ptrdiff_t>(r) * (dw / 2), source + static_cast<ptrdiff_t>(r) * (sw / 2), dw / 2,
             sw / 2);
    }
  }
  return 1;
}

// Makes three lines out of four line steps: 1/6 past l1, halfway between l2 and l3, and 5/6 past
// l3. These points are 4/3 of a line apart, which turns 720 lines into the 540 of one field. The
// weights are those of the 3 to 2 line table.
void Super_Scale_x720_x1080(uint8_t* t0, uint8_t* t1, uint8_t* t2, const uint8_t* l0, const uint8_t* l1,
                            const uint8_t* l2, const uint8_t* l3, const uint8_t* l4, const uint8_t* l5, int count) {
  const SplineWeights a{1870, 4449, -860}, b{2457, 16384, -2457}, c{859, 28318, -1871};
  for (int i = 0; i < count; ++i) {
    t0[i] = CubicSplineStep(l0[i], l1[i], l2[i], l3[i], a);
    t1[i] = CubicSplineStep(l1[i], l2[i], l3[i], l4[i], b);
    t2[i] = CubicSplineStep(l2[i], l3[i], l4[i], l5[i], c);
  }
}

// Runs the same loop as the scaler below, so a caller can learn how many rows it will write. The
// result is three rows per started group of four: 720 gives 180 passes and 540 rows, and 718 gives
// 540 as well.
int FieldRowsFor720(int height) {
  if (height <= 0) return 0;
  int passes = 0;
  for (int e = -1;; e += 4) {
    ++passes;
    if (e + 5 >= height) break;
  }
  return 3 * passes;
}

// Fills every second destination row, starting at the first, so a second call begun one row lower
// can supply the other field. The vertical step goes through three temporary lines, which scaler
// then widens to pitch samples; pitch is thus both the row distance and the output width.
void Scale_1280x720_To_1920x1080_Z(uint8_t* destination, int pitch, const uint8_t* source, int sourceWidth,
                                   int sourceHeight, LineScalerFn* scaler) {
  if (sourceWidth <= 0 || sourceHeight <= 0 || pitch <= 0 || scaler == nullptr) return;
  std::vector<uint8_t> lines(3 * static_cast<size_t>(sourceWidth));
  uint8_t* t[3] = {lines.data(), lines.data() + sourceWidth, lines.data() + 2 * sourceWidth};
  auto row = [&](int r) {
    // The first pass asks for row -1 and the last may ask for rows past the end; both get the
    // nearest edge row.
    return source + static_cast<ptrdiff_t>(std::clamp(r, 0, sourceHeight - 1)) * sourceWidth;
  };
  for (int e = -1;; e += 4) {
    Super_Scale_x720_x1080(t[0], t[1], t[2], row(e), row(e + 1), row(e + 2), row(e + 3), row(e + 4), row(e + 5),
                           sourceWidth);
    for (int n = 0; n < 3; ++n) scaler(destination + static_cast<ptrdiff_t>(2 * n) * pitch, t[n], pitch, sourceWidth);
    // Three rows at a distance of two have been written, so the next group starts six rows down.
    destination += static_cast<ptrdiff_t>(6) * pitch;
    if (e + 5 >= sourceHeight) break;
  }
}

// Interleaves two pictures: the a planes fill rows 0, 2, 4 and the b planes rows 1, 3, 5. Chroma
// uses half the pitch and width, and half the height unless is422 is set; 360 chroma rows become
// 270 per field, 540 together.
void Scale_ANYx720_To_1920x1080(uint8_t* dy, uint8_t* du, uint8_t* dv, int pitch, int, const uint8_t* ay,
                                const uint8_t* au, const uint8_t* av, const uint8_t* by, const uint8_t* bu,
                                const uint8_t* bv, int sw, int sh, int is422, LineScalerFn* scaler) {
  const int chromaHeight = is422 != 0 ? sh : sh / 2;
  Scale_1280x720_To_1920x1080_Z(dy, pitch, ay, sw, sh, scaler);
  Scale_1280x720_To_1920x1080_Z(dy + pitch, pitch, by, sw, sh, scaler);
  Scale_1280x720_To_1920x1080_Z(du, pitch / 2, au, sw / 2, chromaHeight, scaler);
  Scale_1280x720_To_1920x1080_Z(du + pitch / 2, pitch / 2, bu, sw / 2, chromaHeight, scaler);
  Scale_1280x720_To_1920x1080_Z(dv, pitch / 2, av, sw / 2, chromaHeight, scaler);
  Scale_1280x720_To_1920x1080_Z(dv + pitch / 2, pitch / 2, bv, sw / 2, chromaHeight, scaler);
}

void Scale_x720_To_1920x1080(uint8_t* dy, uint8_t* du, uint8_t* dv, int pitch, int ignored, const uint8_t* ay,
                             const uint8_t* au, const uint8_t* av, const uint8_t* by, const uint8_t* bu,
                             const uint8_t* bv, int sw, int sh, int is422) {
  // Only the widths that a fixed scaler brings to 1920 are handled, 960 by 2 and 1280 by 3/2; for
  // other widths the destination is left untouched.
  LineScalerFn* scaler = sw == 960 ? Super_Scale_Up_Line_21 : sw == 1280 ? Super_Scale_Up_Line_32 : nullptr;
  if (scaler == nullptr) return;
  Scale_ANYx720_To_1920x1080(dy, du, dv, pitch, ignored, ay, au, av, by, bu, bv, sw, sh, is422, scaler);
}
