#include "base/console.h"

#include <mutex>

#include "base/log.h"
#include "base/settings.h"
#include "base/system_layer.h"

namespace {
// The console control lock: serialises start and stop and guards
// hTxtOutThread.  Taken outside TXT_THREAD; the console thread itself never
// takes it.
std::mutex g_consoleControlLock;
}  // namespace

void StartTxtOutput() {
  std::lock_guard<std::mutex> hold(g_consoleControlLock);
  if (hTxtOutThread) return;
  if (!TXT_THREAD) InitializeCriticalSection(&TXT_THREAD);
  if (!TxtEvent.load()) TxtEvent.store(CreateEventHandle(nullptr, 0, 0, nullptr));
  EnterCriticalSection(&TXT_THREAD);
  TXT_LINE[0] = '\0';
  LeaveCriticalSection(&TXT_THREAD);
  EnableTxtOutThread.store(1);
  ThreadId id;
  hTxtOutThread = CreateThread(nullptr, 0, TxtOutThread, nullptr, 0, &id);
  // What was logged before the console ran (the program's start-up).
  ShowHeldLogLinesOnConsole();
}

void StopTxtOutput() {
  std::lock_guard<std::mutex> hold(g_consoleControlLock);
  if (!hTxtOutThread) return;
  EnableTxtOutThread.store(0);
  SetEvent(TxtEvent.load());
  WaitForSingleObject(hTxtOutThread, INFINITE);
  CloseHandle(hTxtOutThread);
  hTxtOutThread = nullptr;
}

void ClearLogCommand() { ClearLogFile(); }

const char* SetLoggingCommand(const char* value) {
  const char* text = value ? value : "0";
  SetProfStr("LOG", text);
  LogLevel.store(SettingTextToInt(text));
  return "DONE";
}

char* GetLoggingCommand(char* buffer, size_t size) {
  return GetProfStrSized("LOG", buffer, size, "0");
}
