#include "control/stream_commands.h"

#include "base/log.h"
#include "control/control_shell.h"
#include "control/encoder_restart.h"
#include "pipeline/capture_ring.h"
#include "transport/net_layer.h"

std::atomic<int> StartStreamCommand{0};
std::atomic<int> StopStreamCommand{0};
std::atomic<int> SetUpNetworkMenuCommand{0};

// A start and a stop waiting together (commands wait while a restart or a
// negotiation runs) both run at the next tick, the start first: the stream
// ends stopped, whatever order they were asked in.
void StartStream() {
  PrintLogEcho("Scheduling START STREAM");
  StartStreamCommand.store(1);
}

void StopStream() {
  PrintLogEcho("Scheduling STOP STREAM");
  StopStreamCommand.store(1);
}

void SetUpNetworkMenu() {
  PrintLogEcho("Scheduling SetUpNetworkMenu");
  SetUpNetworkMenuCommand.store(1);
}

void SetUpVideoAudioMenu() { Need_SetupAVMenu.store(1); }

namespace {

void ExecuteStart() {
  StartStreamCommand.store(0);
  PrintLogEcho("Executing START STREAM");
  EnableNetworkSend.store(1);
  Encoder_Need_Restart.store(9002);
  Need_SetupAVMenu.store(1);
}

// stopFollows: a stop runs in the same tick, so the stream ends stopped and
// needs no restart to come up.
void ExecuteScheduledStart(bool stopFollows) {
  ExecuteStart();
  // With capture already running no capture start follows to promote
  // the deferred reason: the network would stay closed and every later
  // command blocked behind 9002. Ask for the restart now.
  if (!stopFollows && ControlShellOf().CaptureRunning()) Encoder_Need_Restart_Fast.store(9002);
}

}  // namespace

void StartStream_Internal() { ExecuteStart(); }

void StopStream_Internal(int flag) {
  StopStreamCommand.store(0);
  PrintLogEcho("Executing STOP STREAM");
  EnableNetworkSend.store(0);
  Net_Layer_Close();
  // Line 2 said "LIVE" since the capture start.
  LCD_PRINT_2("STREAM STOPPED");
  if (flag) Need_SetupAVMenu.store(1);
}

void CheckNeedUpdateIntenal() {
  if (Encoder_Need_Restart_Fast.load() || InRestart.load() || ABN_STATUS.load()) return;
  // A card without input signal stores its deferred restart again on every
  // bad frame, so a command waiting for it would wait as long as the
  // signal is lost (the supervisor spaces such restarts up to a minute
  // apart). A stop does not need it: once sending ends, the restart is
  // carried out for the recording or refused, and the next start's own
  // restart takes its place. While nothing is sent or recorded the
  // deferred restart is refused and stays stored, so a start goes ahead
  // too; its restart detects the input afresh. A start with a stop behind
  // it runs with the stop, which ends the stream. Everything else (the
  // Network menu rebuild) waits for the deferred restart.
  const int deferred = Encoder_Need_Restart.load();
  // Taken before the rebuild: a request made while it runs asks again.
  if (!deferred && SetUpNetworkMenuCommand.exchange(0)) ControlShellOf().SetUpNetworkMenuInternal();
  const bool stop = StopStreamCommand.load() != 0;
  if (StartStreamCommand.load() && (!deferred || stop || RestartWouldBeRefused(deferred))) {
    ExecuteScheduledStart(stop);
  }
  if (stop) StopStream_Internal(1);
}
