// SSE2 half-pel prediction and prediction-error kernels. One row of a
// 16-wide block is one vector; the diagonal forms each reference row's
// horizontal average once and reuses it for the two output rows that need
// it. 8-wide kernels work on the low half of a vector.
#include "simd/halfpel_sse2.h"

#include "simd/simd_load_store.h"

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

// The search's current blocks are 16 samples a row: with that stride
// known, every target row is a fixed displacement from the target pointer
// (no address step per row). Any other stride takes the general form.
// Each form is a function of its own, reached by a tail call: inlined
// side by side, the compiler hoists both forms' row addresses into
// registers ahead of the stride test.
constexpr int kBlockStride = 16;

// 8-wide rows sit in the low half with zeros above, on both sides of the
// sum: the upper half adds nothing. TargetStride 0: the stride as given.
template <Rule R, int Height, int Width, int TargetStride>
[[gnu::noinline]] int PredictionErrorWith(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  __m128i sums = _mm_setzero_si128();
  PredictRows<R, Width, Height>(ref, refStride, [&](int r, __m128i v) {
    const uint8_t* want = target + Row(r, TargetStride != 0 ? TargetStride : targetStride);
    sums = _mm_add_epi64(sums, _mm_sad_epu8(v, Width == 16 ? Load16(want) : Load8(want)));
  });
  return simd::SadTotal(sums);
}

template <Rule R, int Height, int Width = 16>
inline int PredictionError(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  if (targetStride == kBlockStride) {
    return PredictionErrorWith<R, Height, Width, kBlockStride>(ref, target, refStride, targetStride);
  }
  return PredictionErrorWith<R, Height, Width, 0>(ref, target, refStride, targetStride);
}

// Rows r and r + 1 of an 8-wide reference under the rule's horizontal
// part, one per half of a vector.
template <Rule R>
inline __m128i ReferencePair(const uint8_t* ref, int stride, int r) {
  const uint8_t* p = ref + Row(r, stride);
  const __m128i here = _mm_unpacklo_epi64(Load8(p), Load8(p + stride));
  if (R == kHorizontal || R == kDiagonal) {
    return _mm_avg_epu8(_mm_unpacklo_epi64(Load8(p - 1), Load8(p + stride - 1)), here);
  }
  return here;
}

// The 8x8 error two rows to a vector: half the sums of one row at a time.
// The vertical rules take the rows above a pair from the previous pair's
// upper row and the pair's lower row. A target of 8 samples a row
// (TargetStride 8) gives a pair of its rows in one load; TargetStride 0:
// the stride as given.
template <Rule R, int TargetStride>
inline int PredictionError8x8With(const uint8_t* ref, const uint8_t* target, int refStride,
                                             int targetStride) {
  constexpr bool vertical = R == kVertical || R == kDiagonal;
  __m128i sums = _mm_setzero_si128();
  __m128i previous = _mm_setzero_si128();
  if (vertical) {
    const uint8_t* p = ref + Row(-1, refStride);
    __m128i above = Load8(p);
    if (R == kDiagonal) above = _mm_avg_epu8(Load8(p - 1), above);
    previous = _mm_unpacklo_epi64(_mm_setzero_si128(), above);
  }
#pragma GCC unroll 4
  for (int r = 0; r < 8; r += 2) {
    const __m128i here = ReferencePair<R>(ref, refStride, r);
    __m128i prediction = here;
    if (vertical) {
      const __m128i above = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(previous), _mm_castsi128_pd(here), 1));
      prediction = _mm_avg_epu8(above, here);
      previous = here;
    }
    __m128i want;
    if (TargetStride == 8) {
      want = Load16(target + 8 * r);
    } else {
      const uint8_t* t = target + Row(r, targetStride);
      want = _mm_unpacklo_epi64(Load8(t), Load8(t + targetStride));
    }
    sums = _mm_add_epi64(sums, _mm_sad_epu8(prediction, want));
  }
  return simd::SadTotal(sums);
}

// The 8-sample stride form reached by a tail call, the general one inline
// (the split search reads its blocks in place in the picture).
template <Rule R>
[[gnu::noinline]] int PredictionError8x8Packed(const uint8_t* ref, const uint8_t* target, int refStride) {
  return PredictionError8x8With<R, 8>(ref, target, refStride, 8);
}
template <Rule R>
inline int PredictionError8x8(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  if (targetStride == 8) return PredictionError8x8Packed<R>(ref, target, refStride);
  return PredictionError8x8With<R, 0>(ref, target, refStride, targetStride);
}

// The two-reference error: each reference's row under its own rule, the
// two rows averaged (rounding up), against the target row. After rows 4, 8
// and 12 a running sum that has reached the limit is returned, as the twin
// does.
template <Rule R1, Rule R2, int TargetStride>
[[gnu::noinline]] int PairErrorWith(const uint8_t* ref1, const uint8_t* ref2, const uint8_t* target, int refStride,
                                    int targetStride, int limit) {
  constexpr bool vertical1 = R1 == kVertical || R1 == kDiagonal;
  constexpr bool vertical2 = R2 == kVertical || R2 == kDiagonal;
  __m128i sums = _mm_setzero_si128();
  // Row -1 only where the rule reads it.
  __m128i above1 = vertical1 ? ReferenceRow<R1, 16>(ref1, refStride, -1) : _mm_setzero_si128();
  __m128i above2 = vertical2 ? ReferenceRow<R2, 16>(ref2, refStride, -1) : _mm_setzero_si128();
#pragma GCC unroll 16
  for (int r = 0; r < 16; ++r) {
    const __m128i here1 = ReferenceRow<R1, 16>(ref1, refStride, r);
    const __m128i here2 = ReferenceRow<R2, 16>(ref2, refStride, r);
    const __m128i p1 = vertical1 ? _mm_avg_epu8(above1, here1) : here1;
    const __m128i p2 = vertical2 ? _mm_avg_epu8(above2, here2) : here2;
    const uint8_t* want = target + Row(r, TargetStride != 0 ? TargetStride : targetStride);
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_avg_epu8(p1, p2), Load16(want)));
    above1 = here1;
    above2 = here2;
    if ((r & 3) == 3 && r != 15) {
      const int partial = simd::SadTotal(sums);
      if (partial >= limit) return partial;
    }
  }
  return simd::SadTotal(sums);
}

using PairErrorKernel = int (*)(const uint8_t*, const uint8_t*, const uint8_t*, int, int, int);

// By half-pel table entry (0 diagonal, 1 vertical, 2 horizontal, 3 copy);
// one table for the search's 16-sample target rows, one for any stride.
template <Rule R1, int TargetStride>
constexpr PairErrorKernel PairRow(int entry2) {
  return entry2 == 0 ? PairErrorWith<R1, kDiagonal, TargetStride>
         : entry2 == 1 ? PairErrorWith<R1, kVertical, TargetStride>
         : entry2 == 2 ? PairErrorWith<R1, kHorizontal, TargetStride>
                       : PairErrorWith<R1, kCopy, TargetStride>;
}
template <int TargetStride>
struct PairTable {
  static constexpr PairErrorKernel kernels[4][4] = {
      {PairRow<kDiagonal, TargetStride>(0), PairRow<kDiagonal, TargetStride>(1), PairRow<kDiagonal, TargetStride>(2),
       PairRow<kDiagonal, TargetStride>(3)},
      {PairRow<kVertical, TargetStride>(0), PairRow<kVertical, TargetStride>(1), PairRow<kVertical, TargetStride>(2),
       PairRow<kVertical, TargetStride>(3)},
      {PairRow<kHorizontal, TargetStride>(0), PairRow<kHorizontal, TargetStride>(1),
       PairRow<kHorizontal, TargetStride>(2), PairRow<kHorizontal, TargetStride>(3)},
      {PairRow<kCopy, TargetStride>(0), PairRow<kCopy, TargetStride>(1), PairRow<kCopy, TargetStride>(2),
       PairRow<kCopy, TargetStride>(3)},
  };
};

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

int SSE2_GetPairError16x16(const uint8_t* ref1, int entry1, const uint8_t* ref2, int entry2, const uint8_t* target,
                           int refStride, int targetStride, int limit) {
  const auto& kernels = targetStride == kBlockStride ? PairTable<kBlockStride>::kernels : PairTable<0>::kernels;
  return kernels[entry1 & 3][entry2 & 3](ref1, ref2, target, refStride, targetStride, limit);
}
