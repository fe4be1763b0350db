// The SSE2 variance over its whole stated range: values up to 4095 in
// magnitude, where its 16-bit sums and 32-bit sums of squares are still
// exact, on random blocks and on the blocks that push its lanes hardest
// (every value at the bound, the signs alternating or all alike); the SSE2
// mean square at the edges of its 32-bit lanes and of the statistic's
// ceiling.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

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

// Sums of squares around 2^31: one lane reaching 2^31 from a single pair
// of -32768, lanes each below 2^31 whose total is not, and totals just
// below, at and above INT32_MAX.
TEST(PerceptualSSE2, MeanSquareAtTheCeiling) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int16_t>> values;  // (position, value); the rest 0
  };
  const Case cases[] = {
      {"one pair of -32768", {{0, -32768}, {1, -32768}}},
      {"one -32768", {{0, -32768}}},
      {"every lane 3 x 2^28",
       {{0, 16384}, {2, 16384}, {4, 16384}, {6, 16384}, {8, 16384}, {10, 16384}, {12, 16384}, {14, 16384},
        {16, 16384}, {18, 16384}, {20, 16384}, {22, 16384}}},
      // Positions 0, 1, 8, 9 share a lane: 2 x 32767^2 + 362^2 + 4^2.
      {"INT32_MAX - 9 in one lane", {{0, 32767}, {1, 32767}, {8, 362}, {9, 4}}},
      {"INT32_MAX in one lane", {{0, 32767}, {1, 32767}, {8, 362}, {9, 5}}},
      {"lanes below 2^31, total above", {{0, 32767}, {1, 32767}, {2, 363}}},
  };
  for (const Case& c : cases) {
    alignas(16) int16_t block[64] = {};
    int64_t squares = 0;
    for (const auto& [at, value] : c.values) {
      block[at] = value;
      squares += static_cast<int64_t>(value) * value;
    }
    const int expected = squares > INT32_MAX ? INT32_MAX : static_cast<int>(squares);
    EXPECT_EQ(SSE2_GetMSE64(block), expected) << c.what;
    EXPECT_EQ(C_GetMSE64(block), expected) << c.what;
  }
}

}  // namespace
