// Prediction and approximation family: the reference preparation that
// makes every reference plane readable 31 rows beyond its top and bottom,
// and the frame-level builder of the motion-compensated prediction. The
// kernels take the codec instance, so the family lives with the codec.
//
// The per-block builder, the fetch helpers and the decoder's vector check
// are in codec/block_prediction.h; the smoothing of flat blocks in
// codec/pseudo_vector_filter.h; overlapped-block prediction in
// codec/obmc_prediction.h.
#ifndef CODEC_APPROXIMATION_H
#define CODEC_APPROXIMATION_H

#include <cstdint>

#include "base/kernel_family.h"

struct _CodecInstanceStruct;

// Rows prepared above and below every reference plane (each a whole row of
// the plane's width; there is no horizontal margin).
constexpr int kApprMarginRows = 31;
// A neighbouring slice lower than this is treated as absent: the margins
// facing it are mirrored instead of copied from it.
constexpr int kApprNeighbourMinHeight = 64;
// Number of work lines an instance holds.
constexpr int kApprLineCount = 32;

// Signatures.
using ConstructApprInitFn = void(_CodecInstanceStruct* instance, uint8_t* refY, uint8_t* refU, uint8_t* refV,
                                 uint8_t* srcY, uint8_t* srcU, uint8_t* srcV);
using ConstructApprInitBFn = void(_CodecInstanceStruct* instance, uint8_t* refY, uint8_t* refU,
                                  uint8_t* refV, uint8_t* padY, uint8_t* padU, uint8_t* padV, uint8_t* srcY,
                                  uint8_t* srcU, uint8_t* srcV);
using ConstrApprNewFn = int(_CodecInstanceStruct* instance, uint8_t* predY, uint8_t* predU, uint8_t* predV);

extern ConstructApprInitFn* ConstructAppraximationInit;
extern ConstructApprInitBFn* ConstructAppraximationInitB;
extern ConstrApprNewFn* ConstrApprNew;

// Stores refY/U/V as the approximation's reference (and the source planes
// when srcY is not null) and fills the 31 rows above and below every plane
// of reference 1 (the given planes) and reference 2 (the instance's): with
// the real rows of the neighbouring slices where they exist (at least 64
// lines high), else mirrored about the first or last row. Called first in
// every predicted frame, after the references were rotated.
ConstructApprInitFn C_ConstructAppraximationInit;
// Border-extension variant: extends the borders of padY/U/V by 24 pixels
// into work lines 16 to 27 (4:2:0 geometry). Nothing in the encoder calls it.
ConstructApprInitBFn C_ConstructAppraximationInitB;
// Builds the prediction of the whole picture into the three planes (4:2:0
// and 4:2:2 only; other formats get nothing) and smooths the flat blocks of
// the rolling refresh. 1 when some block is left to the overlapped-block
// builder, else 0. On a decoding instance (isDecompressor set) the vectors
// come from the stream: a frame with a vector whose fetch would leave the
// prepared margins builds nothing and gets kApprVectorsOutOfRange (logged).
ConstrApprNewFn C_ConstrApprNew;
constexpr int kApprVectorsOutOfRange = -1;

// Takes the 32 work lines from the instance's arena (those still null).
// 1 on success; 0, logged, when the arena cannot hold one of them (the
// instance set-up then fails).
int InitApproximation(_CodecInstanceStruct* instance);
// Returns every work line to the arena and clears the entries.
void CloseApproximation(_CodecInstanceStruct* instance);
// Bytes the 32 work lines take from an arena for a picture of that size.
int GetMemSizeInitAppr(int width, int height);
// Size in bytes of work line i for a picture of that size.
int ApprLineBytes(int line, int width, int height);

// Installs the family for an instruction-set mask (base/cpu_flags.h).
void ApproximationKernelsInit(uint32_t mask);
const KernelFamily& ApproximationKernelFamily();

#endif  // CODEC_APPROXIMATION_H
