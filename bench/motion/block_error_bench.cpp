// Throughput of the portable 16x16 and 8x8 error kernels (the inner loop of
// the motion search), for later comparison with their vector twins. Bytes
// processed counts the target samples compared per call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "motion/block_error_kernels.h"
#include "motion/halfpel_kernels.h"

namespace {

// The reference must hold the largest reach of the kernels from block(), which starts at row 8.
// Sixteen rows plus one for vertical interpolation end at row 24; eight rows at double stride,
// plus one, also end at row 24. Both lie inside the 48 rows.
constexpr int kStride = 64;
constexpr int kRows = 48;

struct Planes {
  std::vector<uint8_t> reference;
  // Each array holds one packed 16x16 block, aligned to 16 bytes; the 8x8 kernels need only the
  // first 64 bytes.
  alignas(16) uint8_t target[256];
  alignas(16) uint8_t other[256];
  alignas(16) uint8_t third[256];

  Planes() : reference(kStride * kRows) {
    // A fixed seed gives each benchmark the same samples, so differences in time come from the
    // kernels and not from the data.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> sample(0, 255);
    for (uint8_t& v : reference) v = static_cast<uint8_t>(sample(rng));
    for (int k = 0; k < 256; ++k) {
      target[k] = static_cast<uint8_t>(sample(rng));
      other[k] = static_cast<uint8_t>(sample(rng));
      third[k] = static_cast<uint8_t>(sample(rng));
    }
  }
  // A block position with a row above and a column to the left.
  const uint8_t* block() const { return reference.data() + 8 * kStride + 8; }
};

// The height is not passed to the kernel, which has its row count built in; it serves only the
// byte count. It must therefore match the kernel named by the caller, or the throughput is wrong.
void RunPredictionError(benchmark::State& state, InterpolateErrorFn* kernel, int width,
                        int height, int referenceStride) {
  Planes planes;
  int sum = 0;
  for (auto _ : state) {
    // The width doubles as the target's stride because the target block is packed without gaps.
    sum += kernel(planes.block(), planes.target, referenceStride, width);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * height);
}

void BM_Copy16x16NA_E(benchmark::State& s) { RunPredictionError(s, C_Copy16x16NA_E, 16, 16, kStride); }
void BM_GetInter16x16_x_E(benchmark::State& s) { RunPredictionError(s, C_GetInter16x16_x_E, 16, 16, kStride); }
void BM_GetInter16x16_y_E(benchmark::State& s) { RunPredictionError(s, C_GetInter16x16_y_E, 16, 16, kStride); }
void BM_GetInter16x16_x_y_E(benchmark::State& s) { RunPredictionError(s, C_GetInter16x16_x_y_E, 16, 16, kStride); }
// The 16x8 kernels get twice the stride, so they compare every other reference row, as for one
// field of an interlaced picture: rows 8, 10 and so on to 22.
void BM_Copy16x8NA_E(benchmark::State& s) { RunPredictionError(s, C_Copy16x8NA_E, 16, 8, 2 * kStride); }
void BM_GetInter16x8_x_y_E(benchmark::State& s) { RunPredictionError(s, C_GetInter16x8_x_y_E, 16, 8, 2 * kStride); }
void BM_Copy8x8NA_E(benchmark::State& s) { RunPredictionError(s, C_Copy8x8NA_E, 8, 8, kStride); }
void BM_GetInter8x8_x_E(benchmark::State& s) { RunPredictionError(s, C_GetInter8x8_x_E, 8, 8, kStride); }
void BM_GetInter8x8_y_E(benchmark::State& s) { RunPredictionError(s, C_GetInter8x8_y_E, 8, 8, kStride); }
void BM_GetInter8x8_x_y_E(benchmark::State& s) { RunPredictionError(s, C_GetInter8x8_x_y_E, 8, 8, kStride); }

void BM_Get8x8in8x8Error(benchmark::State& state) {
  Planes planes;
  int sum = 0;
  for (auto _ : state) {
    sum += C_Get8x8in8x8Error(planes.target, planes.other);
    benchmark::DoNotOptimize(sum);
  }
  // Counts the 8 * 8 samples of the target alone, not those of the block it is compared with.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64);
}

void BM_GetInterpolatedError(benchmark::State& state) {
  Planes planes;
  int sum = 0;
  for (auto _ : state) {
    // Three packed 16x16 blocks go in, but the byte count below takes only the target's 256
    // samples.
    sum += C_GetInterpolatedError(planes.target, planes.other, planes.third);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 256);
}

}  // namespace

// No unit is set for these, so times appear in the library's default, nanoseconds, which suits
// calls this short.
BENCHMARK(BM_Copy16x16NA_E);
BENCHMARK(BM_GetInter16x16_x_E);
BENCHMARK(BM_GetInter16x16_y_E);
BENCHMARK(BM_GetInter16x16_x_y_E);
BENCHMARK(BM_Copy16x8NA_E);
BENCHMARK(BM_GetInter16x8_x_y_E);
BENCHMARK(BM_Copy8x8NA_E);
BENCHMARK(BM_GetInter8x8_x_E);
BENCHMARK(BM_GetInter8x8_y_E);
BENCHMARK(BM_GetInter8x8_x_y_E);
BENCHMARK(BM_Get8x8in8x8Error);
BENCHMARK(BM_GetInterpolatedError);
