#include "transport/bandwidth_test_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/uio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "base/system_layer.h"
#include "transport/redundancy_settings.h"
#include "wait_until.h"

namespace {

// The decoder's bandwidth-test server on loopback port 2060: counts the test
// stream it receives, records what it saw and answers every getBitrate
// request with the rate that arrived, limited to its own bottleneck.
class TestServer {
 public:
  enum class Reply { kRate, kZero, kNone, kFromOtherPort, kShortFirst, kHuge, kStaleFirst };

  explicit TestServer(int limitKbps, Reply reply = Reply::kRate) : limitKbps_(limitKbps), reply_(reply) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kBandwidthServerPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int reuse = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    // The stream must not overflow the socket while this thread waits for a
    // busy machine, and arrival times are the kernel's, not this thread's.
    const int buffer = 8 << 20;
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    thread_ = std::thread([this] { Run(); });
  }
  ~TestServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  bool bound() const { return bound_; }

  std::mutex lock;
  std::vector<std::string> requests;
  int datagrams = 0;
  int wrongLength = 0;
  int wrongPort = 0;
  int wrongHeader = 0;
  int requestsSeen = 0;
  std::vector<int> answers;  // the rates answered, in order
  timespec lastArrival{};  // the kernel's arrival time of the latest test datagram

 private:
  void Run() {
    std::vector<uint8_t> buffer(65536);
    uint64_t bytes = 0;
    timespec first{};
    timespec last{};
    int counted = 0;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      iovec io{buffer.data(), buffer.size()};
      alignas(cmsghdr) char control[256];
      msghdr message{};
      message.msg_name = &from;
      message.msg_namelen = sizeof from;
      message.msg_iov = &io;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      const ssize_t got = recvmsg(fd_, &message, 0);
      if (got <= 0) continue;
      const socklen_t fromLength = message.msg_namelen;
      timespec at{};
      clock_gettime(CLOCK_REALTIME, &at);
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) std::memcpy(&at, CMSG_DATA(c), sizeof at);
      const std::string text(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(got));
      std::lock_guard<std::mutex> hold(lock);
      if (text.compare(0, 5, "<?xml") == 0) {
        requests.push_back(text);
        ++requestsSeen;
        double kbps = 0;
        if (counted > 1) {
          const double seconds = static_cast<double>(last.tv_sec - first.tv_sec) + (last.tv_nsec - first.tv_nsec) / 1e9;
          if (seconds > 0) kbps = static_cast<double>(bytes) * 8 / seconds / 1024;
        }
        if (kbps > limitKbps_) kbps = limitKbps_;
        if (reply_ == Reply::kShortFirst && requestsSeen == 1) {
          // A truncated datagram from the server's own port first; the
          // count goes on for the next request.
          sendto(fd_, "<?xml vers", 10, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
          continue;
        }
        bytes = 0;
        counted = 0;
        if (reply_ == Reply::kNone) continue;
        const int value = reply_ == Reply::kZero ? 0 : reply_ == Reply::kHuge ? INT_MAX : static_cast<int>(kbps);
        answers.push_back(value);
        const std::string answer =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><body><reply kbps=\"" + std::to_string(value) + "\" /></body>";
        int out = fd_;
        if (reply_ == Reply::kFromOtherPort) out = socket(AF_INET, SOCK_DGRAM, 0);

        sendto(out, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        if (out != fd_) close(out);
        continue;
      }
      if (reply_ == Reply::kStaleFirst && datagrams == 0) {
        // A late answer to some earlier request reaches the client while
        // its stream still runs.
        const std::string stale = "<?xml version=\"1.0\" encoding=\"utf-8\"?><body><reply kbps=\"1\" /></body>";
        sendto(fd_, stale.data(), stale.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
      }
      ++datagrams;
      if (got != 1024) ++wrongLength;
      if (ntohs(from.sin_port) != kBandwidthClientPort) ++wrongPort;
      uint32_t start = 0;
      for (int i = 0; i < 4; ++i) start |= static_cast<uint32_t>(buffer[4 + i]) << (8 * i);
      const uint32_t now = static_cast<uint32_t>(time(nullptr));
      if (buffer[0] | buffer[1] | buffer[2] | buffer[3] || start > now || now - start > 120) ++wrongHeader;
      if (counted == 0) first = at; else bytes += static_cast<uint64_t>(got);
      last = at;
      lastArrival = at;
      ++counted;
    }
  }

  int fd_ = -1;
  bool bound_ = false;
  int limitKbps_;
  Reply reply_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The test stream's ports are fixed by the wire format (2059 to 2060), and
// CTest runs tests of this binary in parallel processes: a lock file on the
// machine lets one such test at a time own the two ports.
class BandwidthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Inside a network namespace of its own the ports are the test's alone.
    if (getenv("KLV_PRIVATE_NET") == nullptr) {
      portsLock_ = open("/tmp/kelvarine-bandwidth-test-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(portsLock_, 0);
      ASSERT_EQ(flock(portsLock_, LOCK_EX), 0);
    }
    SetProfInt("ABN_TIME", 60);
    ABN_STOP = 0;
  }
  void TearDown() override {
    ABN_STOP = 0;
    if (portsLock_ >= 0) close(portsLock_);  // releases the lock
  }

 private:
  int portsLock_ = -1;
};

TEST(BandwidthWire, RequestAndReply) {
  EXPECT_EQ(BandwidthRequestText(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><body><data command=\"getBitrate\" /></body>");
  struct Case {
    const char* text;
    int kbps;
  };
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?><body><reply kbps=\"2870\" /></body>", 2870},
      {"<?xml version=\"1.0\"?><body><reply kbps=\"0\"/></body>", 0},
      {"<?xml version=\"1.0\"?><body><reply/></body>", -1},
      {"<?xml version=\"2.0\"?><body><reply kbps=\"5\"/></body>", -1},
      {"kbps=\"5\"", -1},
      {"<?xml version=\"1.0\"?><body><reply kbps=\"x\"/></body>", -1},
      {"<?xml version=\"1.0\"?><body><reply kbps=\"10000000\"/></body>", 10000000},
      {"<?xml version=\"1.0\"?><body><reply kbps=\"10000001\"/></body>", -1},
      {"<?xml version=\"1.0\"?><body><reply kbps=\"1073741824\"/></body>", -1},
      {"<?xml version=\"1.0\"?><body><reply kbps=\"2147483647\"/></body>", -1},
      {"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseBandwidthReply(c.text), c.kbps) << c.text;

  uint8_t packet[1024];
  BuildBandwidthTestPacket(packet, sizeof packet, 0x11223344u);
  const uint8_t head[8] = {0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(std::memcmp(packet, head, 8), 0);
}

// The mean of the rates a server answered, as the client averages them.
int MeanAnswer(const std::vector<int>& answers) {
  int64_t sum = 0;
  for (int a : answers) sum += a;
  return answers.empty() ? 0 : static_cast<int>(sum / static_cast<int64_t>(answers.size()));
}

// The result is what the server measured, which its bottleneck bounds; how
// much less arrives depends on how busy the machine is.
TEST_F(BandwidthTest, MeasuresTheServersBottleneck) {
  TestServer server(3000);
  ASSERT_TRUE(server.bound());
  const int kbps = getBitrateFull("127.0.0.1", 8000, 3, 1024, 700, 0, 1.0f, 0, nullptr);
  std::lock_guard<std::mutex> hold(server.lock);
  EXPECT_EQ(kbps, MeanAnswer(server.answers));
  EXPECT_LE(kbps, 3000);
  EXPECT_GT(server.datagrams, 100);
  EXPECT_EQ(server.wrongLength, 0);
  EXPECT_EQ(server.wrongPort, 0);
  EXPECT_EQ(server.wrongHeader, 0);
  ASSERT_EQ(server.requests.size(), 3u);
  for (const std::string& r : server.requests) EXPECT_EQ(r, BandwidthRequestText());
}

TEST_F(BandwidthTest, ClientObjectReturnsThroughItsCondition) {
  TestServer server(2000);
  ASSERT_TRUE(server.bound());
  CBandWidth_client client;
  client.Init_Client();
  const int kbps = getBitrateFull("127.0.0.1", 4000, 1, 1024, 500, 0, 1.0f, 0, &client);
  std::lock_guard<std::mutex> hold(server.lock);
  ASSERT_EQ(server.answers.size(), 1u);
  EXPECT_EQ(kbps, server.answers[0]);
  EXPECT_GT(kbps, 0);
}

// Runs the current test again in a network namespace of its own (only its
// loopback, up), where no other process on the machine can send to the
// format's fixed ports. Returns false when no namespace can be made here.
bool RanInPrivateNetwork(int* status) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  self[n] = 0;
  if (system("unshare -n true > /dev/null 2>&1") != 0) return false;
  const std::string command =
      "unshare -n sh -c 'ip link set lo up && KLV_PRIVATE_NET=1 exec \"$0\" --gtest_filter=\"$1\"' " +
      std::string(self) + " " + filter;
  *status = system(command.c_str());
  return true;
}

TEST_F(BandwidthTest, PacingKeepsTheTarget) {
  if (getenv("KLV_PRIVATE_NET") == nullptr) {
    int status = 0;
    if (RanInPrivateNetwork(&status)) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run in a private network failed";
      return;
    }
  }
  TestServer server(100000);
  ASSERT_TRUE(server.bound());
  CBandWidth_client client;
  client.serverAddress = htonl(INADDR_LOOPBACK);
  abn_finish_time = BandwidthClockMs() + 60000;
  // The pacing is a ceiling: a busy machine may send less, never more.
  const int kbps = client.sendStream(1000, 1024, 1000);
  EXPECT_GT(kbps, 0);
  EXPECT_LE(kbps, 1150);
  if (getenv("KLV_PRIVATE_NET") == nullptr) {
    // On the machine's shared loopback another process (a build without
    // the ports lock) may send to the same port: that count is no bound.
    std::printf("the datagram count is checked only in a private network\n");
    return;
  }
  // Every datagram is sent while the rate since the first stays within the
  // target (within the first datagram's millisecond too, when the clock
  // shows no time passed: counted there as no rate at all, hundreds of
  // datagrams went out unpaced), and the stream ends at its first send past
  // the pass's second:
  // 1000 kbit/s for 1000 ms is 125 datagrams of 1024 bytes, plus the
  // uncounted first one and the one that ends the pass.
  std::lock_guard<std::mutex> hold(server.lock);
  EXPECT_GT(server.datagrams, 0);
  EXPECT_LE(server.datagrams, 128);
}

// A client that goes away while its test still runs (a cancelled caller
// returned at once) takes its thread with it: nothing is sent afterwards.
TEST_F(BandwidthTest, ClientGoneStopsItsTest) {
  TestServer server(3000);
  ASSERT_TRUE(server.bound());
  auto* client = new CBandWidth_client;
  client->Init_Client();
  std::atomic<int> result{-2};
  std::thread caller([&] { result = getBitrateFull("127.0.0.1", 1000, 3, 1024, 20000, 0, 1.0f, 0, client); });
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> hold(server.lock);
    return server.datagrams > 5;
  }));
  client->Cancel();
  caller.join();
  // Cancelled: no result (-1, or 0 when the test thread saw the cancel and
  // stopped with no pass done before the caller woke).
  EXPECT_LE(result.load(), 0);
  delete client;
  timespec gone{};
  clock_gettime(CLOCK_REALTIME, &gone);
  usleep(100000);
  std::lock_guard<std::mutex> hold(server.lock);
  const bool after = server.lastArrival.tv_sec > gone.tv_sec ||
                     (server.lastArrival.tv_sec == gone.tv_sec && server.lastArrival.tv_nsec > gone.tv_nsec);
  EXPECT_FALSE(after) << "a datagram arrived after the client was destroyed";
}

// A short first reply is dropped and the rate asked again; a reply the
// client cannot use, or none, fails the pass.
TEST_F(BandwidthTest, RepliesTheClientCannotUse) {
  struct Case {
    const char* what;
    TestServer::Reply reply;
    int passMs;
    bool succeeds;
    int requests;  // the requests the server sees; 0: not counted
  };
  const Case cases[] = {
      {"short reply is dropped and asked again", TestServer::Reply::kShortFirst, 200, true, 2},
      {"zero reply fails the pass", TestServer::Reply::kZero, 200, false, 0},
      {"no reply asks fifteen times", TestServer::Reply::kNone, 100, false, 15},
      {"reply from another port is not the server's", TestServer::Reply::kFromOtherPort, 100, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestServer server(3000, c.reply);
    ASSERT_TRUE(server.bound());
    CBandWidth_client client;
    client.serverAddress = htonl(INADDR_LOOPBACK);
    abn_finish_time = BandwidthClockMs() + 60000;
    const int result = client.sendStream(1000, 1024, c.passMs);
    if (c.succeeds) {
      EXPECT_GT(result, 0);
    } else {
      EXPECT_EQ(result, -1);
    }
    std::lock_guard<std::mutex> hold(server.lock);
    if (c.requests != 0) {
      EXPECT_EQ(server.requestsSeen, c.requests);
    }
  }
}

// A reply waiting before the pass asked is not the pass's rate.
TEST_F(BandwidthTest, AReplyBeforeTheRequestIsNotThePassesRate) {
  TestServer server(3000, TestServer::Reply::kStaleFirst);
  ASSERT_TRUE(server.bound());
  CBandWidth_client client;
  client.serverAddress = htonl(INADDR_LOOPBACK);
  abn_finish_time = BandwidthClockMs() + 60000;
  EXPECT_GT(client.sendStream(1000, 1024, 300), 1);
}

TEST_F(BandwidthTest, TenFailuresInARowFail) {
  TestServer server(3000, TestServer::Reply::kZero);
  ASSERT_TRUE(server.bound());
  EXPECT_EQ(getBitrateFull("127.0.0.1", 1000, 3, 1024, 100, 0, 1.0f, 0, nullptr), -1);
  std::lock_guard<std::mutex> hold(server.lock);
  EXPECT_EQ(server.requestsSeen, 11);  // the first failure and ten more
}

// A server that reports more than any path carries is refused like any
// other bad reply: the test fails instead of doubling the rate into a
// negative target and applying the reported rate as measured.
TEST_F(BandwidthTest, HugeReplyFailsThePass) {
  TestServer server(3000, TestServer::Reply::kHuge);
  ASSERT_TRUE(server.bound());
  EXPECT_EQ(getBitrateFull("127.0.0.1", 1000, 3, 1024, 100, 0, 1.0f, 0, nullptr), -1);
}

TEST_F(BandwidthTest, StopAndBudget) {
  ABN_STOP = 1;  // stopped before any pass: 0
  EXPECT_EQ(getBitrateFull("127.0.0.1", 1000, 3, 1024, 100, 0, 1.0f, 0, nullptr), 0);
  ABN_STOP = 0;
  SetProfInt("ABN_TIME", 1);  // less time than one pass: fails before any pass
  EXPECT_EQ(getBitrateFull("127.0.0.1", 1000, 3, 1024, 2000, 0, 1.0f, 0, nullptr), -1);
}

}  // namespace

namespace {

// The background tester counts the server as connected once it answers,
// and only the server's own address and port count.
TEST_F(BandwidthTest, TesterSeesOnlyTheServersAnswer) {
  {
    TestServer server(3000);
    ASSERT_TRUE(server.bound());
    CBandWidth_tester tester;
    tester.serverAddress = htonl(INADDR_LOOPBACK);
    tester.Execute();
    EXPECT_EQ(tester.isConnected(), 0);
    tester.StartPinging();
    EXPECT_TRUE(WaitUntil([&] { return tester.isConnected() == 1; }));
  }  // the tester stops its thread before the server goes
  TestServer stranger(3000, TestServer::Reply::kFromOtherPort);
  ASSERT_TRUE(stranger.bound());
  CBandWidth_tester tester;
  tester.serverAddress = htonl(INADDR_LOOPBACK);
  tester.Execute();
  tester.StartPinging();
  ASSERT_TRUE(WaitUntil([&] { return tester.rounds() >= 1; }));
  EXPECT_EQ(tester.isConnected(), 0);
  std::lock_guard<std::mutex> hold(stranger.lock);
  EXPECT_GE(stranger.requestsSeen, 10);
}

// A run's time left is counted on the test's clock. Where the clock's
// reading turns over, at 2^32 ms, and where a clock of seconds modulo 65536
// would jump back to 0, a run with 60 s left a second ago has 59 s left.
// A second after a reading just below the point, with the finish time a
// minute on or already half a second past: the time left is right on both
// sides of the point, and a finish time the clock has passed ends the test
// with 0 shown (not a span of nearly 2^32 ms).
TEST(BandwidthClock, TimeLeftStaysRightWhereTheReadingTurnsOver) {
  struct Case {
    uint32_t point;
    uint32_t finishAfterStart;
    int ends;
    int mostShown;
  } cases[] = {
      {65536000u, 60000u, 0, 59}, {0u, 60000u, 0, 59}, {65536000u, 500u, 1, 0}, {0u, 500u, 1, 0},
      {0u, 1500u, 1, 0},
  };
  for (const Case& c : cases) {
    ABN_STOP = 0;
    SetTime32OffsetForTesting(0);
    const uint32_t beforePoint = c.point - 500u - BandwidthClockMs();
    SetTime32OffsetForTesting(beforePoint);
    const uint32_t start = BandwidthClockMs();
    abn_finish_time = start + c.finishAfterStart;
    SetTime32OffsetForTesting(beforePoint + 1000u);
    const uint32_t later = BandwidthClockMs();
    EXPECT_GE(later - start, 1000u) << c.point;
    EXPECT_EQ(Bclient_check_update(), c.ends) << c.point << " " << c.finishAfterStart;
    EXPECT_LE(ABN_TIME_LEFT.load(), c.mostShown) << c.point << " " << c.finishAfterStart;
    EXPECT_GE(ABN_TIME_LEFT.load(), 0) << c.point << " " << c.finishAfterStart;
    EXPECT_EQ(ABN_STOP.load(), c.ends) << c.point << " " << c.finishAfterStart;
  }
  SetTime32OffsetForTesting(0);
  ABN_STOP = 0;
}

// The pass length is stored as typed; the test takes it within 1 s..1 day.
TEST(BandwidthTestLength, StoredPassLengthIsTakenWithinADay) {
  struct Case {
    int stored, used;
  } cases[] = {{INT_MIN, 1}, {-5, 1}, {0, 1}, {1, 1}, {60, 60}, {86400, 86400}, {86401, 86400}, {INT_MAX, 86400}};
  for (const Case& c : cases) {
    SetProfInt("ABN_TIME", c.stored);
    EXPECT_EQ(AbnTimeSeconds(), c.used) << c.stored;
  }
  SetProfInt("ABN_TIME", 60);
}

TEST(BandwidthWire, DummyHoldsAnAddress) {
  CBandWidth_dummy dummy;
  dummy.Init("127.0.0.1");
  EXPECT_EQ(dummy.getIP(), htonl(INADDR_LOOPBACK));
  dummy.Init(0x0a0b0c0du);
  EXPECT_EQ(dummy.getIP(), 0x0a0b0c0du);
}

}  // namespace
