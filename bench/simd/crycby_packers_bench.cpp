// The SSE2 CrYCbY packers (never installed) beside the portable packers on
// an aligned 1920x1080 picture, packed lines 5120 bytes apart. Items are
// pixels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "image/converters.h"
#include "simd/crycby_packers_sse2.h"

namespace {

// Times the portable and SSE2 packers on one shared picture, through a single loop that takes the
// kernel as a function pointer. Building the picture also hands the SSE2 side its portable twins,
// so a benchmark has to fetch the picture before it calls a kernel. The stride gives 128 bytes to
// 48 pixels: 1920 / 48 * 128 = 5120. The division comes first, so a width that is not a multiple
// of 48 would give too short a line.
constexpr int kWidth = 1920, kHeight = 1080, kStride = kWidth / 48 * 128;

struct Picture {
  uint8_t* y = static_cast<uint8_t*>(std::aligned_alloc(64, kWidth * kHeight));
  uint8_t* u = static_cast<uint8_t*>(std::aligned_alloc(64, kWidth * kHeight / 2));
  uint8_t* v = static_cast<uint8_t*>(std::aligned_alloc(64, kWidth * kHeight / 2));
  uint8_t* packed = static_cast<uint8_t*>(std::aligned_alloc(64, static_cast<size_t>(kStride) * kHeight));
  Picture() {
    for (int i = 0; i < kWidth * kHeight; ++i) y[i] = static_cast<uint8_t>(i * 3);
    for (int i = 0; i < kWidth * kHeight / 2; ++i) u[i] = static_cast<uint8_t>(i * 5), v[i] = static_cast<uint8_t>(i * 11);
    SSE2_SetCrYCbYTwins(C_YUV420ToCrYCbY, C_YUV422ToCrYCbY);
  }
};

Picture& picture() {
  static Picture p;
  return p;
}

void Pack(benchmark::State& state, PackFrameFn* kernel) {
  // Fetched ahead of the loop, so that the fill and the twin set-up are done before the first
  // kernel call and stay out of the timing.
  Picture& p = picture();
  for (auto _ : state) {
    kernel(p.y, p.u, p.v, p.packed, kWidth, kHeight, kWidth, kHeight, kStride);
    benchmark::ClobberMemory();
  }
  // Multiplying from the left keeps the product in the 64-bit type of the iteration count; at
  // 2073600 pixels a picture, 1036 iterations already exceed a 32-bit int.
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_C_YUV420ToCrYCbY(benchmark::State& s) { Pack(s, C_YUV420ToCrYCbY); }
void BM_SSE2_YUV420ToCrYCbY(benchmark::State& s) { Pack(s, SSE2_YUV420ToCrYCbY); }
void BM_SSE2_YUV420ToCrYCbY_1(benchmark::State& s) { Pack(s, SSE2_YUV420ToCrYCbY_1); }
void BM_C_YUV422ToCrYCbY(benchmark::State& s) { Pack(s, C_YUV422ToCrYCbY); }
void BM_SSE2_YUV422ToCrYCbY(benchmark::State& s) { Pack(s, SSE2_YUV422ToCrYCbY); }

BENCHMARK(BM_C_YUV420ToCrYCbY)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SSE2_YUV420ToCrYCbY)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SSE2_YUV420ToCrYCbY_1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_C_YUV422ToCrYCbY)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SSE2_YUV422ToCrYCbY)->Unit(benchmark::kMicrosecond);

}  // namespace
