// Frame header, resolution table, length field and little-endian helpers.
#include <gtest/gtest.h>

#include "codec/frame_header.h"
#include "base/little_endian.h"

namespace {

// Byte 1 carries the height index above the flag bit, and byte 2 has the type code in its top two
// bits over the width index. 720 has index 43 (0x2B), so types 1, 2, 5 and 4 give codes 0, 1, 2
// and 3. Types 3, 0 and 9 come out with code 0, like type 1.
TEST(FrameHeaderTest, HeaderBytesOf720x480) {
  struct Case {
    int type;
    uint8_t byte2;
  } cases[] = {{1, 0x2B}, {2, 0x6B}, {5, 0xAB}, {4, 0xEB}, {3, 0x2B}, {0, 0x2B}, {9, 0x2B}};
  for (const Case& c : cases) {
    uint8_t header[3] = {};
    ASSERT_EQ(CodecSaveHeader(header, c.type, 720, 480, 1), 3) << c.type;
    EXPECT_EQ(header[0], 0xD7);
    EXPECT_EQ(header[1], 0x86);  // (33 << 2) | 2
    EXPECT_EQ(header[2], c.byte2) << "type " << c.type;
  }
  uint8_t header[3] = {};
  ASSERT_EQ(CodecSaveHeader(header, 1, 720, 480, 0), 3);
  // Clearing the flag drops bit 1 and leaves 33 << 2 = 0x84.
  EXPECT_EQ(header[1], 0x84);
}

TEST(FrameHeaderTest, SizeWithoutIndexWritesNothing) {
  // Distinct starting bytes reveal any partial write when the width or the height has no index.
  uint8_t header[3] = {1, 2, 3};
  EXPECT_EQ(CodecSaveHeader(header, 1, 5000, 480, 1), 0);
  EXPECT_EQ(CodecSaveHeader(header, 1, 720, 4521, 1), 0);
  EXPECT_EQ(header[0], 1);
  EXPECT_EQ(header[1], 2);
  EXPECT_EQ(header[2], 3);
}

TEST(FrameHeaderTest, ReadBackIsTheIdentityForEveryTableSize) {
  for (int wi = 0; wi < kZUNResolutionCount; ++wi) {
    // Widths are walked completely and heights in steps of 7, which keeps the number of pairs
    // down.
    for (int hi = 0; hi < kZUNResolutionCount; hi += 7) {
      const int w = ZUNL3_Resolutions[wi];
      const int h = ZUNL3_Resolutions[hi];
      // These four types have codes of their own; the others would read back as type 1.
      for (int type : {1, 2, 4, 5}) {
        uint8_t header[3];
        if (FindZUN_Resolution(w) < 0 || FindZUN_Resolution(h) < 0) {  // 4520: nothing above it
          EXPECT_EQ(CodecSaveHeader(header, type, w, h, 1), 0);
          continue;
        }
        ASSERT_EQ(CodecSaveHeader(header, type, w, h, 1), 3);
        int readType = 0, readW = 0, readH = 0, flag = 0;
        ASSERT_EQ(CodecReadHeader(header, &readType, &readW, &readH, &flag), 3);
        EXPECT_EQ(readType, type);
        EXPECT_EQ(flag, 1);
        // Entries that are not multiples of 16 are never chosen; they come
        // back as the size the table rounds them to.
        EXPECT_EQ(readW, FindZUN_Resolution(w)) << w;
        EXPECT_EQ(readH, FindZUN_Resolution(h)) << h;
        if (w % 16 == 0) {
          EXPECT_EQ(readW, w);
        }
        if (h % 16 == 0) {
          EXPECT_EQ(readH, h);
        }
      }
    }
  }
}

TEST(FrameHeaderTest, ReadRejectsOtherMagic) {
  const uint8_t bytes[3] = {0xD6, 0x86, 0x2B};
  // The value -5 is a marker: a rejected header must leave the outputs as the caller set them.
  int type = -5, w = -5, h = -5, flag = -5;
  EXPECT_EQ(CodecReadHeader(bytes, &type, &w, &h, &flag), 0);
  EXPECT_EQ(type, -5);
  EXPECT_EQ(w, -5);
}

TEST(ResolutionTableTest, FindIndex) {
  // A lookup rounds up to the next usable entry, so 17 and 24 share index 2 and 1080 becomes 1088.
  // Above 4096 nothing is left, and 4097 gives -1.
  struct Case {
    int size;
    int index;
  } cases[] = {{1080, 48}, {1920, 55}, {1366, 52}, {5000, -1}, {16, 0}, {1, 0},  {17, 2},
               {24, 2},    {720, 43},  {480, 33},  {4096, 62}, {4097, -1}, {1524, 53}, {2540, 59}, {4520, -1}};
  for (const Case& c : cases) EXPECT_EQ(FindZUN_ResolutionIndex(c.size), c.index) << c.size;
  EXPECT_EQ(FindZUN_Resolution(1080), 1088);
  EXPECT_EQ(FindZUN_Resolution(5000), -1);
  EXPECT_EQ(GetZUN_Resolution(55), 1920);
  EXPECT_EQ(GetZUN_Resolution(64), -1);
  EXPECT_EQ(GetZUN_Resolution(-1), -1);
}

TEST(LittleEndianTest, StoresAndLoads) {
  uint8_t b[8] = {};
  // Offset 1 makes the access unaligned on purpose. The lowest byte, 0x04, goes first.
  EXPECT_EQ(StoreSize(b + 1, 0x01020304), 4);
  EXPECT_EQ(b[1], 0x04);
  EXPECT_EQ(b[4], 0x01);
  int value = 0;
  EXPECT_EQ(RestoreSize(b + 1, &value), 4);
  EXPECT_EQ(value, 0x01020304);
  PutLE_INT(b + 3, -2);
  EXPECT_EQ(b[3], 0xFE);
  EXPECT_EQ(b[6], 0xFF);
  EXPECT_EQ(GetLE_INT(b + 3), -2);
  // This touches just b[0] and b[1], so the -2 stored at b + 3 survives for the copy below.
  PutLE_WORD(b, 0x12345);  // only the low 16 bits
  EXPECT_EQ(b[0], 0x45);
  EXPECT_EQ(b[1], 0x23);
  EXPECT_EQ(GetLE_WORD(b), 0x2345);
  PutLE_WORD(b, -1);
  EXPECT_EQ(GetLE_WORD(b), 0xFFFF);  // unsigned
  uint8_t d[6] = {};
  // The copy helpers return their destination and must also work at odd offsets.
  EXPECT_EQ(MOV4NA(d + 1, b + 3), d + 1);
  EXPECT_EQ(GetLE_INT(d + 1), -2);
  EXPECT_EQ(MOV2NA(d, b), d);
  EXPECT_EQ(GetLE_WORD(d), 0xFFFF);
}

}  // namespace
