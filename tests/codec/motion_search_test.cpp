// Motion search of predicted frames: the thresholds, candidate legality in
// normal and refresh mode, the macroblock search on synthetic pans and a
// static scene, and the field, two-reference and mean-adjusted modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codec/motion_search_fixture.h"
#include "codec/motion_search_rules.h"
#include "codec/motion_vector_coding.h"

namespace {

using search_test::HalfStepThroughTable;
using search_test::PointerSwap;
using search_test::ScriptedErrors;
using search_test::ScriptedKernels;
using search_test::SearchInstance;
using search_test::Texture;

// ---------------------------------------------------------------------------
// Thresholds.
// ---------------------------------------------------------------------------

struct ThresholdCase {
  int Q, bitrate;
  float fps;
  int width, height;
  float F;
  double M;
  int L, T, P, LR;
};

// Rows made by search_thresholds_model.py (an independent model of the
// rounding, single-precision frame bits and clamps).
const ThresholdCase kThresholdCases[] = {
    {20, 4000, 25.0f, 720, 576, 163840.0f, 30.340740740740742, 10, 13, 66, 10},
    {70, 1000, 25.0f, 720, 576, 40960.0f, 7.5851851851851855, 92, 185, 923, 10},
    {2, 20000, 30.0f, 1920, 1088, 682666.6875f, 25.09803998161765, 10, 2, 8, 10},
    {100, 300, 29.97f, 1920, 1088, 10250.25f, 0.3768474264705882, 128, 5307, 26536, 128},
    {31, 8000, 50.0f, 1280, 720, 163840.0f, 13.653333333333334, 23, 45, 227, 10},
    {5, 2000, 24.0f, 352, 288, 85333.3359375f, 64.64646661931819, 10, 2, 8, 10},
    {60, 6000, 59.94f, 1920, 1088, 102502.5078125f, 3.768474551930147, 128, 318, 1592, 16},
    {12, 1500, 25.0f, 720, 576, 61440.0f, 11.377777777777778, 11, 21, 105, 10},
    {255, 100, 25.0f, 720, 576, 4096.0f, 0.7585185185185185, 128, 6724, 33618, 128},
};

TEST(SearchThresholdsTest, TableOfRatesAndSizes) {
  for (const ThresholdCase& c : kThresholdCases) {
    _CodecInstanceStruct inst{};
    inst.quant = c.Q;
    inst.bitrate = c.bitrate;
    inst.fps = c.fps;
    inst.width = c.width;
    inst.height = c.height;
    const SearchThresholds t = ComputeSearchThresholds(&inst);
    const std::string where = "Q " + std::to_string(c.Q) + " bitrate " + std::to_string(c.bitrate);
    EXPECT_EQ(t.frameBits, c.F) << where;
    EXPECT_DOUBLE_EQ(t.macroblockBits, c.M) << where;
    EXPECT_EQ(t.L, c.L) << where;
    EXPECT_EQ(t.T, c.T) << where;
    EXPECT_EQ(t.P, c.P) << where;
    EXPECT_EQ(t.LR, c.LR) << where;
  }
}

// A zero bitrate or frame rate makes the quotients infinite or undefined;
// the thresholds then saturate instead of converting an infinity to int.
TEST(SearchThresholdsTest, ZeroRateSaturates) {
  _CodecInstanceStruct inst{};
  inst.quant = 30;
  inst.width = 720;
  inst.height = 576;
  inst.fps = 25.0f;
  inst.bitrate = 0;
  SearchThresholds t = ComputeSearchThresholds(&inst);
  EXPECT_EQ(t.L, 128);
  EXPECT_EQ(t.LR, 128);
  EXPECT_EQ(t.T, 1 << 28);
  EXPECT_EQ(t.P, 1 << 28);
  inst.bitrate = 1000;
  inst.fps = 0.0f;
  t = ComputeSearchThresholds(&inst);
  EXPECT_EQ(t.L, 10);
  EXPECT_EQ(t.T, 0);
  inst.quant = 0;
  inst.bitrate = 0;
  t = ComputeSearchThresholds(&inst);  // 0 / 0
  EXPECT_EQ(t.L, 10);
  EXPECT_EQ(t.P, 0);
}

// ---------------------------------------------------------------------------
// Legality (through the 8x8 candidate test, which takes every legal
// candidate when the record's error is large).
// ---------------------------------------------------------------------------

class LegalityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s_.ok());
    std::memset(s_->refY, 100, 64 * 64);
    s_->searchRefY = s_->refY;
    std::memset(s_->blockScratch, 100, 64);
  }
  // Whether the candidate with whole-sample corner (x0, y0) of the 8x8
  // block at (X, Y) is legal.
  bool Legal(int X, int Y, int x0, int y0) {
    MotionBlockStruct record{};
    record.blockError = 1 << 30;
    return MVTest8x8F(s_.get(), s_->blockScratch, &record, X, Y, 4096 + 2 * (x0 - X), 4096 + 2 * (y0 - Y), 0) == 1;
  }
  void Map(int mbx, int mby, uint8_t value) { s_->blockMap[mbx * 4 + mby] = value; }
  SearchInstance s_{64, 64};
};

TEST_F(LegalityTest, NormalModeMargins) {
  EXPECT_TRUE(Legal(0, 0, -24, 0));
  EXPECT_FALSE(Legal(0, 0, -25, 0));
  EXPECT_TRUE(Legal(0, 0, 0, -24));
  EXPECT_FALSE(Legal(0, 0, 0, -25));
  EXPECT_TRUE(Legal(56, 56, 64 + 8, 56));
  EXPECT_FALSE(Legal(56, 56, 64 + 9, 56));
  EXPECT_TRUE(Legal(56, 56, 56, 64 + 8));
  EXPECT_FALSE(Legal(56, 56, 56, 64 + 9));
  // Components outside 0..8191 are never tested.
  MotionBlockStruct record{};
  record.blockError = 1 << 30;
  EXPECT_EQ(MVTest8x8F(s_.get(), s_->blockScratch, &record, 0, 0, 8192, 4096, 0), 0);
  EXPECT_EQ(MVTest8x8F(s_.get(), s_->blockScratch, &record, 0, 0, 4096, -1, 0), 0);
}

TEST_F(LegalityTest, RefreshModeRules) {
  s_->recycleIntraBlock = 1;
  s_->refreshBoundary = 64;
  std::memset(s_->blockMap, 0, 16);
  // Inside the picture horizontally, whatever the map says.
  EXPECT_FALSE(Legal(16, 16, -1, 16));
  EXPECT_FALSE(Legal(48, 16, 57, 16));  // last predicted column is the width
  EXPECT_TRUE(Legal(48, 16, 56, 16));
  EXPECT_TRUE(Legal(16, 16, 16, -24));
  EXPECT_FALSE(Legal(16, 16, 16, -25));
  // Own macroblock not yet in the cycle (3): legal whatever it points at.
  Map(1, 1, 3);
  Map(0, 0, 1);
  EXPECT_TRUE(Legal(16, 16, 0, 0));
  // Refreshed in this frame (1): illegal while the frame has pseudo vectors.
  Map(1, 1, 1);
  Map(0, 0, 0);
  s_->pseudoVectorMode = 1;
  EXPECT_FALSE(Legal(16, 16, 16, 16));
  s_->pseudoVectorMode = 0;
  EXPECT_TRUE(Legal(16, 16, 0, 0));
  // Otherwise every macroblock the predicted area touches must be 0.
  Map(1, 1, 0);
  Map(1, 0, 3);
  EXPECT_FALSE(Legal(16, 16, 12, 0));  // touches (0, 0) and (1, 0)
  EXPECT_TRUE(Legal(16, 16, 8, 0));    // only (0, 0)
  // Above the picture the rows clamp to row 0.
  EXPECT_TRUE(Legal(16, 16, 0, -8));
  // Beyond the refresh boundary, rows outside the picture are illegal.
  s_->refreshBoundary = 7;  // the last predicted column, 7, reaches it
  EXPECT_FALSE(Legal(16, 16, 0, -8));
  EXPECT_TRUE(Legal(16, 16, 0, 0));
  s_->refreshBoundary = 8;
  EXPECT_TRUE(Legal(16, 16, 0, -8));
}

TEST(MacroblockSearchTest, AllIllegalMacroblockEndsWithZeroVector) {
  SearchInstance s(64, 64);
  ASSERT_TRUE(s.ok());
  s->recycleIntraBlock = 1;
  s->pseudoVectorMode = 1;
  std::memset(s->blockMap, 1, 16);
  EXPECT_EQ(MVSearchLoopFast16x16(s.get()), 16);
  for (int mby = 0; mby < 4; ++mby) {
    for (int mbx = 0; mbx < 4; ++mbx) {
      const MotionBlockStruct& tl = s.Macroblock(mbx, mby);
      EXPECT_EQ(tl.clusterVector16[0], 4096);
      EXPECT_EQ(tl.clusterVector16[1], 4096);
      EXPECT_EQ(tl.mbError, kSearchIllegalError);
      EXPECT_EQ(tl.searchError, kSearchIllegalError);
      EXPECT_EQ(tl.refSelect, 0);
      EXPECT_EQ(tl.secondVector, 0);
    }
  }
}

// ---------------------------------------------------------------------------
// Synthetic pans.
// ---------------------------------------------------------------------------

constexpr int kPanWidth = 352;
constexpr int kPanHeight = 288;
constexpr int kMargin = 48;

class PanTest : public ::testing::Test {
 protected:
  PanTest() : texture_(kPanWidth + 2 * kMargin, kPanHeight + 2 * kMargin, 11) {}
  void Render(uint8_t* plane, int vx, int vy) const {
    texture_.Render(plane, kPanWidth, kPanHeight, kMargin, kMargin, vx, vy);
  }
  // Runs P frames k = 1 .. frames of a constant pan (half samples) and
  // returns the interior macroblocks of the last frame that do not carry
  // the pan with error 0.
  std::string Pan(int px, int py, int frames) {
    SearchInstance s(kPanWidth, kPanHeight);
    EXPECT_TRUE(s.ok());
    std::string misses;
    for (int k = 1; k <= frames; ++k) {
      Render(s->refY, 4096 + (k - 1) * px, 4096 + (k - 1) * py);
      Render(s->ref2Y, 4096 + std::max(k - 2, 0) * px, 4096 + std::max(k - 2, 0) * py);
      Render(s->srcY, 4096 + k * px, 4096 + k * py);
      s.ResetFlags();
      MVSearchLoopFast16x16(s.get());
    }
    for (int mby = 1; mby < kPanHeight / 16 - 1; ++mby) {
      for (int mbx = 1; mbx < kPanWidth / 16 - 1; ++mbx) {
        const MotionBlockStruct& tl = s.Macroblock(mbx, mby);
        if (tl.clusterVector16[0] != 4096 + px || tl.clusterVector16[1] != 4096 + py || tl.mbError != 0 ||
            tl.refSelect != 0 || tl.secondVector != 0) {
          misses += " (" + std::to_string(mbx) + "," + std::to_string(mby) + "): " +
                    std::to_string(tl.clusterVector16[0]) + "," + std::to_string(tl.clusterVector16[1]) +
                    " e " + std::to_string(tl.mbError);
        }
      }
    }
    return misses;
  }
  Texture texture_;
};

TEST_F(PanTest, SmallPansAreFoundInTheFirstFrame) {
  // Half-sample units: up to two samples in every direction, halves included.
  const int pans[][2] = {{2, 0}, {0, 2}, {-4, 0}, {0, -4}, {4, 4}, {-4, 3}, {3, -1}, {1, 1}, {-3, -3}, {4, -4}};
  for (const auto& p : pans) {
    EXPECT_EQ(Pan(p[0], p[1], 1), "") << "pan " << p[0] << "," << p[1];
  }
}

TEST_F(PanTest, LargerPansAreFoundByTheThirdFrame) {
  // Whole samples (so each frame is exactly its predecessor moved), up to 7.
  const int pans[][2] = {{14, 0}, {0, -14}, {-10, 6}, {8, 12}, {-14, -14}, {6, -10}};
  for (const auto& p : pans) {
    EXPECT_EQ(Pan(p[0], p[1], 3), "") << "pan " << p[0] << "," << p[1];
  }
}

// Before a predicted frame the frame coder clears the flags only of the
// records past the last whole macroblock; the search clears those of every
// record it reaches. Both ways, from records whose flags were all set, the
// search leaves the same records.
TEST(MacroblockSearchTest, FlagsClearedByTheSearchAsByAWholeTableReset) {
  const int sizes[][2] = {{64, 48}, {80, 64}, {176, 144}};
  const Texture texture(240, 208, 11);
  for (const auto& size : sizes) {
    const int w = size[0];
    const int h = size[1];
    std::vector<uint8_t> records[2];
    for (int run = 0; run < 2; ++run) {
      SearchInstance s(w, h);
      ASSERT_TRUE(s.ok());
      texture.Render(s->refY, w, h, 24, 24);
      texture.Render(s->ref2Y, w, h, 24, 24, 4098, 4095);
      texture.Render(s->srcY, w, h, 24, 24, 4101, 4093);
      for (int i = 0; i < (w / 8) * (h / 8); ++i) {
        MotionBlockStruct& r = s->motionBlocks[i];
        r.secondVector = r.refSelect = r.obmcLuma = r.obmcChroma = 1;
      }
      if (run == 0) {
        ResetMotionTable(s.get());
      } else {
        ResetMotionTableOutsideMacroblocks(s.get());
      }
      MVSearchLoopFast16x16(s.get());
      records[run] = s.Records();
    }
    EXPECT_EQ(records[0], records[1]) << w << "x" << h;
  }
}

// The walks' steps, whole-sample and half-sample, measure a 16x16
// neighbour only until its error reaches the bound it must beat. Against
// errors always measured whole (the portable error kernels), the search
// leaves the same records: on pans of several sizes, with noise so that no
// block is predicted exactly and the walks run their course.
int WholeErrorIgnoringTheLimit(const uint8_t* reference, const uint8_t* target, int referenceStride,
                               int targetStride, int) {
  return C_Copy16x16NA_E(reference, target, referenceStride, targetStride);
}
// The half-sample steps' errors alike, by table entry.
template <InterpolateErrorFn* Whole>
int IgnoringTheLimit(const uint8_t* reference, const uint8_t* target, int referenceStride, int targetStride, int) {
  return Whole(reference, target, referenceStride, targetStride);
}
LimitedErrorFn* const kErrorsIgnoringTheLimit[4] = {
    IgnoringTheLimit<C_GetInter16x16_x_y_E>, IgnoringTheLimit<C_GetInter16x16_y_E>,
    IgnoringTheLimit<C_GetInter16x16_x_E>, WholeErrorIgnoringTheLimit};

TEST_F(PanTest, WholeSampleErrorsUpToTheBoundChooseAsWholeErrors) {
  const int pans[][2] = {{14, 0}, {-10, 6}, {9, -13}, {3, 1}};
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (const auto& p : pans) {
    std::vector<uint8_t> records[2];
    for (int run = 0; run < 2; ++run) {
      SearchInstance s(kPanWidth, kPanHeight);
      ASSERT_TRUE(s.ok());
      PointerSwap<LimitedErrorFn> whole(&GetWholeError16x16,
                                        run == 0 ? GetWholeError16x16 : WholeErrorIgnoringTheLimit);
      // The second run's half-sample steps measure through the table.
      PointerSwap<HalfStepFn> halfStep(&HalfSampleStep16x16,
                                       run == 0 ? HalfSampleStep16x16 : HalfStepThroughTable);
      LimitedErrorFn* installed[4];
      std::copy(getErrUpTo16x16, getErrUpTo16x16 + 4, installed);
      if (run == 1) std::copy(kErrorsIgnoringTheLimit, kErrorsIgnoringTheLimit + 4, getErrUpTo16x16);
      Render(s->refY, 4096, 4096);
      Render(s->ref2Y, 4096 - p[0], 4096 - p[1]);
      Render(s->srcY, 4096 + p[0], 4096 + p[1]);
      rng.seed(static_cast<uint32_t>(p[0] * 64 + p[1]));
      for (int i = 0; i < kPanWidth * kPanHeight; ++i) {
        s->srcY[i] = static_cast<uint8_t>(std::clamp(s->srcY[i] + noise(rng), 0, 255));
      }
      s.ResetFlags();
      MVSearchLoopFast16x16(s.get());
      std::copy(installed, installed + 4, getErrUpTo16x16);
      records[run] = s.Records();
    }
    EXPECT_EQ(records[0], records[1]) << "pan " << p[0] << "," << p[1];
  }
}

// The walks test the legality of a whole step at once where its four
// neighbours lie inside the macroblock's bounds, else each neighbour.
// Errors that fall towards one side of the reference plane pull the walks
// to that margin of their legal area (24 samples left of and above the
// picture, 8 right of and below it), whose neighbours beyond it would be
// taken if measured: every macroblock must end on a legal vector. One side
// at a time, so that a walk at one margin is inside the others.
enum class Side { kLeft, kUp, kRight, kDown };

struct MarginPull {
  static inline const uint8_t* plane[2] = {};  // refY, ref2Y
  static inline int width = 0;
  static inline Side side = Side::kLeft;
  static inline int measured = 0;
  // A kernel's position is the candidate's rounded up: a half-sample
  // component lies half a sample before it. The row and column are read
  // from the position with the columns of a window as wide as the picture
  // (-24 .. width - 25 for a pull left or up, 10 .. width + 9 for one
  // right or down; a column outside reads as one of the next or last row's
  // in it, which only pulls some walks elsewhere). A half sample changes the
  // error by 16, more than the bias a neighbour must beat.
  static int Error(const uint8_t* at, int hx, int hy) {
    ++measured;
    // The planes lie further apart than a legal area's extent.
    const ptrdiff_t toSecond = at - plane[1];
    const ptrdiff_t offset = std::abs(toSecond) < std::abs(at - plane[0]) ? toSecond : at - plane[0];
    const int firstColumn = side == Side::kLeft || side == Side::kUp ? -24 : 10;
    const ptrdiff_t shifted = offset - firstColumn + 40 * static_cast<ptrdiff_t>(width);  // rows from 40 above
    const int twiceColumn = static_cast<int>(2 * (shifted % width)) - hx + 1;
    const int twiceRow = static_cast<int>(2 * (shifted / width)) - hy + 1;
    switch (side) {
      case Side::kLeft: return 200 + 16 * twiceColumn;
      case Side::kUp: return 200 + 16 * twiceRow;
      case Side::kRight: return 200 + 16 * (2 * width - twiceColumn);
      case Side::kDown: break;
    }
    return 200 + 16 * (400 - twiceRow);
  }
  // Table entry k: HalfPelEntry's order.
  template <int k>
  static int Error16(const uint8_t* at, const uint8_t*, int, int) {
    return Error(at, (k ^ 3) & 1, (k ^ 3) >> 1);
  }
  static int Error16UpTo(const uint8_t* at, const uint8_t*, int, int, int) { return Error(at, 0, 0); }
  // The same by table entry, up to a limit (the pull answers whole errors).
  template <int k>
  static int Error16UpToAt(const uint8_t* at, const uint8_t*, int, int, int) {
    return Error(at, (k ^ 3) & 1, (k ^ 3) >> 1);
  }
};

TEST(MacroblockSearchTest, WalksPulledToAMarginStayWithinIt) {
  // The errors stay below the zero-vector fallback's 12800 on these sizes.
  const int sizes[][2] = {{64, 48}, {48, 32}, {32, 64}};
  for (const auto& size : sizes) {
    for (const Side side : {Side::kLeft, Side::kUp, Side::kRight, Side::kDown}) {
      const int w = size[0];
      const int h = size[1];
      SearchInstance s(w, h);
      ASSERT_TRUE(s.ok());
      ScriptedKernels scripted;
      ScriptedErrors::pair = 1000000;
      ScriptedErrors::adjusted16x16 = -1;
      InterpolateErrorFn* const pull[4] = {MarginPull::Error16<0>, MarginPull::Error16<1>, MarginPull::Error16<2>,
                                           MarginPull::Error16<3>};
      std::copy(pull, pull + 4, getErrBlock16x16);
      std::copy(pull, pull + 4, getErrBlock16x8);
      PointerSwap<LimitedErrorFn> whole(&GetWholeError16x16, MarginPull::Error16UpTo);
      LimitedErrorFn* const pullUpTo[4] = {MarginPull::Error16UpToAt<0>, MarginPull::Error16UpToAt<1>,
                                           MarginPull::Error16UpToAt<2>, MarginPull::Error16UpToAt<3>};
      std::copy(pullUpTo, pullUpTo + 4, getErrUpTo16x16);
      // The mean-adjusted zero vector pulled as the zero vector is.
      PointerSwap<LimitedErrorFn> adjusted(&GetMeanAdjustedError16x16, MarginPull::Error16UpTo);
      // The field stage runs on blocks whose rows alternate.
      for (int y = 0; y < h; ++y) std::memset(s->srcY + y * w, (y & 1) ? 200 : 20, w);
      MarginPull::plane[0] = s->refY;
      MarginPull::plane[1] = s->ref2Y;
      MarginPull::width = w;
      MarginPull::side = side;
      MarginPull::measured = 0;
      s.ResetFlags();
      MVSearchLoopFast16x16(s.get());
      EXPECT_GT(MarginPull::measured, 100);
      int atMargin = 0;
      for (int mby = 0; mby < h / 16; ++mby) {
        for (int mbx = 0; mbx < w / 16; ++mbx) {
          const MotionBlockStruct& tl = s.Macroblock(mbx, mby);
          for (const auto& v : {std::pair<int, int>{tl.vx, tl.vy}, std::pair<int, int>{tl.vx2, tl.vy2}}) {
            const int x0 = 16 * mbx + (v.first >> 1) - 2048;
            const int y0 = 16 * mby + (v.second >> 1) - 2048;
            EXPECT_TRUE(x0 >= -24 && x0 <= w + 8 && y0 >= -24 && y0 <= h + 8)
                << w << "x" << h << " side " << static_cast<int>(side) << " macroblock " << mbx << "," << mby
                << ": " << x0 << "," << y0;
            atMargin += x0 == -24 || x0 == w + 8 || y0 == -24 || y0 == h + 8;
          }
        }
      }
      // The pull reaches the margin (else the test would show nothing).
      EXPECT_GT(atMargin, 0) << w << "x" << h << " side " << static_cast<int>(side);
    }
  }
}

TEST_F(PanTest, StaticSceneGivesZeroVectorsEverywhere) {
  SearchInstance s(kPanWidth, kPanHeight);
  ASSERT_TRUE(s.ok());
  Render(s->refY, 4096, 4096);
  Render(s->ref2Y, 4100, 4096);
  Render(s->srcY, 4096, 4096);
  EXPECT_EQ(MVSearchLoopFast16x16(s.get()), (kPanWidth / 16) * (kPanHeight / 16));
  for (int by = 0; by < kPanHeight / 8; ++by) {
    for (int bx = 0; bx < kPanWidth / 8; ++bx) {
      const MotionBlockStruct& r = s.Block(bx, by);
      EXPECT_EQ(r.vx, 4096);
      EXPECT_EQ(r.vy, 4096);
      EXPECT_EQ(r.vx2, 4096);
      EXPECT_EQ(r.vy2, 4096);
      EXPECT_EQ(r.refSelect, 0);
      EXPECT_EQ(r.clusterLevel, (bx % 2 == 0 && by % 2 == 0) ? 1 : 0);
    }
  }
  for (int mby = 0; mby < kPanHeight / 16; ++mby) {
    for (int mbx = 0; mbx < kPanWidth / 16; ++mbx) {
      const MotionBlockStruct& tl = s.Macroblock(mbx, mby);
      EXPECT_EQ(tl.mbError, 0);
      EXPECT_EQ(tl.searchError, tl.mbError);
    }
  }
}

// ---------------------------------------------------------------------------
// Field, two-reference and mean-adjusted modes (full search, refresh off).
// ---------------------------------------------------------------------------

TEST_F(PanTest, FieldsMovingApartChooseFieldMode) {
  SearchInstance s(kPanWidth, kPanHeight);
  ASSERT_TRUE(s.ok());
  Render(s->refY, 4096, 4096);
  Render(s->ref2Y, 4096, 4096);
  // Even lines move 2 samples right, odd lines 2 samples left.
  std::vector<uint8_t> right(kPanWidth * kPanHeight), left(kPanWidth * kPanHeight);
  Render(right.data(), 4100, 4096);
  Render(left.data(), 4092, 4096);
  for (int y = 0; y < kPanHeight; ++y) {
    const uint8_t* from = (y % 2 == 0 ? right : left).data() + y * kPanWidth;
    std::memcpy(s->srcY + y * kPanWidth, from, kPanWidth);
  }
  MVSearchLoopFast16x16(s.get());
  const int L = s.Threshold();
  for (int mby = 1; mby < kPanHeight / 16 - 1; ++mby) {
    for (int mbx = 1; mbx < kPanWidth / 16 - 1; ++mbx) {
      const MotionBlockStruct& tl = s.Macroblock(mbx, mby);
      SCOPED_TRACE(testing::Message() << "macroblock " << mbx << "," << mby << " L " << L);
      EXPECT_EQ(tl.secondVector, 1);
      EXPECT_EQ(tl.refSelect, 0);
      EXPECT_EQ(tl.clusterVector16[0], 4100);
      EXPECT_EQ(tl.clusterVector16[1], 4096);
      EXPECT_EQ(tl.vx2, 4092);  // the bottom field from the reference's bottom field
      EXPECT_EQ(tl.vy2, 4098);
      EXPECT_EQ(tl.mbError, 0);
      EXPECT_EQ(s.Block(2 * mbx + 1, 2 * mby + 1).secondVector, 1);
    }
  }
}

// Reference 1 holds another picture, reference 2 this one moved: the
// second reference's walks (half a sample a step, from the zero vector and
// the neighbours' mean, walked again from the neighbours' vectors when
// these win) must reach the pan in every interior macroblock.
TEST_F(PanTest, PansHeldOnlyByTheSecondReferenceAreFoundThere) {
  const Texture other(kPanWidth + 2 * kMargin, kPanHeight + 2 * kMargin, 12);
  const int pans[][2] = {{1, 0}, {0, -3}, {-5, 2}, {4, 4}, {3, -6}, {-8, -1}};
  for (const auto& p : pans) {
    SCOPED_TRACE(testing::Message() << "pan " << p[0] << "," << p[1]);
    SearchInstance s(kPanWidth, kPanHeight);
    ASSERT_TRUE(s.ok());
    other.Render(s->refY, kPanWidth, kPanHeight, kMargin, kMargin);
    Render(s->ref2Y, 4096, 4096);
    Render(s->srcY, 4096 + p[0], 4096 + p[1]);
    MVSearchLoopFast16x16(s.get());
    std::string misses;
    for (int mby = 1; mby < kPanHeight / 16 - 1; ++mby) {
      for (int mbx = 1; mbx < kPanWidth / 16 - 1; ++mbx) {
        const MotionBlockStruct& tl = s.Macroblock(mbx, mby);
        if (tl.clusterVector16[0] != 4096 + p[0] || tl.clusterVector16[1] != 4096 + p[1] || tl.mbError != 0 ||
            tl.refSelect != 1 || tl.secondVector != 0) {
          misses += " (" + std::to_string(mbx) + "," + std::to_string(mby) + "): " +
                    std::to_string(tl.clusterVector16[0]) + "," + std::to_string(tl.clusterVector16[1]) + " e " +
                    std::to_string(tl.mbError) + " ref " + std::to_string(tl.refSelect);
        }
      }
    }
    EXPECT_EQ(misses, "");
  }
}

TEST_F(PanTest, AverageOfTwoReferencesChoosesTwoReferenceMode) {
  SearchInstance s(kPanWidth, kPanHeight);
  ASSERT_TRUE(s.ok());
  const Texture other(kPanWidth + 2 * kMargin, kPanHeight + 2 * kMargin, 12);
  Render(s->refY, 4096, 4096);
  other.Render(s->ref2Y, kPanWidth, kPanHeight, kMargin, kMargin);
  // The picture is the average of reference 1 moved one sample right and
  // reference 2 moved half a sample up.
  std::vector<uint8_t> a(kPanWidth * kPanHeight), b(kPanWidth * kPanHeight);
  Render(a.data(), 4098, 4096);
  other.Render(b.data(), kPanWidth, kPanHeight, kMargin, kMargin, 4096, 4095);
  for (int i = 0; i < kPanWidth * kPanHeight; ++i) s->srcY[i] = static_cast<uint8_t>((a[i] + b[i] + 1) >> 1);
  MVSearchLoopFast16x16(s.get());
  const int L = s.Threshold();
  int found = 0;
  for (int mby = 1; mby < kPanHeight / 16 - 1; ++mby) {
    for (int mbx = 1; mbx < kPanWidth / 16 - 1; ++mbx) {
      const MotionBlockStruct& tl = s.Macroblock(mbx, mby);
      SCOPED_TRACE(testing::Message() << "macroblock " << mbx << "," << mby);
      EXPECT_EQ(tl.secondVector, 1);
      EXPECT_EQ(tl.refSelect, 1);
      EXPECT_EQ(tl.clusterVector16[0], 4098);
      EXPECT_EQ(tl.clusterVector16[1], 4096);
      EXPECT_EQ(tl.vx2, 4096);
      EXPECT_EQ(tl.vy2, 4095);
      EXPECT_EQ(tl.mbError, 4 * L);  // pair error 0 plus the bias
      found += tl.mbError == 4 * L ? 1 : 0;
    }
  }
  EXPECT_GT(found, 0);
}

// Scripted errors decide the ties exactly. The 16x16 kernels answer E16
// for every vector, so the macroblock keeps the zero vector with E16.
class ModeTieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s_.ok());
    std::memset(s_->srcY, ScriptedErrors::kOtherMark, 64 * 64);
    for (int y = 0; y < 64; y += 2) std::memset(s_->srcY + y * 64, ScriptedErrors::kTopMark, 64);
    L_ = s_.Threshold();
    ScriptedErrors::pair = 1000000;
    ScriptedErrors::fieldTop = 0xFFFFF + 1;
    ScriptedErrors::fieldBottom = 0xFFFFF + 1;
    ScriptedErrors::adjusted16x16 = -1;
  }
  void TearDown() override { ScriptedErrors::adjusted16x16 = -1; }
  const MotionBlockStruct& Run() {
    MVSearchLoopFast16x16(s_.get());
    return s_.Macroblock(0, 0);
  }
  SearchInstance s_{64, 64};
  ScriptedKernels kernels_;
  int L_ = 0;
};

TEST_F(ModeTieTest, FieldModeNeedsToBeatTheFrameError) {
  const int bias = std::min(4 * L_, 256);
  ScriptedErrors::fieldTop = 300;
  ScriptedErrors::fieldBottom = 400;
  ScriptedErrors::error16x16 = 700 + bias;  // a tie keeps the frame vector
  const MotionBlockStruct& tie = Run();
  EXPECT_EQ(tie.secondVector, 0);
  EXPECT_EQ(tie.mbError, 700 + bias);
  ScriptedErrors::error16x16 = 701 + bias;
  const MotionBlockStruct& field = Run();
  EXPECT_EQ(field.secondVector, 1);
  EXPECT_EQ(field.refSelect, 0);
  EXPECT_EQ(field.mbError, 700);
}

// In field mode the mean-adjusted zero vector has no bias: an equal error
// keeps the fields, a smaller one replaces them.
TEST_F(ModeTieTest, MeanAdjustedCheckAfterFieldModeHasNoBias) {
  const int bias = std::min(4 * L_, 256);
  ScriptedErrors::fieldTop = 300;
  ScriptedErrors::fieldBottom = 400;
  ScriptedErrors::error16x16 = 701 + bias;
  ScriptedErrors::adjusted16x16 = 700;
  const MotionBlockStruct& equal = Run();
  EXPECT_EQ(equal.secondVector, 1);
  EXPECT_EQ(equal.mbError, 700);
  ScriptedErrors::adjusted16x16 = 699;
  const MotionBlockStruct& smaller = Run();
  EXPECT_EQ(smaller.secondVector, 0);
  EXPECT_EQ(smaller.refSelect, 0);
  EXPECT_EQ(smaller.clusterVector16[0], 4096);
  EXPECT_EQ(smaller.clusterVector16[1], 4096);
  EXPECT_EQ(smaller.mbError, 699);
  EXPECT_EQ(smaller.vx2, 4096);  // a single vector again
}

TEST_F(ModeTieTest, TwoReferencePairNeedsToBeatTheBestMode) {
  ScriptedErrors::pair = 500;
  ScriptedErrors::error16x16 = 500 + 4 * L_;  // equal: not taken
  const MotionBlockStruct& tie = Run();
  EXPECT_EQ(tie.secondVector, 0);
  EXPECT_EQ(tie.refSelect, 0);
  EXPECT_EQ(tie.mbError, 500 + 4 * L_);
  ScriptedErrors::error16x16 = 501 + 4 * L_;
  const MotionBlockStruct& pair = Run();
  EXPECT_EQ(pair.secondVector, 1);
  EXPECT_EQ(pair.refSelect, 1);
  EXPECT_EQ(pair.mbError, 500 + 4 * L_);
}

// A perfect pair (error 0) still pays the bias: a block whose error is the
// bias keeps its mode, one sample more and the pair is taken.
TEST_F(ModeTieTest, PerfectPairNeedsABlockErrorAboveTheBias) {
  ASSERT_GT(L_, 0);
  ScriptedErrors::pair = 0;
  struct Case {
    int error16x16;
    bool pair;
  };
  for (const Case& c : {Case{4 * L_, false}, Case{4 * L_ + 1, true}, Case{1, false}}) {
    ScriptedErrors::error16x16 = c.error16x16;
    const MotionBlockStruct& tl = Run();
    EXPECT_EQ(tl.secondVector, c.pair ? 1 : 0) << c.error16x16;
    EXPECT_EQ(tl.refSelect, c.pair ? 1 : 0) << c.error16x16;
    EXPECT_EQ(tl.mbError, c.pair ? 4 * L_ : c.error16x16) << c.error16x16;
  }
}

TEST_F(ModeTieTest, ReducedSearchSkipsFieldAndMeanAdjustedStages) {
  s_->searchEffort = 0;
  ScriptedErrors::fieldTop = 0;
  ScriptedErrors::fieldBottom = 0;
  ScriptedErrors::error16x16 = 5000;
  ScriptedErrors::pair = 100;
  const MotionBlockStruct& tl = Run();
  // No field mode despite perfect fields; the pair still runs.
  EXPECT_EQ(tl.secondVector, 1);
  EXPECT_EQ(tl.refSelect, 1);
  EXPECT_EQ(tl.mbError, 100 + 4 * L_);
}

// The minimal search (effort -1): after the predicted candidates, a cross
// around the vector held after the mean, 8 samples wide when the error is
// above 2560 and 2 samples at 2560 or below. The scripted kernel answers by
// vector: the macroblock at (0, 0) of a 64-wide plane sees the vector in the
// reference pointer's offset.
struct VectorErrors {
  static inline const uint8_t* plane = nullptr;
  static inline int zero = 0;
  static int WholeSample(const uint8_t* reference, const uint8_t*, int, int) {
    const ptrdiff_t offset = reference - plane;
    const ptrdiff_t row = offset >= 0 ? offset / 64 : -((-offset + 63) / 64);
    const int vx = 4096 + 2 * static_cast<int>(offset - row * 64);
    const int vy = 4096 + 2 * static_cast<int>(row);
    if (vx == 4096 && vy == 4096) return zero;
    if (vx == 4096 + 16 && vy == 4096) return 100;
    if (vx == 4096 + 4 && vy == 4096) return 50;
    return 5000;
  }
  static int HalfSample(const uint8_t*, const uint8_t*, int, int) { return 5000; }
};

TEST(MinimalSearchTest, CrossStepFollowsTheError) {
  SearchInstance s(64, 64);
  ASSERT_TRUE(s.ok());
  s->searchEffort = -1;
  VectorErrors::plane = s->refY;
  PointerSwap<InterpolateErrorFn> whole(&getErrBlock16x16[3], VectorErrors::WholeSample);
  PointerSwap<InterpolateErrorFn> diagonal(&getErrBlock16x16[0], VectorErrors::HalfSample);
  PointerSwap<InterpolateErrorFn> vertical(&getErrBlock16x16[1], VectorErrors::HalfSample);
  PointerSwap<InterpolateErrorFn> horizontal(&getErrBlock16x16[2], VectorErrors::HalfSample);
  struct Case {
    int zeroError;
    int vx;
  };
  for (const Case& c : {Case{2561, 4096 + 16}, Case{2560, 4096 + 4}}) {
    VectorErrors::zero = c.zeroError;
    s.Macroblock(0, 0).vx = 4000;  // the previous frame's vector: error 5000
    s.Macroblock(0, 0).vy = 4000;
    MVSearchLoopFast16x16(s.get());
    const MotionBlockStruct& tl = s.Macroblock(0, 0);
    EXPECT_EQ(tl.clusterVector16[0], c.vx) << c.zeroError;
    EXPECT_EQ(tl.clusterVector16[1], 4096) << c.zeroError;
    EXPECT_EQ(tl.searchError, c.zeroError);
  }
}

// ---------------------------------------------------------------------------
// The pair search.
// ---------------------------------------------------------------------------

TEST(PairSearchTest, WalksTheSecondVectorToAnExactPair) {
  SearchInstance s(64, 64);
  ASSERT_TRUE(s.ok());
  const Texture t(160, 160, 5);
  t.Render(s->refY, 64, 64, 48, 48);
  t.Render(s->ref2Y, 64, 64, 48, 48, 4100, 4096);
  alignas(16) uint8_t current[256];
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) current[16 * y + x] = s->refY[64 * (16 + y) + 16 + x];
  }
  // (zero, 2 samples left on reference 2) predicts both halves exactly;
  // the start is one sample off.
  struct Start {
    int p2x;
    int bias;
  };
  for (const Start& start : {Start{4092, 40}, Start{4094, 40}, Start{4090, 0}}) {
    int p1x = 4096, p1y = 4096, p2x = start.p2x, p2y = 4096;
    const int e = FindInterpolatedError(s->refY, s->ref2Y, 64, 64, &s.Macroblock(1, 1), current, 16, 16,
                                        &p1x, &p1y, &p2x, &p2y, start.bias);
    EXPECT_EQ(e, 0) << start.p2x;
    EXPECT_EQ(p1x, 4096);
    EXPECT_EQ(p1y, 4096);
    EXPECT_EQ(p2x, 4092);
    EXPECT_EQ(p2y, 4096);
  }
}

// No error is below zero: a start pair whose error is within the bias
// cannot be beaten, however close a better pair lies; one sample more of
// error and the walk takes the exact pair half a sample away.
TEST(PairSearchTest, StartPairWithinTheBiasIsKept) {
  SearchInstance s(64, 64);
  ASSERT_TRUE(s.ok());
  const Texture t(160, 160, 5);
  t.Render(s->refY, 64, 64, 48, 48);
  t.Render(s->ref2Y, 64, 64, 48, 48, 4100, 4096);
  alignas(16) uint8_t current[256];
  // The start pair: zero on reference 1 (the macroblock itself), one and a
  // half samples left on reference 2 (the exact pair is two samples left);
  // its error worked out here sample by sample.
  int startError = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const uint8_t* row2 = s->ref2Y + 64 * (16 + y) + 16 + x;
      const int own = s->refY[64 * (16 + y) + 16 + x];
      const int second = (row2[-2] + row2[-1] + 1) >> 1;
      current[16 * y + x] = static_cast<uint8_t>(own);
      startError += std::abs(own - ((own + second + 1) >> 1));
    }
  }
  ASSERT_GT(startError, 0);
  struct Case {
    int bias;
    int error, p2x;
  };
  for (const Case& c : {Case{startError, startError, 4093}, Case{startError + 100, startError, 4093},
                        Case{startError - 1, 0, 4092}}) {
    int p1x = 4096, p1y = 4096, p2x = 4093, p2y = 4096;
    const int e = FindInterpolatedError(s->refY, s->ref2Y, 64, 64, &s.Macroblock(1, 1), current, 16, 16,
                                        &p1x, &p1y, &p2x, &p2y, c.bias);
    EXPECT_EQ(e, c.error) << c.bias;
    EXPECT_EQ(p1x, 4096) << c.bias;
    EXPECT_EQ(p1y, 4096) << c.bias;
    EXPECT_EQ(p2x, c.p2x) << c.bias;
    EXPECT_EQ(p2y, 4096) << c.bias;
  }
}

// The search keeps the errors it measured in a per-thread table stamped
// with the search that made them. Two blocks searched in turn offer the
// same pairs with different errors: thousands of searches on (past every
// wrap of the stamp) each must still give what the same search gives in a
// thread of its own, with a table that never held the other block.
TEST(PairSearchTest, MeasuredErrorsNeverCrossSearches) {
  SearchInstance s(64, 64);
  ASSERT_TRUE(s.ok());
  const Texture t(160, 160, 5);
  t.Render(s->refY, 64, 64, 48, 48);
  t.Render(s->ref2Y, 64, 64, 48, 48, 4100, 4096);
  alignas(16) uint8_t blocks[2][256];
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int own = s->refY[64 * (16 + y) + 16 + x];
      blocks[0][16 * y + x] = static_cast<uint8_t>(own);
      blocks[1][16 * y + x] = static_cast<uint8_t>(255 - own);
    }
  }
  struct Result {
    int error, p1x, p1y, p2x, p2y;
    bool operator==(const Result&) const = default;
  };
  auto search = [&](int which) {
    Result r{0, 4096, 4096, 4094, 4096};
    r.error = FindInterpolatedError(s->refY, s->ref2Y, 64, 64, &s.Macroblock(1, 1), blocks[which], 16, 16, &r.p1x,
                                    &r.p1y, &r.p2x, &r.p2y, 8);
    return r;
  };
  Result fresh[2];
  for (int which = 0; which < 2; ++which) {
    std::thread own([&] { fresh[which] = search(which); });
    own.join();
  }
  ASSERT_FALSE(fresh[0] == fresh[1]);
  for (int i = 0; i < 2 * 4100; ++i) {
    const Result r = search(i & 1);
    ASSERT_TRUE(r == fresh[i & 1]) << "search " << i << ": error " << r.error << ", alone " << fresh[i & 1].error;
  }
  // The stamps repeat after 4095 searches of a thread. Between a search of
  // the first block and one of the second from the same start that many
  // searches apart, searches that start on the first block's exact pair
  // (error 0, ended at once) leave the first search's entries in place:
  // none may count (they would make the second block look matched).
  Result late{};
  std::thread own([&] {
    search(0);
    for (int i = 0; i < 4094; ++i) {
      int p1x = 4096, p1y = 4096, p2x = 4092, p2y = 4096;
      FindInterpolatedError(s->refY, s->ref2Y, 64, 64, &s.Macroblock(1, 1), blocks[0], 16, 16, &p1x, &p1y, &p2x,
                            &p2y, 8);
    }
    late = search(1);
  });
  own.join();
  EXPECT_TRUE(late == fresh[1]) << "error " << late.error << ", alone " << fresh[1].error;
}

// The pair search written plainly: every legal pair measured whole by the
// portable kernel at the sample its components give (no table of measured
// errors, no measuring stopped at a bound, no position carried from a
// vector to its neighbour), candidates offered and walked in the search's
// order by its rules. The search gives what it gives.
class PlainPairSearch {
 public:
  PlainPairSearch(const uint8_t* ref1, const uint8_t* ref2, int width, int height, const uint8_t* current, int X,
                  int Y, int bias)
      : ref1_(ref1),
        ref2_(ref2),
        width_(width),
        current_(current),
        X_(X),
        Y_(Y),
        bias_(bias),
        bounds_(motion_search::NormalBounds(width, height, X, Y)) {}

  struct Pair {
    int p1x, p1y, p2x, p2y;
    bool operator==(const Pair&) const = default;
  };

  int Run(const MotionBlockStruct* record, Pair* pair) {
    const Pair start = *pair;
    Keep(start, Error(start));
    if (limit_ > 0) FromStart(record, start);
    *pair = best_;
    return error_;
  }

 private:
  static constexpr int kZero = 4096;

  const uint8_t* At(const uint8_t* ref, int vx, int vy) const {
    return ref + static_cast<ptrdiff_t>(Y_ + ((vy + 1) >> 1) - 2048) * width_ + (X_ + ((vx + 1) >> 1) - 2048);
  }
  int Error(const Pair& p) const {
    if (!bounds_.Contains(p.p1x, p.p1y) || !bounds_.Contains(p.p2x, p.p2y)) return kSearchIllegalError;
    return C_GetPairError16x16(At(ref1_, p.p1x, p.p1y), At(ref2_, p.p2x, p.p2y), current_, width_,
                               HalfPelEntry(p.p1x, p.p1y) << 2 | HalfPelEntry(p.p2x, p.p2y),
                               std::numeric_limits<int>::max());
  }
  void Keep(const Pair& p, int error) {
    best_ = p;
    error_ = error;
    limit_ = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(error) - bias_, 0, INT32_MAX));
  }
  bool Offer(const Pair& p) {
    if (limit_ <= 0) return false;
    const int e = Error(p);
    if (e >= limit_) return false;
    Keep(p, e);
    return true;
  }
  void OfferUnlessBest(const Pair& p) {
    if (!(p == best_)) Offer(p);
  }
  // Moves vector `which` (0 the first, 1 the second) half a sample at a
  // time: left, right, up, down, never straight back.
  bool Walk(int which, int* steps, int floor) {
    static const int kDx[4] = {-1, 1, 0, 0};
    static const int kDy[4] = {0, 0, -1, 1};
    bool any = false;
    int back = -1;
    for (;;) {
      const Pair base = best_;
      int success = -1;
      for (int dir = 0; dir < 4; ++dir) {
        if (dir == back) continue;
        Pair p = base;
        int& x = which == 0 ? p.p1x : p.p2x;
        int& y = which == 0 ? p.p1y : p.p2y;
        x += kDx[dir];
        y += kDy[dir];
        if (Offer(p)) success = dir;
      }
      if (success < 0) return any;
      any = true;
      back = success ^ 1;
      --*steps;
      if (*steps <= floor) return any;
    }
  }
  void FromStart(const MotionBlockStruct* record, const Pair& start) {
    if (!(start == Pair{kZero, kZero, kZero, kZero})) Offer({kZero, kZero, kZero, kZero});
    MotionBlockStruct local{};
    local.clusterVector16[0] = static_cast<int16_t>(best_.p1x);
    local.clusterVector16[1] = static_cast<int16_t>(best_.p1y);
    local.vx2 = static_cast<int16_t>(best_.p2x);
    local.vy2 = static_cast<int16_t>(best_.p2y);
    const MotionBlockStruct* left = X_ > 0 ? record - 2 : &local;
    const MotionBlockStruct* up = Y_ > 0 ? record - 2 * (width_ / 8) : &local;
    const Pair l{left->clusterVector16[0], left->clusterVector16[1], left->vx2, left->vy2};
    const Pair u{up->clusterVector16[0], up->clusterVector16[1], up->vx2, up->vy2};
    const Pair mean{(l.p1x + u.p1x) >> 1, (l.p1y + u.p1y) >> 1, (l.p2x + u.p2x) >> 1, (l.p2y + u.p2y) >> 1};
    OfferUnlessBest(mean);
    OfferUnlessBest(u);
    OfferUnlessBest(l);
    for (const Pair& c : {mean, u, l}) {
      OfferUnlessBest({c.p1x, c.p1y, best_.p2x, best_.p2y});
      OfferUnlessBest({best_.p1x, best_.p1y, c.p2x, c.p2y});
    }
    if (!(best_.p2x == kZero && best_.p2y == kZero)) OfferUnlessBest({best_.p1x, best_.p1y, kZero, kZero});
    if (!(best_.p1x == kZero && best_.p1y == kZero)) OfferUnlessBest({kZero, kZero, best_.p2x, best_.p2y});
    int steps = 64;
    for (;;) {
      bool improved = false;
      if (steps >= 5) improved |= Walk(1, &steps, 4);
      --steps;
      if (steps >= 1) {
        improved |= Walk(0, &steps, 0);
        --steps;
      }
      if (!improved || steps <= 0) break;
    }
  }

  const uint8_t* ref1_;
  const uint8_t* ref2_;
  int width_;
  const uint8_t* current_;
  int X_, Y_, bias_;
  motion_search::VectorBounds bounds_;
  Pair best_{};
  int error_ = 0;
  int limit_ = 0;
};

// Blocks made from a pair of random vectors (their two predictions
// averaged, some noise added) and searched from starts a few half samples
// off, with neighbours' pairs near them, at every macroblock of a small
// picture: at its edges the walk runs into the normal rule's bounds, and
// some starts and neighbours lie past them. Run in one thread, the
// searches also share the table of measured errors. Every other block is
// handed to the search off a 16-byte boundary, where it reads a copy.
TEST(PairSearchTest, MatchesThePlainSearch) {
  constexpr int kSize = 64;
  SearchInstance s(kSize, kSize);
  ASSERT_TRUE(s.ok());
  Texture(160, 160, 11).Render(s->refY, kSize, kSize, 48, 48);
  Texture(160, 160, 12).Render(s->ref2Y, kSize, kSize, 40, 52);
  static InterpolateFn* const kPredict[4] = {C_GetInter16x16_x_y, C_GetInter16x16_y, C_GetInter16x16_x,
                                             C_Copy16x16NA};
  std::mt19937 rng(45);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int walked = 0, bounded = 0;
  for (int i = 0; i < 4000; ++i) {
    const int mx = i % 4, my = (i / 4) % 4;
    const int X = 16 * mx, Y = 16 * my;
    const motion_search::VectorBounds b = motion_search::NormalBounds(kSize, kSize, X, Y);
    // Inside the bounds, or up to two half samples past them.
    auto vx = [&] { return uniform(b.firstX - 2, b.firstX + b.countX + 1); };
    auto vy = [&] { return uniform(b.firstY - 2, b.firstY + b.countY + 1); };
    auto inside = [&](int v, int first, int count) { return std::clamp(v, first, first + count - 1); };
    const int t1x = inside(vx(), b.firstX, b.countX), t1y = inside(vy(), b.firstY, b.countY);
    const int t2x = inside(vx(), b.firstX, b.countX), t2y = inside(vy(), b.firstY, b.countY);
    alignas(16) uint8_t p1[256], p2[256], current[256], held[257];
    auto at = [&](const uint8_t* ref, int x, int y) {
      return ref + static_cast<ptrdiff_t>(Y + ((y + 1) >> 1) - 2048) * kSize + (X + ((x + 1) >> 1) - 2048);
    };
    kPredict[HalfPelEntry(t1x, t1y)](at(s->refY, t1x, t1y), p1, kSize, 16);
    kPredict[HalfPelEntry(t2x, t2y)](at(s->ref2Y, t2x, t2y), p2, kSize, 16);
    const int noise = uniform(0, 12);
    for (int k = 0; k < 256; ++k) {
      current[k] = static_cast<uint8_t>(std::clamp((p1[k] + p2[k] + 1) / 2 + uniform(-noise, noise), 0, 255));
    }
    auto near = [&](int v) { return v + uniform(-5, 5); };
    for (const auto& [nx, ny] : {std::pair{mx - 1, my}, std::pair{mx, my - 1}}) {
      if (nx < 0 || ny < 0) continue;
      MotionBlockStruct& n = s.Macroblock(nx, ny);
      n.clusterVector16[0] = static_cast<int16_t>(uniform(0, 3) == 0 ? 4096 : near(t1x));
      n.clusterVector16[1] = static_cast<int16_t>(near(t1y));
      n.vx2 = static_cast<int16_t>(near(t2x));
      n.vy2 = static_cast<int16_t>(uniform(0, 3) == 0 ? vy() : near(t2y));
    }
    const PlainPairSearch::Pair start{near(t1x), near(t1y), near(t2x), near(t2y)};
    const int bias = std::array<int, 4>{0, 4, 40, 400}[uniform(0, 3)];
    PlainPairSearch::Pair want = start;
    const int wantError =
        PlainPairSearch(s->refY, s->ref2Y, kSize, kSize, current, X, Y, bias).Run(&s.Macroblock(mx, my), &want);
    PlainPairSearch::Pair got = start;
    uint8_t* const offered = held + (i & 1);
    std::memcpy(offered, current, 256);
    const int gotError = FindInterpolatedError(s->refY, s->ref2Y, kSize, kSize, &s.Macroblock(mx, my), offered, X,
                                               Y, &got.p1x, &got.p1y, &got.p2x, &got.p2y, bias);
    ASSERT_EQ(gotError, wantError) << "case " << i;
    ASSERT_TRUE(got == want) << "case " << i << ": (" << got.p1x << ", " << got.p1y << ", " << got.p2x << ", "
                             << got.p2y << "), plainly (" << want.p1x << ", " << want.p1y << ", " << want.p2x
                             << ", " << want.p2y << ")";
    walked += std::abs(want.p1x - start.p1x) + std::abs(want.p1y - start.p1y) + std::abs(want.p2x - start.p2x) +
              std::abs(want.p2y - start.p2y) > 2;
    bounded += !b.Contains(want.p1x - 1, want.p1y - 1) || !b.Contains(want.p1x + 1, want.p1y + 1) ||
               !b.Contains(want.p2x - 1, want.p2y - 1) || !b.Contains(want.p2x + 1, want.p2y + 1);
  }
  // The cases reach what they are for: searches that move far from their
  // start, and ones that end against the bounds.
  EXPECT_GT(walked, 300) << bounded;
  EXPECT_GT(bounded, 100) << walked;
}

}  // namespace
