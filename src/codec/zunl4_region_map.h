// The ZUNL4 region map: a quad-tree partition of a plane into squares of
// 8 to 1024 pixels, each coded or skipped, chosen from the residual's
// activity so that the number of regions stays near a limit derived from
// the plane's byte budget, and written level by level with the split and
// bit-line codes.
//
// The map holds one byte per 8x8 block (width/8 per row). A byte is 0 where
// no region starts; at a region's top-left block the low seven bits are
// its level L (2^L pixels square, clipped at the right and bottom edges)
// and bit 7 is the skip flag.
#ifndef CODEC_ZUNL4_REGION_MAP_H
#define CODEC_ZUNL4_REGION_MAP_H

#include <cstddef>
#include <cstdint>

#include "codec/zunl4_bit_codes.h"

struct _CodecInstanceStruct;

constexpr uint8_t kZunl4SkipFlag = 0x80;
constexpr int kZunl4LowestLevel = 3;
constexpr int kZunl4HighestLevel = 10;

// Calls f(x, y, level, byte) for every region of a width x height plane's
// map, in the raster order of the regions' top-left 8x8 blocks.
template <typename F>
void ForEachZunl4Region(const uint8_t* map, int width, int height, F f) {
  const int columns = width / 8;
  for (int by = 0; by < height / 8; ++by) {
    for (int bx = 0; bx < columns; ++bx) {
      const uint8_t byte = map[static_cast<size_t>(by) * static_cast<size_t>(columns) + static_cast<size_t>(bx)];
      if (byte != 0) f(bx * 8, by * 8, byte & 0x7F, byte);
    }
  }
}
// A region map byte of a coded region (levels 3 to 10, no skip flag).
inline bool Zunl4IsCoded(uint8_t byte) { return byte < 127; }

// Activity (sum of |source - prediction| scaled to 256 pixels) and peak of
// the 16x16 block at (x, y), cut by the plane's edges.
struct Zunl4Activity {
  int32_t activity;
  int32_t peak;
};
Zunl4Activity ZUNL4_Get_Error(const uint8_t* source, const uint8_t* prediction, int stride, int columns, int rows);

// The instance's blockMap entry (3 normal, 1 refreshed now, 0 cleared) of
// the macroblock that holds plane position (x, y) of the luma (luma
// non-zero) or a chroma plane; 3 outside the map.
int Zunl4RefreshEntry(const _CodecInstanceStruct* instance, int luma, int x, int y);

// Decides the region map of a plane from its residual and writes it at the
// writer. budget is the plane's byte budget (after the coder's cap), luma
// non-zero for the luma plane; the instance gives blockMap, height and the
// chroma layout. map receives (width/8) x (height/8) bytes.
void CodeResidual_ZUNL4_Z_Rang_Store(const _CodecInstanceStruct* instance, uint8_t* map, const uint8_t* source,
                                     const uint8_t* prediction, Zunl4BitWriter* writer, int budget, int width,
                                     int height, int luma);

// Reads a region map written by the store into map ((width/8) x (height/8)
// bytes). False (reader failed) for a stream that breaks off or holds
// counts no map of that size can have.
bool CodeResidual_ZUNL4_Z_Rang_Restore(uint8_t* map, Zunl4BitReader* reader, int width, int height);

#endif  // CODEC_ZUNL4_REGION_MAP_H
