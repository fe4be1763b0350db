// The network layer's side of the multi-path (TOVR) transport: turns the
// multi-path settings into window and time-out values, creates and
// configures the one engine, chooses the interfaces it may use, publishes
// the payload size and feeds it every finished transport packet.
#ifndef TRANSPORT_MPUDP_ADAPTER_H
#define TRANSPORT_MPUDP_ADAPTER_H

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "transport/mpudp_engine.h"
#include "transport/single_path_sender.h"

// The engine while the multi-path transport is open, else null. Written by
// the opening and closing under the transport lock cs.
extern std::atomic<MPUDP_MACHINE1*> machine;
extern char TempInfoStr[1024];              // the window summary built on open
extern std::atomic<int> EstimatedLatency;   // ms, smoothed; status only
extern std::atomic<int> ACK_TO;             // ms, chosen on open

struct TovrValues {
  int cwnd, cwndMin, cwndMax, ackTimeout, sendTimeout;
};
// The ranges the engine takes its window and time-out values within. The
// stored values come unchecked from the web panel, the TOVR dialog and the
// negotiation's pass profiles; outside these an ACK time-out of 0 or less
// (or one whose triple overflows) expires every probe as it is sent, a send
// time-out of 0 or less sends a READY flow back to probing at once, and a
// window beyond a flow's in-flight table overflows its doubling. The
// network test's own send time-out (999000 ms) lies within.
constexpr int TOVR_ACK_TIMEOUT_MIN = 10;  // ms
constexpr int TOVR_ACK_TIMEOUT_MAX = 60000;
constexpr int TOVR_SEND_TIMEOUT_MIN = 1;  // ms
constexpr int TOVR_SEND_TIMEOUT_MAX = 1000000;
constexpr int TOVR_WINDOW_MIN = 1;  // packets
constexpr int TOVR_WINDOW_MAX = MPUDP_INFLIGHT_MAX;
// Manual mode takes the stored values within the ranges above (a value
// outside is cut to the nearest end, with a log line); automatic mode
// derives them from the encoder latency bufferSeconds (and abnStatus,
// non-zero while a bitrate negotiation runs), always within.
TovrValues ComputeTovrValues(int manual, const TovrValues& stored, float bufferSeconds, int abnStatus);
// The engine's rate cap in kbit/s for "MPUDP_MAX_BRT" (percent of the
// target bitrate): 0, no cap, when the product is not positive; at most
// INT_MAX however large the setting.
int MultiPathRateCap(int maxBitratePercent, int bitrateTarget);

// The interface filters of a "NetworkModeInfo" value with the Wi-Fi names,
// the "intskip" exclusions and the second decoder address.
struct InterfaceFilters {
  std::vector<std::string> include;  // slot order; at most 5 take effect
  std::vector<std::string> exclude;
};
InterfaceFilters ChooseInterfaceFilters(const char* mode, const std::vector<std::string>& wifi,
                                        const std::vector<std::string>& intskip, const char* decoderIP2);

// Where the adapter reads the Wi-Fi names from (the host by default):
// their count, or -1 when they cannot be known.
void SetWifiSource(std::function<int(std::vector<std::string>*)> source);
// Where new engines read the interface list from (the host by default).
void SetMultiPathInterfaceSource(InterfaceSource source);

int IP_E_MPUDP_InitSocket(const char* decoder, const char* unused, int port);
int IP_E_MPUDP_Send_Packet(void* packet, int len);
void IP_E_MPUDP_Close();
void IP_E_MPUDP_WAKE_UP();
int IP_E_MPUDP_Is_Buffer_Empty();
int IP_E_MPUDP_GetBytesInBuffer();

// The paths service with the multi-path transport: "UseMPUDP" 1 opens it.
class MultiPathServices : public SinglePathServices {
 public:
  bool MultiPathAvailable() override { return true; }
  int OpenMultiPath(const NetLayerTarget& target) override;
  void ClosePaths() override;
  void WakeMultiPath() override;
  bool MultiPathEmpty() override;
};

#endif  // TRANSPORT_MPUDP_ADAPTER_H
