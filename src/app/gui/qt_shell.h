// The windowed front end: shows the shell's model of menus, windows and
// controls as Qt widgets and writes the user's edits back into it.  The
// preview is drawn from the view's packed 4:2:2 ring by an OpenGL widget.
// The model stays the reference: the front end reads it on a 30 Hz timer
// of Qt's event loop and never keeps state of its own beyond widgets.
//
// Everything here runs on the thread that called GuiStart (the main
// thread).  No Qt type appears in this header.
#ifndef APP_GUI_QT_SHELL_H
#define APP_GUI_QT_SHELL_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/control_registry.h"

// Creates the application object (once) and the main window, the control
// window and the preview over the model.  previewWindow and controlWindow
// are the model's windows (either may be null).  False when Qt cannot open
// a display.
bool GuiStart(int* argc, char** argv, WindowRef previewWindow, WindowRef controlWindow);
// The encoder's desktop: the desktop shell's windows and menus made over
// the running encoder (after InitEncoderApp), then shown by GuiStart.
// False when a window cannot be made or Qt cannot open a display.
bool GuiStartDesktop(int* argc, char** argv);
// Runs Qt's event loop, which runs the main run loop's timers and posted
// calls, until the run loop is told to quit (the quit path, a signal).
int GuiRunUntilQuit();
// Runs Qt's event loop for about ms milliseconds (tests), pumping the
// model's timers and syncing widgets.
void GuiProcessEvents(int ms);
// Runs the event loop until the application quits.
int GuiExec();
void GuiStop();

// Screenshots of "preview" (the main window's picture) or "control".
bool GuiGrab(const std::string& which, std::vector<uint32_t>* argb, int* width, int* height);
bool GuiSaveScreenshot(const std::string& which, const std::string& path);
// How often the preview's textures were defined (four at each new size).
int GuiPreviewTextureDefinitions();
// The text the widget of control id of the control window shows.
std::string GuiControlText(int32_t id);
// Types text into the control window's widget id (as a user would).
void GuiTypeControlText(int32_t id, const std::string& text);
// Activates the Qt menu action of item itemNo of menu menuId.
bool GuiTriggerMenu(int16_t menuId, int itemNo);
// The Qt menu bar as text ("title: item, item, ...", one menu a line).
std::string GuiMenuBarText();

#endif  // APP_GUI_QT_SHELL_H
