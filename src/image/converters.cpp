// Converter family: its pointers and init (the portable converters are in
// packed_to_planar_converters.cpp, scaling_converters.cpp and
// planar_to_packed_converters.cpp).
#include "image/converters.h"

#include "simd/converters_sse2.h"
#include "simd/crycby_packers_sse2.h"
#include "simd/packers_sse2.h"
#include "simd/scaled_uyvy_sse2.h"

#define CONVERTER_KERNELS(X) \
  X(YUV422ToCrYCbY, C_YUV422ToCrYCbY) \
  X(UYVYToYUV420_line, C_UYVYToYUV420_line) \
  X(UYVYToYUV420_line420, C_UYVYToYUV420_line420) \
  X(CrYCbYToYUV420_line420, C_CrYCbYToYUV420_line420) \
  X(CrYCbYToYUV420_line, C_CrYCbYToYUV420_line) \
  X(YUV420ToYUV420S, C_YUV420ToYUV420S) \
  X(YUV422ToYUV422S, C_YUV422ToYUV422S) \
  X(YUY2ToUYVY, C_YUY2ToUYVY) \
  X(YUV420To420, C_YUV420To420) \
  X(YUV420ToYUY2, C_YUV420ToYUY2) \
  X(YUV422ToYUY2, C_YUV422ToYUY2) \
  X(YUV420ToUYVY, C_YUV420ToUYVY) \
  X(YUV422ToUYVY, C_YUV422ToUYVY) \
  X(YUV420ToRGB24, C_YUV420ToRGB24) \
  X(YUV420ToBMP24, C_YUV420ToBMP24) \
  X(YUV422ToBMP24, C_YUV422ToBMP24) \
  X(UYVYToBMP24S, C_UYVYToBMP24S) \
  X(YUV420ToRGB32, C_YUV420ToRGB32) \
  X(YUV422ToRGB32, C_YUV422ToRGB32) \
  X(RGB24ToYUV420, C_RGB24ToYUV420) \
  X(BMP24ToYUV420, C_BMP24ToYUV420) \
  X(BMP24ToYUV422, C_BMP24ToYUV422) \
  X(BMP24ToYUV420IH, C_BMP24ToYUV420IH) \
  X(RGB32ToYUV420, C_RGB32ToYUV420) \
  X(RGB32ToYUV422, C_RGB32ToYUV422) \
  X(BMP32ToYUV420, C_BMP32ToYUV420) \
  X(UYVYToYUV420, C_UYVYToYUV420) \
  X(UYVYToYUV420_Quasi, C_UYVYToYUV420_Quasi) \
  X(YUV420ToYUY2_Quasi, C_YUV420ToYUY2_Quasi) \
  X(UYVYToYUV422, C_UYVYToYUV422) \
  X(UYVYToYUV420S, C_UYVYToYUV420S) \
  X(UYVYToYUV422S, C_UYVYToYUV422S) \
  X(UYVYToYUV420I, C_UYVYToYUV420I) \
  X(UYVYToYUV420IH, C_UYVYToYUV420IH) \
  X(YUY2ToYUV420, C_YUY2ToYUV420) \
  X(YUY2ToYUV422, C_YUY2ToYUV422) \
  X(YUV420ToYUV420H, C_YUV420ToYUV420H) \
  X(YUV422ToYUV422H, C_YUV422ToYUV422H) \
  X(YUV420ToCrYCbY, C_YUV420ToCrYCbY) \
  X(YUV422ToCrYCbYDither, C_YUV422ToCrYCbYDither) \
  X(CrYCbYToYUV420, C_CrYCbYToYUV420) \
  X(CrYCbYToYUV422, C_CrYCbYToYUV422) \
  X(CrYCbYToYUV420S, C_CrYCbYToYUV420S) \
  X(CrYCbYToYUV422S, C_CrYCbYToYUV422S) \
  X(RGB565ToYUV420, C_RGB565ToYUV420)

// Vector kernels, one line per pointer: X(set, pointer, kernel). The other
// pointers keep their portable converters. The SSE2 packers
// (SSE2_YUV420ToYUY2, SSE2_YUV422ToYUY2, SSE2_YUV422ToUYVY),
// SSE2_UYVYToYUV420_line and SSE2_RGB32ToYUV422 are not listed:
// the compiler's own vectorisation of the portable loops is as fast or
// faster (bench_simd; the RGB32 one takes about twice its twin's time on a
// 1080p frame), so they stay out until they win.
#define CONVERTER_VECTOR_KERNELS(X)                                  \
  X(KLV_CPU_SSE2, YUY2ToUYVY, SSE2_YUY2ToUYVY)                       \
  X(KLV_CPU_SSE2, UYVYToYUV420, SSE2_UYVYToYUV420)                   \
  X(KLV_CPU_SSE2, YUY2ToYUV420, SSE2_YUY2ToYUV420)                   \
  X(KLV_CPU_SSE2, UYVYToYUV420_Quasi, SSE2_UYVYToYUV420_Quasi)       \
  X(KLV_CPU_SSE2, UYVYToYUV422, SSE2_UYVYToYUV422)                   \
  X(KLV_CPU_SSE2, YUY2ToYUV422, SSE2_YUY2ToYUV422)                   \
  X(KLV_CPU_SSE2, YUV420ToYUY2_Quasi, SSE2_YUV420ToYUY2_Quasi)       \
  X(KLV_CPU_SSE2, BMP24ToYUV422, SSE2_BMP24ToYUV422)

// The dispatch pointers (who writes them: base/kernel_family.h).
CONVERTER_KERNELS(KLV_DEFINE_POINTER)

void ConverterKernelsInit(uint32_t mask) {
  // The vector converters hand the calls they do not take to these.
  SSE2_SetConverterTwins({C_UYVYToYUV420, C_UYVYToYUV420_Quasi, C_YUY2ToYUV420, C_RGB32ToYUV422, C_BMP24ToYUV422});
  SSE2_SetPackerTwins(C_YUV420ToUYVY, C_YUV422ToUYVY);
  SSE2_SetCrYCbYTwins(C_YUV420ToCrYCbY, C_YUV422ToCrYCbY);
  SSE2_SetScaledUYVYTwins(C_UYVYToYUV420S, C_UYVYToYUV422S, C_UYVYToYUV422S_Line_XX);
  KLV_INSTALL_FAMILY(mask, CONVERTER_KERNELS, CONVERTER_VECTOR_KERNELS)
}

KLV_DEFINE_KERNEL_FAMILY(ConverterKernelFamily, "converter", CONVERTER_KERNELS, CONVERTER_VECTOR_KERNELS, ConverterKernelsInit)
