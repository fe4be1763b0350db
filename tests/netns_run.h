// Tests between two network namespaces of their own: the harness
// (tests/peers/netns_harness.sh) makes an encoder and a decoder namespace
// joined by veth pairs and removes them afterwards; a test runs itself
// again inside the encoder namespace (KLV_IN_NAMESPACES), and starts the
// decoder peer (tests/peers/decoder_peer.py) in the decoder namespace.
// Where namespaces cannot be made (no root, no ip tool) such tests skip.
// Uses KLV_TEST_SOURCE_DIR (any tests/<subsystem> folder).
#ifndef TESTS_NETNS_RUN_H
#define TESTS_NETNS_RUN_H

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/temp_folder.h"
#include "transport/peer_run.h"
#include "wait_until.h"

namespace {

inline std::string Env(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

inline bool InsideNamespaces() { return !Env("KLV_NS_DEC").empty(); }

inline std::string HarnessScript() { return std::string(KLV_TEST_SOURCE_DIR) + "/../peers/netns_harness.sh"; }

// The failure reports of a run's output (each "Failure" line and the few
// after it), put before the whole output so that a shortened log keeps them.
inline std::string InnerFailures(const std::string& text) {
  std::istringstream lines(text);
  std::string failures;
  int after = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(": Failure") != std::string::npos) after = 8;
    if (after > 0) {
      failures += line + "\n";
      --after;
    }
  }
  return failures.empty() ? "no failure report inside" : "failures inside:\n" + failures;
}

// Runs the current test again inside the encoder namespace of a fresh
// harness; the outer run passes, fails or skips with it.
inline void RunInsideNamespaces(int pairs) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  TempFolder folder;
  const std::string out = folder.File("inner.txt");
  const std::string command = HarnessScript() + " --pairs " + std::to_string(pairs) +
                              " -- bash -c 'ip netns exec \"$KLV_NS_ENC\" \"$0\" --gtest_filter=\"$1\"' " + self +
                              " " + filter + " > " + out + " 2>&1";
  const int status = system(command.c_str());
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  const std::string text = ReadFileText(out);
  if (code == 77) GTEST_SKIP() << "network namespaces are not available here: " << text;
  EXPECT_EQ(code, 0) << InnerFailures(text) << "\nthe whole run inside:\n" << text;
  EXPECT_EQ(text.find("[  SKIPPED ]"), std::string::npos) << text;
}

#define KLV_IN_NAMESPACES(pairs)       \
  if (!InsideNamespaces()) {           \
    RunInsideNamespaces(pairs);        \
    return;                            \
  }

// The decoder peer, started in the decoder namespace; its JSON lines.
class Peer {
 public:
  Peer(const std::string& bind, const std::string& options) {
    ready_ = folder_.File("ready");
    out_ = folder_.File("out");
    const std::string command = "ip netns exec " + Env("KLV_NS_DEC") + " python3 " + PeerScript() + " --bind " +
                                bind + " " + options + " --ready " + ready_ + " > " + out_ + " 2>&1 &";
    started_ = system(command.c_str()) == 0;
    if (started_) WaitUntil([this] { return access(ready_.c_str(), F_OK) == 0; });
  }
  bool ready() const { return started_ && access(ready_.c_str(), F_OK) == 0; }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream text(ReadFileText(out_));
    for (std::string line; std::getline(text, line);)
      if (!line.empty() && line.back() == '}') lines.push_back(line);
    return lines;
  }
  // Waits until the peer has printed at least n lines. The bound (a
  // generous one) runs from the last line that came: a long stream on a
  // loaded machine is waited for as long as it flows.
  std::vector<std::string> WaitFor(size_t n) const {
    std::vector<std::string> lines;
    WaitUntilWhileProgressing(
        [&] {
          lines = Lines();
          return lines.size() >= n;
        },
        [&] { return lines.size(); });
    return lines;
  }

 private:
  TempFolder folder_;
  std::string ready_, out_;
  bool started_ = false;
};

// The rates the decoder peer's bandwidth-test server answered, in kbit/s:
// one for each request that found a test stream (a request repeated
// before its answer came is answered 0 and left out). The peer prints a
// line before it answers, so a client holding an answer finds it here.
inline std::vector<long> AnsweredRates(const std::vector<std::string>& lines) {
  std::vector<long> rates;
  for (const std::string& line : lines)
    if (JsonInt(line, "kbps") > 0) rates.push_back(JsonInt(line, "kbps"));
  return rates;
}

// How a client averages the answers of its passes.
inline long MeanRate(const std::vector<long>& rates) {
  long sum = 0;
  for (long r : rates) sum += r;
  return rates.empty() ? 0 : sum / static_cast<long>(rates.size());
}

// A path shaped to kbit kbit/s carries no more than that (1024 bit units,
// plus the bucket's first burst over a 2 s pass); how much less arrives
// depends on how busy the machine is, so tests compare the client with
// what the server measured, not with the shaping.
inline long MostOverShapedPath(int kbit) { return kbit * 1000L / 1024 + 100; }

// Inside the encoder namespace: limits what its veth pair carries towards
// the decoder to kbit kbit/s with a token bucket (tc tbf). False where the
// kernel or the tc tool does not offer it.
inline bool LimitEncoderPath(int kbit) {
  const std::string command =
      "dev=$(ip -o link show | awk -F': ' '$2 !~ /^lo/ {print $2}' | cut -d@ -f1 | head -n 1) && "
      "[ -n \"$dev\" ] && tc qdisc replace dev \"$dev\" root tbf rate " +
      std::to_string(kbit) + "kbit burst 16kb latency 300ms > /dev/null 2>&1";
  return system(command.c_str()) == 0;
}

}  // namespace

#endif  // TESTS_NETNS_RUN_H
