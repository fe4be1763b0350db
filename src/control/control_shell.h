// What encoder control needs of the application shell: capture start and
// stop, the front-panel lines, error messages and the menus it rebuilds.
// The program's assembly installs the shell's implementation before
// anything runs; until then a stand-in logs what it is asked, starts no
// capture and reports each call as a program fault (base/shell_callbacks.h).
// Tests install recorders.
#ifndef CONTROL_CONTROL_SHELL_H
#define CONTROL_CONTROL_SHELL_H

class ControlShell {
 public:
  virtual ~ControlShell() = default;
  // StartCapture: 1 when capture started (it also promotes a deferred
  // restart reason into Encoder_Need_Restart_Fast, opens the encoding
  // buffers and sets EnableEncoding); StopCapture: 0 when refused.
  virtual int StartCapture();
  virtual int StopCapture();
  // Whether a capture source is running now (the stand-in: the device
  // path's start mark).
  virtual bool CaptureRunning();
  // ErrMsg: a numbered error message for the operator.
  virtual void ErrMsg(const char* text);
  // Front-panel line 1 or 2 (LCD_PRINT_1, LCD_PRINT_2).
  virtual void FrontPanel(int line, const char* text);
  // Menu rebuilds the restart asks for (run on the calling thread).
  virtual void SetUpNetworkMenuInternal();
  virtual void SetupPresetsMenu();
  // Compares the settings with the active preset.
  virtual void CheckPresetChanged();
  // The bitrate negotiation window (OSX_DoABN(-1)); returns when done.
  virtual void RunBitrateNegotiation();
};

// Null installs the logging stand-in.
void SetControlShell(ControlShell* shell);
ControlShell& ControlShellOf();

void LCD_PRINT_1(const char* text);
void LCD_PRINT_2(const char* text);
void ErrMsg(const char* text);

#endif  // CONTROL_CONTROL_SHELL_H
