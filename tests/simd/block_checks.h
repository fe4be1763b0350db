// Shared pieces of the block-kernel checkers: random and extreme 16-bit
// blocks, random plane geometry, and the ladder loop over a table of
// pointer checks.
#ifndef TESTS_SIMD_BLOCK_CHECKS_H
#define TESTS_SIMD_BLOCK_CHECKS_H

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kernel_checker.h"

namespace checker {

constexpr int kRandomCases = 10000;

// Fills a 64-value block: kind 0 full 16-bit range, 1 residuals -255..255,
// 2 pixels 0..255, 3 only the extremes -32768, -1, 0, 32767.
inline void FillValues(Rng& rng, int16_t* block, int kind) {
  static const int16_t kExtremes[4] = {-32768, -1, 0, 32767};
  for (int i = 0; i < 64; ++i) {
    switch (kind) {
      case 0: block[i] = static_cast<int16_t>(rng.Next()); break;
      case 1: block[i] = static_cast<int16_t>(rng.Range(-255, 255)); break;
      case 2: block[i] = static_cast<int16_t>(rng.Range(0, 255)); break;
      default: block[i] = kExtremes[rng.Range(0, 3)]; break;
    }
  }
}

// A stride from 8 to 2048, mostly small; a multiple of `unit`.
inline int RandomStride(Rng& rng, int unit) {
  return rng.Range(0, 3) == 0 ? unit * rng.Range(1, 2048 / unit) : unit * rng.Range(1, 64 / unit);
}

// One pointer of a family: how to check its installed kernel against the
// portable one.
struct PointerCheck {
  const char* name;
  std::function<const void*()> current;
  const void* portable;
  std::function<void(const std::string& name, Rng& rng)> check;
};

// At each rung of the ladder, runs the check of every pointer that holds
// something other than its portable kernel; with `expectedSet` in the mask
// every listed pointer must have been checked.
inline void RunLadder(const std::vector<PointerCheck>& checks, uint32_t expectedSet) {
  for (const LadderStep& step : Ladder()) {
    Install(step.mask);
    std::set<std::string> checked;
    for (const PointerCheck& c : checks) {
      if (c.current() == c.portable) continue;
      Rng rng{std::string(c.name)};
      c.check(c.name, rng);
      checked.insert(c.name);
      if (::testing::Test::HasFatalFailure()) break;
    }
    if (::testing::Test::HasFatalFailure()) break;
    if ((step.mask & DetectedSets() & expectedSet) == expectedSet) {
      EXPECT_EQ(checked.size(), checks.size()) << "rung " << step.name;
    }
  }
  RestoreStartupKernels();
}

#define KLV_POINTER_CHECK(pointer, portableKernel, checkFunction)                                      \
  checker::PointerCheck {                                                                              \
    #pointer, [] { return reinterpret_cast<const void*>(pointer); }, reinterpret_cast<const void*>(&portableKernel), \
        [](const std::string& name, checker::Rng& rng) { checkFunction(name, rng, pointer, portableKernel); } \
  }

}  // namespace checker

#endif  // TESTS_SIMD_BLOCK_CHECKS_H
