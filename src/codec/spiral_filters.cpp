/*
 * Smooths picture blocks and whole planes with one shared 3x3 kernel. 8-bit blocks are copied with
 * a one-sample border, filtered ring by ring inwards and back outwards, then written back. 16-bit
 * planes are walked as a quadtree whose stopping level comes from Rang_Map, which must hold its
 * levels before Spiral_Filter_Short or Copy_Source runs, since both only read it. The whole-plane
 * path halves the picture, smooths and enlarges it, then mixes the result with the original pixels
 * by their distance from the tile centre.
 */
#include "codec/spiral_filters.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "codec/dct_block.h"

// One level per 2x2 pixel cell, in rows of width / 2 entries. An entry of 0 matches no level, so
// blocks there are split to the bottom and left unfiltered.
uint8_t Rang_Map[kRangMapBytes];

namespace {

// Weights 1 2 1 / 2 4 2 / 1 2 1 sum to 16, so the shift by 4 keeps flat areas unchanged; fractions
// are dropped. All eight neighbours must be readable.
template <typename T>
int32_t Kernel(const T* p, int stride) {
  return (static_cast<int32_t>(p[-stride - 1]) + p[-stride + 1] + p[stride - 1] + p[stride + 1] +
          2 * (static_cast<int32_t>(p[-1]) + p[1] + p[-stride] + p[stride]) + 4 * static_cast<int32_t>(p[0])) >>
         4;
}

// Offsets of a ring's samples in walking order: top edge left to right,
// right edge down, bottom edge right to left, left edge up (corners once
// per edge).
std::vector<ptrdiff_t> RingWalk(int side, int stride) {
  std::vector<ptrdiff_t> walk;
  const int last = side - 1;
  for (int j = 0; j <= last; ++j) walk.push_back(j);
  for (int i = 0; i <= last; ++i) walk.push_back(static_cast<ptrdiff_t>(i) * stride + last);
  for (int j = last; j >= 0; --j) walk.push_back(static_cast<ptrdiff_t>(last) * stride + j);
  for (int i = last; i >= 0; --i) walk.push_back(static_cast<ptrdiff_t>(i) * stride);
  return walk;
}

// Distance from the middle pair of a tile, for a mask of the form 2^k - 1. With a = 15, f is 7: x
// = 7 and x = 8 both give 0, x = 0 and x = 15 both give 7.
int TileDistance(int x, int a) {
  const int f = a >> 1;
  const int v = x & a;
  return v > f ? v - f - 1 : f - v;
}

bool Inside(int x, int y, int width, int height) { return x >= 0 && y >= 0 && x < width && y < height; }

int MapEntry(int x, int y, int width) {
  const long long at = static_cast<long long>(y / 2) * (width / 2) + x / 2;
  return at >= 0 && at < kRangMapBytes ? Rang_Map[at] : 0;
}

}  // namespace

// Filters in place, so each result feeds the samples after it and the walking order matters.
// Corners are filtered twice, as the walk lists them once per edge.
void Spiral_Filter_One_Turn(int32_t* ring, int side, int stride) {
  for (ptrdiff_t at : RingWalk(side, stride)) ring[at] = Kernel(ring + at, stride);
}

// Each step inwards moves the ring's top-left corner one row and one column and takes 2 off the
// side.
void Spiral_Filter_Down(int32_t* ring, int side, int smallest, int stride) {
  for (int a = side; a >= smallest && a > 0; a -= 2, ring += stride + 1) Spiral_Filter_One_Turn(ring, a, stride);
}

void Spiral_Filter_Up(int32_t* ring, int side, int largest, int stride) {
  for (int a = side; a <= largest; a += 2, ring -= stride + 1) Spiral_Filter_One_Turn(ring, a, stride);
}

// Reads one sample beyond the block on every side, so the block must not touch the picture's edge.
void Spiral_Filter(uint8_t* position, int stride, int n) {
  if (n < 2) return;
  const int w = n + 2;
  std::vector<int32_t> work(static_cast<size_t>(w) * w);
  for (int i = 0; i < w; ++i) {
    for (int j = 0; j < w; ++j) work[static_cast<size_t>(i) * w + j] = position[static_cast<ptrdiff_t>(i - 1) * stride + j - 1];
  }
  int32_t* outer = work.data() + w + 1;
  // For n = 8 the sides run 8, 6, 4, 2 and then 2, 4, 6, 8, the way back starting 3 samples in
  // from the corner.
  Spiral_Filter_Down(outer, n, 2, w);
  const int in = (n - 2) / 2;
  Spiral_Filter_Up(outer + static_cast<ptrdiff_t>(in) * (w + 1), 2 - (n % 2), n, w);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      position[static_cast<ptrdiff_t>(i) * stride + j] =
          static_cast<uint8_t>(std::clamp(work[static_cast<size_t>(i + 1) * w + j + 1], 0, 255));
    }
  }
}

// Unlike the 32-bit turn, all results are computed before any is stored, so the walking order has
// no effect and a corner listed twice just receives the same value again.
void Spiral_Filter_One_Turn_Short(int16_t* ring, int side, int stride) {
  const std::vector<ptrdiff_t> walk = RingWalk(side, stride);
  std::vector<int16_t> results;
  results.reserve(walk.size());
  for (ptrdiff_t at : walk) results.push_back(static_cast<int16_t>(Kernel(ring + at, stride)));
  for (size_t i = 0; i < walk.size(); ++i) ring[walk[i]] = results[i];
}

void Spiral_Filter_Down_Short(int16_t* ring, int side, int smallest, int stride) {
  for (int a = side; a >= smallest && a > 1; a -= 2, ring += stride + 1) Spiral_Filter_One_Turn_Short(ring, a, stride);
}

// Appends the filtered value at the cursor and leaves the plane untouched. Smart_Filter_Short_ret
// reads values back in sequence, so both passes must visit positions in the same order.
void Smart_Filter_Short(const int16_t* values, int position, int stride, int16_t** cursor) {
  *(*cursor)++ = static_cast<int16_t>(Kernel(values + position, stride));
}

void Smart_Filter_Short_ret(int16_t* values, int position, const int16_t** cursor) { values[position] = *(*cursor)++; }

// Splits a block of side 2^level into quarters until the map entry at its top-left cell equals the
// level. Levels above 3 always split.
void Spiral_Filter_Short(int x, int y, int level, int16_t* plane, int width, int height) {
  if (!Inside(x, y, width, height) || level < 1) return;
  const int side = 1 << level;
  if (level <= 3 && MapEntry(x, y, width) == level) {
    // The kernel needs a sample beyond each side, so a block touching the plane's edge stays as it
    // is.
    if (x >= 1 && y >= 1 && x + side < width && y + side < height) {
      Spiral_Filter_Down_Short(plane + static_cast<ptrdiff_t>(y) * width + x, side, 2, width);
    }
    return;
  }
  if (level == 1) return;
  const int half = side / 2;
  Spiral_Filter_Short(x, y, level - 1, plane, width, height);
  Spiral_Filter_Short(x + half, y, level - 1, plane, width, height);
  Spiral_Filter_Short(x, y + half, level - 1, plane, width, height);
  Spiral_Filter_Short(x + half, y + half, level - 1, plane, width, height);
}

// Descends the same quadtree as Spiral_Filter_Short. smooth holds pixel values times 256, hence
// the factor on plane.
void Copy_Source(int x, int y, int level, uint16_t* smooth, const uint8_t* plane, int width, int height,
                 int tileMask) {
  if (!Inside(x, y, width, height) || level < 1) return;
  if (level <= 3 && MapEntry(x, y, width) == level) {
    // A level-1 cell blends its four pixels into the smooth picture; a
    // larger block keeps the smooth values it was given.
    const int f = tileMask >> 1;
    if (level == 1 && f > 0) {
      // d2 is at most 2 * f * f, so the smooth share runs from none at the tile centre to half at
      // its corners.
      const long long full = 4LL * f * f;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          if (!Inside(x + dx, y + dy, width, height)) continue;
          const size_t at = static_cast<size_t>(y + dy) * width + x + dx;
          const long long d2 = TileDistanceSquared(x + dx, y + dy, tileMask);
          smooth[at] = static_cast<uint16_t>((smooth[at] * d2 + 256LL * plane[at] * (full - d2)) / full);
        }
      }
    }
    return;
  }
  if (level == 1) return;
  const int half = (1 << level) / 2;
  Copy_Source(x, y, level - 1, smooth, plane, width, height, tileMask);
  Copy_Source(x + half, y, level - 1, smooth, plane, width, height, tileMask);
  Copy_Source(x, y + half, level - 1, smooth, plane, width, height, tileMask);
  Copy_Source(x + half, y + half, level - 1, smooth, plane, width, height, tileMask);
}

int TileDistanceSquared(int x, int y, int tileMask) {
  const int dx = TileDistance(x, tileMask), dy = TileDistance(y, tileMask);
  return dx * dx + dy * dy;
}

// With tileMask 15 at x = y = 0, d2 is 98 and full is 196, so centre 100 and edge 200 give 150.
int Value_from_distance(int x, int y, int centre, int edge, int tileMask) {
  const int f = tileMask >> 1;
  if (f == 0) return centre;
  const long long full = 4LL * f * f;
  const long long d2 = TileDistanceSquared(x, y, tileMask);
  return static_cast<int>((edge * d2 + centre * (full - d2)) / full);
}

// Overwrites the interior of input with its smoothed values before enlarging it to 2w x 2h. Border
// samples lack neighbours, so they are simply repeated.
void Expand_Buffer(uint16_t* output, uint16_t* input, int w, int h) {
  if (w <= 0 || h <= 0) return;
  auto in = [&](int i, int j) -> int32_t { return input[static_cast<size_t>(i) * w + j]; };
  if (w >= 3 && h >= 3) {
    for (int i = 1; i < h - 1; ++i) {
      for (int j = 1; j < w - 1; ++j) {
        uint16_t* p = input + static_cast<size_t>(i) * w + j;
        *p = static_cast<uint16_t>(Kernel(p, w));
      }
    }
  }
  const int W = 2 * w;
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) {
      const bool border = i == 0 || j == 0 || i == h - 1 || j == w - 1;
      for (int a = 0; a < 2; ++a) {
        for (int b = 0; b < 2; ++b) {
          uint16_t& out = output[static_cast<size_t>(2 * i + a) * W + 2 * j + b];
          if (border) {
            out = static_cast<uint16_t>(in(i, j));
            continue;
          }
          // The neighbours on the side away from this output value.
          const int oi = a == 0 ? i + 1 : i - 1, oj = b == 0 ? j + 1 : j - 1;
          // Extends the slope by a quarter step along each axis; the weights sum to 16. With 100
          // here and above or below, and 60 in the opposite column, E is 1760 and the output 110.
          const int32_t E = 25 * in(i, j) - 5 * in(i, oj) - 5 * in(oi, j) + in(oi, oj);
          out = E < 0 ? 0 : E > 0xFFFFF ? 0xFFFF : static_cast<uint16_t>(E >> 4);
        }
      }
    }
  }
}

// Applies Copy_Source's blend to every pixel without consulting the map, then shifts off the 8
// fraction bits.
int Copy_Source_2(const uint16_t* smooth, uint8_t* plane, int width, int height, int tileMask) {
  const int f = tileMask >> 1;
  if (f == 0) return tileMask;  // tiles of one or two pixels: every pixel is a centre
  const long long full = 4LL * f * f;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t at = static_cast<size_t>(y) * width + x;
      const long long d2 = TileDistanceSquared(x, y, tileMask);
      const long long v = ((smooth[at] * d2 + 256LL * plane[at] * (full - d2)) / full) >> 8;
      plane[at] = static_cast<uint8_t>(std::clamp<long long>(v, 0, 255));
    }
  }
  return tileMask;
}

int Filter_Total_Buffer(uint8_t* plane, int width, int height, int tileMask) {
  const int w = width / 2, h = height / 2;
  if (w <= 0 || h <= 0) return tileMask;
  std::vector<uint16_t> half(static_cast<size_t>(w) * h);
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) {
      const uint8_t* p = plane + static_cast<size_t>(2 * i) * width + 2 * j;
      // Four pixels times 64 is their average times 256; the maximum, 65280, still fits 16 bits.
      half[static_cast<size_t>(i) * w + j] = static_cast<uint16_t>(64 * (p[0] + p[1] + p[width] + p[width + 1]));
    }
  }
  // The enlarged picture covers 2w x 2h; an odd last column or row of the
  // plane takes its neighbour's smooth value.
  std::vector<uint16_t> big(static_cast<size_t>(2 * w) * (2 * h));
  Expand_Buffer(big.data(), half.data(), w, h);
  std::vector<uint16_t> smooth(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      smooth[static_cast<size_t>(y) * width + x] =
          big[static_cast<size_t>(std::min(y, 2 * h - 1)) * (2 * w) + std::min(x, 2 * w - 1)];
    }
  }
  return Copy_Source_2(smooth.data(), plane, width, height, tileMask);
}

// Blocks in the first column or row are skipped because the filter reads the samples to the left
// and above. W8 counts blocks, so the stride is 8 * W8.
void FilterBlockA_New_plus_Spiral(DCTBlockStruct* record, uint8_t* position, int W8, int /*H8*/, int column, int row) {
  if (column == 0 || row == 0) return;
  const int stride = 8 * W8;
  if (record->plane != 0) {
    // The 4x4 quarters are filtered one after another in the picture itself, so later quarters and
    // the final 8x8 pass see the earlier results.
    for (int q = 0; q < 4; ++q) Spiral_Filter(position + (q / 2) * 4 * stride + (q % 2) * 4, stride, 4);
  }
  Spiral_Filter(position, stride, 8);
}
