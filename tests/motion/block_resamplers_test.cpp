// Block up-scalers, sub-samplers and band splits: flat blocks stay flat,
// the weight sets are normalised, round trips hold, and every resampler
// stays inside planes allocated to the byte at odd sizes (AddressSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "motion/block_resamplers.h"
#include "motion/edge_filter_kernels.h"

namespace {

// Callers derive most seeds from the plane size, so each size has its own content yet stays
// repeatable.
std::vector<uint8_t> Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& s : v) s = static_cast<uint8_t>(rng());
  return v;
}

TEST(BlockUpscalers, WeightSetsAreNormalised) {
  // The total is the divisor that keeps a flat area unchanged: with weights summing to 64, a value
  // of 100 gives 6400 / 64 = 100.
  const struct {
    UpscaleSet set;
    int total;
  } sets[] = {{UpscaleSet::kHB, 64},
              {UpscaleSet::kLB, 64},
              {UpscaleSet::kFourTap, 16},
              {UpscaleSet::kFourTapLB, 16},
              {UpscaleSet::kFourTapMI, 16}};
  for (const auto& s : sets) {
    const UpscaleCombination* c = UpscaleCombinations(s.set);
    // The sixteen outputs are the doubled eight interior samples of a block line; taps may also
    // reach the border, hence the row range 0 to 9.
    for (int o = 0; o < 16; ++o) {
      int sum = 0;
      for (int t = 0; t < c[o].count; ++t) {
        sum += c[o].taps[t].weight;
        EXPECT_GE(c[o].taps[t].row, 0);
        EXPECT_LE(c[o].taps[t].row, 9);
      }
      EXPECT_EQ(sum, s.total) << static_cast<int>(s.set) << " output " << o;
    }
  }
}

TEST(BlockUpscalers, FlatBlocksBecomeFourFlatQuarters) {
  BlockUpscalerFn* const scalers[] = {ScaleBlock_10X10_X2_UP_HB_C, ScaleBlock_10X10_X2_UP_LB_C,
                                      ScaleBlock_10X10_X2_4_UP_C, ScaleBlock_10X10_X2_4_UP_LB_C,
                                      ScaleBlock_10X10_X2_4_UP_MI_C, ScaleBlock_10X10_X2_SelectMethod};
  // The values cover both ends of the byte range, where a rounding error or a missing clip would
  // show, and none equals the marker 77.
  for (int v : {0, 1, 100, 254, 255}) {
    uint8_t block[100];
    std::fill(block, block + 100, static_cast<uint8_t>(v));
    for (size_t s = 0; s < std::size(scalers); ++s) {
      uint8_t q[4][100];
      for (auto& x : q) std::fill(x, x + 100, static_cast<uint8_t>(77));
      scalers[s](block, q[0], q[1], q[2], q[3]);
      for (int k = 0; k < 4; ++k) {
        for (int r = 0; r < 10; ++r) {
          for (int c = 0; c < 10; ++c) {
            // The column test comes first, so corners count as untouched columns. Position (0, 0)
            // keeps 77, (0, 3) becomes 0 and (4, 3) holds the block's value.
            const int want = c == 0 || c == 9 ? 77 : (r == 0 || r == 9 ? 0 : v);
            ASSERT_EQ(q[k][10 * r + c], want) << "scaler " << s << " quarter " << k << " at " << r << "," << c;
          }
        }
      }
    }
    uint8_t a[100], b[100];
    std::fill(a, a + 100, static_cast<uint8_t>(77));
    std::fill(b, b + 100, static_cast<uint8_t>(77));
    // The vertical form fills rows 1 to 8 over their full width, columns 0 and 9 included, unlike
    // the quarter scalers above. Byte 0 shows that the top row is left alone.
    C_Scale2Block_10X10_X2_UPV(block, a, b);
    for (int i = 10; i < 90; ++i) ASSERT_EQ(a[i], v);
    for (int i = 10; i < 90; ++i) ASSERT_EQ(b[i], v);
    EXPECT_EQ(a[0], 77);
    C_Scale2Block_10X10_X2_UPH(block, a, b);
    // For the horizontal form the roles swap: all ten rows are checked, but only columns 1 to 8.
    for (int r = 0; r < 10; ++r) {
      for (int c = 1; c <= 8; ++c) ASSERT_EQ(b[10 * r + c], v);
    }
  }
}

TEST(BlockUpscalers, ARampDoublesSmoothly) {
  // A horizontal ramp of step 16 up-scales to a ramp of step 8 inside the
  // block (all sets reproduce linear content away from the ends).
  uint8_t block[100];
  // The largest sample is 40 + 16 * 9 = 184, so clipping cannot bend the ramp.
  for (int r = 0; r < 10; ++r) {
    for (int c = 0; c < 10; ++c) block[10 * r + c] = static_cast<uint8_t>(40 + 16 * c);
  }
  uint8_t q[4][100] = {};
  ScaleBlock_10X10_X2_UP_HB_C(block, q[0], q[1], q[2], q[3]);
  // The first step compared is from column 2 to column 3, which leaves out the start of the line.
  // The tolerance of 2 allows for rounding in both samples of a step.
  for (int c = 3; c <= 8; ++c) EXPECT_NEAR(q[0][10 * 4 + c] - q[0][10 * 4 + c - 1], 8, 2) << c;
}

TEST(ChannelResampling, SubsampleRoundsWithOne) {
  const uint8_t source[4] = {0, 0, 0, 1};
  // The start value 9 is no possible result here, so reading 0 afterwards proves that the sample
  // was written.
  uint8_t out = 9;
  C_SubsampleChannel(source, &out, 2, 2);
  EXPECT_EQ(out, 0);
  const uint8_t two[4] = {1, 1, 0, 0};  // (2 + 1) >> 2: a rounding term of 2 would give 1
  C_SubsampleChannel(two, &out, 2, 2);
  EXPECT_EQ(out, 0);
  // Three is the smallest sum of ones that rounds up: (3 + 1) >> 2 = 1.
  const uint8_t three[4] = {0, 1, 1, 1};
  C_SubsampleChannel(three, &out, 2, 2);
  EXPECT_EQ(out, 1);
}

// Odd sizes, planes allocated to the byte: nothing reads or writes outside.
TEST(ChannelResampling, OddSizesStayInsideTheirPlanes) {
  for (const auto& s : {std::pair{7, 5}, std::pair{9, 9}, std::pair{2, 3}, std::pair{17, 11}}) {
    const int w = s.first, h = s.second;
    const auto src = Random(static_cast<size_t>(w) * h, static_cast<unsigned>(w * h));
    // Both dimensions round down: a 7x5 plane gives 3x2 = 6 samples, and the odd last column and
    // row have no sample of their own.
    auto down = std::make_unique<uint8_t[]>(static_cast<size_t>(w / 2) * (h / 2));
    C_SubsampleChannel(src.data(), down.get(), w, h);
    auto up = std::make_unique<uint8_t[]>(static_cast<size_t>(w) * h);
    C_UpsampleChannel(down.get(), up.get(), w, h);
    // Every destination sample is its source sample's copy.
    for (int y = 0; y < (h / 2) * 2; ++y) {
      // Only the even part is compared, 6x4 samples for a 7x5 plane. Sample (3, 5) must equal down
      // sample (1, 2), at index 1 * 3 + 2 = 5.
      for (int x = 0; x < (w / 2) * 2; ++x) ASSERT_EQ(up[y * w + x], down[(y / 2) * (w / 2) + x / 2]);
    }
    std::vector<uint8_t> plane(src);
    // Here the row count rounds up, unlike the plain sub-sampler: 5 rows give 3. The buffer must
    // be sized for this, since the later calls write into it as well.
    auto reduced = std::make_unique<uint8_t[]>(static_cast<size_t>(w / 2) * ((h - 1) / 2 + 1));
    // Mind the argument order: this call and Sharpent_Msk take the height before the width, while
    // the other calls in this loop take the width first.
    Reduce2_1HQ_Msk(plane.data(), reduced.get(), h, w);
    Sharpent_Msk(plane.data(), h, w);
    InitSubsampleImageMsk();
    SubsampleChannelMskUV(src.data(), reduced.get(), w, h);
    // Working on a copy keeps the sharpened plane intact for ImpulseFilter, whatever the call does
    // to its input.
    std::vector<uint8_t> work(plane);
    SubsampleChannelMsk(work.data(), reduced.get(), w, h);
    ImpulseFilter(plane.data(), w, h, 40);
    std::vector<uint8_t> wide(static_cast<size_t>(w) * h);
    Scale_DLH(src.data(), wide.data(), w, h, w, w);
    Scale_ULH(src.data(), wide.data(), w, h, w, w);
  }
}

TEST(ChannelResampling, ScaleUpInPlaceEqualsACopy) {
  constexpr int W = 16, H = 3;
  auto src = Random(W * H, 3);
  std::vector<uint8_t> copy(W * H);
  Scale_ULH(src.data(), copy.data(), W, H, W, W);
  // The separate copy has to be made first, because this call overwrites its own source. Equality
  // means that no source sample is overwritten before it has been used.
  Scale_ULH(src.data(), src.data(), W, H, W, W);
  EXPECT_EQ(src, copy);
  // Output 1 is the mean of its two neighbours with halves rounded up: 10 and 13 would give 12.
  EXPECT_EQ(copy[1], (copy[0] + copy[2] + 1) / 2);
}

TEST(BandSplit, WaveRoundTripWithinOneLevel) {
  for (const auto& s : {std::pair{8, 4}, std::pair{13, 6}, std::pair{64, 48}}) {
    const int w = s.first, h = s.second;
    const auto plane = Random(static_cast<size_t>(w) * h, static_cast<unsigned>(w));
    std::vector<uint8_t> bands(plane.size()), back(plane.size());
    C_MakeWave(plane.data(), bands.data(), w, h);
    C_InverseWave(bands.data(), back.data(), w, w, h);
    // The split rounds, so the inverse may miss the original by one level but no more; the odd
    // width 13 is held to the same limit.
    for (size_t i = 0; i < plane.size(); ++i) ASSERT_LE(std::abs(back[i] - plane[i]), 1) << i;
  }
  // Flat fields: low = the value, high = 128.
  std::vector<uint8_t> flat(32, 90), bands(32);
  // With 8x4 = 32 samples, byte 0 lies in the low band and byte 31 in the high band, where 128
  // stands for no difference.
  C_MakeWave(flat.data(), bands.data(), 8, 4);
  EXPECT_EQ(bands[0], 90);
  EXPECT_EQ(bands[31], 128);
}

TEST(BandSplit, InterlaceUndoesDeinterlace) {
  for (const auto& s : {std::pair{8, 4}, std::pair{5, 7}, std::pair{33, 10}, std::pair{3, 1}}) {
    const int w = s.first, h = s.second;
    const auto plane = Random(static_cast<size_t>(w) * h, static_cast<unsigned>(w + h));
    std::vector<uint8_t> p(plane);
    // Passing null shows that the work buffer is optional; the second round below supplies one and
    // must give the same result.
    C_Deinterlace(p.data(), w, h, nullptr);
    if (h >= 4) {
      EXPECT_EQ(0, std::memcmp(p.data() + w, plane.data() + 2 * w, static_cast<size_t>(w)));  // row 2 moved up
      // The odd rows start at row h / 2, rounded down. For 7 rows, row 1 moves to row 3, so only
      // three rows stand before it.
      EXPECT_EQ(0, std::memcmp(p.data() + (h / 2) * w, plane.data() + w, static_cast<size_t>(w)));
    }
    C_Interlace(p.data(), w, h);
    EXPECT_EQ(p, plane) << w << "x" << h;
    // The work buffer needs room for h / 2 rows only, 3 * 5 = 15 bytes for the 5x7 plane, and is
    // empty for a single row.
    std::vector<uint8_t> work(static_cast<size_t>(h / 2) * w);
    C_Deinterlace(p.data(), w, h, work.data());
    C_Interlace(p.data(), w, h);
    EXPECT_EQ(p, plane);
  }
}

TEST(ImpulseFilterTest, SpikesNearTheirMedianGoAndFarOnesStay) {
  constexpr int W = 9, H = 5;
  std::vector<uint8_t> p(W * H, 100);
  p[2 * W + 2] = 110;  // 10 from its median 100
  p[2 * W + 6] = 160;  // 60 from it
  ImpulseFilter(p.data(), W, H, 40);  // horizontal limit 20, vertical 40
  EXPECT_EQ(p[2 * W + 2], 100);
  EXPECT_EQ(p[2 * W + 6], 160);
}

TEST(ImpulseFilterTest, FullHdPlaneNeedsNoLargeStack) {
  // Would overflow a fixed 720x480 copy; runs on the heap at any size.
  constexpr int W = 1920, H = 1080;
  // The plane has 2,073,600 samples, six times the 345,600 of a 720x480 picture.
  auto p = Random(static_cast<size_t>(W) * H, 1);
  ImpulseFilter(p.data(), W, H, 30);
  SUCCEED();
}

}  // namespace
