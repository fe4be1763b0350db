// Entropy family: its pointers and init (the kernels are in chunk_coder.cpp
// and quad_tree.cpp).
#include "codec/entropy_kernels.h"

#define ENTROPY_KERNELS(X)                \
  X(ArithmDecode, C_ArithmDecode)         \
  X(QuadTreeEncode, C_QuadTreeEncode)     \
  X(QuadTreeDecode, C_QuadTreeDecode)

// Vector kernels, one line per pointer: X(set, pointer, kernel). None is
// built yet.
#define ENTROPY_VECTOR_KERNELS(X)

// The dispatch pointers: written only by this family's init, which runs
// under the once-flag of CodecInitCPUDependentPointers before any coding
// thread starts (tests reinstall them while nothing codes); only read
// afterwards, so no lock.
ENTROPY_KERNELS(KLV_DEFINE_POINTER)

void EntropyKernelsInit(uint32_t mask) {
  ENTROPY_KERNELS(KLV_INSTALL_PORTABLE)
  KLV_FOR_EACH_SET(mask, ENTROPY_VECTOR_KERNELS(KLV_INSTALL_VECTOR))
}

const KernelFamily& EntropyKernelFamily() {
  static const DispatchEntry entries[] = {ENTROPY_KERNELS(KLV_PORTABLE_ENTRY)};
  static KLV_VECTOR_TABLE(vectorKernels, ENTROPY_VECTOR_KERNELS);
  static const KernelFamily family = {"entropy", entries, KLV_COUNT_OF(entries), vectorKernels,
                                      KLV_COUNT_OF(vectorKernels) - 1, EntropyKernelsInit};
  return family;
}
