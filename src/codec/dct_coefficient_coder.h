// Coefficient coding of the DCT road: the AC levels of every kept 8x8 block
// become binary decisions (run lengths, magnitudes and signs against the
// frame's coefficient-use map), one decision buffer per plane, and the DC
// values of all planes, predicted from their neighbours, are coded in one
// bit-array coder run. Every context number here is part of the stream
// format: the remote decoder reads the same decisions in the same order.
//
// Block walk of both coders: luma blocks in vertical pairs (for each pair of
// block rows, for each block column, the upper block then the lower one),
// then the U blocks and the V blocks in raster order. Records and level
// blocks are indexed in raster order, luma first, then U, then V.
#ifndef CODEC_DCT_COEFFICIENT_CODER_H
#define CODEC_DCT_COEFFICIENT_CODER_H

#include <cstdint>

#include "codec/arith_coder.h"

struct _CodecInstanceStruct;
struct DCTBlockStruct;

// A plane's AC decisions are coded as they are made, into the plane's
// buffer of kACDecisionBufferBytes. A plane may make at most
// kACDecisionLimitBytes / 2 decisions (the test comes after each block, so
// one more block's decisions are made too); the coded bytes never pass
// 2 bytes a decision, so the buffer holds them; the head is spare room.
constexpr int kACDecisionHeadBytes = 128;
constexpr int kACDecisionLimitBytes = 1920000;
// Most decisions one block can make: 63 positions, each an end-of-block
// decision, a run end, 14 magnitude pairs and their stop, and a sign (with
// room to spare for the run decisions).
constexpr int kACBlockDecisionsMax = 2079;
constexpr int kACDecisionBufferBytes =
    kACDecisionHeadBytes + kACDecisionLimitBytes + 2 * kACBlockDecisionsMax;

// Block geometry of one plane.
struct DCTPlaneBlocks {
  int first;    // index of the plane's first record and level block
  int perRow;   // blocks per row
  int rows;     // block rows
};

// The three planes of an instance: chroma half width and height (4:2:0,
// colorFormat 0), half width (4:2:2, 1), quarter width (4:1:1, 2) or full
// size (4:4:4, 3).
void DCTPlaneGeometry(const _CodecInstanceStruct* instance, DCTPlaneBlocks planes[3]);
// The same for a picture of width x height in colorFormat.
void DCTPlaneGeometry(int width, int height, int colorFormat, DCTPlaneBlocks planes[3]);

// Blocks of the three planes together: the records and level blocks both
// coders walk, and so the entries of the frame's DC room.
int DCTBlockCount(int width, int height, int colorFormat);

// Appends the decisions of one block's AC levels (raster order,
// sign-magnitude) at *out, advancing it, and returns the block's count: one
// more than the scan position of its last non-zero level, 1 when there is
// none. a is the end-of-block context base, n (1..64) the scan positions in
// use, use the frame's coefficient-use map in scan order.
int C_Code_AC3(int a, int n, const int16_t* levels, uint16_t** out, const uint16_t* use);

// Codes the decisions of the kept blocks of plane (0 Y, 1 U, 2 V) into the
// stream's buffer (one coder run, flushed) and stores each block's count.
// The stream's byte position ends at the last coded byte. Returns 0, or 1
// after logging "stream overflow" when the plane's decisions outgrow
// kACDecisionLimitBytes / 2. dcs, when given, holds DCTBlockCount entries
// and receives the DC (level 0) of each kept block of the plane, indexed as
// the records: read here with the rest of the block, Encode_DC then takes
// them from this small array, not from level blocks long out of the cache.
int Encode_AC(_CodecInstanceStruct* instance, int plane, int n, CodecBitStream* stream,
              int16_t* dcs = nullptr);

// Codes one DC value against its prediction into a running coder.
void AC3_CodeDC(int dc, int prediction, ACBitCoder* coder, int intra);

// The DC prediction of the block at record (column, row of its plane).
int PredictDC(const DCTBlockStruct* record, int column, int row, int blocksPerRow, int frameType);

// Codes the DC values of every kept block of the three planes into stream
// (one coder run, flushed) and stores them in the records. end bounds the
// stream's buffer. Returns 0, or 1 when the coded bytes would pass end.
// dcs, when given, holds the DC of every kept block as Encode_AC leaves it
// for the three planes (indexed as the records, which must then be the
// instance's); otherwise the DCs are read from the level blocks.
int Encode_DC(_CodecInstanceStruct* instance, DCTBlockStruct* records, CodecBitStream* stream,
              const uint8_t* end, const int16_t* dcs = nullptr);

#endif  // CODEC_DCT_COEFFICIENT_CODER_H
