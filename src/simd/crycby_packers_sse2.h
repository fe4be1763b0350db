// SSE2 packers of planar 8-bit video into 10-bit CrYCbY lines (six pixels
// in four little-endian words, each 10-bit field the 8-bit sample times 4),
// with the packer pointers' signature; nothing installs them.
//
// Each works on line pairs, 48 pixels a step (the 4:2:2 one 96), writes the
// packed lines with streaming stores and ends with a store fence. Each
// checks what its vector path needs and hands every other call to the
// portable packer registered with SSE2_SetCrYCbYTwins, so every call
// writes the portable packer's bytes:
//   - an even line count and a width that is a multiple of the step;
//   - a 16-byte aligned packed buffer, a packed stride that is a multiple
//     of 16 and holds the packed line;
//   - a 16-byte aligned luma plane whose row stride is a multiple of 16
//     (for the 4:2:2 packer also aligned chroma planes).
//
// Luma row strides: SSE2_YUV420ToCrYCbY takes it from the source width
// (the fifth argument, as the portable packer does), SSE2_YUV420ToCrYCbY_1
// and SSE2_YUV422ToCrYCbY from the destination width; chroma rows are half
// the luma stride. The two 4:2:0 packers build the words two ways (field
// widening and multiplying, or byte selection and shifts) with one result.
#ifndef SIMD_CRYCBY_PACKERS_SSE2_H
#define SIMD_CRYCBY_PACKERS_SSE2_H

#include <cstdint>

#include "image/converters.h"

void SSE2_SetCrYCbYTwins(PackFrameFn* yuv420ToCrYCbY, PackFrameFn* yuv422ToCrYCbY);

void SSE2_YUV420ToCrYCbY(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int sw, int sh, int dw, int dh,
                         int stride);
void SSE2_YUV420ToCrYCbY_1(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int sw, int sh, int dw, int dh,
                           int stride);
void SSE2_YUV422ToCrYCbY(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int sw, int sh, int dw, int dh,
                         int stride);

#endif  // SIMD_CRYCBY_PACKERS_SSE2_H
