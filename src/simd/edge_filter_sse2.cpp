// SSE2 in-loop block-edge and ringing kernels.
//
// Edge kernels: the eight lines of an edge are loaded together and turned
// so that each sample position across the edge (L6 .. L1 | R1 .. R6) is one
// vector whose eight 16-bit lanes are the eight lines. Every condition of
// the line rule is then a lane mask and the branches are blended with the
// masks, so no line branches on its own. All intermediate values fit in
// 16 bits (the largest, a smoothing sum of weight 128 over 255, is 32704).
//
// Ringing kernel: byte minimum and maximum over the whole block, then the
// 3x3 smoothing of all 64 inner samples at once, one output row per vector;
// a sample's 3x3 neighbourhood is flat when the count of its high samples
// (summed compare masks, row sums first) is 0 or 9.
//
// Luma seam kernel: the same turn of the eight lines into one vector per
// column, so that the run along each line (every output feeds the next
// one) goes step by step down the columns for all eight lines at once; the
// chroma seam kernel across the vertical seams of a U and a V block
// likewise with their four lines each.
#include "simd/edge_filter_sse2.h"

#include <cstddef>
#include <cstring>

#include "simd/simd_load_store.h"

namespace {

using simd::Load8;
using simd::Row;
using simd::Store8;

// Flatness threshold and clipping limit by strength (the family's
// BETA_TABLE[2q] and CLIP_TBL[64 + 2q]; the library sits below the family
// and keeps its own copy).
constexpr int16_t kBeta[16] = {0, 0, 0, 0, 3, 3, 4, 6, 6, 8, 9, 10, 11, 12, 13, 14};
constexpr int16_t kClip[16] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 4, 5, 5, 8};

// The twelve sample positions of the eight lines: s[0] = L6 .. s[5] = L1,
// s[6] = R1 .. s[11] = R6; lane i is line i.
struct Lines {
  __m128i s[12];
};

inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a)); }
// |a - b| <= beta as a lane mask, given betaPlus1 = beta + 1 (the table's
// thresholds are far below 32767): one compare, no inversion.
inline __m128i Within(__m128i a, __m128i b, __m128i betaPlus1) { return _mm_cmplt_epi16(AbsDiff(a, b), betaPlus1); }
inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}
inline __m128i ClampSymmetric(__m128i v, __m128i limit) {
  return _mm_max_epi16(_mm_min_epi16(v, limit), _mm_sub_epi16(_mm_setzero_si128(), limit));
}
// (26 a + 25 b + 64) >> 7 for a sum of three weight-26 terms a and two
// weight-25 terms b.
inline __m128i Smooth(__m128i a, __m128i b) {
  return _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, _mm_set1_epi16(26)),
                                                    _mm_mullo_epi16(b, _mm_set1_epi16(25))),
                                      _mm_set1_epi16(64)),
                        7);
}

// Filters the eight lines in place (positions L3 .. R3 may change; values
// may leave 0..255 before the caller packs them with saturation, exactly
// where the portable kernel clamps).
__attribute__((always_inline)) inline void FilterLines(Lines& x, int q, int noStrong, int luma) {
  const __m128i betaPlus1 = _mm_set1_epi16(static_cast<int16_t>(kBeta[q & 15] + 1));
  const __m128i c = _mm_set1_epi16(kClip[q & 15]);
  __m128i* s = x.s;
  const __m128i L1 = s[5], L2 = s[4], L3 = s[3], L4 = s[2];
  const __m128i R1 = s[6], R2 = s[7], R3 = s[8], R4 = s[9];
  const __m128i active = _mm_and_si128(Within(R2, R1, betaPlus1), Within(L2, L1, betaPlus1));
  // h = (L2 + 4 (R1 - L1) - R2 + 4) >> 3
  const __m128i h = _mm_srai_epi16(
      _mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(L2, _mm_slli_epi16(_mm_sub_epi16(R1, L1), 2)), R2), _mm_set1_epi16(4)),
      3);

  // Counts of flat samples outward from R3 (and L3): each mask is all ones
  // (-1) while the run holds, so subtracting them counts.
  const int far = q >= 12 ? 11 - (q >> 1) : 6;
  __m128i m = _mm_set1_epi16(2), u = _mm_set1_epi16(2);
  __m128i runR = _mm_set1_epi16(-1), runL = _mm_set1_epi16(-1);
  // Unrolled over the most positions any strength reads, so that every
  // sample position is a fixed vector and the lines stay in registers.
#pragma GCC unroll 4
  for (int i = 2; i < 6; ++i) {
    if (i >= far) break;
    runR = _mm_and_si128(runR, Within(s[6 + i], R1, betaPlus1));
    runL = _mm_and_si128(runL, Within(s[5 - i], L1, betaPlus1));
    m = _mm_sub_epi16(m, runR);
    u = _mm_sub_epi16(u, runL);
  }
  // runR / runL now say m = far / u = far.
  const __m128i limit = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(c, c), _mm_add_epi16(m, u)), 1);
  const __m128i d = ClampSymmetric(h, limit);
  const __m128i newL1 = _mm_add_epi16(L1, d), newR1 = _mm_sub_epi16(R1, d);
  if (q >= 12) {
    s[5] = Select(active, newL1, L1);
    s[6] = Select(active, newR1, R1);
    return;
  }
  const __m128i L2c = _mm_add_epi16(
      L2, ClampSymmetric(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(L1, L3), _mm_add_epi16(L2, L2)), 1), c));
  const __m128i R2c = _mm_add_epi16(
      R2, ClampSymmetric(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(R1, R3), _mm_add_epi16(R2, R2)), 1), c));
  __m128i outL1 = newL1, outR1 = newR1;
  __m128i outL2 = Select(runL, L2c, L2), outR2 = Select(runR, R2c, R2);
  __m128i outL3 = L3, outR3 = R3;
  if (noStrong == 0) {
    const __m128i step = AbsDiff(R1, L1);
    const __m128i strong =
        _mm_and_si128(_mm_and_si128(runL, runR), _mm_and_si128(_mm_cmpgt_epi16(step, _mm_set1_epi16(1)),
                                                               _mm_cmplt_epi16(step, _mm_set1_epi16(3 * q))));
    const __m128i sL1 = Smooth(_mm_add_epi16(_mm_add_epi16(R1, L1), L2), _mm_add_epi16(R2, L3));
    const __m128i sL2 = Smooth(_mm_add_epi16(_mm_add_epi16(L3, L2), sL1), _mm_add_epi16(R1, L4));
    const __m128i sR1 = Smooth(_mm_add_epi16(_mm_add_epi16(R2, R1), L1), _mm_add_epi16(L2, R3));
    const __m128i sR2 = Smooth(_mm_add_epi16(_mm_add_epi16(R3, R2), sR1), _mm_add_epi16(L1, R4));
    outL1 = Select(strong, sL1, outL1);
    outL2 = Select(strong, sL2, outL2);
    outR1 = Select(strong, sR1, outR1);
    outR2 = Select(strong, sR2, outR2);
    if (luma != 0) {
      // (26 (new L2 + L4 + L3) + 25 (new L1 + L3) + 64) >> 7: weights 26, 26, 25, 51.
      const __m128i sL3 = Smooth(_mm_add_epi16(_mm_add_epi16(sL2, L4), L3), _mm_add_epi16(sL1, L3));
      const __m128i sR3 = Smooth(_mm_add_epi16(_mm_add_epi16(sR2, R4), R3), _mm_add_epi16(sR1, R3));
      outL3 = Select(strong, sL3, L3);
      outR3 = Select(strong, sR3, R3);
    }
  }
  s[3] = Select(active, outL3, L3);
  s[4] = Select(active, outL2, L2);
  s[5] = Select(active, outL1, L1);
  s[6] = Select(active, outR1, R1);
  s[7] = Select(active, outR2, R2);
  s[8] = Select(active, outR3, R3);
}

inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

}  // namespace

void SSE2_FilterHoriz(uint8_t* edge, int stride, int strength, int noStrong, int /*spare*/, int luma) {
  const __m128i zero = _mm_setzero_si128();
  Lines x;
  for (int k = 0; k < 12; ++k) x.s[k] = _mm_unpacklo_epi8(Load8(edge + Row(k - 6, stride)), zero);
  FilterLines(x, strength, noStrong, luma);
  for (int k = 3; k < 9; ++k) Store8(edge + Row(k - 6, stride), _mm_packus_epi16(x.s[k], x.s[k]));
}

void SSE2_FilterVert(uint8_t* edge, int stride, int strength, int noStrong, int /*spare*/, int luma) {
  // Row r: bytes 0..7 are edge[-4..3] (L4 .. R4), bytes 8..9 edge[-6..-5]
  // (L6 L5), bytes 10..11 edge[4..5] (R5 R6). Along a row of edges the
  // previous edge has just stored edge[-12..-5]: the 8-byte load stays
  // clear of that store and the 2-byte one lies inside it, so both are
  // forwarded from it instead of waiting for it to reach the cache.
  __m128i r[8];
  for (int i = 0; i < 8; ++i) {
    const uint8_t* p = edge + Row(i, stride);
    uint16_t far[2];
    std::memcpy(&far[0], p - 6, 2);
    std::memcpy(&far[1], p + 4, 2);
    r[i] = _mm_insert_epi16(_mm_insert_epi16(Load8(p - 4), far[0], 4), far[1], 5);
  }
  // 8 rows x 16 bytes -> columns of 8 bytes, two columns a vector.
  const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpackhi_epi8(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi8(r[2], r[3]), a3 = _mm_unpackhi_epi8(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi8(r[4], r[5]), a5 = _mm_unpackhi_epi8(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi8(r[6], r[7]), a7 = _mm_unpackhi_epi8(r[6], r[7]);
  // Columns 0..3 and 8..11 of rows 0..3 / 4..7 (and 4..7 of rows 0..3 / 4..7).
  const __m128i b0 = _mm_unpacklo_epi16(a0, a2), b1 = _mm_unpackhi_epi16(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi16(a4, a6), b3 = _mm_unpackhi_epi16(a4, a6);
  const __m128i b4 = _mm_unpacklo_epi16(a1, a3), b5 = _mm_unpacklo_epi16(a5, a7);
  const __m128i c01 = _mm_unpacklo_epi32(b0, b2), c23 = _mm_unpackhi_epi32(b0, b2);
  const __m128i c45 = _mm_unpacklo_epi32(b1, b3), c67 = _mm_unpackhi_epi32(b1, b3);
  const __m128i c89 = _mm_unpacklo_epi32(b4, b5), c1011 = _mm_unpackhi_epi32(b4, b5);
  const __m128i zero = _mm_setzero_si128();
  Lines x;
  // Columns 0..7 are L4 .. R4 (positions 2..9), 8 and 9 L6 and L5, 10 and
  // 11 R5 and R6.
  const __m128i pairs[6] = {c89, c01, c23, c45, c67, c1011};
  for (int k = 0; k < 6; ++k) {
    x.s[2 * k] = _mm_unpacklo_epi8(pairs[k], zero);
    x.s[2 * k + 1] = _mm_unpackhi_epi8(pairs[k], zero);
  }
  FilterLines(x, strength, noStrong, luma);
  // Columns edge[-4..3] back to rows, one 8-byte store a row: L4 and R4
  // never change, so storing them back as loaded costs less than the two
  // narrow stores a row that the six changed columns alone would take.
  const __m128i l4l2 = _mm_packus_epi16(x.s[2], x.s[4]), l3l1 = _mm_packus_epi16(x.s[3], x.s[5]);
  const __m128i r1r3 = _mm_packus_epi16(x.s[6], x.s[8]), r2r4 = _mm_packus_epi16(x.s[7], x.s[9]);
  // Per row, as 16-bit lanes: L4 L3 / L2 L1 / R1 R2 / R3 R4.
  const __m128i d0 = _mm_unpacklo_epi8(l4l2, l3l1), d1 = _mm_unpackhi_epi8(l4l2, l3l1);
  const __m128i d2 = _mm_unpacklo_epi8(r1r3, r2r4), d3 = _mm_unpackhi_epi8(r1r3, r2r4);
  // Per row, as 32-bit lanes: L4 .. L1 / R1 .. R4, rows 0..3 and 4..7.
  const __m128i e0 = _mm_unpacklo_epi16(d0, d1), e1 = _mm_unpackhi_epi16(d0, d1);
  const __m128i e2 = _mm_unpacklo_epi16(d2, d3), e3 = _mm_unpackhi_epi16(d2, d3);
  // Two whole rows a vector.
  const __m128i rows01 = _mm_unpacklo_epi32(e0, e2), rows23 = _mm_unpackhi_epi32(e0, e2);
  const __m128i rows45 = _mm_unpacklo_epi32(e1, e3), rows67 = _mm_unpackhi_epi32(e1, e3);
  uint8_t* p = edge - 4;
  Store8(p, rows01);
  Store8(p + Row(1, stride), _mm_unpackhi_epi64(rows01, rows01));
  Store8(p + Row(2, stride), rows23);
  Store8(p + Row(3, stride), _mm_unpackhi_epi64(rows23, rows23));
  Store8(p + Row(4, stride), rows45);
  Store8(p + Row(5, stride), _mm_unpackhi_epi64(rows45, rows45));
  Store8(p + Row(6, stride), rows67);
  Store8(p + Row(7, stride), _mm_unpackhi_epi64(rows67, rows67));
}

namespace {

// One row of the ringing kernel's 10x10 block, columns 1..8: the samples,
// their [1 2 1] horizontal sums and how many of the three columns are
// high, negated (each compare gives -1).
struct RingingRow {
  __m128i centre, sum, high3;
};

inline RingingRow LoadRingingRow(const uint8_t* p, __m128i belowMiddle) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i left = _mm_unpacklo_epi8(Load8(p), zero);
  const __m128i mid = _mm_unpacklo_epi8(Load8(p + 1), zero);
  const __m128i right = _mm_unpacklo_epi8(Load8(p + 2), zero);
  return {mid, _mm_add_epi16(_mm_add_epi16(left, right), _mm_add_epi16(mid, mid)),
          _mm_add_epi16(_mm_add_epi16(_mm_cmpgt_epi16(left, belowMiddle), _mm_cmpgt_epi16(mid, belowMiddle)),
                        _mm_cmpgt_epi16(right, belowMiddle))};
}

// The 3x3 smoothing of the inner 8x8, one output row per step with a
// window of three block rows: only the rows in the window are live, so
// nothing is spilled, and the sums of adjacent rows are kept to be used
// twice. orderedLimits: the bound is not negative, so the portable clamp
// is a minimum and a maximum. The block's rows lie blockStride apart; each
// is loaded once, before the output row above it is stored, so the
// destination may be the block's own inner area.
template <bool orderedLimits>
inline void SmoothRinging(const uint8_t* block, int blockStride, __m128i belowMiddle, __m128i vBound,
                          uint8_t* destination, int destinationStride) {
  const __m128i none = _mm_setzero_si128(), all = _mm_set1_epi16(-9), seven = _mm_set1_epi16(7);
  RingingRow here = LoadRingingRow(block + Row(1, blockStride), belowMiddle);
  __m128i sumsAbove, highsAbove;  // rows r - 1 and r added
  {
    const RingingRow top = LoadRingingRow(block, belowMiddle);
    sumsAbove = _mm_add_epi16(top.sum, here.sum);
    highsAbove = _mm_add_epi16(top.high3, here.high3);
  }
  // Unrolled, the window moves by renaming instead of register copies.
#pragma GCC unroll 8
  for (int r = 1; r <= 8; ++r) {
    const RingingRow below = LoadRingingRow(block + Row(r + 1, blockStride), belowMiddle);
    const __m128i sumsBelow = _mm_add_epi16(here.sum, below.sum);
    const __m128i f = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(sumsAbove, sumsBelow), seven), 4);
    // Only samples whose 3x3 neighbourhood is all high or all low move.
    const __m128i highs = _mm_add_epi16(highsAbove, below.high3);
    const __m128i flat = _mm_or_si128(_mm_cmpeq_epi16(highs, none), _mm_cmpeq_epi16(highs, all));
    const __m128i c = here.centre;
    __m128i out;
    if constexpr (orderedLimits) {
      // A sample outside a flat area gets a bound of 0, which leaves it as
      // it is.
      const __m128i b = _mm_and_si128(flat, vBound);
      out = _mm_max_epi16(_mm_sub_epi16(c, b), _mm_min_epi16(f, _mm_add_epi16(c, b)));
    } else {
      // The portable clamp's order: below the lower limit gives the lower
      // limit, else above the upper gives the upper.
      const __m128i lower = _mm_sub_epi16(c, vBound), upper = _mm_add_epi16(c, vBound);
      const __m128i limited =
          Select(_mm_cmplt_epi16(f, lower), lower, Select(_mm_cmpgt_epi16(f, upper), upper, f));
      out = Select(flat, limited, c);
    }
    Store8(destination + Row(r - 1, destinationStride), _mm_packus_epi16(out, out));
    sumsAbove = sumsBelow;
    highsAbove = _mm_add_epi16(here.high3, below.high3);
    here = below;
  }
}

// The rest of the ringing kernel once lo and hi hold byte minima and
// maxima that together cover the whole block: their reduction, the
// threshold test and the smoothing.
inline void Ring(const uint8_t* block, int blockStride, __m128i lo, __m128i hi, int threshold,
                 uint8_t* destination, int destinationStride) {
  lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 8));
  hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 8));
  lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 4));
  hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 4));
  lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 2));
  hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 2));
  lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 1));
  hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 1));
  const int low = _mm_cvtsi128_si32(lo) & 0xFF;
  const int high = _mm_cvtsi128_si32(hi) & 0xFF;
  if (high - low < threshold) return;
  const int middle = (low + high + 1) >> 1;
  int bound = threshold >> 2;
  // Beyond +-512 the limits lie outside 0..255 either way.
  bound = bound > 512 ? 512 : (bound < -512 ? -512 : bound);

  const __m128i belowMiddle = _mm_set1_epi16(static_cast<int16_t>(middle - 1));
  const __m128i vBound = _mm_set1_epi16(static_cast<int16_t>(bound));
  if (bound >= 0) {
    SmoothRinging<true>(block, blockStride, belowMiddle, vBound, destination, destinationStride);
  } else {
    SmoothRinging<false>(block, blockStride, belowMiddle, vBound, destination, destinationStride);
  }
}

}  // namespace

void SSE2_FilterDemosquito(const uint8_t* block, int threshold, uint8_t* destination, int destinationStride) {
  // Byte minimum and maximum of the 100 samples: six 16-byte loads and the
  // last 16 bytes (84..99) again for the tail.
  __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 84)), hi = lo;
  for (int k = 0; k < 96; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + k));
    lo = _mm_min_epu8(lo, v);
    hi = _mm_max_epu8(hi, v);
  }
  Ring(block, 10, lo, hi, threshold, destination, destinationStride);
}

void SSE2_FilterDemosquitoInPlace(uint8_t* position, int stride, int threshold) {
  // Each row of the 10x10 window as two 8-byte loads, columns -1..6 and
  // 1..8, in one vector: the bytes the 3x3 sums read, and no more.
  const uint8_t* const window = position - stride - 1;
  __m128i lo = _mm_unpacklo_epi64(Load8(window), Load8(window + 2)), hi = lo;
#pragma GCC unroll 9
  for (int r = 1; r < 10; ++r) {
    const uint8_t* const p = window + Row(r, stride);
    const __m128i v = _mm_unpacklo_epi64(Load8(p), Load8(p + 2));
    lo = _mm_min_epu8(lo, v);
    hi = _mm_max_epu8(hi, v);
  }
  Ring(window, stride, lo, hi, threshold, position, stride);
}

namespace {

// Columns -5..-1 of the row at p as bytes 3..7 of an 8-byte load at p - 8
// would lie (bytes 0..2 zero): the column pairs (-6,-5), (-4,-3), (-2,-1)
// as words 1..3, column -6 left out.
inline __m128i LeftPairs(const uint8_t* p) {
  uint32_t four;
  std::memcpy(&four, p - 4, 4);
  const uint64_t bytes = (static_cast<uint64_t>(p[-5]) << 24) | (static_cast<uint64_t>(four) << 32);
  return _mm_cvtsi64_si128(static_cast<long long>(bytes));
}

}  // namespace

void SSE2_mFilterVertL(uint8_t* position, int stride) {
  // Each row as column pairs: (-6,-5), (-4,-3), (-2,-1) from column -5 and
  // a 4-byte load, (0,1) .. (6,7) from an 8-byte load. Each load lies
  // inside one of the stores that last wrote there (the seam to the left
  // wrote up to column -5, the block builders whole 8-byte rows), so none
  // waits for stores to reach the cache. A 16-bit word holds two
  // neighbouring columns, so turning the words (not the bytes) gives, per
  // vector, one column pair of all eight rows; the pairs split into
  // columns with a mask and a shift instead of more shuffles.
  __m128i left[4], right[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const uint8_t* p = position + Row(2 * i, stride);
    const uint8_t* q = p + stride;
    left[i] = _mm_unpacklo_epi16(LeftPairs(p), LeftPairs(q));
    right[i] = _mm_unpacklo_epi16(Load8(p), Load8(q));
  }
  const __m128i l0 = _mm_unpacklo_epi32(left[0], left[1]), l1 = _mm_unpackhi_epi32(left[0], left[1]);
  const __m128i l2 = _mm_unpacklo_epi32(left[2], left[3]), l3 = _mm_unpackhi_epi32(left[2], left[3]);
  const __m128i r0 = _mm_unpacklo_epi32(right[0], right[1]), r1 = _mm_unpackhi_epi32(right[0], right[1]);
  const __m128i r2 = _mm_unpacklo_epi32(right[2], right[3]), r3 = _mm_unpackhi_epi32(right[2], right[3]);
  // Column pairs (-6,-5), (-4,-3), (-2,-1), (0,1), (2,3), (4,5).
  const __m128i pair[6] = {_mm_unpackhi_epi64(l0, l2), _mm_unpacklo_epi64(l1, l3), _mm_unpackhi_epi64(l1, l3),
                           _mm_unpacklo_epi64(r0, r2), _mm_unpackhi_epi64(r0, r2), _mm_unpacklo_epi64(r1, r3)};
  const __m128i low = _mm_set1_epi16(0xFF);
  __m128i column[10];  // position[-5..4], one 16-bit lane a row
  column[0] = _mm_srli_epi16(pair[0], 8);
#pragma GCC unroll 4
  for (int k = 1; k < 5; ++k) {
    column[2 * k - 1] = _mm_and_si128(pair[k], low);
    column[2 * k] = _mm_srli_epi16(pair[k], 8);
  }
  column[9] = _mm_and_si128(pair[5], low);
  // The run: q = (q + 2c + n + 1) >> 2 with q the previous output and n the
  // next sample as it was, which is (((q + n + 1) >> 1) + c) >> 1 (halving
  // twice, the rounding lands the same): a rounding average, an add and a
  // shift a step.
  __m128i out[8];
  __m128i q = column[0];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    q = _mm_srli_epi16(_mm_add_epi16(_mm_avg_epu16(q, column[i + 2]), column[i + 1]), 1);
    out[i] = q;
  }
  // Columns -4..3 back into pairs, then rows of four pairs.
  __m128i packed[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) packed[k] = _mm_or_si128(out[2 * k], _mm_slli_epi16(out[2 * k + 1], 8));
  const __m128i x0 = _mm_unpacklo_epi16(packed[0], packed[1]), x1 = _mm_unpackhi_epi16(packed[0], packed[1]);
  const __m128i y0 = _mm_unpacklo_epi16(packed[2], packed[3]), y1 = _mm_unpackhi_epi16(packed[2], packed[3]);
  const __m128i rows[4] = {_mm_unpacklo_epi32(x0, y0), _mm_unpackhi_epi32(x0, y0), _mm_unpacklo_epi32(x1, y1),
                           _mm_unpackhi_epi32(x1, y1)};
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    uint8_t* p = position + Row(2 * i, stride) - 4;
    Store8(p, rows[i]);
    // movhps: the upper eight bytes stored without a shuffle.
    _mm_storeh_pi(reinterpret_cast<__m64*>(p + stride), _mm_castsi128_ps(rows[i]));
  }
}

void SSE2_mFilterVertUV(uint8_t* u, uint8_t* v, int stride) {
  // Rows 0..3 of U and rows 0..3 of V as eight lines, columns -4..3,
  // turned so that each column is one vector of eight 16-bit lanes: the
  // run goes along the lines for all eight at once. The run's every step
  // waits for the one before, so one block alone leaves the vector half
  // idle; the two blocks together fill it. All lines are loaded before
  // any store: the lines must not overlap (|stride| >= 8, and U apart from
  // V, as in every frame). Each half line is its own 4-byte load: the
  // blocks either side were just written four bytes a row, and a load
  // across two such stores would wait for them to reach the cache.
  __m128i line[8];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const uint8_t* p = u + Row(k, stride);
    const uint8_t* q = v + Row(k, stride);
    line[k] = _mm_unpacklo_epi32(Load4(p - 4), Load4(p));
    line[4 + k] = _mm_unpacklo_epi32(Load4(q - 4), Load4(q));
  }
  // Bytes to columns: pairs of lines, then fours, then all eight.
  const __m128i a0 = _mm_unpacklo_epi8(line[0], line[1]), a1 = _mm_unpacklo_epi8(line[2], line[3]);
  const __m128i a2 = _mm_unpacklo_epi8(line[4], line[5]), a3 = _mm_unpacklo_epi8(line[6], line[7]);
  const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);  // lines 0..3
  const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);  // lines 4..7
  const __m128i pairs[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                            _mm_unpackhi_epi32(b1, b3)};  // columns (0,1), (2,3), (4,5), (6,7), 8 bytes each
  const __m128i zero = _mm_setzero_si128();
  __m128i column[8];  // column[k] holds position[k - 4] of the eight lines
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    column[2 * k] = _mm_unpacklo_epi8(pairs[k], zero);
    column[2 * k + 1] = _mm_unpackhi_epi8(pairs[k], zero);
  }
  // As in the luma run: a rounding average, an add and a shift a step.
  __m128i out[8];
  out[0] = column[0];
  out[7] = column[7];
#pragma GCC unroll 6
  for (int i = 1; i < 7; ++i) {
    out[i] = _mm_srli_epi16(_mm_add_epi16(_mm_avg_epu16(out[i - 1], column[i + 1]), column[i]), 1);
  }
  // Back the same way: column pairs, then lines (columns -4 and 3 stored
  // back as they were read).
  const __m128i c01 = _mm_packus_epi16(out[0], out[1]), c23 = _mm_packus_epi16(out[2], out[3]);
  const __m128i c45 = _mm_packus_epi16(out[4], out[5]), c67 = _mm_packus_epi16(out[6], out[7]);
  const __m128i e0 = _mm_unpacklo_epi8(c01, c23), e1 = _mm_unpackhi_epi8(c01, c23);  // columns (0,2), (1,3)
  const __m128i e2 = _mm_unpacklo_epi8(c45, c67), e3 = _mm_unpackhi_epi8(c45, c67);  // columns (4,6), (5,7)
  const __m128i f0 = _mm_unpacklo_epi8(e0, e1), f1 = _mm_unpackhi_epi8(e0, e1);      // columns 0..3
  const __m128i f2 = _mm_unpacklo_epi8(e2, e3), f3 = _mm_unpackhi_epi8(e2, e3);      // columns 4..7
  const __m128i lines[4] = {_mm_unpacklo_epi32(f0, f2), _mm_unpackhi_epi32(f0, f2), _mm_unpacklo_epi32(f1, f3),
                            _mm_unpackhi_epi32(f1, f3)};  // lines (0,1), (2,3), (4,5), (6,7)
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    uint8_t* p = (k < 2 ? u : v) + Row(2 * (k % 2), stride) - 4;
    Store8(p, lines[k]);
    // movhps: the upper eight bytes stored without a shuffle.
    _mm_storeh_pi(reinterpret_cast<__m64*>(p + stride), _mm_castsi128_ps(lines[k]));
  }
}

void SSE2_mFilterHorC(uint8_t* position, int stride) {
  // The four columns run down the rows side by side, one 16-bit lane each:
  // rows -4..3 are read, rows -3..2 written, four bytes a row.
  const __m128i zero = _mm_setzero_si128();
  __m128i row[8];  // rows -4..3
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) row[k] = _mm_unpacklo_epi8(Load4(position + Row(k - 4, stride)), zero);
  // As in the luma run: a rounding average, an add and a shift a step.
  __m128i q = row[0];
#pragma GCC unroll 6
  for (int i = 0; i < 6; ++i) {
    q = _mm_srli_epi16(_mm_add_epi16(_mm_avg_epu16(q, row[i + 2]), row[i + 1]), 1);
    const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(q, q));
    std::memcpy(position + Row(i - 3, stride), &bytes, 4);
  }
}

void SSE2_mFilterHorUV(uint8_t* u, uint8_t* v, int stride) {
  // The four columns of U and the four of V run down the rows side by
  // side, one 16-bit lane each (U in lanes 0..3, V in 4..7): the run's every
  // step waits for the one before, so one block alone leaves half of each
  // vector idle; the two blocks together fill it. Rows -4..3 of both are
  // read before any store (the two blocks must not overlap).
  const __m128i zero = _mm_setzero_si128();
  __m128i row[8];  // rows -4..3
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    const std::ptrdiff_t at = Row(k - 4, stride);
    row[k] = _mm_unpacklo_epi8(_mm_unpacklo_epi32(Load4(u + at), Load4(v + at)), zero);
  }
  // As in the luma run: a rounding average, an add and a shift a step.
  __m128i q = row[0];
#pragma GCC unroll 6
  for (int i = 0; i < 6; ++i) {
    q = _mm_srli_epi16(_mm_add_epi16(_mm_avg_epu16(q, row[i + 2]), row[i + 1]), 1);
    const __m128i bytes = _mm_packus_epi16(q, q);
    const int32_t toU = _mm_cvtsi128_si32(bytes);
    const int32_t toV = _mm_cvtsi128_si32(_mm_srli_epi64(bytes, 32));
    const std::ptrdiff_t at = Row(i - 3, stride);
    std::memcpy(u + at, &toU, 4);
    std::memcpy(v + at, &toV, 4);
  }
}
