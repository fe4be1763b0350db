// The encoder program's shell: start-up and shut-down, the six run-loop
// timers with the supervisor, and capture start and stop.
//
// Start-up (InitEncoderApp) brings the subsystems up in a fixed order on
// the main thread, the windows and the menu bar of the shell's model
// among them, and ends by storing a restart request; the supervisor timer
// turns it into the first encoder restart on the restart thread, so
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
extern int DecoderQuality;
extern int WasNonDXCapture;  // a capture card start ran
extern int UseOpenGL;
extern int IsOpenGL;

// The update feed's vqt mode: two settings profiles, a local one for the
// machine's own values and a stored one inside the program's resources.
extern int vqtMode;
extern std::string localProfileFile;
extern std::string storedProfileFile;
extern char verstr[32];

// The stream id of a hardware-address text: the sum of its character
// codes, modulo 256.
uint8_t StreamIdFromMac(const std::string& macText);
// "BufferSuze" text as seconds (a text that is no number gives 0, one that
// is not finite the key's default): StoredBufferSeconds.
float BufferSecondsFromText(const char* text);
// The text after the first blank of a bundle version ("" without one).
std::string LiveVersionFromBundle(const char* version);
// Whether an update feed address selects the vqt mode: it holds "vqt"
// (exactly so, anywhere).
bool IsVqtFeed(const char* feedUrl);

// Start-up and shut-down.
int InitEncoderApp();
// The one-click presets, the capture settings and source, the audio
// inputs, the menu bar, the preview's buffers (start-up).
void InitializeOSXApp();
// Ends the run: encoding off, recording stopped, capture stopped, the
// codec, network layer, web panel and updater closed.  Idempotent until
// the next start-up.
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
// The supervisor's step for a deferred restart reason (Encoder_Need_Restart)
// that no capture start comes to carry out: stored into
// Encoder_Need_Restart_Fast, the same reason again only after a wait (5 s,
// doubling up to a minute); none while a restart is asked for or runs, or
// while its restart would be refused (nothing sent or recorded).
void PromoteDeferredRestart();
// The recovery text for a "video_source" value.
std::string RecoveryMessage(int videoSource, int hd, int down);

// Capture start and stop.
int StartCapture();
int StopCapture();
void MacUpdateCaptureRes();
void StopEncoderPHP();
// Pauses encoding, marks the encoder stopped by the user, stops capture
// and lets it settle (100 ms).
void SafeStopEncoding();
// Switches the 360 and fisheye mapping off (settings and words).
void Disable360();
// -1 reads "aud_preview", another value is stored there; returns the value
// in effect.  The sequence grabber's sound channel, when there is one,
// plays what it records while the value is non-zero.
int SetAudioPreview(int value);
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
  void CheckPresetChanged() override;
  void RunBitrateNegotiation() override;
};
EncoderControlShell& ProgramControlShell();

#endif  // APP_ENCODER_APP_H
