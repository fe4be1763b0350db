// The multi-path engine's scheduler choice, queries, staged road and clocks,
// and a flow's in-flight table, on fixture tables built in place: no worker
// thread, socket or peer runs, so every verdict follows from the tables.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/little_endian.h"
#include "transport/mpudp_engine.h"
#include "transport/mpudp_flow.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A transport packet of `size` bytes: KL_RTP time stamp ts, payload type.
Bytes TransportPacket(uint32_t ts, int type, int size, unsigned char fill) {
  Bytes p(static_cast<size_t>(size), fill);
  PutLE_WORD(p.data(), 1);
  p[2] = 7;
  p[3] = static_cast<unsigned char>(type);
  PutLE_INT(p.data() + 4, static_cast<int>(ts));
  return p;
}

// The engine with its tables open to the test. Nothing is started: the
// tables change only where the test changes them.
class FixtureEngine : public MPUDP_MACHINE1 {
 public:
  // AddPacket takes packets as in a running engine, no worker drains them.
  void Open() { scanStop = 0; }

  // A flow in a slot as the scan leaves one, without threads or socket;
  // `inFlight` unacknowledged entries sent now.
  MPUDP_flow* PlaceFlow(int slot, int state, int lastRtt, int cwnd, int inFlight, int feedback = 0) {
    auto* f = new MPUDP_flow();
    f->engine = this;
    f->state = state;
    f->lastRTT = lastRtt;
    f->cwnd = cwnd;
    f->cwndMax = 1000;
    f->cwndMin = 1;
    f->ackTimeout = 100000;  // nothing expires during the test
    f->feedback = feedback;
    f->flowId = slot;
    for (int i = 0; i < inFlight; i++) f->AddAckToTable(static_cast<uint16_t>(40000 + i), MpudpNowMs(), 0);
    flows[slot] = f;
    return f;
  }

  int Accept(const Bytes& p) {
    std::lock_guard<std::mutex> hold(mutex);
    return AddPacket(p.data(), static_cast<int>(p.size()), MPUDP_MAX_INFLIGHT);
  }
  // Offers the first ready packet to the scheduler, as the send thread
  // does; the slot whose flow took it, or -1.
  int Schedule() {
    std::lock_guard<std::mutex> hold(mutex);
    if (readyCount == 0) return -1;
    const int len = ready[0].length;
    if (SendPacket(ready[0].buffer, len, 0) != len) return -1;
    std::memmove(&ready[0], &ready[1], sizeof(ReadyEntry) * static_cast<size_t>(readyCount - 1));
    readyCount--;
    for (int slot = 0; slot < MPUDP_MAX_FLOWS; slot++)
      if (flows[slot] && flows[slot]->packetPending) {
        flows[slot]->packetPending = 0;
        flows[slot]->state = FLOW_READY;
        return slot;
      }
    return -1;
  }

  // An in-flight entry carrying a transport packet with time stamp ts, last
  // sent at lastSend, in the 13-byte or the 5-byte header form.
  void InFlight(uint32_t ts, int64_t lastSend, bool shortForm = false) {
    std::lock_guard<std::mutex> hold(mutex);
    unsigned char* buffer = nullptr;
    for (auto& slot : freeList)
      if (slot) {
        buffer = slot;
        slot = nullptr;
        break;
      }
    ASSERT_NE(buffer, nullptr);
    const int header = shortForm ? MPUDP_SHORT_HEADER_SIZE : MPUDP_HEADER_SIZE;
    std::memset(buffer, 0, MPUDP_BUFFER_SIZE);
    PutLE_WORD(buffer, static_cast<uint16_t>(inFlightCount));
    buffer[2] = 1;
    buffer[3] = shortForm ? MPUDP_MARK_SHORT : MPUDP_MARK_LONG;
    const Bytes p = TransportPacket(ts, 50, 40, 0);
    std::memcpy(buffer + header, p.data(), p.size());
    packets[inFlightCount++] = {header + 40, buffer, lastSend, lastSend, 0};
  }
  int EarliestIndex() {
    std::lock_guard<std::mutex> hold(mutex);
    return getEarliestIdx();
  }
  int FeedbackFlows() {
    std::lock_guard<std::mutex> hold(mutex);
    return GetFeedBackFlows();
  }
  void DrainReady() {
    std::lock_guard<std::mutex> hold(mutex);
    for (int i = 0; i < readyCount; i++) toFree(ready[i].buffer);
    readyCount = 0;
  }

  // The observer: every accepted packet, as the caller handed it.
  void AddZUNLPackToDB(const void* packet, int len) override {
    const auto* p = static_cast<const unsigned char*>(packet);
    accepted.emplace_back(p, p + len);
  }
  std::vector<Bytes> accepted;

  using MPUDP_MACHINE::stagedLength;
  using MPUDP_MACHINE::staging;
  using MPUDP_MACHINE::sequence;
};

// Slot 0: the lowest RTT but room for one packet; slot 1: lower still but
// full; slots 2 and 5: more room at a higher RTT (a tie, slot 2 first);
// slot 3 BUSY and slot 4 a feedback flow, both passed over whatever they
// offer.
void PlaceChoiceFlows(FixtureEngine& e) {
  e.PlaceFlow(0, FLOW_READY, 10, 5, 4);
  e.PlaceFlow(1, FLOW_READY, 5, 5, 5);
  e.PlaceFlow(2, FLOW_READY, 20, 10, 2);
  e.PlaceFlow(3, FLOW_BUSY, 1, 50, 0);
  e.PlaceFlow(4, FLOW_READY, 1, 50, 0, 1);
  e.PlaceFlow(5, FLOW_READY, 20, 10, 2);
  e.PlaceFlow(6, FLOW_ECHO, 1, 50, 0);
}

TEST(MpudpEngineFixture, SchedulerPrefersTheLowestRttOrUnderSpeedTheMostRoom) {
  FixtureEngine e;
  e.Open();
  PlaceChoiceFlows(e);
  const Bytes p = TransportPacket(1000, 50, 200, 0x11);
  // Latency, the default: slot 0 until its window is full, then slot 2.
  ASSERT_EQ(e.Accept(p), 200);
  EXPECT_EQ(e.Schedule(), 0);
  ASSERT_EQ(e.Accept(p), 200);
  EXPECT_EQ(e.Schedule(), 2);
  // Speed: the most room; slot 2 now holds one entry more than slot 5.
  e.SetPreferSpeed();
  ASSERT_EQ(e.Accept(p), 200);
  EXPECT_EQ(e.Schedule(), 5);
  ASSERT_EQ(e.Accept(p), 200);
  EXPECT_EQ(e.Schedule(), 2) << "equal room: the lower slot";
  e.SetPreferLatency();
  ASSERT_EQ(e.Accept(p), 200);
  EXPECT_EQ(e.Schedule(), 2) << "equal RTT, both with room: the lower slot";
  EXPECT_EQ(e.InFlightCount(), 5);
}

TEST(MpudpEngineFixture, EarliestIndexIsTheOldestLastSendFirstAmongEquals) {
  struct Case {
    std::vector<int64_t> lastSends;
    int index;
  };
  const Case cases[] = {
      {{}, 0}, {{70}, 0}, {{50, 20, 30, 20}, 1}, {{10, 10}, 0}, {{90, 80, 70, 60}, 3}, {{-5, 3}, 0},
  };
  for (const Case& c : cases) {
    FixtureEngine e;
    for (int64_t t : c.lastSends) e.InFlight(100, t);
    EXPECT_EQ(e.EarliestIndex(), c.index) << c.lastSends.size();
  }
}

TEST(MpudpEngineFixture, MinMaxTimeStampsWidenOverReadyAndInFlightPackets) {
  FixtureEngine e;
  e.Open();
  int low = -1, high = -1;
  e.getMinMaxTS(low, high);
  EXPECT_EQ(low, -1);
  EXPECT_EQ(high, -1);
  ASSERT_EQ(e.Accept(TransportPacket(1000, 50, 60, 0)), 60);
  ASSERT_EQ(e.Accept(TransportPacket(900, 50, 60, 0)), 60);
  e.InFlight(1200, 5, true);  // a re-sent packet in its 5-byte form
  e.InFlight(950, 6);
  e.getMinMaxTS(low, high);
  EXPECT_EQ(low, 900);
  EXPECT_EQ(high, 1200);
  // A range given in only widens.
  low = 950;
  high = 1100;
  e.getMinMaxTS(low, high);
  EXPECT_EQ(low, 900);
  EXPECT_EQ(high, 1200);
  low = 100;
  high = 5000;
  e.getMinMaxTS(low, high);
  EXPECT_EQ(low, 100);
  EXPECT_EQ(high, 5000);
}

TEST(MpudpEngineFixture, MinMaxTimeStampsAcrossTheClocksWrap) {
  FixtureEngine e;
  e.InFlight(0x10u, 1);
  e.InFlight(0xFFFFFF00u, 2);
  e.InFlight(0x200u, 3);
  int low = -1, high = -1;
  e.getMinMaxTS(low, high);
  EXPECT_EQ(static_cast<uint32_t>(low), 0xFFFFFF00u) << "the oldest, before the wrap";
  EXPECT_EQ(high, 0x200);
}

TEST(MpudpEngineFixture, PeakRttIsTheLowestOccupiedSlotsFlows) {
  FixtureEngine e;
  EXPECT_EQ(e.getPeakRTT(), 0) << "no flow";
  e.PlaceFlow(7, FLOW_READY, 10, 5, 0)->peakRTT = 90;
  EXPECT_EQ(e.getPeakRTT(), 90);
  e.PlaceFlow(3, FLOW_DEAD, 10, 5, 0)->peakRTT = 40;
  EXPECT_EQ(e.getPeakRTT(), 40) << "whatever its state";
}

TEST(MpudpEngineFixture, FeedbackFlowsCountOnlyReadyOrBusyOnes) {
  FixtureEngine e;
  EXPECT_EQ(e.FeedbackFlows(), 0);
  e.PlaceFlow(0, FLOW_READY, 10, 5, 0, 1);
  e.PlaceFlow(1, FLOW_BUSY, 10, 5, 0, 1);
  e.PlaceFlow(2, FLOW_ECHO, 10, 5, 0, 1);
  e.PlaceFlow(3, FLOW_DEAD, 10, 5, 0, 1);
  e.PlaceFlow(4, FLOW_READY, 10, 5, 0, 0);
  EXPECT_EQ(e.FeedbackFlows(), 2);
  EXPECT_EQ(e.getActiveInterfaces(), 3);
}

TEST(MpudpEngineFixture, NetMapAndTheFlowListOperationsChangeNothing) {
  FixtureEngine e;
  MPUDP_flow* a = e.PlaceFlow(4, FLOW_READY, 30, 5, 0);
  MPUDP_flow* b = e.PlaceFlow(1, FLOW_READY, 10, 5, 0);
  e.SortFlows();
  e.AddFlow();
  e.DeleteFlow();
  EXPECT_EQ(e.GetNetMap(), 0);
  EXPECT_EQ(e.flows[4], a);
  EXPECT_EQ(e.flows[1], b);
  int occupied = 0;
  for (MPUDP_flow* f : e.flows) occupied += f != nullptr;
  EXPECT_EQ(occupied, 2);
  // GetNetMap gave the mutex back.
  ASSERT_TRUE(e.mutex.try_lock());
  e.mutex.unlock();
}

// The staged road: the header area carries the next sequence number
// without taking it, and the packet submitted later is the one staged,
// whole, whatever went through the producer's road in between.
TEST(MpudpEngineFixture, AStagedPacketIsSubmittedWholeLater) {
  FixtureEngine e;
  e.Open();
  e.setFeedbackMode(1);
  e.SetNextSequence(77);
  EXPECT_EQ(e.SendPacket(), 0) << "nothing staged";
  const Bytes staged = TransportPacket(500, MPUDP_METADATA_TYPE, 100, 0x5A);
  ASSERT_EQ(e.PutPacket(staged.data(), 100), 100);
  EXPECT_EQ(GetLE_WORD(e.staging), 77);
  EXPECT_EQ(e.staging[2], 1);
  EXPECT_EQ(e.staging[3], MPUDP_MARK_LONG);
  EXPECT_EQ(e.stagedLength, 113);
  EXPECT_EQ(e.sequence, 77) << "the number is not taken";
  EXPECT_EQ(e.GetMetaPacket(nullptr), 0) << "staging alone stores no metadata";

  // A longer packet through the producer's road, then the staged one.
  const Bytes other = TransportPacket(600, 50, 300, 0x33);
  ASSERT_EQ(e.SendPacket(other.data(), 300), 300);
  e.DrainReady();
  ASSERT_EQ(e.SendPacket(), 100);
  ASSERT_EQ(e.accepted.size(), 2u);
  EXPECT_EQ(e.accepted[0], other);
  EXPECT_EQ(e.accepted[1], staged);
  EXPECT_EQ(e.sequence, 79);
  // The metadata copy rule: a type-253 packet becomes the metadata copy.
  Bytes meta(100);
  ASSERT_EQ(e.GetMetaPacket(meta.data()), 100);
  EXPECT_EQ(meta, staged);
  // As AddPacket(..., 1): refused while a packet waits for the send thread.
  EXPECT_EQ(e.SendPacket(), -3);
  // Too long for the staging buffer: nothing staged, the old packet kept.
  const Bytes huge(MPUDP_FLOW_BUFFER, 1);
  EXPECT_EQ(e.PutPacket(huge.data(), MPUDP_FLOW_BUFFER), 0);
  EXPECT_EQ(e.stagedLength, 113);
}

int64_t WallMs() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return int64_t{tv.tv_sec} * 1000 + tv.tv_usec / 1000;
}

TEST(MpudpEngineClock, WallClockMillisecondsAndSeconds) {
  const int64_t before = WallMs();
  const unsigned int ms = timeGetTime_unix();
  const double seconds = GetExactTimeSeconds_1();
  const int64_t after = WallMs();
  // 32-bit arithmetic: the count modulo 2^32.
  const uint32_t lowBefore = static_cast<uint32_t>(before), span = static_cast<uint32_t>(after - before);
  EXPECT_LE(ms - lowBefore, span);
  EXPECT_GE(seconds * 1000, static_cast<double>(before) - 0.5);
  EXPECT_LE(seconds * 1000, static_cast<double>(after) + 0.5);
  // Millisecond resolution: a whole number of milliseconds.
  const double msPart = seconds * 1000 - std::floor(seconds) * 1000;
  EXPECT_NEAR(msPart, std::round(msPart), 1e-3);
}

// A flow's in-flight table: a full table drops its oldest entry and takes
// the new one at the window's last place. After the window was lowered
// below the count, the entries beyond it stay and so does the count.
TEST(MpudpFlowTable, AFullTableDropsItsOldestAndKeepsItsCount) {
  MPUDP_flow flow;
  flow.ackTimeout = 100000;
  flow.cwnd = 8;
  for (int s = 1; s <= 8; s++) flow.AddAckToTable(static_cast<uint16_t>(s), 100 + s, 0);
  ASSERT_EQ(flow.GetAckTableSize(0), 8);
  flow.cwnd = 5;
  flow.AddAckToTable(9, 200, 0);
  EXPECT_EQ(flow.GetAckTableSize(0), 8);
  std::vector<int> order;
  for (int i = 0; i < flow.inFlightCount; i++) order.push_back(flow.inFlight[i].sequence);
  EXPECT_EQ(order, (std::vector<int>{2, 3, 4, 5, 9, 6, 7, 8}));
  EXPECT_EQ(flow.inFlight[4].sendTime, 200);
  // A number already held changes nothing.
  flow.AddAckToTable(6, 300, 0);
  EXPECT_EQ(flow.GetAckTableSize(0), 8);
  // Every entry kept is still acknowledged and measured.
  flow.DeleteAckFromTable(8, 0);
  EXPECT_EQ(flow.GetAckTableSize(0), 7);
  // Below the window an entry is appended.
  MPUDP_flow open;
  open.cwnd = 5;
  for (int s = 1; s <= 3; s++) open.AddAckToTable(static_cast<uint16_t>(s), s, 0);
  EXPECT_EQ(open.GetAckTableSize(0), 3);
  EXPECT_EQ(open.inFlight[2].sequence, 3);
}

}  // namespace
