// The checker's own entry point and harness: the --seed option, the
// instruction-set ladder and the seed derivation.
#include "kernel_checker.h"

#include <cstdio>
#include <cstdlib>

#include "codec/dispatch.h"
#include "codec/dispatch_testing.h"

namespace checker {
namespace {
uint64_t g_baseSeed = 20261214;
}  // namespace

uint64_t BaseSeed() { return g_baseSeed; }
void SetBaseSeed(uint64_t seed) { g_baseSeed = seed; }

uint64_t SeedFor(const std::string& kernel) {
  // FNV-1a of the name, mixed with the base seed.
  uint64_t h = 0xCBF29CE484222325ull;
  for (char c : kernel) {
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001B3ull;
  }
  return h ^ (g_baseSeed * 0x9E3779B97F4A7C15ull);
}

uint32_t DetectedSets() {
  CodecInitCPUDependentPointers();
  return CodecGetProcessorFeatures().detected;
}

bool Has(uint32_t sets) { return (DetectedSets() & sets) == sets; }

const std::vector<LadderStep>& Ladder() {
  static const std::vector<LadderStep> steps = {
      {"none", 0},
      {"sse", KLV_CPU_SSE},
      {"sse2", KLV_CPU_SSE | KLV_CPU_SSE2},
      {"ssse3", KLV_CPU_SSE | KLV_CPU_SSE2 | KLV_CPU_SSE3 | KLV_CPU_SSSE3},
      {"aes", KLV_CPU_SSE | KLV_CPU_SSE2 | KLV_CPU_SSE3 | KLV_CPU_SSSE3 | KLV_CPU_AESNI},
      {"avx2", KLV_CPU_SSE | KLV_CPU_SSE2 | KLV_CPU_SSE3 | KLV_CPU_SSSE3 | KLV_CPU_AESNI | KLV_CPU_AVX2},
  };
  return steps;
}

void Install(uint32_t mask) {
  DetectedSets();
  CodecReinstallKernelsForTesting(mask & DetectedSets());
}

void RestoreStartupKernels() { CodecReinstallKernelsForTesting(CodecGetProcessorFeatures().mask); }

namespace {

TEST(KernelChecker, SeedsDependOnTheKernelNameAndTheBaseSeed) {
  const uint64_t base = BaseSeed();
  EXPECT_NE(SeedFor("SSE2_IEEE_fdct"), SeedFor("SSE2_IEEE_idct"));
  SetBaseSeed(base + 1);
  const uint64_t other = SeedFor("SSE2_IEEE_fdct");
  SetBaseSeed(base);
  EXPECT_NE(other, SeedFor("SSE2_IEEE_fdct"));
  EXPECT_EQ(Rng("x").Next(), Rng("x").Next());
}

// A guarded area holds exactly its samples: every sample reads and writes,
// the origin lies where asked, and under AddressSanitizer a read of the row
// above, the column left (on a granule boundary) or a row's end dies.
TEST(KernelChecker, GuardedAreaHoldsItsSamplesOnly) {
  for (int stride : {16, 35, 64, -48, 0}) {
    for (int misalign : {0, 1, 8, 15}) {
      GuardedArea area(stride, 0, 7, 0, 15, misalign);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(area.origin()) % 16, static_cast<uintptr_t>(misalign));
      area.Fill([](int r, int c) { return static_cast<uint8_t>(r * 16 + c); });
      int sum = 0;
      for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 16; ++c) sum += area.origin()[r * stride + c];
      }
      EXPECT_GT(sum, 0) << stride;
    }
  }
#if defined(__SANITIZE_ADDRESS__)
  // A whole-sample block (no row above, no column left) on an aligned
  // origin with room between its rows.
  auto readAt = [](int row, int column) {
    GuardedArea area(64, 0, 15, 0, 15, 0);
    area.Fill([](int, int) { return uint8_t{1}; });
    volatile uint8_t v = area.origin()[row * 64 + column];
    (void)v;
  };
  readAt(0, 0);
  readAt(15, 15);
  EXPECT_DEATH(readAt(-1, 0), "use-after-poison");
  EXPECT_DEATH(readAt(3, -1), "use-after-poison");
  EXPECT_DEATH(readAt(3, 16), "use-after-poison");
  EXPECT_DEATH(readAt(15, 16), "heap-buffer-overflow");
  // A vertical half-sample block reads the row above, and no column left.
  GuardedArea vertical(64, -1, 15, 0, 15, 0);
  vertical.Fill([](int, int) { return uint8_t{2}; });
  EXPECT_EQ(vertical.origin()[-64], 2);
  EXPECT_DEATH(
      {
        volatile uint8_t v = vertical.origin()[-65];
        (void)v;
      },
      "use-after-poison");
#endif
}

}  // namespace
}  // namespace checker

// Accepts --seed=N (decimal) besides GoogleTest's own options and prints
// the base seed, so that any failing run can be repeated exactly.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seed=", 7) == 0) {
      char* end = nullptr;
      const unsigned long long seed = std::strtoull(argv[i] + 7, &end, 10);
      if (end == argv[i] + 7 || *end != '\0') {
        std::fprintf(stderr, "simd_tests: --seed wants a decimal number, not \"%s\"\n", argv[i] + 7);
        return 2;
      }
      checker::SetBaseSeed(seed);
    }
  }
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
  if (!listing) {
    std::printf("kernel checker base seed %llu (repeat with --seed=%llu)\n",
              static_cast<unsigned long long>(checker::BaseSeed()),
              static_cast<unsigned long long>(checker::BaseSeed()));
  }
  return RUN_ALL_TESTS();
}
