// 8x8 split search: per macroblock, a vector for each 8x8 block on both
// references; the macroblock is split when the four errors plus a penalty
// beat its mode.
#include "codec/codec_instance.h"
#include "codec/motion_search.h"
#include "codec/motion_search_rules.h"
#include "motion/block_error_kernels.h"
#include "motion/halfpel_kernels.h"

namespace {

using motion_search::kZero;
using motion_search::MeanComponent;
using motion_search::RecordAt;

// One 8x8 block's candidates on one reference: the record's vx, vy and
// blockError are the running best, every candidate is tested with the
// bias. The reference is read in place at each candidate's position. Most
// blocks test the zero vector alone, so nothing is worked out ahead of the
// first test.
struct BlockTester {
  const motion_search::Legality& legality;
  const uint8_t* reference;
  int width;
  const uint8_t* current;
  int currentStride;
  MotionBlockStruct* record;
  int x, y, bias;

  int Error() const { return record->blockError; }
  void Best(int* vx, int* vy) const {
    *vx = record->vx;
    *vy = record->vy;
  }
  bool Test(int vx, int vy) {
    if (!legality.Legal(x, y, vx, vy, 8)) return false;
    // The whole part plus the half flag of a component is (v + 1) >> 1.
    const int xp = x + ((vx + 1) >> 1) - 2048;
    const int yp = y + ((vy + 1) >> 1) - 2048;
    const int e = getErrBlock8x8[HalfPelEntry(vx, vy)](reference + static_cast<ptrdiff_t>(yp) * width + xp, current,
                                                       width, currentStride);
    if (static_cast<int64_t>(bias) + e >= record->blockError) return false;
    record->vx = static_cast<int16_t>(vx);
    record->vy = static_cast<int16_t>(vy);
    record->blockError = e;
    return true;
  }
};

// The walk of one block with the tester the caller made.
int PreciseLoop8x8(BlockTester& tester, int n, int threshold) {
  MotionBlockStruct* record = tester.record;
  if (motion_search::StepWalk(tester, n, 64, threshold)) return 1;
  if (record->blockError >= 3200) {
    record->blockError = record->zeroError8;
    record->vx = kZero;
    record->vy = kZero;
  }
  return 1;
}

// The 8x8 search of one block on the reference its record's refSelect
// names, with the legality the caller built (once for a whole frame's
// split search, prepared from the map). The block's samples are read in
// place in the source plane.
int Find8x8VectorWith(_CodecInstanceStruct* instance, const motion_search::Legality& legality,
                      MotionBlockStruct* record, int bx, int by, const MotionBlockStruct* dummy, int threshold) {
  const int width = instance->width;
  const uint8_t* current = instance->srcY + static_cast<ptrdiff_t>(8 * by) * width + 8 * bx;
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
  BlockTester tester{legality, instance->searchRefY, width, current, width, record, 8 * bx, 8 * by, threshold};
  tester.Test(kZero, kZero);
  record->zeroError8 = record->blockError;
  // Most blocks stop here: the list and the walk run only above the threshold.
  if (record->blockError <= threshold) return record->blockError;
  const MotionBlockStruct* left = bx > 0 ? RecordAt(instance, bx - 1, by) : dummy;
  const MotionBlockStruct* upper = by > 0 ? RecordAt(instance, bx, by - 1) : dummy;
  const int candidates[4][2] = {{ownX, ownY},
                                {MeanComponent(left->vx, upper->vx), MeanComponent(left->vy, upper->vy)},
                                {left->vx, left->vy},
                                {upper->vx, upper->vy}};
  for (const auto& c : candidates) {
    if (record->blockError > threshold) tester.Test(c[0], c[1]);
  }
  if (record->blockError > threshold) PreciseLoop8x8(tester, 0, threshold);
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
  BlockTester tester{legality, instance->searchRefY, instance->width, current, 8, record, x, y, bias};
  return tester.Test(vx, vy) ? 1 : 0;
}

int MVPreciseLoop8x8(_CodecInstanceStruct* instance, const uint8_t* current, MotionBlockStruct* record,
                     int bx, int by, int n, int threshold) {
  const motion_search::Legality legality(instance);
  BlockTester tester{legality, instance->searchRefY, instance->width, current, 8, record, 8 * bx, 8 * by, threshold};
  return PreciseLoop8x8(tester, n, threshold);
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
