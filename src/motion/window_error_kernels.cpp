// Block errors of the older 8x8 search tools: an 8x8 block against a
// 56-wide search window, against a half-sample grid (17x17 for 8x8, 33x33
// for 16x16) displaced by up to one half sample, the mean-compensated error
// and the whole-frame gradient measure.
#include <cstdint>
#include <cstdlib>

#include "motion/block_error_kernels.h"

namespace {

// Sums absolute differences between a packed block and samples read in place from a window or an
// interpolated grid. The B forms first average the candidate with a second prediction, halves
// rounding up, and the grid forms share one loop that takes the sample rule as a parameter. The
// last two functions discount brightness differences: one by block means, the other by comparing
// gradients.
constexpr int kWindowStride = 56;

// Block sample (r, c) against grid entry (1 + dy + 2r, 1 + dx + 2c).
template <int Size, int GridStride, typename Value>
int GridError(const uint8_t* grid, int dx, int dy, Value value) {
  int sum = 0;
  for (int r = 0; r < Size; ++r) {
    // dx and dy run from -1 to 1, with 0 on the whole samples. The furthest entry read is 1 + 1 +
    // 2 x 7 = 16 in the 17-wide grid and 1 + 1 + 2 x 15 = 32 in the 33-wide one.
    const uint8_t* g = grid + (1 + dy + 2 * r) * GridStride + 1 + dx;
    for (int c = 0; c < Size; ++c) sum += std::abs(value(r, c, g[2 * c]));
  }
  return sum;
}

}  // namespace

int C_Get8x8in56x56Error(const uint8_t* block, const uint8_t* window) {
  int sum = 0;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) sum += std::abs(block[8 * r + c] - window[r * kWindowStride + c]);
  }
  return sum;
}

int C_Get8x8in56x56ErrorB(const uint8_t* target, const uint8_t* window, const uint8_t* second) {
  int sum = 0;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      // The average is formed before the difference: 10 and 13 give 12, which is then compared
      // with the target.
      sum += std::abs(((window[r * kWindowStride + c] + second[8 * r + c] + 1) >> 1) - target[8 * r + c]);
    }
  }
  return sum;
}

int C_Get17x17in8x8Error(const uint8_t* grid, const uint8_t* block, int dx, int dy) {
  return GridError<8, 17>(grid, dx, dy, [block](int r, int c, int g) { return block[8 * r + c] - g; });
}

int C_Get17x17in8x8ErrorB(const uint8_t* grid, const uint8_t* target, const uint8_t* second, int dx, int dy) {
  return GridError<8, 17>(grid, dx, dy, [target, second](int r, int c, int g) {
    return ((g + second[8 * r + c] + 1) >> 1) - target[8 * r + c];
  });
}

int C_Get33x33in16x16Error(const uint8_t* grid, const uint8_t* block, int dx, int dy) {
  return GridError<16, 33>(grid, dx, dy, [block](int r, int c, int g) { return block[16 * r + c] - g; });
}

int C_Get33x33in16x16ErrorB(const uint8_t* grid, const uint8_t* target, const uint8_t* second, int dx, int dy) {
  return GridError<16, 33>(grid, dx, dy, [target, second](int r, int c, int g) {
    return ((g + second[16 * r + c] + 1) >> 1) - target[16 * r + c];
  });
}

// Adding dm cancels the difference between the truncated means; what remains is halved per sample,
// and the shift itself costs 3 per level. A block of all 10 against all 14 has dm = 4 and no
// remainder, so it returns 12 instead of a plain error of 256.
int C_Get8x8in8x8ErrorHQ(const uint8_t* a, const uint8_t* b) {
  int sa = 0, sb = 0;
  for (int i = 0; i < 64; ++i) {
    sa += a[i];
    sb += b[i];
  }
  const int dm = (sb >> 6) - (sa >> 6);
  int sum = 0;
  for (int i = 0; i < 64; ++i) sum += std::abs(a[i] - b[i] + dm) >> 1;
  return sum + 3 * std::abs(dm);
}

// Compares each sample's steps from its left, upper and upper-left neighbours in the two planes,
// so a constant brightness offset adds nothing.
double C_GetFrameQuality(const uint8_t* P, const uint8_t*, const uint8_t*, const uint8_t* Q, const uint8_t*,
                         const uint8_t*, int width, int height) {
  if (width < 2 || height < 2) return 0;
  // A sample can add 3 x 510 = 1530, so 32 bits could overflow beyond about 1.4 million samples.
  long long total = 0;
  for (int y = 1; y < height; ++y) {
    const uint8_t* p = P + static_cast<long long>(y) * width;
    const uint8_t* q = Q + static_cast<long long>(y) * width;
    for (int x = 1; x < width; ++x) {
      total += std::abs((p[x] - p[x - 1]) - (q[x] - q[x - 1])) + std::abs((p[x] - p[x - width]) - (q[x] - q[x - width])) +
               std::abs((p[x] - p[x - width - 1]) - (q[x] - q[x - width - 1]));
    }
  }
  // The division is between integers, so the result is a whole number: a total of 1000 over 16x16
  // samples gives 3.
  return static_cast<double>(total / (static_cast<long long>(width) * height));
}
