// The four-entry half-pel selection tables after the codec's compressor
// set-up: entry ((vy odd) x 2 + (vx odd)) XOR 3 picks the diagonal,
// vertical, horizontal or copy kernel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "codec/codec_arena.h"
#include "codec/codec_instance.h"
#include "codec/dispatch.h"
#include "codec/dispatch_testing.h"
#include "host/cpu_features.h"
#include "motion/halfpel_kernels.h"

namespace {

// Checks which motion kernels the half-pel tables and dispatch pointers hold once a compressor has
// been set up. The suite set-up runs one real 64x48 initialisation, and the three tests then only
// read the resulting tables. One compares the tables slot by slot, one goes from motion vectors
// through HalfPelEntry to a slot, and one walks the dispatch table. The kernel choice is shared by
// the whole process, so tear-down has to install the processor's own kernels again.
class SelectionTablesTest : public ::testing::Test {
 protected:
  // A failed ASSERT returns from this function alone. initResult_ then keeps its 0, and the check
  // that opens each test stops it before it reads the tables.
  static void SetUpTestSuite() {
    // Portable kernels, so that each entry can be named. Start-up installs
    // once per process and another test may have run it already, so the
    // portable set is installed again after the set-up below.
    setenv(kPortableKernelsVariable, "1", 1);
    const int width = 64, height = 48;
    // The caller owns the memory, so the size is asked for first, with the same width and height
    // that CodecInitCompressor gets below.
    const int bytes = CodecGetCompressorMemory(width, height, 0);
    ASSERT_GT(bytes, 0);
    arena_ = new std::vector<uint8_t>(static_cast<size_t>(bytes));
    CodecMemoryArena* arena = CodecInitMemory(arena_->data(), bytes);
    ASSERT_NE(arena, nullptr);
    _CodecInstanceStruct* instance = CodecCreateInstance(arena, 0);
    ASSERT_NE(instance, nullptr);
    initResult_ = CodecInitCompressor(instance, width, height);
    CodecReinstallKernelsForTesting(0);
  }
  static void TearDownTestSuite() {
    unsetenv(kPortableKernelsVariable);
    // The detected feature mask replaces the 0 passed in set-up, so suites that run later in this
    // process do not inherit the portable kernels.
    CodecReinstallKernelsForTesting(CodecGetProcessorFeatures().mask);
    // If set-up stopped before allocating, the pointer is still null and the delete does nothing.
    delete arena_;
    arena_ = nullptr;
  }
  // Backs the arena the instance was created in, so it stays allocated until the last test has
  // run.
  static std::vector<uint8_t>* arena_;
  static int initResult_;
};
std::vector<uint8_t>* SelectionTablesTest::arena_ = nullptr;
int SelectionTablesTest::initResult_ = 0;

TEST_F(SelectionTablesTest, EntriesHoldTheKernelsInDiagonalVerticalHorizontalCopyOrder) {
  ASSERT_EQ(initResult_, 1);
  struct Row {
    const char* table;
    // Points at the table itself rather than a copy, so the loop compares what set-up left there.
    InterpolateFn** entries;
    InterpolateFn* kernels[4];
  };
  const Row predictions[] = {
      {"getBlock16x16", getBlock16x16,
       {C_GetInter16x16_x_y, C_GetInter16x16_y, C_GetInter16x16_x, C_Copy16x16NA}},
      {"getBlock16x8", getBlock16x8, {C_GetInter16x8_x_y, C_GetInter16x8_y, C_GetInter16x8_x, C_Copy16x8NA}},
      {"getBlock8x8", getBlock8x8, {C_GetInter8x8_x_y, C_GetInter8x8_y, C_GetInter8x8_x, C_Copy8x8NA}},
      {"getBlock8x4", getBlock8x4, {C_GetInter8x4_x_y, C_GetInter8x4_y, C_GetInter8x4_x, C_Copy8x4NA}},
      {"getBlock4x4", getBlock4x4, {C_GetInter4x4_x_y, C_GetInter4x4_y, C_GetInter4x4_x, C_Copy4x4NA}},
  };
  for (const Row& row : predictions)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(row.entries[i], row.kernels[i]) << row.table << "[" << i << "]";

  struct ErrorRow {
    const char* table;
    InterpolateErrorFn** entries;
    InterpolateErrorFn* kernels[4];
  };
  const ErrorRow errors[] = {
      {"getErrBlock16x16", getErrBlock16x16,
       {C_GetInter16x16_x_y_E, C_GetInter16x16_y_E, C_GetInter16x16_x_E, C_Copy16x16NA_E}},
      {"getErrBlock16x8", getErrBlock16x8,
       {C_GetInter16x8_x_y_E, C_GetInter16x8_y_E, C_GetInter16x8_x_E, C_Copy16x8NA_E}},
      {"getErrBlock8x8", getErrBlock8x8,
       {C_GetInter8x8_x_y_E, C_GetInter8x8_y_E, C_GetInter8x8_x_E, C_Copy8x8NA_E}},
  };
  for (const ErrorRow& row : errors)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(row.entries[i], row.kernels[i]) << row.table << "[" << i << "]";
}

TEST_F(SelectionTablesTest, VectorsResolveToTheirVariant) {
  ASSERT_EQ(initResult_, 1);
  struct Case {
    int vx, vy;
    InterpolateErrorFn* error16x16;
    InterpolateFn* predict8x8;
    InterpolateFn* predict4x4;
  };
  // Components lie on both sides of 4096 because only their parity counts. For 4096,4093 only vy
  // is odd: (1 x 2 + 0) XOR 3 = 1, the vertical kernel. For 4100,4090 both are even: 0 XOR 3 = 3,
  // the copy.
  const Case cases[] = {
      {4096, 4096, C_Copy16x16NA_E, C_Copy8x8NA, C_Copy4x4NA},
      {4097, 4096, C_GetInter16x16_x_E, C_GetInter8x8_x, C_GetInter4x4_x},
      {4095, 4096, C_GetInter16x16_x_E, C_GetInter8x8_x, C_GetInter4x4_x},
      {4096, 4097, C_GetInter16x16_y_E, C_GetInter8x8_y, C_GetInter4x4_y},
      {4096, 4093, C_GetInter16x16_y_E, C_GetInter8x8_y, C_GetInter4x4_y},
      {4097, 4097, C_GetInter16x16_x_y_E, C_GetInter8x8_x_y, C_GetInter4x4_x_y},
      {4091, 4103, C_GetInter16x16_x_y_E, C_GetInter8x8_x_y, C_GetInter4x4_x_y},
      {4100, 4090, C_Copy16x16NA_E, C_Copy8x8NA, C_Copy4x4NA},
  };
  for (const Case& c : cases) {
    // One index serves error and prediction tables alike, so both kinds must keep the same slot
    // order.
    const int entry = HalfPelEntry(c.vx, c.vy);
    EXPECT_EQ(getErrBlock16x16[entry], c.error16x16) << c.vx << "," << c.vy;
    EXPECT_EQ(getBlock8x8[entry], c.predict8x8) << c.vx << "," << c.vy;
    EXPECT_EQ(getBlock4x4[entry], c.predict4x4) << c.vx << "," << c.vy;
  }
}

// The compressor set-up leaves every dispatch pointer at its portable
// kernel when only portable kernels are allowed.
TEST_F(SelectionTablesTest, SetUpKeepsEveryPointerPortable) {
  ASSERT_EQ(initResult_, 1);
  int count = 0;
  // The call also fills count, which bounds the loop.
  const DispatchEntry* table = CodecDispatchTable(&count);
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(DispatchCurrentKernel(table[i]), table[i].portable) << table[i].name;
  }
}

}  // namespace
