// Whether the display Qt would open can be reached. Qt ends the process
// when its platform cannot connect (a DISPLAY left over from a closed
// session, an X server that is gone); asked first, the encoder can run
// headless instead.
#ifndef APP_GUI_DISPLAY_PROBE_H
#define APP_GUI_DISPLAY_PROBE_H

// True when QT_QPA_PLATFORM names a platform other than X11 or Wayland
// (offscreen needs no display), or when the Wayland socket of
// WAYLAND_DISPLAY or the X server of DISPLAY accepts a connection (a
// remote X server is given at most two seconds).
bool DisplayReachable();

#endif  // APP_GUI_DISPLAY_PROBE_H
