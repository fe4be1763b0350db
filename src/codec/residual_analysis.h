// Block analysis of the DCT road: for every 8x8 block of a plane, its
// source activity and prediction residual, intra or inter, frame or field
// transform for vertical luma pairs, the forward transform and the
// perceptual threshold filter. Leaves the coefficients (dctCoeffs) and the
// block record for the quantiser, the coefficient coder and the
// reconstruction.
#ifndef CODEC_RESIDUAL_ANALYSIS_H
#define CODEC_RESIDUAL_ANALYSIS_H

#include <cstdint>

#include "codec/codec_instance.h"

struct DCTAnalysisJob {
  _CodecInstanceStruct* instance;
  const uint8_t* source;      // the unfiltered source plane (not read)
  const uint8_t* prediction;  // null when the frame has no prediction
  const uint8_t* analysed;    // the plane to code (the pre-filtered copy when the pre-filter ran)
  int plane;                  // 0 Y, 1 U, 2 V
};

// Analyses block rows [firstRow, endRow) of the job's plane in vertical
// pairs (firstRow even). Luma adds its blocks' activities to *activitySum
// (64 bits: a large busy picture sums past 2^31). Returns the number of
// blocks made intra.
int DCTResidual(DCTAnalysisJob* job, int firstRow, int endRow, int64_t* activitySum);

// Analysis helpers kept with the family; nothing in the encoder calls them.
void Select_Blocks(_CodecInstanceStruct* instance, int ignored, int chroma, const uint8_t* planeA,
                   const uint8_t* planeB);
int GetQuantErr(_CodecInstanceStruct* instance, int block);

#endif  // CODEC_RESIDUAL_ANALYSIS_H
