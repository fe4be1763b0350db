// The portable de-interlacer: ffmpeg's progressive and woven (combed) test
// pictures, the repair bound, isolated detections, the work layout, borders
// that do not depend on the work memory, and the smoothing filter.
#include "image/deinterlace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "log_capture.h"
#include "oracle_tools.h"
#include "picture_oracle.h"

namespace {

using Picture = std::vector<uint8_t>;

class Deinterlacer : public ::testing::Test {
 protected:
  void SetUp() override { DeinterlaceKernelsInit(0); }
  void TearDown() override { dil_deinit_minmax(&work_); }

  // Runs the de-interlacer over a copy of picture; returns the destination
  // and leaves the repaired plane in repaired_.
  Picture Run(const Picture& picture, int w, int h, int t = 10) {
    EXPECT_EQ(1, dil_init_minmax(&work_, w, h));
    std::memcpy(work_.planeBuffer0, picture.data(), picture.size());
    work_.currentPlane = work_.planeBuffer0;
    klv_test::ExactBuffer destination(picture.size(), 0x77);
    dil_minmax(destination.data(), w, h, t, &work_);
    repaired_.assign(work_.currentPlane, work_.currentPlane + picture.size());
    return destination.Copy();
  }

  QvdilWorkData work_{};
  Picture repaired_;
};

// The luma of a w x h picture made by ffmpeg from its moving testsrc2
// pattern. Progressive: a w x h / 2 frame with every line doubled, so that
// both fields show the same instant (even and odd lines alike; the
// pattern's noise block would otherwise be combing within one instant).
// Woven: two successive w x h / 2 frames woven into one, the earlier one as
// the first field, as an interlaced camera delivers moving content.
Picture Luma(int w, int h, bool woven) {
  const std::string filter = woven ? "tinterlace=mode=merge" : "scale=" + std::to_string(w) + ":" +
                                                                    std::to_string(h) + ":flags=neighbor";
  return klv_test::CommandOutput("ffmpeg -v error -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                                 std::to_string(h / 2) + ":rate=25 -ss 1 -vf " + filter +
                                 " -frames:v 1 -pix_fmt gray -f rawvideo -");
}

TEST_F(Deinterlacer, ProgressivePictureComesOutUnchanged) {
  KLV_REQUIRE_TOOL("ffmpeg");
  const int w = 720, h = 576;
  const Picture picture = Luma(w, h, false);
  ASSERT_EQ(picture.size(), static_cast<size_t>(w) * h);
  // The pattern's sharp edges must not be read as combing: nothing changes.
  EXPECT_EQ(Run(picture, w, h), picture);
  EXPECT_EQ(repaired_, picture);
}

TEST_F(Deinterlacer, WovenPictureIsPulledBetweenItsFirstFieldNeighbours) {
  KLV_REQUIRE_TOOL("ffmpeg");
  const int w = 720, h = 576, t = 10;
  const Picture picture = Luma(w, h, true);
  ASSERT_EQ(picture.size(), static_cast<size_t>(w) * h);
  const Picture destination = Run(picture, w, h, t);

  // The test's own comb mask: line r - 1 against lines r - 2 and r, then
  // detections without a vertical neighbour dropped.
  auto at = [&](const Picture& p, int r, int x) { return static_cast<int>(p[static_cast<size_t>(r) * w + x]); };
  std::vector<uint8_t> raw(static_cast<size_t>(w) * h, 0), mask(raw.size(), 0);
  for (int r = 2; r < h; ++r) {
    for (int x = 0; x < w; ++x) {
      const int a = at(picture, r - 2, x), m = at(picture, r - 1, x), b = at(picture, r, x);
      raw[static_cast<size_t>(r) * w + x] = (m < std::min(a, b) - t || m > std::max(a, b) + t) ? 1 : 0;
    }
  }
  for (int r = 1; r + 1 < h; ++r) {
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(r) * w + x;
      mask[i] = raw[i] != 0 && (raw[i - w] != 0 || raw[i + w] != 0);
    }
  }
  for (int x = 0; x < w; ++x) mask[static_cast<size_t>(h - 1) * w + x] = raw[static_cast<size_t>(h - 1) * w + x];

  int treated = 0, pulled = 0;
  for (int j = 0; j + 1 < h / 2; ++j) {
    for (int c = 0; c < w; c += 4) {
      bool combed = false;
      for (int r = 2 * j; r <= 2 * j + 2; ++r) {
        for (int x = c; x < c + 4; ++x) combed |= mask[static_cast<size_t>(r) * w + x] != 0;
      }
      for (int x = c; x < c + 4; ++x) {
        const int a = at(picture, 2 * j, x), b = at(picture, 2 * j + 2, x);
        const int before = at(picture, 2 * j + 1, x), after = at(repaired_, 2 * j + 1, x);
        if (!combed) {
          ASSERT_EQ(after, before) << "untreated line " << 2 * j + 1 << " column " << x;
          continue;
        }
        ASSERT_GE(after, std::min(a, b) - t) << "line " << 2 * j + 1 << " column " << x;
        ASSERT_LE(after, std::max(a, b) + t) << "line " << 2 * j + 1 << " column " << x;
        pulled += after != before;
      }
      treated += combed;
    }
  }
  // The moving parts of the pattern are combed; the repair moved samples.
  EXPECT_GT(treated, 100);
  EXPECT_GT(pulled, 100);
  // First-field lines are never repaired.
  for (int r = 0; r < h; r += 2) {
    ASSERT_EQ(0, std::memcmp(&repaired_[static_cast<size_t>(r) * w], &picture[static_cast<size_t>(r) * w], w))
        << "line " << r;
  }
  EXPECT_NE(destination, picture);
}

// Rows of a flat picture with one bright odd line at `line` over `columns`.
Picture FlatWithBrightLine(int w, int h, int line, int firstColumn, int columns, uint8_t flat, uint8_t bright) {
  Picture p(static_cast<size_t>(w) * h, flat);
  for (int x = firstColumn; x < firstColumn + columns; ++x) p[static_cast<size_t>(line) * w + x] = bright;
  return p;
}

TEST_F(Deinterlacer, CombedOddLinesArePulledToTheBrighterNeighbour) {
  const int w = 16, h = 12;
  // Lines 5 and 7 are combed (bright against a ramp) so their detections
  // support each other; line 5 lies between lines 4 (60) and 6 (70).
  Picture p(static_cast<size_t>(w) * h);
  for (int r = 0; r < h; ++r) {
    for (int x = 0; x < w; ++x) p[static_cast<size_t>(r) * w + x] = static_cast<uint8_t>(20 + 10 * r);
  }
  for (int x = 4; x < 8; ++x) {
    p[5 * w + x] = 200;
    p[7 * w + x] = 220;
  }
  Run(p, w, h);
  for (int x = 4; x < 8; ++x) {
    EXPECT_EQ(repaired_[5 * w + x], 80) << x;  // max(line 4, line 6)
    EXPECT_EQ(repaired_[7 * w + x], 100) << x;
  }
  // Samples next to the group, which were never combed, keep their values.
  EXPECT_EQ(repaired_[5 * w + 3], p[5 * w + 3]);
  EXPECT_EQ(repaired_[5 * w + 8], p[5 * w + 8]);
}

TEST_F(Deinterlacer, IsolatedDetectionChangesNothing) {
  // A single-sample spike on one odd line: only the detection for that line
  // fires (the lines around it are plain), so it is dropped as isolated.
  const int w = 16, h = 12;
  const Picture p = FlatWithBrightLine(w, h, 5, 6, 1, 50, 200);
  const Picture destination = Run(p, w, h);
  EXPECT_EQ(repaired_, p);
  EXPECT_EQ(destination, p);
}

TEST_F(Deinterlacer, WorkBlockIsAlignedWithTheFieldOffsets) {
  struct Size {
    int w, h;
  };
  for (const Size s : {Size{720, 576}, Size{1920, 1080}, Size{37, 29}, Size{1, 1}}) {
    QvdilWorkData work{};
    ASSERT_EQ(1, dil_init_minmax(&work, s.w, s.h)) << s.w << "x" << s.h;
    const size_t n = static_cast<size_t>(s.w) * s.h;
    uint8_t* start = work.planeBuffer0;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(start) % 1024, 0u);
    EXPECT_GE(start, static_cast<uint8_t*>(work.rawAllocation));
    EXPECT_LT(start, static_cast<uint8_t*>(work.rawAllocation) + 1024);
    EXPECT_EQ(work.planeBuffer1, start + n);
    EXPECT_EQ(work.planeBuffer2, start + 2 * n);
    EXPECT_EQ(work.currentPlane, start);
    EXPECT_EQ(work.firstField, start + 3 * n);
    EXPECT_EQ(work.secondField, start + 3 * n + n / 2);
    EXPECT_EQ(work.combMask, start + 4 * n);
    EXPECT_EQ(work.widenedMask, start + 5 * n);
    EXPECT_EQ(work.maskCopy, start + 6 * n);
    EXPECT_EQ(work.candidateTable, nullptr);
    EXPECT_EQ(DeinterlaceLayoutFor(s.w, s.h).allocationBytes, 7 * n + 2048);
    dil_deinit_minmax(&work);
    EXPECT_EQ(work.rawAllocation, nullptr);
    EXPECT_EQ(work.planeBuffer0, nullptr);
  }
}

// Noise with strong combing everywhere, at sizes that leave partial column
// groups and an odd last line, run on work memory prefilled two ways: the
// borders (mask rows 0 and 1, the last field row) must not depend on it.
TEST_F(Deinterlacer, ResultDoesNotDependOnWorkMemory) {
  struct Size {
    int w, h;
  };
  std::mt19937 random(7);
  for (const Size s : {Size{37, 29}, Size{64, 48}, Size{5, 3}, Size{6, 2}, Size{3, 1}}) {
    const size_t n = static_cast<size_t>(s.w) * s.h;
    Picture p(n);
    for (int r = 0; r < s.h; ++r) {
      for (int x = 0; x < s.w; ++x) {
        p[static_cast<size_t>(r) * s.w + x] = static_cast<uint8_t>((r % 2 ? 180 : 40) + random() % 40);
      }
    }
    Picture results[2];
    Picture repaired[2];
    for (int k = 0; k < 2; ++k) {
      QvdilWorkData work{};
      ASSERT_EQ(1, dil_init_minmax(&work, s.w, s.h));
      std::memset(work.planeBuffer0, k == 0 ? 0x00 : 0xFF, 7 * n);
      std::memcpy(work.planeBuffer0, p.data(), n);
      klv_test::ExactBuffer destination(n, 0x11);
      dil_minmax(destination.data(), s.w, s.h, 10, &work);
      results[k] = destination.Copy();
      repaired[k].assign(work.currentPlane, work.currentPlane + n);
      dil_deinit_minmax(&work);
    }
    EXPECT_EQ(results[0], results[1]) << s.w << "x" << s.h;
    EXPECT_EQ(repaired[0], repaired[1]) << s.w << "x" << s.h;
    if (s.h >= 4) {
      EXPECT_NE(repaired[0], p) << "the noise is combed: something is repaired";
    }
  }
}

TEST_F(Deinterlacer, FailedSetUpSkipsDeinterlacingAndSaysSo) {
  LogCapture log;
  ASSERT_TRUE(log.started());
  QvdilWorkData work{};
  // Far more than memory holds (and more than a size_t can count).
  EXPECT_EQ(0, dil_init_minmax(&work, 0x7fffffff, 0x7fffffff));
  EXPECT_EQ(work.rawAllocation, nullptr);
  EXPECT_EQ(work.currentPlane, nullptr);
  EXPECT_EQ(0, dil_init_minmax(&work, 0, 10));
  EXPECT_EQ(0, dil_init_minmax(&work, 10, -1));
  klv_test::ExactBuffer destination(64, 0x42);
  dil_minmax(destination.data(), 8, 8, 10, &work);
  EXPECT_EQ(destination.Copy(), Picture(64, 0x42));
  const std::string text = log.Stop();
  EXPECT_NE(text.find("De-interlacer: no work memory for 2147483647x2147483647, de-interlacing is skipped"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("De-interlacing skipped: no work memory"), std::string::npos) << text;
}

TEST_F(Deinterlacer, SmoothingKeepsCalmAreasAndSmoothsBusyOnes) {
  const int w = 9, h = 9;
  Picture flat(static_cast<size_t>(w) * h, 90);
  Picture mask(flat.size(), 255);
  Picture out(flat.size(), 0);
  smoothImageBy5x5(flat.data(), w, h, mask.data(), out.data());
  EXPECT_EQ(out, flat);

  // A bright centre on a dark field: mean (9 * 0 + 255 + 8) / 9 = 29, the
  // deviations 8 x 29 + 226 = 458 > 90, S = 3 x 255 = 765, (765 + 10) / 11 = 70.
  Picture spike(flat.size(), 0);
  spike[4 * w + 4] = 255;
  smoothImageBy5x5(spike.data(), w, h, mask.data(), out.data());
  EXPECT_EQ(out[4 * w + 4], 70);
  // Neighbours one step away: S = 2 x 255 = 510 -> 47; two steps: -255 -> (-245) / 11 = -22 -> 0.
  EXPECT_EQ(out[4 * w + 3], 47);
  EXPECT_EQ(out[3 * w + 3], (255 + 10) / 11);
  EXPECT_EQ(out[4 * w + 2], 0);
  // Unmasked samples keep their value.
  Picture noMask(flat.size(), 0);
  smoothImageBy5x5(spike.data(), w, h, noMask.data(), out.data());
  EXPECT_EQ(out, spike);
}

TEST_F(Deinterlacer, CandidateTableStartsAtZeroAndGrowsOutward) {
  int32_t* table = C_orderInit(12, 7, 4, 1);
  ASSERT_NE(table, nullptr);
  const int length = C_orderLength(table);
  EXPECT_LE(length, (12 - 4 + 1) * (7 - 1 + 1));
  EXPECT_EQ(length, 9 * 7);  // column offsets -4..4, row offsets -3..3
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[1], 0);
  int lastRing = 0;
  for (int i = 0; i < length; ++i) {
    const int ring = std::max(std::abs(table[2 * i]), std::abs(table[2 * i + 1]));
    EXPECT_GE(ring, lastRing);
    EXPECT_LE(std::abs(table[2 * i]), 3);
    EXPECT_LE(std::abs(table[2 * i + 1]), 4);
    lastRing = ring;
  }
  C_orderFree(table);
}

TEST_F(Deinterlacer, MotionCompensatedFormTakesAMatchingSecondFieldGroup) {
  // A picture whose odd lines are combed; the second field holds, two rows
  // further down, a group equal to the first-field samples of a combed
  // group: the repair copies it instead of clamping.
  const int w = 32, h = 24;
  Picture p(static_cast<size_t>(w) * h, 100);
  for (int r = 1; r < h; r += 2) {
    for (int x = 8; x < 16; ++x) p[static_cast<size_t>(r) * w + x] = 220;
  }
  // The match: second-field row 6 (line 13), columns 12..15 back to 100.
  QvdilWorkData work{};
  ASSERT_EQ(1, C_dil_init_mvector(&work, w, h, 12, 7));
  std::memcpy(work.planeBuffer0, p.data(), p.size());
  for (int x = 12; x < 16; ++x) work.planeBuffer0[13 * w + x] = 100;
  klv_test::ExactBuffer destination(p.size(), 0);
  C_dil_mvector(destination.data(), w, h, 2, 5, 10, &work, 4, 63);
  // Line 11 (field row 5) at columns 8..11 found the group at (6, +4).
  for (int x = 8; x < 12; ++x) EXPECT_EQ(work.currentPlane[11 * w + x], 100) << x;
  // Untouched columns keep their samples.
  EXPECT_EQ(work.currentPlane[11 * w + 20], 100);
  C_dil_deinit_mvector(&work);
  EXPECT_EQ(work.candidateTable, nullptr);
}

TEST_F(Deinterlacer, FamilyStartsAtThePortableKernels) {
  const KernelFamily& family = DeinterlaceKernelFamily();
  EXPECT_EQ(family.count, 4);
  EXPECT_EQ(CountVectorKernels(family), 0);
  EXPECT_EQ(dil_minmax, &C_dil_minmax);
}

}  // namespace
