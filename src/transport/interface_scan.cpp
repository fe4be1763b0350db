// The engine's scan thread: keeps one flow per admitted interface, removes
// flows whose interface went or that died, and publishes the flow table.
#include "transport/interface_scan.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/text_utilities.h"
#include "host/net_interfaces.h"

// Once a second, a pass reads the host's IPv4 interfaces, narrows them to candidates through the
// filters, and brings the flow slots into line with them. A pass first reports each flow and drops
// dead ones, then removes flows with no matching candidate, and creates missing flows last, so
// slots freed earlier in the pass can be reused. The engine mutex guards the flow table and is
// released while interfaces are read and while a removed flow is stopped. The statistics arrays
// are parallel: one row index describes one flow in all of them.
char int_stats_name[MPUDP_STATS_ROWS][MPUDP_STATS_TEXT];
char int_stats_ip[MPUDP_STATS_ROWS][MPUDP_STATS_TEXT];
float int_stats_avr_kbps[MPUDP_STATS_ROWS];
int int_stats_rtt_avg[MPUDP_STATS_ROWS];
int int_stats_bytes_sent[MPUDP_STATS_ROWS];
int int_stats_status[MPUDP_STATS_ROWS];
int int_stats_state[MPUDP_STATS_ROWS];
int int_stats_down_times[MPUDP_STATS_ROWS];
int Dummy_Int[MPUDP_STATS_ROWS];

// An empty name marks a row as unused, so the other columns can keep their old values.
void ClearFlowStatistics() {
  for (auto& name : int_stats_name) name[0] = 0;
}

// On failure out is left untouched and false is returned, which callers must tell apart from a
// successful but empty list.
bool HostScanInterfaces(std::vector<ScanInterface>* out) {
  std::vector<HostInterface> list;
  std::string error;
  if (!HostListIPv4Interfaces(&list, &error)) return false;
  out->clear();
  for (const HostInterface& h : list) {
    ScanInterface s;
    s.name = h.name;
    in_addr a{};
    if (inet_pton(AF_INET, h.address.c_str(), &a) != 1) continue;
    s.address = a.s_addr;
    s.hasNetmask = !h.netmask.empty();
    s.hasBroadcastOrPeer = !h.broadcast.empty();
    s.up = h.up;
    out->push_back(s);
  }
  return true;
}

namespace {

// A name shorter than the prefix fails at its terminator. An empty prefix would match every name,
// which is why callers test a filter's first character before calling.
bool StartsWith(const std::string& name, const char* prefix) {
  return std::strncmp(name.c_str(), prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// Fills out in list order and returns the number used, at most MPUDP_MAX_FLOWS; interfaces beyond
// that are dropped.
int ScanCandidates(const std::vector<ScanInterface>& list, const char include[MPUDP_FILTERS][MPUDP_FILTER_SIZE],
                   const char exclude[MPUDP_FILTERS][MPUDP_FILTER_SIZE],
                   const char feedbackFilters[MPUDP_FILTERS][MPUDP_FILTER_SIZE], int antiJamming, int feedbackMode,
                   MpudpCandidate out[MPUDP_MAX_FLOWS]) {
  int count = 0;
  for (const ScanInterface& e : list) {
    if (count >= MPUDP_MAX_FLOWS) break;
    if (!e.hasNetmask || !e.hasBroadcastOrPeer) continue;
    if (e.address == htonl(INADDR_LOOPBACK) || e.address == 0) continue;
    if (StartsWith(e.name, "vmne") || StartsWith(e.name, "vnic")) continue;
    // An empty first include entry admits every interface, whatever the later entries hold.
    // Otherwise one matching prefix is enough: "eth" admits eth0 and eth1.
    bool admitted = include[0][0] == 0;
    for (int i = 0; i < MPUDP_FILTERS && !admitted; i++)
      if (include[i][0] && StartsWith(e.name, include[i])) admitted = true;
    if (!admitted) continue;
    bool refused = false;
    // Exclusion is tested after admission, so an interface matching both lists is refused.
    for (int i = 0; i < MPUDP_FILTERS; i++)
      if (exclude[i][0] && StartsWith(e.name, exclude[i])) refused = true;
    if (refused || !e.up) continue;
    // Names longer than a Linux interface name cannot come from the list;
    // a longer one is not a usable interface.
    if (e.name.size() >= IFNAMSIZ) continue;
    int feedback = 0;
    if (feedbackMode == 2)
      for (int i = 0; i < MPUDP_FILTERS; i++)
        if (feedbackFilters[i][0] && StartsWith(e.name, feedbackFilters[i])) feedback = 1;
    if (!antiJamming) {
      MpudpCandidate& c = out[count++];
      c.address = e.address;
      c.feedback = feedback;
      std::snprintf(c.name, sizeof c.name, "%s", e.name.c_str());
      continue;
    }
    // With anti-jamming on, one interface yields up to eight candidates sharing its address,
    // eth0_A to eth0_H. Only the suffix tells them apart, so flows must be matched by name as well
    // as address.
    for (int k = 0; k < 8 && count < MPUDP_MAX_FLOWS; k++) {
      MpudpCandidate& c = out[count++];
      c.address = e.address;
      c.feedback = feedback;
      std::snprintf(c.name, sizeof c.name, "%s_%c", e.name.c_str(), 'A' + k);
    }
  }
  return count;
}

// Whole percent, rounded down: 5 losses with 99 sent give 500 / 100 = 5. The added 1 keeps the
// division valid before anything is sent.
int64_t FlowLossPercent(int64_t losses, int64_t sent) {
  // In 64 bits: losses x 100 and sent + 1 pass the range of an int long
  // before the counts do. The counts are never negative, so the divisor is
  // at least 1.
  return losses * 100 / (sent + 1);
}

std::string FlowDiagnosticLine(const FlowLineValues& v) {
  // The fallback divisor of 1 avoids dividing by zero. A packet size of 1000 gives P = 384, and
  // with an average RTT of 50 the suggested window is 384 * 50 / 1000 = 19.
  const int P = 384000 / (v.packetSize > 0 ? v.packetSize : 1);
  // The counts are 64-bit: a 32-bit field would wrap after 2 GiB sent.
  char line[512];
  int n = std::snprintf(
      line, sizeof line,
      "flow #%d state=%10s (%c) %16s bytes=%9lld cwnd=%3d avg_rtt=%4d peak_rtt=%4d timeoutcnt=%5lld ( %2.2f) "
      "EchoTabSz=%3d bitrate=%5d Kbps [p/s=%d suggest_cwnd=%d] ",
      v.slot, FlowStateName(v.state), v.fastStart ? 'F' : ' ', DottedAddress(v.address).c_str(),
      static_cast<long long>(v.bytesSent), v.window, v.avgRTT, v.peakRTT, static_cast<long long>(v.totalLosses),
      static_cast<double>(FlowLossPercent(v.totalLosses, v.packetsSent)), v.inFlight, v.kbps, P, P * v.avgRTT / 1000);
  // snprintf returns the length it wanted to write, or a negative value on error. Clamping to
  // 0..511 keeps line + n inside the buffer and leaves at least one byte for the second call.
  n = std::max(0, std::min(n, static_cast<int>(sizeof line) - 1));
  if (v.lastRTT == MPUDP_NO_RTT)
    std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "rtt=N/A");
  else
    std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "rtt=%4d", v.lastRTT);
  return line;
}

void MPUDP_MACHINE::threadScanUpdateFlows() {
  int64_t lastReplacement = MpudpNowMs();
  while (!scanStop) {
    ScanPass(&lastReplacement);
    std::unique_lock<std::mutex> lock(mutex);
    // Set after the first pass even if the interface list could not be read.
    interfacesScanned = 1;
    // scanStop is tested again under the mutex, so a stop requested during the pass skips the
    // wait. A notification on c1 ends the wait early.
    if (!scanStop) c1.wait_for(lock, std::chrono::seconds(1));
  }
}

// Call with lock held; it is held again on return, but the table may have changed in between. The
// slot is emptied before unlocking so nobody finds the flow there while it is being stopped and
// deleted. line is a printf format taking two strings, address then name.
void MPUDP_MACHINE::RemoveFlowUnlocked(std::unique_lock<std::mutex>& lock, int slot, const char* line) {
  MPUDP_flow* f = flows[slot];
  flows[slot] = nullptr;
  lock.unlock();
  f->Stop();
  std::printf(line, DottedAddress(f->interfaceAddress).c_str(), f->interfaceName);
  delete f;
  lock.lock();
}

// The flow enters the table before it is configured, which the held mutex hides from other threads
// that take it. Start comes last, once the settings, id and creation time are in place.
void MPUDP_MACHINE::CreateFlow(int slot, const MpudpCandidate& candidate) {
  // The engine mutex is held.
  auto* f = new MPUDP_flow();
  flows[slot] = f;
  f->interfaceAddress = candidate.address;
  std::snprintf(f->interfaceName, sizeof f->interfaceName, "%s", candidate.name);
  f->engine = this;
  f->setSendTimeout(sendTimeout, 0);
  f->setAckTimeout(ackTimeout, 0);
  f->setPacketSize(packetSize, 0);
  f->cwnd = cwndMin;
  f->cwndMin = cwndMin;
  f->cwndMax = cwndMax;
  f->Init(destinationAddress, destinationPort);
  std::printf("----inited %s:%s\n", DottedAddress(f->interfaceAddress).c_str(), f->interfaceName);
  f->flowId = flowIdCounter;
  // Ids run from 0 to 255 and then start over.
  flowIdCounter = (flowIdCounter + 1) & 0xFF;
  f->creationTime = MpudpNowMs();
  f->feedback = candidate.feedback;
  f->Start();
}

void MPUDP_MACHINE::ScanPass(int64_t* lastReplacement) {
  std::vector<ScanInterface> list;
  InterfaceSource source;
  {
    std::lock_guard<std::mutex> hold(mutex);
    // The source is copied so that it can be called without holding the mutex.
    source = interfaceSource;
  }
  const bool read = source ? source(&list) : HostScanInterfaces(&list);
  // A failed read leaves the flows alone; treating it as an empty list would remove them all.
  if (!read) return;
  MpudpCandidate candidates[MPUDP_MAX_FLOWS];
  std::unique_lock<std::mutex> lock(mutex);
  const int count =
      ScanCandidates(list, includeFilters, excludeFilters, feedbackFilters, antiJamming, feedbackMode, candidates);

  const bool show = networkSendEnabled == 1;
  int row = 0;
  int W = 0;
  for (int slot = 0; slot < MPUDP_MAX_FLOWS; slot++) {
    if (show && slot == 0) std::printf("-------------------\n");
    if (show && slot == MPUDP_MAX_FLOWS - 1) {
      std::printf("Total CWN for ALL =%d max=%d Encoder Latency=%d\n", W, totalCwnd, latencyReport.load());
      std::printf("-------------------\n");
    }
    MPUDP_flow* f = flows[slot];
    if (!f) continue;
    // One consistent picture of the flow, taken under its lock.
    int st, rate, avgRTT, peakRTT, inFlight, lastRTT, fast;
    int64_t totalLosses, packetsSent;
    {
      // Taken inside the engine mutex, so code needing both locks must take the engine's first.
      // The block ends before a dead flow is deleted, since the guard must release the mutex while
      // the flow still exists.
      std::lock_guard<std::mutex> flowHold(f->mutex);
      st = f->state;
      rate = show ? f->getBitrate() : 0;
      avgRTT = f->avgRTT;
      peakRTT = f->peakRTT;
      totalLosses = f->totalLosses;
      packetsSent = f->packetsSent;
      inFlight = f->inFlightCount;
      lastRTT = f->lastRTT;
      fast = f->fastStart;
    }
    // Flows in other states count as a window of 0 in both the row and the total.
    const int window = st == FLOW_READY || st == FLOW_BUSY ? f->cwnd.load() : 0;
    if (show && row < MPUDP_STATS_ROWS) {
      const double bytes = f->totalBytes.load();
      std::snprintf(int_stats_name[row], MPUDP_STATS_TEXT, "%s", f->interfaceName);
      if (antiJamming)
        std::snprintf(int_stats_ip[row], MPUDP_STATS_TEXT, "%s:%3d", DottedAddress(f->interfaceAddress).c_str(),
                      static_cast<int>(static_cast<uint32_t>(f->creationTime) % 512));
      else
        std::snprintf(int_stats_ip[row], MPUDP_STATS_TEXT, "%s", DottedAddress(f->interfaceAddress).c_str());
      int_stats_avr_kbps[row] = static_cast<float>(rate);
      int_stats_rtt_avg[row] = avgRTT;
      // Only the low 16 bits are kept: 70000 bytes show as 4464.
      int_stats_bytes_sent[row] = static_cast<int>(static_cast<int64_t>(bytes) & 0xFFFF);
      int_stats_status[row] = st == FLOW_DEAD ? 2 : (st == FLOW_ECHO || st == FLOW_BUSY) ? 0 : 1;
      int_stats_state[row] = st;
      int_stats_down_times[row] = window;
      if (lastRTT != MPUDP_NO_RTT) Dummy_Int[row] = lastRTT;
      FlowLineValues line;
      line.slot = slot;
      line.state = st;
      line.fastStart = fast != 0;
      line.address = f->interfaceAddress;
      line.bytesSent = static_cast<int64_t>(bytes);
      line.window = window;
      line.avgRTT = avgRTT;
      line.peakRTT = peakRTT;
      line.totalLosses = totalLosses;
      line.packetsSent = packetsSent;
      line.inFlight = inFlight;
      line.kbps = rate;
      line.packetSize = packetSize;
      line.lastRTT = lastRTT;
      std::printf("%s\n", FlowDiagnosticLine(line).c_str());
      row++;
    }
    W += window;
    if (st == FLOW_DEAD) RemoveFlowUnlocked(lock, slot, "----exited DEAD %s:%s\n");
  }
  // Blanks the rows left over from an earlier pass; with the display off, row is still 0 and all
  // are blanked.
  for (int r = row; r < MPUDP_STATS_ROWS; r++) int_stats_name[r][0] = 0;

  // Chosen after dead flows are gone; on equal creation times the lower slot wins.
  int oldest = -1;
  for (int slot = 0; slot < MPUDP_MAX_FLOWS; slot++) {
    if (!flows[slot]) continue;
    if (oldest < 0 || flows[slot]->creationTime < flows[oldest]->creationTime) oldest = slot;
  }
  const int64_t now = MpudpNowMs();
  for (int slot = 0; slot < MPUDP_MAX_FLOWS; slot++) {
    MPUDP_flow* f = flows[slot];
    if (!f) continue;
    bool matches = false;
    for (int c = 0; c < count && !matches; c++)
      matches = candidates[c].address == f->interfaceAddress && std::strcmp(candidates[c].name, f->interfaceName) == 0;
    if (!matches) {
      RemoveFlowUnlocked(lock, slot, "----exited %s:%s\n");
      continue;
    }
    const int64_t age = now - f->creationTime;
    // At most one flow, the oldest, is retired per pass: when over 3 seconds have passed since the
    // last replacement, or when it is over a minute old. Its candidate is then missing from the
    // table, so the loop below starts a fresh flow for it in the same pass.
    if (slot == oldest && antiJamming && (now - *lastReplacement > 3000 || age > 60000)) {
      *lastReplacement = now;
      std::printf("KILLING FLOW ID----------- %d -----------%s (time to live=%lld) \n", slot, f->interfaceName,
                  static_cast<long long>(age));
      RemoveFlowUnlocked(lock, slot, "----exited %s:%s\n");
    }
  }
  for (int c = 0; c < count; c++) {
    bool present = false;
    for (MPUDP_flow* f : flows)
      if (f && f->interfaceAddress == candidates[c].address && std::strcmp(f->interfaceName, candidates[c].name) == 0)
        present = true;
    if (present) continue;
    // Takes the lowest free slot. With none free the candidate is skipped, and a later pass tries
    // again.
    for (int slot = 0; slot < MPUDP_MAX_FLOWS; slot++) {
      if (flows[slot]) continue;
      CreateFlow(slot, candidates[c]);
      break;
    }
  }
}
