// The SSE2 15:11 line scalers (no pointer holds them) beside their
// portable twins on a 720-sample and a 1920-sample line, and beside
// ScaleSingleLineYUV doing the same luma line. Items are source samples.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "image/line_scalers.h"
#include "simd/scale_line_11_15_sse2.h"

namespace {

struct alignas(16) Lines {
  uint8_t source[1920 + 240];
  uint8_t destination[1408 + 176];
  uint8_t chroma[1600];
  Lines() {
    for (int i = 0; i < 1920 + 240; ++i) source[i] = static_cast<uint8_t>(i * 7 + 3);
  }
};

Lines& lines() {
  static Lines l;
  return l;
}

void Scale(benchmark::State& state, ScaleLine1115Fn* kernel) {
  const int width = static_cast<int>(state.range(0));
  Lines& l = lines();
  for (auto _ : state) {
    kernel(l.source, l.destination, width);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * width);
}

void BM_C_ScaleLine_11_15(benchmark::State& s) { Scale(s, C_ScaleLine_11_15); }
void BM_SSE2_ScaleLine_11_15(benchmark::State& s) { Scale(s, SSE2_ScaleLine_11_15); }
void BM_C_ScaleLine_lin_11_15(benchmark::State& s) { Scale(s, C_ScaleLine_lin_11_15); }
void BM_SSE2_ScaleLine_lin_11_15(benchmark::State& s) { Scale(s, SSE2_ScaleLine_lin_11_15); }
void BM_SSE2_ScaleLine_lin_11_15_ua(benchmark::State& s) { Scale(s, SSE2_ScaleLine_lin_11_15_ua); }
// The general one-line scaler at the same ratio (luma and both chroma).
void BM_ScaleSingleLineYUV_11_15(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  Lines& l = lines();
  for (auto _ : state) {
    ScaleSingleLineYUV(l.source, l.source, l.source, l.destination, l.chroma, l.chroma + 800, width,
                       width * 11 / 15);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * width * 2);
}

BENCHMARK(BM_C_ScaleLine_11_15)->Arg(1920);
BENCHMARK(BM_SSE2_ScaleLine_11_15)->Arg(1920);
BENCHMARK(BM_C_ScaleLine_lin_11_15)->Arg(720);
BENCHMARK(BM_SSE2_ScaleLine_lin_11_15)->Arg(720);
BENCHMARK(BM_SSE2_ScaleLine_lin_11_15_ua)->Arg(720);
BENCHMARK(BM_ScaleSingleLineYUV_11_15)->Arg(720)->Arg(1920);

}  // namespace
