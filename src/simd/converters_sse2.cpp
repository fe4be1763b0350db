// SSE2 pixel-format converters. The two bytes of a packed 16-bit pair are
// separated with a 0x00FF word mask and a 16-bit shift and gathered with
// packs; the packers interleave with byte unpacks.
#include "simd/converters_sse2.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "image/converter_pixels.h"
#include "simd/simd_load_store.h"

namespace {

using simd::Load16;
using simd::Load8;
using simd::Store16;
using simd::Store8;

std::atomic<UnpackFrameFn*> twinUYVYToYUV420{nullptr};
std::atomic<UnpackFrameFn*> twinUYVYToYUV420Quasi{nullptr};
std::atomic<UnpackFrameFn*> twinYUY2ToYUV420{nullptr};
std::atomic<UnpackFrameFn*> twinRGB32ToYUV422{nullptr};
std::atomic<UnpackFrameFn*> twinBMP24ToYUV422{nullptr};

// A call the vector kernel does not take goes to its portable twin (none
// installed: the destination is left as it is).
void HandOver(const std::atomic<UnpackFrameFn*>& twin, uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw,
              int sh, int dw, int dh, int pitch) {
  if (UnpackFrameFn* f = twin.load(std::memory_order_acquire)) f(packed, y, u, v, sw, sh, dw, dh, pitch);
}

inline uint8_t* Row(uint8_t* plane, int row, int stride) {
  return plane + static_cast<std::ptrdiff_t>(row) * static_cast<std::ptrdiff_t>(stride);
}
inline bool Aligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }
inline int Avg(int a, int b) { return (a + b + 1) >> 1; }
inline int Min(int a, int b) { return a < b ? a : b; }

inline bool SizesDiffer(int sw, int sh, int dw, int dh) { return sw != dw || sh != dh; }

// Sixteen packed pixels (32 bytes) split into 16 luma bytes and the eight
// chroma pairs (U0 V0 U1 V1 ...). YOdd: luma at odd bytes (UYVY).
template <bool YOdd>
inline void Split(const uint8_t* p, __m128i* luma, __m128i* chroma) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  const __m128i a = Load16(p), b = Load16(p + 16);
  const __m128i evenBytes = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
  const __m128i oddBytes = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
  *luma = YOdd ? oddBytes : evenBytes;
  *chroma = YOdd ? evenBytes : oddBytes;
}

// U0 V0 U1 V1 ... U7 V7 to eight U bytes and eight V bytes.
inline void StoreChroma(__m128i chroma, uint8_t* u, uint8_t* v) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  Store8(u, _mm_packus_epi16(_mm_and_si128(chroma, low), low));
  Store8(v, _mm_packus_epi16(_mm_srli_epi16(chroma, 8), low));
}

// One packed line to `width` luma samples and, unless u is null, width / 2
// chroma pairs (the portable line rule: an odd last pixel gives its luma).
template <bool YOdd>
void PackedLine(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i luma, chroma;
    Split<YOdd>(source + 2 * x, &luma, &chroma);
    Store16(y + x, luma);
    if (u != nullptr) StoreChroma(chroma, u + x / 2, v + x / 2);
  }
  const int yOffset = YOdd ? 1 : 0, uOffset = YOdd ? 0 : 1;
  const int pairs = width / 2;
  for (int j = x / 2; j < pairs; ++j) {
    const uint8_t* p = source + 4 * j;
    y[2 * j] = p[yOffset];
    y[2 * j + 1] = p[yOffset + 2];
    if (u != nullptr) {
      u[j] = p[uOffset];
      v[j] = p[uOffset + 2];
    }
  }
  if (width & 1) y[width - 1] = source[4 * pairs + yOffset];
}

// Planes whose luma rows are the source width apart. Unequal sizes first
// clear the destination's rows (luma 0, chroma 128), then convert the
// smaller height and width, as the portable unpackers do, so no row keeps
// an older picture.
template <bool YOdd>
void Unpack422(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh, int pitch) {
  if (SizesDiffer(sw, sh, dw, dh)) image_pixels::Clear422(y, u, v, sw, dh);
  const int chromaStride = sw / 2;
  const int width = Min(sw, dw);
  for (int r = 0; r < Min(sh, dh); ++r) {
    PackedLine<YOdd>(Row(packed, r, pitch), Row(y, r, sw), Row(u, r, chromaStride), Row(v, r, chromaStride), width);
  }
}

// Pack one row of `pixels` from luma, chroma (pixels / 2 pairs).
template <bool Yuy2>
inline void PackRow(const uint8_t* yr, const uint8_t* ur, const uint8_t* vr, uint8_t* out, int pixels) {
  const int pairs = pixels / 2;
  int j = 0;
  if (Aligned(out)) {
    for (; j + 8 <= pairs; j += 8) {
      const __m128i luma = Load16(yr + 2 * j);
      const __m128i chroma = _mm_unpacklo_epi8(Load8(ur + j), Load8(vr + j));
      const __m128i first = Yuy2 ? _mm_unpacklo_epi8(luma, chroma) : _mm_unpacklo_epi8(chroma, luma);
      const __m128i second = Yuy2 ? _mm_unpackhi_epi8(luma, chroma) : _mm_unpackhi_epi8(chroma, luma);
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + 4 * j), first);
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + 4 * j + 16), second);
    }
  } else {
    for (; j + 8 <= pairs; j += 8) {
      const __m128i luma = Load16(yr + 2 * j);
      const __m128i chroma = _mm_unpacklo_epi8(Load8(ur + j), Load8(vr + j));
      Store16(out + 4 * j, Yuy2 ? _mm_unpacklo_epi8(luma, chroma) : _mm_unpacklo_epi8(chroma, luma));
      Store16(out + 4 * j + 16, Yuy2 ? _mm_unpackhi_epi8(luma, chroma) : _mm_unpackhi_epi8(chroma, luma));
    }
  }
  for (; j < pairs; ++j) {
    uint8_t* o = out + 4 * j;
    if (Yuy2) {
      o[0] = yr[2 * j], o[1] = ur[j], o[2] = yr[2 * j + 1], o[3] = vr[j];
    } else {
      o[0] = ur[j], o[1] = yr[2 * j], o[2] = vr[j], o[3] = yr[2 * j + 1];
    }
  }
}

template <bool Yuy2>
void Pack(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* packed, int pw, int pixels, int lines,
          int pitch, int chromaRowsPerLine) {
  const int chromaStride = pw / 2;
  for (int r = 0; r < lines; ++r) {
    const std::ptrdiff_t chromaRow = static_cast<std::ptrdiff_t>(r / chromaRowsPerLine) * chromaStride;
    PackRow<Yuy2>(y + static_cast<std::ptrdiff_t>(r) * pw, u + chromaRow, v + chromaRow, Row(packed, r, pitch),
                  pixels);
  }
  _mm_sfence();
}

// 4:2:0 from line pairs: both lines' luma, the chroma the rounded-up mean
// of the two lines; an odd last line is not converted. A width that is not
// a multiple of 16 ends by the same rule sample by sample.
template <bool YOdd>
void AveragedPairs(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int pitch) {
  const int chromaStride = sw / 2;
  const int yOffset = YOdd ? 1 : 0, uOffset = YOdd ? 0 : 1;
  for (int p = 0; 2 * p + 1 < sh; ++p) {
    const uint8_t* a = Row(packed, 2 * p, pitch);
    const uint8_t* b = Row(packed, 2 * p + 1, pitch);
    uint8_t* ya = Row(y, 2 * p, sw);
    uint8_t* yb = Row(y, 2 * p + 1, sw);
    uint8_t* ur = Row(u, p, chromaStride);
    uint8_t* vr = Row(v, p, chromaStride);
    int x = 0;
    for (; x + 16 <= sw; x += 16) {
      __m128i lumaA, chromaA, lumaB, chromaB;
      Split<YOdd>(a + 2 * x, &lumaA, &chromaA);
      Split<YOdd>(b + 2 * x, &lumaB, &chromaB);
      Store16(ya + x, lumaA);
      Store16(yb + x, lumaB);
      StoreChroma(_mm_avg_epu8(chromaA, chromaB), ur + x / 2, vr + x / 2);
    }
    for (int j = x / 2; j < sw / 2; ++j) {
      ya[2 * j] = a[4 * j + yOffset], ya[2 * j + 1] = a[4 * j + yOffset + 2];
      yb[2 * j] = b[4 * j + yOffset], yb[2 * j + 1] = b[4 * j + yOffset + 2];
      ur[j] = static_cast<uint8_t>(Avg(a[4 * j + uOffset], b[4 * j + uOffset]));
      vr[j] = static_cast<uint8_t>(Avg(a[4 * j + uOffset + 2], b[4 * j + uOffset + 2]));
    }
    if (sw & 1) {
      ya[sw - 1] = a[2 * (sw - 1) + yOffset];
      yb[sw - 1] = b[2 * (sw - 1) + yOffset];
    }
  }
}

// RGB pixel layouts: bytes a pixel and the byte of each channel.
struct RgbLayout {
  int bytes, r, g, b;
};
constexpr RgbLayout kXRGB = {4, 1, 2, 3};
constexpr RgbLayout kBGR = {3, 2, 1, 0};

// The twelve bytes at the bottom of g (four 3-byte pixels) spread over the
// four 32-bit lanes, three bytes each.
inline __m128i Spread3(__m128i g) {
  const __m128i low = _mm_unpacklo_epi32(g, _mm_srli_si128(g, 3));
  const __m128i high = _mm_unpacklo_epi32(_mm_srli_si128(g, 6), _mm_srli_si128(g, 9));
  return _mm_unpacklo_epi64(low, high);
}

// Byte `at` of every 32-bit lane of two vectors, as eight 16-bit words.
inline __m128i Channel(__m128i a, __m128i b, int at) {
  const __m128i byte = _mm_set1_epi32(0xFF);
  const __m128i shift = _mm_cvtsi32_si128(8 * at);
  return _mm_packs_epi32(_mm_and_si128(_mm_srl_epi32(a, shift), byte), _mm_and_si128(_mm_srl_epi32(b, shift), byte));
}

// Eight luma samples of (R, G, B) words; the sum stays below 2^16.
inline __m128i Luma8(__m128i r, __m128i g, __m128i b) {
  const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(66)),
                                                  _mm_mullo_epi16(g, _mm_set1_epi16(129))),
                                    _mm_mullo_epi16(b, _mm_set1_epi16(25)));
  return _mm_add_epi16(_mm_srli_epi16(sum, 8), _mm_set1_epi16(16));
}

// Sixteen pixels of a row to 16 luma samples and 8 U and V samples.
template <const RgbLayout& L>
inline void Rgb16(const uint8_t* p, uint8_t* y, uint8_t* u, uint8_t* v) {
  __m128i px[4];  // pixels 4k to 4k + 3, one a lane
  if constexpr (L.bytes == 4) {
    for (int k = 0; k < 4; ++k) px[k] = Load16(p + 16 * k);
  } else {
    const __m128i a = Load16(p), b = Load16(p + 16), c = Load16(p + 32);
    px[0] = Spread3(a);
    px[1] = Spread3(_mm_or_si128(_mm_srli_si128(a, 12), _mm_slli_si128(b, 4)));
    px[2] = Spread3(_mm_or_si128(_mm_srli_si128(b, 8), _mm_slli_si128(c, 8)));
    px[3] = Spread3(_mm_srli_si128(c, 4));
  }
  const __m128i low = Luma8(Channel(px[0], px[1], L.r), Channel(px[0], px[1], L.g), Channel(px[0], px[1], L.b));
  const __m128i high = Luma8(Channel(px[2], px[3], L.r), Channel(px[2], px[3], L.g), Channel(px[2], px[3], L.b));
  Store16(y, _mm_packus_epi16(low, high));
  // Pair means: each lane averaged with the next, byte by byte; lanes 0
  // and 2 of every vector then hold a pair, gathered into two vectors.
  __m128i pairs[4];
  for (int k = 0; k < 4; ++k) {
    pairs[k] = _mm_shuffle_epi32(_mm_avg_epu8(px[k], _mm_srli_epi64(px[k], 32)), _MM_SHUFFLE(3, 1, 2, 0));
  }
  const __m128i first = _mm_unpacklo_epi64(pairs[0], pairs[1]), second = _mm_unpacklo_epi64(pairs[2], pairs[3]);
  const __m128i r = Channel(first, second, L.r), g = Channel(first, second, L.g), b = Channel(first, second, L.b);
  const __m128i center = _mm_set1_epi16(128);
  const __m128i us = _mm_sub_epi16(_mm_mullo_epi16(b, _mm_set1_epi16(112)),
                                   _mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(38)),
                                                 _mm_mullo_epi16(g, _mm_set1_epi16(74))));
  const __m128i vs = _mm_sub_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(112)),
                                   _mm_add_epi16(_mm_mullo_epi16(g, _mm_set1_epi16(94)),
                                                 _mm_mullo_epi16(b, _mm_set1_epi16(18))));
  const __m128i uv = _mm_packus_epi16(_mm_add_epi16(_mm_srai_epi16(us, 8), center),
                                      _mm_add_epi16(_mm_srai_epi16(vs, 8), center));
  Store8(u, uv);
  Store8(v, _mm_srli_si128(uv, 8));
}

// RGB rows to 4:2:2: source row q to picture row rowOf(q).
template <const RgbLayout& L, typename RowOf>
void RgbRows(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int w, int rows, int pitch, RowOf rowOf) {
  const int chromaStride = w / 2;
  for (int q = 0; q < rows; ++q) {
    const uint8_t* line = source + simd::Row(q, pitch);
    uint8_t* yr = Row(y, rowOf(q), w);
    uint8_t* ur = Row(u, rowOf(q), chromaStride);
    uint8_t* vr = Row(v, rowOf(q), chromaStride);
    int x = 0;
    for (; x + 16 <= w; x += 16) Rgb16<L>(line + L.bytes * x, yr + x, ur + x / 2, vr + x / 2);
    for (int j = x / 2; 2 * j + 1 < w; ++j) {
      const uint8_t* a = line + L.bytes * 2 * j;
      const uint8_t* b = a + L.bytes;
      yr[2 * j] = image_pixels::RgbToY(a[L.r], a[L.g], a[L.b]);
      yr[2 * j + 1] = image_pixels::RgbToY(b[L.r], b[L.g], b[L.b]);
      const int r = Avg(a[L.r], b[L.r]), g = Avg(a[L.g], b[L.g]), bl = Avg(a[L.b], b[L.b]);
      ur[j] = image_pixels::RgbToU(r, g, bl);
      vr[j] = image_pixels::RgbToV(r, g, bl);
    }
  }
}

}  // namespace

void SSE2_SetConverterTwins(const ConverterTwins& twins) {
  twinUYVYToYUV420.store(twins.uyvyToYUV420, std::memory_order_release);
  twinUYVYToYUV420Quasi.store(twins.uyvyToYUV420Quasi, std::memory_order_release);
  twinYUY2ToYUV420.store(twins.yuy2ToYUV420, std::memory_order_release);
  twinRGB32ToYUV422.store(twins.rgb32ToYUV422, std::memory_order_release);
  twinBMP24ToYUV422.store(twins.bmp24ToYUV422, std::memory_order_release);
}

void SSE2_UYVYToYUV420_line(const uint8_t* row, uint8_t* y, uint8_t* u, uint8_t* v, int width) {
  PackedLine<true>(row, y, u, v, width);
}

void SSE2_YUY2ToUYVY(const uint8_t* source, uint8_t* destination, int bytes) {
  int i = 0;
  for (; i + 16 <= bytes; i += 16) {
    const __m128i x = Load16(source + i);
    Store16(destination + i, _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8)));
  }
  for (; i + 1 < bytes; i += 2) {
    const uint8_t a = source[i], b = source[i + 1];
    destination[i] = b;
    destination[i + 1] = a;
  }
  if (bytes > 0 && (bytes & 1)) destination[bytes - 1] = source[bytes - 1];
}

void SSE2_UYVYToYUV420(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                       int pitch) {
  if (SizesDiffer(sw, sh, dw, dh) || !Aligned(packed) || dw % 16 != 0) {
    HandOver(twinUYVYToYUV420, packed, y, u, v, sw, sh, dw, dh, pitch);
    return;
  }
  AveragedPairs<true>(packed, y, u, v, sw, sh, pitch);
}

void SSE2_YUY2ToYUV420(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                       int pitch) {
  if (SizesDiffer(sw, sh, dw, dh)) {
    HandOver(twinYUY2ToYUV420, packed, y, u, v, sw, sh, dw, dh, pitch);
    return;
  }
  AveragedPairs<false>(packed, y, u, v, sw, sh, pitch);
}

void SSE2_UYVYToYUV420_Quasi(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                             int pitch) {
  if (SizesDiffer(sw, sh, dw, dh)) {
    HandOver(twinUYVYToYUV420Quasi, packed, y, u, v, sw, sh, dw, dh, pitch);
    return;
  }
  const int n = sw / 2;
  const int chromaStride = sw / 2;
  // Even pairs of a group take the upper line's mean with the next pair,
  // odd pairs the lower line's mean with the previous one.
  const __m128i evenPairs = _mm_set1_epi32(0x0000FFFF);
  for (int p = 0; 2 * p + 1 < sh; ++p) {
    const uint8_t* a = Row(packed, 2 * p, pitch);
    const uint8_t* b = Row(packed, 2 * p + 1, pitch);
    uint8_t* ya = Row(y, 2 * p, sw);
    uint8_t* yb = Row(y, 2 * p + 1, sw);
    uint8_t* ur = Row(u, p, chromaStride);
    uint8_t* vr = Row(v, p, chromaStride);
    int j = 0;
    for (; j + 8 <= n; j += 8) {
      __m128i lumaA, chromaA, lumaB, chromaB;
      Split<true>(a + 4 * j, &lumaA, &chromaA);
      Split<true>(b + 4 * j, &lumaB, &chromaB);
      Store16(ya + 2 * j, lumaA);
      Store16(yb + 2 * j, lumaB);
      const __m128i upper = _mm_avg_epu8(chromaA, _mm_srli_si128(chromaA, 2));
      const __m128i lower = _mm_avg_epu8(chromaB, _mm_slli_si128(chromaB, 2));
      StoreChroma(_mm_or_si128(_mm_and_si128(evenPairs, upper), _mm_andnot_si128(evenPairs, lower)), ur + j, vr + j);
    }
    for (; j < n; j += 2) {
      const int next = j + 1 < n ? j + 1 : j;  // an odd last pair pairs with itself
      for (int k = j; k <= next; ++k) {
        ya[2 * k] = a[4 * k + 1];
        ya[2 * k + 1] = a[4 * k + 3];
        yb[2 * k] = b[4 * k + 1];
        yb[2 * k + 1] = b[4 * k + 3];
      }
      ur[j] = static_cast<uint8_t>(Avg(a[4 * j], a[4 * next]));
      vr[j] = static_cast<uint8_t>(Avg(a[4 * j + 2], a[4 * next + 2]));
      if (j + 1 < n) {
        ur[j + 1] = static_cast<uint8_t>(Avg(b[4 * j], b[4 * next]));
        vr[j + 1] = static_cast<uint8_t>(Avg(b[4 * j + 2], b[4 * next + 2]));
      }
    }
  }
}

void SSE2_UYVYToYUV422(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                       int pitch) {
  Unpack422<true>(packed, y, u, v, sw, sh, dw, dh, pitch);
}

void SSE2_YUY2ToYUV422(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                       int pitch) {
  Unpack422<false>(packed, y, u, v, sw, sh, dw, dh, pitch);
}

void SSE2_YUV420ToYUY2(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int pw, int, int pixels, int lines,
                       int pitch) {
  Pack<true>(y, u, v, packed, pw, pixels, lines, pitch, 2);
}

void SSE2_YUV422ToYUY2(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int pw, int, int pixels, int lines,
                       int pitch) {
  Pack<true>(y, u, v, packed, pw, pixels, lines, pitch, 1);
}

void SSE2_YUV422ToUYVY(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int pw, int, int pixels, int lines,
                       int pitch) {
  Pack<false>(y, u, v, packed, pw, pixels, lines, pitch, 1);
}

void SSE2_YUV420ToYUY2_Quasi(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int pw, int, int pixels, int lines,
                             int pitch) {
  const int n = pixels / 2;
  const int chromaStride = pw / 2;
  const int lastSample = n - 1 > 0 ? n - 1 : 0;
  const __m128i evenBytes = _mm_set1_epi16(0x00FF);
  for (int r = 0; r < lines; ++r) {
    const uint8_t* yr = y + static_cast<std::ptrdiff_t>(r) * pw;
    const uint8_t* ur = u + static_cast<std::ptrdiff_t>(r / 2) * chromaStride;
    const uint8_t* vr = v + static_cast<std::ptrdiff_t>(r / 2) * chromaStride;
    uint8_t* out = Row(packed, r, pitch);
    const int parity = r & 1;  // the upper line takes the even samples, the lower the odd
    // Pair m: even m the mean of samples m - 2 and m (shifted by the
    // parity), odd m sample m - 1; pair 0 sample 0; indices beyond the
    // last pair's sample repeat it.
    auto chromaOf = [&](const uint8_t* c, int m) {
      auto at = [&](int k) { return static_cast<int>(c[k < lastSample ? k : lastSample]); };
      if (m == 0) return at(parity);
      if (m & 1) return at(m - 1 + parity);
      return Avg(at(m - 2 + parity), at(m + parity));
    };
    auto scalar = [&](int m) {
      uint8_t* o = out + 4 * m;
      o[0] = yr[2 * m];
      o[1] = static_cast<uint8_t>(chromaOf(ur, m));
      o[2] = yr[2 * m + 1];
      o[3] = static_cast<uint8_t>(chromaOf(vr, m));
    };
    int m = 0;
    for (; m < 8 && m < n; ++m) scalar(m);
    // Groups of eight pairs whose samples (up to m + 8) lie inside the row.
    for (; m + 9 <= n; m += 8) {
      auto pick = [&](const uint8_t* c) {
        const __m128i here = Load8(c + m + parity);
        const __m128i before = Load8(c + m - 2 + parity);
        return _mm_or_si128(_mm_and_si128(evenBytes, _mm_avg_epu8(before, here)),
                            _mm_andnot_si128(evenBytes, _mm_slli_epi64(here, 8)));
      };
      const __m128i luma = Load16(yr + 2 * m);
      const __m128i chroma = _mm_unpacklo_epi8(pick(ur), pick(vr));
      const __m128i first = _mm_unpacklo_epi8(luma, chroma), second = _mm_unpackhi_epi8(luma, chroma);
      uint8_t* o = out + 4 * m;
      Store16(o, first);
      Store16(o + 16, second);
    }
    for (; m < n; ++m) scalar(m);
  }
}

void SSE2_RGB32ToYUV422(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                        int pitch) {
  if (sw != dw || sh != dh) {
    HandOver(twinRGB32ToYUV422, packed, y, u, v, sw, sh, dw, dh, pitch);
    return;
  }
  if (sw <= 0 || sh <= 0) return;
  RgbRows<kXRGB>(packed, y, u, v, sw, sh, pitch, [](int q) { return q; });
  // An odd width's last pixel has no pair: the twin fills it with black.
  if (sw & 1) {
    for (int r = 0; r < sh; ++r) Row(y, r, sw)[sw - 1] = 0;
  }
}

void SSE2_BMP24ToYUV422(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                        int pitch) {
  if (sw != dw || sh != dh || !Aligned(packed)) {
    HandOver(twinBMP24ToYUV422, packed, y, u, v, sw, sh, dw, dh, pitch);
    return;
  }
  if (sw <= 0 || sh <= 0) return;
  RgbRows<kBGR>(packed, y, u, v, sw, sh, pitch, [sh](int q) { return sh - 1 - q; });
}
