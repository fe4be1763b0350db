// Cipher family: the AES128_* and GOST15_* pointers, their init and
// entry list.
#include "transport/crypto/cipher_kernels.h"

#include "transport/crypto/aes128.h"
#include "transport/crypto/gost.h"
#include "simd/cipher_aesni.h"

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

// Vector routines, one line per pointer: X(set, pointer, routine). The
// AES-NI routines share the portable key schedule (context), so alloc,
// init and free stay portable.
#define CIPHER_VECTOR_KERNELS(X)                                         \
  X(KLV_CPU_AESNI, AES128_CBC_encrypt, AESNI_AES128_CBC_encrypt)         \
  X(KLV_CPU_AESNI, AES128_CBC_decrypt, AESNI_AES128_CBC_decrypt)

// The dispatch pointers (who writes them: base/kernel_family.h). The
// transport assumes that the codec's first set-up comes before the network
// layer opens (the encoder restart opens the codec first), so that nothing
// encrypts while they are written.
CIPHER_KERNELS(KLV_DEFINE_POINTER)

void CipherKernelsInit(uint32_t mask) {
  KLV_INSTALL_FAMILY(mask, CIPHER_KERNELS, CIPHER_VECTOR_KERNELS)
}

KLV_DEFINE_KERNEL_FAMILY(CipherKernelFamily, "cipher", CIPHER_KERNELS, CIPHER_VECTOR_KERNELS, CipherKernelsInit)
