// The web panel's negotiation words answer what the run's words hold at
// the moment of the request: the measured bitrate, the time left, the
// profile's limits and the multi-path latency.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "app/panels/web_panel.h"
#include "control/bitrate_negotiation.h"
#include "pipeline/capture_ring.h"
#include "restore_value.h"
#include "transport/bandwidth_test_client.h"
#include "transport/mpudp_adapter.h"
#include "transport/redundancy_settings.h"

namespace {

// Copies the request first, so the panel is handed a writable, null-terminated buffer, then reads
// the answer back from the same panel.
std::string Ask(CPHP_lcd& panel, const std::string& request) {
  std::string text = request;
  panel.MessageReceived(text.data());
  return panel.Reply();
}

class WebPanelNegotiationWords : public ::testing::Test {
 protected:
  // Port 0 opens no listener; the commands run in-process.
  CPHP_lcd panel_{0, "127.0.0.1", {}};
  // These words are globals that outlive the test, so each is put back afterwards and no row's
  // values reach another test.
  RestoreValue<std::atomic<int>> status_{ABN_STATUS}, bitrate_{ABN_BITRATE}, timeLeft_{ABN_TIME_LEFT},
      minBitrate_{ABN_MIN_BITRATE}, maxDelay_{ABN_MAX_DELAY}, latency_{EstimatedLatency};
};

TEST_F(WebPanelNegotiationWords, AnswerTheRunsWordsAsTheyAre) {
  struct Case {
    const char* what;
    int status, bitrate, timeLeft, minBitrate, maxDelay, latency;
    const char* statusReply;
    // The unit changes at 1024: 1023 stays "1023 Kbps", while 2815 / 1024 = 2.749 reads "2.75
    // Mbps".
    const char* bitrateReply;
    const char* timeLeftReply;
    // A limit of -1 or 0 reads "ANY", unlike a measured bitrate of 0, which reads "0 Kbps".
    const char* minBitrateReply;
    const char* maxDelayReply;
    // Milliseconds shown as seconds to one decimal: 1234 gives "1.2 sec" and 149 gives "0.1 sec".
    const char* latencyReply;
  } cases[] = {
      {"idle, nothing measured", 0, 0, 0, -1, -1, 0, "0", "0 Kbps", "0", "ANY", "ANY", "0.0 sec"},
      {"a pass run under a profile", 21, 1023, 47, 500, 600, 1234, "21", "1023 Kbps", "47", "500 Kbps", "0.6 sec",
       "1.2 sec"},
      {"one Mbit/s and more", 1, 1024, 12, 1024, 4000, 149, "1", "1.00 Mbps", "12", "1.00 Mbps", "4.0 sec",
       "0.1 sec"},
      {"the bandwidth test's result", 1, 2815, 0, -1, -1, 0, "1", "2.75 Mbps", "0", "ANY", "ANY", "0.0 sec"},
      {"the network test's round trip", 20123, 7504, 95, 0, 0, 2000, "20123", "7.33 Mbps", "95", "ANY", "ANY",
       "2.0 sec"},
  };
  // One panel serves every row, so an answer kept from an earlier row would fail the next.
  for (const Case& c : cases) {
    ABN_STATUS = c.status;
    ABN_BITRATE = c.bitrate;
    ABN_TIME_LEFT = c.timeLeft;
    ABN_MIN_BITRATE = c.minBitrate;
    ABN_MAX_DELAY = c.maxDelay;
    EstimatedLatency = c.latency;
    EXPECT_EQ(Ask(panel_, "abn_status"), std::string("result=") + c.statusReply) << c.what;
    EXPECT_EQ(Ask(panel_, "abn_bitrate"), std::string("result=") + c.bitrateReply) << c.what;
    // Asked in capitals, unlike the other words here, so this request also covers the upper-case
    // spelling.
    EXPECT_EQ(Ask(panel_, "ABN_TIME_LEFT"), std::string("result=") + c.timeLeftReply) << c.what;
    EXPECT_EQ(Ask(panel_, "abn_min_bitrate"), std::string("result=") + c.minBitrateReply) << c.what;
    EXPECT_EQ(Ask(panel_, "abn_max_delay"), std::string("result=") + c.maxDelayReply) << c.what;
    EXPECT_EQ(Ask(panel_, "tovr_latency"), std::string("result=") + c.latencyReply) << c.what;
  }
}

}  // namespace
