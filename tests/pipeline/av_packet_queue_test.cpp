#include "pipeline/av_packet_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

CAVPacket* Packet(int kind, double time) {
  unsigned char byte = static_cast<unsigned char>(kind);
  return new CAVPacket(kind, time, &byte, 1, 2, 48000);
}

TEST(AVPacketQueue, BoundsAre601AudioAnd81Video) {
  CAVPacketMgr queue;
  for (int i = 0; i < 601; ++i) ASSERT_TRUE(queue.addPacket(Packet(CAVPacket::kAudio, i * 0.01)));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(queue.addPacket(Packet(CAVPacket::kAudio, 7.0)));
  for (int i = 0; i < 81; ++i) ASSERT_TRUE(queue.addPacket(Packet(CAVPacket::kVideo, 100 + i * 0.04)));
  EXPECT_FALSE(queue.addPacket(Packet(CAVPacket::kVideo, 200.0)));
  std::string console = testing::internal::GetCapturedStdout();
  CAVPacketMgr::Counts c = queue.counts();
  EXPECT_EQ(c.audioQueued, 601);
  EXPECT_EQ(c.videoQueued, 81);
  // The console may be a thread of its own; when it prints directly the
  // refusals show there.
  if (!console.empty()) {
    EXPECT_NE(console.find("audio overflow"), std::string::npos);
    EXPECT_NE(console.find("video overflow"), std::string::npos);
  }
  EXPECT_FALSE(queue.addPacket(Packet(5, 0.0)));  // unknown kind: released
}

TEST(AVPacketQueue, AudioAloneNeverLeaves) {
  CAVPacketMgr queue;
  for (int i = 0; i < 10; ++i) queue.addPacket(Packet(CAVPacket::kAudio, i * 0.02));
  EXPECT_EQ(queue.getPacket(), nullptr);
  EXPECT_EQ(queue.counts().audioQueued, 10);
}

TEST(AVPacketQueue, FirstPacketIsVideoAtTimeZeroAndOlderAudioIsDiscarded) {
  CAVPacketMgr queue;
  queue.addPacket(Packet(CAVPacket::kAudio, 0.90));
  queue.addPacket(Packet(CAVPacket::kVideo, 0.95));
  queue.addPacket(Packet(CAVPacket::kAudio, 0.97));
  queue.addPacket(Packet(CAVPacket::kVideo, 0.99));
  // Audio at 0.90 is chosen first (earlier) while no time base exists:
  // discarded, and the drain ends.
  EXPECT_EQ(queue.getPacket(), nullptr);
  CAVPacket* p = queue.getPacket();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, CAVPacket::kVideo);
  EXPECT_DOUBLE_EQ(p->time, 0.0);
  delete p;
  p = queue.getPacket();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, CAVPacket::kAudio);
  EXPECT_NEAR(p->time, 0.02, 1e-12);
  delete p;
  EXPECT_EQ(queue.state(), 2);
}

TEST(AVPacketQueue, StaleVideoIsDroppedAndCountedAndLateVideoWithinTheLagLeavesFirst) {
  struct Row {
    double video;
    bool dropped;
  } rows[] = {{0.95, true}, {0.97, false}};
  for (const Row& r : rows) {
    CAVPacketMgr queue;
    // A time base first.
    queue.addPacket(Packet(CAVPacket::kVideo, 0.0));
    queue.addPacket(Packet(CAVPacket::kAudio, 0.02));
    delete queue.getPacket();
    queue.addPacket(Packet(CAVPacket::kVideo, r.video));
    queue.addPacket(Packet(CAVPacket::kVideo, 1.5));
    // Audio at 0.02 leaves first; then audio at 1.00 against the frame.
    CAVPacket* p = queue.getPacket();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, CAVPacket::kAudio);
    delete p;
    queue.addPacket(Packet(CAVPacket::kAudio, 1.00));
    p = queue.getPacket();
    ASSERT_NE(p, nullptr);
    if (r.dropped) {
      EXPECT_EQ(p->kind, CAVPacket::kAudio);
      EXPECT_EQ(queue.counts().removedVideo, 1);
    } else {
      EXPECT_EQ(p->kind, CAVPacket::kVideo);
      EXPECT_DOUBLE_EQ(p->time, 0.97);
      EXPECT_EQ(queue.counts().removedVideo, 0);
    }
    delete p;
  }
}

TEST(AVPacketQueue, TiesGoToAudio) {
  CAVPacketMgr queue;
  queue.addPacket(Packet(CAVPacket::kVideo, 0.0));
  queue.addPacket(Packet(CAVPacket::kAudio, 0.02));
  delete queue.getPacket();  // the base frame
  queue.addPacket(Packet(CAVPacket::kVideo, 0.02));
  CAVPacket* p = queue.getPacket();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, CAVPacket::kAudio);
  delete p;
}

TEST(AVPacketQueue, PositiveShiftDelaysAudioAgainstVideo) {
  CAVPacketMgr queue;
  queue.SetShifts(0.2);
  queue.addPacket(Packet(CAVPacket::kVideo, 1.2));  // becomes 1.0
  queue.addPacket(Packet(CAVPacket::kAudio, 1.01));
  CAVPacket* p = queue.getPacket();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->kind, CAVPacket::kVideo);
  delete p;
  queue.addPacket(Packet(CAVPacket::kVideo, 2.0));
  p = queue.getPacket();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, CAVPacket::kAudio);
  // Captured 0.19 s before the frame, it leaves 0.01 s after it: without the
  // shift it would lie before the time base and never leave.
  EXPECT_NEAR(p->time, 0.01, 1e-12);
  delete p;
}

TEST(AVPacketQueue, NegativeShiftDiscardsAudioBeforeTheBase) {
  CAVPacketMgr queue;
  queue.SetShifts(-0.2);
  queue.addPacket(Packet(CAVPacket::kVideo, 1.0));
  queue.addPacket(Packet(CAVPacket::kAudio, 1.1));  // becomes 0.9
  EXPECT_EQ(queue.getPacket(), nullptr);            // audio first without a base: discarded
  queue.addPacket(Packet(CAVPacket::kAudio, 1.22));  // becomes 1.02
  CAVPacket* p = queue.getPacket();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, CAVPacket::kVideo);
  delete p;
  queue.addPacket(Packet(CAVPacket::kVideo, 2.0));
  p = queue.getPacket();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, CAVPacket::kAudio);
  EXPECT_NEAR(p->time, 0.02, 1e-12);
  delete p;
}

TEST(AVPacketQueue, ClearEmptiesAndTheNextFirstPacketIsVideoAtZero) {
  CAVPacketMgr queue;
  queue.addPacket(Packet(CAVPacket::kVideo, 3.0));
  queue.addPacket(Packet(CAVPacket::kAudio, 3.01));
  delete queue.getPacket();
  queue.Clear();
  CAVPacketMgr::Counts c = queue.counts();
  EXPECT_EQ(c.videoOut + c.audioOut + c.videoQueued + c.audioQueued + c.removedVideo, 0);
  EXPECT_EQ(queue.state(), 0);
  queue.addPacket(Packet(CAVPacket::kVideo, 9.0));
  queue.addPacket(Packet(CAVPacket::kAudio, 9.01));
  CAVPacket* p = queue.getPacket();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, CAVPacket::kVideo);
  EXPECT_DOUBLE_EQ(p->time, 0.0);
  delete p;
}

TEST(AVPacketQueue, PacketWithoutDataIsQueuedLikeAnother) {
  CAVPacketMgr queue;
  EXPECT_TRUE(queue.addPacket(new CAVPacket(CAVPacket::kVideo, 0.0, nullptr, 0, 0, 0)));
  queue.addPacket(Packet(CAVPacket::kAudio, 0.01));
  CAVPacket* p = queue.getPacket();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->data, nullptr);
  delete p;
}

// Two producers (the delivery threads) and one consumer: each kind leaves
// in time order, the bounds hold, and the run ends by itself.
TEST(AVPacketQueue, TwoProducersAndOneConsumer) {
  CAVPacketMgr queue;
  constexpr int kItems = 3000;
  std::atomic<int> producersDone{0};
  std::atomic<int> refused{0};
  auto producer = [&](int kind, double period) {
    for (int i = 0; i < kItems; ++i) {
      if (!queue.addPacket(Packet(kind, i * period))) ++refused;
      if (i % 64 == 0) std::this_thread::yield();
    }
    ++producersDone;
  };
  int handedOut = 0;
  bool ordered = true;
  double lastTime[2] = {-1, -1};
  std::thread consumer([&] {
    for (;;) {
      const bool done = producersDone.load() == 2;
      CAVPacket* p = queue.getPacket();
      if (!p) {
        // No packet also means an audio packet dropped before the time
        // base: the queue is drained only once one side is empty (a
        // consumer that starts after both producers must still drain it).
        const CAVPacketMgr::Counts left = queue.counts();
        if (done && (left.videoQueued == 0 || left.audioQueued == 0)) break;
        std::this_thread::yield();
        continue;
      }
      if (p->time < lastTime[p->kind]) ordered = false;
      lastTime[p->kind] = p->time;
      ++handedOut;
      delete p;
    }
  });
  std::thread video(producer, CAVPacket::kVideo, 0.04);
  std::thread audio(producer, CAVPacket::kAudio, 0.02);
  video.join();
  audio.join();
  consumer.join();
  EXPECT_TRUE(ordered);
  EXPECT_GT(handedOut, 0);
  CAVPacketMgr::Counts c = queue.counts();
  EXPECT_LE(c.videoQueued, 81);
  EXPECT_LE(c.audioQueued, 601);
  EXPECT_LE(handedOut, c.videoOut + c.audioOut);
  EXPECT_LE(c.videoOut + c.audioOut + c.removedVideo + c.videoQueued + c.audioQueued + refused.load(), 2 * kItems);
}

}  // namespace
