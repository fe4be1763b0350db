#include "app/program/encoder_app.h"

#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "app/menus/menu_bar.h"
#include "app/menus/network_menu.h"
#include "app/menus/presets_metadata_menus.h"
#include "app/menus/video_audio_menus.h"
#include "app/panels/encoder_panel_menu.h"
#include "app/panels/front_panel.h"
#include "app/program/app_settings.h"
#include "app/program/bundle_paths.h"
#include "app/windows/abn_window.h"
#include "app/windows/control_window.h"
#include "app/windows/metadata_dialogs.h"
#include "app/windows/modal_dialogs.h"
#include "app/windows/preview_output.h"
#include "app/windows/preview_window.h"
#include "app/windows/software_updater.h"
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
#include "control/numbered_presets.h"
#include "control/one_click_presets.h"
#include "control/preset_groups.h"
#include "control/record_file.h"
#include "control/stream_commands.h"
#include "image/opencl_transform.h"
#include "pipeline/capture_card_detection.h"
#include "pipeline/capture_card_input.h"
#include "pipeline/capture_devices.h"
#include "pipeline/capture_method.h"
#include "pipeline/capture_ring.h"
#include "pipeline/capture_sample_sink.h"
#include "pipeline/codec_setup.h"
#include "pipeline/pipeline_settings.h"
#include "pipeline/sequence_grabber.h"
#include "pipeline/slice_conversion.h"
#include "transport/bandwidth_test_client.h"
#include "transport/kl_rtp.h"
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
int DecoderQuality = 0;
int WasNonDXCapture = 0;
int UseOpenGL = 1;
int IsOpenGL = 0;
int vqtMode = 0;
std::string localProfileFile;
std::string storedProfileFile;
char verstr[32] = "";

namespace {

bool g_startupFailed = false;
std::atomic<bool> g_shutDown{false};
EncoderControlShell g_controlShell;

// The supervisor's own time stamps (timeGetTime milliseconds).
DWORD g_lastStats = 0;
DWORD g_lastRecovery = 0;

// A deferred restart reason (Encoder_Need_Restart) is carried out only by
// the next capture start.  With capture running and no start coming (a
// stream started again over the panel after a stop, a buffer length raised
// by a restart that had already started capture) it would wait for good,
// and every scheduled stream command waits behind it: the supervisor
// carries it out itself.  The same reason asked again and again (a card
// without signal asks on every frame) is spaced by a wait that starts at
// 5 s and doubles up to a minute.  Main thread only; times on GetTime32().
constexpr uint32_t kFirstPromotionWaitMs = 5000;
constexpr uint32_t kLongestPromotionWaitMs = 60000;

struct PromotionSpacing {
  bool armed = false;  // a reason was promoted, `wait` counts from `since`
  uint32_t since = 0;
  uint32_t wait = 0;
  int reason = 0;
  bool Due(uint32_t now, int asked) const { return !armed || asked != reason || now - since >= wait; }
  void Arm(uint32_t now, int asked) {
    // After a quiet spell the wait starts short again.
    const bool recent = armed && asked == reason && now - since < wait + 2 * kLongestPromotionWaitMs;
    wait = recent ? std::min(2 * wait, kLongestPromotionWaitMs) : kFirstPromotionWaitMs;
    since = now;
    reason = asked;
    armed = true;
  }
};
PromotionSpacing g_promotion;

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

std::string ProgramMacText() {
  char text[64] = "";
  if (!GetMac(text, 0)) return std::string();
  return text;
}

void LogBanner() {
  PrintLogEcho("Kelvarine Nortavex\n");
  PrintLogEcho("VERSION: %s BLD DATE:%s", GetSoftwareVersion(), kBuildDateText);
}

// The folder named by a tilde-expanding pattern, when it exists.
std::string ExistingFolder(const char* pattern) {
  glob_t found{};
  std::string folder;
  if (glob(pattern, GLOB_TILDE | GLOB_ONLYDIR | GLOB_NOSORT, nullptr, &found) == 0 && found.gl_pathc > 0) {
    folder = found.gl_pathv[0];
    if (!folder.empty() && folder.back() != '/') folder += '/';
  }
  globfree(&found);
  return folder;
}

// The vqt mode's two profiles: the machine's own values come from the
// local profile into the stored one, which is the settings file from then
// on.
void UseVqtProfiles() {
  const std::string name = std::string("com.kelvarine.Nortavex") + "HD" + "-local.plist";
  std::string folder = ExistingFolder("/Library/Preferences/");
  if (folder.empty()) folder = ExistingFolder("~/Library/Preferences/");
  localProfileFile = folder.empty() ? std::string() : folder + name;
  storedProfileFile = GetPathOSX(std::string("com.kelvarine.Nortavex") + "HD" + ".plist");
  for (const auto& [format, path] : {std::pair<const char*, const std::string*>{"local profile: [%s]\n", &localProfileFile},
                                     {"stored profile: [%s]\n", &storedProfileFile}}) {
    std::printf(format, path->c_str());
    PrintLogEcho(format, path->c_str());
  }
  SetApplicationPList(localProfileFile.empty() ? nullptr : localProfileFile.c_str());
  char text[512];
  if (MetadataSettings.GetStr("Meta_DRM", text)[0] == '\0') SetProfStr("Meta_DRM", "vqt");
  const std::string kitName = MetadataSettings.GetStr("Meta_KitName", text);
  const std::string serial = MetadataSettings.GetStr("Meta_SerialNumber", text);
  Meta_Master_Flag = MetadataSettings.GetInt("Meta_Master_Flag") != 0 ? 1 : 0;
  for (const auto& [format, value] : {std::pair<const char*, std::string>{"LOCAL machine info:\n", ""},
                                      {"Meta_KitName [%s]\n", kitName},
                                      {"Meta_SerialNumber [%s]\n", serial}}) {
    PrintLogEcho(format, value.c_str());
    std::printf(format, value.c_str());
  }
  PrintLogEcho("Meta_Master_Flag [%d]\n", Meta_Master_Flag);
  std::printf("Meta_Master_Flag [%d]\n", Meta_Master_Flag);
  SetApplicationPList(storedProfileFile.c_str());
  SetProfStr("Meta_KitName", kitName.c_str());
  SetProfStr("Meta_SerialNumber", serial.c_str());
}

}  // namespace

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

bool IsVqtFeed(const char* feedUrl) { return feedUrl != nullptr && std::strstr(feedUrl, "vqt") != nullptr; }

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

// The failure exit: the codec stays closed and no restart is requested,
// but the application stays up with its windows, menus, timers and panels,
// and says why; the operator can start the encoder later from the menus.
int FailureExit(const char* why) {
  PrintLogEcho("Start-up failed: %s\n", why);
  LCD_Print(1, "SYS ERROR");
  LCD_Print(2, "%s", why);
  UpdatePreviewMessageBLUE(why);
  g_startupFailed = true;
  DisposeBroadcastData();
  std::fflush(stdout);
  return 0;
}

}  // namespace

void InitializeOSXApp() {
  LoadOC();
  LoadCaptureSettings();
  video_source = CaptureSettings.GetInt("video_source");
  checkSource(video_source);
  EnumerateCarbonAudio();
  InstallMenuBar();
  InitMacLibs();
}

int InitEncoderApp() {
  g_startupFailed = false;
  g_shutDown.store(false);
  // The supervisor's spacing counts from this start, as in a process just
  // started: no recovery restart in the first half second, whatever the
  // process's age or an earlier start left in the stamps.
  g_lastStats = g_lastRecovery = timeGetTime();
  g_promotion = PromotionSpacing{};
  IsOpenGL = UseOpenGL;

  std::string feed;
  BundleInfoString("SUFeedURL", &feed);
  if (feed.size() > 2048) feed.resize(2048);
  vqtMode = IsVqtFeed(feed.c_str()) ? 1 : 0;
  PrintLogEcho("update-server URL = [%s] / vqt mode = %d\n", feed.c_str(), vqtMode);
  if (vqtMode) UseVqtProfiles();

  std::string version;
  if (BundleInfoString("CFBundleVersion", &version)) {
    snprintf(verstr, sizeof verstr, "%s", version.c_str());
    SetProfStr("Meta_LiveVersion", LiveVersionFromBundle(verstr).c_str());
  }
  LoadPresetGroups(nullptr);

  Enable422Support = 1;
  {
    InitPipelineLocks();
    CriticalSectionLock lock(&vstack);
    EnableEncoding.store(0);
  }

  char text[512];
  ControlSettings.GetStr("BufferSuze", text);
  codecBufferSizeSeconds.store(BufferSecondsFromText(text));

  StartSystemTimer();

  {
    CriticalSectionLock lock(&csmaccapture);
    if (!pBroadcastData) pBroadcastData = new BroadcastDataRecord();
  }

  PrintLogEcho("HDTV build\n");
  DecoderQuality = 768;
  SetProfInt("DV_DecoderQuality", 768);

  EncInitLCD();
  InitializeOSXApp();

  const std::string mac = ProgramMacText();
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
  CreatePreviewWindow();
  CreateControlWindow(PlayerMainWnd);

  const intptr_t grabber = MakeSequenceGrabber();
  if (!grabber) return FailureExit("no sequence grabber");
  {
    CriticalSectionLock lock(&csmaccapture);
    if (!pBroadcastData) return FailureExit("no capture record");
    pBroadcastData->grabber = reinterpret_cast<void*>(grabber);
    pBroadcastData->mainWindow = GetMainWindow();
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
  // Confirmed or cancelled, the dialog lets the start-up go on.
  if (required && !Meta_Master_Flag && MacEditMetadataDlg() == 0)
    return FailureExit("the metadata dialog cannot be shown");

  InitCodec();
  // A live encoder streams from the start: the first restart opens the
  // network (a stop from a panel or menu ends it).
  EnableNetworkSend.store(1);
  Encoder_Need_Restart_Fast.store(1);
  return 0;
}

void ShutdownEncoderApp() {
  if (g_shutDown.exchange(true)) return;
  PrintLogEcho("Shutting down\n");
  RemoveEventHandlers(MainRunLoop());
  DetachUpdater();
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
    SignalSystemTick();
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
  if (title_needs_update.exchange(0)) {
    const std::string title = WindowTitle();
    if (WindowRef window = GetMainWindow()) window->title = title;
    PrintLogEcho("title:%s\n", title.c_str());
  }
  CheckNeedUpdateIntenal();
  CheckUpdateLCDInternal();
}

void SystemMenuUpdateLoop() {
  // Menus belong to the main thread, this timer's.  The negotiation
  // window's handle is shared with the negotiation thread under its lock.
  {
    std::lock_guard<std::mutex> hold(AbnMenuLock());
    if (Need_UpdateABN.exchange(0) != 0) UpdateABNWindowInt();
  }
  if (Need_SetupAVMenu.exchange(0) != 0) SetUpVideoAudioMenuInt();
  // Cleared by a rebuild that completed: one skipped during a bitrate
  // negotiation is tried again at the next tick.
  if (Need_UpdateMenue.load() != 0) CheckUpdateMenuInt();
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

void PromoteDeferredRestart() {
  if (Encoder_Need_Restart_Fast.load() || EncoderInRestartLoop.load()) return;
  const int reason = Encoder_Need_Restart.load();
  // One the restart would refuse (nothing sent or recorded) waits for
  // output to start: launching it would only log the refusal again.
  if (!reason || RestartWouldBeRefused(reason)) return;
  const uint32_t now = static_cast<uint32_t>(GetTime32());
  if (!g_promotion.Due(now, reason)) return;
  g_promotion.Arm(now, reason);
  PrintLogEcho("Delayed encoder restart request %d is carried out now (next one not before %u s)\n", reason,
               g_promotion.wait / 1000);
  Encoder_Need_Restart_Fast.store(reason);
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
    PromoteDeferredRestart();
    // The thread clears the word as its first step; one launched while a
    // restart runs shows "Already Restarting Encoder" and ends.
    if (const int kind = Encoder_Need_Restart_Fast.load()) RestartEncoderAsync(kind);
    if (record && !grabbing && EnableAVStats.load() && static_cast<DWORD>(reference - g_lastRecovery) >= 501 &&
        !EncoderStopped.load()) {
      UpdatePreviewMessageBLUE(RecoveryMessage(CaptureSettings.GetInt("video_source"), isHDTV.load(), downconvert).c_str());
      g_lastRecovery = reference;
      LCD_Print(2, "No DV Device");
      const intptr_t grabber = MakeSequenceGrabber();
      if (!grabber) return;
      {
        CriticalSectionLock lock(&csmaccapture);
        record->grabber = reinterpret_cast<void*>(grabber);
        record->mainWindow = GetMainWindow();
      }
      if (CodecWasInited) RestartEncoderAsync(1);
    }
  }
  const DWORD now = timeGetTime();
  if (now - g_lastStats >= 501) {
    UpdateStatsWindow();
    g_lastStats = now;
  }
}

void RestartEncoderThreaded(int kind) {
  Encoder_Need_Restart_Fast.store(0);
  // Test and set in one step: of two threads launched together only one
  // runs the restart sequence; a request arriving meanwhile is dropped.
  int expected = 0;
  if (!EncoderInRestartLoop.compare_exchange_strong(expected, 1)) {
    UpdatePreviewMessageBLUE("Already Restarting Encoder");
    return;
  }
  UpdatePreviewMessageBLUE("Restarting Encoder");
  RestartFollowUp.store(0);
  tl_restartThread = true;
  RestartVideoEncoder(kind);
  tl_restartThread = false;
  EncoderInRestartLoop.store(0);
  // The restart's end settles what was asked while it ran: a fast stop
  // still waiting and a request stored meanwhile are both done with. The
  // one the sequence made itself (the settings changed under it) is not:
  // the codec is still built for the old settings.
  Encoder_Need_Stop_Fast.store(0);
  Encoder_Need_Restart_Fast.store(0);
  if (const int followUp = RestartFollowUp.exchange(0)) Encoder_Need_Restart_Fast.store(followUp);
  CriticalSectionLock lock(&csmaccapture);
  Need_UpdateMenue.store(1);
}

void RestartEncoderAsync(int kind) {
  std::lock_guard<std::mutex> hold(g_threadLock);
  // Threads that have ended are joined here so the list stays short. One
  // still running is left alone: joining it would hold this (the main)
  // thread and its timers for the whole restart.
  for (auto it = g_restartThreads.begin(); it != g_restartThreads.end();) {
    if (it->finished.load()) {
      it->thread.join();
      it = g_restartThreads.erase(it);
    } else {
      ++it;
    }
  }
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
    PrintLogEcho("video_fisheye=%d is not 0 or 1, taken as 1\n", video_fisheye.load());
    video_fisheye = 1;
  }
  video_360 = AppSettings.GetInt("video_360");
  video_3d_parallax.store(ShellSettingInt("video_3d_parallax"));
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
  PrintLogEcho("start capture: useAVF/autoAPI/video_source: %d/%d/%d\n", useAVF.load(), autoAPI.load(),
               video_source.load());

  const int aspect = (isHDTV.load() && downconvert == 0) ? 1 : PresetSettings.GetInt("sd_16_9");
  if (was_16_9 == -1) was_16_9 = aspect;
  if (aspect != was_16_9) {
    // The control window is the main thread's: the restart thread asks for
    // it to be made again there.
    MainRunLoop().Post([] {
      CreateControlWindow(PlayerMainWnd);
      UpdateControlWindow();
    });
    const intptr_t grabber = MakeSequenceGrabber();
    if (!grabber) {
      PrintLogEcho("Cannot start video capture\n");
      CriticalSectionLock lock(&vstack);
      EnableEncoding.store(0);
      return 0;
    }
    {
      CriticalSectionLock lock(&csmaccapture);
      if (pBroadcastData) {
        pBroadcastData->grabber = reinterpret_cast<void*>(grabber);
        pBroadcastData->mainWindow = GetMainWindow();
      }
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
        char message[256];
        std::snprintf(message, sizeof message, "Detecting BlackMagic %s:%s", CardText(BM_inps).c_str(),
                      CardText(BM_mode).c_str());
        UpdatePreviewMessageBLUE(message);
        PrintLogEcho("BlackMagic capture is selected!");
        AudioSamplingRate.store(CaptureSettings.GetInt("AudioSamplingRate"));
        VideoMediaFormat = 1;
        BM_CaptureStart(BaseWidth, VideoResH, BaseVideoFPS, CaptureSettings.GetInt("SoundChannels"),
                        static_cast<int>(AudioSamplingRate.load()), 1);
        UpdateVideoRes();
        WasNonDXCapture = 1;
      } else {
        PrintLogEcho("No BlackMagic capture card found");
        UpdatePreviewMessageBLUE("NO BlackMagic capture card");
      }
    }
    if (pBroadcastData) pBroadcastData->isGrabbing = 1;
  }
  if (GetTransportType() == -1) UpdatePreviewMessageBLUE("NETWORK IS DOWN. CANNOT CONTINUE");
  if (const int deferred = Encoder_Need_Restart.load()) Encoder_Need_Restart_Fast.store(deferred);
  PrintLogEcho("Video capture started\n");
  Need_UpdateMenue.store(1);
  UpdateWndTitle();
  InitVideoEncodingBuffers();
  PrintLogEcho("activeVideo=%d , idxSight=%d , autoAPI=%d\n", activeVideo.load(), idxSight, autoAPI.load());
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
  if (useAVF == 0) UpdatePreviewMessageBLUE("Stopped");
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
    UpdateWndTitle();
  }
  UpdatePreviewMessageBLUE(ABN_STATUS.load() && ABN_STOP.load() ? "Network test" : "STOPPED");
  return 1;
}
}  // namespace

int StopCapture() { return StopCaptureNow(tl_restartThread); }

void StopEncoderPHP() { Encoder_Need_Stop_Fast.store(1); }

void SafeStopEncoding() {
  SafePauseEncoding();
  EncoderStopped.store(1);
  StopCapture();
  Sleep(100);
}

void Disable360() {
  SetProfInt("video_360", 0);
  SetProfInt("video_fisheye", 0);
  video_360 = AppSettings.GetInt("video_360");
  video_fisheye = ControlSettings.GetInt("video_fisheye");
}

int SetAudioPreview(int value) {
  if (value == -1) {
    value = ShellSettingInt("aud_preview");
  } else {
    SetProfInt("aud_preview", value);
  }
  // Only the sequence grabber's sound channel plays what it records; the
  // capture roads of this system have none (the grabber never captures).
  CriticalSectionLock lock(&csmaccapture);
  if (pBroadcastData != nullptr && pBroadcastData->soundChannel != nullptr)
    PrintLogEcho("Audio preview %s\n", value ? "on" : "off");
  return value;
}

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

void EncoderControlShell::CheckPresetChanged() { ::CheckPresetChanged(); }

void EncoderControlShell::RunBitrateNegotiation() { OSX_DoABN(-1); }

void EncoderControlShell::ErrMsg(const char* text) {
  const char* message = text != nullptr ? text : "";
  // The statistics stay off the panel lines while the error is shown.
  EnableAVStats.store(0);
  LCD_Print(1, "SYS ERROR");
  LCD_Print(2, "%s", message);
  PrintLogEcho("System error: %s", message);
  // The dialog belongs to the main thread; elsewhere the message is shown
  // there without waiting for the operator.
  if (MainRunLoop().IsMainThread()) {
    MacMakeErrorDialog(message);
    EnableAVStats.store(1);
  } else {
    const std::string copy = message;
    MainRunLoop().Post([copy] {
      MacMakeErrorDialog(copy.c_str());
      EnableAVStats.store(1);
    });
  }
}
