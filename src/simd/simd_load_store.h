// Small load and store helpers shared by the SSE2 kernel files. Every
// access goes through memory-safe intrinsics: unaligned 16-byte, 8-byte
// and 4-byte moves that touch exactly the bytes they name.
#ifndef SIMD_SIMD_LOAD_STORE_H
#define SIMD_SIMD_LOAD_STORE_H

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace simd {

inline std::ptrdiff_t Row(int row, int stride) {
  return static_cast<std::ptrdiff_t>(row) * static_cast<std::ptrdiff_t>(stride);
}

inline __m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store16(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline __m128i Load8(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline void Store8(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }

// Sum of the two 64-bit halves of a psadbw accumulator.
inline int SadTotal(__m128i sums) {
  return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
}

// Sum of the four 32-bit lanes.
inline int32_t HorizontalSum32(__m128i v) {
  v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
  v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
  return _mm_cvtsi128_si32(v);
}

}  // namespace simd

#endif  // SIMD_SIMD_LOAD_STORE_H
