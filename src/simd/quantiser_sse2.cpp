// SSE2 quantiser: eight positions per step, the division replaced by the
// reciprocal, keep test and sign merge as branch-free masks; a block is
// tested whole first, for all levels being zero (every coefficient within
// its dead zone) and for the 16-bit road, where the keep rule is one compare
// with the dead zone.
#include "simd/quantiser_sse2.h"

#include <cstring>

#include "simd/simd_load_store.h"

namespace {

using simd::Load16;

// Full 32-bit products of unsigned 16-bit lanes: (low four, high four).
inline void MultiplyUnsigned(__m128i a, __m128i b, __m128i* low, __m128i* high) {
  const __m128i lo = _mm_mullo_epi16(a, b);
  const __m128i hi = _mm_mulhi_epu16(a, b);
  *low = _mm_unpacklo_epi16(lo, hi);
  *high = _mm_unpackhi_epi16(lo, hi);
}

// The low 16 bits of each 32-bit lane, packed to eight 16-bit lanes.
inline __m128i Low16(__m128i low, __m128i high) {
  low = _mm_srai_epi32(_mm_slli_epi32(low, 16), 16);
  high = _mm_srai_epi32(_mm_slli_epi32(high, 16), 16);
  return _mm_packs_epi32(low, high);
}

inline __m128i Abs32(__m128i v) {
  const __m128i sign = _mm_srai_epi32(v, 31);
  return _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
}

// Kept-level mask (all ones) per 32-bit lane for magnitude a, level q and
// the reconstruction t; a lane of q = 0 is never kept.
inline __m128i KeepMask(__m128i a, __m128i q, __m128i t) {
  const __m128i far = _mm_cmpgt_epi32(Abs32(_mm_sub_epi32(a, t)), _mm_srli_epi32(a, 1));
  const __m128i zero = _mm_cmpeq_epi32(q, _mm_setzero_si128());
  return _mm_andnot_si128(_mm_or_si128(far, zero), _mm_set1_epi32(-1));
}

// The reconstruction (step q + 3) >> 3 of four 32-bit levels q (below 2^18)
// with their steps; exact while step q < 2^32.
inline __m128i Reconstruct(__m128i step32, __m128i q) {
  // step * q = step * (q mod 2^16) + ((step * (q >> 16)) << 16), modulo 2^32.
  const __m128i qLow = _mm_and_si128(q, _mm_set1_epi32(0xFFFF));
  const __m128i qHigh = _mm_srli_epi32(q, 16);
  const __m128i evenLow = _mm_mul_epu32(step32, qLow);
  const __m128i oddLow = _mm_mul_epu32(_mm_srli_epi64(step32, 32), _mm_srli_epi64(qLow, 32));
  const __m128i evenHigh = _mm_mul_epu32(step32, qHigh);
  const __m128i oddHigh = _mm_mul_epu32(_mm_srli_epi64(step32, 32), _mm_srli_epi64(qHigh, 32));
  // Back to four 32-bit lanes (the low halves of the 64-bit products).
  const __m128i productLow = _mm_unpacklo_epi32(_mm_shuffle_epi32(evenLow, _MM_SHUFFLE(3, 1, 2, 0)),
                                                _mm_shuffle_epi32(oddLow, _MM_SHUFFLE(3, 1, 2, 0)));
  const __m128i productHigh = _mm_unpacklo_epi32(_mm_shuffle_epi32(evenHigh, _MM_SHUFFLE(3, 1, 2, 0)),
                                                 _mm_shuffle_epi32(oddHigh, _MM_SHUFFLE(3, 1, 2, 0)));
  const __m128i product = _mm_add_epi32(productLow, _mm_slli_epi32(productHigh, 16));
  return _mm_srli_epi32(_mm_add_epi32(product, _mm_set1_epi32(3)), 3);
}

// Eight levels whose magnitudes a are all at most 4095 (every AC
// coefficient the forward transform gives 8-bit data), in 16-bit lanes:
//  - 8a fits 16 bits, so q = (8 a r + 0x7FFF) >> 16 is the high half of
//    one 16-bit product, plus one when its low half exceeds 0x8000;
//  - below 4096 the keep rule keeps exactly the magnitudes above the
//    position's dead zone (codec/quantiser.h), and a kept q is never 0, so
//    keep (the caller's compare of a with the dead zone, a signed compare:
//    a <= 4095 and a dead zone below 32768) is both the keep test and the
//    non-zero test of the level.
// The level is the sign bit of c ORed with q where kept, else 0.
inline __m128i SmallLevels(__m128i c, __m128i a, __m128i reciprocal, __m128i keep) {
  const __m128i eight = _mm_slli_epi16(a, 3);
  const __m128i high = _mm_mulhi_epu16(eight, reciprocal);
  const __m128i low = _mm_mullo_epi16(eight, reciprocal);
  const __m128i bias = _mm_set1_epi16(-32768);
  // low > 0x8000 (unsigned) as a signed compare: low ^ 0x8000 > 0.
  const __m128i roundUp = _mm_cmpgt_epi16(_mm_xor_si128(low, bias), _mm_setzero_si128());
  const __m128i q = _mm_sub_epi16(high, roundUp);
  return _mm_and_si128(keep, _mm_or_si128(q, _mm_and_si128(c, bias)));
}

// Eight positions whose magnitudes are all at most 4095, as the general
// loop below takes them: the same levels with the keep mask separate.
inline __m128i QuantiseSmall(__m128i a, __m128i step, __m128i reciprocal, __m128i* keep) {
  const __m128i eight = _mm_slli_epi16(a, 3);
  const __m128i high = _mm_mulhi_epu16(eight, reciprocal);
  const __m128i low = _mm_mullo_epi16(eight, reciprocal);
  // + 1 when the low half is 0x8001 or more (unsigned): (8 a r + 0x7FFF) >> 16.
  const __m128i bias = _mm_set1_epi16(-32768);
  const __m128i roundUp = _mm_cmpgt_epi16(_mm_xor_si128(low, bias), _mm_set1_epi16(0x8000 - 32768));
  const __m128i q = _mm_sub_epi16(high, roundUp);
  // (step q + 3) >> 3 in 32 bits, saturated back to 16.
  const __m128i productLow = _mm_mullo_epi16(step, q);
  const __m128i productHigh = _mm_mulhi_epu16(step, q);
  const __m128i three = _mm_set1_epi32(3);
  const __m128i t0 = _mm_srli_epi32(_mm_add_epi32(_mm_unpacklo_epi16(productLow, productHigh), three), 3);
  const __m128i t1 = _mm_srli_epi32(_mm_add_epi32(_mm_unpackhi_epi16(productLow, productHigh), three), 3);
  const __m128i t = _mm_packs_epi32(t0, t1);
  const __m128i difference = _mm_max_epi16(_mm_subs_epi16(a, t), _mm_subs_epi16(t, a));
  const __m128i far = _mm_cmpgt_epi16(difference, _mm_srli_epi16(a, 1));
  const __m128i zero = _mm_cmpeq_epi16(q, _mm_setzero_si128());
  *keep = _mm_andnot_si128(_mm_or_si128(far, zero), _mm_set1_epi16(-1));
  return q;
}

// Any eight positions, in 32 bits.
inline __m128i QuantiseAny(__m128i a, __m128i step, __m128i reciprocal, __m128i* keep) {
  const __m128i zero = _mm_setzero_si128();
  __m128i pLow, pHigh;
  MultiplyUnsigned(a, reciprocal, &pLow, &pHigh);
  // (8 a r + 0x7FFF) >> 16 = (a r + 4095) >> 13 for every integer a r.
  const __m128i rounding = _mm_set1_epi32(4095);
  const __m128i qLow = _mm_srli_epi32(_mm_add_epi32(pLow, rounding), 13);
  const __m128i qHigh = _mm_srli_epi32(_mm_add_epi32(pHigh, rounding), 13);
  const __m128i aLow = _mm_unpacklo_epi16(a, zero), aHigh = _mm_unpackhi_epi16(a, zero);
  const __m128i keepLow = KeepMask(aLow, qLow, Reconstruct(_mm_unpacklo_epi16(step, zero), qLow));
  const __m128i keepHigh = KeepMask(aHigh, qHigh, Reconstruct(_mm_unpackhi_epi16(step, zero), qHigh));
  *keep = _mm_packs_epi32(keepLow, keepHigh);
  return _mm_and_si128(Low16(qLow, qHigh), _mm_set1_epi16(0x7FFF));
}

// The number of non-zero lanes over the eight level vectors.
inline int CountNonZero(const __m128i levels[8]) {
  __m128i zeros = _mm_setzero_si128();
  for (int g = 0; g < 8; ++g) zeros = _mm_sub_epi16(zeros, _mm_cmpeq_epi16(levels[g], _mm_setzero_si128()));
  // Eight lane counts (each at most 8) summed to one.
  __m128i sum = _mm_madd_epi16(zeros, _mm_set1_epi16(1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
  return 64 - _mm_cvtsi128_si32(sum);
}

// Group g of a table row: rows start on 16-byte boundaries.
inline __m128i LoadRow(const uint16_t* row, int g) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(row + 8 * g));
}

// Coefficient group g with position 0 cleared: its level is written 0 and
// it takes no part in the magnitude test or the count.
inline __m128i LoadGroup(const int16_t* coefficients, int g) {
  const __m128i c = Load16(coefficients + 8 * g);
  return g == 0 ? _mm_and_si128(c, _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1)) : c;
}

// Any coefficients: eight positions at a time, in 16 bits where the group
// allows it, else in 32.
int QuantiseAnyBlock(const int16_t* coefficients, const uint16_t* stepRow, const uint16_t* reciprocalRow,
                     int16_t* levels) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i limit = _mm_set1_epi16(4095);
  __m128i out[8];
  for (int g = 0; g < 8; ++g) {
    const __m128i c = LoadGroup(coefficients, g);
    const __m128i sign = _mm_srai_epi16(c, 15);
    // |c| as an unsigned 16-bit value (|-32768| = 32768).
    const __m128i a = _mm_sub_epi16(_mm_xor_si128(c, sign), sign);
    const __m128i step = LoadRow(stepRow, g);
    const __m128i reciprocal = LoadRow(reciprocalRow, g);
    // a > 4095 as unsigned: a - 4095 saturating is not 0.
    const bool small = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(a, limit), zero)) == 0xFFFF;
    __m128i keep;
    const __m128i magnitude =
        small ? QuantiseSmall(a, step, reciprocal, &keep) : QuantiseAny(a, step, reciprocal, &keep);
    // A kept level (q is never 0 there) is the sign bit ORed with q.
    out[g] = _mm_and_si128(keep, _mm_or_si128(magnitude, _mm_and_si128(sign, _mm_set1_epi16(-32768))));
    simd::Store16(levels + 8 * g, out[g]);
  }
  return CountNonZero(out);
}

}  // namespace

int SSE2_AMD_QuantData(const int16_t* coefficients, int16_t* levels, const uint16_t* stepRow,
                       const uint16_t* reciprocalRow, const uint16_t* deadZoneRow, const uint16_t* deadSpanRow) {
  const __m128i zero = _mm_setzero_si128();
  // Where no coefficient lies outside its dead zone, no level is kept, for
  // any magnitude: the whole block quantises to zeros, which is what most
  // blocks of a coded picture do. c lies outside the dead zone d exactly
  // when c + d, as an unsigned 16-bit sum, exceeds 2d (d is below 32768).
  const auto outsideFrom = [&](int first, int last) {
    __m128i outside = zero;
    for (int g = first; g < last; ++g) {
      const __m128i shifted = _mm_add_epi16(LoadGroup(coefficients, g), LoadRow(deadZoneRow, g));
      outside = _mm_or_si128(outside, _mm_subs_epu16(shifted, LoadRow(deadSpanRow, g)));
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi16(outside, zero)) != 0xFFFF;
  };
  // A block that keeps a level nearly always keeps one in its first two
  // rows (the lowest frequencies): looked at first, they spare such a
  // block the rest of the test.
  if (!outsideFrom(0, 2) && !outsideFrom(2, 8)) {
    // Two halves: the compiler writes each as four vector stores, the
    // whole block as a string store of sixteen steps.
    for (int half = 0; half < 64; half += 32) std::memset(levels + half, 0, 32 * sizeof(int16_t));
    return 0;
  }
  // Every magnitude is at most 4095 exactly when their OR is (the 16-bit
  // road), else the block takes the general road.
  __m128i a[8];
  __m128i all = zero;
  for (int g = 0; g < 8; ++g) {
    const __m128i c = LoadGroup(coefficients, g);
    // |c| as an unsigned 16-bit value (|-32768| = 32768).
    a[g] = _mm_max_epi16(c, _mm_sub_epi16(zero, c));
    all = _mm_or_si128(all, a[g]);
  }
  const __m128i large = _mm_and_si128(all, _mm_set1_epi16(static_cast<int16_t>(0xF000)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(large, zero)) != 0xFFFF) {
    return QuantiseAnyBlock(coefficients, stepRow, reciprocalRow, levels);
  }
  // Kept lanes counted down from 0 (a keep mask lane is -1). A block that
  // keeps a level keeps it mostly in its first rows: a row of the lower half
  // that keeps none is written zeros without its levels worked out. Rows 1
  // to 3 are not tested: blocks with sharp edges keep levels there often
  // enough that the tests would cost them more than they spare the others.
  __m128i count = zero;
  for (int g = 0; g < 8; ++g) {
    const __m128i keep = _mm_cmpgt_epi16(a[g], LoadRow(deadZoneRow, g));
    if (g >= 4 && _mm_movemask_epi8(keep) == 0) {
      simd::Store16(levels + 8 * g, zero);
      continue;
    }
    const __m128i level = SmallLevels(Load16(coefficients + 8 * g), a[g], LoadRow(reciprocalRow, g), keep);
    simd::Store16(levels + 8 * g, level);
    count = _mm_add_epi16(count, keep);
  }
  // Eight lane counts (each -8..0) summed to one.
  __m128i sum = _mm_madd_epi16(count, _mm_set1_epi16(-1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(sum);
}

void SSE2_ApplyZeroMap(const int16_t* levels, uint16_t* map) {
  for (int i = 0; i < 64; i += 8) simd::Store16(map + i, _mm_or_si128(Load16(map + i), Load16(levels + i)));
}

void SSE2_DequantizeLevels(const int16_t* levels, const uint16_t* stepRow, const int16_t* scan, int count, int rows,
                           int16_t* output) {
  const __m128i magnitudeMask = _mm_set1_epi16(0x7FFF);
  const __m128i lowBits = _mm_set1_epi16(7);
  const __m128i three = _mm_set1_epi16(3);
  const __m128i limit = _mm_set1_epi16(static_cast<int16_t>(count));
  for (int r = 0; r < rows; ++r) {
    const __m128i level = Load16(levels + 8 * r);
    const __m128i step = Load16(stepRow + 8 * r);
    const __m128i m = _mm_and_si128(level, magnitudeMask);
    // (m s + 3) >> 3 taken to 16 bits is bits 3..18 of m s + 3: with
    // m s = 65536 hi + lo, that is (lo >> 3) + (hi << 13) + ((lo & 7) + 3) >> 3,
    // the last term the carry of the 3 into bit 3.
    const __m128i lo = _mm_mullo_epi16(m, step);
    const __m128i hi = _mm_mulhi_epu16(m, step);
    const __m128i carry = _mm_srli_epi16(_mm_add_epi16(_mm_and_si128(lo, lowBits), three), 3);
    const __m128i y = _mm_add_epi16(_mm_add_epi16(_mm_srli_epi16(lo, 3), _mm_slli_epi16(hi, 13)), carry);
    const __m128i sign = _mm_srai_epi16(level, 15);  // 0 or all ones
    const __m128i keep = _mm_cmpgt_epi16(limit, Load16(scan + 8 * r));
    simd::Store16(output + 8 * r, _mm_and_si128(_mm_sub_epi16(_mm_xor_si128(y, sign), sign), keep));
  }
  // The rows below, cleared by falling through from the first: a loop of
  // stores here becomes a string store, whose start-up costs more than the
  // whole block.
  const __m128i zero = _mm_setzero_si128();
  switch (rows) {
    case 0: simd::Store16(output, zero); [[fallthrough]];
    case 1: simd::Store16(output + 8, zero); [[fallthrough]];
    case 2: simd::Store16(output + 16, zero); [[fallthrough]];
    case 3: simd::Store16(output + 24, zero); [[fallthrough]];
    case 4: simd::Store16(output + 32, zero); [[fallthrough]];
    case 5: simd::Store16(output + 40, zero); [[fallthrough]];
    case 6: simd::Store16(output + 48, zero); [[fallthrough]];
    case 7: simd::Store16(output + 56, zero); [[fallthrough]];
    default: break;
  }
}
