// Block transfer and residual kernels: plane <-> work-block moves, residual
// make and add (saturating), the two-reference average and the regrouping of
// coefficient blocks.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>

#include "motion/block_transfer_kernels.h"
#include "motion/pixel_tables.h"
#include "motion/tight_plane.h"

namespace {

using klv_test::TightPlane;

// The fixture holds no state; it only groups the tests under one name, and each test seeds its own
// generator.
class BlockTransferTest : public ::testing::Test {};

// A plane of `rows` x `width` samples (stride `stride`) with nothing around it.
TightPlane ExactPlane(int stride, int rows, int width) {
  // The bounds are first row, first column, last row and last column, all inclusive, hence the
  // minus one. Passing -1 as the first row and column, as later tests do, adds a border before the
  // origin.
  return TightPlane(stride, 0, 0, rows - 1, width - 1);
}

TEST_F(BlockTransferTest, FetchAndStoreUseExactRowsAndStride) {
  std::mt19937 rng(1);
  // Strides that are not multiples of 4 show that no kernel rounds them down;
  // a negative stride walks a bottom-up plane.
  for (int stride : {16, 24, 13, 37}) {
    {
      // Stride 13 is smaller than the block width 16, so rows overlap: column 13 of one row is
      // column 0 of the next. That is fine for a fetch, which only reads.
      TightPlane plane = ExactPlane(stride, 16, 16);
      plane.Fill(rng);
      alignas(16) unsigned char out[256];
      C_Get16x16Block(plane.origin(), out, stride);
      for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) ASSERT_EQ(out[16 * r + c], plane.at(r, c)) << stride;
      alignas(16) unsigned char field[128];
      // Doubling the stride is how one field of a frame is read: eight lines, each two frame lines
      // apart.
      TightPlane doubled = ExactPlane(2 * stride, 8, 16);
      doubled.Fill(rng);
      C_Get16x8Block(doubled.origin(), field, 2 * stride);
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 16; ++c) ASSERT_EQ(field[16 * r + c], doubled.at(r, c));
    }
    {
      TightPlane plane = ExactPlane(stride, 8, 8);
      plane.Fill(rng);
      alignas(16) unsigned char block[64];
      C_Get8x8Block(plane.origin(), block, stride);
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) ASSERT_EQ(block[8 * r + c], plane.at(r, c));
      // The largest value is 63 * 3 = 189, so nothing wraps and the expected value can be written
      // without a cast.
      for (int k = 0; k < 64; ++k) block[k] = static_cast<unsigned char>(k * 3);
      C_Put8x8Block(plane.origin(), block, stride);
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) ASSERT_EQ(plane.at(r, c), (8 * r + c) * 3) << stride;
    }
    {
      // The 4x4 pair: destination first for the fetch, block first for the store.
      TightPlane plane = ExactPlane(stride, 4, 4);
      plane.Fill(rng);
      TightPlane before = ExactPlane(stride, 4, 4);
      // From the first sample of row 0 to the last of row 3 there are 3 * stride + 4 bytes.
      // Comparing the whole span also covers the gaps between rows.
      std::memcpy(&before.at(0, 0), &plane.at(0, 0), static_cast<size_t>(3 * stride + 4));
      alignas(16) unsigned char block[16];
      C_Get4x4Block(block, plane.origin(), stride);
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) ASSERT_EQ(block[4 * r + c], plane.at(r, c));
      // Storing back what was just fetched must leave the plane as it was, gaps included.
      C_Put4x4Block(block, plane.origin(), stride);
      EXPECT_EQ(0, std::memcmp(&before.at(0, 0), &plane.at(0, 0),
                               static_cast<size_t>(3 * stride + 4)));
      // New values, 200 to 215, prove that the store really writes; the round trip above would
      // also pass if it did nothing.
      for (int k = 0; k < 16; ++k) block[k] = static_cast<unsigned char>(200 + k);
      C_Put4x4Block(block, plane.origin(), stride);
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) ASSERT_EQ(plane.at(r, c), 200 + 4 * r + c);
    }
  }
  // Bottom-up plane: row r of the block is r strides below, with a negative stride.
  TightPlane plane = ExactPlane(20, 8, 8);
  plane.Fill(rng);
  alignas(16) unsigned char block[64];
  // The pointer starts at the last row and the stride of -20 steps upwards, so block row 0 is
  // plane row 7 and block row 7 is plane row 0.
  C_Get8x8Block(&plane.at(7, 0), block, -20);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) ASSERT_EQ(block[8 * r + c], plane.at(7 - r, c));
}

TEST_F(BlockTransferTest, TenByTenBlocksCarryAOneSampleBorder) {
  std::mt19937 rng(2);
  const int stride = 19;
  TightPlane plane(stride, -1, -1, 8, 8);  // exactly the 10x10 neighbourhood
  plane.Fill(rng);
  unsigned char out[100];
  // The caller passes the address of the inner block's first sample, and the kernel itself steps
  // back one row and one column. Block entry (0, 0) is therefore plane sample (-1, -1), which must
  // exist.
  C_Get10x10Block(out, plane.origin(), stride);
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) ASSERT_EQ(out[10 * r + c], plane.at(r - 1, c - 1));

  // Get8x8to10x10Block writes the interior only; the 36 border bytes keep their values.
  unsigned char block[100];
  // The marker makes any write to the border visible, as the fetch is expected to fill just the
  // inner 8x8 samples.
  std::memset(block, 0xA5, sizeof(block));
  TightPlane inner = ExactPlane(stride, 8, 8);
  inner.Fill(rng);
  C_Get8x8to10x10Block(block, inner.origin(), stride);
  int border = 0;
  for (int r = 0; r < 10; ++r) {
    for (int c = 0; c < 10; ++c) {
      if (r == 0 || r == 9 || c == 0 || c == 9) {
        EXPECT_EQ(block[10 * r + c], 0xA5);
        ++border;
      } else {
        EXPECT_EQ(block[10 * r + c], inner.at(r - 1, c - 1));
      }
    }
  }
  // 100 entries less the 64 inner ones leave 36, which confirms that the loop visited the whole
  // border.
  EXPECT_EQ(border, 36);

  // Put10x10Block writes back the interior and nothing else.
  TightPlane target = ExactPlane(stride, 8, 8);
  target.Fill(static_cast<unsigned char>(7));
  C_Put10x10Block(block, target.origin(), stride);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) ASSERT_EQ(target.at(r, c), inner.at(r, c));
  // Column 8 lies in the gap between two rows, just past the block. It still holds the fill value,
  // so the store did not carry the block's border along.
  EXPECT_EQ(target.at(0, 8), 7);
}

TEST_F(BlockTransferTest, TenByTenMacroblockRoundTrip) {
  std::mt19937 rng(3);
  const int stride = 40;  // chroma stride 20
  TightPlane luma(stride, -1, -1, 16, 16);
  // Chroma planes use half the luma stride. The macroblock calls take just the luma stride, so the
  // planes must be laid out to match.
  TightPlane u(stride >> 1, -1, -1, 8, 8);
  TightPlane v(stride >> 1, -1, -1, 8, 8);
  luma.Fill(rng);
  u.Fill(rng);
  v.Fill(rng);
  unsigned char blocks[6][100];
  C_Get10x10Macro(blocks[0], blocks[1], blocks[2], blocks[3], blocks[4], blocks[5], luma.origin(),
                  u.origin(), v.origin(), stride);
  const int offsets[4][2] = {{0, 0}, {8, 0}, {0, 8}, {8, 8}};  // (column, row)
  for (int b = 0; b < 4; ++b)
    for (int r = 0; r < 10; ++r)
      for (int c = 0; c < 10; ++c)
        ASSERT_EQ(blocks[b][10 * r + c], luma.at(offsets[b][1] + r - 1, offsets[b][0] + c - 1));
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) {
      ASSERT_EQ(blocks[4][10 * r + c], u.at(r - 1, c - 1));
      ASSERT_EQ(blocks[5][10 * r + c], v.at(r - 1, c - 1));
    }
  // Changing the interiors and writing back changes exactly the macroblock.
  for (auto& block : blocks)
    for (int k = 0; k < 100; ++k) block[k] = static_cast<unsigned char>(block[k] ^ 0xFF);
  // The output planes have no border around them, so the store has room for the interiors alone.
  TightPlane lumaOut = ExactPlane(stride, 16, 16);
  TightPlane uOut = ExactPlane(stride >> 1, 8, 8);
  TightPlane vOut = ExactPlane(stride >> 1, 8, 8);
  C_Put10x10Macro(blocks[0], blocks[1], blocks[2], blocks[3], blocks[4], blocks[5],
                  lumaOut.origin(), uOut.origin(), vOut.origin(), stride);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) ASSERT_EQ(lumaOut.at(r, c), luma.at(r, c) ^ 0xFF);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      ASSERT_EQ(uOut.at(r, c), u.at(r, c) ^ 0xFF);
      ASSERT_EQ(vOut.at(r, c), v.at(r, c) ^ 0xFF);
    }
}

TEST_F(BlockTransferTest, ResidualMakeAndWiden) {
  TightPlane plane = ExactPlane(11, 8, 8);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) plane.at(r, c) = static_cast<unsigned char>(255 - 8 * r - c);
  alignas(16) short wide[64];
  C_Get8x8toShort(plane.origin(), wide, 11);
  for (int k = 0; k < 64; ++k) ASSERT_EQ(wide[k], 255 - k);  // zero-extended

  alignas(16) short in[64];
  alignas(16) short out[64];
  // The residual is the input minus the plane sample. For k = 2 that is -30 - 253 = -283.
  for (int k = 0; k < 64; ++k) in[k] = static_cast<short>(k - 32);
  in[0] = -300;    // against the sample 255: -555, no saturation
  in[1] = -32768;  // against 254: wraps modulo 65536
  C_Get8x8Residual(in, plane.origin(), out, 11);
  EXPECT_EQ(out[0], -555);
  // The exact difference is -33022, which does not fit in 16 bits; adding 65536 gives 32514.
  EXPECT_EQ(out[1], static_cast<short>(-32768 - 254 + 65536));
  for (int k = 2; k < 64; ++k) ASSERT_EQ(out[k], (k - 32) - (255 - k));
}

// Adds a single residual value to a single sample through Add8x8Residual.
int AddOne(int sample, int residual) {
  TightPlane plane = ExactPlane(8, 8, 8);
  plane.Fill(static_cast<unsigned char>(sample));
  alignas(16) short block[64] = {};
  // Entry 27 is row 3, column 3, away from the block's edges. The other 63 residuals are zero, so
  // their samples must come back unchanged.
  block[27] = static_cast<short>(residual);
  C_Add8x8Residual(plane.origin(), block, 8);
  for (int k = 0; k < 64; ++k) {
    if (k != 27) {
      // The plane has stride 8 and width 8, so its 64 samples are contiguous and can be indexed
      // like the block.
      EXPECT_EQ(plane.origin()[k], sample);
    }
  }
  return plane.origin()[27];
}

TEST_F(BlockTransferTest, AddResidualClipsAndSaturates) {
  struct Case {
    int sample, residual, expected;
  };
  // The first five cases stay within the range of the clip table, with sums from -7 to 260; the
  // others go past it, up to 33022 and down to -32768.
  const Case cases[] = {
      {250, 10, 255}, {3, -10, 0}, {77, 0, 77}, {0, 255, 255}, {255, -255, 0},
      // Outside -512..639 the clip table would read 0 or run off its end;
      // the kernel saturates like the vector kernel does.
      {250, 450, 255}, {255, 32767, 255}, {0, -32768, 0}, {100, 540, 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddOne(c.sample, c.residual), c.expected) << c.sample << " + " << c.residual;
  }
  // Inside the documented range the result is the clip table's entry.
  for (int sum = -512; sum <= 639; ++sum) {
    // The sample takes as much of the sum as a byte can hold and the residual carries the rest. A
    // sum of -512 becomes 0 and -512, a sum of 639 becomes 255 and 384.
    const int sample = sum < 0 ? 0 : (sum > 255 ? 255 : sum);
    // The table is offset by 512 so that negative sums get valid indices: -512 reads entry 0 and
    // 639 reads entry 1151.
    ASSERT_EQ(AddOne(sample, sum - sample), CLIP_BYTE[512 + sum]) << sum;
  }
}

TEST_F(BlockTransferTest, InterlacedResidualAndIntraGoToTheirFields) {
  const int stride = 9;
  TightPlane top = ExactPlane(stride, 4, 8);
  TightPlane bottom = ExactPlane(stride, 4, 8);
  top.Fill(static_cast<unsigned char>(100));
  bottom.Fill(static_cast<unsigned char>(100));
  alignas(16) short residual[64];
  // The largest ordinary residual is 77, giving 177, so only the two entries replaced below can
  // saturate. One of them goes to each field.
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) residual[8 * r + c] = static_cast<short>(r * 10 + c);
  residual[0] = 1000;   // saturates to 255
  residual[9] = -1000;  // saturates to 0
  C_AddResidualInterlaced(top.origin(), bottom.origin(), residual, stride);
  for (int r = 0; r < 8; ++r) {
    TightPlane& field = (r & 1) ? bottom : top;
    for (int c = 0; c < 8; ++c) {
      int want = 100 + r * 10 + c;
      if (r == 0 && c == 0) want = 255;
      if (r == 1 && c == 1) want = 0;
      ASSERT_EQ(field.at(r >> 1, c), want) << r << "," << c;
    }
  }
  alignas(16) unsigned char block[64];
  for (int k = 0; k < 64; ++k) block[k] = static_cast<unsigned char>(k);
  // The intra form replaces the samples instead of adding to them, so the sums left by the
  // previous call must vanish completely.
  C_PutInterlaced_Intra(top.origin(), bottom.origin(), block, stride);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) ASSERT_EQ(((r & 1) ? bottom : top).at(r >> 1, c), 8 * r + c);
}

TEST_F(BlockTransferTest, TwoReferenceAverageRoundsHalfUp) {
  struct Case {
    int a, b, expected;
  };
  // The expected value is (a + b + 1) >> 1: 0 and 255 give 256 >> 1 = 128. The sum needs more than
  // 8 bits, which the pair 255 and 255 checks.
  const Case cases[] = {{1, 2, 2}, {254, 255, 255}, {255, 255, 255}, {0, 0, 0}, {0, 255, 128}};
  for (const Case& c : cases) {
    alignas(16) unsigned char a[64];
    alignas(16) unsigned char b[64];
    std::memset(a, c.a, 64);
    std::memset(b, c.b, 64);
    TightPlane plane = ExactPlane(12, 8, 8);
    C_Block8x8Inter(plane.origin(), a, b, 12);
    for (int r = 0; r < 8; ++r)
      for (int col = 0; col < 8; ++col) ASSERT_EQ(plane.at(r, col), c.expected);
  }
}

TEST_F(BlockTransferTest, ClearAndCopyCoefficientBlocks) {
  alignas(16) short a[64];
  alignas(16) short b[64];
  // The values run from -16000 to 16193, so both signs occur and the high bytes matter as well as
  // the low ones.
  for (int k = 0; k < 64; ++k) a[k] = static_cast<short>(k * 511 - 16000);
  // The destination comes first, as in memcpy.
  C_Copy64Short(b, a);
  EXPECT_EQ(0, std::memcmp(a, b, sizeof(a)));
  C_Clear64Short(a);
  for (short value : a) ASSERT_EQ(value, 0);
}

// Coefficient block whose line n holds `value(n)` in every entry.
std::array<short, 64> Lines(int (*value)(int)) {
  std::array<short, 64> block{};
  for (int n = 0; n < 8; ++n)
    for (int c = 0; c < 8; ++c) block[8 * n + c] = static_cast<short>(value(n));
  return block;
}

TEST_F(BlockTransferTest, LineDifferenceTransforms) {
  // Equal lines give zeros in both transforms.
  auto flat = Lines([](int) { return 17; });
  alignas(16) short out[64];
  // The same block serves as both inputs, so the result does not depend on which one a line is
  // taken from.
  C_ProgressiveDiff(out, flat.data(), flat.data());
  for (short value : out) ASSERT_EQ(value, 0);
  // Even lines 10, odd lines 0: every adjacent-line difference is 10.
  auto comb = Lines([](int n) { return (n & 1) ? 0 : 10; });
  // Each even line less the odd line after it is 10 - 0 = 10. The progressive transform would give
  // zeros here, as it subtracts lines of equal parity.
  C_InterlaceDiff(out, comb.data(), comb.data());
  for (short value : out) ASSERT_EQ(value, 10);

  // Distinct line values expose the order of the output lines.
  alignas(16) short a[64];
  alignas(16) short b[64];
  for (int k = 0; k < 64; ++k) {
    // The column term k % 8 cancels when two lines are subtracted column by column, so each output
    // line is constant; mixing columns would leave a remainder.
    a[k] = static_cast<short>((k / 8) * (k / 8) + k % 8);        // line n: n*n
    b[k] = static_cast<short>(100 + 3 * (k / 8) * (k / 8) + k % 8);  // line n: 100 + 3n*n
  }
  auto lineA = [](int n) { return n * n; };
  auto lineB = [](int n) { return 100 + 3 * n * n; };
  C_ProgressiveDiff(out, a, b);
  // Lines two apart are subtracted, even lines of both blocks first and odd lines after them. The
  // first three output lines are 0 - 4 = -4, 16 - 36 = -20 and 100 - 112 = -12.
  const int progressive[8] = {lineA(0) - lineA(2), lineA(4) - lineA(6), lineB(0) - lineB(2),
                              lineB(4) - lineB(6), lineA(1) - lineA(3), lineA(5) - lineA(7),
                              lineB(1) - lineB(3), lineB(5) - lineB(7)};
  for (int k = 0; k < 64; ++k) ASSERT_EQ(out[k], progressive[k / 8]) << k;
  C_InterlaceDiff(out, a, b);
  // Adjacent lines are subtracted and the two blocks alternate, which gives -1, -3, -5, -15 and so
  // on.
  const int interlace[8] = {lineA(0) - lineA(1), lineB(0) - lineB(1), lineA(2) - lineA(3),
                            lineB(2) - lineB(3), lineA(4) - lineA(5), lineB(4) - lineB(5),
                            lineA(6) - lineA(7), lineB(6) - lineB(7)};
  for (int k = 0; k < 64; ++k) ASSERT_EQ(out[k], interlace[k / 8]) << k;

  // 16-bit wrap, no saturation.
  alignas(16) short big[64] = {};
  big[0] = 32767;
  big[16] = -32768;
  C_ProgressiveDiff(out, big, big);
  EXPECT_EQ(out[0], static_cast<short>(-1));
}

TEST_F(BlockTransferTest, MakeProgressiveRegroupsFieldsInPlace) {
  alignas(16) short a[64];
  alignas(16) short b[64];
  for (int k = 0; k < 64; ++k) {
    // Each entry holds its line number within the pair, 0 to 7 in a and 8 to 15 in b, so the
    // result shows where each line came from.
    a[k] = static_cast<short>(k / 8);
    b[k] = static_cast<short>(8 + k / 8);
  }
  C_MakeProgressive(a, b);
  for (int k = 0; k < 64; ++k) {
    ASSERT_EQ(a[k], 2 * (k / 8)) << k;
    ASSERT_EQ(b[k], 2 * (k / 8) + 1) << k;
  }
}

TEST_F(BlockTransferTest, LumaCompensateAndGrayBlock) {
  alignas(16) short in[64];
  alignas(16) short out[64];
  for (short& value : in) value = 100;
  EXPECT_EQ(C_LumaCompensate(out, in, 0), 97);  // (6400 + 31) >> 6 = 100, minus 3
  for (short value : out) ASSERT_EQ(value, 3);
  // With the flag set the mean is ignored: 128 is returned and subtracted, so 100 becomes -28.
  EXPECT_EQ(C_LumaCompensate(out, in, 1), 128);
  for (short value : out) ASSERT_EQ(value, -28);
  // Negative sums shift arithmetically: 64 x -1 -> (-64 + 31) >> 6 = -1, minus 3.
  for (short& value : in) value = -1;
  // -33 >> 6 is -1 because the shift rounds down, while a division would give 0 and a result of
  // -3. The output is -1 - (-4) = 3.
  EXPECT_EQ(C_LumaCompensate(out, in, 0), -4);
  for (short value : out) ASSERT_EQ(value, 3);

  struct Case {
    int in, expected;
  };
  // The result is the input plus 128, clipped to 0 to 255. For 32767 the sum no longer fits in 16
  // bits, so a wrapping addition would turn white into black.
  const Case cases[] = {{-128, 0}, {-129, 0}, {0, 128}, {127, 255}, {128, 255},
                        {-640, 0}, {700, 255}, {32767, 255}, {-32768, 0}};
  for (const Case& c : cases) {
    for (short& value : in) value = static_cast<short>(c.in);
    C_MakeGrayBlock(out, in);
    for (short value : out) ASSERT_EQ(value, c.expected) << c.in;
  }
}

TEST_F(BlockTransferTest, MemsetFillsLowByteAndReturnsDestination) {
  unsigned char buffer[32];
  std::memset(buffer, 1, sizeof(buffer));
  // Only the low byte of the fill value counts, so 0x1280 writes 0x80. The offset of 4 leaves
  // marked bytes on both sides of the 20 that are filled.
  EXPECT_EQ(C_memset(buffer + 4, 0x1280, 20), buffer + 4);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(buffer[i], (i >= 4 && i < 24) ? 0x80 : 1) << i;
  EXPECT_EQ(C_memset(buffer, 9, 0), buffer);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(C_memset(buffer, 9, -5), buffer);  // a negative length fills nothing
  EXPECT_EQ(buffer[0], 1);
}

// Row copies end with their last byte whatever the count; 0 writes nothing.
TEST_F(BlockTransferTest, CopyPixelsCopiesEveryByte) {
  uint8_t source[23];
  // Adding one keeps zero out of the source, so a copied byte can be told from an untouched one.
  for (int i = 0; i < 23; ++i) source[i] = static_cast<uint8_t>(i + 1);
  // The counts fall on and between multiples of 4. The largest is 22 of 23, so at least one byte
  // after the copied ones is left to show an overrun.
  for (int count : {0, 1, 3, 4, 7, 16, 22}) {
    uint8_t destination[23] = {};
    C_Copy_pixels(destination, source, count);
    for (int i = 0; i < 23; ++i) {
      ASSERT_EQ(destination[i], i < count ? source[i] : 0) << "count " << count << " byte " << i;
    }
  }
}

}  // namespace
