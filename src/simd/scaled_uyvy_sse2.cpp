// SSE2 UYVY to scaled planar converters (simd/scaled_uyvy_sse2.h).
//
// A source line is split into line buffers (32 pixels a step, a scalar
// tail for the rest of the line, so nothing past the line is read), the
// buffers padded with zeros past the line and their byte before the line
// set to their first sample. Each fixed-ratio filter works in steps of
// 16 outputs (2:1), 32 (2/3) or 48 (3/4): every 16-byte register of a step
// takes the rounded means at the positions that need them from one
// unaligned load a byte earlier and one byte average, clears the samples
// the filter drops and squeezes the kept ones down with at most four masked
// byte shifts (1, 2, 4, 8), and is stored unaligned at the running output
// position, the next register's store overwriting the cleared tail. Steps
// whose stores would pass the row's end run into a stack buffer that is
// copied over the row's last samples, so no row is written past its end.
#include "simd/scaled_uyvy_sse2.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "image/line_scalers.h"
#include "simd/scale_line_11_15_sse2.h"
#include "simd/scaling_converters_sse2.h"

namespace {

std::atomic<UnpackFrameFn*> twin420{nullptr}, twin422{nullptr};
std::atomic<ScaledUYVYLineFn*> twinLine{nullptr};

// Zeros past the line: enough for a filter's last step (48 past the
// count) and the 15:11 scalers' rounding to 120 samples.
constexpr int kPad = 256;
constexpr int kLead = 16;

// A line buffer: x[-1] .. x[w + kPad - 1] addressable, x 16-byte aligned.
template <int N>
struct alignas(16) LineBuffer {
  uint8_t bytes[kLead + N + kPad];
  uint8_t* x() { return bytes + kLead; }
};

// One register of a filter step: which bytes take a mean, which are kept,
// and the bytes that move down by 1, 2, 4 and 8 while squeezing.
struct RegisterPlan {
  alignas(16) uint8_t mean[16];
  alignas(16) uint8_t keep[16];
  alignas(16) uint8_t move[4][16];
  int kept;
};

struct FilterPlan {
  int in;
  int out;
  int registers;
  bool half;
  RegisterPlan reg[4];
};

enum Ratio { kHalfRatio, kTwoThirds, kThreeQuarters };

// The masks of each register of a step, from the ratio's period and the
// phases it keeps.
FilterPlan MakePlan(Ratio ratio, bool half) {
  FilterPlan p{};
  int period = ratio == kHalfRatio ? 2 : ratio == kTwoThirds ? 3 : 4;
  p.in = ratio == kHalfRatio ? 32 : ratio == kTwoThirds ? 48 : 64;
  p.out = p.in * (period - 1) / period;
  p.registers = p.in / 16;
  p.half = half;
  for (int r = 0; r < p.registers; ++r) {
    RegisterPlan& rp = p.reg[r];
    int position[16];
    int shift[16];
    bool kept[16];
    int dropped = 0;
    rp.kept = 0;
    for (int k = 0; k < 16; ++k) {
      const int phase = (16 * r + k) % period;
      // 3/4 drops the fourth sample of a group on the half-sample path
      // and the third on the point path.
      const int dropped3 = half ? 3 : 2;
      const bool keep = ratio == kHalfRatio ? phase == 0 : ratio == kTwoThirds ? phase != 2 : phase != dropped3;
      kept[k] = keep;
      rp.keep[k] = keep ? 0xFF : 0;
      rp.mean[k] = half && phase == 0 ? 0xFF : 0;
      position[k] = k;
      shift[k] = dropped;
      if (keep) {
        ++rp.kept;
      } else {
        ++dropped;
      }
    }
    for (int b = 0; b < 4; ++b) {
      const int by = 1 << b;
      std::memset(rp.move[b], 0, 16);
      for (int k = 0; k < 16; ++k) {
        if (!kept[k] || (shift[k] & by) == 0) continue;
        rp.move[b][position[k]] = 0xFF;
        position[k] -= by;
      }
    }
  }
  return p;
}

const FilterPlan& Plan(Ratio ratio, bool half) {
  static const FilterPlan plans[3][2] = {
      {MakePlan(kHalfRatio, false), MakePlan(kHalfRatio, true)},
      {MakePlan(kTwoThirds, false), MakePlan(kTwoThirds, true)},
      {MakePlan(kThreeQuarters, false), MakePlan(kThreeQuarters, true)},
  };
  return plans[ratio][half ? 1 : 0];
}

inline __m128i Load(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline void StoreU(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

template <int Bytes>
inline __m128i MoveDown(__m128i v, const uint8_t* mask) {
  const __m128i m = Load(mask);
  return _mm_or_si128(_mm_andnot_si128(m, v), _mm_srli_si128(_mm_and_si128(v, m), Bytes));
}

// One step: p.in samples of x to p.out samples at o, storing up to 16
// bytes past p.out - (last register's kept count).
template <bool Half>
inline void Step(const uint8_t* x, uint8_t* o, const FilterPlan& p) {
  if (p.registers == 2) {
    // 2:1 keeps the even bytes: one pack of the low bytes of the words.
    __m128i v0 = Load(x), v1 = Load(x + 16);
    if (Half) {
      v0 = _mm_avg_epu8(LoadU(x - 1), v0);
      v1 = _mm_avg_epu8(LoadU(x + 15), v1);
    }
    const __m128i low = _mm_set1_epi16(0x00FF);
    StoreU(o, _mm_packus_epi16(_mm_and_si128(v0, low), _mm_and_si128(v1, low)));
    return;
  }
  int at = 0;
  for (int r = 0; r < p.registers; ++r) {
    const RegisterPlan& rp = p.reg[r];
    __m128i v = Load(x + 16 * r);
    if (Half) {
      const __m128i mean = _mm_avg_epu8(LoadU(x + 16 * r - 1), v);
      const __m128i m = Load(rp.mean);
      v = _mm_or_si128(_mm_and_si128(m, mean), _mm_andnot_si128(m, v));
    }
    v = _mm_and_si128(v, Load(rp.keep));
    v = MoveDown<1>(v, rp.move[0]);
    v = MoveDown<2>(v, rp.move[1]);
    v = MoveDown<4>(v, rp.move[2]);
    v = MoveDown<8>(v, rp.move[3]);
    StoreU(o + at, v);
    at += rp.kept;
  }
}

// `count` outputs of the filter from buffer x (aligned) into row o.
template <bool Half>
void FilterRowOf(const uint8_t* x, uint8_t* o, int count, const FilterPlan& p) {
  int done = 0;
  while (done + p.out + 16 <= count) {
    Step<Half>(x, o + done, p);
    x += p.in;
    done += p.out;
  }
  if (done >= count) return;
  alignas(16) uint8_t staging[4 * 48 + 32];
  int staged = 0;
  while (done + staged < count) {
    Step<Half>(x, staging + staged, p);
    x += p.in;
    staged += p.out;
  }
  std::memcpy(o + done, staging, static_cast<size_t>(count - done));
}

void FilterRow(const uint8_t* x, uint8_t* o, int count, const FilterPlan& p) {
  if (count <= 0) return;
  if (p.half) {
    FilterRowOf<true>(x, o, count, p);
  } else {
    FilterRowOf<false>(x, o, count, p);
  }
}

// The 15:11 scalers write whole groups: straight into the row when they
// fit, else through a stack buffer.
void ScaleRow1115(ScaleLine1115Fn* scaler, const uint8_t* x, uint8_t* o, int width, int limit) {
  const int halves = (width + 60) / 120;
  const int written = 176 * (halves / 2) + 88 * (halves % 2);
  const int count = std::min(written, limit);
  if (count <= 0) return;
  if (written <= limit) {
    scaler(x, o, width);
    return;
  }
  alignas(16) uint8_t staging[kScaledUYVYMaxWidth + kPad];
  scaler(x, staging, width);
  std::memcpy(o, staging, static_cast<size_t>(count));
}

inline __m128i WordMask() { return _mm_set1_epi16(0x00FF); }

// Splits 32 pixels (64 bytes at s) into 32 luma and the 32 chroma bytes
// U0 V0 U1 V1 ... as two registers.
inline void SplitGroup(const uint8_t* s, __m128i* luma0, __m128i* luma1, __m128i* chroma0, __m128i* chroma1) {
  const __m128i kWordMask = WordMask();
  const __m128i a = LoadU(s), b = LoadU(s + 16), c = LoadU(s + 32), d = LoadU(s + 48);
  *luma0 = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
  *luma1 = _mm_packus_epi16(_mm_srli_epi16(c, 8), _mm_srli_epi16(d, 8));
  *chroma0 = _mm_packus_epi16(_mm_and_si128(a, kWordMask), _mm_and_si128(b, kWordMask));
  *chroma1 = _mm_packus_epi16(_mm_and_si128(c, kWordMask), _mm_and_si128(d, kWordMask));
}

inline void StoreChroma(__m128i c0, __m128i c1, uint8_t* u, uint8_t* v) {
  const __m128i kWordMask = WordMask();
  Store(u, _mm_packus_epi16(_mm_and_si128(c0, kWordMask), _mm_and_si128(c1, kWordMask)));
  Store(v, _mm_packus_epi16(_mm_srli_epi16(c0, 8), _mm_srli_epi16(c1, 8)));
}

// Line buffer ends: zeros past the samples, the first sample before them.
void Frame(uint8_t* x, int samples) {
  std::memset(x + samples, 0, kPad);
  x[-1] = x[0];
}

// One line into luma and (when u is given) chroma buffers.
void SplitLine(const uint8_t* line, uint8_t* y, uint8_t* u, uint8_t* v, int w) {
  int p = 0;
  for (; p + 32 <= w; p += 32) {
    __m128i l0, l1, c0, c1;
    SplitGroup(line + 2 * p, &l0, &l1, &c0, &c1);
    Store(y + p, l0);
    Store(y + p + 16, l1);
    if (u != nullptr) StoreChroma(c0, c1, u + p / 2, v + p / 2);
  }
  for (int k = p; k < w; ++k) y[k] = line[2 * k + 1];
  Frame(y, w);
  if (u == nullptr) return;
  for (int c = p / 2; 2 * c + 1 < w; ++c) {
    u[c] = line[4 * c];
    v[c] = line[4 * c + 2];
  }
  Frame(u, w / 2);
  Frame(v, w / 2);
}

// Two lines: both lumas, and the rounded-up mean of their chroma.
void SplitPair(const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb, uint8_t* u, uint8_t* v, int w) {
  int p = 0;
  for (; p + 32 <= w; p += 32) {
    __m128i la0, la1, ca0, ca1, lb0, lb1, cb0, cb1;
    SplitGroup(a + 2 * p, &la0, &la1, &ca0, &ca1);
    SplitGroup(b + 2 * p, &lb0, &lb1, &cb0, &cb1);
    Store(ya + p, la0);
    Store(ya + p + 16, la1);
    Store(yb + p, lb0);
    Store(yb + p + 16, lb1);
    StoreChroma(_mm_avg_epu8(ca0, cb0), _mm_avg_epu8(ca1, cb1), u + p / 2, v + p / 2);
  }
  for (int k = p; k < w; ++k) {
    ya[k] = a[2 * k + 1];
    yb[k] = b[2 * k + 1];
  }
  for (int c = p / 2; 2 * c + 1 < w; ++c) {
    u[c] = static_cast<uint8_t>((a[4 * c] + b[4 * c] + 1) >> 1);
    v[c] = static_cast<uint8_t>((a[4 * c + 2] + b[4 * c + 2] + 1) >> 1);
  }
  Frame(ya, w);
  Frame(yb, w);
  Frame(u, w / 2);
  Frame(v, w / 2);
}

// What a path does with a row: a filter, or a 15:11 scaler.
struct Path {
  const FilterPlan* plan;      // null on the 15:11 paths
  ScaleLine1115Fn* lumaScaler;
  ScaleLine1115Fn* chromaScaler;
  int luma;                    // samples per luma row (filters)
  int chroma;                  // samples per chroma row (filters)
};

// The path of ratio code r, false when the code has none.
bool ChoosePath(int w, int d, Path* path) {
  const int r = static_cast<int>((256LL * d) / w);
  const bool narrow = w <= 720;
  const int cw = w / 2;
  path->plan = nullptr;
  path->lumaScaler = path->chromaScaler = nullptr;
  switch (r) {
    case 125:
      path->plan = &Plan(kHalfRatio, narrow);
      path->luma = 16 * (d / 16);
      path->chroma = 16 * (d / 32);
      break;
    case 128:
      path->plan = &Plan(kHalfRatio, narrow);
      path->luma = 16 * (w / 32);
      path->chroma = 16 * (w / 64);
      break;
    case 170:
      path->plan = &Plan(kTwoThirds, narrow);
      path->luma = 32 * ((w + 24) / 48);
      path->chroma = 32 * ((cw + 24) / 48);
      break;
    case 192:
      path->plan = &Plan(kThreeQuarters, narrow);
      path->luma = 48 * (w / 64);
      path->chroma = 48 * (w / 128);
      break;
    case 187:
      path->lumaScaler = narrow ? SSE2_ScaleLine_lin_11_15 : SSE2_ScaleLine_11_15;
      path->chromaScaler = narrow ? SSE2_ScaleLine_lin_11_15_ua : SSE2_ScaleLine_11_15;
      path->luma = path->chroma = 0;
      break;
    default:
      return false;
  }
  path->luma = std::min(path->luma, d);
  path->chroma = std::min(path->chroma, d / 2);
  return true;
}

void LumaRow(const Path& path, const uint8_t* x, uint8_t* o, int w, int d) {
  if (path.plan != nullptr) {
    FilterRow(x, o, path.luma, *path.plan);
  } else {
    ScaleRow1115(path.lumaScaler, x, o, w, d);
  }
}

void ChromaRow(const Path& path, const uint8_t* x, uint8_t* o, int w, int d) {
  if (path.plan != nullptr) {
    FilterRow(x, o, path.chroma, *path.plan);
  } else {
    ScaleRow1115(path.chromaScaler, x, o, w / 2, d / 2);
  }
}

inline const uint8_t* Line(const uint8_t* source, int line, ptrdiff_t step) { return source + line * step; }

}  // namespace

void SSE2_SetScaledUYVYTwins(UnpackFrameFn* uyvyToYUV420S, UnpackFrameFn* uyvyToYUV422S,
                             ScaledUYVYLineFn* uyvyToYUV422SLine) {
  twin420.store(uyvyToYUV420S, std::memory_order_release);
  twin422.store(uyvyToYUV422S, std::memory_order_release);
  twinLine.store(uyvyToYUV422SLine, std::memory_order_release);
}

void SSE2_UYVYToYUV420S_Ex(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int w, int h, int d, int e,
                           int stride) {
  const ptrdiff_t step = h == 2 * e ? 2 * static_cast<ptrdiff_t>(stride) : stride;
  const int n = std::min(h, e);
  Path path;
  if (w <= 0 || w > kScaledUYVYMaxWidth || d <= 0 || !ChoosePath(w, d, &path)) {
    if (UnpackFrameFn* twin = twin420.load(std::memory_order_acquire)) {
      twin(packed, y, u, v, w, n, d, e, static_cast<int>(step));
    }
    return;
  }
  const int pairs = n / 2;
  const int cd = d / 2;
  LineBuffer<kScaledUYVYMaxWidth> lumaA, lumaB;
  LineBuffer<kScaledUYVYMaxWidth / 2> chromaU, chromaV;
  const bool narrow = w <= 720;
  for (int p = 0; p < pairs; ++p) {
    const uint8_t* a = Line(packed, 2 * p, step);
    const uint8_t* b = a + step;
    uint8_t* y0 = y + static_cast<ptrdiff_t>(2 * p) * d;
    if (narrow) {
      SplitPair(a, b, lumaA.x(), lumaB.x(), chromaU.x(), chromaV.x(), w);
      LumaRow(path, lumaA.x(), y0, w, d);
      LumaRow(path, lumaB.x(), y0 + d, w, d);
    } else {
      SplitLine(a, lumaA.x(), nullptr, nullptr, w);
      LumaRow(path, lumaA.x(), y0, w, d);
      SplitLine(b, lumaB.x(), chromaU.x(), chromaV.x(), w);
      LumaRow(path, lumaB.x(), y0 + d, w, d);
    }
    ChromaRow(path, chromaU.x(), u + static_cast<ptrdiff_t>(p) * cd, w, d);
    ChromaRow(path, chromaV.x(), v + static_cast<ptrdiff_t>(p) * cd, w, d);
  }
}

void SSE2_UYVYToYUV422S_Ex(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int w, int h, int d, int e,
                           int stride) {
  const ptrdiff_t step = h == 2 * e ? 2 * static_cast<ptrdiff_t>(stride) : stride;
  const int n = std::min(h, e);
  Path path;
  if (w <= 0 || w > kScaledUYVYMaxWidth || d <= 0 || !ChoosePath(w, d, &path)) {
    if (UnpackFrameFn* twin = twin422.load(std::memory_order_acquire)) {
      twin(packed, y, u, v, w, n, d, e, static_cast<int>(step));
    }
    return;
  }
  const int cd = d / 2;
  LineBuffer<kScaledUYVYMaxWidth> luma;
  LineBuffer<kScaledUYVYMaxWidth / 2> chromaU, chromaV;
  for (int i = 0; i < n; ++i) {
    SplitLine(Line(packed, i, step), luma.x(), chromaU.x(), chromaV.x(), w);
    LumaRow(path, luma.x(), y + static_cast<ptrdiff_t>(i) * d, w, d);
    ChromaRow(path, chromaU.x(), u + static_cast<ptrdiff_t>(i) * cd, w, d);
    ChromaRow(path, chromaV.x(), v + static_cast<ptrdiff_t>(i) * cd, w, d);
  }
}

void SSE2_UYVYToYUV422S_Line_XX(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sourceWidth,
                                int destinationWidth) {
  constexpr int kLineMax = 1984;
  const int w = sourceWidth;
  const int d = destinationWidth;
  if (w <= 0 || w > kLineMax || d <= 0 || d > kScalingMaxWidth) {
    if (ScaledUYVYLineFn* twin = twinLine.load(std::memory_order_acquire)) twin(source, y, u, v, w, d);
    return;
  }
  LineBuffer<kLineMax> luma;
  LineBuffer<kLineMax / 2> chromaU, chromaV;
  SplitLine(source, luma.x(), chromaU.x(), chromaV.x(), w);
  LineScalerFn* scale = SSE2_LineScaler(SSE2_ChooseLineScaler(w, d));
  scale(y, luma.x(), d, w);
  scale(u, chromaU.x(), d / 2, w / 2);
  scale(v, chromaV.x(), d / 2, w / 2);
}
