// 8x8 split search: per macroblock, a vector for each 8x8 block on both
// references; the macroblock is split when the four errors plus a penalty
// beat its mode.
#include <algorithm>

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

// The split search of a whole frame: what every block shares is read from
// the instance once (the kernels are calls the compiler cannot see into, so
// it would fetch the instance's fields again after each), and each block's
// search keeps its running best in registers, writing the record once at
// its end. The candidates, their order and the rules that take them are
// Find8x8VectorBoth's.
class FrameSplitSearch {
 public:
  FrameSplitSearch(_CodecInstanceStruct* instance, const motion_search::Legality& legality,
                   const MotionBlockStruct* dummy)
      : legality_(legality),
        source_(instance->srcY),
        reference1_(instance->refY),
        reference2_(instance->ref2Y),
        width_(instance->width),
        height_(instance->height),
        columns_(instance->width / 8),
        refresh_(legality.refresh),
        unclipped_(instance->width <= 2024 && instance->height <= 2024),
        secondSearched_(instance->recycleIntraBlock == 0),
        kernels_(getErrBlock8x8),
        zeroKernel_(getErrBlock8x8[HalfPelEntry(kZero, kZero)]),
        quarterKernel_(GetQuarterErrors16x16),
        records_(instance->motionBlocks),
        dummy_(dummy) {}

  // Find8x8VectorBoth for block (bx, by) outside refresh mode, with the
  // error of its zero vector on the first reference measured (the zero
  // vector of a block inside the picture always meets the normal rule: its
  // corner is the block's own). Most blocks end there, within the
  // threshold (and so within twice the threshold, leaving the second
  // reference nothing to find): that road is taken here, the rest out of
  // line.
  // `settledUpTo` is SettledUpTo(threshold).
  int Both(int bx, int by, int threshold, int64_t settledUpTo, int zeroError1) {
    MotionBlockStruct* record = records_ + by * columns_ + bx;
    const int e = zeroError1;
    if (e > settledUpTo) return BothFrom(record, bx, by, threshold, e);
    record->vx = kZero;
    record->vy = kZero;
    record->blockError = e;
    record->secondVector = 0;
    record->refSelect = 0;
    record->zeroError8 = kSearchIllegalError;
    return e;
  }
  // The largest zero-vector error Both() settles inline for the threshold
  // T: one within T (an error is never negative, so T is not negative
  // then, and the error is within 2T too) whose sum with T stays below
  // kSearchIllegalError, so that the first search would keep it.
  static int64_t SettledUpTo(int threshold) {
    return std::min<int64_t>(threshold, int64_t{kSearchIllegalError} - 1 - threshold);
  }

  // Find8x8VectorBoth for block (bx, by) in refresh mode.
  int BothRefresh(int bx, int by, int threshold) {
    return BothFrom(records_ + by * columns_ + bx, bx, by, threshold, kNotMeasured);
  }

  // The zero vector's errors of the four blocks of the macroblock whose
  // first block is (bx, by) on the first reference, in raster order.
  void MeasureZero(int bx, int by, int errors[4]) const {
    const ptrdiff_t offset = static_cast<ptrdiff_t>(8 * by) * width_ + 8 * bx;
    quarterKernel_(reference1_ + offset, source_ + offset, width_, width_, errors);
  }

 private:
  struct Best {
    int x, y, error;
  };
  static constexpr int kNotMeasured = -1;

  // Find8x8VectorBoth for any block: `zeroError1` is the zero vector's
  // error on the first reference when it was measured (outside refresh
  // mode, by MeasureZero()), else kNotMeasured.
  [[gnu::noinline]] int BothFrom(MotionBlockStruct* record, int bx, int by, int threshold, int zeroError1) const {
    const uint8_t* current = source_ + static_cast<ptrdiff_t>(8 * by) * width_ + 8 * bx;
    record->secondVector = 0;
    Best first{record->vx, record->vy, kSearchIllegalError};
    Search(bx, by, current, reference1_, threshold, first, zeroError1);
    // The second search starts from the first one's vector.
    Best second{first.x, first.y, kSearchIllegalError};
    int zeroError = kSearchIllegalError;
    // Refresh frames leave the second reference alone, and so does a block
    // whose first error is at most twice the threshold: the second
    // reference's error, never negative, would have to be below the first
    // less that. Its search then would change only the zero-vector error
    // the record keeps (for nothing but the search's own fallback), which
    // is left as kSearchIllegalError, as in refresh frames.
    if (secondSearched_ && static_cast<int64_t>(first.error) - 2 * threshold > 0) {
      zeroError = Search(bx, by, current, reference2_, 2 * threshold, second, kNotMeasured);
    }
    record->zeroError8 = zeroError;
    const bool useSecond = static_cast<int64_t>(second.error) + 2 * threshold < first.error;
    const Best& kept = useSecond ? second : first;
    record->vx = static_cast<int16_t>(kept.x);
    record->vy = static_cast<int16_t>(kept.y);
    record->blockError = kept.error;
    record->refSelect = useSecond ? 1 : 0;
    return kept.error;
  }

  // Find8x8VectorWith on one reference with the bias `threshold`: `best`
  // comes in holding the block's own vector and the error kSearchIllegalError
  // and leaves with the vector found and its error. `zero` is the zero
  // vector's error when the caller measured it (the vector is legal then),
  // else kNotMeasured. Returns the zero vector's error as the search kept it
  // (kSearchIllegalError when it is not legal or not taken).
  int Search(int bx, int by, const uint8_t* current, const uint8_t* reference, int threshold, Best& best,
             int zero) const {
    const int X = 8 * bx;
    const int Y = 8 * by;
    const Best own = best;
    if (zero == kNotMeasured && (!refresh_ || legality_.LegalRefresh(X, Y, kZero, kZero, 8))) {
      zero = zeroKernel_(reference + static_cast<ptrdiff_t>(Y) * width_ + X, current, width_, width_);
    }
    if (zero != kNotMeasured && static_cast<int64_t>(threshold) + zero < best.error) best = Best{kZero, kZero, zero};
    const int zeroError = best.error;
    // Most blocks stop here: the list and the walk run only above the threshold.
    if (best.error > threshold) best = SearchFurther(bx, by, current, reference, threshold, own, best);
    return zeroError;
  }

  // The candidate list and the walk of a block whose zero vector did not
  // reach the threshold (`best` holds the zero vector's result, `own` the
  // block's own vector); returns the best found. The running best is a
  // value, not the caller's record, so it stays in registers across the
  // kernel calls.
  [[gnu::noinline]] Best SearchFurther(int bx, int by, const uint8_t* current, const uint8_t* reference,
                                       int threshold, Best own, Best best) const;

  // The normal rule's bounds of the block at (X, Y) (Legality::Bounds()
  // outside refresh mode). In a picture at most 2024 samples wide and high
  // no run reaches 0 or 8191, so neither is clipped: each run starts at
  // 2 (2024 - X) and holds 2 width + 66 vectors, whatever the block.
  motion_search::VectorBounds NormalBoundsOf(int X, int Y) const {
    if (!unclipped_) return legality_.Bounds(X, Y);
    return motion_search::VectorBounds{2 * (2024 - X), 2 * width_ + 66, 2 * (2024 - Y), 2 * height_ + 66};
  }

  const motion_search::Legality& legality_;
  const uint8_t* source_;
  const uint8_t* reference1_;
  const uint8_t* reference2_;
  int width_;
  int height_;
  int columns_;
  bool refresh_;
  bool unclipped_;
  bool secondSearched_;
  InterpolateErrorFn* const* kernels_;
  InterpolateErrorFn* zeroKernel_;
  QuarterErrorsFn* quarterKernel_;
  MotionBlockStruct* records_;
  const MotionBlockStruct* dummy_;
};

FrameSplitSearch::Best FrameSplitSearch::SearchFurther(int bx, int by, const uint8_t* current,
                                                       const uint8_t* reference, int threshold, Best own,
                                                       Best best) const {
  const int X = 8 * bx;
  const int Y = 8 * by;
  const int zeroError = best.error;
  // Outside refresh mode the bounds are the whole rule; in it, the range,
  // and the refresh rules decide the rest.
  const motion_search::VectorBounds bounds = refresh_ ? motion_search::RangeBounds() : NormalBoundsOf(X, Y);
  const auto admits = [&](int vx, int vy) {
    return bounds.Contains(vx, vy) && (!refresh_ || legality_.LegalRefresh(X, Y, vx, vy, 8));
  };
  const ptrdiff_t width = width_;
  // A candidate's sample is origin plus its rounded-up halves ((v + 1) >> 1).
  const uint8_t* const origin = reference + ((Y - 2048) * width + (X - 2048));
  // What a candidate's error must stay below to be taken: the best error
  // less the bias.
  int64_t limit = static_cast<int64_t>(best.error) - threshold;
  const auto take = [&](int vx, int vy, int e) {
    best = Best{vx, vy, e};
    limit = static_cast<int64_t>(e) - threshold;
  };
  const auto test = [&](int vx, int vy) {
    if (!admits(vx, vy)) return;
    const int e = kernels_[HalfPelEntry(vx, vy)](origin + ((vy + 1) >> 1) * width + ((vx + 1) >> 1), current,
                                                 width_, width_);
    if (e < limit) take(vx, vy, e);
  };
  const MotionBlockStruct* left = bx > 0 ? records_ + by * columns_ + bx - 1 : dummy_;
  const MotionBlockStruct* upper = by > 0 ? records_ + (by - 1) * columns_ + bx : dummy_;
  const int meanX = MeanComponent(left->vx, upper->vx);
  const int meanY = MeanComponent(left->vy, upper->vy);
  // A vector as one word, so that two are compared at once (the components
  // are 16-bit values).
  const auto key = [](int vx, int vy) {
    return static_cast<uint32_t>(static_cast<uint16_t>(vx)) | static_cast<uint32_t>(static_cast<uint16_t>(vy)) << 16;
  };
  const uint32_t zeroKey = key(kZero, kZero);
  const uint32_t ownKey = key(own.x, own.y);
  const uint32_t meanKey = key(meanX, meanY);
  const uint32_t leftKey = key(left->vx, left->vy);
  const uint32_t upperKey = key(upper->vx, upper->vy);
  // With a bias of 0 or more the best error never rises, so a vector
  // tested before (the zero vector, an earlier one of the list) would lose
  // again or was not legal: left out. The neighbours' vectors and the
  // block's own often coincide.
  const bool retestsLose = threshold >= 0;
  if (!(retestsLose && ownKey == zeroKey)) test(own.x, own.y);
  if (best.error > threshold && !(retestsLose && (meanKey == zeroKey || meanKey == ownKey))) test(meanX, meanY);
  if (best.error > threshold &&
      !(retestsLose && (leftKey == zeroKey || leftKey == ownKey || leftKey == meanKey))) {
    test(left->vx, left->vy);
  }
  if (best.error > threshold &&
      !(retestsLose && (upperKey == zeroKey || upperKey == ownKey || upperKey == meanKey || upperKey == leftKey))) {
    test(upper->vx, upper->vy);
  }
  if (best.error <= threshold) return best;

  // The walk of half-sample steps from the best vector (StepWalk at step
  // 0, 64 steps, stopping below the threshold), each step worked out as a
  // whole: the left and right neighbours share a kernel and a row of the
  // plane, the upper and lower ones a kernel and a column. Outside refresh
  // mode a centre whose four neighbours all lie in the bounds needs no
  // test of them; no neighbour is ever the centre, which is the best.
  const motion_search::VectorBounds centres{bounds.firstX + 1, refresh_ ? 0 : std::max(bounds.countX - 2, 0),
                                            bounds.firstY + 1, refresh_ ? 0 : std::max(bounds.countY - 2, 0)};
  int last = -1;  // left, right, up, down: 0..3; a direction's opposite is d ^ 1
  for (int budget = 64; budget > 0; --budget) {
    const int cx = best.x;
    const int cy = best.y;
    const int skip = last < 0 ? -1 : (last ^ 1);
    const bool inside = centres.Contains(cx, cy);
    const uint8_t* const row = origin + (((cy + 1) >> 1) * width + (cx >> 1));
    const uint8_t* const column = origin + ((cy >> 1) * width + ((cx + 1) >> 1));
    InterpolateErrorFn* const across = kernels_[HalfPelEntry(cx + 1, cy)];
    InterpolateErrorFn* const down = kernels_[HalfPelEntry(cx, cy + 1)];
    int success = -1;
    const auto neighbour = [&](int d, int vx, int vy, InterpolateErrorFn* kernel, const uint8_t* at) {
      if (d == skip || (!inside && !admits(vx, vy))) return;
      const int e = kernel(at, current, width_, width_);
      if (e >= limit) return;
      take(vx, vy, e);
      success = d;
    };
    neighbour(0, cx - 1, cy, across, row);
    neighbour(1, cx + 1, cy, across, row + 1);
    neighbour(2, cx, cy - 1, down, column);
    neighbour(3, cx, cy + 1, down, column + width);
    if (success < 0) break;
    last = success;
    if (best.error < threshold) return best;
  }
  // A walk that did not get below the threshold and ends far above it
  // falls back to the zero vector.
  if (best.error >= 3200) best = Best{kZero, kZero, zeroError};
  return best;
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
  FrameSplitSearch search(instance, legality, &dummy);
  const int64_t settledUpTo = FrameSplitSearch::SettledUpTo(t.T);
  const uint8_t* const source = instance->srcY;
  const uint8_t* const reference = instance->refY;
  // Read once: the kernels are calls the compiler cannot see into, so it
  // would fetch these from the instance again for every macroblock.
  MotionBlockStruct* const records = instance->motionBlocks;
  const int columns = width / 8;
  const bool fieldSearch = instance->fieldSearchEnabled != 0;
  for (int by = 0; by < height / 8; by += 2) {
    for (int bx = 0; bx < width / 8; bx += 2) {
      // Every block reads its sixteen rows of the source and of the first
      // reference, thirty-two row streams, more than the hardware
      // prefetcher follows: each macroblock asks for four rows of each,
      // eight macroblocks (128 samples) ahead, in turn, so that a group of
      // four asks for all sixteen rows of a 64-byte line once.
      const int aheadX = 8 * bx + 128;
      if (aheadX < width) {
        const ptrdiff_t first = static_cast<ptrdiff_t>(8 * by + 4 * ((bx >> 1) & 3)) * width + aheadX;
        for (int r = 0; r < 4; ++r) {
          __builtin_prefetch(source + first + r * width);
          __builtin_prefetch(reference + first + r * width);
        }
      }
      MotionBlockStruct* tl = records + by * columns + bx;
      const uint8_t f = tl->secondVector;
      const uint8_t r = tl->refSelect;
      int64_t sum = 0;
      if (legality.refresh) {
        sum += search.BothRefresh(bx, by, t.T);
        sum += search.BothRefresh(bx + 1, by, t.T);
        sum += search.BothRefresh(bx, by + 1, t.T);
        sum += search.BothRefresh(bx + 1, by + 1, t.T);
      } else {
        int zero[4];
        search.MeasureZero(bx, by, zero);
        sum += search.Both(bx, by, t.T, settledUpTo, zero[0]);
        sum += search.Both(bx + 1, by, t.T, settledUpTo, zero[1]);
        sum += search.Both(bx, by + 1, t.T, settledUpTo, zero[2]);
        sum += search.Both(bx + 1, by + 1, t.T, settledUpTo, zero[3]);
      }
      if (fieldSearch && f != 0) sum -= t.T;
      if (sum + t.P < tl->mbError) {
        tl->mbError = static_cast<int32_t>(sum);
        const int blocks[4][2] = {{bx, by}, {bx + 1, by}, {bx, by + 1}, {bx + 1, by + 1}};
        for (const auto& b : blocks) RecordAt(instance, b[0], b[1])->clusterLevel = 0;
      } else {
        tl->refSelect = r;
        tl->secondVector = f;
      }
    }
  }
  // Where each block's search left it: the second reference was the last searched.
  if (width >= 8) instance->searchRefY = instance->ref2Y;
  return 0;
}
