// The SSE2 in-loop edge filters, ringing filter and luma seam filter
// beside their portable twins on a strip of a blocky reconstructed
// picture: 8x8 blocks of random levels one to twelve steps apart with
// grain, so that lines take every branch of the rule. Each iteration
// restores the strip and filters every edge of its middle block row
// (strengths 4 to 15 in turn, as the reconstruction calls them) or rings
// every block of it; items are edges or blocks, bytes the samples of the
// strip. The seam filters run as the prediction runs them (below).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "motion/edge_filter_kernels.h"
#include "simd/edge_filter_sse2.h"

namespace {

constexpr int kWidth = 256;
constexpr int kRows = 24;
constexpr int kBlocks = kWidth / 8;

struct Strip {
  std::vector<uint8_t> pristine, work;
  alignas(16) uint8_t blocks[kBlocks][100];
  Strip() : pristine(kWidth * kRows), work(kWidth * kRows) {
    std::mt19937 rng(5);
    int level = 128;
    std::vector<int> levels(kBlocks * 3);
    for (int& l : levels) {
      level += static_cast<int>(rng() % 25) - 12;
      level = level < 20 ? 20 : level > 235 ? 235 : level;
      l = level;
    }
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kWidth; ++c) {
        pristine[r * kWidth + c] =
            static_cast<uint8_t>(levels[(r / 8) * kBlocks + c / 8] + static_cast<int>(rng() % 5) - 2);
      }
    }
    for (int b = 0; b < kBlocks; ++b) {
      for (int r = 0; r < 10; ++r) {
        for (int c = 0; c < 10; ++c) {
          int x = 8 * b + c - 1;
          x = x < 0 ? 0 : x >= kWidth ? kWidth - 1 : x;
          blocks[b][10 * r + c] = pristine[(7 + r) * kWidth + x];
        }
      }
    }
  }
  void Restore() { std::memcpy(work.data(), pristine.data(), work.size()); }
  uint8_t* At(int row, int column) { return work.data() + row * kWidth + column; }
};

Strip& strip() {
  static Strip s;
  return s;
}

void Vertical(benchmark::State& state, EdgeFilterFn* kernel) {
  Strip& s = strip();
  for (auto _ : state) {
    s.Restore();
    for (int b = 1; b < kBlocks; ++b) kernel(s.At(8, 8 * b), kWidth, 4 + b % 12, 0, 0, b & 1);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (kBlocks - 1));
  state.SetBytesProcessed(state.iterations() * kWidth * kRows);
}

void Horizontal(benchmark::State& state, EdgeFilterFn* kernel) {
  Strip& s = strip();
  for (auto _ : state) {
    s.Restore();
    for (int b = 0; b < kBlocks; ++b) kernel(s.At(8, 8 * b), kWidth, 4 + b % 12, 0, 0, b & 1);
    for (int b = 0; b < kBlocks; ++b) kernel(s.At(16, 8 * b), kWidth, 4 + (b + 5) % 12, 0, 0, b & 1);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 2 * kBlocks);
  state.SetBytesProcessed(state.iterations() * kWidth * kRows);
}

void Ringing(benchmark::State& state, FilterDemosquitoFn* kernel) {
  Strip& s = strip();
  for (auto _ : state) {
    s.Restore();
    for (int b = 0; b < kBlocks; ++b) kernel(s.blocks[b], 4 + 2 * (b % 8), s.At(8, 8 * b), kWidth);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
  state.SetBytesProcessed(state.iterations() * kWidth * kRows);
}

// The ringing filter read in place from the strip, every block whose
// window lies inside it (all but the first and last of the middle block
// row), as the reconstruction runs it away from the picture's edge.
void RingingInPlace(benchmark::State& state, FilterDemosquitoInPlaceFn* kernel) {
  Strip& s = strip();
  for (auto _ : state) {
    s.Restore();
    for (int b = 1; b < kBlocks - 1; ++b) kernel(s.At(8, 8 * b), kWidth, 4 + 2 * (b % 8));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (kBlocks - 2));
  state.SetBytesProcessed(state.iterations() * kWidth * kRows);
}

// The road the in-place kernel replaced, on the same blocks: the window
// copied out row by row, then the vector kernel on the copy.
void BM_CopyRoad_FilterDemosquito(benchmark::State& state) {
  Strip& s = strip();
  for (auto _ : state) {
    s.Restore();
    for (int b = 1; b < kBlocks - 1; ++b) {
      alignas(16) uint8_t block[100];
      for (int r = 0; r < 10; ++r) std::memcpy(block + 10 * r, s.At(7 + r, 8 * b - 1), 10);
      SSE2_FilterDemosquito(block, 4 + 2 * (b % 8), s.At(8, 8 * b), kWidth);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (kBlocks - 2));
  state.SetBytesProcessed(state.iterations() * kWidth * kRows);
}

// The luma seam filter as the prediction runs it: block after block of the
// middle block row, each block's rows stored (here copied from the
// pristine strip) just before its left seam is smoothed; items are seams.
// BM_SeamBlockStores times the stores alone, the floor under both figures.
void LumaSeams(benchmark::State& state, SeamFilterFn* kernel) {
  Strip& s = strip();
  s.Restore();
  for (auto _ : state) {
    for (int b = 1; b < kBlocks; ++b) {
      for (int r = 0; r < 8; ++r) std::memcpy(s.At(8 + r, 8 * b), s.pristine.data() + (8 + r) * kWidth + 8 * b, 8);
      if (kernel != nullptr) kernel(s.At(8, 8 * b), kWidth);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (kBlocks - 1));
  state.SetBytesProcessed(state.iterations() * kWidth * kRows);
}

// The chroma seam filter across the top of each 4x4 block of a row, each
// block's four rows stored just before, as the prediction builds them;
// items are seams. BM_ChromaBlockStores times the stores alone.
void ChromaTopSeams(benchmark::State& state, SeamFilterFn* kernel) {
  Strip& s = strip();
  s.Restore();
  for (auto _ : state) {
    for (int b = 0; b < kWidth / 4; ++b) {
      for (int r = 0; r < 4; ++r) std::memcpy(s.At(8 + r, 4 * b), s.pristine.data() + (8 + r) * kWidth + 4 * b, 4);
      if (kernel != nullptr) kernel(s.At(8, 4 * b), kWidth);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (kWidth / 4));
  state.SetBytesProcessed(state.iterations() * kWidth * kRows);
}

// The chroma seam filters across the left of each 4x4 block of a row (but
// the first) in U (rows 8..11) and V (rows 16..19) of the strip, each
// block's four rows in both stored just before, as the prediction builds
// them; items are seam pairs. BM_ChromaLeftBlockStores times the stores
// alone.
void ChromaLeftSeams(benchmark::State& state, SeamFilterPairFn* kernel) {
  Strip& s = strip();
  s.Restore();
  for (auto _ : state) {
    for (int b = 1; b < kWidth / 4; ++b) {
      for (int r = 0; r < 4; ++r) {
        std::memcpy(s.At(8 + r, 4 * b), s.pristine.data() + (8 + r) * kWidth + 4 * b, 4);
        std::memcpy(s.At(16 + r, 4 * b), s.pristine.data() + (16 + r) * kWidth + 4 * b, 4);
      }
      if (kernel != nullptr) kernel(s.At(8, 4 * b), s.At(16, 4 * b), kWidth);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (kWidth / 4 - 1));
  state.SetBytesProcessed(state.iterations() * kWidth * kRows);
}

// The chroma seam filters across the top of each 4x4 block of a row in U
// (rows 8..11) and V (rows 16..19) of the strip, each block's four rows in
// both stored just before, as the prediction builds them; items are seam
// pairs. BM_ChromaTopBlockStores times the stores alone.
void ChromaTopSeamPairs(benchmark::State& state, SeamFilterPairFn* kernel) {
  Strip& s = strip();
  s.Restore();
  for (auto _ : state) {
    for (int b = 0; b < kWidth / 4; ++b) {
      for (int r = 0; r < 4; ++r) {
        std::memcpy(s.At(8 + r, 4 * b), s.pristine.data() + (8 + r) * kWidth + 4 * b, 4);
        std::memcpy(s.At(16 + r, 4 * b), s.pristine.data() + (16 + r) * kWidth + 4 * b, 4);
      }
      if (kernel != nullptr) kernel(s.At(8, 4 * b), s.At(16, 4 * b), kWidth);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (kWidth / 4));
  state.SetBytesProcessed(state.iterations() * kWidth * kRows);
}

void BM_C_FilterVert(benchmark::State& s) { Vertical(s, C_FilterVert); }
void BM_SSE2_FilterVert(benchmark::State& s) { Vertical(s, SSE2_FilterVert); }
void BM_C_FilterHoriz(benchmark::State& s) { Horizontal(s, C_FilterHoriz); }
void BM_SSE2_FilterHoriz(benchmark::State& s) { Horizontal(s, SSE2_FilterHoriz); }
void BM_C_FilterDemosquito(benchmark::State& s) { Ringing(s, C_FilterDemosquito); }
void BM_SSE2_FilterDemosquito(benchmark::State& s) { Ringing(s, SSE2_FilterDemosquito); }
void BM_C_FilterDemosquitoInPlace(benchmark::State& s) { RingingInPlace(s, C_FilterDemosquitoInPlace); }
void BM_SSE2_FilterDemosquitoInPlace(benchmark::State& s) { RingingInPlace(s, SSE2_FilterDemosquitoInPlace); }
void BM_C_mFilterVertL(benchmark::State& s) { LumaSeams(s, C_mFilterVertL); }
void BM_SSE2_mFilterVertL(benchmark::State& s) { LumaSeams(s, SSE2_mFilterVertL); }
void BM_SeamBlockStores(benchmark::State& s) { LumaSeams(s, nullptr); }
void BM_C_mFilterHorC(benchmark::State& s) { ChromaTopSeams(s, C_mFilterHorC); }
void BM_SSE2_mFilterHorC(benchmark::State& s) { ChromaTopSeams(s, SSE2_mFilterHorC); }
void BM_ChromaBlockStores(benchmark::State& s) { ChromaTopSeams(s, nullptr); }
void BM_C_mFilterVertUV(benchmark::State& s) { ChromaLeftSeams(s, C_mFilterVertUV); }
void BM_SSE2_mFilterVertUV(benchmark::State& s) { ChromaLeftSeams(s, SSE2_mFilterVertUV); }
void BM_ChromaLeftBlockStores(benchmark::State& s) { ChromaLeftSeams(s, nullptr); }
void BM_C_mFilterHorUV(benchmark::State& s) { ChromaTopSeamPairs(s, C_mFilterHorUV); }
void BM_SSE2_mFilterHorUV(benchmark::State& s) { ChromaTopSeamPairs(s, SSE2_mFilterHorUV); }
void BM_ChromaTopBlockStores(benchmark::State& s) { ChromaTopSeamPairs(s, nullptr); }
// The strip's restoration alone, the floor under every figure above.
void BM_StripRestore(benchmark::State& state) {
  Strip& s = strip();
  for (auto _ : state) {
    s.Restore();
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_C_FilterVert);
BENCHMARK(BM_SSE2_FilterVert);
BENCHMARK(BM_C_FilterHoriz);
BENCHMARK(BM_SSE2_FilterHoriz);
BENCHMARK(BM_C_FilterDemosquito);
BENCHMARK(BM_SSE2_FilterDemosquito);
BENCHMARK(BM_C_FilterDemosquitoInPlace);
BENCHMARK(BM_SSE2_FilterDemosquitoInPlace);
BENCHMARK(BM_CopyRoad_FilterDemosquito);
BENCHMARK(BM_C_mFilterVertL);
BENCHMARK(BM_SSE2_mFilterVertL);
BENCHMARK(BM_SeamBlockStores);
BENCHMARK(BM_C_mFilterHorC);
BENCHMARK(BM_SSE2_mFilterHorC);
BENCHMARK(BM_ChromaBlockStores);
BENCHMARK(BM_C_mFilterVertUV);
BENCHMARK(BM_SSE2_mFilterVertUV);
BENCHMARK(BM_ChromaLeftBlockStores);
BENCHMARK(BM_C_mFilterHorUV);
BENCHMARK(BM_SSE2_mFilterHorUV);
BENCHMARK(BM_ChromaTopBlockStores);
BENCHMARK(BM_StripRestore);

}  // namespace
