// Half-sample prediction kernels, their _E forms and the block error
// kernels, checked against a model that works in half-sample coordinates
// (independent of the rounded-up reference pointer the kernels receive).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

#include "motion/block_error_kernels.h"
#include "motion/halfpel_kernels.h"
#include "motion/tight_plane.h"

namespace {

using klv_test::TightPlane;

using PredictKernel = void (*)(const unsigned char*, unsigned char*, int, int);
using ErrorKernel = int (*)(const unsigned char*, const unsigned char*, int, int);

// Entry order of the selection tables: diagonal, vertical, horizontal, copy.
enum Variant { kDiagonal = 0, kVertical = 1, kHorizontal = 2, kCopy = 3 };
bool HalfX(int variant) { return variant == kDiagonal || variant == kHorizontal; }
bool HalfY(int variant) { return variant == kDiagonal || variant == kVertical; }

struct PredictSize {
  const char* name;
  int width, height;
  bool chroma;
  PredictKernel kernel[4];
};
const PredictSize kPredictSizes[] = {
    {"16x16", 16, 16, false,
     {C_GetInter16x16_x_y, C_GetInter16x16_y, C_GetInter16x16_x, C_Copy16x16NA}},
    {"8x8", 8, 8, false, {C_GetInter8x8_x_y, C_GetInter8x8_y, C_GetInter8x8_x, C_Copy8x8NA}},
    {"8x4", 8, 4, false, {C_GetInter8x4_x_y, C_GetInter8x4_y, C_GetInter8x4_x, C_Copy8x4NA}},
    {"4x4", 4, 4, true, {C_GetInter4x4_x_y, C_GetInter4x4_y, C_GetInter4x4_x, C_Copy4x4NA}},
    {"16x8", 16, 8, false, {C_GetInter16x8_x_y, C_GetInter16x8_y, C_GetInter16x8_x, C_Copy16x8NA}},
};

struct ErrorSize {
  const char* name;
  int width, height;
  ErrorKernel kernel[4];
};
const ErrorSize kErrorSizes[] = {
    {"16x16",
     16,
     16,
     {C_GetInter16x16_x_y_E, C_GetInter16x16_y_E, C_GetInter16x16_x_E, C_Copy16x16NA_E}},
    {"16x8",
     16,
     8,
     {C_GetInter16x8_x_y_E, C_GetInter16x8_y_E, C_GetInter16x8_x_E, C_Copy16x8NA_E}},
    {"8x8", 8, 8, {C_GetInter8x8_x_y_E, C_GetInter8x8_y_E, C_GetInter8x8_x_E, C_Copy8x8NA_E}},
};

// Mean of `count` samples whose sum is `sum`. Luma pairs round half up (the
// diagonal is handled by the caller); chroma rounds halves away from 128.
int ChromaMean(int sum, int count) {
  const int offset = sum - 128 * count;
  const int magnitude = (std::abs(offset) * 2 + count) / (2 * count);  // half away from zero
  const int value = 128 + (offset < 0 ? -magnitude : magnitude);
  return value < 0 ? 0 : (value > 255 ? 255 : value);
}

// The model: the prediction of the sample at half-sample position
// (x2, y2) of a plane (both in half-sample units).
int ModelSample(const unsigned char* plane, int stride, int x2, int y2, bool chroma) {
  const int x0 = x2 >> 1, y0 = y2 >> 1;
  const int x1 = x0 + (x2 & 1), y1 = y0 + (y2 & 1);
  auto p = [&](int y, int x) { return static_cast<int>(plane[static_cast<long>(y) * stride + x]); };
  if (chroma) {
    const int count = (1 + (x2 & 1)) * (1 + (y2 & 1));
    int sum = p(y0, x0);
    if (x2 & 1) sum += p(y0, x1);
    if (y2 & 1) sum += p(y1, x0);
    if ((x2 & 1) && (y2 & 1)) sum += p(y1, x1);
    return ChromaMean(sum, count);
  }
  const int upper = (p(y0, x0) + p(y0, x1) + 1) >> 1;
  const int lower = (p(y1, x0) + p(y1, x1) + 1) >> 1;
  return (upper + lower + 1) >> 1;
}

// Reference pointer at the rounded-up position, as callers form it.
const unsigned char* ReferencePointer(const unsigned char* plane, int stride, int x, int y, int vx,
                                      int vy) {
  return plane + static_cast<long>(y + (vy >> 1) - 2048 + (vy & 1)) * stride + x + (vx >> 1) -
         2048 + (vx & 1);
}

class HalfPelTest : public ::testing::Test {};

// Every variant reads exactly its footprint: one row above for the vertical
// halves, one column to the left for the horizontal halves, nothing more.
// The planes are allocated to exactly that footprint.
TEST_F(HalfPelTest, PredictionsMatchTheModelWithinTheirExactFootprint) {
  std::mt19937 rng(11);
  for (const PredictSize& size : kPredictSizes) {
    for (int variant = 0; variant < 4; ++variant) {
      for (int stride : {size.width + 1, 2 * size.width + 3, 4 * size.width}) {
        TightPlane ref(stride, HalfY(variant) ? -1 : 0, HalfX(variant) ? -1 : 0, size.height - 1,
                       size.width - 1);
        ref.Fill(rng);
        const int dstStride = size.width + 5;
        TightPlane dst(dstStride, 0, 0, size.height - 1, size.width - 1);
        size.kernel[variant](ref.origin(), dst.origin(), stride, dstStride);
        // In half-sample units the pointer sits at (2c, 2r); a half variant
        // addresses the half position before it.
        for (int r = 0; r < size.height; ++r) {
          for (int c = 0; c < size.width; ++c) {
            const int want = ModelSample(ref.origin(), stride, 2 * c - (HalfX(variant) ? 1 : 0),
                                         2 * r - (HalfY(variant) ? 1 : 0), size.chroma);
            ASSERT_EQ(dst.at(r, c), want)
                << size.name << " variant " << variant << " stride " << stride << " at " << r
                << "," << c;
          }
        }
      }
    }
  }
}

TEST_F(HalfPelTest, ErrorKernelsReadTheSameFootprint) {
  std::mt19937 rng(12);
  for (const ErrorSize& size : kErrorSizes) {
    for (int variant = 0; variant < 4; ++variant) {
      const int stride = 2 * size.width + 7;
      TightPlane ref(stride, HalfY(variant) ? -1 : 0, HalfX(variant) ? -1 : 0, size.height - 1,
                     size.width - 1);
      TightPlane target(size.width, 0, 0, size.height - 1, size.width - 1);
      ref.Fill(rng);
      target.Fill(rng);
      int want = 0;
      for (int r = 0; r < size.height; ++r)
        for (int c = 0; c < size.width; ++c)
          want += std::abs(target.at(r, c) -
                           ModelSample(ref.origin(), stride, 2 * c - (HalfX(variant) ? 1 : 0),
                                       2 * r - (HalfY(variant) ? 1 : 0), false));
      EXPECT_EQ(size.kernel[variant](ref.origin(), target.origin(), stride, size.width), want)
          << size.name << " variant " << variant;
    }
  }
}

// Runs one prediction kernel on a 2x2 neighbourhood (top-left, top-right,
// bottom-left, bottom-right) and returns the sample the kernel makes at the
// block's first position.
int PredictOne(PredictKernel kernel, int width, int height, const int corner[4]) {
  const int stride = width + 1;
  TightPlane ref(stride, -1, -1, height - 1, width - 1);
  ref.Fill(static_cast<unsigned char>(0));
  ref.at(-1, -1) = static_cast<unsigned char>(corner[0]);
  ref.at(-1, 0) = static_cast<unsigned char>(corner[1]);
  ref.at(0, -1) = static_cast<unsigned char>(corner[2]);
  ref.at(0, 0) = static_cast<unsigned char>(corner[3]);
  unsigned char dst[256];
  kernel(ref.origin(), dst, stride, width);
  return dst[0];
}

TEST_F(HalfPelTest, RoundingEdgeCases) {
  struct Case {
    const char* what;
    int variant;
    int corner[4];  // top-left, top-right, bottom-left, bottom-right
    int luma, chroma;
  };
  const Case cases[] = {
      {"horizontal 1|2", kHorizontal, {0, 0, 1, 2}, 2, 1},
      {"horizontal 200|201", kHorizontal, {0, 0, 200, 201}, 201, 201},
      {"vertical 1/2", kVertical, {0, 1, 0, 2}, 2, 1},
      {"vertical 127/128", kVertical, {0, 127, 0, 128}, 128, 127},
      {"diagonal top-left 1", kDiagonal, {1, 0, 0, 0}, 1, 0},
      {"diagonal sum 2", kDiagonal, {0, 0, 0, 2}, 1, 0},
      {"diagonal all 255", kDiagonal, {255, 255, 255, 255}, 255, 255},
      {"diagonal 1,1,0,0 (pairs rounded first)", kDiagonal, {1, 0, 1, 0}, 1, 0},
      {"diagonal sum 514", kDiagonal, {128, 128, 128, 130}, 129, 129},
      {"copy", kCopy, {9, 9, 9, 77}, 77, 77},
  };
  for (const Case& c : cases) {
    for (const PredictSize& size : kPredictSizes) {
      const int want = size.chroma ? c.chroma : c.luma;
      EXPECT_EQ(PredictOne(size.kernel[c.variant], size.width, size.height, c.corner), want)
          << c.what << " " << size.name;
    }
  }
}

TEST_F(HalfPelTest, VectorsSelectVariantAndPointer) {
  struct Case {
    int vx, vy, index, dx, dy;  // (dx, dy): pointer relative to the block position
  };
  const Case cases[] = {
      {4096, 4096, kCopy, 0, 0},        {4097, 4096, kHorizontal, 1, 0},
      {4095, 4096, kHorizontal, 0, 0},  {4096, 4097, kVertical, 0, 1},
      {4096, 4095, kVertical, 0, 0},    {4097, 4097, kDiagonal, 1, 1},
      {4095, 4095, kDiagonal, 0, 0},    {4100, 4090, kCopy, 2, -3},
      {4093, 4099, kDiagonal, -1, 2},
  };
  // Small vectors select by their low bits too.
  EXPECT_EQ(HalfPelEntry(1, 1), kDiagonal);
  EXPECT_EQ(HalfPelEntry(0, 1), kVertical);
  EXPECT_EQ(HalfPelEntry(1, 0), kHorizontal);
  EXPECT_EQ(HalfPelEntry(0, 0), kCopy);
  static unsigned char plane[64 * 64];
  for (const Case& c : cases) {
    EXPECT_EQ(HalfPelEntry(c.vx, c.vy), c.index) << c.vx << "," << c.vy;
    EXPECT_EQ(ReferencePointer(plane, 64, 20, 30, c.vx, c.vy) - plane,
              (30 + c.dy) * 64 + 20 + c.dx)
        << c.vx << "," << c.vy;
  }
  // (4097, 4096) averages the block's own column c with column c + 1 of the
  // reference; (4095, 4096) averages columns c - 1 and c.
  std::mt19937 rng(15);
  const int stride = 20, x = 4;
  TightPlane ref(stride, 0, x - 1, 7, x + 8);
  ref.Fill(rng);
  unsigned char dst[64];
  for (int vx : {4097, 4095}) {
    C_GetInter8x8_x(ReferencePointer(ref.origin(), stride, x, 0, vx, 4096), dst, stride, 8);
    const int first = (vx == 4097) ? x : x - 1;
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c)
        ASSERT_EQ(dst[8 * r + c], (ref.at(r, first + c) + ref.at(r, first + c + 1) + 1) >> 1)
            << vx;
  }
}

// The property: for random blocks and vectors, each _E kernel equals the SAD
// of its prediction kernel's output, and both agree with the model.
TEST_F(HalfPelTest, ErrorKernelsEqualSadOfPredictionForRandomVectors) {
  std::mt19937 rng(13);
  const int kSize = 64;
  const int stride = kSize + 3;
  TightPlane plane(stride, 0, 0, kSize - 1, kSize - 1);
  const ErrorSize& e16 = kErrorSizes[0];
  const ErrorSize& e16x8 = kErrorSizes[1];
  const ErrorSize& e8 = kErrorSizes[2];
  const PredictSize& p16 = kPredictSizes[0];
  const PredictSize& p8 = kPredictSizes[1];
  std::uniform_int_distribution<int> component(4096 - 24, 4096 + 24);
  std::uniform_int_distribution<int> position(13, 20);
  std::uniform_int_distribution<int> sample(0, 255);
  alignas(16) unsigned char target[256];
  alignas(16) unsigned char predicted[256];
  for (int iteration = 0; iteration < 10000; ++iteration) {
    if (iteration % 64 == 0) plane.Fill(rng);
    for (unsigned char& t : target) t = static_cast<unsigned char>(sample(rng));
    const int vx = component(rng), vy = component(rng);
    const int x = position(rng), y = position(rng);
    const int index = HalfPelEntry(vx, vy);
    const unsigned char* ref = ReferencePointer(plane.origin(), stride, x, y, vx, vy);

    // 16x16: prediction, SAD and model.
    p16.kernel[index](ref, predicted, stride, 16);
    int sad = 0;
    for (int r = 0; r < 16; ++r) {
      for (int c = 0; c < 16; ++c) {
        const int model = ModelSample(plane.origin(), stride, 2 * (x + c) + vx - 4096,
                                      2 * (y + r) + vy - 4096, false);
        ASSERT_EQ(predicted[16 * r + c], model) << iteration;
        sad += std::abs(target[16 * r + c] - predicted[16 * r + c]);
      }
    }
    ASSERT_EQ(e16.kernel[index](ref, target, stride, 16), sad) << iteration;

    // 8x8: the _E kernel against the prediction followed by the block SAD.
    p8.kernel[index](ref, predicted, stride, 8);
    ASSERT_EQ(e8.kernel[index](ref, target, stride, 8), C_Get8x8in8x8Error(predicted, target))
        << iteration;

    // 16x8 field matching: the reference stride is doubled; the two 8x8
    // predictions side by side at that stride make the same prediction.
    const unsigned char* field = ReferencePointer(plane.origin(), 2 * stride, x, y / 2, vx, vy);
    if (y / 2 + (vy >> 1) - 2048 - 1 >= 0 && (y / 2 + 8 + (vy >> 1) - 2048) * 2 < kSize) {
      p8.kernel[index](field, predicted, 2 * stride, 16);
      p8.kernel[index](field + 8, predicted + 8, 2 * stride, 16);
      int fieldSad = 0;
      for (int k = 0; k < 128; ++k) fieldSad += std::abs(target[k] - predicted[k]);
      ASSERT_EQ(e16x8.kernel[index](field, target, 2 * stride, 16), fieldSad) << iteration;
    }
  }
}

TEST_F(HalfPelTest, BlockErrorKernels) {
  std::mt19937 rng(14);
  std::uniform_int_distribution<int> sample(0, 255);
  std::uniform_int_distribution<int> coefficient(-32768, 32767);
  alignas(16) unsigned char a[256], b[256], c[256];
  for (int k = 0; k < 256; ++k) {
    a[k] = static_cast<unsigned char>(sample(rng));
    b[k] = static_cast<unsigned char>(sample(rng));
    c[k] = static_cast<unsigned char>(sample(rng));
  }
  int sad64 = 0, sad16 = 0, interpolated = 0;
  for (int k = 0; k < 256; ++k) {
    if (k < 64) sad64 += std::abs(a[k] - b[k]);
    if (k < 16) sad16 += std::abs(a[k] - b[k]);
    interpolated += std::abs(a[k] - (b[k] + c[k] + 1) / 2);
  }
  EXPECT_EQ(C_Get8x8in8x8Error(a, b), sad64);
  EXPECT_EQ(C_Get4x4in4x4Error(a, b), sad16);
  EXPECT_EQ(C_GetInterpolatedError(a, b, c), interpolated);
  // The two-reference average rounds up: first 0, second 1, target 1 gives 0.
  alignas(16) unsigned char zeros[256] = {}, ones[256];
  std::memset(ones, 1, sizeof(ones));
  EXPECT_EQ(C_GetInterpolatedError(ones, zeros, ones), 0);
  EXPECT_EQ(C_GetInterpolatedError(zeros, zeros, ones), 256);

  alignas(16) short s[64], t[64], u[64];
  for (int k = 0; k < 64; ++k) {
    s[k] = static_cast<short>(coefficient(rng));
    t[k] = static_cast<short>(coefficient(rng));
    u[k] = static_cast<short>(coefficient(rng));
  }
  s[5] = -32768;  // the most negative value, whose 16-bit negation would overflow
  t[6] = 32767;
  u[6] = -32768;  // the widest difference
  int shortSad = 0, stored = 0, residual = 0, largest = 0;
  for (int k = 0; k < 64; ++k) {
    shortSad += std::abs(t[k] - u[k]);
    stored += std::abs(static_cast<int>(s[k]));
    const int term = std::abs(static_cast<int>(s[k])) + std::abs(t[k] - u[k]);
    residual += term;
    largest = std::max(largest, term);
  }
  EXPECT_EQ(C_Get8x8in8x8ErrorShort(t, u), shortSad);
  EXPECT_EQ(C_GetStoredError(s), stored);
  int got = -1;
  EXPECT_EQ(C_CountResidualError(s, t, u, &got), residual);
  EXPECT_EQ(got, largest);
  // a all 0 and b = c: result 0 and largest 0.
  alignas(16) short none[64] = {};
  got = -1;
  EXPECT_EQ(C_CountResidualError(none, t, t, &got), 0);
  EXPECT_EQ(got, 0);
}

}  // namespace
