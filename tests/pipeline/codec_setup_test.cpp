// The pipeline's codec set-up: slice geometry, the builds, the settings
// each instance takes and the rate-control reset.
#include <thread>

#include "base/settings.h"
#include "base/system_tick.h"
#include "log_capture.h"
#include "pipeline_fixture.h"
#include "transport/send_thread.h"

namespace {

// Checks how a codec is built, configured, reset and closed. The geometry test calls pure
// functions; the others share global settings and instances, which InitCodec builds from what
// Configure and the globals hold, as one instance in pCI or one per slice in pSliceCI.
// SetParamesCodec then copies the settings into an instance, so a changed setting shows there only
// after another call. ResetCodec restores the rate-control state, directly or, while the video
// thread runs, through that thread before its next frame. Tests that change globals put several of
// them back at their end.
struct GeometryCase {
  int height;
  int slices;
  // One expected height per band, top band first. The loop indexes it without a size check, so it
  // needs as many entries as there are bands, and one when slices is 0.
  std::vector<int> heights;
};

// Each band is the height divided by the slices, rounded up to 16, and the last is the remainder,
// rounded the same way. For 1080 lines in 8 slices, 135 becomes 144; seven bands cover 1008 lines,
// and the remaining 72 become 80.
TEST(SliceGeometry, BandsAreRoundedTo16AndTheLastTakesTheRest) {
  const GeometryCase cases[] = {
      {1080, 2, {544, 544}},
      {1080, 4, {272, 272, 272, 272}},
      {1080, 8, {144, 144, 144, 144, 144, 144, 144, 80}},
      {720, 2, {368, 352}},
      {486, 0, {496}},
  };
  for (const GeometryCase& c : cases) {
    // A slice count of 0 means an unsliced picture, which still has one band to check.
    const int count = c.slices > 0 ? c.slices : 1;
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(SliceEncoderHeight(c.height, c.slices, i), c.heights[i]) << c.height << "/" << c.slices << " #" << i;
    }
  }
  EXPECT_EQ(SliceEncoderWidth(1920), 1920);
  EXPECT_EQ(SliceEncoderWidth(1000), 1008);
}

using CodecSetupTest = PipelineTest;

TEST_F(CodecSetupTest, UnslicedBuildRoundsTheHeightTo16) {
  Configure(720, 486, 0);
  ASSERT_EQ(InitCodec(), 1);
  ASSERT_NE(pCI, nullptr);
  EXPECT_EQ(pCI->width, 720);
  EXPECT_EQ(pCI->height, 496);
  EXPECT_EQ(CodecWasInited, 1);
  ASSERT_NE(packet_block, nullptr);
  // The slots lie back to back in packet_block, so neighbouring pointers differ by exactly one
  // slot size and the last slot starts one slot before the end of the store.
  EXPECT_EQ(packets[1] - packets[0], kPacketStoreSlotBytes);
  EXPECT_EQ(packets[kPacketStoreSlots - 1] - packet_block, (kPacketStoreSlots - 1) * kPacketStoreSlotBytes);
  // The first reference picture.
  EXPECT_EQ(pCI->refY[0], 0);
  EXPECT_EQ(pCI->refU[0], 255);
  // The last byte of the plane is read to show that the fill reaches its end, not just its start.
  EXPECT_EQ(pCI->refV[CodecVPixels(pCI) - 1], 0);

  Configure(1280, 720, 0);
  ASSERT_EQ(InitCodec(), 1);
  EXPECT_EQ(pCI->width, 1280);
  EXPECT_EQ(pCI->height, 720);
}

TEST_F(CodecSetupTest, SlicedBuildsOneInstancePerSliceInItsOwnArena) {
  // lastHeight is for the bottom slice and otherHeight for those above it. They differ only with 8
  // slices, where the remainder is 80 lines against 144.
  struct Case {
    int height;
    int slices;
    int lastHeight;
    int otherHeight;
  };
  for (const Case c : {Case{1080, 2, 544, 544}, Case{1080, 4, 272, 272}, Case{1080, 8, 80, 144}}) {
    Configure(1920, c.height, c.slices);
    ASSERT_EQ(InitCodec(), 1) << c.slices;
    // CodecWasInited holds 0 for no build, 1 for an unsliced one and the slice count plus one for
    // a sliced one, so 4 slices give 5.
    EXPECT_EQ(CodecWasInited, c.slices + 1);
    EXPECT_EQ(pCI, nullptr);
    for (int i = 0; i < c.slices; ++i) {
      _CodecInstanceStruct* instance = pSliceCI[i].load();
      ASSERT_NE(instance, nullptr) << i;
      EXPECT_EQ(instance->width, 1920);
      EXPECT_EQ(instance->height, i == c.slices - 1 ? c.lastHeight : c.otherHeight) << i;
      EXPECT_EQ(instance->srcU[0], 128);
      EXPECT_EQ(instance->refU[0], 255);
      EXPECT_NE(SliceThreadID[i].load(), 0);
      // Each arena is compared with those of the slices before it, which covers every pair once.
      for (int j = 0; j < i; ++j) EXPECT_NE(SliceMem[i], SliceMem[j]);
    }
    // The entry after the last slice must be empty: with 4 slices, pSliceCI[4] is null and both
    // sides are false. With 8 slices there is no such entry to look at, so index 7 is read instead
    // and must be set.
    EXPECT_EQ(pSliceCI[c.slices < 8 ? c.slices : 7].load() != nullptr, c.slices == 8);
    CloseCodec();
    // The loop runs over every possible slice, not just the ones built, so a leftover from an
    // earlier, larger build would show too.
    for (int i = 0; i < kMaxSliceEncoders; ++i) {
      EXPECT_EQ(pSliceCI[i].load(), nullptr);
      EXPECT_EQ(SliceThread[i], nullptr);
      EXPECT_EQ(SliceMem[i], nullptr);
    }
    EXPECT_EQ(VPCI, nullptr);
  }
}

TEST_F(CodecSetupTest, InitCodecTwiceLeavesOneBuild) {
  Configure(1280, 720, 2);
  ASSERT_EQ(InitCodec(), 1);
  _CodecInstanceStruct* firstSlice = pSliceCI[0].load();
  ASSERT_NE(firstSlice, nullptr);
  // The capture starts after the first build, so the counts below cover only what the second
  // InitCodec logs.
  LogCapture log;
  ASSERT_EQ(InitCodec(), 1);
  const std::string text = log.Stop();
  // The second call closed the first build's two threads, then built anew.
  EXPECT_EQ(CountOccurrences(text, "Terminating Encoding Thread =0"), 1u) << text;
  EXPECT_EQ(CountOccurrences(text, "Terminating Encoding Thread =1"), 1u);
  EXPECT_EQ(CountOccurrences(text, "Slice Encoders has been initialized"), 1u);
  EXPECT_EQ(CodecWasInited, 3);
  EXPECT_NE(pSliceCI[1].load(), nullptr);
  // An entry beyond the two slices must stay null, since a count of 3 in CodecWasInited promises
  // just two instances.
  EXPECT_EQ(pSliceCI[2].load(), nullptr);
}

TEST_F(CodecSetupTest, ASizeTheCodecCannotHoldFailsTheBuildAndLeavesNothing) {
  // Wider than every size of the codec's resolution table: no arena can
  // be sized for it.
  Configure(8192, 576, 0);
  LogCapture log;
  EXPECT_EQ(InitCodec(), 0);
  EXPECT_NE(log.Stop().find("InitCodec: cannot allocate the codec memory for 8192x576"), std::string::npos);
  EXPECT_EQ(pCI, nullptr);
  EXPECT_EQ(pMemoryBlock, nullptr);
  EXPECT_EQ(packet_block, nullptr);
  EXPECT_EQ(CodecWasInited, 0);

  // The sliced build has its own instances and threads to undo, so the same failing width is tried
  // on that path as well.
  Configure(8192, 1080, 4);
  EXPECT_EQ(InitCodec(), 0);
  EXPECT_EQ(CodecWasInited, 0);
  for (int i = 0; i < kMaxSliceEncoders; ++i) {
    EXPECT_EQ(pSliceCI[i].load(), nullptr);
    EXPECT_EQ(SliceThread[i], nullptr);
  }
  // The ring then stays closed.
  InitVideoEncodingBuffers();
  EXPECT_EQ(Memory_h1, nullptr);
}

// One row of inputs and results. searchLevel goes to codecEnableInterlacedSearch and queued to
// VBUFFER_INDEX, the number of frames waiting in the ring; expectEffort and expectFast are what
// the instance must then hold.
struct ParamsCase {
  const char* what;
  int height;
  int searchLevel;
  int fastSearch;
  int queued;
  int expectEffort;
  int expectFast;
};

TEST_F(CodecSetupTest, SetParamesCodecRules) {
  const ParamsCase cases[] = {
      // Full search while the ring is nearly empty.
      {"level 1, empty ring", 576, 1, 1, 0, 1, 0},
      // A fuller ring keeps the fast search setting.
      {"level 1, ring filling", 576, 1, 1, 3, 1, 1},
      {"level 0 forces fast search", 576, 0, 0, 3, 0, 1},
      {"level -1 forces fast search", 576, -1, 0, 0, -1, 1},
      {"below 480 lines: neither", 288, -1, 1, 0, 0, 0},
      {"below 480 lines, level 1", 288, 1, 1, 3, 0, 0},
      {"480 lines count as full height", 480, -1, 0, 0, -1, 1},
      {"a level beyond the range is held to it", 576, 7, 1, 3, 1, 1},
  };
  _CodecInstanceStruct* instance = nullptr;
  Configure(720, 576, 0);
  codecBufferSizeSeconds = 0.2f;  // 5 frames of latency
  ASSERT_EQ(InitCodec(), 1);
  instance = pCI;
  for (const ParamsCase& c : cases) {
    // The instance is built once, at 576 lines, and only this global changes. The 288-line rows
    // expect both searches off all the same, so the rule follows VideoResH and not the height of
    // the instance.
    VideoResH = c.height;
    codecEnableInterlacedSearch.store(c.searchLevel);
    codecFastMotionSearch = c.fastSearch;
    {
      // The index is changed under the ring's lock, and the inner block releases that lock before
      // SetParamesCodec runs.
      CriticalSectionLock lock(&vstack);
      VBUFFER_INDEX.store(c.queued);
    }
    SetParamesCodec(instance);
    EXPECT_EQ(instance->searchEffort, c.expectEffort) << c.what;
    EXPECT_EQ(instance->fastMotionSearch, c.expectFast) << c.what;
    EXPECT_EQ(instance->fieldSearchEnabled, 1) << c.what;
  }
  {
    CriticalSectionLock lock(&vstack);
    VBUFFER_INDEX.store(0);
  }
  // These globals outlive the test, so they are set back for the tests that run after it.
  codecEnableInterlacedSearch.store(1);
  codecFastMotionSearch = 0;
  SetParamesCodec(nullptr);  // ignored
}

TEST_F(CodecSetupTest, SetParamesCodecCopiesTheSettings) {
  ASSERT_EQ(InitCodec(), 1);
  _CodecInstanceStruct* instance = pCI;
  codecEnableMinMaxF = 1;
  codecEnableSoftF = 1;
  codecEnableOdctF = 1;
  codecMAXIFrameDistance = 120;
  codecMIN_QUANT.store(3);
  codecRecycleIntraBlock = 1;
  codecPreferQuality = 0;
  // Stored before the preference is switched on, so the first call below can show that 55 and 66
  // are ignored in favour of 40 and 300, and the second that they are taken.
  SetProfInt("codecPreferQualityI", 55);
  SetProfInt("codecPreferQualityP", 66);
  SetParamesCodec(instance);
  EXPECT_EQ(instance->filterFlags, 0xB0u);  // the lapped-DCT filter only unsliced
  EXPECT_EQ(instance->fps, 25.0f);
  EXPECT_EQ(instance->bufferSizeSeconds, 0.1f);
  EXPECT_EQ(instance->enableDropRules, 1);
  EXPECT_EQ(instance->multipleCPU, 0);
  EXPECT_EQ(instance->quantStep, 15);
  EXPECT_EQ(instance->maxIFrameDistance, 120);
  EXPECT_EQ(instance->minQuant, 3);
  EXPECT_EQ(instance->recycleIntraBlock, 1);
  // Without the quality preference the settings do not count.
  EXPECT_EQ(instance->qualityMinI, 40);
  EXPECT_EQ(instance->qualityMinP, 300);
  codecPreferQuality = 1;
  SetParamesCodec(instance);
  EXPECT_EQ(instance->qualityMinI, 55);
  EXPECT_EQ(instance->qualityMinP, 66);

  Configure(1280, 720, 2);
  ASSERT_EQ(InitCodec(), 1);
  SetParamesCodec(pSliceCI[0].load());
  // The same three filters are enabled as in the unsliced check, but 0xB0 becomes 0x30: the
  // missing bit, 0x80, is the lapped-DCT filter.
  EXPECT_EQ(pSliceCI[0].load()->filterFlags, 0x30u);

  codecEnableMinMaxF = codecEnableSoftF = codecEnableOdctF = 0;
  codecMAXIFrameDistance = 300;
  codecMIN_QUANT.store(0);
  codecRecycleIntraBlock = 0;
  codecPreferQuality = 0;
}

// A settings file edited by hand reaches the codec only within the bounds
// its rate control holds for.
TEST_F(CodecSetupTest, PreferredQualitiesAreTakenWithinTheirBounds) {
  ASSERT_EQ(InitCodec(), 1);
  // The bounds are 0 and 300, both included: 300 is kept, 301 comes down to 300 and -1 goes up to
  // 0. The values are stored as text because 99999999999 does not fit a 32-bit int.
  const struct {
    const char* stored;
    int taken;
  } cases[] = {{"2147483647", 300}, {"99999999999", 300}, {"301", 300}, {"300", 300}, {"55", 55},
               {"0", 0},           {"-1", 0},             {"-2147483648", 0}};
  codecPreferQuality = 1;
  for (const auto& c : cases) {
    SetProfStr("codecPreferQualityI", c.stored);
    SetProfStr("codecPreferQualityP", c.stored);
    SetParamesCodec(pCI);
    EXPECT_EQ(pCI->qualityMinI, c.taken) << c.stored;
    EXPECT_EQ(pCI->qualityMinP, c.taken) << c.stored;
  }
  codecPreferQuality = 0;
}

TEST_F(CodecSetupTest, PacketSizeIsKeptWithinWhatAPacketStoreSlotHolds) {
  ASSERT_EQ(InitCodec(), 1);
  const int saved = codecPacketSize;
  // Pairs of setting and result. The range is 100 to 2000 bytes, so 2048 becomes 2000, 1356 is
  // kept and 50 becomes 100; the helper and the instance must agree on each.
  const int cases[][2] = {{4096, 2000}, {2048, 2000}, {2000, 2000}, {1356, 1356}, {50, 100}};
  for (const auto& c : cases) {
    codecPacketSize = c[0];
    EXPECT_EQ(ClampedCodecPacketSize(), c[1]) << c[0];
    SetParamesCodec(pCI);
    EXPECT_EQ(pCI->packetSize, c[1]) << c[0];
  }
  codecPacketSize = saved;
}

// Gives every field that ExpectResetRateState checks a value other than its reset value, so a
// field the reset misses fails its check. A field added to one of the two functions belongs in the
// other too.
void SpoilRateState(_CodecInstanceStruct* instance) {
  instance->skipCount = 5;
  instance->frameBytes = 1234;
  instance->frameCount = 77;
  instance->totalBits = 1e6;
  instance->quantTotal = 99;
  instance->framesSinceI = 3;
  instance->budget = -5;
  instance->lastQuantI = instance->lastQuantP = 12;
  instance->lastBytesI = instance->lastBytesP = 100;
  instance->countI = instance->countP = 4;
  instance->quantSumI = instance->quantSumP = 50;
  instance->bytesSumI = instance->bytesSumP = 500;
  instance->quantSum = 1000;
  instance->longGopCount = 2;
  instance->quantSumCount = 9;
  instance->bitrate = 1;
  instance->recycleIntraBlock = 1;
}

// Not every field returns to zero: the last quantisers become -1, quantSum and quantSumCount start
// at 7 and 1, and framesSinceI starts far above the I-frame distances of 120 and 300 used in these
// tests.
void ExpectResetRateState(const _CodecInstanceStruct* instance) {
  EXPECT_EQ(instance->skipCount, 0);
  EXPECT_EQ(instance->frameBytes, 0);
  EXPECT_EQ(instance->frameCount, 0.0);
  EXPECT_EQ(instance->totalBits, 0.0);
  EXPECT_EQ(instance->quantTotal, 0.0);
  EXPECT_EQ(instance->framesSinceI, 10000000);
  EXPECT_EQ(instance->budget, 0x12345678);
  EXPECT_EQ(instance->lastQuantI, -1);
  EXPECT_EQ(instance->lastQuantP, -1);
  EXPECT_EQ(instance->lastBytesI, 0);
  EXPECT_EQ(instance->lastBytesP, 0);
  EXPECT_EQ(instance->countI, 0);
  EXPECT_EQ(instance->countP, 0);
  EXPECT_EQ(instance->quantSumI, 0);
  EXPECT_EQ(instance->quantSumP, 0);
  EXPECT_EQ(instance->bytesSumI, 0.0);
  EXPECT_EQ(instance->bytesSumP, 0.0);
  EXPECT_EQ(instance->quantSum, 7);
  EXPECT_EQ(instance->longGopCount, 0);
  EXPECT_EQ(instance->quantSumCount, 1);
  EXPECT_EQ(instance->bitrate, 4000);
  EXPECT_EQ(instance->recycleIntraBlock, 0);
}

TEST_F(CodecSetupTest, ResetCodecResetsEveryInstanceAndTheStatistics) {
  Configure(1920, 1080, 4);
  ASSERT_EQ(InitCodec(), 1);
  for (int i = 0; i < 4; ++i) SpoilRateState(pSliceCI[i].load());
  codecStatBytes.store(5.0);
  codecStatBitrate.store(7.0f);
  codecStatDropped.store(3);
  codecStatBytesOut.store(11);
  codecStatGPU.store(9);
  // The ring was not opened here, so the reset is complete when the call returns and nothing is
  // left pending.
  ResetCodec();
  for (int i = 0; i < 4; ++i) ExpectResetRateState(pSliceCI[i].load());
  EXPECT_EQ(codecStatBytes.load(), 0.0);
  EXPECT_EQ(codecStatBitrate.load(), 0.0f);
  EXPECT_EQ(codecStatDropped.load(), 0);
  EXPECT_EQ(codecStatBytesOut.load(), 0);
  EXPECT_EQ(codecStatGPU.load(), 0);
  EXPECT_FALSE(CodecResetPending());
  EXPECT_EQ(ResetCodecStruct(nullptr), nullptr);
}

// A reset asked for by another thread (the transport's send thread) while
// frames are encoded reaches the instance through the video thread, before
// its next frame, never while that thread codes.
TEST_F(CodecSetupTest, ResetFromAnotherThreadIsAppliedByTheVideoThreadBeforeItsNextFrame) {
  Open();
  // The hook captures nothing, so it reaches these through static storage, and they are atomic
  // because it runs on the video thread while the test polls. Being static, they keep old values
  // if the test is repeated, hence the stores below.
  static std::atomic<int> framesSinceIAtProcess{-1};
  static std::atomic<int> frames{0};
  framesSinceIAtProcess.store(-1);
  frames.store(0);
  ProcessHook = [](unsigned char* data, int, int, uint32_t) {
    if (data) {
      // Read before the line below overwrites it. Frame 1 leaves 1 behind, so 10000000 seen at
      // frame 2 can only come from a reset applied between the two.
      framesSinceIAtProcess.store(pCI->framesSinceI);
      // What the codec does with each frame.
      pCI->framesSinceI = 1;
      pCI->budget = 100;
    }
    // Counted last, so once the test sees the new count, the value stored above is already there
    // to read.
    frames.fetch_add(1);
    return 1;
  };
  std::vector<unsigned char> frame = PatternUYVY(720, 576);
  ASSERT_EQ(DataVideoCallBack(0.04, frame.data(), static_cast<int>(frame.size())), 0);
  // DataVideoCallBack only queues the frame, so the test polls, up to 60000 sleeps of 1 ms, before
  // it relies on the hook having run.
  for (int wait = 0; wait < 60000 && frames.load() < 1; ++wait) Sleep(1);
  ASSERT_EQ(frames.load(), 1);
  std::thread sender([] { ResetCodec(); });
  // The join makes sure ResetCodec has returned before the flag is read. With no further frame
  // queued yet, the video thread has no next frame at which to apply the request.
  sender.join();
  // Posted, not written: the video thread is running.
  EXPECT_TRUE(CodecResetPending());
  ASSERT_EQ(DataVideoCallBack(0.08, frame.data(), static_cast<int>(frame.size())), 0);
  for (int wait = 0; wait < 60000 && frames.load() < 2; ++wait) Sleep(1);
  ASSERT_EQ(frames.load(), 2);
  EXPECT_EQ(framesSinceIAtProcess.load(), 10000000);
  EXPECT_FALSE(CodecResetPending());
}

TEST_F(CodecSetupTest, CloseCodecWithNothingBuiltOnlyLogs) {
  LogCapture log;
  // Closing with nothing built succeeds with 0 and logs its start and end, but names no encoding
  // thread as there is none to stop.
  EXPECT_EQ(CloseCodec(), 0);
  const std::string text = log.Stop();
  EXPECT_NE(text.find("CloseCodec Start, CodecWasInited=0"), std::string::npos);
  EXPECT_NE(text.find("CloseCodec Done!"), std::string::npos);
  EXPECT_EQ(text.find("Terminating Encoding Thread"), std::string::npos);
}

}  // namespace
