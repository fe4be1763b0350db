/*
 * Finds a bitrate and latency that the link can carry and writes them to the settings. ABN_THREAD
 * lets scheduled stream commands finish, remembers the current settings, then uses BandwidthMethod
 * or a PassRun, which restarts the encoder for a pass and averages its bitrate and latency second
 * by second. ABN_STOP steers a live run: 1 accepts, 2 cancels, 3 skips the pass. Encoder and clock
 * calls go through the NegotiationHost, which can be replaced. StartABN and TestABN_Stream share
 * one thread, so one run at a time; StartABN_Thread also requests the stream's start with the
 * result.
 */
#include "control/bitrate_negotiation.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/settings.h"
#include "base/shell_callbacks.h"
#include "base/system_layer.h"
#include "base/xml/xml_query.h"
#include "control/control_settings.h"
#include "control/control_shell.h"
#include "control/encoder_restart.h"
#include "control/encoder_settings.h"
#include "control/model_setup.h"
#include "control/negotiation_restore.h"
#include "control/stream_commands.h"
#include "pipeline/audio_encoders.h"
#include "pipeline/capture_method.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_process.h"
#include "pipeline/sequence_grabber.h"
#include "transport/bandwidth_test_client.h"
#include "transport/mpudp_adapter.h"
#include "transport/net_layer.h"
#include "transport/redundancy_settings.h"
#include "transport/send_thread.h"
#include "transport/transport_settings.h"
#include "transport/visual_settings.h"

// These show the run's progress. In the delay, the minimum bitrate and the pass total, -1 means
// that no latency profile sets them; Run puts them back to -1 when it falls back to the pass
// without a profile.
std::atomic<int> ABN_MAX_DELAY{-1};
std::atomic<int> ABN_MIN_BITRATE{-1};
std::atomic<int> ABN_PASS_TOTAL{-1};
std::atomic<int> ABN_PASS_CURRENT{0};

// ---------------------------------------------------------------------------
// The default host: the real encoder.
// ---------------------------------------------------------------------------
namespace {
// Kept apart from the downconvert setting, because downconversion counts as active only when the
// setting is on and the input was HD at the time ApplyDownconvert ran.
bool g_downconvertActive = false;
}  // namespace

uint32_t NegotiationHost::NowMs() { return timeGetTime(); }
void NegotiationHost::Sleep(int ms) { ::Sleep(ms); }
void NegotiationHost::WaitTick() { ::Sleep(1); }
std::string NegotiationHost::ProfilePath() {
  // The resources folder beside the program (the shell's GetPatOSX rule for
  // a program outside a bundle).
  char self[4096];
  // readlink does not terminate the text, so one byte is kept free for the 0 written below.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "oneclick.xml";
  self[n] = 0;
  std::string path(self);
  // Keeps everything up to and including the last slash: /opt/enc/app gives
  // /opt/enc/resources/oneclick.xml.
  path = path.substr(0, path.rfind('/') + 1);
  return path + "resources/oneclick.xml";
}
// Also clears a scheduled stop, since the stop is being carried out here and ABN_THREAD waits
// until that command is gone.
void NegotiationHost::StopStream() {
  StopStreamCommand = 0;
  EnableNetworkSend = 0;
  Net_Layer_Close();
}
void NegotiationHost::StopStreamInternal() { StopStream_Internal(0); }
// The flag changes under vstack, which is released on return, so callers can go on to calls that
// take critvidio.
void NegotiationHost::PauseEncoding() {
  CriticalSectionLock hold(&vstack);
  EnableEncoding = 0;
}
bool NegotiationHost::EncodingEnabled() { return EnableEncoding.load() != 0; }
void NegotiationHost::CloseEncoder() {
  CriticalSectionLock hold(&critvidio);
  CloseVideoEncodingBuffers();
  CloseCodec();
}
void NegotiationHost::RefreshInput() {
  CriticalSectionLock hold(&critvidio);
  GetInputSignal();
  ::UpdateVideoRes();
}
// Takes the input's HD state as it is at the call, which is why Run refreshes the input first. The
// new downconvert value has to be in place before UpdateVideoRes recomputes the geometry.
void NegotiationHost::ApplyDownconvert(int sdOnly) {
  CriticalSectionLock hold(&critvidio);
  downconvert = sdOnly;
  g_downconvertActive = sdOnly != 0 && isHDTV.load() != 0;
  ControlSettings.GetInt("downconvert");  // the key exists with its default
  SetProfInt("downconvert", sdOnly);
  ::UpdateVideoRes();
}
bool NegotiationHost::IsHDTV() { return isHDTV.load() != 0; }
bool NegotiationHost::DownconvertActive() { return g_downconvertActive; }
void NegotiationHost::RestartEncoder() {
  IntRestartVideoEncoder(1);
  CodecInsertKeyFrame = 1;
  if (isDV && isDVError.load() > 0 && video_source == 3) VBUFFER_INDEX = 1;
}
void NegotiationHost::RestartForRepetition() {
  {
    // The lock covers the flag alone and is released before the restart is requested, because a
    // restart takes vstack itself.
    CriticalSectionLock hold(&vstack);
    EnableEncoding = 0;
  }
  EnableNetworkSend = 1;
  SetUpVideoAudioMenu();
  RestartVideoEncoder(1);
}
void NegotiationHost::UpdateVideoRes() {
  // The geometry is the restart's as well, and a changed slice count closes
  // the ring and the codec: never beside a restart thread.
  CriticalSectionLock hold(&critvidio);
  ::UpdateVideoRes();
}
float NegotiationHost::StatBitrate() { return codecStatBitrate.load(); }
int NegotiationHost::EstimatedLatency() { return ::EstimatedLatency.load(); }
// The default host has no window. Finish calls this while holding vstack, so a replacement must
// not wait here for a thread that needs that lock.
void NegotiationHost::UpdateWindow() {}
void NegotiationHost::SetUpNetworkMenu() { ControlShellOf().SetUpNetworkMenuInternal(); }
void NegotiationHost::StopCapture() { ControlShellOf().StopCapture(); }
int NegotiationHost::BandwidthTest(const char* host, int maxKbps, int passes, int passMs, int totalMs) {
  return getBitrateFull(host, maxKbps, passes, 1024, passMs, totalMs, 1.0f, 0, nullptr);
}
void NegotiationHost::SelectVisualSettings(int delay, int motion, int bitrate, float vbr) {
  ::SelectVisualSettings(delay, motion, bitrate, vbr);
}

namespace {

NegotiationHost g_defaultHost;
// Points at a host owned elsewhere, or at the default one.
std::atomic<NegotiationHost*> g_host{&g_defaultHost};
// The shell's host (the profile file among its resources, the window) is
// connected by the program's assembly; the default stands in for tests.
const bool g_hostRegistered =
    RegisterShellCallback("control: the negotiation's host", [] { return g_host.load() != &g_defaultHost; });

// The run's thread (hABNThread) and whether a run is on it.
std::mutex g_threadLock;
// Guarded by g_threadLock. It stays joinable after a run has ended, so joinable() does not tell
// whether a run is live; g_threadRunning does.
std::thread g_thread;
// Raised by the starter before the thread exists and lowered by the thread as its last act.
std::atomic<bool> g_threadRunning{false};

const char kRunningAlready[] = "------ ABN IS RUNNING ALREADY !-------------------------";
const char kRestarting[] = "------ Encoder restarting Please wait-------------------------";

// The passes of a latency profile are numbered within 0..kLastPass: the
// file's range is cut to it, so a wide one cannot keep the run (and every
// stream command waiting on it) going for hours.
constexpr int kLastPass = 999;

// True while a restart of either kind is requested or one is being carried out.
bool RestartPending() { return Encoder_Need_Restart.load() || Encoder_Need_Restart_Fast.load() || InRestart.load(); }

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

void StopTheStream(NegotiationHost& host) {
  PrintLogEcho("Executing STOP STREAM");
  host.StopStream();
}

// The latency-profile file, loaded for the run.
class ProfileFile {
 public:
  // When the file is missing or has no root element, doc_ stays empty and Get returns its
  // fallbacks. Run then reads a start of -1 and makes do with the single pass without a profile.
  void Open(const std::string& path) {
    doc_ = std::make_unique<XML>();
    if (doc_->Load(path.c_str()) == 0 || doc_->GetRootElement() == nullptr) {
      PrintLogEcho("ABN: no latency profiles in %s\n", path.c_str());
      doc_.reset();
    }
  }
  void Close() { doc_.reset(); }
  // Looks up an attribute of the section made of prefix and number, such as latency_2 or pass_14.
  // The fallback is also handed over as the default text, so an absent entry and an absent file
  // give the same number.
  int Get(const char* prefix, int n, const char* attribute, int fallback) {
    if (!doc_) return fallback;
    char section[64];
    std::snprintf(section, sizeof section, "%s_%d", prefix, n);
    char def[16];
    std::snprintf(def, sizeof def, "%d", fallback);
    // Filled with the fallback first: a value too long for the buffer is
    // not copied, and the buffer would be read as it was.
    char value[64];
    std::snprintf(value, sizeof value, "%s", def);
    XMLGetString(section, attribute, def, value, sizeof value, nullptr, doc_.get());
    return SettingTextToInt(value);
  }
  // The passes of the profiles from p on, in document order (see the
  // waiting flag below), as many as a run takes.
  int CountPasses(int p) {
    // Adds up the length of each pass range, ends included. With latency_2 holding 0..4 and
    // latency_3 holding 5..9, a count from 2 gives 5 + 5 = 10. An element without an end counts as
    // ending at -1 and adds nothing.
    if (!doc_) return 0;
    XMLelement* root = doc_->GetRootElement();
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "latency_%d", p);
    bool waiting = true;
    int64_t total = 0;
    for (unsigned i = 0; i < root->GetChildrenNum(); ++i) {
      XMLelement* e = root->GetChildren()[i];
      char name[128];
      // A name that fills the buffer may be cut short, so it is skipped and leaves the waiting
      // flag as it was.
      if (e->GetElementName(name, sizeof name) >= 128 || std::strlen(name) >= 127) continue;
      if (std::strncmp(name, "latency_", 8) != 0) {
        // Another kind of element ends the group of profiles; later ones count only once the
        // wanted name turns up again.
        waiting = true;
        continue;
      }
      if (std::strcmp(name, wanted) == 0) waiting = false;
      else if (waiting) continue;
      // Counted over the range a run takes, cut to 0..kLastPass.
      const int64_t passes =
          int64_t{std::min(Attribute(e, "end", -1), kLastPass)} + 1 - std::max(Attribute(e, "start", 0), 0);
      if (passes > 0) total += passes;
    }
    return static_cast<int>(std::min<int64_t>(total, INT_MAX));
  }

 private:
  // Accepts the text only if all of it is one decimal number that fits an int. Empty text, "12x"
  // and an overflowing value give the fallback.
  static int Attribute(XMLelement* e, const char* name, int fallback) {
    XMLVariable* v = e->FindVariableZ(name);
    if (v == nullptr) return fallback;
    const std::string text = v->GetValueString();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good value look bad.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != 0 || errno == ERANGE || value < INT_MIN || value > INT_MAX) return fallback;
    return static_cast<int>(value);
  }
  std::unique_ptr<XML> doc_;
};

// ---------------------------------------------------------------------------
// The bandwidth-test method.
// ---------------------------------------------------------------------------
int BandwidthMethod(NegotiationHost& host, int type, int maxKbps, int seconds, const RememberedSettings& kept) {
  // Measures with a separate test transfer instead of the encoder's stream. It returns 1 for a
  // failed test too, because the remembered bitrate is then set again and stays usable.
  char address[512];
  ControlSettings.GetStr("DecoderIP", address);
  PrintLogEcho("ABN test to decoder:%s", address);
  ABN_BITRATE = 0;
  // The decoder on this machine is no path to measure.
  if (std::strcmp(address, "127.0.0.1") != 0)
    ABN_BITRATE = host.BandwidthTest(address, maxKbps, seconds / 2, 2000, seconds * 1000);
  StopTheStream(host);
  // A cancel discards the figure even if the transfer had already produced one.
  if (ABN_BITRATE < 1 || ABN_STOP.load() == 2) {
    SetTargetBitrate(kept.targetBitrate);
    PrintLogEcho("ABN failed, bitrate is kept at %d", kept.targetBitrate);
  } else {
    if (ABN_BITRATE < kAbnMinKbps) ABN_BITRATE = kAbnMinKbps;
    SetTargetBitrate(ABN_BITRATE);
    PrintLogEcho("ABN tested bitrate %d", ABN_BITRATE.load());
  }
  // Makes the next TestABN call clear the state instead of starting another test.
  ABN_WAS_TESTED = 1;
  // Stored as text for StartABN_Thread, which reads ABN_VBR back after the run. Types not listed
  // leave the stored value alone.
  const char* vbr = type == 0 ? "0" : type == 1 ? "0.2" : (type == 2 || type == 7) ? "0.8" : type == 3 ? "1" : nullptr;
  if (vbr != nullptr) SetProfStr("ABN_VBR", vbr);
  kept.PutBackStuffing();
  return 1;
}

// ---------------------------------------------------------------------------
// The pass run.
// ---------------------------------------------------------------------------
struct PassRun {
  // Holds references to the host and the remembered settings, so both must outlive the run;
  // ABN_THREAD keeps them in scope around it.
  PassRun(NegotiationHost& h, int t, int s, const RememberedSettings& r) : host(h), type(t), seconds(s), kept(r) {}
  NegotiationHost& host;
  int type;
  int seconds;  // T, per pass
  const RememberedSettings& kept;
  ProfileFile profiles;
  // The last n seconds of samples, oldest first and the newest at n - 1. ABNWindowLength limits n
  // to 60, which fits the 100 slots.
  int bitrateWindow[100] = {};
  int latencyWindow[100] = {};

  // kNext goes on to the next pass or profile; kRunEnds leaves both loops of Run and goes to
  // Finish.
  enum class PassEnd { kNext, kRunEnds };
  int result = 1;
  // Together with accepted this decides in Finish whether the engine settings are put back: they
  // are only if both are true.
  bool restore = true;
  // Despite its name this is already true while a profile's passes run, and false in the pass
  // without a profile. A cancel during a profile therefore restores the engine settings, while an
  // accept or a fitting pass clears restore and keeps them.
  bool accepted = false;

  void SetEngine(const char* key, int value) { SetProfInt(key, value); }

  // A cancel (ABN_STOP 2) or an accept (1) ends the run.
  PassEnd EndOnStop(int stop) {
    // Zeroing the bitrate on a cancel makes Finish fall back to the remembered target. An accept
    // leaves the running average in ABN_BITRATE, and Finish takes it as the new target.
    if (stop == 2) {
      PrintLogEcho("- ABN CANCEL, restoring TOVR SETTINGS");
      ABN_BITRATE = 0;
      result = 0;
      restore = true;
    } else {
      PrintLogEcho("- ABN ACCEPT");
      result = 1;
      restore = false;
    }
    return PassEnd::kRunEnds;
  }

  PassEnd OnePass(int p, int k, int start, int end, int n, int minBitrate, int maxLatency, bool profileActive) {
    // One pass: sets the engine up, restarts the encoder, samples it each second until the time is
    // up, then judges the averages. p is the profile, or 0 for none; k is the number of the pass
    // section; n is the window length.
    std::printf("pass = %d..[%d]..%d\n", start, k, end);
    ABN_PASS_CURRENT += 1;
    const uint32_t begin = host.NowMs();
    // The clock starts before the restart, so the restart's time counts as part of the pass and
    // leaves fewer seconds to sample.
    abn_start_time = begin;
    abn_finish_time = begin + static_cast<uint32_t>(seconds) * 1000;
    LastRestartTime = static_cast<uint32_t>(GetTime32());
    host.PauseEncoding();
    if (p == 0) {
      SetEngine("ManualTOVR", 0);
      SetEngine("MPUDP_CWND_MIN", 5);
      SetEngine("MPUDP_CWND_MAX", 75);
      SetEngine("MPUDP_SND_TO", 2000);
    } else {
      if (profiles.Get("pass", k, "VBR", -1) < 0) {
        // A pass the file does not hold takes no time; a cancel or an accept
        // still ends the run among a range of them.
        const int stop = ABN_STOP.load();
        return stop == 1 || stop == 2 ? EndOnStop(stop) : PassEnd::kNext;
      }
      SetProfInt("AudioCodec", 2);
      SetProfInt("SoundChannels", 1);
      SetProfInt("Lowbitrate", 0);
      // The file gives the buffer in milliseconds and the setting is in seconds: 1500 becomes 1.5.
      SetBufferSize(static_cast<float>(profiles.Get("pass", k, "VBR", 100)) / 1000.0f);
      SetEngine("MPUDP_CWND", profiles.Get("pass", k, "CWND", 75));
      SetEngine("MPUDP_ACK_TO", profiles.Get("pass", k, "ACK", 200));
      SetEngine("MPUDP_CWND_MIN", profiles.Get("pass", k, "CWND_MIN", 5));
      SetEngine("MPUDP_CWND_MAX", profiles.Get("pass", k, "CWND_MAX", 75));
      SetEngine("MPUDP_SND_TO", profiles.Get("pass", k, "SND_TO", 2000));
      // Has to follow SetBufferSize, as it judges the buffer just set. Above 0.2 seconds it
      // replaces the audio codec chosen a few lines earlier.
      if (GetBufferSize() > 0.2f) {
        SetProfInt("AudioCodec", 0);
        SetProfInt("AAC_full", 1);
      }
      SetEngine("ManualTOVR", 1);
    }
    // The audio globals are reloaded before the restart below, so that the encoder comes up with
    // this pass's choice.
    AudioCodecType = AudioSettings.GetInt("AudioCodec");
    AudioIsLowBitrate = AudioSettings.GetInt("Lowbitrate");
    const float buffer = GetBufferSize();
    PrintLogEcho("STARTING ABN. latecy#%d TIME LEFT %d Bitrate=%d pass=%d  vbr=%1.1f RTT=%d LT=%4d ms", p,
                 ABN_TIME_LEFT.load(), ABN_BITRATE.load(), k, buffer, TransportSettings.GetInt("MPUDP_ACK_TO"),
                 host.EstimatedLatency());
    // How many seconds of high delay a pass may show before it is given up. A buffer of 1.5 and a
    // fast_abn of 10 give 13. The sum is truncated, so with fast_abn 0 a buffer of 0.4 gives 0 and
    // turns the quick exit off.
    const int limit = static_cast<int>(buffer * 2 + static_cast<float>(ControlSettings.GetInt("fast_abn")));
    const bool armed = limit != 0 && profileActive;
    if (armed) PrintLogEcho("fast_abn ENABLED, seconds=%d\n", limit);

    // Despite its name ABN_VBR holds the averaged latency in milliseconds during a pass. Both
    // averages start from 0, so the previous pass cannot affect this one's verdict.
    ABN_VBR = 0;
    ABN_BITRATE = 0;
    EnableNetworkSend = 1;
    Need_SetupAVMenu = 1;
    host.RestartEncoder();

    bool first = true;
    int highDelaySeconds = 0;
    int lat = 0;
    for (;;) {
      const int stop = ABN_STOP.load();
      if (stop == 3) {
        // The skip is used up here; left set, it would skip the following passes as well.
        ABN_STOP = 0;
        PrintLogEcho("- Skipping PASS #PASS");
        return PassEnd::kNext;
      }
      if (stop == 2 || stop == 1) return EndOnStop(stop);
      // The pass's time is the clock's: a sleep that lasts longer than its
      // second does not stretch the pass.
      const int32_t left = AbnTimeLeftMs(abn_finish_time.load(), host.NowMs());
      ABN_TIME_LEFT = (left > 0 ? left : 0) / 1000;
      // Stops when less than a full second remains, because the sleep below would run past the end
      // of the pass.
      if (left < 1000) break;
      host.Sleep(1000);
      lat = host.EstimatedLatency();
      const int b = static_cast<int>(host.StatBitrate());
      // The window slides while the average stays close to the new latency. If the average is more
      // than twice the new value, or over 2000 ms above it, the old samples are dropped. With an
      // average of 900 and a new latency of 400, 900 exceeds 800, so each slot is refilled with
      // the current sample.
      if (!first && ABN_VBR <= lat + 2000 && ABN_VBR <= 2 * lat) {
        for (int i = 0; i + 1 < n; ++i) {
          bitrateWindow[i] = bitrateWindow[i + 1];
          latencyWindow[i] = latencyWindow[i + 1];
        }
        bitrateWindow[n - 1] = b;
        latencyWindow[n - 1] = lat;
      } else {
        PrintLogEcho("Reseting avarage latency/bitarte!! ABN_VBR=%d EstimatedLatency=%d\n", ABN_VBR, lat);
        for (int i = 0; i < n; ++i) {
          bitrateWindow[i] = b;
          latencyWindow[i] = lat;
        }
      }
      first = false;
      int64_t bitrateSum = 0;
      int64_t latencySum = 0;
      for (int i = 0; i < n; ++i) {
        bitrateSum += bitrateWindow[i];
        latencySum += latencyWindow[i];
      }
      ABN_BITRATE = static_cast<int>(bitrateSum / n);
      // The smaller of average and latest value, so a fall shows at once and a rise only
      // gradually. Five slots of 1000 followed by 600 average 920 and give 600; five of 200
      // followed by 1000 average 360 and give 360.
      ABN_VBR = std::min(static_cast<int>(latencySum / n), lat);
      const bool sending = EnableNetworkSend.load() != 0;
      PrintLogEcho("ABN TIME LEFT %3d %citrate=%4d (min=%4d) pass=%3d(%3d) vbr=%1.1f RTT=%4d LT=%4d ms max_latency=%4d",
                   ABN_TIME_LEFT.load(), sending ? 'B' : 'b', ABN_BITRATE.load(), minBitrate, k, end, GetBufferSize(),
                   TransportSettings.GetInt("MPUDP_ACK_TO"), ABN_VBR, maxLatency);
      if (!sending) {
        PrintLogEcho("WARNING. EnableNetworkSend is not enabled. Fixing...");
        EnableNetworkSend = 1;
      }
      if (armed) {
        // Only an unbroken stretch counts, as one good second sets the counter back to 0. A
        // bitrate at or below the minimum also resets it.
        if (ABN_VBR > maxLatency && ABN_BITRATE > minBitrate) {
          const int before = highDelaySeconds++;
          PrintLogEcho("fast_abn  %d seconds\n", highDelaySeconds);
          // Compares the count before this second, so a limit of 13 ends the pass on the 14th high
          // second in a row.
          if (before >= limit) {
            PrintLogEcho("fast_abn quick exit, high delay for %d seconds\n", highDelaySeconds);
            PrintLogEcho("- Skipping PASS #PASS");
            return PassEnd::kNext;
          }
        } else {
          highDelaySeconds = 0;
        }
      }
    }
    // Time up.
    StopTheStream(host);
    // The latency may exceed the profile's limit by 50 ms, but the bitrate must be strictly above
    // the minimum. With a limit of 1000 and a minimum of 2500, 1040 ms at 3000 passes. The sum is
    // done in 64 bits because the limit comes from the file and could be close to INT_MAX.
    if (profileActive && ABN_VBR <= int64_t{maxLatency} + 50 && ABN_BITRATE > minBitrate) {
      PrintLogEcho("LESS THEN %1.1f SECONDS FOUND! Bitrate=%d pass=%d  vbr=%1.1f RTT=%d LT=%4d ms",
                   static_cast<float>(maxLatency) / 1000.0f, ABN_BITRATE.load(), k, GetBufferSize(),
                   TransportSettings.GetInt("MPUDP_ACK_TO"), ABN_VBR);
      float adjust = 0;
      if (TransportSettings.GetInt("JITTER_RTT_X") + TransportSettings.GetInt("JITTER2_PERCENT") == 0) {
        // Turns three eighths of the unused latency into extra buffer: a limit of 2000 and a
        // latency of 1200 leave 800 ms, and 800 * 0.75 / 2000 adds 0.3 seconds. It applies only
        // when both jitter settings add up to 0, as the defaults of profile 7 do.
        adjust = static_cast<float>(int64_t{maxLatency} - std::max(ABN_VBR, lat)) * 0.75f / 2000.0f;
        if (adjust < 0) adjust = 0;
      }
      PrintLogEcho("Adjustiong latency by %2.2f seconds!\n", adjust);
      SetBufferSize(GetBufferSize() + adjust);
      result = 1;
      restore = false;
      accepted = true;
      return PassEnd::kRunEnds;
    }
    return PassEnd::kNext;
  }

  int Run(int maxKbps) {
    // Prepares the encoder and the limits, then tries profiles in rising order until a pass fits,
    // the user ends the run, or no further profile exists.
    host.PauseEncoding();
    host.CloseEncoder();
    host.RefreshInput();
    host.ApplyDownconvert(ControlSettings.GetInt("SDOnly"));
    host.RefreshInput();

    int m2 = maxKbps;
    // Input that is neither HD nor downconverted is tested up to 5000 at most, even if the setting
    // allows more.
    if (!host.DownconvertActive() && !host.IsHDTV() && m2 > 5000) m2 = 5000;
    SetTargetBitrate(m2);
    PrintLogEcho("TEST ABN SETTING: maxbitrate=%d\n", m2);
    EnableStuffing = 1;
    SetProfInt("EnableStuffing", 1);
    ABN_BITRATE = static_cast<int>(host.StatBitrate());
    ABN_MAX_DELAY = -1;
    ABN_MIN_BITRATE = -1;

    int p = 0;
    if (type == 0) {
      ABN_PASS_TOTAL = -1;
    } else {
      profiles.Open(host.ProfilePath());
      // Not 0, so the run still counts as active, and it shows the type: type 2 gives 21.
      ABN_STATUS = type * 10 + 1;
      // A type without a profile gives 0 and so a single pass with fixed engine settings.
      p = ABNFirstProfile(type);
      if (p != 0) ABN_PASS_TOTAL = profiles.CountPasses(p);
    }
    ABN_PASS_CURRENT = 0;
    // "MaxBitrate" is stored as typed: nine tenths of it in 64 bits, and
    // never below 0, or a pass's minimum would wrap negative and accept
    // any bitrate.
    const int minimumCap = static_cast<int>(std::clamp<int64_t>(int64_t{m2} * 9 / 10, 0, INT_MAX));

    for (;;) {
      // Read again for each profile, so a changed ABN_AVG takes effect at the next one.
      const int n = ABNWindowLength(TransportSettings.GetInt("ABN_AVG"));
      PrintLogEcho("ABN_AVG is set to %d seconds", n);
      SetProfInt("resolution", 3);
      SetProfInt("codecRecycleIntraBlock", 1);
      SetProfInt("codecHalfFrameRate", 0);
      SetProfInt("codecPreferQuality", 0);

      int start = 0, end = 0, minBitrate = 0, maxLatency = 0, rttx = 4, jitter2 = 400;
      if (p == 0) {
        ABN_PASS_TOTAL = -1;
      } else {
        start = profiles.Get("latency", p, "start", -1);
        end = profiles.Get("latency", p, "end", -1);
        // Keeps the required bitrate below the target set above: a target of 4000 allows at most
        // 3600, even if the file asks for 5000.
        minBitrate = std::min(profiles.Get("latency", p, "min_bitrate", 0), minimumCap);
        maxLatency = profiles.Get("latency", p, "max_latency", 0);
        rttx = profiles.Get("latency", p, "rttx", -1);
        jitter2 = profiles.Get("latency", p, "jitter2", -1);
        PrintLogEcho("TEST ABN SETTING: %d %d min_bitrate=%d max_latency=%d\n", start, end, minBitrate, maxLatency);
        ABN_MIN_BITRATE = minBitrate;
        ABN_MAX_DELAY = maxLatency;
        // No such profile in the file, so the list has run out. The run makes one last pass
        // without a profile, and this is also what ends the climb through the profile numbers.
        if (start == -1) {
          p = 0;
          start = end = 0;
          ABN_MIN_BITRATE = -1;
          ABN_MAX_DELAY = -1;
        }
        if (p != 0 && (start < 0 || end > kLastPass)) {
          PrintLogEcho("ABN: latency_%d passes %d..%d are outside 0..%d, cut", p, start, end, kLastPass);
          start = std::max(start, 0);
          end = std::min(end, kLastPass);
        }
        int rttDefault = 0, jitterDefault = 0;
        // Comes after the fallback above, so a profile that was not found gets the defaults of
        // number 0.
        ABNProfileDefaults(p, &rttDefault, &jitterDefault);
        if (rttx == -1) rttx = rttDefault;
        if (jitter2 == -1) jitter2 = jitterDefault;
      }
      PrintLogEcho("TEST ABN SETTING: RTTx=%d JITTER2=%d \n", rttx, jitter2);
      PrintLogEcho("================= \n");
      SetProfInt("JITTER_RTT_X", rttx);
      SetProfInt("JITTER2_PERCENT", jitter2);

      const bool profileActive = p != 0;
      accepted = profileActive;
      bool runEnds = false;
      // Both ends are included. A range whose start lies beyond its end runs no pass and moves on
      // to the next profile.
      for (int k = start; k <= end && !runEnds; ++k)
        runEnds = OnePass(p, k, start, end, n, minBitrate, maxLatency, profileActive) == PassEnd::kRunEnds;
      if (runEnds) break;
      if (p == 0) {
        result = 1;
        restore = true;
        accepted = false;
        break;
      }
      PrintLogEcho("---- CANNOT FIND %1.1f SEC DELAY !!!!! -------- ", static_cast<float>(maxLatency) / 1000.0f);
      ++p;
    }
    Finish();
    return result;
  }

  // Each way out of the loops in Run leads here: the stream is stopped, the resulting bitrate is
  // set and the remembered settings are put back as the outcome requires.
  void Finish() {
    profiles.Close();
    LCD_PRINT_1("PLEASE WAIT...");
    if (host.EncodingEnabled()) {
      PrintLogEcho("SafePauseEncoding");
      host.PauseEncoding();
      PrintLogEcho("SafePauseEncoding done...");
    }
    StopTheStream(host);
    {
      // ABN_STATUS and ABN_STOP are tested under the same lock when a new start is requested, so
      // such a request sees the run either before or after this block.
      CriticalSectionLock hold(&vstack);
      ABN_TIME_LEFT = 0;
      host.UpdateWindow();
      // Catches a cancel that came after the last pass had looked at the stop word. It must be
      // read before the next line overwrites it.
      if (ABN_STOP.load() == 2) result = 0;
      ABN_STOP = 1;
      char text[32];
      // The buffer size is recorded only when a profile's pass was found or accepted; in other
      // cases 0.00 is stored. StartABN_Thread reads the text back to choose the visual settings.
      std::snprintf(text, sizeof text, "%2.2f", !restore && accepted ? GetBufferSize() : 0.0f);
      SetProfStr("ABN_VBR", text);
      PrintLogEcho("ABN_VBR =%s (%d)\n", text, ABN_VBR);
      int target = kept.targetBitrate;
      // Below 1 means cancelled or nothing measured, and the remembered target is set again. A
      // small positive result is raised to kAbnMinKbps.
      if (ABN_BITRATE < 1) {
        PrintLogEcho("ABN failed, bitrate is kept at %d", kept.targetBitrate);
      } else {
        if (ABN_BITRATE < kAbnMinKbps) ABN_BITRATE = kAbnMinKbps;
        target = ABN_BITRATE;
        PrintLogEcho("---------------------------------------------");
        PrintLogEcho("ABN tested bitrate %d", ABN_BITRATE.load());
        PrintLogEcho("---------------------------------------------");
      }
      PrintLogEcho("== ABN, RESTORING VISUAL SETTINGS\n");
      SetTargetBitrate(target);
      kept.PutBackVisual();
      if (restore && accepted) {
        PrintLogEcho("== ABN, RESTORING TOVR SETTINGS\n");
        kept.PutBackEngine();
      } else {
        PrintLogEcho("== ABN, TOVR SETTINGS ACCEPTED\n");
      }
    }
    // Called after vstack is released, because the default host takes critvidio here and a restart
    // may hold one of these locks while the other is waited for.
    host.UpdateVideoRes();
  }
};

// Whether a start must be refused; logs why.
bool RefuseStart() {
  // A run whose stop word is already set does not block a new start; StartRunThread waits for its
  // end instead.
  CriticalSectionLock hold(&vstack);
  if (RestartPending()) {
    PrintLogEcho("%s", kRestarting);
    return true;
  }
  // A run counts as active from its start request, before its thread has
  // set ABN_STATUS, so that two quick requests cannot both start one.
  if ((ABN_STATUS.load() != 0 || g_threadRunning.load()) && ABN_STOP.load() == 0) {
    PrintLogEcho("%s", kRunningAlready);
    return true;
  }
  return false;
}

// Returns 1 once the run's thread has started and 0 if the start is refused. The body's own result
// is dropped. g_threadLock is held from the check to the start, so requests are handled one after
// another.
int StartRunThread(int (*body)(int), int type) {
  std::lock_guard<std::mutex> hold(g_threadLock);
  if (RefuseStart()) return 0;
  // The join must come before the flag is raised: a run still finishing would otherwise clear the
  // new run's flag. Assigning to a std::thread that is still joinable would also terminate the
  // program.
  if (g_thread.joinable()) g_thread.join();  // the previous run's handle
  g_threadRunning = true;
  g_thread = std::thread([body, type] {
    body(type);
    g_threadRunning = false;
  });
  return 1;
}

}  // namespace

// Null brings the default host back. ABN_THREAD fetches the host once and keeps the reference, so
// a host must live until the run using it has ended.
void SetNegotiationHost(NegotiationHost* host) { g_host = host != nullptr ? host : &g_defaultHost; }
NegotiationHost& NegotiationHostOf() { return *g_host.load(); }

// The profile at which a type begins. Run counts upwards from there, so type 4 never tries
// profiles 2 to 4.
int ABNFirstProfile(int type) {
  switch (type) {
    case 2: case 3: return 2;
    case 4: return 5;
    case 7: return 7;
    default: return 0;
  }
}

// Stands in for rttx and jitter2 where the file gives none or -1. From profile 8 on, the jitter2
// default is itself -1 and is stored unchanged.
void ABNProfileDefaults(int profile, int* rttx, int* jitter2) {
  if (profile <= 0) { *rttx = 4; *jitter2 = 400; }
  else if (profile == 1) { *rttx = 1; *jitter2 = 100; }
  else if (profile <= 6) { *rttx = 2; *jitter2 = 150; }
  else if (profile == 7) { *rttx = 0; *jitter2 = 0; }
  else { *rttx = 4; *jitter2 = -1; }
}

// An unset 0 becomes 2 and 90 becomes 60. The lower bound also keeps the averages from dividing by
// 0.
int ABNWindowLength(int abnAvg) { return Clamp(abnAvg, 2, 60); }

// Runs a whole negotiation on the calling thread and returns 0 if it was refused, cancelled or
// failed. Type 1 is only a network test and skips the rest; a negative type runs as type 0.
int ABN_THREAD(int type) {
  NegotiationHost& host = NegotiationHostOf();
  if (type == 1) {
    const int ok = NetworkTest();
    if (ok == 0) host.StopCapture();
    return ok;
  }
  if (type < 0) type = 0;
  ABN_IN_POROGRESS = 1;
  {
    CriticalSectionLock hold(&vstack);
    // The check and the clearing of the stop word share one hold of vstack, so no other start can
    // slip in between.
    if (ABN_STATUS.load() != 0 && ABN_STOP.load() == 0) {
      PrintLogEcho("%s", kRunningAlready);
      return 0;
    }
    ABN_STOP = 0;
  }
  // The main thread carries the scheduled commands out, but not while a
  // restart is asked for or running, and a restart takes vstack (the main
  // thread meanwhile waits for its critvidio): the wait holds no lock, and
  // a restart asked for during it ends the run before it has started.
  for (;;) {
    // Read before the commands: a start, once carried out (its command
    // cleared), asks for a restart of its own, which is no reason to stop.
    const bool restart = RestartPending();
    if (!StartStreamCommand.load() && !SetUpNetworkMenuCommand.load() && !StopStreamCommand.load()) break;
    PrintLogEcho(" Waiting for scheduled commands:SetUpNetworkMenuCommand=%d "
                 "StartStreamCommand=%d StopStreamCommand=%d",
                 SetUpNetworkMenuCommand.load(), StartStreamCommand.load(), StopStreamCommand.load());
    if (ABN_STOP.load() != 0) break;
    if (restart) {
      PrintLogEcho("%s", kRestarting);
      // The settings have not been remembered or changed at this point, so there is nothing to put
      // back.
      return EndNegotiationRun(host, 0);
    }
    host.WaitTick();
  }
  host.WaitTick();
  int seconds = 0;
  {
    CriticalSectionLock hold(&vstack);
    seconds = AbnTimeSeconds();
    ABN_TIME_LEFT = seconds;
    // Together with a stop word of 0 this makes other start requests see a live run.
    ABN_STATUS = 1;
  }
  StopTheStream(host);
  const int maxKbps = TransportSettings.GetInt("MaxBitrate");
  char mode[512];
  TransportSettings.GetStr("NetworkModeInfo", mode);
  ABN_STOP = 0;
  ABN_TIME_LEFT = seconds;
  char line[600];
  std::snprintf(line, sizeof line, "ABN is enabled, ABN mode=%d, Network Mode=%s", 1, mode);
  LCD_PRINT_1(line);
  LCD_PRINT_2("Testing speed for seconds");
  RememberedSettings kept;
  // Must come before either method runs, since both overwrite the target bitrate and other
  // settings that are put back from here.
  kept.Take();

  int result = 0;
  // The separate bandwidth test is used only when MPUDP is off and the network mode is not WWAN;
  // otherwise the encoder's own stream is measured.
  if (TransportSettings.GetInt("UseMPUDP") == 0 && std::strcmp(mode, "WWAN") != 0) {
    result = BandwidthMethod(host, type, maxKbps, seconds, kept);
  } else {
    PassRun run(host, type, seconds, kept);
    result = run.Run(maxKbps);
  }

  host.SetUpNetworkMenu();
  StopTheStream(host);
  result = EndNegotiationRun(host, result);
  if (result == 0) host.StopCapture();
  return result;
}

int StartABN(int type) { return StartRunThread(ABN_THREAD, type); }

// Despite its name this runs on the caller's thread; TestABN_Stream is what puts it on the run's
// thread. After a successful run it requests a start of the stream with the result, except for
// type -1, which only measures. The return value is 0 in each case.
int StartABN_Thread(int type) {
  {
    CriticalSectionLock hold(&vstack);
    if (ABN_STATUS.load() != 0 && ABN_STOP.load() == 0) {
      PrintLogEcho("%s", kRunningAlready);
      return 0;
    }
  }
  // The run switches sending on and off, so the earlier state is saved and put back if no stream
  // is started afterwards.
  const int send = EnableNetworkSend.load();
  const int ok = ABN_THREAD(type);
  if (type != -1 && ok != 0) {
    char text[512];
    // Must be read after the run, which stores this value for the type just tested.
    const float vbr = static_cast<float>(std::atof(TransportSettings.GetStr("ABN_VBR", text)));
    NegotiationHost& host = NegotiationHostOf();
    if (type == 0) host.SelectVisualSettings(1, 1, ABN_BITRATE, vbr);
    else if (type == 1 || type == 2 || type == 7) host.SelectVisualSettings(0, 0, ABN_BITRATE, vbr);
    else if (type == 3) host.SelectVisualSettings(0, 1, ABN_BITRATE, vbr);
    // The stream is started by the restart requests below, so a start command still pending is
    // dropped rather than carried out a second time.
    StartStreamCommand = 0;
    PrintLogEcho("Executing START STREAM");
    EnableNetworkSend = 1;
    Encoder_Need_Restart = 9002;
    Need_SetupAVMenu = 1;
    Encoder_Need_Restart_Fast = 1;
  } else {
    EnableNetworkSend = send;
  }
  ABN_IN_POROGRESS = 0;
  return 0;
}

int TestABN_Stream(int type) { return StartRunThread(StartABN_Thread, type); }

void TestABN() {
  // Only for the bandwidth-test method. Calls alternate: one starts a negotiation, and the call
  // after a finished test just clears the state.
  if (TransportSettings.GetInt("UseMPUDP") != 0) return;
  if (ABN_WAS_TESTED.load()) {
    ABN_STATUS = 0;
    ABN_WAS_TESTED = 0;
    ABN_IN_POROGRESS = 0;
  } else {
    ControlShellOf().RunBitrateNegotiation();
  }
}

std::atomic<int> ABNbitrateUDP{0};

void* ABNDoneEvent() {
  // Created on the first call and shared from then on. Initialisation of a local static runs once
  // even if two threads arrive together.
  static HANDLE done = CreateEventHandle(nullptr, 0, 0, nullptr);
  return done;
}

int ABN_THREAD_UDP(void*) {
  const int maxKbps = TransportSettings.GetInt("MaxBitrate");
  char address[512];
  ControlSettings.GetStr("DecoderIP", address);
  const int seconds = AbnTimeSeconds();
  int kbps = getBitrateFull(address, maxKbps, 4, 1024, seconds * 1000, seconds * 1000, 1.0f, 0, nullptr);
  // The lower bound is applied first, so a maximum below kAbnMinKbps still wins. A failed test
  // ends at the lower bound and not at 0.
  if (kbps < kAbnMinKbps) kbps = kAbnMinKbps;
  if (kbps > maxKbps) kbps = maxKbps;
  // Stored before the event is set, so a thread woken by it reads the new value.
  ABNbitrateUDP = kbps;
  SetEvent(static_cast<HANDLE>(ABNDoneEvent()));
  return 0;
}

void WaitABNThread() {
  // Holds g_threadLock until the run has ended, so a start or cancel requested meanwhile waits as
  // well. It must not be called on the run's own thread, which cannot join itself.
  std::lock_guard<std::mutex> hold(g_threadLock);
  if (g_thread.joinable()) g_thread.join();
}

void CancelABNThread() {
  std::lock_guard<std::mutex> hold(g_threadLock);
  // A run clears the stop word as it starts and again after its wait for
  // the scheduled commands: the cancel is repeated until the run has ended,
  // so one that came too early is not lost. No run starts meanwhile (the
  // start takes this lock).
  bool cancelled = false;
  while (g_threadRunning.load()) {
    ABN_STOP = 2;
    cancelled = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (g_thread.joinable()) g_thread.join();
  // If no run was live, the stop word was not touched here and is left as it is.
  if (!cancelled) return;
  // The cancel is no request for a later run.
  CriticalSectionLock words(&vstack);
  ABN_STOP = 0;
}
