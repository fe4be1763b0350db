// AES-128 CBC on AES-NI. Encryption is serial by nature (each block chains
// into the next); decryption runs four blocks at once.
#include "simd/cipher_aesni.h"

#include <wmmintrin.h>

#include <cstring>

namespace {

constexpr unsigned long kBlock = 16;

// Eleven keys in the order one direction applies them, so both directions index upward from 0.
struct RoundKeys {
  __m128i k[11];
};

// ctx must begin with 176 bytes of already expanded encryption round keys; no expansion happens
// here, and no alignment is needed.
RoundKeys EncryptionKeys(const void* ctx) {
  RoundKeys keys;
  const unsigned char* bytes = static_cast<const unsigned char*>(ctx);
  for (int i = 0; i < 11; ++i) keys.k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
  return keys;
}

// The equivalent inverse cipher's schedule: reversed, with InvMixColumns
// applied to the inner round keys.
RoundKeys DecryptionKeys(const void* ctx) {
  const RoundKeys e = EncryptionKeys(ctx);
  RoundKeys d;
  d.k[0] = e.k[10];
  // For example, d.k[1] comes from e.k[9]. The outer two keys stay as they are, since only the
  // nine middle rounds mix columns.
  for (int i = 1; i < 10; ++i) d.k[i] = _mm_aesimc_si128(e.k[10 - i]);
  d.k[10] = e.k[0];
  return d;
}

inline __m128i Encrypt(const RoundKeys& keys, __m128i b) {
  b = _mm_xor_si128(b, keys.k[0]);
  for (int i = 1; i < 10; ++i) b = _mm_aesenc_si128(b, keys.k[i]);
  return _mm_aesenclast_si128(b, keys.k[10]);
}

inline __m128i Load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(unsigned char* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// r bytes of p (r < 16) followed by zeros.
inline __m128i LoadPartial(const unsigned char* p, unsigned long r) {
  unsigned char bytes[kBlock] = {};
  std::memcpy(bytes, p, r);
  return Load(bytes);
}

}  // namespace

// Returns the bytes written, which is len rounded up to a whole block: len 20 writes and returns
// 32, so out needs that room. A null iv starts the chain at zero, and len 0 writes nothing.
unsigned long AESNI_AES128_CBC_encrypt(void* ctx, unsigned char* out, const unsigned char* in, unsigned long len,
                                       const unsigned char* iv) {
  const RoundKeys keys = EncryptionKeys(ctx);
  __m128i chain = iv != nullptr ? Load(iv) : _mm_setzero_si128();
  unsigned long pos = 0;
  for (; pos + kBlock <= len; pos += kBlock) {
    // The input is loaded before the store, so out may equal in here too.
    chain = Encrypt(keys, _mm_xor_si128(Load(in + pos), chain));
    Store(out + pos, chain);
  }
  if (pos < len) {
    // The chain is XORed over the block's own bytes only; the fill enters
    // the cipher as zeros.
    const unsigned long r = len - pos;
    const __m128i chainPart = LoadPartial(reinterpret_cast<const unsigned char*>(&chain), r);
    Store(out + pos, Encrypt(keys, _mm_xor_si128(LoadPartial(in + pos, r), chainPart)));
    pos += kBlock;
  }
  return pos;
}

// Takes the same encryption schedule as the encryptor and derives its own keys on each call.
// Exactly len bytes are stored, but the returned position is rounded up to a whole block: len 20
// stores 20 and returns 32.
unsigned long AESNI_AES128_CBC_decrypt(void* ctx, unsigned char* out, const unsigned char* in, unsigned long len,
                                       const unsigned char* iv) {
  const RoundKeys keys = DecryptionKeys(ctx);
  __m128i chain = iv != nullptr ? Load(iv) : _mm_setzero_si128();
  unsigned long pos = 0;
  // With len 100, one pass takes 64 bytes and the loop below takes 16, 16 and 4.
  for (; pos + 4 * kBlock <= len; pos += 4 * kBlock) {
    // All four ciphertexts are read before anything is written (out may
    // equal in).
    const __m128i c0 = Load(in + pos), c1 = Load(in + pos + 16);
    const __m128i c2 = Load(in + pos + 32), c3 = Load(in + pos + 48);
    __m128i b0 = _mm_xor_si128(c0, keys.k[0]), b1 = _mm_xor_si128(c1, keys.k[0]);
    __m128i b2 = _mm_xor_si128(c2, keys.k[0]), b3 = _mm_xor_si128(c3, keys.k[0]);
    // Decrypting a block needs no other block's result, so the four can go through the rounds side
    // by side.
    for (int i = 1; i < 10; ++i) {
      b0 = _mm_aesdec_si128(b0, keys.k[i]);
      b1 = _mm_aesdec_si128(b1, keys.k[i]);
      b2 = _mm_aesdec_si128(b2, keys.k[i]);
      b3 = _mm_aesdec_si128(b3, keys.k[i]);
    }
    // Each block is XORed with the ciphertext before it; the first takes the one carried over from
    // the previous pass, or the iv.
    Store(out + pos, _mm_xor_si128(_mm_aesdeclast_si128(b0, keys.k[10]), chain));
    Store(out + pos + 16, _mm_xor_si128(_mm_aesdeclast_si128(b1, keys.k[10]), c0));
    Store(out + pos + 32, _mm_xor_si128(_mm_aesdeclast_si128(b2, keys.k[10]), c1));
    Store(out + pos + 48, _mm_xor_si128(_mm_aesdeclast_si128(b3, keys.k[10]), c2));
    chain = c3;
  }
  for (; pos < len; pos += kBlock) {
    const unsigned long r = len - pos < kBlock ? len - pos : kBlock;
    const __m128i c = r == kBlock ? Load(in + pos) : LoadPartial(in + pos, r);
    __m128i b = _mm_xor_si128(c, keys.k[0]);
    for (int i = 1; i < 10; ++i) b = _mm_aesdec_si128(b, keys.k[i]);
    const __m128i plain = _mm_xor_si128(_mm_aesdeclast_si128(b, keys.k[10]), chain);
    if (r == kBlock) {
      Store(out + pos, plain);
    } else {
      // A full 16-byte store would run past the end of out, so the short block goes through a
      // local buffer.
      unsigned char bytes[kBlock];
      Store(bytes, plain);
      std::memcpy(out + pos, bytes, r);
    }
    // c was read before the store, so the chain holds ciphertext even when out overwrote in.
    chain = c;
  }
  return pos;
}
