// Adaptive smoothing by dispersion, the smoothing pre-filter of whole
// planes and the decoder-side post-filters of reconstructed 8x8 blocks
// (10x10 blocks: the 8x8 block with a one-sample border, rewritten in
// place). The per-block post-filter kernels behind dispatch pointers are
// declared in edge_filter_kernels.h; this header holds their tables and the
// plain functions around them. Nothing in the coder calls them: they serve
// a decoder or a post-processing stage.
#ifndef MOTION_POST_FILTERS_H
#define MOTION_POST_FILTERS_H

#include <cstdint>

// Adaptive smoothing table: entries of four 32-bit words (cross, diagonal,
// centre weight in units of 1/4096, and 0), indexed by a block's dispersion.
constexpr int kAdaptiveTableEntries = 1000;
constexpr int kAdaptiveTableWords = 4 * kAdaptiveTableEntries;

// Fills table (kAdaptiveTableWords words) for a strength and returns its
// length; 0 (table untouched) for sigma below 0.01. Strengths that would
// need more entries than the table holds (209 and above) are capped at
// kAdaptiveTableEntries.
int InitFilterAdaptiveBlock4x4Smooth(double sigma, int32_t* table);
// Bytes of one table.
int GetMemSizeSmooth4x4Block8x8_Ex();

// Smooths an 8-bit plane (stride = width) in place, 4x4 block by 4x4 block,
// each with the entry of its dispersion (blocks at or above length stay).
// Every read is of the unfiltered plane, its edge samples repeated outward.
void ByBlock24DispSmoothCnannel(uint8_t* plane, int height, int width, const int32_t* table, int length);
// Smooths an 8x8 block of 16-bit samples in place, quadrant by quadrant,
// leaving samples on strong edges alone.
void Smooth4x4Block8x8_Ex(int16_t* block, const int32_t* table, int length);

// The smoothing pre-filter of a whole picture (process-wide tables).
extern int32_t FilterAdaptiveTableY[kAdaptiveTableWords];
extern int32_t FilterAdaptiveTableUV[kAdaptiveTableWords];
extern int MaxDispY;
extern int MaxDispUV;
int InitPrefilterSmooth24Msk(int sigmaLuma, int sigmaChroma);
void ReleasePrefilterSmooth24Msk();
void PrefilterSmooth24Msk(uint8_t* Y, uint8_t* U, uint8_t* V, int width, int height);

// Post-filters: smoothing and deringing tables (process-wide).
extern int32_t PostFilterAdaptiveTableY[kAdaptiveTableWords];
extern int32_t PostFilterAdaptiveTableUV[kAdaptiveTableWords];
extern int PostMaxDispY;
extern int PostMaxDispUV;
extern int32_t DrFilterAdaptiveTableY[kAdaptiveTableWords];
extern int32_t DrFilterAdaptiveTableUV[kAdaptiveTableWords];
extern int DrMaxDispY;
extern int DrMaxDispUV;
int InitPostfilterSmooth24Msk(int strengthLuma, int strengthChroma);
int InitPostfilterSmooth24MskDering(int strengthLuma, int strengthChroma);
void ReleasePostfilterSmooth24Msk();
// Smooth24BlockMsk (or Smooth24BlockMskDering) on four luma and two chroma
// 10x10 blocks, each with its own byte q.
void PostfilterSmooth24Msk(uint8_t* Y0, uint8_t* Y1, uint8_t* Y2, uint8_t* Y3, uint8_t* U, uint8_t* V, int q0,
                           int q1, int q2, int q3, int q4, int q5);
void PostfilterSmooth24MskDering(uint8_t* Y0, uint8_t* Y1, uint8_t* Y2, uint8_t* Y3, uint8_t* U, uint8_t* V, int q0,
                                 int q1, int q2, int q3, int q4, int q5);

// Edge masks of a 10x10 block (100 bytes, 1 = leave the sample alone).
void Block10x10DeringingMakeMask(const uint8_t* block, uint8_t* mask, int t);
void Block10x10DeringingMakeMask2(const uint8_t* block, uint8_t* mask);

// A second form of the plain deblocking with the same results.
void __C_Block10x10Deblocking(uint8_t* block);

// Corrections of the four-sample deblocking by min(|d|, 30).
extern const uint8_t Padd1[32];
extern const uint8_t Padd2[32];
extern const uint8_t Padd3[32];

// The dithering's brightness thresholds by level index and its per-column
// carries (columns 1..8 of the blocks), kept across calls: one dithering
// stream per process, so one thread at a time.
extern const int32_t ThresholdBrightness[3];
extern int32_t DitheringCarry[8];
// Dithers one 10x10 luma block at level index 0..2 (C_PostfilterDitheringHor
// runs it on its four blocks): the shift is the index, one less when the
// index is above 0 and the eight probe samples B(1,1), B(1,8), B(3,3),
// B(3,6), B(6,3), B(6,6), B(8,1), B(8,8) sum below
// ThresholdBrightness[index]; odd columns keep the bits of 255 << shift,
// even ones of 255 << (shift + 1), each sample taking its column's carry
// first (at most 255) and leaving the cleared bits as the new carry.
void C_Block10x10DitheringHor(uint8_t* block, int index);

#endif  // MOTION_POST_FILTERS_H
