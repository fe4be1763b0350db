// Dispatch table and shared lookup tables: every pointer starts at its
// portable kernel, the override keeps it there, the half-pel tables follow
// the pointers, and the tables hold the values of their definitions
// (checked against independent floating-point formulas).
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "codec/dispatch.h"
#include "codec/lookup_tables.h"
#include "host/cpu_features.h"

namespace {

// Sets the portable-kernels override for one scope.
class PortableOverride {
 public:
  PortableOverride() { setenv(kPortableKernelsVariable, "1", 1); }
  ~PortableOverride() { unsetenv(kPortableKernelsVariable); }
};

int Clamp(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

TEST(LookupTablesTest, ClipByte) {
  ClipTableInit();
  EXPECT_EQ(CLIP_BYTE[512 - 1], 0);
  EXPECT_EQ(CLIP_BYTE[512 + 255], 255);
  EXPECT_EQ(CLIP_BYTE[512 + 639], 255);
  for (int v = -512; v <= 639; ++v) ASSERT_EQ(CLIP_BYTE[512 + v], Clamp(v)) << v;
  for (int i = 1152; i < 2048; ++i) ASSERT_EQ(CLIP_BYTE[i], 0) << i;
}

TEST(LookupTablesTest, RoundingTablesRoundHalvesAwayFrom128) {
  ClipTableInit();
  EXPECT_EQ(SIGN_SHIFT_ROUND1[256 + 1], 129);
  EXPECT_EQ(SIGN_SHIFT_ROUND1[256 - 1], 127);
  EXPECT_EQ(SIGN_SHIFT_ROUND1[256 + 255], 255);
  EXPECT_EQ(SIGN_SHIFT_ROUND1[256 - 256], 0);
  // std::round rounds halves away from zero: the definition, computed
  // independently of the integer shifts.
  struct Table {
    const uint8_t* entries;
    int span;
    double divisor;
  } tables[] = {{SIGN_SHIFT_ROUND1, 256, 2.0}, {SIGN_SHIFT_ROUND2, 512, 4.0}, {SIGN_SHIFT_ROUND3, 1024, 8.0}};
  for (const Table& t : tables) {
    for (int i = -t.span; i < t.span; ++i) {
      const int expected = Clamp(128 + static_cast<int>(std::round(i / t.divisor)));
      ASSERT_EQ(t.entries[t.span + i], expected) << "divisor " << t.divisor << " i " << i;
    }
  }
}

TEST(LookupTablesTest, Class2048IsFloorLog2) {
  SetUpClass2048();
  EXPECT_EQ(Class2048[0], 0);
  EXPECT_EQ(Class2048[1], 0);
  EXPECT_EQ(Class2048[2], 1);
  EXPECT_EQ(Class2048[8191], 12);
  for (int v = 1; v < 8192; ++v) ASSERT_EQ(Class2048[v], std::ilogb(static_cast<double>(v))) << v;
}

TEST(LookupTablesTest, HalfPelEntryIndex) {
  EXPECT_EQ(HalfPelEntry(1, 1), 0);  // diagonal
  EXPECT_EQ(HalfPelEntry(0, 1), 1);  // vertical
  EXPECT_EQ(HalfPelEntry(1, 0), 2);  // horizontal
  EXPECT_EQ(HalfPelEntry(4096, 4096), 3);  // copy
}

TEST(DispatchTest, TableNamesEveryPointerOnce) {
  int count = 0;
  const DispatchEntry* table = CodecDispatchTable(&count);
  EXPECT_GE(count, 160);
  std::set<std::string> names;
  for (int i = 0; i < count; ++i) {
    EXPECT_TRUE(names.insert(table[i].name).second) << table[i].name;
    EXPECT_NE(table[i].portable, nullptr) << table[i].name;
  }
  for (const char* name : {"FDCT", "IDCT", "QuantData", "Get16x16Block", "UYVYToYUV420", "ArithmDecode",
                           "memset_bbc", "Put10x10BlockNC", "FilterODCT", "PostfilterDithering", "CodecIdle"}) {
    EXPECT_EQ(names.count(name), 1u) << name;
  }
}

// Runs in a fresh process (the pointers are installed once per process):
// sets the override, installs, and exits 0 only when every pointer still
// holds its portable kernel and no vector extension was reported.
[[noreturn]] void InstallWithOverrideAndCheck() {
  setenv(kPortableKernelsVariable, "1", 1);
  CodecInitCPUDependentPointers();
  int mismatches = 0;
  const CodecProcessorFeatures found = CodecGetProcessorFeatures();
  if (found.mmx || found.sse || found.sse2 || found.sse3) {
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
  EXPECT_EXIT(InstallWithOverrideAndCheck(), ::testing::ExitedWithCode(0), "");
}

TEST(DispatchTest, OverrideReportsNoVectorExtensions) {
  PortableOverride portable;
  for (const char* key : {"hw.optional.mmx", "hw.optional.sse", "hw.optional.sse2", "hw.optional.sse3"}) {
    int32_t value = 1;
    ASSERT_EQ(QueryProcessorFeature(key, &value), 0) << key;
    EXPECT_EQ(value, 0) << key;
  }
}

TEST(DispatchTest, RenamedAndSharedKernels) {
  EXPECT_EQ(Put10x10BlockNC, &C_Put10x10Block);
  EXPECT_EQ(Put10x10Block, &C_Put10x10Block);
  EXPECT_EQ(memset_bbc, &C_memset);
  EXPECT_EQ(IDCT_NoAntiGibbs, &C_IEEE_IDCT_NoAntiGibbs);
  EXPECT_EQ(PostfilterDithering, &C_PostfilterDitheringHor);
  EXPECT_EQ(FilterODCT, &C_FilterCrossBorderLDCTChannel);
  EXPECT_EQ(CodecIdle, &C_CodecIdle);
}

TEST(DispatchTest, HalfPelTablesFollowThePointers) {
  CodecInitCPUDependentPointers();
  FillCommonHalfPelTables();
  FillCompressorHalfPelTables();
  const InterpolateFunc b8x8[4] = {GetInter8x8_x_y, GetInter8x8_y, GetInter8x8_x, Copy8x8NA};
  const InterpolateFunc b4x4[4] = {&C_GetInter4x4_x_y, &C_GetInter4x4_y, &C_GetInter4x4_x, &C_Copy4x4NA};
  const InterpolateFunc b8x4[4] = {GetInter8x4_x_y, GetInter8x4_y, GetInter8x4_x, Copy8x4NA};
  const InterpolateFunc b16[4] = {GetInter16x16_x_y, GetInter16x16_y, GetInter16x16_x, Copy16x16NA};
  const InterpolateErrorFunc e8x8[4] = {GetInter8x8_x_y_E, GetInter8x8_y_E, GetInter8x8_x_E, Copy8x8NA_E};
  const InterpolateErrorFunc e16[4] = {GetInter16x16_x_y_E, GetInter16x16_y_E, GetInter16x16_x_E, Copy16x16NA_E};
  const InterpolateErrorFunc e16x8[4] = {GetInter16x8_x_y_E, GetInter16x8_y_E, GetInter16x8_x_E, Copy16x8NA_E};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(getBlock8x8[i], b8x8[i]) << i;
    EXPECT_EQ(getBlock4x4[i], b4x4[i]) << i;
    EXPECT_EQ(getBlock8x4[i], b8x4[i]) << i;
    EXPECT_EQ(getBlock16x16[i], b16[i]) << i;
    EXPECT_EQ(getErrBlock8x8[i], e8x8[i]) << i;
    EXPECT_EQ(getErrBlock16x16[i], e16[i]) << i;
    EXPECT_EQ(getErrBlock16x8[i], e16x8[i]) << i;
  }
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

// Row copies end with their last byte whatever the count; 0 writes nothing.
TEST(DispatchTest, CopyPixelsCopiesEveryByte) {
  uint8_t source[23];
  for (int i = 0; i < 23; ++i) source[i] = static_cast<uint8_t>(i + 1);
  for (int count : {0, 1, 3, 4, 7, 16, 22}) {
    uint8_t destination[23] = {};
    C_Copy_pixels(destination, source, count);
    for (int i = 0; i < 23; ++i) {
      ASSERT_EQ(destination[i], i < count ? source[i] : 0) << "count " << count << " byte " << i;
    }
  }
}

TEST(CpuFeaturesTest, UnknownKeysAndNullArgumentsFail) {
  int32_t value = 7;
  EXPECT_EQ(QueryProcessorFeature("hw.optional.avx512", &value), -1);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(QueryProcessorFeature(nullptr, &value), -1);
  EXPECT_EQ(QueryProcessorFeature("hw.optional.sse2", nullptr), -1);
}

TEST(CpuFeaturesTest, NamedValueInterface) {
  int32_t value = 7;
  size_t length = sizeof(value);
  ASSERT_EQ(sysctlbyname("hw.optional.sse2", &value, &length, nullptr, 0), 0);
  EXPECT_EQ(length, 4u);
  EXPECT_TRUE(value == 0 || value == 1);
  struct Refusal {
    const char* name;
    size_t length;
    bool write;
    int error;
  } refusals[] = {{"hw.optional.avx512", 4, false, ENOENT},
                  {"hw.optional.sse", 2, false, ENOMEM},
                  {nullptr, 4, false, EINVAL},
                  {"hw.optional.sse", 4, true, EPERM}};
  for (const Refusal& r : refusals) {
    value = 7;
    length = r.length;
    errno = 0;
    EXPECT_EQ(sysctlbyname(r.name, &value, &length, r.write ? &value : nullptr, r.write ? 4 : 0), -1);
    EXPECT_EQ(errno, r.error) << (r.name ? r.name : "null");
    EXPECT_EQ(value, 7);
  }
}

TEST(CpuFeaturesTest, X86ReportsSse2WithoutOverride) {
  unsetenv(kPortableKernelsVariable);
  int32_t value = 0;
  ASSERT_EQ(QueryProcessorFeature("hw.optional.sse2", &value), 0);
#if defined(__x86_64__)
  EXPECT_EQ(value, 1);  // every x86_64 processor has SSE2
#endif
  setenv(kPortableKernelsVariable, "0", 1);
  EXPECT_FALSE(PortableKernelsForced());
  unsetenv(kPortableKernelsVariable);
}

}  // namespace
