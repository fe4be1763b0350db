// Test scaffolding of the motion search: a set-up compressor instance in an
// arena of its own, smooth textures (blurred noise), pictures made from a
// texture with a vector by the luma half-sample rule, and fake error
// kernels that tests install behind the dispatch tables to script errors.
#ifndef TESTS_CODEC_MOTION_SEARCH_FIXTURE_H
#define TESTS_CODEC_MOTION_SEARCH_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "codec/codec_arena.h"
#include "codec/codec_instance.h"
#include "codec/motion_search.h"
#include "motion/block_error_kernels.h"
#include "motion/halfpel_kernels.h"
#include "motion/region_error_kernels.h"

namespace search_test {

// A texture larger than the picture: Gaussian-blurred uniform noise with
// its contrast stretched, so that every shift of a block changes its error
// smoothly and no two places look alike.
class Texture {
 public:
  Texture(int width, int height, uint32_t seed, double sigma = 2.0)
      : width_(width), height_(height), samples_(static_cast<size_t>(width) * height) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(0.0, 255.0);
    std::vector<double> a(samples_.size());
    for (double& v : a) v = noise(rng);
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> kernel(2 * radius + 1);
    double total = 0;
    for (int k = -radius; k <= radius; ++k) total += kernel[k + radius] = std::exp(-k * k / (2 * sigma * sigma));
    for (double& k : kernel) k /= total;
    std::vector<double> b(a.size());
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        double s = 0;
        for (int k = -radius; k <= radius; ++k) s += kernel[k + radius] * a[y * width + std::clamp(x + k, 0, width - 1)];
        b[y * width + x] = s;
      }
    }
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        double s = 0;
        for (int k = -radius; k <= radius; ++k) s += kernel[k + radius] * b[std::clamp(y + k, 0, height - 1) * width + x];
        samples_[y * width + x] = static_cast<uint8_t>(std::clamp((s - 127.5) * 5.0 + 128.0, 0.0, 255.0));
      }
    }
  }
  int At(int x, int y) const {
    return samples_[std::clamp(y, 0, height_ - 1) * width_ + std::clamp(x, 0, width_ - 1)];
  }
  // The sample that a prediction with the biased half-sample vector (vx,
  // vy) gives at (x, y): whole part, then the average with the left and/or
  // upper neighbour, the diagonal as the average of two horizontal averages.
  int Predict(int x, int y, int vx, int vy) const {
    const int hx = vx & 1;
    const int hy = vy & 1;
    const int xp = x + (vx >> 1) - 2048 + hx;
    const int yp = y + (vy >> 1) - 2048 + hy;
    auto row = [&](int r) { return hx ? (At(xp - 1, r) + At(xp, r) + 1) >> 1 : At(xp, r); };
    return hy ? (row(yp - 1) + row(yp) + 1) >> 1 : row(yp);
  }
  // Fills a plane of width x height with the texture seen from (ox, oy)
  // moved by the vector (vx, vy).
  void Render(uint8_t* plane, int width, int height, int ox, int oy, int vx = 4096, int vy = 4096) const {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) plane[y * width + x] = static_cast<uint8_t>(Predict(ox + x, oy + y, vx, vy));
    }
  }

 private:
  int width_, height_;
  std::vector<uint8_t> samples_;
};

// A compressor instance of the given size, set up as the pipeline does.
class SearchInstance {
 public:
  SearchInstance(int width, int height, int colorFormat = 0)
      : arena_(CodecMapArena(CodecGetCompressorMemory(width, height, colorFormat))) {
    inst_ = CodecCreateInstance(arena_, colorFormat);
    ok_ = inst_ != nullptr && CodecInitCompressor(inst_, width, height) == 1;
    if (ok_) {
      inst_->quant = 20;
      inst_->bitrate = 4000;
      inst_->fps = 25.0f;
      inst_->searchEffort = 1;
      inst_->budget = 0;
    }
  }
  ~SearchInstance() { CodecUnmapArena(arena_); }
  SearchInstance(const SearchInstance&) = delete;
  SearchInstance& operator=(const SearchInstance&) = delete;

  bool ok() const { return ok_; }
  _CodecInstanceStruct* operator->() const { return inst_; }
  _CodecInstanceStruct* get() const { return inst_; }
  int width() const { return inst_->width; }
  int height() const { return inst_->height; }
  MotionBlockStruct& Block(int bx, int by) const { return inst_->motionBlocks[by * (inst_->width / 8) + bx]; }
  MotionBlockStruct& Macroblock(int mbx, int mby) const { return Block(2 * mbx, 2 * mby); }
  MotionBlockStruct& Region(int rx, int ry) const { return Block(4 * rx, 4 * ry); }
  int Threshold() const { return ComputeSearchThresholds(inst_).L; }
  std::vector<uint8_t> Records() const {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(inst_->motionBlocks);
    return std::vector<uint8_t>(p, p + sizeof(MotionBlockStruct) * (inst_->width / 8) * (inst_->height / 8));
  }
  // Clears the flags of every record as the frame coder does before a
  // predicted frame's first search.
  void ResetFlags() const {
    for (int i = 0; i < (inst_->width / 8) * (inst_->height / 8); ++i) {
      MotionBlockStruct& r = inst_->motionBlocks[i];
      r.secondVector = 0;
      r.refSelect = 0;
      r.obmcLuma = r.obmcChroma = 0;
    }
  }

 private:
  CodecMemoryArena* arena_;
  _CodecInstanceStruct* inst_ = nullptr;
  bool ok_ = false;
};

// Swaps a dispatch pointer for the lifetime of the object.
template <typename Fn>
class PointerSwap {
 public:
  PointerSwap(Fn** slot, Fn* replacement) : slot_(slot), saved_(*slot) { *slot = replacement; }
  ~PointerSwap() { *slot_ = saved_; }
  PointerSwap(const PointerSwap&) = delete;
  PointerSwap& operator=(const PointerSwap&) = delete;

 private:
  Fn** slot_;
  Fn* saved_;
};

// The walk's half-sample step (HalfSampleStep16x16) with each neighbour
// measured through getErrUpTo16x16, so that a test which scripts that
// table scripts the steps too.
inline int HalfStepThroughTable(const uint8_t* base, const uint8_t* target, int referenceStride, int targetStride,
                                int parity, int limit, int bias, unsigned mask, int* error) {
  return HalfSampleStepWith(getErrUpTo16x16, base, target, referenceStride, targetStride, parity, limit, bias, mask,
                            error);
}

// Scripted errors: every error kernel of a table answers the value the
// test set, whatever the vector (the blocks are still read).
struct ScriptedErrors {
  static inline int error16x16 = 0;
  // When not negative: the mean-adjusted macroblock's error
  // (GetMeanAdjustedError16x16); else that kernel answers error16x16.
  static inline int adjusted16x16 = -1;
  static inline int fieldTop = 0;     // 16x8 error of a target whose first sample is kTopMark
  static inline int fieldBottom = 0;  // any other 16x8 target
  static inline int pair = 0;
  static inline int block8x8 = 0;
  static constexpr uint8_t kTopMark = 10;
  static constexpr uint8_t kOtherMark = 20;

  static int Error16x16(const uint8_t*, const uint8_t*, int, int) { return error16x16; }
  // The whole-sample 16x16 error up to a limit answers the whole error, as
  // a limit above it would.
  static int Error16x16UpTo(const uint8_t* reference, const uint8_t* target, int referenceStride, int targetStride,
                            int) {
    return Error16x16(reference, target, referenceStride, targetStride);
  }
  // Like the limited whole-sample error, the whole error.
  static int MeanAdjusted16x16(const uint8_t*, const uint8_t*, int, int, int) {
    return adjusted16x16 >= 0 ? adjusted16x16 : error16x16;
  }
  static int Error16x8(const uint8_t*, const uint8_t* target, int, int) {
    return target[0] == kTopMark ? fieldTop : fieldBottom;
  }
  static int Pair(const uint8_t*, const uint8_t*, const uint8_t*) { return pair; }
  static int PairInPlace(const uint8_t*, const uint8_t*, const uint8_t*, int, int, int) { return pair; }
  static void PairNeighbours(const uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int* errors) {
    for (int n = 0; n < 4; ++n) errors[n] = pair;
  }
  static int Block(const uint8_t*, const uint8_t*) { return block8x8; }
  static int BlockInPlace(const uint8_t*, const uint8_t*, int, int) { return block8x8; }
  // A whole 32x32 region: its sixteen 8x8 blocks, whatever the limit.
  static int Region(const uint8_t*, const uint8_t*, int, int, int) { return 16 * block8x8; }
  static void Quarters(const uint8_t*, const uint8_t*, int, int, int errors[4]) {
    for (int q = 0; q < 4; ++q) errors[q] = block8x8;
  }
};

// Installs the scripted error kernels behind every table and pointer the
// searches measure with; restores the real ones when it goes.
class ScriptedKernels {
 public:
  ScriptedKernels() {
    for (int k = 0; k < 4; ++k) {
      saved16_[k] = getErrBlock16x16[k];
      saved168_[k] = getErrBlock16x8[k];
      saved88_[k] = getErrBlock8x8[k];
      savedUpTo16_[k] = getErrUpTo16x16[k];
      getErrBlock16x16[k] = ScriptedErrors::Error16x16;
      getErrUpTo16x16[k] = ScriptedErrors::Error16x16UpTo;
      getErrBlock16x8[k] = ScriptedErrors::Error16x8;
      getErrBlock8x8[k] = ScriptedErrors::BlockInPlace;
      savedRegion_[k] = getRegionError32x32[k];
      getRegionError32x32[k] = ScriptedErrors::Region;
    }
    savedHalfStep_ = HalfSampleStep16x16;
    HalfSampleStep16x16 = HalfStepThroughTable;
    savedWhole_ = GetWholeError16x16;
    GetWholeError16x16 = ScriptedErrors::Error16x16UpTo;
    savedQuarters_ = GetQuarterErrors16x16;
    GetQuarterErrors16x16 = ScriptedErrors::Quarters;
    savedMeanAdjusted_ = GetMeanAdjustedError16x16;
    GetMeanAdjustedError16x16 = ScriptedErrors::MeanAdjusted16x16;
    savedPair_ = GetInterpolatedError;
    savedPairInPlace_ = GetPairError16x16;
    savedPairNeighbours_ = GetPairNeighbourErrors16x16;
    saved8_ = Get8x8in8x8Error;
    GetInterpolatedError = ScriptedErrors::Pair;
    GetPairError16x16 = ScriptedErrors::PairInPlace;
    GetPairNeighbourErrors16x16 = ScriptedErrors::PairNeighbours;
    Get8x8in8x8Error = ScriptedErrors::Block;
  }
  ~ScriptedKernels() {
    for (int k = 0; k < 4; ++k) {
      getErrBlock16x16[k] = saved16_[k];
      getErrBlock16x8[k] = saved168_[k];
      getErrBlock8x8[k] = saved88_[k];
      getErrUpTo16x16[k] = savedUpTo16_[k];
      getRegionError32x32[k] = savedRegion_[k];
    }
    HalfSampleStep16x16 = savedHalfStep_;
    GetWholeError16x16 = savedWhole_;
    GetQuarterErrors16x16 = savedQuarters_;
    GetMeanAdjustedError16x16 = savedMeanAdjusted_;
    GetInterpolatedError = savedPair_;
    GetPairError16x16 = savedPairInPlace_;
    GetPairNeighbourErrors16x16 = savedPairNeighbours_;
    Get8x8in8x8Error = saved8_;
  }
  ScriptedKernels(const ScriptedKernels&) = delete;
  ScriptedKernels& operator=(const ScriptedKernels&) = delete;

 private:
  InterpolateErrorFn* saved16_[4];
  InterpolateErrorFn* saved168_[4];
  InterpolateErrorFn* saved88_[4];
  LimitedErrorFn* savedUpTo16_[4];
  RegionErrorFn* savedRegion_[4];
  HalfStepFn* savedHalfStep_;
  LimitedErrorFn* savedWhole_;
  QuarterErrorsFn* savedQuarters_;
  LimitedErrorFn* savedMeanAdjusted_;
  InterpolatedErrorFn* savedPair_;
  PairErrorFn* savedPairInPlace_;
  PairNeighboursFn* savedPairNeighbours_;
  BlockPairErrorFn* saved8_;
};

}  // namespace search_test

#endif  // TESTS_CODEC_MOTION_SEARCH_FIXTURE_H
