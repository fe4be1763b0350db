// SSE2 half-pel prediction and prediction-error kernels. One row of a
// 16-wide block is one vector; the diagonal forms each reference row's
// horizontal average once and reuses it for the two output rows that need
// it. 8-wide kernels work on the low half of a vector.
#include "simd/halfpel_sse2.h"

#include "simd/simd_load_store.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace {

using simd::Load16;
using simd::Load8;
using simd::Row;

enum Rule { kCopy, kHorizontal, kVertical, kDiagonal };

// Reads reference row r (r may be -1) under the rule's horizontal part.
template <Rule R, int Width>
inline __m128i ReferenceRow(const uint8_t* ref, int stride, int r) {
  const uint8_t* p = ref + Row(r, stride);
  if (Width == 16) {
    if (R == kHorizontal || R == kDiagonal) return _mm_avg_epu8(Load16(p - 1), Load16(p));
    return Load16(p);
  }
  if (R == kHorizontal || R == kDiagonal) return _mm_avg_epu8(Load8(p - 1), Load8(p));
  return Load8(p);
}

// Calls emit(row, prediction) for each of the Height predicted rows.
template <Rule R, int Width, int Height, typename Emit>
inline void PredictRows(const uint8_t* ref, int stride, Emit emit) {
  if (R == kCopy || R == kHorizontal) {
#pragma GCC unroll 16
    for (int r = 0; r < Height; ++r) emit(r, ReferenceRow<R, Width>(ref, stride, r));
    return;
  }
  // Vertical and diagonal: average each row with the one above.
  __m128i above = ReferenceRow<R, Width>(ref, stride, -1);
#pragma GCC unroll 16
  for (int r = 0; r < Height; ++r) {
    const __m128i here = ReferenceRow<R, Width>(ref, stride, r);
    emit(r, _mm_avg_epu8(above, here));
    above = here;
  }
}

template <Rule R, int Width, int Height>
inline void Predict(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  PredictRows<R, Width, Height>(ref, refStride, [&](int r, __m128i v) {
    if (Width == 16) {
      simd::Store16(dst + Row(r, dstStride), v);
    } else {
      simd::Store8(dst + Row(r, dstStride), v);
    }
  });
}

// The search's current blocks are 16 samples a row on 16-byte boundaries:
// with that stride known, every target row is a fixed displacement from
// the target pointer (no address step per row), and an aligned row is
// read by psadbw itself (no load of its own). That form is the error
// kernel's own body; any other stride or alignment takes the general form,
// a function of its own reached by a tail call (the two inlined side by
// side, the compiler hoists both forms' row addresses ahead of the test).
constexpr int kBlockStride = 16;

inline bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// Sum of the two 64-bit halves of a psadbw accumulator (each below 2^31).
inline int SadHalves(__m128i sums) {
  return _mm_cvtsi128_si32(_mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0xEE)));
}

// The 16 bytes at p + i + D, the address formed by the load itself
// (base, index and displacement): the compiler, given p + i, steps a
// pointer of its own once per row instead. The statement names no memory
// operand: it is only used by the error kernels below, which read their
// inputs and write nothing, so no store can come between it and the bytes
// it reads. Sanitised builds take a plain load the sanitiser can see.
// The index may be scaled (Scale 1, 2, 4 or 8): the row two strides on
// is then read with the stride itself as index, no register holding 2s.
template <int D, int Scale = 1>
inline __m128i LoadIndexed(const uint8_t* p, std::ptrdiff_t i) {
#if defined(__SANITIZE_ADDRESS__)
  return Load16(p + Scale * i + D);
#else
  __m128i v;
  asm("movdqu %c3(%1,%2,%c4), %0" : "=x"(v) : "r"(p), "r"(i), "i"(D), "i"(Scale));
  return v;
#endif
}

// The same for 8-byte rows: the row at p + Scale * i + D into the low half
// of a vector (movq), or into the upper half of v (movhpd).
template <int D, int Scale>
inline __m128i Load8Indexed(const uint8_t* p, std::ptrdiff_t i) {
#if defined(__SANITIZE_ADDRESS__)
  return Load8(p + Scale * i + D);
#else
  __m128i v;
  asm("movq %c3(%1,%2,%c4), %0" : "=x"(v) : "r"(p), "r"(i), "i"(D), "i"(Scale));
  return v;
#endif
}
template <int D, int Scale>
inline __m128i LoadHigh8Indexed(__m128i v, const uint8_t* p, std::ptrdiff_t i) {
#if defined(__SANITIZE_ADDRESS__)
  return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(v), reinterpret_cast<const double*>(p + Scale * i + D)));
#else
  asm("movhpd %c3(%1,%2,%c4), %0" : "+x"(v) : "r"(p), "r"(i), "i"(D), "i"(Scale));
  return v;
#endif
}

// Two rows of four, 8 bytes each, one per half of a vector: rows 0 and 1
// (Second false) or 2 and 3 (Second true) from b at stride s, s3 = 3s.
template <int D, bool Second>
inline __m128i RowPair8(const uint8_t* b, std::ptrdiff_t s, std::ptrdiff_t s3) {
  if (Second) return LoadHigh8Indexed<D, 1>(Load8Indexed<D, 2>(b, s), b, s3);
  return LoadHigh8Indexed<D, 1>(Load8(b + D), b, s);
}

// A 16-wide reference row at p + i under the rule's horizontal part.
template <Rule R>
inline __m128i ErrorRow16(const uint8_t* p) {
  if (R == kHorizontal || R == kDiagonal) return _mm_avg_epu8(Load16(p - 1), Load16(p));
  return Load16(p);
}
template <Rule R, int Scale = 1>
inline __m128i ErrorRow16(const uint8_t* p, std::ptrdiff_t i) {
  if (R == kHorizontal || R == kDiagonal) {
    return _mm_avg_epu8(LoadIndexed<-1, Scale>(p, i), LoadIndexed<0, Scale>(p, i));
  }
  return LoadIndexed<0, Scale>(p, i);
}

// p + 4s in one instruction (lea with the stride scaled by 4): the
// compiler otherwise keeps 4s in a register of its own, one more to set up.
inline const uint8_t* FourRowsOn(const uint8_t* p, std::ptrdiff_t s) {
#if defined(__SANITIZE_ADDRESS__)
  return p + 4 * s;
#else
  asm("lea (%0,%1,4), %0" : "+r"(p) : "r"(s));
  return p;
#endif
}

// The 16-wide predicted rows of rule R, formed one after another down a
// column: under the vertical rules each is averaged with the row formed
// before it (the row above the first is read at the start), under the
// others it is the row as formed.
template <Rule R>
class PredictedRows16 {
 public:
  PredictedRows16(const uint8_t* first, std::ptrdiff_t refStride)
      : above_(kAveraged ? ErrorRow16<R>(first - refStride) : _mm_setzero_si128()) {}
  __m128i operator()(__m128i here) {
    if constexpr (!kAveraged) {
      return here;
    } else {
      const __m128i v = _mm_avg_epu8(above_, here);
      above_ = here;
      return v;
    }
  }

 private:
  static constexpr bool kAveraged = R == kVertical || R == kDiagonal;
  __m128i above_;
};

// The 16-wide error. The reference rows are read four at a time from one
// row pointer (displacements 0, s, 2s as s scaled by 2, and 3s: only s and
// 3s in registers), the pointer stepped once
// per four rows; the vertical rules keep the row above from the previous
// row (row -1 read once). Two accumulators, each taking every other row,
// so no chain runs through every row. TargetStride 16: an aligned target
// of 16 samples a row; 0: the stride as given, any alignment.
template <Rule R, int Height, int TargetStride>
inline int PredictionErrorWith(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  const std::ptrdiff_t s = refStride;
  const std::ptrdiff_t s3 = 3 * s;
  const std::ptrdiff_t t = TargetStride != 0 ? TargetStride : targetStride;
  const uint8_t* p = ref;
  PredictedRows16<R> predict(p, s);
  __m128i sums0 = _mm_setzero_si128();
  __m128i sums1 = _mm_setzero_si128();
  auto want = [&](int r) {
    const uint8_t* w = target + r * t;
    return TargetStride != 0 ? _mm_load_si128(reinterpret_cast<const __m128i*>(w)) : Load16(w);
  };
#pragma GCC unroll 4
  for (int r = 0; r < Height; r += 4) {
    const __m128i e0 = _mm_sad_epu8(predict(ErrorRow16<R>(p)), want(r));
    const __m128i e1 = _mm_sad_epu8(predict(ErrorRow16<R>(p, s)), want(r + 1));
    const __m128i e2 = _mm_sad_epu8(predict(ErrorRow16<R, 2>(p, s)), want(r + 2));
    const __m128i e3 = _mm_sad_epu8(predict(ErrorRow16<R>(p, s3)), want(r + 3));
    sums0 = _mm_add_epi64(_mm_add_epi64(sums0, e0), e2);
    sums1 = _mm_add_epi64(_mm_add_epi64(sums1, e1), e3);
    p = FourRowsOn(p, s);
  }
  return SadHalves(_mm_add_epi64(sums0, sums1));
}

template <Rule R, int Height>
[[gnu::noinline]] int PredictionErrorGeneral(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  return PredictionErrorWith<R, Height, 0>(ref, target, refStride, targetStride);
}
template <Rule R, int Height>
inline int PredictionError(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  if (targetStride != kBlockStride || !Aligned16(target)) [[unlikely]] {
    return PredictionErrorGeneral<R, Height>(ref, target, refStride, targetStride);
  }
  return PredictionErrorWith<R, Height, kBlockStride>(ref, target, refStride, targetStride);
}

// An 8-wide reference row at p under the rule's horizontal part, in the
// low half of a vector (the upper half zero).
template <Rule R>
inline __m128i ErrorRow8(const uint8_t* p) {
  if (R == kHorizontal || R == kDiagonal) return _mm_avg_epu8(Load8(p - 1), Load8(p));
  return Load8(p);
}

// The 8x8 error against a target of 8 samples a row, two target rows to a
// load (read by psadbw itself when aligned: Aligned true). Each row's
// prediction is made in the low half of a vector from 8-byte loads (the
// vertical rules averaging it with the row above, kept from the previous
// row) and two rows are joined by one unpack: no load merges into a
// vector half, so the shuffle unit, which psadbw needs too, carries the
// fewest operations.
template <Rule R, bool Aligned>
inline int PredictionError8x8Packed(const uint8_t* ref, const uint8_t* target, int refStride) {
  constexpr bool vertical = R == kVertical || R == kDiagonal;
  const std::ptrdiff_t s = refStride;
  __m128i above = vertical ? ErrorRow8<R>(ref - s) : _mm_setzero_si128();
  auto predict = [&](int r) {
    const __m128i here = ErrorRow8<R>(ref + r * s);
    if (!vertical) return here;
    const __m128i v = _mm_avg_epu8(above, here);
    above = here;
    return v;
  };
  __m128i e[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const __m128i upper = predict(2 * k);
    const __m128i lower = predict(2 * k + 1);
    const uint8_t* w = target + 16 * k;
    const __m128i want = Aligned ? _mm_load_si128(reinterpret_cast<const __m128i*>(w)) : Load16(w);
    e[k] = _mm_sad_epu8(_mm_unpacklo_epi64(upper, lower), want);
  }
  return SadHalves(_mm_add_epi64(_mm_add_epi64(e[0], e[1]), _mm_add_epi64(e[2], e[3])));
}

// The 8x8 error at any target stride (the split search reads its blocks
// in place in the picture): the fewest instructions, two rows to a vector
// on both sides, each pair of rows loaded as one (movq, movhpd) from one
// pointer per four rows. The vertical rules take the rows above a pair
// from the previous pair's upper row and the pair's lower row.
template <Rule R>
inline int PredictionError8x8Strided(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  constexpr bool horizontal = R == kHorizontal || R == kDiagonal;
  constexpr bool vertical = R == kVertical || R == kDiagonal;
  const std::ptrdiff_t s = refStride;
  const std::ptrdiff_t s3 = 3 * s;
  const std::ptrdiff_t t = targetStride;
  const std::ptrdiff_t t3 = 3 * t;
  __m128i previous = _mm_setzero_si128();
  if (vertical) previous = _mm_unpacklo_epi64(_mm_setzero_si128(), ErrorRow8<R>(ref - s));
  auto pairError = [&](auto second, const uint8_t* p, const uint8_t* w) {
    constexpr bool kSecond = decltype(second)::value;
    __m128i here = RowPair8<0, kSecond>(p, s, s3);
    if (horizontal) here = _mm_avg_epu8(RowPair8<-1, kSecond>(p, s, s3), here);
    __m128i prediction = here;
    if (vertical) {
      const __m128i above = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(previous), _mm_castsi128_pd(here), 1));
      prediction = _mm_avg_epu8(above, here);
      previous = here;
    }
    return _mm_sad_epu8(prediction, RowPair8<0, kSecond>(w, t, t3));
  };
  using First = std::false_type;
  using Second = std::true_type;
  const uint8_t* lowerRef = ref + 4 * s;
  const uint8_t* lowerTarget = target + 4 * t;
  const __m128i e0 = pairError(First{}, ref, target);
  const __m128i e1 = pairError(Second{}, ref, target);
  const __m128i e2 = pairError(First{}, lowerRef, lowerTarget);
  const __m128i e3 = pairError(Second{}, lowerRef, lowerTarget);
  return SadHalves(_mm_add_epi64(_mm_add_epi64(e0, e1), _mm_add_epi64(e2, e3)));
}

// The 8-sample stride forms reached by a tail call, the general one inline.
template <Rule R, bool Aligned>
[[gnu::noinline]] int PredictionError8x8PackedCall(const uint8_t* ref, const uint8_t* target, int refStride) {
  return PredictionError8x8Packed<R, Aligned>(ref, target, refStride);
}
template <Rule R>
inline int PredictionError8x8(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  if (targetStride == 8) {
    if (Aligned16(target)) return PredictionError8x8PackedCall<R, true>(ref, target, refStride);
    return PredictionError8x8PackedCall<R, false>(ref, target, refStride);
  }
  return PredictionError8x8Strided<R>(ref, target, refStride, targetStride);
}

// The two-reference error: each reference's row under its own rule, the
// two rows averaged (rounding up), against the target row. After rows 4, 8
// and 12 a running sum that has reached the limit is returned, as the twin
// does. The reference rows are read four at a time from one pointer per
// reference (as the 16-wide errors read them, each pointer stepped once
// per four rows); the target, 16 samples a row on a 16-byte boundary, is
// read by psadbw itself at fixed displacements. The arguments are those of
// the entry point, in the same registers, so it only jumps here.
template <Rule R1, Rule R2>
[[gnu::noinline]] int PairErrorWith(const uint8_t* ref1, const uint8_t* ref2, const uint8_t* target, int refStride,
                                    int /*entries*/, int limit) {
  const std::ptrdiff_t s = refStride;
  const std::ptrdiff_t s3 = 3 * s;
  const uint8_t* p1 = ref1;
  const uint8_t* p2 = ref2;
  // Row -1 only where the rule reads it.
  PredictedRows16<R1> predict1(p1, s);
  PredictedRows16<R2> predict2(p2, s);
  __m128i sums = _mm_setzero_si128();
#pragma GCC unroll 4
  for (int group = 0; group < 4; ++group) {
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      auto row = [&](auto rule, const uint8_t* p) {
        constexpr Rule kRule = decltype(rule)::value;
        if (k == 0) return ErrorRow16<kRule>(p);
        if (k == 2) return ErrorRow16<kRule, 2>(p, s);
        return ErrorRow16<kRule>(p, k == 1 ? s : s3);
      };
      const __m128i here1 = row(std::integral_constant<Rule, R1>{}, p1);
      const __m128i here2 = row(std::integral_constant<Rule, R2>{}, p2);
      const __m128i a = predict1(here1);
      const __m128i b = predict2(here2);
      const uint8_t* w = target + (4 * group + k) * kBlockStride;
      const __m128i want = _mm_load_si128(reinterpret_cast<const __m128i*>(w));
      sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_avg_epu8(a, b), want));
    }
    const int partial = SadHalves(sums);
    if (group == 3 || partial >= limit) return partial;
    p1 = FourRowsOn(p1, s);
    p2 = FourRowsOn(p2, s);
  }
  return SadHalves(sums);
}

// The 16 kernels of a family of pair kernels, one for each pair of rules,
// by entry1 << 2 | entry2, half-pel table entry e taking rule 3 - e
// (0 diagonal, 1 vertical, 2 horizontal, 3 copy): Family::Of<R1, R2> is
// the kernel of entry1's rule R1 and entry2's rule R2.
template <typename Family, std::size_t... I>
constexpr auto ByEntryPair(std::index_sequence<I...>) {
  return std::array{Family::template Of<static_cast<Rule>(3 - (I >> 2)), static_cast<Rule>(3 - (I & 3))>...};
}

using PairErrorKernel = int (*)(const uint8_t*, const uint8_t*, const uint8_t*, int, int, int);
struct PairErrorFamily {
  template <Rule R1, Rule R2>
  static constexpr PairErrorKernel Of = PairErrorWith<R1, R2>;
};
// By firstEntry << 2 | secondEntry.
constexpr auto kPairKernels = ByEntryPair<PairErrorFamily>(std::make_index_sequence<16>{});

}  // namespace

void SSE2_GetInter16x16_x_y(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<kDiagonal, 16, 16>(ref, dst, refStride, dstStride);
}
void SSE2_GetInter16x16_y(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<kVertical, 16, 16>(ref, dst, refStride, dstStride);
}
void SSE2_GetInter16x16_x(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<kHorizontal, 16, 16>(ref, dst, refStride, dstStride);
}
void SSE2_Copy16x16NA(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<kCopy, 16, 16>(ref, dst, refStride, dstStride);
}

void SSE2_GetInter16x8_x_y(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<kDiagonal, 16, 8>(ref, dst, refStride, dstStride);
}
void SSE2_GetInter16x8_y(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<kVertical, 16, 8>(ref, dst, refStride, dstStride);
}
void SSE2_GetInter16x8_x(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<kHorizontal, 16, 8>(ref, dst, refStride, dstStride);
}
void SSE2_Copy16x8NA(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<kCopy, 16, 8>(ref, dst, refStride, dstStride);
}

void SSE2_GetInter8x8_x_y(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<kDiagonal, 8, 8>(ref, dst, refStride, dstStride);
}
void SSE2_GetInter8x8_y(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<kVertical, 8, 8>(ref, dst, refStride, dstStride);
}
void SSE2_GetInter8x8_x(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<kHorizontal, 8, 8>(ref, dst, refStride, dstStride);
}
void SSE2_Copy8x8NA(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<kCopy, 8, 8>(ref, dst, refStride, dstStride);
}

void SSE2_GetInter8x4_x_y(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<kDiagonal, 8, 4>(ref, dst, refStride, dstStride);
}
void SSE2_GetInter8x4_y(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<kVertical, 8, 4>(ref, dst, refStride, dstStride);
}
void SSE2_GetInter8x4_x(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<kHorizontal, 8, 4>(ref, dst, refStride, dstStride);
}
void SSE2_Copy8x4NA(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<kCopy, 8, 4>(ref, dst, refStride, dstStride);
}

int SSE2_GetInter16x16_x_y_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  return PredictionError<kDiagonal, 16>(ref, target, refStride, targetStride);
}
int SSE2_GetInter16x16_y_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  return PredictionError<kVertical, 16>(ref, target, refStride, targetStride);
}
int SSE2_GetInter16x16_x_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  return PredictionError<kHorizontal, 16>(ref, target, refStride, targetStride);
}
int SSE2_Copy16x16NA_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  return PredictionError<kCopy, 16>(ref, target, refStride, targetStride);
}
int SSE2_GetInter16x8_x_y_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  return PredictionError<kDiagonal, 8>(ref, target, refStride, targetStride);
}
int SSE2_GetInter16x8_y_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  return PredictionError<kVertical, 8>(ref, target, refStride, targetStride);
}
int SSE2_GetInter16x8_x_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  return PredictionError<kHorizontal, 8>(ref, target, refStride, targetStride);
}
int SSE2_Copy16x8NA_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  return PredictionError<kCopy, 8>(ref, target, refStride, targetStride);
}

int SSE2_GetInter8x8_x_y_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  return PredictionError8x8<kDiagonal>(ref, target, refStride, targetStride);
}
int SSE2_GetInter8x8_y_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  return PredictionError8x8<kVertical>(ref, target, refStride, targetStride);
}
int SSE2_GetInter8x8_x_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  return PredictionError8x8<kHorizontal>(ref, target, refStride, targetStride);
}
int SSE2_Copy8x8NA_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  return PredictionError8x8<kCopy>(ref, target, refStride, targetStride);
}

int SSE2_GetPairError16x16(const uint8_t* ref1, const uint8_t* ref2, const uint8_t* target, int refStride,
                           int entries, int limit) {
  return kPairKernels[entries & 15](ref1, ref2, target, refStride, entries, limit);
}

namespace {

// Four rows at a time, the running sum tested after rows 4, 8 and 12 as the
// twin tests it. The rows are read as the half-pel errors read them (one
// pointer per four rows, displacements 0, s, 2s as s scaled by 2, and 3s;
// the vertical rules keep the row above from the previous row); an aligned
// target of 16 samples a row (Block true) is read by psadbw itself at
// fixed displacements.
template <Rule R, bool Block>
inline int ErrorUpTo(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride, int limit) {
  const std::ptrdiff_t s = refStride;
  const std::ptrdiff_t s3 = 3 * s;
  const std::ptrdiff_t t = Block ? kBlockStride : targetStride;
  const uint8_t* p = ref;
  auto want = [&](int r) {
    const uint8_t* w = target + r * t;
    return Block ? _mm_load_si128(reinterpret_cast<const __m128i*>(w)) : Load16(w);
  };
  PredictedRows16<R> predict(p, s);
  __m128i sums = _mm_setzero_si128();
#pragma GCC unroll 4
  for (int group = 0; group < 4; ++group) {
    const int r = 4 * group;
    const __m128i e0 = _mm_sad_epu8(predict(ErrorRow16<R>(p)), want(r));
    const __m128i e1 = _mm_sad_epu8(predict(ErrorRow16<R>(p, s)), want(r + 1));
    const __m128i e2 = _mm_sad_epu8(predict(ErrorRow16<R, 2>(p, s)), want(r + 2));
    const __m128i e3 = _mm_sad_epu8(predict(ErrorRow16<R>(p, s3)), want(r + 3));
    sums = _mm_add_epi64(sums, _mm_add_epi64(_mm_add_epi64(e0, e1), _mm_add_epi64(e2, e3)));
    const int partial = SadHalves(sums);
    if (group == 3 || partial >= limit) return partial;
    p = FourRowsOn(p, s);
  }
  return SadHalves(sums);
}

template <Rule R>
[[gnu::noinline]] int ErrorUpToGeneral(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                                       int limit) {
  return ErrorUpTo<R, false>(ref, target, refStride, targetStride, limit);
}

// The search's aligned 16-sample target in the kernel's own body, any
// other by a tail call.
template <Rule R>
inline int ErrorUpToAny(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride, int limit) {
  if (targetStride != kBlockStride || !Aligned16(target)) [[unlikely]] {
    return ErrorUpToGeneral<R>(ref, target, refStride, targetStride, limit);
  }
  return ErrorUpTo<R, true>(ref, target, refStride, targetStride, limit);
}

}  // namespace

int SSE2_GetWholeError16x16(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride, int limit) {
  return ErrorUpToAny<kCopy>(ref, target, refStride, targetStride, limit);
}
int SSE2_GetInter16x16_x_y_UpTo(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                                int limit) {
  return ErrorUpToAny<kDiagonal>(ref, target, refStride, targetStride, limit);
}
int SSE2_GetInter16x16_y_UpTo(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                              int limit) {
  return ErrorUpToAny<kVertical>(ref, target, refStride, targetStride, limit);
}
int SSE2_GetInter16x16_x_UpTo(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                              int limit) {
  return ErrorUpToAny<kHorizontal>(ref, target, refStride, targetStride, limit);
}

namespace {

// The four totals of psadbw accumulators a, b, c and d, one a lane.
inline __m128i Totals4(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
  const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi64(c, d), _mm_unpackhi_epi64(c, d));
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(ab), _mm_castsi128_ps(cd), _MM_SHUFFLE(2, 0, 2, 0)));
}

// The four neighbours of a whole-sample step in one pass down their rows,
// against the search's aligned 16-sample target. Where each neighbour had
// its own pass, each stopped at a test of its own, and where it stopped
// varies from block to block: those branches were often foreseen wrongly
// (the step's time was half again its share of the instructions).
// Here one test after rows 4, 8 and 12 stops the pass once all four sums
// have reached the limit: then no error is below the limit, and none is
// taken (the first neighbour taken is the first below the limit the step
// began with, whatever the bias). Otherwise the four errors are whole, and
// are taken in turn as when measured one after another. Returns false
// when stopped.
inline bool FourUpTo(const uint8_t* centre, const uint8_t* target, std::ptrdiff_t across, std::ptrdiff_t down,
                     int refStride, int limit, int errors[4]) {
  const std::ptrdiff_t s = refStride;
  const std::ptrdiff_t s3 = 3 * s;
  const uint8_t* p0 = centre - across;
  const uint8_t* p1 = centre + across;
  const uint8_t* p2 = centre - down;
  const uint8_t* p3 = centre + down;
  auto want = [&](int r) { return _mm_load_si128(reinterpret_cast<const __m128i*>(target + r * kBlockStride)); };
  auto rows = [&](const uint8_t* p, int r) {
    const __m128i e0 = _mm_sad_epu8(Load16(p), want(r));
    const __m128i e1 = _mm_sad_epu8(LoadIndexed<0>(p, s), want(r + 1));
    const __m128i e2 = _mm_sad_epu8(LoadIndexed<0, 2>(p, s), want(r + 2));
    const __m128i e3 = _mm_sad_epu8(LoadIndexed<0>(p, s3), want(r + 3));
    return _mm_add_epi64(_mm_add_epi64(e0, e1), _mm_add_epi64(e2, e3));
  };
  const __m128i bound = _mm_set1_epi32(limit);
  __m128i sums0 = _mm_setzero_si128();
  __m128i sums1 = _mm_setzero_si128();
  __m128i sums2 = _mm_setzero_si128();
  __m128i sums3 = _mm_setzero_si128();
  __m128i totals;
#pragma GCC unroll 4
  for (int group = 0; group < 4; ++group) {
    const int r = 4 * group;
    sums0 = _mm_add_epi64(sums0, rows(p0, r));
    sums1 = _mm_add_epi64(sums1, rows(p1, r));
    sums2 = _mm_add_epi64(sums2, rows(p2, r));
    sums3 = _mm_add_epi64(sums3, rows(p3, r));
    totals = Totals4(sums0, sums1, sums2, sums3);
    if (group < 3 && _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(bound, totals))) == 0) return false;
    p0 = FourRowsOn(p0, s);
    p1 = FourRowsOn(p1, s);
    p2 = FourRowsOn(p2, s);
    p3 = FourRowsOn(p3, s);
  }
  errors[0] = _mm_cvtsi128_si32(totals);
  errors[1] = _mm_cvtsi128_si32(_mm_shuffle_epi32(totals, 1));
  errors[2] = _mm_cvtsi128_si32(_mm_shuffle_epi32(totals, 2));
  errors[3] = _mm_cvtsi128_si32(_mm_shuffle_epi32(totals, 3));
  return true;
}

// The step with each neighbour measured by the whole-sample error's own
// body, inlined (Block: the search's aligned 16-sample target rows); with
// that target, all four at once when all four are to be measured.
template <bool Block>
inline int WholeStep(const uint8_t* centre, const uint8_t* target, int refStride, int targetStride, int step,
                     int limit, int bias, unsigned mask, int* error) {
  const std::ptrdiff_t across = step;
  const std::ptrdiff_t down = static_cast<std::ptrdiff_t>(step) * refStride;
  int taken = -1;
  if (Block && mask == 15u) {
    int errors[4];
    if (!FourUpTo(centre, target, across, down, refStride, limit, errors)) return -1;
#pragma GCC unroll 4
    for (int d = 0; d < 4; ++d) {
      if (errors[d] >= limit) continue;
      taken = d;
      *error = errors[d];
      limit = errors[d] - bias;
    }
    return taken;
  }
  const auto neighbour = [&](int d, const uint8_t* at) {
    if (((mask >> d) & 1) == 0) return;
    const int e = ErrorUpTo<kCopy, Block>(at, target, refStride, targetStride, limit);
    if (e >= limit) return;
    taken = d;
    *error = e;
    limit = e - bias;
  };
  neighbour(0, centre - across);
  neighbour(1, centre + across);
  neighbour(2, centre - down);
  neighbour(3, centre + down);
  return taken;
}

[[gnu::noinline]] int WholeStepGeneral(const uint8_t* centre, const uint8_t* target, int refStride, int targetStride,
                                       int step, int limit, int bias, unsigned mask, int* error) {
  return WholeStep<false>(centre, target, refStride, targetStride, step, limit, bias, mask, error);
}

}  // namespace

int SSE2_WholeSampleStep16x16(const uint8_t* centre, const uint8_t* target, int refStride, int targetStride,
                                 int step, int limit, int bias, unsigned mask, int* error) {
  if (targetStride != kBlockStride || !Aligned16(target)) [[unlikely]] {
    return WholeStepGeneral(centre, target, refStride, targetStride, step, limit, bias, mask, error);
  }
  return WholeStep<true>(centre, target, refStride, targetStride, step, limit, bias, mask, error);
}

namespace {

// The upper and lower neighbours of a half-sample step in one pass over
// their column, against the search's aligned 16-sample target: the lower
// neighbour's predicted row r is the upper one's row r + 1, so the 17
// predicted rows are formed once (under the vertical rules, once instead
// of twice each with its own row above) and each is measured against the
// two target rows it meets. errors[0] (upper) and errors[1] (lower) are
// each exact when below limit and at least limit otherwise, as
// ErrorUpTo's: the pass stops at a test after rows 4, 8 and 12 only once
// both sums have reached the limit.
template <Rule R>
inline void DownPairUpTo(const uint8_t* column, const uint8_t* target, int refStride, int limit, int errors[2]) {
  const std::ptrdiff_t s = refStride;
  const std::ptrdiff_t s3 = 3 * s;
  const uint8_t* p = column;
  auto want = [&](int r) { return _mm_load_si128(reinterpret_cast<const __m128i*>(target + r * kBlockStride)); };
  PredictedRows16<R> predict(p, s);
  __m128i first = predict(ErrorRow16<R>(p));  // predicted row 0; each group forms rows r + 1..r + 4
  __m128i upper = _mm_setzero_si128();
  __m128i lower = _mm_setzero_si128();
#pragma GCC unroll 4
  for (int group = 0; group < 4; ++group) {
    const int r = 4 * group;
    const __m128i p1 = predict(ErrorRow16<R>(p, s));
    const __m128i p2 = predict(ErrorRow16<R, 2>(p, s));
    const __m128i p3 = predict(ErrorRow16<R>(p, s3));
    p = FourRowsOn(p, s);
    const __m128i p4 = predict(ErrorRow16<R>(p));
    const __m128i t0 = want(r), t1 = want(r + 1), t2 = want(r + 2), t3 = want(r + 3);
    upper = _mm_add_epi64(upper, _mm_add_epi64(_mm_add_epi64(_mm_sad_epu8(first, t0), _mm_sad_epu8(p1, t1)),
                                               _mm_add_epi64(_mm_sad_epu8(p2, t2), _mm_sad_epu8(p3, t3))));
    lower = _mm_add_epi64(lower, _mm_add_epi64(_mm_add_epi64(_mm_sad_epu8(p1, t0), _mm_sad_epu8(p2, t1)),
                                               _mm_add_epi64(_mm_sad_epu8(p3, t2), _mm_sad_epu8(p4, t3))));
    first = p4;
    // Both totals at once: the upper one in lane 0, the lower one in lane 2.
    const __m128i totals = _mm_add_epi32(_mm_unpacklo_epi64(upper, lower), _mm_unpackhi_epi64(upper, lower));
    errors[0] = _mm_cvtsi128_si32(totals);
    errors[1] = _mm_cvtsi128_si32(_mm_unpackhi_epi64(totals, totals));
    if (group == 3 || (errors[0] >= limit && errors[1] >= limit)) return;
  }
}

// A 16-wide reference row at p + Scale * i + D under the rule's horizontal
// part: the left and right neighbours of a step lie one sample apart, and
// under the horizontal rules the right one's left sample is the left one's
// right sample, the same statement, which the compiler can read once.
template <Rule R, int D, int Scale = 1>
inline __m128i ErrorRow16At(const uint8_t* p, std::ptrdiff_t i) {
  if (R == kHorizontal || R == kDiagonal) {
    return _mm_avg_epu8(LoadIndexed<D - 1, Scale>(p, i), LoadIndexed<D, Scale>(p, i));
  }
  return LoadIndexed<D, Scale>(p, i);
}
template <Rule R, int D>
inline __m128i ErrorRow16At(const uint8_t* p) {
  return ErrorRow16<R>(p + D);
}

// The neighbours of a half-sample step that Open names (bits 0..3: left,
// right, up, down; three or four of them) in one pass down their rows,
// against the search's aligned 16-sample target, as FourUpTo measures the
// whole-sample step's: one test after rows 4, 8 and 12 stops the pass once
// every sum has reached the limit (false: none is taken), otherwise the
// errors are whole. The upper and lower neighbours share their predicted
// rows as in DownPairUpTo.
template <Rule Across, Rule Down, unsigned Open>
inline bool HalfJointUpTo(const uint8_t* row, const uint8_t* column, const uint8_t* target, int refStride,
                          int limit, int errors[4]) {
  constexpr bool kLeft = (Open & 1u) != 0;
  constexpr bool kRight = (Open & 2u) != 0;
  constexpr bool kUpper = (Open & 4u) != 0;
  constexpr bool kLower = (Open & 8u) != 0;
  const std::ptrdiff_t s = refStride;
  const std::ptrdiff_t s3 = 3 * s;
  const uint8_t* a = row;
  const uint8_t* p = column;
  auto want = [&](int r) { return _mm_load_si128(reinterpret_cast<const __m128i*>(target + r * kBlockStride)); };
  PredictedRows16<Across> left(a, s);
  PredictedRows16<Across> right(a + 1, s);
  PredictedRows16<Down> down(p, s);
  __m128i first = down(ErrorRow16<Down>(p));  // predicted row 0 of the column
  const __m128i bound = _mm_set1_epi32(limit);
  __m128i sums[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  __m128i totals = _mm_setzero_si128();
#pragma GCC unroll 4
  for (int group = 0; group < 4; ++group) {
    const int r = 4 * group;
    const __m128i t0 = want(r), t1 = want(r + 1), t2 = want(r + 2), t3 = want(r + 3);
    if (kLeft) {
      const __m128i e0 = _mm_sad_epu8(left(ErrorRow16At<Across, 0>(a)), t0);
      const __m128i e1 = _mm_sad_epu8(left(ErrorRow16At<Across, 0>(a, s)), t1);
      const __m128i e2 = _mm_sad_epu8(left(ErrorRow16At<Across, 0, 2>(a, s)), t2);
      const __m128i e3 = _mm_sad_epu8(left(ErrorRow16At<Across, 0>(a, s3)), t3);
      sums[0] = _mm_add_epi64(sums[0], _mm_add_epi64(_mm_add_epi64(e0, e1), _mm_add_epi64(e2, e3)));
    }
    if (kRight) {
      const __m128i e0 = _mm_sad_epu8(right(ErrorRow16At<Across, 1>(a)), t0);
      const __m128i e1 = _mm_sad_epu8(right(ErrorRow16At<Across, 1>(a, s)), t1);
      const __m128i e2 = _mm_sad_epu8(right(ErrorRow16At<Across, 1, 2>(a, s)), t2);
      const __m128i e3 = _mm_sad_epu8(right(ErrorRow16At<Across, 1>(a, s3)), t3);
      sums[1] = _mm_add_epi64(sums[1], _mm_add_epi64(_mm_add_epi64(e0, e1), _mm_add_epi64(e2, e3)));
    }
    a = FourRowsOn(a, s);
    // The column's predicted rows r + 1..r + 4 (row 16 only for the lower
    // neighbour).
    const __m128i p1 = down(ErrorRow16<Down>(p, s));
    const __m128i p2 = down(ErrorRow16<Down, 2>(p, s));
    const __m128i p3 = down(ErrorRow16<Down>(p, s3));
    p = FourRowsOn(p, s);
    if (kUpper) {
      sums[2] = _mm_add_epi64(sums[2], _mm_add_epi64(_mm_add_epi64(_mm_sad_epu8(first, t0), _mm_sad_epu8(p1, t1)),
                                                     _mm_add_epi64(_mm_sad_epu8(p2, t2), _mm_sad_epu8(p3, t3))));
    }
    if (kLower || group < 3) {
      const __m128i p4 = down(ErrorRow16<Down>(p));
      if (kLower) {
        sums[3] = _mm_add_epi64(sums[3], _mm_add_epi64(_mm_add_epi64(_mm_sad_epu8(p1, t0), _mm_sad_epu8(p2, t1)),
                                                       _mm_add_epi64(_mm_sad_epu8(p3, t2), _mm_sad_epu8(p4, t3))));
      }
      first = p4;
    }
    totals = Totals4(sums[0], sums[1], sums[2], sums[3]);
    if (group < 3 && (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(bound, totals))) & Open) == 0) return false;
  }
  errors[0] = _mm_cvtsi128_si32(totals);
  errors[1] = _mm_cvtsi128_si32(_mm_shuffle_epi32(totals, 1));
  errors[2] = _mm_cvtsi128_si32(_mm_shuffle_epi32(totals, 2));
  errors[3] = _mm_cvtsi128_si32(_mm_shuffle_epi32(totals, 3));
  return true;
}

// The step's open neighbours by HalfJointUpTo, taken in turn.
template <Rule Across, Rule Down, unsigned Open>
inline int HalfJoint(const uint8_t* row, const uint8_t* column, const uint8_t* target, int refStride, int limit,
                     int bias, int* error) {
  int errors[4];
  if (!HalfJointUpTo<Across, Down, Open>(row, column, target, refStride, limit, errors)) return -1;
  int taken = -1;
#pragma GCC unroll 4
  for (int d = 0; d < 4; ++d) {
    if (((Open >> d) & 1) == 0 || errors[d] >= limit) continue;
    taken = d;
    *error = errors[d];
    limit = errors[d] - bias;
  }
  return taken;
}

// The half-sample step under one parity of the centre: the left and right
// neighbours' rule and row, the upper and lower neighbours' rule and
// column, each neighbour measured by the limited error's own body, inlined.
// With the aligned target, three or four open neighbours none of which is
// passed over are measured in one pass (HalfJoint). Otherwise, when both
// the upper and the lower neighbour are
// to be measured whatever the upper one gives, they are measured together
// (DownPairUpTo): the lower one's limit is then the upper one's e - bias
// if that was taken, else the limit both were measured with, never above
// it (a bias below 0 keeps them apart), so each is taken exactly when the
// separate measures would take it, with the same error.
template <Rule Across, Rule Down, bool Block>
inline int HalfStep(const uint8_t* row, const uint8_t* column, const uint8_t* target, int refStride,
                    int targetStride, int limit, int bias, unsigned mask, int* error) {
  int taken = -1;
  const auto offer = [&](int d, int e) {
    if (e >= limit) return;
    taken = d;
    *error = e;
    limit = e - bias;
  };
  const auto neighbour = [&](int d, auto rule, const uint8_t* at) {
    if (((mask >> d) & 1) == 0) return;
    if (taken < 0 && ((mask >> (d + 4)) & 1) != 0) return;
    offer(d, ErrorUpTo<decltype(rule)::value, Block>(at, target, refStride, targetStride, limit));
  };
  using AcrossRule = std::integral_constant<Rule, Across>;
  using DownRule = std::integral_constant<Rule, Down>;
  if (Block) {
    switch (mask) {
      case 15u:
        return HalfJoint<Across, Down, 15u>(row, column, target, refStride, limit, bias, error);
      case 14u:
        return HalfJoint<Across, Down, 14u>(row, column, target, refStride, limit, bias, error);
      case 13u:
        return HalfJoint<Across, Down, 13u>(row, column, target, refStride, limit, bias, error);
      case 11u:
        return HalfJoint<Across, Down, 11u>(row, column, target, refStride, limit, bias, error);
      case 7u:
        return HalfJoint<Across, Down, 7u>(row, column, target, refStride, limit, bias, error);
      default:
        break;
    }
  }
  neighbour(0, AcrossRule{}, row);
  neighbour(1, AcrossRule{}, row + 1);
  if (Block && (mask & 12u) == 12u && bias >= 0 && (taken >= 0 || (mask & 0xC0u) == 0)) {
    int errors[2];
    DownPairUpTo<Down>(column, target, refStride, limit, errors);
    offer(2, errors[0]);
    offer(3, errors[1]);
    return taken;
  }
  neighbour(2, DownRule{}, column);
  neighbour(3, DownRule{}, column + static_cast<std::ptrdiff_t>(refStride));
  return taken;
}

// By parity: a whole centre has horizontal halves left and right and
// vertical ones above and below; an odd column makes the left and right
// neighbours whole columns and the upper and lower ones diagonal; an odd
// row the reverse; both odd, vertical halves left and right, horizontal
// ones above and below.
template <bool Block>
inline int HalfStepByParity(const uint8_t* base, const uint8_t* target, int refStride, int targetStride, int parity,
                            int limit, int bias, unsigned mask, int* error) {
  const std::ptrdiff_t s = refStride;
  switch (parity & 3) {
    case 0:
      return HalfStep<kHorizontal, kVertical, Block>(base, base, target, refStride, targetStride, limit, bias, mask,
                                                     error);
    case 1:
      return HalfStep<kCopy, kDiagonal, Block>(base, base + 1, target, refStride, targetStride, limit, bias, mask,
                                               error);
    case 2:
      return HalfStep<kDiagonal, kCopy, Block>(base + s, base, target, refStride, targetStride, limit, bias, mask,
                                               error);
    default:
      return HalfStep<kVertical, kHorizontal, Block>(base + s, base + 1, target, refStride, targetStride, limit, bias,
                                                     mask, error);
  }
}

[[gnu::noinline]] int HalfStepGeneral(const uint8_t* base, const uint8_t* target, int refStride, int targetStride,
                                      int parity, int limit, int bias, unsigned mask, int* error) {
  return HalfStepByParity<false>(base, target, refStride, targetStride, parity, limit, bias, mask, error);
}

}  // namespace

int SSE2_HalfSampleStep16x16(const uint8_t* base, const uint8_t* target, int refStride, int targetStride, int parity,
                             int limit, int bias, unsigned mask, int* error) {
  if (targetStride != kBlockStride || !Aligned16(target)) [[unlikely]] {
    return HalfStepGeneral(base, target, refStride, targetStride, parity, limit, bias, mask, error);
  }
  return HalfStepByParity<true>(base, target, refStride, targetStride, parity, limit, bias, mask, error);
}

// One 16-sample row a vector: psadbw leaves the left quarter's sum in the
// low half and the right quarter's in the high half, so the eight upper
// rows and the eight lower rows each total two quarters at once. The rows
// are read from one pointer per side with the stride as index, two rows a
// step.
void SSE2_GetQuarterErrors16x16(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                                int errors[4]) {
  const std::ptrdiff_t s = refStride;
  const std::ptrdiff_t t = targetStride;
  __m128i halves[2];
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    __m128i even = _mm_setzero_si128();
    __m128i odd = _mm_setzero_si128();
#pragma GCC unroll 4
    for (int r = 0; r < 8; r += 2) {
      even = _mm_add_epi64(even, _mm_sad_epu8(Load16(ref), Load16(target)));
      odd = _mm_add_epi64(odd, _mm_sad_epu8(Load16(ref + s), Load16(target + t)));
      ref += 2 * s;
      target += 2 * t;
    }
    halves[h] = _mm_add_epi64(even, odd);
  }
  errors[0] = _mm_cvtsi128_si32(halves[0]);
  errors[1] = _mm_cvtsi128_si32(_mm_unpackhi_epi64(halves[0], halves[0]));
  errors[2] = _mm_cvtsi128_si32(halves[1]);
  errors[3] = _mm_cvtsi128_si32(_mm_unpackhi_epi64(halves[1], halves[1]));
}

namespace {

// Two passes of four rows at a time, read as the whole-sample error reads
// them: the first sums target and reference rows (psadbw against zero),
// the second measures the moved target rows (a byte subtraction, which
// wraps as the rule does) against the reference, the running sum tested
// after rows 4, 8 and 12 as the twin tests it.
template <bool Block>
inline int MeanAdjustedErrorUpTo(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                                 int limit) {
  const std::ptrdiff_t s = refStride;
  const std::ptrdiff_t s3 = 3 * s;
  const std::ptrdiff_t t = Block ? kBlockStride : targetStride;
  auto want = [&](int r) {
    const uint8_t* w = target + r * t;
    return Block ? _mm_load_si128(reinterpret_cast<const __m128i*>(w)) : Load16(w);
  };
  const __m128i zero = _mm_setzero_si128();
  __m128i targetSums = _mm_setzero_si128();
  __m128i refSums = _mm_setzero_si128();
  const uint8_t* p = ref;
  // Rolled: unrolled, the compiler loads all 32 rows first and keeps most
  // of the sums on the stack.
#pragma GCC unroll 1
  for (int group = 0; group < 4; ++group) {
    const int r = 4 * group;
    const __m128i a = _mm_add_epi64(_mm_sad_epu8(Load16(p), zero), _mm_sad_epu8(LoadIndexed<0>(p, s), zero));
    const __m128i b =
        _mm_add_epi64(_mm_sad_epu8(LoadIndexed<0, 2>(p, s), zero), _mm_sad_epu8(LoadIndexed<0>(p, s3), zero));
    refSums = _mm_add_epi64(refSums, _mm_add_epi64(a, b));
    const __m128i c = _mm_add_epi64(_mm_sad_epu8(want(r), zero), _mm_sad_epu8(want(r + 1), zero));
    const __m128i d = _mm_add_epi64(_mm_sad_epu8(want(r + 2), zero), _mm_sad_epu8(want(r + 3), zero));
    targetSums = _mm_add_epi64(targetSums, _mm_add_epi64(c, d));
    p = FourRowsOn(p, s);
  }
  // Each lane's difference and the total are far inside 32 bits.
  const int difference = SadHalves(_mm_sub_epi64(targetSums, refSums));
  const __m128i move = _mm_set1_epi8(static_cast<char>(((difference >> 7) + 1) >> 1));
  // Both blocks read again: the compiler would keep the first pass's 32
  // rows for the second, most of them on the stack. The pointers, hidden
  // from it, are then not known to be the ones already read.
  p = ref;
  const uint8_t* again = target;
  asm("" : "+r"(p), "+r"(again));
  auto moved = [&](int r) {
    const uint8_t* w = again + r * t;
    return _mm_sub_epi8(Block ? _mm_load_si128(reinterpret_cast<const __m128i*>(w)) : Load16(w), move);
  };
  __m128i sums = _mm_setzero_si128();
#pragma GCC unroll 4
  for (int group = 0; group < 4; ++group) {
    const int r = 4 * group;
    const __m128i e0 = _mm_sad_epu8(Load16(p), moved(r));
    const __m128i e1 = _mm_sad_epu8(LoadIndexed<0>(p, s), moved(r + 1));
    const __m128i e2 = _mm_sad_epu8(LoadIndexed<0, 2>(p, s), moved(r + 2));
    const __m128i e3 = _mm_sad_epu8(LoadIndexed<0>(p, s3), moved(r + 3));
    sums = _mm_add_epi64(sums, _mm_add_epi64(_mm_add_epi64(e0, e1), _mm_add_epi64(e2, e3)));
    const int partial = SadHalves(sums);
    if (group == 3 || partial >= limit) return partial;
    p = FourRowsOn(p, s);
  }
  return SadHalves(sums);
}

[[gnu::noinline]] int MeanAdjustedErrorGeneral(const uint8_t* ref, const uint8_t* target, int refStride,
                                               int targetStride, int limit) {
  return MeanAdjustedErrorUpTo<false>(ref, target, refStride, targetStride, limit);
}

}  // namespace

int SSE2_GetMeanAdjustedError16x16(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                                   int limit) {
  if (targetStride != kBlockStride || !Aligned16(target)) [[unlikely]] {
    return MeanAdjustedErrorGeneral(ref, target, refStride, targetStride, limit);
  }
  return MeanAdjustedErrorUpTo<true>(ref, target, refStride, targetStride, limit);
}

namespace {

// The four neighbours of a pair's moving vector (base rule RM, sample at
// `moving`) against the fixed vector (rule RF) in one pass: the fixed
// vector's predicted row is formed once a row for all four, and one test
// of the four sums after rows 4, 8 and 12 stops the pass once all have
// reached the limit. Where each neighbour had a call of its own, each
// stopped at a test of its own, and those branches, and the jump to the
// kernel of each pair of rules, were mostly the unforeseen way.
template <Rule RF, Rule RM>
[[gnu::noinline]] void PairNeighbours(const uint8_t* fixed, const uint8_t* moving, const uint8_t* target,
                                      int refStride, int limit, int* errors) {
  // A step flips one half flag of the moving vector: left and right the
  // horizontal one, up and down the vertical one. A step left from a half
  // position, or right from a whole one, moves the rounded-up sample;
  // likewise up and down.
  constexpr Rule kAcross = static_cast<Rule>(RM ^ 1);
  constexpr Rule kDown = static_cast<Rule>(RM ^ 2);
  constexpr bool kWholeX = RM == kCopy || RM == kVertical;
  constexpr bool kWholeY = RM == kCopy || RM == kHorizontal;
  const std::ptrdiff_t s = refStride;
  const uint8_t* left = moving - (kWholeX ? 0 : 1);
  const uint8_t* right = moving + (kWholeX ? 1 : 0);
  const uint8_t* up = moving - (kWholeY ? 0 : s);
  PredictedRows16<RF> predictF(fixed, s);
  PredictedRows16<kAcross> predictL(left, s);
  PredictedRows16<kAcross> predictR(right, s);
  // Down is always up a row on (right likewise left a sample on): down's
  // predicted row r is up's row r + 1, formed one row ahead.
  PredictedRows16<kDown> predictU(up, s);
  __m128i nextU = predictU(ErrorRow16<kDown>(up));
  const __m128i bound = _mm_set1_epi32(limit);
  __m128i sums0 = _mm_setzero_si128();
  __m128i sums1 = _mm_setzero_si128();
  __m128i sums2 = _mm_setzero_si128();
  __m128i sums3 = _mm_setzero_si128();
  __m128i totals;
#pragma GCC unroll 4
  for (int group = 0; group < 4; ++group) {
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const std::ptrdiff_t o = (4 * group + k) * s;
      const __m128i want = _mm_load_si128(reinterpret_cast<const __m128i*>(target + (4 * group + k) * kBlockStride));
      const __m128i f = predictF(ErrorRow16<RF>(fixed + o));
      sums0 = _mm_add_epi64(sums0, _mm_sad_epu8(_mm_avg_epu8(predictL(ErrorRow16<kAcross>(left + o)), f), want));
      sums1 = _mm_add_epi64(sums1, _mm_sad_epu8(_mm_avg_epu8(predictR(ErrorRow16<kAcross>(right + o)), f), want));
      const __m128i rowU = nextU;
      nextU = predictU(ErrorRow16<kDown>(up + o + s));
      sums2 = _mm_add_epi64(sums2, _mm_sad_epu8(_mm_avg_epu8(rowU, f), want));
      sums3 = _mm_add_epi64(sums3, _mm_sad_epu8(_mm_avg_epu8(nextU, f), want));
    }
    totals = Totals4(sums0, sums1, sums2, sums3);
    if (group < 3 && _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(bound, totals))) == 0) break;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(errors), totals);
}

using PairNeighboursKernel = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, int, int, int*);
struct PairNeighboursFamily {
  template <Rule RM, Rule RF>
  static constexpr PairNeighboursKernel Of = PairNeighbours<RF, RM>;
};
// By movingEntry << 2 | fixedEntry.
constexpr auto kPairNeighbourKernels = ByEntryPair<PairNeighboursFamily>(std::make_index_sequence<16>{});

}  // namespace

void SSE2_GetPairNeighbourErrors16x16(const uint8_t* fixed, const uint8_t* moving, const uint8_t* target,
                                      int refStride, int entries, int limit, int* errors) {
  kPairNeighbourKernels[entries & 15](fixed, moving, target, refStride, limit, errors);
}
