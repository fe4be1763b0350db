// The sequence-grabber placeholders: the grabber, the channel set-up every
// capture start runs, the sound-input list and the input-signal text.
#include "pipeline/sequence_grabber.h"

#include "capture_fixture.h"

namespace {

using SequenceGrabberTest = CaptureFixture;

// Methods 0 and 1 must store source 2, methods 2 and 3 source 5; the rate and the flags are the
// same for all four.
TEST_F(SequenceGrabberTest, ChannelSetUpStoresSourceAndRateByMethod) {
  struct Case {
    int method, source;
  };
  for (const Case& c : {Case{1, 2}, Case{2, 5}, Case{3, 5}, Case{0, 2}}) {
    useAVF = c.method;
    // The starting values differ from the expected ones (44100 against 48000, source 0 against 2
    // or 5, flag 0 against 1), so each round shows that the call itself wrote them.
    SetProfInt("AudioSamplingRate", 44100);
    SetProfInt("video_source", 0);
    IsIsight.store(0);
    EXPECT_EQ(MakeSequenceGrabChannel(MakeSequenceGrabber(), nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(GetProfInt("video_source", -1), c.source) << "method " << c.method;
    EXPECT_EQ(video_source, c.source);
    EXPECT_EQ(GetProfInt("AudioSamplingRate", -1), 48000);
    EXPECT_EQ(AudioSamplingRate.load(), 48000);
    EXPECT_EQ(IsIsight.load(), 1);
    EXPECT_EQ(IsMatrox.load(), 0);
  }
}

TEST_F(SequenceGrabberTest, GrabberIsThePlaceholderAboveMethodZero) {
  for (int method : {1, 2, 3}) {
    useAVF = method;
    EXPECT_EQ(MakeSequenceGrabber(), 1);
  }
  useAVF = 0;
  EXPECT_EQ(MakeSequenceGrabber(), 0);
  EXPECT_STREQ(GetInputSignal(), "Not implemented");
}

TEST_F(SequenceGrabberTest, SoundInputsAreListed) {
  // The camera is listed to show that it is not counted: three devices give two sound inputs, in
  // list order.
  devices_ = {Camera("Cam", "c"), Microphone("Mic A", "a"), Microphone("Mic B", "b")};
  EXPECT_EQ(EnumerateCarbonAudio(), 2);
  ASSERT_EQ(AudioDevName.size(), 2u);
  EXPECT_EQ(AudioDevName[1], "Mic B");
  EXPECT_EQ(TotalAudioDevs, 2);
}

// The video-device settings command marks the encoder stopped before it
// stops capture, stores the grabber it makes in the capture record, and
// clears the mark again without starting capture.
TEST_F(SequenceGrabberTest, DeviceSettingsStopCaptureUnderTheStoppedMark) {
  InitPipelineLocks();
  BroadcastDataRecord record;
  // The global points at a local record during the test, so the old pointer is put back before the
  // record goes out of scope.
  BroadcastDataRecord* const saved = pBroadcastData;
  pBroadcastData = &record;
  for (int method : {1, 0}) {
    SCOPED_TRACE(method);
    useAVF = method;
    // 7 is neither result expected below (1 for method 1, null for method 0), so a grabber left
    // unchanged fails.
    record.grabber = reinterpret_cast<void*>(7);
    state_.captureStops.store(0);
    // -1 is no value of the mark, so reading 1 later shows that capture was stopped while the mark
    // was set.
    state_.stoppedMarkAtCaptureStop.store(-1);
    ConfigureVideDevice();
    EXPECT_EQ(state_.captureStops.load(), 1);
    EXPECT_EQ(state_.stoppedMarkAtCaptureStop.load(), 1);
    EXPECT_EQ(state_.encoderStopped.load(), 0);
    EXPECT_EQ(record.grabber, reinterpret_cast<void*>(method ? 1 : 0));
  }
  pBroadcastData = saved;
}

TEST(FindExistsTest, EveryNonEmptyPatternMustOccur) {
  EXPECT_EQ(FindExists("Blackmagic NTSC 1080i29.97", "Blackmagic", "NTSC", "", nullptr, nullptr), 1);
  EXPECT_EQ(FindExists("Blackmagic NTSC", "Blackmagic", "PAL", "", "", ""), 0);
  // With only empty patterns nothing is left to fail, so any text matches; a null text gives 0
  // even then.
  EXPECT_EQ(FindExists("anything", "", "", "", "", ""), 1);
  EXPECT_EQ(FindExists(nullptr, "", "", "", "", ""), 0);
}

}  // namespace
