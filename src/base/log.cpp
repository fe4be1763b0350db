#include "base/log.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <unistd.h>

#include "base/settings.h"
#include "base/text_utilities.h"
#include "base/time_stamp.h"
#include "base/version.h"

// Opened and closed by whichever thread starts, clears or ends the log,
// always under g_logLock; atomic so that anyone may test it without it.
std::atomic<FILE*> LogFile{nullptr};
// Written by any thread (InitLog, the "logging" command); atomic, no lock.
std::atomic<int> LogLevel{0};

// The console queue: written by every logging thread and emptied by the
// console thread, both under TXT_THREAD.
char TXT_LINE[kTxtLineSize];
// The console lock.  Created once by StartTxtOutput (under the console
// control lock) and never deleted; the EnableTxtOutThread store that
// follows publishes it to the logging threads.
CRITICAL_SECTION TXT_THREAD = nullptr;
// Created once by StartTxtOutput, never closed; atomic.
std::atomic<HANDLE> TxtEvent{nullptr};
// Written by StartTxtOutput and StopTxtOutput under the console control
// lock; read by any thread; atomic.
std::atomic<int> EnableTxtOutThread{0};
// Written and read only by StartTxtOutput and StopTxtOutput, under the
// console control lock.
HANDLE hTxtOutThread = nullptr;
// Written by the console thread alone; atomic.
std::atomic<int> TxtOutThreadTerminated{1};

namespace {

constexpr size_t kTextSize = 4096;     // a formatted text: at most 4095 characters
constexpr size_t kLogLineSize = 1024;  // a log line with stamp and newline
constexpr size_t kStdOutSize = 512;

// The log lock.  Guards LogFile, g_logPath and the line writing: every
// line is written whole, one after another.  Taken inside TXT_THREAD when
// both are held (QueueForConsole), never the other way round.
std::mutex g_logLock;
// The file LogFile was opened from; written by any thread that opens the
// log, under g_logLock.
std::string g_logPath;
// Set when a line reached the file only in part (disk full, file-size
// limit): the next line written first ends it, so that it does not run on
// from the cut one.  Under g_logLock.
bool g_logLineCut = false;

// Lines the console queue had to drop since the console thread last took
// it; under TXT_THREAD.  The console thread prints how many, so that the
// console never loses lines silently.
unsigned long g_consoleDroppedLines = 0;

// The texts held at start-up (HoldEarlyLogLines), each until both the log
// file and the console have had it.  Under g_heldLock, a leaf lock taken
// after g_logLock where both are held.
struct HeldLine {
  std::string stamp;  // the time it was logged
  std::string text;   // without a line end
  bool forFile;
  bool forConsole;
};
constexpr size_t kHeldLines = 256;
std::mutex g_heldLock;
std::atomic<bool> g_holding{false};
std::deque<HeldLine> g_held;

// Holds text when the program asked for it and the file or the console
// cannot take it yet.
void HoldIfNoOutput(const char* text) {
  const bool forFile = LogFile.load() == nullptr;
  const bool forConsole = EnableTxtOutThread.load() != 1;
  if ((!forFile && !forConsole) || !g_holding.load()) return;
  std::lock_guard<std::mutex> hold(g_heldLock);
  if (g_held.size() == kHeldLines) g_held.pop_front();
  g_held.push_back({TheTime().GetStr(true), text, forFile, forConsole});
}

// Forgets the held texts that both outputs have had.  Called with
// g_heldLock held.
void DropDeliveredHeldLines() {
  std::deque<HeldLine> left;
  for (HeldLine& line : g_held)
    if (line.forFile || line.forConsole) left.push_back(std::move(line));
  g_held.swap(left);
}

size_t CountLines(const char* text, size_t length) {
  size_t lines = 0;
  for (size_t i = 0; i < length; i++) lines += text[i] == '\n';
  return lines;
}

// Removes every newline and carriage return from the end of text.
void TrimLineEnd(char* text) {
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
}

// Appends text to the console queue, or replaces the pending text when
// both do not fit.  Called with TXT_THREAD held.
void QueueConsoleText(const char* text) {
  size_t pending = strlen(TXT_LINE);
  size_t length = strlen(text);
  const bool endsLine = length > 0 && text[length - 1] == '\n';
  // A single text is cut to fit, never inside a character, and a cut line
  // still ends its line.
  const bool cut = length > kTxtLineSize - 2;
  if (cut) length = Utf8CutLength(text, length, kTxtLineSize - 2 - (endsLine ? 1 : 0));
  const size_t total = length + (cut && endsLine ? 1 : 0);
  if (pending + total + 1 > kTxtLineSize - 1) {
    // The console thread is behind: the pending text gives way, and is
    // counted so that the console says how much it missed.
    g_consoleDroppedLines += CountLines(TXT_LINE, pending);
    pending = 0;
  }
  memcpy(TXT_LINE + pending, text, length);
  if (cut && endsLine) TXT_LINE[pending + length] = '\n';
  TXT_LINE[pending + total] = '\0';
}

// Hands text to the console thread and wakes it; with logLine the log-file
// line is written while the queue is still held, so both keep one order.
// False when console output is not running.
bool QueueForConsole(const char* text, bool logLine) {
  HANDLE event = TxtEvent.load();
  if (EnableTxtOutThread.load() != 1 || !event) return false;
  EnterCriticalSection(&TXT_THREAD);
  QueueConsoleText(text);
  SetEvent(event);
  if (logLine) PrintLogFile(text);
  LeaveCriticalSection(&TXT_THREAD);
  return true;
}

std::string WorkingFolderPath(const char* name) {
  char folder[4096];
  if (!getcwd(folder, sizeof folder)) return name;
  return std::string(folder) + "/" + name;
}

// Called with g_logLock held.
void CloseLogLocked() {
  FILE* file = LogFile.exchange(nullptr);
  if (file) fclose(file);
}

// Called with g_logLock held.
void OpenLogLocked(const std::string& path) {
  CloseLogLocked();
  // A file-size limit must make a log write fail (EFBIG), not end the
  // encoder with SIGXFSZ.
  static std::once_flag ignoreFileSizeSignal;
  std::call_once(ignoreFileSizeSignal, [] { signal(SIGXFSZ, SIG_IGN); });
  g_logPath = path;
  g_logLineCut = false;
  LogFile.store(fopen(path.c_str(), "ab"));
}

// Writes one whole line straight to the file (nothing stays buffered in
// the FILE, so a failed write leaves no rest to be glued to a later line).
// A line that got in only in part is ended by the next line written.
// Called with g_logLock held.
void WriteLogLineLocked(FILE* file, const char* line) {
  std::string out = g_logLineCut ? "\n" : "";
  out += line;
  int fd = fileno(file);
  size_t written = 0;
  while (written < out.size()) {
    ssize_t n = write(fd, out.data() + written, out.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // disk full, EFBIG: this line is lost or cut
    written += static_cast<size_t>(n);
  }
  if (written > 0) g_logLineCut = out[written - 1] != '\n';
}

// Writes the held texts the file has not had yet, each with the time it
// was logged.  Called with g_logLock held and the file open.
void WriteHeldLinesLocked(FILE* file) {
  std::lock_guard<std::mutex> hold(g_heldLock);
  for (HeldLine& line : g_held) {
    if (!line.forFile) continue;
    line.forFile = false;
    WriteLogLineLocked(file, (line.stamp + line.text.substr(0, kLogLineSize - 40) + "\n").c_str());
  }
  DropDeliveredHeldLines();
}

}  // namespace

void HoldEarlyLogLines() { g_holding.store(true); }

void ShowHeldLogLinesOnConsole() {
  std::deque<std::string> shown;
  {
    std::lock_guard<std::mutex> hold(g_heldLock);
    for (HeldLine& line : g_held) {
      if (!line.forConsole) continue;
      line.forConsole = false;
      shown.push_back(line.text);
    }
    DropDeliveredHeldLines();
  }
  for (const std::string& text : shown) std::printf("%s\n", text.c_str());
  if (!shown.empty()) std::fflush(stdout);
}

void PrintLogFile(const char* text) {
  if (!text || !LogFile.load()) return;
  // "[2020.08.06 14:03:09] text"; a text that brings its own bracket gets
  // only the blank.
  std::string stamp = text[0] != '[' ? TheTime().GetStr(true) : " ";
  // The text's own line end (console texts bring one) gives way to the
  // line's, so that each text stays one line.
  size_t length = strlen(text);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  char line[kLogLineSize];
  int n = snprintf(line, sizeof line, "%s%.*s\n", stamp.c_str(), static_cast<int>(length), text);
  if (n < 0) return;
  // An over-long line is cut, never inside a character, and still ends
  // its line.
  if (static_cast<size_t>(n) >= sizeof line) {
    const size_t keep = Utf8CutLength(line, sizeof line - 1, sizeof line - 2);
    line[keep] = '\n';
    line[keep + 1] = '\0';
  }
  std::lock_guard<std::mutex> hold(g_logLock);
  FILE* file = LogFile.load();
  if (!file) return;
  WriteLogLineLocked(file, line);
}

void PrintLogEcho(const char* format, ...) {
  char text[kTextSize + 1];  // room for the console newline
  va_list args;
  va_start(args, format);
  vsnprintf(text, kTextSize, format, args);
  va_end(args);
  TrimLineEnd(text);
  HoldIfNoOutput(text);
  PrintLogFile(text);
  strcat(text, "\n");
  QueueForConsole(text, false);
}

void CheckStartLog() {
  int level = GetProfInt("LOG", 0);
  {
    std::lock_guard<std::mutex> hold(g_logLock);
    if (level == 0) {
      CloseLogLocked();
      return;
    }
    if (LogFile.load()) return;
    OpenLogLocked(WorkingFolderPath(kLogFileName));
  }
  PrintLogEcho("$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$");
  PrintLogEcho("Kelvarine Encoder LOG started.");
  PrintLogEcho("VERSION: %s BLD DATE:%s", GetSoftwareVersion(), __DATE__);
  std::lock_guard<std::mutex> hold(g_logLock);
  if (FILE* file = LogFile.load()) WriteHeldLinesLocked(file);
}

void ClearLogFile() {
  std::lock_guard<std::mutex> hold(g_logLock);
  bool wasOpen = LogFile.load() != nullptr;
  // The file in use, or the one CheckStartLog would open.
  std::string path = wasOpen && !g_logPath.empty() ? g_logPath : WorkingFolderPath(kLogFileName);
  CloseLogLocked();
  FILE* emptied = fopen(path.c_str(), "w");
  if (emptied) fclose(emptied);
  if (wasOpen || LogLevel.load() != 0) OpenLogLocked(path);
}

void InitLog(int number) {
  int level = GetProfInt("LOG", 0);
  LogLevel.store(level);
  if (level <= 0) return;
  char name[64] = "transport_log.txt";
  if (number >= 0) snprintf(name, sizeof name, "transport_log%02d.txt", number);
  bool opened;
  {
    std::lock_guard<std::mutex> hold(g_logLock);
    OpenLogLocked(WorkingFolderPath(name));
    opened = LogFile.load() != nullptr;
  }
  if (opened) {
    printf("LOG file is ON:<%s>, Log level=%d\n", name, level);
    fflush(stdout);
  }
}

void CloseLog() {
  if (!LogFile.load()) return;
  PrintLogEcho("==== log session end ====");
  std::lock_guard<std::mutex> hold(g_logLock);
  CloseLogLocked();
}

namespace {

void StdOutText(const char* text) {
  if (QueueForConsole(text, true)) return;
  fputs(text, stdout);
  fflush(stdout);
}

// The once-a-second limit of StdOutPrintErr: both values are written by
// any thread that calls it, under g_stdOutErrLock, which is held for
// nothing else.
std::mutex g_stdOutErrLock;
bool g_stdOutErrPrinted = false;
DWORD g_stdOutErrTime = 0;

}  // namespace

void StdOutPrint(const char* format, ...) {
  char text[kStdOutSize];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  StdOutText(text);
}

void StdOutPrintErr(const char* format, ...) {
  {
    std::lock_guard<std::mutex> hold(g_stdOutErrLock);
    DWORD now = timeGetTime();
    if (g_stdOutErrPrinted && now - g_stdOutErrTime < 1001) return;
    g_stdOutErrPrinted = true;
    g_stdOutErrTime = now;
  }
  char text[kStdOutSize];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The formatted text is data now: a percent sign in it must not be read
  // as a format again.
  StdOutPrint("%s", text);
}

// Takes the pending console text out of the queue and prints it.
static void PrintPendingConsoleText() {
  char taken[kTxtLineSize];
  EnterCriticalSection(&TXT_THREAD);
  memcpy(taken, TXT_LINE, sizeof taken);
  TXT_LINE[0] = '\0';
  unsigned long dropped = g_consoleDroppedLines;
  g_consoleDroppedLines = 0;
  LeaveCriticalSection(&TXT_THREAD);
  if (dropped != 0) printf("(%lu lines dropped from the console)\n", dropped);
  if (taken[0]) {
    fputs(taken, stdout);
    fflush(stdout);
  }
}

DWORD TxtOutThread(void* /*parameter*/) {
  TxtOutThreadTerminated.store(0);
  while (EnableTxtOutThread.load() == 1) {
    WaitForSingleObject(TxtEvent.load(), INFINITE);
    if (EnableTxtOutThread.load() == 0) break;
    PrintPendingConsoleText();
  }
  // Text queued just before the stop still reaches the console.
  PrintPendingConsoleText();
  TxtOutThreadTerminated.store(1);
  return 0;
}
