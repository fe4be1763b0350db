// 32x32 region search and merge: one vector for the four macroblocks of a
// region when the motion section costs too much of the bitrate.
#include <algorithm>
#include <cstdint>

#include "codec/codec_instance.h"
#include "codec/motion_search.h"
#include "codec/motion_search_rules.h"
#include "motion/block_error_kernels.h"
#include "motion/block_transfer_kernels.h"
#include "motion/halfpel_kernels.h"
#include "motion/motion_search_kernels.h"
#include "motion/region_error_kernels.h"

namespace {

using motion_search::kNotFound;
using motion_search::kZero;
using motion_search::MeanComponent;
using motion_search::RecordAt;
using motion_search::SetVector;

// The region error with the legality the caller built.
int RegionError(_CodecInstanceStruct* instance, const motion_search::Legality& legality, uint8_t* const* blocks, int x,
                int y, int vx, int vy, int limit) {
  const int width = instance->width;
  const int height = instance->height;
  const int entry = HalfPelEntry(vx, vy);
  const int dx = motion_search::WholePart(vx) + motion_search::HalfFlag(vx);
  const int dy = motion_search::WholePart(vy) + motion_search::HalfFlag(vy);
  // Outside refresh mode the rule of a block depends on its corner alone
  // and tightens towards the picture's edges, so the vector is legal for
  // every block of the region exactly when it is for the first block and
  // for the last one inside the picture: then no block needs asking, and
  // the sums are the same ones in the same order.
  const int columns = std::min(4, (width - x + 7) / 8);
  const int rows = std::min(4, (height - y + 7) / 8);
  if (!legality.refresh && columns > 0 && rows > 0 && motion_search::InRange(vx, vy) && legality.Normal(x, y, vx, vy) &&
      legality.Normal(x + 8 * (columns - 1), y + 8 * (rows - 1), vx, vy)) {
    InterpolateErrorFn* const kernel = getErrBlock8x8[entry];
    const uint8_t* const reference = instance->searchRefY;
    const ptrdiff_t corner = static_cast<ptrdiff_t>(y + dy) * width + x + dx;
    int sum = 0;
    for (int r = 0; r < rows; ++r) {
      const ptrdiff_t row = corner + static_cast<ptrdiff_t>(8 * r) * width;
      for (int c = 0; c < columns; ++c) {
        sum += kernel(reference + (row + 8 * c), blocks[c + 4 * r], width, 8);
        if (sum > limit) return sum + 10;
      }
    }
    return sum;
  }
  int sum = 0;
  for (int r = 0; r < 4; ++r) {
    const int by = y + 8 * r;
    if (by >= height) continue;
    for (int c = 0; c < 4; ++c) {
      const int bx = x + 8 * c;
      if (bx >= width) continue;
      if (!legality.Legal(bx, by, vx, vy, 8)) return kSearchIllegalError;
      sum += getErrBlock8x8[entry](instance->searchRefY + static_cast<ptrdiff_t>(by + dy) * width + bx + dx,
                                   blocks[c + 4 * r], width, 8);
      if (sum > limit) return sum + 10;
    }
  }
  return sum;
}

// The region error of a candidate within the region's bounds outside
// refresh mode (RegionBounds) from the blocks: every block is legal, so
// none asks, and the sums are RegionError's in the same order with the
// same early return. The whole region is one straight run of calls.
int BoundedRegionError(const uint8_t* reference, int width, uint8_t* const* blocks, int columns, int rows, int x,
                       int y, int vx, int vy, int limit) {
  InterpolateErrorFn* const kernel = getErrBlock8x8[HalfPelEntry(vx, vy)];
  const int dx = motion_search::WholePart(vx) + motion_search::HalfFlag(vx);
  const int dy = motion_search::WholePart(vy) + motion_search::HalfFlag(vy);
  const uint8_t* row = reference + static_cast<ptrdiff_t>(y + dy) * width + x + dx;
  const ptrdiff_t blockRows = static_cast<ptrdiff_t>(8) * width;
  int sum = 0;
  if (columns == 4 && rows == 4) {
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r, row += blockRows) {
#pragma GCC unroll 4
      for (int c = 0; c < 4; ++c) {
        sum += kernel(row + 8 * c, blocks[c + 4 * r], width, 8);
        if (sum > limit) return sum + 10;
      }
    }
    return sum;
  }
  for (int r = 0; r < rows; ++r, row += blockRows) {
    for (int c = 0; c < columns; ++c) {
      sum += kernel(row + 8 * c, blocks[c + 4 * r], width, 8);
      if (sum > limit) return sum + 10;
    }
  }
  return sum;
}

// The vectors one region's search has measured against one reference. The
// candidate list names a vector more than once where the macroblocks moved
// alike, and the walk comes back to places it measured at a larger step.
// With a threshold of 0 or more a vector measured before is refused again
// without measuring: its error has not changed, and the running best has
// only fallen since, below it (had it been taken, it was beaten by more
// than the threshold after).
// One slot a hash of the vector: a vector whose slot another took since is
// only measured again.
class TriedVectors {
 public:
  // Whether the in-range vector (vx, vy) was noted; notes it if not.
  bool Seen(int vx, int vy) {
    const uint32_t word = 0x80000000u | static_cast<uint32_t>(vx) << 13 | static_cast<uint32_t>(vy);
    uint32_t& slot = slots_[(word * 0x9E3779B1u) >> (32 - kSlotBits)];
    if (slot == word) return true;
    slot = word;
    return false;
  }

 private:
  static constexpr int kSlotBits = 6;
  uint32_t slots_[1 << kSlotBits] = {};  // 0: empty (a noted word has its top bit set)
};

// The walk's and the candidate list's view of one region: F's regionVector
// and altError are the running best.
struct RegionTester {
  _CodecInstanceStruct* inst;
  const motion_search::Legality* legality;
  uint8_t* const* blocks;
  MotionBlockStruct* F;
  int x, y, threshold;
  bool walking;  // the walk's own reference choice and refresh rule apply
  TriedVectors* tried;  // null: every candidate is measured
  const uint8_t* source;  // the current picture, read in place for whole regions; null: the blocks alone
  // Outside refresh mode, worked out once for the region's candidates: the
  // vectors legal for all its blocks, and how many columns and rows of
  // blocks lie inside the picture.
  bool bounded = false;
  motion_search::VectorBounds bounds;
  int columns = 0, rows = 0;
  // Bounded, a whole region and the picture at hand: every candidate is
  // one call of the region kernel on the picture in place, at `corner`
  // (the region's first sample) in it and in the reference.
  bool inPlace = false;
  ptrdiff_t corner = 0;

  RegionTester(_CodecInstanceStruct* instance, const motion_search::Legality* rules, uint8_t* const* regionBlocks,
               MotionBlockStruct* record, int X, int Y, int T, bool walk, TriedVectors* measured,
               const uint8_t* picture)
      : inst(instance),
        legality(rules),
        blocks(regionBlocks),
        F(record),
        x(X),
        y(Y),
        threshold(T),
        walking(walk),
        tried(T >= 0 ? measured : nullptr),
        source(picture) {
    columns = std::min(4, (inst->width - x + 7) / 8);
    rows = std::min(4, (inst->height - y + 7) / 8);
    bounded = !legality->refresh && columns > 0 && rows > 0;
    if (bounded) bounds = motion_search::RegionBounds(inst->width, inst->height, x, y);
    inPlace = bounded && source != nullptr && columns == 4 && rows == 4;
    corner = static_cast<ptrdiff_t>(y) * inst->width + x;
  }

  // The bounded error of a vector inside the bounds. The caller only
  // compares it with the limit, so the region kernel's answer for a sum
  // above it (some value above the limit) refuses as RegionError's does,
  // and a sum at most the limit is exact on either road.
  int Bounded(int vx, int vy, int limit) const {
    if (inPlace) {
      const int width = inst->width;
      const int dx = motion_search::WholePart(vx) + motion_search::HalfFlag(vx);
      const int dy = motion_search::WholePart(vy) + motion_search::HalfFlag(vy);
      const uint8_t* reference = inst->searchRefY + corner + static_cast<ptrdiff_t>(dy) * width + dx;
      return getRegionError32x32[HalfPelEntry(vx, vy)](reference, source + corner, width, width, limit);
    }
    return BoundedRegionError(inst->searchRefY, inst->width, blocks, columns, rows, x, y, vx, vy, limit);
  }

  int Error() const { return F->searchError; }
  void Best(int* vx, int* vy) const {
    *vx = F->clusterVector32[0];
    *vy = F->clusterVector32[1];
  }
  bool Test(int vx, int vy) {
    if (F->searchError <= threshold) return false;
    if (vx == F->clusterVector32[0] && vy == F->clusterVector32[1]) return false;
    if (!motion_search::InRange(vx, vy)) return false;
    if (walking) {
      if (F->refSelect != 0 && inst->recycleIntraBlock != 0) return false;
      inst->searchRefY = F->refSelect == 0 ? inst->refY : inst->ref2Y;
    }
    if (tried != nullptr && tried->Seen(vx, vy)) return false;
    const int limit = F->searchError - threshold;
    int e;
    if (bounded) {
      // Outside the bounds some block is illegal, and RegionError answers
      // that or a sum over the limit: refused either way.
      if (!bounds.Contains(vx, vy)) return false;
      e = Bounded(vx, vy, limit);
    } else {
      e = RegionError(inst, *legality, blocks, x, y, vx, vy, limit);
    }
    if (e == kSearchIllegalError || static_cast<int64_t>(e) + threshold >= F->searchError) return false;
    SetVector(F->clusterVector32, vx, vy);
    F->searchError = e;
    return true;
  }
};

int RegionColumns(const _CodecInstanceStruct* inst) { return (inst->width + 31) / 32; }
int RegionRows(const _CodecInstanceStruct* inst) { return (inst->height + 31) / 32; }

}  // namespace

int Get32x32Error(_CodecInstanceStruct* instance, uint8_t* const* blocks, int x, int y, int vx, int vy,
                  int limit) {
  const motion_search::Legality legality(instance);
  return RegionError(instance, legality, blocks, x, y, vx, vy, limit);
}

namespace {

// tried: the vectors measured so far on the reference the walk measures on;
// source: as RegionTester's.
int PreciseLoop32x32(_CodecInstanceStruct* instance, const motion_search::Legality& legality, uint8_t* const* blocks,
                     MotionBlockStruct* F, int rx, int ry, int n, int threshold, TriedVectors* tried,
                     const uint8_t* source) {
  RegionTester tester(instance, &legality, blocks, F, 32 * rx, 32 * ry, threshold, true, tried, source);
  if (motion_search::StepWalk(tester, n, 64, threshold)) return 1;
  if (F->searchError >= 163840) {
    F->searchError = F->regionZeroError;
    SetVector(F->clusterVector32, kZero, kZero);
  }
  return 1;
}

}  // namespace

int MVPreciseLoop32x32F(_CodecInstanceStruct* instance, uint8_t* const* blocks, MotionBlockStruct* F, int rx,
                        int ry, int n, int threshold) {
  const motion_search::Legality legality(instance);
  TriedVectors tried;
  return PreciseLoop32x32(instance, legality, blocks, F, rx, ry, n, threshold, &tried, nullptr);
}

int MVSearchLoopNew32x32(_CodecInstanceStruct* instance, int mergeAll) {
  const int width = instance->width;
  const int height = instance->height;
  if (width <= 0 || height <= 0) return 0;
  const int LR = ComputeSearchThresholds(instance).LR;
  uint8_t* const* blocks = instance->regionBlocks;
  // One legality for the frame's region search: the map does not change
  // while it runs.
  motion_search::Legality legality(instance);
  legality.PrepareRows();
  MotionBlockStruct dummy{};
  SetVector(dummy.clusterVector32, kZero, kZero);
  int merged = 0;
  for (int rx = 0; rx < RegionColumns(instance); ++rx) {
    for (int ry = 0; ry < RegionRows(instance); ++ry) {
      const int x = 32 * rx;
      const int y = 32 * ry;
      MotionBlockStruct* F = RecordAt(instance, 4 * rx, 4 * ry);
      // 1. The four macroblocks; a missing one lends M1's vector.
      const uint8_t keptTwo = F->secondVector;
      const uint8_t keptRef = F->refSelect;
      const bool right = x + 16 < width;
      const bool below = y + 16 < height;
      const MotionBlockStruct* M[4] = {F, right ? F + 2 : nullptr, below ? RecordAt(instance, 4 * rx, 4 * ry + 2) : nullptr,
                                       (right && below) ? RecordAt(instance, 4 * rx + 2, 4 * ry + 2) : nullptr};
      int m[4][2];
      int64_t sum4 = 0;
      for (int k = 0; k < 4; ++k) {
        const MotionBlockStruct* source = M[k] != nullptr ? M[k] : F;
        m[k][0] = source->clusterVector16[0];
        m[k][1] = source->clusterVector16[1];
        if (M[k] != nullptr) sum4 += M[k]->mbError;
      }
      // The list and the walk measure on the same reference (refY: the
      // record's choice is reset to it below), so they share what they
      // measured.
      TriedVectors tried;
      RegionTester test(instance, &legality, blocks, F, x, y, LR, false, &tried, instance->srcY);
      // A whole region outside refresh mode, the zero vector inside its
      // bounds: every measurement reads the picture in place.
      const bool inPlace = test.inPlace && test.bounds.Contains(kZero, kZero);
      // 2. The region's current blocks, when anything reads them.
      for (int r = 0; r < 4 && !inPlace; ++r) {
        for (int c = 0; c < 4; ++c) {
          if (x + 8 * c < width && y + 8 * r < height) {
            Get8x8Block(instance->srcY + static_cast<ptrdiff_t>(y + 8 * r) * width + x + 8 * c, blocks[4 * r + c],
                        width);
          }
        }
      }
      // 3. Reset.
      F->regionRefSelect = 0;
      F->refSelect = 0;
      F->searchError = kSearchIllegalError;
      SetVector(F->clusterVector32, kNotFound, kNotFound);
      instance->searchRefY = instance->refY;
      // 4. Zero vector, without bias.
      const int zero = inPlace ? test.Bounded(kZero, kZero, kSearchIllegalError)
                               : RegionError(instance, legality, blocks, x, y, kZero, kZero, kSearchIllegalError);
      if (zero != kSearchIllegalError && zero < F->searchError) {
        SetVector(F->clusterVector32, kZero, kZero);
        F->searchError = zero;
      }
      F->regionZeroError = F->searchError;
      // The zero vector is measured: noted, the candidates and the walk
      // that come back to it refuse it unmeasured. It is the best so far
      // or was beaten, so its error is no longer below the best by more
      // than the threshold (TriedVectors), and Test() refuses it either
      // way; about one region in two came back to it.
      if (LR >= 0) tried.Seen(kZero, kZero);
      // 5. Candidates.
      const MotionBlockStruct* left = rx > 0 ? RecordAt(instance, 4 * (rx - 1), 4 * ry) : &dummy;
      const MotionBlockStruct* upper = ry > 0 ? RecordAt(instance, 4 * rx, 4 * (ry - 1)) : &dummy;
      const int lx = left->clusterVector32[0], ly = left->clusterVector32[1];
      const int ux = upper->clusterVector32[0], uy = upper->clusterVector32[1];
      test.Test(MeanComponent(lx, ux), MeanComponent(ly, uy));
      test.Test(GetAverageMV(m[0][0], m[1][0], m[2][0], m[3][0]), GetAverageMV(m[0][1], m[1][1], m[2][1], m[3][1]));
      for (const auto& v : m) test.Test(v[0], v[1]);
      const int pairs[4][2] = {{0, 1}, {2, 3}, {0, 2}, {1, 3}};
      for (const auto& p : pairs) {
        test.Test(MeanComponent(m[p[0]][0], m[p[1]][0]), MeanComponent(m[p[0]][1], m[p[1]][1]));
      }
      if (rx > 0 && ry > 0) {
        test.Test(lx, uy);
        test.Test(MeanComponent(lx, ux), MeanComponent(ly, uy));
      }
      if (rx > 0) test.Test(lx, ly);
      if (ry > 0) test.Test(ux, uy);
      // 6. Walk.
      if (F->searchError > LR) PreciseLoop32x32(instance, legality, blocks, F, rx, ry, 4, LR, &tried, instance->srcY);
      // 7. Merge now, or leave it to the merge passes.
      if (mergeAll == 0 && F->searchError - sum4 > 127) {
        F->regionSplitError = static_cast<int32_t>(sum4);
        F->secondVector = keptTwo;
        F->refSelect = keptRef;
      } else {
        F->clusterLevel = 2;
        F->secondVector = 0;
        ++merged;
      }
    }
  }
  return merged;
}

int MVSearchSet32x32(_CodecInstanceStruct* instance, int shift) {
  int unmerged = 0;
  // From shift 13 on the tolerance exceeds every error difference; larger
  // shifts are held there so the tolerance never overflows.
  const int64_t tolerance = static_cast<int64_t>(251) << (shift < 0 ? 0 : (shift > 30 ? 30 : shift));
  for (int rx = 0; rx < RegionColumns(instance); ++rx) {
    for (int ry = 0; ry < RegionRows(instance); ++ry) {
      MotionBlockStruct* F = RecordAt(instance, 4 * rx, 4 * ry);
      // Tests the region's recorded sum whatever its level, so a region
      // merged at once is tested with an earlier frame's sum.
      if (static_cast<int64_t>(F->searchError) - F->regionSplitError < tolerance) {
        F->clusterLevel = 2;
        F->secondVector = 0;
        F->refSelect = F->regionRefSelect;
      } else {
        unmerged = 1;
      }
    }
  }
  return unmerged;
}
