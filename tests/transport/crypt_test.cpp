/*
 * Checks the packet encryption layer: how it picks its key and mode from the settings, the layout
 * of an encrypted body, and what decryption refuses. Settings go to a temporary folder, and the
 * Crypt fixture rewrites the key, default password and mode before it calls CRYPT_Init, which
 * loads them into the global Aes128 context. Tests that change a stored key must call CRYPT_Init
 * again before the new key is used. Expected bytes come from an independent checksum, the AES
 * routines called directly, md5sum where it is installed, and one fixed packet.
 */
#include "transport/crypto/crypt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/settings.h"
#include "log_capture.h"
#include "oracle.h"
#include "oracle_tools.h"
#include "transport/crypto/aes128.h"

namespace {

const char* kDefaultKeyHex = "84b75f28c3835ce0dd2017434d39df1b";

// Every settings call of this binary goes to a private folder: the
// preferences store lives under $XDG_CONFIG_HOME, set before the first call.
class PrivateSettings : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<TempFolder>();
    setenv("XDG_CONFIG_HOME", folder_->path().c_str(), 1);
  }
  void TearDown() override { folder_.reset(); }

 private:
  // Stays null until SetUp, so the folder is made when the tests start and not during static
  // initialization.
  std::unique_ptr<TempFolder> folder_;
};
::testing::Environment* const kPrivateSettings = ::testing::AddGlobalTestEnvironment(new PrivateSettings);

// Starts every test in mode 1 with the default password's key. The settings have to be written
// before CRYPT_Init, because the opening reads them, and they must be reset each time since the
// store and the global context outlive a single test.
class Crypt : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProfStr("EncryptionKey1", "");
    SetProfStr(CRYPT_DEFAULT_PASSWORD_KEY, CRYPT_DEFAULT_PASSWORD);
    SetProfInt("EncryptionMode", 1);
    ASSERT_EQ(CRYPT_Init(nullptr), 1);
  }
  void TearDown() override { SetProfInt("EncryptionMode", 0); }

  // Shows the key that is live in the global context, which can differ from the stored one until
  // the next CRYPT_Init.
  static std::string KeyHex() { return Hex(Aes128.m_key, 16); }
  static std::string ModeSetting() {
    char text[512];
    return GetProfStr("EncryptionMode", text, "");
  }
};

// The checksum written out independently of the code under test.
unsigned ReferenceChecksum(const std::vector<unsigned char>& bytes) {
  // Rotates the 32-bit sum left by one bit, then adds the byte, wrapping on overflow. Only the low
  // 12 bits are kept, as that is all the packet trailer has room for.
  uint32_t sum = CRYPT_CHECKSUM_START;
  for (unsigned char b : bytes) sum = ((sum << 1) | (sum >> 31)) + b;
  return sum & 0x0FFF;
}

TEST_F(Crypt, WithoutAStoredKeyTheDefaultPasswordsKeyIsUsed) {
  EXPECT_EQ(KeyHex(), kDefaultKeyHex);
  char hex[33];
  unsigned char key[16];
  EXPECT_EQ(CRYPT_CreateKey(1, "TulipCaravan7Zed", key, hex), 1);
  EXPECT_STREQ(hex, kDefaultKeyHex);
  EXPECT_EQ(Hex(key, 16), kDefaultKeyHex);
}

TEST_F(Crypt, CreateKeysStoresTheSaltedMd5OfThePassword) {
  EXPECT_EQ(CRYPT_CreateKeys("secret1", nullptr), 1);
  char stored[512];
  GetProfStr("EncryptionKey1", stored, "");
  EXPECT_STREQ(stored, "124ad3d0243b362149921c363522e2e6");
  if (OracleToolAvailable("md5sum")) {
    // The digest covers the password followed directly by a fixed suffix. printf '%s' adds no
    // newline, which would change the digest, and substr drops the file name that md5sum prints
    // after the 32 digits.
    EXPECT_EQ(std::string(stored), CommandOutput("printf '%s' 'secret1qz marrow fig jolt' | md5sum").substr(0, 32));
  }
  // Mode 0 has no key, so no "EncryptionKey0" was written.
  GetProfStr("EncryptionKey0", stored, "absent");
  EXPECT_STREQ(stored, "absent");
  // The next opening loads the stored key.
  ASSERT_EQ(CRYPT_Init(nullptr), 1);
  GetProfStr("EncryptionKey1", stored, "");
  EXPECT_EQ(KeyHex(), stored);
  // A prefix goes in front of the setting name.
  EXPECT_EQ(CRYPT_CreateKeys("secret1", "Other"), 1);
  GetProfStr("OtherEncryptionKey1", stored, "");
  // The live key still comes from the opening above; it matches because the prefix changes only
  // the setting's name, not the derived key.
  EXPECT_EQ(KeyHex(), stored);
  EXPECT_EQ(CRYPT_CreateKeys(nullptr, nullptr), 0);
}

TEST_F(Crypt, AnInvalidStoredKeyIsIgnored) {
  const char* invalid[] = {
      "84B75F28C3835CE0DD2017434D39DF1B",   // upper case
      "0123456789abcdef0123456789abcde",    // 31 digits
      "0123456789abcdef0123456789abcdef0",  // 33 digits
      "0123456789abcdef0123456789abcdeg",   // not hex
      "0123456789abcdef 123456789abcdef",
  };
  for (const char* text : invalid) {
    // A valid key that differs from the default is loaded first. The later switch to the default
    // key then proves a real fallback and not a key left over from the previous round.
    SetProfStr("EncryptionKey1", "0123456789abcdef0123456789abcdef");
    ASSERT_EQ(CRYPT_Init(nullptr), 1);
    ASSERT_EQ(KeyHex(), "0123456789abcdef0123456789abcdef");
    SetProfStr("EncryptionKey1", text);
    ASSERT_EQ(CRYPT_Init(nullptr), 1);
    EXPECT_EQ(KeyHex(), kDefaultKeyHex) << text;
  }
}

TEST_F(Crypt, TheDefaultPasswordIsASetting) {
  SetProfStr(CRYPT_DEFAULT_PASSWORD_KEY, "secret1");
  ASSERT_EQ(CRYPT_Init(nullptr), 1);
  char hex[33];
  CRYPT_CreateKey(1, "secret1", nullptr, hex);
  EXPECT_EQ(KeyHex(), hex);
}

TEST_F(Crypt, AnInvalidModeIsRewrittenAsAes) {
  struct Case {
    int stored;
    int mode;
  };
  // Only 0 and 1 survive; other values are replaced by 1 in the settings too. 65537 has 1 in its
  // low 16 bits, but it must still be rewritten and not merely read as 1.
  const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {-1, 1}, {65537, 1}};
  for (const Case& c : cases) {
    SetProfInt("EncryptionMode", c.stored);
    ASSERT_EQ(CRYPT_Init(nullptr), 1);
    EXPECT_EQ(CRYPT_GetMode(), c.mode) << c.stored;
    EXPECT_EQ(CRYPT_IsEnabled(), c.mode != 0);
    EXPECT_EQ(GetProfInt("EncryptionMode", -5), c.mode) << c.stored;
    // 18 is the largest growth: one type byte, up to 15 bytes of fill and the 2-byte trailer. A
    // 16-byte payload reaches it with a body of 34.
    EXPECT_EQ(CRYPT_GetOverhead(), c.mode ? 18 : 0);
  }
}

TEST_F(Crypt, BodySizesAndPadCounts) {
  struct Case {
    int payload;
    int body;
    int pad;
  };
  // The payload and its type byte are rounded up to 16, and 2 trailer bytes follow. For 100 that
  // is 101, rounded to 112 with 11 bytes of fill, so the body is 114. For 15 the data fills one
  // block exactly and the pad count is 0.
  const Case cases[] = {{100, 114, 11}, {15, 18, 0}, {0, 18, 15}, {16, 34, 15}, {1327, 1330, 0}, {1326, 1330, 1}};
  for (const Case& c : cases) {
    std::vector<unsigned char> buffer = TestBytes(c.payload + 32, static_cast<unsigned>(c.payload));
    // The plaintext is copied now because the encryption below overwrites the buffer in place.
    std::vector<unsigned char> plain(buffer.begin(), buffer.begin() + c.payload);
    const unsigned char type = 0x32;
    plain.push_back(type);
    const int n = CRYPT_Encrypt(buffer.data(), buffer.data(), static_cast<unsigned>(c.payload), &type, 1);
    ASSERT_EQ(n, c.body) << c.payload;
    // The last byte holds the pad count in its high four bits and checksum bits 8 to 11 in its low
    // four; the byte before it holds checksum bits 0 to 7. The checksum covers the payload and
    // type but not the zero fill.
    EXPECT_EQ(buffer[n - 1] >> 4, c.pad) << c.payload;
    const unsigned checksum = buffer[n - 2] | ((buffer[n - 1] & 0x0F) << 8);
    EXPECT_EQ(checksum, ReferenceChecksum(plain)) << c.payload;
    // The body is the plain CBC ciphertext of payload and type.
    std::vector<unsigned char> expected(n - 2);
    unsigned char context[AES128_CONTEXT_SIZE];
    AES128_CBC_encrypt(AES128_init(context, Aes128.m_key), expected.data(), plain.data(), plain.size(), nullptr);
    EXPECT_EQ(0, memcmp(buffer.data(), expected.data(), expected.size())) << c.payload;
  }
}

TEST_F(Crypt, DecryptRoundTripsEveryLength) {
  std::vector<int> lengths;
  // Lengths 0 to 40 pass through every remainder modulo 16, so both full and partial last blocks
  // occur, with the type byte and without it.
  for (int n = 0; n <= 40; n++) lengths.push_back(n);
  lengths.push_back(1327);
  for (int len : lengths) {
    const std::vector<unsigned char> payload = TestBytes(len, static_cast<unsigned>(len) + 99);
    const unsigned char type = static_cast<unsigned char>(len);
    std::vector<unsigned char> wire(len + 32);
    const int n = CRYPT_Encrypt(wire.data(), payload.data(), static_cast<unsigned>(len), &type, 1);
    std::vector<unsigned char> back(n);
    ASSERT_EQ(CRYPT_Decrypt(back.data(), wire.data(), static_cast<unsigned>(n)), len + 1) << len;
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), back.begin())) << len;
    EXPECT_EQ(back[len], type);
    // The three-argument form carries no tail.
    const int m = CRYPT_Encrypt(wire.data(), payload.data(), static_cast<unsigned>(len));
    EXPECT_EQ(CRYPT_Decrypt(1, back.data(), wire.data(), static_cast<unsigned>(m)), len) << len;
  }
}

TEST_F(Crypt, DecryptRefusesDamagedInput) {
  std::vector<unsigned char> payload = TestBytes(40, 5);
  const unsigned char type = 0x50;
  std::vector<unsigned char> wire(80);
  const int n = CRYPT_Encrypt(wire.data(), payload.data(), 40, &type, 1);
  ASSERT_EQ(n, 50);
  std::vector<unsigned char> out(80);
  // A body must be 2 bytes longer than a multiple of 16. 0 and 1 cannot even hold the trailer, and
  // 17, 49 and 51 would leave 15, 47 and 49 bytes of ciphertext.
  for (int bad : {0, 1, 17, 49, 51})
    EXPECT_EQ(CRYPT_Decrypt(out.data(), wire.data(), static_cast<unsigned>(bad)), -1) << bad;

  std::vector<unsigned char> damaged = wire;
  damaged[n - 2] ^= 1;  // checksum
  EXPECT_EQ(CRYPT_Decrypt(out.data(), damaged.data(), static_cast<unsigned>(n)), -1);
  damaged = wire;
  // 0x08 lies in the low four bits, so the pad count stays intact and only the checksum comparison
  // can fail.
  damaged[n - 1] ^= 0x08;  // checksum high bits
  EXPECT_EQ(CRYPT_Decrypt(out.data(), damaged.data(), static_cast<unsigned>(n)), -1);
  damaged = wire;
  damaged[20] ^= 0x40;  // ciphertext
  EXPECT_EQ(CRYPT_Decrypt(out.data(), damaged.data(), static_cast<unsigned>(n)), -1);

  // A pad count larger than the data.
  const unsigned char trailerOnly[2] = {static_cast<unsigned char>(CRYPT_CHECKSUM_START & 0xFF),
                                        static_cast<unsigned char>(0x10 | ((CRYPT_CHECKSUM_START >> 8) & 0x0F))};
  // With no data the checksum is the start value itself, so the checksum matches here. The body is
  // refused only because it claims one byte of fill where there are none.
  EXPECT_EQ(CRYPT_Decrypt(out.data(), trailerOnly, 2), -1);
  // The same trailer with pad 0 is an empty, valid body.
  const unsigned char empty[2] = {trailerOnly[0], static_cast<unsigned char>(trailerOnly[1] & 0x0F)};
  EXPECT_EQ(CRYPT_Decrypt(out.data(), empty, 2), 0);

  // A wrong key fails the check.
  SetProfStr("EncryptionKey1", "00112233445566778899aabbccddeeff");
  ASSERT_EQ(CRYPT_Init(nullptr), 1);
  EXPECT_EQ(CRYPT_Decrypt(out.data(), wire.data(), static_cast<unsigned>(n)), -1);
}

// One encrypted packet written out byte for byte (computed apart from this
// code, with Python's cryptography AES and the format's rules): it pins the
// wire format the decoders read, CRYPT_CHECKSUM_START included, which the
// other tests take from the code itself.  Key 00 01 .. 0f; payload
// "Kelvarine golden pkt" (20 bytes) with payload type 0x21: two blocks, the
// second holding 5 bytes, 11 of zero fill, checksum 0xfde.
TEST_F(Crypt, GoldenEncryptedPacket) {
  SetProfStr("EncryptionKey1", "000102030405060708090a0b0c0d0e0f");
  ASSERT_EQ(CRYPT_Init(nullptr), 1);
  // The trailer is the last two bytes, 0xde 0xbf: the 0xb is the pad count 11, and the 0xf placed
  // above 0xde gives the checksum 0xfde.
  const unsigned char golden[34] = {
      0xfa, 0x90, 0x8d, 0x29, 0xa9, 0x70, 0xd6, 0x14, 0x8c, 0x82, 0x14, 0xdf, 0xcc, 0x8a, 0xdf, 0x92, 0xb9,
      0x4c, 0x3d, 0xe3, 0xab, 0x57, 0xdb, 0x90, 0x82, 0x38, 0xdd, 0xbe, 0x9f, 0xd0, 0xf8, 0xe9, 0xde, 0xbf};
  const std::string payload = "Kelvarine golden pkt";
  const unsigned char type = 0x21;
  std::vector<unsigned char> wire(64);
  ASSERT_EQ(CRYPT_Encrypt(wire.data(), payload.data(), static_cast<unsigned>(payload.size()), &type, 1), 34);
  EXPECT_EQ(Hex(wire.data(), 34), Hex(golden, 34));
  std::vector<unsigned char> plain(34);
  ASSERT_EQ(CRYPT_Decrypt(plain.data(), golden, 34), 21);
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + 20), payload);
  EXPECT_EQ(plain[20], type);
}

TEST_F(Crypt, ChecksumStartValue) {
  EXPECT_EQ(CRYPT_Checksum(nullptr, 0), CRYPT_CHECKSUM_START);
  const unsigned char one = 1;
  // Rotating 0x80000000 left gives 1, and adding the byte gives 2. Adding first would give
  // 0x80000001, which rotates to 3.
  EXPECT_EQ(CRYPT_Checksum(&one, 1, 0x80000000u), 2u);  // rotated, then added
}

TEST_F(Crypt, ClearModeCopies) {
  SetProfInt("EncryptionMode", 0);
  ASSERT_EQ(CRYPT_Init(nullptr), 1);
  unsigned char buffer[8] = {1, 2, 3, 4, 5};
  const unsigned char type = 9;
  // Mode 0 appends the type byte but no fill and no trailer, so 5 bytes become 6 and the receiver
  // gets no checksum to test.
  EXPECT_EQ(CRYPT_Encrypt(buffer, buffer, 5, &type, 1), 6);
  EXPECT_EQ(buffer[5], 9);
  unsigned char out[8];
  EXPECT_EQ(CRYPT_Decrypt(out, buffer, 6), 6);
  EXPECT_EQ(0, memcmp(out, buffer, 6));
  EXPECT_EQ(CRYPT_Encrypt(out, buffer, 3), 3);
}

TEST_F(Crypt, ModeTableQueries) {
  EXPECT_EQ(CRYPT_GetBlockSize(0), 1);
  EXPECT_EQ(CRYPT_GetBlockSize(1), 16);
  EXPECT_EQ(CRYPT_GetBlockSize(2), 1);
  EXPECT_EQ(CRYPT_GetBlockSize(3), 0);
  EXPECT_EQ(CRYPT_GetBlockSize(4), 0);
  EXPECT_EQ(CRYPT_GetKeySize(1), 16);
  EXPECT_EQ(CRYPT_GetKeySize(0), 0);
  EXPECT_EQ(CRYPT_GetKeySize(7), 0);

  unsigned char buffer[4] = {};
  // Modes 3 and 9 return 0, while mode 2 returns -1 like a damaged packet. Callers that test only
  // for a negative result will not notice an unknown mode.
  EXPECT_EQ(CRYPT_Decrypt(3, buffer, buffer, 4), 0);
  EXPECT_EQ(CRYPT_Decrypt(9, buffer, buffer, 4), 0);
  EXPECT_EQ(CRYPT_Decrypt(2, buffer, buffer, 4), -1);  // the placeholder refuses

  char hex[33] = "untouched";
  unsigned char key[16];
  // An unknown mode leaves the output text alone, whereas mode 0 clears it; both return 0.
  EXPECT_EQ(CRYPT_CreateKey(4, "secret1", key, hex), 0);
  EXPECT_STREQ(hex, "untouched");
  EXPECT_EQ(CRYPT_CreateKey(0, "secret1", key, hex), 0);
  EXPECT_STREQ(hex, "");
  EXPECT_EQ(CRYPT_CreateKey(2, "secret1", nullptr, hex), 0);

  // A refused mode must leave the stored setting as it was, so the value is still the fixture's 1.
  EXPECT_EQ(CRYPT_Enable(2), 0);
  EXPECT_EQ(CRYPT_Enable(3), 0);
  EXPECT_EQ(ModeSetting(), "1");
  EXPECT_EQ(CRYPT_Enable(0), 1);
  EXPECT_EQ(ModeSetting(), "0");
  EXPECT_EQ(CRYPT_Enable(1), 1);
  EXPECT_EQ(ModeSetting(), "1");
  CRYPT_Disable();
  EXPECT_EQ(ModeSetting(), "0");
}

TEST_F(Crypt, KeySetters) {
  const unsigned char key[16] = {0xde, 0xad, 0xbe, 0xef, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // The setters write only to the settings. A prefix selects a separate entry, which CRYPT_Init
  // reads when it is given the same prefix.
  EXPECT_EQ(CRYPT_SetKeyBin(1, key, nullptr), 1);
  char stored[512];
  EXPECT_STREQ(GetProfStr("EncryptionKey1", stored, ""), "deadbeef000102030405060708090a0b");
  EXPECT_EQ(CRYPT_SetKeyStr(1, "ffeeddccbbaa99887766554433221100", "P"), 1);
  EXPECT_STREQ(GetProfStr("PEncryptionKey1", stored, ""), "ffeeddccbbaa99887766554433221100");
  EXPECT_EQ(CRYPT_SetKeyBin(3, key, nullptr), 0);
  EXPECT_EQ(CRYPT_SetKeyStr(5, "00", nullptr), 0);
  // The live context is untouched until the next opening.
  EXPECT_EQ(KeyHex(), kDefaultKeyHex);
  ASSERT_EQ(CRYPT_Init("P"), 1);
  EXPECT_EQ(KeyHex(), "ffeeddccbbaa99887766554433221100");
}

TEST(CryptHex, TextRoutines) {
  const unsigned char bytes[3] = {0x00, 0xab, 0x7f};
  char text[7];
  // Success is 0 here but 1 for iskey and strtobin. The length argument counts bytes, so 3 means
  // exactly six lower-case digits, and the text buffer needs a seventh place for the terminator.
  EXPECT_EQ(arrtostr(text, bytes, 3), 0);
  EXPECT_STREQ(text, "00ab7f");
  EXPECT_EQ(iskey("00ab7f", 3), 1);
  EXPECT_EQ(iskey("00AB7F", 3), 0);
  EXPECT_EQ(iskey("00ab7", 3), 0);
  EXPECT_EQ(iskey("00ab7f0", 3), 0);
  EXPECT_EQ(iskey(nullptr, 3), 0);
  unsigned char back[3] = {};
  EXPECT_EQ(strtobin("00ab7f", back, 3), 1);
  EXPECT_EQ(0, memcmp(back, bytes, 3));
  EXPECT_EQ(strtobin("00ag7f", back, 3), 0);
}

// Runs with the log file open in a private working folder.
TEST_F(Crypt, TheDefaultPasswordIsLoggedOnceAndTheKeyNever) {
  LogCapture capture;
  ASSERT_TRUE(capture.started());

  SetProfStr("EncryptionKey1", "0123456789abcdef0123456789abcdef");
  CRYPT_Init(nullptr);  // a stored key: nothing to report
  SetProfStr("EncryptionKey1", "");
  CRYPT_Init(nullptr);
  // A second opening on the default password must not add another message.
  CRYPT_Init(nullptr);
  CRYPT_CreateKeys("secret1", nullptr);

  const std::string log = capture.Stop();
  EXPECT_EQ(CountOccurrences(log, "default password"), 1u) << log;
  EXPECT_EQ(log.find(kDefaultKeyHex), std::string::npos);
  // Searching for half of the stored key also catches a log line that prints only part of it.
  EXPECT_EQ(log.find("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(log.find("TulipCaravan7Zed"), std::string::npos);
  EXPECT_EQ(log.find("secret1"), std::string::npos);
}

}  // namespace
