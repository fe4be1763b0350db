/*
 * Splits packed 4:2:2 lines into planar 4:2:0 by sorting bytes on even and odd positions, once to
 * part luma from chroma and once more to part U from V. Luma is kept for both lines of a pair,
 * while their chroma is averaged into one row. LinePair handles one pair per call, in either byte
 * order; the frame converter walks the pairs itself, through Separate. No state is kept between
 * calls.
 */
#include "simd/line_pair_converters_sse2.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "image/converters.h"
#include "simd/simd_load_store.h"

namespace {

using simd::Load16;
using simd::Row;
using simd::Store16;

// The even bytes of a and b (low byte of each 16-bit pair), a's first.
__m128i Even(__m128i a, __m128i b) {
  // The pack saturates, so the high byte must go first: a pair holding 0x3412 becomes 0x12, while
  // unmasked it would clamp to 0xFF.
  const __m128i mask = _mm_set1_epi16(0x00FF);
  return _mm_packus_epi16(_mm_and_si128(a, mask), _mm_and_si128(b, mask));
}
// The logical shift leaves 0 to 255 in each pair, which the pack passes unchanged: 0x3412 gives
// 0x34.
__m128i Odd(__m128i a, __m128i b) { return _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)); }

template <bool LumaOdd, bool Prefetch>
void LinePair(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int stride, int width) {
  // A remainder is left unconverted: a width of 40 gives 2 groups, 32 pixels, and the last 8 are
  // not written.
  const int groups = width / 16;
  const uint8_t* lower = source + stride;
  for (int g = 0; g < groups; ++g) {
    if constexpr (Prefetch) {
      // Hints only: they never fault, wherever the next pair lies.
      _mm_prefetch(reinterpret_cast<const char*>(source + 2 * static_cast<std::ptrdiff_t>(stride) + 32 * g),
                   _MM_HINT_NTA);
      _mm_prefetch(reinterpret_cast<const char*>(source + 3 * static_cast<std::ptrdiff_t>(stride) + 32 * g),
                   _MM_HINT_NTA);
    }
    const __m128i a0 = Load16(source + 32 * g), a1 = Load16(source + 32 * g + 16);
    const __m128i b0 = Load16(lower + 32 * g), b1 = Load16(lower + 32 * g + 16);
    Store16(y + 16 * g, LumaOdd ? Odd(a0, a1) : Even(a0, a1));
    Store16(y + width + 16 * g, LumaOdd ? Odd(b0, b1) : Even(b0, b1));
    // Chroma sits at the byte positions luma does not use. The two lines are averaged while U and
    // V still alternate, so one split afterwards serves both; 10 and 11 give 11.
    const __m128i chroma = _mm_avg_epu8(LumaOdd ? Even(a0, a1) : Odd(a0, a1), LumaOdd ? Even(b0, b1) : Odd(b0, b1));
    const __m128i zero = _mm_setzero_si128();
    simd::Store8(u + 8 * g, Even(chroma, zero));
    simd::Store8(v + 8 * g, Odd(chroma, zero));
  }
}

// One UYVY line's 32 pixels: luma in l0 (pixels 0-15) and l1, U and V.
void Separate(const uint8_t* line, __m128i& l0, __m128i& l1, __m128i& uu, __m128i& vv) {
  const __m128i s0 = Load16(line), s1 = Load16(line + 16), s2 = Load16(line + 32), s3 = Load16(line + 48);
  l0 = Odd(s0, s1);
  l1 = Odd(s2, s3);
  // The 64 bytes hold 32 chroma bytes, U and V in turn, so a second split yields 16 of each.
  const __m128i c0 = Even(s0, s1), c1 = Even(s2, s3);
  uu = Even(c0, c1);
  vv = Odd(c0, c1);
}

}  // namespace

void SSE2_UYVYToYUV420_line420(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int stride, int width) {
  LinePair<true, true>(source, y, u, v, stride, width);
}

void SSE2_YUY2ToYUV420_line420(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int stride, int width) {
  LinePair<false, false>(source, y, u, v, stride, width);
}

void SSE2_AMD_UYVYToYUV420(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                           int pitch) {
  // An odd last line has no partner and is dropped: 5 lines make 2 pairs.
  const int pairs = std::min(sh, dh) / 2;
  // Never more than a luma row holds.
  const int groups = std::min(dw, sw) / 32;
  if (pairs <= 0 || groups <= 0) return;
  const int chromaStride = sw / 2;
  for (int p = 0; p < pairs; ++p) {
    const uint8_t* upper = packed + Row(2 * p, pitch);
    const uint8_t* lower = packed + Row(2 * p + 1, pitch);
    uint8_t* yUpper = y + Row(2 * p, sw);
    uint8_t* yLower = y + Row(2 * p + 1, sw);
    for (int g = 0; g < groups; ++g) {
      __m128i l0, l1, uUpper, vUpper, uLower, vLower;
      _mm_prefetch(reinterpret_cast<const char*>(upper + Row(2, pitch) + 64 * g), _MM_HINT_NTA);
      Separate(upper + 64 * g, l0, l1, uUpper, vUpper);
      Store16(yUpper + 32 * g, l0);
      Store16(yUpper + 32 * g + 16, l1);
      _mm_prefetch(reinterpret_cast<const char*>(lower + Row(2, pitch) + 64 * g), _MM_HINT_NTA);
      Separate(lower + 64 * g, l0, l1, uLower, vLower);
      Store16(yLower + 32 * g, l0);
      Store16(yLower + 32 * g + 16, l1);
      Store16(u + Row(p, chromaStride) + 16 * g, _mm_avg_epu8(uUpper, uLower));
      Store16(v + Row(p, chromaStride) + 16 * g, _mm_avg_epu8(vUpper, vLower));
    }
  }
}

static_assert(std::is_same_v<decltype(SSE2_UYVYToYUV420_line420), LinePairSplitFn>);
static_assert(std::is_same_v<decltype(SSE2_YUY2ToYUV420_line420), LinePairSplitFn>);
static_assert(std::is_same_v<decltype(SSE2_AMD_UYVYToYUV420), UnpackFrameFn>);
