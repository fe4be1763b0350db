// The record the DCT road keeps for every 8x8 block of a frame: what the
// block analysis decided, what the quantiser kept and what the coefficient
// coder wrote. One record per block, luma blocks first, then U, then V.
#ifndef CODEC_DCT_BLOCK_H
#define CODEC_DCT_BLOCK_H

#include <cstddef>
#include <cstdint>

struct DCTBlockStruct {
  uint8_t coded;      // the block takes part in coding
  uint8_t kept;       // the quantised block has a non-zero level
  uint8_t plane;      // 0 luma, 1 U, 2 V
  uint8_t level;      // quantiser level 0..15; 16 = not quantised
  uint8_t intra;      // coded from its source pixels
  uint8_t frameDCT;   // 1 frame transform, 0 field transform of a vertical luma pair
  int16_t dcValue;    // DC value for the DC prediction of the coefficient coder
  int32_t energy;     // sum of squares of the prediction residual
  uint16_t activity;  // GetVariance of the source pixels
  uint8_t count;      // number of coded scan positions
  uint8_t scaled;     // the macroblock's luma blocks are coded as one down-scaled block
};

// Block level that marks a block the quantiser leaves out.
constexpr uint8_t kBlockLevelNotQuantised = 16;

// The records are allocated as 16-byte slots per block; natural alignment
// gives exactly these offsets.
static_assert(sizeof(DCTBlockStruct) == 16, "DCTBlockStruct is 16 bytes");
static_assert(offsetof(DCTBlockStruct, dcValue) == 6, "dcValue at 6");
static_assert(offsetof(DCTBlockStruct, energy) == 8, "energy at 8");
static_assert(offsetof(DCTBlockStruct, activity) == 12, "activity at 12");
static_assert(offsetof(DCTBlockStruct, count) == 14, "count at 14");
static_assert(offsetof(DCTBlockStruct, scaled) == 15, "scaled at 15");

#endif  // CODEC_DCT_BLOCK_H
