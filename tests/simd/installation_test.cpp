// The installation of the vector kernels: which pointer holds which kernel
// with the processor query forced to "none", "sse", "sse2" and AVX2 over
// SSE2, the half-pel tables, a second installation, and the start-up under
// the environment's mask (CTest runs this binary with KELVARINE_CPU_MASK 0,
// 0x2 and 0x6 too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "codec/dct.h"
#include "codec/dispatch.h"
#include "codec/perceptual.h"
#include "codec/quantiser.h"
#include "image/converters.h"
#include "image/deinterlace.h"
#include "kernel_checker.h"
#include "motion/block_error_kernels.h"
#include "motion/block_transfer_kernels.h"
#include "motion/edge_filter_kernels.h"
#include "motion/halfpel_kernels.h"
#include "motion/motion_search_kernels.h"
#include "simd/block_error_sse2.h"
#include "simd/block_transfer_avx2.h"
#include "simd/region_error_avx2.h"
#include "simd/block_transfer_sse2.h"
#include "simd/converters_sse2.h"
#include "simd/deinterlace_sse2.h"
#include "simd/edge_filter_sse2.h"
#include "simd/halfpel4x4_sse2.h"
#include "simd/halfpel_sse2.h"
#include "simd/motion_search_sse2.h"
#include "simd/perceptual_sse2.h"
#include "simd/quantiser_sse2.h"
#include "simd/transform_sse2.h"

namespace {

#define KLV_SSE2(pointer, kernel) \
  { #pointer, reinterpret_cast<const void*>(kernel) }

// Every pointer that SSE2 changes, with the kernel it receives.
const std::map<std::string, const void*>& Sse2Kernels() {
  static const std::map<std::string, const void*> kernels = {
      KLV_SSE2(GetInter16x16_x_y_E, SSE2_GetInter16x16_x_y_E), KLV_SSE2(GetInter16x16_y_E, SSE2_GetInter16x16_y_E),
      KLV_SSE2(GetInter16x16_x_E, SSE2_GetInter16x16_x_E),     KLV_SSE2(Copy16x16NA_E, SSE2_Copy16x16NA_E),
      KLV_SSE2(GetInter16x8_x_y_E, SSE2_GetInter16x8_x_y_E),   KLV_SSE2(GetInter16x8_y_E, SSE2_GetInter16x8_y_E),
      KLV_SSE2(GetInter16x8_x_E, SSE2_GetInter16x8_x_E),       KLV_SSE2(Copy16x8NA_E, SSE2_Copy16x8NA_E),
      KLV_SSE2(GetInter8x8_x_y_E, SSE2_GetInter8x8_x_y_E),     KLV_SSE2(GetInter8x8_y_E, SSE2_GetInter8x8_y_E),
      KLV_SSE2(GetInter8x8_x_E, SSE2_GetInter8x8_x_E),         KLV_SSE2(Copy8x8NA_E, SSE2_Copy8x8NA_E),
      KLV_SSE2(GetPairError16x16, SSE2_GetPairError16x16),
      KLV_SSE2(GetWholeError16x16, SSE2_GetWholeError16x16),
      KLV_SSE2(GetInter16x16_x_y_UpTo, SSE2_GetInter16x16_x_y_UpTo),
      KLV_SSE2(GetInter16x16_y_UpTo, SSE2_GetInter16x16_y_UpTo),
      KLV_SSE2(GetInter16x16_x_UpTo, SSE2_GetInter16x16_x_UpTo),
      KLV_SSE2(WholeSampleStep16x16, SSE2_WholeSampleStep16x16),
      KLV_SSE2(HalfSampleStep16x16, SSE2_HalfSampleStep16x16),
      KLV_SSE2(GetQuarterErrors16x16, SSE2_GetQuarterErrors16x16),
      KLV_SSE2(GetMeanAdjustedError16x16, SSE2_GetMeanAdjustedError16x16),
      KLV_SSE2(GetInter16x16_x_y, SSE2_GetInter16x16_x_y),     KLV_SSE2(GetInter16x16_y, SSE2_GetInter16x16_y),
      KLV_SSE2(GetInter16x16_x, SSE2_GetInter16x16_x),         KLV_SSE2(Copy16x16NA, SSE2_Copy16x16NA),
      KLV_SSE2(GetInter16x8_x_y, SSE2_GetInter16x8_x_y),       KLV_SSE2(GetInter16x8_y, SSE2_GetInter16x8_y),
      KLV_SSE2(GetInter16x8_x, SSE2_GetInter16x8_x),           KLV_SSE2(Copy16x8NA, SSE2_Copy16x8NA),
      KLV_SSE2(GetInter8x4_x_y_UV, SSE2_GetInter8x4_x_y_UV),   KLV_SSE2(GetInter8x4_y_UV, SSE2_GetInter8x4_y_UV),
      KLV_SSE2(GetInter8x4_x_UV, SSE2_GetInter8x4_x_UV),       KLV_SSE2(Copy8x4NA_UV, SSE2_Copy8x4NA_UV),
      KLV_SSE2(CheckBlockInterlaced, SSE2_CheckBlockInterlaced),
      KLV_SSE2(InterlaceDiff, SSE2_InterlaceDiff),             KLV_SSE2(ProgressiveDiff, SSE2_ProgressiveDiff),
      KLV_SSE2(Get8x8toShort, SSE2_Get8x8toShort),
      KLV_SSE2(Get8x8Residual, SSE2_Get8x8Residual),           KLV_SSE2(Add8x8Residual, SSE2_Add8x8Residual),
      KLV_SSE2(Get8x8toShortVariance, SSE2_Get8x8toShortVariance),
      KLV_SSE2(Get8x8ResidualMSE, SSE2_Get8x8ResidualMSE),     KLV_SSE2(FieldLineEnergies, SSE2_FieldLineEnergies),
      KLV_SSE2(Get8x8ResidualVariance, SSE2_Get8x8ResidualVariance),
      KLV_SSE2(Get16x8ResidualVariance, SSE2_Get16x8ResidualVariance),
      KLV_SSE2(Get16x16ResidualVariance, SSE2_Get16x16ResidualVariance),
      KLV_SSE2(Copy8x8NA, SSE2_Copy8x8NA),                     KLV_SSE2(GetInter8x8_x_y, SSE2_GetInter8x8_x_y),
      KLV_SSE2(GetInter8x8_y, SSE2_GetInter8x8_y),             KLV_SSE2(GetInter8x8_x, SSE2_GetInter8x8_x),
      KLV_SSE2(Copy8x4NA, SSE2_Copy8x4NA),                     KLV_SSE2(GetInter8x4_x_y, SSE2_GetInter8x4_x_y),
      KLV_SSE2(GetInter8x4_y, SSE2_GetInter8x4_y),             KLV_SSE2(GetInter8x4_x, SSE2_GetInter8x4_x),
      KLV_SSE2(GetInter4x4_x_y, SSE2_GetInter4x4_x_y),         KLV_SSE2(GetInter4x4_y, SSE2_GetInter4x4_y),
      KLV_SSE2(GetInter4x4_x, SSE2_GetInter4x4_x),             KLV_SSE2(Copy4x4NA, SSE2_Copy4x4NA),
      KLV_SSE2(GetInter4x4_x_y_UV, SSE2_GetInter4x4_x_y_UV),   KLV_SSE2(GetInter4x4_y_UV, SSE2_GetInter4x4_y_UV),
      KLV_SSE2(GetInter4x4_x_UV, SSE2_GetInter4x4_x_UV),       KLV_SSE2(Copy4x4NA_UV, SSE2_Copy4x4NA_UV),
      KLV_SSE2(Block8x8Inter, SSE2_Block8x8Inter),
      KLV_SSE2(GetDC_Ajusted16x16, SSE2_GetDC_Ajusted16x16),
      KLV_SSE2(QuantData, SSE2_AMD_QuantData),                 KLV_SSE2(ApplyZeroMap, SSE2_ApplyZeroMap),
      KLV_SSE2(FilterHVS_dct2, SSE2_FilterHVS_dct2),           KLV_SSE2(GetMSE64, SSE2_GetMSE64),
      KLV_SSE2(GetVariance, SSE2_GetVariance),
      KLV_SSE2(FDCT, SSE2_IEEE_fdct),                          KLV_SSE2(IDCT, SSE2_IEEE_idct),
      KLV_SSE2(FDCT_bounded, SSE2_IEEE_fdct_bounded),
      KLV_SSE2(IDCT_short, SSE2_IEEE_idct_short),              KLV_SSE2(IDCT_NoAntiGibbs, SSE2_IEEE_IDCT_NoAntiGibbs),
      KLV_SSE2(SHORT2BYTE, SSE2_SHORT2BYTE),
      KLV_SSE2(FilterVert, SSE2_FilterVert),                   KLV_SSE2(FilterHoriz, SSE2_FilterHoriz),
      KLV_SSE2(FilterDemosquito, SSE2_FilterDemosquito),       KLV_SSE2(mFilterVertL, SSE2_mFilterVertL),
      KLV_SSE2(FilterDemosquitoInPlace, SSE2_FilterDemosquitoInPlace),
      KLV_SSE2(mFilterVertUV, SSE2_mFilterVertUV),             KLV_SSE2(mFilterHorC, SSE2_mFilterHorC),
      KLV_SSE2(mFilterHorUV, SSE2_mFilterHorUV),
      KLV_SSE2(dil_minmax, SSE2_dil_minmax),                   KLV_SSE2(smoothImageBy5x5, SSE2_smoothImageBy5x5),
      KLV_SSE2(YUY2ToUYVY, SSE2_YUY2ToUYVY),                   KLV_SSE2(UYVYToYUV420, SSE2_UYVYToYUV420),
      KLV_SSE2(UYVYToYUV420_Quasi, SSE2_UYVYToYUV420_Quasi),   KLV_SSE2(UYVYToYUV422, SSE2_UYVYToYUV422),
      KLV_SSE2(YUY2ToYUV422, SSE2_YUY2ToYUV422),               KLV_SSE2(YUY2ToYUV420, SSE2_YUY2ToYUV420),
      KLV_SSE2(YUV420ToYUY2_Quasi, SSE2_YUV420ToYUY2_Quasi),
      KLV_SSE2(BMP24ToYUV422, SSE2_BMP24ToYUV422),
  };
  return kernels;
}

// Every pointer that AVX2 changes, with the kernel it receives over the
// SSE2 one.
const std::map<std::string, const void*>& Avx2Kernels() {
  static const std::map<std::string, const void*> kernels = {
      KLV_SSE2(Get16x16ResidualVariance, AVX2_Get16x16ResidualVariance),
      KLV_SSE2(GetRegionError32x32_x_y, AVX2_GetRegionError32x32_x_y),
      KLV_SSE2(GetRegionError32x32_y, AVX2_GetRegionError32x32_y),
      KLV_SSE2(GetRegionError32x32_x, AVX2_GetRegionError32x32_x),
      KLV_SSE2(GetRegionError32x32, AVX2_GetRegionError32x32),
  };
  return kernels;
}

// name -> kernel now held, over every pointer of every family.
std::map<std::string, const void*> Snapshot() {
  std::map<std::string, const void*> now;
  int count = 0;
  const DispatchEntry* table = CodecDispatchTable(&count);
  for (int i = 0; i < count; ++i) now[table[i].name] = DispatchCurrentKernel(table[i]);
  return now;
}

std::map<std::string, const void*> Portable() {
  std::map<std::string, const void*> portable;
  int count = 0;
  const DispatchEntry* table = CodecDispatchTable(&count);
  for (int i = 0; i < count; ++i) portable[table[i].name] = table[i].portable;
  return portable;
}

TEST(Installation, Sse2InstallsTheListedKernelsAndNothingElse) {
  if (!checker::Has(KLV_CPU_SSE | KLV_CPU_SSE2)) GTEST_SKIP() << "no SSE2 on this processor";
  checker::Install(KLV_CPU_SSE | KLV_CPU_SSE2);
  const auto now = Snapshot();
  const auto portable = Portable();
  // The set less the converters and scalers still to come, and the packers,
  // copies, clears, the 8x8 error, the RGB32 converter, the 16-wide
  // fetches, MakeProgressive, the de-interlacer's record set-up and
  // release and the 32x32 region errors, which are not twice as fast as
  // their portable twins.
  EXPECT_EQ(Sse2Kernels().size(), 92u);
  for (const auto& [name, kernel] : now) {
    const auto listed = Sse2Kernels().find(name);
    if (listed != Sse2Kernels().end()) {
      EXPECT_EQ(kernel, listed->second) << name;
    } else {
      EXPECT_EQ(kernel, portable.at(name)) << name;
    }
  }
  // The half-pel tables: diagonal, vertical, horizontal, whole-pel.
  InterpolateErrorFn* const err16[4] = {SSE2_GetInter16x16_x_y_E, SSE2_GetInter16x16_y_E, SSE2_GetInter16x16_x_E,
                                        SSE2_Copy16x16NA_E};
  InterpolateErrorFn* const err16x8[4] = {SSE2_GetInter16x8_x_y_E, SSE2_GetInter16x8_y_E, SSE2_GetInter16x8_x_E,
                                          SSE2_Copy16x8NA_E};
  InterpolateFn* const block16[4] = {SSE2_GetInter16x16_x_y, SSE2_GetInter16x16_y, SSE2_GetInter16x16_x,
                                     SSE2_Copy16x16NA};
  InterpolateFn* const block16x8[4] = {SSE2_GetInter16x8_x_y, SSE2_GetInter16x8_y, SSE2_GetInter16x8_x,
                                       SSE2_Copy16x8NA};
  InterpolateFn* const block8[4] = {SSE2_GetInter8x8_x_y, SSE2_GetInter8x8_y, SSE2_GetInter8x8_x, SSE2_Copy8x8NA};
  InterpolateFn* const block8x4[4] = {SSE2_GetInter8x4_x_y, SSE2_GetInter8x4_y, SSE2_GetInter8x4_x, SSE2_Copy8x4NA};
  InterpolateFn* const block4[4] = {SSE2_GetInter4x4_x_y, SSE2_GetInter4x4_y, SSE2_GetInter4x4_x, SSE2_Copy4x4NA};
  InterpolatePairFn* const block4UV[4] = {SSE2_GetInter4x4_x_y_UV, SSE2_GetInter4x4_y_UV, SSE2_GetInter4x4_x_UV,
                                          SSE2_Copy4x4NA_UV};
  InterpolatePairFn* const block8x4UV[4] = {SSE2_GetInter8x4_x_y_UV, SSE2_GetInter8x4_y_UV, SSE2_GetInter8x4_x_UV,
                                            SSE2_Copy8x4NA_UV};
  InterpolateErrorFn* const err8[4] = {SSE2_GetInter8x8_x_y_E, SSE2_GetInter8x8_y_E, SSE2_GetInter8x8_x_E,
                                       SSE2_Copy8x8NA_E};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(getErrBlock16x16[i], err16[i]) << i;
    EXPECT_EQ(getErrBlock16x8[i], err16x8[i]) << i;
    EXPECT_EQ(getBlock16x16[i], block16[i]) << i;
    EXPECT_EQ(getBlock16x8[i], block16x8[i]) << i;
    EXPECT_EQ(getBlock8x8[i], block8[i]) << i;
    EXPECT_EQ(getBlock8x4[i], block8x4[i]) << i;
    EXPECT_EQ(getBlock4x4[i], block4[i]) << i;
    EXPECT_EQ(getBlock4x4UV[i], block4UV[i]) << i;
    EXPECT_EQ(getBlock8x4UV[i], block8x4UV[i]) << i;
    EXPECT_EQ(getErrBlock8x8[i], err8[i]) << i;
  }
  // A second installation changes nothing.
  checker::Install(KLV_CPU_SSE | KLV_CPU_SSE2);
  EXPECT_EQ(Snapshot(), now);
  checker::RestoreStartupKernels();
}

// AVX2 over SSE2 replaces exactly the listed SSE2 kernels and leaves the
// rest as SSE2 installs them.
TEST(Installation, Avx2ReplacesTheListedKernelsOverSse2) {
  constexpr uint32_t kMask = KLV_CPU_SSE | KLV_CPU_SSE2 | KLV_CPU_AVX2;
  if (!checker::Has(kMask)) GTEST_SKIP() << "no AVX2 on this processor";
  checker::Install(KLV_CPU_SSE | KLV_CPU_SSE2);
  const auto sse2 = Snapshot();
  checker::Install(kMask);
  for (const auto& [name, kernel] : Snapshot()) {
    const auto listed = Avx2Kernels().find(name);
    EXPECT_EQ(kernel, listed != Avx2Kernels().end() ? listed->second : sse2.at(name)) << name;
  }
  checker::RestoreStartupKernels();
}

// SSE alone installs nothing: its only kernels, the two 16-wide fetches,
// are no faster than the compiler's code of their twins.
TEST(Installation, SseAloneChangesNothing) {
  if (!checker::Has(KLV_CPU_SSE)) GTEST_SKIP() << "no SSE on this processor";
  checker::Install(KLV_CPU_SSE);
  EXPECT_EQ(Snapshot(), Portable());
  checker::RestoreStartupKernels();
}

TEST(Installation, NoneChangesNothing) {
  checker::Install(0);
  EXPECT_EQ(Snapshot(), Portable());
  checker::RestoreStartupKernels();
}

// The start-up installed exactly what its (possibly narrowed) mask allows,
// measured the chroma centre as 1024 with whichever transforms it chose,
// and a second start-up changes nothing.
TEST(Installation, StartupFollowsTheEnvironmentMask) {
  CodecInitCPUDependentPointers();
  const auto first = Snapshot();
  const uint32_t mask = CodecGetProcessorFeatures().mask;
  int families = 0;
  const KernelFamily* const* family = CodecKernelFamilies(&families);
  for (int f = 0; f < families; ++f) {
    for (int i = 0; i < family[f]->count; ++i) {
      const DispatchEntry& entry = family[f]->entries[i];
      const bool vector = (KernelVectorSets(*family[f], entry.slot) & mask) != 0;
      EXPECT_EQ(DispatchCurrentKernel(entry) != entry.portable, vector) << entry.name << " mask " << mask;
    }
  }
  EXPECT_EQ(chroma_center_dct, 1024);
  CodecInitCPUDependentPointers();
  EXPECT_EQ(Snapshot(), first);
  std::printf("start-up mask 0x%02x: %d of %zu SSE2 pointers hold their SSE2 kernel\n", mask,
              static_cast<int>(std::count_if(Sse2Kernels().begin(), Sse2Kernels().end(),
                                             [&](const auto& k) { return first.at(k.first) == k.second; })),
              Sse2Kernels().size());
}

}  // namespace
