// SSE2 motion-search kernels with the signatures of the motion-search
// family's pointers (motion/motion_search_kernels.h); each equals its
// portable twin on every input. Blocks are contiguous 16x16 bytes.
#ifndef SIMD_MOTION_SEARCH_SSE2_H
#define SIMD_MOTION_SEARCH_SSE2_H

#include <cstdint>

// 1 when the rows two apart (same field) differ less than adjacent rows.
int SSE2_CheckBlockInterlaced(const uint8_t* block);
// Subtracts the rounded mean difference d = ((S >> 7) + 1) >> 1 of
// S = sum(block - reference) from every sample, wrapping modulo 256.
void SSE2_GetDC_Ajusted16x16(uint8_t* block, const uint8_t* reference);

#endif  // SIMD_MOTION_SEARCH_SSE2_H
