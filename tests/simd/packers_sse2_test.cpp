// The alternative planar-to-UYVY packers (never installed) against the
// portable packers on random sizes, pointer offsets, strides and buffers at
// the end of their allocation with guard bytes between the packed lines;
// the aligned path and every fallback alike give the portable bytes. Then
// the warning's spacing: the first fallback, the 201st, the 401st...
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "block_checks.h"
#include "image/converters.h"
#include "simd/packers_sse2.h"

namespace {

using checker::Rng;
using checker::TailBuffer;

// Compared with the whole captured output, trailing newline included, so it must match the
// kernel's text byte for byte.
const char kWarning[] = "WARNING: unaligned input, C conversion used instead of SSE2_YUV420ToUYVY\n";

class Packers : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so the twins are set whichever tests are filtered in and
  // in whatever order they run.
  void SetUp() override { SSE2_SetPackerTwins(C_YUV420ToUYVY, C_YUV422ToUYVY); }
};

// A plane of `bytes` bytes (at least 1) starting `misalign` bytes into a
// 16-byte aligned allocation, ending it.
struct Buffer {
  std::vector<uint8_t> storage;
  uint8_t* data;
  // The slack of 16 covers the 0 to 15 bytes skipped to reach alignment, so 1 to 16 bytes remain
  // after the plane. `data` points into `storage`, so a copied Buffer would still point at the
  // original's bytes.
  Buffer(size_t bytes, int misalign, Rng* rng) : storage(bytes + 16 + misalign, checker::kGuard) {
    uint8_t* base = storage.data() + (16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16;
    data = base + misalign;
    if (rng) {
      // Without an rng everything keeps kGuard, which lets an output buffer show stray writes on
      // either side of its plane.
      for (uint8_t* p = data; p < storage.data() + storage.size(); ++p) *p = rng->Byte();
    }
  }
};

// Gives kernel and twin the same random inputs and compares their outputs. Stdout is captured
// because fallbacks may print warnings.
void CheckAgainstTwin(const char* name, PackFrameFn* kernel, PackFrameFn* twin, bool chromaPerPair) {
  Rng rng{std::string(name)};
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < checker::kRandomCases + 64; ++i) {
    // Every third case has a width in multiples of 32 and an even height, possibly 0; the others
    // take any size, odd ones included.
    const int sw = i % 3 == 0 ? 32 * rng.Range(1, 12) : rng.Range(1, 400);
    const int sh = i % 3 == 0 ? 2 * rng.Range(0, 5) : rng.Range(0, 9);
    const int dw = i % 5 == 4 ? rng.Range(0, sw) : sw;
    const int dh = i % 7 == 6 ? rng.Range(0, sh) : sh;
    const int pitch = 2 * sw + (i % 2 ? 0 : 16 * rng.Range(0, 3) + (i % 4 == 2 ? 1 : 0));
    // A factor for the offsets below: 0 puts every plane on a 16-byte boundary, 1 lets the offsets
    // through. Case 12 gives 0; case 6 gives 1, with y at 6, u at 3, v at 1 and an odd pitch.
    const int aligned = i % 3 == 0 && i % 4 != 2 ? 0 : 1;
    // Rounds up so that an odd last line has its chroma row: 9 lines need 5.
    const int chromaRows = chromaPerPair ? (std::max(sh, dh) + 1) / 2 : std::max(sh, dh);
    Buffer y(static_cast<size_t>(sw) * std::max(sh, dh), aligned * (i % 16), &rng),
        u(static_cast<size_t>(sw / 2) * chromaRows, aligned * ((i / 2) % 16), &rng),
        v(static_cast<size_t>(sw / 2) * chromaRows, aligned * ((i / 4) % 16), &rng);
    const size_t packedBytes = static_cast<size_t>(pitch) * std::max(dh, sh);
    Buffer want(packedBytes, aligned * 8, nullptr), got(packedBytes, aligned * 8, nullptr);
    twin(y.data, u.data, v.data, want.data, sw, sh, dw, dh, pitch);
    kernel(y.data, u.data, v.data, got.data, sw, sh, dw, dh, pitch);
    // Comparing the storage, not just the pixels, also covers the gaps between lines and the bytes
    // around the frame.
    ASSERT_EQ(want.storage, got.storage) << name << " case " << i << " " << sw << "x" << sh << " -> " << dw << "x"
                                         << dh << " pitch " << pitch;
  }
  ::testing::internal::GetCapturedStdout();
}

TEST_F(Packers, EqualTheirTwinsOnEveryPath) {
  CheckAgainstTwin("SSE2_YUV420ToUYVY", SSE2_YUV420ToUYVY, C_YUV420ToUYVY, true);
  CheckAgainstTwin("SSE2_YUV422ToUYVY_ua", SSE2_YUV422ToUYVY_ua, C_YUV422ToUYVY, false);
}

TEST_F(Packers, AlignedPathSharesChromaBetweenTheLinesOfAPair) {
  constexpr int kWidth = 64, kHeight = 4;
  Buffer y(kWidth * kHeight, 0, nullptr), u(kWidth / 2 * 2, 0, nullptr), v(kWidth / 2 * 2, 0, nullptr),
      packed(2 * kWidth * kHeight, 0, nullptr);
  // Luma of neighbouring lines differs by 64 at every column, so the EXPECT_NE below cannot meet
  // equal values by chance.
  for (int i = 0; i < kWidth * kHeight; ++i) y.data[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < kWidth; ++i) u.data[i] = static_cast<uint8_t>(200 + i), v.data[i] = static_cast<uint8_t>(i);
  const int before = SSE2_YUV420ToUYVYFallbacks();
  SSE2_YUV420ToUYVY(y.data, u.data, v.data, packed.data, kWidth, kHeight, kWidth, kHeight, 2 * kWidth);
  EXPECT_EQ(SSE2_YUV420ToUYVYFallbacks(), before);  // the aligned path
  // Each 4-byte group holds chroma at bytes 0 and 2 and luma at 1 and 3; the second line starts
  // 128 bytes on.
  for (int k = 0; k < kWidth / 2; ++k) {
    EXPECT_EQ(packed.data[4 * k], packed.data[2 * kWidth + 4 * k]);
    EXPECT_EQ(packed.data[4 * k + 2], packed.data[2 * kWidth + 4 * k + 2]);
    EXPECT_NE(packed.data[4 * k + 1], packed.data[2 * kWidth + 4 * k + 1]);
  }
}

TEST_F(Packers, WarningOnTheFirstFallbackAndEvery200th) {
  constexpr int kWidth = 64, kHeight = 2;
  Buffer y(kWidth * kHeight, 0, nullptr), u(kWidth, 0, nullptr), v(kWidth, 0, nullptr),
      packed(2 * kWidth * kHeight, 8, nullptr);  // 8 bytes off alignment
  // Other tests may have fallen back already: step to the next printing call.
  ::testing::internal::CaptureStdout();
  // Ends only because the misaligned output makes each call fall back and raise the count: from
  // 137, 63 calls reach 200.
  while (SSE2_YUV420ToUYVYFallbacks() % 200 != 0) {
    SSE2_YUV420ToUYVY(y.data, u.data, v.data, packed.data, kWidth, kHeight, kWidth, kHeight, 2 * kWidth);
  }
  ::testing::internal::GetCapturedStdout();
  for (int round = 0; round < 2; ++round) {
    ::testing::internal::CaptureStdout();
    SSE2_YUV420ToUYVY(y.data, u.data, v.data, packed.data, kWidth, kHeight, kWidth, kHeight, 2 * kWidth);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), kWarning);
    ::testing::internal::CaptureStdout();
    // One printing call and 199 silent ones make 200, so the second round starts on a multiple of
    // 200 again.
    for (int i = 0; i < 199; ++i) {
      SSE2_YUV420ToUYVY(y.data, u.data, v.data, packed.data, kWidth, kHeight, 40, kHeight, 2 * kWidth);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  }
}

TEST_F(Packers, UnalignedPackerTakesOddAddressesAndOddLineCounts) {
  constexpr int kWidth = 64, kLines = 3;
  Rng rng(9);
  Buffer y(kWidth * kLines, 1, &rng), u(kWidth / 2 * kLines, 3, &rng), v(kWidth / 2 * kLines, 5, &rng);
  Buffer want(2 * kWidth * kLines, 7, nullptr), got(2 * kWidth * kLines, 7, nullptr);
  C_YUV422ToUYVY(y.data, u.data, v.data, want.data, kWidth, kLines, kWidth, kLines, 2 * kWidth);
  SSE2_YUV422ToUYVY_ua(y.data, u.data, v.data, got.data, kWidth, kLines, kWidth, kLines, 2 * kWidth);
  EXPECT_EQ(want.storage, got.storage);
  // Byte 257 is the third line's first luma; equality alone would also hold if both packers
  // skipped that line.
  EXPECT_EQ(got.data[2 * kWidth * 2 + 1], y.data[kWidth * 2]);  // the last line is converted
}

}  // namespace
