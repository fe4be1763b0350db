// SSE2 block-transfer kernels with the signatures of the block-transfer
// family's pointers (motion/block_transfer_kernels.h); each gives its
// portable twin's result bit for bit on every input.
//
// Coefficient blocks: 64 signed 16-bit values, eight rows of eight,
// contiguous (128 bytes). Plane blocks: 8-bit samples at a pointer and a
// signed stride, no alignment needed; 8-wide kernels touch exactly 8 bytes
// per plane row. Contiguous byte blocks: stride equal to the width.
#ifndef SIMD_BLOCK_TRANSFER_SSE2_H
#define SIMD_BLOCK_TRANSFER_SSE2_H

#include <cstdint>

void SSE2_Copy64Short(int16_t* destination, const int16_t* source);
void SSE2_Clear64Short(int16_t* block);
// out rows = A0-A1, B0-B1, A2-A3, B2-B3, ... (16-bit wrapping differences).
void SSE2_InterlaceDiff(int16_t* out, const int16_t* a, const int16_t* b);
// out rows = A0-A2, A4-A6, B0-B2, B4-B6, A1-A3, A5-A7, B1-B3, B5-B7.
void SSE2_ProgressiveDiff(int16_t* out, const int16_t* a, const int16_t* b);
// Sums of squares (64-bit, saturated to INT32_MAX) of the two above.
void SSE2_FieldLineEnergies(const int16_t* a, const int16_t* b, int* progressive, int* interlaced);
// In place: A = A0 A2 A4 A6 B0 B2 B4 B6, B = A1 A3 A5 A7 B1 B3 B5 B7.
void SSE2_MakeProgressive(int16_t* a, int16_t* b);
void SSE2_Get8x8toShort(const uint8_t* plane, int16_t* out, int stride);
void SSE2_Get8x8Residual(const int16_t* in, const uint8_t* plane, int16_t* out, int stride);
// SSE2_Get8x8toShort returning (64 sum x^2 - (sum x)^2 + 2048) / 4096 + 1
// of the samples, in 32 bits (exact for any 8-bit block).
int SSE2_Get8x8toShortVariance(const uint8_t* plane, int16_t* out, int stride);
// out = source - prediction (8x8 plane blocks at one stride), returning the
// sum of squares of out.
int SSE2_Get8x8ResidualMSE(const uint8_t* source, const uint8_t* prediction, int16_t* out, int stride);
int SSE2_Get8x8ResidualVariance(const uint8_t* source, const uint8_t* prediction, int16_t* residual, int stride,
                                int* energy);
// The same for the two blocks of the 16x8 area at source and prediction
// (residuals of block 0 then block 1, 128 values).
void SSE2_Get16x8ResidualVariance(const uint8_t* source, const uint8_t* prediction, int16_t* residuals, int stride,
                                  int* energies, int* activities);
// Both 16x8 halves of a 16x16 area: the upper's residuals at upper, the
// lower's at lower, energies and activities upper-left, upper-right,
// lower-left, lower-right.
void SSE2_Get16x16ResidualVariance(const uint8_t* source, const uint8_t* prediction, int16_t* upper, int16_t* lower,
                                   int stride, int* energies, int* activities);
// plane + residual, saturated to 0..255 for every 16-bit residual.
void SSE2_Add8x8Residual(uint8_t* plane, const int16_t* residual, int stride);
// plane rows = rounded-up average of two contiguous 8x8 byte blocks.
void SSE2_Block8x8Inter(uint8_t* plane, const uint8_t* a, const uint8_t* b, int stride);
// out[10i + j] = plane[(i - 1) * stride + j - 1], i, j = 0..9.
void SSE2_Get10x10Block(uint8_t* out, const uint8_t* plane, int stride);
// 16x16 and 16x8 fetches into a contiguous block (stride 16).
void SSE2_Get16x16Block(const uint8_t* plane, uint8_t* out, int stride);
void SSE2_Get16x8Block(const uint8_t* plane, uint8_t* out, int stride);
// count bytes between non-overlapping buffers; with both 16-byte aligned,
// 64-byte steps and the tail through the C library's copy, otherwise all of
// it through the C library's copy.
// count <= 0 copies nothing.
void SSE2_Copy_pixels(uint8_t* destination, const uint8_t* source, int count);

#endif  // SIMD_BLOCK_TRANSFER_SSE2_H
