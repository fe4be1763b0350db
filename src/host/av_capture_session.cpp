/*
 * Runs up to two delivery threads, one for pictures and one for sound, each pulling samples from
 * its device's source and handing them to a delegate. Inputs and delegates are copied under lock_
 * when the threads start, so a change reaches them only at the next start or commit. runLock_
 * serialises starting, stopping and restarting and is taken before the other two locks; lock_ and
 * clockLock_ are never held together. A thread that fails stores its text, tells its delegate and
 * leaves the other output running.
 */
#include "host/av_capture_session.h"

#include <cstdio>
#include <limits>

namespace {

// Virtual-clock runs start here, so first samples are never stamped 0.
constexpr double kVirtualStart = 1000.0;
// How far one output may run ahead of the other on the virtual clock.
constexpr double kVirtualSlack = 0.02;

}  // namespace

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::Make(std::shared_ptr<CaptureDevice> device,
                                                             std::string* error) {
  if (!device) {
    if (error) *error = "no device";
    return nullptr;
  }
  if (!device->HasMediaType(MediaKind::kVideo) && !device->HasMediaType(MediaKind::kAudio) &&
      !device->HasMediaType(MediaKind::kMuxed)) {
    if (error) *error = "the device delivers neither picture nor sound";
    return nullptr;
  }
  return std::shared_ptr<CaptureDeviceInput>(new CaptureDeviceInput(std::move(device)));
}

CaptureSession::CaptureSession() = default;

CaptureSession::~CaptureSession() { StopRunning(); }

void CaptureSession::BeginConfiguration() {
  std::lock_guard<std::mutex> hold(lock_);
  ++configuring_;
}

// Only the outermost commit acts: after two begins the first commit takes the depth from 2 to 1
// and returns. lock_ is released before the restart because StartThreads takes it again and a
// failing thread needs it to finish.
void CaptureSession::CommitConfiguration() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (configuring_ > 0) --configuring_;
    if (configuring_ > 0) return;
  }
  std::lock_guard<std::mutex> run(runLock_);
  if (running_.load()) {
    StopThreads();
    StartThreads();
  }
}

// Takes all the slots the device needs or none: a multiplexed device is refused when either slot
// is filled.
bool CaptureSession::AddInput(const std::shared_ptr<CaptureDeviceInput>& input) {
  if (!input) return false;
  const auto& device = input->device();
  bool video = device->HasMediaType(MediaKind::kVideo) || device->HasMediaType(MediaKind::kMuxed);
  bool audio = device->HasMediaType(MediaKind::kAudio) || device->HasMediaType(MediaKind::kMuxed);
  std::lock_guard<std::mutex> hold(lock_);
  if ((video && inputs_[kVideoKind]) || (audio && inputs_[kAudioKind])) return false;
  if (video) inputs_[kVideoKind] = input;
  if (audio) inputs_[kAudioKind] = input;
  return true;
}

void CaptureSession::RemoveInput(const std::shared_ptr<CaptureDeviceInput>& input) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& slot : inputs_)
    if (slot && slot == input) slot.reset();
}

std::shared_ptr<CaptureDeviceInput> CaptureSession::videoInput() const {
  std::lock_guard<std::mutex> hold(lock_);
  return inputs_[kVideoKind];
}

std::shared_ptr<CaptureDeviceInput> CaptureSession::audioInput() const {
  std::lock_guard<std::mutex> hold(lock_);
  return inputs_[kAudioKind];
}

void CaptureSession::SetVideoDelegate(SampleBufferDelegate* delegate) {
  std::lock_guard<std::mutex> hold(lock_);
  delegates_[kVideoKind] = delegate;
}

void CaptureSession::SetAudioDelegate(SampleBufferDelegate* delegate) {
  std::lock_guard<std::mutex> hold(lock_);
  delegates_[kAudioKind] = delegate;
}

void CaptureSession::SetVirtualClock(bool on) {
  std::lock_guard<std::mutex> hold(lock_);
  virtualClock_ = on;
}

std::string CaptureSession::lastError() const {
  std::lock_guard<std::mutex> hold(lock_);
  return error_;
}

void CaptureSession::StartRunning() {
  std::lock_guard<std::mutex> run(runLock_);
  if (running_.load()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    error_.clear();
  }
  StartThreads();
  running_.store(true);
}

// running_ stays true when the outputs end by themselves, so this call is still what joins them.
// It must not come from a delegate callback, whose own thread it would join.
void CaptureSession::StopRunning() {
  std::lock_guard<std::mutex> run(runLock_);
  if (!running_.load()) return;
  StopThreads();
  running_.store(false);
}

// Called with runLock_ held.
void CaptureSession::StartThreads() {
  stop_.store(false);
  std::shared_ptr<CaptureDevice> devices[2];
  SampleBufferDelegate* delegates[2];
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (int kind = 0; kind < 2; ++kind) {
      devices[kind] = inputs_[kind] ? inputs_[kind]->device() : nullptr;
      delegates[kind] = delegates_[kind];
    }
  }
  {
    // Both entries are set before either thread starts; otherwise the first could take the other
    // for inactive and run ahead.
    std::lock_guard<std::mutex> clock(clockLock_);
    for (int kind = 0; kind < 2; ++kind) {
      clockActive_[kind] = devices[kind] && delegates[kind];
      // Not reported yet: the other output waits for the first time.
      clockTime_[kind] = -std::numeric_limits<double>::infinity();
    }
  }
  for (int kind = 0; kind < 2; ++kind) {
    if (devices[kind] && delegates[kind])
      threads_[kind] = std::thread(&CaptureSession::Deliver, this, static_cast<Kind>(kind), devices[kind],
                                   delegates[kind]);
  }
}

// Called with runLock_ held.
void CaptureSession::StopThreads() {
  stop_.store(true);
  {
    // Taking the lock keeps this wake-up from falling between WaitTurn's check of stop_ and its
    // sleep, which would leave the join waiting.
    std::lock_guard<std::mutex> clock(clockLock_);
    clockTurn_.notify_all();
  }
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
}

// Reports this output's next time and waits until it is at most the slack ahead of the other. With
// sound at 1000.00 a picture at 1000.04 waits; sound at 1000.03 frees it.
bool CaptureSession::WaitTurn(Kind kind, double time) {
  std::unique_lock<std::mutex> clock(clockLock_);
  clockTime_[kind] = time;
  clockTurn_.notify_all();
  Kind other = kind == kVideoKind ? kAudioKind : kVideoKind;
  clockTurn_.wait(clock, [&] {
    return stop_.load() || !clockActive_[other] || clockTime_[kind] <= clockTime_[other] + kVirtualSlack;
  });
  return !stop_.load();
}

void CaptureSession::Finish(Kind kind) {
  std::lock_guard<std::mutex> clock(clockLock_);
  clockActive_[kind] = false;
  clockTime_[kind] = std::numeric_limits<double>::infinity();
  clockTurn_.notify_all();
}

void CaptureSession::Deliver(Kind kind, std::shared_ptr<CaptureDevice> device, SampleBufferDelegate* delegate) {
  bool virtualClock;
  {
    std::lock_guard<std::mutex> hold(lock_);
    virtualClock = virtualClock_;
  }
  std::string error;
  std::unique_ptr<SampleSource> source =
      device->OpenSource(kind == kVideoKind ? MediaKind::kVideo : MediaKind::kAudio, &error);
  if (source) {
    source->SetVirtualClock(virtualClock, kVirtualStart);
    SampleBuffer sample;
    int64_t skipped = 0;
    while (!stop_.load() && source->Next(sample, stop_)) {
      if (virtualClock && !WaitTurn(kind, sample.presentationTime)) break;
      // skipped() is a running total, so only its growth is added: totals of 0, 3, 3 and 5 add 3,
      // 0 and 2.
      int64_t now = source->skipped();
      if (now > skipped) discarded_.fetch_add(now - skipped);
      skipped = now;
      delegate->CaptureOutput(sample);
    }
    // A source cut short by a stop is no failure, and one that ends with an empty error goes
    // unreported.
    if (!stop_.load()) error = source->error();
  }
  if (!error.empty()) {
    error = device->localizedName() + ": " + error;
    {
      std::lock_guard<std::mutex> hold(lock_);
      error_ = error;
    }
    // The other output may run on, but this one delivers nothing more: the
    // delegate has to know, or the run goes silent.
    delegate->CaptureFailed(kind == kVideoKind ? MediaKind::kVideo : MediaKind::kAudio, device->uniqueID(), error);
  }
  // Reached on failure too; without it the other output would wait for ever on a time that no
  // longer moves.
  Finish(kind);
}
