// The encoder program's shell: start-up and shut-down, the six run-loop
// timers with the supervisor, and capture start and stop.
//
// Start-up (InitEncoderApp) brings the subsystems up in a fixed order on
// the main thread and ends by storing a restart request; the supervisor
// timer turns it into the first encoder restart on the restart thread, so
// encoding never starts inside start-up.  Other threads reach the shell
// only through request words and flags that the timers read.
//
// Threads: the timers run on the main run loop; RestartEncoderThreaded on
// a thread of its own; StartCapture and StopCapture on the restart thread
// or the main thread.
#ifndef APP_ENCODER_APP_H
#define APP_ENCODER_APP_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "control/control_shell.h"
#include "control/stream_metadata.h"  // Meta_Master_Flag, TransmitMetadata, TransmitMetadataGPS

class RunLoop;

// Flags other threads set for the timers.
extern std::atomic<int> Need_UpdateMenue;
extern std::atomic<int> title_needs_update;
extern std::atomic<int> EnableAVStats;
extern std::atomic<int> DoNotCapturePlease;
extern std::atomic<int> PreviewOnce;
extern std::atomic<int> SaveSnapshot;   // the web panel's snapshot request
extern std::atomic<int> PresetCommand;  // the active one-click preset command
extern int was_16_9;
extern int is486Capture;
extern int vqtMode;
extern int DecoderQuality;
extern char verstr[32];

// What start-up and the supervisor need of platform pieces this program
// stands in for, and of tests.  Unset members take the program's own.
struct EncoderAppHooks {
  // The bundle's "CFBundleVersion" (empty: none).
  std::function<std::string()> bundleVersion;
  // The sequence grabber for the main window (0: none could be made).
  std::function<intptr_t()> makeGrabber;
  // The hardware address of the first network interface as 12 hex digits
  // ("" when there is none).
  std::function<std::string()> macText;
  // The metadata dialog: 1 when it ran, 0 when it could not be shown.
  std::function<int()> editMetadata;
  // The encoder restart of the restart thread.
  std::function<int(int kind)> restartVideoEncoder;
  // The blue preview message and the window title.
  std::function<void(const char* text)> previewMessage;
  std::function<void()> updateWindowTitle;
  std::function<void()> createControlWindow;
};
EncoderAppHooks& AppHooks();

// The stream id of a hardware-address text: the sum of its character
// codes, modulo 256.
uint8_t StreamIdFromMac(const std::string& macText);
// "BufferSuze" text as seconds (a text that is no number gives 0, one that
// is not finite the key's default): StoredBufferSeconds.
float BufferSecondsFromText(const char* text);
// The text after the first blank of a bundle version ("" without one).
std::string LiveVersionFromBundle(const char* version);

// Start-up and shut-down.
int InitEncoderApp();
// Ends the run: encoding off, recording stopped, capture stopped, the
// codec, network layer and web panel closed.  Idempotent.
void ShutdownEncoderApp();
// True when start-up took its failure exit.
bool StartupFailed();
void DisposeBroadcastData();

// The timers and the supervisor.  InstallEvenHandlers adds the six timers
// to the loop once (a second call replaces none and adds none).
int InstallEvenHandlers(RunLoop& loop);
void RemoveEventHandlers(RunLoop& loop);
int TimerInstallCount();
void SystemControl();
void UpdateStaLoop();
void SystemMenuUpdateLoop();
void VidCapIdleLoop();
// The restart thread's routine and its asynchronous start.
void RestartEncoderThreaded(int kind);
void RestartEncoderAsync(int kind);
// Waits until no restart thread launched here runs.
void JoinRestartThreads();
// The recovery text for a "video_source" value.
std::string RecoveryMessage(int videoSource, int hd, int down);

// Capture start and stop.
int StartCapture();
int StopCapture();
void MacUpdateCaptureRes();
void StopEncoderPHP();
int IsET1Available();
int IsMultipleET1Available();

// The shell's side of encoder control (capture, front-panel lines).
class EncoderControlShell : public ControlShell {
 public:
  int StartCapture() override;
  int StopCapture() override;
  void FrontPanel(int line, const char* text) override;
  void ErrMsg(const char* text) override;
  void SetupPresetsMenu() override;
  void SetUpNetworkMenuInternal() override;
};
EncoderControlShell& ProgramControlShell();

#endif  // APP_ENCODER_APP_H
