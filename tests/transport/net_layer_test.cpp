#include "transport/net_layer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <chrono>

#include "base/little_endian.h"
#include "base/settings.h"
#include "fake_net_services.h"
#include "wait_until.h"
#include "log_capture.h"
#include "oracle.h"
#include "oracle_tools.h"
#include "peer_run.h"
#include "saved_settings.h"
#include "transport/crypto/crypt.h"
#include "transport/fec/fec.h"
#include "transport/kl_rtp.h"
#include "transport/single_path_sender.h"
#include "transport/transport_settings.h"

namespace {

using Packet = std::vector<unsigned char>;

// ---- Header and payload types ----

TEST(TransportHeader, EncodesTheExampleAndReadsItBack) {
  const KL_RTP header{0x1234, 0x7F, 161, 1000};
  unsigned char bytes[8];
  ASSERT_EQ(PutLE_KL_RTP(&header, bytes), 8);
  EXPECT_EQ(Hex(bytes, 8), "34127fa1e8030000");
  KL_RTP back{};
  ASSERT_EQ(GetLE_KL_RTP(&back, bytes), 8);
  EXPECT_EQ(back.sequence, 0x1234);
  EXPECT_EQ(back.streamId, 0x7F);
  EXPECT_EQ(back.type, 161);
  EXPECT_EQ(back.timeStamp, 1000u);
  // The top bit of the time stamp survives the round trip.
  const KL_RTP late{0xFFFF, 0xFF, 254, 0xFEDCBA98u};
  PutLE_KL_RTP(&late, bytes);
  EXPECT_EQ(Hex(bytes, 8), "fffffffe98badcfe");
  GetLE_KL_RTP(&back, bytes);
  EXPECT_EQ(back.timeStamp, 0xFEDCBA98u);
}

TEST(TransportHeader, VideoTypesFollowTheSliceTable) {
  struct Case {
    int type, video, colour, slices, index;
  };
  const Case cases[] = {
      {33, 0, 0, 0, 0}, {49, 0, 0, 0, 0}, {50, 1, 0, 0, 0}, {51, 1, 1, 0, 0}, {52, 0, 0, 0, 0},
      {63, 0, 0, 0, 0}, {64, 1, 0, 4, 0}, {67, 1, 0, 4, 3}, {68, 1, 1, 4, 0}, {71, 1, 1, 4, 3},
      {72, 1, 0, 2, 0}, {73, 1, 0, 2, 1}, {74, 1, 1, 2, 0}, {75, 1, 1, 2, 1}, {76, 0, 0, 0, 0},
      {79, 0, 0, 0, 0}, {80, 1, 0, 8, 0}, {87, 1, 0, 8, 7}, {88, 1, 1, 8, 0}, {95, 1, 1, 8, 7},
      {96, 0, 0, 0, 0}, {161, 0, 0, 0, 0}, {-1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int colour = 9, slices = 9, index = 9;
    EXPECT_EQ(IsPayloadVideo(c.type, &colour, &slices, &index), c.video) << "type " << c.type;
    EXPECT_EQ(colour, c.colour) << "type " << c.type;
    EXPECT_EQ(slices, c.slices) << "type " << c.type;
    EXPECT_EQ(index, c.index) << "type " << c.type;
  }
  // Every type of 64..95 outside 76..79 is video, and the base + colour x n
  // + i rule gives each back.
  for (int type = 64; type <= 95; type++) {
    EXPECT_EQ(IsPayloadVideo(type, nullptr, nullptr, nullptr), type < 76 || type > 79) << type;
  }
}

// ---- The ring with fake services ----

class NetLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    paths.encoder = &encoder;
    Net_Layer_Connect(&encoder, &paths, &sendThread);
    SetProfInt("EncryptionMode", 0);
    SetProfInt("UseMPUDP", 0);
    SetProfInt("Enable IP Monitor", 0);
    ShuffleMaxIndex = 0;
  }
  void TearDown() override {
    Net_Layer_Close();
    if (encoder.record) fclose(encoder.record);
    SetProfInt("EncryptionMode", 0);
    SetProfInt("Enable IP Monitor", 0);
    FEC_P_Enable = 1;
    FEC_Distance = 49;
    FEC_Packets = 1;
    ShuffleMaxIndex = 0;
    FEC_Transport_Init();
    Net_Layer_Connect(nullptr, nullptr, nullptr);
  }

  // Opens the layer, then applies the FEC settings as the encoder restart
  // does right after it.
  void Open(int fecMode = 0, int distance = 49, int parity = 1) {
    NetLayerTarget target{};
    strcpy(target.first, "127.0.0.1");
    target.port = 1770;
    ASSERT_EQ(Net_Layer_Init(TRANSPORT_IP, &target), 1);
    FEC_P_Enable = fecMode;
    FEC_Distance = distance;
    FEC_Packets = parity;
    SEQ_NO = 0;
    drainAt_ = 0;
  }

  // No metadata packet first: tests that count slots start with payloads.
  static void SkipMetadata() { META_DATA_WAS_SENT = 1; }

  // Takes every waiting ring packet in ring order, as the send thread does
  // without interleaving.
  std::vector<Packet> Drain() {
    std::vector<Packet> packets;
    NetLayerSlot* slot = new NetLayerSlot;
    while (NetLayerTakeSlot(drainAt_, slot)) {
      packets.emplace_back(slot->bytes, slot->bytes + slot->length);
      NetLayerPacketDone(static_cast<int>(slot->length));
      drainAt_ = (drainAt_ + 1) % NET_LAYER_SLOTS;
    }
    delete slot;
    return packets;
  }

  static int Send(const Packet& payload, int type = 50, int timeStamp = 1000) {
    return SendPacket(const_cast<unsigned char*>(payload.data()), static_cast<int>(payload.size()), type, timeStamp);
  }

  FakeEncoder encoder;
  FakePaths paths;
  FakeSendThread sendThread;
  int drainAt_ = 0;
};

TEST_F(NetLayer, RefusesWhenClosedOrWhenNothingTakesPayloads) {
  const Packet payload = TestBytes(100, 1);
  EXPECT_EQ(Send(payload), 0) << "no transport open";
  Open();
  encoder.networkSend = false;
  encoder.encoding = false;
  EXPECT_EQ(Send(payload), 0) << "network sending, recording and encoding all off";
  EXPECT_EQ(netLayerIndex, 0);
  encoder.encoding = true;
  EXPECT_EQ(Send(payload), 1);
}

TEST_F(NetLayer, RingHolds16383PacketsAndRefusesTheNextWithZero) {
  Open();
  SkipMetadata();
  const Packet payload = TestBytes(20, 2);
  for (int i = 0; i < 16383; i++) ASSERT_EQ(Send(payload), 1) << "store " << i;
  EXPECT_EQ(netLayerIndex, 16383);
  EXPECT_EQ(NetLayerRefusedPackets.load(), 0);
  LogCapture log;
  EXPECT_EQ(Send(payload), 0);
  EXPECT_EQ(Send(payload), 0);
  EXPECT_EQ(NetLayerRefusedPackets.load(), 2);
  EXPECT_EQ(CountOccurrences(log.Stop(), "packet ring full"), 1u) << "reported once per opening";
  EXPECT_EQ(netLayerIndex, 16383);
  EXPECT_EQ(SEQ_NO, 16383) << "a refused payload takes no sequence number";
  EXPECT_EQ(NetworkBytesInBuffer.load(), 16383 * 28);
  // Once the send thread has taken one, the ring accepts one more.
  NetLayerSlot* slot = new NetLayerSlot;
  ASSERT_EQ(NetLayerTakeSlot(0, slot), 1);
  delete slot;
  EXPECT_EQ(Send(payload), 1);
}

TEST_F(NetLayer, FullRingRefusesDataButNeverTheParityOfItsGroup) {
  Open(1, 3, 1);
  SkipMetadata();
  const Packet payload = TestBytes(20, 2);
  int stored = 0;
  while (Send(payload) == 1) stored++;
  // Every complete group of three kept room for its parity packet.
  EXPECT_EQ(netLayerIndex, stored + stored / 3);
  EXPECT_GE(netLayerIndex, 16383 - 1);
  NetLayerSlot* slot = new NetLayerSlot;
  int parity = 0;
  for (int h = 0; NetLayerTakeSlot(h, slot); h = (h + 1) % NET_LAYER_SLOTS) parity += slot->bytes[3] == 254;
  delete slot;
  EXPECT_EQ(parity, stored / 3);
}

TEST_F(NetLayer, PayloadLengthsOutside1To1996AreRefusedAndCounted) {
  Open();
  SkipMetadata();
  const Packet big = TestBytes(1997, 3);
  EXPECT_EQ(SendPacket(const_cast<unsigned char*>(big.data()), 0, 50, 1), 0);
  EXPECT_EQ(SendPacket(const_cast<unsigned char*>(big.data()), 1997, 50, 1), 0);
  EXPECT_EQ(SendPacket(const_cast<unsigned char*>(big.data()), -5, 50, 1), 0);
  EXPECT_EQ(NetLayerRefusedPackets.load(), 3);
  EXPECT_EQ(netLayerIndex, 0);
  EXPECT_EQ(SendPacket(const_cast<unsigned char*>(big.data()), 1996, 50, 1), 1);
  EXPECT_EQ(SendPacket(const_cast<unsigned char*>(big.data()), 1, 50, 1), 1);
  const std::vector<Packet> packets = Drain();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].size(), 2004u);
  EXPECT_EQ(0, memcmp(packets[0].data() + 8, big.data(), 1996));
}

TEST_F(NetLayer, MultiPathSettingFallsBackToTheSinglePathWhileNoMultiPathExists) {
  paths.multiPath = false;
  SetProfInt("UseMPUDP", 1);
  LogCapture log;
  Open();
  const std::string text = log.Stop();
  SetProfInt("UseMPUDP", 0);
  EXPECT_EQ(paths.singleOpens, 1);
  EXPECT_EQ(paths.multiOpens, 0);
  EXPECT_EQ(UseMPUDP, 0) << "the stream, its stuffing and its metadata are those of the single path";
  EXPECT_EQ(PacketOverhead, 28 + KL_RTP_SIZE);
  EXPECT_EQ(JITTER_RTT_X, 0);
  EXPECT_EQ(JITTER2_PERCENT, 0);
  EXPECT_NE(text.find("the multi-path transport is not available, the single path is used"), std::string::npos)
      << text;
  const Packet payload = TestBytes(100, 4);
  EXPECT_EQ(Send(payload), 1);
  // The real single-path services have no multi-path transport either.
  SinglePathServices real;
  EXPECT_FALSE(real.MultiPathAvailable());
}

TEST_F(NetLayer, DataIsRefusedWhenItsGroupsParityWouldNotFit) {
  // A group's parity payload is its longest packet (header included) plus
  // the parity's own header: 5 bytes for XOR, 6 and a 2-byte length for the
  // erasure code. Data that would make the parity longer than 1996 bytes is
  // refused up front; the longest data that fits gets its group's parity.
  struct Case {
    int mode, distance, parity, longest;
  };
  const Case cases[] = {{1, 2, 1, 1996 - 8 - 5}, {2, 2, 2, 1996 - 8 - 8}};
  for (const Case& c : cases) {
    Open(c.mode, c.distance, c.parity);
    SkipMetadata();
    const Packet data = TestBytes(1996, 5);
    auto* bytes = const_cast<unsigned char*>(data.data());
    for (int len : {c.longest + 1, 1990, 1996}) {
      EXPECT_EQ(SendPacket(bytes, len, 50, 1), 0) << "mode " << c.mode << ", " << len << " bytes";
    }
    EXPECT_EQ(NetLayerRefusedPackets.load(), 3) << "mode " << c.mode;
    EXPECT_EQ(netLayerIndex, 0) << "mode " << c.mode;
    for (int i = 0; i < c.distance; i++) EXPECT_EQ(SendPacket(bytes, c.longest, 50, 1), 1) << "mode " << c.mode;
    const std::vector<Packet> packets = Drain();
    ASSERT_EQ(packets.size(), static_cast<size_t>(c.distance + c.parity)) << "mode " << c.mode;
    for (int p = 0; p < c.parity; p++) {
      const Packet& parity = packets[static_cast<size_t>(c.distance + p)];
      EXPECT_EQ(parity[3], c.mode == 1 ? PT_FEC_XOR : FEC_TYPE_ERASURE) << "mode " << c.mode;
      EXPECT_EQ(parity.size(), static_cast<size_t>(KL_RTP_SIZE + 1996)) << "mode " << c.mode;
    }
    Net_Layer_Close();
  }
}

TEST_F(NetLayer, DuplicationFills16382SlotsWith8191Payloads) {
  TempFolder folder;
  encoder.record = fopen(folder.File("dup.rec").c_str(), "wb");
  ASSERT_NE(encoder.record, nullptr);
  fwrite("KLVRECORD\0\0\0", 1, 12, encoder.record);
  Open(0, 1, 1);
  SkipMetadata();
  const Packet payload = TestBytes(10, 4);
  for (int i = 0; i < 8191; i++) ASSERT_EQ(Send(payload, 50, i), 1) << "payload " << i;
  EXPECT_EQ(netLayerIndex, 16382);
  EXPECT_EQ(SEQ_NO, 8191);
  EXPECT_EQ(Send(payload), 0);
  EXPECT_EQ(NetLayerRefusedPackets.load(), 1);
  // Two consecutive slots per payload, same sequence number and bytes.
  const std::vector<Packet> packets = Drain();
  ASSERT_EQ(packets.size(), 16382u);
  for (size_t i = 0; i < packets.size(); i += 2) {
    ASSERT_EQ(packets[i], packets[i + 1]) << i;
    ASSERT_EQ(GetLE_WORD(packets[i].data()), static_cast<int>(i / 2)) << i;
  }
  // The record file holds each payload once.
  fclose(encoder.record);
  encoder.record = nullptr;
  const std::vector<unsigned char> record = ReadBytes(folder.File("dup.rec"));
  EXPECT_EQ(record.size(), 12u + 8191u * (5 + 18));
}

TEST_F(NetLayer, SequenceNumbersWrapAndStreamIdIsTheLowByte) {
  STREAM_ID = 0x1234;  // the opening flips bit 0
  Open();
  SkipMetadata();
  SEQ_NO = 65535;
  ASSERT_EQ(Send(TestBytes(5, 5)), 1);
  ASSERT_EQ(Send(TestBytes(5, 6)), 1);
  const std::vector<Packet> packets = Drain();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(GetLE_WORD(packets[0].data()), 65535);
  EXPECT_EQ(GetLE_WORD(packets[1].data()), 0);
  EXPECT_EQ(packets[0][2], 0x35);
}

TEST_F(NetLayer, OpeningFlipsStreamIdAndSizesPacketsForEncryption) {
  struct Case {
    int encryption, openerSize, expected;
  };
  // 1356 and 1342 are what the single-path opener gives a 1392-byte IP
  // packet without and with FEC.
  const Case cases[] = {{0, 1356, 1356}, {1, 1356, 1327}, {1, 1342, 1311}, {0, 1342, 1342}};
  STREAM_ID = 0x40;
  for (const Case& c : cases) {
    SetProfInt("EncryptionMode", c.encryption);
    paths.packetSize = c.openerSize;
    const int before = STREAM_ID;
    Open();
    EXPECT_EQ(STREAM_ID, before ^ 1);
    EXPECT_EQ(encoder.packetSize, c.expected) << "opener size " << c.openerSize << ", mode " << c.encryption;
    EXPECT_EQ(PacketOverhead, 28 + 8);
    EXPECT_EQ(paths.lastPort, 1770);
    EXPECT_EQ(Net_Layer_Close(), 1);
    EXPECT_EQ(TransportType.load(), TRANSPORT_NONE);
    EXPECT_EQ(netLayerBuffer_block, nullptr);
  }
  EXPECT_EQ(sendThread.starts, 4);
}

TEST_F(NetLayer, FailedOpeningsReportZeroAndCloseCleanly) {
  paths.openSucceeds = false;
  NetLayerTarget target{};
  EXPECT_EQ(Net_Layer_Init(TRANSPORT_IP, &target), 0);
  EXPECT_EQ(Send(TestBytes(10, 7)), 0) << "no ring: refused";
  EXPECT_EQ(Net_Layer_Close(), 1);
  EXPECT_EQ(Net_Layer_Init(TRANSPORT_ASI, &target), 0);
  EXPECT_EQ(Net_Layer_Close(), 0);
  EXPECT_EQ(Net_Layer_Init(TRANSPORT_T1E1, &target), 0);
  EXPECT_EQ(Net_Layer_Close(), 0);
  TransportType = TRANSPORT_NONE;
}

// A path opener that lets a close run while the opening is half done: it
// waits until the closing thread has started its close, then gives that
// close time to run through before the opening goes on.
class SlowOpeningPaths : public FakePaths {
 public:
  int OpenSinglePath(const NetLayerTarget& target) override {
    WaitUntil([this] { return closing.load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return FakePaths::OpenSinglePath(target);
  }
  std::atomic<bool> closing{false};
};

// A close that comes while another thread opens the layer (the web panel
// starts a recording while the restart opens the network) waits for the
// opening and then closes it whole. Run in the middle of it, the close
// marked the layer closed before the ring existed; the opening then made
// its ring and send thread under that mark, and no later close freed them.
// Likewise an opening over an open layer closes it first.
TEST_F(NetLayer, ACloseDuringAnOpeningLeavesNothingOpen) {
  SlowOpeningPaths slow;
  slow.encoder = &encoder;
  Net_Layer_Connect(&encoder, &slow, &sendThread);
  NetLayerTarget target{};
  strcpy(target.first, "127.0.0.1");
  target.port = 1770;
  int opened = -1;
  std::thread opener([&] { opened = Net_Layer_Init(TRANSPORT_IP, &target); });
  WaitUntil([] { return TransportType.load() != TRANSPORT_NONE; });
  slow.closing = true;
  EXPECT_EQ(Net_Layer_Close(), 1);
  opener.join();
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(TransportType.load(), TRANSPORT_NONE);
  EXPECT_EQ(netLayerBuffer_block, nullptr) << "the ring outlived the close";
  EXPECT_FALSE(sendThread.running.load()) << "the send thread outlived the close";

  Net_Layer_Connect(&encoder, &paths, &sendThread);
  ASSERT_EQ(Net_Layer_Init(TRANSPORT_IP, &target), 1);
  ASSERT_EQ(Net_Layer_Init(TRANSPORT_IP, &target), 1);
  EXPECT_NE(netLayerBuffer_block, nullptr);
  EXPECT_EQ(paths.closes, 1) << "the first opening was closed by the second";
  EXPECT_EQ(Net_Layer_Close(), 1);
  EXPECT_EQ(netLayerBuffer_block, nullptr);
}

TEST_F(NetLayer, ResendQueueServesSentPacketsAndKeepsTheNewest6144) {
  Open();
  SkipMetadata();
  constexpr int kPackets = 6150;
  // Time stamps within the stream's latency (2 s) of the newest: every
  // packet is still worth resending.
  for (int i = 0; i < kPackets; i++) {
    Packet payload = TestBytes(30, 100 + static_cast<unsigned>(i));
    ASSERT_EQ(Send(payload, 50, i / 4), 1);
  }
  ASSERT_EQ(Drain().size(), static_cast<size_t>(kPackets));
  for (int i = 0; i < kPackets; i++) ASSERT_EQ(ReSendPacket(static_cast<unsigned short>(i)), 1) << i;
  EXPECT_EQ(GetResendQueueSize(), 6144);
  // The oldest six were pushed out: the queue starts with packet 6.
  NetLayerSlot* slot = new NetLayerSlot;
  ASSERT_EQ(NetLayerTakeResend(slot), 1);
  EXPECT_EQ(GetLE_WORD(slot->bytes), 6);
  EXPECT_EQ(Hex(slot->bytes + 8, 30), Hex(TestBytes(30, 106)));
  int taken = 1;
  while (NetLayerTakeResend(slot)) taken++;
  EXPECT_EQ(taken, 6144);
  EXPECT_EQ(GetLE_WORD(slot->bytes), kPackets - 1);
  delete slot;
  // A packet not in the ring is counted and reported; one still waiting
  // queues nothing.
  ReportDecoderFeedback();  // what came before is reported apart
  const long outside = FeedbackCounters.outsideRing.load();
  EXPECT_EQ(ReSendPacket(60000), 0);
  EXPECT_EQ(FeedbackCounters.outsideRing.load(), outside + 1);
  ASSERT_EQ(Send(TestBytes(30, 9), 50, 1600), 1);
  EXPECT_EQ(ReSendPacket(static_cast<unsigned short>(kPackets)), 1);
  EXPECT_EQ(GetResendQueueSize(), 0);
  LogCapture log;
  ReportDecoderFeedback();
  const std::string text = log.Stop();
  EXPECT_NE(text.find("1 not in the ring"), std::string::npos) << text;
  EXPECT_NE(text.find("1 not sent yet"), std::string::npos) << text;
}

TEST_F(NetLayer, ResendsAreQueuedOnceOnlyWhileTheRingHoldsThemWithinTheLatency) {
  // The stream's latency is 2 s (the encoder's buffer length). Packets 40
  // ms apart: the newest is stamped 3960 ms, so packets stamped before
  // 1960 ms are no longer worth resending. With and without duplication
  // (two slots per packet) a number maps to its packet at once.
  for (const int distance : {49, 1}) {
    Open(0, distance, 1);
    SkipMetadata();
    std::vector<Packet> payloads;
    for (int i = 0; i < 100; i++) {
      payloads.push_back(TestBytes(40, 300 + static_cast<unsigned>(i)));
      ASSERT_EQ(Send(payloads.back(), 50, 40 * i), 1);
    }
    Drain();
    ReportDecoderFeedback();
    const DecoderFeedbackCounters& c = FeedbackCounters;
    const long queued = c.queued, again = c.alreadyQueued, old = c.tooOld, outside = c.outsideRing;
    EXPECT_EQ(ReSendPacket(99), 1) << distance;
    EXPECT_EQ(ReSendPacket(99), 1) << distance << ": already queued";
    EXPECT_EQ(ReSendPacket(50), 1) << distance << ": stamped 2000 ms, 1960 ms before the newest";
    EXPECT_EQ(GetResendQueueSize(), 2) << distance << ": a number is queued once";
    EXPECT_EQ(ReSendPacket(48), 0) << distance << ": stamped 1920 ms, 2040 ms before the newest";
    EXPECT_EQ(ReSendPacket(100), 0) << distance << ": not stored yet";
    EXPECT_EQ(ReSendPacket(60000), 0) << distance;
    EXPECT_EQ(c.queued - queued, 2) << distance;
    EXPECT_EQ(c.alreadyQueued - again, 1) << distance;
    EXPECT_EQ(c.tooOld - old, 1) << distance;
    EXPECT_EQ(c.outsideRing - outside, 2) << distance;
    NetLayerSlot* slot = new NetLayerSlot;
    ASSERT_EQ(NetLayerTakeResend(slot), 1);
    EXPECT_EQ(Packet(slot->bytes + KL_RTP_SIZE, slot->bytes + slot->length), payloads[99]) << distance;
    // Once sent, it may be asked for again.
    EXPECT_EQ(ReSendPacket(99), 1);
    EXPECT_EQ(GetResendQueueSize(), 2) << distance;
    // A newer packet makes the queued ones too old: they are dropped, not
    // sent.
    ASSERT_EQ(Send(TestBytes(40, 1), 50, 9000), 1);
    EXPECT_EQ(NetLayerTakeResend(slot), 0) << distance;
    EXPECT_EQ(GetResendQueueSize(), 0) << distance;
    delete slot;
    Net_Layer_Close();
  }
}

TEST_F(NetLayer, ResendRequestsForNumbersTheRingNoLongerHoldsQueueNothing) {
  SetProfInt("Enable IP Monitor", 1);
  Open();
  SkipMetadata();
  // A lap and a half of the ring: it keeps the newest 16,383 packets,
  // 7617..23999; the older ones are overwritten.
  const Packet payload = TestBytes(20, 8);
  for (int i = 0; i < 24000; i++) {
    ASSERT_EQ(Send(payload, 50, 1000), 1) << i;
    if (i % 8000 == 7999) Drain();
  }
  Drain();
  ReportDecoderFeedback();
  const long outside = FeedbackCounters.outsideRing.load(), queued = FeedbackCounters.queued.load();
  // 1,024 overwritten numbers, 1,024 never stored, a count of 65,535 (the
  // whole numbering, cut to 1,024 by the receiver before it gets here).
  unsigned char gone[7] = {251, 0, 0, 0, 4, 1, 0};
  unsigned char never[7] = {251, 0xC0, 0x5D, 0, 4, 2, 0};  // 24000..25023
  EXPECT_EQ(ReSendPacket(7616), 0);
  SendIPMonotor(gone, 7);
  SendIPMonotor(never, 7);
  EXPECT_EQ(GetResendQueueSize(), 0);
  EXPECT_EQ(FeedbackCounters.outsideRing.load() - outside, 1 + 2048);
  // A request across the oldest kept number: 7600..7619 asks for three
  // packets the ring holds.
  unsigned char across[7] = {251, 0xB0, 0x1D, 20, 0, 3, 0};
  SendIPMonotor(across, 7);
  EXPECT_EQ(GetResendQueueSize(), 3);
  EXPECT_EQ(FeedbackCounters.outsideRing.load() - outside, 1 + 2048 + 17);
  // So does one for the whole numbering but the newest number, wrapping
  // around: every kept number but 23999 (the queue keeps the newest 6144).
  unsigned char everything[7] = {251, 0xC0, 0x5D, 0xFF, 0xFF, 4, 0};
  const long pushed = FeedbackCounters.pushedOut.load(), queuedBefore = FeedbackCounters.queued.load();
  SendIPMonotor(everything, 7);
  EXPECT_EQ(FeedbackCounters.queued.load() - queuedBefore, 16382 - 3) << "each kept number once";
  EXPECT_EQ(GetResendQueueSize(), NET_SEND_QUEUE_CAPACITY);
  EXPECT_EQ(FeedbackCounters.pushedOut.load() - pushed, 16382 - NET_SEND_QUEUE_CAPACITY);
  EXPECT_EQ(FeedbackCounters.outsideRing.load() - outside, 1 + 2048 + 17 + 65535 - 16382);
  NetLayerSlot* slot = new NetLayerSlot;
  while (NetLayerTakeResend(slot)) {
  }
  delete slot;
  // The packets the ring keeps are found, the oldest and the newest.
  EXPECT_EQ(ReSendPacket(23999), 1);
  EXPECT_EQ(ReSendPacket(7617), 1);
  EXPECT_EQ(FeedbackCounters.queued.load() - queued, 3 + (16382 - 3) + 2);
}

TEST_F(NetLayer, ResendQueueTakesNoPacketLongerThanARingPacket) {
  // The send thread takes resend entries into a buffer of one ring slot:
  // an entry longer than a ring packet (header and 1996 bytes) would run
  // past it, so the queue refuses it and keeps one that fits whole.
  Open();
  const Packet longest = TestBytes(NET_MAX_PACKET, 5), tooLong = TestBytes(NET_MAX_PACKET + 1, 6),
               slotSized = TestBytes(NET_SEND_QUEUE_SLOT_SIZE, 7);
  LogCapture log;
  NetSend_queue_add(const_cast<unsigned char*>(tooLong.data()), 0, static_cast<int>(tooLong.size()));
  NetSend_queue_add(const_cast<unsigned char*>(slotSized.data()), 0, static_cast<int>(slotSized.size()));
  NetSend_queue_add(const_cast<unsigned char*>(longest.data()), 0, static_cast<int>(longest.size()));
  EXPECT_EQ(GetResendQueueSize(), 1);
  auto* slot = new NetLayerSlot;
  ASSERT_EQ(NetLayerTakeResend(slot), 1);
  EXPECT_EQ(Packet(slot->bytes, slot->bytes + slot->length), longest);
  EXPECT_EQ(NetLayerTakeResend(slot), 0);
  delete slot;
  EXPECT_NE(log.Stop().find("NetSend_queue_add: packet of 2005 bytes dropped"), std::string::npos);
}

TEST_F(NetLayer, ResendTotalRunsPastThirtyTwoBits) {
  // Requests, forged or not, at the receiver's rate limit pass 2^31 asked
  // packets in about three days; the total in the status text keeps
  // counting instead of overflowing.
  SetProfInt("Enable IP Monitor", 1);
  Open();
  SkipMetadata();
  unsigned char request[7] = {251, 0, 0, 0xFF, 0xFF, 9, 0};
  auto total = [] {
    long long value = -1;
    EXPECT_EQ(sscanf(EncoderInfoString, "Seq~      0 len~65535 id~      9 TOTAl~%lld!!!", &value), 1)
        << EncoderInfoString;
    return value;
  };
  SendIPMonotor(request, 7);
  const long long first = total();
  constexpr int kMore = 32768;  // 65,535 each: 2^31 and more in all
  for (int i = 0; i < kMore; i++) SendIPMonotor(request, 7);
  EXPECT_EQ(total(), first + 65535LL * kMore);
}

TEST_F(NetLayer, DecoderFeedbackServesResendRequestsAndRelaysTheRest) {
  SetProfInt("Enable IP Monitor", 1);
  Open();
  SkipMetadata();
  for (int i = 0; i < 5; i++) ASSERT_EQ(Send(TestBytes(12, 200 + static_cast<unsigned>(i))), 1);
  Drain();
  // Request 1..3 (id 7), a request with count 0, a short one, other feedback.
  unsigned char request[7] = {251, 1, 0, 3, 0, 7, 0};
  unsigned char empty[7] = {251, 4, 0, 0, 0, 8, 0};
  unsigned char shortRequest[3] = {251, 1, 0};
  unsigned char other[4] = {0x42, 1, 2, 3};
  ReportDecoderFeedback();  // what came before is reported apart
  LogCapture log;
  SendIPMonotor(request, 7);
  EXPECT_EQ(GetResendQueueSize(), 3);
  // The total runs over the whole process: whatever earlier tests asked
  // for, this request added 3 and the empty one adds nothing.
  long long total = -1;
  ASSERT_EQ(sscanf(EncoderInfoString, "Seq~      1 len~  3 id~      7 TOTAl~%lld!!!", &total), 1) << EncoderInfoString;
  SendIPMonotor(empty, 7);
  EXPECT_EQ(GetResendQueueSize(), 3);
  char expected[sizeof EncoderInfoString];
  snprintf(expected, sizeof expected, "Seq~      4 len~  0 id~      8 TOTAl~%5lld!!!", total);
  EXPECT_STREQ(EncoderInfoString, expected);
  SendIPMonotor(shortRequest, 3);
  EXPECT_EQ(GetResendQueueSize(), 3);
  SendIPMonotor(other, 4);
  ASSERT_EQ(paths.relayed.size(), 1u);
  EXPECT_EQ(paths.relayed[0], Packet(other, other + 4));
  // Nothing is logged per request; the counters are, in one line.
  const std::string perRequest = log.Stop();
  EXPECT_EQ(perRequest.find("Seq~"), std::string::npos) << perRequest;
  EXPECT_EQ(perRequest.find("Resend request"), std::string::npos) << perRequest;
  LogCapture report;
  ReportDecoderFeedback();
  const std::string text = report.Stop();
  EXPECT_NE(text.find("2 resend requests for 3 packets: 3 queued"), std::string::npos) << text;
  EXPECT_NE(text.find("1 short requests"), std::string::npos) << text;
}

TEST_F(NetLayer, FeedbackIsIgnoredWithoutTheMonitor) {
  Open();
  SkipMetadata();
  ASSERT_EQ(Send(TestBytes(12, 1)), 1);
  Drain();
  unsigned char request[7] = {251, 0, 0, 1, 0, 1, 0};
  SendIPMonotor(request, 7);
  EXPECT_EQ(GetResendQueueSize(), 0);
}

// ---- Recording and the peer ----

TEST_F(NetLayer, RecordingOnlyWritesEntriesThePeerReads) {
  KLV_REQUIRE_TOOL("python3");
  TempFolder folder;
  const std::string path = folder.File("stream.rec");
  encoder.record = fopen(path.c_str(), "wb");
  ASSERT_NE(encoder.record, nullptr);
  fwrite("KLVRECORD\0\0\0", 1, 12, encoder.record);  // the control's file header stands in
  encoder.networkSend = false;
  encoder.encoding = false;
  Open();
  const Packet payloads[3] = {TestBytes(100, 11), TestBytes(1316, 12), TestBytes(33, 13)};
  const int types[3] = {161, 50, 33};
  for (int i = 0; i < 3; i++) ASSERT_EQ(Send(payloads[i], types[i], 4000 + i), 1);
  fclose(encoder.record);
  encoder.record = nullptr;

  const std::vector<std::string> lines = PeerLines(path);
  ASSERT_EQ(lines.size(), 4u) << ReadFileText(path);
  EXPECT_EQ(JsonInt(lines[0], "type"), 253);
  EXPECT_NE(JsonRaw(lines[0], "meta"), "");
  const long first = JsonInt(lines[0], "seq");
  for (int i = 0; i < 3; i++) {
    const std::string& line = lines[i + 1];
    EXPECT_EQ(JsonInt(line, "seq"), first + 1 + i);
    EXPECT_EQ(JsonInt(line, "type"), types[i]);
    EXPECT_EQ(JsonInt(line, "ts"), 4000 + i);
    EXPECT_EQ(JsonInt(line, "stream"), STREAM_ID & 0xFF);
    EXPECT_EQ(JsonText(line, "payload"), Hex(payloads[i]));
    EXPECT_EQ(JsonRaw(line, "error"), "");
  }
}

// ---- The metadata packet, read by the peer's TLV parser ----

class MetaPacket : public NetLayer {
 protected:
  void SetUp() override {
    NetLayer::SetUp();
    encoder.description.baseVideoFPS = 25.0f;
    encoder.description.width = 1920;
    encoder.description.height = 1080;
    encoder.description.bitrateTarget = 5000;
    encoder.description.bufferSeconds = 2.0f;
    for (const char* key : {"Meta_Slug", "Meta_Location", "Meta_GPS_X", "PresetCurrentName"}) SetProfStr(key, "");
  }
  void TearDown() override {
    for (const char* key : {"Meta_Slug", "Meta_Location", "Meta_GPS_X", "PresetCurrentName"}) SetProfStr(key, "");
    NetLayer::TearDown();
  }
  // Builds one metadata packet and keeps it; returns its payload. Read()
  // then runs the peer once over every packet built, one line each.
  Packet Build() {
    Drain();
    SendBufferSize();
    const std::vector<Packet> packets = Drain();
    if (packets.size() != 1) return {};
    built_.push_back(packets[0]);
    return Packet(packets[0].begin() + 8, packets[0].end());
  }
  std::vector<std::string> Read() {
    std::vector<std::string> lines = PeerLinesOf(built_);
    if (lines.size() != built_.size()) {
      ADD_FAILURE() << "the peer printed " << lines.size() << " lines for " << built_.size() << " packets";
      lines.resize(built_.size());
    }
    built_.clear();
    return lines;
  }
  std::vector<Packet> built_;
  static std::string Tag(const std::string& line, int tag) {
    for (const auto& [t, value] : MetaTags(line))
      if (t == tag) return value;
    return "absent";
  }
};

TEST_F(MetaPacket, FixedPartAndLatencyOfTheExample) {
  KLV_REQUIRE_TOOL("python3");
  Open();
  const Packet payload = Build();
  const std::string line = Read()[0];
  ASSERT_GE(payload.size(), 14u);
  EXPECT_EQ(Hex(payload.data(), 6), "e204c8008813");  // M 1250, 200 cs, 5000 kbit/s
  EXPECT_EQ(Hex(payload.data() + 10, 3), "123420");
  EXPECT_EQ(payload.back(), 0);
  EXPECT_EQ(JsonInt(line, "min_buffer_kb"), 1250);
  EXPECT_EQ(JsonInt(line, "trailing"), 0) << "the end mark is the last byte";
  EXPECT_EQ(Tag(line, 168), "2000");
  EXPECT_EQ(Tag(line, 112), "2500");
  EXPECT_EQ(Tag(line, 113), "3");
  EXPECT_EQ(Tag(line, 37), "1080");
  EXPECT_EQ(Tag(line, 38), "1920");
  EXPECT_EQ(Tag(line, 177), "absent");
  EXPECT_EQ(Tag(line, 176), "absent");
  EXPECT_EQ(Tag(line, 145), "absent") << "TransmitMetadata off: no texts";
  EXPECT_EQ(Tag(line, 159), "absent");
}

TEST_F(MetaPacket, MinimumBufferRules) {
  KLV_REQUIRE_TOOL("python3");
  struct Case {
    const char* what;
    int T;
    float B;
    int minVidReady, abn, fec, distance, parity, shuffle, expected;
  };
  const Case cases[] = {
      {"example", 5000, 2.0f, 15, 0, 0, 49, 1, 0, 1250},
      {"negotiation", 1000, 0.5f, 15, 1, 0, 49, 1, 0, 5120},
      {"short latency counts as 2/15 s", 3000, 0.05f, 1, 0, 0, 49, 1, 0, 50},
      {"frames ready", 3000, 0.2f, 60, 0, 0, 49, 1, 0, 750},
      {"FEC 49+1, interleave 4", 100, 0.5f, 1, 0, 1, 49, 1, 4, 259},
  };
  for (const Case& c : cases) {
    Open(c.fec, c.distance, c.parity);
    ShuffleMaxIndex = c.shuffle;
    encoder.packetSize = 1327;
    encoder.targetBitrate = c.T;
    encoder.bufferSeconds = c.B;
    encoder.minVidReady = c.minVidReady;
    encoder.description.abnStatus = c.abn;
    Build();
    Net_Layer_Close();
    ShuffleMaxIndex = 0;
  }
  const std::vector<std::string> lines = Read();
  for (size_t i = 0; i < lines.size(); i++)
    EXPECT_EQ(JsonInt(lines[i], "min_buffer_kb"), cases[i].expected) << cases[i].what;
}

TEST_F(MetaPacket, PictureFlagsAndEncryptionTag) {
  KLV_REQUIRE_TOOL("python3");
  struct Case {
    int v360, v3D, fisheye;
    const char* expected;
  };
  const Case cases[] = {{1, 0, 0, "5"}, {0, 0, 1, "16"}, {0, 1, 1, "2"}, {0, 1, 0, "6"}, {0, 0, 0, "absent"}};
  SetProfInt("EncryptionMode", 1);
  Open();
  for (const Case& c : cases) {
    encoder.description.video360 = c.v360;
    encoder.description.video3D = c.v3D;
    encoder.description.videoFisheye = c.fisheye;
    Build();
  }
  const std::vector<std::string> lines = Read();
  for (size_t i = 0; i < lines.size(); i++) {
    const Case& c = cases[i];
    EXPECT_EQ(Tag(lines[i], 176), c.expected) << c.v360 << c.v3D << c.fisheye;
    EXPECT_EQ(Tag(lines[i], 177), "absent") << "AES (mode 1) is not announced";
  }
}

TEST_F(MetaPacket, TextsAreCutTo255BytesAndTheBuildFitsThePacket) {
  KLV_REQUIRE_TOOL("python3");
  Open();
  encoder.description.transmitMetadata = 1;
  encoder.description.transmitMetadataGPS = 1;
  SetProfStr("Meta_Slug", std::string(300, 's').c_str());
  SetProfStr("Meta_Location", "Harbour quay");
  SetProfStr("Meta_GPS_X", "12.5");
  Build();
  // A small packet: the fields that do not fit are left out, and the end
  // mark and tag 176 still fit inside it.
  encoder.description.video360 = 1;
  const int sizes[] = {60, 100, 280, 300};
  std::vector<Packet> payloads;
  for (int size : sizes) {
    encoder.packetSize = size;
    payloads.push_back(Build());
  }
  // A packet size above the 4096-byte buffer is bounded by the buffer.
  encoder.packetSize = 9000;
  for (const char* key : {"Meta_Location", "PresetCurrentName"}) SetProfStr(key, std::string(255, 'x').c_str());
  payloads.push_back(Build());
  const std::vector<std::string> lines = Read();

  EXPECT_EQ(Tag(lines[0], 145), std::string(255, 's'));
  EXPECT_EQ(Tag(lines[0], 146), "Harbour quay");
  EXPECT_EQ(Tag(lines[0], 159), "127.0.0.1");
  EXPECT_EQ(Tag(lines[0], 153), "12.5");
  EXPECT_EQ(Tag(lines[0], 147), "absent") << "empty texts are left out";
  for (size_t i = 0; i < 4; i++) {
    ASSERT_FALSE(payloads[i].empty()) << sizes[i];
    EXPECT_LE(payloads[i].size(), static_cast<size_t>(sizes[i]));
    EXPECT_EQ(payloads[i].back(), 0);
    EXPECT_EQ(Tag(lines[i + 1], 176), "5") << sizes[i];
    EXPECT_EQ(JsonRaw(lines[i + 1], "error"), "") << lines[i + 1];
  }
  EXPECT_LE(payloads[4].size(), 4096u);
  EXPECT_GT(payloads[4].size(), 300u);
  EXPECT_EQ(Tag(lines[5], 158), std::string(255, 'x'));
}

// A value past what a field of two bytes holds goes as the largest it
// holds, a negative one as 0, never cut to its low bits: the engine keys
// are taken as typed (the network test itself stores a 999000 ms send
// time-out), and a fast stream with a long buffer asks for more than 65535 KB.
TEST_F(MetaPacket, TwoByteFieldsSaturateInsteadOfWrapping) {
  KLV_REQUIRE_TOOL("python3");
  const char* const keys[] = {"MPUDP_CWND", "MPUDP_CWND_MIN", "MPUDP_CWND_MAX", "MPUDP_ACK_TO", "MPUDP_SND_TO"};
  const int tags[] = {53, 54, 55, 56, 57};
  SavedSettings saved(TransportSettings, {"UseMPUDP", "Meta_DecViaGateway", "MPUDP_CWND", "MPUDP_CWND_MIN",
                                          "MPUDP_CWND_MAX", "MPUDP_ACK_TO", "MPUDP_SND_TO"});
  struct Case {
    int value;
    int read;
  };
  const Case cases[] = {{1000, 1000}, {65535, 65535}, {65536, 65535}, {89600, 65535}, {999000, 65535}, {-1, 0}};
  SetProfInt("UseMPUDP", 1);
  SetProfStr("Meta_DecViaGateway", "10.1.2.3");
  Open();
  // With 8 s of buffer the minimum buffer in KB is the bitrate in kbit/s.
  encoder.bufferSeconds = 8.0f;
  for (const Case& c : cases) {
    for (const char* key : keys) SetProfInt(key, c.value);
    encoder.targetBitrate = c.value;
    Build();
  }
  // 35840 kbit/s and 20 s: 89600 KB, and a jitter reserve of 200 % of
  // 35840 x 20 x 128 bytes in packets of 1356, 135322.
  encoder.targetBitrate = 35840;
  encoder.bufferSeconds = 20.0f;
  encoder.description.bitrateTarget = 35840;
  encoder.description.bufferSeconds = 20.0f;
  Build();
  // In a negotiation a delay or bitrate not chosen yet (-1) goes as 0xFFFF,
  // as it always has.
  encoder.description.abnStatus = 1;
  encoder.description.abnMaxDelay = -1;
  encoder.description.abnMinBitrate = 70000;
  encoder.description.abnTimeLeft = -3;
  Build();
  const std::vector<std::string> lines = Read();
  ASSERT_EQ(lines.size(), std::size(cases) + 2);
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case& c = cases[i];
    for (int tag : tags) EXPECT_EQ(Tag(lines[i], tag), std::to_string(c.read)) << "tag " << tag << ", " << c.value;
    EXPECT_EQ(JsonInt(lines[i], "bitrate"), c.read) << c.value;
    EXPECT_EQ(JsonInt(lines[i], "min_buffer_kb"), c.read) << c.value;
  }
  EXPECT_EQ(JsonInt(lines[std::size(cases)], "min_buffer_kb"), 65535);
  EXPECT_EQ(Tag(lines[std::size(cases)], 165), "65535");
  EXPECT_EQ(Tag(lines.back(), 161), "65535");
  EXPECT_EQ(Tag(lines.back(), 162), "65535");
  EXPECT_EQ(Tag(lines.back(), 163), "0");
}

// Reserve settings stored beyond their range are taken at their largest by
// the opening, and the reserves the packet carries stay within their
// fields however high the bitrate and the acknowledgement time-out.
TEST_F(MetaPacket, ReserveSettingsAndSizesStayWithinRange) {
  KLV_REQUIRE_TOOL("python3");
  SavedSettings saved(TransportSettings, {"UseMPUDP", "JITTER_RTT_X", "JITTER2_PERCENT", "MPUDP_CWND"});
  SetProfInt("UseMPUDP", 1);
  SetProfInt("JITTER_RTT_X", INT_MAX);
  SetProfInt("JITTER2_PERCENT", INT_MAX);
  SetProfInt("MPUDP_CWND", INT_MAX);
  Open();
  EXPECT_EQ(JITTER_RTT_X, kJitterRttXMax);
  EXPECT_EQ(JITTER2_PERCENT, kJitter2PercentMax);
  encoder.description.bitrateTarget = 838860;
  encoder.description.ackTimeout = 60000;
  encoder.description.bufferSeconds = 20.0f;
  Build();
  const std::vector<std::string> lines = Read();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Tag(lines[0], 164), "65535") << lines[0];
  EXPECT_EQ(Tag(lines[0], 165), "65535") << lines[0];
}

// A field the packet size leaves no room for is logged, texts as numbers;
// as the packet is built again every few seconds, once until it fits again.
TEST_F(MetaPacket, FieldsLeftOutAreLoggedOnceUntilTheyFitAgain) {
  KLV_REQUIRE_TOOL("python3");
  Open();
  encoder.description.transmitMetadata = 1;
  SetProfStr("Meta_Slug", std::string(200, 's').c_str());
  struct Case {
    int packetSize;
    bool logged;  // "field 145 left out"
  };
  const Case cases[] = {
      {1392, false},  // fits
      {150, true},    // the fixed part and the numbers take 54 bytes, the text 202
      {150, false},   // still left out: not logged again
      {1392, false},  // fits again
      {150, true},
  };
  const std::string line = "Metadata packet: field 145 left out (packet size 150)";
  for (const Case& c : cases) {
    encoder.packetSize = c.packetSize;
    LogCapture log;
    Build();
    const std::string text = log.Stop();
    EXPECT_EQ(CountOccurrences(text, line), c.logged ? 1u : 0u) << c.packetSize << "\n" << text;
  }
  const std::vector<std::string> lines = Read();
  EXPECT_EQ(Tag(lines[0], 145), std::string(200, 's'));
  EXPECT_EQ(Tag(lines[1], 145), "absent");
}

// ---- FEC through the ring, restored by the peer ----

TEST_F(NetLayer, XorParityFollowsEveryThirdPacketAndThePeerRestoresAnyLoss) {
  KLV_REQUIRE_TOOL("python3");
  Open(1, 3, 1);
  SkipMetadata();
  std::vector<Packet> payloads;
  for (int i = 0; i < 9; i++) {
    payloads.push_back(TestBytes(100 + 37 * i, 300 + static_cast<unsigned>(i)));
    ASSERT_EQ(Send(payloads.back(), 50, 10 * i), 1);
  }
  const std::vector<Packet> packets = Drain();
  ASSERT_EQ(packets.size(), 12u);
  for (size_t i = 0; i < packets.size(); i++) {
    EXPECT_EQ(GetLE_WORD(packets[i].data()), static_cast<int>(i)) << "sequence numbers continue";
    EXPECT_EQ(packets[i][3], i % 4 == 3 ? 254 : 50) << i;
  }
  // Lose one packet of each group, a different position each time.
  for (const char* lost : {"0,5,10", "1,6,8", "2,4,9"}) {
    const std::vector<std::string> lines = PeerLinesOf(packets, std::string("--drop ") + lost);
    std::vector<std::string> restored;
    for (const std::string& line : lines)
      if (JsonRaw(line, "restored") == "true") restored.push_back(line);
    ASSERT_EQ(restored.size(), 3u) << lost;
    for (const std::string& line : restored) {
      const long seq = JsonInt(line, "seq");
      const size_t index = static_cast<size_t>(seq - seq / 4);
      ASSERT_LT(index, payloads.size());
      EXPECT_EQ(JsonText(line, "payload"), Hex(payloads[index])) << "seq " << seq;
      EXPECT_EQ(JsonInt(line, "ts"), static_cast<long>(10 * index));
    }
  }
}

TEST_F(NetLayer, ErasureGroupsAreRestoredByThePeer) {
  KLV_REQUIRE_TOOL("python3");
  Open(2, 5, 3);
  SkipMetadata();
  std::vector<Packet> payloads;
  for (int i = 0; i < 10; i++) {
    payloads.push_back(TestBytes(50 + 61 * i, 400 + static_cast<unsigned>(i)));
    ASSERT_EQ(Send(payloads.back(), 88, i), 1);
  }
  const std::vector<Packet> packets = Drain();
  ASSERT_EQ(packets.size(), 16u);
  for (size_t i = 0; i < packets.size(); i++) EXPECT_EQ(packets[i][3], i % 8 >= 5 ? 249 : 88) << i;
  // Three losses in the first group, one in the second.
  const std::vector<std::string> lines = PeerLinesOf(packets, "--drop 0,2,4,10");
  int restored = 0;
  for (const std::string& line : lines) {
    EXPECT_EQ(JsonRaw(line, "error"), "") << line;
    if (JsonRaw(line, "restored") != "true") continue;
    restored++;
    const long seq = JsonInt(line, "seq");
    const size_t index = static_cast<size_t>(seq < 8 ? seq : seq - 3);
    EXPECT_EQ(JsonText(line, "payload"), Hex(payloads[index])) << "seq " << seq;
  }
  EXPECT_EQ(restored, 4);
}

// The network menu's rebuild applies the FEC setting while the layer
// streams, half way into a group: the open group is closed with the parity
// of its own mode and count, the groups after it follow the new setting,
// and the peer restores a lost packet of each group byte for byte.
TEST_F(NetLayer, FecSettingChangedMidGroupClosesTheOpenGroupWithItsOwnParity) {
  KLV_REQUIRE_TOOL("python3");
  struct Case {
    const char* what;
    int fromMode, fromDistance, fromParity;
    int toMode, toDistance, toParity;
  };
  const Case cases[] = {
      {"XOR to erasure", 1, 4, 1, 2, 3, 2},
      {"erasure to XOR", 2, 4, 2, 1, 3, 1},
      {"erasure to another erasure group", 2, 5, 2, 2, 3, 3},
      {"XOR switched off", 1, 4, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Open(c.fromMode, c.fromDistance, c.fromParity);
    SkipMetadata();
    std::vector<Packet> payloads;
    auto send = [&](int n) {
      for (int i = 0; i < n; i++) {
        const size_t k = payloads.size();
        payloads.push_back(TestBytes(60 + 53 * k, 500 + static_cast<unsigned>(k)));
        ASSERT_EQ(Send(payloads.back(), 50, 10 * static_cast<int>(k)), 1) << c.what;
      }
    };
    send(2);
    NetLayerSetFec(c.toMode, c.toParity, c.toDistance, 0);
    send(2 * std::max(c.toDistance, 2));
    const std::vector<Packet> packets = Drain();
    Net_Layer_Close();

    // A group is a run of data packets followed by its parity: the first
    // data packet of each is lost on the way.
    ASSERT_GT(packets.size(), 2u) << c.what;
    EXPECT_EQ(packets[2][3], c.fromMode == 1 ? FEC_TYPE_XOR : FEC_TYPE_ERASURE)
        << c.what << ": the open group is closed with its own parity";
    std::vector<size_t> payloadOfSeq(packets.size(), payloads.size());
    std::string drop;
    int groups = 0;
    size_t data = 0;
    bool groupStarts = true;
    for (size_t i = 0; i < packets.size(); i++) {
      const bool parity = packets[i][3] == FEC_TYPE_XOR || packets[i][3] == FEC_TYPE_ERASURE;
      if (parity) {
        groupStarts = true;
        continue;
      }
      payloadOfSeq[GetLE_WORD(packets[i].data())] = data++;
      const bool closed = std::any_of(packets.begin() + static_cast<long>(i), packets.end(), [](const Packet& p) {
        return p[3] == FEC_TYPE_XOR || p[3] == FEC_TYPE_ERASURE;
      });
      if (groupStarts && closed) {
        drop += (drop.empty() ? "" : ",") + std::to_string(GetLE_WORD(packets[i].data()));
        groups++;
      }
      groupStarts = false;
    }
    ASSERT_EQ(data, payloads.size()) << c.what;
    const std::vector<std::string> lines = PeerLinesOf(packets, "--drop " + drop);
    int restored = 0;
    for (const std::string& line : lines) {
      EXPECT_EQ(JsonRaw(line, "error"), "") << c.what << ": " << line;
      if (JsonRaw(line, "restored") != "true") continue;
      restored++;
      const long seq = JsonInt(line, "seq");
      ASSERT_TRUE(seq >= 0 && static_cast<size_t>(seq) < packets.size()) << c.what << ": " << line;
      const size_t index = payloadOfSeq[static_cast<size_t>(seq)];
      ASSERT_LT(index, payloads.size()) << c.what << ": seq " << seq << " is no data packet";
      EXPECT_EQ(JsonText(line, "payload"), Hex(payloads[index])) << c.what << ": seq " << seq;
    }
    EXPECT_EQ(restored, groups) << c.what << ": lost " << drop;
  }
}

// ---- One producer, one consumer ----

TEST_F(NetLayer, ProducerAndConsumerThreadsPassEveryPacketInOrder) {
  Open(1, 3, 1);
  constexpr int kPayloads = 30000;
  std::atomic<bool> producerDone{false};
  std::thread producer([&] {
    std::vector<unsigned char> payload(1316);
    for (int i = 0; i < kPayloads; i++) {
      const int len = 1 + (i * 131) % 1316;
      for (int j = 0; j < len; j++) payload[static_cast<size_t>(j)] = static_cast<unsigned char>(i + j);
      while (SendPacket(payload.data(), len, 50, i) == 0) std::this_thread::yield();
      if (i % 1000 == 0) {
        GetBufferDelay();
        GetResendQueueSize();
      }
    }
    producerDone = true;
  });
  int data = 0, parity = 0, metadata = 0;
  int expectedSeq = -1;
  bool ordered = true, intact = true;
  NetLayerSlot* slot = new NetLayerSlot;
  int h = 0;
  while (data < kPayloads) {
    if (!NetLayerTakeSlot(h, slot)) {
      std::this_thread::yield();
      continue;
    }
    h = (h + 1) % NET_LAYER_SLOTS;
    const int seq = GetLE_WORD(slot->bytes);
    if (expectedSeq >= 0 && seq != expectedSeq) ordered = false;
    expectedSeq = (seq + 1) & 0xFFFF;
    const int type = slot->bytes[3];
    if (type == 253) {
      metadata++;
    } else if (type == 254) {
      parity++;
    } else {
      const int i = data++;
      const int len = static_cast<int>(slot->length) - 8;
      if (len != 1 + (i * 131) % 1316 || slot->bytes[8] != static_cast<unsigned char>(i) ||
          slot->bytes[8 + len - 1] != static_cast<unsigned char>(i + len - 1))
        intact = false;
    }
    NetLayerPacketDone(static_cast<int>(slot->length));
  }
  delete slot;
  producer.join();
  EXPECT_TRUE(producerDone);
  EXPECT_TRUE(ordered);
  EXPECT_TRUE(intact);
  EXPECT_EQ(metadata, 1);
  EXPECT_EQ(parity, (kPayloads + 1) / 3);
}

}  // namespace

// ---- Over a network: the namespace harness ----

namespace {

// Whether a network namespace of that name exists. Other tests may run
// harnesses at the same time, so only this test's own names are looked for.
bool NamespaceExists(const std::string& name) {
  std::istringstream list(CommandOutput("ip netns list 2>/dev/null"));
  for (std::string line; std::getline(list, line);) {
    if (line.substr(0, line.find(' ')) == name) return true;
  }
  return false;
}

}  // namespace

TEST_F(NetLayer, StreamCrossesTheNamespaceHarnessToThePeer) {
  KLV_REQUIRE_TOOL("python3");
  Open(1, 3, 1);
  std::vector<Packet> payloads;
  for (int i = 0; i < 6; i++) {
    payloads.push_back(TestBytes(400 + 100 * i, 500 + static_cast<unsigned>(i)));
    ASSERT_EQ(Send(payloads.back(), 50, 100 + i), 1);
  }
  // Metadata, payloads 0 and 1, parity, payloads 2..4, parity, payload 5.
  const std::vector<Packet> packets = Drain();
  ASSERT_EQ(packets.size(), 9u);
  TempFolder folder;
  const std::vector<unsigned char> record = RecordFileBytes(packets);
  ASSERT_TRUE(WriteBytes(folder.File("stream.rec"), record.data(), record.size()));
  const std::string peers = std::string(KLV_TEST_SOURCE_DIR) + "/../peers/";
  const std::string script =
      "echo \"$KLV_NS_ENC\" \"$KLV_NS_DEC\" > " + folder.File("names") + "\n"
      "ip netns exec \"$KLV_NS_DEC\" python3 " + peers + "decoder_peer.py --udp 5004 --bind \"$KLV_DEC_ADDR2\" " +
      "--count 9 --timeout 60 --drop 5 --ready " + folder.File("ready") + " > " + folder.File("peer.out") +
      " &\n"
      "for i in $(seq 600); do [ -f " + folder.File("ready") + " ] && break; sleep 0.1; done\n"
      "ip netns exec \"$KLV_NS_ENC\" python3 " + peers + "send_record.py " + folder.File("stream.rec") +
      " \"$KLV_DEC_ADDR2\" 5004 --source \"$KLV_ENC_ADDR2\"\n"
      "wait\n";
  ASSERT_TRUE(WriteBytes(folder.File("run.sh"), script.data(), script.size()));
  const int status = std::system((peers + "netns_harness.sh --pairs 2 -- bash " + folder.File("run.sh")).c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "network namespaces are not available here (they need root); the harness said why";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::istringstream names(ReadFileText(folder.File("names")));
  std::string encoderSide, decoderSide;
  ASSERT_TRUE(names >> encoderSide >> decoderSide) << "the harness named its namespaces";
  EXPECT_FALSE(NamespaceExists(encoderSide)) << "the harness removes its namespaces";
  EXPECT_FALSE(NamespaceExists(decoderSide)) << "the harness removes its namespaces";

  std::vector<std::string> lines;
  std::istringstream in(ReadFileText(folder.File("peer.out")));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 9u) << ReadFileText(folder.File("peer.out"));  // one lost, one restored
  EXPECT_EQ(JsonInt(lines[0], "type"), 253);
  int restored = 0;
  for (const std::string& line : lines) {
    if (JsonRaw(line, "restored") != "true") continue;
    restored++;
    EXPECT_EQ(JsonInt(line, "seq"), 5);
    EXPECT_EQ(JsonText(line, "payload"), Hex(payloads[3]));
  }
  EXPECT_EQ(restored, 1);
}

TEST_F(MetaPacket, MultiPathBlockCarriesJitterReservesAndGatewaySettings) {
  KLV_REQUIRE_TOOL("python3");
  SetProfInt("UseMPUDP", 1);
  SetProfInt("ManualTOVR", 0);
  SetProfStr("Meta_DecViaGateway", "10.1.2.3");
  Open();
  EXPECT_EQ(PacketOverhead, 41 + 8);
  EXPECT_EQ(JITTER_RTT_X, 3) << "raised outside manual mode";
  EXPECT_EQ(JITTER2_PERCENT, 200);
  encoder.description.ackTimeout = 1000;
  encoder.description.abnStatus = 1;
  encoder.description.abnMaxDelay = 800;
  encoder.description.abnMinBitrate = 1500;
  encoder.description.abnTimeLeft = 42;
  Build();
  // A lower bitrate gives smaller reserves: the stored ones stay.
  encoder.description.bitrateTarget = 1000;
  SetProfStr("Meta_DecViaGateway", "not-an-address");
  LogCapture log;
  Build();
  const std::string logged = log.Stop();
  SetProfInt("UseMPUDP", 0);
  SetProfStr("Meta_DecViaGateway", "");
  const std::vector<std::string> lines = Read();

  // D = 5000 x 1000 x 128 / 1000 = 640000 bytes, 471 packets of 1356:
  // 200 + 471 x 3; and 200 % of 5000 x 2.0 x 128 bytes in packets.
  const struct {
    int tag;
    const char* value;
  } expected[] = {{164, "1613"}, {165, "1887"}, {160, "1"},    {161, "800"}, {162, "1500"},
                  {163, "42"},   {49, "10.1.2.3"}, {52, "1770"}, {58, "1392"}, {53, "200"},
                  {54, "5"},     {55, "75"},    {56, "1000"}, {57, "2000"}};
  for (const auto& e : expected) EXPECT_EQ(Tag(lines[0], e.tag), e.value) << "tag " << e.tag;
  EXPECT_EQ(Tag(lines[1], 164), "1613");
  EXPECT_EQ(Tag(lines[1], 165), "1887");
  EXPECT_EQ(Tag(lines[1], 49), "absent");
  EXPECT_EQ(Tag(lines[1], 53), "absent");
  EXPECT_NE(logged.find("Meta_DecViaGateway is not a dotted IPv4 address"), std::string::npos);
}
