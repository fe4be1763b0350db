// The bitmap font and its text routines: the glyph table, where shadow and
// letter land, and clipping to the picture.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/bitmap_font.h"
#include "picture_oracle.h"

using klv_test::ExactBuffer;

namespace {

bool GlyphBit(unsigned char character, int row, int column) {
  if (row < 0 || row > 7 || column < 0 || column > 7) return false;
  return (font8x8[static_cast<size_t>(character) * 8 + static_cast<size_t>(row)] >> column) & 1;
}

TEST(BitmapFont, GlyphTable) {
  const uint8_t a[8] = {0x07, 0x0F, 0x1B, 0x33, 0x7F, 0x63, 0x77, 0x00};
  EXPECT_EQ(0, std::memcmp(&font8x8['A' * 8], a, 8));
  for (int code = 0; code < 256; ++code) {
    int bits = 0;
    for (int r = 0; r < 8; ++r) bits += font8x8[static_cast<size_t>(code) * 8 + static_cast<size_t>(r)] != 0;
    if (code >= 33 && code <= 127)
      EXPECT_GT(bits, 0) << code;
    else
      EXPECT_EQ(bits, 0) << code;
  }
  for (int r = 0; r < 8; ++r) EXPECT_EQ(font8x8[127 * 8 + static_cast<size_t>(r)], (r & 1) ? 0xAA : 0x55);
}

// "AB" at (10, 20): each glyph's shadow (16) at its cell, its letter (240)
// one up and one left; a space advances without drawing.
TEST(BitmapFont, ShadowAndLetterPlacement) {
  const int w = 64, h = 40;
  ExactBuffer plane(static_cast<size_t>(w) * h, 100);
  const char* text = "A B";
  EXPECT_EQ(PrintLineDX(text, plane.data(), 10, 20, w, w, h), text + 3);
  for (int row = 0; row < h; ++row)
    for (int column = 0; column < w; ++column) {
      int expect = 100;
      for (int n : {0, 2}) {
        const unsigned char c = static_cast<unsigned char>(text[n]);
        const int cell = 10 + 9 * n;
        if (GlyphBit(c, row - 20, column - cell)) expect = 16;
      }
      for (int n : {0, 2}) {
        const unsigned char c = static_cast<unsigned char>(text[n]);
        const int cell = 10 + 9 * n;
        if (GlyphBit(c, row - 19, column - cell + 1)) expect = 240;
      }
      ASSERT_EQ(plane[static_cast<size_t>(row) * w + column], expect) << row << "," << column;
    }
  // The letter of "B" (third cell, column 28) starts at column 27, row 19.
  EXPECT_EQ(plane[19 * w + 27 + 1], GlyphBit('B', 0, 1) ? 240 : 100);

  ExactBuffer untouched(static_cast<size_t>(w) * h, 100);
  EXPECT_EQ(*PrintLineDX("", untouched.data(), 10, 20, w, w, h), '\0');
  EXPECT_EQ(untouched.Copy(), std::vector<uint8_t>(untouched.size(), 100));
}

// Planes allocated to exactly their pixels: text at the corners, past the
// right and bottom edges and left of the plane writes nothing outside
// (AddressSanitizer), and the visible part is still drawn.
TEST(BitmapFont, TextIsClippedToThePlane) {
  const int w = 40, h = 12;
  struct Case {
    int x, y;
    bool drawsSomething;
  };
  const Case cases[] = {{0, 0, true}, {w - 5, 3, true}, {w + 3, 3, false}, {-20, 2, true},
                        {5, h - 3, true}, {5, h + 2, false}, {5, -9, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    ExactBuffer plane(static_cast<size_t>(w) * h, 100);
    const char* text = "WWWWWWWW";
    EXPECT_EQ(PrintLineDX(text, plane.data(), c.x, c.y, w, w, h), text + 8);
    EXPECT_EQ(plane.Copy() != std::vector<uint8_t>(plane.size(), 100), c.drawsSomething);
    ExactBuffer other(static_cast<size_t>(w) * h, 100);
    PrintLineDX2(text, other.data(), c.x, c.y, w, w, h);
    PrintLineDXBack(text, other.data(), c.x, c.y, w, w, h);
    PrintLineDXBlend(text, other.data(), c.x, c.y, w, w, h, 8);
    ExactBuffer packed(2 * static_cast<size_t>(w) * h, 100);
    PrintLineDX422(text, packed.data(), c.x, c.y, 2 * w, w, h);
    PrintLineDXBack422(text, packed.data(), c.x, c.y, 2 * w, w, h);
  }
}

TEST(BitmapFont, BlendAndPackedForms) {
  const int w = 9;
  struct Case {
    int alpha;
    uint8_t value, background, expect;
  };
  const Case cases[] = {{16, 240, 16, 240}, {0, 240, 16, 16}, {8, 240, 16, 128}};
  for (const Case& c : cases) {
    ExactBuffer cell(static_cast<size_t>(w) * 8, c.background);
    PrintCharDXBlend(127, cell.data(), w, c.value, c.alpha);
    EXPECT_EQ(cell[0], c.expect) << c.alpha;  // row 0 of 127 is 0x55: column 0 set
    EXPECT_EQ(cell[1], c.background);
  }
  ExactBuffer plane(static_cast<size_t>(w) * 16, 7);
  PrintCharDX2('A', plane.data(), w, 200);
  for (int r = 0; r < 16; ++r)
    for (int column = 0; column < 8; ++column)
      ASSERT_EQ(plane[static_cast<size_t>(r) * w + column], GlyphBit('A', r / 2, column) ? 200 : 7);
  ExactBuffer packed(18 * 16, 7);
  PrintCharDX422('A', packed.data(), 18, 200);
  for (int r = 0; r < 16; ++r)
    for (int column = 0; column < 9; ++column) {
      ASSERT_EQ(packed[static_cast<size_t>(r) * 18 + 2 * column], GlyphBit('A', r / 2, column) ? 200 : 7);
      ASSERT_EQ(packed[static_cast<size_t>(r) * 18 + 2 * column + 1], 128);
    }
  ExactBuffer none(static_cast<size_t>(w) * 8, 50);
  PrintLineDXBlend("A", none.data(), 1, 1, w, w, 8, -1);
  EXPECT_EQ(none.Copy(), std::vector<uint8_t>(none.size(), 50));
}

}  // namespace
