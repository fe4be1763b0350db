// SSE2 in-loop block-edge and ringing kernels with the signatures of the
// edge filter family's pointers (motion/edge_filter_kernels.h). Each gives
// its portable twin's picture sample for sample.
//
// The edge kernels read the six samples on each side of the edge of each of
// the 8 lines (what the portable kernels may read) and write back the three
// on each side. The ringing kernel reads the 100 bytes of its block and
// writes all 64 destination samples, the unfiltered ones with the block's
// own values: the reconstruction fetches the block from the very area the
// destination addresses. Its in-place twin reads that area straight from
// the plane, every row before the output row above it is stored.
//
// The luma seam kernel reads columns -5..7 of each of its 8 rows (the
// portable one reads -5..4: the kernel reads the right-hand block's whole
// rows) and writes columns -4..3; the rows must not overlap (a stride of
// at least 13 bytes either way).
#ifndef SIMD_EDGE_FILTER_SSE2_H
#define SIMD_EDGE_FILTER_SSE2_H

#include <cstdint>

// Across the vertical edge between edge[-1] and edge[0], rows 0..7.
void SSE2_FilterVert(uint8_t* edge, int stride, int strength, int noStrong, int spare, int luma);
// Across the horizontal edge between edge[-stride] and edge[0], columns 0..7.
void SSE2_FilterHoriz(uint8_t* edge, int stride, int strength, int noStrong, int spare, int luma);
// Ringing filter of the inner 8x8 samples of a 10x10 block (rows of 10).
void SSE2_FilterDemosquito(const uint8_t* block10x10, int threshold, uint8_t* destination, int destinationStride);
// The same filter on the window of rows and columns -1..8 around position,
// read in place (|stride| >= 10): unless the window's spread is below the
// threshold, writes rows 0..7, columns 0..7, the unfiltered samples with
// the values read.
void SSE2_FilterDemosquitoInPlace(uint8_t* position, int stride, int threshold);
// The luma seam filter across the vertical seam left of position, rows 0..7.
void SSE2_mFilterVertL(uint8_t* position, int stride);
// The chroma seam filter across the vertical seams left of u and of v,
// rows 0..3 each (mFilterVertC on u, then on v): reads columns -4..3 and
// changes columns -3..2 (columns -4 and 3 are stored back as read; no row
// may overlap another: |stride| >= 8 and the two blocks apart).
void SSE2_mFilterVertUV(uint8_t* u, uint8_t* v, int stride);
// The chroma seam filter across the horizontal seam above position, columns
// 0..3: reads rows -4..3 and writes rows -3..2, four bytes each.
void SSE2_mFilterHorC(uint8_t* position, int stride);
// The chroma seam filter across the horizontal seams above u and above v
// (mFilterHorC on u, then on v): reads rows -4..3 of each and writes rows
// -3..2, four bytes each; all rows are read before any is written, so the
// two blocks' rows must not overlap (the U and V planes are apart).
void SSE2_mFilterHorUV(uint8_t* u, uint8_t* v, int stride);

#endif  // SIMD_EDGE_FILTER_SSE2_H
