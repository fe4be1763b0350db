// Checker of the SSE2 4x4 chroma prediction kernels: each against its
// portable twin, directly and through the half-pel family's pointers at
// each rung of the ladder, on random and extreme blocks for strides of
// every sign, with only the reference samples a kernel reads addressable
// (so a read right of column 3, below row 3, or above and left of the
// block where the kernel's direction does not take them is caught),
// destinations with guard bytes, and the rounding of every possible two- and four-sample
// sum against the rule and the twins' tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "block_checks.h"
#include "motion/halfpel_kernels.h"
#include "motion/pixel_tables.h"
#include "simd/halfpel4x4_sse2.h"

namespace {

using checker::kGuard;
using checker::Rng;
using checker::TailBuffer;

struct Kernel {
  const char* name;
  InterpolateFn* kernel;
  InterpolateFn* twin;
};
const Kernel kKernels[] = {{"SSE2_GetInter4x4_x_y", SSE2_GetInter4x4_x_y, C_GetInter4x4_x_y},
                           {"SSE2_GetInter4x4_y", SSE2_GetInter4x4_y, C_GetInter4x4_y},
                           {"SSE2_GetInter4x4_x", SSE2_GetInter4x4_x, C_GetInter4x4_x},
                           {"SSE2_Copy4x4NA", SSE2_Copy4x4NA, C_Copy4x4NA}};

// A destination: rows -1..3, columns -1..3 around origin (the bytes
// around the block keep their guard value, compared whole); the allocation
// ends after the last of those bytes in memory.
struct Area {
  std::unique_ptr<TailBuffer> bytes;
  uint8_t* origin;
  Area(int stride, int width, int misalign) {
    ptrdiff_t low = 0, high = 0;
    for (int r = -1; r < 4; ++r) {
      low = std::min<ptrdiff_t>(low, static_cast<ptrdiff_t>(r) * stride - 1);
      high = std::max<ptrdiff_t>(high, static_cast<ptrdiff_t>(r) * stride + width);
    }
    bytes = std::make_unique<TailBuffer>(static_cast<size_t>(high - low + misalign));
    origin = bytes->data() + misalign - low;
  }
};

int StrideFor(Rng& rng, int i) {
  static const int fixed[] = {8, 0, -8, 5, 7, 13, -5, 720, -720, 1, 4, 360};
  if (i < static_cast<int>(std::size(fixed))) return fixed[i];
  const int s = rng.Range(0, 1) ? rng.Range(4, 800) : rng.Range(0, 20);
  return rng.Range(0, 3) == 0 ? -s : s;
}

// The reference samples the kernel of that name reads: rows 0..3 of
// `width` columns, and row -1 and column -1 as its half-sample direction
// takes them; every byte around them guarded (checker::GuardedArea).
std::unique_ptr<checker::GuardedArea> Reference(Rng& rng, const std::string& name, int stride, int width,
                                                int misalign, int pattern) {
  auto area = checker::HalfPelArea(stride, width, 4, checker::ReachOfName(name), misalign);
  area->Fill([&](int r, int c) { return pattern < 0 ? rng.Byte() : checker::ExtremeSample(pattern, r + 1, c + 1); });
  return area;
}

void CheckPrediction(const std::string& name, Rng& rng, InterpolateFn* kernel, InterpolateFn* twin) {
  for (int i = 0; i < checker::kRandomCases + 64; ++i) {
    const int refStride = StrideFor(rng, i % 80);
    int dstStride = StrideFor(rng, (i + 3) % 80);
    if (std::abs(dstStride) < 4) dstStride = dstStride < 0 ? -4 : 4 + (i & 3);
    const auto ref = Reference(rng, name, refStride, 4, i % 16, i < 64 ? i % checker::kExtremePatterns : -1);
    Area want(dstStride, 4, (i + 1) % 16), got(dstStride, 4, (i + 1) % 16);
    twin(ref->origin(), want.origin, refStride, dstStride);
    kernel(ref->origin(), got.origin, refStride, dstStride);
    ASSERT_EQ(-1, checker::FirstDifference(want.bytes->data(), got.bytes->data(), want.bytes->size()))
        << name << " case " << i << " strides " << refStride << "/" << dstStride;
  }
}

TEST(HalfPel4x4Sse2, EqualTheirTwinsForEveryStride) {
  for (const Kernel& k : kKernels) {
    Rng rng{std::string(k.name)};
    CheckPrediction(k.name, rng, k.kernel, k.twin);
  }
}

TEST(HalfPel4x4Sse2, InstalledKernelsEqualTheirPortableTwins) {
  checker::RunLadder({KLV_POINTER_CHECK(GetInter4x4_x_y, C_GetInter4x4_x_y, CheckPrediction),
                      KLV_POINTER_CHECK(GetInter4x4_y, C_GetInter4x4_y, CheckPrediction),
                      KLV_POINTER_CHECK(GetInter4x4_x, C_GetInter4x4_x, CheckPrediction),
                      KLV_POINTER_CHECK(Copy4x4NA, C_Copy4x4NA, CheckPrediction)},
                     KLV_CPU_SSE2);
}

// The pairs: U and V areas of their own (so a read or write of one
// plane's block through the other's pointer is caught), filled
// differently, against the twins that run the one-plane portable kernel on
// each.
// The 8x4 pairs (two neighbouring 4x4 blocks of one vector) the same way,
// 8 columns wide.
struct PairKernel {
  const char* name;
  InterpolatePairFn* kernel;
  InterpolatePairFn* twin;
  int width;
};
const PairKernel kPairKernels[] = {{"SSE2_GetInter4x4_x_y_UV", SSE2_GetInter4x4_x_y_UV, C_GetInter4x4_x_y_UV, 4},
                                   {"SSE2_GetInter4x4_y_UV", SSE2_GetInter4x4_y_UV, C_GetInter4x4_y_UV, 4},
                                   {"SSE2_GetInter4x4_x_UV", SSE2_GetInter4x4_x_UV, C_GetInter4x4_x_UV, 4},
                                   {"SSE2_Copy4x4NA_UV", SSE2_Copy4x4NA_UV, C_Copy4x4NA_UV, 4},
                                   {"SSE2_GetInter8x4_x_y_UV", SSE2_GetInter8x4_x_y_UV, C_GetInter8x4_x_y_UV, 8},
                                   {"SSE2_GetInter8x4_y_UV", SSE2_GetInter8x4_y_UV, C_GetInter8x4_y_UV, 8},
                                   {"SSE2_GetInter8x4_x_UV", SSE2_GetInter8x4_x_UV, C_GetInter8x4_x_UV, 8},
                                   {"SSE2_Copy8x4NA_UV", SSE2_Copy8x4NA_UV, C_Copy8x4NA_UV, 8}};

void CheckPairPredictionOfWidth(const std::string& name, Rng& rng, InterpolatePairFn* kernel,
                                InterpolatePairFn* twin, int width) {
  for (int i = 0; i < checker::kRandomCases + 64; ++i) {
    const int refStride = StrideFor(rng, i % 80);
    int dstStride = StrideFor(rng, (i + 3) % 80);
    if (std::abs(dstStride) < width) dstStride = dstStride < 0 ? -width : width + (i & 3);
    const auto refU = Reference(rng, name, refStride, width, i % 16, i < 64 ? i % checker::kExtremePatterns : -1);
    const auto refV =
        Reference(rng, name, refStride, width, (i + 5) % 16, i < 64 ? (i + 1) % checker::kExtremePatterns : -1);
    Area wantU(dstStride, width, (i + 1) % 16), wantV(dstStride, width, (i + 2) % 16);
    Area gotU(dstStride, width, (i + 1) % 16), gotV(dstStride, width, (i + 2) % 16);
    twin(refU->origin(), refV->origin(), wantU.origin, wantV.origin, refStride, dstStride);
    kernel(refU->origin(), refV->origin(), gotU.origin, gotV.origin, refStride, dstStride);
    ASSERT_EQ(-1, checker::FirstDifference(wantU.bytes->data(), gotU.bytes->data(), wantU.bytes->size()))
        << name << " U case " << i << " strides " << refStride << "/" << dstStride;
    ASSERT_EQ(-1, checker::FirstDifference(wantV.bytes->data(), gotV.bytes->data(), wantV.bytes->size()))
        << name << " V case " << i << " strides " << refStride << "/" << dstStride;
  }
}

void CheckPairPrediction(const std::string& name, Rng& rng, InterpolatePairFn* kernel, InterpolatePairFn* twin) {
  CheckPairPredictionOfWidth(name, rng, kernel, twin, 4);
}
void CheckPairPrediction8x4(const std::string& name, Rng& rng, InterpolatePairFn* kernel, InterpolatePairFn* twin) {
  CheckPairPredictionOfWidth(name, rng, kernel, twin, 8);
}

TEST(HalfPel4x4Sse2, PairsEqualTheirTwinsForEveryStride) {
  for (const PairKernel& k : kPairKernels) {
    Rng rng{std::string(k.name)};
    CheckPairPredictionOfWidth(k.name, rng, k.kernel, k.twin, k.width);
  }
}

TEST(HalfPel4x4Sse2, InstalledPairsEqualTheirPortableTwins) {
  checker::RunLadder({KLV_POINTER_CHECK(GetInter4x4_x_y_UV, C_GetInter4x4_x_y_UV, CheckPairPrediction),
                      KLV_POINTER_CHECK(GetInter4x4_y_UV, C_GetInter4x4_y_UV, CheckPairPrediction),
                      KLV_POINTER_CHECK(GetInter4x4_x_UV, C_GetInter4x4_x_UV, CheckPairPrediction),
                      KLV_POINTER_CHECK(Copy4x4NA_UV, C_Copy4x4NA_UV, CheckPairPrediction),
                      KLV_POINTER_CHECK(GetInter8x4_x_y_UV, C_GetInter8x4_x_y_UV, CheckPairPrediction8x4),
                      KLV_POINTER_CHECK(GetInter8x4_y_UV, C_GetInter8x4_y_UV, CheckPairPrediction8x4),
                      KLV_POINTER_CHECK(GetInter8x4_x_UV, C_GetInter8x4_x_UV, CheckPairPrediction8x4),
                      KLV_POINTER_CHECK(Copy8x4NA_UV, C_Copy8x4NA_UV, CheckPairPrediction8x4)},
                     KLV_CPU_SSE2);
}

// Every two-sample sum 0..510 through the horizontal and vertical kernels
// and every four-sample sum 0..1020 through the diagonal one: the value is
// the mean rounded to the nearest, halves away from 128, as in the tables.
TEST(HalfPel4x4Sse2, RoundingOfEverySum) {
  constexpr int kStride = 8;
  std::vector<uint8_t> plane(kStride * 6, 0), out(16), twin(16);
  uint8_t* origin = plane.data() + kStride + 1;
  for (int s = 0; s <= 510; ++s) {
    const int expected = s < 256 ? s >> 1 : (s + 1) >> 1;
    ASSERT_EQ(SIGN_SHIFT_ROUND1[s], expected) << s;
    std::fill(plane.begin(), plane.end(), 0);
    origin[-1] = static_cast<uint8_t>(std::min(s, 255));
    origin[0] = static_cast<uint8_t>(s - std::min(s, 255));
    SSE2_GetInter4x4_x(origin, out.data(), kStride, 4);
    ASSERT_EQ(out[0], expected) << "horizontal sum " << s;
    std::fill(plane.begin(), plane.end(), 0);
    origin[-kStride] = static_cast<uint8_t>(std::min(s, 255));
    origin[0] = static_cast<uint8_t>(s - std::min(s, 255));
    SSE2_GetInter4x4_y(origin, out.data(), kStride, 4);
    C_GetInter4x4_y(origin, twin.data(), kStride, 4);
    ASSERT_EQ(out[0], expected) << "vertical sum " << s;
    ASSERT_EQ(out, twin) << "vertical sum " << s;
  }
  for (int s = 0; s <= 1020; ++s) {
    const int expected = s < 512 ? (s + 1) >> 2 : (s + 2) >> 2;
    ASSERT_EQ(SIGN_SHIFT_ROUND2[s], expected) << s;
    std::fill(plane.begin(), plane.end(), 0);
    int left = s;
    for (uint8_t* p : {origin - kStride - 1, origin - kStride, origin - 1, origin}) {
      *p = static_cast<uint8_t>(std::min(left, 255));
      left -= *p;
    }
    SSE2_GetInter4x4_x_y(origin, out.data(), kStride, 4);
    C_GetInter4x4_x_y(origin, twin.data(), kStride, 4);
    ASSERT_EQ(out[0], expected) << "diagonal sum " << s;
    ASSERT_EQ(out, twin) << "diagonal sum " << s;
  }
}

// The 8x4 pairs' two-sample rules work on the samples themselves, not on
// their sum: every pair of samples, in either order, through the
// horizontal and vertical kernels (the pair in U, reversed in V).
TEST(HalfPel4x4Sse2, PairRoundingOfEverySamplePair) {
  constexpr int kStride = 16;
  std::vector<uint8_t> u(kStride * 6), v(kStride * 6);
  uint8_t outU[4 * 8], outV[4 * 8];
  uint8_t* originU = u.data() + kStride + 1;
  uint8_t* originV = v.data() + kStride + 1;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const int expected = SIGN_SHIFT_ROUND1[a + b];
      std::fill(u.begin(), u.end(), 0);
      std::fill(v.begin(), v.end(), 0);
      originU[-1] = static_cast<uint8_t>(a);
      originU[0] = static_cast<uint8_t>(b);
      originV[-1] = static_cast<uint8_t>(b);
      originV[0] = static_cast<uint8_t>(a);
      SSE2_GetInter8x4_x_UV(originU, originV, outU, outV, kStride, 8);
      ASSERT_EQ(outU[0], expected) << "horizontal " << a << " " << b;
      ASSERT_EQ(outV[0], expected) << "horizontal " << b << " " << a;
      std::fill(u.begin(), u.end(), 0);
      std::fill(v.begin(), v.end(), 0);
      originU[-kStride] = static_cast<uint8_t>(a);
      originU[0] = static_cast<uint8_t>(b);
      originV[-kStride] = static_cast<uint8_t>(b);
      originV[0] = static_cast<uint8_t>(a);
      SSE2_GetInter8x4_y_UV(originU, originV, outU, outV, kStride, 8);
      ASSERT_EQ(outU[0], expected) << "vertical " << a << " " << b;
      ASSERT_EQ(outV[0], expected) << "vertical " << b << " " << a;
    }
  }
}

}  // namespace
