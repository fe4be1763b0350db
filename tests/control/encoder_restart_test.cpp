// The restart with the real pipeline and transport, the capture the
// built-in test pattern and tone through the device path.
#include "control/encoder_restart.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "../log_capture.h"
#include "../wait_until.h"
#include "control/fec_setup.h"
#include "control_fixture.h"
#include "host/av_devices.h"
#include "pipeline/audio_encoders.h"
#include "pipeline/capture_devices.h"
#include "pipeline/capture_method.h"
#include "pipeline/capture_session.h"
#include "pipeline/frame_process.h"
#include "pipeline/sequence_grabber.h"
#include "pipeline/video_encode_thread.h"
#include "transport/net_layer.h"
#include "transport/single_path_sender.h"

namespace {

int CountEntries(const char* folder) {
  int n = 0;
  if (DIR* dir = opendir(folder)) {
    while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

// Paths that never open: the network layer's opening fails.
class FailingPaths : public CNetPaths {
 public:
  int OpenSinglePath(const NetLayerTarget&) override { return 0; }
  int OpenMultiPath(const NetLayerTarget&) override { return 0; }
  void ClosePaths() override {}
  void WakeMultiPath() override {}
  const char* GetLocalIPAddr(int) override { return "127.0.0.1"; }
  bool OpenMonitor() override { return true; }
  int SendToMonitor(const unsigned char*, int len) override { return len; }
  void CloseMonitor() override {}
};

class EncoderRestartTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    SetCaptureDeviceProvider([] { return CaptureDeviceList{MakeTestPatternDevice(), MakeTestToneDevice()}; });
    ConnectEncoderCapture();
    SetProfInt("udp_port", 46000 + (getpid() % 1000));
    SetProfInt("useAVF", 1);
    useAVF = 1;
    ProcessHook = nullptr;
  }
  void TearDown() override {
    SetRestartNetServices(nullptr, nullptr);
    StopDevices();
    CloseVideoEncodingBuffers();
    CloseCodec();
    CloseAudioEncoder();
    Net_Layer_Close();
    SetCaptureDeviceProvider(nullptr);
    ControlTest::TearDown();
  }

  // The capture start and stop of the shell, for the device path.
  void UseDeviceCapture() {
    shell_.start = [] {
      if (int reason = Encoder_Need_Restart.load()) Encoder_Need_Restart_Fast.store(reason);
      // A new run: the record's clocks and counters start again.
      BroadcastDataRecord& record = *pBroadcastData;
      for (std::atomic<long>* field : {&record.lastVideoTime, &record.videoTimeScale, &record.audioTimeScale,
                                       &record.firstAudioTime, &record.firstVideoTime, &record.lastAudioTime,
                                       &record.curVideoTime, &record.prevVideoTime, &record.videoFrames,
                                       &record.previewCounter})
        field->store(0);
      record.videoDrift.store(0.0);
      record.previewFrameCount = -1;
      InitVideoEncodingBuffers();
      if (!avfInit(nullptr)) return 0;
      avfSetDevices(0, 0);
      avfStartCapture();
      CriticalSectionLock lock(&vstack);
      EnableEncoding.store(1);
      return 1;
    };
    shell_.stop = [] { StopDevices(); };
  }
  static void StopDevices() {
    if (avfStarted.load()) avfStopCapture();
  }
  // Called after a capture start or restart: the ring's opening starts the
  // frame count again, so the count is the current run's alone. (A count
  // read before the restart belongs to the run that ended: waiting for more
  // than that waits for as many frames as the last run had counted.)
  static bool FramesFlow() {
    return WaitUntil([] { return CaptureVideoSamples.load() > 3; });
  }
  // How far the run's own clock had gone, in frame periods, when its frames
  // were seen flowing: how long the wait for the first frames lasted.
  static double RunFramesWaited() { return CaptureVideoTime.load() * BaseVideoFPS; }
};

// The watchdog waits 5 s on the 32-bit millisecond clock, which goes from
// INT32_MAX to INT32_MIN after 24.8 days: across that wrap it still ends
// once 5 s have passed.
TEST(EncoderRestartWatchDog, EndsAfterFiveSecondsAcrossTheClocksWrap) {
  restart_done.store(0);
  const uint32_t beforeWrap = 0x7FFFFFFFu - 4000u - static_cast<uint32_t>(GetTime32());
  SetTime32OffsetForTesting(beforeWrap);
  // The clock moves on 100 ms each real millisecond, from a moment after
  // the watchdog was called, until the watchdog ends; a watchdog still
  // waiting after a minute of it is let go.
  std::atomic<bool> ended{false};
  std::atomic<uint32_t> moved{0};
  std::thread clock([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (!ended.load() && moved.load() < 60000u) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      moved += 100;
      SetTime32OffsetForTesting(beforeWrap + moved.load());
    }
    if (!ended.load()) restart_done.store(1);
  });
  WatchDog(nullptr);
  ended = true;
  clock.join();
  SetTime32OffsetForTesting(0);
  EXPECT_LT(moved.load(), 60000u) << "the watchdog did not end by the clock";
  restart_done.store(0);
}

// The video-device settings command through the encoder's own capture
// state: the shell's capture stop runs with the encoder marked stopped, the
// mark is cleared afterwards and capture is not started again.
TEST_F(EncoderRestartTest, DeviceSettingsStopCaptureThroughTheShellUnderTheStoppedMark) {
  std::atomic<int> markAtStop{-1};
  shell_.stop = [&markAtStop] { markAtStop.store(EncoderStopped.load()); };
  EncoderStopped.store(0);
  ConfigureVideDevice();
  EXPECT_EQ(shell_.Count("StopCapture"), 1);
  EXPECT_EQ(shell_.Count("StartCapture"), 0);
  EXPECT_EQ(markAtStop.load(), 1);
  EXPECT_EQ(EncoderStopped.load(), 0);
  EXPECT_EQ(pBroadcastData->grabber, reinterpret_cast<void*>(1));
  shell_.stop = nullptr;
}

TEST_F(EncoderRestartTest, KindOneWhileNotStreamingIsRefused) {
  Encoder_Need_Restart_Fast = 7;
  LogCapture log;
  EXPECT_EQ(IntRestartVideoEncoder(1), 0);
  EXPECT_NE(log.Stop().find("\tIntRestartVideoEncoder Aborted.----- Net=1 , EnableNetworkSend==0"),
            std::string::npos);
  EXPECT_TRUE(shell_.calls().empty());
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 7);
  EXPECT_EQ(InRestart.load(), 0);
  EXPECT_EQ(TransportType.load(), TRANSPORT_NONE);
}

TEST_F(EncoderRestartTest, KindTwoRunsTheWholeSequenceInOrder) {
  UseDeviceCapture();
  Encoder_Need_Restart = 9002;
  LogCapture log;
  ASSERT_EQ(IntRestartVideoEncoder(2), 1);
  EXPECT_EQ(EnableEncoding.load(), 1);
  EXPECT_EQ(InRestart.load(), 0);
  EXPECT_EQ(restart_done.load(), 1);
  EXPECT_EQ(EnableOnce.load(), 10);
  EXPECT_EQ(Encoder_Need_Restart.load(), 0);
  EXPECT_EQ(TransportType.load(), TRANSPORT_IP);
  EXPECT_TRUE(FramesFlow());
  const std::string text = log.Stop();
  const char* steps[] = {"------------------ IntRestartVideoEncoder ------------------ Net=2",
                         "1xxxx------------------ IntRestartVideoEncoder ------------------ Net=2",
                         "FEC settings:FEC_P_Enable=0",
                         "  Target bitrate.... 1500 Kbps\n",
                         "  VBR=3.00 seconds\n",
                         "AAC audio encoder..,2 channels\n",
                         "IP Transport\n",
                         "Target IP=127.0.0.1\n",
                         "===== Video encoder restarted =============\n",
                         "VideoMediaFormat="};
  size_t at = 0;
  for (const char* step : steps) {
    const size_t found = text.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step;
    at = found;
  }
  // Line 1 shows the product again once the restart is done: it said
  // "Restarting.." for the whole run after it (the capture start puts
  // "LIVE" on line 2).
  const std::vector<std::string> expected = {
      "StopCapture",  "LCD1:Restarting..", "LCD2:PLEASE WAIT", "StopCapture",  "NetworkMenu",
      "PresetsMenu",  "LCD2:Codec Init",   "NetworkMenu",      "StartCapture", "CheckPreset",
      "LCD1:Kelvarine Nortavex"};
  EXPECT_EQ(shell_.calls(), expected);
}

TEST_F(EncoderRestartTest, KindZeroLeavesTheNetworkLayerAlone) {
  EnableNetworkSend = 1;
  ASSERT_EQ(IntRestartVideoEncoder(1), 1);
  ASSERT_EQ(TransportType.load(), TRANSPORT_IP);
  const uint16_t stream = STREAM_ID;
  ASSERT_EQ(IntRestartVideoEncoder(0), 1);
  EXPECT_EQ(TransportType.load(), TRANSPORT_IP);
  EXPECT_EQ(STREAM_ID, stream);  // every opening flips bit 0
}

TEST_F(EncoderRestartTest, SecondConcurrentCallIsRefused) {
  int inner = -1;
  std::string text;
  shell_.stop = [&] {
    if (inner != -1) return;
    std::thread second([&] { inner = IntRestartVideoEncoder(2); });
    second.join();
  };
  LogCapture log;
  ASSERT_EQ(IntRestartVideoEncoder(2), 1);
  EXPECT_EQ(inner, 0);
  text = log.Stop();
  EXPECT_EQ(CountOccurrences(text, "------------------ Already restarting! ------------------ Net=2"), 1u);
  EXPECT_EQ(CountOccurrences(text, "===== Video encoder restarted"), 1u);
  EXPECT_EQ(InRestart.load(), 0);
}

TEST_F(EncoderRestartTest, FailingNetworkOpeningStopsTheSequence) {
  UseDeviceCapture();
  FailingPaths paths;
  SetRestartNetServices(&paths, nullptr);
  EXPECT_EQ(IntRestartVideoEncoder(2), 0);
  EXPECT_EQ(EnableEncoding.load(), 0);
  EXPECT_EQ(InRestart.load(), 0);
  EXPECT_EQ(TransportType.load(), TRANSPORT_NONE);
  const std::vector<std::string> calls = shell_.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "LCD2:SYS ERROR\n");
  EXPECT_EQ(calls.back(), "LCD1:001, Cannot initialize TCP/IP socket\n");
  EXPECT_EQ(shell_.Count("StartCapture"), 0);
  // The next restart runs the whole sequence again.
  SetRestartNetServices(nullptr, nullptr);
  EXPECT_EQ(IntRestartVideoEncoder(2), 1);
  EXPECT_EQ(EnableEncoding.load(), 1);
}

// A codec that cannot be set up (here a width it refuses) ends the restart
// as a failed one: no capture start, encoding off, the next restart free to
// run, and nothing reported as restarted.
TEST_F(EncoderRestartTest, CodecThatCannotBeSetUpFailsTheRestart) {
  UseDeviceCapture();
  int (*const width)() = EncodedWidthHook;
  EncodedWidthHook = [] { return 0; };
  LogCapture log;
  const int result = IntRestartVideoEncoder(2);
  EncodedWidthHook = width;
  const std::string text = log.Stop();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(InRestart.load(), 0);
  EXPECT_EQ(EnableEncoding.load(), 0);
  EXPECT_EQ(restart_done.load(), 0);
  EXPECT_EQ(shell_.Count("StartCapture"), 0);
  EXPECT_EQ(text.find("===== Video encoder restarted"), std::string::npos);
  EXPECT_NE(text.find("the codec cannot be set up"), std::string::npos);
  // With the codec's size back the next restart runs the whole sequence.
  EXPECT_EQ(IntRestartVideoEncoder(2), 1);
  EXPECT_EQ(EnableEncoding.load(), 1);
}

TEST_F(EncoderRestartTest, NetworkAndRateParameters) {
  EnableNetworkSend = 1;
  struct {
    int stored, expected;
  } packs[] = {{100, 128}, {1500, 1488}, {2000, 1960}};
  for (auto c : packs) {
    SetProfInt("IP_PackSize", c.stored);
    ASSERT_EQ(IntRestartVideoEncoder(0), 1);
    EXPECT_EQ(IP_PackSize, c.expected) << c.stored;
  }
  // A stored target is used as stored, without the setters' ceilings, but
  // never below 16 kbit/s nor above what keeps the rate control's byte
  // counts in int at the longest latency (a rate typed in bit/s would not).
  constexpr int kTop = kMaxStoredTargetBitrate;
  static_assert(int64_t{kTop} * 128 * kMaxBufferSeconds <= INT_MAX);
  struct {
    int stored, expected;
  } rates[] = {{0, 16},        {-300, 16},       {16, 16},          {800, 800},          {1500, 1500},
               {35840, 35840}, {99999, 99999},   {kTop, kTop},      {kTop + 1, kTop},    {6000000, kTop},
               {INT_MAX, kTop}};
  for (auto c : rates) {
    SetProfInt("TargetBitrate", c.stored);
    LogCapture log;
    ASSERT_EQ(IntRestartVideoEncoder(0), 1);
    EXPECT_EQ(codecBitrate_Target.load(), c.expected) << c.stored;
    EXPECT_EQ(codecBitrate, c.expected) << c.stored;
    const bool logged = log.Stop().find("TargetBitrate=" + std::to_string(c.stored) + " is above " +
                                        std::to_string(kTop) + " kbit/s") != std::string::npos;
    EXPECT_EQ(logged, c.stored > kTop) << c.stored;
  }
  SetProfInt("TTL", 0);
  SetProfInt("Multiplex", 2);
  ASSERT_EQ(IntRestartVideoEncoder(1), 1);
  EXPECT_EQ(IP_Mult_TTL, 1);
  EXPECT_STREQ(LastNetLayerTarget.first, "127.0.0.1");
  EXPECT_STREQ(LastNetLayerTarget.second, "");
  EXPECT_EQ(LastNetLayerTarget.port, GetProfInt("udp_port", 0));
}

// A stored "udp_port" that is no port (0, negative, beyond 65535) would
// open a stream that never arrives (every send refused, or sent to the
// port modulo 65536): the restart refuses it with a line naming the key,
// once for each value, and streams to the default port.
TEST_F(EncoderRestartTest, StoredPortsOutOfRangeAreRefusedForTheDefault) {
  EnableNetworkSend = 1;
  struct {
    const char* stored;
    int expected;
    bool refused;
  } cases[] = {{"41770", 41770, false}, {"1", 1, false},     {"65535", 65535, false}, {"0", 1770, true},
               {"-5", 1770, true},      {"70000", 1770, true}, {"65536", 1770, true}};
  for (auto c : cases) {
    SetProfStr("udp_port", c.stored);
    LogCapture log;
    ASSERT_EQ(IntRestartVideoEncoder(1), 1);
    EXPECT_EQ(LastNetLayerTarget.port, c.expected) << c.stored;
    EXPECT_EQ(GetDecoderPort(), c.expected) << c.stored;
    const std::string text = log.Stop();
    const std::string line = std::string("\"udp_port\" holds ") + c.stored + ", which is no port (1..65535); port 1770";
    EXPECT_EQ(CountOccurrences(text, line), c.refused ? 1u : 0u) << c.stored << "\n" << text;
  }
}

// The panel stores key-frame distances and latency texts as given; the
// restart takes them within the limits the encoder's arithmetic relies on.
TEST_F(EncoderRestartTest, StoredKeyFrameDistanceAndLatencyAreTakenWithinTheirLimits) {
  EnableNetworkSend = 1;
  struct {
    int stored, expected;
  } distances[] = {{INT_MIN, 0}, {-1, 0}, {300, 300}, {9999, 9999}, {10000, 9999}, {INT_MAX, 9999}};
  for (auto c : distances) {
    SetProfInt("codecMAXIFrameDistance", c.stored);
    ASSERT_EQ(IntRestartVideoEncoder(0), 1);
    EXPECT_EQ(codecMAXIFrameDistance, c.expected) << c.stored;
  }
  struct {
    const char* text;
    float expected;
  } latencies[] = {{"nan", 3.0f}, {"inf", 3.0f}, {"-inf", 3.0f}, {"1e309", 3.0f},
                   {"abc", 0.1f}, {"2.5", 2.5f}, {"1", 1.0f}};
  for (auto c : latencies) {
    SetProfStr("BufferSuze", c.text);
    ASSERT_EQ(IntRestartVideoEncoder(0), 1);
    EXPECT_FLOAT_EQ(codecBufferSizeSeconds.load(), c.expected) << c.text;
  }
}

TEST_F(EncoderRestartTest, AudioEncoderSettings) {
  EnableNetworkSend = 1;
  SetProfInt("AudioSamplingRate", 44100);
  SetProfInt("SoundChannels", 6);
  ASSERT_EQ(IntRestartVideoEncoder(0), 1);
  EXPECT_EQ(GetProfInt("SoundChannels", 0), 2);
  EXPECT_EQ(AAC_Channels.load(), 2);

  SetProfInt("AudioSamplingRate", 48000);
  SetProfInt("AudioCodec", 2);
  LogCapture log;
  ASSERT_EQ(IntRestartVideoEncoder(0), 1);
  EXPECT_NE(log.Stop().find("Speex sample rate selected: 12000\n"), std::string::npos);
  EXPECT_EQ(AAC_Channels.load(), 1);
}

TEST_F(EncoderRestartTest, BufferBelowTheFramePeriodAsksForOneMoreRestart) {
  EnableNetworkSend = 1;
  SetProfStr("BufferSuze", "0.2");
  SetProfInt("codecHalfFrameRate", 9);
  UseDeviceCapture();
  ASSERT_EQ(IntRestartVideoEncoder(1), 1);
  // The capture start promoted the 9001 of the buffer check (or the
  // settle check asked for the same second restart).
  EXPECT_NE(Encoder_Need_Restart_Fast.exchange(0), 0);
  char text[512];
  EXPECT_STREQ(GetProfStr("BufferSuze", text, ""), "0.30");
  EXPECT_NEAR(codecBufferSizeSeconds.load(), 0.3003, 1e-4);
  // The stored "0.30" lies below the bound of 0.3003 s: the second restart
  // raises it again but asks for no third one.
  ASSERT_EQ(IntRestartVideoEncoder(1), 1);
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 0);
  EXPECT_EQ(Encoder_Need_Restart.load(), 0);
}

TEST_F(EncoderRestartTest, ScheduledStartWithCaptureRunningLeadsToExactlyOneRestart) {
  UseDeviceCapture();
  ASSERT_EQ(IntRestartVideoEncoder(2), 1);
  // Geometry left by earlier tests may ask for a settling restart first.
  for (int i = 0; i < 3 && Encoder_Need_Restart_Fast.exchange(0); ++i) ASSERT_EQ(IntRestartVideoEncoder(2), 1);
  ASSERT_EQ(IsEncoderRestarting(), 0);
  ASSERT_TRUE(avfStarted.load());
  shell_.running = true;
  Net_Layer_Close();
  StartStream();
  CheckNeedUpdateIntenal();
  ASSERT_EQ(EnableNetworkSend.load(), 1);
  // The supervisor: one restart per request word.
  int restarts = 0;
  for (int tick = 0; tick < 10; ++tick) {
    if (int kind = Encoder_Need_Restart_Fast.exchange(0)) {
      ASSERT_EQ(RestartVideoEncoder(kind), 1);
      ++restarts;
    }
    CheckNeedUpdateIntenal();
  }
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(CodecInsertKeyFrame.load(), 1);
  EXPECT_EQ(TransportType.load(), TRANSPORT_IP);
  EXPECT_EQ(Encoder_Need_Restart.load(), 0);
  // Nothing blocks a later stop.
  StopStream();
  CheckNeedUpdateIntenal();
  EXPECT_EQ(StopStreamCommand.load(), 0);
  EXPECT_EQ(EnableNetworkSend.load(), 0);
}

TEST_F(EncoderRestartTest, FiftyRestartsWhileFramesFlowLeakNothing) {
  UseDeviceCapture();
  EnableNetworkSend = 1;
  // The smallest ring keeps each opening short.
  SetProfStr("BufferSuze", "0.10");
  ASSERT_EQ(IntRestartVideoEncoder(1), 1);
  ASSERT_TRUE(FramesFlow());
  const int threads = CountEntries("/proc/self/task");
  const int descriptors = CountEntries("/proc/self/fd");
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(IntRestartVideoEncoder(1), 1) << i;
    ASSERT_TRUE(FramesFlow()) << i;
  }
  // Worker threads end a moment after they are told to: wait for them.
  EXPECT_TRUE(WaitUntil([&] { return CountEntries("/proc/self/task") <= threads; }))
      << CountEntries("/proc/self/task") << " threads, " << threads << " before";
  EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors);
}

// Each restart's wait for its first frames is as short as the first one's:
// nothing carried from one run into the next makes a later run wait longer.
TEST_F(EncoderRestartTest, LaterRestartsWaitNoLongerForTheirFirstFrames) {
  UseDeviceCapture();
  EnableNetworkSend = 1;
  SetProfStr("BufferSuze", "0.10");
  ASSERT_EQ(IntRestartVideoEncoder(1), 1);
  ASSERT_TRUE(FramesFlow());
  std::vector<double> waited;
  for (int i = 0; i < 15; ++i) {
    ASSERT_EQ(IntRestartVideoEncoder(1), 1) << i;
    ASSERT_TRUE(FramesFlow()) << i;
    waited.push_back(RunFramesWaited());
  }
  // Frames of the run's own clock, so a loaded machine that skips frames
  // moves both ends alike; the bound leaves room for a slow first frame.
  EXPECT_LE(waited.back(), 3 * waited.front() + 12) << "first " << waited.front() << " frames, last "
                                                    << waited.back() << " frames";
}

}  // namespace
