// The frame encoder `Process`: the single door through which every payload
// of the stream reaches the transport. For each call it estimates the usable
// band and the network delay; a non-video payload (audio, captions,
// ancillary data) is handed on as it is; a video frame is shaped against
// the latency buffer, dropped when it cannot be sent in time, coded (whole,
// or on the slice threads), packetised with its video payload type and sent
// packet by packet after the frame's audio. It keeps the encoder
// statistics and has the transport refresh its metadata packet at a
// cadence that rises with the bitrate.
//
// Threads: video frames come from the video thread only (which alone
// touches the codec instances); non-video payloads also come from the
// audio thread. The words shared between the two calls are atomics; every
// hand-off to the transport is made under `ecs` (docs/locking.md).
#ifndef PIPELINE_FRAME_PROCESS_H
#define PIPELINE_FRAME_PROCESS_H

#include <atomic>
#include <cstdint>

#include "base/system_layer.h"

// Held around each hand-off to the transport (one SendPacket per hold).
// Taken after vstack, before the transport's cs; nothing takes vstack
// while holding it. Created by InitPipelineLocks.
extern CRITICAL_SECTION ecs;

// Encoder options read at every call (encoder control writes them; the
// audio-only switch codecAudioOnly lives with the audio encoders).
extern std::atomic<int> BitrateSim_percent;   // percent of the target the codec is given (100)
extern std::atomic<int> CodecInsertKeyFrame;  // 1: the next coded frame is a key frame (cleared here)
extern int InterfacesAvalable;                // 3

// Skipped frames in a row that were held back (not sent); 0 after a sent
// frame.
extern std::atomic<int> last_dropped;
// Non-video payloads refused for their size.
extern std::atomic<int> ProcessRefusedPayloads;

// Largest non-video payload the transport takes from Process; producers cap
// their payloads at min(codecPacketSize, this).
constexpr int kMaxNonVideoPayload = 1800;
// Largest packet handed to the transport.
constexpr int kMaxVideoPacketBytes = 2000;
// Packets the packetiser makes at most for one call.
constexpr int kMaxPacketsPerFrame = 256;

// Returns 1 when the payload was handled (sent, dropped, a skipped frame
// held back, or a non-video payload larger than 1800 bytes refused for its
// size, which is counted and logged), 0 when the transport refused a packet
// or a packet was larger than 2000 bytes. A null data asks for the video
// frame to be dropped. time: ms of the stream clock.
int Process(void* data, int bytes, int payloadType, unsigned int time);

// Installs Process as the video thread's frame encoder and as the door of
// the audio, caption and ancillary payloads, and the slice step as the
// slice threads' work.
void InstallFrameProcess();

// Forgets the state kept between calls (the adaptation's last rate, the
// drop and overflow words, the metadata clock), as at process start.
void ResetFrameProcessState();

// The transport entries Process uses; tests put a recording transport
// here. Default: SendPacket, NetLayerTakesPackets and SendBufferSize.
extern int (*ProcessSendPacketHook)(void* data, int bytes, int payloadType, int time);
extern int (*ProcessTransportTakesHook)();
extern void (*ProcessSendMetadataHook)();

#endif  // PIPELINE_FRAME_PROCESS_H
