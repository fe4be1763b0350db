// The alternative 8x8 block error kernels (never installed) beside their
// portable twins and the installed pointers. Items are blocks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "motion/block_error_kernels.h"
#include "simd/block_error_mmx.h"
#include "simd/block_error_sse.h"

namespace {

// Times one 8x8 error call per iteration for portable, SIMD and installed kernels on identical
// inputs, so their rates compare directly. Each registered function hands its kernel to one of
// three drivers, picked by the operands the kernel takes: two packed blocks, a block and a place
// in a 56-wide window, or those plus a further block. The drivers share one set of buffers and
// step an index through 0 to 31, so successive calls read different data.
struct Blocks {
  std::vector<uint8_t> a, b, window;
  Blocks() : a(64 * 64), b(64 * 64), window(56 * 64) {
    // Values wrap modulo 256. As 64 * 13 is 64 modulo 256, blocks would repeat every four without
    // i / 64; with it, block n starts at 65 * n modulo 256.
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 13 + i / 64);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    for (size_t i = 0; i < window.size(); ++i) window[i] = static_cast<uint8_t>(i * 5 + i / 56);
  }
};

Blocks& blocks() {
  static Blocks s;
  return s;
}

void Pair(benchmark::State& state, BlockPairErrorFn* kernel) {
  // Fetched ahead of the loop, so filling the buffers on first use is not timed.
  Blocks& s = blocks();
  int x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernel(s.a.data() + 64 * x, s.b.data() + 64 * ((x + 5) & 31)));
    x = (x + 1) & 31;
  }
  state.SetItemsProcessed(state.iterations());
}

void Window(benchmark::State& state, BlockPairErrorFn* kernel) {
  Blocks& s = blocks();
  int x = 0;
  for (auto _ : state) {
    // The start moves over columns 0 to 31 and rows 0 to 15, varying the alignment: x = 17 gives
    // column 17, row 1. The furthest, x = 31, covers columns 31 to 38 and rows 15 to 22, inside
    // the 56x64 buffer.
    benchmark::DoNotOptimize(kernel(s.a.data() + 64 * x, s.window.data() + x + 56 * (x & 15)));
    x = (x + 1) & 31;
  }
  state.SetItemsProcessed(state.iterations());
}

void WindowB(benchmark::State& state, WindowErrorBFn* kernel) {
  Blocks& s = blocks();
  int x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kernel(s.a.data() + 64 * x, s.window.data() + x + 56 * (x & 15), s.b.data() + 64 * ((x + 9) & 31)));
    x = (x + 1) & 31;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_C_Get8x8in8x8ErrorHQ(benchmark::State& s) { Pair(s, C_Get8x8in8x8ErrorHQ); }
void BM_MMX_Get8x8in8x8ErrorHQ(benchmark::State& s) { Pair(s, MMX_Get8x8in8x8ErrorHQ); }
void BM_Installed_Get8x8in8x8ErrorHQ(benchmark::State& s) { Pair(s, Get8x8in8x8ErrorHQ); }
void BM_C_Get8x8in8x8Error(benchmark::State& s) { Pair(s, C_Get8x8in8x8Error); }
void BM_SSE_Get8x8in8x8Error(benchmark::State& s) { Pair(s, SSE_Get8x8in8x8Error); }
void BM_Installed_Get8x8in8x8Error(benchmark::State& s) { Pair(s, Get8x8in8x8Error); }
void BM_C_Get8x8in56x56Error(benchmark::State& s) { Window(s, C_Get8x8in56x56Error); }
void BM_SSE_Get8x8in56x56Error(benchmark::State& s) { Window(s, SSE_Get8x8in56x56Error); }
void BM_Installed_Get8x8in56x56Error(benchmark::State& s) { Window(s, Get8x8in56x56Error); }
void BM_C_Get8x8in56x56ErrorB(benchmark::State& s) { WindowB(s, C_Get8x8in56x56ErrorB); }
void BM_SSE_Get8x8in56x56ErrorB(benchmark::State& s) { WindowB(s, SSE_Get8x8in56x56ErrorB); }
void BM_Installed_Get8x8in56x56ErrorB(benchmark::State& s) { WindowB(s, Get8x8in56x56ErrorB); }

BENCHMARK(BM_C_Get8x8in8x8ErrorHQ);
BENCHMARK(BM_MMX_Get8x8in8x8ErrorHQ);
BENCHMARK(BM_Installed_Get8x8in8x8ErrorHQ);
BENCHMARK(BM_C_Get8x8in8x8Error);
BENCHMARK(BM_SSE_Get8x8in8x8Error);
BENCHMARK(BM_Installed_Get8x8in8x8Error);
BENCHMARK(BM_C_Get8x8in56x56Error);
BENCHMARK(BM_SSE_Get8x8in56x56Error);
BENCHMARK(BM_Installed_Get8x8in56x56Error);
BENCHMARK(BM_C_Get8x8in56x56ErrorB);
BENCHMARK(BM_SSE_Get8x8in56x56ErrorB);
BENCHMARK(BM_Installed_Get8x8in56x56ErrorB);

}  // namespace
