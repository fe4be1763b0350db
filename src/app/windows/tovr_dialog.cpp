/*
 * Fills a settings dialog from the transport settings, then runs it modally until item 1 or 2 is
 * hit. Item 1 writes the controls back through Store, while item 2 leaves the settings as they
 * were. The table kTextFields drives both loading and storing, so a text field keeps the same item
 * id and key in both directions.
 */
#include "app/windows/tovr_dialog.h"

#include <cstring>

#include "app/windows/main_nib.h"
#include "base/dialog_controls.h"
#include "base/settings.h"
#include "control/encoder_restart.h"
#include "control/stream_metadata.h"
#include "transport/transport_settings.h"

WindowRef TovrWindow = nullptr;
int TovrResult = 0;

namespace {

// One byte more than the 191 that GetWndString hands back at most, so this buffer never shortens a
// text further.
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

void Store(WindowRef window) {
  SetProfInt("UseMPUDP", GetWndInt(window, 700) != 0 ? 1 : 0);
  SetProfInt("ManualTOVR", GetWndInt(window, 701) != 0 ? 1 : 0);
  for (const TextField& field : kTextFields) {
    char text[kFieldText];
    GetWndString(window, field.id, text, sizeof text);
    trimChars(text);
    SetProfStr(field.key, text);
  }
}

}  // namespace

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
  // Set before the window is shown, so the first hit already finds it. Ids other than 1 and 2
  // return false and do not end the loop.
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
  // Cleared before the loop so that a 1 left by an earlier run cannot pass for this run's outcome.
  TovrResult = 0;
  HostRunModalLoop(window);
  HostDisposeWindow(window);
  TovrWindow = nullptr;
  return 1;
}

int EditTOVRDlg() {
  // The supervisor takes the encoder as stopped by the user meanwhile: no
  // recovery of a stopped capture while the dialog is open.
  const int previous = EncoderStopped.exchange(1);
  const int result = MacEditTOVRDlg();
  EncoderStopped.store(previous);
  return result;
}
