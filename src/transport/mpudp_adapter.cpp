/*
 * Connects the network layer to the multi-path UDP engine. An opening works out window, time-outs,
 * rate cap and interface filters from the settings and the stream description, starts an engine
 * with them, publishes it in machine and installs the send routine. Each packet then goes through
 * that engine, and a complete send also refreshes the latency estimate and the status text.
 * Closing takes the pointer back and destroys the engine. An opening expects the previous one to
 * be closed, because storing the new pointer deletes nothing. The lock cs guards openings,
 * closings and the status text.
 */
#include "transport/mpudp_adapter.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/log.h"
#include "base/settings.h"
#include "base/system_layer.h"
#include "host/wireless_interfaces.h"
#include "transport/fec/fec.h"
#include "transport/interface_scan.h"
#include "transport/net_layer.h"
#include "transport/net_layer_services.h"
#include "transport/send_thread.h"
#include "transport/transport_settings.h"

// Owns the running engine; null means that multi-path is closed, and the functions below then
// return neutral values.
std::atomic<MPUDP_MACHINE1*> machine{nullptr};
// The settings summary made at each opening; every complete send copies it into EncoderInfoString.
char TempInfoStr[1024];
// Smoothed latency in milliseconds, restarted from 0 at each opening.
std::atomic<int> EstimatedLatency{0};
// The acknowledgement time-out in force, in milliseconds, kept here for the latency formula in
// IP_E_MPUDP_Send_Packet.
std::atomic<int> ACK_TO{0};

namespace {

// The sources tests may replace; read at each opening.
std::mutex g_sourceLock;
std::function<int(std::vector<std::string>*)> g_wifiSource;
InterfaceSource g_interfaceSource;

int ReadWifi(std::vector<std::string>* names) {
  std::function<int(std::vector<std::string>*)> source;
  {
    std::lock_guard<std::mutex> hold(g_sourceLock);
    // Copied so that the source runs without the lock; one that itself called SetWifiSource would
    // otherwise deadlock.
    source = g_wifiSource;
  }
  return source ? source(names) : HostWifiInterfaces(names);
}

}  // namespace

void SetWifiSource(std::function<int(std::vector<std::string>*)> source) {
  std::lock_guard<std::mutex> hold(g_sourceLock);
  g_wifiSource = std::move(source);
}

void SetMultiPathInterfaceSource(InterfaceSource source) {
  std::lock_guard<std::mutex> hold(g_sourceLock);
  g_interfaceSource = std::move(source);
}

// Manual mode passes each stored value through its limits; automatic mode ignores them and derives
// all five from the buffer length. A buffer of 0.25 s gives a window of 125 in [5..200], an
// acknowledgement time-out of 375 ms and a send time-out of 1000 ms. With abnStatus set the buffer
// has no influence: all three windows are 200 and the time-outs 1200 and 2400 ms.
TovrValues ComputeTovrValues(int manual, const TovrValues& stored, float bufferSeconds, int abnStatus) {
  if (manual) {
    TovrValues v{};
    auto within = TransportValueWithin;
    v.cwnd = within("MPUDP_CWND", stored.cwnd, TOVR_WINDOW_MIN, TOVR_WINDOW_MAX);
    v.cwndMin = within("MPUDP_CWND_MIN", stored.cwndMin, TOVR_WINDOW_MIN, TOVR_WINDOW_MAX);
    v.cwndMax = within("MPUDP_CWND_MAX", stored.cwndMax, TOVR_WINDOW_MIN, TOVR_WINDOW_MAX);
    v.ackTimeout = within("MPUDP_ACK_TO", stored.ackTimeout, TOVR_ACK_TIMEOUT_MIN, TOVR_ACK_TIMEOUT_MAX);
    v.sendTimeout = within("MPUDP_SND_TO", stored.sendTimeout, TOVR_SEND_TIMEOUT_MIN, TOVR_SEND_TIMEOUT_MAX);
    return v;
  }
  TovrValues v{};
  v.cwnd = abnStatus ? 200 : static_cast<int>(500.0f * bufferSeconds);
  v.cwnd = std::max(std::min(v.cwnd, 200), 75);
  v.cwndMin = abnStatus ? 200 : 5;
  v.cwndMax = 200;
  v.ackTimeout = abnStatus ? 1500 : static_cast<int>(1500.0f * bufferSeconds);
  v.ackTimeout = std::max(std::min(v.ackTimeout, 1200), 150);
  // Derived after the clamp above, so it lies between 1000 and 2400 ms.
  v.sendTimeout = std::max(2 * v.ackTimeout, 1000);
  return v;
}

// The percentage applied to the target bitrate: 150 percent of 4000 is 6000. The 64-bit product
// cannot overflow, and a result beyond an int is held at INT_MAX. Returns 0, meaning no cap, when
// the share is negative or rounds down to nothing.
int MultiPathRateCap(int maxBitratePercent, int bitrateTarget) {
  const int64_t cap = int64_t{maxBitratePercent} * bitrateTarget / 100;
  if (cap <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(cap, INT_MAX));
}

// Turns the network mode into include and exclude names. A null or unknown mode falls back to
// "ppp". Order matters in both lists, because the opening passes on only the first MPUDP_FILTERS
// entries of each.
InterfaceFilters ChooseInterfaceFilters(const char* mode, const std::vector<std::string>& wifi,
                                        const std::vector<std::string>& intskip, const char* decoderIP2) {
  InterfaceFilters f;
  const std::string m = mode ? mode : "";
  if (m == "WWAN") {
    f.include = {"ppp", "lglte", "wwan"};
  } else if (m == "LAN") {
    f.include = {"en"};
    f.exclude = wifi;
  } else if (m == "WIFI") {
    f.include = wifi;
  } else if (m == "ALL") {
    f.include = {""};
  } else {
    f.include = {"ppp"};
  }
  // The Wi-Fi exclusions of "LAN" and the "intskip" exclusions share the
  // five slots: both apply, the Wi-Fi names first.
  for (const std::string& skip : intskip)
    if (!skip.empty()) f.exclude.push_back(skip);
  static const char* const kSecondPathNames[] = {"en0", "en1", "ppp0", "ppp1", "ppp2", "ppp3"};
  for (const char* name : kSecondPathNames) {
    if (decoderIP2 && std::strcmp(decoderIP2, name) == 0) {
      // DecoderIP2 may hold an interface name instead of an address. Placed at the front, that
      // name keeps its slot even when the Wi-Fi and skip names fill the rest.
      f.exclude.insert(f.exclude.begin(), decoderIP2);
      PrintLogEcho("TOVR: excluded interaface %s", decoderIP2);
    }
  }
  return f;
}

// Opens multi-path sending and returns 1; the second address is ignored. The encoder is asked for
// its description before cs is taken, and without an encoder the description keeps its defaults.
int IP_E_MPUDP_InitSocket(const char* decoder, const char*, int port) {
  NetSend_queue_init();  // takes cs itself
  CNetLayerEncoder* encoder = NetLayerEncoder();
  StreamDescription description;
  if (encoder) encoder->DescribeStream(&description);

  CriticalSectionLock hold(&cs);
  const int manual = TransportSettings.GetInt("ManualTOVR");
  std::snprintf(EncoderInfoString, sizeof EncoderInfoString, "TOVR ENCODER MODE");
  ClearFlowStatistics();
  PrintLogEcho("IP_E_MPUDP_InitSocket (size=%d)\n", static_cast<int>(sizeof(MPUDP_MACHINE1)));
  // Read before the computed values are stored below, so manual mode works from what was set, not
  // from this opening's results.
  TovrValues stored{TransportSettings.GetInt("MPUDP_CWND"), TransportSettings.GetInt("MPUDP_CWND_MIN"),
                    TransportSettings.GetInt("MPUDP_CWND_MAX"), TransportSettings.GetInt("MPUDP_ACK_TO"),
                    TransportSettings.GetInt("MPUDP_SND_TO")};
  EstimatedLatency = 0;
  const TovrValues v = ComputeTovrValues(manual, stored, description.bufferSeconds, description.abnStatus);
  PrintLogEcho(manual ? "---------- MANUAL/DYNAMIC TOVR IS ENABLED ----------------- \n"
                      : "---------- AUTO/DYNAMIC TOVR IS ENABLED ----------------- \n");
  std::snprintf(TempInfoStr, sizeof TempInfoStr, "%s CWND~(~%d[%d..%d])  RTT~( ACT_TO~%d SND_TO~%d)",
                manual ? "MAN.TOVR:" : "AUTO TOVR:", v.cwnd, v.cwndMin, v.cwndMax, v.ackTimeout, v.sendTimeout);
  std::snprintf(EncoderInfoString, sizeof EncoderInfoString, "%s", TempInfoStr);
  PrintLogEcho("MULTI0PATH UDP MPUDP_ACK_TO=%d\n", v.ackTimeout);
  PrintLogEcho("MULTI0PATH UDP MPUDP_CWND=%d\n", v.cwnd);
  PrintLogEcho("MULTI0PATH UDP MPUDP_CWND_MIN=%d\n", v.cwndMin);
  PrintLogEcho("MULTI0PATH UDP MPUDP_CWND_MAX=%d\n", v.cwndMax);
  PrintLogEcho("MULTI0PATH UDP MPUDP_SND_TO=%d\n", v.sendTimeout);
  SetProfInt("MPUDP_ACK_TO", v.ackTimeout);
  SetProfInt("MPUDP_CWND", v.cwnd);
  SetProfInt("MPUDP_SND_TO", v.sendTimeout);

  auto* engine = new MPUDP_MACHINE1();
  {
    std::lock_guard<std::mutex> sources(g_sourceLock);
    if (g_interfaceSource) engine->SetInterfaceSource(g_interfaceSource);
  }
  const sockaddr_in address = ResolveDecoderAddress(decoder, port);
  // Rounded down to a multiple of 16, then less 8: 1450 gives 1440, then 1432.
  int packetSize = (IP_PackSize & ~15) - 8;
  engine->setAntiJamming(TransportSettings.GetInt("AntiJamming"));
  engine->Init(address.sin_addr.s_addr, port);
  // A cap that is not positive would stall the send thread's limiter for
  // good: only a positive one is applied.
  const int cap = MultiPathRateCap(TransportSettings.GetInt("MPUDP_MAX_BRT"), description.bitrateTarget);
  if (cap > 0) engine->setRateCap(cap);
  PrintLogEcho("---------- MPUDP_MAX_BRT %d ----------------- \n", cap);
  PrintLogEcho(engine->antiJamming ? "---------- ANTI-JAMMING IS ENABLED ----------------- \n"
                                   : "---------- ANTI-JAMMING IS disabled ----------------- \n");
  engine->setFeedbackMode(1);
  engine->setAckTimeout(v.ackTimeout);
  ACK_TO = v.ackTimeout;
  engine->setSendTimeout(v.sendTimeout);
  engine->setPacketSize(packetSize);
  engine->codecBitrate = description.bitrate ? description.bitrate : description.bitrateTarget;
  // Only an encoder that has sending switched off gives 0; having no encoder counts as enabled.
  engine->networkSendEnabled = encoder && !encoder->NetworkSendEnabled() ? 0 : 1;

  std::vector<std::string> wifi;
  const int wifiCount = ReadWifi(&wifi);
  std::printf("GetWIFIInterfaces=%d\n", wifiCount);
  // When the Wi-Fi list reports -1 the stored mode is overwritten with "ALL"; this has to precede
  // the read of the mode below.
  if (wifiCount == -1) SetProfStr("NetworkModeInfo", "ALL");
  char mode[512];
  TransportSettings.GetStr("NetworkModeInfo", mode);
  PrintLogEcho("NetworkModeInfo=%s\n", mode);
  std::vector<std::string> intskip;
  static const char* const kSkipKeys[] = {"intskip", "intskip1", "intskip2", "intskip3", "intskip4"};
  for (const char* key : kSkipKeys) {
    char text[512];
    intskip.push_back(TransportSettings.GetStr(key, text));
  }
  char decoder2[512];
  PresetSettings.GetStr("DecoderIP2", decoder2);
  const InterfaceFilters filters = ChooseInterfaceFilters(mode, wifi, intskip, decoder2);
  for (size_t i = 0; i < filters.include.size() && i < MPUDP_FILTERS; i++)
    engine->setFilter(filters.include[i].c_str(), static_cast<int>(i));
  for (size_t i = 0; i < filters.exclude.size() && i < MPUDP_FILTERS; i++)
    engine->setExcludeFilter(filters.exclude[i].c_str(), static_cast<int>(i));

  PrintLogEcho("Setting up MIN JITTER!\n");
  // Restarts the reserve at the window setting; the metadata packet's build afterwards only raises
  // it.
  decoder_MIN_JITTER1 = TransportSettings.GetInt("MPUDP_CWND");
  // The upper limit goes before the lower one, unlike the field order in TovrValues.
  engine->setCwnd(v.cwnd, v.cwndMax, v.cwndMin);
  engine->Start();
  // Published only once configured and started, and before the send routine is installed, so no
  // sender reaches a half-prepared engine.
  machine = engine;
  InstallSendRoutines(IP_E_MPUDP_Send_Packet, nullptr);

  // The encoder is told a smaller size than the engine: from 1432 it gets 1390 with FEC, 1404
  // without.
  if (FEC_P_Enable) packetSize -= 14;
  packetSize -= 28;
  if (encoder) encoder->SetPacketSize(packetSize);
  PrintLogEcho("  Packet size....... %d bytes\n", packetSize);
  return 1;
}

// Sends one packet and returns len on success, or 0 without an engine. Any other engine result is
// handed back at once, leaving NetworkBytesInBuffer and the latency estimate untouched.
int IP_E_MPUDP_Send_Packet(void* packet, int len) {
  MPUDP_MACHINE1* engine = machine;
  if (!engine) return 0;
  const int result = engine->SendPacket(packet, len);
  if (result != len) return result;
  StreamDescription d;
  if (CNetLayerEncoder* encoder = NetLayerEncoder()) encoder->DescribeStream(&d);
  engine->codecBitrate = d.bitrate ? d.bitrate : d.bitrateTarget;
  const int report = engine->ReportLatency(0);
  int L = report;
  if (report < 0) {
    const float B = d.bufferSeconds;
    const double B2 = d.abnStatus == 1 ? 4.0 : B;
    // Stands in while the engine has no latency to report. For a buffer of 1 s it comes to 10 *
    // JITTER2_PERCENT + JITTER_RTT_X * ACK_TO + 2000 ms; abnStatus 1 makes the last term 8000,
    // whatever the buffer.
    L = static_cast<int>(1000.0 * (static_cast<double>(static_cast<float>(JITTER2_PERCENT) * B) / 100 +
                                   static_cast<double>(JITTER_RTT_X) * ACK_TO / 1000 + 2 * B2));
    if (d.baseVideoFPS > 0) {
      // At least four frame times: 160 ms at 25 frames per second. The test above keeps a zero
      // rate out of the division.
      const float frames = 4.0f / d.baseVideoFPS * 1000.0f;
      if (frames > static_cast<float>(L)) L = static_cast<int>(frames);
    }
  }
  {
    CriticalSectionLock hold(&cs);
    // The + 1 avoids dividing by zero before the first video sample.
    std::snprintf(EncoderInfoString, sizeof EncoderInfoString, "Q(%d,%d),FR(%d) HQ(%d),%.900s LE~%d", d.statQuality,
                  d.statQualityA, d.vbufferIndex, 100 * d.videoSamplesHQ / (d.videoSamples + 1), TempInfoStr, L);
    NetworkBytesInBuffer -= len;
  }
  // Seven parts old to one part new, rounded down: from 0, a steady 800 gives 100, then 187, and
  // settles at 793.
  EstimatedLatency = (7 * EstimatedLatency + L) >> 3;
  return len;
}

void IP_E_MPUDP_Close() {
  if (!machine) return;
  PrintLogEcho("IP_E_MPUDP_Close \n");
  {
    CriticalSectionLock hold(&cs);
    // Emptied under cs before the engine is stopped and deleted, so a second close or a wake-up
    // waiting for the lock finds null.
    MPUDP_MACHINE1* engine = machine.exchange(nullptr);
    if (engine) {
      engine->Stop();
      delete engine;
    }
  }
  PrintLogEcho("IP_E_MPUDP_Closed!!!! \n");
}

void IP_E_MPUDP_WAKE_UP() {
  if (!machine) return;
  PrintLogEcho("\n");
  CriticalSectionLock hold(&cs);
  // Read again under cs, since a close may have run after the first test.
  if (MPUDP_MACHINE1* engine = machine) engine->wake_up();
}

// No engine counts as empty.
int IP_E_MPUDP_Is_Buffer_Empty() {
  MPUDP_MACHINE1* engine = machine;
  return engine ? engine->IsEmpty() : 1;
}

int IP_E_MPUDP_GetBytesInBuffer() {
  MPUDP_MACHINE1* engine = machine;
  return engine ? engine->GetBytesWaiting() : 0;
}

int MultiPathServices::OpenMultiPath(const NetLayerTarget& target) {
  TargetPort = target.port;
  return IP_E_MPUDP_InitSocket(target.first, target.second, target.port);
}

void MultiPathServices::ClosePaths() {
  IP_E_MPUDP_Close();
  // Runs after the engine is gone; without an engine the call above does nothing, so this also
  // serves a single-path opening.
  SinglePathServices::ClosePaths();
}

void MultiPathServices::WakeMultiPath() { IP_E_MPUDP_WAKE_UP(); }

bool MultiPathServices::MultiPathEmpty() { return IP_E_MPUDP_Is_Buffer_Empty() != 0; }
