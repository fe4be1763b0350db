/*
 * Splits each row into its odd samples and a halved prediction error for its even samples, and
 * joins them again. The even samples are predicted from their odd neighbours, which are stored
 * exactly, so both directions form the same prediction if centred matches.
 */
#include "codec/horizontal_band_split.h"

#include <cstddef>
#include <cstring>

#include "codec/codec_instance.h"
#include "motion/pixel_tables.h"

namespace {

// The lookup covers -512 to 639. C_ScaleUpHor passes values from -254 to 511.
inline uint8_t ClipByte(int v) { return v < -512 ? 0 : v > 639 ? 255 : CLIP_BYTE[512 + v]; }

}  // namespace

int C_ScaleDownHor(_CodecInstanceStruct* instance, const uint8_t* source, uint8_t* destination, int width, int rows,
                   int centred) {
  if (instance == nullptr || width < 2 || rows <= 0) return 0;
  auto* row = static_cast<uint8_t*>(CodecAlloc(instance->arena, width));
  if (row == nullptr) return 0;
  const int half = width / 2;
  for (int y = 0; y < rows; ++y) {
    const uint8_t* s = source + static_cast<ptrdiff_t>(y) * width;
    for (int k = 0; k < half; ++k) {
      const int previous = k > 0 ? s[2 * k - 1] : (centred != 0 ? 128 : 0);
      row[k] = s[2 * k + 1];
      // Neighbours of 100 and an even sample of 101 give (155 + 100) >> 1 = 127. The inverse
      // yields 100 + 256 - 254 = 102, as the shift dropped one bit.
      row[half + k] = static_cast<uint8_t>(((256 - s[2 * k]) + ((previous + s[2 * k + 1]) >> 1)) >> 1);
    }
    // Copies an even number of samples, so an odd width leaves its last column unwritten.
    std::memcpy(destination + static_cast<ptrdiff_t>(y) * width, row, static_cast<size_t>(2 * half));
  }
  CodecFree(instance->arena, row);
  return 1;
}

int C_ScaleUpHor(_CodecInstanceStruct* instance, const uint8_t* source, uint8_t* destination, int width, int rows,
                 int centred) {
  if (instance == nullptr || width < 2 || rows <= 0) return 0;
  auto* row = static_cast<uint8_t*>(CodecAlloc(instance->arena, width));
  if (row == nullptr) return 0;
  const int half = width / 2;
  for (int y = 0; y < rows; ++y) {
    const uint8_t* low = source + static_cast<ptrdiff_t>(y) * width;
    const uint8_t* high = low + half;
    for (int k = 0; k < half; ++k) {
      const int previous = k > 0 ? low[k - 1] : (centred != 0 ? 128 : 0);
      row[2 * k + 1] = low[k];
      row[2 * k] = ClipByte(((previous + low[k]) >> 1) + 256 - 2 * high[k]);
    }
    std::memcpy(destination + static_cast<ptrdiff_t>(y) * width, row, static_cast<size_t>(2 * half));
  }
  CodecFree(instance->arena, row);
  return 1;
}
