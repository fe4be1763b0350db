// The mmx, sse and sse3 rungs of the checker: the MMX and SSE block kernels,
// which nothing installs, each against its portable twin on random and extreme blocks,
// with exact strides of every kind (odd, zero, negative, wider than the
// block), misaligned planes that end their allocation and destinations
// whose gaps between rows hold guard bytes; then the examples of their
// rules and a floating-point computation right after each kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "block_checks.h"
#include "motion/block_transfer_kernels.h"
#include "motion/halfpel_kernels.h"
#include "simd/block_error_mmx.h"
#include "simd/block_transfer_mmx.h"
#include "simd/halfpel_mmx.h"
#include "simd/halfpel_sse.h"
#include "simd/block_transfer_sse3.h"
#include "simd/halfpel_sse3.h"

namespace {

using checker::kGuard;
using checker::Rng;
using checker::TailBuffer;

// A 16-wide plane of `rows` rows with the given stride, its bytes at the
// end of their own allocation; origin addresses row 0 (the last row in
// memory when the stride is negative).
struct Plane {
  TailBuffer bytes;
  uint8_t* origin;
  Plane(int stride, int rows, int misalign)
      : bytes(static_cast<size_t>(std::abs(stride) * (rows - 1) + 16 + misalign)),
        origin(bytes.data() + misalign + (stride < 0 ? static_cast<ptrdiff_t>(-stride) * (rows - 1) : 0)) {}
  uint8_t* Row(int k, int stride) { return origin + static_cast<ptrdiff_t>(k) * stride; }
};

void Fill(Rng& rng, Plane& p, int stride, int rows, int pattern) {
  for (int k = 0; k < rows; ++k) {
    for (int j = 0; j < 16; ++j) {
      p.Row(k, stride)[j] = pattern < 0 ? rng.Byte() : checker::ExtremeSample(pattern, k, j);
    }
  }
}

int StrideFor(Rng& rng, int i) {
  static const int fixed[] = {16, 0, -16, 17, 323, 405, -31, 2048, 24, -2048, 1, 15};
  if (i < static_cast<int>(std::size(fixed))) return fixed[i];
  const int s = rng.Range(0, 1) ? rng.Range(16, 700) : rng.Range(0, 40);
  return rng.Range(0, 3) == 0 ? -s : s;
}

template <int Rows>
void CheckFetch(BlockGetFn* kernel, BlockGetFn* twin) {
  Rng rng(std::string("MMX_Get16xNBlock") + std::to_string(Rows));
  for (int i = 0; i < checker::kRandomCases + 64; ++i) {
    const int stride = StrideFor(rng, i % 80);
    const int pattern = i < 64 ? i % checker::kExtremePatterns : -1;
    Plane p(stride, Rows, i % 16);
    Fill(rng, p, stride, Rows, pattern);
    TailBuffer want(16 * Rows), got(16 * Rows);
    twin(p.origin, want.data(), stride);
    kernel(p.origin, got.data(), stride);
    ASSERT_EQ(-1, checker::FirstDifference(want.data(), got.data(), want.size()))
        << "rows " << Rows << " case " << i << " stride " << stride;
  }
}

TEST(MmxKernels, FetchesEqualTheirTwins) {
  CheckFetch<16>(MMX_Get16x16Block, C_Get16x16Block);
  CheckFetch<8>(MMX_Get16x8Block, C_Get16x8Block);
}

TEST(MmxKernels, CopyEqualsItsTwinAndWritesOnlyTheRows) {
  Rng rng(std::string("MMX_Copy16x16NA"));
  for (int i = 0; i < checker::kRandomCases + 64; ++i) {
    const int sourceStride = StrideFor(rng, i % 80);
    // Destination rows must not overlap one another.
    int destinationStride = StrideFor(rng, (i + 5) % 80);
    if (std::abs(destinationStride) < 16) destinationStride = destinationStride < 0 ? -16 : 16 + (i & 7);
    Plane source(sourceStride, 16, i % 16);
    Fill(rng, source, sourceStride, 16, i < 64 ? i % checker::kExtremePatterns : -1);
    Plane want(destinationStride, 16, (i + 3) % 16), got(destinationStride, 16, (i + 3) % 16);
    C_Copy16x16NA(source.origin, want.origin, sourceStride, destinationStride);
    MMX_Copy16x16NA(source.origin, got.origin, sourceStride, destinationStride);
    // Whole allocations compared: the gaps keep their guard bytes alike.
    ASSERT_EQ(-1, checker::FirstDifference(want.bytes.data(), got.bytes.data(), want.bytes.size()))
        << "case " << i << " strides " << sourceStride << "/" << destinationStride;
    for (int k = 0; k < 15 && destinationStride > 16; ++k) {
      ASSERT_EQ(got.Row(k, destinationStride)[16], kGuard) << "wrote between rows";
    }
  }
}

TEST(MmxKernels, WholePelSadsEqualTheirTwins) {
  const struct {
    const char* name;
    InterpolateErrorFn* kernel;
    InterpolateErrorFn* twin;
    int rows;
  } kernels[] = {{"MMX_Copy16x16NA_E", MMX_Copy16x16NA_E, C_Copy16x16NA_E, 16},
                 {"MMX_Copy16x8NA_E", MMX_Copy16x8NA_E, C_Copy16x8NA_E, 8}};
  for (const auto& k : kernels) {
    Rng rng{std::string(k.name)};
    for (int i = 0; i < checker::kRandomCases + 64; ++i) {
      const int refStride = StrideFor(rng, i % 80), blockStride = StrideFor(rng, (i + 7) % 80);
      Plane ref(refStride, k.rows, i % 16), block(blockStride, k.rows, (i / 16) % 16);
      Fill(rng, ref, refStride, k.rows, i < 64 ? i % checker::kExtremePatterns : -1);
      Fill(rng, block, blockStride, k.rows, i < 64 ? (i / 8) % checker::kExtremePatterns : -1);
      ASSERT_EQ(k.twin(ref.origin, block.origin, refStride, blockStride),
                k.kernel(ref.origin, block.origin, refStride, blockStride))
          << k.name << " case " << i << " strides " << refStride << "/" << blockStride;
    }
  }
}

TEST(MmxKernels, WholePelSadExamples) {
  std::vector<uint8_t> zeros(16 * 16, 0), full(16 * 16, 255), random(16 * 16);
  Rng rng(11);
  for (uint8_t& b : random) b = rng.Byte();
  EXPECT_EQ(MMX_Copy16x16NA_E(full.data(), zeros.data(), 16, 16), 65280);
  EXPECT_EQ(MMX_Copy16x16NA_E(zeros.data(), full.data(), 16, 16), 65280);
  EXPECT_EQ(MMX_Copy16x8NA_E(full.data(), zeros.data(), 16, 16), 128 * 255);
  EXPECT_EQ(MMX_Copy16x16NA_E(random.data(), random.data(), 16, 16), 0);
  EXPECT_EQ(MMX_Copy16x8NA_E(random.data(), random.data(), 16, 16), 0);
}

// Each kernel leaves the floating-point unit usable (x87 arithmetic right
// after it). GCC may carry the MMX intrinsics in xmm registers, in which
// case this holds trivially; it guards builds that use the MMX registers.
TEST(MmxKernels, FloatingPointWorksAfterEachKernel) {
  std::vector<uint8_t> a(16 * 16, 3), b(16 * 16, 9), out(256);
  volatile long double x = 1.5L;
  MMX_Get16x16Block(a.data(), out.data(), 16);
  EXPECT_EQ(static_cast<double>(x * 2.0L), 3.0);
  MMX_Get16x8Block(a.data(), out.data(), 16);
  EXPECT_EQ(static_cast<double>(x * 3.0L), 4.5);
  MMX_Copy16x16NA(a.data(), out.data(), 16, 16);
  EXPECT_EQ(static_cast<double>(std::sqrt(x * 4.0L)), std::sqrt(6.0));
  EXPECT_EQ(MMX_Copy16x16NA_E(a.data(), b.data(), 16, 16), 6 * 256);
  EXPECT_EQ(static_cast<double>(x + 0.25L), 1.75);
  EXPECT_EQ(MMX_Copy16x8NA_E(a.data(), b.data(), 16, 16), 6 * 128);
  EXPECT_EQ(static_cast<double>(x - 0.5L), 1.0);
}

// The reference of a half-pel prediction by the kernel of that name: rows
// 0 .. rows - 1 and columns 0 .. 15 around origin, with row -1 and column
// -1 where the kernel reads them, for any stride; every other byte around
// them guarded (checker::GuardedArea).
struct HalfPelReference {
  std::unique_ptr<checker::GuardedArea> area;
  uint8_t* origin;
  HalfPelReference(Rng& rng, const char* name, int stride, int rows, int misalign, int pattern)
      : area(checker::HalfPelArea(stride, 16, rows, checker::ReachOfName(name), misalign)), origin(area->origin()) {
    area->Fill([&](int r, int c) { return pattern < 0 ? rng.Byte() : checker::ExtremeSample(pattern, r + 1, c + 1); });
  }
};

TEST(MmxKernels, HalfPelPredictionsEqualTheirTwinsForEveryStride) {
  const struct {
    const char* name;
    InterpolateFn* kernel;
    InterpolateFn* twin;
  } kernels[] = {{"MMX_GetInter16x16_x", MMX_GetInter16x16_x, C_GetInter16x16_x},
                 {"MMX_GetInter16x16_y", MMX_GetInter16x16_y, C_GetInter16x16_y},
                 {"MMX_GetInter16x16_x_y", MMX_GetInter16x16_x_y, C_GetInter16x16_x_y}};
  for (const auto& k : kernels) {
    Rng rng{std::string(k.name)};
    for (int i = 0; i < checker::kRandomCases + 64; ++i) {
      const int refStride = i < 2 ? (i ? 323 : 320) : StrideFor(rng, i % 80);
      int dstStride = i < 2 ? (i ? 405 : 400) : StrideFor(rng, (i + 3) % 80);
      if (std::abs(dstStride) < 16) dstStride = dstStride < 0 ? -16 : 16 + (i & 7);
      HalfPelReference ref(rng, k.name, refStride, 16, i % 16, i < 64 ? i % checker::kExtremePatterns : -1);
      Plane want(dstStride, 16, (i + 5) % 16), got(dstStride, 16, (i + 5) % 16);
      k.twin(ref.origin, want.origin, refStride, dstStride);
      k.kernel(ref.origin, got.origin, refStride, dstStride);
      ASSERT_EQ(-1, checker::FirstDifference(want.bytes.data(), got.bytes.data(), want.bytes.size()))
          << k.name << " case " << i << " strides " << refStride << "/" << dstStride;
    }
  }
}

TEST(MmxKernels, HalfPelSadsEqualTheirTwinsForEveryStride) {
  const struct {
    const char* name;
    InterpolateErrorFn* kernel;
    InterpolateErrorFn* twin;
    int rows;
  } kernels[] = {{"MMX_GetInter16x16_x_E", MMX_GetInter16x16_x_E, C_GetInter16x16_x_E, 16},
                 {"MMX_GetInter16x16_y_E", MMX_GetInter16x16_y_E, C_GetInter16x16_y_E, 16},
                 {"MMX_GetInter16x16_x_y_E", MMX_GetInter16x16_x_y_E, C_GetInter16x16_x_y_E, 16},
                 {"MMX_GetInter16x8_x_E", MMX_GetInter16x8_x_E, C_GetInter16x8_x_E, 8},
                 {"MMX_GetInter16x8_y_E", MMX_GetInter16x8_y_E, C_GetInter16x8_y_E, 8},
                 {"MMX_GetInter16x8_x_y_E", MMX_GetInter16x8_x_y_E, C_GetInter16x8_x_y_E, 8}};
  for (const auto& k : kernels) {
    Rng rng{std::string(k.name)};
    for (int i = 0; i < checker::kRandomCases + 64; ++i) {
      // The motion search's field matching passes twice the plane stride.
      const int refStride = i < 3 ? (i == 0 ? 320 : i == 1 ? 323 : 2 * 720) : StrideFor(rng, i % 80);
      const int blockStride = i < 3 ? (i == 1 ? 405 : 16) : StrideFor(rng, (i + 9) % 80);
      HalfPelReference ref(rng, k.name, refStride, k.rows, i % 16, i < 64 ? i % checker::kExtremePatterns : -1);
      Plane block(blockStride, k.rows, (i / 16) % 16);
      Fill(rng, block, blockStride, k.rows, i < 64 ? (i / 4) % checker::kExtremePatterns : -1);
      ASSERT_EQ(k.twin(ref.origin, block.origin, refStride, blockStride),
                k.kernel(ref.origin, block.origin, refStride, blockStride))
          << k.name << " case " << i << " strides " << refStride << "/" << blockStride;
    }
  }
}

TEST(MmxKernels, HalfPelSadExtremes) {
  // Reference all 255 against a block of 0s: every prediction is 255.
  constexpr int kStride = 32;
  std::vector<uint8_t> full(kStride * 18, 255), zeros(256, 0);
  const uint8_t* origin = full.data() + kStride + 1;
  for (InterpolateErrorFn* sad : {MMX_GetInter16x16_x_E, MMX_GetInter16x16_y_E, MMX_GetInter16x16_x_y_E}) {
    EXPECT_EQ(sad(origin, zeros.data(), kStride, 16), 65280);
  }
  for (InterpolateErrorFn* sad : {MMX_GetInter16x8_x_E, MMX_GetInter16x8_y_E, MMX_GetInter16x8_x_y_E}) {
    EXPECT_EQ(sad(origin, zeros.data(), kStride, 16), 128 * 255);
  }
}

// The sse rung: the twelve SSE block kernels, exact strides of every kind.
TEST(SseKernels, EqualTheirTwinsForEveryStride) {
  const struct {
    const char* name;
    InterpolateErrorFn* kernel;
    InterpolateErrorFn* twin;
    int rows;
  } sads[] = {{"SSE_GetInter16x16_x_y_E", SSE_GetInter16x16_x_y_E, C_GetInter16x16_x_y_E, 16},
              {"SSE_GetInter16x16_y_E", SSE_GetInter16x16_y_E, C_GetInter16x16_y_E, 16},
              {"SSE_GetInter16x16_x_E", SSE_GetInter16x16_x_E, C_GetInter16x16_x_E, 16},
              {"SSE_Copy16x16NA_E", SSE_Copy16x16NA_E, C_Copy16x16NA_E, 16},
              {"SSE_GetInter16x8_x_y_E", SSE_GetInter16x8_x_y_E, C_GetInter16x8_x_y_E, 8},
              {"SSE_GetInter16x8_y_E", SSE_GetInter16x8_y_E, C_GetInter16x8_y_E, 8},
              {"SSE_GetInter16x8_x_E", SSE_GetInter16x8_x_E, C_GetInter16x8_x_E, 8},
              {"SSE_Copy16x8NA_E", SSE_Copy16x8NA_E, C_Copy16x8NA_E, 8}};
  for (const auto& k : sads) {
    Rng rng{std::string(k.name)};
    for (int i = 0; i < checker::kRandomCases + 64; ++i) {
      const int refStride = i < 2 ? (i ? 323 : 320) : StrideFor(rng, i % 80);
      const int blockStride = i < 2 ? (i ? 405 : 16) : StrideFor(rng, (i + 9) % 80);
      HalfPelReference ref(rng, k.name, refStride, k.rows, i % 16, i < 64 ? i % checker::kExtremePatterns : -1);
      Plane block(blockStride, k.rows, (i / 16) % 16);
      Fill(rng, block, blockStride, k.rows, i < 64 ? (i / 4) % checker::kExtremePatterns : -1);
      ASSERT_EQ(k.twin(ref.origin, block.origin, refStride, blockStride),
                k.kernel(ref.origin, block.origin, refStride, blockStride))
          << k.name << " case " << i << " strides " << refStride << "/" << blockStride;
    }
  }
  const struct {
    const char* name;
    InterpolateFn* kernel;
    InterpolateFn* twin;
  } predictions[] = {{"SSE_GetInter16x16_x_y", SSE_GetInter16x16_x_y, C_GetInter16x16_x_y},
                     {"SSE_GetInter16x16_y", SSE_GetInter16x16_y, C_GetInter16x16_y},
                     {"SSE_GetInter16x16_x", SSE_GetInter16x16_x, C_GetInter16x16_x},
                     {"SSE_Copy16x16NA", SSE_Copy16x16NA, C_Copy16x16NA}};
  for (const auto& k : predictions) {
    Rng rng{std::string(k.name)};
    for (int i = 0; i < checker::kRandomCases + 64; ++i) {
      const int refStride = i < 2 ? (i ? 323 : 320) : StrideFor(rng, i % 80);
      int dstStride = i < 2 ? (i ? 405 : 400) : StrideFor(rng, (i + 3) % 80);
      if (std::abs(dstStride) < 16) dstStride = dstStride < 0 ? -16 : 16 + (i & 7);
      HalfPelReference ref(rng, k.name, refStride, 16, i % 16, i < 64 ? i % checker::kExtremePatterns : -1);
      Plane want(dstStride, 16, (i + 5) % 16), got(dstStride, 16, (i + 5) % 16);
      k.twin(ref.origin, want.origin, refStride, dstStride);
      k.kernel(ref.origin, got.origin, refStride, dstStride);
      ASSERT_EQ(-1, checker::FirstDifference(want.bytes.data(), got.bytes.data(), want.bytes.size()))
          << k.name << " case " << i << " strides " << refStride << "/" << dstStride;
    }
  }
}

// Each stage of the diagonal rounds up: upper-left 0, upper 1, left 0 and
// centre 0 give 1 (the four-sample mean would give 0), and so does the
// column right of it, whose upper-left neighbour is that 1.
TEST(MmxKernels, DiagonalRoundsUpAtEachStage) {
  constexpr int kStride = 24;
  std::vector<uint8_t> plane(kStride * 17 + 1, 0), out(256, kGuard);
  uint8_t* origin = plane.data() + kStride + 1;
  origin[-kStride] = 1;  // above the block's first sample
  MMX_GetInter16x16_x_y(origin, out.data(), kStride, 16);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[16], 0);
}

// The sse3 rung: whole-row kernels, exact strides of every kind for the
// reference; block and destination rows aligned as the kernels require
// (multiples of 16, negative and zero included). Skipped where the
// processor has no SSE3.
class Sse3Kernels : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!__builtin_cpu_supports("sse3")) GTEST_SKIP() << "the processor has no SSE3";
  }
};

// A stride for rows that start on 16-byte boundaries.
int AlignedStrideFor(Rng& rng, int i) {
  const int s = StrideFor(rng, i);
  return s < 0 ? -((-s) & ~15) : s & ~15;
}

TEST_F(Sse3Kernels, SadsEqualTheirTwinsForEveryReferenceStride) {
  const struct {
    const char* name;
    InterpolateErrorFn* kernel;
    InterpolateErrorFn* twin;
    int rows;
  } sads[] = {{"SSE3_GetInter16x16_x_y_E", SSE3_GetInter16x16_x_y_E, C_GetInter16x16_x_y_E, 16},
              {"SSE3_GetInter16x16_y_E", SSE3_GetInter16x16_y_E, C_GetInter16x16_y_E, 16},
              {"SSE3_GetInter16x16_x_E", SSE3_GetInter16x16_x_E, C_GetInter16x16_x_E, 16},
              {"SSE3_Copy16x16NA_E", SSE3_Copy16x16NA_E, C_Copy16x16NA_E, 16},
              {"SSE3_GetInter16x8_x_y_E", SSE3_GetInter16x8_x_y_E, C_GetInter16x8_x_y_E, 8},
              {"SSE3_GetInter16x8_y_E", SSE3_GetInter16x8_y_E, C_GetInter16x8_y_E, 8},
              {"SSE3_GetInter16x8_x_E", SSE3_GetInter16x8_x_E, C_GetInter16x8_x_E, 8},
              {"SSE3_Copy16x8NA_E", SSE3_Copy16x8NA_E, C_Copy16x8NA_E, 8}};
  for (const auto& k : sads) {
    Rng rng{std::string(k.name)};
    for (int i = 0; i < checker::kRandomCases + 64; ++i) {
      static const int kFixed[] = {33, 17, 1, -720};
      const int refStride = i < 4 ? kFixed[i] : StrideFor(rng, i % 80);
      const int blockStride = i < 4 ? (i & 1 ? -16 : -32) : AlignedStrideFor(rng, (i + 9) % 80);
      HalfPelReference ref(rng, k.name, refStride, k.rows, i % 16, i < 64 ? i % checker::kExtremePatterns : -1);
      Plane block(blockStride, k.rows, 0);
      Fill(rng, block, blockStride, k.rows, i < 64 ? (i / 4) % checker::kExtremePatterns : -1);
      ASSERT_EQ(k.twin(ref.origin, block.origin, refStride, blockStride),
                k.kernel(ref.origin, block.origin, refStride, blockStride))
          << k.name << " case " << i << " strides " << refStride << "/" << blockStride;
    }
  }
}

TEST_F(Sse3Kernels, PredictionsEqualTheirTwinsAndWriteOnlyTheRows) {
  const struct {
    const char* name;
    InterpolateFn* kernel;
    InterpolateFn* twin;
  } predictions[] = {{"SSE3_GetInter16x16_x_y", SSE3_GetInter16x16_x_y, C_GetInter16x16_x_y},
                     {"SSE3_GetInter16x16_y", SSE3_GetInter16x16_y, C_GetInter16x16_y},
                     {"SSE3_GetInter16x16_x", SSE3_GetInter16x16_x, C_GetInter16x16_x},
                     {"SSE3_Copy16x16NA", SSE3_Copy16x16NA, C_Copy16x16NA}};
  for (const auto& k : predictions) {
    Rng rng{std::string(k.name)};
    for (int i = 0; i < checker::kRandomCases + 64; ++i) {
      static const int kFixed[] = {33, 17, 1, -720};
      const int refStride = i < 4 ? kFixed[i] : StrideFor(rng, i % 80);
      int dstStride = i < 4 ? (i & 1 ? -16 : -32) : AlignedStrideFor(rng, (i + 3) % 80);
      if (std::abs(dstStride) < 16) dstStride = dstStride < 0 ? -16 : 16 + 16 * (i & 1);
      HalfPelReference ref(rng, k.name, refStride, 16, i % 16, i < 64 ? i % checker::kExtremePatterns : -1);
      Plane want(dstStride, 16, 0), got(dstStride, 16, 0);
      k.twin(ref.origin, want.origin, refStride, dstStride);
      k.kernel(ref.origin, got.origin, refStride, dstStride);
      // Whole allocations compared: the gaps between rows keep their guard bytes.
      ASSERT_EQ(-1, checker::FirstDifference(want.bytes.data(), got.bytes.data(), want.bytes.size()))
          << k.name << " case " << i << " strides " << refStride << "/" << dstStride;
    }
  }
}

TEST_F(Sse3Kernels, FetchesEqualTheirTwinsAndWriteOnlyTheirRows) {
  const struct {
    const char* name;
    BlockGetFn* kernel;
    BlockGetFn* twin;
    int rows;
  } fetches[] = {{"SSE3_Get16x16Block", SSE3_Get16x16Block, C_Get16x16Block, 16},
                 {"SSE3_Get16x8Block", SSE3_Get16x8Block, C_Get16x8Block, 8}};
  for (const auto& k : fetches) {
    Rng rng{std::string(k.name)};
    for (int i = 0; i < checker::kRandomCases + 64; ++i) {
      const int stride = AlignedStrideFor(rng, i % 80);
      Plane p(stride, k.rows, 0);
      Fill(rng, p, stride, k.rows, i < 64 ? i % checker::kExtremePatterns : -1);
      // One row of guard bytes after the output.
      TailBuffer want(16 * k.rows + 16), got(16 * k.rows + 16);
      k.twin(p.origin, want.data(), stride);
      k.kernel(p.origin, got.data(), stride);
      ASSERT_EQ(-1, checker::FirstDifference(want.data(), got.data(), want.size()))
          << k.name << " case " << i << " stride " << stride;
      ASSERT_EQ(got.data()[16 * k.rows], kGuard);
    }
  }
}

// Source one byte, one row or several bytes before or after the
// destination: the copy moves whole rows in order, each loaded before it
// is stored (the reference below). The portable twin moves byte by byte,
// which gives the same bytes unless the source starts 1 to 15 bytes before
// the destination within a row; there it repeats bytes it has just written.
TEST_F(Sse3Kernels, CopyOfOverlappingAreasMovesWholeRows) {
  constexpr int kStride = 32;
  for (int shift : {1, -1, kStride, -kStride, 5, -7, 15, -15, 16, -16, 3 * kStride + 1, -(2 * kStride) - 3}) {
    std::vector<uint8_t> model(kStride * 40), twin, got;
    Rng rng(static_cast<uint64_t>(shift + 100));
    for (uint8_t& b : model) b = rng.Byte();
    twin = got = model;
    // The destination is aligned; the source lies `shift` bytes from it.
    const ptrdiff_t at = ((16 - reinterpret_cast<uintptr_t>(got.data()) % 16) % 16) + 8 * kStride;
    for (int r = 0; r < 16; ++r) {
      std::memmove(model.data() + at + r * kStride, model.data() + at + shift + r * kStride, 16);
    }
    C_Copy16x16NA(twin.data() + at + shift, twin.data() + at, kStride, kStride);
    SSE3_Copy16x16NA(got.data() + at + shift, got.data() + at, kStride, kStride);
    ASSERT_EQ(-1, checker::FirstDifference(model.data(), got.data(), model.size())) << "shift " << shift;
    if (shift >= 0 || shift <= -16) {
      ASSERT_EQ(-1, checker::FirstDifference(twin.data(), got.data(), twin.size())) << "shift " << shift;
    }
  }
}

TEST_F(Sse3Kernels, ExtremesAndRounding) {
  constexpr int kStride = 48;
  alignas(16) uint8_t zeros[256] = {}, full[256];
  std::memset(full, 255, sizeof full);
  std::vector<uint8_t> ones(kStride * 18, 255), nothing(kStride * 18, 0);
  for (InterpolateErrorFn* sad : {SSE3_GetInter16x16_x_E, SSE3_GetInter16x16_y_E, SSE3_GetInter16x16_x_y_E,
                                  SSE3_Copy16x16NA_E}) {
    EXPECT_EQ(sad(ones.data() + kStride + 1, zeros, kStride, 16), 65280);
    EXPECT_EQ(sad(nothing.data() + kStride + 1, full, kStride, 16), 65280);
  }
  for (InterpolateErrorFn* sad : {SSE3_GetInter16x8_x_E, SSE3_GetInter16x8_y_E, SSE3_GetInter16x8_x_y_E,
                                  SSE3_Copy16x8NA_E}) {
    EXPECT_EQ(sad(ones.data() + kStride + 1, zeros, kStride, 16), 128 * 255);
    EXPECT_EQ(sad(nothing.data() + kStride + 1, full, kStride, 16), 128 * 255);
  }
  // A block equal to its prediction gives 0.
  alignas(16) uint8_t predicted[256];
  std::vector<uint8_t> plane(kStride * 18);
  Rng rng(7);
  for (uint8_t& b : plane) b = rng.Byte();
  SSE3_GetInter16x16_x_y(plane.data() + kStride + 1, predicted, kStride, 16);
  EXPECT_EQ(SSE3_GetInter16x16_x_y_E(plane.data() + kStride + 1, predicted, kStride, 16), 0);
  EXPECT_EQ(SSE3_GetInter16x8_x_y_E(plane.data() + kStride + 1, predicted, kStride, 16), 0);
  // Upper pair 0, 1 and lower pair 0, 0 predict 1 (the four-sample mean is 0);
  // 254 beside 255 gives 255 without wrapping.
  std::vector<uint8_t> diagonal(kStride * 18, 0);
  uint8_t* origin = diagonal.data() + kStride + 1;
  origin[-kStride] = 1;
  origin[5 * kStride + 7] = 254;
  origin[5 * kStride + 8] = 255;
  alignas(16) uint8_t out[256];
  SSE3_GetInter16x16_x_y(origin, out, kStride, 16);
  EXPECT_EQ(out[0], 1);
  SSE3_GetInter16x16_x(origin, out, kStride, 16);
  EXPECT_EQ(out[5 * 16 + 8], 255);
}

}  // namespace

namespace {

// The half-pel error kernels' table of worked examples, on a reference
// plane with the row above and the column left of the block.
struct ExamplePlane {
  static constexpr int kStride = 32;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kStride * 18 + 1, 0);
  uint8_t* origin = bytes.data() + kStride + 1;
  uint8_t& At(int row, int column) { return origin[row * kStride + column]; }
  // Every sample of rows -1..16 and columns -1..16 from f(row, column).
  template <typename F>
  void Set(F f) {
    for (int r = -1; r <= 16; ++r)
      for (int c = -1; c <= 16; ++c) At(r, c) = static_cast<uint8_t>(f(r, c));
  }
};

enum class Pel { kX, kY, kXY };

struct ErrorKernel {
  const char* name;
  InterpolateErrorFn* kernel;
  InterpolateErrorFn* twin;
  Pel pel;
  int rows;
};

}  // namespace

// The examples of the MMX, SSE and SSE3 half-pel error kernels' rules (the
// largest sums, zero, rounding up, the row above and the column left), each
// also given by the portable twin.
TEST(HalfPelErrorKernels, WorkedExamples) {
  std::vector<ErrorKernel> kernels = {
      {"MMX_GetInter16x16_x_E", MMX_GetInter16x16_x_E, C_GetInter16x16_x_E, Pel::kX, 16},
      {"MMX_GetInter16x16_y_E", MMX_GetInter16x16_y_E, C_GetInter16x16_y_E, Pel::kY, 16},
      {"MMX_GetInter16x16_x_y_E", MMX_GetInter16x16_x_y_E, C_GetInter16x16_x_y_E, Pel::kXY, 16},
      {"MMX_GetInter16x8_x_E", MMX_GetInter16x8_x_E, C_GetInter16x8_x_E, Pel::kX, 8},
      {"MMX_GetInter16x8_y_E", MMX_GetInter16x8_y_E, C_GetInter16x8_y_E, Pel::kY, 8},
      {"MMX_GetInter16x8_x_y_E", MMX_GetInter16x8_x_y_E, C_GetInter16x8_x_y_E, Pel::kXY, 8},
      {"SSE_GetInter16x16_x_E", SSE_GetInter16x16_x_E, C_GetInter16x16_x_E, Pel::kX, 16},
      {"SSE_GetInter16x16_y_E", SSE_GetInter16x16_y_E, C_GetInter16x16_y_E, Pel::kY, 16},
      {"SSE_GetInter16x16_x_y_E", SSE_GetInter16x16_x_y_E, C_GetInter16x16_x_y_E, Pel::kXY, 16},
      {"SSE_GetInter16x8_x_E", SSE_GetInter16x8_x_E, C_GetInter16x8_x_E, Pel::kX, 8},
      {"SSE_GetInter16x8_y_E", SSE_GetInter16x8_y_E, C_GetInter16x8_y_E, Pel::kY, 8},
      {"SSE_GetInter16x8_x_y_E", SSE_GetInter16x8_x_y_E, C_GetInter16x8_x_y_E, Pel::kXY, 8},
  };
  if (__builtin_cpu_supports("sse3")) {
    kernels.insert(kernels.end(),
                   {{"SSE3_GetInter16x16_x_E", SSE3_GetInter16x16_x_E, C_GetInter16x16_x_E, Pel::kX, 16},
                    {"SSE3_GetInter16x16_y_E", SSE3_GetInter16x16_y_E, C_GetInter16x16_y_E, Pel::kY, 16},
                    {"SSE3_GetInter16x16_x_y_E", SSE3_GetInter16x16_x_y_E, C_GetInter16x16_x_y_E, Pel::kXY, 16},
                    {"SSE3_GetInter16x8_x_E", SSE3_GetInter16x8_x_E, C_GetInter16x8_x_E, Pel::kX, 8},
                    {"SSE3_GetInter16x8_y_E", SSE3_GetInter16x8_y_E, C_GetInter16x8_y_E, Pel::kY, 8},
                    {"SSE3_GetInter16x8_x_y_E", SSE3_GetInter16x8_x_y_E, C_GetInter16x8_x_y_E, Pel::kXY, 8}});
  }
  struct Example {
    const char* what;
    std::vector<Pel> pels;                // the kernels it holds for
    int (*reference)(int row, int column);
    int block;                            // every block sample
    int sum16x16, sum16x8;
  };
  const Example examples[] = {
      {"255 against 0", {Pel::kX, Pel::kY, Pel::kXY}, [](int, int) { return 255; }, 0, 65280, 128 * 255},
      {"0 against 255", {Pel::kX, Pel::kY, Pel::kXY}, [](int, int) { return 0; }, 255, 65280, 128 * 255},
      {"equal constants", {Pel::kX, Pel::kY, Pel::kXY}, [](int, int) { return 77; }, 77, 0, 0},
      {"one 1 reaches four positions", {Pel::kXY}, [](int r, int c) { return r == 0 && c == 0 ? 1 : 0; }, 0, 4, 4},
      {"alternating columns", {Pel::kX, Pel::kXY}, [](int, int c) { return (c + 1) & 1; }, 0, 256, 128},
      {"alternating rows", {Pel::kY}, [](int r, int) { return (r + 1) & 1; }, 0, 256, 128},
      {"row above 0", {Pel::kY, Pel::kXY}, [](int r, int) { return r == -1 ? 0 : 100; }, 100, 800, 800},
      {"row above ignored", {Pel::kX}, [](int r, int c) { return r == -1 ? (c * 37) & 255 : 100; }, 100, 0, 0},
      {"column left 0", {Pel::kX, Pel::kXY}, [](int, int c) { return c == -1 ? 0 : 100; }, 100, 800, 400},
      {"corner counts once", {Pel::kXY}, [](int r, int c) { return r == -1 && c == -1 ? 200 : 0; }, 0, 50, 50},
  };
  alignas(16) uint8_t block[256];
  for (const Example& e : examples) {
    ExamplePlane plane;
    plane.Set(e.reference);
    std::memset(block, e.block, sizeof block);
    for (const ErrorKernel& k : kernels) {
      if (std::find(e.pels.begin(), e.pels.end(), k.pel) == e.pels.end()) continue;
      const int want = k.rows == 16 ? e.sum16x16 : e.sum16x8;
      EXPECT_EQ(k.twin(plane.origin, block, ExamplePlane::kStride, 16), want) << e.what << ": twin of " << k.name;
      EXPECT_EQ(k.kernel(plane.origin, block, ExamplePlane::kStride, 16), want) << e.what << ": " << k.name;
    }
  }
}

// Horizontal pairs are averaged first: upper-left 0, upper 0, left 3 and
// own 9 predict 3 (the vertical pairs first would give 4).
TEST(MmxKernels, DiagonalAveragesTheRowsFirst) {
  ExamplePlane plane;
  plane.At(0, -1) = 3;
  plane.At(0, 0) = 9;
  uint8_t want[256], got[256];
  C_GetInter16x16_x_y(plane.origin, want, ExamplePlane::kStride, 16);
  MMX_GetInter16x16_x_y(plane.origin, got, ExamplePlane::kStride, 16);
  EXPECT_EQ(want[0], 3);
  EXPECT_EQ(got[0], 3);
}
