// AVX2 8x8 inverse DCT with the signatures of the transform family's
// pointers (codec/dct.h). Blocks are 64 signed 16-bit values in raster
// order (index 8 * v + u); no alignment is required. They run only where
// the processor query reports AVX2.
//
// Agreement: the block of the SSE2 twin (simd/transform_sse2.h) on every
// input, and so the portable transform's on every block the codec forms:
// the same weighting and row pass in 16-bit storage, and a column pass in
// 32-bit lanes with the portable transform's own arithmetic.
#ifndef SIMD_TRANSFORM_AVX2_H
#define SIMD_TRANSFORM_AVX2_H

#include <cstdint>

// Anti-Gibbs weighting of all 64 coefficients (DC unweighted), then the
// inverse transform. Reads all of source before writing, so destination
// may equal source; source is otherwise never changed.
void AVX2_IEEE_idct(const int16_t* source, int16_t* destination);
// The same with rows 4..7 of the weighted block taken as zero, whatever
// they hold: for the sparse blocks whose coefficients lie in rows 0..3.
void AVX2_IEEE_idct_short(const int16_t* source, int16_t* destination);
// The inverse transform without weighting.
void AVX2_IEEE_IDCT_NoAntiGibbs(const int16_t* source, int16_t* destination);

#endif  // SIMD_TRANSFORM_AVX2_H
