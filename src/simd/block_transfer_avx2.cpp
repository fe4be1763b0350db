// AVX2 block-transfer kernels: a 16-sample plane row widened to 16 bits is
// one ymm register, its low 128 bits the left block's row and its high 128
// bits the right block's.
//
// This file alone is compiled with AVX2: every helper stays in the unnamed
// namespace and no template shared with other files is instantiated here,
// so no out-of-line copy with AVX2 instructions can stand in for a caller's.
#include "simd/block_transfer_avx2.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace {

// The running sums of one 16x8 half: 16-bit sample sums (eight rows of at
// most 255 a lane), and pair sums of squares of the samples and of the
// residuals (eight rows of at most 2 x 255^2 a lane). All exact.
struct HalfSums {
  __m256i sums = _mm256_setzero_si256();
  __m256i squares = _mm256_setzero_si256();
  __m256i energy = _mm256_setzero_si256();
};

inline __m256i WidenedRow(const uint8_t* row) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
}

// Eight rows of the half from source and prediction on; the left block's
// residual rows into residuals, the right block's into residuals + 64.
[[gnu::always_inline]] inline void AddHalf(HalfSums& h, const uint8_t* source, const uint8_t* prediction,
                                           std::ptrdiff_t stride, int16_t* residuals) {
  // Unrolled whole at -O2 as well: the loop's counter and pointer steps
  // were a fifth of its instructions.
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    const __m256i x = WidenedRow(source + r * stride);
    const __m256i d = _mm256_sub_epi16(x, WidenedRow(prediction + r * stride));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(residuals + 8 * r), _mm256_castsi256_si128(d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(residuals + 64 + 8 * r), _mm256_extracti128_si256(d, 1));
    h.sums = _mm256_add_epi16(h.sums, x);
    h.squares = _mm256_add_epi32(h.squares, _mm256_madd_epi16(x, x));
    h.energy = _mm256_add_epi32(h.energy, _mm256_madd_epi16(d, d));
    // Each row's sums taken before the next row's loads: left free, the
    // compiler (unrolling the loop whole) forms the products of all rows
    // first, reorders their additions and spills them to the stack.
    asm("" : "+x"(h.sums), "+x"(h.squares), "+x"(h.energy));
  }
}

}  // namespace

void AVX2_Get16x16ResidualVariance(const uint8_t* source, const uint8_t* prediction, int16_t* upper, int16_t* lower,
                                   int stride, int* energies, int* activities) {
  const std::ptrdiff_t step = stride;
  HalfSums u, l;
  AddHalf(u, source, prediction, step, upper);
  AddHalf(l, source + 8 * step, prediction + 8 * step, step, lower);
  // Every total in two horizontal adds, each 128-bit lane holding its
  // block's (left in the low lane, right in the high): energy upper, energy
  // lower, squares upper, squares lower.
  const __m256i totals =
      _mm256_hadd_epi32(_mm256_hadd_epi32(u.energy, l.energy), _mm256_hadd_epi32(u.squares, l.squares));
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i pairSums = _mm256_hadd_epi32(_mm256_madd_epi16(u.sums, ones), _mm256_madd_epi16(l.sums, ones));
  // Sample sum upper, lower (each below 2^15), twice.
  const __m256i sums = _mm256_hadd_epi32(pairSums, pairSums);
  const __m128i left = _mm256_castsi256_si128(totals), right = _mm256_extracti128_si256(totals, 1);
  // Upper-left, upper-right, lower-left, lower-right.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(energies), _mm_unpacklo_epi32(left, right));
  const __m128i q = _mm_unpackhi_epi32(left, right);
  const __m128i s = _mm_unpacklo_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  // (64 q - s^2 + 2048) / 4096 + 1: 64 q - s^2 is never negative and below
  // 2^29, so the shift is the division.
  const __m128i spread = _mm_sub_epi32(_mm_slli_epi32(q, 6), _mm_mullo_epi32(s, s));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(activities),
                   _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(spread, _mm_set1_epi32(2048)), 12),
                                 _mm_set1_epi32(1)));
}
