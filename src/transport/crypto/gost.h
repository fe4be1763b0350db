// The 128-bit block cipher of GOST R 34.12-2015 (256-bit key, ten round
// keys) with CBC routines shaped like those of AES-128. No encryption mode
// selects it yet; it stands ready for a cipher object of its own.
//
// Blocks are byte strings in the standard's written order: byte 0 is the
// most significant byte a15 of the standard's vector a15 || ... || a0.
#ifndef TRANSPORT_CRYPTO_GOST_H
#define TRANSPORT_CRYPTO_GOST_H

#include <cstdint>

#include "transport/crypto/cipher_kernels.h"

// Ten encryption round keys of 16 bytes, then ten decryption round keys.
constexpr unsigned GOST15_CONTEXT_SIZE = 320;
constexpr unsigned GOST15_KEY_SIZE = 32;
constexpr unsigned GOST15_BLOCK_SIZE = 16;

// Tables of the standard and those that follow from its S and L. All but Pi
// are filled at the first use of the cipher (any of the functions below).
extern const unsigned char Pi[256];
extern unsigned char InversedPi[256];
extern uint64_t roundConstantsLeft[32];
extern uint64_t roundConstantsRight[32];
extern uint64_t precomputedLSTableLeft[16][256];
extern uint64_t precomputedLSTableRight[16][256];
extern uint64_t precomputedInversedLSTableLeft[16][256];
extern uint64_t precomputedInversedLSTableRight[16][256];

CipherAllocFn C_GOST15_alloc;
// Derives both sets of round keys from the 32-byte key into ctx
// (allocating one through GOST15_alloc when ctx is null); returns the
// context, null when the allocation failed.
CipherInitFn C_GOST15_init;
CipherFreeFn C_GOST15_free;
// Same chaining, null-iv and final-block rules as the AES-128 routines.
CipherCbcFn C_GOST15_CBC_encrypt;
CipherCbcFn C_GOST15_CBC_decrypt;

// One block in place: encryption with the ten encryption round keys,
// decryption with the ten decryption round keys.
void encryptBlockWithGost15(const void* roundKeys, void* block);
void decryptBlockWithGost15(const void* roundKeys, void* block);
// L(S(block)) and L^-1(S^-1(block)) in place through the tables.
void applyLSTransformation(void* block);
void applyInversedLSTransformation(void* block);
// The encryption schedule alone (160 bytes) and both schedules (320 bytes).
void scheduleEncryptionRoundKeysForGost15(void* roundKeys, const void* key);
void scheduleRoundKeysForGost15(void* roundKeys, const void* key);
void scheduleDecryptionRoundKeysForGost15(void* roundKeys);

// Dispatch pointers (cipher family, cipher_kernels.h).
extern CipherAllocFn* GOST15_alloc;
extern CipherInitFn* GOST15_init;
extern CipherFreeFn* GOST15_free;
extern CipherCbcFn* GOST15_CBC_encrypt;
extern CipherCbcFn* GOST15_CBC_decrypt;

#endif  // TRANSPORT_CRYPTO_GOST_H
