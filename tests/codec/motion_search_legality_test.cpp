// Refresh-mode legality from the prepared row tables against the rule as
// it reads on the map: every candidate of every block of small pictures
// (partial macroblock columns and rows included), vectors that reach past
// every edge, random maps, boundaries and the pseudo-vector switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/codec_instance.h"
#include "codec/motion_search_rules.h"

namespace {

using motion_search::Legality;

// The refresh rule walked macroblock by macroblock on the map itself.
struct MapRule {
  int width, height, boundaryX;
  bool pseudo;
  const uint8_t* map;
  int Byte(int mbx, int mby) const {
    const int columns = width / 16;
    const int rows = height / 16;
    if (map == nullptr || mbx < 0 || mby < 0 || mbx >= columns || mby >= rows) return 3;
    return map[mbx * rows + mby];
  }
  bool Legal(int X, int Y, int vx, int vy, int B) const {
    if (vx < 0 || vy < 0 || vx > 8191 || vy > 8191) return false;
    const int x0 = X + (vx >> 1) - 2048;
    const int y0 = Y + (vy >> 1) - 2048;
    const int xLast = x0 + (vx & 1) + B - 1;
    const int yLast = y0 + (vy & 1) + B - 1;
    if (x0 < 0 || xLast > width - 1 || y0 < -24 || yLast > height + 23) return false;
    const int own = Byte(X / 16, Y / 16);
    if (own == 3) return true;
    if (own == 1 && pseudo) return false;
    if (xLast >= boundaryX && (y0 < 0 || yLast >= height)) return false;
    const int r0 = std::clamp(y0, 0, height - 1) / 16;
    const int r1 = std::clamp(yLast, 0, height - 1) / 16;
    for (int r = r0; r <= r1; ++r) {
      for (int c = x0 / 16; c <= xLast / 16; ++c) {
        if (Byte(c, r) != 0) return false;
      }
    }
    return true;
  }
};

struct Counts {
  long legal = 0;
  long tested = 0;
};

// Every block of size B, every candidate whose corner lies from 30 samples
// before to 10 past each edge, both half-sample flags: the prepared and the
// unprepared legality both agree with the map rule.
void CompareAll(const _CodecInstanceStruct& inst, int B, Counts* counts) {
  Legality prepared(&inst);
  prepared.PrepareRows();
  const Legality walking(&inst);
  const MapRule rule{inst.width, inst.height, inst.refreshBoundary, inst.pseudoVectorMode != 0, inst.blockMap};
  for (int Y = 0; Y + B <= inst.height; Y += B) {
    for (int X = 0; X + B <= inst.width; X += B) {
      for (int y0 = -30; y0 <= inst.height + 10; ++y0) {
        for (int x0 = -30; x0 <= inst.width + 10; ++x0) {
          for (int half = 0; half < 4; ++half) {
            const int vx = 2 * (x0 - X + 2048) + (half & 1);
            const int vy = 2 * (y0 - Y + 2048) + (half >> 1);
            const bool expected = rule.Legal(X, Y, vx, vy, B);
            ++counts->tested;
            counts->legal += expected;
            if (prepared.Legal(X, Y, vx, vy, B) != expected || walking.Legal(X, Y, vx, vy, B) != expected) {
              ADD_FAILURE() << "block " << B << " at (" << X << ", " << Y << ") vector (" << vx << ", " << vy
                            << ") expected " << expected;
              return;
            }
          }
        }
      }
    }
  }
}

TEST(RefreshLegality, RowTablesGiveTheMapRuleOnEveryCandidate) {
  struct Size {
    int width, height;
  };
  // Whole macroblocks, a partial column, a partial row, both.
  const Size sizes[] = {{64, 48}, {72, 48}, {64, 56}, {88, 40}};
  std::mt19937 rng(45);
  Counts counts;
  for (const Size& size : sizes) {
    const int cells = (size.width / 16) * (size.height / 16);
    std::vector<uint8_t> map(static_cast<size_t>(cells));
    for (int trial = 0; trial < 6; ++trial) {
      // Mostly cleared macroblocks so that the map tests decide often;
      // trial 0 is all cleared, trial 1 has no cleared macroblock.
      for (uint8_t& b : map) {
        const unsigned pick = rng() % 8;
        b = trial == 0 ? 0 : trial == 1 ? (pick < 4 ? 1 : 3) : pick < 5 ? 0 : pick < 7 ? 1 : 3;
      }
      for (int pseudo = 0; pseudo < 2; ++pseudo) {
        _CodecInstanceStruct inst{};
        inst.width = size.width;
        inst.height = size.height;
        inst.recycleIntraBlock = 1;
        inst.pseudoVectorMode = pseudo;
        inst.blockMap = map.data();
        inst.refreshBoundary = static_cast<int32_t>(rng() % static_cast<unsigned>(size.width + 17));
        SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height << " trial " << trial << " pseudo "
                                          << pseudo << " boundary " << inst.refreshBoundary);
        CompareAll(inst, 8, &counts);
        CompareAll(inst, 16, &counts);
      }
    }
  }
  // Both answers occur often enough for the comparison to mean something.
  EXPECT_GT(counts.legal, counts.tested / 20);
  EXPECT_LT(counts.legal, counts.tested - counts.tested / 20);
}

TEST(RefreshLegality, NoMapReadsAsNotYetRefreshed) {
  _CodecInstanceStruct inst{};
  inst.width = 48;
  inst.height = 32;
  inst.recycleIntraBlock = 1;
  inst.pseudoVectorMode = 1;
  Counts counts;
  CompareAll(inst, 16, &counts);
  EXPECT_GT(counts.legal, 0);
}

// The normal rule written out: both components searchable and the
// whole-sample corner within 24 samples left of and above the picture and
// 8 right of and below it.
bool NormalRule(int width, int height, int X, int Y, int vx, int vy) {
  if (vx < 0 || vy < 0 || vx > 8191 || vy > 8191) return false;
  const int x0 = X + (vx >> 1) - 2048;
  const int y0 = Y + (vy >> 1) - 2048;
  return x0 >= -24 && x0 <= width + 8 && y0 >= -24 && y0 <= height + 8;
}

// The bounds the searches work out once per block admit exactly the
// vectors the rule admits: every block position of small and large
// pictures (blocks past the picture's end and blocks so far out that no
// vector reaches in included), every vector from below 0 to above 8191 in
// each component that lies near a bound.
TEST(NormalLegality, BoundsAdmitExactlyTheRule) {
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{16, 16}, {72, 40}, {1920, 1088}, {4096, 2304}};
  long legal = 0;
  long tested = 0;
  for (const Size& size : sizes) {
    _CodecInstanceStruct inst{};
    inst.width = size.width;
    inst.height = size.height;
    const Legality legality(&inst);
    std::vector<int> positions = {-5000, -4100, -2100, -8, 0, 8, 16, size.width / 2, size.width - 8, size.width,
                                  size.width + 2000, 4100, 6000};
    for (int X : positions) {
      for (int Y : positions) {
        const motion_search::VectorBounds bounds = legality.Bounds(X, Y);
        const motion_search::VectorBounds direct = motion_search::NormalBounds(size.width, size.height, X, Y);
        // Components around every place the answer may turn: the range's
        // ends and both sides of the corner limits.
        std::vector<int> xs = {-70000, -1, 0, 1, 8190, 8191, 8192, 70000};
        std::vector<int> ys = xs;
        for (int edge : {-24, size.width + 8}) {
          for (int d = -2; d <= 3; ++d) xs.push_back(2 * (edge - X + 2048) + d);
        }
        for (int edge : {-24, size.height + 8}) {
          for (int d = -2; d <= 3; ++d) ys.push_back(2 * (edge - Y + 2048) + d);
        }
        for (int vx : xs) {
          for (int vy : ys) {
            const bool expected = NormalRule(size.width, size.height, X, Y, vx, vy);
            ++tested;
            legal += expected;
            ASSERT_EQ(bounds.Contains(vx, vy), expected)
                << size.width << "x" << size.height << " block (" << X << ", " << Y << ") vector (" << vx << ", "
                << vy << ")";
            ASSERT_EQ(direct.Contains(vx, vy), expected);
            ASSERT_EQ(legality.Legal(X, Y, vx, vy, 16), expected);
          }
        }
      }
    }
  }
  EXPECT_GT(legal, tested / 20);
  EXPECT_LT(legal, tested - tested / 20);
}

// A region's bounds admit exactly the vectors the rule admits for every
// one of its blocks inside the picture: regions whole and cut by the
// right and lower edges (by one, two or three block columns and rows),
// regions past the picture (nothing admitted), and components around every
// place where a block's answer turns.
TEST(NormalLegality, RegionBoundsAdmitWhatEveryBlockAdmits) {
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{32, 32}, {40, 56}, {72, 48}, {176, 144}, {1920, 1088}};
  long legal = 0;
  long tested = 0;
  for (const Size& size : sizes) {
    for (int Y = 0; Y < size.height + 32; Y += 32) {
      for (int X = 0; X < size.width + 32; X += 32) {
        const motion_search::VectorBounds bounds = motion_search::RegionBounds(size.width, size.height, X, Y);
        std::vector<int> xs = {-1, 0, 8191, 8192, 4096};
        std::vector<int> ys = xs;
        for (int c = 0; c < 4; ++c) {
          for (int edge : {-24, size.width + 8}) {
            for (int d = -1; d <= 2; ++d) xs.push_back(2 * (edge - (X + 8 * c) + 2048) + d);
          }
          for (int edge : {-24, size.height + 8}) {
            for (int d = -1; d <= 2; ++d) ys.push_back(2 * (edge - (Y + 8 * c) + 2048) + d);
          }
        }
        for (int vx : xs) {
          for (int vy : ys) {
            bool every = true;
            bool any = false;
            for (int r = 0; r < 4; ++r) {
              for (int c = 0; c < 4; ++c) {
                const int bx = X + 8 * c, by = Y + 8 * r;
                if (bx >= size.width || by >= size.height) continue;
                any = true;
                every = every && NormalRule(size.width, size.height, bx, by, vx, vy);
              }
            }
            const bool expected = any && every;
            ++tested;
            legal += expected;
            ASSERT_EQ(bounds.Contains(vx, vy), expected)
                << size.width << "x" << size.height << " region (" << X << ", " << Y << ") vector (" << vx << ", "
                << vy << ")";
          }
        }
      }
    }
  }
  // Most components lie where one block's answer turns, so few vectors
  // pass for all sixteen: both answers are still common.
  EXPECT_GT(legal, tested / 100);
  EXPECT_LT(legal, tested - tested / 20);
}

// The macroblock search measures the zero vector of each macroblock without
// asking the bounds: every macroblock of a picture, up to its last whole
// row and column, must have it within them by the rule itself.
TEST(NormalLegality, ZeroVectorOfEveryMacroblockIsWithinTheBounds) {
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{16, 16}, {24, 40}, {72, 40}, {720, 480}, {1920, 1088}, {8192, 4320}};
  for (const Size& size : sizes) {
    _CodecInstanceStruct inst{};
    inst.width = size.width;
    inst.height = size.height;
    const Legality legality(&inst);
    for (int Y = 0; Y + 16 <= size.height; Y += 16) {
      for (int X = 0; X + 16 <= size.width; X += 16) {
        ASSERT_TRUE(NormalRule(size.width, size.height, X, Y, motion_search::kZero, motion_search::kZero))
            << size.width << "x" << size.height << " macroblock (" << X << ", " << Y << ")";
        ASSERT_TRUE(legality.Bounds(X, Y).Contains(motion_search::kZero, motion_search::kZero))
            << size.width << "x" << size.height << " macroblock (" << X << ", " << Y << ")";
      }
    }
  }
}

// In refresh mode the bounds are only the searchable range: the map rules
// decide the rest.
TEST(RefreshLegality, BoundsAreTheRangeAlone) {
  _CodecInstanceStruct inst{};
  inst.width = 64;
  inst.height = 48;
  inst.recycleIntraBlock = 1;
  const Legality legality(&inst);
  const motion_search::VectorBounds bounds = legality.Bounds(16, 16);
  for (int v : {-1, 0, 4096, 8191, 8192}) {
    const bool inRange = v >= 0 && v <= 8191;
    EXPECT_EQ(bounds.Contains(v, 4096), inRange) << v;
    EXPECT_EQ(bounds.Contains(4096, v), inRange) << v;
  }
}

}  // namespace
