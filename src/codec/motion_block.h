// The motion record of one 8x8 luma block: 64 bytes, one per block in the
// instance's motionBlocks, width/8 records per row. Written by the motion
// search, read by motion-vector coding and prediction.
//
// Vector components are half-pel luma units plus 4096 (4096, 4096 is no
// motion); a component of 8192 or more means no vector.
#ifndef CODEC_MOTION_BLOCK_H
#define CODEC_MOTION_BLOCK_H

#include <cstddef>
#include <cstdint>

constexpr int16_t kMotionZero = 4096;         // the zero vector component
constexpr int16_t kMotionNone = 8192;         // components from here on: no vector
constexpr int32_t kMotionErrorReset = 131072; // block errors after a reset

struct MotionBlockStruct {
  int16_t vx, vy;              // first vector (motion search: blockVector)
  int16_t vx2, vy2;            // second vector: bottom field or reference 2 (search: secondVector)
  uint8_t clusterLevel;        // 0 own motion; 1, 2, 3 first record of a 2x2, 4x4, 8x8 cluster (search: level)
  uint8_t secondVector;        // 1: both vectors are used (search: twoVectors)
  uint8_t visitMark;           // work mark of the record passes (1 = covered)
  uint8_t refSelect;           // 1: reference 2 (with secondVector: both); pseudo mode: flat block
  uint8_t obmcLuma;            // luma left to the overlapped-block builder (search: codingState[0])
  uint8_t obmcChroma;          // chroma likewise (search: codingState[1])
  uint8_t regionRefSelect;     // reference choice of the 32x32 region starting here
  uint8_t spareByte;           // left alone by every pass
  int16_t clusterVector16[2];  // vector of a 2x2 cluster / the macroblock (search: mbVector)
  int16_t clusterVector32[2];  // vector of a 4x4 cluster or merged region (search: regionVector)
  int16_t clusterVector64[2];  // vector of an 8x8 cluster
  int32_t blockError;          // error of the block's own 8x8 vector
  int32_t mbError;             // error of the macroblock starting here
  int32_t searchError;         // further search error; region best (search: altError)
  int32_t spareWords[2];       // room for further search values, cleared at set-up
  int32_t zeroError8;          // zero-vector error of the 8x8 block (named by the search only)
  int32_t regionSplitError;    // sum of the region's four macroblock errors (search: mbErrorSum)
  int32_t regionZeroError;     // zero-vector error of the region starting here
  int32_t spareTail;           // room for further search values, cleared at set-up
};

static_assert(sizeof(MotionBlockStruct) == 64, "the motion record is 64 bytes");
static_assert(offsetof(MotionBlockStruct, clusterLevel) == 8, "motion record layout");
static_assert(offsetof(MotionBlockStruct, regionRefSelect) == 14, "motion record layout");
static_assert(offsetof(MotionBlockStruct, clusterVector16) == 16, "motion record layout");
static_assert(offsetof(MotionBlockStruct, blockError) == 28, "motion record layout");
static_assert(offsetof(MotionBlockStruct, zeroError8) == 48, "motion record layout");
static_assert(offsetof(MotionBlockStruct, regionZeroError) == 56, "motion record layout");

// Puts a record into the reset state of instance set-up: first, second and
// 2x2-cluster vectors zero, level, flag and reference select 0, both block
// errors 131072. Other fields are left as they are.
inline void ResetMotionBlock(MotionBlockStruct* record) {
  record->vx = record->vy = kMotionZero;
  record->vx2 = record->vy2 = kMotionZero;
  record->clusterVector16[0] = record->clusterVector16[1] = kMotionZero;
  record->clusterLevel = 0;
  record->secondVector = 0;
  record->refSelect = 0;
  record->blockError = kMotionErrorReset;
  record->mbError = kMotionErrorReset;
}

#endif  // CODEC_MOTION_BLOCK_H
