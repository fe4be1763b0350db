// Cipher-block chaining shared by the 128-bit block ciphers of the stream
// encryption, including the stream format's rule for a final partial block.
#ifndef TRANSPORT_CRYPTO_BLOCK_CHAINING_H
#define TRANSPORT_CRYPTO_BLOCK_CHAINING_H

#include <cstring>

namespace block_chaining {

constexpr unsigned long kBlock = 16;

// Encrypts len bytes. A null iv means no initial chaining value (the same as
// an all-zero one). A final partial block of r bytes is XORed with the
// chain over its r bytes only and filled with zeros after the XOR, so the
// fill enters the cipher as zeros (the receivers rely on this form).
// out may equal in and must hold len rounded up to whole blocks.
template <typename EncryptBlock>
unsigned long Encrypt(EncryptBlock encryptBlock, unsigned char* out, const unsigned char* in, unsigned long len,
                      const unsigned char* iv) {
  const unsigned char* chain = iv;
  unsigned long pos = 0;
  for (; pos < len; pos += kBlock) {
    const unsigned long r = len - pos < kBlock ? len - pos : kBlock;
    unsigned char* block = out + pos;
    for (unsigned long i = 0; i < r; i++) block[i] = static_cast<unsigned char>(in[pos + i] ^ (chain ? chain[i] : 0));
    for (unsigned long i = r; i < kBlock; i++) block[i] = 0;
    encryptBlock(block);
    chain = block;
  }
  return pos;
}

// Decrypts len bytes; returns len rounded up to whole blocks. out may equal
// in. A trailing partial block (no caller passes one) is decrypted as if
// zero-filled; only its r bytes are read and written.
template <typename DecryptBlock>
unsigned long Decrypt(DecryptBlock decryptBlock, unsigned char* out, const unsigned char* in, unsigned long len,
                      const unsigned char* iv) {
  unsigned char chain[kBlock];
  bool haveChain = iv != nullptr;
  if (haveChain) memcpy(chain, iv, kBlock);
  unsigned long pos = 0;
  for (; pos < len; pos += kBlock) {
    const unsigned long r = len - pos < kBlock ? len - pos : kBlock;
    unsigned char cipher[kBlock] = {};
    memcpy(cipher, in + pos, r);
    unsigned char plain[kBlock];
    memcpy(plain, cipher, kBlock);
    decryptBlock(plain);
    if (haveChain)
      for (unsigned long i = 0; i < kBlock; i++) plain[i] ^= chain[i];
    memcpy(out + pos, plain, r);
    memcpy(chain, cipher, kBlock);
    haveChain = true;
  }
  return pos;
}

}  // namespace block_chaining

#endif  // TRANSPORT_CRYPTO_BLOCK_CHAINING_H
