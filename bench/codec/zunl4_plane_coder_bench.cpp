// The ZUNL4 plane coder on a 1920x1088 luma plane: a textured picture
// against a prediction shifted by one sample, with grain; the coder (map
// decision, region transforms, coefficient planes, reconstruction) and the
// decoder at the plane cap. Items are planes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/codec_arena.h"
#include "codec/codec_instance.h"
#include "codec/zunl4_plane_coder.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1088;

// Both planes are packed with no row padding, so sample (x, y) lies at y * kWidth + x and each
// plane holds 1920 * 1088 = 2,088,960 bytes.
struct Planes {
  std::vector<uint8_t> source, prediction;
};

Planes MakePlanes() {
  Planes p{std::vector<uint8_t>(kWidth * kHeight), std::vector<uint8_t>(kWidth * kHeight)};
  // The fixed seed gives the same planes on every call, so the coder and decoder benchmarks work
  // on identical input.
  std::mt19937 rng(1);
  std::normal_distribution<double> grain(0, 2.0);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const auto picture = [](double px, double py) {
        return 120 + 60 * std::sin(px * 0.02) * std::cos(py * 0.015) + 20 * std::sin((px + py) * 0.1);
      };
      // Only the source gets grain, so the residual holds noise as well as the shift. The picture
      // itself stays within 120 +/- 80, that is 40 to 200; the clamp catches far tails of the
      // grain before the cast, since converting an out-of-range double to uint8_t is undefined.
      p.source[static_cast<size_t>(y) * kWidth + x] =
          static_cast<uint8_t>(std::clamp(picture(x, y) + grain(rng), 0.0, 255.0));
      p.prediction[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(std::clamp(picture(x + 1, y), 0.0, 255.0));
    }
  }
  return p;
}

struct Instance {
  // A failed set-up leaves inst null, which both benchmarks test before use. The arena is declared
  // before inst, so it is mapped first, and the destructor releases it whether or not the set-up
  // worked.
  Instance() : arena(CodecMapArena(CodecGetCompressorMemory(kWidth, kHeight, 0))) {
    inst = CodecCreateInstance(arena, 0);
    if (inst != nullptr && CodecInitCompressor(inst, kWidth, kHeight) != 1) inst = nullptr;
    // One entry per 16x16 macroblock: 120 * 68 = 8160 entries.
    if (inst != nullptr) std::fill_n(inst->blockMap, (kWidth / 16) * (kHeight / 16), 3);
  }
  ~Instance() { CodecUnmapArena(arena); }
  CodecMemoryArena* arena;
  _CodecInstanceStruct* inst = nullptr;
};

void BM_Zunl4CodePlane1088p(benchmark::State& state) {
  Instance i;
  if (i.inst == nullptr) {
    state.SkipWithError("no instance");
    return;
  }
  const Planes p = MakePlanes();
  std::vector<uint8_t> out(200000);
  std::vector<uint8_t> plane;
  int bytes = 0;
  for (auto _ : state) {
    // The coder reconstructs into the plane that holds the prediction, so each pass must start
    // from a fresh copy. The copy is part of the measured time.
    plane = p.prediction;
    bytes = CodeResidual_ZUNL4_Z(i.inst, p.source.data(), plane.data(), out.data(), static_cast<int>(out.size()),
                                 kZunl4PlaneByteCap, kWidth, kHeight, 1, i.inst->blockRecordsY);
    benchmark::DoNotOptimize(plane.data());
  }
  state.counters["bytes"] = bytes;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Zunl4CodePlane1088p)->Unit(benchmark::kMillisecond);

void BM_Zunl4DecodePlane1088p(benchmark::State& state) {
  Instance i;
  if (i.inst == nullptr) {
    state.SkipWithError("no instance");
    return;
  }
  const Planes p = MakePlanes();
  std::vector<uint8_t> out(200000);
  std::vector<uint8_t> plane = p.prediction;
  // Coding runs once, outside the timed loop. Its byte count marks the end of the stream for the
  // decoder, and the plane it leaves is the reference for the final comparison.
  const int bytes = CodeResidual_ZUNL4_Z(i.inst, p.source.data(), plane.data(), out.data(),
                                         static_cast<int>(out.size()), kZunl4PlaneByteCap, kWidth, kHeight, 1,
                                         i.inst->blockRecordsY);
  const std::vector<uint8_t> coded = plane;
  for (auto _ : state) {
    plane = p.prediction;
    // The decoder must consume exactly the bytes the coder produced; any other result ends the
    // benchmark with an error.
    if (DecodeResidual_ZUNL4_Z(i.inst, plane.data(), out.data(), out.data() + bytes, kWidth, kHeight,
                               i.inst->blockRecordsY) != bytes) {
      state.SkipWithError("the plane did not decode");
      return;
    }
    benchmark::DoNotOptimize(plane.data());
  }
  // Checked after the loop so that the comparison is not timed; it covers the plane of the last
  // pass.
  if (plane != coded) state.SkipWithError("the decoder's plane differs from the coder's");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Zunl4DecodePlane1088p)->Unit(benchmark::kMillisecond);

}  // namespace
