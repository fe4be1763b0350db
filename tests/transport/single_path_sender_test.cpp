// The single-path sender on loopback: TCP framing and reconnection, closed
// descriptors, the raw-path fall-back, decoder look-up, the feedback
// checks and the interface layer. The whole transport between two network
// namespaces is in sender_netns_test.cpp.
#include "transport/single_path_sender.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/little_endian.h"
#include "base/settings.h"
#include "host/net_interfaces.h"
#include "log_capture.h"
#include "oracle.h"
#include "oracle_tools.h"
#include "peer_run.h"
#include "transport/kl_rtp.h"
#include "transport/net_layer.h"
#include "wait_until.h"

namespace {

using Packet = std::vector<unsigned char>;

Packet MakePacket(int seq, int payloadBytes) {
  Packet packet(KL_RTP_SIZE);
  const KL_RTP header{static_cast<uint16_t>(seq), 7, 50, static_cast<uint32_t>(seq * 40)};
  PutLE_KL_RTP(&header, packet.data());
  const Packet payload = TestBytes(static_cast<size_t>(payloadBytes), static_cast<unsigned>(seq));
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

// A listening TCP socket on 127.0.0.1 and a free port.
int Listen(int* port, int receiveBuffer = 0, int backlog = 4) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (receiveBuffer) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(fd, backlog);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  *port = ntohs(address.sin_port);
  return fd;
}

bool ReadExactly(int fd, unsigned char* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = recv(fd, out + done, n - done, 0);
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

int UdpReceiver(int* port);

class SinglePath : public ::testing::Test {
 protected:
  void SetUp() override {
    NetSend_queue_init();  // the layer's lock exists from here on
    TerminateSendThread = 0;
    isTCP = 0;
    IP_Enable_BPF = 0;
    NetworkMultiplex = 2;
    SetProfInt("EnableBPF", 0);
    // Every process binds the same source port with address reuse, and the
    // kernel hands a datagram to one of them: a port of this process's own
    // keeps another test's traffic out and this test's feedback in.
    int port = 0;
    close(UdpReceiver(&port));
    g_basePort = port;
  }
  void TearDown() override {
    g_basePort = SINGLE_PATH_BASE_PORT;
    SetTcpReconnectClockOffsetForTesting(0);
    IP_E_Close();
    isTCP = 0;
    IP_Enable_BPF = 0;
    NetworkMultiplex = 2;
    SetProfInt("EnableBPF", 0);
    NetworkBytesInBuffer = 0;
  }

  // Opens path 0 towards 127.0.0.1:port as the opening does.
  void OpenLoopback(int port) {
    IP_Socket = IP_Open_Socket(0, "127.0.0.1", "127.0.0.1", port, &addrDecoder, &addrHost, &bpf_info);
    ASSERT_GE(IP_Socket.load(), 0);
  }
};

// A UDP socket bound to 127.0.0.1 on a free port.
int UdpReceiver(int* port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  const int big = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  *port = ntohs(address.sin_port);
  return fd;
}

TEST_F(SinglePath, UdpBatchLeavesInOrderAndStopsAtTheFirstRefusedDatagram) {
  // One batch call: the datagrams before a refused one (too long for UDP)
  // leave in order and count as sent; the refused one and those behind it
  // do not, and a call that starts with it answers 0. The bytes waiting
  // drop by exactly the datagrams that left.
  struct Case {
    const char* what;
    std::vector<int> lengths;  // 0: a datagram longer than UDP carries
    int answered;
  };
  const Case cases[] = {
      {"a whole pacing window", {1336, 1336, 100, 1336, 700, 1336, 1336, 1336, 1336, 1336, 24, 1336}, 12},
      {"refused in the middle", {1336, 500, 0, 1336}, 2},
      {"refused first", {0, 1336, 1336}, 0},
      {"one datagram", {1336}, 1},
      {"the largest batch", std::vector<int>(64, 1000), 64},
  };
  for (const Case& c : cases) {
    int port = 0;
    const int receiver = UdpReceiver(&port);
    OpenLoopback(port);
    std::vector<Packet> packets;
    std::vector<void*> pointers;
    std::vector<int> lens;
    for (size_t i = 0; i < c.lengths.size(); i++) {
      const int len = c.lengths[i] ? c.lengths[i] : 70000;
      packets.push_back(MakePacket(static_cast<int>(i), len - KL_RTP_SIZE));
    }
    int leaving = 0;
    for (Packet& p : packets) {
      pointers.push_back(p.data());
      lens.push_back(static_cast<int>(p.size()));
    }
    for (int i = 0; i < c.answered; i++) leaving += lens[static_cast<size_t>(i)];
    NetworkBytesInBuffer = 1 << 20;
    EXPECT_EQ(IP_E_Send_Packets(pointers.data(), lens.data(), static_cast<int>(lens.size())), c.answered) << c.what;
    EXPECT_EQ(NetworkBytesInBuffer.load(), (1 << 20) - leaving) << c.what;
    for (int i = 0; i < c.answered; i++) {
      Packet got(2048);
      const ssize_t n = recv(receiver, got.data(), got.size(), MSG_DONTWAIT);
      ASSERT_GT(n, 0) << c.what << ": datagram " << i;
      got.resize(static_cast<size_t>(n));
      EXPECT_EQ(got, packets[static_cast<size_t>(i)]) << c.what << ": datagram " << i;
    }
    unsigned char extra[16];
    EXPECT_LT(recv(receiver, extra, sizeof extra, MSG_DONTWAIT), 0) << c.what << ": nothing else left";
    IP_E_Close();
    close(receiver);
  }
}

// The two ways the send thread hands packets on: a call per packet, and
// a batch call.
struct OfferMode {
  const char* what;
  bool batch;
};
constexpr OfferMode kOfferModes[] = {{"one by one", false}, {"in batches", true}};

TEST_F(SinglePath, FailedUdpSendsAreLoggedAboutOnceASecondWithTheirCount) {
  // Every send fails (a datagram longer than UDP carries): the failures
  // reach the log with the reason, once and then at most once a second,
  // not once per packet.
  for (const OfferMode& c : kOfferModes) {
    int port = 0;
    const int receiver = UdpReceiver(&port);
    OpenLoopback(port);
    LogCapture log;
    Packet packet = MakePacket(1, 70000);
    void* pointer = packet.data();
    const int len = static_cast<int>(packet.size());
    for (int i = 0; i < 50; i++) {
      if (c.batch)
        EXPECT_EQ(IP_E_Send_Packets(&pointer, &len, 1), 0) << c.what;
      else
        EXPECT_EQ(IP_E_Send_Packet(pointer, len), -1) << c.what;
    }
    const std::string text = log.Stop();
    const std::string line = "to decoder 127.0.0.1:" + std::to_string(port) + " failed (last: " + strerror(EMSGSIZE);
    const size_t reports = CountOccurrences(text, line);
    EXPECT_GE(reports, 1u) << c.what;
    EXPECT_LE(reports, 2u) << c.what << ": at most once a second";
    EXPECT_NE(text.find("UDP: 1 send(s) " + line), std::string::npos) << c.what << ": the first at once";
    IP_E_Close();
    close(receiver);
  }
}

TEST_F(SinglePath, TcpRecordIsTheLengthThenThePacket) {
  int port = 0;
  const int server = Listen(&port);
  isTCP = 1;
  OpenLoopback(port);
  const int conn = accept(server, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  const Packet packet = MakePacket(1, 1336 - KL_RTP_SIZE);
  EXPECT_EQ(IP_E_Send_Packet(const_cast<unsigned char*>(packet.data()), 1336), 1336);
  Packet got(1338);
  ASSERT_TRUE(ReadExactly(conn, got.data(), got.size()));
  EXPECT_EQ(got[0], 0x38);
  EXPECT_EQ(got[1], 0x05);
  EXPECT_EQ(Packet(got.begin() + 2, got.end()), packet);
  close(conn);
  close(server);
}

TEST_F(SinglePath, TcpStaysInFrameThroughPartialWrites) {
  // The peer reads 10,000 records through a tiny receive buffer, so most
  // records leave in pieces.
  KLV_REQUIRE_TOOL("python3");
  TempFolder folder;
  const std::string ready = folder.File("ready"), out = folder.File("out");
  int port = 0;
  close(Listen(&port));  // a free port for the peer
  const std::string command = "python3 " + PeerScript() + " --tcp " + std::to_string(port) +
                              " --rcvbuf 2048 --no-payload --count 10000 --timeout 60 --ready " + ready + " > " +
                              out + " 2>&1 &";
  ASSERT_EQ(system(command.c_str()), 0);
  // The peer listens once it has written its ready file.
  ASSERT_TRUE(WaitUntil([&] { return access(ready.c_str(), F_OK) == 0; })) << ReadFileText(out);
  isTCP = 1;
  OpenLoopback(port);
  for (int seq = 0; seq < 10000; seq++) {
    const Packet packet = MakePacket(seq, 1328);
    ASSERT_EQ(IP_E_Send_Packet(const_cast<unsigned char*>(packet.data()), 1336), 1336) << seq;
  }
  std::vector<std::string> lines;
  WaitUntil([&] {
    std::istringstream text(ReadFileText(out));
    lines.clear();
    for (std::string line; std::getline(text, line);)
      if (!line.empty()) lines.push_back(line);
    return lines.size() >= 10000;
  });
  ASSERT_EQ(lines.size(), 10000u);
  for (int seq = 0; seq < 10000; seq++) {
    ASSERT_EQ(JsonInt(lines[seq], "seq"), seq) << lines[seq];
    ASSERT_EQ(JsonInt(lines[seq], "len"), 1328) << lines[seq];
  }
}

TEST_F(SinglePath, BrokenTcpConnectionIsReopenedAndNoHalfRecordIsSent) {
  int port = 0;
  const int server = Listen(&port);
  isTCP = 1;
  OpenLoopback(port);
  int conn = accept(server, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  ASSERT_EQ(IP_E_Send_Packet(MakePacket(0, 1328).data(), 1336), 1336);
  Packet first(1338);
  ASSERT_TRUE(ReadExactly(conn, first.data(), first.size()));
  // The decoder goes away hard (reset); the sender must notice, drop the
  // connection and reconnect.
  timeval patience{60, 0};  // a sender that never reconnects fails the test, not hangs it
  setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  linger hard{1, 0};
  setsockopt(conn, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(conn);
  int seq = 1;
  bool reopened = false;
  std::thread acceptor([&] { conn = accept(server, nullptr, nullptr); });
  const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
  while (!reopened && std::chrono::steady_clock::now() < deadline) {
    const Packet packet = MakePacket(seq, 1328);
    if (IP_E_Send_Packet(const_cast<unsigned char*>(packet.data()), 1336) == 1336) {
      seq++;
      reopened = seq > 20;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  acceptor.join();
  ASSERT_TRUE(reopened);
  ASSERT_GE(conn, 0);
  // Every record on the new connection is whole, in order.
  unsigned char head[2];
  int last = -1;
  for (int i = 0; i < 5; i++) {
    ASSERT_TRUE(ReadExactly(conn, head, 2));
    ASSERT_EQ(GetLE_WORD(head), 1336);
    Packet body(1336);
    ASSERT_TRUE(ReadExactly(conn, body.data(), body.size()));
    const int got = GetLE_WORD(body.data());
    EXPECT_EQ(body, MakePacket(got, 1328));
    EXPECT_GT(got, last);
    last = got;
  }
  close(conn);
  close(server);
}

TEST_F(SinglePath, ReconnectionToASilentDecoderEndsWhenTheSendThreadStops) {
  // A listener whose accept queue is full drops every further SYN, as a
  // decoder host that has gone silent does: the reconnection's connect
  // would wait for the system's time-out (minutes) and hold up closing.
  int port = 0;
  const int server = Listen(&port, 0, 0);
  isTCP = 1;
  OpenLoopback(port);  // fills the queue: never accepted
  close(IP_Socket.exchange(-1));  // the connection was dropped
  // The clock starts before the stopper does, so that the stop comes at
  // least 300 ms after it however late a loaded machine runs this thread.
  const auto start = std::chrono::steady_clock::now();
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    TerminateSendThread = 1;
  });
  const Packet packet = MakePacket(1, 100);
  EXPECT_NE(IP_E_Send_Packet(const_cast<unsigned char*>(packet.data()), 108), 108);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  stopper.join();
  EXPECT_GE(took, 250) << "the connect waited for the decoder";
  // The system's connect time-out is some two minutes of SYN retries; the
  // generous bound lies well below it, and no loaded machine reaches it.
  EXPECT_LT(took, std::chrono::milliseconds(kGenerousWait).count())
      << "and stopped with the send thread, not after the system's minutes";
  EXPECT_LT(IP_Socket.load(), 0);
  close(server);
}

TEST_F(SinglePath, ReconnectionToASilentDecoderGivesUpAfterItsDeadline) {
  // The same silent decoder, and no stop: the reconnection gives up on its
  // own after a few seconds (the connect timed out), so that the next
  // attempt can find a decoder that came back. A connect that waits for
  // the system's time-out is ended by the late stop and fails the test.
  int port = 0;
  const int server = Listen(&port, 0, 0);
  isTCP = 1;
  OpenLoopback(port);  // fills the queue: never accepted
  close(IP_Socket.exchange(-1));
  LogCapture log;
  std::atomic<bool> returned{false};
  std::thread stopper([&] {
    if (!WaitUntil([&] { return returned.load(); })) TerminateSendThread = 1;
  });
  Packet packet = MakePacket(1, 100);
  EXPECT_NE(IP_E_Send_Packet(packet.data(), 108), 108);
  returned = true;
  stopper.join();
  const std::string text = log.Stop();
  EXPECT_NE(text.find("ERROR: connect failed err=" + std::to_string(ETIMEDOUT) + " (" + strerror(ETIMEDOUT) + ")"),
            std::string::npos)
      << text;
  EXPECT_LT(IP_Socket.load(), 0);
  close(server);
}

// Runs the reconnection's clock fast, a second every 50 ms, until Finish(),
// so that tests of the ten-second stall wait no real seconds. A sender still
// waiting after the generous wait is stopped: one that never gives up fails
// its test instead of hanging it.
class FastReconnectClock {
 public:
  FastReconnectClock() : thread_([this] { Run(); }) {}
  ~FastReconnectClock() { Finish(); }
  // Ends the clock; true when it had to stop the send thread.
  bool Finish() {
    finished_ = true;
    if (thread_.joinable()) thread_.join();
    return stopped_.load();
  }

 private:
  void Run() {
    const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
    for (uint32_t offset = 0; !finished_.load() && std::chrono::steady_clock::now() < deadline;) {
      offset += 1000;
      SetTcpReconnectClockOffsetForTesting(offset);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!finished_.load()) {
      stopped_ = true;
      TerminateSendThread = 1;
    }
  }

  std::atomic<bool> finished_{false};
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

TEST_F(SinglePath, DecoderThatStopsReadingLosesItsConnectionAndTheStreamGoesOn) {
  // The decoder accepts, then reads nothing (a hung decoder process): its
  // window stays shut while TCP answers every probe, so no error ever
  // comes. The send must give the connection up on its own, say so, and
  // the next send must reach the decoder again over a new connection.
  // The reconnection's clock runs fast, so no real seconds are waited;
  // the stop after the generous wait only ends a sender that never gives
  // up (and fails the test).
  int port = 0;
  const int server = Listen(&port, 2048);
  isTCP = 1;
  OpenLoopback(port);
  const int hung = accept(server, nullptr, nullptr);
  ASSERT_GE(hung, 0);
  LogCapture log;
  FastReconnectClock clock;
  // Far more than the two socket buffers hold.
  int seq = 0;
  constexpr int kMostPackets = 100000;
  while (seq < kMostPackets && IP_E_Send_Packet(MakePacket(seq, 1328).data(), 1336) == 1336) seq++;
  const bool stopped = clock.Finish();
  const std::string text = log.Stop();
  ASSERT_LT(seq, kMostPackets) << "the buffers never filled";
  EXPECT_EQ(CountOccurrences(text, "TCP connection #0: decoder 127.0.0.1 read nothing for "), 1u) << text;
  ASSERT_FALSE(stopped) << "the send waited for the decoder until the thread was stopped";
  EXPECT_LT(IP_Socket.load(), 0);
  // Should the decoder read again, it finds the records it was sent whole
  // and in order, then the end of the connection (at most a cut record
  // before it, never a record after a cut one).
  timeval patience{60, 0};
  setsockopt(hung, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  Packet stream;
  unsigned char piece[65536];
  for (ssize_t n; (n = recv(hung, piece, sizeof piece, 0)) > 0;) stream.insert(stream.end(), piece, piece + n);
  close(hung);
  const size_t whole = stream.size() / 1338;
  EXPECT_GE(whole, 1u);
  EXPECT_LE(whole, static_cast<size_t>(seq)) << "the record given up on arrived whole";
  for (size_t i = 0; i < whole; i++) {
    const unsigned char* record = stream.data() + i * 1338;
    ASSERT_EQ(GetLE_WORD(record), 1336) << i;
    ASSERT_EQ(Packet(record + 2, record + 1338), MakePacket(static_cast<int>(i), 1328)) << i;
  }

  // The next send reconnects (the clock back to normal) and its record
  // arrives whole on the new connection.
  TerminateSendThread = 0;
  SetTcpReconnectClockOffsetForTesting(0);
  const Packet next = MakePacket(seq, 1328);
  ASSERT_EQ(IP_E_Send_Packet(const_cast<unsigned char*>(next.data()), 1336), 1336);
  const int conn = accept(server, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  Packet got(1338);
  ASSERT_TRUE(ReadExactly(conn, got.data(), got.size()));
  EXPECT_EQ(GetLE_WORD(got.data()), 1336);
  EXPECT_EQ(Packet(got.begin() + 2, got.end()), next);
  close(conn);
  close(server);
}

TEST_F(SinglePath, HungDecoderThatKeepsAcceptingIsSummedUpNotLoggedPerConnection) {
  // A hung decoder whose system still accepts: every new connection fills
  // and stalls, is closed and reopened, as long as the decoder stays hung.
  // The first closing and reconnection are in the log in full; the cycles
  // after it are summed up once a minute, not a dozen lines each.
  int port = 0;
  const int server = Listen(&port, 2048, 64);  // never accepted, never read
  isTCP = 1;
  OpenLoopback(port);
  LogCapture log;
  FastReconnectClock clock;
  // Eight connections given up (at least 70 s of the reconnection's clock
  // between the first and the last).
  constexpr int kCycles = 8;
  int stalls = 0;
  for (int seq = 0; stalls < kCycles && TerminateSendThread.load() == 0; seq++) {
    const bool connected = IP_Socket.load() >= 0;
    if (IP_E_Send_Packet(MakePacket(seq, 1328).data(), 1336) != 1336 && connected && IP_Socket.load() < 0) stalls++;
  }
  clock.Finish();
  const std::string text = log.Stop();
  ASSERT_EQ(stalls, kCycles) << "the sender waited for the decoder until the thread was stopped";
  EXPECT_EQ(CountOccurrences(text, "TCP connection #0: decoder 127.0.0.1 read nothing for "), 1u) << text;
  EXPECT_EQ(CountOccurrences(text, "TCP connection #0 lost: reconnecting to decoder 127.0.0.1"), 1u) << text;
  EXPECT_EQ(CountOccurrences(text, "TCP connection #0: decoder 127.0.0.1 reached after 1 reconnection"), 1u) << text;
  const size_t summaries = CountOccurrences(text, "TCP connection #0: decoder 127.0.0.1 still reads nothing: ");
  EXPECT_GE(summaries, 1u) << text;
  EXPECT_LE(summaries, 2u) << text;
  close(server);
}

// A TCP socket bound to 127.0.0.1:port without listening: connections to
// the port are refused, and no connection of this host takes the port as
// its own source port.
int BoundTcp(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(SinglePath, RefusedReconnectionsAreSummedUpOnceAMinuteUntilTheDecoderIsBack) {
  // The decoder refuses every reconnection for minutes of the
  // reconnection's clock, one attempt per interval: the first failure is in
  // the log in full, the later ones in one line a minute at most, and the
  // attempt that connects in full with the count of the outage's attempts.
  int port = 0;
  const int server = Listen(&port);
  isTCP = 1;
  OpenLoopback(port);
  close(IP_Socket.exchange(-1));  // the connection was dropped
  close(server);                  // and the decoder is gone
  const int decoder = BoundTcp(port);
  ASSERT_GE(decoder, 0);
  LogCapture log;
  constexpr int kIntervalMs = 500;
  constexpr int kFailures = 300;  // 150 s of the clock
  Packet packet = MakePacket(1, 100);
  for (int i = 1; i <= kFailures; i++) {
    SetTcpReconnectClockOffsetForTesting(static_cast<uint32_t>(i * kIntervalMs));
    ASSERT_EQ(IP_E_Send_Packet(packet.data(), 108), -1) << i;
  }
  ASSERT_EQ(listen(decoder, 4), 0);  // the decoder is back
  SetTcpReconnectClockOffsetForTesting(static_cast<uint32_t>((kFailures + 1) * kIntervalMs));
  EXPECT_EQ(IP_E_Send_Packet(packet.data(), 108), 108);
  const std::string text = log.Stop();

  EXPECT_EQ(CountOccurrences(text, "ERROR: connect failed"), 1u) << text;
  // The first failure's and the success's.
  EXPECT_EQ(CountOccurrences(text, "TCP connection #0 lost: reconnecting to decoder 127.0.0.1"), 2u) << text;
  EXPECT_EQ(CountOccurrences(text, "TCP connectionion established!"), 1u) << text;
  EXPECT_EQ(CountOccurrences(text, "TCP connection #0: decoder 127.0.0.1 reached after " +
                                       std::to_string(kFailures + 1) + " reconnection attempt(s)"),
            1u)
      << text;
  // The summaries: at most one per minute of the clock, each with at most
  // a minute's attempts, and none counted twice.
  const std::string summary = " reconnection attempts to decoder 127.0.0.1 failed in the last minute (" +
                              std::string(strerror(ECONNREFUSED)) + ")";
  const int minutes = (kFailures * kIntervalMs + 59999) / 60000;
  std::istringstream lines(text);
  int summaries = 0, summed = 0, lineCount = 0;
  for (std::string line; std::getline(lines, line); lineCount++) {
    if (line.find(summary) == std::string::npos) continue;
    const size_t at = line.find("TCP connection #0: ");
    ASSERT_NE(at, std::string::npos) << line;
    int count = 0;
    ASSERT_EQ(sscanf(line.c_str() + at, "TCP connection #0: %d", &count), 1) << line;
    EXPECT_GE(count, 1) << line;
    EXPECT_LE(count, 60000 / kIntervalMs) << line;
    summaries++;
    summed += count;
  }
  EXPECT_GE(summaries, 1) << text;
  EXPECT_LE(summaries, minutes) << text;
  EXPECT_LE(summed, kFailures - 1) << text;
  EXPECT_LT(lineCount, 60) << "the outage's attempts filled the log";
  close(decoder);
}

TEST_F(SinglePath, FailingSecondDecoderNeverStopsTheFirst) {
  // Both decoders get every packet; the second path's sends all fail (the
  // system refuses a broadcast the socket may not send). The first decoder
  // still gets every packet, each send counts as done, and the failures
  // are counted and reported once, not once per packet.
  const int receiver = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in first{};
  first.sin_family = AF_INET;
  first.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&first), sizeof first), 0);
  socklen_t size = sizeof first;
  getsockname(receiver, reinterpret_cast<sockaddr*>(&first), &size);
  timeval patience{60, 0};
  setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  OpenLoopback(ntohs(first.sin_port));
  IP_Socket2 = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(IP_Socket2.load(), 0);
  addrDecoder2 = sockaddr_in{};
  addrDecoder2.sin_family = AF_INET;
  addrDecoder2.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  addrDecoder2.sin_port = htons(1770);
  NetworkMultiplex = 0;
  LogCapture log;
  const int failedBefore = SecondPathFailedSends.load();
  for (int seq = 0; seq < 20; seq++) {
    const Packet packet = MakePacket(seq, 300);
    NetworkBytesInBuffer = 308;
    ASSERT_EQ(IP_E_Send_Packet(const_cast<unsigned char*>(packet.data()), 308), 308) << seq;
    EXPECT_EQ(NetworkBytesInBuffer.load(), 0) << "the packet left: " << seq;
    Packet got(4096);
    ASSERT_EQ(recv(receiver, got.data(), got.size(), 0), 308) << seq;
    got.resize(308);
    EXPECT_EQ(got, packet) << seq;
  }
  EXPECT_EQ(SecondPathFailedSends.load() - failedBefore, 20);
  const size_t reports = CountOccurrences(log.Stop(), "the first decoder keeps its stream");
  EXPECT_GE(reports, 1u);
  EXPECT_LE(reports, 2u) << "reported at most once a second";
  close(receiver);
}

TEST_F(SinglePath, BothDecodersGetEachPacketOnceWhileTheFirstPathFails) {
  // Both decoders get every packet. The first decoder's path is down for a
  // few offers (its socket closed for the time), so the send thread offers
  // the same packets again; the second decoder, which took them the first
  // time, gets each packet once all the same, and the first gets each
  // once it is back.
  for (const OfferMode& c : kOfferModes) {
    int port1 = 0, port2 = 0;
    const int receiver1 = UdpReceiver(&port1);
    const int receiver2 = UdpReceiver(&port2);
    OpenLoopback(port1);
    IP_Socket2 = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(IP_Socket2.load(), 0);
    addrDecoder2 = sockaddr_in{};
    addrDecoder2.sin_family = AF_INET;
    addrDecoder2.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addrDecoder2.sin_port = htons(static_cast<uint16_t>(port2));
    NetworkMultiplex = 0;
    std::vector<Packet> packets;
    std::vector<void*> pointers;
    std::vector<int> lens;
    for (int seq = 1; seq <= 3; seq++) packets.push_back(MakePacket(seq, 200));
    for (Packet& p : packets) {
      pointers.push_back(p.data());
      lens.push_back(static_cast<int>(p.size()));
    }
    NetworkBytesInBuffer = 3 * 208;
    // Offers the packets from the first one not yet done, as the send
    // thread does; answers how many are done now.
    size_t done = 0;
    auto offer = [&] {
      if (c.batch) {
        done += static_cast<size_t>(
            IP_E_Send_Packets(pointers.data() + done, lens.data() + done, static_cast<int>(packets.size() - done)));
      } else if (IP_E_Send_Packet(pointers[done], lens[done]) == lens[done]) {
        done++;
      }
    };
    const int first = IP_Socket.exchange(-1);
    while (done < packets.size()) {
      const size_t before = done;
      for (int i = 0; i < 3; i++) offer();  // the first path is down
      EXPECT_EQ(done, before) << c.what << ": nothing is done while the first path is down";
      IP_Socket = first;
      offer();
      ASSERT_GT(done, before) << c.what << ": the first path is back";
      if (done < packets.size()) IP_Socket = -1;
    }
    EXPECT_EQ(NetworkBytesInBuffer.load(), 0) << c.what;
    for (int receiver : {receiver2, receiver1}) {
      for (const Packet& p : packets) {
        Packet got(2048);
        const ssize_t n = recv(receiver, got.data(), got.size(), MSG_DONTWAIT);
        ASSERT_EQ(n, 208) << c.what << ": packet " << GetLE_WORD(p.data());
        got.resize(208);
        EXPECT_EQ(got, p) << c.what;
      }
      unsigned char extra[16];
      EXPECT_LT(recv(receiver, extra, sizeof extra, MSG_DONTWAIT), 0)
          << c.what << (receiver == receiver2 ? ": the second decoder got a packet again" : ": nothing else");
    }
    IP_E_Close();
    close(receiver1);
    close(receiver2);
  }
}

TEST_F(SinglePath, ClosedDescriptorsNeverCountAsSent) {
  const Packet packet = MakePacket(1, 100);
  EXPECT_EQ(xSendTo(-1, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&addrDecoder),
                    sizeof addrDecoder),
            -1);
  IP_Socket = -1;
  IP_Socket2 = -1;
  NetworkBytesInBuffer = 108;
  EXPECT_NE(IP_E_Send_Packet(const_cast<unsigned char*>(packet.data()), 108), 108);
  EXPECT_EQ(NetworkBytesInBuffer.load(), 108) << "nothing left, nothing is taken off";
  // A descriptor of 0 is an ordinary descriptor, not "closed".
  const int keep = dup(0);
  const int fresh = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fresh, 0);
  close(0);
  ASSERT_EQ(dup2(fresh, 0), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(9);  // discard; nothing listens in a test run
  EXPECT_EQ(xSendTo(0, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 108);
  close(fresh);
  dup2(keep, 0);
  close(keep);
}

TEST_F(SinglePath, RawEthernetFallsBackToSocketsAndForeignDescriptorsAreRefused) {
  LogCapture log;
  SetProfInt("EnableBPF", 1);
  NetworkMultiplex = 0;
  BPF_int_info raw;
  sockaddr_in decoder{}, local{};
  const int sock = IP_Open_Socket(0, "127.0.0.1", "127.0.0.1", 1770, &decoder, &local, &raw);
  ASSERT_GE(sock, 0) << "the raw path is not available: a socket instead";
  EXPECT_EQ(IP_Enable_BPF, 0);
  EXPECT_EQ(NetworkMultiplex.load(), 2);
  close(sock);
  // A descriptor that belongs to no raw record: refused, the process goes on.
  IP_Enable_BPF = 1;
  const Packet packet = MakePacket(1, 10);
  EXPECT_EQ(xSendTo(12345, packet.data(), packet.size(), 0, nullptr, 0), -1);
  IP_Enable_BPF = 0;
  const std::string text = log.Stop();
  EXPECT_NE(text.find("Berkley Packet Filter FAILED"), std::string::npos);
  EXPECT_NE(text.find("Wrong BPF handle, 12345"), std::string::npos);
}

TEST_F(SinglePath, RawPacketLongerThanTheLinkIsDroppedOnceAndTheStreamGoesOn) {
  // The raw path with a link of 600 bytes (a packet socket stands in as
  // one end of a datagram pair, which needs no privileges). A packet longer
  // than the link takes can never leave: it counts as done and is counted
  // as refused, so the send thread moves on to the packets behind it; a
  // run of such packets logs about once a second, not once per offer.
  for (const OfferMode& c : kOfferModes) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    IP_Socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(IP_Socket.load(), 0);
    bpf_info.descriptor = pair[0];
    bpf_info.mtu = 600;
    addrDecoder = sockaddr_in{};
    addrDecoder.sin_family = AF_INET;
    addrDecoder.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addrDecoder.sin_port = htons(1770);
    IP_Enable_BPF = 1;
    const int refusedBefore = bpf_info.oversize.load();
    LogCapture log;
    // 1 fits, 2 does not (it would be offered again and again), then 3 and
    // 4 fit; then 50 more that do not.
    std::vector<Packet> packets;
    for (int seq = 1; seq <= 54; seq++) packets.push_back(MakePacket(seq, seq == 2 || seq > 4 ? 800 : 300));
    for (Packet& p : packets) {
      void* pointer = p.data();
      const int len = static_cast<int>(p.size());
      NetworkBytesInBuffer = len;
      const int answered = c.batch ? IP_E_Send_Packets(&pointer, &len, 1) : IP_E_Send_Packet(pointer, len);
      EXPECT_EQ(answered, c.batch ? 1 : len) << c.what << ": packet " << GetLE_WORD(p.data()) << " is done";
      EXPECT_EQ(NetworkBytesInBuffer.load(), 0) << c.what;
    }
    EXPECT_EQ(bpf_info.oversize.load() - refusedBefore, 51) << c.what;
    // Exactly the packets that fit reached the link, in order.
    for (int seq : {1, 3, 4}) {
      Packet frame(2048);
      const ssize_t n = recv(pair[1], frame.data(), frame.size(), MSG_DONTWAIT);
      ASSERT_EQ(n, RAW_ETHERNET_HEADER + RAW_IP_UDP_HEADERS + KL_RTP_SIZE + 300) << c.what << ": " << seq;
      EXPECT_EQ(Packet(frame.begin() + RAW_ETHERNET_HEADER + RAW_IP_UDP_HEADERS, frame.begin() + n),
                MakePacket(seq, 300))
          << c.what;
    }
    unsigned char extra[16];
    EXPECT_LT(recv(pair[1], extra, sizeof extra, MSG_DONTWAIT), 0) << c.what << ": nothing else left";
    // A link that refuses every write: each offer fails (it may pass
    // later), and the failures are logged about once a second too.
    close(pair[1]);
    for (int i = 0; i < 50; i++) {
      const Packet packet = MakePacket(100 + i, 300);
      EXPECT_EQ(xSendTo(IP_Socket.load(), packet.data(), packet.size(), 0,
                        reinterpret_cast<const sockaddr*>(&addrDecoder), sizeof addrDecoder),
                -1)
          << c.what;
    }
    const std::string text = log.Stop();
    const size_t refusals = CountOccurrences(text, "Packet is too big, payload size=808 bytes");
    EXPECT_GE(refusals, 1u) << c.what;
    EXPECT_LE(refusals, 2u) << c.what << ": at most once a second";
    const size_t failures = CountOccurrences(text, "write to handle ");
    EXPECT_GE(failures, 1u) << c.what;
    EXPECT_LE(failures, 2u) << c.what << ": at most once a second";
    IP_E_Close();  // closes the stand-in packet socket with the record
  }
}

TEST_F(SinglePath, UnresolvedDecoderFallsBackToLoopbackAndSaysSo) {
  LogCapture log;
  const sockaddr_in numeric = ResolveDecoderAddress("10.213.7.9", 1770);
  EXPECT_EQ(ntohl(numeric.sin_addr.s_addr), 0x0AD50709u);
  EXPECT_EQ(ntohs(numeric.sin_port), 1770);
  const sockaddr_in empty = ResolveDecoderAddress("", 1770);
  EXPECT_EQ(ntohl(empty.sin_addr.s_addr), INADDR_LOOPBACK);
  const std::string text = log.Stop();
  EXPECT_NE(text.find("could not be resolved: streaming to 127.0.0.1"), std::string::npos);
}

TEST_F(SinglePath, SendBufferKeepsTheSystemDefault) {
  const int plain = socket(AF_INET, SOCK_DGRAM, 0);
  int expected = 0;
  socklen_t size = sizeof expected;
  getsockopt(plain, SOL_SOCKET, SO_SNDBUF, &expected, &size);
  close(plain);
  OpenLoopback(1770);
  int got = 0;
  size = sizeof got;
  getsockopt(IP_Socket.load(), SOL_SOCKET, SO_SNDBUF, &got, &size);
  EXPECT_EQ(got, expected);
  EXPECT_GT(got, 3 * 1500) << "room for more than a few datagrams";
}

TEST_F(SinglePath, FeedbackIsAcceptedOnlyFromTheDecoderWithinItsLimits) {
  OpenLoopback(1770);
  addrDecoder.sin_addr.s_addr = htonl(0x0AD50102);  // 10.213.1.2
  sockaddr_in decoder = addrDecoder, stranger = addrDecoder;
  stranger.sin_addr.s_addr = htonl(0x0AD50103);
  struct Case {
    const char* what;
    Packet bytes;
    const sockaddr_in* from;
    bool accepted;
    int countAfter;
  };
  const Case cases[] = {
      {"resend request from the decoder", {251, 3, 0, 3, 0, 7, 0}, &decoder, true, 3},
      {"resend request from another address", {251, 3, 0, 3, 0, 7, 0}, &stranger, false, 3},
      {"monitor datagram from another address", {1, 2, 3, 4, 5}, &stranger, false, -1},
      {"monitor datagram from the decoder", {1, 2, 3, 4, 5}, &decoder, true, -1},
      {"resend request of 6 bytes", {251, 3, 0, 3, 0, 7}, &decoder, false, -1},
      {"3 bytes", {1, 2, 3}, &decoder, false, -1},
      {"count above the limit is cut", {251, 0, 0, 0x88, 0x13, 1, 0}, &decoder, true, 1024},
  };
  for (const Case& c : cases) {
    Packet bytes = c.bytes;
    EXPECT_EQ(AcceptFeedback(bytes.data(), static_cast<int>(bytes.size()), *c.from), c.accepted) << c.what;
    if (c.countAfter >= 0) {
      EXPECT_EQ(GetLE_WORD(bytes.data() + 3), c.countAfter) << c.what;
    }
  }
  // A flood of requests is cut off within the second.
  int accepted = 0;
  for (int i = 0; i < 100; i++) {
    Packet request = {251, 0, 0, 0, 4, 1, 0};  // 1024 packets each
    accepted += AcceptFeedback(request.data(), 7, decoder) ? 1 : 0;
  }
  EXPECT_LE(accepted * 1024, FEEDBACK_RESENDS_PER_SECOND);
}

TEST_F(SinglePath, ReceiveWaitsForFeedbackAndNamesItsSender) {
  OpenLoopback(0);
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  getsockname(IP_Socket.load(), reinterpret_cast<sockaddr*>(&bound), &size);
  unsigned char buffer[4096];
  sockaddr_in from{};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(IP_E_ReceivePacket(buffer, &from, 50), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45))
      << "an empty attempt waits instead of spinning";
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const unsigned char request[7] = {251, 1, 0, 2, 0, 3, 0};
  ASSERT_EQ(sendto(sender, request, 7, 0, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 7);
  // Queued already: the generous bound only matters on a starved machine.
  EXPECT_EQ(IP_E_ReceivePacket(buffer, &from, 60000), 7);
  sockaddr_in senderAddress{};
  size = sizeof senderAddress;
  getsockname(sender, reinterpret_cast<sockaddr*>(&senderAddress), &size);
  EXPECT_EQ(from.sin_port, senderAddress.sin_port);
  EXPECT_EQ(ntohl(from.sin_addr.s_addr), INADDR_LOOPBACK);
  close(sender);
}

TEST_F(SinglePath, LocalAddressLookupsOnSeveralThreadsNeverPickOneInterfaceTwice) {
  // The opening looks the addresses up on the restart thread while the
  // metadata build (GetLocalIPAddr) may do so on another; a look-up that
  // meets the first address already set must not take the same interface
  // as the second. Neither may a second look-up on one thread.
  IP_ClearLocalAddresses();
  IP_GetHostInfo();
  const std::string single0 = GetLocalIPAddr(0), single1 = GetLocalIPAddr(1);
  IP_GetHostInfo();
  EXPECT_EQ(GetLocalIPAddr(0), single0);
  EXPECT_EQ(GetLocalIPAddr(1), single1) << "a second look-up changes nothing";
  if (single0 == "N/A") GTEST_SKIP() << "no usable interface here";
  for (int round = 0; round < 100; round++) {
    IP_ClearLocalAddresses();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) threads.emplace_back([] { IP_GetHostInfo(); });
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(GetLocalIPAddr(0), single0) << "round " << round;
    ASSERT_EQ(GetLocalIPAddr(1), single1) << "round " << round;
  }
}

TEST_F(SinglePath, DatagramsLongerThanTheReadAreDroppedWhole) {
  OpenLoopback(0);
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  getsockname(IP_Socket.load(), reinterpret_cast<sockaddr*>(&bound), &size);
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  // A resend request followed by padding: cut at 4096 bytes it would
  // still read as a request.
  Packet oversized(5000, 0);
  const unsigned char request[7] = {251, 1, 0, 2, 0, 3, 0};
  std::copy(request, request + 7, oversized.begin());
  const long truncated = FeedbackCounters.truncated.load();
  ASSERT_EQ(sendto(sender, oversized.data(), oversized.size(), 0, reinterpret_cast<sockaddr*>(&bound), sizeof bound),
            5000);
  ASSERT_EQ(sendto(sender, oversized.data(), FEEDBACK_READ_SIZE, 0, reinterpret_cast<sockaddr*>(&bound),
                   sizeof bound),
            FEEDBACK_READ_SIZE);
  unsigned char buffer[FEEDBACK_READ_SIZE];
  sockaddr_in from{};
  EXPECT_EQ(IP_E_ReceivePacket(buffer, &from, 60000), 0) << "the cut datagram is not served";
  EXPECT_EQ(FeedbackCounters.truncated.load(), truncated + 1);
  EXPECT_EQ(IP_E_ReceivePacket(buffer, &from, 60000), FEEDBACK_READ_SIZE) << "one that fits is";
  close(sender);
}

TEST_F(SinglePath, RefusedFeedbackIsCountedNotLoggedDatagramByDatagram) {
  OpenLoopback(1770);
  addrDecoder.sin_addr.s_addr = htonl(0x0AD50102);
  sockaddr_in decoder = addrDecoder, stranger = addrDecoder;
  stranger.sin_addr.s_addr = htonl(0x0AD50103);
  ReportDecoderFeedback();  // what came before is reported apart
  const DecoderFeedbackCounters& c = FeedbackCounters;
  const long strangers = c.strangers, shorts = c.shortRequests, cut = c.countsCut, over = c.overRate;
  LogCapture log;
  int accepted = 0;
  for (int i = 0; i < 1000; i++) {
    Packet shortRequest = {251, 1, 0, 1, 0, 7};
    Packet fromStranger = {251, 1, 0, 1, 0, 7, 0};
    Packet everything = {251, 0, 0, 0xFF, 0xFF, 7, 0};  // a count of 65,535
    EXPECT_FALSE(AcceptFeedback(shortRequest.data(), 6, decoder));
    EXPECT_FALSE(AcceptFeedback(fromStranger.data(), 7, stranger));
    accepted += AcceptFeedback(everything.data(), 7, decoder) ? 1 : 0;
  }
  const std::string perDatagram = log.Stop();
  EXPECT_LE(accepted * 1024, FEEDBACK_RESENDS_PER_SECOND * 2) << "at most a second or two of the rate";
  EXPECT_EQ(c.strangers - strangers, 1000);
  EXPECT_EQ(c.shortRequests - shorts, 1000);
  EXPECT_EQ(c.countsCut - cut, accepted + (c.overRate - over));
  EXPECT_EQ(c.overRate - over, 1000 - accepted);
  EXPECT_LT(CountOccurrences(perDatagram, "\n"), 10u) << perDatagram;
  LogCapture report;
  ReportDecoderFeedback();
  const std::string text = report.Stop();
  EXPECT_EQ(CountOccurrences(text, "Decoder feedback:"), 1u) << text;
  EXPECT_NE(text.find("1000 short requests"), std::string::npos) << text;
  EXPECT_NE(text.find("1000 from other addresses"), std::string::npos) << text;
}

// ---- The interface layer against the ip tool ----

TEST(HostInterfaces, HardwareAddressSkipsLoopbackAndZeroAddresses) {
  KLV_REQUIRE_TOOL("ip");
  // ip lists the links in the kernel's order, as the interface list does.
  auto listed = [] {
    const std::string text = CommandOutput("ip -o link show 2>/dev/null");
    std::vector<std::string> macs;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find("link/ether ");
      if (at == std::string::npos) continue;
      std::string mac = line.substr(at + 11, 17);
      if (mac == "00:00:00:00:00:00") continue;
      mac.erase(std::remove(mac.begin(), mac.end(), ':'), mac.end());
      macs.push_back(mac);
    }
    return macs;
  };
  auto ours = [] {
    std::vector<std::string> macs;
    char out[16];
    for (int n = 0; GetMac(out, n) == 1 && n < 4096; n++) macs.emplace_back(out);
    EXPECT_STREQ(out, "");
    return macs;
  };
  // Other tests make and remove links meanwhile (the namespace harness's
  // veth pairs pass through this namespace): the comparison counts only
  // when the links stayed the same around it.
  for (int attempt = 0;; attempt++) {
    const std::vector<std::string> before = listed();
    const std::vector<std::string> got = ours();
    if (before == listed() || attempt == 50) {
      EXPECT_EQ(got, before);
      break;
    }
  }
}

TEST(HostInterfaces, MtuComesFromTheInterface) {
  KLV_REQUIRE_TOOL("ip");
  const std::string text = CommandOutput("ip -o link show lo 2>/dev/null");
  const size_t at = text.find(" mtu ");
  ASSERT_NE(at, std::string::npos) << text;
  std::string error;
  EXPECT_EQ(HostInterfaceMtu("lo", &error), std::atoi(text.c_str() + at + 5));
  EXPECT_EQ(HostInterfaceMtu("klv-no-such-if", &error), -1);
  EXPECT_NE(error.find("ioctl"), std::string::npos);
}

}  // namespace
