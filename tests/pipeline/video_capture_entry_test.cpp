// The video capture entry: thinning, the full-ring drop and the
// publication of a slot only after every slice has finished.
#include <chrono>
#include <thread>

#include "log_capture.h"
#include "pipeline_fixture.h"

namespace {

class CaptureEntryTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    // No frame encoder: slots stay in the ring unless a test drains them.
    ProcessHook = nullptr;
  }
  // Frames arriving with encoding off keep the ring as it is; this opens
  // the ring without a consumer by holding the threshold out of reach.
  static void HoldFramesInRing() { AAC_delay.store(1000.0); }
};

struct ThinningCase {
  int code;
  std::vector<int> kept;  // frame numbers among 1 .. 24 that are kept
};

TEST_F(CaptureEntryTest, ThinningKeepsTheFramesOfItsCode) {
  const ThinningCase cases[] = {
      {1, {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23}},
      {9, {1, 11, 21}},
      {34, {1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, 17, 18, 19, 21, 22, 23}},
      {5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}},
      {3, {1, 5, 9, 13, 17, 21}},
  };
  codecBufferSizeSeconds = 2.0f;  // 49 slots: room for every kept frame
  Open();
  HoldFramesInRing();
  std::vector<unsigned char> frame = PatternUYVY(720, 576);
  for (const ThinningCase& c : cases) {
    InitVideoEncodingBuffers();  // counters from 0
    SetEncoding(1);
    HoldFramesInRing();
    codecHalfFrameRate = c.code;
    std::vector<int> kept;
    for (int n = 1; n <= 24; ++n) {
      const int result = DataVideoCallBack(n * 0.04, frame.data(), static_cast<int>(frame.size()));
      EXPECT_TRUE(result == 0 || result == -1);
      if (result == 0) kept.push_back(n);
    }
    EXPECT_EQ(kept, c.kept) << "code " << c.code;
    EXPECT_EQ(VBUFFER_INDEX.load(), static_cast<int>(c.kept.size())) << "code " << c.code;
    EXPECT_EQ(CaptureVideoSamples.load(), 24.0);
  }
  codecHalfFrameRate = 0;
}

TEST_F(CaptureEntryTest, AFullRingDropsTheFrameCountsItAndWakesTheEncoder) {
  Open();
  HoldFramesInRing();
  std::vector<unsigned char> frame = PatternUYVY(720, 576);
  for (int n = 0; n < MAX_VBUFFERS; ++n) {
    ASSERT_EQ(DataVideoCallBack(n * 0.04, frame.data(), static_cast<int>(frame.size())), 0);
  }
  ASSERT_EQ(VBUFFER_INDEX.load(), MAX_VBUFFERS);
  // The video thread now waits for its threshold; lowering it wakes
  // nothing by itself: only a signal of FrameReadyEvent does.
  static std::atomic<int> encoded{0};
  encoded.store(0);
  ProcessHook = [](unsigned char*, int, int, uint32_t) {
    encoded.fetch_add(1);
    return 1;
  };
  Sleep(20);
  AAC_delay.store(0.0);
  const double encoderBefore = EncoderVideoSamples.load();
  LogCapture log;
  EXPECT_EQ(DataVideoCallBack(1.0, frame.data(), static_cast<int>(frame.size())), 0);
  for (int wait = 0; wait < 60000 && encoded.load() == 0; ++wait) Sleep(1);
  EXPECT_GT(encoded.load(), 0);
  HoldFramesInRing();
  const std::string text = log.Stop();
  EXPECT_EQ(codecStatDropped.load(), 1);
  EXPECT_EQ(VideCaptureDropped.load(), 1);
  EXPECT_GE(EncoderVideoSamples.load(), encoderBefore + 1);
  EXPECT_NE(text.find("Video CALL BACK Frame dropped: AV buffer overflow!(6,6)"), std::string::npos) << text;
  // During a bitrate negotiation frames are ignored, not counted.
  ABN_STATUS.store(10020);
  EXPECT_EQ(DataVideoCallBack(1.04, frame.data(), static_cast<int>(frame.size())), 0);
  ABN_STATUS.store(0);
  EXPECT_EQ(codecStatDropped.load(), 1);
}

TEST_F(CaptureEntryTest, FramesAreIgnoredWhileEncodingIsOffOrWithoutData) {
  Open();
  HoldFramesInRing();
  std::vector<unsigned char> frame = PatternUYVY(720, 576);
  EXPECT_EQ(DataVideoCallBack(0.0, nullptr, 100), 0);
  IMediaSample sample{frame.data(), static_cast<int>(frame.size())};
  EXPECT_EQ(VideoCallBack(0.04, &sample), 0);
  EXPECT_EQ(VBUFFER_INDEX.load(), 1);
  EXPECT_EQ(VTimeStamp[0], 0.04);
  SetEncoding(0);
  EXPECT_EQ(DataVideoCallBack(0.08, frame.data(), static_cast<int>(frame.size())), 0);
  EXPECT_EQ(VBUFFER_INDEX.load(), 1);
  EXPECT_EQ(CaptureVideoSamples.load(), 1.0);
}

TEST_F(CaptureEntryTest, CardCaptureCountsTimeByTheFrameRate) {
  useAVF = 2;
  Open();
  HoldFramesInRing();
  std::vector<unsigned char> frame = PatternUYVY(720, 576);
  DataVideoCallBack(0.0, frame.data(), static_cast<int>(frame.size()));
  DataVideoCallBack(0.0, frame.data(), static_cast<int>(frame.size()));
  EXPECT_DOUBLE_EQ(CaptureVideoTime.load(), 2.0 / 25.0);
}

// Slow conversion: each slice records when it finished; the slot must be
// counted only after the last of them.
std::atomic<int> g_slicesFinished{0};
std::atomic<int> g_indexSeenBySlice{-1};

void SlowConversion(int slice) {
  std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * slice));
  // The slot is not published while any slice is still converting.
  g_indexSeenBySlice.store(VBUFFER_INDEX.load());
  SliceColorConvert(slice);
  g_slicesFinished.fetch_add(1);
}

TEST_F(CaptureEntryTest, TheSlotIsPublishedOnlyAfterEverySliceFinished) {
  for (int slices : {0, 4}) {
    if (slices) {
      Configure(1920, 1080, slices);
      ProcessHook = nullptr;
    }
    Open();
    HoldFramesInRing();
    SliceConvertRoutine = SlowConversion;
    g_slicesFinished.store(0);
    std::vector<unsigned char> frame = PatternUYVY(VideoResW, VideoResH);
    std::atomic<int> returned{0};
    std::thread capture([&] {
      DataVideoCallBack(0.04, frame.data(), static_cast<int>(frame.size()));
      returned.store(1);
    });
    capture.join();
    const int count = slices ? slices : 1;
    EXPECT_EQ(g_slicesFinished.load(), count);
    EXPECT_EQ(g_indexSeenBySlice.load(), 0);
    EXPECT_EQ(VBUFFER_INDEX.load(), 1);
    EXPECT_EQ(returned.load(), 1);
    SliceConvertRoutine = SliceColorConvert;
    CloseVideoEncodingBuffers();
    CloseCodec();
  }
}

// A restart that closes the ring while a callback waits for its slices:
// the close waits for the callback, the callback gets its answer, and
// neither touches what the other freed.
std::atomic<int> g_conversionStarted{0};
void ConversionThatWaitsForTheClose(int slice) {
  g_conversionStarted.store(1);
  // The close has begun (EnableEncoding cleared) before this slice ends.
  while (EnableEncoding.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  SliceColorConvert(slice);
}

TEST_F(CaptureEntryTest, ClosingWhileACallbackWaitsForItsSlicesWaitsForThatCallback) {
  Configure(1280, 720, 2);
  ProcessHook = nullptr;
  Open();
  HoldFramesInRing();
  SliceConvertRoutine = ConversionThatWaitsForTheClose;
  g_conversionStarted.store(0);
  std::vector<unsigned char> frame = PatternUYVY(1280, 720);
  std::atomic<int> result{1};
  std::thread capture([&] { result.store(DataVideoCallBack(0.04, frame.data(), static_cast<int>(frame.size()))); });
  while (g_conversionStarted.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    CriticalSectionLock lock(&critvidio);  // as the restart holds it
    CloseVideoEncodingBuffers();
  }
  capture.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(RingCallbacksInside(), 0);
  EXPECT_EQ(CnvSliceThread[0].load(), nullptr);
  EXPECT_EQ(VBUFFER[0], nullptr);
}

// The preview buffers are prepared on the thread that opens the ring, and
// slice 0's preview runs while a restart holds critvidio without blocking.
std::atomic<int> g_previewCalls{0};
std::thread::id g_prepareThread;

TEST_F(CaptureEntryTest, PreviewIsPreparedByTheOpenerAndRunsWithoutCritvidio) {
  g_previewCalls.store(0);
  PrepareCapturePreviewHook.Set([] { g_prepareThread = std::this_thread::get_id(); });
  CapturePreviewHook.Set([] { g_previewCalls.fetch_add(1); });
  Open();
  HoldFramesInRing();
  EXPECT_EQ(g_prepareThread, std::this_thread::get_id());
  std::vector<unsigned char> frame = PatternUYVY(720, 576);
  {
    CriticalSectionLock lock(&critvidio);
    EXPECT_EQ(DataVideoCallBack(0.04, frame.data(), static_cast<int>(frame.size())), 0);
    CloseVideoEncodingBuffers();
  }
  EXPECT_EQ(g_previewCalls.load(), 1);
}

}  // namespace
