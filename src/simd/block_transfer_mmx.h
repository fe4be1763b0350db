// MMX-era 16-wide block fetch and copy kernels. Nothing installs them;
// they stand beside the installed kernels with the signatures of the
// block-transfer and half-pel families' pointers and give their portable
// twins' bytes for every stride (each row is addressed with the exact
// stride). Every row moves as two 8-byte pieces, unrolled, and each kernel
// ends by clearing the MMX state, so floating-point code may follow.
#ifndef SIMD_BLOCK_TRANSFER_MMX_H
#define SIMD_BLOCK_TRANSFER_MMX_H

#include <cstdint>

// (plane, 256 / 128 contiguous bytes, plane stride).
void MMX_Get16x16Block(const uint8_t* plane, uint8_t* out, int stride);
void MMX_Get16x8Block(const uint8_t* plane, uint8_t* out, int stride);
// (source, destination, source stride, destination stride): the blocks
// must not overlap; writes only the 16 bytes of each destination row.
void MMX_Copy16x16NA(const uint8_t* source, uint8_t* destination, int sourceStride, int destinationStride);

#endif  // SIMD_BLOCK_TRANSFER_MMX_H
