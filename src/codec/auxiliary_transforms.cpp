/*
 * Runs fixed-size integer transforms on 16-bit blocks, each as two matrix passes with a 16-bit
 * array between them. The 8x8 quadrant pair is built from the 4x4 pair: forward, four quadrants
 * are transformed, scaled by 1/8, their DCs combined, and all coefficients interleaved and
 * scanned; the inverse undoes these steps in reverse order. Both directions need the inverse 4x4
 * scan, the one piece of state built at run time, so each makes sure of it first.
 */
#include "codec/auxiliary_transforms.h"

#include <mutex>

#include "codec/lapped_filters.h"
#include "codec/quantiser.h"

// The same matrix the lapped filters use.
const int32_t (&hadamar88)[64] = Hadamard;
const int32_t zigzag4x4[16] = {0, 1, 5, 6, 2, 4, 7, 12, 3, 8, 11, 13, 9, 10, 14, 15};
// The nonzero first entry means the map is not built yet; building it stores 0 there, since raster
// position 0 has scan position 0.
int32_t izigzag4x4[16] = {16};
const int16_t scale_norm[16] = {10, 13, 10, 13, 13, 16, 13, 16, 10, 13, 10, 13, 13, 16, 13, 16};

namespace {

constexpr int kM[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
constexpr int kN[4][4] = {{5, 4, 5, 2}, {5, 2, -5, -4}, {5, -2, -5, 4}, {5, -4, 5, -2}};

inline int16_t Low16(int32_t v) { return static_cast<int16_t>(v); }

// Y = A X A^T on a 4x4 block (rows first into a 16-bit intermediate).
void Sandwich4x4(const int (&A)[4][4], const int16_t* source, int16_t* destination) {
  // The first pass ends before anything is stored in destination, which is what lets source and
  // destination be the same block.
  int16_t t[16];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      int32_t v = 0;
      for (int k = 0; k < 4; ++k) v += A[i][k] * source[4 * k + j];
      t[4 * i + j] = Low16(v);
    }
  }
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      int32_t v = 0;
      for (int k = 0; k < 4; ++k) v += t[4 * i + k] * A[j][k];
      destination[4 * i + j] = Low16(v);
    }
  }
}

// call_once makes concurrent first callers wait until the whole map is filled.
void EnsureInverseScan() {
  static std::once_flag built;
  std::call_once(built, [] {
    if (izigzag4x4[0] == 0) return;
    for (int i = 0; i < 16; ++i) izigzag4x4[zigzag4x4[i]] = i;
  });
}

// v / 8 and g / 4 rounded half away from zero, in the forms the
// transforms use.
inline int32_t ScaleForward(int32_t v) { return v > 0 ? (1024 * v + 4096) >> 13 : -((8 - 2 * v) >> 4); }
inline int32_t ScaleDC(int32_t g) { return g > 0 ? (2048 * g + 4096) >> 13 : -((2 - g) >> 2); }
// Divides by about 50 (163/8192), which is the factor 400 less the forward 1/8. A flat block of 10
// has DC 160, scaled to 20; the inverse 4x4 gives 500, and this returns 10.
inline int32_t ScaleBack(int32_t x) { return x > 0 ? (163 * x + 4238) >> 13 : -(((25 - x) * 163) >> 13); }

void Quadrant(const int16_t* block, int q, int16_t* out) {
  const int r0 = (q / 2) * 4, c0 = (q % 2) * 4;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) out[4 * r + c] = block[8 * (r0 + r) + c0 + c];
  }
}

void Hadamard8x8(const int16_t* source, int16_t* destination) {
  int16_t t[64];
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      int32_t v = 0;
      for (int k = 0; k < 8; ++k) v += hadamar88[8 * r + k] * source[8 * k + c];
      t[8 * r + c] = Low16(v);
    }
  }
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      int32_t v = 0;
      for (int k = 0; k < 8; ++k) v += t[8 * r + k] * hadamar88[8 * k + c];
      const int16_t x = Low16(v);
      // Negating around the shift truncates toward zero: -9 gives -1, where a plain shift would
      // give -2.
      destination[8 * r + c] = static_cast<int16_t>(x >= 0 ? x >> 3 : -((-x) >> 3));
    }
  }
}

}  // namespace

void dct_4x4(const int16_t* source, int16_t* destination) { Sandwich4x4(kM, source, destination); }

void idct_4x4(const int16_t* source, int16_t* destination) { Sandwich4x4(kN, source, destination); }

void t_dct_8x8(const int16_t* source, int16_t* destination) {
  EnsureInverseScan();
  int16_t Q[4][16];
  for (int q = 0; q < 4; ++q) {
    int16_t block[16];
    Quadrant(source, q, block);
    dct_4x4(block, Q[q]);
  }
  int32_t T[64];
  const int32_t d0 = ScaleForward(Q[0][0]), d1 = ScaleForward(Q[1][0]), d2 = ScaleForward(Q[2][0]),
                d3 = ScaleForward(Q[3][0]);
  T[0] = d0 + d1 + d2 + d3;
  T[1] = d0 - d1 + d2 - d3;
  T[2] = d0 + d1 - d2 - d3;
  T[3] = d0 - d1 - d2 + d3;
  for (int s = 1; s < 16; ++s) {
    // Coefficients of equal scan position from the four quadrants lie side by side: s = 2 puts
    // raster entry 4 of each into T[8..11].
    for (int k = 0; k < 4; ++k) T[4 * s + k] = ScaleForward(Q[k][izigzag4x4[s]]);
  }
  for (int p = 0; p < 64; ++p) destination[p] = Low16(T[ZigZag[p]]);
}

void t_idct_8x8(const int16_t* source, int16_t* destination) {
  EnsureInverseScan();
  int32_t T[64];
  for (int p = 0; p < 64; ++p) T[ZigZag[p]] = source[p];
  int16_t Q[4][16];
  // The same sign pattern undoes the forward DC stage up to a factor of 4, which ScaleDC removes:
  // DCs 3, 1, 0, 0 become 4, 2, 4, 2, and the first sum, 12, gives 3 again.
  Q[0][0] = Low16(ScaleDC(T[0] + T[1] + T[2] + T[3]));
  Q[1][0] = Low16(ScaleDC(T[0] - T[1] + T[2] - T[3]));
  Q[2][0] = Low16(ScaleDC(T[0] + T[1] - T[2] - T[3]));
  Q[3][0] = Low16(ScaleDC(T[0] - T[1] - T[2] + T[3]));
  for (int s = 1; s < 16; ++s) {
    for (int k = 0; k < 4; ++k) Q[k][izigzag4x4[s]] = Low16(T[4 * s + k]);
  }
  for (int q = 0; q < 4; ++q) {
    int16_t x[16];
    idct_4x4(Q[q], x);
    const int r0 = (q / 2) * 4, c0 = (q % 2) * 4;
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) destination[8 * (r0 + r) + c0 + c] = Low16(ScaleBack(x[4 * r + c]));
    }
  }
}

void t_null_gibs_8x8(const int16_t* source, int16_t* destination) {
  for (int i = 0; i < 64; ++i) destination[i] = source[i];
}

void hdct_8x8(const int16_t* source, int16_t* destination) { Hadamard8x8(source, destination); }

// The forward routine serves as its own inverse because the matrix is symmetric and its square is
// 8 times the identity.
void hidct_8x8(const int16_t* source, int16_t* destination) { Hadamard8x8(source, destination); }
