// SSE2 CrYCbY packers. The planes are first interleaved into UYVY byte
// order, which is the order of the samples in the words, three to a word;
// each group's twelve bytes are then spread over four 32-bit lanes and the
// three bytes of every lane moved to bits 2, 12 and 22.
#include "simd/crycby_packers_sse2.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <atomic>
#include <cstddef>
#include <type_traits>

#include "simd/simd_load_store.h"

namespace {

using simd::Load16;
using simd::Load8;
using simd::Row;

std::atomic<PackFrameFn*> twin420{nullptr}, twin422{nullptr};

bool Aligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// The two word constructions.
enum class Words {
  kWiden,   // first and last sample as 16-bit halves times 4 and 64, the middle widened and shifted
  kSelect,  // each byte of a lane selected by a mask and shifted by 2, 4 or 6
};

// The twelve bytes at the bottom of g (one group of six pixels in UYVY
// order) spread over four 32-bit lanes, three bytes each; the lane's top
// byte is whatever followed.
inline __m128i Spread(__m128i g) {
  const __m128i low = _mm_unpacklo_epi32(g, _mm_srli_si128(g, 3));
  const __m128i high = _mm_unpacklo_epi32(_mm_srli_si128(g, 6), _mm_srli_si128(g, 9));
  return _mm_unpacklo_epi64(low, high);
}

// Lanes of three samples (bytes 0, 1, 2) to the group's four words.
template <Words W>
inline __m128i WordsOf(__m128i lanes) {
  if constexpr (W == Words::kWiden) {
    const __m128i firstLast = _mm_and_si128(lanes, _mm_set1_epi32(0x00FF00FF));
    const __m128i scaled = _mm_mullo_epi16(firstLast, _mm_set1_epi32(0x00400004));
    const __m128i middle = _mm_and_si128(_mm_srli_epi32(lanes, 8), _mm_set1_epi32(0xFF));
    return _mm_or_si128(scaled, _mm_slli_epi32(middle, 12));
  } else {
    const __m128i byte0 = _mm_set1_epi32(0xFF);
    const __m128i byte1 = _mm_slli_epi32(byte0, 8), byte2 = _mm_slli_epi32(byte0, 16);
    const __m128i first = _mm_slli_epi32(_mm_and_si128(lanes, byte0), 2);
    const __m128i middle = _mm_slli_epi32(_mm_and_si128(lanes, byte1), 4);
    const __m128i last = _mm_slli_epi32(_mm_and_si128(lanes, byte2), 6);
    return _mm_or_si128(_mm_or_si128(first, middle), last);
  }
}

// 48 UYVY bytes (four groups) to 64 packed bytes, streamed.
template <Words W>
inline void Pack48(__m128i a, __m128i b, __m128i c, uint8_t* out) {
  __m128i* o = reinterpret_cast<__m128i*>(out);
  _mm_stream_si128(o, WordsOf<W>(Spread(a)));
  _mm_stream_si128(o + 1, WordsOf<W>(Spread(_mm_or_si128(_mm_srli_si128(a, 12), _mm_slli_si128(b, 4)))));
  _mm_stream_si128(o + 2, WordsOf<W>(Spread(_mm_or_si128(_mm_srli_si128(b, 8), _mm_slli_si128(c, 8)))));
  _mm_stream_si128(o + 3, WordsOf<W>(Spread(_mm_srli_si128(c, 4))));
}

// 16 x N pixels: chroma pairs uv[k] (pairs 8k to 8k + 7, U then V) and
// luma[k] (pixels 16k to 16k + 15), N a multiple of 3, to 128 x N / 3
// packed bytes.
template <Words W, int N>
inline void PackRun(const __m128i* uv, const __m128i* luma, uint8_t* out) {
  static_assert(N % 3 == 0);
  __m128i q[2 * N];
  for (int k = 0; k < N; ++k) {
    q[2 * k] = _mm_unpacklo_epi8(uv[k], luma[k]);
    q[2 * k + 1] = _mm_unpackhi_epi8(uv[k], luma[k]);
  }
  for (int t = 0; t < 2 * N / 3; ++t) Pack48<W>(q[3 * t], q[3 * t + 1], q[3 * t + 2], out + 64 * t);
}

inline __m128i LoadAligned(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

inline void Prefetch(const uint8_t* p) { _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_NTA); }

// 4:2:0, 48 pixels of two lines a step, the chroma loaded once for both
// (16 samples unaligned and 8 more).
template <Words W>
void Pack420(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* packed, int lumaStride, int w, int h,
             int stride) {
  const int chromaStride = lumaStride / 2;
  for (int r = 0; r < h; r += 2) {
    const uint8_t* y0 = y + Row(r, lumaStride);
    const uint8_t* y1 = y0 + lumaStride;
    const uint8_t* ur = u + Row(r / 2, chromaStride);
    const uint8_t* vr = v + Row(r / 2, chromaStride);
    uint8_t* o0 = packed + Row(r, stride);
    uint8_t* o1 = o0 + stride;
    for (int x = 0; x < w; x += 48) {
      // Hints only: a prefetch never faults, past the planes or not.
      Prefetch(y1 + lumaStride + x);
      Prefetch(y1 + 2 * lumaStride + x);
      Prefetch(ur + chromaStride + x / 2);
      Prefetch(vr + chromaStride + x / 2);
      const __m128i us = Load16(ur + x / 2), vs = Load16(vr + x / 2);
      const __m128i uv[3] = {_mm_unpacklo_epi8(us, vs), _mm_unpackhi_epi8(us, vs),
                             _mm_unpacklo_epi8(Load8(ur + x / 2 + 16), Load8(vr + x / 2 + 16))};
      const __m128i l0[3] = {LoadAligned(y0 + x), LoadAligned(y0 + x + 16), LoadAligned(y0 + x + 32)};
      const __m128i l1[3] = {LoadAligned(y1 + x), LoadAligned(y1 + x + 16), LoadAligned(y1 + x + 32)};
      PackRun<W, 3>(uv, l0, o0 + 128 * (x / 48));
      PackRun<W, 3>(uv, l1, o1 + 128 * (x / 48));
    }
  }
  // The streamed lines reach memory before anyone reads them.
  _mm_sfence();
}

// One 96-pixel step of a 4:2:2 line, all three planes aligned.
inline void Line422(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out) {
  __m128i uv[6], luma[6];
  for (int k = 0; k < 3; ++k) {
    const __m128i us = LoadAligned(u + 16 * k), vs = LoadAligned(v + 16 * k);
    uv[2 * k] = _mm_unpacklo_epi8(us, vs);
    uv[2 * k + 1] = _mm_unpackhi_epi8(us, vs);
  }
  for (int k = 0; k < 6; ++k) luma[k] = LoadAligned(y + 16 * k);
  PackRun<Words::kSelect, 6>(uv, luma, out);
}

// What every vector path needs: an even line count, whole steps, aligned
// luma rows and packed lines that hold a packed line each.
bool PathFits(const uint8_t* y, const uint8_t* packed, int lumaStride, int w, int h, int stride, int step) {
  return w > 0 && h > 0 && h % 2 == 0 && w % step == 0 && Aligned(y) && lumaStride % 16 == 0 &&
         Aligned(packed) && stride % 16 == 0 && stride >= w / 48 * 128;
}

}  // namespace

void SSE2_SetCrYCbYTwins(PackFrameFn* yuv420ToCrYCbY, PackFrameFn* yuv422ToCrYCbY) {
  twin420.store(yuv420ToCrYCbY, std::memory_order_release);
  twin422.store(yuv422ToCrYCbY, std::memory_order_release);
}

void SSE2_YUV420ToCrYCbY(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int sw, int sh, int dw, int dh,
                         int stride) {
  if (!PathFits(y, packed, sw, dw, dh, stride, 48)) {
    if (PackFrameFn* twin = twin420.load(std::memory_order_acquire)) twin(y, u, v, packed, sw, sh, dw, dh, stride);
    return;
  }
  Pack420<Words::kWiden>(y, u, v, packed, sw, dw, dh, stride);
}

// Its rows are destination-width apart: the portable packer is handed
// that width as the plane width.
void SSE2_YUV420ToCrYCbY_1(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int, int sh, int dw, int dh,
                           int stride) {
  if (!PathFits(y, packed, dw, dw, dh, stride, 48)) {
    if (PackFrameFn* twin = twin420.load(std::memory_order_acquire)) twin(y, u, v, packed, dw, sh, dw, dh, stride);
    return;
  }
  Pack420<Words::kSelect>(y, u, v, packed, dw, dw, dh, stride);
}

void SSE2_YUV422ToCrYCbY(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int, int sh, int dw, int dh,
                         int stride) {
  if (!PathFits(y, packed, dw, dw, dh, stride, 96) || !Aligned(u) || !Aligned(v)) {
    if (PackFrameFn* twin = twin422.load(std::memory_order_acquire)) twin(y, u, v, packed, dw, sh, dw, dh, stride);
    return;
  }
  const int chromaStride = dw / 2;
  for (int r = 0; r < dh; r += 2) {
    const uint8_t* y0 = y + Row(r, dw);
    const uint8_t* u0 = u + Row(r, chromaStride);
    const uint8_t* v0 = v + Row(r, chromaStride);
    uint8_t* o0 = packed + Row(r, stride);
    for (int x = 0; x < dw; x += 96) {
      Prefetch(y0 + 2 * dw + x);
      Prefetch(u0 + 2 * chromaStride + x / 2);
      Prefetch(v0 + 2 * chromaStride + x / 2);
      Line422(y0 + x, u0 + x / 2, v0 + x / 2, o0 + 256 * (x / 96));
      Line422(y0 + dw + x, u0 + chromaStride + x / 2, v0 + chromaStride + x / 2, o0 + stride + 256 * (x / 96));
    }
  }
  _mm_sfence();
}

static_assert(std::is_same_v<decltype(SSE2_YUV420ToCrYCbY), PackFrameFn>);
static_assert(std::is_same_v<decltype(SSE2_YUV420ToCrYCbY_1), PackFrameFn>);
static_assert(std::is_same_v<decltype(SSE2_YUV422ToCrYCbY), PackFrameFn>);
