// Block-wise motion-compensated prediction and the frame builder. Blocks
// are built in raster order because the seam filters change the left and
// upper neighbours that are already built.
#include "codec/block_prediction.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "base/log.h"
#include "codec/approximation.h"
#include "codec/codec_instance.h"
#include "codec/obmc_prediction.h"
#include "codec/pseudo_vector_filter.h"
#include "motion/block_transfer_kernels.h"
#include "motion/edge_filter_kernels.h"
#include "motion/halfpel_kernels.h"

namespace {

using std::ptrdiff_t;

// Offset of the first sample a fetch addresses for a block at (x, y) of a
// plane whose rows are rowPitch bytes apart, moved by (vx, vy).
inline ptrdiff_t FetchOffset(int x, int y, int vx, int vy, int rowPitch) {
  const int fx = x + ((vx >> 1) - 2048) + (vx & 1);
  const int fy = y + ((vy >> 1) - 2048) + (vy & 1);
  return static_cast<ptrdiff_t>(fy) * rowPitch + fx;
}

inline int ChromaComponent(int v) { return (v >> 1) + 2048; }

enum class Mode { kSingle, kField, kTwoReference };

Mode BlockMode(const _CodecInstanceStruct* inst, const MotionBlockStruct* r) {
  if (r->refSelect == 0 && r->secondVector != 0 && inst->codingMode == 1) return Mode::kField;
  if (r->secondVector != 0 && r->refSelect != 0) return Mode::kTwoReference;
  return Mode::kSingle;
}

inline bool IsFlat(const _CodecInstanceStruct* inst, const MotionBlockStruct* r) {
  return inst->recycleIntraBlock != 0 && inst->pseudoVectorMode != 0 && r->refSelect != 0;
}

// Refresh map entry of the macroblock holding 8x8 block (bx, by); the map
// is stored column by column.
inline int MapEntry(const _CodecInstanceStruct* inst, int bx, int by) {
  return inst->blockMap[(bx / 2) * (inst->height / 16) + by / 2];
}

// Seam permission towards a neighbour at (nbx, nby) with record nb.
bool SeamAllowed(const _CodecInstanceStruct* inst, int bx, int by, int nbx, int nby,
                 const MotionBlockStruct* nb) {
  if (inst->recycleIntraBlock == 0) return true;
  if (nb == nullptr) return false;
  const int own = MapEntry(inst, bx, by);
  const int other = MapEntry(inst, nbx, nby);
  if (inst->pseudoVectorMode != 0) {
    if (nb->refSelect != 0) return false;
    return (own == 3) == (other == 3);
  }
  return (own == 0) == (other == 0);
}

void FillBlock(uint8_t* p, int stride, int columns, int rows, int value) {
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) p[static_cast<ptrdiff_t>(r) * stride + c] = static_cast<uint8_t>(value);
  }
}

void ChromaSeams(uint8_t* u, uint8_t* v, int stride, bool left, bool top) {
  // The two left seams in one call, and the two top seams: the vector
  // kernels run both planes at once.
  if (left) mFilterVertUV(u, v, stride);
  if (top) mFilterHorUV(u, v, stride);
}

void Fetch4x4(const uint8_t* plane, int stride, int x, int y, int cx, int cy, uint8_t* dst, int dstStride) {
  getBlock4x4[HalfPelEntry(cx, cy)](plane + FetchOffset(x, y, cx, cy, stride), dst, stride, dstStride);
}

void Average4x4(const uint8_t* plane1, const uint8_t* plane2, int stride, uint8_t* dst, int cx1, int cy1,
                int cx2, int cy2, int x, int y, int dstStride) {
  Fetch4x4(plane1, stride, x, y, cx1, cy1, dst, dstStride);
  alignas(16) uint8_t second[16];
  Fetch4x4(plane2, stride, x, y, cx2, cy2, second, 4);
  for (int r = 0; r < 4; ++r) {
    uint8_t* row = dst + static_cast<ptrdiff_t>(r) * dstStride;
    for (int c = 0; c < 4; ++c) row[c] = static_cast<uint8_t>((row[c] + second[4 * r + c] + 1) >> 1);
  }
}

struct BuildParts {
  bool luma;
  bool chroma;
  bool chroma420;  // 4x4 chroma blocks whatever the format
};

// Builds block (bx, by) from record r; returns its overlapped-block mark.
int BuildBlock(_CodecInstanceStruct* inst, int bx, int by, uint8_t* planeY, uint8_t* planeU, uint8_t* planeV,
               int lumaOffset, int chromaOffset, const MotionBlockStruct* r, BuildParts parts) {
  const int w = inst->width;
  const int cw = w / 2;
  const bool c422 = inst->colorFormat == 1 && !parts.chroma420;
  const MotionBlockStruct* left = bx > 0 ? r - 1 : nullptr;
  const MotionBlockStruct* up = by > 0 ? r - w / 8 : nullptr;
  const bool allowL = SeamAllowed(inst, bx, by, bx - 1, by, left);
  const bool allowT = SeamAllowed(inst, bx, by, bx, by - 1, up);
  uint8_t* y = parts.luma ? planeY + lumaOffset : nullptr;
  uint8_t* u = parts.chroma ? planeU + chromaOffset : nullptr;
  uint8_t* v = parts.chroma ? planeV + chromaOffset : nullptr;
  const int chromaParts = c422 ? 2 : 1;
  const ptrdiff_t partStep = static_cast<ptrdiff_t>(4) * cw;

  if (IsFlat(inst, r)) {
    if (parts.luma) FillBlock(y, w, 8, 8, r->vy & 255);
    if (parts.chroma) {
      FillBlock(u, cw, 4, 4 * chromaParts, r->vx2 & 255);
      FillBlock(v, cw, 4, 4 * chromaParts, r->vy2 & 255);
    }
    return 0;
  }

  const Mode mode = BlockMode(inst, r);
  if (mode == Mode::kField) {
    if (parts.luma && r->obmcLuma == 0) {
      // Both fields from reference 1 at the same position: the parity is
      // in the vertical component.
      getBlock8x4[HalfPelEntry(r->vx, r->vy)](inst->refY + FetchOffset(8 * bx, 8 * by, r->vx, r->vy, w), y,
                                              2 * w, 2 * w);
      getBlock8x4[HalfPelEntry(r->vx2, r->vy2)](inst->refY + FetchOffset(8 * bx, 8 * by, r->vx2, r->vy2, w),
                                                y + w, 2 * w, 2 * w);
    }
    if (parts.luma && allowL && bx > 0 && std::abs(left->vx - r->vx) > 1) mFilterVertL(y, w);
    if (parts.chroma && r->obmcChroma == 0) {
      // One frame vector for the chroma: x from the bottom field alone,
      // y the mean of both fields.
      const int cx = ChromaComponent(r->vx2);
      const int cy = ((r->vy + r->vy2) >> 2) + 2048;
      const bool seamL = allowL && bx > 0 && std::abs(left->vx - r->vx2) > 2;
      const bool seamT = allowT && by > 0 && std::abs(up->vy - ((r->vy + r->vy2) >> 1)) > 2;
      for (int part = 0; part < chromaParts; ++part) {
        const int row = c422 ? 8 * by + 4 * part : 4 * by;
        Fetch4x4(inst->refU, cw, 4 * bx, row, cx, cy, u + part * partStep, cw);
        Fetch4x4(inst->refV, cw, 4 * bx, row, cx, cy, v + part * partStep, cw);
        ChromaSeams(u + part * partStep, v + part * partStep, cw, seamL, seamT);
      }
    }
  } else {
    const bool two = mode == Mode::kTwoReference;
    const bool second = r->refSelect != 0;
    if (parts.chroma && r->obmcChroma == 0) {
      const int cx = ChromaComponent(r->vx);
      const int cy = ChromaComponent(r->vy);
      const bool seamL = allowL && bx > 0 && std::abs(left->vx - r->vx) > 2;
      const bool seamT = allowT && by > 0 && std::abs(up->vy - r->vy) > 2;
      for (int part = 0; part < chromaParts; ++part) {
        uint8_t* du = u + part * partStep;
        uint8_t* dv = v + part * partStep;
        if (two) {
          // The upper part of a 4:2:2 block comes from chroma row 4*by.
          const int row = c422 ? (part == 0 ? 4 * by : 8 * by + 4) : 4 * by;
          const int cx2 = ChromaComponent(r->vx2);
          const int cy2 = ChromaComponent(r->vy2);
          iCookBlock4x4U_i(inst, du, cx, cy, cx2, cy2, 4 * bx, row, cw);
          iCookBlock4x4V_i(inst, dv, cx, cy, cx2, cy2, 4 * bx, row, cw);
        } else {
          // U and V share the position and the kernel: one call for both.
          const int row = c422 ? 8 * by + 4 * part : 4 * by;
          const ptrdiff_t at = FetchOffset(4 * bx, row, cx, cy, cw);
          getBlock4x4UV[HalfPelEntry(cx, cy)]((second ? inst->ref2U : inst->refU) + at,
                                              (second ? inst->ref2V : inst->refV) + at, du, dv, cw, cw);
        }
        ChromaSeams(du, dv, cw, seamL, seamT);
      }
    }
    if (parts.luma && r->obmcLuma == 0) {
      if (two) {
        iCookBlock8x8_i(inst, y, r->vx, r->vy, r->vx2, r->vy2, 8 * bx, 8 * by, w);
      } else {
        // CookBlock8x8 in place: this is the prediction's hottest call.
        getBlock8x8[HalfPelEntry(r->vx, r->vy)]((second ? inst->ref2Y : inst->refY) +
                                                    FetchOffset(8 * bx, 8 * by, r->vx, r->vy, w),
                                                y, w, w);
      }
    }
    if (parts.luma && allowL && bx > 0 &&
        (std::abs(left->vx - r->vx) > 1 || (two && std::abs(left->vx2 - r->vx2) > 1))) {
      mFilterVertL(y, w);
    }
  }
  return (r->obmcLuma != 0 || r->obmcChroma != 0) ? 1 : 0;
}

bool BuildsFormat(const _CodecInstanceStruct* inst) { return inst->colorFormat == 0 || inst->colorFormat == 1; }

// What every block of a frame reads from the instance, taken once a frame
// for the common block below.
struct PlainFrame {
  int w;
  int cw;
  int columns;  // w / 8: motion records per row
  const uint8_t* refY[2];
  const uint8_t* refU[2];
  const uint8_t* refV[2];
};

// Whether BuildPlainBlock builds a block exactly as BuildBlock would: in a
// frame where every seam is allowed (no refresh map, so no flat blocks
// either) and the chroma is 4:2:0, a block of one vector with no
// overlapped parts.
inline bool PlainFrameFormat(const _CodecInstanceStruct* inst) {
  return inst->recycleIntraBlock == 0 && inst->colorFormat == 0;
}

inline bool IsPlainBlock(const MotionBlockStruct* r) {
  return r->secondVector == 0 && r->obmcLuma == 0 && r->obmcChroma == 0;
}

// BuildBlock for a block IsPlainBlock accepts in a PlainFrameFormat frame,
// with the same kernel calls in the same order: most blocks of a frame take
// this road, and the general builder's mode and format tests cost more
// than the block's fetches.
void BuildPlainBlock(const PlainFrame& f, int bx, int by, uint8_t* y, uint8_t* u, uint8_t* v,
                     const MotionBlockStruct* r) {
  // The vector tests read before the first kernel call: the records cannot
  // change under the calls, but the compiler would fetch them again after.
  const int vx = r->vx, vy = r->vy;
  const int leftStep = bx > 0 ? std::abs(r[-1].vx - vx) : 0;
  const bool top = by > 0 && std::abs(r[-f.columns].vy - vy) > 2;
  const int second = r->refSelect != 0 ? 1 : 0;
  const int cx = ChromaComponent(vx);
  const int cy = ChromaComponent(vy);
  const ptrdiff_t at = FetchOffset(4 * bx, 4 * by, cx, cy, f.cw);
  getBlock4x4UV[HalfPelEntry(cx, cy)](f.refU[second] + at, f.refV[second] + at, u, v, f.cw, f.cw);
  ChromaSeams(u, v, f.cw, leftStep > 2, top);
  getBlock8x8[HalfPelEntry(vx, vy)](f.refY[second] + FetchOffset(8 * bx, 8 * by, vx, vy, f.w), y, f.w, f.w);
  if (leftStep > 1) mFilterVertL(y, f.w);
}

// --- Where the builder's blocks lie -------------------------------------------

struct BlockOffsets {
  int luma;
  int chroma;
};

// ConstrOutBlockOffsets by value: the builder's loop keeps the offsets in
// registers (through the exported function's pointers they live in memory,
// loaded and stored at every block).
inline BlockOffsets OutBlockOffsets(const _CodecInstanceStruct* inst, int bx, int by) {
  const int w = inst->width;
  return {8 * by * w + 8 * bx, (inst->colorFormat == 1 ? 8 : 4) * by * (w / 2) + 4 * bx};
}

// The frame builder writes every line of the prediction planes and reads
// the reference about the same places, each for the first time since the
// motion search or an earlier frame: eight luma and four lines of each
// chroma plane a block row, reference and prediction, 32 row streams, more
// than the hardware prefetcher follows (the copies waited on memory for
// five times their instructions' worth). So every eight blocks the builder
// asks for the lines of the eight blocks kAheadBlocks on, where a block of
// no motion reads and writes them (and the reference's lines below them);
// near the right edge, where they would lie past the row, it asks for
// nothing. The reference planes have kApprMarginRows lines below the
// picture, so the last row's lines below lie in the plane.
constexpr int kAheadBlocks = 32;
constexpr int kAskBlocks = 8;  // a 64-byte line of luma

template <int kLines>
[[gnu::always_inline]] inline void AskLines(const uint8_t* line, ptrdiff_t pitch) {
#pragma GCC unroll 16
  for (int k = 0; k < kLines; ++k) __builtin_prefetch(line + k * pitch);
}

class PredictionLookAhead {
 public:
  PredictionLookAhead(const _CodecInstanceStruct* inst, int by, const uint8_t* predY, const uint8_t* predU,
                      const uint8_t* predV)
      : w_(inst->width), cw_(inst->width / 2), last_(inst->width / 8 - kAheadBlocks - kAskBlocks) {
    const BlockOffsets row = OutBlockOffsets(inst, 0, by);
    luma_[0] = inst->refY + row.luma;
    luma_[1] = predY + row.luma;
    chroma_[0] = inst->refU + row.chroma;
    chroma_[1] = inst->refV + row.chroma;
    chroma_[2] = predU + row.chroma;
    chroma_[3] = predV + row.chroma;
  }

  // Called with the block columns of the row in order, at least one in
  // every kAskBlocks (a pair's first column will do). Kept inline: a
  // function holding only prefetches has no effect the compiler counts.
  [[gnu::always_inline]] void At(int bx) {
    if (bx < next_) return;
    const int ask = next_ + kAheadBlocks;
    next_ += kAskBlocks;
    if (ask > last_ + kAheadBlocks) return;
    // The reference twice the lines: a vector pointing down reads lines
    // of the block row below (the interpolating kernels one more), which
    // nothing asks for before the builder reaches that row, and those
    // reads waited on memory the longest. Lines above were asked for a
    // row before.
    AskLines<16>(luma_[0] + 8 * ask, w_);
    AskLines<8>(luma_[1] + 8 * ask, w_);
    if ((ask & kAskBlocks) == 0) {  // a chroma line holds sixteen blocks: every other ask
      AskLines<8>(chroma_[0] + 4 * ask, cw_);
      AskLines<8>(chroma_[1] + 4 * ask, cw_);
      AskLines<4>(chroma_[2] + 4 * ask, cw_);
      AskLines<4>(chroma_[3] + 4 * ask, cw_);
    }
  }

 private:
  const uint8_t* luma_[2];
  const uint8_t* chroma_[4];
  ptrdiff_t w_;
  ptrdiff_t cw_;
  int last_;  // the last column from which an ask's lines lie in the row
  int next_ = 0;
};

// A record's two first-vector components as one word, compared at once.
inline uint32_t VectorWord(const MotionBlockStruct* r) {
  uint32_t word;
  std::memcpy(&word, &r->vx, sizeof word);
  return word;
}
static_assert(offsetof(MotionBlockStruct, vy) == offsetof(MotionBlockStruct, vx) + 2, "vx, vy side by side");

// Whether block n can be built with r's vector by BuildPlainRun: plain
// too, with the same vector from the same reference. The vectors first:
// where neighbours move differently they settle it.
inline bool SharesPlainVector(const MotionBlockStruct* r, const MotionBlockStruct* n) {
  return VectorWord(n) == VectorWord(r) && IsPlainBlock(n) && (n->refSelect != 0) == (r->refSelect != 0);
}

// BuildPlainBlock for block (bx, by) and its right neighbour when both are
// plain with one vector (SharesPlainVector): one 16x8 luma fetch and one
// 8x4 fetch of each chroma plane. With one vector no seam between the two
// is filtered, and the left block's seams touch none of the right block's
// samples, so fetching the right block before filtering them gives the
// same samples as building the two one after the other.
void BuildPlainPair(const PlainFrame& f, int bx, int by, uint8_t* y, uint8_t* u, uint8_t* v,
                    const MotionBlockStruct* r) {
  // As in BuildPlainBlock, the vector tests before the first kernel call.
  const int vx = r->vx, vy = r->vy;
  const int leftStep = bx > 0 ? std::abs(r[-1].vx - vx) : 0;
  const MotionBlockStruct* above = r - f.columns;
  const bool top0 = by > 0 && std::abs(above[0].vy - vy) > 2;
  const bool top1 = by > 0 && std::abs(above[1].vy - vy) > 2;
  const int second = r->refSelect != 0 ? 1 : 0;
  const int cx = ChromaComponent(vx);
  const int cy = ChromaComponent(vy);
  const ptrdiff_t at = FetchOffset(4 * bx, 4 * by, cx, cy, f.cw);
  getBlock8x4UV[HalfPelEntry(cx, cy)](f.refU[second] + at, f.refV[second] + at, u, v, f.cw, f.cw);
  ChromaSeams(u, v, f.cw, leftStep > 2, top0);
  ChromaSeams(u + 4, v + 4, f.cw, false, top1);
  getBlock16x8[HalfPelEntry(vx, vy)](f.refY[second] + FetchOffset(8 * bx, 8 * by, vx, vy, f.w), y, f.w, f.w);
  if (leftStep > 1) mFilterVertL(y, f.w);
}

// BuildPlainPair for the pairs from (bx, by) on while both blocks of a pair
// share the vector of record `run`, the block left of (bx, by), which has
// it too (so no left seam is filtered): the kernels and reference
// positions worked out once for them all. Returns the number of blocks
// built (even, at least 2; the caller has checked the first pair).
int BuildPlainRunOn(const PlainFrame& f, int bx, int by, uint8_t* y, uint8_t* u, uint8_t* v,
                    const MotionBlockStruct* run, int columns, PredictionLookAhead& ahead) {
  const int vx = run->vx, vy = run->vy;
  const int second = run->refSelect != 0 ? 1 : 0;
  const int cx = ChromaComponent(vx);
  const int cy = ChromaComponent(vy);
  const ptrdiff_t at = FetchOffset(4 * bx, 4 * by, cx, cy, f.cw);
  const uint8_t* refU = f.refU[second] + at;
  const uint8_t* refV = f.refV[second] + at;
  const uint8_t* refY = f.refY[second] + FetchOffset(8 * bx, 8 * by, vx, vy, f.w);
  InterpolatePairFn* const chroma = getBlock8x4UV[HalfPelEntry(cx, cy)];
  InterpolateFn* const luma = getBlock16x8[HalfPelEntry(vx, vy)];
  const MotionBlockStruct* r = run + 1;  // block (bx, by)
  const MotionBlockStruct* above = r - f.columns;
  int built = 0;
  do {
    ahead.At(bx + built);
    const bool top0 = by > 0 && std::abs(above[built].vy - vy) > 2;
    const bool top1 = by > 0 && std::abs(above[built + 1].vy - vy) > 2;
    const int chromaAt = 4 * built;
    chroma(refU + chromaAt, refV + chromaAt, u + chromaAt, v + chromaAt, f.cw, f.cw);
    ChromaSeams(u + chromaAt, v + chromaAt, f.cw, false, top0);
    ChromaSeams(u + chromaAt + 4, v + chromaAt + 4, f.cw, false, top1);
    luma(refY + 8 * built, y + 8 * built, f.w, f.w);
    built += 2;
  } while (bx + built + 1 < columns && SharesPlainVector(run, r + built) && SharesPlainVector(run, r + built + 1));
  return built;
}

// A pair, and the pairs after it of the same vector (BuildPlainRunOn):
// the number of blocks built. Most runs of a moving picture end at the
// first pair, which is built as before, with nothing kept across its
// kernel calls.
inline int BuildPlainRun(const PlainFrame& f, int bx, int by, uint8_t* y, uint8_t* u, uint8_t* v,
                         const MotionBlockStruct* r, int columns, PredictionLookAhead& ahead) {
  BuildPlainPair(f, bx, by, y, u, v, r);
  if (bx + 3 < columns && SharesPlainVector(r, r + 2) && SharesPlainVector(r, r + 3)) {
    return 2 + BuildPlainRunOn(f, bx + 2, by, y + 16, u + 8, v + 8, r + 1, columns, ahead);
  }
  return 2;
}

// --- The decoder's vector check -------------------------------------------

struct PlaneBounds {
  int stride;
  int rows;
};

// Whether a fetch of columns x rows samples at offset start (rows pitch
// bytes apart) with half-pel entry e stays within rows -31..rows+30 of the
// plane, counting the sample before and the line above that the
// interpolating kernels also read.
bool FetchInside(ptrdiff_t start, int pitch, int columns, int rows, int entry, PlaneBounds plane) {
  const bool horizontal = entry == 0 || entry == 2;
  const bool vertical = entry == 0 || entry == 1;
  const ptrdiff_t lowest = start - (vertical ? pitch : 0) - (horizontal ? 1 : 0);
  const ptrdiff_t highest = start + static_cast<ptrdiff_t>(rows - 1) * pitch + columns - 1;
  const ptrdiff_t first = -static_cast<ptrdiff_t>(kApprMarginRows) * plane.stride;
  const ptrdiff_t end = static_cast<ptrdiff_t>(plane.rows + kApprMarginRows) * plane.stride;
  return lowest >= first && highest < end;
}

bool LumaFetchInside(PlaneBounds plane, int x, int y, int vx, int vy) {
  return FetchInside(FetchOffset(x, y, vx, vy, plane.stride), plane.stride, 8, 8, HalfPelEntry(vx, vy), plane);
}

bool ChromaFetchInside(PlaneBounds plane, int x, int y, int cx, int cy) {
  return FetchInside(FetchOffset(x, y, cx, cy, plane.stride), plane.stride, 4, 4, HalfPelEntry(cx, cy), plane);
}

bool BlockFetchesInside(const _CodecInstanceStruct* inst, int bx, int by, const MotionBlockStruct* r) {
  const int w = inst->width;
  const bool c422 = inst->colorFormat == 1;
  const PlaneBounds luma{w, inst->height};
  const PlaneBounds chroma{w / 2, c422 ? inst->height : inst->height / 2};
  if (IsFlat(inst, r)) return true;
  const Mode mode = BlockMode(inst, r);
  const int x = 8 * bx, y = 8 * by, cxPos = 4 * bx;
  bool ok = true;
  if (r->obmcLuma == 0) {
    if (mode == Mode::kField) {
      ok = ok && FetchInside(FetchOffset(x, y, r->vx, r->vy, w), 2 * w, 8, 4, HalfPelEntry(r->vx, r->vy), luma);
      ok = ok &&
           FetchInside(FetchOffset(x, y, r->vx2, r->vy2, w), 2 * w, 8, 4, HalfPelEntry(r->vx2, r->vy2), luma);
    } else {
      ok = ok && LumaFetchInside(luma, x, y, r->vx, r->vy);
      if (mode == Mode::kTwoReference) ok = ok && LumaFetchInside(luma, x, y, r->vx2, r->vy2);
    }
  }
  if (r->obmcChroma == 0) {
    const int parts = c422 ? 2 : 1;
    for (int part = 0; part < parts; ++part) {
      if (mode == Mode::kField) {
        const int row = c422 ? 8 * by + 4 * part : 4 * by;
        ok = ok && ChromaFetchInside(chroma, cxPos, row, ChromaComponent(r->vx2), ((r->vy + r->vy2) >> 2) + 2048);
      } else if (mode == Mode::kTwoReference) {
        const int row = c422 ? (part == 0 ? 4 * by : 8 * by + 4) : 4 * by;
        ok = ok && ChromaFetchInside(chroma, cxPos, row, ChromaComponent(r->vx), ChromaComponent(r->vy));
        ok = ok && ChromaFetchInside(chroma, cxPos, row, ChromaComponent(r->vx2), ChromaComponent(r->vy2));
      } else {
        const int row = c422 ? 8 * by + 4 * part : 4 * by;
        ok = ok && ChromaFetchInside(chroma, cxPos, row, ChromaComponent(r->vx), ChromaComponent(r->vy));
      }
    }
  }
  if (r->obmcLuma != 0 || r->obmcChroma != 0) {
    int vectors[5][2];
    ObmcNeighbourVectors(inst, bx, by, vectors);
    for (const auto& vec : vectors) {
      if (r->obmcLuma != 0) ok = ok && LumaFetchInside(luma, x, y, vec[0], vec[1]);
      if (r->obmcChroma != 0) {
        ok = ok && ChromaFetchInside(chroma, cxPos, 4 * by, ChromaComponent(vec[0]), ChromaComponent(vec[1]));
      }
    }
  }
  return ok;
}

}  // namespace

// --- One-block fetchers ------------------------------------------------------

void CookBlock8x8(_CodecInstanceStruct* inst, uint8_t* dst, const uint8_t* ref, int vx, int vy, int x, int y,
                  int dstStride) {
  const int w = inst->width;
  getBlock8x8[HalfPelEntry(vx, vy)](ref + FetchOffset(x, y, vx, vy, w), dst, w, dstStride);
}

void CookBlock4x4U(_CodecInstanceStruct* inst, uint8_t* dst, const uint8_t* ref, int cx, int cy, int x, int y,
                   int dstStride) {
  Fetch4x4(ref, inst->width / 2, x, y, cx, cy, dst, dstStride);
}

void CookBlock4x4V(_CodecInstanceStruct* inst, uint8_t* dst, const uint8_t* ref, int cx, int cy, int x, int y,
                   int dstStride) {
  Fetch4x4(ref, inst->width / 2, x, y, cx, cy, dst, dstStride);
}

void iCookBlock8x4(_CodecInstanceStruct* inst, uint8_t* dst, const uint8_t* ref, int vx, int vy, int x, int y,
                   int dstStride) {
  const int w = inst->width;
  getBlock8x4[HalfPelEntry(vx, vy)](ref + FetchOffset(x, y, vx, vy, w), dst, 2 * w, 2 * dstStride);
}

void iCookBlock8x8_i(_CodecInstanceStruct* inst, uint8_t* dst, int vx1, int vy1, int vx2, int vy2, int x, int y,
                     int dstStride) {
  // 16-byte aligned: the installed average kernel requires it.
  alignas(16) uint8_t first[64];
  alignas(16) uint8_t second[64];
  CookBlock8x8(inst, first, inst->refY, vx1, vy1, x, y, 8);
  CookBlock8x8(inst, second, inst->ref2Y, vx2, vy2, x, y, 8);
  Block8x8Inter(dst, first, second, dstStride);
}

void iCookBlock4x4U_i(_CodecInstanceStruct* inst, uint8_t* dst, int cx1, int cy1, int cx2, int cy2, int x, int y,
                      int dstStride) {
  Average4x4(inst->refU, inst->ref2U, inst->width / 2, dst, cx1, cy1, cx2, cy2, x, y, dstStride);
}

void iCookBlock4x4V_i(_CodecInstanceStruct* inst, uint8_t* dst, int cx1, int cy1, int cx2, int cy2, int x, int y,
                      int dstStride) {
  Average4x4(inst->refV, inst->ref2V, inst->width / 2, dst, cx1, cy1, cx2, cy2, x, y, dstStride);
}

int FILTER_X_ON(const _CodecInstanceStruct* inst, int bx, int by) {
  if (bx == 0) return 0;
  const MotionBlockStruct* r = inst->motionBlocks + by * (inst->width / 8) + bx;
  return SeamAllowed(inst, bx, by, bx - 1, by, r - 1) ? 1 : 0;
}

int FILTER_Y_ON(const _CodecInstanceStruct* inst, int bx, int by) {
  if (by == 0) return 0;
  const MotionBlockStruct* r = inst->motionBlocks + by * (inst->width / 8) + bx;
  return SeamAllowed(inst, bx, by, bx, by - 1, r - inst->width / 8) ? 1 : 0;
}

// --- Builders -----------------------------------------------------------------

void ConstrOutBlockOffsets(const _CodecInstanceStruct* inst, int bx, int by, int* lumaOffset, int* chromaOffset) {
  const BlockOffsets o = OutBlockOffsets(inst, bx, by);
  *lumaOffset = o.luma;
  *chromaOffset = o.chroma;
}

int Constr1_OutBlock(_CodecInstanceStruct* inst, int bx, int by, uint8_t* planeY, uint8_t* planeU,
                     uint8_t* planeV, int lumaOffset, int chromaOffset, MotionBlockStruct* record) {
  if (!BuildsFormat(inst)) return 0;
  return BuildBlock(inst, bx, by, planeY, planeU, planeV, lumaOffset, chromaOffset, record, {true, true, false});
}

int C_ConstrApprNewHalf(_CodecInstanceStruct* inst, int firstRow, int endRow, uint8_t* predY, uint8_t* predU,
                        uint8_t* predV) {
  if (!BuildsFormat(inst)) return 0;
  const int columns = inst->width / 8;
  // In 4:2:2 the chroma of a block left to the overlapped-block builder
  // reads 0 here; every other block writes all of its chroma. A walk of
  // the whole picture clears just those blocks, as it reaches them (the
  // seam filters of later blocks read them, never a block not yet
  // reached), rather than both chroma planes of every frame first.
  const bool wholePicture =
      firstRow == 0 && endRow == inst->height / 8 && inst->width % 8 == 0 && inst->height % 8 == 0;
  const bool clearOverlapped = inst->colorFormat == 1 && wholePicture;
  if (inst->colorFormat == 1 && !wholePicture) {
    const int chromaBytes = (inst->width / 2) * inst->height;
    memset_bbc(predU, 0, chromaBytes);
    memset_bbc(predV, 0, chromaBytes);
  }
  const PlainFrame plain{inst->width,
                         inst->width / 2,
                         columns,
                         {inst->refY, inst->ref2Y},
                         {inst->refU, inst->ref2U},
                         {inst->refV, inst->ref2V}};
  int result = 0;
  // Whether the frame admits the plain road is a constant of the walk: the
  // walk is made once for each answer, so no block tests it again.
  auto walk = [&](auto plainFormat) {
    for (int by = firstRow; by < endRow; ++by) {
      // The offsets ConstrOutBlockOffsets gives, stepped along the row.
      const BlockOffsets rowStart = OutBlockOffsets(inst, 0, by);
      int lumaOffset = rowStart.luma, chromaOffset = rowStart.chroma;
      const MotionBlockStruct* r = inst->motionBlocks + by * columns;
      PredictionLookAhead ahead(inst, by, predY, predU, predV);
      for (int bx = 0; bx < columns; ++bx, ++r, lumaOffset += 8, chromaOffset += 4) {
        ahead.At(bx);
        if (decltype(plainFormat)::value && IsPlainBlock(r)) {
          if (bx + 1 < columns && SharesPlainVector(r, r + 1)) {
            const int built = BuildPlainRun(plain, bx, by, predY + lumaOffset, predU + chromaOffset,
                                            predV + chromaOffset, r, columns, ahead);
            // The loop steps past the last block built.
            bx += built - 1, r += built - 1, lumaOffset += 8 * (built - 1), chromaOffset += 4 * (built - 1);
            continue;
          }
          BuildPlainBlock(plain, bx, by, predY + lumaOffset, predU + chromaOffset, predV + chromaOffset, r);
        } else {
          // A frame of the plain road is 4:2:0: nothing to clear there.
          if (!decltype(plainFormat)::value && clearOverlapped && r->obmcChroma != 0) {
            FillBlock(predU + chromaOffset, inst->width / 2, 4, 8, 0);
            FillBlock(predV + chromaOffset, inst->width / 2, 4, 8, 0);
          }
          result |= BuildBlock(inst, bx, by, predY, predU, predV, lumaOffset, chromaOffset, r, {true, true, false});
        }
      }
    }
  };
  if (PlainFrameFormat(inst)) {
    walk(std::true_type{});
  } else {
    walk(std::false_type{});
  }
  return result;
}

void ConstrApprLumaOnly(_CodecInstanceStruct* inst, uint8_t* planeY) {
  const int columns = inst->width / 8;
  for (int by = 0; by < inst->height / 8; ++by) {
    for (int bx = 0; bx < columns; ++bx) {
      BuildBlock(inst, bx, by, planeY, nullptr, nullptr, 8 * by * inst->width + 8 * bx, 0,
                 inst->motionBlocks + by * columns + bx, {true, false, false});
    }
  }
}

void ConstrApprChromaOnly(_CodecInstanceStruct* inst, uint8_t* /*planeY*/, uint8_t* planeU, uint8_t* planeV) {
  const int columns = inst->width / 8;
  for (int by = 0; by < inst->height / 8; ++by) {
    for (int bx = 0; bx < columns; ++bx) {
      BuildBlock(inst, bx, by, nullptr, planeU, planeV, 0, 4 * by * (inst->width / 2) + 4 * bx,
                 inst->motionBlocks + by * columns + bx, {false, true, true});
    }
  }
}

bool PredictionFetchesInMargins(const _CodecInstanceStruct* inst, int* badBx, int* badBy) {
  if (!BuildsFormat(inst)) return true;
  const int columns = inst->width / 8;
  for (int by = 0; by < inst->height / 8; ++by) {
    for (int bx = 0; bx < columns; ++bx) {
      if (BlockFetchesInside(inst, bx, by, inst->motionBlocks + by * columns + bx)) continue;
      if (badBx != nullptr) *badBx = bx;
      if (badBy != nullptr) *badBy = by;
      return false;
    }
  }
  return true;
}

int C_ConstrApprNew(_CodecInstanceStruct* inst, uint8_t* predY, uint8_t* predU, uint8_t* predV) {
  int bx = 0, by = 0;
  if (inst->isDecompressor != 0 && !PredictionFetchesInMargins(inst, &bx, &by)) {
    PrintLogEcho("Codec: motion vector of block %d,%d reads outside the reference, frame dropped\n", bx, by);
    return kApprVectorsOutOfRange;
  }
  const int result = C_ConstrApprNewHalf(inst, 0, inst->height / 8, predY, predU, predV);
  Filter_Pseudo_MV_CurY(inst, predY, 0);
  Filter_Pseudo_MV_CurUV(inst, predU, 0, 1);
  Filter_Pseudo_MV_CurUV(inst, predV, 0, 0);
  return result;
}
