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

// The walk's and the candidate list's view of one region: F's regionVector
// and altError are the running best.
struct RegionTester {
  _CodecInstanceStruct* inst;
  const motion_search::Legality* legality;
  uint8_t* const* blocks;
  MotionBlockStruct* F;
  int x, y, threshold;
  bool walking;  // the walk's own reference choice and refresh rule apply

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
    const int e = RegionError(inst, *legality, blocks, x, y, vx, vy, F->searchError - threshold);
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

int PreciseLoop32x32(_CodecInstanceStruct* instance, const motion_search::Legality& legality, uint8_t* const* blocks,
                     MotionBlockStruct* F, int rx, int ry, int n, int threshold) {
  RegionTester tester{instance, &legality, blocks, F, 32 * rx, 32 * ry, threshold, true};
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
  return PreciseLoop32x32(instance, legality, blocks, F, rx, ry, n, threshold);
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
      // 2. The region's current blocks.
      for (int r = 0; r < 4; ++r) {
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
      const int zero = RegionError(instance, legality, blocks, x, y, kZero, kZero, kSearchIllegalError);
      if (zero != kSearchIllegalError && zero < F->searchError) {
        SetVector(F->clusterVector32, kZero, kZero);
        F->searchError = zero;
      }
      F->regionZeroError = F->searchError;
      // 5. Candidates.
      const MotionBlockStruct* left = rx > 0 ? RecordAt(instance, 4 * (rx - 1), 4 * ry) : &dummy;
      const MotionBlockStruct* upper = ry > 0 ? RecordAt(instance, 4 * rx, 4 * (ry - 1)) : &dummy;
      const int lx = left->clusterVector32[0], ly = left->clusterVector32[1];
      const int ux = upper->clusterVector32[0], uy = upper->clusterVector32[1];
      RegionTester test{instance, &legality, blocks, F, x, y, LR, false};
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
      if (F->searchError > LR) PreciseLoop32x32(instance, legality, blocks, F, rx, ry, 4, LR);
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
