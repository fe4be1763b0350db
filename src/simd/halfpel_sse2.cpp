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

template <Rule R, int Height>
inline int PredictionError(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride) {
  __m128i sums = _mm_setzero_si128();
  PredictRows<R, 16, Height>(ref, refStride, [&](int r, __m128i v) {
    sums = _mm_add_epi64(sums, _mm_sad_epu8(v, Load16(target + Row(r, targetStride))));
  });
  return simd::SadTotal(sums);
}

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
