// Checker of the block-transfer family's vector kernels against their
// portable twins through the installed pointers at each rung of the
// ladder (SSE alone changes only the two 16-wide fetches), and the
// examples of their rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "block_checks.h"
#include "codec/perceptual.h"
#include "motion/block_transfer_kernels.h"
#include "simd/block_transfer_avx2.h"
#include "simd/block_transfer_sse.h"
#include "simd/block_transfer_sse2.h"

namespace {

using checker::FillValues;
using checker::Rng;
using checker::TailBlock;
using checker::TailBuffer;

// Random or extreme plane content for rows 0..rows-1, columns 0..width-1
// around origin (extreme patterns 0..3, -1 random).
void FillPlane(Rng& rng, uint8_t* origin, int stride, int rows, int width, int pattern, int firstRow = 0,
               int firstColumn = 0) {
  for (int r = firstRow; r < rows; ++r) {
    for (int c = firstColumn; c < width; ++c) {
      origin[r * stride + c] = pattern < 0 ? rng.Byte() : checker::ExtremeSample(pattern, r, c);
    }
  }
}

// Coefficient kernels with one output block and up to two inputs; output
// blocks start as guard values and are compared whole.
template <typename Fn>
void CheckCoefficients(const std::string& name, Rng& rng, Fn* kernel, Fn* portable) {
  for (int i = 0; i < checker::kRandomCases + 40; ++i) {
    const int kind = i < 40 ? 3 : rng.Range(0, 2);
    TailBlock a, b, a2, b2, want, got;
    FillValues(rng, a.data(), kind);
    FillValues(rng, b.data(), kind);
    std::memcpy(a2.data(), a.data(), 128);
    std::memcpy(b2.data(), b.data(), 128);
    if constexpr (std::is_same_v<Fn, LineDiffFn>) {
      portable(want.data(), a.data(), b.data());
      kernel(got.data(), a.data(), b.data());
    } else if constexpr (std::is_same_v<Fn, Copy64ShortFn>) {
      portable(want.data(), a.data());
      kernel(got.data(), a.data());
    } else if constexpr (std::is_same_v<Fn, Clear64ShortFn>) {
      std::memcpy(want.data(), a.data(), 128);
      std::memcpy(got.data(), a.data(), 128);
      portable(want.data());
      kernel(got.data());
    } else {
      static_assert(std::is_same_v<Fn, MakeProgressiveFn>);
      portable(a.data(), b.data());
      kernel(a2.data(), b2.data());
      ASSERT_EQ(0, std::memcmp(a.data(), a2.data(), 128)) << checker::Context(name) << " case " << i;
      ASSERT_EQ(0, std::memcmp(b.data(), b2.data(), 128)) << checker::Context(name) << " case " << i;
    }
    ASSERT_EQ(0, std::memcmp(want.data(), got.data(), 128)) << checker::Context(name) << " case " << i;
  }
}

// Plane-to-block fetches (Get8x8toShort and the 16-wide fetches).
template <typename Out, int Width, int Rows, typename Fn>
void CheckFetch(const std::string& name, Rng& rng, Fn* kernel, Fn* portable) {
  for (int i = 0; i < checker::kRandomCases + 16; ++i) {
    const int stride = i < 16 ? (i & 1 ? 2048 : Width) : checker::RandomStride(rng, 16);
    const int pattern = i < 16 ? (i >> 1) % checker::kExtremePatterns : -1;
    TailBuffer plane(static_cast<size_t>((Rows - 1) * stride + Width));
    FillPlane(rng, plane.data(), stride, Rows, Width, pattern);
    TailBuffer want(Width * Rows * sizeof(Out)), got(Width * Rows * sizeof(Out));
    portable(plane.data(), reinterpret_cast<Out*>(want.data()), stride);
    kernel(plane.data(), reinterpret_cast<Out*>(got.data()), stride);
    ASSERT_EQ(-1, checker::FirstDifference(want.data(), got.data(), want.size()))
        << checker::Context(name) << " case " << i << " stride " << stride;
  }
}

void CheckResidual(const std::string& name, Rng& rng, Get8x8ResidualFn* kernel, Get8x8ResidualFn* portable) {
  for (int i = 0; i < checker::kRandomCases + 16; ++i) {
    const int stride = i < 16 ? (i & 1 ? 2048 : 8) : checker::RandomStride(rng, 8);
    TailBuffer plane(static_cast<size_t>(7 * stride + 8));
    FillPlane(rng, plane.data(), stride, 8, 8, i < 16 ? (i >> 1) % 4 : -1);
    TailBlock in, want, got;
    FillValues(rng, in.data(), i < 16 ? 3 : rng.Range(0, 2));
    portable(in.data(), plane.data(), want.data(), stride);
    kernel(in.data(), plane.data(), got.data(), stride);
    ASSERT_EQ(0, std::memcmp(want.data(), got.data(), 128)) << checker::Context(name) << " case " << i;
  }
}

// The fetch with its variance statistic: the block and the value equal the
// twin's, and the value equals the perceptual family's statistic of the
// fetched block (an independent formula in 64 bits).
void CheckFetchVariance(const std::string& name, Rng& rng, Get8x8toShortVarianceFn* kernel,
                        Get8x8toShortVarianceFn* portable) {
  for (int i = 0; i < checker::kRandomCases + 16; ++i) {
    const int stride = i < 16 ? (i & 1 ? 2048 : 8) : checker::RandomStride(rng, 8);
    TailBuffer plane(static_cast<size_t>(7 * stride + 8));
    FillPlane(rng, plane.data(), stride, 8, 8, i < 16 ? (i >> 1) % checker::kExtremePatterns : -1);
    if (i % 5 == 4) {
      // Two-level blocks reach the statistic's largest values.
      for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) plane.data()[r * stride + c] = (rng.Byte() & 1) != 0 ? 255 : 0;
      }
    }
    TailBlock want, got;
    const int wantValue = portable(plane.data(), want.data(), stride);
    const int gotValue = kernel(plane.data(), got.data(), stride);
    ASSERT_EQ(0, std::memcmp(want.data(), got.data(), 128)) << checker::Context(name) << " case " << i;
    ASSERT_EQ(wantValue, gotValue) << checker::Context(name) << " case " << i;
    ASSERT_EQ(wantValue, C_GetVariance(want.data())) << checker::Context(name) << " case " << i;
  }
}

// The residual of two plane blocks with its sum of squares; the block also
// equals the residual formed from the fetched source and the value the
// perceptual family's statistic of it.
void CheckResidualMSE(const std::string& name, Rng& rng, Get8x8ResidualMSEFn* kernel, Get8x8ResidualMSEFn* portable) {
  for (int i = 0; i < checker::kRandomCases + 32; ++i) {
    const int stride = i < 32 ? (i & 1 ? 2048 : 8) : checker::RandomStride(rng, 8);
    TailBuffer source(static_cast<size_t>(7 * stride + 8)), prediction(static_cast<size_t>(7 * stride + 8));
    FillPlane(rng, source.data(), stride, 8, 8, i < 32 ? (i >> 1) % 4 : -1);
    FillPlane(rng, prediction.data(), stride, 8, 8, i < 32 ? (i >> 3) % 4 : -1);
    TailBlock want, got, fetched, residual;
    const int wantValue = portable(source.data(), prediction.data(), want.data(), stride);
    const int gotValue = kernel(source.data(), prediction.data(), got.data(), stride);
    ASSERT_EQ(0, std::memcmp(want.data(), got.data(), 128)) << checker::Context(name) << " case " << i;
    ASSERT_EQ(wantValue, gotValue) << checker::Context(name) << " case " << i;
    C_Get8x8toShort(source.data(), fetched.data(), stride);
    C_Get8x8Residual(fetched.data(), prediction.data(), residual.data(), stride);
    ASSERT_EQ(0, std::memcmp(want.data(), residual.data(), 128)) << checker::Context(name) << " case " << i;
    ASSERT_EQ(wantValue, C_GetMSE64(want.data())) << checker::Context(name) << " case " << i;
  }
}

// The residual, its energy and the source's variance statistic in one pass
// equal the two kernels that form them apart.
void CheckResidualVariance(const std::string& name, Rng& rng, Get8x8ResidualVarianceFn* kernel,
                           Get8x8ResidualVarianceFn* portable) {
  for (int i = 0; i < checker::kRandomCases + 32; ++i) {
    const int stride = i < 32 ? (i & 1 ? 2048 : 8) : checker::RandomStride(rng, 8);
    TailBuffer source(static_cast<size_t>(7 * stride + 8)), prediction(static_cast<size_t>(7 * stride + 8));
    FillPlane(rng, source.data(), stride, 8, 8, i < 32 ? (i >> 1) % 4 : -1);
    FillPlane(rng, prediction.data(), stride, 8, 8, i < 32 ? (i >> 3) % 4 : -1);
    TailBlock want, got, apart, fetched;
    int wantEnergy = -1, gotEnergy = -2;
    const int wantValue = portable(source.data(), prediction.data(), want.data(), stride, &wantEnergy);
    const int gotValue = kernel(source.data(), prediction.data(), got.data(), stride, &gotEnergy);
    ASSERT_EQ(0, std::memcmp(want.data(), got.data(), 128)) << checker::Context(name) << " case " << i;
    ASSERT_EQ(wantValue, gotValue) << checker::Context(name) << " case " << i;
    ASSERT_EQ(wantEnergy, gotEnergy) << checker::Context(name) << " case " << i;
    ASSERT_EQ(wantEnergy, C_Get8x8ResidualMSE(source.data(), prediction.data(), apart.data(), stride))
        << checker::Context(name) << " case " << i;
    ASSERT_EQ(0, std::memcmp(want.data(), apart.data(), 128)) << checker::Context(name) << " case " << i;
    ASSERT_EQ(wantValue, C_Get8x8toShortVariance(source.data(), fetched.data(), stride))
        << checker::Context(name) << " case " << i;
  }
}

// Two side-by-side blocks at once: residuals, energies and activities as
// the portable pair gives them, on odd and large strides and on extreme
// planes (all 0 and all 255 against each other: the largest energy and
// activity), every residual value written and nothing past the 128.
void CheckResidualVariancePair(const std::string& name, Rng& rng, Get16x8ResidualVarianceFn* kernel,
                               Get16x8ResidualVarianceFn* portable) {
  for (int i = 0; i < checker::kRandomCases + 32; ++i) {
    const int stride = i < 32 ? (i & 1 ? 2048 : 16) : 15 + checker::RandomStride(rng, 1);
    TailBuffer source(static_cast<size_t>(7 * stride + 16)), prediction(static_cast<size_t>(7 * stride + 16));
    FillPlane(rng, source.data(), stride, 8, 16, i < 32 ? (i >> 1) % 4 : -1);
    FillPlane(rng, prediction.data(), stride, 8, 16, i < 32 ? (i >> 3) % 4 : -1);
    int16_t want[136], got[136];
    std::fill(want, want + 136, static_cast<int16_t>(0x5A5A));
    std::fill(got, got + 136, static_cast<int16_t>(0x5A5A));
    int wantEnergies[2] = {-1, -1}, gotEnergies[2] = {-2, -2};
    int wantActivities[2] = {-1, -1}, gotActivities[2] = {-2, -2};
    portable(source.data(), prediction.data(), want, stride, wantEnergies, wantActivities);
    kernel(source.data(), prediction.data(), got, stride, gotEnergies, gotActivities);
    ASSERT_EQ(0, std::memcmp(want, got, sizeof(want))) << checker::Context(name) << " case " << i;
    for (int b = 0; b < 2; ++b) {
      ASSERT_EQ(wantEnergies[b], gotEnergies[b]) << checker::Context(name) << " case " << i << " block " << b;
      ASSERT_EQ(wantActivities[b], gotActivities[b]) << checker::Context(name) << " case " << i << " block " << b;
    }
  }
}

// A 16x16 area's four blocks at once must give what two calls of the
// portable 16x8 kernel, on the upper and the lower eight rows, give (the
// road the block analysis took before): residuals into two buffers apart
// (in the encoder they are block rows apart), every residual written and
// nothing past each half's 128, on odd and large strides and on extreme
// halves (all 0 and all 255, and the checkerboards, against each other,
// the upper half's pattern differing from the lower's).
void CheckResidualVarianceQuad(const std::string& name, Rng& rng, Get16x16ResidualVarianceFn* kernel,
                               Get16x16ResidualVarianceFn* portable) {
  constexpr int kExtremeCases = 2 * checker::kExtremePatterns * checker::kExtremePatterns;
  for (int i = 0; i < checker::kRandomCases + kExtremeCases; ++i) {
    const bool extreme = i < kExtremeCases;
    const int stride = extreme ? (i & 1 ? 2048 : 16) : 15 + checker::RandomStride(rng, 1);
    const size_t size = static_cast<size_t>(15 * stride + 16);
    TailBuffer source(size), prediction(size);
    // Extreme cases: source pattern (i / 2) % 4 over prediction pattern
    // (i / 8) % 4 in the upper half, the reverse in the lower.
    const int upperSource = extreme ? (i >> 1) % 4 : -1, upperPrediction = extreme ? (i >> 3) % 4 : -1;
    FillPlane(rng, source.data(), stride, 8, 16, upperSource);
    FillPlane(rng, prediction.data(), stride, 8, 16, upperPrediction);
    FillPlane(rng, source.data() + 8 * static_cast<std::ptrdiff_t>(stride), stride, 8, 16, upperPrediction);
    FillPlane(rng, prediction.data() + 8 * static_cast<std::ptrdiff_t>(stride), stride, 8, 16, upperSource);
    int16_t want[2][136], got[2][136], portableGot[2][136];
    for (auto* halves : {want, got, portableGot}) {
      for (int h = 0; h < 2; ++h) std::fill(halves[h], halves[h] + 136, static_cast<int16_t>(0x5A5A));
    }
    int wantEnergies[4], wantActivities[4];
    int gotEnergies[4] = {-2, -2, -2, -2}, gotActivities[4] = {-2, -2, -2, -2};
    int portableEnergies[4] = {-3, -3, -3, -3}, portableActivities[4] = {-3, -3, -3, -3};
    for (int h = 0; h < 2; ++h) {
      const std::ptrdiff_t offset = 8 * h * static_cast<std::ptrdiff_t>(stride);
      C_Get16x8ResidualVariance(source.data() + offset, prediction.data() + offset, want[h], stride,
                                wantEnergies + 2 * h, wantActivities + 2 * h);
    }
    portable(source.data(), prediction.data(), portableGot[0], portableGot[1], stride, portableEnergies,
             portableActivities);
    kernel(source.data(), prediction.data(), got[0], got[1], stride, gotEnergies, gotActivities);
    ASSERT_EQ(0, std::memcmp(want, portableGot, sizeof(want))) << checker::Context(name) << " case " << i;
    ASSERT_EQ(0, std::memcmp(want, got, sizeof(want))) << checker::Context(name) << " case " << i;
    for (int b = 0; b < 4; ++b) {
      ASSERT_EQ(wantEnergies[b], portableEnergies[b]) << checker::Context(name) << " case " << i << " block " << b;
      ASSERT_EQ(wantActivities[b], portableActivities[b])
          << checker::Context(name) << " case " << i << " block " << b;
      ASSERT_EQ(wantEnergies[b], gotEnergies[b]) << checker::Context(name) << " case " << i << " block " << b;
      ASSERT_EQ(wantActivities[b], gotActivities[b]) << checker::Context(name) << " case " << i << " block " << b;
    }
  }
}

// The two field energies on any 16-bit blocks (extreme ones pass 2^31 and
// saturate); each also equals the perceptual statistic of its difference
// block.
void CheckFieldEnergies(const std::string& name, Rng& rng, FieldLineEnergiesFn* kernel,
                        FieldLineEnergiesFn* portable) {
  // Lines of one value and of 0 that put every difference at v: on one
  // line only, on the field pairs alone (lines 0, 1, 4, 5 at v) and on the
  // frame pairs alone (even lines at v). Around 5792 a pair of squared
  // differences crosses 2^26 and with every pair just below it the field
  // sum of both blocks is just below 2^31; the extremes wrap their
  // differences.
  for (const int v : {1, 5792, 5793, -5792, -5793, 8192, 23170, 32767, -32768}) {
    for (int pattern = 0; pattern < 3; ++pattern) {
      TailBlock a, b;
      for (int r = 0; r < 8; ++r) {
        const bool on = pattern == 0 ? r == 0 : pattern == 1 ? (r / 2) % 2 == 0 : r % 2 == 0;
        for (int x = 0; x < 8; ++x) a[8 * r + x] = b[8 * r + x] = static_cast<int16_t>(on ? v : 0);
      }
      int wantProgressive = -1, wantInterlaced = -1, gotProgressive = -2, gotInterlaced = -2;
      portable(a.data(), b.data(), &wantProgressive, &wantInterlaced);
      kernel(a.data(), b.data(), &gotProgressive, &gotInterlaced);
      ASSERT_EQ(wantProgressive, gotProgressive) << checker::Context(name) << " v " << v << " pattern " << pattern;
      ASSERT_EQ(wantInterlaced, gotInterlaced) << checker::Context(name) << " v " << v << " pattern " << pattern;
    }
  }
  for (int i = 0; i < checker::kRandomCases + 40; ++i) {
    const int kind = i < 40 ? 3 : rng.Range(0, 3);
    TailBlock a, b, difference;
    FillValues(rng, a.data(), kind);
    FillValues(rng, b.data(), kind);
    int wantProgressive = -1, wantInterlaced = -1, gotProgressive = -2, gotInterlaced = -2;
    portable(a.data(), b.data(), &wantProgressive, &wantInterlaced);
    kernel(a.data(), b.data(), &gotProgressive, &gotInterlaced);
    ASSERT_EQ(wantProgressive, gotProgressive) << checker::Context(name) << " case " << i;
    ASSERT_EQ(wantInterlaced, gotInterlaced) << checker::Context(name) << " case " << i;
    C_ProgressiveDiff(difference.data(), a.data(), b.data());
    ASSERT_EQ(wantProgressive, C_GetMSE64(difference.data())) << checker::Context(name) << " case " << i;
    C_InterlaceDiff(difference.data(), a.data(), b.data());
    ASSERT_EQ(wantInterlaced, C_GetMSE64(difference.data())) << checker::Context(name) << " case " << i;
  }
}

void CheckAddResidual(const std::string& name, Rng& rng, Add8x8ResidualFn* kernel, Add8x8ResidualFn* portable) {
  for (int i = 0; i < checker::kRandomCases + 16; ++i) {
    const int stride = i < 16 ? (i & 1 ? 2048 : 8) : checker::RandomStride(rng, 8);
    const size_t size = static_cast<size_t>(7 * stride + 8);
    TailBuffer want(size), got(size);
    FillPlane(rng, want.data(), stride, 8, 8, i < 16 ? (i >> 1) % 4 : -1);
    std::memcpy(got.data(), want.data(), size);
    TailBlock residual;
    // Every range: the full 16-bit one (sums far outside 0..255 clamp).
    FillValues(rng, residual.data(), i < 16 ? 3 : rng.Range(0, 1));
    portable(want.data(), residual.data(), stride);
    kernel(got.data(), residual.data(), stride);
    ASSERT_EQ(-1, checker::FirstDifference(want.data(), got.data(), size)) << checker::Context(name) << " case " << i;
  }
}

void CheckBlockInter(const std::string& name, Rng& rng, Block8x8InterFn* kernel, Block8x8InterFn* portable) {
  for (int i = 0; i < checker::kRandomCases + 16; ++i) {
    const int stride = i < 16 ? (i & 1 ? 2048 : 8) : checker::RandomStride(rng, 8);
    TailBuffer a(64, 0), b(64, 0);
    FillPlane(rng, a.data(), 8, 8, 8, i < 16 ? (i >> 1) % 4 : -1);
    FillPlane(rng, b.data(), 8, 8, 8, i < 16 ? 3 - (i >> 1) % 4 : -1);
    const size_t size = static_cast<size_t>(7 * stride + 8);
    TailBuffer want(size), got(size);
    portable(want.data(), a.data(), b.data(), stride);
    kernel(got.data(), a.data(), b.data(), stride);
    ASSERT_EQ(-1, checker::FirstDifference(want.data(), got.data(), size)) << checker::Context(name) << " case " << i;
  }
}

void CheckTenByTen(const std::string& name, Rng& rng, BlockGetOutFirstFn* kernel, BlockGetOutFirstFn* portable) {
  for (int i = 0; i < checker::kRandomCases + 16; ++i) {
    const int stride = i < 16 ? (i & 1 ? 2048 : 10) : 10 + rng.Range(0, 2038);
    // The plane owns rows and columns -1..8 of the block exactly.
    const int misalign = rng.Range(0, 15);
    TailBuffer plane(static_cast<size_t>(misalign + 9 * stride + 10));
    uint8_t* origin = plane.data() + misalign + stride + 1;
    FillPlane(rng, origin, stride, 9, 9, i < 16 ? (i >> 1) % 4 : -1, -1, -1);
    TailBuffer want(100), got(100);
    portable(want.data(), origin, stride);
    kernel(got.data(), origin, stride);
    ASSERT_EQ(-1, checker::FirstDifference(want.data(), got.data(), 100)) << checker::Context(name) << " case " << i;
  }
}

void CheckCopyPixels(const std::string& name, Rng& rng, CopyPixelsFn* kernel, CopyPixelsFn* portable) {
  for (int i = 0; i < checker::kRandomCases; ++i) {
    const int count = i < 300 ? i : rng.Range(0, 4096);
    const int sourceOffset = rng.Range(0, 1) ? 0 : rng.Range(0, 15);
    const int destinationOffset = rng.Range(0, 1) ? 0 : rng.Range(0, 15);
    // Both buffers end where the copy ends (sizes rounded to keep the
    // starts 16-byte aligned when the offset is 0).
    TailBuffer source(static_cast<size_t>(sourceOffset + count + 1));
    for (size_t k = 0; k < source.size(); ++k) source.data()[k] = rng.Byte();
    TailBuffer want(static_cast<size_t>(destinationOffset + count + 1)), got(want.size());
    portable(want.data() + destinationOffset, source.data() + sourceOffset, count);
    kernel(got.data() + destinationOffset, source.data() + sourceOffset, count);
    ASSERT_EQ(-1, checker::FirstDifference(want.data(), got.data(), want.size()))
        << checker::Context(name) << " count " << count;
  }
}

template <typename Fn>
void Fetch8x8toShort(const std::string& n, Rng& r, Fn* k, Fn* p) { CheckFetch<int16_t, 8, 8>(n, r, k, p); }
template <typename Fn>
void Fetch16x16(const std::string& n, Rng& r, Fn* k, Fn* p) { CheckFetch<uint8_t, 16, 16>(n, r, k, p); }
template <typename Fn>
void Fetch16x8(const std::string& n, Rng& r, Fn* k, Fn* p) { CheckFetch<uint8_t, 16, 8>(n, r, k, p); }

std::vector<checker::PointerCheck> Checks() {
  return {
      KLV_POINTER_CHECK(InterlaceDiff, C_InterlaceDiff, CheckCoefficients),
      KLV_POINTER_CHECK(ProgressiveDiff, C_ProgressiveDiff, CheckCoefficients),
      KLV_POINTER_CHECK(FieldLineEnergies, C_FieldLineEnergies, CheckFieldEnergies),
      KLV_POINTER_CHECK(Get8x8toShort, C_Get8x8toShort, Fetch8x8toShort),
      KLV_POINTER_CHECK(Get8x8Residual, C_Get8x8Residual, CheckResidual),
      KLV_POINTER_CHECK(Get8x8toShortVariance, C_Get8x8toShortVariance, CheckFetchVariance),
      KLV_POINTER_CHECK(Get8x8ResidualMSE, C_Get8x8ResidualMSE, CheckResidualMSE),
      KLV_POINTER_CHECK(Get8x8ResidualVariance, C_Get8x8ResidualVariance, CheckResidualVariance),
      KLV_POINTER_CHECK(Get16x8ResidualVariance, C_Get16x8ResidualVariance, CheckResidualVariancePair),
      KLV_POINTER_CHECK(Get16x16ResidualVariance, C_Get16x16ResidualVariance, CheckResidualVarianceQuad),
      KLV_POINTER_CHECK(Add8x8Residual, C_Add8x8Residual, CheckAddResidual),
      KLV_POINTER_CHECK(Block8x8Inter, C_Block8x8Inter, CheckBlockInter),
  };
}

TEST(BlockTransferSSE2, InstalledKernelsEqualTheirPortableTwins) {
  checker::RunLadder(Checks(), KLV_CPU_SSE2);
}

// Kept out of the vector list (no faster than their twins), still checked.
TEST(BlockTransferSSE2, UninstalledKernelsEqualTheirPortableTwins) {
  if (!checker::Has(KLV_CPU_SSE2)) GTEST_SKIP() << "no SSE2 on this processor";
  checker::Rng copy{std::string("SSE2_Copy64Short")};
  CheckCoefficients("SSE2_Copy64Short", copy, SSE2_Copy64Short, C_Copy64Short);
  checker::Rng clear{std::string("SSE2_Clear64Short")};
  CheckCoefficients("SSE2_Clear64Short", clear, SSE2_Clear64Short, C_Clear64Short);
  checker::Rng pixels{std::string("SSE2_Copy_pixels")};
  CheckCopyPixels("SSE2_Copy_pixels", pixels, SSE2_Copy_pixels, C_Copy_pixels);
  checker::Rng ten{std::string("SSE2_Get10x10Block")};
  CheckTenByTen("SSE2_Get10x10Block", ten, SSE2_Get10x10Block, C_Get10x10Block);
  checker::Rng fetch16{std::string("SSE2_Get16x16Block")};
  Fetch16x16("SSE2_Get16x16Block", fetch16, SSE2_Get16x16Block, C_Get16x16Block);
  checker::Rng fetch8{std::string("SSE2_Get16x8Block")};
  Fetch16x8("SSE2_Get16x8Block", fetch8, SSE2_Get16x8Block, C_Get16x8Block);
  checker::Rng progressive{std::string("SSE2_MakeProgressive")};
  CheckCoefficients("SSE2_MakeProgressive", progressive, SSE2_MakeProgressive, C_MakeProgressive);
}

// The AVX2 kernels called directly (the ladder's "avx2" rung checks them
// through the installed pointers too): the same cases as their SSE2 twins',
// against the portable kernels.
TEST(BlockTransferAVX2, KernelsEqualTheirPortableTwins) {
  if (!checker::Has(KLV_CPU_AVX2)) GTEST_SKIP() << "no AVX2 on this processor";
  Rng quad{std::string("AVX2_Get16x16ResidualVariance")};
  CheckResidualVarianceQuad("AVX2_Get16x16ResidualVariance", quad, AVX2_Get16x16ResidualVariance,
                            C_Get16x16ResidualVariance);
}

// The SSE-only fetches (kept out of the vector list like the SSE2 ones)
// equal the portable ones, whatever this processor reports.
TEST(BlockTransferSSE, FetchesEqualTheirPortableTwins) {
  Rng rng16{std::string("FSSE_Get16x16Block")};
  Fetch16x16("FSSE_Get16x16Block", rng16, FSSE_Get16x16Block, C_Get16x16Block);
  Rng rng8{std::string("FSSE_Get16x8Block")};
  Fetch16x8("FSSE_Get16x8Block", rng8, FSSE_Get16x8Block, C_Get16x8Block);
}

TEST(BlockTransferSSE2, AddResidualClampsEverySum) {
  struct Case {
    int sample;
    int residual;
    int expected;
  };
  const Case cases[] = {{250, 10, 255}, {3, -10, 0}, {100, -600, 0}, {255, 32767, 255}, {0, -32768, 0},
                        {200, 439, 255}, {17, 0, 17}};
  for (const Case& c : cases) {
    uint8_t plane[8 * 8];
    std::memset(plane, c.sample, sizeof plane);
    alignas(16) int16_t residual[64];
    for (int16_t& v : residual) v = static_cast<int16_t>(c.residual);
    SSE2_Add8x8Residual(plane, residual, 8);
    EXPECT_EQ(plane[37], c.expected) << c.sample << " + " << c.residual;
  }
}

TEST(BlockTransferSSE2, WideningAndResidualExamples) {
  uint8_t plane[8 * 8];
  std::memset(plane, 255, sizeof plane);
  alignas(16) int16_t out[64];
  SSE2_Get8x8toShort(plane, out, 8);
  EXPECT_EQ(out[63], 255);
  alignas(16) int16_t in[64];
  for (int16_t& v : in) v = 255;
  SSE2_Get8x8Residual(in, plane, out, 8);
  for (int16_t v : out) ASSERT_EQ(v, 0);
  // A flat block has the statistic 1 (0 rounded, plus one); half 0 and
  // half 255 has (64 * 32 * 65025 - 8160^2 + 2048) / 4096 + 1 = 16257.
  EXPECT_EQ(SSE2_Get8x8toShortVariance(plane, out, 8), 1);
  for (int i = 0; i < 32; ++i) plane[i] = 0;
  EXPECT_EQ(SSE2_Get8x8toShortVariance(plane, out, 8), 16257);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[32], 255);
  // 255 less that plane: 32 differences of 255, 32 of 0; the other way
  // round -255.
  uint8_t full[8 * 8];
  std::memset(full, 255, sizeof full);
  EXPECT_EQ(SSE2_Get8x8ResidualMSE(full, plane, out, 8), 32 * 65025);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(SSE2_Get8x8ResidualMSE(plane, full, out, 8), 32 * 65025);
  EXPECT_EQ(out[0], -255);
  EXPECT_EQ(out[63], 0);
}

// Rows holding their row number (A) and twice it (B): lines two apart
// differ by 2 in A and 4 in B, neighbouring lines by 1 and 2, so the field
// energies are 32 (4 + 16) = 640 and 32 (1 + 4) = 160.
TEST(BlockTransferSSE2, FieldEnergiesExample) {
  alignas(16) int16_t a[64], b[64];
  for (int i = 0; i < 64; ++i) {
    a[i] = static_cast<int16_t>(i / 8);
    b[i] = static_cast<int16_t>(2 * (i / 8));
  }
  int progressive = 0, interlaced = 0;
  SSE2_FieldLineEnergies(a, b, &progressive, &interlaced);
  EXPECT_EQ(progressive, 640);
  EXPECT_EQ(interlaced, 160);
}

// Rows holding their row number: MakeProgressive of A = B gives A = 0, 2,
// 4, 6, 0, 2, 4, 6 and B = 1, 3, 5, 7, 1, 3, 5, 7; InterlaceDiff of A = B
// gives equal row pairs 2k and 2k + 1.
TEST(BlockTransferSSE2, FieldRegroupingExamples) {
  alignas(16) int16_t a[64], b[64], out[64];
  for (int i = 0; i < 64; ++i) a[i] = b[i] = static_cast<int16_t>(i / 8);
  SSE2_MakeProgressive(a, b);
  const int wantA[8] = {0, 2, 4, 6, 0, 2, 4, 6}, wantB[8] = {1, 3, 5, 7, 1, 3, 5, 7};
  for (int r = 0; r < 8; ++r) {
    EXPECT_EQ(a[8 * r + 3], wantA[r]) << r;
    EXPECT_EQ(b[8 * r + 3], wantB[r]) << r;
  }
  for (int i = 0; i < 64; ++i) a[i] = b[i] = static_cast<int16_t>(i * 37 % 101);
  SSE2_InterlaceDiff(out, a, b);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(0, std::memcmp(out + 16 * k, out + 16 * k + 8, 16)) << k;
  SSE2_ProgressiveDiff(out, a, b);
  EXPECT_EQ(0, std::memcmp(out, out + 16, 32));
  EXPECT_EQ(0, std::memcmp(out + 32, out + 48, 32));
}

// The 10x10 neighbourhood starts above-left of the block and ends
// below-right of its last sample.
TEST(BlockTransferSSE2, TenByTenCorners) {
  uint8_t plane[12 * 24];
  for (int i = 0; i < 12 * 24; ++i) plane[i] = static_cast<uint8_t>(i);
  uint8_t out[100];
  const uint8_t* block = plane + 24 * 2 + 3;
  SSE2_Get10x10Block(out, block, 24);
  EXPECT_EQ(out[0], block[-24 - 1]);
  EXPECT_EQ(out[99], block[8 * 24 + 8]);
}

// Unaligned copies of 63, 64 and 65 bytes copy every byte and nothing more.
TEST(BlockTransferSSE2, CopyPixelsCountsExactly) {
  for (int count : {0, 1, 63, 64, 65, 128, 200}) {
    for (int offset : {0, 1, 7}) {
      alignas(16) uint8_t source[272], destination[272];
      for (int i = 0; i < 272; ++i) source[i] = static_cast<uint8_t>(i + 1);
      std::memset(destination, checker::kGuard, sizeof destination);
      SSE2_Copy_pixels(destination + offset, source + offset, count);
      for (int i = 0; i < 272; ++i) {
        const bool inside = i >= offset && i < offset + count;
        ASSERT_EQ(destination[i], inside ? source[i] : checker::kGuard) << count << "/" << offset << " at " << i;
      }
    }
  }
}

}  // namespace
