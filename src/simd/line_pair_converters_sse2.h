// Alternative SSE2 packed 4:2:2 to planar 4:2:0 converters that average the
// chroma of the two lines of a pair (rounded up), never installed: two
// line-pair kernels (UYVY, YUY2) with the line-pair pointer's signature and
// a whole-frame UYVY kernel, 32 pixels and two lines a step, with the frame
// unpacker's signature.
//
// They convert whole groups only (16 pixels for the line pairs, 32 for the
// frame) and never fill the planes. All loads and stores are unaligned
// moves, so no pointer or stride needs any alignment and the results do not
// depend on it; the frame kernel converts at most the source width per row,
// so a destination width above it writes nothing past a luma row.
#ifndef SIMD_LINE_PAIR_CONVERTERS_SSE2_H
#define SIMD_LINE_PAIR_CONVERTERS_SSE2_H

#include <cstdint>

// (upper line, luma, U, V, bytes from upper to lower line, pixels a line);
// the lower line's luma goes to luma + width.
void SSE2_UYVYToYUV420_line420(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int stride, int width);
void SSE2_YUY2ToYUV420_line420(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int stride, int width);
// min(sh, dh) / 2 line pairs of dw / 32 groups (at most sw / 32); luma rows
// sw apart, chroma rows sw / 2 apart, packed lines `pitch` apart.
void SSE2_AMD_UYVYToYUV420(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                           int pitch);

#endif  // SIMD_LINE_PAIR_CONVERTERS_SSE2_H
