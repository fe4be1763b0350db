// Kernel dispatch start-up: every pointer of every family starts at its
// portable kernel, each family installs exactly what it reports for the
// mask it is given (and the half-pel tables follow), the environment
// narrows the mask, and start-up reports the installed set in one log line.
#include "codec/dispatch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/cpu_flags.h"
#include "codec/dct.h"
#include "codec/dispatch_testing.h"
#include "host/cpu_features.h"
#include "log_capture.h"
#include "image/converters.h"
#include "motion/block_transfer_kernels.h"
#include "motion/edge_filter_kernels.h"
#include "motion/halfpel_kernels.h"

namespace {

TEST(DispatchTest, TableNamesEveryPointerOnce) {
  int count = 0;
  const DispatchEntry* table = CodecDispatchTable(&count);
  EXPECT_GE(count, 170);
  std::set<std::string> names;
  std::set<const void*> slots;
  for (int i = 0; i < count; ++i) {
    EXPECT_TRUE(names.insert(table[i].name).second) << table[i].name;
    EXPECT_TRUE(slots.insert(table[i].slot).second) << table[i].name;
    EXPECT_NE(table[i].portable, nullptr) << table[i].name;
  }
  for (const char* name : {"FDCT", "IDCT", "QuantData", "Get16x16Block", "UYVYToYUV420", "ArithmDecode",
                           "memset_bbc", "Put10x10BlockNC", "FilterODCT", "PostfilterDithering", "CodecIdle",
                           "GetInter8x8_x_y_E", "FindMVector8x8", "ConstrApprNew", "FilterHVS_dct2",
                           "AES128_CBC_encrypt", "GOST15_free"}) {
    EXPECT_EQ(names.count(name), 1u) << name;
  }
  // The table is the families' lists one after another.
  int families = 0;
  const KernelFamily* const* family = CodecKernelFamilies(&families);
  int listed = 0;
  for (int f = 0; f < families; ++f) listed += family[f]->count;
  EXPECT_EQ(listed, count);
}

// Each family's vector list names only pointers of that family, and only
// instruction sets the kernels know of.
TEST(DispatchTest, VectorListsNameTheFamilysOwnPointers) {
  int families = 0;
  const KernelFamily* const* family = CodecKernelFamilies(&families);
  for (int f = 0; f < families; ++f) {
    std::set<const void*> own;
    for (int i = 0; i < family[f]->count; ++i) own.insert(family[f]->entries[i].slot);
    for (int v = 0; v < family[f]->vectorCount; ++v) {
      const VectorKernelEntry& vector = family[f]->vectorKernels[v];
      EXPECT_EQ(own.count(vector.slot), 1u) << family[f]->name << " vector entry " << v;
      EXPECT_NE(vector.set, 0u) << family[f]->name << " vector entry " << v;
      EXPECT_EQ(vector.set & ~KLV_CPU_ALL, 0u) << family[f]->name << " vector entry " << v;
      EXPECT_EQ(vector.set & (vector.set - 1), 0u) << "one set per entry: " << family[f]->name;
    }
  }
}

// Every entry of the half-pel tables computes what the portable kernel of
// its variant (diagonal, vertical, horizontal, copy) computes, on one
// reference block: a table filled in the wrong order, or left behind a
// reinstallation, predicts differently.
void ExpectTablesComputeTheirVariants(uint32_t mask) {
  constexpr int kStride = 48;
  static uint8_t plane[kStride * kStride];
  for (int i = 0; i < kStride * kStride; ++i) plane[i] = static_cast<uint8_t>((i * 37 + (i / kStride) * 11) & 0xFF);
  const uint8_t* reference = plane + 16 * kStride + 16;
  struct PredictRow {
    const char* name;
    InterpolateFn** table;
    InterpolateFn* variant[4];
  };
  const PredictRow predictions[] = {
      {"getBlock16x16", getBlock16x16, {C_GetInter16x16_x_y, C_GetInter16x16_y, C_GetInter16x16_x, C_Copy16x16NA}},
      {"getBlock8x8", getBlock8x8, {C_GetInter8x8_x_y, C_GetInter8x8_y, C_GetInter8x8_x, C_Copy8x8NA}},
      {"getBlock8x4", getBlock8x4, {C_GetInter8x4_x_y, C_GetInter8x4_y, C_GetInter8x4_x, C_Copy8x4NA}},
      {"getBlock4x4", getBlock4x4, {C_GetInter4x4_x_y, C_GetInter4x4_y, C_GetInter4x4_x, C_Copy4x4NA}},
      {"getBlock16x8", getBlock16x8, {C_GetInter16x8_x_y, C_GetInter16x8_y, C_GetInter16x8_x, C_Copy16x8NA}},
  };
  for (const PredictRow& row : predictions) {
    for (int i = 0; i < 4; ++i) {
      uint8_t got[16 * 16] = {}, want[16 * 16] = {};
      row.table[i](reference, got, kStride, 16);
      row.variant[i](reference, want, kStride, 16);
      EXPECT_EQ(0, std::memcmp(got, want, sizeof got)) << row.name << "[" << i << "] mask " << mask;
    }
  }
  // The pair table against the one-plane table's variants on U and V.
  const uint8_t* referenceV = plane + 20 * kStride + 24;
  for (int i = 0; i < 4; ++i) {
    uint8_t got[2][4 * 16] = {}, want[2][4 * 16] = {};
    getBlock4x4UV[i](reference, referenceV, got[0], got[1], kStride, 16);
    predictions[3].variant[i](reference, want[0], kStride, 16);
    predictions[3].variant[i](referenceV, want[1], kStride, 16);
    EXPECT_EQ(0, std::memcmp(got, want, sizeof got)) << "getBlock4x4UV[" << i << "] mask " << mask;
  }
  // The 8x4 pair table: the one-plane 4x4 variants on both halves of U and V.
  for (int i = 0; i < 4; ++i) {
    uint8_t got[2][4 * 16] = {}, want[2][4 * 16] = {};
    getBlock8x4UV[i](reference, referenceV, got[0], got[1], kStride, 16);
    for (int half = 0; half < 2; ++half) {
      predictions[3].variant[i](reference + 4 * half, want[0] + 4 * half, kStride, 16);
      predictions[3].variant[i](referenceV + 4 * half, want[1] + 4 * half, kStride, 16);
    }
    EXPECT_EQ(0, std::memcmp(got, want, sizeof got)) << "getBlock8x4UV[" << i << "] mask " << mask;
  }
  struct ErrorRow {
    const char* name;
    InterpolateErrorFn** table;
    InterpolateErrorFn* variant[4];
  };
  const ErrorRow errors[] = {
      {"getErrBlock16x16", getErrBlock16x16,
       {C_GetInter16x16_x_y_E, C_GetInter16x16_y_E, C_GetInter16x16_x_E, C_Copy16x16NA_E}},
      {"getErrBlock16x8", getErrBlock16x8,
       {C_GetInter16x8_x_y_E, C_GetInter16x8_y_E, C_GetInter16x8_x_E, C_Copy16x8NA_E}},
      {"getErrBlock8x8", getErrBlock8x8, {C_GetInter8x8_x_y_E, C_GetInter8x8_y_E, C_GetInter8x8_x_E, C_Copy8x8NA_E}},
  };
  const uint8_t* target = plane + 2 * kStride + 2;
  for (const ErrorRow& row : errors) {
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(row.table[i](reference, target, kStride, kStride), row.variant[i](reference, target, kStride, kStride))
          << row.name << "[" << i << "] mask " << mask;
    }
  }
}

// Under every mask, a pointer holds a vector kernel exactly when its family
// reports one for a set in the mask, and the half-pel tables compute what
// their variants compute.
TEST(DispatchTest, EveryPointerFollowsTheMask) {
  CodecInitCPUDependentPointers();
  std::vector<uint32_t> masks = {KLV_CPU_ALL, 0u};
  for (uint32_t set = 1; set <= KLV_CPU_ALL; set <<= 1) masks.push_back(set);
  masks.push_back(KLV_CPU_ALL);
  int families = 0;
  const KernelFamily* const* family = CodecKernelFamilies(&families);
  for (uint32_t mask : masks) {
    CodecReinstallKernelsForTesting(mask);
    for (int f = 0; f < families; ++f) {
      for (int i = 0; i < family[f]->count; ++i) {
        const DispatchEntry& entry = family[f]->entries[i];
        const bool vector = (KernelVectorSets(*family[f], entry.slot) & mask) != 0;
        if (vector) {
          EXPECT_NE(DispatchCurrentKernel(entry), entry.portable) << entry.name << " mask " << mask;
        } else {
          EXPECT_EQ(DispatchCurrentKernel(entry), entry.portable) << entry.name << " mask " << mask;
        }
      }
    }
    ExpectTablesComputeTheirVariants(mask);
  }
  // Back to what start-up installed, for the tests that follow.
  CodecReinstallKernelsForTesting(CodecGetProcessorFeatures().mask);
}

// Runs in a fresh process (the pointers are installed once per process):
// sets the environment, installs, and exits 0 only when the mask and every
// pointer are as expected.
[[noreturn]] void InstallAndCheck(const char* portable, const char* cpuMask, bool expectPortableMask) {
  if (portable != nullptr) setenv(kPortableKernelsVariable, portable, 1);
  if (cpuMask != nullptr) setenv(kCpuMaskVariable, cpuMask, 1);
  CodecInitCPUDependentPointers();
  int mismatches = 0;
  const CodecProcessorFeatures found = CodecGetProcessorFeatures();
  if (expectPortableMask && found.mask != 0) {
    std::fprintf(stderr, "mask 0x%x installed, 0 expected\n", found.mask);
    ++mismatches;
  }
  if (portable != nullptr && (found.mmx || found.sse || found.sse2 || found.sse3 || found.ssse3 || found.aes ||
                              found.avx2 || found.detected != 0)) {
    std::fprintf(stderr, "vector extensions reported despite the override\n");
    ++mismatches;
  }
  int count = 0;
  const DispatchEntry* table = CodecDispatchTable(&count);
  for (int i = 0; i < count; ++i) {
    if (DispatchCurrentKernel(table[i]) != table[i].portable) {
      std::fprintf(stderr, "%s is not at its portable kernel\n", table[i].name);
      ++mismatches;
    }
  }
  std::fflush(stderr);
  std::_Exit(mismatches == 0 ? 0 : 1);
}

TEST(DispatchDeathTest, WithOverrideEveryPointerHoldsItsPortableKernel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(InstallAndCheck("1", nullptr, true), ::testing::ExitedWithCode(0), "");
}

TEST(DispatchDeathTest, MaskZeroKeepsEveryPortableKernel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(InstallAndCheck(nullptr, "0", true), ::testing::ExitedWithCode(0), "");
}

// The environment mask is ANDed with what the processor reports; a text
// that is not a number leaves the detected sets alone.
[[noreturn]] void InstallWithMaskAndReport(const char* cpuMask) {
  setenv(kCpuMaskVariable, cpuMask, 1);
  CodecInitCPUDependentPointers();
  const CodecProcessorFeatures found = CodecGetProcessorFeatures();
  std::_Exit(static_cast<int>(found.mask == (found.detected & 0x5u) ? 0 : 1));
}
[[noreturn]] void InstallWithBadMaskAndReport() {
  setenv(kCpuMaskVariable, "sse2", 1);
  CodecInitCPUDependentPointers();
  const CodecProcessorFeatures found = CodecGetProcessorFeatures();
  std::_Exit(found.mask == found.detected ? 0 : 1);
}

TEST(DispatchDeathTest, EnvironmentMaskNarrowsTheDetectedSets) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(InstallWithMaskAndReport("0x5"), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(InstallWithMaskAndReport("5"), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(InstallWithBadMaskAndReport(), ::testing::ExitedWithCode(0), "");
}

TEST(DispatchTest, ParseCpuMask) {
  struct Case {
    const char* text;
    bool valid;
    uint32_t mask;
  } cases[] = {{"0", true, 0},           {"7", true, 7},           {"0x1F", true, 31},
               {"0X04", true, 4},        {"0xffffffff", true, ~0u}, {"4294967295", true, ~0u},
               {"", false, 0},           {"0x", false, 0},          {"-1", false, 0},
               {" 5", false, 0},         {"5 ", false, 0},          {"12abc", false, 0},
               {"0x1g", false, 0},       {"4294967296", false, 0},  {"0x100000000", false, 0}};
  for (const Case& c : cases) {
    uint32_t mask = 12345;
    EXPECT_EQ(ParseCpuMask(c.text, &mask), c.valid) << '"' << c.text << '"';
    EXPECT_EQ(mask, c.valid ? c.mask : 12345u) << '"' << c.text << '"';
  }
  uint32_t mask = 1;
  EXPECT_FALSE(ParseCpuMask(nullptr, &mask));
}

// In a fresh process with the log open in a private folder: however often
// start-up is asked for, the installed set is logged in exactly one line.
[[noreturn]] void StartUpTwiceAndCountLogLines() {
  LogCapture capture;
  if (!capture.started()) std::_Exit(2);
  setenv(kCpuMaskVariable, "0x4", 1);
  CodecInitCPUDependentPointers();
  CodecInitCPUDependentPointers();
  const std::string log = capture.Stop();
  const std::string head = "Codec: kernels installed for mask 0x";
  const size_t lines = CountOccurrences(log, head);
  const size_t at = log.find(head);
  const std::string line = lines > 0 ? log.substr(at, log.find('\n', at) - at) : "";
  const bool complete = line.find("(detected 0x") != std::string::npos &&
                        line.find("block transfer 12/35") != std::string::npos &&
                        line.find("half-pel 50/50") != std::string::npos &&
                        line.find("deinterlace 2/4") != std::string::npos &&
                        line.find("converter 8/45") != std::string::npos &&
                        line.find("cipher 0/10") != std::string::npos;
  if (lines != 1 || !complete) std::fprintf(stderr, "%zu lines in:\n%s", lines, log.c_str());
  std::fflush(stderr);
  std::_Exit(lines == 1 && complete ? 0 : 1);
}

TEST(DispatchDeathTest, StartUpLogsTheInstalledSetOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(StartUpTwiceAndCountLogLines(), ::testing::ExitedWithCode(0), "");
}

TEST(DispatchTest, RenamedAndSharedKernels) {
  CodecReinstallKernelsForTesting(0);  // the portable set, whatever the processor
  EXPECT_EQ(Put10x10BlockNC, &C_Put10x10Block);
  EXPECT_EQ(Put10x10Block, &C_Put10x10Block);
  EXPECT_EQ(memset_bbc, &C_memset);
  EXPECT_EQ(IDCT_NoAntiGibbs, &C_IEEE_IDCT_NoAntiGibbs);
  EXPECT_EQ(PostfilterDithering, &C_PostfilterDitheringHor);
  EXPECT_EQ(FilterODCT, &C_FilterCrossBorderLDCTChannel);
  EXPECT_EQ(CodecIdle, &C_CodecIdle);
  CodecReinstallKernelsForTesting(CodecGetProcessorFeatures().mask);
}

TEST(DispatchTest, ChromaCenterIsTheFlatBlockDC) {
  CodecInitCPUDependentPointers();
  EXPECT_EQ(chroma_center_dct, 1024);
}

TEST(DispatchTest, InstallationIsIdempotent) {
  CodecInitCPUDependentPointers();
  int count = 0;
  const DispatchEntry* table = CodecDispatchTable(&count);
  std::vector<const void*> before;
  for (int i = 0; i < count; ++i) before.push_back(DispatchCurrentKernel(table[i]));
  const int32_t center = chroma_center_dct;
  CodecInitCPUDependentPointers();
  for (int i = 0; i < count; ++i) EXPECT_EQ(DispatchCurrentKernel(table[i]), before[i]) << table[i].name;
  EXPECT_EQ(chroma_center_dct, center);
}

}  // namespace
