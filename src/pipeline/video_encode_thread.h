// The video encoding thread: the single consumer of the capture ring. It
// waits until the ring holds enough frames to cover the audio encoder's
// lead, then for the oldest slot has its audio encoded (by the audio
// thread, in parallel), flushes captions and ancillary data, decides from
// the fill of the ring and of the transport's queue whether the frame can
// be encoded in time and at which search effort, hands the frame (or a
// drop) to the frame encoder, waits for the audio and recycles the slot.
#ifndef PIPELINE_VIDEO_ENCODE_THREAD_H
#define PIPELINE_VIDEO_ENCODE_THREAD_H

#include <atomic>
#include <cstdint>

#include "base/system_layer.h"

// Bytes that the frames waiting in the ring beyond the ready threshold
// represent at the target bitrate (read by the frame encoder's rate
// adaptation).
extern std::atomic<int> Bytes_of_Delay;

// Frames this thread dropped because the ring or the transport held too
// much to encode them in time (since the process started).
extern std::atomic<int> VideoThreadDroppedFrames;

// The frame encoder (`Process`): picture and bytes (null and 0 for a
// dropped frame), payload type (51 for 4:2:2, else 50) and the frame's time
// in ms. Installed by the frame encoder; null drops every frame silently.
extern int (*ProcessHook)(unsigned char* data, int bytes, int payloadType, uint32_t timeMs);
// Captions: flushes the caption buffer when due at this frame's time (ms).
// Null does nothing.
extern void (*FlushCaptionsHook)(uint32_t timeMs);
// Ancillary data: with CaptureVANC on, FindVANCHook searches the slot's
// picture (lines, pitch) and fills slot 0's ancillary slot; when it holds
// words, EncodeVANCHook sends them. Both are called under vstack.
extern void (*FindVANCHook)(unsigned char* picture, int lines, int pitch);
extern void (*EncodeVANCHook)(uint32_t timeMs);

// The queue-control decision for one frame.
struct FrameQueueDecision {
  int ready;        // R, the ready threshold
  int latency;      // L, latency in frames
  int maxDelay;
  int queueBound;   // VS
  int framesDelay;  // frames queued here and in the transport beyond R
  int bytesOfDelay;
  bool encode;      // false: the frame is dropped
  int searchLevel;  // 1, 0 or -1 for an encoded frame
};
FrameQueueDecision DecideFrameQueue(int queued, int slots, float fps, double audioLead, float bufferSeconds,
                                    int bitrateTarget, int networkBytes, int pictureHeight);

// Frame time in ms from a capture time in seconds, one ms after the
// previous frame's when they would be equal.
uint32_t NextFrameTime(double captureSeconds, uint32_t* lastTime);

DWORD VideoEncodeThread(void* unused);

#endif  // PIPELINE_VIDEO_ENCODE_THREAD_H
