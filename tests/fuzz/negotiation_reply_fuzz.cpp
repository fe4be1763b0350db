// Fuzz target over the bandwidth test client's reading of the test server's
// reply to getBitrate (what the bitrate negotiation's single-path test ends
// on): the datagram as sendStream takes it (at most kBandwidthReplyMax
// bytes, zero-terminated, so a zero byte ends the text) read into kbit/s.
// Seeds: replies as the test server words them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "transport/bandwidth_test_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t got = size < static_cast<size_t>(kBandwidthReplyMax) ? size : static_cast<size_t>(kBandwidthReplyMax);
  // An exact-size copy with its terminator, as the receive buffer holds it.
  std::vector<char> reply(data, data + got);
  reply.push_back(0);
  const int kbps = ParseBandwidthReply(reply.data());
  if (kbps < -1) std::abort();  // a rate or -1, never anything else
  return 0;
}
