// The RC6 block cipher and a legacy message format built on it: texts are
// enciphered block by block (ECB) under a key made of a pass phrase plus a
// time stamp in seconds, and carried as Base64, optionally in an XML
// envelope.
//
// The message format is weak by design: ECB leaks equal blocks, the key is
// a short phrase shifted by a guessable clock value, and nothing
// authenticates the text.  It is kept only for reading and writing that
// legacy format and must stay out of every network path of the encoder;
// the stream itself is protected by the transport's own encryption.
#ifndef BASE_RC6_MESSAGE_CIPHER_H
#define BASE_RC6_MESSAGE_CIPHER_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// Key schedule: the round keys S (room for 20 rounds) and the round count.
struct rc6_ctx {
  uint32_t S[84];
  int32_t r;
};

constexpr size_t kRc6BlockSize = 16;
constexpr int kRc6MessageRounds = 20;

void rc6_init();
// Fills the round keys for ctx->r rounds from c key words (which the
// schedule mixes in place).
void rc6_key(uint32_t* key, int c, rc6_ctx* ctx);
// Enciphers or deciphers count 16-byte blocks in place (little-endian words).
void rc6_encrypt(uint8_t* blocks, size_t count, const rc6_ctx* ctx);
void rc6_decrypt(uint8_t* blocks, size_t count, const rc6_ctx* ctx);

// The text without its terminating zero in whole 16-byte blocks (the last
// one zero-filled), each enciphered on its own under pass phrase + stamp.
std::vector<uint8_t> rc6encrypt(const char* text, const char* passphrase, time_t stamp);
// Deciphers count blocks in place under pass phrase + stamp.
void rc6decrypt(uint8_t* blocks, size_t count, const char* passphrase, time_t stamp);

// The Base64 text of rc6encrypt with *stamp, or with the current time when
// stamp is null.
std::string encryptS(const char* text, const char* passphrase, const time_t* stamp);
// Decodes and deciphers a message whose first block begins with an XML
// declaration.  With a stamp only that key is tried; without, the current
// time + 2 down to 27 seconds before it, newest first.  The deciphered
// bytes (with their zero padding), or an empty text when no key fits.
std::string decryptS(const std::string& message, const char* passphrase, const time_t* stamp);
// The envelope <?xml ...?><body><encrypted enc_data="..." login="..." /></body>.
std::string GetEncryptedXML(const char* text, const char* passphrase, const char* login, const time_t* stamp);

#endif  // BASE_RC6_MESSAGE_CIPHER_H
