// Region error family: the error of a whole 32x32 region of the picture
// (four columns and four rows of 8x8 blocks) under one half-sample rule, in
// one call, for the 32x32 region search. The region search only asks
// whether a candidate beats a bound, so the kernels stop early once that
// is settled.
//
// The reference pointer addresses the sample at the rounded-up position,
// as in the half-pel family (motion/halfpel_kernels.h): a horizontal half
// averages it with the sample to its left, a vertical half with the sample
// above, the diagonal the two rounded horizontal averages of the row above
// and of its own row, every average rounding halves up. The target is read
// where it lies (the picture's own rows at targetStride), not copied out.
//
// Contract of the result, with S the sum of absolute differences over the
// 1024 samples (at most 1024 x 255, so it never wraps):
//   - S <= limit: S exactly;
//   - S > limit: some value greater than limit (S, or the running sum
//     where it stopped: it is compared with the limit after each band of
//     4 rows).
// S is the sum of the sixteen 8x8 errors that getErrBlock8x8 gives for the
// region's blocks under the same entry, whatever order they are added in.
#ifndef MOTION_REGION_ERROR_KERNELS_H
#define MOTION_REGION_ERROR_KERNELS_H

#include <cstdint>

#include "base/kernel_family.h"

using RegionErrorFn = int(const uint8_t* reference, const uint8_t* target, int referenceStride, int targetStride,
                          int limit);

// Dispatch pointers and portable kernels: diagonal, vertical, horizontal
// and whole-sample rules.
extern RegionErrorFn* GetRegionError32x32_x_y;
extern RegionErrorFn* GetRegionError32x32_y;
extern RegionErrorFn* GetRegionError32x32_x;
extern RegionErrorFn* GetRegionError32x32;
RegionErrorFn C_GetRegionError32x32_x_y;
RegionErrorFn C_GetRegionError32x32_y;
RegionErrorFn C_GetRegionError32x32_x;
RegionErrorFn C_GetRegionError32x32;

// By half-pel table entry (HalfPelEntry): 0 diagonal, 1 vertical,
// 2 horizontal, 3 whole-sample. Starts at the portable kernels;
// RegionErrorKernelsInit refills it from the installed pointers.
extern RegionErrorFn* getRegionError32x32[4];

// Installs the family for an instruction-set mask (base/cpu_flags.h), then
// copies the installed pointers into the table.
void RegionErrorKernelsInit(uint32_t mask);
const KernelFamily& RegionErrorKernelFamily();

#endif  // MOTION_REGION_ERROR_KERNELS_H
