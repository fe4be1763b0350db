// The SSE2 de-interlacer beside its portable twin on a 1920x1080 luma
// plane and its 960x540 chroma planes (t = 10, as the capture conversion
// calls it): a picture whose two fields show a moving pattern at two
// instants, so that about a third of it is combed. Each iteration puts the
// captured plane back into the work record (the capture conversion's own
// step) and de-interlaces it; items are planes, bytes samples.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/deinterlace.h"
#include "simd/deinterlace_sse2.h"

namespace {

std::vector<uint8_t> Picture(int w, int h) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h);
  for (int r = 0; r < h; ++r) {
    const double shift = (r & 1) ? 6.0 : 0.0;
    for (int x = 0; x < w; ++x) {
      const double xx = x + (x > w / 3 && x < 2 * w / 3 ? shift : 0.0);
      const double v = 128 + 60 * std::sin(xx * 0.09) * std::cos(r * 0.013) + 25 * std::sin((xx + r) * 0.031);
      p[static_cast<size_t>(r) * w + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  return p;
}

void Deinterlace(benchmark::State& state, DilInitMinmaxFn* init, DilMinmaxFn* run, DilDeinitMinmaxFn* deinit) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const std::vector<uint8_t> picture = Picture(w, h);
  std::vector<uint8_t> destination(picture.size());
  QvdilWorkData work{};
  if (init(&work, w, h) != 1) {
    state.SkipWithError("no work memory");
    return;
  }
  for (auto _ : state) {
    std::memcpy(work.planeBuffer0, picture.data(), picture.size());
    work.currentPlane = work.planeBuffer0;
    run(destination.data(), w, h, 10, &work);
    benchmark::ClobberMemory();
  }
  deinit(&work);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(picture.size()));
}

void BM_C_dil_minmax(benchmark::State& s) { Deinterlace(s, C_dil_init_minmax, C_dil_minmax, C_dil_deinit_minmax); }
void BM_SSE2_dil_minmax(benchmark::State& s) {
  Deinterlace(s, SSE2_dil_init_minmax, SSE2_dil_minmax, SSE2_dil_deinit_minmax);
}

// The smoothing alone, through a widened mask with every fourth run marked.
void Smooth(benchmark::State& state, SmoothImageBy5x5Fn* smooth) {
  const int w = 1920, h = 1080;
  const std::vector<uint8_t> picture = Picture(w, h);
  std::vector<uint8_t> mask(picture.size()), destination(picture.size());
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = (i / 8) % 4 == 0 ? 255 : 0;
  for (auto _ : state) {
    smooth(picture.data(), w, h, mask.data(), destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(picture.size()));
}
void BM_C_smoothImageBy5x5(benchmark::State& s) { Smooth(s, C_smoothImageBy5x5); }
void BM_SSE2_smoothImageBy5x5(benchmark::State& s) { Smooth(s, SSE2_smoothImageBy5x5); }

// The work record's set-up and release for one 1920x1080 plane (once per
// capture geometry).
void InitAndRelease(benchmark::State& state, DilInitMinmaxFn* init, DilDeinitMinmaxFn* deinit) {
  QvdilWorkData work{};
  for (auto _ : state) {
    if (init(&work, 1920, 1080) != 1) {
      state.SkipWithError("no work memory");
      return;
    }
    benchmark::DoNotOptimize(work.planeBuffer0);
    deinit(&work);
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_C_dil_init_deinit_minmax(benchmark::State& s) { InitAndRelease(s, C_dil_init_minmax, C_dil_deinit_minmax); }
void BM_SSE2_dil_init_deinit_minmax(benchmark::State& s) {
  InitAndRelease(s, SSE2_dil_init_minmax, SSE2_dil_deinit_minmax);
}

BENCHMARK(BM_C_dil_minmax)->Args({1920, 1080})->Args({960, 540})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SSE2_dil_minmax)->Args({1920, 1080})->Args({960, 540})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_C_smoothImageBy5x5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SSE2_smoothImageBy5x5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_C_dil_init_deinit_minmax);
BENCHMARK(BM_SSE2_dil_init_deinit_minmax);

}  // namespace
