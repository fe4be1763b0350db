// SSE3 (LDDQU) block kernels of the 16-wide family: whole 16-sample rows in
// one xmm register, half-pel and whole-pel predictions of a 16x16 block and
// the sums of absolute differences against 16x16 and 16x8 blocks, with the
// half-pel family's pointer signatures. Nothing installs them; they are
// built for SSE3 alone (the rest of the library stays baseline x86-64), so
// a caller must first learn that the processor has SSE3.
//
// Rows are addressed with the exact strides, so they equal their portable
// twins for every stride. Reference rows may start anywhere; the block rows
// of the SAD kernels and the destination rows of the predictions must start
// on 16-byte boundaries (pointer and stride multiples of 16).
#ifndef SIMD_HALFPEL_SSE3_H
#define SIMD_HALFPEL_SSE3_H

#include <cstdint>

// (reference, block, reference stride, block stride) -> SAD.
int SSE3_GetInter16x16_x_y_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride);
int SSE3_GetInter16x16_y_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride);
int SSE3_GetInter16x16_x_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride);
int SSE3_Copy16x16NA_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride);
int SSE3_GetInter16x8_x_y_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride);
int SSE3_GetInter16x8_y_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride);
int SSE3_GetInter16x8_x_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride);
int SSE3_Copy16x8NA_E(const uint8_t* reference, const uint8_t* block, int referenceStride, int blockStride);
// (reference, destination, reference stride, destination stride).
void SSE3_GetInter16x16_x_y(const uint8_t* reference, uint8_t* destination, int referenceStride,
                            int destinationStride);
void SSE3_GetInter16x16_y(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);
void SSE3_GetInter16x16_x(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);
// Moves one row at a time, each loaded whole before it is stored, so it
// also gives its twin's result when source and destination overlap.
void SSE3_Copy16x16NA(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);

#endif  // SIMD_HALFPEL_SSE3_H
