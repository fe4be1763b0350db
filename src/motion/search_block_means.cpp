// The scaled 4x4 search and the block means of the motion search.
#include "motion/search_block_means.h"

#include <cstdlib>

// Exhaustive and averaging loops over small blocks. The scaled search scores each placement
// through Get4x4in10x10Error and leaves the winning offset in the two globals below, so a caller
// reads them before the next search overwrites them. The mean functions keep no state.
int c4x = 0;
int c4y = 0;

int Get4x4in10x10Error(const uint8_t* block, const uint8_t* window) {
  int sum = 0;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) sum += std::abs(block[4 * r + c] - window[10 * r + c]);
  }
  return sum;
}

int FindMVectorScaled(const uint8_t* block, const uint8_t*, const uint8_t*, const uint8_t* window) {
  int best = 1000000000;
  for (int dy = 0; dy <= 5; ++dy) {
    for (int dx = 0; dx <= 5; ++dx) {
      const int e = Get4x4in10x10Error(block, window + 10 * dy + dx);
      // Strictly less, so a tie keeps the earlier position. The start value is far above the
      // largest possible error, 16 x 255 = 4080, so the first position always sets c4x and c4y.
      if (e < best) {
        best = e;
        c4x = dx;
        c4y = dy;
      }
    }
  }
  return best;
}

uint8_t* Put4x4in10x10(uint8_t* destination, const uint8_t* window, int stride) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) destination[r * stride + c] = window[10 * r + c];
  }
  return destination;
}

void Get_Aver_Error_8x8(int* mean, int* deviation, const uint8_t* block, int stride) {
  int sum = 0;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) sum += block[r * stride + c];
  }
  // Rounds to nearest: a sum of 96 (1.5 per sample) gives 128 >> 6 = 2.
  const int m = (sum + 32) >> 6;
  int dev = 0;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) dev += std::abs(block[r * stride + c] - m);
  }
  *mean = m;
  *deviation = dev;
}

int Get_Aver_4xh(int* mean, const uint8_t* block, int stride, int n) {
  // An empty block would divide by zero below.
  if (n <= 0) {
    *mean = 0;
    return 0;
  }
  int sum = 0;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < 4; ++c) sum += block[r * stride + c];
  }
  *mean = (sum + 2 * n) / (4 * n);
  return *mean;
}
