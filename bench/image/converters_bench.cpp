// Throughput of the live picture converters through their dispatch
// pointers, per frame: capture conversion at one size and scaled from 1080
// to 720 lines, the 10-bit capture format, packing for the preview and the
// web preview bitmap. Bytes processed counts the packed bytes read or
// written per frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "image/converters.h"

namespace {

std::vector<uint8_t> RandomBytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  std::mt19937 rng(11);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

struct Planes {
  Planes(int width, int height)
      : y(static_cast<size_t>(width) * height), u(y.size() / 4), v(y.size() / 4) {}
  std::vector<uint8_t> y, u, v;
};

void UnpackFrame(benchmark::State& state, UnpackFrameFn* const* kernel, int sw, int sh, int dw, int dh,
                 int pitch) {
  std::vector<uint8_t> packed = RandomBytes(static_cast<size_t>(pitch) * sh);
  // Planes of the larger of the two sizes: the same-size converters use
  // the source width as their stride.
  Planes planes(sw > dw ? sw : dw, sh > dh ? sh : dh);
  for (auto _ : state) {
    (*kernel)(packed.data(), planes.y.data(), planes.u.data(), planes.v.data(), sw, sh, dw, dh, pitch);
    benchmark::DoNotOptimize(planes.y.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * pitch * sh);
}

void BM_UYVYToYUV420_1080(benchmark::State& state) {
  UnpackFrame(state, &UYVYToYUV420, 1920, 1080, 1920, 1080, 3840);
}
void BM_UYVYToYUV420S_1080To720(benchmark::State& state) {
  UnpackFrame(state, &UYVYToYUV420S, 1920, 1080, 1280, 720, 3840);
}
void BM_UYVYToYUV420S_576To480(benchmark::State& state) {
  UnpackFrame(state, &UYVYToYUV420S, 720, 576, 640, 480, 1440);
}
void BM_CrYCbYToYUV420_720(benchmark::State& state) {
  UnpackFrame(state, &CrYCbYToYUV420, 1280, 720, 1280, 720, 3456);
}

void BM_YUV420ToUYVY_1080(benchmark::State& state) {
  const int w = 1920, h = 1080;
  Planes planes(w, h);
  planes.y = RandomBytes(planes.y.size());
  std::vector<uint8_t> packed(2 * static_cast<size_t>(w) * h);
  for (auto _ : state) {
    YUV420ToUYVY(planes.y.data(), planes.u.data(), planes.v.data(), packed.data(), w, h, w, h, 2 * w);
    benchmark::DoNotOptimize(packed.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * w * h);
}

void BM_UYVYToBMP24S_480To240(benchmark::State& state) {
  const int sw = 720, sh = 480, dw = 320, dh = 240;
  std::vector<uint8_t> packed = RandomBytes(2 * static_cast<size_t>(sw) * sh);
  std::vector<uint8_t> bitmap(3 * static_cast<size_t>(dw) * dh);
  for (auto _ : state) {
    UYVYToBMP24S(packed.data(), bitmap.data(), dw, dh, sw, sh, 3 * dw);
    benchmark::DoNotOptimize(bitmap.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3 * dw * dh);
}

}  // namespace

BENCHMARK(BM_UYVYToYUV420_1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UYVYToYUV420S_1080To720)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UYVYToYUV420S_576To480)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrYCbYToYUV420_720)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YUV420ToUYVY_1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UYVYToBMP24S_480To240)->Unit(benchmark::kMillisecond);
