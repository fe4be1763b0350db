// Checker of the AES-NI twin of AES-128 CBC: the FIPS-197 example, OpenSSL
// (libcrypto's AES-128-CBC) on whole blocks, and the portable routines on
// every length from 0 to 40 and 1327 (the stream format's final-block
// rule), encrypting and decrypting, in place and not.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "block_checks.h"
#include "simd/cipher_aesni.h"
#include "transport/crypto/aes128.h"

namespace {

using checker::Rng;

std::vector<unsigned char> Bytes(Rng& rng, size_t n) {
  std::vector<unsigned char> bytes(n);
  for (auto& b : bytes) b = rng.Byte();
  return bytes;
}

struct Context {
  explicit Context(const unsigned char* key) : ctx(C_AES128_init(nullptr, key)) {}
  ~Context() { C_AES128_free(ctx); }
  void* ctx;
};

#define REQUIRE_AESNI()                                                         \
  do {                                                                          \
    if (!checker::Has(KLV_CPU_AESNI)) GTEST_SKIP() << "no AES-NI on this processor"; \
  } while (0)

TEST(CipherAESNI, Fips197AppendixC1) {
  REQUIRE_AESNI();
  unsigned char key[16], plain[16];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(i), plain[i] = static_cast<unsigned char>(i * 0x11);
  const unsigned char expected[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                      0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
  Context c(key);
  unsigned char out[16], back[16];
  EXPECT_EQ(AESNI_AES128_CBC_encrypt(c.ctx, out, plain, 16, nullptr), 16u);
  EXPECT_EQ(0, std::memcmp(out, expected, 16));
  EXPECT_EQ(AESNI_AES128_CBC_decrypt(c.ctx, back, out, 16, nullptr), 16u);
  EXPECT_EQ(0, std::memcmp(back, plain, 16));
}

// Whole blocks: the same bytes as OpenSSL's AES-128-CBC without padding.
TEST(CipherAESNI, WholeBlocksEqualOpenssl) {
  REQUIRE_AESNI();
  Rng rng{std::string("AESNI_AES128_CBC_encrypt openssl")};
  for (size_t blocks : {1u, 2u, 3u, 4u, 5u, 8u, 83u}) {
    const auto key = Bytes(rng, 16), iv = Bytes(rng, 16), plain = Bytes(rng, blocks * 16);
    std::vector<unsigned char> theirs(plain.size() + 16);
    EVP_CIPHER_CTX* evp = EVP_CIPHER_CTX_new();
    int written = 0, last = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(evp, EVP_aes_128_cbc(), nullptr, key.data(), iv.data()), 1);
    EVP_CIPHER_CTX_set_padding(evp, 0);
    ASSERT_EQ(EVP_EncryptUpdate(evp, theirs.data(), &written, plain.data(), static_cast<int>(plain.size())), 1);
    ASSERT_EQ(EVP_EncryptFinal_ex(evp, theirs.data() + written, &last), 1);
    EVP_CIPHER_CTX_free(evp);
    Context c(key.data());
    std::vector<unsigned char> ours(plain.size());
    AESNI_AES128_CBC_encrypt(c.ctx, ours.data(), plain.data(), plain.size(), iv.data());
    EXPECT_EQ(0, std::memcmp(ours.data(), theirs.data(), plain.size())) << blocks << " blocks";
    std::vector<unsigned char> back(plain.size());
    AESNI_AES128_CBC_decrypt(c.ctx, back.data(), ours.data(), ours.size(), iv.data());
    EXPECT_EQ(back, plain) << blocks << " blocks";
  }
}

// Every length 0..40 and 1327, with and without an iv, separate buffers and
// in place: the same bytes and the same result as the portable routines,
// nothing written past len rounded up to whole blocks.
TEST(CipherAESNI, EqualsThePortableRoutinesOnEveryLength) {
  REQUIRE_AESNI();
  Rng rng{std::string("AESNI_AES128_CBC")};
  std::vector<unsigned long> lengths;
  for (unsigned long n = 0; n <= 40; ++n) lengths.push_back(n);
  lengths.push_back(1327);
  for (unsigned long len : lengths) {
    for (bool withIv : {false, true}) {
      const auto key = Bytes(rng, 16), iv = Bytes(rng, 16), plain = Bytes(rng, len);
      const unsigned char* ivp = withIv ? iv.data() : nullptr;
      Context c(key.data());
      const size_t rounded = (len + 15) / 16 * 16;
      std::vector<unsigned char> want(rounded + 16, checker::kGuard), got(rounded + 16, checker::kGuard);
      EXPECT_EQ(C_AES128_CBC_encrypt(c.ctx, want.data(), plain.data(), len, ivp),
                AESNI_AES128_CBC_encrypt(c.ctx, got.data(), plain.data(), len, ivp));
      ASSERT_EQ(want, got) << "encrypt, length " << len << (withIv ? " with iv" : "");
      std::vector<unsigned char> inPlace(rounded + 16, checker::kGuard);
      if (len > 0) std::memcpy(inPlace.data(), plain.data(), len);
      AESNI_AES128_CBC_encrypt(c.ctx, inPlace.data(), inPlace.data(), len, ivp);
      ASSERT_EQ(0, std::memcmp(inPlace.data(), want.data(), rounded)) << "in place, length " << len;
      // Decryption of the whole-block ciphertext, and of a length that
      // leaves a trailing partial block (read and written to len only).
      for (unsigned long n : {static_cast<unsigned long>(rounded), len}) {
        std::vector<unsigned char> wantPlain(rounded + 16, checker::kGuard), gotPlain(rounded + 16, checker::kGuard);
        EXPECT_EQ(C_AES128_CBC_decrypt(c.ctx, wantPlain.data(), want.data(), n, ivp),
                  AESNI_AES128_CBC_decrypt(c.ctx, gotPlain.data(), want.data(), n, ivp));
        ASSERT_EQ(wantPlain, gotPlain) << "decrypt " << n << " of length " << len;
        std::vector<unsigned char> copy(want);
        AESNI_AES128_CBC_decrypt(c.ctx, copy.data(), copy.data(), n, ivp);
        ASSERT_EQ(0, std::memcmp(copy.data(), wantPlain.data(), n)) << "decrypt in place " << n;
      }
    }
  }
}

// The cipher pointers take the AES-NI routines exactly when AES-NI is in
// the mask, and encrypt alike either way.
TEST(CipherAESNI, InstalledWithTheAesSet) {
  for (const checker::LadderStep& step : checker::Ladder()) {
    checker::Install(step.mask);
    const bool aes = (step.mask & checker::DetectedSets() & KLV_CPU_AESNI) != 0;
    EXPECT_EQ(AES128_CBC_encrypt == AESNI_AES128_CBC_encrypt, aes) << step.name;
    EXPECT_EQ(AES128_CBC_decrypt == AESNI_AES128_CBC_decrypt, aes) << step.name;
    EXPECT_EQ(AES128_init, C_AES128_init);
  }
  checker::RestoreStartupKernels();
}

}  // namespace
