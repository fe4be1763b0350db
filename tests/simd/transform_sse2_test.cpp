// Checker of the transform family's vector kernels: against the portable
// transforms through the installed pointers at each rung of the ladder,
// against FFmpeg's DCTs (libavcodec's AVDCT) as outside oracles, and the
// examples of their rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/avdct.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "block_checks.h"
#include "codec/codec_instance.h"
#include "codec/dct.h"
#include "codec/quantiser.h"
#include "simd/transform_avx2.h"
#include "simd/transform_sse2.h"

namespace {

using checker::FillValues;
using checker::Rng;
using checker::TailBlock;

bool SameBlock(const int16_t* a, const int16_t* b) { return std::memcmp(a, b, 128) == 0; }

// Coefficients the codec forms: the forward transform of pixels or
// residuals, then, for most blocks, quantised with a random step and
// reconstructed (level * step).
void CodecCoefficients(Rng& rng, int16_t* coefficients) {
  alignas(16) int16_t samples[64];
  FillValues(rng, samples, rng.Range(1, 2));
  C_IEEE_FDCT(samples, coefficients);
  const int step = rng.Range(0, 3) == 0 ? 1 : rng.Range(2, 120);
  for (int i = 0; i < 64; ++i) {
    const int c = coefficients[i];
    const int level = (std::abs(c) + step / 2) / step;
    coefficients[i] = static_cast<int16_t>(c < 0 ? -level * step : level * step);
  }
}

void CheckForward(const std::string& name, Rng& rng, TransformFn* kernel, TransformFn* portable) {
  for (int i = 0; i < checker::kRandomCases + 8; ++i) {
    TailBlock source, want, got;
    if (i < 8) {
      static const int16_t kFlat[8] = {0, 128, 255, -255, 1, -1, 254, -254};
      for (int k = 0; k < 64; ++k) source[k] = kFlat[i];
    } else {
      FillValues(rng, source.data(), rng.Range(1, 2));
    }
    portable(source.data(), want.data());
    kernel(source.data(), got.data());
    ASSERT_TRUE(SameBlock(want.data(), got.data())) << checker::Context(name) << " case " << i;
    // In place gives the same.
    kernel(source.data(), source.data());
    ASSERT_TRUE(SameBlock(want.data(), source.data())) << checker::Context(name) << " in place, case " << i;
  }
}

// The bounded transform: the same answer as the portable twin on every
// input (row butterflies wrap alike in both), and where both transform, the
// portable forward transform itself, in place too. Limits range from none
// met (-1) to the widest (32766) so that both roads are taken, with small
// residuals (the blocks the quantiser asks about) among the sources; and
// rows 0 and 1 beyond their sums' limits, left to their outputs' limits.
void CheckBoundedForward(const std::string& name, Rng& rng, BoundedTransformFn* kernel,
                         BoundedTransformFn* portable) {
  int within = 0;
  int beyond = 0;
  int byOutputs = 0;  // within by rows 0 and 1's outputs
  for (int i = 0; i < checker::kRandomCases + 8; ++i) {
    TailBlock source, want, got, forward;
    // Sources: the flat blocks, then residuals of a few units, codec
    // residuals and pixels, the whole 16-bit range and its extremes.
    const int kind = i < 8 ? -1 : rng.Range(0, 4);
    if (kind < 0) {
      static const int16_t kFlat[8] = {0, 128, 255, -255, 1, -1, 254, -254};
      for (int k = 0; k < 64; ++k) source[k] = kFlat[i];
    } else if (kind == 4) {
      const int spread = rng.Range(1, 6);
      for (int k = 0; k < 64; ++k) source[k] = static_cast<int16_t>(rng.Range(-spread, spread));
    } else {
      FillValues(rng, source.data(), kind);
    }
    alignas(16) int16_t limits[kBoundedTransformLimits];
    const int limitKind = rng.Range(0, 4);
    for (int k = 0; k < kBoundedTransformLimits; ++k) {
      int16_t& limit = limits[k];
      switch (limitKind) {
        case 0: limit = static_cast<int16_t>(rng.Range(-1, 32766)); break;
        case 1: limit = static_cast<int16_t>(rng.Range(0, 3000)); break;
        case 2: limit = 32766; break;
        case 3: limit = static_cast<int16_t>(rng.Range(-1, 0)); break;
        default:
          // Rows 0 and 1's sums never within: only their outputs, against
          // limits about their size for small residuals, can settle.
          if (k == 0 || k == 1 || k == 8 || k == 9) {
            limit = -1;
          } else {
            limit = static_cast<int16_t>(k < 16 ? 32766 : rng.Range(0, 40));
          }
          break;
      }
    }
    const int expected = portable(source.data(), want.data(), limits);
    const int result = kernel(source.data(), got.data(), limits);
    ASSERT_EQ(expected, result) << checker::Context(name) << " case " << i;
    // Only the transform's codec inputs promise the same coefficients.
    const bool codecInput = kind != 0 && kind != 3;
    if (result != 0) {
      ++within;
      byOutputs += limitKind == 4;
      const TailBlock untouched;
      ASSERT_TRUE(SameBlock(untouched.data(), got.data())) << checker::Context(name) << " wrote, case " << i;
      ASSERT_TRUE(SameBlock(untouched.data(), want.data())) << checker::Context(name) << " twin wrote, case " << i;
    } else {
      ++beyond;
      C_IEEE_FDCT(source.data(), forward.data());
      ASSERT_TRUE(SameBlock(forward.data(), want.data())) << checker::Context(name) << " twin, case " << i;
      if (codecInput) {
        ASSERT_TRUE(SameBlock(want.data(), got.data())) << checker::Context(name) << " case " << i;
      }
    }
    if (codecInput) {
      ASSERT_EQ(result, kernel(source.data(), source.data(), limits)) << checker::Context(name) << " in place";
      if (result == 0) {
        ASSERT_TRUE(SameBlock(forward.data(), source.data())) << checker::Context(name) << " in place";
      }
    }
  }
  EXPECT_GT(within, checker::kRandomCases / 10) << checker::Context(name);
  EXPECT_GT(beyond, checker::kRandomCases / 10) << checker::Context(name);
  EXPECT_GT(byOutputs, checker::kRandomCases / 100) << checker::Context(name);
}

// A family of quantiser steps as the dequantiser picks it.
struct QuantFamily {
  const char* name;
  int chroma;
  int intra;
  const uint16_t (&step)[kQuantLevels][64];
  const uint16_t (&reciprocal)[kQuantLevels][64];
};
const QuantFamily kQuantFamilies[] = {{"inter", 0, 0, IQM, IDQM}, {"luma intra", 0, 1, LQM, LDQM},
                                      {"chroma intra", 1, 1, CQM, CDQM}};

// The residual whose samples are all +-255 (+ where the sample's bit of
// mask is set), transformed, quantised at one level of one family and
// dequantised as the reconstruction does (all 64 scan positions, DC
// divisor 8). Such extreme residuals give coefficients whose column sums
// pass 16 bits on their way to samples back in range.
void SignPatternCoefficients(uint64_t mask, const QuantFamily& family, int level, int16_t* coefficients) {
  alignas(16) int16_t samples[64], forward[64], levels[64];
  for (int k = 0; k < 64; ++k) samples[k] = static_cast<int16_t>(((mask >> k) & 1) != 0 ? 255 : -255);
  C_IEEE_FDCT(samples, forward);
  C_QuantData(forward, levels, family.step[level], family.reciprocal[level], nullptr, nullptr);
  int16_t dcSteps[64] = {8};
  _CodecInstanceStruct instance{};
  instance.quantInter = instance.quantIntraLuma = instance.quantIntraChroma = dcSteps;
  levels[0] = DivDC(forward[0], dcSteps[0]);
  DequantizeBlockF(&instance, 64, levels, coefficients, level, family.chroma, family.intra);
}

// The sign-pattern blocks at every level of every family: first a mask
// whose block at inter level 14 (the level with the intra weights) sums
// past 16 bits in the column pass, then random masks. keepShort clears
// what lies beyond the sparse inverse's ten positions.
void CheckSignPatterns(const std::string& name, Rng& rng, TransformFn* kernel, TransformFn* portable,
                       bool keepShort) {
  constexpr int kMasks = 1500;
  for (int i = 0; i < kMasks; ++i) {
    const uint64_t mask = i == 0 ? 0x05988dcc0d6b66caull : rng.Next();
    for (const QuantFamily& family : kQuantFamilies) {
      for (int level = 0; level < kQuantLevels; ++level) {
        TailBlock source, want, got;
        SignPatternCoefficients(mask, family, level, source.data());
        if (keepShort) {
          for (int k = 0; k < 64; ++k) {
            if (k / 8 + k % 8 > 3) source[k] = 0;
          }
        }
        portable(source.data(), want.data());
        kernel(source.data(), got.data());
        ASSERT_TRUE(SameBlock(want.data(), got.data()))
            << checker::Context(name) << " mask " << std::hex << mask << std::dec << ", " << family.name << " level "
            << level;
      }
    }
  }
}

void CheckInverse(const std::string& name, Rng& rng, TransformFn* kernel, TransformFn* portable) {
  for (int i = 0; i < checker::kRandomCases; ++i) {
    TailBlock source, copy, want, got;
    CodecCoefficients(rng, source.data());
    // Every other block with its rows from a random one on cleared, as a
    // block of a few scan positions leaves them (a kernel may pass over
    // zero rows).
    if (i % 2 == 1) {
      for (int k = 8 * rng.Range(0, 7); k < 64; ++k) source[k] = 0;
    }
    std::memcpy(copy.data(), source.data(), 128);
    portable(source.data(), want.data());
    kernel(source.data(), got.data());
    ASSERT_TRUE(SameBlock(want.data(), got.data())) << checker::Context(name) << " case " << i;
    ASSERT_TRUE(SameBlock(copy.data(), source.data())) << checker::Context(name) << " changed its source";
  }
  CheckSignPatterns(name, rng, kernel, portable, false);
}

// The sparse inverse is chosen for blocks whose coefficients lie in the
// first ten zig-zag positions (u + v <= 3).
void CheckShortInverse(const std::string& name, Rng& rng, TransformFn* kernel, TransformFn* portable) {
  for (int i = 0; i < checker::kRandomCases; ++i) {
    TailBlock source, want, got;
    CodecCoefficients(rng, source.data());
    for (int k = 0; k < 64; ++k) {
      if (k / 8 + k % 8 > 3) source[k] = 0;
    }
    portable(source.data(), want.data());
    kernel(source.data(), got.data());
    ASSERT_TRUE(SameBlock(want.data(), got.data())) << checker::Context(name) << " case " << i;
  }
  CheckSignPatterns(name, rng, kernel, portable, true);
}

void CheckToBytes(const std::string& name, Rng& rng, Short2ByteFn* kernel, Short2ByteFn* portable) {
  for (int i = 0; i < checker::kRandomCases; ++i) {
    TailBlock source;
    FillValues(rng, source.data(), i < 16 ? 3 : rng.Range(0, 1));
    const int stride = checker::RandomStride(rng, 8);
    const size_t size = static_cast<size_t>(7 * stride + 8);
    checker::TailBuffer want(size), got(size);
    portable(source.data(), want.data(), stride);
    kernel(source.data(), got.data(), stride);
    ASSERT_EQ(-1, checker::FirstDifference(want.data(), got.data(), size)) << checker::Context(name) << " case " << i;
  }
}

TEST(TransformSSE2, InstalledKernelsEqualTheirPortableTwins) {
  checker::RunLadder({KLV_POINTER_CHECK(FDCT, C_IEEE_FDCT, CheckForward),
                      KLV_POINTER_CHECK(FDCT_bounded, C_IEEE_FDCT_bounded, CheckBoundedForward),
                      KLV_POINTER_CHECK(IDCT, C_IEEE_IDCT, CheckInverse),
                      KLV_POINTER_CHECK(IDCT_NoAntiGibbs, C_IEEE_IDCT_NoAntiGibbs, CheckInverse),
                      KLV_POINTER_CHECK(IDCT_short, C_IEEE_IDCT_short, CheckShortInverse),
                      KLV_POINTER_CHECK(SHORT2BYTE, C_SHORT2BYTE, CheckToBytes)},
                     KLV_CPU_SSE2);
}

TEST(TransformSSE2, FlatBlocks) {
  struct Case {
    int16_t sample;
    int16_t dc;
  };
  for (const Case c : {Case{128, 1024}, Case{0, 0}, Case{255, 2040}, Case{-255, -2040}}) {
    alignas(16) int16_t block[64], out[64];
    for (int16_t& v : block) v = c.sample;
    SSE2_IEEE_fdct(block, out);
    EXPECT_EQ(out[0], c.dc) << c.sample;
    for (int i = 1; i < 64; ++i) ASSERT_EQ(out[i], 0) << c.sample << " at " << i;
  }
  // DC 1024 alone gives 128 everywhere, weighted or not.
  alignas(16) int16_t dc[64] = {1024};
  alignas(16) int16_t samples[64];
  for (TransformFn* inverse : {SSE2_IEEE_idct, SSE2_IEEE_IDCT_NoAntiGibbs, SSE2_IEEE_idct_short}) {
    inverse(dc, samples);
    for (int16_t v : samples) ASSERT_EQ(v, 128);
  }
}

// The weighting doubles the coefficient in 16 bits first: 1000 at (0, 1)
// becomes floor(1000 * 32557 / 32768) = 993, while 20000 wraps to -25536
// before it is weighted (the portable transform weights 20000 itself).
TEST(TransformSSE2, WeightingRule) {
  struct Case {
    int16_t coefficient;
    int16_t weighted;
  };
  const int16_t wrapped = static_cast<int16_t>(-25536);
  const Case cases[] = {{1000, 993},
                        {20000, static_cast<int16_t>(std::floor(wrapped * 32557.0 / 65536.0))},
                        {-1, -1}};
  for (const Case& c : cases) {
    alignas(16) int16_t block[64] = {};
    block[0] = 300;
    block[1] = c.coefficient;
    alignas(16) int16_t weighted[64] = {};
    weighted[0] = 300;
    weighted[1] = c.weighted;
    alignas(16) int16_t got[64], want[64];
    SSE2_IEEE_idct(block, got);
    SSE2_IEEE_IDCT_NoAntiGibbs(weighted, want);
    EXPECT_TRUE(SameBlock(want, got)) << c.coefficient;
  }
  EXPECT_LT(static_cast<int16_t>(std::floor(wrapped * 32557.0 / 65536.0)), 0);
}

// The sparse inverse ignores rows 4..7 and equals the full one when they
// are zero.
TEST(TransformSSE2, ShortInverseIgnoresRowsFourToSeven) {
  Rng rng{std::string("SSE2_IEEE_idct_short rows")};
  for (int i = 0; i < 200; ++i) {
    alignas(16) int16_t block[64], full[64], sparse[64], noisy[64];
    CodecCoefficients(rng, block);
    for (int k = 32; k < 64; ++k) block[k] = 0;
    SSE2_IEEE_idct(block, full);
    SSE2_IEEE_idct_short(block, sparse);
    ASSERT_TRUE(SameBlock(full, sparse));
    for (int k = 32; k < 64; ++k) block[k] = static_cast<int16_t>(rng.Next());
    SSE2_IEEE_idct_short(block, noisy);
    ASSERT_TRUE(SameBlock(full, noisy));
  }
}

// The AVX2 inverses give the SSE2 ones' block on any 16-bit input, not only
// on the codec's (the same weighting and row pass; a column pass in 32 bits
// that the SSE2 one matches whether its 16-bit sums saturate or not), and
// in place as well.
TEST(TransformSSE2, Avx2InversesEqualTheSse2OnesOnAnyInput) {
  if (!checker::Has(KLV_CPU_AVX2)) GTEST_SKIP() << "no AVX2 on this processor";
  struct Pair {
    const char* name;
    TransformFn* avx2;
    TransformFn* sse2;
  };
  const Pair pairs[] = {{"IDCT", AVX2_IEEE_idct, SSE2_IEEE_idct},
                        {"IDCT_short", AVX2_IEEE_idct_short, SSE2_IEEE_idct_short},
                        {"IDCT_NoAntiGibbs", AVX2_IEEE_IDCT_NoAntiGibbs, SSE2_IEEE_IDCT_NoAntiGibbs}};
  Rng rng{std::string("AVX2 inverse any input")};
  for (const Pair& p : pairs) {
    for (int i = 0; i < checker::kRandomCases; ++i) {
      TailBlock source, want, got;
      // Whole 16-bit range, codec coefficients, or one extreme everywhere.
      const int kind = rng.Range(0, 2);
      if (kind == 0) {
        for (int k = 0; k < 64; ++k) source[k] = static_cast<int16_t>(rng.Next());
      } else if (kind == 1) {
        CodecCoefficients(rng, source.data());
      } else {
        const int16_t extreme = rng.Range(0, 1) == 0 ? INT16_MIN : INT16_MAX;
        for (int k = 0; k < 64; ++k) source[k] = extreme;
      }
      p.sse2(source.data(), want.data());
      p.avx2(source.data(), got.data());
      ASSERT_TRUE(SameBlock(want.data(), got.data())) << p.name << " case " << i;
      p.avx2(source.data(), source.data());
      ASSERT_TRUE(SameBlock(want.data(), source.data())) << p.name << " in place, case " << i;
    }
  }
}

TEST(TransformSSE2, ToBytesWritesEightBytesPerRow) {
  alignas(16) int16_t samples[64];
  for (int i = 0; i < 64; ++i) samples[i] = static_cast<int16_t>(i * 9 - 100);
  uint8_t plane[8 * 40];
  std::memset(plane, checker::kGuard, sizeof plane);
  SSE2_SHORT2BYTE(samples, plane, 40);
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 40; ++c) {
      const int v = samples[8 * r + c % 8];
      const int want = c < 8 ? (v < 0 ? 0 : v > 255 ? 255 : v) : checker::kGuard;
      ASSERT_EQ(plane[r * 40 + c], want) << r << "," << c;
    }
  }
}

// ---------------------------------------------------------------------------
// Outside oracles: FFmpeg's DCTs through the public AVDCT interface.
// ---------------------------------------------------------------------------

struct FfmpegDct {
  explicit FfmpegDct(const char* option, const char* algorithm) : dct(avcodec_dct_alloc()) {
    if (dct == nullptr) return;
    ok = av_opt_set(dct, option, algorithm, 0) >= 0 && av_opt_set_int(dct, "bits_per_sample", 8, 0) >= 0 &&
         avcodec_dct_init(dct) >= 0;
  }
  ~FfmpegDct() { av_free(dct); }
  AVDCT* dct;
  bool ok = false;
};

// The inverse without weighting equals FFmpeg's "xvid" inverse (same AP-922
// arithmetic) bit for bit on the transforms of random blocks.
TEST(TransformSSE2, InverseEqualsFfmpegXvidIdct) {
  FfmpegDct xvid("idct", "xvid");
  ASSERT_TRUE(xvid.ok && xvid.dct->idct != nullptr);
  Rng rng{std::string("SSE2_IEEE_IDCT_NoAntiGibbs ffmpeg")};
  for (int i = 0; i < checker::kRandomCases; ++i) {
    alignas(16) int16_t coefficients[64], ours[64], theirs[64];
    CodecCoefficients(rng, coefficients);
    for (int k = 0; k < 64; ++k) theirs[xvid.dct->idct_permutation[k]] = coefficients[k];
    xvid.dct->idct(theirs);
    SSE2_IEEE_IDCT_NoAntiGibbs(coefficients, ours);
    ASSERT_TRUE(SameBlock(ours, theirs)) << "case " << i;
  }
}

// The forward transform equals FFmpeg's "mmx" forward DCT (eight times our
// scale) rounded: (ff + 4) >> 3, or one less on an exact half.
TEST(TransformSSE2, ForwardEqualsFfmpegMmxFdctRounded) {
  FfmpegDct mmx("dct", "mmx");
  ASSERT_TRUE(mmx.ok && mmx.dct->fdct != nullptr);
  Rng rng{std::string("SSE2_IEEE_fdct ffmpeg")};
  for (int i = 0; i < checker::kRandomCases; ++i) {
    alignas(16) int16_t samples[64], ours[64], theirs[64];
    FillValues(rng, samples, rng.Range(1, 2));
    std::memcpy(theirs, samples, sizeof samples);
    mmx.dct->fdct(theirs);
    SSE2_IEEE_fdct(samples, ours);
    for (int k = 0; k < 64; ++k) {
      const int ff = theirs[k];
      const int rounded = (ff + 4) >> 3;
      const bool half = ((ff % 8) + 8) % 8 == 4;
      ASSERT_TRUE(ours[k] == rounded || (half && ours[k] == rounded - 1))
          << "case " << i << " coefficient " << k << ": ours " << ours[k] << ", ffmpeg " << ff;
    }
  }
}

// Every forward coefficient lies within one unit of the orthonormal DCT-II.
TEST(TransformSSE2, ForwardIsWithinOneOfTheExactTransform) {
  Rng rng{std::string("SSE2_IEEE_fdct exact")};
  for (int i = 0; i < 2000; ++i) {
    alignas(16) int16_t samples[64], ours[64];
    FillValues(rng, samples, rng.Range(1, 2));
    SSE2_IEEE_fdct(samples, ours);
    for (int v = 0; v < 8; ++v) {
      for (int u = 0; u < 8; ++u) {
        double sum = 0;
        for (int y = 0; y < 8; ++y) {
          for (int x = 0; x < 8; ++x) {
            sum += samples[8 * y + x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
          }
        }
        const double exact = 0.25 * (u == 0 ? M_SQRT1_2 : 1) * (v == 0 ? M_SQRT1_2 : 1) * sum;
        ASSERT_LE(std::fabs(ours[8 * v + u] - exact), 1.0) << "case " << i << " (" << u << "," << v << ")";
      }
    }
  }
}

}  // namespace
