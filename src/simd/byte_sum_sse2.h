// SSE2 byte sum: the sum of |S(r, c) - value| over a rectangular area
// (with value 0, the plain sum of its bytes), through PSADBW against the
// value in every byte. No pointer holds it and nothing calls it. It reads
// exactly the area's bytes: the last partial 16-byte unit of a row is
// taken as the row's last 16 bytes with the already counted ones masked
// off (or, for rows narrower than 16, copied into a zeroed unit), so
// nothing past a row's last column is read.
#ifndef SIMD_BYTE_SUM_SSE2_H
#define SIMD_BYTE_SUM_SSE2_H

#include <cstdint>

// 16 bytes of 255 then 16 bytes of 0: the 16 bytes from byte 16 - k keep
// the first k bytes of a unit and clear the rest.
extern const uint8_t ClearMask[32];

// (area, stride, width, height, value 0..255) -> byte sum modulo 2^32; a
// height of 0 or less, or a width of 0, gives 0.
uint32_t SSE2_GET_BYTES_SUM(const uint8_t* area, int stride, int width, int height, int value);

#endif  // SIMD_BYTE_SUM_SSE2_H
