#include "codec/packetizer.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "base/log.h"
#include "codec/chunk_coder.h"
#include "codec/entropy_kernels.h"
#include "codec/frame_header.h"
#include "base/little_endian.h"

int packetizer_seed = 0;

namespace {

constexpr int kFrameHeaderEnd = kFrameLengthBytes + kFrameHeaderBytes;

// Chunk ids per frame type; position 0 stands for the header.
const uint8_t kOrderI[8] = {0, 1, 4, 5, 58, 7, 8, 9};
const uint8_t kOrderP[15] = {0, 16, 17, 18, 19, 20, 1, 2, 3, 4, 5, 58, 7, 8, 9};
const uint8_t kOrderR[16] = {0, 62, 16, 17, 18, 19, 20, 1, 2, 3, 4, 5, 58, 7, 8, 9};
const uint8_t kOrderS[1] = {0};

int FrameTypeOfHeaderByte(int byte2) {
  static const int kTypes[4] = {1, 2, 5, 4};
  return kTypes[(byte2 >> 6) & 3];
}

int OrderOfHeaderByte(int byte2, const uint8_t** order) {
  return CodecChunkOrder(FrameTypeOfHeaderByte(byte2), order);
}

// The coefficient-use map (id 1) stored raw with a first byte of 0 means
// the frame has no coefficients, and no chunk follows it. A coded map
// always starts with a non-zero count, so only the raw form can end it.
bool EndsFrame(int id, bool coded, const uint8_t* payload, int length) {
  return id == 1 && !coded && length > 0 && payload[0] == 0;
}

void WritePacketHeader(uint8_t* packet, const uint8_t* frame, int frameOffset, uint8_t counter) {
  packet[0] = frame[5];
  packet[1] = frame[6];
  packet[2] = 0;
  packet[3] = 0;
  MOV4NA(packet + 4, frame);
  PutLE_WORD(packet + 8, frameOffset & 0xFFFF);
  packet[10] = counter;
  packet[11] = 0;
  packet[12] = 0;
  packet[13] = 0;
  packet[14] = 0;
  packet[15] = 0;
}

void WriteRecordHead(uint8_t* at, int id, int flags, int payload, int decoded, int piece) {
  at[0] = static_cast<uint8_t>(id);
  at[1] = static_cast<uint8_t>(flags);
  PutLE_WORD(at + 2, payload);
  PutLE_WORD(at + 4, decoded);
  PutLE_WORD(at + 6, piece);
}

// Fills packets one after another; room is what is left of the current one.
class PacketWriter {
 public:
  PacketWriter(int maxPacket, const uint8_t* frame, uint8_t** packets, int* sizes, uint8_t counter)
      : maxPacket_(maxPacket), frame_(frame), packets_(packets), sizes_(sizes), counter_(counter) {
    WritePacketHeader(packets_[0], frame_, kFrameHeaderEnd, counter_);
    room_ = maxPacket_ - kCodecPacketHeaderBytes;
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
    WritePacketHeader(packets_[index_], frame_, frameOffset, counter_);
    room_ = maxPacket_ - kCodecPacketHeaderBytes;
    return true;
  }

  void Finish() {
    *At() = 0;  // id 0 ends the packet
    sizes_[index_] = maxPacket_ - room_ + 1;
  }

 private:
  int maxPacket_;
  const uint8_t* frame_;
  uint8_t** packets_;
  int* sizes_;
  uint8_t counter_;
  int index_ = 0;
  int room_ = 0;
};

// Walks the chunks behind records; returns the packet count or 0.
int PacketizeChunks(PacketWriter& out, const uint8_t* frame, int frameLength,
                    const uint8_t* order, int orderLength, CodecACState* acState) {
  const uint8_t* p = frame + kFrameHeaderEnd;
  const uint8_t* const end = frame + 4 + frameLength;
  int frameOffset = kFrameHeaderEnd;
  std::unique_ptr<uint8_t[]> scratch;  // decoding target when no chunk records exist
  for (int position = 1; p < end;) {
    if (position >= orderLength) {
      PrintLogEcho("packetizer: frame has more chunks than its type allows\n");
      return 0;
    }
    const int id = order[position];
    if (end - p < 2) return 0;
    const int word = GetLE_WORD(p);
    int payload, decoded, flags;
    if (word & 0x8000) {
      payload = 2 * (word & 0x7FFF);
      decoded = payload;
      flags = 0;
    } else {
      int stored = acState != nullptr ? acState->chunkBytes[id] : 0;
      // No record, or one that cannot be right (a coded chunk takes at least
      // 6 bytes and lies inside its frame): find the end by decoding.
      if (stored < 6 || stored > end - p) {
        if (!scratch) scratch.reset(new uint8_t[kACScratchBytes]);
        stored = ArithmDecode(p, end, scratch.get(), nullptr, 0);
      }
      payload = stored - 2;
      decoded = 2 * word;
      flags = kPacketCodedChunk;
    }
    if (payload < 0 || payload > end - p - 2) {
      PrintLogEcho("packetizer: chunk %d does not fit its frame\n", id);
      return 0;
    }
    // The records carry 16-bit lengths: a longer chunk cannot be described.
    if (payload > 0xFFFF) {
      PrintLogEcho("packetizer: chunk %d of %d bytes is too long for a record\n", id, payload);
      return 0;
    }
    const bool lastChunkOfFrame = EndsFrame(id, flags != 0, p + 2, payload);

    uint8_t* head = out.At();
    WriteRecordHead(head, id, flags | kPacketFirstPiece, payload, decoded, payload);
    out.Take(kCodecPacketRecordBytes);
    p += 2;
    frameOffset += 2;
    for (int remaining = payload;;) {
      const int piece = remaining < out.Room() ? remaining : out.Room();
      std::memcpy(out.At(), p, static_cast<size_t>(piece));
      PutLE_WORD(head + 6, piece);
      out.Take(piece);
      p += piece;
      frameOffset += piece;
      remaining -= piece;
      if (remaining == 0) {
        head[1] |= kPacketLastPiece;
        break;
      }
      if (!out.Next(frameOffset)) return 0;
      head = out.At();
      WriteRecordHead(head, id, flags, payload, decoded, remaining);
      out.Take(kCodecPacketRecordBytes);
    }
    // Too little room for another record head: start a new packet.
    if (out.Room() <= kCodecPacketRecordBytes - 1 && !out.Next(frameOffset)) return 0;
    position = lastChunkOfFrame ? orderLength : position + 1;
  }
  out.Finish();
  return out.Count();
}

// The picture size of the last rebuilt frame (header bytes 1 and 2), for a
// skip frame when nothing usable arrives: 352 x 480 at first.
std::atomic<uint16_t> gLastPictureHeader{(0x86 << 8) | 25};

int WriteSkipFrame(uint8_t* frame, int capacity, int byte1, int widthIndex) {
  if (capacity < kFrameHeaderEnd) return 0;
  PutLE_INT(frame, 3);
  frame[4] = kFrameHeaderMagic;
  frame[5] = static_cast<uint8_t>(byte1);
  frame[6] = static_cast<uint8_t>(0xC0 | (widthIndex & 0x3F));
  return kFrameHeaderEnd;
}

int WriteRememberedSkipFrame(uint8_t* frame, int capacity) {
  const uint16_t h = gLastPictureHeader.load(std::memory_order_relaxed);
  return WriteSkipFrame(frame, capacity, h >> 8, h & 0x3F);
}

bool Usable(const uint8_t* packet, int size) {
  return packet != nullptr && size >= kCodecPacketHeaderBytes;
}

// The packet of one frame (by its counter byte) with the given index.
int FindFramePacket(int index, int count, uint8_t* const* packets, const int* sizes,
                    uint8_t counter) {
  for (int i = 0; i < count; ++i) {
    if (Usable(packets[i], sizes[i]) && packets[i][12] == index && packets[i][10] == counter) {
      return i;
    }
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
  bool PutWord(int word) {
    uint8_t b[2];
    PutLE_WORD(b, word);
    return Put(b, 2);
  }
  bool StartFrame(uint8_t byte1, uint8_t byte2) {
    const uint8_t head[kFrameHeaderEnd] = {0, 0, 0, 0, kFrameHeaderMagic, byte1, byte2};
    return Put(head, kFrameHeaderEnd);
  }
  int Finish() {
    if (!ok_) return 0;
    PutLE_INT(frame_, used_ - 4);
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

struct Record {
  int id, flags, payload, decoded, piece;
  const uint8_t* bytes;
};

// Reads the record at q (bounded by end); false when it is the end mark or
// malformed.
bool ReadRecord(const uint8_t* q, const uint8_t* end, Record* r) {
  if (end - q < 1 || q[0] == 0) return false;
  if (end - q < kCodecPacketRecordBytes) return false;
  r->id = q[0];
  r->flags = q[1];
  r->payload = GetLE_WORD(q + 2);
  r->decoded = GetLE_WORD(q + 4);
  r->piece = GetLE_WORD(q + 6);
  r->bytes = q + kCodecPacketRecordBytes;
  return r->piece <= end - r->bytes;
}

int PositionOf(int id, const uint8_t* order, int orderLength) {
  for (int i = 1; i < orderLength; ++i) {
    if (order[i] == id) return i;
  }
  return -1;
}

void AddPiece(ChunkParts& c, const Record& r, int packetIndex) {
  if (r.flags & kPacketFirstPiece) {
    c = ChunkParts();
    c.started = true;
    c.coded = (r.flags & kPacketCodedChunk) != 0;
    c.payload = r.payload;
    c.decoded = r.decoded;
  } else if (!c.started || c.complete || c.lastPacket != packetIndex - 1 ||
             r.payload != c.payload) {
    c.started = false;  // a piece in between was lost: the chunk cannot be rebuilt
    return;
  }
  if (c.received + r.piece > c.payload) {
    c.started = false;
    return;
  }
  c.pieces.emplace_back(r.bytes, r.piece);
  c.received += r.piece;
  c.lastPacket = packetIndex;
  if (r.flags & kPacketLastPiece) c.complete = c.received == c.payload;
}

bool PutChunk(FrameBuilder& out, const ChunkParts& c) {
  const int word = c.coded ? (c.decoded / 2) & 0x7FFF : 0x8000 | (c.payload / 2);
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

}  // namespace

int CodecChunkOrder(int frameType, const uint8_t** order) {
  switch (frameType) {
    case 1: *order = kOrderI; return 8;
    case 2: *order = kOrderP; return 15;
    case 5: *order = kOrderR; return 16;
    case 4: *order = kOrderS; return 1;
    default: return 0;
  }
}

int Codec_PacketizeFrame(int maxPacket, const uint8_t* frame, uint8_t** packets, int* sizes,
                         CodecACState* acState) {
  if (frame == nullptr || packets == nullptr || sizes == nullptr) return 0;
  if (maxPacket < kCodecMinPacketSize) {
    PrintLogEcho("packetizer: packet size %d is below %d\n", maxPacket, kCodecMinPacketSize);
    return 0;
  }
  if (frame[4] != kFrameHeaderMagic) return 0;
  const int frameLength = GetLE_INT(frame);
  if (frameLength < 3) return 0;
  const uint8_t* order = nullptr;
  const int orderLength = OrderOfHeaderByte(frame[6], &order);
  const uint8_t counter = static_cast<uint8_t>(packetizer_seed & 0xFF);

  PacketWriter out(maxPacket, frame, packets, sizes, counter);
  const int chunkBytes = frameLength - 3;
  int count;
  if (chunkBytes <= maxPacket - kCodecPacketHeaderBytes) {
    // Small frame: the chunks as they are, no records.
    std::memcpy(out.At(), frame + kFrameHeaderEnd, static_cast<size_t>(chunkBytes));
    sizes[0] = chunkBytes + kCodecPacketHeaderBytes;
    count = 1;
  } else {
    count = PacketizeChunks(out, frame, frameLength, order, orderLength, acState);
    if (count == 0) return 0;
  }
  for (int i = 0; i < count; ++i) {
    packets[i][10] = counter;
    packets[i][11] = static_cast<uint8_t>(count & 0xFF);  // 256 is written as 0
    packets[i][12] = static_cast<uint8_t>(i);
  }
  ++packetizer_seed;
  return count;
}

int Codec_FindPacket(int index, int count, uint8_t* const* packets, const int* sizes) {
  if (packets == nullptr) return -1;
  for (int i = 0; i < count; ++i) {
    if (packets[i] == nullptr) continue;
    if (sizes != nullptr && sizes[i] < kCodecPacketHeaderBytes) continue;
    if (packets[i][12] == index) return i;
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
  const uint8_t* ref = packets[first];
  const uint8_t counter = ref[10];
  const int total = ref[11] == 0 ? kCodecMaxPackets : ref[11];
  gLastPictureHeader.store(static_cast<uint16_t>((ref[0] << 8) | (ref[1] & 0x3F)),
                           std::memory_order_relaxed);

  FrameBuilder out(frame, frameCapacity);
  out.StartFrame(ref[0], ref[1]);
  if (total == 1) {
    const int k = FindFramePacket(0, count, packets, sizes, counter);
    if (k < 0) {
      PrintLogEcho("reassembly: the frame's only packet is missing\n");
      if (lostChunks != nullptr) *lostChunks = -1;
      return WriteSkipFrame(frame, frameCapacity, ref[0], ref[1] & 0x3F);
    }
    out.Put(packets[k] + kCodecPacketHeaderBytes, sizes[k] - kCodecPacketHeaderBytes);
    return out.Finish();
  }

  const uint8_t* order = nullptr;
  const int orderLength = OrderOfHeaderByte(ref[1], &order);
  std::vector<ChunkParts> chunks(static_cast<size_t>(orderLength));
  int missingPackets = 0;
  for (int index = 0; index < total; ++index) {
    const int k = FindFramePacket(index, count, packets, sizes, counter);
    if (k < 0) {
      ++missingPackets;
      continue;
    }
    const uint8_t* q = packets[k] + kCodecPacketHeaderBytes;
    const uint8_t* const end = packets[k] + sizes[k];
    Record r;
    while (ReadRecord(q, end, &r)) {
      const int position = PositionOf(r.id, order, orderLength);
      if (position > 0) AddPiece(chunks[static_cast<size_t>(position)], r, index);
      q = r.bytes + r.piece;
    }
  }

  int replaced = 0;
  for (int position = 1; position < orderLength && out.Ok(); ++position) {
    const ChunkParts& c = chunks[static_cast<size_t>(position)];
    if (!Rebuildable(c)) {
      out.PutWord(0x8000);  // an empty raw chunk keeps the order's positions
      ++replaced;
      continue;
    }
    const int before = out.Used();
    PutChunk(out, c);
    if (out.Ok() && EndsFrame(order[position], c.coded, frame + before + 2, c.payload)) break;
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
  const uint8_t* ref = packets[first];
  const uint8_t counter = ref[10];
  const int total = ref[11] == 0 ? kCodecMaxPackets : ref[11];
  const int announced = GetLE_INT(ref + 4);

  FrameBuilder out(frame, frameCapacity);
  out.StartFrame(ref[0], ref[1]);
  for (int index = 0; index < total && out.Ok(); ++index) {
    const int k = FindFramePacket(index, count, packets, sizes, counter);
    if (k < 0) {
      out.Fail();  // a lost packet: this variant gives up
      break;
    }
    const uint8_t* q = packets[k] + kCodecPacketHeaderBytes;
    const uint8_t* const end = packets[k] + sizes[k];
    if (total == 1) {
      out.Put(q, static_cast<int>(end - q));
      break;
    }
    Record r;
    while (out.Ok() && ReadRecord(q, end, &r)) {
      if (r.flags & kPacketFirstPiece) {
        out.PutWord(((r.decoded / 2) & 0x7FFF) | ((r.flags & kPacketCodedChunk) ? 0 : 0x8000));
      }
      out.Put(r.bytes, r.piece);
      q = r.bytes + r.piece;
    }
  }
  if (out.Ok() && out.Used() - 4 == announced) {
    out.Finish();
    return 100;
  }
  PrintLogEcho("reassembly: frame incomplete, replaced by a skip frame\n");
  return WriteSkipFrame(frame, frameCapacity, ref[0], ref[1] & 0x3F) ? 1 : 0;
}
