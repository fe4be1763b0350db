// The capture-device path: one capture object owns a session with one
// device input per kind, a video output (packed 4:2:2) and an audio output
// (48 kHz stereo s16). It chooses each device's format, receives every
// sample on the output's delivery thread, stamps it relative to the first
// video frame of the run and hands it to the device sample sink (audio of
// the mixed card method goes to the direct sink instead).
#ifndef PIPELINE_CAPTURE_SESSION_H
#define PIPELINE_CAPTURE_SESSION_H

#include <atomic>
#include <memory>
#include <string>

#include "host/av_capture_session.h"

class AVF : public SampleBufferDelegate {
 public:
  // 1 when the session is built.
  int initAVF(void* previewView);
  int startAVF();
  int stopAVF();
  // The delivery of both outputs.
  void CaptureOutput(const SampleBuffer& sample) override;
  // An output's source failed: logged, the device marked lost (the next
  // capture start opens the default device in its place) and capture
  // reported as not running, so that the supervisor's lost-device recovery
  // restarts it.
  void CaptureFailed(MediaKind kind, const std::string& uniqueID, const std::string& error) override;
};

extern AVF* avf;
extern std::atomic<int> avfInitDone;
extern CaptureSession* pCaptureSession;
extern std::shared_ptr<CaptureDeviceInput> videoDeviceInput;
extern std::shared_ptr<CaptureDeviceInput> audioDeviceInput;

// Timing of the current run (seconds); each kind's words are written by
// its own delivery thread, the video first time also read by the audio one.
extern std::atomic<bool> videoIsReady, audioIsReady;
extern std::atomic<double> videoFirstTime, audioFirstTime, videoRealTime, audioRealTime, videoTime, audioTime;
extern std::atomic<int> activeChannels, activeSampleRate;

void avfConfigureVideoInput(CaptureDevice* device);
void avfConfigureAudioInput(CaptureDevice* device);
// The target of the video format choice for the current settings.
struct VideoFormatTarget {
  int width;
  int height;
  double fps;
};
VideoFormatTarget VideoTargetFormat();
// Generated sources run on the session's virtual clock (tests).
void avfSetVirtualClock(bool on);
// Draws the frame number into a test-pattern frame.
void DrawTestPatternCounter(uint8_t* picture, int width, int height, int bytesPerRow, int64_t frame);

#endif  // PIPELINE_CAPTURE_SESSION_H
