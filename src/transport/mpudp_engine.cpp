/*
 * Carries each accepted payload in a pooled buffer from the ready table to the in-flight table,
 * and returns the buffer when the packet is acknowledged or the engine stops. The retransmit table
 * holds only second references to in-flight buffers, so nothing is freed from it. The send thread
 * serves both waiting tables through the scheduler, and the reject thread queues timed-out packets
 * again. Under the engine mutex, c2 wakes the send thread, c3 the reject thread and c4 a blocked
 * producer. Init comes first, then the rate cap and feedback mode, which it resets, then Start.
 */
#include "transport/mpudp_engine.h"

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/little_endian.h"

int getMPUDPHeaderSize(const void* packet) {
  if (!packet) return MPUDP_HEADER_SIZE;
  return static_cast<const unsigned char*>(packet)[3] == MPUDP_MARK_LONG ? MPUDP_HEADER_SIZE
                                                                         : MPUDP_SHORT_HEADER_SIZE;
}

unsigned int timeGetTime_unix() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<unsigned int>(tv.tv_sec) * 1000u + static_cast<unsigned int>(tv.tv_usec / 1000);
}

double GetExactTimeSeconds_1() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec / 1000) / 1000.0;
}

// Cuts one block of 1000 x 3000 bytes into the packet buffers. A non-null freeList slot is a
// buffer at rest; a null slot means that one buffer is out in the ready or in-flight table.
MPUDP_MACHINE::MPUDP_MACHINE() {
  std::memset(metadata, 0, sizeof metadata);
  std::memset(staging, 0, sizeof staging);
  bufferBlock = new unsigned char[static_cast<size_t>(MPUDP_TABLE_SIZE) * MPUDP_BUFFER_SIZE];
  for (int i = 0; i < MPUDP_TABLE_SIZE; i++) freeList[i] = bufferBlock + static_cast<size_t>(i) * MPUDP_BUFFER_SIZE;
}

MPUDP_MACHINE::~MPUDP_MACHINE() {
  std::printf("Stopping MPUDP_MACHINE..\n");
  Stop();
  delete[] bufferBlock;
  std::printf("STOPPED! MPUDP_MACHINE..\n");
}

// The default observers do nothing; the 0 from CheckZUNLPackInDB lets SendPacketES go on and queue
// the packet. PacketProcessed and AddZUNLPackToDB are called with the engine mutex held, so an
// override must not call a method that takes it.
void MPUDP_MACHINE::PacketProcessed(int, int, int, int) {}
int MPUDP_MACHINE::CheckZUNLPackInDB(const void*, int) { return 0; }
void MPUDP_MACHINE::AddZUNLPackToDB(const void*, int) {}
int MPUDP_MACHINE::IncreasePriority(int) { return 0; }

// Stops a running engine before changing the destination. The filters, time-outs and window values
// survive, but the rate cap and the feedback mode go back to 0 and have to be set after this call.
int MPUDP_MACHINE::Init(uint32_t address, int port) {
  rateCap = 0;
  Stop();
  std::lock_guard<std::mutex> hold(mutex);
  feedbackMode = 0;
  metadataLength = 0;
  destinationAddress = address;
  destinationPort = port;
  return 0;
}

// Must follow Stop or Init: assigning to a std::thread that is still joinable ends the process,
// and the counts are zeroed here without returning buffers, which Stop has already done.
int MPUDP_MACHINE::Start() {
  {
    std::lock_guard<std::mutex> hold(mutex);
    wakeFlag = 0;
    flowIdCounter = 0;
    interfacesScanned = 0;
    readyCount = retransmitCount = inFlightCount = 0;
    sequence = 0;
    latencyReport = 0;
  }
  // Clearing scanStop also opens the engine to producers, since AddPacket refuses everything while
  // it is set.
  scanStop = 0;
  scanThread = std::thread([this] { threadScanUpdateFlows(); });
  sendStop = 0;
  sendThread = std::thread([this] { threadNetSend(); });
  rejectStop = 0;
  rejectThread = std::thread([this] { threadUpdateRejects(); });
  return 0;
}

// Ends the scan thread first, so that it no longer works on the flow slots while they are emptied
// below. Each flag is set under the mutex, so a worker cannot test it, miss the notification and
// then sleep.
int MPUDP_MACHINE::Stop() {
  {
    std::lock_guard<std::mutex> hold(mutex);
    scanStop = 1;
    c1.notify_all();
  }
  if (scanThread.joinable()) scanThread.join();
  {
    std::lock_guard<std::mutex> hold(mutex);
    sendStop = 1;
    c2.notify_all();
  }
  if (sendThread.joinable()) sendThread.join();
  {
    std::lock_guard<std::mutex> hold(mutex);
    rejectStop = 1;
    c3.notify_all();
  }
  if (rejectThread.joinable()) rejectThread.join();
  for (int i = 0; i < MPUDP_MAX_FLOWS; i++) {
    // The slot is cleared under the mutex, but the flow is stopped and deleted outside it, so that
    // whoever needs the engine mutex meanwhile can still get it.
    MPUDP_flow* f;
    {
      std::lock_guard<std::mutex> hold(mutex);
      f = flows[i];
      flows[i] = nullptr;
    }
    if (!f) continue;
    f->Stop();
    delete f;
  }
  std::lock_guard<std::mutex> hold(mutex);
  // The totals are taken once, before anything is released, so every PacketProcessed call below
  // reports the same three sums.
  const int inFlightBytes = getPacketTableSize(), retransmitBytes = getRejectedTableSize(),
            readyBytes = getReadyTableSize();
  for (int i = 0; i < readyCount; i++) {
    // toFree only hands the pointer back. The bytes stay intact while the mutex is held, so
    // EntryPayload can still read the header mark.
    toFree(ready[i].buffer);
    PacketProcessed(EntryPayload(ready[i].buffer, ready[i].length), inFlightBytes, retransmitBytes, readyBytes);
  }
  // Buffers queued for retransmission are also in this table, so freeing from here covers them;
  // walking the retransmit table too would return them twice.
  for (int i = 0; i < inFlightCount; i++) {
    toFree(packets[i].buffer);
    PacketProcessed(EntryPayload(packets[i].buffer, packets[i].length), inFlightBytes, retransmitBytes, readyBytes);
  }
  readyCount = retransmitCount = inFlightCount = 0;
  // A blocked producer now finds the tables empty, leaves its wait and gets -3 from AddPacket
  // because scanStop is set.
  c4.notify_all();
  std::printf("MPUDP_MACHINE::Stopped!\n");
  return 0;
}

namespace {
// A null prefix clears the slot, a slot outside 0 to 4 is ignored, and a longer prefix is cut to
// 19 characters plus the terminator.
void CopyFilter(char (*set)[MPUDP_FILTER_SIZE], const char* prefix, int slot) {
  if (slot < 0 || slot >= MPUDP_FILTERS) return;
  std::snprintf(set[slot], MPUDP_FILTER_SIZE, "%s", prefix ? prefix : "");
}
}  // namespace

void MPUDP_MACHINE::setFilter(const char* prefix, int slot) {
  std::lock_guard<std::mutex> hold(mutex);
  CopyFilter(includeFilters, prefix, slot);
}
void MPUDP_MACHINE::setExcludeFilter(const char* prefix, int slot) {
  std::lock_guard<std::mutex> hold(mutex);
  CopyFilter(excludeFilters, prefix, slot);
}
void MPUDP_MACHINE::setFeedbackFilter(const char* prefix, int slot) {
  std::lock_guard<std::mutex> hold(mutex);
  CopyFilter(feedbackFilters, prefix, slot);
}

void MPUDP_MACHINE::setSendTimeout(int ms) {
  std::lock_guard<std::mutex> hold(mutex);
  sendTimeout = ms;
  for (MPUDP_flow* f : flows)
    if (f) f->setSendTimeout(ms, 0);
}
void MPUDP_MACHINE::setAckTimeout(int ms) {
  std::lock_guard<std::mutex> hold(mutex);
  ackTimeout = ms;
  for (MPUDP_flow* f : flows)
    if (f) f->setAckTimeout(ms, 0);
}
void MPUDP_MACHINE::setPacketSize(int bytes) {
  std::lock_guard<std::mutex> hold(mutex);
  packetSize = bytes;
  for (MPUDP_flow* f : flows)
    if (f) f->setPacketSize(bytes, 0);
}
void MPUDP_MACHINE::setCwnd(int total, int maximum, int minimum) {
  std::lock_guard<std::mutex> hold(mutex);
  // The order of the clamps matters, as each limit builds on the one before. A total of 10,
  // maximum 3 and minimum 5 become 10, 5 and 5. Flows that already exist restart at the minimum
  // window.
  minimum = std::max(minimum, 1);
  maximum = std::max(maximum, minimum);
  total = std::max(total, maximum);
  totalCwnd = total;
  cwndMax = maximum;
  cwndMin = minimum;
  for (MPUDP_flow* f : flows) {
    if (!f) continue;
    std::lock_guard<std::mutex> flowHold(f->mutex);
    f->cwnd = minimum;
    f->cwndMax = maximum;
    f->cwndMin = minimum;
  }
}
void MPUDP_MACHINE::setRateCap(int kbps) {
  std::lock_guard<std::mutex> hold(mutex);
  // 0 or less: no cap. The limiter drains its bucket at the cap's rate; a
  // negative one would fill it instead and hold the send thread for good.
  rateCap = std::max(kbps, 0);
}
void MPUDP_MACHINE::setAntiJamming(int on) {
  std::lock_guard<std::mutex> hold(mutex);
  antiJamming = on;
}
void MPUDP_MACHINE::setFeedbackMode(int mode) {
  std::lock_guard<std::mutex> hold(mutex);
  feedbackMode = mode;
}
void MPUDP_MACHINE::SetInterfaceSource(InterfaceSource source) {
  std::lock_guard<std::mutex> hold(mutex);
  interfaceSource = std::move(source);
}

// A caller that already holds the engine mutex must pass non-zero, because the mutex is not
// recursive. The number after 54999 is 0.
uint16_t MPUDP_MACHINE::Seq_no(int locked) {
  std::unique_lock<std::mutex> lock;
  if (!locked) lock = std::unique_lock<std::mutex>(mutex);
  const uint16_t s = sequence;
  sequence = static_cast<uint16_t>(s + 1 >= MPUDP_SEQUENCE_LIMIT ? 0 : s + 1);
  return s;
}
void MPUDP_MACHINE::SetNextSequence(uint16_t next) {
  std::lock_guard<std::mutex> hold(mutex);
  // The modulo keeps the counter in range: 55000 becomes 0 and 65535 becomes 10535.
  sequence = static_cast<uint16_t>(next % MPUDP_SEQUENCE_LIMIT);
}

// Table lengths include the engine header, whose size changes when a packet times out, so it is
// read from the buffer's own mark each time.
int MPUDP_MACHINE::EntryPayload(const unsigned char* buffer, int length) const {
  return length - getMPUDPHeaderSize(buffer);
}

// Keeps a copy of the latest metadata packet, but only in a feedback mode and only when the packet
// was accepted (result above 0). The type is byte 3 of the payload, not of the engine header.
void MPUDP_MACHINE::StoreMetadataLocked(const void* packet, int len, int result) {
  const auto* p = static_cast<const unsigned char*>(packet);
  if (!feedbackMode || result <= 0 || len < 4 || p[3] != MPUDP_METADATA_TYPE) return;
  metadataLength = std::min(len, MPUDP_FLOW_BUFFER);
  std::memcpy(metadata, p, static_cast<size_t>(metadataLength));
  metadataArrived.notify_all();
}

void MPUDP_MACHINE::StoreMetadataIfAny(const void* packet, int len, int result) {
  std::lock_guard<std::mutex> hold(mutex);
  StoreMetadataLocked(packet, len, result);
}

// Limit 1 accepts a packet only when nothing else waits. A wait ended by wake_up does not force
// the packet in: AddPacket checks the tables again and returns -3 if they are still busy.
int MPUDP_MACHINE::SendPacket(const void* packet, int len) {
  int result;
  {
    std::unique_lock<std::mutex> lock(mutex);
    c4.wait(lock, [&] { return (retransmitCount + readyCount == 0 && inFlightCount < MPUDP_MAX_INFLIGHT) || wakeFlag; });
    result = AddPacket(packet, len, 1);
  }
  // StoreMetadataIfAny takes the mutex itself, so the scope above has to release it first.
  StoreMetadataIfAny(packet, len, result);
  return result;
}

// Never waits for room. A packet that CheckZUNLPackInDB reports is answered with len and not
// queued. With up to 499 waiting and acceptance only below 499 in flight, ready and in-flight
// packets together reach at most 498 + 499 = 997, within the 1000 buffers.
int MPUDP_MACHINE::SendPacketES(const void* packet, int len) {
  if (CheckZUNLPackInDB(packet, len)) return len;
  int result;
  {
    std::lock_guard<std::mutex> hold(mutex);
    result = AddPacket(packet, len, MPUDP_MAX_INFLIGHT);
  }
  StoreMetadataIfAny(packet, len, result);
  return result;
}

int MPUDP_MACHINE::PutPacket(const void* packet, int len) {
  if (!packet || len <= 0 || len > MPUDP_FLOW_BUFFER - MPUDP_HEADER_SIZE) return 0;
  std::lock_guard<std::mutex> hold(mutex);
  // This number is only a preview. AddPacket writes its own header into a pooled buffer, so the
  // staged one is not what goes out.
  PutLE_WORD(staging, sequence);
  staging[2] = 1;
  staging[3] = MPUDP_MARK_LONG;
  std::memcpy(staging + MPUDP_HEADER_SIZE, packet, static_cast<size_t>(len));
  stagedLength = len + MPUDP_HEADER_SIZE;
  return len;
}

int MPUDP_MACHINE::SendPacket() {
  // One hold for both steps: the staging buffer changes only under it.
  std::lock_guard<std::mutex> hold(mutex);
  // With nothing staged this is 0 - 13, hence the test for 0 or less. Unlike the producer's entry,
  // this call does not wait; a busy engine gives -3.
  const int len = stagedLength - MPUDP_HEADER_SIZE;
  if (len <= 0) return 0;
  const unsigned char* packet = staging + MPUDP_HEADER_SIZE;
  const int result = AddPacket(packet, len, 1);
  StoreMetadataLocked(packet, len, result);
  return result;
}

// Returns len on acceptance, -3 when the engine is full, stopping or given an unusable length, and
// -2 when no buffer is free.
int MPUDP_MACHINE::AddPacket(const void* packet, int len, int limit) {
  // The engine mutex is held.
  if (retransmitCount + readyCount >= limit || inFlightCount >= MPUDP_MAX_INFLIGHT || scanStop) return -3;
  // A packet that cannot fit the flow buffer (with room for the metadata
  // tag) is refused rather than cut.
  if (len <= 0 || len + MPUDP_HEADER_SIZE > MPUDP_FLOW_BUFFER - 4) return -3;
  unsigned char* buffer = nullptr;
  for (auto& slot : freeList) {
    if (slot) {
      buffer = slot;
      slot = nullptr;
      break;
    }
  }
  if (!buffer) return -2;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  PutLE_INT(buffer + 5, static_cast<int>(tv.tv_sec));
  PutLE_INT(buffer + 9, static_cast<int>(tv.tv_usec));
  // The number is drawn only after every refusal has been passed, so a rejected packet leaves no
  // gap in the sequence.
  PutLE_WORD(buffer, Seq_no(1));
  buffer[2] = 1;
  buffer[3] = MPUDP_MARK_LONG;
  buffer[4] = 0;
  std::memcpy(buffer + MPUDP_HEADER_SIZE, packet, static_cast<size_t>(len));
  ready[readyCount++] = {len + MPUDP_HEADER_SIZE, buffer};
  c2.notify_all();
  AddZUNLPackToDB(packet, len);
  return len;
}

// Picks a flow for one waiting packet and sends it there. It returns len on success; after any
// other result the caller leaves the packet at the head of its table and tries again later.
int MPUDP_MACHINE::SendPacket(void* buffer, int len, int retransmitFlag) {
  // The engine mutex is held.
  int best = -1;
  // One above MPUDP_NO_RTT, so that a flow whose last RTT is MPUDP_NO_RTT can still be chosen when
  // no better one has room.
  int bestRtt = MPUDP_NO_RTT + 1;
  int bestRoom = 0;
  const int64_t now = MpudpNowMs();
  for (int slot = 0; slot < MPUDP_MAX_FLOWS; slot++) {
    MPUDP_flow* f = flows[slot];
    if (!f) continue;
    std::lock_guard<std::mutex> hold(f->mutex);
    if (f->feedback || f->state != FLOW_READY) continue;
    // Runs before the room is computed, so that entries it drops already count as free window. A
    // flow with cwnd 5 and 5 in flight is passed over even if its RTT is the lowest.
    f->CleanAckTable(1);
    const int room = f->cwnd - f->inFlightCount;
    if (room <= 0) continue;
    // Latency: the lowest last RTT. Speed: the most free window room, the
    // lower RTT among equal rooms. Either way the lowest slot among equals.
    const bool better = latencyPreference ? f->lastRTT < bestRtt
                                          : room > bestRoom || (room == bestRoom && f->lastRTT < bestRtt);
    if (better) {
      bestRtt = f->lastRTT;
      bestRoom = room;
      best = slot;
    }
  }
  if (best < 0) return 0;
  MPUDP_flow* chosen = flows[best];
  auto* bytes = static_cast<unsigned char*>(buffer);
  int index = -1;
  int64_t oldLast = 0;
  if (!retransmitFlag) {
    if (inFlightCount >= MPUDP_TABLE_SIZE) return 0;
    index = inFlightCount;
    // Both times start at now: lastSend drives the ACK time-out, and firstSend later gives the
    // packet's age for the retransmit order.
    packets[inFlightCount++] = {len, bytes, now, now, chosen->flowId};
    // The reject thread may be in its one-second idle sleep; without this call a shorter ACK
    // time-out would be noticed late.
    c3.notify_all();
  } else {
    index = getPacketByData(static_cast<uint16_t>(GetLE_WORD(bytes)));
    if (index >= 0) {
      oldLast = packets[index].lastSend;
      packets[index].lastSend = now;
    }
  }
  const int result = chosen->send(buffer, len);
  if (result == len) return len;
  if (!retransmitFlag) {
    // The mutex has been held since the entry was appended, so it is still the last one and
    // lowering the count removes it.
    inFlightCount--;
  } else if (index >= 0) {
    packets[index].lastSend = oldLast;
  }
  return result;
}

// Matches on the number alone, which relies on a number not coming round again while its packet is
// in flight.
int MPUDP_MACHINE::getPacketByData(uint16_t seq) {
  for (int i = 0; i < inFlightCount; i++)
    if (GetLE_WORD(packets[i].buffer) == seq) return i;
  return -1;
}
int MPUDP_MACHINE::getRejectedByData(const void* buffer) {
  for (int i = 0; i < retransmitCount; i++)
    if (retransmit[i].buffer == buffer) return i;
  return -1;
}
int MPUDP_MACHINE::toReady(void* buffer, int len) {
  if (readyCount < MPUDP_TABLE_SIZE) ready[readyCount++] = {len, static_cast<unsigned char*>(buffer)};
  return 0;
}
// Keeps the table sorted by falling key, the age in ms since the first send, so the oldest packet
// is at index 0 and goes out first. With keys 300 and 150, a new 200 lands between them and a new
// 150 goes last.
int MPUDP_MACHINE::toRejected(void* buffer, int len, int key) {
  if (retransmitCount >= MPUDP_TABLE_SIZE) return 0;
  int at = 0;
  while (at < retransmitCount && retransmit[at].key >= key) at++;
  std::memmove(&retransmit[at + 1], &retransmit[at], sizeof(RetransmitEntry) * static_cast<size_t>(retransmitCount - at));
  retransmit[at] = {static_cast<unsigned char*>(buffer), len, key};
  retransmitCount++;
  return 0;
}
// Fills the first empty slot. Each buffer may be returned only once; a second return could give
// the same memory to two packets.
int MPUDP_MACHINE::toFree(void* buffer) {
  for (auto& slot : freeList) {
    if (!slot) {
      slot = static_cast<unsigned char*>(buffer);
      break;
    }
  }
  return 0;
}
void MPUDP_MACHINE::RemoveRetransmit(int index) {
  std::memmove(&retransmit[index], &retransmit[index + 1],
               sizeof(RetransmitEntry) * static_cast<size_t>(retransmitCount - index - 1));
  retransmitCount--;
}
void MPUDP_MACHINE::RemovePacket(int index) {
  std::memmove(&packets[index], &packets[index + 1], sizeof(PacketEntry) * static_cast<size_t>(inFlightCount - index - 1));
  inFlightCount--;
}

int MPUDP_MACHINE::getReadyTableSize() {
  int sum = 0;
  for (int i = 0; i < readyCount; i++) sum += EntryPayload(ready[i].buffer, ready[i].length);
  return sum;
}
int MPUDP_MACHINE::getPacketTableSize() {
  int sum = 0;
  for (int i = 0; i < inFlightCount; i++) sum += EntryPayload(packets[i].buffer, packets[i].length);
  return sum;
}
int MPUDP_MACHINE::getRejectedTableSize() {
  int sum = 0;
  for (int i = 0; i < retransmitCount; i++) sum += EntryPayload(retransmit[i].buffer, retransmit[i].length);
  return sum;
}

// Releases an acknowledged packet. An unknown number, such as a repeated acknowledgement, changes
// nothing. The retransmit reference goes first, because it would otherwise point at a buffer
// already given to another packet.
int MPUDP_MACHINE::DeleteDataFromTable(uint16_t seq) {
  // The engine mutex is held.
  const int index = getPacketByData(seq);
  if (index < 0) return 0;
  const int due = getRejectedByData(packets[index].buffer);
  if (due >= 0) RemoveRetransmit(due);
  // During a stop the packet stays in the table, and Stop itself frees and reports it.
  if (scanStop) return 0;
  // Called before the removal, so the in-flight total still includes this packet.
  PacketProcessed(EntryPayload(packets[index].buffer, packets[index].length), getPacketTableSize(),
                  getRejectedTableSize(), getReadyTableSize());
  const int before = inFlightCount;
  toFree(packets[index].buffer);
  RemovePacket(index);
  // The producer needs fewer than 499 in flight. If there were 499 before, 498 remain and it may
  // go on; from 500 it would still have to wait.
  if (before <= MPUDP_MAX_INFLIGHT && retransmitCount + readyCount == 0) c4.notify_all();
  return 0;
}

// Queues a packet again before its time-out. It takes the mutex itself, so unlike
// DeleteDataFromTable it must be called without it. Setting lastSend restarts the ACK time-out,
// and a packet that already waits keeps its queued length but gets a fresh age.
int MPUDP_MACHINE::RejectPacket(uint16_t seq, int len) {
  std::lock_guard<std::mutex> hold(mutex);
  const int index = getPacketByData(seq);
  if (index < 0) return 0;
  const int64_t now = MpudpNowMs();
  packets[index].lastSend = now;
  const int due = getRejectedByData(packets[index].buffer);
  if (due >= 0) {
    len = retransmit[due].length;
    RemoveRetransmit(due);
  }
  toRejected(packets[index].buffer, len, static_cast<int>(now - packets[index].firstSend));
  c2.notify_all();
  return 0;
}

// Zero is a query, so a latency of 0 cannot be stored through this call.
int MPUDP_MACHINE::ReportLatency(int v) {
  if (v == 0) return latencyReport;
  latencyReport = v;
  return v;
}

// Counts engine headers too, unlike the three table sizes above, and a packet queued for
// retransmission counts in both its tables. IsEmpty relies only on the sum being zero when all
// tables are empty.
int MPUDP_MACHINE::GetBytesWaiting() {
  std::lock_guard<std::mutex> hold(mutex);
  int sum = 0;
  for (int i = 0; i < readyCount; i++) sum += ready[i].length;
  for (int i = 0; i < retransmitCount; i++) sum += retransmit[i].length;
  for (int i = 0; i < inFlightCount; i++) sum += packets[i].length;
  return sum;
}
int MPUDP_MACHINE::IsEmpty() { return GetBytesWaiting() == 0 ? 1 : 0; }

void MPUDP_MACHINE::wake_up() {
  {
    // The flag is taken under the mutex so that a producer about to wait
    // cannot miss it.
    std::lock_guard<std::mutex> hold(mutex);
    // The flag stays set, so later producer calls do not block either until Start clears it.
    wakeFlag = 1;
  }
  c4.notify_all();
}

// A null destination just asks for the length; otherwise it must have room for up to
// MPUDP_FLOW_BUFFER bytes.
int MPUDP_MACHINE::GetMetaPacket(unsigned char* destination) {
  std::lock_guard<std::mutex> hold(mutex);
  if (destination && metadataLength) std::memcpy(destination, metadata, static_cast<size_t>(metadataLength));
  return metadataLength;
}
int MPUDP_MACHINE::getActiveInterfaces() {
  std::lock_guard<std::mutex> hold(mutex);
  int n = 0;
  for (MPUDP_flow* f : flows)
    if (f && (f->state == FLOW_READY || f->state == FLOW_BUSY)) n++;
  return n;
}
int MPUDP_MACHINE::GetFeedBackFlows() {
  int n = 0;
  for (MPUDP_flow* f : flows)
    if (f && f->feedback && (f->state == FLOW_READY || f->state == FLOW_BUSY)) n++;
  return n;
}
int MPUDP_MACHINE::getPeakRTT() {
  std::lock_guard<std::mutex> hold(mutex);
  for (MPUDP_flow* f : flows) {
    if (!f) continue;
    std::lock_guard<std::mutex> flowHold(f->mutex);
    return f->peakRTT;
  }
  return 0;
}
int MPUDP_MACHINE::getEarliestIdx() {
  int earliest = 0;
  for (int i = 1; i < inFlightCount; i++)
    if (packets[i].lastSend < packets[earliest].lastSend) earliest = i;
  return earliest;
}
void MPUDP_MACHINE::getMinMaxTS(int& low, int& high) {
  std::lock_guard<std::mutex> hold(mutex);
  const auto widen = [&](const unsigned char* buffer, int length) {
    const int header = getMPUDPHeaderSize(buffer);
    if (length < header + 8) return;  // no whole KL_RTP header
    const uint32_t ts = static_cast<uint32_t>(GetLE_INT(buffer + header + 4));
    // The signed difference orders stamps across the wrap: with low at 0xFFFFFFF0, a stamp of 0x10
    // is 32 ahead, so it raises high and leaves low alone.
    if (low == -1 || static_cast<int32_t>(ts - static_cast<uint32_t>(low)) < 0) low = static_cast<int>(ts);
    if (high == -1 || static_cast<int32_t>(ts - static_cast<uint32_t>(high)) > 0) high = static_cast<int>(ts);
  };
  for (int i = 0; i < readyCount; i++) widen(ready[i].buffer, ready[i].length);
  for (int i = 0; i < inFlightCount; i++) widen(packets[i].buffer, packets[i].length);
}
void MPUDP_MACHINE::SetPreferLatency() {
  std::lock_guard<std::mutex> hold(mutex);
  latencyPreference = 1;
  speedPreference = 0;
}
void MPUDP_MACHINE::SetPreferSpeed() {
  std::lock_guard<std::mutex> hold(mutex);
  latencyPreference = 0;
  speedPreference = 1;
}
int MPUDP_MACHINE::GetNetMap() {
  std::lock_guard<std::mutex> hold(mutex);
  return 0;
}
int MPUDP_MACHINE::GetMaxTotalCWND() { return totalCwnd; }
int MPUDP_MACHINE::GetFlowCWND(int slot) {
  if (slot < 0 || slot >= MPUDP_MAX_FLOWS || !flows[slot]) return 0;
  const int s = flows[slot]->state;
  return s == FLOW_READY || s == FLOW_BUSY ? flows[slot]->cwnd.load() : 0;
}
int MPUDP_MACHINE::GetFlowFastStart(int slot) {
  if (slot < 0 || slot >= MPUDP_MAX_FLOWS || !flows[slot]) return 0;
  return flows[slot]->fastStart;
}
int MPUDP_MACHINE::getTimeoutACK() { return ackTimeout; }
int MPUDP_MACHINE::bIfsInited() {
  std::lock_guard<std::mutex> hold(mutex);
  return interfacesScanned;
}
int MPUDP_MACHINE::FreeBufferCount() {
  std::lock_guard<std::mutex> hold(mutex);
  int n = 0;
  for (auto* b : freeList)
    if (b) n++;
  return n;
}
int MPUDP_MACHINE::InFlightCount() {
  std::lock_guard<std::mutex> hold(mutex);
  return inFlightCount;
}
// The visitor runs with the engine mutex held, so it must not call engine methods that lock it.
void MPUDP_MACHINE::ForEachFlow(const std::function<void(int, MPUDP_flow*)>& visit) {
  std::lock_guard<std::mutex> hold(mutex);
  for (int i = 0; i < MPUDP_MAX_FLOWS; i++)
    if (flows[i]) visit(i, flows[i]);
}

void MPUDP_MACHINE::NotifyFlowChange(bool engineLocked) {
  std::unique_lock<std::mutex> lock;
  if (!engineLocked) lock = std::unique_lock<std::mutex>(mutex);
  // The counter lets the send thread tell a real change from a spurious wake-up.
  flowChanges++;
  c2.notify_all();
}

void MPUDP_MACHINE::threadNetSend() {
  IncreasePriority(2);
  if (sendStop) return;
  double t0 = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  double bucket = 0;
  static std::atomic<unsigned> passes{0};
  while (!sendStop) {
    std::unique_lock<std::mutex> lock(mutex);
    c2.wait(lock, [&] { return readyCount || retransmitCount || sendStop; });
    if (sendStop) break;
    // Retransmissions go before new packets, and index 0 is the one with the greatest age.
    const bool isRetransmit = retransmitCount > 0;
    unsigned char* buffer = isRetransmit ? retransmit[0].buffer : ready[0].buffer;
    const int len = isRetransmit ? retransmit[0].length : ready[0].length;
    // Read before the attempt, so that a change made while SendPacket runs also ends the wait
    // below at once.
    const int seen = flowChanges;
    const int result = SendPacket(buffer, len, isRetransmit ? 1 : 0);
    if (result != len) {
      // No flow can take it now: wait for a flow to change (READY again, an
      // entry released) instead of spinning. Entries also expire with
      // time, which the bounded wait covers.
      idleWaits++;
      c2.wait_for(lock, std::chrono::milliseconds(20), [&] { return flowChanges != seen || sendStop; });
      continue;
    }
    if (isRetransmit) {
      RemoveRetransmit(0);
    } else {
      std::memmove(&ready[0], &ready[1], sizeof(ReadyEntry) * static_cast<size_t>(readyCount - 1));
      readyCount--;
    }
    if (retransmitCount + readyCount == 0 && inFlightCount <= MPUDP_MAX_INFLIGHT - 1) c4.notify_all();
    const int cap = rateCap;
    // Released before the limiter, so that acknowledgements and producers are not held up while it
    // waits. The packet has already gone out; the limiter delays the next one.
    lock.unlock();
    if (!cap) continue;
    const double cost = len + 44;
    // The bucket counts bytes sent and is drained only when the next cost would bring it to 32001.
    // With len 1400 the cost is 1444, so from an empty bucket 22 packets (31768) pass and the 23rd
    // has to drain first.
    if (bucket + cost >= 32001) {
      for (;;) {
        if (sendStop) return;
        const double t =
            std::floor(std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() *
                       1000) /
            1000;
        // A cap of 1 drains 128 bytes per second, so 8000 drains 1024 per millisecond; from 31768,
        // a cost of 1444 then fits after about 2 ms. The inner maximum is needed because the first
        // t0 is not rounded down and may lie ahead of t.
        bucket = std::max(0.0, std::trunc(bucket - cap * 128.0 * std::max(0.0, t - t0)));
        t0 = t;
        if (bucket + cost < 32001) break;
        if (++passes % 2 == 0) {
          std::unique_lock<std::mutex> wait(mutex);
          c1.wait_for(wait, std::chrono::milliseconds(1));
        }
      }
    }
    bucket += cost;
  }
}

// Handles overdue packets one by one, the longest unsent first. Each gets lastSend = now, so the
// loop moves on and ends at the first one not yet due. This needs an ACK time-out above 0, or the
// same packets would be due again at once.
void MPUDP_MACHINE::threadUpdateRejects() {
  IncreasePriority(3);
  if (rejectStop) return;
  while (!rejectStop) {
    std::unique_lock<std::mutex> lock(mutex);
    int64_t nextDue = 0;
    bool haveDue = false;
    while (inFlightCount > 0) {
      PacketEntry& e = packets[getEarliestIdx()];
      const int64_t now = MpudpNowMs();
      if (now - e.lastSend < ackTimeout) {
        nextDue = e.lastSend + ackTimeout;
        haveDue = true;
        break;
      }
      // Still queued from an earlier time-out, so it has not been sent since. Only its age is
      // renewed, which may move it forward; the flow is not charged again and the header form
      // stays.
      const int due = getRejectedByData(e.buffer);
      if (due >= 0) {
        e.lastSend = now;
        const int length = retransmit[due].length;
        RemoveRetransmit(due);
        toRejected(e.buffer, length, static_cast<int>(now - e.firstSend));
        continue;
      }
      // Looked up by id, since the slot may hold another flow by now; if the flow is gone, nobody
      // is charged. MPUDP_NO_RTT puts the flow behind those with a lower RTT in the latency
      // choice.
      for (MPUDP_flow* f : flows) {
        if (f && f->flowId == e.flowId) {
          std::lock_guard<std::mutex> hold(f->mutex);
          f->setRTT(MPUDP_NO_RTT, 1);
          f->UpdateDynamicCWND(1, 1);
          break;
        }
      }
      e.lastSend = now;
      unsigned char* b = e.buffer;
      // The 5-byte form drops the acceptance time from the wire; it is kept
      // at the buffer's end so that the next long form carries it again.
      unsigned char* keptTime = b + MPUDP_BUFFER_SIZE - 8;
      // Each time-out switches the header form: a 1400-byte payload goes from 1413 bytes to 1405
      // and back. Mark, payload position and e.length must change together, since EntryPayload
      // derives the payload size from them. The time is saved before the payload moves over it,
      // and on the way back it is restored only after the payload has moved clear.
      if (b[3] == MPUDP_MARK_LONG) {
        b[3] = MPUDP_MARK_SHORT;
        std::memcpy(keptTime, b + 5, 8);
        std::memmove(b + MPUDP_SHORT_HEADER_SIZE, b + MPUDP_HEADER_SIZE, static_cast<size_t>(e.length - MPUDP_HEADER_SIZE));
        e.length -= 8;
      } else {
        b[3] = MPUDP_MARK_LONG;
        std::memmove(b + MPUDP_HEADER_SIZE, b + MPUDP_SHORT_HEADER_SIZE,
                     static_cast<size_t>(e.length - MPUDP_SHORT_HEADER_SIZE));
        std::memcpy(b + 5, keptTime, 8);
        e.length += 8;
      }
      toRejected(b, e.length, static_cast<int>(now - e.firstSend));
      c2.notify_all();
    }
    // The stop may have been set between the loop test and taking the mutex; without this check
    // its notification would be missed and the thread would sleep a full wait.
    if (rejectStop) break;
    // Sleep until the earliest packet falls due, or until a packet goes
    // into flight, rather than ticking while nothing is outstanding.
    if (haveDue) {
      // At least 1 ms, as the due time may have passed since it was computed. An early wake-up
      // does no harm, because the loop works everything out again.
      const int64_t wait = std::max<int64_t>(1, nextDue - MpudpNowMs());
      c3.wait_for(lock, std::chrono::milliseconds(wait));
    } else {
      c3.wait_for(lock, std::chrono::milliseconds(1000));
    }
  }
}
