// Small pixel helpers shared by the converters: the saturating clamp, the
// plane clear, the 10-bit to 8-bit reduction and the integer colour
// matrices.
#ifndef IMAGE_CONVERTER_PIXELS_H
#define IMAGE_CONVERTER_PIXELS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace image_pixels {

// Widest line (in luma samples) the converters' temporary lines and the
// scalers' tables hold.
constexpr int kMaxLine = 8192;

inline uint8_t ClampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Fills count bytes (nothing for count <= 0).
inline void Fill(uint8_t* p, uint8_t value, long long count) {
  if (count > 0) std::memset(p, value, static_cast<size_t>(count));
}

// Clears the given number of luma samples to 0 and chroma samples (each
// plane) to 128.
inline void ClearPlanes(uint8_t* y, uint8_t* u, uint8_t* v, long long lumaCount, long long chromaCount) {
  Fill(y, 0, lumaCount);
  Fill(u, 128, chromaCount);
  Fill(v, 128, chromaCount);
}

// Clears the rows of a 4:2:0 (or 4:2:2) destination whose luma rows are
// `stride` samples apart: luma 0, chroma 128 (half-width rows, half as
// many for 4:2:0).
inline void Clear420(uint8_t* y, uint8_t* u, uint8_t* v, int stride, int rows) {
  ClearPlanes(y, u, v, 1LL * stride * rows, 1LL * (stride / 2) * (rows / 2));
}
inline void Clear422(uint8_t* y, uint8_t* u, uint8_t* v, int stride, int rows) {
  ClearPlanes(y, u, v, 1LL * stride * rows, 1LL * (stride / 2) * rows);
}

// 10-bit samples to 8 bits. Luma rounds and saturates, so the top codes
// 1022 and 1023 stay white; chroma drops its two low bits.
inline uint8_t Luma10To8(uint32_t v) {
  const uint32_t r = (v + 2) >> 2;
  return static_cast<uint8_t>(r > 255 ? 255 : r);
}
inline uint8_t Chroma10To8(uint32_t v) { return static_cast<uint8_t>(v >> 2); }

// YUV to RGB with the 297/256 luma gain: Y 16 is black, Y 235 gives 254.
struct Rgb {
  uint8_t r, g, b;
};
inline Rgb YuvToRgb(int y, int u, int v) {
  const int yy = 297 * y - 4752;
  const int uu = u - 128;
  const int vv = v - 128;
  return {ClampByte((yy + 408 * vv) >> 8), ClampByte((yy - 100 * uu - 208 * vv) >> 8),
          ClampByte((yy + 516 * uu) >> 8)};
}

// RGB to YUV, truncating (arithmetic shifts) without a rounding constant.
inline uint8_t RgbToY(int r, int g, int b) { return ClampByte(((66 * r + 129 * g + 25 * b) >> 8) + 16); }
// The chroma differences before the +128 offset.
inline int RgbToUDiff(int r, int g, int b) { return (112 * b - 74 * g - 38 * r) >> 8; }
inline int RgbToVDiff(int r, int g, int b) { return (112 * r - 94 * g - 18 * b) >> 8; }
inline uint8_t RgbToU(int r, int g, int b) { return ClampByte(RgbToUDiff(r, g, b) + 128); }
inline uint8_t RgbToV(int r, int g, int b) { return ClampByte(RgbToVDiff(r, g, b) + 128); }

inline int Avg2(int a, int b) { return (a + b + 1) >> 1; }

inline int Min(int a, int b) { return a < b ? a : b; }
inline int Max(int a, int b) { return a > b ? a : b; }

// Address of row `row` of a plane with the given stride.
inline uint8_t* Row(uint8_t* plane, int row, int stride) {
  return plane + static_cast<ptrdiff_t>(row) * stride;
}
inline const uint8_t* Row(const uint8_t* plane, int row, int stride) {
  return plane + static_cast<ptrdiff_t>(row) * stride;
}

}  // namespace image_pixels

#endif  // IMAGE_CONVERTER_PIXELS_H
