#include "simd/block_error_mmx.h"

#include <emmintrin.h>
#include <mmintrin.h>

#include <type_traits>

#include "motion/halfpel_kernels.h"
#include "simd/simd_load_store.h"

namespace {

using simd::Row;

__m64 Load64(const uint8_t* p) { return _mm_movepi64_pi64(simd::Load8(p)); }

// |block - reference| of eight samples, as four 16-bit lanes (the low
// four and the high four samples added lane by lane).
__m64 AbsoluteDifferences(const uint8_t* block, const uint8_t* reference) {
  const __m64 zero = _mm_setzero_si64();
  const __m64 b = Load64(block), r = Load64(reference);
  const __m64 dLow = _mm_sub_pi16(_mm_unpacklo_pi8(b, zero), _mm_unpacklo_pi8(r, zero));
  const __m64 dHigh = _mm_sub_pi16(_mm_unpackhi_pi8(b, zero), _mm_unpackhi_pi8(r, zero));
  const __m64 sLow = _mm_srai_pi16(dLow, 15), sHigh = _mm_srai_pi16(dHigh, 15);
  return _mm_add_pi16(_mm_subs_pi16(_mm_xor_si64(dLow, sLow), sLow), _mm_subs_pi16(_mm_xor_si64(dHigh, sHigh), sHigh));
}

template <int Rows>
int WholePelSad(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride) {
  __m64 lanes = _mm_setzero_si64();
#pragma GCC unroll 16
  for (int k = 0; k < Rows; ++k) {
    const uint8_t* r = reference + Row(k, referenceStride);
    const uint8_t* b = block + Row(k, blockStride);
    lanes = _mm_add_pi16(lanes, AbsoluteDifferences(b, r));
    lanes = _mm_add_pi16(lanes, AbsoluteDifferences(b + 8, r + 8));
  }
  // Four unsigned 16-bit lanes added in 32 bits.
  const uint64_t packed = static_cast<uint64_t>(_mm_cvtm64_si64(lanes));
  _mm_empty();
  return static_cast<int>((packed & 0xFFFF) + ((packed >> 16) & 0xFFFF) + ((packed >> 32) & 0xFFFF) + (packed >> 48));
}

}  // namespace

int MMX_Copy16x16NA_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride) {
  return WholePelSad<16>(reference, block, referenceStride, blockStride);
}

int MMX_Copy16x8NA_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride) {
  return WholePelSad<8>(reference, block, referenceStride, blockStride);
}

static_assert(std::is_same_v<decltype(MMX_Copy16x16NA_E), InterpolateErrorFn>);
static_assert(std::is_same_v<decltype(MMX_Copy16x8NA_E), InterpolateErrorFn>);
