// SSE (PAVGB, PSADBW on 64-bit halves) block kernels of the 16-wide
// family: half-pel and whole-pel predictions of a 16x16 block and the sums
// of absolute differences against 16x16 and 16x8 blocks, with the
// half-pel family's pointer signatures. Nothing installs them. Rows are
// addressed with the exact strides, so they equal their portable twins for
// every pair of strides. The diagonal averages the two horizontal pairs
// first, then the results (each rounded up), carrying each row's
// horizontal averages to the next row. Each kernel ends by clearing the
// MMX state.
#ifndef SIMD_HALFPEL_SSE_H
#define SIMD_HALFPEL_SSE_H

#include <cstdint>

// (reference, block, reference stride, block stride) -> SAD.
int SSE_GetInter16x16_x_y_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride);
int SSE_GetInter16x16_y_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride);
int SSE_GetInter16x16_x_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride);
int SSE_Copy16x16NA_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride);
int SSE_GetInter16x8_x_y_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride);
int SSE_GetInter16x8_y_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride);
int SSE_GetInter16x8_x_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride);
int SSE_Copy16x8NA_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride);
// (reference, destination, reference stride, destination stride).
void SSE_GetInter16x16_x_y(const uint8_t* reference, uint8_t* destination, int referenceStride,
                           int destinationStride);
void SSE_GetInter16x16_y(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);
void SSE_GetInter16x16_x(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);
void SSE_Copy16x16NA(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);

#endif  // SIMD_HALFPEL_SSE_H
