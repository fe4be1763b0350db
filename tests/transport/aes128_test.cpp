/*
 * Checks the AES-128 block cipher and its CBC routines against FIPS-197 vectors, the openssl
 * command line and fixed expected bytes. Each test expands a key into a Context of its own and
 * hands the raw pointer to the cipher functions, so no cipher state is shared between tests. The
 * CBC routines take a byte count and return it rounded up to whole 16-byte blocks; a null iv
 * stands for a block of zeros.
 */
#include "transport/crypto/aes128.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "oracle.h"
#include "oracle_tools.h"

namespace {

// The key the stream encryption derives from the default password.
const char* kDefaultKey = "84b75f28c3835ce0dd2017434d39df1b";

// Owns one expanded key for the length of a test. The key bytes live only inside the constructor,
// so the context must not point back to them.
struct Context {
  explicit Context(const std::string& hexKey) {
    const std::vector<unsigned char> key = FromHex(hexKey);
    ctx = AES128_init(nullptr, key.data());
  }
  ~Context() { AES128_free(ctx); }
  void* ctx;
};

TEST(Aes128, Fips197AppendixC1) {
  Context c("000102030405060708090a0b0c0d0e0f");
  ASSERT_NE(c.ctx, nullptr);
  std::vector<unsigned char> block = FromHex("00112233445566778899aabbccddeeff");
  Cipher(c.ctx, block.data());
  EXPECT_EQ(Hex(block), "69c4e0d86a7b0430d8cdb78070b4c55a");
  InvCipher(c.ctx, block.data());
  EXPECT_EQ(Hex(block), "00112233445566778899aabbccddeeff");

  // One block through the CBC routine with no iv is the same.
  std::vector<unsigned char> in = FromHex("00112233445566778899aabbccddeeff"), out(16);
  EXPECT_EQ(AES128_CBC_encrypt(c.ctx, out.data(), in.data(), 16, nullptr), 16u);
  EXPECT_EQ(Hex(out), "69c4e0d86a7b0430d8cdb78070b4c55a");
}

TEST(Aes128, KeyExpansionMatchesFips197AppendixA1) {
  Context c("2b7e151628aed2a6abf7158809cf4f3c");
  // Reads the context as plain bytes, so the round keys must sit at its very start in FIPS byte
  // order. Word w[i] begins at offset 4 * i: w[4] at 16 and w[43], the last one, at 172.
  const unsigned char* w = static_cast<const unsigned char*>(c.ctx);
  EXPECT_EQ(Hex(w + 16, 4), "a0fafe17");   // w[4]
  EXPECT_EQ(Hex(w + 172, 4), "b6630ca6");  // w[43]
}

TEST(Aes128, WholeBlockCbcMatchesOpenssl) {
  KLV_REQUIRE_TOOL("openssl");
  TempFolder folder;
  const std::string key = "2b7e151628aed2a6abf7158809cf4f3c";
  Context c(key);
  for (size_t blocks : {1u, 2u, 5u, 88u}) {
    const std::vector<unsigned char> plain = TestBytes(16 * blocks, static_cast<unsigned>(blocks));
    ASSERT_TRUE(WriteBytes(folder.File("plain"), plain.data(), plain.size()));
    // Without -nopad openssl would append a whole padding block to this block-aligned input, and
    // the lengths would differ.
    const std::string command = "openssl enc -aes-128-cbc -nopad -K " + key +
                                " -iv 00000000000000000000000000000000 -in " + folder.File("plain") + " -out " +
                                folder.File("cipher");
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::vector<unsigned char> mine(plain.size());
    EXPECT_EQ(AES128_CBC_encrypt(c.ctx, mine.data(), plain.data(), plain.size(), nullptr), plain.size());
    EXPECT_EQ(Hex(mine), Hex(ReadBytes(folder.File("cipher")))) << blocks << " blocks";
    // An explicit all-zero iv is the same as none.
    const unsigned char zeroIv[16] = {};
    std::vector<unsigned char> withIv(plain.size());
    AES128_CBC_encrypt(c.ctx, withIv.data(), plain.data(), plain.size(), zeroIv);
    EXPECT_EQ(withIv, mine);
  }
  // A non-zero iv chains into the first block as in standard CBC.
  const std::string iv = "000102030405060708090a0b0c0d0e0f";
  const std::vector<unsigned char> plain = TestBytes(48, 21), ivBytes = FromHex(iv);
  ASSERT_TRUE(WriteBytes(folder.File("plain"), plain.data(), plain.size()));
  const std::string command = "openssl enc -aes-128-cbc -nopad -K " + key + " -iv " + iv + " -in " +
                              folder.File("plain") + " -out " + folder.File("cipher");
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<unsigned char> mine(plain.size());
  EXPECT_EQ(AES128_CBC_encrypt(c.ctx, mine.data(), plain.data(), plain.size(), ivBytes.data()), plain.size());
  EXPECT_EQ(Hex(mine), Hex(ReadBytes(folder.File("cipher"))));
}

TEST(Aes128, FinalPartialBlockIsChainedOverItsOwnBytesOnly) {
  Context c(kDefaultKey);
  std::vector<unsigned char> in(17);
  for (int i = 0; i < 17; i++) in[i] = static_cast<unsigned char>(i);
  std::vector<unsigned char> out(32, 0xAA);
  EXPECT_EQ(AES128_CBC_encrypt(c.ctx, out.data(), in.data(), 17, nullptr), 32u);
  EXPECT_EQ(Hex(out), "467bf7a91ee564ac622cef43be6016a18348fc691b99849c11ebbcc89192c508");

  // The second block entered the cipher as (in[16] ^ c1[0]) and 15 zeros.
  unsigned char second[16] = {static_cast<unsigned char>(in[16] ^ out[0])};
  // Here in[16] is 0x10 and out[0] is 0x46, so the block starts with 0x56. Zero padding followed
  // by an ordinary CBC step would leave c1[1] to c1[15] in the other bytes and give different
  // ciphertext.
  Cipher(c.ctx, second);
  EXPECT_EQ(Hex(second, 16), Hex(out.data() + 16, 16));
}

TEST(Aes128, EmptyInputWritesNothing) {
  Context c(kDefaultKey);
  unsigned char out[16];
  memset(out, 0x5C, sizeof out);
  EXPECT_EQ(AES128_CBC_encrypt(c.ctx, out, out, 0, nullptr), 0u);
  EXPECT_EQ(AES128_CBC_decrypt(c.ctx, out, out, 0, nullptr), 0u);
  for (unsigned char b : out) EXPECT_EQ(b, 0x5C);
}

TEST(Aes128, InPlaceMatchesSeparateBuffersBothWays) {
  Context c(kDefaultKey);
  const unsigned char iv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (const unsigned char* chain : {static_cast<const unsigned char*>(nullptr), iv}) {
    const std::vector<unsigned char> plain = TestBytes(80, 3);
    std::vector<unsigned char> cipher(80), inPlace = plain;
    AES128_CBC_encrypt(c.ctx, cipher.data(), plain.data(), 80, chain);
    AES128_CBC_encrypt(c.ctx, inPlace.data(), inPlace.data(), 80, chain);
    EXPECT_EQ(inPlace, cipher);

    std::vector<unsigned char> back(80);
    EXPECT_EQ(AES128_CBC_decrypt(c.ctx, back.data(), cipher.data(), 80, chain), 80u);
    EXPECT_EQ(back, plain);
    // At this point inPlace holds ciphertext. Decrypting over it works only if each ciphertext
    // block is kept until the next block has been XORed with it, because the output overwrites it.
    EXPECT_EQ(AES128_CBC_decrypt(c.ctx, inPlace.data(), inPlace.data(), 80, chain), 80u);
    EXPECT_EQ(inPlace, plain);
  }
}

TEST(Aes128, TrailingPartialBlockOnDecryptionStaysInBounds) {
  Context c(kDefaultKey);
  const std::vector<unsigned char> cipher = TestBytes(21, 9);
  // The return value is rounded up to 32, yet only 21 bytes may be written. The 11 bytes behind
  // them make a longer write show up as a changed 0x77.
  std::vector<unsigned char> out(21 + 11, 0x77);
  EXPECT_EQ(AES128_CBC_decrypt(c.ctx, out.data(), cipher.data(), 21, nullptr), 32u);
  for (size_t i = 21; i < out.size(); i++) EXPECT_EQ(out[i], 0x77) << i;
}

}  // namespace
