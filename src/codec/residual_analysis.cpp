#include "codec/residual_analysis.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "codec/dct.h"
#include "codec/dct_block.h"
#include "codec/dct_reconstruction.h"
#include "codec/perceptual.h"
#include "codec/quantiser.h"
#include "motion/block_transfer_kernels.h"

namespace {

constexpr int kIntraEnergy = 313600;       // a residual this large is coded intra
constexpr int kFlatIntraEnergy = 100;      // ... or this large over a flat source at fine quantisers
constexpr int kFlatIntraMaxQuant = 19;
constexpr int kLowActivity = 49;
constexpr int kLowActivityEnergy = 4096;
constexpr int kEnergyPerActivity = 2048;
constexpr int kFieldPreference = 256;      // field transform only when clearly better
constexpr int kInterHvsQuant = 45;         // thresholds filter above these quantisers
constexpr int kIntraHvsQuant = 70;

std::ptrdiff_t Lines(int n, int stride) { return static_cast<std::ptrdiff_t>(n) * stride; }

// Kept apart from its source block (a buffer the kernels write, whose
// address leaves the function): the compiler then holds these in registers
// across the kernel calls and the records' byte stores rather than reading
// them back after each.
struct BlockWork {
  int16_t* source = nullptr;  // the block's source samples, when fetched
  // The residual is formed in the block's own coefficient slot: the
  // transform runs there in place, or waits there for the quantiser.
  int16_t* residual = nullptr;
  // The block's first source sample: a predicted block fetches its source
  // block only when it turns intra or its pair turns to a field transform.
  const uint8_t* at = nullptr;
  bool refreshed = false;
};

// What every block of one plane's analysis reads from the job and the
// instance, taken once: the kernels are called through pointers and the
// records written byte by byte, so the compiler would fetch these again for
// every block.
struct PlaneAnalysis {
  _CodecInstanceStruct* inst;
  const uint8_t* analysed;
  const uint8_t* prediction;
  int16_t* coefficients;  // the frame's coefficient store
  int stride;
  uint8_t plane;
  bool pseudo;            // the pseudo-vector road
  bool refreshMode;       // a refresh map marks macroblocks to code intra
  bool fineQuant;         // quantiser fine enough for the flat-source intra rule
  bool filterIntra;       // quantiser coarse enough for the threshold filter
  bool filterInter;
  // Refresh map geometry (column-major, one entry per macroblock).
  int macroblockRows;
  int width, height;              // of the picture
  int planeWidth, planeHeight;    // of this plane
};

PlaneAnalysis PrepareAnalysis(const DCTAnalysisJob* job, CodecPlaneSize size) {
  _CodecInstanceStruct* inst = job->instance;
  PlaneAnalysis a{};
  a.inst = inst;
  a.analysed = job->analysed;
  a.prediction = job->prediction;
  a.coefficients = inst->dctCoeffs;
  a.stride = size.width;
  a.plane = static_cast<uint8_t>(job->plane);
  a.pseudo = inst->pseudoVectorMode != 0;
  a.refreshMode = inst->recycleIntraBlock != 0;
  a.fineQuant = inst->quant <= kFlatIntraMaxQuant;
  a.filterIntra = inst->quant > kIntraHvsQuant;
  a.filterInter = inst->quant > kInterHvsQuant;
  a.macroblockRows = inst->height / 16;
  a.width = inst->width;
  a.height = inst->height;
  a.planeWidth = size.width;
  a.planeHeight = size.height;
  return a;
}

[[gnu::always_inline]] inline void StartRecord(const PlaneAnalysis& a, DCTBlockStruct& record, BlockWork& w) {
  record.plane = a.plane;
  record.kept = 0;
  record.coded = 1;
  record.intra = 0;
  record.frameDCT = 1;
  record.scaled = 0;
  w.refreshed = false;
}

std::ptrdiff_t BlockOffset(const PlaneAnalysis& a, int c, int r) { return Lines(8 * r, a.stride) + 8 * c; }

// Step 3 for a predicted block, from its residual's energy and its
// source's activity. Returns 1 when the block was made intra.
[[gnu::always_inline]] inline int DecidePredicted(const PlaneAnalysis& a, DCTBlockStruct& record, BlockWork& w,
                                                   int activity, int energy) {
  record.activity = static_cast<uint16_t>(activity);
  if (a.pseudo && energy < 1) {
    energy = 0;
    record.activity = 1;
  }
  record.energy = energy;
  if (energy <= 0) {
    record.coded = 0;
    record.kept = 0;
    return 0;
  }
  if (a.pseudo) return 0;
  const int A = activity;
  bool intra = energy > kIntraEnergy || (energy > kFlatIntraEnergy && A <= 1 && a.fineQuant);
  if (!intra && A <= kLowActivity && energy > kLowActivityEnergy) {
    const int residualActivity = GetVariance(w.residual);
    intra = residualActivity > 90 || residualActivity > A + 50;
  }
  intra = intra || static_cast<int64_t>(energy) > static_cast<int64_t>(A) * kEnergyPerActivity;
  record.intra = intra ? 1 : 0;
  if (intra) Get8x8toShort(w.at, w.source, a.stride);
  return intra ? 1 : 0;
}

// Step 1-3 for one block: record, source, residual and the intra decision.
// Returns 1 when the block was made intra.
[[gnu::always_inline]] inline int AnalyseBlock(const PlaneAnalysis& a, DCTBlockStruct& record, BlockWork& w, int c,
                                                int r) {
  StartRecord(a, record, w);
  if (a.refreshMode) {
    int mbColumn = c / 2;
    int mbRow = r / 2;
    if (a.plane != 0) {
      mbColumn = c * 8 * a.width / a.planeWidth / 16;
      mbRow = r * 8 * a.height / a.planeHeight / 16;
    }
    w.refreshed = a.inst->blockMap[mbColumn * a.macroblockRows + mbRow] == 1;
  }
  const std::ptrdiff_t offset = BlockOffset(a, c, r);
  const uint8_t* at = a.analysed + offset;
  w.at = at;
  if (a.prediction == nullptr || (w.refreshed && !a.pseudo)) {
    // The source block and its activity in one pass over it.
    record.activity = static_cast<uint16_t>(Get8x8toShortVariance(at, w.source, a.stride));
    record.intra = 1;
    return 1;
  }
  // The residual with its energy and the source's activity, in one pass
  // over the source samples.
  int energy;
  const int activity = Get8x8ResidualVariance(at, a.prediction + offset, w.residual, a.stride, &energy);
  return DecidePredicted(a, record, w, activity, energy);
}

// The residuals, energies and activities of blocks c and c + 1 of block
// row r and, when the lower block row is there, of the same columns of row
// r + 1 (both predicted, none refreshed), formed together: entry
// 2 * row + side, row 0 the upper. Each row's two residual slots are
// neighbours.
struct PredictedBlocks {
  int energies[4];
  int activities[4];
};

// Written in place: blocks returned by value are copied out of the
// kernel's result buffers.
void FormPredictedPair(const PlaneAnalysis& a, int16_t* residuals, int c, int r, PredictedBlocks* blocks) {
  const std::ptrdiff_t offset = BlockOffset(a, c, r);
  Get16x8ResidualVariance(a.analysed + offset, a.prediction + offset, residuals, a.stride, blocks->energies,
                          blocks->activities);
}

// Both block rows in one call: one set-up and one fold for the four blocks.
void FormPredictedQuad(const PlaneAnalysis& a, int16_t* upper, int16_t* lower, int c, int r,
                       PredictedBlocks* blocks) {
  const std::ptrdiff_t offset = BlockOffset(a, c, r);
  Get16x16ResidualVariance(a.analysed + offset, a.prediction + offset, upper, lower, a.stride, blocks->energies,
                           blocks->activities);
}

int16_t* BlockToTransform(const DCTBlockStruct& record, BlockWork& w) {
  return record.intra != 0 ? w.source : w.residual;
}

int16_t* CoefficientSlot(const PlaneAnalysis& a, int index) {
  return a.coefficients + 64 * static_cast<std::ptrdiff_t>(index);
}

// The transform itself, out of the block walk (most inter blocks wait).
// Takes values only: the analysis state's address stays in the walk, whose
// fields the compiler then keeps in registers.
[[gnu::noinline]] void TransformNow(_CodecInstanceStruct* inst, const int16_t* block, int16_t* coefficients,
                                    bool clear) {
  // Straight into the frame's coefficient store (aligned like every block
  // there): no scratch block copied over afterwards.
  FDCT(block, coefficients);
  if (clear) FilterHVS_dct2(inst, coefficients);
}

// Inline in the block walk: the test that lets a block wait costs less
// than a call.
[[gnu::always_inline]] inline void Transform(const PlaneAnalysis& a, DCTBlockStruct& record, BlockWork& w,
                                             int index) {
  // A block that was coded in the previous frame at a coarse quantiser gets
  // its invisible AC coefficients cleared. The quantiser's test comes first:
  // at most quantisers it settles the question without the record.
  if (record.intra != 0) {
    TransformNow(a.inst, w.source, CoefficientSlot(a, index), a.filterIntra && !w.refreshed && record.level != 0);
    return;
  }
  const bool clear = a.filterInter && !w.refreshed && record.level != 0;
  // A small inter residual of a frame transform may quantise to zeros once
  // its level is known, with no transform at all: it waits in its slot.
  if (record.frameDCT != 0 && !a.pseudo && !clear && record.energy < kDeferredTransformEnergy) {
    record.kept = kKeptTransformDeferred;
    return;
  }
  TransformNow(a.inst, w.residual, CoefficientSlot(a, index), clear);
}

// True when a predicted pair's residual energies alone settle the choice
// for the frame transform, without the line energies: the neighbouring-line
// pairs (0-1, 2-3, 4-5, 6-7 of each block) take every line once, and
// (a - b)^2 <= 2 (a^2 + b^2), so their sum is at most twice the two
// energies; at most kFieldPreference it cannot pass the field lines' sum
// (never negative) by more than kFieldPreference.
// An intra pair's sources likewise, by their activities: within a block
// (a - b)^2 <= 2 ((a - m)^2 + (b - m)^2) for the block's mean m, so each
// block adds at most V / 32 with V = 64 q - s^2 its activity's statistic,
// and activity A means V <= 4096 A - 2049: two activities summing to 3 keep
// the neighbouring-line sum at most 255.
constexpr int kFrameCertainActivities = 3;

bool FrameTransformCertain(const DCTBlockStruct& upper, const DCTBlockStruct& lower) {
  if (upper.intra != 0) return upper.activity + lower.activity <= kFrameCertainActivities;
  return 2 * (static_cast<int64_t>(upper.energy) + lower.energy) <= kFieldPreference;
}

// The plane rows of a block pair arrive in 64-byte lines, eight blocks
// wide, read from memory the first time this pass touches them (the frame
// was read, and the prediction built, long enough ago to leave the cache).
// Sixteen source and sixteen prediction rows at once are more streams than
// the hardware prefetcher follows, so each block pair asks, two rows of the
// sixteen in turn, for the line kLookAheadBlocks blocks ahead: over eight
// blocks every row's next line is asked for once. Near the plane's right
// edge it asks for the lines of the next block-row pair instead.
constexpr int kLookAheadBlocks = 16;

class LookAhead {
 public:
  // For the block-row pair at block row r (16 lines); `nextPair` when the
  // pair below it has its 16 lines too and is analysed in this call.
  // Where there is nothing to ask for, it asks for lines of the block pair
  // itself, already at hand (a pair of one block row: its first line only),
  // rather than test for it at every block.
  LookAhead(const PlaneAnalysis& a, int r, int w8, bool pair, bool nextPair)
      : stride_(pair ? a.stride : 0), wrap_(w8 - kLookAheadBlocks) {
    // A frame without prediction asks for its source lines twice.
    const uint8_t* prediction = a.prediction != nullptr ? a.prediction : a.analysed;
    const std::ptrdiff_t here = Lines(8 * r, a.stride);
    const std::ptrdiff_t ahead = wrap_ > 0 ? here + 8 * kLookAheadBlocks : here;
    // Column c from wrap_ on asks for column c - wrap_ of the next pair.
    const std::ptrdiff_t next = pair && nextPair && wrap_ >= 0 ? Lines(8 * r + 16, a.stride) - 8 * wrap_ : here;
    source_[0] = a.analysed + ahead;
    prediction_[0] = prediction + ahead;
    source_[1] = a.analysed + next;
    prediction_[1] = prediction + next;
  }

  // Kept inline: a function holding only prefetches has no effect the
  // compiler counts, and its calls are dropped as unused.
  [[gnu::always_inline]] void At(int c) const {
    const int side = c < wrap_ ? 0 : 1;
    const std::ptrdiff_t offset = Lines(2 * (c & 7), stride_) + 8 * c;
    __builtin_prefetch(source_[side] + offset);
    __builtin_prefetch(source_[side] + offset + stride_);
    __builtin_prefetch(prediction_[side] + offset);
    __builtin_prefetch(prediction_[side] + offset + stride_);
  }

 private:
  const uint8_t* source_[2];
  const uint8_t* prediction_[2];
  int stride_;
  int wrap_;
};

// The residuals are formed in the frame's coefficient slots (6 MB, long out
// of the cache since the last frame's quantiser read them), four 128-byte
// slots for each pair of columns of a block-row pair: each pair asks, for
// writing, for the slots of the pair kSlotAheadBlocks blocks on, so that
// their lines are at hand when the residual kernel stores there. DCTResidual
// timed on 60 mandelbrot frames at 8 Mbit/s (eight runs each, cycles): 127M
// fastest and 132M median without, 115M and 124M with 8 (2, 4 and 16 about
// the same as 8). Prefetches have no effect the program can see.
constexpr int kSlotAheadBlocks = 8;

// The slots of the pair of columns kSlotAheadBlocks blocks on from the
// pair whose upper slots are `upper` (the lower ones `lower`, or null
// without a lower block row): two 128-byte slots, four 64-byte lines, a row.
[[gnu::always_inline]] inline void PrefetchSlotPairs(const int16_t* upper, const int16_t* lower) {
  for (int line = 0; line < 4; ++line) __builtin_prefetch(upper + 64 * kSlotAheadBlocks + 32 * line, 1);
  if (lower != nullptr) {
    for (int line = 0; line < 4; ++line) __builtin_prefetch(lower + 64 * kSlotAheadBlocks + 32 * line, 1);
  }
}

}  // namespace

int DCTResidual(DCTAnalysisJob* job, int firstRow, int endRow, int64_t* activitySum) {
  _CodecInstanceStruct* inst = job->instance;
  const CodecPlaneSize size = CodecPlaneGeometry(inst, job->plane);
  const int W8 = size.width / 8;
  const int H8 = size.height / 8;
  int firstBlock = 0;
  for (int p = 0; p < job->plane; ++p) firstBlock += CodecPlaneBlocks(inst, p);
  DCTBlockStruct* records = inst->blockRecords + firstBlock;
  const PlaneAnalysis analysis = PrepareAnalysis(job, size);
  const bool fieldChoice = job->plane == 0 && inst->codingMode != 0;
  int intraBlocks = 0;
  // Gathered in a local: the records' byte stores may alias *activitySum,
  // so a running total there is stored again at every block pair.
  int64_t activity = 0;
  // A predicted plane with no refreshed blocks forms its residuals two
  // columns at a time.
  const bool pairs = analysis.prediction != nullptr && !analysis.refreshMode;
  alignas(16) int16_t topSource[64];
  alignas(16) int16_t bottomSource[64];
  BlockWork top;
  BlockWork bottom;
  top.source = topSource;
  bottom.source = bottomSource;
  for (int r = firstRow; r < endRow; r += 2) {
    const bool hasBottom = r + 1 < std::min(endRow, H8);
    const LookAhead ahead(analysis, r, W8, hasBottom, r + 3 < std::min(endRow, H8));
    // Column c of the block-row pair; `formed` holds the upper and lower
    // blocks' sums when their residuals were formed with their neighbours'
    // (side: which of the two columns), else the blocks are analysed one by
    // one.
    // `both`: whether the lower block row is there, a constant of the
    // specialised walks below (no block tests it).
    auto column = [&](int c, const PredictedBlocks* formed, int side, auto both) __attribute__((always_inline)) {
      DCTBlockStruct& upper = records[r * W8 + c];
      DCTBlockStruct* lower = decltype(both)::value ? &records[(r + 1) * W8 + c] : nullptr;
      top.residual = CoefficientSlot(analysis, firstBlock + r * W8 + c);
      if (lower != nullptr) bottom.residual = CoefficientSlot(analysis, firstBlock + (r + 1) * W8 + c);
      if (formed != nullptr) {
        StartRecord(analysis, upper, top);
        top.at = analysis.analysed + BlockOffset(analysis, c, r);
        intraBlocks += DecidePredicted(analysis, upper, top, formed->activities[side], formed->energies[side]);
        if (lower != nullptr) {
          StartRecord(analysis, *lower, bottom);
          bottom.at = analysis.analysed + BlockOffset(analysis, c, r + 1);
          intraBlocks +=
              DecidePredicted(analysis, *lower, bottom, formed->activities[2 + side], formed->energies[2 + side]);
        }
      } else {
        intraBlocks += AnalyseBlock(analysis, upper, top, c, r);
        if (lower != nullptr) intraBlocks += AnalyseBlock(analysis, *lower, bottom, c, r + 1);
      }

      if (lower != nullptr && fieldChoice && upper.coded != 0 && lower->coded != 0 &&
          upper.intra == lower->intra && !FrameTransformCertain(upper, *lower)) {
        int16_t* T = BlockToTransform(upper, top);
        int16_t* B = BlockToTransform(*lower, bottom);
        int progressive, interlaced;
        FieldLineEnergies(T, B, &progressive, &interlaced);
        if (interlaced > progressive + kFieldPreference) {
          upper.frameDCT = 0;
          lower->frameDCT = 0;
          MakeProgressive(T, B);
          if (upper.intra == 0) {
            // Predicted blocks: their sources were not fetched yet.
            Get8x8toShort(top.at, top.source, analysis.stride);
            Get8x8toShort(bottom.at, bottom.source, analysis.stride);
            MakeProgressive(top.source, bottom.source);
          }
          upper.activity = static_cast<uint16_t>(GetVariance(top.source));
          lower->activity = static_cast<uint16_t>(GetVariance(bottom.source));
        }
      }
      if (lower != nullptr && lower->coded != 0) Transform(analysis, *lower, bottom, firstBlock + (r + 1) * W8 + c);
      if (upper.coded != 0) Transform(analysis, upper, top, firstBlock + r * W8 + c);
      activity += upper.activity + (lower != nullptr ? lower->activity : 0);
    };
    auto walk = [&](auto both) __attribute__((always_inline)) {
      int c = 0;
      if (pairs) {
        for (; c + 1 < W8; c += 2) {
          ahead.At(c);
          ahead.At(c + 1);
          // The lower row's entries are read only where that row exists.
          PredictedBlocks formed;
          int16_t* upperSlots = CoefficientSlot(analysis, firstBlock + r * W8 + c);
          int16_t* lowerSlots =
              decltype(both)::value ? CoefficientSlot(analysis, firstBlock + (r + 1) * W8 + c) : nullptr;
          if (c + kSlotAheadBlocks + 1 < W8) PrefetchSlotPairs(upperSlots, lowerSlots);
          if (decltype(both)::value) {
            FormPredictedQuad(analysis, upperSlots, lowerSlots, c, r, &formed);
          } else {
            FormPredictedPair(analysis, upperSlots, c, r, &formed);
          }
          column(c, &formed, 0, both);
          column(c + 1, &formed, 1, both);
        }
      }
      for (; c < W8; ++c) {
        ahead.At(c);
        column(c, nullptr, 0, both);
      }
    };
    if (hasBottom) {
      walk(std::true_type{});
    } else {
      walk(std::false_type{});
    }
  }
  if (analysis.plane == 0 && activitySum != nullptr) *activitySum += activity;
  return intraBlocks;
}

void Select_Blocks(_CodecInstanceStruct* instance, int /*ignored*/, int chroma, const uint8_t* planeA,
                   const uint8_t* planeB) {
  static int Time = 0;
  int width = instance->width;
  int height = instance->height;
  if (chroma != 0) {
    width /= 2;
    if (instance->colorFormat == 0) height /= 2;
  } else {
    ++Time;
  }
  const int W8 = width / 8;
  const int H8 = height / 8;
  auto* sums = reinterpret_cast<int32_t*>(instance->residualWork);
  int budget = 6000;
  std::vector<int> candidates;
  for (int r = 0; r < H8; ++r) {
    for (int c = 0; c < W8; ++c) {
      int32_t sum = 0;
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          const std::ptrdiff_t at = Lines(8 * r + y, width) + 8 * c + x;
          const int d = planeA[at] - planeB[at];
          sum += d * d;
        }
      }
      const int index = r * W8 + c;
      // The motion record of the block's position (luma 8x8 grid).
      const int mr = chroma != 0 && instance->colorFormat == 0 ? 2 * r : r;
      const int mc = chroma != 0 ? 2 * c : c;
      const MotionBlockStruct& motion = instance->motionBlocks[mr * (instance->width / 8) + mc];
      const int floor = motion.refSelect != 0 ? 8448 : 128;
      if (sum <= floor) sum = 0;
      sums[index] = sum;
      if (sum == 0) continue;
      const int mbRow = (chroma != 0 && instance->colorFormat == 0 ? 2 * r : r) / 2;
      const int mbColumn = mc / 2;
      if (instance->recycleIntraBlock != 0 && instance->blockMap[mbColumn * (instance->height / 16) + mbRow] == 1) {
        --budget;
      } else {
        candidates.push_back(index);
      }
    }
  }
  // Keep at most `budget` candidates, those with the largest sums; among
  // equal sums the first in raster order are dropped first.
  const size_t keep = static_cast<size_t>(std::max(budget, 0));
  if (candidates.size() <= keep) return;
  std::stable_sort(candidates.begin(), candidates.end(), [&](int a, int b) {
    return sums[a] != sums[b] ? sums[a] > sums[b] : a > b;
  });
  for (size_t i = keep; i < candidates.size(); ++i) sums[candidates[i]] = 0;
}

int GetQuantErr(_CodecInstanceStruct* instance, int block) {
  const DCTBlockStruct& record = instance->blockRecords[block];
  const int16_t* levels = instance->levelBlocks + 64 * static_cast<std::ptrdiff_t>(block);
  alignas(16) int16_t plain[64];
  plain[0] = levels[0];
  FastRestoreCoeffs(levels, plain);
  alignas(16) int16_t scan[64];
  for (int i = 0; i < 64; ++i) scan[i] = plain[iZigZag[i]];
  alignas(16) int16_t dequantised[64];
  DequantizeBlock(instance, 64, scan, dequantised, record.level, record.plane, record.intra);
  alignas(16) int16_t pixels[64];
  IDCT(dequantised, pixels);
  const int16_t* source = instance->scaledSourceBlocks + 64 * static_cast<std::ptrdiff_t>(block);
  for (int i = 0; i < 64; ++i) pixels[i] = static_cast<int16_t>(pixels[i] - source[i]);
  return GetMSE64(pixels);
}
