// SSE2 perceptual kernels: eight values per step.
#include "simd/perceptual_sse2.h"

#include <climits>

#include "simd/simd_load_store.h"

using simd::Load16;

void SSE2_FilterHVSThresholds(const int16_t* thresholds, int16_t* coefficients) {
  const int16_t dc = coefficients[0];
  for (int i = 0; i < 64; i += 8) {
    const __m128i c = Load16(coefficients + i);
    // 8 |c|, saturating at 32767: 0 - c saturates |-32768| to 32767, and
    // the doublings saturate too, so no magnitude wraps below a threshold.
    __m128i eight = _mm_max_epi16(c, _mm_subs_epi16(_mm_setzero_si128(), c));
    eight = _mm_adds_epi16(eight, eight);
    eight = _mm_adds_epi16(eight, eight);
    eight = _mm_adds_epi16(eight, eight);
    const __m128i drop = _mm_cmpgt_epi16(Load16(thresholds + i), eight);
    simd::Store16(coefficients + i, _mm_andnot_si128(drop, c));
  }
  coefficients[0] = dc;
}

int SSE2_GetMSE64(const int16_t* block) {
  // Pair sums of squares are at most 2^31 (two values of -32768), so a
  // 32-bit lane below 2^31 never wraps on the next add; a lane that reaches
  // 2^31 shows its top bit, which is kept, and then the sum is above the
  // 32-bit statistic's ceiling anyway. Otherwise the four lanes are exact
  // and are added in 64 bits.
  __m128i sum = _mm_setzero_si128();
  __m128i high = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) {
    const __m128i x = Load16(block + i);
    sum = _mm_add_epi32(sum, _mm_madd_epi16(x, x));
    high = _mm_or_si128(high, sum);
  }
  if (_mm_movemask_ps(_mm_castsi128_ps(high)) != 0) return INT_MAX;
  const __m128i zero = _mm_setzero_si128();
  __m128i wide = _mm_add_epi64(_mm_unpacklo_epi32(sum, zero), _mm_unpackhi_epi32(sum, zero));
  wide = _mm_add_epi64(wide, _mm_srli_si128(wide, 8));
  const uint64_t total = static_cast<uint64_t>(_mm_cvtsi128_si64(wide));
  return total > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(total);
}

int SSE2_GetVariance(const int16_t* block) {
  // The sum S and the sum of squares Q, then 64 Q - S^2 in 64 bits as the
  // portable kernel forms it. A 16-bit lane of the sum adds 8 values and a
  // 32-bit lane of the squares 16 squares: exact for values up to 4095 in
  // magnitude.
  __m128i sum = _mm_setzero_si128();
  __m128i squares = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    const __m128i x = Load16(block + 8 * r);
    sum = _mm_add_epi16(sum, x);
    squares = _mm_add_epi32(squares, _mm_madd_epi16(x, x));
  }
  const int64_t S = simd::HorizontalSum32(_mm_madd_epi16(sum, _mm_set1_epi16(1)));
  const int64_t Q = simd::HorizontalSum32(squares);
  return static_cast<int>((64 * Q - S * S + 2048) / 4096 + 1);
}
