// The frame encoder's rate arithmetic: the band estimate and the automatic
// bitrate's worked figures, the delay of queued bytes beyond 32 bits, the
// shaping buffer, the hold-back run of skipped frames, the metadata
// cadence and the packet-size search under FEC.
#include "pipeline/rate_adaptation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "transport/kl_rtp.h"

namespace {

// Multi-path mode with the statistics running: no start-up rule.
RateInputs AutoInputs() {
  RateInputs in;
  in.simTarget = 4000;
  in.statBitrate = 1000;
  in.networkBytes = 10000;
  in.bufferDelayMs = 3999;  // delay 4000 ms
  in.bufferSeconds = 5.0f;
  in.statFrames = 1000;
  in.fps = 25;
  in.packetSize = 1356;
  in.nowMs = 50000;
  in.lastSendMs = 49900;
  in.autoBitrate = true;
  return in;
}

TEST(RateEstimate, BackOffSmoothAndLimitsOfTheWorkedExample) {
  RateState state{1000, 0};
  const RateEstimate e = EstimateRate(AutoInputs(), &state);
  EXPECT_EQ(e.L, 5000);
  EXPECT_EQ(e.netDelay, 4000);
  // 1000 backs off to 700 (4000 > 3750), is smoothed to (2100 + 1000) / 4.
  EXPECT_EQ(e.band, 775);
  EXPECT_EQ(e.T, 775);
  EXPECT_EQ(state.old, 775);
}

TEST(RateEstimate, LimitsHoldTheBandBetweenThreeQuartersAndFourThirds) {
  struct Case {
    int old;
    float stat;
    int networkBytes;
    int bufferDelay;
    int band;
  };
  const Case cases[] = {
      // Smoothed to (2100 + 700) / 4 = 700, raised to 0.75 x 1000.
      {700, 1000, 10000, 3999, 750},
      // Nothing queued: no back-off, no smoothing; at least old x 4 / 3,
      // at most 1000 x 4 / 3.
      {1200, 1000, 0, 100, 1333},
      {600, 1000, 0, 100, 1000},
  };
  for (const Case& c : cases) {
    RateInputs in = AutoInputs();
    in.statBitrate = c.stat;
    in.networkBytes = c.networkBytes;
    in.bufferDelayMs = c.bufferDelay;
    RateState state{c.old, 0};
    EXPECT_EQ(EstimateRate(in, &state).band, c.band) << "old " << c.old << " queued " << c.networkBytes;
  }
}

TEST(RateEstimate, ProbeRaisesAnIdleBandByATenth) {
  RateInputs in = AutoInputs();
  in.statBitrate = 900;
  in.networkBytes = 0;
  in.bufferDelayMs = 100;  // 101 ms < L / 10
  in.lastSendMs = in.nowMs - 1001;
  RateState state{700, 0};
  EXPECT_EQ(EstimateRate(in, &state).band, 1011);
  // Not while a resend waits, nor within a second of the last send.
  RateState again{700, 0};
  in.resendQueue = 1;
  EXPECT_EQ(EstimateRate(in, &again).band, 933);  // old x 4 / 3
  in.resendQueue = 0;
  in.lastSendMs = in.nowMs - 1000;
  RateState third{700, 0};
  EXPECT_EQ(EstimateRate(in, &third).band, 933);
}

TEST(RateEstimate, StartUpGivesAtLeastTheTargetAndClearsTheDropWord) {
  RateInputs in = AutoInputs();
  in.autoBitrate = false;
  in.statBitrate = 500;
  in.statFrames = 12;  // fewer than 25 x 0.5
  RateState state{300, 1};
  const RateEstimate e = EstimateRate(in, &state);
  EXPECT_EQ(e.band, 4000);
  EXPECT_EQ(state.wasDropFrame, 0);
  // A buffer delay under 9 ms does the same.
  in.statFrames = 1000;
  in.bufferDelayMs = 8;
  RateState second{300, 1};
  EXPECT_EQ(EstimateRate(in, &second).band, 4000);
  // Otherwise, after a drop, the band may not rise above the last rate.
  in.bufferDelayMs = 100;
  RateState third{300, 1};
  EXPECT_EQ(EstimateRate(in, &third).band, 300);
  EXPECT_EQ(third.wasDropFrame, 1);
  EXPECT_EQ(third.old, 300);  // not adapted outside the multi-path mode
}

TEST(RateEstimate, AMegabyteQueuedIsEightSecondsAtOneMegabitNotFour) {
  // 8 x 1048576 x 1000 passes 2^32; in 32 bits it would give 3997 ms.
  EXPECT_EQ(BytesToDelayMs(1048576, 1000), 8192);
  RateInputs in = AutoInputs();
  in.autoBitrate = false;
  in.networkBytes = 1048576;
  in.bufferDelayMs = 100;
  RateState state{1000, 0};
  const RateEstimate e = EstimateRate(in, &state);
  EXPECT_EQ(e.bytes2Delay, 8192);
  EXPECT_EQ(e.netDelay, 8192);
  // The queue of the ring and of the transport together, beyond 2^31 bytes.
  EXPECT_EQ(BytesToDelayMs(int64_t{3} << 30, 8000), 3145728);
  EXPECT_EQ(BytesToDelayMs(int64_t{1} << 40, 1), INT32_MAX);
  EXPECT_EQ(BytesToDelayMs(0, 1000), 0);
}

TEST(Shaping, BufferByLatency) {
  // 0.5 s or less: what is left after the queue and one frame.
  EXPECT_EQ(ShapingBuffer(1000, 0.5f, 20000, 5000, 20000, 0, true), 64000 - 25000);
  // Above: the transport's queue counts one and a half times.
  EXPECT_EQ(ShapingBuffer(1000, 2.0f, 30000, 5000, 20000, 10000, true), 256000 - 30000 - 10000);
  // Less than a frame left: the buffer less the queue.
  EXPECT_EQ(ShapingBuffer(1000, 0.5f, 62000, 5000, 62000, 0, true), 64000 - 62000);
  // Before the statistics start: the whole buffer.
  EXPECT_EQ(ShapingBuffer(1000, 0.5f, 62000, 5000, 62000, 0, false), 64000);
}

TEST(HoldBack, SixSkippedFramesAreHeldAtThirtyFramesAndFiveSeconds) {
  std::vector<bool> held;
  for (int k = 1; k <= 7; ++k) held.push_back(HoldBackSkippedFrame(1000, false, k, 30, 5.0f, 2712, 1356, false));
  EXPECT_EQ(held, (std::vector<bool>{true, true, true, true, true, true, false}));
  // Fewer than two packets queued, sliced, audio-only: sent.
  EXPECT_FALSE(HoldBackSkippedFrame(1000, false, 1, 30, 5.0f, 2711, 1356, false));
  EXPECT_FALSE(HoldBackSkippedFrame(1000, true, 1, 30, 5.0f, 5000, 1356, false));
  EXPECT_FALSE(HoldBackSkippedFrame(1000, false, 1, 30, 5.0f, 5000, 1356, true));
  // A run longer than half the latency: 4 frames at 25 frames/s and 0.3 s.
  EXPECT_TRUE(HoldBackSkippedFrame(1000, false, 3, 25, 0.3f, 5000, 1356, false));
  EXPECT_FALSE(HoldBackSkippedFrame(1000, false, 4, 25, 0.3f, 5000, 1356, false));
  // A negative budget holds back whatever else holds.
  EXPECT_TRUE(HoldBackSkippedFrame(-1, true, 20, 30, 5.0f, 0, 1356, true));
}

TEST(Metadata, CadenceRisesWithTheBitrate) {
  struct Case {
    int R;
    int due;  // the first whole ms after which a packet is due
  };
  const Case cases[] = {{1000, 10001}, {2000, 10001}, {2001, 2001}, {3000, 2001},
                        {3001, 1001},  {4000, 1001},  {4001, 501}};
  for (const Case& c : cases) {
    EXPECT_FALSE(MetadataDue(c.R, c.due - 1)) << c.R;
    EXPECT_TRUE(MetadataDue(c.R, c.due)) << c.R;
  }
}

// A frame of `bytes` cut at `size`: one more packet than the plain split
// when `worse`.
struct FakePacketiser {
  int bytes;
  bool worse;
  std::vector<int> seeds;
  int seed = 7;
  int operator()(int size) {
    seeds.push_back(seed);
    const int n = (bytes + size - 1) / size;
    return worse && size != 1400 ? n + 1 : n;
  }
};

TEST(FecSearch, CandidatesFrom200HalvingTowardsThePacketSize) {
  FakePacketiser p{20000, true, {}};
  std::vector<int> tried;
  int chosen = 0;
  const int n = PacketiseWithFecSearch(
      1400, 15, 20000, [&](int size) { return p(size); }, &chosen, &tried);
  EXPECT_EQ(tried, (std::vector<int>{200, 800, 1100, 1250, 1325, 1362, 1381, 1390, 1395, 1397, 1398, 1400}));
  // No improvement: the frame is cut again at the packet size.
  EXPECT_EQ(chosen, 1400);
  EXPECT_EQ(n, 15);
}

TEST(FecSearch, TheFirstSizeWithNoMorePacketsIsKept) {
  FakePacketiser p{20000, false, {}};
  std::vector<int> tried;
  int chosen = 0;
  const int n = PacketiseWithFecSearch(
      1400, 15, 20000, [&](int size) { return p(size); }, &chosen, &tried);
  // 20000 bytes: 15 packets at 1400 and at 1362, 16 at 1325.
  EXPECT_EQ(tried, (std::vector<int>{200, 800, 1100, 1250, 1325, 1362}));
  EXPECT_EQ(chosen, 1362);
  EXPECT_EQ(n, 15);
}

TEST(FecSearch, SizesThatWouldNeedTooManyPacketsAreNotTried) {
  // 100000 bytes: 500 packets at 200, 125 at 800.
  FakePacketiser p{100000, true, {}};
  std::vector<int> tried;
  int chosen = 0;
  PacketiseWithFecSearch(
      1400, 63, 100000, [&](int size) { return p(size); }, &chosen, &tried);
  ASSERT_FALSE(tried.empty());
  EXPECT_EQ(tried.front(), 800);
}

TEST(FecSearch, NoSearchForOneOrManyPacketsOrSmallSizes) {
  for (const int n0 : {1, 64, 100}) {
    FakePacketiser p{1000, false, {}};
    std::vector<int> tried;
    int chosen = 0;
    EXPECT_EQ(PacketiseWithFecSearch(
                  1400, n0, 1000, [&](int size) { return p(size); }, &chosen, &tried),
              n0);
    EXPECT_TRUE(tried.empty()) << n0;
  }
  FakePacketiser p{1000, false, {}};
  std::vector<int> tried;
  int chosen = 0;
  PacketiseWithFecSearch(
      201, 5, 1000, [&](int size) { return p(size); }, &chosen, &tried);
  EXPECT_TRUE(tried.empty());
}

TEST(SliceTypes, BasesByCountAndColour) {
  EXPECT_EQ(SlicePayloadBase(0, 0), 50);
  EXPECT_EQ(SlicePayloadBase(0, 1), 51);
  EXPECT_EQ(SlicePayloadBase(2, 0), 72);
  EXPECT_EQ(SlicePayloadBase(2, 1), 74);
  EXPECT_EQ(SlicePayloadBase(4, 0), 64);
  EXPECT_EQ(SlicePayloadBase(4, 1), 68);
  EXPECT_EQ(SlicePayloadBase(8, 0), 80);
  EXPECT_EQ(SlicePayloadBase(8, 1), 88);
  // The transport's table reads every slice type back.
  for (const int slices : {2, 4, 8}) {
    for (const int colour : {0, 1}) {
      for (int i = 0; i < slices; ++i) {
        int c = -1, n = -1, index = -1;
        EXPECT_EQ(IsPayloadVideo(SlicePayloadBase(slices, colour) + i, &c, &n, &index), 1);
        EXPECT_EQ(c, colour);
        EXPECT_EQ(n, slices);
        EXPECT_EQ(index, i);
      }
    }
  }
}

}  // namespace
