// The narrow interfaces through which the capture paths meet the rest of
// the encoder:
//
// - CaptureSampleSink: where captured samples go. The device path hands
//   its time-stamped packets (tightly packed 4:2:2 frames, interleaved s16
//   audio) to the installed device sink (in the encoder: the packet queue
//   and the common sample sink); the capture card hands frames and audio to
//   the direct sink (the pipeline's video and audio entries), as does the
//   device path's audio in the mixed card/device method.
// - CaptureEncoderState: the encoder words the capture paths read and
//   write (restart request, streaming, resolution), owned by the pipeline
//   and the encoder control.
// - CaptureAlert: the capture module's questions to the operator.
//
// Until the encoder installs its own, local stand-ins serve: sinks that
// drop everything, encoder words held here, alerts logged and answered
// with their default button.
#ifndef PIPELINE_CAPTURE_DELIVERY_H
#define PIPELINE_CAPTURE_DELIVERY_H

#include <atomic>
#include <cstdint>
#include <functional>

class CaptureSampleSink {
 public:
  virtual ~CaptureSampleSink() = default;
  // A frame of width x height pixels, bytes = the data's length.
  virtual void VideoFrame(double seconds, const uint8_t* data, int bytes, int width, int height) = 0;
  virtual void AudioBlock(double seconds, const uint8_t* data, int bytes, int channels, int sampleRate) = 0;
  // The device session starts a run: the packet queue is emptied and its
  // shifts set from the pair's audio delay (seconds, positive delays audio).
  virtual void StartRun(double audioDelay) { (void)audioDelay; }
};

// The sink of the device path (packets in time order) and the direct sink
// (card frames and audio, mixed-method audio). Null installs the dropping
// stand-in. Install before capture starts.
void SetDeviceSampleSink(CaptureSampleSink* sink);
void SetDirectSampleSink(CaptureSampleSink* sink);
CaptureSampleSink& DeviceSampleSink();
CaptureSampleSink& DirectSampleSink();

// The direct sink of the running encoder: card frames go to the pipeline's
// video entry (DataVideoCallBack). Its audio goes to the audio entry once
// that is installed with SetDirectAudioEntry (until then it is dropped), in
// frames of the entry's channel count (CaptureAudioChannels): a block of
// another count keeps its first channels (fewer are repeated).
using DirectAudioEntry = int (*)(double seconds, unsigned char* data, int bytes);
void SetDirectAudioEntry(DirectAudioEntry entry);
CaptureSampleSink& PipelineDirectSink();

class CaptureEncoderState {
 public:
  virtual ~CaptureEncoderState() = default;
  // The deferred restart request word (Encoder_Need_Restart).
  virtual int NeedRestart() const = 0;
  virtual void SetNeedRestart(int code) = 0;
  // Network sending on or a record file open.
  virtual bool Streaming() const = 0;
  // HD encoding and the encoder's own down-conversion setting.
  virtual int IsHDTV() const = 0;
  virtual void SetIsHDTV(int value) = 0;
  virtual int Downconvert() const = 0;
  virtual int VideoResW() const = 0;
  virtual void SetVideoResW(int width) = 0;
  // A new input format: size and rate of the pipeline (VideoResW,
  // BaseWidth, VideoResH, VideoFPS, BaseVideoFPS).
  virtual void SetInputFormat(int width, int height, double fps) = 0;
  // Two front-panel lines.
  virtual void FrontPanel(const char* line1, const char* line2) = 0;
  // The encoder's stopped mark (EncoderStopped): while set, the supervisor
  // does not bring a lost capture back.
  virtual void SetEncoderStopped(int value) = 0;
  // The shell's capture stop; 0 when refused.
  virtual int StopCapture() = 0;
};

// The words held here until the encoder installs its own (tests use it).
class LocalCaptureEncoderState : public CaptureEncoderState {
 public:
  int NeedRestart() const override { return needRestart.load(); }
  void SetNeedRestart(int code) override { needRestart.store(code); }
  bool Streaming() const override { return streaming.load(); }
  int IsHDTV() const override { return isHDTV.load(); }
  void SetIsHDTV(int value) override { isHDTV.store(value); }
  int Downconvert() const override { return downconvert.load(); }
  int VideoResW() const override { return videoResW.load(); }
  void SetVideoResW(int width) override { videoResW.store(width); }
  void SetInputFormat(int width, int height, double fps) override {
    videoResW.store(width);
    videoResH.store(height);
    videoFps.store(fps);
  }
  void FrontPanel(const char*, const char*) override {}
  void SetEncoderStopped(int value) override { encoderStopped.store(value); }
  int StopCapture() override {
    captureStops.fetch_add(1);
    stoppedMarkAtCaptureStop.store(encoderStopped.load());
    return 1;
  }

  std::atomic<int> needRestart{0};
  std::atomic<bool> streaming{false};
  std::atomic<int> isHDTV{0};
  std::atomic<int> downconvert{0};
  std::atomic<int> videoResW{0};
  std::atomic<int> videoResH{0};
  std::atomic<double> videoFps{0};
  std::atomic<int> encoderStopped{0};
  std::atomic<int> captureStops{0};
  std::atomic<int> stoppedMarkAtCaptureStop{-1};  // the stopped mark when capture was last stopped
};

void SetCaptureEncoderState(CaptureEncoderState* state);  // null: the local words
CaptureEncoderState& EncoderState();

// Shows an alert with two buttons; returns 1 for the first (default)
// button and 0 for the second. Without a responder of its own it is the
// host's alert (HostRunAlert): shown by the windowed front end, answered
// by the scripted responder headless.
using CaptureAlertResponder = std::function<int(const char* title, const char* text, const char* button1,
                                                const char* button2)>;
void SetCaptureAlertResponder(CaptureAlertResponder responder);
int CaptureAlert(const char* title, const char* text, const char* button1, const char* button2);

#endif  // PIPELINE_CAPTURE_DELIVERY_H
