// Converter family: picture-format converters between packed YUV (UYVY,
// YUY2, CrYCbY), planar YUV 4:2:0 and 4:2:2, RGB and bottom-up BMP layouts,
// whole frames and single lines, with and without scaling.
//
// Planes are tight: a luma row is the plane width long, a chroma row half
// of it (4:2:0 chroma planes have half the rows). Every converter writes
// only inside the destination rows it is given and reads only inside the
// source lines it is given; a converter that clears its planes first fills
// luma with 0 and chroma with 128. The packed-to-planar unpackers clear
// the destination's rows when the source and destination sizes differ,
// the vector twins included. The converters keep no state but the
// per-thread coefficient caches of the line scalers (image/line_scalers.h),
// so they may run on several threads at once on disjoint buffers.
#ifndef IMAGE_CONVERTERS_H
#define IMAGE_CONVERTERS_H

#include <cstdint>

#include "base/kernel_family.h"

// Signatures. The frame forms take four buffers, the source width and
// height, the destination width and height, and the packed buffer's pitch
// in bytes: planar to packed (Y, U, V, packed) ...
using PackFrameFn = void(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int sourceWidth,
                         int sourceHeight, int destinationWidth, int destinationHeight, int pitch);
// ... with a dither switch ...
using PackFrameDitherFn = void(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int sourceWidth,
                               int sourceHeight, int destinationWidth, int destinationHeight, int pitch,
                               int dither);
// ... and packed to planar (packed, Y, U, V).
using UnpackFrameFn = void(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sourceWidth,
                           int sourceHeight, int destinationWidth, int destinationHeight, int pitch);
// The scaled UYVY to bottom-up BMP24 conversion of the preview: source,
// destination, destination width and height, source width and height (the
// source lines are tight, 2 x source width bytes), destination stride.
using ScaledBmpFn = void(const uint8_t* source, uint8_t* destination, int destinationWidth,
                         int destinationHeight, int sourceWidth, int sourceHeight, int stride);
using PairSwapFn = void(const uint8_t* source, uint8_t* destination, int bytes);
using LineSplitFn = void(const uint8_t* row, uint8_t* y, uint8_t* u, uint8_t* v, int width);
using LinePairSplitFn = void(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int stride,
                             int width);
using PlanarScaleFn = void(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dstY, uint8_t* dstU,
                           uint8_t* dstV, int sourceWidth, int sourceHeight, int destinationWidth,
                           int destinationHeight);
using PlanarHalfFn = void(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dstY, uint8_t* dstU,
                          uint8_t* dstV, int sourceWidth, int sourceHeight, int destinationWidth,
                          int destinationHeight, int sourcePitch);
using PlanarCopyFn = void(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dstY, uint8_t* dstU,
                          uint8_t* dstV, int sourceWidth, int sourceRows, int thirdWidth, int destinationRows,
                          int destinationWidth);

// Dispatch pointers.
extern PackFrameFn* YUV422ToCrYCbY;
extern LineSplitFn* UYVYToYUV420_line;
extern LinePairSplitFn* UYVYToYUV420_line420;
extern LinePairSplitFn* CrYCbYToYUV420_line420;
extern LineSplitFn* CrYCbYToYUV420_line;
extern PlanarScaleFn* YUV420ToYUV420S;
extern PlanarScaleFn* YUV422ToYUV422S;
extern PairSwapFn* YUY2ToUYVY;
extern PlanarCopyFn* YUV420To420;
extern PackFrameFn* YUV420ToYUY2;
extern PackFrameFn* YUV422ToYUY2;
extern PackFrameFn* YUV420ToUYVY;
extern PackFrameFn* YUV422ToUYVY;
extern PackFrameFn* YUV420ToRGB24;
extern PackFrameFn* YUV420ToBMP24;
extern PackFrameFn* YUV422ToBMP24;
extern ScaledBmpFn* UYVYToBMP24S;
extern PackFrameFn* YUV420ToRGB32;
extern PackFrameFn* YUV422ToRGB32;
extern UnpackFrameFn* RGB24ToYUV420;
extern UnpackFrameFn* BMP24ToYUV420;
extern UnpackFrameFn* BMP24ToYUV422;
extern UnpackFrameFn* BMP24ToYUV420IH;
extern UnpackFrameFn* RGB32ToYUV420;
extern UnpackFrameFn* RGB32ToYUV422;
extern UnpackFrameFn* BMP32ToYUV420;
extern UnpackFrameFn* UYVYToYUV420;
extern UnpackFrameFn* UYVYToYUV420_Quasi;
extern PackFrameFn* YUV420ToYUY2_Quasi;
extern UnpackFrameFn* UYVYToYUV422;
extern UnpackFrameFn* UYVYToYUV420S;
extern UnpackFrameFn* UYVYToYUV422S;
extern UnpackFrameFn* UYVYToYUV420I;
extern UnpackFrameFn* UYVYToYUV420IH;
extern UnpackFrameFn* YUY2ToYUV420;
extern UnpackFrameFn* YUY2ToYUV422;
extern PlanarHalfFn* YUV420ToYUV420H;
extern PlanarHalfFn* YUV422ToYUV422H;
extern PackFrameFn* YUV420ToCrYCbY;
extern PackFrameDitherFn* YUV422ToCrYCbYDither;
extern UnpackFrameFn* CrYCbYToYUV420;
extern UnpackFrameFn* CrYCbYToYUV422;
extern UnpackFrameFn* CrYCbYToYUV420S;
extern UnpackFrameFn* CrYCbYToYUV422S;
extern UnpackFrameFn* RGB565ToYUV420;

// Portable converters.
PackFrameFn C_YUV422ToCrYCbY;
LineSplitFn C_UYVYToYUV420_line;
LinePairSplitFn C_UYVYToYUV420_line420;
LinePairSplitFn C_CrYCbYToYUV420_line420;
LineSplitFn C_CrYCbYToYUV420_line;
PlanarScaleFn C_YUV420ToYUV420S;
PlanarScaleFn C_YUV422ToYUV422S;
PairSwapFn C_YUY2ToUYVY;
PlanarCopyFn C_YUV420To420;
PackFrameFn C_YUV420ToYUY2;
PackFrameFn C_YUV422ToYUY2;
PackFrameFn C_YUV420ToUYVY;
PackFrameFn C_YUV422ToUYVY;
PackFrameFn C_YUV420ToRGB24;
PackFrameFn C_YUV420ToBMP24;
PackFrameFn C_YUV422ToBMP24;
ScaledBmpFn C_UYVYToBMP24S;
PackFrameFn C_YUV420ToRGB32;
PackFrameFn C_YUV422ToRGB32;
UnpackFrameFn C_RGB24ToYUV420;
UnpackFrameFn C_BMP24ToYUV420;
UnpackFrameFn C_BMP24ToYUV422;
UnpackFrameFn C_BMP24ToYUV420IH;
UnpackFrameFn C_RGB32ToYUV420;
UnpackFrameFn C_RGB32ToYUV422;
UnpackFrameFn C_BMP32ToYUV420;
UnpackFrameFn C_UYVYToYUV420;
UnpackFrameFn C_UYVYToYUV420_Quasi;
PackFrameFn C_YUV420ToYUY2_Quasi;
UnpackFrameFn C_UYVYToYUV422;
UnpackFrameFn C_UYVYToYUV420S;
UnpackFrameFn C_UYVYToYUV422S;
UnpackFrameFn C_UYVYToYUV420I;
UnpackFrameFn C_UYVYToYUV420IH;
UnpackFrameFn C_YUY2ToYUV420;
UnpackFrameFn C_YUY2ToYUV422;
PlanarHalfFn C_YUV420ToYUV420H;
PlanarHalfFn C_YUV422ToYUV422H;
PackFrameFn C_YUV420ToCrYCbY;
PackFrameDitherFn C_YUV422ToCrYCbYDither;
UnpackFrameFn C_CrYCbYToYUV420;
UnpackFrameFn C_CrYCbYToYUV422;
UnpackFrameFn C_CrYCbYToYUV420S;
UnpackFrameFn C_CrYCbYToYUV422S;
UnpackFrameFn C_RGB565ToYUV420;

// Converters without a dispatch pointer.
// The 720-wide-source forms of C_UYVYToYUV420S and C_UYVYToYUV422S.
UnpackFrameFn C_UYVYToYUV420S_Ex;
UnpackFrameFn C_UYVYToYUV422S_Ex;
// Top-down RGB32 to 4:2:0 without a stride: source lines are
// 4 x destination width bytes apart.
void C_RGB32ToYUV_420(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sourceWidth,
                      int sourceHeight, int destinationWidth, int destinationHeight);
// Like C_YUV420ToYUY2, each pixel pair stored as the 32-bit value
// (Y0 << 24) | (U << 16) | (Y1 << 8) | V, least significant byte first.
PackFrameFn APPLE_YUV420ToYUY2;
// Line-pair and line forms of the scaling converters: unpack (or take)
// one or two lines and cubic-scale them from source width to destination
// width (chroma from half to half).
void C_UYVYToYUV420S_2Lines_XX(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sourceWidth,
                               int destinationWidth, int stride);
void C_YUV420ToYUV420S_2Lines_XX(const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV,
                                 uint8_t* y, uint8_t* u, uint8_t* v, int sourceWidth, int destinationWidth);
void C_YUV422ToYUV422S_Line_XX(const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV,
                               uint8_t* y, uint8_t* u, uint8_t* v, int sourceWidth, int destinationWidth);
void C_UYVYToYUV422S_Line_XX(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sourceWidth,
                             int destinationWidth);

// Installs the family for an instruction-set mask (base/cpu_flags.h).
void ConverterKernelsInit(uint32_t mask);
const KernelFamily& ConverterKernelFamily();

#endif  // IMAGE_CONVERTERS_H
