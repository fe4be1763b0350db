// Stand-ins of the picture-format converters until they are written: each
// logs once and writes nothing.
#include "base/not_implemented.h"
#include "image/converters.h"

// The parameters must stay those of PackFrameFn in image/converters.h. A definition with a
// different list compiles as an overload and leaves the declared function undefined at link time.
// This one is also handed to SSE2_SetCrYCbYTwins, so the vector packers can reach it without the
// dispatch pointer.
void C_YUV422ToCrYCbY(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_YUV422ToCrYCbY"); }
// The line forms take a single width and no pitch: the caller steps from line to line itself.
void C_UYVYToYUV420_line(const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int) { LogNotImplemented("C_UYVYToYUV420_line"); }
// In the line-pair forms the stride comes before the width. Both are plain int, so swapped
// arguments compile without complaint.
void C_UYVYToYUV420_line420(const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int) { LogNotImplemented("C_UYVYToYUV420_line420"); }
void C_CrYCbYToYUV420_line420(const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int) { LogNotImplemented("C_CrYCbYToYUV420_line420"); }
void C_CrYCbYToYUV420_line(const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int) { LogNotImplemented("C_CrYCbYToYUV420_line"); }
// The planar scalers get both sizes but no pitch, which works because planes are tight: a row's
// length follows from its width.
void C_YUV420ToYUV420S(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int) { LogNotImplemented("C_YUV420ToYUV420S"); }
void C_YUV422ToYUV422S(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int) { LogNotImplemented("C_YUV422ToYUV422S"); }
// With KLV_CPU_SSE2 in the mask the YUY2ToUYVY pointer gets SSE2_YUY2ToUYVY, so this body is
// reached through it when that bit is absent.
void C_YUY2ToUYVY(const uint8_t*, uint8_t*, int) { LogNotImplemented("C_YUY2ToUYVY"); }
// The argument order differs from the scalers: source width, source rows, third width, destination
// rows, destination width. The destination's rows come before its width.
void C_YUV420To420(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_YUV420To420"); }
void C_YUV420ToYUY2(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_YUV420ToYUY2"); }
void C_YUV422ToYUY2(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_YUV422ToYUY2"); }
// This function and C_YUV422ToUYVY go to SSE2_SetPackerTwins, in that order, to take the calls the
// vector packers hand on.
void C_YUV420ToUYVY(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_YUV420ToUYVY"); }
void C_YUV422ToUYVY(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_YUV422ToUYVY"); }
void C_YUV420ToRGB24(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_YUV420ToRGB24"); }
void C_YUV420ToBMP24(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_YUV420ToBMP24"); }
void C_YUV422ToBMP24(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_YUV422ToBMP24"); }
void C_UYVYToBMP24S(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_UYVYToBMP24S"); }
void C_YUV420ToRGB32(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_YUV420ToRGB32"); }
void C_YUV422ToRGB32(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_YUV422ToRGB32"); }
// The unpackers take the packed buffer first and then Y, U, V. UnpackFrameFn and PackFrameFn are
// nevertheless the same C++ type, so the compiler does not notice a packer installed where an
// unpacker belongs.
void C_RGB24ToYUV420(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_RGB24ToYUV420"); }
void C_BMP24ToYUV420(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_BMP24ToYUV420"); }
// Serves both as the portable choice for its pointer and as the twin to which SSE2_BMP24ToYUV422
// passes calls it does not take.
void C_BMP24ToYUV422(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_BMP24ToYUV422"); }
void C_BMP24ToYUV420IH(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_BMP24ToYUV420IH"); }
void C_RGB32ToYUV420(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_RGB32ToYUV420"); }
// No vector kernel is listed for this pointer, so it keeps this function under every mask; it is
// registered as a twin all the same.
void C_RGB32ToYUV422(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_RGB32ToYUV422"); }
void C_BMP32ToYUV420(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_BMP32ToYUV420"); }
// A twin of the vector converters as well, like C_UYVYToYUV420_Quasi and C_YUY2ToYUV420, so it can
// run even when the SSE2 kernels are installed.
void C_UYVYToYUV420(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_UYVYToYUV420"); }
void C_UYVYToYUV420_Quasi(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_UYVYToYUV420_Quasi"); }
void C_YUV420ToYUY2_Quasi(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_YUV420ToYUY2_Quasi"); }
void C_UYVYToYUV422(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_UYVYToYUV422"); }
// Passed to SSE2_SetScaledUYVYTwins ahead of C_UYVYToYUV422S. The two have the same type, so only
// their order in that call tells them apart.
void C_UYVYToYUV420S(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_UYVYToYUV420S"); }
void C_UYVYToYUV422S(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_UYVYToYUV422S"); }
void C_UYVYToYUV420I(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_UYVYToYUV420I"); }
void C_UYVYToYUV420IH(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_UYVYToYUV420IH"); }
void C_YUY2ToYUV420(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_YUY2ToYUV420"); }
void C_YUY2ToYUV422(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_YUY2ToYUV422"); }
// The fifth integer is the source pitch, which the plain planar scalers do not have; the source
// rows may therefore lie further apart than their width.
void C_YUV420ToYUV420H(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_YUV420ToYUV420H"); }
void C_YUV422ToYUV422H(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_YUV422ToYUV422H"); }
void C_YUV420ToCrYCbY(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_YUV420ToCrYCbY"); }
// The sixth integer is the dither switch of PackFrameDitherFn, so this function cannot be
// installed in a plain PackFrameFn pointer.
void C_YUV422ToCrYCbYDither(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int, int) { LogNotImplemented("C_YUV422ToCrYCbYDither"); }
void C_CrYCbYToYUV420(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_CrYCbYToYUV420"); }
void C_CrYCbYToYUV422(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_CrYCbYToYUV422"); }
void C_CrYCbYToYUV420S(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_CrYCbYToYUV420S"); }
void C_CrYCbYToYUV422S(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_CrYCbYToYUV422S"); }
void C_RGB565ToYUV420(uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int) { LogNotImplemented("C_RGB565ToYUV420"); }
