// SSE2 scaling converters: UYVY frames to planar 4:2:0 or 4:2:2 at another
// size. Source rows are chosen per destination row (the same row, every
// second row of one field when the height halves, else floor(r x SH / DH)),
// and each row is scaled horizontally by one of five line scalers: four of
// fixed ratio (1/2, 5/8, 2/3, 3/4) whose phase weights are constants, and a
// general cubic-spline scaler whose weights come from a coefficient cache.
// All five interpolate alike: with x_k the source samples (x_k = x_0 left of
// the row, x_(S-1) right of it), d_k = x_k - x_(k-1) and n the whole part of
// the source position p_i = (i S + (S - D) / 2) / D,
//   v = w0 d_n + w1 d_(n+1) + w2 d_(n+2),   out = clamp(x_n + R(v)),
// R dividing by 32768 with halves rounded away from zero.
//
// The result is this system's scaled picture; it differs from that of the
// portable scaling converters, which choose their scalers by other rules.
// The scalers read and write exactly the samples of their rows (any width,
// any alignment); rows wider than kScalingMaxWidth are outside the range
// of the frame kernels, which hand such frames to the portable twins set
// with SSE2_SetScalingTwins.
#ifndef SIMD_SCALING_CONVERTERS_SSE2_H
#define SIMD_SCALING_CONVERTERS_SSE2_H

#include <cstdint>

#include "image/converters.h"

constexpr int kScalingMaxWidth = 8192;

// (destination row, source row, destination width D, source width S).
using LineScalerFn = void(uint8_t* destination, const uint8_t* source, int destinationWidth, int sourceWidth);

enum class LineScalerKind { kHalf, kFiveEighths, kTwoThirds, kThreeQuarters, kCubic };

// The scaler for luma widths S -> D (the chroma rows take the same one):
// a 720-sample source always takes the cubic scaler.
LineScalerKind SSE2_ChooseLineScaler(int sourceWidth, int destinationWidth);
LineScalerFn* SSE2_LineScaler(LineScalerKind kind);

// Fixed-ratio scalers; called with widths of another ratio they scale by
// the cubic rule instead.
void SSE2_Super_Scale_Down_Line_12(uint8_t* destination, const uint8_t* source, int destinationWidth,
                                   int sourceWidth);
void SSE2_Super_Scale_Down_Line_58(uint8_t* destination, const uint8_t* source, int destinationWidth,
                                   int sourceWidth);
void SSE2_Super_Scale_Down_Line_23(uint8_t* destination, const uint8_t* source, int destinationWidth,
                                   int sourceWidth);
void SSE2_Super_Scale_Down_Line_34(uint8_t* destination, const uint8_t* source, int destinationWidth,
                                   int sourceWidth);
// General scaler. Its coefficient cache is kept per thread (the capture
// slice threads scale at once; a shared cache rebuilt by one of them would
// hand the others mixed weights). A call whose widths are the cached pair
// or its half uses the tables as they stand, so a chroma row after its
// luma row uses the luma tables' first entries; other widths rebuild them.
void Super_Scale_Down_Line_XX_CubicSpline_INTEL(uint8_t* destination, const uint8_t* source, int destinationWidth,
                                                int sourceWidth);
// How many times this thread's cubic cache has been rebuilt.
int SSE2_CubicCacheRebuilds();

// One output row pair of the 4:2:0 kernel: the source row at `upper` and
// the one `stride` bytes below, luma into y and y + DW, chroma (the mean
// of the two rows, rounded up) into u and v.
void SSE2_UYVYToYUV420S_2Lines_XX(const uint8_t* upper, uint8_t* y, uint8_t* u, uint8_t* v, int sourceWidth,
                                  int destinationWidth, int stride);

void SSE2_SetScalingTwins(UnpackFrameFn* uyvyToYUV420S, UnpackFrameFn* uyvyToYUV422S);
void SSE2_UYVYToYUV420S(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                        int pitch);
void SSE2_UYVYToYUV422S(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                        int pitch);

#endif
