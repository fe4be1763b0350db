// Converter family: picture-format converters between packed YUV (UYVY,
// YUY2, CrYCbY), planar YUV 4:2:0 and 4:2:2, RGB and bottom-up BMP layouts,
// whole frames and single lines. None is written yet: every portable
// converter is a stand-in that logs once and writes nothing.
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
using PairSwapFn = void(const uint8_t* source, uint8_t* destination, int bytes);
using LineSplitFn = void(const uint8_t* row, uint8_t* y, uint8_t* u, uint8_t* v, int width);
using LinePairSplitFn = void(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int stride,
                             int width);
using PlanarScaleFn = void(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dstY, uint8_t* dstU,
                           uint8_t* dstV, int sourceWidth, int sourceHeight, int destinationWidth,
                           int destinationHeight);
using PlanarHalfFn = void(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dstY, uint8_t* dstU,
                          uint8_t* dstV, int destinationWidth, int destinationHeight, int sourceWidth,
                          int sourceHeight, int sourcePitch);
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
extern UnpackFrameFn* UYVYToBMP24S;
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

// Portable converters (stand-ins).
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
UnpackFrameFn C_UYVYToBMP24S;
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

// Installs the family for an instruction-set mask (base/cpu_flags.h).
void ConverterKernelsInit(uint32_t mask);
const KernelFamily& ConverterKernelFamily();

#endif  // IMAGE_CONVERTERS_H
