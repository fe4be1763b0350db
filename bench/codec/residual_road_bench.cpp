// The DCT residual road of one 1920x1088 4:2:0 frame, on the state the
// encoder really has: a compressor codes an I frame and then a P frame of a
// textured picture under a slow sub-sample pan with sensor grain, and the
// state of each frame just before its reconstruction is kept (through the
// frame coders' reconstruction hook). Then:
//
//   BM_DCTResidualQuantBlocks1088p  block analysis and forward transform of
//     the three planes (DCTResidual) and the macroblock quantiser loop over
//     the whole frame (QuantBlocks), as CodeResidual runs them on one
//     processor; the P frame against its real motion-compensated prediction.
//   BM_FastDCTReconstruct1088p  dequantisation, inverse transforms and the
//     in-loop filters (FilterBlock, run by the reconstruction block by block)
//     of the whole frame from its quantised levels, into the planes that held
//     the prediction.
//
// Each benchmark checks after its loop that the timed work gave what the
// encoder gave (the same levels, the same reconstructed planes), so the
// figures are those of the encoder's own work on these frames. Items are
// frames. The kernels are those CodecInitCPUDependentPointers
// installs (KELVARINE_CPU_MASK=0 measures the portable ones); the
// PFramePortableFilters case puts the portable in-loop edge and ringing
// filters back for its loop alone, every other kernel as installed, so the
// vector filters' share of the P frame is the difference of the two cases.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "codec/codec_arena.h"
#include "codec/codec_instance.h"
#include "codec/compress_loop.h"
#include "codec/dct_block.h"
#include "codec/dct_reconstruction.h"
#include "codec/dispatch.h"
#include "codec/perceptual.h"
#include "codec/quantiser.h"
#include "codec/residual_analysis.h"
#include "codec/residual_loop.h"
#include "codec/stream_format.h"
#include "motion/edge_filter_kernels.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1088;
constexpr int kFps = 25;
constexpr int kBitrate = 8000;  // kbit/s: a live 1080p stream

static_assert(std::is_trivially_copyable_v<_CodecInstanceStruct>, "the instance is saved by copying it");

// One frame of a natural-looking sequence: blobs, gradients and fine
// texture moved by a pan of (0.7, 0.35) samples per frame, with grain.
std::vector<uint8_t> Picture(int frame, std::mt19937& rng) {
  auto luma = [](double x, double y) {
    const double v = 110 + 50 * std::sin(x * 0.021) * std::cos(y * 0.017) + 30 * std::sin((x + 2 * y) * 0.055) +
                     12 * std::sin(x * 0.31 + std::sin(y * 0.23) * 3) + 6 * std::cos(x * y * 0.0007);
    return v;
  };
  std::uniform_int_distribution<int> grain(-3, 3);
  auto pixel = [&](double v) {
    const int n = static_cast<int>(std::lround(v)) + grain(rng);
    return static_cast<uint8_t>(n < 0 ? 0 : (n > 255 ? 255 : n));
  };
  const double dx = 0.7 * frame;
  const double dy = 0.35 * frame;
  std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) picture[static_cast<size_t>(y) * kWidth + x] = pixel(luma(x + dx, y + dy));
  uint8_t* u = picture.data() + static_cast<size_t>(kWidth) * kHeight;
  uint8_t* v = u + static_cast<size_t>(kWidth) * kHeight / 4;
  for (int y = 0; y < kHeight / 2; ++y)
    for (int x = 0; x < kWidth / 2; ++x) {
      const double px = 2 * x + dx;
      const double py = 2 * y + dy;
      u[y * kWidth / 2 + x] = pixel(128 + 40 * std::sin(px * 0.013 + py * 0.008));
      v[y * kWidth / 2 + x] = pixel(128 + 35 * std::cos(py * 0.011 - px * 0.004));
    }
  return picture;
}

// A frame's state just before its reconstruction.
struct CodedFrame {
  bool captured = false;
  _CodecInstanceStruct instance{};
  uint8_t* target[3] = {nullptr, nullptr, nullptr};  // the planes the reconstruction writes
  std::vector<uint8_t> before[3];         // their content then (a P frame's prediction)
  std::vector<uint8_t> after[3];          // and the encoder's reconstruction
  std::vector<uint8_t> source[3];         // the picture coded
  std::vector<DCTBlockStruct> records;
  std::vector<int16_t> levels;
  int16_t dcSteps[3] = {0, 0, 0};         // the frame's DC quantiser steps (arena tables)
};

constexpr int kFrames = 2;  // 0: the I frame, 1: the P frame
CodedFrame* capturing = nullptr;

int CaptureAndReconstruct(_CodecInstanceStruct* inst, uint8_t* y, uint8_t* u, uint8_t* v, int mode) {
  if (capturing != nullptr) {
    CodedFrame& f = *capturing;
    f.instance = *inst;
    uint8_t* planes[3] = {y, u, v};
    const uint8_t* sources[3] = {inst->srcY, inst->srcU, inst->srcV};
    int blocks = 0;
    for (int p = 0; p < 3; ++p) {
      const CodecPlaneSize size = CodecPlaneGeometry(inst, p);
      const size_t bytes = static_cast<size_t>(size.width) * size.height;
      f.target[p] = planes[p];
      f.before[p].assign(planes[p], planes[p] + bytes);
      f.source[p].assign(sources[p], sources[p] + bytes);
      blocks += CodecPlaneBlocks(inst, p);
    }
    f.records.assign(inst->blockRecords, inst->blockRecords + blocks);
    f.levels.assign(inst->levelBlocks, inst->levelBlocks + 64 * static_cast<size_t>(blocks));
    f.dcSteps[0] = inst->quantIntraLuma[0];
    f.dcSteps[1] = inst->quantIntraChroma[0];
    f.dcSteps[2] = inst->quantInter[0];
    f.captured = true;
  }
  const int result = FastDCTReconstruct(inst, y, u, v, mode);
  if (capturing != nullptr) {
    for (int p = 0; p < 3; ++p) {
      capturing->after[p].assign(capturing->target[p], capturing->target[p] + capturing->before[p].size());
    }
  }
  return result;
}

struct Coder {
  CodecMemoryArena* arena = nullptr;
  _CodecInstanceStruct* inst = nullptr;
  CodedFrame frames[kFrames];
  const char* error = nullptr;

  Coder() {
    CodecInitCPUDependentPointers();
    arena = CodecMapArena(CodecGetCompressorMemory(kWidth, kHeight, 0));
    inst = arena != nullptr ? CodecCreateInstance(arena, 0) : nullptr;
    if (inst == nullptr || CodecInitCompressor(inst, kWidth, kHeight) != 1) {
      error = "compressor set-up failed";
      return;
    }
    // The settings the encoding tool starts a stream with.
    inst->bitrate = kBitrate;
    CodecSetFPS(inst, kFps);
    inst->qualityMinI = 40;
    inst->qualityMinP = 300;
    inst->framesSinceI = 10000000;

    const CodecFrameCoders installed = codecFrameCoders;
    codecFrameCoders.reconstruct = CaptureAndReconstruct;
    std::mt19937 rng(5);
    const int wanted[kFrames] = {kFrameI, kFrameP};
    for (int n = 0; n < kFrames && error == nullptr; ++n) {
      const std::vector<uint8_t> picture = Picture(n, rng);
      const size_t luma = static_cast<size_t>(kWidth) * kHeight;
      std::memcpy(inst->srcY, picture.data(), luma);
      std::memcpy(inst->srcU, picture.data() + luma, luma / 4);
      std::memcpy(inst->srcV, picture.data() + luma * 5 / 4, luma / 4);
      capturing = &frames[n];
      if (CodecCompress(inst, 1) != 1 || inst->frameType != wanted[n] || !frames[n].captured) {
        error = "the frame was not coded as expected";
      }
      capturing = nullptr;
    }
    codecFrameCoders = installed;
  }
  ~Coder() { CodecUnmapArena(arena); }
  Coder(const Coder&) = delete;
  Coder& operator=(const Coder&) = delete;

  // Puts the instance back to the frame's state before its reconstruction.
  void Restore(const CodedFrame& f) {
    *inst = f.instance;
    std::memcpy(inst->blockRecords, f.records.data(), f.records.size() * sizeof(DCTBlockStruct));
    std::memcpy(inst->levelBlocks, f.levels.data(), f.levels.size() * sizeof(int16_t));
    inst->quantIntraLuma[0] = f.dcSteps[0];
    inst->quantIntraChroma[0] = f.dcSteps[1];
    inst->quantInter[0] = f.dcSteps[2];
  }
};

Coder& TheCoder() {
  static Coder coder;
  return coder;
}

// Counters that show what the frame holds.
void FrameCounters(benchmark::State& state, const _CodecInstanceStruct* inst, size_t blocks) {
  int kept = 0;
  int intra = 0;
  for (size_t b = 0; b < blocks; ++b) {
    kept += inst->blockRecords[b].kept;
    intra += inst->blockRecords[b].intra;
  }
  state.counters["quant"] = inst->quant;
  state.counters["kept_blocks"] = kept;
  state.counters["intra_blocks"] = intra;
  state.SetItemsProcessed(state.iterations());
}

void BM_DCTResidualQuantBlocks1088p(benchmark::State& state, int frame) {
  Coder& coder = TheCoder();
  if (coder.error != nullptr) {
    state.SkipWithError(coder.error);
    return;
  }
  const CodedFrame& f = coder.frames[frame];
  _CodecInstanceStruct* inst = coder.inst;
  coder.Restore(f);
  // The per-frame set-up CodeResidual and the compress loop do first.
  FilterHVS_dct2_Preset(inst);
  Optimal_QuantDC(inst);
  const bool predicted = f.instance.frameType != kFrameI;
  const int macroblockRows = kHeight / 16;
  int bytes = 0;
  for (auto _ : state) {
    int64_t activity = 0;
    for (int p = 0; p < 3; ++p) {
      const int rows = CodecPlaneGeometry(inst, p).height / 8;
      const uint8_t* source = f.source[p].data();
      DCTAnalysisJob job{inst, source, predicted ? f.before[p].data() : nullptr, source, p};
      benchmark::DoNotOptimize(DCTResidual(&job, 0, rows, &activity));
    }
    DCTLoopJob loop{inst, 0, macroblockRows, inst->dctByteBudget, kPlaneChunkLimit, inst->coeffUseMap, 0};
    bytes = QuantBlocks(&loop);
    benchmark::ClobberMemory();
  }
  // The replay must be the encoder's own work on this frame.
  if (std::memcmp(inst->levelBlocks, f.levels.data(), f.levels.size() * sizeof(int16_t)) != 0) {
    state.SkipWithError("the timed quantisation differs from the encoder's");
    return;
  }
  state.counters["projected_bytes"] = bytes;
  FrameCounters(state, inst, f.records.size());
}
BENCHMARK_CAPTURE(BM_DCTResidualQuantBlocks1088p, IFrame, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DCTResidualQuantBlocks1088p, PFrame, 1)->Unit(benchmark::kMillisecond);

void BM_FastDCTReconstruct1088p(benchmark::State& state, int frame) {
  Coder& coder = TheCoder();
  if (coder.error != nullptr) {
    state.SkipWithError(coder.error);
    return;
  }
  const CodedFrame& f = coder.frames[frame % 2];
  _CodecInstanceStruct* inst = coder.inst;
  coder.Restore(f);
  // The filters are bit for bit with their twins, so the check below holds
  // for either set.
  EdgeFilterFn* const vert = FilterVert;
  EdgeFilterFn* const horiz = FilterHoriz;
  FilterDemosquitoFn* const ringing = FilterDemosquito;
  if (frame == 3) {
    FilterVert = C_FilterVert;
    FilterHoriz = C_FilterHoriz;
    FilterDemosquito = C_FilterDemosquito;
  }
  for (auto _ : state) {
    // The reconstruction rewrites skipped blocks' records and adds to the
    // prediction: each pass starts from the frame's state.
    state.PauseTiming();
    std::memcpy(inst->blockRecords, f.records.data(), f.records.size() * sizeof(DCTBlockStruct));
    for (int p = 0; p < 3; ++p) std::memcpy(f.target[p], f.before[p].data(), f.before[p].size());
    state.ResumeTiming();
    FastDCTReconstruct(inst, f.target[0], f.target[1], f.target[2], 1);
    benchmark::ClobberMemory();
  }
  FilterVert = vert;
  FilterHoriz = horiz;
  FilterDemosquito = ringing;
  for (int p = 0; p < 3; ++p) {
    if (std::memcmp(f.target[p], f.after[p].data(), f.after[p].size()) != 0) {
      state.SkipWithError("the timed reconstruction differs from the encoder's");
      return;
    }
  }
  FrameCounters(state, inst, f.records.size());
}
BENCHMARK_CAPTURE(BM_FastDCTReconstruct1088p, IFrame, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FastDCTReconstruct1088p, PFrame, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FastDCTReconstruct1088p, PFramePortableFilters, 3)->Unit(benchmark::kMillisecond);

}  // namespace
