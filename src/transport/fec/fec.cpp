// FEC front end: parity over groups of transport packets.
#include "transport/fec/fec.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "base/little_endian.h"
#include "transport/fec/erasure_code.h"

// No lock of their own. The settings are written under the packet ring's
// lock `cs` by the FEC set-up (NetLayerSetFec, also while the layer
// streams, which first closes an open group under the old setting) and by
// FEC_Transport_Init during the opening, and read under it by the thread
// that stores packets (FEC_P_Reset also sets FEC_Packets, there); other
// threads read them through NetLayerFec.
int FEC_P_Enable = 1;
int FEC_Distance = 49;
int FEC_Packets = 1;

// The sending side's group state and blocks: guarded by the packet ring's
// lock `cs` (transport/net_layer.h), inside which the ring feeds every
// stored packet to FEC_P_apply and stores the parity (FEC_P_SendParity).
// FEC_Transport_Init clears them during the opening, before anything is
// stored.
int FEC_Count = 0;
int FEC_MAX_SIZE = 0;
uint16_t FEC_Start = 0;
uint16_t FEC_XOR_size = 0;

unsigned char _FEC_DATA0[FEC_BLOCKS][FEC_BLOCK_SIZE];
unsigned char _FEC_DATA1[FEC_BLOCKS][FEC_BLOCK_SIZE];
unsigned char* FEC_ptr[FEC_BLOCKS];
unsigned char* FEC_dst[FEC_BLOCKS];
int FEC_idx[FEC_BLOCKS + 1];

// The receiving side's state: one receiving thread (the one that reads
// parity packets) owns it, no lock. It shares nothing written with the
// sending side, so that thread and the sending one may run at once.
FecReceiveState FEC_E_State;

namespace {

constexpr int kXorHeaderSize = 5;
constexpr int kErasureHeaderSize = 6;
constexpr int kLengthPrefix = 2;
constexpr int kMaxRestoredPacket = 1998;

bool GroupComplete() { return FEC_Count >= FEC_Distance || FEC_Count >= FEC_MAX_GROUP; }

int ApplyXor(const unsigned char* packet, unsigned len, int seq) {
  if (len > static_cast<unsigned>(FEC_XOR_MAX_PACKET)) {
    PrintLogEcho("FEC_P_apply: packet of %u bytes is too long for XOR parity, skipped\n", len);
    return 0;
  }
  unsigned char* accumulator = _FEC_DATA0[0];
  if (FEC_Count == 0) {
    memset(accumulator, 0, FEC_BLOCK_SIZE);
    FEC_Start = static_cast<uint16_t>(seq);
    FEC_XOR_size = 0;
    FEC_MAX_SIZE = 0;
  }
  FEC_MAX_SIZE = std::max(FEC_MAX_SIZE, static_cast<int>(len));
  for (unsigned i = 0; i < len; i++) accumulator[kXorHeaderSize + i] ^= packet[i];
  FEC_XOR_size ^= static_cast<uint16_t>(len);
  FEC_Count++;
  return GroupComplete() ? 1 : 0;
}

int ApplyErasure(const unsigned char* packet, unsigned len, int seq) {
  if (len > static_cast<unsigned>(FEC_ERASURE_MAX_PACKET)) {
    PrintLogEcho("FEC_P_apply: packet of %u bytes is too long for erasure parity, skipped\n", len);
    return 0;
  }
  if (FEC_Count >= FEC_MAX_GROUP) {
    // A full group that was never closed with FEC_P_Reset: one more block
    // would run past the block store.
    PrintLogEcho("FEC_P_apply: group of %d packets not closed, packet skipped\n", FEC_Count);
    return 1;
  }
  if (FEC_Count == 0) {
    FEC_MAX_SIZE = 0;
    FEC_Start = static_cast<uint16_t>(seq);
  }
  const int c = FEC_Count;
  unsigned char* block = _FEC_DATA0[c];
  PutLE_WORD(block, static_cast<int>(len));
  memcpy(block + kLengthPrefix, packet, len);
  memset(block + kLengthPrefix + len, 0, FEC_BLOCK_SIZE - kLengthPrefix - len);
  FEC_ptr[c] = block;
  FEC_dst[c] = _FEC_DATA1[c];
  FEC_idx[c] = c;
  FEC_Count++;
  FEC_MAX_SIZE = std::max(FEC_MAX_SIZE, static_cast<int>(len) + kLengthPrefix);
  return GroupComplete() ? 1 : 0;
}

}  // namespace

int FEC_Transport_Init() {
  // XOR has one parity packet a group, as FEC_P_Reset keeps it. The erasure
  // count is the one the FEC set-up chose before the opening: the opening's
  // metadata packet tells the decoder this count, and the groups stored
  // from the first packet on carry it.
  if (FEC_P_Enable == 1) FEC_Packets = 1;
  const int result = Init_FEC_Erasure();
  FEC_Count = 0;
  FEC_MAX_SIZE = 0;
  return result;
}

int FEC_P_apply(const unsigned char* packet, unsigned len, int seq) {
  if (FEC_P_Enable == 1) return ApplyXor(packet, len, seq);
  if (FEC_P_Enable == 2) return ApplyErasure(packet, len, seq);
  return 0;
}

unsigned char* FEC_P_GetAddr(int p) {
  if (FEC_P_Enable == 1) {
    unsigned char* accumulator = _FEC_DATA0[0];
    PutLE_WORD(accumulator, FEC_Start);
    accumulator[2] = static_cast<unsigned char>(FEC_Count);
    PutLE_WORD(accumulator + 3, FEC_XOR_size);
    return accumulator;
  }
  if (FEC_P_Enable == 2) {
    if (p < 0 || p > 255) {
      PrintLogEcho("FEC_P_GetAddr: parity index %d out of range\n", p);
      return nullptr;
    }
    unsigned char* parity = _FEC_DATA1[0];
    PutLE_WORD(parity, FEC_Start);
    parity[2] = static_cast<unsigned char>(FEC_Count);
    parity[3] = static_cast<unsigned char>(p);
    PutLE_WORD(parity + 4, FEC_MAX_SIZE);
    // The group's own count: equal to FEC_Distance for every closed group,
    // and never more blocks than were stored.
    Build_FEC_Erasure(FEC_ptr, FEC_Count, FEC_MAX_SIZE, parity + kErasureHeaderSize, FEC_Count + p);
    return parity;
  }
  return nullptr;
}

int FEC_P_GetSize() {
  if (FEC_P_Enable == 1) return FEC_MAX_SIZE + kXorHeaderSize;
  if (FEC_P_Enable == 2) return FEC_MAX_SIZE + kErasureHeaderSize;
  return 0;
}

int FEC_P_ParityGrowth() {
  if (FEC_P_Enable == 1) return kXorHeaderSize;
  if (FEC_P_Enable == 2) return kErasureHeaderSize + kLengthPrefix;
  return 0;
}

void FEC_P_Reset() {
  if (FEC_P_Enable == 1) FEC_Packets = 1;
  FEC_Count = 0;
  FEC_MAX_SIZE = 0;
}

int FEC_P_SendParity(CFecPacketSink& sink, int timeStamp) {
  const int type = FEC_P_Enable == 1 ? FEC_TYPE_XOR : FEC_TYPE_ERASURE;
  int handed = 0;
  for (int p = 0; p < FEC_Packets; p++) {
    unsigned char* payload = FEC_P_GetAddr(p);
    if (!payload) break;
    sink.StorePacket(payload, FEC_P_GetSize(), type, timeStamp);
    handed++;
  }
  FEC_P_Reset();
  return handed;
}

unsigned char* FEC_P_Restore(unsigned char* parity, int parityLength, const unsigned char* packet, int n) {
  // Both lengths come from the wire: a packet longer than the parity's XOR
  // area would be folded in past its end.
  if (parity == nullptr || n < 0 || (n > 0 && packet == nullptr) || parityLength < kXorHeaderSize ||
      n > parityLength - kXorHeaderSize) {
    PrintLogEcho("FEC_P_Restore: packet of %d bytes does not fit a parity payload of %d bytes\n", n, parityLength);
    return nullptr;
  }
  unsigned char* area = parity + kXorHeaderSize;
  for (int i = 0; i < n; i++) area[i] ^= packet[i];
  return area;
}

void FEC_E_Reset() {
  FEC_E_State.count = 0;
  FEC_E_State.blockSize = 0;
}

namespace {

// Takes the next receive block for a block of code index index and block
// size S, cleared whole: the decoder reads the group's block size, which a
// data packet's store may not know yet (the parity carries it), and must
// find zeros past every shorter block, not an earlier group's bytes.
unsigned char* NextReceiveBlock(int index, int S) {
  FecReceiveState& state = FEC_E_State;
  const int c = state.count++;
  unsigned char* block = state.blocks[c];
  memset(block, 0, FEC_BLOCK_SIZE);
  state.ptr[c] = block;
  state.dst[c] = state.output[c];
  state.idx[c] = index;
  state.blockSize = std::max(state.blockSize, S);
  return block;
}

}  // namespace

int FEC_E_store(const unsigned char* packet, unsigned len, int index, int S) {
  // S comes from the wire: a block size below the length prefix would wrap
  // the room check round to a huge one.
  if (FEC_E_State.count >= FEC_BLOCKS || S < kLengthPrefix || S > FEC_BLOCK_SIZE ||
      len > static_cast<unsigned>(S - kLengthPrefix) || (len > 0 && packet == nullptr)) {
    PrintLogEcho("FEC_E_store: block %d of %u bytes (block size %d) cannot be stored\n", FEC_E_State.count, len,
                 S);
    return -1;
  }
  unsigned char* block = NextReceiveBlock(index, S);
  PutLE_WORD(block, static_cast<int>(len));
  // An empty packet may come with no buffer at all.
  if (len > 0) memcpy(block + kLengthPrefix, packet, len);
  return 0;
}

int FEC_E_storeFEC(const unsigned char* parity, int n) {
  if (n < kErasureHeaderSize || FEC_E_State.count >= FEC_BLOCKS) {
    PrintLogEcho("FEC_E_storeFEC: parity payload of %d bytes cannot be stored\n", n);
    return -1;
  }
  const int dataCount = parity[2];
  const int parityIndex = parity[3];
  const int S = GetLE_WORD(parity + 4);
  const int bytes = n - kErasureHeaderSize;
  if (S > FEC_BLOCK_SIZE || bytes > S) {
    PrintLogEcho("FEC_E_storeFEC: malformed parity payload (%d bytes, block size %d)\n", n, S);
    return -1;
  }
  unsigned char* block = NextReceiveBlock(dataCount + parityIndex, S);
  memcpy(block, parity + kErasureHeaderSize, static_cast<size_t>(bytes));
  return FEC_E_State.count >= dataCount ? 1 : 0;
}

int FEC_E_Restore(int k) {
  FecReceiveState& state = FEC_E_State;
  int rebuilt = 0;
  if (k > state.count) {
    PrintLogEcho("FEC_E_Restore: %d blocks needed, %d stored\n", k, state.count);
  } else {
    rebuilt = Decoder_FEC_Erasure(state.ptr, state.dst, state.idx, k, state.blockSize);
  }
  FEC_E_Reset();
  return rebuilt;
}

int FEC_E_RestoreGet(void* out, int i) {
  if (i < 0 || i >= FEC_BLOCKS) {
    PrintLogEcho("FEC_E_RestoreGet error, block=%d\n", i);
    return 0;
  }
  const unsigned char* block = FEC_E_State.dst[i] ? FEC_E_State.dst[i] : FEC_E_State.output[i];
  const int len = GetLE_WORD(block);
  if (len < 1 || len > kMaxRestoredPacket) {
    PrintLogEcho("FEC_E_RestoreGet error, len=%d\n", len);
    return 0;
  }
  memcpy(out, block + kLengthPrefix, static_cast<size_t>(len));
  return len;
}
