/*
 * Checks the quad-tree coding of byte maps: exact bytes for small maps, round trips through
 * QuadTreeEncode and QuadTreeDecode, and the refusal of damaged input. Encode wraps the encoder
 * and trims its output to the returned length, and RandomMap supplies maps of 0s and 1s. The
 * decoder returns the number of bytes it consumed, or 0 for a refused chunk, so a round trip must
 * consume exactly the chunk's size. The coder state is optional, and where one is carried between
 * calls the two sides must handle the same chunks in the same order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codec/chunk_coder.h"
#include "codec/codec_arena.h"
#include "codec/codec_instance.h"
#include "codec/entropy_kernels.h"
#include "codec/entropy_golden.h"

namespace {

std::vector<uint8_t> Encode(_CodecInstanceStruct* instance, std::vector<uint8_t> map, int width, int height,
                            int step = 1, CodecACState* state = nullptr, int mode = 0) {
  std::vector<uint8_t> out(static_cast<size_t>(width * height) + 16);
  const int written =
      QuadTreeEncode(instance, map.data(), width, height, step, out.data(), 7, state, mode);
  out.resize(static_cast<size_t>(written));
  if (state != nullptr) {
    EXPECT_EQ(state->chunkBytes[7], written);
  }
  return out;
}

std::vector<uint8_t> RandomMap(std::mt19937& rng, int elements, double density) {
  std::bernoulli_distribution set(density);
  std::vector<uint8_t> map(static_cast<size_t>(elements));
  for (auto& v : map) v = set(rng) ? 1 : 0;
  return map;
}

// Each of the four empty quadrants costs a single 0 bit whatever its size, so both maps give the
// same bytes. The 0x80 in the second byte marks a chunk stored raw.
TEST(QuadTree, AllZeroMapIsFourBitsStoredRaw) {
  EXPECT_EQ(Encode(nullptr, std::vector<uint8_t>(16, 0), 4, 4),
            std::vector<uint8_t>({0x01, 0x80, 0x00, 0x00}));
  EXPECT_EQ(Encode(nullptr, std::vector<uint8_t>(64 * 40, 0), 64, 40),
            std::vector<uint8_t>({0x01, 0x80, 0x00, 0x00}));
}

// A side of 3 splits into 1 and 2. Bits fill each byte from the lowest up, so 1 0 1 0 1 1 0 1
// makes 0xB5 and the remaining 1 0 makes 0x01.
TEST(QuadTree, ThreeByThreeLayout) {
  // Quadrants 1x1, 2x1, 1x2 element by element, then the 2x2 one with a
  // presence bit and its four elements:
  // 1 | 0 1 | 0 1 | 1, 0 1 1 0 -> bits 1010110110 -> B5 01.
  const std::vector<uint8_t> map = {1, 0, 1,
                                    0, 0, 1,
                                    1, 1, 0};
  EXPECT_EQ(Encode(nullptr, map, 3, 3), std::vector<uint8_t>({0x01, 0x80, 0xB5, 0x01}));
  // An empty 2x2 quadrant is a single 0 bit.
  const std::vector<uint8_t> top = {1, 1, 1,
                                    0, 0, 0,
                                    0, 0, 0};
  // 1 | 1 1 | 0 0 | 0 -> 0x07.
  EXPECT_EQ(Encode(nullptr, top, 3, 3), std::vector<uint8_t>({0x01, 0x80, 0x07, 0x00}));
}

TEST(QuadTree, RandomMapsRoundTrip) {
  std::mt19937 rng(42);
  auto state = std::make_unique<CodecACState>();
  std::memset(state.get(), 0, sizeof(CodecACState));
  const int shapes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {5, 3}, {16, 16}, {45, 30}, {120, 68}, {240, 135}};
  for (const auto& shape : shapes) {
    for (double density : {0.0, 0.01, 0.2, 0.7, 1.0}) {
      for (int step : {1, 3}) {
        const int w = shape[0], h = shape[1];
        std::vector<uint8_t> map = RandomMap(rng, w * h * step, density);
        const std::vector<uint8_t> chunk = Encode(nullptr, map, w, h, step, state.get(), 0);
        // 0xCC is neither 0 nor 1, so an element the decoder leaves unwritten fails the
        // comparison. Only every step-th element is compared, since those in between are not part
        // of the coded map.
        std::vector<uint8_t> back(map.size(), 0xCC);
        const int consumed = QuadTreeDecode(nullptr, back.data(), w, h, step, chunk.data(),
                                            chunk.data() + chunk.size(), 7, state.get(), 0);
        ASSERT_EQ(consumed, static_cast<int>(chunk.size())) << w << "x" << h << " " << density;
        for (size_t i = 0; i < map.size(); i += static_cast<size_t>(step)) {
          ASSERT_EQ(back[i], map[i]) << w << "x" << h << " " << density << " at " << i;
        }
      }
    }
  }
}

TEST(QuadTree, PersistentContextsCarryOverAndStayInStep) {
  std::mt19937 rng(6);
  // Encoder and decoder get a state each, both zeroed, and keep it over all four frames with mode
  // 1. If one side adapted differently, a later frame would no longer decode to its map.
  auto enc = std::make_unique<CodecACState>();
  auto dec = std::make_unique<CodecACState>();
  std::memset(enc.get(), 0, sizeof(CodecACState));
  std::memset(dec.get(), 0, sizeof(CodecACState));
  for (int frame = 0; frame < 4; ++frame) {
    const std::vector<uint8_t> map = RandomMap(rng, 200 * 100, 0.05);
    const std::vector<uint8_t> chunk = Encode(nullptr, map, 200, 100, 1, enc.get(), 1);
    // The raw flag must be clear here, because raw bits would not put the carried contexts to the
    // test.
    ASSERT_FALSE(chunk[1] & 0x80) << "a sparse map codes";
    std::vector<uint8_t> back(map.size());
    ASSERT_EQ(QuadTreeDecode(nullptr, back.data(), 200, 100, 1, chunk.data(), chunk.data() + chunk.size(), 7,
                             dec.get(), 1),
              static_cast<int>(chunk.size()));
    ASSERT_EQ(back, map) << frame;
  }
}

TEST(QuadTree, UsesTheInstanceArena) {
  const int bytes = 1 << 20;
  // The arena is set up on this memory, so the vector must neither be resized nor freed while the
  // instance uses it.
  std::vector<uint8_t> block(bytes);
  CodecMemoryArena* arena = CodecInitMemory(block.data(), bytes);
  ASSERT_NE(arena, nullptr);
  auto instance = std::make_unique<_CodecInstanceStruct>();
  instance->arena = arena;
  std::mt19937 rng(3);
  const std::vector<uint8_t> map = RandomMap(rng, 100 * 50, 0.1);
  const std::vector<uint8_t> chunk = Encode(instance.get(), map, 100, 50);
  std::vector<uint8_t> back(map.size());
  EXPECT_EQ(QuadTreeDecode(instance.get(), back.data(), 100, 50, 1, chunk.data(), chunk.data() + chunk.size(), 7,
                           nullptr, 0),
            static_cast<int>(chunk.size()));
  EXPECT_EQ(back, map);
  EXPECT_EQ(CodecArenaBytesInUse(arena), 0) << "work buffers are returned";
}

TEST(QuadTree, MalformedChunksAreRefused) {
  std::mt19937 rng(5);
  const std::vector<uint8_t> map = RandomMap(rng, 64 * 64, 0.03);
  const std::vector<uint8_t> chunk = Encode(nullptr, map, 64, 64);
  std::vector<uint8_t> back(map.size());
  // Cut short: exact-size copies, so an over-read trips the sanitizer.
  for (size_t cut : {size_t{1}, size_t{4}, chunk.size() - 1}) {
    std::vector<uint8_t> part(chunk.begin(), chunk.begin() + static_cast<long>(cut));
    EXPECT_EQ(QuadTreeDecode(nullptr, back.data(), 64, 64, 1, part.data(), part.data() + part.size(), 7, nullptr, 0), 0)
        << cut;
  }
  // A chunk too short for the map it is said to describe.
  const std::vector<uint8_t> small = Encode(nullptr, RandomMap(rng, 16, 1.0), 4, 4);
  EXPECT_EQ(QuadTreeDecode(nullptr, back.data(), 64, 64, 1, small.data(), small.data() + small.size(), 7, nullptr, 0), 0);
  // Bad arguments.
  EXPECT_EQ(QuadTreeDecode(nullptr, back.data(), 64, 64, 1, chunk.data(), chunk.data() + chunk.size(), 63, nullptr, 0), 0);
  EXPECT_EQ(QuadTreeDecode(nullptr, back.data(), -1, 64, 1, chunk.data(), chunk.data() + chunk.size(), 7, nullptr, 0), 0);
}

TEST(QuadTree, OversizedBitStringGivesOverflowValue) {
  // 800 x 800 set elements need about 106,000 bytes of bits.
  std::vector<uint8_t> map(800 * 800, 1);
  // Sixteen bytes cannot hold the bit string, so the encoder has to give up before it writes the
  // payload. The 700000 it returns is a signal and not a length.
  std::vector<uint8_t> out(16);
  EXPECT_EQ(QuadTreeEncode(nullptr, map.data(), 800, 800, 1, out.data(), 7, nullptr, 0), 700000);
}

TEST(QuadTree, MatchesIndependentModel) {
  const auto cases = ReadGolden(GoldenPath(), "quad");
  // Requiring five cases keeps an empty list from passing unnoticed. Each case's name starts with
  // the map's width and height, as in 64x40, which the loop parses to call the encoder.
  ASSERT_GE(cases.size(), 5u);
  for (const GoldenCase& c : cases) {
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(c.name.c_str(), "%dx%d", &w, &h), 2);
    EXPECT_EQ(Encode(nullptr, c.input, w, h), c.output) << c.name;
  }
}

}  // namespace
