// Capture session: the stand-in for the host framework's session object.
//
// A session holds at most one device input per media kind and two data
// outputs: video (packed 4:2:2, late frames discarded) and audio (48 kHz
// stereo signed 16-bit). While running, each output delivers on its own
// thread to its delegate. Input changes are made between
// BeginConfiguration and CommitConfiguration; a running session restarts
// its delivery threads on the new inputs at the commit.
//
// Virtual clock: generated sources stamp their samples from their own
// sample count, never wait, and the two outputs take turns so neither runs
// more than a few hundredths of a second ahead of the other: a session
// then delivers as fast as its delegate takes samples.
#ifndef HOST_AV_CAPTURE_SESSION_H
#define HOST_AV_CAPTURE_SESSION_H

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/av_devices.h"

class CaptureDeviceInput {
 public:
  // Null with a reason when the device cannot serve as an input.
  static std::shared_ptr<CaptureDeviceInput> Make(std::shared_ptr<CaptureDevice> device, std::string* error);
  const std::shared_ptr<CaptureDevice>& device() const { return device_; }

 private:
  explicit CaptureDeviceInput(std::shared_ptr<CaptureDevice> device) : device_(std::move(device)) {}
  std::shared_ptr<CaptureDevice> device_;
};

// Receives the samples of a session's outputs; called on the delivery
// thread of each output, so video and audio calls may overlap.
class SampleBufferDelegate {
 public:
  virtual ~SampleBufferDelegate() = default;
  virtual void CaptureOutput(const SampleBuffer& sample) = 0;
  // The output's delivery ended with an error (the device could not be
  // opened, failed or went away): the kind of the output, the device's
  // unique id and "device name: reason". Called once, on that output's
  // delivery thread, as it ends; never for a stop.
  virtual void CaptureFailed(MediaKind kind, const std::string& uniqueID, const std::string& error) {
    (void)kind;
    (void)uniqueID;
    (void)error;
  }
};

class CaptureSession {
 public:
  CaptureSession();
  ~CaptureSession();
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;

  void BeginConfiguration();
  void CommitConfiguration();

  // The input serves the kinds its device has (a multiplexed device serves
  // both); it replaces no other input: remove that first.
  bool AddInput(const std::shared_ptr<CaptureDeviceInput>& input);
  void RemoveInput(const std::shared_ptr<CaptureDeviceInput>& input);
  std::shared_ptr<CaptureDeviceInput> videoInput() const;
  std::shared_ptr<CaptureDeviceInput> audioInput() const;

  void SetVideoDelegate(SampleBufferDelegate* delegate);
  void SetAudioDelegate(SampleBufferDelegate* delegate);
  void SetVirtualClock(bool on);

  void StartRunning();
  void StopRunning();
  bool isRunning() const { return running_.load(); }

  // Video frames discarded because the delegate was late; errors of the
  // last run's sources (empty when none).
  int64_t discardedFrames() const { return discarded_.load(); }
  std::string lastError() const;

 private:
  enum Kind { kVideoKind = 0, kAudioKind = 1 };
  void StartThreads();
  void StopThreads();
  void Deliver(Kind kind, std::shared_ptr<CaptureDevice> device, SampleBufferDelegate* delegate);
  bool WaitTurn(Kind kind, double time);
  void Finish(Kind kind);

  mutable std::mutex lock_;  // inputs, delegates, configuration depth, error text
  std::shared_ptr<CaptureDeviceInput> inputs_[2];
  SampleBufferDelegate* delegates_[2] = {nullptr, nullptr};
  int configuring_ = 0;
  bool virtualClock_ = false;
  std::string error_;

  std::mutex runLock_;  // starting and stopping the threads
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  std::thread threads_[2];
  std::atomic<int64_t> discarded_{0};

  // Virtual clock turn-taking: each output's next time; +inf once ended.
  std::mutex clockLock_;
  std::condition_variable clockTurn_;
  double clockTime_[2] = {0, 0};
  bool clockActive_[2] = {false, false};
};

#endif  // HOST_AV_CAPTURE_SESSION_H
