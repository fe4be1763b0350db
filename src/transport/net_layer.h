// The network layer's core: opening and closing the transport, SendPacket
// (the single entry for payloads), the ring of 16384 packet slots in which
// every packet waits for the send thread and stays afterwards for resends,
// the resend queue, the record-file entries and the decoder feedback.
//
// Locking: the layer's critical section `cs` guards the ring, its indices
// and counters, the resend queue, the metadata buffer and the status text
// (see each global below and docs/locking.md). The pipeline holds its own
// `ecs` around SendPacket, so `ecs` is always taken before `cs`.
#ifndef TRANSPORT_NET_LAYER_H
#define TRANSPORT_NET_LAYER_H

#include <atomic>
#include <cstdint>
#include <string>

#include "base/system_layer.h"
#include "transport/kl_rtp.h"
#include "transport/net_layer_services.h"

constexpr int NET_LAYER_SLOTS = 16384;
constexpr int NET_MAX_PAYLOAD = 1996;
constexpr int NET_MAX_PACKET = KL_RTP_SIZE + NET_MAX_PAYLOAD;
// Statistics count every stored packet with this network overhead.
constexpr int NET_STAT_OVERHEAD = 44;

// One ring slot (in memory only).
struct NetLayerSlot {
  uint16_t sequence;    // the packet's sequence number; kept after sending
  uint32_t sentLength;  // bytes a resend copies; set when the send thread takes it
  uint32_t length;      // header plus payload waiting to be sent; 0 = nothing waiting
  uint32_t timeStamp;   // ms
  bool resendQueued;    // a copy waits in the resend queue: it is not queued twice
  unsigned char bytes[NET_MAX_PACKET];  // KL_RTP header, then the payload
};

// The resend queue: 6145 slots of 2048 bytes linked oldest to newest,
// holding at most 6144 packets; a new packet then pushes the oldest out.
constexpr int NET_SEND_QUEUE_SLOTS = 6145;
constexpr int NET_SEND_QUEUE_CAPACITY = NET_SEND_QUEUE_SLOTS - 1;
constexpr int NET_SEND_QUEUE_SLOT_SIZE = 2048;
struct NetSendQueue {
  struct Entry {
    int length;
    int next;           // index of the next newer entry, -1 for the newest
    int slot;           // the ring slot it was copied from, -1 for none
    uint16_t sequence;  // that slot's sequence number then
    unsigned char bytes[NET_SEND_QUEUE_SLOT_SIZE];
  };
  Entry entries[NET_SEND_QUEUE_SLOTS];
  int head;   // oldest entry, -1 when empty
  int tail;   // newest entry, -1 when empty
  int write;  // slot the next packet goes into
  int count;
  int capacity;
};

// A decoder's resend request (payload type 251), 7 bytes little-endian:
// type, first sequence number, count, request id.
constexpr int RESEND_REQUEST_SIZE = 7;
// A record-file entry: this byte, the u32 little-endian packet length,
// then the packet (header and payload).
constexpr unsigned char RECORD_ENTRY_MARK = 0xB6;
constexpr int RECORD_ENTRY_HEADER = 5;

// Transport types.
constexpr int TRANSPORT_NONE = -1;
constexpr int TRANSPORT_IP = 1;
constexpr int TRANSPORT_T1E1 = 2;
constexpr int TRANSPORT_ASI = 4;

// ---- Globals ----
// The lock. Created at the first opening and kept for the process's life,
// so that a late query from another thread never meets a deleted lock.
extern CRITICAL_SECTION cs;

// Guarded by cs: the ring and its indices, written by the producers
// (SendPacket) and the send thread.
extern NetLayerSlot* netLayerBuffer_block;
extern NetLayerSlot* netLayerBuffer[NET_LAYER_SLOTS];
extern int netLayerWriteIndex;
extern int netLayerReadIndex;  // moved by the send thread
extern std::atomic<int> netLayerIndex;     // packets stored and not yet taken
extern int NetBufferDelay;     // ms between the newest queued and the oldest unsent packet
extern uint32_t last_time_stamp;
extern uint32_t TIME_STAMP;    // time stamp of the last queued payload
extern uint16_t SEQ_NO;        // the next sequence number
extern NetSendQueue* NetSend_queue;
extern char EncoderInfoString[1024];  // the transport's status text: read it through EncoderInfoText

// Changed only under cs, read without it (the pipeline's rate control, the
// statistics): atomics.
extern std::atomic<int> NetworkBytesInBuffer;  // stored, not yet sent, header included
extern std::atomic<int> codecStatBytesOut;     // every stored packet adds its length + 44
// Payloads the ring refused (full ring, empty or over-long payload, no
// ring): SendPacket returned 0 for each. Cleared by each opening.
extern std::atomic<int> NetLayerRefusedPackets;

// Atomics written by the opening, the closing and the metadata sender and
// read by every thread that stores or sends.
extern std::atomic<int> TransportType;          // 1 IP, 2 T1/E1, 4 ASI, -1 none
extern std::atomic<uint32_t> META_DATA_WAS_SENT;  // ms clock of the last metadata packet; 0 after opening
extern std::atomic<int> TerminateSendThread;

// Written by the opening (restart thread) while no packet is stored or
// sent; only read afterwards.
extern int PacketOverhead;  // path overhead + 8 header bytes
extern HANDLE PacketReadyEvent;  // created once, never closed
extern int UseMPUDP;
extern int EnableSmartStuffing;
extern int JITTER_RTT_X;     // decoder reserve: round trips, kJitterRttXMax at most
extern int JITTER2_PERCENT;  // decoder reserve: percent of the buffer, kJitter2PercentMax at most
// The largest reserve settings the opening takes (the negotiation's own
// choices lie far below): beyond them the latency estimate and the
// decoder's reserve sizes overflow.
constexpr int kJitterRttXMax = 100;
constexpr int kJitter2PercentMax = 10000;
extern int EnableIPMonitor;
extern int ShuffleMaxIndex;  // groups per interleave block; the encoder restart's FEC set-up writes it
// Pacing state of the send thread: set by the opening, then the send
// thread's own.
extern int shapingWindowSize;
extern double shapingBytesInBuf;
// Guarded by cs: the send thread's place in the interleave block (group,
// then row), set to the block's start by the opening and by NetLayerSetFec
// when the block's shape changes.
extern int ShuffleState;
extern int ShuffleIndex;

// ---- Interfaces ----
int Net_Layer_Init(int type, NetLayerTarget* target);
int Net_Layer_Close();

// 1 when the layer stores what it is handed now: it is open, and sending,
// recording or encoding is on. Otherwise SendPacket stores nothing.
int NetLayerTakesPackets();
// Whether packets taken from the ring leave on the network now: sending is
// on, and was on when the layer opened. A layer opened while sending was
// off (recording only, or encoding without output) holds packets of a
// stream the decoder never saw the start of: they are taken and dropped
// even once sending is switched on, and the stream starts with the next
// opening (the restart that every start of sending asks for).
bool NetLayerSends();
// Queues one payload (and the parity of the FEC group it closes). Returns 1
// when the payload was stored; 0 when no transport is open, network
// sending, recording and encoding are all off, or the ring refused it
// (counted in NetLayerRefusedPackets).
int SendPacket(void* payload, int len, int type, int timeStamp);
// Stores one packet; the caller holds cs. Returns 1 when FEC reports a
// closed group, else 0 (also when refused).
int AddPacket2SendBuffer(void* payload, int len, int type, int timeStamp);

// Copies the sent ring packet with that sequence number into the resend
// queue; 1 when found (a packet not yet taken by the send thread, or one
// already queued, is found and queues nothing: it leaves anyway), else 0.
// The packet is found in constant time from the numbers of the packets
// the ring still holds; a number outside them, or a packet older than the
// stream's latency (the newest time stamp minus the packet's), is refused
// at once. Each outcome is counted in FeedbackCounters, not logged.
int ReSendPacket(unsigned short seq);
// One datagram of decoder feedback: a resend request is served, anything
// else relayed to the IP monitor.
void SendIPMonotor(unsigned char* data, int len);
// Releases any old resend queue and creates an empty one (the path openers
// call it).
void NetSend_queue_init();
// Appends one packet of len bytes (at most NET_MAX_PACKET, as in the ring)
// to the resend queue.
void NetSend_queue_add(unsigned char* packet, unsigned int aux, int len);
// Queues a one-byte restart request (type 250) with TIME_STAMP; returns 1.
int SendRestart2Decoder();
// 0 when codecStatBytesOut is 0, else the time stamp of the slot at
// netLayerReadIndex.
int NS_GetFirstTimeStamp();
// Takes and releases cs: once it returns, no packet store that began
// before the call is still running. Whoever clears the record file that
// RecordFile() hands out calls it before closing the file, so no entry is
// written to a closed stream.
void NetLayerStoreBarrier();
// Sets FEC_P_Enable, FEC_Packets, FEC_Distance and ShuffleMaxIndex under
// cs, so the storing and sending threads of an open layer see one whole
// group setting. A group left open under another mode, distance or parity
// count is first closed with its parity (time stamp TIME_STAMP); a new
// block shape starts the interleave walk at the block's start.
void NetLayerSetFec(int mode, int packets, int distance, int shuffle);
// The FEC settings as NetLayerSetFec (or the opening) last left them, read
// in one piece under cs: for threads outside the layer's lock (the
// pipeline's rate estimate and packetiser, the single path's opening, the
// FEC set-up, the network menu), which would otherwise race with a setting
// change and could see half of one.
struct NetLayerFecSettings {
  int mode;      // FEC_P_Enable
  int packets;   // FEC_Packets
  int distance;  // FEC_Distance
  int shuffle;   // ShuffleMaxIndex
};
NetLayerFecSettings NetLayerFec();

// The send thread's side (each takes cs): the oldest resend-queue entry,
// or the packet waiting in ring slot h, into out (length and bytes; a ring
// slot keeps its bytes and gets its sent length); 1 when a packet was
// taken. A resend taken counts in NetworkBytesInBuffer until it leaves.
// NetLayerTakeResend takes the oldest entry only when it is at most
// maxLength bytes long; entries grown older than the stream's latency
// while they waited are dropped on the way.
// NetLayerPacketDone ends one packet of len bytes.
int NetLayerTakeResend(NetLayerSlot* out, int maxLength = NET_MAX_PACKET);
int NetLayerTakeSlot(int h, NetLayerSlot* out);
// Entries in the resend queue (whatever the network-sending flag).
int NetLayerResendsWaiting();
void NetLayerPacketDone(int len);
// The interleave block G: ShuffleMaxIndex x (FEC_Distance + FEC_Packets),
// or 1 without interleaving.
int NetLayerInterleaveBlock();
// The most groups of distance data and packets parity packets that one
// interleave block may hold (ShuffleMaxIndex): the metadata packet tells
// the decoder the count in one byte, and the send thread takes a packet
// only while a whole block waits, so the ring must hold the block being
// sent beside the next one filling behind it, with room left for a group's
// parity. Without a group, only the byte limits it.
constexpr int NET_MAX_SHUFFLE = 255;
int NetLayerShuffleLimit(int distance, int packets);
// A copy of the status text EncoderInfoString, taken under cs: the
// feedback receive thread, the multi-path send thread and the opening
// rewrite it at any time, and a reader without the lock could meet half a
// text.
std::string EncoderInfoText();

// The installed services (null until Net_Layer_Connect).
CNetLayerEncoder* NetLayerEncoder();
CNetPaths* NetLayerPaths();

// ---- Decoder feedback counters ----
// What the decoder's feedback asked for and what became of it, counted
// instead of logged line by line (a flood of requests must not flood the
// log). Totals since the process started; ReportDecoderFeedback logs what
// changed since its last report in one line. The receive thread and the
// network layer count; the receive thread reports once a second.
struct DecoderFeedbackCounters {
  std::atomic<long> requests{0};       // resend requests served
  std::atomic<long> asked{0};          // packets they asked for
  std::atomic<long> queued{0};         // packets queued for resending
  std::atomic<long> alreadyQueued{0};  // asked for while a copy still waits
  std::atomic<long> notSentYet{0};     // asked for before their first sending
  std::atomic<long> outsideRing{0};    // no longer (or never) in the ring
  std::atomic<long> tooOld{0};         // older than the stream's latency
  std::atomic<long> droppedStale{0};   // grew too old while queued: not sent
  std::atomic<long> pushedOut{0};      // pushed out of the full queue
  std::atomic<long> shortRequests{0};  // resend requests shorter than 7 bytes
  std::atomic<long> truncated{0};      // datagrams longer than the read: dropped
  std::atomic<long> strangers{0};      // datagrams from an address that is no decoder
  std::atomic<long> countsCut{0};      // requests whose count was cut to the limit
  std::atomic<long> overRate{0};       // requests dropped above the rate limit
};
extern DecoderFeedbackCounters FeedbackCounters;
void ReportDecoderFeedback();

// ---- Metadata packet and queries ----
constexpr int META_BUFFER_SIZE = 4096;
constexpr int META_TEXT_MAX = 255;
// Guarded by cs: the current metadata packet, built by SendBufferSize and
// padded to the packet size as stuffing by the send thread.
extern unsigned char buffer_packet[META_BUFFER_SIZE];
extern int buffer_packet_size;
extern int decoder_MIN_JITTER1;
extern int decoder_MIN_JITTER2;
// Sets both under cs, for writers outside the layer (the network test's
// redundancy search).
void NetLayerSetDecoderReserves(int first, int second);

// Builds the metadata packet (type 253) and queues it.
void SendBufferSize();
// Appends one text field (the setting key under tag) or the encoder's
// address field (tag 159) to buffer_packet by the metadata fit rule; the
// caller holds cs. Return 1 when the field was written.
int AddMeta2Buffer(const char* key, int tag);
int AddIPAddr2Buffer();
int GetBufferDelay();
int GetResendQueueSize();
int GetTransportType();
int IsASIAvailable();

#endif  // TRANSPORT_NET_LAYER_H
