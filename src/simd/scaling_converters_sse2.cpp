// SSE2 scaling converters. Every line scaler works in two passes: one over
// the source row, which widens it to 16 bits, forms the differences once
// and lays out, per source position k, the two 16-bit pairs its outputs
// multiply (fixed ratios: (d_k, d_(k+1)) and (d_(k+2), x_k); cubic:
// (A1, A2) and (A3, x_k)); and one over the outputs, which fetches the
// pairs of four positions at a time, multiply-adds them with the output's
// weight pairs, rounds through the sign mask without a branch and packs 16
// outputs a step. The per-output weights are kept per thread: for the
// fixed ratios the plans of the last two width pairs (built from one
// period of phases), for the cubic scaler its coefficient cache.
#include "simd/scaling_converters_sse2.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <numeric>

#include "simd/converters_sse2.h"
#include "simd/simd_load_store.h"

namespace {

using simd::Load16;
using simd::Store16;

constexpr int kMax = kScalingMaxWidth;
// Room past the row for the vector passes, which run in whole steps.
constexpr int kPad = 32;

// Per-output plan: source index and the two weight pairs, each pair two
// 16-bit weights in one 32-bit lane (the second pair's upper weight is 0,
// so the sample sharing its lane adds nothing to the sum).
struct alignas(16) OutputPlan {
  int32_t n[kMax + kPad];
  int32_t w01[kMax + kPad];
  int32_t w2[kMax + kPad];
};

// Per-source-position pairs of one row.
struct alignas(16) RowPairs {
  int16_t x[kMax + kPad];  // x[j] = x_(j-1), edges repeated
  int16_t d[kMax + kPad];  // d[k] = x_k - x_(k-1)
  int32_t pa[kMax + kPad];
  int32_t pb[kMax + kPad];
};

int32_t PackPair(int lo, int hi) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(lo)) |
                              (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16));
}

// Widens the row and forms its differences, leaving x and d defined up to
// kPad entries past the row.
void Differences(RowPairs& r, const uint8_t* source, int s) {
  const __m128i zero = _mm_setzero_si128();
  r.x[0] = source[0];
  int k = 0;
  for (; k + 8 <= s; k += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r.x + 1 + k), _mm_unpacklo_epi8(simd::Load8(source + k), zero));
  }
  for (; k < s; ++k) r.x[1 + k] = source[k];
  for (int j = s + 1; j < s + kPad; ++j) r.x[j] = source[s - 1];
  for (k = 0; k + 8 <= s + 16; k += 8) {
    const __m128i hi = Load16(r.x + k + 1), lo = Load16(r.x + k);
    Store16(r.d + k, _mm_sub_epi16(hi, lo));
  }
}

void FixedPairs(RowPairs& r, int s) {
  for (int k = 0; k < s; k += 8) {
    const __m128i a = Load16(r.d + k), b = Load16(r.d + k + 1), c = Load16(r.d + k + 2), x = Load16(r.x + k + 1);
    Store16(r.pa + k, _mm_unpacklo_epi16(a, b));
    Store16(r.pa + k + 4, _mm_unpackhi_epi16(a, b));
    Store16(r.pb + k, _mm_unpacklo_epi16(c, x));
    Store16(r.pb + k + 4, _mm_unpackhi_epi16(c, x));
  }
}

void CubicPairs(RowPairs& r, int s) {
  const __m128i c7 = _mm_set1_epi16(7), c10 = _mm_set1_epi16(10), c4 = _mm_set1_epi16(4), c5 = _mm_set1_epi16(5);
  for (int k = 0; k < s; k += 8) {
    const __m128i a = Load16(r.d + k), b = Load16(r.d + k + 1), c = Load16(r.d + k + 2), x = Load16(r.x + k + 1);
    const __m128i c2 = _mm_add_epi16(c, c), b2 = _mm_add_epi16(b, b);
    const __m128i a1 = _mm_sub_epi16(_mm_add_epi16(_mm_mullo_epi16(a, c7), _mm_mullo_epi16(b, c10)), c2);
    const __m128i a2 = _mm_sub_epi16(_mm_sub_epi16(_mm_mullo_epi16(b, c5), _mm_mullo_epi16(a, c4)), c);
    const __m128i a3 = _mm_add_epi16(_mm_sub_epi16(a, b2), c);
    Store16(r.pa + k, _mm_unpacklo_epi16(a1, a2));
    Store16(r.pa + k + 4, _mm_unpackhi_epi16(a1, a2));
    Store16(r.pb + k, _mm_unpacklo_epi16(a3, x));
    Store16(r.pb + k + 4, _mm_unpackhi_epi16(a3, x));
  }
}

__m128i FourOutputs(const RowPairs& r, const OutputPlan& p, int i) {
  const int32_t* n = p.n + i;
  const __m128i pa = _mm_set_epi32(r.pa[n[3]], r.pa[n[2]], r.pa[n[1]], r.pa[n[0]]);
  const __m128i pb = _mm_set_epi32(r.pb[n[3]], r.pb[n[2]], r.pb[n[1]], r.pb[n[0]]);
  const __m128i v = _mm_add_epi32(_mm_madd_epi16(pa, Load16(p.w01 + i)), _mm_madd_epi16(pb, Load16(p.w2 + i)));
  const __m128i sign = _mm_srai_epi32(v, 31);
  const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
  const __m128i rounded = _mm_srli_epi32(_mm_add_epi32(magnitude, _mm_set1_epi32(16384)), 15);
  return _mm_add_epi32(_mm_srli_epi32(pb, 16), _mm_sub_epi32(_mm_xor_si128(rounded, sign), sign));
}

void Interpolate(uint8_t* destination, const RowPairs& r, const OutputPlan& p, int d) {
  for (int i = 0; i < d; i += 16) {
    const __m128i lo = _mm_packs_epi32(FourOutputs(r, p, i), FourOutputs(r, p, i + 4));
    const __m128i hi = _mm_packs_epi32(FourOutputs(r, p, i + 8), FourOutputs(r, p, i + 12));
    const __m128i bytes = _mm_packus_epi16(lo, hi);
    if (i + 16 <= d) {
      Store16(destination + i, bytes);
    } else {
      alignas(16) uint8_t last[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(last), bytes);
      std::memcpy(destination + i, last, static_cast<size_t>(d - i));
    }
  }
}

// Plans past the last output point at position 0 with zero weights, so the
// last step's spare lanes read inside the row pairs.
void ClearPlanTail(OutputPlan& p, int d) {
  for (int i = d; i < ((d + 15) & ~15); ++i) p.n[i] = 0, p.w01[i] = 0, p.w2[i] = 0;
}

struct Phase {
  int num, den;  // phase num / den
  int16_t w0, w1, w2;
};

constexpr Phase kPhases12[] = {{1, 2, 2457, 16384, -2457}};
constexpr Phase kPhases58[] = {{1, 10, 1277, 2490, -491},   {3, 10, 2522, 8913, -1605}, {1, 2, 2457, 16384, -2457},
                               {7, 10, 1605, 23855, -2523}, {9, 10, 491, 30277, -1278}};
constexpr Phase kPhases23[] = {{1, 4, 2354, 7168, -1331}, {3, 4, 1331, 25600, -2354}};
constexpr Phase kPhases34[] = {{1, 6, 1870, 4449, -860}, {1, 2, 2457, 16384, -2457}, {5, 6, 859, 28318, -1871}};

bool WidthsInRange(int d, int s) { return d >= 1 && s >= 1 && d <= kMax && s <= kMax; }

// Fills the plan of a fixed-ratio scaler; false when a position's phase is
// not one of the scaler's (widths of another ratio).
template <size_t N>
bool FixedPlan(OutputPlan& p, const Phase (&phases)[N], int d, int s) {
  const int g = std::gcd(s, d);
  const int period = d / g, advance = s / g;
  const int64_t den = 2 * static_cast<int64_t>(d);
  for (int i = 0; i < std::min(period, d); ++i) {
    const int64_t num = 2 * static_cast<int64_t>(i) * s + s - d;
    if (num < 0) return false;
    const int64_t n = num / den, rem = num % den;
    const Phase* found = nullptr;
    for (const Phase& ph : phases) {
      if (rem * ph.den == ph.num * den) found = &ph;
    }
    if (found == nullptr) return false;
    p.n[i] = static_cast<int32_t>(n);
    p.w01[i] = PackPair(found->w0, found->w1);
    p.w2[i] = PackPair(found->w2, 0);
  }
  for (int i = period; i < d; ++i) {
    p.n[i] = p.n[i - period] + advance;
    p.w01[i] = p.w01[i - period];
    p.w2[i] = p.w2[i - period];
  }
  ClearPlanTail(p, d);
  return true;
}

struct CubicCache {
  int srcWo = 0;
  int dstWo = 0;
  int rebuilds = 0;
  OutputPlan plan;
};

thread_local CubicCache cubicCache;
thread_local RowPairs rowPairs;

// The fixed-ratio plans of this thread's last two width pairs (a frame
// alternates between its luma and its chroma widths).
struct FixedSlot {
  const Phase* phases = nullptr;
  int s = 0, d = 0;
  bool valid = false;
  OutputPlan plan;
};
thread_local FixedSlot fixedSlots[2];
thread_local int fixedNext = 0;

void CubicRebuild(CubicCache& c, int d, int s) {
  c.srcWo = s;
  c.dstWo = d;
  ++c.rebuilds;
  const int q = (s - d) / 2;
  for (int i = 0; i < d; ++i) {
    const int64_t t = q + static_cast<int64_t>(i) * s;
    const int n = static_cast<int>(t / d), r = static_cast<int>(t % d);
    const float f = static_cast<float>(r) / static_cast<float>(d);
    const int k1 = static_cast<int>(f * 2184.0f);
    const int k2 = static_cast<int>((f * f) * 6553.0f);
    const int k3 = static_cast<int>((f * (f * f)) * 10922.0f);
    c.plan.n[i] = std::max(n, 0);
    c.plan.w01[i] = PackPair(k1, k2);
    c.plan.w2[i] = PackPair(k3, 0);
  }
  ClearPlanTail(c.plan, d);
}

template <size_t N>
void FixedScale(const Phase (&phases)[N], uint8_t* destination, const uint8_t* source, int d, int s) {
  if (!WidthsInRange(d, s)) return;
  FixedSlot* slot = nullptr;
  for (FixedSlot& f : fixedSlots) {
    if (f.phases == phases && f.s == s && f.d == d) slot = &f;
  }
  if (slot == nullptr) {
    slot = &fixedSlots[fixedNext];
    fixedNext ^= 1;
    slot->phases = phases;
    slot->s = s;
    slot->d = d;
    slot->valid = FixedPlan(slot->plan, phases, d, s);
  }
  if (!slot->valid) {
    Super_Scale_Down_Line_XX_CubicSpline_INTEL(destination, source, d, s);
    return;
  }
  Differences(rowPairs, source, s);
  FixedPairs(rowPairs, s);
  Interpolate(destination, rowPairs, slot->plan, d);
}

std::atomic<UnpackFrameFn*> twin420{nullptr};
std::atomic<UnpackFrameFn*> twin422{nullptr};

bool FrameInRange(int sw, int sh, int dw, int dh) {
  return sw >= 2 && dw >= 2 && sh >= 1 && dh >= 1 && sw <= kMax && dw <= kMax;
}

}  // namespace

LineScalerKind SSE2_ChooseLineScaler(int s, int d) {
  if (s == 720) return LineScalerKind::kCubic;
  if (2 * d == s) return LineScalerKind::kHalf;
  if (8 * d == 5 * s) return LineScalerKind::kFiveEighths;
  if (3 * d == 2 * s) return LineScalerKind::kTwoThirds;
  if (4 * d == 3 * s) return LineScalerKind::kThreeQuarters;
  return LineScalerKind::kCubic;
}

LineScalerFn* SSE2_LineScaler(LineScalerKind kind) {
  switch (kind) {
    case LineScalerKind::kHalf:
      return SSE2_Super_Scale_Down_Line_12;
    case LineScalerKind::kFiveEighths:
      return SSE2_Super_Scale_Down_Line_58;
    case LineScalerKind::kTwoThirds:
      return SSE2_Super_Scale_Down_Line_23;
    case LineScalerKind::kThreeQuarters:
      return SSE2_Super_Scale_Down_Line_34;
    case LineScalerKind::kCubic:
      break;
  }
  return Super_Scale_Down_Line_XX_CubicSpline_INTEL;
}

void SSE2_Super_Scale_Down_Line_12(uint8_t* destination, const uint8_t* source, int d, int s) {
  FixedScale(kPhases12, destination, source, d, s);
}
void SSE2_Super_Scale_Down_Line_58(uint8_t* destination, const uint8_t* source, int d, int s) {
  FixedScale(kPhases58, destination, source, d, s);
}
void SSE2_Super_Scale_Down_Line_23(uint8_t* destination, const uint8_t* source, int d, int s) {
  FixedScale(kPhases23, destination, source, d, s);
}
void SSE2_Super_Scale_Down_Line_34(uint8_t* destination, const uint8_t* source, int d, int s) {
  FixedScale(kPhases34, destination, source, d, s);
}

void Super_Scale_Down_Line_XX_CubicSpline_INTEL(uint8_t* destination, const uint8_t* source, int d, int s) {
  if (!WidthsInRange(d, s)) return;
  CubicCache& c = cubicCache;
  const bool cached = (c.srcWo == s && c.dstWo == d) || (c.srcWo == 2 * s && c.dstWo == 2 * d);
  if (!cached) CubicRebuild(c, d, s);
  Differences(rowPairs, source, s);
  CubicPairs(rowPairs, s);
  Interpolate(destination, rowPairs, c.plan, d);
}

int SSE2_CubicCacheRebuilds() { return cubicCache.rebuilds; }

void SSE2_UYVYToYUV420S_2Lines_XX(const uint8_t* upper, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int dw,
                                  int stride) {
  alignas(16) uint8_t y0[kMax], y1[kMax], u0[kMax / 2], v0[kMax / 2], u1[kMax / 2], v1[kMax / 2];
  SSE2_UYVYToYUV420_line(upper, y0, u0, v0, sw);
  SSE2_UYVYToYUV420_line(upper + stride, y1, u1, v1, sw);
  const int cw = sw / 2;
  int i = 0;
  for (; i + 16 <= cw; i += 16) {
    Store16(u0 + i, _mm_avg_epu8(Load16(u0 + i), Load16(u1 + i)));
    Store16(v0 + i, _mm_avg_epu8(Load16(v0 + i), Load16(v1 + i)));
  }
  for (; i < cw; ++i) {
    u0[i] = static_cast<uint8_t>((u0[i] + u1[i] + 1) >> 1);
    v0[i] = static_cast<uint8_t>((v0[i] + v1[i] + 1) >> 1);
  }
  LineScalerFn* scale = SSE2_LineScaler(SSE2_ChooseLineScaler(sw, dw));
  scale(y, y0, dw, sw);
  scale(y + dw, y1, dw, sw);
  scale(u, u0, dw / 2, cw);
  scale(v, v0, dw / 2, cw);
}

void SSE2_SetScalingTwins(UnpackFrameFn* uyvyToYUV420S, UnpackFrameFn* uyvyToYUV422S) {
  twin420.store(uyvyToYUV420S, std::memory_order_release);
  twin422.store(uyvyToYUV422S, std::memory_order_release);
}

void SSE2_UYVYToYUV420S(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                        int pitch) {
  if (!FrameInRange(sw, sh, dw, dh)) {
    UnpackFrameFn* twin = twin420.load(std::memory_order_acquire);
    if (twin != nullptr) twin(packed, y, u, v, sw, sh, dw, dh, pitch);
    return;
  }
  const int cw = dw / 2;
  for (int r = 0; r + 1 < dh; r += 2) {
    int a, b;
    if (sh == dh) {
      a = r, b = r + 1;
    } else if (sh == 2 * dh) {
      a = 2 * r, b = 2 * r + 2;
    } else {
      a = static_cast<int>(static_cast<int64_t>(r) * sh / dh);
      b = a + 1;
    }
    a = std::min(a, sh - 1);
    b = std::min(b, sh - 1);
    SSE2_UYVYToYUV420S_2Lines_XX(packed + simd::Row(a, pitch), y + simd::Row(r, dw), u + simd::Row(r / 2, cw),
                                 v + simd::Row(r / 2, cw), sw, dw, (b - a) * pitch);
  }
}

void SSE2_UYVYToYUV422S(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                        int pitch) {
  if (!FrameInRange(sw, sh, dw, dh)) {
    UnpackFrameFn* twin = twin422.load(std::memory_order_acquire);
    if (twin != nullptr) twin(packed, y, u, v, sw, sh, dw, dh, pitch);
    return;
  }
  alignas(16) uint8_t yw[kMax], uw[kMax / 2], vw[kMax / 2];
  LineScalerFn* scale = SSE2_LineScaler(SSE2_ChooseLineScaler(sw, dw));
  const int cw = dw / 2;
  for (int r = 0; r < dh; ++r) {
    int a = sh == dh ? r : sh == 2 * dh ? 2 * r : static_cast<int>(static_cast<int64_t>(r) * sh / dh);
    a = std::min(a, sh - 1);
    SSE2_UYVYToYUV420_line(packed + simd::Row(a, pitch), yw, uw, vw, sw);
    scale(y + simd::Row(r, dw), yw, dw, sw);
    scale(u + simd::Row(r, cw), uw, cw, sw / 2);
    scale(v + simd::Row(r, cw), vw, cw, sw / 2);
  }
}
