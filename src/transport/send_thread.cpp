// The packet send thread.
#include "transport/send_thread.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/log.h"
#include "base/system_tick.h"
#include "transport/crypto/crypt.h"
#include "transport/fec/fec.h"
#include "transport/kl_rtp.h"
#include "transport/net_layer.h"
#include "transport/transport_kernels.h"

SendPacketRoutine E_Send_Packet = nullptr;
SendPacketsRoutine E_Send_Packets = nullptr;
SendPacketRoutine E_Send_Packets_Pair = nullptr;
std::atomic<int> EnableStuffing{0};
std::atomic<int> EnablePacketShaping{1};
std::atomic<double> codecStatBytes{0};
std::atomic<int> codecStatStartTime{0};
std::atomic<float> codecStatBitrate{0};

namespace {

// The state the thread keeps across openings (its own).
struct SendThreadState {
  // r: failed pacing tests, of which every second waits a tick. Unsigned,
  // so that it wraps (to an even count, keeping the alternation) when the
  // stream sits at the pacing limit for days.
  unsigned failedPacing = 0;
  int measured = 0;      // n: packets in the current measurement
  double measuredBytes = 0;  // A
  int32_t measureStart = 0;  // t0
  uint32_t statusClock = 0;
  double resendBytes = 0;    // the resend bucket
  double resendLast = 0;     // when it last drained
};
SendThreadState g_state;

// The share of the pacing window and of the bitrate that resends may
// take: requests from the decoder's address (UDP, so anyone can forge
// them) can never starve the live stream, new packets keep the rest.
constexpr double RESEND_SHARE = 1.0 / 20;

// The longest resend the share allows now (packet bytes), 0 when none.
int ResendAllowance(CNetLayerEncoder* encoder) {
  SendThreadState& s = g_state;
  StreamDescription description;
  encoder->DescribeStream(&description);
  const double rate = (description.bitrateSimPercent * description.bitrateTarget) / 100 * 1024 * 0.125;
  const double now = GetExactTimeSeconds();
  const double elapsed = now - s.resendLast > 0 ? now - s.resendLast : 0;
  s.resendBytes -= RESEND_SHARE * rate * elapsed;
  if (s.resendBytes < 0) s.resendBytes = 0;
  s.resendLast = now;
  // Room for at least one packet of any length, or a long one never fits.
  double capacity = RESEND_SHARE * shapingWindowSize;
  const double onePacket = NET_MAX_PACKET + PacketOverhead;
  if (capacity < onePacket) capacity = onePacket;
  const double room = capacity - s.resendBytes - (PacketOverhead - KL_RTP_SIZE);
  return room > 0 ? static_cast<int>(room) : 0;
}

int Wrap(int index) { return index % NET_LAYER_SLOTS; }

bool Interleaving() { return ShuffleMaxIndex != 0 && FEC_Distance != 0; }

// The ring slot at the current interleave position. Caller holds cs.
int InterleavePosition() {
  if (!Interleaving()) return netLayerReadIndex;
  return Wrap(netLayerReadIndex + (FEC_Distance + FEC_Packets) * ShuffleState + ShuffleIndex);
}

// Moves the interleave position on by one packet: across the groups of
// the block first, then to the next packet of each group; at the end of
// the block the read index moves past it. Caller holds cs.
void AdvanceInterleave() {
  const int group = FEC_Distance + FEC_Packets;
  if (++ShuffleState < ShuffleMaxIndex) return;
  ShuffleState = 0;
  if (++ShuffleIndex < group) return;
  ShuffleIndex = 0;
  netLayerReadIndex = Wrap(netLayerReadIndex + ShuffleMaxIndex * group);
}

// Replaces the type byte by its encrypted form and encrypts the payload
// in place; the packet's length grows by the cipher's overhead. False when
// the packet cannot be encrypted (it must then not leave at all).
bool EncryptPacket(NetLayerSlot* packet) {
  const unsigned char type = packet->bytes[3];
  if (type > 0xEF || (type >= 0xEC && type <= 0xEF)) return true;
  unsigned char wire = PT_ENCRYPTED_OTHER;
  if (type >= 0x30 && type <= 0x5F) wire = PT_ENCRYPTED_VIDEO;
  else if (type >= 0xA0 && type <= 0xBF) wire = PT_ENCRYPTED_AUDIO;
  const int plain = static_cast<int>(packet->length) - KL_RTP_SIZE;
  // The encrypted payload (tail, padding to a block, trailer) may not
  // outgrow the packet buffer.
  const int room = static_cast<int>(sizeof packet->bytes) - KL_RTP_SIZE;
  if (plain + static_cast<int>(CRYPT_GetOverhead()) + static_cast<int>(CRYPT_GetBlockSize(CRYPT_GetMode())) > room) {
    PrintLogEcho("SendPacketsThread: packet of %d bytes too long to encrypt; dropped\n", plain);
    return false;
  }
  const int n = CRYPT_Encrypt(packet->bytes + KL_RTP_SIZE, packet->bytes + KL_RTP_SIZE,
                              static_cast<unsigned>(plain), &type, 1);
  if (n <= 0) {
    PrintLogEcho("SendPacketsThread: encryption of a packet of type %d failed; dropped\n", type);
    return false;
  }
  packet->bytes[3] = wire;
  packet->length = static_cast<uint32_t>(n + KL_RTP_SIZE);
  CriticalSectionLock hold(&cs);
  NetworkBytesInBuffer.fetch_add(n - plain);
  return true;
}

void Measure(int len) {
  SendThreadState& s = g_state;
  if (s.measured == 0) {
    s.measureStart = GetTime32();
    s.measuredBytes = len + NET_STAT_OVERHEAD;
    s.measured = 1;
    return;
  }
  s.measured++;
  s.measuredBytes += len + NET_STAT_OVERHEAD;
  if (s.measured % 16 != 0) return;
  const int32_t now = GetTime32();
  // Modulo 2^32, so a measurement across the clock's wrap is right too.
  const int32_t elapsed = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(s.measureStart));
  if (elapsed < 301) return;
  const double k = static_cast<int>(s.measuredBytes * 8 / 1024 / (elapsed / 1000.0));
  codecStatBitrate = static_cast<float>((3 * k + codecStatBitrate.load()) / 4);
  s.measuredBytes = 0;
  s.measureStart = now;
  s.measured = 0;
}

void StatusLine(bool networkSend) {
  SendThreadState& s = g_state;
  const uint32_t now = timeGetTime();
  if (s.statusClock == 0) s.statusClock = now;
  if (now - s.statusClock <= 10000) return;
  s.statusClock = now;
  int resend = 0, waiting = 0, delay = 0;
  {
    CriticalSectionLock hold(&cs);
    if (networkSend && TransportType.load() != TRANSPORT_NONE && NetSend_queue) resend = NetSend_queue->count;
    waiting = netLayerIndex;
    delay = NetBufferDelay;
  }
  PrintLogEcho("Buffer status: resendq=%7d mainq=%7d packets BytesInBuffer=%7d NetBufferDelay=%7d\n", resend,
               waiting, NetworkBytesInBuffer.load(), delay);
}

// A one-tick wait of the system layer.
void WaitTick() {
  if (HANDLE tick = __atomic_load_n(&SystemTimerEvent, __ATOMIC_ACQUIRE)) WaitForSingleObject(tick, -1);
  else Sleep(1);
}

// While sends keep failing (the route gone, the link down) the packet is
// offered again after a wait that doubles from one tick up to
// kLongestFailedSendWaitMs, instead of a thousand times a second; the
// first send that goes through ends the back-off. The wait ends early when
// the thread is asked to end. (The path reports the failures, once a
// second.)
constexpr int kLongestFailedSendWaitMs = 200;

struct SendBackOff {
  int waitMs = 0;
  void Failed() {
    waitMs = waitMs == 0 ? 1 : std::min(2 * waitMs, kLongestFailedSendWaitMs);
    const uint32_t until = timeGetTime() + static_cast<uint32_t>(waitMs);
    do {
      WaitTick();
    } while (!TerminateSendThread.load() && static_cast<int32_t>(until - timeGetTime()) > 0);
  }
  void Succeeded() { waitMs = 0; }
};
SendBackOff g_backOff;  // the send thread's own

// Adds ring packets behind the batch's first ones while the ring holds a
// whole interleave block, no resend waits (resends still go before ring
// packets) and each fits the pacing window beside the bytes already
// batched: the packets that one by one would have left in this pass, in
// the same order. Answers the new count.
int GatherBatch(NetLayerSlot* const* slots, int count, bool paced) {
  const double overhead = PacketOverhead - KL_RTP_SIZE;
  double pending = 0;
  for (int i = 0; i < count; i++) pending += slots[i]->length + overhead;
  while (count < SEND_BATCH_MAX && !TerminateSendThread.load()) {
    if (NetLayerResendsWaiting() > 0) break;
    int h;
    {
      CriticalSectionLock hold(&cs);
      const int waiting = netLayerBuffer_block ? netLayerIndex.load() : 0;
      if (waiting < NetLayerInterleaveBlock()) break;
      const int length = static_cast<int>(netLayerBuffer[InterleavePosition()]->length);
      if (paced && length + shapingBytesInBuf + pending + overhead > shapingWindowSize) break;
      h = SendThreadNextSlot();
    }
    // Only this thread takes slots, so slot h still waits.
    if (h < 0 || !NetLayerTakeSlot(h, slots[count])) break;
    pending += slots[count]->length + overhead;
    count++;
  }
  return count;
}

// Counts one packet that left completely.
void CountSent(int len) {
  const double counted = len + PacketOverhead - KL_RTP_SIZE;
  codecStatBytes = codecStatBytes.load() + counted;
  shapingBytesInBuf += counted;
  Measure(len);
}

// Sends the held packets through the batch routine: each encrypted first
// (one that cannot be is dropped as a single packet is), then handed over
// in order; the first packet a call could not send is offered again after
// a tick, as a single packet is, and those behind it wait for it.
void SendBatch(NetLayerSlot* const* slots, int count) {
  void* packets[SEND_BATCH_MAX];
  int lens[SEND_BATCH_MAX];
  int ready = 0;
  for (int i = 0; i < count; i++) {
    if (CRYPT_IsEnabled() && !EncryptPacket(slots[i])) {
      const int len = static_cast<int>(slots[i]->length);
      {
        CriticalSectionLock hold(&cs);
        NetworkBytesInBuffer.fetch_sub(len);
      }
      NetLayerPacketDone(len);
      continue;
    }
    packets[ready] = slots[i]->bytes;
    lens[ready] = static_cast<int>(slots[i]->length);
    ready++;
  }
  int start = 0;
  while (start < ready && !TerminateSendThread.load()) {
    int sent = E_Send_Packets(packets + start, lens + start, ready - start);
    if (sent < 0) sent = 0;
    if (sent > ready - start) sent = ready - start;
    if (codecStatStartTime.load() == 0) codecStatStartTime = GetTime32();
    for (int i = start; i < start + sent; i++) {
      CountSent(lens[i]);
      NetLayerPacketDone(lens[i]);
    }
    start += sent;
    // A failed first packet waits, as one by one: a path that keeps
    // failing is not spun on.
    if (sent == 0) g_backOff.Failed();
    else g_backOff.Succeeded();
  }
  for (int i = start; i < ready; i++) NetLayerPacketDone(lens[i]);
}

}  // namespace

// The slot to send next, or -1. The interleaved search looks at most one
// block (G positions) for a waiting packet; after that, and without
// interleaving, the slots from the read index on are searched in order.
// A slot already sent (length 0) is never chosen. Caller holds cs.
int SendThreadNextSlot() {
  if (netLayerIndex == 0 || !netLayerBuffer_block) return -1;
  // A block is sent interleaved only once it is written whole: walking a
  // block that the write index has not passed yet would move the read
  // index beyond the write index, and the ring would look full.
  const int written = (netLayerWriteIndex - netLayerReadIndex + NET_LAYER_SLOTS) % NET_LAYER_SLOTS;
  if (Interleaving() && written >= NetLayerInterleaveBlock()) {
    const int G = NetLayerInterleaveBlock();
    for (int step = 0; step < G; step++) {
      const int h = InterleavePosition();
      AdvanceInterleave();
      if (netLayerBuffer[h]->length != 0) return h;
    }
    ShuffleState = 0;
    ShuffleIndex = 0;
  }
  for (int step = 0; step < NET_LAYER_SLOTS; step++) {
    if (netLayerBuffer[netLayerReadIndex]->length != 0) return netLayerReadIndex;
    netLayerReadIndex = Wrap(netLayerReadIndex + 1);
  }
  return -1;
}

DWORD SendPacketsThread(void* parameter) {
  auto* owner = static_cast<PacketSendThread*>(parameter);
  NameCurrentThread("klv-send");
  PrintLogEcho("SendPacketsThread encoding thread started.\n");
  double last = GetExactTimeSeconds();
  g_state.resendBytes = 0;
  g_state.resendLast = last;
  g_backOff = SendBackOff{};
  std::unique_ptr<NetLayerSlot> packet(new NetLayerSlot());
  // The batch: the held packet, then the ring packets gathered behind it.
  std::unique_ptr<NetLayerSlot[]> more(new NetLayerSlot[SEND_BATCH_MAX - 1]);
  NetLayerSlot* batch[SEND_BATCH_MAX];
  batch[0] = packet.get();
  for (int i = 1; i < SEND_BATCH_MAX; i++) batch[i] = &more[i - 1];
  bool held = false;

  while (!TerminateSendThread.load()) {
    CNetLayerEncoder* encoder = NetLayerEncoder();
    if (!encoder) break;
    if (!held) packet->length = 0;

    const uint32_t meta = META_DATA_WAS_SENT.load();
    if (meta != 0 && timeGetTime() - meta > 10000) SendBufferSize();

    // The next packet: a resend first, else the ring's next one.
    int paceLength = 0;
    bool stamped = false;
    if (!held && NetLayerResendsWaiting() > 0) {
      const int allowance = ResendAllowance(encoder);
      if (allowance > 0 && NetLayerTakeResend(packet.get(), allowance)) {
        held = true;
        g_state.resendBytes += packet->length + PacketOverhead - KL_RTP_SIZE;
      }
    }
    if (held) {
      paceLength = static_cast<int>(packet->length);
    } else {
      int waiting = 0;
      int G = 1;
      {
        // The FEC front end rewrites the group sizes under the lock.
        CriticalSectionLock hold(&cs);
        G = NetLayerInterleaveBlock();
        waiting = netLayerBuffer_block ? netLayerIndex.load() : 0;
        if (waiting >= G) paceLength = static_cast<int>(netLayerBuffer[InterleavePosition()]->length);
        stamped = last_time_stamp != 0;
      }
      if (waiting < G) {
        StreamDescription description;
        if (EnableStuffing.load() || (UseMPUDP && EnableSmartStuffing)) encoder->DescribeStream(&description);
        // Smart stuffing: while the multi-path engine still holds packets
        // (waiting, in flight or due again) stuffing would only compete
        // with them for the windows, so the thread waits a tick instead;
        // once the engine is empty the paths are kept busy as usual.
        CNetPaths* paths = NetLayerPaths();
        if (UseMPUDP && EnableSmartStuffing && description.abnStatus == 0 && description.bufferSeconds < 0.5f &&
            paths && !paths->MultiPathEmpty()) {
          if (HANDLE tick = __atomic_load_n(&SystemTimerEvent, __ATOMIC_ACQUIRE)) WaitForSingleObject(tick, 1);
          else Sleep(1);
        } else if (EnableStuffing.load()) {
          if (description.abnStatus != 0 || META_DATA_WAS_SENT.load() != 0) {
            unsigned char stuffing[META_BUFFER_SIZE];
            int size = 0;
            uint32_t stamp = 0;
            {
              CriticalSectionLock hold(&cs);
              size = encoder->PacketSize();
              if (size > META_BUFFER_SIZE) size = META_BUFFER_SIZE;
              memcpy(stuffing, buffer_packet, sizeof stuffing);
              stamp = TIME_STAMP;
            }
            // A layer that stores nothing (network sending, recording and
            // encoding all off) or a packet size of 0 leaves the ring dry:
            // a tick's wait instead of spinning on it.
            if (size <= 0 || !SendPacket(stuffing, size, PT_METADATA, static_cast<int>(stamp))) WaitTick();
          } else {
            // Nothing to stuff with yet: wait a tick instead of spinning.
            WaitTick();
          }
        } else if (NetLayerResendsWaiting() > 0) {
          // Resends beyond the share wait for it to free up: a tick.
          WaitTick();
        } else {
          // Queueing a resend sets the event, and NetLayerPacketDone clears
          // it only before the checks above: one queued since still wakes.
          WaitForSingleObject(PacketReadyEvent, -1);
        }
        continue;
      }
    }

    const bool networkSend = NetLayerSends();
    StatusLine(networkSend);

    // Pacing: the bucket fills with every packet sent and drains at the
    // target bitrate; a packet waits while it would overflow the window.
    // It drains before every decision, not only before one that would
    // overflow: drained later, it would also drain for the time before
    // packets it took in meanwhile were sent, and after a pause (the ring
    // empty, the stream not started yet) let a second window through at
    // once.
    if (TransportType.load() == TRANSPORT_IP || !networkSend) {
      if (stamped) encoder->GetBufferSize();
      const double overhead = PacketOverhead - KL_RTP_SIZE;
      if (EnablePacketShaping.load() || !networkSend) {
        const double now = GetExactTimeSeconds();
        StreamDescription description;
        encoder->DescribeStream(&description);
        const int R = (description.bitrateSimPercent * description.bitrateTarget) / 100;
        const double elapsed = now - last > 0 ? now - last : 0;
        shapingBytesInBuf -= R * 1024 * 0.125 * elapsed;
        if (shapingBytesInBuf < 0) shapingBytesInBuf = 0;
        last = now;
        if (paceLength + shapingBytesInBuf + overhead > shapingWindowSize) {
          if (g_state.failedPacing++ & 1u) WaitTick();
          continue;
        }
      }
    }

    if (!held && !TerminateSendThread.load()) {
      int h;
      {
        CriticalSectionLock hold(&cs);
        h = SendThreadNextSlot();
      }
      // Only this thread takes slots, so slot h still waits.
      if (h >= 0 && NetLayerTakeSlot(h, packet.get())) held = true;
    }

    // With a batch routine, the packets that fit the pacing window leave
    // in one call.
    if (held && E_Send_Packets && E_Send_Packet && E_Send_Packets_Pair == E_Send_Packet && NetLayerSends()) {
      const bool paced = TransportType.load() == TRANSPORT_IP && EnablePacketShaping.load();
      SendBatch(batch, GatherBatch(batch, 1, paced));
      held = false;
      continue;
    }

    int len = 0;
    if (held) {
      bool done = false;
      while (!done && !TerminateSendThread.load()) {
        int sent;
        if (NetLayerSends()) {
          if (CRYPT_IsEnabled() && !EncryptPacket(packet.get())) {
            CriticalSectionLock hold(&cs);
            NetworkBytesInBuffer.fetch_sub(static_cast<int>(packet->length));
            break;
          }
          sent = E_Send_Packet ? E_Send_Packet(packet->bytes, static_cast<int>(packet->length)) : -1;
        } else {
          sent = static_cast<int>(packet->length);
        }
        if (codecStatStartTime.load() == 0) codecStatStartTime = GetTime32();
        if (sent == static_cast<int>(packet->length)) {
          CountSent(sent);
          g_backOff.Succeeded();
          done = true;
        } else {
          // The same bytes again after a wait: a path that keeps failing
          // (the route gone, a dropped TCP connection being reopened) is
          // not spun on.
          g_backOff.Failed();
        }
      }
      len = static_cast<int>(packet->length);
      held = false;
    }
    NetLayerPacketDone(len);
  }

  owner->running_ = false;
  PrintLogEcho("SendPacketsThread encoding thread exit.\n");
  return 0;
}

void InstallSendRoutines(SendPacketRoutine one, SendPacketsRoutine batch) {
  E_Send_Packet = one;
  E_Send_Packets = batch;
  E_Send_Packets_Pair = batch ? one : nullptr;
}

bool PacketSendThread::Start() {
  Close();
  // The tick the thread waits on exists before the thread (and before any
  // caller of SendPacket reads it).
  StartSystemTimer();
  // The thread encrypts and protects with the installed kernels; a process
  // that sends without coding has installed none yet.
  TransportInitKernels();
  running_ = true;
  ThreadId id;
  HANDLE h = CreateThread(nullptr, 0, SendPacketsThread, this, 0, &id);
  handle_.store(h);
  if (!h) running_ = false;
  return h != nullptr;
}

void PacketSendThread::Close() {
  // A handle closed twice ends the process: the closer that takes it
  // closes it, any other finds none.
  if (HANDLE h = handle_.exchange(nullptr)) CloseHandle(h);
}
