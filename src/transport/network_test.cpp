/*
 * Turns round trips into planning values: one scan reads the flow table's averages, while stage 1
 * pads an average into the acknowledgement time-out and sizes the window from that padded time.
 */
#include "transport/network_test.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "transport/interface_scan.h"

int Adjust_rtt(int rtt) {
  // The fixed 50 decides up to 166, the factor above it: 100 gives 150, 200 gives 260.
  const double added = static_cast<double>(rtt) + 50;
  const double scaled = static_cast<double>(rtt) * 1.3;
  return static_cast<int>(added > scaled ? added : scaled);
}

// In 64 bits: "MaxBitrate" is taken as typed, and kbps x 128 leaves int
// above 16777215 kbit/s.
int NetworkTestWindow(int kbps, int ms) {
  // Whole packets per second come first, dropping the fraction: 10000 kbit/s gives 919, and 150 ms
  // of that 137.
  const int64_t window = ((static_cast<int64_t>(kbps) * 128) / 1392) * ms / 1000;
  return static_cast<int>(std::clamp<int64_t>(window, INT_MIN, INT_MAX));
}

int NetworkTestMinRtt(bool* found, int* consistentRows) {
  int minimum = 8888;
  bool any = false;
  int rows = 0;
  for (int row = 0; row < MPUDP_STATS_ROWS; ++row) {
    if (int_stats_name[row][0] == 0) continue;
    const int rtt = int_stats_rtt_avg[row];
    if (rtt == 0) continue;
    if (rtt < minimum) {
      minimum = rtt;
      any = true;
    }
    if (consistentRows == nullptr) continue;
    // Against the smallest met so far: a slow row listed ahead of a fast
    // one still counts.
    if (rtt < 3 * minimum) {
      // Earlier rows are not judged again: of 100, 250, 40 and 130, only 130 fails, against 3 x
      // 40.
      ++rows;
    } else {
      std::printf("RTT execption, [%d] rtt_avr=%d rtt_max3=%d rtt_max=%d\n", row, rtt, 3 * minimum, minimum);
    }
  }
  if (found != nullptr) *found = any;
  if (consistentRows != nullptr) *consistentRows = rows;
  return minimum;
}

NetworkTestStage1 NetworkTestAfterStage1(int averageRtt, int maxKbps) {
  NetworkTestStage1 result{};
  result.ackMs = Adjust_rtt(averageRtt);
  int window = NetworkTestWindow(maxKbps, result.ackMs);
  if (window > 300) window = 300;
  // At 300 kbit/s and 150 ms the window is 4, so 5 is used.
  if (window < 5) {
    std::printf("====ATTENTION: suggested_cwnd = %d\n", window);
    window = 5;
  }
  std::printf("====suggested_cwnd = %d\n", window);
  result.window = window;
  return result;
}
