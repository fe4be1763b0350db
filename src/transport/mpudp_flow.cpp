/*
 * Runs one UDP path with two threads that share a packet slot, an in-flight table and a state.
 * InitInterface, Init and Start are called in that order; Start opens the socket in ECHO and
 * launches both threads. Once a probe is answered in time the sender turns the flow READY, send()
 * fills the slot and makes it BUSY, and the sender makes it READY again when the datagram has
 * gone. Acknowledgements take entries out of the table, which yields the RTT and drives the
 * congestion window. An idle slot or a re-echo request leads back to probing.
 */
#include "transport/mpudp_flow.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/little_endian.h"
#include "host/host_clock.h"
#include "transport/mpudp_engine.h"

namespace {

// Anti-jamming ports, shared by every flow of the process.
std::atomic<int> g_jamPort{MPUDP_JAM_PORT_FIRST};

// Returns the stored port and advances the counter in one atomic step, so two flows opening at
// once get different ports. After 32000 comes 8888 again.
int NextJamPort() {
  int port = g_jamPort.load();
  int next;
  do {
    // A failed exchange reloads port with the current value, so next has to be worked out again on
    // each pass.
    next = port >= MPUDP_JAM_PORT_LAST ? MPUDP_JAM_PORT_FIRST : port + 1;
  } while (!g_jamPort.compare_exchange_weak(port, next));
  return port;
}

// Errors that pass once the kernel has memory or queue space again. The send loops retry on them;
// other errors end the flow.
bool Temporary(int error) { return error == ENOMEM || error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS; }

// Leaves lock empty when the caller already holds m, since locking a std::mutex twice in one
// thread is undefined. The lock object belongs to the calling function, so the mutex stays held to
// the end of that scope.
template <class Lock>
void MaybeLock(std::mutex& m, int locked, Lock& lock) {
  if (!locked) lock = std::unique_lock<std::mutex>(m);
}

// A field read or written under the flow's lock, unless the caller already
// holds it (locked non-zero).
template <class T>
T ReadField(std::mutex& m, int locked, const T& field) {
  std::unique_lock<std::mutex> lock;
  MaybeLock(m, locked, lock);
  // The return value is copied before lock is destroyed, so the read itself is covered.
  return field;
}

template <class T>
void WriteField(std::mutex& m, int locked, T& field, T value) {
  std::unique_lock<std::mutex> lock;
  MaybeLock(m, locked, lock);
  field = value;
}

// Added to the clock's readings; 0 except in tests.
std::atomic<int64_t> g_clockOffsetMs{0};

}  // namespace

void MpudpSetClockOffsetForTesting(int64_t ms) { g_clockOffsetMs = ms; }

int64_t MpudpNowMs() { return static_cast<int64_t>(HostMilliseconds()) + g_clockOffsetMs.load(); }

const char* FlowStateName(int state) {
  switch (state) {
    case FLOW_READY: return "READY";
    case FLOW_DEAD: return "DEAD";
    case FLOW_ECHO: return "ECHO";
    case FLOW_BUSY: return "BUSY";
    default: return "unknown";
  }
}

MPUDP_flow::MPUDP_flow() {
  std::memset(packet, 0, sizeof packet);
  std::memset(rttHistory, 0, sizeof rttHistory);
  for (auto& e : inFlight) e = {0, -1};
}

MPUDP_flow::~MPUDP_flow() { Stop(); }

void MPUDP_flow::InitInterface(uint32_t address, const char* name, MPUDP_MACHINE* owner) {
  interfaceAddress = address;
  std::snprintf(interfaceName, sizeof interfaceName, "%s", name ? name : "");
  engine = owner;
  flowId = -1;
  // The id is the first run of digits in the name: "eth12" gives 12. A name without digits gives
  // 0, an empty name -1.
  for (const char* p = interfaceName; *p; ++p) {
    if (*p >= '0' && *p <= '9') {
      flowId = 0;
      while (*p >= '0' && *p <= '9') flowId = flowId * 10 + (*p++ - '0');
      break;
    }
  }
  if (interfaceName[0] && flowId < 0) flowId = 0;
  periodLosses = periodAcks = periodRttSum = avgRTT = 0;
  totalLosses = packetsSent = 0;
  peakRTT = 0;
  rttIndex = 0;
  std::memset(rttHistory, 0, sizeof rttHistory);
  fastStart = 1;
}

int MPUDP_flow::Init(uint32_t address, int port) {
  // The threads read the destination without the lock, so they have to be joined before it
  // changes.
  Stop();
  destinationAddress = address;
  destinationPort = port;
  return 0;
}

void MPUDP_flow::setState(FLOW_STATE s, int locked) {
  std::unique_lock<std::mutex> lock;
  MaybeLock(mutex, locked, lock);
  state = s;
}
int MPUDP_flow::getState(int locked) {
  std::unique_lock<std::mutex> lock;
  MaybeLock(mutex, locked, lock);
  return state;
}
void MPUDP_flow::setSendTimeout(int ms, int locked) { WriteField(mutex, locked, sendTimeout, ms); }
void MPUDP_flow::setAckTimeout(int ms, int locked) { WriteField(mutex, locked, ackTimeout, ms); }
void MPUDP_flow::setPacketSize(int bytes, int locked) { WriteField(mutex, locked, packetSize, bytes); }
int MPUDP_flow::getSendTimeout(int locked) { return ReadField(mutex, locked, sendTimeout); }
int MPUDP_flow::getAckTimeout(int locked) { return ReadField(mutex, locked, ackTimeout); }
int MPUDP_flow::getPacketSize(int locked) { return ReadField(mutex, locked, packetSize); }
int MPUDP_flow::getRTT(int locked) { return ReadField(mutex, locked, lastRTT); }
int MPUDP_flow::GetAckTableSize(int locked) { return ReadField(mutex, locked, inFlightCount); }

// The caller holds the mutex. Entries dropped here are not counted as losses.
void MPUDP_flow::EmptyInFlight() {
  for (auto& e : inFlight) e.sendTime = -1;
  inFlightCount = 0;
}

void MPUDP_flow::InitEchoTable(int, int locked) {
  std::unique_lock<std::mutex> lock;
  MaybeLock(mutex, locked, lock);
  EmptyInFlight();
}

void MPUDP_flow::InsertInFlight(uint16_t sequence, int64_t now) {
  // A number already in the table keeps its first send time, so its RTT is measured from there.
  for (int i = 0; i < inFlightCount; i++)
    if (inFlight[i].sequence == sequence) return;
  const int window = std::clamp(cwnd.load(), 1, MPUDP_INFLIGHT_MAX);
  if (inFlightCount < window) {
    inFlight[inFlightCount++] = {sequence, now};
    return;
  }
  // Full: the oldest entry makes room within the window and the new one
  // takes its last place. When the window was lowered below the count, the
  // entries beyond it stay in flight: the count does not change.
  std::memmove(&inFlight[0], &inFlight[1], sizeof(MpudpInFlight) * static_cast<size_t>(window - 1));
  // With a window of 5 and 5 entries, entries 1 to 4 have moved to 0 to 3 and the new one goes to
  // 4.
  inFlight[window - 1] = {sequence, now};
}

void MPUDP_flow::AddAckToTable(uint16_t sequence, int64_t sendTime, int locked) {
  std::unique_lock<std::mutex> lock;
  MaybeLock(mutex, locked, lock);
  InsertInFlight(sequence, sendTime);
}

// Closes the gap so that the used entries stay contiguous from 0. The index must be below
// inFlightCount; otherwise the size of the move would wrap to a huge value.
void MPUDP_flow::RemoveInFlight(int index) {
  std::memmove(&inFlight[index], &inFlight[index + 1],
               sizeof(MpudpInFlight) * static_cast<size_t>(inFlightCount - index - 1));
  inFlightCount--;
  inFlight[inFlightCount].sendTime = -1;
}

// Turns the age of the matching entry into an RTT sample. A feedback flow that does not hold the
// number passes it to the first non-feedback flow, where the search ends. The result is 0 whether
// or not the number was found.
int MPUDP_flow::DeleteAckFromTable(uint16_t sequence, int locked) {
  std::unique_lock<std::mutex> lock;
  MaybeLock(mutex, locked, lock);
  for (int i = 0; i < inFlightCount; i++) {
    if (inFlight[i].sequence != sequence) continue;
    const int rtt = static_cast<int>(MpudpNowMs() - inFlight[i].sendTime);
    setRTT(rtt, 1);
    periodAcks++;
    periodRttSum += rtt;
    // Runs after periodAcks is raised, because the update compares that count with twice the
    // window.
    UpdateDynamicCWND(0, 1);
    RemoveInFlight(i);
    // Wakes the probe loop, which sleeps until the table falls below its limit.
    ackCondition.notify_all();
    return 0;
  }
  if (feedback && engine) {
    for (MPUDP_flow* other : engine->flows) {
      if (!other || other->feedback) continue;
      if (other != this) {
        // A lock taken by this call is given up before the other flow's is taken. With locked set,
        // the caller's hold on this flow lasts through the call.
        if (lock.owns_lock()) lock.unlock();
        other->DeleteAckFromTable(sequence, 0);
      }
      break;
    }
  }
  return 0;
}

// An entry expires at three ACK time-outs, 450 ms with the default of 150. No loss is counted here
// and the last RTT stays as it is.
void MPUDP_flow::CleanAckTable(int locked) {
  std::unique_lock<std::mutex> lock;
  MaybeLock(mutex, locked, lock);
  const int64_t now = MpudpNowMs();
  int expired = 0;
  for (int i = 0; i < inFlightCount; i++)
    if (now - inFlight[i].sendTime >= 3 * ackTimeout) expired++;
  if (!expired) return;
  std::memmove(&inFlight[0], &inFlight[expired], sizeof(MpudpInFlight) * static_cast<size_t>(inFlightCount - expired));
  for (int i = inFlightCount - expired; i < inFlightCount; i++) inFlight[i].sendTime = -1;
  inFlightCount -= expired;
}

void MPUDP_flow::DeleteLastEcho(int locked) {
  std::unique_lock<std::mutex> lock;
  MaybeLock(mutex, locked, lock);
  if (inFlightCount > 0) RemoveInFlight(0);
}

void MPUDP_flow::setRTT(int rtt, int locked) {
  std::unique_lock<std::mutex> lock;
  MaybeLock(mutex, locked, lock);
  lastRTT = rtt;
  // A missing answer enters the history as ackTimeout; the marker itself would stand as the peak
  // until 2048 further samples had replaced it. lastRTT does keep the marker, which the probe loop
  // relies on.
  rttHistory[rttIndex] = rtt == MPUDP_NO_RTT ? ackTimeout : rtt;
  rttIndex = (rttIndex + 1) % MPUDP_RTT_HISTORY;
  unsigned peak = 0;
  for (int v : rttHistory) peak = std::max(peak, static_cast<unsigned>(v));
  peakRTT = static_cast<int>(peak);
}

// Caps the window by codec bitrate, within cwndMin and cwndMax. With the default limits of 5 and
// 75, a bitrate of 299 gives 10, 2000 gives 25 and 3000 gives 75. Without an engine the bitrate
// counts as 0.
int MPUDP_flow::GetAdjustedMaxCWND() {
  const int bitrate = engine ? engine->codecBitrate.load() : 0;
  const int tier = bitrate < 300 ? 10 : bitrate < 1000 ? 15 : bitrate < 3000 ? 25 : cwndMax;
  return std::min(std::max(std::min(tier, cwndMax), cwndMin), cwndMax);
}

// Works in periods: once the acknowledgements reach twice the window, the losses of the period
// decide the new window and the counters restart. The wish is then trimmed against the engine's
// total, and last forced into cwndMin to cwndMax.
void MPUDP_flow::UpdateDynamicCWND(int loss, int locked) {
  std::unique_lock<std::mutex> lock;
  MaybeLock(mutex, locked, lock);
  const int cw = cwnd;
  const int mn = cwndMin, mx = cwndMax;
  const int A = GetAdjustedMaxCWND();
  const int T = engine ? engine->totalCwnd : mx;
  const int fs = fastStart;
  bool closePeriod = false;

  if (loss) {
    // A READY flow that gets no acknowledgements never closes its period:
    // the count stops at its largest value instead of overflowing.
    if (periodLosses < INT_MAX) periodLosses++;
    totalLosses++;
  }
  // The window has no room to move, so the period serves just to refresh avgRTT: at a window of 5
  // it closes on the 11th acknowledgement.
  if (cw == mn && cw == A) {
    if (periodAcks > 2 * A) {
      avgRTT = periodAcks ? periodRttSum / periodAcks : 0;
      periodLosses = periodAcks = periodRttSum = 0;
    }
    return;
  }
  int w = cw;
  if (periodAcks >= 2 * cw) {
    const int L = periodLosses;
    if (L <= 2) {
      // Up to two losses still allow growth, doubling in fast start and by one otherwise. With A
      // at 25, fast start takes 5 to 10, 20 and then 25.
      w = cw < A ? std::min(fs ? 2 * cw : cw + 1, A) : cw;
    } else if (L < cw / 3) {
      // avgRTT is still the average of the previous period here; the current one is computed when
      // the period closes below.
      if (L < 2 * mn && avgRTT <= ackTimeout) {
        w = cw;
      } else {
        w = cw > mn ? cw - 1 : cw;
        fastStart = 0;
      }
    } else {
      // Heavy loss drops a window above half the cap to that half. With a window of 20, a cap of
      // 25 and 7 losses, 7 is not below 20 / 3 = 6, so the window becomes 12.
      if (cw > A / 2)
        w = A / 2;
      else
        w = cw > 2 * mn ? cw - 1 : cw;
      fastStart = 0;
    }
    cwnd = w;
    // Share of the engine's total window.
    int S = 0;
    if (engine) {
      for (MPUDP_flow* f : engine->flows) {
        if (!f) continue;
        const int st = f == this ? state.load() : f->state.load();
        // This flow counts with its new window w, the others with their current one. Probing and
        // dead flows take no share.
        if (st == FLOW_READY || st == FLOW_BUSY) S += f == this ? w : f->cwnd.load();
      }
    }
    if (w > cw && S >= T) {
      // Growth is cut by the excess: w = 20 with S = 80 and T = 75 leaves 15.
      cwnd = std::max(w - (S - T), mn);
    } else if (w <= cw && S >= T && w > mn) {
      const MPUDP_flow* last = engine ? engine->flows[MPUDP_MAX_FLOWS - 1] : nullptr;
      const int lastFast = last ? last->fastStart.load() : 0;
      // With the total used up, a flow that is not growing gives up one place when its average RTT
      // exceeds the time-out, or when the flow in the last slot is in fast start and this one is
      // not.
      if (avgRTT > ackTimeout || (lastFast && !fastStart)) cwnd = w - 1;
    }
    closePeriod = true;
  }
  if (closePeriod) {
    avgRTT = periodAcks ? periodRttSum / periodAcks : 0;
    periodLosses = periodAcks = periodRttSum = 0;
  }
  if (cwnd == T) fastStart = 0;
  if (cwnd < mn) {
    std::printf("ERROR CWND MIN: cwnd=%d cwnd_min=%d cwnd_max=%d \n", cwnd.load(), mn, mx);
    cwnd = mn;
  }
  if (cwnd > mx) {
    std::printf("ERROR CWND MAX: cwnd=%d cwnd_min=%d cwnd_max=%d \n", cwnd.load(), mn, mx);
    cwnd = mx;
  }
}

// Recomputes the rate when more than a second has passed and otherwise returns the previous
// result. 1280000 bytes in 2000 ms are 5120000 bits per second, returned as 5000.
int MPUDP_flow::getBitrate() {
  const int64_t now = MpudpNowMs();
  const int64_t elapsed = now - lastRateTime;
  if (elapsed > 1000) {
    const double total = totalBytes.load();
    bitrate = (total - bytesAtLastRate) * 8 * 1000 / static_cast<double>(elapsed);
    bytesAtLastRate = total;
    lastRateTime = now;
  }
  return static_cast<int>(bitrate / 1024);
}

int MPUDP_flow::IsEAGAIN() const { return Temporary(lastErrno) ? 1 : 0; }

int MPUDP_flow::DeleteDataFromTable(uint16_t sequence) {
  if (engine) engine->DeleteDataFromTable(sequence);
  return 0;
}

int MPUDP_flow::OpenSocket() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  linger off{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Binding to the address alone lets the kernel route by destination, so
  // every flow could leave through the same link; the device binding keeps
  // each flow on its own interface. It needs privilege and a real device
  // name: without them the address binding stands alone.
  char device[MPUDP_IFNAME_SIZE];
  std::snprintf(device, sizeof device, "%s", interfaceName);
  const size_t length = std::strlen(device);
  // The anti-jamming suffix is not part of the device name the kernel knows: "eth0_A" is cut to
  // "eth0".
  if (engine && engine->antiJamming && length > 2 && device[length - 2] == '_') device[length - 2] = 0;
  if (device[0]) setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, static_cast<socklen_t>(std::strlen(device)));
  const int port = engine && engine->antiJamming ? NextJamPort() : MPUDP_FLOW_PORT;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // The address is already in network order, so the port alone is converted.
  local.sin_addr.s_addr = interfaceAddress;
  local.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    std::printf("cannot bind\n");
    ::close(fd);
    return -1;
  }
  localPort = port;
  // A send buffer of 0 bytes is taken by the kernel as its smallest size,
  // which keeps queued data (and so latency) on the path low.
  const int zero = 0;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &zero, sizeof zero);
  // These time-outs bound how long a thread can sit in recvfrom or sendto before it looks at its
  // stop flag again.
  timeval second{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
  return fd;
}

// Returns 0 even when the socket cannot be opened; the DEAD state tells the caller. Threads of an
// earlier run must have been joined by Stop first, because assigning to a joinable std::thread
// terminates the process.
int MPUDP_flow::Start() {
  sendStop = 0;
  recvStop = 0;
  totalBytes = 0;
  bitrate = 0;
  bytesAtLastRate = 0;
  lastRateTime = MpudpNowMs();
  const int fd = OpenSocket();
  if (fd < 0) {
    std::lock_guard<std::mutex> hold(mutex);
    state = FLOW_DEAD;
    sendStop = 1;
    recvStop = 1;
    return 0;
  }
  {
    std::lock_guard<std::mutex> hold(mutex);
    socketFd = fd;
    cwnd = cwndMin;
    packetPending = 0;
    reEcho = 0;
    // Has to be set before the threads start: threadLoop reads the state once on entry to decide
    // whether to probe.
    state = FLOW_ECHO;
    EmptyInFlight();
  }
  sendThread = std::thread([this] { threadLoop(); });
  recvThread = std::thread([this] { threadRecvLoop(); });
  return 0;
}

// Does no harm on a flow that is not running. It joins both threads, so it must not be called from
// either of them, nor with the flow's mutex held.
int MPUDP_flow::Stop() {
  const bool running = sendThread.joinable() || recvThread.joinable() || socketFd >= 0;
  if (running) std::printf("MPUDP_flow::Stop() start %d\n", flowId);
  sendStop = 1;
  recvStop = 1;
  {
    std::lock_guard<std::mutex> hold(mutex);
    // Shut down wakes a receive blocked on the socket; the descriptor is
    // closed only after both threads have left it, so it cannot be reused
    // under them.
    if (socketFd >= 0) ::shutdown(socketFd, SHUT_RDWR);
    // The flags were set before the mutex was taken, so a thread that saw them clear under the
    // mutex is already waiting and receives this wake-up.
    sendCondition.notify_all();
    ackCondition.notify_all();
  }
  // The flow's mutex has been released by now, as the lock order demands. A sender in
  // WaitForMetadata sleeps on the engine's condition, not on the flow's.
  if (engine && running) {
    // Never called with the engine mutex held while threads run.
    std::lock_guard<std::mutex> hold(engine->mutex);
    engine->metadataArrived.notify_all();
  }
  if (sendThread.joinable()) sendThread.join();
  if (recvThread.joinable()) recvThread.join();
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (socketFd >= 0) ::close(socketFd);
    socketFd = -1;
  }
  if (running) std::printf("MPUDP_flow::Stop STOPPED %d\n", flowId);
  return 0;
}

int MPUDP_flow::send(const void* data, int len) {
  std::lock_guard<std::mutex> hold(mutex);
  // The 4 bytes held back leave room for the feedback trailer that the send thread may append, so
  // at most 2044 bytes are accepted.
  if (state != FLOW_READY || packetPending || len <= 0 || len > MPUDP_FLOW_BUFFER - 4) return 0;
  std::memcpy(packet, data, static_cast<size_t>(len));
  packetLength = len;
  packetPending = 1;
  // Entered before the sender is woken, so an acknowledgement cannot arrive ahead of its table
  // entry.
  InsertInFlight(static_cast<uint16_t>(GetLE_WORD(packet)), MpudpNowMs());
  sendCondition.notify_all();
  state = FLOW_BUSY;
  return len;
}

// Holds back probing until there is something to probe with: in mode 2 an ordinary flow waits for
// a feedback flow to exist, and in the remaining non-zero modes or on a feedback flow it waits for
// metadata. False means the flow is being stopped.
bool MPUDP_flow::WaitForMetadata() {
  if (!engine || engine->feedbackMode == 0) return true;
  std::unique_lock<std::mutex> lock(engine->mutex);
  for (;;) {
    if (sendStop) return false;
    if (engine->feedbackMode == 2 && !feedback) {
      if (engine->GetFeedBackFlows() > 0) return true;
    } else if (engine->metadataLength > 0) {
      return true;
    }
    // The 100 ms limit makes the conditions and sendStop get checked again even without a
    // notification.
    engine->metadataArrived.wait_for(lock, std::chrono::milliseconds(100));
  }
}

// Builds a probe in out, enters it in the in-flight table and returns its length. The engine's
// mutex and the flow's are taken one after the other, never nested, so the caller must hold
// neither.
int MPUDP_flow::ProbeLength(unsigned char* out) {
  int size;
  {
    std::lock_guard<std::mutex> hold(mutex);
    size = packetSize;
  }
  size = std::clamp(size, MPUDP_HEADER_SIZE, MPUDP_FLOW_BUFFER - 4);
  const int mode = engine ? engine->feedbackMode : 0;
  uint16_t seq = 0;
  int m = 0;
  std::memset(out, 0, MPUDP_FLOW_BUFFER);
  if (engine) {
    std::lock_guard<std::mutex> hold(engine->mutex);
    seq = engine->Seq_no(1);
    if (mode) {
      // Metadata is cut so that header, metadata and trailer fit the buffer.
      m = std::min(engine->metadataLength, MPUDP_FLOW_BUFFER - 4 - MPUDP_HEADER_SIZE);
      std::memcpy(out + MPUDP_HEADER_SIZE, engine->metadata, static_cast<size_t>(m));
    }
  }
  PutLE_WORD(out, seq);
  out[2] = mode ? 1 : 3;
  out[3] = MPUDP_MARK_LONG;
  out[4] = static_cast<unsigned char>(flowId & 0xFF);
  int len = mode ? std::max(size, MPUDP_HEADER_SIZE + m) : size;
  if (mode == 2 && m > 16 - MPUDP_HEADER_SIZE + 1 && out[MPUDP_HEADER_SIZE + 3] == MPUDP_METADATA_TYPE) {
    // The tag replaces the last metadata byte and three bytes follow it: with m = 20 it lands on
    // metadata byte 19, and the final 0 becomes the new last byte.
    unsigned char* end = out + MPUDP_HEADER_SIZE + m - 1;
    end[0] = MPUDP_FEEDBACK_TAG;
    end[1] = 1;
    end[2] = feedback ? 2 : 1;
    end[3] = 0;
    len = std::max(size + 4, 16 + m);
  }
  {
    std::lock_guard<std::mutex> hold(mutex);
    InsertInFlight(seq, MpudpNowMs());
  }
  return std::min(len, MPUDP_FLOW_BUFFER);
}

int MPUDP_flow::SendDatagram(const unsigned char* data, int len) {
  // With sending switched off the full length is reported, so callers carry on as if the datagram
  // had left.
  if (engine && engine->networkSendEnabled != 1) return len;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = destinationAddress;
  to.sin_port = htons(static_cast<uint16_t>(destinationPort));
  const ssize_t n = ::sendto(socketFd, data, static_cast<size_t>(len), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                             sizeof to);
  if (n < 0) {
    // Saved at once, because later library calls such as printf may overwrite errno.
    lastErrno = errno;
    return -1;
  }
  return static_cast<int>(n);
}

// Ends the send thread's work but leaves the socket open and the receive thread running until
// Stop. The caller must not hold the flow's mutex, which is taken here and released before the
// engine is told.
void MPUDP_flow::MarkDead(const char* what, int error, int len, int64_t since) {
  {
    std::lock_guard<std::mutex> hold(mutex);
    state = FLOW_DEAD;
  }
  sendStop = 1;
  std::printf("%s is dead on %s\n", interfaceName, what);
  std::printf("(%s)errno = %d %d %d\n", what, error, len, static_cast<int>(MpudpNowMs() - since));
  if (engine) engine->NotifyFlowChange(false);
}

// Alternates between a probe phase and a data phase until sendStop is set or a send fails for
// good.
void MPUDP_flow::threadLoop() {
  if (engine) engine->IncreasePriority(0);
  bool probing = state == FLOW_ECHO;
  static thread_local unsigned char probe[MPUDP_FLOW_BUFFER];
  int64_t dataStart = MpudpNowMs();
  while (!sendStop) {
    if (probing) {
      {
        std::lock_guard<std::mutex> hold(mutex);
        EmptyInFlight();
        cwnd = cwndMin;
        setRTT(MPUDP_NO_RTT, 1);
      }
      if (!WaitForMetadata()) return;
      for (;;) {
        if (sendStop) return;
        std::unique_lock<std::mutex> lock(mutex);
        // Limits the unanswered probes: one on an ordinary flow, cwndMin on a feedback flow.
        const int E = feedback ? cwndMin : 1;
        while (inFlightCount >= E && !sendStop) {
          // A probe is given up after three ACK time-outs; removing it makes room for the next
          // one.
          const int64_t due = inFlight[0].sendTime + 3 * ackTimeout;
          if (MpudpNowMs() >= due) {
            RemoveInFlight(0);
            setRTT(MPUDP_NO_RTT, 1);
            continue;
          }
          ackCondition.wait_for(lock, std::chrono::milliseconds(due - MpudpNowMs()));
        }
        if (sendStop) return;
        // False on the first pass, since lastRTT holds the marker, so at least one probe goes out.
        // With the default time-out of 150, an answer after 40 ms makes the flow READY, while one
        // after 200 ms leads to another probe.
        if (lastRTT < ackTimeout) {
          const int A = GetAdjustedMaxCWND();
          if (cwnd > A / 2) cwnd = std::min(std::max(A / 2, cwndMin), A);
          // Restarts the history from this one sample; the time-outs noted while probing would
          // otherwise keep the peak high.
          std::memset(rttHistory, 0, sizeof rttHistory);
          rttHistory[0] = lastRTT;
          rttIndex = 1;
          peakRTT = lastRTT;
          EmptyInFlight();
          state = FLOW_READY;
          lock.unlock();
          if (engine) engine->NotifyFlowChange(false);
          break;
        }
        lock.unlock();
        for (;;) {
          // Built inside the retry loop, so each attempt asks the engine for a sequence number
          // again and gets its own send time.
          const int len = ProbeLength(probe);
          {
            std::lock_guard<std::mutex> hold(mutex);
            packetsSent++;
          }
          if (SendDatagram(probe, len) >= 0) break;
          if (Temporary(lastErrno) && !sendStop) continue;
          if (sendStop) return;
          MarkDead("echo", lastErrno, len, dataStart);
          return;
        }
      }
      probing = false;
    }
    // Data loop.
    std::unique_lock<std::mutex> lock(mutex);
    if (!reEcho) {
      // A fixed deadline keeps wake-ups without a packet from prolonging the wait.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(sendTimeout);
      while (!packetPending && !reEcho && !sendStop) {
        if (sendCondition.wait_until(lock, deadline) == std::cv_status::timeout) break;
      }
    }
    if (sendStop) return;
    // packetPending is tested again, so a packet that came in just at the time-out is still sent.
    // On a re-echo request a waiting packet is dropped from the slot and the table is emptied.
    if (reEcho || !packetPending) {
      packetPending = 0;
      reEcho = 0;
      state = FLOW_ECHO;
      EmptyInFlight();
      setRTT(MPUDP_NO_RTT, 1);
      probing = true;
      continue;
    }
    // The slot is free but the state is still BUSY, which makes send() refuse. That keeps the
    // buffer unchanged while it is edited and sent without the lock.
    packetPending = 0;
    int len = packetLength;
    lock.unlock();
    if (engine && engine->feedbackMode == 2) {
      const int header = getMPUDPHeaderSize(packet);
      // The first test keeps the type byte inside the packet, the last keeps the longer packet
      // inside the buffer.
      if (len > header + 3 && packet[header + 3] == MPUDP_METADATA_TYPE && len + 4 <= MPUDP_FLOW_BUFFER) {
        unsigned char* end = packet + len - 1;
        end[0] = MPUDP_FEEDBACK_TAG;
        end[1] = 1;
        end[2] = 1;
        end[3] = 0;
        // The length grows by 4, one byte beyond the new terminator: it is
        // 0, not what an earlier packet left in the buffer.
        end[4] = 0;
        len += 4;
      }
    }
    packet[2] = 1;
    dataStart = MpudpNowMs();
    for (;;) {
      if (SendDatagram(packet, len) >= 0) break;
      if (Temporary(lastErrno) && !sendStop) continue;
      if (sendStop) return;
      MarkDead("data", lastErrno, len, dataStart);
      return;
    }
    {
      std::lock_guard<std::mutex> hold(mutex);
      packetsSent++;
      totalBytes = totalBytes.load() + len;
      state = FLOW_READY;
    }
    // Called after the lock is released. The calls passing false are made without the engine's
    // mutex, while HandleAck passes true with it held.
    if (engine) engine->NotifyFlowChange(false);
  }
}

void MPUDP_flow::HandleAck(const unsigned char* data, int len) {
  // Both locks are held: the engine's, then this flow's.
  const int mode = engine ? engine->feedbackMode : 0;
  // The same short datagram is taken as an ordinary acknowledgement while the flow is still
  // probing, so it can complete the probe.
  if (mode && len <= MPUDP_REECHO_MAX_LENGTH && len >= 3 && data[2] == 1 && state != FLOW_ECHO) {
    reEcho = 1;
    sendCondition.notify_all();
    return;
  }
  // The sender is about to empty the table, so acknowledgements are ignored until it has taken up
  // the request.
  if (reEcho) {
    sendCondition.notify_all();
    return;
  }
  const uint16_t first = static_cast<uint16_t>(GetLE_WORD(data));
  DeleteAckFromTable(first, 1);
  if (len >= 8 && engine) {
    // Half the RTT, capped at the ACK time-out, is reported as a negative number: 40 ms gives -20,
    // and the no-measurement marker gives -75 with the default time-out.
    const int r = std::min(lastRTT, ackTimeout) >> 1;
    if (r) engine->latencyReport = -r;
  }
  if (len >= 9) {
    // Only the numbers the datagram really holds are taken.
    const int held = (len - 9) / 2;
    // A 14-byte datagram whose count byte says 4 has room for two numbers, so two are read.
    const int n = std::min(static_cast<int>(data[8]), held);
    for (int i = 0; i < n; i++) {
      const uint16_t seq = static_cast<uint16_t>(GetLE_WORD(data + 9 + 2 * i));
      DeleteAckFromTable(seq, 1);
      if (engine) engine->DeleteDataFromTable(seq);
    }
  }
  if (engine) engine->DeleteDataFromTable(first);
  if (engine) engine->NotifyFlowChange(true);
}

void MPUDP_flow::threadRecvLoop() {
  if (engine) engine->IncreasePriority(1);
  unsigned char data[MPUDP_ACK_MAX];
  while (!recvStop) {
    const int fd = socketFd;
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = ::recvfrom(fd, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    // A time-out, an error or the shutdown by Stop ends up here, and the loop condition then
    // checks recvStop.
    if (n <= 0) continue;
    // Acknowledgements count only from the decoder this flow talks to.
    if (from.sin_family != AF_INET || from.sin_addr.s_addr != destinationAddress ||
        ntohs(from.sin_port) != destinationPort) {
      foreignAcks++;
      continue;
    }
    if (n < 2) {
      shortAcks++;
      continue;
    }
    if (engine) {
      // The engine's mutex comes first because HandleAck also works on the engine's tables; taking
      // it from inside would reverse the lock order.
      std::lock_guard<std::mutex> engineHold(engine->mutex);
      std::lock_guard<std::mutex> hold(mutex);
      HandleAck(data, static_cast<int>(n));
    } else {
      std::lock_guard<std::mutex> hold(mutex);
      HandleAck(data, static_cast<int>(n));
    }
  }
  std::printf("threadRecvLoop completed id=%d\n", flowId);
}
