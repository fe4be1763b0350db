// Small block operations of the motion search: the full search of a 4x4
// block inside a 10x10 window (for a search on a scaled-down picture), the
// 4x4 copy out of such a window, and the means and mean absolute deviations
// of plane blocks that the pseudo vectors of refresh frames carry.
#ifndef MOTION_SEARCH_BLOCK_MEANS_H
#define MOTION_SEARCH_BLOCK_MEANS_H

#include <cstdint>

// Position (0..5, 0..5) of the best match of the last FindMVectorScaled.
// Written by that search on the calling thread; nothing in the encoder
// calls it, so nothing shares them (not for concurrent use).
extern int c4x;
extern int c4y;

// Sum of absolute differences of a 4x4 block (16 bytes, rows of 4) and the
// 4x4 block at window (rows 10 apart).
int Get4x4in10x10Error(const uint8_t* block, const uint8_t* window);
// Full search of block over the 36 positions of a 10x10 window; the first
// position with the smallest error wins (c4x, c4y). The second and third
// arguments are not read. Returns the best error.
int FindMVectorScaled(const uint8_t* block, const uint8_t* second, const uint8_t* third,
                      const uint8_t* window);
// Copies the 4x4 block at the start of window (rows 10 apart) to destination
// with the given stride; returns destination.
uint8_t* Put4x4in10x10(uint8_t* destination, const uint8_t* window, int stride);

// Mean of the 8x8 plane block ((sum + 32) >> 6) and the sum of the absolute
// deviations of its samples from that mean.
void Get_Aver_Error_8x8(int* mean, int* deviation, const uint8_t* block, int stride);
// Mean of the 4-wide, n-row plane block, (sum + 2n) / (4n); written to mean
// and returned.
int Get_Aver_4xh(int* mean, const uint8_t* block, int stride, int n);

#endif  // MOTION_SEARCH_BLOCK_MEANS_H
