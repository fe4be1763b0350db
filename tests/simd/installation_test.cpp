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
#include "simd/block_transfer_sse2.h"
#include "simd/converters_sse2.h"
#include "simd/deinterlace_sse2.h"
#include "simd/edge_filter_sse2.h"
#include "simd/halfpel4x4_sse2.h"
#include "simd/halfpel_avx2.h"
#include "simd/halfpel_sse2.h"
#include "simd/motion_search_sse2.h"
#include "simd/perceptual_sse2.h"
#include "simd/quantiser_sse2.h"
#include "simd/region_error_avx2.h"
#include "simd/transform_avx2.h"
#include "simd/transform_sse2.h"

namespace {

// A pointer's name with the kernel it is to hold.
#define KLV_KERNEL(pointer, kernel) \
  { #pointer, reinterpret_cast<const void*>(kernel) }

// Every pointer that SSE2 changes, with the kernel it receives.
const std::map<std::string, const void*>& Sse2Kernels() {
  // The map is built on the first call and the same object is returned by reference from then on,
  // so an iterator from one call can be compared with end() from another. The keys are the pointer
  // names turned into text by the macro, and they must match the names in the dispatch table
  // exactly, because the tests join the two by name. A name entered twice would be dropped
  // silently by the map, which the size check of 94 in the SSE2 test would reveal.
  static const std::map<std::string, const void*> kernels = {
      KLV_KERNEL(GetInter16x16_x_y_E, SSE2_GetInter16x16_x_y_E), KLV_KERNEL(GetInter16x16_y_E, SSE2_GetInter16x16_y_E),
      KLV_KERNEL(GetInter16x16_x_E, SSE2_GetInter16x16_x_E),     KLV_KERNEL(Copy16x16NA_E, SSE2_Copy16x16NA_E),
      KLV_KERNEL(GetInter16x8_x_y_E, SSE2_GetInter16x8_x_y_E),   KLV_KERNEL(GetInter16x8_y_E, SSE2_GetInter16x8_y_E),
      KLV_KERNEL(GetInter16x8_x_E, SSE2_GetInter16x8_x_E),       KLV_KERNEL(Copy16x8NA_E, SSE2_Copy16x8NA_E),
      KLV_KERNEL(GetInter8x8_x_y_E, SSE2_GetInter8x8_x_y_E),     KLV_KERNEL(GetInter8x8_y_E, SSE2_GetInter8x8_y_E),
      KLV_KERNEL(GetInter8x8_x_E, SSE2_GetInter8x8_x_E),         KLV_KERNEL(Copy8x8NA_E, SSE2_Copy8x8NA_E),
      KLV_KERNEL(GetPairError16x16, SSE2_GetPairError16x16),
      KLV_KERNEL(GetPairNeighbourErrors16x16, SSE2_GetPairNeighbourErrors16x16),
      KLV_KERNEL(GetWholeError16x16, SSE2_GetWholeError16x16),
      KLV_KERNEL(GetInter16x16_x_y_UpTo, SSE2_GetInter16x16_x_y_UpTo),
      KLV_KERNEL(GetInter16x16_y_UpTo, SSE2_GetInter16x16_y_UpTo),
      KLV_KERNEL(GetInter16x16_x_UpTo, SSE2_GetInter16x16_x_UpTo),
      KLV_KERNEL(WholeSampleStep16x16, SSE2_WholeSampleStep16x16),
      KLV_KERNEL(HalfSampleStep16x16, SSE2_HalfSampleStep16x16),
      KLV_KERNEL(GetQuarterErrors16x16, SSE2_GetQuarterErrors16x16),
      KLV_KERNEL(GetMeanAdjustedError16x16, SSE2_GetMeanAdjustedError16x16),
      KLV_KERNEL(GetInter16x16_x_y, SSE2_GetInter16x16_x_y),     KLV_KERNEL(GetInter16x16_y, SSE2_GetInter16x16_y),
      KLV_KERNEL(GetInter16x16_x, SSE2_GetInter16x16_x),         KLV_KERNEL(Copy16x16NA, SSE2_Copy16x16NA),
      KLV_KERNEL(GetInter16x8_x_y, SSE2_GetInter16x8_x_y),       KLV_KERNEL(GetInter16x8_y, SSE2_GetInter16x8_y),
      KLV_KERNEL(GetInter16x8_x, SSE2_GetInter16x8_x),           KLV_KERNEL(Copy16x8NA, SSE2_Copy16x8NA),
      KLV_KERNEL(GetInter8x4_x_y_UV, SSE2_GetInter8x4_x_y_UV),   KLV_KERNEL(GetInter8x4_y_UV, SSE2_GetInter8x4_y_UV),
      KLV_KERNEL(GetInter8x4_x_UV, SSE2_GetInter8x4_x_UV),       KLV_KERNEL(Copy8x4NA_UV, SSE2_Copy8x4NA_UV),
      KLV_KERNEL(CheckBlockInterlaced, SSE2_CheckBlockInterlaced),
      KLV_KERNEL(InterlaceDiff, SSE2_InterlaceDiff),             KLV_KERNEL(ProgressiveDiff, SSE2_ProgressiveDiff),
      KLV_KERNEL(Get8x8toShort, SSE2_Get8x8toShort),
      KLV_KERNEL(Get8x8Residual, SSE2_Get8x8Residual),           KLV_KERNEL(Add8x8Residual, SSE2_Add8x8Residual),
      KLV_KERNEL(Get8x8toShortVariance, SSE2_Get8x8toShortVariance),
      KLV_KERNEL(Get8x8ResidualMSE, SSE2_Get8x8ResidualMSE),     KLV_KERNEL(FieldLineEnergies, SSE2_FieldLineEnergies),
      KLV_KERNEL(Get8x8ResidualVariance, SSE2_Get8x8ResidualVariance),
      KLV_KERNEL(Get16x8ResidualVariance, SSE2_Get16x8ResidualVariance),
      KLV_KERNEL(Get16x16ResidualVariance, SSE2_Get16x16ResidualVariance),
      KLV_KERNEL(Copy8x8NA, SSE2_Copy8x8NA),                     KLV_KERNEL(GetInter8x8_x_y, SSE2_GetInter8x8_x_y),
      KLV_KERNEL(GetInter8x8_y, SSE2_GetInter8x8_y),             KLV_KERNEL(GetInter8x8_x, SSE2_GetInter8x8_x),
      KLV_KERNEL(Copy8x4NA, SSE2_Copy8x4NA),                     KLV_KERNEL(GetInter8x4_x_y, SSE2_GetInter8x4_x_y),
      KLV_KERNEL(GetInter8x4_y, SSE2_GetInter8x4_y),             KLV_KERNEL(GetInter8x4_x, SSE2_GetInter8x4_x),
      KLV_KERNEL(GetInter4x4_x_y, SSE2_GetInter4x4_x_y),         KLV_KERNEL(GetInter4x4_y, SSE2_GetInter4x4_y),
      KLV_KERNEL(GetInter4x4_x, SSE2_GetInter4x4_x),             KLV_KERNEL(Copy4x4NA, SSE2_Copy4x4NA),
      KLV_KERNEL(GetInter4x4_x_y_UV, SSE2_GetInter4x4_x_y_UV),   KLV_KERNEL(GetInter4x4_y_UV, SSE2_GetInter4x4_y_UV),
      KLV_KERNEL(GetInter4x4_x_UV, SSE2_GetInter4x4_x_UV),       KLV_KERNEL(Copy4x4NA_UV, SSE2_Copy4x4NA_UV),
      KLV_KERNEL(Block8x8Inter, SSE2_Block8x8Inter),
      KLV_KERNEL(GetDC_Ajusted16x16, SSE2_GetDC_Ajusted16x16),
      KLV_KERNEL(QuantData, SSE2_AMD_QuantData),                 KLV_KERNEL(ApplyZeroMap, SSE2_ApplyZeroMap),
      KLV_KERNEL(DequantizeLevels, SSE2_DequantizeLevels),
      KLV_KERNEL(FilterHVS_dct2, SSE2_FilterHVS_dct2),           KLV_KERNEL(GetMSE64, SSE2_GetMSE64),
      KLV_KERNEL(GetVariance, SSE2_GetVariance),
      KLV_KERNEL(FDCT, SSE2_IEEE_fdct),                          KLV_KERNEL(IDCT, SSE2_IEEE_idct),
      KLV_KERNEL(FDCT_bounded, SSE2_IEEE_fdct_bounded),
      KLV_KERNEL(IDCT_short, SSE2_IEEE_idct_short),
      KLV_KERNEL(IDCT_NoAntiGibbs, SSE2_IEEE_IDCT_NoAntiGibbs),
      KLV_KERNEL(SHORT2BYTE, SSE2_SHORT2BYTE),
      KLV_KERNEL(FilterVert, SSE2_FilterVert),                   KLV_KERNEL(FilterHoriz, SSE2_FilterHoriz),
      KLV_KERNEL(FilterDemosquito, SSE2_FilterDemosquito),       KLV_KERNEL(mFilterVertL, SSE2_mFilterVertL),
      KLV_KERNEL(FilterDemosquitoInPlace, SSE2_FilterDemosquitoInPlace),
      KLV_KERNEL(mFilterVertUV, SSE2_mFilterVertUV),             KLV_KERNEL(mFilterHorC, SSE2_mFilterHorC),
      KLV_KERNEL(mFilterHorUV, SSE2_mFilterHorUV),
      KLV_KERNEL(dil_minmax, SSE2_dil_minmax),                   KLV_KERNEL(smoothImageBy5x5, SSE2_smoothImageBy5x5),
      KLV_KERNEL(YUY2ToUYVY, SSE2_YUY2ToUYVY),                   KLV_KERNEL(UYVYToYUV420, SSE2_UYVYToYUV420),
      KLV_KERNEL(UYVYToYUV420_Quasi, SSE2_UYVYToYUV420_Quasi),   KLV_KERNEL(UYVYToYUV422, SSE2_UYVYToYUV422),
      KLV_KERNEL(YUY2ToYUV422, SSE2_YUY2ToYUV422),               KLV_KERNEL(YUY2ToYUV420, SSE2_YUY2ToYUV420),
      KLV_KERNEL(YUV420ToYUY2_Quasi, SSE2_YUV420ToYUY2_Quasi),
      KLV_KERNEL(BMP24ToYUV422, SSE2_BMP24ToYUV422),
  };
  return kernels;
}

// Every pointer that AVX2 changes, with the kernel it receives over the
// SSE2 one.
const std::map<std::string, const void*>& Avx2Kernels() {
  // Fifteen of these 19 names are also in the SSE2 map. The four GetRegionError32x32 pointers are
  // not: under SSE2 alone they must still hold their portable kernels, so for them AVX2 replaces
  // portable code directly. A new AVX2 kernel needs an entry here, or the AVX2 test expects its
  // pointer to keep what SSE2 left in it.
  static const std::map<std::string, const void*> kernels = {
      KLV_KERNEL(Get16x16ResidualVariance, AVX2_Get16x16ResidualVariance),
      KLV_KERNEL(WholeSampleStep16x16, AVX2_WholeSampleStep16x16),
      KLV_KERNEL(HalfSampleStep16x16, AVX2_HalfSampleStep16x16),
      KLV_KERNEL(GetPairNeighbourErrors16x16, AVX2_GetPairNeighbourErrors16x16),
      KLV_KERNEL(GetInter16x16_x_y_E, AVX2_GetInter16x16_x_y_E),
      KLV_KERNEL(GetInter16x16_y_E, AVX2_GetInter16x16_y_E),
      KLV_KERNEL(GetInter16x16_x_E, AVX2_GetInter16x16_x_E),
      KLV_KERNEL(Copy16x16NA_E, AVX2_Copy16x16NA_E),
      KLV_KERNEL(GetInter16x8_x_y_E, AVX2_GetInter16x8_x_y_E),
      KLV_KERNEL(GetInter16x8_y_E, AVX2_GetInter16x8_y_E),
      KLV_KERNEL(GetInter16x8_x_E, AVX2_GetInter16x8_x_E),
      KLV_KERNEL(Copy16x8NA_E, AVX2_Copy16x8NA_E),
      KLV_KERNEL(GetRegionError32x32_x_y, AVX2_GetRegionError32x32_x_y),
      KLV_KERNEL(GetRegionError32x32_y, AVX2_GetRegionError32x32_y),
      KLV_KERNEL(GetRegionError32x32_x, AVX2_GetRegionError32x32_x),
      KLV_KERNEL(GetRegionError32x32, AVX2_GetRegionError32x32),
      KLV_KERNEL(IDCT, AVX2_IEEE_idct),
      KLV_KERNEL(IDCT_short, AVX2_IEEE_idct_short),
      KLV_KERNEL(IDCT_NoAntiGibbs, AVX2_IEEE_IDCT_NoAntiGibbs),
  };
  return kernels;
}

// name -> kernel now held, over every pointer of every family.
std::map<std::string, const void*> Snapshot() {
  // The result is a separate copy of the addresses, so a snapshot taken before an installation
  // stays valid as a baseline afterwards. Since std::map keeps its keys sorted, two snapshots can
  // be compared whole with ==, names and addresses together.
  std::map<std::string, const void*> now;
  int count = 0;
  const DispatchEntry* table = CodecDispatchTable(&count);
  // The kernel is read through the entry at this moment, so the result depends on the last
  // installation. The count is written by CodecDispatchTable, which therefore has to run before
  // the loop.
  for (int i = 0; i < count; ++i) now[table[i].name] = DispatchCurrentKernel(table[i]);
  return now;
}

// The kernels every pointer has without vector code, under the same names as Snapshot. They come
// from the table's own portable field and not from the live pointers, so this may be called before
// or after any installation.
std::map<std::string, const void*> Portable() {
  std::map<std::string, const void*> portable;
  int count = 0;
  const DispatchEntry* table = CodecDispatchTable(&count);
  for (int i = 0; i < count; ++i) portable[table[i].name] = table[i].portable;
  return portable;
}

// Walks the whole dispatch table rather than the list, so both directions are tested: a listed
// pointer must hold its SSE2 kernel, and an unlisted one must still hold its portable kernel. A
// kernel newly installed for SSE2 but not added to Sse2Kernels therefore fails here.
TEST(Installation, Sse2InstallsTheListedKernelsAndNothingElse) {
  // The skip leaves the test at once. It stands before the forced installation, so the pointers
  // are untouched and nothing has to be restored.
  if (!checker::Has(KLV_CPU_SSE | KLV_CPU_SSE2)) GTEST_SKIP() << "no SSE2 on this processor";
  checker::Install(KLV_CPU_SSE | KLV_CPU_SSE2);
  const auto now = Snapshot();
  const auto portable = Portable();
  // The set less the converters and scalers still to come, and the packers,
  // copies, clears, the 8x8 error, the RGB32 converter, the 16-wide
  // fetches, MakeProgressive, the de-interlacer's record set-up and
  // release and the 32x32 region errors, which are not twice as fast as
  // their portable twins.
  EXPECT_EQ(Sse2Kernels().size(), 94u);
  for (const auto& [name, kernel] : now) {
    const auto listed = Sse2Kernels().find(name);
    if (listed != Sse2Kernels().end()) {
      EXPECT_EQ(kernel, listed->second) << name;
    } else {
      // Snapshot and Portable walk the same table, so each name found in one is present in the
      // other and at() does not throw.
      EXPECT_EQ(kernel, portable.at(name)) << name;
    }
  }
  // The half-pel tables: diagonal, vertical, horizontal, whole-pel.
  InterpolateErrorFn* const err16[4] = {SSE2_GetInter16x16_x_y_E, SSE2_GetInter16x16_y_E, SSE2_GetInter16x16_x_E,
                                        SSE2_Copy16x16NA_E};
  // These arrays keep the real function types, so a kernel with a different signature would not
  // compile here. The maps above cannot give that check, as their macro casts every kernel to
  // const void*.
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
  // The arrays are indexed by half-pel case and are compared apart from the named pointers,
  // because a correct named pointer does not prove that its array slot was updated. For example,
  // at i = 1 getBlock16x8 must hold SSE2_GetInter16x8_y, the vertical case, and at i = 3
  // SSE2_Copy16x8NA, the plain copy.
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
  // The pointers are shared by the whole process, so without this the later tests in this binary
  // would begin with the forced set. The checks above are EXPECT and not ASSERT, so a mismatch
  // does not return early and skip this call.
  checker::RestoreStartupKernels();
}

// AVX2 over SSE2 replaces exactly the listed SSE2 kernels and leaves the
// rest as SSE2 installs them.
TEST(Installation, Avx2ReplacesTheListedKernelsOverSse2) {
  constexpr uint32_t kMask = KLV_CPU_SSE | KLV_CPU_SSE2 | KLV_CPU_AVX2;
  if (!checker::Has(kMask)) GTEST_SKIP() << "no AVX2 on this processor";
  checker::Install(KLV_CPU_SSE | KLV_CPU_SSE2);
  // The baseline has to be taken between the two installations: after the second one the SSE2
  // kernels that AVX2 replaced could no longer be read from the pointers.
  const auto sse2 = Snapshot();
  checker::Install(kMask);
  for (const auto& [name, kernel] : Snapshot()) {
    const auto listed = Avx2Kernels().find(name);
    // IDCT is listed, so it must now hold AVX2_IEEE_idct; FDCT is not, so it must equal its entry
    // in the SSE2 baseline. Comparing with the baseline instead of Sse2Kernels also covers the
    // pointers that stayed portable under SSE2.
    EXPECT_EQ(kernel, listed != Avx2Kernels().end() ? listed->second : sse2.at(name)) << name;
  }
  checker::RestoreStartupKernels();
}

// SSE alone installs nothing: its only kernels, the two 16-wide fetches,
// are no faster than the compiler's code of their twins.
TEST(Installation, SseAloneChangesNothing) {
  if (!checker::Has(KLV_CPU_SSE)) GTEST_SKIP() << "no SSE on this processor";
  checker::Install(KLV_CPU_SSE);
  // One comparison covers every pointer in the table. If a kernel is ever installed for SSE alone,
  // this expectation has to change with it.
  EXPECT_EQ(Snapshot(), Portable());
  checker::RestoreStartupKernels();
}

// No processor check is needed, since a mask of 0 asks for no vector kernel. If vector kernels
// were in place before, Install(0) has to put the portable ones back for this to pass; merely
// installing nothing new would not be enough.
TEST(Installation, NoneChangesNothing) {
  checker::Install(0);
  EXPECT_EQ(Snapshot(), Portable());
  checker::RestoreStartupKernels();
}

// The start-up installed exactly what its (possibly narrowed) mask allows,
// measured the chroma centre as 1024 with whichever transforms it chose,
// and a second start-up changes nothing.
TEST(Installation, StartupFollowsTheEnvironmentMask) {
  // The test runs the start-up itself, so it does not depend on what earlier tests left in the
  // pointers. It forces no mask and ends in the start-up state, which is why it has neither a skip
  // nor a restore.
  CodecInitCPUDependentPointers();
  const auto first = Snapshot();
  const uint32_t mask = CodecGetProcessorFeatures().mask;
  int families = 0;
  const KernelFamily* const* family = CodecKernelFamilies(&families);
  for (int f = 0; f < families; ++f) {
    for (int i = 0; i < family[f]->count; ++i) {
      const DispatchEntry& entry = family[f]->entries[i];
      // An entry is expected to hold a vector kernel when at least one of the sets its family
      // offers for that slot is allowed by the mask. With a mask of 0 the result is false for
      // every entry, so all must be portable.
      const bool vector = (KernelVectorSets(*family[f], entry.slot) & mask) != 0;
      // Two booleans are compared, so a vector kernel that is missing and one that is not allowed
      // both fail. This shows only that the kernel differs from the portable one; which kernel it
      // is gets checked by the forced installations above.
      EXPECT_EQ(DispatchCurrentKernel(entry) != entry.portable, vector) << entry.name << " mask " << mask;
    }
  }
  // The match is exact, with no tolerance, so the portable, SSE2 and AVX2 transforms must all lead
  // to the same integer when the binary runs under the different masks.
  EXPECT_EQ(chroma_center_dct, 1024);
  CodecInitCPUDependentPointers();
  EXPECT_EQ(Snapshot(), first);
  // The line is information for the test log. When AVX2 is installed too, the count is 79 of 94,
  // because 15 of the listed pointers have moved on to AVX2 kernels; with a mask of 0 it is 0. The
  // lookup with at() throws if a name in Sse2Kernels is absent from the dispatch table, so a
  // misspelt name fails the test here.
  std::printf("start-up mask 0x%02x: %d of %zu SSE2 pointers hold their SSE2 kernel\n", mask,
              static_cast<int>(std::count_if(Sse2Kernels().begin(), Sse2Kernels().end(),
                                             [&](const auto& k) { return first.at(k.first) == k.second; })),
              Sse2Kernels().size());
}

}  // namespace
