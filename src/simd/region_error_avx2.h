// AVX2 32x32 region errors with the signature of the region error family's
// pointers (motion/region_error_kernels.h): the diagonal, vertical,
// horizontal and whole-sample rules, each giving its portable twin's
// result for every limit (the exact sum when it is at most the limit, else
// the running sum of the first band of 4 rows after which it is above the
// limit, as the twin returns it).
//
// Alignment: none required (the target rows are read by vpsadbw itself,
// which takes any address). Strides are any signed value. Run only where
// the processor reports AVX2 (KLV_CPU_AVX2).
#ifndef SIMD_REGION_ERROR_AVX2_H
#define SIMD_REGION_ERROR_AVX2_H

#include <cstdint>

int AVX2_GetRegionError32x32_x_y(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                                 int limit);
int AVX2_GetRegionError32x32_y(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                               int limit);
int AVX2_GetRegionError32x32_x(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                               int limit);
int AVX2_GetRegionError32x32(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride, int limit);

#endif  // SIMD_REGION_ERROR_AVX2_H
