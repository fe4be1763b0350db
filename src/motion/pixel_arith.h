// Small arithmetic helpers shared by the portable pixel kernels.
#ifndef MOTION_PIXEL_ARITH_H
#define MOTION_PIXEL_ARITH_H

#include <cstddef>
#include <cstdint>

// Saturates any int to a sample value. Inside -512..639 this is exactly the
// clip table's entry; outside it, where the table would read 0 or run off its
// end, it matches the saturating packs of the vector kernels (a residual sum
// of 700 is white, not black).
inline unsigned char SaturateToByte(int value) {
  if (value < 0) return 0;
  if (value > 255) return 255;
  return static_cast<unsigned char>(value);
}

// Coefficient blocks hold 16-bit values whose arithmetic wraps modulo 65536.
inline int16_t Wrap16(int value) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned>(value)));
}

// Byte offset of row `row` in a plane; computed in ptrdiff_t so that large
// planes and negative strides never overflow an int.
inline std::ptrdiff_t RowOffset(int row, int stride) {
  return static_cast<std::ptrdiff_t>(row) * static_cast<std::ptrdiff_t>(stride);
}

#endif  // MOTION_PIXEL_ARITH_H
