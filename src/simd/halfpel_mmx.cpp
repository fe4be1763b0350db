#include "simd/halfpel_mmx.h"

#include <emmintrin.h>
#include <mmintrin.h>

#include <type_traits>

#include "motion/halfpel_kernels.h"
#include "simd/simd_load_store.h"

namespace {

using simd::Row;

__m64 Load64(const uint8_t* p) { return _mm_movepi64_pi64(simd::Load8(p)); }
void Store64(uint8_t* p, __m64 v) { simd::Store8(p, _mm_movpi64_epi64(v)); }

// Rounded-up means of eight byte pairs, widened to words and packed back.
__m64 Average(__m64 a, __m64 b) {
  const __m64 zero = _mm_setzero_si64(), one = _mm_set1_pi16(1);
  const __m64 low = _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(_mm_unpacklo_pi8(a, zero), _mm_unpacklo_pi8(b, zero)), one), 1);
  const __m64 high =
      _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(_mm_unpackhi_pi8(a, zero), _mm_unpackhi_pi8(b, zero)), one), 1);
  return _mm_packs_pu16(low, high);
}

// Horizontal averages of one half row (8 columns from c): with the left
// neighbour of each sample.
__m64 Horizontal(const uint8_t* row, int c) { return Average(Load64(row + c - 1), Load64(row + c)); }

}  // namespace

void MMX_GetInter16x16_x(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride) {
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    const uint8_t* r = reference + Row(k, referenceStride);
    uint8_t* d = destination + Row(k, destinationStride);
    Store64(d, Horizontal(r, 0));
    Store64(d + 8, Horizontal(r, 8));
  }
  _mm_empty();
}

void MMX_GetInter16x16_y(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride) {
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    const uint8_t* r = reference + Row(k, referenceStride);
    const uint8_t* u = r - referenceStride;
    uint8_t* d = destination + Row(k, destinationStride);
    Store64(d, Average(Load64(u), Load64(r)));
    Store64(d + 8, Average(Load64(u + 8), Load64(r + 8)));
  }
  _mm_empty();
}

void MMX_GetInter16x16_x_y(const uint8_t* reference, uint8_t* destination, int referenceStride,
                           int destinationStride) {
  const uint8_t* above = reference - referenceStride;
  __m64 upperLeft = Horizontal(above, 0), upperRight = Horizontal(above, 8);
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    const uint8_t* r = reference + Row(k, referenceStride);
    uint8_t* d = destination + Row(k, destinationStride);
    const __m64 left = Horizontal(r, 0), right = Horizontal(r, 8);
    Store64(d, Average(upperLeft, left));
    Store64(d + 8, Average(upperRight, right));
    upperLeft = left;
    upperRight = right;
  }
  _mm_empty();
}

static_assert(std::is_same_v<decltype(MMX_GetInter16x16_x), InterpolateFn>);
static_assert(std::is_same_v<decltype(MMX_GetInter16x16_y), InterpolateFn>);
static_assert(std::is_same_v<decltype(MMX_GetInter16x16_x_y), InterpolateFn>);
