/*
 * Implements the RC6 cipher and the message functions on top of it. rc6_key expands key words into
 * round keys, which rc6_encrypt and rc6_decrypt apply to each block through EachBlock. The message
 * functions derive their key from phrase and stamp in MessageKey. encryptS turns the enciphered
 * blocks into Base64 and GetEncryptedXML puts that in an envelope; decryptS goes the other way,
 * finding an unknown stamp by testing keys against the expected start of the text.
 */
#include "base/rc6_message_cipher.h"

#include <algorithm>
#include <cstring>

#include "base/little_endian.h"
#include "base/text_encodings.h"
#include "base/xml/xml_message.h"

namespace {

constexpr uint32_t kP32 = 0xB7E15163u;
constexpr uint32_t kQ32 = 0x9E3779B9u;
constexpr int kMessageKeyWords = 4;
// A deciphered first block must begin with these 16 bytes.
constexpr char kMessageStart[] = "<?xml version=\"1.0\" encoding";
// Keys tried without a stamp: now + 2 down to now - 27.
constexpr int kNewestKeyOffset = 2;
constexpr int kKeysTried = 30;

uint32_t GetLE32(const uint8_t* p) { return static_cast<uint32_t>(GetLE_INT(p)); }

void PutLE32(uint8_t* p, uint32_t v) { PutLE_INT(p, static_cast<int>(v)); }

uint32_t Rotl(uint32_t x, uint32_t n) {
  // Callers pass whole words as the count, and only the low five bits matter. Zero is handled
  // apart because a shift by 32 is undefined.
  n &= 31;
  return n == 0 ? x : (x << n) | (x >> (32 - n));
}

uint32_t Rotr(uint32_t x, uint32_t n) {
  n &= 31;
  return n == 0 ? x : (x >> n) | (x << (32 - n));
}

// The round's mixing function: x (2x + 1) rotated left by five.
uint32_t Quadratic(uint32_t x) { return Rotl(x * (2 * x + 1), 5); }

// Runs `cipher` on each 16-byte block in place: the block is read as four
// little-endian words a, b, c, d, which the cipher changes, and written back.
template <typename BlockCipher>
void EachBlock(uint8_t* blocks, size_t count, BlockCipher cipher) {
  for (size_t n = 0; n < count; ++n) {
    uint8_t* p = blocks + n * kRc6BlockSize;
    uint32_t a = GetLE32(p), b = GetLE32(p + 4), c = GetLE32(p + 8), d = GetLE32(p + 12);
    cipher(a, b, c, d);
    PutLE32(p, a);
    PutLE32(p + 4, b);
    PutLE32(p + 8, c);
    PutLE32(p + 12, d);
  }
}

// Uses at most 16 bytes of the phrase, zero-filled when shorter or null, and adds the stamp to
// each word modulo 2^32. "ab" with stamp 1 gives 0x6262, 1, 1, 1.
void MessageKey(const char* passphrase, time_t stamp, rc6_ctx* ctx) {
  uint8_t phrase[4 * kMessageKeyWords] = {};
  if (passphrase != nullptr) std::memcpy(phrase, passphrase, strnlen(passphrase, sizeof phrase));
  uint32_t key[kMessageKeyWords];
  for (int i = 0; i < kMessageKeyWords; ++i) key[i] = GetLE32(phrase + 4 * i) + static_cast<uint32_t>(stamp);
  // rc6_key reads the round count from ctx, so it must be set first.
  ctx->r = kRc6MessageRounds;
  rc6_key(key, kMessageKeyWords, ctx);
}

}  // namespace

void rc6_init() {}

// Needs c of at least 1 and ctx->r already set; S has room for r up to 40. The caller's key words
// are overwritten.
void rc6_key(uint32_t* key, int c, rc6_ctx* ctx) {
  const int t = 2 * ctx->r + 4;
  ctx->S[0] = kP32;
  for (int i = 1; i < t; ++i) ctx->S[i] = ctx->S[i - 1] + kQ32;
  uint32_t a = 0;
  uint32_t b = 0;
  int i = 0;
  int j = 0;
  // With 4 key words and 20 rounds, t is 44 and this runs 132 steps: three passes over S and 33
  // over the key.
  for (int step = 0; step < 3 * std::max(c, t); ++step) {
    a = ctx->S[i] = Rotl(ctx->S[i] + a + b, 3);
    b = key[j] = Rotl(key[j] + a + b, a + b);
    i = (i + 1) % t;
    j = (j + 1) % c;
  }
}

void rc6_encrypt(uint8_t* blocks, size_t count, const rc6_ctx* ctx) {
  const uint32_t* S = ctx->S;
  const int r = ctx->r;
  EachBlock(blocks, count, [S, r](uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    b += S[0];
    d += S[1];
    for (int i = 1; i <= r; ++i) {
      // b and d stay unchanged while a and c are mixed, which lets decryption compute the same t
      // and u again.
      const uint32_t t = Quadratic(b);
      const uint32_t u = Quadratic(d);
      a = Rotl(a ^ t, u) + S[2 * i];
      c = Rotl(c ^ u, t) + S[2 * i + 1];
      // The words move one place, (a, b, c, d) to (b, c, d, a), so the next round mixes the other
      // pair.
      const uint32_t first = a;
      a = b;
      b = c;
      c = d;
      d = first;
    }
    a += S[2 * r + 2];
    c += S[2 * r + 3];
  });
}

void rc6_decrypt(uint8_t* blocks, size_t count, const rc6_ctx* ctx) {
  const uint32_t* S = ctx->S;
  const int r = ctx->r;
  EachBlock(blocks, count, [S, r](uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    // Undoes rc6_encrypt step by step in reverse, starting with the keys added last.
    c -= S[2 * r + 3];
    a -= S[2 * r + 2];
    for (int i = r; i >= 1; --i) {
      // The word rotation must be undone before t and u are computed, since they come from b and d
      // as they stood before it.
      const uint32_t last = d;
      d = c;
      c = b;
      b = a;
      a = last;
      const uint32_t u = Quadratic(d);
      const uint32_t t = Quadratic(b);
      c = Rotr(c - S[2 * i + 1], t) ^ u;
      a = Rotr(a - S[2 * i], u) ^ t;
    }
    d -= S[1];
    b -= S[0];
  });
}

std::vector<uint8_t> rc6encrypt(const char* text, const char* passphrase, time_t stamp) {
  const size_t length = text == nullptr ? 0 : std::strlen(text);
  // Rounds up to whole blocks: 16 characters take one block, 17 take two, and an empty or null
  // text takes none.
  const size_t count = (length + kRc6BlockSize - 1) / kRc6BlockSize;
  std::vector<uint8_t> blocks(count * kRc6BlockSize, 0);
  if (length != 0) std::memcpy(blocks.data(), text, length);
  rc6_ctx ctx;
  MessageKey(passphrase, stamp, &ctx);
  rc6_encrypt(blocks.data(), count, &ctx);
  return blocks;
}

void rc6decrypt(uint8_t* blocks, size_t count, const char* passphrase, time_t stamp) {
  rc6_ctx ctx;
  MessageKey(passphrase, stamp, &ctx);
  rc6_decrypt(blocks, count, &ctx);
}

std::string encryptS(const char* text, const char* passphrase, const time_t* stamp) {
  const std::vector<uint8_t> blocks = rc6encrypt(text, passphrase, stamp != nullptr ? *stamp : time(nullptr));
  return base64_encode(blocks.data(), blocks.size());
}

std::string decryptS(const std::string& message, const char* passphrase, const time_t* stamp) {
  std::string bytes = base64_decode(message);
  // Trailing bytes short of a block are left out: 40 bytes give two blocks, fewer than 16 give an
  // empty result.
  const size_t count = bytes.size() / kRc6BlockSize;
  if (count == 0) return "";
  // Without a stamp at time 1000, the keys tried run from 1002 down to 973.
  const time_t newest = stamp != nullptr ? *stamp : time(nullptr) + kNewestKeyOffset;
  const int tries = stamp != nullptr ? 1 : kKeysTried;
  for (int k = 0; k < tries; ++k) {
    rc6_ctx ctx;
    MessageKey(passphrase, newest - k, &ctx);
    uint8_t first[kRc6BlockSize];
    // Each key is tried on a copy of the first block, so a wrong one leaves the message intact for
    // the next.
    std::memcpy(first, bytes.data(), sizeof first);
    rc6_decrypt(first, 1, &ctx);
    if (std::memcmp(first, kMessageStart, kRc6BlockSize) != 0) continue;
    auto* blocks = reinterpret_cast<uint8_t*>(bytes.data());
    rc6_decrypt(blocks, count, &ctx);
    // Drops any partial block at the end, which was never deciphered.
    bytes.resize(count * kRc6BlockSize);
    return bytes;
  }
  return "";
}

std::string GetEncryptedXML(const char* text, const char* passphrase, const char* login, const time_t* stamp) {
  CXMLString message;
  message.Init();
  message.AddVXMLBlock("encrypted");
  message.AddVXMLTag("enc_data", encryptS(text, passphrase, stamp).c_str());
  // The builder encodes attribute values itself: the login goes in plain.
  message.AddVXMLTag("login", login);
  message.CloseVXMLBlock();
  return message.toString();
}
