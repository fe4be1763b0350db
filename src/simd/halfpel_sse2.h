// SSE2 half-pel prediction kernels of the 16-wide (16x16, 16x8) and 8-wide
// (8x8, 8x4) luma blocks, with the signatures of the half-pel family's
// pointers (motion/halfpel_kernels.h). Each gives its portable twin's
// result bit for bit.
//
// The reference pointer addresses the sample right of and below the
// half-sample position: _x reads column -1, _y row -1, _x_y both. Averages
// round halves up; the diagonal averages the two rounded horizontal
// averages (exactly two pavgb steps), not the four-sample mean.
//
// Alignment: none required but for the two-reference error's target; the
// callers' contract still keeps 16-wide destinations and current blocks on
// 16-byte boundaries, and the error kernels read such a target (16 samples
// a row, or 8 for the 8x8 error) with aligned loads, any other target with
// unaligned ones. Strides are any signed value; 8-wide
// kernels read and write exactly 8 bytes per row.
#ifndef SIMD_HALFPEL_SSE2_H
#define SIMD_HALFPEL_SSE2_H

#include <cstdint>

// Prediction: (reference, destination, referenceStride, destinationStride).
void SSE2_GetInter16x16_x_y(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride);
void SSE2_GetInter16x16_y(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride);
void SSE2_GetInter16x16_x(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride);
void SSE2_Copy16x16NA(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride);
void SSE2_GetInter16x8_x_y(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride);
void SSE2_GetInter16x8_y(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride);
void SSE2_GetInter16x8_x(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride);
void SSE2_Copy16x8NA(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride);
void SSE2_GetInter8x8_x_y(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride);
void SSE2_GetInter8x8_y(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride);
void SSE2_GetInter8x8_x(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride);
// Whole-pel copies use the strides exactly as given, like the portable
// twins (no rounding of a stride to a multiple of 8).
void SSE2_Copy8x8NA(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride);
void SSE2_GetInter8x4_x_y(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride);
void SSE2_GetInter8x4_y(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride);
void SSE2_GetInter8x4_x(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride);
void SSE2_Copy8x4NA(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride);

// Prediction error (sum of absolute differences against the target):
// (reference, target, referenceStride, targetStride). At most 256 x 255
// (16x16) or 128 x 255 (16x8); never wraps.
int SSE2_GetInter16x16_x_y_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride);
int SSE2_GetInter16x16_y_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride);
int SSE2_GetInter16x16_x_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride);
int SSE2_Copy16x16NA_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride);
int SSE2_GetInter16x8_x_y_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride);
int SSE2_GetInter16x8_y_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride);
int SSE2_GetInter16x8_x_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride);
int SSE2_Copy16x8NA_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride);
// 8x8 (the refinement of 8x8 block vectors): at most 64 x 255.
int SSE2_GetInter8x8_x_y_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride);
int SSE2_GetInter8x8_y_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride);
int SSE2_GetInter8x8_x_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride);
int SSE2_Copy8x8NA_E(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride);

// Two-reference 16x16 error (motion/halfpel_kernels.h, GetPairError16x16):
// each reference read under its half-pel table entry (entries: first << 2
// | second), the two predictions averaged rounding up, summed against the
// target, which must start on a 16-byte boundary (16 samples a row); stops
// where the twin does once the running sum reaches limit.
int SSE2_GetPairError16x16(const uint8_t* ref1, const uint8_t* ref2, const uint8_t* target, int refStride,
                           int entries, int limit);

// The four neighbours of a pair's moving vector (motion/halfpel_kernels.h,
// GetPairNeighbourErrors16x16): stops where the twin does, once all four
// running sums reach limit.
void SSE2_GetPairNeighbourErrors16x16(const uint8_t* fixed, const uint8_t* moving, const uint8_t* target,
                                      int refStride, int entries, int limit, int* errors);

// Whole-sample 16x16 error up to a limit (motion/halfpel_kernels.h,
// GetWholeError16x16): stops where the twin does once the running sum
// reaches limit.
int SSE2_GetWholeError16x16(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride, int limit);
// The half-sample 16x16 errors up to a limit (GetInter16x16_x_y_UpTo,
// _y_UpTo, _x_UpTo): stop where their twins do.
int SSE2_GetInter16x16_x_y_UpTo(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                                int limit);
int SSE2_GetInter16x16_y_UpTo(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                              int limit);
int SSE2_GetInter16x16_x_UpTo(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                              int limit);

// One whole-sample step of the macroblock walk (motion/halfpel_kernels.h,
// WholeSampleStep16x16): the neighbour taken and its error as the portable
// step has them; the neighbours' measures stop where they may (the errors
// of neighbours not taken never show), four open ones in one pass.
int SSE2_WholeSampleStep16x16(const uint8_t* centre, const uint8_t* target, int refStride, int targetStride,
                                 int step, int limit, int bias, unsigned mask, int* error);
// One half-sample step of the macroblock walk (motion/halfpel_kernels.h,
// HalfSampleStep16x16): likewise, three or four open neighbours in one
// pass.
int SSE2_HalfSampleStep16x16(const uint8_t* base, const uint8_t* target, int refStride, int targetStride, int parity,
                             int limit, int bias, unsigned mask, int* error);

// The whole-sample errors of a 16x16 block's four 8x8 quarters
// (motion/halfpel_kernels.h, GetQuarterErrors16x16).
void SSE2_GetQuarterErrors16x16(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                                int errors[4]);

// Mean-adjusted 16x16 error up to a limit (motion/halfpel_kernels.h,
// GetMeanAdjustedError16x16): the target moved by its rounded mean
// difference to the reference (wrapping in 8 bits), measured against the
// reference; stops where the twin does once the running sum reaches limit.
int SSE2_GetMeanAdjustedError16x16(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                                   int limit);

#endif  // SIMD_HALFPEL_SSE2_H
