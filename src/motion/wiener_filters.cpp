// The reciprocal table and the local adaptive (Wiener-type) smoothing
// kernels of 8x8 blocks: each inner sample moves towards its 3x3 mean by
// (v - noise) / v of its deviation, v the 3x3 variance, so a sample whose
// neighbourhood varies no more than the noise becomes the local mean.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "motion/edge_filter_kernels.h"
#include "motion/pixel_tables.h"

int16_t DivTable[65536];

namespace {

// 1/9 of the 3x3 sums as a multiplication and a 16-bit shift (65536/9
// rounded up).
constexpr int kNinth = 7282;

inline uint8_t ClipByte(int v) { return v < -512 ? 0 : v > 639 ? 255 : CLIP_BYTE[512 + v]; }

// (v - noise) / v x (p - m) with the division by table and a shift that
// rounds toward zero. The products are formed in 64 bits: a negative or
// very large noise level must not overflow them.
int Correction(int v, int noise, int deviation) {
  const long long g = static_cast<long long>(std::max(v - noise, 0)) * deviation;
  const int d = std::clamp(std::max(v, noise), 0, 65535);
  const long long t = DivTable[d] * g;
  return static_cast<int>(g > 0 ? t >> 14 : -((-t) >> 14));
}

// The luma rule for a centre p and its 3x3 neighbourhood sums. Q is summed
// as a 64-bit product: bright neighbourhoods (Q of 294895 and more) would
// overflow 32 bits.
uint8_t LumaRule(int p, int S, long long Q, int noise) {
  const int m = (S * kNinth + 65535) >> 16;
  const int v = static_cast<int>((Q * kNinth + 65535) >> 16) - m * m;
  return ClipByte(m + Correction(v, noise, p - m));
}

uint8_t ChromaRule(int p, int S, int Q, int noise) {
  // Samples centred on 128: S - 1152 sums the nine p - 128.
  const int m = ((S - 1152) * kNinth + 65535) >> 16;
  const int v = ((Q * kNinth + 65535) >> 16) - m * m;
  return ClipByte(128 + m + Correction(v, noise, (p - 128) - m));
}

template <typename Rule>
void Filter10x10(const uint8_t* input, uint8_t* output, Rule rule) {
  for (int r = 1; r <= 8; ++r) {
    for (int c = 1; c <= 8; ++c) output[10 * r + c] = rule(input, 10 * r + c);
  }
}

}  // namespace

void InitWiener() {
  static std::once_flag filled;
  std::call_once(filled, [] {
    DivTable[0] = 1;
    for (int i = 1; i < 65535; i += 2) {
      DivTable[i] = static_cast<int16_t>(16384 / i);
      if (i + 1 < 65535) DivTable[i + 1] = static_cast<int16_t>(16384 / (i + 1));
    }
    DivTable[65535] = 0;
  });
}

void C_WienerFilter10x10_Luma(const uint8_t* input, uint8_t* output, int noise) {
  Filter10x10(input, output, [noise](const uint8_t* b, int at) {
    int S = 0;
    long long Q = 0;
    for (int dy = -10; dy <= 10; dy += 10) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int s = b[at + dy + dx];
        S += s;
        Q += s * s;
      }
    }
    return LumaRule(b[at], S, Q, noise);
  });
}

void C_WienerFilter10x10_Chroma(const uint8_t* input, uint8_t* output, int noise) {
  Filter10x10(input, output, [noise](const uint8_t* b, int at) {
    int S = 0, Q = 0;
    for (int dy = -10; dy <= 10; dy += 10) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int s = b[at + dy + dx];
        S += s;
        Q += (s - 128) * (s - 128);
      }
    }
    return ChromaRule(b[at], S, Q, noise);
  });
}

void C_F6_10x10(const uint8_t* input, uint8_t* output) {
  Filter10x10(input, output, [](const uint8_t* b, int at) {
    const int S8 = b[at - 11] + b[at - 10] + b[at - 9] + b[at - 1] + b[at + 1] + b[at + 9] + b[at + 10] + b[at + 11];
    return ClipByte(((((S8 + 6 * b[at]) * 73) >> 9) + 1) >> 1);
  });
}

void C_WienerFilterPost(uint8_t* position, int step, int noise, uint8_t* plane, int planeRows) {
  // Output row k, column j is centred at position - 4 step + k (step - 4) + j:
  // row y0 - 4 + k, column x0 - 4k + j of the plane. Every neighbour is
  // clamped into the plane, and results whose centre lies outside it are
  // dropped, so a block at the picture's edge never reaches past it.
  if (step <= 0 || planeRows <= 0 || position < plane) return;
  const ptrdiff_t base = position - plane;
  const int y0 = static_cast<int>(base / step);
  const int x0 = static_cast<int>(base % step);
  auto at = [&](int y, int x) -> uint8_t {
    return plane[static_cast<ptrdiff_t>(std::clamp(y, 0, planeRows - 1)) * step + std::clamp(x, 0, step - 1)];
  };
  uint8_t result[64];
  for (int k = 0; k < 8; ++k) {
    for (int j = 0; j < 8; ++j) {
      const int y = y0 - 4 + k;
      const int x = x0 - 4 * k + j;
      int S = 0;
      long long Q = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int s = at(y + dy, x + dx);
          S += s;
          Q += s * s;
        }
      }
      result[8 * k + j] = LumaRule(at(y, x), S, Q, noise);
    }
  }
  for (int k = 0; k < 8; ++k) {
    const int y = y0 - 4 + k;
    if (y < 0 || y >= planeRows) continue;
    for (int j = 0; j < 8; ++j) {
      const int x = x0 - 4 * k + j;
      if (x >= 0 && x < step) plane[static_cast<ptrdiff_t>(y) * step + x] = result[8 * k + j];
    }
  }
}
