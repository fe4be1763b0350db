// The SSE2 fixed-ratio scaled UYVY converters (no pointer holds them)
// beside the portable converters doing the same job: the 4:2:2 frame
// kernel beside C_UYVYToYUV422S_Ex, the 4:2:0 one beside C_UYVYToYUV420S,
// the line kernel beside C_UYVYToYUV422S_Line_XX. Arguments are source and
// destination width; frames are 1080 lines (480 for sources of at most 720
// pixels). Items are source pixels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "image/converters.h"
#include "simd/scaled_uyvy_sse2.h"

namespace {

struct Frame {
  std::vector<uint8_t> source, y, u, v;
  int w, h, d;
  Frame(int w, int d) : w(w), h(w <= 720 ? 480 : 1080), d(d) {
    source.resize(static_cast<size_t>(2 * w) * h);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    y.resize(static_cast<size_t>(d) * h + 64);
    u.resize(static_cast<size_t>(d / 2) * h + 64);
    v.resize(u.size());
  }
};

void Convert(benchmark::State& state, UnpackFrameFn* kernel) {
  Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  // The twins the scaled kernels hand calls to were named by the program's
  // kernel start-up; reinstalling the family here would leave the later
  // BM_Installed_ converter benchmarks timing the portable kernels.
  for (auto _ : state) {
    kernel(f.source.data(), f.y.data(), f.u.data(), f.v.data(), f.w, f.h, f.d, f.h, 2 * f.w);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * f.w * f.h);
}

void ConvertLines(benchmark::State& state, ScaledUYVYLineFn* kernel) {
  Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    for (int r = 0; r < f.h; ++r) {
      kernel(f.source.data() + static_cast<size_t>(r) * 2 * f.w, f.y.data() + static_cast<size_t>(r) * f.d,
             f.u.data() + static_cast<size_t>(r) * (f.d / 2), f.v.data() + static_cast<size_t>(r) * (f.d / 2), f.w,
             f.d);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * f.w * f.h);
}

void BM_C_UYVYToYUV422S_Ex(benchmark::State& s) { Convert(s, C_UYVYToYUV422S_Ex); }
void BM_SSE2_UYVYToYUV422S_Ex(benchmark::State& s) { Convert(s, SSE2_UYVYToYUV422S_Ex); }
void BM_C_UYVYToYUV420S(benchmark::State& s) { Convert(s, C_UYVYToYUV420S); }
void BM_SSE2_UYVYToYUV420S_Ex(benchmark::State& s) { Convert(s, SSE2_UYVYToYUV420S_Ex); }
void BM_C_UYVYToYUV422S_Line_XX(benchmark::State& s) { ConvertLines(s, C_UYVYToYUV422S_Line_XX); }
void BM_SSE2_UYVYToYUV422S_Line_XX(benchmark::State& s) { ConvertLines(s, SSE2_UYVYToYUV422S_Line_XX); }

void FrameSizes(benchmark::internal::Benchmark* b) {
  for (const auto& s : {std::pair<int, int>{720, 352}, {720, 480}, {720, 528}, {640, 480}, {1920, 960},
                        {1920, 1280}, {1920, 1408}, {1920, 1440}}) {
    b->Args({s.first, s.second});
  }
}

void LineSizes(benchmark::internal::Benchmark* b) {
  for (const auto& s : {std::pair<int, int>{720, 480}, {1440, 720}, {1280, 800}, {1920, 1280}, {1920, 1440}}) {
    b->Args({s.first, s.second});
  }
}

BENCHMARK(BM_C_UYVYToYUV422S_Ex)->Apply(FrameSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SSE2_UYVYToYUV422S_Ex)->Apply(FrameSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_C_UYVYToYUV420S)->Apply(FrameSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SSE2_UYVYToYUV420S_Ex)->Apply(FrameSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_C_UYVYToYUV422S_Line_XX)->Apply(LineSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SSE2_UYVYToYUV422S_Line_XX)->Apply(LineSizes)->Unit(benchmark::kMicrosecond);

}  // namespace
