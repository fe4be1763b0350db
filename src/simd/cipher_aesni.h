// AES-128 CBC with the AES-NI instructions, with the signatures of the
// AES128_CBC_* pointers (transport/crypto/aes128.h, cipher_kernels.h).
//
// The context is the portable one: the FIPS-197 expanded key, 44 words in
// byte order (176 bytes, any alignment), as AES128_init writes it. The
// results equal the portable routines bit for bit, including the stream
// format's final-block rule: a final partial block of r bytes is XORed with
// the chain over its r bytes only and zero-filled after that before it is
// encrypted. A null iv means an all-zero one. out may equal in; out holds
// len rounded up to whole blocks when encrypting. Both return len rounded
// up to whole blocks.
#ifndef SIMD_CIPHER_AESNI_H
#define SIMD_CIPHER_AESNI_H

unsigned long AESNI_AES128_CBC_encrypt(void* ctx, unsigned char* out, const unsigned char* in, unsigned long len,
                                       const unsigned char* iv);
// A trailing partial block (no caller passes one) is decrypted as if
// zero-filled; only its r bytes are read and written.
unsigned long AESNI_AES128_CBC_decrypt(void* ctx, unsigned char* out, const unsigned char* in, unsigned long len,
                                       const unsigned char* iv);

#endif  // SIMD_CIPHER_AESNI_H
