/*
 * Checks the RC6 code from the bare block cipher up to the XML envelope built on it. The block
 * test compares hex text with known vectors, while the later tests go through a phrase and a time
 * stamp. Both sides must use the same stamp, or the decrypting side must be given null and run
 * close enough to the stamped time.
 */
#include "base/rc6_message_cipher.h"

#include <gtest/gtest.h>

#include <cstring>


namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  // Two digits make one byte; an odd last digit is dropped, so "abc" gives only 0xab.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string ToHex(const uint8_t* bytes, size_t n) {
  // Lower-case digits matter, since results are compared as text with the vectors.
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < n; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 15];
  }
  return hex;
}

constexpr char kXmlMessage[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><body>hello</body>";

}  // namespace

// The 128-bit-key vectors published with the cipher.
TEST(Rc6, PublishedVectors) {
  struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
  } vectors[] = {
      {"00000000000000000000000000000000", "00000000000000000000000000000000", "8fc3a53656b1f778c129df4e9848a41e"},
      {"0123456789abcdef0112233445566778", "02132435465768798a9bacbdcedfe0f1", "524e192f4715c6231f51f6367ea43f18"},
  };
  for (const Vector& v : vectors) {
    std::vector<uint8_t> keyBytes = FromHex(v.key);
    uint32_t key[4];
    for (int i = 0; i < 4; ++i) {
      // Key words are little-endian: bytes 01 23 45 67 become 0x67452301. The cast keeps a top
      // byte of 0x80 or more from overflowing a signed int.
      key[i] = keyBytes[4 * i] | keyBytes[4 * i + 1] << 8 | keyBytes[4 * i + 2] << 16 |
               static_cast<uint32_t>(keyBytes[4 * i + 3]) << 24;
    }
    rc6_ctx ctx;
    ctx.r = 20;
    rc6_key(key, 4, &ctx);
    std::vector<uint8_t> block = FromHex(v.plain);
    rc6_encrypt(block.data(), 1, &ctx);
    EXPECT_EQ(ToHex(block.data(), 16), v.cipher);
    // Works in place on the ciphertext just produced, so the plain text must come back.
    rc6_decrypt(block.data(), 1, &ctx);
    EXPECT_EQ(ToHex(block.data(), 16), v.plain);
  }
}

TEST(Rc6, MessageBlocksAreWholeAndZeroPadded) {
  EXPECT_EQ(rc6encrypt("0123456789abcdef", "phrase", 1000).size(), 16u);
  // Seventeen bytes need a second block, leaving 15 zero bytes.
  std::vector<uint8_t> two = rc6encrypt("0123456789abcdefg", "phrase", 1000);
  ASSERT_EQ(two.size(), 32u);
  rc6decrypt(two.data(), 2, "phrase", 1000);
  EXPECT_EQ(std::memcmp(two.data(), "0123456789abcdefg", 17), 0);
  for (size_t i = 17; i < 32; ++i) EXPECT_EQ(two[i], 0) << i;
  // ECB: the key depends on phrase and stamp only.
  EXPECT_NE(rc6encrypt("x", "phrase", 1000), rc6encrypt("x", "phrase", 1001));
}

TEST(Rc6, MessagesRoundTripWithAndWithoutStamp) {
  const time_t stamp = 1234567;
  const std::string coded = encryptS(kXmlMessage, "secret pass phrase", &stamp);
  std::string plain = decryptS(coded, "secret pass phrase", &stamp);
  // c_str() ends the comparison at the first padding zero.
  EXPECT_EQ(std::string(plain.c_str()), kXmlMessage);
  EXPECT_EQ(plain.size() % 16, 0u);
  EXPECT_EQ(decryptS(coded, "other phrase", &stamp), "");

  // With a null stamp, a message stamped 27 seconds ago or 2 seconds ahead must still decrypt.
  for (int age : {27, -2}) {
    const time_t then = time(nullptr) - age;
    EXPECT_EQ(std::string(decryptS(encryptS(kXmlMessage, "k", &then), "k", nullptr).c_str()), kXmlMessage) << age;
  }
  const time_t tooOld = time(nullptr) - 40;
  EXPECT_EQ(decryptS(encryptS(kXmlMessage, "k", &tooOld), "k", nullptr), "");
}

TEST(Rc6, EncryptedXmlEnvelope) {
  const time_t stamp = 77;
  // The fixed stamp makes the encryption repeatable, so the expected text can be built by a second
  // call.
  const std::string xml = GetEncryptedXML(kXmlMessage, "k", "a&b", &stamp);
  EXPECT_EQ(xml, "<?xml version=\"1.0\" encoding=\"utf-8\"?><body><encrypted enc_data=\"" +
                     encryptS(kXmlMessage, "k", &stamp) + "\" login=\"a&amp;b\" /></body>");
}
