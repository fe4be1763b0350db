// Block transfer family: moving samples between planes and contiguous work
// blocks, residual make and add, the two-reference average, regrouping of
// 64-entry coefficient blocks, and the small copy and idle helpers.
//
// Planes are 8-bit with the stride given; coefficient blocks are 64 signed
// 16-bit values in raster order, 16-byte aligned.
#ifndef MOTION_BLOCK_TRANSFER_KERNELS_H
#define MOTION_BLOCK_TRANSFER_KERNELS_H

#include <cstdint>

#include "base/kernel_family.h"

// Signatures.
using MemsetFn = void*(void* destination, int value, int length);
using Copy64ShortFn = void(int16_t* destination, const int16_t* source);
using Clear64ShortFn = void(int16_t* block);
// (plane, out, stride): 16x16, 16x8 and 8x8 fetches.
using BlockGetFn = void(const uint8_t* plane, uint8_t* out, int stride);
// (plane, block, stride): 8x8 store.
using BlockPutFn = void(uint8_t* plane, const uint8_t* block, int stride);
// (out, plane, stride): 4x4, 10x10 and 8x8-into-10x10 fetches.
using BlockGetOutFirstFn = void(uint8_t* out, const uint8_t* plane, int stride);
// (block, plane, stride): 4x4 and 10x10 stores.
using BlockPutBlockFirstFn = void(const uint8_t* block, uint8_t* plane, int stride);
// 17x17 half-sample grid of the 8x8 block at plane.
using Interpolated17x17Fn = void(const uint8_t* plane, uint8_t* grid, int stride);
using Block8x8InterFn = void(uint8_t* plane, const uint8_t* a, const uint8_t* b, int stride);
using Add8x8ResidualFn = void(uint8_t* plane, const int16_t* residual, int stride);
using Put10x10MacroFn = void(const uint8_t* topLeft, const uint8_t* topRight, const uint8_t* bottomLeft,
                             const uint8_t* bottomRight, const uint8_t* u, const uint8_t* v, uint8_t* planeY,
                             uint8_t* planeU, uint8_t* planeV, int lumaStride);
using Get10x10MacroFn = void(uint8_t* topLeft, uint8_t* topRight, uint8_t* bottomLeft, uint8_t* bottomRight,
                             uint8_t* u, uint8_t* v, const uint8_t* planeY, const uint8_t* planeU,
                             const uint8_t* planeV, int lumaStride);
using Get8x8toShortFn = void(const uint8_t* plane, int16_t* out, int stride);
using Get8x8ResidualFn = void(const int16_t* in, const uint8_t* plane, int16_t* out, int stride);
// Get8x8toShort that also returns the block's variance statistic
// (64 sum x^2 - (sum x)^2 + 2048) / 4096 + 1: the block analysis reads both
// for every block.
using Get8x8toShortVarianceFn = int(const uint8_t* plane, int16_t* out, int stride);
// The residual source - prediction of two 8x8 plane blocks at one stride
// (what Get8x8Residual forms from the fetched source) with its sum of
// squares: at most 64 x 255^2, so exact in 32 bits.
using Get8x8ResidualMSEFn = int(const uint8_t* source, const uint8_t* prediction, int16_t* out, int stride);
// Both in one pass over the source samples, for a predicted block whose
// source block itself is seldom wanted (only if it turns intra): the
// residual and its sum of squares (*energy) as Get8x8ResidualMSE forms
// them, and the source's variance statistic as Get8x8toShortVariance
// returns it, without storing the source.
using Get8x8ResidualVarianceFn = int(const uint8_t* source, const uint8_t* prediction, int16_t* residual,
                                     int stride, int* energy);
// Get8x8ResidualVariance of two side-by-side blocks (the 16x8 area at
// source and prediction): block 0 at columns 0..7, block 1 at 8..15, their
// residuals at residuals and residuals + 64, energies[i] and activities[i]
// as block i's. A 16-sample row is one load, and the two blocks' totals
// come out of one fold.
using Get16x8ResidualVarianceFn = void(const uint8_t* source, const uint8_t* prediction, int16_t* residuals,
                                       int stride, int* energies, int* activities);
// Get16x8ResidualVariance of a 16x16 area's upper eight rows (residuals at
// upper, upper + 64) and lower eight (at lower, lower + 64) in one call: the
// block analysis forms a macroblock's four blocks together, and one call
// sets up and folds once for the four. energies[i] and activities[i] are
// upper-left, upper-right, lower-left, lower-right's.
using Get16x16ResidualVarianceFn = void(const uint8_t* source, const uint8_t* prediction, int16_t* upper,
                                        int16_t* lower, int stride, int* energies, int* activities);
using MakeGrayBlockFn = void(int16_t* out, const int16_t* in);
using PutInterlacedIntraFn = void(uint8_t* top, uint8_t* bottom, const uint8_t* block, int stride);
using AddResidualInterlacedFn = void(uint8_t* top, uint8_t* bottom, const int16_t* residual, int stride);
using MakeProgressiveFn = void(int16_t* a, int16_t* b);
using LumaCompensateFn = int(int16_t* out, const int16_t* in, int useGrey);
// ProgressiveDiff and InterlaceDiff.
using LineDiffFn = void(int16_t* out, const int16_t* a, const int16_t* b);
// The sums of squares of ProgressiveDiff(a, b) and of InterlaceDiff(a, b)
// (lines two apart and neighbouring lines of a vertical block pair), each at
// most INT32_MAX: the frame-or-field choice compares the two.
using FieldLineEnergiesFn = void(const int16_t* a, const int16_t* b, int* progressive, int* interlaced);
using CopyPixelsFn = void(uint8_t* destination, const uint8_t* source, int count);
using CodecIdleFn = void();

// Dispatch pointers.
extern MemsetFn* memset_bbc;
extern Copy64ShortFn* Copy64Short;
extern BlockGetOutFirstFn* Get10x10Block;
extern BlockPutBlockFirstFn* Put10x10Block;
extern BlockPutBlockFirstFn* Put10x10BlockNC;
extern BlockGetOutFirstFn* Get8x8to10x10Block;
extern BlockGetOutFirstFn* Get4x4Block;
extern BlockPutBlockFirstFn* Put4x4Block;
extern BlockGetFn* Get8x8Block;
extern BlockPutFn* Put8x8Block;
extern Interpolated17x17Fn* GetInterpolated17x17;
extern Block8x8InterFn* Block8x8Inter;
extern Add8x8ResidualFn* Add8x8Residual;
extern Put10x10MacroFn* Put10x10Macro;
extern Get10x10MacroFn* Get10x10Macro;
extern Get8x8toShortFn* Get8x8toShort;
extern Get8x8ResidualFn* Get8x8Residual;
extern Get8x8toShortVarianceFn* Get8x8toShortVariance;
extern Get8x8ResidualMSEFn* Get8x8ResidualMSE;
extern Get8x8ResidualVarianceFn* Get8x8ResidualVariance;
extern Get16x8ResidualVarianceFn* Get16x8ResidualVariance;
extern Get16x16ResidualVarianceFn* Get16x16ResidualVariance;
extern MakeGrayBlockFn* MakeGrayBlock;
extern Clear64ShortFn* Clear64Short;
extern PutInterlacedIntraFn* PutInterlaced_Intra;
extern AddResidualInterlacedFn* AddResidualInterlaced;
extern MakeProgressiveFn* MakeProgressive;
extern LumaCompensateFn* LumaCompensate;
extern LineDiffFn* InterlaceDiff;
extern LineDiffFn* ProgressiveDiff;
extern FieldLineEnergiesFn* FieldLineEnergies;
extern BlockGetFn* Get16x16Block;
extern BlockGetFn* Get16x8Block;
extern CopyPixelsFn* Copy_pixels;
extern CodecIdleFn* CodecIdle;

// Portable kernels. memset_bbc starts at C_memset, Put10x10BlockNC shares
// C_Put10x10Block.
MemsetFn C_memset;
Copy64ShortFn C_Copy64Short;
BlockGetOutFirstFn C_Get10x10Block;
BlockPutBlockFirstFn C_Put10x10Block;
BlockGetOutFirstFn C_Get8x8to10x10Block;
BlockGetOutFirstFn C_Get4x4Block;
BlockPutBlockFirstFn C_Put4x4Block;
BlockGetFn C_Get8x8Block;
BlockPutFn C_Put8x8Block;
Interpolated17x17Fn C_GetInterpolated17x17;  // in search_window_kernels.cpp
Block8x8InterFn C_Block8x8Inter;
Add8x8ResidualFn C_Add8x8Residual;
Put10x10MacroFn C_Put10x10Macro;
Get10x10MacroFn C_Get10x10Macro;
Get8x8toShortFn C_Get8x8toShort;
Get8x8ResidualFn C_Get8x8Residual;
Get8x8toShortVarianceFn C_Get8x8toShortVariance;
Get8x8ResidualMSEFn C_Get8x8ResidualMSE;
Get8x8ResidualVarianceFn C_Get8x8ResidualVariance;
Get16x8ResidualVarianceFn C_Get16x8ResidualVariance;
Get16x16ResidualVarianceFn C_Get16x16ResidualVariance;
MakeGrayBlockFn C_MakeGrayBlock;
Clear64ShortFn C_Clear64Short;
PutInterlacedIntraFn C_PutInterlaced_Intra;
AddResidualInterlacedFn C_AddResidualInterlaced;
MakeProgressiveFn C_MakeProgressive;
LumaCompensateFn C_LumaCompensate;
LineDiffFn C_InterlaceDiff;
LineDiffFn C_ProgressiveDiff;
FieldLineEnergiesFn C_FieldLineEnergies;
BlockGetFn C_Get16x16Block;
BlockGetFn C_Get16x8Block;
CopyPixelsFn C_Copy_pixels;
CodecIdleFn C_CodecIdle;

// Installs the family for an instruction-set mask (base/cpu_flags.h).
void BlockTransferKernelsInit(uint32_t mask);
const KernelFamily& BlockTransferKernelFamily();

#endif  // MOTION_BLOCK_TRANSFER_KERNELS_H
