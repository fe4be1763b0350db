// Test double of the packet ring as far as FEC sees it: stores packets with
// an 8-byte transport header, feeds data packets to FEC_P_apply and, when a
// group closes, stores the parity payloads through FEC_P_SendParity, as the
// ring's queuing step does.
#ifndef TESTS_TRANSPORT_FAKE_PACKET_RING_H
#define TESTS_TRANSPORT_FAKE_PACKET_RING_H

#include <cstring>
#include <vector>

#include "base/little_endian.h"
#include "transport/fec/fec.h"
#include "transport/fec/fec_packet_sink.h"

class FakePacketRing : public CFecPacketSink {
 public:
  struct Packet {
    int type;
    std::vector<unsigned char> bytes;  // header and payload
  };
  static constexpr int kHeaderSize = 8;

  // The queuing step of SendPacket.
  void Send(const void* payload, int len, int type, int timeStamp) {
    if (StorePacket(const_cast<void*>(payload), len, type, timeStamp)) FEC_P_SendParity(*this, timeStamp);
  }

  int StorePacket(void* payload, int len, int type, int timeStamp) override {
    Packet packet{type, std::vector<unsigned char>(kHeaderSize + len)};
    PutLE_WORD(packet.bytes.data(), seq);
    packet.bytes[2] = 0x42;
    packet.bytes[3] = static_cast<unsigned char>(type);
    PutLE_INT(packet.bytes.data() + 4, timeStamp);
    memcpy(packet.bytes.data() + kHeaderSize, payload, static_cast<size_t>(len));
    packets.push_back(packet);
    int closed = 0;
    if (type != FEC_TYPE_XOR && type != FEC_TYPE_ERASURE)
      closed = FEC_P_apply(packet.bytes.data(), static_cast<unsigned>(packet.bytes.size()), seq);
    seq = (seq + 1) & 0xFFFF;
    return closed;
  }

  std::vector<Packet> packets;
  int seq = 0;
};

#endif  // TESTS_TRANSPORT_FAKE_PACKET_RING_H
