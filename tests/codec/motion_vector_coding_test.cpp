// The motion section: clustering, the writer's decisions, the record upkeep
// and the reader. The writer's bytes are checked against decision lists
// built here from the format's rules and against motion_model.py, an
// independent model of the writer; the reader against the writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/temp_folder.h"
#include "codec/arith_coder.h"
#include "codec/chunk_coder.h"
#include "codec/codec_arena.h"
#include "codec/codec_instance.h"
#include "codec/dct_block.h"
#include "codec/motion_vector_coding.h"
#include "codec/stream_format.h"
#include "log_capture.h"
#include "oracle_tools.h"

namespace {

constexpr int kSectionRoom = kMotionSubStreams * (kACMaxChunkBytes + 2);

// An instance with just what the motion section uses: picture size, motion
// records and visited map (both exactly as large as the picture needs, so
// the address sanitizer sees any step outside them) and an arena for the
// work streams.
class MotionInstance {
 public:
  MotionInstance(int w8, int h8, int arenaBytes = 1 << 21)
      : arena_(CodecMapArena(arenaBytes)),
        instance_(std::make_unique<_CodecInstanceStruct>()),
        records_(static_cast<size_t>(w8 * h8)),
        visited_(static_cast<size_t>(w8 * h8)),
        w8_(w8),
        h8_(h8) {
    instance_->arena = arena_;
    instance_->width = 8 * w8;
    instance_->height = 8 * h8;
    instance_->codingMode = 1;
    instance_->motionBlocks = records_.data();
    instance_->blockFlags = visited_.data();
    for (MotionBlockStruct& r : records_) ResetMotionBlock(&r);
  }
  ~MotionInstance() { CodecUnmapArena(arena_); }
  MotionInstance(const MotionInstance&) = delete;
  MotionInstance& operator=(const MotionInstance&) = delete;

  _CodecInstanceStruct* get() { return instance_.get(); }
  CodecMemoryArena* arena() { return arena_; }
  std::vector<MotionBlockStruct>& records() { return records_; }
  MotionBlockStruct& at(int column, int row) { return records_[static_cast<size_t>(row * w8_ + column)]; }
  int w8() const { return w8_; }
  int h8() const { return h8_; }

  // StoreMV into a buffer of exactly the largest section's size; the
  // result and the bytes written.
  std::vector<uint8_t> Store(int* result) {
    std::vector<uint8_t> out(kSectionRoom);
    *result = StoreMV(instance_.get(), out.data(), 0);
    out.resize(static_cast<size_t>(std::min(*result % kCodecOverflow, kSectionRoom)));
    return out;
  }

 private:
  CodecMemoryArena* arena_;
  std::unique_ptr<_CodecInstanceStruct> instance_;
  std::vector<MotionBlockStruct> records_;
  std::vector<uint8_t> visited_;
  int w8_;
  int h8_;
};

// ---------------------------------------------------------------------------
// Expected sections from decision lists.
// ---------------------------------------------------------------------------

struct DecisionLists {
  std::vector<uint16_t> lists[kMotionSubStreams];  // chunks 16..20
};

uint16_t Decision(int context, int bit) {
  return static_cast<uint16_t>((context & kACContextMask) | (bit ? kACDecisionBit : 0));
}

std::vector<uint8_t> CodeList(const std::vector<uint16_t>& list) {
  std::vector<uint8_t> bytes(4 * list.size() + 64);
  CodecBitStream stream{0, 0, bytes.data()};
  ACBitCoder coder;
  AC_Init_Coder(&coder, &stream);
  AC_Code_BitArray(&coder, list.data(), static_cast<int>(list.size()));
  AC_Flush_Coder(&coder);
  bytes.resize(static_cast<size_t>(stream.bytePos));
  return bytes;
}

// The five raw chunks that the decision lists give.
std::vector<uint8_t> SectionOf(const DecisionLists& d) {
  std::vector<uint8_t> section;
  for (const auto& list : d.lists) {
    std::vector<uint8_t> data = CodeList(list);
    if (data.size() & 1) data.push_back(0);
    const int word = 0x8000 | static_cast<int>(data.size() / 2);
    section.push_back(static_cast<uint8_t>(word & 0xFF));
    section.push_back(static_cast<uint8_t>(word >> 8));
    section.insert(section.end(), data.begin(), data.end());
  }
  return section;
}

enum { kSigns = 0, kChoices, kHorizontal, kVertical, kFlags };

// The decisions of one magnitude: class in unary, then the bits of M.
void AddMagnitude(std::vector<uint16_t>& list, int valueClass, int magnitude) {
  const int m = magnitude + 1;
  int n = 0;
  while ((m >> (n + 1)) != 0) ++n;
  for (int k = 0; k < n; ++k) list.push_back(Decision(16 * valueClass + k, 0));
  list.push_back(Decision(16 * valueClass + n, 1));
  for (int k = 0; k < n; ++k) list.push_back(Decision(512 + k, (m >> k) & 1));
}

// ---------------------------------------------------------------------------
// Worked examples of the format.
// ---------------------------------------------------------------------------

TEST(MotionVectorCodingTest, PredictionRoundsHalvesAwayFromZero) {
  struct Case {
    int a, b, predicted;
  };
  const Case cases[] = {{4097, 4098, 4098}, {4095, 4094, 4094}, {4096, 4097, 4097}, {4096, 4095, 4095},
                        {4096, 4096, 4096}, {4100, 4092, 4096}, {4000, 4003, 4001}, {4191, 4192, 4192}};
  for (const Case& c : cases) {
    EXPECT_EQ(MotionPredictComponent(c.a, c.b), c.predicted) << c.a << " " << c.b;
    EXPECT_EQ(MotionPredictComponent(c.b, c.a), c.predicted) << c.b << " " << c.a;
  }
  // Against the mean rounded by std::round (halves away from zero), over
  // small sums of both signs and the components' whole range.
  for (int a : {-32768, -4096, 0, 4000, 4095, 4096, 4097, 32767}) {
    for (int b = 4096 - 700; b <= 4096 + 700; ++b) {
      for (int pair : {0, 1}) {
        const int x = pair == 0 ? b : a;
        const int y = pair == 0 ? 8192 - b + (b % 3) : b;
        const double mean = ((x - 4096) + (y - 4096)) / 2.0;
        ASSERT_EQ(MotionPredictComponent(x, y), 4096 + static_cast<int>(std::round(mean))) << x << " " << y;
      }
    }
  }
}

// One vector against its prediction: the choice, the class and the
// decisions of each coder.
TEST(MotionVectorCodingTest, OneVectorGivesItsDecisions) {
  struct Case {
    const char* what;
    int vx, vy, px, py;
    std::vector<uint16_t> signs, choices, horizontal, vertical;
  };
  const Case cases[] = {
      // Equal to a prediction two steps from zero: coded against the prediction.
      {"equal, distance 2", 4097, 4097, 4097, 4097, {}, {Decision(0, 0)}, {Decision(0, 1)}, {Decision(0, 1)}},
      // Equal to a prediction one step from zero: coded against zero (class 1).
      {"equal, distance 1", 4097, 4096, 4097, 4096, {Decision(1, 0)}, {Decision(0, 1)},
       {Decision(16, 0), Decision(17, 1), Decision(512, 0)}, {Decision(16, 1)}},
      // Both prediction components below zero: class 6; differences -1 and +1.
      {"class 6", 4089, 4081, 4090, 4080, {Decision(6, 1), Decision(6, 0)}, {Decision(0, 0)},
       {Decision(96, 0), Decision(97, 1), Decision(512, 0)}, {Decision(96, 0), Decision(97, 1), Decision(512, 0)}},
      // Magnitude 5 at class 4 (M = 6, N = 2), vertical difference 0.
      {"magnitude 5", 4080, 4200, 4085, 4200, {Decision(4, 1)}, {Decision(0, 0)},
       {Decision(64, 0), Decision(65, 0), Decision(66, 1), Decision(512, 0), Decision(513, 1)}, {Decision(64, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes[4];
    CodecBitStream streams[4];
    ACBitCoder coders[4];
    for (int i = 0; i < 4; ++i) {
      bytes[i].assign(256, 0);
      streams[i] = CodecBitStream{0, 0, bytes[i].data()};
      AC_Init_Coder(&coders[i], &streams[i]);
    }
    AC3_CodeVector(c.vx, c.vy, c.px, c.py, &coders[0], &coders[1], &coders[2], &coders[3]);
    const std::vector<uint16_t>* expected[4] = {&c.signs, &c.choices, &c.horizontal, &c.vertical};
    for (int i = 0; i < 4; ++i) {
      AC_Flush_Coder(&coders[i]);
      bytes[i].resize(static_cast<size_t>(streams[i].bytePos));
      EXPECT_EQ(bytes[i], CodeList(*expected[i])) << "coder " << i;
    }
  }
}

// A motionless 128x128 picture is four 8x8 clusters, each sending flags 0,
// 0, level 3 and the zero vector against zero; the first block's level
// uses base 196 (its neighbours are the stand-in), every other 128.
TEST(MotionVectorCodingTest, MotionlessPictureIsFour8x8Clusters) {
  MotionInstance m(16, 16);
  DecisionLists expected;
  for (int cluster = 0; cluster < 4; ++cluster) {
    const int base = cluster == 0 ? 196 : 128;
    auto& flags = expected.lists[kFlags];
    flags.insert(flags.end(), {Decision(0, 0), Decision(8, 0), Decision(base, 1), Decision(base + 1, 1),
                               Decision(base + 2, 1)});
    expected.lists[kChoices].push_back(Decision(0, 1));
    expected.lists[kHorizontal].push_back(Decision(16, 1));
    expected.lists[kVertical].push_back(Decision(16, 1));
  }
  int result = 0;
  const std::vector<uint8_t> section = m.Store(&result);
  const std::vector<uint8_t> want = SectionOf(expected);
  EXPECT_EQ(result, static_cast<int>(want.size()));
  EXPECT_EQ(section, want);
  // The signs chunk is the empty coder's four zero bytes, stored raw.
  const uint8_t emptySigns[] = {0x02, 0x80, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(section.data(), emptySigns, sizeof emptySigns));
  for (int row = 0; row < 16; ++row) {
    for (int column = 0; column < 16; ++column) {
      const int level = (row % 8 == 0 && column % 8 == 0) ? 3 : (row % 4 == 0 && column % 4 == 0) ? 2
                        : (row % 2 == 0 && column % 2 == 0)                                        ? 1
                                                                                                   : 0;
      EXPECT_EQ(m.at(column, row).clusterLevel, level) << column << "," << row;
    }
  }
}

// Groups at the right and lower edges: clustered when more than 2, 8 or 32
// of their blocks lie in the picture (12 x 10 blocks, all motionless).
TEST(MotionVectorCodingTest, EdgeGroupsClusterOnlyWhenFullEnough) {
  MotionInstance m(12, 10);
  EXPECT_EQ(ClusterMV(m.get()), 1);
  struct Case {
    int column, row, level;
  };
  const Case cases[] = {
      {0, 0, 3},  // 64 blocks inside
      {8, 0, 2},  // its 8x8 group holds 32: not more than 32; 4x4 groups of 16
      {8, 4, 2},
      {0, 8, 1},  // 4x4 group of 8: not more than 8; 2x2 complete
      {4, 8, 1},
      {8, 8, 1},
      {10, 8, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(m.at(c.column, c.row).clusterLevel, c.level) << c.column << "," << c.row;

  // Three columns: the 2x2 group at column 2 has two blocks inside.
  MotionInstance narrow(3, 2);
  ClusterMV(narrow.get());
  EXPECT_EQ(narrow.at(0, 0).clusterLevel, 1);
  EXPECT_EQ(narrow.at(2, 0).clusterLevel, 0);
}

// Clusters need equal vectors, flags and second vectors; vx is left out of
// the comparison only in the pseudo-vector mode.
TEST(MotionVectorCodingTest, ClustersNeedEqualRecords) {
  struct Case {
    const char* what;
    void (*change)(MotionBlockStruct*);
    int pseudo;
    int level;
  };
  const Case cases[] = {
      {"vx", [](MotionBlockStruct* r) { r->vx = 4100; }, 0, 0},
      {"vx, pseudo mode", [](MotionBlockStruct* r) { r->vx = 4100; }, 1, 1},
      {"vy", [](MotionBlockStruct* r) { r->vy = 4100; }, 0, 0},
      {"vx2", [](MotionBlockStruct* r) { r->vx2 = 4100; }, 0, 0},
      {"vy2", [](MotionBlockStruct* r) { r->vy2 = 4100; }, 0, 0},
      {"secondVector", [](MotionBlockStruct* r) { r->secondVector = 1; }, 0, 0},
      {"refSelect", [](MotionBlockStruct* r) { r->refSelect = 1; }, 0, 0},
      {"an error field", [](MotionBlockStruct* r) { r->blockError = 5; }, 0, 1},
      {"the work mark, between the flags compared", [](MotionBlockStruct* r) { r->visitMark = 1; }, 0, 1},
      {"the cluster level", [](MotionBlockStruct* r) { r->clusterLevel = 2; }, 0, 1},
      {"the overlapped-block state", [](MotionBlockStruct* r) { r->obmcLuma = 1; }, 0, 1},
      {"the chroma overlapped-block state", [](MotionBlockStruct* r) { r->obmcChroma = 1; }, 0, 1},
      {"the region's reference choice", [](MotionBlockStruct* r) { r->regionRefSelect = 1; }, 0, 1},
      {"the spare byte", [](MotionBlockStruct* r) { r->spareByte = 9; }, 0, 1},
      {"the 2x2 cluster vector", [](MotionBlockStruct* r) { r->clusterVector16[0] = 4100; }, 0, 1},
  };
  for (const Case& c : cases) {
    MotionInstance m(2, 2);
    m.get()->pseudoVectorMode = c.pseudo;
    c.change(&m.at(1, 1));
    ClusterMV(m.get());
    EXPECT_EQ(m.at(0, 0).clusterLevel, c.level) << c.what;
  }
  // A whole 8x8 group, settled on its own path: a change in its last block
  // leaves the first 4x4 group uniform, and the 8x8 group too when the
  // field is not compared.
  for (const Case& c : cases) {
    MotionInstance m(8, 8);
    m.get()->pseudoVectorMode = c.pseudo;
    c.change(&m.at(7, 7));
    ClusterMV(m.get());
    EXPECT_EQ(m.at(0, 0).clusterLevel, c.level == 1 ? 3 : 2) << c.what;
    EXPECT_EQ(m.at(6, 6).clusterLevel, c.level) << c.what;
  }
}

// The clustering rule group by group, each level over the whole picture in
// turn: the reference for ClusterMV, which settles each 8x8 group from its
// quarters.
void ReferenceCluster(std::vector<MotionBlockStruct>& records, int w8, int h8, bool compareVx) {
  auto same = [compareVx](const MotionBlockStruct& a, const MotionBlockStruct& b) {
    return (!compareVx || a.vx == b.vx) && a.vy == b.vy && a.vx2 == b.vx2 && a.vy2 == b.vy2 &&
           a.secondVector == b.secondVector && a.refSelect == b.refSelect;
  };
  auto uniform = [&](int column, int row, int side, int minInside) {
    const int columnEnd = std::min(column + side, w8);
    const int rowEnd = std::min(row + side, h8);
    if ((columnEnd - column) * (rowEnd - row) <= minInside) return false;
    for (int y = row; y < rowEnd; ++y) {
      for (int x = column; x < columnEnd; ++x) {
        if (!same(records[static_cast<size_t>(row * w8 + column)], records[static_cast<size_t>(y * w8 + x)])) {
          return false;
        }
      }
    }
    return true;
  };
  for (int level = 1; level <= 3; ++level) {
    const int side = 1 << level;
    // More than half of a 2x2 group, more than a quarter of a larger one.
    const int inside = level == 1 ? 2 : level == 2 ? 8 : 32;
    for (int row = 0; row < h8; row += side) {
      for (int column = 0; column < w8; column += side) {
        MotionBlockStruct& first = records[static_cast<size_t>(row * w8 + column)];
        const bool eligible = level == 1 ? first.clusterLevel == 0 : level == 2 ? first.clusterLevel < 2 : true;
        if (!eligible || !uniform(column, row, side, inside)) continue;
        first.clusterLevel = static_cast<uint8_t>(level);
        int16_t* vector = level == 1 ? first.clusterVector16 : level == 2 ? first.clusterVector32 : first.clusterVector64;
        vector[0] = first.vx;
        vector[1] = first.vy;
      }
    }
  }
}

TEST(MotionVectorCodingTest, RandomFieldsClusterAsGroupByGroup) {
  std::mt19937 rng(4545);
  for (int trial = 0; trial < 300; ++trial) {
    const int w8 = 1 + static_cast<int>(rng() % 21);
    const int h8 = 1 + static_cast<int>(rng() % 19);
    MotionInstance m(w8, h8);
    const bool pseudo = trial % 3 == 2;
    m.get()->pseudoVectorMode = pseudo ? 1 : 0;
    // Mostly one record, so that groups of every size come out uniform; a
    // few blocks differ in one compared field, a few in fields left out.
    const int changeEvery = 4 + trial % 200;
    for (MotionBlockStruct& r : m.records()) {
      r.clusterLevel = static_cast<uint8_t>(rng() % 8 == 0 ? rng() % 4 : 0);
      if (static_cast<int>(rng() % static_cast<unsigned>(changeEvery)) != 0) continue;
      switch (rng() % 8) {
        case 0: r.vx = static_cast<int16_t>(4096 + rng() % 3); break;
        case 1: r.vy = static_cast<int16_t>(4096 + rng() % 3); break;
        case 2: r.vx2 = static_cast<int16_t>(4090); break;
        case 3: r.vy2 = static_cast<int16_t>(4090); break;
        case 4: r.secondVector = 1; break;
        case 5: r.refSelect = 1; break;
        case 6: r.visitMark = 1; break;
        default: r.blockError = 7; break;
      }
    }
    std::vector<MotionBlockStruct> expected = m.records();
    ReferenceCluster(expected, w8, h8, !pseudo);
    // A second run finds every group as the first left it and changes
    // nothing: a motion section that stands after a trial's writing keeps
    // its records without clustering them again.
    for (int run = 1; run <= 2; ++run) {
      EXPECT_EQ(ClusterMV(m.get()), 1);
      for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(0, std::memcmp(&expected[i], &m.records()[i], sizeof(MotionBlockStruct)))
            << "trial " << trial << " run " << run << " " << w8 << "x" << h8 << " record " << i;
      }
    }
  }
}

// Fields made of 2x2 or 4x4 tiles, each tile one of two records: every
// group of a tile's size or less is uniform, and a larger group is uniform
// only where its tiles happen to agree, so the larger levels hang on the
// comparisons between quarters (a quarter uniform in itself yet unlike its
// group's first). Picture sizes hold whole 8x8 groups and cut ones.
TEST(MotionVectorCodingTest, TiledFieldsClusterAsGroupByGroup) {
  struct Case {
    int tile;
    bool pseudo;
    int field;  // the field the two records differ in: vx, vy or refSelect
  };
  const Case cases[] = {{2, false, 0}, {2, false, 1}, {2, true, 1}, {4, false, 0},
                        {4, false, 2}, {4, true, 1},  {2, true, 0}};
  std::mt19937 rng(2645);
  for (const Case& c : cases) {
    for (int trial = 0; trial < 40; ++trial) {
      const int w8 = 8 + static_cast<int>(rng() % 20);
      const int h8 = 8 + static_cast<int>(rng() % 18);
      MotionInstance m(w8, h8);
      m.get()->pseudoVectorMode = c.pseudo ? 1 : 0;
      const int tilesWide = (w8 + c.tile - 1) / c.tile;
      const int tilesHigh = (h8 + c.tile - 1) / c.tile;
      // Mostly the first record, so that whole 8x8 groups come out too.
      std::vector<int> tiles(static_cast<size_t>(tilesWide * tilesHigh));
      for (int& t : tiles) t = rng() % 5 == 0 ? 1 : 0;
      for (int row = 0; row < h8; ++row) {
        for (int column = 0; column < w8; ++column) {
          MotionBlockStruct& r = m.at(column, row);
          r.clusterLevel = static_cast<uint8_t>(rng() % 10 == 0 ? rng() % 4 : 0);
          if (tiles[static_cast<size_t>((row / c.tile) * tilesWide + column / c.tile)] == 0) continue;
          if (c.field == 0) r.vx = 4100;
          if (c.field == 1) r.vy = 4090;
          if (c.field == 2) r.refSelect = 1;
        }
      }
      std::vector<MotionBlockStruct> expected = m.records();
      ReferenceCluster(expected, w8, h8, !c.pseudo);
      EXPECT_EQ(ClusterMV(m.get()), 1);
      for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(0, std::memcmp(&expected[i], &m.records()[i], sizeof(MotionBlockStruct)))
            << "tile " << c.tile << " field " << c.field << " pseudo " << c.pseudo << " " << w8 << "x" << h8
            << " record " << i;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Record upkeep.
// ---------------------------------------------------------------------------

TEST(MotionRecordUpkeepTest, ResetClearsTheFlagsOnly) {
  MotionInstance m(4, 2);
  for (MotionBlockStruct& r : m.records()) {
    r.secondVector = r.refSelect = r.obmcLuma = r.obmcChroma = 1;
    r.vx = 4200;
    r.clusterLevel = 2;
  }
  ResetMotionTable(m.get());
  for (const MotionBlockStruct& r : m.records()) {
    EXPECT_EQ(r.secondVector + r.refSelect + r.obmcLuma + r.obmcChroma, 0);
    EXPECT_EQ(r.vx, 4200);
    EXPECT_EQ(r.clusterLevel, 2);
  }
}

TEST(MotionRecordUpkeepTest, SingleBlocksGetTheirFirstVectorAsSecond) {
  MotionInstance m(5, 3);
  int k = 0;
  for (MotionBlockStruct& r : m.records()) {
    r.vx = static_cast<int16_t>(4000 + k);
    r.vy = static_cast<int16_t>(4100 - k);
    r.vx2 = r.vy2 = 7;
    r.secondVector = (k == 4) ? 1 : 0;
    ++k;
  }
  MVPrepare(m.get(), 0);
  for (int i = 0; i < 15; ++i) {
    const MotionBlockStruct& r = m.records()[static_cast<size_t>(i)];
    if (i == 4) {
      EXPECT_EQ(r.vx2, 7);  // its own second vector stays
    } else {
      EXPECT_EQ(r.vx2, r.vx);
      EXPECT_EQ(r.vy2, r.vy);
    }
  }
}

// MVPrepare's rule in its plainest form, record by record along the rows:
// a record not yet covered takes its group's vector, its first vector as
// second when it has one vector, and hands its motion to every other record
// of its group inside the picture, which are then covered.
void ReferencePrepare(std::vector<MotionBlockStruct>& records, int w8, int h8) {
  std::vector<bool> covered(records.size());
  for (int row = 0; row < h8; ++row) {
    for (int column = 0; column < w8; ++column) {
      const size_t at = static_cast<size_t>(row * w8 + column);
      MotionBlockStruct& first = records[at];
      const int level = first.clusterLevel;
      if (covered[at] || level > 3) continue;
      covered[at] = true;
      if (level > 0) {
        const int16_t* v = level == 1 ? first.clusterVector16 : level == 2 ? first.clusterVector32 : first.clusterVector64;
        first.vx = v[0];
        first.vy = v[1];
      }
      if (first.secondVector == 0) {
        first.vx2 = first.vx;
        first.vy2 = first.vy;
      }
      if (level == 0) continue;
      for (int y = row; y < std::min(row + (1 << level), h8); ++y) {
        for (int x = column; x < std::min(column + (1 << level), w8); ++x) {
          const size_t i = static_cast<size_t>(y * w8 + x);
          if (i == at) continue;
          MotionBlockStruct& member = records[i];
          member.vx = first.vx;
          member.vy = first.vy;
          member.vx2 = first.vx2;
          member.vy2 = first.vy2;
          member.secondVector = first.secondVector;
          member.refSelect = first.refSelect;
          member.clusterLevel = 0;
          covered[i] = true;
        }
      }
    }
  }
}

// Random fields with groups of every level, overlapping and cut by the
// picture's edges (odd sizes), and levels above 3 that nothing reads:
// MVPrepare, banded or not, leaves the records as the plain rule does.
TEST(MotionRecordUpkeepTest, RandomGroupsSpreadAsThePlainRule) {
  std::mt19937 rng(4546);
  for (int trial = 0; trial < 200; ++trial) {
    const int w8 = 1 + static_cast<int>(rng() % 23);
    const int h8 = 1 + static_cast<int>(rng() % 21);
    MotionInstance m(w8, h8);
    for (MotionBlockStruct& r : m.records()) {
      r.vx = static_cast<int16_t>(4096 + rng() % 64);
      r.vy = static_cast<int16_t>(4096 + rng() % 64);
      r.vx2 = static_cast<int16_t>(4096 + rng() % 64);
      r.vy2 = static_cast<int16_t>(4096 + rng() % 64);
      for (int16_t* v : {r.clusterVector16, r.clusterVector32, r.clusterVector64}) {
        v[0] = static_cast<int16_t>(4000 + rng() % 200);
        v[1] = static_cast<int16_t>(4000 + rng() % 200);
      }
      r.secondVector = rng() % 3 == 0 ? 1 : 0;
      r.refSelect = rng() % 4 == 0 ? 1 : 0;
      r.visitMark = static_cast<uint8_t>(rng() % 2);
      r.obmcLuma = static_cast<uint8_t>(rng() % 2);
      const unsigned pick = rng() % 16;
      r.clusterLevel = static_cast<uint8_t>(pick < 8 ? 0 : pick < 13 ? 1 : pick < 14 ? 2 : pick < 15 ? 3 : 4);
    }
    std::vector<MotionBlockStruct> expected = m.records();
    ReferencePrepare(expected, w8, h8);
    m.get()->multipleCPU = trial % 2 == 0 ? 0 : 4;
    MVPrepare(m.get(), 1);
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(0, std::memcmp(&expected[i], &m.records()[i], sizeof(MotionBlockStruct)))
          << "trial " << trial << " " << w8 << "x" << h8 << " record " << i;
    }
  }
}

// An 8x8 cluster that starts 3 block rows above the bottom fills those 3
// rows and no more (the records end there: any step further is caught).
TEST(MotionRecordUpkeepTest, ClusterStopsAtThePictureEdge) {
  MotionInstance m(10, 11);
  MotionBlockStruct& head = m.at(0, 8);
  head.clusterLevel = 3;
  head.clusterVector64[0] = 4200;
  head.clusterVector64[1] = 4000;
  head.secondVector = 0;
  head.refSelect = 1;
  MVPrepare(m.get(), 0);
  for (int row = 0; row < 11; ++row) {
    for (int column = 0; column < 10; ++column) {
      const MotionBlockStruct& r = m.at(column, row);
      const bool inside = row >= 8 && column < 8;
      EXPECT_EQ(r.vx, inside ? 4200 : 4096) << column << "," << row;
      EXPECT_EQ(r.vy2, inside ? 4000 : 4096) << column << "," << row;
      EXPECT_EQ(r.refSelect, inside ? 1 : 0) << column << "," << row;
    }
  }
  EXPECT_EQ(head.clusterLevel, 3);  // the first record keeps its level
  EXPECT_EQ(m.at(1, 8).clusterLevel, 0);
}

// ---------------------------------------------------------------------------
// Random motion fields, as the searches leave them.
// ---------------------------------------------------------------------------

int16_t Component(std::mt19937& rng, int around) {
  const int kind = static_cast<int>(rng() % 10);
  int d;
  if (kind < 3) {
    d = 0;
  } else if (kind < 7) {
    d = static_cast<int>(rng() % 17) - 8;
  } else if (kind < 9) {
    d = static_cast<int>(rng() % 129) - 64;
  } else {
    d = static_cast<int>(rng() % 4001) - 2000;
  }
  return static_cast<int16_t>(std::clamp(around + d, 4096 - 3000, 4096 + 3000));
}

// A field with a smooth background motion, second vectors, reference 2,
// macroblock, region and 8x8 clusters, and uniform areas for the
// clustering to find.
void RandomField(MotionInstance& m, std::mt19937& rng) {
  const int w8 = m.w8();
  const int h8 = m.h8();
  const int bx = Component(rng, 4096);
  const int by = Component(rng, 4096);
  for (MotionBlockStruct& r : m.records()) {
    r.vx = Component(rng, bx);
    r.vy = Component(rng, by);
    r.vx2 = Component(rng, bx);
    r.vy2 = Component(rng, by);
    r.secondVector = rng() % 5 == 0 ? 1 : 0;
    r.refSelect = rng() % 6 == 0 ? 1 : 0;
    r.clusterLevel = 0;
  }
  // Uniform 2x2 and 4x4 areas (level 0: the clustering finds them).
  for (int row = 0; row + 1 < h8; row += 2) {
    for (int column = 0; column + 1 < w8; column += 2) {
      if (rng() % 4 != 0) continue;
      const int side = (rng() % 3 == 0 && row % 4 == 0 && column % 4 == 0) ? 4 : 2;
      const MotionBlockStruct first = m.at(column, row);
      for (int y = row; y < std::min(row + side, h8); ++y) {
        for (int x = column; x < std::min(column + side, w8); ++x) {
          MotionBlockStruct& r = m.at(x, y);
          r.vx = first.vx;
          r.vy = first.vy;
          r.vx2 = first.vx2;
          r.vy2 = first.vy2;
          r.secondVector = first.secondVector;
          r.refSelect = first.refSelect;
        }
      }
    }
  }
  // Clusters as the searches mark them, larger ones last so they win.
  for (int level = 1; level <= 3; ++level) {
    const int side = MotionClusterSide(level);
    for (int row = 0; row < h8; row += side) {
      for (int column = 0; column < w8; column += side) {
        if (rng() % (level == 1 ? 3 : 5) != 0) continue;
        MotionBlockStruct& r = m.at(column, row);
        r.clusterLevel = static_cast<uint8_t>(level);
        int16_t* vector = level == 1 ? r.clusterVector16 : (level == 2 ? r.clusterVector32 : r.clusterVector64);
        vector[0] = Component(rng, bx);
        vector[1] = Component(rng, by);
      }
    }
  }
}

// A field of the pseudo-vector variant: vectors as above with a few
// macroblock clusters, and flat blocks carrying luma, U and V. U and V of
// a flat block away from an even column and row are never sent, so such
// blocks carry the last U and V sent, as the reader fills them in.
void RandomPseudoField(MotionInstance& m, std::mt19937& rng) {
  const int w8 = m.w8();
  const int h8 = m.h8();
  for (MotionBlockStruct& r : m.records()) {
    r.vx = Component(rng, 4096);
    r.vy = Component(rng, 4096);
    r.vx2 = Component(rng, 4096);
    r.vy2 = Component(rng, 4096);
    r.secondVector = rng() % 5 == 0 ? 1 : 0;
    r.refSelect = 0;
    r.clusterLevel = 0;
  }
  MVPrepare(m.get(), 0);
  std::vector<uint8_t> covered(static_cast<size_t>(w8 * h8));
  auto flatten = [&](MotionBlockStruct& r) {
    r.refSelect = 1;
    r.secondVector = 0;
    r.vy = static_cast<int16_t>(rng() % 256);
    r.vx2 = static_cast<int16_t>(rng() % 256);
    r.vy2 = static_cast<int16_t>(rng() % 256);
  };
  for (int row = 0; row < h8; ++row) {
    for (int column = 0; column < w8; ++column) {
      if (covered[static_cast<size_t>(row * w8 + column)]) continue;
      MotionBlockStruct& r = m.at(column, row);
      const bool cluster = row % 2 == 0 && column % 2 == 0 && row + 1 < h8 && column + 1 < w8 && rng() % 5 == 0;
      if (rng() % 3 == 0) flatten(r);
      if (cluster) {
        r.clusterLevel = 1;
        for (int y = row; y < row + 2; ++y) {
          for (int x = column; x < column + 2; ++x) {
            if (x == column && y == row) continue;
            m.at(x, y) = r;
            m.at(x, y).clusterLevel = 0;
            covered[static_cast<size_t>(y * w8 + x)] = 1;
          }
        }
      }
    }
  }
  int lastU = 128, lastV = 128;
  for (int column = 0; column < w8; ++column) {
    for (int row = 0; row < h8; ++row) {
      MotionBlockStruct& r = m.at(column, row);
      if (covered[static_cast<size_t>(row * w8 + column)] || r.refSelect == 0) continue;
      // Only a macroblock's first block sends U and V; the others carry its
      // values when it is flat (as the encoder's pseudo vectors always
      // are), else the last values sent.
      const MotionBlockStruct& head = m.at(column & ~1, row & ~1);
      if (column % 2 == 0 && row % 2 == 0) {
        lastU = r.vx2;
        lastV = r.vy2;
      } else if (head.refSelect != 0) {
        r.vx2 = head.vx2;
        r.vy2 = head.vy2;
      } else {
        r.vx2 = static_cast<int16_t>(lastU);
        r.vy2 = static_cast<int16_t>(lastV);
      }
    }
  }
}

// The model's input line for a field (records as they are now).
std::string ModelLine(MotionInstance& m, int pseudo, int prepare) {
  std::ostringstream line;
  line << m.w8() << ' ' << m.h8() << ' ' << pseudo << ' ' << prepare;
  for (const MotionBlockStruct& r : m.records()) {
    line << ' ' << r.vx << ' ' << r.vy << ' ' << r.vx2 << ' ' << r.vy2 << ' ' << int{r.clusterLevel} << ' '
         << int{r.secondVector} << ' ' << int{r.refSelect} << ' ' << r.clusterVector16[0] << ' '
         << r.clusterVector16[1] << ' ' << r.clusterVector32[0] << ' ' << r.clusterVector32[1] << ' '
         << r.clusterVector64[0] << ' ' << r.clusterVector64[1];
  }
  return line.str();
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// Runs the model over the lines; one output line per input line.
std::vector<std::string> RunModel(const std::vector<std::string>& lines) {
  TempFolder folder;
  {
    std::ofstream out(folder.File("fields"));
    for (const std::string& l : lines) out << l << '\n';
  }
  const std::string text = CommandOutput("python3 " + std::string(KLV_TEST_SOURCE_DIR) + "/motion_model.py " +
                                         folder.File("fields"));
  std::vector<std::string> result;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) result.push_back(line);
  return result;
}

struct FieldResult {
  std::vector<uint8_t> section;
  int result;
};

void ExpectSameMotion(const std::vector<MotionBlockStruct>& want, const std::vector<MotionBlockStruct>& got,
                      int w8, bool pseudo) {
  for (size_t i = 0; i < want.size(); ++i) {
    const MotionBlockStruct& a = want[i];
    const MotionBlockStruct& b = got[i];
    const int column = static_cast<int>(i) % w8;
    const int row = static_cast<int>(i) / w8;
    SCOPED_TRACE("block " + std::to_string(column) + "," + std::to_string(row));
    ASSERT_EQ(b.refSelect, a.refSelect);
    ASSERT_EQ(b.secondVector, a.secondVector);
    ASSERT_EQ(b.vy, a.vy);
    ASSERT_EQ(b.vx2, a.vx2);
    ASSERT_EQ(b.vy2, a.vy2);
    if (!(pseudo && a.refSelect)) {
      ASSERT_EQ(b.vx, a.vx);
    }
    ASSERT_EQ(b.clusterLevel, 0);
    ASSERT_EQ(b.visitMark, 1);
  }
}

// Writes the field after MVPrepare (unless prepared already), reads it
// back into scrambled records and compares.
FieldResult RoundTrip(MotionInstance& m, bool pseudo) {
  m.get()->pseudoVectorMode = pseudo ? 1 : 0;
  if (!pseudo) MVPrepare(m.get(), 0);
  const std::vector<MotionBlockStruct> prepared = m.records();
  FieldResult f;
  f.section = m.Store(&f.result);
  EXPECT_LT(f.result, kCodecOverflow);
  // The writer changes only the cluster marks.
  for (size_t i = 0; i < prepared.size(); ++i) {
    EXPECT_EQ(m.records()[i].vx, prepared[i].vx);
    EXPECT_EQ(m.records()[i].vy2, prepared[i].vy2);
  }
  std::mt19937 scramble(7);
  for (MotionBlockStruct& r : m.records()) {
    r.vx = r.vy = r.vx2 = r.vy2 = static_cast<int16_t>(scramble());
    r.secondVector = r.refSelect = r.visitMark = r.clusterLevel = static_cast<uint8_t>(scramble() % 4);
  }
  const int read = RestoreMV(m.get(), f.section.data(), f.section.data() + f.section.size());
  EXPECT_EQ(read, f.result);
  ExpectSameMotion(prepared, m.records(), m.w8(), pseudo);
  return f;
}

TEST(MotionSectionTest, RandomFieldsComeBackAndMatchTheModel) {
  std::mt19937 rng(20261214);
  std::vector<std::string> modelLines;
  std::vector<std::vector<uint8_t>> sections;
  for (int field = 0; field < 200; ++field) {
    const int w8 = 1 + static_cast<int>(rng() % 26);
    const int h8 = 1 + static_cast<int>(rng() % 19);
    MotionInstance m(w8, h8);
    RandomField(m, rng);
    const std::string line = ModelLine(m, 0, 1);
    SCOPED_TRACE("field " + std::to_string(field) + ": " + std::to_string(w8) + "x" + std::to_string(h8));
    const FieldResult f = RoundTrip(m, false);
    if (field % 4 == 0) {
      modelLines.push_back(line);
      sections.push_back(f.section);
    }
    if (HasFatalFailure()) return;
  }
  if (!OracleToolAvailable("python3")) return;
  const std::vector<std::string> model = RunModel(modelLines);
  ASSERT_EQ(model.size(), sections.size());
  for (size_t i = 0; i < sections.size(); ++i) EXPECT_EQ(Hex(sections[i]), model[i]) << "model field " << i;
}

// The writer settles the clusters a strip of columns at a time as its walk
// reaches them; the records it leaves are those of the group-by-group rule
// over the whole picture, on pictures of one strip, whole strips and a cut
// last strip.
TEST(MotionSectionTest, WriterLeavesTheRecordsClusteredAsGroupByGroup) {
  const int widths[] = {1, 7, 8, 9, 16, 17, 23, 24, 26};
  std::mt19937 rng(9173);
  for (int w8 : widths) {
    for (int trial = 0; trial < 6; ++trial) {
      const int h8 = 1 + static_cast<int>(rng() % 19);
      MotionInstance m(w8, h8);
      RandomField(m, rng);
      // Some records keep levels set before the writer, as a search leaves.
      for (MotionBlockStruct& r : m.records()) {
        if (rng() % 16 == 0) r.clusterLevel = static_cast<uint8_t>(1 + rng() % 3);
      }
      std::vector<MotionBlockStruct> expected = m.records();
      ReferenceCluster(expected, w8, h8, true);
      int result = 0;
      m.Store(&result);
      ASSERT_LT(result, kCodecOverflow);
      for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(0, std::memcmp(&expected[i], &m.records()[i], sizeof(MotionBlockStruct)))
            << w8 << "x" << h8 << " trial " << trial << " record " << i;
      }
    }
  }
}

TEST(MotionSectionTest, PseudoVectorFieldsComeBackAndMatchTheModel) {
  std::mt19937 rng(4242);
  std::vector<std::string> modelLines;
  std::vector<std::vector<uint8_t>> sections;
  for (int field = 0; field < 40; ++field) {
    const int w8 = 1 + static_cast<int>(rng() % 20);
    const int h8 = 1 + static_cast<int>(rng() % 15);
    MotionInstance m(w8, h8);
    RandomPseudoField(m, rng);
    modelLines.push_back(ModelLine(m, 1, 0));
    SCOPED_TRACE("field " + std::to_string(field));
    sections.push_back(RoundTrip(m, true).section);
    if (HasFatalFailure()) return;
  }
  if (!OracleToolAvailable("python3")) return;
  const std::vector<std::string> model = RunModel(modelLines);
  ASSERT_EQ(model.size(), sections.size());
  for (size_t i = 0; i < sections.size(); ++i) EXPECT_EQ(Hex(sections[i]), model[i]) << "model field " << i;
}

// ---------------------------------------------------------------------------
// The writer against the plain walk.
// ---------------------------------------------------------------------------

// The section as the plain walk codes it: the records clustered group by
// group over the whole picture (outside the pseudo-vector mode), then every
// block in column order that no earlier group covers, one decision at a
// time into lists. The writer's walk steps past covered blocks by counts,
// codes through registers kept across decisions and settles the clusters a
// strip at a time; its bytes must be these.
std::vector<uint8_t> PlainWalkSection(std::vector<MotionBlockStruct> records, int w8, int h8, bool pseudo,
                                      bool codeSecond) {
  if (!pseudo) ReferenceCluster(records, w8, h8, true);
  const MotionBlockStruct standIn = MotionDefaultNeighbour();
  // The mean about 4096 of two components, halves away from zero.
  auto predict = [](int a, int b) {
    const int d = (a - kMotionZero) + (b - kMotionZero);
    return kMotionZero + (d >= 0 ? (d + 1) / 2 : -((1 - d) / 2));
  };
  DecisionLists d;
  auto codeDifference = [&d](int magnitudes, int valueClass, int difference) {
    if (difference != 0) d.lists[kSigns].push_back(Decision(valueClass, difference < 0 ? 1 : 0));
    AddMagnitude(d.lists[magnitudes], valueClass, std::abs(difference));
  };
  auto codeVector = [&](int vx, int vy, int px, int py) {
    int valueClass = (px < kMotionZero ? 4 : 0) + (py < kMotionZero ? 2 : 0);
    const bool againstZero =
        std::abs(vx - kMotionZero) + std::abs(vy - kMotionZero) < std::abs(vx - px) + std::abs(vy - py) + 2;
    d.lists[kChoices].push_back(Decision(0, againstZero ? 1 : 0));
    if (againstZero) {
      px = py = kMotionZero;
      valueClass = 1;
    }
    codeDifference(kHorizontal, valueClass, vx - px);
    codeDifference(kVertical, valueClass, vy - py);
  };
  std::vector<bool> covered(records.size());
  int lastY = 128, lastU = 128, lastV = 128;
  for (int column = 0; column < w8; ++column) {
    for (int row = 0; row < h8; ++row) {
      if (covered[static_cast<size_t>(row * w8 + column)]) continue;
      const MotionBlockStruct& r = records[static_cast<size_t>(row * w8 + column)];
      const MotionBlockStruct& left = column > 0 ? records[static_cast<size_t>(row * w8 + column - 1)] : standIn;
      const MotionBlockStruct& up = row > 0 ? records[static_cast<size_t>((row - 1) * w8 + column)] : standIn;
      const MotionBlockStruct& a = column > 0 ? left : up;
      const MotionBlockStruct& b = row > 0 ? up : a;
      std::vector<uint16_t>& flags = d.lists[kFlags];
      const int secondContext = (a.secondVector != 0) + (b.secondVector != 0);
      const int refContext = 8 + 4 * ((a.refSelect != 0) + (b.refSelect != 0));
      if (!pseudo) {
        flags.push_back(Decision(secondContext, r.secondVector != 0));
        flags.push_back(Decision(refContext, r.refSelect != 0));
      } else {
        flags.push_back(Decision(refContext, r.refSelect != 0));
        if (r.refSelect == 0) flags.push_back(Decision(secondContext, r.secondVector != 0));
      }
      const int base = column == 0 && row == 0 ? 128 + 4 * 17 : 128;
      const int level = r.clusterLevel <= 3 ? r.clusterLevel : 0;
      flags.push_back(Decision(base, level != 1));
      if (level != 1) {
        flags.push_back(Decision(base + 1, level != 0));
        if (level >= 2) flags.push_back(Decision(base + 2, level == 3));
      }
      const int side = MotionClusterSide(level);
      for (int y = row; y < std::min(row + side, h8); ++y) {
        for (int x = column; x < std::min(column + side, w8); ++x) covered[static_cast<size_t>(y * w8 + x)] = true;
      }
      if (!pseudo || r.refSelect == 0) {
        const MotionBlockStruct& pa = pseudo && a.refSelect != 0 ? standIn : a;
        const MotionBlockStruct& pb = pseudo && b.refSelect != 0 ? standIn : b;
        if (r.secondVector == 0 || codeSecond) {
          codeVector(r.vx, r.vy, predict(pa.vx, pb.vx), predict(pa.vy, pb.vy));
        }
        if (r.secondVector != 0 && codeSecond) {
          codeVector(r.vx2, r.vy2, predict(pa.vx2, pb.vx2), predict(pa.vy2, pb.vy2));
        }
        continue;
      }
      // A flat block: luma against its flat neighbours' (or the last sent),
      // U and V only at an even column and row.
      const bool flatA = a.refSelect != 0;
      const bool flatB = b.refSelect != 0;
      int aY = flatA ? a.vy : lastY, aU = flatA ? a.vx2 : lastU, aV = flatA ? a.vy2 : lastV;
      const int bY = flatB ? b.vy : aY, bU = flatB ? b.vx2 : aU, bV = flatB ? b.vy2 : aV;
      if (!flatA) {
        aY = bY;
        aU = bU;
        aV = bV;
      }
      codeDifference(kHorizontal, 7, r.vy - ((bY + aY + 1) >> 1));
      lastY = r.vy;
      if (column % 2 == 0 && row % 2 == 0) {
        codeDifference(kVertical, 7, r.vx2 - ((bU + aU + 1) >> 1));
        codeDifference(kVertical, 7, r.vy2 - ((bV + aV + 1) >> 1));
        lastU = r.vx2;
        lastV = r.vy2;
      }
    }
  }
  return SectionOf(d);
}

// Vectors at the ends of the 16-bit range and around the zero and no-vector
// marks, with second vectors, reference 2, flat blocks and cluster levels
// (levels beyond 3 included) drawn at random: differences of every class up
// to the widest.
void ExtremeField(MotionInstance& m, std::mt19937& rng, bool pseudo) {
  static constexpr int16_t kValues[] = {-32768, -32767, -1, 0, 1, 255, 4095, 4096, 4097, 8191, 8192, 16384, 32767};
  auto value = [&rng]() { return kValues[rng() % (sizeof kValues / sizeof kValues[0])]; };
  for (MotionBlockStruct& r : m.records()) {
    r.vx = value();
    r.vy = value();
    r.vx2 = value();
    r.vy2 = value();
    r.secondVector = static_cast<uint8_t>(rng() % 3 == 0 ? 1 + rng() % 255 : 0);
    r.refSelect = static_cast<uint8_t>(rng() % (pseudo ? 3 : 5) == 0 ? 1 + rng() % 255 : 0);
    r.clusterLevel = static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 6 : 0);
    if (pseudo && r.refSelect != 0) {
      r.vy = static_cast<int16_t>(rng() % 256);
      r.vx2 = static_cast<int16_t>(rng() % 256);
      r.vy2 = static_cast<int16_t>(rng() % 256);
    }
  }
  // Uniform areas, some of them of equal extreme records, for the
  // clustering to find.
  for (int row = 0; row + 1 < m.h8(); row += 2) {
    for (int column = 0; column + 1 < m.w8(); column += 2) {
      if (rng() % 3 != 0) continue;
      const int side = row % 8 == 0 && column % 8 == 0 && rng() % 2 == 0 ? 8 : 2;
      MotionBlockStruct first = m.at(column, row);
      for (int y = row; y < std::min(row + side, m.h8()); ++y) {
        for (int x = column; x < std::min(column + side, m.w8()); ++x) {
          const uint8_t level = m.at(x, y).clusterLevel;
          m.at(x, y) = first;
          m.at(x, y).clusterLevel = x == column && y == row ? level : 0;
        }
      }
    }
  }
}

TEST(MotionSectionTest, WriterCodesThePlainWalk) {
  enum Kind { kRandom, kExtreme, kPrepared };
  struct Case {
    const char* what;
    int w8, h8;
    bool pseudo;
    int codingMode;
    Kind kind;
  };
  const Case cases[] = {
      {"one block", 1, 1, false, 1, kExtreme},
      {"one column", 1, 23, false, 1, kExtreme},
      {"one row", 29, 1, false, 0, kExtreme},
      {"odd edges, extreme", 17, 13, false, 1, kExtreme},
      {"odd edges, extreme, first vectors only", 17, 13, false, 0, kExtreme},
      {"whole strips, extreme", 24, 16, false, 1, kExtreme},
      {"pseudo, extreme", 19, 11, true, 1, kExtreme},
      {"pseudo, extreme, first vectors only", 16, 10, true, 0, kExtreme},
      {"random, cut last strip", 25, 18, false, 1, kRandom},
      {"random, prepared", 26, 19, false, 1, kPrepared},
      {"pseudo, random", 20, 15, true, 1, kRandom},
      {"a frame of 1920x1088, prepared", 240, 136, false, 1, kPrepared},
  };
  std::mt19937 rng(1215);
  for (const Case& c : cases) {
    for (int frame = 0; frame < 3; ++frame) {
      SCOPED_TRACE(std::string(c.what) + ", frame " + std::to_string(frame));
      MotionInstance m(c.w8, c.h8, 1 << 22);
      m.get()->pseudoVectorMode = c.pseudo ? 1 : 0;
      m.get()->codingMode = c.codingMode;
      if (c.kind == kExtreme) {
        ExtremeField(m, rng, c.pseudo);
      } else if (c.pseudo) {
        RandomPseudoField(m, rng);
      } else {
        RandomField(m, rng);
        if (c.kind == kPrepared) MVPrepare(m.get(), 0);
      }
      const std::vector<uint8_t> expected = PlainWalkSection(m.records(), c.w8, c.h8, c.pseudo, c.codingMode == 1);
      int result = 0;
      const std::vector<uint8_t> got = m.Store(&result);
      ASSERT_LT(result, kCodecOverflow);
      EXPECT_EQ(result, static_cast<int>(expected.size()));
      EXPECT_EQ(Hex(got), Hex(expected));
    }
  }
}

// Bands cut at multiples of 8 block rows give the records of one pass.
TEST(MotionRecordUpkeepTest, BandedExpansionEqualsOnePass) {
  struct Case {
    int h8, cpus;
  };
  const Case cases[] = {{16, 1}, {34, 1}, {34, 4}, {136, 4}, {68, 2}};
  for (const Case& c : cases) {
    std::mt19937 rng(static_cast<unsigned>(c.h8 * 10 + c.cpus));
    MotionInstance one(12, c.h8);
    RandomField(one, rng);
    MotionInstance banded(12, c.h8);
    banded.records() = one.records();
    banded.get()->multipleCPU = c.cpus;
    MVPrepare(one.get(), 0);
    MVPrepare(banded.get(), 1);
    for (size_t i = 0; i < one.records().size(); ++i) {
      ASSERT_EQ(0, std::memcmp(&one.records()[i], &banded.records()[i], sizeof(MotionBlockStruct)))
          << c.h8 << " rows, " << c.cpus << " processors, record " << i;
    }
  }
}

// A coded (not raw) chunk is expanded through the chunk decoder.
TEST(MotionSectionTest, CodedChunksAreReadToo) {
  std::mt19937 rng(99);
  MotionInstance m(24, 17);
  RandomField(m, rng);
  MVPrepare(m.get(), 0);
  int result = 0;
  const std::vector<uint8_t> raw = m.Store(&result);
  const std::vector<MotionBlockStruct> prepared = m.records();
  // The same chunks, every one longer than 9 bytes arithmetic-coded (the
  // writer never does so; the format allows it).
  std::vector<uint8_t> coded(raw.size() * 3 + 64);
  size_t from = 0, to = 0;
  int codedChunks = 0;
  for (int i = 0; i < kMotionSubStreams; ++i) {
    const int length = DataStreamChunk::Read(&raw[from]).Length();
    if (length > 9) {
      to += static_cast<size_t>(ArithmEncode(&raw[from + 2], length, &coded[to], nullptr, 0));
      ++codedChunks;
    } else {
      std::memcpy(&coded[to], &raw[from], static_cast<size_t>(2 + length));
      to += static_cast<size_t>(2 + length);
    }
    from += static_cast<size_t>(2 + length);
  }
  coded.resize(to);
  ASSERT_GE(codedChunks, 3);
  const int inUse = CodecArenaBytesInUse(m.arena());
  EXPECT_EQ(RestoreMV(m.get(), coded.data(), coded.data() + coded.size()), static_cast<int>(coded.size()));
  EXPECT_EQ(CodecArenaBytesInUse(m.arena()), inUse);  // the expansions went back
  ExpectSameMotion(prepared, m.records(), m.w8(), false);
}

// ---------------------------------------------------------------------------
// Faults: stream sizes, arena refusals, malformed sections.
// ---------------------------------------------------------------------------

// Every block two vectors with large differences: the horizontal and
// vertical streams outgrow a chunk. They are counted, never written past
// their buffers, and the section is an overflow; the other chunks stay
// readable. Smaller pictures of the same kind fit and come back.
TEST(MotionSectionTest, WorstCaseFieldOverflowsCleanly) {
  struct Case {
    int width, height, colorFormat;
    bool overflows;
  };
  const Case cases[] = {{1920, 1088, 0, true}, {1920, 1088, 1, true}, {720, 480, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    CodecMemoryArena* arena = CodecMapArena(CodecGetCompressorMemory(c.width, c.height, c.colorFormat));
    ASSERT_NE(arena, nullptr);
    _CodecInstanceStruct* inst = CodecCreateInstance(arena, c.colorFormat);
    ASSERT_EQ(CodecInitCompressor(inst, c.width, c.height), 1);
    const int w8 = c.width / 8;
    const int records = w8 * (c.height / 8);
    std::mt19937 rng(77);
    auto far = [&rng]() { return static_cast<int16_t>(4096 - 16000 + static_cast<int>(rng() % 32001)); };
    for (int i = 0; i < records; ++i) {
      MotionBlockStruct& r = inst->motionBlocks[i];
      r.vx = far();
      r.vy = far();
      r.vx2 = far();
      r.vy2 = far();
      r.secondVector = 1;
      r.refSelect = static_cast<uint8_t>(i & 1);
      r.clusterLevel = 0;
    }
    MVPrepare(inst, 0);
    std::vector<uint8_t> out(kSectionRoom);
    const int result = StoreMV(inst, out.data(), 0);
    EXPECT_EQ(inst->frameAllocFailed, 0);
    if (c.overflows) {
      EXPECT_EQ(result / kCodecOverflow, 2);  // horizontal and vertical
      // The chunks that fit are there: signs, choices, flags.
      const int stored = result % kCodecOverflow;
      int walked = 0;
      for (int i = 0; i < 3; ++i) walked += 2 + DataStreamChunk::Read(&out[static_cast<size_t>(walked)]).Length();
      EXPECT_EQ(walked, stored);
    } else {
      ASSERT_LT(result, kCodecOverflow);
      std::vector<MotionBlockStruct> written(inst->motionBlocks, inst->motionBlocks + records);
      EXPECT_EQ(RestoreMV(inst, out.data(), out.data() + result), result);
      std::vector<MotionBlockStruct> read(inst->motionBlocks, inst->motionBlocks + records);
      ExpectSameMotion(written, read, w8, false);
    }
    CodecUnmapArena(arena);
  }
}

// The writer's streams belong to the frame's peak: with every other
// per-frame block of a coded 1920x1088 frame taken, a realistic section is
// still written in the arena CodecGetCompressorMemory asks for.
TEST(MotionSectionTest, StreamsFitTheFramePeak) {
  for (int colorFormat : {0, 1}) {
    SCOPED_TRACE(colorFormat == 0 ? "4:2:0" : "4:2:2");
    const int bytes = CodecGetCompressorMemory(1920, 1088, colorFormat);
    CodecMemoryArena* arena = CodecMapArena(bytes);
    ASSERT_NE(arena, nullptr);
    _CodecInstanceStruct* inst = CodecCreateInstance(arena, colorFormat);
    ASSERT_EQ(CodecInitCompressor(inst, 1920, 1088), 1);
    int sizes[64];
    const int count = CodecFramePeakBlocks(1920, 1088, colorFormat, sizes, 64);
    int motionStreams = 0;
    std::vector<void*> held;
    for (int i = 0; i < count; ++i) {
      if (sizes[i] == kMotionStreamBytes && motionStreams < kMotionSubStreams) {
        ++motionStreams;
        continue;
      }
      held.push_back(CodecFrameAlloc(inst, sizes[i]));
      ASSERT_NE(held.back(), nullptr);
    }
    EXPECT_EQ(motionStreams, kMotionSubStreams);
    std::mt19937 rng(5);
    for (int i = 0; i < 240 * 136; ++i) {
      MotionBlockStruct& r = inst->motionBlocks[i];
      r.vx = Component(rng, 4100);
      r.vy = Component(rng, 4094);
      r.secondVector = rng() % 8 == 0 ? 1 : 0;
    }
    MVPrepare(inst, 0);
    std::vector<uint8_t> out(kSectionRoom);
    const int result = StoreMV(inst, out.data(), 0);
    EXPECT_GT(result, 0);
    EXPECT_LT(result, kCodecOverflow);
    EXPECT_EQ(inst->frameAllocFailed, 0);
    EXPECT_EQ(arena->refusedCount, 0);
    EXPECT_LE(CodecArenaPeakBytes(arena), bytes);
    for (void* p : held) CodecFree(arena, p);
    CodecUnmapArena(arena);
  }
}

// An arena that cannot give the streams: the section is an overflow (the
// frame goes out as a skip), nothing is written, the blocks taken are
// returned and the refusal is logged once.
TEST(MotionSectionTest, RefusedStreamsFailTheFrameAndLogOnce) {
  LogCapture log;
  ASSERT_TRUE(log.started());
  MotionInstance m(8, 8, 3 * kMotionStreamBytes + 64 * 1024);
  const int inUse = CodecArenaBytesInUse(m.arena());
  std::vector<uint8_t> out(kSectionRoom, 0xEE);
  EXPECT_EQ(StoreMV(m.get(), out.data(), 0), kCodecOverflow);
  EXPECT_EQ(StoreMV(m.get(), out.data(), 0), kCodecOverflow);
  EXPECT_EQ(m.get()->frameAllocFailed, 1);
  EXPECT_EQ(CodecArenaBytesInUse(m.arena()), inUse);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; }));
  EXPECT_EQ(CountOccurrences(log.Stop(), "frame work memory"), 1u);
}

// Malformed sections fail with 0 and never read or write outside their
// buffers (the input is an exact-size copy, the records exactly the
// picture's).
TEST(MotionSectionTest, MalformedSectionsFail) {
  std::mt19937 rng(31);
  MotionInstance m(9, 7);
  RandomField(m, rng);
  MVPrepare(m.get(), 0);
  int result = 0;
  const std::vector<uint8_t> good = m.Store(&result);
  ASSERT_EQ(RestoreMV(m.get(), good.data(), good.data() + good.size()), result);

  // Every shorter input.
  for (size_t length = 0; length < good.size(); ++length) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(length));
    EXPECT_EQ(RestoreMV(m.get(), cut.data(), cut.data() + cut.size()), 0) << length << " bytes";
  }

  // Sub-streams that run dry or say what no writer says.
  auto sectionWith = [](const DecisionLists& d, int emptyStream) {
    std::vector<uint8_t> section = SectionOf(d);
    if (emptyStream < 0) return section;
    size_t at = 0;
    for (int i = 0; i < emptyStream; ++i) at += 2 + static_cast<size_t>(DataStreamChunk::Read(&section[at]).Length());
    const size_t length = static_cast<size_t>(DataStreamChunk::Read(&section[at]).Length());
    section.erase(section.begin() + static_cast<long>(at + 2), section.begin() + static_cast<long>(at + 2 + length));
    section[at] = 0x00;
    section[at + 1] = 0x80;
    return section;
  };
  DecisionLists one;  // one block of a 1x1 picture: flags, level 0, zero vector
  one.lists[kFlags] = {Decision(0, 0), Decision(8, 0), Decision(196, 1), Decision(197, 0)};
  one.lists[kChoices] = {Decision(0, 1)};
  one.lists[kHorizontal] = {Decision(16, 1)};
  one.lists[kVertical] = {Decision(16, 1)};
  DecisionLists hugeClass = one;  // 17 zeros before the class ends
  hugeClass.lists[kHorizontal].clear();
  for (int k = 0; k < 17; ++k) hugeClass.lists[kHorizontal].push_back(Decision(16 + k, 0));
  hugeClass.lists[kHorizontal].push_back(Decision(33, 1));
  DecisionLists outOfRange = one;  // 4096 + 65535 does not fit a component
  outOfRange.lists[kHorizontal].clear();
  AddMagnitude(outOfRange.lists[kHorizontal], 1, 65535);

  MotionInstance single(1, 1);
  struct Case {
    const char* what;
    std::vector<uint8_t> section;
    int expected;
  };
  const std::vector<uint8_t> valid = SectionOf(one);
  const Case cases[] = {
      {"valid", valid, static_cast<int>(valid.size())},
      {"empty flags stream", sectionWith(one, kFlags), 0},
      {"empty choices stream", sectionWith(one, kChoices), 0},
      {"class beyond 16 bits", sectionWith(hugeClass, -1), 0},
      {"component out of range", sectionWith(outOfRange, -1), 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> copy = c.section;
    EXPECT_EQ(RestoreMV(single.get(), copy.data(), copy.data() + copy.size()), c.expected) << c.what;
  }

  // Random damage to a good section: any result, never a step outside.
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<uint8_t> damaged = good;
    const int flips = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < flips; ++k) damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    const int read = RestoreMV(m.get(), damaged.data(), damaged.data() + damaged.size());
    EXPECT_GE(read, 0);
    EXPECT_LE(read, static_cast<int>(damaged.size()));
  }
}

// ---------------------------------------------------------------------------
// Helpers nothing calls.
// ---------------------------------------------------------------------------

TEST(MotionRecordUpkeepTest, AverageOfFourByH) {
  const uint8_t area[] = {1, 2, 1, 2, 99, 99, 2, 1, 2, 1, 99, 99};
  int mean = -1;
  Get_Aver_4xh_(&mean, area, 6, 2);
  EXPECT_EQ(mean, 2);  // (12 + 4) / 8
  const uint8_t ones[] = {1, 1, 1, 1};
  Get_Aver_4xh_(&mean, ones, 4, 1);
  EXPECT_EQ(mean, 1);  // (4 + 2) / 4
}

// Clusters (or single blocks) whose luma blocks are mostly intra lose
// their vectors; ties keep them.
TEST(MotionRecordUpkeepTest, MostlyIntraClustersAreReset) {
  MotionInstance m(4, 2);
  std::vector<DCTBlockStruct> blocks(8);
  m.get()->blockRecords = blocks.data();
  for (MotionBlockStruct& r : m.records()) {
    r.vx = 4200;
    r.vy = 4000;
    r.vx2 = 4300;
    r.secondVector = 1;
    r.refSelect = 1;
    r.clusterVector16[0] = 4200;
  }
  m.at(0, 0).clusterLevel = 1;  // 2x2 with 3 intra blocks: reset
  m.at(2, 0).clusterLevel = 1;  // 2x2 with 2 intra blocks: kept
  blocks[0].intra = blocks[1].intra = blocks[4].intra = 1;
  blocks[2].intra = blocks[7].intra = 1;
  EXPECT_EQ(OptimizeMV(m.get()), 1);
  const MotionBlockStruct& reset = m.at(0, 0);
  EXPECT_EQ(reset.vx, 4096);
  EXPECT_EQ(reset.vx2, 4096);
  EXPECT_EQ(reset.clusterVector16[0], 4096);
  EXPECT_EQ(reset.secondVector + reset.refSelect, 0);
  EXPECT_EQ(m.at(2, 0).vx, 4200);
  EXPECT_EQ(m.at(1, 1).vx, 4200);  // the group's other records are not touched
}

}  // namespace
