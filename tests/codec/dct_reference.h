// A double-precision orthonormal 8x8 DCT-II and its inverse, the outside
// reference of the fixed-point transforms and of what is built on them: a
// flat block of value p has DC 8p, raster order (index 8 v + u, v the
// vertical frequency).
#ifndef TESTS_CODEC_DCT_REFERENCE_H
#define TESTS_CODEC_DCT_REFERENCE_H

#include <cmath>

namespace dct_reference {

inline const double kPi = std::acos(-1.0);

// Orthonormal 8-point DCT-II basis: B[k][n] = C(k)/2 cos((2n+1) k pi / 16).
struct Basis {
  double m[8][8];
  Basis() {
    for (int k = 0; k < 8; ++k) {
      const double ck = k == 0 ? std::sqrt(0.5) : 1.0;
      for (int n = 0; n < 8; ++n) m[k][n] = ck / 2 * std::cos((2 * n + 1) * k * kPi / 16);
    }
  }
};
inline const Basis kBasis;

// F = B f B^T (forward) and f = B^T F B (inverse), raster order.
inline void ReferenceForward(const double* in, double* out) {
  double tmp[64];
  for (int v = 0; v < 8; ++v)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int y = 0; y < 8; ++y) s += kBasis.m[v][y] * in[8 * y + x];
      tmp[8 * v + x] = s;
    }
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int x = 0; x < 8; ++x) s += kBasis.m[u][x] * tmp[8 * v + x];
      out[8 * v + u] = s;
    }
}

inline void ReferenceInverse(const double* in, double* out) {
  double tmp[64];
  for (int y = 0; y < 8; ++y)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int v = 0; v < 8; ++v) s += kBasis.m[v][y] * in[8 * v + u];
      tmp[8 * y + u] = s;
    }
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int u = 0; u < 8; ++u) s += kBasis.m[u][x] * tmp[8 * y + u];
      out[8 * y + x] = s;
    }
}

}  // namespace dct_reference

#endif  // TESTS_CODEC_DCT_REFERENCE_H
