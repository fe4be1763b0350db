// The clip and rounding tables hold the values of their definitions before
// anything runs: the edge values are checked at compile time, and every
// entry against independent floating-point formulas without calling any
// set-up.
#include "motion/pixel_tables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

static_assert(CLIP_BYTE[512 - 1] == 0);
static_assert(CLIP_BYTE[512 + 255] == 255);
static_assert(CLIP_BYTE[512 + 639] == 255);
static_assert(SIGN_SHIFT_ROUND1[256 + 1] == 129, "0.5 rounds to 1");
static_assert(SIGN_SHIFT_ROUND1[256 - 1] == 127);
static_assert(SIGN_SHIFT_ROUND1[256 + 255] == 255);
static_assert(SIGN_SHIFT_ROUND1[256 - 256] == 0);

int Clamp(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

TEST(PixelTablesTest, ClipByte) {
  EXPECT_EQ(CLIP_BYTE[512 - 1], 0);
  EXPECT_EQ(CLIP_BYTE[512 + 255], 255);
  EXPECT_EQ(CLIP_BYTE[512 + 639], 255);
  for (int v = -512; v <= 639; ++v) ASSERT_EQ(CLIP_BYTE[512 + v], Clamp(v)) << v;
  for (int i = 1152; i < 2048; ++i) ASSERT_EQ(CLIP_BYTE[i], 0) << i;
}

TEST(PixelTablesTest, RoundingTablesRoundHalvesAwayFrom128) {
  EXPECT_EQ(SIGN_SHIFT_ROUND1[256 + 1], 129);
  EXPECT_EQ(SIGN_SHIFT_ROUND1[256 - 1], 127);
  EXPECT_EQ(SIGN_SHIFT_ROUND1[256 + 255], 255);
  EXPECT_EQ(SIGN_SHIFT_ROUND1[256 - 256], 0);
  // std::round rounds halves away from zero: the definition, computed
  // independently of the integer shifts.
  struct Table {
    const uint8_t* entries;
    int span;
    double divisor;
  } tables[] = {{SIGN_SHIFT_ROUND1, 256, 2.0}, {SIGN_SHIFT_ROUND2, 512, 4.0}, {SIGN_SHIFT_ROUND3, 1024, 8.0}};
  for (const Table& t : tables) {
    for (int i = -t.span; i < t.span; ++i) {
      const int expected = Clamp(128 + static_cast<int>(std::round(i / t.divisor)));
      ASSERT_EQ(t.entries[t.span + i], expected) << "divisor " << t.divisor << " i " << i;
    }
  }
}

}  // namespace
