// Half-pel prediction family: copy, horizontal, vertical and diagonal
// half-sample prediction of 16x16, 16x8, 8x8, 8x4 and 4x4 blocks, the forms that
// compare with a target instead (suffix _E, sum of absolute differences),
// and the four-entry tables that pick a kernel by vector parity.
//
// The reference pointer addresses the sample at the rounded-up position: a
// horizontal half averages it with the sample to its left, a vertical half
// with the sample above.
#ifndef MOTION_HALFPEL_KERNELS_H
#define MOTION_HALFPEL_KERNELS_H

#include <cstdint>

#include "base/kernel_family.h"

// Signatures.
using InterpolateFn = void(const uint8_t* reference, uint8_t* destination, int referenceStride,
                           int destinationStride);
// The 4x4 chroma prediction of a U block and of the V block at the same
// place: the InterpolateFn of the same name on U, then on V (both
// references at referenceStride, both destinations at destinationStride;
// no destination overlaps a reference).
using InterpolatePairFn = void(const uint8_t* referenceU, const uint8_t* referenceV, uint8_t* destinationU,
                               uint8_t* destinationV, int referenceStride, int destinationStride);
using InterpolateErrorFn = int(const uint8_t* reference, const uint8_t* target, int referenceStride,
                               int targetStride);
// The two-reference error of the pair search: each reference pointer is a
// half-pel table entry's (HalfPelEntry) position in its plane, both planes
// at referenceStride, the entries passed together as firstEntry << 2 |
// secondEntry; the sum of absolute differences between the target and the
// rounded-up average of the two 16x16 predictions, exactly what predicting
// both with getBlock16x16 and comparing with GetInterpolatedError gives,
// without the two prediction buffers. The target is the search's
// macroblock: 16 samples a row, starting on a 16-byte boundary (the vector
// kernels read it with aligned loads). Six arguments, all in registers: a
// vector kernel only picks the form for the two entries and jumps.
// The search only asks whether a pair beats a bound: after rows 4, 8 and
// 12 a running sum that has reached `limit` is returned as it stands. A
// result below limit is the whole error; one at or above it is a part of
// the error (so the error is at least that). Both forms stop at the same
// rows, so they return the same value.
using PairErrorFn = int(const uint8_t* first, const uint8_t* second, const uint8_t* target, int referenceStride,
                        int entries, int limit);
// The four neighbours of one vector of a pair in one call, for the pair
// search's half-sample walk: `moving` is the rounded-up sample of a vector
// of table entry entries >> 2, `fixed` the other vector's (entry
// entries & 3); errors[0..3] get the pair errors with the moving vector
// stepped half a sample left, right, up and down (its entry and sample
// worked out as the search works them out). Measured row by row together:
// after rows 4, 8 and 12, once all four running sums have reached `limit`
// the four sums are returned as they stand (then none is below the
// limit); otherwise the four whole errors.
using PairNeighboursFn = void(const uint8_t* fixed, const uint8_t* moving, const uint8_t* target,
                              int referenceStride, int entries, int limit, int* errors);
// The whole-sample 16x16 error (Copy16x16NA_E) measured up to a limit, for
// the macroblock walk's whole-sample steps, which only ask whether a
// neighbour beats a bound: after rows 4, 8 and 12 a running sum that has
// reached `limit` is returned as it stands, as GetPairError16x16 does.
using LimitedErrorFn = int(const uint8_t* reference, const uint8_t* target, int referenceStride, int targetStride,
                           int limit);
// One whole-sample step of the macroblock walk: the 16x16 blocks at
// centre - step (neighbour 0), centre + step (1), centre - step rows (2)
// and centre + step rows (3), those whose bit is set in `mask`, measured in
// that order as GetWholeError16x16 measures them, each against the limit
// as it stands: a neighbour whose error e is below it is taken, and the
// limit becomes e - bias (bias >= 0). Returns the last neighbour taken,
// its error in *error, or -1 (*error left as it is). One call a step
// instead of one a neighbour.
using WholeStepFn = int(const uint8_t* centre, const uint8_t* target, int referenceStride, int targetStride,
                         int step, int limit, int bias, unsigned mask, int* error);
// One half-sample step of the macroblock walk from a centre (bx, by): the
// 16x16 blocks of its neighbours (bx - 1, by) (neighbour 0), (bx + 1, by)
// (1), (bx, by - 1) (2) and (bx, by + 1) (3), each read at its rounded-up
// sample under its half-pel entry and measured up to the limit as
// getErrUpTo16x16 measures it, in that order, taken as WholeStepFn takes
// them. `base` is the sample at the centre rounded down, (bx >> 1, by >> 1),
// and `parity` is (bx & 1) | (by & 1) << 1: the left and right neighbours
// share a row and a rule, the upper and lower ones a column and a rule.
// Bits 0-3 of `mask` name the neighbours measured; of those, a neighbour
// whose bit 4 + d is set as well is measured only once an earlier one of
// the step was taken (the walk's best vector itself, when it is one of the
// neighbours: it never beats itself, and once another is taken it is an
// ordinary candidate again).
using HalfStepFn = int(const uint8_t* base, const uint8_t* target, int referenceStride, int targetStride,
                       int parity, int limit, int bias, unsigned mask, int* error);
// The whole-sample errors of the four 8x8 quarters of a 16x16 block, in
// raster order (upper left, upper right, lower left, lower right): each is
// what Copy8x8NA_E gives for its quarter. The split search measures the
// zero vector of a macroblock's four blocks with one call.
using QuarterErrorsFn = void(const uint8_t* reference, const uint8_t* target, int referenceStride,
                             int targetStride, int errors[4]);
// The macroblock search's mean-adjusted zero vector, also a LimitedErrorFn:
// the 16x16 error against the reference of the target moved by its mean
// difference to the reference, d = ((S >> 7) + 1) >> 1 with S the sum of
// target - reference over the block (the mean rounded to nearest, halves
// up). Each moved sample is (t - d) mod 256: the move wraps in 8 bits and
// is not clamped. Measured up to the limit as GetWholeError16x16 is; the
// target is read, not moved in place. Exactly what copying the reference
// block out (Get16x16Block), moving the target by GetDC_Ajusted16x16 and
// measuring it with Copy16x16NA_E gives, in one pass over each block for
// the sum and one for the error.

// Dispatch pointers and portable kernels: prediction.
extern InterpolateFn* Copy8x8NA;
extern InterpolateFn* GetInter8x8_x_y;
extern InterpolateFn* GetInter8x8_y;
extern InterpolateFn* GetInter8x8_x;
extern InterpolateFn* Copy8x4NA;
extern InterpolateFn* GetInter8x4_x_y;
extern InterpolateFn* GetInter8x4_y;
extern InterpolateFn* GetInter8x4_x;
extern InterpolateFn* Copy4x4NA;
extern InterpolateFn* GetInter4x4_x_y;
extern InterpolateFn* GetInter4x4_y;
extern InterpolateFn* GetInter4x4_x;
extern InterpolateFn* GetInter16x16_x_y;
extern InterpolateFn* GetInter16x16_y;
extern InterpolateFn* GetInter16x16_x;
extern InterpolateFn* Copy16x16NA;
extern InterpolateFn* GetInter16x8_x_y;
extern InterpolateFn* GetInter16x8_y;
extern InterpolateFn* GetInter16x8_x;
extern InterpolateFn* Copy16x8NA;
InterpolateFn C_Copy8x8NA;
InterpolateFn C_GetInter8x8_x_y;
InterpolateFn C_GetInter8x8_y;
InterpolateFn C_GetInter8x8_x;
InterpolateFn C_Copy8x4NA;
InterpolateFn C_GetInter8x4_x_y;
InterpolateFn C_GetInter8x4_y;
InterpolateFn C_GetInter8x4_x;
InterpolateFn C_Copy4x4NA;
InterpolateFn C_GetInter4x4_x_y;
InterpolateFn C_GetInter4x4_y;
InterpolateFn C_GetInter4x4_x;
extern InterpolatePairFn* Copy4x4NA_UV;
extern InterpolatePairFn* GetInter4x4_x_y_UV;
extern InterpolatePairFn* GetInter4x4_y_UV;
extern InterpolatePairFn* GetInter4x4_x_UV;
InterpolatePairFn C_Copy4x4NA_UV;
InterpolatePairFn C_GetInter4x4_x_y_UV;
InterpolatePairFn C_GetInter4x4_y_UV;
InterpolatePairFn C_GetInter4x4_x_UV;
// The chroma pair of two horizontally neighbouring 4x4 blocks of one
// vector: an 8x4 block of U and of V with the 4x4 chroma rules (not the
// luma rules of the 8x4 field kernels above).
extern InterpolatePairFn* Copy8x4NA_UV;
extern InterpolatePairFn* GetInter8x4_x_y_UV;
extern InterpolatePairFn* GetInter8x4_y_UV;
extern InterpolatePairFn* GetInter8x4_x_UV;
InterpolatePairFn C_Copy8x4NA_UV;
InterpolatePairFn C_GetInter8x4_x_y_UV;
InterpolatePairFn C_GetInter8x4_y_UV;
InterpolatePairFn C_GetInter8x4_x_UV;
InterpolateFn C_GetInter16x16_x_y;
InterpolateFn C_GetInter16x16_y;
InterpolateFn C_GetInter16x16_x;
InterpolateFn C_Copy16x16NA;
InterpolateFn C_GetInter16x8_x_y;
InterpolateFn C_GetInter16x8_y;
InterpolateFn C_GetInter16x8_x;
InterpolateFn C_Copy16x8NA;

// Dispatch pointers and portable kernels: prediction error.
extern InterpolateErrorFn* Copy8x8NA_E;
extern InterpolateErrorFn* GetInter8x8_x_y_E;
extern InterpolateErrorFn* GetInter8x8_y_E;
extern InterpolateErrorFn* GetInter8x8_x_E;
extern InterpolateErrorFn* GetInter16x16_x_y_E;
extern InterpolateErrorFn* GetInter16x16_y_E;
extern InterpolateErrorFn* GetInter16x16_x_E;
extern InterpolateErrorFn* Copy16x16NA_E;
extern InterpolateErrorFn* GetInter16x8_x_y_E;
extern InterpolateErrorFn* GetInter16x8_y_E;
extern InterpolateErrorFn* GetInter16x8_x_E;
extern InterpolateErrorFn* Copy16x8NA_E;
InterpolateErrorFn C_Copy8x8NA_E;
InterpolateErrorFn C_GetInter8x8_x_y_E;
InterpolateErrorFn C_GetInter8x8_y_E;
InterpolateErrorFn C_GetInter8x8_x_E;
InterpolateErrorFn C_GetInter16x16_x_y_E;
InterpolateErrorFn C_GetInter16x16_y_E;
InterpolateErrorFn C_GetInter16x16_x_E;
InterpolateErrorFn C_Copy16x16NA_E;
InterpolateErrorFn C_GetInter16x8_x_y_E;
InterpolateErrorFn C_GetInter16x8_y_E;
InterpolateErrorFn C_GetInter16x8_x_E;
InterpolateErrorFn C_Copy16x8NA_E;
extern PairErrorFn* GetPairError16x16;
PairErrorFn C_GetPairError16x16;
extern PairNeighboursFn* GetPairNeighbourErrors16x16;
PairNeighboursFn C_GetPairNeighbourErrors16x16;
extern LimitedErrorFn* GetWholeError16x16;
LimitedErrorFn C_GetWholeError16x16;
// The half-sample 16x16 errors (GetInter16x16_x_y_E, _y_E, _x_E) measured
// up to a limit as GetWholeError16x16 measures it, for the walk's
// half-sample steps and the candidate tests, which only ask whether a
// candidate beats a bound.
extern LimitedErrorFn* GetInter16x16_x_y_UpTo;
extern LimitedErrorFn* GetInter16x16_y_UpTo;
extern LimitedErrorFn* GetInter16x16_x_UpTo;
LimitedErrorFn C_GetInter16x16_x_y_UpTo;
LimitedErrorFn C_GetInter16x16_y_UpTo;
LimitedErrorFn C_GetInter16x16_x_UpTo;
extern WholeStepFn* WholeSampleStep16x16;
WholeStepFn C_WholeSampleStep16x16;
extern HalfStepFn* HalfSampleStep16x16;
HalfStepFn C_HalfSampleStep16x16;
// The half-sample step with each neighbour measured by byEntry[its half-pel
// entry] (the portable step passes the portable limited errors; a test may
// pass a table it scripts).
int HalfSampleStepWith(LimitedErrorFn* const byEntry[4], const uint8_t* base, const uint8_t* target,
                       int referenceStride, int targetStride, int parity, int limit, int bias, unsigned mask,
                       int* error);
extern QuarterErrorsFn* GetQuarterErrors16x16;
QuarterErrorsFn C_GetQuarterErrors16x16;
extern LimitedErrorFn* GetMeanAdjustedError16x16;
LimitedErrorFn C_GetMeanAdjustedError16x16;

// Half-pel kernel tables. For a vector with horizontal half-pel bit hx and
// vertical bit hy the entry is (hy * 2 + hx) ^ 3: 0 diagonal, 1 vertical,
// 2 horizontal, 3 whole-pel copy. They start at the portable kernels and
// HalfPelKernelsInit refills them from the installed pointers.
extern InterpolateFn* getBlock8x8[4];
extern InterpolateFn* getBlock4x4[4];
extern InterpolatePairFn* getBlock4x4UV[4];
extern InterpolatePairFn* getBlock8x4UV[4];
extern InterpolateFn* getBlock8x4[4];
extern InterpolateFn* getBlock16x16[4];
// Two horizontally neighbouring 8x8 blocks of one vector in one fetch.
extern InterpolateFn* getBlock16x8[4];
extern InterpolateErrorFn* getErrBlock8x8[4];
extern InterpolateErrorFn* getErrBlock16x16[4];
extern InterpolateErrorFn* getErrBlock16x8[4];
// The 16x16 errors up to a limit by the same entry: the three above and
// GetWholeError16x16.
extern LimitedErrorFn* getErrUpTo16x16[4];

inline int HalfPelEntry(int vx, int vy) { return (((vy & 1) << 1) | (vx & 1)) ^ 3; }

// Installs the family for an instruction-set mask (base/cpu_flags.h), then
// copies the installed pointers into the tables.
void HalfPelKernelsInit(uint32_t mask);
const KernelFamily& HalfPelKernelFamily();

#endif  // MOTION_HALFPEL_KERNELS_H
