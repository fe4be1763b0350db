// The searches after the macroblock search: the 8x8 split, the 32x32
// regions and their merge passes, the pseudo vectors of refresh frames, the
// order in which a frame runs them (with a scripted motion-section writer),
// and a sequence of frames with random motion run twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "codec/approximation.h"
#include "codec/motion_search_fixture.h"
#include "codec/motion_vector_coding.h"

namespace {

using search_test::PointerSwap;
using search_test::ScriptedErrors;
using search_test::ScriptedKernels;
using search_test::SearchInstance;
using search_test::Texture;

// ---------------------------------------------------------------------------
// 8x8 split.
// ---------------------------------------------------------------------------

// Each 8x8 block of a macroblock moves its own way.
void RenderQuadrants(const Texture& t, uint8_t* plane, int width, int height, int margin) {
  const int moves[4][2] = {{4, 0}, {0, 4}, {4092 - 4096, 0}, {0, 4092 - 4096}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int q = ((y / 8) % 2) * 2 + (x / 8) % 2;
      plane[y * width + x] = static_cast<uint8_t>(t.Predict(margin + x, margin + y, 4096 + moves[q][0], 4096 + moves[q][1]));
    }
  }
}

TEST(SplitSearchTest, SplitsExactlyWhenTheBlocksPayForThePenalty) {
  constexpr int kW = 176, kH = 144, kM = 32;
  SearchInstance s(kW, kH);
  ASSERT_TRUE(s.ok());
  const Texture t(kW + 2 * kM, kH + 2 * kM, 21);
  t.Render(s->refY, kW, kH, kM, kM);
  t.Render(s->ref2Y, kW, kH, kM, kM, 4098, 4098);
  RenderQuadrants(t, s->srcY, kW, kH, kM);
  MVSearchLoopFast16x16(s.get());
  std::vector<int> before;
  std::vector<int> modeFlag;
  for (int mby = 0; mby < kH / 16; ++mby) {
    for (int mbx = 0; mbx < kW / 16; ++mbx) {
      before.push_back(s.Macroblock(mbx, mby).mbError);
      modeFlag.push_back(s.Macroblock(mbx, mby).secondVector);
    }
  }
  EXPECT_EQ(MVSearchLoopNew8x8(s.get()), 0);
  const SearchThresholds t8 = ComputeSearchThresholds(s.get());
  int splits = 0;
  int exact = 0;
  int index = 0;
  for (int mby = 0; mby < kH / 16; ++mby) {
    for (int mbx = 0; mbx < kW / 16; ++mbx, ++index) {
      SCOPED_TRACE(testing::Message() << "macroblock " << mbx << "," << mby);
      int64_t sum = 0;
      for (int k = 0; k < 4; ++k) sum += s.Block(2 * mbx + k % 2, 2 * mby + k / 2).blockError;
      if (modeFlag[index] != 0) sum -= t8.T;
      const bool split = sum + t8.P < before[index];
      EXPECT_EQ(s.Macroblock(mbx, mby).clusterLevel == 0, split);
      EXPECT_EQ(s.Macroblock(mbx, mby).mbError, split ? sum : before[index]);
      splits += split ? 1 : 0;
      if (split) {
        for (int k = 0; k < 4; ++k) exact += s.Block(2 * mbx + k % 2, 2 * mby + k / 2).blockError == 0;
      }
    }
  }
  // Most blocks find their own motion exactly (the walks may stop in a
  // local minimum of the texture, as their rules allow).
  EXPECT_GT(exact, 2 * splits);
  EXPECT_GT(splits, (kW / 16 - 2) * (kH / 16 - 2) / 2);
}

TEST(SplitSearchTest, RefreshFramesNeverUseTheSecondReference) {
  constexpr int kW = 176, kH = 144, kM = 32;
  SearchInstance s(kW, kH);
  ASSERT_TRUE(s.ok());
  const Texture t(kW + 2 * kM, kH + 2 * kM, 22);
  t.Render(s->refY, kW, kH, kM, kM);
  RenderQuadrants(t, s->ref2Y, kW, kH, kM);
  RenderQuadrants(t, s->srcY, kW, kH, kM);  // reference 2 would match exactly
  s->recycleIntraBlock = 1;
  s->refreshBoundary = kW;
  MVSearchLoopFast16x16(s.get());
  MVSearchLoopNew8x8(s.get());
  for (int by = 0; by < kH / 8; ++by) {
    for (int bx = 0; bx < kW / 8; ++bx) {
      EXPECT_EQ(s.Block(bx, by).refSelect, 0) << bx << "," << by;
    }
  }
}

// The frame's split search against the block search of the same rules
// (Find8x8Vector, one block at a time, with the legality walked on the map)
// and the split decision made here: on pictures whose quadrants move their
// own ways, whole and half samples, from starting vectors that reach past
// the picture's edges, every record must come out byte for byte the same.
// Covers the candidate list, the walk near and away from the bounds, the
// refresh rules (map, boundary, pseudo vectors), a negative bias (whose
// walks may take a larger error), thresholds that stop most blocks at the
// zero vector, and scripted errors equal for every vector (with a negative
// bias each new candidate is taken, so a repeated one must be tested again).
TEST(SplitSearchTest, FrameSearchMatchesTheBlockSearch) {
  constexpr int kM = 48;
  struct Case {
    const char* name;
    int quant;
    int bitrate;
    bool refresh;
    bool pseudo;
    bool field;
    uint32_t seed;
    bool flatErrors = false;
    // No block of a picture up to 2024 samples wide and high has its
    // vector bounds clipped at the ends of the vector range; blocks more
    // than 2024 samples in do.
    int width = 176;
    int height = 144;
  };
  const Case cases[] = {
      {"normal", 20, 4000, false, false, false, 1},
      {"normal, high threshold", 400, 800, false, false, false, 2},
      {"field macroblocks pay less", 60, 2000, false, false, true, 3},
      {"refresh map", 20, 4000, true, false, false, 4},
      {"refresh map, pseudo vectors", 40, 3000, true, true, false, 5},
      {"negative bias", -20, 4000, false, false, false, 6},
      {"negative bias, refresh map", -40, 4000, true, false, false, 7},
      {"flat errors", 20, 4000, false, false, false, 8, true},
      {"flat errors, negative bias", -20, 4000, false, false, false, 9, true},
      {"flat errors, negative bias, refresh map", -20, 4000, true, false, false, 10, true},
      {"1920 samples wide", 20, 4000, false, false, false, 11, false, 1920, 48},
      {"2048 samples wide", 20, 4000, false, false, false, 12, false, 2048, 48},
      {"2048 samples high", 20, 4000, false, false, false, 13, false, 32, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int kW = c.width;
    const int kH = c.height;
    std::optional<ScriptedKernels> scripted;
    if (c.flatErrors) {
      scripted.emplace();
      ScriptedErrors::block8x8 = 100;
    }
    SearchInstance frame(kW, kH);
    SearchInstance blocks(kW, kH);
    ASSERT_TRUE(frame.ok() && blocks.ok());
    const Texture t(kW + 2 * kM, kH + 2 * kM, 40 + c.seed);
    std::mt19937 rng(c.seed);
    const auto draw = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Each 8x8 block moves by its own vector of up to 6 samples either way.
    std::vector<uint8_t> source(kW * kH);
    for (int by = 0; by < kH / 8; ++by) {
      for (int bx = 0; bx < kW / 8; ++bx) {
        const int vx = 4096 + draw(-12, 12);
        const int vy = 4096 + draw(-12, 12);
        for (int y = 8 * by; y < 8 * by + 8; ++y) {
          for (int x = 8 * bx; x < 8 * bx + 8; ++x) source[y * kW + x] = static_cast<uint8_t>(t.Predict(kM + x, kM + y, vx, vy));
        }
      }
    }
    std::vector<uint8_t> map((kW / 16) * (kH / 16));
    for (uint8_t& m : map) m = static_cast<uint8_t>(std::array<int, 3>{0, 1, 3}[draw(0, 2)]);
    std::vector<MotionBlockStruct> start((kW / 8) * (kH / 8));
    for (MotionBlockStruct& r : start) {
      r = MotionBlockStruct{};
      r.vx = static_cast<int16_t>(4096 + draw(-80, 80));
      r.vy = static_cast<int16_t>(4096 + draw(-80, 80));
      r.clusterLevel = 1;
      r.secondVector = static_cast<uint8_t>(draw(0, 1));
      r.refSelect = static_cast<uint8_t>(draw(0, 1));
      r.mbError = draw(0, 6000);
      r.zeroError8 = draw(0, 100);
    }
    for (SearchInstance* s : {&frame, &blocks}) {
      t.Render((*s)->refY, kW, kH, kM, kM);
      t.Render((*s)->ref2Y, kW, kH, kM, kM, 4097, 4095);
      std::copy(source.begin(), source.end(), (*s)->srcY);
      (*s)->quant = c.quant;
      (*s)->bitrate = c.bitrate;
      (*s)->fieldSearchEnabled = c.field ? 1 : 0;
      (*s)->recycleIntraBlock = c.refresh ? 1 : 0;
      (*s)->pseudoVectorMode = c.pseudo ? 1 : 0;
      (*s)->refreshBoundary = 5 * 16;
      std::copy(map.begin(), map.end(), (*s)->blockMap);
      std::copy(start.begin(), start.end(), (*s)->motionBlocks);
    }
    const SearchThresholds th = ComputeSearchThresholds(blocks.get());
    ASSERT_EQ(th.T < 0, c.quant < 0);
    MotionBlockStruct dummy{};
    dummy.vx = dummy.vy = 4096;
    int splits = 0;
    for (int by = 0; by < kH / 8; by += 2) {
      for (int bx = 0; bx < kW / 8; bx += 2) {
        MotionBlockStruct& tl = blocks.Block(bx, by);
        const uint8_t f = tl.secondVector;
        const uint8_t r = tl.refSelect;
        int64_t sum = 0;
        for (int k = 0; k < 4; ++k) {
          sum += Find8x8Vector(blocks.get(), &blocks.Block(bx + k % 2, by + k / 2), bx + k % 2, by + k / 2, &dummy, th.T);
        }
        if (c.field && f != 0) sum -= th.T;
        if (sum + th.P < tl.mbError) {
          tl.mbError = static_cast<int32_t>(sum);
          for (int k = 0; k < 4; ++k) blocks.Block(bx + k % 2, by + k / 2).clusterLevel = 0;
          ++splits;
        } else {
          tl.refSelect = r;
          tl.secondVector = f;
        }
      }
    }
    EXPECT_EQ(MVSearchLoopNew8x8(frame.get()), 0);
    EXPECT_GT(splits, 0);
    EXPECT_LT(splits, (kW / 16) * (kH / 16));
    // The frame's search leaves the second reference alone where it cannot
    // win (the first error at most 2T); the zero-vector error of that
    // search, which only its own fallback reads, is then not known.
    int secondLeftAlone = 0;
    for (int by = 0; by < kH / 8; ++by) {
      for (int bx = 0; bx < kW / 8; ++bx) {
        SCOPED_TRACE(testing::Message() << "block " << bx << "," << by);
        MotionBlockStruct got = frame.Block(bx, by);
        const MotionBlockStruct& want = blocks.Block(bx, by);
        if (got.zeroError8 != want.zeroError8) {
          EXPECT_EQ(got.zeroError8, kSearchIllegalError);
          got.zeroError8 = want.zeroError8;
          ++secondLeftAlone;
        }
        EXPECT_EQ(0, std::memcmp(&got, &want, sizeof(MotionBlockStruct)));
      }
    }
    // Textured blocks near their match come under 2T (a negative bias
    // never does, nor does a flat error above it).
    if (!c.refresh && th.T >= 0 && !c.flatErrors) {
      EXPECT_GT(secondLeftAlone, 0);
    }
    EXPECT_EQ(frame->searchRefY, frame->ref2Y);
  }
}

// The second reference takes a block only when its error is below the
// first's less twice the threshold: a block that reference 2 matches
// exactly and reference 1 misses by k (k samples one off at the zero
// vector, every other vector far worse on the texture) goes to reference 2
// exactly when k > 2T, however close k is to 2T.
TEST(SplitSearchTest, SecondReferenceTakesABlockPastTwiceTheThreshold) {
  constexpr int kW = 64, kH = 64;
  SearchInstance s(kW, kH);
  ASSERT_TRUE(s.ok());
  s->bitrate = 400;
  s->quant = 100;
  const int T = ComputeSearchThresholds(s.get()).T;
  ASSERT_EQ(T, 7);
  const Texture t(kW + 64, kH + 64, 23);
  for (const int k : {T + 1, 2 * T, 2 * T + 1, 3 * T, 8 * T}) {
    SCOPED_TRACE(testing::Message() << "k " << k);
    t.Render(s->srcY, kW, kH, 32, 32);
    t.Render(s->ref2Y, kW, kH, 32, 32);
    t.Render(s->refY, kW, kH, 32, 32);
    for (int i = 0; i < k; ++i) {
      uint8_t& sample = s->refY[(24 + i / 8) * kW + 24 + i % 8];
      sample = static_cast<uint8_t>(sample == 255 ? 254 : sample + 1);
    }
    for (int i = 0; i < (kW / 8) * (kH / 8); ++i) {
      s->motionBlocks[i].vx = s->motionBlocks[i].vy = 4096;
      s->motionBlocks[i].mbError = 0;
    }
    MVSearchLoopNew8x8(s.get());
    // Not a macroblock's first block, whose reference the unsplit macroblock
    // sets back.
    const MotionBlockStruct& r = s.Block(3, 3);
    EXPECT_EQ(r.vx, 4096);
    EXPECT_EQ(r.vy, 4096);
    EXPECT_EQ(r.refSelect, k > 2 * T ? 1 : 0);
    EXPECT_EQ(r.blockError, k > 2 * T ? 0 : k);
  }
}

class ScriptedSplitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s_.ok());
    s_->bitrate = 400;
    s_->quant = 100;
    t_ = ComputeSearchThresholds(s_.get());
    ScriptedErrors::block8x8 = 100;
  }
  SearchInstance s_{64, 64};
  ScriptedKernels kernels_;
  SearchThresholds t_{};
};

TEST_F(ScriptedSplitTest, PenaltyTieKeepsTheMacroblockMode) {
  ASSERT_EQ(t_.T, 7);
  ASSERT_EQ(t_.P, 33);
  struct Case {
    uint8_t modeFlag;
    int mbError;
    bool split;
  };
  const int sum = 400;
  const Case cases[] = {{0, sum + t_.P, false},
                        {0, sum + t_.P + 1, true},
                        // A macroblock in field or pair mode pays T less for its split.
                        {1, sum - t_.T + t_.P, false},
                        {1, sum - t_.T + t_.P + 1, true}};
  for (const Case& c : cases) {
    MotionBlockStruct& tl = s_.Macroblock(0, 0);
    tl.clusterLevel = 1;
    tl.secondVector = c.modeFlag;
    tl.refSelect = c.modeFlag;
    tl.mbError = c.mbError;
    MVSearchLoopNew8x8(s_.get());
    EXPECT_EQ(tl.clusterLevel == 0, c.split) << c.mbError;
    EXPECT_EQ(tl.mbError, c.split ? sum - (c.modeFlag ? t_.T : 0) : c.mbError);
    EXPECT_EQ(tl.secondVector, c.split ? 0 : c.modeFlag);
    EXPECT_EQ(tl.refSelect, c.split ? 0 : c.modeFlag);
    EXPECT_EQ(tl.zeroError8, 100);
  }
}

TEST(SpareRecordOperationsTest, CopyAndPseudoRecord) {
  SearchInstance s(64, 64);
  ASSERT_TRUE(s.ok());
  MotionBlockStruct& from = s.Block(0, 0);
  from.vx = 4100;
  from.vy = 4090;
  from.vx2 = 4200;
  from.vy2 = 4000;
  from.secondVector = 1;
  from.refSelect = 1;
  from.clusterLevel = 1;
  from.blockError = 1234;
  MotionBlockStruct& to = s.Block(3, 2);
  to.clusterLevel = 2;
  to.blockError = 99;
  CopyVectorsF16(s.get(), 2 * 8 + 3, 0);
  EXPECT_EQ(to.vx, 4100);
  EXPECT_EQ(to.vy, 4090);
  EXPECT_EQ(to.vx2, 4200);
  EXPECT_EQ(to.vy2, 4000);
  EXPECT_EQ(to.secondVector, 1);
  EXPECT_EQ(to.refSelect, 1);
  EXPECT_EQ(to.clusterLevel, 0);
  EXPECT_EQ(to.blockError, 99);  // errors are not copied

  Set_Pseudo_MV(&to, 17, 120, 60, 190, 1);
  EXPECT_EQ(to.blockError, 17);
  EXPECT_EQ(to.vx, 1);
  EXPECT_EQ(to.vy, 120);
  EXPECT_EQ(to.vx2, 60);
  EXPECT_EQ(to.vy2, 190);
  EXPECT_EQ(to.refSelect, 1);
  EXPECT_EQ(to.secondVector, 0);
  EXPECT_EQ(to.clusterLevel, 0);
}

TEST(SpareRecordOperationsTest, BlockSearchKeepsTheFirstReferenceInRefreshFrames) {
  SearchInstance s(64, 64);
  ASSERT_TRUE(s.ok());
  const Texture t(128, 128, 31);
  t.Render(s->refY, 64, 64, 32, 32);
  t.Render(s->ref2Y, 64, 64, 32, 32, 4098, 4096);
  t.Render(s->srcY, 64, 64, 32, 32, 4098, 4096);  // reference 2 matches at zero
  MotionBlockStruct dummy{};
  dummy.vx = dummy.vy = 4096;
  MotionBlockStruct& r = s.Block(2, 2);
  EXPECT_EQ(Find8x8Vector(s.get(), &r, 2, 2, &dummy, 5), 0);
  EXPECT_EQ(r.vx, 4098);  // found on reference 1 first; reference 2's zero vector does not pay 2T
  s->recycleIntraBlock = 1;
  s->refreshBoundary = 64;
  std::memset(s->blockMap, 3, 16);
  r.vx = r.vy = 4096;
  EXPECT_EQ(Find8x8Vector(s.get(), &r, 2, 2, &dummy, 5), 0);
  EXPECT_EQ(r.refSelect, 0);
  // The second reference is not searched in refresh frames.
  r.refSelect = 1;
  EXPECT_EQ(Find8x8VectorF(s.get(), &r, 2, 2, &dummy, 10), kSearchIllegalError);
  EXPECT_EQ(r.zeroError8, kSearchIllegalError);
  EXPECT_EQ(r.blockError, kSearchIllegalError);
}

// ---------------------------------------------------------------------------
// 32x32 regions.
// ---------------------------------------------------------------------------

TEST(RegionSearchTest, MergeAllMergesEveryRegion) {
  constexpr int kW = 176, kH = 144, kM = 32;
  SearchInstance s(kW, kH);
  ASSERT_TRUE(s.ok());
  const Texture t(kW + 2 * kM, kH + 2 * kM, 24);
  t.Render(s->refY, kW, kH, kM, kM);
  t.Render(s->ref2Y, kW, kH, kM, kM);
  RenderQuadrants(t, s->srcY, kW, kH, kM);
  MVSearchLoopFast16x16(s.get());
  const int regions = ((kW + 31) / 32) * ((kH + 31) / 32);
  EXPECT_EQ(MVSearchLoopNew32x32(s.get(), 1), regions);
  for (int ry = 0; ry < (kH + 31) / 32; ++ry) {
    for (int rx = 0; rx < (kW + 31) / 32; ++rx) {
      const MotionBlockStruct& F = s.Region(rx, ry);
      EXPECT_EQ(F.clusterLevel, 2);
      EXPECT_EQ(F.secondVector, 0);
      EXPECT_EQ(F.refSelect, 0);
      EXPECT_GE(F.clusterVector32[0], 0);
      EXPECT_LE(F.clusterVector32[0], 8191);
      EXPECT_LE(F.searchError, F.regionZeroError);
    }
  }
}

// The region error written out: the blocks inside the picture in row
// order, each asked the normal rule (illegal: 1048576 at once), its error
// the sum over its samples of the luma half-sample rule read on the plane
// itself, and sum + 10 as soon as the running sum passes the limit.
int RegionErrorModel(const uint8_t* ref, int width, int height, const uint8_t* const* blocks, int x, int y, int vx,
                     int vy, int limit) {
  const auto average = [](int a, int b) { return (a + b + 1) >> 1; };
  const int hx = vx & 1;
  const int hy = vy & 1;
  int sum = 0;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const int bx = x + 8 * c;
      const int by = y + 8 * r;
      if (bx >= width || by >= height) continue;
      const int x0 = bx + (vx >> 1) - 2048;
      const int y0 = by + (vy >> 1) - 2048;
      if (vx < 0 || vy < 0 || vx > 8191 || vy > 8191 || x0 < -24 || x0 > width + 8 || y0 < -24 || y0 > height + 8) {
        return kSearchIllegalError;
      }
      for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 8; ++i) {
          const uint8_t* p = ref + static_cast<ptrdiff_t>(y0 + hy + j) * width + x0 + hx + i;
          const auto row = [&](const uint8_t* q) { return hx ? average(q[-1], q[0]) : q[0]; };
          const int predicted = hy ? average(row(p - width), row(p)) : row(p);
          sum += std::abs(blocks[c + 4 * r][8 * j + i] - predicted);
        }
      }
      if (sum > limit) return sum + 10;
    }
  }
  return sum;
}

// Regions whole and cut by the picture's right and lower edges, vectors on
// both sides of where the rule turns for their first and for their last
// blocks (so that some regions have legal and illegal blocks), every
// half-sample phase, limits that end the sum before, at and after an
// illegal block: the region error is the model's, value for value.
TEST(RegionSearchTest, RegionErrorIsTheBlockSumsInOrder) {
  constexpr int kW = 80, kH = 48;  // a partial region column (16 wide) and row (16 high)
  SearchInstance s(kW, kH);
  ASSERT_TRUE(s.ok());
  const Texture t(kW + 64, kH + 64, 45);
  t.Render(s->refY, kW, kH, 32, 32);
  s->searchRefY = s->refY;
  std::mt19937 rng(45);
  std::vector<uint8_t> storage(16 * 64);
  for (uint8_t& b : storage) b = static_cast<uint8_t>(rng());
  uint8_t* blocks[16];
  for (int k = 0; k < 16; ++k) blocks[k] = storage.data() + 64 * k;
  long legal = 0;
  long cases = 0;
  for (int y = 0; y < kH; y += 32) {
    for (int x = 0; x < kW; x += 32) {
      const int lastX = x + 8 * (std::min(4, (kW - x + 7) / 8) - 1);
      const int lastY = y + 8 * (std::min(4, (kH - y + 7) / 8) - 1);
      std::vector<int> xs = {4096, 4097};
      std::vector<int> ys = {4096, 4097};
      // Corners at -24 and width + 8 for the first and for the last block.
      for (int corner : {-24 - x, kW + 8 - x, -24 - lastX, kW + 8 - lastX}) {
        for (int d = -1; d <= 1; ++d) {
          xs.push_back(2 * (corner + d + 2048));
          xs.push_back(2 * (corner + d + 2048) + 1);
        }
      }
      for (int corner : {-24 - y, kH + 8 - y, -24 - lastY, kH + 8 - lastY}) {
        for (int d = -1; d <= 1; ++d) {
          ys.push_back(2 * (corner + d + 2048));
          ys.push_back(2 * (corner + d + 2048) + 1);
        }
      }
      for (int vx : xs) {
        for (int vy : ys) {
          for (int limit : {kSearchIllegalError, 4000, 100}) {
            const int want = RegionErrorModel(s->refY, kW, kH, blocks, x, y, vx, vy, limit);
            const int got = Get32x32Error(s.get(), blocks, x, y, vx, vy, limit);
            ASSERT_EQ(got, want) << "region (" << x << ", " << y << ") vector (" << vx << ", " << vy << ") limit "
                                 << limit;
            ++cases;
            legal += want != kSearchIllegalError;
          }
        }
      }
    }
  }
  EXPECT_GT(legal, cases / 10);
  EXPECT_LT(legal, cases - cases / 10);
}

class ScriptedRegionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(s_.ok()); }
  SearchInstance s_{64, 64};
  ScriptedKernels kernels_;
};

TEST_F(ScriptedRegionTest, ImmediateMergeAllows127) {
  ScriptedErrors::block8x8 = 100;  // every region's error: 16 x 100
  for (int sum4 : {1600 - 127, 1600 - 128}) {
    for (int ry = 0; ry < 2; ++ry) {
      for (int rx = 0; rx < 2; ++rx) {
        s_.Macroblock(2 * rx, 2 * ry).mbError = sum4 - 900;
        s_.Macroblock(2 * rx + 1, 2 * ry).mbError = 300;
        s_.Macroblock(2 * rx, 2 * ry + 1).mbError = 300;
        s_.Macroblock(2 * rx + 1, 2 * ry + 1).mbError = 300;
        MotionBlockStruct& F = s_.Region(rx, ry);
        F.clusterLevel = 1;
        F.secondVector = 1;
        F.refSelect = 1;
        F.regionSplitError = 0;
      }
    }
    const bool merge = sum4 == 1600 - 127;
    EXPECT_EQ(MVSearchLoopNew32x32(s_.get(), 0), merge ? 4 : 0);
    for (int r = 0; r < 4; ++r) {
      const MotionBlockStruct& F = s_.Region(r % 2, r / 2);
      EXPECT_EQ(F.searchError, 1600);
      EXPECT_EQ(F.regionZeroError, 1600);
      EXPECT_EQ(F.clusterLevel, merge ? 2 : 1);
      EXPECT_EQ(F.secondVector, merge ? 0 : 1);
      EXPECT_EQ(F.refSelect, merge ? 0 : 1);
      EXPECT_EQ(F.regionSplitError, merge ? 0 : sum4);
    }
  }
}

TEST_F(ScriptedRegionTest, MergePassTolerancesDoubleWithTheShift) {
  const int differences[4] = {501, 502, 1003, 1004};
  for (int r = 0; r < 4; ++r) {
    MotionBlockStruct& F = s_.Region(r % 2, r / 2);
    F.clusterLevel = 1;
    F.secondVector = 1;
    F.refSelect = 0;
    F.regionRefSelect = 0;
    F.regionSplitError = 5000;
    F.searchError = 5000 + differences[r];
  }
  EXPECT_EQ(MVSearchSet32x32(s_.get(), 1), 1);
  const int afterShift1[4] = {2, 1, 1, 1};
  for (int r = 0; r < 4; ++r) EXPECT_EQ(s_.Region(r % 2, r / 2).clusterLevel, afterShift1[r]) << r;
  EXPECT_EQ(s_.Region(0, 0).secondVector, 0);
  EXPECT_EQ(MVSearchSet32x32(s_.get(), 2), 1);
  const int afterShift2[4] = {2, 2, 2, 1};
  for (int r = 0; r < 4; ++r) EXPECT_EQ(s_.Region(r % 2, r / 2).clusterLevel, afterShift2[r]) << r;
  EXPECT_EQ(MVSearchSet32x32(s_.get(), 3), 0);
  // Very large shifts stay defined.
  EXPECT_EQ(MVSearchSet32x32(s_.get(), 200), 0);
}

TEST(ScriptedPartialRegionTest, PartialRegionsUseOnlyTheirMacroblocksAndBlocks) {
  SearchInstance s(48, 48);  // regions: full, right half, bottom half, corner
  ASSERT_TRUE(s.ok());
  ScriptedKernels kernels;
  ScriptedErrors::block8x8 = 1000;
  for (int mby = 0; mby < 3; ++mby) {
    for (int mbx = 0; mbx < 3; ++mbx) s.Macroblock(mbx, mby).mbError = 1 + mbx + 10 * mby;
  }
  auto mb = [&s](int x, int y) { return s.Macroblock(x, y).mbError; };
  EXPECT_EQ(MVSearchLoopNew32x32(s.get(), 0), 0);
  EXPECT_EQ(s.Region(0, 0).regionSplitError, mb(0, 0) + mb(1, 0) + mb(0, 1) + mb(1, 1));
  EXPECT_EQ(s.Region(1, 0).regionSplitError, mb(2, 0) + mb(2, 1));
  EXPECT_EQ(s.Region(0, 1).regionSplitError, mb(0, 2) + mb(1, 2));
  EXPECT_EQ(s.Region(1, 1).regionSplitError, mb(2, 2));
  EXPECT_EQ(s.Region(0, 0).searchError, 16000);
  EXPECT_EQ(s.Region(1, 0).searchError, 8000);
  EXPECT_EQ(s.Region(0, 1).searchError, 8000);
  EXPECT_EQ(s.Region(1, 1).searchError, 4000);
}

// ---------------------------------------------------------------------------
// Pseudo vectors.
// ---------------------------------------------------------------------------

class PseudoVectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s_.ok());
    s_->recycleIntraBlock = 1;
    s_->pseudoVectorMode = 1;
    std::memset(s_->blockMap, 3, 16);
    std::memset(s_->srcY, 77, 64 * 64);
    std::memset(s_->srcU, 50, 32 * 32);
    std::memset(s_->srcV, 200, 32 * 32);
    // The TL block of macroblock (1, 0) alternates 70 and 84: mean 77,
    // deviation 64 x 7.
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) s_->srcY[y * 64 + 16 + x] = static_cast<uint8_t>((x + y) % 2 ? 70 : 84);
    }
    // The chroma of that macroblock's TR block: 4 columns of 60 and 61.
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) s_->srcU[y * 32 + 12 + x] = static_cast<uint8_t>(60 + (x % 2));
    }
    for (int i = 0; i < 64; ++i) s_->motionBlocks[i].mbError = 0;
  }
  SearchInstance s_{64, 64};
};

TEST_F(PseudoVectorTest, ErrorAboveTheDeviationsBy257Converts) {
  struct Case {
    int mbx;
    int excess;
    bool pseudo;
  };
  for (const Case& c : {Case{0, 256, false}, Case{0, 257, true}, Case{1, 256, false}, Case{1, 257, true}}) {
    const int deviations = c.mbx == 1 ? 448 : 0;
    for (int k = 0; k < 4; ++k) {
      s_.Block(2 * c.mbx + k % 2, k / 2) = MotionBlockStruct{};
      s_.Block(2 * c.mbx + k % 2, k / 2).vx = 4100;
      s_.Block(2 * c.mbx + k % 2, k / 2).refSelect = 1;
    }
    s_.Macroblock(c.mbx, 0).mbError = deviations + c.excess;
    MV_Add_PseudoVectors(s_.get());
    const MotionBlockStruct& tl = s_.Macroblock(c.mbx, 0);
    const MotionBlockStruct& tr = s_.Block(2 * c.mbx + 1, 0);
    SCOPED_TRACE(testing::Message() << "macroblock " << c.mbx << " excess " << c.excess);
    EXPECT_EQ(tl.refSelect, c.pseudo ? 1 : 0);
    EXPECT_EQ(tr.refSelect, c.pseudo ? 1 : 0);
    if (c.pseudo) {
      EXPECT_EQ(tl.vx, 0);
      EXPECT_EQ(tl.vy, 77);
      EXPECT_EQ(tl.blockError, deviations);
      EXPECT_EQ(tr.blockError, 0);
      // U: blocks of mean 50 and one of (60 + 61) / 2 rounded up: (50 * 3 + 61 + 2) >> 2.
      const int u = c.mbx == 1 ? (50 * 3 + 61 + 2) >> 2 : 50;
      EXPECT_EQ(tl.vx2, u);
      EXPECT_EQ(tr.vx2, u);
      EXPECT_EQ(tl.vy2, 200);
      EXPECT_EQ(tl.clusterLevel, 0);
      EXPECT_EQ(tl.secondVector, 0);
    } else {
      EXPECT_EQ(tl.vx, 4100);
    }
  }
}

TEST_F(PseudoVectorTest, RefreshedMacroblockAlwaysConverts) {
  s_->blockMap[2 * 4 + 1] = 1;  // macroblock (2, 1)
  s_.Macroblock(2, 1).mbError = -100000;
  MV_Add_PseudoVectors(s_.get());
  for (int k = 0; k < 4; ++k) {
    const MotionBlockStruct& r = s_.Block(4 + k % 2, 2 + k / 2);
    EXPECT_EQ(r.refSelect, 1);
    EXPECT_EQ(r.vx, 1);
    EXPECT_EQ(r.vy, 77);
  }
  EXPECT_EQ(s_.Macroblock(3, 1).refSelect, 0);
}

TEST_F(PseudoVectorTest, FramesWithoutPseudoVectorsAreUntouched) {
  for (int i = 0; i < 64; ++i) {
    s_->motionBlocks[i].refSelect = 1;
    s_->motionBlocks[i].mbError = 100000;
  }
  const std::vector<uint8_t> before = s_.Records();
  s_->pseudoVectorMode = 0;
  MV_Add_PseudoVectors(s_.get());
  EXPECT_EQ(s_.Records(), before);
  s_->pseudoVectorMode = 1;
  s_->recycleIntraBlock = 0;
  MV_Add_PseudoVectors(s_.get());
  EXPECT_EQ(s_.Records(), before);
}

// A slice 24 samples wide (no multiple of 16, which instance set-up
// refuses, so the instance is made by hand): the last macroblock column's
// right blocks stand for its left ones and count twice, and its refresh map
// byte lies outside the map, which reads as "not yet in the cycle".
TEST(PseudoVectorEdgeTest, PartialMacroblockColumnCountsItsLeftBlocksTwice) {
  constexpr int kW = 24, kH = 16;
  std::vector<uint8_t> y(kW * kH, 77), u(kW / 2 * kH / 2, 90), v(kW / 2 * kH / 2, 160);
  std::vector<MotionBlockStruct> records(3 * 2);
  std::vector<uint8_t> map(1, 3);  // one whole macroblock
  for (int r = 0; r < 8; ++r) {
    for (int c = 16; c < 24; ++c) y[r * kW + c] = static_cast<uint8_t>((r + c) % 2 ? 70 : 84);
  }
  _CodecInstanceStruct inst{};
  inst.width = kW;
  inst.height = kH;
  inst.recycleIntraBlock = 1;
  inst.pseudoVectorMode = 1;
  inst.srcY = y.data();
  inst.srcU = u.data();
  inst.srcV = v.data();
  inst.motionBlocks = records.data();
  inst.blockMap = map.data();
  for (int excess : {256, 257}) {
    for (MotionBlockStruct& r : records) r = MotionBlockStruct{};
    records[2].mbError = 2 * 448 + excess;  // the deviations of (2, 0) twice, (2, 1) flat
    MV_Add_PseudoVectors(&inst);
    SCOPED_TRACE(excess);
    EXPECT_EQ(records[2].refSelect, excess == 257 ? 1 : 0);
    EXPECT_EQ(records[0].refSelect, 0);
    if (excess == 257) {
      EXPECT_EQ(records[2].vx, 0);
      EXPECT_EQ(records[2].vy, 77);
      EXPECT_EQ(records[2].blockError, 448);
      EXPECT_EQ(records[2].vx2, 90);
      EXPECT_EQ(records[2].vy2, 160);
      EXPECT_EQ(records[5].refSelect, 1);
      EXPECT_EQ(records[5].blockError, 0);
    }
  }
}

// ---------------------------------------------------------------------------
// Search order with a scripted motion-section writer.
// ---------------------------------------------------------------------------

// At 100 kbit/s and 32 frames/s a section of 4p bytes is p percent of the
// bitrate and a frame has 400 bytes.
struct OrderScript {
  std::vector<int> percents;
  size_t next = 0;
  int stores = 0;
  std::vector<int> splitAtPrepare;   // macroblocks split, seen at each MVPrepare
  std::vector<int> mergedAtPrepare;  // regions merged, likewise
  static inline int blockPredictions = 0;
  static inline int framePredictions = 0;

  static int Store(void* context, _CodecInstanceStruct*) {
    OrderScript* self = static_cast<OrderScript*>(context);
    ++self->stores;
    const int p = self->percents.empty() ? 0 : self->percents[std::min(self->next, self->percents.size() - 1)];
    ++self->next;
    return 4 * p;
  }
  static void Prepare(void* context, _CodecInstanceStruct* instance, int) {
    OrderScript* self = static_cast<OrderScript*>(context);
    int split = 0;
    int merged = 0;
    for (int mby = 0; mby < 4; ++mby) {
      for (int mbx = 0; mbx < 4; ++mbx) split += instance->motionBlocks[2 * mby * 8 + 2 * mbx].clusterLevel == 0;
    }
    for (int ry = 0; ry < 2; ++ry) {
      for (int rx = 0; rx < 2; ++rx) merged += instance->motionBlocks[4 * ry * 8 + 4 * rx].clusterLevel == 2;
    }
    self->splitAtPrepare.push_back(split);
    self->mergedAtPrepare.push_back(merged);
  }
  static int BlockPrediction(_CodecInstanceStruct*, int, int, uint8_t*, uint8_t*, uint8_t*, int, int,
                             MotionBlockStruct*) {
    return ++blockPredictions;
  }
  static int FramePrediction(_CodecInstanceStruct*, uint8_t*, uint8_t*, uint8_t*) { return ++framePredictions; }
};

class SearchOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s_.ok());
    s_->quant = 20;
    s_->bitrate = 100;
    s_->fps = 32.0f;
    s_->budget = 0;
    ASSERT_EQ(SearchFrameBytes(s_.get()), 400);
    ScriptedErrors::error16x16 = 1000;  // every macroblock: error 1000, zero vector
    ScriptedErrors::fieldTop = ScriptedErrors::fieldBottom = 0xFFFFF + 1;
    ScriptedErrors::pair = 1000000;
    OrderScript::blockPredictions = 0;
    OrderScript::framePredictions = 0;
  }
  OrderScript Run(std::vector<int> percents, int block8x8) {
    ScriptedErrors::block8x8 = block8x8;
    for (int i = 0; i < 64; ++i) ResetMotionBlock(&s_->motionBlocks[i]);
    OrderScript script;
    script.percents = std::move(percents);
    PFrameSearchSteps steps;
    steps.storeMV = OrderScript::Store;
    steps.mvPrepare = OrderScript::Prepare;
    steps.blockPrediction = OrderScript::BlockPrediction;
    steps.context = &script;
    EXPECT_EQ(SearchPFrameMotion(s_.get(), steps), 0);
    return script;
  }
  SearchInstance s_{64, 64};
  ScriptedKernels kernels_;
  PointerSwap<ConstrApprNewFn> framePrediction_{&ConstrApprNew, OrderScript::FramePrediction};
};

TEST_F(SearchOrderTest, SharesChooseTheRefinements) {
  // 8x8 errors of 100 make every split pay (400 + P < 1000); 288 make every
  // region cost 16 x 288 - 4 x 1000 = 608 more than its macroblocks, which
  // the merge pass with shift 2 (1004) accepts and shift 1 (502) does not.
  struct Case {
    std::vector<int> percents;
    int block8x8;
    int stores;
    std::vector<int> split;
    std::vector<int> merged;
  };
  const Case cases[] = {
      {{9, 5}, 100, 2, {0, 16, 16}, {0, 0, 0}},             // 9 %: the 8x8 search
      {{10}, 100, 1, {0, 0}, {0, 0}},                       // 10 %: nothing more
      {{23, 30}, 288, 2, {0, 0, 0}, {0, 0, 0}},             // 23 %: regions, none merged at once
      {{36, 36}, 288, 2, {0, 0, 0}, {0, 0, 0}},             // 36 %: no merge pass
      {{37, 37, 37, 37}, 288, 4, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 4}},  // shift 1 merges none, shift 2 all
      {{37, 37, 36}, 288, 3, {0, 0, 0, 0}, {0, 0, 0, 0}},   // stops at 36 % with regions left
      {{5, 40}, 288, 5, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 4}},  // 8x8 (no split pays), then regions
  };
  for (const Case& c : cases) {
    const OrderScript script = Run(c.percents, c.block8x8);
    SCOPED_TRACE(testing::Message() << "first share " << c.percents[0] << "%");
    EXPECT_EQ(script.stores, c.stores);
    EXPECT_EQ(script.splitAtPrepare, c.split);
    EXPECT_EQ(script.mergedAtPrepare, c.merged);
    EXPECT_EQ(OrderScript::framePredictions, 1);
    EXPECT_EQ(OrderScript::blockPredictions, 0);
    OrderScript::framePredictions = 0;
  }
}

TEST_F(SearchOrderTest, FastSearchPredictsWhileSearchingWhenBytesAreAmple) {
  s_->fastMotionSearch = 1;
  s_->budget = 800;  // twice the frame's bytes
  const OrderScript ample = Run({50}, 100);
  EXPECT_EQ(ample.stores, 0);
  EXPECT_TRUE(ample.splitAtPrepare.empty());  // no MVPrepare either
  EXPECT_EQ(OrderScript::blockPredictions, 64);
  EXPECT_EQ(OrderScript::framePredictions, 0);
  EXPECT_EQ(s_->fastPrediction, 1);

  // Short of bytes: a trial section above 0.3 of the frame (120 bytes)
  // merges every region.
  s_->budget = 799;
  OrderScript::blockPredictions = 0;
  const OrderScript small = Run({30}, 100);  // 120 bytes
  EXPECT_EQ(small.stores, 1);
  EXPECT_EQ(small.mergedAtPrepare, std::vector<int>({0}));
  const OrderScript large = Run({31}, 100);  // 124 bytes
  EXPECT_EQ(large.mergedAtPrepare, std::vector<int>({4}));
  EXPECT_EQ(OrderScript::blockPredictions, 0);
  EXPECT_EQ(s_->fastPrediction, 0);
}

TEST_F(SearchOrderTest, RefreshFramesWithPseudoVectorsSplitWithoutTrials) {
  s_->recycleIntraBlock = 1;
  s_->pseudoVectorMode = 1;
  s_->refreshBoundary = 64;
  std::memset(s_->blockMap, 3, 16);
  const OrderScript script = Run({1}, 100);
  EXPECT_EQ(script.stores, 0);
  EXPECT_EQ(script.splitAtPrepare, std::vector<int>({16}));
}

TEST_F(SearchOrderTest, MissingWriterIsRefused) {
  PFrameSearchSteps steps;
  EXPECT_EQ(SearchPFrameMotion(s_.get(), steps), -1);
}

TEST(MotionShareTest, ZeroBitrateCountsAsTheWholeRate) {
  _CodecInstanceStruct inst{};
  inst.fps = 25.0f;
  inst.bitrate = 0;
  EXPECT_EQ(MotionSharePercent(&inst, 0), 0);
  EXPECT_GT(MotionSharePercent(&inst, 100), 36);
  inst.fps = 0.0f;
  EXPECT_EQ(SearchFrameBytes(&inst), 0);
}

// ---------------------------------------------------------------------------
// Ten frames of random motion, twice.
// ---------------------------------------------------------------------------

// Every 32x32 tile of frame k moves by its own random vector from a common
// texture; settings change from frame to frame so every path runs.
std::vector<std::vector<uint8_t>> RunRandomSequence() {
  constexpr int kW = 720, kH = 576, kM = 48;
  SearchInstance s(kW, kH);
  EXPECT_TRUE(s.ok());
  if (!s.ok()) return {};
  const Texture texture(kW + 2 * kM, kH + 2 * kM, 99);
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> move(-16, 16);
  std::uniform_int_distribution<int> share(0, 60);
  std::vector<uint8_t> frames[3];
  for (auto& f : frames) f.assign(kW * kH, 0);
  texture.Render(frames[0].data(), kW, kH, kM, kM);
  frames[1] = frames[0];
  std::vector<std::vector<uint8_t>> records;
  for (int k = 0; k < 10; ++k) {
    std::vector<uint8_t>& current = frames[2];
    for (int ty = 0; ty < kH / 32; ++ty) {
      for (int tx = 0; tx < (kW + 31) / 32; ++tx) {
        const int vx = 4096 + move(rng);
        const int vy = 4096 + move(rng);
        for (int y = 32 * ty; y < 32 * ty + 32; ++y) {
          for (int x = 32 * tx; x < std::min(32 * tx + 32, kW); ++x) {
            current[y * kW + x] = static_cast<uint8_t>(texture.Predict(kM + x, kM + y, vx, vy));
          }
        }
      }
    }
    std::memcpy(s->refY, frames[1].data(), kW * kH);
    std::memcpy(s->ref2Y, frames[0].data(), kW * kH);
    std::memcpy(s->srcY, current.data(), kW * kH);
    std::memset(s->srcU, 128, kW * kH / 4);
    std::memset(s->srcV, 128, kW * kH / 4);
    s->searchEffort = (k % 3) - 1;
    s->fastMotionSearch = k % 4 == 3;
    s->recycleIntraBlock = k == 7;
    s->pseudoVectorMode = k == 7;
    s->refreshBoundary = kW / 2;
    for (int i = 0; i < (kW / 16) * (kH / 16); ++i) s->blockMap[i] = static_cast<uint8_t>((i * 7) % 4 == 2 ? 1 : (i % 3 ? 0 : 3));
    s->budget = k % 2 ? 0 : 1 << 20;
    s->quant = 10 + 7 * k;
    s.ResetFlags();
    OrderScript script;
    for (int i = 0; i < 8; ++i) script.percents.push_back(share(rng));
    PFrameSearchSteps steps;
    steps.storeMV = OrderScript::Store;
    steps.mvPrepare = [](void*, _CodecInstanceStruct*, int) {};
    steps.context = &script;
    EXPECT_EQ(SearchPFrameMotion(s.get(), steps), 0);
    records.push_back(s.Records());
    frames[0] = frames[1];
    frames[1] = current;
  }
  return records;
}

TEST(RandomMotionTest, TenFramesTwiceGiveTheSameRecords) {
  PointerSwap<ConstrApprNewFn> framePrediction(&ConstrApprNew, OrderScript::FramePrediction);
  const auto first = RunRandomSequence();
  const auto second = RunRandomSequence();
  ASSERT_EQ(first.size(), 10u);
  EXPECT_TRUE(first == second);
  // Every finished record carries valid vectors (no search leaves 0xFFFF).
  const MotionBlockStruct* r = reinterpret_cast<const MotionBlockStruct*>(first.back().data());
  for (size_t i = 0; i < first.back().size() / sizeof(MotionBlockStruct); ++i) {
    if (r[i].refSelect == 1 && r[i].secondVector == 0 && r[i].vx <= 1) continue;  // pseudo block
    EXPECT_GE(r[i].vx, 0);
    EXPECT_GE(r[i].vy, 0);
  }
}


// The search reports a trial section as standing only when preparing the
// records and writing the motion section again after it gives the same
// bytes, and the records it leaves are then those two would leave, with
// nothing more run on them (the frame coder runs nothing). Rates from starved to ample
// take the search through its split, merge and no-refinement paths.
struct TrialBuffer {
  std::vector<uint8_t> bytes;
  int size = -1;
  int stores = 0;
  static int Store(void* context, _CodecInstanceStruct* instance) {
    TrialBuffer* self = static_cast<TrialBuffer*>(context);
    self->bytes.assign(1 << 20, 0);
    self->size = StoreMV(instance, self->bytes.data(), instance->acPersistent);
    ++self->stores;
    return self->size;
  }
  static void Prepare(void*, _CodecInstanceStruct* instance, int mode) { MVPrepare(instance, mode); }
};

TEST(SearchOrderStandingTest, StandingTrialEqualsTheSectionWrittenAgain) {
  PointerSwap<ConstrApprNewFn> framePrediction(&ConstrApprNew, OrderScript::FramePrediction);
  constexpr int kW = 176, kH = 144, kM = 32;
  const Texture texture(kW + 2 * kM, kH + 2 * kM, 5);
  int standingRuns = 0;
  int rewrittenRuns = 0;
  for (const int bitrate : {20, 60, 200, 1000, 4000, 20000}) {
    for (const int effort : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "bitrate " << bitrate << " effort " << effort);
      SearchInstance s(kW, kH);
      ASSERT_TRUE(s.ok());
      texture.Render(s->refY, kW, kH, kM, kM, 4100, 4094);
      texture.Render(s->ref2Y, kW, kH, kM, kM, 4104, 4090);
      // Two halves moving differently, so that regions and splits differ.
      texture.Render(s->srcY, kW, kH, kM, kM, 4096, 4096);
      for (int y = 0; y < kH; ++y) {
        for (int x = kW / 2; x < kW; ++x) s->srcY[y * kW + x] = static_cast<uint8_t>(texture.Predict(kM + x, kM + y, 4107, 4099));
      }
      s->bitrate = bitrate;
      s->searchEffort = effort;
      s.ResetFlags();
      TrialBuffer trial;
      PFrameSearchSteps steps;
      steps.storeMV = TrialBuffer::Store;
      steps.mvPrepare = TrialBuffer::Prepare;
      steps.context = &trial;
      int standing = -2;
      steps.standingSectionBytes = &standing;
      ASSERT_EQ(SearchPFrameMotion(s.get(), steps), 0);
      ASSERT_GE(trial.stores, 1);
      if (standing < 0) {
        EXPECT_EQ(standing, -1);
        ++rewrittenRuns;
        continue;
      }
      ++standingRuns;
      EXPECT_EQ(standing, trial.size);
      const std::vector<uint8_t> searched = s.Records();
      ClusterMV(s.get());
      const std::vector<uint8_t> clustered = s.Records();
      // The section written again as the search without the standing
      // trial ends: the final MVPrepare, then the whole section.
      std::memcpy(s->motionBlocks, searched.data(), searched.size());
      MVPrepare(s.get(), 1);
      std::vector<uint8_t> again(1 << 20, 0);
      const int size = StoreMV(s.get(), again.data(), s->acPersistent);
      ASSERT_EQ(size, trial.size);
      EXPECT_TRUE(std::equal(again.begin(), again.begin() + size, trial.bytes.begin()));
      EXPECT_TRUE(s.Records() == clustered);
      EXPECT_TRUE(searched == clustered);
    }
  }
  EXPECT_GT(standingRuns, 0);
  EXPECT_GT(rewrittenRuns, 0);
}

}  // namespace
