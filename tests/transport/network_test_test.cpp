#include "transport/network_test.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "transport/interface_scan.h"

namespace {

TEST(NetworkTest, StageOneGivesTimeOutAndWindow) {
  struct Case {
    int rtt;
    int maxKbps;
    int ack;
    int window;
  };
  const Case cases[] = {
      {100, 3000, 150, 41},   // 100 + 50 beats 130; 275 packets a second x 150 ms
      {500, 3000, 650, 178},  // 1.3 x 500 beats 550
      {0, 3000, 50, 13},      // no round trip measured
      {0, 100, 50, 5},        // raised to the smallest window
      {2000, 100000, 2600, 300},  // capped
      {100, 20000000, 150, 300},  // a huge "MaxBitrate" is capped too
  };
  for (const Case& c : cases) {
    const NetworkTestStage1 s = NetworkTestAfterStage1(c.rtt, c.maxKbps);
    EXPECT_EQ(s.ackMs, c.ack) << c.rtt;
    EXPECT_EQ(s.window, c.window) << c.rtt;
  }
}

// Packets of 1392 bytes in flight, for bitrates past the 16777215 kbit/s
// where kbps x 128 leaves 32 bits.
TEST(NetworkTest, WindowHoldsForHugeBitrates) {
  struct Case {
    int kbps;
    int ms;
    int window;
  };
  const Case cases[] = {
      {2000, 100, 18},                  // 2000 x 128 / 1392 = 183 packets a second
      {16777215, 1000, 1542732},        // the largest whose kbps x 128 fits 32 bits
      {20000000, 1000, 1839080},        // 2560000000 / 1392
      {16000000, 2600, 3825286},        // 1471264 packets a second, x 2600 leaves 32 bits
      {INT_MAX, 1000, 197469760},       // 274877906816 / 1392
  };
  for (const Case& c : cases) EXPECT_EQ(NetworkTestWindow(c.kbps, c.ms), c.window) << c.kbps << " " << c.ms;
}

TEST(NetworkTest, RowScanTakesTheSmallestRoundTripOfRowsInUse) {
  for (int row = 0; row < MPUDP_STATS_ROWS; ++row) {
    int_stats_name[row][0] = 0;
    int_stats_rtt_avg[row] = 0;
  }
  bool found = true;
  EXPECT_EQ(NetworkTestMinRtt(&found), 8888);
  EXPECT_FALSE(found);
  std::strcpy(int_stats_name[0], "eth0");
  int_stats_rtt_avg[0] = 0;  // nothing measured yet
  std::strcpy(int_stats_name[5], "wlan0");
  int_stats_rtt_avg[5] = 120;
  int_stats_rtt_avg[6] = 10;  // a row not in use
  std::strcpy(int_stats_name[101], "eth1");
  int_stats_rtt_avg[101] = 90;
  EXPECT_EQ(NetworkTestMinRtt(&found), 90);
  EXPECT_TRUE(found);
  for (int row : {0, 5, 6, 101}) {
    int_stats_name[row][0] = 0;
    int_stats_rtt_avg[row] = 0;
  }
}

// The confirmation stage's count of consistent rows: a row counts when its
// round trip is under three times the smallest met up to it, so the order
// of the rows matters; every other row is named on the console.
TEST(NetworkTest, RowScanCountsConsistentRows) {
  struct Row {
    int index;
    int rtt;
  };
  struct Case {
    std::vector<Row> rows;
    int minimum;
    int consistent;
    const char* console;
  };
  const Case cases[] = {
      {{}, 8888, 0, ""},
      {{{0, 90}, {5, 300}}, 90, 1, "RTT execption, [5] rtt_avr=300 rtt_max3=270 rtt_max=90\n"},
      {{{0, 300}, {5, 90}}, 90, 2, ""},  // the slow row came first
      {{{2, 100}, {7, 299}, {9, 0}}, 100, 2, ""},
      {{{2, 100}, {7, 300}, {101, 50}}, 50, 2, "RTT execption, [7] rtt_avr=300 rtt_max3=300 rtt_max=100\n"},
      {{{0, 9000}}, 8888, 1, ""},  // counted, though no row beat the start
  };
  for (const Case& c : cases) {
    for (int row = 0; row < MPUDP_STATS_ROWS; ++row) {
      int_stats_name[row][0] = 0;
      int_stats_rtt_avg[row] = 0;
    }
    int_stats_rtt_avg[1] = 10;  // a row not in use
    for (const Row& r : c.rows) {
      std::strcpy(int_stats_name[r.index], "eth");
      int_stats_rtt_avg[r.index] = r.rtt;
    }
    bool found = false;
    int consistent = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(NetworkTestMinRtt(&found, &consistent), c.minimum) << c.consistent;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
    EXPECT_EQ(consistent, c.consistent) << c.minimum;
    EXPECT_EQ(found, c.minimum != 8888);
    // Without the count the scan says nothing on the console.
    testing::internal::CaptureStdout();
    EXPECT_EQ(NetworkTestMinRtt(&found), c.minimum);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  for (int row = 0; row < MPUDP_STATS_ROWS; ++row) {
    int_stats_name[row][0] = 0;
    int_stats_rtt_avg[row] = 0;
  }
}

}  // namespace
