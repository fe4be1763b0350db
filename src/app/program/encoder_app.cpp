#include "app/program/encoder_app.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "app/windows/abn_window.h"
#include "app/program/app_settings.h"
#include "app/program/bundle_paths.h"
#include "app/program/visual_settings_host.h"
#include "app/panels/encoder_panel_menu.h"
#include "app/panels/front_panel.h"
#include "app/menus/menu_bar.h"
#include "app/menus/menu_commands.h"
#include "app/windows/modal_dialogs.h"
#include "app/menus/network_menu.h"
#include "app/menus/presets_metadata_menus.h"
#include "app/menus/video_audio_menus.h"
#include "app/panels/web_panel.h"
#include "base/log.h"
#include "base/setting_defaults.h"
#include "base/settings.h"
#include "base/system_layer.h"
#include "base/system_tick.h"
#include "base/version.h"
#include "control/bitrate_negotiation.h"
#include "control/control_settings.h"
#include "control/encoder_restart.h"
#include "control/encoder_settings.h"
#include "control/model_setup.h"
#include "control/record_file.h"
#include "control/stream_commands.h"
#include "host/run_loop.h"
#include "image/opencl_transform.h"
#include "pipeline/capture_card_detection.h"
#include "pipeline/capture_card_input.h"
#include "pipeline/capture_devices.h"
#include "pipeline/capture_method.h"
#include "pipeline/capture_ring.h"
#include "pipeline/capture_sample_sink.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_process.h"
#include "pipeline/payload_hook.h"
#include "pipeline/pipeline_settings.h"
#include "pipeline/sequence_grabber.h"
#include "pipeline/slice_conversion.h"
#include "transport/bandwidth_test_client.h"
#include "transport/kl_rtp.h"
#include "transport/redundancy_settings.h"
#include "transport/net_layer.h"
#include "transport/single_path_sender.h"

std::atomic<int> Need_UpdateMenue{1};
std::atomic<int> title_needs_update{0};
std::atomic<int> EnableAVStats{1};
std::atomic<int> DoNotCapturePlease{0};
std::atomic<int> PreviewOnce{0};
std::atomic<int> SaveSnapshot{0};
std::atomic<int> PresetCommand{0};
int was_16_9 = -1;
int is486Capture = 0;
int vqtMode = 0;
int DecoderQuality = 0;
char verstr[32] = "";

namespace {

EncoderAppHooks g_hooks;
bool g_startupFailed = false;
EncoderControlShell g_controlShell;

// The supervisor's own time stamps (timeGetTime milliseconds).
DWORD g_lastStats = 0;
DWORD g_lastRecovery = 0;

// Restarts the supervisor asks for on its own: a delayed request
// (Encoder_Need_Restart) while no restart comes to take it, and a restart
// that failed (the network not there yet) while sending is wanted. Each is
// spaced by a wait that starts at 5 s and doubles up to a minute: a card
// that stores its request again on every bad frame, or a network that stays
// away, does not restart the encoder back to back. Main thread only; times
// on GetTime32().
constexpr uint32_t kFirstSupervisorWaitMs = 5000;
constexpr uint32_t kLongestSupervisorWaitMs = 60000;

struct SupervisorBackoff {
  bool armed = false;  // a restart was asked for, `wait` counts from `since`
  uint32_t since = 0;
  uint32_t wait = 0;
  bool Due(uint32_t now) const { return !armed || now - since >= wait; }
  void Arm(uint32_t now) {
    // After a quiet spell the wait starts short again.
    const bool recent = armed && now - since < wait + 2 * kLongestSupervisorWaitMs;
    wait = recent ? std::min(2 * wait, kLongestSupervisorWaitMs) : kFirstSupervisorWaitMs;
    since = now;
    armed = true;
  }
};
SupervisorBackoff g_promotion;
int g_promotedReason = 0;  // the reason of the last delayed request carried out
SupervisorBackoff g_retry;
int g_retryKind = -1;  // the failed restart's kind, -1 none waiting
// Set by the restart thread: the kind of a restart that failed, -1 none.
std::atomic<int> g_failedRestartKind{-1};
// Set by the restart thread after a restart that succeeded.
std::atomic<int> g_restartSucceeded{0};

uint32_t SupervisorNow() { return static_cast<uint32_t>(GetTime32()); }

// One tick of the supervisor's own requests; no restart runs.
void AskForWaitingRestarts() {
  const uint32_t now = SupervisorNow();
  if (g_restartSucceeded.exchange(0)) {
    g_retry = SupervisorBackoff{};
    g_retryKind = -1;
  }
  if (const int failed = g_failedRestartKind.exchange(-1); failed >= 0) {
    // The first failure waits 5 s; a retry that failed waits as its launch
    // set.
    if (!g_retry.armed) g_retry.Arm(now);
    g_retryKind = failed;
  }
  if (Encoder_Need_Restart_Fast.load()) return;
  // Only a capture start carried such a request out; with none coming
  // (card capture, a failed restart) it would wait for good and hold every
  // stream command behind it. The wait spaces a reason asked again and again
  // (sync loss on every bad frame); another reason (a start) goes at once.
  // One whose restart would be refused (nothing sent or recorded) waits for
  // output to start: launching it would only log the refusal again and
  // again while a card without signal keeps asking.
  if (const int reason = Encoder_Need_Restart.load();
      reason && !RestartWouldBeRefused(reason) && (reason != g_promotedReason || g_promotion.Due(now))) {
    g_promotion.Arm(now);
    g_promotedReason = reason;
    PrintLogEcho("Delayed encoder restart request %d is carried out now (next one not before %u s)\n", reason,
                 g_promotion.wait / 1000);
    Encoder_Need_Restart_Fast.store(reason);
    return;
  }
  if (g_retryKind < 0) return;
  if (!EnableNetworkSend.load() || EncoderStopped.load()) {
    // Sending is no longer wanted: nothing to retry for.
    g_retry = SupervisorBackoff{};
    g_retryKind = -1;
    return;
  }
  if (!g_retry.Due(now)) return;
  PrintLogEcho("Encoder restart failed, trying again (Net=%d, after %u s)\n", g_retryKind, g_retry.wait / 1000);
  Encoder_Need_Restart_Fast.store(g_retryKind == 0 ? 1 : g_retryKind);
  g_retryKind = -1;
  g_retry.Arm(now);  // the wait for the retry after this one, should it fail
}

// The negotiation's view of the shell: the latency profiles among the
// resources, and the window's words refreshed from the run's.
// The window and the control window ask a run to stop through the
// window's word; the run reads ABN_STOP.
void PassOnStopRequest() {
  const int asked = Abn().stop.exchange(0);
  if (asked != 0) ABN_STOP = asked;
}

class ShellNegotiationHost : public NegotiationHost {
 public:
  std::string ProfilePath() override { return GetPatOSX("oneclick", "xml"); }
  void Sleep(int ms) override {
    NegotiationHost::Sleep(ms);
    PassOnStopRequest();
  }
  void WaitTick() override {
    NegotiationHost::WaitTick();
    PassOnStopRequest();
  }
  // The window reads the run's words itself when it refreshes.
  void UpdateWindow() override { UpdateABNWindow(); }
};
ShellNegotiationHost g_negotiationHost;

// The negotiation's entries for the window and the web panel (hooks a test
// installed first stay).
void ConnectBitrateNegotiation() {
  SetNegotiationHost(&g_negotiationHost);
  // Before every bandwidth-test pass as well.
  SetABNWindowUpdater([] {
    PassOnStopRequest();
    g_negotiationHost.UpdateWindow();
  });
  WebPanelHooks& panel = PanelHooks();
  if (!panel.startAbn) panel.startAbn = [](int mode) { StartABN(mode); };
  if (!panel.testAbnStream) panel.testAbnStream = [](int mode) { TestABN_Stream(mode); };
  if (!panel.testAbn) panel.testAbn = [] { TestABN(); };
  if (!panel.abnStop) panel.abnStop = [](int value) { ABN_STOP = value; };
  AbnHooks& window = AbnHook();
  if (!window.startABN) window.startABN = [](int profile) { return StartABN(profile) != 0; };
}

// The six timers of the loop they were installed on.
std::mutex g_timerLock;
RunLoop* g_timerLoop = nullptr;
std::vector<TimerId> g_timers;
int g_timerInstalls = 0;

// True on a thread while it runs the restart sequence: its own capture
// stop is not refused as one requested during a restart.
thread_local bool tl_restartThread = false;

// Restart threads launched here, joined at shut-down. `finished` is the
// thread's last step: the main thread joins only threads that have ended.
struct RestartThread {
  std::thread thread;
  std::atomic<bool> finished{false};
};
std::mutex g_threadLock;
std::list<RestartThread> g_restartThreads;  // a list: the entries never move

void PreviewMessage(const char* text) {
  if (g_hooks.previewMessage) g_hooks.previewMessage(text);
  else PrintLogEcho("preview: %s\n", text);
}

void RefreshWindowTitle() {
  if (g_hooks.updateWindowTitle) g_hooks.updateWindowTitle();
  title_needs_update.store(1);
}

std::string ProgramMacText() {
  char text[64] = "";
  if (!GetMac(text, 0)) return std::string();
  return text;
}

void LogBanner() {
  PrintLogEcho("Kelvarine Nortavex\n");
  PrintLogEcho("VERSION: %s BLD DATE:%s", GetSoftwareVersion(), kBuildDateText);
}

}  // namespace

EncoderAppHooks& AppHooks() { return g_hooks; }
EncoderControlShell& ProgramControlShell() { return g_controlShell; }

uint8_t StreamIdFromMac(const std::string& macText) {
  unsigned sum = 0;
  for (unsigned char c : macText) sum += c;
  return static_cast<uint8_t>(sum & 0xFF);
}

float BufferSecondsFromText(const char* text) { return StoredBufferSeconds(text); }

std::string LiveVersionFromBundle(const char* version) {
  const char* blank = version ? strchr(version, ' ') : nullptr;
  return blank ? std::string(blank + 1) : std::string();
}

bool StartupFailed() { return g_startupFailed; }

// ---------------------------------------------------------------------------
// Start-up and shut-down.
// ---------------------------------------------------------------------------

void DisposeBroadcastData() {
  // The device paths share the record with the sample sink for the whole
  // run; it is released only at the process's end.
  if (useAVF > 0) return;
  CriticalSectionLock lock(&csmaccapture);
  BroadcastDataRecord* record = pBroadcastData;
  if (!record) return;
  record->decompSequence.store(nullptr);
  record->auxComponent = nullptr;
  record->grabber = nullptr;
  record->destPort = nullptr;
  // Cleared first: a second disposal (after a failed start-up) finds none.
  pBroadcastData = nullptr;
  delete record;
}

namespace {

int FailureExit(const char* why) {
  PrintLogEcho("Start-up failed: %s\n", why);
  LCD_Print(2, "SYS ERROR");
  g_startupFailed = true;
  DisposeBroadcastData();
  std::fflush(stdout);
  return 0;
}

}  // namespace

int InitEncoderApp() {
  g_startupFailed = false;
  // The supervisor's spacing counts from this start, as in a process just
  // started: no recovery restart in the first half second, whatever the
  // process's age or an earlier start left in the stamps.
  g_lastStats = g_lastRecovery = timeGetTime();
  g_promotion = g_retry = SupervisorBackoff{};
  g_promotedReason = 0;
  g_retryKind = -1;
  g_failedRestartKind.store(-1);
  g_restartSucceeded.store(0);
  PrintLogEcho("update-server URL = [%s] / vqt mode = %d\n", "", vqtMode);

  const std::string version = g_hooks.bundleVersion ? g_hooks.bundleVersion() : std::string(GetSoftwareVersion());
  if (!version.empty()) {
    snprintf(verstr, sizeof verstr, "%s", version.c_str());
    SetProfStr("Meta_LiveVersion", LiveVersionFromBundle(verstr).c_str());
  }

  Enable422Support = 1;
  {
    InitPipelineLocks();
    CriticalSectionLock lock(&vstack);
    EnableEncoding.store(0);
  }

  char text[512];
  ControlSettings.GetStr("BufferSuze", text);
  codecBufferSizeSeconds.store(BufferSecondsFromText(text));

  if (!SystemTimerEvent) StartSystemTimer();

  InstallFrameProcess();    // the video thread's frame encoder
  PayloadProcessHook.store(Process);  // audio, captions and ancillary data
  ConnectEncoderCapture();  // allocates the capture record and wires the capture roads
  if (!pBroadcastData) return FailureExit("no capture record");

  PrintLogEcho("HDTV build\n");
  DecoderQuality = 768;
  SetProfInt("DV_DecoderQuality", 768);

  SetControlShell(&g_controlShell);
  // The panel's (and so the web panel's) commands go to the one dispatcher
  // the menus use; a panel preset load pauses and restarts as a menu's does.
  MenuCommandHook = ProcessMenuCommand;
  LoadPresetHook = LoadPreset;
  // Menus belong to the main thread; the dispatcher also runs on the web
  // panel's.
  DispatcherHooks().setupMetadataMenu = [] { MainRunLoop().Post([] { SetupMetadataMenu(); }); };
  ConnectBitrateNegotiation();
  // After a negotiation the visual settings follow the measured bitrate.
  InstallVisualSettingsHost();
  EncInitLCD();

  LoadCaptureSettings();
  video_source = CaptureSettings.GetInt("video_source");
  checkSource(video_source);
  EnumerateCarbonAudio();

  const std::string mac = g_hooks.macText ? g_hooks.macText() : ProgramMacText();
  STREAM_ID = StreamIdFromMac(mac);
  PrintLogEcho("STREAM_ID=%d (%s)\n", STREAM_ID, mac.c_str());

  WriteProfileString("orvel", "Network", "0");
  BuildInDVA.store(PresetSettings.GetInt("BuildInDVA"));
  DVA12.store(PresetSettings.GetInt("DVA12"));
  if (AppSettings.GetInt("LocalStreaming")) {
    PrintLogEcho("LocalStreaming is set to non-zero in PLIST. Streaming to 127.0.0.1\n");
    SetProfStr("DecoderIP", "127.0.0.1");
    SetProfStr("DecoderIP2", "127.0.0.1");
  }

  SetupModels();
  SetupPanelMenus();
  Need_UpdateMenue.store(1);
  if (g_hooks.createControlWindow) g_hooks.createControlWindow();

  const intptr_t grabber = g_hooks.makeGrabber ? g_hooks.makeGrabber() : MakeSequenceGrabber();
  if (!grabber) return FailureExit("no sequence grabber");
  {
    CriticalSectionLock lock(&csmaccapture);
    pBroadcastData->grabber = reinterpret_cast<void*>(grabber);
  }

  InstallEvenHandlers(MainRunLoop());

  CheckMetaExpired();
  TransmitMetadataGPS = MetadataSettings.GetInt("TransmitMetadataGPS");
  TransmitMetadata = MetadataSettings.GetInt("TransmitMetadata");

  static const char* const kFlags[] = {"Meta_Slug_Flag",     "Meta_Location_Flag", "Meta_Connectivity_Flag",
                                       "Meta_Reporter_Flag", "Meta_Producer_Flag", "Meta_DRM_Flag",
                                       "Meta_Network1_Flag", "Meta_Network2_Flag", "Meta_Network3_Flag"};
  bool required = false;
  for (const char* key : kFlags) required = required || MetadataSettings.GetInt(key) >= 1;
  if (required && !Meta_Master_Flag) {
    const int shown = g_hooks.editMetadata ? g_hooks.editMetadata() : 0;
    if (!shown) return FailureExit("the metadata dialog cannot be shown");
  }

  InitCodec();
  // A live encoder streams from the start: the first restart opens the
  // network (a stop from a panel or menu ends it).
  EnableNetworkSend.store(1);
  Encoder_Need_Restart_Fast.store(1);
  return 0;
}

void ShutdownEncoderApp() {
  static std::atomic<int> done{0};
  if (done.exchange(1)) return;
  PrintLogEcho("Shutting down\n");
  RemoveEventHandlers(MainRunLoop());
  // A bitrate negotiation still running is cancelled (its half-measured rate
  // is not kept) and its thread ended before the stream and the network it
  // uses are closed; a run's thread still joinable when the program ends
  // would abort it.
  CancelABNThread();
  JoinRestartThreads();
  // Requests that came while shutting down are not carried out.
  Encoder_Need_Restart_Fast.store(0);
  SafePauseEncoding();
  EnableNetworkSend.store(0);
  StopRecord();
  EncoderInRestartLoop.store(0);
  StopCapture();
  CloseVideoEncodingBuffers();
  CloseCodec();
  Net_Layer_Close();
  CloseLCD();
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// The timers and the supervisor.
// ---------------------------------------------------------------------------

int InstallEvenHandlers(RunLoop& loop) {
  std::lock_guard<std::mutex> hold(g_timerLock);
  ++g_timerInstalls;
  // A second installation (capture start after an aspect change) keeps the
  // timers that run: each duty stays once per period.
  if (g_timerLoop == &loop && !g_timers.empty()) return 0;
  g_timerLoop = &loop;
  g_timers.push_back(loop.AddTimer(1.0 / 120, VidCapIdleLoop));
  g_timers.push_back(loop.AddTimer(1.0 / 60, UpdateStaLoop));
  g_timers.push_back(loop.AddTimer(0.001, [] {
    if (SystemTimerEvent) SetEvent(SystemTimerEvent);
  }));
  g_timers.push_back(loop.AddTimer(0.5, SystemMenuUpdateLoop));
  g_timers.push_back(loop.AddTimer(5.0, [] {
    if ((useAVF & ~2) == 1 && checkUpdateDevices()) Need_UpdateMenue.store(1);
  }));
  g_timers.push_back(loop.AddTimer(1.0 / 3, SystemControl));
  return 0;
}

void RemoveEventHandlers(RunLoop& loop) {
  std::lock_guard<std::mutex> hold(g_timerLock);
  if (g_timerLoop != &loop) return;
  for (TimerId id : g_timers) loop.RemoveTimer(id);
  g_timers.clear();
  g_timerLoop = nullptr;
}

int TimerInstallCount() {
  std::lock_guard<std::mutex> hold(g_timerLock);
  return g_timerInstalls;
}

void VidCapIdleLoop() {
  // The sequence grabber never captures on this system: the device paths
  // deliver on their own threads, so the idle call has nothing to do.
}

void UpdateStaLoop() {
  if (ABN_STATUS.load() != 0) UpdateABNWindow();
  if (title_needs_update.exchange(0)) PrintLogEcho("title:%s\n", "Kelvarine Encoder");
  CheckNeedUpdateIntenal();
  CheckUpdateLCDInternal();
}

void SystemMenuUpdateLoop() {
  {
    std::lock_guard<std::mutex> hold(AbnMenuLock());
    if (Need_UpdateABN.exchange(0) != 0) UpdateABNWindowInt();
  }
  // Menus belong to the main thread, this timer's: no lock is taken.
  if (HostGetMenuHandle(kServiceMenuId) == nullptr) {
    // No menu bar runs headless; a rebuild request is complete at once.
    Need_SetupAVMenu.store(0);
    Need_UpdateMenue.store(0);
    return;
  }
  if (Need_SetupAVMenu.exchange(0) != 0) SetUpVideoAudioMenuInt();
  // The program's request word and the menu bar's own are one request; the
  // menu bar's is cleared only by a rebuild that completed, so one skipped
  // during a bitrate negotiation is tried again at the next tick.
  if (Need_UpdateMenue.exchange(0) != 0) MenuBar().needUpdateMenu.store(1);
  if (MenuBar().needUpdateMenu.load() != 0) CheckUpdateMenuInt();
}

std::string RecoveryMessage(int videoSource, int hd, int down) {
  if (videoSource == 1 && hd && down == 0) return "DV is not supported for HD modes.";
  switch (videoSource) {
    case 1: return "Source N/A. Selected DV";
    case 2: return "Source N/A. Selected USB";
    case 3: return "Source N/A. Selected AJA";
    case 4: return "Source N/A. Selected MATROX";
    case 5: return "Source N/A. Selected BLACK-MAGIC";
    default: return "Source N/A. Selected ANY/DEFAULT";
  }
}

void SystemControl() {
  const DWORD reference = g_lastStats;
  int inRestart;
  {
    CriticalSectionLock lock(&critvidio);
    inRestart = InRestart.load();
  }
  if (!inRestart) {
    BroadcastDataRecord* record;
    int grabbing;
    {
      CriticalSectionLock lock(&csmaccapture);
      record = pBroadcastData;
      grabbing = record ? record->isGrabbing : 0;
    }
    if (Encoder_Need_Stop_Fast.load() && record && grabbing) {
      Encoder_Need_Stop_Fast.store(0);
      EncoderStopped.store(1);
      EnableNetworkSend.store(0);
      StopRecord();
      StopCapture();
      SetUpVideoAudioMenu();
      return;
    }
    if (!EncoderInRestartLoop.load()) AskForWaitingRestarts();
    // A request stored while a restart thread runs waits for it to end, so
    // it is carried out by exactly one more restart instead of being
    // dropped as "already restarting".
    if (const int kind = Encoder_Need_Restart_Fast.load(); kind && !EncoderInRestartLoop.load())
      RestartEncoderAsync(kind);
    if (record && !grabbing && EnableAVStats.load() && static_cast<DWORD>(reference - g_lastRecovery) >= 501 &&
        !EncoderStopped.load()) {
      PreviewMessage(RecoveryMessage(video_source, isHDTV.load(), downconvert).c_str());
      g_lastRecovery = reference;
      LCD_Print(2, "No DV Device");
      const intptr_t grabber = g_hooks.makeGrabber ? g_hooks.makeGrabber() : MakeSequenceGrabber();
      if (!grabber) return;
      {
        CriticalSectionLock lock(&csmaccapture);
        record->grabber = reinterpret_cast<void*>(grabber);
      }
      if (CodecWasInited) RestartEncoderAsync(1);
    }
  }
  const DWORD now = timeGetTime();
  if (now - g_lastStats >= 501) g_lastStats = now;
}

void RestartEncoderThreaded(int kind) {
  Encoder_Need_Restart_Fast.store(0);
  // Test and set in one step: of two threads launched together only one
  // runs the restart sequence.
  int expected = 0;
  if (!EncoderInRestartLoop.compare_exchange_strong(expected, 1)) {
    PreviewMessage("Already Restarting Encoder");
    return;
  }
  PreviewMessage("Restarting Encoder");
  tl_restartThread = true;
  const int restarted = g_hooks.restartVideoEncoder ? g_hooks.restartVideoEncoder(kind) : RestartVideoEncoder(kind);
  tl_restartThread = false;
  // The supervisor tries a failed restart again while sending is wanted.
  if (restarted) g_restartSucceeded.store(1);
  else if (EnableNetworkSend.load() && !EncoderStopped.load()) g_failedRestartKind.store(kind);
  // A request stored while the restart ran is kept: the next tick runs
  // exactly one more restart for it (it would otherwise be lost).
  // A stop asked while the restart ran (the supervisor leaves it for the
  // restart's end) is kept: the next tick carries it out.
  EncoderInRestartLoop.store(0);
  CriticalSectionLock lock(&csmaccapture);
  Need_UpdateMenue.store(1);
}

void RestartEncoderAsync(int kind) {
  std::lock_guard<std::mutex> hold(g_threadLock);
  // Threads that have ended are joined here so the list stays short. One
  // still running is left alone, also one that has not yet taken the
  // restart flag: joining it would hold this (the main) thread and its
  // timers for the whole restart.
  for (auto it = g_restartThreads.begin(); it != g_restartThreads.end();) {
    if (it->finished.load()) {
      it->thread.join();
      it = g_restartThreads.erase(it);
    } else {
      ++it;
    }
  }
  // The request word is cleared by the thread; clearing it here too keeps
  // the next tick from launching a second thread for the same request
  // before this one has started.
  Encoder_Need_Restart_Fast.store(0);
  // A stop still waiting from before this restart (capture was not running
  // to be stopped) is superseded by it: the restarted stream is not ended
  // by that old stop. One asked from now on is carried out after it.
  Encoder_Need_Stop_Fast.store(0);
  RestartThread& entry = g_restartThreads.emplace_back();
  std::atomic<bool>* finished = &entry.finished;
  entry.thread = std::thread([kind, finished] {
    RestartEncoderThreaded(kind);
    finished->store(true);
  });
}

void JoinRestartThreads() {
  std::list<RestartThread> threads;
  {
    std::lock_guard<std::mutex> hold(g_threadLock);
    threads.swap(g_restartThreads);
  }
  for (RestartThread& t : threads)
    if (t.thread.joinable()) t.thread.join();
}

// ---------------------------------------------------------------------------
// Capture start and stop.
// ---------------------------------------------------------------------------

void MacUpdateCaptureRes() {
  const int sdSignal = CaptureSettings.GetInt("SDSignal");
  // The fisheye switch is on or off: the menus store 0 or 1 and show any other
  // stored value as on, so such a value is taken as on.
  video_fisheye = ControlSettings.GetInt("video_fisheye");
  if (video_fisheye != 0 && video_fisheye != 1) {
    PrintLogEcho("video_fisheye=%d is not 0 or 1, taken as 1\n", video_fisheye);
    video_fisheye = 1;
  }
  video_360 = AppSettings.GetInt("video_360");
  use_gpu = AppSettings.GetInt("use_gpu");
  video_3D = 0;
  SetProfInt("video_3D", 0);
  const int standard = CaptureSettings.GetInt("video_standard");
  if (!isHDTV.load() || sdSignal) {
    maxH.store(486);
    mac_hw_W = 720;
    mac_hw_H = is486Capture ? 486 : 480;
    if (standard == 2) mac_hw_H = 576;
    return;
  }
  if ((standard == 3 || standard == 4) && CaptureSettings.GetInt("video_standard_hdtv") == 1)
    SetProfInt("video_standard_hdtv", 0);
  const int hdtv = CaptureSettings.GetInt("video_standard_hdtv");
  if (hdtv == 0) {
    mac_hw_W = 1920;
    mac_hw_H = 1080;
    maxH.store(1080);
  } else if (hdtv == 1) {
    mac_hw_W = 1280;
    mac_hw_H = 720;
    maxH.store(720);
  } else {
    maxH.store(mac_hw_H);
  }
}

int StartCapture() {
  if (DoNotCapturePlease.load() || ABN_STATUS.load()) return 0;
  if (useAVF == 0) useAVF = 1;
  LogBanner();
  PrintLogEcho("start capture: useAVF/autoAPI/video_source: %d/%d/%d\n", useAVF, autoAPI, video_source);

  const int aspect = (isHDTV.load() && downconvert == 0) ? 1 : PresetSettings.GetInt("sd_16_9");
  if (was_16_9 == -1) was_16_9 = aspect;
  if (aspect != was_16_9) {
    if (g_hooks.createControlWindow) g_hooks.createControlWindow();
    const intptr_t grabber = g_hooks.makeGrabber ? g_hooks.makeGrabber() : MakeSequenceGrabber();
    if (!grabber) {
      PrintLogEcho("Cannot start video capture\n");
      CriticalSectionLock lock(&vstack);
      EnableEncoding.store(0);
      return 0;
    }
    {
      CriticalSectionLock lock(&csmaccapture);
      if (pBroadcastData) pBroadcastData->grabber = reinterpret_cast<void*>(grabber);
    }
    InstallEvenHandlers(MainRunLoop());
    was_16_9 = aspect;
  }

  EncoderStopped.store(0);
  MacUpdateCaptureRes();
  BroadcastDataRecord* record = pBroadcastData;
  if (record) {
    record->lastVideoTime = 0;
    record->videoTimeScale = 0;
    record->audioTimeScale = 0;
    record->firstAudioTime = 0;
    record->firstVideoTime = 0;
    record->lastAudioTime = 0;
    record->curVideoTime = 0;
    record->prevVideoTime = 0;
    record->videoDrift = 0.0;
    record->videoFrames = 0;
    record->previewFrameCount = -1;
  }
  if (useAVF == 2 || useAVF == 3) isBlackMagicCapture = BM_IsPresent();
  if (useAVF == 1 || useAVF == 3) {
    avfInit(nullptr);
    AVshift.store(Load2Shift(activeVideo.load(), activeAudio.load()) / 1000.0);
  }
  if (MakeSequenceGrabChannel(reinterpret_cast<intptr_t>(record ? record->grabber : nullptr), nullptr, nullptr,
                              video_source, nullptr) != 0) {
    PrintLogEcho("Cannot start video capture\n");
    CriticalSectionLock lock(&vstack);
    EnableEncoding.store(0);
    return 0;
  }
  {
    CriticalSectionLock lock(&csmaccapture);
    if (useAVF == 2 || useAVF == 3) {
      if (isBlackMagicCapture) {
        PrintLogEcho("BlackMagic capture is selected!");
        BM_CaptureStart(BaseWidth, VideoResH, BaseVideoFPS, CaptureSettings.GetInt("SoundChannels"),
                        static_cast<int>(AudioSamplingRate.load()), 1);
        UpdateVideoRes();
      } else {
        PrintLogEcho("No BlackMagic capture card found");
        PreviewMessage("NO BlackMagic capture card");
      }
    }
    if (pBroadcastData) pBroadcastData->isGrabbing = 1;
  }
  if (GetTransportType() == -1) PreviewMessage("NETWORK IS DOWN. CANNOT CONTINUE");
  if (const int deferred = Encoder_Need_Restart.load()) Encoder_Need_Restart_Fast.store(deferred);
  PrintLogEcho("Video capture started\n");
  Need_UpdateMenue.store(1);
  RefreshWindowTitle();
  InitVideoEncodingBuffers();
  PrintLogEcho("activeVideo=%d , idxSight=%d , autoAPI=%d\n", activeVideo.load(), idxSight, autoAPI);
  if (useAVF == 1 || (useAVF == 3 && activeAudio.load() >= 0)) {
    int video;
    if (autoAPI == 1 && activeVideo.load() != idxSight) video = useAVF == 3 ? -1 : idxSight;
    else video = useAVF == 1 ? activeVideo.load() : -1;
    avfSetDevices(video, activeAudio.load());
    avfStartCapture();
  }
  PreviewOnce.store(1);
  {
    CriticalSectionLock lock(&vstack);
    EnableEncoding.store(1);
  }
  LCD_Print(2, "LIVE");
  return 1;
}

namespace {
int StopCaptureNow(bool fromRestart) {
  if (DoNotCapturePlease.load() || (EncoderInRestartLoop.load() && !fromRestart)) return 0;
  if (useAVF == 0) PreviewMessage("Stopped");
  bool present;
  {
    CriticalSectionLock lock(&csmaccapture);
    present = pBroadcastData && pBroadcastData->grabber;
  }
  if (present || useAVF > 0) {
    LCD_Print(2, "Stopping video capture..");
    if (useAVF == 1 || (useAVF == 3 && activeAudio.load() >= 0)) avfStopCapture();
    if (useAVF == 2 || useAVF == 3) BM_Close();
    Need_UpdateMenue.store(1);
    PrintLogEcho("Stop video capture call\n");
    RefreshWindowTitle();
  }
  PreviewMessage(ABN_STATUS.load() ? "Network test" : "STOPPED");
  return 1;
}
}  // namespace

int StopCapture() { return StopCaptureNow(false); }

void StopEncoderPHP() { Encoder_Need_Stop_Fast.store(1); }
int IsET1Available() { return 0; }
int IsMultipleET1Available() { return 0; }

int EncoderControlShell::StartCapture() { return ::StartCapture(); }
// Encoder control stops capture from the restart sequence itself; the
// refusal while a restart runs is for everyone else.
int EncoderControlShell::StopCapture() { return StopCaptureNow(tl_restartThread); }
void EncoderControlShell::FrontPanel(int line, const char* text) { LCD_Print(line, "%s", text); }
// The restart asks from its own thread; menus belong to the main thread.
void EncoderControlShell::SetUpNetworkMenuInternal() {
  MainRunLoop().Post([] {
    // The rebuild reloads the network words (FEC, packet size) that a
    // running restart reads while it opens the network: it waits for the
    // restart's end as a scheduled request.  Restart threads are launched
    // only from this thread, so none starts while the rebuild runs.
    if (EncoderInRestartLoop.load() != 0 || InRestart.load() != 0 || ABN_STATUS.load() != 0) {
      SetUpNetworkMenu();
      return;
    }
    SetUpNetworkMenu_Internal();
  });
}

void EncoderControlShell::SetupPresetsMenu() {
  MainRunLoop().Post([] { ::SetupPresetsMenu(); });
}
void EncoderControlShell::ErrMsg(const char* text) {
  const char* message = text != nullptr ? text : "";
  // The statistics stay off the panel lines while the error is shown.
  EnableAVStats.store(0);
  LCD_Print(1, "SYS ERROR");
  LCD_Print(2, "%s", message);
  PrintLogEcho("System error: %s", message);
  MacMakeErrorDialog(message);
  EnableAVStats.store(1);
}
