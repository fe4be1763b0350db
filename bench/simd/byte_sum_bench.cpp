// The SSE2 byte sum (no portable twin) beside a plain loop of the same sum
// written here, on a 16x16 block, an 8x8 block and a 720x576 plane, and on
// a 21-wide area (partial units).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "simd/byte_sum_sse2.h"

namespace {

constexpr int kStride = 720;

const std::vector<uint8_t>& Plane() {
  static std::vector<uint8_t> p = [] {
    std::vector<uint8_t> v(kStride * 576);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 31 + i / kStride);
    return v;
  }();
  return p;
}

uint32_t PlainSum(const uint8_t* area, int stride, int width, int height, int value) {
  uint32_t total = 0;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) total += static_cast<uint32_t>(std::abs(area[r * stride + c] - value));
  }
  return total;
}

template <typename Fn>
void Sum(benchmark::State& state, Fn fn) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(fn(Plane().data(), kStride, width, height, 128));
  state.SetBytesProcessed(state.iterations() * width * height);
}

void BM_Plain_ByteSum(benchmark::State& s) { Sum(s, PlainSum); }
void BM_SSE2_GET_BYTES_SUM(benchmark::State& s) { Sum(s, SSE2_GET_BYTES_SUM); }

BENCHMARK(BM_Plain_ByteSum)->Args({16, 16})->Args({8, 8})->Args({21, 16})->Args({720, 576});
BENCHMARK(BM_SSE2_GET_BYTES_SUM)->Args({16, 16})->Args({8, 8})->Args({21, 16})->Args({720, 576});

}  // namespace
