#include "control/web_preview.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "../oracle_tools.h"
#include "base/little_endian.h"
#include "control_fixture.h"

namespace {

using WebPreviewTest = ControlTest;

int Le32(const unsigned char* p) { return GetLE_INT(p); }
int Le16(const unsigned char* p) { return GetLE_WORD(p); }

// The picture is made once per process: the first test to ask decides its
// width, so this test checks both widths through the creator directly and
// the getter's "made once" rule afterwards.
TEST_F(WebPreviewTest, BlackBmpOfTheHdState) {
  for (int hd : {0, 1}) {
    isHDTV = hd;
    unsigned char* old = EncWebPreviewBMP.exchange(nullptr);
    free(old);
    unsigned char* bmp = nullptr;
    const int length = EncoderGetWebPreview(&bmp);
    ASSERT_NE(bmp, nullptr);
    const int width = hd ? 428 : 320;
    EXPECT_EQ(length, hd ? 308214 : 230454);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(Le32(bmp + 2), length);
    EXPECT_EQ(Le32(bmp + 6), 0);
    EXPECT_EQ(Le32(bmp + 10), 54);
    EXPECT_EQ(Le32(bmp + 14), 40);
    EXPECT_EQ(Le32(bmp + 18), width);
    EXPECT_EQ(Le32(bmp + 22), 240);
    EXPECT_EQ(Le16(bmp + 26), 1);
    EXPECT_EQ(Le16(bmp + 28), 24);
    EXPECT_EQ(Le32(bmp + 30), 0);
    EXPECT_EQ(Le32(bmp + 34), 720 * width);
    for (int at = 38; at < length; ++at) ASSERT_EQ(bmp[at], 0) << at;

    // A later change of the HD state leaves the answer as first made.
    isHDTV = !hd;
    unsigned char* again = nullptr;
    EXPECT_EQ(EncoderGetWebPreview(&again), length);
    EXPECT_EQ(again, bmp);

    if (!OracleToolAvailable("ffmpeg")) continue;
    const std::string path = settings_.File("x.bmp");
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(fwrite(bmp, 1, length, out), static_cast<size_t>(length));
    fclose(out);
    const std::string command = "ffmpeg -v error -i " + path + " -f rawvideo -pix_fmt rgb24 - 2>/dev/null | wc -c";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    long bytes = -1;
    ASSERT_EQ(fscanf(pipe, "%ld", &bytes), 1);
    pclose(pipe);
    EXPECT_EQ(bytes, 720L * width);
  }
}

// The getter hands the picture out without the lock. A reader that finds
// the first picture just published (the web panel's "getbmp" racing the
// request that made it) must get its length with it, never 0. Each round
// starts from no picture; the reader asks the moment the picture appears,
// while its maker is still inside the creation.
TEST_F(WebPreviewTest, APublishedPictureAlwaysComesWithItsLength) {
  isHDTV = 0;
  constexpr int kRounds = 2000;
  constexpr int kLength = 230454;
  std::atomic<int> round{-1};
  std::atomic<int> finished{0};
  std::atomic<int> withoutLength{0};
  std::thread reader([&] {
    for (int r = 0; r < kRounds; ++r) {
      while (round.load() != r) std::this_thread::yield();
      while (!EncWebPreviewBMP.load()) {
      }
      unsigned char* bmp = nullptr;
      if (EncoderGetWebPreview(&bmp) != kLength) withoutLength.fetch_add(1);
      finished.store(r + 1);
    }
  });
  for (int r = 0; r < kRounds; ++r) {
    free(EncWebPreviewBMP.exchange(nullptr));
    EncWebPreviewBMPSize.store(0);
    round.store(r);
    unsigned char* bmp = nullptr;
    EXPECT_EQ(EncoderGetWebPreview(&bmp), kLength);
    while (finished.load() != r + 1) std::this_thread::yield();
  }
  reader.join();
  EXPECT_EQ(withoutLength.load(), 0) << "of " << kRounds << " rounds";
}

TEST_F(WebPreviewTest, SlicePreviewPlanes) {
  BaseWidth = 720;
  video_resolution = 3;
  VideoResH = 480;
  ColorSpace = 0;
  AllocSlicePreview();
  ASSERT_NE(pSlicePreview, nullptr);
  EXPECT_EQ(SlicePreviewY, 345600u);
  EXPECT_EQ(SlicePreviewC, 86400u);
  for (unsigned char* plane : {SliceY, SliceU, SliceV}) EXPECT_EQ(reinterpret_cast<uintptr_t>(plane) % 16, 0u);
  EXPECT_GE(SliceU, SliceY + SlicePreviewY);
  EXPECT_GE(SliceV, SliceU + SlicePreviewC);
  EXPECT_LE(SliceV + SlicePreviewC, pSlicePreview + 345600 + 2 * 86400 + 128);
  // Every byte of the three planes is usable (ASan checks the bounds).
  memset(SliceY, 1, SlicePreviewY);
  memset(SliceU, 2, SlicePreviewC);
  memset(SliceV, 3, SlicePreviewC);

  ColorSpace = 1;
  AllocSlicePreview();
  EXPECT_EQ(SlicePreviewC, 172800u);
  memset(SliceV, 3, SlicePreviewC);
  DeleteSlicePreview();
  EXPECT_EQ(SliceY, nullptr);
}

}  // namespace
