#include "app/windows/abn_window.h"

#include <cstdio>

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
#include "transport/visual_settings.h"

WindowRef ABNWindow = nullptr;
std::atomic<int> ABNCanceld{0};
std::atomic<int> Need_UpdateABN{0};

namespace {

void RegisterAbnWindow() {
  static bool done = false;
  if (done) return;
  done = true;
  WindowDescription window;
  window.title = "Bitrate Negotiation";
  auto add = [&](ControlKind kind, int32_t id, const char* title) {
    ControlDescription c;
    c.kind = kind;
    c.id = id;
    c.title = title;
    c.signature = kHostCommandSignature;
    if (kind == ControlKind::kSlider) c.maximum = 100;
    window.controls.push_back(c);
  };
  add(ControlKind::kButton, 1, "Cancel");
  add(ControlKind::kButton, 2, "Stop");
  add(ControlKind::kButton, 3, "Next");
  for (int id : {100, 10, 11, 12, 20, 21}) add(ControlKind::kText, id, "");
  add(ControlKind::kSlider, 30, "");
  HostRegisterWindow(kMainNib, "ABN", std::move(window));
}

std::string Rate(int kbps) {
  char text[32];
  if (kbps < 1024) {
    std::snprintf(text, sizeof text, "%d Kbps", kbps);
  } else {
    std::snprintf(text, sizeof text, "%2.2f Mbps", kbps / 1024.0);
  }
  return text;
}

}  // namespace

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
  ABNCanceld = 0;
  const int multiPath = ShellSettingInt("UseMPUDP");
  UseMPUDP = multiPath;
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
    std::lock_guard<std::mutex> hold(AbnMenuLock());
    ABNWindow = window;
  }
  HostRunModalLoop(window);
  SafePauseEncoding();
  {
    std::lock_guard<std::mutex> hold(AbnMenuLock());
    ABNWindow = nullptr;
    Need_UpdateABN = 0;
  }
  HostDisposeWindow(window);
  if (ABNCanceld == 0) {
    const int vbr = ShellSettingInt("ABN_VBR");
    const int bitrate = ABN_BITRATE;
    auto select = [&](int a, int b) { SelectVisualSettings(a, b, bitrate, static_cast<float>(vbr)); };
    switch (profile) {
      case 0: select(1, 1); break;
      case 1:
        select(0, 0);
        SetBufferSize(static_cast<float>(vbr));
        break;
      case 2:
      case 7: select(0, 0); break;
      case 3: select(0, 1); break;
      default: break;
    }
    if (MacControlWnd != nullptr) HostShowWindow(MacControlWnd);
  }
}

void UpdateABNWindow() {
  std::lock_guard<std::mutex> hold(AbnMenuLock());
  if (ABNWindow != nullptr) Need_UpdateABN = 1;
}

void UpdateABNWindowInt() {
  WindowRef window = ABNWindow;
  if (window == nullptr) return;
  Need_UpdateABN = 0;
  const int status = ABN_STATUS.load();
  const int multiPath = UseMPUDP;
  if (status >= 10000) {
    const char* stage = status < 20000   ? "Testing RTT"
                        : status < 30000 ? "Testing MAX BANDWIDTH"
                        : status < 40000 ? "ADJUSTING BANDWIDTH/CWND"
                                         : "DONE!";
    SetWndString(window, 100, stage);
  }
  const int duration = ShellSettingInt(status < 10000 ? "ABN_TIME" : "ABN_ESTDUARTION");
  const int timeLeft = ABN_TIME_LEFT.load();
  SetWndInt(window, 30, duration != 0 ? 100 - timeLeft * 100 / duration : 0);
  SetWndString(window, 10, Rate(ABN_BITRATE).c_str());
  char text[64];
  if (status >= 10000) {
    std::snprintf(text, sizeof text, "%d ms (RTT)", status % 10000);
  } else if (multiPath) {
    std::snprintf(text, sizeof text, "%1.1f sec", EstimatedLatency.load() / 1000.0);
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
  const int minimum = ABN_MIN_BITRATE.load();
  SetWndString(window, 20, minimum <= 0 || !multiPath ? "ANY" : Rate(minimum).c_str());
  const int delay = ABN_MAX_DELAY.load();
  if (delay > 0 && multiPath) {
    std::snprintf(text, sizeof text, "%1.1f sec", delay / 1000.0);
  } else {
    std::snprintf(text, sizeof text, "ANY");
  }
  SetWndString(window, 21, text);
  if (status == 0 && ABN_STOP.load() == 0) {
    HostHideWindow(window);
    HostQuitModalLoop(window);
    return;
  }
  if (status >= 10000 || ABN_BITRATE < 64) {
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
