// The bitrate negotiation window: one modal progress window per
// negotiation, refreshed on request by the menu timer, with cancel, stop
// and next-stage buttons; afterwards the visual settings that fit the
// negotiated bitrate are applied (unless cancelled).  It shows the
// negotiation's own words (the transport's ABN_BITRATE, ABN_TIME_LEFT ...)
// and stops it through ABN_STOP.
//
// The window lives on the main thread; other threads only request a
// refresh (UpdateABNWindow).  ABNWindow and the refresh flag change under
// the menu lock (AbnMenuLock here, the menu timer's lock).
#ifndef APP_ABN_WINDOW_H
#define APP_ABN_WINDOW_H

#include <atomic>
#include <mutex>
#include <string>

#include "host/control_registry.h"

extern WindowRef ABNWindow;
extern std::atomic<int> ABNCanceld;
extern std::atomic<int> Need_UpdateABN;
std::mutex& AbnMenuLock();

// Disposes of the window and clears its words (tests).
void ResetAbnWindow();

// The window title of a profile with the transport suffix.
std::string AbnTitle(int profile, int useMultiPath);
void OSX_DoABN(int profile);
void UpdateABNWindow();
void UpdateABNWindowInt();
bool ABNEventHandler(int32_t id);

#endif  // APP_ABN_WINDOW_H
