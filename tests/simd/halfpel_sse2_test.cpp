// Checker of the half-pel family's vector kernels (16x16 and 16x8 errors,
// 16x16, 8x8 and 8x4 predictions) against their portable twins, through
// the installed pointers at each rung of the instruction-set ladder; and the
// examples of the kernels' rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kernel_checker.h"
#include "motion/block_error_kernels.h"
#include "motion/block_transfer_kernels.h"
#include "motion/halfpel_kernels.h"
#include "motion/motion_search_kernels.h"
#include "simd/halfpel_avx2.h"
#include "simd/halfpel_sse2.h"

namespace {

using checker::Rng;
using checker::TailBuffer;

constexpr int kRandomCases = 10000;

struct Shape {
  int width;
  int height;
};

using checker::HalfPelReach;
constexpr HalfPelReach kWholeSample{false, false};

// A reference plane owning exactly the samples a kernel of the given reach
// reads: rows 0..height-1 and columns 0..width-1 around its origin, and
// row -1 and column -1 where the reach takes them; the bytes around them
// are guarded (checker::GuardedArea), so a kernel that reads the row above,
// the column left or past a row's end is caught. The origin takes every
// alignment.
struct ReferencePlane {
  ReferencePlane(int stride, Shape shape, HalfPelReach reach, int misalign)
      : area(checker::HalfPelArea(stride, shape.width, shape.height, reach, misalign)), origin(area->origin()) {}
  std::unique_ptr<checker::GuardedArea> area;
  uint8_t* origin;
};

ReferencePlane MakeReference(Rng& rng, int stride, Shape shape, HalfPelReach reach, int misalign, int pattern) {
  ReferencePlane plane(stride, shape, reach, misalign);
  plane.area->Fill(
      [&](int r, int c) { return pattern < 0 ? rng.Byte() : checker::ExtremeSample(pattern, r + 1, c + 1); });
  return plane;
}

// A plane block of width x height at the end of its allocation, starting
// `misalign` bytes into it (the allocation itself is 16-byte aligned).
TailBuffer MakeBlock(Rng& rng, int stride, Shape shape, int pattern, int misalign = 0) {
  TailBuffer block(static_cast<size_t>(misalign + (shape.height - 1) * stride + shape.width));
  for (int r = 0; r < shape.height; ++r) {
    for (int c = 0; c < shape.width; ++c) {
      block.data()[misalign + r * stride + c] = pattern < 0 ? rng.Byte() : checker::ExtremeSample(pattern, r, c);
    }
  }
  return block;
}

// A stride from 16 to 2048 in steps of 16, mostly small.
int RandomStride(Rng& rng) { return rng.Range(0, 3) == 0 ? 16 * rng.Range(1, 128) : 16 * rng.Range(1, 4); }

struct PredictionCase {
  const char* name;
  InterpolateFn** pointer;
  InterpolateFn* portable;
  Shape shape;
};

struct ErrorCase {
  const char* name;
  InterpolateErrorFn** pointer;
  InterpolateErrorFn* portable;
  Shape shape;
};

const PredictionCase kPredictions[] = {
    {"GetInter16x16_x_y", &GetInter16x16_x_y, C_GetInter16x16_x_y, {16, 16}},
    {"GetInter16x16_y", &GetInter16x16_y, C_GetInter16x16_y, {16, 16}},
    {"GetInter16x16_x", &GetInter16x16_x, C_GetInter16x16_x, {16, 16}},
    {"Copy16x16NA", &Copy16x16NA, C_Copy16x16NA, {16, 16}},
    {"GetInter16x8_x_y", &GetInter16x8_x_y, C_GetInter16x8_x_y, {16, 8}},
    {"GetInter16x8_y", &GetInter16x8_y, C_GetInter16x8_y, {16, 8}},
    {"GetInter16x8_x", &GetInter16x8_x, C_GetInter16x8_x, {16, 8}},
    {"Copy16x8NA", &Copy16x8NA, C_Copy16x8NA, {16, 8}},
    {"GetInter8x8_x_y", &GetInter8x8_x_y, C_GetInter8x8_x_y, {8, 8}},
    {"GetInter8x8_y", &GetInter8x8_y, C_GetInter8x8_y, {8, 8}},
    {"GetInter8x8_x", &GetInter8x8_x, C_GetInter8x8_x, {8, 8}},
    {"Copy8x8NA", &Copy8x8NA, C_Copy8x8NA, {8, 8}},
    {"GetInter8x4_x_y", &GetInter8x4_x_y, C_GetInter8x4_x_y, {8, 4}},
    {"GetInter8x4_y", &GetInter8x4_y, C_GetInter8x4_y, {8, 4}},
    {"GetInter8x4_x", &GetInter8x4_x, C_GetInter8x4_x, {8, 4}},
    {"Copy8x4NA", &Copy8x4NA, C_Copy8x4NA, {8, 4}},
};

const ErrorCase kErrors[] = {
    {"GetInter16x16_x_y_E", &GetInter16x16_x_y_E, C_GetInter16x16_x_y_E, {16, 16}},
    {"GetInter16x16_y_E", &GetInter16x16_y_E, C_GetInter16x16_y_E, {16, 16}},
    {"GetInter16x16_x_E", &GetInter16x16_x_E, C_GetInter16x16_x_E, {16, 16}},
    {"Copy16x16NA_E", &Copy16x16NA_E, C_Copy16x16NA_E, {16, 16}},
    {"GetInter16x8_x_y_E", &GetInter16x8_x_y_E, C_GetInter16x8_x_y_E, {16, 8}},
    {"GetInter16x8_y_E", &GetInter16x8_y_E, C_GetInter16x8_y_E, {16, 8}},
    {"GetInter16x8_x_E", &GetInter16x8_x_E, C_GetInter16x8_x_E, {16, 8}},
    {"Copy16x8NA_E", &Copy16x8NA_E, C_Copy16x8NA_E, {16, 8}},
    {"GetInter8x8_x_y_E", &GetInter8x8_x_y_E, C_GetInter8x8_x_y_E, {8, 8}},
    {"GetInter8x8_y_E", &GetInter8x8_y_E, C_GetInter8x8_y_E, {8, 8}},
    {"GetInter8x8_x_E", &GetInter8x8_x_E, C_GetInter8x8_x_E, {8, 8}},
    {"Copy8x8NA_E", &Copy8x8NA_E, C_Copy8x8NA_E, {8, 8}},
};

// One prediction case: both kernels into guard-filled destinations of the
// same shape, compared whole (rows and the gaps between them).
::testing::AssertionResult SamePrediction(InterpolateFn* kernel, InterpolateFn* portable, Rng& rng, Shape shape,
                                          HalfPelReach reach, int refStride, int dstStride, int misalign,
                                          int pattern) {
  ReferencePlane ref = MakeReference(rng, refStride, shape, reach, misalign, pattern);
  const size_t dstSize = static_cast<size_t>((shape.height - 1) * dstStride + shape.width);
  TailBuffer want(dstSize), got(dstSize);
  portable(ref.origin, want.data(), refStride, dstStride);
  kernel(ref.origin, got.data(), refStride, dstStride);
  const long at = checker::FirstDifference(want.data(), got.data(), dstSize);
  if (at < 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "byte " << at << " (row " << at / dstStride << ") is "
                                       << int(got.data()[at]) << ", portable " << int(want.data()[at])
                                       << "; strides " << refStride << "/" << dstStride << " misalign " << misalign
                                       << " pattern " << pattern;
}

::testing::AssertionResult SameError(InterpolateErrorFn* kernel, InterpolateErrorFn* portable, Rng& rng, Shape shape,
                                     HalfPelReach reach, int refStride, int targetStride, int misalign,
                                     int refPattern, int targetPattern, int targetMisalign = 0) {
  ReferencePlane ref = MakeReference(rng, refStride, shape, reach, misalign, refPattern);
  TailBuffer target = MakeBlock(rng, targetStride, shape, targetPattern, targetMisalign);
  const uint8_t* block = target.data() + targetMisalign;
  const int want = portable(ref.origin, block, refStride, targetStride);
  const int got = kernel(ref.origin, block, refStride, targetStride);
  if (want == got) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "SAD " << got << ", portable " << want << "; strides " << refStride << "/"
                                       << targetStride << " misalign " << misalign << "/" << targetMisalign
                                       << " patterns " << refPattern << "/" << targetPattern;
}

void CheckPrediction(const PredictionCase& c) {
  InterpolateFn* kernel = *c.pointer;
  Rng rng(std::string(c.name));
  const HalfPelReach reach = checker::ReachOfName(c.name);
  for (int pattern = 0; pattern < checker::kExtremePatterns; ++pattern) {
    for (int stride : {16, 48, 2048}) {
      for (int misalign : {0, 1, 15}) {
        ASSERT_TRUE(SamePrediction(kernel, c.portable, rng, c.shape, reach, stride, stride, misalign, pattern))
            << checker::Context(c.name);
      }
    }
  }
  for (int i = 0; i < kRandomCases; ++i) {
    ASSERT_TRUE(SamePrediction(kernel, c.portable, rng, c.shape, reach, RandomStride(rng), RandomStride(rng),
                               rng.Range(0, 15), -1))
        << checker::Context(c.name) << " case " << i;
  }
}

void CheckError(const ErrorCase& c) {
  InterpolateErrorFn* kernel = *c.pointer;
  Rng rng(std::string(c.name));
  const HalfPelReach reach = checker::ReachOfName(c.name);
  for (int refPattern = 0; refPattern < checker::kExtremePatterns; ++refPattern) {
    for (int targetPattern = 0; targetPattern < checker::kExtremePatterns; ++targetPattern) {
      // The current block's own width as target stride (the kernels'
      // fixed-displacement form when the target is 16-byte aligned, the
      // general form when it is not) and an odd one (the general form).
      for (int stride : {16, 2048}) {
        for (int targetStride : {c.shape.width, 2 * c.shape.width + 1}) {
          for (int misalign : {0, 1, 15}) {
            for (int targetMisalign : {0, 1, 8}) {
              ASSERT_TRUE(SameError(kernel, c.portable, rng, c.shape, reach, stride, targetStride, misalign,
                                    refPattern, targetPattern, targetMisalign))
                  << checker::Context(c.name);
            }
          }
        }
      }
    }
  }
  for (int i = 0; i < kRandomCases; ++i) {
    ASSERT_TRUE(SameError(kernel, c.portable, rng, c.shape, reach, RandomStride(rng), RandomStride(rng),
                          rng.Range(0, 15), -1, -1, rng.Range(0, 15)))
        << checker::Context(c.name) << " case " << i;
  }
}

// The two-reference error: both planes at random positions, every pair of
// table entries, odd and even reference strides; the kernel equals its
// portable twin, and the portable twin equals what the search did before
// it: both predictions formed by the portable table kernels, then the
// portable interpolated error. Under a limit both stop at the same row:
// below the limit the whole error, at or above it a part of it that has
// reached the limit. The target is the search's: 16 samples a row on a
// 16-byte boundary.
::testing::AssertionResult SamePairError(PairErrorFn* kernel, Rng& rng, int e1, int e2, int refStride, int misalign,
                                         int pattern1, int pattern2, int targetPattern) {
  const Shape shape{16, 16};
  ReferencePlane first = MakeReference(rng, refStride, shape, checker::ReachOfEntry(e1), misalign, pattern1);
  ReferencePlane second =
      MakeReference(rng, refStride, shape, checker::ReachOfEntry(e2), (misalign + 7) % 16, pattern2);
  TailBuffer block = MakeBlock(rng, 16, shape, targetPattern);
  const uint8_t* target = block.data();
  alignas(16) uint8_t p1[256], p2[256];
  static InterpolateFn* const portable16[4] = {C_GetInter16x16_x_y, C_GetInter16x16_y, C_GetInter16x16_x,
                                               C_Copy16x16NA};
  portable16[e1](first.origin, p1, refStride, 16);
  portable16[e2](second.origin, p2, refStride, 16);
  const int composed = C_GetInterpolatedError(target, p1, p2);
  const int entries = e1 << 2 | e2;
  const int kNoLimit = std::numeric_limits<int>::max();
  for (int limit : {kNoLimit, composed + 1, composed, composed / 2, composed / 8, 1, 0,
                    rng.Range(0, composed + 1)}) {
    const int got = kernel(first.origin, second.origin, target, refStride, entries, limit);
    const int want = C_GetPairError16x16(first.origin, second.origin, target, refStride, entries, limit);
    const bool bounded = composed < limit ? want == composed : want >= limit && want <= composed;
    if (got == want && bounded) continue;
    return ::testing::AssertionFailure() << "pair error " << got << ", portable " << want
                                         << ", predicted then compared " << composed << "; limit " << limit
                                         << " entries " << e1 << "/" << e2 << " stride " << refStride
                                         << " misalign " << misalign << " patterns " << pattern1 << "/" << pattern2
                                         << "/" << targetPattern;
  }
  return ::testing::AssertionSuccess();
}

void CheckPairError(PairErrorFn* kernel) {
  Rng rng(std::string("GetPairError16x16"));
  for (int e1 = 0; e1 < 4; ++e1) {
    for (int e2 = 0; e2 < 4; ++e2) {
      for (int pattern = 0; pattern < checker::kExtremePatterns; ++pattern) {
        for (int misalign : {0, 1, 15}) {
          for (int stride : {17, 48, 51}) {
            ASSERT_TRUE(SamePairError(kernel, rng, e1, e2, stride, misalign, pattern,
                                      (pattern + 1) % checker::kExtremePatterns, pattern));
          }
        }
      }
      for (int i = 0; i < kRandomCases / 16; ++i) {
        const int stride = RandomStride(rng) + (rng.Range(0, 1) == 0 ? 0 : 2 * rng.Range(0, 7) + 1);  // odd ones too
        ASSERT_TRUE(SamePairError(kernel, rng, e1, e2, stride, rng.Range(0, 15), -1, -1, -1)) << "case " << i;
      }
    }
  }
}

// Runs check on the portable kernel, then on the installed one at each
// rung of the ladder where it differs from the portable one.
template <typename Fn>
void CheckPortableAndEveryRung(Fn* portable, Fn* const& installed, void (*check)(Fn*)) {
  check(portable);
  for (const checker::LadderStep& step : checker::Ladder()) {
    checker::Install(step.mask);
    if (installed != portable) check(installed);
    if (::testing::Test::HasFatalFailure()) break;
  }
  checker::RestoreStartupKernels();
}

TEST(HalfPelSSE2, PairErrorEqualsPredictingBothThenComparing) {
  CheckPortableAndEveryRung(C_GetPairError16x16, GetPairError16x16, CheckPairError);
}

// The four neighbours of a pair's moving vector in one call: every pair of
// table entries, odd and even strides. The kernel equals its portable
// twin, and the twin's answers are the pair errors of the four neighbours
// worked out from their vectors (left, right, up, down a half sample):
// all whole, unless every one of them has reached the limit.
::testing::AssertionResult SamePairNeighbours(PairNeighboursFn* kernel, Rng& rng, int movingEntry, int fixedEntry,
                                              int refStride, int misalign, int pattern1, int pattern2,
                                              int targetPattern) {
  // The moving plane's samples: its vectors' neighbours reach a sample
  // further every way.
  ReferencePlane moving = MakeReference(rng, refStride, Shape{18, 18}, HalfPelReach{true, true}, misalign, pattern1);
  ReferencePlane fixed =
      MakeReference(rng, refStride, Shape{16, 16}, checker::ReachOfEntry(fixedEntry), (misalign + 7) % 16, pattern2);
  TailBuffer block = MakeBlock(rng, 16, Shape{16, 16}, targetPattern);
  const uint8_t* target = block.data();
  // A vector of the moving entry whose neighbours' samples all lie in the
  // plane; a vector's sample is at its components' (v + 1) >> 1.
  const int vx = 2 + ((movingEntry & 1) != 0 ? 0 : 1);
  const int vy = 2 + ((movingEntry & 2) != 0 ? 0 : 1);
  const uint8_t* corner = moving.origin - refStride - 1;
  auto sample = [&](int x, int y) { return corner + ((y + 1) >> 1) * refStride + ((x + 1) >> 1); };
  static const int kDx[4] = {-1, 1, 0, 0};
  static const int kDy[4] = {0, 0, -1, 1};
  const int kNoLimit = std::numeric_limits<int>::max();
  int whole[4];
  for (int n = 0; n < 4; ++n) {
    const int x = vx + kDx[n], y = vy + kDy[n];
    whole[n] = C_GetPairError16x16(sample(x, y), fixed.origin, target, refStride, HalfPelEntry(x, y) << 2 | fixedEntry,
                                   kNoLimit);
  }
  const int least = std::min({whole[0], whole[1], whole[2], whole[3]});
  const int most = std::max({whole[0], whole[1], whole[2], whole[3]});
  const int entries = movingEntry << 2 | fixedEntry;
  for (int limit : {kNoLimit, most + 1, most, least + 1, least, least / 2, 1, 0, rng.Range(0, most + 1)}) {
    int got[4], want[4];
    kernel(fixed.origin, sample(vx, vy), target, refStride, entries, limit, got);
    C_GetPairNeighbourErrors16x16(fixed.origin, sample(vx, vy), target, refStride, entries, limit, want);
    bool same = true, allWhole = true, allReached = true;
    for (int n = 0; n < 4; ++n) {
      same = same && got[n] == want[n];
      allWhole = allWhole && want[n] == whole[n];
      allReached = allReached && want[n] >= limit && want[n] <= whole[n];
    }
    if (same && (allWhole || allReached)) continue;
    return ::testing::AssertionFailure() << "neighbour errors " << got[0] << " " << got[1] << " " << got[2] << " "
                                         << got[3] << ", portable " << want[0] << " " << want[1] << " " << want[2]
                                         << " " << want[3] << ", whole " << whole[0] << " " << whole[1] << " "
                                         << whole[2] << " " << whole[3] << "; limit " << limit << " entries "
                                         << movingEntry << "/" << fixedEntry << " stride " << refStride;
  }
  return ::testing::AssertionSuccess();
}

void CheckPairNeighbours(PairNeighboursFn* kernel) {
  Rng rng(std::string("GetPairNeighbourErrors16x16"));
  for (int movingEntry = 0; movingEntry < 4; ++movingEntry) {
    for (int fixedEntry = 0; fixedEntry < 4; ++fixedEntry) {
      for (int pattern = 0; pattern < checker::kExtremePatterns; ++pattern) {
        for (int stride : {19, 48, 51}) {
          ASSERT_TRUE(SamePairNeighbours(kernel, rng, movingEntry, fixedEntry, stride, pattern % 16, pattern,
                                         (pattern + 1) % checker::kExtremePatterns, pattern));
        }
      }
      for (int i = 0; i < kRandomCases / 64; ++i) {
        const int stride = 16 * rng.Range(2, 8) + (rng.Range(0, 1) == 0 ? 0 : 2 * rng.Range(0, 7) + 1);
        ASSERT_TRUE(SamePairNeighbours(kernel, rng, movingEntry, fixedEntry, stride, rng.Range(0, 15), -1, -1, -1))
            << "case " << i;
      }
    }
  }
}

TEST(HalfPelSSE2, PairNeighbourErrorsEqualTheirPairErrors) {
  CheckPortableAndEveryRung(C_GetPairNeighbourErrors16x16, GetPairNeighbourErrors16x16, CheckPairNeighbours);
}

// What a limited kernel answers: the first of the sums of rows 0-3, 0-7,
// 0-11 that has reached the limit, else the whole error.
int FirstGroupReaching(int sum, const int (&upTo)[4], int limit) {
  for (int g = 0; g < 3; ++g)
    if (upTo[g] >= limit) return upTo[g];
  return sum;
}

// A 16x16 error that stops after whole groups of four rows once its
// running sum has reached the limit: at limits around and inside the
// block's error, the kernel and its portable twin (measure(limit) gives
// both) answer the first of the sums of rows 0-3, 0-7, 0-11 (upTo) that has
// reached the limit, else the whole error.
template <typename Measure>
::testing::AssertionResult StopsAtTheFirstGroupReachingTheLimit(Rng& rng, const std::string& what, int sum,
                                                                const int (&upTo)[4], const std::string& where,
                                                                Measure measure) {
  for (int limit : {std::numeric_limits<int>::max(), sum + 1, sum, sum / 2, sum / 8, 1, 0, -1,
                    std::numeric_limits<int>::min(), rng.Range(0, sum + 1)}) {
    const int expected = FirstGroupReaching(sum, upTo, limit);
    const auto [got, portable] = measure(limit);
    if (got == expected && portable == expected) continue;
    return ::testing::AssertionFailure() << what << " " << got << ", portable " << portable << ", expected "
                                         << expected << " (whole " << sum << "); limit " << limit << " " << where;
  }
  return ::testing::AssertionSuccess();
}

// The whole-sample 16x16 error up to a limit: the kernel equals its twin,
// and both answer the first of the sums of rows 0-3, 0-7, 0-11 that has
// reached the limit, else the whole error, which must be what
// Copy16x16NA_E gives.
::testing::AssertionResult SameWholeError(LimitedErrorFn* kernel, Rng& rng, int refStride, int targetStride,
                                          int misalign, int refPattern, int targetPattern, int targetMisalign = 0) {
  const Shape shape{16, 16};
  ReferencePlane ref = MakeReference(rng, refStride, shape, kWholeSample, misalign, refPattern);
  TailBuffer block = MakeBlock(rng, targetStride, shape, targetPattern, targetMisalign);
  const uint8_t* targetBlock = block.data() + targetMisalign;
  int upTo[4] = {};  // sums of the first 4, 8, 12 and 16 rows
  int sum = 0;
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) sum += std::abs(ref.origin[r * refStride + c] - targetBlock[r * targetStride + c]);
    if ((r & 3) == 3) upTo[r >> 2] = sum;
  }
  if (C_Copy16x16NA_E(ref.origin, targetBlock, refStride, targetStride) != sum) {
    return ::testing::AssertionFailure() << "the whole error is not the sum of the rows";
  }
  std::ostringstream where;
  where << "strides " << refStride << "/" << targetStride << " misalign " << misalign << "/" << targetMisalign
        << " patterns " << refPattern << "/" << targetPattern;
  return StopsAtTheFirstGroupReachingTheLimit(
      rng, "whole error", sum, upTo, where.str(), [&](int limit) {
        return std::pair{kernel(ref.origin, targetBlock, refStride, targetStride, limit),
                         C_GetWholeError16x16(ref.origin, targetBlock, refStride, targetStride, limit)};
      });
}

void CheckWholeError(LimitedErrorFn* kernel) {
  Rng rng(std::string("GetWholeError16x16"));
  for (int refPattern = 0; refPattern < checker::kExtremePatterns; ++refPattern) {
    for (int targetPattern = 0; targetPattern < checker::kExtremePatterns; ++targetPattern) {
      for (int refStride : {16, 2048, 35}) {
        // The search's aligned 16-sample rows, the same rows off their
        // boundary, and an odd stride.
        const struct {
          int stride, misalign;
        } targets[] = {{16, 0}, {16, 1}, {16, 8}, {33, 0}};
        for (const auto& target : targets) {
          for (int misalign : {0, 1, 15}) {
            ASSERT_TRUE(SameWholeError(kernel, rng, refStride, target.stride, misalign, refPattern, targetPattern,
                                       target.misalign));
          }
        }
      }
    }
  }
  for (int i = 0; i < kRandomCases; ++i) {
    const int targetMisalign = rng.Range(0, 3) == 0 ? rng.Range(1, 15) : 0;  // mostly aligned, as searched
    ASSERT_TRUE(SameWholeError(kernel, rng, RandomStride(rng), RandomStride(rng), rng.Range(0, 15), -1, -1,
                               targetMisalign))
        << "case " << i;
  }
}

TEST(HalfPelSSE2, WholeErrorUpToALimitStopsAfterWholeGroupsOfFourRows) {
  CheckPortableAndEveryRung(C_GetWholeError16x16, GetWholeError16x16, CheckWholeError);
}

// The walk's steps, whole- and half-sample, against the step worked out
// here from the four neighbours' blocks: the neighbours in the mask are met
// in order, one is taken when its whole error is below the running limit,
// which then becomes that error less the bias; the last one taken and its
// error are the answer (the kernel's partial errors of losing neighbours
// never show). A neighbour whose bit 4 + d is set is passed over until one
// is taken (only the half-sample step has such bits). The target is one
// neighbour's block with a little noise, so some neighbours win and some
// lose; the limits run from none to below every error.

// A plane of side x side samples at corner, random or an extreme pattern.
void FillPlane(Rng& rng, uint8_t* corner, int side, int refStride, int refPattern) {
  for (int r = 0; r < side; ++r) {
    for (int c = 0; c < side; ++c) {
      corner[r * refStride + c] = refPattern < 0 ? rng.Byte() : checker::ExtremeSample(refPattern, r, c);
    }
  }
}

struct StepCase {
  int refStride, targetStride, misalign, targetMisalign, refPattern, targetPattern;
};

// The case's reference plane of side x side samples, filled at corner.
struct StepPlane {
  StepPlane(Rng& rng, int side, const StepCase& s)
      : buffer(static_cast<size_t>(s.misalign + (side - 1) * s.refStride + side)),
        corner(buffer.data() + s.misalign) {
    FillPlane(rng, corner, side, s.refStride, s.refPattern);
  }
  TailBuffer buffer;
  uint8_t* corner;
};

// Builds the target from the neighbours' blocks (neighbour d's sample (r, c)
// at blocks[d][r * blockStride + c]) and checks the step kernel, called
// from start with its step or parity, at every limit, bias and mask (the
// whole- and half-sample steps share one signature). `late` says whether the
// mask's pass-over bits are swept too; `what` names the step in a failure.
::testing::AssertionResult TakesTheNeighboursInTurn(Rng& rng, const uint8_t* const blocks[4], int blockStride,
                                                    const StepCase& s, bool late, const std::string& what,
                                                    WholeStepFn* kernel, const uint8_t* start, int stepOrParity) {
  TailBuffer block(static_cast<size_t>(s.targetMisalign + 15 * s.targetStride + 16));
  uint8_t* const target = block.data() + s.targetMisalign;
  const int like = rng.Range(0, 3);
  const int noise = rng.Range(0, 3) == 0 ? 0 : rng.Range(1, 40);
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      const int v = blocks[like][r * blockStride + c] + rng.Range(-noise, noise);
      target[r * s.targetStride + c] = s.targetPattern < 0 ? static_cast<uint8_t>(std::clamp(v, 0, 255))
                                                           : checker::ExtremeSample(s.targetPattern, r, c);
    }
  }
  int whole[4];
  for (int d = 0; d < 4; ++d) {
    whole[d] = 0;
    for (int r = 0; r < 16; ++r) {
      for (int c = 0; c < 16; ++c) whole[d] += std::abs(blocks[d][r * blockStride + c] - target[r * s.targetStride + c]);
    }
  }
  const int lowest = *std::min_element(std::begin(whole), std::end(whole));
  const int highest = *std::max_element(std::begin(whole), std::end(whole));
  for (int limit : {std::numeric_limits<int>::max(), highest + 1, whole[like] + 1, whole[like], lowest, lowest / 2, 0,
                    -1, std::numeric_limits<int>::min(), rng.Range(0, highest + 1)}) {
    for (int bias : {0, 1, 40, rng.Range(0, 5000)}) {
      for (unsigned measured = 0; measured < 16; ++measured) {
        // No neighbour passed over, or one of them (the walk names one at most).
        for (int passed = -1; passed < (late ? 4 : 0); ++passed) {
          const unsigned mask = measured | (passed < 0 ? 0u : 16u << passed);
          int expectedTaken = -1;
          int expectedError = -7;  // left as it is when none is taken
          int running = limit;
          for (int d = 0; d < 4; ++d) {
            if (((measured >> d) & 1) == 0 || (d == passed && expectedTaken < 0) || whole[d] >= running) continue;
            expectedTaken = d;
            expectedError = whole[d];
            running = whole[d] - bias;
          }
          int error = -7;
          const int taken =
              kernel(start, target, s.refStride, s.targetStride, stepOrParity, limit, bias, mask, &error);
          if (taken == expectedTaken && error == expectedError) continue;
          return ::testing::AssertionFailure()
                 << "took " << taken << " at " << error << ", expected " << expectedTaken << " at " << expectedError
                 << "; whole errors " << whole[0] << " " << whole[1] << " " << whole[2] << " " << whole[3]
                 << "; limit " << limit << " bias " << bias << " mask " << mask << " " << what << " strides "
                 << s.refStride << "/" << s.targetStride << " misalign " << s.misalign << "/" << s.targetMisalign
                 << " patterns " << s.refPattern << "/" << s.targetPattern;
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// The sweep of both steps, for each variant (a step length or a parity) and
// each of its reference strides: aligned 16-sample target rows as searched,
// the same off their boundary and an odd target stride, then every pair of
// extreme patterns, then random cases on reference strides no narrower than
// the variant's plane.
template <typename Same>
void CheckStep(Rng& rng, std::initializer_list<int> variants, int (*strides)(int variant, int which),
               int (*randomVariant)(Rng&), int (*narrowest)(int variant), int randomCases, Same same) {
  for (int variant : variants) {
    for (int which = 0; which < 3; ++which) {
      const int refStride = strides(variant, which);
      const struct {
        int stride, misalign;
      } targets[] = {{16, 0}, {16, 1}, {33, 0}};
      for (const auto& t : targets) {
        for (int misalign : {0, 1, 15}) {
          ASSERT_TRUE(same(variant, StepCase{refStride, t.stride, misalign, t.misalign, -1, -1}));
        }
      }
      for (int refPattern = 0; refPattern < checker::kExtremePatterns; ++refPattern) {
        for (int targetPattern = 0; targetPattern < checker::kExtremePatterns; ++targetPattern) {
          ASSERT_TRUE(same(variant, StepCase{refStride, 16, 0, 0, refPattern, targetPattern}));
        }
      }
    }
  }
  for (int i = 0; i < randomCases; ++i) {
    const int variant = randomVariant(rng);
    const int refStride = std::max(RandomStride(rng), narrowest(variant)) + rng.Range(0, 1);
    const int targetMisalign = rng.Range(0, 3) == 0 ? rng.Range(1, 15) : 0;
    ASSERT_TRUE(same(variant, StepCase{refStride, RandomStride(rng), rng.Range(0, 15), targetMisalign, -1, -1}))
        << "case " << i;
  }
}

// A whole-sample step: the neighbours are the whole blocks one step left,
// right, above and below the centre.
::testing::AssertionResult SameWholeStep(WholeStepFn* kernel, Rng& rng, int step, const StepCase& s) {
  const StepPlane plane(rng, 16 + 2 * step, s);  // the plane the four neighbours cover
  const uint8_t* const centre = plane.corner + step * s.refStride + step;
  const uint8_t* const at[4] = {centre - step, centre + step, centre - step * s.refStride, centre + step * s.refStride};
  return TakesTheNeighboursInTurn(rng, at, s.refStride, s, false, "step " + std::to_string(step), kernel, centre,
                                  step);
}

void CheckWholeStep(WholeStepFn* kernel) {
  Rng rng(std::string("WholeSampleStep16x16"));
  // The walk's steps of one, two and four samples; a plane row of the
  // search, a narrow one and an odd one.
  CheckStep(
      rng, {1, 2, 4}, [](int step, int which) { return which == 0 ? 2048 : which == 1 ? 24 + 2 * step : 35; },
      [](Rng& r) { return 1 << r.Range(0, 2); }, [](int step) { return 16 + 2 * step; }, kRandomCases / 10,
      [&](int step, const StepCase& s) { return SameWholeStep(kernel, rng, step, s); });
}

TEST(HalfPelSSE2, WholeSampleStepTakesTheNeighboursInTurnAsTheWalkDoes) {
  CheckPortableAndEveryRung(C_WholeSampleStep16x16, WholeSampleStep16x16, CheckWholeStep);
}

// A half-sample step: each neighbour of the centre (bx, by) is predicted by
// the portable prediction kernel of its own half-pel entry from its
// rounded-up sample ((v + 1) >> 1 of each component). The centre takes
// each parity.
::testing::AssertionResult SameHalfStep(HalfStepFn* kernel, Rng& rng, int parity, const StepCase& s) {
  // The neighbours' blocks and the rows and columns their halves read.
  const StepPlane plane(rng, 20, s);
  const uint8_t* const corner = plane.corner;
  // Vectors in half samples from the corner; the centre rounded down is sample (2, 2).
  const int bx = 4 + (parity & 1);
  const int by = 4 + (parity >> 1);
  const int vx[4] = {bx - 1, bx + 1, bx, bx};
  const int vy[4] = {by, by, by - 1, by + 1};
  InterpolateFn* const predict[4] = {C_GetInter16x16_x_y, C_GetInter16x16_y, C_GetInter16x16_x, C_Copy16x16NA};
  uint8_t predicted[4][256];
  for (int d = 0; d < 4; ++d) {
    const uint8_t* at = corner + ((vy[d] + 1) >> 1) * s.refStride + ((vx[d] + 1) >> 1);
    predict[HalfPelEntry(vx[d], vy[d])](at, predicted[d], s.refStride, 16);
  }
  const uint8_t* const blocks[4] = {predicted[0], predicted[1], predicted[2], predicted[3]};
  const uint8_t* const base = corner + 2 * s.refStride + 2;
  return TakesTheNeighboursInTurn(rng, blocks, 16, s, true, "parity " + std::to_string(parity), kernel, base,
                                  parity);
}

void CheckHalfStep(HalfStepFn* kernel) {
  Rng rng(std::string("HalfSampleStep16x16"));
  // Every parity of the centre; a plane row of the search, a narrow one and
  // an odd one.
  CheckStep(
      rng, {0, 1, 2, 3}, [](int, int which) { return which == 0 ? 2048 : which == 1 ? 20 : 35; },
      [](Rng& r) { return r.Range(0, 3); }, [](int) { return 20; }, kRandomCases / 50,
      [&](int parity, const StepCase& s) { return SameHalfStep(kernel, rng, parity, s); });
}

TEST(HalfPelSSE2, HalfSampleStepTakesTheNeighboursInTurnAsTheWalkDoes) {
  CheckPortableAndEveryRung(C_HalfSampleStep16x16, HalfSampleStep16x16, CheckHalfStep);
}

// The AVX2 kernels called directly (the ladder's "avx2" rung checks them
// through the installed pointers too): every entry pair, mask, limit, bias,
// stride and pattern their SSE2 twins meet.
TEST(HalfPelAVX2, StepsTakeTheNeighboursInTurnAsTheWalkDoes) {
  if (!checker::Has(KLV_CPU_AVX2)) GTEST_SKIP() << "no AVX2 on this processor";
  CheckWholeStep(AVX2_WholeSampleStep16x16);
  CheckHalfStep(AVX2_HalfSampleStep16x16);
}

// The 16-wide prediction errors, in the order of the first eight cases
// of kErrors, each checked as its case checks the installed kernel.
TEST(HalfPelAVX2, PredictionErrorsEqualTheirPortableTwins) {
  if (!checker::Has(KLV_CPU_AVX2)) GTEST_SKIP() << "no AVX2 on this processor";
  InterpolateErrorFn* avx2[] = {AVX2_GetInter16x16_x_y_E, AVX2_GetInter16x16_y_E, AVX2_GetInter16x16_x_E,
                                AVX2_Copy16x16NA_E,       AVX2_GetInter16x8_x_y_E, AVX2_GetInter16x8_y_E,
                                AVX2_GetInter16x8_x_E,    AVX2_Copy16x8NA_E};
  for (size_t i = 0; i < std::size(avx2); ++i) {
    ErrorCase c = kErrors[i];
    c.pointer = &avx2[i];
    CheckError(c);
    if (HasFatalFailure()) return;
  }
}

TEST(HalfPelAVX2, PairNeighbourErrorsEqualTheirPortableTwin) {
  if (!checker::Has(KLV_CPU_AVX2)) GTEST_SKIP() << "no AVX2 on this processor";
  CheckPairNeighbours(AVX2_GetPairNeighbourErrors16x16);
}

// The half-sample 16x16 errors up to a limit: each kernel equals its
// portable twin, and both answer the first of the sums of rows 0-3, 0-7,
// 0-11 that has reached the limit, else the whole error, the sums taken
// here against the portable prediction of the same rule.
struct UpToCase {
  const char* name;
  LimitedErrorFn** pointer;
  LimitedErrorFn* portable;
  InterpolateFn* predict;
};
const UpToCase kUpTo[] = {
    {"GetInter16x16_x_y_UpTo", &GetInter16x16_x_y_UpTo, C_GetInter16x16_x_y_UpTo, C_GetInter16x16_x_y},
    {"GetInter16x16_y_UpTo", &GetInter16x16_y_UpTo, C_GetInter16x16_y_UpTo, C_GetInter16x16_y},
    {"GetInter16x16_x_UpTo", &GetInter16x16_x_UpTo, C_GetInter16x16_x_UpTo, C_GetInter16x16_x},
};

::testing::AssertionResult SameErrorUpTo(const UpToCase& c, LimitedErrorFn* kernel, Rng& rng, int refStride,
                                         int targetStride, int misalign, int refPattern, int targetPattern,
                                         int targetMisalign) {
  const Shape shape{16, 16};
  ReferencePlane ref = MakeReference(rng, refStride, shape, checker::ReachOfName(c.name), misalign, refPattern);
  TailBuffer block = MakeBlock(rng, targetStride, shape, targetPattern, targetMisalign);
  const uint8_t* targetBlock = block.data() + targetMisalign;
  alignas(16) uint8_t predicted[256];
  c.predict(ref.origin, predicted, refStride, 16);
  int upTo[4] = {};  // sums of the first 4, 8, 12 and 16 rows
  int sum = 0;
  for (int r = 0; r < 16; ++r) {
    for (int col = 0; col < 16; ++col) sum += std::abs(predicted[16 * r + col] - targetBlock[r * targetStride + col]);
    if ((r & 3) == 3) upTo[r >> 2] = sum;
  }
  std::ostringstream where;
  where << "strides " << refStride << "/" << targetStride << " misalign " << misalign << "/" << targetMisalign
        << " patterns " << refPattern << "/" << targetPattern;
  return StopsAtTheFirstGroupReachingTheLimit(rng, c.name, sum, upTo, where.str(), [&](int limit) {
    return std::pair{kernel(ref.origin, targetBlock, refStride, targetStride, limit),
                     c.portable(ref.origin, targetBlock, refStride, targetStride, limit)};
  });
}

void CheckErrorUpTo(const UpToCase& c, LimitedErrorFn* kernel) {
  Rng rng(std::string(c.name));
  for (int refPattern = 0; refPattern < checker::kExtremePatterns; ++refPattern) {
    for (int targetPattern = 0; targetPattern < checker::kExtremePatterns; ++targetPattern) {
      for (int refStride : {16, 2048, 35}) {
        // The search's aligned 16-sample rows, the same rows off their
        // boundary, and an odd stride.
        const struct {
          int stride, misalign;
        } targets[] = {{16, 0}, {16, 1}, {16, 8}, {33, 0}};
        for (const auto& target : targets) {
          for (int misalign : {0, 1, 15}) {
            ASSERT_TRUE(SameErrorUpTo(c, kernel, rng, refStride, target.stride, misalign, refPattern, targetPattern,
                                      target.misalign));
          }
        }
      }
    }
  }
  for (int i = 0; i < kRandomCases; ++i) {
    const int targetMisalign = rng.Range(0, 3) == 0 ? rng.Range(1, 15) : 0;  // mostly aligned, as searched
    ASSERT_TRUE(SameErrorUpTo(c, kernel, rng, RandomStride(rng), RandomStride(rng), rng.Range(0, 15), -1, -1,
                              targetMisalign))
        << "case " << i;
  }
}

TEST(HalfPelSSE2, HalfSampleErrorsUpToALimitStopAfterWholeGroupsOfFourRows) {
  for (const UpToCase& c : kUpTo) {
    CheckErrorUpTo(c, c.portable);
    for (const checker::LadderStep& step : checker::Ladder()) {
      checker::Install(step.mask);
      if (*c.pointer != c.portable) CheckErrorUpTo(c, *c.pointer);
      if (HasFatalFailure()) break;
    }
    checker::RestoreStartupKernels();
    if (HasFatalFailure()) return;
  }
}

// The four quarters' errors against sums taken here, sample by sample, at
// the split search's stride (the plane's own on both sides), the 16-sample
// block stride, odd strides and every alignment of both sides; extremes
// (all 0, all 255 and the checker's patterns) and random samples.
::testing::AssertionResult SameQuarterErrors(QuarterErrorsFn* kernel, Rng& rng, int refStride, int targetStride,
                                             int refMisalign, int targetMisalign, int refPattern,
                                             int targetPattern) {
  const Shape shape{16, 16};
  const ReferencePlane ref = MakeReference(rng, refStride, shape, kWholeSample, refMisalign, refPattern);
  const TailBuffer block = MakeBlock(rng, targetStride, shape, targetPattern, targetMisalign);
  const uint8_t* target = block.data() + targetMisalign;
  int expected[4] = {};
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      expected[(r / 8) * 2 + c / 8] += std::abs(ref.origin[r * refStride + c] - target[r * targetStride + c]);
    }
  }
  int got[4] = {-1, -1, -1, -1};
  kernel(ref.origin, target, refStride, targetStride, got);
  int portable[4] = {-1, -1, -1, -1};
  C_GetQuarterErrors16x16(ref.origin, target, refStride, targetStride, portable);
  for (int q = 0; q < 4; ++q) {
    if (got[q] == expected[q] && portable[q] == expected[q]) continue;
    return ::testing::AssertionFailure() << "quarter " << q << ": " << got[q] << ", portable " << portable[q]
                                         << ", expected " << expected[q] << "; strides " << refStride << "/"
                                         << targetStride << " misalign " << refMisalign << "/" << targetMisalign
                                         << " patterns " << refPattern << "/" << targetPattern;
  }
  return ::testing::AssertionSuccess();
}

void CheckQuarterErrors(QuarterErrorsFn* kernel) {
  Rng rng(std::string("GetQuarterErrors16x16"));
  for (int refPattern = 0; refPattern < checker::kExtremePatterns; ++refPattern) {
    for (int targetPattern = 0; targetPattern < checker::kExtremePatterns; ++targetPattern) {
      for (int stride : {1920, 16, 35}) {
        for (int misalign : {0, 1, 8, 15}) {
          ASSERT_TRUE(SameQuarterErrors(kernel, rng, stride, stride, misalign, misalign, refPattern, targetPattern));
          ASSERT_TRUE(SameQuarterErrors(kernel, rng, stride, 33, misalign, 0, refPattern, targetPattern));
        }
      }
    }
  }
  for (int i = 0; i < kRandomCases; ++i) {
    ASSERT_TRUE(SameQuarterErrors(kernel, rng, RandomStride(rng), RandomStride(rng), rng.Range(0, 15),
                                  rng.Range(0, 15), -1, -1))
        << "case " << i;
  }
}

TEST(HalfPelSSE2, QuarterErrorsAreTheFourQuartersWholeErrors) {
  CheckPortableAndEveryRung(C_GetQuarterErrors16x16, GetQuarterErrors16x16, CheckQuarterErrors);
}

// The mean-adjusted error against what the search composed it of before:
// the reference block copied out (Get16x16Block), the target moved by
// GetDC_Ajusted16x16, the moved target measured (Copy16x16NA_E), all
// portable; then stopped at the rows the whole-sample error stops at. The
// kernel and its twin must give exactly that, and leave the target as it
// was.
::testing::AssertionResult SameMeanAdjustedError(LimitedErrorFn* kernel, Rng& rng, int refStride, int targetStride,
                                                 int misalign, int refPattern, int targetPattern,
                                                 int targetMisalign = 0) {
  const Shape shape{16, 16};
  ReferencePlane ref = MakeReference(rng, refStride, shape, kWholeSample, misalign, refPattern);
  TailBuffer block = MakeBlock(rng, targetStride, shape, targetPattern, targetMisalign);
  const uint8_t* targetBlock = block.data() + targetMisalign;
  alignas(16) uint8_t copied[256];
  alignas(16) uint8_t moved[256];
  C_Get16x16Block(ref.origin, copied, refStride);
  for (int r = 0; r < 16; ++r) std::memcpy(moved + 16 * r, targetBlock + r * targetStride, 16);
  C_GetDC_Ajusted16x16(moved, copied);
  int upTo[4] = {};  // sums of the first 4, 8, 12 and 16 rows
  int sum = 0;
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) sum += std::abs(ref.origin[r * refStride + c] - moved[16 * r + c]);
    if ((r & 3) == 3) upTo[r >> 2] = sum;
  }
  if (C_Copy16x16NA_E(ref.origin, moved, refStride, 16) != sum) {
    return ::testing::AssertionFailure() << "the whole error is not the sum of the rows";
  }
  const std::vector<uint8_t> before(block.data(), block.data() + block.size());
  for (int limit : {std::numeric_limits<int>::max(), sum + 1, sum, sum / 2, sum / 8, 1, 0, -1,
                    std::numeric_limits<int>::min(), rng.Range(0, sum + 1)}) {
    const int expected = FirstGroupReaching(sum, upTo, limit);
    const int got = kernel(ref.origin, targetBlock, refStride, targetStride, limit);
    const int portable = C_GetMeanAdjustedError16x16(ref.origin, targetBlock, refStride, targetStride, limit);
    if (got == expected && portable == expected) continue;
    return ::testing::AssertionFailure() << "mean-adjusted error " << got << ", portable " << portable
                                         << ", expected " << expected << " (whole " << sum << "); limit " << limit
                                         << " strides " << refStride << "/" << targetStride << " misalign "
                                         << misalign << "/" << targetMisalign << " patterns " << refPattern << "/"
                                         << targetPattern;
  }
  if (!std::equal(before.begin(), before.end(), block.data())) {
    return ::testing::AssertionFailure() << "the target was written";
  }
  return ::testing::AssertionSuccess();
}

void CheckMeanAdjustedError(LimitedErrorFn* kernel) {
  Rng rng(std::string("GetMeanAdjustedError16x16"));
  for (int refPattern = 0; refPattern < checker::kExtremePatterns; ++refPattern) {
    for (int targetPattern = 0; targetPattern < checker::kExtremePatterns; ++targetPattern) {
      for (int refStride : {16, 2048, 35}) {
        const struct {
          int stride, misalign;
        } targets[] = {{16, 0}, {16, 1}, {16, 8}, {33, 0}};
        for (const auto& target : targets) {
          for (int misalign : {0, 1, 15}) {
            ASSERT_TRUE(SameMeanAdjustedError(kernel, rng, refStride, target.stride, misalign, refPattern,
                                              targetPattern, target.misalign));
          }
        }
      }
    }
  }
  for (int i = 0; i < kRandomCases; ++i) {
    const int targetMisalign = rng.Range(0, 3) == 0 ? rng.Range(1, 15) : 0;
    // Random blocks differ by little in mean; a target moved by up to 255
    // levels against the reference reaches the wrap and every rounding.
    ASSERT_TRUE(SameMeanAdjustedError(kernel, rng, RandomStride(rng), RandomStride(rng), rng.Range(0, 15), -1, -1,
                                      targetMisalign))
        << "case " << i;
  }
}

TEST(HalfPelSSE2, MeanAdjustedErrorIsTheMovedTargetsErrorUpToALimit) {
  CheckPortableAndEveryRung(C_GetMeanAdjustedError16x16, GetMeanAdjustedError16x16, CheckMeanAdjustedError);
}

// Worked examples of the move: a flat reference and a target flat but for
// one sample. The move is the mean difference rounded to nearest, halves
// up, and wraps in 8 bits (a clamped move would give other errors).
TEST(HalfPelSSE2, MeanAdjustedErrorExamples) {
  const struct Example {
    const char* name;
    uint8_t reference;
    uint8_t target;
    uint8_t odd;  // the target's sample at row 5, column 7
    int error;
  } examples[] = {
      // Sum -65280: move -255, every sample 0 -> 255.
      {"all 0 against all 255", 255, 0, 0, 0},
      // Sum 65280: move 255, every sample 255 -> 0.
      {"all 255 against all 0", 0, 255, 255, 0},
      // Sum 128, half a level: rounds up to a move of 1; 255 samples off by
      // one, the odd one 227 against 100.
      {"half a level above", 100, 100, 228, 255 + 127},
      // Sum -128, half a level below: rounds up to a move of 0.
      {"half a level below", 200, 200, 72, 128},
      // Sum 127: below half a level, no move.
      {"just below half a level", 100, 100, 227, 127},
      // Sum 510: move 2; the odd sample 0 wraps to 254.
      {"a sample below the move wraps", 0, 2, 0, 254},
      // Sum -510: move -2; the odd sample 255 wraps to 1.
      {"a sample above the move wraps", 255, 253, 255, 254},
  };
  for (const checker::LadderStep& step : checker::Ladder()) {
    checker::Install(step.mask);
    for (const Example& e : examples) {
      alignas(16) uint8_t reference[48 * 16];
      alignas(16) uint8_t target[256];
      std::memset(reference, e.reference, sizeof(reference));
      std::memset(target, e.target, sizeof(target));
      target[5 * 16 + 7] = e.odd;
      EXPECT_EQ(GetMeanAdjustedError16x16(reference, target, 48, 16, std::numeric_limits<int>::max()), e.error)
          << e.name << ", rung " << step.name;
      EXPECT_EQ(C_GetMeanAdjustedError16x16(reference, target, 48, 16, std::numeric_limits<int>::max()), e.error)
          << e.name;
    }
  }
  checker::RestoreStartupKernels();
}

// At each rung every pointer that changed is checked; with SSE2 all of the
// listed pointers have changed.
TEST(HalfPelSSE2, InstalledKernelsEqualTheirPortableTwins) {
  for (const checker::LadderStep& step : checker::Ladder()) {
    checker::Install(step.mask);
    std::set<std::string> checked;
    for (const PredictionCase& c : kPredictions) {
      if (*c.pointer == c.portable) continue;
      CheckPrediction(c);
      checked.insert(c.name);
    }
    for (const ErrorCase& c : kErrors) {
      if (*c.pointer == c.portable) continue;
      CheckError(c);
      checked.insert(c.name);
    }
    const bool sse2 = (step.mask & checker::DetectedSets() & KLV_CPU_SSE2) != 0;
    EXPECT_EQ(checked.size(), sse2 ? std::size(kPredictions) + std::size(kErrors) : 0u) << "rung " << step.name;
    if (HasFatalFailure()) break;
  }
  checker::RestoreStartupKernels();
}

// The diagonal is the average of two rounded averages: samples 0, 0 above
// and 0, 1 give 1 (the four-sample mean would give 0).
TEST(HalfPelSSE2, DiagonalIsTwoRoundedAverages) {
  alignas(16) uint8_t ref[17 * 48] = {};
  uint8_t* origin = ref + 48 + 16;
  for (int r = -1; r < 16; ++r) {
    for (int c = -1; c < 16; ++c) origin[r * 48 + c] = ((r & 1) == 0 && (c & 1) == 0) ? 1 : 0;
  }
  alignas(16) uint8_t dst[256];
  SSE2_GetInter16x16_x_y(origin, dst, 48, 16);
  // Row 0, column 0: above (0, 0), row (0, 1) -> avg(0, avg(0, 1)) = 1.
  EXPECT_EQ(dst[0], 1);
  alignas(16) uint8_t want[256];
  C_GetInter16x16_x_y(origin, want, 48, 16);
  EXPECT_EQ(0, std::memcmp(want, dst, sizeof dst));
}

// A block of 255s against a reference of 0s gives 256 x 255 (16x16) and
// 128 x 255 (16x8); a block equal to its whole-pel reference gives 0.
TEST(HalfPelSSE2, ExtremeSums) {
  alignas(16) uint8_t zeros[18 * 32] = {};
  alignas(16) uint8_t whites[256];
  std::memset(whites, 255, sizeof whites);
  const uint8_t* ref = zeros + 32 + 16;
  EXPECT_EQ(SSE2_Copy16x16NA_E(ref, whites, 32, 16), 256 * 255);
  EXPECT_EQ(SSE2_GetInter16x16_x_y_E(ref, whites, 32, 16), 256 * 255);
  EXPECT_EQ(SSE2_Copy16x8NA_E(ref, whites, 32, 16), 128 * 255);
  EXPECT_EQ(SSE2_Copy16x16NA_E(whites, whites, 16, 16), 0);
}

// The whole-pel 8-wide copies use their strides as given (24 and 40 like
// the portable twins, and strides that are not multiples of 8 too).
TEST(HalfPelSSE2, EightWideCopiesTakeAnyStride) {
  Rng rng{std::string("SSE2_Copy8x8NA strides")};
  for (int stride : {24, 40, 13, 8, 2047}) {
    for (InterpolateFn* kernel : {SSE2_Copy8x8NA, SSE2_Copy8x4NA}) {
      InterpolateFn* portable = kernel == SSE2_Copy8x8NA ? C_Copy8x8NA : C_Copy8x4NA;
      const Shape shape = {8, kernel == SSE2_Copy8x8NA ? 8 : 4};
      EXPECT_TRUE(SamePrediction(kernel, portable, rng, shape, kWholeSample, stride, stride + 16, 3, -1)) << stride;
      EXPECT_TRUE(SamePrediction(kernel, portable, rng, shape, kWholeSample, stride + 16, stride, 0, -1)) << stride;
    }
  }
}

// A prediction with a destination stride above 16 leaves the bytes between
// the rows alone.
TEST(HalfPelSSE2, PredictionLeavesTheGapsBetweenRows) {
  alignas(16) uint8_t ref[18 * 32];
  for (size_t i = 0; i < sizeof ref; ++i) ref[i] = static_cast<uint8_t>(i * 7);
  alignas(16) uint8_t dst[16 * 48];
  std::memset(dst, checker::kGuard, sizeof dst);
  SSE2_GetInter16x16_y(ref + 32 + 16, dst, 32, 48);
  for (int r = 0; r < 16; ++r) {
    for (int c = 16; c < 48; ++c) ASSERT_EQ(dst[r * 48 + c], checker::kGuard) << r << "," << c;
  }
}

}  // namespace
