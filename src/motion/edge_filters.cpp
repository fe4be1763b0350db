// The in-loop block-edge and ringing kernels: C_FilterVert, C_FilterHoriz
// and C_FilterDemosquito. Encoder and decoder run them on every coded
// block, so their integer arithmetic is part of the stream's meaning.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "motion/edge_filter_kernels.h"
#include "motion/pixel_arith.h"

const int32_t BETA_TABLE[32] = {0, 0, 0, 0, 0, 0,  0,  0,  3,  3,  3,  4,  4,  4,  6,  6,
                                6, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
const uint8_t CLIP_TBL[96] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 5, 5,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 5, 5, 5, 7, 8, 9};
const int32_t ALPHA_TABLE[32] = {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 122, 96, 75, 59, 47, 37,
                                 29,  23,  18,  15,  13,  11,  9,   8,   7,   6,   5,   4,  3,  3,  2,  2};
const uint8_t MASK_L[32] = {3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14,
                            12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t MASK_C[8] = {1, 0, 3, 2, 2, 3, 0, 1};

namespace {

constexpr int kFarPixels = 6;  // p0..p5 and q0..q5

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Filters one line across an edge. q points at the first pixel past the
// edge (q0); step moves away from the edge on the far side.
void FilterLine(uint8_t* q, std::ptrdiff_t step, int a, int noStrong, int luma) {
  const int beta = BETA_TABLE[2 * a];
  const int tc = CLIP_TBL[64 + 2 * a];
  const int reach = 11 - a / 2;
  auto Q = [&](int i) -> uint8_t& { return q[i * step]; };
  auto P = [&](int i) -> uint8_t& { return q[-(i + 1) * step]; };
  const int p0 = P(0), p1 = P(1), q0 = Q(0), q1 = Q(1);
  if (std::abs(q0 - q1) > beta || std::abs(p0 - p1) > beta) return;
  int delta = (p1 - q1 + 4 * (q0 - p0) + 4) >> 3;

  if (reach < kFarPixels) {
    // Strong strengths: the limit grows with how far each side stays flat.
    int j = reach;
    for (int i = 2; i < reach; ++i) {
      if (std::abs(q0 - Q(i)) > beta) {
        j = i;
        break;
      }
    }
    int k = reach;
    for (int i = 2; i < reach; ++i) {
      if (std::abs(p0 - P(i)) > beta) {
        k = i;
        break;
      }
    }
    const int limit = (2 * tc + j + k) >> 1;
    delta = Clamp(delta, -limit, limit);
    P(0) = SaturateToByte(p0 + delta);
    Q(0) = SaturateToByte(q0 - delta);
    return;
  }

  int m = 2;
  while (m < kFarPixels && std::abs(Q(m) - q0) <= beta) ++m;
  int u = 2;
  while (u < kFarPixels && std::abs(P(u) - p0) <= beta) ++u;
  const int step0 = std::abs(q0 - p0);
  if (noStrong == 0 && m + u == 2 * kFarPixels && step0 >= 2 && step0 < 3 * a) {
    const int p2 = P(2), p3 = P(3), q2 = Q(2), q3 = Q(3);
    const int newP0 = (26 * (p0 + q0 + p1) + 25 * (p2 + q1) + 64) >> 7;
    const int newP1 = (26 * (p1 + p2 + newP0) + 25 * (p3 + q0) + 64) >> 7;
    const int newQ0 = (26 * (q0 + q1 + p0) + 25 * (p1 + q2) + 64) >> 7;
    const int newQ1 = (26 * (q1 + q2 + newQ0) + 25 * (p0 + q3) + 64) >> 7;
    P(0) = static_cast<uint8_t>(newP0);
    P(1) = static_cast<uint8_t>(newP1);
    Q(0) = static_cast<uint8_t>(newQ0);
    Q(1) = static_cast<uint8_t>(newQ1);
    if (luma != 0) {
      P(2) = static_cast<uint8_t>((26 * (newP1 + p3 + p2) + 25 * (newP0 + p2) + 64) >> 7);
      Q(2) = static_cast<uint8_t>((26 * (newQ1 + q3 + q2) + 25 * (newQ0 + q2) + 64) >> 7);
    }
    return;
  }
  const int limit = (2 * tc + m + u) >> 1;
  delta = Clamp(delta, -limit, limit);
  const int p2 = P(2), q2 = Q(2);
  P(0) = SaturateToByte(p0 + delta);
  Q(0) = SaturateToByte(q0 - delta);
  if (u == kFarPixels) P(1) = static_cast<uint8_t>(p1 + Clamp((p0 + p2 - 2 * p1) >> 1, -tc, tc));
  if (m == kFarPixels) Q(1) = static_cast<uint8_t>(q1 + Clamp((q0 + q2 - 2 * q1) >> 1, -tc, tc));
}

}  // namespace

void C_FilterVert(uint8_t* edge, int stride, int strength, int noStrong, int /*spare*/, int luma) {
  for (int line = 0; line < 8; ++line) {
    FilterLine(edge + static_cast<std::ptrdiff_t>(line) * stride, 1, strength, noStrong, luma);
  }
}

void C_FilterHoriz(uint8_t* edge, int stride, int strength, int noStrong, int /*spare*/, int luma) {
  for (int column = 0; column < 8; ++column) FilterLine(edge + column, stride, strength, noStrong, luma);
}

void C_FilterDemosquito(const uint8_t* block, int threshold, uint8_t* destination, int destinationStride) {
  int low = 255;
  int high = 0;
  for (int i = 0; i < 100; ++i) {
    low = block[i] < low ? block[i] : low;
    high = block[i] > high ? block[i] : high;
  }
  if (high - low < threshold) return;
  const int middle = (low + high + 1) >> 1;
  uint8_t side[100];
  for (int i = 0; i < 100; ++i) side[i] = block[i] >= middle;
  const int bound = threshold >> 2;
  for (int i = 1; i <= 8; ++i) {
    for (int j = 1; j <= 8; ++j) {
      const int c = 10 * i + j;
      const int sides = side[c - 11] + side[c - 10] + side[c - 9] + side[c - 1] + side[c] + side[c + 1] +
                        side[c + 9] + side[c + 10] + side[c + 11];
      // Only pixels inside a flat region move: an edge pixel keeps its value.
      if (sides != 0 && sides != 9) continue;
      const int corners = block[c - 11] + block[c - 9] + block[c + 9] + block[c + 11];
      const int edges = block[c - 10] + block[c - 1] + block[c + 1] + block[c + 10];
      const int centre = block[c];
      const int f = (corners + 2 * edges + 4 * centre + 7) >> 4;
      destination[static_cast<std::ptrdiff_t>(i - 1) * destinationStride + (j - 1)] =
          SaturateToByte(Clamp(f, centre - bound, centre + bound));
    }
  }
}

void C_FilterDemosquitoInPlace(uint8_t* position, int stride, int threshold) {
  // The portable filter writes each sample as it goes while its neighbours
  // are still to be read: it works on a copy of the window.
  uint8_t block[100];
  const uint8_t* row = position - stride - 1;
  for (int r = 0; r < 10; ++r, row += stride) std::memcpy(block + 10 * r, row, 10);
  C_FilterDemosquito(block, threshold, position, stride);
}
