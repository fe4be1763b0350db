// The program's side of the visual-settings choice that follows a bitrate
// negotiation: where the tables are (the resources folder beside the
// program), what the input is, and how the chosen settings reach the
// encoder (settings setters, the codec's globals, the control window and
// a stream start with a fast restart).
//
// Threads: the choice runs on the negotiation thread (or the main thread,
// from the negotiation window); the control window is touched on the main
// thread only, through the main run loop.
#ifndef APP_VISUAL_SETTINGS_HOST_H
#define APP_VISUAL_SETTINGS_HOST_H

// Installs the program's host for the choice (the program's assembly).
void InstallVisualSettingsHost();

#endif  // APP_VISUAL_SETTINGS_HOST_H
