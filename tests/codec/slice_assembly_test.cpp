// Slice picture assembly: band placement, row counts, refused counts, the
// slice that starts below the picture, and the width and paired modes.
#include <gtest/gtest.h>

#include <vector>

#include "codec/slice_assembly.h"

namespace {

// A planar picture with exactly its own bytes (ASan sees any overrun).
struct Picture {
  Picture(int stride, int rows, int colorFormat)
      : y(static_cast<size_t>(stride) * rows, 0),
        u(static_cast<size_t>(stride / 2) * (colorFormat ? rows : rows / 2), 0),
        v(u.size(), 0) {}
  std::vector<uint8_t> y, u, v;
};

// A slice whose luma row r holds value base + r (mod 256), chroma likewise.
Picture MakeSlice(int width, int rows, int colorFormat, int base) {
  Picture p(width, rows, colorFormat);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < width; ++c) p.y[static_cast<size_t>(r) * width + c] = static_cast<uint8_t>(base + r);
  }
  const int chromaRows = colorFormat ? rows : rows / 2;
  for (int r = 0; r < chromaRows; ++r) {
    for (int c = 0; c < width / 2; ++c) {
      p.u[static_cast<size_t>(r) * (width / 2) + c] = static_cast<uint8_t>(base + 100 + r);
      p.v[static_cast<size_t>(r) * (width / 2) + c] = static_cast<uint8_t>(base + 200 + r);
    }
  }
  return p;
}

int Place(Picture& dst, const Picture& src, int dstStride, int dstHeight, int srcWidth, int srcHeight,
          int colorFormat, int index, int count, int halfWidth = 1, int paired = 0) {
  return Put2Slice(dst.y.data(), dst.u.data(), dst.v.data(), src.y.data(), src.u.data(), src.v.data(),
                   dstStride, dstHeight, srcWidth, srcHeight, colorFormat, index, count, halfWidth, 0, paired);
}

TEST(Put2SliceTest, TwoSlicesOf1080Lines) {
  const int width = 64, height = 1080, sliceRows = 544;
  Picture dst(width, height, 0);
  const Picture top = MakeSlice(width, sliceRows, 0, 0);
  const Picture bottom = MakeSlice(width, sliceRows, 0, 50);
  ASSERT_EQ(Place(dst, top, width, height, width, sliceRows, 0, 0, 2), 1);
  ASSERT_EQ(Place(dst, bottom, width, height, width, sliceRows, 0, 1, 2), 1);
  // Slice 1 starts at row 544 and copies 536 rows (the picture ends there).
  EXPECT_EQ(dst.y[543 * width], static_cast<uint8_t>(543));
  EXPECT_EQ(dst.y[544 * width], 50);
  EXPECT_EQ(dst.y[1079 * width + width - 1], static_cast<uint8_t>(50 + 535));
  // Chroma of 4:2:0: half as many rows, half the width.
  EXPECT_EQ(dst.u[272 * (width / 2)], 150);
  EXPECT_EQ(dst.v[539 * (width / 2) + width / 2 - 1], static_cast<uint8_t>(250 + 267));
}

TEST(Put2SliceTest, RefusedArguments) {
  Picture dst(32, 64, 0);
  const Picture src = MakeSlice(32, 32, 0, 0);
  for (int count : {0, 1, 3, 5, 6, 7, 16}) EXPECT_EQ(Place(dst, src, 32, 64, 32, 32, 0, 0, count), 0) << count;
  EXPECT_EQ(Place(dst, src, 32, 64, 32, 32, 0, 2, 2), 0);
  EXPECT_EQ(Place(dst, src, 32, 64, 32, 32, 0, -1, 2), 0);
  EXPECT_EQ(Place(dst, src, 16, 64, 32, 32, 0, 0, 2), 0);  // wider than the destination
  EXPECT_EQ(Place(dst, src, 32, 0, 32, 32, 0, 0, 2), 0);
  for (uint8_t b : dst.y) ASSERT_EQ(b, 0);
}

TEST(Put2SliceTest, SliceBelowThePictureCopiesNothing) {
  // 8 bands of R = (100/8 + 15) & ~15 = 16 rows: band 7 would start at row 112.
  Picture dst(32, 100, 1);
  const Picture src = MakeSlice(32, 16, 1, 1);
  EXPECT_EQ(Place(dst, src, 32, 100, 32, 16, 1, 7, 8), 1);
  for (uint8_t b : dst.y) ASSERT_EQ(b, 0);
  for (uint8_t b : dst.u) ASSERT_EQ(b, 0);
  // Band 6 starts at row 96 and copies the 4 rows left.
  EXPECT_EQ(Place(dst, src, 32, 100, 32, 16, 1, 6, 8), 1);
  EXPECT_EQ(dst.y[95 * 32], 0);
  EXPECT_EQ(dst.y[96 * 32], 1);
  EXPECT_EQ(dst.y[99 * 32 + 31], 4);
  EXPECT_EQ(dst.u[99 * 16 + 15], 104);  // 4:2:2: one chroma row per luma row
}

TEST(Put2SliceTest, NarrowerSliceGoesRowByRow) {
  Picture dst(48, 64, 0);
  const Picture src = MakeSlice(32, 32, 0, 10);
  ASSERT_EQ(Place(dst, src, 48, 64, 32, 32, 0, 1, 2), 1);
  EXPECT_EQ(dst.y[32 * 48], 10);
  EXPECT_EQ(dst.y[32 * 48 + 31], 10);
  EXPECT_EQ(dst.y[32 * 48 + 32], 0);  // beyond the slice width
  EXPECT_EQ(dst.y[63 * 48], 41);
  EXPECT_EQ(dst.u[16 * 24 + 15], 110);
  EXPECT_EQ(dst.u[16 * 24 + 16], 0);
}

TEST(Put2SliceTest, PairedHalfWidthReducesIntoTheRightHalf) {
  Picture dst(32, 32, 1);
  Picture src(32, 16, 1);
  for (size_t i = 0; i < src.y.size(); ++i) src.y[i] = static_cast<uint8_t>(i % 2 ? 11 : 20);
  for (size_t i = 0; i < src.u.size(); ++i) src.u[i] = src.v[i] = static_cast<uint8_t>(i % 2 ? 3 : 6);
  // Four slices, two per picture: slice 3 is the lower band of picture 2.
  ASSERT_EQ(Place(dst, src, 32, 32, 32, 16, 1, 3, 4, 1, 1), 1);
  EXPECT_EQ(dst.y[16 * 32 + 15], 0);
  EXPECT_EQ(dst.y[16 * 32 + 16], 15);  // (20 + 11) >> 1
  EXPECT_EQ(dst.y[31 * 32 + 31], 15);
  EXPECT_EQ(dst.u[16 * 16 + 8], 4);  // (6 + 3) >> 1
  EXPECT_EQ(dst.u[16 * 16 + 7], 0);
  EXPECT_EQ(dst.y[15 * 32 + 16], 0);
}

// Paired at full width: the second picture's slices land the same number
// of bytes further on in all three planes (2 x stride x height, or the fixed
// 4,147,200). The buffers end exactly where the last band ends.
TEST(Put2SliceTest, PairedFullWidthShiftsTheSecondPicture) {
  const int stride = 32, height = 32;
  const Picture src = MakeSlice(stride, 16, 0, 7);
  struct Case {
    int index, fixedOffset;
    long shift;
    int firstRow;
  } cases[] = {{3, 0, 2L * stride * height, 16}, {2, 1, 4147200L, 0}, {1, 0, 0, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const long lumaAt = c.shift + static_cast<long>(c.firstRow) * stride;
    const long chromaAt = c.shift + static_cast<long>(c.firstRow / 2) * (stride / 2);
    std::vector<uint8_t> y(static_cast<size_t>(lumaAt + 16 * stride), 0);
    std::vector<uint8_t> u(static_cast<size_t>(chromaAt + 8 * (stride / 2)), 0);
    std::vector<uint8_t> v(u.size(), 0);
    ASSERT_EQ(Put2Slice(y.data(), u.data(), v.data(), src.y.data(), src.u.data(), src.v.data(), stride, height,
                        stride, 16, 0, c.index, 4, 0, c.fixedOffset, 1),
              1);
    EXPECT_EQ(y[lumaAt - 1], 0);
    EXPECT_EQ(y[lumaAt], 7);
    EXPECT_EQ(y.back(), 7 + 15);
    EXPECT_EQ(u[chromaAt - 1], 0);
    EXPECT_EQ(u[chromaAt], 107);
    EXPECT_EQ(v.back(), 207 + 7);
  }
}

TEST(CopyPixelsTest, HalvingAndPlainCopies) {
  const uint8_t src[6] = {1, 2, 255, 254, 0, 9};
  uint8_t dst[3] = {};
  BCopy_pixels(dst, src, 3);
  EXPECT_EQ(dst[0], 1);
  EXPECT_EQ(dst[1], 254);
  EXPECT_EQ(dst[2], 4);
  ACopy_pixels(dst, src + 3, 3);
  EXPECT_EQ(dst[0], 254);
  EXPECT_EQ(dst[2], 9);
}

}  // namespace
