// The motion section writer on a 1920x1088 frame of realistic vectors: a
// camera pan with small noise, a few moving objects, some 8x8 splits and
// two-vector blocks, and the clusters the searches leave (a vector per
// macroblock, merged 32x32 regions in the still background). The records
// are expanded once; each iteration writes the whole section.
// Counters: section_bytes (the section's size, size words included) and
// blocks (8x8 luma blocks written per second).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/codec_arena.h"
#include "codec/codec_instance.h"
#include "codec/motion_vector_coding.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1088;

// A field as the 16x16, 8x8 and 32x32 searches would leave it.
void RealisticField(_CodecInstanceStruct* instance) {
  const int w8 = kWidth / 8;
  const int h8 = kHeight / 8;
  std::mt19937 rng(2026);
  auto noise = [&rng](int range) { return static_cast<int>(rng() % (2 * range + 1)) - range; };
  const int panX = 4096 + 7;
  const int panY = 4096 - 3;
  for (int my = 0; my < h8; my += 2) {
    for (int mx = 0; mx < w8; mx += 2) {
      // Two moving objects over the pan.
      const bool objectA = mx >= 40 && mx < 90 && my >= 30 && my < 80;
      const bool objectB = mx >= 150 && mx < 200 && my >= 60 && my < 120;
      int vx = objectA ? 4096 - 40 : (objectB ? 4096 + 25 : panX);
      int vy = objectA ? 4096 + 12 : (objectB ? 4096 - 30 : panY);
      if (rng() % 10 < 3) {
        vx += noise(2);
        vy += noise(2);
      }
      const bool split = (objectA || objectB) && rng() % 4 == 0;
      for (int k = 0; k < 4; ++k) {
        const int x = mx + (k & 1);
        const int y = my + (k >> 1);
        if (x >= w8 || y >= h8) continue;
        MotionBlockStruct& r = instance->motionBlocks[y * w8 + x];
        r.vx = static_cast<int16_t>(split ? vx + noise(6) : vx);
        r.vy = static_cast<int16_t>(split ? vy + noise(6) : vy);
        r.secondVector = split && rng() % 3 == 0 ? 1 : 0;
        r.vx2 = static_cast<int16_t>(r.vx + noise(3));
        r.vy2 = static_cast<int16_t>(r.vy + noise(3));
        r.refSelect = rng() % 20 == 0 ? 1 : 0;
        r.clusterLevel = 0;
      }
      MotionBlockStruct& head = instance->motionBlocks[my * w8 + mx];
      if (!split) {
        head.clusterLevel = 1;
        head.clusterVector16[0] = static_cast<int16_t>(vx);
        head.clusterVector16[1] = static_cast<int16_t>(vy);
        head.secondVector = 0;
        head.refSelect = 0;
      }
    }
  }
  // Merged regions of the still background.
  for (int ry = 0; ry < h8; ry += 4) {
    for (int rx = 0; rx < w8; rx += 4) {
      if (rx >= 36 && rx < 94 && ry >= 26 && ry < 84) continue;
      if (rx >= 146 && rx < 204 && ry >= 56 && ry < 124) continue;
      if (rng() % 10 >= 3) continue;
      MotionBlockStruct& head = instance->motionBlocks[ry * w8 + rx];
      head.clusterLevel = 2;
      head.clusterVector32[0] = static_cast<int16_t>(panX);
      head.clusterVector32[1] = static_cast<int16_t>(panY);
      head.secondVector = 0;
      head.refSelect = 0;
    }
  }
}

void BM_StoreMV(benchmark::State& state) {
  CodecMemoryArena* arena = CodecMapArena(CodecGetCompressorMemory(kWidth, kHeight, 0));
  _CodecInstanceStruct* instance = arena != nullptr ? CodecCreateInstance(arena, 0) : nullptr;
  if (instance == nullptr || CodecInitCompressor(instance, kWidth, kHeight) != 1) {
    state.SkipWithError("no 1920x1088 compressor");
    CodecUnmapArena(arena);
    return;
  }
  RealisticField(instance);
  MVPrepare(instance, 0);
  std::vector<uint8_t> section(kMotionSubStreams * 65536);
  int bytes = 0;
  for (auto _ : state) {
    bytes = StoreMV(instance, section.data(), 0);
    benchmark::DoNotOptimize(section.data());
  }
  if (bytes >= kCodecOverflow) state.SkipWithError("section overflowed");
  state.counters["section_bytes"] = bytes;
  state.counters["blocks"] = benchmark::Counter(static_cast<double>(state.iterations()) * (kWidth / 8) *
                                                    (kHeight / 8),
                                                benchmark::Counter::kIsRate);
  CodecUnmapArena(arena);
}
BENCHMARK(BM_StoreMV)->Unit(benchmark::kMicrosecond);

}  // namespace
