// SSE2 8x8 forward and inverse DCT with the signatures of the transform
// family's pointers (codec/dct.h). Blocks are 64 signed 16-bit values in
// raster order (index 8 * v + u); no alignment is required.
//
// Agreement with the portable transforms: bit for bit on every block that
// the codec forms (the forward transform of samples or residuals from -255
// to 255, and the inverse of such coefficients, quantised or not). Outside
// that range the kernels keep their own 16-bit rules: the forward column
// pass wraps, the inverse row pass saturates, and the anti-Gibbs weighting
// doubles the coefficient in 16 bits first (so a coefficient of 16384 or
// more wraps before it is weighted). The inverse column pass gives the
// portable one's result on any input: a block whose column sums leave 16
// bits is redone with them in 32 bits.
#ifndef SIMD_TRANSFORM_SSE2_H
#define SIMD_TRANSFORM_SSE2_H

#include <cstdint>

// Forward transform; reads all of source before writing, so destination may
// equal source.
void SSE2_IEEE_fdct(const int16_t* source, int16_t* destination);
// The forward transform unless the column pass's row butterflies are
// within limits (BoundedTransformFn in codec/dct.h): 1 and nothing written,
// else the transform and 0.
int SSE2_IEEE_fdct_bounded(const int16_t* source, int16_t* destination, const int16_t* limits);
// Anti-Gibbs weighting of all 64 coefficients (DC unweighted), then the
// inverse transform. source is never changed.
void SSE2_IEEE_idct(const int16_t* source, int16_t* destination);
// The same with rows 4..7 of the weighted block taken as zero, whatever
// they hold: for the sparse blocks whose coefficients lie in rows 0..3.
void SSE2_IEEE_idct_short(const int16_t* source, int16_t* destination);
// The inverse transform without weighting.
void SSE2_IEEE_IDCT_NoAntiGibbs(const int16_t* source, int16_t* destination);
// Samples clamped to 0..255, eight rows of eight bytes at the stride (only
// those 64 bytes are written).
void SSE2_SHORT2BYTE(const int16_t* source, uint8_t* destination, int stride);

#endif  // SIMD_TRANSFORM_SSE2_H
