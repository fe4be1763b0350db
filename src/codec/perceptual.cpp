// Perceptual thresholds, block statistics and picture quality measures.
#include "codec/perceptual.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "codec/codec_instance.h"
#include "codec/dct.h"
#include "motion/block_transfer_kernels.h"
#include "simd/perceptual_sse2.h"

// Each value depends only on row plus column, so transposing a block does not change its
// thresholds. Entry 0 is not read by the filter, which starts at 1 and leaves the DC coefficient
// alone.
const int16_t VisualThreshold2[64] = {
    0,  2,  4,  5,  6,  7,  8,  10,  //
    2,  4,  5,  6,  7,  8,  10, 12,  //
    4,  5,  6,  7,  8,  10, 12, 16,  //
    5,  6,  7,  8,  10, 12, 16, 16,  //
    6,  7,  8,  10, 12, 16, 16, 16,  //
    7,  8,  10, 12, 16, 16, 16, 24,  //
    8,  10, 12, 16, 16, 16, 24, 32,  //
    10, 12, 16, 16, 16, 24, 32, 32,  //
};

// Symmetric about the diagonal, so row-first and column-first blocks are filtered alike.
// FilterHVS_dct multiplies these by a scale from the caller, with no cap.
const int16_t VisualThreshold[64] = {
    0,  4,  9,   8,   13,  27,  58,  64,   //
    4,  4,  7,   7,   11,  21,  45,  99,   //
    9,  7,  8,   10,  16,  29,  59,  125,  //
    8,  7,  10,  16,  26,  47,  89,  177,  //
    13, 11, 16,  26,  45,  79,  145, 275,  //
    27, 21, 29,  47,  79,  138, 246, 448,  //
    58, 45, 59,  89,  145, 246, 427, 751,  //
    64, 99, 125, 177, 275, 448, 751, 751,  //
};

// Divisors under a square root, so every entry must stay positive. Unlike the threshold tables
// this one is not symmetric (71 at row 1, column 2, but 76 at row 2, column 1), so its orientation
// matters.
const int16_t PerceptualWeight[64] = {
    1000, 333, 250, 125, 41, 25, 19, 16,  //
    333,  250, 71,  52,  38, 17, 16, 18,  //
    250,  76,  62,  41,  25, 17, 14, 17,  //
    125,  58,  45,  34,  19, 11, 12, 16,  //
    55,   45,  27,  17,  14, 9,  9,  12,  //
    41,   28,  18,  15,  12, 9,  8,  10,  //
    20,   15,  12,  11,  9,  8,  8,  9,   //
    13,   10,  10,  10,  8,  10, 9,  10,  //
};

// GetVQM divides by these, so no entry may be zero; a larger entry makes an error at that position
// count less.
const int32_t VQM_mat[64] = {
    8,  16, 19, 22, 26, 27, 29, 34,  //
    16, 16, 22, 24, 27, 29, 34, 37,  //
    19, 22, 26, 27, 29, 34, 34, 38,  //
    22, 22, 26, 27, 29, 34, 37, 40,  //
    22, 26, 27, 29, 32, 35, 40, 48,  //
    26, 27, 29, 32, 35, 40, 48, 58,  //
    26, 27, 29, 34, 38, 46, 56, 69,  //
    27, 29, 35, 38, 46, 56, 69, 83,  //
};

// Written once, under g_stepErrorOnce, by whichever thread first calls
// AdaptiveMatix_Init; only read after that call returns, so no lock.
int16_t DCT_step_Error[64];

namespace {

// The fill under it takes no lock and logs nothing.
std::once_flag g_stepErrorOnce;

// Squared difference sum of a rectangle of two pictures of the same stride.
// 64-bit: a 4K plane of full-scale differences overflows 32 bits.
uint64_t SquaredDifference(const uint8_t* a, const uint8_t* b, int rows, int width, int stride) {
  uint64_t sum = 0;
  for (int y = 0; y < rows; ++y) {
    const uint8_t* ra = a + static_cast<ptrdiff_t>(y) * stride;
    const uint8_t* rb = b + static_cast<ptrdiff_t>(y) * stride;
    uint32_t row = 0;  // at most 65025 * width: fits for any width below 66000
    for (int x = 0; x < width; ++x) {
      const int d = ra[x] - rb[x];
      row += static_cast<uint32_t>(d * d);
    }
    sum += row;
  }
  return sum;
}

}  // namespace

// The negated comparison also sends NaN to 100. As an example, a mean square error of 65.025 gives
// 30 dB.
float PSNRFromMSE(double meanSquareError) {
  if (!(meanSquareError > 0)) return 100.0f;
  return static_cast<float>(10.0 * std::log10(65025.0 / meanSquareError));
}

// Must run again whenever quant changes, because the filter reads only the stored row. A quant of
// 12 or less stores zeros, which turns the filter off. A quant of 32 gives s = 20 and a last
// threshold of 20 * 32 = 640. The largest product of the present table, 90 * 32 = 2880, fits
// int16_t without reaching the cap.
void FilterHVS_dct2_Preset(_CodecInstanceStruct* instance) {
  const int32_t s = std::clamp(instance->quant - 12, 0, 90);
  for (int i = 0; i < 64; ++i) {
    instance->hvsThresholds[i] =
        static_cast<int16_t>(std::min(s * VisualThreshold2[i], kHvsThresholdCap));
  }
}

void C_FilterHVS_dct2(_CodecInstanceStruct* instance, int16_t* coefficients) {
  const int16_t* thresholds = instance->hvsThresholds;
  for (int i = 1; i < 64; ++i) {
    // The comparison is strict: with a threshold of 640, magnitude 79 (632) is cleared and 80
    // (640) stays. Widening before abs keeps -32768 representable.
    if (8 * std::abs(static_cast<int32_t>(coefficients[i])) < thresholds[i]) coefficients[i] = 0;
  }
}

void C_FilterHVS(int16_t* coefficients, const int16_t* thresholds, int scale) {
  for (int i = 1; i < 64; ++i) {
    // The caller's scale has no bound here, so the product is formed in 64 bits. A zero or
    // negative scale gives a limit no magnitude is below, and nothing is cleared.
    const int64_t limit = static_cast<int64_t>(scale) * thresholds[i];
    if (8 * std::abs(static_cast<int64_t>(coefficients[i])) < limit) coefficients[i] = 0;
  }
}

void FilterHVS_dct(int16_t* coefficients, int scale) {
  FilterHVS(coefficients, VisualThreshold, scale);
}

int C_GetVariance(const int16_t* block) {
  // Mean squared deviation from the block mean, rounded, plus one; exact in
  // 64 bits for any block.
  int64_t sum = 0, squares = 0;
  for (int i = 0; i < 64; ++i) {
    sum += block[i];
    squares += static_cast<int64_t>(block[i]) * block[i];
  }
  // This is 4096 times the variance, with 2048 added to round. Half zeros and half twos give sum
  // 64 and squares 128, so 4096 + 2048 over 4096 is 1, and the result is 2. A flat block gives 1,
  // never 0, and BlockPSNR_3 relies on that for its divisor.
  return static_cast<int>((64 * squares - sum * sum + 2048) / 4096 + 1);
}

int C_GetMSE64(const int16_t* block) {
  int64_t squares = 0;
  // Full-range 16-bit values can reach 64 * 2^30 = 2^36, so the sum is kept in 64 bits until it is
  // clamped.
  for (int i = 0; i < 64; ++i) squares += static_cast<int64_t>(block[i]) * block[i];
  // The statistic is 32 bits wide; blocks of 8-bit differences stay far below.
  return static_cast<int>(std::min<int64_t>(squares, INT32_MAX));
}

int ErrorHVS_dct(const int16_t* coefficients, const int16_t* reference) {
  alignas(16) int16_t pixels[64];
  IDCT(coefficients, pixels);
  int sum = 0;
  for (int i = 0; i < 64; ++i) sum += std::abs(pixels[i] - reference[i]);
  return sum;
}

void FilterExp_dct(int16_t* levels) {
  // Starts at the second row: the first eight levels keep their magnitudes.
  for (int i = 8; i < 64; ++i) {
    // The sign is bit 15 and the magnitude the bits below it, so 0x8005 becomes 0x8001 and 5
    // becomes 1. Read as a two's complement number, 0x8001 would be -32767, not -1.
    if (levels[i] != 0) levels[i] = static_cast<int16_t>((levels[i] & 0x8000) | 1);
  }
}

void AdaptiveMatix_Init() {
  // Callers that arrive while the fill runs wait in call_once until it has finished, so none
  // returns to a half-filled table.
  std::call_once(g_stepErrorOnce, [] {
    int16_t table[64];
    for (int i = 0; i < 64; ++i) {
      alignas(16) int16_t block[64] = {};
      alignas(16) int16_t pixels[64];
      block[i] = 100;
      IDCT(block, pixels);
      int sum = 0;
      // Magnitudes are summed because the positive and negative halves of an AC pattern would
      // otherwise cancel to about zero.
      for (int k = 0; k < 64; ++k) sum += std::abs(pixels[k]);
      // A larger weight gives a smaller step error, and the fraction is dropped: a pixel sum of
      // 800 would give 200 at weight 16 and 25 at weight 1000.
      table[i] = static_cast<int16_t>(sum / std::sqrt(static_cast<double>(PerceptualWeight[i])));
    }
    std::copy(table, table + 64, DCT_step_Error);
  });
}

int AdaptiveMatix_Create() { return 0; }

void InitPSNR() {}

float C_PSNR(const uint8_t* pictureA, const uint8_t* pictureB, int rows, int width) {
  // An empty picture counts as identical, which also avoids dividing zero by zero. The size
  // arguments here are rows then width, while C_PSNRYUV takes width then height.
  if (rows <= 0 || width <= 0) return 100.0f;
  const uint64_t sum = SquaredDifference(pictureA, pictureB, rows, width, width);
  return PSNRFromMSE(static_cast<double>(sum) / (static_cast<double>(rows) * width));
}

float C_PSNRYUV(const uint8_t* yA, const uint8_t* yB, const uint8_t* uA, const uint8_t* uB,
                const uint8_t* vA, const uint8_t* vB, int width, int height, int colorFormat) {
  if (width <= 0 || height <= 0) return 100.0f;
  // Halves round down, so an odd last luma column or row has no chroma sample of its own in the
  // count.
  int chromaWidth = width / 2, chromaHeight = height / 2;
  if (colorFormat == 3) {
    chromaWidth = width;
    chromaHeight = height;
  } else if (colorFormat == 2) {
    chromaWidth = width / 4;
    chromaHeight = height;
  } else if (colorFormat == 1) {
    chromaHeight = height;
  }
  uint64_t sum = SquaredDifference(yA, yB, height, width, width);
  sum += SquaredDifference(uA, uB, chromaHeight, chromaWidth, chromaWidth);
  sum += SquaredDifference(vA, vB, chromaHeight, chromaWidth, chromaWidth);
  // All three planes share one mean, so each sample weighs the same, whichever plane it is in.
  // With half-size chroma, 1920x1080 has 2073600 + 2 * 518400 = 3110400 samples.
  const double samples =
      static_cast<double>(width) * height + 2.0 * static_cast<double>(chromaWidth) * chromaHeight;
  return PSNRFromMSE(static_cast<double>(sum) / samples);
}

float BlockPSNR(int /*ignored*/, const uint8_t* a, const uint8_t* b, int rows, int width) {
  uint64_t sum = 0, count = 0;
  auto visit = [&](int y, int x, int neighbour) {
    const int p = y * width + x;
    // The step is looked for in B alone, and the error against A is then taken only at the pixel
    // right of or below the edge. A pixel where two edges cross can be counted twice.
    if (std::abs(b[p] - b[neighbour]) > 5) {
      const int d = a[p] - b[p];
      sum += static_cast<uint64_t>(d * d);
      ++count;
    }
  };
  for (int y = 0; y < rows; ++y) {
    // The bound leaves out an edge with fewer than eight columns to its right; the row loop below
    // does the same for rows.
    for (int x = 8; x <= width - 8; x += 8) visit(y, x, y * width + x - 1);
  }
  for (int y = 8; y <= rows - 8; y += 8) {
    for (int x = 0; x < width; ++x) visit(y, x, (y - 1) * width + x);
  }
  // The extra 1 keeps the divisor above zero when no edge qualifies, and the result is then 100.
  // It also dilutes small counts: one pixel with a difference of 10 gives 100 / 2 = 50.
  return PSNRFromMSE(static_cast<double>(sum) / static_cast<double>(1 + count));
}

float BlockPSNR_3(int /*ignored*/, const uint8_t* a, const uint8_t* b, int rows, int width) {
  const int blocksX = width / 8, blocksY = rows / 8;
  if (blocksX <= 0 || blocksY <= 0) return 100.0f;
  alignas(16) int16_t blockA[64];
  alignas(16) int16_t diff[64];
  // Each block's activity and error are needed again once the mean
  // activity is known: measure every block once.
  std::vector<double> activity, error;
  const size_t blocks = static_cast<size_t>(blocksX) * static_cast<size_t>(blocksY);
  activity.reserve(blocks);
  error.reserve(blocks);
  double meanActivity = 0;
  for (int by = 0; by < blocksY; ++by) {
    for (int bx = 0; bx < blocksX; ++bx) {
      const int offset = by * 8 * width + bx * 8;
      Get8x8toShort(a + offset, blockA, width);
      Get8x8Residual(blockA, b + offset, diff, width);  // a - b: only its square counts
      activity.push_back(GetVariance(blockA));
      error.push_back(GetMSE64(diff));
      meanActivity += activity.back();
    }
  }
  meanActivity /= static_cast<double>(blocks);
  double worst = 0;
  for (size_t k = 0; k < blocks; ++k) {
    const double v = activity[k];
    // The factor runs from near 2 for blocks much flatter than the mean down to near 0.5 for very
    // busy ones, and is 1 at the mean. With a mean of 100, activity 10 gives 210 / 120 = 1.75 and
    // activity 1000 gives 1200 / 2100 = 0.57.
    worst = std::max(worst, (v + 2 * meanActivity) * error[k] / (2 * v + meanActivity));
  }
  return PSNRFromMSE(worst);
}

float BlockPSNR_4(int /*ignored*/, const uint8_t* a, const uint8_t* b, int rows, int width) {
  if (width <= 0) return 100.0f;
  // Starting at 0 makes the measure one-sided: squares where B is brighter than A do not affect
  // the result.
  int largest = 0;
  for (int y = 0; y + 1 < rows; y += 2) {
    for (int x = 0; x + 1 < width; x += 2) {
      const int p = y * width + x;
      const int sumA = a[p] + a[p + 1] + a[p + width] + a[p + width + 1];
      const int sumB = b[p] + b[p + 1] + b[p + width] + b[p + width + 1];
      largest = std::max(largest, sumA - sumB);
    }
  }
  // No excess gives 100, and an excess of 51 gives 46000 / 511, about 90.
  return static_cast<float>((51100 - 100 * largest) / 511.0);
}

float LocalPSNR(const uint8_t* a, const uint8_t* b, int rows, int width) {
  // Stays 100 when the picture is under 64 pixels in either direction, since no tile is then
  // measured.
  float worst = 100.0f;
  for (int y = 0; y + 64 <= rows; y += 64) {
    for (int x = 0; x + 64 <= width; x += 64) {
      const int offset = y * width + x;
      const uint64_t sum = SquaredDifference(a + offset, b + offset, 64, 64, width);
      worst = std::min(worst, PSNRFromMSE(static_cast<double>(sum) / 4096.0));
    }
  }
  return worst;
}

float GetVQM(const uint8_t* a, const uint8_t* b, int rows, int width) {
  const int blocksX = width / 8, blocksY = rows / 8;
  if (blocksX <= 0 || blocksY <= 0) return 100.0f;
  alignas(16) int16_t pixels[64];
  alignas(16) int16_t coefficientsA[64];
  alignas(16) int16_t coefficientsB[64];
  double meanSum = 0, peak = 0;
  for (int by = 0; by < blocksY; ++by) {
    for (int bx = 0; bx < blocksX; ++bx) {
      const int offset = by * 8 * width + bx * 8;
      Get8x8toShort(a + offset, pixels, width);
      FDCT(pixels, coefficientsA);
      Get8x8toShort(b + offset, pixels, width);
      FDCT(pixels, coefficientsB);
      // Only A's brightness sets the mask, so swapping the pictures can change the result.
      const double dc = std::abs(coefficientsA[0]);
      // Errors count relative to the block's brightness (a power-law mask).
      const double mask = dc == 0 ? 1.0 : std::pow(dc / 1024.0, 0.65) / dc;
      double blockSum = 0;
      for (int i = 0; i < 64; ++i) {
        const double e = 8.0 * std::abs(coefficientsB[i] - coefficientsA[i]) * mask / VQM_mat[i];
        blockSum += e;
        peak = std::max(peak, e);
      }
      meanSum += blockSum / 64.0;
    }
  }
  const double mean = meanSum / (static_cast<double>(blocksX) * blocksY);
  // The picture's single largest error adds a small share to the mean of the block means. In a
  // one-block picture with dc 1024 and a difference of 16 at position 0 only, e is 8 * 16 / 1024 /
  // 8 = 0.0156, the error about 0.00032, and the result about 34.9 dB.
  const double error = 0.005 * peak + mean;
  if (!(error > 0)) return 100.0f;
  return static_cast<float>(10.0 * std::log10(1.0 / error));
}

// ---------------------------------------------------------------------------
// Dispatch pointers and their installation.
// ---------------------------------------------------------------------------

#define PERCEPTUAL_KERNELS(X)               \
  X(FilterHVS, C_FilterHVS)                 \
  X(GetVariance, C_GetVariance)             \
  X(GetMSE64, C_GetMSE64)                   \
  X(PSNR, C_PSNR)                           \
  X(FilterHVS_dct2, C_FilterHVS_dct2)

// The SSE2 threshold filter on the instance's current threshold row.
void SSE2_FilterHVS_dct2(_CodecInstanceStruct* instance, int16_t* coefficients) {
  // Adapts the kernel, which takes a bare threshold row, to the pointer type, which takes the
  // instance.
  SSE2_FilterHVSThresholds(instance->hvsThresholds, coefficients);
}

// Vector kernels, one line per pointer: X(set, pointer, kernel).
#define PERCEPTUAL_VECTOR_KERNELS(X)                     \
  X(KLV_CPU_SSE2, GetVariance, SSE2_GetVariance)         \
  X(KLV_CPU_SSE2, GetMSE64, SSE2_GetMSE64)               \
  X(KLV_CPU_SSE2, FilterHVS_dct2, SSE2_FilterHVS_dct2)

// The dispatch pointers (who writes them: base/kernel_family.h).
PERCEPTUAL_KERNELS(KLV_DEFINE_POINTER)

void PerceptualKernelsInit(uint32_t mask) {
  // FilterHVS and PSNR have no line in the vector list, so the C versions are their only kernels.
  // BlockPSNR_3 and FilterHVS_dct call through these pointers, so a new kernel must match its C
  // counterpart to keep their results unchanged.
  KLV_INSTALL_FAMILY(mask, PERCEPTUAL_KERNELS, PERCEPTUAL_VECTOR_KERNELS)
}

KLV_DEFINE_KERNEL_FAMILY(PerceptualKernelFamily, "perceptual", PERCEPTUAL_KERNELS, PERCEPTUAL_VECTOR_KERNELS, PerceptualKernelsInit)
