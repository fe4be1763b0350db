// Forward and inverse 8x8 DCT kernels on blocks of 8-bit video differences.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "codec/dct.h"

namespace {

// Each block is kept both as pixels and as its C_IEEE_FDCT output, so forward and inverse kernels
// each get fitting input. A block takes 128 bytes, so the 16-byte alignment of the array holds for
// every block in it.
struct Blocks {
  static constexpr int kCount = 256;
  alignas(16) int16_t pixels[kCount][64];
  alignas(16) int16_t coefficients[kCount][64];
  Blocks() {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> value(-255, 255);
    for (int b = 0; b < kCount; ++b) {
      for (int i = 0; i < 64; ++i) pixels[b][i] = static_cast<int16_t>(value(rng));
      C_IEEE_FDCT(pixels[b], coefficients[b]);
    }
  }
};

// Built once, on the first call; callers fetch it before their timed loop, which keeps the
// construction out of the figures.
const Blocks& TestBlocks() {
  static const Blocks blocks;
  return blocks;
}

// The inverse kernels all read the same C_IEEE_FDCT coefficients, so their timings compare on
// equal input. The kernel is a template argument, which gives each one its own loop.
template <void (*Kernel)(const int16_t*, int16_t*), bool kFromCoefficients>
void BM_Transform(benchmark::State& state) {
  const Blocks& blocks = TestBlocks();
  alignas(16) int16_t out[64];
  int b = 0;
  for (auto _ : state) {
    Kernel(kFromCoefficients ? blocks.coefficients[b] : blocks.pixels[b], out);
    benchmark::DoNotOptimize(out);
    b = (b + 1) % Blocks::kCount;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Transform<C_IEEE_FDCT, false>)->Name("FDCT/C_IEEE_FDCT");
BENCHMARK(BM_Transform<C_FDCT, false>)->Name("FDCT/C_FDCT");
BENCHMARK(BM_Transform<C_IEEE_IDCT, true>)->Name("IDCT/C_IEEE_IDCT");
BENCHMARK(BM_Transform<C_IEEE_IDCT_short, true>)->Name("IDCT/C_IEEE_IDCT_short");
BENCHMARK(BM_Transform<C_IEEE_IDCT_NoAntiGibbs, true>)->Name("IDCT/C_IEEE_IDCT_NoAntiGibbs");

}  // namespace
