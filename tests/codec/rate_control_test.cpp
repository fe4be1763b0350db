/*
 * Checks the quantiser choice of CodecSetQuality against hand-built rate states. A test takes
 * State(), overrides the fields its rule depends on, sets the frame type and calls the function.
 * The call also writes the state: the chosen quantiser, the last quantiser of that kind and the
 * frame's bit budget. A second call on the same state therefore sees history, so tests that want
 * independent answers build a new state.
 */
#include "codec/rate_control.h"

#include <gtest/gtest.h>

#include <random>

#include "codec/frame_header.h"

namespace {

// A rate state without buffers: the choice reads fields only.
_CodecInstanceStruct State() {
  _CodecInstanceStruct s{};
  s.width = 720;
  s.height = 576;
  s.bitrate = 8000;
  s.fps = 25;
  s.bufferSizeSeconds = 1.0f;
  s.budget = 1000000;
  s.quant = 70;
  // -1 stands for no earlier frame of that kind; 0 would not do, as it is a quantiser the choice
  // can return.
  s.lastQuantI = s.lastQuantP = -1;
  s.lastFrameType = -1;
  s.maxIFrameDistance = 100000000;
  s.qualityMinI = 200;
  s.qualityMinP = 300;
  return s;
}

}  // namespace

TEST(QuantiserChoice, WithoutBitrate) {
  _CodecInstanceStruct s = State();
  s.bitrate = 0;
  s.quant = 60;
  s.frameType = kFrameP;
  EXPECT_EQ(CodecSetQuality(&s), 60);
  EXPECT_EQ(s.frameBitBudget, 8192);
  EXPECT_EQ(s.lastQuantI, 15);
  EXPECT_EQ(s.lastQuantP, 60);
  s.frameType = kFrameI;
  s.quant = 99;
  EXPECT_EQ(CodecSetQuality(&s), 15);
}

TEST(QuantiserChoice, FirstIFrameGuessAtHighBitrates) {
  // 1920x1088: the picture-size guess is far above 40, at any bitrate (with
  // integer arithmetic 3000 / 8000 was 0 and the guess 0).
  for (int bitrate : {2000, 8000, 20000}) {
    _CodecInstanceStruct s = State();
    s.width = 1920;
    s.height = 1088;
    s.bitrate = bitrate;
    s.frameType = kFrameI;
    EXPECT_EQ(CodecSetQuality(&s), 40) << bitrate;
  }
  _CodecInstanceStruct s = State();
  s.width = s.height = 64;
  s.frameType = kFrameI;
  EXPECT_EQ(CodecSetQuality(&s), 0);  // a tiny picture needs no coarse start
}

TEST(QuantiserChoice, StepFromTheLastIFrameIsAtMostFourteen) {
  // The share of one frame is 8000 x 1024 / 8 / 25 = 40960 bytes, so 1 byte pulls the quantiser
  // down and 600000 push it up; both stop 14 away from 100.
  for (int lastBytes : {1, 600000}) {
    _CodecInstanceStruct s = State();
    s.frameType = kFrameI;
    s.lastQuantI = 100;
    s.lastBytesI = lastBytes;
    s.overflowQuantI = 1;  // keeps q at or above half the last quantiser
    EXPECT_EQ(CodecSetQuality(&s), lastBytes == 1 ? 100 - 14 : 100 + 14) << lastBytes;
  }
}

TEST(QuantiserChoice, RepeatedKindStaysWithinFortyOfItsLastQuantiser) {
  // A P frame without P history starts from the last I frame, here at four
  // times the target rate: 100 x 4 x 0.5 = 200.
  _CodecInstanceStruct s = State();
  s.frameType = kFrameP;
  s.lastQuantI = 100;
  s.lastBytesI = 4 * 8000 * 1024 / 8 / 25;
  EXPECT_EQ(CodecSetQuality(&s), 200);
  s = State();
  s.frameType = kFrameP;
  s.lastQuantI = 100;
  s.lastBytesI = 4 * 8000 * 1024 / 8 / 25;
  // Now the last frame was a P frame too, so the 200 is held to 20 + 40 = 60.
  s.lastFrameType = kFrameP;
  s.lastQuantP = 20;
  EXPECT_EQ(CodecSetQuality(&s), 60);
}

TEST(QuantiserChoice, RandomStatesStayWithinTheCeiling) {
  std::mt19937 random(2024);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  const int types[] = {kFrameI, kFrameP, kFrameRefresh};
  for (int i = 0; i < 10000; ++i) {
    _CodecInstanceStruct s = State();
    s.width = 16 * pick(1, 120);
    s.height = 16 * pick(1, 68);
    s.bitrate = pick(1, 40000);
    s.fps = static_cast<float>(pick(1, 60));
    s.bufferSizeSeconds = pick(1, 50) / 10.0f;
    // Bytes the buffer holds, 1024 / 8 = 128 for each unit of bitrate and second; the largest, 128
    // x 40000 x 5 = 25600000, fits an int.
    const int M = static_cast<int>(128.0f * s.bitrate * s.bufferSizeSeconds);
    s.budget = pick(-M, M);
    s.quant = pick(0, 300);
    s.frameType = types[pick(0, 2)];
    s.lastFrameType = types[pick(0, 2)];
    for (int& size : s.sizeHistory) size = pick(0, 700000);
    s.lastQuantI = pick(-1, 300);
    s.lastQuantP = pick(-1, 300);
    s.lastBytesI = pick(0, 700000);
    s.lastBytesP = pick(0, 1) ? pick(0, 700000) : 0;
    s.frameCount = pick(0, 1000);
    s.quantSumCount = pick(0, 300);
    s.quantSum = s.quantSumCount * pick(0, 300);
    // 8.0 makes the product a double before the large factor comes in: 1000 x 8 x 700000 would
    // overflow an int.
    s.totalBits = s.frameCount * 8.0 * pick(0, 700000);
    s.overflowQuantI = pick(0, 1);
    s.qualityMinI = pick(1, 300);
    s.qualityMinP = pick(1, 300);
    s.minQuant = pick(0, 20);
    s.maxIFrameDistance = pick(1, 100);
    s.enableDropRules = pick(0, 1);
    s.searchEffort = pick(-1, 1);
    // Despite their names these are upper bounds, and refresh frames share the P one.
    const int ceiling = s.frameType == kFrameI ? s.qualityMinI : s.qualityMinP;
    const int q = CodecSetQuality(&s);
    ASSERT_GE(q, 0) << i;
    ASSERT_LE(q, ceiling) << i;
    ASSERT_EQ(q, s.quant);
    ASSERT_EQ(q, s.frameType == kFrameI ? s.lastQuantI : s.lastQuantP);
    ASSERT_GE(s.frameBitBudget, 8) << i;
  }
}

TEST(QuantiserChoice, MultiPassKeepsTheCallersQuantiser) {
  _CodecInstanceStruct s = State();
  s.multiPass = 2;
  s.quant = 77;
  s.frameType = kFrameP;
  EXPECT_EQ(CodecSetQuality(&s), 77);
  EXPECT_EQ(s.lastQuantP, 77);
}
