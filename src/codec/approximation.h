// Prediction and approximation family: building the motion-compensated
// approximation of a frame from the references. The kernels take the codec
// instance, so the family lives with the codec. None is written yet: the
// kernels and the set-up hooks are stand-ins that log once.
#ifndef CODEC_APPROXIMATION_H
#define CODEC_APPROXIMATION_H

#include <cstdint>

#include "base/kernel_family.h"

struct _CodecInstanceStruct;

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
ConstructApprInitFn C_ConstructAppraximationInit;    // stand-in
ConstructApprInitBFn C_ConstructAppraximationInitB;  // stand-in
ConstrApprNewFn C_ConstrApprNew;                     // stand-in, returns 0

// Set-up and release hooks of instance initialisation and release.
void InitApproximation(_CodecInstanceStruct* instance);
void CloseApproximation(_CodecInstanceStruct* instance);

// Installs the family for an instruction-set mask (base/cpu_flags.h).
void ApproximationKernelsInit(uint32_t mask);
const KernelFamily& ApproximationKernelFamily();

#endif  // CODEC_APPROXIMATION_H
