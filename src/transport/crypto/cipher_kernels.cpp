// Cipher family: the init and entry list of the AES128_* and GOST15_*
// pointers (the pointers themselves are defined with their ciphers).
#include "transport/crypto/cipher_kernels.h"

#include "transport/crypto/aes128.h"
#include "transport/crypto/gost.h"

#define CIPHER_KERNELS(X)                          \
  X(AES128_alloc, C_AES128_alloc)                  \
  X(AES128_init, C_AES128_init)                    \
  X(AES128_free, C_AES128_free)                    \
  X(AES128_CBC_encrypt, C_AES128_CBC_encrypt)      \
  X(AES128_CBC_decrypt, C_AES128_CBC_decrypt)      \
  X(GOST15_alloc, C_GOST15_alloc)                  \
  X(GOST15_init, C_GOST15_init)                    \
  X(GOST15_free, C_GOST15_free)                    \
  X(GOST15_CBC_encrypt, C_GOST15_CBC_encrypt)      \
  X(GOST15_CBC_decrypt, C_GOST15_CBC_decrypt)

// Vector routines, one line per pointer: X(set, pointer, routine), e.g.
// X(KLV_CPU_AESNI, AES128_CBC_encrypt, AESNI_AES128_CBC_encrypt). None is
// built yet.
#define CIPHER_VECTOR_KERNELS(X)

void CipherKernelsInit(uint32_t mask) {
  CIPHER_KERNELS(KLV_INSTALL_PORTABLE)
  KLV_FOR_EACH_SET(mask, CIPHER_VECTOR_KERNELS(KLV_INSTALL_VECTOR))
}

const KernelFamily& CipherKernelFamily() {
  static const DispatchEntry entries[] = {CIPHER_KERNELS(KLV_PORTABLE_ENTRY)};
  static KLV_VECTOR_TABLE(vectorKernels, CIPHER_VECTOR_KERNELS);
  static const KernelFamily family = {"cipher", entries, KLV_COUNT_OF(entries), vectorKernels,
                                      KLV_COUNT_OF(vectorKernels) - 1, CipherKernelsInit};
  return family;
}
