// MMX whole-pel sums of absolute differences for 16x16 and 16x8 blocks,
// with the signature of the half-pel family's error pointers. Nothing
// installs them; they equal their portable twins for every pair of
// strides. The differences are taken in 16-bit words and collected in four
// 16-bit lanes (lane i: columns i, i + 4, i + 8, i + 12 of every row), which
// hold at most 64 x 255 and so never wrap; the lanes are added once, at
// the end. Each kernel ends by clearing the MMX state.
#ifndef SIMD_BLOCK_ERROR_MMX_H
#define SIMD_BLOCK_ERROR_MMX_H

#include <cstdint>

// (reference, block, reference stride, block stride) -> SAD.
int MMX_Copy16x16NA_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride);
int MMX_Copy16x8NA_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride);

// Mean-compensated error of two contiguous 8x8 blocks (any alignment): the
// halved absolute differences after the difference of the block means
// (rounded down) is taken out, plus three times that difference. Every
// 16-bit lane stays far below saturation on 8-bit input, so it equals its
// portable twin for all input.
int MMX_Get8x8in8x8ErrorHQ(const uint8_t* a, const uint8_t* b);

#endif  // SIMD_BLOCK_ERROR_MMX_H
