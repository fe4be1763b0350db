// Every function here carries the SSE3 target attribute: LDDQU for the
// reference rows, which start anywhere; the block rows are read by PSADBW
// straight from memory as aligned operands. Each reference row is loaded
// once and its sample (or horizontal average) carried to the next row.
#include "simd/halfpel_sse3.h"

#include <emmintrin.h>
#include <pmmintrin.h>

#include <cstddef>
#include <type_traits>

#include "motion/halfpel_kernels.h"

// GCC refuses to inline the LDDQU intrinsic into a function whose target lacks SSE3, so the
// helpers need the attribute as much as the exported kernels do.
#define SSE3_TARGET __attribute__((target("sse3")))

namespace {

// As a template argument it settles the averaging at compile time, so the row loops carry no
// branch on it.
enum class Position { kWhole, kX, kY, kXY };

// The row index is widened before the multiplication, so k * stride cannot overflow int, and a
// negative stride walks upwards.
SSE3_TARGET inline const uint8_t* RowAt(const uint8_t* p, int k, int stride) {
  return p + static_cast<std::ptrdiff_t>(k) * stride;
}

SSE3_TARGET inline __m128i Lddqu(const uint8_t* p) { return _mm_lddqu_si128(reinterpret_cast<const __m128i*>(p)); }

// The predicted row k given the carried value of the row above (the row
// itself for the vertical, its horizontal average for the diagonal).
template <Position P, bool PlainLoads>
SSE3_TARGET inline __m128i PredictRow(const uint8_t* r, __m128i& upper) {
  if constexpr (P == Position::kWhole) {
    return Lddqu(r);
  } else if constexpr (P == Position::kX) {
    return _mm_avg_epu8(Lddqu(r - 1), Lddqu(r));
  } else if constexpr (P == Position::kY) {
    const __m128i current = Lddqu(r);
    const __m128i p = _mm_avg_epu8(upper, current);
    // Replaced only after the average has used it: the row just read is the upper row of the next
    // call, so rows must be requested in ascending order without gaps.
    upper = current;
    return p;
  } else {
    __m128i h;
    // Both branches yield the same bytes; LDDQU and the plain load differ only in how they fetch
    // unaligned memory.
    if constexpr (PlainLoads) {
      h = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r - 1)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(r)));
    } else {
      h = _mm_avg_epu8(Lddqu(r - 1), Lddqu(r));
    }
    // Rounding happens twice. With 0 and 1 above and 0 and 0 in this row, the horizontal averages
    // are 1 and 0 and the result is 1, where one rounded mean of the four would give 0.
    const __m128i p = _mm_avg_epu8(upper, h);
    upper = h;
    return p;
  }
}

// Primes the value that PredictRow carries. Row -1 is read only for kY and kXY; for the other
// positions the zero is a placeholder that PredictRow ignores.
template <Position P>
SSE3_TARGET inline __m128i RowAbove(const uint8_t* reference, int stride) {
  const uint8_t* above = reference - stride;
  if constexpr (P == Position::kY) return Lddqu(above);
  if constexpr (P == Position::kXY) return _mm_avg_epu8(Lddqu(above - 1), Lddqu(above));
  return _mm_setzero_si128();
}

template <Position P, int Rows>
SSE3_TARGET int Sad(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride) {
  // The 16x8 diagonal reads its rows below row -1 with plain unaligned loads.
  constexpr bool kPlain = P == Position::kXY && Rows == 8;
  __m128i upper = RowAbove<P>(reference, referenceStride);
  __m128i total = _mm_setzero_si128();
#pragma GCC unroll 16
  for (int k = 0; k < Rows; ++k) {
    const __m128i p = PredictRow<P, kPlain>(RowAt(reference, k, referenceStride), upper);
    // An aligned load faults unless the address is a multiple of 16, hence the demand on both
    // block pointer and stride.
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(RowAt(block, k, blockStride)));
    // Two 16-bit lanes of at most 16 x 2040 each: no lane wraps.
    total = _mm_add_epi16(total, _mm_sad_epu8(p, b));
  }
  // PSADBW leaves one partial sum per 64-bit half, each covering eight columns. Folding the high
  // half onto the low gives at most 2 x 32640 = 65280 for 16 rows.
  total = _mm_add_epi32(total, _mm_srli_si128(total, 8));
  return _mm_cvtsi128_si32(total);
}

template <Position P>
SSE3_TARGET void Prediction(const uint8_t* reference, uint8_t* destination, int referenceStride,
                            int destinationStride) {
  __m128i upper = RowAbove<P>(reference, referenceStride);
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    const __m128i p = PredictRow<P, false>(RowAt(reference, k, referenceStride), upper);
    // The carried value already holds what the next row needs, so reference row k is not loaded
    // again after this store.
    _mm_store_si128(reinterpret_cast<__m128i*>(destination + static_cast<std::ptrdiff_t>(k) * destinationStride), p);
  }
}

}  // namespace

SSE3_TARGET int SSE3_GetInter16x16_x_y_E(const uint8_t* r, const uint8_t* b, int rs, int bs) {
  return Sad<Position::kXY, 16>(r, b, rs, bs);
}
SSE3_TARGET int SSE3_GetInter16x16_y_E(const uint8_t* r, const uint8_t* b, int rs, int bs) {
  return Sad<Position::kY, 16>(r, b, rs, bs);
}
SSE3_TARGET int SSE3_GetInter16x16_x_E(const uint8_t* r, const uint8_t* b, int rs, int bs) {
  return Sad<Position::kX, 16>(r, b, rs, bs);
}
SSE3_TARGET int SSE3_Copy16x16NA_E(const uint8_t* r, const uint8_t* b, int rs, int bs) {
  return Sad<Position::kWhole, 16>(r, b, rs, bs);
}
SSE3_TARGET int SSE3_GetInter16x8_x_y_E(const uint8_t* r, const uint8_t* b, int rs, int bs) {
  return Sad<Position::kXY, 8>(r, b, rs, bs);
}
SSE3_TARGET int SSE3_GetInter16x8_y_E(const uint8_t* r, const uint8_t* b, int rs, int bs) {
  return Sad<Position::kY, 8>(r, b, rs, bs);
}
SSE3_TARGET int SSE3_GetInter16x8_x_E(const uint8_t* r, const uint8_t* b, int rs, int bs) {
  return Sad<Position::kX, 8>(r, b, rs, bs);
}
SSE3_TARGET int SSE3_Copy16x8NA_E(const uint8_t* r, const uint8_t* b, int rs, int bs) {
  return Sad<Position::kWhole, 8>(r, b, rs, bs);
}

SSE3_TARGET void SSE3_GetInter16x16_x_y(const uint8_t* r, uint8_t* d, int rs, int ds) {
  Prediction<Position::kXY>(r, d, rs, ds);
}
SSE3_TARGET void SSE3_GetInter16x16_y(const uint8_t* r, uint8_t* d, int rs, int ds) {
  Prediction<Position::kY>(r, d, rs, ds);
}
SSE3_TARGET void SSE3_GetInter16x16_x(const uint8_t* r, uint8_t* d, int rs, int ds) {
  Prediction<Position::kX>(r, d, rs, ds);
}
SSE3_TARGET void SSE3_Copy16x16NA(const uint8_t* r, uint8_t* d, int rs, int ds) {
  Prediction<Position::kWhole>(r, d, rs, ds);
}

// Function types are compared, so a change to the pointer types' parameters or result stops the
// build here.
static_assert(std::is_same_v<decltype(SSE3_GetInter16x16_x_y_E), InterpolateErrorFn>);
static_assert(std::is_same_v<decltype(SSE3_Copy16x8NA_E), InterpolateErrorFn>);
static_assert(std::is_same_v<decltype(SSE3_GetInter16x16_x_y), InterpolateFn>);
static_assert(std::is_same_v<decltype(SSE3_Copy16x16NA), InterpolateFn>);
