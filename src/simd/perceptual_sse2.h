// SSE2 perceptual kernels with the signatures of the perceptual family's
// pointers (codec/perceptual.h). No alignment is required.
#ifndef SIMD_PERCEPTUAL_SSE2_H
#define SIMD_PERCEPTUAL_SSE2_H

#include <cstdint>

// The threshold filter of FilterHVS_dct2 on a threshold row: positions
// 1..63 become 0 where threshold > 8 |c|; the DC is never changed. Equal to
// the portable filter for every coefficient and threshold (8 |c| saturates
// above every 16-bit threshold). The codec's SSE2_FilterHVS_dct2 passes the
// instance's current row.
void SSE2_FilterHVSThresholds(const int16_t* thresholds, int16_t* coefficients);
// Sum of the squares of the 64 values, saturated to INT32_MAX like the
// portable kernel (equal on every input).
int SSE2_GetMSE64(const int16_t* block);
// Population variance of the 64 values rounded (halves up), plus 1, from
// 16-bit sums and 32-bit sums of squares: equal to the portable kernel for
// all values from -4095 to 4095 (pixels and residuals are far inside).
int SSE2_GetVariance(const int16_t* block);

#endif  // SIMD_PERCEPTUAL_SSE2_H
