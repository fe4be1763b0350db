// SSE2 UYVY to scaled planar converters of fixed ratios (no pointer holds
// them). The two frame kernels narrow each row horizontally without
// vertical scaling; destination row i (4:2:2) or row pair p (4:2:0) comes
// from source line i (or lines 2p and 2p + 1) at a line step of the pitch,
// doubled when the source has twice the destination's lines (one field).
// The ratio code r = 256 d / w picks the path:
//   128 (1/2) and 125 (2:1 of the line's first 2 d pixels): o[j] from x[2j]
//   170 (2/3): o[2j], o[2j + 1] from x[3j], x[3j + 1]
//   192 (3/4): sources of more than 720 pixels o = x[4j], x[4j+1], x[4j+3];
//              narrower ones o = x[4j], x[4j+1], x[4j+2]
//   187 (11/15): the 15:11 line scalers (simd/scale_line_11_15_sse2.h)
// Sources of at most 720 pixels take the first sample of each group as
// the rounded-up mean of it and the sample before it (x[-1] = x[0]), wider
// ones take single samples. On 4:2:0 a narrow pair's chroma is the mean of
// its two lines', a wide pair's that of its second line. Every other code
// hands the frame to the portable converter (set with
// SSE2_SetScaledUYVYTwins) with min(h, e) as the source height and the
// line step as the pitch, as do widths above 4096 pixels.
//
// Samples per row: 128: 16 floor(w/32), 170: 32 floor((w + 24)/48), 192: 48
// floor(w/64), 125: 16 floor(d/16) (chroma the same rules at half the
// width, 125 16 floor(d/32)), 187 the scalers' counts; never more than the
// row holds, the rest of a row keeping its bytes. Samples past the end of
// the line read as 0. Rows the source lines do not reach keep their bytes.
// The kernels read only the source lines' 2 w bytes and write only inside
// the rows, at any alignment of source, planes and pitch (negative too).
#ifndef SIMD_SCALED_UYVY_SSE2_H
#define SIMD_SCALED_UYVY_SSE2_H

#include <cstdint>

#include "image/converters.h"

constexpr int kScaledUYVYMaxWidth = 4096;

// (line, Y, U, V, source width, destination width).
using ScaledUYVYLineFn = void(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sourceWidth,
                              int destinationWidth);

// The portable converters the kernels hand calls to: C_UYVYToYUV420S,
// C_UYVYToYUV422S and C_UYVYToYUV422S_Line_XX. The converter family's init
// sets them.
void SSE2_SetScaledUYVYTwins(UnpackFrameFn* uyvyToYUV420S, UnpackFrameFn* uyvyToYUV422S,
                             ScaledUYVYLineFn* uyvyToYUV422SLine);

UnpackFrameFn SSE2_UYVYToYUV420S_Ex;
UnpackFrameFn SSE2_UYVYToYUV422S_Ex;

// One UYVY line to one scaled 4:2:2 row: the line split, then each plane
// scaled by the line scaler SSE2_ChooseLineScaler picks for the luma
// widths (chroma from floor(w/2) to floor(d/2)). Widths outside 1..1984
// (source) or 1..kScalingMaxWidth (destination) go to
// the portable line converter. Any alignment; reads the line's 2 w bytes.
void SSE2_UYVYToYUV422S_Line_XX(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sourceWidth,
                                int destinationWidth);

#endif  // SIMD_SCALED_UYVY_SSE2_H
