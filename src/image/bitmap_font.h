// Text drawn straight into pictures with a fixed 8 x 8 bitmap font: light
// letters over a dark drop shadow, in an 8-bit plane or in the luma bytes
// of a packed 4:2:2 (Y0, U, Y1, V) picture.
//
// Each character takes a cell 9 pixels wide (8 of glyph, 1 of spacing) and
// 8 rows high (16 for the double-height forms). The line routines clip
// every pixel to the picture they are given (width x height pixels):
// nothing is written outside it, and characters whose cell starts beyond
// the right edge are dropped.
#ifndef IMAGE_BITMAP_FONT_H
#define IMAGE_BITMAP_FONT_H

#include <array>
#include <cstdint>

// 256 glyphs of 8 rows, indexed by character code x 8 + row (row 0 at the
// top). Bit b of a row is column b of the cell (bit 0 leftmost). Codes 33
// to 126 hold the printable characters, 127 a checkerboard; the others are
// blank.
extern const std::array<uint8_t, 2048> font8x8;

// Draws `text` with its first cell at column x, row y of an 8-bit plane:
// the shadow (16) at the glyph's pixels, the letter (240) one pixel up and
// to the left. Returns the position of the text's terminating zero.
const char* PrintLineDX(const char* text, uint8_t* plane, int x, int y, int stride, int width, int height);
// As PrintLineDX, blended with alpha in 1/16 (alpha < 0 draws nothing;
// above 16 counts as 16).
const char* PrintLineDXBlend(const char* text, uint8_t* plane, int x, int y, int stride, int width,
                             int height, int alpha);
// Double height: shadow 0, letter 255.
const char* PrintLineDX2(const char* text, uint8_t* plane, int x, int y, int stride, int width, int height);
// The last character at column x, each earlier one 9 pixels further left;
// shadow 0, letter 255.
const char* PrintLineDXBack(const char* text, uint8_t* plane, int x, int y, int stride, int width,
                            int height);
// Packed 4:2:2 forms (x in pixels, 18 bytes per character): shadow 0,
// letter 255, double height, the chroma bytes of every row of the cell set
// to 128.
const char* PrintLineDX422(const char* text, uint8_t* picture, int x, int y, int stride, int width,
                           int height);
const char* PrintLineDXBack422(const char* text, uint8_t* picture, int x, int y, int stride, int width,
                               int height);

// One glyph with its top-left pixel at `cell`; the caller keeps the cell
// inside the plane.
void PrintCharDX(unsigned char character, uint8_t* cell, int stride, uint8_t value);
// Every set pixel p becomes (alpha x value + (16 - alpha) x p) >> 4.
void PrintCharDXBlend(unsigned char character, uint8_t* cell, int stride, uint8_t value, int alpha);
// Every glyph row on two plane rows.
void PrintCharDX2(unsigned char character, uint8_t* cell, int stride, uint8_t value);
// 16 rows of a packed 4:2:2 picture: glyph row r / 2 on row r, a set pixel
// in column c writes byte 2c, bytes 1, 3, ..., 17 of every row become 128.
void PrintCharDX422(unsigned char character, uint8_t* cell, int stride, uint8_t value);

#endif  // IMAGE_BITMAP_FONT_H
