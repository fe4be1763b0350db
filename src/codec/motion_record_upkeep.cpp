// Upkeep of the motion records around the motion section: the per-frame
// clearing before the search, the expansion of clusters into all their
// records after it, and two helpers nothing calls.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/codec_instance.h"
#include "codec/dct_block.h"
#include "codec/motion_vector_coding.h"

namespace {

int BlockColumns(const _CodecInstanceStruct* instance) { return instance->width / 8; }
int BlockRows(const _CodecInstanceStruct* instance) { return instance->height / 8; }

const int16_t* ClusterVector(const MotionBlockStruct& record, int level) {
  if (level == 1) return record.clusterVector16;
  if (level == 2) return record.clusterVector32;
  return record.clusterVector64;
}

void SetVector(int16_t* vector, int16_t x, int16_t y) {
  vector[0] = x;
  vector[1] = y;
}

// The motion a group's first record hands to the others, held apart from
// the records so that storing into one does not make the next read it again.
// The four vector components lie together at the record's start and go as
// one eight-byte word.
struct GroupMotion {
  uint64_t vectors;
  uint8_t secondVector, refSelect;

  explicit GroupMotion(const MotionBlockStruct& head) : secondVector(head.secondVector), refSelect(head.refSelect) {
    std::memcpy(&vectors, &head.vx, sizeof vectors);
  }

  // A record inside the group takes it, with level 0.
  void GiveTo(MotionBlockStruct& member) const {
    std::memcpy(&member.vx, &vectors, sizeof vectors);
    member.secondVector = secondVector;
    member.refSelect = refSelect;
    member.clusterLevel = 0;
  }
};
static_assert(offsetof(MotionBlockStruct, vx) == 0 && offsetof(MotionBlockStruct, vy) == 2 &&
                  offsetof(MotionBlockStruct, vx2) == 4 && offsetof(MotionBlockStruct, vy2) == 6,
              "the four vector components lie together");

// Spreads a side x side group (side 4 or 8) wholly in the picture from its
// first record at head, and marks its blocks in map as MotionSpreadCluster
// does, the first's own mark 1 as the expansion pass sets it: fixed bounds
// the compiler unrolls, every row's marks one store.
template <int kSide>
void SpreadWholeGroup(MotionBlockStruct* head, int w8, uint8_t* marks) {
  static constexpr uint8_t kCounts[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  const uint8_t level = head->clusterLevel;
  const GroupMotion motion(*head);
  for (int y = 0; y < kSide; ++y) {
    MotionBlockStruct* line = head + static_cast<ptrdiff_t>(y) * w8;
    // The first record takes what it holds, and its level back below.
    for (int x = 0; x < kSide; ++x) motion.GiveTo(line[x]);
    std::memcpy(marks + static_cast<ptrdiff_t>(y) * w8, kCounts + 8 - kSide, kSide);
  }
  head->clusterLevel = level;
  marks[0] = 1;
}

}  // namespace

MotionBlockStruct MotionDefaultNeighbour() {
  MotionBlockStruct record{};
  record.vx = record.vy = kMotionZero;
  record.vx2 = record.vy2 = kMotionZero;
  record.clusterLevel = 1;
  return record;
}

void MotionSpreadCluster(MotionBlockStruct* records, int w8, int h8, int column, int row, int side,
                         uint8_t* map) {
  const GroupMotion motion(records[row * w8 + column]);
  const int rowEnd = std::min(row + side, h8);
  const int columnEnd = std::min(column + side, w8);
  for (int y = row; y < rowEnd; ++y) {
    MotionBlockStruct* line = records + y * w8;
    // The first record is the group's own; the rest of its row follows.
    const int first = y == row ? column + 1 : column;
    if (map != nullptr) {
      uint8_t* marks = map + y * w8;
      for (int x = first; x < columnEnd; ++x) {
        motion.GiveTo(line[x]);
        marks[x] = static_cast<uint8_t>(columnEnd - x);
      }
    } else {
      for (int x = first; x < columnEnd; ++x) {
        motion.GiveTo(line[x]);
        line[x].visitMark = 1;
      }
    }
  }
}

void ResetMotionTable(_CodecInstanceStruct* instance) {
  if (instance->motionBlocks == nullptr) return;
  // The multi-processor configuration clears the same fields in bands; one
  // pass gives the same records.
  const int records = instance->width * instance->height / 64;
  for (int i = 0; i < records; ++i) {
    MotionBlockStruct& record = instance->motionBlocks[i];
    record.secondVector = 0;
    record.refSelect = 0;
    record.obmcLuma = 0;
    record.obmcChroma = 0;
  }
}

void ResetMotionTableOutsideMacroblocks(_CodecInstanceStruct* instance) {
  if (instance->motionBlocks == nullptr) return;
  // The macroblock search clears these flags in the four records of every
  // whole macroblock before anything of the frame reads them; only a block
  // column or row past the last whole macroblock (a width or height that is
  // an odd multiple of 8, which the instance set-up refuses today) would be
  // left to this pass, so the frame's records are not walked a second time.
  const int w8 = BlockColumns(instance);
  const int h8 = BlockRows(instance);
  const int coveredColumns = 2 * (instance->width >> 4);
  const int coveredRows = 2 * (instance->height >> 4);
  for (int row = 0; row < h8; ++row) {
    for (int column = row < coveredRows ? coveredColumns : 0; column < w8; ++column) {
      MotionBlockStruct& record = instance->motionBlocks[row * w8 + column];
      record.secondVector = 0;
      record.refSelect = 0;
      record.obmcLuma = 0;
      record.obmcChroma = 0;
    }
  }
}

int MVPreparePart(_CodecInstanceStruct* instance, int firstRow, int endRow) {
  const int w8 = BlockColumns(instance);
  const int h8 = BlockRows(instance);
  MotionBlockStruct* records = instance->motionBlocks;
  uint8_t* map = instance->blockFlags;
  firstRow = std::max(firstRow, 0);
  endRow = std::min(endRow, h8);
  if (records == nullptr || map == nullptr || w8 <= 0 || firstRow >= endRow) return 0;

  // A block a group reached holds how many of the group's blocks lie from
  // it to the group's right end, so the pass steps past them at once.
  // (Where groups overlap, a block holds the count of one of them, and that
  // group reached every block it skips.)
  std::memset(map + firstRow * w8, 0, static_cast<size_t>((endRow - firstRow) * w8));
  // The pass reads its row and stores into the row below, each a record
  // line at a time; the hardware's own fetching does not keep up with the
  // stores, which stall the pass. Both rows are asked for some records
  // ahead (the row below for writing). The addresses are worked out as
  // integers: near the end they lie past the records, which a fetch that is
  // only asked for never reads.
  const uintptr_t recordsAt = reinterpret_cast<uintptr_t>(records);
  constexpr uintptr_t kPrepareAhead = 24 * sizeof(MotionBlockStruct);
  const uintptr_t rowBytes = static_cast<uintptr_t>(w8) * sizeof(MotionBlockStruct);
  for (int row = firstRow; row < endRow; ++row) {
    // Whether every block of the row so far was reached as the first or
    // second of a 2x2 group inside the picture: such a row's groups cover
    // all of the row below, which the pass then steps past at once.
    bool pairsOnly = true;
    for (int column = 0; column < w8; ++column) {
      const int at = row * w8 + column;
      if (map[at] != 0) {
        column += map[at] - 1;
        pairsOnly = false;
        continue;
      }
      MotionBlockStruct& record = records[at];
      const uintptr_t ahead = recordsAt + static_cast<uintptr_t>(at) * sizeof(MotionBlockStruct) + kPrepareAhead;
      __builtin_prefetch(reinterpret_cast<const void*>(ahead));
      __builtin_prefetch(reinterpret_cast<const void*>(ahead + rowBytes), 1);
      const int level = record.clusterLevel;
      if (level > 3) {
        pairsOnly = false;
        continue;
      }
      if (level > 0) {
        const int16_t* vector = ClusterVector(record, level);
        record.vx = vector[0];
        record.vy = vector[1];
      }
      if (record.secondVector == 0) {
        record.vx2 = record.vx;
        record.vy2 = record.vy;
      }
      if (level == 1 && column + 1 < w8 && row + 1 < h8) {
        // Most groups are 2x2 inside the picture: their other three
        // records are reached directly, and the pass steps past the one
        // in this row at once (only the row below is marked).
        const GroupMotion motion(record);
        motion.GiveTo(records[at + 1]);
        motion.GiveTo(records[at + w8]);
        motion.GiveTo(records[at + w8 + 1]);
        map[at + w8] = 2;
        map[at + w8 + 1] = 1;
        ++column;
        continue;
      }
      pairsOnly = false;
      if (level >= 2) {
        const int side = MotionClusterSide(level);
        if (column + side <= w8 && row + side <= h8) {
          // A 4x4 or 8x8 group inside the picture; the pass steps past the
          // rest of its row at once.
          if (level == 2) {
            SpreadWholeGroup<4>(&record, w8, map + at);
          } else {
            SpreadWholeGroup<8>(&record, w8, map + at);
          }
          column += side - 1;
          continue;
        }
      }
      if (level > 0) MotionSpreadCluster(records, w8, h8, column, row, MotionClusterSide(level), map);
      map[at] = 1;
    }
    if (pairsOnly) ++row;
  }
  return 0;
}

int MVPrepare(_CodecInstanceStruct* instance, int banded) {
  const int height = instance->height;
  const int h8 = BlockRows(instance);
  // Bands start at multiples of 8 block rows, so no cluster crosses one and
  // the bands, taken one after the other, give the records of one pass.
  if (banded != 0 && height >= 128 && instance->multipleCPU != 0) {
    int cuts[3];
    int cutCount = 0;
    if (height >= 256 && instance->multipleCPU >= 4) {
      cuts[cutCount++] = (height / 256) * 8;
      cuts[cutCount++] = (height / 128) * 8;
      cuts[cutCount++] = (3 * height / 256) * 8;
    } else {
      cuts[cutCount++] = (height / 128) * 8;
    }
    int first = 0;
    for (int i = 0; i < cutCount; ++i) {
      MVPreparePart(instance, first, cuts[i]);
      first = cuts[i];
    }
    MVPreparePart(instance, first, h8);
  } else {
    MVPreparePart(instance, 0, h8);
  }
  return 0;
}

int OptimizeMV(_CodecInstanceStruct* instance) {
  const int w8 = BlockColumns(instance);
  const int h8 = BlockRows(instance);
  MotionBlockStruct* records = instance->motionBlocks;
  const DCTBlockStruct* lumaBlocks = instance->blockRecords;
  if (records == nullptr || lumaBlocks == nullptr || w8 <= 0 || h8 <= 0) return 0;

  for (int i = 0; i < w8 * h8; ++i) records[i].visitMark = 0;
  int reset = 0;
  for (int column = 0; column < w8; ++column) {
    for (int row = 0; row < h8; ++row) {
      MotionBlockStruct& record = records[row * w8 + column];
      if (record.visitMark != 0 || record.clusterLevel > 3) continue;
      const int side = MotionClusterSide(record.clusterLevel);
      int intra = 0;
      int inter = 0;
      for (int y = row; y < std::min(row + side, h8); ++y) {
        for (int x = column; x < std::min(column + side, w8); ++x) {
          records[y * w8 + x].visitMark = 1;
          if (lumaBlocks[y * w8 + x].intra != 0) {
            ++intra;
          } else {
            ++inter;
          }
        }
      }
      if (intra > inter) {
        record.vx = record.vy = kMotionZero;
        record.vx2 = record.vy2 = kMotionZero;
        SetVector(record.clusterVector16, kMotionZero, kMotionZero);
        SetVector(record.clusterVector32, kMotionZero, kMotionZero);
        SetVector(record.clusterVector64, kMotionZero, kMotionZero);
        record.secondVector = 0;
        record.refSelect = 0;
        ++reset;
      }
    }
  }
  return reset;
}

void Get_Aver_4xh_(int* out, const uint8_t* src, int stride, int h) {
  if (h <= 0) {
    *out = 0;
    return;
  }
  int sum = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < 4; ++x) sum += src[y * stride + x];
  }
  *out = (sum + 2 * h) / (4 * h);
}
