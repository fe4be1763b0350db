// The bitrate negotiation window: one modal progress window per
// negotiation, refreshed on request by the menu timer, with cancel, stop
// and next-stage buttons; afterwards the visual settings that fit the
// negotiated bitrate are applied (unless cancelled).
//
// The window lives on the main thread; other threads only request a
// refresh (UpdateABNWindow).  ABNWindow and the refresh flag change under
// the menu lock (AbnMenuLock here, the menu timer's lock).
#ifndef APP_ABN_WINDOW_H
#define APP_ABN_WINDOW_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "host/control_registry.h"

extern WindowRef ABNWindow;
extern std::atomic<int> ABNCanceld;
extern std::atomic<int> Need_UpdateABN;
std::mutex& AbnMenuLock();

// The negotiation's words (the transport's; set by its thread).  Its
// status word ABN_STATUS is the menu bar's (MenuBar().ABN_STATUS).
struct AbnState {
  std::atomic<int> bitrate{0};
  std::atomic<int> timeLeft{0};
  std::atomic<int> minBitrate{0};
  std::atomic<int> maxDelay{0};
  std::atomic<int> estimatedLatency{0};
  std::atomic<int> stop{0};  // ABN_STOP: 1 stop, 2 cancel, 3 next stage
};
AbnState& Abn();

struct AbnHooks {
  std::function<void()> safePauseEncoding;
  // Starts the negotiation; false when it was refused (one already runs,
  // no network): the window is then closed at once.
  std::function<bool(int profile)> startABN;
  std::function<void(int lowDelay, int motion, int bitrate, int vbr)> selectVisualSettings;
  std::function<void(float seconds)> setBufferSize;
  std::function<void()> showControlWindow;
};
AbnHooks& AbnHook();
void ResetAbnWindow();

// The window title of a profile with the transport suffix.
std::string AbnTitle(int profile, int useMultiPath);
void OSX_DoABN(int profile);
void UpdateABNWindow();
void UpdateABNWindowInt();
bool ABNEventHandler(int32_t id);

#endif  // APP_ABN_WINDOW_H
