#include "control/control_shell.h"

#include <atomic>

#include "base/log.h"
#include "pipeline/capture_method.h"

int ControlShell::StartCapture() {
  PrintLogEcho("StartCapture: no shell installed, capture not started\n");
  return 0;
}

int ControlShell::StopCapture() { return 1; }

bool ControlShell::CaptureRunning() { return avfStarted.load() != 0; }

void ControlShell::ErrMsg(const char* text) { PrintLogEcho("ErrMsg: %s", text); }

void ControlShell::FrontPanel(int line, const char* text) { PrintLogEcho("LCD%d: %s", line, text); }

namespace {
ControlShell g_standIn;
std::atomic<ControlShell*> g_shell{nullptr};
}  // namespace

void SetControlShell(ControlShell* shell) { g_shell.store(shell); }

ControlShell& ControlShellOf() {
  ControlShell* shell = g_shell.load();
  return shell ? *shell : g_standIn;
}

void LCD_PRINT_1(const char* text) { ControlShellOf().FrontPanel(1, text); }
void LCD_PRINT_2(const char* text) { ControlShellOf().FrontPanel(2, text); }
void ErrMsg(const char* text) { ControlShellOf().ErrMsg(text); }
