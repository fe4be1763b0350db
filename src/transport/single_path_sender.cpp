// Single-path sender (UDP or TCP), the decoder feedback receiver and the
// encoder's local addresses.
#include "transport/single_path_sender.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/ip.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "base/log.h"
#include "host/net_interfaces.h"
#include "transport/failure_report.h"
#include "transport/kl_rtp.h"
#include "transport/net_layer.h"
#include "transport/send_thread.h"
#include "transport/transport_settings.h"

std::atomic<int> IP_Socket{-1};
std::atomic<int> IP_Socket2{-1};
sockaddr_in addrDecoder{}, addrDecoder2{}, addrHost{}, addrHost2{};
int isTCP = 0;
int IP_Enable_BPF = 0;
BPF_int_info bpf_info, bpf_info2;
std::atomic<uint32_t> was_sent_time_out{0};
std::atomic<int> E_RecievePacketsThread_Enabled{0};
std::atomic<int> SecondPathFailedSends{0};

std::atomic<int> NetworkMultiplex{2};
std::atomic<int> IP_PackSize{1392};
std::atomic<int> IP_Mult_TTL{175};
std::atomic<int> TargetPort{1770};

namespace {

// The local addresses: written by the opening and by GetLocalIPAddr's
// first look-up, read by the metadata packet's build on any thread.
std::mutex g_localLock;
char Local_IP[INET_ADDRSTRLEN] = "";
char Local_IP2[INET_ADDRSTRLEN] = "";

}  // namespace

// The base of the local UDP source ports: the opening's own (restart
// thread).
int g_basePort = SINGLE_PATH_BASE_PORT;

namespace {

// The receive thread's handle: written by the opening and the closing,
// taken by exchange so that only one closer closes (and joins) it.
std::atomic<HANDLE> hE_RecievePacketsThread{nullptr};

// The alternate-mode toggle: the send thread's own (reset by the opening).
int g_alternate = 0;

// TCP reconnection: the send thread's own, set up by the opening.
struct TcpPath {
  int k;
  std::string local;
  std::string decoderName;
  int port;
  uint32_t lastAttempt;
  // The outage since the connection was lost: its failed reconnections and
  // the line that sums them up after the first.
  int failedAttempts = 0;
  FailureReport failures{};
  // A decoder that accepts every new connection and then reads nothing
  // (a hung process whose system still answers): the connections closed
  // for it in a row (a drop for another reason ends the row), when the
  // current one was reached, and the line that sums the closings up after
  // the first.
  int stalledDrops = 0;
  uint32_t connectedAt = 0;
  FailureReport stalls{};
  void EndStalledRow() {
    stalledDrops = 0;
    stalls = FailureReport{};
  }
};
TcpPath g_tcpPaths[2];
constexpr uint32_t TCP_RECONNECT_INTERVAL_MS = 500;
// A reconnection's connect gives up after this long: a decoder host that
// does not answer would hold the send thread for the system's connect
// time-out (about two minutes of SYN retries), and a decoder that comes
// back would be found only at the next retry. The next attempt comes at
// the usual interval.
constexpr uint32_t TCP_RECONNECT_DEADLINE_MS = 3000;
// While a decoder stays away, the failed reconnections after the first are
// summed up in one line at most this often: a decoder down overnight must
// not fill the log, which keeps the lines of every run.
constexpr uint32_t TCP_OUTAGE_REPORT_MS = 60000;
// A record that has not moved on by one byte for this long ends its
// connection. A decoder that stays connected but no longer reads (a hung
// process) keeps its window shut while its system answers every probe, so
// TCP itself never ends the connection, and the send thread, which serves
// both decoders and the resends, would wait for it for ever. Ten seconds
// is far beyond a healthy decoder's pauses and covers the retransmission
// back-off of a link lost for a few seconds (such a connection recovers by
// itself, and dropping it would throw away the bytes in flight); it is
// also more than three reconnection deadlines, since giving up a connected
// decoder costs more than giving up a connect. Yet the other decoder and
// the resends wait seconds, not for ever, and the reconnection then takes
// over with its interval and its once-a-minute reports.
constexpr uint32_t TCP_SEND_STALL_MS = 10000;

// Added to the reconnection's clock (which also times the wait for a
// decoder that reads nothing) by tests that need minutes of it.
std::atomic<uint32_t> g_reconnectClockOffset{0};

uint32_t ReconnectClock() { return timeGetTime() + g_reconnectClockOffset.load(std::memory_order_relaxed); }

// One line of a socket's opening: written at once, or kept in *held when
// held is given (a reconnection whose lines are written only if it
// connects). errno is kept for the caller.
__attribute__((format(printf, 2, 3))) void OpenLine(std::vector<std::string>* held, const char* format, ...) {
  const int saved = errno;
  char text[4096];  // as long as a log line
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (held)
    held->push_back(text);
  else
    PrintLogEcho("%s", text);
  errno = saved;
}

sockaddr_in ResolveDecoder(const char* name, int port, std::vector<std::string>* held);
int OpenSocket(int k, const char* localAddress, const char* decoderName, int port, sockaddr_in* decoder,
               sockaddr_in* local, BPF_int_info* raw, std::vector<std::string>* held);

// The feedback rate limit: the receive thread's own.
struct FeedbackBudget {
  uint32_t secondStart = 0;
  int resends = 0;
};
FeedbackBudget g_feedbackBudget;

// Failed sends to the second decoder in "both" mode.
FailureReport g_secondPathFailures;

// The packet the second decoder last took in "both" mode while the first
// decoder's send failed: the send thread offers the same packet (the same
// bytes, sequence number and length) again, and the second decoder must
// not get it again. The send thread's own; forgotten once the first
// decoder's send passes and at the opening.
struct SecondPathTook {
  const void* packet = nullptr;
  int len = 0;
  uint16_t sequence = 0;
};
SecondPathTook g_secondPathTook;

uint16_t SequenceOf(const void* packet, int len) {
  return len >= 2 ? GetLE_WORD(static_cast<const unsigned char*>(packet)) : 0;
}

void CountSecondPathFailure(int error) {
  SecondPathFailedSends.fetch_add(1, std::memory_order_relaxed);
  int count = 0;
  if (!g_secondPathFailures.Due(&count)) return;
  char address[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &addrDecoder2.sin_addr, address, sizeof address);
  PrintLogEcho("Second decoder %s: %d send(s) failed (last: %s); the first decoder keeps its stream\n", address,
               count, strerror(error));
}

// Failed UDP sends of each path, so that a lost route is in the log
// without a line per packet.
FailureReport g_udpFailures[2];

void CountUdpFailure(int sock, const sockaddr_in* to, int error) {
  int count = 0;
  if (g_udpFailures[sock == IP_Socket2.load() ? 1 : 0].Due(&count)) {
    char address[INET_ADDRSTRLEN] = "";
    if (to) inet_ntop(AF_INET, &to->sin_addr, address, sizeof address);
    PrintLogEcho("UDP: %d send(s) to decoder %s:%d failed (last: %s)\n", count, address, to ? ntohs(to->sin_port) : 0,
                 strerror(error));
  }
  // The caller reads errno after the send.
  errno = error;
}

// How long one wait of the receive thread lasts: long enough not to spin,
// short enough that closing ends it at once.
constexpr int RECEIVE_WAIT_MS = 20;

std::string LocalIP(int which) {
  std::lock_guard<std::mutex> hold(g_localLock);
  return which == 0 ? Local_IP : Local_IP2;
}

bool Usable(const HostInterface& entry) {
  if (entry.netmask.empty()) return false;
  if (entry.loopback || entry.address == "127.0.0.1" || entry.address == "0.0.0.0") return false;
  return true;
}

void CloseDescriptor(int fd) {
  if (fd < 0) return;
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

// Drops a broken TCP connection; the next send reconnects. A drop for any
// reason but a stall ends the path's row of stalled connections.
void DropTcp(int sock, bool stalled = false) {
  int k = 0;
  int expected = sock;
  if (!IP_Socket.compare_exchange_strong(expected, -1)) {
    expected = sock;
    if (!IP_Socket2.compare_exchange_strong(expected, -1)) return;
    k = 1;
  }
  if (!stalled) g_tcpPaths[k].EndStalledRow();
  CloseDescriptor(sock);
}

// The socket of path k, reconnecting a dropped TCP connection at most
// once per interval.
int PathSocket(int k) {
  std::atomic<int>& slot = k == 0 ? IP_Socket : IP_Socket2;
  const int sock = slot.load();
  if (sock >= 0 || !isTCP) return sock;
  TcpPath& path = g_tcpPaths[k];
  if (path.decoderName.empty()) return -1;
  const uint32_t now = ReconnectClock();
  if (path.lastAttempt != 0 && now - path.lastAttempt < TCP_RECONNECT_INTERVAL_MS) return -1;
  path.lastAttempt = now;
  // The first attempt of an outage writes its lines as they come; a later
  // one keeps them and writes them only if it connects. Reaching again a
  // decoder that read nothing on the last connections is summed up with
  // their closings instead (see DropStalledTcp).
  const bool quiet = path.stalledDrops >= 2 && path.failedAttempts == 0;
  const bool first = path.failedAttempts == 0 && !quiet;
  std::vector<std::string> held;
  std::vector<std::string>* hold = first ? nullptr : &held;
  OpenLine(hold, "TCP connection #%d lost: reconnecting to decoder %s\n", k, path.decoderName.c_str());
  sockaddr_in decoder{}, local{};
  const int fresh =
      OpenSocket(k, path.local.c_str(), path.decoderName.c_str(), path.port, &decoder, &local, nullptr, hold);
  if (fresh < 0) {
    const int error = errno;
    path.failedAttempts++;
    // The first failure is in the log in full and starts the report's
    // period; the next ones are counted into its line.
    if (quiet) {
      for (const std::string& line : held) PrintLogEcho("%s", line.c_str());
    }
    int count = 0;
    if (path.failures.Due(&count, now, TCP_OUTAGE_REPORT_MS) && !first && !quiet)
      PrintLogEcho("TCP connection #%d: %d reconnection attempts to decoder %s failed in the last minute (%s)\n", k,
                   count, path.decoderName.c_str(), strerror(error));
    return -1;
  }
  if (!quiet) {
    for (const std::string& line : held) PrintLogEcho("%s", line.c_str());
    PrintLogEcho("TCP connection #%d: decoder %s reached after %d reconnection attempt(s)\n", k,
                 path.decoderName.c_str(), path.failedAttempts + 1);
  }
  path.connectedAt = now;
  path.failedAttempts = 0;
  path.failures = FailureReport{};
  slot = fresh;
  return fresh;
}

// Ends a TCP connection whose decoder took nothing for waitedMs: one line
// naming the decoder, then the connection is dropped and the next send
// reconnects. A hung decoder whose system still accepts connections makes
// this a cycle (reconnect, fill the buffers, wait, close) every few
// seconds, for as long as it stays hung: after the first, the closings and
// reconnections of the cycle are summed up in one line at most once per
// outage report period. A connection that lasted longer than that period
// before it stalled starts the count afresh.
void DropStalledTcp(int sock, uint32_t waitedMs) {
  const int k = sock == IP_Socket.load() ? 0 : sock == IP_Socket2.load() ? 1 : -1;
  TcpPath* path = k >= 0 ? &g_tcpPaths[k] : nullptr;
  char address[INET_ADDRSTRLEN] = "";
  if (k >= 0) inet_ntop(AF_INET, k == 0 ? &addrDecoder.sin_addr : &addrDecoder2.sin_addr, address, sizeof address);
  const char* name = path != nullptr && !path->decoderName.empty() ? path->decoderName.c_str() : address;
  bool full = true;
  int count = 0;
  bool due = false;
  if (path != nullptr) {
    const uint32_t now = ReconnectClock();
    if (now - path->connectedAt >= TCP_OUTAGE_REPORT_MS) path->EndStalledRow();
    due = path->stalls.Due(&count, now, TCP_OUTAGE_REPORT_MS);
    full = path->stalledDrops++ == 0;
  }
  if (full) {
    PrintLogEcho(
        "TCP connection #%d: decoder %s read nothing for %u.%u s; the connection is closed and will be reopened\n", k,
        name, waitedMs / 1000, waitedMs % 1000 / 100);
  } else if (due) {
    PrintLogEcho(
        "TCP connection #%d: decoder %s still reads nothing: %d more connection(s) to it closed after %u s each in "
        "the last minute\n",
        k, name, count, TCP_SEND_STALL_MS / 1000);
  }
  DropTcp(sock, true);
}

// Sends the whole TCP record (2-byte little-endian length, then the
// packet) or nothing more of it: a record that cannot be finished ends its
// connection, so the decoder never reads a half record followed by another.
// So does a record that makes no progress for TCP_SEND_STALL_MS.
int SendTcpRecord(int sock, const void* data, unsigned long len) {
  if (len > 0xFFFF) {
    PrintLogEcho("TCP: packet of %lu bytes does not fit the 16-bit length; dropped\n", len);
    return -1;
  }
  std::vector<unsigned char> record(len + 2);
  PutLE_WORD(record.data(), static_cast<uint16_t>(len));
  memcpy(record.data() + 2, data, len);
  size_t done = 0;
  // The wait for the decoder since the last byte written; the clock is
  // read only once the send has to wait.
  bool waiting = false;
  uint32_t waitStart = 0;
  while (done < record.size()) {
    const ssize_t n = send(sock, record.data() + done, record.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      waiting = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (TerminateSendThread.load()) {
        if (done == 0) return -1;
        break;  // half written: the connection cannot carry another record
      }
      const uint32_t now = ReconnectClock();
      if (!waiting) {
        waiting = true;
        waitStart = now;
      } else if (now - waitStart >= TCP_SEND_STALL_MS) {
        DropStalledTcp(sock, now - waitStart);
        errno = ETIMEDOUT;  // for the caller's failure report
        return -1;
      }
      pollfd wait{sock, POLLOUT, 0};
      poll(&wait, 1, RECEIVE_WAIT_MS);
      continue;
    }
    PrintLogEcho("TCP: send failed after %zu of %zu bytes (%s); the connection is closed\n", done,
                 record.size(), n < 0 ? strerror(errno) : "nothing written");
    DropTcp(sock);
    return -1;
  }
  if (done < record.size()) {
    PrintLogEcho("TCP: record cut after %zu of %zu bytes at closing; the connection is closed\n", done,
                 record.size());
    DropTcp(sock);
    return -1;
  }
  return static_cast<int>(len);
}

// The connect of a TCP reconnection, on the send thread: it waits in short
// slices and gives up when the thread is told to stop, so that closing
// the layer never waits for the system's connect time-out (minutes when
// the decoder's host does not answer), and after TCP_RECONNECT_DEADLINE_MS
// (ETIMEDOUT), so that the next attempt finds a decoder that came back.
// 0 when connected, else -1 (errno set).
int ConnectOnSendThread(int sock, const sockaddr_in* decoder) {
  const int flags = fcntl(sock, F_GETFL, 0);
  if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  const uint32_t start = ReconnectClock();
  int result = connect(sock, reinterpret_cast<const sockaddr*>(decoder), sizeof *decoder);
  if (result != 0 && errno == EINPROGRESS) {
    for (;;) {
      if (TerminateSendThread.load()) {
        errno = ECANCELED;
        result = -1;
        break;
      }
      pollfd wait{sock, POLLOUT, 0};
      const int ready = poll(&wait, 1, RECEIVE_WAIT_MS);
      if (ready < 0 && errno != EINTR) {
        result = -1;
        break;
      }
      if (ready > 0) {
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        errno = error;
        result = error == 0 ? 0 : -1;
        break;
      }
      if (ReconnectClock() - start >= TCP_RECONNECT_DEADLINE_MS) {
        errno = ETIMEDOUT;
        result = -1;
        break;
      }
    }
  }
  const int saved = errno;
  fcntl(sock, F_SETFL, flags);
  errno = saved;
  return result;
}

// The receive thread's processor-time clock, for its statistics.
std::atomic<bool> g_receiveClockSet{false};
clockid_t g_receiveClock;

DWORD ReceiveThread(void*) {
  clockid_t clock;
  if (pthread_getcpuclockid(pthread_self(), &clock) == 0) {
    g_receiveClock = clock;
    g_receiveClockSet = true;
  }
  unsigned char buffer[FEEDBACK_READ_SIZE];
  uint32_t reportedAt = timeGetTime();
  while (E_RecievePacketsThread_Enabled.load()) {
    sockaddr_in from{};
    const int n = IP_E_ReceivePacket(buffer, &from, RECEIVE_WAIT_MS);
    if (n >= 4 && AcceptFeedback(buffer, n, from)) SendIPMonotor(buffer, n);
    // What the feedback asked for goes to the log as counters, once a
    // second at most, however many datagrams arrive.
    const uint32_t now = timeGetTime();
    if (now - reportedAt >= 1000) {
      reportedAt = now;
      ReportDecoderFeedback();
    }
  }
  ReportDecoderFeedback();
  return 0;
}

const char* OrUnassigned(const std::string& text) { return text.empty() ? "NOT-ASSIGNED" : text.c_str(); }

}  // namespace

namespace {

sockaddr_in ResolveDecoder(const char* name, int port, std::vector<std::string>* held) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (name && *name && getaddrinfo(name, nullptr, &hints, &found) == 0 && found) {
    address.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return address;
  }
  if (found) freeaddrinfo(found);
  if (name && inet_pton(AF_INET, name, &address.sin_addr) == 1) return address;
  OpenLine(held, "Decoder address \"%s\" could not be resolved: streaming to 127.0.0.1\n", name ? name : "");
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

sockaddr_in ResolveDecoderAddress(const char* name, int port) { return ResolveDecoder(name, port, nullptr); }

void SetTcpReconnectClockOffsetForTesting(uint32_t ms) {
  g_reconnectClockOffset.store(ms, std::memory_order_relaxed);
}

void IP_GetHostInfo() {
  PrintLogEcho("IP_GetHostInfo ....., NetworkMultiplex=%d\n", NetworkMultiplex.load());
  std::vector<HostInterface> list;
  std::string error;
  if (!HostListIPv4Interfaces(&list, &error)) {
    PrintLogEcho("%s\n", error.c_str());
    return;
  }
  for (const HostInterface& entry : list) {
    if (!Usable(entry)) continue;
    if (entry.name.compare(0, 4, "vmne") == 0 || entry.name.compare(0, 4, "vnic") == 0) continue;
    std::string line;
    char part[128];
    snprintf(part, sizeof part, "%6s (%15s) : %s", entry.name.c_str(), entry.address.c_str(),
             entry.up ? "UP  " : "DOWN");
    line += part;
    if (entry.promiscuous) line += ", PROMISCUOUS";
    if (entry.mtu < 0) {
      std::string mtuError;
      HostInterfaceMtu(entry.name.c_str(), &mtuError);
      PrintLogEcho("%s\n", mtuError.c_str());
    }
    snprintf(part, sizeof part, " MTU=%d   gw:%15s mask:%15s ", entry.mtu,
             entry.broadcast.empty() ? "-" : entry.broadcast.c_str(), entry.netmask.c_str());
    line += part;
    if (entry.up) {
      // The check and the assignment in one hold of the lock: a caller on
      // another thread (GetLocalIPAddr) must not see the first address set
      // between them and take the same interface as the second.
      std::lock_guard<std::mutex> hold(g_localLock);
      if (Local_IP[0] && !Local_IP2[0] && entry.address != Local_IP) {
        snprintf(Local_IP2, sizeof Local_IP2, "%s", entry.address.c_str());
        line += "-assigned #2";
      } else if (!Local_IP[0]) {
        snprintf(Local_IP, sizeof Local_IP, "%s", entry.address.c_str());
        line += "-assigned #1";
      }
    }
    PrintLogEcho("%s\n", line.c_str());
  }
  PrintLogEcho("Encoder IP #1/Local_IP  is set to %s\n", OrUnassigned(LocalIP(0)));
  PrintLogEcho("Encoder IP #2/Local_IP2 is set to %s\n", OrUnassigned(LocalIP(1)));
}

const char* GetLocalIPAddr(int which) {
  if (LocalIP(0).empty()) IP_GetHostInfo();
  // One buffer per calling thread: the answer stays valid while the
  // opening rewrites the addresses on another.
  thread_local char answer[INET_ADDRSTRLEN];
  const std::string text = which == 0 || which == 1 ? LocalIP(which) : "";
  snprintf(answer, sizeof answer, "%s", text.empty() ? "N/A" : text.c_str());
  return answer;
}

int IP_GetNumberOfInterfaces() {
  std::vector<HostInterface> list;
  if (!HostListIPv4Interfaces(&list, nullptr)) return 0;
  int count = 0;
  for (const HostInterface& entry : list)
    if (Usable(entry) && entry.mtu >= 0) count++;
  return count;
}

int GetMac(char* out, int n) {
  out[0] = 0;
  unsigned char mac[6];
  if (!HostHardwareAddress(n, mac)) return 0;
  for (int i = 0; i < 6; i++) snprintf(out + 2 * i, 3, "%02x", mac[i]);
  return 1;
}

void IP_ClearLocalAddresses() {
  std::lock_guard<std::mutex> hold(g_localLock);
  Local_IP[0] = 0;
  Local_IP2[0] = 0;
}

int IP_E_InitSocket(const char* decoder1, const char* decoder2, int port) {
  IP_ClearLocalAddresses();
  IP_E_Close();
  NetSend_queue_init();
  PrintLogEcho("===== Initializing IP transport sockets =============\n");
  isTCP = TransportSettings.GetInt("TCP");
  PrintLogEcho(isTCP ? ">>>>>>>>>>>> reliable TCP/IP mode<<<<<<<<<<<<<\n" : ">>>>>>>>>>>> UDP/IP mode<<<<<<<<<<<<<\n");
  IP_GetHostInfo();
  const bool second = decoder2 && *decoder2;
  PrintLogEcho("Decoder IP1 is set to %s\n", decoder1 && *decoder1 ? decoder1 : "NOT-ASSIGNED");
  PrintLogEcho("Decoder IP2 is set to %s\n", second ? decoder2 : "NOT-ASSIGNED");
  if (LocalIP(0).empty()) {
    PrintLogEcho("IP network is down!\n");
    return 0;
  }
  // A second decoder needs a second usable interface: binding the second
  // socket to the loopback address would make every send to it fail.
  if (second && LocalIP(1).empty() && NetworkMultiplex.load() != 2)
    PrintLogEcho("Second decoder %s: only one usable interface, no second path is opened\n", decoder2);

  g_alternate = 0;
  g_secondPathFailures = FailureReport{};
  g_secondPathTook = SecondPathTook{};
  PrintLogEcho("Open Network interface #0\n");
  IP_Socket = IP_Open_Socket(0, LocalIP(0).c_str(), decoder1, port, &addrDecoder, &addrHost, &bpf_info);
  PrintLogEcho("IP_Socket=%d\n", IP_Socket.load());
  if (IP_Socket.load() < 0) return 0;

  PrintLogEcho("SecondIP=%s Local_IP2=%s NetworkMultiplex=%d\n", second ? decoder2 : "", LocalIP(1).c_str(),
               NetworkMultiplex.load());
  if (second && !LocalIP(1).empty() && NetworkMultiplex.load() != 2) {
    PrintLogEcho("Open Network interface #1\n");
    IP_Socket2 = IP_Open_Socket(1, LocalIP(1).c_str(), decoder2, port, &addrDecoder2, &addrHost2, &bpf_info2);
    PrintLogEcho("IP_Socket2=%d\n", IP_Socket2.load());
    if (IP_Socket2.load() < 0) {
      IP_E_Close();
      return 0;
    }
  }

  if (!isTCP && !IP_Enable_BPF) {
    E_RecievePacketsThread_Enabled = 1;
    ThreadId id;
    hE_RecievePacketsThread.store(CreateThread(nullptr, 0, ReceiveThread, nullptr, 0, &id));
  }

  int size = (IP_PackSize & ~15) - (NetLayerFec().mode ? 22 : 8) - 28;
  if (CNetLayerEncoder* encoder = NetLayerEncoder()) encoder->SetPacketSize(size);
  PrintLogEcho("  Packet size....... %d bytes\n", size);
  return 1;
}

namespace {

// IP_Open_Socket, with the lines of a reconnection kept in *held when held
// is given.
int OpenSocket(int k, const char* localAddress, const char* decoderName, int port, sockaddr_in* decoder,
               sockaddr_in* local, BPF_int_info* raw, std::vector<std::string>* held) {
  // The opening installs the send routine; a TCP reconnection (no raw
  // record) runs inside it and leaves it alone.
  if (raw) InstallSendRoutines(IP_E_Send_Packet, IP_E_Send_Packets);
  *decoder = ResolveDecoder(decoderName, port, held);

  if (raw && (NetworkMultiplex.load() == 0 || NetworkMultiplex.load() == 1) && TransportSettings.GetInt("EnableBPF")) {
    OpenLine(held, "BPF network mode is enabled\n");
    if (BFP_wopen(localAddress, decoder->sin_addr.s_addr, raw) >= 0) {
      IP_Enable_BPF = 1;
    } else {
      // Without a raw path on every interface the sockets carry the stream.
      OpenLine(held, "Berkley Packet Filter FAILED ........ the stream goes out through UDP sockets\n");
      IP_Enable_BPF = 0;
      BFP_close(&bpf_info);
      BFP_close(&bpf_info2);
      NetworkMultiplex = 2;
    }
  } else {
    OpenLine(held, "Standard IP mode\n");
  }

  const int sock = socket(AF_INET, (isTCP ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    OpenLine(held, "ERROR: socket failed: %s\n", strerror(errno));
    return -1;
  }
  const int one = 1;
  if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    OpenLine(held, "ERROR: address reuse could not be set: %s\n", strerror(errno));
    close(sock);
    return -1;
  }

  *local = sockaddr_in{};
  local->sin_family = AF_INET;
  local->sin_addr.s_addr = htonl(INADDR_ANY);
  in_addr wanted{};
  const bool haveLocal = localAddress && inet_pton(AF_INET, localAddress, &wanted) == 1;
  if (TransportSettings.GetInt("BIND_TO_LOCAL") == 1 && haveLocal) local->sin_addr = wanted;
  if (NetworkMultiplex.load() != 2 && !LocalIP(1).empty() && haveLocal) {
    local->sin_addr = wanted;
    OpenLine(held, "Interface Bind: Num %d %s\n", k, localAddress);
  } else if (TransportSettings.GetInt("Bind") == 0) {
    local->sin_addr.s_addr = htonl(INADDR_ANY);
    OpenLine(held, "BIND to ANY intreface (use Bind=1 option to ovewrite)\n");
  }
  local->sin_port = htons(static_cast<uint16_t>(g_basePort + k));

  if (isTCP) {
    OpenLine(held, "Establishing TCP connection to decoder %s\n", decoderName ? decoderName : "");
    // The opening (restart thread) connects plainly; a reconnection (no
    // raw record) runs on the send thread and must not outlast its stop.
    const int connected = raw ? connect(sock, reinterpret_cast<const sockaddr*>(decoder), sizeof *decoder)
                              : ConnectOnSendThread(sock, decoder);
    if (connected != 0) {
      OpenLine(held, "ERROR: connect failed err=%d (%s)\n", errno, strerror(errno));
      close(sock);
      return -1;
    }
    OpenLine(held, "TCP connectionion established!\n");
    // Remembered for reconnecting after a broken connection (the
    // reconnection itself passes no raw record).
    if (raw && k >= 0 && k < 2)
      g_tcpPaths[k] = TcpPath{k, localAddress ? localAddress : "", decoderName ? decoderName : "", port, 0, 0, {}};
  } else if (bind(sock, reinterpret_cast<const sockaddr*>(local), sizeof *local) != 0) {
    g_basePort++;
    local->sin_port = 0;
    if (bind(sock, reinterpret_cast<const sockaddr*>(local), sizeof *local) != 0) {
      OpenLine(held, "ERROR: bind failed: %s\n", strerror(errno));
      close(sock);
      return -1;
    }
    OpenLine(held, "Interface#%d, UDP source port selected as ANY\n", k);
  } else {
    OpenLine(held, "Interface#%d, UDP source port %d (host=%d)\n", k, g_basePort + k, local->sin_port);
  }

  // The send buffer keeps the system's default size: a size of 0 would
  // leave room for only a few datagrams.
  const unsigned char ttl = static_cast<unsigned char>(IP_Mult_TTL);
  setsockopt(sock, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  if (haveLocal) setsockopt(sock, IPPROTO_IP, IP_MULTICAST_IF, &wanted, sizeof wanted);

  const int tos = TransportSettings.GetInt("TOS");
  const int result = setsockopt(sock, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
  OpenLine(held, "IP Socket TOS is set to to %d, %s (result=%d)\n", tos, result == 0 ? "SUCCESS" : "ERROR", result);
  if (tos == 0) OpenLine(held, "IP Socket  TOS is set to Default\t\t\t\t [Obsoleted by RFC2474]\n");
  if (tos & 1) OpenLine(held, "IP Socket  TOS is set to Minimize Monetary Cost  [Obsoleted by RFC2474]\n");
  if (tos & 2) OpenLine(held, "IP Socket  TOS is set to Maximize Reliability\t [Obsoleted by RFC2474]\n");
  if (tos & 4) OpenLine(held, "IP Socket  TOS is set to Maximize Throughput\t [Obsoleted by RFC2474]\n");
  if (tos & 8) OpenLine(held, "IP Socket  TOS is set to Minimize Delay\t\t     [Obsoleted by RFC2474]\n");
  if (tos == 15) OpenLine(held, "IP Socket  TOS is set to Maximize Security\t\t [Obsoleted by RFC2474]\n");

  OpenLine(held, "IP Socket #(%s) is ready. Decoder IP: %s, port %d\n", localAddress ? localAddress : "",
               decoderName ? decoderName : "", port);
  return sock;
}

}  // namespace

int IP_Open_Socket(int k, const char* localAddress, const char* decoderName, int port, sockaddr_in* decoder,
                   sockaddr_in* local, BPF_int_info* raw) {
  return OpenSocket(k, localAddress, decoderName, port, decoder, local, raw, nullptr);
}

int xSendTo(int sock, const void* data, unsigned long len, int flags, const sockaddr* to, unsigned int toLen) {
  was_sent_time_out = timeGetTime();
  if (sock < 0) return -1;
  if (IP_Enable_BPF) {
    // Each path's socket stands for its raw record.
    BPF_int_info* record = sock == IP_Socket.load() ? &bpf_info : sock == IP_Socket2.load() ? &bpf_info2 : nullptr;
    const sockaddr_in* local = record == &bpf_info ? &addrHost : &addrHost2;
    if (!record || record->descriptor < 0 || !to || toLen < sizeof(sockaddr_in)) {
      PrintLogEcho("Wrong BPF handle, %d, bpf0=%d, bpf1=%d \n", sock, bpf_info.descriptor, bpf_info2.descriptor);
      return -1;
    }
    const int refused = record->oversize.load();
    const int n = Ethernet_udp_send(record, local, reinterpret_cast<const sockaddr_in*>(to),
                                    static_cast<const unsigned char*>(data), static_cast<int>(len));
    // A packet longer than the link takes never leaves on it, however often
    // it is offered: it is lost (counted in the record), and the stream
    // goes on with the packets behind it.
    if (n < 0 && record->oversize.load() != refused) return static_cast<int>(len);
    return n;
  }
  if (isTCP) return SendTcpRecord(sock, data, len);
  const ssize_t n = sendto(sock, data, len, flags | MSG_NOSIGNAL, to, toLen);
  if (n == static_cast<ssize_t>(len)) return static_cast<int>(len);
  CountUdpFailure(sock, toLen >= sizeof(sockaddr_in) ? reinterpret_cast<const sockaddr_in*>(to) : nullptr,
                  n < 0 ? errno : EMSGSIZE);
  return -1;
}

int IP_E_Send_Packet(void* packet, int len) {
  const int multiplex = NetworkMultiplex.load();
  const bool twoPaths = IP_Socket2.load() >= 0 || (isTCP && !g_tcpPaths[1].decoderName.empty());
  int result;
  if (!twoPaths || multiplex == 2) {
    result = xSendTo(PathSocket(0), packet, len, 0, reinterpret_cast<const sockaddr*>(&addrDecoder),
                     sizeof addrDecoder);
  } else if (multiplex == 1) {
    const int path = g_alternate;
    g_alternate ^= 1;
    result = path == 0 ? xSendTo(PathSocket(1), packet, len, 0, reinterpret_cast<const sockaddr*>(&addrDecoder2),
                                 sizeof addrDecoder2)
                       : xSendTo(PathSocket(0), packet, len, 0, reinterpret_cast<const sockaddr*>(&addrDecoder),
                                 sizeof addrDecoder);
  } else {
    // Both decoders: the first decoder's send decides. A second path that
    // fails is counted and reported; it never stops the first decoder's
    // stream, and the packet is not repeated for it. Nor is a packet it
    // took repeated when the send thread offers it again because the first
    // decoder's send failed.
    const uint16_t sequence = SequenceOf(packet, len);
    SecondPathTook& took = g_secondPathTook;
    if (took.packet != packet || took.len != len || took.sequence != sequence) {
      took = SecondPathTook{};
      if (xSendTo(PathSocket(1), packet, len, 0, reinterpret_cast<const sockaddr*>(&addrDecoder2),
                  sizeof addrDecoder2) != len)
        CountSecondPathFailure(errno);
      else
        took = SecondPathTook{packet, len, sequence};
    }
    result = xSendTo(PathSocket(0), packet, len, 0, reinterpret_cast<const sockaddr*>(&addrDecoder),
                     sizeof addrDecoder);
    if (result == len) took = SecondPathTook{};
  }
  if (result == len) {
    CriticalSectionLock hold(&cs);
    NetworkBytesInBuffer.fetch_sub(len);
  }
  return result;
}

int IP_E_Send_Packets(void* const* packets, const int* lens, int count) {
  const bool twoPaths = IP_Socket2.load() >= 0 || (isTCP && !g_tcpPaths[1].decoderName.empty());
  if (IP_Enable_BPF || isTCP || (twoPaths && NetworkMultiplex.load() != 2)) {
    int sent = 0;
    while (sent < count && IP_E_Send_Packet(packets[sent], lens[sent]) == lens[sent]) sent++;
    return sent;
  }
  was_sent_time_out = timeGetTime();
  const int sock = PathSocket(0);
  if (sock < 0 || count <= 0) return 0;
  if (count > SEND_BATCH_MAX) count = SEND_BATCH_MAX;
  iovec pieces[SEND_BATCH_MAX];
  mmsghdr messages[SEND_BATCH_MAX];
  for (int i = 0; i < count; i++) {
    pieces[i].iov_base = packets[i];
    pieces[i].iov_len = static_cast<size_t>(lens[i]);
    messages[i] = mmsghdr{};
    messages[i].msg_hdr.msg_name = &addrDecoder;
    messages[i].msg_hdr.msg_namelen = sizeof addrDecoder;
    messages[i].msg_hdr.msg_iov = &pieces[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  // The kernel stops at the first datagram it cannot send and answers the
  // count before it; an error on the very first answers -1.
  const int n = sendmmsg(sock, messages, static_cast<unsigned>(count), MSG_NOSIGNAL);
  // A datagram refused behind others is refused first in the next call,
  // which then answers the error.
  if (n < 0) CountUdpFailure(sock, &addrDecoder, errno);
  int sent = 0;
  long bytes = 0;
  while (sent < n && messages[sent].msg_len == static_cast<unsigned>(lens[sent])) bytes += lens[sent++];
  if (bytes > 0) {
    CriticalSectionLock hold(&cs);
    NetworkBytesInBuffer.fetch_sub(static_cast<int>(bytes));
  }
  return sent;
}

int IP_E_ReceivePacket(void* buffer, sockaddr_in* from, int timeoutMs) {
  const int sock = IP_Socket.load();
  if (sock < 0) {
    Sleep(timeoutMs);
    return 0;
  }
  pollfd wait{sock, POLLIN, 0};
  if (poll(&wait, 1, timeoutMs) <= 0 || !(wait.revents & POLLIN)) return 0;
  socklen_t size = sizeof *from;
  // MSG_TRUNC answers a datagram's whole length: one longer than the read
  // was cut, and a cut request must not be served as if it were whole.
  const ssize_t n = recvfrom(sock, buffer, FEEDBACK_READ_SIZE, MSG_DONTWAIT | MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(from), &size);
  if (n > FEEDBACK_READ_SIZE) {
    FeedbackCounters.truncated.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  return n > 0 ? static_cast<int>(n) : 0;
}

bool AcceptFeedback(unsigned char* data, int len, const sockaddr_in& from) {
  const bool first = IP_Socket.load() >= 0 && from.sin_addr.s_addr == addrDecoder.sin_addr.s_addr;
  const bool second = IP_Socket2.load() >= 0 && from.sin_addr.s_addr == addrDecoder2.sin_addr.s_addr;
  // Each refusal is counted (FeedbackCounters), never logged one by one:
  // a flood of datagrams must not become a flood of log lines.
  if (from.sin_family != AF_INET || (!first && !second)) {
    FeedbackCounters.strangers.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  if (len < 4) return false;
  if (data[0] != PT_RESEND_REQUEST) return true;
  if (len < RESEND_REQUEST_SIZE) {
    FeedbackCounters.shortRequests.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  int count = GetLE_WORD(data + 3);
  if (count > FEEDBACK_MAX_RESEND_COUNT) {
    FeedbackCounters.countsCut.fetch_add(1, std::memory_order_relaxed);
    count = FEEDBACK_MAX_RESEND_COUNT;
    PutLE_WORD(data + 3, static_cast<uint16_t>(count));
  }
  FeedbackBudget& budget = g_feedbackBudget;
  const uint32_t now = timeGetTime();
  if (budget.secondStart == 0 || now - budget.secondStart >= 1000) {
    budget.secondStart = now;
    budget.resends = 0;
  }
  if (budget.resends + count > FEEDBACK_RESENDS_PER_SECOND) {
    FeedbackCounters.overRate.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  budget.resends += count;
  return true;
}

bool ReceiveThreadCpuSeconds(double* seconds) {
  if (!g_receiveClockSet.load()) return false;
  timespec used{};
  if (clock_gettime(g_receiveClock, &used) != 0) return false;
  *seconds = static_cast<double>(used.tv_sec) + used.tv_nsec / 1e9;
  return true;
}

void IP_E_Close() {
  PrintLogEcho("Closing IP sockets\n");
  if (HANDLE receiver = hE_RecievePacketsThread.exchange(nullptr)) {
    E_RecievePacketsThread_Enabled = 0;
    CloseHandle(receiver);  // waits for the thread
    g_receiveClockSet = false;  // its clock ended with it
  }
  E_RecievePacketsThread_Enabled = 0;
  // The resend budget was the ended session's: the next one starts with a
  // whole second's allowance.
  g_feedbackBudget = {};
  // So are the send failures not reported yet.
  g_udpFailures[0] = FailureReport{};
  g_udpFailures[1] = FailureReport{};
  CloseDescriptor(IP_Socket.exchange(-1));
  CloseDescriptor(IP_Socket2.exchange(-1));
  IP_Enable_BPF = 0;
  BFP_close(&bpf_info);
  BFP_close(&bpf_info2);
  g_tcpPaths[0] = {0, "", "", 0, 0};
  g_tcpPaths[1] = {1, "", "", 0, 0};
  PrintLogEcho("IP sockets are closed\n");
}

int SinglePathServices::OpenSinglePath(const NetLayerTarget& target) {
  TargetPort = target.port;
  return IP_E_InitSocket(target.first, target.second, target.port);
}

int SinglePathServices::OpenMultiPath(const NetLayerTarget&) {
  PrintLogEcho("The multi-path transport is not available in this build\n");
  return 0;
}

void SinglePathServices::ClosePaths() { IP_E_Close(); }

const char* SinglePathServices::GetLocalIPAddr(int which) { return ::GetLocalIPAddr(which); }

bool SinglePathServices::OpenMonitor() {
  CloseMonitor();
  char text[512];
  TransportSettings.GetStr("MonitorIP", text);
  monitorAddress_ = ResolveDecoderAddress(text, TargetPort);
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return false;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(sock, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    any.sin_port = htons(65535);
    if (bind(sock, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
      close(sock);
      return false;
    }
  }
  monitor_ = sock;
  return true;
}

int SinglePathServices::SendToMonitor(const unsigned char* data, int len) {
  const int sock = monitor_.load();
  if (sock < 0) return -1;
  const ssize_t n = sendto(sock, data, static_cast<size_t>(len), MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(&monitorAddress_), sizeof monitorAddress_);
  return n < 0 ? -1 : static_cast<int>(n);
}

void SinglePathServices::CloseMonitor() {
  const int sock = monitor_.exchange(-1);
  if (sock >= 0) close(sock);
}
