#include "transport/network_test.h"

#include <gtest/gtest.h>

#include <cstring>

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
  };
  for (const Case& c : cases) {
    const NetworkTestStage1 s = NetworkTestAfterStage1(c.rtt, c.maxKbps);
    EXPECT_EQ(s.ackMs, c.ack) << c.rtt;
    EXPECT_EQ(s.window, c.window) << c.rtt;
  }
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

}  // namespace
