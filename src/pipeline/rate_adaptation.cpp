/*
 * Works out, for one encoder call, what rate and how many bytes the link can take. EstimateRate
 * turns the measured bitrate and the queued bytes into a band and a delay, and in automatic mode
 * carries the chosen rate into the next call through the caller's RateState. The other functions
 * keep nothing between calls; the packet-size search acts only through the callback it is given.
 */
#include "pipeline/rate_adaptation.h"

#include <algorithm>
#include <climits>
#include <cmath>

// For example, 128000 bytes at 1000 kbit/s take 1000 ms.
int BytesToDelayMs(int64_t bytes, double kbps) {
  if (bytes <= 0 || kbps <= 0) return 0;
  const double ms = 8.0 * static_cast<double>(bytes) * 1000.0 / (kbps * 1024.0);
  return ms >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int>(ms);
}

RateEstimate EstimateRate(const RateInputs& in, RateState* state) {
  RateEstimate e;
  const int S = in.simTarget;
  e.T = S;
  e.oldAtEntry = state->old;
  e.band = in.statBitrate >= 64.0f ? static_cast<int>(in.statBitrate) : 64;
  e.NB = std::max(0, in.networkBytes);
  e.BoD = std::max(0, in.bytesOfDelay);
  e.bytes = static_cast<int64_t>(e.NB) + e.BoD;
  // After a drop the estimate may not rise above the last rate.
  if (state->wasDropFrame == 1 && state->old <= e.band) e.band = state->old;
  e.delay = in.bufferDelayMs + 1;
  const double startFrames = static_cast<double>(in.fps) * std::min(static_cast<double>(in.bufferSeconds), 0.5);
  if (e.delay < 10 || in.statFrames < startFrames) {
    // At start-up or with a short delay the target is the floor, which also undoes the drop cap
    // above.
    e.band = std::max(e.band, S);
    state->wasDropFrame = 0;
  }
  const double bw = std::max(static_cast<double>(in.statBitrate), static_cast<double>(e.band));
  e.bytes2Delay = BytesToDelayMs(e.bytes, bw);
  e.netDelay = std::max(e.delay, e.bytes2Delay);
  e.L = static_cast<int>(in.bufferSeconds * 1000.0f);

  if (in.autoBitrate) {
    const int L = e.L;
    int band = e.band;
    // Probe upwards while the path is idle and nothing is being resent.
    if (e.netDelay < L / 10 && in.resendQueue == 0 && in.nowMs - in.lastSendMs > 1000) band = (band * 10 + 100) / 9;
    if (L > 100 && e.NB > 0) {
      if (e.netDelay > L * 3 / 4) {
        band = band * 7 / 10;
      } else if (e.netDelay > L / 2) {
        band = band * 8 / 10;
      } else if (e.netDelay > L / 3) {
        band = band * 9 / 10;
      }
    }
    if (e.NB > 0 && band != state->old) band = (3 * band + state->old) / 4;
    if (e.NB < in.packetSize) band = std::max(band, state->old * 4 / 3);
    if (e.NB > in.packetSize) band = std::max(band, static_cast<int>(0.75 * in.statBitrate));
    // The cap follows the floors and overrides them: with old 3000, 2400 measured and nothing
    // queued, the floor gives 4000 and the cap 3200.
    band = std::min(band, static_cast<int>(in.statBitrate * 4 / 3));
    band = std::max(band, 64);
    e.band = band;
    e.T = std::min(band, S);
    state->old = e.T;
  }
  return e;
}

int ShapingBuffer(int R, float bufferSeconds, int64_t bytes, int frame, int NB, int BoD, bool statsStarted) {
  const int LB = static_cast<int>(static_cast<double>(R) * 128.0 * bufferSeconds);
  if (!statsStarted) return LB;
  int64_t avail;
  if (bufferSeconds <= 0.5f) {
    avail = LB - (bytes + frame);
  } else {
    avail = static_cast<int64_t>(LB - 1.5 * NB - BoD);
  }
  // With LB 256000, 100000 bytes queued and 0.5 s, a 60000-byte frame leaves 96000; an 80000-byte
  // one leaves only 76000, so LB - bytes, 156000, is returned. That fallback can be negative.
  const int64_t buffer = avail >= frame ? avail : LB - bytes;
  return static_cast<int>(std::max<int64_t>(std::min<int64_t>(buffer, INT32_MAX), INT32_MIN));
}

bool HoldBackSkippedFrame(int budget, bool sliced, int k, float fps, float bufferSeconds, int NB, int packetSize,
                          bool audioOnly) {
  if (budget < 0) return true;
  if (sliced || audioOnly || k >= 7 || fps <= 0) return false;
  // At 10 fps and 0.5 s a run of 2 passes (0.2 s against 0.25), a run of 3 does not.
  return k / fps <= bufferSeconds / 2 && NB >= 2 * packetSize;
}

bool MetadataDue(int R, int64_t d) {
  return d > 10000 || (R > 2000 && d > 2000) || (R > 3000 && d > 1000) || (R > 4000 && d > 500);
}

int PacketiseWithFecSearch(int P0, int n0, int compressedBytes, const std::function<int(int)>& packetise, int* chosen,
                           std::vector<int>* tried) {
  *chosen = P0;
  if (n0 < 2 || n0 > 63 || P0 <= 201) return n0;
  const int h = P0;
  int c = 200;
  while (true) {
    int count = INT_MAX;  // a size that would need 201 packets or more counts as worse
    if (compressedBytes / c < 201) {
      if (tried) tried->push_back(c);
      count = packetise(c);
    }
    if (count > 0 && count <= n0) {
      *chosen = c;
      return count;
    }
    // With P0 1400 the sizes run 200, 800, 1100, 1250; the break below also stops a step of zero
    // from looping forever.
    c = c + (h - c) / 2;
    if (c + 1 >= h) break;
  }
  // The last trial left its own packets in the store, so P0 is packetised again.
  if (tried) tried->push_back(P0);
  return packetise(P0);
}

// The ranges do not overlap: four slices use 64 to 67, or 68 to 71 in 4:2:2.
int SlicePayloadBase(int slices, int colorSpace) {
  const bool c422 = colorSpace == 1;
  switch (slices) {
    case 2: return c422 ? 74 : 72;
    case 4: return c422 ? 68 : 64;
    case 8: return c422 ? 88 : 80;
    default: return c422 ? 51 : 50;
  }
}
