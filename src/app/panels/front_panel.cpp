#include "app/panels/front_panel.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/panels/encoder_panel_menu.h"
#include "app/panels/web_panel.h"
#include "base/console.h"
#include "base/log.h"
#include "app/program/app_settings.h"
#include "base/settings.h"
#include "base/text_utilities.h"

std::atomic<int> LCD_EnableInfoUpdate{1};

namespace {
char extended_str[256] = "";
}  // namespace

const LCDMenuEntry SHOW_EXTENDED[2] = {{extended_str, nullptr, 0}, {nullptr, nullptr, 0}};
const LCDMenuEntry SHOW_EXTENDED1[2] = {{extended_str, nullptr, 0}, {nullptr, nullptr, 0}};
LCDMenuEntry menu_root[2] = {{"ENCODER MENU", menu_main, 0}, {nullptr, nullptr, 0}};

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

namespace {

std::mutex g_textLock;  // LCD_THREAD_TXT
std::string g_pending[2];
std::string g_last[2];
std::function<void(int, const char*)> g_display;
bool g_webPanelStarted = false;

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
  if (g_display) {
    g_display(line, text);
  } else {
    // The console takes a line when it changes: the statistics refresh
    // hands the same line over twice a second.
    static std::string printed[2];
    std::string& last = printed[line - 1];
    if (last == text) return;
    last = text;
    std::printf("LCD%d: [%s]\n", line, text);
    std::fflush(stdout);
  }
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

void SetPanelDisplay(std::function<void(int, const char*)> display) { g_display = std::move(display); }

int InitLCD() {
  PrintLogEcho("<<<<<<<<<<<<<<<<<<<<<<<<< InitLCD >>>>>>>>>>>>>>>");
  const int newLcd = AppSettings.GetInt("NEWLCD");
  if (newLcd) PrintLogEcho("<<<<<<<<<<<<<<<<<<<<<<<<< NEWLCD %d >>>>>>>>>>>>>>>", newLcd);
  {
    std::lock_guard<std::mutex> hold(g_textLock);
    g_pending[0].clear();
    g_pending[1].clear();
  }
  StartTxtOutput();  // the console text thread; output is on from here
  PrintLogEcho("LCD port #2 selected.");
  LCD_Print(1, "Kelvarine");
  LCD_Print(2, "Starting up...");
  PrintLogEcho("LCD interface has been initialized");
  if (!g_webPanelStarted) {
    g_webPanelStarted = true;
    InitPhpLCD();
  }
  return 1;
}

int CloseLCD() {
  ClosePhpLCD();
  StopTxtOutput();
  g_webPanelStarted = false;
  return 1;
}
