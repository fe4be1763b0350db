// The DCT residual road: block analysis, the macroblock quantiser loop, the
// fit test, the residual entry's retry ladder, the filter drivers and the
// reconstruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "codec/arena_instance.h"
#include "codec/block_filters.h"
#include "codec/dct.h"
#include "codec/dct_block.h"
#include "codec/dct_reconstruction.h"
#include "codec/dispatch.h"
#include "codec/perceptual.h"
#include "codec/quantiser.h"
#include "codec/residual_analysis.h"
#include "codec/residual_coding.h"
#include "codec/residual_loop.h"
#include "motion/edge_filter_kernels.h"

namespace {

// A plane with three lines of margin above and below (as the instance's
// planes have) for tests that build their own.
struct Plane {
  Plane(int w, int h) : width(w), height(h), bytes(static_cast<size_t>(w) * (h + 8), 0) {}
  uint8_t* data() { return bytes.data() + 4 * width; }
  uint8_t& at(int x, int y) { return data()[y * width + x]; }
  void FillBlock(int bx, int by, const int (&values)[64]) {
    for (int i = 0; i < 64; ++i) at(8 * bx + i % 8, 8 * by + i / 8) = static_cast<uint8_t>(values[i]);
  }
  int width, height;
  std::vector<uint8_t> bytes;
};

// 64 residual values from {16..19} whose squares sum to `energy` (a flat
// residual: its variance stays near 1).
bool FlatResidual(int energy, int (&out)[64]) {
  for (int n16 = 0; n16 <= 64; ++n16)
    for (int n17 = 0; n16 + n17 <= 64; ++n17)
      for (int n18 = 0; n16 + n17 + n18 <= 64; ++n18) {
        const int n19 = 64 - n16 - n17 - n18;
        if (256 * n16 + 289 * n17 + 324 * n18 + 361 * n19 != energy) continue;
        int i = 0;
        for (int k = 0; k < n16; ++k) out[i++] = 16;
        for (int k = 0; k < n17; ++k) out[i++] = 17;
        for (int k = 0; k < n18; ++k) out[i++] = 18;
        while (i < 64) out[i++] = 19;
        return true;
      }
  return false;
}

// Analyses one luma block (0, 0) of a 16x16 picture whose other blocks are
// predicted exactly.
struct OneBlock {
  explicit OneBlock(int quant) : instance(16, 16), src(16, 16), pred(16, 16) {
    instance.get()->quant = quant;
  }
  DCTBlockStruct Analyse(bool withPrediction) {
    instance.get()->blockRecords[0].energy = 12345;
    DCTAnalysisJob job{instance.get(), src.data(), withPrediction ? pred.data() : nullptr, src.data(), 0};
    int64_t sum = 0;
    DCTResidual(&job, 0, 2, &sum);
    return instance.get()->blockRecords[0];
  }
  ArenaInstance instance;
  Plane src, pred;
};

}  // namespace

TEST(BlockAnalysis, IntraDecisions) {
  // Source with activity 10: half the pixels 106, half 100.
  int source[64];
  for (int i = 0; i < 64; ++i) source[i] = i < 32 ? 106 : 100;
  int flat[64];
  std::fill(flat, flat + 64, 100);
  struct Case {
    const char* what;
    const int* source;
    int energy;  // of a flat residual (0: exact prediction)
    int quant;
    int intra, coded;
  } cases[] = {
      {"exact prediction", source, 0, 30, 0, 0},
      {"flat source, energy 101, quant 19", flat, 101, 19, 1, 1},
      {"flat source, energy 101, quant 20", flat, 101, 20, 0, 1},
      {"activity 10, energy 20481", source, 20481, 30, 1, 1},
      {"activity 10, energy 20480", source, 20480, 30, 0, 1},
      {"energy above 313600", source, 313601, 30, 1, 1},
  };
  for (const Case& c : cases) {
    OneBlock t(c.quant);
    int block[64];
    std::copy(c.source, c.source + 64, block);
    t.src.FillBlock(0, 0, block);
    int residual[64] = {};
    if (c.energy == 101) {
      residual[0] = 10;
      residual[1] = 1;
    } else if (c.energy > 313600) {
      for (int& r : residual) r = 71;  // 64 x 71^2 = 322624
    } else if (c.energy != 0) {
      ASSERT_TRUE(FlatResidual(c.energy, residual)) << c.what;
    }
    int prediction[64];
    for (int i = 0; i < 64; ++i) prediction[i] = block[i] - residual[i];
    for (int i = 0; i < 64; ++i) ASSERT_GE(prediction[i], 0) << c.what;
    t.pred.FillBlock(0, 0, prediction);
    const DCTBlockStruct r = t.Analyse(true);
    EXPECT_EQ(r.intra, c.intra) << c.what;
    EXPECT_EQ(r.coded, c.coded) << c.what;
    if (c.energy > 0 && c.energy <= 313600 && c.energy != 101) {
      EXPECT_EQ(r.energy, c.energy) << c.what;
    }
  }
  // No prediction: every block intra and coded, energy untouched.
  OneBlock t(30);
  const DCTBlockStruct r = t.Analyse(false);
  EXPECT_EQ(r.intra, 1);
  EXPECT_EQ(r.coded, 1);
  EXPECT_EQ(r.energy, 12345);
}

TEST(BlockAnalysis, InterlacedPairTakesTheFieldTransform) {
  ArenaInstance instance(16, 16);
  _CodecInstanceStruct* s = instance.get();
  Plane src(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) src.at(x, y) = static_cast<uint8_t>(y % 2 == 0 ? 40 : 200);
  DCTAnalysisJob job{s, src.data(), nullptr, src.data(), 0};
  int64_t sum = 0;
  EXPECT_EQ(DCTResidual(&job, 0, 2, &sum), 4);
  for (int b = 0; b < 4; ++b) {
    EXPECT_EQ(s->blockRecords[b].frameDCT, 0) << b;
    EXPECT_EQ(s->blockRecords[b].activity, 1) << b;  // each field is flat
  }
  // The upper block now holds the even lines (40), the lower the odd (200).
  EXPECT_EQ(s->dctCoeffs[0], 8 * 40);
  EXPECT_EQ(s->dctCoeffs[2 * 64], 8 * 200);
  EXPECT_EQ(sum, 4);
  // Chroma adds nothing to the activity sum.
  DCTAnalysisJob chroma{s, src.data(), nullptr, src.data(), 1};
  DCTResidual(&chroma, 0, 1, &sum);
  EXPECT_EQ(sum, 4);

  // A progressive picture keeps frame transforms.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) src.at(x, y) = static_cast<uint8_t>(8 * y);
  DCTResidual(&job, 0, 2, &sum);
  for (int b = 0; b < 4; ++b) EXPECT_EQ(s->blockRecords[b].frameDCT, 1) << b;
}

// A predicted pair whose residual lines alternate +1 and -1 sits exactly on
// the line where the frame transform is certain from the two energies
// alone (neighbouring-line energy 256 = twice the energies, field-line
// energy 0: not more than 256 above it). One sample of 2 lifts the
// neighbouring-line energy to 261 against a field-line energy of 1: the
// line energies must then be measured, and they choose the field
// transform.
TEST(BlockAnalysis, PredictedPairAtTheFrameCertaintyBound) {
  struct Case {
    int firstSample;  // the residual at (0, 0)
    int energy;       // of the two blocks together
    int frameDCT;
  } cases[] = {{1, 128, 1}, {2, 131, 0}};
  for (const Case& c : cases) {
    ArenaInstance instance(16, 16);
    _CodecInstanceStruct* s = instance.get();
    s->quant = 30;  // not fine enough to code the flat-source blocks intra
    Plane src(16, 16), pred(16, 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        src.at(x, y) = 100;
        const int residual = x >= 8 ? 0 : x == 0 && y == 0 ? c.firstSample : y % 2 == 0 ? 1 : -1;
        pred.at(x, y) = static_cast<uint8_t>(100 - residual);
      }
    DCTAnalysisJob job{s, src.data(), pred.data(), src.data(), 0};
    int64_t sum = 0;
    EXPECT_EQ(DCTResidual(&job, 0, 2, &sum), 0) << c.firstSample;
    const DCTBlockStruct& upper = s->blockRecords[0];
    const DCTBlockStruct& lower = s->blockRecords[2];
    EXPECT_EQ(upper.energy + lower.energy, c.energy) << c.firstSample;
    EXPECT_EQ(upper.intra + lower.intra, 0) << c.firstSample;
    EXPECT_EQ(upper.frameDCT, c.frameDCT) << c.firstSample;
    EXPECT_EQ(lower.frameDCT, c.frameDCT) << c.firstSample;
  }
}

// Intra pairs whose activities sum to 4, just past the sum that settles the
// frame transform without the line energies: lines alternating 101 and 99
// (activity 2 in each block) give a neighbouring-line energy of 256 against
// a field-line energy of 0, and one sample of 102 lifts it to 261 against
// 1, so the line energies must be measured and choose the field transform.
TEST(BlockAnalysis, IntraPairJustPastTheActivityBound) {
  struct Case {
    int firstSample;  // the source at (0, 0)
    int frameDCT;
  } cases[] = {{101, 1}, {102, 0}};
  for (const Case& c : cases) {
    ArenaInstance instance(16, 16);
    _CodecInstanceStruct* s = instance.get();
    Plane src(16, 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) src.at(x, y) = static_cast<uint8_t>(y % 2 == 0 ? 101 : 99);
    src.at(0, 0) = static_cast<uint8_t>(c.firstSample);
    DCTAnalysisJob job{s, src.data(), nullptr, src.data(), 0};
    int64_t sum = 0;
    DCTResidual(&job, 0, 2, &sum);
    const DCTBlockStruct& upper = s->blockRecords[0];
    const DCTBlockStruct& lower = s->blockRecords[2];
    EXPECT_EQ(upper.frameDCT, c.frameDCT) << c.firstSample;
    EXPECT_EQ(lower.frameDCT, c.frameDCT) << c.firstSample;
    if (c.frameDCT != 0) {
      EXPECT_EQ(upper.activity + lower.activity, 4) << c.firstSample;
    }
  }
}

// The luma activity sum of a large picture outgrows 32 bits: a 4096x2704
// slice of the finest black-and-white checkerboard has 173056 blocks of
// the highest activity, 16257 each. The sum (and the mean taken from it)
// must stay exact.
TEST(BlockAnalysis, ActivitySumOfALargeBusyPictureStaysExact) {
  const int width = 4096, height = 2704;
  const int blocks = width * height / 64;
  std::vector<DCTBlockStruct> records(blocks);
  std::vector<int16_t> coefficients(64 * static_cast<size_t>(blocks));
  _CodecInstanceStruct inst{};
  inst.width = width;
  inst.height = height;
  inst.blockRecords = records.data();
  inst.dctCoeffs = coefficients.data();
  Plane src(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) src.at(x, y) = static_cast<uint8_t>((x + y) % 2 == 0 ? 0 : 255);
  DCTAnalysisJob job{&inst, src.data(), nullptr, src.data(), 0};
  int64_t sum = 0;
  EXPECT_EQ(DCTResidual(&job, 0, height / 8, &sum), blocks);
  EXPECT_EQ(records[0].activity, 16257);
  EXPECT_EQ(sum, int64_t{16257} * blocks);
}

// A predicted plane forms its residuals two columns of a block-row pair at
// a time (four blocks in one kernel call, two on a last block row without
// a partner); with the refresh map switched on but marking no macroblock
// the same blocks go one by one through the single-block road, which must
// leave the same records, coefficients, intra count and activity sum.
// Chroma planes of odd block widths and heights (a last column and a last
// row without a neighbour), blocks of every kind (exact, near, unrelated
// and interlaced predictions, flat sources) and quantisers on both sides of
// the threshold filters.
TEST(BlockAnalysis, PairedResidualsEqualTheSingleBlockRoad) {
  constexpr int kWidth = 80, kHeight = 48;
  struct Run {
    std::vector<DCTBlockStruct> records;
    std::vector<int16_t> coefficients;
    int intra[3];
    int64_t activity;
  };
  for (const int quant : {10, 30, 60, 90}) {
    std::mt19937 rng(static_cast<unsigned>(quant));
    Plane src[3] = {Plane(kWidth, kHeight), Plane(kWidth / 2, kHeight / 2), Plane(kWidth / 2, kHeight / 2)};
    Plane pred[3] = {Plane(kWidth, kHeight), Plane(kWidth / 2, kHeight / 2), Plane(kWidth / 2, kHeight / 2)};
    for (int p = 0; p < 3; ++p) {
      for (int y = 0; y < src[p].height; ++y)
        for (int x = 0; x < src[p].width; ++x) {
          const int kind = (x / 8 + 3 * (y / 8) + p) % 5;
          const int base = kind == 4 ? 90 : static_cast<int>(rng() % 256);
          const int s = kind == 3 ? (y % 2 == 0 ? 30 : 220) : base;
          const int noise = static_cast<int>(rng() % 9) - 4;
          const int q = kind == 0 ? s : kind == 2 ? static_cast<int>(rng() % 256) : std::clamp(s + noise, 0, 255);
          src[p].at(x, y) = static_cast<uint8_t>(s);
          pred[p].at(x, y) = static_cast<uint8_t>(q);
        }
    }
    auto analyse = [&](bool refreshMap) {
      ArenaInstance instance(kWidth, kHeight);
      _CodecInstanceStruct* s = instance.get();
      EXPECT_NE(s, nullptr);
      if (s == nullptr) return Run{};
      s->quant = quant;
      s->codingMode = 1;
      s->recycleIntraBlock = refreshMap ? 1 : 0;
      std::fill(s->blockMap, s->blockMap + (kWidth / 16) * (kHeight / 16), uint8_t{3});
      FilterHVS_dct2_Preset(s);
      const int blocks = kWidth * kHeight * 3 / 2 / 64;
      for (int b = 0; b < blocks; ++b) s->blockRecords[b].level = static_cast<uint8_t>(b % 3);
      Run run{};
      run.activity = 0;
      for (int p = 0; p < 3; ++p) {
        DCTAnalysisJob job{s, src[p].data(), pred[p].data(), src[p].data(), p};
        run.intra[p] = DCTResidual(&job, 0, src[p].height / 8, &run.activity);
      }
      run.records.assign(s->blockRecords, s->blockRecords + blocks);
      run.coefficients.assign(s->dctCoeffs, s->dctCoeffs + 64 * blocks);
      return run;
    };
    const Run paired = analyse(false);
    const Run single = analyse(true);
    for (size_t b = 0; b < paired.records.size(); ++b) {
      ASSERT_EQ(0, std::memcmp(&paired.records[b], &single.records[b], sizeof(DCTBlockStruct)))
          << "quant " << quant << " block " << b;
    }
    EXPECT_EQ(paired.coefficients, single.coefficients) << "quant " << quant;
    for (int p = 0; p < 3; ++p) EXPECT_EQ(paired.intra[p], single.intra[p]) << "quant " << quant << " plane " << p;
    EXPECT_EQ(paired.activity, single.activity) << "quant " << quant;
  }
}

namespace {

// A 64x64 frame with random coefficients in every block, ready for the
// quantiser loop.
struct QuantFrame {
  QuantFrame() : instance(64, 64) {
    _CodecInstanceStruct* s = instance.get();
    std::mt19937 rng(9);
    const int blocks = 64 * 64 * 3 / 2 / 64;
    for (int b = 0; b < blocks; ++b) {
      DCTBlockStruct& r = s->blockRecords[b];
      r = DCTBlockStruct{};
      r.coded = 1;
      r.intra = b % 3 == 0;
      r.frameDCT = 1;
      r.plane = b < 64 ? 0 : (b < 80 ? 1 : 2);
      r.activity = 200;
      for (int i = 0; i < 64; ++i) s->dctCoeffs[64 * b + i] = static_cast<int16_t>(static_cast<int>(rng() % 801) - 400);
    }
    s->meanActivity = 200;
    s->quant = 20;
    s->minQuant = 0;
    s->quantStep = 15;
    s->qualityMinP = 40;
    s->frameType = kFrameP;
    Optimal_QuantDC(s);
  }
  std::vector<int> Levels() const {
    std::vector<int> levels;
    for (int b = 0; b < 96; ++b) levels.push_back(instance.get()->blockRecords[b].level);
    return levels;
  }
  int Run(int mode, int budget, int first = 0, int end = 4) {
    uint16_t map[64] = {};
    DCTLoopJob job{instance.get(), first, end, budget, kPlaneChunkLimit, map, mode};
    return QuantBlocks(&job);
  }
  ArenaInstance instance;
};

}  // namespace

TEST(QuantBlocks, EmptyJobAndModes) {
  QuantFrame f;
  EXPECT_EQ(f.Run(0, 1000000, 2, 2), 512 / 9);

  f.Run(2, 0);
  EXPECT_EQ(f.Levels(), std::vector<int>(96, 15));

  // Ample budget: the frame quantiser everywhere; modes 1 and 3 keep it even
  // when starved.
  f.Run(0, 100000000);
  const std::vector<int> atQ = f.Levels();
  for (int mode : {1, 3}) {
    f.Run(mode, 0);
    EXPECT_EQ(f.Levels(), atQ) << mode;
  }
}

TEST(QuantBlocks, StarvedBudgetRaisesTheQuantiserBySixtyFourthsUpToTheCeiling) {
  ArenaInstance instance(1024, 1024);
  _CodecInstanceStruct* s = instance.get();
  const int luma = 1024 * 1024 / 64;
  const int blocks = luma * 3 / 2;
  for (int b = 0; b < blocks; ++b) {
    DCTBlockStruct& r = s->blockRecords[b];
    r = DCTBlockStruct{};
    r.coded = 1;
    r.plane = b < luma ? 0 : 1;
    r.activity = 150;
  }
  s->meanActivity = 150;
  s->quant = 10;
  s->quantStep = 15;
  s->qualityMinP = 40;
  uint16_t map[64] = {};
  DCTLoopJob job{s, 0, 64, 0, kPlaneChunkLimit, map, 0};
  QuantBlocks(&job);
  // Macroblock n is quantised with q = min(10 + n / 64, 40).
  for (int n = 0; n < 64 * 64; ++n) {
    const int q = std::min(10 + n / 64, 40);
    DCTBlockStruct probe{};
    probe.activity = 150;
    const int expected = FindQIndex(s, GetQuant(s, &probe, 150, q));
    const int tl = 2 * (n / 64) * 128 + 2 * (n % 64);
    ASSERT_EQ(s->blockRecords[tl].level, expected) << n;
  }
}

// The steering's tests without a division per macroblock: for costs c,
// counts N and scales s as the loop forms them, with x = c N / s rounded
// down, x + x / 256 > limit exactly when c N >= FirstProjectionAbove(limit)
// s, and x - x / 256 < limit exactly when c N < FirstProjectionReaching(limit)
// s; every limit up to 70000 against the smallest x found by counting up,
// and random triples against the divisions themselves.
TEST(QuantBlocks, SteeringThresholdsEqualTheDividedProjections) {
  int64_t above = 0, reaching = 0;
  for (int64_t limit = -3; limit <= 70000; ++limit) {
    while (above + above / 256 <= limit) ++above;
    while (reaching - reaching / 256 < limit) ++reaching;
    ASSERT_EQ(FirstProjectionAbove(limit), limit < 0 ? 0 : above) << limit;
    ASSERT_EQ(FirstProjectionReaching(limit), limit <= 0 ? 0 : reaching) << limit;
  }
  std::mt19937 rng(45);
  for (int i = 0; i < 200000; ++i) {
    const int64_t n = 1 + rng() % 40000;
    const int64_t scale = 9 * (1 + static_cast<int64_t>(rng() % n));
    const int64_t c = rng() % (1 << 24);
    const int64_t limit = static_cast<int64_t>(rng() % 1000000) - 1000;
    const int64_t x = c * n / scale;
    ASSERT_EQ(x + x / 256 > limit, c * n >= FirstProjectionAbove(limit) * scale) << c << " " << n << " " << scale;
    ASSERT_EQ(x - x / 256 < limit, c * n < FirstProjectionReaching(limit) * scale) << c << " " << n << " " << scale;
  }
  // Limits as large as an int budget: still the smallest such x.
  for (const int64_t limit : {int64_t{2147483647}, int64_t{2147483547}, int64_t{1} << 30}) {
    const int64_t x = FirstProjectionAbove(limit), y = FirstProjectionReaching(limit);
    EXPECT_TRUE(x + x / 256 > limit && (x - 1) + (x - 1) / 256 <= limit) << limit;
    EXPECT_TRUE(y - y / 256 >= limit && (y - 1) - (y - 1) / 256 < limit) << limit;
  }
}

TEST(ResidualFit, OverflowRules) {
  auto state = [] {
    _CodecInstanceStruct s{};
    s.bitrate = 1000;  // R = 128000 bytes/s
    s.fps = 25;        // pf = 5120
    s.bufferSizeSeconds = 2.0f;  // Bf = 256000
    s.budget = 1000000;
    s.frameType = kFrameP;
    s.enableSkipFrames = 1;
    s.maxIFrameDistance = 100;
    s.frameCount = 5;
    return s;
  };
  struct Case {
    const char* what;
    void (*setup)(_CodecInstanceStruct&);
    int bytes;
    int overflow;
  } cases[] = {
      {"629999 fits the hard limit", [](_CodecInstanceStruct& s) { s.enableSkipFrames = 0; s.bufferSizeSeconds = 10; }, 629999, 0},
      {"630000 never fits", [](_CodecInstanceStruct& s) { s.enableSkipFrames = 0; s.bufferSizeSeconds = 10; }, 630000, 1},
      {"packet size: 200 P - 5600", [](_CodecInstanceStruct& s) { s.packetSize = 100; s.enableSkipFrames = 0; }, 14400, 1},
      {"packet size: one less", [](_CodecInstanceStruct& s) { s.packetSize = 100; s.enableSkipFrames = 0; }, 14399, 0},
      {"at the budget", [](_CodecInstanceStruct& s) { s.budget = 1000; }, 1000, 1},
      {"P: two thirds of the buffer", [](_CodecInstanceStruct& s) { s.enableSkipFrames = 0; }, 256000 * 2 / 3, 1},
      {"I: three quarters of the buffer", [](_CodecInstanceStruct& s) { s.enableSkipFrames = 0; s.frameType = kFrameI; }, 256000 * 2 / 3, 0},
      {"P above 3.5 frame shares", [](_CodecInstanceStruct&) {}, 5120 * 7 / 2 + 1, 1},
      {"P at 3.5 frame shares", [](_CodecInstanceStruct& s) { for (int& h : s.sizeHistory) h = 0; }, 5120 * 7 / 2, 0},
      {"I above 6 frame shares", [](_CodecInstanceStruct& s) { s.frameType = kFrameI; }, 5120 * 6 + 1, 1},
      {"short GOP: 1.1 shares", [](_CodecInstanceStruct& s) { s.maxIFrameDistance = 5; }, 5120 * 11 / 10 + 1, 1},
      {"7-frame mean too high", [](_CodecInstanceStruct& s) { for (int& h : s.sizeHistory) h = 100000; }, 1000, 1},
      {"first frame: F / 3", [](_CodecInstanceStruct& s) { s.frameCount = 0; for (int& h : s.sizeHistory) h = 100000; }, 1000, 0},
      {"skips double the share", [](_CodecInstanceStruct& s) { s.skipCount = 2; }, 5120 * 7 / 2 + 1, 0},
  };
  for (const Case& c : cases) {
    _CodecInstanceStruct s = state();
    c.setup(s);
    EXPECT_EQ(ResidualIsOverflow(&s, c.bytes), c.overflow) << c.what;
  }
}

namespace {

// Records what the coefficient coder is handed on each attempt.
struct WriterLog {
  std::vector<int> quants;
  std::vector<bool> acCleared;
  int bytes = 100;
};
WriterLog* gWriter = nullptr;

int LoggingWriter(_CodecInstanceStruct* s, DCTBlockStruct*, int blockCount, int, int, uint8_t*) {
  gWriter->quants.push_back(s->quant);
  bool cleared = true;
  for (int b = 0; b < blockCount && cleared; ++b)
    for (int i = 1; i < 64; ++i) cleared = cleared && s->dctCoeffs[64 * b + i] == 0;
  gWriter->acCleared.push_back(cleared);
  return gWriter->bytes;
}

struct ResidualFrame : ::testing::Test {
  void SetUp() override {
    saved = codecCoefficientWriter;
    codecCoefficientWriter = LoggingWriter;
    gWriter = &log;
    s = instance.get();
    std::mt19937 rng(4);
    for (auto* p : {&y, &u, &v})
      for (uint8_t& b : *p) b = static_cast<uint8_t>(rng());
  }
  void TearDown() override { codecCoefficientWriter = saved; }
  CoefficientWriterFn* saved = nullptr;
  WriterLog log;
  ArenaInstance instance{64, 64};
  _CodecInstanceStruct* s = nullptr;
  std::vector<uint8_t> y = std::vector<uint8_t>(64 * 64), u = std::vector<uint8_t>(32 * 32),
                       v = std::vector<uint8_t>(32 * 32);
};

}  // namespace

TEST_F(ResidualFrame, PredictedFrameAgainstAnUnrelatedReferenceAsksForIntra) {
  s->frameType = kFrameP;
  s->lastFrameType = kFrameP;
  s->frameCount = 5;
  std::vector<uint8_t> py(64 * 64, 128), pu(32 * 32, 128), pv(32 * 32, 128);
  EXPECT_EQ(CodeResidual(s, y.data(), u.data(), v.data(), py.data(), pu.data(), pv.data(), s->outBuffer + 7, 0),
            kResidualWantsIntra);
  EXPECT_TRUE(log.quants.empty());
}

TEST_F(ResidualFrame, StarvedIntraFrameWalksTheRetryLadder) {
  // The first frame retries at attempt 1 until the quantiser passes 256,
  // then once more at attempt 2, then with the AC cleared at 300.
  s->frameType = kFrameI;
  s->frameCount = 0;
  s->quant = 30;
  s->qualityMinI = 40;
  s->quantAverage = 20;
  s->enableDropRules = 1;
  s->budget = 10;  // nothing fits
  log.bytes = 50;
  const int result = CodeResidual(s, y.data(), u.data(), v.data(), nullptr, nullptr, nullptr, s->outBuffer + 7, 0);
  EXPECT_EQ(result, kCodecRateOverflow);
  ASSERT_GE(log.quants.size(), 4u);
  for (size_t i = 1; i < log.quants.size(); ++i) EXPECT_GT(log.quants[i], log.quants[i - 1]) << i;
  const size_t n = log.quants.size();
  EXPECT_EQ(log.quants[n - 1], 300);
  EXPECT_GT(log.quants[n - 2], 256);
  EXPECT_LE(log.quants[n - 3], 256);
  for (size_t i = 0; i + 1 < n; ++i) EXPECT_FALSE(log.acCleared[i]) << i;
  EXPECT_TRUE(log.acCleared.back());
  // Every block's DC survives the last attempt.
  int dcBlocks = 0;
  for (int b = 0; b < 96; ++b) dcBlocks += s->dctCoeffs[64 * b] != 0;
  EXPECT_EQ(dcBlocks, 96);
  // The quantiser leaves at the last attempt's value: 300 and one more
  // step for an I frame at or above its ceiling.
  EXPECT_EQ(s->quant, 310);
  EXPECT_EQ(s->overflowQuantI, 300);
  EXPECT_EQ(s->overflowState, kFrameI);
}

// A predicted frame that does not fit even at the ceiling gives up with the
// quantiser one step above it, so that the compress loop drops the frame
// instead of coding it again as an I frame.
TEST_F(ResidualFrame, StarvedPredictedFrameGivesUpAboveTheCeiling) {
  s->frameType = kFrameP;
  s->lastFrameType = kFrameP;
  s->frameCount = 5;
  s->enableIntraFrame = 0;  // no scene test
  s->quant = 290;
  s->qualityMinP = 300;
  s->quantAverage = 20;
  s->enableDropRules = 1;
  s->budget = 10;  // nothing fits
  log.bytes = 50;
  // The prediction is the picture itself: no block asks for intra coding.
  EXPECT_EQ(CodeResidual(s, y.data(), u.data(), v.data(), y.data(), u.data(), v.data(), s->outBuffer + 7, 0),
            kCodecRateOverflow);
  EXPECT_EQ(log.quants, (std::vector<int>{290, 298, 306, 300}));
  EXPECT_EQ(s->quant, 308);
  EXPECT_EQ(s->overflowQuantP, 300);
}

TEST_F(ResidualFrame, LaterFramesGiveUpEarlier) {
  // After the first frame, once the ceiling is passed the entry gives up.
  s->frameType = kFrameI;
  s->frameCount = 5;
  s->quant = 30;
  s->qualityMinI = 40;
  s->quantAverage = 20;
  s->budget = 10;
  log.bytes = 50;
  EXPECT_EQ(CodeResidual(s, y.data(), u.data(), v.data(), nullptr, nullptr, nullptr, s->outBuffer + 7, 0), 50);
  EXPECT_EQ(log.quants, (std::vector<int>{30, 38}));
  EXPECT_EQ(s->quant, 46);
  s->enableDropRules = 1;
  s->quant = 30;
  EXPECT_EQ(CodeResidual(s, y.data(), u.data(), v.data(), nullptr, nullptr, nullptr, s->outBuffer + 7, 0),
            kCodecRateOverflow);
}

TEST_F(ResidualFrame, FirstFrameQuantiserAndFit) {
  s->frameType = kFrameI;
  s->frameCount = 0;
  s->quant = 70;
  s->qualityMinI = 40;
  s->budget = 10000000;
  s->bufferSizeSeconds = 5;
  const int result = CodeResidual(s, y.data(), u.data(), v.data(), nullptr, nullptr, nullptr, s->outBuffer + 7, 0);
  EXPECT_EQ(result, 100);
  ASSERT_EQ(log.quants.size(), 1u);
  EXPECT_EQ(s->quant, std::min(40, 2 * ((70 * s->meanActivity) / 600)));
  EXPECT_EQ(s->overflowQuantI, 0);
}

// A refresh frame that a coarser quantiser no longer shrinks (here every
// attempt gives the same bytes, as with every level clamped) settles and
// goes out as coded, over the budget too; a frame beyond the limits no frame
// may pass is an overflow instead, which the compress loop drops as a skip.
TEST_F(ResidualFrame, ASettledRefreshFrameKeepsTheLimitsOfEveryFrame) {
  struct Case {
    const char* name;
    int packetSize;
    int bytes;  // the coder's bytes at every attempt; the frame holds 7 more
    int expected;
  };
  const Case cases[] = {
      {"over the budget only: as coded", 100, 5000, 5000},
      {"the most 100-byte packets carry: as coded", 100, 14392, 14392},
      {"one byte more than 100-byte packets carry", 100, 14393, kCodecRateOverflow},
      {"the largest frame: as coded", 0, 629992, 629992},
      {"one byte over the largest frame", 0, 629993, kCodecRateOverflow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.quants.clear();
    log.bytes = c.bytes;
    s->recycleIntraBlock = 1;
    s->frameType = kFrameRefresh;
    s->lastFrameType = kFrameRefresh;
    s->frameCount = 5;
    s->enableIntraFrame = 0;
    s->enableDropRules = 1;
    s->packetSize = c.packetSize;
    s->quant = 290;
    s->qualityMinP = 300;
    s->quantAverage = 20;
    s->budget = 10;  // the first attempt never fits
    EXPECT_EQ(CodeResidual(s, y.data(), u.data(), v.data(), y.data(), u.data(), v.data(), s->outBuffer + 7, 0),
              c.expected);
    EXPECT_EQ(log.quants.size(), 2u);
  }
}

namespace {

// Records the kernels the drivers call.
struct FilterCalls {
  std::map<const uint8_t*, int> ringing;  // destination -> calls
  std::vector<std::pair<const uint8_t*, int>> horizontal, vertical;  // (edge, strength)
  std::vector<std::vector<uint8_t>> blocks;
};
FilterCalls* gCalls = nullptr;

void RecordRinging(const uint8_t* block, int, uint8_t* destination, int) {
  ++gCalls->ringing[destination];
  gCalls->blocks.emplace_back(block, block + 100);
}
// The in-place road: the window it is handed, read from the plane.
void RecordRingingInPlace(uint8_t* position, int stride, int) {
  ++gCalls->ringing[position];
  std::vector<uint8_t> window;
  for (int r = -1; r <= 8; ++r) {
    const uint8_t* row = position + static_cast<std::ptrdiff_t>(r) * stride - 1;
    window.insert(window.end(), row, row + 10);
  }
  gCalls->blocks.push_back(window);
}
void RecordHoriz(uint8_t* edge, int, int strength, int, int, int) { gCalls->horizontal.emplace_back(edge, strength); }
void RecordVert(uint8_t* edge, int, int strength, int, int, int) { gCalls->vertical.emplace_back(edge, strength); }

struct FilterDrivers : ::testing::Test {
  void SetUp() override {
    // The first instance set-up of the process installs the kernels; done
    // first, so that it cannot replace the recorders (each test may run in
    // a process of its own).
    CodecInitCPUDependentPointers();
    saved[0] = FilterDemosquito;
    savedInPlace = FilterDemosquitoInPlace;
    savedEdge[0] = FilterHoriz;
    savedEdge[1] = FilterVert;
    FilterDemosquito = RecordRinging;
    FilterDemosquitoInPlace = RecordRingingInPlace;
    FilterHoriz = RecordHoriz;
    FilterVert = RecordVert;
    gCalls = &calls;
  }
  void TearDown() override {
    FilterDemosquito = saved[0];
    FilterDemosquitoInPlace = savedInPlace;
    FilterHoriz = savedEdge[0];
    FilterVert = savedEdge[1];
  }
  FilterDemosquitoFn* saved[1];
  FilterDemosquitoInPlaceFn* savedInPlace;
  EdgeFilterFn* savedEdge[2];
  FilterCalls calls;
};

}  // namespace

TEST_F(FilterDrivers, EveryBlockOnceAndNeverThePictureTop) {
  const int W8 = 6, H8 = 4;
  Plane plane(8 * W8, 8 * H8);
  std::vector<DCTBlockStruct> records(W8 * H8);
  for (DCTBlockStruct& r : records) {
    r = DCTBlockStruct{};
    r.coded = 1;
    r.level = 12;
    r.frameDCT = 1;
  }
  records[1].frameDCT = records[W8 + 1].frameDCT = 0;  // one field pair
  // The luma walk: pairs of block rows, column by column.
  for (int pair = 0; pair < H8; pair += 2)
    for (int c = 0; c < W8; ++c)
      for (int r = pair; r < pair + 2; ++r)
        FilterBlock(&records[r * W8 + c], plane.data() + 8 * r * plane.width + 8 * c, W8, H8, c, r);
  std::set<const uint8_t*> positions;
  for (int r = 0; r < H8; ++r)
    for (int c = 0; c < W8; ++c) positions.insert(plane.data() + 8 * r * plane.width + 8 * c);
  // Block (1, 1) is the lower half of a field pair: it filters from the
  // pair's second line.
  positions.erase(plane.data() + 8 * plane.width + 8);
  positions.insert(plane.data() + plane.width + 8);
  ASSERT_EQ(calls.ringing.size(), positions.size());
  for (const auto& [destination, count] : calls.ringing) {
    EXPECT_TRUE(positions.count(destination)) << destination - plane.data();
    EXPECT_EQ(count, 1);
  }
  for (const auto& [edge, strength] : calls.horizontal) EXPECT_GE(edge - plane.data(), 2 * plane.width);
  // Field block (1, 0) of row 0 replicates its lower border: row 9 of its
  // neighbourhood equals row 8.
}

// The reconstruction walks the plane's inner blocks apart from those at
// its edges; it must filter the blocks the block-by-block driver filters,
// with the same strengths in the same order. Random level maps, mostly
// quiet, skipped and rebuilt blocks, frame and field luma pairs, on planes
// of few or odd block rows and columns; the driver is run afterwards over
// the records the walk left (a block's filtering reads only blocks before
// it in the walk, which no later block changes).
TEST_F(FilterDrivers, ReconstructionWalkFiltersAsTheBlockDriver) {
  struct Case {
    int width, height, frameType;
  };
  // Chroma of 64x272 has 17 block rows; of 48 wide, 3 block columns; of
  // 16 wide, 1.
  const Case cases[] = {{64, 272, kFrameP}, {48, 48, kFrameP}, {16, 48, kFrameP},
                        {80, 64, kFrameI},  {32, 32, kFrameI}, {48, 32, kFrameP}};
  std::mt19937 rng(17);
  for (const Case& k : cases) {
    ArenaInstance instance(k.width, k.height);
    _CodecInstanceStruct* s = instance.get();
    ASSERT_NE(s, nullptr) << k.width << "x" << k.height;
    s->frameType = k.frameType;
    s->recycleIntraBlock = 0;
    uint8_t* const planes[3] = {s->reconY, s->reconU, s->reconV};
    int first = 0;
    for (int p = 0; p < 3; ++p) {
      const CodecPlaneSize size = CodecPlaneGeometry(s, p);
      const int W8 = size.width / 8, H8 = size.height / 8;
      DCTBlockStruct* records = s->blockRecords + first;
      std::fill(s->levelBlocks + 64 * first, s->levelBlocks + 64 * (first + W8 * H8), int16_t{0});
      for (int b = 0; b < W8 * H8; ++b) {
        DCTBlockStruct& r = records[b];
        r = DCTBlockStruct{};
        r.plane = static_cast<uint8_t>(p);
        r.coded = static_cast<uint8_t>(rng() % 4 != 0);
        r.kept = static_cast<uint8_t>(rng() % 2);
        r.level = static_cast<uint8_t>(rng() % 3 == 0 ? 1 + rng() % 15 : 0);
        r.intra = static_cast<uint8_t>(rng() % 4 == 0);
        r.frameDCT = static_cast<uint8_t>(p != 0 || rng() % 4 != 0);
        r.count = 1;
      }
      const std::string where = std::to_string(k.width) + "x" + std::to_string(k.height) + " frame type " +
                                std::to_string(k.frameType) + " plane " + std::to_string(p);
      calls = FilterCalls{};
      DCTReconstructComponent(s, p, s->reconY, s->reconU, s->reconV, nullptr, nullptr);
      const FilterCalls walked = calls;
      calls = FilterCalls{};
      // The driver, block by block: luma in pairs of block rows column by
      // column, chroma row by row.
      const int rowsAtOnce = p == 0 ? 2 : 1;
      for (int top = 0; top < H8; top += rowsAtOnce)
        for (int c = 0; c < W8; ++c)
          for (int r = top; r < std::min(top + rowsAtOnce, H8); ++r)
            FilterBlock(&records[r * W8 + c], planes[p] + 8 * r * size.width + 8 * c, W8, H8, c, r);
      EXPECT_EQ(walked.ringing, calls.ringing) << where;
      EXPECT_EQ(walked.horizontal, calls.horizontal) << where;
      EXPECT_EQ(walked.vertical, calls.vertical) << where;
      if (p == 0) {
        EXPECT_FALSE(calls.ringing.empty()) << where;  // the map is not all quiet
      }
      first += W8 * H8;
    }
  }
}

TEST_F(FilterDrivers, ScaledNeighbourCountsWithItsStoredLevel) {
  const int W8 = 2, H8 = 1;
  Plane plane(16, 8);
  DCTBlockStruct records[2] = {};
  records[0].scaled = 1;
  records[0].level = 8;  // filter level 15 for itself
  records[1].coded = 1;
  records[1].level = 2;
  records[0].frameDCT = records[1].frameDCT = 1;
  FilterBlockA(&records[1], plane.data() + 8, W8, H8, 1, 0);
  ASSERT_EQ(calls.vertical.size(), 1u);
  EXPECT_EQ(calls.vertical[0].second, 8);
}

TEST_F(FilterDrivers, EvenRowFieldBlockReplicatesItsLowerBorder) {
  const int W8 = 1, H8 = 4;
  Plane plane(8, 32);
  for (int y = -3; y < 35; ++y)
    for (int x = 0; x < 8; ++x) plane.data()[y * 8 + x] = static_cast<uint8_t>(y * 7 + x);
  std::vector<DCTBlockStruct> records(4);
  records[2].coded = 1;
  records[2].level = 3;
  records[2].frameDCT = 0;
  FilterBlockA(&records[2], plane.data() + 16 * 8, W8, H8, 0, 2);
  ASSERT_EQ(calls.blocks.size(), 1u);
  const std::vector<uint8_t>& b = calls.blocks[0];
  EXPECT_TRUE(std::equal(b.begin() + 80, b.begin() + 90, b.begin() + 90));
  EXPECT_TRUE(calls.horizontal.empty());  // strength 3: no edge filtering
}

TEST_F(FilterDrivers, RefreshDriverSkipsTheOuterColumnsAndTheLastRowsOfAnOddChromaPlane) {
  // 4:2:0, 64 x 272: chroma 32 x 136, 4 x 17 blocks.
  ArenaInstance instance(64, 272);
  _CodecInstanceStruct* s = instance.get();
  s->recycleIntraBlock = 1;
  std::fill(s->blockMap, s->blockMap + 4 * 17, 0);
  const int W8 = 4, H8 = 17;
  Plane plane(32, 136);
  std::vector<DCTBlockStruct> records(W8 * H8);
  for (DCTBlockStruct& r : records) {
    r = DCTBlockStruct{};
    r.coded = 1;
    r.plane = 1;
    r.level = 6;
    r.frameDCT = 1;
  }
  for (int r = 0; r < H8; ++r)
    for (int c = 0; c < W8; ++c)
      FilterBlock_New(s, &records[r * W8 + c], plane.data() + 8 * r * 32 + 8 * c, W8, H8, c, r);
  std::set<std::pair<int, int>> filtered;
  for (const auto& [destination, count] : calls.ringing) {
    const long offset = destination - plane.data();
    filtered.insert({static_cast<int>(offset % 32) / 8, static_cast<int>(offset / 32) / 8});
    EXPECT_EQ(count, 1);
  }
  std::set<std::pair<int, int>> expected;
  for (int r = 0; r <= 13; ++r)
    for (int c = 1; c <= 2; ++c) expected.insert({c, r});
  EXPECT_EQ(filtered, expected);
}

TEST(Reconstruction, MirrorsThreeLinesAndKeepsSkippedBlocks) {
  ArenaInstance instance(32, 32);
  _CodecInstanceStruct* s = instance.get();
  s->frameType = kFrameP;
  std::mt19937 rng(2);
  uint8_t* planes[3] = {s->reconY, s->reconU, s->reconV};
  const int widths[3] = {32, 16, 16}, heights[3] = {32, 16, 16};
  std::vector<std::vector<uint8_t>> before;
  for (int p = 0; p < 3; ++p) {
    for (int i = 0; i < widths[p] * heights[p]; ++i) planes[p][i] = static_cast<uint8_t>(rng());
    before.emplace_back(planes[p], planes[p] + widths[p] * heights[p]);
  }
  const int blocks = 16 + 4 + 4;
  for (int b = 0; b < blocks; ++b) {
    s->blockRecords[b] = DCTBlockStruct{};
    s->blockRecords[b].coded = 1;  // coded but nothing kept: skipped
    s->blockRecords[b].level = 7;
    s->blockRecords[b].plane = b < 16 ? 0 : (b < 20 ? 1 : 2);
    s->blockRecords[b].frameDCT = 1;
  }
  s->blockRecords[0].frameDCT = 0;  // field-ordered, then skipped
  s->blockRecords[0].kept = 0;
  FastDCTReconstruct(s, s->reconY, s->reconU, s->reconV, 1);
  for (int p = 0; p < 3; ++p) {
    const int w = widths[p], h = heights[p];
    EXPECT_TRUE(std::equal(before[p].begin(), before[p].end(), planes[p])) << p;  // no level: no filtering
    for (int k = 1; k <= 3; ++k) {
      EXPECT_EQ(0, std::memcmp(planes[p] - k * w, planes[p] + k * w, w)) << p << " " << k;
      EXPECT_EQ(0, std::memcmp(planes[p] + (h - 1 + k) * w, planes[p] + (h - 1 - k) * w, w)) << p << " " << k;
    }
  }
  for (int b = 0; b < blocks; ++b) {
    EXPECT_EQ(s->blockRecords[b].coded, 0);
    EXPECT_EQ(s->blockRecords[b].level, 0);
    EXPECT_EQ(s->blockRecords[b].intra, 0);
  }
  EXPECT_EQ(s->blockRecords[0].frameDCT, 1);  // row 0, column 0: frame-ordered
}

TEST(Reconstruction, SkippedLumaBlockJoinsAFieldNeighbour) {
  DCTBlockStruct records[4] = {};
  for (DCTBlockStruct& r : records) r.frameDCT = 1;
  records[0].frameDCT = 0;
  MarkSkippedBlock(&records[1], 2, 1, 0);  // left neighbour field-ordered
  EXPECT_EQ(records[1].frameDCT, 0);
  MarkSkippedBlock(&records[3], 2, 1, 1);  // above: records[1], now field
  EXPECT_EQ(records[3].frameDCT, 0);
  records[2].plane = 1;
  records[2].frameDCT = 0;
  MarkSkippedBlock(&records[2], 2, 0, 1);  // chroma: always frame
  EXPECT_EQ(records[2].frameDCT, 1);
}

namespace {
std::vector<std::string>* gInverses = nullptr;
void RecordIDCT(const int16_t*, int16_t* out) { gInverses->push_back("IDCT"), std::fill(out, out + 64, 0); }
void RecordShort(const int16_t*, int16_t* out) { gInverses->push_back("short"), std::fill(out, out + 64, 0); }
void RecordPlain(const int16_t*, int16_t* out) { gInverses->push_back("plain"), std::fill(out, out + 64, 0); }
}  // namespace

TEST(Reconstruction, InverseTransformByLevelAndCount) {
  CodecInitCPUDependentPointers();  // before the recorders replace the kernels
  std::vector<std::string> inverses;
  gInverses = &inverses;
  TransformFn* saved[3] = {IDCT, IDCT_short, IDCT_NoAntiGibbs};
  IDCT = RecordIDCT;
  IDCT_short = RecordShort;
  IDCT_NoAntiGibbs = RecordPlain;
  struct Case {
    int level, count;
    const char* inverse;
  } cases[] = {{0, 40, "plain"}, {5, 9, "short"}, {5, 10, "IDCT"}};
  for (const Case& c : cases) {
    ArenaInstance instance(16, 16);
    _CodecInstanceStruct* s = instance.get();
    s->frameType = kFrameP;
    for (int b = 0; b < 6; ++b) {
      s->blockRecords[b] = DCTBlockStruct{};
      s->blockRecords[b].plane = b < 4 ? 0 : b - 3;
      s->blockRecords[b].frameDCT = 1;
    }
    DCTBlockStruct& r = s->blockRecords[0];
    r.coded = r.kept = 1;
    r.level = static_cast<uint8_t>(c.level);
    r.count = static_cast<uint8_t>(c.count);
    inverses.clear();
    FastDCTReconstructComponent(s, 0, s->reconY, s->reconU, s->reconV);
    EXPECT_EQ(inverses, std::vector<std::string>{c.inverse}) << c.level << " " << c.count;
  }
  IDCT = saved[0];
  IDCT_short = saved[1];
  IDCT_NoAntiGibbs = saved[2];
}

// A predicted block whose only level is the DC rebuilds (and filters) to
// the same planes as the same block sent with a second scan position of
// level 0, which the full dequantiser and inverse take: for small, large
// and past-the-bound DCs of either sign, every inverse the level picks,
// frame and field order.
TEST(Reconstruction, DcOnlyPredictedBlockEqualsTheFullInverse) {
  struct Case {
    int level, frameDCT;
  } cases[] = {{0, 1}, {5, 1}, {15, 1}, {0, 0}, {9, 0}};
  const int dcLevels[] = {-2000, -300, -37, -1, 0, 1, 2, 37, 300, 2000};
  std::mt19937 rng(11);
  std::vector<uint8_t> prediction(32 * 32);
  for (uint8_t& v : prediction) v = static_cast<uint8_t>(rng());
  auto rebuild = [&](const Case& c, int dcLevel, int count) {
    ArenaInstance instance(32, 32);
    _CodecInstanceStruct* s = instance.get();
    s->frameType = kFrameP;
    Optimal_QuantDC(s);
    std::copy(prediction.begin(), prediction.end(), s->reconY);
    for (int b = 0; b < 16; ++b) {
      s->blockRecords[b] = DCTBlockStruct{};
      s->blockRecords[b].frameDCT = static_cast<uint8_t>(c.frameDCT);
      std::fill(s->levelBlocks + 64 * b, s->levelBlocks + 64 * b + 64, int16_t{0});
    }
    for (int b : {5, 9}) {  // a vertical pair inside the picture
      DCTBlockStruct& r = s->blockRecords[b];
      r.coded = r.kept = 1;
      r.level = static_cast<uint8_t>(c.level);
      r.count = static_cast<uint8_t>(count);
      s->levelBlocks[64 * b] = static_cast<int16_t>(b == 5 ? dcLevel : -dcLevel / 2);
    }
    FastDCTReconstructComponent(s, 0, s->reconY, s->reconU, s->reconV);
    return std::vector<uint8_t>(s->reconY, s->reconY + 32 * 32);
  };
  for (const Case& c : cases) {
    for (int dcLevel : dcLevels) {
      const std::vector<uint8_t> full = rebuild(c, dcLevel, 2);
      for (int count : {0, 1}) {
        EXPECT_EQ(rebuild(c, dcLevel, count), full)
            << "level " << c.level << " frame " << c.frameDCT << " dc level " << dcLevel << " count " << count;
      }
    }
  }
}

TEST(Reconstruction, FieldOrderedIntraPairInterleavesLines) {
  ArenaInstance instance(16, 16);
  _CodecInstanceStruct* s = instance.get();
  s->frameType = kFrameI;
  for (int b = 0; b < 6; ++b) {
    s->blockRecords[b] = DCTBlockStruct{};
    s->blockRecords[b].coded = 1;
    s->blockRecords[b].count = 1;
    s->blockRecords[b].plane = b < 4 ? 0 : b - 3;
    s->blockRecords[b].frameDCT = b < 4 ? 0 : 1;
    std::fill(s->levelBlocks + 64 * b, s->levelBlocks + 64 * b + 64, int16_t{0});
  }
  // DC levels chosen so the upper blocks dequantise flat and bright, the
  // lower ones dark.
  Optimal_QuantDC(s);
  for (int b : {0, 1}) s->levelBlocks[64 * b] = 100;
  for (int b : {2, 3}) s->levelBlocks[64 * b] = 10;
  FastDCTReconstruct(s, s->reconY, s->reconU, s->reconV, 1);
  const uint8_t bright = s->reconY[0];
  const uint8_t dark = s->reconY[16];
  EXPECT_GT(bright, dark);
  // Lines of the first column before filtering alternate: but the filters may
  // smooth; the interleave shows in the unfiltered levels (level 0 filters
  // nothing).
  for (int line = 0; line < 16; ++line) EXPECT_EQ(s->reconY[16 * line + 3], line % 2 == 0 ? bright : dark) << line;
}
