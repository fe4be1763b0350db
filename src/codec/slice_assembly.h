// Placing one slice's planes into a whole-picture buffer (the preview shows
// the encoder's reconstructed picture slice by slice).
#ifndef CODEC_SLICE_ASSEMBLY_H
#define CODEC_SLICE_ASSEMBLY_H

#include <cstdint>

// Copies slice sliceIndex of sliceCount into its band of the destination.
// The destination is planar, luma stride dstStride and chroma stride
// dstStride/2, dstHeight luma rows; chroma rows as many as luma rows when
// colorFormat is non-zero (4:2:2), half as many when it is 0 (4:2:0).
// The band starts at row k R with R = dstHeight / f + 15 rounded down to 16
// and copies min(srcHeight, dstHeight - k R) rows (none when the slice
// starts below the picture). paired: the slices form two pictures side by
// side (halfWidth set: each row reduced 2:1), the second placed further on.
// Returns 1, or 0 when f (sliceCount, or sliceCount/2 when paired) is not
// 2, 4 or 8, the index is outside 0..sliceCount-1, a size is not positive,
// or the slice is wider than the destination stride.
int Put2Slice(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, const uint8_t* srcY, const uint8_t* srcU,
              const uint8_t* srcV, int dstStride, int dstHeight, int srcWidth, int srcHeight, int colorFormat,
              int sliceIndex, int sliceCount, int halfWidth, int fixedOffset, int paired);

// dst[i] = (src[2i] + src[2i + 1]) >> 1 for n output bytes.
void BCopy_pixels(uint8_t* dst, const uint8_t* src, int n);
// Copies n bytes.
void ACopy_pixels(uint8_t* dst, const uint8_t* src, int n);

#endif  // CODEC_SLICE_ASSEMBLY_H
