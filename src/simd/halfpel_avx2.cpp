// AVX2 16-wide prediction errors, steps of the macroblock walk and pair
// neighbour errors of the two-reference search. Two 16-sample rows make one 256-bit
// vector (row 2k in the low lane, row 2k + 1 in the high one), so each
// vpsadbw, vpavgb and accumulation covers two rows of a neighbour; the
// search's target block (16 samples a row, rows back to back) gives a row
// pair with one load. The open neighbours of a step are measured in one
// pass down their rows; after rows 8 and 12 the pass stops once every open
// neighbour's sum has reached the limit (then none can be taken),
// otherwise every open neighbour's error comes out whole, and they are
// taken in turn as the portable step takes them. The vertical rules
// average each row with the one above: the pair of rows above a pair is
// the previous pair's high lane and this pair's low lane (one lane
// permutation, no second read).
//
// Compiled with -mavx2 for this file alone: every helper has internal
// linkage and no shared header with inline functions is included, so no
// AVX2 copy of a function can be picked by the linker for other callers.
#include "simd/halfpel_avx2.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "simd/halfpel_sse2.h"

namespace {

enum Rule { kCopy, kHorizontal, kVertical, kDiagonal };

// The search's current blocks are 16 samples a row: a pair of rows is 32
// bytes in a row. Any other target stride takes the SSE2 step.
constexpr int kBlockStride = 16;

constexpr bool Averaged(Rule r) { return r == kVertical || r == kDiagonal; }

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Rows a and b, one a lane.
inline __m256i LoadPair(const uint8_t* a, const uint8_t* b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(a)), Load16(b), 1);
}

// Rows a and b under the rule's horizontal part (the left neighbour's
// sample averaged in under the horizontal and diagonal rules).
template <Rule R>
inline __m256i HorizontalPair(const uint8_t* a, const uint8_t* b) {
  if (R == kHorizontal || R == kDiagonal) return _mm256_avg_epu8(LoadPair(a - 1, b - 1), LoadPair(a, b));
  return LoadPair(a, b);
}

// The rows of a block are read in groups of four from one pointer, stepped
// once a group, with the stride as index (p, p + s, p + 2s as s scaled by
// 2, p + 3s): a pointer stepped for each pair cost an address step per pair
// and neighbour.
struct RowGroups {
  RowGroups(const uint8_t* first, std::ptrdiff_t stride) : p(first), s(stride), s3(3 * stride) {}
  // Rows 2k and 2k + 1 (k even: rows 0 and 1 of the group; odd: 2 and 3,
  // then the pointer moves on to the next group).
  template <Rule R>
  [[gnu::always_inline]] __m256i Pair(int k) {
    if ((k & 1) == 0) return HorizontalPair<R>(p, p + s);
    const __m256i v = HorizontalPair<R>(p + 2 * s, p + s3);
    p += 4 * s;
    return v;
  }
  const uint8_t* p;
  std::ptrdiff_t s, s3;
};

// One row at p under the rule's horizontal part, in the low lane.
template <Rule R>
inline __m256i HorizontalRow(const uint8_t* p) {
  if (R == kHorizontal || R == kDiagonal) {
    return _mm256_castsi128_si256(_mm_avg_epu8(Load16(p - 1), Load16(p)));
  }
  return _mm256_castsi128_si256(Load16(p));
}

// The high lane of a and the low lane of b: the rows between two pairs.
inline __m256i Between(__m256i a, __m256i b) { return _mm256_permute2x128_si256(a, b, 0x21); }

// The predicted row pairs of one neighbour at p under rule R, pair after
// pair down the block (rows 0..15; under the vertical rules row -1 too).
template <Rule R>
class PredictedPairs {
 public:
  PredictedPairs(const uint8_t* p, std::ptrdiff_t s) : rows_(p, s) {
    // The row above the block, in the high lane, where Between looks.
    if (Averaged(R)) last_ = _mm256_broadcastsi128_si256(_mm256_castsi256_si128(HorizontalRow<R>(p - s)));
  }
  // Pair k (k = 0..7, in turn).
  [[gnu::always_inline]] __m256i Next(int k) {
    const __m256i here = rows_.Pair<R>(k);
    if constexpr (!Averaged(R)) {
      return here;
    } else {
      const __m256i above = Between(last_, here);
      last_ = here;
      return _mm256_avg_epu8(above, here);
    }
  }

 private:
  RowGroups rows_;
  __m256i last_ = _mm256_setzero_si256();
};

// The upper neighbour's pairs (rows 0..15 of the column at p) and the
// lower one's (rows 1..16) from one read of the column: the lower pair k
// is the rows between upper pairs k and k + 1. Row 16 is read only when
// the lower neighbour is measured (Lower).
template <Rule R, bool Lower>
class ColumnPairs {
 public:
  ColumnPairs(const uint8_t* p, std::ptrdiff_t s) : rows_(p, s), here_(rows_.Pair<R>(0)) {
    // Rows -1 and 0.
    if (Averaged(R)) before_ = HorizontalPair<R>(p - s, p);
  }
  // Pair k (k = 0..7, in turn) of the upper and of the lower neighbour.
  [[gnu::always_inline]] void Next(int k, __m256i& upper, __m256i& lower) {
    __m256i next = here_;  // only its low lane is read, and only at k < 7 or with Lower
    if (k < 7) {
      next = rows_.Pair<R>(k + 1);
    } else if (Lower) {
      next = HorizontalRow<R>(rows_.p);  // row 16: Pair(7) moved the pointer there
    }
    const __m256i between = Between(here_, next);  // rows 2k + 1 and 2k + 2
    if constexpr (Averaged(R)) {
      upper = _mm256_avg_epu8(before_, here_);
      lower = _mm256_avg_epu8(here_, between);
      before_ = between;
    } else {
      upper = here_;
      lower = between;
    }
    here_ = next;
  }

 private:
  RowGroups rows_;
  __m256i here_;                             // rows 2k and 2k + 1
  __m256i before_ = _mm256_setzero_si256();  // rows 2k - 1 and 2k
};

// The four neighbours' running sums added up lane by lane into one 32-bit
// total each (a 16x16 error is below 2^16, so the sums of one vpsadbw
// accumulator fit its low 32 bits).
inline __m128i Totals4(const __m256i sums[4]) {
  const __m256i low = _mm256_or_si256(sums[0], _mm256_slli_epi64(sums[1], 32));
  const __m256i high = _mm256_or_si256(sums[2], _mm256_slli_epi64(sums[3], 32));
  const __m256i lanes = _mm256_add_epi32(_mm256_unpacklo_epi64(low, high), _mm256_unpackhi_epi64(low, high));
  return _mm_add_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
}

// The errors of the neighbours Open names, their row pairs given pair by
// pair by pairs(k, vectors) (only the open neighbours' vectors are read).
// False when the pass stopped at a test: every open sum reached the limit
// (errors then holds the sums as they stand). The tests come after rows 8
// and 12, and after row 4 too when FromRow4 (the pair neighbours, whose
// stopped sums are those of the first test that stops). The steps show
// only whole errors, so where they stop changes no answer: a test after
// row 4 cost them more than the rows it spared (measured).
template <unsigned Open, bool FromRow4, typename Pairs>
inline bool OpenErrorsUpTo(Pairs pairs, const uint8_t* target, int limit, int errors[4]) {
  const __m128i bound = _mm_set1_epi32(limit);
  __m256i sums[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                     _mm256_setzero_si256()};
  __m128i totals = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    __m256i v[4];
    pairs(k, v);
    const __m256i want = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(target + 2 * kBlockStride * k));
#pragma GCC unroll 4
    for (int d = 0; d < 4; ++d) {
      if (((Open >> d) & 1) != 0) sums[d] = _mm256_add_epi64(sums[d], _mm256_sad_epu8(v[d], want));
    }
    if ((k & 1) == 1 && (FromRow4 || k > 1)) {
      totals = Totals4(sums);
      if (k < 7 && (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(bound, totals))) & Open) == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(errors), totals);
        return false;
      }
    }
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(errors), totals);
  return true;
}

// The open neighbours' whole errors taken in turn: below the limit as it
// stands, the limit then becoming e - bias. Skip names (bits 4..7) the
// neighbours measured only once an earlier one was taken.
template <unsigned Open>
inline int TakeInTurn(const int errors[4], int limit, int bias, unsigned skip, int* error) {
  int taken = -1;
#pragma GCC unroll 4
  for (int d = 0; d < 4; ++d) {
    if (((Open >> d) & 1) == 0 || errors[d] >= limit) continue;
    if (taken < 0 && ((skip >> (d + 4)) & 1) != 0) continue;
    taken = d;
    *error = errors[d];
    limit = errors[d] - bias;
  }
  return taken;
}

template <unsigned Open>
int WholeJoint(const uint8_t* centre, const uint8_t* target, int refStride, int step, int limit, int bias,
               int* error) {
  const std::ptrdiff_t s = refStride;
  const std::ptrdiff_t down = static_cast<std::ptrdiff_t>(step) * s;
  PredictedPairs<kCopy> left(centre - step, s);
  PredictedPairs<kCopy> right(centre + step, s);
  PredictedPairs<kCopy> upper(centre - down, s);
  PredictedPairs<kCopy> lower(centre + down, s);
  int errors[4];
  const auto pairs = [&](int k, __m256i v[4]) {
    if (Open & 1u) v[0] = left.Next(k);
    if (Open & 2u) v[1] = right.Next(k);
    if (Open & 4u) v[2] = upper.Next(k);
    if (Open & 8u) v[3] = lower.Next(k);
  };
  if (!OpenErrorsUpTo<Open, false>(pairs, target, limit, errors)) return -1;
  return TakeInTurn<Open>(errors, limit, bias, 0, error);
}

// A half-sample step: the left and right neighbours under rule Across at
// row and row + 1, the upper and lower ones under rule Down at column and
// column + one row.
template <Rule Across, Rule Down, unsigned Open>
int HalfJoint(const uint8_t* row, const uint8_t* column, const uint8_t* target, int refStride, int limit,
              int bias, unsigned mask, int* error) {
  const std::ptrdiff_t s = refStride;
  PredictedPairs<Across> left(row, s);
  PredictedPairs<Across> right(row + 1, s);
  ColumnPairs<Down, (Open & 8u) != 0> column2(column, s);
  int errors[4];
  const auto pairs = [&](int k, __m256i v[4]) {
    if (Open & 1u) v[0] = left.Next(k);
    if (Open & 2u) v[1] = right.Next(k);
    if (Open & 12u) column2.Next(k, v[2], v[3]);
  };
  if (!OpenErrorsUpTo<Open, false>(pairs, target, limit, errors)) return -1;
  return TakeInTurn<Open>(errors, limit, bias, mask, error);
}

using HalfJointFn = int(const uint8_t* row, const uint8_t* column, const uint8_t* target, int refStride, int limit,
                        int bias, unsigned mask, int* error);

// The joint step for the set of open neighbours (mask bits 0..3, not 0).
template <Rule Across, Rule Down>
inline int HalfByMask(const uint8_t* row, const uint8_t* column, const uint8_t* target, int refStride, int limit,
                      int bias, unsigned mask, int* error) {
  static constexpr HalfJointFn* kByOpen[16] = {
      nullptr,
      HalfJoint<Across, Down, 1u>,  HalfJoint<Across, Down, 2u>,  HalfJoint<Across, Down, 3u>,
      HalfJoint<Across, Down, 4u>,  HalfJoint<Across, Down, 5u>,  HalfJoint<Across, Down, 6u>,
      HalfJoint<Across, Down, 7u>,  HalfJoint<Across, Down, 8u>,  HalfJoint<Across, Down, 9u>,
      HalfJoint<Across, Down, 10u>, HalfJoint<Across, Down, 11u>, HalfJoint<Across, Down, 12u>,
      HalfJoint<Across, Down, 13u>, HalfJoint<Across, Down, 14u>, HalfJoint<Across, Down, 15u>};
  return kByOpen[mask & 15u](row, column, target, refStride, limit, bias, mask, error);
}

using WholeJointFn = int(const uint8_t* centre, const uint8_t* target, int refStride, int step, int limit, int bias,
                         int* error);

constexpr WholeJointFn* kWholeByOpen[16] = {
    nullptr,         WholeJoint<1u>,  WholeJoint<2u>,  WholeJoint<3u>,  WholeJoint<4u>,  WholeJoint<5u>,
    WholeJoint<6u>,  WholeJoint<7u>,  WholeJoint<8u>,  WholeJoint<9u>,  WholeJoint<10u>, WholeJoint<11u>,
    WholeJoint<12u>, WholeJoint<13u>, WholeJoint<14u>, WholeJoint<15u>};

// The rule of half-pel table entry e: 0 diagonal, 1 vertical, 2
// horizontal, 3 copy.
constexpr Rule RuleOf(int e) { return e == 0 ? kDiagonal : e == 1 ? kVertical : e == 2 ? kHorizontal : kCopy; }

// The sum of the four 64-bit lanes of a vpsadbw accumulator.
inline int Total(__m256i sums) {
  const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  return _mm_cvtsi128_si32(_mm_add_epi32(half, _mm_unpackhi_epi64(half, half)));
}

// The pair errors of the moving vector's four half-sample neighbours
// (entry Moving at `moving`) with the fixed vector's prediction (entry
// Fixed): a step flips the entry's bit of its direction (bit 0: the
// horizontal component whole, bit 1 the vertical one), and a step left
// from a half position or right from a whole one moves the rounded-up
// sample, likewise up and down. The left and right neighbours share a
// row, the upper and lower ones a column, as the walk's half steps do.
template <int Moving, int Fixed>
void PairNeighbours(const uint8_t* fixed, const uint8_t* moving, const uint8_t* target, int refStride, int limit,
                    int* errors) {
  constexpr bool kWholeX = (Moving & 1) != 0;
  constexpr bool kWholeY = (Moving & 2) != 0;
  const std::ptrdiff_t s = refStride;
  const uint8_t* const row = moving - (kWholeX ? 0 : 1);
  const uint8_t* const column = moving - (kWholeY ? 0 : s);
  PredictedPairs<RuleOf(Moving ^ 1)> left(row, s);
  PredictedPairs<RuleOf(Moving ^ 1)> right(row + 1, s);
  ColumnPairs<RuleOf(Moving ^ 2), true> upDown(column, s);
  PredictedPairs<RuleOf(Fixed)> other(fixed, s);
  const auto pairs = [&](int k, __m256i v[4]) {
    const __m256i f = other.Next(k);
    v[0] = _mm256_avg_epu8(left.Next(k), f);
    v[1] = _mm256_avg_epu8(right.Next(k), f);
    upDown.Next(k, v[2], v[3]);
    v[2] = _mm256_avg_epu8(v[2], f);
    v[3] = _mm256_avg_epu8(v[3], f);
  };
  OpenErrorsUpTo<15u, true>(pairs, target, limit, errors);
}

using PairNeighboursKernel = void(const uint8_t*, const uint8_t*, const uint8_t*, int, int, int*);

// By entries (moving entry in bits 2..3, fixed in 0..1). A plain array:
// a library container's accessors would be shared symbols compiled for
// AVX2 here.
constexpr PairNeighboursKernel* kPairNeighboursByEntries[16] = {
    PairNeighbours<0, 0>, PairNeighbours<0, 1>, PairNeighbours<0, 2>, PairNeighbours<0, 3>,
    PairNeighbours<1, 0>, PairNeighbours<1, 1>, PairNeighbours<1, 2>, PairNeighbours<1, 3>,
    PairNeighbours<2, 0>, PairNeighbours<2, 1>, PairNeighbours<2, 2>, PairNeighbours<2, 3>,
    PairNeighbours<3, 0>, PairNeighbours<3, 1>, PairNeighbours<3, 2>, PairNeighbours<3, 3>};

// The error of a 16-wide prediction of Height rows under rule R, whole.
// Block: the target is 16 samples a row (a row pair is one load).
template <Rule R, int Height, bool Block>
int PredictionErrorWith(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  const std::ptrdiff_t t = targetStride;
  PredictedPairs<R> predicted(ref, refStride);
  // Two accumulators, each taking every other pair: no chain through every pair.
  __m256i sums[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
#pragma GCC unroll 8
  for (int k = 0; k < Height / 2; ++k) {
    const __m256i want = Block ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(target + 2 * kBlockStride * k))
                               : LoadPair(target + 2 * k * t, target + (2 * k + 1) * t);
    sums[k & 1] = _mm256_add_epi64(sums[k & 1], _mm256_sad_epu8(predicted.Next(k), want));
  }
  return Total(_mm256_add_epi64(sums[0], sums[1]));
}

// Any other target stride: a function of its own, reached by a tail call
// (the two forms inlined side by side, the compiler works out both forms'
// row addresses ahead of the test).
template <Rule R, int Height>
[[gnu::noinline]] int PredictionErrorGeneral(const uint8_t* ref, const uint8_t* target, int refStride,
                                             int targetStride) {
  return PredictionErrorWith<R, Height, false>(ref, target, refStride, targetStride);
}

template <Rule R, int Height>
inline int PredictionError(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  if (targetStride != kBlockStride) [[unlikely]] {
    return PredictionErrorGeneral<R, Height>(ref, target, refStride, targetStride);
  }
  return PredictionErrorWith<R, Height, true>(ref, target, refStride, targetStride);
}

}  // namespace

int AVX2_GetInter16x16_x_y_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  return PredictionError<kDiagonal, 16>(ref, target, refStride, targetStride);
}
int AVX2_GetInter16x16_y_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  return PredictionError<kVertical, 16>(ref, target, refStride, targetStride);
}
int AVX2_GetInter16x16_x_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  return PredictionError<kHorizontal, 16>(ref, target, refStride, targetStride);
}
int AVX2_Copy16x16NA_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  return PredictionError<kCopy, 16>(ref, target, refStride, targetStride);
}
int AVX2_GetInter16x8_x_y_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  return PredictionError<kDiagonal, 8>(ref, target, refStride, targetStride);
}
int AVX2_GetInter16x8_y_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  return PredictionError<kVertical, 8>(ref, target, refStride, targetStride);
}
int AVX2_GetInter16x8_x_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  return PredictionError<kHorizontal, 8>(ref, target, refStride, targetStride);
}
int AVX2_Copy16x8NA_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  return PredictionError<kCopy, 8>(ref, target, refStride, targetStride);
}

void AVX2_GetPairNeighbourErrors16x16(const uint8_t* fixed, const uint8_t* moving, const uint8_t* target,
                                      int refStride, int entries, int limit, int* errors) {
  kPairNeighboursByEntries[entries & 15](fixed, moving, target, refStride, limit, errors);
}

int AVX2_WholeSampleStep16x16(const uint8_t* centre, const uint8_t* target, int refStride, int targetStride,
                              int step, int limit, int bias, unsigned mask, int* error) {
  if (targetStride != kBlockStride || (mask & 15u) == 0) [[unlikely]] {
    return SSE2_WholeSampleStep16x16(centre, target, refStride, targetStride, step, limit, bias, mask, error);
  }
  return kWholeByOpen[mask & 15u](centre, target, refStride, step, limit, bias, error);
}

int AVX2_HalfSampleStep16x16(const uint8_t* base, const uint8_t* target, int refStride, int targetStride, int parity,
                             int limit, int bias, unsigned mask, int* error) {
  if (targetStride != kBlockStride || (mask & 15u) == 0) [[unlikely]] {
    return SSE2_HalfSampleStep16x16(base, target, refStride, targetStride, parity, limit, bias, mask, error);
  }
  // By parity, as the portable step reads it: a whole centre has
  // horizontal halves left and right and vertical ones above and below; an
  // odd column makes the left and right neighbours whole columns and the
  // upper and lower ones diagonal; an odd row the reverse; both odd,
  // vertical halves left and right, horizontal ones above and below.
  const std::ptrdiff_t s = refStride;
  switch (parity & 3) {
    case 0:
      return HalfByMask<kHorizontal, kVertical>(base, base, target, refStride, limit, bias, mask, error);
    case 1:
      return HalfByMask<kCopy, kDiagonal>(base, base + 1, target, refStride, limit, bias, mask, error);
    case 2:
      return HalfByMask<kDiagonal, kCopy>(base + s, base, target, refStride, limit, bias, mask, error);
    default:
      return HalfByMask<kVertical, kHorizontal>(base + s, base + 1, target, refStride, limit, bias, mask, error);
  }
}
