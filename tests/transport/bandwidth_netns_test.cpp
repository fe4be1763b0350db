// The bandwidth test over a real path: the client in the encoder namespace,
// the decoder peer's bandwidth-test server in the decoder namespace, the
// path between them limited to 3 Mbit/s by a token bucket (or, where the
// kernel offers none, by the server reporting no more than that). The
// client's result is the mean of what the server measured, and no more
// than the path carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/settings.h"
#include "netns_run.h"
#include "transport/bandwidth_test_client.h"

namespace {

TEST(BandwidthNetns, LimitedPathGivesItsRate) {
  KLV_IN_NAMESPACES(1);
  const bool shaped = LimitEncoderPath(3000);
  Peer server(Env("KLV_DEC_ADDR1"), std::string("--bandwidth 2060 --timeout 60") + (shaped ? "" : " --limit 3000"));
  ASSERT_TRUE(server.ready());
  SetProfInt("ABN_TIME", 60);
  ABN_STOP = 0;
  // Three passes of 2 s: 8000 kbit/s asked first, then twice what arrived.
  const int kbps = getBitrateFull(Env("KLV_DEC_ADDR1").c_str(), 8000, 3, 1024, 2000, 0, 1.0f, 0, nullptr);
  const std::vector<std::string> lines = server.Lines();
  const std::vector<long> rates = AnsweredRates(lines);
  ASSERT_EQ(rates.size(), 3u) << (shaped ? "tc tbf" : "server limit");
  EXPECT_EQ(kbps, MeanRate(rates));
  EXPECT_LE(kbps, MostOverShapedPath(3000)) << (shaped ? "tc tbf" : "server limit");
  std::string hex;
  for (unsigned char c : BandwidthRequestText()) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  for (const std::string& line : lines) {
    EXPECT_EQ(JsonText(line, "request"), hex) << line;
    if (JsonInt(line, "kbps") == 0) continue;  // a repeated request
    EXPECT_EQ(JsonRaw(line, "lengths"), "[1024]") << line;
    EXPECT_EQ(JsonRaw(line, "ports"), "[2059]") << line;
    EXPECT_EQ(JsonInt(line, "bad_header"), 0) << line;
    EXPECT_GT(JsonInt(line, "datagrams"), 100) << line;
  }
}

}  // namespace
