// The multi-path engine and its flows on loopback: probing, acknowledgement
// handling, the stream's completeness through loss, the sequence wrap, the
// producer's back-pressure and the window rules. The peer is the decoder's
// side written from the wire formats (multipath_peer.h).
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "base/little_endian.h"
#include "multipath_peer.h"
#include "oracle.h"
#include "oracle_tools.h"
#include "peer_run.h"
#include "transport/kl_rtp.h"
#include "transport/interface_scan.h"
#include "transport/mpudp_engine.h"
#include "wait_until.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A transport packet: KL_RTP-like header with the payload type in byte 3,
// then an index the test can check the stream by.
Bytes MakePacket(int index, int type, int size) {
  Bytes p(static_cast<size_t>(size), 0);
  p[3] = static_cast<unsigned char>(type);
  PutLE_INT(p.data() + 8, index);
  for (int i = 12; i < size; i++) p[static_cast<size_t>(i)] = static_cast<unsigned char>(index * 7 + i);
  return p;
}
int IndexOf(const Bytes& p) { return GetLE_INT(p.data() + 8); }

// One interface per loopback host address of this test process.
InterfaceSource Interfaces(std::vector<std::pair<std::string, uint32_t>> list) {
  return [list](std::vector<ScanInterface>* out) {
    out->clear();
    for (const auto& [name, address] : list) {
      ScanInterface s;
      s.name = name;
      s.address = address;
      s.hasNetmask = s.hasBroadcastOrPeer = s.up = true;
      out->push_back(s);
    }
    return true;
  };
}

// The transport clock stood a given time short of 2^31 ms, where a 32-bit
// count of it turns negative; back at the true reading when it goes.
class ClockOffset {
 public:
  ~ClockOffset() { MpudpSetClockOffsetForTesting(0); }
  void ShortOfTheWrap(int64_t ms) {
    MpudpSetClockOffsetForTesting(0);
    MpudpSetClockOffsetForTesting((int64_t{1} << 31) - ms - MpudpNowMs());
  }
};

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() : peer(htonl(INADDR_LOOPBACK)) {}
  void StartEngine(int paths, int ackTimeout = 150) {
    std::vector<std::pair<std::string, uint32_t>> list;
    for (int i = 0; i < paths; i++) list.push_back({"test" + std::to_string(i), TestLoopback(2 + i)});
    engine.Init(peer.address(), peer.port());
    engine.setFeedbackMode(1);
    engine.setAckTimeout(ackTimeout);
    engine.setSendTimeout(1000);
    engine.setPacketSize(1384);
    engine.SetInterfaceSource(Interfaces(list));
    engine.Start();
  }
  int ReadyFlows() {
    int n = 0;
    engine.ForEachFlow([&](int, MPUDP_flow* f) { n += f->state == FLOW_READY || f->state == FLOW_BUSY; });
    return n;
  }
  // First, so that the clock goes back only after the engine has stopped.
  ClockOffset clock;
  MultiPathPeer peer;
  MPUDP_MACHINE1 engine;
};

TEST_F(EngineTest, FlowProbesOnlyAfterMetadataAndBecomesReadyOnTheAnswer) {
  StartEngine(1);
  ASSERT_TRUE(WaitUntil([&] { return engine.bIfsInited() != 0; }));
  int flows = 0;
  engine.ForEachFlow([&](int, MPUDP_flow* f) {
    flows++;
    EXPECT_EQ(f->state, FLOW_ECHO);
  });
  ASSERT_EQ(flows, 1);
  // The flow waits for the stream's metadata packet: nothing may go out.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(peer.ProbeCount(), 0u);

  const Bytes meta = MakePacket(0, MPUDP_METADATA_TYPE, 200);
  ASSERT_EQ(engine.SendPacket(meta.data(), static_cast<int>(meta.size())), 200);
  ASSERT_TRUE(WaitUntil([&] { return ReadyFlows() == 1; }));
  {
    std::lock_guard<std::mutex> hold(peer.lock());
    ASSERT_GE(peer.probes.size(), 1u);
    const Bytes& probe = peer.probes[0].bytes;
    EXPECT_EQ(probe.size(), std::max<size_t>(1384, 13 + meta.size()));
    EXPECT_EQ(probe[2], 1);
    EXPECT_EQ(probe[3], 0xF6);
    EXPECT_TRUE(std::equal(meta.begin(), meta.end(), probe.begin() + 13));
    EXPECT_EQ(peer.probes[0].fromAddress, TestLoopback(2));
    EXPECT_EQ(peer.probes[0].fromPort, MPUDP_FLOW_PORT);
  }
  engine.ForEachFlow([&](int, MPUDP_flow* f) { EXPECT_LT(f->lastRTT, 150); });
  // The metadata packet itself reaches the decoder as data.
  ASSERT_TRUE(WaitUntil([&] { return peer.StreamSize() == 1; }));
}

TEST_F(EngineTest, LongProbeCarriesWholeMetadata) {
  StartEngine(1);
  const Bytes meta = MakePacket(0, MPUDP_METADATA_TYPE, 1500);
  ASSERT_EQ(engine.SendPacket(meta.data(), 1500), 1500);
  ASSERT_TRUE(WaitUntil([&] { return peer.ProbeCount() >= 1; }));
  std::lock_guard<std::mutex> hold(peer.lock());
  EXPECT_EQ(peer.probes[0].bytes.size(), 13u + 1500u);
}

TEST_F(EngineTest, TenThousandPacketsArriveCompleteAndInOrderAcrossTheWrap) {
  StartEngine(1);
  // Nothing is numbered before the first packet enters.
  engine.SetNextSequence(54999 - 20);
  constexpr int kPackets = 10000;
  bool sawWrap = false;
  for (int i = 0; i < kPackets; i++) {
    const Bytes p = MakePacket(i, i == 0 ? MPUDP_METADATA_TYPE : 1, 300);
    ASSERT_EQ(engine.SendPacket(p.data(), 300), 300);
  }
  ASSERT_TRUE(WaitUntil([&] { return peer.StreamSize() == kPackets; }));
  ASSERT_TRUE(WaitUntil([&] { return engine.IsEmpty() == 1; }));
  {
    std::lock_guard<std::mutex> hold(peer.lock());
    for (int i = 0; i < kPackets; i++) ASSERT_EQ(IndexOf(peer.stream[static_cast<size_t>(i)]), i) << i;
    // One counter numbers probes and data: after 54999 comes 0.
    std::set<int> used;
    for (const PeerDatagram& d : peer.data) used.insert(GetLE_WORD(d.bytes.data()));
    for (const PeerDatagram& d : peer.probes) used.insert(GetLE_WORD(d.bytes.data()));
    EXPECT_LT(*used.rbegin(), 55000);
    sawWrap = used.count(54999) && used.count(0) && used.count(1);
    EXPECT_EQ(peer.copiesOf.size(), static_cast<size_t>(kPackets));
  }
  EXPECT_TRUE(sawWrap);
  engine.Stop();
  EXPECT_EQ(engine.FreeBufferCount(), MPUDP_TABLE_SIZE);
}

TEST_F(EngineTest, LostPacketsAreResentInAlternatingHeaderFormsAndChargedToTheirFlow) {
  // 5 % of first copies are lost; a fifth of those lose their second copy too.
  {
    std::lock_guard<std::mutex> hold(peer.lock());
    peer.drop = [](int sequence, int copy, uint32_t) {
      if (sequence % 20 != 7) return false;
      return copy == 1 || (copy == 2 && sequence % 100 == 7);
    };
  }
  StartEngine(1);
  constexpr int kPackets = 2000;
  for (int i = 0; i < kPackets; i++) {
    const Bytes p = MakePacket(i, i == 0 ? MPUDP_METADATA_TYPE : 1, 500);
    ASSERT_EQ(engine.SendPacket(p.data(), 500), 500);
  }
  ASSERT_TRUE(WaitUntil([&] { return peer.StreamSize() == kPackets; }));
  ASSERT_TRUE(WaitUntil([&] { return engine.IsEmpty() == 1; }));
  int lost = 0;
  {
    std::lock_guard<std::mutex> hold(peer.lock());
    std::vector<int> indices;
    for (const Bytes& p : peer.stream) indices.push_back(IndexOf(p));
    std::sort(indices.begin(), indices.end());
    for (int i = 0; i < kPackets; i++) ASSERT_EQ(indices[static_cast<size_t>(i)], i);
    for (const auto& [sequence, copies] : peer.copiesOf) {
      if (sequence % 20 != 7) continue;
      lost++;
      ASSERT_GE(copies.size(), 2u) << sequence;
      const Bytes& first = copies[0];
      const Bytes& second = copies[1];
      EXPECT_EQ(first[3], 0xF6);
      EXPECT_EQ(second[3], 0xF7);
      EXPECT_EQ(second.size(), first.size() - 8);
      EXPECT_TRUE(std::equal(first.begin() + 13, first.end(), second.begin() + 5));
      if (sequence % 100 == 7) {
        ASSERT_GE(copies.size(), 3u) << sequence;
        // The third copy is the first again: 13-byte header, same time fields.
        EXPECT_EQ(copies[2][3], 0xF6);
        EXPECT_EQ(copies[2].size(), first.size());
        EXPECT_TRUE(std::equal(first.begin() + 4, first.end(), copies[2].begin() + 4));
      }
    }
  }
  ASSERT_GT(lost, 50);
  int charged = 0;
  engine.ForEachFlow([&](int, MPUDP_flow* f) { charged += f->totalLosses; });
  EXPECT_GE(charged, lost);
  engine.Stop();
  EXPECT_EQ(engine.FreeBufferCount(), MPUDP_TABLE_SIZE);
}

TEST_F(EngineTest, LostPacketsAreResentWhileTheClockPassesTwoToThe31Ms) {
  // The probe's answer is due past the wrap, and the losses fall due after it.
  {
    std::lock_guard<std::mutex> hold(peer.lock());
    peer.drop = [](int sequence, int copy, uint32_t) { return sequence % 20 == 7 && copy == 1; };
  }
  clock.ShortOfTheWrap(100);
  StartEngine(1);
  const Bytes meta = MakePacket(0, MPUDP_METADATA_TYPE, 500);
  ASSERT_EQ(engine.SendPacket(meta.data(), 500), 500);
  ASSERT_TRUE(WaitUntil([&] { return ReadyFlows() == 1; }));
  // The flow's counters stand where a 32-bit int would overflow.
  engine.ForEachFlow([&](int, MPUDP_flow* f) {
    std::lock_guard<std::mutex> hold(f->mutex);
    f->packetsSent = INT_MAX;
    f->totalLosses = INT_MAX;
  });
  constexpr int kPackets = 600;
  for (int i = 1; i < kPackets; i++) {
    const Bytes p = MakePacket(i, 1, 500);
    ASSERT_EQ(engine.SendPacket(p.data(), 500), 500);
  }
  ASSERT_TRUE(WaitUntil([&] { return peer.StreamSize() == kPackets; }));
  ASSERT_TRUE(WaitUntil([&] { return engine.IsEmpty() == 1; }));
  EXPECT_GT(MpudpNowMs(), int64_t{1} << 31);
  engine.ForEachFlow([&](int, MPUDP_flow* f) {
    std::lock_guard<std::mutex> hold(f->mutex);
    EXPECT_GE(f->packetsSent, int64_t{INT_MAX} + kPackets - 1);
    EXPECT_GT(f->totalLosses, int64_t{INT_MAX});
  });
  engine.Stop();
  EXPECT_EQ(engine.FreeBufferCount(), MPUDP_TABLE_SIZE);
}

TEST(MpudpClockTest, AckTableAndRttAcrossTwoToThe31Ms) {
  struct Case {
    int64_t sentShort;  // the entry's send time, this many ms short of the wrap
    int64_t nowShort;   // the clock at cleaning and acknowledgement
    bool kept;          // still in flight after cleaning (it expires at 3 x 150 ms)
  };
  const Case cases[] = {{10, -20, true}, {10, -1000, false}, {300, -100, true}, {300, -200, false}, {5, 0, true}};
  for (const Case& c : cases) {
    ClockOffset clock;
    MPUDP_flow flow;
    flow.ackTimeout = 150;
    clock.ShortOfTheWrap(c.sentShort);
    flow.AddAckToTable(1, MpudpNowMs(), 0);
    clock.ShortOfTheWrap(c.nowShort);
    flow.CleanAckTable(0);
    ASSERT_EQ(flow.GetAckTableSize(0), c.kept ? 1 : 0) << c.sentShort << " " << c.nowShort;
    if (!c.kept) continue;
    flow.DeleteAckFromTable(1, 0);
    EXPECT_EQ(flow.GetAckTableSize(0), 0);
    EXPECT_GE(flow.getRTT(0), c.sentShort - c.nowShort) << c.sentShort << " " << c.nowShort;
    // A measured time, not one thrown out by a wrap (far from any load's delay).
    EXPECT_LT(flow.getRTT(0), 60000) << c.sentShort << " " << c.nowShort;
  }
}

TEST(MpudpClockTest, LossCountPassesTwoToThe31) {
  MPUDP_flow flow;
  flow.totalLosses = INT_MAX;
  flow.UpdateDynamicCWND(1, 0);
  EXPECT_EQ(flow.totalLosses, int64_t{INT_MAX} + 1);
}

// A READY flow that gets no acknowledgements never closes its period: its
// loss count stops at the largest value instead of overflowing.
TEST(MpudpClockTest, PeriodLossCountStopsAtItsLargest) {
  MPUDP_flow flow;
  flow.periodLosses = INT_MAX - 1;
  for (int i = 0; i < 3; i++) flow.UpdateDynamicCWND(1, 0);
  EXPECT_EQ(flow.periodLosses, INT_MAX);
  EXPECT_EQ(flow.totalLosses, 3);
}

// A rate cap of 0 or less is no cap: the send thread sends on past the
// limiter's first bucket (32000 bytes) instead of waiting in it for good.
TEST_F(EngineTest, RateCapBelowZeroIsNoCap) {
  StartEngine(1);
  engine.setRateCap(-1000);  // after Init, which clears it
  constexpr int kPackets = 200, kSize = 1000;
  for (int i = 0; i < kPackets; i++) {
    const Bytes p = MakePacket(i, i == 0 ? MPUDP_METADATA_TYPE : 1, kSize);
    ASSERT_EQ(engine.SendPacketES(p.data(), kSize), kSize);
  }
  EXPECT_TRUE(WaitUntil([&] { return peer.StreamSize() == kPackets; })) << peer.StreamSize();
}

TEST_F(EngineTest, DuePacketsLeaveBeforeNewOnes) {
  // Five packets fill the flow's window (its minimum) and stay
  // unacknowledged: after the ACK time-out all five are due, and the
  // window frees only when their entries expire (three time-outs).
  // Packets that arrive in between wait behind the due ones.
  peer.ackData = 0;
  StartEngine(1, 1000);
  engine.setSendTimeout(10000);  // the flow stays open while it waits
  constexpr int kDue = 5, kNew = 10, kSize = 300;
  for (int i = 0; i < kDue; i++) {
    const Bytes p = MakePacket(i, i == 0 ? MPUDP_METADATA_TYPE : 1, kSize);
    ASSERT_EQ(engine.SendPacket(p.data(), kSize), kSize);
  }
  // All five due: each counts twice, in flight and due, in its 5-byte form.
  ASSERT_TRUE(WaitUntil([&] { return engine.GetBytesWaiting() == 2 * kDue * (5 + kSize); }))
      << engine.GetBytesWaiting();
  for (int i = kDue; i < kDue + kNew; i++) {
    const Bytes p = MakePacket(i, 1, kSize);
    ASSERT_EQ(engine.SendPacketES(p.data(), kSize), kSize);
  }
  peer.ackData = 1;
  ASSERT_TRUE(WaitUntil([&] { return peer.StreamSize() == kDue + kNew; }));
  ASSERT_TRUE(WaitUntil([&] { return engine.IsEmpty() == 1; }));
  std::lock_guard<std::mutex> hold(peer.lock());
  int firstNew = -1, lastResend = -1;
  for (size_t i = 0; i < peer.data.size(); i++) {
    const Bytes& d = peer.data[i].bytes;
    const int header = d[3] == 0xF6 ? 13 : 5;
    const int index = GetLE_INT(d.data() + header + 8);
    if (index >= kDue && firstNew < 0) firstNew = static_cast<int>(i);
    if (index < kDue && header == 5) lastResend = static_cast<int>(i);
  }
  ASSERT_GE(firstNew, 0);
  ASSERT_GE(lastResend, 0) << "the due packets were re-sent in the 5-byte form";
  EXPECT_LT(lastResend, firstNew);
}

TEST_F(EngineTest, ProducerBlocksAt499InFlightAndWakeUpReleasesIt) {
  peer.ackData = 0;
  engine.setCwnd(1000, 600, 600);
  StartEngine(1, 5000);
  std::atomic<int> accepted{0};
  std::atomic<int> returned{0};
  std::thread producer([&] {
    for (int i = 0; i < 600; i++) {
      const Bytes p = MakePacket(i, i == 0 ? MPUDP_METADATA_TYPE : 1, 100);
      const int r = engine.SendPacket(p.data(), 100);
      if (r == 100) accepted++;
      if (r < 0) break;
    }
    returned = 1;
  });
  ASSERT_TRUE(WaitUntil([&] { return engine.InFlightCount() == MPUDP_MAX_INFLIGHT; }));
  // The producer counts its last acceptance after the engine took it: wait
  // for the count, then see that it goes no further.
  ASSERT_TRUE(WaitUntil([&] { return accepted.load() == MPUDP_MAX_INFLIGHT; })) << accepted.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(accepted.load(), MPUDP_MAX_INFLIGHT);
  EXPECT_EQ(returned.load(), 0);
  engine.wake_up();
  producer.join();
  EXPECT_EQ(returned.load(), 1);
  engine.Stop();
  EXPECT_EQ(engine.FreeBufferCount(), MPUDP_TABLE_SIZE);
}

TEST_F(EngineTest, WithoutReadyFlowTheSendThreadWaitsInsteadOfSpinning) {
  peer.ackProbes = 0;
  StartEngine(1);
  const Bytes meta = MakePacket(0, MPUDP_METADATA_TYPE, 100);
  ASSERT_EQ(engine.SendPacket(meta.data(), 100), 100);
  ASSERT_TRUE(WaitUntil([&] { return peer.ProbeCount() >= 1; }));
  const uint64_t before = engine.idleWaits;
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const uint64_t waits = engine.idleWaits - before;
  // A loaded machine may sleep this thread well past the second: the bound
  // is per second that passed.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  // A waiting thread wakes on flow changes and a bounded tick, a spinning
  // one would pass millions of times.
  EXPECT_LT(waits, 200u * static_cast<uint64_t>(seconds)) << waits << " waits in " << seconds << " s";
  EXPECT_EQ(ReadyFlows(), 0);
}

TEST_F(EngineTest, FeedbackModeTwoProbesFirstOverTheFeedbackPathAndTagsMetadata) {
  // Feedback mode 2: the flow of "fb0" carries feedback only; the decoder
  // answers everything over it, and it passes what it does not hold to the
  // first ordinary flow.
  const uint32_t feedbackAddress = TestLoopback(2), dataAddress = TestLoopback(3);
  peer.answerAddress = feedbackAddress;
  peer.answerPort = MPUDP_FLOW_PORT;
  engine.Init(peer.address(), peer.port());
  engine.setFeedbackMode(2);
  engine.setFeedbackFilter("fb", 0);
  engine.setAckTimeout(150);
  engine.setSendTimeout(5000);
  engine.setPacketSize(1384);
  engine.SetInterfaceSource(Interfaces({{"fb0", feedbackAddress}, {"test1", dataAddress}}));
  engine.Start();
  ASSERT_TRUE(WaitUntil([&] { return engine.bIfsInited() != 0; }));
  int feedbackFlows = 0;
  engine.ForEachFlow([&](int, MPUDP_flow* f) { feedbackFlows += f->feedback; });
  EXPECT_EQ(feedbackFlows, 1);
  // Nobody probes before the metadata packet.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(peer.ProbeCount(), 0u);

  // The metadata packet ends with its tag-list terminator.
  Bytes meta = MakePacket(0, MPUDP_METADATA_TYPE, 200);
  meta.back() = 0;
  ASSERT_EQ(engine.SendPacket(meta.data(), 200), 200);
  ASSERT_TRUE(WaitUntil([&] { return ReadyFlows() == 2; })) << "the ordinary flow's answers come over the feedback path";
  constexpr int kPackets = 300;
  for (int i = 1; i <= kPackets; i++) {
    const Bytes p = MakePacket(i, 1, 400);
    ASSERT_EQ(engine.SendPacket(p.data(), 400), 400);
  }
  // The metadata packet again, now into a flow buffer that held longer
  // packets.
  ASSERT_EQ(engine.SendPacket(meta.data(), 200), 200);
  ASSERT_TRUE(WaitUntil([&] { return peer.StreamSize() == kPackets + 2; }));
  // Every acknowledgement arrived at the feedback flow, yet the engine
  // releases every packet.
  ASSERT_TRUE(WaitUntil([&] { return engine.IsEmpty() == 1; }));

  // A probe's metadata copy with the feedback tag: its terminator becomes
  // AD 01 v 00, v = 2 from the feedback flow, 1 from another.
  auto expectTagged = [&](const Bytes& probe, int value) {
    ASSERT_EQ(probe.size(), std::max<size_t>(1384 + 4, 16 + meta.size()));
    EXPECT_EQ(probe[2], 1);
    EXPECT_EQ(probe[3], 0xF6);
    EXPECT_TRUE(std::equal(meta.begin(), meta.end() - 1, probe.begin() + 13));
    const size_t end = 13 + meta.size() - 1;
    EXPECT_EQ(Bytes(probe.begin() + static_cast<long>(end), probe.begin() + static_cast<long>(end) + 4),
              (Bytes{MPUDP_FEEDBACK_TAG, 1, static_cast<unsigned char>(value), 0}));
  };
  std::lock_guard<std::mutex> hold(peer.lock());
  int firstFeedbackProbe = -1, firstDataProbe = -1;
  for (size_t i = 0; i < peer.probes.size(); i++) {
    const PeerDatagram& d = peer.probes[i];
    if (d.fromAddress == feedbackAddress) {
      if (firstFeedbackProbe < 0) firstFeedbackProbe = static_cast<int>(i);
      expectTagged(d.bytes, 2);
    } else {
      EXPECT_EQ(d.fromAddress, dataAddress);
      if (firstDataProbe < 0) firstDataProbe = static_cast<int>(i);
      expectTagged(d.bytes, 1);
    }
  }
  ASSERT_GE(firstFeedbackProbe, 0);
  ASSERT_GE(firstDataProbe, 0);
  EXPECT_LT(firstFeedbackProbe, firstDataProbe) << "ordinary flows probe only once a feedback flow is open";
  // Data never goes over the feedback flow; the metadata packet carries
  // the tag with the value 1, other packets leave as they came.
  ASSERT_FALSE(peer.data.empty());
  for (const PeerDatagram& d : peer.data) {
    EXPECT_EQ(d.fromAddress, dataAddress);
    const int header = d.bytes[3] == 0xF6 ? 13 : 5;
    if (d.bytes[static_cast<size_t>(header) + 3] == MPUDP_METADATA_TYPE) {
      ASSERT_EQ(d.bytes.size(), static_cast<size_t>(header) + meta.size() + 4);
      EXPECT_TRUE(std::equal(meta.begin(), meta.end() - 1, d.bytes.begin() + header));
      // The terminator becomes the tag; the length grows by 4, so one
      // byte beyond the new terminator goes out too, and it is 0.
      EXPECT_EQ(Bytes(d.bytes.end() - 5, d.bytes.end()), (Bytes{MPUDP_FEEDBACK_TAG, 1, 1, 0, 0}));
    } else {
      EXPECT_EQ(d.bytes.size(), static_cast<size_t>(header) + 400);
    }
  }
  EXPECT_EQ(IndexOf(peer.stream[0]), 0);
  for (int i = 1; i <= kPackets; i++) EXPECT_EQ(IndexOf(peer.stream[static_cast<size_t>(i)]), i);
  EXPECT_EQ(IndexOf(peer.stream[kPackets + 1]), 0);
}

TEST_F(EngineTest, AcksFromAnotherAddressOrPortAreIgnored) {
  peer.ackProbes = 0;
  StartEngine(1);
  const Bytes meta = MakePacket(0, MPUDP_METADATA_TYPE, 100);
  ASSERT_EQ(engine.SendPacket(meta.data(), 100), 100);
  ASSERT_TRUE(WaitUntil([&] { return peer.ProbeCount() >= 1; }));
  PeerDatagram probe;
  {
    std::lock_guard<std::mutex> hold(peer.lock());
    probe = peer.probes.back();
  }
  const int sequence = GetLE_WORD(probe.bytes.data());
  // The same answer from another port of the decoder's address, and from
  // another address.
  MultiPathPeer otherPort(htonl(INADDR_LOOPBACK));
  otherPort.Ack(probe.fromAddress, probe.fromPort, sequence);
  MultiPathPeer otherAddress(TestLoopback(200));
  otherAddress.Ack(probe.fromAddress, probe.fromPort, sequence);
  int foreign = 0;
  ASSERT_TRUE(WaitUntil([&] {
    engine.ForEachFlow([&](int, MPUDP_flow* f) { foreign = f->foreignAcks; });
    return foreign == 2;
  }));
  EXPECT_EQ(ReadyFlows(), 0);
  // The decoder's own answer opens the path.
  peer.ackProbes = 1;
  ASSERT_TRUE(WaitUntil([&] { return ReadyFlows() == 1; }));
}

TEST_F(EngineTest, AckCountBeyondTheDatagramReleasesOnlyWhatItHolds) {
  peer.ackData = 0;
  engine.setCwnd(100, 50, 50);
  StartEngine(1, 5000);
  for (int i = 0; i < 10; i++) {
    const Bytes p = MakePacket(i, i == 0 ? MPUDP_METADATA_TYPE : 1, 100);
    ASSERT_EQ(engine.SendPacket(p.data(), 100), 100);
  }
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> hold(peer.lock());
    return peer.data.size() == 10;
  }));
  std::vector<int> sequences;
  PeerDatagram from;
  {
    std::lock_guard<std::mutex> hold(peer.lock());
    for (const PeerDatagram& d : peer.data) sequences.push_back(GetLE_WORD(d.bytes.data()));
    from = peer.data[0];
  }
  ASSERT_EQ(engine.InFlightCount(), 10);
  // A foreign datagram leaves sequence numbers in the flow's receive buffer
  // behind offset 11; a valid ack then claims 5 numbers but holds only one.
  MultiPathPeer stranger(htonl(INADDR_LOOPBACK));
  stranger.Ack(from.fromAddress, from.fromPort, sequences[9], {sequences[1], sequences[2], sequences[3], sequences[4]});
  ASSERT_TRUE(WaitUntil([&] {
    int foreign = 0;
    engine.ForEachFlow([&](int, MPUDP_flow* f) { foreign = f->foreignAcks; });
    return foreign == 1;
  }));
  ASSERT_EQ(engine.InFlightCount(), 10);
  Bytes ack(11, 0);
  PutLE_WORD(ack.data(), sequences[0]);
  ack[8] = 5;
  PutLE_WORD(ack.data() + 9, sequences[5]);
  peer.SendTo(from.fromAddress, from.fromPort, ack);
  ASSERT_TRUE(WaitUntil([&] { return engine.InFlightCount() == 8; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(engine.InFlightCount(), 8);
}

// The decoder peer written in Python from the wire formats: it
// acknowledges, loses two first copies and removes duplicates; every
// transport packet reaches it once.
TEST(EnginePythonPeer, StreamArrivesOnceThroughLosses) {
  KLV_REQUIRE_TOOL("python3");
  int port = 0;
  {
    MultiPathPeer probe(htonl(INADDR_LOOPBACK));  // a free port, given back at once
    port = probe.port();
  }
  TempFolder folder;
  const std::string ready = folder.File("ready"), out = folder.File("out");
  constexpr int kPackets = 200;
  const std::string command = "(python3 " + PeerScript() + " --udp " + std::to_string(port) +
                              " --bind 127.0.0.1 --multipath --mp-drop 50,120 --no-payload --timeout 60 --count " +
                              std::to_string(kPackets) + " --ready " + ready + " > " + out + " 2>&1; echo done >> " +
                              out + ".end) &";
  ASSERT_EQ(system(command.c_str()), 0);
  ASSERT_TRUE(WaitUntil([&] { return access(ready.c_str(), F_OK) == 0; }));
  MPUDP_MACHINE1 engine;
  engine.Init(htonl(INADDR_LOOPBACK), port);  // feedback mode 0: probes need no metadata
  engine.setAckTimeout(150);
  engine.SetInterfaceSource(Interfaces({{"test9", TestLoopback(9)}}));
  engine.Start();
  for (int i = 0; i < kPackets; i++) {
    Bytes p(KL_RTP_SIZE + 100);
    const KL_RTP header{static_cast<uint16_t>(i), 7, 50, static_cast<uint32_t>(i * 40)};
    PutLE_KL_RTP(&header, p.data());
    ASSERT_EQ(engine.SendPacket(p.data(), static_cast<int>(p.size())), static_cast<int>(p.size()));
  }
  ASSERT_TRUE(WaitUntil([&] { return access((out + ".end").c_str(), F_OK) == 0; }));
  std::vector<int> seqs;
  int probes = 0;
  std::istringstream text(ReadFileText(out));
  for (std::string line; std::getline(text, line);) {
    if (line.find("\"probe\"") != std::string::npos) {
      probes++;
    } else if (line.find("\"seq\"") != std::string::npos) {
      seqs.push_back(static_cast<int>(JsonInt(line, "seq")));
    }
  }
  EXPECT_GE(probes, 1);
  std::sort(seqs.begin(), seqs.end());
  ASSERT_EQ(seqs.size(), static_cast<size_t>(kPackets)) << ReadFileText(out);
  for (int i = 0; i < kPackets; i++) EXPECT_EQ(seqs[static_cast<size_t>(i)], i);
  // The lost copies were sent again, so the engine holds nothing.
  ASSERT_TRUE(WaitUntil([&] { return engine.IsEmpty() == 1; }));
}

TEST(InterfaceScanTest, FiltersAndLongNames) {
  auto names = [](std::vector<std::string> list, std::vector<std::string> include, std::vector<std::string> exclude,
                  int antiJamming = 0) {
    std::vector<ScanInterface> interfaces;
    uint32_t host = 1;
    for (const std::string& n : list) {
      ScanInterface s;
      s.name = n;
      s.address = htonl(0x0A000000u | host++);
      s.hasNetmask = s.hasBroadcastOrPeer = s.up = true;
      interfaces.push_back(s);
    }
    char in[MPUDP_FILTERS][MPUDP_FILTER_SIZE] = {}, ex[MPUDP_FILTERS][MPUDP_FILTER_SIZE] = {},
         fb[MPUDP_FILTERS][MPUDP_FILTER_SIZE] = {};
    for (size_t i = 0; i < include.size(); i++) std::snprintf(in[i], MPUDP_FILTER_SIZE, "%s", include[i].c_str());
    for (size_t i = 0; i < exclude.size(); i++) std::snprintf(ex[i], MPUDP_FILTER_SIZE, "%s", exclude[i].c_str());
    MpudpCandidate out[MPUDP_MAX_FLOWS];
    const int n = ScanCandidates(interfaces, in, ex, fb, antiJamming, 1, out);
    std::vector<std::string> result;
    for (int i = 0; i < n; i++) result.push_back(out[i].name);
    return result;
  };
  using V = std::vector<std::string>;
  const V all{"en0", "en1", "en10", "ppp0", "lglte0", "wwan1", "wlan0", "vmnet1", "vnic0"};
  EXPECT_EQ(names(all, {}, {}), (V{"en0", "en1", "en10", "ppp0", "lglte0", "wwan1", "wlan0"}));
  EXPECT_EQ(names(all, {"en"}, {}), (V{"en0", "en1", "en10"}));
  EXPECT_EQ(names(all, {}, {"en1"}), (V{"en0", "ppp0", "lglte0", "wwan1", "wlan0"}));
  EXPECT_EQ(names(all, {"ppp", "lglte", "wwan"}, {}), (V{"ppp0", "lglte0", "wwan1"}));
  // A Linux name of 15 characters keeps every character, with the
  // anti-jamming suffix too.
  const V jam = names({"enx0123456789ab"}, {}, {}, 1);
  ASSERT_EQ(jam.size(), 8u);
  EXPECT_EQ(jam[0], "enx0123456789ab_A");
  EXPECT_EQ(jam[7], "enx0123456789ab_H");
  // Five interfaces in anti-jamming mode: only 32 candidates.
  EXPECT_EQ(names({"a0", "a1", "a2", "a3", "a4"}, {}, {}, 1).size(), 32u);
}

// The loss share is a whole percent, in integer division, and takes
// counts past 2^31.
TEST(InterfaceScanTest, LossPercentOfLargeCounts) {
  struct Case {
    int64_t losses, sent;
    int64_t percent;
  };
  const Case cases[] = {
      {0, 0, 0},
      {1, 3, 25},
      {2, 4, 40},
      {1, 4, 20},
      {1, 5, 16},                      // 16.67 cut to 16
      {30000000, 59999999, 50},        // losses x 100 past 2^31
      {1, int64_t{INT_MAX}, 0},        // sent + 1 past 2^31
      {3000000000, 5999999999, 50},    // both counts past 2^31
  };
  for (const Case& c : cases) EXPECT_EQ(FlowLossPercent(c.losses, c.sent), c.percent) << c.losses << " " << c.sent;
}

// The scan's diagnostic line: bytes as a whole number of nine places, the
// loss share the integer percent.
TEST(InterfaceScanTest, DiagnosticLineOfOneFlow) {
  FlowLineValues v;
  v.slot = 3;
  v.state = FLOW_READY;
  v.fastStart = true;
  v.address = htonl(0x0A000102);
  v.bytesSent = 123456;
  v.window = 12;
  v.avgRTT = 40;
  v.peakRTT = 95;
  v.totalLosses = 1;
  v.packetsSent = 5;
  v.inFlight = 7;
  v.kbps = 2048;
  v.packetSize = 1384;
  v.lastRTT = 38;
  EXPECT_EQ(FlowDiagnosticLine(v),
            "flow #3 state=     READY (F)         10.0.1.2 bytes=   123456 cwnd= 12 avg_rtt=  40 peak_rtt=  95 "
            "timeoutcnt=    1 ( 16.00) EchoTabSz=  7 bitrate= 2048 Kbps [p/s=277 suggest_cwnd=11] rtt=  38");
  v.lastRTT = MPUDP_NO_RTT;
  v.fastStart = false;
  v.bytesSent = int64_t{5} << 31;  // past the range of an int
  const std::string line = FlowDiagnosticLine(v);
  EXPECT_NE(line.find(" bytes=10737418240 "), std::string::npos) << line;
  EXPECT_NE(line.find("READY ( )"), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - 7), "rtt=N/A");
}

TEST(InterfaceScanTest, LoopbackAndIncompleteEntriesGetNoCandidate) {
  std::vector<ScanInterface> list(4);
  list[0].name = "lo";
  list[0].address = htonl(INADDR_LOOPBACK);
  list[1].name = "eth0";
  list[1].address = htonl(0x0A000001);
  list[1].hasNetmask = true;  // no broadcast or peer
  list[2].name = "eth1";
  list[2].address = htonl(0x0A000002);
  list[3].name = "eth2";
  list[3].address = htonl(0x0A000003);
  for (auto& e : list) e.up = true;
  list[0].hasNetmask = list[0].hasBroadcastOrPeer = true;
  list[2].hasBroadcastOrPeer = true;  // no netmask
  list[3].hasNetmask = list[3].hasBroadcastOrPeer = true;
  char empty[MPUDP_FILTERS][MPUDP_FILTER_SIZE] = {};
  MpudpCandidate out[MPUDP_MAX_FLOWS];
  ASSERT_EQ(ScanCandidates(list, empty, empty, empty, 0, 1, out), 1);
  EXPECT_STREQ(out[0].name, "eth2");
}

}  // namespace
