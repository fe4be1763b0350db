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

#include <cstdint>

#include "codec/zunl4_bit_codes.h"

struct _CodecInstanceStruct;

constexpr uint8_t kZunl4SkipFlag = 0x80;
constexpr int kZunl4LowestLevel = 3;
constexpr int kZunl4HighestLevel = 10;

// Activity (sum of |source - prediction| scaled to 256 pixels) and peak of
// the 16x16 block at (x, y), cut by the plane's edges.
struct Zunl4Activity {
  int32_t activity;
  int32_t peak;
};
Zunl4Activity ZUNL4_Get_Error(const uint8_t* source, const uint8_t* prediction, int stride, int columns, int rows);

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
