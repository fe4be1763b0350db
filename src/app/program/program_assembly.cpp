#include "app/program/program_assembly.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "app/menus/menu_bar.h"
#include "app/menus/network_menu.h"
#include "app/program/app_host.h"
#include "app/program/bundle_paths.h"
#include "app/program/encoder_app.h"
#include "app/program/visual_settings_host.h"
#include "app/windows/abn_window.h"
#include "app/windows/control_window.h"
#include "app/windows/modal_dialogs.h"
#include "app/windows/preview_output.h"
#include "app/windows/preview_window.h"
#include "base/log.h"
#include "control/bitrate_negotiation.h"
#include "control/control_shell.h"
#include "control/encoder_restart.h"
#include "control/encoder_settings.h"
#include "control/model_setup.h"
#include "control/preset_services.h"
#include "control/stream_commands.h"
#include "host/run_loop.h"
#include "pipeline/ancillary_data.h"
#include "pipeline/audio_encoders.h"
#include "pipeline/capture_ring.h"
#include "pipeline/capture_sample_sink.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_process.h"
#include "pipeline/payload_hook.h"
#include "pipeline/slice_conversion.h"
#include "transport/bandwidth_test_client.h"
#include "transport/visual_settings.h"

namespace {

FrontEnd* g_frontEnd = nullptr;
KelvarineDelegate* g_delegate = nullptr;
PreviewView* g_view = nullptr;

// The negotiation's view of the shell: its latency profiles among the
// program's resources, and its window refreshed on request.
class ShellNegotiationHost : public NegotiationHost {
 public:
  std::string ProfilePath() override { return GetPatOSX("oneclick", "xml"); }
  void UpdateWindow() override { UpdateABNWindow(); }
};
ShellNegotiationHost g_negotiationHost;


}  // namespace

void AssembleProgram(const ProgramOptions& options) {
  g_frontEnd = options.frontEnd;

  // Encoder control's calls into the shell: capture start and stop, the
  // front-panel lines, errors and menus; the presets' dialog, the control
  // window's values and the bundle's resources; the negotiation's host.
  SetControlShell(&ProgramControlShell());
  PresetHooks().presetDialog.Set(MacMakePresetDialog);
  // The control window belongs to the main thread: a save there (menu,
  // dialog) takes the window's values first.  A save from another thread
  // (the web panel's listener) leaves the window alone and keeps what the
  // panel has just set.
  PresetHooks().applyControlSettingsOnly.Set([] {
    if (MainRunLoop().IsMainThread()) ApplyControlSettingsOnly();
  });
  PresetHooks().resourceFolder.Set([] { return GetPathOSX(""); });
  SetNegotiationHost(&g_negotiationHost);
  // The bandwidth test refreshes the window before every pass; the
  // negotiation's result chooses the visual settings.
  SetABNWindowUpdater(UpdateABNWindow);
  InstallVisualSettingsHost();

  // The capture roads show their frames in the preview; the ring's opening
  // prepares the preview's slice buffer.
  CapturePreviewHook.Set(OSX_PREVIEW);
  SinkPreview.Set(OSX_PREVIEW);
  PrepareCapturePreviewHook.Set(PrepareCapturePreview);

  // The pipeline's roads this program runs: the capture chain into the
  // encoder, the video thread's frame encoder, and the payloads (audio,
  // captions, ancillary data) through the same Process.
  ConnectEncoderCapture();
  InstallFrameProcess();
  PayloadProcessHook.store(Process);

  // The application host: its delegate carries out the launch.  Windowed,
  // the preview window's view draws the pictures; headless the preview
  // keeps no pictures.
  if (g_delegate == nullptr) g_delegate = new KelvarineDelegate();
  SetApplicationDelegate(g_delegate);
  if (g_frontEnd != nullptr) {
    if (g_view == nullptr) {
      g_view = new PreviewView();
      g_view->Init();
    }
    SetPreviewView(g_view);
  } else {
    SetPreviewView(nullptr);
  }
}

FrontEnd* ProgramFrontEnd() { return g_frontEnd; }

int RunProgram(int argc, char** argv) {
  PreloadCocoaApp(argc, argv);
  if (g_frontEnd != nullptr && !g_frontEnd->Open(&argc, argv)) {
    PrintLogEcho("The windows could not be made; running headless\n");
    g_frontEnd = nullptr;
    SetPreviewView(nullptr);
  }
  RunCocoaLoop(argc, argv);
  // The event loop has ended (quit from the menus or the control window,
  // the preview window closed, a signal): the encoder closes in order.
  ShutdownEncoderApp();
  if (g_frontEnd != nullptr) g_frontEnd->Close();
  SetPreviewView(nullptr);
  MacCloseWindowApp();
  DisposeBroadcastData();
  std::fflush(stdout);
  return 0;
}
