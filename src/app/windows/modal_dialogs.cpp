/*
 * Builds dialogs from named nib windows, fills their controls by number, runs them modally and
 * reads the outcome back. OpenDialog puts the window in InputWindow, RunDialog sets iResult and
 * blocks until a handler quits the loop, and CloseDialog disposes the window, so control values
 * have to be read before that last step. The parallax and delay choosers also write a live
 * variable on every change and reload it from the settings at the end. The last functions wrap the
 * control layer for callers that hold a window.
 */
#include "app/windows/modal_dialogs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/windows/main_nib.h"
#include "app/windows/preview_output.h"
#include "base/dialog_controls.h"
#include "base/setting_defaults.h"
#include "base/settings.h"
#include "control/preset_groups.h"
#include "pipeline/codec_setup.h"
#include "pipeline/pipeline_settings.h"

WindowRef InputWindow = nullptr;
int iResult = 0;
int NetworkTestMaxMs = 2000;
unsigned char pascalStr[256];

namespace {

// What a control hands over at most, plus the terminating zero.
constexpr size_t kControlText = 192;

constexpr int kParallaxLimit = 500;
constexpr int kDelayResetMs = 2000;
// Pairs of check box id and mask bit: boxes 10 and 12 ticked give 1 + 4 = 5.
constexpr int kPresetMaskBoxes[4][2] = {{10, 1}, {11, 2}, {12, 4}, {13, 8}};

// Returning a std::string copies the text, so the result outlives the local buffer.
std::string ReadText(WindowRef window, int32_t id) {
  char text[kControlText];
  return GetWndString(window, id, text, sizeof text);
}

void SetNumberText(WindowRef window, int32_t id, int value) { SetWndString(window, id, std::to_string(value).c_str()); }

// Shows one decimal, so finer values are rounded: 1960 ms appears as 2.0, and reading that text
// back gives 2000.
void SetSecondsText(WindowRef window, int32_t id, int ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%1.1f", ms / 1000.0);
  SetWndString(window, id, text);
}

// Turns the seconds in item 4 into whole milliseconds, 1.25 into 1250, then limits them. The clamp
// comes before the cast, so the value is already in range when it becomes an int.
int TypedDelayMs(WindowRef window) {
  const double ms = std::llround(LeadingDecimal(ReadText(window, 4).c_str()) * 1000.0);
  return static_cast<int>(
      std::clamp(ms, static_cast<double>(kNetworkTestMaxMsLowest), static_cast<double>(kNetworkTestMaxMsHighest)));
}

// A typed 750 gives 500, and -750 gives -500.
int TypedParallax(WindowRef window) {
  return std::clamp(LeadingInt(ReadText(window, 4).c_str()), -kParallaxLimit, kParallaxLimit);
}

// The common handler: 1 confirms and 2 cancels; anything else passes on.
bool CommonHandler(WindowRef window, int32_t id) {
  if (id != 1 && id != 2) return false;
  iResult = id == 1 ? 1 : 0;
  HostQuitModalLoop(window);
  return true;
}

// A value dialog's controls kept in step: the reset button (item 3) sets
// resetValue, the typed text (item 4) and the slider (item 5) follow each
// other; every change goes to the live variable at once.
template <class Variable>
void KeepValueControlsInStep(WindowRef window, int resetValue, void (*show)(WindowRef, int32_t, int),
                             int (*typed)(WindowRef), Variable* live) {
  // The handler keeps live as a pointer, so the variable has to outlive the window; the callers
  // pass globals. Its type is a template parameter because the parallax is a std::atomic<int> and
  // the delay a plain int.
  window->onHit = [window, resetValue, show, typed, live](int32_t id) {
    int value = 0;
    switch (id) {
      case 3:
        value = resetValue;
        SetWndInt(window, 5, value);
        show(window, 4, value);
        break;
      // Item 4 itself is left as typed, so the user's entry is not rewritten under the cursor: a
      // parallax of 750 stays in the field while the slider and the live variable take 500.
      case 4:
        value = typed(window);
        SetWndInt(window, 5, value);
        break;
      case 5:
        value = GetWndInt(window, 5);
        show(window, 4, value);
        break;
      default:
        // Returns before the store below; otherwise pressing confirm or cancel would put 0 in the
        // live variable.
        return CommonHandler(window, id);
    }
    *live = value;
    return true;
  };
}

// Creates a dialog window into InputWindow; false when it cannot be made.
bool OpenDialog(const char* name) {
  InputWindow = nullptr;
  return CreateMainNibWindow(name, &InputWindow) == 0;
}

// startResult is the outcome when the loop ends without a handler setting iResult: 0 then counts
// as cancelled, 1 as confirmed.
void RunDialog(int startResult) {
  HostShowWindow(InputWindow);
  iResult = startResult;
  HostRunModalLoop(InputWindow);
}

void CloseDialog() {
  HostDisposeWindow(InputWindow);
  InputWindow = nullptr;
}

// Both buttons lead to the same 0, so a caller cannot tell how the box was dismissed or whether
// its window could be made.
int MessageDialog(const char* name, const char* message) {
  if (!OpenDialog(name)) return 0;
  SetWndString(InputWindow, 4, message != nullptr ? message : "");
  WindowRef window = InputWindow;
  window->onHit = [window](int32_t id) { return CommonHandler(window, id); };
  RunDialog(0);
  CloseDialog();
  return 0;
}

}  // namespace

int MacMakeInputDialog(const char* title, const char* prompt, const char* label, char* text, size_t size) {
  if (!OpenDialog("InputDialog")) return 0;
  WindowRef window = InputWindow;
  window->title = title != nullptr ? title : "";
  SetWndString(window, 3, prompt != nullptr ? prompt : "");
  SetWndString(window, 5, label != nullptr ? label : "");
  SetWndString(window, 4, text != nullptr ? text : "");
  window->focus = 4;
  window->onHit = [window](int32_t id) { return CommonHandler(window, id); };
  RunDialog(0);
  const int result = iResult;
  // Fetched before CloseDialog disposes the window. A null text or a size of 0 still lets a
  // confirmation return 1 but copies nothing.
  if (result == 1 && text != nullptr && size > 0) GetWndString(window, 4, text, size);
  CloseDialog();
  return result;
}

int MacMakeAboutDialog(const char* text1, const char* text2) {
  if (!OpenDialog("About")) return 0;
  WindowRef window = InputWindow;
  SetWndString(window, 4, text1 != nullptr ? text1 : "");
  SetWndString(window, 5, text2 != nullptr ? text2 : "");
  window->onHit = [window](int32_t id) { return CommonHandler(window, id); };
  RunDialog(0);
  CloseDialog();
  return 0;
}

int MacMakeErrorDialog(const char* message) { return MessageDialog("ErrorDialog", message); }
int MacMakeErrorDialog2(const char* message) { return MessageDialog("SimpleErrorDialog", message); }
int MacMakeErrorDialog3(const char* message) { return MessageDialog("ErrorDialog3", message); }

int MacMakePresetDialog(char* name, size_t size, int* group, int* mask) {
  if (!OpenDialog("SavePresets")) return 0;
  WindowRef window = InputWindow;
  HostControl* popup = GetRefByID(window, 6);
  const std::vector<std::string> groups = PresetGroupNames();
  if (popup != nullptr) {
    while (HostCountMenuItems(&popup->popup) > 0) HostDeleteMenuItem(&popup->popup, 1);
    // The blank entry at position 1 stands for the settings store, and the groups follow from
    // position 2; three groups therefore give a maximum of 4.
    HostAppendMenuItem(&popup->popup, "");
    for (const std::string& entry : groups) HostAppendMenuItem(&popup->popup, entry);
    popup->minimum = 0;
    popup->maximum = static_cast<int16_t>(groups.size() + 1);
  }
  // Converts a group number to a pop-up position: -1 gives 1, the blank entry, and group 2 gives
  // 4. A null group selects the same entry as -1.
  SetWndInt(window, 6, (group != nullptr ? *group : -1) + 2);
  SetWndString(window, 4, name != nullptr ? name : "");
  window->focus = 4;
  const int startMask = mask != nullptr ? *mask : 0;
  for (const auto& box : kPresetMaskBoxes) SetWndInt(window, box[0], (startMask & box[1]) != 0 ? 1 : 0);

  // The outputs are written while the modal loop runs, through copies of the caller's pointers;
  // these still point at live variables because this function has not returned yet.
  window->onHit = [=](int32_t id) {
    if (id == 1) {
      iResult = 1;
      // Starts from 0, so bits of *mask that have no box are dropped. Each box has its own bit,
      // which makes adding the same as or-ing: boxes 11 and 13 give 2 + 8 = 10.
      int chosen = 0;
      for (const auto& box : kPresetMaskBoxes) {
        if (GetWndInt(window, box[0]) != 0) chosen += box[1];
      }
      if (mask != nullptr) *mask = chosen;
      if (name != nullptr && size > 0) GetWndString(window, 4, name, size);
      // This is the position, not the group number: group 1 comes back as 3, so a caller must
      // subtract 2 before passing it in again.
      if (group != nullptr) *group = GetWndInt(window, 6);
    } else if (id == 2) {
      iResult = 0;
    } else {
      return false;
    }
    HostQuitModalLoop(window);
    return true;
  };
  window->onClose = [window] {
    iResult = 0;
    HostQuitModalLoop(window);
    return true;
  };
  RunDialog(0);
  const int result = iResult;
  CloseDialog();
  return result;
}

int MacMakePreferQDialog() {
  if (!OpenDialog("PrefQuality")) return 0;
  WindowRef window = InputWindow;
  SetNumberText(window, 10, PipelineSettings.GetInt("codecPreferQualityI"));
  SetNumberText(window, 11, PipelineSettings.GetInt("codecPreferQualityP"));
  SetWndInt(window, 12, codecPreferQuality != 0 ? 1 : 0);
  const auto followBox = [window] {
    if (GetWndInt(window, 12) != 0) {
      EnableItem(window, 10);
      EnableItem(window, 11);
    } else {
      DisableItem(window, 10);
      DisableItem(window, 11);
    }
  };
  // Run once before the window is shown, so that the two number fields match the box from the
  // start and not just after its first click.
  followBox();
  window->onHit = [window, followBox](int32_t id) {
    if (id == 12) {
      followBox();
      return true;
    }
    // Saves before CommonHandler ends the loop. Both numbers are read and passed on even when the
    // box is clear and their fields are disabled.
    if (id == 1) {
      const int prefer = GetWndInt(window, 12) != 0 ? 1 : 0;
      codecPreferQuality = prefer;
      SetProfInt("codecPreferQuality", prefer);
      StorePreferQuality("codecPreferQualityI", LeadingInt(ReadText(window, 10).c_str()));
      StorePreferQuality("codecPreferQualityP", LeadingInt(ReadText(window, 11).c_str()));
    }
    return CommonHandler(window, id);
  };
  RunDialog(0);
  CloseDialog();
  return 1;
}

int MacParlaxDialog() {
  if (!OpenDialog("Parallax")) return 0;
  WindowRef window = InputWindow;
  window->title = "Parallax";
  const int stored = ShellSettings.GetInt("video_3d_parallax");
  video_3d_parallax = stored;
  SetNumberText(window, 4, stored);
  SetWndInt(window, 5, stored);
  // The preview shows the parallax as it changes while the dialog is open.
  video_parallax_preview = 1;
  KeepValueControlsInStep(window, 0, SetNumberText, TypedParallax, &video_3d_parallax);
  RunDialog(0);
  video_parallax_preview = 0;
  // Takes the value from the still open window and saves it before the reload below, so that the
  // reload can pick up a confirmed value.
  if (iResult == 1) SetProfInt("video_3d_parallax", TypedParallax(window));
  // A cancel undoes the live changes.
  video_3d_parallax = ShellSettings.GetInt("video_3d_parallax");
  CloseDialog();
  return 0;
}

int MacABNDelayDialog() {
  if (!OpenDialog("Delay")) return 0;
  WindowRef window = InputWindow;
  window->title = "Select Max Delay";
  const int stored = ShellSettings.GetInt("NetworkTestMaxMs");
  NetworkTestMaxMs = stored;
  SetSecondsText(window, 4, stored);
  SetWndInt(window, 5, stored);
  KeepValueControlsInStep(window, kDelayResetMs, SetSecondsText, TypedDelayMs, &NetworkTestMaxMs);
  // Starts at 1, unlike the parallax dialog: a loop that ends without a button saves the delay in
  // the field.
  RunDialog(1);
  int result = 0;
  if (iResult == 1) {
    SetProfInt("NetworkTestMaxMs", TypedDelayMs(window));
    result = 1;
  }
  NetworkTestMaxMs = ShellSettings.GetInt("NetworkTestMaxMs");
  CloseDialog();
  return result;
}

int GetButtonState(WindowRef dialog, int item) { return GetWndInt(dialog, item); }

// Byte 0 holds the length and the characters follow without a terminating zero: "abc" gives 3, a,
// b, c. The cut at 255 keeps the length within one byte, and null gives length 0. The result is
// the shared pascalStr, so the next call overwrites it.
unsigned char* C2Pascal(const char* text) {
  const size_t length = std::min<size_t>(text != nullptr ? std::strlen(text) : 0, 255);
  pascalStr[0] = static_cast<unsigned char>(length);
  if (length > 0) std::memcpy(pascalStr + 1, text, length);
  return pascalStr;
}

void SetDlgNumber(WindowRef dialog, int item, int n) { SetNumberText(dialog, item, n); }

int GetDlgNumber(WindowRef dialog, int item) { return LeadingInt(ReadText(dialog, item).c_str()); }

void SetDlgString(WindowRef dialog, int item, const char* text) { SetWndString(dialog, item, text != nullptr ? text : ""); }

char* GetDlgString(WindowRef dialog, int item, char* buffer, size_t size) {
  return GetWndString(dialog, item, buffer, size);
}
