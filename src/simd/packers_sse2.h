// Alternative SSE2 planar-to-UYVY packers with the packer pointers'
// signature, never installed. Each hands the calls it cannot take, with
// their arguments unchanged, to the portable packer that the converter
// family's init registers (SSE2_SetPackerTwins), so every call writes the
// portable packer's bytes and nothing outside the packed lines it names.
//
// SSE2_YUV420ToUYVY takes its aligned path only when the sizes are equal,
// the width a multiple of 32, the height even, every plane and the packed
// buffer 16-byte aligned and the packed stride a multiple of 16; there it
// writes with streaming stores followed by a store fence. Every other call
// goes to the portable packer and counts as a fallback: the first fallback
// of the process, the 201st, the 401st... print one warning line on
// standard output (the counter is atomic).
//
// SSE2_YUV422ToUYVY_ua uses unaligned moves only and hands widths that are
// not a multiple of 32 to the portable packer.
#ifndef SIMD_PACKERS_SSE2_H
#define SIMD_PACKERS_SSE2_H

#include <cstdint>

#include "image/converters.h"

void SSE2_SetPackerTwins(PackFrameFn* yuv420ToUYVY, PackFrameFn* yuv422ToUYVY);

void SSE2_YUV420ToUYVY(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int sw, int sh, int dw, int dh,
                       int pitch);
void SSE2_YUV422ToUYVY_ua(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int sw, int sh, int dw, int dh,
                          int pitch);

// How many calls SSE2_YUV420ToUYVY has handed to the portable packer.
int SSE2_YUV420ToUYVYFallbacks();

#endif  // SIMD_PACKERS_SSE2_H
