// The residual stage of both frame coders: block analysis, the decision to
// code a predicted frame as an intra frame instead, the first frame's
// quantiser, the budget of the DCT compress loop, and the retries at
// coarser quantisers while the frame would not fit the rate buffer.
#ifndef CODEC_RESIDUAL_CODING_H
#define CODEC_RESIDUAL_CODING_H

#include <cstdint>

#include "codec/codec_instance.h"

// The result that asks the frame loop to code the frame as an intra frame.
constexpr int kResidualWantsIntra = -1;
// Quantiser indices run 0..kMaxQuantIndex.
constexpr int kMaxQuantIndex = 300;

// Codes the residual of the frame at output: the sources alone for an intra
// frame (predictions null), or against the predictions already in the
// reconstruction planes. Returns the bytes written, kResidualWantsIntra, or
// kCodecRateOverflow when the frame cannot be brought into the rate buffer.
// budgetBytes is not read: the budget comes from the rate state.
int CodeResidual(_CodecInstanceStruct* instance, const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV,
                 const uint8_t* predY, const uint8_t* predU, const uint8_t* predV, uint8_t* output,
                 int budgetBytes);

// 1 when a frame of frameBytes bytes would overflow the rate buffer.
int ResidualIsOverflow(const _CodecInstanceStruct* instance, int frameBytes);

#endif  // CODEC_RESIDUAL_CODING_H
