// The video encoding thread: the queue-control decision per frame and the
// thread driving a recording frame encoder.
#include <mutex>
#include <vector>

#include "log_capture.h"
#include "pipeline_fixture.h"

namespace {

// At 29.97 frames/s, 5 s latency and a 0.1 s audio lead with 148 slots
// only a transport backlog of 150 frames can drop.
TEST(FrameQueue, LongLatencyDropsOnlyForTheTransportBacklog) {
  const float fps = 29.97f;
  const int bitrate = 2000;
  const double bytesPerFrame = bitrate * 128.0 / fps;
  FrameQueueDecision d = DecideFrameQueue(4, 148, fps, 0.1, 5.0f, bitrate, 0, 1080);
  EXPECT_EQ(d.ready, 4);
  EXPECT_EQ(d.latency, 150);
  EXPECT_EQ(d.maxDelay, 150);
  EXPECT_EQ(d.queueBound, 150);
  EXPECT_TRUE(d.encode);
  EXPECT_EQ(d.searchLevel, 1);
  // A full ring (148 frames) is still encoded.
  d = DecideFrameQueue(148, 148, fps, 0.1, 5.0f, bitrate, 0, 1080);
  EXPECT_TRUE(d.encode);
  EXPECT_EQ(d.searchLevel, -1);
  // 146 frames' worth of bytes queued in the transport plus the 4 here.
  const int backlog = static_cast<int>(146 * bytesPerFrame);
  d = DecideFrameQueue(4, 148, fps, 0.1, 5.0f, bitrate, backlog, 1080);
  EXPECT_EQ(d.framesDelay, 146);
  EXPECT_TRUE(d.encode);
  d = DecideFrameQueue(8, 148, fps, 0.1, 5.0f, bitrate, backlog, 1080);
  EXPECT_EQ(d.framesDelay, 150);
  EXPECT_FALSE(d.encode);
}

struct LevelCase {
  int queued;
  int framesDelay;  // made through the transport backlog
  bool encode;
  int level;
};

// 25 frames/s, 0.5 s latency, 0.1 s audio lead, 11 slots: R 3, L 13,
// maxDelay 13, VS 13; level 0 from 7 queued or framesDelay 9, level -1
// from framesDelay 11 (the queue bound of 12 lies beyond the slots), drop
// from framesDelay 13.
TEST(FrameQueue, ShortLatencyLevelsAndDrops) {
  const float fps = 25.0f;
  const int bitrate = 1000;
  const double bytesPerFrame = bitrate * 128.0 / fps;
  FrameQueueDecision d = DecideFrameQueue(3, 11, fps, 0.1, 0.5f, bitrate, 0, 576);
  EXPECT_EQ(d.ready, 3);
  EXPECT_EQ(d.latency, 13);
  EXPECT_EQ(d.maxDelay, 13);
  EXPECT_EQ(d.queueBound, 13);
  const LevelCase cases[] = {
      {3, 0, true, 1},    {6, 3, true, 1},   {7, 4, true, 0},   {3, 8, true, 1},  {3, 9, true, 0},
      {3, 10, true, 0},   {3, 11, true, -1}, {11, 8, true, 0},  {3, 12, true, -1}, {3, 13, false, 0},
      {11, 13, false, 0},
  };
  for (const LevelCase& c : cases) {
    // framesDelay = transport frames + queued - R.
    const int transportFrames = c.framesDelay - (c.queued - 3);
    const int backlog = static_cast<int>(transportFrames * bytesPerFrame);
    d = DecideFrameQueue(c.queued, 11, fps, 0.1, 0.5f, bitrate, backlog, 576);
    EXPECT_EQ(d.framesDelay, c.framesDelay) << c.queued << "/" << c.framesDelay;
    EXPECT_EQ(d.encode, c.encode) << c.queued << "/" << c.framesDelay;
    if (c.encode) {
      EXPECT_EQ(d.searchLevel, c.level) << c.queued << "/" << c.framesDelay;
    }
  }
}

TEST(FrameQueue, BeforeTheFirstAudioTheThresholdIsOneAnd2160LinesStartAtLevelZero) {
  FrameQueueDecision d = DecideFrameQueue(1, 74, 25.0f, 0.0, 3.0f, 4000, 0, 1080);
  EXPECT_EQ(d.ready, 1);
  EXPECT_TRUE(d.encode);
  EXPECT_EQ(d.searchLevel, 1);
  d = DecideFrameQueue(1, 74, 25.0f, 0.0, 3.0f, 4000, 0, 2160);
  EXPECT_EQ(d.searchLevel, 0);
  // Bytes waiting beyond the threshold at the target rate.
  d = DecideFrameQueue(5, 74, 25.0f, 0.0, 3.0f, 4000, 0, 1080);
  EXPECT_EQ(d.bytesOfDelay, static_cast<int>(4 * 4000 * 128.0 / 25.0));
}

TEST(FrameQueue, NoTargetBitrateMeansNoTransportBacklog) {
  const FrameQueueDecision d = DecideFrameQueue(2, 74, 25.0f, 0.0, 3.0f, 0, 1 << 30, 1080);
  EXPECT_EQ(d.framesDelay, 1);
  EXPECT_EQ(d.bytesOfDelay, 0);
  EXPECT_TRUE(d.encode);
}

TEST(FrameTime, RepeatedStampsMoveOnByOneMillisecond) {
  uint32_t last = 0;
  EXPECT_EQ(NextFrameTime(1.0, &last), 1001u);
  EXPECT_EQ(NextFrameTime(1.0, &last), 1002u);
  EXPECT_EQ(NextFrameTime(1.04, &last), 1041u);
  EXPECT_EQ(NextFrameTime(1.0404, &last), 1042u);
}

TEST(FrameTime, ARunOfRepeatedStampsNeverStepsBack) {
  uint32_t last = 0;
  EXPECT_EQ(NextFrameTime(6.2065, &last), 6207u);
  EXPECT_EQ(NextFrameTime(6.2065, &last), 6208u);
  EXPECT_EQ(NextFrameTime(6.2065, &last), 6209u);
  EXPECT_EQ(NextFrameTime(6.24, &last), 6241u);
  // A restarted capture clock starts again from its own stamps.
  EXPECT_EQ(NextFrameTime(0.0, &last), 1u);
  EXPECT_EQ(NextFrameTime(0.033, &last), 34u);
}

// What the recording frame encoder saw.
struct Recorded {
  bool picture;
  int bytes;
  int payloadType;
  uint32_t time;
  int searchLevel;
};
std::mutex g_recordLock;
std::vector<Recorded> g_recorded;

int RecordingProcess(unsigned char* data, int bytes, int payloadType, uint32_t time) {
  std::lock_guard<std::mutex> lock(g_recordLock);
  g_recorded.push_back({data != nullptr, bytes, payloadType, time, codecEnableInterlacedSearch.load()});
  return 1;
}

size_t RecordedCount() {
  std::lock_guard<std::mutex> lock(g_recordLock);
  return g_recorded.size();
}

class VideoThreadTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    std::lock_guard<std::mutex> lock(g_recordLock);
    g_recorded.clear();
    ProcessHook = RecordingProcess;
  }
  static void WaitForRecorded(size_t count) {
    for (int wait = 0; wait < 60000 && RecordedCount() < count; ++wait) Sleep(1);
    ASSERT_EQ(RecordedCount(), count);
  }
};

TEST_F(VideoThreadTest, EqualStampsGoOutOneMillisecondApartWithTheSlotPicture) {
  Open();
  std::vector<unsigned char> frame = PatternUYVY(720, 576);
  DataVideoCallBack(2.0, frame.data(), static_cast<int>(frame.size()));
  WaitForRecorded(1);
  DataVideoCallBack(2.0, frame.data(), static_cast<int>(frame.size()));
  WaitForRecorded(2);
  std::lock_guard<std::mutex> lock(g_recordLock);
  EXPECT_TRUE(g_recorded[0].picture);
  EXPECT_EQ(g_recorded[0].bytes, fsize);
  EXPECT_EQ(g_recorded[0].payloadType, 50);
  EXPECT_EQ(g_recorded[1].time, g_recorded[0].time + 1);
  EXPECT_EQ(g_recorded[0].time, 2001u);
  EXPECT_EQ(g_recorded[0].searchLevel, 1);
}

TEST_F(VideoThreadTest, A2160LinePictureStartsAtLevelZeroAnd422IsType51) {
  Configure(3840, 2160, 8);
  ColorSpace = 1;
  Open();
  std::vector<unsigned char> frame = PatternUYVY(3840, 2160);
  DataVideoCallBack(0.5, frame.data(), static_cast<int>(frame.size()));
  WaitForRecorded(1);
  std::lock_guard<std::mutex> lock(g_recordLock);
  EXPECT_EQ(g_recorded[0].searchLevel, 0);
  EXPECT_EQ(g_recorded[0].payloadType, 51);
}

TEST_F(VideoThreadTest, TheVideoThreadWaitsForTheReadyThresholdThenDrainsInOrder) {
  Open();
  // An audio lead of 0.1 s at 25 frames/s: three frames must be waiting.
  AAC_delay.store(0.1);
  std::vector<unsigned char> frame = PatternUYVY(720, 576);
  DataVideoCallBack(1.0, frame.data(), static_cast<int>(frame.size()));
  DataVideoCallBack(1.04, frame.data(), static_cast<int>(frame.size()));
  Sleep(50);
  EXPECT_EQ(RecordedCount(), 0u);
  DataVideoCallBack(1.08, frame.data(), static_cast<int>(frame.size()));
  WaitForRecorded(1);
  std::lock_guard<std::mutex> lock(g_recordLock);
  EXPECT_EQ(g_recorded[0].time, 1001u);
}

TEST_F(VideoThreadTest, WhileEncodingIsOffSlotsAreRecycledWithoutEncoding) {
  Open();
  std::vector<unsigned char> frame = PatternUYVY(720, 576);
  DataVideoCallBack(1.0, frame.data(), static_cast<int>(frame.size()));
  WaitForRecorded(1);
  SetEncoding(0);
  // The ring still holds nothing new and the thread does not encode.
  {
    CriticalSectionLock lock(&vstack);
    VBUFFER_INDEX.fetch_add(1);
  }
  SetEvent(FrameReadyEvent.load());
  for (int wait = 0; wait < 60000 && VBUFFER_INDEX.load() != 0; ++wait) Sleep(1);
  EXPECT_EQ(VBUFFER_INDEX.load(), 0);
  EXPECT_EQ(RecordedCount(), 1u);
}

TEST_F(VideoThreadTest, AFrameThatCannotBeEncodedInTimeIsDroppedAndLogged) {
  codecBufferSizeSeconds = 0.5f;
  Open();
  // A transport backlog far beyond the latency.
  NetworkBytesInBuffer.store(100000000);
  LogCapture log;
  const int droppedBefore = VideoThreadDroppedFrames.load();
  std::vector<unsigned char> frame = PatternUYVY(720, 576);
  DataVideoCallBack(1.0, frame.data(), static_cast<int>(frame.size()));
  WaitForRecorded(1);
  // Counted for the pipeline's status line.
  EXPECT_EQ(VideoThreadDroppedFrames.load(), droppedBefore + 1);
  NetworkBytesInBuffer.store(0);
  const std::string text = log.Stop();
  std::lock_guard<std::mutex> lock(g_recordLock);
  EXPECT_FALSE(g_recorded[0].picture);
  EXPECT_EQ(g_recorded[0].bytes, 0);
  EXPECT_NE(text.find("DROP FRAME/ENCODER VBUFFER_INDEX=1 VS=13"), std::string::npos) << text;
}

}  // namespace

namespace {

std::atomic<int> g_captionFlushes{0};
std::atomic<int> g_vancSearches{0};
std::atomic<uint32_t> g_vancTime{0};

TEST_F(VideoThreadTest, CaptionsAndAncillaryDataGoOutBeforeTheFrame) {
  g_captionFlushes.store(0);
  g_vancSearches.store(0);
  FlushCaptionsHook = [](uint32_t) { g_captionFlushes.fetch_add(1); };
  FindVANCHook = [](unsigned char* picture, int, int) {
    // Called under vstack with slot 0's picture.
    EXPECT_EQ(picture, VBUFFER[0]);
    g_vancSearches.fetch_add(1);
    ABUFFER_LEN[0] = 3;
  };
  EncodeVANCHook = [](uint32_t time) { g_vancTime.store(time); };
  CaptureVANC = 1;
  Open();
  std::vector<unsigned char> frame = PatternUYVY(720, 576);
  DataVideoCallBack(3.0, frame.data(), static_cast<int>(frame.size()));
  WaitForRecorded(1);
  CaptureVANC = 0;
  EXPECT_EQ(g_captionFlushes.load(), 1);
  EXPECT_EQ(g_vancSearches.load(), 1);
  EXPECT_EQ(g_vancTime.load(), 3001u);
}

}  // namespace

namespace {

struct QueueRecord {
  bool picture;
  int queued;
  int level;
};
std::mutex g_queueLock;
std::vector<QueueRecord> g_queueRecords;

int QueueRecordingProcess(unsigned char* data, int, int, uint32_t) {
  std::lock_guard<std::mutex> lock(g_queueLock);
  g_queueRecords.push_back({data != nullptr, VBUFFER_INDEX.load(), codecEnableInterlacedSearch.load()});
  return 1;
}

// The worked example at 25 frames/s, 0.5 s latency, 0.1 s audio lead and
// 11 slots, driven through the thread: eleven frames wait while the
// threshold is out of reach, then the thread drains them down to R = 3.
struct DrainCase {
  int backlogFrames;            // frames' worth of bytes queued in the transport
  std::vector<int> levels;      // per Process call, queued 11 down to 3; 9 = dropped
};

TEST_F(VideoThreadTest, WorkedExampleDrainsWithItsLevelsAndDrops) {
  const DrainCase cases[] = {
      // Level 0 from 7 queued frames.
      {0, {0, 0, 0, 0, 0, 1, 1, 1, 1}},
      // framesDelay = backlog + queued - 3: level 0 from 9, -1 from 11,
      // dropped from 13.
      {5, {9, -1, -1, 0, 0, 1, 1, 1, 1}},
  };
  codecBufferSizeSeconds = 0.5f;
  codecBitrate = 1000;  // InitCodec makes it the target
  for (const DrainCase& c : cases) {
    Open();
    ASSERT_EQ(MAX_VBUFFERS, 11);
    ProcessHook = QueueRecordingProcess;
    {
      std::lock_guard<std::mutex> lock(g_queueLock);
      g_queueRecords.clear();
    }
    AAC_delay.store(1000.0);
    std::vector<unsigned char> frame = PatternUYVY(720, 576);
    for (int n = 0; n < 11; ++n) DataVideoCallBack(1.0 + n * 0.04, frame.data(), static_cast<int>(frame.size()));
    ASSERT_EQ(VBUFFER_INDEX.load(), 11);
    NetworkBytesInBuffer.store(c.backlogFrames * 1000 * 128 / 25);
    AAC_delay.store(0.1);
    SetEvent(FrameReadyEvent.load());
    for (int wait = 0; wait < 60000; ++wait) {
      {
        std::lock_guard<std::mutex> lock(g_queueLock);
        if (g_queueRecords.size() >= 9) break;
      }
      Sleep(1);
    }
    Sleep(20);
    NetworkBytesInBuffer.store(0);
    std::lock_guard<std::mutex> lock(g_queueLock);
    ASSERT_EQ(g_queueRecords.size(), 9u) << "backlog " << c.backlogFrames;
    for (size_t k = 0; k < 9; ++k) {
      EXPECT_EQ(g_queueRecords[k].queued, 11 - static_cast<int>(k));
      if (c.levels[k] == 9) {
        EXPECT_FALSE(g_queueRecords[k].picture) << "queued " << g_queueRecords[k].queued;
      } else {
        EXPECT_TRUE(g_queueRecords[k].picture) << "queued " << g_queueRecords[k].queued;
        EXPECT_EQ(g_queueRecords[k].level, c.levels[k]) << "queued " << g_queueRecords[k].queued;
      }
    }
    CloseVideoEncodingBuffers();
  }
}

}  // namespace
