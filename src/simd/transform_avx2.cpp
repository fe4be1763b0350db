// AVX2 8x8 inverse DCT. The row pass holds two rows a register, row r in
// the low 128 bits and row r + 4 in the high, so each shuffle and
// multiply-add of the SSE2 row pass serves two rows (the constant tables
// carry each half's own constant set and rounder). The column pass runs in
// 32-bit lanes, one row a register: the portable transform's arithmetic,
// exact on every input, with no bound to test and no second road.
//
// This file alone is compiled with AVX2: every helper stays in the unnamed
// namespace and no template shared with other files is instantiated here,
// so no out-of-line copy with AVX2 instructions can stand in for a caller's.
#include "simd/transform_avx2.h"

#include <immintrin.h>

#include <cstdint>

#include "base/anti_gibbs_weights.h"
#include "simd/transform_constants.h"

namespace {

using simd::transform::kCos4;
using simd::transform::kInverse;
using simd::transform::kInverseRounder;
using simd::transform::kRowSet;
using simd::transform::kTan1;
using simd::transform::kTan2;
using simd::transform::kTan3;

// The row pass's factor groups for register r (rows r and r + 4): each
// 128-bit half holds the groups of its own row's constant set.
struct alignas(32) RowPairFactors {
  int16_t group[4][16];
  int32_t rounder[8];
};

consteval RowPairFactors MakeRowPairFactors(int r) {
  RowPairFactors f{};
  for (int g = 0; g < 4; ++g) {
    for (int i = 0; i < 8; ++i) {
      f.group[g][i] = kInverse[kRowSet[r]].group[g][i];
      f.group[g][8 + i] = kInverse[kRowSet[r + 4]].group[g][i];
    }
  }
  for (int i = 0; i < 4; ++i) {
    f.rounder[i] = kInverseRounder[r];
    f.rounder[4 + i] = kInverseRounder[r + 4];
  }
  return f;
}

constexpr RowPairFactors kRowPairs[4] = {MakeRowPairFactors(0), MakeRowPairFactors(1), MakeRowPairFactors(2),
                                         MakeRowPairFactors(3)};

// The anti-Gibbs weights laid out as the registers hold the rows.
struct alignas(32) WeightPairs {
  uint16_t row[4][16];
};

consteval WeightPairs MakeWeightPairs() {
  WeightPairs w{};
  for (int r = 0; r < 4; ++r) {
    for (int i = 0; i < 8; ++i) {
      w.row[r][i] = IEEE_ANTI_GIBBS[8 * r + i];
      w.row[r][8 + i] = IEEE_ANTI_GIBBS[8 * (r + 4) + i];
    }
  }
  return w;
}

constexpr WeightPairs kWeightPairs = MakeWeightPairs();

inline __m256i Load32(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }
inline __m128i LoadRow(const int16_t* block, int r) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
}

// Rows r and r + 4 of the block in one register.
inline __m256i LoadRowPair(const int16_t* block, int r) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(LoadRow(block, r)), LoadRow(block, r + 4), 1);
}

// Weighted coefficients: floor(2c * w / 65536) with 2c wrapped to 16 bits;
// every weight but the DC's is below 32768, so read signed it keeps its
// value (the DC is put back unweighted by the caller).
inline __m256i Weighted(__m256i c, int r) {
  return _mm256_mulhi_epi16(_mm256_add_epi16(c, c), Load32(kWeightPairs.row[r]));
}

// The inverse kernels' inputs: the weighted block, the weighted block with
// rows 4..7 taken as zero, or the block itself.
enum class Weighting { kAll, kRowsZeroToThree, kNone };

template <Weighting kWeighting>
inline void LoadRows(const int16_t* source, __m256i x[4]) {
  for (int r = 0; r < 4; ++r) {
    if (kWeighting == Weighting::kRowsZeroToThree) {
      x[r] = Weighted(_mm256_zextsi128_si256(LoadRow(source, r)), r);
    } else if (kWeighting == Weighting::kAll) {
      x[r] = Weighted(LoadRowPair(source, r), r);
    } else {
      x[r] = LoadRowPair(source, r);
    }
  }
  if (kWeighting != Weighting::kNone) {
    // The DC (lane 0 of the low half) passes unweighted.
    const __m256i dc = _mm256_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    x[0] = _mm256_blendv_epi8(x[0], _mm256_castsi128_si256(LoadRow(source, 0)), dc);
  }
}

// The byte-shuffle control that repeats the 16-bit lanes (i, j) of each
// 128-bit half into all four of its 32-bit lanes.
inline __m256i PairBytes(int i, int j) {
  const int pair = (2 * i) | (2 * i + 1) << 8 | (2 * j) << 16 | (2 * j + 1) << 24;
  return _mm256_set1_epi32(pair);
}

// Row pass on register r, rows r and r + 4 at once: (a +- b + rounder) >> 11
// of each row, saturated to 16 bits, as the SSE2 row pass forms them.
inline __m256i InverseRowPair(__m256i x, int r) {
  const RowPairFactors& f = kRowPairs[r];
  // Each pair of inputs repeated into every 32-bit lane of its half, one
  // byte shuffle a pair.
  const __m256i p02 = _mm256_shuffle_epi8(x, PairBytes(0, 2));
  const __m256i p13 = _mm256_shuffle_epi8(x, PairBytes(1, 3));
  const __m256i p46 = _mm256_shuffle_epi8(x, PairBytes(4, 6));
  const __m256i p57 = _mm256_shuffle_epi8(x, PairBytes(5, 7));
  __m256i a = _mm256_add_epi32(_mm256_madd_epi16(p02, Load32(f.group[0])), _mm256_madd_epi16(p46, Load32(f.group[1])));
  const __m256i b =
      _mm256_add_epi32(_mm256_madd_epi16(p13, Load32(f.group[2])), _mm256_madd_epi16(p57, Load32(f.group[3])));
  a = _mm256_add_epi32(a, Load32(f.rounder));
  const __m256i low = _mm256_srai_epi32(_mm256_add_epi32(a, b), 11);  // y0..y3
  const __m256i high =
      _mm256_shuffle_epi32(_mm256_srai_epi32(_mm256_sub_epi32(a, b), 11), _MM_SHUFFLE(0, 1, 2, 3));  // y4..y7
  return _mm256_packs_epi32(low, high);
}

inline __m256i Widen(__m128i v) { return _mm256_cvtepi16_epi32(v); }
inline __m128i Low(__m256i v) { return _mm256_castsi256_si128(v); }
inline __m128i High(__m256i v) { return _mm256_extracti128_si256(v, 1); }

// floor(v * k / 65536) of 32-bit lanes v (k >= 0): with v = 65536 h + l, l
// its low half read unsigned, that is h k + floor(l k / 65536).
inline __m256i MulHigh32(__m256i v, int16_t k) {
  const __m256i hk = _mm256_madd_epi16(v, _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(k) << 16)));
  return _mm256_add_epi32(hk, _mm256_mulhi_epu16(v, _mm256_set1_epi32(k)));
}

// Rows i and j of 32-bit results, each shifted down by 6 and taken to 16
// bits (the sums lie below 2^18 on 16-bit inputs: nothing saturates),
// stored one after the other at destination.
inline void StoreRowPair(int16_t* destination, __m256i i, __m256i j) {
  // packs works in 128-bit halves: i0..3 j0..3 | i4..7 j4..7.
  const __m256i packed = _mm256_packs_epi32(_mm256_srai_epi32(i, 6), _mm256_srai_epi32(j, 6));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination),
                      _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
}

// The column pass on the row-pass results y (rows r and r + 4 in register
// r), all eight columns at once, every sum in 32 bits. The inputs' products
// with the tangents are formed in 16 bits, where they are exact: x tan1 and
// x tan2 as high halves, x tan3 as the high half with the 65536 taken off
// plus x (within 16 bits: |x| tan3 < 32768).
inline void InverseColumns(const __m256i y[4], int16_t* destination) {
  const __m256i lowHalf = _mm256_setr_epi32(-1, -1, -1, -1, 0, 0, 0, 0);
  // x1 tan1 | x5 tan3, and x3 tan3 | x7 tan1.
  const __m256i m15 = _mm256_mulhi_epi16(y[1], _mm256_setr_epi16(kTan1, kTan1, kTan1, kTan1, kTan1, kTan1, kTan1, kTan1,
                                                                  kTan3, kTan3, kTan3, kTan3, kTan3, kTan3, kTan3, kTan3));
  const __m256i m37 = _mm256_mulhi_epi16(y[3], _mm256_setr_epi16(kTan3, kTan3, kTan3, kTan3, kTan3, kTan3, kTan3, kTan3,
                                                                  kTan1, kTan1, kTan1, kTan1, kTan1, kTan1, kTan1, kTan1));
  const __m256i p15 = _mm256_add_epi16(m15, _mm256_andnot_si256(lowHalf, y[1]));
  const __m256i p37 = _mm256_add_epi16(m37, _mm256_and_si256(lowHalf, y[3]));
  const __m256i p26 = _mm256_mulhi_epi16(y[2], _mm256_set1_epi16(kTan2));

  const __m256i x0 = Widen(Low(y[0])), x4 = Widen(High(y[0]));
  const __m256i x1 = Widen(Low(y[1])), x5 = Widen(High(y[1]));
  const __m256i x2 = Widen(Low(y[2])), x6 = Widen(High(y[2]));
  const __m256i x3 = Widen(Low(y[3])), x7 = Widen(High(y[3]));

  const __m256i tp17 = _mm256_add_epi32(x1, Widen(High(p37)));  // x1 + x7 tan1
  const __m256i tm17 = _mm256_sub_epi32(Widen(Low(p15)), x7);   // x1 tan1 - x7
  const __m256i tp35 = _mm256_add_epi32(x3, Widen(High(p15)));  // x3 + x5 tan3
  const __m256i tm35 = _mm256_sub_epi32(Widen(Low(p37)), x5);   // x3 tan3 - x5
  const __m256i tp26 = _mm256_add_epi32(x2, Widen(High(p26)));  // x2 + x6 tan2
  const __m256i tm26 = _mm256_sub_epi32(Widen(Low(p26)), x6);   // x2 tan2 - x6
  const __m256i tp04 = _mm256_add_epi32(x0, x4), tm04 = _mm256_sub_epi32(x0, x4);

  const __m256i b0 = _mm256_add_epi32(tp17, tp35), b3 = _mm256_sub_epi32(tm17, tm35);
  const __m256i t1 = _mm256_sub_epi32(tp17, tp35), t2 = _mm256_add_epi32(tm17, tm35);
  const __m256i m1 = MulHigh32(_mm256_add_epi32(t1, t2), kCos4);
  const __m256i m2 = MulHigh32(_mm256_sub_epi32(t1, t2), kCos4);
  const __m256i b1 = _mm256_add_epi32(m1, m1), b2 = _mm256_add_epi32(m2, m2);
  const __m256i a0 = _mm256_add_epi32(tp04, tp26), a3 = _mm256_sub_epi32(tp04, tp26);
  const __m256i a1 = _mm256_add_epi32(tm04, tm26), a2 = _mm256_sub_epi32(tm04, tm26);

  StoreRowPair(destination, _mm256_add_epi32(a0, b0), _mm256_add_epi32(a1, b1));
  StoreRowPair(destination + 16, _mm256_add_epi32(a2, b2), _mm256_add_epi32(a3, b3));
  StoreRowPair(destination + 32, _mm256_sub_epi32(a3, b3), _mm256_sub_epi32(a2, b2));
  StoreRowPair(destination + 48, _mm256_sub_epi32(a1, b1), _mm256_sub_epi32(a0, b0));
}

// Both passes. Nothing is stored before the source is read, so destination
// may be source.
template <Weighting kWeighting>
inline void Inverse(const int16_t* source, int16_t* destination) {
  __m256i x[4];
  LoadRows<kWeighting>(source, x);
  for (int r = 0; r < 4; ++r) x[r] = InverseRowPair(x[r], r);
  InverseColumns(x, destination);
}

}  // namespace

void AVX2_IEEE_idct(const int16_t* source, int16_t* destination) { Inverse<Weighting::kAll>(source, destination); }

void AVX2_IEEE_idct_short(const int16_t* source, int16_t* destination) {
  Inverse<Weighting::kRowsZeroToThree>(source, destination);
}

void AVX2_IEEE_IDCT_NoAntiGibbs(const int16_t* source, int16_t* destination) {
  Inverse<Weighting::kNone>(source, destination);
}
