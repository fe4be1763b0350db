// The encoder restart: the one place where the pipeline is torn down and
// built again in a fixed order (encoding paused, capture stopped, ring,
// codec and network layer closed, model and geometry derived afresh, then
// FEC, codec, audio encoder, network layer and capture opened again), the
// restart request words and the small request and pause operations.
//
// Threads: IntRestartVideoEncoder runs on the restart thread or the
// bitrate negotiation thread; InRestart, set and cleared under critvidio,
// lets one run at a time. The request words and flags are written by any
// thread without a lock, hence atomic. Lock order: critvidio, then vstack.
#ifndef CONTROL_ENCODER_RESTART_H
#define CONTROL_ENCODER_RESTART_H

#include <atomic>
#include <cstdint>

#include "transport/net_layer_services.h"

// Request and state words.
extern std::atomic<int> Encoder_Need_Restart;       // deferred reason, 0 none
extern std::atomic<int> Encoder_Need_Restart_Fast;  // immediate request (the restart kind)
extern std::atomic<int> Encoder_Need_Stop_Fast;
// The kind of the follow-up restart the restart sequence asked for itself
// (the picture size or buffer changed while it ran), besides storing it in
// Encoder_Need_Restart_Fast: a restart thread that clears the request word
// at its end takes this and stores the request again. 0 none.
extern std::atomic<int> RestartFollowUp;
extern std::atomic<int> InRestart;                  // written under critvidio
extern std::atomic<int> restart_done;
extern std::atomic<uint32_t> LastRestartTime;       // GetTime32() at the last restart
extern std::atomic<int> EnableOnce;                 // countdown for the web panel
extern std::atomic<int> EnableNetworkSend;          // 1 while the stream goes to the network
extern std::atomic<int> EncoderStopped;
extern std::atomic<int> Need_SetupAVMenu;
extern std::atomic<int> ABN_IN_POROGRESS;
extern std::atomic<int> ABN_WAS_TESTED;
// Set by the shell while the restart runs on the restart thread; capture
// stop is refused meanwhile.
extern std::atomic<int> EncoderInRestartLoop;
extern double CheckRND_Error;
extern char TargetIP[512];

// The network configuration of the restart's opening (for tests and logs).
extern NetLayerTarget LastNetLayerTarget;

int IntRestartVideoEncoder(int kind);
// True when IntRestartVideoEncoder(kind) would refuse at once: a restart
// other than the web panel's (kind 2) while nothing is sent and no record
// file is open. A request of that kind stays stored for when output starts.
bool RestartWouldBeRefused(int kind);
int RestartVideoEncoder(int kind);
void RestartSettingsChange();
void StartEncoder();
int IsEncoderRestarting();
void SafePauseEncoding();
void StopEncoder();
void menuStart();
void menuStop();
void menuRestart();
int WatchDog(void* parameter);

// Builds the capture chain once: the device sink (packet queue and common
// sample sink), the direct sink and its audio entry, the encoder words the
// capture paths read, the audio pipeline and the simulated card. Idempotent.
void ConnectEncoderCapture();

// The services the restart installs into the network layer; null restores
// the single-path sender and the packet send thread.
void SetRestartNetServices(CNetPaths* paths, CNetSendThread* sendThread);
// The network layer's view of the encoder (EnableNetworkSend, fc, ...).
CNetLayerEncoder& ControlNetLayerEncoder();

#endif  // CONTROL_ENCODER_RESTART_H
