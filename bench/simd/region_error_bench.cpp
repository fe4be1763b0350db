// The SSE2 and AVX2 32x32 region errors beside their portable twins, and
// beside the road the region search took before them (sixteen 8x8 blocks
// copied out and measured one by one with the installed 8x8 errors), on a
// 1920-wide picture at the search's strides; the limit never stops a kernel
// early. Items are regions. The AVX2 rows are skipped on a processor without
// AVX2.
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "base/cpu_flags.h"
#include "codec/dispatch.h"
#include "motion/block_transfer_kernels.h"
#include "motion/halfpel_kernels.h"
#include "motion/region_error_kernels.h"
#include "simd/region_error_avx2.h"
#include "simd/region_error_sse2.h"

namespace {

constexpr int kStride = 1920;
constexpr int kRows = 80;

// The plane's first sample on a 64-byte boundary, as the encoder's
// pictures are: with the stride a multiple of 64, every region's target
// rows start on a cache line, as the region search reads them. (A plane
// left where the allocator puts it, 16 bytes into a line, splits every
// other 32-byte target row over two lines, which the search never does.)
const uint8_t* Plane(int seed) {
  constexpr size_t kSize = static_cast<size_t>(kStride) * kRows;
  static std::vector<uint8_t> planes[2];
  std::vector<uint8_t>& p = planes[seed];
  if (p.empty()) {
    p.resize(kSize + 64);
    uint8_t* const first = p.data() + (-reinterpret_cast<uintptr_t>(p.data()) & 63);
    for (size_t i = 0; i < kSize; ++i) first[i] = static_cast<uint8_t>(i * (29 + 6 * seed) + i / kStride);
  }
  return p.data() + (-reinterpret_cast<uintptr_t>(p.data()) & 63);
}

// A region at two places side by side (the search's neighbouring
// candidates, in cache as they are there), the picture aligned as the
// search reads it; the reference one sample off in each direction.
void Region(benchmark::State& state, RegionErrorFn* kernel) {
  const uint8_t* reference = Plane(0) + 8 * kStride + 1;
  const uint8_t* picture = Plane(1) + 8 * kStride;
  int x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernel(reference + x, picture + x, kStride, kStride, INT_MAX));
    x ^= 32;
  }
  state.SetItemsProcessed(state.iterations());
}

void Avx2Region(benchmark::State& state, RegionErrorFn* kernel) {
  if ((CodecGetProcessorFeatures().detected & KLV_CPU_AVX2) == 0) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  Region(state, kernel);
}

// The block road, entry 0..3 of the installed 8x8 tables.
void Blocks(benchmark::State& state, int entry) {
  const uint8_t* reference = Plane(0) + 8 * kStride + 1;
  const uint8_t* picture = Plane(1) + 8 * kStride;
  alignas(16) uint8_t blocks[16][64];
  int x = 0;
  for (auto _ : state) {
    InterpolateErrorFn* const block = getErrBlock8x8[entry];
    int sum = 0;
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(8 * r) * kStride + x + 8 * c;
        Get8x8Block(picture + at, blocks[4 * r + c], kStride);
        sum += block(reference + at, blocks[4 * r + c], kStride, 8);
      }
    }
    benchmark::DoNotOptimize(sum);
    x ^= 32;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_C_GetRegionError32x32(benchmark::State& s) { Region(s, C_GetRegionError32x32); }
void BM_SSE2_GetRegionError32x32(benchmark::State& s) { Region(s, SSE2_GetRegionError32x32); }
void BM_AVX2_GetRegionError32x32(benchmark::State& s) { Avx2Region(s, AVX2_GetRegionError32x32); }
void BM_Blocks_GetRegionError32x32(benchmark::State& s) { Blocks(s, 3); }
void BM_C_GetRegionError32x32_x(benchmark::State& s) { Region(s, C_GetRegionError32x32_x); }
void BM_SSE2_GetRegionError32x32_x(benchmark::State& s) { Region(s, SSE2_GetRegionError32x32_x); }
void BM_AVX2_GetRegionError32x32_x(benchmark::State& s) { Avx2Region(s, AVX2_GetRegionError32x32_x); }
void BM_Blocks_GetRegionError32x32_x(benchmark::State& s) { Blocks(s, 2); }
void BM_C_GetRegionError32x32_y(benchmark::State& s) { Region(s, C_GetRegionError32x32_y); }
void BM_SSE2_GetRegionError32x32_y(benchmark::State& s) { Region(s, SSE2_GetRegionError32x32_y); }
void BM_AVX2_GetRegionError32x32_y(benchmark::State& s) { Avx2Region(s, AVX2_GetRegionError32x32_y); }
void BM_Blocks_GetRegionError32x32_y(benchmark::State& s) { Blocks(s, 1); }
void BM_C_GetRegionError32x32_x_y(benchmark::State& s) { Region(s, C_GetRegionError32x32_x_y); }
void BM_SSE2_GetRegionError32x32_x_y(benchmark::State& s) { Region(s, SSE2_GetRegionError32x32_x_y); }
void BM_AVX2_GetRegionError32x32_x_y(benchmark::State& s) { Avx2Region(s, AVX2_GetRegionError32x32_x_y); }
void BM_Blocks_GetRegionError32x32_x_y(benchmark::State& s) { Blocks(s, 0); }

BENCHMARK(BM_C_GetRegionError32x32);
BENCHMARK(BM_SSE2_GetRegionError32x32);
BENCHMARK(BM_AVX2_GetRegionError32x32);
BENCHMARK(BM_Blocks_GetRegionError32x32);
BENCHMARK(BM_C_GetRegionError32x32_x);
BENCHMARK(BM_SSE2_GetRegionError32x32_x);
BENCHMARK(BM_AVX2_GetRegionError32x32_x);
BENCHMARK(BM_Blocks_GetRegionError32x32_x);
BENCHMARK(BM_C_GetRegionError32x32_y);
BENCHMARK(BM_SSE2_GetRegionError32x32_y);
BENCHMARK(BM_AVX2_GetRegionError32x32_y);
BENCHMARK(BM_Blocks_GetRegionError32x32_y);
BENCHMARK(BM_C_GetRegionError32x32_x_y);
BENCHMARK(BM_SSE2_GetRegionError32x32_x_y);
BENCHMARK(BM_AVX2_GetRegionError32x32_x_y);
BENCHMARK(BM_Blocks_GetRegionError32x32_x_y);

}  // namespace
