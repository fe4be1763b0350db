#include "transport/fec/fec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "base/little_endian.h"
#include "fake_packet_ring.h"
#include "oracle.h"
#include "transport/fec/erasure_code.h"

namespace {

class Fec : public ::testing::Test {
 protected:
  void SetUp() override {
    FEC_Transport_Init();
    FEC_E_Reset();
  }
  void TearDown() override {
    FEC_P_Enable = 1;
    FEC_Distance = 49;
    FEC_Packets = 1;
    FEC_Transport_Init();
  }
  void Configure(int mode, int distance, int parity) {
    FEC_P_Enable = mode;
    FEC_Distance = distance;
    FEC_Packets = parity;
  }
  // Sends payloads of the given lengths (distinct contents) through the ring.
  void SendPayloads(const std::vector<int>& lengths, int firstType = 50, unsigned firstSeed = 1) {
    for (size_t i = 0; i < lengths.size(); i++) {
      SendPayload(lengths[i], firstType, firstSeed + static_cast<unsigned>(i), 1000 + static_cast<int>(i));
    }
  }
  void SendPayload(int length, int type, unsigned seed, int timeStamp) {
    const std::vector<unsigned char> payload = TestBytes(length, seed);
    ring.Send(payload.data(), length, type, timeStamp);
  }

  // Receives the erasure group whose k data packets start at ring packet
  // first and whose parity packets follow them, as a decoder would: the
  // data packets except the lost ones, each stored with only its own length
  // plus 2 as block size (the parity alone tells the group's), then parity
  // packets until the set is complete. between runs after every store.
  // Restores the group and checks every data packet comes back byte-exact.
  void ReceiveGroup(size_t first, int k, const std::vector<int>& lost,
                    const std::function<void()>& between = [] {}) {
    const size_t end = first + static_cast<size_t>(k) + lost.size();  // the parity packets used
    ASSERT_LE(end, ring.packets.size());
    const std::vector<FakePacketRing::Packet> sent(ring.packets.begin() + static_cast<long>(first),
                                                   ring.packets.begin() + static_cast<long>(end));
    FEC_E_Reset();
    for (int i = 0; i < k; i++) {
      if (std::find(lost.begin(), lost.end(), i) != lost.end()) continue;
      const auto& packet = sent[i].bytes;
      ASSERT_EQ(FEC_E_store(packet.data(), static_cast<unsigned>(packet.size()), i,
                            static_cast<int>(packet.size()) + 2),
                0);
      between();
    }
    for (size_t p = 0; p < lost.size(); p++) {
      const auto& parity = sent[k + p].bytes;
      ASSERT_EQ(parity[3], FEC_TYPE_ERASURE);
      EXPECT_EQ(FEC_E_storeFEC(parity.data() + 8, static_cast<int>(parity.size()) - 8), p + 1 == lost.size());
      between();
    }
    ASSERT_EQ(FEC_E_Restore(k), static_cast<int>(lost.size()));
    for (int i = 0; i < k; i++) {
      std::vector<unsigned char> out(2000);
      const int len = FEC_E_RestoreGet(out.data(), i);
      ASSERT_EQ(len, static_cast<int>(sent[i].bytes.size())) << "packet " << i;
      EXPECT_EQ(0, memcmp(out.data(), sent[i].bytes.data(), static_cast<size_t>(len))) << "packet " << i;
    }
  }

  FakePacketRing ring;
};

TEST_F(Fec, XorParityOfThreePackets) {
  Configure(1, 3, 1);
  ring.seq = 700;
  SendPayloads({92, 52, 92});  // packets of 100, 60 and 100 bytes
  ASSERT_EQ(ring.packets.size(), 4u);
  const auto& parity = ring.packets[3];
  EXPECT_EQ(parity.type, FEC_TYPE_XOR);
  ASSERT_EQ(parity.bytes.size(), 8u + 105u);
  const unsigned char* payload = parity.bytes.data() + 8;
  EXPECT_EQ(GetLE_WORD(payload), 700);
  EXPECT_EQ(payload[2], 3);
  EXPECT_EQ(GetLE_WORD(payload + 3), 100 ^ 60 ^ 100);
  for (int j = 0; j < 100; j++) {
    unsigned char x = 0;
    for (int i = 0; i < 3; i++)
      if (j < static_cast<int>(ring.packets[i].bytes.size())) x ^= ring.packets[i].bytes[j];
    ASSERT_EQ(payload[5 + j], x) << j;
  }
  EXPECT_EQ(GetLE_WORD(parity.bytes.data()), 703);  // the parity takes its own sequence number
  // The next group starts afresh.
  EXPECT_EQ(FEC_Count, 0);
  EXPECT_EQ(FEC_MAX_SIZE, 0);
}

TEST_F(Fec, AnySingleLostXorPacketIsRestoredByteExact) {
  Configure(1, 5, 1);
  const std::vector<int> lengths = {40, 1396, 7, 200, 1396};
  SendPayloads(lengths);
  ASSERT_EQ(ring.packets.size(), 6u);
  const std::vector<unsigned char>& parity = ring.packets[5].bytes;
  for (int lost = 0; lost < 5; lost++) {
    std::vector<unsigned char> work(parity.begin() + 8, parity.end());
    int length = GetLE_WORD(work.data() + 3);
    unsigned char* area = nullptr;
    for (int i = 0; i < 5; i++) {
      if (i == lost) continue;
      const auto& packet = ring.packets[i].bytes;
      area = FEC_P_Restore(work.data(), static_cast<int>(work.size()), packet.data(), static_cast<int>(packet.size()));
      length ^= static_cast<int>(packet.size());
    }
    ASSERT_EQ(area, work.data() + 5);
    const auto& original = ring.packets[lost].bytes;
    ASSERT_EQ(length, static_cast<int>(original.size()));
    EXPECT_EQ(0, memcmp(area, original.data(), original.size())) << "lost packet " << lost;
  }
}

TEST_F(Fec, XorModeKeepsOneParityPacketPerGroup) {
  Configure(1, 2, 3);
  SendPayloads({10, 10});
  EXPECT_EQ(ring.packets.size(), 5u);  // the group asked for 3 parity packets this once
  EXPECT_EQ(FEC_Packets, 1);           // reset to one for the next group
  SendPayloads({10, 10});
  EXPECT_EQ(ring.packets.size(), 8u);
}

// The FEC set-up runs before the opening: the opening keeps its erasure
// parity count, which the metadata packet announces, and an XOR group
// still gets one parity packet whatever count was asked.
TEST_F(Fec, OpeningKeepsTheErasureParityCountOfTheSetUp) {
  struct Case {
    int mode, distance, parity;
    size_t packets;  // a group's data and parity packets
  };
  const Case cases[] = {{2, 4, 3, 7u}, {1, 4, 3, 5u}};
  for (const Case& c : cases) {
    Configure(c.mode, c.distance, c.parity);
    FEC_Transport_Init();
    ring.packets.clear();
    SendPayloads(std::vector<int>(static_cast<size_t>(c.distance), 30));
    EXPECT_EQ(ring.packets.size(), c.packets) << "mode " << c.mode;
  }
}

TEST_F(Fec, ErasureGroupOfTenWithFiveParityPackets) {
  Configure(2, 10, 5);
  ring.seq = 65530;  // the group's start wraps
  std::vector<int> lengths;
  for (int i = 0; i < 10; i++) lengths.push_back(100 + 37 * i);
  SendPayloads(lengths);
  ASSERT_EQ(ring.packets.size(), 15u);
  const int S = 8 + 100 + 37 * 9 + 2;
  for (int p = 0; p < 5; p++) {
    const auto& parity = ring.packets[10 + p];
    EXPECT_EQ(parity.type, FEC_TYPE_ERASURE);
    ASSERT_EQ(parity.bytes.size(), static_cast<size_t>(8 + 6 + S));
    const unsigned char* payload = parity.bytes.data() + 8;
    EXPECT_EQ(GetLE_WORD(payload), 65530);
    EXPECT_EQ(payload[2], 10);
    EXPECT_EQ(payload[3], p);
    EXPECT_EQ(GetLE_WORD(payload + 4), S);
  }
  // Parity 0 is the XOR of the ten length-prefixed blocks.
  std::vector<unsigned char> x(S, 0);
  for (int i = 0; i < 10; i++) {
    const auto& packet = ring.packets[i].bytes;
    x[0] ^= static_cast<unsigned char>(packet.size() & 0xFF);
    x[1] ^= static_cast<unsigned char>(packet.size() >> 8);
    for (size_t j = 0; j < packet.size(); j++) x[2 + j] ^= packet[j];
  }
  EXPECT_EQ(0, memcmp(ring.packets[10].bytes.data() + 14, x.data(), S));
}

TEST_F(Fec, ErasureParityRebuildsLostPacketsOnTheReceivingSide) {
  Configure(2, 10, 5);
  std::vector<int> lengths;
  for (int i = 0; i < 10; i++) lengths.push_back(1000 - 90 * i);
  SendPayloads(lengths);
  ASSERT_EQ(ring.packets.size(), 15u);
  const std::vector<unsigned char>& firstParity = ring.packets[10].bytes;
  const int S = GetLE_WORD(firstParity.data() + 8 + 4);

  FEC_E_Reset();
  const int lost[2] = {2, 6};
  for (int i = 0; i < 10; i++) {
    if (i == lost[0] || i == lost[1]) continue;
    const auto& packet = ring.packets[i].bytes;
    ASSERT_EQ(FEC_E_store(packet.data(), static_cast<unsigned>(packet.size()), i, S), 0);
  }
  // Parity 1 and 3 arrive; the second completes the set.
  const auto& p1 = ring.packets[11].bytes;
  const auto& p3 = ring.packets[13].bytes;
  EXPECT_EQ(FEC_E_storeFEC(p1.data() + 8, static_cast<int>(p1.size()) - 8), 0);
  EXPECT_EQ(FEC_E_storeFEC(p3.data() + 8, static_cast<int>(p3.size()) - 8), 1);
  EXPECT_EQ(FEC_E_Restore(10), 2);
  for (int i = 0; i < 10; i++) {
    std::vector<unsigned char> out(2000);
    const int len = FEC_E_RestoreGet(out.data(), i);
    ASSERT_EQ(len, static_cast<int>(ring.packets[i].bytes.size())) << i;
    EXPECT_EQ(0, memcmp(out.data(), ring.packets[i].bytes.data(), len)) << i;
  }
}

// A block stored shorter than the group's block size must read as zeros up
// to it, not as the bytes an earlier, longer group left there.
TEST_F(Fec, ShorterPacketsOfALaterGroupAreRebuiltExactly) {
  Configure(2, 5, 2);
  SendPayloads({1500, 1500, 1500, 1500, 1500}, 50, 1);
  SendPayloads({400, 30, 250, 1, 90}, 50, 11);
  ASSERT_EQ(ring.packets.size(), 14u);
  ReceiveGroup(0, 5, {0, 3});
  ReceiveGroup(7, 5, {2});
  ReceiveGroup(7, 5, {1, 3});
}

// A decoder stand-in in the sending process: receiving and restoring one
// group while the next group is being sent must leave both intact.
TEST_F(Fec, SendingAndReceivingInOneProcessKeepApart) {
  Configure(2, 6, 3);
  SendPayloads({300, 1200, 40, 700, 1200, 5}, 50, 1);
  ASSERT_EQ(ring.packets.size(), 9u);

  const std::vector<int> lengthsB = {900, 20, 1500, 64, 333, 1000};
  size_t nextB = 0;
  auto sendNextB = [&] {
    if (nextB == lengthsB.size()) return;
    SendPayload(lengthsB[nextB], 50, 21 + static_cast<unsigned>(nextB), 2000 + static_cast<int>(nextB));
    nextB++;
  };
  ReceiveGroup(0, 6, {1, 4, 5}, sendNextB);
  while (nextB < lengthsB.size()) sendNextB();
  ASSERT_EQ(ring.packets.size(), 18u);

  // The second group's parity 0 is the XOR of its length-prefixed blocks.
  const int S = GetLE_WORD(ring.packets[15].bytes.data() + 8 + 4);
  std::vector<unsigned char> x(S, 0);
  for (int i = 9; i < 15; i++) {
    const auto& packet = ring.packets[i].bytes;
    x[0] ^= static_cast<unsigned char>(packet.size() & 0xFF);
    x[1] ^= static_cast<unsigned char>(packet.size() >> 8);
    for (size_t j = 0; j < packet.size(); j++) x[2 + j] ^= packet[j];
  }
  ASSERT_EQ(ring.packets[15].bytes.size(), static_cast<size_t>(8 + 6 + S));
  EXPECT_EQ(0, memcmp(ring.packets[15].bytes.data() + 14, x.data(), static_cast<size_t>(S)));
  ReceiveGroup(9, 6, {0, 2, 3});
}

TEST_F(Fec, NoFecNeverClosesAGroup) {
  Configure(0, 3, 1);
  SendPayloads({10, 20, 30, 40, 50, 60, 70});
  EXPECT_EQ(ring.packets.size(), 7u);
  EXPECT_EQ(FEC_P_GetAddr(0), nullptr);
  EXPECT_EQ(FEC_P_GetSize(), 0);
  const unsigned char packet[4] = {};
  EXPECT_EQ(FEC_P_apply(packet, 4, 0), 0);
}

TEST_F(Fec, OversizedGroupsAndPacketsStayInsideTheBlockStore) {
  // A group setting above the 255 data packets the parity header can count
  // closes at 255.
  Configure(2, 300, 1);
  std::vector<int> lengths(255, 20);
  SendPayloads(lengths);
  ASSERT_EQ(ring.packets.size(), 256u);
  EXPECT_EQ(ring.packets[255].type, FEC_TYPE_ERASURE);
  EXPECT_EQ(ring.packets[255].bytes[8 + 2], 255);

  // A full group that nobody closes refuses further packets.
  const unsigned char small[20] = {};
  for (int i = 0; i < 255; i++) FEC_P_apply(small, sizeof small, i);
  EXPECT_EQ(FEC_Count, 255);
  EXPECT_EQ(FEC_P_apply(small, sizeof small, 255), 1);
  EXPECT_EQ(FEC_Count, 255);
  FEC_P_Reset();

  // A packet too long for a block is skipped, not stored.
  std::vector<unsigned char> huge(FEC_ERASURE_MAX_PACKET + 1);
  EXPECT_EQ(FEC_P_apply(huge.data(), static_cast<unsigned>(huge.size()), 1), 0);
  EXPECT_EQ(FEC_Count, 0);
  Configure(1, 3, 1);
  std::vector<unsigned char> hugeXor(FEC_XOR_MAX_PACKET + 1);
  EXPECT_EQ(FEC_P_apply(hugeXor.data(), static_cast<unsigned>(hugeXor.size()), 1), 0);
  EXPECT_EQ(FEC_Count, 0);
  // The largest packets that fit give parity payloads that fit one block.
  std::vector<unsigned char> largest(FEC_XOR_MAX_PACKET, 0x5A);
  EXPECT_EQ(FEC_P_apply(largest.data(), static_cast<unsigned>(largest.size()), 1), 0);
  EXPECT_EQ(FEC_P_GetSize(), FEC_BLOCK_SIZE);
}

// The XOR restore knows the parity payload's length and refuses a packet
// that does not fit its XOR area; the area itself is then left alone.
TEST_F(Fec, XorRestoreRefusesAPacketLongerThanTheParity) {
  std::vector<unsigned char> parity(5 + 20, 0x11);  // exact size: a write past it trips ASan
  std::vector<unsigned char> packet(21, 0x22);
  EXPECT_EQ(FEC_P_Restore(parity.data(), 25, packet.data(), 21), nullptr);
  EXPECT_EQ(FEC_P_Restore(parity.data(), 4, packet.data(), 0), nullptr);   // shorter than its header
  EXPECT_EQ(FEC_P_Restore(parity.data(), 25, packet.data(), -1), nullptr);
  EXPECT_EQ(FEC_P_Restore(parity.data(), 25, nullptr, 3), nullptr);
  EXPECT_EQ(FEC_P_Restore(nullptr, 25, packet.data(), 3), nullptr);
  EXPECT_EQ(std::count(parity.begin(), parity.end(), 0x11), 25);
  ASSERT_EQ(FEC_P_Restore(parity.data(), 25, packet.data(), 20), parity.data() + 5);
  EXPECT_EQ(parity[5], 0x11 ^ 0x22);
  EXPECT_EQ(parity[24], 0x11 ^ 0x22);
}

TEST_F(Fec, ReceivingSideRefusesMalformedInput) {
  unsigned char packet[64] = {};
  EXPECT_EQ(FEC_E_store(packet, 63, 0, 64), -1);    // length prefix does not fit
  EXPECT_EQ(FEC_E_store(packet, 10, 0, 5000), -1);  // block size beyond a block
  EXPECT_EQ(FEC_E_store(packet, 0, 0, -1), -1);     // negative block size
  EXPECT_EQ(FEC_E_store(packet, 0, 0, 1), -1);      // no room for the length prefix
  EXPECT_EQ(FEC_E_store(packet, 0xFFFFFFFFu, 0, 64), -1);  // length that wraps with the prefix
  EXPECT_EQ(FEC_E_store(nullptr, 0, 0, 64), 0);     // an empty packet needs no buffer
  EXPECT_EQ(FEC_E_store(nullptr, 5, 0, 64), -1);    // a non-empty one does
  FEC_E_Reset();
  unsigned char parity[16] = {0, 0, 3, 0, 0xFF, 0xFF};
  EXPECT_EQ(FEC_E_storeFEC(parity, 5), -1);   // shorter than its header
  EXPECT_EQ(FEC_E_storeFEC(parity, 16), -1);  // block size 65535
  parity[4] = 4;
  parity[5] = 0;
  EXPECT_EQ(FEC_E_storeFEC(parity, 16), -1);  // 10 bytes for a block of 4
  EXPECT_EQ(FEC_E_Restore(3), 0);             // nothing stored

  // An output block whose length field is out of range gives 0.
  memset(FEC_E_State.output[7], 0, 4);
  FEC_E_State.dst[7] = FEC_E_State.output[7];
  unsigned char out[2000];
  EXPECT_EQ(FEC_E_RestoreGet(out, 7), 0);
  PutLE_WORD(FEC_E_State.output[7], 1999);
  EXPECT_EQ(FEC_E_RestoreGet(out, 7), 0);
  EXPECT_EQ(FEC_E_RestoreGet(out, 256), 0);
}

}  // namespace
