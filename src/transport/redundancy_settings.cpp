#include "transport/redundancy_settings.h"

#include <cstdio>

#include "base/log.h"
#include "base/number_text.h"
#include "base/settings.h"
#include "transport/mpudp_adapter.h"
#include "transport/net_layer.h"
#include "transport/transport_settings.h"

int ABN_VBR = 0;
std::atomic<int> ABN_BITRATE{0};
int NT_MPUDP_CWND = 0;
int st_JITTER_RTT_X = 0;
int st_JITTER2_PERCENT = 0;
int st_ABN_VBR = 0;

namespace {

RedundancyEncoderFigures g_figures;

int PacketSize() { return g_figures.packetSize ? g_figures.packetSize() : 0; }
float FrameRate() { return g_figures.frameRate ? g_figures.frameRate() : 0.0f; }

int Delay(int v, int x, int j) { return RedundancyDelayMs(v, x, j, ACK_TO.load(), FrameRate()); }

// The decoder's reserve sizes in packets for buffer v, multiple x and
// percentage j. Without a packet size there is no packet count to give: the
// first reserve is the window alone and the second none.
void ComputeReserves(int v, int x, int j) {
  const int P = PacketSize();
  const float R = static_cast<float>(ABN_BITRATE.load());
  const float a = static_cast<float>(ACK_TO.load());
  if (P <= 0) {
    NetLayerSetDecoderReserves(NT_MPUDP_CWND, 0);
    return;
  }
  const int perTimeout = static_cast<int>(a * R * 1024.0f * 0.125f / 1000.0f);
  const float vs = static_cast<float>(v) / 1000.0f;
  NetLayerSetDecoderReserves((perTimeout / P) * x + NT_MPUDP_CWND,
                             static_cast<int>(R * vs * 1024.0f * 0.125f * static_cast<float>(j) / 100.0f) / P);
}

void Save(int x, int j, int v) {
  st_JITTER_RTT_X = x;
  st_JITTER2_PERCENT = j;
  st_ABN_VBR = v;
}

// Grows the buffer in 100 ms steps up to limit while the delay stays within
// the target; returns the last buffer that fitted.
int GrowBuffer(int v, int x, int j, int limit, int T) {
  int best = v;
  for (;;) {
    if (Delay(v, x, j) >= T) break;
    best = v;
    Save(x, j, v);
    if (v >= limit) break;
    v += 100;
    ABN_VBR = v;
    if (Delay(v, x, j) > T) break;
  }
  return best;
}

int StepPercent(int j) { return j < 100 ? j + 10 : j; }

void LogTier(const char* prefix, int v, int x, int j) {
  PrintLogEcho("%sTEST REDUNDENCY SETTING delay=%dms: RTTx=%d JITTER2=%d VBR=%dms\n", prefix, Delay(v, x, j), x, j,
               v);
}

}  // namespace

void NetworkTest_SetEncoderFigures(const RedundancyEncoderFigures& figures) { g_figures = figures; }

int RedundancyDelayMs(int bufferMs, int rttX, int percent, int ackMs, float fps) {
  const float vs = static_cast<float>(bufferMs) / 1000.0f;
  const float sum = vs * static_cast<float>(percent) / 100.0f +
                    static_cast<float>(ackMs) * static_cast<float>(rttX) / 1000.0f + vs + vs;
  // Saturated: the search waits for the delay to reach its target, which a
  // delay wrapped below zero never does.
  int ms = SaturatedInt(static_cast<double>(1000.0f * sum));
  if (fps > 0) {
    const float floorMs = 4.0f / fps * 1000.0f;
    if (static_cast<float>(ms) < floorMs) ms = SaturatedInt(static_cast<double>(floorMs));
  }
  return ms;
}

void NetworkTest_SetRedundency(int T) {
  PrintLogEcho("NetworkTest_SetRedundency TargetMs %d ================= \n", T);
  char text[512];
  float storedVbr = 0;
  if (std::sscanf(TransportSettings.GetStr("ABN_VBR", text), "%f", &storedVbr) != 1) storedVbr = 0;
  ABN_VBR = static_cast<int>(storedVbr * 1000.0f);
  JITTER_RTT_X = TransportSettings.GetInt("JITTER_RTT_X");
  JITTER2_PERCENT = TransportSettings.GetInt("JITTER2_PERCENT");
  NT_MPUDP_CWND = TransportSettings.GetInt("MPUDP_CWND");
  ACK_TO = TransportSettings.GetInt("MPUDP_ACK_TO");
  ABN_BITRATE = TransportSettings.GetInt("ABN_BITRATE");
  int x = JITTER_RTT_X = 0;
  int j = JITTER2_PERCENT = 0;

  // Tier 0: half the target as buffer, no reserves.
  int v = T >= 402 ? T / 2 : 200;
  ABN_VBR = v;
  NetLayerSetDecoderReserves(NT_MPUDP_CWND, 0);
  PrintLogEcho("TR0-TEST REDUNDENCY SETTING delay=%dms: RTTx=%d JITTER2=%d VBR=%dms\n",
               RedundancyDelayMs(v, 0, 0, ACK_TO.load(), 0.0f), 0, 0, v);

  // Tier 1: a buffer of up to 400 ms first.
  v = GrowBuffer(v, x, j, 400, T);
  ABN_VBR = v;
  ComputeReserves(v, x, j);
  LogTier("TR1-", v, x, j);

  // Tier 2: the reserves, one more resend multiple (up to 3) and up to 30
  // more percent (up to 100) a step.
  int ax = x;
  int aj = j;
  for (;;) {
    if (Delay(v, x, j) >= T) break;
    Save(x, j, v);
    const int x1 = x <= 2 ? x + 1 : x;
    ax = x;
    aj = j;
    if (Delay(v, x1, j) > T) break;
    const int j1 = StepPercent(j);
    if (Delay(v, x1, j1) > T) break;
    const int j2 = StepPercent(j1);
    if (Delay(v, x1, j2) > T) break;
    const int j3 = StepPercent(j2);
    if ((x > 2 && j >= 100) || Delay(v, x1, j3) > T) break;
    x = x1;
    j = j3;
  }
  x = JITTER_RTT_X = ax;
  j = JITTER2_PERCENT = aj;
  ComputeReserves(v, x, j);
  LogTier("TR2-", v, x, j);

  // Tier 3: the buffer again, up to half the target (3 s at most).
  v = GrowBuffer(v, x, j, T < 6000 ? T / 2 : 3000, T);
  ABN_VBR = v;
  ComputeReserves(v, x, j);
  LogTier("TR3-", v, x, j);

  // Final tier: whatever delay is left goes to the reserves; the step that
  // overshoots is kept.
  for (;;) {
    if (Delay(v, x, j) >= T) break;
    if (x < 6) ++x;
    if (Delay(v, x, j) > T) break;
    j += 10;
    if (Delay(v, x, j) > T) break;
  }
  JITTER_RTT_X = x;
  JITTER2_PERCENT = j;
  Save(x, j, v);
  ComputeReserves(v, x, j);
  LogTier("", v, x, j);

  PrintLogEcho("================= TargetMs : %d\n", T);
  SetProfInt("JITTER_RTT_X", x);
  SetProfInt("JITTER2_PERCENT", j);
  char vbr[32];
  std::snprintf(vbr, sizeof vbr, "%2.2f", static_cast<double>(static_cast<float>(v) / 1000.0f));
  SetProfStr("ABN_VBR", vbr);
  PrintLogEcho("ABN_VBR =%s (%d)\n", vbr, v);
}

int NetworkTest_GetLatency() {
  ComputeReserves(ABN_VBR, JITTER_RTT_X, JITTER2_PERCENT);
  return Delay(ABN_VBR, JITTER_RTT_X, JITTER2_PERCENT);
}

int NetworkTest_push_settings() {
  Save(JITTER_RTT_X, JITTER2_PERCENT, ABN_VBR);
  return ABN_VBR;
}

void NetworkTest_pull_settings() {
  JITTER_RTT_X = st_JITTER_RTT_X;
  JITTER2_PERCENT = st_JITTER2_PERCENT;
  ABN_VBR = st_ABN_VBR;
}
