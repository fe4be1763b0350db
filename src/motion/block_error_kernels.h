// Block error family: sums of absolute differences of byte and 16-bit
// blocks, the window and grid errors of the motion search, the
// two-reference error, the residual error measure and the frame quality.
#ifndef MOTION_BLOCK_ERROR_KERNELS_H
#define MOTION_BLOCK_ERROR_KERNELS_H

#include <cstdint>

#include "base/kernel_family.h"

// Signatures.
// 8x8, 4x4 and HQ errors of two blocks; Get8x8in56x56Error takes a block
// and a window position whose rows are 56 apart.
using BlockPairErrorFn = int(const uint8_t* a, const uint8_t* b);
using InterpolatedErrorFn = int(const uint8_t* target, const uint8_t* first, const uint8_t* second);
using ShortPairErrorFn = int(const int16_t* a, const int16_t* b);
using StoredErrorFn = int(const int16_t* block);
using CountResidualErrorFn = int(const int16_t* a, const int16_t* b, const int16_t* c, int* largest);
using WindowErrorBFn = int(const uint8_t* target, const uint8_t* window, const uint8_t* second);
using GridErrorFn = int(const uint8_t* grid, const uint8_t* block, int dx, int dy);
using GridErrorBFn = int(const uint8_t* grid, const uint8_t* target, const uint8_t* second, int dx, int dy);
using FrameQualityFn = double(const uint8_t* plane1, const uint8_t* unused1a, const uint8_t* unused1b,
                              const uint8_t* plane2, const uint8_t* unused2a, const uint8_t* unused2b,
                              int width, int height);

// Dispatch pointers.
extern StoredErrorFn* GetStoredError;
extern BlockPairErrorFn* Get4x4in4x4Error;
extern BlockPairErrorFn* Get8x8in8x8Error;
extern ShortPairErrorFn* Get8x8in8x8ErrorShort;
extern BlockPairErrorFn* Get8x8in56x56Error;
extern WindowErrorBFn* Get8x8in56x56ErrorB;
extern GridErrorBFn* Get17x17in8x8ErrorB;
extern GridErrorFn* Get17x17in8x8Error;
extern GridErrorFn* Get33x33in16x16Error;
extern GridErrorBFn* Get33x33in16x16ErrorB;
extern FrameQualityFn* GetFrameQuality;
extern CountResidualErrorFn* CountResidualError;
extern BlockPairErrorFn* Get8x8in8x8ErrorHQ;
extern InterpolatedErrorFn* GetInterpolatedError;

// Portable kernels (the window and grid errors, HQ and the frame quality
// are in window_error_kernels.cpp).
StoredErrorFn C_GetStoredError;
BlockPairErrorFn C_Get4x4in4x4Error;
BlockPairErrorFn C_Get8x8in8x8Error;
ShortPairErrorFn C_Get8x8in8x8ErrorShort;
BlockPairErrorFn C_Get8x8in56x56Error;
WindowErrorBFn C_Get8x8in56x56ErrorB;
GridErrorBFn C_Get17x17in8x8ErrorB;
GridErrorFn C_Get17x17in8x8Error;
GridErrorFn C_Get33x33in16x16Error;
GridErrorBFn C_Get33x33in16x16ErrorB;
FrameQualityFn C_GetFrameQuality;
CountResidualErrorFn C_CountResidualError;
BlockPairErrorFn C_Get8x8in8x8ErrorHQ;
InterpolatedErrorFn C_GetInterpolatedError;

// Installs the family for an instruction-set mask (base/cpu_flags.h).
void BlockErrorKernelsInit(uint32_t mask);
const KernelFamily& BlockErrorKernelFamily();

#endif  // MOTION_BLOCK_ERROR_KERNELS_H
