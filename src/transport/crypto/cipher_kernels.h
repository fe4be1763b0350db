// Cipher family: the signatures of the dispatch pointers of the two block
// ciphers of the stream encryption (AES128_* in aes128.h, GOST15_* in
// gost.h), and the family's init. The init sets every pointer to its C_
// routine, then, with AES-NI in the mask, installs the AES-NI CBC routines
// (simd/cipher_aesni.h) over AES128_CBC_encrypt and AES128_CBC_decrypt.
#ifndef TRANSPORT_CRYPTO_CIPHER_KERNELS_H
#define TRANSPORT_CRYPTO_CIPHER_KERNELS_H

#include <cstdint>

#include "base/kernel_family.h"

// Signatures shared by both ciphers (their routines are described in
// aes128.h and gost.h).
using CipherAllocFn = void*();
using CipherInitFn = void*(void* ctx, const unsigned char* key);
using CipherFreeFn = void(void* ctx);
using CipherCbcFn = unsigned long(void* ctx, unsigned char* out, const unsigned char* in, unsigned long len,
                                  const unsigned char* iv);

// Installs the family for an instruction-set mask (base/cpu_flags.h).
void CipherKernelsInit(uint32_t mask);
const KernelFamily& CipherKernelFamily();

#endif  // TRANSPORT_CRYPTO_CIPHER_KERNELS_H
