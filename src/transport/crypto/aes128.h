// AES-128 block cipher (FIPS-197) with the CBC routines of the stream
// encryption. The rest of the system calls the cipher through the AES128_
// function pointers, each set to its portable C_ routine.
#ifndef TRANSPORT_CRYPTO_AES128_H
#define TRANSPORT_CRYPTO_AES128_H

#include "transport/crypto/cipher_kernels.h"

// The context is the FIPS-197 expanded key: 44 words, word i at bytes
// 4i..4i+3, the first four words being the key.
constexpr unsigned AES128_CONTEXT_SIZE = 176;
constexpr unsigned AES128_KEY_SIZE = 16;
constexpr unsigned AES128_BLOCK_SIZE = 16;

// A new context, or null when memory runs out.
CipherAllocFn C_AES128_alloc;
// Expands key into ctx (allocating one through AES128_alloc when ctx is
// null); returns the context, null when the allocation failed.
CipherInitFn C_AES128_init;
// Releases a context; null is ignored.
CipherFreeFn C_AES128_free;
// CBC encryption of len bytes; returns len rounded up to whole blocks.
// A null iv means no chaining into the first block (an all-zero iv). A
// final partial block is chained over its own bytes only and zero-filled
// after that (see block_chaining.h). out may equal in.
CipherCbcFn C_AES128_CBC_encrypt;
// CBC decryption; returns len rounded up to whole blocks. out may equal in.
CipherCbcFn C_AES128_CBC_decrypt;

// One block in place with the context's round keys.
void Cipher(const void* ctx, unsigned char* block);
void InvCipher(const void* ctx, unsigned char* block);

// Dispatch pointers (cipher family, cipher_kernels.h).
extern CipherAllocFn* AES128_alloc;
extern CipherInitFn* AES128_init;
extern CipherFreeFn* AES128_free;
extern CipherCbcFn* AES128_CBC_encrypt;
extern CipherCbcFn* AES128_CBC_decrypt;

#endif  // TRANSPORT_CRYPTO_AES128_H
