// SSE2 block-error kernels with the signatures of the block-error family's
// pointers (motion/block_error_kernels.h); each equals its portable twin on
// every input. All blocks are contiguous; no alignment is required.
#ifndef SIMD_BLOCK_ERROR_SSE2_H
#define SIMD_BLOCK_ERROR_SSE2_H

#include <cstdint>

// Sum over 256 bytes of |target - avg(first, second)|, avg rounding up.
int SSE2_GetInterpolatedError(const uint8_t* target, const uint8_t* first, const uint8_t* second);
// Sum over 64 bytes of |a - b|.
int SSE2_Get8x8in8x8Error(const uint8_t* a, const uint8_t* b);

#endif  // SIMD_BLOCK_ERROR_SSE2_H
