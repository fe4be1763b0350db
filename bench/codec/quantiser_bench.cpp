// The AC quantiser and the whole-block quantiser on DCT blocks of 8-bit
// video differences.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "codec/codec_instance.h"
#include "codec/dct.h"
#include "codec/dct_block.h"
#include "codec/quantiser.h"
#include "simd/quantiser_sse2.h"

namespace {

// The fixed seed gives the same blocks on each run, so figures can be compared. Differences stay
// within -40..40, and only their coefficients are kept, since the quantisers take nothing else.
struct Blocks {
  static constexpr int kCount = 256;
  alignas(16) int16_t coefficients[kCount][64];
  Blocks() {
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> value(-40, 40);
    alignas(16) int16_t pixels[64];
    for (int b = 0; b < kCount; ++b) {
      for (int16_t& v : pixels) v = static_cast<int16_t>(value(rng));
      C_IEEE_FDCT(pixels, coefficients[b]);
    }
  }
};

const Blocks& TestBlocks() {
  static const Blocks blocks;
  return blocks;
}

void BM_QuantData(benchmark::State& state) {
  const Blocks& blocks = TestBlocks();
  // One level picks the entry in all four tables, the two matrices and the dead zone's two values,
  // so they must be indexed together.
  const int level = static_cast<int>(state.range(0));
  alignas(16) int16_t levels[64];
  int b = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(C_QuantData(blocks.coefficients[b], levels, IQM[level], IDQM[level], kInterQuantFamily.deadZone[level],
                                                 kInterQuantFamily.deadSpan[level]));
    b = (b + 1) % Blocks::kCount;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuantData)->Arg(2)->Arg(8)->Arg(14);

// The blocks of TestBlocks with rows 2..7 cleared: the levels a coded inter
// block keeps mostly sit in its first rows, the rest of its rows keep none.
struct SparseBlocks {
  alignas(16) int16_t coefficients[Blocks::kCount][64];
  SparseBlocks() {
    const Blocks& blocks = TestBlocks();
    for (int b = 0; b < Blocks::kCount; ++b) {
      // Coefficients lie row by row, eight to a row, so i < 16 keeps rows 0 and 1: index 15 is
      // copied, index 16 becomes zero.
      for (int i = 0; i < 64; ++i) coefficients[b][i] = i < 16 ? blocks.coefficients[b][i] : 0;
    }
  }
};

// The portable quantiser against its vector twin on such blocks, at the
// inter levels the rate-distortion sequences use most.
template <QuantDataFn* kKernel>
void BM_QuantDataSparse(benchmark::State& state) {
  // Each instantiation has its own static copy, but both are derived from TestBlocks, so the
  // portable and the vector kernel quantise identical data.
  static const SparseBlocks blocks;
  const int level = static_cast<int>(state.range(0));
  alignas(16) int16_t levels[64];
  int b = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kKernel(blocks.coefficients[b], levels, IQM[level], IDQM[level],
                                     kInterQuantFamily.deadZone[level], kInterQuantFamily.deadSpan[level]));
    b = (b + 1) % Blocks::kCount;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_QuantDataSparse, C_QuantData)->Arg(2)->Arg(8);
BENCHMARK_TEMPLATE(BM_QuantDataSparse, SSE2_AMD_QuantData)->Arg(2)->Arg(8);

void BM_QuantizeBlock(benchmark::State& state) {
  const Blocks& blocks = TestBlocks();
  int16_t luma[64], chroma[64], inter[64];
  // The instance only points at these local arrays, so they must stay in scope for as long as it
  // is used.
  for (int i = 0; i < 64; ++i) {
    luma[i] = intra_quant[i];
    chroma[i] = intra_chroma[i];
    inter[i] = inter_quant[i];
  }
  _CodecInstanceStruct instance{};
  instance.quantIntraLuma = luma;
  instance.quantIntraChroma = chroma;
  instance.quantInter = inter;
  instance.quant = 30;
  instance.frameType = kFrameP;
  // Optimal_QuantDC is given nothing but the instance, so the matrices, quant and frameType have
  // to be set before this call.
  Optimal_QuantDC(&instance);
  // Zero initialisation leaves plane at 0 and intra at 0, so the record describes an inter block
  // of the first plane; only level and coded need setting.
  DCTBlockStruct record{};
  record.level = 6;
  record.coded = 1;
  alignas(16) int16_t levels[64];
  int b = 0;
  for (auto _ : state) {
    // The same record is passed for every block, while the coefficients move on through the 256
    // blocks and wrap from 255 to 0.
    benchmark::DoNotOptimize(QuantizeBlock(&instance, &record, blocks.coefficients[b], levels));
    b = (b + 1) % Blocks::kCount;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuantizeBlock);

void BM_DequantizeBlockF(benchmark::State& state) {
  const Blocks& blocks = TestBlocks();
  int16_t luma[64], chroma[64], inter[64];
  // A flat matrix: each position has weight 8 in all three, so the choice of matrix makes no
  // difference to the weights used.
  for (int i = 0; i < 64; ++i) luma[i] = chroma[i] = inter[i] = 8;
  _CodecInstanceStruct instance{};
  instance.quantIntraLuma = luma;
  instance.quantIntraChroma = chroma;
  instance.quantInter = inter;
  alignas(16) int16_t levels[Blocks::kCount][64];
  // The levels are prepared before the timed loop, so only the dequantiser is measured. They are
  // real quantiser output, with the zeros the dead zone leaves, rather than random numbers.
  for (int b = 0; b < Blocks::kCount; ++b) {
    levels[b][0] = 0;  // the AC quantiser never writes the DC entry
    C_QuantData(blocks.coefficients[b], levels[b], IQM[4], IDQM[4], kInterQuantFamily.deadZone[4],
                kInterQuantFamily.deadSpan[4]);
  }
  alignas(16) int16_t out[64];
  int b = 0;
  for (auto _ : state) {
    // The level 4 passed here is the one the blocks were quantised with above; change both
    // together.
    DequantizeBlockF(&instance, 64, levels[b], out, 4, 0, 0);
    benchmark::DoNotOptimize(out);
    b = (b + 1) % Blocks::kCount;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DequantizeBlockF);

}  // namespace
