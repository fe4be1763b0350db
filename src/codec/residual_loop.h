// The DCT compress loop: a quantiser level for every macroblock, steered
// inside the frame so that the projected size meets a byte budget and no
// plane's coefficient chunk outgrows its limit; then the coefficient coder.
// Also the scaled-macroblock kernels (four flat luma blocks coded as one
// down-scaled block), which the encoder never enables but the
// reconstruction honours.
#ifndef CODEC_RESIDUAL_LOOP_H
#define CODEC_RESIDUAL_LOOP_H

#include <cstdint>

#include "codec/codec_instance.h"
#include "codec/dct_block.h"

// The largest coefficient chunk of one plane (and the chunk packer's limit).
constexpr int kPlaneChunkLimit = 64000;

struct DCTLoopJob {
  _CodecInstanceStruct* instance;
  int firstRow;  // macroblock rows [firstRow, endRow)
  int endRow;
  int budget;      // bytes
  int planeLimit;  // bytes
  uint16_t* useMap;
  // The caller's attempt: 0 lets the quantiser adapt; any other value keeps
  // it at the frame quantiser; 2 also gives every macroblock level 15.
  int mode;
};

// Quantises the job's macroblocks; returns their projected size in bytes.
int QuantBlocks(DCTLoopJob* job);

// The size steering's limits as thresholds on a projection x >= 0: the
// smallest x with x + x / 256 > limit, and the smallest x with
// x - x / 256 >= limit (divisions rounding down).
int64_t FirstProjectionAbove(int64_t limit);
int64_t FirstProjectionReaching(int64_t limit);

// Quantises every block and codes the coefficient chunks at output; returns
// the coder's bytes (kCodecOverflow when a chunk does not fit).
int DCTCompressLoop(_CodecInstanceStruct* instance, int blockCount, int ignored, uint8_t* output, int mode);

// The coefficient coder DCTCompressLoop hands the quantised frame to
// (records, block count, width, height, output) -> bytes: CodeBlocks
// (codec/dct_chunk_packer.h); tests may script it.
using CoefficientWriterFn = int(_CodecInstanceStruct* instance, DCTBlockStruct* records, int blockCount, int width,
                                int height, uint8_t* output);
extern CoefficientWriterFn* codecCoefficientWriter;

void ScaleDown4x8x8(int16_t* output, const int16_t* topLeft, const int16_t* topRight, const int16_t* bottomLeft,
                    const int16_t* bottomRight);
// Writes the 8x8 block enlarged to 16x16 at destination (frame flag 0: the
// block's rows 0-3 fill the even lines, rows 4-7 the odd lines).
void Put8x8ScaledBlock(uint8_t* destination, const int16_t* block, int stride, int frame);
// The same with the block added to the prediction already there.
void Add8x8ScaledBlock(uint8_t* destination, const int16_t* block, int stride, int frame);
int CheckScaleBlock();

#endif  // CODEC_RESIDUAL_LOOP_H
