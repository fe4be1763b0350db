// Prediction and approximation family: its pointers and init, and the
// stand-ins of its kernels and hooks until they are written.
#include "codec/approximation.h"

#include "base/not_implemented.h"

void C_ConstructAppraximationInit(_CodecInstanceStruct*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*,
                                  uint8_t*) {
  LogNotImplemented("C_ConstructAppraximationInit");
}
void C_ConstructAppraximationInitB(_CodecInstanceStruct*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*,
                                   uint8_t*, uint8_t*, uint8_t*, uint8_t*) {
  LogNotImplemented("C_ConstructAppraximationInitB");
}
int C_ConstrApprNew(_CodecInstanceStruct*, uint8_t*, uint8_t*, uint8_t*) {
  LogNotImplemented("C_ConstrApprNew");
  return 0;
}
void InitApproximation(_CodecInstanceStruct*) { LogNotImplemented("InitApproximation"); }
void CloseApproximation(_CodecInstanceStruct*) { LogNotImplemented("CloseApproximation"); }

#define APPROXIMATION_KERNELS(X)                                 \
  X(ConstructAppraximationInit, C_ConstructAppraximationInit)    \
  X(ConstructAppraximationInitB, C_ConstructAppraximationInitB)  \
  X(ConstrApprNew, C_ConstrApprNew)

// Vector kernels, one line per pointer: X(set, pointer, kernel). None is
// built yet.
#define APPROXIMATION_VECTOR_KERNELS(X)

// The dispatch pointers (who writes them: base/kernel_family.h).
APPROXIMATION_KERNELS(KLV_DEFINE_POINTER)

void ApproximationKernelsInit(uint32_t mask) {
  KLV_INSTALL_FAMILY(mask, APPROXIMATION_KERNELS, APPROXIMATION_VECTOR_KERNELS)
}

KLV_DEFINE_KERNEL_FAMILY(ApproximationKernelFamily, "approximation", APPROXIMATION_KERNELS, APPROXIMATION_VECTOR_KERNELS, ApproximationKernelsInit)
