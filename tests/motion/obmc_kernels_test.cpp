// Overlapped-block weighting against ITU-T H.263 Annex F (advanced
// prediction mode): the weighting matrices of the current, top/bottom and
// left/right vectors and the rounding (sum + 4) >> 3.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include "motion/obmc_kernels.h"

namespace {

// H.263 Annex F, typed from the standard: weights for the prediction with the
// current block's vector, ...
const int kAnnexFCurrent[8][8] = {
    {4, 5, 5, 5, 5, 5, 5, 4}, {5, 5, 5, 5, 5, 5, 5, 5}, {5, 5, 6, 6, 6, 6, 5, 5},
    {5, 5, 6, 6, 6, 6, 5, 5}, {5, 5, 6, 6, 6, 6, 5, 5}, {5, 5, 6, 6, 6, 6, 5, 5},
    {5, 5, 5, 5, 5, 5, 5, 5}, {4, 5, 5, 5, 5, 5, 5, 4},
};
// ... with the vectors of the blocks above or below, ...
const int kAnnexFTopBottom[8][8] = {
    {2, 2, 2, 2, 2, 2, 2, 2}, {1, 1, 2, 2, 2, 2, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 2, 2, 2, 2, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2},
};
// ... and with the vectors of the blocks left or right.
const int kAnnexFLeftRight[8][8] = {
    {2, 1, 1, 1, 1, 1, 1, 2}, {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2},
    {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2},
    {2, 2, 1, 1, 1, 1, 2, 2}, {2, 1, 1, 1, 1, 1, 1, 2},
};

using Block64 = std::array<unsigned char, 64>;
using Block16 = std::array<unsigned char, 16>;

struct Predictions64 {
  alignas(16) Block64 own, above, below, left, right;
};

// Annex F: P = (q H0 + r H1 + s H2 + 4) >> 3, where r is the prediction with
// the top vector in the upper half and the bottom vector in the lower half,
// s with the left vector in the left half and the right vector in the right half.
Block64 AnnexF(const Predictions64& p) {
  Block64 out{};
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      const int k = 8 * i + j;
      const int r = (i < 4) ? p.above[k] : p.below[k];
      const int s = (j < 4) ? p.left[k] : p.right[k];
      out[k] = static_cast<unsigned char>(
          (p.own[k] * kAnnexFCurrent[i][j] + r * kAnnexFTopBottom[i][j] +
           s * kAnnexFLeftRight[i][j] + 4) >> 3);
    }
  }
  return out;
}

// Runs the luma kernel on copies (it overwrites two of its inputs).
Block64 RunLuma(Predictions64 p) {
  alignas(16) Block64 out{};
  C_Block8x8_OBMC(out.data(), p.own.data(), p.above.data(), p.below.data(), p.left.data(),
                  p.right.data());
  return out;
}

struct Predictions16 {
  alignas(16) Block16 own, above, below, left, right;
};

Block16 RunChroma(Predictions16 p) {
  alignas(16) Block16 out{};
  C_Block4x4_OBMC(out.data(), p.own.data(), p.above.data(), p.below.data(), p.left.data(),
                  p.right.data());
  return out;
}

class ObmcTest : public ::testing::Test {};

// The weight of each input is read back from the kernel: with 255 in one
// input and 0 in the others the output is (255 w + 4) >> 3, which differs
// for every weight 1..6.
TEST_F(ObmcTest, LumaWeightsAreTheAnnexFMatrices) {
  auto weightOf = [](int out) {
    for (int w = 0; w <= 8; ++w)
      if (((255 * w + 4) >> 3) == out) return w;
    return -1;
  };
  for (int input = 0; input < 5; ++input) {
    Predictions64 p{};
    Block64* blocks[5] = {&p.own, &p.above, &p.below, &p.left, &p.right};
    blocks[input]->fill(255);
    const Block64 out = RunLuma(p);
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 8; ++j) {
        int want = 0;
        switch (input) {
          case 0: want = kAnnexFCurrent[i][j]; break;
          case 1: want = (i < 4) ? kAnnexFTopBottom[i][j] : 0; break;
          case 2: want = (i >= 4) ? kAnnexFTopBottom[i][j] : 0; break;
          case 3: want = (j < 4) ? kAnnexFLeftRight[i][j] : 0; break;
          default: want = (j >= 4) ? kAnnexFLeftRight[i][j] : 0; break;
        }
        EXPECT_EQ(weightOf(out[8 * i + j]), want) << "input " << input << " at " << i << "," << j;
      }
    }
  }
}

TEST_F(ObmcTest, LumaEqualsAnnexFOnRandomPredictions) {
  std::mt19937 rng(21);
  std::uniform_int_distribution<int> sample(0, 255);
  for (int trial = 0; trial < 2000; ++trial) {
    Predictions64 p;
    for (Block64* b : {&p.own, &p.above, &p.below, &p.left, &p.right})
      for (unsigned char& v : *b) v = static_cast<unsigned char>(sample(rng));
    ASSERT_EQ(RunLuma(p), AnnexF(p)) << trial;
  }
}

TEST_F(ObmcTest, EqualPredictionsComeBackUnchanged) {
  for (int value : {0, 1, 127, 128, 129, 254, 255}) {
    Predictions64 luma;
    for (Block64* b : {&luma.own, &luma.above, &luma.below, &luma.left, &luma.right})
      b->fill(static_cast<unsigned char>(value));
    Block64 lumaWant;
    lumaWant.fill(static_cast<unsigned char>(value));
    EXPECT_EQ(RunLuma(luma), lumaWant) << value;
    Predictions16 chroma;
    for (Block16* b : {&chroma.own, &chroma.above, &chroma.below, &chroma.left, &chroma.right})
      b->fill(static_cast<unsigned char>(value));
    Block16 chromaWant;
    chromaWant.fill(static_cast<unsigned char>(value));
    EXPECT_EQ(RunChroma(chroma), chromaWant) << value;
  }
  // Random blocks that are equal in all five inputs also come back.
  std::mt19937 rng(22);
  std::uniform_int_distribution<int> sample(0, 255);
  Predictions64 p;
  for (unsigned char& v : p.own) v = static_cast<unsigned char>(sample(rng));
  p.above = p.below = p.left = p.right = p.own;
  EXPECT_EQ(RunLuma(p), p.own);
}

TEST_F(ObmcTest, RoundingEdgeCases) {
  struct LumaCase {
    int row, column, own, above, left, expected;
  };
  const LumaCase luma[] = {
      {0, 0, 0, 255, 255, 128},  // (0 + 510 + 510 + 4) >> 3
      {3, 3, 10, 11, 10, 10},    // (60 + 11 + 10 + 4) >> 3
      {3, 3, 10, 14, 10, 11},    // (60 + 14 + 10 + 4) >> 3
  };
  for (const LumaCase& c : luma) {
    Predictions64 p{};
    const int k = 8 * c.row + c.column;
    p.own[k] = static_cast<unsigned char>(c.own);
    p.above[k] = static_cast<unsigned char>(c.above);
    p.left[k] = static_cast<unsigned char>(c.left);
    EXPECT_EQ(RunLuma(p)[k], c.expected) << c.row << "," << c.column;
  }
  struct ChromaCase {
    int own, above, left, expected;
  };
  const ChromaCase chroma[] = {
      {0, 1, 1, 0},        // sum 4: 0.5 rounds away from 128, down to 0
      {255, 254, 254, 255},  // sum 2036: 254.5 rounds up
      {128, 128, 129, 128},  // sum 1026: 128.25
      {127, 128, 128, 127},  // sum 1020: 127.5 rounds down (away from 128)
      {128, 129, 129, 129},  // sum 1028: 128.5 rounds up
  };
  for (const ChromaCase& c : chroma) {
    Predictions16 p{};
    p.own[0] = static_cast<unsigned char>(c.own);
    p.above[0] = static_cast<unsigned char>(c.above);
    p.left[0] = static_cast<unsigned char>(c.left);
    EXPECT_EQ(RunChroma(p)[0], c.expected) << c.own << "," << c.above << "," << c.left;
  }
}

TEST_F(ObmcTest, ChromaWeightsAndRounding) {
  // The chroma weights (4x4): own, vertical neighbour, horizontal neighbour.
  const int own[16] = {4, 5, 5, 4, 5, 6, 6, 5, 5, 6, 6, 5, 4, 5, 5, 4};
  const int vertical[16] = {2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2};
  const int horizontal[16] = {2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2};
  std::mt19937 rng(23);
  std::uniform_int_distribution<int> sample(0, 255);
  for (int trial = 0; trial < 2000; ++trial) {
    Predictions16 p;
    for (Block16* b : {&p.own, &p.above, &p.below, &p.left, &p.right})
      for (unsigned char& v : *b) v = static_cast<unsigned char>(sample(rng));
    const Block16 out = RunChroma(p);
    for (int k = 0; k < 16; ++k) {
      const int row = k / 4, column = k % 4;
      const int r = row < 2 ? p.above[k] : p.below[k];
      const int s = column < 2 ? p.left[k] : p.right[k];
      // Divide by 8, halves away from 128, in exact integer arithmetic.
      const int offset = p.own[k] * own[k] + r * vertical[k] + s * horizontal[k] - 8 * 128;
      const int magnitude = (2 * std::abs(offset) + 8) / 16;
      const int want = 128 + (offset < 0 ? -magnitude : magnitude);
      ASSERT_EQ(out[k], want) << trial << " at " << k;
    }
  }
}

// The kernels merge in place: above takes below's lower half, left takes
// right's right half; own, below and right stay, and the halves of below
// and right that are not merged do not influence the result.  One check
// for the 8x8 luma and the 4x4 chroma kernel.
template <typename Predictions, typename Kernel, typename Run>
void CheckNeighbourMerge(int side, Kernel kernel, Run run, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> sample(0, 255);
  Predictions p;
  for (auto* b : {&p.own, &p.above, &p.below, &p.left, &p.right})
    for (unsigned char& v : *b) v = static_cast<unsigned char>(sample(rng));
  const Predictions before = p;
  alignas(16) decltype(p.own) out{};
  kernel(out.data(), p.own.data(), p.above.data(), p.below.data(), p.left.data(), p.right.data());
  const int half = side / 2;
  for (int k = 0; k < side * side; ++k) {
    EXPECT_EQ(p.above[k], k / side < half ? before.above[k] : before.below[k]) << side << " at " << k;
    EXPECT_EQ(p.left[k], k % side < half ? before.left[k] : before.right[k]) << side << " at " << k;
  }
  EXPECT_EQ(p.own, before.own);
  EXPECT_EQ(p.below, before.below);
  EXPECT_EQ(p.right, before.right);
  Predictions other = before;
  for (int k = 0; k < side * side; ++k) {
    if (k / side < half) other.below[k] = static_cast<unsigned char>(~other.below[k]);
    if (k % side < half) other.right[k] = static_cast<unsigned char>(~other.right[k]);
  }
  EXPECT_EQ(run(other), out) << side;
}

TEST_F(ObmcTest, NeighbourMergeOverwritesOnlyTheDocumentedHalves) {
  CheckNeighbourMerge<Predictions64>(8, C_Block8x8_OBMC, RunLuma, 24);
  CheckNeighbourMerge<Predictions16>(4, C_Block4x4_OBMC, RunChroma, 25);
}

}  // namespace
