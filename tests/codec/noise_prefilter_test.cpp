// The lapped-DCT noise pre-filter: its tables, the normalisation, planes
// that must pass through unchanged, agreement with a double-precision model
// that has its own DCT, and the per-instance state (sizes without a table
// entry, arenas that run out, instances closed in any order).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codec/arena_instance.h"
#include "codec/codec_arena.h"
#include "codec/codec_instance.h"
#include "codec/dct.h"
#include "codec/noise_prefilter_setup.h"
#include "log_capture.h"
#include "motion/edge_filter_kernels.h"
#include "motion/noise_prefilter.h"
#include "oracle_tools.h"

namespace {

// A state on the heap with an accumulation plane of its own, as the codec
// makes one in an arena.
struct HeapState {
  explicit HeapState(int capacity) : accumulator(static_cast<size_t>(capacity)) {
    InitCrossBorderLDCTTables(&state);
    state.accumulator = accumulator.data();
    state.capacity = capacity;
    state.forward = &FDCT;
    state.inverse = &IDCT_NoAntiGibbs;
  }
  CrossBorderLDCTState state{};
  std::vector<int16_t> accumulator;
};

std::vector<uint8_t> RandomPlane(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(static_cast<size_t>(width) * height);
  for (auto& v : p) v = static_cast<uint8_t>(rng() & 255);
  return p;
}

std::vector<uint8_t> Filter(const std::vector<uint8_t>& source, int width, int height, int strength, int chroma,
                            CrossBorderLDCTState* state) {
  std::vector<uint8_t> out(source.size(), 0xA5);
  C_FilterCrossBorderLDCTChannel(source.data(), out.data(), height, width, strength, chroma, state);
  return out;
}

TEST(NoisePrefilterTables, GainsOffsetsAndReciprocals) {
  HeapState h(64);
  const int16_t* T = h.state.table;
  for (int j = 0; j <= 26; ++j) EXPECT_EQ(T[j], 1) << j;
  EXPECT_EQ(T[27], 2);
  EXPECT_EQ(T[200], 16);
  EXPECT_EQ(T[400], 256);
  EXPECT_EQ(T[700], 8192);
  EXPECT_EQ(T[1000], 16128);
  EXPECT_EQ(T[1599], 16384);
  for (int j = 1; j < kCrossBorderGainEntries; ++j) EXPECT_GE(T[j], T[j - 1]) << j;

  for (int k : {0, 1, 8}) EXPECT_EQ(h.state.lumaOffsets[k], 541) << k;
  EXPECT_EQ(h.state.lumaOffsets[53], 6);
  EXPECT_EQ(*std::min_element(h.state.lumaOffsets, h.state.lumaOffsets + 64), 6);
  EXPECT_EQ(*std::max_element(h.state.lumaOffsets, h.state.lumaOffsets + 64), 541);
  EXPECT_EQ(*std::max_element(h.state.chromaOffsets, h.state.chromaOffsets + 64), 499);
  // The largest index a window can reach stays inside the table.
  EXPECT_LT(541 + kCrossBorderMaxActivityCode, kCrossBorderGainEntries);

  int weightSum = 0;
  for (int16_t w : CrossBorder8x8) weightSum += w;
  EXPECT_EQ(weightSum, 324);

  InitWiener();
  InitWiener();  // a second call leaves the table as it is
  const struct {
    int index;
    int value;
  } div[] = {{0, 1}, {1, 16384}, {2, 8192}, {3, 5461}, {16384, 1}, {16385, 0}, {65534, 0}, {65535, 0}};
  for (const auto& d : div) EXPECT_EQ(DivTable[d.index], d.value) << d.index;
}

TEST(NoisePrefilterTables, ActivityCodeAndGrid) {
  // N of 249458 is the first that passes a window through.
  EXPECT_EQ(CrossBorderActivityCode(249457, 1.0f), 899);
  EXPECT_EQ(CrossBorderActivityCode(249458, 1.0f), 900);
  EXPECT_EQ(CrossBorderActivityCode(0, 151.67f), 0);
  // A huge product is a pass-through, not an overflow.
  EXPECT_GT(CrossBorderActivityCode(16256, 455.0f), kCrossBorderMaxActivityCode);
  EXPECT_NEAR(455.0 / 3, 151.67, 0.01);
  const struct {
    int size, anchor;
  } grid[] = {{7, 6}, {12, 6}, {13, 12}, {18, 12}, {19, 18}, {24, 18}, {25, 24}, {720, 714}, {576, 570}};
  for (const auto& g : grid) EXPECT_EQ(CrossBorderLastAnchor(g.size), g.anchor) << g.size;
}

// Every normalisation maps an accumulated v x divisor back to v.
TEST(NoisePrefilterTables, ConvertUndoesEveryDivisor) {
  std::vector<int16_t> acc(256);
  std::vector<uint8_t> out(256);
  for (int divisor = 9; divisor <= 54; divisor += 9) {
    const int multiplier = 65536 / (2 * divisor);
    for (int v = 0; v < 256; ++v) acc[v] = static_cast<int16_t>(v * divisor);
    acc[255] = 0;
    std::fill(out.begin(), out.end(), 7);
    C_FCBLDCT_Convert(acc.data(), out.data(), 256, multiplier, divisor);
    for (int v = 0; v < 255; ++v) ASSERT_EQ(out[v], v) << "divisor " << divisor;
    EXPECT_EQ(out[255], 7) << "the last position is the caller's";
  }
}

// Planes whose every window is busy enough to pass through come out equal
// to the source, edges and corners included.
TEST(NoisePrefilterKernel, BusyPlanesPassThrough) {
  const struct {
    int width, height;
  } sizes[] = {{13, 13}, {18, 19}, {19, 18}, {64, 48}, {720, 576}, {7, 7}, {25, 31}};
  for (const auto& s : sizes) {
    HeapState h(s.width * s.height);
    // Uniform noise: every window's activity is far above 11, which at
    // strength 2 (scale 151.67) gives N >= 249458.
    const auto noise = RandomPlane(s.width, s.height, 11u * s.width + s.height);
    EXPECT_EQ(Filter(noise, s.width, s.height, 2, 0, &h.state), noise) << s.width << "x" << s.height;
    // A checkerboard of 0 and 255, the same.
    std::vector<uint8_t> board(noise.size());
    for (int y = 0; y < s.height; ++y) {
      for (int x = 0; x < s.width; ++x) board[static_cast<size_t>(y) * s.width + x] = ((x + y) & 1) ? 255 : 0;
    }
    EXPECT_EQ(Filter(board, s.width, s.height, 2, 1, &h.state), board) << s.width << "x" << s.height;
  }
}

// Flat planes stay flat; every output sample is written; the bottom-right
// sample is the source's whatever the strength.
TEST(NoisePrefilterKernel, FlatPlanesAndTheLastSample) {
  for (int strength : {0, 2, 40, 300, 1000}) {
    for (int value : {0, 1, 128, 254, 255}) {
      HeapState h(37 * 29);
      const std::vector<uint8_t> flat(37 * 29, static_cast<uint8_t>(value));
      EXPECT_EQ(Filter(flat, 37, 29, strength, 0, &h.state), flat) << value << " at " << strength;
    }
    HeapState h(41 * 23);
    auto plane = RandomPlane(41, 23, static_cast<unsigned>(strength));
    for (auto& v : plane) v = static_cast<uint8_t>(100 + (v & 15));  // quiet: filtered
    const auto out = Filter(plane, 41, 23, strength, 0, &h.state);
    EXPECT_EQ(out.back(), plane.back());
  }
}

// The double-precision model: the same window grid and activity codes, its
// own orthonormal DCT-II, exact gains G / (G + 1000), overlap-add in double
// and division by the weight each position really received.
class PrefilterModel {
 public:
  PrefilterModel() {
    for (int u = 0; u < 8; ++u) {
      for (int x = 0; x < 8; ++x) {
        basis_[u][x] = (u == 0 ? std::sqrt(1.0 / 8) : 0.5) * std::cos((2 * x + 1) * u * M_PI / 16);
      }
    }
  }

  std::vector<uint8_t> Run(const std::vector<uint8_t>& src, int W, int H, int strength, bool chroma) const {
    const float scale = static_cast<float>(455.0 / (strength + 1));
    std::vector<double> acc(src.size(), 0.0), weight(src.size(), 0.0);
    const int cR = W <= 12 ? 6 : 6 * ((W - 13) / 6) + 12;
    const int rB = H <= 12 ? 6 : 6 * ((H - 13) / 6) + 12;
    for (int r = 0; r <= rB; r += 6) {
      for (int c = 0; c <= cR; c += 6) {
        int xs[8], ys[8];
        for (int t = 0; t < 8; ++t) {
          xs[t] = std::clamp(c - 1 + t, 0, W - 1);
          ys[t] = std::clamp(r - 1 + t, 0, H - 1);
        }
        int p[64];
        for (int i = 0; i < 8; ++i) {
          for (int j = 0; j < 8; ++j) p[8 * i + j] = src[static_cast<size_t>(ys[i]) * W + xs[j]];
        }
        const bool interior = c >= 6 && c < W - 6 && r >= 6 && r < H - 6;
        const int n = ActivityCode(p, interior, scale);
        double q[64];
        for (int k = 0; k < 64; ++k) q[k] = p[k];
        if (n <= 899) Shrink(q, n, chroma);
        for (int i = 0; i < 8; ++i) {
          for (int j = 0; j < 8; ++j) {
            const size_t at = static_cast<size_t>(ys[i]) * W + xs[j];
            const double w = Tent(i) * Tent(j);
            acc[at] += q[8 * i + j] * w;
            weight[at] += w;
          }
        }
      }
    }
    std::vector<uint8_t> out(src.size());
    for (size_t i = 0; i < src.size(); ++i) {
      out[i] = static_cast<uint8_t>(std::clamp(std::lround(acc[i] / weight[i]), 0L, 255L));
    }
    out.back() = src.back();
    return out;
  }

 private:
  static double Tent(int i) {
    static const double v[8] = {1, 2, 3, 3, 3, 3, 2, 1};
    return v[i];
  }

  // The activity measures as the filter defines them (integer results).
  static int ActivityCode(const int* p, bool interior, float scale) {
    long long S = 0, E = 0, Q = 0, devi = 0;
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 8; ++j) {
        const long long w = static_cast<long long>(Tent(i) * Tent(j));
        const long long s = p[8 * i + j];
        S += s;
        E += w * s;
        Q += w * s * s;
      }
    }
    long long V;
    if (interior) {
      V = S * S / 4096 + (32 * Q - E * S) / 10368;
    } else {
      const long long m = (S + 32) >> 6;
      for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
          const long long d = m - p[8 * i + j];
          devi += static_cast<long long>(Tent(i) * Tent(j)) * d * d;
        }
      }
      V = (devi + 162) / 324;
    }
    const float product = static_cast<float>(V) * scale * scale;
    if (product >= 2.0e9f) return 1000;
    return static_cast<int>(std::log10(static_cast<double>(static_cast<long long>(product)) + 1.0) * 166.6667 + 0.5);
  }

  void Shrink(double* q, int n, bool chroma) const {
    double coeff[64];
    // Forward: rows then columns (k = 8 v + u, v vertical).
    for (int v = 0; v < 8; ++v) {
      for (int u = 0; u < 8; ++u) {
        double sum = 0;
        for (int y = 0; y < 8; ++y) {
          for (int x = 0; x < 8; ++x) sum += q[8 * y + x] * basis_[v][y] * basis_[u][x];
        }
        coeff[8 * v + u] = sum;
      }
    }
    const int16_t* weights = chroma ? PerceptualWeight_chroma2 : PerceptualWeight2;
    for (int k = 1; k < 64; ++k) {
      const int j = static_cast<int>((3.0 - std::log10(static_cast<double>(weights[k]))) * 166.6667 + 200.5) + n;
      const double G = std::pow(10.0, 0.006 * (j - 200));
      coeff[k] *= G / (G + 1000.0);
    }
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        double sum = 0;
        for (int v = 0; v < 8; ++v) {
          for (int u = 0; u < 8; ++u) sum += coeff[8 * v + u] * basis_[v][y] * basis_[u][x];
        }
        q[8 * y + x] = sum;
      }
    }
  }

  double basis_[8][8];
};

// One testsrc2 luma frame from ffmpeg with seeded Gaussian noise on top.
std::vector<uint8_t> NoisyTestsrc2(int width, int height) {
  const std::string command = "ffmpeg -v error -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                              std::to_string(height) + ":rate=25 -frames:v 1 -pix_fmt gray -f rawvideo -";
  std::vector<uint8_t> plane(static_cast<size_t>(width) * height);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  const size_t got = std::fread(plane.data(), 1, plane.size(), pipe);
  pclose(pipe);
  if (got != plane.size()) return {};
  std::mt19937 rng(2026);
  std::normal_distribution<double> noise(0.0, 2.5);
  for (auto& v : plane) v = static_cast<uint8_t>(std::clamp(std::lround(v + noise(rng)), 0L, 255L));
  return plane;
}

TEST(NoisePrefilterKernel, AgreesWithADoublePrecisionModel) {
  KLV_REQUIRE_TOOL("ffmpeg");
  constexpr int W = 352, H = 290;  // the last row and column windows are partial
  const auto src = NoisyTestsrc2(W, H);
  ASSERT_EQ(src.size(), static_cast<size_t>(W) * H);
  const PrefilterModel model;
  HeapState h(W * H);
  const struct {
    int strength;
    bool chroma;
  } cases[] = {{2, false}, {40, false}, {300, false}, {152, true}};
  for (const auto& c : cases) {
    const auto got = Filter(src, W, H, c.strength, c.chroma ? 1 : 0, &h.state);
    const auto want = model.Run(src, W, H, c.strength, c.chroma);
    size_t within1 = 0, changed = 0;
    int worst = 0;
    for (size_t i = 0; i < src.size(); ++i) {
      const int d = std::abs(got[i] - want[i]);
      within1 += d <= 1 ? 1 : 0;
      worst = std::max(worst, d);
      changed += got[i] != src[i] ? 1 : 0;
    }
    const double share = static_cast<double>(within1) / src.size();
    EXPECT_GE(share, 0.999) << "strength " << c.strength;
    EXPECT_LE(worst, 2) << "strength " << c.strength;
    // The filter does work on this source, even at the weakest strength.
    EXPECT_GT(changed, src.size() / 20) << "strength " << c.strength;
    std::printf("strength %d%s: %.4f %% within 1, worst %d, %zu samples changed\n", c.strength,
                c.chroma ? " (chroma)" : "", 100.0 * share, worst, changed);
  }
}

// ---------------------------------------------------------------------------
// The state of a codec instance.
// ---------------------------------------------------------------------------

TEST(NoisePrefilterState, EveryInstanceHasItsOwnAndAnyCloseOrderIsClean) {
  ArenaInstance a(176, 144), b(352, 288), c(720, 576);
  ASSERT_NE(a.get(), nullptr);
  ASSERT_NE(b.get(), nullptr);
  ASSERT_NE(c.get(), nullptr);
  _CodecInstanceStruct* all[] = {a.get(), b.get(), c.get()};
  for (auto* inst : all) {
    ASSERT_NE(inst->prefilter, nullptr);
    EXPECT_GE(inst->prefilter->capacity, inst->width * inst->height);
  }
  EXPECT_NE(a.get()->prefilter, b.get()->prefilter);
  EXPECT_NE(b.get()->prefilter->accumulator, c.get()->prefilter->accumulator);

  auto run = [](_CodecInstanceStruct* inst) {
    const auto src = RandomPlane(inst->width, inst->height, static_cast<unsigned>(inst->width));
    std::vector<uint8_t> quiet(src);
    for (auto& v : quiet) v = static_cast<uint8_t>(90 + (v & 7));
    std::vector<uint8_t> out(src.size());
    FilterODCT(quiet.data(), out.data(), inst->height, inst->width, 40, 0, inst->prefilter);
    return out;
  };
  const auto before = run(b.get());
  // Closing the middle instance first, and then a repeated set-up of another,
  // leaves the rest working with the same results.
  CodecClose(b.get());
  EXPECT_EQ(b.get()->prefilter, nullptr);
  const int inUse = CodecArenaBytesInUse(c.get()->arena);
  ASSERT_EQ(CodecInitCompressor(c.get(), 720, 576), 1);
  EXPECT_EQ(CodecArenaBytesInUse(c.get()->arena), inUse) << "a repeated set-up replaces the state";
  run(a.get());
  run(c.get());
  CodecClose(c.get());
  run(a.get());
  CodecClose(a.get());
  ReleaseFilterCrossBorderLDCTChannel(a.get());  // nothing left: no effect

  ArenaInstance b2(352, 288);
  EXPECT_EQ(run(b2.get()), before);
}

// Instances set up and filter on their own threads at the same time, as
// slice encoders do: nothing is shared but constant tables (ThreadSanitizer
// checks this test), and each gets the result it gets alone.
TEST(NoisePrefilterState, InstancesFilterOnTheirOwnThreads) {
  const auto quiet = [](int width, int height, unsigned seed) {
    auto p = RandomPlane(width, height, seed);
    for (auto& v : p) v = static_cast<uint8_t>(100 + (v & 15));
    return p;
  };
  const int sizes[][2] = {{176, 144}, {352, 288}, {320, 240}};
  std::vector<std::vector<uint8_t>> alone(3), together(3);
  auto work = [&](int i, std::vector<uint8_t>* out) {
    ArenaInstance inst(sizes[i][0], sizes[i][1]);
    if (inst.get() == nullptr) return;
    InitWiener();
    const auto src = quiet(sizes[i][0], sizes[i][1], static_cast<unsigned>(i));
    out->assign(src.size(), 0);
    for (int pass = 0; pass < 3; ++pass) {
      FilterODCT(src.data(), out->data(), sizes[i][1], sizes[i][0], 20 + 40 * i, i == 2 ? 1 : 0,
                 inst.get()->prefilter);
    }
  };
  for (int i = 0; i < 3; ++i) work(i, &alone[i]);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back(work, i, &together[i]);
  for (auto& t : threads) t.join();
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(alone[i].empty());
    EXPECT_EQ(together[i], alone[i]) << i;
  }
}

// A size without a table entry (-1) or an arena that cannot hold the
// buffers leaves the filter off: one line in the log, and the plane is
// coded as it came.
TEST(NoisePrefilterState, NoSizeOrNoMemoryTurnsTheFilterOff) {
  LogCapture capture;
  ASSERT_TRUE(capture.started());
  ArenaInstance big(176, 144);
  ASSERT_NE(big.get(), nullptr);
  InitFilterCrossBorderLDCTChannel(big.get(), -1, -1);
  EXPECT_EQ(big.get()->prefilter, nullptr);

  CodecMemoryArena* small = CodecMapArena(256 * 1024);
  ASSERT_NE(small, nullptr);
  _CodecInstanceStruct* inst = CodecCreateInstance(small, 0);
  ASSERT_NE(inst, nullptr);
  InitFilterCrossBorderLDCTChannel(inst, 1088, 1920);
  EXPECT_EQ(inst->prefilter, nullptr);
  // Whatever was taken went back.
  const int inUse = CodecArenaBytesInUse(small);
  InitFilterCrossBorderLDCTChannel(inst, 1088, 1920);
  EXPECT_EQ(CodecArenaBytesInUse(small), inUse);

  const auto src = RandomPlane(64, 48, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Filter(src, 64, 48, 40, 0, inst->prefilter), src);
  CodecUnmapArena(small);

  // A plane larger than the state's buffer passes through, reported once.
  HeapState h(32 * 32);
  const auto large = RandomPlane(64, 48, 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Filter(large, 64, 48, 40, 0, &h.state), large);

  const std::string log = capture.Stop();
  auto count = [&log](const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("noise pre-filter off: no plane size"), 1u) << log;
  EXPECT_EQ(count("noise pre-filter off: the arena cannot hold"), 2u) << log;
  EXPECT_EQ(count("noise pre-filter passes a 64x48 plane through"), 1u) << log;
}

}  // namespace
