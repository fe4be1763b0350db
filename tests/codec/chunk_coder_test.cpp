/*
 * Checks the chunk format by storing data and reading it back, then by comparing the coder's bytes
 * with recorded model output. A chunk opens with a little-endian 16-bit word: the low 15 bits
 * count byte pairs, the top bit marks data stored raw. Store and Load wrap the two directions, and
 * Load handles raw chunks itself, so the arithmetic decoder sees just the coded ones. In mode 1
 * the statistics live in a store that encoder and decoder each keep, and both must see the same
 * chunks in the same order to stay in step.
 */
#include "codec/chunk_coder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "codec/entropy_golden.h"
#include "codec/entropy_kernels.h"

namespace {

std::vector<uint8_t> Bytes(std::mt19937& rng, int n, int kind) {
  std::vector<uint8_t> data(static_cast<size_t>(n));
  // Gives 0 with probability 0.6, 1 with 0.24 and so on: uneven enough to compress, yet not
  // constant.
  std::geometric_distribution<int> skew(0.6);
  for (auto& b : data) {
    switch (kind) {
      case 0: b = static_cast<uint8_t>(rng()); break;                     // random
      // The cap keeps a rare large draw from wrapping round in the cast to a byte.
      case 1: b = static_cast<uint8_t>(std::min(255, skew(rng))); break;  // skewed
      default: b = 0; break;                                              // all zero
    }
  }
  return data;
}

// Stores data as chunk id 3; returns the chunk bytes.
std::vector<uint8_t> Store(CodecACState* state, std::vector<uint8_t> data, int mode) {
  // The length is taken before the extra byte goes on, so that byte is not counted as data. Being
  // non-zero, it also shows whether the writer really cleared the padding.
  const int n = static_cast<int>(data.size());
  data.push_back(0xEE);  // the writer zeroes the byte behind odd data
  std::vector<uint8_t> out(static_cast<size_t>(n) + 4);
  const int written = StoreACChunk(state, 3, data.data(), n, out.data(), mode);
  // The raw form is the upper limit: two bytes of size word, the data, and one padding byte when n
  // is odd.
  EXPECT_LE(written, n + 3);
  out.resize(static_cast<size_t>(written));
  if (state != nullptr) {
    EXPECT_EQ(state->chunkBytes[3], written);
  }
  return out;
}

// Reads a stored chunk back into its (even-length) data; consumed bytes out.
std::vector<uint8_t> Load(const std::vector<uint8_t>& chunk, uint8_t* store, int mode, int* consumed) {
  const int word = chunk[0] | (chunk[1] << 8);
  // The bytes 04 80 make the word 0x8004: the raw bit is set and the count is 4 pairs, so n is 8.
  const int n = 2 * (word & 0x7FFF);
  if (word & 0x8000) {
    *consumed = n + 2;
    return std::vector<uint8_t>(chunk.begin() + 2, chunk.begin() + 2 + n);
  }
  // A coded chunk needs the mode it was written with and, in mode 1, a store that has followed the
  // same chunks as the encoder's.
  std::vector<uint8_t> out(static_cast<size_t>(n));
  *consumed = C_ArithmDecode(chunk.data(), chunk.data() + chunk.size(), out.data(), store, mode);
  return out;
}

std::unique_ptr<CodecACState> NewState() {
  auto state = std::make_unique<CodecACState>();
  std::memset(state.get(), 0, sizeof(CodecACState));
  return state;
}

TEST(ChunkCoder, SizeCode) {
  // The size is rounded up to even in place and the number of pairs is returned. Counting pairs
  // frees the top bit of the 16-bit word for the raw flag.
  int n = 13;
  EXPECT_EQ(ProcessACSize(&n), 7);
  EXPECT_EQ(n, 14);
  n = 0;
  EXPECT_EQ(ProcessACSize(&n), 0);
  EXPECT_EQ(DeprocessACSize(7), 14);
}

TEST(ChunkCoder, RandomSkewedAndZeroStringsRoundTrip) {
  std::mt19937 rng(77);
  // The list covers both ends of the coded range: 10 is the shortest even length that is not
  // simply stored raw, and 65534 = 2 x 0x7FFF is the largest the size word can hold. 65533 reaches
  // the same limit by rounding up.
  const int lengths[] = {10, 11, 13, 64, 257, 1000, 4097, 30001, 65533, 65534};
  auto state = NewState();
  for (int kind = 0; kind < 3; ++kind) {
    for (int n : lengths) {
      const std::vector<uint8_t> data = Bytes(rng, n, kind);
      const std::vector<uint8_t> chunk = Store(state.get(), data, 0);
      const int word = chunk[0] | (chunk[1] << 8);
      EXPECT_EQ(word & 0x7FFF, (n + 1) / 2) << n;
      // Skewed data may come out either way, so the form is asserted for the other two kinds
      // alone.
      if (kind == 0) {
        EXPECT_TRUE(word & 0x8000) << "random bytes are stored raw, n=" << n;
      }
      if (kind == 2) {
        EXPECT_FALSE(word & 0x8000) << "zeros are coded, n=" << n;
      }
      int consumed = 0;
      // The chunk was written with a state but is read with a null store: in mode 0 the result
      // must not depend on stored statistics.
      std::vector<uint8_t> back = Load(chunk, nullptr, 0, &consumed);
      // A reader finds the next chunk from this count, so it has to match the written size
      // exactly.
      EXPECT_EQ(consumed, static_cast<int>(chunk.size())) << kind << " " << n;
      ASSERT_EQ(back.size(), static_cast<size_t>(n + (n & 1)));
      if (n & 1) {
        EXPECT_EQ(back.back(), 0) << "padding byte";
      }
      back.resize(static_cast<size_t>(n));
      EXPECT_EQ(back, data) << kind << " " << n;
    }
  }
}

TEST(ChunkCoder, EncodeDecodeAgreeInEveryMode) {
  std::mt19937 rng(5);
  for (int mode : {0, 1, 2}) {
    uint8_t encoderStore[kACStoreBytes] = {};
    uint8_t decoderStore[kACStoreBytes] = {};
    // Several chunks in a row: in mode 1 the statistics carry from one to
    // the next on both sides; in mode 2 the stores are read, never written.
    for (int round = 0; round < 4; ++round) {
      // Lengths of 200, 238, 276 and 314 are all even, so no padding byte is needed and back can
      // have the same size as data.
      std::vector<uint8_t> data = Bytes(rng, 200 + 38 * round, 1);
      // ArithmEncode is called directly here, so the n + 3 limit checked in Store is not relied on
      // for the buffer size.
      std::vector<uint8_t> coded(2 * data.size() + 16);
      const int written = ArithmEncode(data.data(), static_cast<int>(data.size()), coded.data(), encoderStore, mode);
      coded.resize(static_cast<size_t>(written));
      std::vector<uint8_t> back(data.size());
      EXPECT_EQ(C_ArithmDecode(coded.data(), coded.data() + coded.size(), back.data(), decoderStore, mode), written);
      EXPECT_EQ(back, data) << "mode " << mode << " round " << round;
    }
    const uint8_t zeros[kACStoreBytes] = {};
    // Both stores began as zeros, so a difference from zero means the coder wrote to them, which
    // is expected in mode 1 alone.
    EXPECT_EQ(std::memcmp(encoderStore, zeros, sizeof(zeros)) != 0, mode == 1);
    EXPECT_EQ(std::memcmp(decoderStore, zeros, sizeof(zeros)) != 0, mode == 1);
  }
}

TEST(ChunkCoder, ShortAndEmptyChunksAreRaw) {
  std::vector<uint8_t> eight = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<uint8_t> chunk = Store(nullptr, eight, 0);
  ASSERT_EQ(chunk.size(), 10u);
  EXPECT_EQ(chunk[0], 0x04);
  EXPECT_EQ(chunk[1], 0x80);
  EXPECT_EQ(std::vector<uint8_t>(chunk.begin() + 2, chunk.end()), eight);

  EXPECT_EQ(Store(nullptr, {}, 0), std::vector<uint8_t>({0x00, 0x80}));
  // Nine bytes round up to ten: coded, since zeros compress.
  EXPECT_FALSE(Store(nullptr, std::vector<uint8_t>(9, 0), 0)[1] & 0x80);
  // ArithmEncode copies short data without a size word.
  uint8_t out[16];
  // The result counts two bytes for a size word, 8 + 2 = 10, although the data itself starts at
  // out[0].
  EXPECT_EQ(ArithmEncode(eight.data(), 8, out, nullptr, 0), 10);
  EXPECT_EQ(std::memcmp(out, eight.data(), 8), 0);
}

TEST(ChunkCoder, IncompressibleDataStoredRawLeavesStoreUntouched) {
  std::mt19937 rng(11);
  auto state = NewState();
  // A varied pattern in place of zeros, so that clearing the store would show up as a change too.
  for (int i = 0; i < kACStoreBytes; ++i) state->stores[3][i] = static_cast<uint8_t>(i * 7);
  uint8_t before[kACStoreBytes];
  std::memcpy(before, state->stores[3], sizeof(before));
  const std::vector<uint8_t> data = Bytes(rng, 300, 0);
  const std::vector<uint8_t> chunk = Store(state.get(), data, 1);
  EXPECT_EQ(chunk.size(), 302u);
  EXPECT_EQ(chunk[1] & 0x80, 0x80);
  // Load never passes a raw chunk to the decoder, so the reading side's store stays as it was. If
  // the encoder kept statistics from an attempt it then discarded, the two sides would drift apart
  // at the next coded chunk.
  EXPECT_EQ(std::memcmp(before, state->stores[3], sizeof(before)), 0);
  // A coded chunk in mode 1 adapts the store.
  Store(state.get(), std::vector<uint8_t>(300, 0), 1);
  EXPECT_NE(std::memcmp(before, state->stores[3], sizeof(before)), 0);
}

TEST(ChunkCoder, OversizedChunkGivesOverflowValue) {
  std::vector<uint8_t> big(65536, 0);
  uint8_t out[8];
  // 65535 rounds up to 65536, or 32768 pairs, which needs a sixteenth bit. The output buffer has
  // just 8 bytes, so the refusal must come before any payload is written.
  EXPECT_EQ(StoreACChunk(nullptr, 4, big.data(), 65535, out, 0), 700000);
  EXPECT_EQ(StoreACChunk(nullptr, 4, big.data(), 65536, out, 0), 700000);
}

TEST(ChunkCoder, DecoderResults) {
  uint8_t dst[16] = {};
  const uint8_t empty[2] = {0x00, 0x00};
  // An empty chunk is its size word alone, and both forms consume 2 bytes. That leaves 0 free to
  // mean malformed.
  EXPECT_EQ(C_ArithmDecode(empty, empty + 2, dst, nullptr, 0), 2);
  const uint8_t emptyRaw[2] = {0x00, 0x80};
  EXPECT_EQ(C_ArithmDecode(emptyRaw, emptyRaw + 2, dst, nullptr, 0), 2);
  // A coded chunk always takes at least 6 bytes.
  std::vector<uint8_t> zeros(10, 0), coded(32);
  const int written = ArithmEncode(zeros.data(), 10, coded.data(), nullptr, 0);
  EXPECT_GE(written, 6);
  EXPECT_EQ(C_ArithmDecode(coded.data(), coded.data() + written, dst, nullptr, 0), written);
  // The same bytes cut short are malformed.
  EXPECT_EQ(C_ArithmDecode(coded.data(), coded.data() + written - 1, dst, nullptr, 0), 0);
  // One byte is too short even for the size word.
  EXPECT_EQ(C_ArithmDecode(coded.data(), coded.data() + 1, dst, nullptr, 0), 0);
}

TEST(ChunkCoder, TruncatedChunkIsMalformedNotOverRead) {
  std::mt19937 rng(2);
  const std::vector<uint8_t> data = Bytes(rng, 5000, 1);
  const std::vector<uint8_t> chunk = Store(nullptr, data, 0);
  // Guards the premise: the cuts below are meant to hit a coded stream, not raw data.
  ASSERT_FALSE(chunk[1] & 0x80);
  std::vector<uint8_t> out(data.size());
  // The cuts leave the size word alone, one byte of payload, half the chunk, and all but the last
  // byte. The size word still promises 5000 bytes each time, so out keeps its full size.
  for (size_t cut : {size_t{2}, size_t{3}, chunk.size() / 2, chunk.size() - 1}) {
    // Exact-size copy: a read past it trips the address sanitizer.
    std::vector<uint8_t> part(chunk.begin(), chunk.begin() + static_cast<long>(cut));
    EXPECT_EQ(C_ArithmDecode(part.data(), part.data() + part.size(), out.data(), nullptr, 0), 0) << cut;
  }
}

// Slice threads code side by side with nothing shared but constant tables.
TEST(ChunkCoder, ThreadsCodeSideBySide) {
  std::vector<std::thread> threads;
  // One int per thread: each thread writes its own element, so no lock is needed. A vector of bool
  // packs its elements into shared words and would race.
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &ok] {
      std::mt19937 rng(static_cast<unsigned>(t));
      auto state = NewState();
      // Each thread makes this call itself, so set-up may overlap with set-up or coding in the
      // others.
      AC_Init();
      for (int round = 0; round < 20; ++round) {
        const std::vector<uint8_t> data = Bytes(rng, 500 + round, 1);
        const std::vector<uint8_t> chunk = Store(state.get(), data, 0);
        int consumed = 0;
        std::vector<uint8_t> back = Load(chunk, nullptr, 0, &consumed);
        back.resize(data.size());
        // Leaving early keeps this thread's entry at 0, which the comparison after the joins
        // reports.
        if (back != data || consumed != static_cast<int>(chunk.size())) return;
      }
      ok[static_cast<size_t>(t)] = 1;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, std::vector<int>(4, 1));
}

TEST(ChunkCoder, MatchesIndependentModel) {
  for (const GoldenCase& c : ReadGolden(GoldenPath(), "encode")) {
    std::vector<uint8_t> in = c.input;
    // Provides the byte behind the data that an odd length needs; the size passed on is still the
    // original one.
    in.push_back(0);
    std::vector<uint8_t> out(2 * in.size() + 16);
    const int written = ArithmEncode(in.data(), static_cast<int>(c.input.size()), out.data(), nullptr, 0);
    out.resize(static_cast<size_t>(written));
    EXPECT_EQ(out, c.output) << c.name;
    std::vector<uint8_t> back(c.input.size() + 1);
    EXPECT_EQ(C_ArithmDecode(out.data(), out.data() + out.size(), back.data(), nullptr, 0), written) << c.name;
  }
  const auto stores = ReadGolden(GoldenPath(), "store");
  // Without a minimum, an empty list would let the loop below pass having compared nothing.
  ASSERT_GE(stores.size(), 3u);
  for (const GoldenCase& c : stores) EXPECT_EQ(Store(nullptr, c.input, 0), c.output) << c.name;
}

}  // namespace
