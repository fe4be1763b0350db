/*
 * Checks the base64 and letter codings of bytes as text. Known pairs run through both directions,
 * the system's base64 command serves as an independent reference, and literal cases fix how
 * decoding ends and the order of nibbles.
 */
#include "base/text_encodings.h"

#include <gtest/gtest.h>

#include "base/temp_folder.h"
#include "oracle_tools.h"

namespace {
std::string Encode(const std::string& bytes) {
  return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
}  // namespace

TEST(Base64, PublishedVectorsBothWays) {
  // The test vectors of RFC 4648, section 10.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : vectors) {
    EXPECT_EQ(Encode(plain), coded);
    EXPECT_EQ(base64_decode(coded), plain);
    // Starts at an impossible length, so the decoder has to store one even for empty text.
    int length = -1;
    auto bytes = base64_decode(coded.c_str(), &length);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.get()), static_cast<size_t>(length)), plain);
  }
}

TEST(Base64, MatchesCoreutilsOnBinaryData) {
  KLV_REQUIRE_TOOL("base64");
  EXPECT_EQ(CommandOutput("printf foobar | base64"), Encode("foobar") + "\n");
  TempFolder folder;
  std::string bytes;
  // 256 bytes leave a remainder of one after groups of three, so the padded ending is covered too.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(255 - i);
  // The temporary stream closes with this statement, so the command below reads a complete file.
  std::ofstream(folder.File("bytes"), std::ios::binary) << bytes;
  EXPECT_EQ(CommandOutput("base64 -w0 " + folder.File("bytes")), Encode(bytes));
}

TEST(Base64, DecodeStopsAtPadOrForeignCharacter) {
  EXPECT_EQ(base64_decode("Zm9v YmFy"), "foo");
  EXPECT_EQ(base64_decode("Zm9v=YmFy"), "foo");
  // Padding may be missing: the last two characters carry 12 bits, which yield "b" and four spare
  // bits.
  EXPECT_EQ(base64_decode("Zm9vYg"), "foob");
}

TEST(LetterEncoding, LowNibbleFirst) {
  const unsigned char one[] = {0xA7};
  EXPECT_EQ(abcd_encode(one, 1), "HK");
  const unsigned char two[] = {0x00, 0xFF};
  EXPECT_EQ(abcd_encode(two, 2), "AAPP");
}
