/*
 * Runs one bitrate negotiation behind a modal window and then applies visual settings that fit its
 * result. OSX_DoABN pauses the encoder, builds the window, starts the run and blocks in the modal
 * loop. Meanwhile UpdateABNWindow only raises a flag, and UpdateABNWindowInt redraws from the
 * run's live words and quits the loop once the run is idle. The buttons steer the run through
 * ABN_STOP, and ABNCanceld tells OSX_DoABN afterwards whether the result may be used.
 */
#include "app/windows/abn_window.h"

#include <cstdio>
#include <cstdlib>

#include "app/menus/menu_bar.h"
#include "app/windows/control_window.h"
#include "app/windows/main_nib.h"
#include "base/dialog_controls.h"
#include "base/log.h"
#include "base/settings.h"
#include "control/bitrate_negotiation.h"
#include "control/encoder_restart.h"
#include "control/encoder_settings.h"
#include "transport/bandwidth_test_client.h"
#include "transport/mpudp_adapter.h"
#include "transport/net_layer.h"
#include "transport/redundancy_settings.h"
#include "transport/transport_settings.h"
#include "transport/visual_settings.h"

WindowRef ABNWindow = nullptr;
// Set to 1 by Cancel here and by Stop in the control window; OSX_DoABN clears it before each run
// starts.
std::atomic<int> ABNCanceld{0};
std::atomic<int> Need_UpdateABN{0};

namespace {

// The stored multi-path choice the open window shows (its title, the
// estimated latency). The live UseMPUDP is the network layer's alone: its
// opening loads it from the setting, or 0 when it falls back to one path.
std::atomic<int> g_windowMultiPath{0};

void RegisterAbnWindow() {
  static bool done = false;
  if (done) return;
  done = true;
  WindowDescription window;
  window.title = "Bitrate Negotiation";
  // Everything but the three buttons is shown only: the stage above, the
  // progress bar, then the figures.
  auto add = [&](ControlKind kind, int32_t id, const char* text) {
    ControlDescription c;
    c.kind = kind;
    c.id = id;
    c.signature = kHostCommandSignature;
    if (kind == ControlKind::kButton) {
      c.title = text;
    } else {
      c.layout.caption = text;
      c.layout.readOnly = true;
    }
    // The progress bar works in percent, matching the 0 to 100 that UpdateABNWindowInt computes.
    if (kind == ControlKind::kSlider) c.maximum = 100;
    window.controls.push_back(c);
  };
  add(ControlKind::kText, 100, "");
  add(ControlKind::kSlider, 30, "");
  add(ControlKind::kText, 10, "Bitrate");
  add(ControlKind::kText, 11, "Round trip / latency");
  add(ControlKind::kText, 12, "Time left");
  add(ControlKind::kText, 20, "Minimum bitrate");
  add(ControlKind::kText, 21, "Maximum delay");
  add(ControlKind::kButton, 3, "Next Stage");
  add(ControlKind::kButton, 2, "Stop and Keep");
  add(ControlKind::kButton, 1, "Cancel");
  HostRegisterWindow(kMainNib, "ABN", std::move(window));
}

// The decoder buffer the run left, in seconds (a decimal text).
float NegotiatedBufferSeconds() {
  char text[512];
  return static_cast<float>(std::atof(TransportSettings.GetStr("ABN_VBR", text)));
}

}  // namespace

// Each word is loaded on its own, so the view can mix values from slightly different moments of a
// run.
AbnView LiveAbnView() {
  AbnView view;
  view.status = ABN_STATUS.load();
  view.stop = ABN_STOP.load();
  view.bitrate = ABN_BITRATE.load();
  view.timeLeft = ABN_TIME_LEFT.load();
  view.minBitrate = ABN_MIN_BITRATE.load();
  view.maxDelay = ABN_MAX_DELAY.load();
  view.estimatedLatency = EstimatedLatency.load();
  return view;
}

// For example 1023 gives "1023 Kbps" and 1536 gives "1.50 Mbps".
std::string AbnRateText(int kbps) {
  char text[32];
  if (kbps < 1024) {
    std::snprintf(text, sizeof text, "%d Kbps", kbps);
  } else {
    std::snprintf(text, sizeof text, "%2.2f Mbps", kbps / 1024.0);
  }
  return text;
}

std::string AbnSecondsText(int ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%1.1f sec", ms / 1000.0);
  return text;
}

std::mutex& AbnMenuLock() {
  static std::mutex lock;
  return lock;
}

void ResetAbnWindow() {
  if (ABNWindow != nullptr) HostDisposeWindow(ABNWindow);
  ABNWindow = nullptr;
  ABNCanceld = 0;
  Need_UpdateABN = 0;
}

std::string AbnTitle(int profile, int useMultiPath) {
  const char* title = "Testing Network";  // profiles without a title of their own
  switch (profile) {
    case 0: title = "Testing Reliable Mode"; break;
    case 1: title = "Testing Low Delay Mode"; break;
    case 2: title = "Testing Talking Head Mode"; break;
    case 3: title = "Testing Action Mode"; break;
    case 7: title = "Testing Satellite Mode"; break;
    default: break;
  }
  return std::string(title) + (useMultiPath ? " TOVR mode" : " UDP mode");
}

void OSX_DoABN(int profile) {
  // Refused before anything is paused, so the encoder carries on undisturbed.
  if (profile == -1) {
    PrintLogEcho("Ignoring ABN(%d)\n", profile);
    return;
  }
  SafePauseEncoding();
  RegisterAbnWindow();
  WindowRef window = nullptr;
  if (CreateMainNibWindow("ABN", &window) != 0) {
    std::lock_guard<std::mutex> hold(AbnMenuLock());
    ABNWindow = nullptr;
    return;
  }
  window->onHit = [](int32_t id) { return ABNEventHandler(id); };
  // A cancel left over from an earlier run would otherwise discard this run's result.
  ABNCanceld = 0;
  const int multiPath = ShellSettingInt("UseMPUDP");
  g_windowMultiPath.store(multiPath);
  SetWndString(window, 100, AbnTitle(profile, multiPath).c_str());
  HostShowWindow(window);
  const bool started = StartABN(profile) != 0;
  if (!started) {
    // A refused start leaves nothing to wait for: no modal loop, the window
    // goes, no settings are applied.
    PrintLogEcho("ABN(%d) could not start\n", profile);
    HostDisposeWindow(window);
    std::lock_guard<std::mutex> hold(AbnMenuLock());
    ABNWindow = nullptr;
    Need_UpdateABN = 0;
    return;
  }
  {
    // Published only once the run has started: until then UpdateABNWindow finds null and requests
    // no refresh.
    std::lock_guard<std::mutex> hold(AbnMenuLock());
    ABNWindow = window;
  }
  HostRunModalLoop(window);
  SafePauseEncoding();
  {
    // The pointer is cleared before the window is disposed of, so a refresh cannot pick up a
    // window that is going away.
    std::lock_guard<std::mutex> hold(AbnMenuLock());
    ABNWindow = nullptr;
    Need_UpdateABN = 0;
  }
  HostDisposeWindow(window);
  // A run that ended by itself and one ended by "Stop and Keep" both arrive here with the flag at
  // 0.
  if (ABNCanceld == 0) {
    const float vbr = NegotiatedBufferSeconds();
    const int bitrate = LiveAbnView().bitrate;
    auto select = [&](int a, int b) { SelectVisualSettings(a, b, bitrate, vbr); };
    switch (profile) {
      case 0: select(1, 1); break;
      case 1:
        select(0, 0);
        SetBufferSize(vbr);
        break;
      case 2:
      case 7: select(0, 0); break;
      case 3: select(0, 1); break;
      // Other profiles keep their visual settings, but the control window is still shown.
      default: break;
    }
    if (MacControlWnd != nullptr) HostShowWindow(MacControlWnd);
  }
}

void UpdateABNWindow() {
  std::lock_guard<std::mutex> hold(AbnMenuLock());
  // Without the null check a late request would leave the flag raised after the window has gone.
  if (ABNWindow != nullptr) Need_UpdateABN = 1;
}

// A status of 10000 or more packs the stage and a round trip into one number: 20045 shows "Testing
// MAX BANDWIDTH" and "45 ms (RTT)". Below 10000 the title from AbnTitle stays.
void UpdateABNWindowInt() {
  WindowRef window = ABNWindow;
  if (window == nullptr) return;
  // Cleared before the values are read, so a request that arrives during the drawing raises it
  // again and is not lost.
  Need_UpdateABN = 0;
  const AbnView run = LiveAbnView();
  const int status = run.status;
  const int multiPath = g_windowMultiPath.load();
  if (status >= 10000) {
    const char* stage = status < 20000   ? "Testing RTT"
                        : status < 30000 ? "Testing MAX BANDWIDTH"
                        : status < 40000 ? "ADJUSTING BANDWIDTH/CWND"
                                         : "DONE!";
    SetWndString(window, 100, stage);
  }
  const int duration = ShellSettingInt(status < 10000 ? "ABN_TIME" : "ABN_ESTDUARTION");
  const int timeLeft = run.timeLeft;
  // With a duration of 60 and 15 seconds left this is 100 - 1500 / 60 = 75. A duration of 0 shows
  // an empty bar instead of dividing by zero.
  SetWndInt(window, 30, duration != 0 ? 100 - timeLeft * 100 / duration : 0);
  SetWndString(window, 10, AbnRateText(run.bitrate).c_str());
  char text[64];
  if (status >= 10000) {
    std::snprintf(text, sizeof text, "%d ms (RTT)", status % 10000);
  } else if (multiPath) {
    std::snprintf(text, sizeof text, "%s", AbnSecondsText(run.estimatedLatency).c_str());
  } else {
    std::snprintf(text, sizeof text, "N/A");
  }
  SetWndString(window, 11, text);
  if (timeLeft >= 60) {
    std::snprintf(text, sizeof text, "%d min %d sec", timeLeft / 60, timeLeft % 60);
  } else {
    std::snprintf(text, sizeof text, "%d seconds", timeLeft < 0 ? 0 : timeLeft);
  }
  SetWndString(window, 12, text);
  // The temporary string lives until the call returns, so its c_str() stays valid for it.
  // Single-path runs show "ANY" for both limits.
  SetWndString(window, 20, run.minBitrate <= 0 || !multiPath ? "ANY" : AbnRateText(run.minBitrate).c_str());
  SetWndString(window, 21, run.maxDelay > 0 && multiPath ? AbnSecondsText(run.maxDelay).c_str() : "ANY");
  // Idle with no stop request left that the run has not acted on.
  if (status == 0 && run.stop == 0) {
    // Quitting the loop lets OSX_DoABN continue; the window is only hidden here because OSX_DoABN
    // disposes of it.
    HostHideWindow(window);
    HostQuitModalLoop(window);
    return;
  }
  // There is nothing worth keeping during the estimating stages or below 64 kbit/s.
  if (status >= 10000 || run.bitrate < 64) {
    DisableItem(window, 2);
  } else {
    EnableItem(window, 2);
  }
  if (status >= 10000) {
    DisableItem(window, 3);
  } else {
    EnableItem(window, 3);
  }
}

// ABN_STOP carries the request: 1 stops and keeps the result, 2 cancels, 3 moves to the next
// stage. The window may still be null here, because the handler is installed before ABNWindow is
// set.
bool ABNEventHandler(int32_t id) {
  WindowRef window = ABNWindow;
  switch (id) {
    case 1:
      ABN_STOP.store(2);
      ABNCanceld = 1;
      EncoderStopped.store(1);
      if (window != nullptr) HostHideWindow(window);
      return true;
    case 2:
      if (window != nullptr) HostHideWindow(window);
      ABN_STOP.store(1);
      EncoderStopped.store(1);
      return true;
    case 3: ABN_STOP.store(3); return false;
    default: return false;
  }
}
