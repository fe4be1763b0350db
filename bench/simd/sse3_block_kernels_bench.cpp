// The SSE3 block kernels (never installed) beside their portable twins, the
// SSE ones and the installed pointers, on a 720-wide plane (the motion
// search's reference stride) and an aligned contiguous 16-wide block. Items
// are blocks. Skipped where the processor has no SSE3.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "motion/block_transfer_kernels.h"
#include "motion/halfpel_kernels.h"
#include "simd/block_transfer_sse3.h"
#include "simd/halfpel_sse.h"
#include "simd/halfpel_sse3.h"

namespace {

// Times the 16-wide block kernels under the alignment the SSE3 versions are given: an aligned
// source for Fetch, an aligned destination for Predict and an aligned block for Sad. The portable,
// SSE and installed kernels run on the same addresses, so the rows compare directly. Every driver
// first calls Skip, then uses one shared set of buffers built on first use.
constexpr int kStride = 720;

struct Planes {
  std::vector<uint8_t> plane, other;
  // Sad relies on this alignment: with rows 16 bytes apart, every row of the block starts on a
  // 16-byte boundary.
  alignas(16) uint8_t block[256];
  Planes() : plane(kStride * 40 + 16), other(kStride * 40 + 16) {
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>(i * 13 + i / kStride);
    for (int i = 0; i < 256; ++i) block[i] = static_cast<uint8_t>(i * 7);
  }
  // 16-byte aligned start for the aligned-only rows.
  static uint8_t* Aligned(std::vector<uint8_t>& v) {
    return v.data() + (16 - reinterpret_cast<uintptr_t>(v.data()) % 16) % 16;
  }
};

Planes& planes() {
  static Planes p;
  return p;
}

// Returns true when the caller must leave at once. The drivers call it whatever the kernel, so
// without SSE3 the portable and installed rows are skipped too.
bool Skip(benchmark::State& state) {
  if (__builtin_cpu_supports("sse3")) return false;
  state.SkipWithError("the processor has no SSE3");
  return true;
}

void Fetch(benchmark::State& state, BlockGetFn* kernel) {
  if (Skip(state)) return;
  Planes& p = planes();
  uint8_t* source = Planes::Aligned(p.plane);
  int x = 0;
  for (auto _ : state) {
    kernel(source + x, p.block, kStride);
    // Steps by 16 to keep the source aligned: 0, 16, up to 240, then back to 0. The stride of 720
    // is 45 * 16, so the rows below stay aligned as well. A step of 1 would break this.
    x = (x + 16) & 255;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void Predict(benchmark::State& state, InterpolateFn* kernel) {
  if (Skip(state)) return;
  Planes& p = planes();
  uint8_t* destination = Planes::Aligned(p.other);
  int x = 0;
  for (auto _ : state) {
    // The reference takes every offset, while the destination is rounded down to a multiple of 16:
    // x = 37 reads from column 38 and writes at 32. Rounding the destination is what keeps it
    // aligned as x grows by one.
    kernel(p.plane.data() + kStride + 1 + x, destination + (x & ~15), kStride, kStride);
    x = (x + 1) & 255;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void Sad(benchmark::State& state, InterpolateErrorFn* kernel) {
  if (Skip(state)) return;
  Planes& p = planes();
  int x = 0;
  for (auto _ : state) {
    // Only the reference changes alignment from call to call; the block stays put.
    benchmark::DoNotOptimize(kernel(p.plane.data() + kStride + 1 + x, p.block, kStride, 16));
    x = (x + 1) & 255;
  }
  state.SetItemsProcessed(state.iterations());
}

// Makes the portable, SSE3 and installed rows for one prediction kernel. The _Aligned suffix keeps
// the reported names apart from the rows for the same kernels in mmx_block_kernels_bench.cpp,
// which use other addresses.
#define SSE3_PREDICTION(name)                                                 \
  void BM_C_##name##_Aligned(benchmark::State& s) { Predict(s, C_##name); }   \
  void BM_SSE3_##name(benchmark::State& s) { Predict(s, SSE3_##name); }       \
  void BM_Installed_##name##_Aligned(benchmark::State& s) { Predict(s, name); } \
  BENCHMARK(BM_C_##name##_Aligned);                                           \
  BENCHMARK(BM_SSE3_##name);                                                  \
  BENCHMARK(BM_Installed_##name##_Aligned);
// Like SSE3_PREDICTION, with an added SSE row, so a name given here must also exist with the SSE_
// prefix.
#define SSE3_SAD(name)                                                          \
  void BM_C_##name##_AlignedBlock(benchmark::State& s) { Sad(s, C_##name); }    \
  void BM_SSE_##name##_AlignedBlock(benchmark::State& s) { Sad(s, SSE_##name); } \
  void BM_SSE3_##name(benchmark::State& s) { Sad(s, SSE3_##name); }             \
  void BM_Installed_##name##_AlignedBlock(benchmark::State& s) { Sad(s, name); } \
  BENCHMARK(BM_C_##name##_AlignedBlock);                                        \
  BENCHMARK(BM_SSE_##name##_AlignedBlock);                                      \
  BENCHMARK(BM_SSE3_##name);                                                    \
  BENCHMARK(BM_Installed_##name##_AlignedBlock);

SSE3_PREDICTION(GetInter16x16_x)
SSE3_PREDICTION(GetInter16x16_y)
SSE3_PREDICTION(GetInter16x16_x_y)
SSE3_PREDICTION(Copy16x16NA)
SSE3_SAD(GetInter16x16_x_E)
SSE3_SAD(GetInter16x16_y_E)
SSE3_SAD(GetInter16x16_x_y_E)
SSE3_SAD(Copy16x16NA_E)
SSE3_SAD(GetInter16x8_x_E)
SSE3_SAD(GetInter16x8_y_E)
SSE3_SAD(GetInter16x8_x_y_E)
SSE3_SAD(Copy16x8NA_E)

void BM_C_Get16x16Block_Aligned(benchmark::State& s) { Fetch(s, C_Get16x16Block); }
void BM_SSE3_Get16x16Block(benchmark::State& s) { Fetch(s, SSE3_Get16x16Block); }
void BM_Installed_Get16x16Block_Aligned(benchmark::State& s) { Fetch(s, Get16x16Block); }
void BM_C_Get16x8Block_Aligned(benchmark::State& s) { Fetch(s, C_Get16x8Block); }
void BM_SSE3_Get16x8Block(benchmark::State& s) { Fetch(s, SSE3_Get16x8Block); }
BENCHMARK(BM_C_Get16x16Block_Aligned);
BENCHMARK(BM_SSE3_Get16x16Block);
BENCHMARK(BM_Installed_Get16x16Block_Aligned);
BENCHMARK(BM_C_Get16x8Block_Aligned);
BENCHMARK(BM_SSE3_Get16x8Block);

}  // namespace
