/*
 * Checks the MD5 code against the digests published in RFC 1321, against the system's md5sum on
 * files in a temporary folder, and against itself when the input arrives in pieces. The
 * incremental object takes its updates, then finalize, and gives out a digest only after that. The
 * text helpers are held to exactly 32 lower-case hex digits, converted to 16 bytes.
 */
#include "transport/crypto/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "oracle.h"
#include "oracle_tools.h"

namespace {

// The test suite of RFC 1321 appendix A.5 with its published digests.
struct Rfc1321Case {
  const char* text;
  const char* digest;
};
const Rfc1321Case kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321SuiteMatchesThePublishedDigestsAndMd5sum) {
  const bool haveMd5sum = OracleToolAvailable("md5sum");
  TempFolder folder;
  for (const Rfc1321Case& c : kRfc1321Suite) {
    EXPECT_EQ(md5(c.text), c.digest) << '"' << c.text << '"';
    if (!haveMd5sum) continue;
    const std::string input = folder.File("input");
    ASSERT_TRUE(WriteBytes(input, c.text, strlen(c.text)));
    // md5sum prints a file name after the digest, so only the first 32 characters are compared.
    EXPECT_EQ(CommandOutput("md5sum < " + input).substr(0, 32), md5(c.text)) << '"' << c.text << '"';
  }
  // Skipping comes last so that the published digests are still checked on a machine without
  // md5sum.
  if (!haveMd5sum) GTEST_SKIP() << "md5sum not installed: checked against the published digests only";
}

TEST(Md5, LongBinaryInputMatchesMd5sum) {
  KLV_REQUIRE_TOOL("md5sum");
  TempFolder folder;
  // Lengths around the padding boundaries (55, 56, 64) and a long input.
  for (size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 100000u}) {
    // MD5 pads with at least one byte and an 8-byte length: 55 + 9 = 64 just fills a block, while
    // 56 spills into a second. 119 and 120 do the same one block later (119 + 9 = 128).
    const std::vector<unsigned char> data = TestBytes(n, static_cast<unsigned>(n));
    ASSERT_TRUE(WriteBytes(folder.File("input"), data.data(), data.size()));
    MD5 digest;
    digest.update(data.data(), static_cast<unsigned>(n));
    digest.finalize();
    EXPECT_EQ(digest.hexdigest(), CommandOutput("md5sum < " + folder.File("input")).substr(0, 32)) << n;
  }
}

TEST(Md5, SplittingTheInputAcrossUpdatesGivesTheSameDigest) {
  const std::vector<unsigned char> data = TestBytes(300, 7);
  MD5 whole;
  whole.update(data.data(), 300);
  const std::string expected = whole.finalize().hexdigest();
  for (unsigned first = 0; first <= 300; first += 7) {
    // Empty pieces are covered too: second starts equal to first, so the middle piece has length
    // 0, and first = 56 reaches second = 300 after four steps, which leaves nothing for the last.
    for (unsigned second = first; second <= 300; second += 61) {
      MD5 split;
      split.update(data.data(), first);
      split.update(reinterpret_cast<const char*>(data.data() + first), second - first);
      split.update(data.data() + second, 300 - second);
      ASSERT_EQ(split.finalize().hexdigest(), expected) << first << " " << second;
    }
  }
}

TEST(Md5, DigestIsOnlyAvailableOnceFinalized) {
  MD5 digest;
  digest.update("abc", 3);
  unsigned char bytes[16];
  EXPECT_EQ(digest.hexdigest(), "");
  EXPECT_EQ(digest.bitdigest(bytes), -1);
  digest.finalize();
  digest.finalize();  // a second call changes nothing
  EXPECT_EQ(digest.bitdigest(bytes), 16);
  EXPECT_EQ(Hex(bytes, 16), "900150983cd24fb0d6963f7d28e17f72");
  std::ostringstream text;
  text << digest;
  EXPECT_EQ(text.str(), "900150983cd24fb0d6963f7d28e17f72");
  // An object that is not finalized gives an empty text, so this also shows that the string
  // constructor finalizes.
  EXPECT_EQ(MD5(std::string("abc")).hexdigest(), text.str());
}

TEST(Md5, HexTextChecks) {
  EXPECT_TRUE(ismd5("900150983cd24fb0d6963f7d28e17f72"));
  EXPECT_TRUE(ismd5(std::string("900150983cd24fb0d6963f7d28e17f72")));
  EXPECT_FALSE(ismd5("900150983CD24FB0D6963F7D28E17F72"));  // upper case refused
  EXPECT_FALSE(ismd5("900150983cd24fb0d6963f7d28e17f7"));   // 31 digits
  EXPECT_FALSE(ismd5("900150983cd24fb0d6963f7d28e17f72a"));  // 33 digits
  // 31 digits and a NUL make a string of length 32, so a length check alone would let it through.
  EXPECT_FALSE(ismd5(std::string("900150983cd24fb0d6963f7d28e17f7\0", 32)));
  EXPECT_FALSE(ismd5(static_cast<const char*>(nullptr)));
  unsigned char bytes[16] = {};
  EXPECT_EQ(md5tobin("900150983cd24fb0d6963f7d28e17f72", bytes), 1);
  EXPECT_EQ(Hex(bytes, 16), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5tobin("x00150983cd24fb0d6963f7d28e17f72", bytes), 0);
}

}  // namespace
