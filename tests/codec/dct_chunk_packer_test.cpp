// The DCT section of a frame: whole frames against the independent model
// (dct_section_model.py), the side information of small pictures, the bit
// writer over stale memory, the chunk order and stored forms, the chunk
// size limit, frames without coefficients, refused work memory, the
// processor orders (with and without the DC room), the DC room of the
// largest picture, and a coded 1920x1088 frame in an arena of the size the
// codec asks for.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/little_endian.h"
#include "codec/chunk_coder.h"
#include "codec/codec_arena.h"
#include "codec/codec_instance.h"
#include "codec/dct_block.h"
#include "codec/dct_chunk_packer.h"
#include "codec/dct_coefficient_coder.h"
#include "codec/entropy_golden.h"
#include "codec/frame_header.h"
#include "codec/quantiser.h"
#include "codec/stream_format.h"
#include "log_capture.h"
#include "oracle_tools.h"

namespace {

// A compressor set up in an arena of the size the codec asks for.
class Coder {
 public:
  Coder(int width, int height, int colorFormat, int frameType) {
    bytes_ = CodecGetCompressorMemory(width, height, colorFormat);
    arena_ = CodecMapArena(bytes_);
    if (arena_ == nullptr) return;
    inst_ = CodecCreateInstance(arena_, colorFormat);
    if (inst_ == nullptr || CodecInitCompressor(inst_, width, height) != 1) {
      inst_ = nullptr;
      return;
    }
    inst_->frameType = frameType;
    DCTPlaneGeometry(inst_, planes_);
  }
  ~Coder() { CodecUnmapArena(arena_); }
  Coder(const Coder&) = delete;
  Coder& operator=(const Coder&) = delete;

  bool ok() const { return inst_ != nullptr; }
  _CodecInstanceStruct* inst() { return inst_; }
  CodecMemoryArena* arena() { return arena_; }
  int arenaBytes() const { return bytes_; }
  int blockCount() const { return planes_[2].first + planes_[2].perRow * planes_[2].rows; }
  const DCTPlaneBlocks& plane(int p) const { return planes_[p]; }
  DCTBlockStruct& rec(int i) { return inst_->blockRecords[i]; }
  int16_t* levels(int i) { return inst_->levelBlocks + 64 * i; }

  // Sets a block's levels from (scan position, signed value) pairs and
  // ORs them into the use map, as the quantiser does.
  void SetLevel(int block, int scan, int value) {
    const uint16_t magnitude = static_cast<uint16_t>(value < 0 ? -value : value);
    const int16_t stored = scan == 0 ? static_cast<int16_t>(value)
                                     : static_cast<int16_t>(magnitude | (value < 0 ? kLevelSignBit : 0));
    levels(block)[iZigZag[scan]] = stored;
    inst_->coeffUseMap[scan] |= static_cast<uint16_t>(stored);
  }

  // Codes the frame into the instance's output buffer; the bytes land in
  // *out (chunk 1 first) unless the result is the overflow value.
  int Code(std::vector<uint8_t>* out = nullptr) {
    uint8_t* dst = inst_->outBuffer;
    const int result = CodeBlocks(inst_, inst_->blockRecords, blockCount(), inst_->width, inst_->height, dst);
    if (out != nullptr) {
      out->clear();
      if (result < kCodecOverflow) out->assign(dst, dst + result);
    }
    return result;
  }

  // Writes value over every free byte of the arena: whatever the frame
  // takes from it starts with that content.
  void FillFreeMemory(int value) {
    GarbidgeCollector(arena_);
    for (int i = 0; i < arena_->freeCount; ++i) {
      std::memset(arena_->free[i].start, value, static_cast<size_t>(arena_->free[i].length));
    }
  }

 private:
  int bytes_ = 0;
  CodecMemoryArena* arena_ = nullptr;
  _CodecInstanceStruct* inst_ = nullptr;
  DCTPlaneBlocks planes_[3] = {};
};

std::string ModelPath(const std::string& name) { return std::string(KLV_TEST_SOURCE_DIR) + "/" + name; }

struct ModelFrame {
  std::string name;
  int width = 0, height = 0, colorFormat = 0, frameType = 0, pseudo = 0;
  std::vector<uint8_t> records, levels, useMap, refSelect, output;
};

std::vector<ModelFrame> ReadModelFrames() {
  std::vector<ModelFrame> frames;
  std::ifstream in(ModelPath("dct_section_golden.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    ModelFrame f;
    std::string records, levels, useMap, refSelect, output;
    fields >> f.name >> f.width >> f.height >> f.colorFormat >> f.frameType >> f.pseudo >> records >> levels >>
        useMap >> refSelect >> output;
    f.records = GoldenHex(records);
    f.levels = GoldenHex(levels);
    f.useMap = GoldenHex(useMap);
    f.refSelect = GoldenHex(refSelect);
    f.output = GoldenHex(output);
    frames.push_back(f);
  }
  return frames;
}

// Loads a model frame into a coder.
bool Load(const ModelFrame& f, Coder* c) {
  if (!c->ok()) return false;
  _CodecInstanceStruct* inst = c->inst();
  inst->pseudoVectorMode = f.pseudo;
  const int count = c->blockCount();
  if (static_cast<int>(f.records.size()) != 8 * count || static_cast<int>(f.levels.size()) != 128 * count) {
    return false;
  }
  for (int i = 0; i < count; ++i) {
    const uint8_t* r = &f.records[8 * i];
    DCTBlockStruct& rec = c->rec(i);
    rec = {};
    rec.coded = r[0];
    rec.kept = r[1];
    rec.level = r[2];
    rec.intra = r[3];
    rec.frameDCT = r[4];
    rec.scaled = r[5];
    rec.dcValue = static_cast<int16_t>(GetLE_WORD(r + 6));
    for (int k = 0; k < 64; ++k) c->levels(i)[k] = static_cast<int16_t>(GetLE_WORD(&f.levels[128 * i + 2 * k]));
  }
  for (int k = 0; k < 64; ++k) inst->coeffUseMap[k] = static_cast<uint16_t>(GetLE_WORD(&f.useMap[2 * k]));
  for (size_t k = 0; k < f.refSelect.size(); ++k) inst->motionBlocks[k].refSelect = f.refSelect[k];
  return true;
}

TEST(CodeBlocks, FramesMatchTheIndependentModel) {
  const std::vector<ModelFrame> frames = ReadModelFrames();
  ASSERT_GE(frames.size(), 8u);
  for (const ModelFrame& f : frames) {
    Coder c(f.width, f.height, f.colorFormat, f.frameType);
    ASSERT_TRUE(Load(f, &c)) << f.name;
    std::vector<uint8_t> out;
    const int result = c.Code(&out);
    ASSERT_LT(result, kCodecOverflow) << f.name;
    const int head = c.inst()->acState->chunkBytes[1];
    ASSERT_LE(head, result) << f.name;
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + head, out.end()), f.output) << f.name;
  }
}

// The checked-in table is what the model produces today.
TEST(CodeBlocks, ModelTableIsCurrent) {
  KLV_REQUIRE_TOOL("python3");
  const std::string out = testing::TempDir() + "dct_section_golden_" + std::to_string(getpid()) + ".txt";
  const std::string cmd = "python3 " + ModelPath("dct_section_model.py") + " " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream a(ModelPath("dct_section_golden.txt")), b(out);
  std::stringstream sa, sb;
  sa << a.rdbuf();
  sb << b.rdbuf();
  EXPECT_EQ(sa.str(), sb.str());
  std::remove(out.c_str());
}

// Side-information streams over buffers full of stale bytes.
struct SideStreams {
  std::vector<uint8_t> bytes[4];
  CodecBitStream levels{}, patterns{}, flags{}, intraFlags{};

  SideStreams() {
    CodecBitStream* streams[4] = {&levels, &patterns, &flags, &intraFlags};
    for (int i = 0; i < 4; ++i) {
      bytes[i].assign(4096, 0xFF);
      *streams[i] = {0, 0, bytes[i].data()};
      bytes[i][0] = 0;  // cleared at the start, as CodeBlocks does
    }
  }
  int Encode(Coder& c) {
    return EncodeMBP(c.inst(), c.inst()->blockRecords, &levels, &patterns, &flags, &intraFlags,
                     bytes[3].data() + bytes[3].size());
  }
  static std::vector<uint8_t> Of(const CodecBitStream& s) {
    return std::vector<uint8_t>(s.buffer, s.buffer + StreamLength(&s));
  }
};

TEST(EncodeMBP, IntraPictureOf32x16HasOneFlagByteAndOneLevelByte) {
  Coder c(32, 16, 0, kFrameI);
  ASSERT_TRUE(c.ok());
  // Macroblock 0: blocks 0, 1 (and 4, 5); macroblock 1: blocks 2, 3.
  c.rec(0).scaled = 1;
  c.rec(0).frameDCT = 0;
  c.rec(1).frameDCT = 1;
  c.rec(0).level = 3;
  c.rec(2).frameDCT = 1;
  c.rec(3).frameDCT = 0;
  c.rec(2).level = 12;
  SideStreams s;
  ASSERT_EQ(s.Encode(c), 0);
  // Bits, least significant first: 1 0 1 | 0 1 0, the rest cleared.
  EXPECT_EQ(SideStreams::Of(s.flags), std::vector<uint8_t>{0x15});
  EXPECT_EQ(SideStreams::Of(s.levels), std::vector<uint8_t>{0xC3});
  EXPECT_EQ(StreamLength(&s.patterns), 0);
  EXPECT_EQ(StreamLength(&s.intraFlags), 0);
}

TEST(EncodeMBP, PredictedMacroblocks) {
  using Decisions = std::vector<std::pair<int, int>>;  // (context, bit)
  struct Case {
    const char* name;
    int colorFormat;
    std::vector<int> kept;  // record indices with kept set; intra = index & 1
    int scaled;             // scaled on block 0
    uint8_t pattern;
    int flagBits;  // 0 or 2
    Decisions decisions;
  };
  // 16x16, every level 9: luma 0..3; 4:2:0 U 4, V 5; 4:2:2 U 4 (upper),
  // 5 (lower), V 6, 7. Contexts: luma 9, U 128 + 9, V 256 + 9.
  const Case cases[] = {
      {"no coded block: the pattern byte alone", 0, {}, 0, 0x00, 0, {}},
      {"chroma only: level and decisions, no mode bits", 0, {4, 5}, 0, 0x03, 0, {{137, 0}, {265, 1}}},
      {"one luma block: mode bits", 0, {3}, 0, 0x04, 2, {{9, 1}}},
      {"4:2:0 scaled top-left sets bit 6 without a decision", 0, {0}, 1, 0x60, 2, {{9, 0}}},
      {"4:2:0 scaled without its top-left block kept: no bit 6", 0, {1}, 1, 0x10, 2, {{9, 1}}},
      {"4:2:2 lower chroma blocks are bits 6 and 7", 1, {5, 7}, 1, 0xC0, 0, {{137, 1}, {265, 1}}},
      {"4:2:2 every block, lower chroma last",
       1,
       {0, 1, 2, 3, 4, 5, 6, 7},
       0,
       0xFF,
       2,
       {{9, 0}, {9, 1}, {9, 0}, {9, 1}, {137, 0}, {265, 0}, {137, 1}, {265, 1}}},
  };
  for (const Case& k : cases) {
    Coder c(16, 16, k.colorFormat, kFrameP);
    ASSERT_TRUE(c.ok()) << k.name;
    for (int i = 0; i < c.blockCount(); ++i) c.rec(i).level = 9;
    for (int i : k.kept) {
      c.rec(i).kept = 1;
      c.rec(i).intra = static_cast<uint8_t>(i & 1);
    }
    c.rec(0).scaled = static_cast<uint8_t>(k.scaled);
    c.rec(0).frameDCT = 1;
    SideStreams s;
    ASSERT_EQ(s.Encode(c), 0) << k.name;
    EXPECT_EQ(SideStreams::Of(s.patterns), std::vector<uint8_t>{k.pattern}) << k.name;
    EXPECT_EQ(StreamLength(&s.flags), k.flagBits ? 1 : 0) << k.name;
    if (k.flagBits) {
      EXPECT_EQ(s.flags.buffer[0], 0x01) << k.name;  // frameDCT of b, not of b + 1
    }
    EXPECT_EQ(SideStreams::Of(s.levels), k.pattern ? std::vector<uint8_t>{0x09} : std::vector<uint8_t>{}) << k.name;
    // The intra flags: one coder run with a decision per block whose
    // pattern bit is set.
    std::vector<uint8_t> expected(64, 0);
    CodecBitStream e{0, 0, expected.data()};
    ACBitCoder coder;
    AC_Init_Coder(&coder, &e);
    for (const auto& [context, bit] : k.decisions) AC_Encode_Bit(&coder, &coder.contexts[context], bit);
    AC_Flush_Coder(&coder);
    expected.resize(static_cast<size_t>(e.bytePos));
    EXPECT_EQ(SideStreams::Of(s.intraFlags), expected) << k.name;
  }
}

TEST(PutStreamBits, FieldsGoLeastSignificantFirstOverStaleBytes) {
  std::vector<uint8_t> bytes(8, 0xFF);
  bytes[0] = 0;
  CodecBitStream s{0, 0, bytes.data()};
  PutStreamBits(&s, 0x5, 3);   // 101
  PutStreamBits(&s, 0x1F, 4);  // value masked to 4 bits: 1111
  PutStreamBits(&s, 0x2, 2);   // spills into byte 1
  PutStreamBits(&s, 0xA5, 8);
  PutStreamBits(&s, 0x0, 7);   // ends exactly on a byte boundary
  // bits: 1 0 1 1 1 1 1 0 | 1 1 0 1 0 0 1 0 | 1 0 0 0 0 0 0 0
  EXPECT_EQ(s.bytePos, 3);
  EXPECT_EQ(s.bitPos, 0);
  EXPECT_EQ(bytes[0], 0x7D);
  EXPECT_EQ(bytes[1], 0x4B);
  EXPECT_EQ(bytes[2], 0x01);
  EXPECT_EQ(bytes[3], 0xFF);  // never entered
  EXPECT_EQ(StreamLength(&s), 3);
}

// The side fields of a whole frame, many macroblocks long, over stale
// bytes: the levels, flags and patterns streams hold what PutStreamBits
// gives field by field (fields across byte boundaries, a partial last byte,
// nothing written past the stream's length), in both layouts and frame
// types, with sparse and dense patterns.
TEST(EncodeMBP, FieldsOfAWholeFrameAreThoseOfTheBitWriter) {
  struct Case {
    const char* name;
    int colorFormat, frameType, keptPercent;
  };
  const Case cases[] = {
      {"4:2:0 intra", 0, kFrameI, 100}, {"4:2:2 intra", 1, kFrameI, 100},
      {"4:2:0 predicted, sparse", 0, kFrameP, 8}, {"4:2:0 predicted, dense", 0, kFrameP, 80},
      {"4:2:2 predicted", 1, kFrameP, 40},
  };
  std::mt19937 rng(77);
  for (const Case& k : cases) {
    constexpr int kWidth = 160, kHeight = 96;
    Coder c(kWidth, kHeight, k.colorFormat, k.frameType);
    ASSERT_TRUE(c.ok()) << k.name;
    for (int i = 0; i < c.blockCount(); ++i) {
      DCTBlockStruct& rec = c.rec(i);
      rec.kept = static_cast<int>(rng() % 100) < k.keptPercent ? 1 : 0;
      rec.intra = static_cast<uint8_t>(rng() % 2);
      rec.level = static_cast<uint8_t>(rng() % 16);
      rec.frameDCT = static_cast<uint8_t>(rng() % 2);
      rec.scaled = static_cast<uint8_t>(rng() % 4 == 0);
    }
    SideStreams s;
    ASSERT_EQ(s.Encode(c), 0) << k.name;

    // The same fields through PutStreamBits, macroblock by macroblock.
    SideStreams e;
    const int w8 = c.plane(0).perRow;
    const int chromaPerRow = c.plane(1).perRow;
    for (int mbRow = 0; mbRow < kHeight / 16; ++mbRow) {
      for (int mbColumn = 0; mbColumn < kWidth / 16; ++mbColumn) {
        const DCTBlockStruct* b = &c.rec(2 * mbRow * w8 + 2 * mbColumn);
        if (k.frameType == kFrameI) {
          PutStreamBits(&e.flags, (b[0].scaled ? 1 : 0) | b[0].frameDCT << 1 | b[1].frameDCT << 2, 3);
          PutStreamBits(&e.levels, b[0].level, 4);
          continue;
        }
        const int chroma = (k.colorFormat == 1 ? 2 * mbRow : mbRow) * chromaPerRow + mbColumn;
        const DCTBlockStruct& u = c.rec(c.plane(1).first + chroma);
        const DCTBlockStruct& v = c.rec(c.plane(2).first + chroma);
        uint32_t pattern = b[0].kept << 5 | b[1].kept << 4 | b[w8].kept << 3 | b[w8 + 1].kept << 2 | u.kept << 1 |
                           v.kept;
        if (k.colorFormat == 1) {
          pattern |= c.rec(c.plane(1).first + chroma + chromaPerRow).kept << 6 |
                     c.rec(c.plane(2).first + chroma + chromaPerRow).kept << 7;
        } else if (b[0].kept && b[0].scaled) {
          pattern |= 1 << 6;
        }
        PutStreamBits(&e.patterns, pattern, 8);
        if ((pattern & 0x3C) != 0) PutStreamBits(&e.flags, b[0].frameDCT | b[1].frameDCT << 1, 2);
        if (pattern != 0) PutStreamBits(&e.levels, b[0].level, 4);
      }
    }
    EXPECT_EQ(SideStreams::Of(s.levels), SideStreams::Of(e.levels)) << k.name;
    EXPECT_EQ(SideStreams::Of(s.flags), SideStreams::Of(e.flags)) << k.name;
    EXPECT_EQ(SideStreams::Of(s.patterns), SideStreams::Of(e.patterns)) << k.name;
    // Past its length a stream's stale bytes are left as they were.
    EXPECT_EQ(s.levels.buffer[StreamLength(&s.levels)], 0xFF) << k.name;
    EXPECT_EQ(s.flags.buffer[StreamLength(&s.flags)], 0xFF) << k.name;
    EXPECT_GT(StreamLength(&s.levels), 4) << k.name;
  }
}

// Fills every block of a coder with seeded levels: a realistic spread of
// small values, more at low frequencies, and mostly one quantiser level.
// keptShare: predicted blocks with levels; acDensity scales the share of
// non-zero AC levels.
void RealisticFrame(Coder& c, uint32_t seed, double keptShare = 0.7, double acDensity = 0.5) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const bool intraFrame = c.inst()->frameType == kFrameI;
  int dc = 0;
  for (int i = 0; i < c.blockCount(); ++i) {
    DCTBlockStruct& rec = c.rec(i);
    rec.level = static_cast<uint8_t>(rng() % 8 == 0 ? 7 : 6);
    rec.frameDCT = static_cast<uint8_t>(rng() % 8 != 0);
    rec.intra = static_cast<uint8_t>(!intraFrame && unit(rng) < 0.05);
    rec.kept = static_cast<uint8_t>(intraFrame || rec.intra || unit(rng) < keptShare);
    rec.coded = rec.kept;
    if (!rec.kept) continue;
    // DC levels vary slowly from block to block.
    dc = std::clamp(dc + static_cast<int>(rng() % 7) - 3, -120, 120);
    c.SetLevel(i, 0, dc);
    for (int scan = 1; scan < 40; ++scan) {
      if (unit(rng) < acDensity * std::exp(-scan / 6.0)) {
        const int magnitude = 1 + static_cast<int>(-std::log(1.0 - unit(rng)) * 1.5);
        c.SetLevel(i, scan, (rng() & 1) ? magnitude : -magnitude);
      }
    }
  }
}

// The chunks that follow chunk 1, by their size words.
struct Chunk {
  bool raw;
  int bytes;  // size word included
};

std::vector<Chunk> SplitChunks(const _CodecInstanceStruct* inst, const std::vector<uint8_t>& out, int frameType) {
  static constexpr int kI[] = {kChunkLevels, kChunkDC, kChunkFlags, kChunkCoefficientsV, kChunkCoefficientsU,
                               kChunkCoefficientsY};
  static constexpr int kP[] = {kChunkPatterns, kChunkIntraFlags, kChunkLevels, kChunkDC, kChunkFlags,
                               kChunkCoefficientsV, kChunkCoefficientsU, kChunkCoefficientsY};
  std::vector<Chunk> chunks;
  size_t at = static_cast<size_t>(inst->acState->chunkBytes[1]);
  const int* ids = frameType == kFrameI ? kI : kP;
  const int count = frameType == kFrameI ? 6 : 8;
  for (int k = 0; k < count; ++k) {
    if (at + 2 > out.size()) break;
    const DataStreamChunk word = DataStreamChunk::Read(&out[at]);
    const int bytes = inst->acState->chunkBytes[ids[k]];
    chunks.push_back({word.raw, bytes});
    if (word.raw) {
      EXPECT_EQ(bytes, 2 + word.Length()) << "chunk " << ids[k];
    }
    at += static_cast<size_t>(bytes);
  }
  EXPECT_EQ(at, out.size());
  return chunks;
}

TEST(CodeBlocks, ChunkOrderAndStoredFormPerFrameType) {
  for (int frameType : {kFrameI, kFrameP, kFrameRefresh}) {
    Coder c(320, 240, 0, frameType);
    ASSERT_TRUE(c.ok());
    RealisticFrame(c, 5);
    std::vector<uint8_t> out;
    ASSERT_LT(c.Code(&out), kCodecOverflow);
    const std::vector<Chunk> chunks = SplitChunks(c.inst(), out, frameType);
    if (frameType == kFrameI) {
      ASSERT_EQ(chunks.size(), 6u);
      // Levels and flags coded (this much side information compresses);
      // DC and the three coefficient planes raw.
      const bool raw[] = {false, true, false, true, true, true};
      for (int k = 0; k < 6; ++k) EXPECT_EQ(chunks[k].raw, raw[k]) << k;
    } else {
      ASSERT_EQ(chunks.size(), 8u);
      const bool raw[] = {false, true, false, true, false, true, true, true};
      for (int k = 0; k < 8; ++k) EXPECT_EQ(chunks[k].raw, raw[k]) << "type " << frameType << " chunk " << k;
    }
  }
}

TEST(CodeBlocks, NoScanPositionInUseWritesChunkOneAlone) {
  Coder c(64, 48, 0, kFrameP);
  ASSERT_TRUE(c.ok());
  const int inUse = CodecArenaBytesInUse(c.arena());
  const int peak = CodecArenaPeakBytes(c.arena());
  std::vector<uint8_t> out;
  const int result = c.Code(&out);
  EXPECT_EQ(result, c.inst()->acState->chunkBytes[1]);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x01, 0x80, 0x00, 0x00}));  // raw, n = 0
  EXPECT_EQ(CodecArenaBytesInUse(c.arena()), inUse);
  EXPECT_EQ(CodecArenaPeakBytes(c.arena()), peak);  // no work streams taken
}

TEST(CodeBlocks, OutputDoesNotDependOnStaleArenaContents) {
  for (int frameType : {kFrameI, kFrameP}) {
    for (int colorFormat : {0, 1}) {
      std::vector<uint8_t> outputs[2];
      for (int fill = 0; fill < 2; ++fill) {
        Coder c(96, 64, colorFormat, frameType);
        ASSERT_TRUE(c.ok());
        RealisticFrame(c, 11);
        c.FillFreeMemory(fill ? 0xFF : 0x00);
        // The DC room keeps whatever the frame before left in it.
        std::memset(c.inst()->blockDCs, fill ? 0xFF : 0x00, 2 * static_cast<size_t>(c.inst()->blockDCCount));
        ASSERT_LT(c.Code(&outputs[fill]), kCodecOverflow);
      }
      EXPECT_EQ(outputs[0], outputs[1]) << "type " << frameType << " format " << colorFormat;
    }
  }
}

// The processor settings code the planes and the DCs in their own orders:
// where the planes come first (none, or four and more) the DC coder takes
// the DCs from the room the planes' coders fill, otherwise it reads them
// from the level blocks. Either road codes the same section.
TEST(CodeBlocks, EveryProcessorOrderCodesTheSameSection) {
  for (int frameType : {kFrameI, kFrameP, kFrameRefresh}) {
    for (int colorFormat : {0, 1}) {
      std::vector<uint8_t> reference;
      for (int cpus : {2, 0, 1, 4, 8}) {
        Coder c(176, 144, colorFormat, frameType);
        ASSERT_TRUE(c.ok());
        c.inst()->multipleCPU = cpus;
        RealisticFrame(c, 23 + frameType);
        std::vector<uint8_t> out;
        ASSERT_LT(c.Code(&out), kCodecOverflow);
        if (reference.empty()) {
          reference = out;
        } else {
          EXPECT_EQ(out, reference) << "type " << frameType << " format " << colorFormat << " cpus " << cpus;
        }
      }
    }
  }
}

// The largest picture of the resolution table the compressor takes an
// arena for, in every chroma layout: its DC room, a block of the arena
// taken at set-up, holds an entry for every block the coders walk.
TEST(CodeBlocks, DCRoomHoldsEveryBlockOfTheLargestPicture) {
  for (int colorFormat : {0, 1, 2, 3}) {
    int width = 0;
    int height = 0;
    long long largest = 0;
    for (int i = 0; GetZUN_Resolution(i) > 0; ++i) {
      for (int j = 0; GetZUN_Resolution(j) > 0; ++j) {
        const int w = GetZUN_Resolution(i);
        const int h = GetZUN_Resolution(j);
        if (w % 16 != 0 || h % 16 != 0 || static_cast<long long>(w) * h <= largest) continue;
        if (CodecGetCompressorMemory(w, h, colorFormat) <= 0) continue;
        largest = static_cast<long long>(w) * h;
        width = w;
        height = h;
      }
    }
    ASSERT_GT(largest, 0) << colorFormat;
    Coder c(width, height, colorFormat, kFrameI);
    ASSERT_TRUE(c.ok()) << width << "x" << height << " format " << colorFormat;
    const int walked = DCTBlockCount(width, height, colorFormat);
    EXPECT_EQ(walked, c.blockCount());
    EXPECT_GE(c.inst()->blockDCCount, walked) << width << "x" << height << " format " << colorFormat;
    // The arena's own record of the block bounds what may be written.
    const CodecMemoryArena* arena = c.arena();
    const uint8_t* room = reinterpret_cast<const uint8_t*>(c.inst()->blockDCs);
    int roomBytes = -1;
    for (int i = 0; i < arena->usedCount; ++i) {
      if (arena->used[i].start == room) roomBytes = arena->used[i].length;
    }
    EXPECT_GE(roomBytes, 2 * walked) << width << "x" << height << " format " << colorFormat;
  }
}

// Luma blocks 0..k-1 of a 512x256 frame full of large levels: the Y chunk
// grows with k, so some k gives the largest frame whose Y chunk fits.
struct DenseResult {
  int result = -1;
  int yChunk = 0;
  int packed = 0;  // the chunks behind chunk 1, by their records
  std::string log;
};

DenseResult CodeDenseBlocks(int frameType, int k) {
  DenseResult r;
  Coder c(512, 256, 0, frameType);
  if (!c.ok()) return r;
  std::mt19937 rng(3);
  for (int i = 0; i < c.blockCount(); ++i) {
    c.rec(i).kept = c.rec(i).coded = 1;
    c.SetLevel(i, 0, 1);
  }
  for (int i = 0; i < k; ++i) {
    for (int scan = 1; scan < 64; ++scan) c.SetLevel(i, scan, static_cast<int>(rng() % 400) - 200);
  }
  LogCapture capture;
  r.result = c.Code();
  r.log = capture.Stop();
  const int32_t* bytes = c.inst()->acState->chunkBytes;
  r.yChunk = bytes[kChunkCoefficientsY];
  r.packed = bytes[kChunkLevels] + bytes[kChunkDC] + bytes[kChunkFlags] + bytes[kChunkCoefficientsV] +
             bytes[kChunkCoefficientsU] + bytes[kChunkCoefficientsY];
  if (frameType != kFrameI) r.packed += bytes[kChunkPatterns] + bytes[kChunkIntraFlags];
  return r;
}

TEST(CodeBlocks, AChunkOverTheLimitFailsTheFrame) {
  // The largest k whose frame fits, by bisection.
  int fits = 0;
  int fails = 2048;
  ASSERT_EQ(CodeDenseBlocks(kFrameP, fails).result, kCodecOverflow);
  while (fails - fits > 1) {
    const int mid = (fits + fails) / 2;
    (CodeDenseBlocks(kFrameP, mid).result < kCodecOverflow ? fits : fails) = mid;
  }
  const DenseResult fitted = CodeDenseBlocks(kFrameP, fits);
  EXPECT_LT(fitted.result, 200000);  // far below the frame limit
  EXPECT_LE(fitted.yChunk, kDCTChunkMaxBytes);
  EXPECT_GT(fitted.yChunk, kDCTChunkMaxBytes - 200);
  EXPECT_EQ(fitted.log.find("overflow"), std::string::npos) << fitted.log;

  const DenseResult failed = CodeDenseBlocks(kFrameP, fails);
  EXPECT_EQ(failed.result, kCodecOverflow);
  EXPECT_GT(failed.yChunk, kDCTChunkMaxBytes);
  EXPECT_LT(failed.packed, 200000);
  EXPECT_NE(failed.log.find("64K overflow," + std::to_string(failed.packed) + "\n"), std::string::npos)
      << failed.log;
  EXPECT_NE(failed.log.find("OVERFLOW??????????????"), std::string::npos) << failed.log;

  // Intra frames fail the same way, without a word.
  const DenseResult intra = CodeDenseBlocks(kFrameI, 2048);
  EXPECT_EQ(intra.result, kCodecOverflow);
  EXPECT_EQ(intra.log.find("OVERFLOW"), std::string::npos) << intra.log;
  EXPECT_EQ(intra.log.find("64K"), std::string::npos) << intra.log;
}

TEST(CodeBlocks, DecisionsBeyondThePlaneLimitFailTheFrame) {
  // 1920x1088 luma blocks with every position at a large magnitude: about
  // 2000 decisions a block, far more than a plane may hold.
  Coder c(1920, 1088, 0, kFrameI);
  ASSERT_TRUE(c.ok());
  for (int i = 0; i < c.blockCount(); ++i) c.rec(i).kept = c.rec(i).coded = 1;
  for (int i = 0; i < 1000; ++i) {
    c.SetLevel(i, 0, 5);
    for (int scan = 1; scan < 64; ++scan) c.SetLevel(i, scan, 0x7000);
  }
  const int inUse = CodecArenaBytesInUse(c.arena());
  LogCapture capture;
  EXPECT_EQ(c.Code(), kCodecOverflow);
  const std::string log = capture.Stop();
  EXPECT_NE(log.find("stream overflow, size="), std::string::npos) << log;
  EXPECT_EQ(CodecArenaBytesInUse(c.arena()), inUse);
}

TEST(CodeBlocks, RefusedWorkMemoryFailsTheFrameAndLogsOnce) {
  Coder c(64, 48, 0, kFrameP);
  ASSERT_TRUE(c.ok());
  RealisticFrame(c, 7);
  const int inUse = CodecArenaBytesInUse(c.arena());
  // Take all but 4 MB of the free space: the first streams fit, the AC
  // buffers do not.
  GarbidgeCollector(c.arena());
  std::vector<void*> hogs;
  while (void* p = CodecAlloc(c.arena(), 1 << 20)) hogs.push_back(p);
  for (int i = 0; i < 4 && !hogs.empty(); ++i) {
    CodecFree(c.arena(), hogs.back());
    hogs.pop_back();
  }
  const int hogged = CodecArenaBytesInUse(c.arena());
  LogCapture capture;
  EXPECT_EQ(c.Code(), kCodecOverflow);
  EXPECT_EQ(c.Code(), kCodecOverflow);
  const std::string log = capture.Stop();
  EXPECT_EQ(CodecArenaBytesInUse(c.arena()), hogged);  // nothing kept
  size_t lines = 0;
  for (size_t at = log.find("not available"); at != std::string::npos; at = log.find("not available", at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << log;
  for (void* p : hogs) CodecFree(c.arena(), p);
  EXPECT_EQ(CodecArenaBytesInUse(c.arena()), inUse);
  EXPECT_LT(c.Code(), kCodecOverflow);
}

// The DC values of a frame coded block by block in the coders' order (luma
// in vertical pairs of rows, chroma row by row) with the searching
// prediction PredictDC and AC3_CodeDC: the reference for Encode_DC's own
// walk. Works on records, a copy of the coder's, and writes their DCs.
std::vector<uint8_t> ReferenceDC(Coder& c, std::vector<DCTBlockStruct>& records) {
  _CodecInstanceStruct* inst = c.inst();
  std::vector<uint8_t> bytes(1 << 16, 0);
  CodecBitStream stream{0, 0, bytes.data()};
  ACBitCoder coder;
  AC_Init_Coder(&coder, &stream);
  const DCTPlaneBlocks& luma = c.plane(0);
  for (int plane = 0; plane < 3; ++plane) {
    const DCTPlaneBlocks& p = c.plane(plane);
    std::vector<std::pair<int, int>> order;  // column, row
    for (int row = 0; row < p.rows; row += plane == 0 ? 2 : 1) {
      for (int column = 0; column < p.perRow; ++column) {
        order.push_back({column, row});
        if (plane == 0 && row + 1 < p.rows) order.push_back({column, row + 1});
      }
    }
    for (const auto& [column, row] : order) {
      const int index = p.first + row * p.perRow + column;
      DCTBlockStruct* record = &records[static_cast<size_t>(index)];
      if (!record->kept) continue;
      const int dc = c.levels(index)[0];
      const int prediction = PredictDC(record, column, row, p.perRow, inst->frameType);
      record->dcValue = static_cast<int16_t>(dc);
      const int lumaIndex = row * (luma.rows / p.rows) * luma.perRow + column * (luma.perRow / p.perRow);
      const bool flat = inst->pseudoVectorMode != 0 && inst->motionBlocks[lumaIndex].refSelect != 0;
      if (!flat) AC3_CodeDC(dc, prediction, &coder, record->intra);
      if (record->scaled && ((column | row) & 1) == 0) {
        if (column + 1 < p.perRow) record[1].dcValue = record->dcValue;
        if (row + 1 < p.rows) record[p.perRow].dcValue = record->dcValue;
        if (column + 1 < p.perRow && row + 1 < p.rows) record[p.perRow + 1].dcValue = record->dcValue;
      }
    }
  }
  AC_Flush_Coder(&coder);
  bytes.resize(static_cast<size_t>(stream.bytePos));
  return bytes;
}

// Random frames of every chroma layout and frame type, with sparse and
// dense levels, runs of uncoded blocks and blocks of the other kind that
// the predictions of predicted frames must look past, scaled macroblocks
// and flat marks: Encode_DC codes the same bytes and leaves the same DCs
// in the records as the block-by-block reference, whether it reads the DCs
// itself or takes them from the planes' coders.
TEST(EncodeDC, MatchesTheBlockByBlockReference) {
  struct Case {
    const char* name;
    int width, height, colorFormat, frameType, pseudo;
    int codedPercent, keptPercent, intraPercent;
  };
  const Case cases[] = {
      {"4:2:0 intra, dense", 96, 64, 0, kFrameI, 0, 100, 90, 100},
      {"4:2:0 intra, sparse", 96, 64, 0, kFrameI, 0, 100, 10, 100},
      {"4:2:0 predicted, mixed kinds", 128, 96, 0, kFrameP, 0, 70, 40, 30},
      {"4:2:0 predicted, long searches", 176, 80, 0, kFrameP, 0, 15, 60, 50},
      {"4:2:2 predicted", 96, 48, 1, kFrameP, 0, 80, 50, 20},
      {"4:2:2 intra", 64, 48, 1, kFrameI, 0, 100, 60, 100},
      {"4:2:0 refresh, flat marks", 128, 64, 0, kFrameRefresh, 1, 75, 50, 25},
      {"4:2:2 refresh, flat marks", 96, 64, 1, kFrameRefresh, 1, 90, 70, 10},
      {"4:2:2 intra, a thousand values", 256, 128, 1, kFrameI, 0, 100, 95, 100},
      {"4:2:0 predicted, a thousand values", 320, 192, 0, kFrameP, 0, 90, 80, 40},
  };
  std::mt19937 rng(4512);
  auto percent = [&rng](int p) { return static_cast<int>(rng() % 100) < p; };
  for (const Case& k : cases) {
    for (int trial = 0; trial < 4; ++trial) {
      Coder c(k.width, k.height, k.colorFormat, k.frameType);
      ASSERT_TRUE(c.ok()) << k.name;
      _CodecInstanceStruct* inst = c.inst();
      inst->pseudoVectorMode = k.pseudo;
      const int count = c.blockCount();
      for (int i = 0; i < count; ++i) {
        DCTBlockStruct& rec = c.rec(i);
        rec = {};
        rec.coded = percent(k.codedPercent) ? 1 : 0;
        rec.kept = rec.coded && percent(k.keptPercent) ? 1 : 0;
        rec.intra = percent(k.intraPercent) ? 1 : 0;
        rec.scaled = percent(10) ? 1 : 0;
        rec.dcValue = static_cast<int16_t>(static_cast<int>(rng() % 2001) - 1000);  // stale
        const int range = trial % 2 == 0 ? 64 : 4096;
        c.levels(i)[0] = static_cast<int16_t>(static_cast<int>(rng() % (2 * range + 1)) - range);
      }
      const DCTPlaneBlocks& luma = c.plane(0);
      for (int i = 0; i < luma.perRow * luma.rows; ++i) inst->motionBlocks[i].refSelect = percent(30) ? 1 : 0;
      const std::vector<DCTBlockStruct> startRecords(inst->blockRecords, inst->blockRecords + count);
      std::vector<DCTBlockStruct> expectedRecords = startRecords;
      const std::vector<uint8_t> expected = ReferenceDC(c, expectedRecords);
      EXPECT_GT(expected.size(), 4u) << k.name;

      // Both roads to the DCs: read from the level blocks, and handed on by
      // the planes' coders (whose array holds a stale value wherever they
      // leave no DC).
      for (const bool handedOn : {false, true}) {
        std::copy(startRecords.begin(), startRecords.end(), inst->blockRecords);
        // The instance's own DC room, as CodeBlocks hands it on.
        int16_t* dcs = handedOn ? inst->blockDCs : nullptr;
        if (handedOn) {
          ASSERT_GE(inst->blockDCCount, count) << k.name;
          std::fill(dcs, dcs + count, int16_t{0x5A5A});
          std::vector<uint8_t> decisions(kACDecisionBufferBytes);
          for (int plane = 0; plane < 3; ++plane) {
            CodecBitStream out{0, 0, decisions.data()};
            ASSERT_EQ(Encode_AC(inst, plane, 1, &out, dcs), 0) << k.name;
          }
        }
        std::vector<uint8_t> bytes(1 << 16, 0);
        CodecBitStream stream{0, 0, bytes.data()};
        ASSERT_EQ(Encode_DC(inst, inst->blockRecords, &stream, bytes.data() + bytes.size(), dcs), 0)
            << k.name;
        bytes.resize(static_cast<size_t>(stream.bytePos));
        EXPECT_EQ(bytes, expected) << k.name << " trial " << trial << " handed on " << handedOn;
        for (int i = 0; i < count; ++i) {
          ASSERT_EQ(c.rec(i).dcValue, expectedRecords[static_cast<size_t>(i)].dcValue)
              << k.name << " trial " << trial << " handed on " << handedOn << " block " << i;
        }
      }
    }
  }
}

// A whole 1920x1088 frame (under the sanitizers in the test build) in the
// arena the compressor set-up asks for: the frame's work streams are part
// of its peak.
class FullFrameTest : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(FullFrameTest, CodedFrameFitsTheArena) {
  const auto [colorFormat, frameType] = GetParam();
  Coder c(1920, 1088, colorFormat, frameType);
  ASSERT_TRUE(c.ok());
  RealisticFrame(c, 1, 0.4, 0.12);
  c.FillFreeMemory(0xA5);
  std::vector<uint8_t> out;
  const int result = c.Code(&out);
  ASSERT_LT(result, kCodecOverflow);
  EXPECT_GT(result, 1000);
  SplitChunks(c.inst(), out, frameType);
  EXPECT_EQ(c.arena()->refusedCount, 0);
  EXPECT_EQ(c.inst()->frameAllocFailed, 0);
  EXPECT_LE(CodecArenaPeakBytes(c.arena()), c.arenaBytes());
}

INSTANTIATE_TEST_SUITE_P(Formats, FullFrameTest,
                         ::testing::Values(std::make_pair(0, kFrameI), std::make_pair(0, kFrameP),
                                           std::make_pair(1, kFrameI), std::make_pair(1, kFrameP)),
                         [](const ::testing::TestParamInfo<std::pair<int, int>>& info) {
                           return std::string(info.param.first == 1 ? "422" : "420") +
                                  (info.param.second == kFrameI ? "_I" : "_P");
                         });

}  // namespace
