// 8x8 split search: per macroblock, a vector for each 8x8 block on both
// references; the macroblock is split when the four errors plus a penalty
// beat its mode.
#include "codec/codec_instance.h"
#include "codec/motion_search.h"
#include "codec/motion_search_rules.h"
#include "motion/block_error_kernels.h"
#include "motion/block_transfer_kernels.h"
#include "motion/halfpel_kernels.h"

namespace {

using motion_search::kZero;
using motion_search::MeanComponent;
using motion_search::RecordAt;

// The walk's view of one block: the record's blockVector and blockError
// are the running best, every candidate is tested with the bias.
// One candidate of block (x, y) with the legality the block's search
// built once.
int Test8x8(_CodecInstanceStruct* instance, const motion_search::Legality& legality, const uint8_t* current,
            MotionBlockStruct* record, int x, int y, int vx, int vy, int bias) {
  if (!legality.Legal(x, y, vx, vy, 8)) return 0;
  const int width = instance->width;
  const int xp = x + motion_search::WholePart(vx) + motion_search::HalfFlag(vx);
  const int yp = y + motion_search::WholePart(vy) + motion_search::HalfFlag(vy);
  // The reference is read in place at the candidate's position.
  const int e =
      getErrBlock8x8[HalfPelEntry(vx, vy)](instance->searchRefY + static_cast<ptrdiff_t>(yp) * width + xp, current,
                                           width, 8);
  if (static_cast<int64_t>(bias) + e >= record->blockError) return 0;
  record->vx = static_cast<int16_t>(vx);
  record->vy = static_cast<int16_t>(vy);
  record->blockError = e;
  return 1;
}

struct BlockTester {
  _CodecInstanceStruct* inst;
  const motion_search::Legality& legality;
  const uint8_t* current;
  MotionBlockStruct* record;
  int x, y, bias;
  int Error() const { return record->blockError; }
  void Best(int* vx, int* vy) const {
    *vx = record->vx;
    *vy = record->vy;
  }
  bool Test(int vx, int vy) { return Test8x8(inst, legality, current, record, x, y, vx, vy, bias) != 0; }
};

// The walk of one block, the 8x8 search of one block on one reference and
// on both, with the legality the caller built (once for a whole frame's
// split search, prepared from the map).
int PreciseLoop8x8(_CodecInstanceStruct* instance, const motion_search::Legality& legality, const uint8_t* current,
                   MotionBlockStruct* record, int bx, int by, int n, int threshold) {
  BlockTester tester{instance, legality, current, record, 8 * bx, 8 * by, threshold};
  if (motion_search::StepWalk(tester, n, 64, threshold)) return 1;
  if (record->blockError >= 3200) {
    record->blockError = record->zeroError8;
    record->vx = kZero;
    record->vy = kZero;
  }
  return 1;
}

int Find8x8VectorWith(_CodecInstanceStruct* instance, const motion_search::Legality& legality,
                      MotionBlockStruct* record, int bx, int by, const MotionBlockStruct* dummy, int threshold) {
  const int width = instance->width;
  uint8_t* current = instance->blockScratch;
  Get8x8Block(instance->srcY + static_cast<ptrdiff_t>(8 * by) * width + 8 * bx, current, width);
  // The block's own vector as the search starts (the macroblock's copy, or
  // the first reference's result on the second).
  const int ownX = record->vx;
  const int ownY = record->vy;
  record->blockError = kSearchIllegalError;
  instance->searchRefY = record->refSelect == 1 ? instance->ref2Y : instance->refY;
  if (instance->recycleIntraBlock != 0 && record->refSelect == 1) {
    record->zeroError8 = kSearchIllegalError;
    return kSearchIllegalError;
  }
  const int x = 8 * bx;
  const int y = 8 * by;
  Test8x8(instance, legality, current, record, x, y, kZero, kZero, threshold);
  record->zeroError8 = record->blockError;
  const MotionBlockStruct* left = bx > 0 ? RecordAt(instance, bx - 1, by) : dummy;
  const MotionBlockStruct* upper = by > 0 ? RecordAt(instance, bx, by - 1) : dummy;
  const int candidates[4][2] = {{ownX, ownY},
                                {MeanComponent(left->vx, upper->vx), MeanComponent(left->vy, upper->vy)},
                                {left->vx, left->vy},
                                {upper->vx, upper->vy}};
  for (const auto& c : candidates) {
    if (record->blockError > threshold) Test8x8(instance, legality, current, record, x, y, c[0], c[1], threshold);
  }
  if (record->blockError > threshold) PreciseLoop8x8(instance, legality, current, record, bx, by, 0, threshold);
  return record->blockError;
}

int Find8x8VectorBoth(_CodecInstanceStruct* instance, const motion_search::Legality& legality,
                      MotionBlockStruct* record, int bx, int by, const MotionBlockStruct* dummy, int threshold) {
  record->secondVector = 0;
  record->refSelect = 0;
  const int e1 = Find8x8VectorWith(instance, legality, record, bx, by, dummy, threshold);
  const int16_t keptX = record->vx;
  const int16_t keptY = record->vy;
  record->refSelect = 1;
  const int e2 = Find8x8VectorWith(instance, legality, record, bx, by, dummy, 2 * threshold);
  if (static_cast<int64_t>(e2) + 2 * threshold < e1) return record->blockError;
  record->vx = keptX;
  record->vy = keptY;
  record->refSelect = 0;
  record->blockError = e1;
  return e1;
}

}  // namespace

int MVTest8x8F(_CodecInstanceStruct* instance, const uint8_t* current, MotionBlockStruct* record, int x,
               int y, int vx, int vy, int bias) {
  const motion_search::Legality legality(instance);
  return Test8x8(instance, legality, current, record, x, y, vx, vy, bias);
}

int MVPreciseLoop8x8(_CodecInstanceStruct* instance, const uint8_t* current, MotionBlockStruct* record,
                     int bx, int by, int n, int threshold) {
  const motion_search::Legality legality(instance);
  return PreciseLoop8x8(instance, legality, current, record, bx, by, n, threshold);
}

int Find8x8VectorF(_CodecInstanceStruct* instance, MotionBlockStruct* record, int bx, int by,
                   const MotionBlockStruct* dummy, int threshold) {
  const motion_search::Legality legality(instance);
  return Find8x8VectorWith(instance, legality, record, bx, by, dummy, threshold);
}

int Find8x8Vector(_CodecInstanceStruct* instance, MotionBlockStruct* record, int bx, int by,
                  const MotionBlockStruct* dummy, int threshold) {
  const motion_search::Legality legality(instance);
  return Find8x8VectorBoth(instance, legality, record, bx, by, dummy, threshold);
}

int MVSearchLoopNew8x8(_CodecInstanceStruct* instance) {
  const int width = instance->width;
  const int height = instance->height;
  if (height < 8) return 0;
  const SearchThresholds t = ComputeSearchThresholds(instance);
  // One legality for the frame's split search: the map does not change
  // while it runs.
  motion_search::Legality legality(instance);
  legality.PrepareRows();
  MotionBlockStruct dummy{};
  dummy.vx = kZero;
  dummy.vy = kZero;
  for (int by = 0; by < height / 8; by += 2) {
    for (int bx = 0; bx < width / 8; bx += 2) {
      MotionBlockStruct* tl = RecordAt(instance, bx, by);
      const uint8_t f = tl->secondVector;
      const uint8_t r = tl->refSelect;
      const int blocks[4][2] = {{bx, by}, {bx + 1, by}, {bx, by + 1}, {bx + 1, by + 1}};
      int64_t sum = 0;
      for (const auto& b : blocks) {
        sum += Find8x8VectorBoth(instance, legality, RecordAt(instance, b[0], b[1]), b[0], b[1], &dummy, t.T);
      }
      if (instance->fieldSearchEnabled != 0 && f != 0) sum -= t.T;
      if (sum + t.P < tl->mbError) {
        tl->mbError = static_cast<int32_t>(sum);
        for (const auto& b : blocks) RecordAt(instance, b[0], b[1])->clusterLevel = 0;
      } else {
        tl->refSelect = r;
        tl->secondVector = f;
      }
    }
  }
  return 0;
}
