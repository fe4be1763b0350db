// The coding tools report a file they could not write (or input they could
// not read) as a failure instead of a coded file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/temp_folder.h"

namespace {

int ExitStatus(const std::string& command) {
  const int result = std::system((command + " 2>/dev/null >/dev/null").c_str());
  return WIFEXITED(result) ? WEXITSTATUS(result) : -1;
}

TEST(ZunTools, WhatCannotBeWrittenOrReadIsAFailure) {
  TempFolder folder;
  const std::string input = folder.File("in.yuv");
  const std::string coded = folder.File("out.zun");
  // Three 176x144 4:2:0 pictures.
  std::vector<unsigned char> pictures(176 * 144 * 3 / 2 * 3);
  for (size_t i = 0; i < pictures.size(); ++i) pictures[i] = static_cast<unsigned char>(i * 7 + i / 176);
  FILE* file = std::fopen(input.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(pictures.data(), 1, pictures.size(), file), pictures.size());
  std::fclose(file);
  const std::string encode = std::string(KLV_ZUN_ENCODE_PROGRAM) + " -s 176x144 ";
  const std::string decode = std::string(KLV_ZUN_DECODE_PROGRAM) + " ";
  struct Case {
    std::string command;
    int status;
  };
  const Case cases[] = {
      {encode + input + " " + coded, 0},
      {decode + coded + " " + folder.File("out.yuv"), 0},
      {encode + input + " /dev/full", 1},        // the disk is full
      {decode + coded + " /dev/full", 1},
      {encode + folder.path() + " " + coded, 1},  // a folder gives no pictures
  };
  for (const Case& c : cases) EXPECT_EQ(ExitStatus(c.command), c.status) << c.command;
}

}  // namespace
