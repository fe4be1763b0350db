// The MMX and SSE block kernels (never installed) beside their portable twins and
// the installed pointers, on a 720-wide plane (the motion search's
// reference stride) and a contiguous 16-wide block. Items are blocks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "motion/block_transfer_kernels.h"
#include "motion/halfpel_kernels.h"
#include "simd/block_error_mmx.h"
#include "simd/block_transfer_mmx.h"
#include "simd/halfpel_mmx.h"
#include "simd/halfpel_sse.h"

namespace {

// Times 16-wide block kernels through three drivers: Fetch copies a block out of a plane, Copy
// writes a prediction into a second plane, and Sad measures a block against a reference. All of
// them share one set of buffers, built on first use before any timed loop. Each driver moves its
// position by one sample per call, so the figures average over all alignments instead of showing
// one lucky or unlucky address. The BM_ functions, some written out and some made by macros, only
// bind a kernel to a driver.
constexpr int kStride = 720;

struct Planes {
  std::vector<uint8_t> plane, other, block;
  Planes() : plane(kStride * 40), other(kStride * 40), block(256) {
    // The i / kStride term adds the row number, so the pattern shifts a little from row to row.
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>(i * 13 + i / kStride);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  }
};

Planes& planes() {
  static Planes p;
  return p;
}

// The block written here is the one Sad reads, so once a fetch benchmark has run, Sad measures
// against the last fetched samples and no longer against the constructor's pattern.
void Fetch(benchmark::State& state, BlockGetFn* kernel) {
  Planes& p = planes();
  int x = 0;
  for (auto _ : state) {
    kernel(p.plane.data() + x, p.block.data(), kStride);
    // The mask wraps 256 back to 0. The 256 positions cover each offset within 16 bytes equally
    // often, 16 times each.
    x = (x + 1) & 255;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void Copy(benchmark::State& state, InterpolateFn* kernel) {
  Planes& p = planes();
  int x = 0;
  for (auto _ : state) {
    // The reference starts one row down and one column in. Even at x = 255, a 17x17 read, as
    // half-sample averaging in both directions needs, ends near byte 12500 of the plane's 28800.
    kernel(p.plane.data() + kStride + 1 + x, p.other.data() + x, kStride, kStride);
    x = (x + 1) & 255;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void Sad(benchmark::State& state, InterpolateErrorFn* kernel) {
  Planes& p = planes();
  int x = 0;
  for (auto _ : state) {
    // The returned error is the result being timed, so DoNotOptimize has to consume it or the call
    // could be dropped. The block's rows are contiguous, hence its stride of 16.
    benchmark::DoNotOptimize(kernel(p.plane.data() + kStride + 1 + x, p.block.data(), kStride, 16));
    x = (x + 1) & 255;
  }
  // One item is one block whatever its height, so items per second of the 16x8 and 16x16 kernels
  // do not compare sample for sample.
  state.SetItemsProcessed(state.iterations());
}

void BM_C_Get16x16Block(benchmark::State& s) { Fetch(s, C_Get16x16Block); }
void BM_MMX_Get16x16Block(benchmark::State& s) { Fetch(s, MMX_Get16x16Block); }
void BM_Installed_Get16x16Block(benchmark::State& s) { Fetch(s, Get16x16Block); }
void BM_C_Get16x8Block(benchmark::State& s) { Fetch(s, C_Get16x8Block); }
void BM_MMX_Get16x8Block(benchmark::State& s) { Fetch(s, MMX_Get16x8Block); }
void BM_C_Copy16x16NA(benchmark::State& s) { Copy(s, C_Copy16x16NA); }
void BM_MMX_Copy16x16NA(benchmark::State& s) { Copy(s, MMX_Copy16x16NA); }
void BM_Installed_Copy16x16NA(benchmark::State& s) { Copy(s, Copy16x16NA); }
void BM_C_Copy16x16NA_E(benchmark::State& s) { Sad(s, C_Copy16x16NA_E); }
void BM_MMX_Copy16x16NA_E(benchmark::State& s) { Sad(s, MMX_Copy16x16NA_E); }
void BM_Installed_Copy16x16NA_E(benchmark::State& s) { Sad(s, Copy16x16NA_E); }
void BM_C_Copy16x8NA_E(benchmark::State& s) { Sad(s, C_Copy16x8NA_E); }
void BM_MMX_Copy16x8NA_E(benchmark::State& s) { Sad(s, MMX_Copy16x8NA_E); }

// Defines and registers four benchmarks for one prediction kernel. The name must exist with the
// C_, MMX_ and SSE_ prefixes and also bare, the bare name being the installed pointer. The SSE
// registration sits right after its function, so SSE is registered first, then C, MMX and
// Installed.
#define HALF_PEL(name)                                                      \
  void BM_C_##name(benchmark::State& s) { Copy(s, C_##name); }              \
  void BM_MMX_##name(benchmark::State& s) { Copy(s, MMX_##name); }          \
  void BM_SSE_##name(benchmark::State& s) { Copy(s, SSE_##name); }          \
  BENCHMARK(BM_SSE_##name);                                                 \
  void BM_Installed_##name(benchmark::State& s) { Copy(s, name); }          \
  BENCHMARK(BM_C_##name);                                                   \
  BENCHMARK(BM_MMX_##name);                                                 \
  BENCHMARK(BM_Installed_##name);
// Same as HALF_PEL, but for kernels that return an error, which therefore run through Sad.
#define HALF_PEL_SAD(name)                                                  \
  void BM_C_##name(benchmark::State& s) { Sad(s, C_##name); }               \
  void BM_MMX_##name(benchmark::State& s) { Sad(s, MMX_##name); }           \
  void BM_SSE_##name(benchmark::State& s) { Sad(s, SSE_##name); }           \
  BENCHMARK(BM_SSE_##name);                                                 \
  void BM_Installed_##name(benchmark::State& s) { Sad(s, name); }           \
  BENCHMARK(BM_C_##name);                                                   \
  BENCHMARK(BM_MMX_##name);                                                 \
  BENCHMARK(BM_Installed_##name);

HALF_PEL(GetInter16x16_x)
HALF_PEL(GetInter16x16_y)
HALF_PEL(GetInter16x16_x_y)
HALF_PEL_SAD(GetInter16x16_x_E)
HALF_PEL_SAD(GetInter16x16_y_E)
HALF_PEL_SAD(GetInter16x16_x_y_E)
HALF_PEL_SAD(GetInter16x8_x_E)
HALF_PEL_SAD(GetInter16x8_y_E)
HALF_PEL_SAD(GetInter16x8_x_y_E)

void BM_SSE_Copy16x16NA(benchmark::State& s) { Copy(s, SSE_Copy16x16NA); }
void BM_SSE_Copy16x16NA_E(benchmark::State& s) { Sad(s, SSE_Copy16x16NA_E); }
void BM_SSE_Copy16x8NA_E(benchmark::State& s) { Sad(s, SSE_Copy16x8NA_E); }
// The plain copies are registered by hand, not through the macros: their C and MMX functions are
// already written out above, and a macro use would define them a second time.
BENCHMARK(BM_SSE_Copy16x16NA);
BENCHMARK(BM_SSE_Copy16x16NA_E);
BENCHMARK(BM_SSE_Copy16x8NA_E);

BENCHMARK(BM_C_Get16x16Block);
BENCHMARK(BM_MMX_Get16x16Block);
BENCHMARK(BM_Installed_Get16x16Block);
BENCHMARK(BM_C_Get16x8Block);
BENCHMARK(BM_MMX_Get16x8Block);
BENCHMARK(BM_C_Copy16x16NA);
BENCHMARK(BM_MMX_Copy16x16NA);
BENCHMARK(BM_Installed_Copy16x16NA);
BENCHMARK(BM_C_Copy16x16NA_E);
BENCHMARK(BM_MMX_Copy16x16NA_E);
BENCHMARK(BM_Installed_Copy16x16NA_E);
BENCHMARK(BM_C_Copy16x8NA_E);
BENCHMARK(BM_MMX_Copy16x8NA_E);

}  // namespace
