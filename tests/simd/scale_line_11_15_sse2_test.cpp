// Checker of the SSE2 15:11 line scalers (no pointer holds them): each
// against its portable twin on random and extreme lines of every width
// class (below 60, half blocks, whole blocks, both), sources that end
// their allocation right after the last group read, destinations at every
// offset with guard bytes before them and the allocation's end after them;
// the worked counts and samples; and agreement with ScaleSingleLineYUV
// (luma and both chroma lines) wherever the widths are exactly 15:11.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "block_checks.h"
#include "image/line_scalers.h"
#include "simd/scale_line_11_15_sse2.h"

namespace {

using checker::Rng;
using checker::TailBuffer;

struct Scaler {
  const char* name;
  ScaleLine1115Fn* kernel;
  ScaleLine1115Fn* twin;
};

const Scaler kScalers[] = {
    {"SSE2_ScaleLine_11_15", SSE2_ScaleLine_11_15, C_ScaleLine_11_15},
    {"SSE2_ScaleLine_lin_11_15", SSE2_ScaleLine_lin_11_15, C_ScaleLine_lin_11_15},
    {"SSE2_ScaleLine_lin_11_15_ua", SSE2_ScaleLine_lin_11_15_ua, C_ScaleLine_lin_11_15},
};

// Whole (B) and half (H) blocks of a width, as the scalers count them.
int Blocks(int width) { return width < 0 ? 0 : (width + 60) / 120 / 2; }
int HalfBlocks(int width) { return width < 0 ? 0 : (width + 60) / 120 % 2; }
size_t SourceSpan(int width) { return 240 * static_cast<size_t>(Blocks(width)) + 120 * HalfBlocks(width); }
size_t Written(int width) { return 176 * static_cast<size_t>(Blocks(width)) + 88 * HalfBlocks(width); }

// `n` bytes `lead` bytes into an allocation they end.
struct Tail {
  TailBuffer buffer;
  size_t lead;
  Tail(size_t n, size_t lead, uint8_t fill = checker::kGuard) : buffer(n + lead, fill), lead(lead) {}
  uint8_t* data() { return buffer.data() + lead; }
};

TEST(ScaleLine1115, EqualTheirTwinsOnEveryWidthAndOffset) {
  for (const Scaler& s : kScalers) {
    Rng rng{std::string(s.name)};
    for (int i = 0; i < checker::kRandomCases + 400; ++i) {
      const int width = i < 400 ? i * 3 : (rng.Range(0, 3) == 0 ? 120 * rng.Range(0, 20) + rng.Range(-1, 1)
                                                                 : rng.Range(0, 2400));
      // The source readable for what the scaler reads and not a byte more.
      const size_t span = std::max(SourceSpan(width), static_cast<size_t>(std::max(width, 0)));
      Tail source(span, static_cast<size_t>(rng.Range(0, 15)));
      const int pattern = i % 8 < checker::kExtremePatterns ? i % 8 : -1;
      for (size_t k = 0; k < span; ++k) {
        source.data()[k] = pattern < 0 ? rng.Byte() : checker::ExtremeSample(pattern, 0, static_cast<int>(k));
      }
      const size_t lead = static_cast<size_t>(i % 3 == 0 ? 0 : rng.Range(0, 31));
      Tail want(Written(width), lead), got(Written(width), lead);
      s.twin(source.data(), want.data(), width);
      s.kernel(source.data(), got.data(), width);
      ASSERT_EQ(-1, checker::FirstDifference(want.buffer.data(), got.buffer.data(), want.buffer.size()))
          << checker::Context(s.name) << " width " << width << " destination lead " << lead;
    }
  }
}

// How many destination samples a call writes (the guard left after them)
// and how many it reads (a source of that many samples ending its
// allocation): 0 to 59 nothing; 60 to 179 a half block (88 from 120);
// 180 a block; 360 gives 264, 720 528, 1280 968 (not 938).
TEST(ScaleLine1115, BlockCounts) {
  struct Count {
    int width;
    size_t written;
  };
  for (const Scaler& s : kScalers) {
    for (const Count c : {Count{0, 0}, Count{59, 0}, Count{60, 88}, Count{179, 88}, Count{180, 176},
                          Count{360, 264}, Count{720, 528}, Count{1280, 968}, Count{1920, 1408}}) {
      const size_t span = std::max(SourceSpan(c.width), static_cast<size_t>(1));
      Tail source(span, 0);
      for (size_t k = 0; k < span; ++k) source.data()[k] = static_cast<uint8_t>(k % 200);
      std::vector<uint8_t> destination(2000, checker::kGuard);
      s.kernel(source.data(), destination.data(), c.width);
      size_t written = 0;  // one past the last sample written (no sample is the guard value)
      for (size_t k = 0; k < destination.size(); ++k) {
        if (destination[k] != checker::kGuard) written = k + 1;
      }
      EXPECT_EQ(written, c.written) << s.name << " width " << c.width;
    }
  }
}

// Half-sample samples 0, 11 and 176; the point filter on 0, 1, ..., 29.
TEST(ScaleLine1115, WorkedSamples) {
  std::vector<uint8_t> source(360);
  for (size_t k = 0; k < source.size(); ++k) source[k] = static_cast<uint8_t>((k * 37 + 11) % 251);
  auto mean = [&](int a, int b) { return (source[a] + source[b] + 1) >> 1; };
  for (ScaleLine1115Fn* lin : {SSE2_ScaleLine_lin_11_15, SSE2_ScaleLine_lin_11_15_ua}) {
    std::vector<uint8_t> d(264);
    lin(source.data(), d.data(), 360);
    EXPECT_EQ(d[0], source[0]);
    EXPECT_EQ(d[11], mean(14, 15));
    EXPECT_EQ(d[176], mean(239, 240));
  }
  std::vector<uint8_t> ramp(120), d(88);
  for (int k = 0; k < 120; ++k) ramp[k] = static_cast<uint8_t>(k);
  SSE2_ScaleLine_11_15(ramp.data(), d.data(), 60);
  const std::vector<uint8_t> expected = {0, 1, 3, 4, 5, 7, 8, 10, 11, 12, 14, 15, 16, 18, 19, 20, 22, 23, 25, 26, 27, 29};
  EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 22), expected);
}

// The unaligned kernel at 16n + 8 writes what the aligned one writes at an
// aligned address.
TEST(ScaleLine1115, UnalignedDestinationSameBytes) {
  Rng rng(1115);
  alignas(16) uint8_t source[720];
  for (uint8_t& b : source) b = rng.Byte();
  alignas(16) uint8_t aligned[528];
  alignas(16) uint8_t shifted[528 + 8];
  SSE2_ScaleLine_lin_11_15(source, aligned, 720);
  SSE2_ScaleLine_lin_11_15_ua(source, shifted + 8, 720);
  EXPECT_TRUE(std::equal(aligned, aligned + 528, shifted + 8));
}

// ScaleSingleLineYUV at exactly 15:11 gives the half-sample filter for
// sources of at most 720 and the point filter above, on the luma line and
// both chroma lines (half the widths).
TEST(ScaleLine1115, AgreeWithTheOneLineScalerAtFifteenToEleven) {
  Rng rng(std::string("ScaleSingleLineYUV 11:15"));
  for (int w : {720, 600, 480, 360, 240, 120, 2400, 1920, 1440, 1320, 1200, 960, 840}) {
    const int d = w * 11 / 15;
    std::vector<uint8_t> y(SourceSpan(w) + 240), u(SourceSpan(w / 2) + 240), v(SourceSpan(w / 2) + 240);
    for (auto* plane : {&y, &u, &v}) {
      for (uint8_t& b : *plane) b = rng.Byte();
    }
    std::vector<uint8_t> wantY(d), wantU(d / 2), wantV(d / 2);
    ScaleSingleLineYUV(y.data(), u.data(), v.data(), wantY.data(), wantU.data(), wantV.data(), w, d);
    // The vector kernel and its portable twin alike.
    for (const Scaler& s : {kScalers[w <= 720 ? 1 : 0]}) {
      for (ScaleLine1115Fn* kernel : {s.kernel, s.twin}) {
        std::vector<uint8_t> gotY(Written(w) + 176), gotU(Written(w / 2) + 176), gotV(Written(w / 2) + 176);
        kernel(y.data(), gotY.data(), w);
        kernel(u.data(), gotU.data(), w / 2);
        kernel(v.data(), gotV.data(), w / 2);
        const size_t lumaBoth = std::min<size_t>(d, Written(w));
        const size_t chromaBoth = std::min<size_t>(d / 2, Written(w / 2));
        const char* which = kernel == s.twin ? "portable" : s.name;
        EXPECT_TRUE(std::equal(wantY.begin(), wantY.begin() + lumaBoth, gotY.begin())) << which << " luma " << w;
        EXPECT_TRUE(std::equal(wantU.begin(), wantU.begin() + chromaBoth, gotU.begin())) << which << " U " << w;
        EXPECT_TRUE(std::equal(wantV.begin(), wantV.begin() + chromaBoth, gotV.begin())) << which << " V " << w;
      }
    }
  }
}

}  // namespace
