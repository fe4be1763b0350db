// Alternative transforms of the codec's block layout (64 signed 16-bit
// values in raster order; 4x4 blocks are 16 values): a 4x4 integer
// transform pair, an 8x8 transform of four 4x4 quadrants with a 2x2
// Hadamard stage on their DCs, an identity weighting and an 8x8 Hadamard
// transform. The coder does not use them. Every stored value is the low 16
// bits of its 32-bit result.
#ifndef CODEC_AUXILIARY_TRANSFORMS_H
#define CODEC_AUXILIARY_TRANSFORMS_H

#include <cstdint>

// The natural-order 8x8 Hadamard matrix.
extern const int32_t (&hadamar88)[64];
// 4x4 raster position -> scan position, and the inverse map (built on the
// first call of t_dct_8x8 or t_idct_8x8, while its first entry is not 0).
extern const int32_t zigzag4x4[16];
extern int32_t izigzag4x4[16];
// Not read by any function.
extern const int16_t scale_norm[16];

// Y = M X M^T, M = [1 1 1 1; 2 1 -1 -2; 1 -1 -1 1; 1 -2 2 -1]; source and
// destination may be the same.
void dct_4x4(const int16_t* source, int16_t* destination);
// 400 times the inverse of dct_4x4: Y = N X N^T with N M = 20 I.
void idct_4x4(const int16_t* source, int16_t* destination);
// The quadrant transform of an 8x8 block and its inverse (about the block
// again, scaled back from the factor 400 and the 1/8 of the forward side).
void t_dct_8x8(const int16_t* source, int16_t* destination);
void t_idct_8x8(const int16_t* source, int16_t* destination);
void t_null_gibs_8x8(const int16_t* source, int16_t* destination);
// H X H / 8, truncated toward zero; applying it twice gives the block back
// up to the truncations.
void hdct_8x8(const int16_t* source, int16_t* destination);
void hidct_8x8(const int16_t* source, int16_t* destination);

#endif  // CODEC_AUXILIARY_TRANSFORMS_H
