#include "simd/halfpel4x4_sse2.h"

#include <emmintrin.h>

#include <cstring>
#include <type_traits>

#include "motion/halfpel_kernels.h"
#include "simd/simd_load_store.h"

namespace {

using simd::Row;

// Columns 0..3 of a row as four 16-bit words.
__m128i Four(const uint8_t* row) {
  int32_t bytes;
  std::memcpy(&bytes, row, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), _mm_setzero_si128());
}

// R(c - 1) + R(c) for c = 0..3 in the low four words: columns -1..3 read
// as five bytes, nothing further right.
__m128i PairSums(const uint8_t* row) {
  uint32_t bytes;
  std::memcpy(&bytes, row, 4);
  const uint64_t five = static_cast<uint64_t>(row[-1]) | (static_cast<uint64_t>(bytes) << 8);
  const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(five)), _mm_setzero_si128());
  return _mm_add_epi16(words, _mm_srli_si128(words, 2));
}

// Rounds sums of two (Shift 1, base 256) or four (Shift 2, base 512)
// samples to the nearest mean, halves away from 128, and stores the four
// bytes.
template <int Shift>
void RoundAndStore(uint8_t* destination, __m128i sums) {
  const __m128i v = _mm_sub_epi16(sums, _mm_set1_epi16(128 << Shift));
  const __m128i magnitude = _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
  const __m128i q = _mm_srli_epi16(_mm_add_epi16(magnitude, _mm_set1_epi16(1 << (Shift - 1))), Shift);
  const __m128i sign = _mm_srai_epi16(v, 15);
  const __m128i p = _mm_add_epi16(_mm_sub_epi16(_mm_xor_si128(q, sign), sign), _mm_set1_epi16(128));
  const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(p, p));
  std::memcpy(destination, &bytes, 4);
}

}  // namespace

void SSE2_GetInter4x4_x(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride) {
  for (int r = 0; r < 4; ++r) {
    RoundAndStore<1>(destination + Row(r, destinationStride), PairSums(reference + Row(r, referenceStride)));
  }
}

void SSE2_GetInter4x4_y(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride) {
  __m128i above = Four(reference - referenceStride);
  for (int r = 0; r < 4; ++r) {
    const __m128i row = Four(reference + Row(r, referenceStride));
    RoundAndStore<1>(destination + Row(r, destinationStride), _mm_add_epi16(above, row));
    above = row;
  }
}

void SSE2_GetInter4x4_x_y(const uint8_t* reference, uint8_t* destination, int referenceStride,
                          int destinationStride) {
  __m128i above = PairSums(reference - referenceStride);
  for (int r = 0; r < 4; ++r) {
    const __m128i row = PairSums(reference + Row(r, referenceStride));
    RoundAndStore<2>(destination + Row(r, destinationStride), _mm_add_epi16(above, row));
    above = row;
  }
}

static_assert(std::is_same_v<decltype(SSE2_GetInter4x4_x_y), InterpolateFn>);
static_assert(std::is_same_v<decltype(SSE2_GetInter4x4_y), InterpolateFn>);
static_assert(std::is_same_v<decltype(SSE2_GetInter4x4_x), InterpolateFn>);
