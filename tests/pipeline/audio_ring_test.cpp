// The audio entry, the audio encoding thread and the side data on the real
// capture ring, driven by the ring's own video encoding thread.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "base/settings.h"
#include "payload_recorder.h"
#include "pipeline/ancillary_data.h"
#include "pipeline/audio_capture_entry.h"
#include "pipeline/audio_encoders.h"
#include "pipeline_fixture.h"
#include "private_settings.h"

namespace {

int IgnoreFrame(unsigned char*, int, int, uint32_t) { return 1; }

class AudioOnRingTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    SetProfInt("AudioCodec", 1);
    SetProfInt("AudioSamplingRate", 48000);
    SetProfInt("Lowbitrate", 0);
    SetupAudioEncoder(AudioEncoderSetup{});
    ConnectAudioPipeline();
    ProcessHook = IgnoreFrame;
    CaptureAudioChannels = 2;
  }
  void TearDown() override {
    PipelineTest::TearDown();
    CloseAudioEncoder();
  }
  PrivateSettings settings_;
  PayloadRecorder recorder_;
};

TEST_F(AudioOnRingTest, CapturedAudioIsEncodedWithItsFrames) {
  Open();
  ASSERT_NE(hAudioEncodeThread.load(), nullptr);
  std::vector<unsigned char> picture = PatternUYVY(720, 576);
  std::vector<short> audio(1920 * 2);  // 40 ms of stereo at 48 kHz
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<short>((i * 37) % 2000 - 1000);
  int stored = 0;
  for (int k = 0; k < 25; ++k) {
    stored += DataAudioCallBack(k * 0.04, audio.data(), static_cast<int>(audio.size() * 2));
    DataVideoCallBack(k * 0.04 + 0.001, picture.data(), static_cast<int>(picture.size()));
  }
  // Mono for GSM: half the bytes delivered are stored.
  EXPECT_EQ(stored, 25 * 1920 * 2);
  ASSERT_TRUE(recorder_.WaitFor(1, std::chrono::seconds(60)));
  for (const RecordedPayload& p : recorder_.Take()) {
    EXPECT_EQ(p.type, 176);
    EXPECT_EQ(p.data.size() % 33, 0u);
  }
  // GSM has no look-ahead: the lead is a hundredth of a second.
  EXPECT_DOUBLE_EQ(AAC_delay.load(), 0.01);
}

TEST_F(AudioOnRingTest, AClosedRingTakesNoAudio) {
  std::vector<short> audio(960 * 2, 5);
  EXPECT_EQ(DataAudioCallBack(0.0, audio.data(), static_cast<int>(audio.size() * 2)), 0);
  Open();
  EXPECT_GT(DataAudioCallBack(0.0, audio.data(), static_cast<int>(audio.size() * 2)), 0);
  CloseVideoEncodingBuffers();
  EXPECT_EQ(DataAudioCallBack(0.0, audio.data(), static_cast<int>(audio.size() * 2)), 0);
  EXPECT_EQ(RingCallbacksInside(), 0);
}

}  // namespace
