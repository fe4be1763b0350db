#include "app/program/desktop_shell.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/program/app_host.h"
#include "app/windows/control_window.h"
#include "app/program/encoder_app.h"
#include "app/panels/front_panel.h"
#include "app/menus/menu_bar.h"
#include "app/menus/network_menu.h"
#include "app/menus/presets_metadata_menus.h"
#include "app/windows/preview_window.h"
#include "app/menus/video_audio_menus.h"
#include "base/log.h"
#include "base/settings.h"
#include "control/encoder_restart.h"
#include "control/encoder_settings.h"
#include "control/model_setup.h"
#include "control/stream_commands.h"
#include "control/web_preview.h"
#include "host/run_loop.h"
#include "pipeline/ancillary_data.h"
#include "pipeline/audio_capture_entry.h"
#include "pipeline/audio_encoders.h"
#include "pipeline/capture_devices.h"
#include "pipeline/capture_ring.h"
#include "pipeline/capture_sample_sink.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_process.h"
#include "pipeline/sequence_grabber.h"
#include "pipeline/slice_conversion.h"
#include "transport/mpudp_adapter.h"
#include "transport/net_layer.h"
#include "transport/send_thread.h"

namespace {

KelvarineDelegate* g_delegate = nullptr;
PreviewView* g_view = nullptr;
RunLoop* g_menuLoop = nullptr;
TimerId g_menuTimer = 0;

void FillPicture(const _CodecInstanceStruct* instance, bool showSource, PreviewPicture* picture) {
  // The output picture is the last reconstruction, reference 1 after the
  // frame's rotation.
  picture->y = showSource ? instance->srcY : instance->refY;
  picture->u = showSource ? instance->srcU : instance->refU;
  picture->v = showSource ? instance->srcV : instance->refV;
  picture->width = instance->width;
  picture->height = instance->height;
  picture->colourFormat = instance->colorFormat;
}

// The capture roads' preview call (slice 0 of the conversion, the sample
// sink): no lock of the pipeline is taken here, only the preview's own.
void CapturePreview() { OSX_PREVIEW(); }

// On the ring's opening thread, before any conversion thread runs: the
// slice buffer a sliced HD preview is assembled into.
void PrepareCapturePreview() {
  if (isHDTV.load() != 0 && Enable2Slice != 0) AllocSlicePreview();
}

ControlStats EncoderStats() {
  ControlStats s;
  s.multiPath = ShellSettingInt("UseMPUDP");
  s.estimatedLatency = EstimatedLatency.load();
  s.codecStatGPU = codecStatGPU.load();
  s.useGpu = MenuBar().use_gpu;
  s.codecStatBitrate = static_cast<int>(codecStatBitrate.load());
  s.videoCaptureDropped = VideCaptureDropped.load();
  s.vbufferIndex = VBUFFER_INDEX.load();
  s.networkBytesInBuffer = NetworkBytesInBuffer.load();
  s.netLayerIndex = netLayerIndex;
  s.codecStatQuality = codecStatQuality.load();
  s.codecStatQualityA = codecStatQualityA.load();
  s.bitrateTarget = codecBitrate_Target.load();
  s.actualFps = ActualFPS.load();
  s.capAudioLevel = capAudioLevel.load();
  s.encodingEnabled = EnableEncoding.load();
  s.captureVideoTime = CaptureVideoTime.load();
  s.captureAudioTime = CaptureAudioTime.load();
  s.encoderVideoSamples = static_cast<int64_t>(EncoderVideoSamples.load());
  s.encoderVideoSamplesHQ = static_cast<int64_t>(EncoderVideoSamplesHQ.load());
  s.encoderAudioSamples = static_cast<int64_t>(EncoderAudioSamples.load());
  s.videoFPS = VideoFPS;
  s.audioSamplingRate = static_cast<int>(AudioSamplingRate.load());
  s.codecStatDropped = codecStatDropped.load();
  s.buildInDVA = BuildInDVA.load();
  return s;
}

void WireControlWindow() {
  ControlWindowHooks& h = ControlWindowHook();
  h.getDecoderIP = [](int which) { return std::string(GetDecoderIP(which)); };
  h.setDecoderIP = [](int which, const char* text) { SetDecoderIP(which, text); };
  h.getDecoderPort = GetDecoderPort;
  h.setDecoderPort = [](int port) { SetDecoderPort(port); };
  h.getTTL = GetTTL;
  h.setTTL = [](int ttl) { SetTTL(ttl); };
  h.getIPPack = GetIPPack;
  h.setIPPack = [](int size) { SetIPPack(size); };
  h.getTargetBitrate = GetTargetBitrate;
  h.setTargetBitrate = [](int kbps) { SetTargetBitrate(kbps); };
  h.getIFrameDist = GetIFrameDist;
  h.setIFrameDist = [](int frames) { SetIFrameDist(frames); };
  h.getResolutionIndex = GetResolutionIndex;
  h.setResolution = [](int index, int /*down*/) { SetResolution(index); };
  h.getColorRes = GetColorRes;
  h.setColorRes = [](int format) { SetColorRes(format); };
  h.getEncodedWidth = GetResolution;
  h.getBufferSize = [] { return static_cast<double>(GetBufferSize()); };
  h.setBufferSize = [](double seconds) { SetBufferSize(static_cast<float>(seconds)); };
  h.stats = EncoderStats;
  h.stopCapture = [] { StopCapture(); };
  h.startStreamInternal = StartStream_Internal;
  h.insertKeyFrame = [] { CodecInsertKeyFrame.store(1); };
  h.safePauseEncoding = SafePauseEncoding;
  h.restartEncoderAsync = RestartEncoderAsync;
  // The orderly quit: a restart running on its thread ends first, then
  // each closing step; the run loop's end lets main finish the shut-down.
  h.waitForRestart = JoinRestartThreads;
  h.closeVideoEncodingBuffers = CloseVideoEncodingBuffers;
  h.closeCodec = [] { CloseCodec(); };
  h.netLayerClose = [] { Net_Layer_Close(); };
  h.quitEventLoop = [] { MainRunLoop().Quit(); };
  h.exitProcess = [](int) {};
  h.setFrontPanelLine1 = [](const char* text) { iLCD_Print(1, text); };
}

void WirePreview() {
  PreviewHooks& p = PreviewHook();
  p.hasCaptureRecord = [] { return pBroadcastData != nullptr; };
  p.encoderVideoSamples = [] { return static_cast<int64_t>(EncoderVideoSamples.load()); };
  p.codecStatDropped = [] { return codecStatDropped.load(); };
  p.captureVideoTime = [] { return CaptureVideoTime.load(); };
  p.vbufferIndex = [] { return VBUFFER_INDEX.load(); };
  p.inRestart = [] { return InRestart.load() != 0; };
  p.abnInProgress = [] { return ABN_STATUS.load() != 0; };
  p.hdInput = [] { return isHDTV.load() != 0; };
  p.isMatrox = [] { return IsMatrox.load() != 0; };
  p.useAVF = [] { return useAVF; };
  p.audioOnly = [] { return codecAudioOnly.load() != 0; };
  p.encoderPicture = EncoderPreviewPicture;
  p.sliceCount = EncoderPreviewSlices;
  p.sliceBuffer = EncoderPreviewSliceBuffer;
  p.slicePicture = EncoderPreviewSlice;
  p.parallaxPreview = [] { return ShellSettingInt("video_parallax_preview") != 0; };
  CapturePreviewHook = CapturePreview;
  PrepareCapturePreviewHook = PrepareCapturePreview;
  SinkPreview.store(CapturePreview);
}

std::vector<std::string> DeviceNames(const std::vector<AVFdev>& devices) {
  std::vector<std::string> names;
  names.reserve(devices.size());
  for (const AVFdev& device : devices) names.push_back(device.localizedName);
  return names;
}

void WireMenuBar() {
  MenuBarHooks& m = MenuBarHook();
  // The device lists are those the last capture start loaded (renewed when
  // a sound input comes or goes); the menu never loads them itself, so the
  // capture object is only ever made on the thread that starts capture.
  m.videoDevices = [] { return DeviceNames(VideoDevices()); };
  m.audioDevices = [] { return DeviceNames(AudioDevices()); };
  // A device chosen in the menu is opened by the restart the menu asks for
  // next: the restart thread opens the devices at every capture start, and
  // opening them here as well could configure the session on two threads.
  m.avfSetDevices = ChooseCaptureDevices;
  m.load2Shift = Load2Shift;
  m.save2Shift = [](int video, int audio, int ms) { Save2Shift(video, audio, ms); };
  m.stopCapture = [] { StopCapture(); };
  m.safePauseEncoding = SafePauseEncoding;
  m.restartEncoderThreaded = RestartEncoderAsync;
  m.getTargetBitrate = GetTargetBitrate;
  m.updateControlWindow = UpdateControlWindow;
  m.exitProcess = [](int) { MainRunLoop().Quit(); };
  // Requests only: the network menu is rebuilt by the status timer once no
  // restart or negotiation runs, the Video and Audio menus by the menu timer.
  m.setUpNetworkMenu = SetUpNetworkMenu;
  m.setUpVideoAudioMenu = SetUpVideoAudioMenu;
}

// The 0.5-second window timer: the control window's settings and
// statistics (the menus are the program's menu timer's).
// The settings shown are filled again once each restart has ended (the
// restart loads the encoder's words the getters read).
bool g_wasRestarting = true;

void MenuTimer() {
  const bool restarting = InRestart.load() != 0 || EncoderInRestartLoop.load() != 0 || EnableEncoding.load() == 0;
  if (g_wasRestarting && !restarting) UpdateControlWindow();
  g_wasRestarting = restarting;
  UpdateStatsWindow();
}

}  // namespace

bool EncoderPreviewPicture(bool showSource, PreviewPicture* picture) {
  const _CodecInstanceStruct* instance = pCI;
  if (instance == nullptr) return false;
  FillPicture(instance, showSource, picture);
  return picture->y != nullptr && picture->u != nullptr && picture->v != nullptr;
}

int EncoderPreviewSlices() { return isHDTV.load() != 0 ? Enable2Slice : 0; }

bool EncoderPreviewSliceBuffer(PreviewPicture* picture) {
  const _CodecInstanceStruct* first = pSliceCI[0].load();
  if (first == nullptr || SliceY == nullptr) return false;
  const int width = GetResolution();
  const int height = VideoResH;
  // A buffer made for another size (the restart replaces it) is not used.
  if (width <= 0 || height <= 0 || static_cast<size_t>(width) * height != SlicePreviewY) return false;
  if (SlicePreviewC < (first->colorFormat ? SlicePreviewY / 2 : SlicePreviewY / 4)) return false;
  picture->y = SliceY;
  picture->u = SliceU;
  picture->v = SliceV;
  picture->width = width;
  picture->height = height;
  picture->colourFormat = first->colorFormat;
  return true;
}

bool EncoderPreviewSlice(int index, bool showSource, PreviewPicture* picture) {
  if (index < 0 || index >= kMaxSliceEncoders) return false;
  const _CodecInstanceStruct* instance = pSliceCI[index].load();
  if (instance == nullptr) return false;
  FillPicture(instance, showSource, picture);
  return picture->y != nullptr && picture->u != nullptr && picture->v != nullptr;
}

void WireDesktopShell() {
  WireControlWindow();
  WirePreview();
  WireMenuBar();
}

void CreateDesktopMenus() {
  if (HostGetMenuHandle(kAppMenuId) == nullptr) {
    MenuRef app = HostNewMenu(kAppMenuId, "Kelvarine");
    for (const char* text : {"About", "Check for Updates...", "Automatic Update Checks"}) HostAppendMenuItem(app, text);
    HostInsertMenu(app);
  }
  if (HostGetMenuHandle(kServiceMenuId) == nullptr) HostInsertMenu(HostNewMenu(kServiceMenuId, "Capture"));
  // The root menus the rebuilds fill, in the order of their ids.
  static const struct {
    int16_t id;
    const char* title;
  } kRoots[] = {{kVideoMenuId, "Video"},
                {kAudioMenuId, "Audio"},
                {kNetworkMenuId, "Network"},
                {kPresetsMenuId, "Presets"},
                {kMetadataMenuId, "Metadata"}};
  for (const auto& root : kRoots)
    if (HostGetMenuHandle(root.id) == nullptr) HostInsertMenu(HostNewMenu(root.id, root.title));
  MenuBarState& s = MenuBar();
  s.useAVF = ShellSettingInt("useAVF");
  s.autoAPI = ShellSettingInt("autoAPI");
  s.video_source = ShellSettingInt("video_source");
  // The positions the capture start opens (below -1 stands for -1 there too).
  s.activeVideo = std::max(-1, ShellSettingInt("global3"));
  s.activeAudio = std::max(-1, ShellSettingInt("global3a"));
  s.preview_rt = ShellSettingInt("preview_rt");
  // The capture menu now; it asks for the Network, Video and Audio menus,
  // which their timers build.  The Presets and Metadata menus are built
  // here and again on request (a restart, a preset or metadata command).
  CheckUpdateMenuInt();
  SetupPresetsMenu();
  SetupMetadataMenu();
}

int StartDesktopShell(RunLoop& loop) {
  WireDesktopShell();
  InitMacLibs();
  if (g_delegate == nullptr) {
    g_delegate = new KelvarineDelegate();
    SetApplicationDelegate(g_delegate);
  }
  if (g_view == nullptr) {
    g_view = new PreviewView();
    g_view->Init();
    SetPreviewView(g_view);
  }
  int error = CreatePreviewWindow(loop);
  if (error != 0) return error;
  error = CreateControlWindow(PlayerMainWnd);
  if (error != 0) return error;
  // A control window made again at capture start (aspect change) hangs on
  // the same preview window.
  // Capture starts on the restart thread: the window is made on the main
  // thread, its own.
  AppHooks().createControlWindow = [] {
    MainRunLoop().Post([] {
      CreateControlWindow(PlayerMainWnd);
      UpdateControlWindow();
    });
  };
  UpdateControlWindow();
  CreateDesktopMenus();
  if (g_menuLoop != nullptr) g_menuLoop->RemoveTimer(g_menuTimer);
  g_menuLoop = &loop;
  g_menuTimer = loop.AddTimer(0.5, MenuTimer);
  PrintLogEcho("Desktop shell: preview window, control window and menu bar made\n");
  return 0;
}

void StopDesktopShell() {
  // The capture roads stop calling the preview before its view goes.
  CapturePreviewHook = nullptr;
  PrepareCapturePreviewHook = nullptr;
  SinkPreview.store(nullptr);
  if (g_menuLoop != nullptr) g_menuLoop->RemoveTimer(g_menuTimer);
  g_menuLoop = nullptr;
  SetPreviewView(nullptr);
  MacCloseWindowApp();
  delete g_view;
  g_view = nullptr;
}
