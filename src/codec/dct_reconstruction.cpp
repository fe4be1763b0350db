#include "codec/dct_reconstruction.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "codec/block_filters.h"
#include "codec/dct.h"
#include "codec/dct_block.h"
#include "codec/pseudo_vector_filter.h"
#include "codec/quantiser.h"
#include "codec/residual_loop.h"
#include "motion/block_transfer_kernels.h"

namespace {

constexpr int kMirroredLines = 3;
constexpr int kShortInverseCount = 9;  // blocks with at most this many positions use the sparse inverse

std::ptrdiff_t Lines(int n, int stride) { return static_cast<std::ptrdiff_t>(n) * stride; }

// Inverts a block that is enlarged or added as a residual, with the
// weighting the level and count call for.
void InvertWeighted(const int16_t* coefficients, int16_t* out, int level, int count) {
  if (level == 0) {
    IDCT_NoAntiGibbs(coefficients, out);
  } else if (count <= kShortInverseCount) {
    IDCT_short(coefficients, out);
  } else {
    IDCT(coefficients, out);
  }
}

struct Target {
  uint8_t* at;
  int stride;
};

// Where a block's 8 lines go: its own position, or for a field-ordered luma
// block every other line of its pair.
Target BlockTarget(const DCTBlockStruct& record, uint8_t* position, int width, int r) {
  if (record.plane != 0 || record.frameDCT != 0) return {position, width};
  return {r % 2 == 0 ? position : position - Lines(7, width), 2 * width};
}

// dcOnly: the coefficients hold nothing but the DC (the dequantiser read
// no AC level), so the block is the DC's column of bytes.
void PutIntra(const int16_t* coefficients, const DCTBlockStruct& record, Target t, int count, bool dcOnly) {
  if (dcOnly) {
    IDCT_BYTE_dc(coefficients[0], t.at, t.stride);
  } else if (count > kShortInverseCount) {
    IDCT_BYTE(record.level, coefficients, t.at, t.stride);
  } else {
    IDCT_BYTE_short(record.level, coefficients, t.at, t.stride);
  }
}

}  // namespace

CodecPlaneSize CodecPlaneGeometry(const _CodecInstanceStruct* instance, int plane) {
  const int W = instance->width;
  const int H = instance->height;
  if (plane == 0) return {W, H};
  switch (instance->colorFormat) {
    case 0: return {W / 2, H / 2};
    case 1: return {W / 2, H};
    case 2: return {W / 4, H};
    default: return {W, H};
  }
}

int CodecPlaneBlocks(const _CodecInstanceStruct* instance, int plane) {
  const CodecPlaneSize s = CodecPlaneGeometry(instance, plane);
  return s.width * s.height / 64;
}

int FastRestoreCoeffs(const int16_t* levels, int16_t* output) {
  int end = 1;
  for (int i = 1; i < 64; ++i) {
    const auto v = static_cast<uint16_t>(levels[i]);
    output[i] = static_cast<int16_t>((v & 0x8000) != 0 ? -(v & 0x7FFF) : v);
    if (output[i] != 0) end = i + 1;
  }
  return end;
}

void MirrorPlaneBorders(uint8_t* plane, int width, int height, bool top) {
  for (int k = 1; k <= kMirroredLines; ++k) {
    if (top) {
      Copy_pixels(plane - Lines(k, width), plane + Lines(k, width), width);
    } else {
      Copy_pixels(plane + Lines(height - 1 + k, width), plane + Lines(height - 1 - k, width), width);
    }
  }
}

void MirrorFrameBorders(_CodecInstanceStruct* instance, uint8_t* y, uint8_t* u, uint8_t* v) {
  uint8_t* planes[3] = {y, u, v};
  for (bool top : {true, false}) {
    for (int p = 0; p < 3; ++p) {
      const CodecPlaneSize s = CodecPlaneGeometry(instance, p);
      MirrorPlaneBorders(planes[p], s.width, s.height, top);
    }
  }
}

int FastDCTReconstruct(_CodecInstanceStruct* instance, uint8_t* y, uint8_t* u, uint8_t* v, int /*mode*/) {
  MirrorFrameBorders(instance, y, u, v);
  for (int p = 0; p < 3; ++p) FastDCTReconstructComponent(instance, p, y, u, v);
  return 0;
}

int FastDCTReconstructComponent(_CodecInstanceStruct* instance, int plane, uint8_t* y, uint8_t* u, uint8_t* v) {
  return DCTReconstructComponent(instance, plane, y, u, v, nullptr, nullptr);
}

namespace {

// What rebuilding a coded block of one plane needs, fixed for the plane.
struct PlaneRebuild {
  _CodecInstanceStruct* instance;
  int plane;
  int width;  // the plane's stride
  bool intraFrame;
  const int16_t* levels;  // the encoder's quantised levels; null for a decoder
  DCTBlockSource* source;  // a decoder's blocks
  void* context;
  int lastAskingRow;  // the last block row that asks for the levels below (-1: none)
  std::ptrdiff_t levelsBelow;  // from a block's levels to those RebuildBlock asks for
};

// Dequantises (or takes from the source), inverts and puts or adds block
// (c, r). Out of line: the walk below runs for every block, and most blocks
// of a predicted frame are not rebuilt.
void RebuildBlock(const PlaneRebuild& p, DCTBlockStruct& record, uint8_t* position, int index, int c, int r) {
  alignas(16) int16_t a[64];
  alignas(16) int16_t b[64];
  if (p.intraFrame) record.intra = 1;
  int count = 1;
  bool dcOnly = true;
  if (record.coded == 0) {
    std::fill(a, a + 64, int16_t{0});
  } else {
    const int16_t* stored = p.levels != nullptr ? p.levels + 64 * static_cast<std::ptrdiff_t>(index) : nullptr;
    // The levels were written when the frame was quantised and have left
    // the cache since: the first read of a block's levels (its DC, or the
    // dequantiser's first row) waited on memory. Rebuilt blocks lie in
    // clusters, so each asks for the levels of the block below it that the
    // walk reaches next in its column, a row (a luma pair: two) later:
    // both 64-byte lines of them, as most blocks the dequantiser works
    // out hold levels in rows 4..7 too.
    if (r <= p.lastAskingRow) {
      __builtin_prefetch(stored + p.levelsBelow);
      __builtin_prefetch(stored + p.levelsBelow + 32);
    }
    if (p.source != nullptr) {
      count = p.source(p.context, p.plane, index, c, r, &record, a);
      dcOnly = false;
    } else if (record.count <= 1 && record.scaled == 0 && record.level < kQuantLevels) {
      // Only the DC is read, and the DC-only inverses need nothing else:
      // no block to clear and fill.
      a[0] = DequantizeDC(p.instance, stored[0], p.plane, record.intra);
      count = record.count;
    } else {
      count = record.count;
      DequantizeBlockF(p.instance, count, stored, a, record.level, p.plane, record.intra);
      // The dequantiser reads scan positions 1..count-1 only.
      dcOnly = count <= 1;
    }
  }
  if (record.scaled != 0) {
    if (record.coded != 0) {
      InvertWeighted(a, b, record.level, count);
      if (record.intra != 0) {
        Put8x8ScaledBlock(position, b, p.width, record.frameDCT);
      } else {
        Add8x8ScaledBlock(position, b, p.width, record.frameDCT);
      }
    }
  } else if (record.intra != 0) {
    PutIntra(a, record, BlockTarget(record, position, p.width, r), count, dcOnly);
  } else {
    // A DC-only residual (one in eight coded predicted blocks) is eight
    // row values: no transform. Past the DC-only bound the block is
    // cleared and inverted in full.
    if (!dcOnly || !IDCT_dc(a[0], b)) {
      if (dcOnly) std::fill(a + 1, a + 64, int16_t{0});
      InvertWeighted(a, b, record.level, count);
    }
    const Target t = BlockTarget(record, position, p.width, r);
    Add8x8Residual(t.at, b, t.stride);
  }
}

}  // namespace

int DCTReconstructComponent(_CodecInstanceStruct* instance, int plane, uint8_t* y, uint8_t* u, uint8_t* v,
                            DCTBlockSource* source, void* context) {
  uint8_t* const planes[3] = {y, u, v};
  const CodecPlaneSize size = CodecPlaneGeometry(instance, plane);
  const int W8 = size.width / 8;
  const int H8 = size.height / 8;
  int firstBlock = 0;
  for (int p = 0; p < plane; ++p) firstBlock += CodecPlaneBlocks(instance, p);
  DCTBlockStruct* records = instance->blockRecords + firstBlock;
  const bool intraFrame = instance->frameType == kFrameI;
  const PlaneRebuild rebuild{instance,
                             plane,
                             size.width,
                             intraFrame,
                             source != nullptr ? nullptr
                                               : instance->levelBlocks + 64 * static_cast<std::ptrdiff_t>(firstBlock),
                             source,
                             context,
                             source != nullptr ? -1 : H8 - 1 - (plane == 0 ? 2 : 1),
                             64 * static_cast<std::ptrdiff_t>(W8) * (plane == 0 ? 2 : 1)};
  // Fixed for the plane; taken once, not after every kernel call.
  uint8_t* const planeStart = planes[plane];
  const bool refreshFilter = !intraFrame && instance->recycleIntraBlock != 0;

  // The frame type and the filter driver are constants of the walk: it is
  // made once for each, so no block tests them again.
  auto walk = [&](auto intra, auto refresh) {
    // The plane's constants by value: the walk keeps them in registers
    // across the calls.
    const int stride = size.width;
    // inner: block (c, r) has 2 <= c <= W8 - 2 and 2 <= r <= H8 - 2, so
    // FilterBlock only looks at block (c - 1, r - 1), which has a left and
    // an upper neighbour: its quiet test is one OR of three levels, and no
    // edge is tested.
    auto reconstruct = [=, &rebuild](DCTBlockStruct& record, uint8_t* position, int c, int r, auto inner) {
      if (decltype(intra)::value || (record.coded != 0 && record.kept != 0)) {
        RebuildBlock(rebuild, record, position, r * W8 + c, c, r);
      } else {
        MarkSkippedBlock(&record, W8, c, r);
      }
      if constexpr (decltype(refresh)::value) {
        FilterBlock_New(rebuild.instance, &record, position, W8, H8, c, r);
      } else if constexpr (decltype(inner)::value) {
        DCTBlockStruct* const done = &record - W8 - 1;
        if ((done->level | done[-1].level | done[-W8].level) != 0) {
          FilterBlockA(done, position - Lines(8, stride) - 8, W8, H8, c - 1, r - 1);
        }
      } else {
        FilterBlock(&record, position, W8, H8, c, r);
      }
    };
    // The blocks of one block row (or a luma pair of rows, column by
    // column), the inner columns apart when the rows are inner.
    auto row = [&](int r, auto rowCount) {
      constexpr int rows = decltype(rowCount)::value;
      DCTBlockStruct* const rowRecords = records + r * W8;
      uint8_t* const rowStart = planeStart + Lines(8 * r, stride);
      // The prediction was written into the plane long before, and the
      // blocks rebuilt and filtered here are scattered over it: their lines
      // come from memory, and the adds waited on them for about three times
      // their instructions' worth. So each column asks for one line (a luma
      // pair: two) of the block row below, in turn, so that over eight
      // columns, one 64-byte line across, every line below is asked for
      // once, a row's work before it is needed. The last rows, with no
      // whole group of rows below, ask for their own lines instead.
      const uint8_t* const below = r + 2 * rows <= H8 ? rowStart + Lines(8 * rows, stride) : rowStart;
      // Inlined by force: left to itself the compiler makes the column an
      // out-of-line call that reloads the walk's constants at every column.
      auto column = [&](int c, auto inner) __attribute__((always_inline)) {
        const uint8_t* const line = below + 8 * c + Lines(rows * (c & 7), stride);
        __builtin_prefetch(line);
        if constexpr (rows == 2) __builtin_prefetch(line + stride);
        reconstruct(rowRecords[c], rowStart + 8 * c, c, r, inner);
        if constexpr (rows == 2) reconstruct(rowRecords[W8 + c], rowStart + Lines(8, stride) + 8 * c, c, r + 1, inner);
      };
      const bool innerRows = !decltype(refresh)::value && r >= 2 && r + rows - 1 <= H8 - 2;
      int c = 0;
      if (innerRows) {
        for (; c < 2; ++c) column(c, std::false_type{});
        for (; c <= W8 - 2; ++c) column(c, std::true_type{});
      }
      for (; c < W8; ++c) column(c, std::false_type{});
    };
    using One = std::integral_constant<int, 1>;
    if (plane == 0) {
      int pair = 0;
      for (; pair + 1 < H8; pair += 2) row(pair, std::integral_constant<int, 2>{});
      if (pair < H8) row(pair, One{});
    } else {
      for (int r = 0; r < H8; ++r) row(r, One{});
    }
  };
  if (intraFrame) {
    walk(std::true_type{}, std::false_type{});
  } else if (refreshFilter) {
    walk(std::false_type{}, std::true_type{});
  } else {
    walk(std::false_type{}, std::false_type{});
  }
  // Pictures of the pseudo-vector road (decoded ones only: the encoder keeps
  // the mode off) are smoothed over their flat blocks.
  if (instance->pseudoVectorMode != 0) {
    if (plane == 0) {
      Filter_Pseudo_MV_CurY(instance, y, 1);
    } else {
      Filter_Pseudo_MV_CurUV(instance, planes[plane], 1, plane == 1 ? 1 : 0);
    }
  }
  return 0;
}
