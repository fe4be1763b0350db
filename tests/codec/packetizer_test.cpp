#include "codec/packetizer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codec/chunk_coder.h"
#include "base/little_endian.h"

namespace {

// Header bytes of a 720 x 480 frame; byte 2 gets the type bits.
constexpr uint8_t kByte1 = 0x86;
constexpr uint8_t kWidthIndex = 43;
uint8_t TypeBits(int frameType) {
  switch (frameType) {
    case 1: return 0x00;
    case 2: return 0x40;
    case 5: return 0x80;
    default: return 0xC0;
  }
}

// A CompressedFrame built chunk by chunk, with the chunk records a coder
// state would hold.
struct TestFrame {
  std::vector<uint8_t> bytes;
  std::shared_ptr<CodecACState> state;
  int frameType;

  explicit TestFrame(int type) : state(new CodecACState()), frameType(type) {
    std::memset(state.get(), 0, sizeof(CodecACState));
    bytes = {0, 0, 0, 0, 0xD7, kByte1, static_cast<uint8_t>(TypeBits(type) | kWidthIndex)};
    Seal();
  }
  void Seal() { PutLE_INT(bytes.data(), static_cast<int>(bytes.size()) - 4); }
  // Appends data through the chunk storage rule (coded or raw).
  void AddStored(int id, std::vector<uint8_t> data) {
    const int n = static_cast<int>(data.size());
    data.push_back(0);
    std::vector<uint8_t> out(static_cast<size_t>(n) + 4);
    const int written = StoreACChunk(state.get(), id, data.data(), n, out.data(), 0);
    bytes.insert(bytes.end(), out.begin(), out.begin() + written);
    Seal();
  }
  void AddRaw(int id, const std::vector<uint8_t>& payload) {  // payload length even
    bytes.push_back(static_cast<uint8_t>((payload.size() / 2) & 0xFF));
    bytes.push_back(static_cast<uint8_t>(0x80 | (payload.size() / 2) >> 8));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    state->chunkBytes[id] = static_cast<int>(payload.size()) + 2;
    Seal();
  }
  // A coded chunk whose bytes are never decoded: only its record counts.
  void AddOpaqueCoded(int id, int decodedLength, int storedBytes, uint8_t fill) {
    bytes.push_back(static_cast<uint8_t>((decodedLength / 2) & 0xFF));
    bytes.push_back(static_cast<uint8_t>((decodedLength / 2) >> 8));
    bytes.insert(bytes.end(), static_cast<size_t>(storedBytes - 2), fill);
    state->chunkBytes[id] = storedBytes;
    Seal();
  }
};

// The pipeline's packet store: 256 buffers of exactly maxPacket bytes, so
// a write past maxPacket trips the address sanitizer.
struct PacketStore {
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<uint8_t*> pointers;
  std::vector<int> sizes;
  explicit PacketStore(int maxPacket)
      : buffers(kCodecMaxPackets, std::vector<uint8_t>(static_cast<size_t>(maxPacket), 0xAA)),
        sizes(kCodecMaxPackets, -1) {
    for (auto& b : buffers) pointers.push_back(b.data());
  }
  int Packetize(const TestFrame& f, bool withState = true) {
    return Codec_PacketizeFrame(static_cast<int>(buffers[0].size()), f.bytes.data(), pointers.data(), sizes.data(),
                                withState ? f.state.get() : nullptr);
  }
  // Exact-size copies of the first count packets, minus the ones dropped.
  std::vector<std::vector<uint8_t>> Received(int count, std::vector<int> dropped = {}) const {
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < count; ++i) {
      if (std::find(dropped.begin(), dropped.end(), i) != dropped.end()) continue;
      out.emplace_back(buffers[static_cast<size_t>(i)].begin(),
                       buffers[static_cast<size_t>(i)].begin() + sizes[static_cast<size_t>(i)]);
    }
    return out;
  }
};

struct Reassembled {
  std::vector<uint8_t> frame;
  int result;
  int lost;
};

Reassembled Reassemble(std::vector<std::vector<uint8_t>> packets, bool old = false) {
  std::vector<uint8_t*> pointers;
  std::vector<int> sizes;
  std::mt19937 rng(static_cast<unsigned>(packets.size()));
  std::shuffle(packets.begin(), packets.end(), rng);  // arrival order is any order
  for (auto& p : packets) {
    pointers.push_back(p.data());
    sizes.push_back(static_cast<int>(p.size()));
  }
  Reassembled r;
  r.frame.assign(1 << 20, 0);
  r.lost = 0;
  r.result = old ? Codec_ReassembleFrameOLD(static_cast<int>(packets.size()), r.frame.data(),
                                            static_cast<int>(r.frame.size()), pointers.data(), sizes.data())
                 : Codec_ReassembleFrame(static_cast<int>(packets.size()), r.frame.data(),
                                         static_cast<int>(r.frame.size()), pointers.data(), sizes.data(), &r.lost);
  const int used = old ? (r.result == 0 ? 0 : GetLE_INT(r.frame.data()) + 4) : r.result;
  r.frame.resize(static_cast<size_t>(used));
  return r;
}

// What the reassembler gives for a frame that holds only the first `used`
// positions of its order: the missing positions as empty raw chunks.
std::vector<uint8_t> WithEmptyTail(const TestFrame& f, int used) {
  const uint8_t* order = nullptr;
  const int length = CodecChunkOrder(f.frameType, &order);
  std::vector<uint8_t> out = f.bytes;
  for (int i = used + 1; i < length; ++i) {
    out.push_back(0x00);
    out.push_back(0x80);
  }
  PutLE_INT(out.data(), static_cast<int>(out.size()) - 4);
  return out;
}

std::vector<uint8_t> Random(std::mt19937& rng, int n) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

std::vector<uint8_t> Sparse(std::mt19937& rng, int n) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (auto& b : v) b = (rng() % 9 == 0) ? static_cast<uint8_t>(1 + rng() % 3) : 0;
  return v;
}

// A frame of the given type with every chunk of its order, mixing raw and
// coded chunks of many sizes (id 1 starts with a non-zero count).
TestFrame MixedFrame(int type, std::mt19937& rng, int scale) {
  TestFrame f(type);
  const uint8_t* order = nullptr;
  const int length = CodecChunkOrder(type, &order);
  for (int position = 1; position < length; ++position) {
    const int id = order[position];
    const int n = static_cast<int>(rng() % static_cast<unsigned>(scale)) + (id == 1 ? 12 : 0);
    std::vector<uint8_t> data = (position % 3 == 0) ? Random(rng, n) : Sparse(rng, n);
    if (id == 1) data[0] = 5;
    if (id == 62) data = {0x02, 0x80, 0x10, 0x00, 0x20, 0x00};  // the refresh record reads as a raw chunk
    if (id == 62) {
      f.bytes.insert(f.bytes.end(), data.begin(), data.end());
      f.state->chunkBytes[62] = 6;
      f.Seal();
    } else {
      f.AddStored(id, data);
    }
  }
  return f;
}

TEST(Packetizer, SkipFrameIsOneSixteenBytePacket) {
  TestFrame f(4);
  PacketStore store(1400);
  const int seed = packetizer_seed;
  ASSERT_EQ(store.Packetize(f), 1);
  EXPECT_EQ(store.sizes[0], 16);
  const uint8_t* p = store.pointers[0];
  EXPECT_EQ(p[0], kByte1);
  EXPECT_EQ(p[1], 0xEB);
  EXPECT_EQ(GetLE_INT(p + 4), 3);
  EXPECT_EQ(p[8], 0x07);
  EXPECT_EQ(p[9], 0x00);
  EXPECT_EQ(p[10], seed & 0xFF);
  EXPECT_EQ(p[11], 1);
  EXPECT_EQ(p[12], 0);
  EXPECT_EQ(packetizer_seed, seed + 1);
}

// The frame counter runs for weeks of frames: past the largest int it
// wraps, and the counter byte on the wire goes on from 0xFF to 0x00.
TEST(Packetizer, TheFrameCounterWrapsPastTheLargestInt) {
  TestFrame f(4);
  PacketStore store(1400);
  const int saved = packetizer_seed;
  packetizer_seed = INT_MAX;
  ASSERT_EQ(store.Packetize(f), 1);
  EXPECT_EQ(store.pointers[0][10], 0xFF);
  ASSERT_EQ(store.Packetize(f), 1);
  EXPECT_EQ(store.pointers[0][10], 0x00);
  EXPECT_EQ(packetizer_seed & 0xFF, 1);
  packetizer_seed = saved;
}

TEST(Packetizer, RefusesWhatIsNotAFrame) {
  PacketStore store(200);
  TestFrame f(1);
  f.AddRaw(1, std::vector<uint8_t>(400, 3));
  const int seed = packetizer_seed;
  TestFrame bad = MixedFrame(1, *std::make_unique<std::mt19937>(1), 50);
  bad.bytes[4] = 0xD6;
  EXPECT_EQ(store.Packetize(bad), 0);
  // More chunks than the order of an I frame holds.
  TestFrame tooMany(1);
  for (int i = 0; i < 8; ++i) tooMany.AddRaw(1, std::vector<uint8_t>(60, 1));
  EXPECT_EQ(store.Packetize(tooMany), 0);
  // A chunk running past the frame's end.
  TestFrame cut = f;
  cut.bytes.resize(cut.bytes.size() - 10);
  cut.Seal();
  EXPECT_EQ(store.Packetize(cut), 0);
  EXPECT_EQ(packetizer_seed, seed);
  // Packet sizes below 25 leave no room for a record.
  PacketStore tiny(24);
  EXPECT_EQ(tiny.Packetize(f), 0);
  PacketStore smallest(25);
  TestFrame g(1);
  g.AddRaw(1, std::vector<uint8_t>(100, 3));
  // One payload byte per packet, and a last packet for the end mark.
  EXPECT_EQ(smallest.Packetize(g), 101);
}

TEST(Packetizer, SinglePacketBoundary) {
  const int maxPacket = 200;
  PacketStore store(maxPacket);
  TestFrame f(1);
  f.AddRaw(1, std::vector<uint8_t>(static_cast<size_t>(maxPacket - 16 - 2), 9));  // chunk bytes = maxPacket - 16
  ASSERT_EQ(store.Packetize(f), 1);
  EXPECT_EQ(store.sizes[0], maxPacket);
  EXPECT_EQ(std::memcmp(store.pointers[0] + 16, f.bytes.data() + 7, static_cast<size_t>(maxPacket - 16)), 0);

  TestFrame g(1);
  g.AddOpaqueCoded(1, 400, maxPacket - 16 + 1, 0x55);  // one byte more: records
  ASSERT_EQ(store.Packetize(g), 2);
  const uint8_t* r = store.pointers[0] + 16;
  EXPECT_EQ(r[0], 1);
  EXPECT_EQ(r[1], kPacketFirstPiece | kPacketCodedChunk);
  EXPECT_EQ(GetLE_WORD(r + 2), maxPacket - 16 + 1 - 2);
  EXPECT_EQ(GetLE_WORD(r + 4), 400);
  EXPECT_EQ(GetLE_WORD(r + 6), maxPacket - 24);
  EXPECT_EQ(store.sizes[0], maxPacket);
  const uint8_t* second = store.pointers[1];
  EXPECT_EQ(GetLE_WORD(second + 8), 7 + 2 + maxPacket - 24);  // frame offset of its first byte
  EXPECT_EQ(second[16 + 1], kPacketLastPiece | kPacketCodedChunk);
  EXPECT_EQ(GetLE_WORD(second + 16 + 6), 7);  // 183 payload bytes - 176
  EXPECT_EQ(second[16 + 8 + 7], 0);            // end mark
  EXPECT_EQ(store.sizes[1], 16 + 8 + 7 + 1);
}

// The room left after a chunk decides whether the next record head still
// goes into the same packet: 8 bytes keep it open, 7 close it.
TEST(Packetizer, RoomBoundaries) {
  const int maxPacket = 100;  // room 84 after the header
  for (int left : {8, 7}) {
    TestFrame f(1);
    f.AddOpaqueCoded(1, 300, 84 - 8 - left + 2, 0x11);  // payload leaves `left` bytes
    f.AddRaw(4, std::vector<uint8_t>(100, 4));
    PacketStore store(maxPacket);
    const int count = store.Packetize(f);
    ASSERT_GT(count, 1);
    if (left == 8) {
      EXPECT_EQ(store.sizes[0], maxPacket);
      const uint8_t* next = store.pointers[0] + maxPacket - 8;
      EXPECT_EQ(next[0], 4);
      EXPECT_EQ(next[1], kPacketFirstPiece);
      EXPECT_EQ(GetLE_WORD(next + 6), 0);  // no room for bytes: an empty first piece
    } else {
      EXPECT_EQ(store.sizes[0], maxPacket - 7);
      EXPECT_EQ(store.pointers[1][16], 4);
      EXPECT_EQ(GetLE_WORD(store.pointers[1] + 8), 7 + 2 + 84 - 8 - 7);
    }
    const Reassembled r = Reassemble(store.Received(count));
    EXPECT_EQ(r.frame, WithEmptyTail(f, 2)) << left;
  }
}

TEST(Packetizer, TwoHundredFiftySixPacketsAndNoMore) {
  // One raw chunk: 76 payload bytes fit in every packet of 100 bytes; the
  // last piece must leave 8 bytes for the end mark.
  const int maxPacket = 100;
  const int fits = 76 * 255 + 68;
  PacketStore store(maxPacket);
  TestFrame f(1);
  f.AddRaw(1, std::vector<uint8_t>(static_cast<size_t>(fits), 7));
  ASSERT_EQ(store.Packetize(f), 256);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(store.pointers[static_cast<size_t>(i)][11], 0);
    ASSERT_EQ(store.pointers[static_cast<size_t>(i)][12], i & 0xFF);
    ASSERT_LE(store.sizes[static_cast<size_t>(i)], maxPacket);
  }
  const Reassembled r = Reassemble(store.Received(256));
  EXPECT_EQ(r.frame, WithEmptyTail(f, 1));
  EXPECT_EQ(r.lost, 6);  // the six positions the frame left out

  TestFrame over(1);
  over.AddRaw(1, std::vector<uint8_t>(static_cast<size_t>(fits + 2), 7));
  const int seed = packetizer_seed;
  EXPECT_EQ(store.Packetize(over), 0);
  EXPECT_EQ(packetizer_seed, seed);
}

TEST(Packetizer, FrameWithoutCoefficientsEndsAtItsMap) {
  TestFrame f(2);
  std::mt19937 rng(4);
  for (int id : {16, 17, 18, 19, 20}) f.AddStored(id, Sparse(rng, 150));
  f.AddRaw(1, {0, 0});  // no coefficients: nothing follows
  PacketStore store(100);
  const int count = store.Packetize(f);
  ASSERT_GT(count, 1);
  const Reassembled r = Reassemble(store.Received(count));
  EXPECT_EQ(r.frame, f.bytes);
  // A chunk after such a map does not belong to the frame.
  f.AddRaw(2, {1, 1});
  EXPECT_EQ(store.Packetize(f), 0);
}

// Only a raw map can say "no coefficients": the first payload byte of a
// coded map is coded data, and a 0 there must not end the frame early.
TEST(Packetizer, CodedMapStartingWithZeroByteDoesNotEndTheFrame) {
  TestFrame f(1);
  f.AddOpaqueCoded(1, 40, 30, 0x00);
  f.AddRaw(4, std::vector<uint8_t>(120, 4));
  f.AddRaw(5, std::vector<uint8_t>(60, 5));
  PacketStore store(100);
  const int count = store.Packetize(f);
  ASSERT_GT(count, 1);
  const Reassembled r = Reassemble(store.Received(count));
  EXPECT_EQ(r.frame, WithEmptyTail(f, 3));
}

// Records carry 16-bit lengths; a chunk longer than that is refused, not
// described with a truncated length.
TEST(Packetizer, ChunkTooLongForARecordIsRefused) {
  TestFrame f(1);
  f.AddOpaqueCoded(1, 65534, 65540, 0x33);
  PacketStore store(2000);
  const int seed = packetizer_seed;
  EXPECT_EQ(store.Packetize(f), 0);
  EXPECT_EQ(packetizer_seed, seed);
}

TEST(Packetizer, PacketizeThenReassembleGivesTheFrame) {
  std::mt19937 rng(2026);
  for (int maxPacket : {100, 200, 1400, 2000}) {
    for (int type : {1, 2, 5}) {
      for (int scale : {20, 700, 3000}) {
        const TestFrame f = MixedFrame(type, rng, scale);
        for (bool withState : {true, false}) {
          PacketStore store(maxPacket);
          const int count = store.Packetize(f, withState);
          ASSERT_GT(count, 0) << maxPacket << " " << type << " " << scale;
          for (int i = 0; i < count; ++i) ASSERT_LE(store.sizes[static_cast<size_t>(i)], maxPacket);
          const Reassembled r = Reassemble(store.Received(count));
          EXPECT_EQ(r.result, static_cast<int>(f.bytes.size()));
          EXPECT_EQ(r.frame, f.bytes) << maxPacket << " " << type << " " << scale;
          EXPECT_EQ(r.lost, 0);
          const Reassembled old = Reassemble(store.Received(count), true);
          EXPECT_EQ(old.result, 100);
          EXPECT_EQ(old.frame, f.bytes);
        }
      }
    }
  }
}

TEST(Packetizer, WithoutChunkRecordsTheDecoderFindsTheSameBoundaries) {
  std::mt19937 rng(8);
  const TestFrame f = MixedFrame(2, rng, 2000);
  PacketStore a(300), b(300);
  const int seed = packetizer_seed;
  const int count = a.Packetize(f, true);
  packetizer_seed = seed;
  ASSERT_EQ(b.Packetize(f, false), count);
  for (int i = 0; i < count; ++i) EXPECT_EQ(a.Received(count)[static_cast<size_t>(i)], b.Received(count)[static_cast<size_t>(i)]);
  // Records that cannot be right (never written) are not trusted either.
  TestFrame stale = f;
  stale.state = std::make_shared<CodecACState>();
  std::memset(stale.state.get(), 0, sizeof(CodecACState));
  PacketStore c(300);
  packetizer_seed = seed;
  ASSERT_EQ(c.Packetize(stale, true), count);
  EXPECT_EQ(c.Received(count), a.Received(count));
}

TEST(Packetizer, LostPacketIsReportedAndFilledWithEmptyChunks) {
  std::mt19937 rng(31);
  const TestFrame f = MixedFrame(2, rng, 1500);
  PacketStore store(200);
  const int count = store.Packetize(f);
  ASSERT_GT(count, 6);
  for (int lost : {0, count / 2, count - 1}) {
    const Reassembled r = Reassemble(store.Received(count, {lost}));
    ASSERT_GT(r.result, 7);
    EXPECT_GT(r.lost, 0) << lost;
    EXPECT_EQ(GetLE_INT(r.frame.data()), r.result - 4);
    // Every position of the order is there: walk the rebuilt chunks.
    const uint8_t* order = nullptr;
    const int length = CodecChunkOrder(2, &order);
    size_t at = 7;
    int chunks = 0;
    while (at < r.frame.size()) {
      const int word = GetLE_WORD(r.frame.data() + at);
      const int id = order[1 + chunks];
      const int bytes = (word & 0x8000) ? 2 * (word & 0x7FFF) : f.state->chunkBytes[id] - 2;
      at += 2 + static_cast<size_t>(bytes);
      ++chunks;
    }
    EXPECT_EQ(at, r.frame.size());
    EXPECT_EQ(chunks, length - 1);
    // The older variant needs every packet: a skip frame of the same size.
    const Reassembled old = Reassemble(store.Received(count, {lost}), true);
    EXPECT_EQ(old.result, 1);
    EXPECT_EQ(old.frame, std::vector<uint8_t>({3, 0, 0, 0, 0xD7, kByte1, 0xC0 | kWidthIndex}));
  }
}

TEST(Packetizer, ReassemblyOfNothingOrOfTooLittleRoom) {
  Reassembled none = Reassemble({});
  EXPECT_EQ(none.result, 7);
  EXPECT_EQ(none.lost, -1);
  EXPECT_EQ(none.frame[4], 0xD7);
  EXPECT_EQ(none.frame[6] & 0xC0, 0xC0);

  std::mt19937 rng(1);
  const TestFrame f = MixedFrame(1, rng, 500);
  PacketStore store(150);
  const int count = store.Packetize(f);
  auto received = store.Received(count);
  std::vector<uint8_t*> pointers;
  std::vector<int> sizes;
  for (auto& p : received) {
    pointers.push_back(p.data());
    sizes.push_back(static_cast<int>(p.size()));
  }
  std::vector<uint8_t> small(f.bytes.size() - 1);
  EXPECT_EQ(Codec_ReassembleFrame(count, small.data(), static_cast<int>(small.size()), pointers.data(), sizes.data()), 0);
}

TEST(Packetizer, MissingOnlyPacketGivesSkipFrame) {
  TestFrame f(1);
  f.AddRaw(1, {5, 1, 2, 3});
  PacketStore store(200);
  ASSERT_EQ(store.Packetize(f), 1);
  std::vector<std::vector<uint8_t>> received = store.Received(1);
  EXPECT_EQ(Reassemble(received).frame, f.bytes);
  received[0][12] = 1;  // a packet of the frame, but not its packet 0
  const Reassembled r = Reassemble(received);
  EXPECT_EQ(r.lost, -1);
  EXPECT_EQ(r.frame, std::vector<uint8_t>({3, 0, 0, 0, 0xD7, kByte1, 0xC0 | kWidthIndex}));
}

// A frame sent whole in one packet is checked like a split one: a chunk
// whose size word (damaged on the way) claims more bytes than the packet
// holds gives a skip frame, never a "whole" frame with a 45 KB chunk
// inside 59 bytes.  Both reassemblers.
TEST(Packetizer, OnePacketFrameWithAChunkBeyondItsPacketGivesSkipFrame) {
  TestFrame f(1);
  f.AddRaw(1, std::vector<uint8_t>(40, 7));
  f.AddStored(4, std::vector<uint8_t>(24, 1));
  PacketStore store(200);
  ASSERT_EQ(store.Packetize(f), 1);
  const std::vector<uint8_t> sound = store.Received(1)[0];
  ASSERT_EQ(Reassemble({sound}).frame, f.bytes);
  ASSERT_EQ(Reassemble({sound}, true).result, 100);
  const std::vector<uint8_t> skip = {3, 0, 0, 0, 0xD7, kByte1, 0xC0 | kWidthIndex};
  struct Damage {
    const char* name;
    int at;
    std::vector<uint8_t> bytes;
  };
  const Damage damages[] = {
      {"raw chunk claims 45000 bytes", 16, {0xE4, 0xD7}},
      {"raw chunk claims 2 bytes more than the packet holds", 16, {21 + 16, 0x80}},
      {"packet cut inside the second chunk", -1, {}},
  };
  for (const Damage& d : damages) {
    std::vector<uint8_t> packet = sound;
    if (d.at < 0)
      packet.resize(packet.size() - 3);
    else
      std::copy(d.bytes.begin(), d.bytes.end(), packet.begin() + d.at);
    const Reassembled r = Reassemble({packet});
    EXPECT_EQ(r.lost, -1) << d.name;
    EXPECT_EQ(r.frame, skip) << d.name;
    EXPECT_EQ(Reassemble({packet}, true).result, 1) << d.name;
  }
}

TEST(Packetizer, FindPacket) {
  uint8_t a[16] = {}, b[16] = {}, c[8] = {};
  a[12] = 3;
  b[12] = 1;
  c[0] = 0;
  uint8_t* packets[3] = {a, b, c};
  EXPECT_EQ(Codec_FindPacket(1, 3, packets), 1);
  EXPECT_EQ(Codec_FindPacket(3, 3, packets), 0);
  EXPECT_EQ(Codec_FindPacket(2, 2, packets), -1);
  const int sizes[3] = {16, 16, 8};
  EXPECT_EQ(Codec_FindPacket(0, 3, packets, sizes), -1);  // the short packet is passed over
}

}  // namespace
