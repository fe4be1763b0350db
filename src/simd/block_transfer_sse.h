// SSE (no SSE2) block fetches. They give the portable twins' result: the
// 16 bytes of each row move through one SSE register unchanged. No vector
// list holds them: the compiler makes the same moves of the twins' row
// copies, so they are no faster (bench_simd).
#ifndef SIMD_BLOCK_TRANSFER_SSE_H
#define SIMD_BLOCK_TRANSFER_SSE_H

#include <cstdint>

void FSSE_Get16x16Block(const uint8_t* plane, uint8_t* out, int stride);
void FSSE_Get16x8Block(const uint8_t* plane, uint8_t* out, int stride);

#endif  // SIMD_BLOCK_TRANSFER_SSE_H
