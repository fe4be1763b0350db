// Checker of the 32x32 region errors: the SSE2 kernels (kept out of the
// vector list, see motion/region_error_kernels.cpp) and the AVX2 kernels
// against their portable twins on random and extreme pictures, reference
// and target strides odd, even, large and negative, targets aligned (the
// form that psadbw reads itself) and not, the reference area and the
// target ending their allocations (so a read past column 31 or row 31 is
// caught), and limits below, at and above the true sum and at and just
// below the running sum after each band of 4 rows (where the twin stops).
// The portable kernels against the road they replace: sixteen 8x8 blocks
// copied out and measured one by one with the portable 8x8 errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "block_checks.h"
#include "motion/block_transfer_kernels.h"
#include "motion/halfpel_kernels.h"
#include "motion/region_error_kernels.h"
#include "simd/region_error_avx2.h"
#include "simd/region_error_sse2.h"

namespace {

using checker::Rng;
using checker::TailBuffer;

struct Kernel {
  const char* name;
  RegionErrorFn* kernel;
  RegionErrorFn* twin;
  InterpolateErrorFn* block;  // the portable 8x8 error of the same rule
};
const Kernel kKernels[] = {
    {"SSE2_GetRegionError32x32_x_y", SSE2_GetRegionError32x32_x_y, C_GetRegionError32x32_x_y, C_GetInter8x8_x_y_E},
    {"SSE2_GetRegionError32x32_y", SSE2_GetRegionError32x32_y, C_GetRegionError32x32_y, C_GetInter8x8_y_E},
    {"SSE2_GetRegionError32x32_x", SSE2_GetRegionError32x32_x, C_GetRegionError32x32_x, C_GetInter8x8_x_E},
    {"SSE2_GetRegionError32x32", SSE2_GetRegionError32x32, C_GetRegionError32x32, C_Copy8x8NA_E}};
const Kernel kAvx2Kernels[] = {
    {"AVX2_GetRegionError32x32_x_y", AVX2_GetRegionError32x32_x_y, C_GetRegionError32x32_x_y, C_GetInter8x8_x_y_E},
    {"AVX2_GetRegionError32x32_y", AVX2_GetRegionError32x32_y, C_GetRegionError32x32_y, C_GetInter8x8_y_E},
    {"AVX2_GetRegionError32x32_x", AVX2_GetRegionError32x32_x, C_GetRegionError32x32_x, C_GetInter8x8_x_E},
    {"AVX2_GetRegionError32x32", AVX2_GetRegionError32x32, C_GetRegionError32x32, C_Copy8x8NA_E}};

// Rows first..31 and columns first..31 around origin in a buffer whose
// last byte is the area's last byte in memory (first -1: the reference,
// which reads the row above and the column left of the region). Aligned:
// origin on a 16-byte boundary.
struct Area {
  std::unique_ptr<TailBuffer> bytes;
  uint8_t* origin;
  Area(int stride, int first, bool aligned, int misalign) {
    ptrdiff_t low = 0, high = 0;
    for (int r = first; r < 32; ++r) {
      low = std::min<ptrdiff_t>(low, static_cast<ptrdiff_t>(r) * stride + first);
      high = std::max<ptrdiff_t>(high, static_cast<ptrdiff_t>(r) * stride + 32);
    }
    const int shift = aligned ? static_cast<int>(((low % 16) + 16) % 16) : misalign;
    bytes = std::make_unique<TailBuffer>(static_cast<size_t>(high - low + shift));
    origin = bytes->data() + shift - low;
  }
};

int ReferenceStride(Rng& rng, int i) {
  static const int fixed[] = {33, 1920, 1921, -33, -1920, 4099, 40, 720, -721, 48};
  if (i < static_cast<int>(std::size(fixed))) return fixed[i];
  const int s = rng.Range(33, 2100);
  return rng.Range(0, 3) == 0 ? -s : s;
}
// Even cases: a multiple of 16 (the aligned form when the target is
// aligned too); odd cases: any stride of at least 32.
int TargetStride(Rng& rng, int i) {
  static const int fixed[] = {32, 1920, 33, -1920, 4096, 37, 720, -35, 48, 2047};
  if (i < static_cast<int>(std::size(fixed))) return fixed[i];
  const int s = (i & 1) == 0 ? 16 * rng.Range(2, 130) : rng.Range(32, 2100);
  return rng.Range(0, 3) == 0 ? -s : s;
}

void Fill(Rng& rng, TailBuffer& b, int i, int pattern) {
  for (size_t k = 0; k < b.size(); ++k) {
    b.data()[k] = i < 64 ? checker::ExtremeSample(pattern, static_cast<int>(k) / 7, static_cast<int>(k) % 7)
                         : rng.Byte();
  }
}

// The limits a case is measured against: far below, below, at and above
// the true sum, far above, and a random one in between.
std::vector<int> LimitsAround(Rng& rng, int sum) {
  return {INT_MIN, -1, 0, sum / 3, sum - 1, sum, sum + 1, rng.Range(0, std::max(sum, 1)), 1024 * 255, INT_MAX};
}

// The twin's running sums after the bands of 4 rows, each at and one below
// (a limit at a band's sum lets the twin go on, one below stops it there):
// a limit below every sum returns the first band's, and a limit at one
// band's sum returns the next larger one.
void AddBandLimits(RegionErrorFn* twin, const uint8_t* ref, const uint8_t* target, int refStride,
                   int targetStride, int sum, std::vector<int>& limits) {
  int limit = -1;
  for (int band = 0; band < 8 && limit < sum; ++band) {
    limit = twin(ref, target, refStride, targetStride, limit);
    limits.push_back(limit - 1);
    limits.push_back(limit);
  }
}

void CheckRegion(const std::string& name, Rng& rng, RegionErrorFn* kernel, RegionErrorFn* twin) {
  for (int i = 0; i < 1500; ++i) {
    const int refStride = ReferenceStride(rng, i);
    const int targetStride = TargetStride(rng, i);
    Area ref(refStride, -1, false, i % 16);
    Area target(targetStride, 0, (i & 1) == 0, (i + 3) % 16);
    // The first 64 cases pair the extreme patterns (all 0 against all 255,
    // the checkerboards against each other and the flat planes).
    Fill(rng, *ref.bytes, i, i % checker::kExtremePatterns);
    Fill(rng, *target.bytes, i, (i / checker::kExtremePatterns) % checker::kExtremePatterns);
    const int sum = twin(ref.origin, target.origin, refStride, targetStride, INT_MAX);
    std::vector<int> limits = LimitsAround(rng, sum);
    AddBandLimits(twin, ref.origin, target.origin, refStride, targetStride, sum, limits);
    for (const int limit : limits) {
      const int got = kernel(ref.origin, target.origin, refStride, targetStride, limit);
      const int want = twin(ref.origin, target.origin, refStride, targetStride, limit);
      ASSERT_EQ(got, want) << name << " case " << i << " strides " << refStride << "/" << targetStride
                           << " limit " << limit << " sum " << sum;
      if (sum <= limit) {
        ASSERT_EQ(got, sum) << name << " case " << i << " limit " << limit;
      } else {
        ASSERT_GT(got, limit) << name << " case " << i << " limit " << limit;
      }
    }
  }
}

TEST(RegionErrorSse2, EqualTheirTwinsForEveryStrideAndLimit) {
  for (const Kernel& k : kKernels) {
    Rng rng{std::string(k.name)};
    CheckRegion(k.name, rng, k.kernel, k.twin);
    if (HasFatalFailure()) return;
  }
}

TEST(RegionErrorAvx2, EqualTheirTwinsForEveryStrideAndLimit) {
  if (!checker::Has(KLV_CPU_AVX2)) GTEST_SKIP() << "no AVX2 on this processor";
  for (const Kernel& k : kAvx2Kernels) {
    Rng rng{std::string(k.name)};
    CheckRegion(k.name, rng, k.kernel, k.twin);
    if (HasFatalFailure()) return;
  }
}

// The vector list: the AVX2 kernels (see motion/region_error_kernels.cpp),
// never the SSE2 twins. At every rung of the ladder each pointer holds its
// AVX2 kernel where the rung and the processor have AVX2, else the
// portable kernel, and the table follows the pointers (diagonal, vertical,
// horizontal, whole).
TEST(RegionErrorKernels, EveryRungInstallsTheListedKernelsInTheTable) {
  struct Listed {
    RegionErrorFn* const* pointer;
    RegionErrorFn* portable;
    RegionErrorFn* avx2;
  };
  const Listed listed[4] = {
      {&GetRegionError32x32_x_y, C_GetRegionError32x32_x_y, AVX2_GetRegionError32x32_x_y},
      {&GetRegionError32x32_y, C_GetRegionError32x32_y, AVX2_GetRegionError32x32_y},
      {&GetRegionError32x32_x, C_GetRegionError32x32_x, AVX2_GetRegionError32x32_x},
      {&GetRegionError32x32, C_GetRegionError32x32, AVX2_GetRegionError32x32}};
  for (const checker::LadderStep& step : checker::Ladder()) {
    checker::Install(step.mask);
    const bool avx2 = (step.mask & KLV_CPU_AVX2) != 0 && checker::Has(KLV_CPU_AVX2);
    for (int i = 0; i < 4; ++i) {
      RegionErrorFn* const want = avx2 ? listed[i].avx2 : listed[i].portable;
      EXPECT_EQ(*listed[i].pointer, want) << step.name << " entry " << i;
      EXPECT_EQ(getRegionError32x32[i], *listed[i].pointer) << step.name << " entry " << i;
    }
  }
  checker::RestoreStartupKernels();
}

// The road the region search took before: each 8x8 block of the picture
// copied out (8 samples a row) and measured with the rule's portable 8x8
// error, block after block in raster order, a running sum above the limit
// returned with 10 added.
int BlockRoad(InterpolateErrorFn* block, const uint8_t* ref, const uint8_t* picture, int refStride,
              int pictureStride, int limit) {
  uint8_t copy[64];
  int sum = 0;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      C_Get8x8Block(picture + static_cast<ptrdiff_t>(8 * r) * pictureStride + 8 * c, copy, pictureStride);
      sum += block(ref + static_cast<ptrdiff_t>(8 * r) * refStride + 8 * c, copy, refStride, 8);
      if (sum > limit) return sum + 10;
    }
  }
  return sum;
}

// The region search accepts a candidate of error e exactly when e is at
// most the limit, and then takes e: the portable kernels and the block
// road agree on both for every rule. Pictures of smooth texture (the sums
// of a real search, small against the limits) and random ones.
TEST(RegionErrorPortable, AgreeWithTheBlockRoad) {
  for (const Kernel& k : kKernels) {
    Rng rng{std::string("block road ") + k.name};
    for (int i = 0; i < 400; ++i) {
      const int stride = i % 3 == 0 ? 1920 : 16 * rng.Range(3, 60) + (i & 1);
      std::vector<uint8_t> ref(static_cast<size_t>(stride) * 34), picture(static_cast<size_t>(stride) * 32);
      const bool smooth = (i & 1) == 0;
      for (size_t b = 0; b < ref.size(); ++b) {
        const int x = static_cast<int>(b % stride), y = static_cast<int>(b / stride);
        ref[b] = smooth ? static_cast<uint8_t>(x * 3 + y * 5 + rng.Range(0, 3)) : rng.Byte();
      }
      for (size_t b = 0; b < picture.size(); ++b) {
        const int x = static_cast<int>(b % stride), y = static_cast<int>(b / stride);
        picture[b] = smooth ? static_cast<uint8_t>(x * 3 + y * 5 + 4 + rng.Range(0, 6)) : rng.Byte();
      }
      const uint8_t* origin = ref.data() + stride + 1 + rng.Range(0, stride - 34);
      const int column = rng.Range(0, stride - 32);
      const uint8_t* source = picture.data() + column;
      const int sum = BlockRoad(k.block, origin, source, stride, stride, INT_MAX);
      ASSERT_EQ(k.twin(origin, source, stride, stride, INT_MAX), sum) << k.name << " case " << i;
      for (const int limit : LimitsAround(rng, sum)) {
        const int road = BlockRoad(k.block, origin, source, stride, stride, limit);
        const int got = k.twin(origin, source, stride, stride, limit);
        ASSERT_EQ(road <= limit, got <= limit) << k.name << " case " << i << " limit " << limit;
        if (got <= limit) {
          ASSERT_EQ(got, road) << k.name << " case " << i << " limit " << limit;
        }
      }
    }
  }
}

}  // namespace
