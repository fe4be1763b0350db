/*
 * Forms each row of a 16-wide prediction as two 8-byte halves and either measures it against a
 * block or stores it. `Predict` walks the reference rows and hands each pair of halves to a
 * callback; `Sad` passes one that accumulates differences, `Prediction` one that writes the
 * destination. The exported functions only choose the position and, for the errors, the row count.
 * `Predict` leaves the MMX state in use, so its callers clear it once their last MMX value has
 * been read.
 */
#include "simd/halfpel_sse.h"

#include <emmintrin.h>
#include <mmintrin.h>
#include <xmmintrin.h>

#include <type_traits>

#include "motion/halfpel_kernels.h"
#include "simd/simd_load_store.h"

namespace {

using simd::Row;

__m64 Load64(const uint8_t* p) { return _mm_movepi64_pi64(simd::Load8(p)); }
void Store64(uint8_t* p, __m64 v) { simd::Store8(p, _mm_movpi64_epi64(v)); }

// The position decides what is read outside the block: kX and kXY take the column to the left, kY
// and kXY the row above, so those samples must be readable.
enum class Position { kWhole, kX, kY, kXY };

// Yields the predicted half rows (columns 0..7 and 8..15) of rows 0..Rows-1
// to `use`.
template <Position P, int Rows, typename Use>
void Predict(const uint8_t* reference, int stride, Use use) {
  // These carry the previous row's horizontal averages and matter only for kXY, which must fill
  // them from row -1 before the loop.
  __m64 upperLeft = _mm_setzero_si64(), upperRight = _mm_setzero_si64();
  if constexpr (P == Position::kXY) {
    const uint8_t* above = reference - stride;
    upperLeft = _mm_avg_pu8(Load64(above - 1), Load64(above));
    upperRight = _mm_avg_pu8(Load64(above + 7), Load64(above + 8));
  }
#pragma GCC unroll 16
  for (int k = 0; k < Rows; ++k) {
    const uint8_t* r = reference + Row(k, stride);
    __m64 left, right;
    if constexpr (P == Position::kWhole) {
      left = Load64(r);
      right = Load64(r + 8);
    } else if constexpr (P == Position::kX) {
      left = _mm_avg_pu8(Load64(r - 1), Load64(r));
      right = _mm_avg_pu8(Load64(r + 7), Load64(r + 8));
    } else if constexpr (P == Position::kY) {
      const uint8_t* u = r - stride;
      left = _mm_avg_pu8(Load64(u), Load64(r));
      right = _mm_avg_pu8(Load64(u + 8), Load64(r + 8));
    } else {
      // Rounding up twice differs from one four-sample average: 0, 1 above and 0, 0 here give 1
      // and 0, then 1, where (0 + 1 + 0 + 0 + 2) >> 2 would give 0.
      const __m64 hLeft = _mm_avg_pu8(Load64(r - 1), Load64(r)), hRight = _mm_avg_pu8(Load64(r + 7), Load64(r + 8));
      left = _mm_avg_pu8(upperLeft, hLeft);
      right = _mm_avg_pu8(upperRight, hRight);
      // The horizontal average is carried, not the finished prediction, which already has the row
      // above mixed in.
      upperLeft = hLeft;
      upperRight = hRight;
    }
    use(k, left, right);
  }
}

template <Position P, int Rows>
int Sad(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride) {
  __m64 total = _mm_setzero_si64();
  Predict<P, Rows>(reference, referenceStride, [&](int k, __m64 left, __m64 right) {
    const uint8_t* b = block + Row(k, blockStride);
    // Each half adds at most 8 x 255 = 2040, so 16 rows reach at most 65280 and the low 32-bit
    // lane holds the whole sum.
    total = _mm_add_pi32(total, _mm_add_pi32(_mm_sad_pu8(Load64(b), left), _mm_sad_pu8(Load64(b + 8), right)));
  });
  // The sum has to leave its MMX register before the state is cleared.
  const int sum = _mm_cvtsi64_si32(total);
  _mm_empty();
  return sum;
}

template <Position P>
void Prediction(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride) {
  // Rows are stored as they are formed, and kY reads row k - 1 of the reference again for row k,
  // so the destination must not overlap the reference.
  Predict<P, 16>(reference, referenceStride, [&](int k, __m64 left, __m64 right) {
    uint8_t* d = destination + Row(k, destinationStride);
    Store64(d, left);
    Store64(d + 8, right);
  });
  _mm_empty();
}

}  // namespace

int SSE_GetInter16x16_x_y_E(const uint8_t* r, const uint8_t* b, int rs, int bs) { return Sad<Position::kXY, 16>(r, b, rs, bs); }
int SSE_GetInter16x16_y_E(const uint8_t* r, const uint8_t* b, int rs, int bs) { return Sad<Position::kY, 16>(r, b, rs, bs); }
int SSE_GetInter16x16_x_E(const uint8_t* r, const uint8_t* b, int rs, int bs) { return Sad<Position::kX, 16>(r, b, rs, bs); }
int SSE_Copy16x16NA_E(const uint8_t* r, const uint8_t* b, int rs, int bs) { return Sad<Position::kWhole, 16>(r, b, rs, bs); }
int SSE_GetInter16x8_x_y_E(const uint8_t* r, const uint8_t* b, int rs, int bs) { return Sad<Position::kXY, 8>(r, b, rs, bs); }
int SSE_GetInter16x8_y_E(const uint8_t* r, const uint8_t* b, int rs, int bs) { return Sad<Position::kY, 8>(r, b, rs, bs); }
int SSE_GetInter16x8_x_E(const uint8_t* r, const uint8_t* b, int rs, int bs) { return Sad<Position::kX, 8>(r, b, rs, bs); }
int SSE_Copy16x8NA_E(const uint8_t* r, const uint8_t* b, int rs, int bs) { return Sad<Position::kWhole, 8>(r, b, rs, bs); }

void SSE_GetInter16x16_x_y(const uint8_t* r, uint8_t* d, int rs, int ds) { Prediction<Position::kXY>(r, d, rs, ds); }
void SSE_GetInter16x16_y(const uint8_t* r, uint8_t* d, int rs, int ds) { Prediction<Position::kY>(r, d, rs, ds); }
void SSE_GetInter16x16_x(const uint8_t* r, uint8_t* d, int rs, int ds) { Prediction<Position::kX>(r, d, rs, ds); }
void SSE_Copy16x16NA(const uint8_t* r, uint8_t* d, int rs, int ds) { Prediction<Position::kWhole>(r, d, rs, ds); }

// A signature that drifts from the shared kernel types stops the build here.
static_assert(std::is_same_v<decltype(SSE_GetInter16x16_x_y_E), InterpolateErrorFn>);
static_assert(std::is_same_v<decltype(SSE_Copy16x8NA_E), InterpolateErrorFn>);
static_assert(std::is_same_v<decltype(SSE_GetInter16x16_x_y), InterpolateFn>);
static_assert(std::is_same_v<decltype(SSE_Copy16x16NA), InterpolateFn>);
