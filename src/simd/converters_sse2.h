// SSE2 pixel-format converters with the signatures of the converter
// family's pointers (image/converters.h). Planes are tight (a luma row is
// the width long, a chroma row half of it); packed rows are `pitch` bytes
// apart. Each converter works on 16 pixels a step and finishes a row whose
// width is not a multiple of 16 by the portable rule, so it converts
// exactly the pixels of the frame and writes nothing outside it.
//
// On equal sizes all but two give their portable twin's bytes:
// SSE2_UYVYToYUV420 and SSE2_YUY2ToYUV420 average the chroma of the two
// lines of a pair (the twins take one line's) and convert whole line pairs
// only; the UYVY one does so for a 16-byte aligned source whose width is a
// multiple of 16 and hands every other call to its twin. On unequal source
// and destination sizes (a device frame of another height than the plane)
// every unpacker gives its twin's bytes: the 4:2:0 ones hand the call to
// the twin, the 4:2:2 ones clear the destination's rows (luma 0, chroma
// 128) and convert the smaller height and width as the twin does, so no
// row keeps an older picture. The plain packers write aligned packed rows with
// streaming stores, followed by a store fence; the quasi packer uses plain
// stores (its row starts are written sample by sample, and streaming stores
// into lines also written the ordinary way made it slower than the
// portable loop).
#ifndef SIMD_CONVERTERS_SSE2_H
#define SIMD_CONVERTERS_SSE2_H

#include <cstdint>

#include "image/converters.h"

// The portable converters the vector ones hand calls to. The converter
// family's init sets them before it installs any vector converter.
struct ConverterTwins {
  UnpackFrameFn* uyvyToYUV420;
  UnpackFrameFn* uyvyToYUV420Quasi;
  UnpackFrameFn* yuy2ToYUV420;
  UnpackFrameFn* rgb32ToYUV422;
  UnpackFrameFn* bmp24ToYUV422;
};
void SSE2_SetConverterTwins(const ConverterTwins& twins);

// One UYVY row to `width` luma samples and, unless u is null, width / 2
// chroma pairs.
void SSE2_UYVYToYUV420_line(const uint8_t* row, uint8_t* y, uint8_t* u, uint8_t* v, int width);
// Swaps the two bytes of every 16-bit pair; source may equal destination.
void SSE2_YUY2ToUYVY(const uint8_t* source, uint8_t* destination, int bytes);
// UYVY to 4:2:0, chroma the rounded-up mean of the pair's two lines.
void SSE2_UYVYToYUV420(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                       int pitch);
// YUY2 to 4:2:0 likewise, for every source (the twin keeps the lower
// line's chroma instead).
void SSE2_YUY2ToYUV420(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                       int pitch);
// UYVY to 4:2:0 in the quasi chroma arrangement (even chroma columns from
// the upper line, odd ones from the lower).
void SSE2_UYVYToYUV420_Quasi(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                             int pitch);
void SSE2_UYVYToYUV422(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                       int pitch);
void SSE2_YUY2ToYUV422(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                       int pitch);
// RGB to 4:2:2: Y = ((66 R + 129 G + 25 B) >> 8) + 16 per pixel; U and V
// from the pair's channel means (rounded up), U = ((112 B - 38 R - 74 G)
// >> 8) + 128 and V = ((112 R - 94 G - 18 B) >> 8) + 128, the shifts
// arithmetic. 16 pixels a step, a row's last pixels by the same rule; the
// portable twins' bytes on every call. Top-down 0, R, G, B pixels (an odd
// width's last luma sample written 0, as the twin's right-hand fill does);
// bottom-up B, G, R pixels, the first source row the last picture row, for
// a 16-byte aligned source (the twin takes the others). Unequal sizes go
// to the twins.
void SSE2_RGB32ToYUV422(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                        int pitch);
void SSE2_BMP24ToYUV422(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                        int pitch);
// Packers: (Y, U, V, packed, plane width, -, pixels a row, rows, pitch).
void SSE2_YUV420ToYUY2(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int pw, int sh, int pixels, int lines,
                       int pitch);
// 4:2:0 in the quasi chroma arrangement back to YUY2 (the upper line of a
// pair takes the even chroma samples, the lower the odd ones).
void SSE2_YUV420ToYUY2_Quasi(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int pw, int sh, int pixels,
                             int lines, int pitch);
void SSE2_YUV422ToYUY2(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int pw, int sh, int pixels, int lines,
                       int pitch);
void SSE2_YUV422ToUYVY(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int pw, int sh, int pixels, int lines,
                       int pitch);

#endif  // SIMD_CONVERTERS_SSE2_H
