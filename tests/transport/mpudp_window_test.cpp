// The congestion window of a multi-path flow: the bitrate-dependent
// ceiling and the period rules (grow, double in fast start, hold, shrink,
// halve, share of the engine's total window, clamping).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "transport/mpudp_engine.h"

namespace {

TEST(FlowWindowTest, CeilingFollowsTheCodecBitrate) {
  struct Case {
    int bitrate, maximum, minimum, ceiling;
  };
  const Case cases[] = {
      {2500, 200, 5, 25}, {250, 200, 5, 10}, {3000, 200, 5, 200}, {999, 200, 5, 15}, {299, 200, 5, 10},
      {1000, 200, 5, 25}, {2500, 8, 5, 8},   {250, 200, 12, 12},  {0, 75, 5, 10},
  };
  for (const Case& c : cases) {
    MPUDP_MACHINE1 engine;
    engine.codecBitrate = c.bitrate;
    MPUDP_flow flow;
    flow.engine = &engine;
    flow.cwndMax = c.maximum;
    flow.cwndMin = c.minimum;
    EXPECT_EQ(flow.GetAdjustedMaxCWND(), c.ceiling) << c.bitrate << " " << c.maximum << " " << c.minimum;
  }
}

struct WindowCase {
  const char* name;
  int cwnd, minimum, maximum, bitrate, fastStart;
  int acks, losses, avgRtt;  // the period so far, and the previous period's average RTT
  int loss;                  // this call: 1 a loss, 0 an acknowledgement
  int total;                 // the engine's total window
  int otherWindow;           // a second READY flow's window (0: none)
  int expectCwnd, expectFastStart;
  bool expectPeriodClosed;
  const char* expectLine;  // printed on standard output, or null
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class FlowWindowRules : public ::testing::TestWithParam<WindowCase> {};

TEST_P(FlowWindowRules, OnePeriod) {
  const WindowCase& c = GetParam();
  MPUDP_MACHINE1 engine;
  engine.codecBitrate = c.bitrate;
  engine.totalCwnd = c.total;
  engine.ackTimeout = 150;
  MPUDP_flow flow, other;
  flow.engine = &engine;
  flow.ackTimeout = 150;
  flow.cwnd = c.cwnd;
  flow.cwndMin = c.minimum;
  flow.cwndMax = c.maximum;
  flow.fastStart = c.fastStart;
  flow.periodAcks = c.acks;
  flow.periodLosses = c.losses;
  flow.periodRttSum = c.acks * 40;
  flow.avgRTT = c.avgRtt;
  flow.state = FLOW_READY;
  engine.flows[0] = &flow;
  if (c.otherWindow) {
    other.state = FLOW_READY;
    other.cwnd = c.otherWindow;
    engine.flows[1] = &other;
  }
  testing::internal::CaptureStdout();
  flow.UpdateDynamicCWND(c.loss, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  engine.flows[0] = engine.flows[1] = nullptr;
  EXPECT_EQ(flow.cwnd.load(), c.expectCwnd);
  EXPECT_EQ(flow.fastStart.load(), c.expectFastStart);
  EXPECT_EQ(flow.periodAcks == 0, c.expectPeriodClosed);
  if (c.expectPeriodClosed && c.acks) {
    EXPECT_EQ(flow.avgRTT, 40);
  }
  if (c.expectLine) {
    EXPECT_NE(out.find(c.expectLine), std::string::npos) << out;
  } else {
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(flow.totalLosses, c.loss);
}

// At 2500 kbit/s with maximum 200 and minimum 5 the ceiling A is 25.
const WindowCase kWindowCases[] = {
    {"Grow", 10, 5, 200, 2500, 0, 20, 0, 0, 0, 1000, 0, 11, 0, true, nullptr},
    {"GrowDespiteTwoLosses", 10, 5, 200, 2500, 0, 20, 1, 0, 1, 1000, 0, 11, 0, true, nullptr},
    {"DoubleInFastStart", 10, 5, 200, 2500, 1, 20, 0, 0, 0, 1000, 0, 20, 1, true, nullptr},
    {"DoubleStopsAtCeiling", 15, 5, 200, 2500, 1, 30, 0, 0, 0, 1000, 0, 25, 1, true, nullptr},
    {"AtCeilingHolds", 25, 5, 200, 2500, 0, 50, 0, 0, 0, 1000, 0, 25, 0, true, nullptr},
    {"IncompletePeriodHolds", 10, 5, 200, 2500, 1, 19, 0, 0, 0, 1000, 0, 10, 1, false, nullptr},
    {"FewLossesQuickPathHolds", 12, 5, 200, 2500, 1, 24, 3, 100, 0, 1000, 0, 12, 1, true, nullptr},
    {"FewLossesSlowPathShrinks", 12, 5, 200, 2500, 1, 24, 3, 200, 0, 1000, 0, 11, 0, true, nullptr},
    {"ManyLossesHalveToHalfCeiling", 24, 5, 200, 2500, 1, 48, 8, 0, 0, 1000, 0, 12, 0, true, nullptr},
    {"ManyLossesBelowHalfShrink", 12, 5, 200, 2500, 0, 24, 4, 0, 0, 1000, 0, 11, 0, true, nullptr},
    {"ManyLossesNearMinimumHold", 10, 5, 200, 2500, 0, 20, 4, 0, 0, 1000, 0, 10, 0, true, nullptr},
    // Another flow holds 25 of a total of 30: growing to 11 leaves 5.
    {"ShareOfTotal", 10, 5, 200, 2500, 0, 20, 0, 0, 0, 30, 25, 5, 0, true, nullptr},
    // Total filled and a slow path: one less.
    {"FullTotalSlowPathShrinks", 25, 5, 200, 2500, 0, 50, 0, 200, 0, 30, 25, 24, 0, true, nullptr},
    // Reaching the total ends fast start.
    {"TotalReachedEndsFastStart", 10, 5, 20, 2500, 1, 20, 0, 0, 0, 20, 0, 20, 0, true, nullptr},
    // Pinned: window, minimum and ceiling equal (250 kbit/s: A = 10).
    {"PinnedClosesLongPeriod", 10, 10, 200, 250, 0, 21, 0, 0, 0, 1000, 0, 10, 0, true, nullptr},
    {"PinnedKeepsShortPeriod", 10, 10, 200, 250, 0, 20, 0, 0, 0, 1000, 0, 10, 0, false, nullptr},
    {"ClampToMinimum", 3, 5, 200, 2500, 0, 1, 0, 0, 0, 1000, 0, 5, 0, false, "ERROR CWND MIN: cwnd=3 cwnd_min=5"},
    {"ClampToMaximum", 250, 5, 200, 5000, 0, 1, 0, 0, 0, 1000, 0, 200, 0, false,
     "ERROR CWND MAX: cwnd=250 cwnd_min=5 cwnd_max=200"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FlowWindowRules, ::testing::ValuesIn(kWindowCases),
                         [](const ::testing::TestParamInfo<WindowCase>& info) { return info.param.name; });

}  // namespace
