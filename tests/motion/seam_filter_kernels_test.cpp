// The prediction's seam filters: recursive [1 2 1] runs, each output
// feeding the next, over 4 + 4 luma or 3 + 3 chroma samples of a seam.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "motion/edge_filter_kernels.h"
#include "motion/tight_plane.h"

namespace {

using klv_test::TightPlane;

// A step from 0 to 255 at the seam. Worked by hand: the sample left of the
// seam becomes (0 + 0 + 255 + 1) >> 2 = 64, the next (64 + 510 + 255 + 1)
// >> 2 = 207 (not 191 as a plain [1 2 1] would give), and so on.
TEST(SeamFilterKernelsTest, LumaLeftSeamIsRecursive) {
  // Exactly columns -5..4 of 8 rows.
  TightPlane plane(10, 0, 0, 7, 9);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 10; ++c) plane.at(r, c) = c < 5 ? 0 : 255;
  C_mFilterVertL(&plane.at(0, 5), 10);
  const std::vector<int> want = {0, 0, 0, 0, 64, 207, 243, 252, 254, 255};
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 10; ++c) ASSERT_EQ(plane.at(r, c), want[static_cast<size_t>(c)]) << r << "," << c;
}

TEST(SeamFilterKernelsTest, ChromaSeamsRunThreeSamplesEachSide) {
  // Columns -4..3 of 4 rows.
  TightPlane left(8, 0, 0, 3, 7);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 8; ++c) left.at(r, c) = c < 4 ? 0 : 255;
  C_mFilterVertC(&left.at(0, 4), 8);
  const std::vector<int> want = {0, 0, 0, 64, 207, 243, 252, 255};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 8; ++c) ASSERT_EQ(left.at(r, c), want[static_cast<size_t>(c)]) << r << "," << c;

  // Rows -4..3 of 4 columns, top to bottom.
  TightPlane top(4, 0, 0, 7, 3);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 4; ++c) top.at(r, c) = r < 4 ? 0 : 255;
  C_mFilterHorC(&top.at(4, 0), 4);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 4; ++c) ASSERT_EQ(top.at(r, c), want[static_cast<size_t>(r)]) << r << "," << c;
}

TEST(SeamFilterKernelsTest, FlatAreaIsLeftAlone) {
  TightPlane plane(10, 0, 0, 7, 9);
  plane.Fill(static_cast<unsigned char>(117));
  C_mFilterVertL(&plane.at(0, 5), 10);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 10; ++c) ASSERT_EQ(plane.at(r, c), 117);
}

}  // namespace
