// The SSE2 converters beside their portable twins on one 1920x1080 frame
// (aligned planes, packed rows 3840 bytes apart, as the capture ring and
// the preview hand them over). Items are frames, bytes the packed frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "image/converters.h"
#include "simd/converters_sse2.h"

namespace {

// Times pixel converters in portable and SSE2 pairs on one shared 1920x1080 frame. A benchmark
// body passes a lambda to Run, which calls it once per iteration with that frame and then reports
// frames and bytes. Macros write out the pairs that share an argument list; the byte swap, the
// single-line unpackers and the RGB sources are spelled out by hand. Converters write into buffers
// that later ones read, so the sample values a benchmark sees depend on what ran before it.
constexpr int kW = 1920, kH = 1080;
// Two bytes a pixel, 4147200 in all. The three planes add up to the same figure: 2073600 for Y and
// 1036800 each for U and V.
constexpr size_t kPacked = 2u * kW * kH;

// There is no destructor: the buffers last until the process ends, and a copy of the struct would
// share them.
struct Frame {
  uint8_t* packed;
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  Frame() {
    // aligned_alloc wants a size that is a multiple of the alignment. 4147200 is 64800 * 64 and
    // the plane sizes divide evenly too; a new geometry has to keep this.
    packed = static_cast<uint8_t*>(std::aligned_alloc(64, kPacked));
    y = static_cast<uint8_t*>(std::aligned_alloc(64, kW * kH));
    // Room for a 960-byte chroma row on each of the 1080 lines, as 4:2:2 needs; 4:2:0 takes up
    // only the first 540 rows.
    u = static_cast<uint8_t*>(std::aligned_alloc(64, kW * kH / 2));
    v = static_cast<uint8_t*>(std::aligned_alloc(64, kW * kH / 2));
    // The row number is added because 3840 * 7 is exactly 105 * 256: without it all rows would be
    // identical, with it row 1 starts at 1 and row 2 at 2.
    for (size_t i = 0; i < kPacked; ++i) packed[i] = static_cast<uint8_t>(i * 7 + i / 3840);
    for (size_t i = 0; i < kW * kH; ++i) y[i] = static_cast<uint8_t>(i * 3);
    for (size_t i = 0; i < kW * kH / 2; ++i) u[i] = static_cast<uint8_t>(i * 5), v[i] = static_cast<uint8_t>(i * 11);
    // The vector converters hand some calls to their twins: the program's
    // kernel start-up has named them. Reinstalling the family here (for
    // the portable set) would leave every BM_Installed_ converter
    // benchmark that runs afterwards timing the portable kernel.
  }
};

Frame& frame() {
  static Frame f;
  return f;
}

// Each lambda has its own type, so each benchmark gets its own Run and reaches its converter by a
// direct call, not through a function pointer.
template <typename Call>
void Run(benchmark::State& state, Call call) {
  for (auto _ : state) {
    call(frame());
    // Makes the compiler assume the buffers are read here, so it can't drop the converter's stores
    // as dead.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  // This stays at the 4:2:2 frame size whatever the lambda converts: the RGB32 benchmarks also
  // count 4147200 bytes a frame, not the 8294400 they are given.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPacked));
}

// The kernels are called by name, so the figures don't depend on which ones are installed. Width
// and height go in twice, followed by the packed row pitch in bytes.
#define UNPACK_PAIR(name)                                                                                       \
  void BM_C_##name(benchmark::State& s) {                                                                       \
    Run(s, [](Frame& f) { C_##name(f.packed, f.y, f.u, f.v, kW, kH, kW, kH, 2 * kW); });                        \
  }                                                                                                             \
  void BM_SSE2_##name(benchmark::State& s) {                                                                    \
    Run(s, [](Frame& f) { SSE2_##name(f.packed, f.y, f.u, f.v, kW, kH, kW, kH, 2 * kW); });                     \
  }                                                                                                             \
  BENCHMARK(BM_C_##name)->Unit(benchmark::kMicrosecond);                                                        \
  BENCHMARK(BM_SSE2_##name)->Unit(benchmark::kMicrosecond);

#define PACK_PAIR(name)                                                                                         \
  void BM_C_##name(benchmark::State& s) {                                                                       \
    Run(s, [](Frame& f) { C_##name(f.y, f.u, f.v, f.packed, kW, kH, kW, kH, 2 * kW); });                        \
  }                                                                                                             \
  void BM_SSE2_##name(benchmark::State& s) {                                                                    \
    Run(s, [](Frame& f) { SSE2_##name(f.y, f.u, f.v, f.packed, kW, kH, kW, kH, 2 * kW); });                     \
  }                                                                                                             \
  BENCHMARK(BM_C_##name)->Unit(benchmark::kMicrosecond);                                                        \
  BENCHMARK(BM_SSE2_##name)->Unit(benchmark::kMicrosecond);

// Benchmarks run in the order they are registered, so in a full run the packers get the planes as
// the unpackers left them, not the constructor's fill.
UNPACK_PAIR(UYVYToYUV420)
UNPACK_PAIR(UYVYToYUV420_Quasi)
UNPACK_PAIR(YUY2ToYUV420)
UNPACK_PAIR(UYVYToYUV422)
UNPACK_PAIR(YUY2ToYUV422)
PACK_PAIR(YUV420ToYUY2)
PACK_PAIR(YUV420ToYUY2_Quasi)
PACK_PAIR(YUV422ToYUY2)
PACK_PAIR(YUV422ToUYVY)

void BM_C_YUY2ToUYVY(benchmark::State& s) {
  // Works in place on the whole frame as one run of 4147200 bytes. The conversion swaps the two
  // bytes of each pair, so a second iteration restores what the first changed.
  Run(s, [](Frame& f) { C_YUY2ToUYVY(f.packed, f.packed, static_cast<int>(kPacked)); });
}
void BM_SSE2_YUY2ToUYVY(benchmark::State& s) {
  Run(s, [](Frame& f) { SSE2_YUY2ToUYVY(f.packed, f.packed, static_cast<int>(kPacked)); });
}
// One line at a time, as the portable 4:2:0 unpacker calls it.
void BM_C_UYVYToYUV420_line(benchmark::State& s) {
  Run(s, [](Frame& f) {
    for (int r = 0; r < kH; ++r) C_UYVYToYUV420_line(f.packed + 2 * kW * r, f.y + kW * r, f.u + kW / 2 * (r / 2), f.v + kW / 2 * (r / 2), kW);
  });
}
void BM_SSE2_UYVYToYUV420_line(benchmark::State& s) {
  Run(s, [](Frame& f) {
    for (int r = 0; r < kH; ++r) SSE2_UYVYToYUV420_line(f.packed + 2 * kW * r, f.y + kW * r, f.u + kW / 2 * (r / 2), f.v + kW / 2 * (r / 2), kW);
  });
}
BENCHMARK(BM_C_UYVYToYUV420_line)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SSE2_UYVYToYUV420_line)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_C_YUY2ToUYVY)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SSE2_YUY2ToUYVY)->Unit(benchmark::kMicrosecond);

// RGB to 4:2:2 from aligned 1920x1080 pictures with tight rows (0, R, G, B
// and bottom-up B, G, R).
struct RgbPictures {
  uint8_t* xrgb = static_cast<uint8_t*>(std::aligned_alloc(64, 4u * kW * kH));
  uint8_t* bgr = static_cast<uint8_t*>(std::aligned_alloc(64, 3u * kW * kH));
  RgbPictures() {
    for (size_t i = 0; i < 4u * kW * kH; ++i) xrgb[i] = static_cast<uint8_t>(i * 13 + i / 7680);
    // Here 5760 * 13 leaves 128 modulo 256, so without the row number the pattern would repeat
    // every second row.
    for (size_t i = 0; i < 3u * kW * kH; ++i) bgr[i] = static_cast<uint8_t>(i * 13 + i / 5760);
  }
};

RgbPictures& rgb() {
  static RgbPictures p;
  return p;
}

void BM_C_RGB32ToYUV422(benchmark::State& s) {
  Run(s, [](Frame& f) { C_RGB32ToYUV422(rgb().xrgb, f.y, f.u, f.v, kW, kH, kW, kH, 4 * kW); });
}
void BM_SSE2_RGB32ToYUV422(benchmark::State& s) {
  Run(s, [](Frame& f) { SSE2_RGB32ToYUV422(rgb().xrgb, f.y, f.u, f.v, kW, kH, kW, kH, 4 * kW); });
}
void BM_C_BMP24ToYUV422(benchmark::State& s) {
  // A tight row of 3 * 1920 = 5760 bytes is already a multiple of four, so it equals a BMP row
  // with its padding.
  Run(s, [](Frame& f) { C_BMP24ToYUV422(rgb().bgr, f.y, f.u, f.v, kW, kH, kW, kH, 3 * kW); });
}
void BM_SSE2_BMP24ToYUV422(benchmark::State& s) {
  Run(s, [](Frame& f) { SSE2_BMP24ToYUV422(rgb().bgr, f.y, f.u, f.v, kW, kH, kW, kH, 3 * kW); });
}
BENCHMARK(BM_C_RGB32ToYUV422)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SSE2_RGB32ToYUV422)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_C_BMP24ToYUV422)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SSE2_BMP24ToYUV422)->Unit(benchmark::kMicrosecond);

}  // namespace
