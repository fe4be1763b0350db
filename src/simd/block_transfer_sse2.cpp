// SSE2 block-transfer kernels: one coefficient row is one vector, one
// 8-sample plane row the low half of one.
#include "simd/block_transfer_sse2.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "simd/simd_load_store.h"

namespace {

using simd::Load16;
using simd::Load8;
using simd::Row;
using simd::Store16;
using simd::Store8;

inline __m128i CoefficientRow(const int16_t* block, int row) { return Load16(block + 8 * row); }
inline void PutCoefficientRow(int16_t* block, int row, __m128i v) { Store16(block + 8 * row, v); }

// Eight plane samples widened to 16 bits.
inline __m128i WidenedRow(const uint8_t* plane, int stride, int row) {
  return _mm_unpacklo_epi8(Load8(plane + Row(row, stride)), _mm_setzero_si128());
}

template <int Rows>
void Fetch16(const uint8_t* plane, uint8_t* out, int stride) {
  for (int r = 0; r < Rows; ++r) Store16(out + 16 * r, Load16(plane + Row(r, stride)));
}

}  // namespace

void SSE2_Copy64Short(int16_t* destination, const int16_t* source) {
  __m128i rows[8];
  for (int r = 0; r < 8; ++r) rows[r] = CoefficientRow(source, r);
  for (int r = 0; r < 8; ++r) PutCoefficientRow(destination, r, rows[r]);
}

void SSE2_Clear64Short(int16_t* block) {
  for (int r = 0; r < 8; ++r) PutCoefficientRow(block, r, _mm_setzero_si128());
}

void SSE2_InterlaceDiff(int16_t* out, const int16_t* a, const int16_t* b) {
  __m128i rows[8];
  for (int i = 0; i < 4; ++i) {
    rows[2 * i] = _mm_sub_epi16(CoefficientRow(a, 2 * i), CoefficientRow(a, 2 * i + 1));
    rows[2 * i + 1] = _mm_sub_epi16(CoefficientRow(b, 2 * i), CoefficientRow(b, 2 * i + 1));
  }
  for (int r = 0; r < 8; ++r) PutCoefficientRow(out, r, rows[r]);
}

void SSE2_ProgressiveDiff(int16_t* out, const int16_t* a, const int16_t* b) {
  const int16_t* const block[8] = {a, a, b, b, a, a, b, b};
  static const int kLine[8] = {0, 4, 0, 4, 1, 5, 1, 5};
  __m128i rows[8];
  for (int i = 0; i < 8; ++i) {
    rows[i] = _mm_sub_epi16(CoefficientRow(block[i], kLine[i]), CoefficientRow(block[i], kLine[i] + 2));
  }
  for (int r = 0; r < 8; ++r) PutCoefficientRow(out, r, rows[r]);
}

namespace {

// total + the pair sums of squares of d as unsigned 32-bit values (exact:
// a pair reaches 2^31 only for two values of -32768), in 64-bit lanes.
inline __m128i AddSquares(__m128i total, __m128i d) {
  const __m128i pairs = _mm_madd_epi16(d, d);
  total = _mm_add_epi64(total, _mm_unpacklo_epi32(pairs, _mm_setzero_si128()));
  return _mm_add_epi64(total, _mm_unpackhi_epi32(pairs, _mm_setzero_si128()));
}

inline int SaturatedTotal(__m128i total) {
  total = _mm_add_epi64(total, _mm_srli_si128(total, 8));
  alignas(16) uint64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), total);
  return lanes[0] > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(lanes[0]);
}

}  // namespace

namespace {

// Both sums in 32-bit lanes, exact when every pair sum of squares is below
// 2^26: each lane then adds eight of them (below 2^29) and the four lanes
// stay below 2^31, under the ceiling. False, with nothing written, when a
// pair reaches 2^26 (a difference beyond 5792, which no sample or residual
// block has): an overflowed pair (2^31 for two -32768s) shows there too.
inline bool SmallFieldLineEnergies(const int16_t* a, const int16_t* b, int* progressive, int* interlaced) {
  __m128i field = _mm_setzero_si128();
  __m128i frame = _mm_setzero_si128();
  __m128i seen = _mm_setzero_si128();
  for (const int16_t* block : {a, b}) {
    __m128i rows[8];
    for (int r = 0; r < 8; ++r) rows[r] = CoefficientRow(block, r);
    for (const int r : {0, 1, 4, 5}) {
      const __m128i d = _mm_sub_epi16(rows[r], rows[r + 2]);
      const __m128i pairs = _mm_madd_epi16(d, d);
      field = _mm_add_epi32(field, pairs);
      seen = _mm_or_si128(seen, pairs);
    }
    for (const int r : {0, 2, 4, 6}) {
      const __m128i d = _mm_sub_epi16(rows[r], rows[r + 1]);
      const __m128i pairs = _mm_madd_epi16(d, d);
      frame = _mm_add_epi32(frame, pairs);
      seen = _mm_or_si128(seen, pairs);
    }
  }
  const __m128i over = _mm_and_si128(seen, _mm_set1_epi32(~((1 << 26) - 1)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(over, _mm_setzero_si128())) != 0xFFFF) return false;
  *progressive = simd::HorizontalSum32(field);
  *interlaced = simd::HorizontalSum32(frame);
  return true;
}

}  // namespace

void SSE2_FieldLineEnergies(const int16_t* a, const int16_t* b, int* progressive, int* interlaced) {
  if (SmallFieldLineEnergies(a, b, progressive, interlaced)) return;
  __m128i fieldTotal = _mm_setzero_si128();
  __m128i frameTotal = _mm_setzero_si128();
  for (const int16_t* block : {a, b}) {
    __m128i rows[8];
    for (int r = 0; r < 8; ++r) rows[r] = CoefficientRow(block, r);
    // Lines two apart (0-2, 1-3, 4-6, 5-7) and neighbouring lines (0-1,
    // 2-3, 4-5, 6-7): the rows of ProgressiveDiff and InterlaceDiff.
    for (const int r : {0, 1, 4, 5}) fieldTotal = AddSquares(fieldTotal, _mm_sub_epi16(rows[r], rows[r + 2]));
    for (const int r : {0, 2, 4, 6}) frameTotal = AddSquares(frameTotal, _mm_sub_epi16(rows[r], rows[r + 1]));
  }
  *progressive = SaturatedTotal(fieldTotal);
  *interlaced = SaturatedTotal(frameTotal);
}

void SSE2_MakeProgressive(int16_t* a, int16_t* b) {
  __m128i ra[8], rb[8];
  for (int r = 0; r < 8; ++r) {
    ra[r] = CoefficientRow(a, r);
    rb[r] = CoefficientRow(b, r);
  }
  for (int i = 0; i < 4; ++i) {
    PutCoefficientRow(a, i, ra[2 * i]);
    PutCoefficientRow(a, 4 + i, rb[2 * i]);
    PutCoefficientRow(b, i, ra[2 * i + 1]);
    PutCoefficientRow(b, 4 + i, rb[2 * i + 1]);
  }
}

void SSE2_Get8x8toShort(const uint8_t* plane, int16_t* out, int stride) {
  for (int r = 0; r < 8; ++r) PutCoefficientRow(out, r, WidenedRow(plane, stride, r));
}

void SSE2_Get8x8Residual(const int16_t* in, const uint8_t* plane, int16_t* out, int stride) {
  for (int r = 0; r < 8; ++r) {
    PutCoefficientRow(out, r, _mm_sub_epi16(CoefficientRow(in, r), WidenedRow(plane, stride, r)));
  }
}

int SSE2_Get8x8toShortVariance(const uint8_t* plane, int16_t* out, int stride) {
  // Lane sums of up to eight samples (at most 2040) and pair sums of
  // squares (at most 130050 each, eight to a lane): all exact.
  __m128i sum = _mm_setzero_si128();
  __m128i squares = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    const __m128i x = WidenedRow(plane, stride, r);
    PutCoefficientRow(out, r, x);
    sum = _mm_add_epi16(sum, x);
    squares = _mm_add_epi32(squares, _mm_madd_epi16(x, x));
  }
  const int32_t s = simd::HorizontalSum32(_mm_madd_epi16(sum, _mm_set1_epi16(1)));
  const int32_t q = simd::HorizontalSum32(squares);
  // 64 q - s^2 is never negative and below 2^29: the shift is the division.
  return ((64 * q - s * s + 2048) >> 12) + 1;
}

int SSE2_Get8x8ResidualMSE(const uint8_t* source, const uint8_t* prediction, int16_t* out, int stride) {
  // Differences of samples lie in -255..255: the pair sums of squares, eight
  // to a lane, and their total stay far below 2^31.
  __m128i squares = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    const __m128i d = _mm_sub_epi16(WidenedRow(source, stride, r), WidenedRow(prediction, stride, r));
    PutCoefficientRow(out, r, d);
    squares = _mm_add_epi32(squares, _mm_madd_epi16(d, d));
  }
  return simd::HorizontalSum32(squares);
}

// Two rows of eight samples in one vector.
inline __m128i RowPair(const uint8_t* plane, int stride, int row) {
  const __m128i low = Load8(plane + Row(row, stride));
  return _mm_castpd_si128(
      _mm_loadh_pd(_mm_castsi128_pd(low), reinterpret_cast<const double*>(plane + Row(row + 1, stride))));
}

int SSE2_Get8x8ResidualVariance(const uint8_t* source, const uint8_t* prediction, int16_t* residual, int stride,
                                int* energy) {
  // The sums of the two kernels above, each exact for the same reasons; two
  // rows a step, the sample sum taken on the bytes (psadbw against 0).
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = _mm_setzero_si128();
  __m128i squares = _mm_setzero_si128();
  __m128i differences = _mm_setzero_si128();
  for (int r = 0; r < 8; r += 2) {
    const __m128i s = RowPair(source, stride, r);
    const __m128i p = RowPair(prediction, stride, r);
    sum = _mm_add_epi64(sum, _mm_sad_epu8(s, zero));
    const __m128i x0 = _mm_unpacklo_epi8(s, zero), x1 = _mm_unpackhi_epi8(s, zero);
    const __m128i d0 = _mm_sub_epi16(x0, _mm_unpacklo_epi8(p, zero));
    const __m128i d1 = _mm_sub_epi16(x1, _mm_unpackhi_epi8(p, zero));
    PutCoefficientRow(residual, r, d0);
    PutCoefficientRow(residual, r + 1, d1);
    squares = _mm_add_epi32(squares, _mm_add_epi32(_mm_madd_epi16(x0, x0), _mm_madd_epi16(x1, x1)));
    differences = _mm_add_epi32(differences, _mm_add_epi32(_mm_madd_epi16(d0, d0), _mm_madd_epi16(d1, d1)));
  }
  // Both 32-bit totals in one fold: the energy's in lanes 0 and 1, the
  // squares' in lanes 2 and 3.
  const __m128i halves = _mm_add_epi32(_mm_unpacklo_epi64(differences, squares),
                                       _mm_unpackhi_epi64(differences, squares));
  const __m128i totals = _mm_add_epi32(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1)));
  *energy = _mm_cvtsi128_si32(totals);
  const int32_t q = _mm_cvtsi128_si32(_mm_unpackhi_epi64(totals, totals));
  const int32_t s = _mm_cvtsi128_si32(_mm_add_epi64(sum, _mm_srli_si128(sum, 8)));
  return ((64 * q - s * s + 2048) >> 12) + 1;
}

namespace {

// The running sums of a 16x8 area's two blocks: the low half of each row
// load is block 0's, the high half block 1's, and psadbw sums each half on
// its own. Every sum is exact for the reasons of the two 8x8 kernels above.
struct PairSums {
  __m128i sums = _mm_setzero_si128();
  __m128i squares0 = _mm_setzero_si128(), squares1 = _mm_setzero_si128();
  __m128i energy0 = _mm_setzero_si128(), energy1 = _mm_setzero_si128();
};

// The prediction row is reached from the source row by one fixed distance
// (as an address difference: the two may lie in different buffers), so one
// pointer steps down the rows rather than two.
std::uintptr_t Gap(const uint8_t* source, const uint8_t* prediction) {
  return reinterpret_cast<std::uintptr_t>(prediction) - reinterpret_cast<std::uintptr_t>(source);
}

// Row r of the pair: its residuals into rows r of residuals and
// residuals + 64, its sums added.
[[gnu::always_inline]] inline void AddPairRow(PairSums& a, const uint8_t* row, std::uintptr_t gap,
                                              int16_t* residuals, int r) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i s = Load16(row);
  const __m128i p = Load16(reinterpret_cast<const uint8_t*>(reinterpret_cast<std::uintptr_t>(row) + gap));
  a.sums = _mm_add_epi64(a.sums, _mm_sad_epu8(s, zero));
  __m128i x0 = _mm_unpacklo_epi8(s, zero), x1 = _mm_unpackhi_epi8(s, zero);
  __m128i p0 = _mm_unpacklo_epi8(p, zero), p1 = _mm_unpackhi_epi8(p, zero);
  // The widened rows and the squares of the source are pinned where they
  // are formed: left free, the compiler widens the prediction from a copy
  // of its row it no longer needs and moves values between registers, an
  // instruction and a quarter more a row.
  asm("" : "+x"(x0), "+x"(x1), "+x"(p0), "+x"(p1));
  const __m128i d0 = _mm_sub_epi16(x0, p0);
  const __m128i d1 = _mm_sub_epi16(x1, p1);
  x0 = _mm_madd_epi16(x0, x0);
  x1 = _mm_madd_epi16(x1, x1);
  asm("" : "+x"(x0), "+x"(x1));
  PutCoefficientRow(residuals, r, d0);
  PutCoefficientRow(residuals + 64, r, d1);
  a.squares0 = _mm_add_epi32(a.squares0, x0);
  a.squares1 = _mm_add_epi32(a.squares1, x1);
  a.energy0 = _mm_add_epi32(a.energy0, _mm_madd_epi16(d0, d0));
  a.energy1 = _mm_add_epi32(a.energy1, _mm_madd_epi16(d1, d1));
  // Each row's sums taken before the next row's loads: left free, the
  // compiler (unrolling the loop whole) hoists all sixteen products ahead
  // of their additions and spills them, a third more instructions.
  asm("" : "+x"(a.sums), "+x"(a.squares0), "+x"(a.squares1), "+x"(a.energy0), "+x"(a.energy1));
}

// Adds the eight rows of a pair from row on, leaving row at the row below
// them: one pointer steps down the rows of both halves of a 16x16 area.
[[gnu::always_inline]] inline void AddPairRows(PairSums& a, const uint8_t*& row, int stride, std::uintptr_t gap,
                                               int16_t* residuals) {
  for (int r = 0; r < 8; ++r) {
    AddPairRow(a, row, gap, residuals, r);
    row += stride;
  }
}

// Block 0's and block 1's halves of the lanes of a and b side by side:
// (a0 + a2, b0 + b2, a1 + a3, b1 + b3).
inline __m128i Interleaved(__m128i a, __m128i b) {
  return _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
}

// The totals of two Interleaved vectors: (x0 + x1 + x2 + x3 for x = a, b, c,
// d) out of Interleaved(a, b) and Interleaved(c, d).
inline __m128i Totals(__m128i ab, __m128i cd) {
  return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// The variance statistics of up to four blocks from their sums of squares
// (q) and sample sums (s, each below 2^15 in the low half of its 32-bit
// lane, the high half 0): 64 q fits in 32 bits, and so does s^2, which
// pmaddwd forms from the low halves alone.
inline __m128i Statistics(__m128i q, __m128i s) {
  const __m128i spread = _mm_sub_epi32(_mm_slli_epi32(q, 6), _mm_madd_epi16(s, s));
  return _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(spread, _mm_set1_epi32(2048)), 12), _mm_set1_epi32(1));
}

}  // namespace

void SSE2_Get16x8ResidualVariance(const uint8_t* source, const uint8_t* prediction, int16_t* residuals, int stride,
                                  int* energies, int* activities) {
  const uint8_t* row = source;
  PairSums a;
  AddPairRows(a, row, stride, Gap(source, prediction), residuals);
  // The four totals in one fold: energy 0, energy 1, squares 0, squares 1.
  const __m128i totals = Totals(Interleaved(a.energy0, a.energy1), Interleaved(a.squares0, a.squares1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(energies), totals);
  // Both statistics side by side, in lanes 0 and 2 where pmuludq squares
  // the sample sums (below 2^15, so the squares fit in 32 bits).
  const __m128i q = _mm_slli_epi32(_mm_shuffle_epi32(totals, _MM_SHUFFLE(3, 3, 3, 2)), 6);
  const __m128i spread = _mm_sub_epi32(q, _mm_mul_epu32(a.sums, a.sums));
  const __m128i statistic = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(spread, _mm_set1_epi32(2048)), 12),
                                          _mm_set1_epi32(1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(activities), _mm_shuffle_epi32(statistic, _MM_SHUFFLE(3, 3, 2, 0)));
}

void SSE2_Get16x16ResidualVariance(const uint8_t* source, const uint8_t* prediction, int16_t* upper, int16_t* lower,
                                   int stride, int* energies, int* activities) {
  // The two halves' rows one after the other. What the upper half leaves
  // for the end is kept in two registers (fewer live ones than the row
  // sums need): its four totals, and its sample sums moved to the high
  // halves of their 64-bit lanes, below which the lower half's sums then
  // gather (each below 2^15, so no carry crosses).
  const std::uintptr_t gap = Gap(source, prediction);
  const uint8_t* row = source;
  PairSums u;
  AddPairRows(u, row, stride, gap, upper);
  // Energy 0, energy 1, squares 0, squares 1 of the upper half.
  const __m128i upperTotals = Totals(Interleaved(u.energy0, u.energy1), Interleaved(u.squares0, u.squares1));
  PairSums l;
  l.sums = _mm_slli_epi64(u.sums, 32);
  AddPairRows(l, row, stride, gap, lower);
  const __m128i lowerTotals = Totals(Interleaved(l.energy0, l.energy1), Interleaved(l.squares0, l.squares1));
  Store16(energies, _mm_unpacklo_epi64(upperTotals, lowerTotals));
  // The sample sums lie lower 0, upper 0, lower 1, upper 1.
  const __m128i s = _mm_shuffle_epi32(l.sums, _MM_SHUFFLE(2, 0, 3, 1));
  Store16(activities, Statistics(_mm_unpackhi_epi64(upperTotals, lowerTotals), s));
}

void SSE2_Add8x8Residual(uint8_t* plane, const int16_t* residual, int stride) {
  for (int r = 0; r < 8; ++r) {
    // A saturating add keeps every sum of a sample (0..255) and any 16-bit
    // residual on the right side of 0..255, as the portable clamp does.
    const __m128i sum = _mm_adds_epi16(WidenedRow(plane, stride, r), CoefficientRow(residual, r));
    Store8(plane + Row(r, stride), _mm_packus_epi16(sum, sum));
  }
}

void SSE2_Block8x8Inter(uint8_t* plane, const uint8_t* a, const uint8_t* b, int stride) {
  for (int r = 0; r < 8; r += 2) {
    const __m128i mean = _mm_avg_epu8(Load16(a + 8 * r), Load16(b + 8 * r));
    Store8(plane + Row(r, stride), mean);
    Store8(plane + Row(r + 1, stride), _mm_srli_si128(mean, 8));
  }
}

void SSE2_Get10x10Block(uint8_t* out, const uint8_t* plane, int stride) {
  const uint8_t* corner = plane - static_cast<std::ptrdiff_t>(stride) - 1;
  for (int i = 0; i < 10; ++i) {
    const uint8_t* row = corner + Row(i, stride);
    Store8(out + 10 * i, Load8(row));
    std::memcpy(out + 10 * i + 8, row + 8, 2);
  }
}

void SSE2_Get16x16Block(const uint8_t* plane, uint8_t* out, int stride) { Fetch16<16>(plane, out, stride); }
void SSE2_Get16x8Block(const uint8_t* plane, uint8_t* out, int stride) { Fetch16<8>(plane, out, stride); }

void SSE2_Copy_pixels(uint8_t* destination, const uint8_t* source, int count) {
  if (count <= 0) return;
  const bool aligned = ((reinterpret_cast<uintptr_t>(destination) | reinterpret_cast<uintptr_t>(source)) & 15) == 0;
  if (!aligned) {
    std::memcpy(destination, source, static_cast<size_t>(count));
    return;
  }
  const int whole = count & ~63;
  for (int i = 0; i < whole; i += 64) {
    const __m128i* in = reinterpret_cast<const __m128i*>(source + i);
    __m128i* out = reinterpret_cast<__m128i*>(destination + i);
    const __m128i v0 = _mm_load_si128(in), v1 = _mm_load_si128(in + 1);
    const __m128i v2 = _mm_load_si128(in + 2), v3 = _mm_load_si128(in + 3);
    _mm_store_si128(out, v0);
    _mm_store_si128(out + 1, v1);
    _mm_store_si128(out + 2, v2);
    _mm_store_si128(out + 3, v3);
  }
  if (whole < count) std::memcpy(destination + whole, source + whole, static_cast<size_t>(count - whole));
}
