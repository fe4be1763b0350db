/*
 * Chooses, writes and reads the quad-tree of regions in which one plane's residual is coded. The
 * store measures the residual per 16x16 block, drops weak blocks when too many are active, then
 * works from the largest level down, marking nodes as regions in the map; a second walk over the
 * finished map writes it out. Store and restore share one tree walk whose node order is also the
 * bit order in the stream, so both sides must visit the same nodes. The instance's blockMap steers
 * the store's choices, while the restore needs only the stream and the plane size.
 */
#include "codec/zunl4_region_map.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/codec_instance.h"

namespace {

// One root square of 2^20 pixels at the origin lies above every region level, so the walk needs no
// loop over several roots.
constexpr int kRootLevel = 20;
constexpr int kLevelFieldBound = 7;  // levels are sent as level - 3 over 0..7
constexpr int kNormalEntry = 3;      // blockMap: a macroblock coded as usual
constexpr int kRefreshedEntry = 1;   // blockMap: refreshed as intra in this frame
// An activity is at most 256 * 255 = 65280 = 128 * 510, so at this step both thinning tests hold
// for any block.
constexpr int kLumaLastThinningStep = 510;  // from here every unprotected block qualifies
constexpr int kChromaLastThinningStep = 20;

struct Node {
  int x, y;
};

// Positions are plane pixels. Width and height are taken as multiples of 8, since a row has
// exactly width / 8 bytes and a node starting past the last full block would land in the next row.
struct PlaneGeometry {
  int width, height, columns;  // columns: map bytes per row
  uint8_t& At(uint8_t* map, int x, int y) const {
    return map[static_cast<size_t>(y >> 3) * static_cast<size_t>(columns) + static_cast<size_t>(x >> 3)];
  }
};

bool IsRegion(const uint8_t* map, const PlaneGeometry& g, int level, int x, int y) {
  if (level > kZunl4HighestLevel) return false;
  return (map[static_cast<size_t>(y >> 3) * static_cast<size_t>(g.columns) + static_cast<size_t>(x >> 3)] & 0x7F) ==
         level;
}

// The nodes of level L reached from the root depth first, children in the
// order top-left, top-right, bottom-left, bottom-right, without entering a
// node that is a region.
void Collect(const uint8_t* map, const PlaneGeometry& g, int level, int x, int y, int target,
             std::vector<Node>* out) {
  // This test precedes the region test, so nodes of the target level are returned even when they
  // are already marked. The writing pass relies on it to find the regions of its own level.
  if (level == target) {
    out->push_back({x, y});
    return;
  }
  if (IsRegion(map, g, level, x, y)) return;
  const int half = 1 << (level - 1);
  const Node children[4] = {{x, y}, {x + half, y}, {x, y + half}, {x + half, y + half}};
  for (const Node& c : children) {
    // Children that start outside the plane are dropped; this narrows the oversized root to the
    // plane without any bits being spent on it.
    if (c.x < g.width && c.y < g.height) Collect(map, g, level - 1, c.x, c.y, target, out);
  }
}

std::vector<Node> Candidates(const uint8_t* map, const PlaneGeometry& g, int level) {
  std::vector<Node> out;
  Collect(map, g, kRootLevel, 0, 0, level, &out);
  return out;
}

// Every node of the lowest level that no region covers becomes a coded
// region of that level.
void FillLowest(uint8_t* map, const PlaneGeometry& g, int lowest) {
  for (const Node& n : Candidates(map, g, lowest)) g.At(map, n.x, n.y) = static_cast<uint8_t>(lowest);
}

// The refresh state of the macroblock holding a plane position.
class RefreshMap {
 public:
  // The shifts turn plane pixels into macroblock numbers. Chroma has half the luma width, and half
  // the height only when colorFormat is 0.
  RefreshMap(const _CodecInstanceStruct* inst, int luma)
      : map_(inst->blockMap),
        rows_(inst->height / 16),
        columns_(inst->width / 16),
        sx_(luma != 0 ? 4 : 3),
        sy_(luma != 0 || inst->colorFormat != 0 ? 4 : 3) {}

  int Entry(int x, int y) const {
    const int column = x >> sx_;
    const int row = y >> sy_;
    if (map_ == nullptr || column >= columns_ || row >= rows_) return kNormalEntry;
    // blockMap is stored column by column: with 30 rows, column 2, row 5 is entry 65.
    return map_[static_cast<size_t>(column) * static_cast<size_t>(rows_) + static_cast<size_t>(row)];
  }

  // A node whose bottom-right macroblock was refreshed now, or which
  // reaches from a refreshed or cleared area into a normal one, keeps its
  // residual.
  bool Protected(const PlaneGeometry& g, int x, int y, int size) const {
    const int right = std::min(x + size, g.width) - 1;
    const int bottom = std::min(y + size, g.height) - 1;
    // The corner is clipped to the last pixel inside the plane. A cleared corner (0) never
    // protects the node, whatever its top-left entry is.
    const int corner = Entry(right, bottom);
    return corner == kRefreshedEntry || (corner == kNormalEntry && Entry(x, y) != kNormalEntry);
  }

 private:
  const uint8_t* map_;
  int rows_, columns_, sx_, sy_;
};

}  // namespace

int Zunl4RefreshEntry(const _CodecInstanceStruct* instance, int luma, int x, int y) {
  return RefreshMap(instance, luma).Entry(x, y);
}

Zunl4Activity ZUNL4_Get_Error(const uint8_t* source, const uint8_t* prediction, int stride, int columns, int rows) {
  int64_t sum = 0;
  int peak = 0;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* s = source + static_cast<ptrdiff_t>(r) * stride;
    const uint8_t* p = prediction + static_cast<ptrdiff_t>(r) * stride;
    for (int c = 0; c < columns; ++c) {
      const int d = std::abs(static_cast<int>(s[c]) - static_cast<int>(p[c]));
      sum += d;
      peak = std::max(peak, d);
    }
  }
  // Blocks cut by an edge are scaled up to 256 pixels so that one threshold suits all: a 16x8
  // block with sum 100 gives 100 * 256 / 16 / 8 = 200. The factor is at least 1, so a nonzero
  // difference never rounds to zero.
  if (columns != 16 || rows != 16) sum = (sum * 256 / columns) / rows;
  return {static_cast<int32_t>(sum), peak};
}

void CodeResidual_ZUNL4_Z_Rang_Store(const _CodecInstanceStruct* instance, uint8_t* map, const uint8_t* source,
                                     const uint8_t* prediction, Zunl4BitWriter* writer, int budget, int width,
                                     int height, int luma) {
  const PlaneGeometry g{width, height, width / 8};
  const RefreshMap refresh(instance, luma);
  // The region count aimed at: one per four budget bytes, with a floor. Each region marked below
  // takes one off, so lower levels work with what is left; it can go below zero.
  int64_t limit = std::max(budget / 4, luma != 0 ? 400 : 100);

  // Activity and peak of every 16x16 block.
  const int bw = (width + 15) / 16;
  const int bh = (height + 15) / 16;
  const int blocks = bw * bh;
  std::vector<Zunl4Activity> act(static_cast<size_t>(blocks));
  int zeros = 0;
  for (int by = 0; by < bh; ++by) {
    for (int bx = 0; bx < bw; ++bx) {
      const size_t offset = static_cast<size_t>(by) * 16 * static_cast<size_t>(width) + static_cast<size_t>(bx) * 16;
      Zunl4Activity& a = act[static_cast<size_t>(by) * bw + bx];
      a = ZUNL4_Get_Error(source + offset, prediction + offset, width, std::min(16, width - bx * 16),
                          std::min(16, height - by * 16));
      if (a.activity == 0) ++zeros;
    }
  }

  // Thinning: weak blocks lose their activity, pass by pass with a rising
  // step, until the blocks left fit the limit.
  if (blocks - zeros > limit) {
    const int lastStep = luma != 0 ? kLumaLastThinningStep : kChromaLastThinningStep;
    bool done = false;
    for (int t = 2; t <= lastStep && !done; ++t) {
      // The count starts again in each pass, because blocks zeroed earlier still meet the test and
      // are counted anew.
      int count = 0;
      for (int by = 0; by < bh && !done; ++by) {
        for (int bx = 0; bx < bw; ++bx) {
          if (refresh.Protected(g, bx * 16, by * 16, 16)) continue;
          Zunl4Activity& a = act[static_cast<size_t>(by) * bw + bx];
          // The first test bounds the mean difference by t / 2, the second keeps a block with a
          // single strong pixel.
          if (a.activity <= 128 * t && a.peak <= t) {
            a.activity = 0;
            ++count;
          }
        }
        // Checked after each block row, so thinning can stop partway down and leave weak blocks in
        // the lower rows untouched.
        if (limit >= blocks - count) done = true;
      }
    }
  }

  // Sums of the activities for the larger nodes.
  std::vector<int64_t> table(static_cast<size_t>(bw + 1) * (bh + 1), 0);
  // sat(x, y) is the sum over all blocks left of x and above y. The extra zero row and column let
  // any rectangle be summed from four corners without edge cases.
  auto sat = [&](int x, int y) -> int64_t& { return table[static_cast<size_t>(y) * (bw + 1) + x]; };
  for (int by = 0; by < bh; ++by) {
    for (int bx = 0; bx < bw; ++bx) {
      sat(bx + 1, by + 1) =
          act[static_cast<size_t>(by) * bw + bx].activity + sat(bx, by + 1) + sat(bx + 1, by) - sat(bx, by);
    }
  }

  std::memset(map, 0, static_cast<size_t>(g.columns) * static_cast<size_t>(height / 8));
  ZUNL4_Pack_Num(kZunl4LowestLevel - 3, kLevelFieldBound, writer);
  ZUNL4_Pack_Num(kZunl4HighestLevel - 3, kLevelFieldBound, writer);

  for (int level = kZunl4HighestLevel; level > kZunl4LowestLevel; --level) {
    const int size = 1 << level;
    const std::vector<Node> nodes = Candidates(map, g, level);
    std::vector<int64_t> values(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
      const Node& n = nodes[i];
      if (level == 4) {
        values[i] = act[static_cast<size_t>(n.y / 16) * bw + n.x / 16].activity;
        continue;
      }
      const int cw = std::min(size, width - n.x);
      const int ch = std::min(size, height - n.y);
      const int x0 = n.x / 16, y0 = n.y / 16;
      const int x1 = (n.x + cw + 15) / 16, y1 = (n.y + ch + 15) / 16;
      const uint64_t sum = static_cast<uint64_t>(sat(x1, y1) - sat(x0, y1) - sat(x1, y0) + sat(x0, y0));
      // A clipped node is extrapolated to its full square: at size 32 with 16 columns and 32 rows
      // inside, a sum of 300 counts as 600.
      values[i] = static_cast<int64_t>(sum * static_cast<uint64_t>(size) / static_cast<uint64_t>(cw) *
                                       static_cast<uint64_t>(size) / static_cast<uint64_t>(ch));
    }
    const int64_t m = static_cast<int64_t>(nodes.size());
    // Keeping M of m nodes whole and splitting the rest in four gives 4m - 3M regions, and this
    // solves for the limit: m = 100 and limit = 250 give M = 50.
    int64_t M = (4 * m - limit) / 3;
    M = std::min(M, m - 1);
    M = std::max<int64_t>(M, 1);
    int64_t threshold = 0;
    int64_t positives = 0, highest = 0, lowest = 0;
    for (int64_t v : values) {
      if (v <= 0) continue;
      highest = positives == 0 ? v : std::max(highest, v);
      lowest = positives == 0 ? v : std::min(lowest, v);
      ++positives;
    }
    if (4 * m >= limit && positives > 0) {
      // Nodes without activity already count towards M. The rest is placed by assuming evenly
      // spread values: with 20 zeros, N = 30, and values from 100 to 900 over 80 nodes give a
      // threshold of 100 + 800 * 30 / 80 = 400. N stays below positives, so the strongest node is
      // always split.
      int64_t N = M - (m - positives);
      N = std::min(N, 63 * positives / 64);
      N = std::max<int64_t>(N, 0);
      threshold = lowest + (highest - lowest) * N / positives;
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
      const Node& n = nodes[i];
      // Zero activity gives a skipped region even for a protected node; protection only prevents a
      // weak node from being kept whole.
      if (values[i] == 0) {
        g.At(map, n.x, n.y) = static_cast<uint8_t>(level | kZunl4SkipFlag);
        --limit;
      } else if (values[i] < threshold && !refresh.Protected(g, n.x, n.y, size)) {
        g.At(map, n.x, n.y) = static_cast<uint8_t>(level);
        --limit;
      }
    }
  }

  // The map, level by level: which candidates are regions, and which of
  // those are skipped.
  for (int level = kZunl4HighestLevel; level > kZunl4LowestLevel; --level) {
    // Candidates depend only on regions of higher levels, so this walk finds the same nodes as the
    // deciding loop, and so does the reader.
    const std::vector<Node> nodes = Candidates(map, g, level);
    const int count = static_cast<int>(nodes.size());
    if (count == 0) break;
    std::vector<uint8_t> regionBits(nodes.size());
    std::vector<uint8_t> skipBits;
    for (size_t i = 0; i < nodes.size(); ++i) {
      const uint8_t byte = g.At(map, nodes[i].x, nodes[i].y);
      if ((byte & 0x7F) != level) continue;
      regionBits[i] = 1;
      skipBits.push_back((byte & kZunl4SkipFlag) != 0 ? 1 : 0);
    }
    const int regions = static_cast<int>(skipBits.size());
    const int skipped = static_cast<int>(std::count(skipBits.begin(), skipBits.end(), 1));
    ZUNL4_Pack_Num(regions, count, writer);
    ZUNL4_Pack_BitLine(regionBits.data(), count, regions, writer);
    ZUNL4_Pack_Num(skipped, regions, writer);
    ZUNL4_Pack_BitLine(skipBits.data(), regions, skipped, writer);
  }
  // Regions of the lowest level are not sent, since the reader derives them by the same fill.
  FillLowest(map, g, kZunl4LowestLevel);
}

bool CodeResidual_ZUNL4_Z_Rang_Restore(uint8_t* map, Zunl4BitReader* reader, int width, int height) {
  const PlaneGeometry g{width, height, width / 8};
  const int lowest = 3 + static_cast<int>(ZUNL4_Unpack_Num(kLevelFieldBound, reader));
  const int highest = 3 + static_cast<int>(ZUNL4_Unpack_Num(kLevelFieldBound, reader));
  std::memset(map, 0, static_cast<size_t>(g.columns) * static_cast<size_t>(height / 8));
  // The map is cleared by now. A later failure can leave it partly filled, so its content counts
  // only when the result is true.
  if (reader->failed) return false;
  for (int level = highest; level > lowest; --level) {
    const std::vector<Node> nodes = Candidates(map, g, level);
    const int count = static_cast<int>(nodes.size());
    if (count == 0) break;
    const int regions = static_cast<int>(ZUNL4_Unpack_Num(count, reader));
    std::vector<uint8_t> regionBits(nodes.size());
    if (!ZUNL4_Unpack_BitLine(regionBits.data(), count, regions, reader)) return false;
    const int skipped = static_cast<int>(ZUNL4_Unpack_Num(regions, reader));
    // The extra element keeps the buffer non-empty when there are no regions.
    std::vector<uint8_t> skipBits(static_cast<size_t>(regions) + 1);
    if (!ZUNL4_Unpack_BitLine(skipBits.data(), regions, skipped, reader)) return false;
    size_t next = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (regionBits[i] == 0) continue;
      // Skip bits are numbered by region, not by candidate: region bits 1, 0, 1 with skip bits 0,
      // 1 make the first node coded and the third skipped.
      const uint8_t skip = skipBits[next++] != 0 ? kZunl4SkipFlag : 0;
      g.At(map, nodes[i].x, nodes[i].y) = static_cast<uint8_t>(level | skip);
    }
  }
  FillLowest(map, g, lowest);
  return !reader->failed;
}
