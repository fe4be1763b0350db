// The door through which audio, caption and ancillary payloads reach
// Process (the per-frame rate and hand-off code). The audio encoder, the
// caption flush and the ancillary packer call ProcessPayload; the
// application points it at Process, tests at a recorder. Written before
// the encoding threads start, only read afterwards.
#ifndef PIPELINE_PAYLOAD_HOOK_H
#define PIPELINE_PAYLOAD_HOOK_H

#include <atomic>

// Same arguments and result as Process: data, bytes, payload type, time in
// milliseconds of the stream clock; 1 handled, 0 refused.
typedef int (*ProcessFunction)(void* data, int bytes, int payloadType, unsigned int time);

extern std::atomic<ProcessFunction> PayloadProcessHook;

// Calls the installed Process; without one the payload is dropped (logged
// once) and 0 returned.
int ProcessPayload(void* data, int bytes, int payloadType, unsigned int time);

// Non-video payloads of this many bytes or more are never sent, so every
// producer cuts its payloads at min(codecPacketSize, this - 1).
constexpr int kLargestSentPayload = 1800;

#endif  // PIPELINE_PAYLOAD_HOOK_H
