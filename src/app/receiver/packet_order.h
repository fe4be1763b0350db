// The receiving side of the transport's sequence numbers and FEC: puts the
// packets of one stream back in sequence order, rebuilds lost ones from the
// parity packets (XOR parity and the erasure code, with the transport's
// restore routines), and tells a lost packet from a resent one.
//
// A gap in the sequence waits for its packet; the packets behind it are
// handed on once it is filled (the packet came after a later one, or was
// restored) or given up as lost: when it falls kReorderWindow numbers behind
// the newest, when the caller gives up gaps older than its wait, or at the
// end. A sequence number that comes again, or comes after it was given up,
// counts as resent; one given up and restored or come later after all no
// longer counts as lost.
//
// Parity packets carry their group: the first sequence number, the data
// count and, for the erasure code, the parity index and block size, so no
// setting is needed to restore. A packet that came but could not be read
// (encrypted without the key) takes its place and is handed on empty; it
// cannot serve a restore.
//
// Single-threaded: the caller's thread only.
#ifndef APP_RECEIVER_PACKET_ORDER_H
#define APP_RECEIVER_PACKET_ORDER_H

#include <cstdint>
#include <memory>
#include <vector>

struct PacketOrderCounts {
  int64_t restored = 0;    // rebuilt from parity
  int64_t lost = 0;        // neither received nor restored
  int64_t resent = 0;      // seen again, or come after being given up
  int64_t outOfOrder = 0;  // came after a later one, in time to fill its place
};

// Where PacketOrder hands the packets on.
class PacketSink {
 public:
  // Each packet in sequence order, header included, as sent before
  // encryption (empty: it came but cannot be read).
  virtual void Deliver(const std::vector<uint8_t>& packet) = 0;

 protected:
  ~PacketSink() = default;
};

class PacketOrder {
 public:
  // How far behind the newest packet a gap is given up.
  static constexpr int kReorderWindow = 1024;
  // How many sequence numbers are remembered (those behind the oldest open
  // gap included, to know a late or repeated one and to restore from).
  static constexpr int kRemembered = 4096;

  // sink (not owned) outlives the order.
  explicit PacketOrder(PacketSink* sink);
  ~PacketOrder();
  PacketOrder(const PacketOrder&) = delete;
  PacketOrder& operator=(const PacketOrder&) = delete;

  // A packet that arrived (plain empty: unreadable).
  void Add(uint16_t sequence, std::vector<uint8_t> plain, int64_t arrivalMs);
  // Gives up the gaps that have waited more than waitMs at nowMs.
  void GiveUpWaitingSince(int64_t nowMs, int waitMs);
  // Gives up every open gap and hands on what waits behind it.
  void Flush();
  // Forgets the stream (a new one starts); the counts stay.
  void Reset();
  // The sequence number after the newest packet, -1 before any.
  int NextAfterNewest() const;

  const PacketOrderCounts& counts() const { return counts_; }

 private:
  struct Slot;
  struct Parity;
  Slot& At(uint16_t sequence);
  bool Pending() const;
  void GiveUpOldest();
  void HandOnReady();
  void Remember(const std::vector<uint8_t>& plain);
  void TryRestoring(uint16_t sequence, bool isParity);
  void RestoreGroup(const Parity& first);
  void Restored(const Parity& group, uint16_t sequence, const uint8_t* bytes, int length);

  PacketSink* const sink_;
  PacketOrderCounts counts_;
  std::unique_ptr<Slot[]> slots_;
  std::vector<Parity> parities_;
  bool started_ = false;
  uint16_t oldest_ = 0;  // the next number to hand on
  uint16_t newest_ = 0;  // the newest number seen
};

#endif  // APP_RECEIVER_PACKET_ORDER_H
