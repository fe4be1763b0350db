/*
 * Calls the audio capture callbacks directly and checks the level meter, the slot a block lands
 * in, the channel reduction and the refusals. DataAudioCallBack takes a time in seconds, 16-bit
 * samples and their size in bytes, and returns the bytes it stored. The ring's pointers are shared
 * with other threads, so they change under vstack. The last test fills slot 0, signals
 * AudioReadyEvent and waits for AudioEncodeCompleted, as the video side does.
 */
#include "pipeline/audio_capture_entry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "log_capture.h"
#include "payload_recorder.h"
#include "private_settings.h"
#include "pipeline/audio_encoders.h"
#include "test_ring.h"

namespace {

// Starts each test with stereo input, stereo output, 48 kHz and 25 frames/s. These are globals,
// and some tests change the channel counts, so TearDown sets those back to two.
class AudioEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAudioLevel();
    ResetAudioEncodingState();
    CaptureAudioChannels = 2;
    codecSoundChannels = 2;
    AudioSamplingRate = 48000.0;
    VideoFPS = 25.0f;
    ABN_STATUS = 0;
    useAVF = 1;
  }
  void TearDown() override {
    ResetAudioEncodingState();
    CaptureAudioChannels = 2;
    codecSoundChannels = 2;
  }
  PrivateSettings settings_;
  TestRing ring_;
};

std::vector<short> Block(int frames, int channels, short value) {
  return std::vector<short>(static_cast<size_t>(frames) * channels, value);
}

TEST_F(AudioEntryTest, LevelMeterReads237AtFullScaleAndZeroForSilence) {
  std::vector<short> silence = Block(480, 2, 0);
  DataAudioCallBack(0.1, silence.data(), static_cast<int>(silence.size() * 2));
  EXPECT_EQ(capAudioLevel.load(), 0);
  std::vector<short> full = Block(480, 2, 32767);
  DataAudioCallBack(0.2, full.data(), static_cast<int>(full.size() * 2));
  // The scale starts at -50 dBFS and counts in 1/256 dB, divided by 54: full scale gives 50 * 256
  // / 54 = 237.
  EXPECT_EQ(capAudioLevel.load(), 237);
  // The reset keeps the full-scale reading from carrying over into the quiet block's.
  ResetAudioLevel();
  std::vector<short> quiet = Block(480, 2, 103);  // just under -50 dBFS
  DataAudioCallBack(0.3, quiet.data(), static_cast<int>(quiet.size() * 2));
  EXPECT_EQ(capAudioLevel.load(), 0);
  ResetAudioLevel();
  EXPECT_EQ(CountAudioLevel(full.data(), static_cast<int>(full.size() * 2), 1, 2), 237);
}

TEST_F(AudioEntryTest, TheLouderSecondChannelSetsTheLevel) {
  std::vector<short> block = Block(480, 2, 0);
  for (size_t i = 1; i < block.size(); i += 2) block[i] = 16384;  // -6 dBFS on the right
  DataAudioCallBack(0.1, block.data(), static_cast<int>(block.size() * 2));
  // Half of full scale is about -6 dB: (-1536 + 12800) / 54 = 208. The silent left channel must
  // not pull this down.
  EXPECT_EQ(capAudioLevel.load(), (-6 * 256 + 12800) / 54);
}

TEST_F(AudioEntryTest, MonoStoresTheMeanRoundedDown) {
  codecSoundChannels = 1;
  // Four stereo pairs. -3 and 0 average to -1.5 and must give -2, where plain integer division
  // would give -1. The last two pairs have sums that do not fit in 16 bits. 16 bytes come in and 8
  // are stored.
  std::vector<short> block = {-3, 0, 5, 6, -32768, -32767, 32767, 32767};
  EXPECT_EQ(DataAudioCallBack(0.5, block.data(), static_cast<int>(block.size() * 2)), 8);
  const short* slot = ring_.Slot(1);
  EXPECT_EQ(slot[0], -2);
  EXPECT_EQ(slot[1], 5);
  EXPECT_EQ(slot[2], -32768);
  EXPECT_EQ(slot[3], 32767);
}

TEST_F(AudioEntryTest, AudioGoesTheReadyThresholdBehindTheNewestFrame) {
  struct Row {
    int frames;
    double lead;
    int slot;
  } rows[] = {{0, 0.0, 1}, {10, 0.12, 5}, {3, 0.12, 1}, {20, 0.0, 18}};
  for (const Row& r : rows) {
    TestRing ring;
    VBUFFER_INDEX = r.frames;
    AAC_delay = r.lead;
    std::vector<short> block = Block(100, 2, 7);
    EXPECT_EQ(DataAudioCallBack(1.25, block.data(), 400), 400);
    EXPECT_EQ(ring.Length(r.slot), 400) << r.frames;
    EXPECT_EQ(ATimeStamp[r.slot], 1.25);
    // A second block keeps the slot's first time.
    DataAudioCallBack(1.5, block.data(), 400);
    EXPECT_EQ(ATimeStamp[r.slot], 1.25);
  }
  AAC_delay = 0.0;
}

TEST_F(AudioEntryTest, AFullSlotKeepsWholeSampleFramesAndLogs) {
  LogCapture log;
  // Ten bytes are left, and a stereo sample frame takes four, so two frames fit and two bytes stay
  // unused. Half a frame would swap the channels of everything stored after it.
  ring_.SetLength(1, kAudioSlotBytes - 10);
  ATimeStamp[1] = 1.0;
  std::vector<short> block = Block(10, 2, 1);
  EXPECT_EQ(DataAudioCallBack(2.0, block.data(), 40), 8);
  EXPECT_EQ(ring_.Length(1), kAudioSlotBytes - 2);
  EXPECT_NE(log.Stop().find("Audio buffer overflow size=8"), std::string::npos);
}

TEST_F(AudioEntryTest, ThePathsChannelCountDecides) {
  // A six-channel path feeding a stereo encoder: the first two channels.
  CaptureAudioChannels = 6;
  std::vector<short> block(60);
  // Each sample holds its own index, so the slot shows where its samples came from: 0 and 1 from
  // the first frame of six, 6 and 7 from the second.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<short>(i);
  EXPECT_EQ(DataAudioCallBack(0.1, block.data(), 120), 40);
  const short* slot = ring_.Slot(1);
  EXPECT_EQ(slot[0], 0);
  EXPECT_EQ(slot[1], 1);
  EXPECT_EQ(slot[2], 6);
  EXPECT_EQ(slot[3], 7);
  EXPECT_EQ(CaptureAudioSamples.load() >= 10, true);

  // A stereo path never yields more than two encoded channels.
  SetProfInt("AudioCodec", 0);
  SetProfInt("AudioSamplingRate", 48000);
  SetProfInt("SoundChannels", 6);
  AudioEncoderSetup setup;
  setup.enableMultiChannelAudioSupport = 1;
  // The settings ask for six channels and multi-channel support is on, so the two captured
  // channels are what sets the limit.
  setup.captureChannels = 2;
  SetupAudioEncoder(setup);
  EXPECT_EQ(codecSoundChannels, 2);
  EXPECT_EQ(AAC_Channels.load(), 2);
  CloseAudioEncoder();
  SetProfInt("SoundChannels", 2);
}

TEST_F(AudioEntryTest, IgnoredWhileEncodingIsOffDuringNegotiationOrWithoutTheRing) {
  std::vector<short> block = Block(10, 2, 1);
  ABN_STATUS = 10001;
  EXPECT_EQ(DataAudioCallBack(0.1, block.data(), 40), 0);
  ABN_STATUS = 0;
  EnableEncoding = 0;
  EXPECT_EQ(DataAudioCallBack(0.1, block.data(), 40), 0);
  IMediaSample sample{reinterpret_cast<unsigned char*>(block.data()), 40};
  EXPECT_EQ(AudioCallBack(0.1, &sample), 0);
  EnableEncoding = 1;
  // The same block is accepted once nothing stands in its way, so the zeros above come from the
  // refusals and not from the block.
  EXPECT_EQ(AudioCallBack(0.1, &sample), 40);
  // The ring's arrays gone while the thread handle still stands: the check
  // under vstack refuses instead of writing through a null slot.
  {
    CriticalSectionLock hold(&vstack);
    SBUFFER_LEN = nullptr;
  }
  EXPECT_EQ(DataAudioCallBack(0.1, block.data(), 40), 0);
}

// A capture thread delivering while the ring is closed and reopened
// (restarts): never a write through a closed ring (ASan, TSan).
TEST_F(AudioEntryTest, DeliveryRacingRingClosureIsSafe) {
  std::atomic<bool> stop{false};
  std::vector<int> lengths(kMaxRingSlots, 0);
  std::vector<std::vector<unsigned char>> slots(20, std::vector<unsigned char>(kAudioSlotBytes));
  std::thread capture([&] {
    std::vector<short> block = Block(960, 2, 3);
    while (!stop.load()) DataAudioCallBack(0.1, block.data(), static_cast<int>(block.size() * 2));
  });
  for (int round = 0; round < 300; ++round) {
    // Held for the whole switch, so the callback meets the ring fully open or fully closed, and
    // released at the end of each round to let it in.
    CriticalSectionLock hold(&vstack);
    if (round % 2) {
      EnableEncoding = 0;
      hVideoEncodeThread = nullptr;
      SBUFFER_LEN = nullptr;
      for (int i = 0; i < 20; ++i) SBUFFER[i] = nullptr;
    } else {
      std::fill(lengths.begin(), lengths.end(), 0);
      for (int i = 0; i < 20; ++i) SBUFFER[i] = slots[static_cast<size_t>(i)].data();
      SBUFFER_LEN = lengths.data();
      hVideoEncodeThread = reinterpret_cast<HANDLE>(&lengths);
      EnableEncoding = 1;
    }
  }
  stop = true;
  // The capture thread uses the local slots and lengths, so it must have ended before they go out
  // of scope.
  capture.join();
  ring_.Close();
}

// The video thread hands slot 0 over and waits, with no time-out, for the
// answer: it comes whether the slot is encoded or encoding was paused in
// between (then nothing is encoded).
TEST_F(AudioEntryTest, TheAudioThreadEncodesSlotZeroAndSignalsCompletion) {
  struct Case {
    const char* name;
    bool encoding;
  } cases[] = {{"encoding", true}, {"paused after the hand-over", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PayloadRecorder recorder;
    SetProfInt("AudioCodec", 1);
    SetProfInt("AudioSamplingRate", 48000);
    SetupAudioEncoder(AudioEncoderSetup{});
    ResetAudioEncodingState();
    AudioReadyEvent = CreateEventHandle(nullptr, 0, 0, nullptr);
    AudioEncodeCompleted = CreateEventHandle(nullptr, 0, 0, nullptr);
    // Cleared before the thread starts, because the previous case left it at 1 and the new thread
    // could end at once.
    Terminate_AE_Thread = 0;
    ThreadId id{};
    HANDLE thread = CreateThread(nullptr, 0, AudioEncodeThread, nullptr, 0, &id);
    aencodeThreadID = 1;

    std::vector<short> pcm(1920, 1000);
    {
      CriticalSectionLock hold(&vstack);
      std::memcpy(SBUFFER[0], pcm.data(), pcm.size() * 2);
      ring_.SetLength(0, static_cast<int>(pcm.size() * 2));
      ATimeStamp[0] = 2.0;
    }
    // Changed after the slot is filled and before the event, which is the moment a pause would
    // fall between hand-over and encoding.
    EnableEncoding = c.encoding ? 1 : 0;
    SetEvent(AudioReadyEvent);
    // The time limit turns a missing answer into a failed check instead of a test that hangs.
    EXPECT_EQ(WaitForSingleObject(AudioEncodeCompleted, 60000), 0u);
    std::vector<RecordedPayload> payloads = recorder.Take();
    if (c.encoding) {
      {
        CriticalSectionLock hold(&vstack);
        EXPECT_EQ(ring_.Length(0), 0);
        EXPECT_EQ(ATimeStamp[0], 0.0);
      }
      ASSERT_FALSE(payloads.empty());
      EXPECT_EQ(payloads[0].type, 176);
    } else {
      EXPECT_TRUE(payloads.empty());
    }

    Terminate_AE_Thread = 1;
    // The thread sleeps on this event, so the flag is set first and the event then wakes it to see
    // the flag.
    SetEvent(AudioReadyEvent);
    CloseHandle(thread);
    // The thread has to have cleared its ID by the time CloseHandle returns; the events it waits
    // on are closed after that.
    EXPECT_EQ(aencodeThreadID.load(), 0);
    CloseHandle(AudioReadyEvent);
    CloseHandle(AudioEncodeCompleted);
    AudioReadyEvent = AudioEncodeCompleted = nullptr;
    CloseAudioEncoder();
    EnableEncoding = 1;
  }
}

}  // namespace
