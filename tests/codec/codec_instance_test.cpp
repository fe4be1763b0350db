// Codec instance: creation values, the compressor set-up of a 1920x1088
// instance (block counts, planes and their guard areas), repeated set-up,
// refused sizes, and the arena high-water mark of one coded frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec_instance.h"
#include "codec/bit_length_table.h"
#include "codec/dispatch.h"
#include "motion/halfpel_kernels.h"
#include "motion/pixel_tables.h"

namespace {

// An arena of the given size in a mapping of its own, as the pipeline
// makes it.
class ArenaBlock {
 public:
  // A mapping CodecMapArena refuses leaves arena_ null, and the destructor still runs then,
  // because CodecUnmapArena accepts null.
  explicit ArenaBlock(int bytes) : arena_(CodecMapArena(bytes)) {}
  ~ArenaBlock() { CodecUnmapArena(arena_); }
  // A copy would hold the same pointer, and the second destructor would unmap an arena that is
  // already gone.
  ArenaBlock(const ArenaBlock&) = delete;
  ArenaBlock& operator=(const ArenaBlock&) = delete;
  // The pointer is borrowed. Instances created in the arena have their record there too, so they
  // must not be used once the ArenaBlock is destroyed.
  CodecMemoryArena* arena() const { return arena_; }

 private:
  CodecMemoryArena* arena_;
};

// Compares as int, so value has to lie in 0..255: a byte of 0xA5 reads as 165 and can't match a
// negative number. The scan stops at the first mismatch, and n of 0 gives true.
bool AllBytes(const uint8_t* p, int n, int value) {
  for (int i = 0; i < n; ++i) {
    if (p[i] != value) return false;
  }
  return true;
}

TEST(CodecInstanceTest, CreationValues) {
  ArenaBlock block(1 << 20);
  _CodecInstanceStruct* inst = CodecCreateInstance(block.arena(), 0);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->instanceTag, 3);
  EXPECT_EQ(inst->arena, block.arena());
  EXPECT_EQ(inst->codingMode, 1);
  EXPECT_EQ(inst->enableWienerFilter, 1);
  EXPECT_FLOAT_EQ(inst->bufferSizeSeconds, 5.0f);
  EXPECT_EQ(inst->enableSkipFrames, 1);
  EXPECT_EQ(inst->lastFrameType, -1);
  EXPECT_FLOAT_EQ(inst->fps, 24.0f);
  EXPECT_EQ(inst->quant, 70);
  EXPECT_EQ(inst->wienerNoise, 150);
  EXPECT_EQ(inst->enableDropRules, 0);
  EXPECT_EQ(inst->isCompressor, 0);
  EXPECT_EQ(inst->bitrate, 0);
  EXPECT_EQ(inst->srcY, nullptr);
  // The record is itself an arena block, so deleting an instance that was not set up must leave
  // the used table empty.
  EXPECT_EQ(CodecDeleteInstance(inst), 0);
  EXPECT_EQ(block.arena()->usedCount, 0);
}

// One 1920x1088 compressor shared by the tests that only read it (setting
// up a 60 MB arena once keeps the suite quick); the tests that change it
// leave it as they found it.
class Compressor1088Test : public ::testing::Test {
 protected:
  static constexpr int kWidth = 1920;
  static constexpr int kHeight = 1088;
  static void SetUpTestSuite() {
    shared_block_ = new ArenaBlock(CodecGetCompressorMemory(kWidth, kHeight, 0));
    shared_inst_ = CodecCreateInstance(shared_block_->arena(), 0);
    // A failed set-up is turned into a null instance, which the assertion in SetUp then reports
    // for the tests of this suite instead of letting them read a half-built record.
    if (shared_inst_ != nullptr && CodecInitCompressor(shared_inst_, kWidth, kHeight) != 1) shared_inst_ = nullptr;
  }
  static void TearDownTestSuite() {
    // Unmapping the arena releases the record and its buffers together, so the instance is not
    // closed or deleted first; its pointer is only cleared.
    delete shared_block_;
    shared_block_ = nullptr;
    shared_inst_ = nullptr;
  }
  void SetUp() override {
    inst_ = shared_inst_;
    // A fatal failure in SetUp makes gtest skip the test body, so the bodies may use inst_ without
    // checking it.
    ASSERT_NE(inst_, nullptr);
  }
  CodecMemoryArena* arena() const { return shared_block_->arena(); }

  static ArenaBlock* shared_block_;
  static _CodecInstanceStruct* shared_inst_;
  _CodecInstanceStruct* inst_ = nullptr;
};

ArenaBlock* Compressor1088Test::shared_block_ = nullptr;
_CodecInstanceStruct* Compressor1088Test::shared_inst_ = nullptr;

TEST_F(Compressor1088Test, SizesAndCounts) {
  const int N = kWidth * kHeight;
  EXPECT_EQ(CodecYPixels(inst_), N);
  EXPECT_EQ(CodecUPixels(inst_), 522240);
  EXPECT_EQ(CodecVPixels(inst_), 522240);
  // With N = 2088960, format 0 has two chroma planes of N/4 = 522240 bytes. Format 1 doubles that
  // total to N, and format 3 doubles it again to 2N.
  EXPECT_EQ(CodecColorPixels(kWidth, kHeight, 0), 2 * 522240);
  EXPECT_EQ(CodecColorPixels(kWidth, kHeight, 1), N);
  EXPECT_EQ(CodecColorPixels(kWidth, kHeight, 3), 2 * N);
  // One entry per 16x16 luma block: 1920/16 = 120 across and 1088/16 = 68 down, 8160 entries in
  // all.
  EXPECT_TRUE(AllBytes(inst_->blockMap, 120 * 68, 3));
  // Block records: luma, then U after N/64 records, V after K/64 more.
  const uint8_t* records = reinterpret_cast<const uint8_t*>(inst_->blockRecords);
  EXPECT_EQ(inst_->blockRecordsY, records);
  EXPECT_EQ(inst_->blockRecordsU, records + (N / 64) * kDCTBlockRecordBytes);
  // Luma takes 2088960/64 = 32640 records and U takes 522240/64 = 8160, so V starts at record
  // 40800. The offsets are in bytes, hence the factor kDCTBlockRecordBytes.
  EXPECT_EQ(inst_->blockRecordsV, records + (N / 64 + 522240 / 64) * kDCTBlockRecordBytes);
}

TEST_F(Compressor1088Test, CompressorDefaults) {
  EXPECT_EQ(inst_->budget, kBudgetNotPrimed);
  EXPECT_EQ(inst_->lastQuantI, -1);
  EXPECT_EQ(inst_->lastQuantP, -1);
  EXPECT_EQ(inst_->qualityMinI, 40);
  EXPECT_EQ(inst_->qualityMinP, 200);
  EXPECT_EQ(inst_->quantStep, 15);
  EXPECT_EQ(inst_->quantAverage, 7);
  EXPECT_EQ(inst_->quantSum, 7);
  // The running sum starts as one sample of 7, which agrees with the quantAverage of 7 above.
  EXPECT_EQ(inst_->quantSumCount, 1);
  EXPECT_EQ(inst_->meanActivity, 400);
  EXPECT_EQ(inst_->framesSinceI, 1);
  EXPECT_EQ(inst_->maxIFrameDistance, 100000000);
  EXPECT_EQ(inst_->enableIntraFrame, 1);
  EXPECT_EQ(inst_->enableSkippedBlock, 1);
  EXPECT_EQ(inst_->searchEffort, 1);
  EXPECT_EQ(inst_->fieldSearchEnabled, 1);
  EXPECT_EQ(inst_->videoOutDone, 1);
  EXPECT_EQ(inst_->decoderFirst, 1);
  // The compressor set-up leaves this flag at its creation value, so it can't be used to tell
  // whether CodecInitCompressor has run.
  EXPECT_EQ(inst_->isCompressor, 0);
  EXPECT_EQ(inst_->nextSlice, nullptr);
  EXPECT_EQ(inst_->prevSlice, nullptr);
}

TEST_F(Compressor1088Test, PlanesGuardsAndFills) {
  const int N = kWidth * kHeight;
  const int K = N / 4;
  const int lumaGuard = kWidth * 128;
  // 2 * K / kHeight is the chroma width, 1044480 / 1088 = 960, so the guard is 64 chroma rows, or
  // 61440 bytes. The luma guard is 128 rows of 1920, or 245760 bytes.
  const int chromaGuard = 64 * (2 * K / kHeight);
  // The order of sets and planes here must match the layout of inst_->guard, which is indexed by 3
  // * set + p below.
  uint8_t* planes[3][3] = {{inst_->refY, inst_->refU, inst_->refV},
                           {inst_->reconY, inst_->reconU, inst_->reconV},
                           {inst_->ref2Y, inst_->ref2U, inst_->ref2V}};
  for (int set = 0; set < 3; ++set) {
    for (int p = 0; p < 3; ++p) {
      const int bytes = p == 0 ? N : K;
      const int guardBytes = p == 0 ? lumaGuard : chromaGuard;
      // Guards are stored in pairs, leading then trailing. Set 1, plane 2 (reconV) has pair 3 * 1
      // + 2 = 5, so its guards are entries 10 and 11 of the 18 checked here.
      uint8_t* lead = inst_->guard[2 * (3 * set + p)];
      uint8_t* trail = inst_->guard[2 * (3 * set + p) + 1];
      SCOPED_TRACE(testing::Message() << "set " << set << " plane " << p);
      // Each guard lies directly before and after its plane.
      EXPECT_EQ(lead + CodecAligned(guardBytes), planes[set][p]);
      EXPECT_EQ(planes[set][p] + CodecAligned(bytes), trail);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(planes[set][p]) % 128, 0u);
      // Only the ref set has its luma filled with 128; recon and ref2 luma start at 0. Chroma is
      // 128 in all three sets.
      const int fill = (set == 0 || p > 0) ? 128 : 0;
      EXPECT_TRUE(AllBytes(lead, guardBytes, fill));
      EXPECT_TRUE(AllBytes(planes[set][p], bytes, fill));
      EXPECT_TRUE(AllBytes(trail, guardBytes, fill));
    }
  }
  // The spare planes are the same memory as ref2, not a fourth set, so a write through one name
  // shows through the other.
  EXPECT_EQ(inst_->spareY, inst_->ref2Y);
  EXPECT_EQ(inst_->spareU, inst_->ref2U);
  EXPECT_EQ(inst_->spareV, inst_->ref2V);
  EXPECT_TRUE(AllBytes(inst_->srcY, N, 0));
  EXPECT_TRUE(AllBytes(inst_->srcU, K, 128));
  EXPECT_TRUE(AllBytes(inst_->srcV, K, 128));
}

TEST_F(Compressor1088Test, MotionRecordsAreReset) {
  const int records = kWidth * kHeight / 64;
  // There is one record per 64 luma pixels, 32640 here. Taking the first two, the middle and the
  // last shows up a reset that stops early or writes only the first record.
  for (int i : {0, 1, records / 2, records - 1}) {
    const MotionBlockStruct& r = inst_->motionBlocks[i];
    EXPECT_EQ(r.vx, 4096);
    EXPECT_EQ(r.vy, 4096);
    EXPECT_EQ(r.vx2, 4096);
    EXPECT_EQ(r.vy2, 4096);
    EXPECT_EQ(r.clusterVector16[0], 4096);
    EXPECT_EQ(r.clusterVector16[1], 4096);
    EXPECT_EQ(r.clusterLevel, 0);
    EXPECT_EQ(r.secondVector, 0);
    EXPECT_EQ(r.refSelect, 0);
    EXPECT_EQ(r.blockError, 131072);
    EXPECT_EQ(r.mbError, 131072);
    EXPECT_EQ(r.searchError, 0);
  }
}

TEST_F(Compressor1088Test, QuantMatrixCopiesAndCoderState) {
  ASSERT_NE(inst_->quantIntraLuma, nullptr);
  ASSERT_NE(inst_->quantInter, nullptr);
  EXPECT_EQ(inst_->acPersistent, 0);
  ASSERT_NE(inst_->acState, nullptr);
  ASSERT_NE(inst_->acBackup, nullptr);
  ASSERT_NE(inst_->outBuffer, nullptr);
  // With acPersistent 0 the save is a no-op.
  std::memset(inst_->acBackup, 0x5A, kACPersistentBytes);
  reinterpret_cast<uint8_t*>(inst_->acState)[0] = 1;
  CodecSaveAC(inst_);
  EXPECT_EQ(inst_->acBackup[0], 0x5A);
}

TEST_F(Compressor1088Test, RepeatedSetUpKeepsEveryBuffer) {
  std::vector<uint8_t> before(sizeof(_CodecInstanceStruct));
  // The whole record is kept as raw bytes, so a buffer pointer that moved or a setting that
  // changed shows up in the memcmp without being named here.
  std::memcpy(before.data(), inst_, before.size());
  const int used = CodecArenaBytesInUse(arena());
  inst_->refY[0] = 7;  // refilled by the set-up
  ASSERT_EQ(CodecInitCompressor(inst_, kWidth, kHeight), 1);
  EXPECT_EQ(std::memcmp(before.data(), inst_, before.size()), 0);
  // Unchanged usage rules out a set-up that allocates new buffers and drops the old ones.
  EXPECT_EQ(CodecArenaBytesInUse(arena()), used);
  EXPECT_EQ(inst_->refY[0], 128);
}

// Kept buffers are only as large as the first set-up's size, whichever
// set-up comes second.
TEST_F(Compressor1088Test, RepeatedSetUpAtAnotherSizeIsRefused) {
  const uint8_t* refY = inst_->refY;
  // HighWaterTest sets up 1280x720 successfully in a new instance, so the refusal comes from the
  // buffers already held, not from the size itself. A smaller picture is refused just as a larger
  // one would be.
  EXPECT_EQ(CodecInitCompressor(inst_, 1280, 720), 0);
  EXPECT_EQ(CodecInitDecompressor(inst_, 1920, 1152), 0);
  EXPECT_EQ(CodecInitCommon(inst_, 1280, 1088), 0);
  EXPECT_EQ(inst_->refY, refY);
  // The size fields must survive the refused calls, since they describe the buffers that are still
  // in place.
  EXPECT_EQ(inst_->width, kWidth);
  EXPECT_EQ(inst_->height, kHeight);
}

TEST(CodecCloseTest, CloseReturnsEveryBuffer) {
  ArenaBlock block(CodecGetCompressorMemory(720, 480, 0));
  _CodecInstanceStruct* inst = CodecCreateInstance(block.arena(), 0);
  ASSERT_EQ(CodecInitCompressor(inst, 720, 480), 1);
  EXPECT_EQ(CodecClose(inst), 1);
  // Closing gives back the buffers but keeps the instance record, so what stays in use is that one
  // block at its rounded size.
  EXPECT_EQ(CodecArenaBytesInUse(block.arena()), CodecAligned(sizeof(_CodecInstanceStruct)));
  EXPECT_EQ(inst->refY, nullptr);
  EXPECT_EQ(inst->outBuffer, nullptr);
  EXPECT_EQ(block.arena()->freeCount, 1);  // merged back into one block
  // A closed instance can be set up again.
  EXPECT_EQ(CodecInitCompressor(inst, 720, 480), 1);
}

// A set-up leaves zero fills out only where the arena was never handed
// out: set up again after a close, over memory the first instance wrote,
// every plane, guard and record starts as in a fresh arena.
TEST(CodecCloseTest, SetUpAgainOverWrittenMemoryFillsAsAFreshOne) {
  constexpr int kW = 720, kH = 480;
  ArenaBlock block(CodecGetCompressorMemory(kW, kH, 0));
  _CodecInstanceStruct* inst = CodecCreateInstance(block.arena(), 0);
  ASSERT_EQ(CodecInitCompressor(inst, kW, kH), 1);
  // Everything the instance was handed, written over.
  for (int i = 0; i < block.arena()->usedCount; ++i) {
    const CodecArenaEntry& e = block.arena()->used[i];
    // The record is skipped because CodecClose still needs the pointers in it. The length is the
    // rounded one, so padding is overwritten as well.
    if (e.start != reinterpret_cast<uint8_t*>(inst)) std::memset(e.start, 0x5A, static_cast<size_t>(e.length));
  }
  ASSERT_EQ(CodecClose(inst), 1);
  ASSERT_EQ(CodecInitCompressor(inst, kW, kH), 1);
  const int N = kW * kH;
  const int K = N / 4;
  const int lumaGuard = kW * 128;
  const int chromaGuard = 64 * (2 * K / kH);
  // The aux planes form a fourth set here; they follow the same fills as recon and ref2.
  uint8_t* planes[4][3] = {{inst->refY, inst->refU, inst->refV},
                           {inst->reconY, inst->reconU, inst->reconV},
                           {inst->ref2Y, inst->ref2U, inst->ref2V},
                           {inst->auxBufY, inst->auxBufU, inst->auxBufV}};
  for (int set = 0; set < 4; ++set) {
    for (int p = 0; p < 3; ++p) {
      SCOPED_TRACE(testing::Message() << "set " << set << " plane " << p);
      const int guard = p == 0 ? lumaGuard : chromaGuard;
      const int fill = (set == 0 || p > 0) ? 128 : 0;
      // The first three sets share one guard array, while the aux guards have their own, indexed
      // by plane alone: its V pair is entries 4 and 5. Either way guards[0] leads and guards[1]
      // trails.
      uint8_t* const* guards = set < 3 ? &inst->guard[2 * (3 * set + p)] : &inst->auxGuard[2 * p];
      EXPECT_TRUE(AllBytes(guards[0], guard, fill));
      EXPECT_TRUE(AllBytes(planes[set][p], p == 0 ? N : K, fill));
      EXPECT_TRUE(AllBytes(guards[1], guard, fill));
    }
  }
  EXPECT_TRUE(AllBytes(inst->srcY, N, 0));
  EXPECT_TRUE(AllBytes(inst->srcU, K, 128));
  // The last of 345600/64 = 5400 records. Its zero fields would still hold 0x5A bytes if the
  // set-up had taken this reused memory for fresh.
  const MotionBlockStruct& r = inst->motionBlocks[N / 64 - 1];
  EXPECT_EQ(r.vx, 4096);
  EXPECT_EQ(r.searchError, 0);
  EXPECT_EQ(r.regionZeroError, 0);
}

TEST(CodecInstanceSizeTest, SizesOutsideTheTableAreRefused) {
  // The arena is sized for 1440x1088, so the refusal of the narrower 1376x1088 is due to the size
  // check and not to a lack of memory.
  ArenaBlock block(CodecGetCompressorMemory(1440, 1088, 0));
  _CodecInstanceStruct* inst = CodecCreateInstance(block.arena(), 0);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(CodecInitCompressor(inst, 1376, 1088), 0);  // multiple of 16, not in the table
  EXPECT_EQ(CodecInitCompressor(inst, 1920, 1080), 0);  // not a multiple of 16
  EXPECT_EQ(CodecInitCompressor(inst, 0, 16), 0);
  EXPECT_EQ(CodecInitCompressor(inst, 8192, 16), 0);
  EXPECT_EQ(CodecInitDecompressor(inst, 1376, 1088), 0);
  EXPECT_EQ(CodecInitCommon(inst, 720, -480), 0);
  EXPECT_EQ(CodecInitCompressor(nullptr, 720, 480), 0);
  EXPECT_EQ(inst->refY, nullptr);  // nothing was set up
  EXPECT_EQ(block.arena()->usedCount, 1);  // the record alone
  // The sizing calls answer 0 for a size they can't serve, so callers have to check for 0 before
  // mapping an arena.
  EXPECT_EQ(CodecGetCompressorMemory(5000, 16, 0), 0);
  EXPECT_EQ(CodecGetCompressorMemory(0, 16, 0), 0);
  EXPECT_EQ(CodecGetCommonMemory(720, -480, 0), 0);
}

TEST(CodecInstanceSizeTest, TooSmallArenaFailsCleanly) {
  // Only the common part fits here. The compressor needs more, as SizingRoundsToTheTable checks
  // for the same size, so the set-up has to run out of memory and report it.
  ArenaBlock block(CodecGetCommonMemory(720, 480, 0));
  _CodecInstanceStruct* inst = CodecCreateInstance(block.arena(), 0);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(CodecInitCompressor(inst, 720, 480), 0);
  EXPECT_GT(block.arena()->refusedCount, 0);  // the arena said which request failed
}

TEST(CodecInstanceSizeTest, SizingRoundsToTheTable) {
  // Sizing rounds a width of 1366 up to 1440, whereas the set-up refuses widths outside the table.
  // A caller must therefore round the width itself before CodecInitCompressor.
  EXPECT_EQ(CodecGetCompressorMemory(1366, 768, 0), CodecGetCompressorMemory(1440, 768, 0));
  EXPECT_LT(CodecGetCommonMemory(720, 480, 0), CodecGetCompressorMemory(720, 480, 0));
  EXPECT_LT(CodecGetCompressorMemory(720, 480, 0), CodecGetCompressorMemory(720, 480, 1));
}

// The arena of CodecGetCompressorMemory holds the set-up plus the peak of
// one coded frame. Coding steps that take per-frame memory list it in
// CodecFramePeakBlocks, which this test allocates on top of the set-up.
struct PeakCase {
  int width;
  int height;
  int colorFormat;
};

class HighWaterTest : public ::testing::TestWithParam<PeakCase> {};

TEST_P(HighWaterTest, CompressorMemoryCoversTheFramePeak) {
  const PeakCase c = GetParam();
  const int bytes = CodecGetCompressorMemory(c.width, c.height, c.colorFormat);
  ASSERT_GT(bytes, 0);
  ArenaBlock block(bytes);
  _CodecInstanceStruct* inst = CodecCreateInstance(block.arena(), c.colorFormat);
  ASSERT_NE(inst, nullptr);
  ASSERT_EQ(CodecInitCompressor(inst, c.width, c.height), 1);
  int sizes[64];
  const int count = CodecFramePeakBlocks(c.width, c.height, c.colorFormat, sizes, 64);
  // This has to come before the loop, which reads sizes[i] up to count and would run past the
  // array if more than 64 blocks were listed.
  ASSERT_LE(count, 64);
  std::vector<void*> frameBlocks;
  for (int i = 0; i < count; ++i) {
    // The blocks are held together until the checks are done, so their sum on top of the set-up is
    // what the arena has to carry.
    void* p = CodecFrameAlloc(inst, sizes[i]);
    ASSERT_NE(p, nullptr) << "frame block " << i << " of " << sizes[i] << " bytes";
    std::memset(p, 0xA5, static_cast<size_t>(sizes[i]));  // the block is really there
    frameBlocks.push_back(p);
  }
  // The arena is new, so a count of 0 covers the set-up and the frame blocks alike.
  EXPECT_EQ(block.arena()->refusedCount, 0);
  EXPECT_EQ(inst->frameAllocFailed, 0);
  EXPECT_LE(CodecArenaPeakBytes(block.arena()), bytes);
  for (void* p : frameBlocks) CodecFree(block.arena(), p);
  GarbidgeCollector(block.arena());
}

INSTANTIATE_TEST_SUITE_P(Sizes, HighWaterTest,
                         ::testing::Values(PeakCase{720, 480, 0}, PeakCase{1280, 720, 0},
                                           PeakCase{1920, 1088, 0}, PeakCase{1920, 544, 0},
                                           PeakCase{1920, 272, 0}, PeakCase{16, 16, 0},
                                           PeakCase{720, 480, 1}, PeakCase{1280, 720, 1},
                                           PeakCase{1920, 1088, 1}, PeakCase{1920, 544, 1},
                                           PeakCase{1920, 272, 1}, PeakCase{16, 16, 1}),
                         [](const ::testing::TestParamInfo<PeakCase>& info) {
                           // The same sizes are listed for both formats, so the suffix is needed
                           // to keep the names unique, as in 720x480_420 and 720x480_422. Any
                           // format other than 1 would be named _420.
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
                                  (info.param.colorFormat == 1 ? "_422" : "_420");
                         });

TEST(CodecFrameAllocTest, ExhaustedArenaFailsTheFrameAndLogsOnce) {
  ArenaBlock block(CodecGetCompressorMemory(16, 16, 0));
  _CodecInstanceStruct* inst = CodecCreateInstance(block.arena(), 0);
  ASSERT_EQ(CodecInitCompressor(inst, 16, 16), 1);
  // 1 << 30 still fits an int but is far more than a 16x16 arena holds, so the request is refused
  // for its size and not as a negative number.
  EXPECT_EQ(CodecFrameAlloc(inst, 1 << 30), nullptr);
  EXPECT_EQ(inst->frameAllocFailed, 1);
  EXPECT_EQ(CodecFrameAlloc(inst, 1 << 30), nullptr);
  // A failed request does not block later ones: this small one succeeds. Code that goes on
  // allocating must look at frameAllocFailed to learn that the frame has lost a block.
  EXPECT_NE(CodecFrameAlloc(inst, 64), nullptr);
}

// Slice threads set their instances up one at a time (the pipeline holds a
// lock around it) while the others already read the shared tables: the
// process-wide pointers and tables are written by the first set-up only, so
// a later set-up never writes what a coding thread reads (checked under
// TSan).
TEST(CodecInstanceThreadsTest, SetUpsDoNotRewriteTablesOthersRead) {
  constexpr int kThreads = 4;
  std::mutex setUpLock;
  std::vector<std::thread> threads;
  int results[kThreads] = {};
  int clipSums[kThreads] = {};
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads run. The arrays are shared
    // by reference without a lock, since a thread writes only its own element.
    threads.emplace_back([t, &results, &clipSums, &setUpLock] {
      ArenaBlock block(CodecGetCompressorMemory(64, 48, t % 2));
      {
        // The lock ends with this inner scope, before the reading passes, so that one thread's
        // reads can overlap another's set-up. Holding it longer would hide the very race this test
        // looks for.
        std::lock_guard<std::mutex> lock(setUpLock);
        _CodecInstanceStruct* inst = CodecCreateInstance(block.arena(), t % 2);
        results[t] = inst != nullptr && CodecInitCompressor(inst, 64, 48) == 1;
      }
      for (int pass = 0; pass < 50; ++pass) {
        int sum = getBlock8x8[3] != nullptr && getErrBlock16x16[0] != nullptr ? 1 : 0;
        for (int i = 0; i < 2048; ++i) sum += CLIP_BYTE[i] + Class2048[i] + SIGN_SHIFT_ROUND3[i];
        // Only the last pass's sum is kept; the earlier passes serve to stretch the time spent
        // reading.
        clipSums[t] = sum;
      }
    });
  }
  // Joining first makes the results safe to read here and keeps the arrays alive until the threads
  // are done with them.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(results[t], 1) << t;
    EXPECT_EQ(clipSums[t], clipSums[0]) << t;
  }
}

TEST(CodecAccessorsTest, FpsRoundsToNearest) {
  _CodecInstanceStruct inst{};
  inst.fps = 29.97f;
  EXPECT_EQ(CodecGetFPS(&inst), 30);
  // 24.5 is exact in binary, so this is a true tie and it must go up; rounding ties to even would
  // give 24.
  inst.fps = 24.5f;
  EXPECT_EQ(CodecGetFPS(&inst), 25);
  CodecSetFPS(&inst, 50);
  EXPECT_FLOAT_EQ(inst.fps, 50.0f);
  inst.lastFrameType = 1;
  EXPECT_EQ(CodecWasIFRAME(&inst), 1);
  inst.lastFrameType = 2;
  EXPECT_EQ(CodecWasIFRAME(&inst), 0);
  EXPECT_EQ(CodecGetLastEncodedFrame(&inst), 2);
}

TEST(CodecAccessorsTest, WriteLogFormat) {
  _CodecInstanceStruct inst{};
  // The value-initialised record has a null logFile, so WriteLog has to test the stream before it
  // writes.
  WriteLog(&inst, "ignored", 1);  // no stream: nothing happens
  inst.logFile = std::tmpfile();
  ASSERT_NE(inst.logFile, nullptr);
  WriteLog(&inst, "frame", -12);
  // A stream opened for update needs a reposition between writing and reading; this one also takes
  // the read back to the start of the line.
  std::rewind(inst.logFile);
  char line[32] = {};
  ASSERT_NE(std::fgets(line, sizeof(line), inst.logFile), nullptr);
  EXPECT_STREQ(line, "frame  -12\n");
  std::fclose(inst.logFile);
}

}  // namespace
