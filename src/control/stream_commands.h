// Scheduled stream commands: start, stop and Network-menu rebuild are
// requested from any thread by setting a flag; the status timer carries
// them out (CheckNeedUpdateIntenal) only while no restart is pending or
// running and no bitrate negotiation is active. A stop is also carried out
// while the one pending is a deferred restart (it needs none first), and a
// start while that restart would be refused (nothing sent or recorded) or
// a stop follows it: its own restart replaces that one. A start and a stop
// waiting together both run, the start first, so the stream ends stopped.
#ifndef CONTROL_STREAM_COMMANDS_H
#define CONTROL_STREAM_COMMANDS_H

#include <atomic>

extern std::atomic<int> StartStreamCommand;
extern std::atomic<int> StopStreamCommand;
extern std::atomic<int> SetUpNetworkMenuCommand;

void StartStream();
void StopStream();
void SetUpNetworkMenu();
void SetUpVideoAudioMenu();
void StartStream_Internal();
void StopStream_Internal(int flag);
void CheckNeedUpdateIntenal();

#endif  // CONTROL_STREAM_COMMANDS_H
