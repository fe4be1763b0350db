// SSE (PSADBW, PAVGB on 64-bit values) 8x8 block error kernels with the
// block error family's pointer signatures: the SAD of two contiguous 8x8
// blocks, of a block against an area of the 56-byte-stride search window,
// and of a block against the rounded average of a window area and a second
// block. Nothing installs them; they equal their portable twins for every
// input and pointer offset. Each ends by clearing the MMX state.
#ifndef SIMD_BLOCK_ERROR_SSE_H
#define SIMD_BLOCK_ERROR_SSE_H

#include <cstdint>

int SSE_Get8x8in8x8Error(const uint8_t* a, const uint8_t* b);
// (block, window area whose rows are 56 bytes apart).
int SSE_Get8x8in56x56Error(const uint8_t* block, const uint8_t* window);
// (block, window area, second contiguous block).
int SSE_Get8x8in56x56ErrorB(const uint8_t* block, const uint8_t* window, const uint8_t* second);

#endif  // SIMD_BLOCK_ERROR_SSE_H
