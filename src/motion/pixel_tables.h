// The clip and rounding tables of the pixel kernels. They are compile-time
// constants, complete before any code runs, so a kernel may read them at
// any time from any thread.
#ifndef MOTION_PIXEL_TABLES_H
#define MOTION_PIXEL_TABLES_H

#include <cstdint>

struct PixelTables {
  uint8_t clip[2048];
  uint8_t round1[512];
  uint8_t round2[1024];
  uint8_t round3[2048];
};

// i / 2^shift rounded half away from zero.
constexpr int RoundedQuotient(int i, int shift) {
  const int half = 1 << (shift - 1);
  return i >= 0 ? (i + half) >> shift : -((half - i) >> shift);
}

constexpr PixelTables MakePixelTables() {
  PixelTables t{};
  for (int index = 0; index < 2048; ++index) {
    const int v = index - 512;
    t.clip[index] = index >= 1152 ? 0 : static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
  // Entry (span + i) = clip(128 + i / 2^shift rounded), i = -span..span-1.
  for (int i = -256; i < 256; ++i) t.round1[256 + i] = t.clip[512 + 128 + RoundedQuotient(i, 1)];
  for (int i = -512; i < 512; ++i) t.round2[512 + i] = t.clip[512 + 128 + RoundedQuotient(i, 2)];
  for (int i = -1024; i < 1024; ++i) t.round3[1024 + i] = t.clip[512 + 128 + RoundedQuotient(i, 3)];
  return t;
}

inline constexpr PixelTables kPixelTables = MakePixelTables();

// CLIP_BYTE[512 + v] = v clamped to 0..255 for v = -512..639; entries
// 1152..2047 are 0. Kernels index it through a pointer to entry 512.
inline constexpr const uint8_t (&CLIP_BYTE)[2048] = kPixelTables.clip;
// Means of 2, 4 or 8 prediction terms rounded half away from 128:
// SIGN_SHIFT_ROUND1[256 + i] for i = -256..255, SIGN_SHIFT_ROUND2[512 + i]
// for i = -512..511, SIGN_SHIFT_ROUND3[1024 + i] for i = -1024..1023.
inline constexpr const uint8_t (&SIGN_SHIFT_ROUND1)[512] = kPixelTables.round1;
inline constexpr const uint8_t (&SIGN_SHIFT_ROUND2)[1024] = kPixelTables.round2;
inline constexpr const uint8_t (&SIGN_SHIFT_ROUND3)[2048] = kPixelTables.round3;

#endif  // MOTION_PIXEL_TABLES_H
