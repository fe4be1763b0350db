#include "app/windows/tovr_dialog.h"

#include <cstring>

#include "app/windows/main_nib.h"
#include "app/program/shell_hooks.h"
#include "base/dialog_controls.h"
#include "base/settings.h"
#include "transport/transport_settings.h"

WindowRef TovrWindow = nullptr;
int TovrResult = 0;

namespace {

constexpr size_t kFieldText = 192;

struct TextField {
  int32_t id;
  const char* key;
};

// Items 702..716 in table order; the defaults are the transport's.
constexpr TextField kTextFields[] = {
    {702, "MPUDP_CWND"},   {703, "MPUDP_CWND_MIN"}, {704, "MPUDP_CWND_MAX"}, {705, "MPUDP_ACK_TO"},
    {706, "MPUDP_SND_TO"}, {707, "JITTER_RTT_X"},   {708, "JITTER2_PERCENT"}, {709, "MPUDP_MAX_BRT"},
    {710, "MaxBitrate"},   {711, "intskip"},        {712, "intskip1"},        {713, "intskip2"},
    {714, "intskip3"},     {715, "ABN_TIME"},       {716, "ABN_AVG"},
};

void Trim(char* text) {
  if (Shell().trimChars) {
    Shell().trimChars(text);
  } else {
    TrimBlanksAndControls(text);
  }
}

void Store(WindowRef window) {
  SetProfInt("UseMPUDP", GetWndInt(window, 700) != 0 ? 1 : 0);
  SetProfInt("ManualTOVR", GetWndInt(window, 701) != 0 ? 1 : 0);
  for (const TextField& field : kTextFields) {
    char text[kFieldText];
    GetWndString(window, field.id, text, sizeof text);
    Trim(text);
    SetProfStr(field.key, text);
  }
}

}  // namespace

void TrimBlanksAndControls(char* text) {
  if (text == nullptr) return;
  const auto blank = [](unsigned char c) { return c == ' ' || c < 0x20 || c == 0x7F; };
  size_t length = std::strlen(text);
  while (length > 0 && blank(static_cast<unsigned char>(text[length - 1]))) --length;
  size_t start = 0;
  while (start < length && blank(static_cast<unsigned char>(text[start]))) ++start;
  std::memmove(text, text + start, length - start);
  text[length - start] = '\0';
}

int MacEditTOVRDlg() {
  TovrWindow = nullptr;
  if (CreateMainNibWindow("TOVRDialog", &TovrWindow) != 0) return 0;
  WindowRef window = TovrWindow;
  SetWndInt(window, 700, TransportSettings.GetInt("UseMPUDP"));
  SetWndInt(window, 701, TransportSettings.GetInt("ManualTOVR"));
  for (const TextField& field : kTextFields) {
    char stored[512];  // what the settings store hands over
    SetWndString(window, field.id, TransportSettings.GetStr(field.key, stored));
  }
  window->onHit = [window](int32_t id) {
    if (id == 1) {
      Store(window);
      TovrResult = 1;
    } else if (id == 2) {
      TovrResult = 0;
    } else {
      return false;
    }
    HostQuitModalLoop(window);
    return true;
  };
  HostShowWindow(window);
  HostSelectWindow(window);
  TovrResult = 0;
  HostRunModalLoop(window);
  HostDisposeWindow(window);
  TovrWindow = nullptr;
  return 1;
}

int EditTOVRDlg() {
  int* stopped = Shell().encoderStopped;
  const int previous = stopped != nullptr ? *stopped : 0;
  if (stopped != nullptr) *stopped = 1;
  const int result = MacEditTOVRDlg();
  if (stopped != nullptr) *stopped = previous;
  return result;
}
