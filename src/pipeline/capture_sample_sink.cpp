/*
 * Passes captured audio and video samples to the installed callbacks and keeps the two streams in
 * step. BroadcastGrabDataProc lets samples in only while encoding is on and hands them to
 * AudioSample or VideoSample, which add silence or repeat pictures where one clock falls behind.
 * Both compare CaptureAudioTime with CaptureVideoTime, and AudioUnderflow_Issue, set on the audio
 * side, holds back the video side's repeats for audio lead. With the sequence grabber,
 * DecodeDVAudio can also take the sound out of the DV frame itself and send it through the same
 * audio callback.
 */
#include "pipeline/capture_sample_sink.h"

#include <libdv/dv.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "pipeline/audio_capture_entry.h"
#include "pipeline/audio_encoders.h"
#include "pipeline/pipeline_settings.h"

std::atomic<SampleCallBack> SinkVideoCallBack{VideoCallBack};
std::atomic<SampleCallBack> SinkAudioCallBack{AudioCallBack};
ShellCallback<void()> SinkPreview{"pipeline: the preview of a device frame"};
std::atomic<DWORD (*)()> SinkClock{timeGetTime};

std::atomic<double> CaptureAudioTime{0.0};
std::atomic<int> IsIsight{0};
std::atomic<int> EnableAudioFlowControl{1};
// A misalignment must last longer than this many milliseconds without a break before silence or
// repeated pictures correct it.
std::atomic<int> AV_SyncProblemLengthMs{360};
std::atomic<int> AudioUnderflow_Issue{0};
std::atomic<int> maxH{0};
std::atomic<double> ActualFPS{0.0};
// Cleared by DecodeDVAudio when a frame's audio cannot be decoded, after which
// BroadcastGrabDataProc no longer calls it.
std::atomic<int> BuildInDVA{1};
std::atomic<int> DVA12{1};

namespace {

// Eight zero bytes: two stereo 16-bit sample frames of silence.
unsigned char zeroz[8] = {};

// Start of the current misalignment of each kind (ms clock, 0 = none), and
// the last periodic audio line.
std::atomic<DWORD> g_audioProblemStart{0};
std::atomic<DWORD> g_videoProblemStart{0};
std::atomic<DWORD> g_audioLogTime{0};

// The scratch frame for re-packed short frames. Only the video road uses it;
// video samples are handed out one at a time by the packet queue's drain.
std::mutex g_scratchLock;
std::vector<unsigned char> DV_dec_ptr;

int ForwardVideo(double time, IMediaSample* sample) {
  // The pointer is loaded once, so a callback exchanged between the test and the call cannot turn
  // into a null call. Without a callback the sample is dropped and 0 returned.
  SampleCallBack video = SinkVideoCallBack.load();
  return video ? video(time, sample) : 0;
}

int ForwardAudio(double time, IMediaSample* sample) {
  SampleCallBack audio = SinkAudioCallBack.load();
  return audio ? audio(time, sample) : 0;
}

DWORD Now() { return SinkClock.load()(); }

// In seconds: a lead of up to 15 ms, or 30 ms with IsIsight set, counts as in step.
double Tolerance() { return IsIsight.load() ? 0.03 : 0.015; }

void AudioSample(unsigned char* data, long length, BroadcastDataRecord* record) {
  const long t = static_cast<long>(CaptureAudioTime.load() * 1000);
  if (t != 0) record->lastAudioTime = t;
  if (!data) return;
  if (record->audioTimeScale.load() == 0) {
    record->firstAudioTime = t;
    record->audioTimeScale = 1000;
  }
  const DWORD now = Now();
  // Positive when video is ahead of audio. VideoSample takes the opposite difference.
  const double d = CaptureVideoTime.load() - CaptureAudioTime.load();
  const double tol = Tolerance();
  // The start moves along with the clock while the streams are in step, so `lasted` measures only
  // the current unbroken misalignment.
  if (d <= tol || g_audioProblemStart.load() == 0) g_audioProblemStart = now;
  AudioUnderflow_Issue = d > tol;
  const DWORD lasted = now - g_audioProblemStart.load();
  // Without a positive rate no silence has a length: none is inserted.
  const double rate = AudioSamplingRate.load();
  if (EnableAudioFlowControl.load() && d > tol && lasted > static_cast<DWORD>(AV_SyncProblemLengthMs.load()) &&
      rate > 0) {
    int inserted = 0;
    // Each pass sends two stereo frames and sets the clock to the saved stamp plus their length,
    // whatever the callback did to it. At 48000 Hz a gap of 0.1 s takes about 2400 passes, or
    // 19200 bytes.
    while (CaptureAudioTime.load() < CaptureVideoTime.load()) {
      const double stamp = CaptureAudioTime.load();
      IMediaSample silence{zeroz, sizeof zeroz};
      ForwardAudio(stamp, &silence);
      CaptureAudioTime = stamp + 2 / rate;
      inserted += static_cast<int>(sizeof zeroz);
    }
    PrintLogEcho("%d audio bytes inserted!!!!, diff was =%d ms problem persisted for %d ms", inserted,
                 static_cast<int>(d * 1000), static_cast<int>(lasted));
    g_audioProblemStart = now;
  }
  IMediaSample sample{data, static_cast<int>(length)};
  ForwardAudio(CaptureAudioTime.load(), &sample);
  if (now - g_audioLogTime.load() > 500) {
    g_audioLogTime = now;
    const double at = CaptureAudioTime.load(), vt = CaptureVideoTime.load();
    PrintLogEcho("len=%d d4=%d  at=%2.2f  vt=%2.2f v-a=%2.2f", static_cast<int>(length), static_cast<int>(length % 4),
                 at, vt, vt - at);
  }
}

// A frame shorter than the capture size, re-packed into the scratch frame:
// output line i is source line i x height / capture height (every second
// one for 540 and 544 output lines); lines beyond the sample are black.
IMediaSample Repack(unsigned char* data, long length, int width, int height) {
  // At least 1, because the line mapping below divides by it.
  const int captureH = std::max(1, mac_hw_H.load());
  const int outLines = std::min(VideoResH.load(), height);
  const size_t pitch = static_cast<size_t>(width) * 2;
  const size_t need = static_cast<size_t>(mac_hw_W) * mac_hw_H * 2;
  if (DV_dec_ptr.size() < std::max(need, pitch * height)) DV_dec_ptr.resize(std::max(need, pitch * height));
  VideoResW = width;
  const bool everySecond = VideoResH == 540 || VideoResH == 544;
  for (int i = 0; i < outLines; ++i) {
    long source = static_cast<long>(i) * height / captureH;
    if (everySecond) source *= 2;
    unsigned char* out = DV_dec_ptr.data() + pitch * i;
    // A source line is copied only if the sample holds it completely; a line cut short becomes
    // black as a whole.
    if ((source + 1) * static_cast<long>(pitch) <= length) {
      std::memcpy(out, data + source * static_cast<long>(pitch), pitch);
    } else {
      for (size_t x = 0; x + 1 < pitch; x += 2) {
        out[x] = 0x80;  // UYVY black
        out[x + 1] = 0x10;
      }
    }
  }
  // The sample points into the scratch frame, so it is valid only until the next resize or repack;
  // the caller holds g_scratchLock while using it.
  return IMediaSample{DV_dec_ptr.data(), static_cast<int>(pitch * height)};
}

void VideoSample(unsigned char* data, long length, BroadcastDataRecord* record) {
  const double now_s = CaptureVideoTime.load();
  const long t = static_cast<long>(now_s * 1000);
  record->prevVideoTime = record->curVideoTime.load();
  record->curVideoTime = t;
  ++record->videoFrames;
  // Time has stepped back behind the last finished sample, so the frame count starts again.
  if (record->lastVideoTime.load() > t) {
    record->lastVideoTime = 0;
    record->videoFrames = 0;
  }
  if (record->videoTimeScale.load() == 0) {
    record->firstVideoTime = t;
    record->videoTimeScale = 1000;
    record->lastVideoTime = 0;
    record->videoFrames = 0;
    record->previewCounter = 0;
    PrintLogEcho("Capture: Video Time Scale=%d", 1000);
  }

  IMediaSample sample{data, static_cast<int>(length)};
  // Held across every ForwardVideo below, since `sample` may point into the scratch frame. The
  // video callback must therefore not deliver another video sample from inside its call.
  std::unique_lock<std::mutex> scratch(g_scratchLock);
  if (data) {
    if (useAVF == 1) {
      mac_hw_W = record->captureWidth.load();
      mac_hw_H = record->captureHeight.load();
      maxH = record->captureHeight.load();
    }
    const long need = static_cast<long>(mac_hw_W) * mac_hw_H * 2;
    if (length >= need) {
      if (!DV_dec_ptr.empty()) std::memset(DV_dec_ptr.data(), 128, std::min(DV_dec_ptr.size(), static_cast<size_t>(need)));
    } else if (record->captureWidth.load() > 0 && record->captureHeight.load() > 0) {
      sample = Repack(data, length, record->captureWidth.load(), record->captureHeight.load());
    }
  }

  const float fps = BaseVideoFPS > 0 ? BaseVideoFPS.load() : 25.0f;
  const double period = 1.0f / fps;
  const long prev = record->prevVideoTime.load(), cur = record->curVideoTime.load();
  if (prev != 0 && cur != 0) {
    // Drift sums up how far the time stamps run ahead of the nominal period. At 25 fps a step of
    // 130 ms adds 0.09 s, which reaches the two-frame threshold of 0.08; two copies then take 0.08
    // off and leave 0.01.
    record->videoDrift = record->videoDrift.load() + static_cast<double>(cur - prev) / record->videoTimeScale.load() - period;
  }
  const double drift = record->videoDrift.load();
  const int missing = drift >= 3.5 / fps ? 3 : drift >= 2.0 / fps ? 2 : drift >= 1.5 / fps ? 1 : 0;
  if (missing > 0 && !IsIsight.load()) {
    PrintLogEcho("BM: DROP FRAME DETECTED!!! INSERTING FRAME  DIFF=%2.3f>>>>>>>>>>>>>>>>>>>>>>>>\n",
                 static_cast<double>(cur - prev) / 1000.0);
  }
  // The gap is filled with copies of the new frame, sent ahead of the frame itself. IsIsight
  // silences only the log line, not the copies.
  for (int i = 0; i < missing; ++i) {
    ForwardVideo(CaptureVideoTime.load(), &sample);
    record->videoDrift = record->videoDrift.load() - period;
  }
  ForwardVideo(CaptureVideoTime.load(), &sample);
  if (CaptureVideoTime.load() > 0) {
    // Frames waiting in the ring plus frames encoded, less those dropped, per second of captured
    // video.
    ActualFPS = (VBUFFER_INDEX.load() + EncoderVideoSamples.load() - codecStatDropped.load()) / CaptureVideoTime.load();
  }

  const DWORD now = Now();
  const double d = CaptureAudioTime.load() - CaptureVideoTime.load();
  const double tol = Tolerance();
  if (d <= tol || g_videoProblemStart.load() == 0) g_videoProblemStart = now;
  const DWORD lasted = now - g_videoProblemStart.load();
  if (EnableAudioFlowControl.load() && d > tol && lasted > static_cast<DWORD>(AV_SyncProblemLengthMs.load()) &&
      !AudioUnderflow_Issue.load()) {
    int repeated = 0;
    if (useAVF == 1) {
      // One copy per correction here: the restarted timer makes a lasting lead wait out the full
      // problem length again before the next copy.
      ForwardVideo(CaptureVideoTime.load(), &sample);
      record->videoDrift = record->videoDrift.load() - period;
      repeated = 1;
    } else {
      // The entry advances the video clock with each frame on these roads;
      // the count is bounded by the lead in frames should it not.
      const int bound = static_cast<int>(d * fps) + 2;
      // A lead of 0.5 s at 25 fps allows at most 12 + 2 = 14 copies.
      while (CaptureAudioTime.load() > CaptureVideoTime.load() && repeated < bound) {
        ForwardVideo(CaptureVideoTime.load(), &sample);
        record->videoDrift = record->videoDrift.load() - period;
        ++repeated;
      }
    }
    record->videoDrift = 0.0;
    PrintLogEcho("%d video frames inserted!!!!, diff was =%d ms problem persisted for %d ms", repeated,
                 static_cast<int>((CaptureVideoTime.load() - CaptureAudioTime.load()) * 1000), static_cast<int>(lasted));
    g_videoProblemStart = now;
  }
  // Released before the preview, which does not use the sample, so the preview runs without this
  // lock.
  scratch.unlock();
  SinkPreview();
  record->lastVideoTime = t;
}

// DV audio: the decoder, four channel buffers, the stereo pair awaiting
// conversion. Only the sequence-grabber road reaches it, one frame at a
// time; the lock keeps a second caller out.
std::mutex g_dvLock;
dv_decoder_t* g_dvDecoder = nullptr;
constexpr int kDVChannelSamples = 9600;
constexpr int kDVStereoFrames = 32000;
int16_t Chann[4][kDVChannelSamples];
int16_t In[kDVStereoFrames * 2];
int16_t Out[kDVStereoFrames * 2];
// Counts stereo frames waiting in In, not single 16-bit values; what one conversion cannot use
// stays here for the next DV frame.
int samples_in_dv_buffer = 0;
constexpr long kSmallestDVFrame = 120000;  // 525-line DV; 625-line frames are 144000

}  // namespace

int16_t BroadcastGrabDataProc(void*, unsigned char* data, long length, long*, long, long, short kind,
                              BroadcastDataRecord* record) {
  // Samples arriving while encoding is off are ignored, and the caller gets the same 0 as for a
  // handled one.
  if (!record || !EnableEncoding.load()) return 0;
  if (kind == kSinkAudio) {
    AudioSample(data, length, record);
  } else if (kind == kSinkVideo) {
    VideoSample(data, length, record);
    if (useAVF == 0 && BuildInDVA.load() && data && CaptureSettings.GetInt("video_source") == 1) {
      DecodeDVAudio(data, length, CaptureVideoTime.load());
    }
  }
  return 0;
}

void ResetDVAudio() {
  std::lock_guard<std::mutex> hold(g_dvLock);
  samples_in_dv_buffer = 0;
}

int DecodeDVAudio(const unsigned char* frame, long length, double time) {
  if (!frame) return 0;
  // Held through ForwardAudio as well, so the audio callback must not call ResetDVAudio or
  // DecodeDVAudio: the mutex is not recursive.
  std::lock_guard<std::mutex> hold(g_dvLock);
  if (length < kSmallestDVFrame) {
    PrintLogEcho("DV audio: frame of %ld bytes is shorter than a DV frame, dropped", length);
    return 0;
  }
  if (!g_dvDecoder) {
    g_dvDecoder = dv_decoder_new(0, 0, 0);
    if (!g_dvDecoder) return 0;
    g_dvDecoder->quality = DV_QUALITY_BEST;
    dv_set_error_log(g_dvDecoder, nullptr);
  }
  // The length is tested again because the header sets the real size: 120000 bytes pass the first
  // test but are too few for a 144000-byte frame.
  if (dv_parse_header(g_dvDecoder, frame) < 0 || static_cast<long>(g_dvDecoder->frame_size) > length) {
    PrintLogEcho("DV audio: frame header not understood, frame dropped");
    return 0;
  }
  int16_t* channels[4] = {Chann[0], Chann[1], Chann[2], Chann[3]};
  if (!dv_decode_full_audio(g_dvDecoder, frame, channels)) {
    PrintLogEcho("DV audio: decoding failed, built-in DV audio switched off");
    BuildInDVA = 0;
    return 0;
  }
  const int frequency = dv_get_frequency(g_dvDecoder);
  const int count = std::min(dv_get_num_samples(g_dvDecoder), kDVChannelSamples);
  if (frequency <= 0 || count <= 0) return 0;
  // The second channel pair is used only when DVA12 is 0 and the frame carries four channels;
  // otherwise the first pair is taken.
  const int16_t* left = DVA12.load() || dv_get_num_channels(g_dvDecoder) < 4 ? Chann[0] : Chann[2];
  const int16_t* right = DVA12.load() || dv_get_num_channels(g_dvDecoder) < 4 ? Chann[1] : Chann[3];
  const int room = kDVStereoFrames - samples_in_dv_buffer;
  // Frames that no longer fit into In are dropped.
  const int take = std::min(count, room);
  for (int i = 0; i < take; ++i) {
    In[2 * (samples_in_dv_buffer + i)] = left[i];
    In[2 * (samples_in_dv_buffer + i) + 1] = right[i];
  }
  samples_in_dv_buffer += take;

  const int rate = static_cast<int>(AudioSamplingRate.load());
  int produced, consumed;
  const int16_t* result;
  if (rate <= 0 || frequency == rate) {
    produced = consumed = samples_in_dv_buffer;
    result = In;
  } else {
    // The largest count c <= total x rate / frequency whose c x frequency
    // is a multiple of the rate; output frame i is input frame
    // i x frequency / rate.
    long c = static_cast<long>(samples_in_dv_buffer) * rate / frequency;
    while (c > 0 && (c * frequency) % rate != 0) --c;
    // From 48000 to 44100 Hz, c must be a multiple of 147. With 1602 frames waiting, c starts at
    // 1471 and falls to 1470, which uses exactly 1600 and holds 2 back, so no fraction of a frame
    // is lost between calls.
    produced = static_cast<int>(c);
    consumed = static_cast<int>(c * frequency / rate);
    for (int i = 0; i < produced; ++i) {
      // Picks the input frame at or before the wanted position, without interpolation: output 100
      // takes input 108 in that case.
      const long from = static_cast<long>(i) * frequency / rate;
      Out[2 * i] = In[2 * from];
      Out[2 * i + 1] = In[2 * from + 1];
    }
    result = Out;
  }
  const int held = samples_in_dv_buffer - consumed;
  if (produced > 0) {
    IMediaSample sample{reinterpret_cast<unsigned char*>(const_cast<int16_t*>(result)), produced * 4};
    // The stamp is set back by the length of the frames held over, as they are not part of this
    // block. Each stereo frame is 4 bytes.
    ForwardAudio(time - static_cast<double>(held) / frequency, &sample);
  }
  // The held frames move to the front for the next call; the ranges can overlap, hence memmove. If
  // nothing was produced, everything stays.
  std::memmove(In, In + 2 * consumed, static_cast<size_t>(held) * 4);
  samples_in_dv_buffer = held;
  return produced;
}

int DV_DecodeFrame(void*, unsigned char*, long, void*, void*, void*) { return 0; }
