// The multi-path transport over two veth paths between two network
// namespaces: the encoder (this test binary, run again inside the encoder
// namespace by tests/peers/netns_harness.sh) opens the network layer with
// "UseMPUDP" 1 and the interface scan finds both links; the decoder's side
// (multipath_peer.h) has its socket in the decoder namespace. Where
// namespaces cannot be made every test here skips.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "fake_net_services.h"
#include "host/net_interfaces.h"
#include "multipath_peer.h"
#include "netns_run.h"
#include "oracle.h"
#include "saved_settings.h"
#include "transport/fec/fec.h"
#include "transport/interface_scan.h"
#include "transport/kl_rtp.h"
#include "transport/mpudp_adapter.h"
#include "transport/net_layer.h"
#include "transport/send_thread.h"
#include "transport/transport_settings.h"
#include "wait_until.h"

namespace {

uint32_t Address(const std::string& dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted.c_str(), &a);
  return a.s_addr;
}

// The encoder namespace's interface that holds the address.
std::string InterfaceOf(const std::string& dotted) {
  std::vector<HostInterface> list;
  std::string error;
  HostListIPv4Interfaces(&list, &error);
  for (const HostInterface& h : list)
    if (h.address == dotted) return h.name;
  return "";
}

bool Shell(const std::string& command) { return system(command.c_str()) == 0; }

// A peer whose socket lives in the decoder namespace: this thread enters
// it for the socket's creation and comes back.
std::unique_ptr<MultiPathPeer> PeerInDecoderNamespace(uint32_t address) {
  const int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  const int decoder = open(("/run/netns/" + Env("KLV_NS_DEC")).c_str(), O_RDONLY | O_CLOEXEC);
  if (home < 0 || decoder < 0 || setns(decoder, CLONE_NEWNET) != 0) return nullptr;
  auto peer = std::make_unique<MultiPathPeer>(address);
  setns(home, CLONE_NEWNET);
  close(home);
  close(decoder);
  return peer;
}

struct FlowView {
  std::string name;
  int id, state, rtt;
};
std::vector<FlowView> Flows() {
  std::vector<FlowView> out;
  if (MPUDP_MACHINE1* engine = machine.load())
    engine->ForEachFlow([&](int, MPUDP_flow* f) {
      // The round trip is the flow's own: read under its mutex (after the
      // engine's, which ForEachFlow holds).
      std::lock_guard<std::mutex> hold(f->mutex);
      out.push_back({f->interfaceName, f->flowId, f->state.load(), f->lastRTT});
    });
  return out;
}
bool HasReadyFlow(const std::string& name, int* id = nullptr) {
  for (const FlowView& f : Flows())
    if (f.name == name && (f.state == FLOW_READY || f.state == FLOW_BUSY)) {
      if (id) *id = f.id;
      return true;
    }
  return false;
}
bool HasFlow(const std::string& name) {
  for (const FlowView& f : Flows())
    if (f.name == name) return true;
  return false;
}

class MultiPathNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("KLV_NS_DEC").empty()) return;
    SetProfInt("EncryptionMode", 0);
    SetProfInt("Enable IP Monitor", 0);
    SetProfInt("UseMPUDP", 1);
    SetProfInt("ManualTOVR", 0);
    SetProfStr("NetworkModeInfo", "ALL");
    encoder.description.bitrateTarget = 50000;
    encoder.description.bitrateSimPercent = 100;
    encoder.description.bufferSeconds = 0.5f;
    encoder.description.baseVideoFPS = 25;
    FEC_P_Enable = 0;
    e1 = InterfaceOf(Env("KLV_ENC_ADDR1"));
    e2 = InterfaceOf(Env("KLV_ENC_ADDR2"));
    // The decoder's one address is reachable over both links.
    Shell("ip route add " + Env("KLV_DEC_ADDR1") + "/32 dev " + e2);
    peer = PeerInDecoderNamespace(Address(Env("KLV_DEC_ADDR1")));
    Net_Layer_Connect(&encoder, &paths, &thread);
  }
  void TearDown() override {
    if (Env("KLV_NS_DEC").empty()) return;
    stop = 1;
    if (producer.joinable()) producer.join();
    Net_Layer_Close();
    FEC_P_Enable = 1;
    FEC_Transport_Init();
    Net_Layer_Connect(nullptr, nullptr, nullptr);
  }
  void Open() {
    NetLayerTarget target{};
    std::snprintf(target.first, sizeof target.first, "%s", Env("KLV_DEC_ADDR1").c_str());
    target.port = peer->port();
    ASSERT_EQ(Net_Layer_Init(TRANSPORT_IP, &target), 1);
    META_DATA_WAS_SENT = 1;
    auto meta = TestBytes(200, 1);
    ASSERT_EQ(SendPacket(meta.data(), 200, PT_METADATA, 0), 1);
  }
  // Sends numbered video packets, one every millisecond, until stopped.
  void StartProducer() {
    producer = std::thread([this] {
      while (!stop) {
        auto payload = TestBytes(1000, static_cast<unsigned>(sent.load()));
        PutLE_INT(payload.data(), sent.load());
        if (SendPacket(payload.data(), 1000, PT_VIDEO_FIRST, sent * 40) == 1) sent++;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  std::set<int> Received() {
    std::set<int> got;
    std::lock_guard<std::mutex> hold(peer->lock());
    for (const auto& p : peer->stream)
      if (p.size() >= KL_RTP_SIZE + 4 && p[3] == PT_VIDEO_FIRST) got.insert(GetLE_INT(p.data() + KL_RTP_SIZE));
    return got;
  }
  // Every packet made arrives: the wait lasts as long as packets keep
  // arriving (a loaded machine resends a cut path's backlog slowly).
  void ExpectWholeStream() {
    stop = 1;
    producer.join();
    const int total = sent;
    size_t received = 0;
    ASSERT_TRUE(WaitUntilWhileProgressing(
        [&] {
          received = Received().size();
          return static_cast<int>(received) == total;
        },
        [&] { return received; }))
        << Received().size() << " of " << total;
  }
  // Copies of packets the decoder got again after losing the first.
  int ResentAfterLoss() {
    int resent = 0;
    std::lock_guard<std::mutex> hold(peer->lock());
    for (const auto& [sequence, copies] : peer->copiesOf)
      if (copies.size() > 1) resent++;
    return resent;
  }

  SavedSettings saved{TransportSettings,
                      {"MPUDP_CWND", "MPUDP_ACK_TO", "MPUDP_SND_TO", "NetworkModeInfo", "ManualTOVR", "UseMPUDP"}};
  std::string e1, e2;
  std::unique_ptr<MultiPathPeer> peer;
  FakeEncoder encoder;
  MultiPathServices paths;
  PacketSendThread thread;
  std::thread producer;
  std::atomic<int> stop{0};
  std::atomic<int> sent{0};
};

TEST_F(MultiPathNetns, TwoPathsCarryTheStreamAndFollowTheLinks) {
  KLV_IN_NAMESPACES(2);
  ASSERT_FALSE(e1.empty());
  ASSERT_FALSE(e2.empty());
  ASSERT_TRUE(peer);
  Open();
  int firstId = -1;
  ASSERT_TRUE(WaitUntil([&] { return HasReadyFlow(e1, &firstId) && HasReadyFlow(e2); }));
  for (const FlowView& f : Flows()) EXPECT_LT(f.rtt, ACK_TO.load()) << f.name;
  // Both links carry data.
  StartProducer();
  ASSERT_TRUE(WaitUntil([&] {
    std::set<uint32_t> sources;
    std::lock_guard<std::mutex> hold(peer->lock());
    for (const PeerDatagram& d : peer->data) sources.insert(d.fromAddress);
    return sources.size() == 2;
  }));

  ASSERT_TRUE(Shell("ip link set " + e1 + " down"));
  ASSERT_TRUE(WaitUntil([&] { return !HasFlow(e1); }));
  const size_t before = Received().size();
  ASSERT_TRUE(WaitUntil([&] { return Received().size() > before + 200; })) << "the stream goes on over one link";

  ASSERT_TRUE(Shell("ip link set " + e1 + " up"));
  int newId = -1;
  ASSERT_TRUE(WaitUntil([&] { return HasReadyFlow(e1, &newId); }));
  EXPECT_NE(newId, firstId);
  ExpectWholeStream();
}

TEST_F(MultiPathNetns, BondedStreamSurvivesLossAndACutPath) {
  KLV_IN_NAMESPACES(2);
  ASSERT_TRUE(peer);
  // 5 % of what arrives over the second link is lost.
  const uint32_t second = Address(Env("KLV_ENC_ADDR2"));
  {
    std::lock_guard<std::mutex> hold(peer->lock());
    peer->drop = [second](int sequence, int copy, uint32_t from) {
      return from == second && copy == 1 && (sequence * 7919) % 100 < 5;
    };
  }
  Open();
  ASSERT_TRUE(WaitUntil([&] { return HasReadyFlow(e1) && HasReadyFlow(e2); }));
  StartProducer();
  // 30 s of stream with the loss, and until some packet lost on the second
  // link came again (a loaded machine sends less in the time).
  const auto lossFrom = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitUntil([&] {
    return std::chrono::steady_clock::now() - lossFrom >= std::chrono::seconds(30) && ResentAfterLoss() > 0;
  }, std::chrono::seconds(30) + kGenerousWait));
  // The first link is cut for 5 s.
  ASSERT_TRUE(Shell("ip link set " + e1 + " down"));
  std::this_thread::sleep_for(std::chrono::seconds(5));
  ASSERT_TRUE(Shell("ip link set " + e1 + " up"));
  ExpectWholeStream();
}

}  // namespace
