// Block up-scalers (a 10x10 block into the four 8x8 quarters of a 16x16
// block), the masked half-size sub-sampler, plain channel sub- and
// up-samplers and the vertical two-band split with its field interleaving,
// and a median impulse filter. The channel kernels behind the dispatch
// pointers SubsampleChannel, UpsampleChannel, MakeWave and InverseWave are
// declared in edge_filter_kernels.h. Nothing in the coder calls these; they
// allocate what they need from the heap, sized from their arguments, and
// read only inside the planes they are given.
#ifndef MOTION_BLOCK_RESAMPLERS_H
#define MOTION_BLOCK_RESAMPLERS_H

#include <cstdint>

#include "motion/post_filters.h"

// 2x up-scalers of a 10x10 block into four 10x10-layout outputs (top-left,
// top-right, bottom-left, bottom-right quarter): columns 1..8 of rows 0..9
// of each are written, rows 1..8 with the result and rows 0 and 9 with 0.
using BlockUpscalerFn = void(const uint8_t* block, uint8_t* q0, uint8_t* q1, uint8_t* q2, uint8_t* q3);
BlockUpscalerFn ScaleBlock_10X10_X2_UP_HB_C;
BlockUpscalerFn ScaleBlock_10X10_X2_UP_LB_C;
BlockUpscalerFn ScaleBlock_10X10_X2_4_UP_C;
BlockUpscalerFn ScaleBlock_10X10_X2_4_UP_LB_C;
BlockUpscalerFn ScaleBlock_10X10_X2_4_UP_MI_C;
BlockUpscalerFn ScaleBlock_10X10_X2_SelectMethod;
// One direction only: rows 1..8 (all ten columns) of top and bottom, or
// columns 1..8 (all ten rows) of left and right.
void C_Scale2Block_10X10_X2_UPV(const uint8_t* block, uint8_t* top, uint8_t* bottom);
void C_Scale2Block_10X10_X2_UPH(const uint8_t* block, uint8_t* left, uint8_t* right);

// One output of an up-scaler: its taps (row of the 10x10 block, weight).
struct UpscaleTap {
  int8_t row;
  int8_t weight;
};
struct UpscaleCombination {
  UpscaleTap taps[6];
  int count;
};
// The 16 combinations of each weight set, and their shifts (12 for the
// 64-weight sets, 8 for the 16-weight ones applied in both directions).
enum class UpscaleSet { kHB, kLB, kFourTap, kFourTapLB, kFourTapMI };
const UpscaleCombination* UpscaleCombinations(UpscaleSet set);

// Masked sub-sampler (process-wide tables).
extern int32_t FilterAdaptiveTablePre[kAdaptiveTableWords];
extern int32_t FilterAdaptiveTablePost[kAdaptiveTableWords];
extern int MaxDispPre;
extern int MaxDispPost;
int InitSubsampleImageMsk();
// Sharpens the inner samples in place (results clamped to 16..243); planes
// with fewer than 3 rows or columns stay.
void Sharpent_Msk(uint8_t* plane, int rows, int width);
// Half size with a (1 2 1) kernel: width / 2 by (rows - 1) / 2 + 1 samples.
void Reduce2_1HQ_Msk(const uint8_t* source, uint8_t* destination, int rows, int width);
void SubsampleChannelMsk(uint8_t* plane, uint8_t* destination, int width, int rows);
void SubsampleChannelMskUV(const uint8_t* source, uint8_t* destination, int width, int rows);
void SubsampleImageMsk(uint8_t* Y, uint8_t* U, uint8_t* V, uint8_t* Yd, uint8_t* Ud, uint8_t* Vd, int width, int rows);

// Whole pictures through the SubsampleChannel / UpsampleChannel pointers:
// Y at width by rows, U and V at half both ways.
void SubsampleImage(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* Yd, uint8_t* Ud, uint8_t* Vd,
                    int width, int rows);
void UpsampleImage(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* Yd, uint8_t* Ud, uint8_t* Vd,
                   int width, int rows);
// Rows of width samples to width / 2 pair means, and back (width is the
// wide row's length in both; Scale_ULH may work in place).
void Scale_DLH(const uint8_t* source, uint8_t* destination, int width, int rows, int sourceStride,
               int destinationStride);
void Scale_ULH(const uint8_t* source, uint8_t* destination, int width, int rows, int sourceStride,
               int destinationStride);

// Fields: even rows to the upper half, odd rows to the lower half, and
// back (an odd last row stays where it is). work, when given, holds
// rows / 2 x width bytes; otherwise the heap supplies it.
void C_Deinterlace(uint8_t* plane, int width, int rows, uint8_t* work);
void C_Interlace(uint8_t* plane, int width, int rows);

// Median impulse filter: horizontal then vertical 3-sample medians that
// replace a sample only when it is near its median.
void ImpulseFilter(uint8_t* plane, int width, int rows, int threshold);

#endif  // MOTION_BLOCK_RESAMPLERS_H
