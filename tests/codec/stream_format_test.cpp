// Edge cases of the stream's record encodings that the frame and packet
// tests do not reach: the size word's flag bit and largest code, and the
// packet header's 8- and 16-bit fields at their limits.
#include "codec/stream_format.h"

#include <gtest/gtest.h>

namespace {

TEST(DataStreamChunkTest, FlagBitAndLargestCode) {
  struct Case {
    uint8_t bytes[2];
    bool raw;
    int length;
  } cases[] = {
      {{0x00, 0x80}, true, 0},       // the empty raw chunk
      {{0xFF, 0xFF}, true, 65534},   // largest raw payload
      {{0xFF, 0x7F}, false, 65534},  // largest coded chunk
      {{0x01, 0x00}, false, 2},
      {{0x34, 0x92}, true, 2 * 0x1234},
  };
  for (const Case& c : cases) {
    const DataStreamChunk word = DataStreamChunk::Read(c.bytes);
    EXPECT_EQ(word.raw, c.raw) << c.length;
    EXPECT_EQ(word.Length(), c.length);
    uint8_t written[2] = {};
    (c.raw ? DataStreamChunk::Raw(c.length) : DataStreamChunk::Coded(c.length)).Write(written);
    EXPECT_EQ(written[0], c.bytes[0]) << c.length;
    EXPECT_EQ(written[1], c.bytes[1]) << c.length;
  }
  // Every word reads back to itself.
  for (int w = 0; w < 0x10000; ++w) ASSERT_EQ(DataStreamChunk::FromWord(w).Word(), w);
}

TEST(CodecPacketHeaderTest, BytesAtTheFieldLimits) {
  CodecPacketHeader h;
  h.frameFields[0] = 0x86;
  h.frameFields[1] = 0xEB;
  h.frameLength = 0x01020304;
  h.frameOffset = 0x12345;  // only the low 16 bits travel
  h.counter = 0x1FF;        // only the low byte
  h.packetCount = 256;      // written as 0
  h.packetIndex = 255;
  uint8_t bytes[kCodecPacketHeaderBytes];
  for (uint8_t& b : bytes) b = 0xAA;
  h.Write(bytes);
  const uint8_t expected[kCodecPacketHeaderBytes] = {0x86, 0xEB, 0, 0, 0x04, 0x03, 0x02, 0x01,
                                                     0x45, 0x23, 0xFF, 0x00, 0xFF, 0,    0,    0};
  for (int i = 0; i < kCodecPacketHeaderBytes; ++i) EXPECT_EQ(bytes[i], expected[i]) << "byte " << i;

  const CodecPacketHeader r = CodecPacketHeader::Read(bytes);
  EXPECT_EQ(r.frameFields[0], 0x86);
  EXPECT_EQ(r.frameFields[1], 0xEB);
  EXPECT_EQ(r.frameLength, 0x01020304);
  EXPECT_EQ(r.frameOffset, 0x2345);
  EXPECT_EQ(r.counter, 0xFF);
  EXPECT_EQ(r.packetCount, 256);
  EXPECT_EQ(r.packetIndex, 255);
}

TEST(CodecPacketRecordTest, LittleEndianLengths) {
  const uint8_t bytes[kCodecPacketRecordBytes] = {58, 0x07, 0xFE, 0xFF, 0x00, 0x01, 0x02, 0x00};
  const CodecPacketRecord r = CodecPacketRecord::Read(bytes);
  EXPECT_EQ(r.chunkId, 58);
  EXPECT_EQ(r.flags, kPacketFirstPiece | kPacketLastPiece | kPacketCodedChunk);
  EXPECT_EQ(r.payloadLength, 0xFFFE);
  EXPECT_EQ(r.decodedLength, 0x100);
  EXPECT_EQ(r.pieceLength, 2);
  uint8_t written[kCodecPacketRecordBytes] = {};
  r.Write(written);
  for (int i = 0; i < kCodecPacketRecordBytes; ++i) EXPECT_EQ(written[i], bytes[i]) << "byte " << i;
}

}  // namespace
