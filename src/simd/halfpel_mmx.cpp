/*
 * Builds 16-wide half-sample predictions in MMX registers, and either writes them out as a 16x16
 * block or sums their absolute differences from a target block over 16 or 8 rows. Each row is
 * worked as two halves of eight samples, with Average giving the rounding in both directions. The
 * error functions share HalfPelSad, which gathers differences in four 16-bit lanes until LaneTotal
 * adds them. MMX registers overlay the x87 stack, so each exported path must end in _mm_empty:
 * LaneTotal does it for the errors, the prediction functions after their last store.
 */
#include "simd/halfpel_mmx.h"

#include <emmintrin.h>
#include <mmintrin.h>

#include <type_traits>

#include "motion/halfpel_kernels.h"
#include "simd/simd_load_store.h"

namespace {

using simd::Row;

__m64 Load64(const uint8_t* p) { return _mm_movepi64_pi64(simd::Load8(p)); }
void Store64(uint8_t* p, __m64 v) { simd::Store8(p, _mm_movpi64_epi64(v)); }

// Rounded-up means of eight byte pairs, widened to words and packed back.
__m64 Average(__m64 a, __m64 b) {
  const __m64 zero = _mm_setzero_si64(), one = _mm_set1_pi16(1);
  // The sum needs words, since 255 + 255 + 1 = 511 overflows a byte. The added one sends an exact
  // half upwards: 10 and 11 give 22 >> 1 = 11.
  const __m64 low = _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(_mm_unpacklo_pi8(a, zero), _mm_unpacklo_pi8(b, zero)), one), 1);
  const __m64 high =
      _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(_mm_unpackhi_pi8(a, zero), _mm_unpackhi_pi8(b, zero)), one), 1);
  // The saturation never alters a value, as the largest mean is 511 >> 1 = 255.
  return _mm_packs_pu16(low, high);
}

// Horizontal averages of one half row (8 columns from c): with the left
// neighbour of each sample.
__m64 Horizontal(const uint8_t* row, int c) { return Average(Load64(row + c - 1), Load64(row + c)); }

// |block - prediction| of eight samples as four 16-bit lanes.
__m64 AbsoluteDifferences(__m64 block, __m64 prediction) {
  const __m64 zero = _mm_setzero_si64();
  const __m64 dLow = _mm_sub_pi16(_mm_unpacklo_pi8(block, zero), _mm_unpacklo_pi8(prediction, zero));
  const __m64 dHigh = _mm_sub_pi16(_mm_unpackhi_pi8(block, zero), _mm_unpackhi_pi8(prediction, zero));
  // The masks are 0 for a difference of zero or more and -1 for a negative one. Xor and
  // subtraction then negate only the negatives: -3 becomes 2, and 2 - (-1) = 3.
  const __m64 sLow = _mm_srai_pi16(dLow, 15), sHigh = _mm_srai_pi16(dHigh, 15);
  // Folding both halves into the same lanes adds at most 2 * 255 = 510 to a lane per call.
  return _mm_add_pi16(_mm_subs_pi16(_mm_xor_si64(dLow, sLow), sLow), _mm_subs_pi16(_mm_xor_si64(dHigh, sHigh), sHigh));
}

// The four unsigned 16-bit lanes added in 32 bits; clears the MMX state.
int LaneTotal(__m64 lanes) {
  const uint64_t packed = static_cast<uint64_t>(_mm_cvtm64_si64(lanes));
  _mm_empty();
  // A lane gets two calls a row, so 16 rows reach at most 32 * 510 = 16320 and cannot wrap. The
  // whole sum can reach 65280, hence the wider addition. The top lane needs no mask because the
  // shift is unsigned.
  return static_cast<int>((packed & 0xFFFF) + ((packed >> 16) & 0xFFFF) + ((packed >> 32) & 0xFFFF) + (packed >> 48));
}

enum class Position { kX, kY, kXY };

// P is settled at compile time, so the row loop carries no test of the position. Rows must stay
// small enough for the 16-bit lanes.
template <Position P, int Rows>
int HalfPelSad(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride) {
  __m64 lanes = _mm_setzero_si64();
  const uint8_t* above = reference - referenceStride;
  __m64 upperLeft = _mm_setzero_si64(), upperRight = _mm_setzero_si64();
  if constexpr (P == Position::kXY) {
    // Seeds the carried averages with row -1, which the first pass of the loop needs as its upper
    // row.
    upperLeft = Horizontal(above, 0);
    upperRight = Horizontal(above, 8);
  }
#pragma GCC unroll 16
  for (int k = 0; k < Rows; ++k) {
    const uint8_t* r = reference + Row(k, referenceStride);
    const uint8_t* b = block + Row(k, blockStride);
    __m64 left, right;
    if constexpr (P == Position::kX) {
      left = Horizontal(r, 0);
      right = Horizontal(r, 8);
    } else if constexpr (P == Position::kY) {
      const uint8_t* u = r - referenceStride;
      left = Average(Load64(u), Load64(r));
      right = Average(Load64(u + 8), Load64(r + 8));
    } else {
      const __m64 hLeft = Horizontal(r, 0), hRight = Horizontal(r, 8);
      // Two rounded steps are not one four-sample mean: 0, 1 above 0, 0 gives 1 and 0, then 1,
      // where (1 + 2) >> 2 would give 0.
      left = Average(upperLeft, hLeft);
      right = Average(upperRight, hRight);
      // This row's horizontal averages serve as the next row's upper ones, so each row is averaged
      // across only once.
      upperLeft = hLeft;
      upperRight = hRight;
    }
    lanes = _mm_add_pi16(lanes, AbsoluteDifferences(Load64(b), left));
    lanes = _mm_add_pi16(lanes, AbsoluteDifferences(Load64(b + 8), right));
  }
  return LaneTotal(lanes);
}

}  // namespace

int MMX_GetInter16x16_x_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride) {
  return HalfPelSad<Position::kX, 16>(reference, block, referenceStride, blockStride);
}
int MMX_GetInter16x16_y_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride) {
  return HalfPelSad<Position::kY, 16>(reference, block, referenceStride, blockStride);
}
int MMX_GetInter16x16_x_y_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride) {
  return HalfPelSad<Position::kXY, 16>(reference, block, referenceStride, blockStride);
}
int MMX_GetInter16x8_x_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride) {
  return HalfPelSad<Position::kX, 8>(reference, block, referenceStride, blockStride);
}
int MMX_GetInter16x8_y_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride) {
  return HalfPelSad<Position::kY, 8>(reference, block, referenceStride, blockStride);
}
int MMX_GetInter16x8_x_y_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride) {
  return HalfPelSad<Position::kXY, 8>(reference, block, referenceStride, blockStride);
}

void MMX_GetInter16x16_x(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride) {
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    const uint8_t* r = reference + Row(k, referenceStride);
    uint8_t* d = destination + Row(k, destinationStride);
    Store64(d, Horizontal(r, 0));
    // Reads column 7 again after columns 0..7 of the destination are written, so the destination
    // must not overlap the reference.
    Store64(d + 8, Horizontal(r, 8));
  }
  _mm_empty();
}

void MMX_GetInter16x16_y(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride) {
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    const uint8_t* r = reference + Row(k, referenceStride);
    // Row 0 takes its upper samples from row -1, which must be readable.
    const uint8_t* u = r - referenceStride;
    uint8_t* d = destination + Row(k, destinationStride);
    Store64(d, Average(Load64(u), Load64(r)));
    Store64(d + 8, Average(Load64(u + 8), Load64(r + 8)));
  }
  _mm_empty();
}

void MMX_GetInter16x16_x_y(const uint8_t* reference, uint8_t* destination, int referenceStride,
                           int destinationStride) {
  const uint8_t* above = reference - referenceStride;
  __m64 upperLeft = Horizontal(above, 0), upperRight = Horizontal(above, 8);
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    const uint8_t* r = reference + Row(k, referenceStride);
    uint8_t* d = destination + Row(k, destinationStride);
    const __m64 left = Horizontal(r, 0), right = Horizontal(r, 8);
    Store64(d, Average(upperLeft, left));
    Store64(d + 8, Average(upperRight, right));
    // Carried only after both stores, which still need the previous row's averages.
    upperLeft = left;
    upperRight = right;
  }
  _mm_empty();
}

// These checks stop the build if a signature here drifts from the shared function types.
static_assert(std::is_same_v<decltype(MMX_GetInter16x16_x), InterpolateFn>);
static_assert(std::is_same_v<decltype(MMX_GetInter16x16_y), InterpolateFn>);
static_assert(std::is_same_v<decltype(MMX_GetInter16x16_x_y), InterpolateFn>);
static_assert(std::is_same_v<decltype(MMX_GetInter16x16_x_E), InterpolateErrorFn>);
static_assert(std::is_same_v<decltype(MMX_GetInter16x16_y_E), InterpolateErrorFn>);
static_assert(std::is_same_v<decltype(MMX_GetInter16x16_x_y_E), InterpolateErrorFn>);
static_assert(std::is_same_v<decltype(MMX_GetInter16x8_x_E), InterpolateErrorFn>);
static_assert(std::is_same_v<decltype(MMX_GetInter16x8_y_E), InterpolateErrorFn>);
static_assert(std::is_same_v<decltype(MMX_GetInter16x8_x_y_E), InterpolateErrorFn>);
