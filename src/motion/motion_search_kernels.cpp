// Motion-search family: the portable interlace test of a macroblock, the
// mean-adjusted macroblock, the vector-component vote and the mean of an
// 8x8 block, then the family's pointers and init (the search-window kernels
// are in search_window_kernels.cpp).
#include "motion/motion_search_kernels.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "motion/pixel_arith.h"
#include "simd/motion_search_sse2.h"

namespace {

// Sum of absolute differences of rows `first` and `second` of a macroblock.
int RowPairDifference(const uint8_t* block, int first, int second) {
  const uint8_t* a = block + 16 * first;
  const uint8_t* b = block + 16 * second;
  int sum = 0;
  for (int c = 0; c < 16; ++c) sum += std::abs(a[c] - b[c]);
  return sum;
}

// Of two values that won the vote equally often, the one nearer to no
// motion (4096); at equal distance the larger one.
int PreferNearerZero(int a, int b) {
  const int64_t da = std::llabs(static_cast<int64_t>(a) - 4096);
  const int64_t db = std::llabs(static_cast<int64_t>(b) - 4096);
  if (da != db) return da < db ? a : b;
  return a > b ? a : b;
}

}  // namespace

int C_CheckBlockInterlaced(const uint8_t* block) {
  int sameField = 0;
  int adjacent = 0;
  for (int pair = 0; pair < 8; ++pair) {
    // Same-field pairs (0,2), (4,6), (8,10), (12,14), (1,3), (5,7), (9,11), (13,15).
    const int first = (pair < 4) ? 4 * pair : 4 * (pair - 4) + 1;
    sameField += RowPairDifference(block, first, first + 2);
    adjacent += RowPairDifference(block, 2 * pair, 2 * pair + 1);
  }
  return sameField < adjacent ? 1 : 0;
}

void C_GetDC_Ajusted16x16(uint8_t* block, const uint8_t* reference) {
  int sum = 0;
  for (int k = 0; k < 256; ++k) sum += block[k] - reference[k];
  // Mean difference sum / 256, rounded to nearest with halves up.
  const int shift = ((sum >> 7) + 1) >> 1;
  // The subtraction wraps in 8 bits and is deliberately not clamped.
  for (int k = 0; k < 256; ++k) block[k] = static_cast<uint8_t>(block[k] - shift);
}

int C_GetAverageMV(int a, int b, int c, int d) {
  const int value[4] = {a, b, c, d};
  int count[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) count[i] += (value[i] == value[j]) ? 1 : 0;
  }
  int pairValue = 0;
  int pairs = 0;  // values seen twice, each counted twice
  for (int i = 0; i < 4; ++i) {
    if (count[i] >= 3) return value[i];
    if (count[i] == 2) {
      if (pairs > 0 && value[i] != pairValue) return PreferNearerZero(pairValue, value[i]);
      pairValue = value[i];
      ++pairs;
    }
  }
  if (pairs > 0) return pairValue;
  // All four differ: their rounded mean (64-bit sum so extreme inputs cannot overflow).
  const int64_t sum = static_cast<int64_t>(a) + b + c + d;
  return static_cast<int>((sum + 2) >> 2);
}

int C_GetAverage8x8(const uint8_t* block) {
  int sum = 0;
  for (int k = 0; k < 64; ++k) sum += block[k];
  return SaturateToByte((sum + 32) >> 6);
}

int MV_GetAvarageError8x8(const uint8_t* block, int mean) {
  // 64-bit so that any mean gives a defined result; saturated to an int.
  int64_t sum = 0;
  for (int k = 0; k < 64; ++k) sum += std::llabs(static_cast<int64_t>(block[k]) - mean);
  return sum > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                               : static_cast<int>(sum);
}

// ---------------------------------------------------------------------------
// Dispatch pointers and their installation.
// ---------------------------------------------------------------------------

#define MOTION_SEARCH_KERNELS(X)                         \
  X(FillVerticalLag, C_FillVerticalLag)                  \
  X(FillVerticalLag56x56, C_FillVerticalLag56x56)        \
  X(Get8x8From56x56BlockNew, C_Get8x8From56x56BlockNew)  \
  X(NextVerticalLag, C_NextVerticalLag)                  \
  X(NextVerticalLag56x56, C_NextVerticalLag56x56)        \
  X(FindMVector8x8B, C_FindMVector8x8B)                  \
  X(FindMVector8x8, C_FindMVector8x8)                    \
  X(GetAverage8x8, C_GetAverage8x8)                      \
  X(GetAverageMV, C_GetAverageMV)                        \
  X(CheckBlockInterlaced, C_CheckBlockInterlaced)        \
  X(GetDC_Ajusted16x16, C_GetDC_Ajusted16x16)

// Vector kernels, one line per pointer: X(set, pointer, kernel).
#define MOTION_SEARCH_VECTOR_KERNELS(X)                            \
  X(KLV_CPU_SSE2, CheckBlockInterlaced, SSE2_CheckBlockInterlaced) \
  X(KLV_CPU_SSE2, GetDC_Ajusted16x16, SSE2_GetDC_Ajusted16x16)

// The dispatch pointers (who writes them: base/kernel_family.h).
MOTION_SEARCH_KERNELS(KLV_DEFINE_POINTER)

void MotionSearchKernelsInit(uint32_t mask) {
  KLV_INSTALL_FAMILY(mask, MOTION_SEARCH_KERNELS, MOTION_SEARCH_VECTOR_KERNELS)
}

KLV_DEFINE_KERNEL_FAMILY(MotionSearchKernelFamily, "motion search", MOTION_SEARCH_KERNELS, MOTION_SEARCH_VECTOR_KERNELS, MotionSearchKernelsInit)
