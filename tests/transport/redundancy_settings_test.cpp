#include "transport/redundancy_settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "base/settings.h"
#include "saved_settings.h"
#include "transport/mpudp_adapter.h"
#include "transport/net_layer.h"
#include "transport/transport_settings.h"

namespace {

// The store is the binary's private one (see crypt_test.cpp); each case sets
// the keys the search reads.
class RedundancySettings : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProfStr("ABN_VBR", "0");
    SetProfInt("JITTER_RTT_X", 0);
    SetProfInt("JITTER2_PERCENT", 0);
    SetProfInt("MPUDP_CWND", 200);
    SetProfInt("MPUDP_ACK_TO", 300);
    SetProfInt("ABN_BITRATE", 3000);
    NetworkTest_SetEncoderFigures({});
  }
  void TearDown() override {
    NetworkTest_SetEncoderFigures({});
    ACK_TO = 0;
  }
  // The keys SetUp writes, as the store held them before the test: the
  // multi-path and metadata tests read them with their defaults.
  SavedSettings saved_{TransportSettings, {"ABN_VBR", "JITTER_RTT_X", "JITTER2_PERCENT", "MPUDP_CWND",
                                           "MPUDP_ACK_TO", "ABN_BITRATE"}};
  static std::string Vbr() {
    char text[512];
    return GetProfStr("ABN_VBR", text, "");
  }
};

TEST_F(RedundancySettings, TargetDelaySharedBetweenBufferAndReserves) {
  struct Case {
    int target;
    int ackMs;
    int rttX;
    int percent;
    const char* vbr;
    int bufferMs;
    int lastDelay;  // the delay of the values kept (the final step may exceed the target)
  };
  const Case cases[] = {
      // Two buffers of half the target fill it exactly: nothing grows.
      {2000, 300, 0, 0, "1.00", 1000, 2000},
      // One ms more: the final step adds a resend multiple and keeps it
      // although it overshoots.
      {2001, 200, 1, 0, "1.00", 1000, 2200},
      // Below the smallest buffer: two buffers of 200 ms already exceed it.
      {300, 300, 0, 0, "0.20", 200, 400},
  };
  for (const Case& c : cases) {
    SetUp();
    SetProfInt("MPUDP_ACK_TO", c.ackMs);
    NetworkTest_SetRedundency(c.target);
    EXPECT_EQ(GetProfInt("JITTER_RTT_X", -1), c.rttX) << c.target;
    EXPECT_EQ(GetProfInt("JITTER2_PERCENT", -1), c.percent) << c.target;
    EXPECT_EQ(Vbr(), c.vbr) << c.target;
    EXPECT_EQ(JITTER_RTT_X, c.rttX) << c.target;
    EXPECT_EQ(ABN_VBR, c.bufferMs) << c.target;
    EXPECT_EQ(NetworkTest_GetLatency(), c.lastDelay) << c.target;
  }
}

// Above the 400 ms first step the buffer is half the target; only an odd
// target leaves a millisecond, which the final step spends on one resend
// multiple.
TEST_F(RedundancySettings, LargeTargetsBufferHalfTheTarget) {
  SetProfInt("MPUDP_ACK_TO", 100);
  NetworkTest_SetRedundency(5000);
  // Tier 0 gives 2500 ms of buffer: twice that is the target, so nothing
  // grows after it.
  EXPECT_EQ(Vbr(), "2.50");
  EXPECT_EQ(JITTER_RTT_X, 0);
  EXPECT_EQ(JITTER2_PERCENT, 0);

  // A target that is not twice a whole buffer leaves room for reserves.
  SetUp();
  SetProfInt("MPUDP_ACK_TO", 100);
  NetworkTest_SetRedundency(5401);
  // v = 2700; D = 5400 < 5401; the final step adds one multiple (5500).
  EXPECT_EQ(Vbr(), "2.70");
  EXPECT_EQ(JITTER_RTT_X, 1);
  EXPECT_EQ(JITTER2_PERCENT, 0);
}

TEST_F(RedundancySettings, ReserveSizesInPackets) {
  NetworkTest_SetEncoderFigures({[] { return 1000; }, [] { return 25.0f; }});
  NT_MPUDP_CWND = 200;
  ABN_BITRATE = 3000;
  ACK_TO = 200;
  ABN_VBR = 1000;
  JITTER_RTT_X = 1;
  JITTER2_PERCENT = 10;
  // 200 ms of 3000 kbit/s is 76800 bytes: 76 packets a time-out; a tenth of
  // a second's buffer is 38400 bytes.
  EXPECT_EQ(NetworkTest_GetLatency(), 2000 + 100 + 200);
  EXPECT_EQ(decoder_MIN_JITTER1, 76 + 200);
  EXPECT_EQ(decoder_MIN_JITTER2, 38);

  // Without a packet size there is no count: the window alone.
  NetworkTest_SetEncoderFigures({});
  NetworkTest_GetLatency();
  EXPECT_EQ(decoder_MIN_JITTER1, 200);
  EXPECT_EQ(decoder_MIN_JITTER2, 0);
}

TEST_F(RedundancySettings, FourFramePeriodsFloor) {
  NetworkTest_SetEncoderFigures({[] { return 1000; }, [] { return 25.0f; }});
  ACK_TO = 300;
  ABN_VBR = 50;
  JITTER_RTT_X = 0;
  JITTER2_PERCENT = 0;
  EXPECT_EQ(NetworkTest_GetLatency(), 160);
  EXPECT_EQ(RedundancyDelayMs(50, 0, 0, 300, 0.0f), 100);  // no frame rate: no floor
  EXPECT_EQ(RedundancyDelayMs(50, 0, 0, 300, 50.0f), 100);  // 80 ms floor is below
}

// A delay beyond an int, or a floor of a frame rate near zero, reads as the
// largest delay (the smallest for a negative one), never as a wrapped value:
// a search that waits for the delay to reach its target must get there.
TEST_F(RedundancySettings, DelayBeyondAnIntSaturates) {
  struct Case {
    int bufferMs, rttX, percent, ackMs;
    float fps;
    int ms;
  };
  const Case cases[] = {
      {1000, 1, 10, 200, 0.0f, 2300},           // an ordinary delay is unchanged
      {INT_MAX / 2, 0, 0, 0, 0.0f, INT_MAX},    // two buffers of half the largest target
      {INT_MAX, 0, 0, 0, 0.0f, INT_MAX},
      {1000, INT_MAX, 0, INT_MAX, 0.0f, INT_MAX},
      {1000, 0, INT_MAX, 0, 0.0f, INT_MAX},
      {INT_MIN, 0, 0, 0, 0.0f, INT_MIN},
      {0, 0, 0, 0, 1e-9f, INT_MAX},             // the four-frame floor of an almost still picture
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RedundancyDelayMs(c.bufferMs, c.rttX, c.percent, c.ackMs, c.fps), c.ms)
        << c.bufferMs << " " << c.rttX << " " << c.percent << " " << c.ackMs << " " << c.fps;
  }
}

TEST_F(RedundancySettings, PushAndPullKeepOneTriple) {
  JITTER_RTT_X = 3;
  JITTER2_PERCENT = 40;
  ABN_VBR = 700;
  EXPECT_EQ(NetworkTest_push_settings(), 700);
  JITTER_RTT_X = 0;
  JITTER2_PERCENT = 0;
  ABN_VBR = 0;
  NetworkTest_pull_settings();
  EXPECT_EQ(JITTER_RTT_X, 3);
  EXPECT_EQ(JITTER2_PERCENT, 40);
  EXPECT_EQ(ABN_VBR, 700);
}

}  // namespace
