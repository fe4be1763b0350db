/*
 * Adds up the absolute differences between the bytes of a rectangle and one value. The width picks
 * one of three row walks: paired rows of eight, whole 16-byte units with an overlapping tail, or a
 * zeroed copy of a narrow row. Each walk adds into the same vector, whose two partial sums are
 * joined at the end.
 */
#include "simd/byte_sum_sse2.h"

#include <emmintrin.h>

#include <cstring>

#include "simd/simd_load_store.h"

// The ten entries not listed are zero by initialisation.
alignas(16) const uint8_t ClearMask[32] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                           255, 255, 255, 255, 255, 0,   0,   0,   0,   0,   0};

namespace {

using simd::Load16;
using simd::Row;

// Keeps the first k (1..15) bytes of a unit.
__m128i KeepFirst(int k) { return Load16(ClearMask + 16 - k); }

}  // namespace

uint32_t SSE2_GET_BYTES_SUM(const uint8_t* area, int stride, int width, int height, int value) {
  if (height <= 0 || width <= 0) return 0;
  const __m128i v = _mm_set1_epi8(static_cast<char>(value));
  __m128i sums = _mm_setzero_si128();
  if (width == 8 && height % 2 == 0) {
    // Two rows of eight in one unit.
    for (int r = 0; r < height; r += 2) {
      // Interleaving mixes the rows, which a sum does not notice.
      const __m128i pair =
          _mm_unpacklo_epi8(simd::Load8(area + Row(r, stride)), simd::Load8(area + Row(r + 1, stride)));
      sums = _mm_add_epi32(sums, _mm_sad_epu8(pair, v));
    }
  } else if (width >= 16) {
    const int units = width >> 4, k = width & 15;
    // The last unit of a row, ending at its last column, with the bytes the
    // whole units already counted cleared (in it and in the value).
    const __m128i tailMask = k ? _mm_andnot_si128(KeepFirst(16 - k), _mm_set1_epi8(-1)) : _mm_setzero_si128();
    // With width 20, k is 4: the tail load covers columns 4..19 and the mask keeps 16..19. Cleared
    // bytes are 0 on both sides and add nothing.
    const __m128i tailValue = _mm_and_si128(v, tailMask);
    for (int r = 0; r < height; ++r) {
      const uint8_t* row = area + Row(r, stride);
      int u = 0;
      // An odd unit goes first, so the rest pair up.
      if (units & 1) {
        sums = _mm_add_epi32(sums, _mm_sad_epu8(Load16(row), v));
        u = 1;
      }
      for (; u < units; u += 2) {
        const __m128i a = _mm_sad_epu8(Load16(row + 16 * u), v), b = _mm_sad_epu8(Load16(row + 16 * u + 16), v);
        sums = _mm_add_epi32(sums, _mm_add_epi32(a, b));
      }
      if (k) sums = _mm_add_epi32(sums, _mm_sad_epu8(_mm_and_si128(Load16(row + width - 16), tailMask), tailValue));
    }
  } else {
    // Width is 1..15 here, including 8 with an odd height.
    const __m128i keep = KeepFirst(width);
    const __m128i value16 = _mm_and_si128(v, keep);
    for (int r = 0; r < height; ++r) {
      alignas(16) uint8_t unit[16] = {};
      std::memcpy(unit, area + Row(r, stride), static_cast<size_t>(width));
      sums = _mm_add_epi32(sums, _mm_sad_epu8(_mm_load_si128(reinterpret_cast<const __m128i*>(unit)), value16));
    }
  }
  // The partial sums sit in lanes 0 and 2.
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sums)) + static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}
