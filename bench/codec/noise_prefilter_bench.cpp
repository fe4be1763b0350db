// The lapped-DCT noise pre-filter on one luma plane (the residual road
// filters Y, U and V of every frame it codes with the filter on), at three
// strengths, through the installed transforms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/dct.h"
#include "codec/dispatch.h"
#include "motion/edge_filter_kernels.h"
#include "motion/noise_prefilter.h"

namespace {

void BM_FilterODCT(benchmark::State& state) {
  CodecInitCPUDependentPointers();
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const int strength = static_cast<int>(state.range(2));
  std::vector<int16_t> accumulator(static_cast<size_t>(width) * height);
  CrossBorderLDCTState filter{};
  InitCrossBorderLDCTTables(&filter);
  filter.accumulator = accumulator.data();
  filter.capacity = width * height;
  filter.forward = &FDCT;
  filter.inverse = &IDCT_NoAntiGibbs;
  // A textured picture with camera-like noise.
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0.0, 4.0);
  std::vector<uint8_t> source(accumulator.size()), destination(accumulator.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double v = 128 + 60 * ((x / 64 + y / 64) % 2 ? 1 : -1) * 0.5 + noise(rng);
      source[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  for (auto _ : state) {
    FilterODCT(source.data(), destination.data(), height, width, strength, 0, &filter);
    benchmark::DoNotOptimize(destination.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(width) * height);
}

BENCHMARK(BM_FilterODCT)->Args({1920, 1088, 2})->Args({1920, 1088, 40})->Args({1920, 1088, 300})->Args({720, 576, 40});

}  // namespace
