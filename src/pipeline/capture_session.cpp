/*
 * Connects a capture session to the sample sinks: initAVF builds the session and picks its
 * devices, startAVF chooses formats and begins a run, and CaptureOutput sorts the delivered
 * samples into audio and video. The first video frame sets the zero of a run's time. Audio is
 * dropped until that frame has arrived, except with method 3, so that both kinds can count from
 * the same zero. The delivery threads share the ready flags and first times through atomics, which
 * startAVF clears before the session runs. A failing source ends in CaptureFailed, which marks
 * capture as not running.
 */
#include "pipeline/capture_session.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "base/log.h"
#include "base/setting_defaults.h"
#include "base/settings.h"
#include "image/bitmap_font.h"
#include "pipeline/capture_delivery.h"
#include "pipeline/capture_devices.h"
#include "pipeline/capture_method.h"
#include "pipeline/capture_ring.h"

AVF* avf = nullptr;
std::atomic<int> avfInitDone{0};
CaptureSession* pCaptureSession = nullptr;
std::shared_ptr<CaptureDeviceInput> videoDeviceInput;
std::shared_ptr<CaptureDeviceInput> audioDeviceInput;

std::atomic<bool> videoIsReady{false}, audioIsReady{false};
std::atomic<double> videoFirstTime{0}, audioFirstTime{0}, videoRealTime{0}, audioRealTime{0}, videoTime{0},
    audioTime{0};
// -1 matches no real format, so the first audio block counts as a change and is logged. startAVF
// leaves both words alone, so a restart with the same format logs nothing.
std::atomic<int> activeChannels{-1}, activeSampleRate{-1};

namespace {

// Written by the audio delivery thread only.
int skippedAudio = 0;
// The video delivery thread's frame count, which paces its log line.
int videoFramesTaken = 0;
// Packed copy of the current frame, reused (video delivery thread only).
std::vector<uint8_t> packedFrame;

// The video and the audio format choice pass this with the same limiter key, "avfErr", so the two
// share one allowance.
constexpr double kErrorAlertInterval = 1000;

char FourCCChar(uint32_t code, int byte) { return static_cast<char>((code >> (8 * byte)) & 0xff); }

// The 1080-line rates by "video_standard": the encoder runs standards 5-8
// at 30, 50, 59.94 and 60 frames per second, so the camera is asked for the
// same.
double Rate1080(int standard) {
  switch (standard) {
    case 0: return 29.97f;
    case 1: return 23.976f;
    case 2: return 25;
    case 3: return 24;
    case 4: return 23.976f;
    case 5: return 30;
    case 6: return 50;
    case 7: return 59.94f;
    case 8: return 60;
    default: return 25;
  }
}

// The 720-line rates by the same setting. Standards 0 and 2 ask for 59.94 and 50 here, where the
// 1080 table gives 29.97 and 25; a value not listed gets 50.
double Rate720(int standard) {
  switch (standard) {
    case 0: return 59.94f;
    case 1: return 23.976f;
    case 2: return 50;
    case 3: return 24;
    case 4: return 23.976f;
    default: return 50;
  }
}

// Stamps one audio block relative to the run's start and forwards it. The first block accepted
// after startAVF fixes the origin in audioFirstTime, and later blocks only subtract it.
void DeliverAudio(const SampleBuffer& sample, double now) {
  int channels = sample.channels;
  int rate = static_cast<int>(sample.sampleRate);
  if (channels != activeChannels.load() || rate != activeSampleRate.load()) {
    PrintLogEcho("channel/samplerate update\n");
    activeChannels.store(channels);
    activeSampleRate.store(rate);
  }
  int method = useAVF;
  // Without a video frame there is no origin to align with, so the block is dropped and counted
  // for the log line of the first accepted block. Method 3 does not wait for video from this
  // session.
  if (!videoIsReady.load() && method != 3) {
    ++skippedAudio;
    return;
  }
  double t = sample.presentationTime;
  if (!audioIsReady.load()) {
    audioIsReady.store(true);
    audioFirstTime.store(t);
    audioRealTime.store(now);
    double af = t, ar = now, vf = videoFirstTime.load(), vr = videoRealTime.load();
    PrintLogEcho("aud first: %.3f @ %.3f, vid first: %.3f @ %.3f, aud skipped: %d, shift: %.3f\n", af, ar, vf, vr,
                 skippedAudio, AVshift.load());
    skippedAudio = 0;
    // Taking the smallest of the four times off makes the second log line show small differences
    // instead of large clock values.
    double least = std::min(std::min(af, ar), std::min(vf, vr));
    PrintLogEcho("aud first: %.3f @ %.3f, vid first: %.3f @ %.3f\n", af - least, ar - least, vf - least, vr - least);
    // Within 0.6 seconds, audio adopts the video origin and keeps its real offset: video first at
    // 10.0 and audio at 10.2 give audioTime 0.2, and a block at 10.22 gives 0.22. Further apart,
    // the two stamps are not compared: audio first at 11.0 starts at 0 and keeps 11.0 as its own
    // origin.
    if (std::fabs(af - vf) > 0.6) {
      audioTime.store(0);
    } else {
      audioFirstTime.store(vf);
      audioTime.store(t - vf);
    }
  } else {
    audioTime.store(t - audioFirstTime.load());
  }
  // Only methods 1 and 3 have a sink for these blocks; with another method the times are updated
  // and the block goes no further.
  int bytes = static_cast<int>(sample.data.size());
  if (method == 1)
    DeviceSampleSink().AudioBlock(audioTime.load(), sample.data.data(), bytes, activeChannels.load(),
                                  activeSampleRate.load());
  else if (method == 3)
    DirectSampleSink().AudioBlock(audioTime.load(), sample.data.data(), bytes, activeChannels.load(),
                                  activeSampleRate.load());
}

// Checks one packed 4:2:2 frame, stamps it relative to the run's first frame, removes the row
// padding and passes it to the device sink.
void DeliverVideo(const SampleBuffer& sample, double now) {
  double t = sample.presentationTime;
  // Zero is also the "not set" value of videoFirstTime, so it cannot serve as the origin. Once
  // video is ready, a zero stamp is accepted.
  if (t == 0 && !videoIsReady.load()) {
    PrintLogEcho("video frame has zero time stamp, ingore\n");
    return;
  }
  int width = sample.width, height = sample.height;
  // Two bytes per pixel. The size check below lets the last row come without its padding: 720x480
  // with 1472-byte rows needs 1472 * 479 + 1440 = 706528 bytes, not 1472 * 480.
  size_t rowBytes = static_cast<size_t>(width) * 2;
  if (width <= 0 || height <= 0 || sample.data.empty()) {
    PrintLogEcho("Error: CVPixelBufferGetBaseAddressOfPlane() and CVPixelBufferGetBaseAddress() returned NULL, "
                 "pixelBuffer=%p\n",
                 static_cast<const void*>(&sample));
    return;
  }
  // Rows are taken with the buffer's own row length: padded rows would
  // otherwise shear the picture.
  if (sample.bytesPerRow < static_cast<int>(rowBytes) ||
      sample.data.size() < static_cast<size_t>(sample.bytesPerRow) * (height - 1) + rowBytes) {
    PrintLogEcho("Error: CMBlockBufferGetDataPointer() returns: len1/2=%d/%d buf=%p\n",
                 static_cast<int>(sample.data.size()), sample.bytesPerRow * height,
                 static_cast<const void*>(sample.data.data()));
    return;
  }
  // Testing the stored time as well as the flag keeps the origin when a late frame arrives after
  // stopAVF has cleared the flag. Only startAVF sets the time back to zero.
  if (!videoIsReady.load() && videoFirstTime.load() == 0) {
    videoFirstTime.store(t);
    videoRealTime.store(now);
  }
  videoTime.store(t - videoFirstTime.load());
  // Raised after videoFirstTime is stored, because DeliverAudio reads that time as soon as it sees
  // the flag. In the other order the first audio block could be compared with 0 and keep its own
  // origin.
  videoIsReady.store(true);
  if (videoFramesTaken % 100 == 0)
    PrintLogEcho("ww = %d, hh = %d, buf=%p | %c%c%c%c %dx%d | vtime: %.3f (%.3f) | block mode: %d\n", width, height,
                 static_cast<const void*>(sample.data.data()), 'y', 'u', 'v', '2', width, height, videoTime.load(), t,
                 0);
  ++videoFramesTaken;
  // The sink receives a pointer into this buffer, whose contents last only until the next frame is
  // packed.
  packedFrame.resize(rowBytes * height);
  for (int y = 0; y < height; ++y)
    memcpy(&packedFrame[rowBytes * y], &sample.data[static_cast<size_t>(sample.bytesPerRow) * y], rowBytes);
  DeviceSampleSink().VideoFrame(videoTime.load(), packedFrame.data(), static_cast<int>(packedFrame.size()), width,
                                height);
}

}  // namespace

// Pads the number with zeros to eight digits, so frame 42 reads 00000042. A longer number is
// printed in full, and 32 bytes hold the largest 64-bit value.
void DrawTestPatternCounter(uint8_t* picture, int width, int height, int bytesPerRow, int64_t frame) {
  char text[32];
  snprintf(text, sizeof text, "%08lld", static_cast<long long>(frame));
  // The font writes luma at even bytes (Y0 U Y1 V); in Cb Y0 Cr Y1 rows
  // luma sits one byte later. One pixel less keeps the last byte in the row.
  PrintLineDX422(text, picture + 1, 16, 16, bytesPerRow, width - 1, height);
}

// Registers this object as the delegate of both outputs, so it has to outlive the session's
// deliveries. A session already made by avfSetVirtualClock is reused, which keeps its clock
// setting.
int AVF::initAVF(void* previewView) {
  // The device layer is linked in: no library is loaded from a path and
  // every class it offers is present.
  SetTestPatternOverlay(&DrawTestPatternCounter);
  PrintLogEcho("available formats: %d\n", 1);
  PrintLogEcho("%d. %c%c%c%c\n", 1, FourCCChar(kPixelFormat422YpCbCr8, 0), FourCCChar(kPixelFormat422YpCbCr8, 1),
               FourCCChar(kPixelFormat422YpCbCr8, 2), FourCCChar(kPixelFormat422YpCbCr8, 3));
  if (!pCaptureSession) pCaptureSession = new CaptureSession();
  pCaptureSession->SetVideoDelegate(this);
  pCaptureSession->SetAudioDelegate(this);
  avfLoadDevList();
  pCaptureSession->BeginConfiguration();
  PrintLogEcho("*avf* initAVF -> set Video Device as %d", activeVideo.load());
  // The second argument selects the kind, 1 for video and 0 for audio. The video device is opened
  // for method 1 only, while a separate audio device is set for any method unless audio comes with
  // the video.
  if (useAVF == 1) avfSetDevice(activeVideo.load(), 1, pCaptureSession);
  if (avfVideoWithAudio.load()) {
    PrintLogEcho("video+audio\n");
  } else {
    PrintLogEcho("separate audio\n");
    avfSetDevice(activeAudio.load(), 0, pCaptureSession);
  }
  pCaptureSession->CommitConfiguration();
  (void)previewView;  // no caller passes a view; the preview has its own window
  avfInitDone.store(1);
  PrintLogEcho("avf init done = %d\n", 1);
  return 1;
}

// Begins a run from cleared flags and times, which must happen before StartRunning: the delivery
// threads take the first sample they see as the new origin. It needs the session initAVF made.
int AVF::startAVF() {
  videoIsReady.store(false);
  audioIsReady.store(false);
  videoTime.store(0);
  audioTime.store(0);
  videoFirstTime.store(0);
  audioFirstTime.store(0);
  skippedAudio = 0;
  DeviceSampleSink().StartRun(AVshift.load());
  // The formats are chosen before the session runs, so the delivery
  // threads open the devices in them.
  if (useAVF == 1 && videoDeviceInput) avfConfigureVideoInput(videoDeviceInput->device().get());
  if (audioDeviceInput) avfConfigureAudioInput(audioDeviceInput->device().get());
  pCaptureSession->StartRunning();
  return 1;
}

int AVF::stopAVF() {
  // Cleared before the session stops, so audio blocks still arriving are dropped, except with
  // method 3. audioIsReady stays set until the next startAVF.
  videoIsReady.store(false);
  pCaptureSession->StopRunning();
  return 1;
}

void AVF::CaptureOutput(const SampleBuffer& sample) {
  // Read once on arrival. The delivery functions keep it only for the first sample of each kind,
  // as the real time beside its stamp.
  double now = HostClockSeconds();
  if (sample.subtype == kAudioFormatLinearPCM)
    DeliverAudio(sample, now);
  else if (sample.subtype == kPixelFormat422YpCbCr8)
    DeliverVideo(sample, now);
  else
    PrintLogEcho("unknown sample type (%c%c%c%c)\n", FourCCChar(sample.subtype, 0), FourCCChar(sample.subtype, 1),
                 FourCCChar(sample.subtype, 2), FourCCChar(sample.subtype, 3));
}

void AVF::CaptureFailed(MediaKind kind, const std::string& uniqueID, const std::string& error) {
  // Without this output the packet queue, which pairs audio with video,
  // hands nothing on: video, audio and metadata all stop. The log says
  // why; the device is taken for lost, so the restart of the lost-device
  // recovery opens the default device (the built-in test pattern or tone)
  // instead of failing on it again; and capture counts as not running,
  // which is what starts that recovery (the supervisor's).
  PrintLogEcho("Capture source failed: %s\n", error.c_str());
  MarkCaptureDeviceLost(kind == MediaKind::kVideo, uniqueID);
  InitPipelineLocks();
  CriticalSectionLock lock(&csmaccapture);
  // Testing isGrabbing first makes the message appear once when both sources fail in the same run.
  // With no broadcast record there is nothing to clear.
  if (pBroadcastData && pBroadcastData->isGrabbing) {
    pBroadcastData->isGrabbing = 0;
    PrintLogEcho("Capture stopped: the %s source is lost\n", kind == MediaKind::kVideo ? "video" : "audio");
  }
}

// HD that is not downconverted asks for 1080 or 720 lines at the rate of "video_standard";
// downconverted HD asks for the same SD sizes as an SD run, 576 lines for standard 2 and 480
// otherwise.
VideoFormatTarget VideoTargetFormat() {
  CaptureEncoderState& state = EncoderState();
  int standard = CaptureSettings.GetInt("video_standard");
  if (state.IsHDTV() && !state.Downconvert()) {
    if (CaptureSettings.GetInt("video_standard_hdtv") == 0) return {1920, 1080, Rate1080(standard)};
    return {1280, 720, Rate720(standard)};
  }
  if (standard == 2) return {720, 576, 25};
  return {720, 480, 29.97};
}

// Picks the format and rate nearest to VideoTargetFormat and sets them on the device. When nothing
// fits or the device cannot be locked, its current format is left alone.
void avfConfigureVideoInput(CaptureDevice* device) {
  if (!device) return;
  VideoFormatTarget target = VideoTargetFormat();
  int bestFormat = -1;
  int bestWidth = 0, bestHeight = 0;
  double bestRate = 0;
  const auto& formats = device->formats();
  for (size_t i = 0; i < formats.size(); ++i) {
    const CaptureDeviceFormat& format = formats[i];
    PrintLogEcho("%d. %d x %d\n", static_cast<int>(i + 1), format.width, format.height);
    // Larger pictures are passed over even when they would be the nearest in rate.
    if (format.width > 1920 || format.height > 1080) continue;
    int n = 0;
    for (const FrameRateRange& range : format.frameRateRanges) {
      double rate = range.maxFrameRate;
      PrintLogEcho("  .%d %.3ffps\n", ++n, rate);
      double dh = std::abs(format.height - target.height), dw = std::abs(format.width - target.width),
             df = std::fabs(rate - target.fps);
      double bh = std::abs(bestHeight - target.height), bw = std::abs(bestWidth - target.width),
             bf = std::fabs(bestRate - target.fps);
      // A nearer height wins only if the rate gets no worse; at equal height the nearer rate wins,
      // then the nearer width. For 1920x1080 at 29.97, a 1280x720 format at 30 is taken first,
      // 1920x1080 at 30 replaces it (height distance 0 against 360, same rate distance), and
      // 1920x1080 at 60 is refused.
      if ((dh < bh && df <= bf) || (dh == bh && df < bf) || (dh == bh && df == bf && dw < bw)) {
        PrintLogEcho("  %d: %.3f\n", n, rate);
        PrintLogEcho("best update: fps %.3f -> %.3f, res %dx%d -> %dx%d\n", bestRate, rate, bestWidth, bestHeight,
                     format.width, format.height);
        bestFormat = static_cast<int>(i);
        bestWidth = format.width;
        bestHeight = format.height;
        bestRate = rate;
      }
    }
  }
  if (bestFormat < 0) {
    if (canI.Start("avfErr", kErrorAlertInterval))
      CaptureAlert("Error", "No proper video capture format was found", "Ok", "Cancel");
    return;
  }
  if (bestHeight == 486) {
    PrintLogEcho("warning: bestHeight=%d, changing video_source to 5\n", bestHeight);
    SetProfInt("video_source", 5);
  }
  std::string error;
  if (!device->LockForConfiguration(&error)) {
    fprintf(stderr, "Error locking configuratio AVF \n");
    return;
  }
  // The format goes first, since bestRate is the top of one of its own rate ranges.
  device->SetActiveFormat(bestFormat);
  device->SetActiveFrameRate(bestRate);
  device->UnlockForConfiguration();
}

void avfConfigureAudioInput(CaptureDevice* device) {
  if (!device) return;
  int best = -1;
  // These hold distances from 48000 Hz, 16 bits and 2 channels, not the values themselves, so
  // smaller is better.
  double bestA = 48000, bestBits = 16, bestChannels = 2;
  const auto& formats = device->formats();
  for (size_t i = 0; i < formats.size(); ++i) {
    const AudioStreamDescription& d = formats[i].audio;
    PrintLogEcho("%d. %d bit x %d ch @ %.0f Hz (%c%c%c%c)\n", static_cast<int>(i + 1), d.bitsPerChannel,
                 d.channelsPerFrame, d.sampleRate, FourCCChar(d.formatID, 3), FourCCChar(d.formatID, 2),
                 FourCCChar(d.formatID, 1), FourCCChar(d.formatID, 0));
    // CaptureOutput accepts linear PCM only, so another format would deliver nothing usable.
    if (d.formatID != kAudioFormatLinearPCM) continue;
    double a = std::fabs(d.sampleRate - 48000), bits = std::abs(d.bitsPerChannel - 16),
           channels = std::abs(d.channelsPerFrame - 2);
    // The nearer sample rate wins outright; at equal distance a nearer bit depth or a nearer
    // channel count is enough. From 44100 Hz 16 bit (distance 3900) the choice moves to 48000 Hz
    // 24 bit (0), then to 48000 Hz 16 bit, as the bit distance falls from 8 to 0.
    if (a < bestA || (a == bestA && (bits < bestBits || channels < bestChannels))) {
      const AudioStreamDescription* old = best >= 0 ? &formats[best].audio : nullptr;
      PrintLogEcho("  best update: hz %.2f -> %.2f, ch %d -> %d, bits %d -> %d\n", old ? old->sampleRate : 0.0,
                   d.sampleRate, old ? old->channelsPerFrame : 0, d.channelsPerFrame, old ? old->bitsPerChannel : 0,
                   d.bitsPerChannel);
      best = static_cast<int>(i);
      bestA = a;
      bestBits = bits;
      bestChannels = channels;
    }
  }
  if (best < 0) {
    // Only the limiter's key is used up: no alert for sound formats.
    canI.Start("avfErr", kErrorAlertInterval);
    return;
  }
  std::string error;
  device->LockForConfiguration(&error);
  device->SetActiveFormat(best);
  device->UnlockForConfiguration();
}

// May be called before initAVF: the session made here is the one initAVF goes on to use.
void avfSetVirtualClock(bool on) {
  if (!pCaptureSession) pCaptureSession = new CaptureSession();
  pCaptureSession->SetVirtualClock(on);
}
