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

// The dispatch pointers (who writes them: base/kernel_family.h).
ENTROPY_KERNELS(KLV_DEFINE_POINTER)

void EntropyKernelsInit(uint32_t mask) {
  KLV_INSTALL_FAMILY(mask, ENTROPY_KERNELS, ENTROPY_VECTOR_KERNELS)
}

KLV_DEFINE_KERNEL_FAMILY(EntropyKernelFamily, "entropy", ENTROPY_KERNELS, ENTROPY_VECTOR_KERNELS, EntropyKernelsInit)
