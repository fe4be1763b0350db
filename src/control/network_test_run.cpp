// The network test (negotiation type 1): three timed stages through the
// multi-path engine that measure the round trip at low load, the
// throughput at the highest bitrate and then confirm it, and derive the
// engine's window and time-outs, the target bitrate and the redundancy for
// the target delay. A failed or stopped test puts back every setting it
// remembered.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "base/log.h"
#include "base/setting_defaults.h"
#include "base/settings.h"
#include "base/system_layer.h"
#include "control/bitrate_negotiation.h"
#include "control/control_settings.h"
#include "control/encoder_restart.h"
#include "control/encoder_settings.h"
#include "control/model_setup.h"
#include "control/negotiation_restore.h"
#include "control/stream_commands.h"
#include "pipeline/capture_ring.h"
#include "transport/bandwidth_test_client.h"
#include "transport/net_layer.h"
#include "transport/network_test.h"
#include "transport/redundancy_settings.h"
#include "transport/send_thread.h"
#include "transport/transport_settings.h"

namespace {

// Repetitions and seconds per repetition of stages 0..4; 0 repetitions end
// the list.
const int ABN_STAGES_REPS[5] = {0, 1, 2, 2, 0};
const int ABN_STAGES_REPS_DUAR[5] = {0, 35, 35, 35, 0};
constexpr int sleep_c = 300;
constexpr int min_seconds_bitrate = 25;
constexpr int kBitrateSamples = min_seconds_bitrate * 1000 / sleep_c;  // 83

int ABN_STAGE = 0;
int ABN_REPEAT = 0;
uint32_t abn_stage_finish_time = 0;
uint32_t abn_rep_start_time = 0;
uint32_t abn_rep_finish_time = 0;

class StageClock {
 public:
  explicit StageClock(NegotiationHost& host) : host_(host) {}

  void UpdateTimeLeft() {
    const uint32_t now = host_.NowMs();
    int64_t rest = 0;
    for (int s = ABN_STAGE + 1; s < 5 && ABN_STAGES_REPS[s] != 0; ++s)
      rest += static_cast<int64_t>(ABN_STAGES_REPS[s]) * ABN_STAGES_REPS_DUAR[s] * 1000;
    const int64_t remaining = static_cast<int32_t>(abn_stage_finish_time - now) + rest;
    abn_finish_time = now + static_cast<uint32_t>(remaining);
    SetProfInt("ABN_ESTDUARTION", static_cast<int>((abn_finish_time.load() - abn_start_time.load()) / 1000));
    ABN_TIME_LEFT = static_cast<int>(remaining / 1000);
  }
  void NextRep() {
    abn_rep_start_time = host_.NowMs();
    abn_rep_finish_time = abn_rep_start_time + static_cast<uint32_t>(ABN_STAGES_REPS_DUAR[ABN_STAGE]) * 1000;
    UpdateTimeLeft();
  }
  void NextStage() {
    ABN_STAGE += 1;
    std::printf("starting ABN STAGE#%d\n", ABN_STAGE);
    ABN_STATUS = ABN_STAGE * 10000;
    host_.UpdateWindow();
    LastRestartTime = static_cast<uint32_t>(GetTime32());
    const int stage = std::min(ABN_STAGE, 4);
    abn_stage_finish_time =
        host_.NowMs() + static_cast<uint32_t>(ABN_STAGES_REPS[stage] * ABN_STAGES_REPS_DUAR[stage]) * 1000;
    ABN_REPEAT = ABN_STAGES_REPS[stage] + 1;
    NextRep();
  }
  // 1 when the stage's time is over.
  int CheckRep() {
    UpdateTimeLeft();
    const uint32_t now = host_.NowMs();
    if (static_cast<int32_t>(abn_stage_finish_time - now) < 0) return 1;
    std::printf("STAGE#%d,%d --------------- rep sec left=%d stage_left=%d\n", ABN_STAGE, ABN_REPEAT,
                static_cast<int32_t>(abn_rep_finish_time - now) / 1000,
                static_cast<int32_t>(abn_stage_finish_time - now) / 1000);
    return 0;
  }

 private:
  NegotiationHost& host_;
};

void WriteEngine(int cwnd, int ack, int window) {
  SetProfInt("MPUDP_CWND", cwnd);
  SetProfInt("MPUDP_ACK_TO", ack);
  SetProfInt("MPUDP_CWND_MIN", window);
  SetProfInt("MPUDP_CWND_MAX", window);
  SetProfInt("MPUDP_SND_TO", std::max(2 * ack, 1000));
}

void SetStatusRtt(int rtt) { ABN_STATUS = ABN_STAGE * 10000 + rtt % 10000; }

// A mean of counted samples, truncated to an integer.
struct RunningMean {
  int64_t sum = 0;
  int count = 0;
  int Add(int value) {
    sum += value;
    ++count;
    return static_cast<int>(sum / count);
  }
};

// In every sampling loop the first scan that finds a round trip is left
// out; Counts tells whether this scan's sample is taken.
class CountedScans {
 public:
  bool Counts(bool found) {
    if (!found) return false;
    if (first_) {
      first_ = false;
      return false;
    }
    return true;
  }

 private:
  bool first_ = true;
};

// A counted sample of the throughput and confirmation stages: the scan's
// round trip and the send thread's bitrate join their means, which the
// window and the status show.
void CountSample(int minimum, float stat, RunningMean& rtt, RunningMean& bitrate, int* meanRtt, int* meanBitrate) {
  *meanRtt = rtt.Add(minimum);
  *meanBitrate = bitrate.Add(static_cast<int>(stat));
  ABN_BITRATE = *meanBitrate;
  SetStatusRtt(*meanRtt);
}

// A test that measured nothing has nothing to write: it fails, and the
// caller puts the remembered settings back.
int NothingMeasured(const char* what) {
  PrintLogEcho("ABN failed, the network test measured no %s to the decoder\n", what);
  return 0;
}

// The three stages; 0 when cancelled or when nothing was measured.
int NetworkTestSafe(NegotiationHost& host) {
  StageClock clock(host);
  ABN_IN_POROGRESS = 1;
  ABN_STOP = 0;
  ABN_TIME_LEFT = 0;
  ABN_BITRATE = 0;
  ABN_PASS_TOTAL = -1;
  ABN_PASS_CURRENT = 0;

  host.PauseEncoding();
  host.CloseEncoder();
  host.RefreshInput();
  host.ApplyDownconvert(ControlSettings.GetInt("SDOnly"));
  host.RefreshInput();

  SetTargetBitrate(64);
  ABN_MAX_DELAY = -1;
  ABN_MIN_BITRATE = -1;
  EnableStuffing = 1;
  SetProfInt("EnableStuffing", 1);
  SetProfInt("resolution", 3);
  SetProfInt("codecRecycleIntraBlock", 1);
  SetProfInt("codecHalfFrameRate", 0);
  SetProfInt("codecPreferQuality", 0);
  SetProfInt("AudioCodec", 2);
  SetProfInt("SoundChannels", 1);
  SetProfInt("Lowbitrate", 0);
  SetProfInt("JITTER_RTT_X", 0);
  SetProfInt("JITTER2_PERCENT", 0);
  SetBufferSize(0.2f);
  SetProfInt("MPUDP_MAX_BRT", 0);
  SetProfInt("MPUDP_CWND", 400);
  SetProfInt("MPUDP_ACK_TO", 3000);
  SetProfInt("MPUDP_CWND_MIN", 75);
  SetProfInt("MPUDP_CWND_MAX", 45);
  SetProfInt("MPUDP_SND_TO", 999000);
  SetProfInt("ManualTOVR", 1);

  abn_start_time = host.NowMs();
  ABN_STAGE = 0;
  clock.NextStage();
  host.RestartForRepetition();
  ABN_REPEAT -= 1;
  clock.NextRep();

  auto cancelled = [] {
    if (ABN_STOP.load() != 2) return false;
    PrintLogEcho("- ABN CANCEL, restoring TOVR SETTINGS");
    return true;
  };

  // Stage 1: the round trip at 64 kbit/s. Its mean goes on in stage 2.
  RunningMean rtt;
  int r = 0;
  CountedScans stage1Scans;
  while (ABN_STOP.load() == 0 && clock.CheckRep() == 0) {
    bool found = false;
    const int minimum = NetworkTestMinRtt(&found);
    if (stage1Scans.Counts(found)) {
      r = rtt.Add(minimum);
      SetStatusRtt(r);
    }
    if (rtt.count > 10) break;
    host.Sleep(sleep_c);
    std::printf("STAGE#1: Suggested RTT=%d iter_min_rtt=%d rttcount=%d found=%d\n", r, minimum, rtt.count, found);
    if (cancelled()) return 0;
  }
  std::printf("====Found min_rtt= %d\n", r);
  // No round trip came back (the decoder is off, unreachable or at another
  // address): the later stages would plan with 0 ms and measure nothing.
  if (rtt.count == 0) return NothingMeasured("round trip");
  const int mx = TransportSettings.GetInt("MaxBitrate");
  std::printf("====ADJUSTED min_rtt= %d\n", Adjust_rtt(r));
  const NetworkTestStage1 one = NetworkTestAfterStage1(r, mx);
  const int a = one.ackMs;
  int w = one.window;
  SetProfInt("MPUDP_MAX_BRT", 100);
  clock.NextStage();

  // Stage 2: the throughput.
  int target = mx;
  int best = 0;
  bool firstRep = true;
  const int a1 = std::max(a, 1200);
  int b2 = 0;
  int t2 = a;
  bool stageEnded = false;
  while (ABN_REPEAT-- != 0) {
    const int ack = firstRep ? a1 : a;
    SetProfInt("MPUDP_CWND", 2 * w);
    SetProfInt("MPUDP_ACK_TO", ack);
    SetProfInt("MPUDP_CWND_MIN", w);
    SetProfInt("MPUDP_CWND_MAX", w);
    SetProfInt("ABN_BITRATE", 0);
    SetProfInt("MPUDP_SND_TO", std::max(2 * ack, 1000));
    SetTargetBitrate(target);
    clock.NextRep();
    host.RestartForRepetition();
    ABN_BITRATE = 0;
    uint32_t t0 = host.NowMs();
    int repRtt = ack;
    RunningMean bitrate;
    int b = 0;
    CountedScans scans;
    while (ABN_STOP.load() == 0 && clock.CheckRep() == 0) {
      bool found = false;
      const int minimum = NetworkTestMinRtt(&found);
      const float stat = host.StatBitrate();
      if (scans.Counts(found) && stat > 0) CountSample(minimum, stat, rtt, bitrate, &repRtt, &b);
      if (bitrate.count > kBitrateSamples) break;
      host.Sleep(sleep_c);
      if (bitrate.count == 0 && host.NowMs() - t0 > 6000) {
        const int lowered = SetTargetBitrate(GetTargetBitrate() / 2);
        std::printf("TargetBitrate dropped to %d\n", std::max(lowered, 32));
        t0 = host.NowMs();
      }
      std::printf("Traget Bitraye= %d Suggested Bitrate=%d codecStatBitrate=%d [%d / %d]\n", GetTargetBitrate(), b,
                  static_cast<int>(stat), bitrate.count, kBitrateSamples);
      if (cancelled()) return 0;
    }
    std::printf("====OLD min_rtt= %d\n", a);
    std::printf("====high b/w min_rtt (ignored!)= %d\n", repRtt);
    b = std::min(b, mx);
    if (b < best) {
      b2 = best;
      t2 = repRtt;
      stageEnded = true;
      break;
    }
    int bestNext = firstRep ? best : std::max(best, b);
    if (repRtt >= a + 200 && repRtt <= static_cast<int>(a * 1.3 + 30)) {
      b2 = bestNext != 0 ? bestNext : b;
      t2 = repRtt;
      stageEnded = true;
      break;
    }
    std::printf("====ATTENTION BIG INCREASE!: old_min_rtt = %d min_rtt = %d\n", a, repRtt);
    const float f = std::min(0.8f, repRtt > 0 ? static_cast<float>(a) / static_cast<float>(repRtt) : 0.8f);
    int next;
    if (firstRep) {
      next = repRtt > a + 100 ? static_cast<int>(b * 0.9) : b;
    } else if (repRtt > a + 150 && repRtt > 500) {
      next = static_cast<int>(b * 0.7);
    } else if (repRtt > a + 100) {
      next = static_cast<int>(b * 0.9);
    } else {
      next = static_cast<int>(b * 1.1);
    }
    if (bestNext == 0) bestNext = next;
    const int oldWindow = w;
    w = static_cast<int>(static_cast<float>(w) * f);
    std::printf("ADJUSTED suggested_bitrate=%d old_suggested_bitrate=%d  max_suggested_bitrate=%d\n\n", next, target,
                bestNext);
    std::printf("ADJUSTED suggested_cwnd=%d old_suggested_cwnde=%d \n\n", w, oldWindow);
    target = next;
    best = bestNext;
    firstRep = false;
  }
  if (!stageEnded) {
    b2 = best != 0 ? best : target;
    t2 = a;
  }
  w = std::max(NetworkTestWindow(b2, t2), 5);
  b2 = std::min(b2, mx);
  std::printf("STAGE#2====suggested_cwnd=%d,min_rtt=%d, suggested_bitrate=%d\n", w, t2, b2);
  WriteEngine(2 * w, t2, w);
  SetTargetBitrate(b2);
  clock.NextStage();

  // Stage 3: confirmation.
  int s = b2;
  int finalBitrate = b2;
  int oldRtt = t2;
  int oldWindow = w;
  int window = w;
  int a3 = t2;
  int consistent = 0;  // of the latest scan that found a round trip; widens the final window
  while (ABN_REPEAT-- != 0) {
    ABN_BITRATE = 0;
    clock.NextRep();
    host.RestartForRepetition();
    // Unlike stage 2, each repetition's round-trip mean starts afresh.
    RunningMean repRttMean;
    int repRtt = 0;
    RunningMean bitrate;
    int b = 0;
    CountedScans scans;
    while (ABN_STOP.load() == 0 && clock.CheckRep() == 0) {
      bool found = false;
      int rows = 0;
      const int minimum = NetworkTestMinRtt(&found, &rows);
      const float stat = host.StatBitrate();
      if (found) consistent = rows;
      if (scans.Counts(found)) CountSample(minimum, stat, repRttMean, bitrate, &repRtt, &b);
      if (bitrate.count > kBitrateSamples) break;
      host.Sleep(sleep_c);
      std::printf("Final Suggested RTT=%d iter_min_rtt=%d ", repRtt, minimum);
      std::printf("Final Bitrate=%d codecStatBitrate=%d\n", b, static_cast<int>(stat));
      if (cancelled()) return 0;
    }
    std::printf("====OLD min_rtt= %d\n", oldRtt);
    std::printf("====Found min_rtt= %d\n", repRtt);
    // A repetition that found no round trip (the path was lost) keeps the
    // one in force, stage 2's or the previous repetition's, rather than
    // planning with the 50 ms of no round trip.
    if (repRttMean.count > 0) a3 = Adjust_rtt(repRtt);
    std::printf("====ADJUSTED min_rtt= %d\n", a3);
    std::printf("====old_suggested_cwnd = %d\n", oldWindow);
    int w3 = NetworkTestWindow(b, a3);
    if (w3 < 5) {
      std::printf("====ATTENTION: suggested_cwnd = %d\n", w3);
      w3 = 5;
    }
    std::printf("====suggested_cwnd = %d\n", w3);
    std::printf("====old_suggested_bitrate = %d  suggested_bitrate=%d\n", s, b);
    if (w3 > 399 || b >= s / 1.1) {
      std::printf("OK: ABN_REPEAT=%d set CWN to new =%d\n", ABN_REPEAT, w3);
      window = w3;
      s = b;
      break;
    }
    if (oldRtt + 100 < a3) finalBitrate = b;
    const int oldS = s;
    s = (b + s) / 2;
    const int wide = std::min(static_cast<int>(std::max(w3, oldWindow) * 1.5), 400);
    std::printf("====ATTENTION: old_suggested_bitrate = %d  suggested_bitrate=%d\n", oldS, s);
    std::printf("====old_suggested_cwnd = %d  suggested_cwnd=%d\n", oldWindow, wide);
    std::printf("ABN_REPEAT=%d\n", ABN_REPEAT);
    WriteEngine(2 * wide, a3, wide);
    SetTargetBitrate(s);
    if (ABN_REPEAT == 0) {
      // The last repetition's window stays the one in force during it.
      window = oldWindow;
      break;
    }
    oldRtt = a3;
    oldWindow = wide;
    window = wide;
  }

  // Final settings.
  if (oldRtt + 100 < a3)
    finalBitrate = std::max(s, std::min(finalBitrate, static_cast<int>(1.5 * s)));
  finalBitrate = std::min(finalBitrate, mx);
  std::printf("STAGE#3 RESET suggested_cwnd=%d suggested_bitrate=%d min_rtt]=%d int_count=%d\n", window, finalBitrate,
              a3, consistent);
  if (finalBitrate < 1) return NothingMeasured("bitrate");
  clock.NextStage();
  const int cwnd = window * (consistent >= 6 ? 3 : consistent >= 2 ? 2 : 1);
  WriteEngine(cwnd, a3, window);
  SetTargetBitrate(finalBitrate);
  ABN_BITRATE = finalBitrate;
  ABN_VBR = 500;
  SetProfInt("ABN_BITRATE", finalBitrate);
  SetProfStr("ABN_VBR", "0.5");
  host.UpdateWindow();
  // The search rewrites the reserves the multi-path send path and the
  // metadata read: the test's stream ends first.
  host.StopStreamInternal();
  // Held to the dialog's range: the search's delays are ints, and a target
  // beyond them would never be reached.
  NetworkTest_SetRedundency(
      std::clamp(ShellSettings.GetInt("NetworkTestMaxMs"), kNetworkTestMaxMsLowest, kNetworkTestMaxMsHighest));
  ABN_STATUS = 0;
  ABN_IN_POROGRESS = 0;
  host.UpdateWindow();
  return ABN_STOP.load() != 2 ? 1 : 0;
}

}  // namespace

int NetworkTest() {
  NegotiationHost& host = NegotiationHostOf();
  // The sixteen settings a failed or stopped test puts back.
  RememberedSettings kept;
  kept.Take();

  // The setting only: a single-path stream may still be open, and the live
  // switch belongs to the layer's opening, which the test's first restart
  // does.
  SetProfInt("UseMPUDP", 1);
  int ok = NetworkTestSafe(host);
  // After a success the stream is closed already; a second stop finds it so.
  host.StopStreamInternal();
  if (ok == 0 || ABN_STOP.load() == 1) {
    {
      CriticalSectionLock hold(&vstack);
      ABN_BITRATE = 0;
      PrintLogEcho("== ABN, RESTORING TOVR SETTINGS\n");
      kept.PutBackTestEngine();
      PrintLogEcho("== ABN, RESTORING VISUAL SETTINGS\n");
      SetTargetBitrate(kept.targetBitrate);
      kept.PutBackVisual();
    }
    host.UpdateVideoRes();
    host.SetUpNetworkMenu();
    ok = 0;
  }
  return EndNegotiationRun(host, ok);
}
