// The bit-length table holds floor(log2 v) before anything runs: the edge
// values are checked at compile time, every entry against std::ilogb
// without calling any set-up.
#include "codec/bit_length_table.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

static_assert(Class2048[0] == 0);
static_assert(Class2048[1] == 0);
static_assert(Class2048[2] == 1);
static_assert(Class2048[8191] == 12);

TEST(BitLengthTableTest, Class2048IsFloorLog2) {
  EXPECT_EQ(Class2048[0], 0);
  EXPECT_EQ(Class2048[1], 0);
  EXPECT_EQ(Class2048[2], 1);
  EXPECT_EQ(Class2048[8191], 12);
  for (int v = 1; v < 8192; ++v) ASSERT_EQ(Class2048[v], std::ilogb(static_cast<double>(v))) << v;
}

}  // namespace
