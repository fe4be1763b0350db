// A smoother reconstruction of a ZUNL4 plane, beside the coder's own
// (which spreads each coded region's 8x8 values over its cells, nearest
// neighbour, CodeResidual_ZUNL4_Z_IDCT_Scale_Up). Nothing in the coder or
// the decoder calls it: a stream's reconstruction is the coder's.
//
// The residual is held as a 16-bit image of the plane's size, each coded
// region's values spread over its cells and skipped regions 0. From the
// largest coded level L down to 4, every piece of level L of a coded region
// (the region itself, or a square of level L inside a larger one, clipped
// at the plane's edges) is split into its level L - 1 children (those whose
// corner lies in the plane): each child's 8x8 values are the piece's
// bilinear surface at the child cells' centres. The surface passes through
// the piece's cell values at their cells' centres and, one cell beyond each
// edge, through the edge samples; a corner beyond two edges is the sum of
// the two edge samples next to it less the corner cell (so where one edge
// repeats the piece's own cells, the corner is the other edge's sample).
// An edge sample is
// the rounded (halves up) mean of the image's samples just outside the
// edge along that cell (a skipped neighbour's are 0); at the plane's border
// and where the piece's blockMap entry is not 3 while the neighbour's is
// 3, it is the piece's own outer cell value. Child values round to the
// nearest (halves up). All pieces of one level are split from the image as
// the previous level left it. Regions of level 3 keep their values. At the
// end the image is added to the plane over every coded region, each sum
// clipped to 0..255.
#ifndef CODEC_ZUNL4_RESCALE_H
#define CODEC_ZUNL4_RESCALE_H

#include <cstdint>

struct _CodecInstanceStruct;

// The 16-bit residual image the rescale works on and what an edge needs to
// know of the plane (the instance's blockMap and chroma layout, the luma
// flag).
struct Zunl4RescaleImage {
  const int16_t* values;  // width x height, rows without gaps
  int width, height;
  const _CodecInstanceStruct* instance;
  int luma;
};

// A piece of a coded region at one level: its top-left corner, its size
// clipped to the plane (multiples of 8) and its 8x8 cell values.
struct Zunl4RescalePiece {
  int x, y, w, h;
  int16_t cells[64];
};

// The eight edge samples of a piece (one per cell row for the left and
// right edges, one per cell column for the top and bottom ones).
void CodeResidual_ZUNL4_Z_Rescale_Left_Edge(const Zunl4RescaleImage& image, const Zunl4RescalePiece& piece,
                                            int16_t edge[8]);
void CodeResidual_ZUNL4_Z_Rescale_Right_Edge(const Zunl4RescaleImage& image, const Zunl4RescalePiece& piece,
                                             int16_t edge[8]);
void CodeResidual_ZUNL4_Z_Rescale_Top_Edge(const Zunl4RescaleImage& image, const Zunl4RescalePiece& piece,
                                           int16_t edge[8]);
void CodeResidual_ZUNL4_Z_Rescale_Bottom_Edge(const Zunl4RescaleImage& image, const Zunl4RescalePiece& piece,
                                              int16_t edge[8]);

// Reconstructs a plane of width x height (stride width) from its region map
// and coefficient planes (coefficient i of coded region k at
// coefficients[i * distance + k], scan positions above K as 0), as above.
// work holds 2 x width x height 16-bit values.
void CodeResidual_ZUNL4_Z_Rescale(const _CodecInstanceStruct* instance, const uint8_t* map,
                                  const int16_t* coefficients, int distance, int K, uint8_t* plane, int width,
                                  int height, int luma, int16_t* work);

#endif  // CODEC_ZUNL4_RESCALE_H
