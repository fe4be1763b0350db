// The SSE2 scaling converters beside the portable ones (which choose their
// scalers by other rules, so the two give different pictures) on the
// capture sizes the pipeline scales: a 1080p UYVY frame to 720p (2/3
// scaler), to 960x540 (1/2 scaler, one field), a 720-wide standard-
// definition frame to 640 (cubic scaler) and 1920 to 1000 (cubic). Items
// are frames.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "image/converters.h"
#include "simd/scaling_converters_sse2.h"

namespace {

struct Sizes {
  int sw, sh, dw, dh;
};

constexpr Sizes kSizes[] = {{1920, 1080, 1280, 720}, {1920, 1080, 960, 540}, {720, 480, 640, 480}, {1920, 1080, 1000, 720}};

struct Frames {
  std::vector<uint8_t> packed, y, u, v;
  explicit Frames(const Sizes& s)
      : packed(static_cast<size_t>(2 * s.sw) * s.sh),
        y(static_cast<size_t>(s.dw) * s.dh),
        u(static_cast<size_t>(s.dw) * s.dh / 2),
        v(static_cast<size_t>(s.dw) * s.dh / 2) {
    for (size_t i = 0; i < packed.size(); ++i) packed[i] = static_cast<uint8_t>(i * 7 + i / 3840);
  }
};

void Scale(benchmark::State& state, UnpackFrameFn* convert) {
  const Sizes& s = kSizes[state.range(0)];
  Frames f(s);
  for (auto _ : state) {
    convert(f.packed.data(), f.y.data(), f.u.data(), f.v.data(), s.sw, s.sh, s.dw, s.dh, 2 * s.sw);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::to_string(s.sw) + "x" + std::to_string(s.sh) + "->" + std::to_string(s.dw) + "x" +
                 std::to_string(s.dh));
}

void BM_C_UYVYToYUV420S(benchmark::State& s) { Scale(s, C_UYVYToYUV420S); }
void BM_SSE2_UYVYToYUV420S(benchmark::State& s) { Scale(s, SSE2_UYVYToYUV420S); }
void BM_C_UYVYToYUV422S(benchmark::State& s) { Scale(s, C_UYVYToYUV422S); }
void BM_SSE2_UYVYToYUV422S(benchmark::State& s) { Scale(s, SSE2_UYVYToYUV422S); }

BENCHMARK(BM_C_UYVYToYUV420S)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SSE2_UYVYToYUV420S)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_C_UYVYToYUV422S)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SSE2_UYVYToYUV422S)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
