// Rules that every motion search shares: the vector format, the legality
// of a candidate (normal and refresh mode), the mean of two vectors and the
// step walk that refines a vector. Internal to the motion-search sources.
#ifndef CODEC_MOTION_SEARCH_RULES_H
#define CODEC_MOTION_SEARCH_RULES_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec/codec_instance.h"
#include "codec/motion_block.h"

namespace motion_search {

constexpr int kZero = 4096;
constexpr int kNotFound = -1;      // 0xFFFF as stored in a signed 16-bit component
constexpr int kErrorCap = 0xFFFFF;  // macroblock and field errors above this are never taken

// A component is searchable when 0 <= v <= 8191.
inline bool InRange(int vx, int vy) { return vx >= 0 && vy >= 0 && vx <= 8191 && vy <= 8191; }
inline int WholePart(int v) { return (v >> 1) - 2048; }
inline int HalfFlag(int v) { return v & 1; }

// Mean of two biased components, halves rounded away from zero.
inline int MeanComponent(int a, int b) {
  const int d = a + b - 8192;
  return d >= 0 ? 4096 + ((d + 1) >> 1) : 4096 - ((1 - d) >> 1);
}

// The candidates of one block that lie in range and pass the normal rule,
// as a half-open run of each component: worked out once per block, a
// candidate is then two unsigned comparisons. A count of 0 admits nothing.
struct VectorBounds {
  int firstX = 0, countX = 0;
  int firstY = 0, countY = 0;
  bool Contains(int vx, int vy) const {
    return static_cast<unsigned>(vx - firstX) < static_cast<unsigned>(countX) &&
           static_cast<unsigned>(vy - firstY) < static_cast<unsigned>(countY);
  }
};

// The normal rule of the block at (X, Y) in a width x height picture as
// bounds: the whole-sample corner X + (vx >> 1) - 2048 within -24 ..
// width + 8 holds for vx from 2 (2024 - X) to 2 (width + 2056 - X) + 1,
// clipped to 0 .. 8191 (and likewise vertically).
inline VectorBounds NormalBounds(int width, int height, int X, int Y) {
  const auto run = [](int64_t first, int64_t last, int* start, int* count) {
    first = std::max<int64_t>(first, 0);
    last = std::min<int64_t>(last, 8191);
    *start = static_cast<int>(first);
    *count = last >= first ? static_cast<int>(last - first + 1) : 0;
  };
  VectorBounds b;
  run(2 * (2024 - static_cast<int64_t>(X)), 2 * (static_cast<int64_t>(width) + 2056 - X) + 1, &b.firstX, &b.countX);
  run(2 * (2024 - static_cast<int64_t>(Y)), 2 * (static_cast<int64_t>(height) + 2056 - Y) + 1, &b.firstY, &b.countY);
  return b;
}

// The candidates the normal rule admits for every 8x8 block of the 32x32
// region at (X, Y) that lies inside a width x height picture: the rule
// tightens towards the picture's edges, so they are those admitted for the
// region's first block and for its last one inside the picture. A region
// with no block inside admits nothing.
inline VectorBounds RegionBounds(int width, int height, int X, int Y) {
  const int columns = std::min(4, (width - X + 7) / 8);
  const int rows = std::min(4, (height - Y + 7) / 8);
  if (columns <= 0 || rows <= 0) return VectorBounds{};
  const VectorBounds first = NormalBounds(width, height, X, Y);
  const VectorBounds last = NormalBounds(width, height, X + 8 * (columns - 1), Y + 8 * (rows - 1));
  const auto overlap = [](int firstA, int countA, int firstB, int countB, int* start, int* count) {
    *start = std::max(firstA, firstB);
    *count = std::max(0, std::min(firstA + countA, firstB + countB) - *start);
  };
  VectorBounds b;
  overlap(first.firstX, first.countX, last.firstX, last.countX, &b.firstX, &b.countX);
  overlap(first.firstY, first.countY, last.firstY, last.countY, &b.firstY, &b.countY);
  return b;
}

// Every vector in range: the first test of the refresh rules.
inline VectorBounds RangeBounds() { return VectorBounds{0, 8192, 0, 8192}; }

// What legality needs to know of the instance.
struct Legality {
  int width = 0;
  int height = 0;
  bool refresh = false;
  bool pseudo = false;
  int boundaryX = 0;
  const uint8_t* map = nullptr;  // refresh map, column after column

  explicit Legality(const _CodecInstanceStruct* instance);

  // The map byte of macroblock (mbx, mby); macroblocks outside the map
  // (a partial column or row of a slice that is no multiple of 16) read as
  // 3, not yet in the refresh cycle, so no lookup leaves the map.
  int MapByte(int mbx, int mby) const;

  // Normal-mode rule: the whole-sample corner within 24 samples left of and
  // above the picture and 8 right of and below it.
  bool Normal(int X, int Y, int vx, int vy) const {
    const int x0 = X + WholePart(vx);
    const int y0 = Y + WholePart(vy);
    return x0 >= -24 && x0 <= width + 8 && y0 >= -24 && y0 <= height + 8;
  }

  // Bounds that every legal candidate of the block at (X, Y) lies in: in
  // normal mode they are the whole rule, in refresh mode only the range
  // (LegalRefresh() decides the rest).
  VectorBounds Bounds(int X, int Y) const { return refresh ? RangeBounds() : NormalBounds(width, height, X, Y); }

  // The candidate vector (vx, vy) of the BxB block at (X, Y), with the
  // refresh rules when they are on (the map byte of the macroblock that
  // holds (X, Y) applies). A 16x8 field block is tested as 16x16. Inline:
  // every candidate of every search asks, and outside refresh mode the
  // answer is four comparisons.
  bool Legal(int X, int Y, int vx, int vy, int B) const {
    if (!InRange(vx, vy)) return false;
    if (!refresh) return Normal(X, Y, vx, vy);
    return LegalRefresh(X, Y, vx, vy, B);
  }

  // Legal() in refresh mode, for a vector in range: from the row tables
  // when PrepareRows() built them (inline: a few comparisons and one test
  // a row), else by walking the map.
  bool LegalRefresh(int X, int Y, int vx, int vy, int B) const {
    if (zeroEnd_.empty()) return LegalRefreshOnMap(X, Y, vx, vy, B);
    const int x0 = X + WholePart(vx);
    const int y0 = Y + WholePart(vy);
    const int xLast = x0 + HalfFlag(vx) + B - 1;  // last predicted column
    const int yLast = y0 + HalfFlag(vy) + B - 1;  // last predicted row
    // The predicted block lies inside the picture horizontally.
    if (x0 < 0 || xLast > width - 1 || y0 < -24 || yLast > height + 23) return false;
    // Blocks at or past the picture's end (none of the searches asks about
    // them) read as outside the map, as MapByte() says.
    const int mbx = X / 16;
    const int mby = Y / 16;
    const bool inside = X >= 0 && Y >= 0 && mbx < tableColumns_ && mby < tableRows_;
    const int own = inside ? own_[static_cast<size_t>(mby) * tableColumns_ + mbx] : MapByte(mbx, mby);
    if (own == 3) return true;
    if (own == 1 && pseudo) return false;
    if (xLast >= boundaryX && (y0 < 0 || yLast >= height)) return false;
    // Every macroblock the block reads from is cleared: one test a row.
    const int first = x0 / 16;
    const int last = xLast / 16;
    // Rows above or below the picture read as its first or last row.
    const int rowEnd = std::min(std::max(yLast, 0), height - 1) / 16;
    for (int row = std::min(std::max(y0, 0), height - 1) / 16; row <= rowEnd; ++row) {
      if (zeroEnd_[static_cast<size_t>(row) * tableColumns_ + first] <= last) return false;
    }
    return true;
  }

  // The refresh rules walked on the map itself.
  bool LegalRefreshOnMap(int X, int Y, int vx, int vy, int B) const;

  // Works out, from the refresh map as it stands now, the row tables that
  // let LegalRefresh() answer without walking the map: for each macroblock
  // row and column, where the run of cleared macroblocks that starts there
  // ends. A search that asks about many candidates of one frame builds them
  // once (the map must not change while they are used); without them the
  // rules walk the map. Does nothing outside refresh mode.
  void PrepareRows();

 private:
  int tableColumns_ = 0;  // macroblock columns, a partial one included
  int tableRows_ = 0;     // macroblock rows, a partial one included
  std::vector<uint8_t> own_;       // row after row: the map byte (3 outside the map)
  std::vector<uint16_t> zeroEnd_;  // row after row: first column >= c whose byte is not 0
};

// The step walk. Test(vx, vy) tries a candidate against the running best
// and answers whether it was taken; Best() gives the best vector and
// error. Returns true when it ended because the best error fell below the
// stop level (no fallback then).
template <typename Search>
bool StepWalk(Search& search, int n, int budget, int stopLevel) {
  enum { kNone = -1, kLeft = 0, kRight = 1, kUp = 2, kDown = 3 };
  static const int kOpposite[4] = {kRight, kLeft, kDown, kUp};
  auto even = [n](int v) { return (n > 0 && (v & 1)) ? (v >= 0 ? v - 1 : v + 1) : v; };
  int bx = 0;
  int by = 0;
  search.Best(&bx, &by);
  bx = even(bx);
  by = even(by);
  int last = kNone;
  while (budget > 0) {
    --budget;
    const int E = 1 << n;
    const int dx[4] = {-E, E, 0, 0};
    const int dy[4] = {0, 0, -E, E};
    int success = kNone;
    for (int dir = 0; dir < 4; ++dir) {
      if (last != kNone && dir == kOpposite[last]) continue;
      if (search.Test(bx + dx[dir], by + dy[dir])) success = dir;
    }
    if (success != kNone) {
      last = success;
      if (search.Error() < stopLevel) return true;
      search.Best(&bx, &by);
      continue;
    }
    if (n == 0) return false;
    --n;
    last = kNone;
    search.Best(&bx, &by);
    bx = even(bx);
    by = even(by);
  }
  return false;
}

// Motion record of 8x8 block (bx, by).
inline MotionBlockStruct* RecordAt(_CodecInstanceStruct* instance, int bx, int by) {
  return instance->motionBlocks + by * (instance->width / 8) + bx;
}

inline void SetVector(int16_t* v, int x, int y) {
  v[0] = static_cast<int16_t>(x);
  v[1] = static_cast<int16_t>(y);
}

}  // namespace motion_search

#endif  // CODEC_MOTION_SEARCH_RULES_H
