// The capture device layer on its own: the built-in devices, pacing and the
// virtual clock, a Y4M file against ffmpeg's own conversion, and the
// simulated capture card.
#include "host/av_devices.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/temp_folder.h"
#include "host/av_capture_session.h"
#include "host/simulated_capture_card.h"
#include "oracle_tools.h"
#include "wait_until.h"

namespace {

// Takes the configuration lock, sets format and rate, then unlocks before opening the source. The
// checks are EXPECT because gtest's ASSERT macros need a function returning void. After a failed
// step it therefore carries on and may return null, which is why callers follow with
// ASSERT_TRUE(source).
std::unique_ptr<SampleSource> Open(const std::shared_ptr<CaptureDevice>& device, MediaKind kind, int format,
                                   double rate) {
  std::string error;
  EXPECT_TRUE(device->LockForConfiguration(&error)) << error;
  device->SetActiveFormat(format);
  device->SetActiveFrameRate(rate);
  device->UnlockForConfiguration();
  auto source = device->OpenSource(kind, &error);
  EXPECT_TRUE(source) << error;
  return source;
}

TEST(AvDevicesTest, BuiltInDevicesComeFirst) {
  auto video = DefaultCaptureDevice(MediaKind::kVideo);
  auto audio = DefaultCaptureDevice(MediaKind::kAudio);
  ASSERT_TRUE(video);
  ASSERT_TRUE(audio);
  EXPECT_EQ(video->localizedName(), "Test Pattern");
  EXPECT_EQ(audio->localizedName(), "Test Tone");
  EXPECT_TRUE(CaptureDeviceWithUniqueID(video->uniqueID()));
  // Configuration needs the lock, and one holder at a time.
  EXPECT_FALSE(video->SetActiveFormat(0));
  std::string error;
  ASSERT_TRUE(video->LockForConfiguration(&error));
  // The second attempt comes from the same thread, so the lock is not recursive: whoever holds it
  // must unlock before locking again. The refusal must also fill in the error text.
  EXPECT_FALSE(video->LockForConfiguration(&error));
  EXPECT_FALSE(error.empty());
  // formats().size() is one past the last valid index. The lock is held here, so this refusal
  // comes from the range check and not from a missing lock as above.
  EXPECT_FALSE(video->SetActiveFormat(static_cast<int>(video->formats().size())));
  video->UnlockForConfiguration();
}

TEST(AvDevicesTest, ToneIsOneKilohertzStereoAt48k) {
  auto source = Open(MakeTestToneDevice(), MediaKind::kAudio, 0, 0);
  ASSERT_TRUE(source);
  // The virtual clock starts at 10 seconds, so the first block must carry exactly that time. A
  // start other than zero shows that the given value is used.
  source->SetVirtualClock(true, 10.0);
  std::atomic<bool> stop{false};
  std::vector<int16_t> left;
  double expectedTime = 10.0;
  SampleBuffer block;
  while (left.size() < 48000 && source->Next(block, stop)) {
    EXPECT_EQ(block.channels, 2);
    EXPECT_EQ(block.sampleRate, 48000);
    EXPECT_NEAR(block.presentationTime, expectedTime, 1e-9);
    // Block times must join without gap or overlap: a block of 480 frames, for example, moves the
    // next expected time on by 0.01 s.
    expectedTime += block.frames / 48000.0;
    // Four bytes per frame: two interleaved 16-bit channels. The cast and the 2 * i indexing below
    // rely on this size.
    ASSERT_EQ(block.data.size(), static_cast<size_t>(block.frames) * 4);
    const auto* samples = reinterpret_cast<const int16_t*>(block.data.data());
    for (int i = 0; i < block.frames; ++i) {
      EXPECT_EQ(samples[2 * i], samples[2 * i + 1]);
      left.push_back(samples[2 * i]);
    }
  }
  ASSERT_GE(left.size(), 48000u);
  int crossings = 0;
  int peak = 0;
  // Starts at 1 because each sample is compared with the one before it. The last block may have
  // pushed the count past 48000, so the loop stops there to measure exactly one second. A tone
  // changes sign twice per cycle, so 1000 Hz gives about 2000 crossings, halved below.
  for (size_t i = 1; i < 48000; ++i) {
    if ((left[i - 1] < 0) != (left[i] < 0)) ++crossings;
    peak = std::max(peak, std::abs(static_cast<int>(left[i])));
  }
  EXPECT_NEAR(crossings / 2.0, 1000, 20);  // one second
  EXPECT_GT(peak, 1000);
}

TEST(AvDevicesTest, PatternIsPacedAndSkipsWhatALateConsumerMissed) {
  auto pattern = MakeTestPatternDevice();
  // 640 x 480 (format 0) at 30 fps.
  auto source = Open(pattern, MediaKind::kVideo, 0, 30);
  ASSERT_TRUE(source);
  std::atomic<bool> stop{false};
  SampleBuffer frame;
  ASSERT_TRUE(source->Next(frame, stop)) << source->error();
  EXPECT_EQ(frame.width, 640);
  EXPECT_EQ(frame.height, 480);
  // Rows are padded to a multiple of 64 bytes. 640 pixels at two bytes take 1280, already 20 x 64,
  // but the stride may be larger, so readers must step by bytesPerRow and not by the width.
  EXPECT_EQ(frame.bytesPerRow % 64, 0);
  EXPECT_GE(frame.bytesPerRow, 1280);
  double first = frame.presentationTime;
  ASSERT_TRUE(source->Next(frame, stop));
  // The next period, unless this thread was already late for it (a loaded
  // machine): then the periods it missed are counted as skipped.
  const double gap = (frame.presentationTime - first) * 30;
  // The gap is measured in frame periods. It must be a whole number, because a late frame still
  // carries a time on the 1/30 s grid and not the moment it was fetched.
  EXPECT_NEAR(gap, std::round(gap), 1e-6);
  EXPECT_EQ(std::lround(gap), 1 + source->skipped());
  // A consumer 300 ms late: the frames it missed are skipped, never queued.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int64_t skippedBefore = source->skipped();
  ASSERT_TRUE(source->Next(frame, stop));
  // 300 ms is nine periods at 30 fps. Asking for seven leaves slack for where in a period the
  // sleep began, and there is no upper bound because a loaded machine may oversleep.
  EXPECT_GE(source->skipped() - skippedBefore, 7);
  double periods = (frame.presentationTime - first) * 30;
  EXPECT_NEAR(periods, std::round(periods), 1e-6);
  EXPECT_GE(periods, 9);
}

TEST(AvDevicesTest, Y4MFramesArriveAsFfmpegConvertsThem) {
  KLV_REQUIRE_TOOL("ffmpeg");
  TempFolder folder;
  std::string y4m = folder.File("clip.y4m"), raw = folder.File("clip.uyvy");
  // The first command writes a planar 4:2:2 clip and the second converts that same clip to packed
  // UYVY, so the reference and the device start from identical pictures. The && makes a failure of
  // either one show in the exit status.
  std::string make = "ffmpeg -v error -f lavfi -i testsrc2=size=96x40:rate=25 -frames:v 4 -pix_fmt yuv422p -y " + y4m +
                     " && ffmpeg -v error -i " + y4m + " -f rawvideo -pix_fmt uyvy422 -y " + raw;
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::string reference = ReadFileText(raw);
  ASSERT_EQ(reference.size(), 96u * 40 * 2 * 4);

  auto device = MakeFileDevice(y4m, 96, 40, 25, false);
  auto source = Open(device, MediaKind::kVideo, 0, 25);
  ASSERT_TRUE(source);
  source->SetVirtualClock(true, 0);
  std::atomic<bool> stop{false};
  SampleBuffer frame;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(source->Next(frame, stop)) << source->error();
    ASSERT_EQ(frame.width, 96);
    // Rows are compared one at a time because the frame's stride may include padding while the
    // reference is tightly packed at 96 x 2 = 192 bytes per row. Frame 1, row 0 thus starts at
    // byte 40 x 192 = 7680 of the reference.
    for (int y = 0; y < 40; ++y)
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(&frame.data[static_cast<size_t>(y) * frame.bytesPerRow]), 192),
                reference.substr((static_cast<size_t>(i) * 40 + y) * 192, 192))
          << "frame " << i << " row " << y;
    EXPECT_NEAR(frame.presentationTime, i / 25.0, 1e-9);
  }
  EXPECT_FALSE(source->Next(frame, stop));  // no loop: the file ends
}

// A looped Y4M file that is cut short while it plays (emptied down to its
// header) ends with an error, so that the capture reports it: rewound and
// read again for ever, it delivered nothing and said nothing.
TEST(AvDevicesTest, ALoopedY4MFileCutShortEndsWithAnError) {
  KLV_REQUIRE_TOOL("ffmpeg");
  TempFolder folder;
  const std::string y4m = folder.File("loop.y4m");
  // Frames larger than libavformat's read buffer, so the file is read again
  // at each rewind.
  const std::string make = "ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 3 -pix_fmt yuv420p -y " + y4m;
  ASSERT_EQ(std::system(make.c_str()), 0);
  const std::string whole = ReadFileText(y4m);
  // A Y4M stream header is one text line, so its length up to and including the newline is what
  // the truncation below keeps.
  const size_t header = whole.find('\n') + 1;
  auto device = MakeFileDevice(y4m, 320, 240, 25, true);
  auto source = Open(device, MediaKind::kVideo, 0, 25);
  ASSERT_TRUE(source);
  source->SetVirtualClock(true, 0);
  std::atomic<bool> stop{false};
  SampleBuffer frame;
  // The file has three frames, so five reads pass the rewind once and leave the source in the
  // middle of its second round.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(source->Next(frame, stop)) << i << " " << source->error();  // looped once
  ASSERT_EQ(truncate(y4m.c_str(), static_cast<off_t>(header)), 0);
  std::atomic<bool> ended{false};
  // The reads run on their own thread so that a source which never returns from Next fails the
  // test after a bounded wait. Until the join, frame belongs to this thread.
  std::thread reader([&] {
    while (source->Next(frame, stop)) {
    }
    ended = true;
  });
  // The result is kept before stop is set, since stop also ends the reader and would make ended
  // true whatever the source did.
  const bool endedInTime = WaitUntil([&] { return ended.load(); });
  stop = true;  // a reader still going round is stopped
  reader.join();
  EXPECT_TRUE(endedInTime) << "the source went on without a frame";
  EXPECT_NE(source->error().find("holds no whole frame"), std::string::npos) << source->error();
}

// A raw file plays its whole frames; what cannot be a frame is said, so
// that the capture reports it instead of going silent.
TEST(AvDevicesTest, RawFilesThatEndInsideAFrameOrHoldNoneAreReported) {
  TempFolder folder;
  struct Case {
    const char* what;
    size_t bytes;  // of 16x2 frames, 64 bytes each
    bool loop;
    int frames;  // delivered before the end
    const char* error;
  };
  // At 64 bytes a frame, 96 bytes hold one whole frame and 32 left over, which must be reported
  // even when looping. 32 bytes hold no whole frame, yet the message is still about ending inside
  // one; an empty file gets the other message.
  const Case cases[] = {
      {"two frames, not looped: a quiet end", 128, false, 2, ""},
      {"a frame and a half, not looped", 96, false, 1, "ends inside a frame"},
      {"a frame and a half, looped", 96, true, 1, "ends inside a frame"},
      {"half a frame, looped", 32, true, 0, "ends inside a frame"},
      {"empty, looped", 0, true, 0, "holds no whole frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder.File("frames.uyvy");
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string bytes(c.bytes, '\x80');
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    auto device = MakeFileDevice(path, 16, 2, 25, c.loop);
    auto source = Open(device, MediaKind::kVideo, 0, 25);
    ASSERT_TRUE(source);
    source->SetVirtualClock(true, 0);
    std::atomic<bool> stop{false};
    SampleBuffer frame;
    // The loop below stops at ten frames, so a looped source that wrongly kept delivering would
    // fail the count instead of running on.
    int frames = 0;
    while (frames < 10 && source->Next(frame, stop)) ++frames;
    EXPECT_EQ(frames, c.frames);
    // Searching for an empty string succeeds in any text, so this check proves nothing for the
    // quiet case. The next one covers it by requiring an empty error exactly when none is
    // expected.
    EXPECT_NE(source->error().find(c.error), std::string::npos) << source->error();
    EXPECT_EQ(source->error().empty(), c.error[0] == 0) << source->error();
  }
  // A size past any capture is refused at the opening.
  auto device = MakeFileDevice(folder.File("frames.uyvy"), 1 << 30, 2, 25, false);
  std::string error;
  EXPECT_FALSE(device->OpenSource(MediaKind::kVideo, &error));
  EXPECT_NE(error.find("unusable frame size"), std::string::npos) << error;
}

// Records what the simulated card delivers.
class CardRecorder : public CardInputCallback {
 public:
  // The mode is read only when the event flags say the display mode changed; other format events
  // leave changedTo as it was.
  CardResult VideoInputFormatChanged(uint32_t events, CardDisplayModeInfo* mode, uint32_t) override {
    std::lock_guard<std::mutex> hold(lock);
    if (events & kCardInputDisplayModeChanged) changedTo = mode->GetDisplayMode();
    return kCardOK;
  }
  // Either pointer may be null, so picture and sound are counted separately. A frame flagged as
  // having no input source still adds to frames but not to valid, which lets a test compare the
  // two.
  CardResult VideoInputFrameArrived(CardVideoInputFrame* video, CardAudioInputPacket* audio) override {
    std::lock_guard<std::mutex> hold(lock);
    if (video) {
      ++frames;
      if (!(video->GetFlags() & kCardFrameHasNoInputSource)) ++valid;
      width = video->GetWidth();
    }
    if (audio) audioFrames += audio->GetSampleFrameCount();
    seen.notify_all();
    return kCardOK;
  }
  // The predicate is tested before waiting, so frames that have already arrived count. The count
  // runs on from the last reset, and a false return means 60 seconds passed without enough frames.
  bool WaitFrames(int count) {
    std::unique_lock<std::mutex> hold(lock);
    return seen.wait_for(hold, std::chrono::seconds(60), [&] { return frames >= count; });
  }
  std::mutex lock;
  std::condition_variable seen;
  int frames = 0, valid = 0, width = 0;
  int64_t audioFrames = 0;
  CardDisplayMode changedTo = 0;
};

// Holds the card and its two interfaces for one test. With no card the pointers stay null, and the
// destructor releases just what was obtained, the interfaces before the card.
struct OpenCard {
  OpenCard() {
    CardIterator* iterator = CreateCardIteratorInstance();
    iterator->Next(&card);
    EXPECT_EQ(iterator->Next(&second), kCardFalse);  // zero or one card
    iterator->Release();
    if (card) card->QueryInterface(kIIDCardInput, reinterpret_cast<void**>(&input));
    if (card) card->QueryInterface(kIIDCardConfiguration, reinterpret_cast<void**>(&configuration));
  }
  ~OpenCard() {
    if (input) input->Release();
    if (configuration) configuration->Release();
    if (card) card->Release();
  }
  CardDevice* card = nullptr;
  CardDevice* second = nullptr;
  CardInput* input = nullptr;
  CardConfiguration* configuration = nullptr;
};

TEST(SimulatedCardTest, FramesAreValidOnlyInTheSignalsMode) {
  SimulatedCardConfig config;
  config.signal = FourCharCode('H', 'i', '5', '9');
  config.fastClock = true;
  SetSimulatedCard(config);
  OpenCard open;
  ASSERT_TRUE(open.input);
  auto* recorder = new CardRecorder();
  open.input->SetCallback(recorder);
  struct Case {
    CardDisplayMode mode;
    int64_t conversion;
    bool valid;
  };
  // The signal stays Hi59 throughout. A different mode gets valid frames only through a conversion
  // that fits the signal: the anamorphic one makes ntsc valid but not pal.
  const Case cases[] = {
      {FourCharCode('H', 'i', '5', '9'), kCardConversionNone, true},
      {FourCharCode('H', 'i', '5', '0'), kCardConversionNone, false},
      {FourCharCode('n', 't', 's', 'c'), kCardConversionNone, false},
      {FourCharCode('n', 't', 's', 'c'), kCardConversionAnamorphicFrom1080, true},
      {FourCharCode('p', 'a', 'l', ' '), kCardConversionAnamorphicFrom1080, false},
  };
  for (const Case& c : cases) {
    open.configuration->SetInt(kCardConfigVideoInputConversionMode, c.conversion);
    ASSERT_EQ(open.input->EnableVideoInput(c.mode, kCardFormat8BitYUV, kCardVideoInputDefault), kCardOK);
    ASSERT_EQ(open.input->EnableAudioInput(48000, 16, 2), kCardOK);
    {
      // The counters are cleared while the streams are stopped, so WaitFrames and the totals below
      // cover this case alone.
      std::lock_guard<std::mutex> hold(recorder->lock);
      recorder->frames = recorder->valid = 0;
      recorder->audioFrames = 0;
    }
    ASSERT_EQ(open.input->StartStreams(), kCardOK);
    EXPECT_TRUE(recorder->WaitFrames(5));
    // The streams stop before the lock is taken. The callbacks need the same lock, so holding it
    // across the stop could block a delivery that the stop waits for.
    open.input->StopStreams();
    std::lock_guard<std::mutex> hold(recorder->lock);
    EXPECT_EQ(recorder->valid, c.valid ? recorder->frames : 0) << c.mode;
    // 48000 x 1001 / 30000 sample frames per frame, no sample lost.
    double perFrame = 48000.0 * FindCardMode(c.mode)->duration / FindCardMode(c.mode)->scale;
    // At 1601.6 sample frames per video frame, five frames should bring 8008. Packets hold whole
    // samples and so cannot match frame by frame; the running total must stay within one.
    EXPECT_NEAR(recorder->audioFrames, perFrame * recorder->frames, 1.0);
  }
  recorder->Release();  // the input holds its own reference
}

TEST(SimulatedCardTest, FormatDetectionReportsANewSignal) {
  SimulatedCardConfig config;
  config.signal = FourCharCode('h', 'p', '5', '0');
  config.fastClock = true;
  SetSimulatedCard(config);
  OpenCard open;
  auto* recorder = new CardRecorder();
  open.input->SetCallback(recorder);
  // Enabled as ntsc on purpose while the signal is hp50, so there is a difference for the
  // detection to report.
  ASSERT_EQ(open.input->EnableVideoInput(FourCharCode('n', 't', 's', 'c'), kCardFormat8BitYUV,
                                         kCardVideoInputEnableFormatDetection),
            kCardOK);
  ASSERT_EQ(open.input->StartStreams(), kCardOK);
  EXPECT_TRUE(recorder->WaitFrames(3));
  open.input->StopStreams();
  std::lock_guard<std::mutex> hold(recorder->lock);
  EXPECT_EQ(recorder->changedTo, FourCharCode('h', 'p', '5', '0'));
  // The recorder only notes the change and does not enable the new mode, so a width of 1280 shows
  // that the card itself switched the frames it delivers.
  EXPECT_EQ(recorder->width, 1280);
  // The lock is still held here, inside the recorder. That works because the input's reference
  // keeps the recorder alive until open is destroyed, which happens after hold has let go.
  recorder->Release();
}

TEST(SimulatedCardTest, AbsentCardIsNotListed) {
  SimulatedCardConfig config;
  config.present = false;
  SetSimulatedCard(config);
  CardIterator* iterator = CreateCardIteratorInstance();
  CardDevice* card = nullptr;
  EXPECT_EQ(iterator->Next(&card), kCardFalse);
  EXPECT_EQ(card, nullptr);
  iterator->Release();
  // The simulated card's setup outlives the test, so the default is put back for whatever runs
  // next in this process.
  SetSimulatedCard(SimulatedCardConfig());
}

}  // namespace

namespace {

// Hands out numbered frames as fast as it is asked.
class CountingSource : public SampleSource {
 public:
  explicit CountingSource(int count) : count_(count) {}
  bool Next(SampleBuffer& sample, const std::atomic<bool>& stop) override {
    if (stop.load() || next_ >= count_) return false;
    sample.kind = MediaKind::kVideo;
    // The time is the frame's number, starting at 0, so a consumer can tell from it which frames
    // were passed over.
    sample.presentationTime = next_++;
    return true;
  }

 private:
  int count_;
  int next_ = 0;
};

TEST(AvDevicesTest, LateConsumerGetsTheNewestFrameAndOthersAreDiscarded) {
  auto source = DiscardLateFrames(std::make_unique<CountingSource>(2000));
  std::atomic<bool> stop{false};
  SampleBuffer frame;
  // Below the first frame's number, so that frame 0 passes the strictly newer check.
  double last = -1;
  int taken = 0;
  while (source->Next(frame, stop)) {
    EXPECT_GT(frame.presentationTime, last);  // never an older frame
    last = frame.presentationTime;
    ++taken;
    // The pause makes the consumer slower than the source, which has no pacing, so frames must be
    // dropped for the test to mean anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A frame is either taken or counted as skipped: with 150 taken, skipped() must be 1850. A frame
  // lost uncounted or delivered twice would break the sum.
  EXPECT_EQ(taken + source->skipped(), 2000);
  EXPECT_EQ(last, 1999);  // the last frame is never lost
  EXPECT_GT(source->skipped(), 0);
}

}  // namespace
