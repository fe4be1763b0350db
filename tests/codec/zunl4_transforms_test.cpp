// The ZUNL4 single-region transforms against a double-precision
// orthonormal DCT: the block difference and the cell means forward, the
// coefficient gathering inverse, each within one level of the exact
// transform; the rounded cell means and the 2x2 doubling exactly by their
// rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/quantiser.h"
#include "codec/zunl4_plane_coder.h"
#include "dct_reference.h"

namespace {

// 31322, far beyond the 2040 that a residual of 255 can reach as a coefficient, so a written entry
// is not mistaken for an untouched one.
constexpr int16_t kGuard16 = 0x7A5A;

// A plane of width x height bytes: random, or one of the extremes.
std::vector<uint8_t> Plane(std::mt19937& rng, int width, int height, int value = -1) {
  // A negative value asks for random samples; 0..255 fills the whole plane with that sample.
  std::vector<uint8_t> plane(static_cast<size_t>(width) * height);
  std::uniform_int_distribution<int> byte(0, 255);
  for (uint8_t& p : plane) p = static_cast<uint8_t>(value < 0 ? byte(rng) : value);
  return plane;
}

// Every coefficient within one level of the exact one, and the entries
// between them (not multiples of distance) untouched.
::testing::AssertionResult WithinOneAtDistance(const std::vector<int16_t>& out, int distance, const double* exact) {
  for (size_t k = 0; k < out.size(); ++k) {
    // With distance 3, entry 6 is coefficient 2 while entries 7 and 8 belong to other regions and
    // must still hold the guard.
    if (k % distance != 0 || k / distance >= 64) {
      if (out[k] != kGuard16) return ::testing::AssertionFailure() << "entry " << k << " written";
      continue;
    }
    const int i = static_cast<int>(k / distance);
    if (std::abs(out[k] - exact[i]) > 1.0) {
      return ::testing::AssertionFailure() << "coefficient " << i << " is " << out[k] << ", exact " << exact[i];
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(Zunl4Transforms, BlockDifferenceForwardIsTheExactDctWithinOne) {
  std::mt19937 rng(41);
  const int stride = 37;  // odd: rows at every alignment
  const struct {
    int source, prediction;  // -1 random
  } kinds[] = {{-1, -1}, {255, 0}, {0, 255}, {0, 0}, {255, 255}, {-1, 0}, {0, -1}};
  // Kind, column, row and distance repeat with periods 7, 29, 2 and 5. These share no factor and
  // the largest pair needs 203 cases, so every pair of settings meets within the 400.
  for (int i = 0; i < 400; ++i) {
    const auto& kind = kinds[i % std::size(kinds)];
    const std::vector<uint8_t> source = Plane(rng, stride, 9, kind.source);
    const std::vector<uint8_t> prediction = Plane(rng, stride, 9, kind.prediction);
    // The block stays inside the 37 x 9 plane: x is at most 28 and y at most 1, so it ends at
    // column 35 and row 8.
    const int x = i % 29, y = i % 2;
    const size_t at = static_cast<size_t>(y) * stride + x;
    double difference[64], exact[64];
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) difference[8 * r + c] = source[at + r * stride + c] - prediction[at + r * stride + c];
    }
    dct_reference::ReferenceForward(difference, exact);
    const int distance = 1 + i % 5;
    std::vector<int16_t> out(64 * static_cast<size_t>(distance), kGuard16);
    CodeResidual_ZUNL4_Z_FDCT(source.data() + at, prediction.data() + at, stride, out.data(), distance);
    ASSERT_TRUE(WithinOneAtDistance(out, distance, exact)) << "case " << i;
  }
}

TEST(Zunl4Transforms, CellMeansForwardIsTheExactDctOfTruncatedMeansWithinOne) {
  std::mt19937 rng(42);
  // Regions of every cell shape the coder meets: whole levels, and regions
  // cut by the plane's edge (24 of a 32-pixel level: cells of 3 x 4).
  const struct {
    int w, h;
  } sizes[] = {{8, 8}, {16, 16}, {24, 32}, {32, 24}, {64, 64}, {128, 8}, {8, 128}, {1024, 1024}, {40, 1016}};
  for (const auto& size : sizes) {
    for (int i = 0; i < 6; ++i) {
      // The first case has no padding between rows, later ones up to 15 samples, so a mix-up of
      // stride and width shows.
      const int stride = size.w + 3 * i;
      // Case 1 makes every difference +255 and case 2 makes it -255. In the 1024 x 1024 region a
      // cell then sums to 4177920, far outside 16 bits.
      const std::vector<uint8_t> source = Plane(rng, stride, size.h, i == 1 ? 255 : i == 2 ? 0 : -1);
      const std::vector<uint8_t> prediction = Plane(rng, stride, size.h, i == 1 ? 0 : i == 2 ? 255 : -1);
      // Cells need not be square or a power of two: 40 x 1016 gives cells of 5 x 127.
      const int cw = size.w / 8, ch = size.h / 8;
      double means[64], exact[64];
      for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
          double sum = 0;
          for (int yy = 0; yy < ch; ++yy) {
            for (int xx = 0; xx < cw; ++xx) {
              const size_t at = static_cast<size_t>(r * ch + yy) * stride + c * cw + xx;
              sum += source[at] - prediction[at];
            }
          }
          // The mean is cut towards zero, not rounded down: a sum of -7 over 4 samples gives -1,
          // where a floor would give -2.
          means[8 * r + c] = std::trunc(sum / (cw * ch));
        }
      }
      dct_reference::ReferenceForward(means, exact);
      const int distance = 1 + i;
      std::vector<int16_t> out(64 * static_cast<size_t>(distance), kGuard16);
      CodeResidual_ZUNL4_Z_FDCT_Scale_Down(source.data(), prediction.data(), stride, size.w, size.h, out.data(),
                                           distance);
      ASSERT_TRUE(WithinOneAtDistance(out, distance, exact)) << size.w << "x" << size.h << " case " << i;
    }
  }
}

TEST(Zunl4Transforms, GatheredInverseIsTheExactInverseOfTheKeptCoefficientsWithinOne) {
  std::mt19937 rng(43);
  std::uniform_int_distribution<int> residual(-255, 255);
  for (int i = 0; i < 600; ++i) {
    // Coefficients of a residual block, as the coder holds them.
    double block[64], forward[64];
    // Two cases in seven are flat blocks at full strength, whose DC is 2040 or -2040 and whose
    // other coefficients are zero.
    const int extreme = i % 7 == 0 ? 255 : i % 7 == 1 ? -255 : 0;
    for (double& v : block) v = extreme != 0 ? extreme : residual(rng);
    dct_reference::ReferenceForward(block, forward);
    const int distance = 1 + i % 9;
    // The first 64 cases go through every K once; the rest draw it at random.
    const int K = i < 64 ? i : static_cast<int>(rng() % 64);
    std::vector<int16_t> planes(64 * static_cast<size_t>(distance), kGuard16);
    double kept[64];
    for (int k = 0; k < 64; ++k) {
      const int16_t c = static_cast<int16_t>(std::lround(forward[k]));
      // Coefficients beyond K are stored too, so the inverse has to leave them out by itself
      // instead of finding zeros there.
      planes[static_cast<size_t>(k) * distance] = c;
      // ZigZag turns the position in the block into its rank in the scan; ranks up to and
      // including K are kept, so K = 0 leaves the DC alone.
      kept[k] = ZigZag[k] <= K ? c : 0.0;
    }
    double exact[64];
    dct_reference::ReferenceInverse(kept, exact);
    const int outStride = 8 + i % 5;
    // The last row ends after its eighth value, so the buffer has no gap behind it and a write
    // there would leave the allocation.
    std::vector<int16_t> out(static_cast<size_t>(7 * outStride + 8), kGuard16);
    CodeResidual_ZUNL4_Z_IDCT(planes.data(), distance, K, out.data(), outStride);
    for (size_t k = 0; k < out.size(); ++k) {
      const int r = static_cast<int>(k) / outStride, c = static_cast<int>(k) % outStride;
      // With an outStride above 8 the columns from 8 on lie between the rows and must keep the
      // guard.
      if (c >= 8) {
        ASSERT_EQ(out[k], kGuard16) << "gap " << k << " written, case " << i;
        continue;
      }
      ASSERT_LE(std::abs(out[k] - exact[8 * r + c]), 1.0)
          << "value " << r << "," << c << " is " << out[k] << ", exact " << exact[8 * r + c] << "; K " << K
          << " case " << i;
    }
  }
}

// The coder's reconstruction of one region is the gathered inverse spread
// over the cells: a region of 24 x 32 pixels takes each value over 3 x 4.
TEST(Zunl4Transforms, RegionReconstructionSpreadsTheGatheredInverse) {
  std::mt19937 rng(44);
  // Three regions interleaved at distance 3; only the first is rebuilt.
  std::vector<int16_t> planes(64 * 3);
  std::uniform_int_distribution<int> coefficient(-300, 300);
  for (int16_t& c : planes) c = static_cast<int16_t>(coefficient(rng));
  int16_t values[64];
  // The expected values come from the gathered inverse itself, so this case checks only the
  // spreading, the adding and the clamping.
  CodeResidual_ZUNL4_Z_IDCT(planes.data(), 3, 20, values, 8);
  const int w = 24, h = 32, stride = 30;
  // The stride leaves six columns to the right of the region, which must stay 128.
  std::vector<uint8_t> plane(static_cast<size_t>(stride) * h, 128);
  CodeResidual_ZUNL4_Z_IDCT_Scale_Up(plane.data(), planes.data(), 3, 20, w, h, stride);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < stride; ++x) {
      // Sample x = 7, y = 9 takes values[18], from row 9 / 4 = 2 and column 7 / 3 = 2. The sum is
      // clamped because random coefficients can push it out of 0..255.
      const int expected = x < w ? std::clamp(128 + values[8 * (y / 4) + x / 3], 0, 255) : 128;
      ASSERT_EQ(plane[static_cast<size_t>(y) * stride + x], expected) << x << "," << y;
    }
  }
}

TEST(Zunl4Transforms, CellMeansRoundToTheNearestHalvesUp) {
  std::mt19937 rng(45);
  const struct {
    int w, h;
  } sizes[] = {{8, 8}, {16, 16}, {24, 24}, {24, 32}, {72, 8}, {256, 256}};
  for (const auto& size : sizes) {
    for (int i = 0; i < 5; ++i) {
      const int stride = size.w + 5 * i;
      const std::vector<uint8_t> plane = Plane(rng, stride, size.h, i == 1 ? 255 : i == 2 ? 0 : -1);
      int16_t out[64];
      CodeResidual_ZUNL4_Z_Scale_Down(plane.data(), stride, size.w, size.h, out);
      const int cw = size.w / 8, ch = size.h / 8;
      for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
          double sum = 0;
          for (int yy = 0; yy < ch; ++yy) {
            for (int xx = 0; xx < cw; ++xx) sum += plane[static_cast<size_t>(r * ch + yy) * stride + c * cw + xx];
          }
          // Adding a half before the floor rounds 2.5 to 3. The forward transform of the
          // difference cuts its cell means instead, so the two rules must not be swapped.
          ASSERT_EQ(out[8 * r + c], std::floor(sum / (cw * ch) + 0.5)) << size.w << "x" << size.h << " cell " << r
                                                                         << "," << c;
        }
      }
    }
  }
  // Halves round up: a 2 x 1 cell (16 x 8 region) of 0 and 1 gives 1.
  uint8_t halves[16 * 8];
  // The stride of 16 is even, so every row reads 0, 1, 0, 1 and each cell holds one of each.
  for (int k = 0; k < 16 * 8; ++k) halves[k] = static_cast<uint8_t>(k & 1);
  int16_t out[64];
  CodeResidual_ZUNL4_Z_Scale_Down(halves, 16, 16, 8, out);
  EXPECT_EQ(out[0], 1);
}

TEST(Zunl4Transforms, DoublingRepeatsEachValueOverTwoByTwo) {
  for (int a : {1, 2, 4, 8, 16}) {
    std::vector<int16_t> in(static_cast<size_t>(a) * a);
    // All values are different, so one copied to the wrong place cannot pass.
    for (size_t k = 0; k < in.size(); ++k) in[k] = static_cast<int16_t>(k * 37 - 1000);
    // The output needs 4 * a * a entries; the one extra keeps the guard.
    std::vector<int16_t> out(static_cast<size_t>(4 * a) * a + 1, kGuard16);
    CodeResidual_ZUNL4_Z_IDCT_Scale_Up_Scale2x2(in.data(), a, out.data());
    for (int r = 0; r < 2 * a; ++r) {
      // For a = 2, row 3 and column 1 of the output take in[2], the value at row 1, column 0.
      for (int c = 0; c < 2 * a; ++c) ASSERT_EQ(out[static_cast<size_t>(r) * 2 * a + c], in[(r / 2) * a + c / 2]);
    }
    EXPECT_EQ(out.back(), kGuard16) << "written past 2a x 2a";
  }
}

// The filter works in place and must return the block unchanged; coder and decoder results would
// shift if it began to alter values.
TEST(Zunl4Transforms, UpScaleFilterLeavesTheBlockAsItIs) {
  std::vector<int16_t> block(32 * 16);
  for (size_t k = 0; k < block.size(); ++k) block[k] = static_cast<int16_t>(k * 13 - 3000);
  // Copied before the call, since the block itself is handed over for writing.
  const std::vector<int16_t> before = block;
  CodeResidual_ZUNL4_Z_IDCT_Scale_Up_Filter(block.data(), 32, 16);
  EXPECT_EQ(block, before);
}

}  // namespace
