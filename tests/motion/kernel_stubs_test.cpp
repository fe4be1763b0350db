// Stand-ins of kernels not written yet: an error kernel reports the
// largest error (never a perfect match) and every stand-in logs its name
// once, however often it is called.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "log_capture.h"
#include "motion/block_error_kernels.h"
#include "motion/motion_search_kernels.h"

namespace {

TEST(KernelStubsTest, ErrorStandInsReportTheLargestErrorAndLogOnce) {
  static_assert(kUnbuiltKernelError > 255 * 33 * 33, "larger than any block error");
  static_assert(kUnbuiltKernelError < INT32_MAX / 64, "a few of them still add up");
  LogCapture capture;
  ASSERT_TRUE(capture.started());

  uint8_t block[64 * 64] = {};
  int x = 5, y = 6;
  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_EQ(C_Get8x8in56x56Error(block, block), kUnbuiltKernelError);
    EXPECT_EQ(C_Get17x17in8x8Error(block, block, 0, 0), kUnbuiltKernelError);
    EXPECT_EQ(C_Get33x33in16x16ErrorB(block, block, block, 0, 0), kUnbuiltKernelError);
    EXPECT_EQ(C_Get8x8in8x8ErrorHQ(block, block), kUnbuiltKernelError);
    EXPECT_EQ(C_FindMVector8x8(block, block, &x, &y), kUnbuiltKernelError);
  }
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 6);

  const std::string log = capture.Stop();
  for (const char* name : {"C_Get8x8in56x56Error", "C_Get17x17in8x8Error", "C_Get33x33in16x16ErrorB",
                           "C_Get8x8in8x8ErrorHQ", "C_FindMVector8x8"}) {
    EXPECT_EQ(CountOccurrences(log, std::string(name) + ": not implemented"), 1u) << name << "\n" << log;
  }
}

}  // namespace
