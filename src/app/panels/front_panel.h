// The front panel: two status lines of 17 characters that every subsystem
// writes from any thread (LCD_PRINT_1 / LCD_PRINT_2 of encoder control end
// here), handed over on the main thread by the status timer, and the
// generic menu engine that walks menu tables with four keys and shows the
// current entry on the two lines.  No serial display or keypad is
// attached: a line handed over goes to the preview window's line items
// (and the console), and is kept in last_LCD_LINE1/2 for the web panel.
//
// Locks (docs/locking.md): LCD_THREAD_TXT guards the pending lines and the
// last-shown copies; it is a leaf lock held only to copy text.  The menu
// engine's stack is the main thread's (the key thread only sets it up
// before anything reads it, under the menu tables' lock).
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
// The two one-entry tables of the extended display: a value shown over
// both lines (SHOW_EXTENDED1 titled by the entry's label, SHOW_EXTENDED by
// its number and label).  Their entry's label is the value text.
extern const LCDMenuEntry SHOW_EXTENDED[2];
extern const LCDMenuEntry SHOW_EXTENDED1[2];
// The root: its one entry opens the main menu (model set-up may point it
// at the half-duplex main menu).
extern LCDMenuEntry menu_root[2];
// Held while the tables are fitted to the model at start-up and while the
// web panel or the engine walks them (the panel starts before the model is
// known).
std::mutex& PanelMenuLock();
// Removes the first entry of table with that action id (the entries after
// it, the terminator included, move up); 1 when one was removed.
int LCD_MenuDeleteSub(LCDMenuEntry* table, int action);

// The engine's three hooks, which an application sets: the value text of
// an action, performing it, and preparing a submenu before it opens.  At
// load: an empty text, nothing done (0), nothing prepared.
extern std::function<std::string(int action)> LCD_GetAction_String;
extern std::function<int(int action)> LCD_PerfomAction;
extern std::function<void(int action)> LCD_MenuPrepare;

// The navigation engine.  The panel's four keys; the menu stack holds the
// open table and its selected entry per level (level 0 the root, at most
// 10 levels).
constexpr int kKeyBack = 1;
constexpr int kKeySelect = 2;
constexpr int kKeyUp = 3;
constexpr int kKeyDown = 4;
constexpr int kMenuLevels = 10;
extern const LCDMenuEntry* menu_stack_m[kMenuLevels];
extern int menu_stack_i[kMenuLevels];
extern int menu_index;
// The extended display's title, action and value text.
extern char extended_header[256];
extern int extended_id;
extern char extended_str[256];
// 1 while the key thread may run; the serial display's port (always -1:
// none is attached, so the key thread only sets the menu stack up).
extern std::atomic<int> LCD_RunGetKey;
extern int hSerial;
extern int NEWLCD;
// Sets the stack to the root's first menu (level 1, entry 0).
void LCD_ResetMenuStack();
// One key: the first key while status lines show switches to the menu;
// back, select, up and down move in it; the lines show the result.
void LCD_ProcessMenu(int key);
// Shows the current entry of the menu on both lines (see the .cpp).
void LCD_DisplayMenuState();
// No keypad is attached: no key (0).
int LCD_ReadKey();

// Sets the pending text of line 1 or 2 (printf-style), lengthened with
// blanks to 17 characters and cut to the buffer; dropped before InitLCD.
void LCD_Print(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Shows a line at once (main thread): items 2001 and 2002 of the preview
// window, and the console.
void iLCD_Print(int line, const char* text);
// The same through the window alone while output is on.
void SetMedialPlayeStr(int line, const char* text);
// Shows the pending lines; 1 when one was taken.  The status timer's duty.
int CheckUpdateLCDInternal();
// The line last handed over from the pending lines (1 or 2), which the web
// panel reads.
std::string LastPanelLine(int line);
// The line the display shows now (handed over, or drawn by the menu).
std::string ShownPanelLine(int line);

// Starts the panel's text output (and, on the first call, the web panel).
int InitLCD();
// Stops the output and the web panel.
int CloseLCD();

#endif  // APP_FRONT_PANEL_H
