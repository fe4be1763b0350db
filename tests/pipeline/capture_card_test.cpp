// The capture card path over the simulated card: presence, the frame
// callback (loss of signal, restarts, audio re-mapping, nothing delivered
// before detection) and the signal detection with its settings rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/setting_defaults.h"
#include "base/settings.h"
#include "base/temp_folder.h"
#include "capture_fixture.h"
#include "pipeline/audio_capture_entry.h"
#include "pipeline/capture_card_detection.h"
#include "pipeline/capture_card_input.h"

namespace {

// Case matters in these codes: kHp30 is 1080p30 but kHp59 and kHp50 are 720-line modes, so the
// 'Hp50' used further down is a different mode from kHp50.
constexpr CardDisplayMode kHi59 = FourCharCode('H', 'i', '5', '9');
constexpr CardDisplayMode kHp30 = FourCharCode('H', 'p', '3', '0');
constexpr CardDisplayMode kHp59 = FourCharCode('h', 'p', '5', '9');
constexpr CardDisplayMode kHp50 = FourCharCode('h', 'p', '5', '0');
constexpr CardDisplayMode kNTSC = FourCharCode('n', 't', 's', 'c');

// Gives each test its own settings file, recording sink and encoder state, and puts the
// process-wide capture globals back to a known start. Tests choose a signal with Configure, run
// the detection with Start, then look at the globals, the stored settings and output_.
class CardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A settings file of the test's own: tests in other processes write
    // the same keys.
    SetApplicationPList(settings_.File("settings.plist").c_str());
    SetDirectSampleSink(&sink_);
    SetCaptureEncoderState(&state_);
    // Detection stores into several of these keys and tries the remembered mode first, so a
    // leftover value would change which pass finds the signal.
    for (const char* key : {"BM_lastDetectedDisplayMode", "lastDetectedBM_INPUT", "lastDetectedDownconvert",
                            "video_standard", "video_standard_hdtv", "SDSignal", "isHDTV"})
      SetProfInt(key, CaptureSettings.DefaultInt(key));
    useAVF = 2;
    // -1 selects card audio; the re-mapping test below shows another value blocking it under
    // method 3.
    activeAudio.store(-1);
    bm_detected.store(0);
    BM_Started.store(0);
    NeedDownconvert.store(0);
    encoder_restart_sync_loss.store(0);
    SDI_ERR.store(0);
    Configure(kCardConnectionHDMI, kCardModeNone);
  }
  // Closing comes first: a running card delivers into sink_ and state_, which are destroyed with
  // the test object.
  void TearDown() override {
    BM_Close();
    SetDirectSampleSink(nullptr);
    SetCaptureEncoderState(nullptr);
    SetApplicationPList(nullptr);
  }
  // Replaces the whole simulated card configuration, so fields not set here return to their
  // defaults. Call it before Start, which detects whatever signal is configured at that time.
  void Configure(int64_t connector, CardDisplayMode signal) {
    SimulatedCardConfig config;
    config.connector = connector;
    config.signal = signal;
    config.fastClock = true;
    SetSimulatedCard(config);
  }
  // Runs one capture start with stdout captured; returns its result.
  int Start(int width, int height, double fps, int channels = 2) {
    testing::internal::CaptureStdout();
    int result = BM_CaptureStart(width, height, fps, channels, 48000, 1);
    // The log is kept because tests search it for the passes taken, and failed assertions print
    // it. Each Start overwrites the previous one.
    output_ = testing::internal::GetCapturedStdout();
    return result;
  }

  TempFolder settings_;
  RecordingSink sink_;
  LocalCaptureEncoderState state_;
  std::string output_;
};

// The connector text and the SDI flag are read as a result of BM_IsPresent, so they are checked
// only after that call.
TEST_F(CardTest, PresenceReadsModelAndConnector) {
  Configure(kCardConnectionSDI, kHi59);
  EXPECT_EQ(BM_IsPresent(), 1);
  EXPECT_EQ(CardText(BM_inps), "SDI");
  EXPECT_EQ(BM_isSDI.load(), 1);
  EXPECT_EQ(bm_model, 882);
  SimulatedCardConfig absent;
  absent.present = false;
  SetSimulatedCard(absent);
  EXPECT_EQ(BM_IsPresent(), 0);
}

// Asking for 720x480 while the card receives 1080i takes two detections: the first finds kHi59 and
// sets NeedDownconvert to 1080, then the card is reopened with its converter on and the second
// finds NTSC.
TEST_F(CardTest, SdRequestWithHdSignalReopensDownconverting) {
  Configure(kCardConnectionHDMI, kHi59);
  ASSERT_EQ(Start(720, 480, 29.97), 1) << output_;
  EXPECT_EQ(NeedDownconvert.load(), 1080);
  int64_t conversion = 0;
  ASSERT_TRUE(DeckLinkconfig);
  DeckLinkconfig->GetInt(kCardConfigVideoInputConversionMode, &conversion);
  EXPECT_EQ(conversion, kCardConversionAnamorphicFrom1080);
  ASSERT_FALSE(detectedModes.empty());
  EXPECT_EQ(detectedModes.front().mode, kHi59);  // found in HD first
  EXPECT_EQ(detectedModes.back().mode, kNTSC);
  EXPECT_EQ(BM_detectedPass, 1);
  EXPECT_NE(output_.find("Downconvert requested , skipping HD"), std::string::npos);
  EXPECT_EQ(state_.VideoResW(), 720);
  EXPECT_EQ(state_.IsHDTV(), 0);
  // The down-conversion is also remembered in the settings, not just in the global.
  EXPECT_EQ(GetProfInt("lastDetectedDownconvert", -1), 1080);
  EXPECT_EQ(BM_Started.load(), 1);
  // Frames now reach the pipeline at SD size (the HD run between the two
  // detections delivered HD frames before the card was reopened).
  size_t before = sink_.samples().size();
  // Only samples from index before onward count, since older ones may still be HD. The wait ends
  // at the first new video frame.
  EXPECT_TRUE(sink_.WaitFor([&](const std::vector<RecordedSample>& all) {
    for (size_t i = before; i < all.size(); ++i)
      if (all[i].video) return true;
    return false;
  }));
  auto all = sink_.samples();
  for (size_t i = before; i < all.size(); ++i) {
    if (all[i].video) {
      // An SD frame has 486 lines although 480 were requested: 720 * 486 pixels at 2 bytes each
      // make 699840 bytes.
      EXPECT_EQ(all[i].data.size(), 720u * 486 * 2);
    }
  }
}

// A stale remembered mode must cost only the first pass. The card sends 720p59.94 while the
// settings name kHi59, so the full scan, pass -1, has to find the signal and store the new mode.
TEST_F(CardTest, RememberedModeMissesAndTheFullScanFinds720p) {
  SetProfInt("BM_lastDetectedDisplayMode", static_cast<int>(kHi59));
  Configure(kCardConnectionHDMI, kHp59);
  state_.isHDTV.store(1);
  ASSERT_EQ(Start(1280, 720, 59.94), 1) << output_;
  EXPECT_EQ(BM_detectedPass, -1);
  EXPECT_NE(output_.find("BM_CaptureStart --- LAST DETECTED---"), std::string::npos);
  ASSERT_EQ(detectedModes.size(), 1u);
  EXPECT_EQ(detectedModes[0].mode, kHp59);
  EXPECT_EQ(GetProfInt("BM_lastDetectedDisplayMode", 0), static_cast<int>(kHp59));
  EXPECT_EQ(CardText(BM_mode), "bmdModeHD720p5994");
  EXPECT_EQ(GetInputSignalBM(), "720p59.94");

  // The next start tries the remembered mode first and finds it at once.
  state_.needRestart.store(0);
  ASSERT_EQ(Start(1280, 720, 59.94), 1) << output_;
  // Pass 0 with no failed mode test in the log shows that the stored mode matched on the first
  // try.
  EXPECT_EQ(BM_detectedPass, 0);
  EXPECT_EQ(output_.find("SIGNAL NOT DETECTED"), std::string::npos);
}

// Each row starts with a stored standard, detects a signal and expects the corrected pair of
// settings plus the restart code. The pair must be read together: 720p50 is stored as 2 with hdtv
// 1, while 1080p50 becomes 6 with hdtv 0.
TEST_F(CardTest, DetectedRateCorrectsTheVideoStandard) {
  struct Case {
    CardDisplayMode signal;
    int standard, hdtvStandard;
    int storedStandard, storedHdtv, restart;
  };
  const Case cases[] = {
      {kHp30, 3, 0, 5, 0, 8018},  // 1080p30
      {kHp30, 0, 0, 0, 0, 0},     // 29.97 and 30 share standard 0
      {kHp50, 0, 1, 2, 1, 8007},  // 720p50 keeps the 720-line meaning
      {kHp59, 7, 1, 0, 1, 8006},  // 720p59.94
      {kHp59, 0, 0, 0, 1, 8003},
      {FourCharCode('H', 'p', '5', '0'), 2, 0, 6, 0, 8019},
  };
  for (const Case& c : cases) {
    BM_Close();
    // Without this reset the mode remembered from the previous row would be tried first.
    SetProfInt("BM_lastDetectedDisplayMode", CaptureSettings.DefaultInt("BM_lastDetectedDisplayMode"));
    SetProfInt("video_standard", c.standard);
    SetProfInt("video_standard_hdtv", c.hdtvStandard);
    state_.needRestart.store(0);
    state_.isHDTV.store(1);
    Configure(kCardConnectionHDMI, c.signal);
    ASSERT_EQ(Start(1920, 1080, 30), 1) << output_;
    EXPECT_EQ(GetProfInt("video_standard", -1), c.storedStandard) << c.signal;
    EXPECT_EQ(GetProfInt("video_standard_hdtv", -1), c.storedHdtv) << c.signal;
    EXPECT_EQ(state_.NeedRestart(), c.restart) << c.signal;
    // Start returns 1 even when the settings had to be corrected, but the capture counts as
    // started only if no restart was requested.
    EXPECT_EQ(BM_Started.load(), c.restart == 0 ? 1 : 0);

    // After the restart the same signal asks for nothing more.
    state_.needRestart.store(0);
    // The corrected settings must be stable; if the second start asked again, the encoder would
    // restart endlessly.
    ASSERT_EQ(Start(1920, 1080, 30), 1) << output_;
    EXPECT_EQ(state_.NeedRestart(), 0) << c.signal;
    EXPECT_EQ(GetProfInt("video_standard", -1), c.storedStandard) << c.signal;
  }
}

// Counts the detection's tests and how each ended.
struct ScanCount {
  // tested counts the mode tests begun, endedAt those that gave up exactly one callback after the
  // limit, and other those that gave up at a different count.
  int tested = 0, endedAt = 0, other = 0;
};
// Works purely on the log text, so the two search strings must match the wording that detection
// prints. minBad is part of the first string, so tests run with another limit are not counted.
ScanCount CountScan(const std::string& output, int minBad) {
  ScanCount count;
  const std::string tested = "max_time=3000 MIN_BAD_FRAMES=" + std::to_string(minBad);
  const std::string ended = "SIGNAL NOT DETECTED (input=";
  for (size_t at = output.find(tested); at != std::string::npos; at = output.find(tested, at + 1)) ++count.tested;
  for (size_t at = output.find(ended); at != std::string::npos; at = output.find(ended, at + 1)) {
    size_t speed = output.find("speed: ", at);
    // Skips the 7 characters of "speed: "; atoi then stops at the first character that is not a
    // digit. With minBad 30 the number must be 31 to count as endedAt.
    int frames = atoi(output.c_str() + speed + 7);
    (frames == minBad + 1 ? count.endedAt : count.other)++;
  }
  return count;
}

// The limit depends on the connector, 30 bad frames for SDI and 60 for HDMI. With no signal all
// three passes run to their end, 43 mode tests in total, and the start fails.
TEST_F(CardTest, WithoutSignalEachModeTestEndsAfterMinBadFrames) {
  struct Case {
    int64_t connector;
    int minBad;
  };
  for (const Case& c : {Case{kCardConnectionSDI, 30}, Case{kCardConnectionHDMI, 60}}) {
    BM_Close();
    Configure(c.connector, kCardModeNone);
    EXPECT_EQ(Start(1920, 1080, 29.97), 0);
    ScanCount count = CountScan(output_, c.minBad);
    // Passes 0 (HD only), 1 and -1 (every encodable mode).
    EXPECT_EQ(count.tested, 13 + 15 + 15) << c.connector;
    EXPECT_EQ(count.endedAt, count.tested) << "every test ends at callback " << c.minBad + 1;
    EXPECT_EQ(count.other, 0);
    EXPECT_EQ(bm_detected.load(), 0);
    EXPECT_EQ(GetInputSignalBM(), "NO VIDEO *");
  }
}

// Three-letter names are padded with a space to a four-character code, as "pal" shows, and an
// unknown name means no signal instead of an error.
TEST_F(CardTest, SettingsChooseTheSimulatedSignal) {
  struct Case {
    const char* signal;
    int connector;
    CardDisplayMode expected;
  };
  const Case cases[] = {
      {"Hi59", 1, kHi59}, {"pal", 2, FourCharCode('p', 'a', 'l', ' ')}, {"none", 2, kCardModeNone},
      {"bogus", 2, kCardModeNone},
  };
  for (const Case& c : cases) {
    SetProfStr("SimCardSignal", c.signal);
    SetProfInt("SimCardConnector", c.connector);
    ApplySimulatedCardSettings();
    EXPECT_EQ(SimulatedCard().signal, c.expected) << c.signal;
    EXPECT_EQ(SimulatedCard().connector, c.connector);
  }
  SetProfInt("SimCardPresent", 0);
  ApplySimulatedCardSettings();
  EXPECT_EQ(BM_IsPresent(), 0);
}

// Calls the frame callback by hand with no card started, so the number of callbacks, and with it
// every counter and time stamp, is exact.
class CardCallbackTest : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    callback_ = new DeckLinkCaptureDelegate();
    // This reference is paired with the Release in TearDown, which keeps the delegate alive for
    // the whole test.
    callback_->AddRef();
    bm_fps.store(30);
    frameCount.store(0);
    BM_FRAME_COUNTER.store(0);
    // With a limit of 30, a lasting loss is reported at the 31st callback.
    MIN_BAD_FRAMES.store(30);
  }
  void TearDown() override {
    callback_->Release();
    CardTest::TearDown();
  }
  // Sends one 4x2 picture without audio. Rows take 8 bytes, so the frame is exactly the 16 bytes
  // of picture_.
  void Frame(bool signal) {
    CardVideoInputFrame frame;
    frame.width = 4;
    frame.height = 2;
    frame.rowBytes = 8;
    frame.bytes = picture_;
    frame.flags = signal ? 0 : kCardFrameHasNoInputSource;
    callback_->VideoInputFrameArrived(&frame, nullptr);
  }
  DeckLinkCaptureDelegate* callback_ = nullptr;
  uint8_t picture_[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
};

TEST_F(CardCallbackTest, NoFrameReachesThePipelineBeforeDetection) {
  bm_result.store(0);
  Frame(true);
  // The signal is noticed although the frame is withheld, which is what lets detection succeed.
  EXPECT_EQ(bm_result.load(), 2);
  EXPECT_TRUE(sink_.samples().empty());
  bm_detected.store(1);
  Frame(true);
  auto all = sink_.samples();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].data, std::vector<uint8_t>(picture_, picture_ + 16));
  EXPECT_NEAR(all[0].seconds, 1 / 30.0, 1e-12);  // the second frame received
}

// A single lost frame asks for a restart only if the stream is running and
// encoder_restart_sync_loss is set. SDI_ERR counts the loss even when no restart follows.
TEST_F(CardCallbackTest, LossOfSignalRequestsRestartOnlyWhileStreaming) {
  bm_detected.store(1);
  BM_Started.store(1);
  encoder_restart_sync_loss.store(1);
  Frame(false);
  EXPECT_EQ(SDI_ERR.load(), 1);
  EXPECT_EQ(state_.NeedRestart(), 0);
  state_.streaming.store(true);
  Frame(false);
  EXPECT_EQ(SDI_ERR.load(), 2);
  EXPECT_EQ(state_.NeedRestart(), 8001);

  // Streaming stays on here, so the cleared setting alone must suppress the request.
  state_.needRestart.store(0);
  encoder_restart_sync_loss.store(0);
  Frame(false);
  EXPECT_EQ(state_.NeedRestart(), 0);
}

// Neither streaming nor BM_Started is set, so a single bad frame is tolerated and only a loss
// beyond MIN_BAD_FRAMES counts.
TEST_F(CardCallbackTest, LastingLossWhenNotStreamingIsAFormatChange) {
  bm_detected.store(1);
  for (int i = 0; i < 30; ++i) Frame(false);
  EXPECT_EQ(state_.NeedRestart(), 0);
  Frame(false);  // the 31st callback
  EXPECT_EQ(state_.NeedRestart(), 8012);
}

// The new size and rate must already be in the encoder state when the restart is requested. The
// rate comes from the mode's time scale: 60000 / 1001 is about 59.94.
TEST_F(CardCallbackTest, FormatChangeWhileRunningRestartsWithTheNewMode) {
  bm_detected.store(1);
  CardDisplayModeInfo* mode = new CardDisplayModeInfo(kHp59, "720p59.94", 1280, 720, 1001, 60000);
  callback_->VideoInputFormatChanged(kCardInputDisplayModeChanged, mode, 0);
  mode->Release();
  EXPECT_EQ(state_.NeedRestart(), 1);
  EXPECT_EQ(state_.videoResW.load(), 1280);
  EXPECT_EQ(state_.videoResH.load(), 720);
  EXPECT_NEAR(state_.videoFps.load(), 59.94, 0.01);
}

// Sample frames of `in` channels where channel c holds c + 1 (frame f adds
// 100 f), handed through the callback with `out` output channels.
std::vector<int16_t> AudioThrough(DeckLinkCaptureDelegate* callback, RecordingSink& sink, int in, int out) {
  const int frames = 5;
  std::vector<int16_t> samples(static_cast<size_t>(frames) * in);
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < in; ++c) samples[static_cast<size_t>(f) * in + c] = static_cast<int16_t>(c + 1 + 100 * f);
  g_audioChannelsIn.store(in);
  g_audioChannelsOut.store(out);
  CardAudioInputPacket packet;
  packet.frames = frames;
  packet.bytes = reinterpret_cast<const uint8_t*>(samples.data());
  size_t before = sink.samples().size();
  // A null video frame makes this an audio-only callback, so at most the audio block is expected
  // in the sink.
  callback->VideoInputFrameArrived(nullptr, &packet);
  auto all = sink.samples();
  // An empty result tells the caller that the block was not delivered; the method 3 check below
  // relies on it.
  if (all.size() != before + 1) return {};
  const auto& block = all.back().data;
  std::vector<int16_t> result(block.size() / 2);
  memcpy(result.data(), block.data(), block.size());
  return result;
}

// Output channels beyond the inputs repeat them from the start, and surplus inputs are dropped.
// For 2->6, channel 3 of frame 1 takes input 3 % 2 = 1 and must hold 1 + 1 + 100 = 102.
TEST_F(CardCallbackTest, CardAudioIsRemappedToTheOutputChannels) {
  bm_detected.store(1);
  struct Case {
    int in, out;
  };
  for (const Case& c : {Case{8, 8}, Case{8, 3}, Case{16, 10}, Case{2, 2}, Case{2, 6}}) {
    std::vector<int16_t> result = AudioThrough(callback_, sink_, c.in, c.out);
    ASSERT_EQ(result.size(), 5u * c.out) << c.in << "->" << c.out;
    for (int f = 0; f < 5; ++f)
      for (int ch = 0; ch < c.out; ++ch)
        EXPECT_EQ(result[f * c.out + ch], ch % c.in + 1 + 100 * f) << c.in << "->" << c.out << " channel " << ch;
  }
  // Method 3 takes card audio only when card audio is chosen.
  useAVF = 3;
  activeAudio.store(1);
  EXPECT_TRUE(AudioThrough(callback_, sink_, 2, 2).empty());
  activeAudio.store(-1);
  EXPECT_EQ(AudioThrough(callback_, sink_, 2, 2).size(), 10u);
}

// What the pipeline's audio entry was handed, as 16-bit samples.
std::vector<int16_t> g_entered;

// Appends the block to g_entered and returns the full byte count, as an entry that took
// everything. An odd last byte would be left out, since only whole samples are copied.
int RecordingAudioEntry(double, unsigned char* data, int bytes) {
  const size_t at = g_entered.size();
  g_entered.resize(at + static_cast<size_t>(bytes) / 2);
  memcpy(g_entered.data() + at, data, static_cast<size_t>(bytes) / 2 * 2);
  return bytes;
}

// The audio entry reads frames of its own channel count (two): a card block
// of more channels reaches it as the first two channels of each frame, each
// frame once, so neither the samples nor the audio clock run off.
TEST_F(CardCallbackTest, WideCardAudioEntersThePipelineAsItsFirstTwoChannels) {
  bm_detected.store(1);
  ASSERT_EQ(CaptureAudioChannels.load(), 2);
  // The pipeline's own sink replaces the recording one, so blocks travel on to the audio entry,
  // where the recorder set next catches them.
  SetDirectSampleSink(&PipelineDirectSink());
  SetDirectAudioEntry(RecordingAudioEntry);
  struct Case {
    int in, out;
  };
  const int frames = 5;
  for (const Case& c : {Case{8, 8}, Case{8, 6}, Case{8, 3}, Case{2, 2}, Case{16, 10}}) {
    std::vector<int16_t> samples(static_cast<size_t>(frames) * c.in);
    for (int f = 0; f < frames; ++f)
      for (int ch = 0; ch < c.in; ++ch)
        samples[static_cast<size_t>(f) * c.in + ch] = static_cast<int16_t>(ch + 1 + 100 * f);
    g_audioChannelsIn.store(c.in);
    g_audioChannelsOut.store(c.out);
    CardAudioInputPacket packet;
    packet.frames = frames;
    packet.bytes = reinterpret_cast<const uint8_t*>(samples.data());
    g_entered.clear();
    callback_->VideoInputFrameArrived(nullptr, &packet);
    // Five frames must give 10 samples whatever the card's channel count; more would make the
    // audio clock run fast.
    ASSERT_EQ(g_entered.size(), 2u * frames) << c.in << "->" << c.out;
    for (int f = 0; f < frames; ++f)
      for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ(g_entered[f * 2 + ch], ch + 1 + 100 * f) << c.in << "->" << c.out << " frame " << f;
  }
  // The entry is process-wide and TearDown does not reset it, so it is put back here.
  SetDirectAudioEntry(nullptr);
}

// Requests above 8 become 8 and those below 2 become 2. The card itself is opened with 2 or 8
// channels, so a request for 3 reads 8 and the re-map reduces them to 3.
TEST_F(CardTest, ChannelRequestsAreClampedBeforeTheCardIsAsked) {
  struct Case {
    int requested, in, out;
  };
  Configure(kCardConnectionHDMI, kHp30);
  for (const Case& c : {Case{20, 8, 8}, Case{8, 8, 8}, Case{3, 8, 3}, Case{1, 2, 2}, Case{0, 2, 2}, Case{-4, 2, 2}}) {
    BM_Close();
    SetProfInt("BM_lastDetectedDisplayMode", CaptureSettings.DefaultInt("BM_lastDetectedDisplayMode"));
    ASSERT_EQ(Start(1920, 1080, 30, c.requested), 1) << output_;
    EXPECT_EQ(g_audioChannelsIn.load(), c.in) << c.requested;
    EXPECT_EQ(g_audioChannelsOut.load(), c.out) << c.requested;
    // Card audio flows through the re-map without overflow (ASan).
    size_t before = sink_.samples().size();
    EXPECT_TRUE(sink_.WaitFor([&](const std::vector<RecordedSample>& all) {
      size_t audio = 0;
      // Counts only audio blocks that arrived after the start returned; three of them show a
      // continuing flow.
      for (size_t i = before; i < all.size(); ++i) audio += !all[i].video;
      return audio >= 3;
    }));
  }
}

}  // namespace
