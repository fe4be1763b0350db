// Frames too hard for the rate buffer, coded by the codec's own coders
// through the compress loop: the loop ends, and a frame that cannot be
// brought in goes out as the drop rules say.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "codec/arena_instance.h"
#include "codec/compress_loop.h"
#include "codec/end_to_end_fixture.h"
#include "codec/frame_header.h"

namespace {

// Counts the coders' calls and, past a cap, ends the frame with an empty
// coded frame, so that a loop that would never end shows as too many
// passes instead of hanging the test.
struct CoderCounter {
  int intra = 0;
  int predicted = 0;
  int cap = 1000;
  bool capped = false;
  CodecFrameCoders real{};
};
CoderCounter* gCounter = nullptr;

int CountedI(_CodecInstanceStruct* s, int mode, uint8_t* out, uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* flags,
             int width, int height, int budget) {
  if (++gCounter->intra + gCounter->predicted > gCounter->cap) {
    gCounter->capped = true;
    return 0;
  }
  return gCounter->real.compressIFrame(s, mode, out, y, u, v, flags, width, height, budget);
}

int CountedP(_CodecInstanceStruct* s, uint8_t* out, uint8_t* refY, uint8_t* refU, uint8_t* refV, int budget) {
  if (gCounter->intra + ++gCounter->predicted > gCounter->cap) {
    gCounter->capped = true;
    return 0;
  }
  return gCounter->real.compressPFrame(s, out, refY, refU, refV, budget);
}

class HardFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = codecFrameCoders;
    counter_.real = codecFrameCoders;
    codecFrameCoders.compressIFrame = CountedI;
    codecFrameCoders.compressPFrame = CountedP;
    gCounter = &counter_;
  }
  void TearDown() override {
    codecFrameCoders = saved_;
    gCounter = nullptr;
  }
  static void Load(_CodecInstanceStruct* s, const std::vector<uint8_t>& picture, int luma, int chroma) {
    std::memcpy(s->srcY, picture.data(), static_cast<size_t>(luma));
    std::memcpy(s->srcU, picture.data() + luma, static_cast<size_t>(chroma));
    std::memcpy(s->srcV, picture.data() + luma + chroma, static_cast<size_t>(chroma));
  }

  CoderCounter counter_;
  CodecFrameCoders saved_{};
};

}  // namespace

// A predicted frame that does not fit the rate buffer even at the ceiling
// quantiser, with the drop rules on, gives up above the ceiling: the size
// rule drops it with "LN2874" and it is not coded again as an I frame.
TEST_F(HardFrames, PredictedFrameThatGivesUpIsDroppedNotCodedAsIntra) {
  const Sequence seq = PanSequence(176, 144, 0, 2);
  ArenaInstance instance(176, 144, 0);
  _CodecInstanceStruct* s = instance.get();
  ASSERT_NE(s, nullptr);
  s->bitrate = 1000;
  s->enableDropRules = 1;
  const int luma = seq.LumaBytes();
  const int chroma = seq.ChromaBytes();
  Load(s, seq.frames[0], luma, chroma);
  ASSERT_EQ(CodecCompress(s, 1), 1);
  ASSERT_EQ(s->frameType, kFrameI);
  counter_ = CoderCounter{0, 0, 1000, false, counter_.real};

  Load(s, seq.frames[1], luma, chroma);
  CodecCompressPrepare(s, -1);
  ASSERT_EQ(s->frameType, kFrameP);
  s->budget = 8;  // positive, so the frame is coded, but nothing fits
  testing::internal::CaptureStdout();
  const int bytes = CodecMainLoop(s, s->outBuffer);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(bytes, kFrameChunksOffset);
  EXPECT_EQ(s->frameType, kFrameSkip);
  EXPECT_EQ(counter_.intra, 0) << "the dropped P frame was coded again as an I frame";
  EXPECT_GE(counter_.predicted, 1);
  EXPECT_NE(printed.find("LN2874 Dropped!!!"), std::string::npos) << printed;
  EXPECT_EQ(s->overflowState, 3);
  EXPECT_EQ(s->lastQuantP, 300);
  EXPECT_EQ(s->lastQuantI, 300);
}

namespace {

struct NoiseCase {
  int width;
  int height;
  int colorFormat;
  int bitrate;
};

std::string NoiseName(const ::testing::TestParamInfo<NoiseCase>& info) {
  const NoiseCase& c = info.param;
  return std::to_string(c.width) + "x" + std::to_string(c.height) + (c.colorFormat == 1 ? "_422_" : "_420_") +
         std::to_string(c.bitrate / 1000) + "M";
}

void PrintTo(const NoiseCase& c, std::ostream* os) { *os << NoiseName({c, 0}); }

class RefreshNoise : public HardFrames, public ::testing::WithParamInterface<NoiseCase> {};

}  // namespace

// The first frame of a source of pure noise in refresh mode: the coder
// overflows at the first frame's quantiser, the size rule raises it to the
// ceiling, and the re-code keeps the ceiling (the first frame's quantiser
// is set on the first pass only); a frame that still does not fit is
// dropped with "LN2874". The frame is done after a few passes.
TEST_P(RefreshNoise, FirstFrameEndsAfterAFewPasses) {
  const NoiseCase& c = GetParam();
  ArenaInstance instance(c.width, c.height, c.colorFormat);
  _CodecInstanceStruct* s = instance.get();
  ASSERT_NE(s, nullptr);
  s->bitrate = c.bitrate;
  s->recycleIntraBlock = 1;
  s->maxIFrameDistance = 50;
  s->enableDropRules = 1;
  CodecSetSearch(s, 1, 0, c.height);
  std::mt19937 rng(7);
  const int luma = c.width * c.height;
  const int chroma = c.colorFormat == 1 ? luma / 2 : luma / 4;
  std::vector<uint8_t> picture(static_cast<size_t>(luma + 2 * chroma));
  for (uint8_t& b : picture) b = static_cast<uint8_t>(rng());
  Load(s, picture, luma, chroma);
  counter_.cap = 12;
  testing::internal::CaptureStdout();
  const int result = CodecCompress(s, 1);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(counter_.capped) << "still coding after " << counter_.cap << " passes";
  EXPECT_LE(counter_.predicted, 4);
  EXPECT_EQ(counter_.intra, 0);
  EXPECT_EQ(result, 1);
  ASSERT_TRUE(s->frameType == kFrameRefresh || s->frameType == kFrameSkip) << s->frameType;
  if (s->frameType == kFrameSkip) {
    EXPECT_NE(printed.find("LN2874 Dropped!!!"), std::string::npos) << printed;
  } else {
    EXPECT_LE(s->lastFrameBytes, 700000);
  }
  EXPECT_EQ(s->frameCount, 1);
}

INSTANTIATE_TEST_SUITE_P(Sources, RefreshNoise,
                         ::testing::Values(NoiseCase{1920, 1088, 0, 2000}, NoiseCase{1920, 1088, 0, 8000},
                                           NoiseCase{1920, 1088, 1, 8000}, NoiseCase{400, 1200, 0, 2000},
                                           NoiseCase{400, 1200, 1, 8000}),
                         NoiseName);
