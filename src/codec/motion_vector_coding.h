// The motion section of predicted and refresh frames (chunks 16 to 20) and
// the upkeep of the motion records around it.
//
// Blocks with identical motion are gathered into square clusters of 2x2,
// 4x4 or 8x8 blocks that send their motion once. The writer walks the
// blocks column by column and codes, for each block no earlier cluster
// covers, its flags, its cluster level and one or two vectors, each
// against the rounded mean of its left and upper neighbours, into five
// bit-array coder runs:
//
//   chunk 16  signs        the sign of each non-zero difference
//   chunk 17  choices      per vector: against zero (1) or the prediction (0)
//   chunk 18  horizontal   class and bits of each horizontal difference
//   chunk 19  vertical     class and bits of each vertical difference
//   chunk 20  block flags  secondVector, refSelect, cluster level
//
// Each chunk is stored raw: its size word (bit 15 set, half the payload
// length rounded up to even) and the coder's complete output. The reader
// repeats the walk with the same contexts and expands each cluster into all
// its records as it goes. Every context number and rounding rule here is
// part of the stream format the remote decoder reads.
#ifndef CODEC_MOTION_VECTOR_CODING_H
#define CODEC_MOTION_VECTOR_CODING_H

#include <cstdint>

#include "codec/arith_coder.h"
#include "codec/motion_block.h"

struct _CodecInstanceStruct;

// Chunk ids of the motion section, in stream order.
constexpr int kMotionSignsChunk = 16;
constexpr int kMotionChoicesChunk = 17;
constexpr int kMotionHorizontalChunk = 18;
constexpr int kMotionVerticalChunk = 19;
constexpr int kMotionFlagsChunk = 20;
constexpr int kMotionSubStreams = 5;

// One work stream of the writer, taken from the arena for every call: the
// largest raw chunk plus room for the padding byte of an odd length. Coder
// output beyond the largest chunk is counted, never written, and makes the
// section an overflow, so no vector field can run a stream past its end.
constexpr int kMotionStreamBytes = 65534 + 5;

// The record that stands in for a missing left or upper neighbour: both
// vectors zero, clusterLevel 1, secondVector 0, refSelect 0.
MotionBlockStruct MotionDefaultNeighbour();

// The prediction of one component from two neighbour components: their
// mean about 4096, halves rounded away from zero. Inline: the section's
// writer and reader take it twice a vector. For d < 0, -((1 - d) >> 1) is
// d >> 1 (the shift rounds down), so one shift serves both signs with the
// sign test added in, not branched on: the sign of d is as often one as the
// other where the motion is small.
// With s = a + b = d + 8192 that is (s + (s >= 8192)) >> 1 (adding twice
// 4096 before the shift adds 4096 after it): the offsets need not be taken
// off and put back.
inline int MotionPredictComponent(int a, int b) {
  const int s = a + b;
  return (s + (s >= 2 * kMotionZero ? 1 : 0)) >> 1;
}

// Side in blocks of the group a cluster level covers: 1, 2, 4, 8.
inline int MotionClusterSide(int level) { return 1 << level; }

// Copies the first record's vectors, secondVector and refSelect into the
// other records of its side x side group that lie in the picture (w8 x h8
// records) and sets their clusterLevel to 0. Each record reached is marked:
// in map (one byte per block, row by row) when map is given, with the count
// of the group's blocks from it to the group's right end in its row (itself
// included, so never 0), else in its visitMark.
void MotionSpreadCluster(MotionBlockStruct* records, int w8, int h8, int column, int row, int side,
                         uint8_t* map);

// ---------------------------------------------------------------------------
// Writer.
// ---------------------------------------------------------------------------

// Marks every complete 2x2, 4x4 and 8x8 group of equal records (vx is
// compared only outside the pseudo-vector mode) as a cluster in its first
// record (clusterLevel and the cluster vector). Returns 1.
int ClusterMV(_CodecInstanceStruct* instance);

// Codes one vector against the prediction (px, py) into the four running
// coders of the section (four distinct coders).
void AC3_CodeVector(int vx, int vy, int px, int py, ACBitCoder* signs, ACBitCoder* choices,
                    ACBitCoder* xMagnitudes, ACBitCoder* yMagnitudes);

// Writes chunks 16 to 20 at dst and returns their total size, size words
// included; dst needs room for 5 x 65536 bytes. A sub-stream too long for a
// chunk (more than 65534 bytes) is not stored and adds 700000 to the
// result; when the arena cannot give the work streams the result is 700000
// alone (logged once per instance) and nothing is written. mode is not
// used. The records' cluster levels and cluster vectors are re-derived
// (outside the pseudo-vector mode); nothing else in them changes.
int StoreMV(_CodecInstanceStruct* instance, uint8_t* dst, int mode);

// ---------------------------------------------------------------------------
// Record upkeep.
// ---------------------------------------------------------------------------

// Clears secondVector, refSelect, obmcLuma and obmcChroma in every record.
void ResetMotionTable(_CodecInstanceStruct* instance);
// ResetMotionTable() for the records the macroblock search
// (MVSearchLoopFast16x16) does not reach: enough before a frame whose
// search starts with it, as that search clears the same flags of every
// record it reaches.
void ResetMotionTableOutsideMacroblocks(_CodecInstanceStruct* instance);

// Expands every cluster into all of its records (first and second vector,
// secondVector, refSelect) and makes the second vector of every record
// without one equal to its first. banded selects the band split of the
// multi-processor configuration; the result is that of one pass. Returns 0.
int MVPrepare(_CodecInstanceStruct* instance, int banded);

// Expands the clusters whose first record lies in block rows
// firstRow..endRow - 1. Returns 0.
int MVPreparePart(_CodecInstanceStruct* instance, int firstRow, int endRow);

// Resets the vectors of every cluster (or single block) whose luma blocks
// are mostly intra; returns the number of clusters reset. Nothing calls it.
int OptimizeMV(_CodecInstanceStruct* instance);

// *out = the mean of the 4 x h bytes at src (rows stride apart), rounded:
// (sum + 2h) / (4h). Nothing calls it.
void Get_Aver_4xh_(int* out, const uint8_t* src, int stride, int h);

// ---------------------------------------------------------------------------
// Reader.
// ---------------------------------------------------------------------------

// Decodes one vector against the prediction (px, py), the mirror of
// AC3_CodeVector. Returns 1, or 0 when the decisions cannot come from the
// writer (a class beyond any 16-bit difference, or a component outside the
// 16-bit range); *vx and *vy are then left alone.
int AC3_DecodeVector(int* vx, int* vy, int px, int py, ACBitCoder* signs, ACBitCoder* choices,
                     ACBitCoder* xMagnitudes, ACBitCoder* yMagnitudes);

// Reads chunks 16 to 20 from src (no byte at or past end is read) into the
// records, expanding every cluster, and returns the bytes the five chunks
// occupy, size words included. A malformed section (a chunk longer than the
// input, a sub-stream that runs dry, impossible decisions) or an arena
// without room for a coded chunk's expansion gives 0; the records are then
// partly rewritten, never outside the picture's records.
//
// Flat blocks of the pseudo-vector mode: the block's luma goes to vy; blocks
// at an even column and row carry their own U and V (vx2, vy2), the others
// get the U and V last sent; vx becomes 4096 and secondVector 0.
int RestoreMV(_CodecInstanceStruct* instance, const uint8_t* src, const uint8_t* end);

#endif  // CODEC_MOTION_VECTOR_CODING_H
