// The multi-path adapter: automatic and manual window values, the
// interface filters of each network mode, and the whole network layer
// opened with "UseMPUDP" 1 sending to a loopback peer.
#include "transport/mpudp_adapter.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <climits>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/system_layer.h"
#include "fake_net_services.h"
#include "multipath_peer.h"
#include "oracle.h"
#include "saved_settings.h"
#include "transport/fec/fec.h"
#include "transport/kl_rtp.h"
#include "transport/net_layer.h"
#include "transport/send_thread.h"
#include "transport/transport_settings.h"
#include "wait_until.h"

namespace {

TEST(TovrValuesTest, AutomaticAndManual) {
  struct Case {
    int manual;
    float buffer;
    int abn;
    TovrValues expect;
  };
  const TovrValues stored{300, 7, 90, 1000, 2000};
  const Case cases[] = {
      {0, 0.1f, 0, {75, 5, 200, 150, 1000}},   {0, 5.0f, 0, {200, 5, 200, 1200, 2400}},
      {0, 0.3f, 0, {150, 5, 200, 450, 1000}},  {0, 0.6f, 0, {200, 5, 200, 900, 1800}},
      {0, 0.1f, 1, {200, 200, 200, 1200, 2400}}, {1, 0.1f, 0, {300, 7, 90, 1000, 2000}},
  };
  for (const Case& c : cases) {
    const TovrValues v = ComputeTovrValues(c.manual, stored, c.buffer, c.abn);
    EXPECT_EQ(v.cwnd, c.expect.cwnd) << c.buffer;
    EXPECT_EQ(v.cwndMin, c.expect.cwndMin) << c.buffer;
    EXPECT_EQ(v.cwndMax, c.expect.cwndMax) << c.buffer;
    EXPECT_EQ(v.ackTimeout, c.expect.ackTimeout) << c.buffer;
    EXPECT_EQ(v.sendTimeout, c.expect.sendTimeout) << c.buffer;
  }
}

// Manual values come unchecked from the panel, the TOVR dialog and the
// negotiation's pass profiles: the engine takes them within ACK time-out
// 10..60000 ms, send time-out 1..1000000 ms and windows 1..1000.
TEST(TovrValuesTest, ManualValuesAreTakenWithinTheirRanges) {
  struct Case {
    TovrValues stored;
    TovrValues taken;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0}, {1, 1, 1, 10, 1}},
      {{-5, -5, -5, -5, -5}, {1, 1, 1, 10, 1}},
      {{INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX}, {1000, 1000, 1000, 60000, 1000000}},
      {{INT_MIN, 1073741825, 1001, 715827883, 1000001}, {1, 1000, 1000, 60000, 1000000}},
      {{200, 5, 75, 200, 2000}, {200, 5, 75, 200, 2000}},
      {{400, 75, 45, 3000, 999000}, {400, 75, 45, 3000, 999000}},  // the network test's own
  };
  for (const Case& c : cases) {
    const TovrValues v = ComputeTovrValues(1, c.stored, 0.1f, 0);
    SCOPED_TRACE(std::to_string(c.stored.cwnd) + " " + std::to_string(c.stored.ackTimeout));
    EXPECT_EQ(v.cwnd, c.taken.cwnd);
    EXPECT_EQ(v.cwndMin, c.taken.cwndMin);
    EXPECT_EQ(v.cwndMax, c.taken.cwndMax);
    EXPECT_EQ(v.ackTimeout, c.taken.ackTimeout);
    EXPECT_EQ(v.sendTimeout, c.taken.sendTimeout);
  }
}

// The names a network mode admits from a fake interface list.
std::vector<std::string> Admitted(const char* mode, const std::vector<std::string>& wifi,
                                  const std::vector<std::string>& intskip, const char* decoderIP2) {
  const InterfaceFilters f = ChooseInterfaceFilters(mode, wifi, intskip, decoderIP2);
  char in[MPUDP_FILTERS][MPUDP_FILTER_SIZE] = {}, ex[MPUDP_FILTERS][MPUDP_FILTER_SIZE] = {},
       fb[MPUDP_FILTERS][MPUDP_FILTER_SIZE] = {};
  for (size_t i = 0; i < f.include.size() && i < MPUDP_FILTERS; i++)
    std::snprintf(in[i], MPUDP_FILTER_SIZE, "%s", f.include[i].c_str());
  for (size_t i = 0; i < f.exclude.size() && i < MPUDP_FILTERS; i++)
    std::snprintf(ex[i], MPUDP_FILTER_SIZE, "%s", f.exclude[i].c_str());
  std::vector<ScanInterface> list;
  uint32_t host = 1;
  for (const char* name : {"en0", "en1", "en10", "en2", "ppp0", "lglte0", "wwan1", "wlan0", "eth0"}) {
    ScanInterface s;
    s.name = name;
    s.address = htonl(0x0A000000u | host++);
    s.hasNetmask = s.hasBroadcastOrPeer = s.up = true;
    list.push_back(s);
  }
  MpudpCandidate out[MPUDP_MAX_FLOWS];
  const int n = ScanCandidates(list, in, ex, fb, 0, 1, out);
  std::vector<std::string> names;
  for (int i = 0; i < n; i++) names.push_back(out[i].name);
  return names;
}

TEST(InterfaceFiltersTest, NetworkModes) {
  using V = std::vector<std::string>;
  const V noSkip(5);
  EXPECT_EQ(Admitted("WWAN", {}, noSkip, ""), (V{"ppp0", "lglte0", "wwan1"}));
  EXPECT_EQ(Admitted("LAN", {"en2", "wlan0"}, noSkip, ""), (V{"en0", "en1", "en10"}));
  EXPECT_EQ(Admitted("WIFI", {"en2", "wlan0"}, noSkip, ""), (V{"en2", "wlan0"}));
  EXPECT_EQ(Admitted("ALL", {}, noSkip, ""), (V{"en0", "en1", "en10", "en2", "ppp0", "lglte0", "wwan1", "wlan0", "eth0"}));
  EXPECT_EQ(Admitted("something", {}, noSkip, ""), (V{"ppp0"}));
  // "intskip" "en1" refuses en1 and en10.
  EXPECT_EQ(Admitted("ALL", {}, V{"en1", "", "", "", ""}, ""),
            (V{"en0", "en2", "ppp0", "lglte0", "wwan1", "wlan0", "eth0"}));
  // In "LAN" mode the Wi-Fi names and the "intskip" values both apply.
  EXPECT_EQ(Admitted("LAN", {"en2"}, V{"en0", "", "", "", ""}, ""), (V{"en1", "en10"}));
  // The second decoder address naming an interface keeps it out, in every mode.
  EXPECT_EQ(Admitted("ALL", {}, noSkip, "en1"), (V{"en0", "en2", "ppp0", "lglte0", "wwan1", "wlan0", "eth0"}));
  EXPECT_EQ(Admitted("WWAN", {}, noSkip, "ppp0"), (V{"lglte0", "wwan1"}));
  EXPECT_EQ(Admitted("ALL", {}, noSkip, "10.0.0.1"),
            (V{"en0", "en1", "en10", "en2", "ppp0", "lglte0", "wwan1", "wlan0", "eth0"}));
}

class MultiPathLayer : public ::testing::Test {
 protected:
  MultiPathLayer() : peer(htonl(INADDR_LOOPBACK)) {}
  void SetUp() override {
    SetProfInt("EncryptionMode", 0);
    SetProfInt("Enable IP Monitor", 0);
    SetProfInt("UseMPUDP", 1);
    SetProfInt("ManualTOVR", 0);
    SetProfStr("NetworkModeInfo", "ALL");
    encoder.description.bitrateTarget = 5000;
    encoder.description.bitrateSimPercent = 100;
    encoder.description.bufferSeconds = 0.1f;
    encoder.description.baseVideoFPS = 25;
    SetWifiSource([](std::vector<std::string>* names) {
      names->clear();
      return 0;
    });
    const uint32_t local = TestLoopback(2);
    SetMultiPathInterfaceSource([local](std::vector<ScanInterface>* out) {
      ScanInterface s;
      s.name = "test0";
      s.address = local;
      s.hasNetmask = s.hasBroadcastOrPeer = s.up = true;
      out->assign(1, s);
      return true;
    });
    Net_Layer_Connect(&encoder, &paths, &thread);
  }
  void TearDown() override {
    Net_Layer_Close();
    SetProfInt("UseMPUDP", 0);
    FEC_P_Enable = 1;
    FEC_Transport_Init();
    SetWifiSource(nullptr);
    SetMultiPathInterfaceSource(nullptr);
    Net_Layer_Connect(nullptr, nullptr, nullptr);
  }
  void Open() {
    NetLayerTarget target{};
    std::strcpy(target.first, "127.0.0.1");
    target.port = peer.port();
    ASSERT_EQ(Net_Layer_Init(TRANSPORT_IP, &target), 1);
  }
  // The keys the opening writes back, restored afterwards: other tests read
  // them with their defaults.
  SavedSettings saved{TransportSettings,
                      {"MPUDP_CWND", "MPUDP_ACK_TO", "MPUDP_SND_TO", "NetworkModeInfo", "ManualTOVR", "MPUDP_MAX_BRT"}};
  MultiPathPeer peer;
  FakeEncoder encoder;
  MultiPathServices paths;
  PacketSendThread thread;
};

TEST_F(MultiPathLayer, OpeningSetsSizesValuesAndStatus) {
  FEC_P_Enable = 0;
  Open();
  EXPECT_EQ(UseMPUDP, 1);
  EXPECT_EQ(encoder.packetSize, 1356);
  EXPECT_EQ(PacketOverhead, 41 + KL_RTP_SIZE);
  {
    CriticalSectionLock status(&cs);
    EXPECT_EQ(std::string(EncoderInfoString).rfind("AUTO TOVR: CWND~(~", 0), 0u) << EncoderInfoString;
  }
  EXPECT_EQ(GetProfInt("MPUDP_CWND", 0), 75);
  EXPECT_EQ(GetProfInt("MPUDP_ACK_TO", 0), 150);
  EXPECT_EQ(GetProfInt("MPUDP_SND_TO", 0), 1000);
  EXPECT_EQ(ACK_TO.load(), 150);
  ASSERT_NE(machine.load(), nullptr);
  EXPECT_EQ(machine.load()->packetSize, 1384);
  // MPUDP_MAX_BRT 120 % of 5000 kbit/s.
  Net_Layer_Close();
  EXPECT_EQ(machine.load(), nullptr);

  encoder.description.bufferSeconds = 5.0f;
  FEC_P_Enable = 1;
  Open();
  EXPECT_EQ(encoder.packetSize, 1342);
  EXPECT_EQ(GetProfInt("MPUDP_CWND", 0), 200);
  EXPECT_EQ(GetProfInt("MPUDP_ACK_TO", 0), 1200);
  EXPECT_EQ(GetProfInt("MPUDP_SND_TO", 0), 2400);
}

// "MPUDP_MAX_BRT" is a percent of the 5000 kbit/s target, stored unchecked:
// a negative one, or one whose product overflows an int, leaves the stream
// uncapped, and the send thread sends on past the limiter's first bucket
// (about 22 full packets).
TEST_F(MultiPathLayer, MaxBitrateOutOfRangeLeavesTheSenderSending) {
  FEC_P_Enable = 0;
  constexpr int kPackets = 200, kSize = 1000;
  const int percents[] = {-50, 500000, INT_MAX, 120};
  size_t arrived = 0;
  for (size_t c = 0; c < std::size(percents); c++) {
    SCOPED_TRACE(percents[c]);
    SetProfInt("MPUDP_MAX_BRT", percents[c]);
    Open();
    MPUDP_MACHINE1* engine = machine.load();
    ASSERT_NE(engine, nullptr);
    // Numbers of their own, so that the peer takes no packet for a copy of
    // an earlier opening's (nothing is numbered before the first packet).
    engine->SetNextSequence(static_cast<uint16_t>(1000 * (c + 1)));
    for (int i = 0; i < kPackets; i++) {
      auto p = TestBytes(kSize, static_cast<unsigned>(i + 1));
      p[3] = static_cast<unsigned char>(i == 0 ? MPUDP_METADATA_TYPE : PT_VIDEO_FIRST);
      ASSERT_EQ(engine->SendPacketES(p.data(), kSize), kSize);
    }
    arrived += kPackets;
    EXPECT_TRUE(WaitUntil([&] { return peer.StreamSize() == arrived; })) << peer.StreamSize();
    Net_Layer_Close();
  }
}

TEST_F(MultiPathLayer, StreamReachesThePeerThroughTheEngine) {
  FEC_P_Enable = 0;
  Open();
  META_DATA_WAS_SENT = 1;
  const auto meta = TestBytes(200, 1);
  ASSERT_EQ(SendPacket(const_cast<unsigned char*>(meta.data()), 200, PT_METADATA, 0), 1);
  constexpr int kPackets = 300;
  for (int i = 0; i < kPackets; i++) {
    auto payload = TestBytes(1000, static_cast<unsigned>(i + 2));
    PutLE_WORD(payload.data(), i);
    ASSERT_EQ(SendPacket(payload.data(), 1000, PT_VIDEO_FIRST, i * 40), 1);
  }
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> hold(peer.lock());
    int video = 0;
    for (const auto& p : peer.stream) video += p.size() >= KL_RTP_SIZE && p[3] == PT_VIDEO_FIRST;
    return video == kPackets;
  }));
  ASSERT_TRUE(WaitUntil([] { return IP_E_MPUDP_Is_Buffer_Empty() == 1; }));
  std::lock_guard<std::mutex> hold(peer.lock());
  std::vector<int> order;
  for (const auto& p : peer.stream)
    if (p[3] == PT_VIDEO_FIRST) order.push_back(GetLE_WORD(p.data() + KL_RTP_SIZE));
  for (int i = 0; i < kPackets; i++) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  // After the packets the status line holds the statistics and the summary.
  CriticalSectionLock status(&cs);
  EXPECT_NE(std::string(EncoderInfoString).find("AUTO TOVR:"), std::string::npos);
}

}  // namespace
