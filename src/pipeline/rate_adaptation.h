// The per-frame rate arithmetic of the frame encoder: the estimate of the
// usable band and of the network delay, the automatic bitrate of the
// multi-path transport, the shaping buffer, the hold-back rule for skipped
// frames, the packet-size search under FEC and the metadata cadence. Pure
// functions of their inputs, so each rule can be checked on its own; the
// frame encoder (frame_process.cpp) feeds them the live counters.
#ifndef PIPELINE_RATE_ADAPTATION_H
#define PIPELINE_RATE_ADAPTATION_H

#include <cstdint>
#include <functional>
#include <vector>

// What the estimate reads at each call.
struct RateInputs {
  int simTarget = 0;         // S: the target scaled by the simulation percentage, kbit/s
  float statBitrate = 0;     // measured output kbit/s
  int networkBytes = 0;      // bytes queued in the transport (negative counts as 0)
  int bytesOfDelay = 0;      // bytes of frames waiting in the ring (negative counts as 0)
  int bufferDelayMs = 0;     // the transport's buffer delay
  int resendQueue = 0;       // packets waiting for retransmission
  uint32_t nowMs = 0;        // timeGetTime now
  uint32_t lastSendMs = 0;   // timeGetTime of the last single-path send
  float bufferSeconds = 0;   // latency
  int statFrames = 0;        // frames encoded since the statistics started
  float fps = 0;
  int packetSize = 0;        // codecPacketSize
  bool autoBitrate = false;  // a video frame in multi-path mode, no negotiation, not only recording
};

// What survives between calls (the frame encoder keeps it in atomics).
struct RateState {
  int old = 0;               // the previous adaptation's rate, kbit/s
  int wasDropFrame = 0;
};

struct RateEstimate {
  int band = 0;
  int T = 0;                 // the rate the call works with, kbit/s
  int NB = 0;
  int BoD = 0;
  int64_t bytes = 0;         // NB + BoD
  int delay = 0;             // buffer delay + 1 ms
  int bytes2Delay = 0;       // ms the queued bytes take at the band
  int netDelay = 0;
  int L = 0;                 // latency, ms
  int oldAtEntry = 0;
};

// Milliseconds that `bytes` take at `kbps` (kbit/s of 1024 bits), in 64
// bits: the product 8 x bytes x 1000 passes 2^32 once half a megabyte is
// queued. Saturates at INT32_MAX.
int BytesToDelayMs(int64_t bytes, double kbps);

// The estimate and, for autoBitrate, the adaptation; updates state->old
// (autoBitrate only) and state->wasDropFrame (start-up rule).
RateEstimate EstimateRate(const RateInputs& in, RateState* state);

// The shaping buffer: bytes the latency still holds for the next frame at
// rate R, or the whole buffer while the statistics have not started.
int ShapingBuffer(int R, float bufferSeconds, int64_t bytes, int frame, int NB, int BoD, bool statsStarted);

// Whether a skipped frame is held back instead of being sent: always when
// the budget is negative; otherwise in runs of at most six in unsliced
// mode, while the run lasts at most half the latency and two packets are
// queued. k: the skipped frames in a row including this one.
bool HoldBackSkippedFrame(int budget, bool sliced, int k, float fps, float bufferSeconds, int NB, int packetSize,
                          bool audioOnly);

// Whether a metadata packet is due d ms after the last one at R kbit/s.
bool MetadataDue(int R, int64_t d);

// The packet-size search under FEC: with 2..63 packets at P0 (> 201
// bytes), smaller sizes are tried from 200 upwards by halving the distance
// to P0; the first that gives no more packets is kept. packetise(size)
// restores the frame counter, packetises at that size and returns the
// packet count. Sizes that would need 201 or more packets are not tried
// (they count as worse). Returns the packet count of the packets left in
// the store; *chosen receives their size; tried (when given) every size
// packetised, in order.
int PacketiseWithFecSearch(int P0, int n0, int compressedBytes, const std::function<int(int)>& packetise, int* chosen,
                           std::vector<int>* tried = nullptr);

// Base payload type of slice 0 for a slice count (0 unsliced) and colour
// space (1: 4:2:2); slice i carries base + i.
int SlicePayloadBase(int slices, int colorSpace);

#endif  // PIPELINE_RATE_ADAPTATION_H
