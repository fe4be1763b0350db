// The alternative planar-to-UYVY packers (never installed) beside the
// portable and installed packers on an aligned 1920x1080 frame. Items are
// pixels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "image/converters.h"
#include "simd/packers_sse2.h"

namespace {

// Times whole-frame packing of separate Y, U and V planes into UYVY. Pack drives every kernel over
// one shared set of planes, whose constructor also performs the set-up call for the SSE2 packers.
// Source and destination sizes are equal, and the packed output is overwritten on each pass and
// never checked.
constexpr int kWidth = 1920, kHeight = 1080;

struct Planes {
  std::vector<uint8_t> y, u, v, packed;
  // The chroma planes are sized for 4:2:2, half as many samples each as luma; 4:2:0 needs only
  // half of that. The 16 spare bytes cover the shift of at most 15 that At makes.
  Planes() : y(kWidth * kHeight + 16), u(kWidth * kHeight / 2 + 16), v(kWidth * kHeight / 2 + 16),
             packed(2 * kWidth * kHeight + 16) {
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 3);
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(i * 5), v[i] = static_cast<uint8_t>(i * 11);
    // Gives the SSE2 packers their portable counterparts. Pack calls planes() before its loop, so
    // this is done before the first kernel call.
    SSE2_SetPackerTwins(C_YUV420ToUYVY, C_YUV422ToUYVY);
  }
  static uint8_t* At(std::vector<uint8_t>& b) {
    return b.data() + (16 - reinterpret_cast<uintptr_t>(b.data()) % 16) % 16;
  }
};

Planes& planes() {
  static Planes p;
  return p;
}

void Pack(benchmark::State& state, PackFrameFn* kernel) {
  Planes& p = planes();
  for (auto _ : state) {
    kernel(Planes::At(p.y), Planes::At(p.u), Planes::At(p.v), Planes::At(p.packed), kWidth, kHeight, kWidth,
           kHeight, 2 * kWidth);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_C_YUV420ToUYVY(benchmark::State& s) { Pack(s, C_YUV420ToUYVY); }
void BM_SSE2_YUV420ToUYVY(benchmark::State& s) { Pack(s, SSE2_YUV420ToUYVY); }
void BM_Installed_YUV420ToUYVY(benchmark::State& s) { Pack(s, YUV420ToUYVY); }
void BM_C_YUV422ToUYVY(benchmark::State& s) { Pack(s, C_YUV422ToUYVY); }
void BM_SSE2_YUV422ToUYVY_ua(benchmark::State& s) { Pack(s, SSE2_YUV422ToUYVY_ua); }
void BM_Installed_YUV422ToUYVY(benchmark::State& s) { Pack(s, YUV422ToUYVY); }

BENCHMARK(BM_C_YUV420ToUYVY);
BENCHMARK(BM_SSE2_YUV420ToUYVY);
BENCHMARK(BM_Installed_YUV420ToUYVY);
BENCHMARK(BM_C_YUV422ToUYVY);
BENCHMARK(BM_SSE2_YUV422ToUYVY_ua);
BENCHMARK(BM_Installed_YUV422ToUYVY);

}  // namespace
