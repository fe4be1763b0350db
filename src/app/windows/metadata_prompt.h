// The missing-metadata prompt: asked once the application has launched
// while the rights field "Meta_DRM" is empty, together with the reporter's
// name; a button opens the live service's web page, a box suppresses the
// prompt at later launches.  Main thread.
#ifndef APP_METADATA_PROMPT_H
#define APP_METADATA_PROMPT_H

// The page control 3 opens.
constexpr const char* kLiveServicePage = "https://live.kelvarine.com/";

// 0 suppressed ("DonotShowDRMNotSet") or no window, 1 values saved, 2
// closed without saving.
int DRMNotSet();

#endif  // APP_METADATA_PROMPT_H
