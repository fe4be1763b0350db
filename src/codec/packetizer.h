// Splitting a compressed frame into codec packets (CodecPacketHeader, then
// the chunks, or chunk pieces behind CodecPacketRecords) and rebuilding a
// frame from the packets of one frame.
#ifndef CODEC_PACKETIZER_H
#define CODEC_PACKETIZER_H

#include <cstdint>

#include "codec/stream_format.h"

struct CodecACState;

// Below this the room of a packet could not hold a record head and a byte.
constexpr int kCodecMinPacketSize = 25;

// Frame counter: advances by one per packetised frame; its low byte goes
// into every packet of the frame. Only the video encoding thread touches it.
extern int packetizer_seed;

// Splits the CompressedFrame at frame (4-byte length, 3-byte header,
// chunks) into packets of at most maxPacket bytes. packets: at least 256
// buffers of at least maxPacket bytes; sizes receives each packet's length.
// acState: the coder state of the instance that wrote the frame (its chunk
// records give the coded chunks' sizes), or null to find them by decoding.
// Returns the number of packets, or 0 when the frame is not a frame, its
// chunks do not match its type's order, it needs more than 256 packets, or
// maxPacket is below 25.
int Codec_PacketizeFrame(int maxPacket, const uint8_t* frame, uint8_t** packets, int* sizes,
                         CodecACState* acState);

// Position in packets of the packet whose index byte equals index, or -1.
// With sizes, packets shorter than a packet header are passed over.
int Codec_FindPacket(int index, int count, uint8_t* const* packets, const int* sizes = nullptr);

// Rebuilds the CompressedFrame of the count packets (one frame's, in any
// order, some possibly lost) into frame, writing at most frameCapacity
// bytes. Chunks that cannot be rebuilt whole, and ids of the order without
// any record, become empty raw chunks, so a decoder meets every position of
// the order. The length field says what was rebuilt. Returns the bytes
// written (length field included), or 0 when the frame does not fit in
// frameCapacity. When no packet is usable a skip frame of the last frame's
// size is written. *lostChunks (when given) receives the number of chunks
// replaced, or -1 when no packet was usable.
int Codec_ReassembleFrame(int count, uint8_t* frame, int frameCapacity, uint8_t* const* packets,
                          const int* sizes, int* lostChunks = nullptr);

// The older rebuild that needs every packet: 100 when the rebuilt frame has
// the announced length; otherwise a skip frame of the same picture size is
// written and the result is 1; 0 when not even that fits in frameCapacity.
int Codec_ReassembleFrameOLD(int count, uint8_t* frame, int frameCapacity, uint8_t* const* packets,
                             const int* sizes);

#endif  // CODEC_PACKETIZER_H
