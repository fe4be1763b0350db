#include "codec/residual_loop.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "codec/dct.h"
#include "codec/dct_chunk_packer.h"
#include "codec/dct_reconstruction.h"
#include "codec/quantiser.h"
#include "motion/pixel_arith.h"

namespace {

constexpr int kQuantFractionBits = 6;  // the running quantiser moves in 1/64 steps
constexpr int kCostUnitsPerByte = 9;
constexpr int kFixedFrameCost = 512;   // in cost units
constexpr int kCostPerKeptBlock = 2;
constexpr int kFlatMacroblockLevel = 15;
constexpr int64_t kQuantValueScale = 8192;  // GetQuant / FindQIndex scale
constexpr int kMode2QuantValue = 300;

// The blocks of one macroblock: four luma, then U and V (and a second U
// and V pair in 4:2:2).
struct Macroblock {
  int blocks[8];
  int count;
};

// Where a frame's macroblocks find their blocks: fixed for the frame, so
// worked out once per job rather than per macroblock.
struct MacroblockLayout {
  int bw;           // luma blocks a row
  int lumaBlocks;   // blocks of the luma plane
  int chromaBlocks; // blocks of each chroma plane
  int cbw;          // chroma blocks a row
  int chromaRowsPerMacroblock;
};

MacroblockLayout LayoutOf(const _CodecInstanceStruct* inst) {
  return {inst->width / 8, CodecPlaneBlocks(inst, 0), CodecPlaneBlocks(inst, 1), CodecPlaneGeometry(inst, 1).width / 8,
          inst->colorFormat == 1 ? 2 : 1};
}

Macroblock MacroblockAt(const MacroblockLayout& l, int r, int c) {
  Macroblock mb{};
  const int tl = 2 * r * l.bw + 2 * c;
  mb.blocks[0] = tl;
  mb.blocks[1] = tl + 1;
  mb.blocks[2] = tl + l.bw;
  mb.blocks[3] = tl + l.bw + 1;
  const int u = l.lumaBlocks + r * l.cbw * l.chromaRowsPerMacroblock + c;
  mb.blocks[4] = u;
  mb.blocks[5] = u + l.chromaBlocks;
  mb.count = 6;
  if (l.chromaRowsPerMacroblock == 2) {
    mb.blocks[6] = u + l.cbw;
    mb.blocks[7] = u + l.cbw + l.chromaBlocks;
    mb.count = 8;
  }
  return mb;
}

// The quantiser's work on a macroblock reads its blocks' records and slots
// (the coefficients, or the waiting residuals) and writes their levels, all
// from memory: the analysis of the whole frame ran between, and its 6 MB of
// slots left the cache (the column-pass bound spent about 40 % of its time
// on its first loads). Each macroblock asks for those of the macroblock this
// many columns on. QuantBlocks timed on 60 mandelbrot frames at 8 Mbit/s
// (fastest of four runs, cycles): none 162M; 1, 2 or 3 columns on
// 135-136M, 4 on 139M; 2 on without the levels 140M.
constexpr int kPrefetchMacroblocks = 2;

// Asks for the records, the slots and the levels of the blocks of `mb`:
// each luma pair as one run (two neighbouring 128-byte slots, two
// neighbouring records), the chroma blocks one by one. The frame's stores
// are passed in, taken once: the records' byte stores could alias the
// instance, whose fields would then be read again for every macroblock.
// Prefetches have no effect the program can see: nothing depends on them.
[[gnu::always_inline]] inline void PrefetchMacroblock(const DCTBlockStruct* records, const int16_t* slots,
                                                      const int16_t* levels, const Macroblock& mb) {
  auto blocks = [&](int block, int lines) __attribute__((always_inline)) {
    const int16_t* slot = slots + 64 * static_cast<std::ptrdiff_t>(block);
    const int16_t* level = levels + 64 * static_cast<std::ptrdiff_t>(block);
    for (int line = 0; line < lines; ++line) {
      __builtin_prefetch(slot + 32 * line);
      __builtin_prefetch(level + 32 * line, 1);
    }
    __builtin_prefetch(records + block);
  };
  blocks(mb.blocks[0], 4);
  blocks(mb.blocks[2], 4);
  for (int i = 4; i < mb.count; ++i) blocks(mb.blocks[i], 2);
}

int CountNonZeroAC(const int16_t* levels) {
  int k = 0;
  for (int i = 1; i < 64; ++i) k += levels[i] != 0;
  return k;
}

// Step 6 of a macroblock in the scaled mode: four flat luma blocks coded as
// one down-scaled block.
int ScaleMacroblock(_CodecInstanceStruct* inst, const Macroblock& mb, int level, int64_t v, int Q) {
  DCTBlockStruct* records = inst->blockRecords;
  double f;
  const bool early = inst->frameCount != 0 &&
                     inst->framesSinceI < std::floor(inst->fps * 0.5 + 0.5) &&
                     inst->framesSinceI < inst->maxIFrameDistance / 2 && Q >= 36;
  if (early) {
    f = 0.5;
  } else if (level == 13 || level == 14) {
    f = 1.0;
  } else if (level == 15) {
    f = v < 92 * kQuantValueScale ? 0.7 : 1.0;
  } else {
    return level;
  }
  const DCTBlockStruct& tl = records[mb.blocks[0]];
  const bool agree = records[mb.blocks[1]].intra == tl.intra && records[mb.blocks[2]].intra == tl.intra &&
                     records[mb.blocks[3]].intra == tl.intra && records[mb.blocks[1]].frameDCT == tl.frameDCT;
  if (!agree) return level;
  level = FindQIndex(inst, static_cast<int64_t>(std::floor(static_cast<double>(v) * f + 0.5)));
  const int16_t* source = inst->scaledSourceBlocks;
  alignas(16) int16_t reduced[64];
  ScaleDown4x8x8(reduced, source + 64 * mb.blocks[0], source + 64 * mb.blocks[1], source + 64 * mb.blocks[2],
                 source + 64 * mb.blocks[3]);
  FDCT(reduced, inst->dctCoeffs + 64 * static_cast<std::ptrdiff_t>(mb.blocks[0]));
  // Block 0's slot now holds coefficients, whatever the analysis left there.
  if (tl.kept == kKeptTransformDeferred) records[mb.blocks[0]].kept = 0;
  for (int i = 0; i < 4; ++i) records[mb.blocks[i]].scaled = 1;
  return level;
}

// Writes a 16x16 area from an 8x8 block: each value v feeds a 2x2 group of
// pixels, each blended with the pixel already left of it and above it.
void ScaledBlock(uint8_t* destination, const int16_t* block, int stride, int frame, bool add) {
  auto pixel = [&](int line, int column, int v) {
    uint8_t* at = destination + static_cast<std::ptrdiff_t>(line) * stride + column;
    // The line above within the same field: two lines up for a field block.
    const std::ptrdiff_t up = frame != 0 ? stride : 2 * static_cast<std::ptrdiff_t>(stride);
    const int value = add ? v + at[0] : v;
    *at = SaturateToByte((at[-1] + at[-up] + 30 * value + 16) >> 5);
  };
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      const int v = block[8 * i + j];
      int top;
      int bottom;
      if (frame != 0) {
        top = 2 * i;
        bottom = 2 * i + 1;
      } else {
        const int fieldRow = i % 4;
        const int field = i / 4;  // 0: even lines, 1: odd lines
        top = 4 * fieldRow + field;
        bottom = top + 2;
      }
      pixel(top, 2 * j, v);
      pixel(top, 2 * j + 1, v);
      pixel(bottom, 2 * j, v);
      pixel(bottom, 2 * j + 1, v);
    }
  }
}

}  // namespace

CoefficientWriterFn* codecCoefficientWriter = CodeBlocks;

int64_t FirstProjectionAbove(int64_t limit) {
  if (limit < 0) return 0;
  // x + x / 256 rises by 1 or 2 a step and is never below 256 x / 257 - 1.
  int64_t x = limit * 256 / 257;
  while (x > 0 && (x - 1) + (x - 1) / 256 > limit) --x;
  while (x + x / 256 <= limit) ++x;
  return x;
}

int64_t FirstProjectionReaching(int64_t limit) {
  if (limit <= 0) return 0;
  // x - x / 256 rises by 0 or 1 a step.
  int64_t x = limit + limit / 255;
  while (x > 0 && (x - 1) - (x - 1) / 256 >= limit) --x;
  while (x - x / 256 < limit) ++x;
  return x;
}

int QuantBlocks(DCTLoopJob* job) {
  _CodecInstanceStruct* inst = job->instance;
  DCTBlockStruct* records = inst->blockRecords;
  uint16_t useMap[64] = {};
  const int Q = inst->quant;
  int qf = Q << kQuantFractionBits;
  int q = Q;
  const int columns = inst->width / 16;
  const int64_t N = static_cast<int64_t>(job->endRow - job->firstRow) * columns;
  int64_t cost[3] = {0, 0, 0};  // luma, U, V in ninths of a byte
  int64_t overhead = 0;
  int64_t done = 0;
  const MacroblockLayout layout = LayoutOf(inst);
  // The DC divisors are set for this pass (DCTCompressLoop) and nothing in
  // the walk changes what the quantiser reads of the instance.
  const LevelQuantiser quantiser = LevelQuantiserOf(inst);
  const int16_t* const slots = inst->dctCoeffs;
  const int16_t* const levelSlots = inst->levelBlocks;
  // The steering compares projections floor(x N / scale) with limits; each
  // test is worked as a product against the first projection that passes
  // it, with no division per macroblock.
  const int64_t planeFullAt = FirstProjectionAbove(job->planeLimit);
  const int64_t overBudgetAt = FirstProjectionAbove(job->budget);
  const int64_t underBudgetBelow = FirstProjectionReaching(static_cast<int64_t>(job->budget) + 100);

  // A pair's key holds the 16 activity bits and all 32 of q, so no pair's
  // key is the empty entries' all ones.
  struct QuantMemo {
    uint64_t key = ~uint64_t{0};
    int level = 0;
    int64_t v = 0;
  };
  constexpr unsigned kQuantMemos = 64;
  QuantMemo memos[kQuantMemos];

  for (int r = job->firstRow; r < job->endRow; ++r) {
    for (int c = 0; c < columns; ++c) {
      const Macroblock mb = MacroblockAt(layout, r, c);
      if (c + kPrefetchMacroblocks < columns) {
        PrefetchMacroblock(records, slots, levelSlots, MacroblockAt(layout, r, c + kPrefetchMacroblocks));
      }
      // The least active block's activity, gathered in a local (the probe's
      // address goes to GetQuant, so a running minimum in it is stored at
      // every step).
      uint16_t activity = records[mb.blocks[0]].activity;
      for (int i = 1; i < mb.count; ++i) activity = std::min(activity, records[mb.blocks[i]].activity);
      // GetQuant and FindQIndex read nothing but the activity and q that
      // the pass changes (a 64-bit division and a search per macroblock),
      // and few pairs of them recur across the pass: each pair's answers
      // are kept in a small table by activity.
      QuantMemo& memo = memos[activity % kQuantMemos];
      const uint64_t key = uint64_t{activity} | uint64_t{static_cast<uint32_t>(q)} << 16;
      if (memo.key != key) {
        DCTBlockStruct probe{};
        probe.activity = activity;
        memo.key = key;
        memo.v = GetQuant(inst, &probe, inst->meanActivity, q);
        memo.level = q == 0 ? 0 : FindQIndex(inst, memo.v);
      }
      int64_t v = memo.v;
      int level = memo.level;
      if (job->mode == 2) {
        v = kMode2QuantValue * kQuantValueScale;
        level = kFlatMacroblockLevel;
      }
      level = std::min(std::max(level, inst->minQuant), inst->quantStep);
      if (inst->recycleIntraBlock != 0 && inst->blockMap[c * (inst->height / 16) + r] == 1) {
        const int p = inst->refreshCount * 100 / (inst->height / 16) / (inst->width / 16);
        if (p < 11) level = p * level / 10;
      }
      if (inst->scaledMacroblocks != 0 && inst->colorFormat == 0) level = ScaleMacroblock(inst, mb, level, v, Q);

      // The AC levels each kept block keeps, counted by the quantiser, in
      // QuantBlockRunAtLevel's terms: kRunBlockNotKept for a block not kept,
      // kRunLevelsUncounted where the levels were left from before (or not
      // quantised at all: blocks 1..3 of a scaled macroblock, never kept).
      int acKept[8];
      // Whether the macroblock is scaled is settled above (the quantiser
      // leaves the mark alone), so a plain one is given its level and
      // quantised in one run.
      if (records[mb.blocks[0]].scaled != 0) {
        for (int i = 0; i < mb.count; ++i) records[mb.blocks[i]].level = static_cast<uint8_t>(level);
        acKept[0] = QuantBlock(inst, mb.blocks[0], useMap);
        for (int i = 1; i < 4; ++i) {
          acKept[i] = -1;
          records[mb.blocks[i]].coded = 0;
          records[mb.blocks[i]].kept = 0;
        }
        if (records[mb.blocks[0]].coded == 0) {
          for (int i = 0; i < 4; ++i) records[mb.blocks[i]].scaled = 0;
        }
        QuantBlockRun(inst, mb.blocks + 4, mb.count - 4, useMap, acKept + 4);
        // QuantBlock's answers put in the run's terms.
        for (int i = 0; i < mb.count; ++i) {
          if (records[mb.blocks[i]].kept == 0) {
            acKept[i] = kRunBlockNotKept;
          } else if (acKept[i] < 0) {
            acKept[i] = kRunLevelsUncounted;
          }
        }
      } else {
        QuantBlockRunAtLevel(quantiser, mb.blocks, mb.count, level, useMap, acKept);
      }

      auto addCost = [&](int i, int64_t& planeCost) __attribute__((always_inline)) {
        int k = acKept[i];
        if (k < 0) {
          if (k == kRunBlockNotKept) return;
          k = CountNonZeroAC(inst->levelBlocks + 64 * static_cast<std::ptrdiff_t>(mb.blocks[i]));
        }
        planeCost += 13 * (k + 1) / 2;
        overhead += kCostPerKeptBlock;
      };
      // Blocks 0..3 are luma; the chroma blocks that follow alternate U, V
      // (4:2:0 and 4:2:2 alike). Unrolled so, each block's plane is known.
      for (int i = 0; i < 4; ++i) addCost(i, cost[0]);
      for (int i = 4; i < mb.count; i += 2) {
        addCost(i, cost[1]);
        addCost(i + 1, cost[2]);
      }

      // Project the job's size from the macroblocks done so far and steer
      // the quantiser by a sixty-fourth of a step per macroblock.
      ++done;
      // With x = floor(c N / scale): x + x / 256 > limit exactly when
      // c N >= FirstProjectionAbove(limit) scale, and x - x / 256 < limit
      // exactly when c N < FirstProjectionReaching(limit) scale.
      const int64_t scale = kCostUnitsPerByte * done;
      const int64_t totalN = (cost[0] + cost[1] + cost[2] + kFixedFrameCost + overhead) * N;
      bool planeFull = false;
      for (int64_t planeCost : cost) planeFull = planeFull || planeCost * N >= planeFullAt * scale;
      if (planeFull || totalN >= overBudgetAt * scale) {
        ++qf;
      } else if (qf > 0 && totalN < underBudgetBelow * scale) {
        --qf;
      }
      q = qf >> kQuantFractionBits;
      if (q < Q) {
        q = Q;
        qf = Q << kQuantFractionBits;
      }
      const int ceiling = job->mode == 0 ? inst->qualityMinP : Q;
      if (q > ceiling) {
        q = ceiling;
        qf = q << kQuantFractionBits;
      }
    }
  }
  ApplyZeroMap(reinterpret_cast<const int16_t*>(useMap), job->useMap);
  return static_cast<int>((cost[0] + kFixedFrameCost + cost[2] + cost[1] + overhead) / kCostUnitsPerByte);
}

int DCTCompressLoop(_CodecInstanceStruct* inst, int blockCount, int /*ignored*/, uint8_t* output, int mode) {
  std::fill(inst->coeffUseMap, inst->coeffUseMap + 64, uint16_t{0});
  Optimal_QuantDC(inst);
  const int H = inst->height;
  const int R = H / 16;
  const int cpus = inst->multipleCPU;
  if (cpus == 0) {
    DCTLoopJob job{inst, 0, R, inst->dctByteBudget, kPlaneChunkLimit, inst->coeffUseMap, mode};
    QuantBlocks(&job);
  } else {
    // Jobs over bands of macroblock rows, one after the other, each with its
    // share of the budget and its own use map.
    std::vector<int> bounds;
    int budgetShift;
    int planeLimit;
    if (cpus <= 3) {
      bounds = {0, H >> 5, R};
      budgetShift = 1;
      planeLimit = 32000;
    } else if (cpus <= 7) {
      bounds = {0, 3 * R / 16, H >> 5, 13 * R / 16, R};
      budgetShift = 2;
      planeLimit = 16000;
    } else {
      bounds = {0, H >> 7, H >> 6, 6 * R / 16, H >> 5, 10 * R / 16, 12 * R / 16, 14 * R / 16, R};
      budgetShift = 3;
      planeLimit = 8000;
    }
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
      uint16_t map[64] = {};
      DCTLoopJob job{inst, bounds[i], bounds[i + 1], inst->dctByteBudget >> budgetShift, planeLimit, map, mode};
      QuantBlocks(&job);
      ApplyZeroMap(reinterpret_cast<const int16_t*>(map), inst->coeffUseMap);
    }
  }
  // The use map goes to the coefficient coder in scan order.
  std::copy(inst->coeffUseMap, inst->coeffUseMap + 64, inst->coeffUseScratch);
  for (int i = 0; i < 64; ++i) inst->coeffUseMap[i] = inst->coeffUseScratch[iZigZag[i]];
  const int bytes = codecCoefficientWriter(inst, inst->blockRecords, blockCount, inst->width, inst->height, output);
  CountLumaLen(inst);
  return bytes;
}

void ScaleDown4x8x8(int16_t* output, const int16_t* topLeft, const int16_t* topRight, const int16_t* bottomLeft,
                    const int16_t* bottomRight) {
  const int16_t* quadrants[4] = {topLeft, topRight, bottomLeft, bottomRight};
  for (int q = 0; q < 4; ++q) {
    const int16_t* in = quadrants[q];
    for (int k = 0; k < 4; ++k) {
      for (int j = 0; j < 4; ++j) {
        const int sum = in[16 * k + 2 * j] + in[16 * k + 2 * j + 1] + in[16 * k + 8 + 2 * j] + in[16 * k + 9 + 2 * j];
        output[8 * (4 * (q / 2) + k) + 4 * (q % 2) + j] = static_cast<int16_t>(sum >> 2);
      }
    }
  }
}

void Put8x8ScaledBlock(uint8_t* destination, const int16_t* block, int stride, int frame) {
  ScaledBlock(destination, block, stride, frame, false);
}

void Add8x8ScaledBlock(uint8_t* destination, const int16_t* block, int stride, int frame) {
  ScaledBlock(destination, block, stride, frame, true);
}

int CheckScaleBlock() { return 0; }
