// The SSE2 4x4 chroma prediction kernels beside their portable twins
// (which read the rounding tables, or copy byte by byte) on a 360-wide
// chroma plane, and the pairs (a U and a V block a call) beside theirs.
// Items are blocks, or block pairs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "motion/halfpel_kernels.h"
#include "simd/halfpel4x4_sse2.h"

namespace {

// Times small block predictors, portable against SSE2, through three drivers: one block a call, a
// U and V pair of 4x4 blocks, and a U and V pair of 8x4 blocks. Each driver fills its own static
// source once, before its timed loop, and the kernels it runs share that source. The source
// position moves one byte per call, so the figures average over aligned and unaligned reads. The
// output buffer is local to a run and is overwritten by each call.
constexpr int kStride = 360;

void Predict(benchmark::State& state, InterpolateFn* kernel) {
  static std::vector<uint8_t> plane = [] {
    std::vector<uint8_t> p(kStride * 8);
    // Truncation to a byte makes the pattern wrap: sample 1 is 29, and the first sample of row 1
    // is 360 * 29 + 1 = 10441, stored as 201.
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 29 + i / kStride);
    return p;
  }();
  // Four rows of four bytes with no gap, matching the 4 passed as the last argument.
  std::vector<uint8_t> out(16);
  int x = 0;
  for (auto _ : state) {
    // Starts at row 1, column 1 + x. With x at most 255 the block covers columns 256 to 259 and
    // rows 1 to 4, so even a kernel that reads one column and one row further stays inside the 360
    // by 8 plane.
    kernel(plane.data() + kStride + 1 + x, out.data(), kStride, 4);
    // The mask works as a wrap because 256 is a power of two: after 255 the position returns to 0.
    x = (x + 1) & 255;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// Both chroma planes at once: a U and a V plane, one pair call a block.
void PredictPair(benchmark::State& state, InterpolatePairFn* kernel) {
  static std::vector<uint8_t> planes = [] {
    // One allocation holds both planes, eight rows of U and then eight rows of V.
    std::vector<uint8_t> p(2 * kStride * 8);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 29 + i / kStride);
    return p;
  }();
  std::vector<uint8_t> out(32);
  int x = 0;
  for (auto _ : state) {
    const uint8_t* u = planes.data() + kStride + 1 + x;
    // V lies 8 * 360 = 2880 bytes after U, so both blocks sit at the same place in their planes
    // and share the same alignment modulo 64. The U result takes bytes 0 to 15 of the output and V
    // bytes 16 to 31.
    kernel(u, u + 8 * kStride, out.data(), out.data() + 16, kStride, 4);
    x = (x + 1) & 255;
    benchmark::ClobberMemory();
  }
  // One item is two blocks here, so compare a pair's time with two calls of the single-block
  // kernel.
  state.SetItemsProcessed(state.iterations());
}

// The 8x4 pairs (two neighbouring 4x4 blocks of one vector): 8-byte rows.
void PredictPair8x4(benchmark::State& state, InterpolatePairFn* kernel) {
  static std::vector<uint8_t> planes = [] {
    std::vector<uint8_t> p(2 * kStride * 8);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 29 + i / kStride);
    return p;
  }();
  // Two results of four 8-byte rows: U in the first 32 bytes, V in the last 32.
  std::vector<uint8_t> out(64);
  int x = 0;
  for (auto _ : state) {
    const uint8_t* u = planes.data() + kStride + 1 + x;
    // The widest position covers columns 256 to 263, still well short of the 360-byte row. One
    // call does the work of four 4x4 blocks.
    kernel(u, u + 8 * kStride, out.data(), out.data() + 32, kStride, 8);
    x = (x + 1) & 255;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_C_Copy8x4NA_UV(benchmark::State& s) { PredictPair8x4(s, C_Copy8x4NA_UV); }
void BM_SSE2_Copy8x4NA_UV(benchmark::State& s) { PredictPair8x4(s, SSE2_Copy8x4NA_UV); }
void BM_C_GetInter8x4_x_UV(benchmark::State& s) { PredictPair8x4(s, C_GetInter8x4_x_UV); }
void BM_SSE2_GetInter8x4_x_UV(benchmark::State& s) { PredictPair8x4(s, SSE2_GetInter8x4_x_UV); }
void BM_C_GetInter8x4_y_UV(benchmark::State& s) { PredictPair8x4(s, C_GetInter8x4_y_UV); }
void BM_SSE2_GetInter8x4_y_UV(benchmark::State& s) { PredictPair8x4(s, SSE2_GetInter8x4_y_UV); }
void BM_C_GetInter8x4_x_y_UV(benchmark::State& s) { PredictPair8x4(s, C_GetInter8x4_x_y_UV); }
void BM_SSE2_GetInter8x4_x_y_UV(benchmark::State& s) { PredictPair8x4(s, SSE2_GetInter8x4_x_y_UV); }

void BM_C_Copy4x4NA(benchmark::State& s) { Predict(s, C_Copy4x4NA); }
void BM_SSE2_Copy4x4NA(benchmark::State& s) { Predict(s, SSE2_Copy4x4NA); }
void BM_C_GetInter4x4_x(benchmark::State& s) { Predict(s, C_GetInter4x4_x); }
void BM_SSE2_GetInter4x4_x(benchmark::State& s) { Predict(s, SSE2_GetInter4x4_x); }
void BM_C_GetInter4x4_y(benchmark::State& s) { Predict(s, C_GetInter4x4_y); }
void BM_SSE2_GetInter4x4_y(benchmark::State& s) { Predict(s, SSE2_GetInter4x4_y); }
void BM_C_GetInter4x4_x_y(benchmark::State& s) { Predict(s, C_GetInter4x4_x_y); }
void BM_SSE2_GetInter4x4_x_y(benchmark::State& s) { Predict(s, SSE2_GetInter4x4_x_y); }
void BM_C_Copy4x4NA_UV(benchmark::State& s) { PredictPair(s, C_Copy4x4NA_UV); }
void BM_SSE2_Copy4x4NA_UV(benchmark::State& s) { PredictPair(s, SSE2_Copy4x4NA_UV); }
void BM_C_GetInter4x4_x_UV(benchmark::State& s) { PredictPair(s, C_GetInter4x4_x_UV); }
void BM_SSE2_GetInter4x4_x_UV(benchmark::State& s) { PredictPair(s, SSE2_GetInter4x4_x_UV); }
void BM_C_GetInter4x4_y_UV(benchmark::State& s) { PredictPair(s, C_GetInter4x4_y_UV); }
void BM_SSE2_GetInter4x4_y_UV(benchmark::State& s) { PredictPair(s, SSE2_GetInter4x4_y_UV); }
void BM_C_GetInter4x4_x_y_UV(benchmark::State& s) { PredictPair(s, C_GetInter4x4_x_y_UV); }
void BM_SSE2_GetInter4x4_x_y_UV(benchmark::State& s) { PredictPair(s, SSE2_GetInter4x4_x_y_UV); }

// No unit is set, so times appear in the library's default nanoseconds, which suits calls this
// short.
BENCHMARK(BM_C_Copy4x4NA);
BENCHMARK(BM_SSE2_Copy4x4NA);
BENCHMARK(BM_C_GetInter4x4_x);
BENCHMARK(BM_SSE2_GetInter4x4_x);
BENCHMARK(BM_C_GetInter4x4_y);
BENCHMARK(BM_SSE2_GetInter4x4_y);
BENCHMARK(BM_C_GetInter4x4_x_y);
BENCHMARK(BM_SSE2_GetInter4x4_x_y);
BENCHMARK(BM_C_Copy4x4NA_UV);
BENCHMARK(BM_SSE2_Copy4x4NA_UV);
BENCHMARK(BM_C_GetInter4x4_x_UV);
BENCHMARK(BM_SSE2_GetInter4x4_x_UV);
BENCHMARK(BM_C_GetInter4x4_y_UV);
BENCHMARK(BM_SSE2_GetInter4x4_y_UV);
BENCHMARK(BM_C_GetInter4x4_x_y_UV);
BENCHMARK(BM_SSE2_GetInter4x4_x_y_UV);
BENCHMARK(BM_C_Copy8x4NA_UV);
BENCHMARK(BM_SSE2_Copy8x4NA_UV);
BENCHMARK(BM_C_GetInter8x4_x_UV);
BENCHMARK(BM_SSE2_GetInter8x4_x_UV);
BENCHMARK(BM_C_GetInter8x4_y_UV);
BENCHMARK(BM_SSE2_GetInter8x4_y_UV);
BENCHMARK(BM_C_GetInter8x4_x_y_UV);
BENCHMARK(BM_SSE2_GetInter8x4_x_y_UV);

}  // namespace
