// The desktop shell on the running encoder: the preview window, the
// control window and the menu bar's model made at start-up, their hooks
// bound to the encoder (control's getters and setters, the pipeline's
// statistics and codec instances, the restart and the orderly quit), the
// preview fed from the capture roads, the menu bar's root menus (the
// program's timers rebuild them on request), and a window timer for the
// control window.  A front end (the Qt windows) shows the model.
//
// Main thread, except the preview entries, which the capture and
// conversion threads call.
#ifndef APP_DESKTOP_SHELL_H
#define APP_DESKTOP_SHELL_H

#include "app/windows/preview_output.h"

class RunLoop;

// Binds the control window's, the preview's and the menu bar's hooks to
// the encoder (again after a reset of the hooks).
void WireDesktopShell();
// The menu bar's model: the application, capture, Video, Audio, Network,
// Presets and Metadata menus; the capture, Presets and Metadata menus are
// built here, the others requested from their timers.
void CreateDesktopMenus();
// The whole desktop start: wiring, preview view, preview window, control
// window, menus and the menu timer on loop.  Called after InitEncoderApp.
// Returns 0 or the window error.
int StartDesktopShell(RunLoop& loop);
// Ends what StartDesktopShell made (the windows stay with the host).
void StopDesktopShell();

// The preview picture of the running encoder (hooks of OSX_PREVIEW).
bool EncoderPreviewPicture(bool showSource, PreviewPicture* picture);
int EncoderPreviewSlices();
bool EncoderPreviewSliceBuffer(PreviewPicture* picture);
bool EncoderPreviewSlice(int index, bool showSource, PreviewPicture* picture);

#endif  // APP_DESKTOP_SHELL_H
