// Checker of the de-interlacer family's vector kernels against their
// portable twins through the installed pointers at each rung of the ladder:
// the destination, the repaired plane and every work plane byte for byte,
// on random interlaced pictures of every small size and of full size, on
// woven frames of ffmpeg's moving pattern, and with work memory full of
// leftovers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "block_checks.h"
#include "image/deinterlace.h"
#include "image/picture_oracle.h"
#include "log_capture.h"
#include "oracle_tools.h"
#include "simd/deinterlace_sse2.h"

namespace {

using checker::Rng;
using checker::TailBuffer;
using Picture = std::vector<uint8_t>;

// A picture whose two fields show a smooth pattern at two instants (a
// horizontal shift between them), with grain; sometimes pure noise, flat,
// or an extreme pattern.
Picture Interlaced(Rng& rng, int w, int h) {
  Picture p(static_cast<size_t>(w) * h);
  const int kind = rng.Range(0, 9);
  const int shift = rng.Range(-12, 12), grain = rng.Range(0, 6), period = rng.Range(3, 40);
  const int base = rng.Range(0, 255), swing = rng.Range(0, 200);
  for (int r = 0; r < h; ++r) {
    for (int x = 0; x < w; ++x) {
      int v;
      if (kind == 0) {
        v = rng.Byte();
      } else if (kind == 1) {
        v = checker::ExtremeSample(rng.Range(0, 3) == 0 ? 2 : (r & 1), r, x);
      } else {
        const int xx = x + ((r & 1) ? shift : 0);
        v = base + ((xx / period + r / (2 * period)) % 2 ? swing : -swing / 2) + rng.Range(-grain, grain);
      }
      p[static_cast<size_t>(r) * w + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  return p;
}

struct Outcome {
  Picture destination, plane, fields, masks;
};

// Sets up a record with init, fills its work memory with leftovers, runs
// the de-interlacer on picture through plane buffer `slot` and collects
// every byte it may write.
Outcome RunWith(DilInitMinmaxFn* init, DilMinmaxFn* run, DilDeinitMinmaxFn* deinit, const Picture& picture, int w, int h,
            int t, int slot, uint64_t leftovers) {
  QvdilWorkData work{};
  EXPECT_EQ(1, init(&work, w, h));
  const size_t n = picture.size();
  Rng garbage(leftovers);
  for (uint8_t* p = work.planeBuffer0; p < work.planeBuffer0 + 7 * n; ++p) *p = garbage.Byte();
  uint8_t* buffers[3] = {work.planeBuffer0, work.planeBuffer1, work.planeBuffer2};
  work.currentPlane = buffers[slot];
  std::memcpy(work.currentPlane, picture.data(), n);
  TailBuffer destination(n);
  run(destination.data(), w, h, t, &work);
  Outcome o;
  o.destination.assign(destination.data(), destination.data() + n);
  o.plane.assign(work.currentPlane, work.currentPlane + n);
  // The fields hold h / 2 rows each (the rest keeps the leftovers).
  const size_t fieldBytes = static_cast<size_t>(h / 2) * w;
  o.fields.assign(work.firstField, work.firstField + fieldBytes);
  o.fields.insert(o.fields.end(), work.secondField, work.secondField + fieldBytes);
  o.masks.assign(work.combMask, work.combMask + 3 * n);
  deinit(&work);
  EXPECT_EQ(work.rawAllocation, nullptr);
  return o;
}

void Compare(const std::string& name, const Picture& picture, int w, int h, int t, int slot, uint64_t leftovers,
             DilMinmaxFn* kernel, DilMinmaxFn* portable, const std::string& what) {
  const Outcome want = RunWith(C_dil_init_minmax, portable, C_dil_deinit_minmax, picture, w, h, t, slot, leftovers);
  const Outcome got = RunWith(dil_init_minmax, kernel, dil_deinit_minmax, picture, w, h, t, slot, leftovers + 1);
  const std::string where = checker::Context(name) + " " + what + " " + std::to_string(w) + "x" + std::to_string(h) +
                            " t " + std::to_string(t);
  ASSERT_EQ(-1, checker::FirstDifference(want.destination.data(), got.destination.data(), want.destination.size()))
      << where << " (destination)";
  ASSERT_EQ(-1, checker::FirstDifference(want.plane.data(), got.plane.data(), want.plane.size())) << where << " (plane)";
  ASSERT_EQ(-1, checker::FirstDifference(want.fields.data(), got.fields.data(), want.fields.size()))
      << where << " (fields)";
  ASSERT_EQ(-1, checker::FirstDifference(want.masks.data(), got.masks.data(), want.masks.size())) << where << " (masks)";
}

// Woven luma of ffmpeg's moving pattern: two successive frames as the two
// fields.
Picture Woven(int w, int h, int second) {
  return klv_test::CommandOutput("ffmpeg -v error -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                                 std::to_string(h / 2) + ":rate=25 -ss " + std::to_string(second) +
                                 " -vf tinterlace=mode=merge -frames:v 1 -pix_fmt gray -f rawvideo -");
}

void CheckDeinterlace(const std::string& name, Rng& rng, DilMinmaxFn* kernel, DilMinmaxFn* portable) {
  // Every size up to 40 x 12 (tiny, thin, odd), then random ones.
  for (int h = 1; h <= 12; ++h) {
    for (int w = 1; w <= 40; ++w) {
      const Picture p = Interlaced(rng, w, h);
      Compare(name, p, w, h, rng.Range(0, 3) == 0 ? rng.Range(-3, 30) : 10, rng.Range(0, 2), rng.Next(), kernel,
              portable, "small");
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  for (int i = 0; i < 400; ++i) {
    const int w = rng.Range(1, 100), h = rng.Range(1, 60);
    int t = rng.Range(0, 3) == 0 ? rng.Range(0, 40) : 10;
    if (rng.Range(0, 20) == 0) t = rng.Range(0, 1) ? rng.Range(256, 100000) : -rng.Range(1, 100000);
    Compare(name, Interlaced(rng, w, h), w, h, t, rng.Range(0, 2), rng.Next(), kernel, portable, "random");
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Twenty full-size random frames.
  for (int i = 0; i < 20; ++i) {
    const int w = i % 2 ? 720 : 1920, h = i % 2 ? 576 : 1080;
    Compare(name, Interlaced(rng, w, h), w, h, 10, i % 3, rng.Next(), kernel, portable, "frame");
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Five real interlaced frames, and their chroma-sized halves.
  if (OracleToolAvailable("ffmpeg")) {
    for (int second = 1; second <= 5; ++second) {
      const int w = 720, h = 576;
      const Picture p = Woven(w, h, second);
      ASSERT_EQ(p.size(), static_cast<size_t>(w) * h);
      Compare(name, p, w, h, 10, 0, rng.Next(), kernel, portable, "woven " + std::to_string(second));
      const Picture half = Woven(w / 2, h, second);
      ASSERT_EQ(half.size(), static_cast<size_t>(w / 2) * h);
      Compare(name, half, w / 2, h, 10, 1, rng.Next(), kernel, portable, "woven half " + std::to_string(second));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

void CheckSmooth(const std::string& name, Rng& rng, SmoothImageBy5x5Fn* kernel, SmoothImageBy5x5Fn* portable) {
  for (int i = 0; i < 3000; ++i) {
    const int w = i < 600 ? 1 + i % 40 : rng.Range(1, 120), h = i < 600 ? 1 + i / 40 : rng.Range(1, 40);
    const size_t n = static_cast<size_t>(w) * h;
    TailBuffer source(n), mask(n), want(n, 0x11), got(n, 0x22);
    const int kind = rng.Range(0, 3);
    for (size_t k = 0; k < n; ++k) {
      source.data()[k] = kind == 0 ? rng.Byte() : kind == 1 ? (rng.Range(0, 1) ? 255 : 0)
                                                            : static_cast<uint8_t>(100 + rng.Range(-20, 20));
      const int m = rng.Range(0, 5);
      mask.data()[k] = m < 3 ? 0 : m == 3 ? 1 : m == 4 ? 255 : rng.Byte();
    }
    portable(source.data(), w, h, mask.data(), want.data());
    kernel(source.data(), w, h, mask.data(), got.data());
    ASSERT_EQ(-1, checker::FirstDifference(want.data(), got.data(), n))
        << checker::Context(name) << " " << w << "x" << h << " case " << i;
  }
}

void CheckInit(const std::string& name, Rng& rng, DilInitMinmaxFn* kernel, DilInitMinmaxFn* portable) {
  for (int i = 0; i < 200; ++i) {
    const int w = rng.Range(1, 2000), h = rng.Range(1, 100);
    QvdilWorkData a{}, b{};
    ASSERT_EQ(portable(&a, w, h), 1);
    ASSERT_EQ(kernel(&b, w, h), 1);
    uint8_t* const* fa = &a.planeBuffer0;
    uint8_t* const* fb = &b.planeBuffer0;
    for (int f = 0; f < 9; ++f) {
      ASSERT_EQ(fa[f] - a.planeBuffer0, fb[f] - b.planeBuffer0) << checker::Context(name) << " field " << f;
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.planeBuffer0) % 1024, 0u);
    EXPECT_EQ(b.currentPlane, b.planeBuffer0);
    EXPECT_EQ(b.candidateTable, nullptr);
    // The last plane ends inside the allocation.
    EXPECT_LE(b.maskCopy + static_cast<size_t>(w) * h,
              static_cast<uint8_t*>(b.rawAllocation) + 7 * static_cast<size_t>(w) * h + 2048);
    C_dil_deinit_minmax(&a);
    dil_deinit_minmax(&b);
    const QvdilWorkData empty{};
    ASSERT_EQ(0, std::memcmp(&b, &empty, sizeof b));
  }
  QvdilWorkData refused{};
  EXPECT_EQ(kernel(&refused, 0, 10), 0);
  EXPECT_EQ(kernel(&refused, -1, 10), 0);
  EXPECT_EQ(refused.rawAllocation, nullptr);
}

void CheckDeinit(const std::string&, Rng&, DilDeinitMinmaxFn* kernel, DilDeinitMinmaxFn*) {
  QvdilWorkData work{};
  ASSERT_EQ(dil_init_minmax(&work, 64, 32), 1);
  kernel(&work);
  const QvdilWorkData empty{};
  EXPECT_EQ(0, std::memcmp(&work, &empty, sizeof work));
  kernel(&work);  // a second release of an empty record does nothing
}

TEST(DeinterlaceSSE2, InstalledKernelsEqualTheirPortableTwins) {
  checker::RunLadder({KLV_POINTER_CHECK(dil_minmax, C_dil_minmax, CheckDeinterlace),
                      KLV_POINTER_CHECK(smoothImageBy5x5, C_smoothImageBy5x5, CheckSmooth)},
                     KLV_CPU_SSE2);
}

// The record's set-up and release, kept out of the vector list (they only
// allocate and free), still equal their twins.
TEST(DeinterlaceSSE2, UninstalledKernelsEqualTheirPortableTwins) {
  if (!checker::Has(KLV_CPU_SSE2)) GTEST_SKIP() << "no SSE2 on this processor";
  Rng init{std::string("SSE2_dil_init_minmax")};
  CheckInit("SSE2_dil_init_minmax", init, SSE2_dil_init_minmax, C_dil_init_minmax);
  Rng deinit{std::string("SSE2_dil_deinit_minmax")};
  CheckDeinit("SSE2_dil_deinit_minmax", deinit, SSE2_dil_deinit_minmax, C_dil_deinit_minmax);
}

// With the portable set-up before it, the SSE2 de-interlacer still says
// once per failed set-up that it skips: a record that was ready in between
// re-arms the note.
TEST(DeinterlaceSSE2, FailedSetUpIsReportedAgainAfterAReadyRecord) {
  if (!checker::Has(KLV_CPU_SSE2)) GTEST_SKIP() << "no SSE2 on this processor";
  const std::string note = "De-interlacing skipped: no work memory";
  Picture destination(64, 0x42);
  for (int round = 0; round < 2; ++round) {
    QvdilWorkData ready{};
    ASSERT_EQ(C_dil_init_minmax(&ready, 8, 8), 1);
    SSE2_dil_minmax(destination.data(), 8, 8, 10, &ready);
    C_dil_deinit_minmax(&ready);
    LogCapture log;
    ASSERT_TRUE(log.started());
    QvdilWorkData failed{};
    EXPECT_EQ(C_dil_init_minmax(&failed, 0, 8), 0);
    SSE2_dil_minmax(destination.data(), 8, 8, 10, &failed);
    SSE2_dil_minmax(destination.data(), 8, 8, 10, &failed);
    const std::string text = log.Stop();
    size_t count = 0;
    for (size_t at = text.find(note); at != std::string::npos; at = text.find(note, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << "round " << round << ":\n" << text;
  }
}

// Odd rows 150 between even rows 100: every odd row that has a first-field
// row below it is pulled to 100; the flat result is not smoothed.
TEST(DeinterlaceSSE2, CombedStripesArePulledFlat) {
  const int w = 37, h = 20;
  Picture p(static_cast<size_t>(w) * h);
  for (int r = 0; r < h; ++r) std::memset(p.data() + r * w, r % 2 ? 150 : 100, w);
  const Outcome o = RunWith(SSE2_dil_init_minmax, SSE2_dil_minmax, SSE2_dil_deinit_minmax, p, w, h, 10, 0, 3);
  for (int r = 0; r < h - 1; ++r) {
    for (int x = 0; x < w; ++x) ASSERT_EQ(o.destination[static_cast<size_t>(r) * w + x], 100) << r << "," << x;
  }
}

// A record that was never set up (or failed to) is left alone, nothing is
// written.
TEST(DeinterlaceSSE2, EmptyRecordSkipsTheFrame) {
  QvdilWorkData work{};
  uint8_t destination[16];
  std::memset(destination, 7, sizeof destination);
  SSE2_dil_minmax(destination, 4, 4, 10, &work);
  for (const uint8_t v : destination) EXPECT_EQ(v, 7);
}

}  // namespace
