// The flow table the user interface reads: one row per multi-path flow,
// written by the engine's interface scan about once a second (an empty
// name ends the table). Written without a lock; readers take it as status.
#ifndef TRANSPORT_INTERFACE_SCAN_H
#define TRANSPORT_INTERFACE_SCAN_H

#include <cstdint>
#include <string>
#include <vector>

#include "transport/mpudp_engine.h"

constexpr int MPUDP_STATS_ROWS = 102;
constexpr int MPUDP_STATS_TEXT = 256;

extern char int_stats_name[MPUDP_STATS_ROWS][MPUDP_STATS_TEXT];
extern char int_stats_ip[MPUDP_STATS_ROWS][MPUDP_STATS_TEXT];
extern float int_stats_avr_kbps[MPUDP_STATS_ROWS];
extern int int_stats_rtt_avg[MPUDP_STATS_ROWS];
extern int int_stats_bytes_sent[MPUDP_STATS_ROWS];
extern int int_stats_status[MPUDP_STATS_ROWS];
extern int int_stats_state[MPUDP_STATS_ROWS];
extern int int_stats_down_times[MPUDP_STATS_ROWS];
extern int Dummy_Int[MPUDP_STATS_ROWS];

// Empties every row's name (the adapter does at each opening).
void ClearFlowStatistics();

// The share of a flow's packets lost, in whole percent (integer division),
// as the flow table line prints it.
int64_t FlowLossPercent(int64_t losses, int64_t sent);

// One flow's line of the scan's diagnostic table (without the line end).
struct FlowLineValues {
  int slot = 0;
  int state = 0;
  bool fastStart = false;
  uint32_t address = 0;  // network order
  int64_t bytesSent = 0;
  int window = 0;
  int avgRTT = 0;
  int peakRTT = 0;
  int64_t totalLosses = 0;
  int64_t packetsSent = 0;
  int inFlight = 0;
  int kbps = 0;
  int packetSize = 0;
  int lastRTT = 0;  // MPUDP_NO_RTT when there is no valid measurement
};
std::string FlowDiagnosticLine(const FlowLineValues& v);

// The host's IPv4 interfaces as the scan reads them.
bool HostScanInterfaces(std::vector<ScanInterface>* out);

#endif  // TRANSPORT_INTERFACE_SCAN_H
