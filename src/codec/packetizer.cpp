#include "codec/packetizer.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "base/little_endian.h"
#include "base/log.h"
#include "codec/chunk_coder.h"
#include "codec/entropy_kernels.h"
#include "codec/frame_header.h"

// Only the video encoding thread touches it (Codec_PacketizeFrame), so no
// lock.
int packetizer_seed = 0;

namespace {

// The coefficient-use map (id 1) stored raw with a first byte of 0 means
// the frame has no coefficients, and no chunk follows it. A coded map
// always starts with a non-zero count, so only the raw form can end it.
bool EndsFrame(int id, bool coded, const uint8_t* payload, int length) {
  return id == 1 && !coded && length > 0 && payload[0] == 0;
}

// Fills packets one after another; room is what is left of the current one.
class PacketWriter {
 public:
  PacketWriter(int maxPacket, const uint8_t* frame, uint8_t** packets, int* sizes, uint8_t counter)
      : maxPacket_(maxPacket), packets_(packets), sizes_(sizes) {
    const uint8_t* fields = frame + kFrameLengthBytes + CodecFrameHeader::kFieldsAt;
    header_.frameFields[0] = fields[0];
    header_.frameFields[1] = fields[1];
    header_.frameLength = GetLE_INT(frame);
    header_.counter = counter;
    Open(kFrameChunksOffset);
  }

  uint8_t* At() { return packets_[index_] + (maxPacket_ - room_); }
  int Room() const { return room_; }
  int Count() const { return index_ + 1; }
  void Take(int bytes) { room_ -= bytes; }

  // Closes the current packet at its write point and opens the next one.
  bool Next(int frameOffset) {
    sizes_[index_] = maxPacket_ - room_;
    if (index_ + 1 >= kCodecMaxPackets) {
      PrintLogEcho("packetizer overflow\n");
      return false;
    }
    ++index_;
    Open(frameOffset);
    return true;
  }

  void Finish() {
    *At() = kPacketEndId;
    sizes_[index_] = maxPacket_ - room_ + 1;
  }

 private:
  // The packet count is not known yet: it is filled in once the frame is
  // done.
  void Open(int frameOffset) {
    header_.frameOffset = frameOffset;
    header_.packetIndex = index_;
    header_.Write(packets_[index_]);
    room_ = maxPacket_ - kCodecPacketHeaderBytes;
  }

  int maxPacket_;
  uint8_t** packets_;
  int* sizes_;
  CodecPacketHeader header_;
  int index_ = 0;
  int room_ = 0;
};

// Walks the chunks behind records; returns the packet count or 0.
int PacketizeChunks(PacketWriter& out, const uint8_t* frame, int frameLength,
                    const uint8_t* order, int orderLength, CodecACState* acState) {
  const uint8_t* p = frame + kFrameChunksOffset;
  const uint8_t* const end = frame + kFrameLengthBytes + frameLength;
  int frameOffset = kFrameChunksOffset;
  std::unique_ptr<uint8_t[]> scratch;  // decoding target when no chunk records exist
  for (int position = 1; p < end;) {
    if (position >= orderLength) {
      PrintLogEcho("packetizer: frame has more chunks than its type allows\n");
      return 0;
    }
    const int id = order[position];
    if (end - p < DataStreamChunk::kBytes) return 0;
    const DataStreamChunk word = DataStreamChunk::Read(p);
    CodecPacketRecord record;
    record.chunkId = id;
    if (word.raw) {
      record.payloadLength = word.Length();
      record.decodedLength = record.payloadLength;
      record.flags = 0;
    } else {
      int stored = acState != nullptr ? acState->chunkBytes[id] : 0;
      // No record, or one that cannot be right (a coded chunk takes at least
      // 6 bytes and lies inside its frame): find the end by decoding.
      if (stored < 6 || stored > end - p) {
        if (!scratch) scratch.reset(new uint8_t[kACScratchBytes]);
        stored = ArithmDecode(p, end, scratch.get(), nullptr, 0);
      }
      record.payloadLength = stored - DataStreamChunk::kBytes;
      record.decodedLength = word.Length();
      record.flags = kPacketCodedChunk;
    }
    const int payload = record.payloadLength;
    if (payload < 0 || payload > end - p - DataStreamChunk::kBytes) {
      PrintLogEcho("packetizer: chunk %d does not fit its frame\n", id);
      return 0;
    }
    // The records carry 16-bit lengths: a longer chunk cannot be described.
    if (payload > 0xFFFF) {
      PrintLogEcho("packetizer: chunk %d of %d bytes is too long for a record\n", id, payload);
      return 0;
    }
    p += DataStreamChunk::kBytes;
    frameOffset += DataStreamChunk::kBytes;
    const bool lastChunkOfFrame = EndsFrame(id, !word.raw, p, payload);

    // Each piece goes behind its record; the record is written once the
    // piece's length is known.
    record.flags |= kPacketFirstPiece;
    for (int remaining = payload;;) {
      uint8_t* head = out.At();
      out.Take(kCodecPacketRecordBytes);
      const int piece = remaining < out.Room() ? remaining : out.Room();
      std::memcpy(out.At(), p, static_cast<size_t>(piece));
      out.Take(piece);
      p += piece;
      frameOffset += piece;
      remaining -= piece;
      record.pieceLength = piece;
      if (remaining == 0) record.flags |= kPacketLastPiece;
      record.Write(head);
      if (remaining == 0) break;
      if (!out.Next(frameOffset)) return 0;
      record.flags &= ~kPacketFirstPiece;
    }
    // Too little room for another record head: start a new packet.
    if (out.Room() <= kCodecPacketRecordBytes - 1 && !out.Next(frameOffset)) return 0;
    position = lastChunkOfFrame ? orderLength : position + 1;
  }
  out.Finish();
  return out.Count();
}

// Header bytes 1 and 2 of the last rebuilt frame, for a skip frame of its
// picture size when nothing usable arrives: 352 x 480 at first. Any thread
// that rebuilds frames may store it; atomic, no lock (the last store wins).
std::atomic<uint16_t> gLastPictureHeader{(0x86 << 8) | 25};

// A skip frame (a header, no chunks) of the picture size and header flag
// that the frame header's bytes 1 and 2 give.
int WriteSkipFrame(uint8_t* frame, int capacity, const uint8_t* fields) {
  if (capacity < kFrameChunksOffset) return 0;
  CodecFrameHeader header;
  header.DecodeFields(fields);
  header.frameType = kFrameSkip;
  PutLE_INT(frame, kFrameHeaderBytes);
  header.Encode(frame + kFrameLengthBytes);
  // Like a rebuilt frame's, byte 1 is the one the packets carried, its
  // unused bit 0 included.
  frame[kFrameLengthBytes + CodecFrameHeader::kFieldsAt] = fields[0];
  return kFrameChunksOffset;
}

void RememberPictureHeader(const uint8_t* fields) {
  gLastPictureHeader.store(static_cast<uint16_t>((fields[0] << 8) | fields[1]),
                           std::memory_order_relaxed);
}

int WriteRememberedSkipFrame(uint8_t* frame, int capacity) {
  const uint16_t h = gLastPictureHeader.load(std::memory_order_relaxed);
  const uint8_t fields[2] = {static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h & 0xFF)};
  return WriteSkipFrame(frame, capacity, fields);
}

bool Usable(const uint8_t* packet, int size) {
  return packet != nullptr && size >= kCodecPacketHeaderBytes;
}

// The packet of one frame (by its counter byte) with the given index.
int FindFramePacket(int index, int count, uint8_t* const* packets, const int* sizes,
                    int counter) {
  for (int i = 0; i < count; ++i) {
    if (!Usable(packets[i], sizes[i])) continue;
    const CodecPacketHeader header = CodecPacketHeader::Read(packets[i]);
    if (header.packetIndex == index && header.counter == counter) return i;
  }
  return -1;
}

int FirstUsable(int count, uint8_t* const* packets, const int* sizes) {
  if (packets == nullptr || sizes == nullptr) return -1;
  for (int i = 0; i < count; ++i) {
    if (Usable(packets[i], sizes[i])) return i;
  }
  return -1;
}

// Appends bytes to the frame being rebuilt, refusing to pass its capacity.
class FrameBuilder {
 public:
  FrameBuilder(uint8_t* frame, int capacity) : frame_(frame), capacity_(capacity) {}
  bool Put(const uint8_t* bytes, int length) {
    if (length < 0 || capacity_ - used_ < length) {
      ok_ = false;
      return false;
    }
    std::memcpy(frame_ + used_, bytes, static_cast<size_t>(length));
    used_ += length;
    return true;
  }
  bool PutWord(DataStreamChunk word) {
    uint8_t b[DataStreamChunk::kBytes];
    word.Write(b);
    return Put(b, DataStreamChunk::kBytes);
  }
  // The length field (filled in by Finish) and the header: the magic, then
  // header bytes 1 and 2 as the packets carry them.
  bool StartFrame(const uint8_t* fields) {
    uint8_t head[kFrameChunksOffset] = {};
    uint8_t* header = head + kFrameLengthBytes;
    header[CodecFrameHeader::kMagicAt] = kFrameHeaderMagic;
    std::memcpy(header + CodecFrameHeader::kFieldsAt, fields, CodecFrameHeader::kFieldsBytes);
    return Put(head, kFrameChunksOffset);
  }
  int Finish() {
    if (!ok_) return 0;
    PutLE_INT(frame_, used_ - kFrameLengthBytes);
    return used_;
  }
  int Used() const { return used_; }
  bool Ok() const { return ok_; }
  void Fail() { ok_ = false; }

 private:
  uint8_t* frame_;
  int capacity_;
  int used_ = 0;
  bool ok_ = true;
};

// One chunk being collected from its pieces.
struct ChunkParts {
  bool started = false;
  bool complete = false;
  bool coded = false;
  int payload = 0;
  int decoded = 0;
  int received = 0;
  int lastPacket = -1;
  std::vector<std::pair<const uint8_t*, int>> pieces;
};

// A record and the piece behind it.
struct Piece {
  CodecPacketRecord record;
  const uint8_t* bytes;
  const uint8_t* End() const { return bytes + record.pieceLength; }
};

// Reads the record at q (bounded by end); false when it is the end mark or
// malformed.
bool ReadPiece(const uint8_t* q, const uint8_t* end, Piece* piece) {
  if (end - q < 1 || q[CodecPacketRecord::kIdAt] == kPacketEndId) return false;
  if (end - q < kCodecPacketRecordBytes) return false;
  piece->record = CodecPacketRecord::Read(q);
  piece->bytes = q + kCodecPacketRecordBytes;
  return piece->record.pieceLength <= end - piece->bytes;
}

int PositionOf(int id, const uint8_t* order, int orderLength) {
  for (int i = 1; i < orderLength; ++i) {
    if (order[i] == id) return i;
  }
  return -1;
}

void AddPiece(ChunkParts& c, const Piece& piece, int packetIndex) {
  const CodecPacketRecord& r = piece.record;
  if (r.flags & kPacketFirstPiece) {
    c = ChunkParts();
    c.started = true;
    c.coded = (r.flags & kPacketCodedChunk) != 0;
    c.payload = r.payloadLength;
    c.decoded = r.decodedLength;
  } else if (!c.started || c.complete || c.lastPacket != packetIndex - 1 ||
             r.payloadLength != c.payload) {
    c.started = false;  // a piece in between was lost: the chunk cannot be rebuilt
    return;
  }
  if (c.received + r.pieceLength > c.payload) {
    c.started = false;
    return;
  }
  c.pieces.emplace_back(piece.bytes, r.pieceLength);
  c.received += r.pieceLength;
  c.lastPacket = packetIndex;
  if (r.flags & kPacketLastPiece) c.complete = c.received == c.payload;
}

bool PutChunk(FrameBuilder& out, const ChunkParts& c) {
  const DataStreamChunk word =
      c.coded ? DataStreamChunk::Coded(c.decoded) : DataStreamChunk::Raw(c.payload);
  if (!out.PutWord(word)) return false;
  for (const auto& piece : c.pieces) {
    if (!out.Put(piece.first, piece.second)) return false;
  }
  return true;
}

// A chunk the decoder can read: raw payloads have an even length.
bool Rebuildable(const ChunkParts& c) {
  return c.started && c.complete && ((c.coded ? c.decoded : c.payload) & 1) == 0;
}

// The chunk order of the frame type that header bytes 1 and 2 give.
int OrderOfFields(const uint8_t* fields, const uint8_t** order) {
  CodecFrameHeader header;
  header.DecodeFields(fields);
  return CodecChunkOrder(header.frameType, order);
}

// True when the chunk bytes [p, end) of a frame sent whole in one packet
// are chunks of the frame type's order that each fit inside them: a raw
// chunk's payload, a coded chunk's coded bytes (found by decoding it, as
// the decoder will).  A damaged size word must not pass as a whole frame
// whose chunk runs far past the packet.
bool ChunksFitTheirFrame(const uint8_t* p, const uint8_t* end, const uint8_t* order, int orderLength) {
  std::unique_ptr<uint8_t[]> scratch;
  for (int position = 1; p < end; ++position) {
    if (position >= orderLength || end - p < DataStreamChunk::kBytes) return false;
    const DataStreamChunk word = DataStreamChunk::Read(p);
    int payload;
    if (word.raw) {
      payload = word.Length();
    } else {
      if (!scratch) scratch.reset(new uint8_t[kACScratchBytes]);
      payload = ArithmDecode(p, end, scratch.get(), nullptr, 0) - DataStreamChunk::kBytes;
    }
    if (payload < 0 || payload > end - p - DataStreamChunk::kBytes) return false;
    p += DataStreamChunk::kBytes;
    if (EndsFrame(order[position], !word.raw, p, payload)) return true;
    p += payload;
  }
  return true;
}

// The packet the reassembly of a one-packet frame may use: its chunks fit.
bool OnePacketFrameFits(const CodecPacketHeader& ref, const uint8_t* packet, int size) {
  const uint8_t* order = nullptr;
  const int orderLength = OrderOfFields(ref.frameFields, &order);
  if (orderLength == 0) return false;
  return ChunksFitTheirFrame(packet + kCodecPacketHeaderBytes, packet + size, order, orderLength);
}

}  // namespace

int Codec_PacketizeFrame(int maxPacket, const uint8_t* frame, uint8_t** packets, int* sizes,
                         CodecACState* acState) {
  if (frame == nullptr || packets == nullptr || sizes == nullptr) return 0;
  if (maxPacket < kCodecMinPacketSize) {
    PrintLogEcho("packetizer: packet size %d is below %d\n", maxPacket, kCodecMinPacketSize);
    return 0;
  }
  CodecFrameHeader header;
  if (!header.Decode(frame + kFrameLengthBytes)) return 0;
  const int frameLength = GetLE_INT(frame);
  if (frameLength < kFrameHeaderBytes) return 0;
  const uint8_t* order = nullptr;
  const int orderLength = CodecChunkOrder(header.frameType, &order);
  const uint8_t counter = static_cast<uint8_t>(packetizer_seed & 0xFF);

  PacketWriter out(maxPacket, frame, packets, sizes, counter);
  const int chunkBytes = frameLength - kFrameHeaderBytes;
  int count;
  if (chunkBytes <= maxPacket - kCodecPacketHeaderBytes) {
    // Small frame: the chunks as they are, no records.
    std::memcpy(out.At(), frame + kFrameChunksOffset, static_cast<size_t>(chunkBytes));
    sizes[0] = chunkBytes + kCodecPacketHeaderBytes;
    count = 1;
  } else {
    count = PacketizeChunks(out, frame, frameLength, order, orderLength, acState);
    if (count == 0) return 0;
  }
  // Now that the count is known.
  for (int i = 0; i < count; ++i) {
    CodecPacketHeader packetHeader = CodecPacketHeader::Read(packets[i]);
    packetHeader.packetCount = count;
    packetHeader.Write(packets[i]);
  }
  // Only the low byte goes on the wire; the count wraps modulo 2^32 (after
  // weeks of frames) instead of overflowing, and the byte goes on 0xFF, 0x00.
  packetizer_seed = static_cast<int>(static_cast<unsigned>(packetizer_seed) + 1u);
  return count;
}

int Codec_FindPacket(int index, int count, uint8_t* const* packets, const int* sizes) {
  if (packets == nullptr) return -1;
  for (int i = 0; i < count; ++i) {
    if (packets[i] == nullptr) continue;
    if (sizes != nullptr && sizes[i] < kCodecPacketHeaderBytes) continue;
    // Only the index byte: without sizes a shorter packet is not known to
    // hold a whole header.
    if (packets[i][CodecPacketHeader::kIndexAt] == index) return i;
  }
  return -1;
}

int Codec_ReassembleFrame(int count, uint8_t* frame, int frameCapacity, uint8_t* const* packets,
                          const int* sizes, int* lostChunks) {
  if (lostChunks != nullptr) *lostChunks = 0;
  if (frame == nullptr) return 0;
  const int first = FirstUsable(count, packets, sizes);
  if (first < 0) {
    PrintLogEcho("reassembly: no usable packet, frame replaced by a skip frame\n");
    if (lostChunks != nullptr) *lostChunks = -1;
    return WriteRememberedSkipFrame(frame, frameCapacity);
  }
  const CodecPacketHeader ref = CodecPacketHeader::Read(packets[first]);
  const int total = ref.packetCount;
  RememberPictureHeader(ref.frameFields);

  FrameBuilder out(frame, frameCapacity);
  out.StartFrame(ref.frameFields);
  if (total == 1) {
    const int k = FindFramePacket(0, count, packets, sizes, ref.counter);
    if (k < 0) {
      PrintLogEcho("reassembly: the frame's only packet is missing\n");
      if (lostChunks != nullptr) *lostChunks = -1;
      return WriteSkipFrame(frame, frameCapacity, ref.frameFields);
    }
    if (!OnePacketFrameFits(ref, packets[k], sizes[k])) {
      PrintLogEcho("reassembly: a chunk of the frame's only packet does not fit it, frame replaced by a skip frame\n");
      if (lostChunks != nullptr) *lostChunks = -1;
      return WriteSkipFrame(frame, frameCapacity, ref.frameFields);
    }
    out.Put(packets[k] + kCodecPacketHeaderBytes, sizes[k] - kCodecPacketHeaderBytes);
    return out.Finish();
  }

  const uint8_t* order = nullptr;
  const int orderLength = OrderOfFields(ref.frameFields, &order);
  std::vector<ChunkParts> chunks(static_cast<size_t>(orderLength));
  int missingPackets = 0;
  for (int index = 0; index < total; ++index) {
    const int k = FindFramePacket(index, count, packets, sizes, ref.counter);
    if (k < 0) {
      ++missingPackets;
      continue;
    }
    const uint8_t* q = packets[k] + kCodecPacketHeaderBytes;
    const uint8_t* const end = packets[k] + sizes[k];
    Piece piece;
    while (ReadPiece(q, end, &piece)) {
      const int position = PositionOf(piece.record.chunkId, order, orderLength);
      if (position > 0) AddPiece(chunks[static_cast<size_t>(position)], piece, index);
      q = piece.End();
    }
  }

  int replaced = 0;
  for (int position = 1; position < orderLength && out.Ok(); ++position) {
    const ChunkParts& c = chunks[static_cast<size_t>(position)];
    if (!Rebuildable(c)) {
      out.PutWord(DataStreamChunk::Raw(0));  // an empty raw chunk keeps the order's positions
      ++replaced;
      continue;
    }
    const int before = out.Used();
    PutChunk(out, c);
    if (out.Ok() && EndsFrame(order[position], c.coded, frame + before + DataStreamChunk::kBytes,
                              c.payload)) {
      break;
    }
  }
  if (missingPackets > 0 || replaced > 0) {
    PrintLogEcho("reassembly: %d of %d packets missing, %d chunks replaced\n", missingPackets,
                 total, replaced);
  }
  if (lostChunks != nullptr) *lostChunks = replaced;
  return out.Finish();
}

int Codec_ReassembleFrameOLD(int count, uint8_t* frame, int frameCapacity, uint8_t* const* packets,
                             const int* sizes) {
  if (frame == nullptr) return 0;
  const int first = FirstUsable(count, packets, sizes);
  if (first < 0) return WriteRememberedSkipFrame(frame, frameCapacity) ? 1 : 0;
  const CodecPacketHeader ref = CodecPacketHeader::Read(packets[first]);
  const int total = ref.packetCount;

  FrameBuilder out(frame, frameCapacity);
  out.StartFrame(ref.frameFields);
  for (int index = 0; index < total && out.Ok(); ++index) {
    const int k = FindFramePacket(index, count, packets, sizes, ref.counter);
    if (k < 0) {
      out.Fail();  // a lost packet: this variant gives up
      break;
    }
    const uint8_t* q = packets[k] + kCodecPacketHeaderBytes;
    const uint8_t* const end = packets[k] + sizes[k];
    if (total == 1) {
      if (OnePacketFrameFits(ref, packets[k], sizes[k]))
        out.Put(q, static_cast<int>(end - q));
      else
        out.Fail();
      break;
    }
    Piece piece;
    while (out.Ok() && ReadPiece(q, end, &piece)) {
      const CodecPacketRecord& r = piece.record;
      // This variant takes the size word's length from the decoded length
      // for raw chunks too (the two are equal).
      if (r.flags & kPacketFirstPiece) {
        out.PutWord((r.flags & kPacketCodedChunk) ? DataStreamChunk::Coded(r.decodedLength)
                                                  : DataStreamChunk::Raw(r.decodedLength));
      }
      out.Put(piece.bytes, r.pieceLength);
      q = piece.End();
    }
  }
  if (out.Ok() && out.Used() - kFrameLengthBytes == ref.frameLength) {
    out.Finish();
    return 100;
  }
  PrintLogEcho("reassembly: frame incomplete, replaced by a skip frame\n");
  return WriteSkipFrame(frame, frameCapacity, ref.frameFields) ? 1 : 0;
}
