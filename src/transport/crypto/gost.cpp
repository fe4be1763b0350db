// GOST R 34.12-2015 128-bit block cipher: key schedule, block operations
// through precomputed L-S tables, and CBC.
#include "transport/crypto/gost.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/secure_wipe.h"
#include "transport/crypto/block_chaining.h"

// The substitution pi of the standard (section 4.1.1).
const unsigned char Pi[256] = {
    252, 238, 221, 17,  207, 110, 49,  22,  251, 196, 250, 218, 35,  197, 4,   77,  233, 119, 240, 219, 147, 46,
    153, 186, 23,  54,  241, 187, 20,  205, 95,  193, 249, 24,  101, 90,  226, 92,  239, 33,  129, 28,  60,  66,
    139, 1,   142, 79,  5,   132, 2,   174, 227, 106, 143, 160, 6,   11,  237, 152, 127, 212, 211, 31,  235, 52,
    44,  81,  234, 200, 72,  171, 242, 42,  104, 162, 253, 58,  206, 204, 181, 112, 14,  86,  8,   12,  118, 18,
    191, 114, 19,  71,  156, 183, 93,  135, 21,  161, 150, 41,  16,  123, 154, 199, 243, 145, 120, 111, 157, 158,
    178, 177, 50,  117, 25,  61,  255, 53,  138, 126, 109, 84,  198, 128, 195, 189, 13,  87,  223, 245, 36,  169,
    62,  168, 67,  201, 215, 121, 214, 246, 124, 34,  185, 3,   224, 15,  236, 222, 122, 148, 176, 188, 220, 232,
    40,  80,  78,  51,  10,  74,  167, 151, 96,  115, 30,  0,   98,  68,  26,  184, 56,  130, 100, 159, 38,  65,
    173, 69,  70,  146, 39,  94,  85,  47,  140, 163, 165, 125, 105, 213, 149, 59,  7,   88,  179, 64,  134, 172,
    29,  247, 48,  55,  107, 228, 136, 217, 231, 137, 225, 27,  131, 73,  76,  63,  248, 254, 141, 83,  170, 144,
    202, 216, 133, 97,  32,  113, 103, 164, 45,  43,  9,   91,  203, 155, 37,  208, 190, 229, 108, 82,  89,  166,
    116, 210, 230, 244, 180, 192, 209, 102, 175, 194, 57,  75,  99,  182};
static_assert(sizeof Pi == 256, "pi is a byte permutation");

// Written once, by BuildTables under the once-flag of EnsureTables, before
// the first use from any thread; only read afterwards, so no lock.
unsigned char InversedPi[256];
// Each 16-byte value is split into two halves: Left holds bytes 0-7 and Right bytes 8-15, copied
// with memcpy. The integers are only carriers for bytes, so their numeric values depend on the
// host's byte order while the bytes written back to a block do not.
uint64_t roundConstantsLeft[32];
uint64_t roundConstantsRight[32];
// Entry [pos][v] is L applied to a block that holds Pi[v] at byte pos and zeros elsewhere. L is
// linear over XOR, so XORing the sixteen entries picked by a block's bytes gives L(S(block))
// without any field multiplication.
uint64_t precomputedLSTableLeft[16][256];
uint64_t precomputedLSTableRight[16][256];
// Built the same way from InversedPi and the inverse of L, so a lookup pass substitutes first and
// then applies L^-1. Decryption is arranged around that order.
uint64_t precomputedInversedLSTableLeft[16][256];
uint64_t precomputedInversedLSTableRight[16][256];

namespace {

constexpr int kBlock = 16;
constexpr int kRoundKeys = 10;

// Coefficients of the linear function l, byte 0 (a15) first (section 4.1.2).
constexpr unsigned char kLinear[kBlock] = {148, 32, 133, 16, 194, 192, 1, 251, 1, 192, 194, 16, 133, 32, 148, 1};

// Multiplication in the standard's field, modulo x^8 + x^7 + x^6 + x + 1.
unsigned char FieldMul(unsigned a, unsigned b) {
  // Shift-and-add: a is doubled for each bit of b and added where the bit is set. The reduction
  // clears bit 8 as soon as it appears, so a stays below 256. Example: a = 0x80, b = 2 doubles a
  // to 0x100, reduces it to 0xC3, and returns 0xC3.
  unsigned product = 0;
  for (; b; b >>= 1) {
    if (b & 1) product ^= a;
    a <<= 1;
    if (a & 0x100) a ^= 0x1C3;
  }
  return static_cast<unsigned char>(product);
}

unsigned char LinearFunction(const unsigned char* bytes) {
  unsigned char sum = 0;
  for (int i = 0; i < kBlock; i++) sum ^= FieldMul(kLinear[i], bytes[i]);
  return sum;
}

// L = R^16, R(a15..a0) = l(a15..a0) || a15..a1.
void SlowL(unsigned char* block) {
  for (int round = 0; round < kBlock; round++) {
    // The new byte depends on all sixteen old ones, so it is computed before the shift overwrites
    // them.
    const unsigned char l = LinearFunction(block);
    memmove(block + 1, block, kBlock - 1);
    block[0] = l;
  }
}

// L^-1 = (R^-1)^16, R^-1(a15..a0) = a14..a0 || l(a14..a0, a15).
void SlowInverseL(unsigned char* block) {
  for (int round = 0; round < kBlock; round++) {
    unsigned char rotated[kBlock];
    memcpy(rotated, block + 1, kBlock - 1);
    // The last coefficient of kLinear is 1, so the forward step stored the weighted sum of the
    // first fifteen bytes XOR the byte it dropped. With that stored value moved to the last place,
    // the same sum cancels the fifteen known bytes and leaves the dropped one.
    rotated[kBlock - 1] = block[0];
    const unsigned char l = LinearFunction(rotated);
    memmove(block, block + 1, kBlock - 1);
    block[kBlock - 1] = l;
  }
}

void StoreHalves(const unsigned char* block, uint64_t& left, uint64_t& right) {
  memcpy(&left, block, 8);
  memcpy(&right, block + 8, 8);
}

void BuildTables() {
  // This must be complete before the loops below, which read InversedPi for the inverse tables.
  // Example: Pi[0] is 252, so InversedPi[252] becomes 0.
  for (int v = 0; v < 256; v++) InversedPi[Pi[v]] = static_cast<unsigned char>(v);
  for (int pos = 0; pos < kBlock; pos++) {
    for (int v = 0; v < 256; v++) {
      unsigned char block[kBlock] = {};
      block[pos] = Pi[v];
      SlowL(block);
      StoreHalves(block, precomputedLSTableLeft[pos][v], precomputedLSTableRight[pos][v]);
      unsigned char inverse[kBlock] = {};
      inverse[pos] = InversedPi[v];
      SlowInverseL(inverse);
      StoreHalves(inverse, precomputedInversedLSTableLeft[pos][v], precomputedInversedLSTableRight[pos][v]);
    }
  }
  // C_i = L(Vec128(i)), i = 1..32.
  for (int i = 0; i < 32; i++) {
    unsigned char constant[kBlock] = {};
    // The counter goes into the last byte, the least significant one in this byte order. Index i
    // holds C_(i+1), so entry 0 is C_1.
    constant[kBlock - 1] = static_cast<unsigned char>(i + 1);
    SlowL(constant);
    StoreHalves(constant, roundConstantsLeft[i], roundConstantsRight[i]);
  }
}

// The derived tables are built once, before the first use from any thread.
// BuildTables takes no lock and logs nothing.
void EnsureTables() {
  // A thread that arrives while another is building waits here until the tables are complete.
  static std::once_flag once;
  std::call_once(once, BuildTables);
}

void TableTransform(unsigned char* block, const uint64_t (*left)[256], const uint64_t (*right)[256]) {
  // The result is gathered apart from the block because every input byte must still be intact when
  // its table is read. The block is overwritten only after the loop.
  uint64_t outLeft = 0, outRight = 0;
  for (int pos = 0; pos < kBlock; pos++) {
    outLeft ^= left[pos][block[pos]];
    outRight ^= right[pos][block[pos]];
  }
  memcpy(block, &outLeft, 8);
  memcpy(block + 8, &outRight, 8);
}

void LS(unsigned char* block) { TableTransform(block, precomputedLSTableLeft, precomputedLSTableRight); }

void InverseLS(unsigned char* block) {
  TableTransform(block, precomputedInversedLSTableLeft, precomputedInversedLSTableRight);
}

void Xor(unsigned char* block, const unsigned char* with) {
  for (int i = 0; i < kBlock; i++) block[i] ^= with[i];
}

void EncryptionSchedule(unsigned char* keys, const unsigned char* key) {
  // The two halves of the 32-byte key are themselves the first two round keys.
  memcpy(keys, key, 2 * kBlock);
  unsigned char a1[kBlock], a0[kBlock];
  memcpy(a1, key, kBlock);
  memcpy(a0, key + kBlock, kBlock);
  // Four groups of eight Feistel steps use the 32 constants in order, and each group yields two
  // more round keys. Example: pair 1, step 3 uses entry 11, and that group ends by writing key
  // slots 4 and 5. Pair 3 fills slots 8 and 9, the last ones.
  for (int pair = 0; pair < 4; pair++) {
    for (int step = 0; step < 8; step++) {
      // F[C](a1, a0) = (L(S(a1 ^ C)) ^ a0, a1)
      unsigned char constant[kBlock];
      const int c = 8 * pair + step;
      memcpy(constant, &roundConstantsLeft[c], 8);
      memcpy(constant + 8, &roundConstantsRight[c], 8);
      unsigned char next[kBlock];
      memcpy(next, a1, kBlock);
      Xor(next, constant);
      LS(next);
      Xor(next, a0);
      // a0 must take the old a1 before a1 receives the new value.
      memcpy(a0, a1, kBlock);
      memcpy(a1, next, kBlock);
    }
    memcpy(keys + (2 * pair + 2) * kBlock, a1, kBlock);
    memcpy(keys + (2 * pair + 3) * kBlock, a0, kBlock);
  }
}

}  // namespace

void applyLSTransformation(void* block) {
  EnsureTables();
  LS(static_cast<unsigned char*>(block));
}

void applyInversedLSTransformation(void* block) {
  EnsureTables();
  InverseLS(static_cast<unsigned char*>(block));
}

void scheduleEncryptionRoundKeysForGost15(void* roundKeys, const void* key) {
  EnsureTables();
  EncryptionSchedule(static_cast<unsigned char*>(roundKeys), static_cast<const unsigned char*>(key));
}

// Decryption keys: K1, then L^-1(K2) .. L^-1(K10), so that every middle
// round of decryption is one table transform and one XOR.
void scheduleDecryptionRoundKeysForGost15(void* roundKeys) {
  EnsureTables();
  unsigned char* keys = static_cast<unsigned char*>(roundKeys);
  // The decryption keys start 160 bytes into the same buffer and are computed from the encryption
  // keys in front of them, so the encryption schedule must already be there and the buffer must
  // hold 320 bytes.
  unsigned char* decryption = keys + kRoundKeys * kBlock;
  // K1 stays as it is because decryption applies it after the last inverse substitution, where no
  // L^-1 is left to move it through.
  memcpy(decryption, keys, kBlock);
  for (int i = 1; i < kRoundKeys; i++) {
    memcpy(decryption + i * kBlock, keys + i * kBlock, kBlock);
    SlowInverseL(decryption + i * kBlock);
  }
}

void scheduleRoundKeysForGost15(void* roundKeys, const void* key) {
  scheduleEncryptionRoundKeysForGost15(roundKeys, key);
  scheduleDecryptionRoundKeysForGost15(roundKeys);
}

void encryptBlockWithGost15(const void* roundKeys, void* block) {
  EnsureTables();
  const unsigned char* keys = static_cast<const unsigned char*>(roundKeys);
  unsigned char* a = static_cast<unsigned char*>(block);
  // Nine rounds of key XOR and table transform, then the tenth key alone.
  for (int i = 0; i < kRoundKeys - 1; i++) {
    Xor(a, keys + i * kBlock);
    LS(a);
  }
  Xor(a, keys + (kRoundKeys - 1) * kBlock);
}

// Expects the decryption half of the context, not its start. L^-1 is linear, so L^-1(c ^ K10)
// equals L^-1(c) ^ L^-1(K10), and the key can be added after the transform. The same step repeated
// for K9 down to K2 lets each round use the combined inverse table, which substitutes before it
// applies L^-1.
void decryptBlockWithGost15(const void* roundKeys, void* block) {
  EnsureTables();
  const unsigned char* keys = static_cast<const unsigned char*>(roundKeys);
  unsigned char* b = static_cast<unsigned char*>(block);
  // L^-1(c) through the inverse table: S^-1(S(c)) = c.
  for (int i = 0; i < kBlock; i++) b[i] = Pi[b[i]];
  InverseLS(b);
  Xor(b, keys + (kRoundKeys - 1) * kBlock);
  for (int i = kRoundKeys - 2; i >= 1; i--) {
    InverseLS(b);
    Xor(b, keys + i * kBlock);
  }
  // After the K2 step only the first round's substitution and K1 remain to be undone, so this uses
  // the plain byte table with no linear part.
  for (int i = 0; i < kBlock; i++) b[i] = InversedPi[b[i]];
  Xor(b, keys);
}

void* C_GOST15_alloc() { return malloc(GOST15_CONTEXT_SIZE); }

void* C_GOST15_init(void* ctx, const unsigned char* key) {
  // A context passed in is rekeyed in place and returned; a null one is replaced by a new
  // allocation, which the caller then has to release.
  if (!ctx) ctx = GOST15_alloc();
  if (!ctx) return nullptr;
  scheduleRoundKeysForGost15(ctx, key);
  return ctx;
}

// The context holds the round keys, derived from the key.
void C_GOST15_free(void* ctx) {
  // The wipe covers both key schedules and has to come before free, after which the memory may not
  // be touched.
  SecureWipe(ctx, GOST15_CONTEXT_SIZE);
  free(ctx);
}

unsigned long C_GOST15_CBC_encrypt(void* ctx, unsigned char* out, const unsigned char* in, unsigned long len,
                                   const unsigned char* iv) {
  // The encryption keys lie at the start of the context, so ctx itself serves as the round key
  // pointer.
  return block_chaining::Encrypt([ctx](unsigned char* block) { encryptBlockWithGost15(ctx, block); }, out, in, len,
                                 iv);
}

unsigned long C_GOST15_CBC_decrypt(void* ctx, unsigned char* out, const unsigned char* in, unsigned long len,
                                   const unsigned char* iv) {
  // Skips the 160 bytes of encryption keys, since decryptBlockWithGost15 indexes from the first
  // decryption key.
  const unsigned char* decryptionKeys = static_cast<const unsigned char*>(ctx) + kRoundKeys * kBlock;
  return block_chaining::Decrypt(
      [decryptionKeys](unsigned char* block) { decryptBlockWithGost15(decryptionKeys, block); }, out, in, len, iv);
}
