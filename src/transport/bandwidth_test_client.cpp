/*
 * Measures the usable rate to a test server by sending UDP datagrams at a paced rate, then asking
 * the server in XML what rate it counted, and averages several such passes. getBitrate and
 * getBitrateFull lead to RunTest, which calls sendStream once per pass and aims each pass at twice
 * the last answer. A run ends through the shared deadline and ABN_STOP, or through its client's
 * done_ flag, so Init_Client must come before a client is used again. CBandWidth_tester stands
 * apart: its own thread repeats the same request in rounds to keep connected_ current.
 */
#include "transport/bandwidth_test_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/shell_callbacks.h"
#include "base/system_layer.h"
#include "base/xml/xml_document.h"
#include "transport/redundancy_settings.h"
#include "transport/transport_settings.h"

// Bclient_check_update raises this near the deadline and RunTest does not clear it. A run started
// while it is still set sends no datagrams and returns 0.
std::atomic<int> ABN_STOP{0};
std::atomic<int> ABN_TIME_LEFT{0};
// Start and finish are points on the wrapping clock of BandwidthClockMs, so compare them by
// difference, as AbnTimeLeftMs does, and not by size.
std::atomic<uint32_t> abn_start_time{0};
std::atomic<uint32_t> abn_finish_time{0};

namespace {

// The negotiation window's refresh: a call up into the shell.
ShellCallback<void()> g_updateWindow{"transport: the negotiation window's refresh"};

// Each try waits up to one second, so a silent server can hold a pass for about 15 seconds unless
// the run's deadline comes first.
constexpr int kRequestTries = 15;
// "<?xml version=\"1": what every reply starts with.
constexpr ssize_t kReplyDeclarationLength = 16;
// RunTest compares before it counts, so ten failures in a row are tolerated and the eleventh ends
// the run.
constexpr int kFailuresInARow = 10;
constexpr uint32_t kFailureSpanMs = 10001;

// Checks the time left before the run's end; false when the pass must end.
bool TimeLeft() { return Bclient_check_update() == 0; }

// Returns an IPv4 address in network byte order, or INADDR_NONE. Dotted text is taken directly,
// without a name lookup; for a name, the first address found is used.
uint32_t Resolve(const char* host) {
  in_addr address{};
  if (inet_pton(AF_INET, host, &address) == 1) return address.s_addr;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  uint32_t result = INADDR_NONE;
  if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found != nullptr) {
    result = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  }
  if (found != nullptr) freeaddrinfo(found);
  return result;
}

}  // namespace

uint32_t BandwidthClockMs() { return static_cast<uint32_t>(GetTime32()); }

std::string BandwidthRequestText() {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><body><data command=\"getBitrate\" /></body>";
}

// Returns -1 for whatever is not a usable answer. Zero passes here as a valid number; sendStream
// is what treats it as a failure.
int ParseBandwidthReply(const char* text) {
  static const char kDeclaration[] = "<?xml version=\"1";
  // The length leaves out the terminating null, so 16 characters are compared and any minor
  // version after the 1 is accepted.
  if (text == nullptr || std::strncmp(text, kDeclaration, sizeof kDeclaration - 1) != 0) return -1;
  XML doc;
  doc.LoadText(text);
  XMLelement* root = doc.GetRootElement();
  if (root == nullptr) return -1;
  XMLelement* reply = root->FindElementZ("reply");
  if (reply == nullptr) return -1;
  XMLVariable* kbps = reply->FindVariableZ("kbps");
  if (kbps == nullptr) return -1;
  char value[32];
  kbps->GetValue(value, sizeof value);
  char* end = nullptr;
  const long parsed = std::strtol(value, &end, 10);
  // No digits at all is an error, but text after the digits is ignored: "512 x" gives 512.
  if (end == value || parsed < 0 || parsed > kBandwidthReplyMaxKbps) return -1;
  return static_cast<int>(parsed);
}

// Bytes 0 to 3 stay zero, bytes 4 to 7 hold startTime with the lowest byte first, and each later
// byte is its own index modulo 256, so byte 300 holds 44. A packet shorter than 8 bytes is all
// zeros.
void BuildBandwidthTestPacket(uint8_t* packet, size_t length, uint32_t startTime) {
  std::memset(packet, 0, length);
  if (length < 8) return;
  for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<uint8_t>(startTime >> (8 * i));
  for (size_t i = 8; i < length; ++i) packet[i] = static_cast<uint8_t>(i);
}

// Once Finish or Cancel has set done_, sendStream returns at once and WaitResult does not wait, so
// a client has to be rearmed here between runs. Calling it during a run would erase a
// cancellation.
void CBandWidth_client::Init_Client() {
  std::lock_guard<std::mutex> hold(lock_);
  done_ = 0;
  cancelled_ = 0;
  result_ = -1;
}

// Stops nothing by force: the sending loop notices done_ on its next check. result_ is left as it
// was, so a waiter released this way gets -1 if the client was freshly initialised.
void CBandWidth_client::Cancel() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    done_ = 1;
    cancelled_ = 1;
    // Woken under the lock: a waiter may free the client once it returns.
    condition_.notify_all();
  }
}

CBandWidth_client::~CBandWidth_client() {
  // The worker's body uses this object, and destroying a std::thread that is still joinable ends
  // the program, so the run is cancelled and waited for first.
  if (worker_.joinable()) {
    Cancel();
    worker_.join();
  }
}

void CBandWidth_client::StartTest(std::function<void()> body) {
  // Assigning over a joinable thread would end the program, so a second start blocks until the
  // previous body has returned.
  if (worker_.joinable()) worker_.join();
  worker_ = std::thread(std::move(body));
}

bool CBandWidth_client::done() {
  std::lock_guard<std::mutex> hold(lock_);
  return done_ != 0;
}

void CBandWidth_client::Finish(int result) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    done_ = 1;
    result_ = result;
    condition_.notify_all();
  }
}

int CBandWidth_client::WaitResult() {
  std::unique_lock<std::mutex> hold(lock_);
  // The predicate covers both spurious wake-ups and a run that finished before the wait began.
  condition_.wait(hold, [this] { return done_ != 0; });
  return result_;
}

// One pass: stream for about passMs, then ask for the count over the same socket. Returns the
// server's positive rate in kbps, or -1 for a stop, a socket error, no answer or a count of zero.
int CBandWidth_client::sendStream(int targetKbps, int packetLength, int passMs) {
  if (done()) return -1;
  if (packetLength < 8) packetLength = 8;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(localPort));
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  const int reuse = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  // A failed bind is only logged, and the pass goes on from whatever port the system assigns at
  // the first send.
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) PrintLogEcho("ABN can't bind");
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(serverPort));
  server.sin_addr.s_addr = serverAddress;

  const uint32_t s0 = BandwidthClockMs();
  std::vector<uint8_t> packet(static_cast<size_t>(packetLength));
  BuildBandwidthTestPacket(packet.data(), packet.size(), static_cast<uint32_t>(time(nullptr)));

  int result = -1;
  bool ok = true;
  int64_t bytes = 0;
  bool first = true;
  uint32_t f = 0;
  while (ok && !done()) {
    // Pace so that the rate measured since the first datagram stays within
    // the target; the first datagram goes at once and is not counted.
    for (;;) {
      if (!TimeLeft()) {
        ok = false;
        break;
      }
      const uint32_t now = BandwidthClockMs();
      // Within the first datagram's millisecond the clock shows no time
      // passed; counted as one millisecond, so that the stream cannot go
      // out unpaced until the clock moves (a burst of hundreds of datagrams
      // on a fast path, which the server then counts as rate).
      int64_t elapsed = static_cast<int32_t>(now - f);
      if (elapsed < 1) elapsed = 1;
      // Bytes times 8000 over milliseconds gives bits per second, and a kilobit here is 1024 bits.
      // With a target of 1000, 12000 bytes in 90 ms make 1041 and wait, while at 100 ms they make
      // 937 and the next datagram goes. The product needs 64 bits: it passes 2^31 after about 268
      // KB.
      const int64_t rate = first ? 0 : (bytes * 8000 / elapsed) / 1024;
      if (rate <= targetKbps) break;
      usleep(1000);
      if (done()) {
        ok = false;
        break;
      }
    }
    if (!ok) break;
    sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
    const uint32_t now = BandwidthClockMs();
    if (first) {
      f = now;
      first = false;
    } else {
      bytes += packetLength;
    }
    // Tested after the send, and from the start of the pass rather than from the first datagram.
    if (now - s0 > static_cast<uint32_t>(passMs)) break;
  }

  if (ok && !done()) {
    // Whatever waits on the port before this pass's first request answers
    // an earlier one (a late reply to a repeated request, the server's
    // count of another pass): taken as this pass's rate it would be wrong.
    for (char stale[kBandwidthReplyMax]; recv(fd, stale, sizeof stale, MSG_DONTWAIT) >= 0;)
      PrintLogEcho("ABN: reply that came before the request dropped\n");
    const std::string request = BandwidthRequestText();
    for (int attempt = 1; attempt <= kRequestTries; ++attempt) {
      if (!TimeLeft()) break;
      sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
      // select overwrites the set and may change the timeout, so both are built anew for each try.
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(fd, &readable);
      timeval wait{1, 0};
      if (select(fd + 1, &readable, nullptr, nullptr, &wait) <= 0) continue;
      // The extra byte leaves room for the terminator when a datagram fills the whole limit.
      char reply[kBandwidthReplyMax + 1];
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      const ssize_t got = recvfrom(fd, reply, kBandwidthReplyMax, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      // Only the server answers for the server: anything else is dropped and
      // the wait goes on with the next request.
      if (got >= 0 && (from.sin_addr.s_addr != serverAddress || from.sin_port != server.sin_port)) {
        PrintLogEcho("ABN: reply from %s:%d is not the test server's, dropped\n", inet_ntoa(from.sin_addr),
                     ntohs(from.sin_port));
        continue;
      }
      // A datagram too short to hold the reply's declaration cannot be one:
      // dropped like a stranger's, and the server is asked again.
      if (got >= 0 && got < kReplyDeclarationLength) {
        PrintLogEcho("ABN: reply of %d bytes is too short, dropped\n", static_cast<int>(got));
        continue;
      }
      // An empty datagram was already dropped as too short, so what ends the pass here is a
      // receive error.
      if (got <= 0) break;
      reply[got] = 0;
      PrintLogEcho("reply = %s\n", reply);
      const int kbps = ParseBandwidthReply(reply);
      if (kbps >= 0) PrintLogEcho("count = %d\n", attempt - 1);
      // Turning zero into a failure keeps it out of RunTest's mean and keeps the next target above
      // zero.
      result = kbps > 0 ? kbps : -1;
      break;
    }
  }
  close(fd);
  return result;
}

void SetABNWindowUpdater(void (*update)()) { g_updateWindow.Set(update); }

int AbnTimeSeconds() {
  const int stored = TransportSettings.GetInt("ABN_TIME");
  const int seconds = stored < 1 ? 1 : stored > kMaxAbnTimeSeconds ? kMaxAbnTimeSeconds : stored;
  if (seconds != stored)
    PrintLogEcho("ABN: ABN_TIME=%d is outside 1..%d seconds; %d is used\n", stored, kMaxAbnTimeSeconds, seconds);
  return seconds;
}

// The subtraction wraps, so it holds across the clock's return to zero: finish 500 and now
// 4294967000 give 796. It is valid while the two lie less than 2^31 ms apart, about 24 days.
int32_t AbnTimeLeftMs(uint32_t finish, uint32_t now) { return static_cast<int32_t>(finish - now); }

// Returns nonzero when the run must end. That happens once less than a full second is left, when
// ABN_TIME_LEFT already shows 0, and the raised ABN_STOP keeps later checks failing too.
int Bclient_check_update() {
  // Signed: a clock already past the finish time leaves a negative span
  // (the run ends), not one of nearly 2^32 ms.
  const int32_t left = AbnTimeLeftMs(abn_finish_time.load(), BandwidthClockMs());
  ABN_TIME_LEFT = (left > 0 ? left : 0) / 1000;
  if (left < 1000) {
    ABN_STOP = 1;
    return 1;
  }
  return ABN_STOP.load() != 0;
}

namespace {

// Returns the mean of the measured passes times factor, -1 for a failed run even if earlier passes
// gave rates, or 0 when it was stopped before any pass was measured. Each way out calls Finish
// first, since a caller may be blocked in WaitResult.
int RunTest(const char* host, int maxKbps, int passes, int packetLength, int passMs, float factor, int warmupMs,
            CBandWidth_client* client) {
  CBandWidth_client own;
  CBandWidth_client* c = client != nullptr ? client : &own;
  c->serverAddress = Resolve(host);
  if (c->serverAddress == INADDR_NONE) {
    PrintLogEcho("ABN: test server %s not found\n", host);
    c->Finish(-1);
    return -1;
  }
  const int abnTime = AbnTimeSeconds();
  const uint32_t start = BandwidthClockMs();
  abn_start_time = start;
  abn_finish_time = start + static_cast<uint32_t>(abnTime) * 1000;
  ABN_TIME_LEFT = abnTime;
  int64_t budget = static_cast<int64_t>(abnTime) * 1000;
  int target = maxKbps;
  int64_t sum = 0;
  int n = 0;
  int k = 0;
  int failures = 0;
  bool failedBefore = false;
  uint32_t lastFailure = 0;
  uint32_t lastCheck = start;
  bool failed = false;

  // The warm-up's rate is discarded, yet it uses up one pass: of getBitrate's four, three are then
  // measured.
  if (warmupMs > 0 && k < passes) {
    c->sendStream(target, packetLength, warmupMs);
    ++k;
  }
  while (k < passes) {
    if (c->done()) break;
    // The mean is cut to an integer before the factor is applied and again after it: a sum of 2003
    // over 2 passes with factor 0.5 gives 1001, then 500.
    if (n > 0) ABN_BITRATE = static_cast<int>(static_cast<float>(sum / n) * factor);
    if (ABN_STOP.load() != 0) break;
    PrintLogEcho("ABN TIME LEFT %d Bitrate=%d test_duration=%d\n", ABN_TIME_LEFT.load(), ABN_BITRATE.load(), passMs);
    g_updateWindow();
    const uint32_t now = BandwidthClockMs();
    // With a warm-up, the time up to the first measured pass is not charged to the budget, though
    // the deadline still counts it. From k = 2 on, each turn pays for the time since the last
    // check.
    if (warmupMs <= 0 || k >= 2) budget -= static_cast<int32_t>(now - lastCheck);
    lastCheck = now;
    // A pass that could not run its full length is not started; the run then ends with the mean so
    // far, or as failed if there is none.
    if (budget < passMs) {
      if (n == 0) failed = true;
      break;
    }
    const int r = c->sendStream(target, packetLength, passMs);
    PrintLogEcho("brate1 = %d failed_count=%d\n", r, failures);
    if (r == -1) {
      const uint32_t at = BandwidthClockMs();
      if (!failedBefore) {
        failedBefore = true;
        lastFailure = at;
      }
      if (failures >= kFailuresInARow || at - lastFailure >= kFailureSpanMs) {
        failed = true;
        break;
      }
      ++failures;
      lastFailure = at;
      // k is not advanced, so a failed pass is repeated at the same target and does not use up one
      // of the passes.
      continue;
    }
    sum += r;
    const int64_t twice = 2 * int64_t{r};
    // The next target can fall as well as rise: with maxKbps 1000, an answer of 300 sets 600, and
    // one of 700 sets 1000.
    target = twice < maxKbps ? static_cast<int>(twice) : maxKbps;
    ++k;
    ++n;
    failures = 0;
  }
  if (failed) {
    c->Finish(-1);
    PrintLogEcho("brt = %d\n", -1);
    return -1;
  }
  int result = 0;
  if (n > 0) result = static_cast<int>(static_cast<float>(sum / n) * factor);
  PrintLogEcho("brt = %d\n", result);
  c->Finish(result);
  return result;
}

}  // namespace

// Blocks the caller with or without a client. With one, the run is on the client's thread, so
// Cancel from another thread can release the caller before the run has wound down.
int getBitrateFull(const char* host, int maxKbps, int passes, int packetLength, int passMs, int /*totalMs*/,
                   float factor, int warmupMs, void* client) {
  auto* c = static_cast<CBandWidth_client*>(client);
  if (c == nullptr) return RunTest(host, maxKbps, passes, packetLength, passMs, factor, warmupMs, nullptr);
  // Copied because a cancelled caller may return, and its string go away, while the worker still
  // needs the name.
  const std::string hostText = host != nullptr ? host : "";
  // The test runs on the client's thread, which the client joins before it
  // goes away.
  c->StartTest([=] { RunTest(hostText.c_str(), maxKbps, passes, packetLength, passMs, factor, warmupMs, c); });
  return c->WaitResult();
}

int getBitrate(const char* host, int maxKbps, int packetLength, int totalMs, int passMs, int warmupMs,
               void* client) {
  // The two functions take passMs and totalMs in opposite order, so they swap places here.
  return getBitrateFull(host, maxKbps, 4, packetLength, passMs, totalMs, 1.0f, warmupMs, client);
}

CBandWidth_tester::~CBandWidth_tester() {
  {
    // Setting stop_ under the lock keeps Pause from missing the wake-up between its test and its
    // sleep. The socket is closed only after the join, since the thread still uses it.
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (socket_ >= 0) close(socket_);
}

// Starts the thread once, and it then idles until pinging_ becomes nonzero. A later call sends the
// running thread back to idling after its current round.
void CBandWidth_tester::Execute() {
  pinging_ = 0;
  connected_ = 0;
  if (!thread_.joinable()) thread_ = std::thread([this] { func(); });
}

// True when the full time passed, false when the tester is being destroyed, on which func must
// return.
bool CBandWidth_tester::Pause(int ms) {
  std::unique_lock<std::mutex> hold(lock_);
  return !wake_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return stop_; });
}

// Called at the start of each round, so late answers to the previous round go away with its
// socket. Creation is retried every two seconds until it works or a stop comes.
bool CBandWidth_tester::createUDPConnection() {
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  for (;;) {
    socket_ = socket(AF_INET, SOCK_DGRAM, 0);
    if (socket_ >= 0) return true;
    if (!Pause(2000)) return false;
  }
}

void CBandWidth_tester::func() {
  int misses = 0;
  const std::string request = BandwidthRequestText();
  for (;;) {
    if (!createUDPConnection()) return;
    while (pinging_.load() == 0)
      if (!Pause(100)) return;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(serverPort));
    server.sin_addr.s_addr = serverAddress.load();
    // Ten copies make up for lost datagrams; one answer is enough for the round.
    for (int i = 0; i < 10; ++i) {
      if (sendto(socket_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server) < 0)
        connected_ = 0;
    }
    const auto roundEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool answered = false;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(roundEnd - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{socket_, POLLIN, 0};
      // Short polls, so that a stop is seen promptly.
      const int ready = poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 100)));
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (stop_) return;
      }
      if (ready <= 0) continue;
      char reply[kBandwidthReplyMax + 1];
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      const ssize_t got = recvfrom(socket_, reply, kBandwidthReplyMax, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (got <= 0) continue;
      reply[got] = 0;
      // Only the server's own answer counts.
      if (from.sin_addr.s_addr != server.sin_addr.s_addr || from.sin_port != server.sin_port) continue;
      // A looser test than ParseBandwidthReply: only the fact of an answer matters here, not the
      // rate in it.
      if (std::strstr(reply, "reply") == nullptr) continue;
      answered = true;
      break;
    }
    if (answered) {
      connected_ = 1;
      misses = 3;
      rounds_ += 1;
      const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(roundEnd - std::chrono::steady_clock::now());
      // An answered round sits out the rest of its five seconds, so that rounds keep the same pace
      // whether or not the server replies.
      if (rest.count() > 0 && !Pause(static_cast<int>(rest.count()))) return;
    } else {
      // An answer sets misses to 3, and silent rounds take it to 2, then 1; the third in a row
      // finds 1 and drops the connection, so one or two lost rounds do not show.
      if (misses <= 1) connected_ = 0;
      if (misses > 0) --misses;
      rounds_ += 1;
    }
  }
}

// A null host gives 0, while a name that cannot be resolved gives INADDR_NONE.
void CBandWidth_dummy::Init(const char* host) { address_ = host != nullptr ? Resolve(host) : 0; }
