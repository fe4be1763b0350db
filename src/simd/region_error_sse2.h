// SSE2 32x32 region errors with the signature of the region error family's
// pointers (motion/region_error_kernels.h): the diagonal, vertical,
// horizontal and whole-sample rules, each giving its portable twin's
// result for every limit (the exact sum when it is at most the limit, else
// a value above the limit, tested after each band of 4 rows as the twin
// tests it, so the two return the same value).
//
// Alignment: none required. A target on a 16-byte boundary with a stride
// that is a multiple of 16 (the picture's rows, in the region search) is
// read by psadbw itself; any other takes a form of its own. Strides are any
// signed value.
#ifndef SIMD_REGION_ERROR_SSE2_H
#define SIMD_REGION_ERROR_SSE2_H

#include <cstdint>

int SSE2_GetRegionError32x32_x_y(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                                 int limit);
int SSE2_GetRegionError32x32_y(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                               int limit);
int SSE2_GetRegionError32x32_x(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                               int limit);
int SSE2_GetRegionError32x32(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride, int limit);

#endif  // SIMD_REGION_ERROR_SSE2_H
