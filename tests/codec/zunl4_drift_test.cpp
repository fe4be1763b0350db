// The pseudo-vector mode end to end: its residual takes the ZUNL4 road,
// its refresh frames carry pseudo vectors (flat blocks), and the decoder
// must hold exactly the encoder's reconstruction after every frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "codec/end_to_end_fixture.h"
#include "codec/motion_block.h"
#include "codec/stream_format.h"
#include "oracle_tools.h"

namespace {

// One row of the test matrix; the aggregate order source, bitrate, refresh, colorFormat is what
// the brace lists at the end of the file rely on.
struct Zunl4DriftCase {
  const char* source;  // "testsrc2" (ffmpeg) or "pan"
  int bitrate;
  bool refresh;  // refresh frames with pseudo vectors, else intra frames alone
  int colorFormat;
};

// gtest accepts only letters, digits and underscores here and needs each name to be unique.
// {"pan", 2000, true, 1} gives pan_2M_pseudovectors_422. The division drops the remainder, so 2000
// and 2500 would both become 2M and collide.
std::string Zunl4DriftName(const ::testing::TestParamInfo<Zunl4DriftCase>& info) {
  const Zunl4DriftCase& c = info.param;
  return std::string(c.source) + "_" + std::to_string(c.bitrate / 1000) + "M_" +
         (c.refresh ? "pseudovectors" : "intra") + (c.colorFormat == 1 ? "_422" : "_420");
}

class Zunl4Drift : public ::testing::TestWithParam<Zunl4DriftCase> {};

}  // namespace

TEST_P(Zunl4Drift, DecoderFollowsTheEncoderBitForBit) {
  const Zunl4DriftCase& c = GetParam();
  constexpr int kFrames = 50;
  Sequence seq;
  if (std::string(c.source) == "pan") {
    seq = PanSequence(720, 480, c.colorFormat, kFrames);
  } else {
    KLV_REQUIRE_TOOL("ffmpeg");
    seq = FfmpegSequence(c.source, 720, 480, c.colorFormat, kFrames);
  }
  ASSERT_EQ(seq.frames.size(), static_cast<size_t>(kFrames));
  RunSettings settings;
  settings.bitrate = c.bitrate;
  settings.refresh = c.refresh;
  settings.iFrameDistance = c.refresh ? 20 : 1;
  settings.pseudoVectors = true;
  long long flatBlocks = 0;
  int pseudoRecords = 0;
  // Called with both instances during the run; it captures the two counters by reference, so they
  // must be declared before it and outlive RunEndToEnd.
  settings.afterFrame = [&](const _CodecInstanceStruct* enc, const _CodecInstanceStruct* dec) {
    EXPECT_EQ(dec->pseudoVectorMode, 1);
    if (enc->frameType != kFrameRefresh) return;
    // The refresh record of the pseudo-vector mode leads the frame.
    if (enc->outBuffer[kFrameChunksOffset] == 3) ++pseudoRecords;
    // One motion block per 8x8 block: 720 x 480 gives 5400. A nonzero refSelect counts as a flat
    // block.
    for (int i = 0; i < enc->width * enc->height / 64; ++i) flatBlocks += enc->motionBlocks[i].refSelect != 0;
  };
  const RunResult r = RunEndToEnd(seq, settings);
  ASSERT_EQ(r.types.size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(r.mismatches, 0);
  // Frame types index this array directly, so each must lie in 0..5.
  int counts[6] = {};
  for (int t : r.types) ++counts[t];
  if (c.refresh) {
    EXPECT_GT(counts[kFrameRefresh], kFrames / 2);
    // Equality means that no refresh frame started with another record type.
    EXPECT_EQ(pseudoRecords, counts[kFrameRefresh]);
    EXPECT_GT(flatBlocks, 0) << "no flat block reached the decoder";
  } else {
    EXPECT_GT(counts[kFrameI], kFrames / 2);
  }
  std::printf("%s: I %d P %d R %d skip %d, %lld bytes, %lld flat blocks\n", Zunl4DriftName({c, 0}).c_str(),
              counts[kFrameI], counts[kFrameP], counts[kFrameRefresh], counts[kFrameSkip], r.bytes, flatBlocks);
}

// The pan rows cover all eight combinations of bitrate, refresh and colour format; the four
// testsrc2 rows still pair each value of one setting with each value of the others.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Zunl4Drift,
    ::testing::Values(Zunl4DriftCase{"pan", 2000, false, 0}, Zunl4DriftCase{"pan", 8000, false, 0},
                      Zunl4DriftCase{"pan", 2000, true, 0}, Zunl4DriftCase{"pan", 8000, true, 0},
                      Zunl4DriftCase{"pan", 2000, false, 1}, Zunl4DriftCase{"pan", 8000, false, 1},
                      Zunl4DriftCase{"pan", 2000, true, 1}, Zunl4DriftCase{"pan", 8000, true, 1},
                      Zunl4DriftCase{"testsrc2", 2000, false, 0}, Zunl4DriftCase{"testsrc2", 8000, true, 0},
                      Zunl4DriftCase{"testsrc2", 2000, true, 1}, Zunl4DriftCase{"testsrc2", 8000, false, 1}),
    Zunl4DriftName);
