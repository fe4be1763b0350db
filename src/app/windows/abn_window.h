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
#include <mutex>
#include <string>

#include "host/control_registry.h"

extern WindowRef ABNWindow;
extern std::atomic<int> ABNCanceld;
extern std::atomic<int> Need_UpdateABN;
std::mutex& AbnMenuLock();

// Disposes of the window and clears its words (tests).
void ResetAbnWindow();

// A negotiation run's live words, as the window and the web panel show
// them: read from the run's own words each time.
struct AbnView {
  int status = 0;            // ABN_STATUS (0 idle)
  int stop = 0;              // ABN_STOP, the request the run has not acted on yet
  int bitrate = 0;           // ABN_BITRATE: measured so far, at the end the result (kbit/s)
  int timeLeft = 0;          // ABN_TIME_LEFT (s)
  int minBitrate = 0;        // ABN_MIN_BITRATE of the profile (kbit/s; 0 or less: none)
  int maxDelay = 0;          // ABN_MAX_DELAY of the profile (ms; 0 or less: none)
  int estimatedLatency = 0;  // the multi-path engine's EstimatedLatency (ms)
};
AbnView LiveAbnView();
// A bitrate as the window and the panel show it: "%d Kbps" below 1024
// kbit/s, else "%2.2f Mbps" (units of 1024).
std::string AbnRateText(int kbps);
// Milliseconds as "%1.1f sec".
std::string AbnSecondsText(int ms);

// The window title of a profile with the transport suffix.
std::string AbnTitle(int profile, int useMultiPath);
void OSX_DoABN(int profile);
void UpdateABNWindow();
void UpdateABNWindowInt();
bool ABNEventHandler(int32_t id);

#endif  // APP_ABN_WINDOW_H
