/*
 * Checks the conversion between bytes and lower-case hex text in both directions, first over all
 * byte values and then over malformed texts. The validity test and the decoder must agree on each
 * text, and a refused text must not change the output.
 */
#include "base/hex_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Every byte value against printf's "%02x", and back.
TEST(HexText, EveryByteMatchesPrintfAndComesBack) {
  unsigned char bytes[256];
  std::string expected;
  for (int i = 0; i < 256; i++) {
    // Running down from 255 makes each value differ from its index: bytes[0] is 0xff.
    bytes[i] = static_cast<unsigned char>(255 - i);
    char digits[3];
    snprintf(digits, sizeof digits, "%02x", bytes[i]);
    expected += digits;
  }
  char text[2 * 256 + 1];
  // Nonzero filler, so the terminator at text[512] has to come from the conversion.
  memset(text, 'Z', sizeof text);
  BytesToHexText(text, bytes, 256);
  EXPECT_EQ(std::string(text), expected);  // also ends at the terminator

  EXPECT_TRUE(IsHexText(text, 256));
  unsigned char back[256] = {};
  ASSERT_TRUE(HexTextToBytes(text, back, 256));
  EXPECT_EQ(0, memcmp(back, bytes, 256));
}

TEST(HexText, OnlyExactlyTwoLowercaseDigitsPerByteAreAccepted) {
  struct Case {
    const char* text;
    // Counts bytes, not digits: 3 asks for six characters.
    size_t n;
    bool valid;
  };
  const Case cases[] = {
      {"00ab7f", 3, true},
      {"", 0, true},
      {"00AB7F", 3, false},  // upper case
      {"00ab7", 3, false},   // one digit short
      {"00ab7f0", 3, false},  // one digit over
      {"00ab7f", 2, false},
      {"00ag7f", 3, false},
      {"00 b7f", 3, false},
      {"0x7f", 2, false},
      {nullptr, 3, false},
      {nullptr, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsHexText(c.text, c.n), c.valid) << (c.text ? c.text : "(null)") << " n=" << c.n;
    // Room for the largest n, 3, and a filler that shows any write.
    unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(HexTextToBytes(c.text, out, c.n), c.valid) << (c.text ? c.text : "(null)");
    if (!c.valid) {
      for (unsigned char b : out) EXPECT_EQ(b, 0xEE) << "a refused text leaves the output alone";
    }
  }
}

}  // namespace
