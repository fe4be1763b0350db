// AES-128 (FIPS-197): key expansion, Cipher, InvCipher and CBC.
#include "transport/crypto/aes128.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "base/secure_wipe.h"
#include "transport/crypto/block_chaining.h"

namespace {

// Encrypts and decrypts 16-byte blocks in place, using lookup tables computed at compile time from
// the field arithmetic. C_AES128_init expands a key into a context of eleven round keys, which
// Cipher applies first to last and InvCipher last to first. The CBC routines hand one of these two
// to block_chaining, which does the chaining and handles a partial last block. A context must be
// initialised before a block goes through it; the block routines only read it.
constexpr int kRounds = 10;

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
constexpr unsigned char Mul(unsigned a, unsigned b) {
  unsigned product = 0;
  for (; b; b >>= 1) {
    if (b & 1) product ^= a;
    a <<= 1;
    // Clears bit 8 so that a stays a byte: Mul(0x80, 2) doubles a to 0x100, reduces it to 0x1B and
    // returns that.
    if (a & 0x100) a ^= 0x11B;
  }
  return static_cast<unsigned char>(product);
}

constexpr unsigned char Rotl8(unsigned x, int n) { return static_cast<unsigned char>((x << n) | (x >> (8 - n))); }

// Powers of the field's generator 3 and their logarithms. They give every
// multiplicative inverse in one step (x^-1 = 3^(255 - log x)), which keeps
// the compile-time S-box cheap: a search over all candidates per byte runs
// past the compilers' constant-evaluation limits.
struct PowerTables {
  std::array<unsigned char, 256> power{};  // power[i] = 3^i, i = 0..254
  std::array<unsigned char, 256> log{};    // log[power[i]] = i
};

constexpr PowerTables MakePowerTables() {
  PowerTables t;
  unsigned x = 1;
  // Stops at 254 because 3^255 is 1 again, and one more step would overwrite log[1] with 255.
  // log[0] has no meaning.
  for (unsigned i = 0; i < 255; i++) {
    t.power[i] = static_cast<unsigned char>(x);
    t.log[x] = static_cast<unsigned char>(i);
    x ^= x << 1;  // times 3 = times 2 plus once
    if (x & 0x100) x ^= 0x11B;
  }
  return t;
}

constexpr unsigned char FieldInverse(const PowerTables& t, unsigned x) {
  // The remainder matters for x = 1: its log is 0, and index 255 of power is never filled. Zero
  // has no inverse and maps to 0.
  return x ? t.power[(255 - t.log[x]) % 255] : 0;
}

// The S-box of FIPS-197 section 5.1.1: multiplicative inverse followed by
// the affine transform. Built at compile time from its definition.
constexpr std::array<unsigned char, 256> MakeSBox() {
  const PowerTables t = MakePowerTables();
  std::array<unsigned char, 256> box{};
  for (unsigned x = 0; x < 256; x++) {
    const unsigned inv = FieldInverse(t, x);
    // For x = 1 the inverse is 1, the rotations XOR to 0x1F, and 0x1F ^ 0x63 gives 0x7C.
    box[x] = static_cast<unsigned char>(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
  }
  return box;
}

constexpr std::array<unsigned char, 256> MakeInverse(const std::array<unsigned char, 256>& box) {
  std::array<unsigned char, 256> inv{};
  for (unsigned x = 0; x < 256; x++) inv[box[x]] = static_cast<unsigned char>(x);
  return inv;
}

constexpr std::array<unsigned char, 256> kSBox = MakeSBox();
constexpr std::array<unsigned char, 256> kInvSBox = MakeInverse(kSBox);
static_assert(kSBox[0x00] == 0x63 && kSBox[0x01] == 0x7C && kSBox[0x53] == 0xED && kSBox[0xFF] == 0x16,
              "FIPS-197 S-box");

constexpr std::array<unsigned char, 256> MakeProducts(unsigned factor) {
  std::array<unsigned char, 256> products{};
  for (unsigned x = 0; x < 256; x++) products[x] = Mul(x, factor);
  return products;
}

// Products by the coefficients of InvMixColumns.
constexpr std::array<unsigned char, 256> kMul9 = MakeProducts(9);
constexpr std::array<unsigned char, 256> kMul11 = MakeProducts(11);
constexpr std::array<unsigned char, 256> kMul13 = MakeProducts(13);
constexpr std::array<unsigned char, 256> kMul14 = MakeProducts(14);

// Successive doublings of 1 in the field, one per round key after the first; 0x80 doubles to 0x1B.
constexpr unsigned char kRcon[kRounds] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

inline unsigned char Xtime(unsigned char x) { return static_cast<unsigned char>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// The state is the block itself: byte r + 4c is row r of column c.
void AddRoundKey(unsigned char* s, const unsigned char* roundKey) {
  for (int i = 0; i < 16; i++) s[i] ^= roundKey[i];
}

void SubShiftRows(unsigned char* s) {
  // A separate buffer is needed because each row takes bytes from other columns: t[1] comes from
  // s[5], which writing in place would later spoil.
  unsigned char t[16];
  for (int c = 0; c < 4; c++)
    for (int r = 0; r < 4; r++) t[r + 4 * c] = kSBox[s[r + 4 * ((c + r) % 4)]];
  memcpy(s, t, 16);
}

void InvSubShiftRows(unsigned char* s) {
  unsigned char t[16];
  // Moves each byte back to where SubShiftRows took it from, so s[1] returns to t[5].
  for (int c = 0; c < 4; c++)
    for (int r = 0; r < 4; r++) t[r + 4 * ((c + r) % 4)] = kInvSBox[s[r + 4 * c]];
  memcpy(s, t, 16);
}

void MixColumns(unsigned char* s) {
  for (int c = 0; c < 4; c++) {
    unsigned char* col = s + 4 * c;
    const unsigned char a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    // With this sum each output needs one doubling: a0 ^ all ^ Xtime(a0 ^ a1) equals 2*a0 ^ 3*a1 ^
    // a2 ^ a3.
    const unsigned char all = a0 ^ a1 ^ a2 ^ a3;
    col[0] = static_cast<unsigned char>(a0 ^ all ^ Xtime(a0 ^ a1));
    col[1] = static_cast<unsigned char>(a1 ^ all ^ Xtime(a1 ^ a2));
    col[2] = static_cast<unsigned char>(a2 ^ all ^ Xtime(a2 ^ a3));
    col[3] = static_cast<unsigned char>(a3 ^ all ^ Xtime(a3 ^ a0));
  }
}

void InvMixColumns(unsigned char* s) {
  for (int c = 0; c < 4; c++) {
    unsigned char* col = s + 4 * c;
    const unsigned char a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    col[0] = kMul14[a0] ^ kMul11[a1] ^ kMul13[a2] ^ kMul9[a3];
    col[1] = kMul9[a0] ^ kMul14[a1] ^ kMul11[a2] ^ kMul13[a3];
    col[2] = kMul13[a0] ^ kMul9[a1] ^ kMul14[a2] ^ kMul11[a3];
    col[3] = kMul11[a0] ^ kMul13[a1] ^ kMul9[a2] ^ kMul14[a3];
  }
}

}  // namespace

void* C_AES128_alloc() { return malloc(AES128_CONTEXT_SIZE); }

void* C_AES128_init(void* ctx, const unsigned char* key) {
  if (!ctx) ctx = AES128_alloc();
  if (!ctx) return nullptr;
  unsigned char* w = static_cast<unsigned char*>(ctx);
  memcpy(w, key, AES128_KEY_SIZE);
  // Each word needs the words one and four places back, so the order must be ascending.
  for (int i = 4; i < 44; i++) {
    unsigned char temp[4];
    memcpy(temp, w + 4 * (i - 1), 4);
    if (i % 4 == 0) {
      // Kept because temp[0] is overwritten before the rotation needs it for temp[3].
      const unsigned char first = temp[0];
      temp[0] = static_cast<unsigned char>(kSBox[temp[1]] ^ kRcon[i / 4 - 1]);
      temp[1] = kSBox[temp[2]];
      temp[2] = kSBox[temp[3]];
      temp[3] = kSBox[first];
    }
    for (int b = 0; b < 4; b++) w[4 * i + b] = w[4 * (i - 4) + b] ^ temp[b];
  }
  return ctx;
}

// The context holds the round keys, the first of them the key itself.
void C_AES128_free(void* ctx) {
  // The wipe must precede free, after which the memory may not be touched.
  SecureWipe(ctx, AES128_CONTEXT_SIZE);
  free(ctx);
}

void Cipher(const void* ctx, unsigned char* block) {
  const unsigned char* keys = static_cast<const unsigned char*>(ctx);
  AddRoundKey(block, keys);
  for (int round = 1; round < kRounds; round++) {
    SubShiftRows(block);
    MixColumns(block);
    AddRoundKey(block, keys + 16 * round);
  }
  // The last round has no MixColumns, so it stands outside the loop.
  SubShiftRows(block);
  AddRoundKey(block, keys + 16 * kRounds);
}

void InvCipher(const void* ctx, unsigned char* block) {
  const unsigned char* keys = static_cast<const unsigned char*>(ctx);
  AddRoundKey(block, keys + 16 * kRounds);
  for (int round = kRounds - 1; round > 0; round--) {
    InvSubShiftRows(block);
    // Adding the key before InvMixColumns lets decryption use the encryption round keys unchanged;
    // swapping the two steps would need transformed keys.
    AddRoundKey(block, keys + 16 * round);
    InvMixColumns(block);
  }
  InvSubShiftRows(block);
  AddRoundKey(block, keys);
}

unsigned long C_AES128_CBC_encrypt(void* ctx, unsigned char* out, const unsigned char* in, unsigned long len,
                                   const unsigned char* iv) {
  // A len of 20 runs the cipher twice, writes 32 bytes and returns 32.
  return block_chaining::Encrypt([ctx](unsigned char* block) { Cipher(ctx, block); }, out, in, len, iv);
}

unsigned long C_AES128_CBC_decrypt(void* ctx, unsigned char* out, const unsigned char* in, unsigned long len,
                                   const unsigned char* iv) {
  // Unlike encryption, a len of 20 writes only 20 bytes, though 32 is returned.
  return block_chaining::Decrypt([ctx](unsigned char* block) { InvCipher(ctx, block); }, out, in, len, iv);
}
