// Shared pieces of the capture tests: scripted devices, a sink that records
// what the capture paths deliver, an alert recorder, and a fixture that
// puts the capture module back into its start-up state around each test.
#ifndef TESTS_PIPELINE_CAPTURE_FIXTURE_H
#define TESTS_PIPELINE_CAPTURE_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/setting_defaults.h"
#include "base/settings.h"
#include "base/temp_folder.h"
#include "host/av_capture_session.h"
#include "host/av_devices.h"
#include "pipeline/capture_delivery.h"
#include "pipeline/capture_devices.h"
#include "pipeline/capture_method.h"
#include "pipeline/capture_session.h"

// A device with the formats a test gives; it opens a scripted source of
// samples (or none). A source with a failure text fails with it once its
// samples are out, as a camera that is unplugged; otherwise it just ends.
class FakeDevice : public CaptureDevice {
 public:
  FakeDevice(std::string name, std::string id, std::vector<MediaKind> kinds, std::vector<CaptureDeviceFormat> formats = {})
      : CaptureDevice(std::move(name), std::move(id), "fake", std::move(kinds), std::move(formats)) {}
  std::vector<SampleBuffer> script;
  std::string failure;
  std::unique_ptr<SampleSource> OpenSource(MediaKind, std::string* error) override {
    if (script.empty()) {
      if (error) *error = "nothing scripted";
      return nullptr;
    }
    return std::make_unique<Scripted>(script, failure);
  }

 private:
  class Scripted : public SampleSource {
   public:
    Scripted(std::vector<SampleBuffer> samples, std::string failure)
        : samples_(std::move(samples)), failure_(std::move(failure)) {}
    bool Next(SampleBuffer& sample, const std::atomic<bool>& stop) override {
      if (stop.load()) return false;
      if (next_ >= samples_.size()) {
        error_ = failure_;
        return false;
      }
      sample = samples_[next_++];
      return true;
    }

   private:
    std::vector<SampleBuffer> samples_;
    std::string failure_;
    size_t next_ = 0;
  };
};

inline std::shared_ptr<FakeDevice> Camera(const std::string& name, const std::string& id) {
  CaptureDeviceFormat sd;
  sd.width = 720;
  sd.height = 480;
  sd.frameRateRanges.push_back({29.97, 29.97});
  return std::make_shared<FakeDevice>(name, id, std::vector<MediaKind>{MediaKind::kVideo},
                                      std::vector<CaptureDeviceFormat>{sd});
}
inline std::shared_ptr<FakeDevice> Microphone(const std::string& name, const std::string& id) {
  CaptureDeviceFormat pcm;
  pcm.audio = {48000, kAudioFormatLinearPCM, 2, 16};
  return std::make_shared<FakeDevice>(name, id, std::vector<MediaKind>{MediaKind::kAudio},
                                      std::vector<CaptureDeviceFormat>{pcm});
}

struct RecordedSample {
  bool video;
  double seconds;
  std::vector<uint8_t> data;
  int a, b;  // width and height, or channels and sample rate
};

// Records every delivery; tests wait on a predicate over what arrived.
class RecordingSink : public CaptureSampleSink {
 public:
  void VideoFrame(double seconds, const uint8_t* data, int bytes, int width, int height) override {
    Add({true, seconds, std::vector<uint8_t>(data, data + bytes), width, height});
  }
  void AudioBlock(double seconds, const uint8_t* data, int bytes, int channels, int sampleRate) override {
    Add({false, seconds, std::vector<uint8_t>(data, data + bytes), channels, sampleRate});
  }
  void StartRun(double) override {
    std::lock_guard<std::mutex> hold(lock_);
    ++runs_;
  }
  // Waits (at most 60 s) until done(samples) holds; returns whether it did.
  bool WaitFor(const std::function<bool(const std::vector<RecordedSample>&)>& done) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(60), [&] { return done(samples_); });
  }
  // Waits until done(samples) holds, for as long as progress(samples)
  // keeps changing: the bound (60 s) runs from its last change, so a long
  // run is waited for however slowly a loaded machine delivers it, and a
  // source that stands still ends the wait.
  template <class Progress>
  bool WaitFor(const std::function<bool(const std::vector<RecordedSample>&)>& done, Progress progress) {
    std::unique_lock<std::mutex> hold(lock_);
    for (auto last = progress(samples_);;) {
      if (!changed_.wait_for(hold, std::chrono::seconds(60),
                             [&] { return done(samples_) || progress(samples_) != last; }))
        return false;
      if (done(samples_)) return true;
      last = progress(samples_);
    }
  }
  std::vector<RecordedSample> samples() {
    std::lock_guard<std::mutex> hold(lock_);
    return samples_;
  }
  int runs() {
    std::lock_guard<std::mutex> hold(lock_);
    return runs_;
  }

 private:
  void Add(RecordedSample sample) {
    std::lock_guard<std::mutex> hold(lock_);
    samples_.push_back(std::move(sample));
    changed_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<RecordedSample> samples_;
  int runs_ = 0;
};

struct AlertRecord {
  std::string title, text;
};

// Puts the capture module into its start-up state with the given devices;
// records alerts and deliveries.
class CaptureFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (avf && avfStarted.load()) avfStopCapture();
    // A settings file of the test's own: tests in other processes write
    // the same keys.
    SetApplicationPList(settings_.File("settings.plist").c_str());
    SetCaptureDeviceProvider([this] { return devices_; });
    SetDeviceSampleSink(&sink_);
    SetDirectSampleSink(&direct_);
    SetCaptureAlertResponder([this](const char* title, const char* text, const char*, const char*) {
      std::lock_guard<std::mutex> hold(alertLock_);
      alerts_.push_back({title, text});
      return 1;
    });
    SetCaptureEncoderState(&state_);
    for (const char* key : {"useAVF", "autoAPI", "video_source", "global3", "global3a", "video_standard",
                            "video_standard_hdtv"})
      SetProfInt(key, CaptureSettings.DefaultInt(key));
    useAVF = 1;
    autoAPI = 1;
    video_source = 0;
    firstTimeSetAVF = 1;
    avfStarted.store(0);
    activeVideo.store(-1);
    activeAudio.store(-1);
    avfVideoWithAudio.store(1);
    AVshift.store(0);
    if (pCaptureSession) {
      if (videoDeviceInput) pCaptureSession->RemoveInput(videoDeviceInput);
      if (audioDeviceInput) pCaptureSession->RemoveInput(audioDeviceInput);
      pCaptureSession->SetVirtualClock(false);
    }
    videoDeviceInput.reset();
    audioDeviceInput.reset();
    avfInitDone.store(0);
    SetCaptureRowAlignment(64);
  }
  void TearDown() override {
    if (avf && avfStarted.load()) avfStopCapture();
    SetCaptureDeviceProvider(nullptr);
    SetDeviceSampleSink(nullptr);
    SetDirectSampleSink(nullptr);
    SetCaptureAlertResponder(nullptr);
    SetCaptureEncoderState(nullptr);
    SetApplicationPList(nullptr);
  }
  std::vector<AlertRecord> alerts() {
    std::lock_guard<std::mutex> hold(alertLock_);
    return alerts_;
  }

  TempFolder settings_;
  CaptureDeviceList devices_;
  RecordingSink sink_;
  RecordingSink direct_;
  LocalCaptureEncoderState state_;
  std::mutex alertLock_;
  std::vector<AlertRecord> alerts_;
};

#endif  // TESTS_PIPELINE_CAPTURE_FIXTURE_H
