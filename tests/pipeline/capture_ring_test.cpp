// The capture ring: its sizing, its slot layout and its life cycle under
// frames arriving at any moment.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "pipeline_fixture.h"
#include "resident_pages.h"
#include "transport/send_thread.h"

namespace {

struct SlotsCase {
  float seconds;
  float fps;
  int slots;
};

TEST(RingSizing, SlotCountFollowsLatencyFrameRateAndBothCaps) {
  const SlotsCase cases[] = {
      {5.0f, 29.97f, 148},  // latency x rate - 1
      {0.1f, 29.97f, 6},    // the minimum
      {20.0f, 60.0f, 300},  // the eight-second cap of 480 cut to 300
      {5.0f, 0.5f, 4},      // the eight-second cap applied after the minimum
      {3.0f, 25.0f, 74},
  };
  for (const SlotsCase& c : cases) {
    EXPECT_EQ(ComputeRingSlots(c.seconds, c.fps), c.slots) << c.seconds << " s at " << c.fps;
  }
}

TEST(RingSizing, SlotSizeHasItsMinimumsAndIsWholeKilobytes) {
  // 720x576 4:2:0: 622080 plane bytes + 8192, raised to 964800, rounded up
  // to 943 x 1024.
  int oneView = 0;
  EXPECT_EQ(ComputeFrameSlotSize(720 * 576 * 3 / 2, 0, 720, 0, 0, &oneView), 965632);
  EXPECT_EQ(oneView, 965632);
  // 10-bit: at least 1286400, then whole kilobytes.
  const int tenBit = ComputeFrameSlotSize(720 * 576 * 3 / 2, 1, 720, 0, 0, nullptr);
  EXPECT_GE(tenBit, 1286400);
  EXPECT_EQ(tenBit, 1257 * 1024);
  // 1080p 4:2:2 10-bit: room for the packed picture with 48 spare lines.
  const int planes = 1920 * 1088 * 2;
  const int expected = ((planes + 8192 + 3 + 1920 * 48 * 2) / 3) * 4;
  EXPECT_EQ(ComputeFrameSlotSize(planes, 1, 1920, 0, 0, nullptr), (expected + 1023) / 1024 * 1024);
  // 3D doubles the slot and keeps the one-view size.
  EXPECT_EQ(ComputeFrameSlotSize(720 * 576 * 3 / 2, 0, 720, 0, 1, &oneView), 2 * 965632);
  EXPECT_EQ(oneView, 965632);
}

TEST(RingSizing, ReadyThresholdCoversTheAudioLead) {
  const float savedFps = VideoFPS;
  const double savedLead = AAC_delay.load();
  VideoFPS = 29.97f;
  AAC_delay.store(0.0);
  EXPECT_EQ(GetMIN_VID_READY(), 1);
  AAC_delay.store(0.1);
  EXPECT_EQ(GetMIN_VID_READY(), 4);
  VideoFPS = 25.0f;
  EXPECT_EQ(GetMIN_VID_READY(), 3);
  VideoFPS = savedFps;
  AAC_delay.store(savedLead);
}

TEST(RingSizing, CapturedLinePitch) {
  const int savedFormat = VideoMediaFormat, savedW = VideoResW, savedH = VideoResH;
  struct Case {
    int format, width, height, pitch;
  };
  const Case cases[] = {{1, 1920, 1080, 3840}, {4, 720, 576, 1440}, {5, 720, 480, 1920},
                        {5, 1280, 720, 3456}, {5, 1920, 1080, 5120}, {5, 720, 576, 1920}};
  for (const Case& c : cases) {
    VideoMediaFormat = c.format;
    VideoResW = c.width;
    VideoResH = c.height;
    EXPECT_EQ(GetBuffer_pitch(), c.pitch) << c.format << " " << c.width << "x" << c.height;
  }
  VideoMediaFormat = savedFormat;
  VideoResW = savedW;
  VideoResH = savedH;
}

using CaptureRingTest = PipelineTest;

// Pages of a picture of `bytes` at p that the system holds in memory; the
// page it starts in may hold the allocation's own bookkeeping and is left
// out.
size_t PicturePages(const unsigned char* p, size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return ResidentPages(p + page, bytes - page);
}

TEST_F(CaptureRingTest, UnslicedSlotsAreAlignedUntouchedAndTheRingStartsEmpty) {
  ASSERT_EQ(InitCodec(), 1);
  InitVideoEncodingBuffers();
  EXPECT_EQ(MAX_VBUFFERS, 6);
  EXPECT_EQ(fsize, 965632);
  EXPECT_EQ(VBUFFER_INDEX.load(), 0);
  for (int i = 0; i < MAX_VBUFFERS; ++i) {
    ASSERT_NE(VBUFFER[i], nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(VBUFFER[i]) % 16, 0u) << i;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(SBUFFER[i]) % 16, 0u) << i;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ABUFFER[i]) % 16, 0u) << i;
    // No picture costs memory before a frame is converted into it.
    EXPECT_EQ(PicturePages(VBUFFER[i], static_cast<size_t>(ysize) + usize + vsize), 0u) << i;
    EXPECT_EQ(SBUFFER_LEN[i], 0);
    EXPECT_EQ(ABUFFER_LEN[i], 0);
  }
  EXPECT_EQ(SBUFFER[1] - SBUFFER[0], kAudioSlotBytes);
  EXPECT_EQ(ABUFFER[1] - ABUFFER[0], kAncillarySlotBytes);
  // One conversion thread even without slices, and no audio outstanding.
  EXPECT_NE(CnvSliceThread[0].load(), nullptr);
  EXPECT_EQ(CnvSliceThread[1].load(), nullptr);
  EXPECT_EQ(WaitForSingleObject(AudioEncodeCompleted.load(), 60000), 0u);
}

// A conversion that writes nothing (as one that cannot convert its part).
void ConvertNothing(int) {}

TEST_F(CaptureRingTest, APictureTheConversionLeavesUnwrittenIsBlack) {
  Open();
  SliceConvertRoutine = ConvertNothing;
  unsigned char* picture = nullptr;
  ProcessHook = [](unsigned char*, int, int, uint32_t) { return 1; };
  {
    CriticalSectionLock lock(&vstack);
    picture = VBUFFER[0];
  }
  std::vector<unsigned char> frame = PatternUYVY(720, 576);
  ASSERT_EQ(DataVideoCallBack(0.04, frame.data(), static_cast<int>(frame.size())), 0);
  EXPECT_EQ(picture[0], 0);
  EXPECT_EQ(picture[ysize - 1], 0);
  EXPECT_EQ(picture[ysize], 128);
  EXPECT_EQ(picture[ysize + usize + vsize - 1], 128);
}

TEST_F(CaptureRingTest, SlicedSlotsAreSliceTablesInTheFirstBlock) {
  Configure(1920, 1080, 4);
  ASSERT_EQ(InitCodec(), 1);
  InitVideoEncodingBuffers();
  ASSERT_NE(VBUFFER_B, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(VBUFFER_B) % 16, 0u);
  for (int i = 0; i < MAX_VBUFFERS; ++i) {
    EXPECT_EQ(VBUFFER[i], VBUFFER_B + i * 16 * 4);
    auto** table = reinterpret_cast<unsigned char**>(VBUFFER[i]);
    for (int j = 0; j < 8; ++j) EXPECT_EQ(table[j], nullptr);
  }
  for (int i = 0; i < 4; ++i) EXPECT_NE(CnvSliceThread[i].load(), nullptr);
  EXPECT_EQ(ysize, 4 * 1920 * 272);
}

TEST_F(CaptureRingTest, OpeningWithoutCodecAllocatesNothing) {
  InitVideoEncodingBuffers();
  EXPECT_EQ(Memory_h1, nullptr);
  EXPECT_EQ(hVideoEncodeThread.load(), nullptr);
  // The callback finds no encoding thread and ignores the frame.
  SetEncoding(1);
  std::vector<unsigned char> frame = PatternUYVY(720, 576);
  EXPECT_EQ(DataVideoCallBack(0.04, frame.data(), static_cast<int>(frame.size())), 0);
  EXPECT_EQ(CaptureVideoSamples.load(), 0.0);
}

TEST_F(CaptureRingTest, ClosingTwiceSaysSoAndLeavesEverythingCleared) {
  ASSERT_EQ(InitCodec(), 1);
  InitVideoEncodingBuffers();
  codecStatBitrate.store(123.0f);
  LogCapture log;
  CloseVideoEncodingBuffers();
  CloseVideoEncodingBuffers();
  const std::string text = log.Stop();
  EXPECT_EQ(CountOccurrences(text, "CloseVideoEncodingBuffers is already done!"), 1u) << text;
  EXPECT_EQ(CountOccurrences(text, "CloseVideoEncodingBuffers done."), 1u);
  EXPECT_EQ(VBUFFER_INDEX.load(), 0);
  EXPECT_EQ(codecStatBitrate.load(), 0.0f);
  EXPECT_EQ(hVideoEncodeThread.load(), nullptr);
  EXPECT_EQ(hAudioEncodeThread.load(), nullptr);
  EXPECT_EQ(FrameReadyEvent.load(), nullptr);
  EXPECT_EQ(AudioReadyEvent.load(), nullptr);
  EXPECT_EQ(AudioEncodeCompleted.load(), nullptr);
  EXPECT_EQ(Memory_h1, nullptr);
  EXPECT_EQ(h2, nullptr);
  EXPECT_EQ(h5, nullptr);
  EXPECT_EQ(tmp_packet, nullptr);
  EXPECT_EQ(tmp_ABUF, nullptr);
  for (int i = 0; i < kMaxConversionSlices; ++i) {
    EXPECT_EQ(CnvSliceThread[i].load(), nullptr);
    EXPECT_EQ(CnvSliceReadyEvent[i].load(), nullptr);
    EXPECT_EQ(CnvSliceDoneEvent[i].load(), nullptr);
  }
  for (int i = 0; i < kMaxRingSlots; ++i) {
    EXPECT_EQ(VBUFFER[i], nullptr);
    EXPECT_EQ(SBUFFER[i], nullptr);
  }
}

TEST_F(CaptureRingTest, SlotShiftMovesEveryEntryDownAndRecyclesSlotZero) {
  ASSERT_EQ(InitCodec(), 1);
  InitVideoEncodingBuffers();
  // The video thread the opening started takes frames only once its ready
  // threshold (frame rate x audio lead) is queued: with a lead of 100 s it
  // leaves the two frames below alone however late it runs, and the one
  // shift is the test's.
  AAC_delay.store(100.0);
  unsigned char* first[3] = {VBUFFER[0], SBUFFER[0], ABUFFER[0]};
  unsigned char* second = VBUFFER[1];
  unsigned char* third = VBUFFER[2];
  const int last = MAX_VBUFFERS - 1;
  unsigned char* lastPicture = VBUFFER[last];
  {
    CriticalSectionLock lock(&vstack);
    VBUFFER_INDEX.store(2);
    VTimeStamp[1] = 1.5;
    SBUFFER_LEN[1] = 40;
    SBUFFER_LEN[0] = 20;
    ATimeStamp[0] = 1.0;
    ShiftVideoSlots();
  }
  EXPECT_EQ(VBUFFER_INDEX.load(), 1);
  EXPECT_EQ(VBUFFER[0], second);
  EXPECT_EQ(VTimeStamp[0], 1.5);
  EXPECT_EQ(SBUFFER_LEN[0], 40);
  // The picture a frame may be converting into moves with its slot; slot
  // 0's picture is the next free one, the others keep their places.
  EXPECT_EQ(VBUFFER[1], third);
  EXPECT_EQ(VBUFFER[2], first[0]);
  EXPECT_EQ(VBUFFER[last], lastPicture);
  EXPECT_EQ(SBUFFER[last], first[1]);
  EXPECT_EQ(ABUFFER[last], first[2]);
  EXPECT_EQ(SBUFFER_LEN[last], 0);
  EXPECT_EQ(ATimeStamp[last], 0.0);
  CriticalSectionLock lock(&vstack);
  VBUFFER_INDEX.store(0);
}

// Every picture a frame is converted into, in order.
std::vector<unsigned char*> g_filled;
void NoteFilledPicture(int) { g_filled.push_back(Enable2Slice > 0 ? nullptr : CnvDstBuffer); }

TEST_F(CaptureRingTest, TheRingFillsOnlyThePicturesItsQueueNeeds) {
  // Three seconds of latency: 74 slots, of which a queue of at most four
  // frames needs a handful. Sent round the whole ring, every picture would
  // be filled (and resident) in turn.
  codecBufferSizeSeconds = 3.0f;
  Open();
  ASSERT_EQ(MAX_VBUFFERS, 74);
  g_filled.clear();
  SliceConvertRoutine = NoteFilledPicture;
  ProcessHook = [](unsigned char*, int, int, uint32_t) { return 1; };
  std::mt19937 random(71);
  std::vector<unsigned char> frame = PatternUYVY(720, 576);
  int frames = 0;
  for (int burst = 0; burst < 120; ++burst) {
    const int n = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < n; ++k) DataVideoCallBack(0.04 * ++frames, frame.data(), static_cast<int>(frame.size()));
    // The video thread takes the queue down before the next burst.
    for (int wait = 0; wait < 60000 && VBUFFER_INDEX.load() > 0; ++wait) Sleep(1);
    ASSERT_EQ(VBUFFER_INDEX.load(), 0);
  }
  std::vector<unsigned char*> distinct = g_filled;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_EQ(g_filled.size(), static_cast<size_t>(frames));
  EXPECT_LE(distinct.size(), 6u);
  // The pictures never filled hold no memory.
  size_t resident = 0;
  for (int i = 0; i < MAX_VBUFFERS; ++i) {
    if (std::find(distinct.begin(), distinct.end(), VBUFFER[i]) == distinct.end()) {
      resident += PicturePages(VBUFFER[i], static_cast<size_t>(ysize) + usize + vsize);
    }
  }
  EXPECT_EQ(resident, 0u);
}

// Pages the ring's pictures from position `from` on hold: an unsliced slot's
// picture, or a sliced slot's slice pictures.
size_t RingPagesFrom(int from) {
  CriticalSectionLock lock(&vstack);
  size_t pages = 0;
  for (int i = from; i < MAX_VBUFFERS; ++i) {
    if (Enable2Slice == 0) {
      pages += PicturePages(VBUFFER[i], static_cast<size_t>(ysize) + usize + vsize);
      continue;
    }
    auto** table = reinterpret_cast<unsigned char**>(VBUFFER[i]);
    for (int j = 0; j < Enable2Slice; ++j) {
      _CodecInstanceStruct* slice = pSliceCI[j].load();
      const size_t bytes = static_cast<size_t>(CodecYPixels(slice)) + 2 * static_cast<size_t>(CodecUPixels(slice));
      if (table[j] != nullptr) pages += PicturePages(table[j], bytes);
    }
  }
  return pages;
}

std::atomic<bool> g_holdProcess{false};

TEST_F(CaptureRingTest, PicturesADeepQueueOnceFilledGoBackWhenItStaysShallow) {
  // A queue held 30 frames deep once (the video thread stalled), then
  // taken down one to four frames at a time: the pictures beyond the
  // shallow queue's reach give their memory back within three windows
  // of 256 frames, and the frames keep flowing into the pictures kept.
  for (int slices : {0, 2}) {
    SCOPED_TRACE(slices);
    Configure(720, 576, slices);
    codecBufferSizeSeconds = 3.0f;
    Open();
    ASSERT_EQ(MAX_VBUFFERS, 74);
    ProcessHook = [](unsigned char*, int, int, uint32_t) {
      while (g_holdProcess.load()) Sleep(1);
      return 1;
    };
    std::vector<unsigned char> frame = PatternUYVY(720, 576);
    const int droppedBefore = VideCaptureDropped.load();
    int frames = 0;
    g_holdProcess.store(true);
    for (int k = 0; k < 30; ++k) DataVideoCallBack(0.04 * ++frames, frame.data(), static_cast<int>(frame.size()));
    EXPECT_GE(VBUFFER_INDEX.load(), 28);
    g_holdProcess.store(false);
    for (int wait = 0; wait < 60000 && VBUFFER_INDEX.load() > 0; ++wait) Sleep(1);
    ASSERT_EQ(VBUFFER_INDEX.load(), 0);
    const size_t deep = RingPagesFrom(8);
    EXPECT_GT(deep, 0u);
    std::mt19937 random(71);
    while (frames < 30 + 3 * 256 + 8) {
      const int n = 1 + static_cast<int>(random() % 4);
      for (int k = 0; k < n; ++k) DataVideoCallBack(0.04 * ++frames, frame.data(), static_cast<int>(frame.size()));
      for (int wait = 0; wait < 60000 && VBUFFER_INDEX.load() > 0; ++wait) Sleep(1);
      ASSERT_EQ(VBUFFER_INDEX.load(), 0);
    }
    EXPECT_EQ(RingPagesFrom(8), 0u) << "of " << deep << " pages once filled";
    EXPECT_GT(RingPagesFrom(0), 0u);
    EXPECT_EQ(VideCaptureDropped.load(), droppedBefore);
    CloseVideoEncodingBuffers();
    CloseCodec();
  }
}

// Restart-like cycles: the ring opens and closes while a capture thread
// delivers frames at random moments (and may be inside the callback,
// waiting for its slices, at the moment of the close). Nothing may hang
// and nothing freed may be touched (AddressSanitizer, ThreadSanitizer).
TEST_F(CaptureRingTest, OpenCloseCyclesWithFramesArrivingAtRandomMoments) {
  ASSERT_EQ(InitCodec(), 1);
  static std::atomic<int> processed{0};
  processed.store(0);
  ProcessHook = [](unsigned char*, int, int, uint32_t) {
    processed.fetch_add(1);
    return 1;
  };
  std::atomic<bool> stop{false};
  std::atomic<int> delivered{0};
  std::thread capture([&] {
    std::vector<unsigned char> frame = PatternUYVY(720, 576);
    std::mt19937 random(29);
    double t = 0;
    while (!stop.load()) {
      t += 0.04;
      DataVideoCallBack(t, frame.data(), static_cast<int>(frame.size()));
      delivered.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
    }
  });
  std::mt19937 random(101);
  for (int cycle = 0; cycle < 200; ++cycle) {
    InitVideoEncodingBuffers();
    SetEncoding(1);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    if (cycle % 50 == 0) {
      // Now and then the ring stays open until a frame went through it.
      const int before = processed.load();
      for (int wait = 0; wait < 60000 && processed.load() == before; ++wait) Sleep(1);
      ASSERT_GT(processed.load(), before);
    }
    if (cycle % 2 == 0) {
      // As the restart does it: under critvidio.
      CriticalSectionLock lock(&critvidio);
      CloseVideoEncodingBuffers();
    } else {
      CloseVideoEncodingBuffers();
    }
    ASSERT_EQ(RingCallbacksInside(), 0);
    ASSERT_EQ(hVideoEncodeThread.load(), nullptr);
    ASSERT_EQ(CnvSliceThread[0].load(), nullptr);
    ASSERT_EQ(VBUFFER[0], nullptr);
  }
  stop.store(true);
  capture.join();
  EXPECT_GT(delivered.load(), 0);
  EXPECT_GT(processed.load(), 0);
}

// The same with two conversion slices.
TEST_F(CaptureRingTest, SlicedOpenCloseCyclesWithFramesArriving) {
  Configure(1280, 720, 2);
  ASSERT_EQ(InitCodec(), 1);
  std::atomic<bool> stop{false};
  std::thread capture([&] {
    std::vector<unsigned char> frame = PatternUYVY(1280, 720);
    double t = 0;
    while (!stop.load()) {
      t += 0.04;
      DataVideoCallBack(t, frame.data(), static_cast<int>(frame.size()));
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  std::mt19937 random(7);
  for (int cycle = 0; cycle < 40; ++cycle) {
    InitVideoEncodingBuffers();
    SetEncoding(1);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
    CloseVideoEncodingBuffers();
    ASSERT_EQ(RingCallbacksInside(), 0);
  }
  stop.store(true);
  capture.join();
}

TEST_F(CaptureRingTest, AResetPostedForTheVideoThreadIsAppliedWhenTheRingClosesFirst) {
  Open();
  pCI->framesSinceI = 5;
  ResetCodec();
  EXPECT_TRUE(CodecResetPending());
  CloseVideoEncodingBuffers();
  EXPECT_FALSE(CodecResetPending());
  EXPECT_EQ(pCI->framesSinceI, 10000000);
}

TEST_F(CaptureRingTest, ASlicePictureThatCannotBeAllocatedEndsTheProcessWithAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Configure(1280, 720, 2);
  EXPECT_EXIT(
      {
        Open();
        PipelineAllocHook = [](size_t) -> void* { return nullptr; };
        std::vector<unsigned char> frame = PatternUYVY(1280, 720);
        DataVideoCallBack(0.04, frame.data(), static_cast<int>(frame.size()));
      },
      ::testing::ExitedWithCode(1), "Error allocating memory buffers/Slice Convertor");
}

TEST(PipelineFatal, EndsTheProcessWithANonZeroStatusAndItsLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(PipelineFatal("Main encoding, Error allocating memory buffers.\nPlease restart the application."),
              ::testing::ExitedWithCode(1), "Main encoding, Error allocating memory buffers");
}

TEST_F(CaptureRingTest, AFrameSlotThatCannotBeAllocatedEndsTheProcessWithAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EQ(InitCodec(), 1);
  EXPECT_EXIT(
      {
        PipelineAllocHook = [](size_t) -> void* { return nullptr; };
        InitVideoEncodingBuffers();
      },
      ::testing::ExitedWithCode(1), "Please restart the application i=0 MAX_VBUFFERS=6");
}

}  // namespace
