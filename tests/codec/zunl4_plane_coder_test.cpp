// The ZUNL4 region map and plane coder: the reader rebuilds the writer's
// map for activity planes of every size up to 4096x2160, and the plane
// decoder rebuilds exactly the coder's reconstruction and block marks.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "codec/arena_instance.h"
#include "codec/codec_instance.h"
#include "codec/dct_block.h"
#include "codec/zunl4_plane_coder.h"
#include "codec/zunl4_region_map.h"

namespace {

// A residual with calm and busy areas: the prediction is a smooth ramp,
// the source adds noise of a random strength in random rectangles.
struct PlanePair {
  // Both planes are stored row by row without padding, so the stride equals width.
  int width, height;
  std::vector<uint8_t> source, prediction;
};

// The result depends on the size and seed alone, so a failing case can be repeated and two calls
// with one seed give identical planes.
PlanePair MakePlanes(int width, int height, uint32_t seed) {
  std::mt19937 rng(seed);
  PlanePair p{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height),
              std::vector<uint8_t>(static_cast<size_t>(width) * height)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Values stay in 60..179 and wrap: x = 10, y = 5 gives 100, while x = 40, y = 0 falls back
      // to 60.
      p.prediction[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(60 + (x * 3 + y * 2) % 120);
    }
  }
  p.source = p.prediction;
  // Zero areas is a valid draw; the source then equals the prediction and the whole residual is
  // zero.
  const int areas = std::uniform_int_distribution<int>(0, 12)(rng);
  for (int a = 0; a < areas; ++a) {
    const int x0 = std::uniform_int_distribution<int>(0, width - 1)(rng);
    const int y0 = std::uniform_int_distribution<int>(0, height - 1)(rng);
    const int w = std::uniform_int_distribution<int>(1, std::max(1, width / 2))(rng);
    const int h = std::uniform_int_distribution<int>(1, std::max(1, height / 2))(rng);
    // Areas 0, 3, 6 and 9 get noise of at most 4, the others up to 60, so quiet and busy regions
    // can sit side by side.
    const int amplitude = std::uniform_int_distribution<int>(1, a % 3 == 0 ? 4 : 60)(rng);
    std::uniform_int_distribution<int> noise(-amplitude, amplitude);
    for (int y = y0; y < std::min(height, y0 + h); ++y) {
      for (int x = x0; x < std::min(width, x0 + w); ++x) {
        uint8_t& s = p.source[static_cast<size_t>(y) * width + x];
        // Noise is added to what is already there. One area alone stays within 0..239, but
        // overlapping areas can add up past either end and would wrap without the clamp.
        s = static_cast<uint8_t>(std::clamp(s + noise(rng), 0, 255));
      }
    }
  }
  return p;
}

// Just the fields the map decision reads.
std::unique_ptr<_CodecInstanceStruct> BareInstance(int width, int height, int colorFormat,
                                                   std::vector<uint8_t>* blockMap, uint32_t seed) {
  auto inst = std::make_unique<_CodecInstanceStruct>();
  inst->width = width;
  inst->height = height;
  inst->colorFormat = colorFormat;
  // One byte per 16x16 macroblock, with 3 as the normal state. About one in twenty becomes 1
  // (refreshed) and one in twenty 0.
  blockMap->assign(static_cast<size_t>(width / 16) * (height / 16), 3);
  std::mt19937 rng(seed);
  for (auto& e : *blockMap) {
    const int r = std::uniform_int_distribution<int>(0, 19)(rng);
    if (r == 0) e = 1;
    if (r == 1) e = 0;
  }
  // The instance only borrows the vector's storage: the caller must keep the vector alive and must
  // not resize it while the instance is in use.
  inst->blockMap = blockMap->data();
  return inst;
}

struct MapCase {
  int lumaWidth, lumaHeight, colorFormat;
};

}  // namespace

TEST(Zunl4RegionMap, ReaderRebuildsTheWritersMap) {
  const MapCase cases[] = {{4096, 2160, 0}, {4096, 2160, 1}, {1920, 1088, 0}, {720, 480, 1},
                           {176, 144, 0},   {32, 16, 0},     {3840, 2160, 1}, {1440, 1088, 0}};
  uint32_t seed = 1;
  for (const MapCase& c : cases) {
    std::vector<uint8_t> blockMap;
    auto inst = BareInstance(c.lumaWidth, c.lumaHeight, c.colorFormat, &blockMap, seed);
    // Each row is width, height and the luma flag. Chroma has half the width, and half the height
    // only in format 0: 1920 x 1088 gives 960 x 544.
    const int planes[2][3] = {{c.lumaWidth, c.lumaHeight, 1},
                              {c.lumaWidth / 2, c.colorFormat == 0 ? c.lumaHeight / 2 : c.lumaHeight, 0}};
    for (const auto& pl : planes) {
      for (int budget : {-50, 0, 3000, 61440}) {
        const PlanePair p = MakePlanes(pl[0], pl[1], ++seed);
        const size_t mapBytes = static_cast<size_t>(pl[0] / 8) * (pl[1] / 8);
        // The two fills differ, so an entry that either side leaves unwritten shows up as a
        // mismatch in the comparison below.
        std::vector<uint8_t> written(mapBytes, 0xEE), read(mapBytes, 0xDD);
        std::vector<uint8_t> stream(1 << 21);
        // The writer's limit is counted in bits, hence the factor 8.
        Zunl4BitWriter w{stream.data(), 8LL * static_cast<int64_t>(stream.size()), 0};
        CodeResidual_ZUNL4_Z_Rang_Store(inst.get(), written.data(), p.source.data(), p.prediction.data(), &w, budget,
                                        pl[0], pl[1], pl[2]);
        // The reader's limit is the exact number of bits written, so a map that needs one bit more
        // cannot pass unnoticed.
        Zunl4BitReader r{stream.data(), w.position, 0, false};
        ASSERT_TRUE(CodeResidual_ZUNL4_Z_Rang_Restore(read.data(), &r, pl[0], pl[1]));
        ASSERT_EQ(read, written) << pl[0] << "x" << pl[1] << " budget " << budget;
        // The plane coder puts further fields directly behind the map, so the reader must stop on
        // the very bit where the writer stopped.
        EXPECT_EQ(r.position, w.position);
        // Every 8x8 block lies in exactly one region.
        std::vector<int> cover(mapBytes, 0);
        const int columns = pl[0] / 8;
        for (size_t i = 0; i < mapBytes; ++i) {
          // Zero means that no region has its top-left corner at this block; the block belongs to
          // a region that starts elsewhere.
          if (written[i] == 0) continue;
          // The top bit is the skip flag and the lower seven bits hold the level.
          const int level = written[i] & 0x7F;
          ASSERT_GE(level, 3);
          ASSERT_LE(level, 10);
          const int bx = static_cast<int>(i) % columns, by = static_cast<int>(i) / columns;
          // The region's side in 8x8 blocks: level 3 gives 1, level 5 gives 4, level 10 gives 128,
          // which is 1024 pixels.
          const int span = 1 << (level - 3);
          // Regions may reach past the right and bottom edges, so the count is clipped to the
          // plane. A level-10 region on a 720 x 480 plane covers 90 x 60 blocks.
          for (int y = by; y < std::min(by + span, pl[1] / 8); ++y) {
            for (int x = bx; x < std::min(bx + span, columns); ++x) ++cover[static_cast<size_t>(y) * columns + x];
          }
        }
        // A count of 0 would be a gap and 2 an overlap.
        for (int n : cover) ASSERT_EQ(n, 1);
      }
    }
  }
}

TEST(Zunl4RegionMap, AZeroResidualIsOneSkippedRegionPerTile) {
  std::vector<uint8_t> blockMap;
  // This block map holds some refreshed macroblocks too; with no residual they must not force a
  // split.
  auto inst = BareInstance(720, 480, 0, &blockMap, 3);
  std::vector<uint8_t> plane(720 * 480, 77);
  std::vector<uint8_t> map(90 * 60);
  std::vector<uint8_t> stream(64);
  Zunl4BitWriter w{stream.data(), 8 * 64, 0};
  CodeResidual_ZUNL4_Z_Rang_Store(inst.get(), map.data(), plane.data(), plane.data(), &w, 1000, 720, 480, 1);
  // Two level fields, then at level 10: r = 1 over 0..1 and s = 1 over 0..1.
  EXPECT_EQ(w.position, 3 + 3 + 1 + 1);
  // 0x8A is the skip flag 0x80 plus level 10. The plane fits into one 1024-pixel tile, so this is
  // the only region.
  EXPECT_EQ(map[0], 0x8A);
  for (size_t i = 1; i < map.size(); ++i) ASSERT_EQ(map[i], 0) << i;
}

// A luma block refreshed in this frame keeps its residual at level 3 and
// is skipped only when it has none.
TEST(Zunl4RegionMap, RefreshedBlocksAreNeverThinnedNorCodedCoarsely) {
  std::vector<uint8_t> blockMap;
  auto inst = BareInstance(256, 256, 0, &blockMap, 5);
  std::fill(blockMap.begin(), blockMap.end(), 3);
  // The block map runs down the columns: the index is column * 16 rows + row, here 87. The region
  // map checked below runs along the rows instead.
  blockMap[5 * 16 + 7] = 1;  // column 5, row 7
  blockMap[9 * 16 + 2] = 1;  // column 9, row 2: no residual there
  PlanePair p = MakePlanes(256, 256, 9);
  // Only the ramp is wanted from MakePlanes; its noise is dropped so that the residual is known
  // everywhere.
  p.source = p.prediction;
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      if (x / 16 == 9 && y / 16 == 2) continue;
      // A residual of 1 everywhere outside the quiet macroblock; the prediction never exceeds 179,
      // so the addition cannot wrap.
      p.source[static_cast<size_t>(y) * 256 + x] = static_cast<uint8_t>(p.prediction[static_cast<size_t>(y) * 256 + x] + 1);
    }
  }
  std::vector<uint8_t> map(32 * 32);
  std::vector<uint8_t> stream(1 << 16);
  Zunl4BitWriter w{stream.data(), 8LL << 16, 0};
  CodeResidual_ZUNL4_Z_Rang_Store(inst.get(), map.data(), p.source.data(), p.prediction.data(), &w, 0, 256, 256, 1);
  // The refreshed block with residual: four level-3 regions.
  for (int by = 14; by < 16; ++by) {
    for (int bx = 10; bx < 12; ++bx) EXPECT_EQ(map[static_cast<size_t>(by) * 32 + bx], 3) << bx << "," << by;
  }
  // The refreshed block without residual: a skipped region.
  const uint8_t quiet = map[static_cast<size_t>(4) * 32 + 18];
  // Only the skip flag is checked; the level of the region is left open. The nonzero byte also
  // shows that a region starts here.
  EXPECT_NE(quiet & 0x80, 0);
}

// With every macroblock refreshed no block may be thinned: the passes
// still end, and the map still round-trips.
TEST(Zunl4RegionMap, AllRefreshedBlocksStillEnd) {
  std::vector<uint8_t> blockMap;
  auto inst = BareInstance(720, 480, 0, &blockMap, 8);
  std::fill(blockMap.begin(), blockMap.end(), 1);
  const PlanePair p = MakePlanes(720, 480, 21);
  std::vector<uint8_t> written(90 * 60), read(90 * 60);
  std::vector<uint8_t> stream(1 << 20);
  Zunl4BitWriter w{stream.data(), 8LL << 20, 0};
  CodeResidual_ZUNL4_Z_Rang_Store(inst.get(), written.data(), p.source.data(), p.prediction.data(), &w, 0, 720, 480,
                                  1);
  Zunl4BitReader r{stream.data(), w.position, 0, false};
  ASSERT_TRUE(CodeResidual_ZUNL4_Z_Rang_Restore(read.data(), &r, 720, 480));
  EXPECT_EQ(read, written);
}

namespace {

// Everything one coding and decoding pass leaves behind. The two int fields are the byte counts
// returned by the coder and the decoder, and agree when the plane was decoded whole.
struct PlaneRun {
  std::vector<uint8_t> stream;
  int written = 0;
  std::vector<uint8_t> encoded, decoded;
  std::vector<uint8_t> encoderMarks, decoderMarks;
  int read = 0;
};

// Picks the first byte of each block record, which is where the mark lies. The records are
// addressed as raw bytes, so the step is sizeof(DCTBlockStruct).
std::vector<uint8_t> Marks(const uint8_t* records, int blocks) {
  std::vector<uint8_t> m(static_cast<size_t>(blocks));
  for (int i = 0; i < blocks; ++i) m[static_cast<size_t>(i)] = records[static_cast<size_t>(i) * sizeof(DCTBlockStruct)];
  return m;
}

PlaneRun CodeAndDecode(_CodecInstanceStruct* enc, _CodecInstanceStruct* dec, const PlanePair& p, int budget, int luma) {
  PlaneRun run;
  const int blocks = (p.width / 8) * (p.height / 8);
  run.stream.assign(200000, 0);
  // The coder works in place: the buffer goes in as the prediction and comes out as its
  // reconstruction. The decoder must start from the same samples, or the planes could not match.
  run.encoded = p.prediction;
  // The coder's records start as 0x55 and the decoder's as 0x66, so a mark that both fail to write
  // still differs. The luma records serve for chroma planes as well.
  std::fill_n(enc->blockRecordsY, blocks * sizeof(DCTBlockStruct), 0x55);
  run.written = CodeResidual_ZUNL4_Z(enc, p.source.data(), run.encoded.data(), run.stream.data(),
                                     static_cast<int>(run.stream.size()), budget, p.width, p.height, luma,
                                     enc->blockRecordsY);
  run.encoderMarks = Marks(enc->blockRecordsY, blocks);
  run.decoded = p.prediction;
  std::fill_n(dec->blockRecordsY, blocks * sizeof(DCTBlockStruct), 0x66);
  // The end pointer is the end of the written bytes, not of the 200000-byte buffer, so the decoder
  // has to manage with what the coder reported.
  run.read = DecodeResidual_ZUNL4_Z(dec, run.decoded.data(), run.stream.data(), run.stream.data() + run.written,
                                    p.width, p.height, dec->blockRecordsY);
  run.decoderMarks = Marks(dec->blockRecordsY, blocks);
  return run;
}

// The last-plane field K, read behind the map.
int LastPlane(const PlaneRun& run, int width, int height) {
  std::vector<uint8_t> map(static_cast<size_t>(width / 8) * (height / 8));
  // The map starts behind the two-byte word at the front. A plane of only that word has no map, so
  // callers need written > 2.
  Zunl4BitReader r{run.stream.data() + 2, 8LL * (run.written - 2), 0, false};
  // Restoring the map is also what moves the reader to K; the map itself is not used.
  EXPECT_TRUE(CodeResidual_ZUNL4_Z_Rang_Restore(map.data(), &r, width, height));
  int K = 0;
  // Six bits, lowest first, so K lies in 0..63: the bits 1, 0, 1, 0, 0, 0 give 5.
  for (int i = 0; i < 6; ++i) K |= r.Get() << i;
  return K;
}

}  // namespace

TEST(Zunl4PlaneCoder, DecoderRebuildsTheCodersPlaneAndMarks) {
  // Two separate instances, large enough for the biggest plane below, so the decoder can get its
  // knowledge only from the stream and the prediction.
  ArenaInstance encoder(1920, 1088, 0);
  ArenaInstance decoder(1920, 1088, 0);
  ASSERT_NE(encoder.get(), nullptr);
  ASSERT_NE(decoder.get(), nullptr);
  std::fill_n(encoder.get()->blockMap, (1920 / 16) * (1088 / 16), 3);
  // Besides whole luma and both kinds of chroma plane, 24 x 40 is no multiple of 16 and 8 x 8 is a
  // single block.
  const int sizes[][3] = {{1920, 1088, 1}, {960, 544, 0}, {960, 1088, 0}, {720, 480, 1}, {24, 40, 0}, {8, 8, 1}};
  uint32_t seed = 100;
  for (const auto& s : sizes) {
    for (int budget : {-10, 0, 500, 8000, 61440, 100000}) {
      const PlanePair p = MakePlanes(s[0], s[1], ++seed);
      const PlaneRun run = CodeAndDecode(encoder.get(), decoder.get(), p, budget, s[2]);
      ASSERT_GE(run.written, 2);
      // The leading word plus at most 0x7FFF units of two bytes, 65536 bytes in all, well inside
      // the stream buffer.
      ASSERT_LE(run.written, 2 + 2 * 0x7FFF);
      EXPECT_EQ(run.read, run.written) << s[0] << "x" << s[1] << " budget " << budget;
      EXPECT_TRUE(run.decoded == run.encoded) << s[0] << "x" << s[1] << " budget " << budget;
      EXPECT_EQ(run.decoderMarks, run.encoderMarks);
      // Below 8000 the bound is not checked, because the map and the DC plane are sent even at
      // budget 0 and can exceed a small budget.
      if (budget >= 8000 && run.written > 2) {
        // The first 2 is the leading word, the second is slack at the end: a budget of 8000 allows
        // at most 8004 bytes if the cap is not lower.
        EXPECT_LE(run.written, std::min(budget, kZunl4PlaneByteCap) + 2 + 2) << "the rewind keeps the budget";
      }
    }
  }
}

TEST(Zunl4PlaneCoder, CodingBringsThePlaneCloserToTheSource) {
  ArenaInstance encoder(720, 480, 0);
  ArenaInstance decoder(720, 480, 0);
  std::fill_n(encoder.get()->blockMap, 45 * 30, 3);
  const PlanePair p = MakePlanes(720, 480, 42);
  const PlaneRun run = CodeAndDecode(encoder.get(), decoder.get(), p, 40000, 1);
  // Sum of absolute differences from the source over the whole plane.
  auto error = [&](const std::vector<uint8_t>& plane) {
    long long e = 0;
    for (size_t i = 0; i < plane.size(); ++i) e += std::abs(plane[i] - p.source[i]);
    return e;
  };
  // The seed must give a residual that is not zero, since 0 < 0 would fail here.
  EXPECT_LT(error(run.encoded), error(p.prediction) * 3 / 4);
}

TEST(Zunl4PlaneCoder, AnAllSkippedPlaneWritesTheEmptyWord) {
  ArenaInstance encoder(352, 288, 0);
  ArenaInstance decoder(352, 288, 0);
  PlanePair p = MakePlanes(352, 288, 8);
  p.source = p.prediction;
  const PlaneRun run = CodeAndDecode(encoder.get(), decoder.get(), p, 5000, 1);
  ASSERT_EQ(run.written, 2);
  EXPECT_EQ(run.stream[0], 0x00);
  // Read as a little-endian word the two bytes are 0x8000: only the top bit is set, and neither
  // map nor coefficients follow.
  EXPECT_EQ(run.stream[1], 0x80);
  // Two bytes consumed counts as success; a failed decode returns 0.
  EXPECT_EQ(run.read, 2);
  EXPECT_EQ(run.encoded, p.prediction);
  EXPECT_EQ(run.decoded, p.prediction);
  // The records were filled with 0x55 beforehand, so zeros prove that the coder clears the marks
  // even when it sends nothing.
  for (uint8_t m : run.encoderMarks) ASSERT_EQ(m, 0);
  EXPECT_EQ(run.decoderMarks, run.encoderMarks);
}

TEST(Zunl4PlaneCoder, BudgetZeroSendsTheDCPlaneAlone) {
  ArenaInstance encoder(352, 288, 0);
  ArenaInstance decoder(352, 288, 0);
  std::fill_n(encoder.get()->blockMap, 22 * 18, 3);
  for (int budget : {0, -100}) {
    const PlanePair p = MakePlanes(352, 288, 11);
    const PlaneRun run = CodeAndDecode(encoder.get(), decoder.get(), p, budget, 1);
    // Even a negative budget yields more than the empty word: the map and the DC plane still go
    // out.
    ASSERT_GT(run.written, 2);
    EXPECT_EQ(LastPlane(run, 352, 288), 0);
    EXPECT_EQ(run.decoded, run.encoded);
  }
  // Seed 11 again gives the same planes, so the larger K below comes from the budget alone.
  const PlanePair p = MakePlanes(352, 288, 11);
  const PlaneRun rich = CodeAndDecode(encoder.get(), decoder.get(), p, 61440, 1);
  EXPECT_GT(LastPlane(rich, 352, 288), 0);
}

// Every byte of a real plane damaged in turn, and the plane cut at every
// length: the decoder fails or decodes, but never reads past the end
// (ASan watches the exactly sized copy).
TEST(Zunl4PlaneCoder, DamagedPlanesFailWithoutStrayAccess) {
  ArenaInstance encoder(176, 144, 0);
  ArenaInstance decoder(176, 144, 0);
  std::fill_n(encoder.get()->blockMap, 11 * 9, 3);
  const PlanePair p = MakePlanes(176, 144, 12);
  const PlaneRun run = CodeAndDecode(encoder.get(), decoder.get(), p, 3000, 1);
  ASSERT_GT(run.written, 20);
  std::mt19937 rng(3);
  for (int cut = 0; cut <= run.written; ++cut) {
    // The copy ends exactly at the cut, so a read one byte too far leaves the allocation; at cut 0
    // the vector is empty.
    std::vector<uint8_t> data(run.stream.begin(), run.stream.begin() + cut);
    // Decoding changes the plane in place, so each attempt needs a fresh prediction. The decoder
    // instance is reused on purpose across failed attempts.
    std::vector<uint8_t> plane = p.prediction;
    const int read = DecodeResidual_ZUNL4_Z(decoder.get(), plane.data(), data.data(), data.data() + data.size(), 176,
                                            144, decoder.get()->blockRecordsY);
    if (cut < run.written) {
      // Losing even the last byte must be reported as 0. The uncut stream is decoded as well, but
      // its result is not compared here.
      EXPECT_EQ(read, 0) << cut;
    }
  }
  for (int i = 0; i < run.written; ++i) {
    for (int flip = 0; flip < 3; ++flip) {
      std::vector<uint8_t> data(run.stream.begin(), run.stream.begin() + run.written);
      // Flips one random bit of byte i; the three tries may hit the same bit.
      data[static_cast<size_t>(i)] ^= static_cast<uint8_t>(1u << std::uniform_int_distribution<int>(0, 7)(rng));
      std::vector<uint8_t> plane = p.prediction;
      const int read = DecodeResidual_ZUNL4_Z(decoder.get(), plane.data(), data.data(), data.data() + data.size(),
                                              176, 144, decoder.get()->blockRecordsY);
      // A damaged plane can still be decodable, so the only demand is that the decoder claims no
      // more bytes than it was given.
      EXPECT_LE(read, static_cast<int>(data.size()));
    }
  }
}
