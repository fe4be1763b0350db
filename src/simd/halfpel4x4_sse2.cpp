#include "simd/halfpel4x4_sse2.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "motion/halfpel_kernels.h"
#include "simd/simd_load_store.h"

namespace {

using simd::Row;

__m128i Load4(const uint8_t* p) {
  int32_t bytes;
  std::memcpy(&bytes, p, 4);
  return _mm_cvtsi32_si128(bytes);
}

// Four bytes from p as the low four 16-bit words.
__m128i Four(const uint8_t* p) { return _mm_unpacklo_epi8(Load4(p), _mm_setzero_si128()); }

// R(c - 1) + R(c) for c = 0..3 in the low four words: two overlapping
// four-byte reads, columns -1..3, nothing further right.
__m128i PairSums(const uint8_t* row) { return _mm_add_epi16(Four(row - 1), Four(row)); }

// Low four words of a, then those of b: two rows of a block in one vector.
__m128i Join(__m128i a, __m128i b) { return _mm_unpacklo_epi64(a, b); }

// The mean of sums of two (Shift 1) or four (Shift 2) samples, rounded to
// the nearest with halves away from 128. With v = s - (128 << Shift),
// rounding v / 2^Shift away from zero is (v + h) >> Shift for v >= 0 and
// (v + h - 1) >> Shift for v < 0 (h the half, arithmetic shifts); adding
// back 128 << Shift before the shift keeps every value non-negative.
template <int Shift>
__m128i RoundMean(__m128i sums) {
  const __m128i below = _mm_cmpgt_epi16(_mm_set1_epi16(128 << Shift), sums);  // -1 where v < 0
  const __m128i biased = _mm_add_epi16(_mm_add_epi16(sums, _mm_set1_epi16(1 << (Shift - 1))), below);
  return _mm_srli_epi16(biased, Shift);
}

void Store4(uint8_t* p, __m128i v) {
  const int32_t bytes = _mm_cvtsi128_si32(v);
  std::memcpy(p, &bytes, 4);
}

// Rows 0..3 of the block, words of rows 0-1 in low and 2-3 in high, as bytes.
void StoreBlock(uint8_t* destination, int destinationStride, __m128i rows01, __m128i rows23) {
  const __m128i bytes = _mm_packus_epi16(rows01, rows23);
  Store4(destination, bytes);
  Store4(destination + Row(1, destinationStride), _mm_srli_si128(bytes, 4));
  Store4(destination + Row(2, destinationStride), _mm_srli_si128(bytes, 8));
  Store4(destination + Row(3, destinationStride), _mm_srli_si128(bytes, 12));
}

// Rows first and first + 1 of both planes: row first of U, of V, then
// row first + 1 of U, of V as words of a and b.
void StoreRowPairs(uint8_t* destinationU, uint8_t* destinationV, int destinationStride, int first, __m128i a,
                   __m128i b) {
  const __m128i bytes = _mm_packus_epi16(a, b);
  Store4(destinationU + Row(first, destinationStride), bytes);
  Store4(destinationV + Row(first, destinationStride), _mm_srli_si128(bytes, 4));
  Store4(destinationU + Row(first + 1, destinationStride), _mm_srli_si128(bytes, 8));
  Store4(destinationV + Row(first + 1, destinationStride), _mm_srli_si128(bytes, 12));
}

}  // namespace

void SSE2_Copy4x4NA(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride) {
  // Four loads before any store: a destination row may not change a
  // reference row still to be read.
  const __m128i r0 = Load4(reference);
  const __m128i r1 = Load4(reference + Row(1, referenceStride));
  const __m128i r2 = Load4(reference + Row(2, referenceStride));
  const __m128i r3 = Load4(reference + Row(3, referenceStride));
  Store4(destination, r0);
  Store4(destination + Row(1, destinationStride), r1);
  Store4(destination + Row(2, destinationStride), r2);
  Store4(destination + Row(3, destinationStride), r3);
}

void SSE2_GetInter4x4_x(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride) {
  const __m128i s0 = PairSums(reference);
  const __m128i s1 = PairSums(reference + Row(1, referenceStride));
  const __m128i s2 = PairSums(reference + Row(2, referenceStride));
  const __m128i s3 = PairSums(reference + Row(3, referenceStride));
  StoreBlock(destination, destinationStride, RoundMean<1>(Join(s0, s1)), RoundMean<1>(Join(s2, s3)));
}

void SSE2_GetInter4x4_y(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride) {
  const __m128i above = Four(reference - referenceStride);
  const __m128i r0 = Four(reference);
  const __m128i r1 = Four(reference + Row(1, referenceStride));
  const __m128i r2 = Four(reference + Row(2, referenceStride));
  const __m128i r3 = Four(reference + Row(3, referenceStride));
  const __m128i r01 = Join(r0, r1);
  const __m128i r23 = Join(r2, r3);
  StoreBlock(destination, destinationStride, RoundMean<1>(_mm_add_epi16(Join(above, r0), r01)),
             RoundMean<1>(_mm_add_epi16(Join(r1, r2), r23)));
}

void SSE2_GetInter4x4_x_y(const uint8_t* reference, uint8_t* destination, int referenceStride,
                          int destinationStride) {
  const __m128i above = PairSums(reference - referenceStride);
  const __m128i s0 = PairSums(reference);
  const __m128i s1 = PairSums(reference + Row(1, referenceStride));
  const __m128i s2 = PairSums(reference + Row(2, referenceStride));
  const __m128i s3 = PairSums(reference + Row(3, referenceStride));
  StoreBlock(destination, destinationStride, RoundMean<2>(_mm_add_epi16(Join(above, s0), Join(s0, s1))),
             RoundMean<2>(_mm_add_epi16(Join(s1, s2), Join(s2, s3))));
}

// The pairs: every reference row of both planes is read before the first
// store, as in the one-plane kernels.

void SSE2_Copy4x4NA_UV(const uint8_t* referenceU, const uint8_t* referenceV, uint8_t* destinationU,
                       uint8_t* destinationV, int referenceStride, int destinationStride) {
  __m128i u[4], v[4];
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) {
    u[r] = Load4(referenceU + Row(r, referenceStride));
    v[r] = Load4(referenceV + Row(r, referenceStride));
  }
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) {
    Store4(destinationU + Row(r, destinationStride), u[r]);
    Store4(destinationV + Row(r, destinationStride), v[r]);
  }
}

void SSE2_GetInter4x4_x_UV(const uint8_t* referenceU, const uint8_t* referenceV, uint8_t* destinationU,
                           uint8_t* destinationV, int referenceStride, int destinationStride) {
  __m128i mean[4];
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) {
    const std::ptrdiff_t at = Row(r, referenceStride);
    mean[r] = RoundMean<1>(Join(PairSums(referenceU + at), PairSums(referenceV + at)));
  }
  StoreRowPairs(destinationU, destinationV, destinationStride, 0, mean[0], mean[1]);
  StoreRowPairs(destinationU, destinationV, destinationStride, 2, mean[2], mean[3]);
}

void SSE2_GetInter4x4_y_UV(const uint8_t* referenceU, const uint8_t* referenceV, uint8_t* destinationU,
                           uint8_t* destinationV, int referenceStride, int destinationStride) {
  __m128i rows[5];  // rows -1..3
#pragma GCC unroll 5
  for (int r = 0; r < 5; ++r) {
    const std::ptrdiff_t at = Row(r - 1, referenceStride);
    rows[r] = Join(Four(referenceU + at), Four(referenceV + at));
  }
  __m128i mean[4];
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) mean[r] = RoundMean<1>(_mm_add_epi16(rows[r], rows[r + 1]));
  StoreRowPairs(destinationU, destinationV, destinationStride, 0, mean[0], mean[1]);
  StoreRowPairs(destinationU, destinationV, destinationStride, 2, mean[2], mean[3]);
}

void SSE2_GetInter4x4_x_y_UV(const uint8_t* referenceU, const uint8_t* referenceV, uint8_t* destinationU,
                             uint8_t* destinationV, int referenceStride, int destinationStride) {
  __m128i sums[5];  // rows -1..3
#pragma GCC unroll 5
  for (int r = 0; r < 5; ++r) {
    const std::ptrdiff_t at = Row(r - 1, referenceStride);
    sums[r] = Join(PairSums(referenceU + at), PairSums(referenceV + at));
  }
  __m128i mean[4];
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) mean[r] = RoundMean<2>(_mm_add_epi16(sums[r], sums[r + 1]));
  StoreRowPairs(destinationU, destinationV, destinationStride, 0, mean[0], mean[1]);
  StoreRowPairs(destinationU, destinationV, destinationStride, 2, mean[2], mean[3]);
}

// The 8x4 pairs, the same rounding; every reference row of both planes is
// read before the first store.
namespace {

using simd::Load8;

// Eight bytes from p as eight 16-bit words.
__m128i Eight(const uint8_t* p) { return _mm_unpacklo_epi8(Load8(p), _mm_setzero_si128()); }

// R(c - 1) + R(c) for c = 0..7: columns -1..7, nothing further right.
__m128i PairSums8(const uint8_t* row) { return _mm_add_epi16(Eight(row - 1), Eight(row)); }

// Rows 0..3 of one plane's 8x4 block from their words.
void StoreRows8(uint8_t* destination, int destinationStride, const __m128i rows[4]) {
  const __m128i bytes01 = _mm_packus_epi16(rows[0], rows[1]);
  const __m128i bytes23 = _mm_packus_epi16(rows[2], rows[3]);
  simd::Store8(destination, bytes01);
  simd::Store8(destination + Row(1, destinationStride), _mm_unpackhi_epi64(bytes01, bytes01));
  simd::Store8(destination + Row(2, destinationStride), bytes23);
  simd::Store8(destination + Row(3, destinationStride), _mm_unpackhi_epi64(bytes23, bytes23));
}

// The diagonal rule on words, one vector a row of one plane (eight words):
// a sum of four samples does not fit a byte.
void Predict8x4Diagonal(const uint8_t* referenceU, const uint8_t* referenceV, uint8_t* destinationU,
                        uint8_t* destinationV, int referenceStride, int destinationStride) {
  const uint8_t* reference[2] = {referenceU, referenceV};
  __m128i mean[2][4];
#pragma GCC unroll 2
  for (int p = 0; p < 2; ++p) {
    __m128i above = PairSums8(reference[p] - referenceStride);
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
      const __m128i here = PairSums8(reference[p] + Row(r, referenceStride));
      mean[p][r] = RoundMean<2>(_mm_add_epi16(above, here));
      above = here;
    }
  }
  StoreRows8(destinationU, destinationStride, mean[0]);
  StoreRows8(destinationV, destinationStride, mean[1]);
}

// The two-sample rules on bytes, a row of U in the low half of a vector
// and the same row of V in the high half: sixteen samples an operation,
// no widening to words and no packing back.

// A row of U in the low half and the same row of V in the high half.
__m128i RowOfBoth(const uint8_t* u, const uint8_t* v) { return _mm_unpacklo_epi64(Load8(u), Load8(v)); }
void StoreRowOfBoth(uint8_t* u, uint8_t* v, __m128i row) {
  simd::Store8(u, row);
  double high;
  _mm_storeh_pd(&high, _mm_castsi128_pd(row));
  std::memcpy(v, &high, sizeof high);
}

// The mean of two samples rounded to the nearest, halves away from 128:
// pavgb rounds every half up, which is right for sums of 256 and above;
// an odd sum below 256 (a ^ b odd) comes out one too high. Rounded up,
// the mean is at most 128 exactly when the sum is at most 256, so below
// 256 when it is odd.
__m128i MeanOfTwo(__m128i a, __m128i b) {
  const __m128i up = _mm_avg_epu8(a, b);
  const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(up, _mm_set1_epi8(static_cast<char>(128))), up);
  const __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
  return _mm_sub_epi8(up, _mm_and_si128(odd, low));
}

}  // namespace

void SSE2_Copy8x4NA_UV(const uint8_t* referenceU, const uint8_t* referenceV, uint8_t* destinationU,
                       uint8_t* destinationV, int referenceStride, int destinationStride) {
  __m128i u[4], v[4];
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) {
    u[r] = Load8(referenceU + Row(r, referenceStride));
    v[r] = Load8(referenceV + Row(r, referenceStride));
  }
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) {
    simd::Store8(destinationU + Row(r, destinationStride), u[r]);
    simd::Store8(destinationV + Row(r, destinationStride), v[r]);
  }
}

void SSE2_GetInter8x4_x_UV(const uint8_t* referenceU, const uint8_t* referenceV, uint8_t* destinationU,
                           uint8_t* destinationV, int referenceStride, int destinationStride) {
  __m128i mean[4];
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) {
    const std::ptrdiff_t at = Row(r, referenceStride);
    mean[r] = MeanOfTwo(RowOfBoth(referenceU + at - 1, referenceV + at - 1),
                        RowOfBoth(referenceU + at, referenceV + at));
  }
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) {
    const std::ptrdiff_t at = Row(r, destinationStride);
    StoreRowOfBoth(destinationU + at, destinationV + at, mean[r]);
  }
}

void SSE2_GetInter8x4_y_UV(const uint8_t* referenceU, const uint8_t* referenceV, uint8_t* destinationU,
                           uint8_t* destinationV, int referenceStride, int destinationStride) {
  __m128i rows[5];  // rows -1..3
#pragma GCC unroll 5
  for (int r = 0; r < 5; ++r) {
    const std::ptrdiff_t at = Row(r - 1, referenceStride);
    rows[r] = RowOfBoth(referenceU + at, referenceV + at);
  }
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) {
    const std::ptrdiff_t at = Row(r, destinationStride);
    StoreRowOfBoth(destinationU + at, destinationV + at, MeanOfTwo(rows[r], rows[r + 1]));
  }
}

void SSE2_GetInter8x4_x_y_UV(const uint8_t* referenceU, const uint8_t* referenceV, uint8_t* destinationU,
                             uint8_t* destinationV, int referenceStride, int destinationStride) {
  Predict8x4Diagonal(referenceU, referenceV, destinationU, destinationV, referenceStride, destinationStride);
}

static_assert(std::is_same_v<decltype(SSE2_GetInter8x4_x_y_UV), InterpolatePairFn>);
static_assert(std::is_same_v<decltype(SSE2_GetInter8x4_y_UV), InterpolatePairFn>);
static_assert(std::is_same_v<decltype(SSE2_GetInter8x4_x_UV), InterpolatePairFn>);
static_assert(std::is_same_v<decltype(SSE2_Copy8x4NA_UV), InterpolatePairFn>);
static_assert(std::is_same_v<decltype(SSE2_GetInter4x4_x_y_UV), InterpolatePairFn>);
static_assert(std::is_same_v<decltype(SSE2_GetInter4x4_y_UV), InterpolatePairFn>);
static_assert(std::is_same_v<decltype(SSE2_GetInter4x4_x_UV), InterpolatePairFn>);
static_assert(std::is_same_v<decltype(SSE2_Copy4x4NA_UV), InterpolatePairFn>);
static_assert(std::is_same_v<decltype(SSE2_GetInter4x4_x_y), InterpolateFn>);
static_assert(std::is_same_v<decltype(SSE2_GetInter4x4_y), InterpolateFn>);
static_assert(std::is_same_v<decltype(SSE2_GetInter4x4_x), InterpolateFn>);
static_assert(std::is_same_v<decltype(SSE2_Copy4x4NA), InterpolateFn>);
