// The prediction of one 1920x1088 4:2:0 predicted frame from realistic
// motion records: a slow pan with local motion, half-sample positions
// common, about one block in ten from two references and one in twenty
// predicted by fields; and the reference preparation before it. The
// kernels are those CodecInitCPUDependentPointers installs
// (KELVARINE_CPU_MASK=0 measures the portable ones).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/approximation.h"
#include "codec/codec_instance.h"
#include "codec/dispatch.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1088;
constexpr int kMarginRows = 31;

// A plane with its 31 margin rows above and below.
struct Plane {
  std::vector<uint8_t> bytes;
  uint8_t* origin;
  Plane(int width, int rows, std::mt19937& rng) : bytes(static_cast<size_t>(width) * (rows + 2 * kMarginRows)) {
    origin = bytes.data() + static_cast<size_t>(width) * kMarginRows;
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int r = -kMarginRows; r < rows + kMarginRows; ++r)
      for (int c = 0; c < width; ++c) {
        // Texture: slow waves plus noise, like a natural picture's detail.
        const double wave = 60 * std::sin(c * 0.05) * std::cos(r * 0.07) + 40 * std::sin((c + r) * 0.013);
        const int v = 128 + static_cast<int>(wave) + noise(rng);
        origin[static_cast<ptrdiff_t>(r) * width + c] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
  }
};

struct Frame {
  std::mt19937 rng{7};
  Plane refY{kWidth, kHeight, rng}, refU{kWidth / 2, kHeight / 2, rng}, refV{kWidth / 2, kHeight / 2, rng};
  Plane ref2Y{kWidth, kHeight, rng}, ref2U{kWidth / 2, kHeight / 2, rng}, ref2V{kWidth / 2, kHeight / 2, rng};
  Plane predY{kWidth, kHeight, rng}, predU{kWidth / 2, kHeight / 2, rng}, predV{kWidth / 2, kHeight / 2, rng};
  std::vector<MotionBlockStruct> records;
  std::vector<uint8_t> map;
  _CodecInstanceStruct inst{};

  Frame() {
    CodecInitCPUDependentPointers();
    inst.width = kWidth;
    inst.height = kHeight;
    inst.colorFormat = 0;
    inst.codingMode = 1;
    inst.refY = refY.origin;
    inst.refU = refU.origin;
    inst.refV = refV.origin;
    inst.ref2Y = ref2Y.origin;
    inst.ref2U = ref2U.origin;
    inst.ref2V = ref2V.origin;
    const int columns = kWidth / 8, rows = kHeight / 8;
    records.resize(static_cast<size_t>(columns) * rows);
    std::uniform_int_distribution<int> jitter(-3, 3);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int by = 0; by < rows; ++by)
      for (int bx = 0; bx < columns; ++bx) {
        MotionBlockStruct& r = records[static_cast<size_t>(by * columns + bx)];
        ResetMotionBlock(&r);
        // A pan of 2.5 samples right and 1 down, turning with the position,
        // plus per-block jitter in half samples; kept well inside the margins.
        const int panX = 5 + static_cast<int>(8 * std::sin(bx * 0.02));
        const int panY = 2 + static_cast<int>(6 * std::cos(by * 0.03));
        r.vx = static_cast<int16_t>(4096 + panX + jitter(rng));
        r.vy = static_cast<int16_t>(4096 + panY + jitter(rng));
        r.vx2 = static_cast<int16_t>(r.vx + jitter(rng));
        r.vy2 = static_cast<int16_t>(r.vy + jitter(rng));
        const int kind = percent(rng);
        if (kind < 10) {
          r.secondVector = r.refSelect = 1;
        } else if (kind < 15) {
          r.secondVector = 1;
        } else if (kind < 20) {
          r.refSelect = 1;
        }
      }
    inst.motionBlocks = records.data();
    map.assign(static_cast<size_t>(kWidth / 16) * (kHeight / 16), 3);
    inst.blockMap = map.data();
  }
};

Frame& TheFrame() {
  static Frame frame;
  return frame;
}

void BM_PredictPFrame1088p(benchmark::State& state) {
  Frame& f = TheFrame();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ConstrApprNew(&f.inst, f.predY.origin, f.predU.origin, f.predV.origin));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kWidth) * kHeight * 3 / 2);
}
BENCHMARK(BM_PredictPFrame1088p)->Unit(benchmark::kMillisecond);

void BM_PrepareReferenceMargins1088p(benchmark::State& state) {
  Frame& f = TheFrame();
  for (auto _ : state) {
    ConstructAppraximationInit(&f.inst, f.inst.refY, f.inst.refU, f.inst.refV, nullptr, nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrepareReferenceMargins1088p)->Unit(benchmark::kMicrosecond);

}  // namespace
