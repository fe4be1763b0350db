// SSE2 8x8 DCT. Column passes work on all eight columns at once (one row
// per vector, 16-bit lanes, multiplies keeping the high half; the inverse
// one in 32-bit lanes for the rare block whose sums leave 16 bits); the inverse
// row pass forms four outputs per pmaddwd from pairs of inputs against a
// constant table laid out for that pairing, and so does the forward row
// pass, one row a vector with no transpose.
#include "simd/transform_sse2.h"

#include <cstring>

#include "base/anti_gibbs_weights.h"
#include "simd/simd_load_store.h"
#include "simd/transform_constants.h"

namespace {

using simd::Load16;
using simd::Store16;

using namespace simd::transform;

// The factors' own negation, for the forward row's factor tables.
constexpr int16_t N(int16_t v) { return static_cast<int16_t>(-v); }

inline __m128i Group(const RowFactors& f, int g) { return _mm_load_si128(reinterpret_cast<const __m128i*>(f.group[g])); }

inline __m128i MulHigh(__m128i x, int16_t k) { return _mm_mulhi_epi16(x, _mm_set1_epi16(k)); }

// The pairs (x0, x2) and (x1, x3) of v side by side in its low 64 bits,
// and (x4, x6) and (x5, x7) in its high 64 bits: one shuffle of each half,
// after which each pair is one 32-bit lane to repeat.
inline __m128i PairsAdjacent(__m128i v) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
}

// 32-bit lane L of v repeated into all four.
template <int L>
inline __m128i Repeated(__m128i v) {
  return _mm_shuffle_epi32(v, _MM_SHUFFLE(L, L, L, L));
}

// ---------------------------------------------------------------------------
// Forward transform.
// ---------------------------------------------------------------------------

// Column pass over the eight rows in x (every operation wraps in 16 bits).
inline void ForwardColumns(__m128i x[8]) {
  const __m128i s07 = _mm_add_epi16(x[0], x[7]), d07 = _mm_sub_epi16(x[0], x[7]);
  const __m128i s16 = _mm_add_epi16(x[1], x[6]), d16 = _mm_sub_epi16(x[1], x[6]);
  const __m128i s25 = _mm_add_epi16(x[2], x[5]), d25 = _mm_sub_epi16(x[2], x[5]);
  const __m128i s34 = _mm_add_epi16(x[3], x[4]), d34 = _mm_sub_epi16(x[3], x[4]);
  const __m128i e07 = _mm_slli_epi16(s07, 3), e34 = _mm_slli_epi16(s34, 3);
  const __m128i e16 = _mm_slli_epi16(s16, 3), e25 = _mm_slli_epi16(s25, 3);
  const __m128i E0 = _mm_add_epi16(e07, e34), E1 = _mm_sub_epi16(e07, e34);
  const __m128i E2 = _mm_add_epi16(e16, e25), E3 = _mm_sub_epi16(e16, e25);
  const __m128i one = _mm_set1_epi16(1);
  const __m128i f16 = _mm_slli_epi16(d16, 4), f25 = _mm_slli_epi16(d25, 4);
  const __m128i A = _mm_or_si128(MulHigh(_mm_add_epi16(f16, f25), kCos4), one);
  const __m128i B = MulHigh(_mm_sub_epi16(f16, f25), kCos4);
  const __m128i e0 = _mm_slli_epi16(d07, 3), e3 = _mm_slli_epi16(d34, 3);
  const __m128i P = _mm_add_epi16(e0, A), Q = _mm_sub_epi16(e0, A);
  const __m128i R = _mm_add_epi16(e3, B), S = _mm_sub_epi16(e3, B);
  x[0] = _mm_add_epi16(E0, E2);
  x[4] = _mm_sub_epi16(E0, E2);
  x[2] = _mm_or_si128(_mm_add_epi16(E1, MulHigh(E3, kTan2)), one);
  x[6] = _mm_or_si128(_mm_sub_epi16(MulHigh(E1, kTan2), E3), one);
  x[1] = _mm_or_si128(_mm_add_epi16(P, MulHigh(R, kTan1)), one);
  x[7] = _mm_sub_epi16(MulHigh(P, kTan1), R);
  x[3] = _mm_sub_epi16(Q, _mm_add_epi16(S, MulHigh(S, kTan3)));
  x[5] = _mm_add_epi16(_mm_add_epi16(S, Q), MulHigh(Q, kTan3));
}

// The row pass works on each row in the row's own vector, so no transpose
// is needed either side. With P = (x0 x1 x2 x3 x7 x6 x5 x4) and its halves
// swapped Q, P + Q and P - Q hold the butterfly sums s07, s16, s25, s34 and
// differences d07, d16, d25, d34 in their low halves (ForwardRowPair forms
// them for two rows at once); interleaving their 32-bit lanes gives
//   W  = ((s07, s16), (d07, d16), (s25, s34), (d25, d34)),
// and W with its halves swapped, W', pairs every lane with the other half
// of the same output's inputs: a lane of madd(W, F) + madd(W', F') is one
// output's four products, even outputs in lanes 0 and 2, odd in 1 and 3.
// The sums are the portable row's exactly (the same 32-bit products of the
// same wrapped 16-bit butterflies).
struct alignas(16) ForwardRowFactors {
  // y0..y3 from W and W', then y4..y7 from W and W'.
  int16_t low[2][8];
  int16_t high[2][8];
};

constexpr ForwardRowFactors MakeForwardRowFactors(const int16_t* c) {
  return {{{c[C4], c[C4], c[C1], c[C3], N(c[C6]), N(c[C2]), N(c[C1]), N(c[C5])},
           {c[C4], c[C4], c[C5], c[C7], c[C2], c[C6], c[C3], N(c[C7])}},
          {{c[C4], N(c[C4]), c[C5], N(c[C1]), c[C2], N(c[C6]), c[C3], N(c[C1])},
           {N(c[C4]), c[C4], c[C7], c[C3], c[C6], N(c[C2]), c[C7], N(c[C5])}}};
}

constexpr ForwardRowFactors kForwardRow[4] = {
    MakeForwardRowFactors(kRowConstants[0]), MakeForwardRowFactors(kRowConstants[1]),
    MakeForwardRowFactors(kRowConstants[2]), MakeForwardRowFactors(kRowConstants[3])};

inline __m128i Factors(const int16_t (&f)[8]) { return _mm_load_si128(reinterpret_cast<const __m128i*>(f)); }

// The outputs of one row from its W (see above): (y + 2^19) >> 20 of each,
// saturated to 16 bits.
inline __m128i ForwardRowOutputs(__m128i w, const ForwardRowFactors& f) {
  const __m128i swapped = _mm_shuffle_epi32(w, _MM_SHUFFLE(1, 0, 3, 2));
  const __m128i round = _mm_set1_epi32(1 << 19);
  const __m128i low = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(w, Factors(f.low[0])), round),
                                    _mm_madd_epi16(swapped, Factors(f.low[1])));
  const __m128i high = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(w, Factors(f.high[0])), round),
                                     _mm_madd_epi16(swapped, Factors(f.high[1])));
  return _mm_packs_epi32(_mm_srai_epi32(low, 20), _mm_srai_epi32(high, 20));
}

// The butterflies of rows a and b of x in one vector each: with
// P = (x0 x1 x2 x3 x7 x6 x5 x4) of each row, the low halves of the two P
// side by side plus (minus) the high halves side by side give the sums
// (differences) of both rows, row a's in the low half.
struct RowPairButterflies {
  __m128i sums;
  __m128i differences;
};

template <int A, int B>
inline RowPairButterflies ForwardButterflies(const __m128i x[8]) {
  const __m128i pa = _mm_shufflehi_epi16(x[A], _MM_SHUFFLE(0, 1, 2, 3));
  const __m128i pb = _mm_shufflehi_epi16(x[B], _MM_SHUFFLE(0, 1, 2, 3));
  const __m128i first = _mm_unpacklo_epi64(pa, pb), last = _mm_unpackhi_epi64(pa, pb);
  return {_mm_add_epi16(first, last), _mm_sub_epi16(first, last)};
}

// Row pass on rows a and b from their butterflies: interleaving the sums
// and differences gives the W of each.
template <int A, int B>
inline void ForwardRowPairOutputs(RowPairButterflies b, int16_t* destination) {
  Store16(destination + 8 * A, ForwardRowOutputs(_mm_unpacklo_epi32(b.sums, b.differences), kForwardRow[kRowSet[A]]));
  Store16(destination + 8 * B, ForwardRowOutputs(_mm_unpackhi_epi32(b.sums, b.differences), kForwardRow[kRowSet[B]]));
}

template <int A, int B>
inline void ForwardRowPair(const __m128i x[8], int16_t* destination) {
  ForwardRowPairOutputs<A, B>(ForwardButterflies<A, B>(x), destination);
}

// Two neighbouring 16-bit values as one 32-bit value.
inline int32_t LoadPair(const int16_t* at) {
  int32_t pair;
  std::memcpy(&pair, at, sizeof pair);
  return pair;
}

// |v| of each 16-bit lane, -32768 saturated to 32767.
inline __m128i SaturatedAbs(__m128i v) { return _mm_max_epi16(v, _mm_subs_epi16(_mm_setzero_si128(), v)); }

// The magnitude sums of each two-lane half of a butterfly vector, rows a
// and b: (a low, a high, b low, b high) in 32-bit lanes.
inline __m128i HalfMagnitudeSums(__m128i ab) { return _mm_madd_epi16(SaturatedAbs(ab), _mm_set1_epi16(1)); }

// Two vectors of half sums (rows a, b and rows c, d) to the row sums
// (a, b, c, d) in 32-bit lanes. A row sum of 32767 or more (or a lane of
// -32768) comes out at 32767 or more, never below: the signed packs
// saturate on the way.
inline __m128i RowMagnitudeSums(__m128i ab, __m128i cd) {
  return _mm_madd_epi16(_mm_packs_epi32(ab, cd), _mm_set1_epi16(1));
}

// ---------------------------------------------------------------------------
// Inverse transform.
// ---------------------------------------------------------------------------

// Row pass on one row: (a +- b + rounder) >> 11, saturated to 16 bits.
inline __m128i InverseRow(__m128i x, const RowFactors& f, int32_t rounder) {
  const __m128i p = PairsAdjacent(x);  // (x0 x2) (x1 x3) (x4 x6) (x5 x7)
  __m128i a = _mm_add_epi32(_mm_madd_epi16(Repeated<0>(p), Group(f, 0)), _mm_madd_epi16(Repeated<2>(p), Group(f, 1)));
  const __m128i b =
      _mm_add_epi32(_mm_madd_epi16(Repeated<1>(p), Group(f, 2)), _mm_madd_epi16(Repeated<3>(p), Group(f, 3)));
  a = _mm_add_epi32(a, _mm_set1_epi32(rounder));
  const __m128i low = _mm_srai_epi32(_mm_add_epi32(a, b), 11);                                   // y0..y3
  const __m128i high = _mm_shuffle_epi32(_mm_srai_epi32(_mm_sub_epi32(a, b), 11), _MM_SHUFFLE(0, 1, 2, 3));  // y4..y7
  return _mm_packs_epi32(low, high);
}

// The saturating additions of the column pass; with kNote, noting in
// `clipped` every lane where one of them saturated (the exact sum then left
// 16 bits).
template <bool kNote>
struct SaturatingSums {
  __m128i clipped = _mm_setzero_si128();
  // a + b, and a + b wrapped differs from it only where it saturated.
  __m128i Add(__m128i a, __m128i b) {
    const __m128i sum = _mm_adds_epi16(a, b);
    if (kNote) clipped = _mm_or_si128(clipped, _mm_xor_si128(sum, _mm_add_epi16(a, b)));
    return sum;
  }
  __m128i Sub(__m128i a, __m128i b) {
    const __m128i difference = _mm_subs_epi16(a, b);
    if (kNote) clipped = _mm_or_si128(clipped, _mm_xor_si128(difference, _mm_sub_epi16(a, b)));
    return difference;
  }
  // a + b and a - b. Of two 16-bit values at most one of the two saturates,
  // by less than 2^16, so their sum wrapped equals 2a wrapped only when
  // neither did: one test for the pair.
  void Butterfly(__m128i a, __m128i b, __m128i& sum, __m128i& difference) {
    sum = _mm_adds_epi16(a, b);
    difference = _mm_subs_epi16(a, b);
    if (kNote) clipped = _mm_or_si128(clipped, _mm_sub_epi16(_mm_add_epi16(sum, difference), _mm_add_epi16(a, a)));
  }
};

// Column pass on eight row-pass results in saturating 16-bit additions;
// false when one of them saturated (x then does not hold the exact pass).
// x3 tan3 + x3 and x5 tan3 + x5 are within 16 bits, and so is m1 + m1
// (|m1| < 11586): those additions cannot saturate.
template <bool kNote>
inline bool InverseColumns(__m128i x[8]) {
  SaturatingSums<kNote> s;
  const __m128i tm35 = s.Sub(_mm_add_epi16(MulHigh(x[3], kTan3), x[3]), x[5]);
  const __m128i tp35 = s.Add(_mm_add_epi16(MulHigh(x[5], kTan3), x[5]), x[3]);
  const __m128i tp17 = s.Add(MulHigh(x[7], kTan1), x[1]);
  const __m128i tm17 = s.Sub(MulHigh(x[1], kTan1), x[7]);
  __m128i b0, t1, t2, b3;
  s.Butterfly(tp17, tp35, b0, t1);
  s.Butterfly(tm17, tm35, t2, b3);
  __m128i u1, u2;
  s.Butterfly(t1, t2, u1, u2);
  const __m128i m1 = MulHigh(u1, kCos4), m2 = MulHigh(u2, kCos4);
  const __m128i b1 = _mm_add_epi16(m1, m1), b2 = _mm_add_epi16(m2, m2);
  const __m128i tm26 = s.Sub(MulHigh(x[2], kTan2), x[6]);
  const __m128i tp26 = s.Add(MulHigh(x[6], kTan2), x[2]);
  __m128i tp04, tm04, a0, a3, a1, a2;
  s.Butterfly(x[0], x[4], tp04, tm04);
  s.Butterfly(tp04, tp26, a0, a3);
  s.Butterfly(tm04, tm26, a1, a2);
  __m128i o[8];
  s.Butterfly(a0, b0, o[0], o[7]);
  s.Butterfly(a1, b1, o[1], o[6]);
  s.Butterfly(a2, b2, o[2], o[5]);
  s.Butterfly(a3, b3, o[3], o[4]);
  for (int i = 0; i < 8; ++i) x[i] = _mm_srai_epi16(o[i], 6);
  return !kNote || _mm_movemask_epi8(_mm_cmpeq_epi16(s.clipped, _mm_setzero_si128())) == 0xFFFF;
}

// |v| of each 16-bit lane read unsigned (-32768 gives 32768).
inline __m128i UnsignedAbs(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// Whether no sum of InverseColumns can saturate on x, so that its result is
// the exact one without a test of each sum. In a column with A the sum of
// |x0|, |x2|, |x4|, |x6| and B that of |x1|, |x3|, |x5|, |x7|, the multiplies'
// floors adding one each: every sum of the even half is within A + 1, of
// the odd half within B + 2, t1 +- t2 within 1.67 B + 4, b1 and b2 within
// 1.18 B + 5, and so every output sum within A + 1.25 B + 6. Bounds of
// A + B + B / 4 + 8 and B + B / 2 + B / 4 + 8 below 32768 in every column
// settle it (the shifts' floors lose at most one each).
inline bool ColumnSumsStayIn16Bits(const __m128i x[8]) {
  const __m128i even = _mm_adds_epu16(_mm_adds_epu16(UnsignedAbs(x[0]), UnsignedAbs(x[2])),
                                      _mm_adds_epu16(UnsignedAbs(x[4]), UnsignedAbs(x[6])));
  const __m128i odd = _mm_adds_epu16(_mm_adds_epu16(UnsignedAbs(x[1]), UnsignedAbs(x[3])),
                                     _mm_adds_epu16(UnsignedAbs(x[5]), UnsignedAbs(x[7])));
  const __m128i quarter = _mm_adds_epu16(_mm_srli_epi16(odd, 2), _mm_set1_epi16(8));
  const __m128i outputs = _mm_adds_epu16(_mm_adds_epu16(even, odd), quarter);
  const __m128i halves = _mm_adds_epu16(_mm_adds_epu16(odd, _mm_srli_epi16(odd, 1)), quarter);
  // The high byte's top bit of each lane: a bound of 32768 or more.
  return (_mm_movemask_epi8(_mm_or_si128(outputs, halves)) & 0xAAAA) == 0;
}

// 32-bit lanes from the low (kHigh false) or high four 16-bit lanes of v.
template <bool kHigh>
inline __m128i Widen(__m128i v) {
  return _mm_srai_epi32(kHigh ? _mm_unpackhi_epi16(v, v) : _mm_unpacklo_epi16(v, v), 16);
}

// floor(v * k / 65536) of 32-bit lanes v (k >= 0): with v = 65536 h + l, l
// its low half read unsigned, that is h k + floor(l k / 65536).
inline __m128i MulHigh32(__m128i v, int16_t k) {
  const __m128i hk = _mm_madd_epi16(v, _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(k) << 16)));
  return _mm_add_epi32(hk, _mm_mulhi_epu16(v, _mm_set1_epi32(k)));
}

// InverseColumns on four columns (the low or high half of each row) with
// every sum in 32 bits: out[i] is sum i before the shift. The multiplies of
// inputs by the tangents come in 16 bits (exact on 16-bit inputs) in p:
// x7 tan1, x1 tan1, x3 tan3 + x3, x5 tan3 + x5, x6 tan2, x2 tan2.
template <bool kHigh>
inline void ExactColumnSums(const __m128i x[8], const __m128i p[6], __m128i out[8]) {
  const __m128i tp17 = _mm_add_epi32(Widen<kHigh>(p[0]), Widen<kHigh>(x[1]));
  const __m128i tm17 = _mm_sub_epi32(Widen<kHigh>(p[1]), Widen<kHigh>(x[7]));
  const __m128i tm35 = _mm_sub_epi32(Widen<kHigh>(p[2]), Widen<kHigh>(x[5]));
  const __m128i tp35 = _mm_add_epi32(Widen<kHigh>(p[3]), Widen<kHigh>(x[3]));
  const __m128i tp26 = _mm_add_epi32(Widen<kHigh>(p[4]), Widen<kHigh>(x[2]));
  const __m128i tm26 = _mm_sub_epi32(Widen<kHigh>(p[5]), Widen<kHigh>(x[6]));
  const __m128i x0 = Widen<kHigh>(x[0]), x4 = Widen<kHigh>(x[4]);
  const __m128i tp04 = _mm_add_epi32(x0, x4), tm04 = _mm_sub_epi32(x0, x4);
  const __m128i b0 = _mm_add_epi32(tp17, tp35), b3 = _mm_sub_epi32(tm17, tm35);
  const __m128i t1 = _mm_sub_epi32(tp17, tp35), t2 = _mm_add_epi32(tm17, tm35);
  const __m128i m1 = MulHigh32(_mm_add_epi32(t1, t2), kCos4);
  const __m128i m2 = MulHigh32(_mm_sub_epi32(t1, t2), kCos4);
  const __m128i b1 = _mm_add_epi32(m1, m1), b2 = _mm_add_epi32(m2, m2);
  const __m128i a0 = _mm_add_epi32(tp04, tp26), a3 = _mm_sub_epi32(tp04, tp26);
  const __m128i a1 = _mm_add_epi32(tm04, tm26), a2 = _mm_sub_epi32(tm04, tm26);
  out[0] = _mm_add_epi32(a0, b0);
  out[1] = _mm_add_epi32(a1, b1);
  out[2] = _mm_add_epi32(a2, b2);
  out[3] = _mm_add_epi32(a3, b3);
  out[4] = _mm_sub_epi32(a3, b3);
  out[5] = _mm_sub_epi32(a2, b2);
  out[6] = _mm_sub_epi32(a1, b1);
  out[7] = _mm_sub_epi32(a0, b0);
}

// The column pass with the portable transform's arithmetic: sums kept
// whole, the result (sum >> 6) taken to 16 bits. On 16-bit inputs every sum
// is below 2^18 in magnitude, so the result always fits and the packs
// never saturate.
inline void ExactColumns(__m128i x[8]) {
  // x3 tan3 + x3 (and x5's) is within 16 bits: the wrapping add is exact.
  const __m128i p[6] = {MulHigh(x[7], kTan1),
                        MulHigh(x[1], kTan1),
                        _mm_add_epi16(MulHigh(x[3], kTan3), x[3]),
                        _mm_add_epi16(MulHigh(x[5], kTan3), x[5]),
                        MulHigh(x[6], kTan2),
                        MulHigh(x[2], kTan2)};
  __m128i low[8], high[8];
  ExactColumnSums<false>(x, p, low);
  ExactColumnSums<true>(x, p, high);
  for (int i = 0; i < 8; ++i) x[i] = _mm_packs_epi32(_mm_srai_epi32(low[i], 6), _mm_srai_epi32(high[i], 6));
}

// Weighted row r: floor(2c * w / 65536) with 2c wrapped to 16 bits; the
// weights are below 32768, so read as signed they keep their value.
inline __m128i WeightedRow(const int16_t* source, int r) {
  const __m128i c = Load16(source + 8 * r);
  const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(IEEE_ANTI_GIBBS + 8 * r));
  return _mm_mulhi_epi16(_mm_add_epi16(c, c), w);
}

// Row 0 with its DC passed through unweighted.
inline __m128i WeightedFirstRow(const int16_t* source) {
  const __m128i dcMask = _mm_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0);
  const __m128i c = Load16(source);
  return _mm_or_si128(_mm_and_si128(dcMask, c), _mm_andnot_si128(dcMask, WeightedRow(source, 0)));
}

// The inverse kernels' inputs: the weighted block, the weighted block with
// rows 4..7 taken as zero, or the block itself.
enum class Weighting { kAll, kRowsZeroToThree, kNone };

template <Weighting kWeighting>
inline void LoadInverseRows(const int16_t* source, __m128i x[8]) {
  if (kWeighting == Weighting::kNone) {
    for (int r = 0; r < 8; ++r) x[r] = Load16(source + 8 * r);
    return;
  }
  const int weighted = kWeighting == Weighting::kAll ? 8 : 4;
  x[0] = WeightedFirstRow(source);
  for (int r = 1; r < weighted; ++r) x[r] = WeightedRow(source, r);
  for (int r = weighted; r < 8; ++r) x[r] = _mm_setzero_si128();
}

// The row pass on x. Most blocks the reconstruction inverts hold nothing
// below row 3 (a count of ten scan positions or fewer). A zero row r gives
// the row pass's rounder >> 11, and the rounders of rows 4..7 are below
// 2^11: such rows stay zero, and their four row passes are left out (where
// the rows are known zero, as in the sparse inverse, the test folds away).
inline void InverseRows(__m128i x[8]) {
  static_assert(kInverseRounder[4] < 2048 && kInverseRounder[5] < 2048 && kInverseRounder[6] < 2048 &&
                    kInverseRounder[7] < 2048,
                "zero rows 4..7 must stay zero");
  const __m128i lower = _mm_or_si128(_mm_or_si128(x[4], x[5]), _mm_or_si128(x[6], x[7]));
  const int rows = _mm_movemask_epi8(_mm_cmpeq_epi8(lower, _mm_setzero_si128())) == 0xFFFF ? 4 : 8;
  for (int r = 0; r < 4; ++r) x[r] = InverseRow(x[r], kInverse[kRowSet[r]], kInverseRounder[r]);
  if (rows == 8) {
    for (int r = 4; r < 8; ++r) x[r] = InverseRow(x[r], kInverse[kRowSet[r]], kInverseRounder[r]);
  }
}

// The column pass of a block the bound does not settle, on its row-pass
// results x0..x7, stored at destination: in 16 bits noting every saturating
// sum, and in 32 bits when one saturated. Out of line, so that the common
// road keeps its registers; the rows come in registers, so that the common
// road never writes them out.
[[gnu::noinline, gnu::cold]] void CheckedColumns(__m128i x0, __m128i x1, __m128i x2, __m128i x3, __m128i x4,
                                                 __m128i x5, __m128i x6, __m128i x7, int16_t* destination) {
  __m128i x[8] = {x0, x1, x2, x3, x4, x5, x6, x7};
  if (!InverseColumns<true>(x)) {
    const __m128i rows[8] = {x0, x1, x2, x3, x4, x5, x6, x7};
    for (int r = 0; r < 8; ++r) x[r] = rows[r];
    ExactColumns(x);
  }
  for (int r = 0; r < 8; ++r) Store16(destination + 8 * r, x[r]);
}

// Both passes, the column pass in 16 bits unless a sum saturates there.
// Nothing is stored before the source is read, so destination may be
// source.
template <Weighting kWeighting>
inline void Inverse(const int16_t* source, int16_t* destination) {
  __m128i x[8];
  LoadInverseRows<kWeighting>(source, x);
  InverseRows(x);
  if (!ColumnSumsStayIn16Bits(x)) {
    CheckedColumns(x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7], destination);
    return;
  }
  InverseColumns<false>(x);
  for (int r = 0; r < 8; ++r) Store16(destination + 8 * r, x[r]);
}

}  // namespace

void SSE2_IEEE_fdct(const int16_t* source, int16_t* destination) {
  __m128i x[8];
  for (int r = 0; r < 8; ++r) x[r] = Load16(source + 8 * r);
  ForwardColumns(x);
  // An empty statement that holds the eight column results in registers:
  // without it the compiler interleaves the row passes with the column
  // pass, needs more than the sixteen vector registers and spills (twenty
  // instructions more a block).
  __asm__("" : "+x"(x[0]), "+x"(x[1]), "+x"(x[2]), "+x"(x[3]), "+x"(x[4]), "+x"(x[5]), "+x"(x[6]), "+x"(x[7]));
  // Neighbouring rows paired: fewer instructions than pairing the rows of
  // one constant set (their factors then held in registers).
  ForwardRowPair<0, 1>(x, destination);
  ForwardRowPair<2, 3>(x, destination);
  ForwardRowPair<4, 5>(x, destination);
  ForwardRowPair<6, 7>(x, destination);
}

int SSE2_IEEE_fdct_bounded(const int16_t* source, int16_t* destination, const int16_t* limits) {
  __m128i x[8];
  for (int r = 0; r < 8; ++r) x[r] = Load16(source + 8 * r);
  ForwardColumns(x);
  const RowPairButterflies b01 = ForwardButterflies<0, 1>(x);
  const RowPairButterflies b23 = ForwardButterflies<2, 3>(x);
  const RowPairButterflies b45 = ForwardButterflies<4, 5>(x);
  const RowPairButterflies b67 = ForwardButterflies<6, 7>(x);
  // Rows 0 and 1 first, which hold most of a residual's energy: a block
  // beyond their limits is settled, if at all, by their outputs. Their sums
  // of |s_i| and |d_i| as (s0, s1, d0, d1), saturated to 16 bits: with
  // every limit below 32767 a saturated sum is never within it.
  const __m128i sums01 = HalfMagnitudeSums(b01.sums);
  const __m128i differences01 = HalfMagnitudeSums(b01.differences);
  const __m128i first = RowMagnitudeSums(sums01, differences01);
  const __m128i firstSums = _mm_packs_epi32(first, first);
  const __m128i firstLimits = _mm_unpacklo_epi32(_mm_cvtsi32_si128(LoadPair(limits)), _mm_cvtsi32_si128(LoadPair(limits + 8)));
  // The movemask bits of the lanes of rows 0..7's sums of |s_i|, then of
  // |d_i|, beyond their limits.
  const auto rowsOver = [&] {
    const __m128i sums = _mm_packs_epi32(RowMagnitudeSums(sums01, HalfMagnitudeSums(b23.sums)),
                                         RowMagnitudeSums(HalfMagnitudeSums(b45.sums), HalfMagnitudeSums(b67.sums)));
    const __m128i differences =
        _mm_packs_epi32(RowMagnitudeSums(differences01, HalfMagnitudeSums(b23.differences)),
                        RowMagnitudeSums(HalfMagnitudeSums(b45.differences), HalfMagnitudeSums(b67.differences)));
    return _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpgt_epi16(sums, Load16(limits)), _mm_cmpgt_epi16(differences, Load16(limits + 8))));
  };
  if ((_mm_movemask_epi8(_mm_cmpgt_epi16(firstSums, firstLimits)) & 0xFF) == 0) {
    if (rowsOver() == 0) return 1;
  } else if ((_mm_movemask_epi8(_mm_cmpgt_epi16(firstSums, _mm_set1_epi16(32766))) & 0xFF) == 0) {
    // Beyond their sums' limits but each sum below 32767 (so the 32-bit
    // row sums cannot wrap, nor the outputs saturate): rows 0 and 1's
    // outputs, which the row pass needs anyway, held against their own
    // limits, then rows 2..7's sums (the movemask bits of rows 0 and 1 left
    // out).
    const __m128i row0 = ForwardRowOutputs(_mm_unpacklo_epi32(b01.sums, b01.differences), kForwardRow[kRowSet[0]]);
    const __m128i row1 = ForwardRowOutputs(_mm_unpackhi_epi32(b01.sums, b01.differences), kForwardRow[kRowSet[1]]);
    const __m128i outside = _mm_or_si128(_mm_cmpgt_epi16(SaturatedAbs(row0), Load16(limits + 16)),
                                         _mm_cmpgt_epi16(SaturatedAbs(row1), Load16(limits + 24)));
    if (_mm_movemask_epi8(outside) == 0 && (rowsOver() & 0xFFF0) == 0) return 1;
    Store16(destination, row0);
    Store16(destination + 8, row1);
    ForwardRowPairOutputs<2, 3>(b23, destination);
    ForwardRowPairOutputs<4, 5>(b45, destination);
    ForwardRowPairOutputs<6, 7>(b67, destination);
    return 0;
  }
  ForwardRowPairOutputs<0, 1>(b01, destination);
  ForwardRowPairOutputs<2, 3>(b23, destination);
  ForwardRowPairOutputs<4, 5>(b45, destination);
  ForwardRowPairOutputs<6, 7>(b67, destination);
  return 0;
}

void SSE2_IEEE_idct(const int16_t* source, int16_t* destination) { Inverse<Weighting::kAll>(source, destination); }

void SSE2_IEEE_idct_short(const int16_t* source, int16_t* destination) {
  Inverse<Weighting::kRowsZeroToThree>(source, destination);
}

void SSE2_IEEE_IDCT_NoAntiGibbs(const int16_t* source, int16_t* destination) {
  Inverse<Weighting::kNone>(source, destination);
}

void SSE2_SHORT2BYTE(const int16_t* source, uint8_t* destination, int stride) {
  for (int r = 0; r < 8; r += 2) {
    const __m128i bytes = _mm_packus_epi16(Load16(source + 8 * r), Load16(source + 8 * r + 8));
    simd::Store8(destination + simd::Row(r, stride), bytes);
    simd::Store8(destination + simd::Row(r + 1, stride), _mm_srli_si128(bytes, 8));
  }
}
