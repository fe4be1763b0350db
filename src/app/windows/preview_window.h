// The preview window: the window the preview view lives in, its event
// handler (which also drives the drawers of the control window and the
// one-click panel) and its 1/30-second timer, which selects the control
// window half a second after the preview window came back from the Dock
// unless a click in the control window came first.
//
// Main thread only.  The picture itself reaches the view through
// MacOutputFrame (preview_output.h) on the producing threads.
#ifndef APP_PREVIEW_WINDOW_H
#define APP_PREVIEW_WINDOW_H

#include <cstdint>

#include "base/only_once.h"
#include "host/control_registry.h"
#include "host/run_loop.h"

extern WindowRef PlayerMainWnd;   // the preview window
extern WindowRef pMainWindow;     // where preview output goes (the same window once made)
extern ControlRef WndControl;     // the view's placeholder (signature 0, id 1000)
extern int isMinimized;
extern int isHidden;
// The process-wide limiter (mode 1) that the preview and control windows
// share for the key "deactivateWindow"; made by CreatePreviewWindow.
extern COnlyOnce* can;

// The preview window's event types.
enum class PreviewEvent { kControlHit, kCommand, kCollapsed, kExpanded, kDragCompleted, kHandleDeactivate };
constexpr uint32_t kCommandQuit = 0x71756974;      // 'quit'
constexpr uint32_t kCommandShowWindow = 0x7377696E;  // 'swin'

// Makes the preview window ("PreviewHD" for HD input without
// down-conversion or a 16:9 SD picture, else "Preview"), its handler and
// timer on the loop, wraps it into slot 0 of the delegate and shows it.
// Returns 0 or the window error.
int CreatePreviewWindow(RunLoop& loop);
int CreatePreviewWindow();
// One event: for kCommand, code is the command; for kControlHit, code is
// the control's signature and id its id.  True when handled.
bool dialogPreviewEventHandler(PreviewEvent event, uint32_t code = 0, int32_t id = 0);
void windowCheckTimer();
// The title of the preview window (the size is not used); clears
// MacWasOutput.
void MacCreateAppWindow(const char* title, int x, int y, int width, int height);
// Ends preview output: the output window is let go (after the run loop).
void MacCloseWindowApp();
WindowRef GetMainWindow();
// Disposes of the window, removes its timer (tests).
void ResetPreviewWindow();

#endif  // APP_PREVIEW_WINDOW_H
