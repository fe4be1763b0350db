// The compress loop driven by scripted frame coders: budgets, frame types,
// the size, overflow and rate rules, skip and drop frames, reference
// rotation and the refresh sweep.
#include "codec/compress_loop.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "codec/arena_instance.h"
#include "codec/frame_header.h"
#include "codec/rate_control.h"
#include "log_capture.h"

namespace {

// What the scripted coders return, and what they were asked for.
struct Script {
  std::deque<int> sizes;  // next results; 100 bytes when empty
  std::vector<std::pair<int, int>> calls;  // (frame type, quantiser)
  int reconstructions = 0;
  int reconSeen[3] = {-1, -1, -1};  // first byte of each reconstruction plane at the last reconstruction
  uint8_t* builtIn[3] = {};          // the planes the last predicted pass was built in
};
Script* gScript = nullptr;

int NextSize(_CodecInstanceStruct* inst, uint8_t* out) {
  gScript->calls.emplace_back(inst->frameType, inst->quant);
  int size = 100;
  if (!gScript->sizes.empty()) {
    size = gScript->sizes.front();
    gScript->sizes.pop_front();
  }
  if (size > 0 && size < kCodecOverflow) std::memset(out, 0x5A, static_cast<size_t>(size));
  return size;
}

int ScriptedI(_CodecInstanceStruct* inst, int, uint8_t* out, uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int, int) {
  return NextSize(inst, out);
}
// The predicted coder builds its prediction in the reconstruction planes.
constexpr uint8_t kPredictionMark = 0x77;
int ScriptedP(_CodecInstanceStruct* inst, uint8_t* out, uint8_t*, uint8_t*, uint8_t*, int) {
  gScript->builtIn[0] = inst->reconY;
  gScript->builtIn[1] = inst->reconU;
  gScript->builtIn[2] = inst->reconV;
  std::memset(inst->reconY, kPredictionMark, static_cast<size_t>(CodecYPixels(inst)));
  std::memset(inst->reconU, kPredictionMark, static_cast<size_t>(CodecUPixels(inst)));
  std::memset(inst->reconV, kPredictionMark, static_cast<size_t>(CodecVPixels(inst)));
  return NextSize(inst, out);
}
int ScriptedReconstruct(_CodecInstanceStruct* inst, uint8_t*, uint8_t*, uint8_t*, int) {
  ++gScript->reconstructions;
  gScript->reconSeen[0] = inst->reconY[0];
  gScript->reconSeen[1] = inst->reconU[0];
  gScript->reconSeen[2] = inst->reconV[0];
  return 0;
}

class CompressLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = codecFrameCoders;
    codecFrameCoders = {ScriptedI, ScriptedP, ScriptedReconstruct};
    gScript = &script_;
    ASSERT_NE(inst(), nullptr);
  }
  void TearDown() override {
    codecFrameCoders = saved_;
    gScript = nullptr;
  }
  _CodecInstanceStruct* inst() const { return instance_.get(); }
  // Codes one frame; returns its type.
  int Code(int request = -1) {
    CodecCompress(inst(), request);
    return inst()->frameType;
  }

  Script script_;
  CodecFrameCoders saved_{};
  ArenaInstance instance_{64, 64};
};

}  // namespace

TEST_F(CompressLoop, BudgetUpdate) {
  inst()->bufferSizeSeconds = 5.0f;
  EXPECT_EQ(CodecPresetBuffer(inst()), 40960);  // floor(1,024,000 / 25 + 0.5)
  // Primed at 5 x 2,560,000 = 12,800,000, then capped by the 5-second buffer.
  EXPECT_EQ(inst()->budget, 5120000);
  EXPECT_EQ(inst()->headerFlag, 1);
  CodecPresetBuffer(inst());
  EXPECT_EQ(inst()->budget, 5120000);
  inst()->budget = 100;
  CodecPresetBuffer(inst());
  EXPECT_EQ(inst()->budget, 100 + 40960);

  inst()->bufferSizeSeconds = 0.05f;
  CodecPresetBuffer(inst());
  EXPECT_FLOAT_EQ(inst()->bufferSizeSeconds, 0.1f);

  // The highest bitrate a restart takes, at the longest latency: the primed
  // share (five half-buffers) is beyond an int, and the cap takes it down.
  inst()->bitrate = 838860;
  inst()->bufferSizeSeconds = 20.0f;
  inst()->budget = kBudgetNotPrimed;
  CodecPresetBuffer(inst());
  EXPECT_EQ(inst()->budget, CodecGetRateUnits(inst()).bufferBytes);
}

TEST_F(CompressLoop, FrameRateBelowOneCountsAsOne) {
  CodecSetFPS(inst(), 0);
  EXPECT_FLOAT_EQ(inst()->fps, 1.0f);
  inst()->fps = -5;  // set behind CodecSetFPS's back
  EXPECT_EQ(CodecPresetBuffer(inst()), 1024000);
}

TEST_F(CompressLoop, FrameTypes) {
  struct Case {
    const char* what;
    int request, enableIntra, recycle, framesSinceI, maxDistance, skippedInRow, frameCount, multiPass;
    int type;
  } cases[] = {
      {"first frame", -1, 1, 0, 1, 100000000, 0, 0, 0, kFrameI},
      {"next frame", -1, 1, 0, 1, 100000000, 0, 5, 0, kFrameP},
      {"request 0 asks for I", 0, 1, 0, 1, 100000000, 0, 5, 0, kFrameI},
      {"I frame due", -1, 1, 0, 25, 25, 0, 5, 0, kFrameI},
      {"I due after 3 skips", -1, 1, 0, 25, 25, 3, 5, 0, kFrameI},
      {"I due after 4 skips", -1, 1, 0, 25, 25, 4, 5, 0, kFrameP},
      {"intra disabled", 0, 0, 0, 1, 100000000, 0, 0, 0, kFrameP},
      {"refresh mode, first frame", -1, 1, 1, 10000000, 25, 0, 0, 0, kFrameRefresh},
      {"refresh mode, request 0", 0, 1, 1, 10000000, 25, 0, 5, 0, kFrameRefresh},
      {"multi-pass keeps the caller's", 0, 1, 0, 25, 25, 0, 0, 2, kFrameSkip},
  };
  for (const Case& c : cases) {
    inst()->enableIntraFrame = c.enableIntra;
    inst()->recycleIntraBlock = c.recycle;
    inst()->framesSinceI = c.framesSinceI;
    inst()->maxIFrameDistance = c.maxDistance;
    inst()->skippedInRow = c.skippedInRow;
    inst()->frameCount = c.frameCount;
    inst()->multiPass = c.multiPass;
    inst()->frameType = kFrameSkip;
    inst()->quant = 123;
    CodecCompressPrepare(inst(), c.request);
    EXPECT_EQ(inst()->frameType, c.type) << c.what;
    if (c.multiPass > 1) {
      EXPECT_EQ(inst()->quant, 123) << c.what;
    }
  }
}

TEST_F(CompressLoop, IFrameEveryMaxDistance) {
  inst()->maxIFrameDistance = 25;
  std::vector<int> types;
  for (int i = 0; i < 51; ++i) types.push_back(Code());
  for (int i = 0; i < 51; ++i) EXPECT_EQ(types[i], i % 25 == 0 ? kFrameI : kFrameP) << i;
}

TEST_F(CompressLoop, SizeRuleRecodesAtTheCeilingThenAsIThenDrops) {
  ASSERT_EQ(Code(), kFrameI);
  script_.calls.clear();
  inst()->enableDropRules = 0;
  // Exactly 700,000 bytes with length field and header is kept.
  script_.sizes = {kMaxFrameBytes - kFrameChunksOffset};
  ASSERT_EQ(Code(), kFrameP);
  EXPECT_EQ(inst()->lastFrameBytes, kMaxFrameBytes);
  EXPECT_EQ(script_.calls.size(), 1u);

  script_.calls.clear();
  script_.sizes = {kMaxFrameBytes + 1 - kFrameChunksOffset, kMaxFrameBytes + 1 - kFrameChunksOffset,
                   kMaxFrameBytes + 1 - kFrameChunksOffset};
  testing::internal::CaptureStdout();
  CodecCompressPrepare(inst(), -1);
  const int firstQuant = inst()->quant;
  const int bytes = CodecMainLoop(inst(), inst()->outBuffer);
  const std::string out = testing::internal::GetCapturedStdout();
  const int m = 300;
  ASSERT_LT(firstQuant, m);
  const std::vector<std::pair<int, int>> expected = {{kFrameP, firstQuant}, {kFrameP, m}, {kFrameI, m}};
  EXPECT_EQ(script_.calls, expected);
  EXPECT_EQ(bytes, kFrameChunksOffset);
  EXPECT_EQ(inst()->frameType, kFrameSkip);
  EXPECT_EQ(out, "LN2874 Dropped!!! 700001 bytes, WasOverflowType=0\n");
  EXPECT_EQ(inst()->overflowState, 3);
  EXPECT_EQ(inst()->lastQuantI, m);
}

TEST_F(CompressLoop, ResidualOverflowRecodesOnceAsIntra) {
  ASSERT_EQ(Code(), kFrameI);
  inst()->qualityMinI = 33;
  script_.calls.clear();
  script_.sizes = {-1, 500};
  EXPECT_EQ(Code(), kFrameI);
  ASSERT_EQ(script_.calls.size(), 2u);
  EXPECT_EQ(script_.calls[0].first, kFrameP);
  EXPECT_EQ(script_.calls[1].first, kFrameI);
  EXPECT_LE(script_.calls[1].second, 33);  // an I quantiser
  EXPECT_EQ(inst()->lastFrameBytes, 500 + kFrameChunksOffset);
}

// An I frame's reconstruction reads lines it has not rebuilt yet, which the
// decoder holds from before the frame. A predicted pass that was abandoned
// (the frame became an I frame or a skip, or the pipeline dropped the
// slice) must not leave its prediction there.
TEST_F(CompressLoop, AbandonedPredictionDoesNotStayInTheReconstructionPlanes) {
  _CodecInstanceStruct* s = inst();
  ASSERT_EQ(Code(), kFrameI);
  constexpr uint8_t kBefore = 0x31;
  auto fill = [&] {
    std::memset(s->reconY, kBefore, static_cast<size_t>(CodecYPixels(s)));
    std::memset(s->reconU, kBefore, static_cast<size_t>(CodecUPixels(s)));
    std::memset(s->reconV, kBefore, static_cast<size_t>(CodecVPixels(s)));
  };
  auto planesHold = [&](uint8_t v) {
    const uint8_t* planes[3] = {s->reconY, s->reconU, s->reconV};
    const int sizes[3] = {CodecYPixels(s), CodecUPixels(s), CodecVPixels(s)};
    for (int p = 0; p < 3; ++p) {
      for (int i = 0; i < sizes[p]; ++i) {
        if (planes[p][i] != v) return false;
      }
    }
    return true;
  };

  // The residual asks for an intra frame: the I frame is rebuilt over the
  // planes as they were.
  fill();
  script_.sizes = {-1, 500};
  EXPECT_EQ(Code(), kFrameI);
  EXPECT_EQ(script_.reconSeen[0], kBefore);
  EXPECT_EQ(script_.reconSeen[1], kBefore);
  EXPECT_EQ(script_.reconSeen[2], kBefore);

  // The size rule drops the frame after predicted passes.
  ASSERT_EQ(Code(), kFrameP);
  fill();
  testing::internal::CaptureStdout();
  script_.sizes = {800000, 800000, 800000};
  EXPECT_EQ(Code(), kFrameSkip);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(planesHold(kBefore));

  // A linked slice coded, then emitted as a drop frame with the others.
  ArenaInstance other(64, 64);
  s->nextSlice = other.get();
  fill();
  EXPECT_EQ(Code(), kFrameP);
  EXPECT_TRUE(planesHold(kPredictionMark));
  CodecCompressDropFrame(s);
  CodecMainPostfilter(s);
  EXPECT_TRUE(planesHold(kBefore));
  s->nextSlice = nullptr;
}

TEST_F(CompressLoop, RateRuleDropsAFrameAboveTheRate) {
  ASSERT_EQ(Code(), kFrameI);
  inst()->enableDropRules = 1;
  inst()->bitrate = 100;
  inst()->bufferSizeSeconds = 1.0f;
  inst()->budget = 1000;  // far below what the frame needs
  inst()->lastBytesI = inst()->lastBytesP = 0;
  script_.sizes = {200000};
  testing::internal::CaptureStdout();
  EXPECT_EQ(Code(), kFrameSkip);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "LN2908 Dropped!!!\n");
  EXPECT_EQ(inst()->quant, inst()->qualityMinP);
  EXPECT_EQ(inst()->lastFrameBytes, kFrameChunksOffset);
}

TEST_F(CompressLoop, MultiPassTreatsAnOverflowAsFailure) {
  ASSERT_EQ(Code(), kFrameI);
  inst()->multiPass = 2;
  inst()->frameType = kFrameP;
  script_.sizes = {kCodecOverflow};
  LogCapture log;
  const int bytes = CodecMainLoop(inst(), inst()->outBuffer);
  EXPECT_EQ(bytes, kFrameChunksOffset);
  EXPECT_EQ(inst()->frameType, kFrameSkip);
  EXPECT_NE(log.Stop().find("sent as a skip frame"), std::string::npos);
}

TEST_F(CompressLoop, DropFrameIsSevenBytes) {
  ASSERT_EQ(Code(), kFrameI);
  EXPECT_EQ(CodecCompressDropFrame(inst()), 1);
  EXPECT_EQ(inst()->lastFrameBytes, 7);
  const uint8_t* b = inst()->outBuffer;
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{3, 0, 0, 0}));
  EXPECT_EQ(b[4], 0xD7);
  EXPECT_EQ(b[6] & 0xC0, 0xC0);
  int type = 0, width = 0, height = 0, flag = 0;
  ASSERT_EQ(CodecReadHeader(b + 4, &type, &width, &height, &flag), 3);
  EXPECT_EQ(type, kFrameSkip);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(inst()->skipCount, 1);
  EXPECT_EQ(inst()->skippedInRow, 1);
}

TEST_F(CompressLoop, SizeWithoutResolutionIndexIsReportedOnce) {
  // A refused size is logged once a process: each run of this test (under
  // --gtest_repeat) takes a width this process has not refused yet, above
  // every entry of the resolution table.
  static int run = 0;
  const int width = 4112 + 16 * run++;
  inst()->width = width;
  LogCapture log;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(CodecMainLoop(inst(), inst()->outBuffer), 0);
  EXPECT_EQ(CountOccurrences(log.Stop(), std::to_string(width) + "x64 refused"), 1u);
  inst()->width = 64;
}

// The guards around a plane (the rows prediction may read beyond it), lead
// then trail.
std::vector<uint8_t> GuardsOf(const _CodecInstanceStruct* s, int plane, const uint8_t* samples) {
  const std::ptrdiff_t guard = CodecGuardBytes(s, plane);
  const std::ptrdiff_t size = plane == 0 ? CodecYPixels(s) : plane == 1 ? CodecUPixels(s) : CodecVPixels(s);
  std::vector<uint8_t> bytes(samples - guard, samples);
  bytes.insert(bytes.end(), samples + size, samples + size + guard);
  return bytes;
}

// A predicted frame is built in the reconstruction planes or, when the
// compress loop trades them for the fourth plane set instead of copying
// them aside, in that set; either way the planes it was built in become
// reference 1, with the guards the reconstruction planes had (the set that
// started as reference 1 is grey there, the others black), and the four
// sets stay apart.
TEST_F(CompressLoop, ReferencesRotateThroughThePlaneSets) {
  _CodecInstanceStruct* s = inst();
  ASSERT_EQ(Code(), kFrameI);
  EXPECT_EQ(s->refY, s->ref2Y);  // after an I frame both references are it
  std::set<uint8_t*> sets = {s->refY, s->reconY, s->spareY, s->auxBufY};
  EXPECT_EQ(sets.size(), 4u);
  // The three planes of a set rotate together: U and V follow Y.
  struct Slots {
    uint8_t** ref1;
    uint8_t** recon;
    uint8_t** ref2;
    uint8_t** spare;
    uint8_t** aux;
  };
  const Slots planes[3] = {{&s->refY, &s->reconY, &s->ref2Y, &s->spareY, &s->auxBufY},
                           {&s->refU, &s->reconU, &s->ref2U, &s->spareU, &s->auxBufU},
                           {&s->refV, &s->reconV, &s->ref2V, &s->spareV, &s->auxBufV}};
  int traded = 0;
  int otherFills = 0;  // frames whose fourth set had guards of another fill
  for (int i = 0; i < 4; ++i) {
    uint8_t* ref1[3];
    uint8_t* recon[3];
    uint8_t* spare[3];
    uint8_t* aux[3];
    std::vector<uint8_t> reconGuards[3];
    for (int p = 0; p < 3; ++p) {
      ref1[p] = *planes[p].ref1;
      recon[p] = *planes[p].recon;
      spare[p] = *planes[p].spare;
      aux[p] = *planes[p].aux;
      reconGuards[p] = GuardsOf(s, p, recon[p]);
    }
    otherFills += GuardsOf(s, 0, aux[0]) != reconGuards[0] ? 1 : 0;
    ASSERT_EQ(Code(), kFrameP);
    const bool tradedNow = script_.builtIn[0] == aux[0];
    traded += tradedNow ? 1 : 0;
    for (int p = 0; p < 3; ++p) {
      SCOPED_TRACE(p);
      EXPECT_EQ(script_.builtIn[p], tradedNow ? aux[p] : recon[p]);
      EXPECT_EQ(*planes[p].aux, tradedNow ? recon[p] : aux[p]);
      EXPECT_EQ(*planes[p].ref1, script_.builtIn[p]);
      EXPECT_EQ(*planes[p].ref2, ref1[p]);
      EXPECT_EQ(*planes[p].recon, spare[p]);
      EXPECT_EQ(*planes[p].spare, ref1[p]);
      EXPECT_TRUE(GuardsOf(s, p, script_.builtIn[p]) == reconGuards[p]) << "frame " << i;
    }
    EXPECT_EQ((std::set<uint8_t*>{s->refY, s->reconY, s->ref2Y, s->auxBufY}), sets);
  }
  // The set that started as reference 1 has guards of another fill: the
  // fourth set takes its guards when its turn comes, and it is traded too.
  EXPECT_EQ(traded, 4);
  EXPECT_GE(otherFills, 1);
  uint8_t* const ref1 = s->refY;
  CodecCompressDropFrame(s);  // skip frames do not rotate
  EXPECT_EQ(s->refY, ref1);
  EXPECT_EQ(script_.reconstructions, 5);  // nothing rebuilt for the skip frame

  // A linked slice rotates only when the pipeline says all slices are done.
  ArenaInstance other(64, 64);
  s->nextSlice = other.get();
  Code();
  EXPECT_EQ(s->refY, ref1);
  CodecMainPostfilter(s);
  EXPECT_NE(s->refY, ref1);
  EXPECT_EQ(s->ref2Y, ref1);
  s->nextSlice = nullptr;
}

TEST_F(CompressLoop, StatisticsAfterEachFrame) {
  _CodecInstanceStruct* s = inst();
  script_.sizes = {993, 193, 293};
  Code();
  Code();
  Code();
  EXPECT_EQ(s->countI, 1);
  EXPECT_EQ(s->countP, 2);
  EXPECT_EQ(s->lastBytesI, 1000);
  EXPECT_EQ(s->lastBytesP, 300);
  EXPECT_EQ(s->frameCount, 3);
  EXPECT_DOUBLE_EQ(s->totalBits, 8.0 * (1000 + 200 + 300) + 3 * 16);
  EXPECT_EQ(s->sizeHistory[1] + s->sizeHistory[2] + s->sizeHistory[3], 1500);
  EXPECT_EQ(s->framesSinceI, 3);
  EXPECT_EQ(s->quantSumCount, 1 + 3);  // set-up counts one frame
}

TEST_F(CompressLoop, QuantiserSumsOfLongRunsStayExact) {
  // After days of coding without an I frame (refresh mode never has one)
  // the quantiser sums pass the 32-bit range; the average, and the P
  // quantiser an I frame takes from it, must stay right.
  _CodecInstanceStruct* s = inst();
  const int64_t nearTop = INT32_MAX - 10;
  const int frames = 20000000;  // an average of 107
  s->quantSum = nearTop;
  s->quantSumCount = frames;
  s->quantSumP = nearTop;
  s->countP = frames;
  s->frameType = kFrameP;
  s->quant = 50;
  s->frameBytes = 1000;
  CodecMainUpdateVbr(s);
  EXPECT_EQ(s->quantSum, nearTop + 50);
  EXPECT_EQ(s->quantSumP, nearTop + 50);
  s->frameType = kFrameP;
  CodecSetQuality(s);
  EXPECT_EQ(s->quantAverage, (nearTop + 50) / (frames + 1));
  s->frameType = kFrameI;
  s->quant = 40;
  CodecMainUpdateVbr(s);
  EXPECT_EQ(s->lastQuantP, 107);
}

TEST_F(CompressLoop, RateBufferWithoutBitrateFallsButDoesNotWrap) {
  // Without a bitrate the buffer gains nothing per frame and only falls;
  // after some gigabytes it must stay deep in debt, not wrap to a full one.
  _CodecInstanceStruct* s = inst();
  s->bitrate = 0;
  s->enableDropRules = 0;
  ASSERT_EQ(Code(), kFrameI);
  EXPECT_EQ(s->budget, -100 - kFrameChunksOffset);
  s->budget = INT32_MIN + 50;
  script_.sizes = {993};
  ASSERT_EQ(Code(), kFrameP);
  EXPECT_EQ(s->budget, INT32_MIN);
  ASSERT_EQ(Code(), kFrameP);
  EXPECT_EQ(s->budget, INT32_MIN);
}

namespace {

// Codes refresh frames on an instance until its sweep wraps; returns the
// frames it took and how often each map cell was marked.
int SweepOnce(_CodecInstanceStruct* s, std::vector<int>* marks) {
  const int cells = (s->width / 16) * (s->height / 16);
  marks->assign(static_cast<size_t>(cells), 0);
  for (int frame = 1; frame <= 2000; ++frame) {
    s->frameType = kFrameRefresh;
    CodecMainCompressFrame(s, s->outBuffer + kFrameChunksOffset);
    s->frameCount += 1;
    for (int c = 0; c < cells; ++c) (*marks)[static_cast<size_t>(c)] += s->blockMap[c] == 1;
    if (s->refreshPos == 0) return frame;
  }
  return -1;
}

}  // namespace

TEST_F(CompressLoop, RefreshSweepCoversThePictureInAboutThreeHundredFrames) {
  ArenaInstance big(1920, 1088);
  _CodecInstanceStruct* s = big.get();
  ASSERT_NE(s, nullptr);
  s->recycleIntraBlock = 1;
  std::vector<int> marks;
  const int frames = SweepOnce(s, &marks);
  // 8160 cells, 27 a frame (the remainder of 8160 / 300 is not carried).
  EXPECT_EQ(frames, 303);
  for (size_t c = 0; c < marks.size(); ++c) ASSERT_EQ(marks[c], 1) << c;
  EXPECT_EQ(s->refreshPeriod, 300);
}

TEST_F(CompressLoop, RefreshSweepOfUnequalSlices) {
  // A 64-pixel-wide picture cut into slices of 48 and 32 lines.
  ArenaInstance top(64, 48);
  ArenaInstance bottom(64, 32);
  ASSERT_NE(top.get(), nullptr);
  ASSERT_NE(bottom.get(), nullptr);
  top.get()->nextSlice = bottom.get();
  bottom.get()->prevSlice = top.get();
  for (_CodecInstanceStruct* s : {top.get(), bottom.get()}) {
    s->recycleIntraBlock = 1;
    s->maxIFrameDistance = 4;  // 12 sweep cells, 3 a frame
  }
  std::vector<int> marks;
  EXPECT_EQ(SweepOnce(top.get(), &marks), 4);
  EXPECT_EQ(marks, std::vector<int>(12, 1));
  // The lower slice owns the bottom two of each column's three rows: its
  // eight cells are marked in order, one sweep position at a time.
  EXPECT_EQ(SweepOnce(bottom.get(), &marks), 4);
  EXPECT_EQ(marks, std::vector<int>(8, 1));
  top.get()->nextSlice = nullptr;
  bottom.get()->prevSlice = nullptr;
}
