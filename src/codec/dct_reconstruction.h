// The encoder's reconstruction of the frame it just coded, exactly as the
// remote decoder will rebuild it: dequantise, invert, put (or add to the
// prediction), and run the in-loop filters block by block in a fixed walk.
// The rebuilt picture is the next reference.
#ifndef CODEC_DCT_RECONSTRUCTION_H
#define CODEC_DCT_RECONSTRUCTION_H

#include <cstdint>

#include "codec/codec_instance.h"
#include "codec/dct_block.h"

// Plane geometry of the DCT road: luma width x height; chroma by colorFormat
// (0: W/2 x H/2, 1: W/2 x H, 2: W/4 x H, other: W x H).
struct CodecPlaneSize {
  int width;
  int height;
};
CodecPlaneSize CodecPlaneGeometry(const _CodecInstanceStruct* instance, int plane);
// The number of 8x8 blocks of a plane.
int CodecPlaneBlocks(const _CodecInstanceStruct* instance, int plane);

// Mirrors three lines above and below each plane, then reconstructs planes
// 0, 1 and 2 into Y, U and V. mode is not read. Returns 0.
int FastDCTReconstruct(_CodecInstanceStruct* instance, uint8_t* y, uint8_t* u, uint8_t* v, int mode);
// Reconstructs and filters every block of one plane (0 luma, 1 U, 2 V).
int FastDCTReconstructComponent(_CodecInstanceStruct* instance, int plane, uint8_t* y, uint8_t* u, uint8_t* v);
// The dequantised coefficients of one coded block of a decoded frame: fills
// out (64 values, raster order) for the block at index (column c, row r) of
// plane and returns the count of scan positions it holds (1..64). Called in
// the reconstruction's block order, once per block that is rebuilt from
// coefficients.
using DCTBlockSource = int(void* context, int plane, int index, int c, int r, DCTBlockStruct* record,
                           int16_t* out);
// FastDCTReconstructComponent with the coefficients taken from source (null:
// the instance's quantised levels, as the encoder keeps them).
int DCTReconstructComponent(_CodecInstanceStruct* instance, int plane, uint8_t* y, uint8_t* u, uint8_t* v,
                            DCTBlockSource* source, void* context);
// Mirrors the three lines above and below each of the three planes.
void MirrorFrameBorders(_CodecInstanceStruct* instance, uint8_t* y, uint8_t* u, uint8_t* v);

// Positions 1..63 from sign-magnitude to signed; returns one more than the
// last non-zero position, or 1 when there is none.
int FastRestoreCoeffs(const int16_t* levels, int16_t* output);

// Mirrors lines -1..-3 and h..h+2 of a plane from lines 1..3 and h-2..h-4.
void MirrorPlaneBorders(uint8_t* plane, int width, int height, bool top);

#endif  // CODEC_DCT_RECONSTRUCTION_H
