// Spiral (ring by ring) 3x3 smoothing of square blocks, its quadtree driver
// over a map of block sizes per 2x2 cell, and the picture-wide blur that
// halves, smooths, enlarges and blends back by distance from each tile's
// centre. The coder does not use them. The smoothing kernel throughout is
// (diagonals + 2 x direct neighbours + 4 x centre) >> 4; 16-bit pictures
// hold a pixel times 256.
#ifndef CODEC_SPIRAL_FILTERS_H
#define CODEC_SPIRAL_FILTERS_H

#include <cstdint>

struct DCTBlockStruct;

// Block-size level (1, 2, 3 for 2, 4, 8 pixels) per 2x2 cell, row stride
// plane width / 2. Nothing writes it: it holds zeros.
constexpr int kRangMapBytes = 563200;
extern uint8_t Rang_Map[kRangMapBytes];

void Spiral_Filter_One_Turn(int32_t* ring, int side, int stride);
void Spiral_Filter_Down(int32_t* ring, int side, int smallest, int stride);
void Spiral_Filter_Up(int32_t* ring, int side, int largest, int stride);
// Smooths the n x n block at position (n even, one pixel of border read).
void Spiral_Filter(uint8_t* position, int stride, int n);

void Spiral_Filter_One_Turn_Short(int16_t* ring, int side, int stride);
void Spiral_Filter_Down_Short(int16_t* ring, int side, int smallest, int stride);
void Smart_Filter_Short(const int16_t* values, int position, int stride, int16_t** cursor);
void Smart_Filter_Short_ret(int16_t* values, int position, const int16_t** cursor);
void Spiral_Filter_Short(int x, int y, int level, int16_t* plane, int width, int height);
void Copy_Source(int x, int y, int level, uint16_t* smooth, const uint8_t* plane, int width, int height, int tileMask);

// The picture-wide blur (working pictures from the heap, sized from the
// plane); returns the tile mask.
int Filter_Total_Buffer(uint8_t* plane, int width, int height, int tileMask);
void Expand_Buffer(uint16_t* output, uint16_t* input, int w, int h);
int Copy_Source_2(const uint16_t* smooth, uint8_t* plane, int width, int height, int tileMask);
int Value_from_distance(int x, int y, int centre, int edge, int tileMask);
// Squared distance of (x, y) from the centre of its tile.
int TileDistanceSquared(int x, int y, int tileMask);

void FilterBlockA_New_plus_Spiral(DCTBlockStruct* record, uint8_t* position, int W8, int H8, int column, int row);

#endif  // CODEC_SPIRAL_FILTERS_H
