// AVX2 block-transfer kernels with the signatures of the block-transfer
// family's pointers (motion/block_transfer_kernels.h); each gives its
// portable twin's result bit for bit on every input. They run only where
// the processor query reports AVX2.
#ifndef SIMD_BLOCK_TRANSFER_AVX2_H
#define SIMD_BLOCK_TRANSFER_AVX2_H

#include <cstdint>

// Both 16x8 halves of a 16x16 area: the residuals source - prediction of
// the upper half's two blocks at upper and upper + 64, the lower half's at
// lower and lower + 64; energies (sums of squares of the residuals) and
// activities (the source's variance statistic) upper-left, upper-right,
// lower-left, lower-right.
void AVX2_Get16x16ResidualVariance(const uint8_t* source, const uint8_t* prediction, int16_t* upper, int16_t* lower,
                                   int stride, int* energies, int* activities);

#endif  // SIMD_BLOCK_TRANSFER_AVX2_H
