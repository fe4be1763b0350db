// The block-wise prediction of predicted frames: the literal model on
// random frames, the worked example and the vector cases, the seam rules
// and the rules the remote decoder relies on, and the decoding road's
// check of vectors from the stream.
#include "codec/block_prediction.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/approximation.h"
#include "codec/dispatch.h"
#include "codec/dispatch_testing.h"
#include "log_capture.h"
#include "motion/edge_filter_kernels.h"
#include "prediction_fixture.h"
#include "prediction_reference.h"

namespace {

using klv_test::PredictionInstance;

klv_ref::Picture PictureOf(PredictionInstance& f) {
  _CodecInstanceStruct* inst = f.get();
  klv_ref::Picture p{};
  p.width = inst->width;
  p.height = inst->height;
  p.colorFormat = inst->colorFormat;
  p.codingMode = inst->codingMode;
  p.recycleIntraBlock = inst->recycleIntraBlock;
  p.pseudoVectorMode = inst->pseudoVectorMode;
  p.ref1[0] = inst->refY;
  p.ref1[1] = inst->refU;
  p.ref1[2] = inst->refV;
  p.ref2[0] = inst->ref2Y;
  p.ref2[1] = inst->ref2U;
  p.ref2[2] = inst->ref2V;
  p.records = inst->motionBlocks;
  p.map = inst->blockMap;
  return p;
}

// The model's frame on copies of the fixture's prediction planes (their
// picture area and the row after it).
struct ModelFrame {
  std::vector<uint8_t> plane[3];
  int result = 0;
};

ModelFrame RunModel(PredictionInstance& f) {
  ModelFrame m;
  for (int i = 0; i < 3; ++i) {
    const int stride = i == 0 ? f.width() : f.chromaWidth();
    const int rows = i == 0 ? f.height() : f.chromaHeight();
    const uint8_t* origin = f.pred(i).origin();
    m.plane[i].assign(origin, origin + static_cast<std::ptrdiff_t>(stride) * (rows + 1));
  }
  m.result = klv_ref::Model(PictureOf(f)).Frame(m.plane[0].data(), m.plane[1].data(), m.plane[2].data());
  for (int i = 0; i < 3; ++i) m.plane[i].resize(m.plane[i].size() - static_cast<size_t>(i == 0 ? f.width() : f.chromaWidth()));
  return m;
}

int16_t Biased(int d) { return static_cast<int16_t>(4096 + d); }

void RandomFrame(PredictionInstance& f, std::mt19937& rng) {
  _CodecInstanceStruct* inst = f.get();
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  inst->codingMode = pick(5) == 0 ? 0 : 1;
  inst->recycleIntraBlock = pick(2);
  inst->pseudoVectorMode = pick(2);
  const uint8_t entries[3] = {0, 1, 3};
  for (int mx = 0; mx < f.width() / 16; ++mx)
    for (int my = 0; my < f.height() / 16; ++my) f.mapEntry(mx, my) = entries[pick(3)];
  // Displacements up to 28 samples keep every fetch inside the margins.
  auto d = [&] { return pick(113) - 56; };
  for (MotionBlockStruct& r : f.records()) {
    const int kind = pick(4);  // single from 1, single from 2, two fields, two references
    r.refSelect = static_cast<uint8_t>(kind == 1 || kind == 3);
    r.secondVector = static_cast<uint8_t>(kind >= 2);
    r.vx = Biased(d());
    r.vy = Biased(d());
    r.vx2 = Biased(d());
    r.vy2 = Biased(d());
    r.obmcLuma = static_cast<uint8_t>(pick(10) == 0);
    r.obmcChroma = static_cast<uint8_t>(pick(10) == 0);
    if (r.refSelect != 0 && inst->pseudoVectorMode != 0 && inst->recycleIntraBlock != 0) {
      // A flat block: the constants ride in the low bytes.
      r.vy = Biased(pick(256) - 128);
      r.vx2 = Biased(pick(256) - 128);
      r.vy2 = Biased(pick(256) - 128);
    }
  }
  f.FillReferences(rng);
  f.FillPredictions(rng);
}

void CompareWithModel(uint32_t mask, int cases, uint32_t seed) {
  CodecReinstallKernelsForTesting(mask);
  std::mt19937 rng(seed);
  const int sizes[4] = {16, 32, 48, 64};
  for (int c = 0; c < cases; ++c) {
    const int w = sizes[rng() % 4], h = sizes[rng() % 4];
    const int format = static_cast<int>(rng() % 2);
    PredictionInstance f(w, h, format);
    RandomFrame(f, rng);
    const ModelFrame want = RunModel(f);
    const int got = C_ConstrApprNew(f.get(), f.predY(), f.predU(), f.predV());
    const std::string where = "case " + std::to_string(c) + " " + std::to_string(w) + "x" + std::to_string(h) +
                              " format " + std::to_string(format) + " mask " + std::to_string(mask);
    ASSERT_EQ(got, want.result) << where;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(f.PredBytes(i), want.plane[i]) << where << " plane " << i;
  }
}

TEST(BlockPredictionTest, FrameEqualsTheLiteralModelOn500RandomFrames) {
  CompareWithModel(0, 500, 15);
  // And with the processor's kernels behind the fetch and average pointers.
  const uint32_t detected = CodecGetProcessorFeatures().mask;
  CompareWithModel(detected, 500, 16);
}

// Frames where most blocks take their left neighbour's vector and
// reference, as the blocks of one macroblock usually do: the frame builder
// then fetches neighbours that share a vector together, a run of them with
// its kernels and positions worked out once, which must give what the
// model gives block by block. Some blocks stay random (two vectors,
// overlapped parts, their own vector), so runs of sharing blocks start at
// odd and even columns and end inside the row and at its right edge.
struct SharedVectorFrames {
  const char* what;
  std::vector<int> widths;
  int randomOneIn;  // blocks left random
  int ownOneIn;     // of the others, blocks keeping a vector of their own
  // A block with a vector of its own takes, one time in two, the vertical
  // component of the block above give or take 3, so the top seams of a
  // run's blocks (on for a difference above 2) come on and off along it.
  bool nearAbove;
};

void CompareSharedVectorFramesWithModel(const SharedVectorFrames& kind, uint32_t mask, int cases, uint32_t seed) {
  CodecReinstallKernelsForTesting(mask);
  std::mt19937 rng(seed);
  const int heights[4] = {16, 32, 48, 64};
  for (int c = 0; c < cases; ++c) {
    const int w = kind.widths[rng() % kind.widths.size()], h = heights[rng() % 4];
    PredictionInstance f(w, h, 0);
    RandomFrame(f, rng);
    f.get()->recycleIntraBlock = 0;
    auto d = [&] { return Biased(static_cast<int>(rng() % 113) - 56); };
    for (int by = 0; by < h / 8; ++by) {
      for (int bx = 0; bx < w / 8; ++bx) {
        MotionBlockStruct& r = f.record(bx, by);
        // Without the refresh map no block is flat: vectors that stay
        // inside the margins in place of the flat blocks' constants.
        r.vy = d();
        r.vx2 = d();
        r.vy2 = d();
        if (rng() % static_cast<unsigned>(kind.randomOneIn) == 0) continue;
        r.secondVector = 0;
        r.obmcLuma = 0;
        r.obmcChroma = 0;
        if (bx > 0 && rng() % static_cast<unsigned>(kind.ownOneIn) != 0) {
          const MotionBlockStruct& left = f.record(bx - 1, by);
          r.vx = left.vx;
          r.vy = left.vy;
          r.refSelect = left.refSelect;
        } else if (kind.nearAbove && by > 0 && rng() % 2 == 0) {
          r.vy = static_cast<int16_t>(f.record(bx, by - 1).vy + static_cast<int>(rng() % 7) - 3);
        }
      }
    }
    const ModelFrame want = RunModel(f);
    const int got = C_ConstrApprNew(f.get(), f.predY(), f.predU(), f.predV());
    const std::string where = std::string(kind.what) + " case " + std::to_string(c) + " " + std::to_string(w) +
                              "x" + std::to_string(h) + " mask " + std::to_string(mask);
    ASSERT_EQ(got, want.result) << where;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(f.PredBytes(i), want.plane[i]) << where << " plane " << i;
  }
}

TEST(BlockPredictionTest, NeighboursSharingAVectorEqualTheLiteralModel) {
  const SharedVectorFrames kinds[] = {
      {"short runs", {16, 32, 48, 64}, 4, 4, false},
      // Rows of 32 and 40 blocks: runs of tens of blocks, past the
      // distance at which the builder asks for lines ahead.
      {"long runs", {256, 320}, 16, 16, true},
  };
  uint32_t seed = 21;
  for (const SharedVectorFrames& kind : kinds) {
    CompareSharedVectorFramesWithModel(kind, 0, 300, seed++);
    CompareSharedVectorFramesWithModel(kind, CodecGetProcessorFeatures().mask, 300, seed++);
  }
}

// Block column 2, row 1 with (4099, 4092) in 4:2:0: luma from (18, 6) with
// the horizontal half kernel, chroma at (4097, 4094) from (9, 3).
TEST(BlockPredictionTest, WorkedExample) {
  PredictionInstance f(32, 32, 0);
  std::mt19937 rng(1);
  f.FillReferences(rng);
  // One vector everywhere: no seam differs.
  f.SetAllVectors(4099, 4092);
  ASSERT_EQ(C_ConstrApprNew(f.get(), f.predY(), f.predU(), f.predV()), 0);
  auto& ref = f.ref(0, 0);
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 8; ++k) {
      ASSERT_EQ(f.predY()[(8 + r) * 32 + 16 + k], (ref.at(6 + r, 17 + k) + ref.at(6 + r, 18 + k) + 1) >> 1)
          << r << "," << k;
    }
  for (int plane = 1; plane <= 2; ++plane) {
    auto& c = f.ref(0, plane);
    const uint8_t* pred = plane == 1 ? f.predU() : f.predV();
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) {
        const int sum = c.at(3 + r, 8 + k) + c.at(3 + r, 9 + k);
        // Halves round away from 128.
        const int want = sum >= 256 ? (sum + 1) / 2 : sum / 2;
        ASSERT_EQ(pred[(4 + r) * 16 + 8 + k], want) << plane << ":" << r << "," << k;
      }
  }
}

// Single-vector luma of a whole frame with one vector: each sample from
// the reference at a fixed linear offset, averaged with the sample before
// it for a half position.
TEST(BlockPredictionTest, VectorCasesAndNoHorizontalMargin) {
  struct Case {
    int vx, vy;
    int shift;   // linear offset of the sample (rows of 32)
    bool half;   // averaged with the sample at shift - 1
  };
  const Case cases[] = {
      {4096, 4096, 0, false},  // the co-located block, unchanged
      {4097, 4096, 1, true},   // co-located and the one to its right
      {4095, 4096, 0, true},   // co-located and the one to its left
      {4094, 4096, -1, false}, // a whole sample left: column 0 reads the end of the row above
      {4096, 4094, -32, false},
  };
  for (const Case& c : cases) {
    PredictionInstance f(32, 32, 0);
    std::mt19937 rng(2);
    f.FillReferences(rng);
    f.SetAllVectors(c.vx, c.vy);
    C_ConstrApprNew(f.get(), f.predY(), f.predU(), f.predV());
    const uint8_t* ref = f.ref(0, 0).origin();
    for (int i = 0; i < 32 * 32; ++i) {
      const int a = ref[i + c.shift];
      const int want = c.half ? (ref[i + c.shift - 1] + a + 1) >> 1 : a;
      ASSERT_EQ(f.predY()[i], want) << c.vx << "," << c.vy << " at " << i;
    }
  }
  // The wrap in plain terms: block (0, 1) one sample left takes row 7's
  // last sample for its first column.
  PredictionInstance f(32, 32, 0);
  std::mt19937 rng(3);
  f.FillReferences(rng);
  f.SetAllVectors(4094, 4096);
  C_ConstrApprNew(f.get(), f.predY(), f.predU(), f.predV());
  EXPECT_EQ(f.predY()[8 * 32], f.ref(0, 0).at(7, 31));
}

// Records the seam filter calls as (kind, plane, x, y).
struct SeamCall {
  char kind;  // 'L' luma left, 'C' chroma left, 'T' chroma top
  int plane;
  int x, y;
  bool operator==(const SeamCall& o) const {
    return kind == o.kind && plane == o.plane && x == o.x && y == o.y;
  }
};
std::vector<SeamCall>* recorded = nullptr;
PredictionInstance* recordedFrame = nullptr;

SeamCall Locate(char kind, const uint8_t* p) {
  for (int plane = 0; plane < 3; ++plane) {
    const uint8_t* origin = recordedFrame->pred(plane).origin();
    const int stride = plane == 0 ? recordedFrame->width() : recordedFrame->chromaWidth();
    const std::ptrdiff_t offset = p - origin;
    if (offset >= 0 && offset < static_cast<std::ptrdiff_t>(stride) * (plane == 0 ? recordedFrame->height() : recordedFrame->chromaHeight())) {
      return {kind, plane, static_cast<int>(offset % stride), static_cast<int>(offset / stride)};
    }
  }
  return {kind, -1, 0, 0};
}
void RecordL(uint8_t* p, int) { recorded->push_back(Locate('L', p)); }
void RecordC(uint8_t* p, int) { recorded->push_back(Locate('C', p)); }
void RecordT(uint8_t* p, int) { recorded->push_back(Locate('T', p)); }
void RecordUV(uint8_t* u, uint8_t* v, int) {
  recorded->push_back(Locate('C', u));
  recorded->push_back(Locate('C', v));
}
void RecordTUV(uint8_t* u, uint8_t* v, int) {
  recorded->push_back(Locate('T', u));
  recorded->push_back(Locate('T', v));
}

class SeamRecorder {
 public:
  explicit SeamRecorder(PredictionInstance& f)
      : saved_{mFilterVertL, mFilterVertC, mFilterHorC}, savedPair_{mFilterVertUV, mFilterHorUV} {
    recorded = &calls_;
    recordedFrame = &f;
    mFilterVertL = RecordL;
    mFilterVertC = RecordC;
    mFilterHorC = RecordT;
    mFilterVertUV = RecordUV;
    mFilterHorUV = RecordTUV;
  }
  ~SeamRecorder() {
    mFilterVertL = saved_[0];
    mFilterVertC = saved_[1];
    mFilterHorC = saved_[2];
    mFilterVertUV = savedPair_[0];
    mFilterHorUV = savedPair_[1];
    recorded = nullptr;
    recordedFrame = nullptr;
  }
  const std::vector<SeamCall>& calls() const { return calls_; }

 private:
  SeamFilterFn* saved_[3];
  SeamFilterPairFn* savedPair_[2];
  std::vector<SeamCall> calls_;
};

std::vector<SeamCall> SeamsOf(PredictionInstance& f) {
  SeamRecorder recorder(f);
  C_ConstrApprNew(f.get(), f.predY(), f.predU(), f.predV());
  return recorder.calls();
}

// Two blocks side by side in a 16x8 strip of a 16x16 picture: block (1, 0)
// differs from its left neighbour by dx horizontally.
TEST(BlockPredictionTest, SeamThresholdsLumaOneChromaTwo) {
  struct Case {
    int dx;
    std::vector<SeamCall> want;
  };
  const Case cases[] = {
      {1, {}},
      {2, {{'L', 0, 8, 0}}},
      {3, {{'C', 1, 4, 0}, {'C', 2, 4, 0}, {'L', 0, 8, 0}}},
  };
  for (const Case& c : cases) {
    PredictionInstance f(16, 16, 0);
    f.SetAllVectors(4096, 4096);
    for (int by = 0; by < 2; ++by) f.record(1, by).vx = static_cast<int16_t>(4096 + c.dx);
    std::vector<SeamCall> want = c.want;
    // Block (1, 1) has the same left difference.
    for (SeamCall call : c.want) {
      call.y += call.plane == 0 ? 8 : 4;
      want.push_back(call);
    }
    EXPECT_EQ(SeamsOf(f), want) << c.dx;
  }
}

// Field mode: the chroma vector is (vx2 >> 1, (vy + vy2) >> 2) over one
// frame vector; its left seam compares the left vx with vx2, its top seam
// the upper vy with (vy + vy2) >> 1.
TEST(BlockPredictionTest, FieldChromaTakesItsXFromTheBottomFieldAlone) {
  PredictionInstance f(16, 16, 0);
  std::mt19937 rng(4);
  f.FillReferences(rng);
  f.SetAllVectors(4096, 4096);
  MotionBlockStruct& r = f.record(1, 1);
  r.secondVector = 1;
  r.vx = 4096;   // the top field's x is ignored by the chroma
  r.vx2 = 4102;  // chroma x 4099: 1.5 chroma samples right
  r.vy = 4097;
  r.vy2 = 4100;  // chroma y ((8197) >> 2) + 2048 = 4097
  C_ConstrApprNew(f.get(), f.predY(), f.predU(), f.predV());
  auto& u = f.ref(0, 1);
  for (int row = 0; row < 4; ++row)
    for (int k = 0; k < 4; ++k) {
      // From chroma (4 + 2 + k, 4 + 1 + row), diagonal half.
      const int sum = u.at(4 + row, 5 + k) + u.at(4 + row, 6 + k) + u.at(5 + row, 5 + k) + u.at(5 + row, 6 + k);
      const int d = sum - 512;
      const int want = 128 + (d >= 0 ? (d + 2) / 4 : -((-d + 2) / 4));
      // Columns 0..2 are touched by the left seam (|4096 - 4102| > 2):
      // compare column 3 of every row, which no seam reaches.
      if (k == 3) {
        EXPECT_EQ(f.predU()[(4 + row) * 8 + 4 + k], want) << row;
      }
    }
  std::vector<SeamCall> seams = SeamsOf(f);
  // Luma compares the left vx with vx (equal: no seam), chroma with vx2.
  const std::vector<SeamCall> want = {{'C', 1, 4, 4}, {'C', 2, 4, 4}};
  // The top seam: |4096 - ((4097 + 4100) >> 1)| = 2, not filtered.
  EXPECT_EQ(seams, want);
  r.vy2 = 4102;  // |4096 - 4099| = 3: filtered
  seams = SeamsOf(f);
  const std::vector<SeamCall> want2 = {{'C', 1, 4, 4}, {'C', 2, 4, 4}, {'T', 1, 4, 4}, {'T', 2, 4, 4}};
  EXPECT_EQ(seams, want2);
}

// 4:2:2: the chroma plane has full height, yet the vertical component is
// halved as in 4:2:0; a single-vector block's parts come from rows 8*by
// and 8*by + 4, a two-reference block's from 4*by and 8*by + 4.
TEST(BlockPredictionTest, FourTwoTwoHalvesTheChromaVerticalAndTakesTwoReferenceRowsApart) {
  struct Case {
    bool twoReferences;
    int upperRow;
  };
  for (const Case c : {Case{false, 16}, Case{true, 8}}) {
    PredictionInstance f(16, 32, 1);
    std::mt19937 rng(5);
    f.FillReferences(rng);
    // Both references alike, so the two-reference average is the sample.
    for (int plane = 0; plane < 3; ++plane) {
      const int stride = plane == 0 ? 16 : 8;
      const int rows = plane == 0 ? 32 : 32;
      for (int row = -31; row < rows + 31; ++row)
        for (int k = 0; k < stride; ++k) f.ref(1, plane).at(row, k) = f.ref(0, plane).at(row, k);
    }
    f.SetAllVectors(4096, 4100);  // luma 2 rows down: chroma 1 row down
    if (c.twoReferences) {
      for (MotionBlockStruct& r : f.records()) r.secondVector = r.refSelect = 1;
    }
    C_ConstrApprNew(f.get(), f.predY(), f.predU(), f.predV());
    auto& u = f.ref(0, 1);
    // Block row 2, column 0: chroma rows 16..23 of the prediction.
    for (int row = 0; row < 8; ++row) {
      const int from = (row < 4 ? c.upperRow + row : 20 + row - 4) + 1;
      for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(f.predU()[(16 + row) * 8 + k], u.at(from, k)) << c.twoReferences << " row " << row;
      }
    }
  }
}

// A block marked for overlapped prediction keeps its luma bytes, still
// gets its luma seam, and makes the builder report 1.
TEST(BlockPredictionTest, LumaSeamRunsEvenForAnOverlappedBlock) {
  PredictionInstance f(16, 16, 0);
  std::mt19937 rng(6);
  f.FillReferences(rng);
  f.FillPredictions(rng);
  f.SetAllVectors(4096, 4096);
  MotionBlockStruct& r = f.record(1, 0);
  r.vx = 4100;
  r.obmcLuma = 1;
  const std::vector<uint8_t> before = f.PredBytes(0);
  std::vector<SeamCall> seams;
  {
    SeamRecorder recorder(f);
    EXPECT_EQ(C_ConstrApprNew(f.get(), f.predY(), f.predU(), f.predV()), 1);
    seams = recorder.calls();
  }
  const std::vector<uint8_t> after = f.PredBytes(0);
  for (int row = 0; row < 8; ++row)
    for (int k = 8; k < 16; ++k) EXPECT_EQ(after[row * 16 + k], before[row * 16 + k]);
  const std::vector<SeamCall> want = {{'C', 1, 4, 0}, {'C', 2, 4, 0}, {'L', 0, 8, 0}};
  EXPECT_EQ(seams, want);
}

// With the rolling refresh and no pseudo vectors a seam is filtered only
// between macroblocks that are both cleared (0) or both not.
TEST(BlockPredictionTest, RefreshMapGatesTheSeams) {
  struct Case {
    uint8_t left, right;
    bool filtered;
  };
  for (const Case c : {Case{0, 3, false}, Case{1, 3, true}, Case{0, 0, true}, Case{3, 3, true}}) {
    PredictionInstance f(32, 16, 0);
    f.get()->recycleIntraBlock = 1;
    f.SetAllVectors(4096, 4096);
    f.mapEntry(0, 0) = c.left;
    f.mapEntry(1, 0) = c.right;
    for (int by = 0; by < 2; ++by) f.record(2, by).vx = 4100;
    const std::vector<SeamCall> seams = SeamsOf(f);
    int lumaAtMacroblockSeam = 0;
    for (const SeamCall& s : seams) lumaAtMacroblockSeam += s.kind == 'L' && s.x == 16;
    EXPECT_EQ(lumaAtMacroblockSeam, c.filtered ? 2 : 0) << int(c.left) << "," << int(c.right);
  }
}

// With pseudo vectors a flat block leaves the builder as its constant and
// no seam of it is filtered.
TEST(BlockPredictionTest, FlatBlockIsAConstantWithoutSeams) {
  PredictionInstance f(32, 32, 0);
  std::mt19937 rng(7);
  f.FillReferences(rng);
  f.get()->recycleIntraBlock = 1;
  f.get()->pseudoVectorMode = 1;
  f.SetAllVectors(4100, 4096);
  f.record(1, 1).vx = 4090;  // would differ from every neighbour
  MotionBlockStruct& flat = f.record(1, 1);
  flat.refSelect = 1;
  flat.vy = 0x1000 | 77;
  flat.vx2 = 0x1000 | 99;
  flat.vy2 = 0x1000 | 111;
  EXPECT_EQ(C_ConstrApprNewHalf(f.get(), 0, 4, f.predY(), f.predU(), f.predV()), 0);
  for (int row = 8; row < 16; ++row)
    for (int k = 8; k < 16; ++k) ASSERT_EQ(f.predY()[row * 32 + k], 77);
  for (int row = 4; row < 8; ++row)
    for (int k = 4; k < 8; ++k) {
      ASSERT_EQ(f.predU()[row * 16 + k], 99);
      ASSERT_EQ(f.predV()[row * 16 + k], 111);
    }
  for (const SeamCall& s : SeamsOf(f)) {
    const bool touchesFlat = (s.plane == 0 && s.y == 8 && (s.x == 8 || s.x == 16)) ||
                             (s.plane > 0 && s.y == 4 && (s.x == 4 || s.x == 8)) ||
                             (s.plane > 0 && s.kind == 'T' && s.y == 8 && s.x == 4);
    EXPECT_FALSE(touchesFlat) << s.kind << " " << s.plane << " " << s.x << "," << s.y;
  }
}

TEST(BlockPredictionTest, OtherColourFormatsBuildNothing) {
  for (int format : {2, 3}) {
    PredictionInstance f(16, 16, format);
    std::mt19937 rng(8);
    f.FillReferences(rng);
    f.FillPredictions(rng);
    const std::vector<uint8_t> y = f.PredBytes(0), u = f.PredBytes(1);
    EXPECT_EQ(C_ConstrApprNew(f.get(), f.predY(), f.predU(), f.predV()), 0);
    EXPECT_EQ(f.PredBytes(0), y);
    EXPECT_EQ(f.PredBytes(1), u);
  }
}

// The block builder of the motion search gives, block by block in raster
// order, what the frame builder gives.
TEST(BlockPredictionTest, OneBlockAtATimeEqualsTheFrame) {
  std::mt19937 rng(9);
  for (int format : {0, 1}) {
    PredictionInstance f(48, 32, format);
    RandomFrame(f, rng);
    std::vector<std::vector<uint8_t>> start = {f.PredBytes(0), f.PredBytes(1), f.PredBytes(2)};
    C_ConstrApprNewHalf(f.get(), 0, 4, f.predY(), f.predU(), f.predV());
    std::vector<std::vector<uint8_t>> whole = {f.PredBytes(0), f.PredBytes(1), f.PredBytes(2)};
    for (int i = 0; i < 3; ++i) std::copy(start[i].begin(), start[i].end(), f.pred(i).origin());
    if (format == 1) {
      // The frame builder clears 4:2:2 chroma first.
      for (int i = 1; i < 3; ++i) std::fill(f.pred(i).origin(), f.pred(i).origin() + 24 * 32, 0);
    }
    for (int by = 0; by < 4; ++by)
      for (int bx = 0; bx < 6; ++bx) {
        int lumaOffset = 0, chromaOffset = 0;
        ConstrOutBlockOffsets(f.get(), bx, by, &lumaOffset, &chromaOffset);
        Constr1_OutBlock(f.get(), bx, by, f.predY(), f.predU(), f.predV(), lumaOffset, chromaOffset, &f.record(bx, by));
      }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.PredBytes(i), whole[i]) << format << " plane " << i;
  }
}

// On the decoding road a vector from the stream that would read outside
// rows -31..h+30 fails the frame, logged, with nothing written; a vector
// that reads up to the last margin row is built; the encoder road builds
// whatever its search chose.
TEST(BlockPredictionTest, DecoderRejectsVectorsLeavingTheMargins) {
  struct Case {
    int bx, by, vx, vy;
    bool inside;
  };
  const Case cases[] = {
      {0, 0, 4096, 4096 - 62, true},   // rows -31..-24
      {0, 0, 4096, 4096 - 61, true},   // half between rows -31 and -30
      {0, 0, 4096, 4096 - 63, false},  // half between rows -32 and -31
      {1, 0, 4096, 4096 - 64, false},  // row -32
      {0, 3, 4096, 4096 + 46, true},   // rows 47..54 of 32 + 31 - 1 = 62
      {0, 3, 4096, 4096 + 62, true},   // rows 55..62
      {0, 3, 4096, 4096 + 64, false},  // row 63
      {0, 0, 4094, 4096 - 62, false},  // row -31 column -1 is row -32's last sample
      {1, 3, 4096 + 16, 4096 + 62, false},  // row 62 wraps into row 63
  };
  for (const Case& c : cases) {
    PredictionInstance f(16, 32, 0);
    std::mt19937 rng(10);
    f.FillReferences(rng);
    f.FillPredictions(rng);
    f.SetAllVectors(4096, 4096);
    f.record(c.bx, c.by).vx = static_cast<int16_t>(c.vx);
    f.record(c.bx, c.by).vy = static_cast<int16_t>(c.vy);
    int bx = -1, by = -1;
    EXPECT_EQ(PredictionFetchesInMargins(f.get(), &bx, &by), c.inside) << c.vx << "," << c.vy;
    if (!c.inside) {
      EXPECT_EQ(bx, c.bx);
      EXPECT_EQ(by, c.by);
      f.get()->isDecompressor = 1;
      const std::vector<uint8_t> before = f.PredBytes(0);
      LogCapture capture;
      EXPECT_EQ(C_ConstrApprNew(f.get(), f.predY(), f.predU(), f.predV()), kApprVectorsOutOfRange);
      EXPECT_NE(capture.Stop().find("reads outside the reference"), std::string::npos);
      EXPECT_EQ(f.PredBytes(0), before);
    } else {
      f.get()->isDecompressor = 1;
      EXPECT_EQ(C_ConstrApprNew(f.get(), f.predY(), f.predU(), f.predV()), 0);
    }
  }
}

}  // namespace
