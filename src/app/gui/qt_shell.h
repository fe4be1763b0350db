// The windowed front end: shows the shell's model of menus, windows and
// controls as Qt widgets and writes the user's edits back into it.  One
// window holds the preview (the picture drawn from the view's packed 4:2:2
// ring by an OpenGL widget, the two front-panel lines under it) with its
// two drawers docked to it: the control window at the right edge, the
// one-click panel below the picture.  The model stays the reference: the
// front end reads it on a 30 Hz timer of Qt's event loop and never keeps
// state of its own beyond widgets.
//
// Qt object names, for whoever walks the widget tree: "previewWindow" (the
// main window), "previewView" (the picture), "frontPanel" (the lines and
// drawer buttons), "controlWindow" and "oneClickPanel" (the drawers); each
// control's widget "id:<id>" with the property "controlId", a tab page
// "pane:<id>" with the property "paneId".
//
// Everything here runs on the thread that called GuiStart (the main
// thread).  No Qt type appears in this header.
#ifndef APP_GUI_QT_SHELL_H
#define APP_GUI_QT_SHELL_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/control_registry.h"

class FrontEnd;

// Creates the application object (once) and installs the model's modal
// and alert drivers, so that dialogs show as Qt dialogs; false when Qt
// cannot open a display.
bool GuiOpen(int* argc, char** argv);
// Creates the application object (once) and the main window, the control
// window and the preview over the model.  previewWindow and controlWindow
// are the model's windows (either may be null).  False when Qt cannot open
// a display.
bool GuiStart(int* argc, char** argv, WindowRef previewWindow, WindowRef controlWindow);
// The encoder program's windowed front end: opens the display before the
// launch, shows the preview window (with the front-panel lines and the
// one-click buttons), the control window and the menu bar of the model
// the launch made, and runs Qt's event loop.
FrontEnd& QtFrontEnd();
// What the program does when the display goes away under it (its server
// ended): called on the main thread in place of Qt's own end of the
// process, it goes on without windows and returns the exit status.
void GuiOnDisplayLost(std::function<int()> goOn);
// Runs Qt's event loop, which runs the main run loop's timers and posted
// calls, until the run loop is told to quit (the quit path, a signal).
int GuiRunUntilQuit();
// Runs Qt's event loop for about ms milliseconds (tests), pumping the
// model's timers and syncing widgets.
void GuiProcessEvents(int ms);
// Runs the event loop until the application quits.
int GuiExec();
void GuiStop();

// Pictures of the windows: "preview" (GuiGrab: the picture view's own
// framebuffer; GuiSaveScreenshot: the menu bar, the picture and its
// front-panel lines), "control" (the control window), "oneclick" (the
// one-click panel) or "window" (the preview window with both drawers).
bool GuiGrab(const std::string& which, std::vector<uint32_t>* argb, int* width, int* height);
bool GuiSaveScreenshot(const std::string& which, const std::string& path);
// How often the preview's textures were defined (four at each new size).
int GuiPreviewTextureDefinitions();
// Where the view draws its picture (view coordinates) and the picture's
// own size; false before the first picture.
bool GuiPreviewPicture(int* x, int* y, int* width, int* height, int* pictureWidth, int* pictureHeight);
// The text the widget of control id of the control window shows.
std::string GuiControlText(int32_t id);
// Types text into the control window's widget id (as a user would).
void GuiTypeControlText(int32_t id, const std::string& text);
// Clicks the control window's button id (as a user would).
void GuiClickControl(int32_t id);
// Activates the Qt menu action of item itemNo of menu menuId.
bool GuiTriggerMenu(int16_t menuId, int itemNo);
// The main window's title, and the text of front-panel line 1 or 2 under
// the preview, as shown.
std::string GuiWindowTitle();
std::string GuiPanelLine(int line);
// Clicks the Qt button of one-click panel control id (as a user would).
bool GuiClickOneClick(int32_t id);
// The Qt menu bar as text ("title: item, item, ...", one menu a line).
std::string GuiMenuBarText();

#endif  // APP_GUI_QT_SHELL_H
