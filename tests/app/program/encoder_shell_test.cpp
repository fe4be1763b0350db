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

#include "app/menus/menu_bar.h"
#include "app/program/encoder_app.h"
#include "app/program/program_assembly.h"
#include "app/windows/preview_output.h"
#include "app/panels/front_panel.h"
#include "base/console.h"
#include "base/settings.h"
#include "base/temp_folder.h"
#include "control/bitrate_negotiation.h"
#include "control/encoder_settings.h"
#include "control/encoder_restart.h"
#include "control/model_setup.h"
#include "control/record_file.h"
#include "control/stream_commands.h"
#include "host/run_loop.h"
#include "pipeline/capture_ring.h"
#include "pipeline/capture_sample_sink.h"
#include "pipeline/codec_setup.h"
#include "pipeline/slice_conversion.h"
#include "transport/bandwidth_test_client.h"
#include "transport/fake_net_services.h"
#include "transport/net_layer.h"
#include "control/quiet_negotiation_host.h"
#include "log_capture.h"
#include "wait_until.h"

namespace {

// The shell on the program's own assembly.  The restarts the supervisor
// launches are the real ones, refused at once (nothing is sent or
// recorded): the log shows each with its kind.  A restart thread is held
// at its first message by holding the preview's lock.
class EncoderShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetApplicationPList(folder_.File("settings.plist").c_str());
    SetProfInt("PHPENCODER", 0);
    AssembleProgram();
    InitPipelineLocks();
    // The preview logs a banner only when it differs from the last one: a
    // blank banner, so that an earlier test's last one ("Already
    // Restarting Encoder") is not taken for this test's.
    UpdatePreviewMessageBLUE("");
    if (!pBroadcastData) pBroadcastData = new BroadcastDataRecord();
    pBroadcastData->isGrabbing = 1;
    Encoder_Need_Restart_Fast = 0;
    Encoder_Need_Stop_Fast = 0;
    Encoder_Need_Restart = 0;
    EncoderInRestartLoop = 0;
    EncoderStopped = 0;
    EnableAVStats = 1;
    EnableNetworkSend = 0;
    InRestart = 0;
    ABN_STATUS = 0;
    DoNotCapturePlease = 0;
    log_ = std::make_unique<LogCapture>();
  }
  void TearDown() override {
    JoinRestartThreads();
    log_.reset();
    Encoder_Need_Restart_Fast = 0;
    Encoder_Need_Stop_Fast = 0;
    Encoder_Need_Restart = 0;
    EnableNetworkSend = 0;
    SetApplicationPList(nullptr);
  }
  std::string Log() { return log_->Text(); }
  // The kinds of the restarts run so far, in order.
  std::vector<int> Restarts() {
    JoinRestartThreads();
    const std::string text = Log();
    std::vector<int> kinds;
    const std::string mark = "IntRestartVideoEncoder Aborted.----- Net=";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
      kinds.push_back(std::atoi(text.c_str() + at + mark.size()));
    return kinds;
  }
  int Count(const std::string& message) { return static_cast<int>(CountOccurrences(Log(), "preview: " + message)); }

  TempFolder folder_;
  std::unique_ptr<LogCapture> log_;
};

// Holds every restart thread at its first preview message.
// The preview lock is held by a thread of its own, which takes no other
// lock: the test's thread, which goes on to take the restart's locks,
// never holds it (a lock order the program never has).
class HeldRestarts {
 public:
  HeldRestarts()
      : holder_([this] {
          std::unique_lock<std::recursive_mutex> hold(VideoIOCrit);
          held_ = true;
          while (!released_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }) {
    while (!held_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HeldRestarts() { Release(); }
  void Release() {
    released_ = true;
    if (holder_.joinable()) holder_.join();
  }

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> released_{false};
  std::thread holder_;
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

// The update feed's address selects the vqt mode by the three letters
// "vqt", exactly so and anywhere.
TEST(EncoderStartupValues, VqtModeFromTheFeedAddress) {
  const struct {
    const char* feed;
    bool vqt;
  } cases[] = {
      {"https://updates.example.net/vqt/appcast.xml", true}, {"vqt", true},       {"xvqtx", true},
      {"https://updates.example.net/VQT/appcast.xml", false}, {"vq", false},      {"", false},
      {"v q t", false},                                       {nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsVqtFeed(c.feed), c.vqt) << (c.feed ? c.feed : "(null)");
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
  Encoder_Need_Restart_Fast = 3;
  // Six supervisor ticks, a third of a second apart: the restart thread
  // has long taken its request before the next one.
  for (int tick = 0; tick < 6; ++tick) {
    loop.Advance(tick == 0 ? 1 : 333);
    JoinRestartThreads();
  }
  EXPECT_EQ(Restarts(), std::vector<int>({3})) << Log();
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

// A request that arrives while a restart runs finds the restart running:
// "Already Restarting Encoder", and it is dropped.
TEST_F(EncoderShellTest, RequestStoredDuringARestartIsDropped) {
  HeldRestarts held;
  Encoder_Need_Restart_Fast = 1;
  SystemControl();
  ASSERT_TRUE(WaitUntil([] { return EncoderInRestartLoop.load() == 1; }));
  Encoder_Need_Restart_Fast = 1;
  SystemControl();  // a second thread, which meets the running restart
  ASSERT_TRUE(WaitUntil([this] { return Count("Already Restarting Encoder") == 1; }));
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 0);
  held.Release();
  EXPECT_EQ(Restarts(), std::vector<int>({1}));
  EXPECT_EQ(Count("Already Restarting Encoder"), 1);
  // Nothing is left to run afterwards.
  for (int i = 0; i < 5; ++i) SystemControl();
  EXPECT_EQ(Restarts(), std::vector<int>({1}));
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 0);
}

TEST_F(EncoderShellTest, TwoRacingRestartThreadsRunOneSequence) {
  HeldRestarts held;
  std::thread a([] { RestartEncoderThreaded(1); });
  ASSERT_TRUE(WaitUntil([] { return EncoderInRestartLoop.load() == 1; }));
  std::thread b([] { RestartEncoderThreaded(1); });
  ASSERT_TRUE(WaitUntil([this] { return Count("Already Restarting Encoder") == 1; }));
  held.Release();
  b.join();
  a.join();
  EXPECT_EQ(Restarts().size(), 1u);
  EXPECT_EQ(Count("Already Restarting Encoder"), 1);
}

// A restart thread that still runs is not joined by the next launch: the
// main thread's timers would stop for its whole restart.
TEST_F(EncoderShellTest, NextLaunchDoesNotJoinARunningRestartThread) {
  HeldRestarts held;
  RestartEncoderAsync(1);
  ASSERT_TRUE(WaitUntil([] { return EncoderInRestartLoop.load() == 1; }));
  std::atomic<bool> launched{false};
  std::thread tick([&launched] {
    RestartEncoderAsync(1);
    launched = true;
  });
  const bool returnedWhileHeld = WaitUntil([&launched] { return launched.load(); });
  // The second thread meets the running restart.
  ASSERT_TRUE(WaitUntil([this] { return Count("Already Restarting Encoder") == 1; }));
  held.Release();
  tick.join();
  EXPECT_TRUE(returnedWhileHeld);
  EXPECT_EQ(Restarts(), std::vector<int>({1}));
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
  EXPECT_TRUE(Restarts().empty());
}

// A fast stop waits while the restart sequence runs and while capture is
// not running; the end of a restart settles it: the restarted stream is
// not ended by a stop that was waiting for it.
TEST_F(EncoderShellTest, FastStopWaitingIsClearedByTheRestartsEnd) {
  // While the restart sequence holds the pipeline, the supervisor only
  // refreshes the statistics.
  InRestart = 1;
  Encoder_Need_Stop_Fast = 1;
  for (int i = 0; i < 3; ++i) SystemControl();
  EXPECT_EQ(Encoder_Need_Stop_Fast.load(), 1);
  EXPECT_EQ(EncoderStopped.load(), 0);
  InRestart = 0;
  // No capture running: the stop stays asked for.
  pBroadcastData->isGrabbing = 0;
  EncoderStopped = 1;  // no recovery in this test
  for (int i = 0; i < 3; ++i) SystemControl();
  EXPECT_EQ(Encoder_Need_Stop_Fast.load(), 1);
  // A restart that ends before a tick finds capture running clears it.
  RestartEncoderThreaded(1);
  EXPECT_EQ(Encoder_Need_Stop_Fast.load(), 0);
  pBroadcastData->isGrabbing = 1;
  EncoderStopped = 0;
  EnableNetworkSend = 1;
  SystemControl();
  EXPECT_EQ(EncoderStopped.load(), 0);
  EXPECT_EQ(EnableNetworkSend.load(), 1);
  // A launch does not clear it: the thread's end does.
  HeldRestarts held;
  EnableNetworkSend = 0;
  Encoder_Need_Stop_Fast = 1;
  RestartEncoderAsync(1);
  ASSERT_TRUE(WaitUntil([] { return EncoderInRestartLoop.load() == 1; }));
  EXPECT_EQ(Encoder_Need_Stop_Fast.load(), 1);
  held.Release();
  JoinRestartThreads();
  EXPECT_EQ(Encoder_Need_Stop_Fast.load(), 0);
}

// The network paths of a restart whose opening meets a new buffer length,
// as a user's change arriving while the restart runs would.
class PathsMeetingANewBuffer : public FakePaths {
 public:
  int OpenSinglePath(const NetLayerTarget& target) override {
    // Between two latencies every bound allows: one added to a latency that
    // an earlier test left at its maximum would be no change.
    if (changes) SetBufferSize(GetBufferSize() > 1.5f ? 1.0f : 2.0f);
    return FakePaths::OpenSinglePath(target);
  }
  bool changes = true;
};

// A restart that finds the settings changed under it asks for one more; the
// thread's end, which drops the requests stored by others meanwhile, keeps
// that one: the codec is still built for the old settings.
TEST_F(EncoderShellTest, FollowUpRestartAskedByTheRestartItselfSurvivesItsEnd) {
  PathsMeetingANewBuffer paths;
  paths.multiPath = false;
  paths.encoder = &ControlNetLayerEncoder();
  FakeSendThread sender;
  SetRestartNetServices(&paths, &sender);
  DoNotCapturePlease = 1;  // the sequence runs whole without a capture
  EnableNetworkSend = 1;
  // A capture card that sets its own picture is not checked for a change
  // (an earlier test's capture start may have left one chosen).
  const int savedBlackMagic = isBlackMagicCapture;
  isBlackMagicCapture = 0;
  RestartEncoderThreaded(1);
  Net_Layer_Close();
  EXPECT_EQ(paths.singleOpens, 1);
  EXPECT_EQ(CountOccurrences(Log(), "WARNING: video settings change during restart!"), 1u) << Log();
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 1);
  EXPECT_EQ(RestartFollowUp.load(), 0);
  EXPECT_EQ(EncoderInRestartLoop.load(), 0);
  // A restart that meets no change leaves nothing asked for.
  Encoder_Need_Restart_Fast = 0;
  paths.changes = false;
  RestartEncoderThreaded(1);
  Net_Layer_Close();
  CloseCodec();
  SetRestartNetServices(nullptr, nullptr);
  Net_Layer_Connect(nullptr, nullptr, nullptr);
  isBlackMagicCapture = savedBlackMagic;
  EXPECT_EQ(CountOccurrences(Log(), "WARNING: video settings change during restart!"), 1u) << Log();
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 0);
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

// A delayed request with no capture start coming (a stream started again
// over the panel while capture runs, card capture) would hold every later
// stream command behind it: the supervisor carries it out.  One stored
// again on every bad frame (sync loss) is carried out once per growing
// wait, a start at once.  (Each promotion below is taken as its restart
// would take it.)
TEST_F(EncoderShellTest, DelayedRequestWithNoRestartComingIsCarriedOut) {
  SupervisorClock clock(0x40000000u);
  EnableNetworkSend = 1;
  int promoted = 0;
  auto tick = [&promoted] {
    PromoteDeferredRestart();
    if (const int reason = Encoder_Need_Restart_Fast.exchange(0)) {
      EXPECT_EQ(reason, Encoder_Need_Restart.load());
      Encoder_Need_Restart = 0;  // as the restart sequence does
      ++promoted;
    }
  };
  // {ms the clock moves on before the tick, promotions so far}: the waits
  // after sync-loss restarts are 5 s, then 10 s, then 20 s.
  struct Step {
    uint32_t advance;
    int promoted;
  } steps[] = {{0, 1}, {0, 1}, {4000, 1}, {1000, 2}, {5000, 2}, {4000, 2}, {1000, 3}, {19000, 3}, {1000, 4}};
  for (const Step& step : steps) {
    clock.Advance(step.advance);
    Encoder_Need_Restart = 8001;  // a bad frame
    tick();
    EXPECT_EQ(promoted, step.promoted) << "after " << step.advance << " ms";
  }
  // Nothing sent any more: the request waits, unpromoted.
  EnableNetworkSend = 0;
  Encoder_Need_Restart = 8001;
  clock.Advance(70000);
  tick();
  EXPECT_EQ(promoted, 4);
  EXPECT_EQ(Encoder_Need_Restart.load(), 8001);
  // A stream started from the panel (9002) is carried out at once, ahead
  // of the sync loss's wait, and the stream commands after it run.
  EnableNetworkSend = 1;
  Encoder_Need_Restart = 0;
  StopStream();
  CheckNeedUpdateIntenal();
  EXPECT_EQ(EnableNetworkSend.load(), 0);
  StartStream();
  CheckNeedUpdateIntenal();
  EXPECT_EQ(EnableNetworkSend.load(), 1);
  EXPECT_EQ(Encoder_Need_Restart.load(), 9002);
  tick();
  EXPECT_EQ(promoted, 5);
  EXPECT_EQ(IsEncoderRestarting(), 0);
  StopStream();
  CheckNeedUpdateIntenal();
  EXPECT_EQ(EnableNetworkSend.load(), 0);
  EXPECT_EQ(StopStreamCommand.load(), 0);
  // None while a restart runs or is asked for.
  Encoder_Need_Restart = 9002;
  EnableNetworkSend = 1;
  EncoderInRestartLoop = 1;
  tick();
  EncoderInRestartLoop = 0;
  EXPECT_EQ(promoted, 5);
  Encoder_Need_Restart = 0;
  EnableNetworkSend = 0;
}

// Through the supervisor: a deferred request while nothing is sent or
// recorded stays waiting (its restart would be refused); with a record
// file open the supervisor launches its restart.
TEST_F(EncoderShellTest, DelayedRequestWaitsWhileNothingIsSentOrRecorded) {
  SupervisorClock clock(0x60000000u);
  Encoder_Need_Restart = 8012;
  for (int i = 0; i < 3; ++i) SystemControl();
  EXPECT_TRUE(Restarts().empty());
  EXPECT_EQ(Log().find("Delayed encoder restart request"), std::string::npos);
  EXPECT_EQ(Encoder_Need_Restart.load(), 8012);
  // Recording: the request is carried out (its restart is stopped here,
  // where it would otherwise rebuild the pipeline, by a restart sequence
  // that runs already).
  FILE* record = tmpfile();
  ASSERT_NE(record, nullptr);
  fc = record;
  InRestart = 0;
  PromoteDeferredRestart();
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 8012);
  EXPECT_NE(Log().find("Delayed encoder restart request 8012 is carried out now"), std::string::npos);
  fc = nullptr;
  fclose(record);
  Encoder_Need_Restart_Fast = 0;
  Encoder_Need_Restart = 0;
}

TEST_F(EncoderShellTest, RecoveryOnlyWhenStatsOnAndNotStopped) {
  const int savedKind = useAVF;
  useAVF = 0;  // no grabber can be made: the recovery's tick ends there
  pBroadcastData->isGrabbing = 0;
  EnableAVStats = 0;
  SystemControl();
  EncoderStopped = 1;
  EnableAVStats = 1;
  SystemControl();
  EXPECT_EQ(Count("Source N/A"), 0);
  EncoderStopped = 0;
  // The gate compares the statistics clock with the last attempt: run
  // ticks until one attempt has been made (bounded).
  ASSERT_TRUE(WaitUntil([this] {
    SystemControl();
    return Count("Source N/A. Selected ANY/DEFAULT") > 0;
  }));
  // No grabber: the tick ends, no restart is launched.
  EXPECT_TRUE(Restarts().empty());
  useAVF = savedKind;
}

TEST_F(EncoderShellTest, RecoveryAttemptsAreAtLeast501msApart) {
  const int savedKind = useAVF;
  useAVF = 0;
  pBroadcastData->isGrabbing = 0;
  // Each attempt shows "No DV Device" on the panel; with LogLevel 2 every
  // panel line is logged.
  StartTxtOutput();
  const int savedLevel = LogLevel.load();
  LogLevel = 2;
  auto attemptsSoFar = [this] { return CountOccurrences(Log(), "No DV Device"); };
  // When each tick began, and the tick of each attempt.
  std::vector<std::chrono::steady_clock::time_point> ticks;
  std::vector<size_t> attempts;
  // Ticks as fast as they come (far more often than every 1/3 s) until
  // four attempts were made; the gate spaces them, whatever the speed.
  ASSERT_TRUE(WaitUntil([&] {
    ticks.push_back(std::chrono::steady_clock::now());
    const size_t before = attemptsSoFar();
    SystemControl();
    if (attemptsSoFar() > before) attempts.push_back(ticks.size() - 1);
    return attempts.size() >= 4;
  }));
  LogLevel = savedLevel;
  // The gate compares the statistics clock, which a tick reads as it ends:
  // an attempt's reference time lies between the starts of the tick before
  // it and of its own. Measured between those starts the spacing holds
  // however long a loaded machine stalls a tick. The first attempt's
  // reference may come from before this test.
  for (size_t i = 2; i < attempts.size(); ++i) {
    ASSERT_GE(attempts[i - 1], 1u);
    const auto apart =
        std::chrono::duration_cast<std::chrono::milliseconds>(ticks[attempts[i]] - ticks[attempts[i - 1] - 1]);
    EXPECT_GE(apart.count(), 499) << "attempt " << i;  // 501 ms on the millisecond clock
  }
  EXPECT_TRUE(Restarts().empty());
  useAVF = savedKind;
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
    LCD_EnableInfoUpdate = 1;
    CheckUpdateLCDInternal();  // nothing left from earlier tests
  }
};

TEST_F(FrontPanelTest, ShortLinesAreLengthenedAndOnlyTheLastOfATickShown) {
  const std::string before = ShownPanelLine(2);
  LCD_Print(2, "%s", "LIVE");
  EXPECT_EQ(ShownPanelLine(2), before);  // shown by the next status tick
  EXPECT_EQ(CheckUpdateLCDInternal(), 1);
  EXPECT_EQ(ShownPanelLine(2), "LIVE" + std::string(13, ' '));
  EXPECT_EQ(LastPanelLine(2), "LIVE" + std::string(13, ' '));

  LCD_Print(1, "first");
  LCD_Print(1, "second");
  EXPECT_EQ(CheckUpdateLCDInternal(), 1);
  EXPECT_EQ(ShownPanelLine(1).substr(0, 6), "second");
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
