// MMX half-pel predictions of a 16x16 block (horizontal `_x`, vertical
// `_y`, diagonal `_x_y`), with the half-pel family's pointer signature.
// Nothing installs them. Every row is addressed with the exact strides,
// so they give their portable twins' bytes for every pair of strides
// (not only multiples of 8). Each average is (a + b + 1) >> 1 on 16-bit
// words; the diagonal averages the rounded horizontal averages of the row
// above and of the row itself, reusing each row's horizontal averages as
// the upper operand of the next. Each kernel ends by clearing the MMX
// state.
#ifndef SIMD_HALFPEL_MMX_H
#define SIMD_HALFPEL_MMX_H

#include <cstdint>

// (reference, destination, reference stride, destination stride).
void MMX_GetInter16x16_x(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);
void MMX_GetInter16x16_y(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);
void MMX_GetInter16x16_x_y(const uint8_t* reference, uint8_t* destination, int referenceStride,
                           int destinationStride);

// Sums of absolute differences between a block and the half-pel
// prediction of a 16x16 or 16x8 block: (reference, block, reference
// stride, block stride) -> SAD, exact strides as above. The prediction is
// formed as by the kernels above, the differences are collected in four
// 16-bit lanes (at most 64 x 255 each, never wrapping) and added once at
// the end.
int MMX_GetInter16x16_x_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride);
int MMX_GetInter16x16_y_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride);
int MMX_GetInter16x16_x_y_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride);
int MMX_GetInter16x8_x_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride);
int MMX_GetInter16x8_y_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride);
int MMX_GetInter16x8_x_y_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride);

#endif  // SIMD_HALFPEL_MMX_H
