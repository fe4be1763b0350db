#include "pipeline/capture_sample_sink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/temp_folder.h"
#include "log_capture.h"
#include "oracle_tools.h"
#include "pipeline/audio_capture_entry.h"
#include "pipeline/audio_encoders.h"

namespace {

struct Forwarded {
  double time;
  std::vector<unsigned char> data;
};

std::mutex g_lock;
std::vector<Forwarded> g_video, g_audio;
DWORD g_now = 1000;

int RecordVideo(double time, IMediaSample* s) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_video.push_back({time, s->data ? std::vector<unsigned char>(s->data, s->data + s->length) : std::vector<unsigned char>()});
  return 0;
}
int RecordAudio(double time, IMediaSample* s) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_audio.push_back({time, std::vector<unsigned char>(s->data, s->data + s->length)});
  return 0;
}
DWORD TestClock() { return g_now; }

class SinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_video.clear();
    g_audio.clear();
    g_now = 1000;
    SinkVideoCallBack = RecordVideo;
    SinkAudioCallBack = RecordAudio;
    SinkClock = TestClock;
    EnableEncoding = 1;
    useAVF = 1;
    IsIsight = 1;
    BaseVideoFPS = 25.0f;
    AudioSamplingRate = 48000.0;
    AudioUnderflow_Issue = 0;
    record_.captureWidth = 4;
    record_.captureHeight = 2;
    VideoResH = 2;
  }
  // Aligned samples at the ms clock now and the capture time t: both
  // problem clocks start there, the record's video time is t, no drift.
  void Align(DWORD now, double t) {
    g_now = now;
    CaptureVideoTime = t;
    CaptureAudioTime = t;
    Audio();
    Video();
    record_.videoDrift = 0.0;
    g_video.clear();
    g_audio.clear();
  }
  void TearDown() override {
    SinkVideoCallBack = nullptr;
    SinkAudioCallBack = AudioCallBack;
    SinkClock = timeGetTime;
    EnableEncoding = 0;
  }
  void Video() { BroadcastGrabDataProc(nullptr, frame_, sizeof frame_, nullptr, 0, 0, kSinkVideo, &record_); }
  void Audio() { BroadcastGrabDataProc(nullptr, block_, sizeof block_, nullptr, 0, 0, kSinkAudio, &record_); }

  BroadcastDataRecord record_;
  unsigned char frame_[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  unsigned char block_[40] = {};
};

TEST_F(SinkTest, VideoAheadForLongerThanTheLimitInsertsSilenceUpToTheVideoClock) {
  LogCapture log;
  Align(2000, 2.0);
  CaptureVideoTime = 2.04;
  CaptureAudioTime = 2.0;
  g_now = 2300;
  Audio();  // 300 ms: not yet
  EXPECT_EQ(g_audio.size(), 1u);
  EXPECT_EQ(AudioUnderflow_Issue.load(), 1);
  g_now = 2361;
  Audio();
  ASSERT_GT(g_audio.size(), 3u);
  const size_t silence = g_audio.size() - 2;
  EXPECT_NEAR(static_cast<double>(silence), 960.0, 1.0);
  for (size_t i = 1; i + 1 < g_audio.size(); ++i) {
    EXPECT_EQ(g_audio[i].data, std::vector<unsigned char>(8, 0));
  }
  EXPECT_NEAR(g_audio[2].time - g_audio[1].time, 2 / 48000.0, 1e-12);
  EXPECT_GE(CaptureAudioTime.load(), 2.04);
  EXPECT_LT(CaptureAudioTime.load() - 2.04, 2 / 48000.0);
  EXPECT_EQ(g_audio.back().data.size(), sizeof block_);  // the sample itself last
  EXPECT_NE(log.Stop().find("audio bytes inserted"), std::string::npos);
}

TEST_F(SinkTest, WithoutAPositiveRateNoSilenceIsInserted) {
  // A rate the panel stored as 0 (or a word not yet set): silence would
  // have no length and would push the audio clock to infinity.
  for (double rate : {0.0, std::nan("")}) {
    SCOPED_TRACE(rate);
    AudioSamplingRate = 48000.0;
    Align(2000, 2.0);
    AudioSamplingRate = rate;
    CaptureVideoTime = 2.04;
    CaptureAudioTime = 2.0;
    g_now = 2361;
    Audio();
    ASSERT_EQ(g_audio.size(), 1u);
    EXPECT_EQ(g_audio[0].data.size(), sizeof block_);
    EXPECT_DOUBLE_EQ(CaptureAudioTime.load(), 2.0);
  }
}

TEST_F(SinkTest, AudioAheadForLongerThanTheLimitRepeatsOneFrameAndClearsTheDrift) {
  LogCapture log;
  Align(5000, 3.0);
  CaptureAudioTime = 3.05;
  g_now = 5300;
  Video();
  EXPECT_EQ(g_video.size(), 1u);  // 300 ms: nothing inserted
  g_now = 5400;
  record_.videoDrift = 0.01;
  Video();
  EXPECT_EQ(g_video.size(), 3u);  // the frame and one repeat
  EXPECT_EQ(record_.videoDrift.load(), 0.0);
  EXPECT_NE(log.Stop().find("1 video frames inserted"), std::string::npos);
}

TEST_F(SinkTest, AudioUnderflowKeepsVideoFromBeingRepeated) {
  Align(5000, 3.0);
  CaptureAudioTime = 3.05;
  AudioUnderflow_Issue = 1;
  g_now = 5400;
  Video();
  EXPECT_EQ(g_video.size(), 1u);
}

TEST_F(SinkTest, DriftOfTwoAndATenthPeriodsAddsTwoCopies) {
  Align(1000, 10.0);
  CaptureVideoTime = 10.124;  // 3.1 periods later
  CaptureAudioTime = 10.124;
  Video();
  EXPECT_EQ(g_video.size(), 3u);
  EXPECT_NEAR(record_.videoDrift.load(), 0.084 - 2 * 0.04, 1e-6);
}

TEST_F(SinkTest, TimeGoingBackClearsTheLastTimeAndTheFrameCount) {
  Align(1000, 4.0);
  Video();
  Video();
  EXPECT_EQ(record_.lastVideoTime.load(), 4000);
  EXPECT_GT(record_.videoFrames.load(), 1);
  CaptureVideoTime = 1.0;
  CaptureAudioTime = 1.0;
  Video();
  EXPECT_EQ(record_.videoFrames.load(), 0);
  EXPECT_EQ(record_.lastVideoTime.load(), 1000);  // stored again at the end
}

TEST_F(SinkTest, NothingIsForwardedWhileEncodingIsOff) {
  EnableEncoding = 0;
  const long frames = record_.videoFrames.load();
  Video();
  Audio();
  EXPECT_TRUE(g_video.empty());
  EXPECT_TRUE(g_audio.empty());
  EXPECT_EQ(record_.videoFrames.load(), frames);
  EXPECT_EQ(BroadcastGrabDataProc(nullptr, frame_, 16, nullptr, 0, 0, kSinkVideo, nullptr), 0);
}

TEST_F(SinkTest, MeasuredRateWaitsForAPositiveCaptureTime) {
  ActualFPS = 7.0;
  CaptureVideoTime = 0.0;
  CaptureAudioTime = 0.0;
  Video();
  EXPECT_EQ(ActualFPS.load(), 7.0);
}

TEST_F(SinkTest, ShortFramesAreRepackedWithoutReadingPastThem) {
  record_.captureWidth = 4;
  record_.captureHeight = 4;
  VideoResH = 4;
  std::vector<unsigned char> half(4 * 2 * 2, 0x55);  // two of four lines
  CaptureVideoTime = 6.0;
  CaptureAudioTime = 6.0;
  BroadcastGrabDataProc(nullptr, half.data(), static_cast<long>(half.size()), nullptr, 0, 0, kSinkVideo, &record_);
  ASSERT_EQ(g_video.size(), 1u);
  ASSERT_EQ(g_video[0].data.size(), 32u);
  EXPECT_EQ(g_video[0].data[0], 0x55);
  EXPECT_EQ(g_video[0].data[16], 0x80);  // missing lines are black
  EXPECT_EQ(g_video[0].data[17], 0x10);
  VideoResH = 2;
}

// The audio of an ffmpeg-made DV file, decoded frame by frame with libdv,
// equals what ffmpeg decodes from the same file.
TEST_F(SinkTest, DVAudioEqualsWhatFfmpegDecodes) {
  KLV_REQUIRE_TOOL("ffmpeg");
  TempFolder folder;
  const std::string dv = folder.File("tone.dv");
  std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=720x480:rate=30000/1001 -f lavfi -i "
                     "sine=frequency=1000:sample_rate=48000 -t 1 -target ntsc-dv " + dv;
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::string decode = "ffmpeg -v error -y -i " + dv + " -f s16le -acodec pcm_s16le -ac 2 " + folder.File("dv.raw");
  ASSERT_EQ(std::system(decode.c_str()), 0);
  std::ifstream raw(folder.File("dv.raw"), std::ios::binary);
  std::vector<unsigned char> expected((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(expected.empty());

  std::ifstream file(dv, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size() % 120000, 0u);
  ResetDVAudio();
  BuildInDVA = 1;
  DVA12 = 1;
  double time = 0;
  for (size_t at = 0; at < bytes.size(); at += 120000, time += 1001.0 / 30000) {
    DecodeDVAudio(bytes.data() + at, 120000, time);
  }
  std::vector<unsigned char> got;
  for (const Forwarded& f : g_audio) got.insert(got.end(), f.data.begin(), f.data.end());
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(BuildInDVA.load(), 1);
  // The forwarded blocks carry the frames' times (nothing held over at 48 kHz).
  ASSERT_GT(g_audio.size(), 1u);
  EXPECT_NEAR(g_audio[1].time, 1001.0 / 30000, 1e-9);

  // Converting to 44100 Hz keeps whole-ratio blocks and holds the rest over.
  g_audio.clear();
  ResetDVAudio();
  AudioSamplingRate = 44100.0;
  long produced = 0;
  for (size_t at = 0; at < bytes.size(); at += 120000) produced += DecodeDVAudio(bytes.data() + at, 120000, 0.0);
  EXPECT_NEAR(static_cast<double>(produced), static_cast<double>(expected.size() / 4) * 44100 / 48000, 150.0);
  for (const Forwarded& f : g_audio) EXPECT_EQ((f.data.size() / 4) % 147, 0u);  // 44100 / 300
  AudioSamplingRate = 48000.0;
}

// The two delivery threads run the sink at once (ThreadSanitizer checks the
// shared record, clocks and problem times). On the test's still clock: the
// threads' capture times race apart by up to the whole run, and on a real
// clock a slow build would let that lead persist long enough for the flow
// control to fill it with silence again each time the audio thread sets its
// time back, far beyond the test's memory.
TEST_F(SinkTest, BothDeliveryThreadsAtOnce) {
  std::thread video([&] {
    for (int i = 0; i < 500; ++i) {
      CaptureVideoTime = i * 0.04;
      Video();
    }
  });
  std::thread audio([&] {
    for (int i = 0; i < 1000; ++i) {
      CaptureAudioTime = i * 0.02;
      Audio();
    }
  });
  video.join();
  audio.join();
  std::lock_guard<std::mutex> hold(g_lock);
  EXPECT_GE(g_video.size(), 500u);
  EXPECT_GE(g_audio.size(), 1000u);
}

TEST_F(SinkTest, ShortOrGarbledDVFramesAreDropped) {
  std::vector<unsigned char> junk(1000, 0xAB);
  EXPECT_EQ(DecodeDVAudio(junk.data(), static_cast<long>(junk.size()), 0.0), 0);
  std::vector<unsigned char> zeros(120000, 0);
  DecodeDVAudio(zeros.data(), static_cast<long>(zeros.size()), 0.0);
  BuildInDVA = 1;
}

}  // namespace
