// FEC front end: XOR parity and erasure-code parity packets over groups of
// transport packets, and the receiving side's store and restore routines.
//
// The packet ring feeds every data packet it stores (header and payload) to
// FEC_P_apply; when that reports a closed group, the ring stores the
// group's FEC_Packets parity payloads (FEC_P_SendParity does exactly that
// through a CFecPacketSink) and starts a new group.
#ifndef TRANSPORT_FEC_FEC_H
#define TRANSPORT_FEC_FEC_H

#include <cstdint>

#include "transport/fec/fec_packet_sink.h"

// Payload types of the parity packets.
constexpr int FEC_TYPE_XOR = 254;
constexpr int FEC_TYPE_ERASURE = 249;

constexpr int FEC_BLOCKS = 256;
constexpr int FEC_BLOCK_SIZE = 4096;
// The parity header carries the group's data count in one byte, so a group
// closes after this many data packets at the latest.
constexpr int FEC_MAX_GROUP = 255;
// Longest data packet each mode can hold: the parity payload (header plus
// parity bytes, and in erasure mode the 2-byte length) must fit one block.
constexpr int FEC_XOR_MAX_PACKET = FEC_BLOCK_SIZE - 5;
constexpr int FEC_ERASURE_MAX_PACKET = FEC_BLOCK_SIZE - 6 - 2;

// Settings applied by the encoder restart.
extern int FEC_P_Enable;   // 0 none, 1 XOR parity, 2 erasure code
extern int FEC_Distance;   // data packets per group
extern int FEC_Packets;    // parity packets per group

// The sending side's group state.
extern int FEC_Count;         // data packets in the current group
extern int FEC_MAX_SIZE;      // XOR: longest packet; erasure: longest packet + 2
extern uint16_t FEC_Start;    // sequence number of the group's first packet
extern uint16_t FEC_XOR_size; // XOR of the group's packet lengths

// XOR mode: block 0 of _FEC_DATA0 is the parity accumulator. Erasure mode:
// block c of _FEC_DATA0 holds data packet c (length-prefixed, zero-filled),
// block 0 of _FEC_DATA1 the parity payload being built; FEC_ptr, FEC_dst
// and FEC_idx give each block's source, output block and code index.
extern unsigned char _FEC_DATA0[FEC_BLOCKS][FEC_BLOCK_SIZE];
extern unsigned char _FEC_DATA1[FEC_BLOCKS][FEC_BLOCK_SIZE];
extern unsigned char* FEC_ptr[FEC_BLOCKS];
extern unsigned char* FEC_dst[FEC_BLOCKS];
extern int FEC_idx[FEC_BLOCKS + 1];

// Sets FEC_Packets to 1 in XOR mode (other modes keep theirs), builds the
// code tables and clears the group.
int FEC_Transport_Init();
// Adds one data packet; 1 when the group is now complete, else 0.
int FEC_P_apply(const unsigned char* packet, unsigned len, int seq);
// The parity payload for parity index p (rebuilt at every call); null when
// FEC is off.
unsigned char* FEC_P_GetAddr(int p);
// Length of the parity payload; 0 when FEC is off.
int FEC_P_GetSize();
// Bytes by which a group's parity payload outgrows the group's longest
// data packet (its KL_RTP header included): 5 for XOR parity, 8 for the
// erasure code (parity header and length), 0 when FEC is off.
int FEC_P_ParityGrowth();
// Starts a new group.
void FEC_P_Reset();
// Stores the closed group's FEC_Packets parity payloads through sink, then
// starts a new group. Returns the number of payloads handed to the sink.
int FEC_P_SendParity(CFecPacketSink& sink, int timeStamp);

// The receiving side's state, apart from the sending side's so that one
// process can send parity and receive it at the same time (a decoder
// stand-in in the same process does).
struct FecReceiveState {
  int count;      // blocks stored in the current receive group
  int blockSize;  // S the decoder reads: the largest block size stored in the group
  unsigned char blocks[FEC_BLOCKS][FEC_BLOCK_SIZE];  // received blocks, in arrival order
  unsigned char output[FEC_BLOCKS][FEC_BLOCK_SIZE];  // rebuilt data blocks
  unsigned char* ptr[FEC_BLOCKS];                    // the decoder's inputs (it reorders them)
  unsigned char* dst[FEC_BLOCKS];                    // the decoder's outputs
  int idx[FEC_BLOCKS + 1];                           // code indices of the inputs
};
extern FecReceiveState FEC_E_State;

// Receiving side.
// XORs n bytes of packet into the XOR area (offset 5) of an XOR parity
// payload of parityLength bytes; returns that area's address, or null (and
// logs) when the packet does not fit the area.
unsigned char* FEC_P_Restore(unsigned char* parity, int parityLength, const unsigned char* packet, int n);
// Starts a new receive group (forgets the stored blocks).
void FEC_E_Reset();
// Stores a received data packet as the next block with its code index and
// block size S (at least its length plus 2; the group's parity carries the
// true one); returns 0 (-1 when it cannot be stored; a null packet is
// stored only when empty).
int FEC_E_store(const unsigned char* packet, unsigned len, int index, int S);
// Stores a received erasure parity payload of n bytes; 1 once the stored
// blocks reach the group's data count, 0 before, -1 when it is malformed.
int FEC_E_storeFEC(const unsigned char* parity, int n);
// Rebuilds the k data blocks into the output blocks, reading the largest
// block size stored in the group; returns the number rebuilt, 0 on an
// error. Starts a new receive group.
int FEC_E_Restore(int k);
// Copies the packet of output block i to out; returns its length, 0 when
// the stored length is not within 1..1998.
int FEC_E_RestoreGet(void* out, int i);

#endif  // TRANSPORT_FEC_FEC_H
