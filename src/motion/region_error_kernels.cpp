// Region error family: the portable 32x32 region errors, the family's
// pointers, table and init.
#include "motion/region_error_kernels.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "motion/luma_sample_rules.h"
#include "simd/region_error_avx2.h"

namespace {

// The half-pel family's luma rules, so that a region's error is the sum of
// its blocks' 8x8 errors under the same entry.
using luma_rules::SampleRule;

template <SampleRule Rule>
int RegionError(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride, int limit) {
  const std::ptrdiff_t s = refStride;
  const std::ptrdiff_t t = targetStride;
  int sum = 0;
  for (int band = 0; band < 8; ++band) {
    for (int r = 4 * band; r < 4 * band + 4; ++r) {
      const uint8_t* in = ref + r * s;
      const uint8_t* want = target + r * t;
      for (int c = 0; c < 32; ++c) sum += std::abs(want[c] - Rule(in + c, s));
    }
    if (sum > limit) return sum;
  }
  return sum;
}

}  // namespace

int C_GetRegionError32x32_x_y(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                              int limit) {
  return RegionError<luma_rules::LumaXY>(ref, target, refStride, targetStride, limit);
}
int C_GetRegionError32x32_y(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride, int limit) {
  return RegionError<luma_rules::LumaY>(ref, target, refStride, targetStride, limit);
}
int C_GetRegionError32x32_x(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride, int limit) {
  return RegionError<luma_rules::LumaX>(ref, target, refStride, targetStride, limit);
}
int C_GetRegionError32x32(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride, int limit) {
  return RegionError<luma_rules::LumaCopy>(ref, target, refStride, targetStride, limit);
}

#define REGION_ERROR_KERNELS(X)                            \
  X(GetRegionError32x32_x_y, C_GetRegionError32x32_x_y)    \
  X(GetRegionError32x32_y, C_GetRegionError32x32_y)        \
  X(GetRegionError32x32_x, C_GetRegionError32x32_x)        \
  X(GetRegionError32x32, C_GetRegionError32x32)

// Vector kernels, one line per pointer: X(set, pointer, kernel).
// The AVX2 kernels are in: a region row is one 256-bit vector, one vpsadbw,
// where GCC's own vectorising of the portable loops works on 16-byte halves
// and reduces each row on its own. bench_simd at -O2 (medians of 20
// interleaved runs, target rows on cache lines as the search reads them),
// portable / SSE2 / AVX2 in ns a region: whole samples 44.6 / 24.8 / 16.2
// (2.8x the portable, 1.5x the SSE2), horizontal 51.8 / 35.0 / 20.3 (2.6x,
// 1.7x), vertical 53.8 / 32.0 / 21.6 (2.5x, 1.5x), diagonal 78.2 / 39.1 /
// 23.1 (3.4x, 1.7x); the fastest of those runs 2.1x, 1.9x, 2.1x and 3.0x
// the portable. The encoder on mandelbrot at 2 Mbit/s, where the region
// search runs on every frame: 11.8 % fewer instructions (callgrind, 8
// frames) and 2-5 % less CPU time (60 frames, against the build before);
// at 4 Mbit/s 2.6 % fewer instructions, the time within the noise.
// The SSE2 twins stay out: GCC turns the portable loops into psadbw and
// pavgb code of its own at -O2, and the twins are only 1.2x (the
// horizontal and vertical rules) to 1.6x (the diagonal) as fast, whole
// samples 1.8x to 2.0x from run to run (bench_simd); the encoder at
// 2 Mbit/s, where the region search runs on every frame, was 1-2 % faster
// with them on 48 frames of mandelbrot, within the noise of the
// measurement.
#define REGION_ERROR_VECTOR_KERNELS(X)                                   \
  X(KLV_CPU_AVX2, GetRegionError32x32_x_y, AVX2_GetRegionError32x32_x_y) \
  X(KLV_CPU_AVX2, GetRegionError32x32_y, AVX2_GetRegionError32x32_y)     \
  X(KLV_CPU_AVX2, GetRegionError32x32_x, AVX2_GetRegionError32x32_x)     \
  X(KLV_CPU_AVX2, GetRegionError32x32, AVX2_GetRegionError32x32)

// The dispatch pointers (who writes them: base/kernel_family.h).
REGION_ERROR_KERNELS(KLV_DEFINE_POINTER)

// Refilled from the pointers by RegionErrorKernelsInit, under the same
// once-flag; only read afterwards, so no lock.
RegionErrorFn* getRegionError32x32[4] = {C_GetRegionError32x32_x_y, C_GetRegionError32x32_y,
                                         C_GetRegionError32x32_x, C_GetRegionError32x32};

void RegionErrorKernelsInit(uint32_t mask) {
  KLV_INSTALL_FAMILY(mask, REGION_ERROR_KERNELS, REGION_ERROR_VECTOR_KERNELS)
  getRegionError32x32[0] = GetRegionError32x32_x_y;
  getRegionError32x32[1] = GetRegionError32x32_y;
  getRegionError32x32[2] = GetRegionError32x32_x;
  getRegionError32x32[3] = GetRegionError32x32;
}

KLV_DEFINE_KERNEL_FAMILY(RegionErrorKernelFamily, "region error", REGION_ERROR_KERNELS,
                         REGION_ERROR_VECTOR_KERNELS, RegionErrorKernelsInit)
