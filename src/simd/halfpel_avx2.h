// AVX2 16-wide prediction errors, steps of the macroblock walk and pair
// neighbour errors of the two-reference search, with the signatures of the half-pel
// family's pointers, each giving its portable twin's result. The steps
// (motion/halfpel_kernels.h, WholeSampleStep16x16 and
// HalfSampleStep16x16) give the neighbour taken and its error as the portable
// step has them, every open neighbour measured in one pass, two rows a
// vector. A target of any stride but 16 samples a row, or a step with no
// neighbour open, is handed to the SSE2 step.
//
// Alignment: none required. Strides are any signed value. Run only where
// the processor reports AVX2 (KLV_CPU_AVX2).
#ifndef SIMD_HALFPEL_AVX2_H
#define SIMD_HALFPEL_AVX2_H

#include <cstdint>

// The 16-wide prediction errors (motion/halfpel_kernels.h,
// InterpolateErrorFn): reference, target, reference stride, target stride.
int AVX2_GetInter16x16_x_y_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride);
int AVX2_GetInter16x16_y_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride);
int AVX2_GetInter16x16_x_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride);
int AVX2_Copy16x16NA_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride);
int AVX2_GetInter16x8_x_y_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride);
int AVX2_GetInter16x8_y_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride);
int AVX2_GetInter16x8_x_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride);
int AVX2_Copy16x8NA_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride);

// The four neighbours' pair errors of the two-reference search
// (motion/halfpel_kernels.h, GetPairNeighbourErrors16x16), stopping at the
// rows, and with the partial sums, of the portable twin. (An AVX2 pair
// error of one pair timed no faster than the SSE2 one: a row pair's two
// reads and a lane insertion for each reference cost what the halved
// averages and sums save.)
void AVX2_GetPairNeighbourErrors16x16(const uint8_t* fixed, const uint8_t* moving, const uint8_t* target,
                                      int refStride, int entries, int limit, int* errors);

int AVX2_WholeSampleStep16x16(const uint8_t* centre, const uint8_t* target, int refStride, int targetStride,
                              int step, int limit, int bias, unsigned mask, int* error);
int AVX2_HalfSampleStep16x16(const uint8_t* base, const uint8_t* target, int refStride, int targetStride, int parity,
                             int limit, int bias, unsigned mask, int* error);

#endif  // SIMD_HALFPEL_AVX2_H
