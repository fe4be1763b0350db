// Portable half-sample prediction kernels and their sum-of-absolute-
// differences forms (suffix _E). The reference pointer addresses the sample
// at the rounded-up position: a horizontal half averages it with the sample
// to its left, a vertical half with the sample above.
#include <cstdint>
#include <cstddef>
#include <cstdlib>

#include "codec/dispatch.h"
#include "codec/lookup_tables.h"
#include "motion/pixel_arith.h"

namespace {

using SampleRule = int (*)(const uint8_t* p, std::ptrdiff_t stride);

inline int Average(int a, int b) { return (a + b + 1) >> 1; }

// Luma rules: every half rounds up.
inline int LumaCopy(const uint8_t* p, std::ptrdiff_t) { return p[0]; }
inline int LumaX(const uint8_t* p, std::ptrdiff_t) { return Average(p[-1], p[0]); }
inline int LumaY(const uint8_t* p, std::ptrdiff_t stride) {
  return Average(p[-stride], p[0]);
}
// The horizontal pairs are rounded before their average is, exactly as the
// processor's rounding byte average does it; this is not the rounded mean of
// the four samples.
inline int LumaXY(const uint8_t* p, std::ptrdiff_t stride) {
  return Average(Average(p[-stride - 1], p[-stride]), Average(p[-1], p[0]));
}

// Chroma rules: halves round away from 128 through the rounding tables.
inline int ChromaX(const uint8_t* p, std::ptrdiff_t) {
  return SIGN_SHIFT_ROUND1[p[-1] + p[0]];
}
inline int ChromaY(const uint8_t* p, std::ptrdiff_t stride) {
  return SIGN_SHIFT_ROUND1[p[-stride] + p[0]];
}
inline int ChromaXY(const uint8_t* p, std::ptrdiff_t stride) {
  return SIGN_SHIFT_ROUND2[p[-stride - 1] + p[-stride] + p[-1] + p[0]];
}

template <int Width, int Height, SampleRule Rule>
void Predict(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  const std::ptrdiff_t stride = refStride;
  for (int r = 0; r < Height; ++r) {
    const uint8_t* in = ref + RowOffset(r, refStride);
    uint8_t* out = dst + RowOffset(r, dstStride);
    for (int c = 0; c < Width; ++c) out[c] = static_cast<uint8_t>(Rule(in + c, stride));
  }
}

template <int Width, int Height, SampleRule Rule>
int PredictionError(const uint8_t* ref, const uint8_t* target, int refStride,
                    int targetStride) {
  const std::ptrdiff_t stride = refStride;
  int sum = 0;
  for (int r = 0; r < Height; ++r) {
    const uint8_t* in = ref + RowOffset(r, refStride);
    const uint8_t* want = target + RowOffset(r, targetStride);
    for (int c = 0; c < Width; ++c) sum += std::abs(want[c] - Rule(in + c, stride));
  }
  return sum;
}

}  // namespace

// 16x16 prediction.
void C_Copy16x16NA(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<16, 16, LumaCopy>(ref, dst, refStride, dstStride);
}
void C_GetInter16x16_x(const uint8_t* ref, uint8_t* dst, int refStride,
                       int dstStride) {
  Predict<16, 16, LumaX>(ref, dst, refStride, dstStride);
}
void C_GetInter16x16_y(const uint8_t* ref, uint8_t* dst, int refStride,
                       int dstStride) {
  Predict<16, 16, LumaY>(ref, dst, refStride, dstStride);
}
void C_GetInter16x16_x_y(const uint8_t* ref, uint8_t* dst, int refStride,
                         int dstStride) {
  Predict<16, 16, LumaXY>(ref, dst, refStride, dstStride);
}

// 8x8 prediction.
void C_Copy8x8NA(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<8, 8, LumaCopy>(ref, dst, refStride, dstStride);
}
void C_GetInter8x8_x(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<8, 8, LumaX>(ref, dst, refStride, dstStride);
}
void C_GetInter8x8_y(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<8, 8, LumaY>(ref, dst, refStride, dstStride);
}
void C_GetInter8x8_x_y(const uint8_t* ref, uint8_t* dst, int refStride,
                       int dstStride) {
  Predict<8, 8, LumaXY>(ref, dst, refStride, dstStride);
}

// 8x4 prediction (one field of an 8x8 block at a doubled stride).
void C_Copy8x4NA(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<8, 4, LumaCopy>(ref, dst, refStride, dstStride);
}
void C_GetInter8x4_x(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<8, 4, LumaX>(ref, dst, refStride, dstStride);
}
void C_GetInter8x4_y(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<8, 4, LumaY>(ref, dst, refStride, dstStride);
}
void C_GetInter8x4_x_y(const uint8_t* ref, uint8_t* dst, int refStride,
                       int dstStride) {
  Predict<8, 4, LumaXY>(ref, dst, refStride, dstStride);
}

// 4x4 chroma prediction.
void C_Copy4x4NA(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<4, 4, LumaCopy>(ref, dst, refStride, dstStride);
}
void C_GetInter4x4_x(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<4, 4, ChromaX>(ref, dst, refStride, dstStride);
}
void C_GetInter4x4_y(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<4, 4, ChromaY>(ref, dst, refStride, dstStride);
}
void C_GetInter4x4_x_y(const uint8_t* ref, uint8_t* dst, int refStride,
                       int dstStride) {
  Predict<4, 4, ChromaXY>(ref, dst, refStride, dstStride);
}

// 16x16 errors.
int C_Copy16x16NA_E(const uint8_t* ref, const uint8_t* target, int refStride,
                    int targetStride) {
  return PredictionError<16, 16, LumaCopy>(ref, target, refStride, targetStride);
}
int C_GetInter16x16_x_E(const uint8_t* ref, const uint8_t* target, int refStride,
                        int targetStride) {
  return PredictionError<16, 16, LumaX>(ref, target, refStride, targetStride);
}
int C_GetInter16x16_y_E(const uint8_t* ref, const uint8_t* target, int refStride,
                        int targetStride) {
  return PredictionError<16, 16, LumaY>(ref, target, refStride, targetStride);
}
int C_GetInter16x16_x_y_E(const uint8_t* ref, const uint8_t* target, int refStride,
                          int targetStride) {
  return PredictionError<16, 16, LumaXY>(ref, target, refStride, targetStride);
}

// 16x8 errors (field matching at a doubled reference stride).
int C_Copy16x8NA_E(const uint8_t* ref, const uint8_t* target, int refStride,
                   int targetStride) {
  return PredictionError<16, 8, LumaCopy>(ref, target, refStride, targetStride);
}
int C_GetInter16x8_x_E(const uint8_t* ref, const uint8_t* target, int refStride,
                       int targetStride) {
  return PredictionError<16, 8, LumaX>(ref, target, refStride, targetStride);
}
int C_GetInter16x8_y_E(const uint8_t* ref, const uint8_t* target, int refStride,
                       int targetStride) {
  return PredictionError<16, 8, LumaY>(ref, target, refStride, targetStride);
}
int C_GetInter16x8_x_y_E(const uint8_t* ref, const uint8_t* target, int refStride,
                         int targetStride) {
  return PredictionError<16, 8, LumaXY>(ref, target, refStride, targetStride);
}

// 8x8 errors.
int C_Copy8x8NA_E(const uint8_t* ref, const uint8_t* target, int refStride,
                  int targetStride) {
  return PredictionError<8, 8, LumaCopy>(ref, target, refStride, targetStride);
}
int C_GetInter8x8_x_E(const uint8_t* ref, const uint8_t* target, int refStride,
                      int targetStride) {
  return PredictionError<8, 8, LumaX>(ref, target, refStride, targetStride);
}
int C_GetInter8x8_y_E(const uint8_t* ref, const uint8_t* target, int refStride,
                      int targetStride) {
  return PredictionError<8, 8, LumaY>(ref, target, refStride, targetStride);
}
int C_GetInter8x8_x_y_E(const uint8_t* ref, const uint8_t* target, int refStride,
                        int targetStride) {
  return PredictionError<8, 8, LumaXY>(ref, target, refStride, targetStride);
}
