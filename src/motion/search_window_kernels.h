// The older 8x8 search tools around the search-window kernels of the
// motion-search family (motion_search_kernels.h): window fetches, six-tap
// half-sample prediction, the half-sample refinements and the complete
// searches. A 56-wide window holds the block's own position at (24, 24);
// positions 0..47 are searched. Nothing in the coder calls these.
#ifndef MOTION_SEARCH_WINDOW_KERNELS_H
#define MOTION_SEARCH_WINDOW_KERNELS_H

#include <cstdint>

// The eight neighbour offsets in raster order.
extern const int32_t xx[8];
extern const int32_t yy[8];

// The 8x8 block at column x, row y of a 32-wide window.
void C_Get8x8From32x32BlockNew(const uint8_t* window, uint8_t* out, int x, int y);

// Six-tap (1, -5, 20, 20, -5, 1) half-sample prediction of an 8x8 block,
// the reference at the rounded-up position; the _E6 forms return the sum of
// absolute differences against the target instead of storing.
void C_GetInter8x8_x6(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);
void C_GetInter8x8_y6(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);
void C_GetInter8x8_x_y6(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);
int C_GetInter8x8_x_E6(const uint8_t* reference, const uint8_t* target, int referenceStride, int targetStride);
int C_GetInter8x8_y_E6(const uint8_t* reference, const uint8_t* target, int referenceStride, int targetStride);
int C_GetInter8x8_x_y_E6(const uint8_t* reference, const uint8_t* target, int referenceStride, int targetStride);

// Half-sample refinement around an integer window position (clamped to
// 1..46 and written back); writes the half-sample position and returns the
// error (best when no neighbour is better).
int FindMVector8x8Ex(const uint8_t* block, const uint8_t* window, int* x, int* y, int best);
int FindMVector8x8ExB(const uint8_t* target, const uint8_t* window, const uint8_t* second, int* x, int* y, int best);
// Integer search then half-sample refinement; positions in half samples.
int FindMVector(const uint8_t* block, const uint8_t* window, int* x, int* y);
int FindMVectorB(const uint8_t* target, const uint8_t* window, const uint8_t* second, int* x, int* y);

// Index 0..3 of the smallest of four values (ties to the first pair, then
// to the first of a pair).
int GetMinNumber(int a, int b, int c, int d);

#endif  // MOTION_SEARCH_WINDOW_KERNELS_H
