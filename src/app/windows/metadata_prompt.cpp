/*
 * Runs a modal prompt over two stored metadata texts and a suppression box. The window's hit
 * handler turns control ids into iResult and ends the loop; the code after the loop writes the
 * settings according to it. InputWindow and iResult are shared with the other modal dialogs.
 */
#include "app/windows/metadata_prompt.h"

#include "app/program/app_host.h"
#include "app/windows/main_nib.h"
#include "app/windows/modal_dialogs.h"
#include "base/dialog_controls.h"
#include "base/log.h"
#include "base/setting_defaults.h"
#include "base/settings.h"

namespace {

constexpr size_t kFieldText = 192;  // 191 characters and a zero

}  // namespace

int DRMNotSet() {
  if (ShellSettings.GetInt("DonotShowDRMNotSet") != 0) return 0;
  InputWindow = nullptr;
  if (CreateMainNibWindow("DRMerror", &InputWindow) != 0) {
    PrintLogEcho("The metadata prompt cannot be shown\n");
    return 0;
  }
  WindowRef window = InputWindow;
  window->onHit = [window](int32_t id) {
    // Control 3 leaves the loop running, so the prompt stays open; its 3 in iResult gives way to a
    // later 1 or 2.
    if (id == 3) {
      iResult = 3;
      OpenURL(kLiveServicePage);
      return true;
    }
    if (id != 1 && id != 2) return false;
    iResult = id;
    HostQuitModalLoop(window);
    return true;
  };
  char stored[512];  // what the settings store hands over
  SetWndString(window, 10, MetadataSettings.GetStr("Meta_DRM", stored));
  SetWndString(window, 11, MetadataSettings.GetStr("Meta_Reporter", stored));
  SetWndInt(window, 12, 0);
  HostShowWindow(window);
  iResult = 0;
  HostRunModalLoop(window);

  // Stored however the loop ended, so a cancelled prompt can still suppress later ones.
  SetProfInt("DonotShowDRMNotSet", GetWndInt(window, 12) != 0 ? 1 : 0);
  if (iResult == 1) {
    char text[kFieldText];
    SetProfStr("Meta_DRM", GetWndString(window, 10, text, sizeof text));
    SetProfStr("Meta_Reporter", GetWndString(window, 11, text, sizeof text));
  }
  // A loop ended otherwise (the application quit) closed without saving.
  const int result = iResult == 1 ? 1 : 2;
  HostDisposeWindow(window);
  InputWindow = nullptr;
  return result;
}
