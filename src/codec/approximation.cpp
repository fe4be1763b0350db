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

// The dispatch pointers: written only by this family's init, which runs
// under the once-flag of CodecInitCPUDependentPointers before any coding
// thread starts (tests reinstall them while nothing codes); only read
// afterwards, so no lock.
APPROXIMATION_KERNELS(KLV_DEFINE_POINTER)

void ApproximationKernelsInit(uint32_t mask) {
  APPROXIMATION_KERNELS(KLV_INSTALL_PORTABLE)
  KLV_FOR_EACH_SET(mask, APPROXIMATION_VECTOR_KERNELS(KLV_INSTALL_VECTOR))
}

const KernelFamily& ApproximationKernelFamily() {
  static const DispatchEntry entries[] = {APPROXIMATION_KERNELS(KLV_PORTABLE_ENTRY)};
  static KLV_VECTOR_TABLE(vectorKernels, APPROXIMATION_VECTOR_KERNELS);
  static const KernelFamily family = {"approximation", entries, KLV_COUNT_OF(entries), vectorKernels,
                                      KLV_COUNT_OF(vectorKernels) - 1, ApproximationKernelsInit};
  return family;
}
