// Motion search of one 1920x1088 P frame of a panning sequence,
// single-threaded, in macroblocks per second: the macroblock search alone
// at each search effort, with and without the fast mode, and the whole
// search order of a frame (split and region passes driven by a fixed
// motion-section size).
//
// The sequence: a texture with detail at several scales (blurred noise of
// three widths, like the falling spectrum of natural pictures), seen by a
// camera panning 2.5 samples right and 1 sample up per frame, each frame
// box-filtered from a twice-as-large picture (so half-sample moves are not
// exactly the codec's own averaging) and given a little sensor noise.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "codec/approximation.h"
#include "codec/codec_arena.h"
#include "codec/codec_instance.h"
#include "codec/motion_search.h"
#include "motion/block_error_kernels.h"
#include "motion/halfpel_kernels.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1088;
constexpr int kMacroblocks = (kWidth / 16) * (kHeight / 16);

// Twice-resolution texture, large enough for three frames of panning.
class PanningScene {
 public:
  PanningScene() : w_(2 * kWidth + 64), h_(2 * kHeight + 64), texture_(static_cast<size_t>(w_) * h_) {
    std::vector<float> sum(texture_.size(), 0.0f);
    std::mt19937 rng(2024);
    const float sigmas[3] = {1.5f, 5.0f, 16.0f};
    const float weights[3] = {0.35f, 0.4f, 0.6f};
    for (int octave = 0; octave < 3; ++octave) {
      std::normal_distribution<float> noise(0.0f, 1.0f);
      std::vector<float> a(texture_.size());
      for (float& v : a) v = noise(rng);
      Blur(a, sigmas[octave]);
      float spread = 0;
      for (float v : a) spread += v * v;
      spread = std::sqrt(spread / a.size());
      for (size_t i = 0; i < a.size(); ++i) sum[i] += weights[octave] * a[i] / spread;
    }
    for (size_t i = 0; i < sum.size(); ++i) {
      texture_[i] = static_cast<uint8_t>(std::clamp(128.0f + 40.0f * sum[i], 0.0f, 255.0f));
    }
  }

  // Frame k of the pan: the texture from (5k, 64 - 2k) in its own samples,
  // box-filtered 2x2, plus noise of at most 2.
  void Frame(int k, uint8_t* plane) const {
    std::mt19937 rng(77 + k);
    std::uniform_int_distribution<int> noise(-2, 2);
    const int ox = 5 * k;
    const int oy = 64 - 2 * k;
    for (int y = 0; y < kHeight; ++y) {
      const uint8_t* r0 = texture_.data() + static_cast<size_t>(oy + 2 * y) * w_ + ox;
      const uint8_t* r1 = r0 + w_;
      for (int x = 0; x < kWidth; ++x) {
        const int v = (r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1] + 2) / 4 + noise(rng);
        plane[y * kWidth + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
    }
  }

 private:
  void Blur(std::vector<float>& a, float sigma) const {
    const int radius = static_cast<int>(std::ceil(2.5f * sigma));
    std::vector<float> kernel(2 * radius + 1);
    float total = 0;
    for (int k = -radius; k <= radius; ++k) total += kernel[k + radius] = std::exp(-k * k / (2 * sigma * sigma));
    for (float& k : kernel) k /= total;
    std::vector<float> b(a.size());
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) {
        float s = 0;
        for (int k = -radius; k <= radius; ++k) s += kernel[k + radius] * a[y * w_ + std::clamp(x + k, 0, w_ - 1)];
        b[y * w_ + x] = s;
      }
    }
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) {
        float s = 0;
        for (int k = -radius; k <= radius; ++k) s += kernel[k + radius] * b[std::clamp(y + k, 0, h_ - 1) * w_ + x];
        a[y * w_ + x] = s;
      }
    }
  }

  int w_, h_;
  std::vector<uint8_t> texture_;
};

// A compressor instance holding frame 2 of the pan as the current picture,
// frames 1 and 0 as its references, and the motion records that the search
// of frame 1 left (the temporal candidates of frame 2).
class Setup {
 public:
  Setup() : arena_(CodecMapArena(CodecGetCompressorMemory(kWidth, kHeight, 0))) {
    inst_ = CodecCreateInstance(arena_, 0);
    CodecInitCompressor(inst_, kWidth, kHeight);
    inst_->quant = 30;
    inst_->bitrate = 8000;
    inst_->fps = 25.0f;
    inst_->searchEffort = 1;
    static const PanningScene scene;
    scene.Frame(0, inst_->ref2Y);
    scene.Frame(0, inst_->refY);
    scene.Frame(1, inst_->srcY);
    MVSearchLoopFast16x16(inst_);
    scene.Frame(1, inst_->refY);
    scene.Frame(2, inst_->srcY);
    std::memset(inst_->srcU, 128, kWidth * kHeight / 4);
    std::memset(inst_->srcV, 128, kWidth * kHeight / 4);
    records_.assign(inst_->motionBlocks, inst_->motionBlocks + kMacroblocks * 4);
  }
  ~Setup() { CodecUnmapArena(arena_); }
  _CodecInstanceStruct* instance() const { return inst_; }
  void RestoreRecords() const { std::copy(records_.begin(), records_.end(), inst_->motionBlocks); }

 private:
  CodecMemoryArena* arena_;
  _CodecInstanceStruct* inst_ = nullptr;
  std::vector<MotionBlockStruct> records_;
};

const Setup& SharedSetup() {
  static const Setup setup;
  return setup;
}

void Report(benchmark::State& state) {
  state.counters["macroblocks/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kMacroblocks, benchmark::Counter::kIsRate);
}

// Arguments: search effort, fast mode.
void BM_MacroblockSearch(benchmark::State& state) {
  const Setup& setup = SharedSetup();
  _CodecInstanceStruct* inst = setup.instance();
  inst->searchEffort = static_cast<int>(state.range(0));
  inst->fastMotionSearch = static_cast<int>(state.range(1));
  for (auto _ : state) {
    state.PauseTiming();
    setup.RestoreRecords();
    state.ResumeTiming();
    benchmark::DoNotOptimize(MVSearchLoopFast16x16(inst));
  }
  Report(state);
}
BENCHMARK(BM_MacroblockSearch)
    ->ArgNames({"effort", "fast"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({-1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

// Kernel calls per macroblock of the full macroblock search: counting
// wrappers forward to the installed kernels (one iteration; the counts, not
// the time, are the result).
struct CallCounts {
  static inline InterpolateErrorFn* error16[4];
  static inline InterpolateErrorFn* error16x8[4];
  static inline InterpolateFn* predict16[4];
  static inline InterpolatedErrorFn* pair;
  static inline long frameErrors = 0, fieldErrors = 0, pairPredictions = 0, pairErrors = 0;
  template <int k>
  static int Error16(const uint8_t* r, const uint8_t* t, int rs, int ts) {
    ++frameErrors;
    return error16[k](r, t, rs, ts);
  }
  template <int k>
  static int Error16x8(const uint8_t* r, const uint8_t* t, int rs, int ts) {
    ++fieldErrors;
    return error16x8[k](r, t, rs, ts);
  }
  template <int k>
  static void Predict16(const uint8_t* r, uint8_t* d, int rs, int ds) {
    ++pairPredictions;
    predict16[k](r, d, rs, ds);
  }
  static int Pair(const uint8_t* t, const uint8_t* a, const uint8_t* b) {
    ++pairErrors;
    return pair(t, a, b);
  }
};

void BM_MacroblockSearchKernelCalls(benchmark::State& state) {
  const Setup& setup = SharedSetup();
  _CodecInstanceStruct* inst = setup.instance();
  inst->searchEffort = 1;
  inst->fastMotionSearch = 0;
  InterpolateErrorFn* const wrapped16[4] = {CallCounts::Error16<0>, CallCounts::Error16<1>, CallCounts::Error16<2>,
                                            CallCounts::Error16<3>};
  InterpolateErrorFn* const wrapped16x8[4] = {CallCounts::Error16x8<0>, CallCounts::Error16x8<1>,
                                              CallCounts::Error16x8<2>, CallCounts::Error16x8<3>};
  InterpolateFn* const wrappedPredict[4] = {CallCounts::Predict16<0>, CallCounts::Predict16<1>,
                                            CallCounts::Predict16<2>, CallCounts::Predict16<3>};
  for (int k = 0; k < 4; ++k) {
    CallCounts::error16[k] = getErrBlock16x16[k];
    CallCounts::error16x8[k] = getErrBlock16x8[k];
    CallCounts::predict16[k] = getBlock16x16[k];
    getErrBlock16x16[k] = wrapped16[k];
    getErrBlock16x8[k] = wrapped16x8[k];
    getBlock16x16[k] = wrappedPredict[k];
  }
  CallCounts::pair = GetInterpolatedError;
  GetInterpolatedError = CallCounts::Pair;
  CallCounts::frameErrors = CallCounts::fieldErrors = CallCounts::pairPredictions = CallCounts::pairErrors = 0;
  for (auto _ : state) {
    setup.RestoreRecords();
    MVSearchLoopFast16x16(inst);
  }
  for (int k = 0; k < 4; ++k) {
    getErrBlock16x16[k] = CallCounts::error16[k];
    getErrBlock16x8[k] = CallCounts::error16x8[k];
    getBlock16x16[k] = CallCounts::predict16[k];
  }
  GetInterpolatedError = CallCounts::pair;
  const double blocks = static_cast<double>(state.iterations()) * kMacroblocks;
  state.counters["16x16 errors/MB"] = CallCounts::frameErrors / blocks;
  state.counters["16x8 errors/MB"] = CallCounts::fieldErrors / blocks;
  state.counters["pair predictions/MB"] = CallCounts::pairPredictions / blocks;
  state.counters["pair errors/MB"] = CallCounts::pairErrors / blocks;
}
BENCHMARK(BM_MacroblockSearchKernelCalls)->Iterations(1)->Unit(benchmark::kMillisecond);

int FixedSection(void* context, _CodecInstanceStruct*) { return *static_cast<int*>(context); }
void NoPrepare(void*, _CodecInstanceStruct*, int) {}
int NoPrediction(_CodecInstanceStruct*, uint8_t*, uint8_t*, uint8_t*) { return 0; }

// The whole order at a given motion share (percent of the bitrate): 5 runs
// the split, 40 the region search and merge passes.
void BM_FrameSearchOrder(benchmark::State& state) {
  const Setup& setup = SharedSetup();
  _CodecInstanceStruct* inst = setup.instance();
  inst->searchEffort = 1;
  inst->fastMotionSearch = 0;
  ConstrApprNewFn* const saved = ConstrApprNew;
  ConstrApprNew = NoPrediction;  // the prediction is not part of the search
  int bytes = static_cast<int>(state.range(0) * inst->bitrate * 1024 / (8 * 100 * inst->fps));
  PFrameSearchSteps steps;
  steps.storeMV = FixedSection;
  steps.mvPrepare = NoPrepare;
  steps.context = &bytes;
  for (auto _ : state) {
    state.PauseTiming();
    setup.RestoreRecords();
    state.ResumeTiming();
    benchmark::DoNotOptimize(SearchPFrameMotion(inst, steps));
  }
  ConstrApprNew = saved;
  Report(state);
}
BENCHMARK(BM_FrameSearchOrder)->ArgName("share")->Arg(5)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace
