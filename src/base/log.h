// Application log: every diagnostic goes through PrintLogEcho.
//
// Each text becomes one time-stamped line in the log file while logging is
// on ("[%d.%02d.%02d %02d:%02d:%02d] text"), and, once the console text
// thread runs, one line on standard output written by that thread.  Lines
// from concurrent threads are serialised by a short lock: in the file none
// is lost and none is interleaved with another.  A line the file cannot
// take (disk full, file-size limit) is lost or cut, and a cut line is
// ended before the next one.  The console never holds up a logging
// thread: when its thread falls behind, pending lines are dropped from the
// console (not from the file), and it prints how many before the next text.
#ifndef BASE_LOG_H
#define BASE_LOG_H

#include <atomic>
#include <cstdio>

#include "base/system_layer.h"

// Formats one text (printf-style) and logs it to the log file and console.
// Safe from any thread.  Texts beyond 4095 characters are cut.
void PrintLogEcho(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes one stamped line (at most 1023 bytes with stamp and newline) to
// the log file, if it is open.  A text that begins with "[" gets no stamp.
void PrintLogFile(const char* text);

// Opens the log file (with a banner) when the "LOG" setting is non-zero,
// closes it when it is 0.
void CheckStartLog();

// Closes the log file, empties the file of that name, and reopens it when
// it was open or LogLevel is non-zero.  The web panel's "clearlog".
void ClearLogFile();

// The older numbered log: "transport_log.txt" or "transport_logNN.txt".
void InitLog(int number);
void CloseLog();

// Console text without the log-file line discipline.  StdOutPrintErr prints
// at most once a second.
void StdOutPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void StdOutPrintErr(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Start-up of a program: texts logged before the log file is open and
// before the console text thread runs (the settings store is read before
// either exists, and reports what it finds) would reach neither.  After
// this call such texts are held (the last 256, with the time they were
// logged) and handed to the log file when CheckStartLog opens it and to
// the console when the console output starts.
void HoldEarlyLogLines();
// Prints the held texts the console has not shown yet on standard output.
// Called by the console output's start, once it runs.
void ShowHeldLogLinesOnConsole();

// The console text thread's routine; ends when EnableTxtOutThread is
// cleared and TxtEvent set.
DWORD TxtOutThread(void* parameter);

// The log file name; it lives in the working folder.
constexpr const char* kLogFileName = "dirovurav_log.txt";

// Log state.  LogFile is written only by the functions here and in
// base/console.h (under the log lock); anyone may test it.  LogLevel is
// atomic and takes no lock.
extern std::atomic<FILE*> LogFile;
extern std::atomic<int> LogLevel;

// Console text queue (set up by StartTxtOutput in base/console.h).
// TXT_LINE is guarded by the console lock TXT_THREAD; hTxtOutThread by the
// console control lock in console.cpp; the rest are atomic.  Lock order:
// docs/locking.md.
constexpr size_t kTxtLineSize = 1024;
extern char TXT_LINE[kTxtLineSize];
extern CRITICAL_SECTION TXT_THREAD;
extern std::atomic<HANDLE> TxtEvent;
extern std::atomic<int> EnableTxtOutThread;
extern HANDLE hTxtOutThread;
extern std::atomic<int> TxtOutThreadTerminated;

#endif  // BASE_LOG_H
