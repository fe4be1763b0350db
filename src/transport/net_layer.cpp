// Packet ring, SendPacket, resend queue, opening and closing.
#include "transport/net_layer.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/little_endian.h"
#include "base/log.h"
#include "base/system_tick.h"
#include "transport/crypto/crypt.h"
#include "transport/fec/fec.h"
#include "transport/fec/fec_packet_sink.h"
#include "transport/transport_settings.h"

// Lock comments: see net_layer.h, beside each declaration.
CRITICAL_SECTION cs = nullptr;

NetLayerSlot* netLayerBuffer_block = nullptr;
NetLayerSlot* netLayerBuffer[NET_LAYER_SLOTS];
int netLayerWriteIndex = 0;
int netLayerReadIndex = 0;
std::atomic<int> netLayerIndex{0};
int NetBufferDelay = 0;
uint32_t last_time_stamp = 0;
uint32_t TIME_STAMP = 0;
uint16_t SEQ_NO = 0;
NetSendQueue* NetSend_queue = nullptr;
char EncoderInfoString[1024] = "";

std::atomic<int> NetworkBytesInBuffer{0};
std::atomic<int> codecStatBytesOut{0};
std::atomic<int> NetLayerRefusedPackets{0};
DecoderFeedbackCounters FeedbackCounters;

std::atomic<int> TransportType{TRANSPORT_NONE};
std::atomic<uint32_t> META_DATA_WAS_SENT{0};
std::atomic<int> TerminateSendThread{0};

int PacketOverhead = 0;
HANDLE PacketReadyEvent = nullptr;
int UseMPUDP = 0;
int EnableSmartStuffing = 0;
int JITTER_RTT_X = 0;
int JITTER2_PERCENT = 0;
int EnableIPMonitor = 0;
int ShuffleMaxIndex = 0;
int shapingWindowSize = 0;
double shapingBytesInBuf = 0;
int ShuffleState = 0;
int ShuffleIndex = 0;

namespace {

// The installed services: written by Net_Layer_Connect on the restart
// thread while the layer is closed, read by every caller afterwards.
CNetLayerEncoder* g_encoder = nullptr;
CNetPaths* g_paths = nullptr;
CNetSendThread* g_sendThread = nullptr;

std::once_flag g_lockOnce;

// Guarded by cs: whether the current opening has reported a full ring; the
// running total of requested resends.
bool g_fullRingReported = false;
// Over the whole process: a decoder asking at the receiver's rate limit
// would take a 32-bit total past its range in about three days.
int64_t g_resendTotal = 0;

// Guarded by cs: where the newest packet went, so that a sequence number
// maps to its slot in constant time. Packets are stored in ring order,
// each taking the next number and one slot (two when duplicated).
uint16_t g_lastSeq = 0;
int g_lastSlot = 0;
int g_lastStride = 1;
int g_storedSeqs = 0;  // numbers stored since the opening (at most 65535)
// The stream's latency in ms, set by the opening: older packets are not
// resent, the decoder has played past them.
int g_resendLatencyMs = 1000;

// Whether the monitor socket is open: written by the opening and closing,
// read by the receive thread.
std::atomic<bool> g_monitorOpen{false};

// Whether sending was on when the layer opened (NetLayerSends): written by
// the opening and closing, read by the send thread.
std::atomic<bool> g_openedSending{false};

void EnsureLock() {
  std::call_once(g_lockOnce, [] { InitializeCriticalSection(&cs); });
}

int NextSlot(int index) { return index + 1 == NET_LAYER_SLOTS ? 0 : index + 1; }

// Slots from the read index up to the write index: every packet still
// waiting lies inside it. Called with cs held.
int RingSpan() { return (netLayerWriteIndex - netLayerReadIndex + NET_LAYER_SLOTS) % NET_LAYER_SLOTS; }

bool Interleaving() { return ShuffleMaxIndex != 0 && FEC_Distance != 0; }

// The ring as the FEC front end sees it: parity payloads are stored like
// any other packet. Called with cs held.
class RingSink : public CFecPacketSink {
 public:
  int StorePacket(void* payload, int len, int type, int timeStamp) override {
    return AddPacket2SendBuffer(payload, len, type, timeStamp);
  }
};
RingSink g_ringSink;

// Count and report a refused payload; return 0. Called with cs held. A
// full ring is reported once per opening: it refuses payload after
// payload until the send thread catches up.
int Refuse(const char* why, int len, int type) {
  NetLayerRefusedPackets.fetch_add(1, std::memory_order_relaxed);
  PrintLogEcho("SendPacket: payload of %d bytes, type %d refused: %s\n", len, type, why);
  return 0;
}

int RefuseFullRing() {
  NetLayerRefusedPackets.fetch_add(1, std::memory_order_relaxed);
  if (!g_fullRingReported) {
    g_fullRingReported = true;
    PrintLogEcho("SendPacket: packet ring full (%d packets): payloads refused until the send thread drains it\n",
                 netLayerIndex.load());
  }
  return 0;
}

// Writes all of the iovecs to fd from its offset; false on the first error
// (a short write goes on with the rest, as the file system may take it).
bool WriteWhole(int fd, struct iovec* parts, int count) {
  while (count > 0) {
    const ssize_t written = writev(fd, parts, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    size_t left = static_cast<size_t>(written);
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<unsigned char*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  return true;
}

// Appends one record-file entry of the packet in slot. Called with cs held.
// The file holds whole entries only: a reader follows the lengths, so a
// torn entry (disk full, file size limit) would make everything behind it
// unreadable. A failed entry is cut off again and the recording ends
// there: going on with the smaller packets that still fit would leave a
// file with holes, packets from after the failure behind a gap. The
// entries go straight to the descriptor, as a failed buffered write keeps
// no trace of how much of the entry reached the file; whatever the stream
// still buffers (the file header) is written out first, in its place.
void RecordPacket(FILE* file, const NetLayerSlot& slot) {
  unsigned char head[RECORD_ENTRY_HEADER];
  head[0] = RECORD_ENTRY_MARK;
  PutLE_INT(head + 1, static_cast<int>(slot.length));
  const int fd = fileno(file);
  const off_t start = fflush(file) == 0 ? lseek(fd, 0, SEEK_CUR) : -1;
  struct iovec parts[2] = {{head, sizeof head}, {const_cast<unsigned char*>(slot.bytes), slot.length}};
  errno = 0;
  const bool ok = start >= 0 && WriteWhole(fd, parts, 2);
  if (ok) return;
  const int error = errno != 0 ? errno : EIO;
  if (start >= 0) {
    const int cut = ftruncate(fd, start);
    static_cast<void>(cut);
    lseek(fd, start, SEEK_SET);
  }
  if (g_encoder) g_encoder->RecordFileFailed(file, error);
}

// The accounting of one stored slot (step "advance" of the store).
void AdvanceWrite(int len) {
  netLayerWriteIndex = NextSlot(netLayerWriteIndex);
  netLayerIndex++;
  NetworkBytesInBuffer.fetch_add(len + KL_RTP_SIZE, std::memory_order_relaxed);
  codecStatBytesOut.fetch_add(len + KL_RTP_SIZE + NET_STAT_OVERHEAD, std::memory_order_relaxed);
}

// Stores one packet; *stored tells whether the ring took it. Returns 1
// when FEC reports a closed group. Called with cs held.
int StoreLocked(const void* payload, int len, int type, int timeStamp, bool* stored) {
  *stored = false;
  if (TransportType.load() == TRANSPORT_NONE) return 0;
  if (!netLayerBuffer_block) return Refuse("the packet ring is not open", len, type);
  if (len < 1 || len > NET_MAX_PAYLOAD || !payload) return Refuse("length not within 1..1996", len, type);
  // Every payload type is non-zero; the byte has room for no more.
  if (type < 1 || type > 255) return Refuse("no such payload type", len, type);
  const int limit = FEC_Distance == 1 ? NET_LAYER_SLOTS - 2 : NET_LAYER_SLOTS - 1;
  // A data payload leaves room for the parity of its group, which is stored
  // right after it: a full ring refuses the data (the producer may retry),
  // never the parity that the decoder needs to restore the group.
  const bool parityFollows =
      FEC_P_Enable != 0 && FEC_Distance != 1 && type != FEC_TYPE_ERASURE && type != FEC_TYPE_XOR;
  const int parityRoom = parityFollows ? std::max(FEC_Packets, 0) : 0;
  // The group's parity is as long as its longest packet (header included)
  // plus its own header: data whose parity the ring could not hold would
  // leave the whole group without it.
  if (parityFollows && len + KL_RTP_SIZE + FEC_P_ParityGrowth() > NET_MAX_PAYLOAD)
    return Refuse("its group's parity would be longer than 1996 bytes", len, type);
  // Fullness is the span from the read index to the write index: with
  // interleaving the send thread takes the packets of a block out of order,
  // so a slot inside the block may still wait while its neighbours are
  // free, and only the slots behind the read index are free for certain.
  if (std::max(RingSpan(), netLayerIndex.load()) >= limit - parityRoom) return RefuseFullRing();

  const int G = NetLayerInterleaveBlock();
  const int w = netLayerWriteIndex;
  NetLayerSlot& slot = *netLayerBuffer[w];
  const KL_RTP header{SEQ_NO, static_cast<uint8_t>(STREAM_ID & 0xFF), static_cast<uint8_t>(type),
                      static_cast<uint32_t>(timeStamp)};
  last_time_stamp = static_cast<uint32_t>(timeStamp);
  if (netLayerIndex < G) {
    NetBufferDelay = 0;
  } else {
    const int32_t delta = static_cast<int32_t>(static_cast<uint32_t>(timeStamp) -
                                               netLayerBuffer[netLayerReadIndex]->timeStamp);
    NetBufferDelay = delta < 0 ? -delta : delta;
  }
  memcpy(slot.bytes + KL_RTP_SIZE, payload, static_cast<size_t>(len));
  PutLE_KL_RTP(&header, slot.bytes);
  slot.resendQueued = false;
  slot.sequence = SEQ_NO;
  slot.timeStamp = static_cast<uint32_t>(timeStamp);
  slot.length = static_cast<uint32_t>(len + KL_RTP_SIZE);

  int result = 0;
  const NetLayerSlot* last = &slot;
  if (type != FEC_TYPE_ERASURE && type != FEC_TYPE_XOR) {
    if (FEC_Distance == 1) {
      // Duplication: the packet goes out twice, from two slots.
      AdvanceWrite(len);
      NetLayerSlot& copy = *netLayerBuffer[netLayerWriteIndex];
      copy.resendQueued = false;
      copy.sequence = slot.sequence;
      copy.timeStamp = slot.timeStamp;
      copy.length = slot.length;
      memcpy(copy.bytes, slot.bytes, slot.length);
      last = &copy;
    } else {
      result = FEC_P_apply(slot.bytes, slot.length, SEQ_NO);
    }
  }
  if (FILE* file = g_encoder ? g_encoder->RecordFile() : nullptr) RecordPacket(file, *last);
  g_lastSeq = SEQ_NO;
  g_lastSlot = netLayerWriteIndex;
  g_lastStride = last == &slot ? 1 : 2;
  if (g_storedSeqs < 0xFFFF) g_storedSeqs++;
  SEQ_NO = static_cast<uint16_t>(SEQ_NO + 1);
  TIME_STAMP = static_cast<uint32_t>(timeStamp);
  AdvanceWrite(len);
  if (netLayerIndex >= G && PacketReadyEvent) SetEvent(PacketReadyEvent);
  *stored = true;
  return result;
}

// The ring slot an entry was copied from no longer has a copy waiting.
void EntryLeftLocked(const NetSendQueue::Entry& entry) {
  if (entry.slot < 0 || !netLayerBuffer_block) return;
  NetLayerSlot& slot = *netLayerBuffer[entry.slot];
  if (slot.sequence == entry.sequence) slot.resendQueued = false;
}

void QueueAddLocked(const unsigned char* bytes, int len, int fromSlot, uint16_t sequence) {
  NetSendQueue& q = *NetSend_queue;
  if (q.count == q.capacity) {
    // The oldest is pushed out below; its slot's mark goes with it.
    EntryLeftLocked(q.entries[q.head]);
    FeedbackCounters.pushedOut.fetch_add(1, std::memory_order_relaxed);
  }
  NetSendQueue::Entry& entry = q.entries[q.write];
  memcpy(entry.bytes, bytes, static_cast<size_t>(len));
  entry.length = len;
  entry.next = -1;
  entry.slot = fromSlot;
  entry.sequence = sequence;
  if (q.tail >= 0) {
    q.entries[q.tail].next = q.write;
  } else {
    q.head = q.write;
  }
  q.tail = q.write;
  if (q.count == q.capacity) {
    q.head = q.entries[q.head].next;  // the oldest is pushed out
  } else {
    q.count++;
  }
  q.write = (q.write + 1) % NET_SEND_QUEUE_SLOTS;
  // A send thread idle for want of a whole interleave block waits on the
  // event alone: without the signal the entry would wait for the next
  // block (none at all while encoding pauses) and turn stale meanwhile.
  if (PacketReadyEvent) SetEvent(PacketReadyEvent);
}

// The slot holding the packet numbered seq, found from where the newest
// packet went; -1 when the ring no longer (or never) held it. Called with
// cs held.
int FindSlotLocked(uint16_t seq) {
  if (!netLayerBuffer_block || g_storedSeqs == 0) return -1;
  const int back = static_cast<uint16_t>(g_lastSeq - seq);
  if (back >= g_storedSeqs) return -1;
  // The newest store overwrote the slot that is one lap behind it.
  if ((back + 1) * g_lastStride > NET_LAYER_SLOTS - 1) return -1;
  const int index = ((g_lastSlot - back * g_lastStride) % NET_LAYER_SLOTS + NET_LAYER_SLOTS) % NET_LAYER_SLOTS;
  return netLayerBuffer[index]->sequence == seq ? index : -1;
}

// The numbers of a request, first .. first + count - 1, that the ring
// still holds: at most two runs (offset into the request, length), found
// at once from the span of numbers the ring keeps. Called with cs held.
int RunsInRingLocked(uint16_t first, int count, int offsets[2], int lengths[2]) {
  if (!netLayerBuffer_block || g_storedSeqs == 0 || count <= 0) return 0;
  const int kept = std::min(g_storedSeqs, (NET_LAYER_SLOTS - 1) / g_lastStride);
  const uint16_t oldest = static_cast<uint16_t>(g_lastSeq - (kept - 1));
  int runs = 0;
  // The request starts among the kept numbers ...
  const int into = static_cast<uint16_t>(first - oldest);
  if (into < kept) {
    offsets[runs] = 0;
    lengths[runs] = std::min(count, kept - into);
    runs++;
  }
  // ... or the kept numbers start inside the request (both when it wraps).
  const int ahead = static_cast<uint16_t>(oldest - first);
  if (ahead > 0 && ahead < count) {
    offsets[runs] = ahead;
    lengths[runs] = std::min(count - ahead, kept);
    runs++;
  }
  return runs;
}

// Whether a packet stamped timeStamp has fallen behind the newest one by
// more than the stream's latency. Called with cs held.
bool TooOldLocked(uint32_t timeStamp) {
  return static_cast<int32_t>(TIME_STAMP - timeStamp) > g_resendLatencyMs;
}

}  // namespace

void Net_Layer_Connect(CNetLayerEncoder* encoder, CNetPaths* paths, CNetSendThread* sendThread) {
  g_encoder = encoder;
  g_paths = paths;
  g_sendThread = sendThread;
}

CNetLayerEncoder* NetLayerEncoder() { return g_encoder; }
CNetPaths* NetLayerPaths() { return g_paths; }

int NetLayerInterleaveBlock() { return ShuffleMaxIndex ? ShuffleMaxIndex * (FEC_Distance + FEC_Packets) : 1; }

int NetLayerShuffleLimit(int distance, int packets) {
  const int parity = std::max(packets, 0);
  const long long group = static_cast<long long>(std::max(distance, 0)) + parity;
  if (group == 0) return NET_MAX_SHUFFLE;
  // Two blocks fit in the slots that the store's full-ring check leaves
  // to data: one slot stays free (two with duplication) and a group's
  // parity keeps its room.
  const long long twoBlocks = NET_LAYER_SLOTS - 2 - static_cast<long long>(parity);
  return static_cast<int>(std::clamp(twoBlocks / 2 / group, 0LL, static_cast<long long>(NET_MAX_SHUFFLE)));
}

// ASI and T1/E1 cards exist only on the Windows build: says so and answers
// true for those types.
static bool ReportWindowsOnlyTransport(int type) {
  if (type == TRANSPORT_ASI) {
    PrintLogEcho("ASI is supported on WIN32 only!\n");
    return true;
  }
  if (type == TRANSPORT_T1E1) {
    PrintLogEcho("T1/E1 is supported on WIN32 only!\n");
    return true;
  }
  return false;
}

namespace {

// One opening or closing at a time. The restart thread opens the layer
// while the web panel's thread (a recording started), the main thread (a
// stop) or the negotiation may close it: a close that ran in the middle of
// an opening found the type set but no ring yet, marked the layer closed,
// and the opening then went on to allocate its ring (33 MB) and start its
// send thread under that mark. No later close saw them: each such overlap
// kept a ring and a send thread for the rest of the run (a third of a
// megabyte a recording started over the same file, where the slower
// replacing of the file made the overlap likely).
std::mutex g_openClose;

int CloseLocked();
int InitLocked(int type, NetLayerTarget* target);

}  // namespace

int Net_Layer_Init(int type, NetLayerTarget* target) {
  std::lock_guard<std::mutex> one(g_openClose);
  // An opening over an open layer closes it first: its ring and send
  // thread are not left behind.
  if (TransportType.load() != TRANSPORT_NONE || netLayerBuffer_block) CloseLocked();
  return InitLocked(type, target);
}

int Net_Layer_Close() {
  // No caller holds cs: the close waits for the send thread, which takes it.
  std::lock_guard<std::mutex> one(g_openClose);
  return CloseLocked();
}

namespace {

int InitLocked(int type, NetLayerTarget* target) {
  EnableIPMonitor = TransportSettings.GetInt("Enable IP Monitor");
  EnsureLock();

  STREAM_ID = static_cast<uint16_t>(STREAM_ID ^ 1);
  META_DATA_WAS_SENT = 0;
  PrintLogEcho("Net_Layer_Init. Stream ID=0x%X \n", STREAM_ID & 0xFF);
  {
    CriticalSectionLock hold(&cs);
    decoder_MIN_JITTER1 = 0;
    decoder_MIN_JITTER2 = 0;
    g_fullRingReported = false;
    g_storedSeqs = 0;
  }
  NetLayerRefusedPackets = 0;
  g_openedSending = g_encoder && g_encoder->NetworkSendEnabled();
  TransportType = type;

  if (!PacketReadyEvent) PacketReadyEvent = CreateEventHandle(nullptr, 0, 0, nullptr);
  ResetEvent(PacketReadyEvent);

  if (ReportWindowsOnlyTransport(type)) return 0;
  if (type != TRANSPORT_IP) {
    PrintLogEcho("Net_Layer_Init: transport type %d is not supported\n", type);
    return 0;
  }
  if (!g_encoder || !g_paths || !g_sendThread || !target) {
    PrintLogEcho("Net_Layer_Init: the network services are not installed\n");
    return 0;
  }

  UseMPUDP = TransportSettings.GetInt("UseMPUDP");
  if (UseMPUDP && !g_paths->MultiPathAvailable()) {
    // Until this build has a multi-path transport the stream goes out on
    // the single path rather than not at all.
    PrintLogEcho("UseMPUDP=%d: the multi-path transport is not available, the single path is used\n", UseMPUDP);
    UseMPUDP = 0;
  }
  EnableSmartStuffing = TransportSettings.GetInt("EnableSmartStuffing");
  if (UseMPUDP) {
    JITTER_RTT_X = TransportValueWithin("JITTER_RTT_X", TransportSettings.GetInt("JITTER_RTT_X"), 0, kJitterRttXMax);
    JITTER2_PERCENT =
        TransportValueWithin("JITTER2_PERCENT", TransportSettings.GetInt("JITTER2_PERCENT"), 0, kJitter2PercentMax);
    if (TransportSettings.GetInt("ManualTOVR") == 0) {
      if (JITTER_RTT_X < 3) JITTER_RTT_X = 3;
      if (JITTER2_PERCENT < 200) JITTER2_PERCENT = 200;
    }
    if (!g_paths->OpenMultiPath(*target)) return 0;
    PacketOverhead = 41;
  } else {
    JITTER_RTT_X = 0;
    JITTER2_PERCENT = 0;
    if (!g_paths->OpenSinglePath(*target)) return 0;
    PacketOverhead = 28;
  }

  {
    // A menu may change the FEC setting meanwhile: the opening's fix-up of
    // the parity count takes the same lock.
    CriticalSectionLock hold(&cs);
    FEC_Transport_Init();
    ShuffleState = 0;
    ShuffleIndex = 0;
  }

  NetLayerSlot* block = static_cast<NetLayerSlot*>(malloc(sizeof(NetLayerSlot) * NET_LAYER_SLOTS));
  if (!block) {
    PrintLogEcho("NetLayerBuffer_block allocation error %s %d\n", __FILE__, __LINE__);
    return 0;
  }
  for (int i = 0; i < NET_LAYER_SLOTS; i++) {
    block[i].sequence = 0;
    block[i].sentLength = 0;
    block[i].length = 0;
    block[i].timeStamp = 0;
    block[i].resendQueued = false;
  }
  {
    CriticalSectionLock hold(&cs);
    netLayerBuffer_block = block;
    for (int i = 0; i < NET_LAYER_SLOTS; i++) netLayerBuffer[i] = &block[i];
    PacketOverhead += KL_RTP_SIZE;
    netLayerIndex = 0;
    netLayerWriteIndex = 0;
    netLayerReadIndex = 0;
    last_time_stamp = 0;
    NetworkBytesInBuffer = 0;
    NetBufferDelay = 0;
  }

  // The pacing window, the cipher and the packet size it leaves are set
  // before the send thread starts: during a bitrate negotiation it stuffs
  // from its first pass and reads all of them.
  StreamDescription description;
  g_encoder->DescribeStream(&description);
  const int T = description.bitrateTarget;
  const int P = description.bitrateSimPercent;
  // Resends are worth sending while the decoder still waits for them.
  const float latency = g_encoder->GetBufferSize();
  {
    CriticalSectionLock hold(&cs);
    g_resendLatencyMs = latency > 0.1f ? static_cast<int>(latency * 1000) : 100;
  }
  const int minimum = T > 32000 ? 64000 : 32000;
  const int scaled = ((T * P) / 100 * 128) / 15;
  shapingWindowSize = scaled > minimum ? scaled : minimum;
  shapingBytesInBuf = shapingWindowSize;

  if (!CRYPT_Init(nullptr)) {
    // Without its cipher context the selected mode could send nothing.
    PrintLogEcho("Net_Layer_Init: stream encryption could not be prepared\n");
    return 0;
  }
  if (CRYPT_IsEnabled()) {
    int size = g_encoder->PacketSize() - CRYPT_GetOverhead();
    const int blockSize = CRYPT_GetBlockSize(CRYPT_GetMode());
    size = size - (blockSize > 0 ? size % blockSize : 0) - 1;
    g_encoder->SetPacketSize(size);
  }

  if (!g_sendThread->Running()) {
    TerminateSendThread = 0;
    if (!g_sendThread->Start()) {
      PrintLogEcho("Net_Layer_Init: the packet send thread could not be started\n");
      return 0;
    }
  }

  if (EnableIPMonitor) {
    if (!g_paths->OpenMonitor()) {
      PrintLogEcho("Net_Layer_Init: the IP monitor socket could not be opened\n");
      return 0;
    }
    g_monitorOpen = true;
  }
  return 1;
}

// Several threads close the layer (the stop command's timer, the encoder
// restart, the bitrate negotiation, a recording started): one that follows
// another finds the layer closed. Nothing the close waits for opens or
// closes the layer itself.
int CloseLocked() {
  TerminateSendThread = 1;
  const int type = TransportType.load();
  if (type == TRANSPORT_NONE) return 1;
  while (g_sendThread && g_sendThread->Running()) {
    TerminateSendThread = 1;
    if (PacketReadyEvent) SetEvent(PacketReadyEvent);
    SignalSystemTick();
    if (g_paths) g_paths->WakeMultiPath();
    Sleep(1);
  }
  if (ReportWindowsOnlyTransport(type)) return 0;
  if (g_paths) g_paths->ClosePaths();
  TransportType = TRANSPORT_NONE;
  g_openedSending = false;
  if (g_sendThread) g_sendThread->Close();
  NetworkBytesInBuffer = 0;
  NetLayerSlot* block = nullptr;
  {
    CriticalSectionLock hold(&cs);
    block = netLayerBuffer_block;
    netLayerBuffer_block = nullptr;
    for (NetLayerSlot*& slot : netLayerBuffer) slot = nullptr;
    netLayerIndex = 0;
  }
  free(block);
  if (g_monitorOpen.exchange(false) && g_paths) g_paths->CloseMonitor();
  EnableIPMonitor = 0;
  return 1;
}

}  // namespace

bool NetLayerSends() { return g_openedSending.load() && g_encoder && g_encoder->NetworkSendEnabled(); }

int NetLayerTakesPackets() {
  if (TransportType.load() == TRANSPORT_NONE || !g_encoder) return 0;
  return g_encoder->NetworkSendEnabled() || g_encoder->RecordFile() || g_encoder->EncodingEnabled() ? 1 : 0;
}

int SendPacket(void* payload, int len, int type, int timeStamp) {
  if (!NetLayerTakesPackets()) return 0;
  if (META_DATA_WAS_SENT.load() == 0) SendBufferSize();
  bool stored = false;
  {
    CriticalSectionLock hold(&cs);
    if (StoreLocked(payload, len, type, timeStamp, &stored)) FEC_P_SendParity(g_ringSink, timeStamp);
  }
  SignalSystemTick();
  return stored ? 1 : 0;
}

int AddPacket2SendBuffer(void* payload, int len, int type, int timeStamp) {
  bool stored = false;
  return StoreLocked(payload, len, type, timeStamp, &stored);
}

int ReSendPacket(unsigned short seq) {
  if (TransportType.load() == TRANSPORT_NONE || !NetLayerSends()) return 0;
  DecoderFeedbackCounters& count = FeedbackCounters;
  CriticalSectionLock hold(&cs);
  const int index = FindSlotLocked(seq);
  if (index < 0) {
    count.outsideRing.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  NetLayerSlot& slot = *netLayerBuffer[index];
  if (slot.length != 0) {
    count.notSentYet.fetch_add(1, std::memory_order_relaxed);
    return 1;  // not taken yet: it leaves anyway
  }
  if (slot.resendQueued) {
    count.alreadyQueued.fetch_add(1, std::memory_order_relaxed);
    return 1;
  }
  if (TooOldLocked(slot.timeStamp)) {
    count.tooOld.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  if (!NetSend_queue || slot.sentLength == 0) return 0;
  QueueAddLocked(slot.bytes, static_cast<int>(slot.sentLength), index, slot.sequence);
  slot.resendQueued = true;
  count.queued.fetch_add(1, std::memory_order_relaxed);
  return 1;
}

void SendIPMonotor(unsigned char* data, int len) {
  if (!EnableIPMonitor || !g_monitorOpen.load() || !data || len <= 0) return;
  if (data[0] == PT_RESEND_REQUEST) {
    if (len < RESEND_REQUEST_SIZE) {
      FeedbackCounters.shortRequests.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    const int first = GetLE_WORD(data + 1);
    const int count = GetLE_WORD(data + 3);
    const int id = GetLE_WORD(data + 5);
    {
      // The status text shows the latest request; the log gets the
      // counters once a second (ReportDecoderFeedback).
      CriticalSectionLock hold(&cs);
      g_resendTotal += count;
      snprintf(EncoderInfoString, sizeof EncoderInfoString, "Seq~%7d len~%3d id~%7d TOTAl~%5lld!!!", first, count,
               id, static_cast<long long>(g_resendTotal));
    }
    FeedbackCounters.requests.fetch_add(1, std::memory_order_relaxed);
    FeedbackCounters.asked.fetch_add(count, std::memory_order_relaxed);
    // Numbers the ring no longer (or never) held are refused at once, all
    // together; only those it holds are looked up, one by one.
    int offsets[2], lengths[2], runs;
    {
      CriticalSectionLock hold(&cs);
      runs = RunsInRingLocked(static_cast<uint16_t>(first), count, offsets, lengths);
    }
    int held = 0;
    for (int r = 0; r < runs; r++) held += lengths[r];
    FeedbackCounters.outsideRing.fetch_add(count - held, std::memory_order_relaxed);
    for (int r = 0; r < runs; r++)
      for (int i = 0; i < lengths[r]; i++) ReSendPacket(static_cast<unsigned short>(first + offsets[r] + i));
    return;
  }
  while (g_monitorOpen.load()) {
    const int sent = g_paths->SendToMonitor(data, len);
    if (sent == len || sent < 0) break;
  }
}

void NetSend_queue_init() {
  NetSendQueue* fresh = new NetSendQueue;
  fresh->head = -1;
  fresh->tail = -1;
  fresh->write = 0;
  fresh->count = 0;
  fresh->capacity = NET_SEND_QUEUE_CAPACITY;
  NetSendQueue* old = nullptr;
  {
    EnsureLock();
    CriticalSectionLock hold(&cs);
    old = NetSend_queue;
    NetSend_queue = fresh;
  }
  delete old;
}

void NetSend_queue_add(unsigned char* packet, unsigned int /*aux*/, int len) {
  // The send thread takes an entry into a buffer of one ring slot: a
  // longer packet than the ring holds would run past it.
  if (!packet || len < 1 || len > NET_MAX_PACKET) {
    PrintLogEcho("NetSend_queue_add: packet of %d bytes dropped\n", len);
    return;
  }
  EnsureLock();
  CriticalSectionLock hold(&cs);
  if (NetSend_queue) QueueAddLocked(packet, len, -1, 0);
}

int SendRestart2Decoder() {
  unsigned char request = 1;  // the value carries no meaning
  uint32_t stamp;
  {
    EnsureLock();
    CriticalSectionLock hold(&cs);
    stamp = TIME_STAMP;
  }
  SendPacket(&request, 1, PT_RESTART, static_cast<int>(stamp));
  return 1;
}

std::string EncoderInfoText() {
  EnsureLock();
  CriticalSectionLock hold(&cs);
  return std::string(EncoderInfoString);
}

void NetLayerSetDecoderReserves(int first, int second) {
  EnsureLock();
  CriticalSectionLock hold(&cs);
  decoder_MIN_JITTER1 = first;
  decoder_MIN_JITTER2 = second;
}

void NetLayerStoreBarrier() {
  EnsureLock();
  CriticalSectionLock hold(&cs);
}

void NetLayerSetFec(int mode, int packets, int distance, int shuffle) {
  EnsureLock();
  CriticalSectionLock hold(&cs);
  const bool groupChanges = mode != FEC_P_Enable || packets != FEC_Packets || distance != FEC_Distance;
  const bool blockChanges = packets != FEC_Packets || distance != FEC_Distance || shuffle != ShuffleMaxIndex;
  // The open group's blocks (or XOR sum), start and count belong to the old
  // setting: under the new one they would give parity over stale blocks, or
  // none the decoder could use. The group is closed with its own parity,
  // which names its first packet and its count, so the decoder can still
  // restore its packets; with the ring closed there is nothing to protect.
  if (groupChanges && FEC_Count > 0) {
    if (netLayerBuffer_block && TransportType.load() != TRANSPORT_NONE) {
      FEC_P_SendParity(g_ringSink, static_cast<int>(TIME_STAMP));
    } else {
      FEC_P_Reset();
    }
  }
  // The interleave walk's place in the block is a group and a row of the
  // old block shape: under another shape the rest of the walk would miss
  // slots of the block for good. It starts over at the block's start (the
  // read index); the slots it already took are empty and skipped.
  if (blockChanges) {
    ShuffleState = 0;
    ShuffleIndex = 0;
  }
  FEC_P_Enable = mode;
  FEC_Packets = packets;
  FEC_Distance = distance;
  ShuffleMaxIndex = shuffle;
}

NetLayerFecSettings NetLayerFec() {
  EnsureLock();
  CriticalSectionLock hold(&cs);
  return {FEC_P_Enable, FEC_Packets, FEC_Distance, ShuffleMaxIndex};
}

int NS_GetFirstTimeStamp() {
  if (codecStatBytesOut.load() == 0 || TransportType.load() == TRANSPORT_NONE) return 0;
  CriticalSectionLock hold(&cs);
  if (!netLayerBuffer_block) return 0;
  return static_cast<int>(GetLE_INT(netLayerBuffer[netLayerReadIndex]->bytes + 4));
}

int NetLayerTakeResend(NetLayerSlot* out, int maxLength) {
  if (TransportType.load() == TRANSPORT_NONE) return 0;
  CriticalSectionLock hold(&cs);
  if (!NetSend_queue) return 0;
  NetSendQueue& q = *NetSend_queue;
  while (q.count > 0) {
    const NetSendQueue::Entry& entry = q.entries[q.head];
    const bool stale = entry.slot >= 0 && entry.length >= KL_RTP_SIZE && TooOldLocked(GetLE_INT(entry.bytes + 4));
    if (!stale && entry.length > maxLength) return 0;
    if (!stale) {
      memcpy(out->bytes, entry.bytes, static_cast<size_t>(entry.length));
      out->length = static_cast<uint32_t>(entry.length);
      // The resent packet waits to be sent from now on: the sender (or the
      // send thread with network sending off) lowers the count when it
      // leaves, as for a ring packet.
      NetworkBytesInBuffer.fetch_add(entry.length, std::memory_order_relaxed);
    } else {
      FeedbackCounters.droppedStale.fetch_add(1, std::memory_order_relaxed);
    }
    EntryLeftLocked(entry);
    if (q.head == q.tail) {
      q.head = q.tail = -1;
    } else {
      q.head = entry.next;
    }
    q.count--;
    if (!stale) return 1;
  }
  return 0;
}

int NetLayerResendsWaiting() {
  if (TransportType.load() == TRANSPORT_NONE) return 0;
  CriticalSectionLock hold(&cs);
  return NetSend_queue ? NetSend_queue->count : 0;
}

void ReportDecoderFeedback() {
  // The totals last reported, under a leaf lock of their own: the receive
  // thread reports, and so may a caller on another thread.
  static std::mutex reportLock;
  static long reported[14] = {};
  const DecoderFeedbackCounters& c = FeedbackCounters;
  long d[14];
  bool any = false;
  {
    std::lock_guard<std::mutex> hold(reportLock);
    const long now[14] = {c.requests.load(),   c.asked.load(),         c.queued.load(),    c.alreadyQueued.load(),
                          c.notSentYet.load(), c.outsideRing.load(),   c.tooOld.load(),    c.droppedStale.load(),
                          c.pushedOut.load(),  c.shortRequests.load(), c.truncated.load(), c.strangers.load(),
                          c.countsCut.load(),  c.overRate.load()};
    for (int i = 0; i < 14; i++) {
      d[i] = now[i] - reported[i];
      reported[i] = now[i];
      any = any || d[i] != 0;
    }
  }
  if (!any) return;
  PrintLogEcho("Decoder feedback: %ld resend requests for %ld packets: %ld queued, %ld already queued, %ld not sent "
               "yet, %ld not in the ring, %ld too old, %ld dropped too old from the queue, %ld pushed out of it; "
               "dropped: %ld short requests, %ld truncated, %ld from other addresses, %ld counts cut, %ld above "
               "the rate limit\n",
               d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[12], d[13]);
}

int NetLayerTakeSlot(int h, NetLayerSlot* out) {
  if (TransportType.load() == TRANSPORT_NONE || h < 0 || h >= NET_LAYER_SLOTS) return 0;
  CriticalSectionLock hold(&cs);
  if (!netLayerBuffer_block || netLayerIndex == 0) return 0;
  NetLayerSlot& slot = *netLayerBuffer[h];
  if (slot.length == 0) return 0;
  memcpy(out->bytes, slot.bytes, slot.length);
  out->length = slot.length;
  out->sequence = slot.sequence;
  out->timeStamp = slot.timeStamp;
  slot.sentLength = slot.length;
  slot.length = 0;
  netLayerIndex--;
  // Without interleaving the packets leave in ring order: the slot taken
  // at the read index frees it at once. With interleaving the read index
  // marks the block being sent and moves past it when it is done.
  if (!Interleaving() && h == netLayerReadIndex) netLayerReadIndex = NextSlot(h);
  return 1;
}

void NetLayerPacketDone(int len) {
  if (TransportType.load() == TRANSPORT_NONE) return;
  CriticalSectionLock hold(&cs);
  if (!NetLayerSends()) NetworkBytesInBuffer.fetch_sub(len);
  if (netLayerIndex < NetLayerInterleaveBlock() && PacketReadyEvent) ResetEvent(PacketReadyEvent);
}
