// Block fetches of the SSE3 block set: aligned 16-byte moves only (source
// pointer, source stride and output multiples of 16), the 16x16 fetch
// prefetching just past each row with the non-temporal hint. Nothing
// installs them; they give their portable twins' result bit for bit.
#ifndef SIMD_BLOCK_TRANSFER_SSE3_H
#define SIMD_BLOCK_TRANSFER_SSE3_H

#include <cstdint>

void SSE3_Get16x16Block(const uint8_t* plane, uint8_t* out, int stride);
void SSE3_Get16x8Block(const uint8_t* plane, uint8_t* out, int stride);

#endif  // SIMD_BLOCK_TRANSFER_SSE3_H
