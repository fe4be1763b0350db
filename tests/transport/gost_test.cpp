/*
 * Checks the GOST R 34.12-2015 block cipher, its round-key schedule and its CBC mode against the
 * standard's worked example and against their own inverses. Each test builds a Context, which
 * expands kKey and frees the result on exit. The opaque context is read as raw bytes: 160 bytes of
 * encryption round keys come first, then the decryption keys. Known answers pin the values, while
 * round trips cover other data.
 */
#include "transport/crypto/gost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "oracle.h"

namespace {

// The example of GOST R 34.12-2015 appendix A.1 (RFC 7801 section 5).
const char* kKey = "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef";
// The first two are the halves of kKey; the other eight come out of the key schedule.
const char* kRoundKeys[10] = {
    "8899aabbccddeeff0011223344556677", "fedcba98765432100123456789abcdef", "db31485315694343228d6aef8cc78c44",
    "3d4553d8e9cfec6815ebadc40a9ffd04", "57646468c44a5e28d3e59246f429f1ac", "bd079435165c6432b532e82834da581b",
    "51e640757e8745de705727265a0098b1", "5a7925017b9fdd3ed72a91a22286f984", "bb44e25378c73123a5f32f73cdb6e517",
    "72e9dd7416bcf45b755dbaa88e4a4043"};

struct Context {
  Context() {
    // The key bytes die with the constructor, so later calls work only from what GOST15_init
    // stored in ctx.
    const std::vector<unsigned char> key = FromHex(kKey);
    ctx = GOST15_init(nullptr, key.data());
  }
  ~Context() { GOST15_free(ctx); }
  void* ctx;
};

TEST(Gost15, PiIsAPermutationAndInversedPiItsInverse) {
  Context c;
  bool seen[256] = {};
  for (int v = 0; v < 256; v++) {
    // 256 inputs with no repeated output fill all 256 byte values, which makes Pi a permutation.
    EXPECT_FALSE(seen[Pi[v]]) << v;
    seen[Pi[v]] = true;
    EXPECT_EQ(InversedPi[Pi[v]], v);
  }
}

TEST(Gost15, RoundKeysOfTheStandardsExample) {
  Context c;
  ASSERT_NE(c.ctx, nullptr);
  const unsigned char* keys = static_cast<const unsigned char*>(c.ctx);
  for (int i = 0; i < 10; i++) EXPECT_EQ(Hex(keys + 16 * i, 16), kRoundKeys[i]) << "K" << i + 1;

  unsigned char alone[160];
  const std::vector<unsigned char> key = FromHex(kKey);
  scheduleEncryptionRoundKeysForGost15(alone, key.data());
  EXPECT_EQ(Hex(alone, 160), Hex(keys, 160));
}

TEST(Gost15, BlockOfTheStandardsExample) {
  Context c;
  std::vector<unsigned char> block = FromHex("1122334455667700ffeeddccbbaa9988");
  encryptBlockWithGost15(c.ctx, block.data());
  EXPECT_EQ(Hex(block), "7f679d90bebc24305a468d42b9d4edcd");
  decryptBlockWithGost15(static_cast<unsigned char*>(c.ctx) + 160, block.data());
  EXPECT_EQ(Hex(block), "1122334455667700ffeeddccbbaa9988");
}

TEST(Gost15, TableTransformsInvertEachOther) {
  Context c;
  std::vector<unsigned char> block = TestBytes(16, 4), original = block;
  applyLSTransformation(block.data());
  // Without this check, two transforms that did nothing would pass, since Pi and InversedPi cancel
  // out.
  EXPECT_NE(block, original);
  // y = L(S(x)); the inverse table gives L^-1(S^-1(S(y))) = L^-1(y), and
  // S^-1 of that is x.
  for (auto& b : block) b = Pi[b];
  applyInversedLSTransformation(block.data());
  for (auto& b : block) b = InversedPi[b];
  EXPECT_EQ(block, original);
}

TEST(Gost15, CbcRoundTrip) {
  Context c;
  const unsigned char iv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  for (const unsigned char* chain : {static_cast<const unsigned char*>(nullptr), iv}) {
    const std::vector<unsigned char> plain = TestBytes(96, 11);
    std::vector<unsigned char> cipher(96), back(96);
    EXPECT_EQ(GOST15_CBC_encrypt(c.ctx, cipher.data(), plain.data(), 96, chain), 96u);
    EXPECT_NE(cipher, plain);
    EXPECT_EQ(GOST15_CBC_decrypt(c.ctx, back.data(), cipher.data(), 96, chain), 96u);
    EXPECT_EQ(back, plain);
    // In place as well.
    EXPECT_EQ(GOST15_CBC_decrypt(c.ctx, cipher.data(), cipher.data(), 96, chain), 96u);
    // CBC needs each ciphertext block again to unmask the next one, so decrypting in place must
    // not lose a block before its successor has used it.
    EXPECT_EQ(cipher, plain);
  }
}

TEST(Gost15, FirstCbcBlockWithoutIvIsTheBlockCipher) {
  Context c;
  std::vector<unsigned char> plain = FromHex("1122334455667700ffeeddccbbaa9988"), out(16);
  GOST15_CBC_encrypt(c.ctx, out.data(), plain.data(), 16, nullptr);
  EXPECT_EQ(Hex(out), "7f679d90bebc24305a468d42b9d4edcd");
}

}  // namespace
