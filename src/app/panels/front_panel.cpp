#include "app/panels/front_panel.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/panels/encoder_panel_menu.h"
#include "app/panels/web_panel.h"
#include "app/program/app_settings.h"
#include "app/windows/control_window.h"
#include "app/windows/preview_window.h"
#include "base/console.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/system_layer.h"
#include "base/text_utilities.h"

std::atomic<int> LCD_EnableInfoUpdate{1};
std::atomic<int> LCD_RunGetKey{0};
int hSerial = -1;
int NEWLCD = 1;
char extended_header[256] = "";
int extended_id = 0;
char extended_str[256] = "";

const LCDMenuEntry SHOW_EXTENDED[2] = {{extended_str, nullptr, 0}, {nullptr, nullptr, 0}};
const LCDMenuEntry SHOW_EXTENDED1[2] = {{extended_str, nullptr, 0}, {nullptr, nullptr, 0}};
LCDMenuEntry menu_root[2] = {{"ENCODER MENU", menu_main, 0}, {nullptr, nullptr, 0}};

const LCDMenuEntry* menu_stack_m[kMenuLevels] = {};
int menu_stack_i[kMenuLevels] = {};
int menu_index = 1;

std::mutex& PanelMenuLock() {
  static std::mutex lock;
  return lock;
}

int LCD_MenuDeleteSub(LCDMenuEntry* table, int action) {
  for (LCDMenuEntry* e = table; e && e->label; ++e) {
    if (e->action != action) continue;
    do {
      e[0] = e[1];
      ++e;
    } while (e[-1].label);
    return 1;
  }
  return 0;
}

std::function<std::string(int)> LCD_GetAction_String = [](int) { return std::string(); };
std::function<int(int)> LCD_PerfomAction = [](int) { return 0; };
std::function<void(int)> LCD_MenuPrepare = [](int) {};

namespace {

std::mutex g_textLock;  // LCD_THREAD_TXT
std::string g_pending[2];
std::string g_last[2];
std::mutex g_displayLock;  // LCD_THREAD: the display's line items
std::string g_shown[2];
// The console's copy of the display: a line is echoed when its text
// changed, but one that changed only in its figures (the statistics line,
// twice a second) at most every 10 seconds.
std::string g_echoed[2];
uint32_t g_echoedAt[2] = {};
constexpr uint32_t kFiguresEchoMs = 10000;
bool g_webPanelStarted = false;
std::thread g_keyThread;  // LCD_Thread

// Formats into the 512-byte line buffer: a longer text is cut there, and a
// short one is lengthened to the panel's width.
std::string FormatLine(const char* format, va_list args) {
  // One byte more than is kept, to see whether the cut splits a character.
  char buffer[kPanelLineBuffer + 1];
  int n = vsnprintf(buffer, sizeof buffer, format, args);
  if (n < 0) n = 0;
  if (n >= kPanelLineBuffer) n = static_cast<int>(Utf8CutLength(buffer, kPanelLineBuffer, kPanelLineBuffer - 1));
  std::string text(buffer, static_cast<size_t>(n));
  if (text.size() < kPanelLineWidth) text.append(kPanelLineWidth - text.size(), ' ');
  return text;
}

std::string Lengthened(std::string text) {
  if (text.size() < kPanelLineWidth) text.append(kPanelLineWidth - text.size(), ' ');
  return text;
}

// The text without its figures (digits, signs and decimal points).
std::string WithoutFigures(const std::string& text) {
  std::string skeleton;
  for (char c : text)
    if ((c < '0' || c > '9') && c != '.' && c != '-') skeleton += c;
  return skeleton;
}

void EchoOnConsole(int line, const std::string& text) {
  std::string& echoed = g_echoed[line - 1];
  if (text == echoed) return;
  const uint32_t now = static_cast<uint32_t>(GetTime32());
  if (WithoutFigures(text) == WithoutFigures(echoed) && now - g_echoedAt[line - 1] < kFiguresEchoMs) return;
  echoed = text;
  g_echoedAt[line - 1] = now;
  std::printf("LCD%d: [%s]\n", line, text.c_str());
  std::fflush(stdout);
}

// The display: the preview window's line item, under LCD_THREAD.
void ShowOnDisplay(int line, const std::string& text) {
  std::lock_guard<std::mutex> hold(g_displayLock);
  g_shown[line - 1] = text;
  MacSetMedialPlayeStr(GetMainWindow(), line, text.c_str());
}

// The key thread: with no serial display attached it only sets the menu
// stack up and ends.
void LCD_ReadKeyThread() {
  {
    std::lock_guard<std::mutex> hold(PanelMenuLock());
    LCD_ResetMenuStack();
  }
  while (hSerial >= 0 && LCD_RunGetKey.load()) {
    // A serial display would be served here: pending lines every 5 ms and
    // the menu redrawn while it is shown.
    Sleep(5);
  }
}

}  // namespace

void LCD_Print(int line, const char* format, ...) {
  if (line != 1 && line != 2) return;
  va_list args;
  va_start(args, format);
  std::string text = FormatLine(format, args);
  va_end(args);
  if (!EnableTxtOutThread.load()) return;
  {
    std::lock_guard<std::mutex> hold(g_textLock);
    g_pending[line - 1] = text;
  }
  if (LogLevel.load() >= 2) PrintLogFile(text.c_str());
}

void iLCD_Print(int line, const char* text) {
  if (!EnableTxtOutThread.load() || (line != 1 && line != 2)) return;
  const std::string shown = Lengthened(text != nullptr ? text : "");
  ShowOnDisplay(line, shown);
  EchoOnConsole(line, shown);
}

void SetMedialPlayeStr(int line, const char* text) {
  if (!EnableTxtOutThread.load() || (line != 1 && line != 2)) return;
  ShowOnDisplay(line, text != nullptr ? text : "");
}

int CheckUpdateLCDInternal() {
  if (!EnableTxtOutThread.load() || !LCD_EnableInfoUpdate.load()) return 0;
  int taken = 0;
  for (int i = 0; i < 2; ++i) {
    std::string work;
    {
      std::lock_guard<std::mutex> hold(g_textLock);
      if (g_pending[i].empty()) continue;
      work.swap(g_pending[i]);
      g_last[i] = work;
    }
    iLCD_Print(i + 1, work.c_str());
    taken = 1;
  }
  return taken;
}

std::string LastPanelLine(int line) {
  if (line != 1 && line != 2) return std::string();
  std::lock_guard<std::mutex> hold(g_textLock);
  return g_last[line - 1];
}

std::string ShownPanelLine(int line) {
  if (line != 1 && line != 2) return std::string();
  std::lock_guard<std::mutex> hold(g_displayLock);
  return g_shown[line - 1];
}

// ---------------------------------------------------------------------------
// The menu engine.
// ---------------------------------------------------------------------------

void LCD_ResetMenuStack() {
  menu_stack_m[0] = menu_root;
  menu_stack_i[0] = 0;
  menu_stack_m[1] = menu_root[0].submenu;
  menu_stack_i[1] = 0;
  menu_index = 1;
}

void LCD_DisplayMenuState() {
  const LCDMenuEntry* table = menu_stack_m[menu_index];
  if (table == nullptr) return;
  char line1[kPanelLineBuffer];
  char line2[kPanelLineBuffer];
  if (table == SHOW_EXTENDED || table == SHOW_EXTENDED1) {
    std::snprintf(extended_str, sizeof extended_str, "%s", LCD_GetAction_String(extended_id).c_str());
    iLCD_Print(1, extended_header);
    iLCD_Print(2, extended_str);
    return;
  }
  const int index = menu_stack_i[menu_index];
  const LCDMenuEntry& entry = table[index];
  const int number = index + 1;
  std::string value = LCD_GetAction_String(entry.action);
  if (entry.submenu == SHOW_EXTENDED1) {
    extended_id = entry.action;
    std::snprintf(extended_header, sizeof extended_header, "%s", entry.label);
    iLCD_Print(1, entry.label);
    iLCD_Print(2, value.c_str());
    return;
  }
  if (entry.submenu == SHOW_EXTENDED) {
    extended_id = entry.action;
    std::snprintf(extended_header, sizeof extended_header, "%d.%s", number, entry.label);
  }
  std::snprintf(line2, sizeof line2, "%d.%s %s", number, entry.label, value.c_str());
  // Line 1: the entry selected one level up, with its value (its action 0
  // leaves the current entry's value in place).
  const LCDMenuEntry& parent = menu_stack_m[menu_index - 1][menu_stack_i[menu_index - 1]];
  if (parent.action != 0) value = LCD_GetAction_String(parent.action);
  std::snprintf(line1, sizeof line1, "%s %s", parent.label, value.c_str());
  iLCD_Print(1, line1);
  iLCD_Print(2, line2);
}

void LCD_ProcessMenu(int key) {
  std::lock_guard<std::mutex> hold(PanelMenuLock());
  if (menu_stack_m[menu_index] == nullptr) LCD_ResetMenuStack();
  if (LCD_EnableInfoUpdate.load()) {
    // Any key leaves the status lines for the menu where it was left.
    LCD_EnableInfoUpdate.store(0);
    Sleep(5);
    LCD_DisplayMenuState();
    return;
  }
  const LCDMenuEntry* table = menu_stack_m[menu_index];
  int& index = menu_stack_i[menu_index];
  switch (key) {
    case kKeyBack:
      if (menu_index <= 1) {
        LCD_EnableInfoUpdate.store(1);
        iLCD_Print(1, "");
        iLCD_Print(2, "");
        Sleep(5);
        return;
      }
      LCD_EnableInfoUpdate.store(0);
      --menu_index;
      break;
    case kKeySelect: {
      const LCDMenuEntry& entry = table[index];
      if (entry.submenu != nullptr) {
        // The stack holds 10 levels: a deeper table is not opened.
        if (menu_index + 1 >= kMenuLevels) break;
        LCD_MenuPrepare(entry.action);
        ++menu_index;
        menu_stack_m[menu_index] = entry.submenu;
        menu_stack_i[menu_index] = 0;
      } else {
        iLCD_Print(1, "PLEASE WAIT");
        LCD_PerfomAction(entry.action);
      }
      break;
    }
    case kKeyUp:
      if (index > 0) --index;
      break;
    case kKeyDown:
      if (table[index + 1].label != nullptr && table[index + 1].label[0] != '\0') ++index;
      break;
    default: return;
  }
  LCD_DisplayMenuState();
}

int LCD_ReadKey() { return 0; }

int InitLCD() {
  PrintLogEcho("<<<<<<<<<<<<<<<<<<<<<<<<< InitLCD >>>>>>>>>>>>>>>");
  NEWLCD = AppSettings.GetInt("NEWLCD");
  if (NEWLCD) {
    PrintLogEcho("<<<<<<<<<<<<<<<<<<<<<<<<< NEWLCD %d >>>>>>>>>>>>>>>", NEWLCD);
    std::printf("<<<<<<<<<<<<<<<<<<<<<<<<< NEWLCD %d >>>>>>>>>>>>>>>\n", NEWLCD);
  }
  {
    std::lock_guard<std::mutex> hold(g_textLock);
    g_pending[0].clear();
    g_pending[1].clear();
  }
  StartTxtOutput();  // the console text thread; output is on from here
  hSerial = -1;
  PrintLogEcho("LCD port #2 selected.");
  LCD_RunGetKey.store(1);
  LCD_Print(1, "Kelvarine");
  LCD_Print(2, "Starting up...");
  if (g_keyThread.joinable()) g_keyThread.join();
  g_keyThread = std::thread(LCD_ReadKeyThread);
  // Without a serial display the thread only sets the menu stack up and
  // ends: it is waited for, so the stack is there before anything reads it.
  if (hSerial < 0) g_keyThread.join();
  PrintLogEcho("LCD interface has been initialized");
  if (!g_webPanelStarted) {
    g_webPanelStarted = true;
    InitPhpLCD();
  }
  return 1;
}

int CloseLCD() {
  LCD_RunGetKey.store(0);
  if (g_keyThread.joinable()) g_keyThread.join();
  ClosePhpLCD();
  StopTxtOutput();
  g_webPanelStarted = false;
  return 1;
}
