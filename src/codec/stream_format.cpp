/*
 * Turns the records of the compressed stream and of its packets into bytes and back, and gives the
 * chunk order of each frame type. The frame header's two field bytes have their own pair of
 * methods because packets carry them without the magic byte. Apart from that magic byte nothing is
 * validated here: the readers hand back whatever the bytes say, and range checks are left to the
 * caller.
 */
#include "codec/stream_format.h"

namespace {

int TypeBits(int frameType) {
  switch (frameType) {
    case kFrameP: return 1;
    case kFrameRefresh: return 2;
    case kFrameSkip: return 3;
    default: return 0;  // I, and anything unknown
  }
}

// Indexed by the two type bits. It must stay the inverse of TypeBits, so a new type means a change
// in both.
const int kTypeFromBits[4] = {kFrameI, kFrameP, kFrameRefresh, kFrameSkip};

}  // namespace

void CodecFrameHeader::EncodeFields(uint8_t* fields) const {
  // The masks keep an oversized index from spilling into its neighbours. Height index 5 with the
  // flag set gives 5 << 2 | 2 = 0x16; a P frame with width index 9 gives 1 << 6 | 9 = 0x49.
  fields[0] = static_cast<uint8_t>(((heightIndex & 0x3F) << 2) | (headerFlag ? 2 : 0));
  fields[1] = static_cast<uint8_t>((TypeBits(frameType) << 6) | (widthIndex & 0x3F));
}

void CodecFrameHeader::DecodeFields(const uint8_t* fields) {
  heightIndex = fields[0] >> 2;
  headerFlag = (fields[0] >> 1) & 1;
  frameType = kTypeFromBits[fields[1] >> 6];
  widthIndex = fields[1] & 0x3F;
}

void CodecFrameHeader::Encode(uint8_t* bytes) const {
  bytes[kMagicAt] = kFrameHeaderMagic;
  EncodeFields(bytes + kFieldsAt);
}

bool CodecFrameHeader::Decode(const uint8_t* bytes) {
  if (bytes[kMagicAt] != kFrameHeaderMagic) return false;
  DecodeFields(bytes + kFieldsAt);
  return true;
}

// For an unknown type *order stays as it was, so test the length before using the pointer.
int CodecChunkOrder(int frameType, const uint8_t** order) {
  switch (frameType) {
    case kFrameI: *order = DS_I_FRAME_SEQ; return static_cast<int>(std::size(DS_I_FRAME_SEQ));
    case kFrameP: *order = DS_P_FRAME_SEQ; return static_cast<int>(std::size(DS_P_FRAME_SEQ));
    case kFrameRefresh: *order = DS_R_FRAME_SEQ; return static_cast<int>(std::size(DS_R_FRAME_SEQ));
    case kFrameSkip: *order = DS_S_FRAME_SEQ; return static_cast<int>(std::size(DS_S_FRAME_SEQ));
    default: return 0;
  }
}

void CodecPacketHeader::Write(uint8_t* bytes) const {
  bytes[kFrameFieldsAt] = frameFields[0];
  bytes[kFrameFieldsAt + 1] = frameFields[1];
  PutLE_WORD(bytes + kCallerWordAt, 0);
  PutLE_INT(bytes + kFrameLengthAt, frameLength);
  PutLE_WORD(bytes + kFrameOffsetAt, frameOffset);
  bytes[kCounterAt] = static_cast<uint8_t>(counter & 0xFF);
  bytes[kCountAt] = static_cast<uint8_t>(packetCount & 0xFF);  // 256 is written as 0
  bytes[kIndexAt] = static_cast<uint8_t>(packetIndex & 0xFF);
  for (int i = 0; i < kCallerTailBytes; ++i) bytes[kCallerTailAt + i] = 0;
}

CodecPacketHeader CodecPacketHeader::Read(const uint8_t* bytes) {
  CodecPacketHeader h;
  h.frameFields[0] = bytes[kFrameFieldsAt];
  h.frameFields[1] = bytes[kFrameFieldsAt + 1];
  h.frameLength = GetLE_INT(bytes + kFrameLengthAt);
  h.frameOffset = GetLE_WORD(bytes + kFrameOffsetAt);
  h.counter = bytes[kCounterAt];
  // A frame has at least one packet, so a count byte of 0 is free to stand for 256, which a byte
  // cannot hold.
  h.packetCount = bytes[kCountAt] == 0 ? kCodecMaxPackets : bytes[kCountAt];
  h.packetIndex = bytes[kIndexAt];
  return h;
}

void CodecPacketRecord::Write(uint8_t* bytes) const {
  bytes[kIdAt] = static_cast<uint8_t>(chunkId);
  bytes[kFlagsAt] = static_cast<uint8_t>(flags);
  PutLE_WORD(bytes + kPayloadAt, payloadLength);
  PutLE_WORD(bytes + kDecodedAt, decodedLength);
  PutLE_WORD(bytes + kPieceAt, pieceLength);
}

CodecPacketRecord CodecPacketRecord::Read(const uint8_t* bytes) {
  CodecPacketRecord r;
  r.chunkId = bytes[kIdAt];
  r.flags = bytes[kFlagsAt];
  r.payloadLength = GetLE_WORD(bytes + kPayloadAt);
  r.decodedLength = GetLE_WORD(bytes + kDecodedAt);
  r.pieceLength = GetLE_WORD(bytes + kPieceAt);
  return r;
}
