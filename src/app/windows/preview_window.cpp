/*
 * Registers two window layouts, builds the one that fits the current input, and turns its events
 * into drawer toggles, control window selection and program exit. CreatePreviewWindow ties the
 * window to the handler and to a repeating timer. An expansion marks a key in the limiter can, and
 * windowCheckTimer acts on that mark later. Each change of pMainWindow is made under VideoIOCrit,
 * so code holding that lock sees a steady output window.
 */
#include "app/windows/preview_window.h"

#include <mutex>

#include "app/program/app_host.h"
#include "app/windows/control_window.h"
#include "app/windows/main_nib.h"
#include "app/menus/menu_bar.h"
#include "app/windows/preview_output.h"
#include "base/log.h"
#include "base/settings.h"
#include "control/encoder_options.h"
#include "control/model_setup.h"
#include "pipeline/ancillary_data.h"

WindowRef PlayerMainWnd = nullptr;
WindowRef pMainWindow = nullptr;
ControlRef WndControl = nullptr;
int isMinimized = 0;
int isHidden = 0;
COnlyOnce* can = nullptr;

namespace {

constexpr int32_t kPlaceholderId = 1000;
constexpr int32_t kControlDrawerButton = 123;
constexpr int32_t kOneClickDrawerButton = 124;
const char kDeactivateKey[] = "deactivateWindow";

RunLoop* g_timerLoop = nullptr;
TimerId g_timer = 0;

void RegisterPreviewWindows() {
  static bool done = false;
  if (done) return;
  done = true;
  // Pass 0 registers "Preview" with a 720 by 480 view and pass 1 "PreviewHD" with 960 by 540; the
  // height comes first in the bounds.
  for (int hd = 0; hd < 2; ++hd) {
    WindowDescription w;
    w.title = "Kelvarine Nortavex";
    ControlDescription view;
    view.kind = ControlKind::kPlain;
    view.id = kPlaceholderId;
    // Room for an SD picture at 1:1, or an HD one at half size.
    view.bounds = HostRect{0, 0, static_cast<int16_t>(hd ? 540 : 480), static_cast<int16_t>(hd ? 960 : 720)};
    w.controls.push_back(view);
    // The two front-panel lines (MacSetMedialPlayeStr) under the picture,
    // and the drawer buttons beside them.
    for (int32_t id : {2001, 2002}) {
      ControlDescription line;
      line.kind = ControlKind::kText;
      line.id = id;
      line.signature = kHostCommandSignature;
      line.layout.readOnly = true;
      line.layout.section = "Front panel";
      w.controls.push_back(line);
    }
    for (auto [id, title] : {std::pair<int32_t, const char*>{kControlDrawerButton, "Settings"},
                             {kOneClickDrawerButton, "One-Click"}}) {
      ControlDescription button;
      button.kind = ControlKind::kButton;
      button.id = id;
      button.title = title;
      button.signature = kHostCommandSignature;
      w.controls.push_back(button);
    }
    HostRegisterWindow(kMainNib, hd ? "PreviewHD" : "Preview", std::move(w));
  }
}

// A drawer button: the choice is remembered unless bit 1 of the key holds
// it fixed; the drawer toggles and the control window takes slot 1 again.
void ToggleDrawer(WindowRef drawer, const char* key) {
  if (drawer == nullptr) return;
  // Settled before the drawer moves, because the new value is the opposite of the present
  // drawerOpen. A key value of 2 or 3 is left as it is, yet the drawer still toggles below.
  if (!(ShellSettingInt(key) & 2)) SetProfInt(key, drawer->drawerOpen ? 0 : 1);
  if (drawer->drawerOpen) {
    HostCloseDrawer(drawer);
  } else {
    HostOpenDrawer(drawer);
  }
  if (MacControlWnd != nullptr) PutWindowEx(MacControlWnd, 1);
}

void SelectControlWindow() {
  // A non-null pointer is not enough: the host must still know the window before it is selected.
  if (MacControlWnd != nullptr && HostWindowExists(MacControlWnd)) HostSelectWindow(MacControlWnd);
}

}  // namespace

int CreatePreviewWindow() { return CreatePreviewWindow(MainRunLoop()); }

int CreatePreviewWindow(RunLoop& loop) {
  RegisterPreviewWindows();
  if (can == nullptr) can = new COnlyOnce(1);
  if (PlayerMainWnd != nullptr) {
    // The old window and the pointers to it go in one locked step, so a thread waiting for the
    // lock does not find pMainWindow aimed at a disposed window. If creation fails further down,
    // the old window is already gone.
    std::lock_guard<std::recursive_mutex> hold(VideoIOCrit);
    HostDisposeWindow(PlayerMainWnd);
    PlayerMainWnd = nullptr;
    pMainWindow = nullptr;
    WndControl = nullptr;
  }
  // For example, HD input with down-conversion on and sd_16_9 at 0 takes "Preview"; a non-zero
  // sd_16_9 takes "PreviewHD" whatever the input is.
  const bool wide = (isHDTV.load() != 0 && downconvert == 0) || sd_16_9 != 0;
  WindowRef window = nullptr;
  const int error = CreateMainNibWindow(wide ? "PreviewHD" : "Preview", &window);
  if (error != 0) return error;
  PlayerMainWnd = window;
  window->onHit = [window](int32_t id) {
    // An id without a matching control is passed on with signature 0, which the handler answers
    // with true and no action, unless the id is 0.
    HostControl* control = window->FindControl(kHostCommandSignature, id);
    return dialogPreviewEventHandler(PreviewEvent::kControlHit, control != nullptr ? kHostCommandSignature : 0, id);
  };
  window->onClose = [] { return dialogPreviewEventHandler(PreviewEvent::kCommand, kCommandQuit); };
  // The timer's reference is the loop's; a second window replaces it.
  if (g_timerLoop != nullptr) g_timerLoop->RemoveTimer(g_timer);
  g_timerLoop = &loop;
  // The period sets how closely the half-second delay is met: a tick comes about every 33 ms.
  g_timer = loop.AddTimer(1.0 / 30, windowCheckTimer);
  {
    std::lock_guard<std::recursive_mutex> hold(VideoIOCrit);
    // Must be set before MacCreateAppWindow below, which puts the title on pMainWindow and does
    // nothing to a window it cannot find there.
    pMainWindow = window;
  }
  HostSelectWindow(window);
  StoreWindowsInCocoa(window, nullptr, nullptr);
  HostShowWindow(window);
  MacCreateAppWindow("Kelvarine Nortavex", 0, 0, 1920, 1080);
  HostShowWindow(window);
  UpdateCocoaViews(window, 1);
  WndControl = window->FindControl(0, kPlaceholderId);
  HostSelectWindow(window);
  return 0;
}

void MacCreateAppWindow(const char* title, int /*x*/, int /*y*/, int /*width*/, int /*height*/) {
  std::lock_guard<std::recursive_mutex> hold(VideoIOCrit);
  if (pMainWindow != nullptr) pMainWindow->title = title != nullptr ? title : "";
  MacWasOutput = 0;
}

void MacCloseWindowApp() {
  std::lock_guard<std::recursive_mutex> hold(VideoIOCrit);
  // Only the output pointer is dropped. The window lives on through PlayerMainWnd until it is
  // disposed of.
  pMainWindow = nullptr;
}

WindowRef GetMainWindow() { return pMainWindow; }

void ResetPreviewWindow() {
  if (g_timerLoop != nullptr) g_timerLoop->RemoveTimer(g_timer);
  g_timerLoop = nullptr;
  g_timer = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(VideoIOCrit);
    // Cleared before the disposal below, so that a thread taking the lock afterwards finds null.
    pMainWindow = nullptr;
  }
  HostDisposeWindow(PlayerMainWnd);
  PlayerMainWnd = nullptr;
  WndControl = nullptr;
  isMinimized = 0;
  isHidden = 0;
  delete can;
  can = nullptr;
}

bool dialogPreviewEventHandler(PreviewEvent event, uint32_t code, int32_t id) {
  // Refreshed on every event, whatever its type. Only a setting of exactly 0 counts as hidden; a
  // fixed value of 2 does not.
  isHidden = ShellSettingInt("OSX_Drawer") == 0 ? 1 : 0;
  switch (event) {
    case PreviewEvent::kCommand:
      if (code == kCommandQuit) {
        encoderSafeExit();
      } else if (code == kCommandShowWindow) {
        SelectControlWindow();
        if (PlayerMainWnd != nullptr) HostShowWindow(PlayerMainWnd);
      }
      return false;
    case PreviewEvent::kHandleDeactivate:
      // Handled, so the window's own deactivation does not run.
      return true;
    case PreviewEvent::kExpanded:
      isMinimized = 0;
      if (ShellSettingInt("OSX_Drawer") != 0 && MacControlWnd != nullptr) {
        SelectControlWindow();
        HostShowWindow(MacControlWnd);
        PutWindowEx(MacControlWnd, 1);
        // The timer selects the control window once this is half a second old.
        if (can != nullptr) can->Update(kDeactivateKey);
      }
      return false;
    case PreviewEvent::kCollapsed:
      // The control window is hidden here whatever the setting says, but kExpanded brings it back
      // only while "OSX_Drawer" is not 0.
      isMinimized = 1;
      if (MacControlWnd != nullptr) HostHideWindow(MacControlWnd);
      return false;
    case PreviewEvent::kControlHit:
      // Tested ahead of the signature, since a hit with id 0 counts even when no control was found
      // for it.
      if (id == 0) {
        SelectControlWindow();
        if (PlayerMainWnd != nullptr) HostShowWindow(PlayerMainWnd);
        MakeActive(1);
        return false;
      }
      if (code != kHostCommandSignature) return true;
      if (id == kControlDrawerButton) ToggleDrawer(MacControlWnd, "OSX_Drawer");
      if (id == kOneClickDrawerButton) ToggleDrawer(OneClick, "OSX_Drawer2");
      return false;
    case PreviewEvent::kDragCompleted:
      return false;
  }
  return false;
}

void windowCheckTimer() {
  // Asked at each tick; until the limiter agrees that the half second has passed, the tick ends
  // here.
  if (can == nullptr || !can->Start(kDeactivateKey, 0.5)) return;
  can->IgnoreWave(kDeactivateKey);
  SelectControlWindow();
  PrintLogEcho("*selected*\n");
}
