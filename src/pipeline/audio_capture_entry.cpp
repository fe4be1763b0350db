#include "pipeline/audio_capture_entry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/system_tick.h"
#include "pipeline/ancillary_data.h"
#include "pipeline/audio_encoders.h"
#include "pipeline/video_encode_thread.h"
#include "pipeline/capture_sample_sink.h"

std::atomic<int> CaptureAudioChannels{2};
std::atomic<int> capAudioLevel{0};
std::atomic<double> CaptureAudioSamples{0.0};

namespace {

// The meter: a decaying peak and the sample frames since the last decay.
std::atomic<int> Cal{0};
std::atomic<int> d{0};

int LevelOf(int peak) {
  if (peak <= 0) return 0;
  const int db = static_cast<int>(20 * std::log10(peak / 32768.0));
  return std::clamp((db * 256 + 12800) / 54, 0, 255);
}

// One decay step and one scan of a channel over the block's first 2 x K
// sample frames; returns the level of the peak.
int MeterChannel(const short* samples, int frames, int channel, int channels) {
  if (d.load() > 4410 || d.load() == 0) {
    Cal = Cal.load() - (Cal.load() >> 3);
    d = 0;
  }
  d += frames;
  int peak = Cal.load();
  const int scan = std::min(frames, 2 * channels);
  for (int i = 0; i < scan; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i * channels + channel])));
  Cal = peak;
  return LevelOf(peak);
}

}  // namespace

void ResetAudioLevel() {
  Cal = 0;
  d = 0;
  capAudioLevel = 0;
}

int CountAudioLevel(void* samples, int bytes, int channel, int channels) {
  if (!samples || channels < 1 || channel < 0 || channel >= channels) return 0;
  return MeterChannel(static_cast<const short*>(samples), bytes / (2 * channels), channel, channels);
}

int DataAudioCallBack(double time, short* samples, int bytes) {
  if (!samples || bytes <= 0 || ABN_STATUS.load()) return 0;
  // Counted inside the ring: its closing waits for this callback to leave.
  if (!EnterRingCallback()) return 0;
  struct Leave {
    ~Leave() { LeaveRingCallback(); }
  } leave;
  // The path's own channel count decides how its samples are read.
  const int K = std::max(1, CaptureAudioChannels.load());
  const int F = bytes / (2 * K);
  if (F <= 0) return 0;

  if (bytes > 4) {
    const int first = MeterChannel(samples, F, 0, K);
    capAudioLevel = first;
    if (K > 1) {
      const int second = MeterChannel(samples, F, 1, K);
      if (second > first) capAudioLevel = MeterChannel(samples, F, 1, K);
    }
  }

  // Channels stored: as many as the encoder takes, never more than the path
  // delivers; one channel is the mean of the first two.
  const int stored = std::min(std::max(1, codecSoundChannels), K);
  const bool mono = codecSoundChannels < 2;
  const int outFrameBytes = mono ? 2 : 2 * stored;

  CriticalSectionLock hold(&vstack);
  // The ring may have been closed since the first look.
  if (!hVideoEncodeThread.load() || !EnableEncoding.load() || !SBUFFER_LEN) return 0;
  const int last = std::min(VBUFFER_INDEX.load() - 1, MAX_VBUFFERS - 1);
  const int R = GetMIN_VID_READY();
  const int slot = last - R > 0 ? last - R : 1;
  if (slot >= MAX_VBUFFERS || slot >= kMaxRingSlots || !SBUFFER[slot]) return 0;
  if (SBUFFER_LEN[slot] == 0 || ATimeStamp[slot] == 0.0) ATimeStamp[slot] = time;

  const int room = kAudioSlotBytes - SBUFFER_LEN[slot];
  int frames = F;
  if (frames * outFrameBytes > room) {
    frames = std::max(0, room) / outFrameBytes;
    PrintLogEcho("Audio buffer overflow size=%d", frames * outFrameBytes);
  }
  CaptureAudioSamples = CaptureAudioSamples.load() + frames;
  CaptureAudioTime = useAVF == 1 ? time : CaptureAudioSamples.load() / AudioSamplingRate.load();

  short* out = reinterpret_cast<short*>(SBUFFER[slot] + SBUFFER_LEN[slot]);
  if (mono) {
    for (int i = 0; i < frames; ++i) {
      const int a = samples[i * K];
      const int b = K > 1 ? samples[i * K + 1] : a;
      out[i] = static_cast<short>((a + b) >> 1);  // rounds toward minus infinity
    }
  } else if (stored == K) {
    std::memcpy(out, samples, static_cast<size_t>(frames) * outFrameBytes);
  } else {
    for (int i = 0; i < frames; ++i) std::memcpy(out + i * stored, samples + i * K, static_cast<size_t>(stored) * 2);
  }
  SBUFFER_LEN[slot] += frames * outFrameBytes;
  return frames * outFrameBytes;
}

int AudioCallBack(double time, IMediaSample* sample) {
  SignalSystemTick();
  if (!EnableEncoding.load() || !sample || !sample->data) return 0;
  return DataAudioCallBack(time, reinterpret_cast<short*>(sample->data), sample->length);
}

void EncodeAudioBlock() {
  unsigned char* data = nullptr;
  int bytes = 0;
  double stamp = 0.0;
  {
    CriticalSectionLock hold(&vstack);
    if (SBUFFER_LEN && SBUFFER[0]) {
      data = SBUFFER[0];
      bytes = SBUFFER_LEN[0];
      stamp = ATimeStamp[0];
    }
  }
  // Slot 0 is written by nobody while the video thread holds it: the audio
  // callback writes slots 1 and up.
  if (bytes > 0) {
    EncoderAudioSamples = EncoderAudioSamples.load() + (bytes / 2.0) / std::max(1, codecSoundChannels);
    EncodeAudio(data, static_cast<unsigned>(bytes), stamp);
    CriticalSectionLock hold(&vstack);
    SBUFFER_LEN[0] = 0;
    ATimeStamp[0] = 0.0;
  }
  SetEvent(AudioEncodeCompleted.load());
}

DWORD AudioEncodeThread(void*) {
  NameCurrentThread("klv-audio");
  PrintLogEcho("Starting audio encoding thread");
  while (!Terminate_AE_Thread.load()) {
    SignalSystemTick();
    HANDLE ready = AudioReadyEvent.load();
    if (!ready) break;
    WaitForSingleObject(ready, INFINITE);
    if (Terminate_AE_Thread.load()) break;
    if (!EnableEncoding.load()) {
      // Paused after the video thread handed over the slot: nothing is
      // encoded, but the video thread waits for the answer all the same.
      SetEvent(AudioEncodeCompleted.load());
      continue;
    }
    ResetEvent(ready);
    EncodeAudioBlock();
  }
  SetEvent(AudioEncodeCompleted.load());
  Terminate_AE_Thread = 0;
  aencodeThreadID = 0;
  PrintLogEcho("Audio encoding thread exit.");
  return 0;
}

void ResetAudioCaptureState() {
  ResetAudioEncodingState();
  ResetAncillaryData();
  CaptureAudioTime = 0.0;
  CaptureAudioSamples = 0.0;
}

namespace {

void FindVANCStep(unsigned char* picture, int lines, int pitch) { FindVANC(picture, lines, pitch); }
void EncodeVANCStep(uint32_t timeMs) { EncodeVANC(timeMs); }
void FlushCaptionsStep(uint32_t timeMs) { FlushCaptionsIfDue(timeMs); }

}  // namespace

void ConnectAudioPipeline() {
  AudioEncodeThreadRoutine = AudioEncodeThread;
  ResetAudioCaptureStateHook = ResetAudioCaptureState;
  FindVANCHook = FindVANCStep;
  EncodeVANCHook = EncodeVANCStep;
  FlushCaptionsHook = FlushCaptionsStep;
  SinkVideoCallBack = VideoCallBack;
  SinkAudioCallBack = AudioCallBack;
}
