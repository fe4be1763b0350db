// SSE2 32x32 region errors. A region row is two vectors; the vertical rules
// keep the previous row's (horizontally averaged) vectors as the row above,
// so each reference row is read once. Each half of the row has its own
// accumulator, so no add chain runs through both.
#include "simd/region_error_sse2.h"

#include "simd/simd_load_store.h"

#include <cstddef>
#include <cstdint>

namespace {

using simd::Load16;

enum Rule { kCopy, kHorizontal, kVertical, kDiagonal };

// The 16 reference samples at p, averaged with their left neighbours under
// the horizontal and diagonal rules.
template <Rule R>
inline __m128i ReferenceRow(const uint8_t* p) {
  if (R == kHorizontal || R == kDiagonal) return _mm_avg_epu8(Load16(p - 1), Load16(p));
  return Load16(p);
}

// Aligned: every target row on a 16-byte boundary, so psadbw reads it
// itself.
template <Rule R, bool Aligned>
inline int RegionErrorWith(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride, int limit) {
  constexpr bool vertical = R == kVertical || R == kDiagonal;
  const std::ptrdiff_t s = refStride;
  const std::ptrdiff_t t = targetStride;
  const uint8_t* p = ref;
  const uint8_t* w = target;
  __m128i above0 = _mm_setzero_si128();
  __m128i above1 = _mm_setzero_si128();
  if (vertical) {
    above0 = ReferenceRow<R>(p - s);
    above1 = ReferenceRow<R>(p - s + 16);
  }
  auto want = [](const uint8_t* q) {
    return Aligned ? _mm_load_si128(reinterpret_cast<const __m128i*>(q)) : Load16(q);
  };
  __m128i sums0 = _mm_setzero_si128();
  __m128i sums1 = _mm_setzero_si128();
  int sum = 0;
  for (int band = 0; band < 8; ++band) {
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r, p += s, w += t) {
      __m128i here0 = ReferenceRow<R>(p);
      __m128i here1 = ReferenceRow<R>(p + 16);
      if (vertical) {
        const __m128i row0 = here0;
        const __m128i row1 = here1;
        here0 = _mm_avg_epu8(above0, row0);
        here1 = _mm_avg_epu8(above1, row1);
        above0 = row0;
        above1 = row1;
      }
      sums0 = _mm_add_epi64(sums0, _mm_sad_epu8(here0, want(w)));
      sums1 = _mm_add_epi64(sums1, _mm_sad_epu8(here1, want(w + 16)));
    }
    sum = simd::SadTotal(_mm_add_epi64(sums0, sums1));
    if (sum > limit) return sum;
  }
  return sum;
}

inline bool AlignedRows(const uint8_t* target, int targetStride) {
  return ((reinterpret_cast<uintptr_t>(target) | static_cast<uintptr_t>(targetStride)) & 15) == 0;
}

template <Rule R>
[[gnu::noinline]] int RegionErrorUnaligned(const uint8_t* ref, const uint8_t* target, int refStride,
                                           int targetStride, int limit) {
  return RegionErrorWith<R, false>(ref, target, refStride, targetStride, limit);
}

template <Rule R>
inline int RegionError(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride, int limit) {
  if (!AlignedRows(target, targetStride)) [[unlikely]] {
    return RegionErrorUnaligned<R>(ref, target, refStride, targetStride, limit);
  }
  return RegionErrorWith<R, true>(ref, target, refStride, targetStride, limit);
}

}  // namespace

int SSE2_GetRegionError32x32_x_y(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                                 int limit) {
  return RegionError<kDiagonal>(ref, target, refStride, targetStride, limit);
}
int SSE2_GetRegionError32x32_y(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                               int limit) {
  return RegionError<kVertical>(ref, target, refStride, targetStride, limit);
}
int SSE2_GetRegionError32x32_x(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                               int limit) {
  return RegionError<kHorizontal>(ref, target, refStride, targetStride, limit);
}
int SSE2_GetRegionError32x32(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride, int limit) {
  return RegionError<kCopy>(ref, target, refStride, targetStride, limit);
}
