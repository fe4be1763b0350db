// Overlapped-block prediction: a block predicted with its own vector and
// with the vectors of its four neighbours, the five predictions blended
// with position-dependent weights (motion/obmc_kernels.h) so that each
// half of the block leans towards the neighbour on that side. A block that
// uses it carries obmcLuma and/or obmcChroma in its motion record; the
// block-wise builder leaves that part out and the decoder fills it in with
// DecodeOBMCAppr. Every prediction comes from the planes given to the last
// reference preparation (apprRefY/U/V, reference 1), in 4:2:0 geometry.
//
// Nothing in the encoder sets the marks (the choice functions exist but
// are not called), so live coding predicts every block block-wise.
#ifndef CODEC_OBMC_PREDICTION_H
#define CODEC_OBMC_PREDICTION_H

#include <cstdint>

struct _CodecInstanceStruct;

// Blended 8x8 luma prediction of the block at luma sample (x, y) of plane
// ref into the contiguous 8x8 block out; (vx, vy) the block's own vector,
// U, D, L, R those chosen for its neighbours above, below, left and right.
void CookBlockOBMC(_CodecInstanceStruct* instance, uint8_t* out, const uint8_t* ref, int vx, int vy, int vxU,
                   int vyU, int vxD, int vyD, int vxL, int vyL, int vxR, int vyR, int x, int y);
// The same for a 4x4 chroma block at chroma sample (x, y) of a plane of
// width width/2, with chroma vector components; out is a contiguous 4x4.
void CookBlockOBMC4x4U(_CodecInstanceStruct* instance, uint8_t* out, const uint8_t* ref, int cx, int cy,
                       int cxU, int cyU, int cxD, int cyD, int cxL, int cyL, int cxR, int cyR, int x, int y);
void CookBlockOBMC4x4V(_CodecInstanceStruct* instance, uint8_t* out, const uint8_t* ref, int cx, int cy,
                       int cxU, int cyU, int cxD, int cyD, int cxL, int cyL, int cxR, int cyR, int x, int y);

// The five luma vectors of block (bx, by): own, above, below, left, right.
// A neighbour outside the picture or using two vectors contributes the
// block's own vector instead.
void ObmcNeighbourVectors(const _CodecInstanceStruct* instance, int bx, int by, int vectors[5][2]);

// Encoder choice: switches a block to overlapped prediction (writing the
// blended block into the prediction and setting its mark) when that lowers
// its difference to the source by more than 64 (luma) or 20 (U plus V).
// Return the number of blocks switched.
int EncodeLumaAppr(_CodecInstanceStruct* instance, const uint8_t* srcY, uint8_t* predY);
int EncodeChromaAppr(_CodecInstanceStruct* instance, const uint8_t* srcU, const uint8_t* srcV, uint8_t* predU,
                     uint8_t* predV);

// Decoder build: fills in every marked block. Result 0.
int DecodeOBMCAppr(_CodecInstanceStruct* instance, uint8_t* predY, uint8_t* predU, uint8_t* predV);

#endif  // CODEC_OBMC_PREDICTION_H
