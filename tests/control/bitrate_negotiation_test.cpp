#include "control/bitrate_negotiation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "control/control_settings.h"
#include "control_fixture.h"
#include "log_capture.h"
#include "netns_run.h"
#include "quiet_negotiation_host.h"
#include "restore_value.h"
#include "transport/bandwidth_test_client.h"
#include "transport/interface_scan.h"
#include "transport/net_layer.h"
#include "transport/redundancy_settings.h"
#include "transport/transport_settings.h"
#include "wait_until.h"

namespace {

std::string ResourceProfiles() { return std::string(KLV_TEST_SOURCE_DIR) + "/../../resources/oneclick.xml"; }

// The encoder as a run sees it, with a clock of its own: a sleep moves the
// clock on at once (by more than asked when `stretch` is set), so a run of
// many minutes takes moments. `onSleep` sees every sample.
class FakeHost : public QuietNegotiationHost {
 public:
  uint32_t NowMs() override { return now; }
  void Sleep(int ms) override {
    now += static_cast<uint32_t>(ms + stretch);
    ++sleeps;
    if (onSleep) onSleep(*this);
  }
  void WaitTick() override {
    now += 1;
    ++ticks;
    if (onTick) onTick(*this);
  }
  std::string ProfilePath() override { return profilePath; }
  void StopStream() override { ++streamStops; }
  void PauseEncoding() override {
    if (onPause) onPause(*this);
  }
  void StopStreamInternal() override {
    if (onStopStreamInternal) onStopStreamInternal();
  }
  void RestartEncoder() override {
    ++restarts;
    sleepsInPass.push_back(0);
  }
  void RestartForRepetition() override {
    ++restarts;
    cwndMinAtRestart.push_back(GetProfInt("MPUDP_CWND_MIN", -1));
  }
  float StatBitrate() override { return bitrate; }
  int EstimatedLatency() override { return latency; }
  bool IsHDTV() override { return hd; }
  void StopCapture() override { ++captureStops; }
  int BandwidthTest(const char* host, int, int, int, int) override {
    ++bandwidthTests;
    return NegotiationHost::BandwidthTest(host, TransportSettings.GetInt("MaxBitrate"),
                                          TransportSettings.GetInt("ABN_TIME") / 2, 2000,
                                          TransportSettings.GetInt("ABN_TIME") * 1000);
  }
  void SelectVisualSettings(int delay, int motion, int kbps, float) override {
    chosen.push_back({delay, motion, kbps});
  }

  uint32_t now = 1000000;
  int stretch = 0;
  int sleeps = 0;
  int restarts = 0;
  int streamStops = 0;
  int captureStops = 0;
  int bandwidthTests = 0;
  float bitrate = 2000;
  int latency = 100;
  bool hd = false;
  std::string profilePath = ResourceProfiles();
  std::function<void(FakeHost&)> onSleep;
  std::function<void(FakeHost&)> onTick;
  std::function<void(FakeHost&)> onPause;
  std::atomic<int> ticks{0};
  std::function<void()> onStopStreamInternal;
  std::vector<int> sleepsInPass;
  std::vector<int> cwndMinAtRestart;
  struct Choice {
    int delay, motion, kbps;
  };
  std::vector<Choice> chosen;
};

class NegotiationTest : public ControlTest {
 protected:
  // The target and the engine settings a run remembers, to tell restored
  // from kept.
  static void StoreSettingsBeforeTheRun() {
    SetProfInt("TargetBitrate", 1500);
    SetProfInt("MPUDP_CWND", 222);
    SetProfInt("MPUDP_CWND_MIN", 7);
    SetProfInt("MPUDP_CWND_MAX", 77);
    SetProfInt("MPUDP_ACK_TO", 1111);
    SetProfInt("MPUDP_SND_TO", 2222);
  }

  void SetUp() override {
    ControlTest::SetUp();
    SetNegotiationHost(&host_);
    ABN_STOP = 0;
    ABN_WAS_TESTED = 0;
    SetProfInt("UseMPUDP", 1);
    SetProfStr("NetworkModeInfo", "LAN");
    SetProfInt("MaxBitrate", 4000);
    SetProfInt("ABN_TIME", 60);
    StoreSettingsBeforeTheRun();
    SetProfInt("ManualTOVR", 0);
    host_.onSleep = [](FakeHost& h) {
      if (!h.sleepsInPass.empty()) ++h.sleepsInPass.back();
    };
  }
  void TearDown() override {
    WaitABNThread();
    SetNegotiationHost(nullptr);
    ABN_STOP = 0;
    ControlTest::TearDown();
  }
  static std::string Str(const char* key) {
    char text[512];
    return GetProfStr(key, text, "");
  }

  FakeHost host_;
};

// "MaxBitrate" is stored as typed: with an HD input (no 5000 kbit/s cap) a
// huge one neither overflows nor lowers the passes' minimum bitrate below
// the profile's.
TEST_F(NegotiationTest, AHugeMaximumBitrateKeepsTheProfilesMinimum) {
  host_.hd = true;
  SetProfInt("MaxBitrate", INT_MAX);
  LogCapture log;
  ABN_THREAD(4);
  const std::string text = log.Stop();
  EXPECT_NE(text.find("TEST ABN SETTING: 9 10 min_bitrate=1000 max_latency=1500"), std::string::npos) << text;
}

// Numbers in the profile file beyond what their fields hold: a value too
// long to read is taken as absent (its default), and a range or a latency
// beyond an int neither overflows nor wraps the pass count.
TEST_F(NegotiationTest, ProfileNumbersBeyondTheirFieldsAreTakenSafely) {
  const std::string path = settings_.File("profiles.xml");
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fprintf(file,
               "<oneclick>\n"
               "<latency_5 start=\"9\" end=\"10\" min_bitrate=\"%s1000\" max_latency=\"2147483647\"/>\n"
               "<latency_6 start=\"11\" end=\"2147483647\" min_bitrate=\"1\" max_latency=\"1\"/>\n"
               "<latency_7 start=\"13\" end=\"99999999999\" min_bitrate=\"1\" max_latency=\"1\"/>\n"
               "<pass_9 VBR=\"1000\" CWND=\"125\" ACK=\"400\" CWND_MIN=\"10\" CWND_MAX=\"125\" SND_TO=\"2500\"/>\n"
               "</oneclick>\n",
               std::string(70, '0').c_str());
  std::fclose(file);
  host_.profilePath = path;
  LogCapture log;
  EXPECT_EQ(ABN_THREAD(4), 1);
  const std::string text = log.Stop();
  EXPECT_NE(text.find("TEST ABN SETTING: 9 10 min_bitrate=0 max_latency=2147483647"), std::string::npos) << text;
  // Profile 5's two passes and profile 6's within the passes a run takes
  // (11..999); profile 7's end is no int.
  EXPECT_EQ(ABN_PASS_TOTAL.load(), 2 + (999 - 11 + 1));
}

TEST(NegotiationTables, ProfilesDefaultsAndWindow) {
  const int firstProfile[][2] = {{0, 0}, {2, 2}, {3, 2}, {4, 5}, {5, 0}, {6, 0}, {7, 7}, {8, 0}, {12, 0}};
  for (const auto& c : firstProfile) EXPECT_EQ(ABNFirstProfile(c[0]), c[1]) << c[0];
  const int defaults[][3] = {{0, 4, 400}, {1, 1, 100}, {2, 2, 150}, {6, 2, 150}, {7, 0, 0}, {8, 4, -1}, {30, 4, -1}};
  for (const auto& c : defaults) {
    int rttx = 0, jitter2 = 0;
    ABNProfileDefaults(c[0], &rttx, &jitter2);
    EXPECT_EQ(rttx, c[1]) << c[0];
    EXPECT_EQ(jitter2, c[2]) << c[0];
  }
  const int window[][2] = {{1, 2}, {2, 2}, {5, 5}, {60, 60}, {100, 60}, {-3, 2}};
  for (const auto& c : window) EXPECT_EQ(ABNWindowLength(c[0]), c[1]) << c[0];
}

// Type 4 starts with profile 5 of the delivered file; a pass whose latency
// and bitrate fit succeeds at its end: its buffer becomes "ABN_VBR", its
// engine settings stay, the averaged bitrate becomes the target.
TEST_F(NegotiationTest, TypeFourSucceedsOnProfileFive) {
  int statusSeen = 0;
  host_.onSleep = [&](FakeHost&) { statusSeen = ABN_STATUS.load(); };
  LogCapture log;
  EXPECT_EQ(ABN_THREAD(4), 1);
  const std::string text = log.Stop();
  EXPECT_EQ(statusSeen, 41);
  EXPECT_NE(text.find("TEST ABN SETTING: 9 10 min_bitrate=1000 max_latency=1500"), std::string::npos) << text;
  EXPECT_EQ(text.find("TEST ABN SETTING: 1 2"), std::string::npos);
  EXPECT_EQ(host_.restarts, 1);  // the first pass (pass 9) succeeded
  // Pass 9: 1000 ms buffer, no jitter reserve from the profile (2, 150),
  // so no latency adjustment.
  EXPECT_EQ(Str("ABN_VBR"), "1.00");
  EXPECT_EQ(GetProfInt("MPUDP_CWND", 0), 125);
  EXPECT_EQ(GetProfInt("MPUDP_ACK_TO", 0), 400);
  EXPECT_EQ(GetProfInt("ManualTOVR", 0), 1);
  EXPECT_EQ(GetProfInt("TargetBitrate", 0), 2000);
  EXPECT_EQ(ABN_STATUS.load(), 0);
  EXPECT_EQ(ABN_IN_POROGRESS.load(), 0);
  EXPECT_EQ(host_.captureStops, 0);
  EXPECT_EQ(ABN_PASS_TOTAL.load(), 6);  // profiles 5, 6 and 7, two passes each
}

// A cancel puts the engine settings back and stops capture.
TEST_F(NegotiationTest, CancelRestoresTheEngineSettings) {
  host_.latency = 5000;  // no pass can succeed
  host_.onSleep = [](FakeHost& h) {
    if (h.sleeps == 3) ABN_STOP = 2;
  };
  LogCapture log;
  EXPECT_EQ(ABN_THREAD(4), 0);
  const std::string text = log.Stop();
  EXPECT_NE(text.find("- ABN CANCEL, restoring TOVR SETTINGS"), std::string::npos);
  EXPECT_NE(text.find("== ABN, RESTORING TOVR SETTINGS"), std::string::npos);
  EXPECT_EQ(GetProfInt("MPUDP_CWND", 0), 222);
  EXPECT_EQ(GetProfInt("MPUDP_CWND_MIN", 0), 7);
  EXPECT_EQ(GetProfInt("MPUDP_CWND_MAX", 0), 77);
  EXPECT_EQ(GetProfInt("MPUDP_ACK_TO", 0), 1111);
  EXPECT_EQ(GetProfInt("MPUDP_SND_TO", 0), 2222);
  EXPECT_EQ(GetProfInt("ManualTOVR", -1), 0);
  EXPECT_EQ(Str("ABN_VBR"), "0.00");
  EXPECT_EQ(GetProfInt("TargetBitrate", 0), 1500);
  EXPECT_EQ(host_.captureStops, 1);
  EXPECT_EQ(ABN_STOP.load(), 0);
}

// The moving windows hold at least 2 and at most 60 samples. A pass of 60
// seconds takes 60 samples: all 0 but the 59th, 6000.
TEST_F(NegotiationTest, WindowLengthDecidesTheAverage) {
  struct Case {
    int abnAvg;
    int bitrate;
  };
  const Case cases[] = {{1, 3000}, {2, 3000}, {5, 1200}, {60, 100}, {100, 100}};
  for (const Case& c : cases) {
    SetProfInt("ABN_AVG", c.abnAvg);
    host_.sleeps = 0;
    host_.onSleep = [](FakeHost& h) { h.bitrate = h.sleeps == 59 ? 6000.0f : 0.0f; };
    LogCapture log;
    EXPECT_EQ(ABN_THREAD(0), 1);
    const std::string text = log.Stop();
    EXPECT_EQ(host_.sleeps, 60) << c.abnAvg;
    EXPECT_NE(text.find("ABN tested bitrate " + std::to_string(c.bitrate)), std::string::npos) << c.abnAvg;
  }
}

// A sleep that lasts longer than its second does not stretch the pass: the
// pass ends when the clock says its time is up.
TEST_F(NegotiationTest, PassesEndByTheClock) {
  SetProfInt("ABN_TIME", 10);
  host_.stretch = 1500;  // every "second" lasts 2.5 s
  const uint32_t start = host_.now;
  EXPECT_EQ(ABN_THREAD(0), 1);
  EXPECT_EQ(host_.sleeps, 4);  // samples at 10, 7.5, 5 and 2.5 s left
  EXPECT_LE(host_.now - start, 10000u + 2500u + 100u);
}

// The clock can pass a pass's finish time between two checks (a sample
// that lasts longer than its second, a restart inside the pass): the pass
// ends at that check, and the time left never shows more than the pass
// holds. The clock's wrap at 2^32 ms inside a pass changes nothing. A pass
// that misses its end is stopped after 50 samples, so a fault ends the test.
TEST_F(NegotiationTest, PassesEndWhenTheClockHasPassedTheirEnd) {
  SetProfInt("ABN_TIME", 10);
  struct Case {
    uint32_t start;
    int stretch;  // ms each one-second sleep lasts longer
    int samples;
  } cases[] = {
      {1000000u, 2000, 4},           // 10, 7, 4, 1 s left, then 2 s past
      {1000000u, 2999, 3},           // 10, 6.001, 2.002 s left, then 1.997 s past
      {1000000u, 100000, 1},         // 10 s left, then 91 s past
      {0xFFFFFFFFu - 4000u, 2000, 4},  // the same across the wrap
      {0xFFFFFFFFu - 4000u, 100000, 1},
  };
  for (const Case& c : cases) {
    host_.now = c.start;
    host_.stretch = c.stretch;
    host_.sleeps = 0;
    int mostShown = 0;
    host_.onSleep = [&mostShown](FakeHost& h) {
      mostShown = std::max(mostShown, ABN_TIME_LEFT.load());
      if (h.sleeps >= 50) ABN_STOP = 1;
    };
    EXPECT_EQ(ABN_THREAD(0), 1) << c.stretch;
    EXPECT_EQ(host_.sleeps, c.samples) << c.start << " " << c.stretch;
    EXPECT_LE(mostShown, 10) << c.start << " " << c.stretch;
    ABN_STOP = 0;
  }
}

// "ABN_TIME" is stored as typed; a pass takes it within 1 s..1 day, so its
// milliseconds stay in range.
TEST_F(NegotiationTest, StoredPassLengthIsTakenWithinADay) {
  struct Case {
    int stored;
    int firstShown;
  } cases[] = {{-5, 1}, {0, 1}, {1, 1}, {60, 60}, {86400, 86400}, {86401, 86400}, {INT_MAX, 86400}};
  for (const Case& c : cases) {
    SetProfInt("ABN_TIME", c.stored);
    host_.sleeps = 0;
    int firstShown = -1;
    host_.onSleep = [&firstShown](FakeHost& h) {
      if (firstShown < 0) firstShown = ABN_TIME_LEFT.load();
      if (h.sleeps >= 5) ABN_STOP = 1;
    };
    LogCapture log;
    EXPECT_EQ(ABN_THREAD(0), 1) << c.stored;
    const bool logged =
        log.Stop().find("ABN_TIME=" + std::to_string(c.stored) + " is outside 1..86400") != std::string::npos;
    EXPECT_EQ(firstShown, c.firstShown) << c.stored;
    EXPECT_EQ(logged, c.stored != c.firstShown) << c.stored;
    ABN_STOP = 0;
  }
}

// High delay for L + 1 seconds in a row ends a pass early: with a 1.0 s
// buffer (pass 9) and "fast_abn" 3, L = 5.
TEST_F(NegotiationTest, FastExitAfterLPlusOneBadSeconds) {
  SetProfInt("fast_abn", 3);
  host_.latency = 3000;  // above profile 5's 1500 ms
  LogCapture log;
  EXPECT_EQ(ABN_THREAD(4), 1);
  const std::string text = log.Stop();
  EXPECT_NE(text.find("fast_abn ENABLED, seconds=5"), std::string::npos);
  EXPECT_NE(text.find("fast_abn quick exit, high delay for 6 seconds"), std::string::npos);
  ASSERT_GE(host_.sleepsInPass.size(), 2u);
  EXPECT_EQ(host_.sleepsInPass[0], 6);
  EXPECT_NE(text.find("---- CANNOT FIND 1.5 SEC DELAY"), std::string::npos);
  // Profile 7's passes (4000 ms) fit 3000 ms.
  EXPECT_NE(text.find("LESS THEN 4.0 SECONDS FOUND!"), std::string::npos);
}

// ABN_STOP 3 ends the pass at once and starts the next one.
TEST_F(NegotiationTest, StopThreeSkipsAPass) {
  host_.onSleep = [](FakeHost& h) {
    if (!h.sleepsInPass.empty()) ++h.sleepsInPass.back();
    if (h.sleeps == 3) ABN_STOP = 3;
  };
  LogCapture log;
  EXPECT_EQ(ABN_THREAD(4), 1);
  const std::string text = log.Stop();
  EXPECT_EQ(CountOccurrences(text, "- Skipping PASS #PASS"), 1u);
  ASSERT_EQ(host_.sleepsInPass.size(), 2u);
  EXPECT_EQ(host_.sleepsInPass[0], 3);
  EXPECT_EQ(host_.sleepsInPass[1], 60);
  EXPECT_EQ(ABN_PASS_CURRENT.load(), 2);
  EXPECT_EQ(GetProfInt("MPUDP_CWND", 0), 150);  // pass 10's
}

// In single-path mode a decoder on this machine is no path to measure: no
// test traffic, and the previous target stays.
TEST_F(NegotiationTest, LoopbackDecoderKeepsTheTarget) {
  SetProfInt("UseMPUDP", 0);
  SetProfStr("DecoderIP", "127.0.0.1");
  LogCapture log;
  EXPECT_EQ(ABN_THREAD(2), 1);
  const std::string text = log.Stop();
  EXPECT_EQ(host_.bandwidthTests, 0);
  EXPECT_NE(text.find("ABN failed, bitrate is kept at 1500"), std::string::npos);
  EXPECT_EQ(GetProfInt("TargetBitrate", 0), 1500);
  EXPECT_EQ(Str("ABN_VBR"), "0.8");
  EXPECT_EQ(ABN_WAS_TESTED.load(), 1);
}

// A second start while a run is active is refused with its line and starts
// nothing.
TEST_F(NegotiationTest, SecondStartIsRefused) {
  std::mutex lock;
  std::condition_variable wake;
  bool release = false;
  std::atomic<int> inPass{0};
  host_.onSleep = [&](FakeHost&) {
    inPass = 1;
    std::unique_lock<std::mutex> hold(lock);
    wake.wait(hold, [&] { return release; });
  };
  LogCapture log;
  StartABN(0);
  ASSERT_TRUE(WaitUntil([&] { return inPass.load() == 1; }));
  StartABN(0);
  TestABN_Stream(0);
  {
    std::lock_guard<std::mutex> hold(lock);
    release = true;
    ABN_STOP = 2;
  }
  wake.notify_all();
  WaitABNThread();
  const std::string text = log.Stop();
  EXPECT_EQ(CountOccurrences(text, "------ ABN IS RUNNING ALREADY !-------------------------"), 2u);
  EXPECT_EQ(host_.restarts, 1);
  EXPECT_EQ(ABN_STATUS.load(), 0);
}

// A successful run started for the stream chooses the visual settings and
// schedules the stream start.
TEST_F(NegotiationTest, StreamRunChoosesVisualSettings) {
  TestABN_Stream(3);
  WaitABNThread();
  ASSERT_EQ(host_.chosen.size(), 1u);
  EXPECT_EQ(host_.chosen[0].delay, 0);
  EXPECT_EQ(host_.chosen[0].motion, 1);
  EXPECT_EQ(host_.chosen[0].kbps, 2000);
  EXPECT_EQ(Encoder_Need_Restart.load(), 9002);
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 1);
  EXPECT_EQ(EnableNetworkSend.load(), 1);
  EXPECT_EQ(ABN_IN_POROGRESS.load(), 0);
}

// A run waiting for scheduled commands before its start holds no lock a
// restart needs: a restart asked for meanwhile clears encoding under vstack
// and goes ahead, and the run gives up its start, since the commands it
// waits for are not carried out until the restart is done.
TEST_F(NegotiationTest, RestartAskedForWhileARunWaitsEndsTheWait) {
  struct Case {
    const char* word;
    std::atomic<int>* flag;
  };
  const Case cases[] = {{"Encoder_Need_Restart", &Encoder_Need_Restart},
                        {"Encoder_Need_Restart_Fast", &Encoder_Need_Restart_Fast},
                        {"InRestart", &InRestart}};
  for (const Case& c : cases) {
    ResetControlWords();
    StartStreamCommand = 1;
    host_.ticks = 0;
    host_.restarts = 0;
    host_.onTick = [](FakeHost&) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    LogCapture log;
    auto run = std::async(std::launch::async, [] { return ABN_THREAD(4); });
    const bool waiting = WaitUntil([this] { return host_.ticks.load() >= 3; });
    // The restart thread: its request, then encoding cleared under vstack.
    auto restart = std::async(std::launch::async, [&c] {
      c.flag->store(1);
      CriticalSectionLock hold(&vstack);
      EnableEncoding = 0;
    });
    const bool restarted = restart.wait_for(kGenerousWait) == std::future_status::ready;
    const bool ended = restarted && run.wait_for(kGenerousWait) == std::future_status::ready;
    if (!restarted || !ended) {
      // Lets a run stuck in its wait go on, so that the test ends.
      StartStreamCommand = 0;
      ABN_STOP = 2;
    }
    const int result = run.get();
    restart.wait();
    const std::string text = log.Stop();
    EXPECT_TRUE(waiting) << c.word;
    EXPECT_TRUE(restarted) << c.word;
    EXPECT_TRUE(ended) << c.word;
    EXPECT_EQ(result, 0) << c.word;
    EXPECT_EQ(host_.restarts, 0) << c.word;  // no pass was started
    EXPECT_EQ(ABN_STATUS.load(), 0) << c.word;
    EXPECT_EQ(ABN_IN_POROGRESS.load(), 0) << c.word;
    EXPECT_NE(text.find("------ Encoder restarting Please wait-------------------------"), std::string::npos)
        << c.word;
    host_.onTick = nullptr;
    if (!restarted || !ended) break;  // one long wait tells enough
  }
}

// A profile's pass range is taken within 0..999 (a cut is logged with the
// file's values), and a cancel or an accept ends the run even among passes
// the file does not hold, which take no time at all.
TEST_F(NegotiationTest, ProfilePassRangeIsBoundedAndStopsOnRequest) {
  struct Case {
    const char* start;
    const char* end;
    int stopWord;  // set as the pass numbered stopAt begins; 0 none
    int stopAt;
    int result;
    int passes;  // counted, with the run without a profile that follows profile 5
    bool cut;
  };
  const Case cases[] = {
      {"0", "2000000000", 2, 5, 0, 5, true},  // a cancel
      {"0", "2000000000", 1, 5, 1, 5, true},  // an accept
      {"0", "2000000000", 0, 0, 1, 1000 + 1, true},
      {"-7", "3", 0, 0, 1, 4 + 1, true},
      {"3", "5", 0, 0, 1, 3 + 1, false},
  };
  const std::string path = settings_.File("wide.xml");
  for (const Case& c : cases) {
    const std::string what = std::string(c.start) + ".." + c.end + " stop " + std::to_string(c.stopWord);
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fprintf(file,
                 "<oneclick>\n<latency_5 start=\"%s\" end=\"%s\" min_bitrate=\"1000\" max_latency=\"1500\"/>\n"
                 "</oneclick>\n",
                 c.start, c.end);
    std::fclose(file);
    host_.profilePath = path;
    ABN_PASS_CURRENT = 0;  // the run's first pause comes before its own reset
    host_.onPause = [&c](FakeHost&) {
      if (c.stopWord != 0 && ABN_PASS_CURRENT.load() == c.stopAt) ABN_STOP = c.stopWord;
      // Far past any bound: ends a run that would go on for hours.
      if (ABN_PASS_CURRENT.load() > 5000) throw std::runtime_error("the pass range is not bounded");
    };
    LogCapture log;
    ::testing::internal::CaptureStdout();
    int result = -1;
    try {
      result = ABN_THREAD(4);
    } catch (const std::runtime_error& e) {
      ADD_FAILURE() << what << ": " << e.what();
      ABN_STATUS = 0;
      ABN_IN_POROGRESS = 0;
    }
    ::testing::internal::GetCapturedStdout();
    const std::string text = log.Stop();
    EXPECT_EQ(result, c.result) << what;
    EXPECT_EQ(ABN_PASS_CURRENT.load(), c.passes) << what;
    const std::string line = std::string("ABN: latency_5 passes ") + c.start + ".." + c.end + " are outside 0..999";
    EXPECT_EQ(text.find(line) != std::string::npos, c.cut) << what;
    EXPECT_EQ(ABN_STOP.load(), 0) << what;
    host_.onPause = nullptr;
    ABN_STOP = 0;
  }
}

// The run's end recomputes the geometry a restart thread recomputes under
// critvidio, and takes critvidio for it too (ThreadSanitizer reports the
// race otherwise).
TEST_F(NegotiationTest, RunEndRecomputesTheGeometryUnderTheVideoLock) {
  NegotiationHost encoder;
  std::thread runEnd([&encoder] { encoder.UpdateVideoRes(); });
  {
    CriticalSectionLock hold(&critvidio);
    UpdateVideoRes();
  }
  runEnd.join();
  EXPECT_EQ(VideoResW, 720);
  EXPECT_EQ(VideoResH, 480);
}

// The run applies "SDOnly" to the stored "downconvert" for its passes; the
// user's stored value is put back at its end, since the next restart's
// model set-up reads it.
TEST_F(NegotiationTest, StoredDownconvertIsTheUsersAfterARun) {
  struct EncoderDownconvert : FakeHost {
    void ApplyDownconvert(int sdOnly) override { NegotiationHost::ApplyDownconvert(sdOnly); }
  };
  struct Case {
    int stored;
    int sdOnly;
  };
  const Case cases[] = {{0, 1}, {1, 0}};
  for (const Case& c : cases) {
    EncoderDownconvert host;
    SetNegotiationHost(&host);
    SetProfInt("downconvert", c.stored);
    downconvert = c.stored;
    SetProfInt("SDOnly", c.sdOnly);
    int storedInPass = -1;
    host.onSleep = [&storedInPass](FakeHost&) { storedInPass = GetProfInt("downconvert", -1); };
    EXPECT_EQ(ABN_THREAD(0), 1) << c.stored;
    EXPECT_EQ(storedInPass, c.sdOnly) << c.stored;
    EXPECT_EQ(GetProfInt("downconvert", -1), c.stored) << c.stored;
    EXPECT_EQ(downconvert, c.stored) << c.stored;
  }
  SetNegotiationHost(&host_);
  downconvert = 0;
}

// ---------------------------------------------------------------------------
// The network test against a fake flow table.
// ---------------------------------------------------------------------------
class NetworkTestRun : public NegotiationTest {
 protected:
  void SetUp() override {
    NegotiationTest::SetUp();
    ClearRows();
    std::strcpy(int_stats_name[0], "eth0");
    std::strcpy(int_stats_name[3], "wlan0");
  }
  void TearDown() override {
    ClearRows();
    NegotiationTest::TearDown();
  }
  static void ClearRows() {
    for (int row = 0; row < MPUDP_STATS_ROWS; ++row) {
      int_stats_name[row][0] = 0;
      int_stats_rtt_avg[row] = 0;
    }
  }
};

TEST_F(NetworkTestRun, StageOneSetsTimeOutWindowAndStatus) {
  struct Case {
    int rtt;
    int ack;
    int window;
  };
  const Case cases[] = {{100, 150, 41}, {500, 650, 178}};
  for (const Case& c : cases) {
    SetProfInt("MaxBitrate", 3000);
    int_stats_rtt_avg[0] = c.rtt;
    int_stats_rtt_avg[3] = c.rtt + 40;  // the smallest row counts
    host_.cwndMinAtRestart.clear();
    std::vector<int> status;
    host_.onSleep = [&](FakeHost&) { status.push_back(ABN_STATUS.load()); };
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(NetworkTest(), 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("====ADJUSTED min_rtt= " + std::to_string(c.ack) + "\n"), std::string::npos) << c.rtt;
    EXPECT_NE(out.find("====suggested_cwnd = " + std::to_string(c.window) + "\n"), std::string::npos) << c.rtt;
    ASSERT_GE(host_.cwndMinAtRestart.size(), 2u);
    EXPECT_EQ(host_.cwndMinAtRestart[1], c.window);  // the first throughput repetition
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status[1], 10000 + c.rtt);  // stage 1, the first counted sample
    EXPECT_EQ(ABN_STATUS.load(), 0);
    EXPECT_GE(GetProfInt("MPUDP_SND_TO", 0), 1000);
  }
}

// The first throughput repetition takes the big-increase branch (the round
// trip stays far below the planned one), so its new target is the best; the
// second measures less and ends the stage with that best.
TEST_F(NetworkTestRun, StageTwoKeepsTheBestTarget) {
  SetProfInt("MaxBitrate", 3000);
  int_stats_rtt_avg[0] = 100;
  host_.onSleep = [](FakeHost& h) { h.bitrate = h.restarts >= 3 ? 1000.0f : 2000.0f; };
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(NetworkTest(), 1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("====ATTENTION BIG INCREASE!: old_min_rtt = 150 min_rtt = 100"), std::string::npos);
  // W(2000, 100) = (2000 x 128 / 1392) x 100 / 1000 = 18.
  EXPECT_NE(out.find("STAGE#2====suggested_cwnd=18,min_rtt=100, suggested_bitrate=2000"), std::string::npos) << out;
}

// The throughput stage's round trip goes on from the first stage's mean:
// 11 samples of 100 ms, then 84 of 400 ms give 365, not 400.
TEST_F(NetworkTestRun, ThroughputRoundTripContinuesTheFirstStagesMean) {
  SetProfInt("MaxBitrate", 3000);
  int_stats_rtt_avg[0] = 100;
  host_.onSleep = [](FakeHost& h) {
    if (h.restarts >= 2) int_stats_rtt_avg[0] = 400;
  };
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(NetworkTest(), 1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("====high b/w min_rtt (ignored!)= 365\n"), std::string::npos) << out;
}

// The engine's final window is multiplied by the confirmation's consistent
// rows (under three times the smallest round trip met up to them): x3 from
// six, x2 from two, else x1.
TEST_F(NetworkTestRun, ConsistentRowsWidenTheFinalWindow) {
  struct Case {
    std::vector<int> rtts;  // rows 0, 1, 2, ...
    int consistent;
    int factor;
  };
  const Case cases[] = {
      {{100}, 1, 1},
      {{100, 290}, 2, 2},
      {{100, 300}, 1, 1},  // 300 is not under 3 x 100
      {{300, 100}, 2, 2},  // the slow row came first
      {{100, 110, 120, 130, 140}, 5, 2},
      {{100, 110, 120, 130, 140, 150}, 6, 3},
  };
  for (const Case& c : cases) {
    ClearRows();
    for (size_t row = 0; row < c.rtts.size(); ++row) {
      std::snprintf(int_stats_name[row], sizeof int_stats_name[row], "eth%zu", row);
      int_stats_rtt_avg[row] = c.rtts[row];
    }
    SetProfInt("MaxBitrate", 3000);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(NetworkTest(), 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("int_count=" + std::to_string(c.consistent) + "\n"), std::string::npos) << c.consistent;
    const int window = GetProfInt("MPUDP_CWND_MIN", 0);
    EXPECT_GE(window, 5);
    EXPECT_EQ(GetProfInt("MPUDP_CWND_MAX", 0), window);
    EXPECT_EQ(GetProfInt("MPUDP_CWND", 0), c.factor * window) << c.consistent;
  }
}

// A test that measures nothing fails and puts the remembered settings back,
// rather than writing a window and a bitrate of nothing; a path lost in the
// confirmation stage alone keeps the throughput stage's round trip (150 ms
// here: 100 ms measured, planned as 100 + 50) rather than the 50 ms of none.
TEST_F(NetworkTestRun, TestThatMeasuresNothingFailsAndKeepsTheSettings) {
  struct Case {
    const char* what;
    bool answers;           // the decoder answers in the round-trip stage
    bool lostInStageThree;  // and then no more
    float sentKbps;         // what the encoder sends
    int result;
    const char* logged;
    int ackTo, sendTo, targetKbps;
  };
  const Case cases[] = {
      {"the decoder never answers", false, false, 2000, 0, "measured no round trip", 1111, 2222, 1500},
      {"the encoder sends nothing", true, false, 0, 0, "measured no bitrate", 1111, 2222, 1500},
      {"the path is lost in the confirmation", true, true, 2000, 1, nullptr, 150, 1000, 2000},
  };
  for (const Case& c : cases) {
    StoreSettingsBeforeTheRun();
    int_stats_rtt_avg[0] = c.answers ? 100 : 0;
    host_.bitrate = c.sentKbps;
    host_.onSleep = [&c](FakeHost&) {
      if (c.lostInStageThree && ABN_STATUS.load() >= 30000) int_stats_rtt_avg[0] = 0;
    };
    LogCapture log;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(NetworkTest(), c.result) << c.what;
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string text = log.Stop();
    EXPECT_EQ(CountOccurrences(text, "ABN failed"), c.logged ? 1u : 0u) << c.what << "\n" << text;
    if (c.logged) {
      EXPECT_NE(text.find(c.logged), std::string::npos) << c.what << "\n" << text;
    }
    EXPECT_EQ(GetProfInt("MPUDP_ACK_TO", -1), c.ackTo) << c.what << "\n" << out;
    EXPECT_EQ(GetProfInt("MPUDP_SND_TO", -1), c.sendTo) << c.what;
    EXPECT_EQ(GetProfInt("TargetBitrate", -1), c.targetKbps) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(GetProfInt("MPUDP_CWND", -1), 222) << c.what;
      EXPECT_EQ(GetProfInt("MPUDP_CWND_MIN", -1), 7) << c.what;
      EXPECT_EQ(GetProfInt("MPUDP_CWND_MAX", -1), 77) << c.what;
    }
    EXPECT_EQ(ABN_STATUS.load(), 0) << c.what;
    EXPECT_EQ(ABN_IN_POROGRESS.load(), 0) << c.what;
  }
}

// Runs the network test on a thread of its own and waits for it a generous
// while: a run that never ends fails the test program rather than hanging
// it (its thread cannot be stopped, so the program ends there).
int NetworkTestThatEnds() {
  std::atomic<bool> ended{false};
  int result = -1;
  std::thread run([&] {
    result = NetworkTest();
    ended = true;
  });
  if (!WaitUntil([&] { return ended.load(); })) {
    ADD_FAILURE() << "the network test never ended";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  run.join();
  return result;
}

// "NetworkTestMaxMs" is read as stored: a delay the dialog would never
// give, up to one beyond an int, is held to the dialog's range, so the
// redundancy search ends and the test leaves its status cleared.
TEST_F(NetworkTestRun, StoredTargetDelayOutsideTheDialogsRange) {
  struct Case {
    const char* stored;
    const char* vbr;  // the buffer chosen, seconds
  };
  const Case cases[] = {
      {"2147483647", "4.00"},
      {"99999999999999999999", "4.00"},  // reads as the largest int
      {"-2147483648", "0.20"},
  };
  for (const Case& c : cases) {
    SetProfStr("NetworkTestMaxMs", c.stored);
    int_stats_rtt_avg[0] = 100;
    ::testing::internal::CaptureStdout();
    const int result = NetworkTestThatEnds();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 1) << c.stored;
    EXPECT_EQ(ABN_STATUS.load(), 0) << c.stored;
    EXPECT_EQ(ABN_IN_POROGRESS.load(), 0) << c.stored;
    EXPECT_EQ(Str("ABN_VBR"), c.vbr) << c.stored;
  }
}

// A single-path stream may still be open when the test starts: the test
// stores the multi-path switch as a setting only, for the next opening to
// load, and the open layer keeps its own.
TEST_F(NetworkTestRun, MultiPathSwitchWaitsForTheNextOpening) {
  RestoreValue<int> keepMultiPath(UseMPUDP);
  SetProfInt("UseMPUDP", 0);
  UseMPUDP = 0;
  int_stats_rtt_avg[0] = 100;
  std::vector<int> live;
  host_.onSleep = [&](FakeHost&) { live.push_back(UseMPUDP); };
  host_.onStopStreamInternal = [&] { live.push_back(UseMPUDP); };
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(NetworkTest(), 1);
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(live.empty());
  EXPECT_EQ(std::count(live.begin(), live.end(), 0), static_cast<long>(live.size()));
  EXPECT_EQ(UseMPUDP, 0);
  EXPECT_EQ(GetProfInt("UseMPUDP", -1), 1);
}

// The redundancy search rewrites the reserves the multi-path send path and
// the metadata read: the test stops its stream first, so the stream ends
// with the reserves it opened with.
TEST_F(NetworkTestRun, StreamStopsBeforeTheReservesAreChosen) {
  RestoreValue<int> keepRttX(JITTER_RTT_X);
  RestoreValue<int> keepPercent(JITTER2_PERCENT);
  RestoreValue<int> keepReserve1(decoder_MIN_JITTER1);
  RestoreValue<int> keepReserve2(decoder_MIN_JITTER2);
  // Values no search chooses (its percentages are tens).
  JITTER_RTT_X = 5;
  JITTER2_PERCENT = 205;
  decoder_MIN_JITTER1 = 12345;
  decoder_MIN_JITTER2 = 6789;
  int_stats_rtt_avg[0] = 100;
  struct Reserves {
    int rttX, percent, first, second;
  };
  std::vector<Reserves> atStops;
  host_.onStopStreamInternal = [&] {
    atStops.push_back({JITTER_RTT_X, JITTER2_PERCENT, decoder_MIN_JITTER1, decoder_MIN_JITTER2});
  };
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(NetworkTest(), 1);
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(atStops.empty());
  EXPECT_EQ(atStops[0].rttX, 5);
  EXPECT_EQ(atStops[0].percent, 205);
  EXPECT_EQ(atStops[0].first, 12345);
  EXPECT_EQ(atStops[0].second, 6789);
}

// A cancel during the throughput stage puts every remembered setting back.
TEST_F(NetworkTestRun, CancelRestoresAllSixteen) {
  int_stats_rtt_avg[0] = 120;
  struct Kept {
    const char* key;
    int value;
  };
  const Kept kept[] = {{"TargetBitrate", 1700},  {"EnableStuffing", 0},     {"codecRecycleIntraBlock", 0},
                       {"codecHalfFrameRate", 2}, {"codecPreferQuality", 1}, {"MPUDP_CWND", 321},
                       {"MPUDP_CWND_MIN", 9},     {"ManualTOVR", 0},         {"MPUDP_CWND_MAX", 99},
                       {"MPUDP_ACK_TO", 876},     {"MPUDP_SND_TO", 3456},    {"JITTER_RTT_X", 3},
                       {"JITTER2_PERCENT", 33},   {"MPUDP_MAX_BRT", 111}};
  for (const Kept& k : kept) SetProfInt(k.key, k.value);
  SetBufferSize(0.75f);
  downconvert = 1;
  host_.onSleep = [](FakeHost& h) {
    if (h.restarts == 2) ABN_STOP = 2;  // in the first throughput repetition
  };
  LogCapture log;
  EXPECT_EQ(NetworkTest(), 0);
  const std::string text = log.Stop();
  EXPECT_NE(text.find("- ABN CANCEL, restoring TOVR SETTINGS"), std::string::npos);
  for (const Kept& k : kept) EXPECT_EQ(GetProfInt(k.key, -1), k.value) << k.key;
  EXPECT_EQ(Str("BufferSuze"), "0.75");
  EXPECT_EQ(downconvert, 1);
  EXPECT_EQ(GetProfInt("UseMPUDP", 0), 1);  // left in multi-path mode
  EXPECT_EQ(ABN_STATUS.load(), 0);
  EXPECT_EQ(ABN_STOP.load(), 0);
  downconvert = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The bandwidth-test method over the real single-path road.
// ---------------------------------------------------------------------------
namespace {

// The decoder in its own namespace answers the test; the path to it
// carries 3 Mbit/s. The run takes what the decoder measured as the target.
TEST_F(NegotiationTest, LimitedDecoderPathBecomesTheTarget) {
  KLV_IN_NAMESPACES(1);
  const bool shaped = LimitEncoderPath(3000);
  Peer server(Env("KLV_DEC_ADDR1"), std::string("--bandwidth 2060 --timeout 60") + (shaped ? "" : " --limit 3000"));
  ASSERT_TRUE(server.ready());
  SetProfInt("UseMPUDP", 0);
  SetProfStr("DecoderIP", Env("KLV_DEC_ADDR1").c_str());
  SetProfInt("ABN_TIME", 8);  // up to four passes of 2 s
  LogCapture log;
  EXPECT_EQ(ABN_THREAD(0), 1);
  const std::string text = log.Stop();
  EXPECT_EQ(host_.bandwidthTests, 1);
  EXPECT_EQ(ABN_BITRATE, std::max<long>(MeanRate(AnsweredRates(server.Lines())), 64)) << text;
  EXPECT_LE(ABN_BITRATE, MostOverShapedPath(3000)) << text;
  EXPECT_EQ(GetProfInt("TargetBitrate", 0), ABN_BITRATE);
  EXPECT_NE(text.find("ABN tested bitrate " + std::to_string(ABN_BITRATE)), std::string::npos);
  EXPECT_EQ(Str("ABN_VBR"), "0");
  EXPECT_EQ(ABN_WAS_TESTED.load(), 1);
  EXPECT_GE(server.Lines().size(), 1u);
}

}  // namespace
