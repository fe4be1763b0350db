// The SSE2 variance over its whole stated range: values up to 4095 in
// magnitude, where its 16-bit sums and 32-bit sums of squares are still
// exact, on random blocks and on the blocks that push its lanes hardest
// (every value at the bound, the signs alternating or all alike).
#include <gtest/gtest.h>

#include "block_checks.h"
#include "codec/perceptual.h"
#include "simd/perceptual_sse2.h"

namespace {

TEST(PerceptualSSE2, VarianceOverItsWholeRange) {
  checker::Rng rng{std::string("variance range")};
  alignas(16) int16_t block[64];
  for (int pattern = 0; pattern < 6; ++pattern) {
    for (int i = 0; i < 64; ++i) {
      const int16_t bound = pattern < 3 ? 4095 : -4095;
      block[i] = pattern % 3 == 0 ? bound : pattern % 3 == 1 ? static_cast<int16_t>(i % 2 ? bound : -bound)
                                                              : static_cast<int16_t>(i < 32 ? bound : 0);
    }
    ASSERT_EQ(SSE2_GetVariance(block), C_GetVariance(block)) << "pattern " << pattern;
  }
  for (int trial = 0; trial < checker::kRandomCases; ++trial) {
    const int bound = trial % 3 == 0 ? 4095 : trial % 3 == 1 ? 255 : 16;
    for (int16_t& v : block) v = static_cast<int16_t>(rng.Range(-bound, bound));
    ASSERT_EQ(SSE2_GetVariance(block), C_GetVariance(block)) << "trial " << trial;
  }
}

}  // namespace
