// CodeBlocks on a whole 1920x1088 frame: chunk 1, side information, DC
// values and the three planes' coefficient decisions, coded and packed.
// The levels come from the frame's own road: a synthetic picture (intra
// frames) or prediction residual (predicted frames) is transformed with
// the portable DCT and quantised with the codec's quantiser at a level
// that gives a frame whose chunks all fit.
//
// Arguments: frame type (1 intra, 2 predicted), colour format (0 4:2:0,
// 1 4:2:2), cold (1: the caches are filled with other data before each
// frame, untimed, as the encoder's other stages leave them; 0: the frame
// stays in the caches from one run to the next). Counters: frame_bytes
// (the coded DCT section), blocks_kept.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/chunk_coder.h"
#include "codec/codec_arena.h"
#include "codec/codec_instance.h"
#include "codec/dct.h"
#include "codec/dct_block.h"
#include "codec/dct_chunk_packer.h"
#include "codec/dct_coefficient_coder.h"
#include "codec/quantiser.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1088;

// A compressor holding one quantised frame.
class QuantisedFrame {
 public:
  QuantisedFrame(int frameType, int colorFormat) {
    arena_ = CodecMapArena(CodecGetCompressorMemory(kWidth, kHeight, colorFormat));
    if (arena_ == nullptr) return;
    inst_ = CodecCreateInstance(arena_, colorFormat);
    if (inst_ == nullptr || CodecInitCompressor(inst_, kWidth, kHeight) != 1) {
      inst_ = nullptr;
      return;
    }
    inst_->frameType = frameType;
    inst_->quant = frameType == kFrameI ? 40 : 30;
    Optimal_QuantDC(inst_);
    Fill(frameType == kFrameI);
  }
  ~QuantisedFrame() { CodecUnmapArena(arena_); }
  QuantisedFrame(const QuantisedFrame&) = delete;
  QuantisedFrame& operator=(const QuantisedFrame&) = delete;

  _CodecInstanceStruct* inst() const { return inst_; }
  int kept() const { return kept_; }

 private:
  // Pixel value of a smooth picture with some texture, or a residual.
  static int Sample(int plane, int x, int y, bool intra, std::mt19937& rng, double spread) {
    std::normal_distribution<double> noise(0.0, spread);
    if (!intra) return static_cast<int>(std::lround(noise(rng)));
    const double base = plane == 0 ? 128 + 60 * std::sin(x / 37.0) * std::cos(y / 23.0) +
                                         14 * std::sin(x * 0.45 + y * 0.2)
                                   : 128 + 20 * std::sin((x + y) / 50.0);
    return std::clamp(static_cast<int>(std::lround(base + noise(rng))), 0, 255);
  }

  void Fill(bool intraFrame) {
    DCTPlaneBlocks planes[3];
    DCTPlaneGeometry(inst_, planes);
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    uint16_t rasterMap[64] = {};
    for (int p = 0; p < 3; ++p) {
      for (int row = 0; row < planes[p].rows; ++row) {
        for (int column = 0; column < planes[p].perRow; ++column) {
          const int index = planes[p].first + row * planes[p].perRow + column;
          DCTBlockStruct& record = inst_->blockRecords[index];
          record = {};
          record.plane = static_cast<uint8_t>(p);
          record.level = intraFrame ? 4 : 6;
          record.frameDCT = 1;
          record.coded = 1;
          record.intra = intraFrame ? 1 : 0;
          // Predicted frames: most blocks are predicted well, some not.
          const double spread = intraFrame ? 3.0 : (unit(rng) < 0.25 ? 14.0 : 5.0);
          alignas(16) int16_t pixels[64];
          for (int k = 0; k < 64; ++k) {
            pixels[k] = static_cast<int16_t>(
                Sample(p, column * 8 + k % 8, row * 8 + k / 8, intraFrame, rng, spread));
          }
          C_IEEE_FDCT(pixels, inst_->dctCoeffs + 64 * index);
          QuantBlock(inst_, index, rasterMap);
          kept_ += inst_->blockRecords[index].kept;
        }
      }
    }
    for (int i = 0; i < 64; ++i) inst_->coeffUseMap[i] = rasterMap[iZigZag[i]];
  }

  CodecMemoryArena* arena_ = nullptr;
  _CodecInstanceStruct* inst_ = nullptr;
  int kept_ = 0;
};

void BM_CodeBlocks(benchmark::State& state) {
  const int frameType = static_cast<int>(state.range(0));
  const int colorFormat = static_cast<int>(state.range(1));
  QuantisedFrame frame(frameType, colorFormat);
  _CodecInstanceStruct* inst = frame.inst();
  if (inst == nullptr) {
    state.SkipWithError("compressor set-up failed");
    return;
  }
  const bool cold = state.range(2) != 0;
  // Larger than the last-level cache: written over, it leaves none of the
  // frame there.
  std::vector<uint8_t> other(cold ? size_t{96} << 20 : 0);
  int bytes = 0;
  uint8_t stamp = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      std::fill(other.begin(), other.end(), ++stamp);
      benchmark::DoNotOptimize(other.data());
      state.ResumeTiming();
    }
    bytes = CodeBlocks(inst, inst->blockRecords, 0, kWidth, kHeight, inst->outBuffer);
  }
  if (bytes >= kCodecOverflow) {
    state.SkipWithError("the frame overflowed");
    return;
  }
  state.counters["frame_bytes"] = bytes;
  state.counters["blocks_kept"] = frame.kept();
  state.counters["y_chunk_bytes"] = inst->acState->chunkBytes[kChunkCoefficientsY];
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CodeBlocks)
    ->ArgNames({"type", "format", "cold"})
    ->Args({1, 0, 0})
    ->Args({2, 0, 0})
    ->Args({1, 1, 0})
    ->Args({2, 1, 0})
    ->Args({1, 0, 1})
    ->Args({2, 0, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
