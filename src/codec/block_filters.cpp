#include "codec/block_filters.h"

#include <algorithm>
#include <cstddef>

#include "codec/quantiser.h"
#include "motion/block_transfer_kernels.h"
#include "motion/edge_filter_kernels.h"
#include "motion/pixel_arith.h"

namespace {

constexpr int kMaxLevel = 15;
constexpr int kMinEdgeStrength = 4;   // weaker edges are left alone
constexpr int kPresmoothAbove = 10;   // stronger edges are pre-smoothed
constexpr uint8_t kNotSwept = 3;      // refresh-map value of a macroblock not yet refreshed this cycle

bool Active(const DCTBlockStruct& b) { return b.coded != 0 || b.scaled != 0; }

int FilterLevel(const DCTBlockStruct& b) { return b.scaled != 0 ? std::min(2 * b.level, kMaxLevel) : b.level; }

std::ptrdiff_t Lines(int n, int stride) { return static_cast<std::ptrdiff_t>(n) * stride; }

// Smooths the two pixels next to an edge on 8 lines: p1 p0 | q0 q1, with
// across the step between them and along the step between lines.
void Presmooth(uint8_t* q, std::ptrdiff_t across, std::ptrdiff_t along) {
  for (int i = 0; i < 8; ++i, q += along) {
    const int p1 = q[-2 * across], p0 = q[-across], q0 = q[0], q1 = q[across];
    q[-across] = static_cast<uint8_t>((p1 + 14 * p0 + q0 + 7) >> 4);
    q[0] = static_cast<uint8_t>((p0 + 14 * q0 + q1 + 7) >> 4);
  }
}

// Moves from block (c, r) to block (c + dc, r + dr) of the same plane.
struct BlockRef {
  DCTBlockStruct* record;
  uint8_t* position;
};
BlockRef Offset(DCTBlockStruct* record, uint8_t* position, int W8, int dc, int dr) {
  return {record + dr * W8 + dc, position + Lines(8 * dr, 8 * W8) + 8 * dc};
}

// The refresh-map entry (column-major) of the macroblock holding block (c, r).
uint8_t MapEntry(const _CodecInstanceStruct* instance, int mbColumn, int mbRow) {
  const int rows = instance->height / 16;
  return instance->blockMap[mbColumn * rows + mbRow];
}

}  // namespace

namespace {

// The ringing step of a block whose window crosses the picture's edge: the
// window is copied out with the picture's outer rows and columns repeated
// beyond it. Kept out of line: few blocks lie at the edge.
[[gnu::noinline]] void FilterAtPictureEdge(uint8_t* position, int stride, int threshold, int c, int r, int W8,
                                           int H8) {
  alignas(16) uint8_t block[100];
  Get10x10Block(block, position, stride);
  if (c == 0) {
    for (int row = 0; row < 10; ++row) block[10 * row] = block[10 * row + 1];
  }
  if (r == 0) std::copy(block + 10, block + 20, block);
  if (c == W8 - 1) {
    for (int row = 0; row < 10; ++row) block[10 * row + 9] = block[10 * row + 8];
  }
  if (r == H8 - 1) std::copy(block + 80, block + 90, block + 90);
  FilterDemosquito(block, threshold, position, stride);
}

// Inlined into FilterBlockA: the in-place road is then one test and a
// jump through the kernel's pointer.
[[gnu::always_inline]] inline void Ringing(uint8_t* position, int stride, int level, int c, int r, int W8, int H8) {
  const int threshold = t_QS[level] >> 1;
  // A window inside the picture is filtered where it lies; only one that
  // crosses the picture's edge needs a copy.
  if (c != 0 && r != 0 && c != W8 - 1 && r != H8 - 1) {
    FilterDemosquitoInPlace(position, stride, threshold);
  } else {
    FilterAtPictureEdge(position, stride, threshold, c, r, W8, H8);
  }
}

}  // namespace

void Filter10x10(uint8_t* position, int stride, int level, int c, int r, int W8, int H8) {
  Ringing(position, stride, level, c, r, W8, H8);
}

void FilterBlockA(DCTBlockStruct* record, uint8_t* position, int W8, int H8, int c, int r) {
  const DCTBlockStruct& b = *record;
  const bool active = Active(b);
  const int luma = b.plane == 0 ? 1 : 0;
  int stride = 8 * W8;
  int o = r;
  int e = r;
  if (active && luma && b.frameDCT == 0) {
    // A field block: its lines interleave with the other block of its pair.
    stride = 16 * W8;
    e = r - 1;
    if (r % 2 == 1) {
      position -= Lines(7, 8 * W8);
      o = r == H8 - 1 ? r : r - 1;
    } else {
      // Replicates the field block's lower border rather than reading the
      // unfinished pair below.
      o = H8 - 1;
    }
  }
  const int L = FilterLevel(b);
  const DCTBlockStruct* above = e >= 1 ? record - W8 : nullptr;
  const DCTBlockStruct* left = c > 0 ? record - 1 : nullptr;
  // Neighbours count with their stored level (no doubling for scaled ones).
  const int V = above != nullptr ? std::max<int>(L, above->level) : L;
  const int H = left != nullptr ? std::max<int>(L, left->level) : L;
  if (V == 0 && H == 0) return;
  if (active) Ringing(position, stride, std::max(V, H), c, o, W8, H8);

  // The block above is read only once r > 0 says it exists.
  if (o > 0 && r > 0 && V >= kMinEdgeStrength && (active || Active(record[-W8]))) {
    if (V > kPresmoothAbove || b.intra != 0 || record[-W8].intra != 0) Presmooth(position, stride, 1);
    FilterHoriz(position, stride, V, 0, 0, luma);
  }
  if (left != nullptr && H >= kMinEdgeStrength && (active || Active(*left))) {
    if (H > kPresmoothAbove || b.intra != 0 || left->intra != 0) Presmooth(position, 1, stride);
    FilterVert(position, stride, H, 0, 0, luma);
  }
}

void FilterBlockA_New(_CodecInstanceStruct* instance, DCTBlockStruct* record, uint8_t* position, int W8, int H8,
                      int c, int r) {
  // Left alone by FilterBlockA whatever the map says: no map look-ups.
  if (FilterQuiet(record, W8, c, r)) return;
  const bool luma = record->plane == 0;
  const int mbColumn = luma ? c / 2 : c;
  const int mbRow = luma ? r / 2 : (instance->colorFormat == 0 ? r : r / 2);
  const int columns = instance->width / 16;
  const int rows = instance->height / 16;
  if (mbColumn == 0 || mbColumn >= columns - 1) return;
  const uint8_t m = MapEntry(instance, mbColumn, mbRow);
  if (m == kNotSwept) {
    const bool aboveSwept = mbRow > 0 && MapEntry(instance, mbColumn, mbRow - 1) != kNotSwept;
    if (aboveSwept || MapEntry(instance, mbColumn - 1, mbRow) != kNotSwept) return;
  } else {
    for (int dr = -1; dr <= 1; ++dr) {
      const int row = mbRow + dr;
      if (row < 0 || row >= rows) continue;
      for (int dc = -1; dc <= 1; ++dc) {
        if ((dr != 0 || dc != 0) && MapEntry(instance, mbColumn + dc, row) == kNotSwept) return;
      }
    }
  }
  FilterBlockA(record, position, W8, H8, c, r);
}

void FilterBlock_New(_CodecInstanceStruct* instance, DCTBlockStruct* record, uint8_t* position, int W8, int H8,
                     int c, int r) {
  if (r % 2 == 0) return;
  auto filter = [&](int dc, int dr) {
    BlockRef b = Offset(record, position, W8, dc, dr);
    FilterBlockA_New(instance, b.record, b.position, W8, H8, c + dc, r + dr);
  };
  if (c > 0 && r >= 3) {
    filter(-1, -3);
    filter(-1, -2);
  }
  if (c == W8 - 1 && r >= 3) {
    filter(0, -3);
    filter(0, -2);
  }
  if (r == H8 - 1 && c > 0) {
    filter(-1, -1);
    filter(-1, 0);
  }
  if (c == W8 - 1 && r == H8 - 1) {
    filter(0, -1);
    filter(0, 0);
  }
}

void FilterVertA(uint8_t* edge, int stride) { Presmooth(edge, 1, stride); }

void FilterHorizA(uint8_t* edge, int stride) { Presmooth(edge, stride, 1); }

void ExtPostfilter(uint8_t* block10x10, int limit) {
  uint8_t source[100];
  std::copy(block10x10, block10x10 + 100, source);
  for (int i = 1; i <= 8; ++i) {
    for (int j = 1; j <= 8; ++j) {
      const int c = 10 * i + j;
      const int neighbours = source[c - 11] + source[c - 10] + source[c - 9] + source[c - 1] + source[c + 1] +
                             source[c + 9] + source[c + 10] + source[c + 11];
      const int f = (56 * source[c] + neighbours + 31) >> 6;
      block10x10[c] = SaturateToByte(std::clamp(f, source[c] - limit, source[c] + limit));
    }
  }
}

void FilterNearSkipped(DCTBlockStruct* record, uint8_t* position, int W8, int H8, int c, int r) {
  MarkSkippedBlock(record, W8, c, r);
  FilterBlock(record, position, W8, H8, c, r);
}

void FilterNearSkipped_New(_CodecInstanceStruct* instance, DCTBlockStruct* record, uint8_t* position, int W8,
                           int H8, int c, int r) {
  MarkSkippedBlock(record, W8, c, r);
  FilterBlock_New(instance, record, position, W8, H8, c, r);
}

void FilterBlockA_New_plus(DCTBlockStruct* record, uint8_t* position, int W8, int /*H8*/, int c, int r) {
  const bool chroma = record->plane != 0;
  int stride = 8 * W8;
  uint8_t* start = position;
  if (record->frameDCT == 0) {
    stride = 16 * W8;
    if (r % 2 == 1 && r >= 2) start = position - Lines(7, 8 * W8);
  }
  if (c > 0) {
    mFilterVertL(start, stride);
    if (chroma) mFilterVertL(start + 4, stride);
  }
  if (r > 0) {
    mFilterHorC(start, stride);
    mFilterHorC(start + 4, stride);
    if (chroma) {
      mFilterHorC(start + Lines(4, stride), stride);
      mFilterHorC(start + Lines(4, stride) + 4, stride);
    }
  }
}
