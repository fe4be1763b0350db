// Shared pieces of the encoder control tests: a settings file of the
// test's own, a shell that records what control asks of it, and a fixture
// that puts the control words back into their start-up state.
#ifndef TESTS_CONTROL_CONTROL_FIXTURE_H
#define TESTS_CONTROL_CONTROL_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/temp_folder.h"
#include "control/control_shell.h"
#include "control/encoder_restart.h"
#include "control/encoder_settings.h"
#include "control/model_setup.h"
#include "control/record_file.h"
#include "control/stream_commands.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "pipeline/slice_conversion.h"

// Records every call; capture start and stop run the functions a test
// gives (none: nothing starts).
class RecordingShell : public ControlShell {
 public:
  // The call is recorded before the function runs, so a start that fails with 0 still appears in
  // the list. With no function set, the result is 1, a success.
  int StartCapture() override {
    Add("StartCapture");
    if (start) return start();
    return 1;
  }
  // `Add` has released the lock by the time `stop` runs, so that function may itself cause further
  // calls on this shell, even from another thread.
  int StopCapture() override {
    Add("StopCapture");
    if (stop) stop();
    return 1;
  }
  // Reads a flag that only the test sets: `StartCapture` and `StopCapture` leave it alone, and the
  // query is not recorded.
  bool CaptureRunning() override { return running.load(); }
  void ErrMsg(const char* text) override { Add(std::string("ErrMsg:") + text); }
  void FrontPanel(int line, const char* text) override { Add("LCD" + std::to_string(line) + ":" + text); }
  void SetUpNetworkMenuInternal() override { Add("NetworkMenu"); }
  void SetupPresetsMenu() override { Add("PresetsMenu"); }
  void CheckPresetChanged() override { Add("CheckPreset"); }
  void RunBitrateNegotiation() override { Add("ABN"); }

  // Returns a copy made under the lock, so later calls cannot disturb what a test is comparing.
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  // Counts whole entries only: "ErrMsg" does not match "ErrMsg:text".
  int Count(const std::string& call) {
    std::lock_guard<std::mutex> hold(lock_);
    int n = 0;
    for (const auto& c : calls_) n += c == call;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.clear();
  }

  std::function<int()> start;
  std::function<void()> stop;
  std::atomic<bool> running{false};

 private:
  // Takes the non-recursive `lock_`, so no caller may already hold it.
  void Add(std::string call) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(std::move(call));
  }
  std::mutex lock_;
  std::vector<std::string> calls_;
};

// Points the process-wide settings and shell at members of the fixture for one test, and detaches
// them in `TearDown` before those members are destroyed. A derived fixture that overrides either
// method has to call this one too.
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetApplicationPList(settings_.File("settings.plist").c_str());
    SetControlShell(&shell_);
    InitPipelineLocks();
    ResetControlWords();
  }
  void TearDown() override {
    StopRecord();
    SetControlShell(nullptr);
    SetApplicationPList(nullptr);
  }

  // These words are globals that outlive a test; one missing here keeps the value the previous
  // test left.
  static void ResetControlWords() {
    Encoder_Need_Restart = 0;
    Encoder_Need_Restart_Fast = 0;
    Encoder_Need_Stop_Fast = 0;
    InRestart = 0;
    EnableNetworkSend = 0;
    StartStreamCommand = 0;
    StopStreamCommand = 0;
    SetUpNetworkMenuCommand = 0;
    Need_SetupAVMenu = 0;
    ABN_STATUS = 0;
    ABN_IN_POROGRESS = 0;
    Network = 0;
    isHDTVCapable = 0;
    isHDTV = 0;
    downconvert = 0;
    EncoderModel = 9400;
    Enable422Support = 1;
    EnableMultiChannelAudioSupport = 0;
    Enable2Slice = 0;
    BaseWidth = 720;
    BaseHeight = 480;
    VideoResW = 720;
    VideoResH = 480;
    // The frame rate feeds the latency bound: `codecHalfFrameRate` 9 at 29.97 gives 9 / 29.97 =
    // 0.3003 s.
    BaseVideoFPS = 29.97f;
    VideoFPS = 29.97f;
    codecHalfFrameRate = 0;
    ColorSpace = 0;
    video_fisheye = 0;
    video_resolution = 3;
    isDV = 0;
    isBlackMagicCapture = 0;
    IsAJACapture = 0;
  }

  TempFolder settings_;
  RecordingShell shell_;
};

#endif  // TESTS_CONTROL_CONTROL_FIXTURE_H
