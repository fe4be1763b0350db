// Motion-search family: the vertical-lag windows of the search, the
// 8x8-in-window fetch, the vector searches, block and vector means, the
// interlace test and the mean-adjusted macroblock.
#ifndef MOTION_MOTION_SEARCH_KERNELS_H
#define MOTION_MOTION_SEARCH_KERNELS_H

#include <cstdint>

#include "base/kernel_family.h"

// Signatures.
using FillVerticalLagFn = void(const uint8_t* plane, uint8_t* lag, int stride, int rows);
using NextVerticalLagFn = void(int blockColumn, const uint8_t* plane, uint8_t* lag, int stride, int rows);
using WindowBlockFn = void(const uint8_t* window, uint8_t* out, int x, int y);
using FindMVector8x8Fn = int(const uint8_t* block, const uint8_t* window, int* x, int* y);
using FindMVector8x8BFn = int(const uint8_t* target, const uint8_t* window, const uint8_t* second, int* x,
                              int* y);
using GetAverage8x8Fn = int(const uint8_t* block);
using GetAverageMVFn = int(int a, int b, int c, int d);
using CheckBlockInterlacedFn = int(const uint8_t* block);
using GetDCAdjustedFn = void(uint8_t* block, const uint8_t* reference);

// Dispatch pointers.
extern FillVerticalLagFn* FillVerticalLag;
extern FillVerticalLagFn* FillVerticalLag56x56;
extern WindowBlockFn* Get8x8From56x56BlockNew;
extern NextVerticalLagFn* NextVerticalLag;
extern NextVerticalLagFn* NextVerticalLag56x56;
extern FindMVector8x8BFn* FindMVector8x8B;
extern FindMVector8x8Fn* FindMVector8x8;
extern GetAverage8x8Fn* GetAverage8x8;
extern GetAverageMVFn* GetAverageMV;
extern CheckBlockInterlacedFn* CheckBlockInterlaced;
extern GetDCAdjustedFn* GetDC_Ajusted16x16;

// Portable kernels (the lag windows, the 56-wide fetch and the two 8x8
// searches are in search_window_kernels.cpp, with the plain functions
// around them in search_window_kernels.h). The lag buffer of the 32-wide
// form holds 12 + rows + 12 rows of 32 bytes, the 56-wide form 24 + rows +
// 24 rows of 56; the searches write window positions 0..47 (24: no
// displacement) and return the error.
FillVerticalLagFn C_FillVerticalLag;
FillVerticalLagFn C_FillVerticalLag56x56;
WindowBlockFn C_Get8x8From56x56BlockNew;
NextVerticalLagFn C_NextVerticalLag;
NextVerticalLagFn C_NextVerticalLag56x56;
FindMVector8x8BFn C_FindMVector8x8B;
FindMVector8x8Fn C_FindMVector8x8;
GetAverage8x8Fn C_GetAverage8x8;
GetAverageMVFn C_GetAverageMV;
CheckBlockInterlacedFn C_CheckBlockInterlaced;
GetDCAdjustedFn C_GetDC_Ajusted16x16;

// Installs the family for an instruction-set mask (base/cpu_flags.h).
void MotionSearchKernelsInit(uint32_t mask);
const KernelFamily& MotionSearchKernelFamily();

// Motion-search support without a dispatch pointer: the sum over the 64
// samples of an 8x8 block of |sample - mean|.
int MV_GetAvarageError8x8(const uint8_t* block, int mean);

#endif  // MOTION_MOTION_SEARCH_KERNELS_H
