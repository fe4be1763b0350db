// The device capture path: format choice, time stamps relative to the first
// video frame, row-by-row frame copies, and real capture from the built-in
// test pattern and tone, a file and (when present) a V4L2 device.
#include "pipeline/capture_session.h"

#include <glob.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

#include "base/temp_folder.h"
#include "capture_fixture.h"
#include "pipeline/capture_ring.h"
#include "restore_value.h"
#include "log_capture.h"
#include "wait_until.h"

namespace {

CaptureDeviceFormat Video(int width, int height, std::vector<double> rates) {
  CaptureDeviceFormat format;
  format.width = width;
  format.height = height;
  for (double rate : rates) format.frameRateRanges.push_back({rate, rate});
  return format;
}

CaptureDeviceFormat Audio(double rate, uint32_t code, int channels, int bits) {
  CaptureDeviceFormat format;
  format.audio = {rate, code, channels, bits};
  return format;
}

using CaptureSessionTest = CaptureFixture;

TEST_F(CaptureSessionTest, VideoFormatChoiceBringsHeightCloserWithoutAWorseRate) {
  FakeDevice camera("Cam", "cam", {MediaKind::kVideo},
                    {Video(1280, 720, {30}), Video(1280, 720, {60}), Video(1920, 1080, {30}),
                     Video(3840, 2160, {30})});
  avfConfigureVideoInput(&camera);
  EXPECT_EQ(camera.activeFormat(), 0);
  EXPECT_DOUBLE_EQ(camera.activeFrameRate(), 30);
  EXPECT_EQ(GetProfInt("video_source", -1), 0);

  // HD 1080 target at 25 fps: 1080p30 beats 720p.
  state_.isHDTV.store(1);
  SetProfInt("video_standard", 2);
  avfConfigureVideoInput(&camera);
  EXPECT_EQ(camera.activeFormat(), 2);
}

TEST_F(CaptureSessionTest, A486LineBestFormatMarksTheCardSource) {
  FakeDevice box("Box", "box", {MediaKind::kVideo}, {Video(720, 486, {29.97}), Video(1920, 1080, {29.97})});
  avfConfigureVideoInput(&box);
  EXPECT_EQ(box.activeFormat(), 0);
  EXPECT_EQ(GetProfInt("video_source", -1), 5);
}

TEST_F(CaptureSessionTest, TargetsFollowTheVideoStandard) {
  struct Case {
    int hd, hdtvStandard, standard;
    int width, height;
    double fps;
  };
  const Case cases[] = {
      {0, 0, 0, 720, 480, 29.97},       {0, 0, 2, 720, 576, 25},          {1, 0, 0, 1920, 1080, 29.97f},
      {1, 0, 1, 1920, 1080, 23.976f},   {1, 0, 3, 1920, 1080, 24},        {1, 0, 5, 1920, 1080, 30},
      {1, 0, 6, 1920, 1080, 50},        {1, 0, 7, 1920, 1080, 59.94f},    {1, 0, 8, 1920, 1080, 60},
      {1, 0, 9, 1920, 1080, 25},        {1, 1, 0, 1280, 720, 59.94f},     {1, 1, 2, 1280, 720, 50},
      {1, 1, 7, 1280, 720, 50},
  };
  for (const Case& c : cases) {
    state_.isHDTV.store(c.hd);
    SetProfInt("video_standard_hdtv", c.hdtvStandard);
    SetProfInt("video_standard", c.standard);
    VideoFormatTarget target = VideoTargetFormat();
    EXPECT_EQ(target.width, c.width) << c.hd << "/" << c.hdtvStandard << "/" << c.standard;
    EXPECT_EQ(target.height, c.height) << c.standard;
    EXPECT_DOUBLE_EQ(target.fps, c.fps) << c.standard;
  }
  // The encoder's own down-conversion keeps the SD target.
  state_.isHDTV.store(1);
  state_.downconvert.store(1);
  EXPECT_EQ(VideoTargetFormat().height, 480);
}

TEST_F(CaptureSessionTest, AudioFormatChoicePrefersPcmNearestTo48kStereo16) {
  FakeDevice interface_("Interface", "if", {MediaKind::kAudio},
                        {Audio(44100, kAudioFormatLinearPCM, 2, 16), Audio(48000, kAudioFormatLinearPCM, 8, 24),
                         Audio(48000, FourCharCode('a', 'a', 'c', ' '), 2, 16),
                         Audio(48000, kAudioFormatLinearPCM, 2, 24), Audio(48000, kAudioFormatLinearPCM, 2, 16)});
  avfConfigureAudioInput(&interface_);
  EXPECT_EQ(interface_.activeFormat(), 4);

  // Only compressed formats: the device keeps its format and no alert shows.
  FakeDevice compressed("AAC", "aac", {MediaKind::kAudio},
                        {Audio(48000, FourCharCode('a', 'a', 'c', ' '), 2, 16),
                         Audio(44100, FourCharCode('a', 'l', 'a', 'c'), 2, 16)});
  std::string error;
  ASSERT_TRUE(compressed.LockForConfiguration(&error));
  compressed.SetActiveFormat(1);
  compressed.UnlockForConfiguration();
  avfConfigureAudioInput(&compressed);
  EXPECT_EQ(compressed.activeFormat(), 1);
  EXPECT_TRUE(alerts().empty());
}

SampleBuffer Frame(double time, int width, int height, int bytesPerRow, uint8_t seed) {
  SampleBuffer sample;
  sample.kind = MediaKind::kVideo;
  sample.subtype = kPixelFormat422YpCbCr8;
  sample.presentationTime = time;
  sample.width = width;
  sample.height = height;
  sample.bytesPerRow = bytesPerRow;
  sample.data.assign(static_cast<size_t>(bytesPerRow) * height, 0xEE);  // padding bytes
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * 2; ++x)
      sample.data[static_cast<size_t>(y) * bytesPerRow + x] = static_cast<uint8_t>(seed + y * 7 + x);
  return sample;
}

SampleBuffer Block(double time, int frames) {
  SampleBuffer sample;
  sample.kind = MediaKind::kAudio;
  sample.subtype = kAudioFormatLinearPCM;
  sample.presentationTime = time;
  sample.channels = 2;
  sample.sampleRate = 48000;
  sample.frames = frames;
  sample.data.assign(static_cast<size_t>(frames) * 4, 1);
  return sample;
}

// Runs scripted video and audio through the path on the virtual clock
// until want video frames and audio blocks arrived.
class ScriptedCaptureTest : public CaptureFixture {
 protected:
  void Run(std::vector<SampleBuffer> video, std::vector<SampleBuffer> audio, size_t wantVideo, size_t wantAudio) {
    auto camera = std::make_shared<FakeDevice>("Cam", "cam", std::vector<MediaKind>{MediaKind::kVideo},
                                               std::vector<CaptureDeviceFormat>{Video(64, 4, {30})});
    camera->script = std::move(video);
    auto microphone = Microphone("Mic", "mic");
    microphone->script = std::move(audio);
    devices_ = {camera, microphone};
    ASSERT_EQ(avfInit(nullptr), 1);
    avfSetDevices(1, 1);
    pCaptureSession->SetVirtualClock(true);
    avfStartCapture();
    EXPECT_TRUE(sink_.WaitFor([&](const std::vector<RecordedSample>& all) {
      size_t v = 0, a = 0;
      for (const auto& s : all) (s.video ? v : a)++;
      return v >= wantVideo && a >= wantAudio;
    }));
    avfStopCapture();
  }
  std::vector<RecordedSample> Of(bool video) {
    std::vector<RecordedSample> out;
    for (auto& s : sink_.samples())
      if (s.video == video) out.push_back(s);
    return out;
  }
};

TEST_F(ScriptedCaptureTest, PaddedRowsArriveUnsheared) {
  std::vector<SampleBuffer> video;
  for (int i = 0; i < 3; ++i) video.push_back(Frame(50 + i / 30.0, 30, 5, 96, static_cast<uint8_t>(i * 40)));
  Run(video, {}, 3, 0);
  auto frames = Of(true);
  ASSERT_EQ(frames.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SampleBuffer expected = Frame(0, 30, 5, 60, static_cast<uint8_t>(i * 40));
    EXPECT_EQ(frames[i].a, 30);
    EXPECT_EQ(frames[i].b, 5);
    EXPECT_EQ(frames[i].data, expected.data) << "frame " << i;
    EXPECT_NEAR(frames[i].seconds, i / 30.0, 1e-9);
  }
}

TEST_F(ScriptedCaptureTest, AudioShareTheVideoOriginWithinSixTenths) {
  // First frame at 100.0; first audio 0.5 s later: on the video clock.
  Run({Frame(0, 64, 4, 128, 1), Frame(100.0, 64, 4, 128, 1), Frame(100.5, 64, 4, 128, 2)},
      {Block(99.9, 480), Block(100.5, 480), Block(100.51, 480)}, 2, 2);
  auto audio = Of(false);
  ASSERT_GE(audio.size(), 2u);
  EXPECT_NEAR(audio[0].seconds, 0.5, 1e-9);  // the block before any video was skipped
  EXPECT_NEAR(audio[1].seconds, 0.51, 1e-9);
  EXPECT_EQ(audio[0].a, 2);
  EXPECT_EQ(audio[0].b, 48000);
  // The zero-stamped frame before the first taken one was ignored.
  auto video = Of(true);
  ASSERT_EQ(video.size(), 2u);
  EXPECT_NEAR(video[0].seconds, 0, 1e-9);
}

TEST_F(ScriptedCaptureTest, AudioKeepsItsOwnOriginBeyondSixTenths) {
  Run({Frame(100.0, 64, 4, 128, 1), Frame(100.7, 64, 4, 128, 2)}, {Block(100.7, 480), Block(100.71, 480)}, 2, 2);
  auto audio = Of(false);
  ASSERT_EQ(audio.size(), 2u);
  EXPECT_NEAR(audio[0].seconds, 0, 1e-9);
  EXPECT_NEAR(audio[1].seconds, 0.01, 1e-9);
}

TEST_F(ScriptedCaptureTest, MixedMethodSendsAudioStraightToTheDirectSink) {
  auto microphone = Microphone("Mic", "mic");
  microphone->script = {Block(10.0, 480), Block(10.01, 480)};
  devices_ = {microphone};
  useAVF = 3;
  ASSERT_EQ(avfInit(nullptr), 1);
  avfSetDevices(-1, 1);
  pCaptureSession->SetVirtualClock(true);
  avfStartCapture();
  EXPECT_TRUE(direct_.WaitFor([](const std::vector<RecordedSample>& all) { return all.size() >= 2; }));
  avfStopCapture();
  EXPECT_TRUE(sink_.samples().empty());
  auto audio = direct_.samples();
  ASSERT_EQ(audio.size(), 2u);
  EXPECT_FALSE(audio[0].video);
  EXPECT_NEAR(audio[0].seconds, 0, 1e-9);
}

// A source that fails in the middle of a run (a camera unplugged) ends its
// delivery: the log says which device failed and why. A source that simply
// ends logs nothing.
TEST_F(CaptureFixture, AFailingSourceIsLogged) {
  struct Case {
    const char* failure;
    bool reported;
  };
  for (const Case& c : {Case{"reading failed: Input/output error", true}, Case{"", false}}) {
    auto camera = std::make_shared<FakeDevice>("Cam", "cam", std::vector<MediaKind>{MediaKind::kVideo},
                                               std::vector<CaptureDeviceFormat>{Video(64, 4, {30})});
    for (int i = 0; i < 3; ++i) camera->script.push_back(Frame(10.0 + i / 30.0, 64, 4, 128, 1));
    camera->failure = c.failure;
    auto microphone = Microphone("Mic", "mic");
    microphone->script = {Block(10.0, 480), Block(10.01, 480)};
    devices_ = {camera, microphone};
    LogCapture log;
    ASSERT_EQ(avfInit(nullptr), 1);
    avfSetDevices(1, 1);
    avfStartCapture();
    EXPECT_TRUE(sink_.WaitFor([](const std::vector<RecordedSample>& all) {
      return std::count_if(all.begin(), all.end(), [](const RecordedSample& s) { return s.video; }) >= 3;
    }));
    // The failure is reported on the delivery thread, which the stop joins.
    if (c.reported) {
      EXPECT_TRUE(WaitUntil([] { return !pCaptureSession->lastError().empty(); })) << c.failure;
    }
    avfStopCapture();
    const std::string text = log.Stop();
    const std::string line = std::string("Capture source failed: Cam: ") + c.failure;
    EXPECT_EQ(CountOccurrences(text, line), c.reported ? 1u : 0u) << text;
    EXPECT_EQ(CountOccurrences(text, "Capture source failed"), c.reported ? 1u : 0u) << text;
  }
}

// A video source lost while capturing (its file cut short, the camera
// unplugged) must not leave the encoder silent for good: the failure is
// logged, capture counts as not running (the supervisor's lost-device
// recovery restarts it) and the restart's device choice opens the default
// device in place of the lost one, saying so, until the operator chooses
// devices again.
TEST_F(CaptureFixture, ALostSourceIsReportedAndTheDefaultDeviceServesNext) {
  InitPipelineLocks();
  BroadcastDataRecord record;
  RestoreValue<BroadcastDataRecord*> restore(pBroadcastData);
  pBroadcastData = &record;
  auto pattern = std::make_shared<FakeDevice>("Pattern", "pattern", std::vector<MediaKind>{MediaKind::kVideo},
                                              std::vector<CaptureDeviceFormat>{Video(64, 4, {30})});
  auto camera = std::make_shared<FakeDevice>("Cam", "cam", std::vector<MediaKind>{MediaKind::kVideo},
                                             std::vector<CaptureDeviceFormat>{Video(64, 4, {30})});
  for (int i = 0; i < 3; ++i) camera->script.push_back(Frame(10.0 + i / 30.0, 64, 4, 128, 1));
  camera->failure = "the file holds no whole frame any more";
  auto microphone = Microphone("Mic", "mic");
  microphone->script = {Block(10.0, 480), Block(10.01, 480)};
  devices_ = {pattern, camera, microphone};
  autoAPI = 0;
  LogCapture log;
  ASSERT_EQ(avfInit(nullptr), 1);
  avfSetDevices(2, 1);
  ASSERT_TRUE(videoDeviceInput);
  EXPECT_EQ(videoDeviceInput->device()->uniqueID(), "cam");
  record.isGrabbing = 1;
  avfStartCapture();
  EXPECT_TRUE(WaitUntil([&] {
    CriticalSectionLock lock(&csmaccapture);
    return record.isGrabbing == 0;
  }));
  avfStopCapture();
  // The restart's capture start: the camera is not opened again.
  avfSetDevices(2, 1);
  ASSERT_TRUE(videoDeviceInput);
  EXPECT_EQ(videoDeviceInput->device()->uniqueID(), "pattern");
  EXPECT_EQ(activeVideo.load(), 2) << "the operator's choice stays";
  const std::string text = log.Stop();
  EXPECT_NE(text.find("Capture source failed: Cam: the file holds no whole frame any more"), std::string::npos) << text;
  EXPECT_NE(text.find("Capture stopped: the video source is lost"), std::string::npos) << text;
  EXPECT_NE(text.find("Capture device cam was lost; the default device Pattern serves in its place"), std::string::npos)
      << text;
  // A choice of the operator tries it again.
  ChooseCaptureDevices(2, 1);
  avfSetDevices(2, 1);
  EXPECT_EQ(videoDeviceInput->device()->uniqueID(), "cam");
}

// Checks a run of the built-in devices: video from 0 in steps of whole
// frame periods, audio on the video's origin, sound at 48 kHz stereo. Audio
// is taken only once a frame was, but a block stamped a little before that
// frame may still come (on a loaded machine the tone's thread can run late):
// the packet queue drops what precedes the first frame, so such a block is
// allowed within the half second in which audio shares the video origin.
void CheckBuiltInRun(const std::vector<RecordedSample>& all, double rate, bool exactSteps) {
  const RecordedSample* previous = nullptr;
  bool sawVideo = false;
  int steps = 0, singleSteps = 0;
  for (const auto& s : all) {
    if (!s.video) {
      EXPECT_GT(s.seconds + s.data.size() / 4 / 48000.0, -0.5) << "audio long before the first frame";
      EXPECT_EQ(s.a, 2);
      EXPECT_EQ(s.b, 48000);
      EXPECT_EQ(s.data.size() % 4, 0u);
      continue;
    }
    if (!sawVideo) {
      EXPECT_DOUBLE_EQ(s.seconds, 0);
    }
    sawVideo = true;
    EXPECT_EQ(s.a, 640);
    EXPECT_EQ(s.b, 480);
    EXPECT_EQ(s.data.size(), 640u * 480 * 2);
    if (previous) {
      double periods = (s.seconds - previous->seconds) * rate;
      EXPECT_NEAR(periods, std::round(periods), 1e-6);
      EXPECT_GE(std::round(periods), 1);
      ++steps;
      if (std::round(periods) == 1) ++singleSteps;
    }
    previous = &s;
  }
  // On the monotonic clock a loaded machine may skip frames the consumer
  // missed; how many is the benchmark's business, not a test's.
  if (exactSteps) {
    EXPECT_EQ(singleSteps, steps);
  }
}

class BuiltInCaptureTest : public CaptureFixture {
 protected:
  void SetUp() override {
    CaptureFixture::SetUp();
    devices_ = {MakeTestPatternDevice({Video(640, 480, {30})}), MakeTestToneDevice()};
  }
  // Runs the built-in devices until the latest frame is `seconds` in and
  // at least `audioSeconds` of sound (48 kHz, 16-bit stereo) came.
  void RunFor(double seconds, double audioSeconds = 0) {
    ASSERT_EQ(avfInit(nullptr), 1);
    avfSetDevices(1, 1);
    ASSERT_TRUE(videoDeviceInput);
    ASSERT_TRUE(audioDeviceInput);
    avfStartCapture();
    // The latest frame's time and the sound's bytes, which move on with
    // every delivery: the wait lasts as long as they keep coming (on the
    // virtual clock as fast as the machine makes them), however slowly a
    // loaded machine makes them.
    auto reached = [](const std::vector<RecordedSample>& all) {
      std::pair<double, size_t> latest{-1.0, 0};
      for (const RecordedSample& s : all) {
        if (s.video) latest.first = s.seconds;
        else latest.second += s.data.size();
      }
      return latest;
    };
    const size_t audioBytes = static_cast<size_t>(audioSeconds * 48000 * 4);
    EXPECT_TRUE(sink_.WaitFor(
        [&](const std::vector<RecordedSample>& all) {
          const auto latest = reached(all);
          return latest.first >= seconds && latest.second >= audioBytes;
        },
        reached))
        << pCaptureSession->lastError();
    avfStopCapture();
  }
};

TEST_F(BuiltInCaptureTest, ThreeSecondsOfPatternAndToneOnTheMonotonicClock) {
  // The tone keeps to the clock as the pattern does, but its thread may run
  // late on a loaded machine (it catches up, never skips): the run waits
  // for more than two of the three seconds of sound.
  RunFor(3.0, 2.01);
  auto all = sink_.samples();
  CheckBuiltInRun(all, 30, false);
  size_t audioBytes = 0;
  for (auto& s : all)
    if (!s.video) audioBytes += s.data.size();
  EXPECT_GT(audioBytes, 48000u * 4 * 2);  // more than two of the three seconds
}

TEST_F(BuiltInCaptureTest, VirtualClockDeliversEveryFrameOnePeriodApart) {
  avfSetVirtualClock(true);
  RunFor(10.0);
  auto all = sink_.samples();
  CheckBuiltInRun(all, 30, true);
  // The frame counter is drawn into the picture: frames differ from the
  // plain lavfi pattern in the counter's cell (light pixels, luma 255).
  bool light = false;
  auto first = std::find_if(all.begin(), all.end(), [](const RecordedSample& s) { return s.video; });
  ASSERT_NE(first, all.end());
  for (int x = 0; x < 8 * 9; ++x) light = light || first->data[(18 * 640 + 16 + x) * 2 + 1] == 255;
  EXPECT_TRUE(light);
}

TEST_F(CaptureFixture, RawFileFramesArriveAsTheFileHoldsThem) {
  TempFolder folder;
  const int width = 72, height = 10, frames = 6;
  std::vector<uint8_t> file(static_cast<size_t>(width) * height * 2 * frames);
  std::mt19937 random(7);
  for (auto& b : file) b = static_cast<uint8_t>(random());
  std::string path = folder.File("frames.uyvy");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());

  devices_ = {MakeFileDevice(path, width, height, 25, false)};
  ASSERT_EQ(avfInit(nullptr), 1);
  pCaptureSession->SetVirtualClock(true);
  avfStartCapture();
  EXPECT_TRUE(sink_.WaitFor([&](const std::vector<RecordedSample>& all) { return all.size() >= frames; }))
      << pCaptureSession->lastError();
  avfStopCapture();
  auto all = sink_.samples();
  ASSERT_EQ(all.size(), static_cast<size_t>(frames));
  size_t frameBytes = static_cast<size_t>(width) * height * 2;
  for (int i = 0; i < frames; ++i) {
    std::vector<uint8_t> expected(file.begin() + i * frameBytes, file.begin() + (i + 1) * frameBytes);
    EXPECT_EQ(std::hash<std::string>()(std::string(all[i].data.begin(), all[i].data.end())),
              std::hash<std::string>()(std::string(expected.begin(), expected.end())))
        << "frame " << i;
    EXPECT_NEAR(all[i].seconds, i / 25.0, 1e-9);
  }
}

TEST_F(CaptureFixture, V4L2DeviceDeliversFrames) {
  glob_t found{};
  bool any = glob("/dev/video*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  if (!any) GTEST_SKIP() << "no V4L2 capture device (/dev/video*) on this machine";
  SetCaptureDeviceProvider(nullptr);
  CaptureDeviceList cameras;
  for (auto& device : AllCaptureDevices())
    if (device->uniqueID().rfind("v4l2:", 0) == 0) cameras.push_back(device);
  if (cameras.empty()) GTEST_SKIP() << "/dev/video* exists but none of them captures video";
  devices_ = {cameras.front()};
  SetCaptureDeviceProvider([this] { return devices_; });
  ASSERT_EQ(avfInit(nullptr), 1);
  avfStartCapture();
  EXPECT_TRUE(sink_.WaitFor([](const std::vector<RecordedSample>& all) { return all.size() >= 10; }))
      << pCaptureSession->lastError();
  avfStopCapture();
  auto all = sink_.samples();
  ASSERT_FALSE(all.empty());
  EXPECT_DOUBLE_EQ(all[0].seconds, 0);
  for (auto& s : all) EXPECT_EQ(s.data.size(), static_cast<size_t>(s.a) * s.b * 2);
}

}  // namespace
