// The front panel: two status lines of 17 characters that every subsystem
// writes from any thread (LCD_PRINT_1 / LCD_PRINT_2 of encoder control end
// here), handed over on the main thread by the status timer.  No serial
// display is attached: a line handed over goes to the window's line items
// through the display hook (windowed) or to the console (headless), and is
// kept in last_LCD_LINE1/2 for the web panel.
//
// Locks (docs/locking.md): LCD_THREAD_TXT guards the pending lines and the
// last-shown copies; it is a leaf lock held only to copy text.
#ifndef APP_FRONT_PANEL_H
#define APP_FRONT_PANEL_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "base/log.h"  // EnableTxtOutThread: output on

constexpr int kPanelLineWidth = 17;
// A formatted line is cut to fit this buffer (511 characters and the end).
constexpr int kPanelLineBuffer = 512;

extern std::atomic<int> LCD_EnableInfoUpdate;

// A menu entry of the front-panel menu tree; a table ends with a null label.
struct LCDMenuEntry {
  const char* label;
  const LCDMenuEntry* submenu;
  int action;
};
extern const LCDMenuEntry SHOW_EXTENDED[2];
extern const LCDMenuEntry SHOW_EXTENDED1[2];
// The root: its one entry opens the main menu (model set-up may point it
// at the half-duplex main menu).
extern LCDMenuEntry menu_root[2];
// Held while the tables are fitted to the model at start-up and while the
// web panel walks them (the panel starts before the model is known).
std::mutex& PanelMenuLock();
// Removes the first entry of table with that action id (the entries after
// it, the terminator included, move up); 1 when one was removed.
int LCD_MenuDeleteSub(LCDMenuEntry* table, int action);

// The engine's hooks: the value text of an action and performing it.
extern std::function<std::string(int action)> LCD_GetAction_String;
extern std::function<int(int action)> LCD_PerfomAction;

// Sets the pending text of line 1 or 2 (printf-style), lengthened with
// blanks to 17 characters and cut to the buffer; dropped before InitLCD.
void LCD_Print(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Shows a line at once (main thread).
void iLCD_Print(int line, const char* text);
// Shows the pending lines; 1 when one was taken.  The status timer's duty.
int CheckUpdateLCDInternal();
// The line last handed over (1 or 2).
std::string LastPanelLine(int line);

// Where handed-over lines go (null: the console).  Main thread.
void SetPanelDisplay(std::function<void(int line, const char* text)> display);

// Starts the panel's text output (and, on the first call, the web panel).
int InitLCD();
// Stops the output and the web panel.
int CloseLCD();

#endif  // APP_FRONT_PANEL_H
