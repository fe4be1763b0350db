// Edge, ringing and post filter family: block-edge and deringing filters,
// the cross-border DCT filter, channel resampling, the wavelet pair, the
// Wiener filters and the post-filter dither, with their set-up and release
// hooks. The noise pre-filter is in noise_prefilter.*, the Wiener filters in
// wiener_filters.cpp, the post-filters in post_filters.*, the channel
// resamplers and band splits in block_resamplers.*.
#ifndef MOTION_EDGE_FILTER_KERNELS_H
#define MOTION_EDGE_FILTER_KERNELS_H

#include <cstdint>

#include "base/kernel_family.h"

struct CrossBorderLDCTState;  // motion/noise_prefilter.h

// Thresholds of the edge kernels by strength a: beta = BETA_TABLE[2a],
// tc = CLIP_TBL[64 + 2a]. ALPHA_TABLE, MASK_L and MASK_C belong to the
// family's vector twins; the portable kernels do not read them.
extern const int32_t BETA_TABLE[32];
extern const uint8_t CLIP_TBL[96];
extern const int32_t ALPHA_TABLE[32];
extern const uint8_t MASK_L[32];
extern const uint8_t MASK_C[8];

// Signatures.
using FilterDemosquitoFn = void(const uint8_t* block10x10, int threshold, uint8_t* destination,
                                int destinationStride);
// The ringing filter on the 10x10 window whose inner 8x8 starts at
// position, read from the plane itself (rows and columns -1..8; rows at
// least 10 bytes apart): the filter of that window copied out, written back
// to rows and columns 0..7.
using FilterDemosquitoInPlaceFn = void(uint8_t* position, int stride, int threshold);
using EdgeFilterFn = void(uint8_t* edge, int stride, int strength, int noStrong, int spare, int luma);
// Seam filters of the prediction: a recursive [1 2 1] run across the left
// (Vert) or top (Hor) seam of the block at position, every output using the
// already filtered previous sample: c = (q + 2c + n + 1) >> 2. Luma: 8 rows,
// columns -4..3; chroma: 4 rows, columns -3..2, or 4 columns, rows -3..2.
using SeamFilterFn = void(uint8_t* position, int stride);
// The chroma left seam of a U block and of the V block at the same place,
// both planes at stride: mFilterVertC on u, then on v; likewise the top
// seams: mFilterHorC on u, then on v.
using SeamFilterPairFn = void(uint8_t* u, uint8_t* v, int stride);
using Smooth24Fn = void(uint8_t* block10x10, const int32_t* table, int length, int mode);
using PostfilterDitheringFn = void(uint8_t* y0, uint8_t* y1, uint8_t* y2, uint8_t* y3, int level);
using Block10x10Fn = void(uint8_t* block10x10);
using DeringingComboFn = void(uint8_t* block10x10, int activityStart, int mode);
// The noise pre-filter of one plane (stride = width) into destination, with
// the state of the instance that runs it (null: the plane is copied).
using FilterODCTFn = void(const uint8_t* source, uint8_t* destination, int rows, int width, int strength,
                          int chroma, CrossBorderLDCTState* state);
// SubsampleChannel (width and rows of the source; (sum of 2x2 + 1) >> 2),
// UpsampleChannel (width and rows of the destination; 2x2 copies), MakeWave
// (two fields stacked into a low band above and a high band + 128 below).
using ChannelResampleFn = void(const uint8_t* source, uint8_t* destination, int width, int rows);
using InverseWaveFn = void(const uint8_t* bands, uint8_t* destination, int width, int destinationStride,
                           int rows);
using WienerFilterFn = void(const uint8_t* input, uint8_t* output, int noise);

// Dispatch pointers.
extern FilterDemosquitoFn* FilterDemosquito;
extern FilterDemosquitoInPlaceFn* FilterDemosquitoInPlace;
extern EdgeFilterFn* FilterVert;
extern EdgeFilterFn* FilterHoriz;
extern SeamFilterFn* mFilterVertL;
extern SeamFilterFn* mFilterVertC;
extern SeamFilterPairFn* mFilterVertUV;
extern SeamFilterFn* mFilterHorC;
extern SeamFilterPairFn* mFilterHorUV;
extern Smooth24Fn* Smooth24BlockMsk;
extern Smooth24Fn* Smooth24BlockMskDering;
extern PostfilterDitheringFn* PostfilterDithering;
extern Block10x10Fn* Block10x10Deblocking;
extern Block10x10Fn* Block10x10Deblocking4;
extern DeringingComboFn* Block10x10DeringingCombo;
extern FilterODCTFn* FilterODCT;
extern ChannelResampleFn* SubsampleChannel;
extern ChannelResampleFn* UpsampleChannel;
extern ChannelResampleFn* MakeWave;
extern InverseWaveFn* InverseWave;
extern WienerFilterFn* WienerFilter10x10_Luma;
extern WienerFilterFn* WienerFilter10x10_Chroma;

// Portable kernels. PostfilterDithering starts at
// C_PostfilterDitheringHor, FilterODCT at C_FilterCrossBorderLDCTChannel.
FilterDemosquitoFn C_FilterDemosquito;
FilterDemosquitoInPlaceFn C_FilterDemosquitoInPlace;
EdgeFilterFn C_FilterVert;
EdgeFilterFn C_FilterHoriz;
SeamFilterFn C_mFilterVertL;
SeamFilterFn C_mFilterVertC;
SeamFilterPairFn C_mFilterVertUV;
SeamFilterFn C_mFilterHorC;
SeamFilterPairFn C_mFilterHorUV;
Smooth24Fn C_Smooth24BlockMsk;
Smooth24Fn C_Smooth24BlockMskDering;
PostfilterDitheringFn C_PostfilterDitheringHor;
Block10x10Fn C_Block10x10Deblocking;
Block10x10Fn C_Block10x10Deblocking4;
DeringingComboFn C_Block10x10DeringingCombo;
FilterODCTFn C_FilterCrossBorderLDCTChannel;
ChannelResampleFn C_SubsampleChannel;
ChannelResampleFn C_UpsampleChannel;
ChannelResampleFn C_MakeWave;
InverseWaveFn C_InverseWave;
WienerFilterFn C_WienerFilter10x10_Luma;
WienerFilterFn C_WienerFilter10x10_Chroma;

// Wiener filters. DivTable[i] = 16384 / i (1 at 0, 0 at 65535); InitWiener
// fills it on its first call (every codec set-up calls it; later calls
// leave it alone, so running filters never see it rewritten).
extern int16_t DivTable[65536];
void InitWiener();
// The luma rule in place on 8 rows of 8 samples of a plane (see
// wiener_filters.cpp for the sample positions); reads and writes are clamped
// to the plane of planeRows rows that starts at plane (stride step).
void C_WienerFilterPost(uint8_t* position, int step, int noise, uint8_t* plane, int planeRows);
// Fixed 3x3 smoothing of the inner 8x8 samples of a 10x10 block.
void C_F6_10x10(const uint8_t* input, uint8_t* output);

// Release hook that instance release calls.
void ReleaseSubsampleImageMsk();

// Installs the family for an instruction-set mask (base/cpu_flags.h).
void EdgeFilterKernelsInit(uint32_t mask);
const KernelFamily& EdgeFilterKernelFamily();

#endif  // MOTION_EDGE_FILTER_KERNELS_H
