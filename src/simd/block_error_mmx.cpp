#include "simd/block_error_mmx.h"

#include <emmintrin.h>
#include <mmintrin.h>

#include <type_traits>

#include "motion/block_error_kernels.h"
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

// Adds the four 16-bit lanes (at most 64 x 255 in all, so no lane
// saturates) and leaves the sum in every lane's low word of lane 0.
__m64 FoldLanes(__m64 v) {
  v = _mm_adds_pi16(v, _mm_srli_si64(v, 32));
  return _mm_adds_pi16(v, _mm_srli_si64(v, 16));
}

}  // namespace

int MMX_Get8x8in8x8ErrorHQ(const uint8_t* a, const uint8_t* b) {
  const __m64 zero = _mm_setzero_si64();
  // Each row widened once into two groups of four words, used for both the
  // sums and the differences.
  __m64 wideA[16], wideB[16];
  __m64 sumA = zero, sumB = zero;
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    const __m64 ra = Load64(a + 8 * r), rb = Load64(b + 8 * r);
    wideA[2 * r] = _mm_unpacklo_pi8(ra, zero);
    wideA[2 * r + 1] = _mm_unpackhi_pi8(ra, zero);
    wideB[2 * r] = _mm_unpacklo_pi8(rb, zero);
    wideB[2 * r + 1] = _mm_unpackhi_pi8(rb, zero);
    sumA = _mm_adds_pi16(sumA, _mm_adds_pi16(wideA[2 * r], wideA[2 * r + 1]));
    sumB = _mm_adds_pi16(sumB, _mm_adds_pi16(wideB[2 * r], wideB[2 * r + 1]));
  }
  // The means, as words: the folded sums shifted right by 6 (logical).
  const __m64 meanA = _mm_srli_pi16(FoldLanes(sumA), 6), meanB = _mm_srli_pi16(FoldLanes(sumB), 6);
  __m64 d = _mm_subs_pi16(meanB, meanA);
  // d into all four lanes.
  d = _mm_and_si64(d, _mm_cvtsi32_si64(0xFFFF));
  d = _mm_or_si64(d, _mm_slli_si64(d, 16));
  d = _mm_or_si64(d, _mm_slli_si64(d, 32));
  __m64 total = zero;
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    const __m64 e = _mm_adds_pi16(_mm_subs_pi16(wideA[i], wideB[i]), d);
    const __m64 s = _mm_srai_pi16(e, 15);
    total = _mm_adds_pi16(total, _mm_srli_pi16(_mm_sub_pi16(_mm_xor_si64(e, s), s), 1));
  }
  int halved = _mm_cvtsi64_si32(FoldLanes(total)) & 0xFFFF;
  int difference = static_cast<int16_t>(_mm_cvtsi64_si32(d) & 0xFFFF);
  // Both values read out before emms: without the pin clang moves the read
  // of d past it, where the register file is the x87 stack again.
  asm volatile("" : "+r"(halved), "+r"(difference));
  _mm_empty();
  return halved + 3 * (difference < 0 ? -difference : difference);
}

int MMX_Copy16x16NA_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride) {
  return WholePelSad<16>(reference, block, referenceStride, blockStride);
}

int MMX_Copy16x8NA_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride) {
  return WholePelSad<8>(reference, block, referenceStride, blockStride);
}

static_assert(std::is_same_v<decltype(MMX_Copy16x16NA_E), InterpolateErrorFn>);
static_assert(std::is_same_v<decltype(MMX_Copy16x8NA_E), InterpolateErrorFn>);
static_assert(std::is_same_v<decltype(MMX_Get8x8in8x8ErrorHQ), BlockPairErrorFn>);
