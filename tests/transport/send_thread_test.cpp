// The packet send thread over the real ring, with a path that captures
// every packet instead of sending it.
#include "transport/send_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

#include "base/little_endian.h"
#include "base/settings.h"
#include "fake_net_services.h"
#include "oracle.h"
#include "oracle_tools.h"
#include "peer_run.h"
#include "transport/fec/fec.h"
#include "transport/kl_rtp.h"
#include "transport/net_layer.h"
#include "wait_until.h"

namespace {

using Packet = std::vector<unsigned char>;

int NextSeq() {
  CriticalSectionLock hold(&cs);
  return SEQ_NO;
}

std::mutex g_capturedLock;
std::vector<Packet> g_captured;

// The path's send routine: keeps the packet and, as a real path does on a
// complete send, lowers the bytes waiting.
int Capture(void* packet, int len) {
  {
    std::lock_guard<std::mutex> hold(g_capturedLock);
    const auto* bytes = static_cast<const unsigned char*>(packet);
    g_captured.emplace_back(bytes, bytes + len);
  }
  CriticalSectionLock hold(&cs);
  NetworkBytesInBuffer.fetch_sub(len);
  return len;
}

// The batch routine of a path that refuses some packets once: each packet
// whose sequence number is 3 modulo 7 fails on its first offer (the call
// answers the packets before it, as sendmmsg does). Its first call waits
// until the test lets it go, so that packets pile up behind it.
std::atomic<bool> g_batchGo{true};
std::set<int> g_refusedOnce;
std::vector<int> g_batchSizes;

int CaptureBatch(void* const* packets, const int* lens, int count) {
  WaitUntil([] { return g_batchGo.load(); });
  {
    std::lock_guard<std::mutex> hold(g_capturedLock);
    g_batchSizes.push_back(count);
  }
  for (int i = 0; i < count; i++) {
    const int seq = GetLE_WORD(static_cast<const unsigned char*>(packets[i]));
    if (seq % 7 == 3) {
      std::lock_guard<std::mutex> hold(g_capturedLock);
      if (g_refusedOnce.insert(seq).second) return i;
    }
    Capture(packets[i], lens[i]);
  }
  return count;
}

class BatchCapturePaths : public FakePaths {
 public:
  int OpenSinglePath(const NetLayerTarget& target) override {
    InstallSendRoutines(Capture, CaptureBatch);
    return Open(target);
  }
};

class CapturePaths : public FakePaths {
 public:
  int OpenSinglePath(const NetLayerTarget& target) override {
    E_Send_Packet = Capture;
    return Open(target);
  }
};

class SendThread : public ::testing::Test {
 protected:
  void SetUp() override {
    paths.encoder = &encoder;
    batchPaths.encoder = &encoder;
    encoder.description.bitrateTarget = 100000;  // pacing far above what the tests send
    encoder.description.bitrateSimPercent = 100;
    SetProfInt("EncryptionMode", 0);
    // An empty key selects the built-in default password, which the peer
    // is given; tests run before this one may have stored another key.
    SetProfStr("EncryptionKey1", "");
    SetProfInt("UseMPUDP", 0);
    SetProfInt("Enable IP Monitor", 0);
    std::lock_guard<std::mutex> hold(g_capturedLock);
    g_captured.clear();
    g_refusedOnce.clear();
    g_batchSizes.clear();
  }
  void TearDown() override {
    SetTime32OffsetForTesting(0);
    EnableStuffing = 0;
    Net_Layer_Close();
    if (encoder.record != nullptr) {
      fclose(encoder.record);
      encoder.record = nullptr;
    }
    SetProfInt("EncryptionMode", 0);
    FEC_P_Enable = 1;
    FEC_Distance = 49;
    FEC_Packets = 1;
    ShuffleMaxIndex = 0;
    FEC_Transport_Init();
    Net_Layer_Connect(nullptr, nullptr, nullptr);
    InstallSendRoutines(nullptr, nullptr);
    g_batchGo = true;
  }

  void Open(CNetSendThread* thread, int fecMode, int distance, int parity, int shuffle,
            CNetPaths* through = nullptr) {
    Net_Layer_Connect(&encoder, through ? through : &paths, thread);
    ShuffleMaxIndex = shuffle;
    FEC_P_Enable = fecMode;
    FEC_Distance = distance;
    FEC_Packets = parity;
    NetLayerTarget target{};
    strcpy(target.first, "127.0.0.1");
    target.port = 1770;
    ASSERT_EQ(Net_Layer_Init(TRANSPORT_IP, &target), 1);
    SEQ_NO = 0;
  }

  // Opens the transport with network sending off: every packet goes to a
  // recording in folder and counts as sent once taken from the ring.
  void OpenRecordingOnly(const TempFolder& folder) {
    encoder.networkSend = false;
    encoder.record = fopen(folder.File("stream.rec").c_str(), "wb");
    ASSERT_NE(encoder.record, nullptr);
    Open(&thread, 0, 49, 1, 0);
  }

  static Packet Payload(int n, unsigned seed) { return TestBytes(static_cast<size_t>(n), seed); }

  // Waits until at least n packets were captured (the send thread's work;
  // a generous bound).
  static std::vector<Packet> Captured(size_t n) {
    WaitUntil([n] {
      std::lock_guard<std::mutex> hold(g_capturedLock);
      return g_captured.size() >= n;
    });
    std::lock_guard<std::mutex> hold(g_capturedLock);
    return g_captured;
  }

  // Waits until the send thread has sent everything stored.
  static bool NothingWaits() { return WaitUntil([] { return NetworkBytesInBuffer.load() == 0; }); }

  FakeEncoder encoder;
  CapturePaths paths;
  BatchCapturePaths batchPaths;
  PacketSendThread thread;
};

TEST_F(SendThread, InterleavedBlocksSpreadEachFecGroup) {
  // Two groups of XOR 2 + 1 per block: slots s0..s5 leave as s0, s3, s1,
  // s4, s2, s5, and the next block likewise. The metadata packet is s0.
  Open(&thread, 1, 2, 1, 2);
  for (int i = 0; i < 24; i++) {
    Packet payload = Payload(200, static_cast<unsigned>(i));
    ASSERT_EQ(SendPacket(payload.data(), 200, 50, 40 * i), 1);
  }
  const std::vector<Packet> sent = Captured(12);
  ASSERT_GE(sent.size(), 12u);
  std::vector<int> order;
  for (size_t i = 0; i < 12; i++) order.push_back(GetLE_WORD(sent[i].data()));
  EXPECT_EQ(order, (std::vector<int>{0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11}));
  EXPECT_EQ(sent[0][3], PT_METADATA);
  EXPECT_EQ(sent[4][3], PT_FEC_XOR) << "slot 2 (fifth to leave) closes the first group";
}

TEST_F(SendThread, DeepestInterleavingTheFecSetUpAllowsKeepsTheStreamFlowing) {
  // A packet leaves only while a whole block waits, so the block being sent
  // and the next one must fit the ring together: at the deepest
  // interleaving allowed, a producer that retries refused payloads sees
  // three whole blocks leave (the ring wraps on the way), with the largest
  // menu group, the largest parity of a custom group and XOR.
  struct Case {
    int mode, distance, parity;
  };
  const Case cases[] = {{2, 64, 48}, {2, 2, 254}, {1, 49, 1}};
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> hold(g_capturedLock);
      g_captured.clear();
    }
    const int shuffle = NetLayerShuffleLimit(c.distance, c.parity);
    ASSERT_GT(shuffle, 0);
    Open(&thread, c.mode, c.distance, c.parity, shuffle);
    const size_t G = static_cast<size_t>(NetLayerInterleaveBlock());
    auto captured = [] {
      std::lock_guard<std::mutex> hold(g_capturedLock);
      return g_captured.size();
    };
    Packet payload = Payload(100, static_cast<unsigned>(c.parity));
    bool flowing = true;
    for (int i = 0; flowing && captured() < 3 * G; i++)
      flowing = WaitUntil([&] { return SendPacket(payload.data(), 100, 50, i) == 1; });
    EXPECT_TRUE(flowing) << c.distance << "+" << c.parity << " x " << shuffle << ": the ring stays full";
    EXPECT_GE(captured(), 3 * G) << c.distance << "+" << c.parity << " x " << shuffle;
    Net_Layer_Close();
  }
}

TEST_F(SendThread, SearchNeverChoosesASentSlotAndEnds) {
  // The ring as a stopped encoder or earlier sends leave it: some slots of
  // the interleave block already sent (length 0). Every waiting packet is
  // chosen once, no sent slot ever, and the search ends when none waits.
  struct Case {
    const char* what;
    int shuffle;
    std::vector<int> sentSlots;
  };
  const Case cases[] = {
      {"whole first block sent", 2, {0, 1, 2, 3, 4, 5}},
      {"holes inside the block", 2, {0, 3, 4}},
      {"every other slot sent", 2, {0, 2, 4, 6, 8}},
      {"no interleaving, holes", 0, {1, 2, 5}},
  };
  for (const Case& c : cases) {
    FakeSendThread idle;
    Open(&idle, 1, 2, 1, c.shuffle);
    META_DATA_WAS_SENT = 1;  // no metadata packet: slots hold payloads only
    for (int i = 0; i < 8; i++) {
      Packet payload = Payload(100, static_cast<unsigned>(i));
      ASSERT_EQ(SendPacket(payload.data(), 100, 50, i), 1);
    }
    int waiting = 0;
    std::vector<bool> expected(NET_LAYER_SLOTS, false);
    {
      CriticalSectionLock hold(&cs);
      for (int s : c.sentSlots) {
        netLayerBuffer[s]->sentLength = netLayerBuffer[s]->length;
        netLayerBuffer[s]->length = 0;
        netLayerIndex--;
      }
      waiting = netLayerIndex;
      for (int s = 0; s < NET_LAYER_SLOTS; s++) expected[s] = netLayerBuffer[s]->length != 0;
    }
    std::vector<bool> chosen(NET_LAYER_SLOTS, false);
    for (int taken = 0; taken < waiting; taken++) {
      CriticalSectionLock hold(&cs);
      const int h = SendThreadNextSlot();
      ASSERT_GE(h, 0) << c.what;
      ASSERT_NE(netLayerBuffer[h]->length, 0u) << c.what << ": slot " << h << " was already sent";
      EXPECT_FALSE(chosen[h]) << c.what;
      chosen[h] = true;
      netLayerBuffer[h]->length = 0;
      netLayerIndex--;
    }
    {
      CriticalSectionLock hold(&cs);
      EXPECT_EQ(SendThreadNextSlot(), -1) << c.what;
    }
    EXPECT_EQ(chosen, expected) << c.what;
    Net_Layer_Close();
  }
}

TEST_F(SendThread, FullInterleavedRingNeverOverwritesAWaitingPacket) {
  // ShuffleMaxIndex 2 with XOR 49 + 1: blocks of 100 slots whose packets
  // leave out of ring order. Fill the ring, send some, fill it again,
  // drain it: every stored packet leaves exactly once with its own bytes,
  // and the counts return to 0. Sending ten leaves the first block half
  // sent (none of its slots may be reused yet); sending 150 finishes it.
  for (const int between : {10, 150}) {
    FakeSendThread idle;
    encoder.networkSend = false;  // each packet taken counts as sent
    Open(&idle, 1, 49, 1, 2);
    META_DATA_WAS_SENT = 1;  // payloads and parity only
    std::map<int, Packet> dataBySeq;
    auto fill = [&] {
      int stored = 0;
      for (unsigned seed = 0; seed < 20000; seed++) {
        const int seq = NextSeq();
        Packet payload = Payload(60, seed * 7919u + static_cast<unsigned>(between));
        if (SendPacket(payload.data(), 60, 50, static_cast<int>(seed)) != 1) break;
        dataBySeq[seq] = payload;
        stored++;
      }
      return stored;
    };
    std::map<int, int> taken;  // seq -> times it left
    auto take = [&](int most) {
      NetLayerSlot* slot = new NetLayerSlot;
      int n = 0;
      for (; n < most; n++) {
        int h;
        {
          CriticalSectionLock hold(&cs);
          h = SendThreadNextSlot();
        }
        if (h < 0 || !NetLayerTakeSlot(h, slot)) break;
        const int seq = GetLE_WORD(slot->bytes);
        taken[seq]++;
        const auto data = dataBySeq.find(seq);
        if (data != dataBySeq.end()) {
          EXPECT_EQ(Packet(slot->bytes + KL_RTP_SIZE, slot->bytes + slot->length), data->second)
              << "seq " << seq << " left with another packet's bytes";
        }
        NetLayerPacketDone(static_cast<int>(slot->length));
      }
      delete slot;
      return n;
    };
    EXPECT_GT(fill(), 16000) << between;
    ASSERT_EQ(take(between), between);
    const int again = fill();
    if (between == 10) EXPECT_EQ(again, 0) << "the half-sent block keeps its slots";
    else EXPECT_GT(again, 0) << "the finished block frees its slots";
    take(1 << 20);
    const int total = NextSeq();
    int once = 0;
    for (int seq = 0; seq < total; seq++) once += taken[seq] == 1 ? 1 : 0;
    EXPECT_EQ(once, total) << between << ": every stored packet leaves exactly once";
    EXPECT_EQ(taken.size(), static_cast<size_t>(total)) << between;
    {
      CriticalSectionLock hold(&cs);
      EXPECT_EQ(netLayerIndex, 0) << between;
    }
    EXPECT_EQ(NetworkBytesInBuffer.load(), 0) << between;
    // And the ring takes payloads again.
    Packet payload = Payload(60, 1);
    EXPECT_EQ(SendPacket(payload.data(), 60, 50, 1), 1) << between;
    Net_Layer_Close();
    encoder.networkSend = true;
  }
}

TEST_F(SendThread, BlockShapeChangedMidBlockLeavesNoPacketBehind) {
  // The network menu's rebuild applies the FEC setting while a block is
  // half sent (after every opening with erasure FEC it raised the parity
  // count from 1). Taking packets as the send thread does, while a whole
  // block waits, every stored packet leaves exactly once or still waits in
  // the block being sent or the one filling behind it: none is left behind
  // the read index, where only the ring's next lap would reach it, by
  // overwriting it.
  struct Case {
    const char* what;
    int mode, distance, parity, shuffle;
    int toDistance, toParity, toShuffle;
    int takenBefore;  // packets sent before the change
  };
  const Case cases[] = {
      {"XOR groups of 3 become groups of 6", 1, 2, 1, 2, 5, 1, 2, 2},
      {"erasure parity 1 becomes 3", 2, 4, 1, 2, 4, 3, 2, 3},
      {"two groups a block become three", 1, 2, 1, 2, 2, 1, 3, 2},
  };
  for (const Case& c : cases) {
    FakeSendThread idle;
    encoder.networkSend = false;  // each packet taken counts as sent
    Open(&idle, c.mode, c.distance, c.parity, c.shuffle);
    META_DATA_WAS_SENT = 1;  // payloads and parity only
    std::map<int, int> taken;  // seq -> times it left
    auto take = [&](int most) {
      NetLayerSlot* slot = new NetLayerSlot;
      for (int n = 0; n < most; n++) {
        int h;
        {
          CriticalSectionLock hold(&cs);
          if (netLayerIndex < NetLayerInterleaveBlock()) break;
          h = SendThreadNextSlot();
        }
        if (h < 0 || !NetLayerTakeSlot(h, slot)) break;
        taken[GetLE_WORD(slot->bytes)]++;
        NetLayerPacketDone(static_cast<int>(slot->length));
      }
      delete slot;
    };
    auto store = [&](int n) {
      for (int i = 0; i < n; i++) {
        Packet payload = Payload(80, static_cast<unsigned>(i));
        ASSERT_EQ(SendPacket(payload.data(), 80, 50, i), 1) << c.what;
        take(1 << 20);
      }
    };
    for (int i = 0; i < 12; i++) {
      Packet payload = Payload(80, static_cast<unsigned>(i));
      ASSERT_EQ(SendPacket(payload.data(), 80, 50, i), 1) << c.what;
    }
    take(c.takenBefore);
    ASSERT_EQ(taken.size(), static_cast<size_t>(c.takenBefore)) << c.what;
    NetLayerSetFec(c.mode, c.toParity, c.toDistance, c.toShuffle);
    store(40);

    const int total = NextSeq();
    std::map<int, int> waiting;  // seq -> slots holding it
    int G = 0;
    {
      CriticalSectionLock hold(&cs);
      G = NetLayerInterleaveBlock();
      for (const NetLayerSlot* slot : netLayerBuffer)
        if (slot->length != 0) waiting[slot->sequence]++;
      EXPECT_LT(netLayerIndex, G) << c.what;
      EXPECT_EQ(netLayerIndex, static_cast<int>(waiting.size())) << c.what;
    }
    for (const auto& [seq, slots] : waiting)
      EXPECT_GE(seq, total - 2 * G) << c.what << ": seq " << seq << " left behind";
    for (int seq = 0; seq < total; seq++) EXPECT_EQ(taken[seq] + waiting[seq], 1) << c.what << ": seq " << seq;
    Net_Layer_Close();
    encoder.networkSend = true;
  }
}

TEST_F(SendThread, EncryptsMediaAndLeavesMetadataParityAndRestartClear) {
  KLV_REQUIRE_TOOL("python3");
  SetProfInt("EncryptionMode", 1);
  Open(&thread, 1, 2, 1, 0);
  const Packet video = Payload(300, 1), audio = Payload(120, 2);
  ASSERT_EQ(SendPacket(const_cast<unsigned char*>(video.data()), 300, 88, 10), 1);
  ASSERT_EQ(SendPacket(const_cast<unsigned char*>(audio.data()), 120, PT_AUDIO_AAC, 20), 1);
  ASSERT_EQ(SendRestart2Decoder(), 1);
  // metadata, video, parity, audio, restart, parity
  const std::vector<Packet> sent = Captured(6);
  ASSERT_EQ(sent.size(), 6u);
  std::vector<int> wireTypes;
  for (const Packet& p : sent) wireTypes.push_back(p[3]);
  EXPECT_EQ(wireTypes, (std::vector<int>{PT_METADATA, PT_ENCRYPTED_VIDEO, PT_FEC_XOR, PT_ENCRYPTED_AUDIO,
                                         PT_RESTART, PT_FEC_XOR}));
  // The peer decrypts every payload to the original bytes and type.
  const std::vector<std::string> lines = PeerLinesOf(sent, "--password TulipCaravan7Zed");
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(JsonInt(lines[1], "type"), 88);
  EXPECT_EQ(JsonText(lines[1], "payload"), Hex(video));
  EXPECT_EQ(JsonInt(lines[3], "type"), PT_AUDIO_AAC);
  EXPECT_EQ(JsonText(lines[3], "payload"), Hex(audio));
  for (const std::string& line : lines) EXPECT_EQ(JsonRaw(line, "error"), "") << line;
  NothingWaits();
  EXPECT_EQ(NetworkBytesInBuffer.load(), 0) << "the growth by encryption is accounted for";
}

TEST_F(SendThread, BatchedSendsKeepOrderRetryRefusedPacketsAndEncryptOnce) {
  // Forty payloads pile up behind the metadata packet and leave in
  // batches; every seventh packet is refused once in the middle of a
  // batch. Each packet arrives exactly once, in order, encrypted once (the
  // peer decrypts every payload), and the bytes waiting return to 0.
  KLV_REQUIRE_TOOL("python3");
  SetProfInt("EncryptionMode", 1);
  g_batchGo = false;
  Open(&thread, 0, 49, 1, 0, &batchPaths);
  std::vector<Packet> payloads;
  for (int i = 0; i < 40; i++) {
    payloads.push_back(Payload(300 + 17 * i, static_cast<unsigned>(i)));
    ASSERT_EQ(SendPacket(payloads.back().data(), 300 + 17 * i, 50, 40 * i), 1);
  }
  g_batchGo = true;
  const std::vector<Packet> sent = Captured(41);
  ASSERT_EQ(sent.size(), 41u);
  for (int i = 0; i < 41; i++) EXPECT_EQ(GetLE_WORD(sent[static_cast<size_t>(i)].data()), i);
  {
    std::lock_guard<std::mutex> hold(g_capturedLock);
    EXPECT_EQ(g_refusedOnce, (std::set<int>{3, 10, 17, 24, 31, 38}));
    int largest = 0;
    for (int n : g_batchSizes) largest = std::max(largest, n);
    EXPECT_GT(largest, 1) << "the packets that piled up leave together";
  }
  const std::vector<std::string> lines = PeerLinesOf(sent, "--password TulipCaravan7Zed");
  ASSERT_EQ(lines.size(), 41u);
  for (int i = 0; i < 40; i++) {
    EXPECT_EQ(sent[static_cast<size_t>(i) + 1][3], PT_ENCRYPTED_VIDEO) << i;
    EXPECT_EQ(JsonText(lines[static_cast<size_t>(i) + 1], "payload"), Hex(payloads[static_cast<size_t>(i)])) << i;
  }
  NothingWaits();
  EXPECT_EQ(NetworkBytesInBuffer.load(), 0);
}

TEST_F(SendThread, ResentPacketsLeaveTheBytesWaitingBalanced) {
  // Every packet that leaves lowers the bytes waiting, resent ones too: a
  // resent packet must count as waiting while it waits, or each resend
  // pushes the count below what the ring really holds.
  SetProfInt("Enable IP Monitor", 1);
  Open(&thread, 0, 49, 1, 0);
  for (int i = 0; i < 5; i++) {
    Packet payload = Payload(400, static_cast<unsigned>(i));
    ASSERT_EQ(SendPacket(payload.data(), 400, 50, i), 1);
  }
  ASSERT_EQ(Captured(6).size(), 6u);  // the metadata packet and the five
  NothingWaits();
  ASSERT_EQ(NetworkBytesInBuffer.load(), 0);
  unsigned char request[7] = {251, 2, 0, 3, 0, 1, 0};  // packets 2, 3, 4 again
  SendIPMonotor(request, 7);
  // The thread waits for the ring; the next payload wakes it, and the
  // resends leave before it.
  Packet next = Payload(400, 9);
  ASSERT_EQ(SendPacket(next.data(), 400, 50, 9), 1);
  const std::vector<Packet> sent = Captured(10);
  ASSERT_EQ(sent.size(), 10u);
  for (int i = 0; i < 3; i++) EXPECT_EQ(sent[6 + i], sent[2 + i]) << "resend " << i;
  EXPECT_EQ(GetLE_WORD(sent[9].data()), 6);
  NothingWaits();
  EXPECT_EQ(NetworkBytesInBuffer.load(), 0);
  SetProfInt("Enable IP Monitor", 0);
}

TEST_F(SendThread, ResendsLeaveWithoutWaitingForFurtherPayloads) {
  // Once fewer packets wait than an interleave block holds, the thread
  // sleeps until the ring fills again. A resend request must wake it by
  // itself: while encoding pauses no payload follows, and a resend left
  // waiting for one turns stale and never reaches the decoder.
  struct Case {
    const char* name;
    int distance, parity, shuffle;  // the interleave block: shuffle * (distance + parity)
    int payloads;
  };
  const Case cases[] = {
      {"no interleaving", 49, 1, 0, 5},
      {"interleaved block of 10", 4, 1, 2, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> hold(g_capturedLock);
      g_captured.clear();
    }
    Open(&thread, 0, c.distance, c.parity, c.shuffle);
    for (int i = 0; i < c.payloads; i++) {
      Packet payload = Payload(400, static_cast<unsigned>(i));
      ASSERT_EQ(SendPacket(payload.data(), 400, 50, i), 1);
    }
    // The metadata packet and the payloads are stored; all but the last
    // G - 1 of them leave, the rest wait for a whole block.
    const size_t left = static_cast<size_t>(1 + c.payloads - (NetLayerInterleaveBlock() - 1));
    const std::vector<Packet> before = Captured(left);
    ASSERT_EQ(before.size(), left);
    for (size_t i = 1; i <= 3; i++) ASSERT_EQ(ReSendPacket(GetLE_WORD(before[i].data())), 1) << i;
    const std::vector<Packet> sent = Captured(left + 3);
    EXPECT_EQ(sent.size(), left + 3) << "the resends left without a further payload";
    for (size_t i = 0; i < 3 && left + i < sent.size(); i++) EXPECT_EQ(sent[left + i], before[1 + i]) << "resend " << i;
    ASSERT_EQ(Net_Layer_Close(), 1);
  }
}

TEST_F(SendThread, ResendsTakeOnlyTheirShareAndNewPacketsKeepTheRest) {
  // Paced at 2000 kbit/s. After 200 packets have left, the decoder asks
  // for all of them again while 300 new ones arrive: the resends may not
  // go first and starve the stream; they take a small share (a twentieth)
  // of what leaves, and the new packets the rest.
  encoder.description.bitrateTarget = 2000;
  Open(&thread, 0, 49, 1, 0);
  for (int i = 0; i < 200; i++) {
    Packet payload = Payload(1000, static_cast<unsigned>(i));
    ASSERT_EQ(SendPacket(payload.data(), 1000, 50, i), 1);
  }
  ASSERT_EQ(Captured(201).size(), 201u);  // the metadata packet and the 200
  for (int seq = 1; seq <= 200; seq++) EXPECT_EQ(ReSendPacket(static_cast<unsigned short>(seq)), 1) << seq;
  for (int i = 0; i < 300; i++) {
    Packet payload = Payload(1000, 1000 + static_cast<unsigned>(i));
    ASSERT_EQ(SendPacket(payload.data(), 1000, 50, 200 + i), 1);
  }
  const std::vector<Packet> sent = Captured(201 + 300);
  ASSERT_GE(sent.size(), 501u);
  int resent = 0;
  for (size_t i = 201; i < 501; i++) resent += GetLE_WORD(sent[i].data()) <= 200 ? 1 : 0;
  EXPECT_GE(resent, 1) << "the resends are served";
  EXPECT_LE(resent, 30) << "of the next 300 packets, about 15 may be resends";
}

TEST_F(SendThread, WithNetworkSendingOffPacketsCountAsSentAndNothingLeaves) {
  TempFolder folder;
  ASSERT_NO_FATAL_FAILURE(OpenRecordingOnly(folder));
  for (int i = 0; i < 5; i++) {
    Packet payload = Payload(500, static_cast<unsigned>(i));
    ASSERT_EQ(SendPacket(payload.data(), 500, 50, i), 1);
  }
  NothingWaits();
  EXPECT_EQ(NetworkBytesInBuffer.load(), 0);
  EXPECT_TRUE(Captured(0).empty());
}

// The captured packets of one payload type, in order.
std::vector<Packet> OfType(const std::vector<Packet>& packets, int type) {
  std::vector<Packet> out;
  for (const Packet& p : packets)
    if (p.size() > 3 && p[3] == type) out.push_back(p);
  return out;
}

// Packets stored while sending was off (a recording only, then encoding
// without output) never leave, not even once sending is switched on while
// the layer stays open: the decoder would get the middle of a stream it
// never saw the start of (a broken frame). The stream starts with the next
// opening, the restart every start of sending asks for.
TEST_F(SendThread, PacketsQueuedWhileSendingWasOffNeverLeak) {
  TempFolder folder;
  // The pacing lets nothing out (the rate is 0% of the target, and the
  // opening starts with a full window), so the packets still wait when
  // sending comes on.
  encoder.description.bitrateSimPercent = 0;
  ASSERT_NO_FATAL_FAILURE(OpenRecordingOnly(folder));
  for (int i = 0; i < 12; i++) {
    Packet payload = Payload(1000, static_cast<unsigned>(i));
    ASSERT_EQ(SendPacket(payload.data(), 1000, 50, i), 1);
  }
  EXPECT_GT(NetworkBytesInBuffer.load(), 0) << "the pacing holds packets back";
  encoder.networkSend = true;
  for (int i = 12; i < 14; i++) {
    Packet payload = Payload(1000, static_cast<unsigned>(i));
    ASSERT_EQ(SendPacket(payload.data(), 1000, 50, i), 1);
  }
  encoder.SetBitrateSimPercent(100);  // now everything drains
  EXPECT_TRUE(NothingWaits());
  EXPECT_TRUE(Captured(0).empty());
  // A resend request of that stream is no way out either.
  EXPECT_EQ(ReSendPacket(1), 0);

  // The next opening sends.
  Net_Layer_Close();
  Open(&thread, 0, 49, 1, 0);
  Packet payload = Payload(300, 99);
  ASSERT_EQ(SendPacket(payload.data(), 300, 50, 100), 1);
  const std::vector<Packet> sent = OfType(Captured(1), 50);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), KL_RTP_SIZE + 300u);
}

// A path whose sends keep failing (the route gone): the packet is offered
// again after a wait that grows to a fifth of a second, not a thousand
// times a second; the first send that goes through ends the wait, and the
// stream goes on in order. One routine of each kind (single, batch).
std::atomic<bool> g_pathDown{false};
std::atomic<int> g_failedOffers{0};
int FailWhileDown(void* packet, int len) {
  if (g_pathDown.load()) {
    g_failedOffers.fetch_add(1);
    return -1;
  }
  return Capture(packet, len);
}
int FailBatchWhileDown(void* const* packets, const int* lens, int count) {
  if (g_pathDown.load()) {
    g_failedOffers.fetch_add(1);
    return 0;
  }
  for (int i = 0; i < count; i++) Capture(packets[i], lens[i]);
  return count;
}
class DownPaths : public FakePaths {
 public:
  explicit DownPaths(bool batch) : batch_(batch) {}
  int OpenSinglePath(const NetLayerTarget& target) override {
    InstallSendRoutines(FailWhileDown, batch_ ? FailBatchWhileDown : nullptr);
    return Open(target);
  }

 private:
  bool batch_;
};

TEST_F(SendThread, FailingSendsBackOffAndResumeWhenThePathReturns) {
  for (bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch" : "single");
    DownPaths down(batch);
    down.encoder = &encoder;
    {
      std::lock_guard<std::mutex> hold(g_capturedLock);
      g_captured.clear();
    }
    g_pathDown = true;
    g_failedOffers = 0;
    Open(&thread, 0, 49, 1, 0, &down);
    for (int i = 0; i < 3; i++) {
      Packet payload = Payload(200, static_cast<unsigned>(i));
      ASSERT_EQ(SendPacket(payload.data(), 200, 50, i), 1);
    }
    ASSERT_TRUE(WaitUntil([] { return g_failedOffers.load() >= 1; }));
    // A second of failing sends: some eleven offers (1, 2, 4 ... 128, then
    // every 200 ms), where a tick's wait made a thousand. A loaded machine
    // only makes fewer.
    const int before = g_failedOffers.load();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LE(g_failedOffers.load() - before, 40);
    g_pathDown = false;
    ASSERT_TRUE(WaitUntil([] { return OfType(Captured(0), 50).size() >= 3; }));
    const std::vector<Packet> sent = OfType(Captured(0), 50);
    ASSERT_EQ(sent.size(), 3u);
    for (int i = 1; i < 3; i++) EXPECT_GT(GetLE_WORD(sent[i].data()), GetLE_WORD(sent[i - 1].data()));
    Net_Layer_Close();
    Net_Layer_Connect(&encoder, &paths, &thread);  // not this loop's paths
  }
}

// The sent bitrate is measured on the 32-bit millisecond clock, which goes
// from INT32_MAX to INT32_MIN after 24.8 days: a measurement across that
// wrap gives the rate of its packets as any other.
TEST_F(SendThread, TheBitrateIsMeasuredAcrossTheClocksWrap) {
  // With network sending off a packet is counted before its bytes leave
  // the buffer, so each send is measured once NothingWaits.
  TempFolder folder;
  ASSERT_NO_FATAL_FAILURE(OpenRecordingOnly(folder));
  uint32_t offset = 0;
  // Packets a second apart until a measurement ends (one is 16 packets).
  auto measurementEnds = [&] {
    codecStatBitrate = -1;
    for (int i = 0; i < 17; i++) {
      offset += 1000;
      SetTime32OffsetForTesting(offset);
      Packet payload = Payload(1000, offset);
      EXPECT_EQ(SendPacket(payload.data(), 1000, 50, 0), 1);
      NothingWaits();
      if (codecStatBitrate.load() != -1) return true;
    }
    return false;
  };
  // On to 20 s before the wrap, in steps below 2^31 ms (the clock's
  // differences are taken modulo 2^32), ending the measurement under way
  // at each.
  ASSERT_TRUE(measurementEnds());
  for (;;) {
    const uint32_t ahead = 0x7FFFFFFFu - 20000u - static_cast<uint32_t>(GetTime32());
    offset += ahead < 0x80000000u ? ahead : ahead / 2;
    ASSERT_TRUE(measurementEnds());
    if (ahead < 0x80000000u) break;
  }
  // The first measurement that ends after the wrap began before it.
  for (int i = 0; i < 3 && GetTime32() >= 0; i++) ASSERT_TRUE(measurementEnds());
  ASSERT_LT(GetTime32(), 0);
  // About 16 x 1 kB in 15 s: some 9 kbit/s, averaged with the -1 before.
  EXPECT_GT(codecStatBitrate.load(), 0.0f);
  EXPECT_LT(codecStatBitrate.load(), 10.0f);
}

TEST_F(SendThread, StuffingStartsOnlyAfterTheFirstMetadataPacket) {
  EnableStuffing = 1;
  Open(&thread, 0, 49, 1, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(Captured(0).empty()) << "no metadata sent yet: nothing to stuff with";
  Packet payload = Payload(100, 1);
  ASSERT_EQ(SendPacket(payload.data(), 100, 50, 7), 1);  // the metadata packet goes first
  // The metadata packet and the payload are stored one after the other, so
  // the thread may find the ring dry between them and stuff already (on a
  // loaded machine, several times). Wait for the payload and four packets
  // after it.
  auto payloadAt = [](const std::vector<Packet>& sent) {
    for (size_t i = 0; i < sent.size(); i++)
      if (sent[i][3] == 50) return static_cast<int>(i);
    return -1;
  };
  std::vector<Packet> sent;
  int at = -1;
  WaitUntil([&] {
    sent = Captured(0);
    at = payloadAt(sent);
    return at >= 0 && sent.size() >= static_cast<size_t>(at) + 5;
  });
  EnableStuffing = 0;
  ASSERT_GE(at, 1) << "the payload leaves after the metadata packet";
  ASSERT_GE(sent.size(), static_cast<size_t>(at) + 5);
  // Every other packet is stuffing: the metadata packet padded to the
  // packet size.
  EXPECT_EQ(sent[0][3], PT_METADATA);
  for (size_t i = 1; i < static_cast<size_t>(at) + 5; i++) {
    if (i == static_cast<size_t>(at)) continue;
    EXPECT_EQ(sent[i][3], PT_METADATA) << i;
    EXPECT_EQ(sent[i].size(), static_cast<size_t>(KL_RTP_SIZE + encoder.PacketSize())) << i;
    EXPECT_EQ(Packet(sent[i].begin() + KL_RTP_SIZE, sent[i].begin() + 20),
              Packet(sent[0].begin() + KL_RTP_SIZE, sent[0].begin() + 20))
        << "stuffing starts with the current metadata packet";
  }
}

// An encoder that counts the packet-size questions: the stuffing branch
// asks once per pass.
class CountingEncoder : public FakeEncoder {
 public:
  int PacketSize() override {
    sizeQuestions++;
    return FakeEncoder::PacketSize();
  }
  std::atomic<long> sizeQuestions{0};
};

TEST_F(SendThread, StuffingThatIsNotStoredWaitsATickInsteadOfSpinning) {
  // Stuffing on while network sending, recording and encoding are all off:
  // the layer stores no stuffing packet, the ring stays dry, and the thread
  // waits a tick (1 ms) between passes. A thread that spun would make
  // hundreds of passes per millisecond; the bound allows ten per tick.
  CountingEncoder counting;
  counting.description = encoder.description;
  counting.description.abnStatus = 1;  // stuffing from the first pass
  counting.networkSend = false;
  counting.encoding = false;
  paths.encoder = &counting;
  EnableStuffing = 1;
  Net_Layer_Connect(&counting, &paths, &thread);
  FEC_P_Enable = 0;
  ShuffleMaxIndex = 0;
  NetLayerTarget target{};
  strcpy(target.first, "127.0.0.1");
  target.port = 1770;
  ASSERT_EQ(Net_Layer_Init(TRANSPORT_IP, &target), 1);
  ASSERT_TRUE(WaitUntil([&] { return counting.sizeQuestions.load() > 10; })) << "the thread stuffs";
  const long before = counting.sizeQuestions.load();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long passes = counting.sizeQuestions.load() - before;
  const long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EnableStuffing = 0;
  Net_Layer_Close();
  Net_Layer_Connect(nullptr, nullptr, nullptr);
  paths.encoder = &encoder;
  EXPECT_TRUE(Captured(0).empty()) << "network sending is off";
  EXPECT_LE(passes, 10 * (ms + 1)) << passes << " passes in " << ms << " ms";
}

// The multi-path opening with the captured path, and an engine whose
// holding of packets the test decides; every question is counted.
class SmartStuffingPaths : public CapturePaths {
 public:
  int OpenMultiPath(const NetLayerTarget& target) override {
    E_Send_Packet = Capture;
    return Open(target);
  }
  bool MultiPathEmpty() override {
    questions++;
    return !holding.load();
  }
  std::atomic<bool> holding{true};
  std::atomic<int> questions{0};
};

TEST_F(SendThread, SmartStuffingWaitsWhileTheMultiPathEngineHoldsPackets) {
  // Stuffing on, smart stuffing on, the multi-path transport open. Only a
  // low latency without a negotiation lets smart stuffing hold stuffing
  // back, and only while the engine still holds packets.
  struct Case {
    float bufferSeconds;
    int abnStatus;
    bool heldBack;
  };
  const Case cases[] = {{0.2f, 0, true}, {0.5f, 0, false}, {2.0f, 0, false}, {0.2f, 1, false}};
  SetProfInt("UseMPUDP", 1);
  SetProfInt("EnableSmartStuffing", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "buffer " << c.bufferSeconds << " s, negotiation " << c.abnStatus);
    SmartStuffingPaths multi;
    multi.encoder = &encoder;
    multi.packetSize = 1315;
    encoder.description.bufferSeconds = c.bufferSeconds;
    encoder.description.abnStatus = c.abnStatus;
    {
      std::lock_guard<std::mutex> hold(g_capturedLock);
      g_captured.clear();
    }
    EnableStuffing = 1;
    Net_Layer_Connect(&encoder, &multi, &thread);
    FEC_P_Enable = 0;
    ShuffleMaxIndex = 0;
    NetLayerTarget target{};
    strcpy(target.first, "127.0.0.1");
    target.port = 1770;
    ASSERT_EQ(Net_Layer_Init(TRANSPORT_IP, &target), 1);
    ASSERT_EQ(UseMPUDP, 1);
    Packet payload = Payload(100, 5);
    ASSERT_EQ(SendPacket(payload.data(), 100, 50, 9), 1);
    // The payload leaves in any case.
    auto payloadAt = [] {
      std::lock_guard<std::mutex> hold(g_capturedLock);
      for (size_t i = 0; i < g_captured.size(); i++)
        if (g_captured[i][3] == 50) return static_cast<int>(i);
      return -1;
    };
    ASSERT_TRUE(WaitUntil([&] { return payloadAt() >= 0; }));
    auto stuffedAfterPayload = [&] {
      const int at = payloadAt();
      std::lock_guard<std::mutex> hold(g_capturedLock);
      int n = 0;
      for (size_t i = static_cast<size_t>(at) + 1; i < g_captured.size(); i++)
        if (g_captured[i][3] == PT_METADATA && g_captured[i].size() == static_cast<size_t>(KL_RTP_SIZE + 1315)) n++;
      return n;
    };
    if (c.heldBack) {
      // Many passes of the thread later (each asks the engine once),
      // nothing has been stuffed behind the payload.
      const int asked = multi.questions;
      ASSERT_TRUE(WaitUntil([&] { return multi.questions >= asked + 200; }));
      EXPECT_EQ(stuffedAfterPayload(), 0);
      // The engine empties: stuffing starts.
      multi.holding = false;
    }
    EXPECT_TRUE(WaitUntil([&] { return stuffedAfterPayload() >= 3; }));
    EnableStuffing = 0;
    Net_Layer_Close();
    Net_Layer_Connect(nullptr, nullptr, nullptr);
  }
  encoder.description.bufferSeconds = 0;
  encoder.description.abnStatus = 0;
  SetProfInt("UseMPUDP", 0);
  SetProfInt("EnableSmartStuffing", 0);
}

TEST_F(SendThread, EverythingTheThreadReadsIsSetBeforeItStarts) {
  // A bitrate negotiation reopens the stream for every pass with stuffing
  // on, so the thread stuffs from its very first pass: the pacing window,
  // the cipher and the packet size reduced for it must all be in place
  // before it starts (ThreadSanitizer reports the race otherwise).
  SetProfInt("EncryptionMode", 1);
  EnableStuffing = 1;
  encoder.description.abnStatus = 1;
  Net_Layer_Connect(&encoder, &paths, &thread);
  FEC_P_Enable = 0;
  ShuffleMaxIndex = 0;
  NetLayerTarget target{};
  strcpy(target.first, "127.0.0.1");
  target.port = 1770;
  ASSERT_EQ(Net_Layer_Init(TRANSPORT_IP, &target), 1);
  const std::vector<Packet> sent = Captured(20);
  EnableStuffing = 0;
  ASSERT_GE(sent.size(), 20u);
  EXPECT_EQ(encoder.PacketSize(), 1327);
  for (size_t i = 1; i < sent.size(); i++) {
    EXPECT_EQ(sent[i][3], PT_METADATA) << i;
    EXPECT_EQ(sent[i].size(), static_cast<size_t>(KL_RTP_SIZE + 1327)) << "stuffing of packet " << i;
  }
}

TEST_F(SendThread, CloseEndsTheThreadPromptlyAndOpensAgain) {
  for (int round = 0; round < 5; round++) {
    Open(&thread, 0, 49, 1, 0);
    ASSERT_TRUE(thread.Running());
    Packet payload = Payload(100, 3);
    SendPacket(payload.data(), 100, 50, round);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Net_Layer_Close(), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(thread.Running());
    // Closing wakes the waiting thread and waits for it to end: it ends
    // well within a generous bound (a lost wake-up would wait for ever).
    EXPECT_LT(took, kGenerousWait) << "round " << round;
  }
}

// Runs close(0) and close(1) on two threads that start together.
void OnTwoThreadsAtOnce(const std::function<void(int)>& close) {
  std::atomic<int> arrived{0};
  auto run = [&arrived, &close](int k) {
    arrived++;
    while (arrived.load() < 2) std::this_thread::yield();
    close(k);
  };
  std::thread first(run, 0);
  std::thread second(run, 1);
  first.join();
  second.join();
}

TEST_F(SendThread, TwoClosesAtOnceCloseTheThreadsHandleOnce) {
  // A handle closed twice ends the process: of two closes at once, one
  // closes the handle and the other finds none. (Without an installed
  // encoder the thread ends at once; the closes join it.)
  for (int round = 0; round < 200; round++) {
    ASSERT_TRUE(thread.Start()) << "round " << round;
    OnTwoThreadsAtOnce([this](int) { thread.Close(); });
    ASSERT_FALSE(thread.Running()) << "round " << round;
  }
}

TEST_F(SendThread, LayerClosesOnTwoThreadsAtOnceCloseItOnceAndItOpensAgain) {
  // The stop command, the encoder restart and the bitrate negotiation close
  // the layer on threads of their own, at times at the same moment: both
  // closes succeed, the paths and the send thread are closed once (closing
  // the thread's handle twice ends the process), and the layer opens again.
  // Each round opens a whole ring, so there are few of them.
  for (int round = 0; round < 5; round++) {
    Open(&thread, 0, 49, 1, 0);
    ASSERT_TRUE(thread.Running()) << "round " << round;
    const int closes = paths.closes;
    int results[2] = {0, 0};
    OnTwoThreadsAtOnce([&results](int k) { results[k] = Net_Layer_Close(); });
    ASSERT_EQ(results[0], 1) << "round " << round;
    ASSERT_EQ(results[1], 1) << "round " << round;
    ASSERT_FALSE(thread.Running()) << "round " << round;
    ASSERT_EQ(TransportType.load(), TRANSPORT_NONE) << "round " << round;
    ASSERT_EQ(paths.closes, closes + 1) << "round " << round;
  }
}

}  // namespace
