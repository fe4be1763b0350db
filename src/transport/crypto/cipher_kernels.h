// Cipher family: the dispatch pointers of the two block ciphers of the
// stream encryption (AES128_* in aes128.h, GOST15_* in gost.h). Both have
// portable routines only; the family's init sets every pointer to its C_
// routine, and a vector routine would be installed over it here.
#ifndef TRANSPORT_CRYPTO_CIPHER_KERNELS_H
#define TRANSPORT_CRYPTO_CIPHER_KERNELS_H

#include <cstdint>

#include "base/kernel_family.h"

// Installs the family for an instruction-set mask (base/cpu_flags.h).
void CipherKernelsInit(uint32_t mask);
const KernelFamily& CipherKernelFamily();

#endif  // TRANSPORT_CRYPTO_CIPHER_KERNELS_H
