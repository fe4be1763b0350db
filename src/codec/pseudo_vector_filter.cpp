// Smoothing of the flat (pseudo-vector) blocks of the rolling refresh.
#include "codec/pseudo_vector_filter.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "codec/codec_instance.h"

namespace {

using std::ptrdiff_t;

// Both caps bound the amplitude t in Filter_Pseudo_MV__Wave_Variable. The largest weight is
// 243/256, so a luma sample moves by at most (8 * 243) >> 8 = 7 and a chroma sample by at most (4
// * 243) >> 8 = 3.
constexpr int kLumaCap = 8;
constexpr int kChromaCap = 4;

inline ptrdiff_t At(int x, int y, int stride) { return static_cast<ptrdiff_t>(y) * stride + x; }

bool ModeOn(const _CodecInstanceStruct* inst) {
  return inst->recycleIntraBlock != 0 && inst->pseudoVectorMode != 0;
}

// Records lie row by row, width / 8 to a row. The range is not checked here, so callers rule out
// the picture edge before they ask for a neighbour.
const MotionBlockStruct* Record(const _CodecInstanceStruct* inst, int bx, int by) {
  return inst->motionBlocks + by * (inst->width / 8) + bx;
}

bool FlatAt(const _CodecInstanceStruct* inst, int bx, int by) { return Record(inst, bx, by)->refSelect != 0; }

// Refresh map entry of the macroblock holding luma sample (x, y).
int MapAt(const _CodecInstanceStruct* inst, int x, int y) {
  // The map runs column by column, height / 16 entries to a column, unlike the motion records. At
  // height 480, sample (40, 20) is entry 2 * 30 + 1 = 61.
  return inst->blockMap[(x / 16) * (inst->height / 16) + y / 16];
}

// Coded mark of block (bx, by) of a plane that is blocksPerRow blocks wide.
int CodedMark(const uint8_t* records, int blocksPerRow, int bx, int by) {
  return records[static_cast<ptrdiff_t>(by * blocksPerRow + bx) * kDCTBlockRecordBytes];
}

// kStart has no neighbour before the first sample of a line, kEnd none after the last.
enum class Edge { kNone, kStart, kEnd };

// Runs the wave over the 8 lines of a block: lines are lineAdvance apart,
// samples within a line step apart. At a picture edge the missing
// neighbour is the real one reflected about r, a running mean into which
// every line's sum and the previous r enter.
void WaveLines(uint8_t* p, ptrdiff_t step, ptrdiff_t lineAdvance, Edge edge, int cap, int halveAfter) {
  int running = 0;
  for (int k = 0; k < 8; ++k) {
    uint8_t* line = p + k * lineAdvance;
    int sum = 0;
    for (int i = 0; i < 8; ++i) sum += line[i * step];
    // The value carries over from line to line, so the lines must be taken in this order for the
    // encoder and the remote decoder to agree.
    running = (sum + running + 4) >> 3;
    int before = 0, after = 0;
    switch (edge) {
      case Edge::kNone:
        before = line[-step];
        after = line[8 * step];
        break;
      case Edge::kStart:
        after = line[8 * step];
        // The reflection can leave 0..255: running 100 and after 250 give -50. That is harmless,
        // since the wave uses it only for its direction and for a distance that the cap limits.
        before = 2 * running - after;
        break;
      case Edge::kEnd:
        before = line[-step];
        after = 2 * running - before;
        break;
    }
    Filter_Pseudo_MV__Wave_Variable(line, static_cast<int>(step), before, after, cap, halveAfter);
  }
}

// Blends the seam between a flat block at p and its flat neighbour before
// it (above: across = stride, along = 1; left: across = 1, along = stride):
// the seam pair when either side is uncoded (or always), then three pairs
// further into each uncoded side.
void BlendSeam(uint8_t* p, ptrdiff_t across, int alongStride, bool ownUncoded, bool otherUncoded,
               bool seamAlways) {
  auto mix = [&](ptrdiff_t i, ptrdiff_t j) { Filter_Pseudo_MV__Mix(p + i * across, p + j * across, alongStride); };
  // With 100 before the seam and 120 after it, both uncoded, the seam pair becomes 110 and the
  // samples around it end as 102, 102, 103, 105 | 115, 118, 119, 119. A coded side changes only in
  // its seam sample.
  if (seamAlways || ownUncoded || otherUncoded) mix(-1, 0);
  // Each pair starts from the sample the previous pair has just averaged, so the step fades out
  // over four samples. Running k downwards would not carry it inwards.
  for (int k = 0; k < 3; ++k) {
    if (ownUncoded) mix(k, k + 1);
    if (otherUncoded) mix(-(k + 1), -(k + 2));
  }
}

}  // namespace

void Filter_Pseudo_MV__Wave_Variable(uint8_t* p, int step, int before, int after, int cap, int halveAfter) {
  int sum = 0, lo = 255, hi = 0;
  for (int i = 0; i < 8; ++i) {
    const int v = p[static_cast<ptrdiff_t>(i) * step];
    sum += v;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  const int m = (sum + 4) >> 3;
  if (halveAfter != 0) after = (after + m) >> 1;
  // A mean equal to either neighbour leaves the line as it is. Past this point before and after
  // each lie strictly above or below m, which the comparisons below rely on.
  if (m == before || m == after) return;
  // Including lo and 255 - hi keeps the additions at the end from wrapping: no change exceeds t,
  // so the darkest sample stays at 0 or more and the brightest at 255 or less.
  const int t = std::min({std::abs(before - m), std::abs(after - m), cap, lo, 255 - hi});
  // An amplitude of 1 would round every weight down to 0.
  if (t < 2) return;
  // Weights are cosines in 256ths. The shapes negate the result after the shift, not before it, so
  // rises and falls cancel exactly and the sum of the line is kept.
  auto weight = [t](int k) { return (t * k) >> 8; };
  int change[8];
  // In both shapes the first sample moves towards before.
  const int sign = before > m ? 1 : -1;
  if ((before > m) == (after > m)) {
    // Both neighbours on one side: a full cosine, up at both ends.
    const int shape[8] = {weight(207), weight(79), -weight(79), -weight(207),
                          -weight(207), -weight(79), weight(79), weight(207)};
    for (int i = 0; i < 8; ++i) change[i] = sign * shape[i];
  } else {
    // Neighbours on opposite sides: a half-cosine ramp from before to after.
    const int shape[8] = {weight(243), weight(207), weight(150), weight(79),
                          -weight(79), -weight(150), -weight(207), -weight(243)};
    // A line of 100 with before 110 and after 90 (already halved) has t = 8 and becomes 107, 106,
    // 104, 102, 98, 96, 94, 93.
    for (int i = 0; i < 8; ++i) change[i] = sign * shape[i];
  }
  for (int i = 0; i < 8; ++i) {
    uint8_t& v = p[static_cast<ptrdiff_t>(i) * step];
    v = static_cast<uint8_t>(v + change[i]);
  }
}

// Here a line is a column: its samples are stride apart and the next line starts one sample to the
// right. The _X forms swap the two distances.
void Filter_Pseudo_MV__Wave_Y(uint8_t* p, int stride, int cap, int halveAfter) {
  WaveLines(p, stride, 1, Edge::kNone, cap, halveAfter);
}
void Filter_Pseudo_MV__Wave_Y_Top(uint8_t* p, int stride, int cap, int halveAfter) {
  WaveLines(p, stride, 1, Edge::kStart, cap, halveAfter);
}
void Filter_Pseudo_MV__Wave_Y_Bot(uint8_t* p, int stride, int cap, int halveAfter) {
  WaveLines(p, stride, 1, Edge::kEnd, cap, halveAfter);
}
void Filter_Pseudo_MV__Wave_X(uint8_t* p, int stride, int cap, int halveAfter) {
  WaveLines(p, 1, stride, Edge::kNone, cap, halveAfter);
}
void Filter_Pseudo_MV__Wave_X_Left(uint8_t* p, int stride, int cap, int halveAfter) {
  WaveLines(p, 1, stride, Edge::kStart, cap, halveAfter);
}
void Filter_Pseudo_MV__Wave_X_Right(uint8_t* p, int stride, int cap, int halveAfter) {
  WaveLines(p, 1, stride, Edge::kEnd, cap, halveAfter);
}

void Filter_Pseudo_MV__Mix(uint8_t* a, uint8_t* b, int stride) {
  for (int k = 0; k < 8; ++k) {
    const ptrdiff_t i = static_cast<ptrdiff_t>(k) * stride;
    const uint8_t mean = static_cast<uint8_t>((a[i] + b[i] + 1) >> 1);
    a[i] = mean;
    b[i] = mean;
  }
}

// Works in two passes over the plane: the first refills and reshapes each flat block, the second
// blends seams. The call after coding repeats the first pass for uncoded blocks, so it starts
// again from the constant and not from the earlier result.
int Filter_Pseudo_MV_CurY(_CodecInstanceStruct* inst, uint8_t* planeY, int afterCoding) {
  if (!ModeOn(inst)) return 0;
  const int w = inst->width;
  const int h = inst->height;
  const int columns = w / 8;
  // The raster order matters: a block sees its upper and left neighbours as this pass left them,
  // but the lower and right ones before their turn.
  for (int y = 0; y < h; y += 8) {
    for (int x = 0; x < w; x += 8) {
      const int bx = x / 8, by = y / 8;
      const MotionBlockStruct* r = Record(inst, bx, by);
      if (r->refSelect == 0) continue;
      if (afterCoding != 0 && CodedMark(inst->blockRecordsY, columns, bx, by) != 0) continue;
      uint8_t* p = planeY + At(x, y, w);
      for (int row = 0; row < 8; ++row) {
        for (int c = 0; c < 8; ++c) p[At(c, row, w)] = static_cast<uint8_t>(r->vy & 255);
      }
      bool vertical = true, horizontal = true;
      if (MapAt(inst, x, y) != 3) {
        // Outside map entry 3, a direction is dropped when a neighbour in it is not flat and has
        // entry 3. The edge tests come first and keep the lookups inside the picture. For y = 24
        // the sample at y - 8 is in the same macroblock, so only y = 16 really looks at the one
        // above.
        vertical = (y == 0 || FlatAt(inst, bx, by - 1) || MapAt(inst, x, y - 8) != 3) &&
                   !(y + 8 < h && !FlatAt(inst, bx, by + 1) && MapAt(inst, x, y + 8) == 3);
        horizontal = (x == 0 || FlatAt(inst, bx - 1, by) || MapAt(inst, x - 8, y) != 3) &&
                     !(x + 8 < w && !FlatAt(inst, bx + 1, by) && MapAt(inst, x + 8, y) == 3);
      }
      // The columns are shaped first; the row wave then works on their result, so swapping the two
      // would change the output.
      if (vertical) {
        if (y == 0) {
          Filter_Pseudo_MV__Wave_Y_Top(p, w, kLumaCap, 1);
        } else if (y + 8 < h) {
          Filter_Pseudo_MV__Wave_Y(p, w, kLumaCap, 1);
        } else {
          // The neighbour below is itself a reflection here, so it is not pulled towards the mean.
          Filter_Pseudo_MV__Wave_Y_Bot(p, w, kLumaCap, 0);
        }
      }
      if (horizontal) {
        if (x == 0) {
          Filter_Pseudo_MV__Wave_X_Left(p, w, kLumaCap, 1);
        } else if (x + 8 < w) {
          Filter_Pseudo_MV__Wave_X(p, w, kLumaCap, 1);
        } else {
          Filter_Pseudo_MV__Wave_X_Right(p, w, kLumaCap, 0);
        }
      }
    }
  }
  // Other non-zero values still spare the coded blocks above but blend no seams.
  if (afterCoding != 1) return 0;
  // Blending waits until the whole plane is reshaped, because it writes up to four samples into
  // the neighbour, which a later refill or wave would otherwise overwrite or read. Looking only up
  // and left visits each seam once.
  for (int by = 0; by < h / 8; ++by) {
    for (int bx = 0; bx < columns; ++bx) {
      if (!FlatAt(inst, bx, by)) continue;
      const bool ownUncoded = CodedMark(inst->blockRecordsY, columns, bx, by) == 0;
      uint8_t* p = planeY + At(8 * bx, 8 * by, w);
      if (by > 0 && FlatAt(inst, bx, by - 1)) {
        const bool otherUncoded = CodedMark(inst->blockRecordsY, columns, bx, by - 1) == 0;
        BlendSeam(p, w, 1, ownUncoded, otherUncoded, false);
      }
      if (bx > 0 && FlatAt(inst, bx - 1, by)) {
        const bool otherUncoded = CodedMark(inst->blockRecordsY, columns, bx - 1, by) == 0;
        BlendSeam(p, 1, w, ownUncoded, otherUncoded, false);
      }
    }
  }
  return 0;
}

// Follows the luma routine, but x and y count luma samples, since the motion records and the
// refresh map are laid out in luma units. One chroma block spans 16 luma columns and s luma rows.
int Filter_Pseudo_MV_CurUV(_CodecInstanceStruct* inst, uint8_t* plane, int afterCoding, int isU) {
  if (!ModeOn(inst)) return 0;
  const int w = inst->width;
  const int h = inst->height;
  const int cw = w / 2;
  const bool c420 = inst->colorFormat == 0;
  // Luma rows per chroma block row.
  const int s = c420 ? 16 : 8;
  const uint8_t* marks = isU != 0 ? inst->blockRecordsU : inst->blockRecordsV;
  const int chromaColumns = cw / 8;
  auto chromaRow = [&](int y) { return c420 ? y / 2 : y; };
  for (int y = 0; y < h; y += s) {
    for (int x = 0; x < w; x += 16) {
      const int bx = x / 8, by = y / 8;
      const MotionBlockStruct* r = Record(inst, bx, by);
      if (r->refSelect == 0) continue;
      // The coded marks are indexed in chroma blocks: in 4:2:0, luma (48, 32) is chroma block (3,
      // 2), while its motion record is (6, 4).
      if (afterCoding != 0 && CodedMark(marks, chromaColumns, x / 16, y / s) != 0) continue;
      uint8_t* p = plane + At(x / 2, chromaRow(y), cw);
      // Only the top row is refilled; the wave reshapes the rest.
      const int value = (isU != 0 ? r->vx2 : r->vy2) & 255;
      for (int c = 0; c < 8; ++c) p[c] = static_cast<uint8_t>(value);
      bool vertical = true, horizontal = true;
      if (MapAt(inst, x, y) != 3) {
        vertical = (y == 0 || FlatAt(inst, bx, by - s / 8) || MapAt(inst, x, y - s) != 3) &&
                   !(y + s < h && !FlatAt(inst, bx, by + s / 8) && MapAt(inst, x, y + s) == 3);
        horizontal = (x == 0 || FlatAt(inst, bx - 2, by) || MapAt(inst, x - 16, y) != 3) &&
                     !(x + 16 < w && !FlatAt(inst, bx + 2, by) && MapAt(inst, x + 16, y) == 3);
      }
      if (vertical) {
        if (y == 0) {
          Filter_Pseudo_MV__Wave_Y_Top(p, cw, kChromaCap, 1);
        } else if (y + 16 < h) {
          Filter_Pseudo_MV__Wave_Y(p, cw, kChromaCap, 1);
        } else {
          Filter_Pseudo_MV__Wave_Y_Bot(p, cw, kChromaCap, 0);
        }
      }
      if (horizontal) {
        // x + 8 against the luma width: the last block of a row takes the
        // two-sided form, whose right neighbour is the first sample of the
        // next row. The remote decoder does the same.
        if (x == 0) {
          Filter_Pseudo_MV__Wave_X_Left(p, cw, kChromaCap, 1);
        } else if (x + 8 < w) {
          Filter_Pseudo_MV__Wave_X(p, cw, kChromaCap, 1);
        } else {
          Filter_Pseudo_MV__Wave_X_Right(p, cw, kChromaCap, 0);
        }
      }
    }
  }
  if (afterCoding != 1) return 0;
  for (int y = 0; y < h; y += s) {
    for (int x = 0; x < w; x += 16) {
      const int bx = x / 8, by = y / 8;
      if (!FlatAt(inst, bx, by)) continue;
      const int cbx = x / 16, cby = y / s;
      const bool ownUncoded = CodedMark(marks, chromaColumns, cbx, cby) == 0;
      uint8_t* p = plane + At(x / 2, chromaRow(y), cw);
      if (y > 0 && FlatAt(inst, bx, by - 1)) {
        const bool otherUncoded = CodedMark(marks, chromaColumns, cbx, cby - 1) == 0;
        BlendSeam(p, cw, 1, ownUncoded, otherUncoded, false);
      }
      if (x > 0 && FlatAt(inst, bx - 1, by)) {
        const bool otherUncoded = CodedMark(marks, chromaColumns, cbx - 1, cby) == 0;
        // Unlike the seam above, the left seam pair is averaged even when both blocks are coded.
        // The pairs further in still need an uncoded side.
        BlendSeam(p, 1, cw, ownUncoded, otherUncoded, true);
      }
    }
  }
  return 0;
}
