// The alternative 8x8 block error kernels (MMX mean-compensated error, SSE
// sums of absolute differences), which nothing installs, each against its
// portable twin: random, near-flat and extreme blocks, every pointer at
// every byte offset and at the end of its own allocation, the bytes between
// the window rows holding noise that must not count; then the examples of
// their rules and a floating-point computation right after each kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "block_checks.h"
#include "motion/block_error_kernels.h"
#include "simd/block_error_mmx.h"
#include "simd/block_error_sse.h"

namespace {

using checker::Rng;
using checker::TailBuffer;

constexpr int kWindowStride = 56;
constexpr size_t kWindowArea = 7 * kWindowStride + 8;

// Sample (r, c) of case `i`: random, near-flat around a random level (the
// mean-compensated error's interesting range) or an extreme pattern.
struct Source {
  Rng* rng;
  int kind, level, spread, pattern;
  Source(Rng& r, int i) : rng(&r), kind(i < 64 ? 2 : r.Range(0, 1)), level(r.Range(0, 255)), spread(r.Range(0, 12)),
                          pattern(i % checker::kExtremePatterns) {}
  uint8_t operator()(int r, int c) {
    if (kind == 2) return checker::ExtremeSample(pattern, r, c);
    if (kind == 0) return rng->Byte();
    return static_cast<uint8_t>(std::clamp(level + rng->Range(-spread, spread), 0, 255));
  }
};

// An 8x8 area with rows `stride` apart at byte offset `misalign`, ending its
// allocation; the bytes between rows are noise.
struct Area {
  TailBuffer bytes;
  uint8_t* origin;
  Area(Rng& rng, Source& source, int stride, int misalign)
      : bytes(static_cast<size_t>(7 * stride + 8 + misalign)), origin(bytes.data() + misalign) {
    for (size_t k = 0; k < bytes.size(); ++k) bytes.data()[k] = rng.Byte();
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) origin[r * stride + c] = source(r, c);
    }
  }
};

TEST(AlternativeBlockError, PairKernelsEqualTheirTwins) {
  const struct {
    const char* name;
    BlockPairErrorFn* kernel;
    BlockPairErrorFn* twin;
    int secondStride;
  } kernels[] = {{"MMX_Get8x8in8x8ErrorHQ", MMX_Get8x8in8x8ErrorHQ, C_Get8x8in8x8ErrorHQ, 8},
                 {"SSE_Get8x8in8x8Error", SSE_Get8x8in8x8Error, C_Get8x8in8x8Error, 8},
                 {"SSE_Get8x8in56x56Error", SSE_Get8x8in56x56Error, C_Get8x8in56x56Error, kWindowStride}};
  for (const auto& k : kernels) {
    Rng rng{std::string(k.name)};
    for (int i = 0; i < checker::kRandomCases + 64; ++i) {
      Source first(rng, i), second(rng, i < 64 ? i / checker::kExtremePatterns : i);
      if (i >= 64 && rng.Range(0, 3) == 0) second = first;  // same level: small differences
      Area a(rng, first, 8, i % 16), b(rng, second, k.secondStride, (i / 16) % 16);
      ASSERT_EQ(k.twin(a.origin, b.origin), k.kernel(a.origin, b.origin)) << k.name << " case " << i;
    }
  }
}

TEST(AlternativeBlockError, AveragedWindowKernelEqualsItsTwin) {
  Rng rng{std::string("SSE_Get8x8in56x56ErrorB")};
  for (int i = 0; i < checker::kRandomCases + 64; ++i) {
    Source s1(rng, i), s2(rng, i < 64 ? i / checker::kExtremePatterns : i), s3(rng, i < 64 ? i / 3 : i);
    Area block(rng, s1, 8, i % 16), window(rng, s2, kWindowStride, (i / 4) % 16),
        second(rng, s3, 8, (i / 64) % 16);
    ASSERT_EQ(C_Get8x8in56x56ErrorB(block.origin, window.origin, second.origin),
              SSE_Get8x8in56x56ErrorB(block.origin, window.origin, second.origin))
        << "case " << i;
  }
}

std::vector<uint8_t> Filled(uint8_t value, size_t size = 64) { return std::vector<uint8_t>(size, value); }

TEST(AlternativeBlockError, Examples) {
  const auto zeros = Filled(0), full = Filled(255), tens = Filled(10), twoHundreds = Filled(200);
  const auto windowZeros = Filled(0, kWindowArea), windowFull = Filled(255, kWindowArea);
  // Mean-compensated error.
  EXPECT_EQ(MMX_Get8x8in8x8ErrorHQ(tens.data(), twoHundreds.data()), 570);
  EXPECT_EQ(MMX_Get8x8in8x8ErrorHQ(twoHundreds.data(), tens.data()), 570);
  EXPECT_EQ(MMX_Get8x8in8x8ErrorHQ(zeros.data(), full.data()), 765);
  auto spike = Filled(0);
  spike[27] = 255;
  EXPECT_EQ(MMX_Get8x8in8x8ErrorHQ(spike.data(), zeros.data()), 198);
  EXPECT_EQ(MMX_Get8x8in8x8ErrorHQ(zeros.data(), spike.data()), 198);
  // Sums of absolute differences.
  EXPECT_EQ(SSE_Get8x8in8x8Error(zeros.data(), full.data()), 64 * 255);
  EXPECT_EQ(SSE_Get8x8in8x8Error(full.data(), zeros.data()), 64 * 255);
  EXPECT_EQ(SSE_Get8x8in56x56Error(zeros.data(), windowFull.data()), 64 * 255);
  EXPECT_EQ(SSE_Get8x8in56x56Error(full.data(), windowZeros.data()), 64 * 255);
  EXPECT_EQ(SSE_Get8x8in56x56ErrorB(zeros.data(), windowFull.data(), full.data()), 64 * 255);
  // Equal blocks score 0 everywhere.
  Rng rng(5);
  std::vector<uint8_t> random(64), window(kWindowArea);
  for (uint8_t& b : random) b = rng.Byte();
  for (int r = 0; r < 8; ++r) std::memcpy(window.data() + r * kWindowStride, random.data() + 8 * r, 8);
  EXPECT_EQ(MMX_Get8x8in8x8ErrorHQ(random.data(), random.data()), 0);
  EXPECT_EQ(SSE_Get8x8in8x8Error(random.data(), random.data()), 0);
  EXPECT_EQ(SSE_Get8x8in56x56Error(random.data(), window.data()), 0);
  EXPECT_EQ(SSE_Get8x8in56x56ErrorB(random.data(), window.data(), random.data()), 0);
  // Averages round up without wrapping: 0 with 1 gives 1, 254 with 255 gives 255.
  const auto ones = Filled(1), top = Filled(255), nearTop = Filled(254, kWindowArea);
  EXPECT_EQ(SSE_Get8x8in56x56ErrorB(ones.data(), windowZeros.data(), ones.data()), 0);
  EXPECT_EQ(SSE_Get8x8in56x56ErrorB(top.data(), nearTop.data(), top.data()), 0);
}

TEST(AlternativeBlockError, FloatingPointWorksAfterEachKernel) {
  const auto a = Filled(3), b = Filled(9), w = Filled(9, kWindowArea);
  volatile long double x = 1.5L;
  EXPECT_EQ(MMX_Get8x8in8x8ErrorHQ(a.data(), b.data()), 18);
  EXPECT_EQ(static_cast<double>(x * 2.0L), 3.0);
  EXPECT_EQ(SSE_Get8x8in8x8Error(a.data(), b.data()), 6 * 64);
  EXPECT_EQ(static_cast<double>(x * 3.0L), 4.5);
  EXPECT_EQ(SSE_Get8x8in56x56Error(a.data(), w.data()), 6 * 64);
  EXPECT_EQ(static_cast<double>(std::sqrt(x * 4.0L)), std::sqrt(6.0));
  EXPECT_EQ(SSE_Get8x8in56x56ErrorB(a.data(), w.data(), b.data()), 6 * 64);
  EXPECT_EQ(static_cast<double>(x + 0.25L), 1.75);
}

}  // namespace
