// Macroblock search over row bands: per 16x16 macroblock a short list of
// predicted candidates on the first reference, step walks, the same on the
// second reference, then the field, two-reference and mean-adjusted modes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/codec_instance.h"
#include "codec/motion_search.h"
#include "codec/motion_search_rules.h"
#include "motion/block_transfer_kernels.h"
#include "motion/halfpel_kernels.h"
#include "motion/motion_search_kernels.h"

namespace {

using motion_search::kErrorCap;
using motion_search::kNotFound;
using motion_search::kZero;
using motion_search::Legality;
using motion_search::MeanComponent;
using motion_search::SetVector;

// The search of one macroblock against one reference plane and one block
// shape: the TL record's mbVector and mbError are the running best. What
// every candidate shares (the bounds of the legal vectors, the offset of
// vector (0, 0) in the plane, the kernels and their stride) is worked out
// once, when the tester is made.
struct MacroblockTester {
  const Legality* legality;
  motion_search::VectorBounds bounds;  // the whole rule outside refresh mode
  bool refresh;                        // the refresh rules apply as well
  MotionBlockStruct* tl;
  const uint8_t* reference;
  const uint8_t* current;  // 16 samples a row
  int width;
  int X, Y;
  ptrdiff_t origin;  // (Y - 2048) * width + X - 2048: a candidate's sample is origin plus its rounded-up halves
  InterpolateErrorFn* const* kernels;  // 16x8 field kernels at a doubled stride, or 16x16
  WholeStepFn* wholeStep;             // a 16x16 block: a whole-sample step of its walk; a field block: null
  HalfStepFn* halfStep;                // a 16x16 block: a half-sample step of its walk; a field block: null
  int kernelStride;
  int bias;

  MacroblockTester(const Legality* rule, MotionBlockStruct* record, const uint8_t* plane,
                   const uint8_t* block, int planeWidth, int x, int y, bool field, int b)
      : legality(rule),
        bounds(rule->Bounds(x, y)),
        refresh(rule->refresh),
        tl(record),
        reference(plane),
        current(block),
        width(planeWidth),
        X(x),
        Y(y),
        origin(static_cast<ptrdiff_t>(y - 2048) * planeWidth + (x - 2048)),
        kernels(field ? getErrBlock16x8 : getErrBlock16x16),
        wholeStep(field ? nullptr : WholeSampleStep16x16),
        halfStep(field ? nullptr : HalfSampleStep16x16),
        kernelStride(field ? 2 * planeWidth : planeWidth),
        bias(b) {}

  int Error() const { return tl->mbError; }
  // Error of a candidate within the bounds, or -1 when the refresh rules
  // refuse it. Measured each time it is tested: a table of the errors
  // measured since the last reset (the zero vector, the mean, the
  // neighbours' and the first reference's vectors often coincide) cost
  // more in look-ups than the one test in eight it spared.
  int Measure(int vx, int vy) const {
    if (refresh && !legality->LegalRefresh(X, Y, vx, vy, 16)) return -1;
    // The whole part plus the half flag of a component is (v + 1) >> 1,
    // worked out unsigned: a candidate within the bounds has components
    // 0..8191 (no sign extension).
    const unsigned row = (static_cast<unsigned>(vy) + 1) >> 1;
    const unsigned column = (static_cast<unsigned>(vx) + 1) >> 1;
    const uint8_t* at = reference + (origin + static_cast<ptrdiff_t>(row) * width + column);
    return kernels[HalfPelEntry(vx, vy)](at, current, kernelStride, 16);
  }
  // The candidate test with bias b; candidates equal to the best are skipped.
  // Inline in each caller (measured: about 5 instructions a call fewer).
  // Measured in full: the bound worked out for a limit cost more in each
  // of the many callers than the rows it spared.
  __attribute__((always_inline)) bool TestWith(int vx, int vy, int b) {
    if (!bounds.Contains(vx, vy)) return false;
    if (vx == tl->clusterVector16[0] && vy == tl->clusterVector16[1]) return false;
    const int e = Measure(vx, vy);
    if (e < 0 || e > kErrorCap || e + b >= tl->mbError) return false;
    SetVector(tl->clusterVector16, vx, vy);
    tl->mbError = e;
    return true;
  }
  bool Test(int vx, int vy) { return TestWith(vx, vy, bias); }
  // Test(kZero, kZero) right after Reset(): the zero vector is within the
  // bounds (a macroblock of the picture keeps its own corner) and is not
  // the best vector, which none is yet.
  void TestZeroAfterReset() {
    const int e = Measure(kZero, kZero);
    if (e < 0 || e > kErrorCap || e + bias >= tl->mbError) return;
    SetVector(tl->clusterVector16, kZero, kZero);
    tl->mbError = e;
  }
  void Reset() {
    tl->mbError = kSearchIllegalError;
    SetVector(tl->clusterVector16, kNotFound, kNotFound);
  }
  // Whether a candidate may be measured at all: within the bounds and,
  // in refresh mode, admitted by the refresh rules.
  bool Admits(int vx, int vy) const {
    return bounds.Contains(vx, vy) && (!refresh || legality->LegalRefresh(X, Y, vx, vy, 16));
  }
  // The running best of a walk, held in registers while it runs (the
  // kernels are calls the compiler cannot see into, so the record's fields
  // would be stored and loaded again around each one) and written back to
  // the record when the walk ends. `limit` is what a neighbour's error must
  // stay below to be taken: below error - bias and at most kErrorCap.
  struct Running {
    int x, y, error, limit;
    int bias;
    void Take(int vx, int vy, int e) {
      x = vx;
      y = vy;
      error = e;
      limit = std::min(e - bias, kErrorCap + 1);
    }
  };
  // A step reads the tester's fields where it needs them: after a kernel
  // call it loads them again from the tester or from a copy alike, and a
  // copy made at the start of each walk cost its loads and stores.
  // One step of two samples or more of a walk from (bx, by), whose
  // components are even (the walk rounds its centre to even ones at such
  // steps): every neighbour is a whole-sample candidate, the same kernel
  // measures each, at a fixed displacement from the centre's position.
  // The neighbours `open` names meet the running best in the walk's order
  // (left, right, up, down) exactly as Test() has them,
  // less its test for the best vector itself: that is the centre, within
  // one half-sample of it, or a neighbour taken in this step, and no
  // other neighbour is any of these. Returns the last neighbour taken, or
  // -1. Frame: a 16x16 block (wholeStep set), its step in one call, each
  // neighbour measured up to its bound.
  // Checked: each neighbour asks Admits(); without it the caller has found
  // all four inside the bounds (outside refresh mode).
  template <bool Frame, bool Checked>
  int WholeSampleStep(Running& best, int bx, int by, int E, unsigned open) const {
    const ptrdiff_t half = E >> 1;
    const uint8_t* const center = reference + (origin + static_cast<ptrdiff_t>(by >> 1) * width + (bx >> 1));
    if constexpr (Frame) {
      // The kernel takes the neighbours in turn as Running::Take would: a
      // 16x16 error is at most 255 x 256, far below kErrorCap, so one taken
      // leaves the limit at e - bias. Only the last one taken is the best.
      unsigned mask = open;
      if (Checked) {
        if (!Admits(bx - E, by)) mask &= ~1u;
        if (!Admits(bx + E, by)) mask &= ~2u;
        if (!Admits(bx, by - E)) mask &= ~4u;
        if (!Admits(bx, by + E)) mask &= ~8u;
      }
      int e = 0;
      const int d = wholeStep(center, current, static_cast<int>(width), 16, static_cast<int>(half), best.limit,
                               best.bias, mask, &e);
      if (d >= 0) {
        static constexpr int kDx[4] = {-1, 1, 0, 0};
        static constexpr int kDy[4] = {0, 0, -1, 1};
        best.Take(bx + kDx[d] * E, by + kDy[d] * E, e);
      }
      return d;
    }
    InterpolateErrorFn* const whole = kernels[HalfPelEntry(kZero, kZero)];
    int success = -1;
    const auto neighbour = [&](int d, int vx, int vy, const uint8_t* at) {
      if (((open >> d) & 1) == 0 || (Checked && !Admits(vx, vy))) return;
      const int e = whole(at, current, kernelStride, 16);
      if (e >= best.limit) return;
      best.Take(vx, vy, e);
      success = d;
    };
    neighbour(0, bx - E, by, center - half);
    neighbour(1, bx + E, by, center + half);
    neighbour(2, bx, by - E, center - half * width);
    neighbour(3, bx, by + E, center + half * width);
    return success;
  }
  // One half-sample step (E = 1) of a walk from (bx, by). The left and
  // right neighbours share a kernel and a row of the plane, the upper and
  // lower ones a kernel and a column: all worked out once for the step.
  // Each neighbour `open` names, in the walk's order, is
  // then Test(): the best vector itself is left out. Only a walk that
  // rounds its centre to even components can have it among the neighbours:
  // when the centre is the best (CentreIsBest), no neighbour is, nor the
  // one taken in the step (the neighbours differ), and the test is left
  // out. Frame and Checked as for WholeSampleStep: a 16x16 block's step is
  // one call (halfStep), each neighbour measured up to its bound, the best
  // vector among the neighbours (the centre not being it) measured only
  // once another neighbour was taken, as Test() would have it.
  template <bool Frame, bool Checked, bool CentreIsBest>
  int HalfSampleStep(Running& best, int bx, int by, unsigned open) const {
    if constexpr (Frame) {
      unsigned mask = open;
      if (Checked) {
        if (!Admits(bx - 1, by)) mask &= ~1u;
        if (!Admits(bx + 1, by)) mask &= ~2u;
        if (!Admits(bx, by - 1)) mask &= ~4u;
        if (!Admits(bx, by + 1)) mask &= ~8u;
      }
      if (!CentreIsBest) {
        const int dx = best.x - bx;
        const int dy = best.y - by;
        if (dy == 0 && (dx == -1 || dx == 1)) mask |= 16u << (dx > 0);
        if (dx == 0 && (dy == -1 || dy == 1)) mask |= 64u << (dy > 0);
      }
      const uint8_t* const base = reference + (origin + static_cast<ptrdiff_t>(by >> 1) * width + (bx >> 1));
      const int parity = (bx & 1) | (by & 1) << 1;
      int e = 0;
      const int d = halfStep(base, current, static_cast<int>(width), 16, parity, best.limit, best.bias, mask, &e);
      if (d >= 0) {
        static constexpr int kDx[4] = {-1, 1, 0, 0};
        static constexpr int kDy[4] = {0, 0, -1, 1};
        best.Take(bx + kDx[d], by + kDy[d], e);
      }
      return d;
    }
    // A component v's sample is the rounded-up whole part (v + 1) >> 1.
    const uint8_t* const row = reference + (origin + static_cast<ptrdiff_t>((by + 1) >> 1) * width + (bx >> 1));
    const uint8_t* const column =
        reference + (origin + static_cast<ptrdiff_t>(by >> 1) * width + ((bx + 1) >> 1));
    const int acrossEntry = HalfPelEntry(bx + 1, by);
    const int downEntry = HalfPelEntry(bx, by + 1);
    InterpolateErrorFn* const across = kernels[acrossEntry];
    InterpolateErrorFn* const down = kernels[downEntry];
    int success = -1;
    const auto neighbour = [&](int d, int vx, int vy, InterpolateErrorFn* kernel, const uint8_t* at) {
      if (((open >> d) & 1) == 0 || (Checked && !Admits(vx, vy))) return;
      if (!CentreIsBest && vx == best.x && vy == best.y) return;
      const int e = kernel(at, current, kernelStride, 16);
      if (e >= best.limit) return;
      best.Take(vx, vy, e);
      success = d;
    };
    neighbour(0, bx - 1, by, across, row);
    neighbour(1, bx + 1, by, across, row + 1);
    neighbour(2, bx, by - 1, down, column);
    neighbour(3, bx, by + 1, down, column + width);
    return success;
  }
  // How a walk ended: below the stop level; settled, at a vector whose
  // half-sample neighbours all lost to it (a walk of half samples only);
  // or otherwise (its budget spent, or its steps rounded the centre).
  enum class WalkEnd { kStopLevel, kSettled, kOther };
  // motion_search::StepWalk with this tester, each step worked out as a
  // whole (WholeSampleStep, HalfSampleStep) rather than candidate by
  // candidate. Outside refresh mode the bounds are a rectangle, so a step
  // whose corner neighbours (bx - E, by - E) and (bx + E, by + E) lie in
  // it has all four neighbours in it: one range test a step, not four,
  // whose run of centres is worked out once a step size.
  // Frame: the tester's block is 16x16 (wholeStep and halfStep set);
  // HalfSamplesOnly: n is 0, the walk takes half-sample steps only, each
  // from the best itself (the centre is never rounded). The callers know
  // both: each walk's code holds only its own steps. Out of line: the
  // half-sample walk inlined in each of its three callers cost more.
  template <bool Frame, bool HalfSamplesOnly>
  [[gnu::noinline]] WalkEnd Walk(int n, int budget, int stopLevel) {
    if constexpr (HalfSamplesOnly) n = 0;
    Running best{tl->clusterVector16[0], tl->clusterVector16[1], tl->mbError, 0, bias};
    best.limit = std::min(best.error - bias, kErrorCap + 1);
    // A walk from a larger step rounds its centre toward zero to even
    // components at each step size (the division truncates).
    auto even = [](int v) { return HalfSamplesOnly ? v : v / 2 * 2; };
    // Centres whose four neighbours at step E are all within the bounds:
    // runs of each component, none in refresh mode (where the bounds are
    // not the whole rule).
    // At step E they are firstX + E <= x < firstX + countX - E (none
    // when the run is shorter than 2E), the same for y: halving the step
    // moves each end out by the new step.
    const int countX = refresh ? 0 : bounds.countX;
    const int countY = refresh ? 0 : bounds.countY;
    int lowX = bounds.firstX + (1 << n);
    int endX = bounds.firstX + countX - (1 << n);
    int lowY = bounds.firstY + (1 << n);
    int endY = bounds.firstY + countY - (1 << n);
    int bx = even(best.x);
    int by = even(best.y);
    // The directions a step measures (left, right, up, down: bits 0..3):
    // after a step taken in direction d, all but the one it came from,
    // its opposite d ^ 1.
    unsigned open = 15u;
    WalkEnd end = WalkEnd::kOther;
    while (budget > 0) {
      --budget;
      const bool inside = bx >= lowX && bx < endX && by >= lowY && by < endY;
      int success;
      if (n == 0) {
        const bool centreIsBest = HalfSamplesOnly || (bx == best.x && by == best.y);
        if constexpr (Frame) {
          if (centreIsBest) {
            success = inside ? HalfSampleStep<true, false, true>(best, bx, by, open)
                             : HalfSampleStep<true, true, true>(best, bx, by, open);
          } else {
            success = inside ? HalfSampleStep<true, false, false>(best, bx, by, open)
                             : HalfSampleStep<true, true, false>(best, bx, by, open);
          }
        } else if (centreIsBest) {
          success = inside ? HalfSampleStep<false, false, true>(best, bx, by, open)
                           : HalfSampleStep<false, true, true>(best, bx, by, open);
        } else {
          success = inside ? HalfSampleStep<false, false, false>(best, bx, by, open)
                           : HalfSampleStep<false, true, false>(best, bx, by, open);
        }
      } else if constexpr (Frame) {
        success = inside ? WholeSampleStep<true, false>(best, bx, by, 1 << n, open)
                         : WholeSampleStep<true, true>(best, bx, by, 1 << n, open);
      } else {
        success = inside ? WholeSampleStep<false, false>(best, bx, by, 1 << n, open)
                         : WholeSampleStep<false, true>(best, bx, by, 1 << n, open);
      }
      if (success >= 0) {
        open = 15u & ~(1u << (success ^ 1));
        if (best.error < stopLevel) {
          end = WalkEnd::kStopLevel;
          break;
        }
        bx = best.x;
        by = best.y;
        continue;
      }
      if (n == 0) {
        end = HalfSamplesOnly ? WalkEnd::kSettled : WalkEnd::kOther;
        break;
      }
      --n;
      lowX -= 1 << n;
      endX += 1 << n;
      lowY -= 1 << n;
      endY += 1 << n;
      open = 15u;
      bx = even(best.x);
      by = even(best.y);
    }
    SetVector(tl->clusterVector16, best.x, best.y);
    tl->mbError = best.error;
    return end;
  }
  // A walk and the zero-vector fallback of a walk that did not reach the
  // stop level. True when the walk settled and the fallback left its
  // vector: every half-sample neighbour of the best then loses to it (the
  // last step measured them against the same best, the one it came from
  // had lost already, the bias being positive), so a half-sample walk
  // started there again, with no candidate taken in between, would end
  // after one step, where it began.
  // fellBack, when given, is set when the fallback put the zero vector
  // back: the error may then have risen since earlier candidates lost.
  template <bool Frame = true>
  bool WalkWithFallback(int n, int budget, int L, int zeroError, bool* fellBack = nullptr) {
    const WalkEnd end = n == 0 ? Walk<Frame, true>(0, budget, L) : Walk<Frame, false>(n, budget, L);
    if (end != WalkEnd::kStopLevel && tl->mbError >= 12800) {
      SetVector(tl->clusterVector16, kZero, kZero);
      tl->mbError = zeroError;
      if (fellBack != nullptr) *fellBack = true;
      return false;
    }
    return end == WalkEnd::kSettled;
  }
};

struct Vector {
  int x, y;
};
constexpr Vector kZeroVector{kZero, kZero};
// Both components compared at once: one comparison, no branch.
inline bool Same(Vector a, Vector b) {
  static_assert(sizeof(Vector) == sizeof(uint64_t), "two components, no padding");
  uint64_t x;
  uint64_t y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}
// A vector formed as one 8-byte value in a register: formed component by
// component, the compiler wrote the components to memory as 4-byte halves
// and read them back at once (to pass the pair, or to compare it in the
// candidate lists), which waits for the writes.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "x is the low half of a Vector's 8 bytes");
inline Vector Pair(int x, int y) {
  const uint64_t key = static_cast<uint32_t>(x) | static_cast<uint64_t>(static_cast<uint32_t>(y)) << 32;
  Vector v;
  std::memcpy(&v, &key, sizeof v);
  return v;
}
Vector MbVector(const MotionBlockStruct* r) { return Pair(r->clusterVector16[0], r->clusterVector16[1]); }
Vector SecondOf(const MotionBlockStruct* r) { return Pair(r->vx2, r->vy2); }
Vector Mean(Vector a, Vector b) { return Pair(MeanComponent(a.x, b.x), MeanComponent(a.y, b.y)); }

// The candidates of a list tested in turn while the best error is above L,
// each but those equal to an earlier one of the list or to one of `seen`,
// candidates tested before on this reference since its reset, at a bias no
// larger: the best error has only fallen since that one was tested, so a
// second test would not take it (it lost; or it was taken or was the best,
// and is the best still or lost to one below it by more than the bias; or
// it was not admitted). The zero vector and the neighbours' mean, tested first, are
// a neighbour's vector or the previous one about one time in four.
// Lists of fixed length, so the loops unroll: each candidate's comparisons
// with the earlier ones are then straight code.
template <size_t M, size_t N>
void TestEachWhileAbove(MacroblockTester& test, const Vector (&seen)[M], const Vector (&list)[N], int L) {
#pragma GCC unroll 8
  for (size_t i = 0; i < N; ++i) {
    if (test.Error() <= L) return;
    bool tested = false;
#pragma GCC unroll 8
    for (size_t j = 0; j < M; ++j) tested |= Same(seen[j], list[i]);
#pragma GCC unroll 8
    for (size_t j = 0; j < i; ++j) tested |= Same(list[j], list[i]);
    if (!tested) test.Test(list[i].x, list[i].y);
  }
}

struct MacroblockSearch {
  _CodecInstanceStruct* inst;
  Legality legality;
  SearchThresholds t;
  int S;
  BlockPredictionFn* blockPrediction;
  alignas(16) uint8_t buffer[256];
  // The buffer holds the current macroblock's 16x16 samples (the field
  // stage writes other things there): later stages fetch the block again
  // only when it is gone.
  bool bufferHoldsMacroblock = false;

  MacroblockSearch(_CodecInstanceStruct* instance, BlockPredictionFn* prediction)
      : inst(instance),
        legality(instance),
        t(ComputeSearchThresholds(instance)),
        S(instance->searchEffort == 0 ? 32 : 64),
        blockPrediction(prediction),
        buffer() {
    // The map stays as it is for the whole search of the frame.
    legality.PrepareRows();
  }

  void FetchMacroblock(int X, int Y) {
    if (bufferHoldsMacroblock) return;
    Get16x16Block(inst->srcY + static_cast<ptrdiff_t>(Y) * inst->width + X, buffer, inst->width);
    bufferHoldsMacroblock = true;
  }

  void FieldStage(MotionBlockStruct* tl, const MotionBlockStruct* left, const MotionBlockStruct* upper,
                  Vector R1, Vector R2, int X, int Y);
  void TwoReferenceStage(MotionBlockStruct* tl, Vector R1, Vector R2, int X, int Y);
  void MeanAdjustedStage(MotionBlockStruct* tl, int X, int Y);
  // tl: the macroblock's first record; recordRow: records a row.
  void Macroblock(int mbx, int mby, MotionBlockStruct* tl, ptrdiff_t recordRow, MotionBlockStruct* left,
                  MotionBlockStruct* upper);
  void PredictBlock(int bx, int by, int lumaOffset, MotionBlockStruct* record);
};

void MacroblockSearch::PredictBlock(int bx, int by, int lumaOffset, MotionBlockStruct* record) {
  const int cw = inst->colorFormat == 1 ? inst->width : inst->width / 2;
  const int chromaOffset = by * 4 * cw + bx * 4;
  blockPrediction(inst, bx, by, inst->reconY, inst->reconU, inst->reconV, lumaOffset, chromaOffset,
                  record);
}

void MacroblockSearch::Macroblock(int mbx, int mby, MotionBlockStruct* tl, ptrdiff_t recordRow,
                                  MotionBlockStruct* left, MotionBlockStruct* upper) {
  const int width = inst->width;
  const int L = t.L;
  const int X = 16 * mbx;
  const int Y = 16 * mby;
  MotionBlockStruct* others[3] = {tl + 1, tl + recordRow, tl + recordRow + 1};

  // 1. Reset.
  for (MotionBlockStruct* r : others) {
    r->secondVector = 0;
    r->obmcLuma = r->obmcChroma = 0;
  }
  tl->obmcLuma = tl->obmcChroma = 0;
  tl->clusterLevel = 1;
  tl->secondVector = 0;
  tl->refSelect = 0;

  // 2. The current macroblock.
  MacroblockTester test(&legality, tl, inst->refY, buffer, width, X, Y, false, L);
  test.Reset();
  bufferHoldsMacroblock = false;
  FetchMacroblock(X, Y);

  // 3. Zero vector.
  test.TestZeroAfterReset();
  tl->searchError = tl->mbError;
  const int zeroError = tl->searchError;
  if (tl->mbError > L) {
    // 4. Mean of the neighbours.
    const Vector mean = Mean(MbVector(left), MbVector(upper));
    const bool meanTaken = test.Test(mean.x, mean.y);
    if (inst->searchEffort < 0) {
      // 5. Minimal search.
      const Vector c = MbVector(tl);
      if (tl->mbError > L) {
        const Vector lv = MbVector(left);
        const Vector uv = MbVector(upper);
        TestEachWhileAbove(test, {kZeroVector, mean},
                           {lv, uv, Pair(uv.x, lv.y), Pair(lv.x, uv.y), Pair(tl->vx, tl->vy)}, L);
        if (tl->mbError > L) {
          const int d = tl->mbError > 2560 ? 16 : 4;
          test.Test(c.x - d, c.y);
          test.Test(c.x + d, c.y);
          test.Test(c.x, c.y - d);
          test.Test(c.x, c.y + d);
        }
      }
    } else {
      // 6. Full search on the first reference.
      if (!meanTaken && tl->mbError > L) test.WalkWithFallback(0, 16, L, zeroError);
      const Vector lv = MbVector(left);
      const Vector uv = MbVector(upper);
      // A fallback of the walk puts back the state the mean lost in.
      TestEachWhileAbove(test, {kZeroVector, mean}, {lv, uv, Pair(tl->vx, tl->vy)}, L);
      if (tl->mbError > L) test.WalkWithFallback(3, S, L, zeroError);
      const Vector R1 = MbVector(tl);
      const int E1 = tl->mbError;
      Vector R2{};
      const bool secondReference = inst->recycleIntraBlock == 0 && inst->fastMotionSearch == 0;
      // The second reference's search is left out when the first one's
      // error is within L: it would take the second reference only with an
      // error below E1 - L, that is below zero, so it would put the first
      // reference's vector and error back; and every later stage (field,
      // pair, mean-adjusted) leaves a block within L as it is, reading
      // nothing of R2.
      if (secondReference && E1 > L) {
        // The second reference, by the same tester (the first one's is not
        // needed again): a copy cost a hundred bytes moved a macroblock.
        MacroblockTester& second = test;
        second.reference = inst->ref2Y;
        second.Reset();
        second.TestZeroAfterReset();
        second.Test(mean.x, mean.y);
        bool fellBack = false;
        const bool settled = second.WalkWithFallback(0, S, L, zeroError, &fellBack);
        const int settledError = tl->mbError;
        // The fallback puts back the first reference's zero error, which
        // the mean may be below.
        TestEachWhileAbove(second, {kZeroVector, fellBack ? kZeroVector : mean}, {lv, uv, R1}, L);
        // A candidate taken lowers the error; without one a settled walk
        // would only settle again.
        if (tl->mbError > L && (!settled || tl->mbError != settledError)) second.WalkWithFallback(0, S, L, zeroError);
        R2 = MbVector(tl);
        const int E2 = tl->mbError;
        if (static_cast<int64_t>(E2) + L < E1) {
          tl->refSelect = 1;
          tl->secondVector = 0;
        } else {
          SetVector(tl->clusterVector16, R1.x, R1.y);
          tl->mbError = E1;
        }
      } else if (!secondReference) {
        R2 = SecondOf(tl);
      }
      // The field stage's own first tests, here: it is a call of many
      // registers saved and restored, and most macroblocks stop there.
      // Field mode is taken only when the two field errors plus
      // min(4L, 256) (at least L) are below the block's error: a block
      // within that bias keeps its mode whatever the fields would give.
      if (inst->searchEffort != 0 && inst->fieldSearchEnabled != 0 && tl->mbError > std::min(4 * L, 256) &&
          (left->secondVector != 0 || upper->secondVector != 0 || CheckBlockInterlaced(buffer) != 0)) {
        FieldStage(tl, left, upper, R1, R2, X, Y);
      }
      TwoReferenceStage(tl, R1, R2, X, Y);
      MeanAdjustedStage(tl, X, Y);
    }
  }

  // Finish.
  if (tl->mbError >= kSearchIllegalError) {
    tl->mbError = tl->searchError;
    SetVector(tl->clusterVector16, kZero, kZero);
    tl->refSelect = 0;
    tl->secondVector = 0;
  }
  // The record's four vector components (vx, vy, vx2, vy2, side by side)
  // taken once, as one 8-byte value: field by field, each store to a
  // record had the compiler read the first record's fields again. The
  // value is put together in registers: read back from the record right
  // after its two halves were written, it waited for the writes.
  static_assert(offsetof(MotionBlockStruct, vy) == offsetof(MotionBlockStruct, vx) + 2 &&
                    offsetof(MotionBlockStruct, vx2) == offsetof(MotionBlockStruct, vx) + 4 &&
                    offsetof(MotionBlockStruct, vy2) == offsetof(MotionBlockStruct, vx) + 6,
                "the four vector components lie side by side");
  uint32_t first;
  std::memcpy(&first, tl->clusterVector16, sizeof first);
  uint32_t second;
  if (tl->secondVector == 0 && tl->refSelect == 0) {
    second = first;
  } else {
    std::memcpy(&second, &tl->vx2, sizeof second);
  }
  const uint64_t vectors = first | static_cast<uint64_t>(second) << 32;
  std::memcpy(&tl->vx, &vectors, sizeof vectors);
  const uint8_t secondVector = tl->secondVector;
  const uint8_t refSelect = tl->refSelect;
  for (MotionBlockStruct* r : others) {
    std::memcpy(&r->vx, &vectors, sizeof vectors);
    r->secondVector = secondVector;
    r->refSelect = refSelect;
    r->clusterLevel = 0;
  }
}

void MacroblockSearch::FieldStage(MotionBlockStruct* tl, const MotionBlockStruct* left,
                                  const MotionBlockStruct* upper, Vector R1, Vector R2, int X, int Y) {
  // Called only when field mode may be searched: the search effort and the
  // field search are on, the error is above min(4L, 256) (the bias field
  // mode must win by), and a neighbour holds a field pair or the
  // macroblock looks interlaced (Macroblock() tests it).
  const int L = t.L;
  const int width = inst->width;
  // The 16x16 state, restored unless field mode wins.
  const Vector keptVector = MbVector(tl);
  const int keptError = tl->mbError;
  const uint8_t keptTwo = tl->secondVector;
  const uint8_t keptRef = tl->refSelect;
  const Vector keptSecond = SecondOf(tl);
  const int zeroError = tl->searchError;

  MacroblockTester test(&legality, tl, inst->refY, buffer, width, X, Y, true, L);
  // Top field: rows 0, 2, ..., 14.
  bufferHoldsMacroblock = false;
  Get16x8Block(inst->srcY + static_cast<ptrdiff_t>(Y) * width + X, buffer, 2 * width);
  test.Reset();
  test.TestWith(kZero, kZero, 0);
  const Vector meanFirst = Mean(MbVector(left), MbVector(upper));
  TestEachWhileAbove(test, {kZeroVector}, {R1, R2, meanFirst}, L);
  if (tl->mbError > L) test.WalkWithFallback<false>(3, S, L, zeroError);
  const Vector top = MbVector(tl);
  const int topError = tl->mbError;

  // Bottom field: rows 1, 3, ..., 15; vectors measured from row Y as well.
  Get16x8Block(inst->srcY + static_cast<ptrdiff_t>(Y + 1) * width + X, buffer, 2 * width);
  test.Reset();
  test.TestWith(kZero, kZero, 0);
  const Vector meanSecond = Mean(SecondOf(left), SecondOf(upper));
  TestEachWhileAbove(test, {kZeroVector}, {R2, R1, meanSecond, top}, L);
  if (tl->mbError > L) test.WalkWithFallback<false>(3, S, L, zeroError);
  const Vector bottom = MbVector(tl);
  const int bottomError = tl->mbError;

  if (static_cast<int64_t>(topError) + bottomError + std::min(4 * L, 256) < keptError) {
    SetVector(tl->clusterVector16, top.x, top.y);
    tl->vx2 = static_cast<int16_t>(bottom.x);
    tl->vy2 = static_cast<int16_t>(bottom.y);
    tl->secondVector = 1;
    tl->refSelect = 0;
    tl->mbError = topError + bottomError;
  } else {
    SetVector(tl->clusterVector16, keptVector.x, keptVector.y);
    tl->mbError = keptError;
    tl->secondVector = keptTwo;
    tl->refSelect = keptRef;
    tl->vx2 = static_cast<int16_t>(keptSecond.x);
    tl->vy2 = static_cast<int16_t>(keptSecond.y);
  }
}

void MacroblockSearch::TwoReferenceStage(MotionBlockStruct* tl, Vector R1, Vector R2, int X, int Y) {
  if (inst->recycleIntraBlock != 0 || inst->fastMotionSearch != 0) return;
  const int width = inst->width;
  const int bias = 4 * t.L;
  // A pair is kept only when its error + bias is below the block's error,
  // and no error is below zero: a block already within the bias keeps its
  // mode whatever the pair search would find.
  if (tl->mbError <= bias) return;
  FetchMacroblock(X, Y);
  int p1x = R1.x, p1y = R1.y, p2x = R2.x, p2y = R2.y;
  const int r = FindInterpolatedError(inst->refY, inst->ref2Y, width, inst->height, tl, buffer, X, Y,
                                      &p1x, &p1y, &p2x, &p2y, bias);
  if (static_cast<int64_t>(r) + bias < tl->mbError) {
    tl->refSelect = 1;
    tl->secondVector = 1;
    SetVector(tl->clusterVector16, p1x, p1y);
    tl->vx2 = static_cast<int16_t>(p2x);
    tl->vy2 = static_cast<int16_t>(p2y);
    tl->mbError = r + bias;
  }
}

void MacroblockSearch::MeanAdjustedStage(MotionBlockStruct* tl, int X, int Y) {
  if (inst->searchEffort == 0) return;
  if (tl->secondVector == 1 && tl->refSelect == 1) return;
  const int L = t.L;
  if (tl->mbError <= L) return;
  if (tl->secondVector == 0 && tl->clusterVector16[0] == kZero && tl->clusterVector16[1] == kZero) return;
  const int width = inst->width;
  const uint8_t* R = (tl->refSelect == 1 && inst->recycleIntraBlock == 0) ? inst->ref2Y : inst->refY;
  const ptrdiff_t at = static_cast<ptrdiff_t>(Y) * width + X;
  const int bias = tl->secondVector == 1 ? 0 : L;
  if (!legality.Legal(X, Y, kZero, kZero, 16)) return;
  // Taken when e <= kErrorCap and e + bias < mbError, that is e below the
  // limit; no error is below zero, so a limit of 0 or less takes nothing.
  // The error stops being measured once its rows reach the limit (almost
  // every block keeps its mode).
  const int limit = std::min(tl->mbError - bias, kErrorCap + 1);
  if (limit <= 0) return;
  FetchMacroblock(X, Y);
  const int e = GetMeanAdjustedError16x16(R + at, buffer, width, 16, limit);
  if (e < limit) {
    SetVector(tl->clusterVector16, kZero, kZero);
    tl->mbError = e;
    tl->secondVector = 0;
  }
}

// The source rows of a macroblock are read from memory the first time the
// search fetches them (the frame arrived long enough ago to leave the
// cache), and sixteen row streams are more than the hardware prefetcher
// follows: each macroblock asks, four of its sixteen rows in turn, for the
// line 64 samples ahead, so over four macroblocks every row's next line is
// asked for once. Near the right edge it asks for the first lines of the
// macroblock row below instead; in the last row, for its own lines.
constexpr int kSourceLookAhead = 64;

[[gnu::always_inline]] inline void AskForSourceAhead(const uint8_t* source, int width, int height, int mbx,
                                                     int mby) {
  const int row = 16 * mby + 4 * (mbx & 3);
  const int ahead = 16 * mbx + kSourceLookAhead;
  const uint8_t* line;
  if (ahead < width) {
    line = source + static_cast<ptrdiff_t>(row) * width + ahead;
  } else if (16 * mby + 32 <= height) {
    line = source + static_cast<ptrdiff_t>(row + 16) * width + (ahead - width);
  } else {
    line = source + static_cast<ptrdiff_t>(row) * width + 16 * mbx;
  }
  __builtin_prefetch(line);
  __builtin_prefetch(line + width);
  __builtin_prefetch(line + 2 * width);
  __builtin_prefetch(line + 3 * width);
}

// The reference rows are read the first time a walk reaches them as well:
// the zero vector and the whole-sample candidates of the next macroblocks
// missed the cache (their whole-sample error took twice the share of the
// time that it took of the instructions).
// The walks read four samples above and below the macroblock, so each
// macroblock asks, six of those 24 rows in turn, for the line two lines
// ahead (128 samples); near the right edge, for the first lines of the
// macroblock row below.
constexpr int kReferenceLookAhead = 128;
constexpr int kReferenceRowsAsked = 6;

[[gnu::always_inline]] inline void AskForReferenceAhead(const uint8_t* plane, int width, int height, int mbx,
                                                        int mby) {
  int row = 16 * mby - 4 + kReferenceRowsAsked * (mbx & 3);
  int ahead = 16 * mbx + kReferenceLookAhead;
  if (ahead >= width) {
    row += 16;
    ahead -= width;
  }
  row = std::clamp(row, 0, height - kReferenceRowsAsked);
  const uint8_t* line = plane + static_cast<ptrdiff_t>(row) * width + ahead;
  for (int k = 0; k < kReferenceRowsAsked; ++k) __builtin_prefetch(line + static_cast<ptrdiff_t>(k) * width);
}

// The records a macroblock reads above it and writes in its own two rows
// were last touched a frame ago, and the first reads and writes of them
// waited for memory: each macroblock asks for those of the macroblock two
// ahead (the row above to read, its own two to write). The addresses are
// worked out as integers: at the row's ends they lie outside the records,
// which a fetch that is only asked for never reads.
constexpr ptrdiff_t kRecordsAhead = 4;

[[gnu::always_inline]] inline void AskForRecordsAhead(const MotionBlockStruct* tl, ptrdiff_t recordRow) {
  constexpr uintptr_t kRecord = sizeof(MotionBlockStruct);
  const uintptr_t at = reinterpret_cast<uintptr_t>(tl) + kRecordsAhead * kRecord;
  const uintptr_t rowBytes = static_cast<uintptr_t>(recordRow) * kRecord;
  __builtin_prefetch(reinterpret_cast<const void*>(at - 2 * rowBytes));
  __builtin_prefetch(reinterpret_cast<const void*>(at), 1);
  __builtin_prefetch(reinterpret_cast<const void*>(at + kRecord), 1);
  __builtin_prefetch(reinterpret_cast<const void*>(at + rowBytes), 1);
  __builtin_prefetch(reinterpret_cast<const void*>(at + rowBytes + kRecord), 1);
}

}  // namespace

int MVSearchLoopFast16x16_half(_CodecInstanceStruct* instance, int firstRow, int endRow,
                               BlockPredictionFn* blockPrediction) {
  if (firstRow >= endRow) return 0;
  MacroblockSearch search(instance, blockPrediction);
  // The dummy neighbour of a band's first macroblock.
  MotionBlockStruct dummy{};
  SetVector(dummy.clusterVector16, kZero, kZero);
  dummy.vx2 = kZero;
  dummy.vy2 = kZero + 2;
  dummy.clusterLevel = 1;
  dummy.secondVector = 1;
  dummy.mbError = 0;
  const int width = instance->width;
  const int columns = width >> 4;
  const bool predict = instance->fastPrediction != 0 && blockPrediction != nullptr;
  // The second reference is searched only in this case (Macroblock()).
  const bool secondReference = instance->recycleIntraBlock == 0 && instance->fastMotionSearch == 0;
  // The records, as motion_search::RecordAt() finds them, worked out once:
  // the search's stores through record pointers would have the instance's
  // fields read again for each.
  const ptrdiff_t recordRow = width / 8;
  for (int mby = firstRow; mby < endRow; ++mby) {
    MotionBlockStruct* const rowRecords = motion_search::RecordAt(instance, 0, 2 * mby);
    for (int mbx = 0; mbx < columns; ++mbx) {
      MotionBlockStruct* const tl = rowRecords + 2 * mbx;
      MotionBlockStruct* upper;
      MotionBlockStruct* left;
      if (mby == firstRow) {
        left = mbx > 0 ? tl - 2 : &dummy;
        upper = left;
      } else {
        upper = tl - 2 * recordRow;
        left = mbx > 0 ? tl - 2 : upper;
      }
      AskForRecordsAhead(tl, recordRow);
      AskForSourceAhead(instance->srcY, width, instance->height, mbx, mby);
      AskForReferenceAhead(instance->refY, width, instance->height, mbx, mby);
      if (secondReference) AskForReferenceAhead(instance->ref2Y, width, instance->height, mbx, mby);
      search.Macroblock(mbx, mby, tl, recordRow, left, upper);
      if (predict) {
        const int offset = 16 * mby * width + 16 * mbx;
        search.PredictBlock(2 * mbx, 2 * mby, offset, tl);
        search.PredictBlock(2 * mbx + 1, 2 * mby, offset + 8, tl + 1);
      }
    }
    if (predict) {
      MotionBlockStruct* const lower = rowRecords + recordRow;
      for (int mbx = 0; mbx < columns; ++mbx) {
        const int offset = (2 * mby + 1) * 8 * width + 16 * mbx;
        search.PredictBlock(2 * mbx, 2 * mby + 1, offset, lower + 2 * mbx);
        search.PredictBlock(2 * mbx + 1, 2 * mby + 1, offset + 8, lower + 2 * mbx + 1);
      }
    }
  }
  return 0;
}

int MVSearchLoopFast16x16(_CodecInstanceStruct* instance, BlockPredictionFn* blockPrediction) {
  const int height = instance->height;
  const int R = height >> 4;
  const int mode = instance->multipleCPU;
  auto band = [&](int first, int end) { MVSearchLoopFast16x16_half(instance, first, end, blockPrediction); };
  if (mode == 0) {
    band(0, R);
  } else if (mode < 4) {  // 1 to 3, or negative: top half first
    band(0, height >> 5);
    band(height >> 5, R);
  } else if (mode < 8) {  // quarters from the bottom up
    band((3 * R) >> 2, R);
    band(height >> 5, (3 * R) >> 2);
    band(height >> 6, height >> 5);
    band(0, height >> 6);
  } else {  // eighths from the top down
    band(0, height >> 7);
    band(height >> 7, height >> 6);
    band(height >> 6, (6 * R) >> 4);
    band((6 * R) >> 4, height >> 5);
    band(height >> 5, (10 * R) >> 4);
    band((10 * R) >> 4, (12 * R) >> 4);
    band((12 * R) >> 4, (14 * R) >> 4);
    band((14 * R) >> 4, R);
  }
  return R * (instance->width >> 4);
}
