// Block-wise motion-compensated prediction of predicted frames: for every
// 8x8 luma block and its chroma block the reference is copied or
// interpolated at half-pel precision at the block's vector (or its two
// field vectors, or two vectors averaged over both references), and the
// seams towards the left and upper neighbours are smoothed where they moved
// differently. The encoder and the remote decoder build the same bytes.
//
// Vectors are half-pel luma units plus 4096 (motion_block.h). A component
// v moves a block at plane coordinate p to p + ((v >> 1) - 2048) + (v & 1);
// the half-pel kernel of entry HalfPelEntry(vx, vy) then averages with the
// sample to the left, above, or both. Chroma components are (v >> 1) + 2048
// of the luma ones, in 4:2:2 vertically too. Reference planes have stride
// equal to their width and no horizontal margin: a position left of column
// 0 reads the end of the row above.
//
// The frame builder itself is the dispatch pointer ConstrApprNew
// (codec/approximation.h).
#ifndef CODEC_BLOCK_PREDICTION_H
#define CODEC_BLOCK_PREDICTION_H

#include <cstdint>

#include "codec/motion_block.h"

struct _CodecInstanceStruct;

// Builds the block rows firstRow..endRow-1 (rows of 8 luma lines) into the
// three planes, blocks in raster order. 1 when a block of the band is left
// (wholly or in part) to the overlapped-block builder, else 0; 0 and
// nothing written for a colour format other than 4:2:0 and 4:2:2. In 4:2:2
// both chroma planes are cleared first.
int C_ConstrApprNewHalf(_CodecInstanceStruct* instance, int firstRow, int endRow, uint8_t* predY,
                        uint8_t* predU, uint8_t* predV);

// Builds the one block at block column bx, block row by from record (its own
// entry in motionBlocks: the left and upper neighbours are read at the
// entries before it), luma at planeY + lumaOffset, chroma at planeU/planeV +
// chromaOffset, with the plane strides. The caller passes that block's
// offsets: ConstrOutBlockOffsets gives them. Returns 1 when the block
// carries an overlapped-block mark, else 0. The motion search calls it per
// block when it predicts while searching (fastPrediction).
int Constr1_OutBlock(_CodecInstanceStruct* instance, int bx, int by, uint8_t* planeY, uint8_t* planeU,
                     uint8_t* planeV, int lumaOffset, int chromaOffset, MotionBlockStruct* record);
void ConstrOutBlockOffsets(const _CodecInstanceStruct* instance, int bx, int by, int* lumaOffset,
                           int* chromaOffset);

// Builds only the luma plane, or only the chroma planes (4x4 chroma blocks
// as in 4:2:0 whatever the format), by the same rules.
void ConstrApprLumaOnly(_CodecInstanceStruct* instance, uint8_t* planeY);
void ConstrApprChromaOnly(_CodecInstanceStruct* instance, uint8_t* planeY, uint8_t* planeU, uint8_t* planeV);

// One-block fetchers. (x, y) is the block's position in the plane, dst the
// destination with its stride. CookBlock8x8 reads luma plane ref;
// CookBlock4x4U/V a chroma plane of width width/2 with chroma components;
// iCookBlock8x4 one field (every other line) of an 8x8 block from ref;
// iCookBlock8x8_i averages refY at (vx1, vy1) with ref2Y at (vx2, vy2);
// iCookBlock4x4U_i/V_i average refU/V at (cx1, cy1) with ref2U/V at
// (cx2, cy2).
void CookBlock8x8(_CodecInstanceStruct* instance, uint8_t* dst, const uint8_t* ref, int vx, int vy, int x,
                  int y, int dstStride);
void CookBlock4x4U(_CodecInstanceStruct* instance, uint8_t* dst, const uint8_t* ref, int cx, int cy, int x,
                   int y, int dstStride);
void CookBlock4x4V(_CodecInstanceStruct* instance, uint8_t* dst, const uint8_t* ref, int cx, int cy, int x,
                   int y, int dstStride);
void iCookBlock8x4(_CodecInstanceStruct* instance, uint8_t* dst, const uint8_t* ref, int vx, int vy, int x,
                   int y, int dstStride);
void iCookBlock8x8_i(_CodecInstanceStruct* instance, uint8_t* dst, int vx1, int vy1, int vx2, int vy2, int x,
                     int y, int dstStride);
void iCookBlock4x4U_i(_CodecInstanceStruct* instance, uint8_t* dst, int cx1, int cy1, int cx2, int cy2, int x,
                      int y, int dstStride);
void iCookBlock4x4V_i(_CodecInstanceStruct* instance, uint8_t* dst, int cx1, int cy1, int cx2, int cy2, int x,
                      int y, int dstStride);

// Whether the left (X) or top (Y) seam of block (bx, by) may be filtered
// under the rolling refresh's rules (0 at bx = 0, respectively by = 0).
int FILTER_X_ON(const _CodecInstanceStruct* instance, int bx, int by);
int FILTER_Y_ON(const _CodecInstanceStruct* instance, int bx, int by);

// True when every sample the frame builder (and the overlapped-block
// builder, for marked blocks) would read from the references lies within
// rows -31..height+30 of its plane. On failure *badBx, *badBy (when not
// null) name the first block in raster order that would leave them. The
// decoding road checks this before building, since its vectors come from
// the stream; the encoder's own search keeps within the margins.
bool PredictionFetchesInMargins(const _CodecInstanceStruct* instance, int* badBx, int* badBy);

#endif  // CODEC_BLOCK_PREDICTION_H
