// The in-loop filter drivers: as the reconstruction finishes each 8x8
// block, they run the ringing step and the edge kernels
// (motion/edge_filter_kernels.h) on the blocks whose neighbourhood is now
// complete, with strengths from the blocks' quantiser levels. The remote
// decoder runs the same filters in the same order, so the filtered picture
// is the reference on both sides.
//
// A block is given by its record (in the plane's part of blockRecords), the
// position of its top-left pixel, its plane's blocks per row W8 and block
// rows H8, its column and its row; the plane stride is 8 x W8.
#ifndef CODEC_BLOCK_FILTERS_H
#define CODEC_BLOCK_FILTERS_H

#include <cstddef>
#include <cstdint>

#include "codec/codec_instance.h"
#include "codec/dct_block.h"

// Filters one block: ringing step, top edge, left edge.
void FilterBlockA(DCTBlockStruct* record, uint8_t* position, int W8, int H8, int c, int r);

// Whether block (c, r), its left and its upper neighbour are all at level
// 0: then every edge strength FilterBlockA works out is 0 (a scaled block's
// doubled level too, and a field block looks no further up than a frame
// block), so it returns before touching a pixel.
inline bool FilterQuiet(const DCTBlockStruct* record, int W8, int c, int r) {
  return record->level == 0 && (c == 0 || record[-1].level == 0) && (r == 0 || record[-W8].level == 0);
}

// Called right after block (c, r) is reconstructed: filters the blocks whose
// right and lower neighbours are complete. Inline, with the quiet blocks
// (most of a predicted frame) told apart before any call: this runs for
// every block of every frame.
inline void FilterBlock(DCTBlockStruct* record, uint8_t* position, int W8, int H8, int c, int r) {
  auto filter = [&](int dc, int dr) {
    DCTBlockStruct* const b = record + dr * W8 + dc;
    if (FilterQuiet(b, W8, c + dc, r + dr)) return;
    FilterBlockA(b, position + static_cast<std::ptrdiff_t>(64) * W8 * dr + 8 * dc, W8, H8, c + dc, r + dr);
  };
  if (c > 0 && r > 0) filter(-1, -1);
  if (c == W8 - 1 && r > 0) filter(0, -1);
  if (c > 0 && r == H8 - 1) filter(-1, 0);
  if (c == W8 - 1 && r == H8 - 1) filter(0, 0);
}

// The same for predicted frames coded in refresh mode: whole pairs of block
// rows, one pair behind, through the refresh gate.
void FilterBlock_New(_CodecInstanceStruct* instance, DCTBlockStruct* record, uint8_t* position, int W8, int H8,
                     int c, int r);
// FilterBlockA unless the refresh map keeps refreshed and unrefreshed
// macroblocks apart.
void FilterBlockA_New(_CodecInstanceStruct* instance, DCTBlockStruct* record, uint8_t* position, int W8, int H8,
                      int c, int r);
// Ringing step of the block at position over its 10x10 neighbourhood.
void Filter10x10(uint8_t* position, int stride, int level, int c, int r, int W8, int H8);

// Variants kept with the family; nothing in the encoder calls them.
void FilterVertA(uint8_t* edge, int stride);
void FilterHorizA(uint8_t* edge, int stride);
void ExtPostfilter(uint8_t* block10x10, int limit);
void FilterNearSkipped(DCTBlockStruct* record, uint8_t* position, int W8, int H8, int c, int r);
void FilterNearSkipped_New(_CodecInstanceStruct* instance, DCTBlockStruct* record, uint8_t* position, int W8,
                           int H8, int c, int r);
void FilterBlockA_New_plus(DCTBlockStruct* record, uint8_t* position, int W8, int H8, int c, int r);

// The skipped-block record update of the reconstruction: coded 0, level 0,
// intra 0; a luma block joins the field ordering of a field-ordered left
// or upper neighbour.
// Inline: it runs for every block left out of a predicted frame.
inline void MarkSkippedBlock(DCTBlockStruct* record, int W8, int c, int r) {
  record->level = 0;
  record->intra = 0;
  record->coded = 0;
  if (record->plane != 0) {
    record->frameDCT = 1;
    return;
  }
  const bool leftFrame = c == 0 || record[-1].frameDCT == 1;
  const bool aboveFrame = r == 0 || record[-W8].frameDCT == 1;
  record->frameDCT = leftFrame && aboveFrame ? 1 : 0;
}

#endif  // CODEC_BLOCK_FILTERS_H
