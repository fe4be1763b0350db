// The frame's 32x32 region search against the search written out plainly:
// every candidate measured with the public region error (each block asked
// its own rule), none skipped, the walk and the merge as they read. Pictures
// of moving texture with noise, whole and partial regions, normal and
// refresh mode, immediate merging on and off: the records, the merge count
// and the reference left selected are the same byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "codec/codec_instance.h"
#include "codec/motion_search.h"
#include "codec/motion_search_rules.h"
#include "motion/block_transfer_kernels.h"
#include "motion/motion_search_kernels.h"
#include "motion_search_fixture.h"

namespace {

using motion_search::kNotFound;
using motion_search::kZero;
using motion_search::MeanComponent;
using motion_search::RecordAt;
using motion_search::SetVector;
using search_test::SearchInstance;
using search_test::Texture;

// The test object handed to StepWalk, used for the fixed candidates as well. It keeps no best of
// its own: the record F holds the best vector and error, so an accepted Test changes what Error
// and Best report next.
struct PlainTester {
  _CodecInstanceStruct* inst;
  uint8_t* const* blocks;
  MotionBlockStruct* F;
  int x, y, threshold;
  bool walking;

  int Error() const { return F->searchError; }
  void Best(int* vx, int* vy) const {
    *vx = F->clusterVector32[0];
    *vy = F->clusterVector32[1];
  }
  bool Test(int vx, int vy) {
    // An error at or below the threshold is good enough, and later candidates are then refused
    // unmeasured.
    if (F->searchError <= threshold) return false;
    if (vx == F->clusterVector32[0] && vy == F->clusterVector32[1]) return false;
    if (!motion_search::InRange(vx, vy)) return false;
    if (walking) {
      if (F->refSelect != 0 && inst->recycleIntraBlock != 0) return false;
      // Only the walk selects the reference itself; the candidate tests use the one
      // PlainRegionSearch has set.
      inst->searchRefY = F->refSelect == 0 ? inst->refY : inst->ref2Y;
    }
    const int e = Get32x32Error(inst, blocks, x, y, vx, vy, F->searchError - threshold);
    // A candidate must win by more than the threshold: with a best of 1000 and a threshold of 100,
    // 899 is taken and 900 is not. The 64-bit sum cannot wrap for a large e.
    if (e == kSearchIllegalError || static_cast<int64_t>(e) + threshold >= F->searchError) return false;
    SetVector(F->clusterVector32, vx, vy);
    F->searchError = e;
    return true;
  }
};

// Searches each 32x32 region, starting from the vectors and errors the 16x16 search left in the
// records, and returns how many regions were merged. Regions go down one column, then the next, so
// the left and upper neighbours are finished before a region reads their vectors.
int PlainRegionSearch(_CodecInstanceStruct* inst, int mergeAll) {
  const int width = inst->width;
  const int height = inst->height;
  const int LR = ComputeSearchThresholds(inst).LR;
  uint8_t* const* blocks = inst->regionBlocks;
  MotionBlockStruct dummy{};
  SetVector(dummy.clusterVector32, kZero, kZero);
  int merged = 0;
  for (int rx = 0; rx < (width + 31) / 32; ++rx) {
    for (int ry = 0; ry < (height + 31) / 32; ++ry) {
      const int x = 32 * rx;
      const int y = 32 * ry;
      MotionBlockStruct* F = RecordAt(inst, 4 * rx, 4 * ry);
      // The search below clears refSelect, so the old values are kept for a region that stays
      // split.
      const uint8_t keptTwo = F->secondVector;
      const uint8_t keptRef = F->refSelect;
      const bool right = x + 16 < width;
      const bool below = y + 16 < height;
      // At 176x144 the last column starts at x = 160, and 160 + 16 is not below 176, so its right
      // macroblocks do not exist. A null entry borrows F's vector and adds nothing to the error
      // sum.
      const MotionBlockStruct* M[4] = {F, right ? F + 2 : nullptr, below ? RecordAt(inst, 4 * rx, 4 * ry + 2) : nullptr,
                                       (right && below) ? RecordAt(inst, 4 * rx + 2, 4 * ry + 2) : nullptr};
      int m[4][2];
      int64_t sum4 = 0;
      for (int k = 0; k < 4; ++k) {
        const MotionBlockStruct* source = M[k] != nullptr ? M[k] : F;
        m[k][0] = source->clusterVector16[0];
        m[k][1] = source->clusterVector16[1];
        if (M[k] != nullptr) sum4 += M[k]->mbError;
      }
      for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
          // Blocks past the right or bottom edge are not loaded: reading there would take samples
          // of the next line or from beyond the plane.
          if (x + 8 * c < width && y + 8 * r < height) {
            C_Get8x8Block(inst->srcY + (y + 8 * r) * width + x + 8 * c, blocks[4 * r + c], width);
          }
        }
      }
      F->regionRefSelect = 0;
      F->refSelect = 0;
      F->searchError = kSearchIllegalError;
      SetVector(F->clusterVector32, kNotFound, kNotFound);
      inst->searchRefY = inst->refY;
      const int zero = Get32x32Error(inst, blocks, x, y, kZero, kZero, kSearchIllegalError);
      if (zero != kSearchIllegalError && zero < F->searchError) {
        SetVector(F->clusterVector32, kZero, kZero);
        F->searchError = zero;
      }
      // Kept for the fallback after the walk, when searchError may belong to another vector.
      F->regionZeroError = F->searchError;
      const MotionBlockStruct* left = rx > 0 ? RecordAt(inst, 4 * (rx - 1), 4 * ry) : &dummy;
      const MotionBlockStruct* upper = ry > 0 ? RecordAt(inst, 4 * rx, 4 * (ry - 1)) : &dummy;
      const int lx = left->clusterVector32[0], ly = left->clusterVector32[1];
      const int ux = upper->clusterVector32[0], uy = upper->clusterVector32[1];
      PlainTester test{inst, blocks, F, x, y, LR, false};
      // The order of the candidates is part of the result: since a later one must beat the best by
      // more than LR, a slightly better vector tested second loses.
      test.Test(MeanComponent(lx, ux), MeanComponent(ly, uy));
      test.Test(C_GetAverageMV(m[0][0], m[1][0], m[2][0], m[3][0]), C_GetAverageMV(m[0][1], m[1][1], m[2][1], m[3][1]));
      for (const auto& v : m) test.Test(v[0], v[1]);
      const int pairs[4][2] = {{0, 1}, {2, 3}, {0, 2}, {1, 3}};
      for (const auto& p : pairs) test.Test(MeanComponent(m[p[0]][0], m[p[1]][0]), MeanComponent(m[p[0]][1], m[p[1]][1]));
      if (rx > 0 && ry > 0) {
        test.Test(lx, uy);
        test.Test(MeanComponent(lx, ux), MeanComponent(ly, uy));
      }
      if (rx > 0) test.Test(lx, ly);
      if (ry > 0) test.Test(ux, uy);
      if (F->searchError > LR) {
        PlainTester walk{inst, blocks, F, x, y, LR, true};
        // When the walk returns false and the error is still 163840 or more, the region gives up
        // its best vector for the zero vector and that vector's error.
        if (!motion_search::StepWalk(walk, 4, 64, LR) && F->searchError >= 163840) {
          F->searchError = F->regionZeroError;
          SetVector(F->clusterVector32, kZero, kZero);
        }
      }
      // Merging may cost up to 127 more than the macroblocks do apart: a sum of 1000 merges at
      // 1127 and stays split at 1128. A split region still keeps its new clusterVector32, which
      // its right and lower neighbours read.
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

// The source: the texture moved by a vector of its own for each 16x16
// area (up to 14 half-samples each way, so neighbouring macroblocks and
// regions disagree and the walks move), with noise, so that no region
// matches exactly and the walk runs.
void RenderMovingPicture(const Texture& t, uint8_t* plane, int width, int height, int margin, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> move(-14, 14);
  std::uniform_int_distribution<int> noise(-6, 6);
  const int columns = (width + 15) / 16;
  std::vector<int> vectors(2 * columns * ((height + 15) / 16));
  for (int& v : vectors) v = 4096 + move(rng);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int* v = &vectors[2 * ((y / 16) * columns + x / 16)];
      const int sample = t.Predict(margin + x, margin + y, v[0], v[1]) + noise(rng);
      // Noise can leave the byte range; without the clamp 258 would wrap to 2.
      plane[y * width + x] = static_cast<uint8_t>(std::clamp(sample, 0, 255));
    }
  }
}

TEST(RegionSearchReference, RecordsEqualThePlainSearch) {
  struct Case {
    int width, height;
    bool refresh;
    uint32_t seed;
  };
  const Case cases[] = {
      {128, 96, false, 1},   // whole regions only
      {176, 144, false, 2},  // a partial column and row of regions
      {240, 176, false, 3},  // another picture, more regions
      {176, 144, true, 4},   // refresh mode: each block asks the map
  };
  // Texture margin in samples; moves of at most 14 half-samples, which is 7 samples, stay well
  // inside it.
  constexpr int kM = 40;
  for (const Case& c : cases) {
    SearchInstance s(c.width, c.height);
    ASSERT_TRUE(s.ok());
    const Texture t(c.width + 2 * kM, c.height + 2 * kM, c.seed);
    t.Render(s->refY, c.width, c.height, kM, kM);
    t.Render(s->ref2Y, c.width, c.height, kM, kM, 4097, 4095);
    RenderMovingPicture(t, s->srcY, c.width, c.height, kM, c.seed);
    if (c.refresh) {
      std::mt19937 rng(c.seed);
      const int mbs = (c.width / 16) * (c.height / 16);
      for (int k = 0; k < mbs; ++k) s->blockMap[k] = static_cast<uint8_t>(rng() % 3 == 0 ? 3 : 0);
      s->recycleIntraBlock = 1;
      s->refreshBoundary = c.width / 2;
    }
    // Fills in the macroblock vectors and errors that both region searches start from.
    MVSearchLoopFast16x16(s.get());
    const std::vector<uint8_t> start = s.Records();
    const size_t bytes = start.size();
    for (int mergeAll : {0, 1}) {
      // A search overwrites the records, so both searches, under either merge setting, start from
      // the same snapshot.
      std::memcpy(s->motionBlocks, start.data(), bytes);
      const int merged = MVSearchLoopNew32x32(s.get(), mergeAll);
      const std::vector<uint8_t> searched = s.Records();
      // Read now, because the plain search sets the same field.
      const uint8_t* searchRef = s->searchRefY;
      std::memcpy(s->motionBlocks, start.data(), bytes);
      const int plainMerged = PlainRegionSearch(s.get(), mergeAll);
      EXPECT_EQ(merged, plainMerged) << c.width << "x" << c.height << " merge " << mergeAll;
      EXPECT_EQ(searchRef, s->searchRefY);
      const std::vector<uint8_t> plain = s.Records();
      ASSERT_EQ(searched, plain) << c.width << "x" << c.height << " refresh " << c.refresh << " merge " << mergeAll;
      // The walks ran and moved: the test reaches past the candidate list.
      int moved = 0;
      for (int ry = 0; ry < (c.height + 31) / 32; ++ry) {
        for (int rx = 0; rx < (c.width + 31) / 32; ++rx) {
          const MotionBlockStruct& F = s.Region(rx, ry);
          moved += F.clusterVector32[0] != kZero || F.clusterVector32[1] != kZero;
        }
      }
      // Without this, two searches that both left every region at zero motion would pass as equal.
      EXPECT_GT(moved, 0);
    }
  }
}

}  // namespace
