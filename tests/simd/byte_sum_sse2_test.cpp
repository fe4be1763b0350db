// Checker of the SSE2 byte sum (no pointer, no portable twin): against the
// sum written here over random and extreme areas of every width class
// (below 16, exactly 8 with even and odd heights, whole and partial 16-byte
// units), strides of every sign, misaligned areas whose last row ends its
// allocation (so any read past a row's last column is caught), and
// non-positive heights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "block_checks.h"
#include "simd/byte_sum_sse2.h"

namespace {

using checker::Rng;
using checker::TailBuffer;

uint32_t Sum(const uint8_t* area, int stride, int width, int height, int value) {
  uint32_t total = 0;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) total += static_cast<uint32_t>(std::abs(area[static_cast<ptrdiff_t>(r) * stride + c] - value));
  }
  return total;
}

TEST(ByteSumSse2, EqualsTheSumOverEveryShape) {
  Rng rng(std::string("SSE2_GET_BYTES_SUM"));
  for (int i = 0; i < checker::kRandomCases + 400; ++i) {
    const int width = i < 400 ? i % 50 : (rng.Range(0, 3) == 0 ? 8 : rng.Range(0, 200));
    const int height = i % 97 == 0 ? -rng.Range(0, 3) : rng.Range(1, 24);
    const int rows = std::max(height, 1);
    int stride = width + rng.Range(0, 40);
    if (i % 5 == 3) stride = -stride;
    if (i % 23 == 0 && rows == 1) stride = 0;
    const size_t span = static_cast<size_t>(std::abs(stride)) * (rows - 1) + std::max(width, 1);
    const int misalign = i % 16;
    TailBuffer bytes(span + misalign);
    uint8_t* area = bytes.data() + misalign + (stride < 0 ? static_cast<ptrdiff_t>(-stride) * (rows - 1) : 0);
    const int pattern = i % 5;
    for (size_t b = 0; b < bytes.size(); ++b) {
      bytes.data()[b] = pattern == 0 ? 0 : pattern == 1 ? 255 : rng.Byte();
    }
    const int value = i % 7 == 0 ? 0 : i % 7 == 1 ? 255 : rng.Range(0, 255);
    ASSERT_EQ(SSE2_GET_BYTES_SUM(area, stride, width, height, value),
              height <= 0 ? 0u : Sum(area, stride, width, height, value))
        << "case " << i << " width " << width << " height " << height << " stride " << stride << " value " << value;
  }
}

TEST(ByteSumSse2, ClearMaskAndPlainSums) {
  for (int k = 0; k < 32; ++k) EXPECT_EQ(ClearMask[k], k < 16 ? 255 : 0) << k;
  std::vector<uint8_t> full(64 * 64, 255);
  EXPECT_EQ(SSE2_GET_BYTES_SUM(full.data(), 64, 64, 64, 0), 64u * 64 * 255);
  EXPECT_EQ(SSE2_GET_BYTES_SUM(full.data(), 64, 64, 64, 255), 0u);
  EXPECT_EQ(SSE2_GET_BYTES_SUM(full.data(), 64, 8, 6, 0), 8u * 6 * 255);
  EXPECT_EQ(SSE2_GET_BYTES_SUM(full.data(), 64, 0, 6, 0), 0u);
  EXPECT_EQ(SSE2_GET_BYTES_SUM(full.data(), 64, 17, 0, 0), 0u);
}

}  // namespace
