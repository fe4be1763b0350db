// Stand-ins of kernels not written yet: an error kernel reports the
// largest error (never a perfect match) and every stand-in logs its name
// once, however often it is called.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "base/log.h"
#include "base/settings.h"
#include "base/temp_folder.h"
#include "motion/block_error_kernels.h"
#include "motion/motion_search_kernels.h"

namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(KernelStubsTest, ErrorStandInsReportTheLargestErrorAndLogOnce) {
  static_assert(kUnbuiltKernelError > 255 * 33 * 33, "larger than any block error");
  static_assert(kUnbuiltKernelError < INT32_MAX / 64, "a few of them still add up");
  TempFolder folder;
  char oldFolder[4096];
  ASSERT_NE(getcwd(oldFolder, sizeof oldFolder), nullptr);
  ASSERT_EQ(chdir(folder.path().c_str()), 0);
  SetProfInt("LOG", 1);
  CheckStartLog();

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

  SetProfInt("LOG", 0);
  CheckStartLog();
  ASSERT_EQ(chdir(oldFolder), 0);
  const std::string log = ReadFileText(folder.File(kLogFileName));
  for (const char* name : {"C_Get8x8in56x56Error", "C_Get17x17in8x8Error", "C_Get33x33in16x16ErrorB",
                           "C_Get8x8in8x8ErrorHQ", "C_FindMVector8x8"}) {
    EXPECT_EQ(Count(log, std::string(name) + ": not implemented"), 1u) << name << "\n" << log;
  }
}

}  // namespace
