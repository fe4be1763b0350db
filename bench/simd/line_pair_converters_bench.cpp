// The alternative line-pair 4:2:0 converters (never installed) beside the
// portable line-pair converter and the portable and installed frame
// converters, on 1920-pixel lines and a 1920x1080 frame. Items are pixels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "image/converters.h"
#include "simd/line_pair_converters_sse2.h"

namespace {

// Times packed 4:2:2 to planar 4:2:0 conversion in two ways: LinePair hands a kernel two source
// lines per call, Whole hands it the full frame. One synthetic frame, built on first use and so
// outside the timed loops, feeds every benchmark, and the BM_ functions only choose the kernel.
// Output goes to shared planes that are never read back, so speed is measured but pictures are not
// compared.
constexpr int kWidth = 1920, kHeight = 1080;

struct Frame {
  std::vector<uint8_t> packed, y, u, v;
  Frame() : packed(2 * kWidth * kHeight + 64), y(kWidth * kHeight + 64), u(kWidth * kHeight / 4 + 64),
            v(kWidth * kHeight / 4 + 64) {
    for (size_t i = 0; i < packed.size(); ++i) packed[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  }
  // 16-byte aligned starts.
  template <typename T>
  static uint8_t* At(T& buffer) {
    // The outer % 16 makes the shift 0, not 16, for a start that is already aligned. A start 8
    // bytes past a boundary moves by 8, and the largest shift, 15, fits in the 64 spare bytes.
    return buffer.data() + (16 - reinterpret_cast<uintptr_t>(buffer.data()) % 16) % 16;
  }
};

Frame& frame() {
  static Frame f;
  return f;
}

void LinePair(benchmark::State& state, LinePairSplitFn* kernel) {
  Frame& f = frame();
  int p = 0;
  for (auto _ : state) {
    // Pair p starts p * 7680 bytes in (two lines of 3840), so pair 539 ends exactly at the frame's
    // last byte. Only the source moves; the output lands in the same place on each call.
    kernel(Frame::At(f.packed) + static_cast<size_t>(p) * 4 * kWidth, Frame::At(f.y), Frame::At(f.u),
           Frame::At(f.v), 2 * kWidth, kWidth);
    p = (p + 1) % (kHeight / 2);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 2 * kWidth);
}

void Whole(benchmark::State& state, UnpackFrameFn* kernel) {
  Frame& f = frame();
  for (auto _ : state) {
    // Source and destination sizes are equal, so the converters are not asked to scale.
    kernel(Frame::At(f.packed), Frame::At(f.y), Frame::At(f.u), Frame::At(f.v), kWidth, kHeight, kWidth, kHeight,
           2 * kWidth);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_C_UYVYToYUV420_line420(benchmark::State& s) { LinePair(s, C_UYVYToYUV420_line420); }
void BM_SSE2_UYVYToYUV420_line420(benchmark::State& s) { LinePair(s, SSE2_UYVYToYUV420_line420); }
void BM_SSE2_YUY2ToYUV420_line420(benchmark::State& s) { LinePair(s, SSE2_YUY2ToYUV420_line420); }
void BM_C_UYVYToYUV420_Frame(benchmark::State& s) { Whole(s, C_UYVYToYUV420); }
void BM_SSE2_AMD_UYVYToYUV420(benchmark::State& s) { Whole(s, SSE2_AMD_UYVYToYUV420); }
void BM_Installed_UYVYToYUV420_Frame(benchmark::State& s) { Whole(s, UYVYToYUV420); }

BENCHMARK(BM_C_UYVYToYUV420_line420);
BENCHMARK(BM_SSE2_UYVYToYUV420_line420);
BENCHMARK(BM_SSE2_YUY2ToYUV420_line420);
BENCHMARK(BM_C_UYVYToYUV420_Frame);
BENCHMARK(BM_SSE2_AMD_UYVYToYUV420);
BENCHMARK(BM_Installed_UYVYToYUV420_Frame);

}  // namespace
