// Motion search of predicted and refresh frames: the thresholds derived from
// the quantiser and the rate, the macroblock search over row bands (with the
// field, two-reference and mean-adjusted modes), the two-reference pair
// search, the 8x8 split, the 32x32 regions and their merge, the pseudo
// vectors of refresh frames, and the order in which the frame coder runs
// them.
//
// Every search reads and writes the instance's motion records
// (MotionBlockStruct, codec/motion_block.h) and nothing shared: one instance
// per slice thread, no lock. Vectors are biased half-sample values (4096,
// 4096 is no motion); while a vector is being searched it holds 0xFFFF in
// both components, which a finished search never leaves.
#ifndef CODEC_MOTION_SEARCH_H
#define CODEC_MOTION_SEARCH_H

#include <cstdint>

#include "codec/motion_block.h"

struct _CodecInstanceStruct;

// The error of a candidate or block that has no legal vector.
constexpr int32_t kSearchIllegalError = 1048576;

// Thresholds of one frame's search, from the quantiser Q, the bitrate, the
// frame rate and the slice size.
struct SearchThresholds {
  float frameBits;        // F: (bitrate << 10) / frame rate, single precision
  double macroblockBits;  // M: 0.3 F / macroblocks of the slice
  int32_t L;   // vector threshold and bias, 10..128
  int32_t T;   // 8x8 threshold
  int32_t P;   // split penalty
  int32_t LR;  // region threshold, 10..128
};
SearchThresholds ComputeSearchThresholds(const _CodecInstanceStruct* instance);

// The builder of one 8x8 block's prediction (and of its chroma) into the
// reconstruction planes, from the block's record and its neighbours'. The
// macroblock search calls it block by block while `fastPrediction` is set;
// its result is not used.
using BlockPredictionFn = int(_CodecInstanceStruct* instance, int bx, int by, uint8_t* reconY,
                              uint8_t* reconU, uint8_t* reconV, int lumaOffset, int chromaOffset,
                              MotionBlockStruct* record);

// ---------------------------------------------------------------------------
// The searches (Compress_PFrame's order is SearchPFrameMotion below).
// ---------------------------------------------------------------------------

// Macroblock search of every macroblock row band; returns (height >> 4) x
// (width >> 4). With `fastPrediction` set, blockPrediction (when given)
// builds each block's prediction as soon as its vector is final.
int MVSearchLoopFast16x16(_CodecInstanceStruct* instance, BlockPredictionFn* blockPrediction = nullptr);
// Macroblock rows firstRow .. endRow - 1 of one band; returns 0.
int MVSearchLoopFast16x16_half(_CodecInstanceStruct* instance, int firstRow, int endRow,
                               BlockPredictionFn* blockPrediction = nullptr);

// The best pair of vectors (p1 into ref1Y, p2 into ref2Y) whose averaged
// 16x16 predictions match the current macroblock; record is the
// macroblock's TL record, current the macroblock as a 16x16 block. Returns
// the pair's error (without the bias) and leaves the pair in p1x .. p2y;
// 1048576 when no pair is legal.
int FindInterpolatedError(const uint8_t* ref1Y, const uint8_t* ref2Y, int width, int height,
                          const MotionBlockStruct* record, const uint8_t* current, int X,
                          int Y, int* p1x, int* p1y, int* p2x, int* p2y, int bias);

// 8x8 split search; returns 0.
int MVSearchLoopNew8x8(_CodecInstanceStruct* instance);
// One block's search on the reference its record's refSelect names.
int Find8x8VectorF(_CodecInstanceStruct* instance, MotionBlockStruct* record, int bx, int by,
                   const MotionBlockStruct* dummy, int threshold);
// Tests one candidate of the block at luma (x, y); 1 when it was taken.
int MVTest8x8F(_CodecInstanceStruct* instance, const uint8_t* current, MotionBlockStruct* record, int x,
               int y, int vx, int vy, int bias);
// Step walk of the record's blockVector; returns 1.
int MVPreciseLoop8x8(_CodecInstanceStruct* instance, const uint8_t* current, MotionBlockStruct* record,
                     int bx, int by, int n, int threshold);
// One block on both references, keeping the cheaper (the split search's
// per-block step as a function of its own).
int Find8x8Vector(_CodecInstanceStruct* instance, MotionBlockStruct* record, int bx, int by,
                  const MotionBlockStruct* dummy, int threshold);

// 32x32 region search; returns the number of regions merged.
int MVSearchLoopNew32x32(_CodecInstanceStruct* instance, int mergeAll);
// Merge pass with the tolerance 251 << shift; 1 when a region stayed unmerged.
int MVSearchSet32x32(_CodecInstanceStruct* instance, int shift);
// The error of the region at (x, y) with a vector; 1048576 when the vector
// is illegal for one of its blocks; sum + 10 as soon as the sum passes limit.
int Get32x32Error(_CodecInstanceStruct* instance, uint8_t* const* blocks, int x, int y, int vx, int vy,
                  int limit);
// Step walk of the region vector of first record F; returns 1.
int MVPreciseLoop32x32F(_CodecInstanceStruct* instance, uint8_t* const* blocks, MotionBlockStruct* F,
                        int rx, int ry, int n, int threshold);

// Pseudo vectors of refresh frames with `pseudoVectorMode`.
void MV_Add_PseudoVectors(_CodecInstanceStruct* instance);

// Spare record operations.
void CopyVectorsF16(_CodecInstanceStruct* instance, int to, int from);
void Set_Pseudo_MV(MotionBlockStruct* record, int error, int y, int u, int v, int x);

// ---------------------------------------------------------------------------
// The order of one predicted frame's search.
// ---------------------------------------------------------------------------

// What the frame coder lends the search: the motion-section writer (trial
// sizes), the expansion of group vectors into every record, and the block
// prediction builder used while searching. storeMV and mvPrepare must be
// set; without blockPrediction the search never predicts while it searches.
struct PFrameSearchSteps {
  int (*storeMV)(void* context, _CodecInstanceStruct* instance) = nullptr;  // bytes
  void (*mvPrepare)(void* context, _CodecInstanceStruct* instance, int mode) = nullptr;
  BlockPredictionFn* blockPrediction = nullptr;
  void* context = nullptr;
  // When not null: set to the bytes of the last trial section (what
  // storeMV returned) when that section codes the records the search ends
  // with, that is when it was written right after an mvPrepare and no
  // search ran after it (the final mvPrepare and ClusterMV change nothing
  // it codes); -1 otherwise. The caller may then keep the trial section
  // instead of writing the section again; the final mvPrepare is then left
  // out, and the records stay as the trial's writing left them, clustered
  // (the final mvPrepare and the writer's ClusterMV would give the same).
  int* standingSectionBytes = nullptr;
};

// Bytes of one frame at the instance's bitrate and frame rate, and the
// share of the bitrate, in whole percent, that a motion section of s bytes
// per frame takes.
int SearchFrameBytes(const _CodecInstanceStruct* instance);
int MotionSharePercent(const _CodecInstanceStruct* instance, int sectionBytes);

// Runs the searches of a predicted or refresh frame in their order: the
// macroblock search, then by the trial motion section's share the 8x8
// split or the region search and merge passes, the final MVPrepare, the
// pseudo vectors, and the whole-frame prediction (ConstrApprNew) unless it
// was built while searching. The frame coder runs the record reset
// (ResetMotionTableOutsideMacroblocks) and the reference preparation
// before, the final StoreMV (unless a standing trial section stays)
// and the residual after.
// Returns 0 after a complete run; -1 when steps lacks storeMV or mvPrepare.
int SearchPFrameMotion(_CodecInstanceStruct* instance, const PFrameSearchSteps& steps);

#endif  // CODEC_MOTION_SEARCH_H
