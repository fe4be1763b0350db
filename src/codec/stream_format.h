// The records of the compressed stream and of its packets, each with its
// byte-by-byte encoding (multi-byte fields little-endian, never a struct
// copy):
//
//   CompressedFrame: [0..3] little-endian length of what follows,
//                    [4..6] CodecFrameHeader,
//                    [7..]  chunks (DataStreamChunk) in the order of the
//                           frame type; a skip frame has none.
//
// A frame split over several packets travels as CodecPacketHeader, then
// CodecPacketRecord + chunk piece, ... up to a record id of 0.
#ifndef CODEC_STREAM_FORMAT_H
#define CODEC_STREAM_FORMAT_H

#include <cstdint>
#include <iterator>

#include "base/little_endian.h"

// Frame types.
constexpr int kFrameI = 1;
constexpr int kFrameP = 2;
constexpr int kFrameSkip = 4;
constexpr int kFrameRefresh = 5;

constexpr uint8_t kFrameHeaderMagic = 0xD7;
constexpr int kFrameHeaderBytes = 3;
constexpr int kFrameLengthBytes = 4;
// Where the first chunk of a CompressedFrame starts.
constexpr int kFrameChunksOffset = kFrameLengthBytes + kFrameHeaderBytes;

// The 3-byte frame header.
//   Byte 0: 0xD7.
//   Byte 1: bits 7..2 height index, bit 1 header flag, bit 0 zero.
//   Byte 2: bits 7..6 type (00 I, 01 P, 10 refresh, 11 skip), bits 5..0
//           width index.
// The indices point into ZUNL3_Resolutions (frame_header.h).
struct CodecFrameHeader {
  static constexpr int kMagicAt = 0;
  static constexpr int kFieldsAt = 1;  // bytes 1 and 2, which packets carry
  static constexpr int kFieldsBytes = 2;

  int heightIndex = 0;    // 0..63
  int headerFlag = 0;     // 0 or 1
  int frameType = kFrameI;  // 1, 2, 5 or 4; any other value is written as I
  int widthIndex = 0;     // 0..63

  void Encode(uint8_t* bytes) const;
  // False, with the fields untouched, when byte 0 is not 0xD7.
  bool Decode(const uint8_t* bytes);
  // Bytes 1 and 2 alone.
  void EncodeFields(uint8_t* fields) const;
  void DecodeFields(const uint8_t* fields);
};
static_assert(CodecFrameHeader::kFieldsAt + CodecFrameHeader::kFieldsBytes == kFrameHeaderBytes,
              "frame header is 3 bytes");

// The 16-bit little-endian size word in front of each chunk's bytes.
// Bit 15 set: the chunk is stored raw, its payload is 2 x (low 15 bits)
// bytes. Bit 15 clear: the chunk is arithmetic-coded and the low 15 bits
// are half its decoded length (odd lengths rounded up first); how many
// bytes the coded chunk occupies is not in the word (the writer records it
// in CodecACState::chunkBytes, a reader without that finds it by decoding).
struct DataStreamChunk {
  static constexpr int kBytes = 2;
  static constexpr int kRawFlag = 0x8000;
  static constexpr int kCodeMask = 0x7FFF;

  bool raw = false;
  int code = 0;  // the low 15 bits

  // A raw chunk of payloadLength (even) bytes; a coded chunk that decodes
  // to decodedLength (even) bytes.
  static DataStreamChunk Raw(int payloadLength) { return {true, payloadLength / 2}; }
  static DataStreamChunk Coded(int decodedLength) { return {false, decodedLength / 2}; }

  // Payload bytes of a raw chunk, decoded bytes of a coded one.
  int Length() const { return 2 * code; }
  int Word() const { return (raw ? kRawFlag : 0) | (code & kCodeMask); }
  static DataStreamChunk FromWord(int word) { return {(word & kRawFlag) != 0, word & kCodeMask}; }

  void Write(uint8_t* at) const { PutLE_WORD(at, Word()); }
  static DataStreamChunk Read(const uint8_t* at) { return FromWord(GetLE_WORD(at)); }
};
static_assert(DataStreamChunk::kBytes == sizeof(uint16_t), "chunk size word is 2 bytes");

// Chunk ids in the order they follow each other in a frame of each type.
// Chunks carry no id byte: position k of the order names the k-th chunk
// (position 0 stands for the header and is not a chunk). Id 1 is the
// coefficient-use map, 16 to 20 the motion-vector sections, 62 the refresh
// record, the others the residual's coefficient chunks.
inline constexpr uint8_t DS_I_FRAME_SEQ[] = {0, 1, 4, 5, 58, 7, 8, 9};
inline constexpr uint8_t DS_P_FRAME_SEQ[] = {0, 16, 17, 18, 19, 20, 1, 2, 3, 4, 5, 58, 7, 8, 9};
inline constexpr uint8_t DS_R_FRAME_SEQ[] = {0, 62, 16, 17, 18, 19, 20, 1, 2, 3, 4, 5, 58, 7, 8, 9};
inline constexpr uint8_t DS_S_FRAME_SEQ[] = {0};
static_assert(std::size(DS_I_FRAME_SEQ) == 8 && std::size(DS_P_FRAME_SEQ) == 15 &&
                  std::size(DS_R_FRAME_SEQ) == 16 && std::size(DS_S_FRAME_SEQ) == 1,
              "chunk order lengths");

// The chunk order of a frame type (1 I, 2 P, 5 R, 4 skip): returns its
// length and sets *order, or returns 0 for an unknown type.
int CodecChunkOrder(int frameType, const uint8_t** order);

constexpr int kCodecPacketHeaderBytes = 16;
constexpr int kCodecPacketRecordBytes = 8;
constexpr int kCodecMaxPackets = 256;

// The 16 bytes at the start of every packet.
//   0   2  frame header bytes 1 and 2, as they are
//   2   2  left to the transport (written as 0)
//   4   4  the frame's length field, copied
//   8   2  offset in the frame (counting from its length field) of the
//          first byte this packet carries: 7 in the first packet; low 16
//          bits kept
//   10  1  frame counter, the same in every packet of a frame
//   11  1  number of packets of the frame (256 written as 0)
//   12  1  index of this packet in the frame, from 0
//   13  3  left to the transport (written as 0)
struct CodecPacketHeader {
  static constexpr int kFrameFieldsAt = 0;
  static constexpr int kCallerWordAt = 2;
  static constexpr int kFrameLengthAt = 4;
  static constexpr int kFrameOffsetAt = 8;
  static constexpr int kCounterAt = 10;
  static constexpr int kCountAt = 11;
  static constexpr int kIndexAt = 12;
  static constexpr int kCallerTailAt = 13;
  static constexpr int kCallerTailBytes = 3;

  uint8_t frameFields[CodecFrameHeader::kFieldsBytes] = {};
  int frameLength = 0;
  int frameOffset = 0;
  int counter = 0;      // low 8 bits kept
  int packetCount = 0;  // 1..256
  int packetIndex = 0;  // 0..255

  // Writes all 16 bytes, the transport's bytes as 0.
  void Write(uint8_t* bytes) const;
  static CodecPacketHeader Read(const uint8_t* bytes);
};
static_assert(CodecPacketHeader::kCallerTailAt + CodecPacketHeader::kCallerTailBytes ==
                  kCodecPacketHeaderBytes,
              "packet header is 16 bytes");

// Record flags.
constexpr uint8_t kPacketFirstPiece = 1;
constexpr uint8_t kPacketLastPiece = 2;
constexpr uint8_t kPacketCodedChunk = 4;
// The record id that ends a packet's records.
constexpr uint8_t kPacketEndId = 0;

// The 8 bytes ahead of each chunk piece in a frame of several packets.
//   0  1  chunk id (from the order); kPacketEndId ends the packet
//   1  1  flags
//   2  2  payload length of the whole chunk (the bytes after its size word)
//   4  2  decoded length (the payload length for a raw chunk)
//   6  2  length of this piece
struct CodecPacketRecord {
  static constexpr int kIdAt = 0;
  static constexpr int kFlagsAt = 1;
  static constexpr int kPayloadAt = 2;
  static constexpr int kDecodedAt = 4;
  static constexpr int kPieceAt = 6;

  int chunkId = 0;
  int flags = 0;
  int payloadLength = 0;  // the 16-bit fields keep their low 16 bits
  int decodedLength = 0;
  int pieceLength = 0;

  void Write(uint8_t* bytes) const;
  static CodecPacketRecord Read(const uint8_t* bytes);
};
static_assert(CodecPacketRecord::kPieceAt + 2 == kCodecPacketRecordBytes,
              "packet record is 8 bytes");

#endif  // CODEC_STREAM_FORMAT_H
