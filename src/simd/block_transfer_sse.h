// SSE (no SSE2) block fetches: the only kernels installed on a processor
// that offers SSE but not SSE2. They give the portable twins' result: the
// 16 bytes of each row move through one SSE register unchanged.
#ifndef SIMD_BLOCK_TRANSFER_SSE_H
#define SIMD_BLOCK_TRANSFER_SSE_H

#include <cstdint>

void FSSE_Get16x16Block(const uint8_t* plane, uint8_t* out, int stride);
void FSSE_Get16x8Block(const uint8_t* plane, uint8_t* out, int stride);

#endif  // SIMD_BLOCK_TRANSFER_SSE_H
