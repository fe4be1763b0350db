// AVX2 32x32 region errors. A region row is exactly one 256-bit vector, so
// each row is one vpsadbw (its four 64-bit sums added to one accumulator);
// the vertical rules keep the previous row's (horizontally averaged)
// vector as the row above, so each reference row is read once. After each
// band of 4 rows the accumulator's lanes are added up and compared with
// the limit, as the portable twin compares its running sum.
//
// Compiled with -mavx2 for this file alone: every helper has internal
// linkage and no shared header with inline functions is included, so no
// AVX2 copy of a function can be picked by the linker for other callers.
#include "simd/region_error_avx2.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace {

enum Rule { kCopy, kHorizontal, kVertical, kDiagonal };

inline __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// The 32 reference samples at p, averaged with their left neighbours under
// the horizontal and diagonal rules.
template <Rule R>
inline __m256i ReferenceRow(const uint8_t* p) {
  if (R == kHorizontal || R == kDiagonal) return _mm256_avg_epu8(Load32(p - 1), Load32(p));
  return Load32(p);
}

// The sum of the four 64-bit lanes of a vpsadbw accumulator (each below
// 2^32: the whole region is at most 1024 x 255).
inline int SadTotal(__m256i sums) {
  const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  return _mm_cvtsi128_si32(_mm_add_epi32(half, _mm_unpackhi_epi64(half, half)));
}

template <Rule R>
inline int RegionError(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride, int limit) {
  constexpr bool vertical = R == kVertical || R == kDiagonal;
  const std::ptrdiff_t s = refStride;
  const std::ptrdiff_t t = targetStride;
  const uint8_t* p = ref;
  const uint8_t* w = target;
  __m256i above = _mm256_setzero_si256();
  if (vertical) above = ReferenceRow<R>(p - s);
  __m256i sums = _mm256_setzero_si256();
  int sum = 0;
  for (int band = 0; band < 8; ++band) {
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r, p += s, w += t) {
      __m256i here = ReferenceRow<R>(p);
      if (vertical) {
        const __m256i row = here;
        here = _mm256_avg_epu8(above, row);
        above = row;
      }
      sums = _mm256_add_epi64(sums, _mm256_sad_epu8(here, Load32(w)));
    }
    sum = SadTotal(sums);
    if (sum > limit) return sum;
  }
  return sum;
}

}  // namespace

int AVX2_GetRegionError32x32_x_y(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                                 int limit) {
  return RegionError<kDiagonal>(ref, target, refStride, targetStride, limit);
}
int AVX2_GetRegionError32x32_y(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                               int limit) {
  return RegionError<kVertical>(ref, target, refStride, targetStride, limit);
}
int AVX2_GetRegionError32x32_x(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                               int limit) {
  return RegionError<kHorizontal>(ref, target, refStride, targetStride, limit);
}
int AVX2_GetRegionError32x32(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride, int limit) {
  return RegionError<kCopy>(ref, target, refStride, targetStride, limit);
}
