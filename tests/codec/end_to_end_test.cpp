// The codec end to end: I, P, refresh and skip frames coded by the frame
// coders through the compress loop, cut into packets, reassembled and
// decoded back to exactly the encoder's reconstruction.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <random>
#include <string>

#include <cstdlib>
#include <cstring>

#include "base/temp_folder.h"
#include "codec/end_to_end_fixture.h"
#include "codec/dispatch.h"
#include "codec/perceptual.h"
#include "motion/edge_filter_kernels.h"
#include "oracle_tools.h"

TEST(EndToEnd, SmallPanDecodesToTheEncodersReconstruction) {
  const Sequence seq = PanSequence(176, 144, 0, 12);
  RunSettings settings;
  settings.bitrate = 1000;
  const RunResult r = RunEndToEnd(seq, settings);
  ASSERT_EQ(r.types.size(), 12u);
  EXPECT_EQ(r.types[0], kFrameI);
  int predicted = 0;
  for (int t : r.types) predicted += t == kFrameP ? 1 : 0;
  EXPECT_GT(predicted, 5);
  EXPECT_EQ(r.mismatches, 0);
}

namespace {

struct DriftCase {
  const char* source;  // "testsrc2" (ffmpeg) or "pan"
  int bitrate;
  bool refresh;
  int colorFormat;
  int effort = 0;          // the search effort, -1..1
  bool dropRules = false;  // the rate buffer's quantiser and drop rules
  float bufferSeconds = 0;  // 0: the codec's default; short buffers make the rules drop frames
};

std::string DriftName(const ::testing::TestParamInfo<DriftCase>& info) {
  const DriftCase& c = info.param;
  const std::string rate =
      c.bitrate % 1000 == 0 ? std::to_string(c.bitrate / 1000) + "M_" : std::to_string(c.bitrate) + "k_";
  std::string name = std::string(c.source) + "_" + rate +
                     (c.refresh ? "refresh" : "iframes") + (c.colorFormat == 1 ? "_422" : "_420");
  if (c.effort != 0) name += c.effort > 0 ? "_fullsearch" : "_minimalsearch";
  if (c.dropRules) name += "_droprules";
  if (c.bufferSeconds > 0) name += "_shortbuffer";
  return name;
}

void PrintTo(const DriftCase& c, std::ostream* os) { *os << DriftName({c, 0}); }

class Drift : public ::testing::TestWithParam<DriftCase> {};

}  // namespace

// 100 frames at 720x480: every frame parses, packetises and reassembles,
// and the decoder's picture equals the encoder's reconstruction after every
// frame, whatever its type.
TEST_P(Drift, DecoderFollowsTheEncoderBitForBit) {
  const DriftCase& c = GetParam();
  constexpr int kFrames = 100;
  Sequence seq;
  if (std::string(c.source) == "pan" || std::string(c.source) == "interlaced") {
    seq = PanSequence(720, 480, c.colorFormat, kFrames, std::string(c.source) == "interlaced");
  } else if (std::string(c.source) == "flashes") {
    // The pan with every tenth frame a flash of noise, too much for the
    // rate buffer to take.
    seq = PanSequence(720, 480, c.colorFormat, kFrames);
    std::mt19937 rng(11);
    for (int f = 9; f < kFrames; f += 10) {
      for (uint8_t& b : seq.frames[static_cast<size_t>(f)]) b = static_cast<uint8_t>(rng());
    }
  } else {
    KLV_REQUIRE_TOOL("ffmpeg");
    seq = FfmpegSequence(c.source, 720, 480, c.colorFormat, kFrames);
  }
  ASSERT_EQ(seq.frames.size(), static_cast<size_t>(kFrames));
  RunSettings settings;
  settings.bitrate = c.bitrate;
  settings.refresh = c.refresh;
  settings.iFrameDistance = 30;
  settings.searchEffort = c.effort;
  settings.dropRules = c.dropRules;
  settings.bufferSeconds = c.bufferSeconds;
  const RunResult r = RunEndToEnd(seq, settings);
  ASSERT_EQ(r.types.size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(r.mismatches, 0);
  int counts[6] = {};
  for (int t : r.types) ++counts[t];
  if (c.bufferSeconds > 0) {
    // The rules drop coded frames, and the stream still decodes.
    EXPECT_GT(counts[kFrameSkip], 0);
    EXPECT_GT(counts[c.refresh ? kFrameRefresh : kFrameP], kFrames / 4);
  } else if (c.refresh) {
    EXPECT_GT(counts[kFrameRefresh], kFrames / 2);
  } else {
    EXPECT_GE(counts[kFrameI], 3);
    EXPECT_GT(counts[kFrameP], kFrames / 2);
  }
  if (c.refresh) {
    EXPECT_EQ(counts[kFrameI], 0);
  }
  // The full search reaches its field stage on interlaced motion.
  if (c.effort > 0 && std::string(c.source) == "interlaced") {
    EXPECT_GT(r.fieldMacroblocks, 100);
  }
  if (c.effort <= 0) {
    EXPECT_EQ(r.fieldMacroblocks, 0);
  }
  std::printf("%s: I %d P %d R %d skip %d, %lld bytes, %d field macroblocks\n", DriftName({c, 0}).c_str(),
              counts[kFrameI], counts[kFrameP], counts[kFrameRefresh], counts[kFrameSkip], r.bytes,
              r.fieldMacroblocks);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Drift,
    ::testing::Values(DriftCase{"testsrc2", 2000, false, 0}, DriftCase{"testsrc2", 8000, false, 0},
                      DriftCase{"testsrc2", 2000, true, 0}, DriftCase{"testsrc2", 8000, true, 0},
                      DriftCase{"testsrc2", 2000, false, 1}, DriftCase{"testsrc2", 8000, false, 1},
                      DriftCase{"testsrc2", 2000, true, 1}, DriftCase{"testsrc2", 8000, true, 1},
                      DriftCase{"pan", 2000, false, 0}, DriftCase{"pan", 8000, false, 0},
                      DriftCase{"pan", 2000, true, 0}, DriftCase{"pan", 8000, true, 0},
                      DriftCase{"pan", 2000, false, 1}, DriftCase{"pan", 8000, false, 1},
                      DriftCase{"pan", 2000, true, 1}, DriftCase{"pan", 8000, true, 1},
                      // As the live encoder codes: the full search, and the
                      // rate buffer's quantiser and drop rules on.
                      DriftCase{"testsrc2", 2000, false, 0, 1, true}, DriftCase{"testsrc2", 2000, true, 0, 1, true},
                      DriftCase{"testsrc2", 8000, false, 1, 1, true}, DriftCase{"testsrc2", 8000, true, 1, 1, true},
                      DriftCase{"pan", 2000, false, 0, 1, true}, DriftCase{"pan", 2000, true, 0, 1, true},
                      DriftCase{"pan", 8000, false, 1, 1, true}, DriftCase{"pan", 8000, true, 1, 1, true},
                      DriftCase{"pan", 2000, false, 0, 1, false}, DriftCase{"pan", 2000, true, 1, 1, false},
                      DriftCase{"interlaced", 2000, false, 0, 1, true}, DriftCase{"interlaced", 4000, true, 1, 1, true},
                      // The minimal search of an encoder that falls behind.
                      DriftCase{"pan", 2000, false, 0, -1, true}, DriftCase{"testsrc2", 2000, true, 0, -1, true},
                      // A rate buffer so short that the rules drop coded frames.
                      DriftCase{"flashes", 250, false, 0, 1, true, 0.3f},
                      DriftCase{"flashes", 300, true, 0, 1, true, 0.3f},
                      DriftCase{"flashes", 500, true, 1, 1, true, 0.3f}),
    DriftName);

// The in-loop filters are part of the stream's meaning: with the vector
// edge and ringing filters installed the encoder must code exactly the
// bytes it codes with the portable ones (every other kernel as installed).
// Low rates, so that the coarse levels that switch the filters on occur.
TEST(EndToEnd, VectorInLoopFiltersCodeTheSameBytesAsThePortableOnes) {
  CodecInitCPUDependentPointers();
  if (FilterVert == C_FilterVert && FilterHoriz == C_FilterHoriz && FilterDemosquito == C_FilterDemosquito &&
      FilterDemosquitoInPlace == C_FilterDemosquitoInPlace) {
    GTEST_SKIP() << "no vector in-loop filter installed";
  }
  struct Case {
    int colorFormat, bitrate;
    bool refresh;
  };
  for (const Case c : {Case{0, 100, false}, Case{1, 200, false}, Case{0, 150, true}, Case{0, 40, false}}) {
    const Sequence seq = PanSequence(352, 288, c.colorFormat, 20);
    RunSettings settings;
    settings.bitrate = c.bitrate;
    settings.refresh = c.refresh;
    settings.iFrameDistance = 10;
    const RunResult vector = RunEndToEnd(seq, settings);
    EdgeFilterFn* const vert = FilterVert;
    EdgeFilterFn* const horiz = FilterHoriz;
    FilterDemosquitoFn* const ringing = FilterDemosquito;
    FilterDemosquitoInPlaceFn* const ringingInPlace = FilterDemosquitoInPlace;
    FilterVert = C_FilterVert;
    FilterHoriz = C_FilterHoriz;
    FilterDemosquito = C_FilterDemosquito;
    FilterDemosquitoInPlace = C_FilterDemosquitoInPlace;
    const RunResult portable = RunEndToEnd(seq, settings);
    FilterVert = vert;
    FilterHoriz = horiz;
    FilterDemosquito = ringing;
    FilterDemosquitoInPlace = ringingInPlace;
    ASSERT_EQ(portable.coded.size(), vector.coded.size());
    for (size_t f = 0; f < portable.coded.size(); ++f) {
      ASSERT_EQ(portable.coded[f], vector.coded[f]) << "format " << c.colorFormat << " frame " << f;
    }
    EXPECT_EQ(vector.mismatches, 0);
  }
}

// With the noise pre-filter on, the encoder codes filtered planes; the
// decoder still follows its reconstruction bit for bit, with I frames and
// with refresh frames, and the filter visibly changes what is coded.
TEST(EndToEnd, PrefilteredNoisySourceDecodesBitForBit) {
  constexpr int kFrames = 40;
  const Sequence seq = WithNoise(PanSequence(720, 480, 0, kFrames), 4.0, 41);
  for (const bool refresh : {false, true}) {
    RunSettings settings;
    settings.bitrate = 2000;
    settings.refresh = refresh;
    settings.iFrameDistance = 15;
    RunSettings plain = settings;
    settings.prefilter = true;
    const RunResult filtered = RunEndToEnd(seq, settings);
    const RunResult unfiltered = RunEndToEnd(seq, plain);
    ASSERT_EQ(filtered.types.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(filtered.mismatches, 0) << (refresh ? "refresh" : "iframes");
    EXPECT_EQ(filtered.encoderRefused, 0);
    EXPECT_NE(filtered.coded, unfiltered.coded) << "the pre-filter changed nothing";
    std::printf("%s: %lld bytes filtered, %lld unfiltered\n", refresh ? "refresh" : "iframes", filtered.bytes,
                unfiltered.bytes);
  }
}

// In refresh mode each refresh frame carries on the sweep of intra blocks
// where the last one stopped, and encoder and decoder keep the same map of
// what is refreshed. A refresh frame whose coders ran but which then went
// out as a skip (the size rule dropped it) never reaches the decoder: the
// next refresh frame must sweep again from where the dropped one started.
// Frames the pipeline drops without coding them must not upset the step
// either. After the drop every frame decodes bit for bit to the encoder's
// reference.
TEST(EndToEnd, RefreshModeStaysInStepAfterADroppedFrame) {
  constexpr int kFrames = 30;
  const Sequence seq = PanSequence(720, 480, 0, kFrames);
  const struct Case {
    const char* what;
    int overflowFrame;
    std::vector<int> dropped;
    bool dropRules;
  } cases[] = {
      {"a refresh frame dropped by the size rule", 5, {}, false},
      {"a refresh frame dropped by the size rule, drop rules on", 5, {}, true},
      {"frames dropped by the pipeline", -1, {5, 11, 12}, false},
      {"both", 5, {6, 14}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunSettings settings;
    settings.bitrate = 2000;
    settings.refresh = true;
    settings.refreshPeriod = 10;  // a tenth of the picture per frame
    settings.overflowFrame = c.overflowFrame;
    settings.dropped = c.dropped;
    settings.dropRules = c.dropRules;
    const RunResult r = RunEndToEnd(seq, settings);
    ASSERT_EQ(r.types.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(r.types[5], kFrameSkip);
    EXPECT_EQ(r.types[kFrames - 1], kFrameRefresh);
    EXPECT_EQ(r.mismatches, 0);
  }
}

namespace {

void WriteFrames(const std::string& path, const std::vector<std::vector<uint8_t>>& frames) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (const auto& frame : frames) std::fwrite(frame.data(), 1, frame.size(), f);
  std::fclose(f);
}

}  // namespace

// The decoded pictures' PSNR as ffmpeg's psnr filter measures it on the
// decoded file equals the codec's own C_PSNRYUV per frame, and stays above
// the floor this codec reaches on the test pattern.
TEST(EndToEnd, DecodedPSNRMatchesFfmpegAndStaysAboveItsFloor) {
  KLV_REQUIRE_TOOL("ffmpeg");
  constexpr int kFrames = 20;
  constexpr double kFloorDb = 38.0;  // at 1 Mbit/s, 352x288 testsrc2
  for (int colorFormat : {0, 1}) {
    const Sequence seq = FfmpegSequence("testsrc2", 352, 288, colorFormat, kFrames);
    ASSERT_EQ(seq.frames.size(), static_cast<size_t>(kFrames));
    RunSettings settings;
    settings.bitrate = 1000;
    const RunResult r = RunEndToEnd(seq, settings, true);
    ASSERT_EQ(r.decoded.size(), static_cast<size_t>(kFrames));
    TempFolder folder;
    WriteFrames(folder.File("source.yuv"), seq.frames);
    WriteFrames(folder.File("decoded.yuv"), r.decoded);
    const char* format = colorFormat == 1 ? "yuv422p" : "yuv420p";
    const std::string stats = folder.File("psnr.txt");
    const std::string command = std::string("ffmpeg -v error -f rawvideo -pix_fmt ") + format +
                                " -s 352x288 -i " + folder.File("decoded.yuv") + " -f rawvideo -pix_fmt " + format +
                                " -s 352x288 -i " + folder.File("source.yuv") + " -lavfi psnr=stats_file=" + stats +
                                " -f null -";
    ASSERT_EQ(std::system(command.c_str()), 0);
    FILE* f = std::fopen(stats.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[512];
    int frame = 0;
    const int luma = seq.LumaBytes();
    const int chroma = seq.ChromaBytes();
    while (std::fgets(line, sizeof line, f) != nullptr && frame < kFrames) {
      const char* at = std::strstr(line, "psnr_avg:");
      ASSERT_NE(at, nullptr);
      const double theirs = std::atof(at + 9);
      const uint8_t* a = r.decoded[frame].data();
      const uint8_t* b = seq.frames[frame].data();
      const double ours = C_PSNRYUV(a, b, a + luma, b + luma, a + luma + chroma, b + luma + chroma, 352, 288,
                                    colorFormat);
      EXPECT_NEAR(ours, theirs, 0.01) << "frame " << frame;
      EXPECT_GT(ours, kFloorDb) << "frame " << frame;
      ++frame;
    }
    std::fclose(f);
    EXPECT_EQ(frame, kFrames);
  }
}

// Whole 1920x1088 frames of every type coded through the compress loop and
// decoded, under the sanitizers in the test build, in the arenas the
// compressor and decompressor set-ups ask for: no request is refused and
// the high-water mark stays inside.
class HighWater : public ::testing::TestWithParam<int> {};

TEST_P(HighWater, CodedFramesOfEveryTypeFitTheArenas) {
  const int colorFormat = GetParam();
  const Sequence seq = PanSequence(1920, 1088, colorFormat, 3);
  for (bool refresh : {false, true}) {
    RunSettings settings;
    settings.bitrate = 8000;
    settings.refresh = refresh;
    settings.refreshPeriod = 2;
    const RunResult r = RunEndToEnd(seq, settings, false, /*appendSkip=*/true);
    EXPECT_EQ(r.mismatches, 0);
    int counts[6] = {};
    for (int t : r.types) ++counts[t];
    EXPECT_EQ(counts[kFrameSkip], 1);
    EXPECT_GE(refresh ? counts[kFrameRefresh] : counts[kFrameI] * counts[kFrameP], 1);
    EXPECT_EQ(r.encoderRefused, 0);
    EXPECT_EQ(r.decoderRefused, 0);
    EXPECT_LE(r.encoderPeak, r.encoderArena);
    EXPECT_LE(r.decoderPeak, r.decoderArena);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, HighWater, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 1 ? "422" : "420");
                         });
