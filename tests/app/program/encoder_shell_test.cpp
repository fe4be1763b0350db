// The encoder program's shell in-process: start-up arithmetic, the
// supervisor on a virtual clock, the restart guard, capture start and
// stop refusals, and the front-panel lines.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/program/encoder_app.h"
#include "app/panels/front_panel.h"
#include "base/console.h"
#include "base/settings.h"
#include "base/temp_folder.h"
#include "control/bitrate_negotiation.h"
#include "control/encoder_restart.h"
#include "control/model_setup.h"
#include "control/record_file.h"
#include "control/stream_commands.h"
#include "host/run_loop.h"
#include "pipeline/capture_ring.h"
#include "pipeline/capture_sample_sink.h"
#include "pipeline/slice_conversion.h"
#include "transport/bandwidth_test_client.h"
#include "control/quiet_negotiation_host.h"
#include "log_capture.h"
#include "wait_until.h"

namespace {

// Records the restarts, optionally holding the first one until released.
class RestartRecorder {
 public:
  int operator()(int kind) {
    std::unique_lock<std::mutex> hold(lock_);
    kinds_.push_back(kind);
    running_ = true;
    changed_.notify_all();
    changed_.wait(hold, [this] { return !holdFirst_ || released_; });
    running_ = false;
    return 1;
  }
  void HoldFirst() { holdFirst_ = true; }
  void Release() {
    std::lock_guard<std::mutex> hold(lock_);
    released_ = true;
    changed_.notify_all();
  }
  bool WaitRunning() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, kGenerousWait, [this] { return running_; });
  }
  std::vector<int> kinds() {
    std::lock_guard<std::mutex> hold(lock_);
    return kinds_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<int> kinds_;
  bool running_ = false, holdFirst_ = false, released_ = false;
};

class EncoderShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetApplicationPList(folder_.File("settings.plist").c_str());
    InitPipelineLocks();
    if (!pBroadcastData) pBroadcastData = new BroadcastDataRecord();
    pBroadcastData->isGrabbing = 1;
    Encoder_Need_Restart_Fast = 0;
    Encoder_Need_Stop_Fast = 0;
    Encoder_Need_Restart = 0;
    EncoderInRestartLoop = 0;
    EncoderStopped = 0;
    EnableAVStats = 1;
    InRestart = 0;
    ABN_STATUS = 0;
    DoNotCapturePlease = 0;
    AppHooks() = EncoderAppHooks{};
    AppHooks().restartVideoEncoder = [this](int kind) { return restarts_(kind); };
    AppHooks().previewMessage = [this](const char* text) {
      std::lock_guard<std::mutex> hold(messageLock_);
      messages_.push_back(text);
    };
  }
  void TearDown() override {
    JoinRestartThreads();
    AppHooks() = EncoderAppHooks{};
    Encoder_Need_Restart_Fast = 0;
    Encoder_Need_Stop_Fast = 0;
    SetApplicationPList(nullptr);
  }
  int Count(const std::string& message) {
    std::lock_guard<std::mutex> hold(messageLock_);
    int n = 0;
    for (const auto& m : messages_) n += m == message;
    return n;
  }

  TempFolder folder_;
  RestartRecorder restarts_;
  std::mutex messageLock_;
  std::vector<std::string> messages_;
};

TEST(EncoderStartupValues, StreamIdBufferLengthAndLiveVersion) {
  // 00:11:22:33:44:55 as twelve hex digits: the character codes add to 606.
  EXPECT_EQ(StreamIdFromMac("001122334455"), 94);
  EXPECT_EQ(StreamIdFromMac(""), 0);
  EXPECT_FLOAT_EQ(BufferSecondsFromText("2.5"), 2.5f);
  EXPECT_FLOAT_EQ(BufferSecondsFromText("abc"), 0.0f);
  EXPECT_FLOAT_EQ(BufferSecondsFromText("3"), 3.0f);
  // A text that is no finite number gives the key's default of 3 s.
  for (const char* text : {"nan", "inf", "-inf", "1e309"}) EXPECT_FLOAT_EQ(BufferSecondsFromText(text), 3.0f) << text;
  EXPECT_EQ(LiveVersionFromBundle("3.169 01"), "01");
  EXPECT_EQ(LiveVersionFromBundle("3.169"), "");
  EXPECT_EQ(LiveVersionFromBundle("a b c"), "b c");
}

TEST(EncoderStartupValues, RecoveryMessagePerVideoSource) {
  struct Case {
    int source, hd, down;
    const char* text;
  } cases[] = {
      {1, 1, 0, "DV is not supported for HD modes."}, {1, 1, 1, "Source N/A. Selected DV"},
      {1, 0, 0, "Source N/A. Selected DV"},           {2, 1, 0, "Source N/A. Selected USB"},
      {3, 0, 0, "Source N/A. Selected AJA"},          {4, 0, 0, "Source N/A. Selected MATROX"},
      {5, 1, 0, "Source N/A. Selected BLACK-MAGIC"},  {0, 0, 0, "Source N/A. Selected ANY/DEFAULT"},
      {9, 0, 0, "Source N/A. Selected ANY/DEFAULT"},
  };
  for (const Case& c : cases) EXPECT_EQ(RecoveryMessage(c.source, c.hd, c.down), c.text) << c.source;
}

TEST_F(EncoderShellTest, SupervisorPassesTheRequestedKindExactlyOnce) {
  VirtualClock clock;
  RunLoop loop(&clock);
  InstallEvenHandlers(loop);
  Encoder_Need_Restart_Fast = 2;
  loop.Advance(2000);  // six supervisor ticks
  JoinRestartThreads();
  loop.Advance(2000);
  JoinRestartThreads();
  EXPECT_EQ(restarts_.kinds(), std::vector<int>({2}));
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 0);
  RemoveEventHandlers(loop);
}

TEST_F(EncoderShellTest, SecondInstallationAddsNoTimers) {
  VirtualClock clock;
  RunLoop loop(&clock);
  InstallEvenHandlers(loop);
  const size_t timers = loop.TimerCount();
  EXPECT_EQ(timers, 6u);
  InstallEvenHandlers(loop);
  EXPECT_EQ(loop.TimerCount(), timers);
  RemoveEventHandlers(loop);
  EXPECT_EQ(loop.TimerCount(), 0u);
}

TEST_F(EncoderShellTest, RequestStoredDuringARestartRunsExactlyOneMore) {
  restarts_.HoldFirst();
  Encoder_Need_Restart_Fast = 1;
  SystemControl();
  ASSERT_TRUE(restarts_.WaitRunning());
  // Stored while the first restart runs: not dropped as "already
  // restarting", and not launched while the first one runs.
  Encoder_Need_Restart_Fast = 1;
  for (int i = 0; i < 5; ++i) SystemControl();
  EXPECT_EQ(Count("Already Restarting Encoder"), 0);
  restarts_.Release();
  ASSERT_TRUE(WaitUntil([] { return EncoderInRestartLoop.load() == 0; }));
  JoinRestartThreads();
  SystemControl();
  JoinRestartThreads();
  for (int i = 0; i < 5; ++i) SystemControl();
  JoinRestartThreads();
  EXPECT_EQ(restarts_.kinds(), std::vector<int>({1, 1}));
}

TEST_F(EncoderShellTest, TwoRacingRestartThreadsRunOneSequence) {
  restarts_.HoldFirst();
  std::thread a([] { RestartEncoderThreaded(1); });
  ASSERT_TRUE(restarts_.WaitRunning());
  std::thread b([] { RestartEncoderThreaded(1); });
  b.join();
  restarts_.Release();
  a.join();
  EXPECT_EQ(restarts_.kinds().size(), 1u);
  EXPECT_EQ(Count("Already Restarting Encoder"), 1);
}

// A restart thread that still runs while the restart flag is clear (as one
// just launched, before it takes the flag) is not joined by the next launch:
// the main thread's timers would stop for its whole restart.
TEST_F(EncoderShellTest, NextLaunchDoesNotJoinARunningRestartThread) {
  std::mutex gate;
  std::condition_variable opened;
  bool open = false;
  std::atomic<bool> secondHeld{false};
  AppHooks().previewMessage = [&](const char* text) {
    if (std::strcmp(text, "Already Restarting Encoder") != 0) return;
    secondHeld = true;
    // Bounded, but well beyond the launch's wait below, which it must
    // outlast for a join to show.
    std::unique_lock<std::mutex> hold(gate);
    opened.wait_for(hold, 3 * kGenerousWait, [&] { return open; });
  };
  restarts_.HoldFirst();
  RestartEncoderAsync(1);
  ASSERT_TRUE(restarts_.WaitRunning());
  // The second thread meets the first one's restart and is held in its
  // message; the first one then ends and clears the flag.
  RestartEncoderAsync(1);
  ASSERT_TRUE(WaitUntil([&] { return secondHeld.load(); }));
  restarts_.Release();
  ASSERT_TRUE(WaitUntil([] { return EncoderInRestartLoop.load() == 0; }));

  std::atomic<bool> launched{false};
  std::thread tick([&launched] {
    RestartEncoderAsync(1);
    launched = true;
  });
  const bool returnedWhileHeld = WaitUntil([&launched] { return launched.load(); });
  {
    std::lock_guard<std::mutex> hold(gate);
    open = true;
  }
  opened.notify_all();
  tick.join();
  JoinRestartThreads();
  EXPECT_TRUE(returnedWhileHeld);
  EXPECT_EQ(restarts_.kinds(), std::vector<int>({1, 1}));
}

TEST_F(EncoderShellTest, FastStopOnlyWhileGrabbing) {
  pBroadcastData->isGrabbing = 0;
  EncoderStopped = 1;  // no recovery in this test
  Encoder_Need_Stop_Fast = 1;
  SystemControl();
  EXPECT_EQ(Encoder_Need_Stop_Fast.load(), 1);
  pBroadcastData->isGrabbing = 1;
  EncoderStopped = 0;
  EnableNetworkSend = 1;
  SystemControl();
  EXPECT_EQ(Encoder_Need_Stop_Fast.load(), 0);
  EXPECT_EQ(EncoderStopped.load(), 1);
  EXPECT_EQ(EnableNetworkSend.load(), 0);
  EXPECT_TRUE(restarts_.kinds().empty());
}

// The supervisor leaves a stop asked during a restart for the restart's end;
// it is then carried out. A stop that waited from before the restart (no
// capture to stop) does not end the restarted stream.
TEST_F(EncoderShellTest, StopAskedDuringARestartIsCarriedOutAfterIt) {
  struct Case {
    bool stopBeforeLaunch;
    int stoppedAfter;
  } cases[] = {{false, 1}, {true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopBeforeLaunch ? "stop before the launch" : "stop during the restart");
    RestartRecorder restarts;
    AppHooks().restartVideoEncoder = [&restarts](int kind) { return restarts(kind); };
    restarts.HoldFirst();
    EncoderStopped = 0;
    EnableNetworkSend = 1;
    Encoder_Need_Stop_Fast = c.stopBeforeLaunch ? 1 : 0;
    RestartEncoderAsync(1);
    ASSERT_TRUE(restarts.WaitRunning());
    InRestart = 1;  // as the restart sequence holds it
    if (!c.stopBeforeLaunch) Encoder_Need_Stop_Fast = 1;
    for (int i = 0; i < 3; ++i) SystemControl();
    EXPECT_EQ(EncoderStopped.load(), 0) << "carried out while the restart ran";
    InRestart = 0;
    restarts.Release();
    ASSERT_TRUE(WaitUntil([] { return EncoderInRestartLoop.load() == 0; }));
    JoinRestartThreads();
    SystemControl();
    EXPECT_EQ(EncoderStopped.load(), c.stoppedAfter);
    EXPECT_EQ(EnableNetworkSend.load(), 1 - c.stoppedAfter);
    EXPECT_EQ(Encoder_Need_Stop_Fast.load(), 0);
  }
}

// The supervisor's clock (GetTime32) on a virtual time: `base` far from
// where an earlier test left the supervisor's waits.
class SupervisorClock {
 public:
  explicit SupervisorClock(uint32_t base) : at_(base) { SetTime32OffsetForTesting(at_); }
  ~SupervisorClock() { SetTime32OffsetForTesting(0); }
  void Advance(uint32_t ms) { SetTime32OffsetForTesting(at_ += ms); }

 private:
  uint32_t at_;
};

// A delayed request with no capture start coming (card capture) is carried
// out by the supervisor; one stored again on every bad frame (sync loss)
// is carried out once per growing wait, a start at once; the stream
// commands after it are carried out.
TEST_F(EncoderShellTest, DelayedRequestWithNoRestartComingIsCarriedOut) {
  SupervisorClock clock(0x40000000u);
  AppHooks().restartVideoEncoder = [this](int kind) {
    Encoder_Need_Restart = 0;  // as the restart sequence does
    return restarts_(kind);
  };
  EnableNetworkSend = 1;
  auto tick = [] {
    SystemControl();
    JoinRestartThreads();
  };
  // {ms the clock moves on before the tick, restarts so far}: the waits
  // after sync-loss restarts are 5 s, then 10 s, then 20 s.
  struct Step {
    uint32_t advance;
    size_t restarts;
  } steps[] = {{0, 1}, {0, 1}, {4000, 1}, {1000, 2}, {5000, 2}, {4000, 2}, {1000, 3}, {19000, 3}, {1000, 4}};
  for (const Step& step : steps) {
    clock.Advance(step.advance);
    Encoder_Need_Restart = 8001;  // a bad frame
    tick();
    EXPECT_EQ(restarts_.kinds().size(), step.restarts) << "after " << step.advance << " ms";
  }
  for (int kind : restarts_.kinds()) EXPECT_EQ(kind, 8001);
  // Still no signal: a stop from the panel is carried out at once, not
  // after the next spaced restart. The request stays stored, and with
  // nothing sent any more the supervisor leaves it waiting.
  Encoder_Need_Restart = 8001;
  StopStream();
  CheckNeedUpdateIntenal();
  EXPECT_EQ(EnableNetworkSend.load(), 0);
  EXPECT_EQ(StopStreamCommand.load(), 0);
  clock.Advance(70000);
  tick();
  EXPECT_EQ(restarts_.kinds().size(), 4u);
  EXPECT_EQ(Encoder_Need_Restart.load(), 8001);
  EnableNetworkSend = 1;
  // The signal is back. A panel stop and start are carried out; the start's
  // request is not held by the sync loss's wait.
  Encoder_Need_Restart = 0;
  StopStream();
  CheckNeedUpdateIntenal();
  EXPECT_EQ(EnableNetworkSend.load(), 0);
  StartStream();
  CheckNeedUpdateIntenal();
  EXPECT_EQ(EnableNetworkSend.load(), 1);
  tick();
  ASSERT_EQ(restarts_.kinds().size(), 5u);
  EXPECT_EQ(restarts_.kinds()[4], 9002);
  EXPECT_EQ(Encoder_Need_Restart.load(), 0);
  EXPECT_EQ(IsEncoderRestarting(), 0);
  StopStream();
  CheckNeedUpdateIntenal();
  EXPECT_EQ(EnableNetworkSend.load(), 0);
  EXPECT_EQ(StopStreamCommand.load(), 0);
  tick();
  EXPECT_EQ(restarts_.kinds().size(), 5u);
}

// A card without input signal stores its deferred request on every bad
// frame while nothing is sent or recorded; the restart for it would be
// refused. The supervisor leaves it waiting (no restart, no log line) until
// output starts: a record file open, sending on, or a start from the panel,
// whose restart then carries out the start.
TEST_F(EncoderShellTest, DelayedRequestWaitsWhileNothingIsSentOrRecorded) {
  SupervisorClock clock(0x60000000u);
  AppHooks().restartVideoEncoder = [this](int kind) {
    Encoder_Need_Restart = 0;  // as the restart sequence does
    return restarts_(kind);
  };
  auto tick = [] {
    SystemControl();
    JoinRestartThreads();
  };
  FILE* record = tmpfile();
  ASSERT_NE(record, nullptr);
  struct Case {
    const char* state;
    int send;
    bool recording;
    size_t restarts;
  } cases[] = {{"nothing sent or recorded", 0, false, 0}, {"sending", 1, false, 3}, {"recording", 0, true, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    clock.Advance(200000);  // past every wait an earlier step set
    EnableNetworkSend = c.send;
    fc = c.recording ? record : nullptr;
    const size_t before = restarts_.kinds().size();
    LogCapture log;
    for (int frame = 0; frame < 3; ++frame) {
      Encoder_Need_Restart = 8012;  // a bad frame
      tick();
      clock.Advance(70000);  // longer than the longest wait between promotions
    }
    const std::string text = log.Stop();
    fc = nullptr;
    // Sending or recording: each bad frame's request is carried out (the
    // frames lie further apart than the longest wait); else none is.
    EXPECT_EQ(restarts_.kinds().size() - before, c.restarts);
    EXPECT_EQ(CountOccurrences(text, "Delayed encoder restart request 8012 is carried out now"), c.restarts) << text;
    EXPECT_EQ(Encoder_Need_Restart.load(), c.restarts ? 0 : 8012);
  }
  for (int kind : restarts_.kinds()) EXPECT_EQ(kind, 8012);
  // Stopped, no signal: a start from the panel goes ahead of the waiting
  // request and its restart (9002) is launched.
  clock.Advance(200000);
  EnableNetworkSend = 0;
  Encoder_Need_Restart = 8012;
  tick();
  const size_t before = restarts_.kinds().size();
  StartStream();
  CheckNeedUpdateIntenal();
  EXPECT_EQ(EnableNetworkSend.load(), 1);
  tick();
  ASSERT_EQ(restarts_.kinds().size(), before + 1);
  EXPECT_EQ(restarts_.kinds().back(), 9002);
  EXPECT_EQ(IsEncoderRestarting(), 0);
  EnableNetworkSend = 0;
  fclose(record);
}

// A restart whose network step fails is asked for again after 5 s, then
// after 10 s, while sending is wanted, until the network is there.
TEST_F(EncoderShellTest, FailedRestartIsTriedAgainAfterAGrowingWait) {
  SupervisorClock clock(0x80000000u);
  std::atomic<bool> networkUp{false};
  std::vector<int> results;
  AppHooks().restartVideoEncoder = [&](int kind) {
    restarts_(kind);
    results.push_back(networkUp.load() ? 1 : 0);
    return results.back();
  };
  EnableNetworkSend = 1;
  auto tick = [] {
    SystemControl();
    JoinRestartThreads();
  };
  Encoder_Need_Restart_Fast = 1;  // the first restart at start-up
  tick();
  ASSERT_EQ(results, std::vector<int>({0}));
  struct Step {
    uint32_t advance;
    bool network;
    size_t restarts;
  } steps[] = {{0, false, 1},     {4900, false, 1}, {100, false, 2},   {9900, true, 2},
               {100, true, 3},    {60000, true, 3}, {60000, true, 3}};
  for (const Step& step : steps) {
    clock.Advance(step.advance);
    networkUp = step.network;
    tick();
    EXPECT_EQ(results.size(), step.restarts) << "after " << step.advance << " ms";
  }
  EXPECT_EQ(results, std::vector<int>({0, 0, 1}));
  EXPECT_EQ(restarts_.kinds(), std::vector<int>({1, 1, 1}));
  // A stop by the operator ends the retries of a failed restart.
  networkUp = false;
  Encoder_Need_Restart_Fast = 1;
  tick();
  EnableNetworkSend = 0;
  clock.Advance(120000);
  tick();
  EXPECT_EQ(results.size(), 4u);
}

TEST_F(EncoderShellTest, RecoveryOnlyWhenStatsOnAndNotStopped) {
  pBroadcastData->isGrabbing = 0;
  AppHooks().makeGrabber = [] { return static_cast<intptr_t>(0); };  // the grabber cannot be made
  EnableAVStats = 0;
  SystemControl();
  EncoderStopped = 1;
  EnableAVStats = 1;
  SystemControl();
  EXPECT_EQ(messages_.size(), 0u);
  EncoderStopped = 0;
  // The gate compares the statistics clock with the last attempt: run
  // ticks until one attempt has been made (bounded).
  ASSERT_TRUE(WaitUntil([this] {
    SystemControl();
    return Count("Source N/A. Selected ANY/DEFAULT") > 0;
  }));
  // No grabber: the tick ends, no restart is launched.
  JoinRestartThreads();
  EXPECT_TRUE(restarts_.kinds().empty());
}

TEST_F(EncoderShellTest, RecoveryAttemptsAreAtLeast501msApart) {
  pBroadcastData->isGrabbing = 0;
  AppHooks().makeGrabber = [] { return static_cast<intptr_t>(0); };
  // When each tick began, and the tick of each attempt.
  std::vector<std::chrono::steady_clock::time_point> ticks;
  std::vector<size_t> attempts;
  AppHooks().previewMessage = [&](const char*) { attempts.push_back(ticks.size() - 1); };
  // Ticks as fast as they come (far more often than every 1/3 s) until
  // four attempts were made; the gate spaces them, whatever the speed.
  ASSERT_TRUE(WaitUntil([&] {
    ticks.push_back(std::chrono::steady_clock::now());
    SystemControl();
    return attempts.size() >= 4;
  }));
  // The gate compares the statistics clock, which a tick reads as it ends:
  // an attempt's reference time lies between the starts of the tick before
  // it and of its own. Measured between those starts the spacing holds
  // however long a loaded machine stalls a tick (the attempts' own times do
  // not: a stall between the clock's reading and one attempt made the next
  // spacing look short). The first attempt's reference may come from before
  // this test.
  for (size_t i = 2; i < attempts.size(); ++i) {
    ASSERT_GE(attempts[i - 1], 1u);
    const auto apart =
        std::chrono::duration_cast<std::chrono::milliseconds>(ticks[attempts[i]] - ticks[attempts[i - 1] - 1]);
    EXPECT_GE(apart.count(), 499) << "attempt " << i;  // 501 ms on the millisecond clock
  }
  JoinRestartThreads();
  EXPECT_TRUE(restarts_.kinds().empty());
}

TEST_F(EncoderShellTest, CaptureRefusalsChangeNothing) {
  DoNotCapturePlease = 1;
  EnableEncoding = 0;
  EXPECT_EQ(StartCapture(), 0);
  EXPECT_EQ(StopCapture(), 0);
  EXPECT_EQ(EnableEncoding.load(), 0);
  DoNotCapturePlease = 0;
  EncoderInRestartLoop = 1;
  EXPECT_EQ(StopCapture(), 0);  // a stop asked for during a restart has no effect
  EncoderInRestartLoop = 0;
  ABN_STATUS = 1;
  EXPECT_EQ(StartCapture(), 0);
  ABN_STATUS = 0;
}

TEST_F(EncoderShellTest, CaptureSizeTable) {
  struct Case {
    int hd, sdSignal, standard, hdtv, w, h, maxh, hdtvAfter;
  } cases[] = {
      {0, 0, 0, 0, 720, 480, 486, 0},    {0, 0, 2, 0, 720, 576, 486, 0},   {1, 1, 0, 0, 720, 480, 486, 0},
      {1, 0, 0, 0, 1920, 1080, 1080, 0}, {1, 0, 0, 1, 1280, 720, 720, 1},  {1, 0, 3, 1, 1920, 1080, 1080, 0},
      {1, 0, 4, 1, 1920, 1080, 1080, 0},
  };
  for (const Case& c : cases) {
    isHDTV = c.hd;
    SetProfInt("SDSignal", c.sdSignal);
    SetProfInt("video_standard", c.standard);
    SetProfInt("video_standard_hdtv", c.hdtv);
    MacUpdateCaptureRes();
    EXPECT_EQ(mac_hw_W, c.w) << c.hd << c.standard << c.hdtv;
    EXPECT_EQ(mac_hw_H, c.h) << c.hd << c.standard << c.hdtv;
    EXPECT_EQ(maxH.load(), c.maxh);
    EXPECT_EQ(GetProfInt("video_standard_hdtv", -1), c.hdtvAfter);
  }
  isHDTV = 0;
}

// The 360 switch is on or off when the capture size is taken: a stored value
// other than 0 or 1 (the menus show it as on) is taken as on and logged, so
// the capture goes the one way an on switch goes.
TEST_F(EncoderShellTest, FisheyeSwitchIsTakenAsOnOrOff) {
  struct Case {
    int stored, taken;
    bool logged;
  } cases[] = {{0, 0, false}, {1, 1, false}, {2, 1, true}, {-1, 1, true}};
  for (const Case& c : cases) {
    SetProfInt("video_fisheye", c.stored);
    LogCapture log;
    MacUpdateCaptureRes();
    const std::string text = log.Stop();
    EXPECT_EQ(video_fisheye, c.taken) << c.stored;
    const std::string note = "video_fisheye=" + std::to_string(c.stored) + " is not 0 or 1, taken as 1";
    EXPECT_EQ(text.find(note) != std::string::npos, c.logged) << c.stored << "\n" << text;
  }
  video_fisheye = 0;
}

// A negotiation run as the shut-down meets it: on a clock of its own (a
// sleep moves it on at once) and touching nothing of the encoder. Where
// `holdUntilStopped` is set, a sleep or a tick lasts until the run is asked
// to stop (bounded), so the run is still going when the shut-down comes.
class ShutdownNegotiationHost : public QuietNegotiationHost {
 public:
  uint32_t NowMs() override { return now.load(); }
  void Sleep(int ms) override {
    now += static_cast<uint32_t>(ms);
    Hold(sleepsHeld);
  }
  void WaitTick() override {
    now += 1;
    Hold(ticksHeld);
  }
  void SetUpNetworkMenu() override { ended = true; }
  void StopCapture() override { ++captureStops; }

  void Hold(bool held) {
    if (!held) return;
    waiting = true;
    WaitUntil([] { return ABN_STOP.load() != 0; });
  }

  std::atomic<uint32_t> now{1000000};
  bool sleepsHeld = false;
  bool ticksHeld = false;
  std::atomic<bool> waiting{false};
  std::atomic<bool> ended{false};
  std::atomic<int> captureStops{0};
};

struct ShutdownCase {
  const char* name;
  bool waitsForCommands;  // the run waits for a scheduled stream start
  bool stillRunning;      // the run has not ended when the shut-down comes
};

// In the child: a negotiation run, the shut-down, then a normal exit, which
// a negotiation thread left joinable would turn into an abort.
void NegotiationThenShutdown(const ShutdownCase& c) {
  TempFolder folder;
  SetApplicationPList(folder.File("settings.plist").c_str());
  InitPipelineLocks();
  SetProfInt("UseMPUDP", 1);
  SetProfStr("NetworkModeInfo", "LAN");
  SetProfInt("ABN_TIME", 60);
  ShutdownNegotiationHost host;
  host.sleepsHeld = c.stillRunning;
  host.ticksHeld = c.stillRunning && c.waitsForCommands;
  SetNegotiationHost(&host);
  if (c.waitsForCommands) StartStreamCommand = 1;
  std::vector<std::string> problems;
  if (StartABN(0) != 1) problems.push_back("the run was refused");
  if (!WaitUntil([&] { return c.stillRunning ? host.waiting.load() : host.ended.load(); }))
    problems.push_back("the run did not get under way");
  ShutdownEncoderApp();
  if (!host.ended.load()) problems.push_back("the shut-down returned with the run going on");
  // A cancelled run stops capture; one that ended on its own did not.
  if (host.captureStops.load() != (c.stillRunning ? 1 : 0))
    problems.push_back(std::to_string(host.captureStops.load()) + " capture stops");
  if (ABN_STOP.load() != 0) problems.push_back("the stop word is left at " + std::to_string(ABN_STOP.load()));
  SetNegotiationHost(nullptr);
  SetApplicationPList(nullptr);
  for (const std::string& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
  std::fflush(stderr);
  std::exit(problems.empty() ? 0 : 1);
}

TEST(EncoderShutdown, EndsTheNegotiationThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ShutdownCase cases[] = {
      {"a run that has ended", false, false},
      {"a run in its passes", false, true},
      {"a run waiting for a scheduled stream start", true, true},
  };
  for (const ShutdownCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(NegotiationThenShutdown(c), ::testing::ExitedWithCode(0), "");
  }
}

class FrontPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartTxtOutput();
    SetPanelDisplay([this](int line, const char* text) { shown_.push_back({line, text}); });
    CheckUpdateLCDInternal();  // nothing left from earlier tests
    shown_.clear();
  }
  void TearDown() override { SetPanelDisplay(nullptr); }
  std::vector<std::pair<int, std::string>> shown_;
};

TEST_F(FrontPanelTest, ShortLinesAreLengthenedAndOnlyTheLastOfATickShown) {
  LCD_Print(2, "%s", "LIVE");
  EXPECT_TRUE(shown_.empty());  // shown by the next status tick
  EXPECT_EQ(CheckUpdateLCDInternal(), 1);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].second, "LIVE" + std::string(13, ' '));
  EXPECT_EQ(LastPanelLine(2), "LIVE" + std::string(13, ' '));

  shown_.clear();
  LCD_Print(1, "first");
  LCD_Print(1, "second");
  EXPECT_EQ(CheckUpdateLCDInternal(), 1);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].second.substr(0, 6), "second");
  EXPECT_EQ(CheckUpdateLCDInternal(), 0);
}

TEST_F(FrontPanelTest, LongLinesStayWholeUpToTheBufferAndAreCutBeyond) {
  const std::string thirty(30, 'x');
  LCD_Print(1, "%s", thirty.c_str());
  CheckUpdateLCDInternal();
  EXPECT_EQ(LastPanelLine(1), thirty);
  const std::string huge(5000, 'y');
  LCD_Print(2, "%s", huge.c_str());
  CheckUpdateLCDInternal();
  EXPECT_EQ(LastPanelLine(2), std::string(kPanelLineBuffer - 1, 'y'));
  // A cut between the two bytes of a character leaves that character out.
  std::string accents;
  for (int i = 0; i < 400; ++i) accents += "\xC3\xA9";
  LCD_Print(1, "%s", accents.c_str());
  CheckUpdateLCDInternal();
  EXPECT_EQ(LastPanelLine(1), accents.substr(0, kPanelLineBuffer - 2));
}

}  // namespace
