#include "control/control_shell.h"

#include <atomic>

#include "base/log.h"
#include "base/shell_callbacks.h"
#include "pipeline/capture_method.h"

namespace {
constexpr char kShellName[] = "control: the shell (capture start and stop, front panel, errors, menus)";
std::atomic<ControlShell*> g_shell{nullptr};
// Runs during static initialization; the check itself looks at g_shell only when it is called.
const bool g_registered = RegisterShellCallback(kShellName, [] { return g_shell.load() != nullptr; });
}  // namespace

// The stand-in answers while no shell is installed: every call is a
// program fault, reported and counted.
int ControlShell::StartCapture() {
  ShellCallbackMissing(kShellName);
  PrintLogEcho("StartCapture: no shell installed, capture not started\n");
  return 0;
}

// Answers 1, since 0 would mean that the stop was refused.
int ControlShell::StopCapture() {
  ShellCallbackMissing(kShellName);
  return 1;
}

bool ControlShell::CaptureRunning() { return avfStarted.load() != 0; }

void ControlShell::ErrMsg(const char* text) {
  ShellCallbackMissing(kShellName);
  PrintLogEcho("ErrMsg: %s", text);
}

void ControlShell::FrontPanel(int line, const char* text) {
  ShellCallbackMissing(kShellName);
  PrintLogEcho("LCD%d: %s", line, text);
}

void ControlShell::SetUpNetworkMenuInternal() { ShellCallbackMissing(kShellName); }
void ControlShell::SetupPresetsMenu() { ShellCallbackMissing(kShellName); }
void ControlShell::CheckPresetChanged() { ShellCallbackMissing(kShellName); }
void ControlShell::RunBitrateNegotiation() { ShellCallbackMissing(kShellName); }

namespace {
ControlShell g_standIn;
}  // namespace

void SetControlShell(ControlShell* shell) { g_shell.store(shell); }

ControlShell& ControlShellOf() {
  // Loaded once, so the pointer tested is the pointer used.
  ControlShell* shell = g_shell.load();
  return shell ? *shell : g_standIn;
}

void LCD_PRINT_1(const char* text) { ControlShellOf().FrontPanel(1, text); }
void LCD_PRINT_2(const char* text) { ControlShellOf().FrontPanel(2, text); }
void ErrMsg(const char* text) { ControlShellOf().ErrMsg(text); }
